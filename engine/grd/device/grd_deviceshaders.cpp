// The device's shader side: binding shader keys and bindings, clears (plain and by
// full-screen pass), screen quads, the depth copy, render-target read-back, the default
// shader that stands in for programs not compiled yet, the idle presenter and the helpers
// around presenting (frame-time estimate, black frames).
#include <cmath>
#include <cstring>

#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_idlepresenter.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_shadercache.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/grd_shaderobjects.h"
#include "keel/core/system.h"
#include "keel/core/time.h"
#include "platform/d3d9/d3d9.h"

using namespace pd3d9;

// Presents black frames until stopped: the loop a started thread would run.
u32 GRD_IdlePresenter::Run() {
  // Each pass draws and presents one black frame, sleeps and then waits on m_WakeUp.
  // PauseIdlePresenter resets that event and ResumeIdlePresenter sets it, so a pause takes effect
  // at the wait and not in the middle of a frame.
  while (!m_Stop) {
    GRD_Device* device = GRD_GetDevice();
    if (!device) break;
    GRD_ShaderManager* manager = GRD_GetShaderManager();
    // EndFrame leads through Present to the shader manager's Update. Updates are disallowed for
    // the length of the idle frame and allowed again once it has been presented.
    if (manager) manager->SetUpdatesAllowed(false);
    device->BeginScene();
    device->BindTargetSet(&device->GetDefaultTargetSet(), 0);
    const u32 black[4] = {};
    device->ClearTargets(0xF | GRD_Device::kClearDepth | GRD_Device::kClearStencil, black, 1.0f, 0);
    device->EndScene();
    device->EndFrame();
    if (manager) manager->SetUpdatesAllowed(true);
    Keel::Sleep(16);
    m_WakeUp.Wait(0xFFFFFFFF);
  }
  return 0;
}

namespace {

constexpr const char* kSystemEffect = "system\\system.fx";
constexpr const char* kDefaultEffect = "system\\default.fx";
constexpr const char* kTargetDefines[4] = {"USE_MRT0", "USE_MRT1", "USE_MRT2", "USE_MRT3"};

// The pixel define masks of n colour targets (1 to 4).
GRD_DefineMask TargetMask(GRD_EffectID effect, u32 count) {
  // A count of 2 joins USE_MRT0 and USE_MRT1. Zero gives an empty mask, and counts above 4 are
  // treated as 4.
  GRD_DefineMask mask;
  for (u32 i = 0; i < count && i < 4; ++i) mask |= GRD_DefineMask(effect, kTargetDefines[i]);
  return mask;
}

// One shared bit in either half is enough.
bool MeetsCompressed(u32 low, u32 high) {
  const GRD_DefineMask compressed = GRD_GetCompressedPositionMask();
  return ((low & compressed.low) | (high & compressed.high)) != 0;
}

// Red is the lowest byte: 0xFF000080 gives about 0.502, 0, 0 and 1.
void ColourFloats(u32 rgba, f32 out[4]) {
  for (u32 i = 0; i < 4; ++i) out[i] = static_cast<f32>((rgba >> (8 * i)) & 0xFF) / 255.0f;
}

// RGBA8 with red first to the device's ARGB order: red and blue swapped.
u32 DeviceColour(u32 rgba) {
  // Green and alpha stay in place: 0x11223344 becomes 0x11443322.
  return (rgba & 0xFF00FF00u) | ((rgba & 0xFF) << 16) | ((rgba >> 16) & 0xFF);
}

}  // namespace

// ---- bindings ----

void GRD_Device::BindShaderKey(const GRD_ShaderKey& key) {
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  // Without a manager or cache the pair stays null and is bound like that.
  GRD_ShaderCache* cache = manager ? manager->GetCache() : nullptr;
  GRD_VertexShader* vertex = nullptr;
  GRD_PixelShader* pixel = nullptr;
  if (cache) cache->FindShaderPair(key, &vertex, &pixel);
  // The define mask is 64 bits wide and is tested in two halves. The flag kept here is read later
  // by AddTargetDefines, when it builds a key for the default shaders.
  const u64 mask = key.GetDefineMask();
  if (MeetsCompressed(u32(mask), u32(mask >> 32))) m_Flags |= kFlagCompressedPosition;
  else m_Flags &= ~kFlagCompressedPosition;
  std::memcpy(m_BoundKey, key.words, sizeof(m_BoundKey));
  BindShaderPair(vertex, pixel, key.words);
  // Marks the technique as missing only if a cache exists to be asked; with no cache the mark is
  // cleared.
  SetNoProgram(cache && !cache->GetTechniqueInfo(key.GetEffect(), key.GetTechnique(), nullptr, nullptr));
}

void GRD_Device::BindShaderVariant(u32 effect, u32 technique, GRD_DefineMask vertexDefines,
                                   GRD_DefineMask pixelDefines) {
  GRD_ShaderKey key;
  key.Set(effect, technique, vertexDefines.low, vertexDefines.high, pixelDefines.low, pixelDefines.high, 0);
  BindShaderKey(key);
}

void GRD_Device::SetTechnique(GRD_ShaderBinding* binding) {
  if (!binding) return;
  // Fills in the binding's shader pointers and flags, all of which are read below, so it has to
  // come first.
  GRD_ShaderBinding::EnsureResolved(this, binding);
  if (binding->m_Flags & GRD_ShaderBinding::kFlagCompressedPosition) m_Flags |= kFlagCompressedPosition;
  else m_Flags &= ~kFlagCompressedPosition;
  // A binding carries its shaders already resolved, so no key words go along, unlike in
  // BindShaderKey.
  BindShaderPair(binding->m_VertexShader, binding->m_PixelShader, nullptr);
  SetNoProgram(binding->m_Flags & GRD_ShaderBinding::kFlagNoTechnique);
}

s32 GRD_Device::InitShaderBindings() {
  const GRD_EffectID system(kSystemEffect);
  // A RAWZ texture delivers depth packed into colour channels, so its copy program needs a define
  // of its own. The format must have been chosen by CheckFormats before this runs.
  const GRD_DefineMask packed = m_ReadableDepthFormat == u32(D3DFMT_RAWZ) ? GRD_DefineMask(system, "USE_PACKED_Z")
                                                                          : GRD_DefineMask();
  m_ZCopyBinding.SetKey(system, GRD_TechniqueID(system, "tech_ZCopy"), packed.low, packed.high, 0, 0);
  // Resolved once so that the copy programs are compiled at start-up.
  const GRD_EffectID utils("core/utils.fx");
  const GRD_DefineMask skip(utils, "SKIP_COMPUTEPOSUV");
  GRD_ShaderBinding* copy = new GRD_ShaderBinding;
  copy->SetKey(utils, GRD_TechniqueID(utils, "tech_Copy"), skip.low, skip.high, 0, 0);
  copy->Forget();
  delete copy;
  // The single & lets all three steps run even if an earlier one reports 0.
  return CreateDefaultShaderBindings() & CreateClearResources() & CreateDebugText();
}

s32 GRD_Device::CreateDefaultShaderBindings() {
  const GRD_EffectID effect(kDefaultEffect);
  const GRD_TechniqueID technique(effect, "tech_DefaultShader");
  const GRD_DefineMask compressed = GRD_GetCompressedPositionMask();
  // Entries 0 to 3 serve one to four colour targets with plain positions, and 4 to 7 the same with
  // compressed positions. Entry 6 is thus three targets, compressed.
  for (u32 i = 0; i < 8; ++i) {
    const GRD_DefineMask pixel = TargetMask(effect, i % 4 + 1);
    const GRD_DefineMask vertex = i >= 4 ? compressed : GRD_DefineMask();
    GRD_ShaderBinding& binding = m_DefaultBindings[i];
    binding.SetKey(effect, technique, vertex.low, vertex.high, pixel.low, pixel.high);
    // A repeated call replaces the earlier pairs, so their references are given back first.
    if (m_DefaultVertex[i]) m_DefaultVertex[i]->Release();
    if (m_DefaultPixel[i]) m_DefaultPixel[i]->Release();
    m_DefaultVertex[i] = binding.m_VertexShader;
    m_DefaultPixel[i] = binding.m_PixelShader;
    // The device holds a reference of its own, apart from the binding's, which
    // ReleaseShaderBindings gives back.
    if (m_DefaultVertex[i]) m_DefaultVertex[i]->AddRef();
    if (m_DefaultPixel[i]) m_DefaultPixel[i]->AddRef();
  }
  return 1;
}

s32 GRD_Device::CreateClearResources() {
  // The two states are made once and kept until ReleaseShaderResources; the bindings below are
  // keyed anew on each call.
  if (!m_ClearBlend) {
    GRD_BlendDesc desc;
    desc.Init();
    desc.SetBlendEnable(false);
    m_ClearBlend = m_StateCache.GetBlendState(desc);
  }
  if (!m_ClearDepthStencil) {
    GRD_DepthStencilDesc desc;
    desc.Init(false, false);
    m_ClearDepthStencil = m_StateCache.GetDepthStencilState(desc);
  }
  const GRD_EffectID effect(kSystemEffect);
  const GRD_TechniqueID colour(effect, "tech_ClearColorBuffer");
  const GRD_TechniqueID mrt(effect, "tech_ClearMRTColorBuffer");
  // The entry for n targets sits at n - 1. The first technique writes one colour to all targets,
  // the second a colour per target.
  for (u32 n = 1; n <= 4; ++n) {
    const GRD_DefineMask mask = TargetMask(effect, n);
    m_ClearBindings[n - 1].SetKey(effect, colour, 0, 0, mask.low, mask.high);
    m_ClearMRTBindings[n - 1].SetKey(effect, mrt, 0, 0, mask.low, mask.high);
  }
  return 1;
}

void GRD_Device::ReleaseShaderBindings() {
  m_ZCopyBinding.Forget();
  for (GRD_ShaderBinding& b : m_ClearBindings) b.Forget();
  for (GRD_ShaderBinding& b : m_ClearMRTBindings) b.Forget();
  for (GRD_ShaderBinding& b : m_DefaultBindings) b.Forget();
  // The bindings are blanked after Forget, so that a later SetKey starts from an empty one.
  m_ZCopyBinding = {};
  for (GRD_ShaderBinding& b : m_ClearBindings) b = {};
  for (GRD_ShaderBinding& b : m_ClearMRTBindings) b = {};
  for (GRD_ShaderBinding& b : m_DefaultBindings) b = {};
  for (u32 i = 0; i < 8; ++i) {
    if (m_DefaultVertex[i]) m_DefaultVertex[i]->Release();
    if (m_DefaultPixel[i]) m_DefaultPixel[i]->Release();
    m_DefaultVertex[i] = nullptr;
    m_DefaultPixel[i] = nullptr;
  }
  // The shader objects bound now may go with the shader system.
  m_VertexShader = m_PixelShader = nullptr;
}

// Must run while the shader manager and the device still exist. The pointers are cleared
// afterwards, so a second run releases no state or shader twice.
void GRD_Device::ReleaseShaderResources() {
  DeleteDebugText();
  ReleaseShaderBindings();
  // The current state may be one of the two released below. Dropping it here keeps m_Blend and
  // m_DepthStencil from pointing at a released object.
  if (m_ClearBlend && m_Blend == m_ClearBlend) m_Blend = nullptr;
  if (m_ClearDepthStencil && m_DepthStencil == m_ClearDepthStencil) m_DepthStencil = nullptr;
  if (m_ClearBlend) m_ClearBlend->Release();
  if (m_ClearDepthStencil) m_ClearDepthStencil->Release();
  m_ClearBlend = nullptr;
  m_ClearDepthStencil = nullptr;
}

void GRD_Device::AddTargetDefines(u32 effect, GRD_ShaderKey* key) {
  if (!key) return;
  // With no colour target bound the key is built as if there were one.
  const u32 count = m_TargetSet.colorCount ? m_TargetSet.colorCount : 1;
  const GRD_DefineMask pixel = TargetMask(GRD_EffectID(effect), count);
  key->words[2] |= pixel.low;
  // The upper word of the pixel mask has room for 20 bits; the rest of words[3] is left as it was.
  key->words[3] |= pixel.high & 0xFFFFF;
  if (m_Flags & kFlagCompressedPosition) {
    const GRD_DefineMask vertex(GRD_EffectID(effect), "USE_COMPRESSED_POS");
    // The vertex mask starts at bit 12, above the 12 bits that are kept, and spills into the next
    // word. A low half of 0x00300001 puts 0x00001000 into words[0] and 0x3 into words[1]. Vertex
    // defines already in the key are replaced, whereas the pixel defines are added.
    key->words[0] = (key->words[0] & 0xFFF) | (vertex.low << 12);
    key->words[1] = (vertex.high << 12) | (vertex.low >> 20);
  }
}

// Returns the default pair for the current number of colour targets and looks it up on first need
// if start-up left a half empty. Both results can still be null, and the caller gets no reference
// of its own.
void GRD_Device::DefaultPair(GRD_VertexShader** vertex, GRD_PixelShader** pixel) {
  u32 count = m_TargetSet.colorCount;
  if (!count) count = 1;
  if (count > 4) count = 4;
  // References into the arrays, so a pair found below is stored for the next call.
  GRD_VertexShader*& v = m_DefaultVertex[count - 1];
  GRD_PixelShader*& p = m_DefaultPixel[count - 1];
  if (!v || !p) {
    GRD_ShaderManager* manager = GRD_GetShaderManager();
    if (GRD_ShaderCache* cache = manager ? manager->GetCache() : nullptr) {
      const GRD_EffectID effect(kDefaultEffect);
      GRD_ShaderKey key;
      key.Set(effect, GRD_TechniqueID(effect, "tech_DefaultShader"), 0, 0, 0, 0, 0);
      AddTargetDefines(effect, &key);
      GRD_VertexShader* foundVertex = nullptr;
      GRD_PixelShader* foundPixel = nullptr;
      cache->FindShaderPairLocked(key, &foundVertex, &foundPixel);
      // Kept with a use of their own, as the pairs made at start-up.
      if (v) v->Release();
      if (p) p->Release();
      v = foundVertex;
      p = foundPixel;
      if (v) v->AddRef();
      if (p) p->AddRef();
    }
  }
  *vertex = v;
  *pixel = p;
}

// Swaps in the default shader wherever the wanted one has no device shader yet. A null shader
// stays null unless its force flag is set. The pointers handed out belong to the device's default
// pairs.
void GRD_Device::GetDefaultShaders(GRD_ShaderBinding* binding, GRD_PixelShader** pixel, bool force, bool forcePixel) {
  GRD_VertexShader* defaultVertex = nullptr;
  GRD_PixelShader* defaultPixel = nullptr;
  DefaultPair(&defaultVertex, &defaultPixel);
  if (binding && (force || (binding->m_VertexShader && !binding->m_VertexShader->HasDeviceShader())))
    binding->m_VertexShader = defaultVertex;
  if (pixel && (forcePixel || (*pixel && !(*pixel)->HasDeviceShader()))) *pixel = defaultPixel;
}

// ---- clears ----

void GRD_Device::SetCullMode(u32 mode) {
  if (!m_D3DDevice || mode == m_CullMode) return;
  // Indexed by the engine's mode: 0 draws both sides, 1 culls counter-clockwise faces and 2
  // clockwise ones. A higher mode is ignored and leaves the cached value alone.
  static constexpr u32 kCull[3] = {D3DCULL_NONE, D3DCULL_CCW, D3DCULL_CW};
  if (mode > 2) return;
  SetRenderState(D3DRS_CULLMODE, kCull[mode]);
  m_CullMode = mode;
}

void GRD_Device::SetWireframe(bool wireframe) {
  if (!m_D3DDevice || (m_Wireframe != 0) == wireframe) return;
  SetRenderState(D3DRS_FILLMODE, wireframe ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
  m_Wireframe = wireframe ? 1 : 0;
}

void GRD_Device::SetAlphaTest(bool enable) {
  if (!m_D3DDevice || (m_AlphaTest != 0) == enable) return;
  SetRenderState(D3DRS_ALPHATESTENABLE, enable ? 1 : 0);
  m_AlphaTest = enable ? 1 : 0;
}

void GRD_Device::SetAlphaReference(u32 reference) {
  if (!m_D3DDevice || reference == m_AlphaReference) return;
  SetRenderState(D3DRS_ALPHAREF, reference);
  m_AlphaReference = reference;
}

void GRD_Device::SetAlphaCompare(u32 code) {
  if (!m_D3DDevice || code > 7 || code == m_AlphaCompare) return;
  // The engine counts from 0 and Direct3D from 1, so code 0 becomes D3DCMP_NEVER and code 7
  // D3DCMP_ALWAYS.
  SetRenderState(D3DRS_ALPHAFUNC, code + D3DCMP_NEVER);
  m_AlphaCompare = code;
}

// Clears the targets named by the low four flag bits, plus depth and stencil on request. The
// device's own Clear fills every bound target with one colour, so a selection is made by binding a
// reduced set for the duration, and differing colours are drawn with a quad.
s32 GRD_Device::ClearTargets(u32 flags, const u32 colours[4], f32 depth, u32 stencil) {
  if (!m_D3DDevice) return D3DERR_INVALIDCALL;
  // A copy, because the binding below changes m_TargetSet and the old set is needed to put it
  // back.
  const GRD_TargetSet current = m_TargetSet;
  const u32 count = current.colorCount;
  u32 clear = 0;
  bool rebind = false;
  if (count <= 1 && (flags & 0xF) == 0xF) {
    clear |= D3DCLEAR_TARGET;
  } else if (flags & 0xF) {
    const bool differ = colours[0] != colours[1] || colours[0] != colours[2] || colours[0] != colours[3];
    // Starts from the current set, so the depth buffer stays bound for the Clear call below.
    GRD_TargetSet temporary = current;
    temporary.colorCount = 0;
    for (u32 i = 0; i < 4; ++i) temporary.color[i] = {};
    // The chosen targets move together: with three targets and flags 0x5, targets 0 and 2 end up
    // in slots 0 and 1.
    for (u32 i = 0; i < 4 && i < count; ++i)
      if (flags & (1u << i)) temporary.color[temporary.colorCount++] = current.color[i];
    BindTargetSet(&temporary, 0);
    rebind = true;
    if (differ) ClearTargetsPerColor(colours);
    else clear |= D3DCLEAR_TARGET;
  }
  if (flags & kClearDepth) clear |= D3DCLEAR_ZBUFFER;
  if ((flags & kClearStencil) && current.depth) {
    const u32 code = GRD_TexCode(current.depth->m_Desc.format);
    // Direct3D fails the whole Clear if stencil is asked of a depth buffer without it, so the flag
    // is passed for these two format codes alone.
    if (code == 8 || code == 13) clear |= D3DCLEAR_STENCIL;
  }
  s32 result = D3D_OK;
  // Skipped when the quad did all the work; otherwise it also handles depth and stencil after a
  // clear with differing colours.
  if (clear) result = m_D3DDevice->Clear(0, nullptr, clear, DeviceColour(colours[0]), depth, stencil);
  if (rebind) BindTargetSet(&current, 0);
  return result;
}

// Applies the binding, draws the clip-space quad with blending, depth and culling off and
// puts the pair, the states and the cull mode back.
void GRD_Device::ClearWithBinding(GRD_ShaderBinding* binding) {
  // Saved before SetTechnique replaces the bound pair.
  GRD_Resource* vertex = m_VertexShader;
  GRD_Resource* pixel = m_PixelShader;
  SetTechnique(binding);
  GRD_BlendState* blend = m_Blend;
  GRD_DepthStencilState* depthStencil = m_DepthStencil;
  const u32 cull = m_CullMode;
  if (m_ClearBlend) SetBlendState(m_ClearBlend);
  if (m_ClearDepthStencil) SetDepthStencilState(m_ClearDepthStencil);
  if (cull) SetCullMode(0);
  DrawQuadFromMemory();
  // The pair is put back only if both halves were bound before.
  if (vertex && pixel) BindShaderPair(vertex, pixel, nullptr);
  if (blend) SetBlendState(blend);
  if (depthStencil) SetDepthStencilState(depthStencil);
  SetCullMode(cull);
}

void GRD_Device::ClearColorTargets(f32 red, f32 green, f32 blue, f32 alpha) {
  const u32 count = m_TargetSet.colorCount;
  if (count < 1 || count > 4) return;
  const f32 colour[4] = {red, green, blue, alpha};
  // The clear program reads its colour from pixel constant 0. The constant is not put back, so
  // later draws have to set their own.
  SetPixelShaderConstants(0, colour, 1);
  ClearWithBinding(&m_ClearBindings[count - 1]);
}

void GRD_Device::ClearTargetsPerColor(const u32 colours[4]) {
  RestoreStateBlock(&m_TargetSet, 0);
  const u32 count = m_TargetSet.colorCount;
  f32 registers[4][4];
  // Registers beyond the bound targets repeat the first colour: with two targets, registers 2 and
  // 3 hold colours[0].
  for (u32 i = 0; i < 4; ++i) ColourFloats(colours[i < count ? i : 0], registers[i]);
  SetPixelShaderConstants(0, &registers[0][0], 4);
  if (count >= 1 && count <= 4) ClearWithBinding(&m_ClearMRTBindings[count - 1]);
}

// ---- quads ----

void GRD_Device::DrawFullScreenQuad() {
  if (!m_D3DDevice) return;
  const f32 width = static_cast<f32>(m_TargetSet.GetWidth());
  const f32 height = static_cast<f32>(m_TargetSet.GetHeight());
  // The second register carries the half-pixel shift with which Direct3D 9 lines up texels and
  // pixels. A width of 1280 gives -0.000390625, and a size of zero gives no shift.
  const f32 constants[12] = {1, 1, 0, 0, 1, 1, width > 0 ? -(0.5f / width) : 0.0f, height > 0 ? -(0.5f / height) : 0.0f,
                             0.5f, 1, 0, 0};
  SetVertexShaderConstants(m_QuadConstantRegister, constants, 3);
  ApplySRGBSamplers();
  m_D3DDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}

void GRD_Device::DrawQuad() {
  if (!m_D3DDevice) return;
  ApplySRGBSamplers();
  m_D3DDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}

void GRD_Device::DrawQuadFromMemory() {
  if (!m_D3DDevice) return;
  // The instancing set-up would otherwise apply to this draw as well.
  EndInstancing();
  if (m_Declaration != m_QuadDeclaration16) SetVertexDeclaration(m_QuadDeclaration16, 0);
  ApplySRGBSamplers();
  // DrawPrimitiveUP leaves the device without a stream 0, so the cached slot is emptied and the
  // next binding is sent again.
  m_Streams[0] = {};
  // Four corners of x, y, u, v at 16 bytes each, already in clip space. The v axis runs against y,
  // so the bottom left corner has v = 1.
  static const f32 kVertices[16] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
  m_D3DDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kVertices, 16);
}

void GRD_Device::CopyDepthFromTexture(u32, GRD_Texture* texture) {
  if (!m_D3DDevice) return;
  SetTexture(0, texture);
  SetTechnique(&m_ZCopyBinding);
  // These calls go past the sampler cache, which is why the sampler is applied again by force
  // after the draw. Point filtering keeps depth values from being blended.
  m_D3DDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  m_D3DDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  m_D3DDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  m_D3DDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  SetRenderState(D3DRS_ZWRITEENABLE, 1);
  // Direct3D writes depth only while the depth test is on, so the test stays enabled and the
  // ALWAYS function lets every pixel through.
  SetRenderState(D3DRS_ZENABLE, 1);
  SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  SetRenderState(D3DRS_STENCILENABLE, 0);
  DrawQuadFromMemory();
  if (m_Pixel[0].state) ApplySampler(m_Pixel[0], 0, m_Pixel[0].state, true);
  // The cached depth-stencil state still names the old values, so it has to be forced to replace
  // the render states changed above.
  if (m_DepthStencil) ApplyDepthStencil(m_DepthStencil, true);
  SetRenderState(D3DRS_COLORWRITEENABLE, m_BlendDesc.words[1] & 0xF);
}

bool GRD_Device::ReadRenderTarget(GRD_Texture* target, GRD_Texture* destination, u32 face) {
  if (!m_D3DDevice || !target || !destination) return false;
  IDirect3DSurface9* source = nullptr;
  // The face index counts for cube textures alone. GetCubeMapSurface returns a surface with a
  // reference of its own.
  if (target->m_Kind == GRD_Texture::kKindCube) {
    if (face > 5 || !target->m_Object) return false;
    if (FAILED(static_cast<IDirect3DCubeTexture9*>(target->m_Object)
                   ->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &source)))
      return false;
  } else {
    source = target->GetTopSurface();
    // Matches the reference from the cube branch, so one Release serves both.
    if (source) source->AddRef();
  }
  if (!source) return false;
  // GetRenderTargetData copies into a system-memory surface of the same size and format. If the
  // destination has a companion texture, the data lands there.
  GRD_Texture* memory = destination->GetCompanion() ? destination->GetCompanion() : destination;
  IDirect3DSurface9* copy = memory->GetTopSurface();
  const bool done = copy && SUCCEEDED(m_D3DDevice->GetRenderTargetData(source, copy));
  source->Release();
  return done;
}

// ---- idle presenter ----

void GRD_Device::CreateIdlePresenter() {
  if (m_IdlePresenter) return;
  m_IdlePresenter = new GRD_IdlePresenter;
  // The event starts out set, so the first wait does not hold the loop.
  m_IdlePresenter->m_WakeUp.Set();
}

void GRD_Device::PauseIdlePresenter() {
  // A presenter that is stopping must not have its event reset, or it could stay in the wait.
  if (m_IdlePresenter && !m_IdlePresenter->m_Stop) m_IdlePresenter->m_WakeUp.Reset();
}

void GRD_Device::ResumeIdlePresenter() {
  if (m_IdlePresenter && !m_IdlePresenter->m_Stop) m_IdlePresenter->m_WakeUp.Set();
}

void GRD_Device::DestroyIdlePresenter() {
  if (!m_IdlePresenter) return;
  // The stop mark comes before the wake-up, so a loop released from its wait sees it at the next
  // test. The object is deleted only after Stop.
  m_IdlePresenter->m_Stop = 1;
  m_IdlePresenter->m_WakeUp.Set();
  m_IdlePresenter->Stop();
  delete m_IdlePresenter;
  m_IdlePresenter = nullptr;
}

// ---- presentation helpers ----

void GRD_Device::PrePresent() {
  const f32 frame = FrameTimer::GetDeltaTime();
  // Shifts from the back so that no value is overwritten before it has moved; the oldest of the
  // five drops out.
  for (u32 i = 4; i > 0; --i) m_FrameTimes[i] = m_FrameTimes[i - 1];
  m_FrameTimes[0] = frame;
  f32 worst = m_FrameTimes[0];
  for (f32 t : m_FrameTimes) worst = t > worst ? t : worst;
  // Moves a twentieth of the way to the new time: from 16 ms, a frame of 36 ms gives 17 ms.
  m_SmoothedFrameTime += (frame - m_SmoothedFrameTime) * 0.05f;
  f32 rate = m_RefreshRate;
  // In this mode a picture lasts two refreshes, so 60 Hz counts as 30.
  if (m_Settings.presentMode == 2) rate *= 0.5f;
  m_Flags &= ~kFlagKeepsUp;
  if (rate > 0.0f) {
    // At 60 Hz the smoothed time has to be below 16.7 ms, and none of the last five frames may
    // exceed about 18.5 ms. A single slow frame therefore clears the flag until it leaves the
    // list.
    if (1.0f / rate > m_SmoothedFrameTime) m_Flags |= kFlagKeepsUp;
    if (worst > 1.0f / (rate * 0.9f)) m_Flags &= ~kFlagKeepsUp;
  }
  // Paints target 0 black over the finished picture and counts down once per present.
  if (m_BlackFrames) {
    const u32 black[4] = {};
    ClearTargets(0x1, black, 1.0f, 0);
    --m_BlackFrames;
  }
}

void GRD_Device::AfterPresent() {
  // Done here, after Present has checked the device, since ApplyGamma uses the pointer untested.
  if (m_GammaWanted != m_GammaApplied) ApplyGamma();
  if (GRD_ShaderManager* manager = GRD_GetShaderManager()) manager->Update();
}

// Raises red, green and blue to the power 2.2 in place, so 0.5 becomes about 0.218; a fourth
// component is not touched. Without force it acts only if a device exists and has
// kFlagLinearColour set.
void GammaToLinear(f32* colour, bool force) {
  GRD_Device* device = GRD_GetDevice();
  if (!colour || !(force || (device && (device->GetFlags() & GRD_Device::kFlagLinearColour)))) return;
  for (u32 i = 0; i < 3; ++i) colour[i] = static_cast<f32>(std::pow(static_cast<f64>(colour[i]), 2.2));
}
