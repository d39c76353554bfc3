/*
 * Draws lens flares as sprites lined up through the screen centre, with a strength that follows an
 * occlusion query, a distance fade and an intensity curve. Dispatch is the hub: during the two
 * depth passes it appends the object to the collector's flare list, and in the lens flare pass it
 * either issues the query or draws the sprites. The two steps meet in the query handle kept per
 * view slot, so a slot's query must be issued before the sprites read it. Intensity changes arrive
 * as queued records that Execute decodes, and the instances share one set of shader identifiers.
 */
#include "contrib/rx3/sources/visuals/rx3_lensflare.h"

#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_device.h"
#include "keel/memory/ref32.h"

namespace {

// The shader identifiers every lens flare shares.
struct LensFlareShaders {
  GRD_EffectID effect;
  GRD_TechniqueID techniques[RX3_LensFlare::kTechCount];
  GRD_DefineMask dirt;
};
LensFlareShaders s_LensFlareShaders;

constexpr const char* kLensFlareEffect = "lighting/lensFlare.fx";
// The position in this table is the technique index, so the order has to match the kTech constants
// used for lookup.
constexpr const char* kLensFlareTechniques[RX3_LensFlare::kTechCount] = {
    "tech_LensFlare_Render", "tech_LensFlare_OcclQuery", "tech_LensFlare_RenderWireFrame", "tech_LensFlare_Picking",
    "tech_LensFlare_PickingZ"};
constexpr f32 kLensFlareDegrees = 0.017453292f;  // pi / 180
constexpr f32 kLensFlareSqrt2 = 1.4142135f;

// The set record PushIntensity queues: the renderer's header and the value.
struct LensFlareIntensityRecord {
  RX3_Renderer::CommandHeader header;
  f32 value;
};
static_assert(sizeof(LensFlareIntensityRecord) == 16, "an intensity record is 16 bytes");

// The order of the tests matters: a value that is not a number fails both comparisons and comes
// out as 0.
f32 LensFlareClamp01(f32 v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }
f32 LensFlareLerp(f32 centre, f32 edge, f32 r) { return centre * (1.0f - r) + edge * r; }

// Both drawing steps draw over the whole depth range.
void LensFlareFullDepthRange(GRD_Device* device) {
  GRD_Viewport viewport = device->GetViewport();
  // Skips the device call when the range already ends at 1; the viewport's other values are kept.
  if (viewport.maxZ == 1.0f) return;
  viewport.maxZ = 1.0f;
  device->SetViewport(viewport);
}

// The view slot of the view being rendered.
u32 LensFlareViewSlot(const RX3_Renderer& renderer) {
  const u32 slot = renderer.GetCurrentViewIndex();
  // Views beyond the last slot share that slot, which keeps the index inside the per-view arrays.
  return slot < RX3_LensFlare::kViewSlots ? slot : RX3_LensFlare::kViewSlots - 1;
}

// The matrices are built for row vectors. After transposing, each of the four registers from first
// on holds one column, so one dot product gives one component of the result.
void LensFlareUploadTransposed(GRD_Device* device, u32 first, const mth::Matrix44& matrix) {
  mth::Matrix44 transposed;
  transposed.TransposeFrom(matrix);
  device->SetVertexShaderConstants(first, &transposed.m[0][0], 4);
}

}  // namespace

RX3_LensFlare::RX3_LensFlare() {
  m_Kind = kKindLensFlare;
  LoadShaders();
}

RX3_LensFlare::~RX3_LensFlare() {
  // Frees the array alone; the texture and curve references held by this object are given back in
  // ReleaseData.
  if (m_Elements) mem::AllocatorFree(m_Elements);
  m_Elements = nullptr;
  m_ElementCount = m_ElementCapacity = 0;
}

// ---- shaders ----

void RX3_LensFlare::LoadShaders() {
  LensFlareShaders& shaders = s_LensFlareShaders;
  // The effect identifier doubles as the loaded mark, so later instances return here.
  // ForgetShaders clears it, and the next call loads the set again.
  if (shaders.effect != GRD_EffectID::kNone) return;
  shaders.effect = GRD_EffectID(kLensFlareEffect);
  for (u32 i = 0; i < kTechCount; ++i) shaders.techniques[i] = GRD_TechniqueID(shaders.effect, kLensFlareTechniques[i]);
  shaders.dirt = GRD_DefineMask(shaders.effect, "USE_DIRT_TEXTURE");
}

void RX3_LensFlare::ForgetShaders() { s_LensFlareShaders = LensFlareShaders(); }
GRD_EffectID RX3_LensFlare::GetEffect() { return s_LensFlareShaders.effect; }
GRD_TechniqueID RX3_LensFlare::GetTechnique(u32 index) {
  return index < kTechCount ? s_LensFlareShaders.techniques[index] : GRD_TechniqueID();
}
GRD_DefineMask RX3_LensFlare::GetDirtDefine() { return s_LensFlareShaders.dirt; }

// ---- visual operations ----

u32 RX3_LensFlare::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (!header || header->id != kIntensityId) return RX3_Visual::Execute(record);
  // The offset and length come from the record, so both are checked before the value is read. A
  // record from PushIntensity passes with offset 12 and length 16, since 12 + 4 = 16; a malformed
  // one returns 0 and changes nothing.
  if (header->kind != RX3_Renderer::kRecordSet || header->dataOffset < sizeof(*header) ||
      header->length < header->dataOffset + sizeof(f32))
    return 0;
  f32 value;
  // Copying the bytes avoids reading a float through a pointer of another type.
  std::memcpy(&value, reinterpret_cast<const u8*>(record) + header->dataOffset, sizeof(value));
  // A value that is not a number counts as 0.
  m_BaseIntensity = m_CurrentIntensity = LensFlareClamp01(value);
  return 1;
}

void RX3_LensFlare::SetDirty(RX3_SceneObject*) {
  // The restart mark makes the next DrawElements take the measured visibility directly instead of
  // easing towards it from the stored value.
  m_Flags |= kRestart;
  m_CurveTime = 0.0f;
  m_CurrentIntensity = m_BaseIntensity;
  for (f32& v : m_Visibility) v = m_BaseIntensity;
}

void RX3_LensFlare::Release() {
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  ReleaseData();
  RX3_Visual::Release();
}

void RX3_LensFlare::Prepare() {
  for (u32 i = 0; i < m_ElementCount; ++i) {
    RX3_TextureTable::Register(m_Elements[i].texture);
    RX3_TextureTable::Register(m_Elements[i].dirtTexture);
  }
}

void RX3_LensFlare::CopyFrom(const RX3_Visual& other) {
  RX3_Visual::CopyFrom(other);
  if (other.GetKind() != kKindLensFlare || &other == this) return;
  const auto& flare = static_cast<const RX3_LensFlare&>(other);
  // The element array is sized before the flare's own fields are copied, so a failed allocation
  // leaves those fields as they were.
  if (!SetElementCount(flare.m_ElementCount)) return;
  m_Flags = flare.m_Flags;
  m_FadeInStart = flare.m_FadeInStart;
  m_FadeInEnd = flare.m_FadeInEnd;
  m_FadeOutStart = flare.m_FadeOutStart;
  m_FadeOutEnd = flare.m_FadeOutEnd;
  m_Smoothing = flare.m_Smoothing;
  mth::Curve::Assign(m_Curve, flare.m_Curve);
  m_BaseIntensity = flare.m_BaseIntensity;
  m_CurveTime = flare.m_CurveTime;
  m_CurrentIntensity = flare.m_CurrentIntensity;
  // Equal pointers here mean that both arrays are null, so there is nothing to copy.
  if (m_Elements == flare.m_Elements) return;
  loa::Interface* loader = loa::GetInterface();
  for (u32 i = 0; i < m_ElementCount; ++i) {
    // The old textures have to be released before the assignment overwrites their pointers. The
    // assignment copies plain pointers, so the new references are added afterwards.
    ReleaseElementTextures(m_Elements[i]);
    m_Elements[i] = flare.m_Elements[i];
    if (loader) {
      if (m_Elements[i].texture) loader->AddRef(m_Elements[i].texture);
      if (m_Elements[i].dirtTexture) loader->AddRef(m_Elements[i].dirtTexture);
    }
  }
}

void RX3_LensFlare::Simulate(RX3_SceneObject*, f32 step) {
  // Starting from the base value on each step keeps the curve from compounding: base 0.5 and a
  // curve value of 0.8 give 0.4 however often this runs.
  m_CurrentIntensity = m_BaseIntensity;
  if (!m_Curve) return;
  m_CurveTime += step;
  m_CurrentIntensity = m_Curve->Evaluate(m_CurveTime) * m_CurrentIntensity;
}

void RX3_LensFlare::FrameUpdate(u32 argument) { Dispatch(static_cast<RX3_SceneObject*>(Keel::FromRef32(argument))); }

void RX3_LensFlare::Dispatch(RX3_SceneObject* object) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = renderer ? renderer->GetPipeline() : nullptr;
  if (!object || !pipeline) return;
  const RX3_Pass* pass = renderer->GetCurrentPass();
  if (!pass) return;
  // In the depth passes nothing is drawn; the object is only noted for the lens flare pass.
  if (pass == pipeline->ZColorPass() || pass == pipeline->ZPrepass()) {
    if (RX3_RenderListCollector* collector = pipeline->GetCurrentCollector()) collector->FlareList.Append(object);
  } else if (pass == pipeline->LensFlarePass()) {
    // The pass's switch selects the step: first the queries, whose handles are stored per view,
    // then the sprites that read them.
    if (pipeline->LensFlarePass()->GetQuerySwitch()) DrawOcclusionQuery(object);
    else DrawElements(object);
  }
}

// ---- drawing ----

void RX3_LensFlare::DrawOcclusionQuery(RX3_SceneObject* object) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!object || !device) return;
  mth::Matrix44 viewProjection;
  viewProjection.Mul4x4(renderer->GetViewMatrix(), renderer->GetProjectionMatrix());
  renderer->SetDepthStencilPreset(1, 0);
  LensFlareFullDepthRange(device);
  const u32 slot = LensFlareViewSlot(*renderer);
  const s32 query = device->AllocQuery();
  // The handle is stored before the failure check, so the slot does not keep an older one.
  // DrawElements takes -1 as not visible.
  m_Queries[slot] = query;
  if (query < 0) return;
  device->BindShaderVariant(s_LensFlareShaders.effect, s_LensFlareShaders.techniques[kTechOcclQuery], GRD_DefineMask(),
                            GRD_DefineMask());
  // The box drawn between begin and end is what the query measures, so other draws must stay
  // outside this pair.
  device->IssueQueryBegin(query);
  if (device->GetCullMode() != 0) device->SetCullMode(0);
  renderer->SetBlendPreset(kQueryBlendPreset);
  mth::Matrix44 worldViewProjection;
  worldViewProjection.Mul4x4(object->GetWorldMatrix(), viewProjection);
  LensFlareUploadTransposed(device, 0, worldViewProjection);
  // Without a pipeline or box nothing is drawn, but the query is still ended below to match its
  // begin.
  if (RX3_DeferredPipeline* pipeline = renderer->GetPipeline())
    if (RX3_geometric* cube = pipeline->GetLightBox()) renderer->DrawLightVolume(cube);
  device->IssueQueryEnd(query);
}

void RX3_LensFlare::DrawElements(RX3_SceneObject* object) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!object || !device) return;

  // Camera and distance fade.
  const RX3_View* view = renderer->GetDefaultView();
  const mth::Vector3 camera = view->GetMatrix().GetRow(3);
  const f32 tanHalf = std::tan(view->GetFieldOfView() * 0.5f);
  const mth::Vector3 source = object->GetWorldMatrix().GetRow(3);
  const f32 ox = camera.x - source.x, oy = camera.y - source.y, oz = camera.z - source.z;
  const f32 distance = std::sqrt(ox * ox + oy * oy + oz * oz);
  f32 fade = 1.0f;
  // The fade-in rises from 0 to 1 between its two distances: with 10 and 20, a distance of 15
  // gives 0.5. The fade-out runs the other way, and with both flags set the two factors are
  // multiplied.
  if (m_Flags & kFadeIn) fade = LensFlareClamp01((distance - m_FadeInStart) / (m_FadeInEnd - m_FadeInStart));
  if (m_Flags & kFadeOut)
    fade = (1.0f - LensFlareClamp01((distance - m_FadeOutStart) / (m_FadeOutEnd - m_FadeOutStart))) * fade;

  // The source on the screen (0..1 both ways) and its distance from the centre.
  mth::Matrix44 vp;
  vp.Mul4x4(renderer->GetViewMatrix(), renderer->GetProjectionMatrix());
  f32 clip[4];
  for (u32 j = 0; j < 4; ++j)
    clip[j] = source.x * vp.m[0][j] + source.y * vp.m[1][j] + source.z * vp.m[2][j] + vp.m[3][j];
  const f32 inverseW = 1.0f / clip[3];
  // dx and dy point from the source to the screen centre. A source at 0.75 gives dx = -0.25, so an
  // axis position of -1 puts a sprite on the source (0.75), 0 at the centre and 1 on the opposite
  // side (0.25).
  const f32 dx = 0.5f - (clip[0] * inverseW * 0.5f + 0.5f);
  const f32 dy = 0.5f - (clip[1] * inverseW * 0.5f + 0.5f);
  const f32 r = std::sqrt(dx * dx + dy * dy);

  renderer->SetDepthStencilPreset(0, 0);
  LensFlareFullDepthRange(device);
  const RX3_RenderContext* context = renderer->GetCurrentContext();
  const f32 aspect = context && context->targetSet.aspect > 0.0f ? context->targetSet.aspect : 1.0f;

  // Visibility from the query of this view, smoothed.
  const u32 slot = LensFlareViewSlot(*renderer);
  const s32 query = m_Queries[slot];
  f32 visible = 0.0f;
  // Any non-zero query result counts as fully visible; partial cover makes no difference here.
  if (query != -1) visible = device->GetQueryResult(query, false) != 0 ? 1.0f : 0.0f;
  visible *= fade;
  if (m_Flags & kRestart) {
    m_Visibility[slot] = visible * m_CurrentIntensity;
    m_Flags &= ~kRestart;
  } else {
    m_Visibility[slot] = (m_Visibility[slot] + (visible - m_Visibility[slot]) * m_Smoothing) * m_CurrentIntensity;
  }

  // The edge factor: 0 for a source behind the camera (its depth in the view matrix).
  const mth::Matrix44& viewMatrix = renderer->GetViewMatrix();
  // ox, oy and oz run from the source to the camera, hence the minus signs: the sum is the
  // source's distance along the view's third axis.
  const f32 depth = -ox * viewMatrix.m[0][2] - oy * viewMatrix.m[1][2] - oz * viewMatrix.m[2][2];
  // The square root of 2 makes the factor reach 0 in the screen corners, where r is 0.7071; in the
  // middle of a screen edge r is 0.5 and the factor about 0.29.
  const f32 edge = depth > 0.0f ? 1.0f - r * kLensFlareSqrt2 : 0.0f;
  const f32 colourScale = renderer->IsHdr() && renderer->GetRenderMode() == 0 ? 0.25f : 1.0f;

  for (u32 i = 0; i < m_ElementCount; ++i) {
    const RX3_LensFlareElement& e = m_Elements[i];
    f32 size =
        e.flags & RX3_LensFlareElement::kSizeAlongAxis ? LensFlareLerp(e.sizeCentre, e.sizeEdge, r) : e.sizeCentre;
    const f32 alphaFactor =
        e.flags & RX3_LensFlareElement::kAlphaAlongAxis ? LensFlareLerp(e.alphaCentre, e.alphaEdge, r) : e.alphaCentre;
    const f32 widthFactor =
        e.flags & RX3_LensFlareElement::kWidthAlongAxis ? LensFlareLerp(e.widthCentre, e.widthEdge, r) : e.widthCentre;
    const f32 x = e.axisPosition * dx + 0.5f;
    const f32 y = e.axisPosition * dy + 0.5f;
    // With a perspective projection clip[3] is the depth, so the sprite shrinks as an object in
    // the world would: size 2 at depth 10 with a half-angle tangent of 0.5 gives 0.4.
    if (e.flags & RX3_LensFlareElement::kWorldSize) size = size / (clip[3] * tanHalf);

    // A sprite that fades out entirely touches no state; a value that is not a number
    // (a source on the camera plane) counts as faded out.
    const f32 alpha = m_Visibility[slot] * alphaFactor * LensFlareClamp01(e.edgeFade * edge);
    if (!(alpha >= kMinAlpha)) continue;

    f32 angle = e.rotation * kLensFlareDegrees;
    bool mirrored = false;
    if (e.flags & RX3_LensFlareElement::kFollowAxis) {
      // The direction is taken from the sprite to the screen centre, with both ends in 0..1
      // coordinates.
      const f32 ex = 0.5f - x, ey = 0.5f - y;
      const f32 length = std::sqrt(ex * ex + ey * ey);
      // At the centre the axis has no direction: the sprite keeps its own rotation.
      f32 a = length > 0.0f ? std::acos(std::fmin(std::fabs(ex) / length, 1.0f)) : 0.0f;
      // The arc cosine of an absolute value covers 0 to 90 degrees, and the two sign changes
      // extend it to -90 to 90. The left half of the screen gets the missing half turn from the
      // mirrored texture coordinates below.
      if (x < 0.5f) a = -a;
      if (y < 0.5f) a = -a;
      angle += a;
      mirrored = x < 0.5f;
    }

    // M = T x S x R x A (row vectors).
    mth::Matrix44 t, s, rotation, place, ts, tsr, m;
    t.SetIdentity();
    // The pivot is applied before scale and rotation, so it is given in units of the sprite's half
    // size and the sprite turns about it.
    t.m[3][0] = e.pivotX;
    t.m[3][1] = e.pivotY;
    s.SetIdentity();
    // The rectangle drawn below runs from -1 to 1, so half the size as scale gives the full size.
    s.m[0][0] = size * widthFactor * 0.5f;
    s.m[1][1] = size * 0.5f;
    rotation.SetIdentity();
    const f32 c = std::cos(angle), sn = std::sin(angle);
    rotation.m[0][0] = c;
    rotation.m[0][1] = -sn;
    rotation.m[1][0] = sn;
    rotation.m[1][1] = c;
    place.SetIdentity();
    // The aspect correction comes after the rotation; before it, a turning sprite would be
    // sheared.
    place.m[0][0] = 1.0f / aspect;
    place.m[3][0] = x;
    // y was computed with up as positive, so it is turned over here for the final placement.
    place.m[3][1] = 1.0f - y;
    ts.Mul4x4(t, s);
    tsr.Mul4x4(ts, rotation);
    m.Mul4x4(tsr, place);
    LensFlareUploadTransposed(device, 16, m);

    const f32 k = e.brightness * colourScale;
    // The byte channels are brought to 0..1 and scaled by brightness; alpha carries the visibility
    // and fades and is left out of that scaling.
    const f32 colour[4] = {e.colour[0] / 255.0f * k, e.colour[1] / 255.0f * k, e.colour[2] / 255.0f * k, alpha};
    device->SetPixelShaderConstants(0, colour, 1);

    renderer->BindTexture(0, e.texture);
    GRD_DefineMask defines;
    if (e.dirtTexture) {
      renderer->BindTextureWithSampler(1, e.dirtTexture, kDirtSamplerPreset);
      // The mask stays empty without a dirt texture. It enters the key for both shader stages, so
      // it has to be settled before the key is built.
      defines = s_LensFlareShaders.dirt;
    }
    renderer->SetBlendPreset(e.blendPreset);
    device->SetFlags(0, GRD_Device::kFlagCompressedPosition);
    GRD_ShaderKey key;
    key.Set(s_LensFlareShaders.effect, s_LensFlareShaders.techniques[kTechRender], defines.low, defines.high,
            defines.low, defines.high, 0);
    device->BindShaderKey(key);
    // Each texture coordinate is replaced by its opposite, which turns the image by 180 degrees
    // while the rectangle stays the same.
    if (mirrored) RX3_DrawTexturedRect(-1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.5f);
    else RX3_DrawTexturedRect(-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f);
  }
}

// ---- elements, intensity, data ----

void RX3_LensFlare::ReleaseElementTextures(RX3_LensFlareElement& element) {
  RX3_TextureTable::Release(element.texture);
  RX3_TextureTable::Release(element.dirtTexture);
  // Clearing the pointers keeps the element from naming textures whose references it has given up.
  element.texture = element.dirtTexture = nullptr;
}

bool RX3_LensFlare::SetElementCount(u32 n) {
  if (n > m_ElementCapacity) {
    // The byte count is computed in 32 bits, so a count whose product would wrap is refused before
    // it can lead to a block that is too small.
    if (n > 0xFFFFFFFFu / sizeof(RX3_LensFlareElement)) return false;
    // An empty array has no content to carry over, so its block is freed and a fresh one
    // allocated. Pointer and capacity are reset together in case that allocation fails.
    if (m_ElementCount == 0 && m_Elements) {
      mem::AllocatorFree(m_Elements);
      m_Elements = nullptr;
      m_ElementCapacity = 0;
    }
    const u32 bytes = n * static_cast<u32>(sizeof(RX3_LensFlareElement));
    void* grown = m_Elements ? mem::AllocatorRealloc(m_Elements, bytes, 4) : mem::AllocatorAlloc(bytes, 4);
    // On failure the count is unchanged, and elements still in use stay in their old block.
    if (!grown) return false;
    m_Elements = static_cast<RX3_LensFlareElement*>(grown);
    m_ElementCapacity = n;
  }
  // Shrinking gives back the textures of the dropped elements but keeps the memory; growing fills
  // the new entries with default elements, since the raw block holds no valid ones.
  for (u32 i = n; i < m_ElementCount; ++i) ReleaseElementTextures(m_Elements[i]);
  for (u32 i = m_ElementCount; i < n; ++i) m_Elements[i] = RX3_LensFlareElement();
  m_ElementCount = n;
  return true;
}

// Sends the value through the renderer's queue, so it takes effect when Execute handles the
// record. Without a visual or a renderer the call does nothing.
void RX3_LensFlare::PushIntensity(RX3_LensFlare* visual, f32 value) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!visual || !renderer) return;
  const LensFlareIntensityRecord record = {
      {visual, kIntensityId, RX3_Renderer::kRecordSet, static_cast<u8>(sizeof(RX3_Renderer::CommandHeader)),
       static_cast<u16>(sizeof(LensFlareIntensityRecord))},
      value};
  renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

void RX3_LensFlare::SetCurve(mth::Curve* curve) { mth::Curve::Assign(m_Curve, curve); }

void RX3_LensFlare::ReleaseData() {
  // The elements stay in the array with null textures; the array itself is freed by the
  // destructor.
  for (u32 i = 0; i < m_ElementCount; ++i) ReleaseElementTextures(m_Elements[i]);
  mth::Curve::Release(m_Curve);
  m_Curve = nullptr;
}
