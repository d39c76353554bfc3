/*
 * Keeps a fixed stock of shadow maps per detail level plus one for the sun, and lends them to
 * lights from frame to frame. AssignShadowMaps picks the slots and must run before
 * RenderShadowMaps, which computes each projection and hands slot and light to the deferred
 * pipeline. A loan is recorded on both sides, as the slot's owner and as the light's static or
 * dynamic pointer, and both have to be undone together. Slots live as long as the pool is
 * initialised, while their textures are borrowed from the render target pool on demand.
 */
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"

#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/lighting/rx3_shadowviewport.h"
#include "contrib/rx3/sources/lighting/rx3_suncascades.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_rendererwords.h"
#include "keel/core/debugoutput.h"

namespace {

RX3_ShadowMapPool* g_ShadowMapPool = nullptr;

// Indexed by level; the last name belongs to the sun's level.
constexpr const char* kShadowMapSecondaryNames[4] = {"ShadowMapSecondaryLow", "ShadowMapSecondaryMedium",
                                                     "ShadowMapSecondaryHigh", "ShadowMapSecondarySun"};
// Upper limit in radians for a spot light's full opening angle, beyond which a perspective
// projection is impossible.
constexpr f32 kShadowMapHalfTurn = 3.14159265358979f;

RX3_RenderTargetPool* ShadowMapTargetPool() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetRenderTargetPool() : nullptr;
}

// Takes the address of the pointer so that it always ends up null, even when no target pool exists
// any more to take the texture.
void ShadowMapGiveBack(RX3_Texture** slot) {
  if (!*slot) return;
  if (RX3_RenderTargetPool* pool = ShadowMapTargetPool()) pool->Release(slot);
  *slot = nullptr;
}

// Covers spot and box lights only; the sun is handled by its own branches in the assign and render
// steps.
bool ShadowMapCasts(const RX3_Light* light) {
  return light && (light->mu32_Flags & RX3_Light::kLightFlagShadows) &&
         (light->mu8_Type == RX3_Light::kTypeSpot || light->mu8_Type == RX3_Light::kTypeBox);
}

bool ShadowMapFinite(f32 v) { return std::isfinite(v); }

}  // namespace

RX3_ShadowMapPool* RX3_GetShadowMapPool() { return g_ShadowMapPool; }

// ---- the slot ----

RX3_ShadowMap::RX3_ShadowMap(RX3_ShadowMapPool* pool, u32 level, u16 width, u16 height)
    : m_Width(width), m_Height(height), m_Flags(level & kFlagLevelMask), m_Pool(pool) {
  m_View.SetIdentity();
  // Only the sun's slot gets cull volumes, one for each possible viewport.
  if (level == kLevelSun) m_CullVolumes = new RX3_ShadowCullVolume[kMaxViewports];
}

RX3_ShadowMap::~RX3_ShadowMap() {
  // The textures belong to the target pool and are returned; the two arrays deleted after this are
  // owned by the slot.
  ReleaseTargets();
  delete[] m_CullVolumes;
  delete[] m_SunConstants;
}

void RX3_ShadowMap::DropOwner() {
  if (RX3_Light* owner = m_Owner) {
    // The light's pointers are cleared only while they still name this slot, since the light may
    // have moved on to another one.
    if (owner->mpt_StaticShadowMap == this) owner->mpt_StaticShadowMap = nullptr;
    if (owner->mpt_DynamicShadowMap == this) owner->mpt_DynamicShadowMap = nullptr;
  }
  m_Owner = nullptr;
  // A zero stamp keeps Acquire from treating the slot as already drawn in the current frame.
  m_DrawnStamp = 0;
  ResetRenderLists();
}

void RX3_ShadowMap::ResetRenderLists() {
  // -1 marks a viewport that has no render list yet.
  for (RX3_ShadowViewport& viewport : m_Viewports) viewport.renderList = -1;
}

// Borrows the textures if the slot has no depth target, and otherwise keeps the present ones. The
// result depends on the depth target alone; a missing float target does not make it fail.
bool RX3_ShadowMap::AcquireTargets(bool staticRole) {
  RX3_RenderTargetPool* pool = ShadowMapTargetPool();
  if (!m_Depth && pool) {
    const RX3_ShadowMapPool::Capabilities& caps = m_Pool->GetCapabilities();
    const u32 baseFormat = caps.deviceDepthTexture ? kFormatDepthTexture : kFormatD24S8;
    u32 format = baseFormat, flags = 0;
    // The format follows the role: the sun uses the base format with flags of its own, a static
    // map prefers readable depth, others take 16-bit depth where depth textures exist, and the
    // rest fall back to the base format.
    if (GetLevel() == kLevelSun) {
      flags = kSunTargetFlags;
      m_Flags |= kFlagSunTargets;
    } else if (staticRole && caps.readableDepth) {
      format = kFormatReadableDepth;
    } else if (caps.depth16 && caps.deviceDepthTexture) {
      format = kFormatD16;
    } else {
      flags = kFallbackTargetFlags;
    }
    m_Depth = pool->Acquire("RenderTargetID_ShadowMap", 0, m_Width, m_Height, format, flags, nullptr, 0, 1, 1, 0);
    // m_Current names the texture that ReleaseAfterDraw keeps; the float target takes its place
    // below if one is acquired.
    m_Current = m_Depth;
    if (staticRole && m_Depth) m_Flags |= kFlagStatic;
    else m_Flags &= ~kFlagStatic;
    // Where the renderer cannot use depth textures, dynamic maps get an extra float colour target
    // to hold the depth.
    if (!caps.rendererDepthTexture) m_Flags |= kFlagFloat;
    if ((m_Flags & kFlagFloat) && !staticRole && !m_Float && m_Depth) {
      m_Float = pool->Acquire("RenderTargetID_ShadowMapFloat", 0, m_Width, m_Height, kFormatR32F, flags, nullptr, 0,
                              1, 1, 0);
      if (m_Float) m_Current = m_Float;
    }
    // Fresh textures contain nothing drawn for the former owner, so that link must not survive.
    DropOwner();
  }
  return m_Depth != nullptr;
}

void RX3_ShadowMap::ReleaseTargets() {
  ShadowMapGiveBack(&m_Depth);
  ShadowMapGiveBack(&m_Float);
  m_Current = nullptr;
  m_Flags &= ~kFlagSunTargets;
}

// Keeps only the texture held in m_Current. With a float map the depth buffer goes back to the
// pool, where other slots can use it.
void RX3_ShadowMap::ReleaseAfterDraw() {
  if (m_Pool) m_Pool->ReleaseSecondaryTarget(GetLevel());
  if (m_Depth != m_Current) ShadowMapGiveBack(&m_Depth);
  if (m_Float != m_Current) ShadowMapGiveBack(&m_Float);
}

bool RX3_ShadowMap::BindCasterTargets() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !m_Depth) return false;
  // Without a float target the colour output goes to the secondary target that slots of the same
  // level share.
  RX3_Texture* colour = m_Float ? m_Float : (m_Pool ? m_Pool->GetSecondaryTarget(GetLevel()) : nullptr);
  RX3_RenderContext* context = renderer->PushContext();
  if (!context) return false;
  // On success the pushed context is left in place for the draw that follows.
  context->SetColorTarget(0, colour, 0, 0);
  context->SetDepthTarget(m_Depth);
  return true;
}

// Fills the viewports from the light's shape: several for the sun, exactly one for spot and box
// lights. Returns false if there is nothing to draw, and the callers then skip the draw.
bool RX3_ShadowMap::ComputeProjection(const RX3_Light& light) {
  if (GetLevel() == kLevelSun) {
    // A finished sun projection is reused until AssignShadowMaps clears the flag for the next
    // view.
    if (m_Flags & kFlagProjected) return GetViewportCount() > 0;
    const RX3_Light::pt_Sun* sun = light.GetSunRecord();
    if (!sun) {
      SetViewportCount(0);
      return false;
    }
    RX3_SunCascadeInput input;
    input.camera.SetIdentity();
    light.GetViewMatrixSource(input.lightSource);
    input.shadowBlur = light.mu8_ShadowBlur;
    input.highRes = RX3_ShadowMapPool::ResolutionScale() > 1;
    input.sunVolumeCasters = (light.mu32_Flags & RX3_Light::kLightFlagSunVolumeCasters) != 0;
    // Declared outside the block below because sun may point to it until the cascades are
    // computed.
    RX3_Light::pt_Sun overridden;
    if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
      // a viewport with a sun record of its own replaces the light's for this computation
      if (const RX3_RenderParams* record = renderer->GetCurrentViewportRecord();
          record && RX3_ViewportSunOverride(*record, overridden))
        sun = &overridden;
      input.sceneBounds = renderer->GetSceneBounds(input.sceneMin, input.sceneMax);
      RX3_View* views[1] = {};
      u32 count = 0;
      renderer->GetActiveViews(views, &count, 1);
      // The sun's cascades follow the first active view, or the default view if none is active.
      const RX3_View* view = count ? views[0] : renderer->GetDefaultView();
      input.camera = view->GetMatrix();
      input.fov = view->GetFieldOfView();
      input.nearDistance = view->GetNear();
      input.aspect = view->GetAspect();
      input.frameViews = renderer->GetFrameViewCount();
    }
    const bool ok = sun->cascadeMode == 1 ? RX3_ComputeSunSpheres(*this, *sun, input)
                                          : RX3_ComputeSunCascades(*this, *sun, input);
    if (!ok) {
      if (m_Pool) m_Pool->ReportDegenerate(&light);
      return false;
    }
    return true;
  }
  const u32 scale = RX3_ShadowMapPool::ResolutionScale();
  RX3_ShadowViewport& viewport = m_Viewports[0];
  SetViewportCount(1);
  viewport.x = viewport.y = 0;
  const u32 level = static_cast<u32>(std::max<s32>(light.mi8_CurrentShadowLevel, 0));
  // The level is limited to the three slot sizes and the result to the slot's width, so the
  // viewport always fits the map.
  const u32 size = std::min<u32>(m_Width, RX3_ShadowMapPool::kSlotSizes[std::min<u32>(level, 2)] * scale);
  viewport.width = viewport.height = size;
  mth::Matrix44 source;
  light.GetViewMatrixSource(source);
  // The inverse of the light's placement is the view matrix, which turns world positions into
  // light space.
  viewport.view.InvertRigid(source);
  m_View = viewport.view;
  const f32 blur = static_cast<f32>(light.mu8_ShadowBlur) / 64.0f;
  const f32 texels = static_cast<f32>(size);
  if (const RX3_Light::pt_Spot* spot = light.GetSpotRecord()) {
    viewport.perspective = 1;
    // f_BigAlpha is half of the opening angle.
    viewport.fov = 2.0f * spot->f_BigAlpha;
    viewport.aspect = 1.0f;
    viewport.farPlane = spot->t_Far.f32_Radius;
    viewport.nearPlane = viewport.farPlane * 0.01f;
    viewport.depthBias = 0.0001f;
    // Multiplying by the resolution scale cancels the doubled texel count. With blur 64 and a half
    // angle of 45 degrees, 512 texels at scale 1 and 1024 at scale 2 both give 1/512.
    const f32 filter = blur * std::tan(spot->f_BigAlpha) / texels * static_cast<f32>(scale);
    viewport.filterScale[0] = viewport.filterScale[1] = filter;
  } else if (const RX3_Light::pt_BoxDir* box = light.GetBoxDirRecord()) {
    viewport.perspective = 0;
    // The box reaches t_Far.y to either side of its centre, so the depth range is twice that
    // value.
    viewport.farPlane = 2.0f * box->t_Far.y;
    viewport.nearPlane = viewport.farPlane * 0.0001f;
    viewport.left = -box->t_Far.x;
    viewport.right = box->t_Far.x;
    viewport.bottom = -box->t_Far.z;
    viewport.top = box->t_Far.z;
    m_LightDirection = viewport.view.GetRow(2);
    viewport.filterScale[0] = 0.035f;
    viewport.depthBias = 0.001f;
    // The wider of the two sides decides the filter size.
    viewport.filterScale[1] = blur * std::max(box->t_Far.x, box->t_Far.z) / texels * static_cast<f32>(scale);
  } else {
    return false;
  }
  // Maps clip space to the part of the map in use, with y flipped. A viewport of 256 in a map of
  // 512 gives s = 0.5, so x from -1 to 1 becomes 0 to 0.5, and y = 1 becomes 0.
  const f32 s = texels / static_cast<f32>(m_Width);
  viewport.texture.SetIdentity();
  viewport.texture.m[0][0] = 0.5f * s;
  viewport.texture.m[1][1] = -0.5f * s;
  viewport.texture.m[3][0] = 0.5f * s;
  viewport.texture.m[3][1] = 0.5f * s;
  m_Flags |= kFlagProjected;
  return true;
}

// ---- the pool ----

RX3_ShadowMapPool::RX3_ShadowMapPool() {
  // The first pool created becomes the global one; later ones do not replace it.
  if (!g_ShadowMapPool) g_ShadowMapPool = this;
}

RX3_ShadowMapPool::~RX3_ShadowMapPool() {
  Shutdown();
  if (g_ShadowMapPool == this) g_ShadowMapPool = nullptr;
}

// Answers 1 when the record was the release command and has been carried out, and 0 for records it
// does not handle.
u32 RX3_ShadowMapPool::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (header->kind == RX3_Renderer::kRecordSet && header->id == kCommandReleaseAll) {
    ReleaseAllFromLights();
    return 1;
  }
  return 0;
}

// Read anew at each call, whereas slot sizes are fixed when Init creates them, so existing slots
// keep their size after the setting changes.
u32 RX3_ShadowMapPool::ResolutionScale() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer && renderer->GetShadowHighRes() ? 2 : 1;
}

// Assignment stamps use this counter and drawn stamps use DrawnFrameNumber; the two must not be
// compared with each other.
u32 RX3_ShadowMapPool::FrameNumber() { return RX3_FrameCounter; }

u32 RX3_ShadowMapPool::DrawnFrameNumber() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  // frame bodies finished, plus the one being drawn
  return (renderer ? renderer->GetFrameCount() : 0) + 1;
}

void RX3_ShadowMapPool::Init() {
  // Makes a repeated Init start from empty lists instead of adding a second set of slots.
  Shutdown();
  Capabilities caps;
  if (const GRD_Device* device = GRD_GetDevice()) caps.deviceDepthTexture = device->IsFeatureBit2() != 0;
  if (const RX3_Renderer* renderer = RX3_Renderer::Get())
    if (const RX3_DeferredPipeline* pipeline = renderer->GetPipeline())
      caps.rendererDepthTexture = pipeline->GetCapabilityWord() != 0;
  if (const RX3_RenderTargetPool* pool = ShadowMapTargetPool()) {
    caps.nullTarget = pool->IsSupported(kFormatNull, 1);
    caps.readableDepth = pool->IsSupported(RX3_ShadowMap::kFormatReadableDepth, 0);
    caps.depth16 = pool->IsSupported(RX3_ShadowMap::kFormatD16, 0);
  }
  m_Caps = caps;
  const u32 scale = ResolutionScale();
  for (u32 level = 0; level < kLevelCount; ++level) {
    const u16 size = static_cast<u16>(kSlotSizes[level] * scale);
    m_Slots[level].reserve(kSlotCounts[level]);
    // A new slot has no textures yet; they are borrowed when it is first assigned.
    for (u32 i = 0; i < kSlotCounts[level]; ++i) m_Slots[level].push_back(new RX3_ShadowMap(this, level, size, size));
  }
  m_Sun = new RX3_ShadowMap(this, RX3_ShadowMap::kLevelSun, static_cast<u16>(kSunWidth * scale),
                            static_cast<u16>(kSunHeight * scale));
}

void RX3_ShadowMapPool::Shutdown() {
  // Has to precede the deletes, or lights would keep pointers to destroyed slots.
  ReleaseAllFromLights();
  for (std::vector<RX3_ShadowMap*>& slots : m_Slots) {
    for (RX3_ShadowMap* slot : slots) delete slot;
    slots.clear();
  }
  delete m_Sun;
  m_Sun = nullptr;
  for (u32 i = 0; i < 4; ++i) ReleaseSecondaryTarget(i);
  m_Reported.clear();
}

RX3_ShadowMap* RX3_ShadowMapPool::GetSlot(u32 level, u32 index) const {
  if (level == RX3_ShadowMap::kLevelSun) return index == 0 ? m_Sun : nullptr;
  return level < kLevelCount && index < m_Slots[level].size() ? m_Slots[level][index] : nullptr;
}

// Creates the shared colour target of a level on first use. It may return null if there is no
// target pool or the acquire fails.
RX3_Texture* RX3_ShadowMapPool::GetSecondaryTarget(u32 level) {
  if (level > 3) return nullptr;
  RX3_RenderTargetPool* pool = ShadowMapTargetPool();
  const u32 scale = ResolutionScale();
  const u32 width = (level < kLevelCount ? kSlotSizes[level] : kSunWidth) * scale;
  const u32 height = (level < kLevelCount ? kSlotSizes[level] : kSunHeight) * scale;
  RX3_Texture*& target = m_Secondary[level];
  // The sun's target is replaced when its height no longer matches the current resolution scale.
  if (target && level == RX3_ShadowMap::kLevelSun && target->GetHeight() != height) ShadowMapGiveBack(&target);
  if (!target && pool)
    target = pool->Acquire(kShadowMapSecondaryNames[level], 0, width, height,
                           m_Caps.nullTarget ? kFormatNull : kFormatR5G6B5, 0, nullptr, 0, 1, 1, 0);
  return target;
}

void RX3_ShadowMapPool::ReleaseSecondaryTarget(u32 level) {
  if (level <= 3) ShadowMapGiveBack(&m_Secondary[level]);
}

// Prefers a free slot, then the one assigned longest ago, and never takes a slot already assigned
// in this frame. In frame 9 with stamps 7, 5 and 9 it picks the slot stamped 5; if all are stamped
// 9 it returns null.
RX3_ShadowMap* RX3_ShadowMapPool::PickSlot(u32 level) const {
  const u32 frame = FrameNumber();
  if (level == RX3_ShadowMap::kLevelSun)
    return m_Sun && (!m_Sun->m_Owner || m_Sun->m_AssignStamp < frame) ? m_Sun : nullptr;
  if (level >= kLevelCount) return nullptr;
  RX3_ShadowMap* oldest = nullptr;
  for (RX3_ShadowMap* slot : m_Slots[level]) {
    if (!slot->m_Owner) return slot;
    if (slot->m_AssignStamp < frame && (!oldest || slot->m_AssignStamp < oldest->m_AssignStamp)) oldest = slot;
  }
  return oldest;
}

RX3_ShadowMap* RX3_ShadowMapPool::Acquire(u32 level, bool staticRole, RX3_Light* light) {
  // A reference, so the assignment at the end writes straight into the light.
  RX3_ShadowMap*& held = staticRole ? light->mpt_StaticShadowMap : light->mpt_DynamicShadowMap;
  // kept when drawn in this drawn frame, or when given to the light in this very frame (a
  // later view of the frame must not move it to another slot)
  if (held && (held->m_DrawnStamp >= DrawnFrameNumber() ||
               (held->m_AssignStamp == FrameNumber() && held->GetLevel() == level))) {
    held->m_AssignStamp = FrameNumber();
    return held;
  }
  // Picked while the light still owns its old slot, so that slot competes by its stamp and does
  // not count as free.
  RX3_ShadowMap* slot = PickSlot(level);
  Unassign(staticRole, light);
  if (slot) {
    const bool depthTexture = slot->m_Depth && slot->m_Depth->GetFormat() == RX3_ShadowMap::kFormatReadableDepth;
    // A static map needs readable depth where it is supported, and a dynamic one must not hold on
    // to it. Textures of the wrong kind are returned so that AcquireTargets borrows fitting ones.
    if (staticRole ? !depthTexture && m_Caps.readableDepth : depthTexture) slot->ReleaseTargets();
    if (!slot->AcquireTargets(staticRole)) {
      slot = nullptr;
    } else {
      // Cuts the former owner's pointers before the new owner is entered.
      slot->DropOwner();
      if (staticRole) slot->m_Flags |= RX3_ShadowMap::kFlagStatic;
      else slot->m_Flags &= ~RX3_ShadowMap::kFlagStatic;
      // Tells RenderStatic that the contents have to be drawn once for the new owner.
      slot->m_Flags |= RX3_ShadowMap::kFlagToDraw;
      slot->m_AssignStamp = FrameNumber();
      slot->m_Owner = light;
    }
  }
  // Null if no slot or texture was available; the light then has no map for this role.
  held = slot;
  return slot;
}

void RX3_ShadowMapPool::Unassign(bool staticRole, RX3_Light* light) {
  if (!light) return;
  RX3_ShadowMap*& held = staticRole ? light->mpt_StaticShadowMap : light->mpt_DynamicShadowMap;
  if (RX3_ShadowMap* slot = held) {
    // The slot may have passed to another light already, whose ownership must stay.
    if (slot->m_Owner == light) slot->m_Owner = nullptr;
    slot->m_DrawnStamp = 0;
    slot->ResetRenderLists();
  }
  held = nullptr;
}

// Frees the dynamic maps of the numbered levels. Static maps keep their contents, and the sun's
// slot is not in these lists.
void RX3_ShadowMapPool::UnassignDynamic() {
  for (std::vector<RX3_ShadowMap*>& slots : m_Slots)
    for (RX3_ShadowMap* slot : slots)
      if (slot->m_Owner && !(slot->m_Flags & RX3_ShadowMap::kFlagStatic)) Unassign(false, slot->m_Owner);
}

// Compares the light's address without reading or writing the light, unlike DropOwner, which
// clears pointers inside it.
void RX3_ShadowMapPool::ForgetLight(const RX3_Light* light) {
  auto forget = [light](RX3_ShadowMap* slot) {
    if (slot && slot->m_Owner == light) {
      slot->m_Owner = nullptr;
      slot->m_DrawnStamp = 0;
      slot->ResetRenderLists();
    }
  };
  for (std::vector<RX3_ShadowMap*>& slots : m_Slots)
    for (RX3_ShadowMap* slot : slots) forget(slot);
  forget(m_Sun);
  // Otherwise a new light at the same address would count as already reported.
  m_Reported.erase(std::remove(m_Reported.begin(), m_Reported.end(), light), m_Reported.end());
}

// DropOwner writes into the owners, so those lights must still exist. The textures stay with the
// slots.
void RX3_ShadowMapPool::ReleaseAllFromLights() {
  auto release = [](RX3_ShadowMap* slot) {
    if (slot && slot->m_Owner) slot->DropOwner();
  };
  for (std::vector<RX3_ShadowMap*>& slots : m_Slots)
    for (RX3_ShadowMap* slot : slots) release(slot);
  release(m_Sun);
}

void RX3_ShadowMapPool::ReleaseTargets() {
  for (std::vector<RX3_ShadowMap*>& slots : m_Slots)
    for (RX3_ShadowMap* slot : slots) {
      slot->ReleaseTargets();
      slot->DropOwner();
    }
  if (m_Sun) m_Sun->ReleaseTargets();
  for (u32 i = 0; i < 4; ++i) ReleaseSecondaryTarget(i);
}

void RX3_ShadowMapPool::ReportDegenerate(const RX3_Light* light) {
  // Limits the message to one per light, although the check runs again with every assignment.
  if (std::find(m_Reported.begin(), m_Reported.end(), light) != m_Reported.end()) return;
  m_Reported.push_back(light);
  Keel::DebugPrintDefault("[RX3]Shadow map: light %p has a degenerate shadow projection; it casts no shadow\n",
                          static_cast<const void*>(light));
}

bool RX3_ShadowMapPool::CheckProjectable(RX3_Light* light) {
  bool ok = true;
  if (const RX3_Light::pt_Spot* spot = light->GetSpotRecord()) {
    const f32 fov = 2.0f * spot->f_BigAlpha;
    // The full angle must lie strictly between 0 and pi and the range must be positive: a half
    // angle of 45 degrees passes, one of 90 does not.
    ok = ShadowMapFinite(fov) && fov > 0.0f && fov < kShadowMapHalfTurn && ShadowMapFinite(spot->t_Far.f32_Radius) &&
         spot->t_Far.f32_Radius > 0.0f;
  } else if (const RX3_Light::pt_BoxDir* box = light->GetBoxDirRecord()) {
    const mth::Vector3& far = box->t_Far;
    ok = ShadowMapFinite(far.x) && ShadowMapFinite(far.y) && ShadowMapFinite(far.z) && far.x != 0.0f &&
         far.y != 0.0f && far.z != 0.0f;
  } else {
    ok = false;
  }
  // The caller sets the level to -1 on failure, which excludes the light from the rest of this
  // assignment and from rendering.
  if (!ok) ReportDegenerate(light);
  return ok;
}

// Works in three passes: first the map each spot or box light needs by its mode, then the sun,
// then the static maps of mode 0 lights. Mode 1 uses a static map, mode 0 a static and a dynamic
// one, and other modes a dynamic one.
void RX3_ShadowMapPool::AssignShadowMaps(RX3_Light* const* lights, u32 count) {
  // The sun's slot exists only after Init, so it serves as the test for an initialised pool.
  if (!m_Sun) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  mth::Vector3 eye = {0.0f, 0.0f, 0.0f};
  if (renderer) {
    RX3_View* view = nullptr;
    u32 views = 0;
    renderer->GetActiveViews(&view, &views, 1);
    if (!views || !view) view = renderer->GetDefaultView();
    eye = view->GetEye();
  }
  for (u32 i = 0; i < count; ++i) {
    RX3_Light* light = lights[i];
    if (!ShadowMapCasts(light)) continue;
    // The detail level depends on the eye of the first active view; a negative level means no
    // shadow.
    light->UpdateShadowLod(eye);
    if (light->mi8_CurrentShadowLevel >= 0 && !CheckProjectable(light)) light->mi8_CurrentShadowLevel = -1;
    if (light->mi8_CurrentShadowLevel < 0) continue;
    const u32 level = static_cast<u32>(light->mi8_CurrentShadowLevel);
    RX3_ShadowMap* slot = nullptr;
    if (light->mu8_ShadowMode == 1) {
      slot = light->mpt_StaticShadowMap;
      // A static map of the right level is kept without redrawing; the new stamp protects it from
      // PickSlot for the rest of this frame.
      if (slot && slot->GetLevel() == level) slot->m_AssignStamp = FrameNumber();
      else slot = Acquire(level, true, light);
    } else {
      slot = Acquire(level, false, light);
    }
    if (slot) slot->ResetRenderLists();
  }
  RX3_Light* sun = renderer ? renderer->GetSunLight() : nullptr;
  if (sun && (sun->mu32_Flags & RX3_Light::kLightFlagShadows)) {
    // The sun takes its level from its own setting and not from the distance to the eye.
    sun->mi8_CurrentShadowLevel = static_cast<s8>(sun->mu8_ShadowLevel);
    // the cascades follow the view: computed anew for each view
    if (RX3_ShadowMap* slot = Acquire(RX3_ShadowMap::kLevelSun, false, sun)) slot->m_Flags &= ~RX3_ShadowMap::kFlagProjected;
  }
  // Runs last, so the static half of mode 0 lights takes its slots after the maps of the first
  // pass have been assigned.
  for (u32 i = 0; i < count; ++i) {
    RX3_Light* light = lights[i];
    if (!ShadowMapCasts(light) || light->mu8_ShadowMode != 0 || light->mi8_CurrentShadowLevel < 0) continue;
    const u32 level = static_cast<u32>(light->mi8_CurrentShadowLevel);
    RX3_ShadowMap* slot = light->mpt_StaticShadowMap;
    if (!slot || slot->GetLevel() != level) slot = Acquire(level, true, light);
    if (slot) {
      slot->m_AssignStamp = FrameNumber();
      slot->ResetRenderLists();
    }
  }
}

void RX3_ShadowMapPool::Draw(RX3_ShadowMap* slot, RX3_Light* light) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (RX3_DeferredPipeline* pipeline = renderer ? renderer->GetPipeline() : nullptr)
    pipeline->DrawShadowMap(light, slot);
}

// Draws a static map once per acquisition. The draw flag is cleared even if the projection fails,
// so there is no new attempt until Acquire sets it again.
void RX3_ShadowMapPool::RenderStatic(RX3_Light* light) {
  RX3_ShadowMap* slot = light->mpt_StaticShadowMap;
  if (!slot || !(slot->m_Flags & RX3_ShadowMap::kFlagToDraw)) return;
  slot->m_Flags &= ~RX3_ShadowMap::kFlagProjected;
  if (slot->ComputeProjection(*light)) Draw(slot, light);
  slot->m_Flags &= ~RX3_ShadowMap::kFlagToDraw;
}

void RX3_ShadowMapPool::RenderShadowMaps(RX3_Light* const* lights, u32 count) {
  if (!m_Sun) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer)
    if (const RX3_RenderParams* record = renderer->GetCurrentViewportRecord(); record && record->noLighting) return;
  for (u32 i = 0; i < count; ++i) {
    RX3_Light* light = lights[i];
    if (!light) continue;
    if (light->mu8_Type == RX3_Light::kTypeSun) {
      const RX3_Light::pt_Sun* sun = light->GetSunRecord();
      if (!(light->mu32_Flags & RX3_Light::kLightFlagShadows) || !sun || sun->cascadeCount == 0) continue;
      // The sun is drawn only while it holds the sun's slot, which AssignShadowMaps may not have
      // granted.
      if (light->mpt_DynamicShadowMap == m_Sun && m_Sun->ComputeProjection(*light)) Draw(m_Sun, light);
      continue;
    }
    if (!ShadowMapCasts(light) || light->mi8_CurrentShadowLevel < 0) continue;
    RX3_ShadowMap* dynamicSlot = light->mpt_DynamicShadowMap;
    switch (light->mu8_ShadowMode) {
      case 1:
        // Without a static map the light falls through to its dynamic slot, if it has one.
        if (light->mpt_StaticShadowMap) {
          RenderStatic(light);
          break;
        }
        [[fallthrough]];
      case 2:
        if (dynamicSlot && dynamicSlot->ComputeProjection(*light)) Draw(dynamicSlot, light);
        break;
      case 0:
        // Leaves the static map undrawn too, with its draw flag still set for a later call.
        if (!dynamicSlot) break;
        RenderStatic(light);
        // The static map has to be drawn first, as it is the base for the dynamic draw. The link
        // is removed afterwards because the static slot may change hands between frames.
        dynamicSlot->m_StaticBase = light->mpt_StaticShadowMap;
        if (dynamicSlot->ComputeProjection(*light)) Draw(dynamicSlot, light);
        dynamicSlot->m_StaticBase = nullptr;
        break;
      default: break;
    }
  }
}

// The result refers to a member vector that is refilled on each call, so it is valid only until
// the next one.
const std::vector<RX3_Light*>& RX3_ShadowMapPool::GatherLights(const RX3_RenderList& lights) {
  m_Scratch.clear();
  for (u32 i = 0; i < lights.Count(); ++i) {
    RX3_Object* object = lights.Get(i);
    if (object && object->GetObjectClass() == RX3_Light::kObjectClassLight)
      m_Scratch.push_back(static_cast<RX3_Light*>(object));
  }
  return m_Scratch;
}
