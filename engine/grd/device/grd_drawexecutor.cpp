/*
 * Turns a render element and its pass context into device calls, for standard, depth prepass and
 * shadow drawing. The public draw calls all end in Draw, which sets viewport, inputs, constants
 * and textures, and then walks the geometry's ranges and their packets. Four shader words, two for
 * the vertex and two for the pixel shader, are gathered from pass, element, geometry and packet,
 * and select the shader pair that BindTechnique binds. Depth passes normally use the executor's
 * own techniques, so InitTechniques has to run before them, and CreateSamplers before forward
 * lights can use the light sampler. Device state carries over between draws, so the order of the
 * steps decides which setting wins.
 */
#include "engine/grd/grd_drawexecutor.h"

#include <cstring>

#include "engine/base/math/matrix.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_texslots.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_vertexdecl.h"
#include "engine/grd/shaders/grd_shaderobjects.h"

namespace {

// The one instance, owned here: null until Create and again after Destroy, so GRD_GetDrawExecutor
// can return null.
GRD_DrawExecutor* g_Executor = nullptr;

constexpr u32 kDeclarationNormal = 1u << 28;  // render flags 2: depth passes keep the element's declaration

// The light-list block: three arrays of at most 3 float4 at offsets 0, 48, 96; four of at
// most 6 at 144, 240, 336, 432; the fourth count's records (5 float4 each, at most 2) at
// 528; four counts at 688; the light textures (at most 3 references) at 692.
constexpr u32 kLightCounts = 688;
constexpr u32 kLightTextures = 692;
// The limits follow from the offsets at 16 bytes per float4: 48 / 16 = 3, 96 / 16 = 6, and (688 -
// 528) / 80 = 2 records of five float4. Changing one means changing the block layout too.
constexpr u32 kMaxFirstLights = 3, kMaxSecondLights = 6, kMaxFourthLights = 2, kMaxLightTextures = 3;

// C' row k = C[k].x W0 + C[k].y W1 + C[k].z W2 + (0, 0, 0, C[k].w) over the element's world rows.
void CombineRow(const f32 c[4], const GRD_RenderElement& element, f32 out[4]) {
  for (int j = 0; j < 4; ++j)
    out[j] = c[0] * element.world[0][j] + c[1] * element.world[1][j] + c[2] * element.world[2][j];
  // The element stores three world rows; the fourth is taken as (0, 0, 0, 1), so C[k].w reaches
  // only the last component. For c = (0, 0, 0, 1) the result is (0, 0, 0, 1) whatever the world
  // is.
  out[3] += c[3];
}

void ElementTransform(const GRD_PassContext& pass, const GRD_RenderElement& element, f32 out[4][4]) {
  mth::Matrix44 result;
  // This kind ignores the element's world rows and builds the transform from the pass alone.
  if (pass.passKind == 7) {
    mth::Matrix44 a = pass.matrixA;
    // Clearing the translation in a local copy keeps the rotation part and leaves the pass's
    // matrixA intact for the other users of it.
    a.m[3][0] = a.m[3][1] = a.m[3][2] = 0.0f;
    a.m[3][3] = 1.0f;
    result.MulTransposed4x4(a, pass.skyMatrix);
  } else {
    mth::Matrix44 combined;
    for (int k = 0; k < 4; ++k) CombineRow(pass.matrixC.m[k], element, combined.m[k]);
    result.Mul4x4Sse(pass.matrixD, combined);
  }
  std::memcpy(out, result.m, sizeof(result.m));
}

void ElementParams(const GRD_RenderElement& element, f32 out[4]) {
  out[0] = element.params[0];
  out[1] = element.params[1];
  // The third parameter fills both z and w, so params (1, 2, 3) are sent as (1, 2, 3, 3).
  out[2] = out[3] = element.params[2];
}

// The pass's depth-stencil state for the element's render flags; null: leave the device's.
GRD_DepthStencilState* DepthStateFor(const GRD_PassContext& pass, u32 renderFlags) {
  // The four states are indexed by the two flags: 0 for neither, 1 for A, 2 for B, 3 for both. A
  // missing B variant falls back to the one without B, so A and B with a null state 3 gives state
  // 1.
  const bool b = (renderFlags & RX3_RenderFlagMasks.depthB) != 0;
  if (renderFlags & RX3_RenderFlagMasks.depthA) return b && pass.depthStates[3] ? pass.depthStates[3] : pass.depthStates[1];
  return b && pass.depthStates[2] ? pass.depthStates[2] : pass.depthStates[0];
}

// Words 0 and 1 are for the vertex shader, 2 and 3 for the pixel shader. The AND masks come after
// all the ORs, so a cleared mask bit wins over whoever set it: pass 1, element 2 and geometry 4
// give 7, and an element mask without bit 2 leaves 5.
void ElementWords(const GRD_PassContext& pass, const GRD_RenderElement& element, const GRD_GeometryBinding& binding,
                  u32 out[4]) {
  const u32 passOr[4] = {pass.vertexOr[0], pass.vertexOr[1], pass.pixelOr[0], pass.pixelOr[1]};
  const u32 passAnd[4] = {pass.vertexAnd[0], pass.vertexAnd[1], pass.pixelAnd[0], pass.pixelAnd[1]};
  for (int i = 0; i < 4; ++i)
    out[i] = (passOr[i] | element.orWords[i] | binding.orWords[i]) & element.andWords[i] & passAnd[i];
}

// A define is a 64-bit mask in two halves. It goes into the vertex words, and into the same
// positions of the pixel words only when pixelToo is set.
void AddDefine(u32 words[4], const GRD_DefineMask& define, bool pixelToo) {
  words[0] |= define.low;
  words[1] |= define.high;
  if (!pixelToo) return;
  words[2] |= define.low;
  words[3] |= define.high;
}

void BindTextureEntry(GRD_Device* device, const GRD_TextureEntry& entry) {
  device->SetTexture(entry.stage, entry.texture);
  GRD_SamplerState* sampler = entry.sampler;
  // An entry without a sampler leaves the stage's current one in place, and an unchanged sampler
  // is not set again.
  if (sampler && device->GetStageSampler(entry.stage) != sampler) device->SetSamplerState(entry.stage, sampler);
}

// The packet entries of range i (the element's group i when it has groups); false when the
// range does not take part in the pass.
bool RangePackets(GRD_RenderElement& element, GRD_GeometryBinding& binding, u32 i, u32 passMask,
                  GRD_PacketEntry** entries, u32* count) {
  const GRD_GeometryBinding::Range& range = binding.Ranges()[i];
  u32 first, n, mask, limit;
  if (element.groupCount) {
    // Groups pair with ranges by index, so a range beyond the last group has no packets and is
    // skipped.
    if (i >= element.groupCount) return false;
    const GRD_RenderElement::PacketGroup& group = element.Groups()[i];
    first = group.firstPacket, n = group.packetCount, mask = group.passMask, limit = element.packetCount;
    *entries = element.Packets();
  } else {
    first = range.firstPacket, n = range.packetCount, mask = range.passMask, limit = binding.packetCount;
    *entries = binding.Packets();
  }
  if (!(mask & passMask)) return false;
  // Entries past the list are never read.
  if (first > limit) first = limit;
  // Comparing with the remainder avoids the overflow that first + n could have. With limit 8,
  // first 6 and n 5 give two entries; first 10 is cut to 8 and gives none.
  if (n > limit - first) n = limit - first;
  *entries += first;
  *count = n;
  // True can still come with a count of 0; the caller's packet loop then simply does nothing.
  return true;
}

void DrawRange(GRD_Device* device, const GRD_GeometryBinding& binding, const GRD_GeometryBinding::Range& range) {
  if (range.flags & GRD_GeometryBinding::kRangeIndexed)
    device->DrawIndexedPrimitive(range.kind, 0, 0, binding.vertexCount, range.start, range.primitiveCount);
  else
    device->DrawPrimitive(range.kind, range.start, range.primitiveCount);
}

}  // namespace

GRD_DrawExecutor* GRD_GetDrawExecutor() { return g_Executor; }

GRD_DrawExecutor* GRD_DrawExecutor::Create() {
  // Repeated calls return the same instance. The effects and samplers are not set up here; they
  // have their own calls.
  if (!g_Executor) g_Executor = new GRD_DrawExecutor;
  return g_Executor;
}

void GRD_DrawExecutor::Destroy() {
  delete g_Executor;
  g_Executor = nullptr;
}

GRD_DrawExecutor::GRD_DrawExecutor() {
  // Only the bindings are initialised here; effect and technique ids are filled in by
  // InitTechniques.
  for (GRD_TechniqueBinding& t : m_Prepass) t.Init();
  for (GRD_TechniqueBinding& t : m_Shadow) t.Init();
}

GRD_DrawExecutor::~GRD_DrawExecutor() {
  for (GRD_TechniqueBinding& t : m_Prepass) t.binding.Forget();
  for (GRD_TechniqueBinding& t : m_Shadow) t.binding.Forget();
  // The samplers belong to the device's state cache: released only while it exists.
  if (GRD_GetDevice()) {
    if (m_LightSampler) m_LightSampler->Release();
    if (m_LinearSampler) m_LinearSampler->Release();
  }
}

void GRD_DrawExecutor::InitTechniques() {
  // Each effect has its own guard, so a repeated call looks up only what is still unset.
  if (m_PrepassEffect == GRD_EffectID::kNone) {
    m_PrepassEffect = GRD_EffectID("core/zPrepass.fx");
    m_Prepass[0].effect = m_Prepass[1].effect = m_PrepassEffect;
    // Slot 0 serves unmasked packets and merged ranges, slot 1 masked packets; ApplyZPrepassPacket
    // relies on this order.
    m_Prepass[0].technique = GRD_TechniqueID(m_PrepassEffect, "tech_Fast");
    m_Prepass[1].technique = GRD_TechniqueID(m_PrepassEffect, "tech_Mask");
    m_PrepassAtlas = GRD_DefineMask(m_PrepassEffect, "USE_ATLAS");
    m_PrepassUVTransform = GRD_DefineMask(m_PrepassEffect, "USE_UV_TRANSFORM");
  }
  if (m_ShadowEffect == GRD_EffectID::kNone) {
    m_ShadowEffect = GRD_EffectID("lighting/shadowMap.fx");
    // The order must match the indices in ShadowTechniqueFor: 0 is the default, 1 goes with the
    // depth bias flag, 2 with the variance flag.
    static const char* const kNames[3] = {"tech_ShadowMap", "tech_ShadowMapDB", "tech_ShadowMapVSM"};
    for (u32 i = 0; i < 3; ++i) {
      m_Shadow[i].effect = m_ShadowEffect;
      m_Shadow[i].technique = GRD_TechniqueID(m_ShadowEffect, kNames[i]);
    }
    m_ShadowMask = GRD_DefineMask(m_ShadowEffect, "USE_MASK");
    m_ShadowAtlas = GRD_DefineMask(m_ShadowEffect, "USE_ATLAS");
    m_ShadowUVTransform = GRD_DefineMask(m_ShadowEffect, "USE_UV_TRANSFORM");
  }
  GRD_InitPlanarDefines();
}

void GRD_DrawExecutor::CreateSamplers() {
  GRD_Device* device = GRD_GetDevice();
  // Without a device nothing is created and the members stay as they are, so the call can be
  // repeated later.
  if (!device) return;
  GRD_SamplerDesc desc;
  desc.Init();
  if (!m_LightSampler) {
    desc.filter = 6;
    m_LightSampler = device->GetStateCache().GetSamplerState(desc);
  }
  // The description is reused, so the two samplers differ only in their filter. Both references
  // are held until the destructor releases them.
  if (!m_LinearSampler) {
    desc.filter = 4;
    m_LinearSampler = device->GetStateCache().GetSamplerState(desc);
  }
}

// ---- elements ----

void GRD_DrawExecutor::DrawElement(GRD_PassContext& pass, GRD_RenderElement& element) {
  Draw(pass, element, kStandard, true);
}

void GRD_DrawExecutor::DrawElementQueried(GRD_PassContext& pass, GRD_RenderElement& element, bool) {
  // Occlusion is decided inside Draw, from the pass flag and the element's query, so this takes
  // the same route as DrawElement.
  Draw(pass, element, kStandard, true);
}

void GRD_DrawExecutor::DrawElementZPrepass(GRD_PassContext& pass, GRD_RenderElement& element, u8 useNormalDeclaration) {
  // Either the caller or the element can ask for the full declaration; otherwise BindInputs uses
  // the depth declaration and may use the depth index buffer.
  Draw(pass, element, kPrepass, useNormalDeclaration != 0 || (element.renderFlags2 & kDeclarationNormal));
}

void GRD_DrawExecutor::DrawElementShadow(GRD_PassContext& pass, GRD_RenderElement& element, u8 useNormalDeclaration) {
  Draw(pass, element, kShadow, useNormalDeclaration != 0 || (element.renderFlags2 & kDeclarationNormal));
}

void GRD_DrawExecutor::Draw(GRD_PassContext& pass, GRD_RenderElement& element, PassKind kind, bool normalDeclaration) {
  GRD_Device* device = GRD_GetDevice();
  GRD_GeometryBinding* binding = element.geometry;
  if (!device || !binding) return;
  // Only a query result of exactly 0 drops the element, and only in standard passes; elements
  // without a query are drawn.
  if (kind == kStandard && (pass.passFlags & GRD_PassContext::kSkipOccluded) &&
      element.occlusionQuery != GRD_RenderElement::kNoQuery &&
      device->GetQueryResult(element.occlusionQuery, false) == 0)
    return;
  // The changed depth limit stays on the device after the draw. That works because each element
  // compares its own limit first, and it saves setting equal viewports again.
  if (element.maxDepth != device->GetViewport().maxZ) {
    GRD_Viewport viewport = device->GetViewport();
    viewport.maxZ = element.maxDepth;
    device->SetViewport(viewport);
  }
  // The callback runs before inputs, constants and textures are bound, so whatever it sets in the
  // same places is overwritten below.
  if (kind == kStandard && element.preDraw) element.preDraw();
  BindInputs(pass, element, binding, kind, normalDeclaration);
  device->SetVertexShaderConstants(kGeometryRegister, binding->geometryConstant, 1);
  if (GRD_DepthStencilState* state = DepthStateFor(pass, element.renderFlags)) device->SetDepthStencilState(state);
  SetElementConstants(pass, element, kind);
  if (kind == kStandard && (pass.passFlags & GRD_PassContext::kForwardLights) && element.LightList())
    SetForwardLights(element);
  // These follow the transform and light uploads, so on overlapping registers the element's own
  // constants win.
  if (element.vertexConstantCount)
    device->SetVertexShaderConstants(kElementConstantRegister, element.VertexConstants(), element.vertexConstantCount);
  // Must come after BindInputs: in mode 2 the extra buffer replaces anything that was bound to
  // stream 3.
  if (element.altMode == 1) {
    device->SetVertexTexture(0, element.GetInputTexture());
    if (GRD_SamplerState* sampler = element.GetInputSampler()) device->SetVertexSamplerState(0, sampler);
  } else if (element.altMode == 2) {
    device->SetStreamSource(3, element.GetInputBuffer(), element.altStride, element.altSamplerOrOffset);
  }
  if (kind == kStandard) {
    // Packet textures are bound later, in ApplyPacket, and so replace the element's on the same
    // stage.
    for (u32 i = 0; i < element.textureCount; ++i) BindTextureEntry(device, element.TextureEntries()[i]);
  }
  u32 words[4];
  ElementWords(pass, element, *binding, words);
  DrawRanges(pass, element, *binding, kind, words);
}

void GRD_DrawExecutor::BindInputs(GRD_PassContext&, GRD_RenderElement& element, GRD_GeometryBinding* binding,
                                  PassKind kind, bool normalDeclaration) {
  GRD_Device* device = GRD_GetDevice();
  GRD_VertexDeclaration* declaration = normalDeclaration ? element.declaration : element.depthDeclaration;
  device->SetVertexDeclaration(declaration ? declaration->Declaration() : nullptr, element.declarationWord);
  GRD_IndexBuffer* indices = binding->indexBuffer;
  // Range starts are used unchanged with either index buffer, so both must lay out the ranges
  // alike. The same element flag also permits merged ranges in DrawMergedRanges.
  if (!normalDeclaration && binding->depthIndexBuffer && (element.flags & GRD_RenderElement::kDepthIndices))
    indices = binding->depthIndexBuffer;
  device->SetIndices(indices);
  u32 stream = 0;
  for (u32 i = 0; i < binding->streamCount; ++i, ++stream) {
    const GRD_GeometryBinding::Stream& s = binding->Streams()[i];
    device->SetStreamSource(stream, s.buffer, s.stride, s.offset, s.word);
  }
  // Extra streams are numbered on from the geometry's. With two geometry streams and the first
  // extra one disabled in a depth pass, the second extra still lands on stream 3, where the
  // declaration expects it.
  for (u32 i = 0; i < element.streamCount; ++i, ++stream) {
    const GRD_RenderElement::ExtraStream& s = element.Streams()[i];
    if (kind != kStandard && !s.enable) continue;  // its stream number is used up all the same
    device->SetStreamSource(stream, s.buffer, s.stride, s.offset, s.word);
  }
  if (element.instanceCount) {
    device->ResetStreamFrequenciesAbove(stream);
    GRD_Instancing& instancing = device->GetInstancing();
    // After the loops stream is the first unused number, so the instance data follows the vertex
    // streams: two geometry streams and one extra put it on stream 3.
    instancing = {element.instanceCount, stream, kInstanceStride, element.instanceOffset, element.instanceBuffer.Get()};
    device->StartInstancing();
  } else {
    // Needed for each plain element, since an instanced one before it would leave instancing
    // switched on.
    device->EndInstancing();
  }
}

void GRD_DrawExecutor::SetElementConstants(const GRD_PassContext& pass, const GRD_RenderElement& element,
                                           PassKind kind) {
  GRD_Device* device = GRD_GetDevice();
  // Rows are shader registers: 0 to 3 the transform, 4 the parameters, 5 and up depending on pass
  // and kind. Only the first count rows are uploaded, so higher registers keep their earlier
  // contents.
  f32 regs[10][4] = {};
  ElementTransform(pass, element, regs);
  ElementParams(element, regs[4]);
  u32 count = 5;
  if (kind == kStandard) {
    // The lowest byte goes to x and the highest to w: 0x80FF0000 becomes (0, 0, 1, 0.502).
    for (u32 b = 0; b < 4; ++b) regs[5][b] = static_cast<f32>((element.colour >> (8 * b)) & 0xFF) / 255.0f;
    count = 6;
    switch (pass.passKind) {
      case 3:
      case 4:
        for (int k = 0; k < 3; ++k) CombineRow(pass.matrixC.m[k], element, regs[6 + k]);
        count = 9;
        break;
      case 5:
        std::memcpy(regs[6], element.world, sizeof(element.world));
        std::memcpy(regs[9], pass.cameraMatrix.m[3], sizeof(regs[9]));
        // The camera row's fourth component is replaced by 0, so the shader gets only its first
        // three values.
        regs[9][3] = 0.0f;
        count = 10;
        break;
      case 6:
        std::memcpy(regs[6], element.world, sizeof(element.world));
        count = 9;
        break;
      default:
        break;
    }
  } else if (kind == kShadow) {
    if (pass.passFlags & GRD_PassContext::kShadowVariance) {
      std::memcpy(regs[5], pass.shadowVector2, sizeof(regs[5]));
      count = 6;
    } else {
      CombineRow(pass.matrixE.m[2], element, regs[5]);
      if (pass.passFlags & GRD_PassContext::kShadowDepthBias) {
        mth::Matrix44 world, inverse;
        element.GetWorldMatrix(world);
        inverse.Invert4x4Sse(world);
        f32 v[4];
        // The fourth component decides how the inverse world acts: 0 leaves out its last row, as
        // for a direction, while 1 adds it, as for the eye position.
        if (pass.passFlags & GRD_PassContext::kShadowSecondScale) {
          v[0] = pass.shadowVector1[0], v[1] = pass.shadowVector1[1], v[2] = pass.shadowVector1[2], v[3] = 0.0f;
        } else {
          const f32* eye = pass.cameraMatrix.m[3];
          v[0] = eye[0], v[1] = eye[1], v[2] = eye[2], v[3] = 1.0f;
        }
        // Row vector times inverse world, which takes v into the element's own space; (1, 0, 0, 0)
        // yields row 0 of the inverse.
        for (int j = 0; j < 4; ++j)
          regs[6][j] = v[0] * inverse.m[0][j] + v[1] * inverse.m[1][j] + v[2] * inverse.m[2][j] + v[3] * inverse.m[3][j];
      } else {
        std::memcpy(regs[6], pass.shadowVector2, sizeof(regs[6]));
      }
      count = 7;
    }
  }
  device->SetVertexShaderConstants(0, &regs[0][0], count);
}

// ---- ranges ----

u32 GRD_DrawExecutor::IndicesOf(u32 kind, u32 primitives) {
  // Index count for a number of primitives of the given kind: 10 primitives take 30 indices for
  // kind 0 and 12 for kind 4. DrawMergedRanges uses it to find where a range ends.
  switch (kind) {
    case 0: return primitives * 3;
    case 1: return primitives * 2;
    case 2: return primitives * 4;
    case 4:
    case 7: return primitives + 2;
    case 5: return primitives + 1;
    case 6: return primitives * 2 + 2;
    default: return primitives;
  }
}

u32 GRD_DrawExecutor::PrimitivesOf(u32 kind, u32 indices) {
  // Inverse of IndicesOf. Incomplete primitives are rounded away, and the guards return 0 where
  // the unsigned subtraction would wrap: for kind 6, 8 indices give 3 and 1 index gives 0.
  switch (kind) {
    case 0: return indices / 3;
    case 1: return indices / 2;
    case 2: return indices / 4;
    case 4:
    case 7: return indices > 2 ? indices - 2 : 0;
    case 5: return indices > 1 ? indices - 1 : 0;
    case 6: return indices > 2 ? (indices - 2) / 2 : 0;  // the inverse of 2 n + 2
    default: return indices;
  }
}

void GRD_DrawExecutor::SetCullMode(u32 renderFlags, bool rangeNoCulling, bool mirror) {
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  u32 mode = 0;
  if ((renderFlags & RX3_RenderFlagMasks.cullOn) && !rangeNoCulling) {
    const bool plain = (renderFlags & RX3_RenderFlagMasks.cullInverted) == 0;
    // Mirroring and the inverted flag each swap the culled side, so together they cancel. Plain
    // unmirrored gives 2, either one alone gives 1, both give 2 again.
    mode = mirror != plain ? 2 : 1;
  }
  device->SetCullMode(mode);
}

u32 GRD_DrawExecutor::DrawMergedRanges(GRD_PassContext& pass, GRD_RenderElement& element,
                                       GRD_GeometryBinding& binding, PassKind kind, const u32 words[4]) {
  u32 n = binding.mergedRangeCount;
  if (n > binding.rangeCount) n = binding.rangeCount;
  if (n > kMaxRanges) n = kMaxRanges;
  // Returning 0 tells DrawRanges that nothing was handled and that it must start at range 0.
  if (!binding.mergedRangeCount || !(element.flags & GRD_RenderElement::kDepthIndices)) return 0;
  GRD_Device* device = GRD_GetDevice();
  // One cull mode and one technique serve all merged ranges, so their packets, pass masks and
  // no-culling flags are not consulted.
  SetCullMode(element.renderFlags, false, (pass.passFlags & GRD_PassContext::kMirrored) != 0);
  if (kind == kPrepass) {
    BindTechnique(m_Prepass[0], words, true);
  } else {
    SetShadowDepth(pass, element.shadowValue);
    GRD_TechniqueBinding& technique = ShadowTechniqueFor(pass);
    BindTechnique(technique, words, &technique == &m_Shadow[1]);
  }
  // Shifting a 32-bit value by 32 is undefined, hence the separate case; n = 3 gives the mask 7.
  const u32 all = n >= 32 ? ~0u : (1u << n) - 1;
  // With every merged range enabled and none cut off by the limits, a single prepared draw covers
  // them all.
  if (n == binding.mergedRangeCount && (element.rangeMask & all) == all) {
    if (binding.mergedPrimitiveCount)
      device->DrawIndexedPrimitive(binding.mergedKind, 0, 0, binding.vertexCount, binding.mergedStart,
                                   binding.mergedPrimitiveCount);
    return n;
  }
  const GRD_GeometryBinding::Range* ranges = binding.Ranges();
  const u32 kindOfRuns = binding.mergedKind;
  auto enabled = [&](u32 i) { return ((element.rangeMask >> i) & 1) && ranges[i].primitiveCount; };
  for (u32 i = 0; i < n;) {
    if (!enabled(i)) {
      ++i;
      continue;
    }
    // Neighbouring enabled ranges are joined to save draws: with n = 4 and mask 1011 binary,
    // ranges 0 and 1 form one run and range 3 another.
    u32 last = i;
    while (last + 1 < n && enabled(last + 1)) ++last;
    const u32 start = ranges[i].start;
    // Everything between the first start and the last end is drawn, so merged ranges must lie back
    // to back in the index buffer. For kind 0, starts 0 and 30 with 10 and 5 primitives end at 45
    // and give 15 primitives.
    const u32 end = ranges[last].start + IndicesOf(kindOfRuns, ranges[last].primitiveCount);
    const u32 primitives = PrimitivesOf(kindOfRuns, end > start ? end - start : 0);
    if (primitives) device->DrawIndexedPrimitive(kindOfRuns, 0, 0, binding.vertexCount, start, primitives);
    i = last + 1;
  }
  // Disabled ranges count as handled too, so DrawRanges does not visit them again.
  return n;
}

void GRD_DrawExecutor::DrawRanges(GRD_PassContext& pass, GRD_RenderElement& element, GRD_GeometryBinding& binding,
                                  PassKind kind, const u32 words[4]) {
  GRD_Device* device = GRD_GetDevice();
  const u32 first = kind == kStandard ? 0 : DrawMergedRanges(pass, element, binding, kind, words);
  const bool groups = element.groupCount != 0;
  GRD_DrawPacket* previous = nullptr;
  bool previousDrawn = false;
  const u32 count = binding.rangeCount < kMaxRanges ? binding.rangeCount : kMaxRanges;
  for (u32 i = first; i < count; ++i) {
    const GRD_GeometryBinding::Range& range = binding.Ranges()[i];
    if (!((element.rangeMask >> i) & 1) || !range.primitiveCount) continue;
    GRD_PacketEntry* entries = nullptr;
    u32 entryCount = 0;
    if (!RangePackets(element, binding, i, pass.passMask, &entries, &entryCount)) continue;
    for (u32 e = 0; e < entryCount; ++e) {
      GRD_DrawPacket* packet = entries[e].packet;
      if (!(entries[e].passMask & pass.passMask) || !packet || !(packet->flags & GRD_DrawPacket::kEnabled)) continue;
      const bool mirror = ((pass.passFlags & GRD_PassContext::kMirrored) != 0) !=
                          ((packet->flags & GRD_DrawPacket::kInvertMirror) != 0);
      // Set for each draw, outside the packet reuse below, because the range's no-culling flag can
      // change while the packet stays the same.
      SetCullMode(element.renderFlags, (range.flags & GRD_GeometryBinding::kRangeNoCulling) != 0, mirror);
      // Consecutive uses of one packet share its preparation: A, A, B prepares twice. Without
      // groups, a packet with tail records is prepared anew, since those records run after each
      // draw.
      if (packet != previous || (!groups && packet->HasTailRecords())) {
        ++m_Preparations;
        if (kind == kStandard) previousDrawn = ApplyPacket(*packet, words, pass, element, false);
        else if (kind == kPrepass) previousDrawn = ApplyZPrepassPacket(*packet, words, pass, element, entries[e].passMask);
        else
          previousDrawn = ApplyShadowPacket(*packet, words, pass, element, entries[e].passMask,
                                            range.value * element.shadowValue);
        previous = packet;
      }
      // A packet whose head records stopped it stays stopped for the rest of the walk.
      if (!previousDrawn) continue;
      DrawRange(device, binding, range);
      if (packet->HasTailRecords()) packet->RunTailRecords(pass, element);
    }
  }
}

// ---- packet preparation ----

void GRD_DrawExecutor::BindTechnique(GRD_TechniqueBinding& technique, const u32 words[4], bool keep) {
  GRD_Device* device = GRD_GetDevice();
  GRD_ShaderBinding& binding = technique.binding;
  // The key is effect, technique and all four words, so it must be set before resolving; a
  // different word can mean a different shader pair.
  binding.SetKey(technique.effect, technique.technique, words[0], words[1], words[2], words[3]);
  GRD_ShaderBinding::EnsureResolved(device, &binding);
  // With keep set, the compressed-position flag stays as the device has it; otherwise it is taken
  // from the resolved binding before the pair is bound.
  if (keep) {
    device->SetShaderPair(binding.m_VertexShader, binding.m_PixelShader, words);
  } else {
    const bool compressed = (binding.m_Flags & GRD_ShaderBinding::kFlagCompressedPosition) != 0;
    device->SetFlags(compressed ? GRD_Device::kFlagCompressedPosition : 0, GRD_Device::kFlagCompressedPosition);
    device->BindShaderPair(binding.m_VertexShader, binding.m_PixelShader, words);
  }
  // A packet whose effect or technique is missing draws nothing.
  device->SetNoProgram(binding.m_Flags & GRD_ShaderBinding::kFlagNoTechnique);
}

bool GRD_DrawExecutor::ApplyPacket(GRD_DrawPacket& packet, const u32 elementWords[4], GRD_PassContext& pass,
                                   const GRD_RenderElement& element, bool keep) {
  GRD_Device* device = GRD_GetDevice();
  if (GRD_BlendState* blend = packet.blend) {
    device->SetBlendState(blend);
    GRD_DrawPacket::SetBlendConstant(blend, pass);
  }
  for (u32 i = 0; i < packet.textureCount; ++i) BindTextureEntry(device, packet.Textures()[i]);
  // Packet constants come after those of the element, so they win on shared registers.
  if (packet.vertexFloatCount)
    device->SetVertexShaderConstants(packet.vertexFloatStart, packet.VertexFloats(), packet.vertexFloatCount);
  if (packet.pixelFloatCount)
    device->SetPixelShaderConstants(packet.pixelFloatStart, packet.PixelFloats(), packet.pixelFloatCount);
  if (packet.vertexBoolCount)
    device->SetVertexShaderBoolConstants(packet.vertexBoolStart, packet.VertexBools(), packet.vertexBoolCount);
  if (packet.pixelBoolCount)
    device->SetPixelShaderBoolConstants(packet.pixelBoolStart, packet.PixelBools(), packet.pixelBoolCount);
  // Works on a copy, because the caller's words are used again for the next packet.
  u32 words[4] = {elementWords[0], elementWords[1], elementWords[2], elementWords[3]};
  if (GRD_TextureSlotBlock* block = packet.SlotBlock())
    AddDefine(words, block->Apply(element, pass.matrixA, pass.projectionScale), false);
  // The packet may add bits, but both the element's and its own mask can remove them. Word 1 with
  // packet bits 6, an element mask without 2 and a packet mask without 1 leaves 4.
  for (int i = 0; i < 4; ++i) words[i] = element.andWords[i] & (words[i] | packet.orWords[i]) & packet.andWords[i];
  BindTechnique(packet.technique, words, keep);
  // Head records run last, with the shaders already bound. If they return false, DrawRanges draws
  // nothing with this packet until it is prepared again.
  return packet.headBytes ? packet.RunHeadRecords(pass, element) : true;
}

bool GRD_DrawExecutor::ApplyZPrepassPacket(GRD_DrawPacket& packet, const u32 elementWords[4], GRD_PassContext& pass,
                                           const GRD_RenderElement& element, u32 entryMask) {
  u32 words[4] = {elementWords[0], elementWords[1], elementWords[2], elementWords[3]};
  bool masked = (packet.flags & GRD_DrawPacket::kMasked) != 0;
  // A mask texture makes the packet masked even when its flag is not set.
  if (packet.maskTexture) {
    AddDefine(words, packet.ApplyMaskTexture(0, 0, 6, element, pass.matrixA, pass.projectionScale), false);
    masked = true;
  }
  // Own shaders are used only if the entry mask and the element's second flags both carry the bit.
  // The define from the mask texture is already in the words by then.
  if (entryMask & element.renderFlags2 & kUseOwnShaders) return ApplyPacket(packet, words, pass, element, !masked);
  if (!masked) {
    BindTechnique(m_Prepass[0], words, true);
    return true;
  }
  if (packet.maskFlags & GRD_DrawPacket::kMaskAtlas) AddDefine(words, m_PrepassAtlas, false);
  const GRD_TextureSlotBlock* block = packet.SlotBlock();
  if (block && block->IsActive()) AddDefine(words, m_PrepassUVTransform, false);
  BindTechnique(m_Prepass[1], words, false);
  return true;
}

void GRD_DrawExecutor::SetShadowDepth(const GRD_PassContext& pass, f32 x) {
  GRD_Device* device = GRD_GetDevice();
  // Without this flag the device's bias states are left untouched.
  if (pass.passFlags & GRD_PassContext::kShadowDepthBias) {
    device->SetDepthBias(0.0f);
    device->SetSlopeScaledDepthBias(pass.slopeScale * x);
  }
  f32 reg[4];
  if (pass.passFlags & GRD_PassContext::kShadowSecondScale) {
    // Exactly one of y and z is 1, which tells the shader which scale x was made from. With scale
    // A 0.5 and x = 2 the register starts (3, 0, 1).
    reg[0] = pass.shadowScaleB * x, reg[1] = 1.0f, reg[2] = 0.0f;
  } else {
    reg[0] = pass.shadowScaleA * x * 3.0f, reg[1] = 0.0f, reg[2] = 1.0f;
  }
  reg[3] = pass.shadowValueD * 0.2f;
  // Register 9 lies beyond the at most seven that SetElementConstants uploads for shadows, so this
  // can be repeated per packet without touching them.
  device->SetVertexShaderConstants(9, reg, 1);
}

GRD_TechniqueBinding& GRD_DrawExecutor::ShadowTechniqueFor(const GRD_PassContext& pass) {
  // Variance is tested first and wins when both flags are set, the same order SetElementConstants
  // uses for its registers.
  if (pass.passFlags & GRD_PassContext::kShadowVariance) return m_Shadow[2];
  if (pass.passFlags & GRD_PassContext::kShadowDepthBias) return m_Shadow[1];
  return m_Shadow[0];
}

bool GRD_DrawExecutor::ApplyShadowPacket(GRD_DrawPacket& packet, const u32 elementWords[4], GRD_PassContext& pass,
                                         const GRD_RenderElement& element, u32 entryMask, f32 x) {
  // Done before the branch below, so packets with their own shaders get the same depth setup.
  SetShadowDepth(pass, x);
  u32 words[4] = {elementWords[0], elementWords[1], elementWords[2], elementWords[3]};
  bool masked = (packet.flags & GRD_DrawPacket::kMasked) != 0;
  if (packet.maskTexture) {
    AddDefine(words, packet.ApplyMaskTexture(0, 0, 10, element, pass.matrixA, pass.projectionScale), false);
    masked = true;
  }
  if (entryMask & element.renderFlags2 & kUseOwnShaders) return ApplyPacket(packet, words, pass, element, !masked);
  if (masked) {
    if (packet.maskFlags & GRD_DrawPacket::kMaskAtlas) AddDefine(words, m_ShadowAtlas, false);
    // Unlike the atlas and UV transform defines, this one goes into the pixel words as well.
    AddDefine(words, m_ShadowMask, true);
    const GRD_TextureSlotBlock* block = packet.SlotBlock();
    if (block && block->IsActive()) AddDefine(words, m_ShadowUVTransform, false);
  }
  GRD_TechniqueBinding& technique = ShadowTechniqueFor(pass);
  // Only the depth bias technique is bound with keep, as in DrawMergedRanges.
  BindTechnique(technique, words, &technique == &m_Shadow[1]);
  return true;
}

// ---- forward lights ----

void GRD_DrawExecutor::SetForwardLights(const GRD_RenderElement& element) {
  GRD_Device* device = GRD_GetDevice();
  const u8* block = element.LightList();
  if (!device || !block) return;
  const u8* counts = block + kLightCounts;
  // Counts beyond the arrays would read past the block: cut to what the block holds.
  const u32 first = counts[0] < kMaxFirstLights ? counts[0] : kMaxFirstLights;
  const u32 second = counts[1] < kMaxSecondLights ? counts[1] : kMaxSecondLights;
  const u32 fourth = counts[3] < kMaxFourthLights ? counts[3] : kMaxFourthLights;
  // Each loop constant is count, start 0, step 1. The third count is passed uncut because no array
  // in this function is read with it.
  const s32 loops[3][4] = {{s32(first), 0, 1, 0}, {s32(second), 0, 1, 0}, {s32(counts[2]), 0, 1, 0}};
  device->SetVertexShaderIntConstants(0, &loops[0][0], 3);
  auto upload = [&](u32 offset, u32 reg, u32 n) {
    // The local array has 30 rows, and the largest upload is 5 * 2 = 10. Copying also spares the
    // byte block any alignment demand.
    f32 values[kMaxSecondLights * 5][4];
    std::memcpy(values, block + offset, 16u * n);
    device->SetVertexShaderConstants(reg, &values[0][0], n);
  };
  if (first) {
    // Registers are spaced by the array limit, three here and six for the second set, so full
    // arrays meet without overlapping: 55 to 63, then 64 to 87.
    static constexpr u32 kOffsets[3] = {0, 48, 96}, kRegs[3] = {55, 58, 61};
    for (u32 a = 0; a < 3; ++a) upload(kOffsets[a], kRegs[a], first);
  }
  if (second) {
    static constexpr u32 kOffsets[4] = {144, 240, 336, 432}, kRegs[4] = {64, 70, 76, 82};
    for (u32 a = 0; a < 4; ++a) upload(kOffsets[a], kRegs[a], second);
  }
  if (counts[3]) {
    upload(528, 88, 5 * fourth);
    // Textures have their own limit, apart from the records: a count of 3 uploads two records,
    // registers 88 to 97, but binds three textures.
    const u32 textures = counts[3] < kMaxLightTextures ? counts[3] : kMaxLightTextures;
    for (u32 t = 0; t < textures; ++t) {
      u32 ref;
      // The block holds 32-bit references, not pointers, so each is read as raw bytes and
      // converted before binding.
      std::memcpy(&ref, block + kLightTextures + 4 * t, 4);
      const u32 stage = kFirstLightStage + t;
      device->SetTexture(stage, static_cast<GRD_Texture*>(Keel::FromRef32(ref)));
      if (m_LightSampler && device->GetStageSampler(stage) != m_LightSampler) device->SetSamplerState(stage, m_LightSampler);
    }
  }
}
