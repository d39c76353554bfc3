/*
 * Draws UI movies for the renderer: it opens and closes a movie, hands out vertex memory, and
 * turns colour, texture, blend and mask calls into device state. BeginMovie picks a target or a
 * world placement and EndMovie undoes it; the calls between share m_Movie, m_MaskGroup and the
 * texture flags. Colour setters store values, which SetUpDraw combines into shader constants just
 * before a draw, while DrawBatch uploads its own set. Masks are stencil reference numbers that
 * rise from one mask to the next. Shaders come from InitShaders, the other device states from
 * CreateStates.
 */
#include "contrib/rx3/sources/pipeline/rx3_wisprenderhost.h"

#include "contrib/rx3/sources/pipeline/rx3_wispmodule.h"

#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_vertexdecl.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"
#include "wisp/api/playerhandle.h"
#include "wisp/port/platformobject.h"

namespace {

RX3_WispRenderHost* g_WispRenderHost = nullptr;

// Vertex formats 0-3: stride and whether texture coordinates and colour follow the position.
struct WispHostFormat {
  u32 stride;
  bool uv;
  bool colour;
};
// The index doubles as bit flags: bit 0 means texture coordinates, bit 1 colour, and InitShaders
// tests kind & 1 and kind & 2 on that basis. Strides add 8 bytes of position, 8 of texture
// coordinates and 4 of colour, so kind 3 has 8 + 8 + 4 = 20.
constexpr WispHostFormat kWispHostFormats[RX3_WispRenderHost::kFormatKinds] = {
    {8, false, false}, {16, true, false}, {12, false, true}, {20, true, true}};

// Engine declaration codes.
constexpr u32 kWispHostFloat2 = 2, kWispHostColour = 5;
constexpr u32 kWispHostUsagePosition = 1, kWispHostUsageTexCoord = 6, kWispHostUsageColour = 11;

// Blend table by host blend code: enable, operation, source, destination (0: no state).
struct WispHostBlend {
  // The blend code is the row index, so the zero rows must stay. Code 0 is ordinary alpha
  // blending: with source alpha 0.25 the result is 0.25 x source + 0.75 x destination.
  u8 present, operation, source, destination;
};
// Factor codes 0 zero, 1 one, 4 source alpha, 5 inverse source alpha, 6 destination colour,
// 10 blend factor; operations 0 add, 2 reverse subtract, 3 maximum, 4 minimum.
constexpr WispHostBlend kWispHostBlends[RX3_WispRenderHost::kBlendCodes] = {
    {1, 0, 4, 5}, {0, 0, 0, 0}, {1, 4, 1, 1}, {1, 0, 6, 0}, {1, 3, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {1, 0, 4, 1}, {1, 2, 4, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 10, 1}};
// Offset into m_Bindings in steps of four kinds: 4 selects group 1, and 8 selects group 2 with
// WISP_USE_MULT_ALPHABLEND for code 3, which multiplies the source by the destination colour. A
// single-channel texture adds another 8, giving groups 3 and 4.
constexpr u8 WispHostVariant(u32 code) { return code == 3 ? 8 : 4; }

// Depth-stencil compare codes 2 equal, 3 less-or-equal, 7 always; stencil operations 0 keep,
// 2 replace, 3 increment (saturated).
constexpr u32 kWispHostEqual = 2, kWispHostLessEqual = 3, kWispHostAlways = 7;
constexpr u32 kWispHostKeep = 0, kWispHostReplace = 2, kWispHostIncrement = 3;

const char* const kWispHostDefineNames[6] = {"WISP_USE_TEX",        "WISP_USE_COLOR",           "WISP_VS_UV_INPUT",
                                             "WISP_VS_COLOR_INPUT", "WISP_USE_MULT_ALPHABLEND", "TEX_IN_BC4"};
// The single-channel compressed format code (the device's one-channel block format).
constexpr u8 kWispHostSingleChannelFormat = 31;

mth::Matrix44 WispHostIdentity() {
  mth::Matrix44 m;
  m.SetIdentity();
  return m;
}

// transpose(object x world x view x projection) into vertex registers 0-3.
void WispHostUploadTransform(GRD_Device* device, const RX3_Renderer& renderer, const mth::Matrix44& object) {
  // Uses the renderer's composed world-view matrix, so a caller that has changed the world matrix
  // must call RecomposeWorldView first or the old world is uploaded.
  mth::Matrix44 objectView, transposed;
  objectView.Mul4x4(object, renderer.GetWorldView());
  transposed.MulTransposed4x4(objectView, renderer.GetProjectionMatrix());
  device->SetVertexShaderConstants(RX3_WispRenderHost::kTransformRegister, &transposed.m[0][0], 4);
}

}  // namespace

RX3_WispRenderHost* RX3_GetWispRenderHost() { return g_WispRenderHost; }

// ---- the pass ----

u32 RX3_WispPass::InitShaders() { return m_Host.InitShaders(); }

void RX3_WispPass::ExecuteList(const RX3_RenderList& list) { m_Host.ExecutePass(list); }

void RX3_WispPass::Begin() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  std::memset(renderer->GetPassDefineWords(), 0, 4 * sizeof(u32));
  if (GRD_Device* device = renderer->GetDevice())
    if (device->IsWireframe()) renderer->SetFillWireframe(false);
}

namespace {
RX3_WispRenderHost::ObjectDrawHook g_ObjectDrawHook = nullptr;
}  // namespace

void RX3_WispRenderHost::SetObjectDrawHook(ObjectDrawHook hook) { g_ObjectDrawHook = hook; }

// Makes m_Pass the current pass, then runs its Begin, the list in order, and its End. The class
// check has to precede the cast to RX3_SceneObject, which performs no check of its own. An empty
// list or a missing UI module leaves the current pass unchanged.
void RX3_WispRenderHost::ExecutePass(const RX3_RenderList& list) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !RX3_WispModule::GetIfCreated() || list.Count() == 0) return;
  renderer->SetCurrentPass(&m_Pass);
  m_Pass.Begin();
  for (u32 i = 0; i < list.Count(); ++i) {
    RX3_Object* object = list.Get(i);
    if (!object || object->GetObjectClass() != 0) continue;  // only scene objects carry a visual
    if (RX3_Visual* visual = static_cast<RX3_SceneObject*>(object)->GetDrawnVisual())
      visual->FrameUpdate(Keel::ToRef32(object));
    else if (g_ObjectDrawHook)
      g_ObjectDrawHook(object);
  }
  m_Pass.End();
}

// ---- construction ----

RX3_WispRenderHost::RX3_WispRenderHost() : m_Pass(*this) {
  m_MovieTransform.SetIdentity();
  m_Wrapper.SetFlags(RX3_kTexSharedTarget);
  CreateStates();
  UpdateReferenceSize();
  g_WispRenderHost = this;
}

namespace {
RX3_WispModule* g_WispModule = nullptr;
}  // namespace

RX3_WispModule* RX3_WispModule::GetIfCreated() { return g_WispModule; }
void RX3_WispModule::SetCreated(RX3_WispModule* module) { g_WispModule = module; }

// Order matters: the module goes first, while the host it draws through is still registered and
// its states exist; then the renderer is moved off m_Pass, a member about to disappear; states and
// blocks follow.
RX3_WispRenderHost::~RX3_WispRenderHost() {
  // The UI module data draws through this host only: it goes with it.
  if (g_WispRenderHost == this)
    if (RX3_WispModule* ui = RX3_WispModule::GetIfCreated()) ui->DestroyModule();
  m_Wrapper.ReleaseDeviceTexture();
  if (g_WispRenderHost == this) g_WispRenderHost = nullptr;
  if (RX3_Renderer* renderer = RX3_Renderer::Get())
    if (renderer->GetCurrentPass() == &m_Pass) renderer->SetCurrentPass(renderer->GetBasePass());
  ReleaseStates();
  m_QuadBinding.Forget();
  for (GRD_ShaderBinding& binding : m_Bindings) binding.Forget();
  // m_AllBlocks owns the memory. m_FreeBlocks holds some of the same pointers, so freeing through
  // it as well would free a block twice.
  for (u32 i = 0; i < m_AllBlocks.Count(); ++i) mem::AllocatorFree(m_AllBlocks[i]);
  m_AllBlocks.Free();
  m_FreeBlocks.Free();
}

// Fills empty slots only, so declarations, samplers and blend states that already exist are kept
// when it runs again. Without a device it leaves the slots as they are; the draw and mask code
// tests declarations, blend and mask states for null.
void RX3_WispRenderHost::CreateStates() {
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  GRD_StateCache& cache = device->GetStateCache();
  // Declarations: the four formats, then a position-only one for each format's stride.
  for (u32 k = 0; k < kFormatKinds; ++k) {
    const WispHostFormat& format = kWispHostFormats[k];
    // The position-only twin sits kFormatKinds further on and keeps the full stride: mask draws
    // read the same vertices and step over texture coordinates and colour. Kind 3 advances 20
    // bytes but reads the first 8.
    for (u32 positionOnly = 0; positionOnly < 2; ++positionOnly) {
      GRD_VertexDeclaration*& slot = m_Declarations[k + kFormatKinds * positionOnly];
      if (slot) continue;
      auto* declaration = new GRD_VertexDeclaration();
      declaration->Append(GRD_VertexElement::Set(0, 0, kWispHostFloat2, kWispHostUsagePosition, 0));
      if (!positionOnly) {
        if (format.uv) declaration->Append(GRD_VertexElement::Set(0, 8, kWispHostFloat2, kWispHostUsageTexCoord, 0));
        if (format.colour)
          declaration->Append(
              GRD_VertexElement::Set(0, format.uv ? 16 : 8, kWispHostColour, kWispHostUsageColour, 0));
      }
      declaration->m_Stride = format.stride;
      declaration->Build();
      slot = declaration;
    }
  }
  // Samplers: wrap selector (bit 1 wraps U, bit 0 wraps V) + 4 x smoothing (trilinear).
  for (u32 i = 0; i < 8; ++i) {
    if (m_Samplers[i]) continue;
    GRD_SamplerDesc desc;
    desc.Init();
    desc.filter = (i & 4) ? 6 : 0;
    desc.addressU = (i & 2) ? 1 : 0;
    desc.addressV = (i & 1) ? 1 : 0;
    desc.addressW = 0;
    m_Samplers[i] = cache.GetSamplerState(desc);
  }
  for (u32 code = 0; code < kBlendCodes; ++code) {
    const WispHostBlend& entry = kWispHostBlends[code];
    if (!entry.present || m_Blends[code]) continue;
    GRD_BlendDesc desc;
    desc.Init();
    desc.SetBlendEnable(true);
    desc.SetColorBlend(entry.operation, entry.source, entry.destination, 0);
    desc.SetWriteMask(0xFFFF);
    m_Blends[code] = cache.GetBlendState(desc);
  }
  // Mask states: group 0 depth-tested (less or equal, no writes), group 1 without depth test.
  for (u32 group = 0; group < 2; ++group) {
    for (u32 state = 0; state < kMaskStates; ++state) {
      GRD_DepthStencilDesc& desc = m_MaskDescs[group][state];
      desc.Init(group == 0, false);
      if (group == 0) desc.SetDepthCompare(kWispHostLessEqual);
      if (state != kMaskOff) {
        const u32 compare = state == kMaskStart ? kWispHostAlways : kWispHostEqual;
        // Start stamps the reference wherever the shape is drawn; nest adds one only where the
        // stencil already equals it, which is the intersection of both shapes; test changes
        // nothing and lets through only equal pixels. In group 0 pixels must also pass the depth
        // test.
        const u32 pass = state == kMaskStart  ? kWispHostReplace
                         : state == kMaskNest ? kWispHostIncrement
                                              : kWispHostKeep;
        desc.word |= 0x4u | (pass << 16);
        desc.stencilCompare = static_cast<u8>(compare);
        desc.readMask = desc.writeMask = 0xFF;
        desc.reference = kNoMaskReference;
      }
      if (!m_MaskStates[group][state]) m_MaskStates[group][state] = cache.GetDepthStencilState(desc);
    }
  }
}

void RX3_WispRenderHost::ReleaseStates() {
  for (GRD_VertexDeclaration*& declaration : m_Declarations) {
    delete declaration;
    declaration = nullptr;
  }
  for (GRD_SamplerState*& state : m_Samplers) {
    if (state) state->Release();
    state = nullptr;
  }
  for (GRD_BlendState*& state : m_Blends) {
    if (state) state->Release();
    state = nullptr;
  }
  for (auto& group : m_MaskStates)
    for (GRD_DepthStencilState*& state : group) {
      if (state) state->Release();
      state = nullptr;
    }
}

u32 RX3_WispRenderHost::InitShaders() {
  // 0xFF marks an effect not yet loaded, so the first call builds the keys and returns 1, and
  // later calls return 0.
  if (m_Effect != 0xFF) return 0;
  const GRD_EffectID effect("material/G0/basic_Rendering.fx");
  m_Effect = effect;
  m_Techniques[0] = GRD_TechniqueID(effect, "tech_WispBasicTex");
  m_Techniques[1] = GRD_TechniqueID(effect, "tech_WispBasicTexUVGen");
  for (u32 i = 0; i < 6; ++i) m_Defines[i] = GRD_DefineMask(effect, kWispHostDefineNames[i]);
  const GRD_EffectID system("system/default.fx");
  m_QuadBinding.SetKey(system, GRD_TechniqueID(system, "Tech_DrawColouredQuad"), 0, 0, 0, 0);
  // n = kind + 4 x group: group 0 plain, 1 texture and colour, 2 with the multiplied alpha
  // blend, 3 with the single-channel texture, 4 with both.
  const GRD_DefineMask common = m_Defines[0] | m_Defines[1];
  for (u32 n = 0; n < kBindings; ++n) {
    const u32 kind = n % kFormatKinds, group = n / kFormatKinds;
    // Kinds 0 and 2 carry no texture coordinates, so they take the technique that generates them;
    // SetUpDraw uploads the texture matrix for the same two kinds.
    const u8 technique = (kind == 0 || kind == 2) ? m_Techniques[1] : m_Techniques[0];
    GRD_DefineMask vertex, pixel;
    // Group 0 keeps the default-constructed masks and serves mask shapes and the world-placed
    // background. For n = 14, kind is 2 and group 3: the vertex stage gets the common pair plus
    // WISP_VS_COLOR_INPUT, the pixel stage the common pair plus TEX_IN_BC4.
    if (group > 0) {
      vertex = common;
      if (kind & 1) vertex |= m_Defines[2];
      if (kind & 2) vertex |= m_Defines[3];
      pixel = common;
      if (group == 2 || group == 4) pixel |= m_Defines[4];
      if (group >= 3) pixel |= m_Defines[5];
    }
    m_BindingTechniques[n] = technique;
    m_BindingDefines[n][0] = vertex;
    m_BindingDefines[n][1] = pixel;
    m_Bindings[n].SetKey(m_Effect, technique, vertex.low, vertex.high, pixel.low, pixel.high);
  }
  return 1;
}

// ---- movies ----

bool RX3_WispRenderHost::IsScreenMovie() const {
  return m_Movie && (m_Movie->flags & Wisp::PlayerHandle::kOwnTarget);
}

void RX3_WispRenderHost::ComputeMovieTransform(mth::Matrix44& out, u32 w, u32 h, f32 W, f32 H,
                                               const mth::Matrix44& placement) {
  f32 s = 1.0f;
  const f32 fw = static_cast<f32>(w), fh = static_cast<f32>(h);
  // Takes the smaller of the two scales, so the whole movie fits in the placement with its aspect
  // kept. A 1280 x 720 movie on a 2 x 2 placement: 2 / 2 = 1 is below 1.78, so s = 2 / 1280 =
  // 0.0015625 and the height comes to 1.125. A zero width or height leaves s at 1.
  if (w && h) s = (W / H <= fw / fh) ? W / fw : H / fh;
  mth::Matrix44 q;
  q.FromEulerAngles(-3.14159265f * 0.5f, 0.0f, 3.14159265f);
  const mth::Vector3 X = placement.GetRow(0), Y = placement.GetRow(1), Z = placement.GetRow(2),
                     P = placement.GetRow(3);
  const mth::Vector3 A = X * s, B = Y * s, C = Z * s;
  out.SetIdentity();
  for (int i = 0; i < 3; ++i) {
    const mth::Vector3 row = A * q.m[i][0] + B * q.m[i][1] + C * q.m[i][2];
    out.m[i][0] = row.x;
    out.m[i][1] = row.y;
    out.m[i][2] = row.z;
  }
  // The movie's origin lands half its scaled width along the placement's X and its full scaled
  // height along Z. In the example above that is P + 1.0 X + 1.125 Z.
  const mth::Vector3 t = P + X * (static_cast<f32>(w) * s * 0.5f) + Z * (static_cast<f32>(h) * s);
  out.m[3][0] = t.x;
  out.m[3][1] = t.y;
  out.m[3][2] = t.z;
}

void RX3_WispRenderHost::BeginMovie(s32& result, Wisp::PlayerHandle* movie) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = GRD_GetDevice();
  if (!movie || !renderer || !device) {
    result = kFailed;
    return;
  }
  result = kOk;
  m_Movie = movie;
  // Resets what must not carry over from the last movie: the mask reference, so the first
  // BeginMask clears the stencil, the texture flag, and the mask group, which starts as the one
  // without depth test.
  m_MaskReference = kNoMaskReference;
  movie->frameStamp = RX3_FrameCounter;
  m_Flags &= ~kFlagTextureBound;
  m_MaskGroup = 1;
  if (movie->flags & Wisp::PlayerHandle::kOwnTarget) {
    RX3_Texture* target = movie->GetColorTarget();
    renderer->SetDepthStencilPreset(0, 0);
    RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
    if (target && pool) {
      // The depth target doubles as a marker: a context is pushed only when it is set, and
      // EndMovie pops on the same condition. If the target, the pool or this surface is missing,
      // the movie draws into whatever is bound and the result stays kOk.
      m_DepthTarget = pool->Acquire("Wisp_RenderTargetZ", 0, target->GetWidth(), target->GetHeight(), kDepthFormat, 0,
                                    nullptr, 0, 1, 1, 0);
      if (m_DepthTarget) {
        RX3_RenderContext* context = renderer->PushContext();
        context->SetColorTarget(0, target, 0, 0);
        context->SetDepthTarget(m_DepthTarget);
        renderer->ApplyContext();
        const u32 clear[4] = {0, 0, 0, 0};
        device->ClearTargets(kScreenClearFlags, clear, 1.0f, 0);
      }
    }
  } else {
    m_Placement = movie->placement;
    f32 W = 0.0f, H = 0.0f;
    if (m_Placement && m_Placement->GetSize(W, H)) {
      u16 w = 0, h = 0;
      movie->GetViewportSize(w, h);
      ComputeMovieTransform(m_MovieTransform, w, h, W, H, m_Placement->GetWorldMatrix());
    }
    renderer->SetAlphaTest(true);
    if (m_Placement && !(m_Placement->GetPlacementFlags() & RX3_WispPlacement::kNoDepthTest)) {
      // The group has to match the preset set next: mask states replace the whole depth-stencil
      // state, so with group 1 a masked shape would lose its depth test against the scene.
      m_MaskGroup = 0;
      renderer->SetDepthStencilPreset(1, 0);
    } else {
      renderer->SetDepthStencilPreset(0, 0);
    }
  }
  RX3_WispModule* ui = RX3_WispModule::GetIfCreated();
  if (ui && ui->HasMovieBackground(movie->movieIndex)) DrawBackground();
}

// BeginMovie calls this after checking renderer and device, so both are used unchecked. The colour
// is stored even at alpha 0, when nothing is drawn.
void RX3_WispRenderHost::DrawBackground() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = GRD_GetDevice();
  Wisp::Color colour;
  m_Movie->GetBackgroundColor(colour);
  m_BackgroundColour[0] = colour.r / 255.0f;
  m_BackgroundColour[1] = colour.g / 255.0f;
  m_BackgroundColour[2] = colour.b / 255.0f;
  m_BackgroundColour[3] = colour.a / 255.0f;
  if (colour.a == 0) return;
  s16 x = 0, y = 0;
  u16 w = 0, h = 0;
  m_Movie->GetViewportOrigin(x, y);
  m_Movie->GetViewportSize(w, h);
  if (IsScreenMovie()) {
    if (RX3_RenderContext* context = renderer->PushContextCopy()) context->SetWorldMatrix(WispHostIdentity());
    renderer->ApplyContext();
    device->SetPixelShaderConstants(0, m_BackgroundColour, 1);
    device->SetTechnique(&m_QuadBinding);
    // The screen quad takes fractions of the bound target.
    const RX3_Texture* target = m_Movie->colorTarget;
    const f32 tw = target && target->GetWidth() ? target->GetWidth() : 1.0f;
    const f32 th = target && target->GetHeight() ? target->GetHeight() : 1.0f;
    // On a target 1280 wide, x = 64 and w = 256 give the fractions 0.05 to 0.25.
    RX3_DrawScreenRect(x / tw, y / th, (x + w) / tw, (y + h) / th);
    renderer->PopContext();
    return;
  }
  renderer->SetBlendPreset(0);
  renderer->SetAlphaTest(false);
  BindBinding(1);
  // The movie's shapes are placed by their object transform over the scene's world: the
  // world the background takes is put back after it.
  const mth::Matrix44 sceneWorld = renderer->GetWorldMatrix();
  renderer->SetWorldMatrix(m_MovieTransform);
  renderer->RecomposeWorldView();
  WispHostUploadTransform(device, *renderer, WispHostIdentity());
  device->SetVertexShaderConstants(kColourRegister, m_BackgroundColour, 1);
  const f32 zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  device->SetPixelShaderConstants(0, zero, 1);
  renderer->BindTextureWithSampler(0, renderer->GetDefaultTexture(), 2);
  RX3_DrawTexturedRect(x, y, x + w, y + h, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
  renderer->SetWorldMatrix(sceneWorld);
  renderer->RecomposeWorldView();
  // The same depth-stencil state without depth writes.
  if (GRD_DepthStencilState* current = device->GetDepthStencilState()) {
    // Edits a copy of the descriptor: the state object comes from a shared cache, so changing it
    // in place would affect its other users.
    GRD_DepthStencilDesc desc = current->desc;
    desc.word &= ~0x2u;
    if (GRD_DepthStencilState* state = device->GetStateCache().GetDepthStencilState(desc)) {
      device->SetDepthStencilState(state);
      state->Release();  // the cache keeps its own use
    }
  }
}

void RX3_WispRenderHost::EndMovie(s32& result) {
  result = kOk;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (m_DepthTarget && renderer) {
    // The context is popped before the depth target returns to the pool, so the renderer no longer
    // points at it when another user acquires it.
    renderer->PopContext();
    renderer->ApplyContext();
    if (RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool()) pool->Release(&m_DepthTarget);
  }
  m_DepthTarget = nullptr;
  m_FreeBlocks.Truncate(0);
  // Every block becomes free again without releasing its memory; pointers handed out by
  // GetVertexMemory therefore last only until here.
  for (u32 i = 0; i < m_AllBlocks.Count(); ++i) m_FreeBlocks.Append(m_AllBlocks[i]);
  if (GRD_Device* device = GRD_GetDevice()) device->SetStreamSource(0, nullptr, 0, 0);
  if (renderer) renderer->UnbindTextures(0, 3);
  m_Movie = nullptr;
  m_Placement = nullptr;
}

// Stores the size in UI units that a full viewport spans. SetUpDraw and DrawBatch read the stored
// value, so a change of aspect kind or target needs another call. Kinds not listed, and kind 6
// without a screen movie's target, get 512 x 512.
void RX3_WispRenderHost::UpdateReferenceSize() {
  f32 width = 512.0f, height = 512.0f;
  switch (RX3_Screen->aspectKind) {
    case 0: {
      const RX3_ScreenLayout& screen = *RX3_Screen;
      width = static_cast<f32>(screen.backBufferWidth ? screen.backBufferWidth : screen.width);
      height = static_cast<f32>(screen.backBufferHeight ? screen.backBufferHeight : screen.height);
      break;
    }
    case 1: width = 800.0f, height = 600.0f; break;
    case 3: width = 800.0f, height = 450.0f; break;
    case 4: width = 800.0f, height = 500.0f; break;
    case 6:
      if (IsScreenMovie() && m_Movie->colorTarget) {
        width = m_Movie->colorTarget->GetWidth();
        height = m_Movie->colorTarget->GetHeight();
      }
      break;
    default: break;
  }
  m_ReferenceSize[0] = width;
  m_ReferenceSize[1] = height;
}

void RX3_WispRenderHost::DrawMovies(bool overVideo) {
  RX3_WispModule* ui = RX3_WispModule::GetIfCreated();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = GRD_GetDevice();
  if (!ui || !renderer || !device) return;
  bool pushed = false;
  if (overVideo) {
    // The surface the view presents to: its secondary output, else the back buffer.
    const RenderViewRecord* view = renderer->GetCurrentViewRecord();
    // Bits 6 and 7 hold the output, 0 meaning the back buffer: flags of 0x80 give 2, and so the
    // secondary target with index 1.
    const u32 output = view ? (view->flags >> 6) & 3 : 0;
    GRD_Texture* surface = nullptr;
    if (output) surface = device->GetSecondaryOutputTarget(output - 1);
    else if (renderer->GetBackBufferColor()) surface = renderer->GetBackBufferColor()->GetDeviceTexture();
    if (surface) {
      // The context takes an RX3_Texture, so the bare device texture is wrapped; the wrapper lets
      // go of it only after the context pointing to it is popped.
      m_Wrapper.SetDeviceTexture(surface);
      if (RX3_RenderContext* context = renderer->PushContextCopy()) {
        context->SetColorTarget(0, &m_Wrapper, 0, 0);
        const RX3_Viewport& rect = view ? view->viewport : RX3_Screen->mainViewport;
        context->SetViewport(static_cast<u32>(rect.left > 0 ? rect.left : 0),
                             static_cast<u32>(rect.top > 0 ? rect.top : 0),
                             static_cast<u32>(rect.width > 0 ? rect.width : 0),
                             static_cast<u32>(rect.height > 0 ? rect.height : 0), 0.0f, 1.0f);
        context->SetWorldMatrix(WispHostIdentity());
      }
      renderer->ApplyContext();
      pushed = true;
    }
  }
  renderer->ResetRasterStates(1, 0, 0);
  // Advancing comes before drawing, so the players show this frame's time. A frame of 0.015625 s
  // is passed as 15625.
  ui->AdvanceRenderSide(static_cast<u32>(renderer->GetFrameTime() * 1000000.0f));
  ui->RenderScreenPlayers();
  if (pushed) {
    renderer->PopContext();
    m_Wrapper.ReleaseDeviceTexture();
  }
}

// ---- vertex data ----

Wisp::Resource* RX3_WispRenderHost::CreateResource(u32 vertexCount, u32 formatKind, u32& shortfall) {
  shortfall = 0;
  if (formatKind >= kFormatKinds) return nullptr;
  // Computed in 64 bits: 300,000,000 vertices of 20 bytes are 6,000,000,000, beyond the u32 range,
  // which fails with the largest shortfall instead of wrapping to a small allocation.
  const u64 size = static_cast<u64>(kWispHostFormats[formatKind].stride) * vertexCount;
  // Memory comes from the current movie's heap, so with no movie open this fails and reports the
  // full size as the shortfall.
  RX3_WispVertexHeap* heap = m_Movie ? m_Movie->vertexHeap : nullptr;
  if (!heap || size > 0xFFFFFFFFu) {
    shortfall = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(size);
    return nullptr;
  }
  return heap->Allocate(static_cast<u32>(size), shortfall);
}

void RX3_WispRenderHost::ReleaseResource(s32& result, Wisp::Resource* range) {
  if (!range) {
    result = kFailed;
    return;
  }
  auto* vertexRange = static_cast<RX3_WispVertexRange*>(range);
  // The range remembers its heap, so it can be released with no movie open.
  if (vertexRange->heap) vertexRange->heap->Free(vertexRange);
  else delete vertexRange;
  result = kOk;
}

void RX3_WispRenderHost::UploadResource(s32& result, Wisp::Resource* range, const void* data, u32 firstVertex,
                                        u32 vertexCount, u32 formatKind) {
  result = kFailed;
  if (!range || !data || formatKind >= kFormatKinds) return;
  auto* vertexRange = static_cast<RX3_WispVertexRange*>(range);
  const u64 stride = kWispHostFormats[formatKind].stride;
  // Offsets count from the start of the range. With stride 16, first vertex 10 and 4 vertices,
  // start is 160 and bytes 64, so the range must hold at least 224 bytes.
  const u64 start = stride * firstVertex, bytes = stride * vertexCount;
  // The copy stays inside the range: beyond it lie other shapes' vertices.
  if (start + bytes > vertexRange->size || !vertexRange->buffer) return;
  void* destination = nullptr;
  if (!vertexRange->buffer->Lock(&destination, vertexRange->offset + static_cast<u32>(start), static_cast<u32>(bytes),
                                 GRD_Buffer::kLockNoOverwrite) ||
      !destination)
    return;
  std::memcpy(destination, data, static_cast<size_t>(bytes));
  vertexRange->buffer->Unlock();
  result = kOk;
}

// Returns a block for capacity vertices of kBlockStride bytes, reusing the last free one before
// allocating. The block stays the caller's until EndMovie. On failure the result is null and the
// capacity 0.
void* RX3_WispRenderHost::GetVertexMemory(u32& capacity) {
  capacity = m_BlockCapacity;
  if (const u32 count = m_FreeBlocks.Count()) {
    void* block = m_FreeBlocks[count - 1];
    m_FreeBlocks.Truncate(count - 1);
    return block;
  }
  void* block = mem::AllocatorAlloc(m_BlockCapacity * kBlockStride, 16);
  // A block that can't be recorded is given back at once, since EndMovie and the destructor find
  // blocks only through m_AllBlocks.
  if (block && !m_AllBlocks.Append(block)) {
    mem::AllocatorFree(block);
    block = nullptr;
  }
  if (!block) capacity = 0;
  return block;
}

// ---- draws ----

void RX3_WispRenderHost::BindBinding(u32 n) {
  if (n >= kBindings) return;
  m_LastBinding = n;
  if (GRD_Device* device = GRD_GetDevice()) device->SetTechnique(&m_Bindings[n]);
}

void RX3_WispRenderHost::SetUpDraw(u32 kind) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = GRD_GetDevice();
  if ((m_Flags & kFlagTextureBound) && (kind == 0 || kind == 2)) {
    mth::Matrix44 textureMatrix;
    textureMatrix.TransposeFrom(GetCurrentTextureMatrix());
    device->SetVertexShaderConstants(kTextureMatrixRegister, &textureMatrix.m[0][0], 4);
  }
  GRD_VertexDeclaration* declaration;
  // Mask shapes need only coverage for the stencil, so they use the plain group 0 and the
  // position-only declaration of the same stride.
  if (m_MaskMode) {
    BindBinding(kind);
    declaration = m_Declarations[kFormatKinds + kind];
  } else {
    // Kind 3, blend code 3 and a single-channel texture give 3 + 8 + 8 = 19, which is group 4,
    // kind 3. SetMatrix stores a variant of 4 or 8, which keeps these draws out of group 0.
    BindBinding(kind + m_BlendVariant + 8 * ((m_Flags & kFlagSingleChannel) ? 1 : 0));
    declaration = m_Declarations[kind];
  }
  if (declaration) device->SetVertexDeclaration(declaration->Declaration(), 0);
  mth::Matrix44 object;
  if (IsScreenMovie()) {
    renderer->SetWorldMatrix(WispHostIdentity());
    // The movie's UI space over the current view's viewport inside its area.
    const RenderViewRecord* view = renderer->GetCurrentViewRecord();
    const RX3_Viewport& rect = view ? view->viewport : RX3_Screen->mainViewport;
    const f32 vx = static_cast<f32>(rect.left > 0 ? rect.left : 0), vy = static_cast<f32>(rect.top > 0 ? rect.top : 0);
    const f32 vw = rect.width > 0 ? static_cast<f32>(rect.width) : 1.0f;
    const f32 vh = rect.height > 0 ? static_cast<f32>(rect.height) : 1.0f;
    const f32 aw = static_cast<f32>(rect.screenWidth > 0 ? rect.screenWidth : rect.width);
    const f32 ah = static_cast<f32>(rect.screenHeight > 0 ? rect.screenHeight : rect.height);
    const f32 rw = m_ReferenceSize[0], rh = m_ReferenceSize[1];
    // Scales so that the reference width covers the viewport, not the whole area. With vx = 640,
    // vw = 640, aw = 1280 and rw = 1280, left is 0.5 - 1280 = -1279.5 and right is -1279.5 + 2560
    // = 1280.5: UI 0.5 falls on pixel 640 and 1280.5 on pixel 1280.
    const f32 left = 0.5f - vx * rw / vw, top = 0.5f - vy * rh / vh;
    mth::Matrix44 projection;
    projection.SetOrthographic(left, left + aw * rw / vw, top + ah * rh / vh, top, 0.0f, 1.0f);
    renderer->UpdateViewMatrices(WispHostIdentity(), projection);
    renderer->RecomposeWorldView();
    object = GetCurrentTransform();
  } else {
    renderer->RecomposeWorldView();
    // The shape's own transform applies first, then the movie's; the scene's world follows in
    // WispHostUploadTransform.
    object.Mul4x4(GetCurrentTransform(), m_MovieTransform);
  }
  renderer->SetObjectMatrix(object);
  WispHostUploadTransform(device, *renderer, object);
  f32 colour[4];
  // The product is formed here rather than in the setters, so SetConstantColor and SetMatrix may
  // come in either order before a draw.
  for (u32 i = 0; i < 4; ++i) colour[i] = m_ConstantColour[i] * m_ColourMultiplier[i];
  device->SetVertexShaderConstants(kColourRegister, colour, 1);
  device->SetPixelShaderConstants(0, m_ColourOffset, 1);
  // This draw has overwritten the registers and the binding that DrawBatch relies on, so the next
  // batch must set them again.
  m_BatchSetup = 1;
}

void RX3_WispRenderHost::DrawResource(s32& result, Wisp::Resource* range, u32 firstVertex, u32 vertexCount,
                                      u32 formatKind, u32 primitiveType) {
  GRD_Device* device = GRD_GetDevice();
  if (!range || formatKind >= kFormatKinds || !device || !RX3_Renderer::Get()) {
    result = kFailed;
    return;
  }
  result = kOk;
  auto* vertexRange = static_cast<RX3_WispVertexRange*>(range);
  SetUpDraw(formatKind);
  const u32 stride = kWispHostFormats[formatKind].stride;
  // The stream starts at the range's offset in the buffer, which makes firstVertex relative to the
  // range, as in UploadResource.
  device->SetStreamSource(0, vertexRange->buffer, stride, vertexRange->offset);
  const bool strip = primitiveType == 1;
  // A strip of 4 vertices gives 2 triangles; a list of 7 gives 2 and ignores the last vertex. The
  // test for 2 keeps a strip of 0 or 1 vertices from wrapping to a huge unsigned count.
  const u32 triangles = strip ? (vertexCount >= 2 ? vertexCount - 2 : 0) : vertexCount / 3;
  if (triangles) device->DrawPrimitive(strip ? 4 : 0, firstVertex, triangles);
}

void RX3_WispRenderHost::DrawVertices(s32& result, const void* data, u32 vertexCount, u32 formatKind,
                                      u32 primitiveType) {
  GRD_Device* device = GRD_GetDevice();
  if (!data || formatKind >= kFormatKinds || !device || !RX3_Renderer::Get()) {
    result = kFailed;
    return;
  }
  result = kOk;
  SetUpDraw(formatKind);
  const bool strip = primitiveType == 1;
  const u32 triangles = strip ? (vertexCount >= 2 ? vertexCount - 2 : 0) : vertexCount / 3;
  if (triangles) device->DrawPrimitiveUP(strip ? 4 : 0, triangles, data, kWispHostFormats[formatKind].stride);
}

// Draws triangles whose vertices are already in reference units, so no object, movie or view
// transform applies. Set-up runs once and is reused by the following batches until m_BatchSetup is
// raised, as SetUpDraw does.
void RX3_WispRenderHost::DrawBatch(s32& result, const void* vertices, u32 vertexCount) {
  GRD_Device* device = GRD_GetDevice();
  if (!vertices || !device) {
    result = kFailed;
    return;
  }
  result = kOk;
  if (m_BatchSetup) {
    BindBinding(m_MaskMode ? 3 : 3 + m_BlendVariant + 8 * ((m_Flags & kFlagSingleChannel) ? 1 : 0));
    if (m_Declarations[3]) device->SetVertexDeclaration(m_Declarations[3]->Declaration(), 0);
    // White and a zero offset, because batch vertices bring their own colour; the constant colour
    // and multiplier don't apply here.
    const f32 one[4] = {1.0f, 1.0f, 1.0f, 1.0f}, zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    device->SetVertexShaderConstants(kColourRegister, one, 1);
    device->SetPixelShaderConstants(0, zero, 1);
    mth::Matrix44 projection, transposed;
    projection.SetOrthographic(0.5f, m_ReferenceSize[0] + 0.5f, m_ReferenceSize[1] + 0.5f, 0.5f, 0.0f, 1.0f);
    transposed.TransposeFrom(projection);
    device->SetVertexShaderConstants(kTransformRegister, &transposed.m[0][0], 4);
    m_BatchSetup = 0;
  }
  if (vertexCount >= 3) device->DrawPrimitiveUP(0, vertexCount / 3, vertices, kBlockStride);
}

// ---- states ----

void RX3_WispRenderHost::SetConstantColor(s32& result, const Wisp::Color& colour) {
  m_ConstantColour[0] = colour.r / 255.0f;
  m_ConstantColour[1] = colour.g / 255.0f;
  m_ConstantColour[2] = colour.b / 255.0f;
  m_ConstantColour[3] = colour.a / 255.0f;
  result = kOk;
}

void RX3_WispRenderHost::SetBitmapTexture(s32& result, const Wisp::Bitmap* bitmap, bool smoothing) {
  result = kOk;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = GRD_GetDevice();
  if (!renderer || !device) return;
  RX3_Texture* texture = bitmap ? bitmap->texture : nullptr;
  if (texture) {
    renderer->BindDeviceTexture(0, texture);
    m_Flags |= kFlagTextureBound;
  } else {
    renderer->BindDeviceTexture(0, renderer->GetDefaultTexture());
    m_Flags &= ~kFlagTextureBound;
  }
  // Set anew for each bitmap: a stale flag would choose the TEX_IN_BC4 bindings for a texture in
  // another format.
  m_Flags &= ~kFlagSingleChannel;
  if (texture && texture->GetFormat() == kWispHostSingleChannelFormat) m_Flags |= kFlagSingleChannel;
  if (m_DepthTarget || (m_Movie && (m_Movie->flags & Wisp::PlayerHandle::kForceSmoothing))) smoothing = true;
  device->SetSamplerState(0, m_Samplers[m_WrapSelector + (smoothing ? 4 : 0)]);
}

void RX3_WispRenderHost::SetBlendMode(s32& result, u32 uMode, u32 vMode) {
  // Mode 1 turns wrapping off for its axis. uMode 1 and vMode 2 give selector 1, and with
  // smoothing SetBitmapTexture then picks sampler 5, wrapping V only. The device isn't touched
  // here, so this must come before the texture is set.
  m_WrapSelector = (uMode != 1 ? 2u : 0u) + (vMode != 1 ? 1u : 0u);
  result = kOk;
}

void RX3_WispRenderHost::SetMatrix(s32& result, const Wisp::HostColorTransform& transform, u32 blendCode) {
  std::memcpy(m_ColourMultiplier, transform.multiplier, sizeof m_ColourMultiplier);
  std::memcpy(m_ColourOffset, transform.offset, sizeof m_ColourOffset);
  m_BlendVariant = WispHostVariant(blendCode);
  GRD_Device* device = GRD_GetDevice();
  // Codes from kBlendCodes up are treated like the empty rows of the table: the fallback is bound
  // if it exists, yet the result is kFailed, so the caller learns of the substitution.
  GRD_BlendState* state = blendCode < kBlendCodes ? m_Blends[blendCode] : nullptr;
  if (state) {
    if (device) device->SetBlendState(state);
    result = kOk;
    return;
  }
  // A code without a state: the fallback, tinted by the blend factor.
  if (device && m_Blends[kFallbackBlendCode])
    device->SetBlendStateWithFactor(m_Blends[kFallbackBlendCode], kFallbackBlendFactor);
  result = kFailed;
}

void RX3_WispRenderHost::SetFillTexture(s32& result, const Wisp::Fill* fill) {
  result = kOk;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  // A bitmap fill binds its bitmap's texture; a gradient fill the texture its gradient
  // source made, always smoothed (its texels are the ramp's samples).
  const Wisp::Bitmap* gradient = fill && !fill->bitmap && fill->gradient ? fill->gradient->TextureBitmap() : nullptr;
  // A bitmap wins over a gradient when a fill has both. No fill, or one whose texture is missing,
  // binds the default texture and clears the flag, so SetUpDraw uploads no texture matrix.
  RX3_Texture* texture = fill && fill->bitmap ? fill->bitmap->texture : gradient ? gradient->texture : nullptr;
  if (texture) {
    renderer->BindTextureWithSampler(0, texture, m_FillSmoothing || gradient ? 2 : 6);
    m_GradientFills += gradient != nullptr;
    m_Flags |= kFlagTextureBound;
  } else {
    renderer->BindDeviceTexture(0, renderer->GetDefaultTexture());
    m_Flags &= ~kFlagTextureBound;
  }
}

// ---- masks ----

void RX3_WispRenderHost::RebuildMaskState(u32 group, u32 state, u8 reference) {
  GRD_DepthStencilDesc& desc = m_MaskDescs[group][state];
  if (desc.reference == reference && m_MaskStates[group][state]) return;
  desc.reference = reference;
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  // The cache returns a counted reference, which this slot owns; the state it held for the old
  // reference value is released once the new one is fetched.
  GRD_DepthStencilState* rebuilt = device->GetStateCache().GetDepthStencilState(desc);
  if (m_MaskStates[group][state]) m_MaskStates[group][state]->Release();
  m_MaskStates[group][state] = rebuilt;
}

void RX3_WispRenderHost::ApplyMaskState(u32 state) {
  GRD_Device* device = GRD_GetDevice();
  if (device && m_MaskStates[m_MaskGroup][state]) device->SetDepthStencilState(m_MaskStates[m_MaskGroup][state]);
}

void RX3_WispRenderHost::ClearStencil() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->Clear(RX3_Renderer::kClearStencil, 0);
}

// Gives the mask a reference not used since the last clear, so old stencil values fail the equal
// test and masks need no clear between them. After a first mask at 128, the next in the same movie
// writes 129. A new movie, a new frame or a used-up range clears first.
void RX3_WispRenderHost::BeginMask(s32& result) {
  result = kOk;
  if (RX3_FrameCounter != m_StencilClearFrame && m_MaskReference != 255) {
    ClearStencil();
    m_StencilClearFrame = RX3_FrameCounter;
  }
  if (m_MaskReference == kNoMaskReference || m_MaskReference == 255) {
    ClearStencil();
    m_MaskReference = kFirstMaskReference;
  } else {
    ++m_MaskReference;
  }
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SetBlendPreset(20);
  m_MaskMode = 1;
  RebuildMaskState(m_MaskGroup, kMaskStart, m_MaskReference);
  ApplyMaskState(kMaskStart);
}

void RX3_WispRenderHost::NextMaskLevel(s32& result) {
  result = kOk;
  if (m_MaskReference == 255) {
    // The 8-bit stencil holds no further reference: start again from a cleared stencil, as
    // BeginMask does, rather than let masked content show through a wrapped reference.
    if (!m_ReportedMaskRestart) {
      m_ReportedMaskRestart = true;
      Keel::DebugPrintDefault("[RX3]UI masks nested past stencil reference 255: the stencil restarts at 128\n");
    }
    ++m_MaskRestarts;
    ClearStencil();
    m_MaskReference = kFirstMaskReference;
    RebuildMaskState(m_MaskGroup, kMaskStart, m_MaskReference);
    ApplyMaskState(kMaskStart);
    return;
  }
  // The state is built with the old reference and the member raised afterwards: with 128, pixels
  // equal to 128 become 129, and the next EndMask tests for 129, so only pixels inside both shapes
  // remain.
  RebuildMaskState(m_MaskGroup, kMaskNest, m_MaskReference);
  ApplyMaskState(kMaskNest);
  ++m_MaskReference;
}

// From here draws are cut to the pixels whose stencil equals the last reference, and the stencil
// itself isn't changed. The test state stays until another depth-stencil state replaces it.
void RX3_WispRenderHost::EndMask(s32& result) {
  result = kOk;
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SetBlendPreset(1);
  m_MaskMode = 0;
  RebuildMaskState(m_MaskGroup, kMaskTest, m_MaskReference);
  ApplyMaskState(kMaskTest);
}

void RX3_WispRenderHost::ClearMaskState(s32& result) { result = kOk; }

// Binds the off state of the current group, to which CreateStates gives no stencil settings.
// m_MaskReference is kept, so the next BeginMask in this movie counts on from it.
void RX3_WispRenderHost::ReapplyMask() { ApplyMaskState(kMaskOff); }
