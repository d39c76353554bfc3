// The deferred pipeline's shadow-map steps: choosing each view's maps to redraw, culling
// every viewport's casters into one of the view's 32 lists, and drawing a map's viewports
// with their casters through the shadow pass.
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_pass.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/lighting/rx3_shadowviewport.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/grd/grd_passcontext.h"

namespace {

// Casters are culled this far, whatever the view's far distance.
constexpr f32 kShadowRenderCullDistance = 100000.0f;
// Caster flag of lights whose shadow joins the lightmap shadows (usage 2 or 3).
constexpr u32 kShadowRenderLightmapCasters = 0x40;

// The renderer's matrices, put back after a shadow viewport replaced them.
struct ShadowRenderMatrices {
  // Copies the three matrices by value, so calls that change the renderer's own matrices
  // afterwards leave the saved ones alone.
  explicit ShadowRenderMatrices(RX3_Renderer& renderer)
      : renderer(renderer),
        view(renderer.GetViewMatrix()),
        projection(renderer.GetProjectionMatrix()),
        world(renderer.GetWorldMatrix()) {}
  // Runs on every way out of the enclosing scope. View and projection go back first, then world,
  // and the recompose comes last because it needs the restored world and view together.
  ~ShadowRenderMatrices() {
    renderer.UpdateViewMatrices(view, projection);
    renderer.SetWorldMatrix(world);
    renderer.RecomposeWorldView();
  }
  ShadowRenderMatrices(const ShadowRenderMatrices&) = delete;
  ShadowRenderMatrices& operator=(const ShadowRenderMatrices&) = delete;

  RX3_Renderer& renderer;
  mth::Matrix44 view, projection, world;
};

// The light's type decides when there is a light. With a null light the slot's level stands in, so
// a map can still be classified on its own.
bool ShadowRenderIsSun(const RX3_Light* light, const RX3_ShadowMap& slot) {
  return light ? light->mu8_Type == RX3_Light::kTypeSun : slot.GetLevel() == RX3_ShadowMap::kLevelSun;
}

}  // namespace

// Culling and drawing both get their matrices here, so the casters collected for a viewport match
// the view they are drawn with. A null map leaves both outputs unwritten.
void RX3_DeferredPipeline::SetupShadowViewport(RX3_ShadowMap* shadowMap, u32 viewportIndex, mth::Matrix44& viewOut,
                                               mth::Matrix44& projectionOut) {
  if (shadowMap) RX3_SetupShadowViewport(*shadowMap, viewportIndex, viewOut, projectionOut, ShadowMapPass());
}

// Works in two sweeps: the loop culls casters for the maps that need redrawing, then the pool is
// asked to render for the same lights. Culling has to come first because drawing finds its casters
// through the list index stored in each viewport.
void RX3_DeferredPipeline::RenderShadowMaps(RX3_RenderList& lights) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_ShadowMapPool* pool = m_ShadowMapPool;
  if (!renderer || !pool) return;
  if (const RX3_RenderParams* record = renderer->GetCurrentViewportRecord(); record && record->noLighting) return;
  // Lists are handed out by a running count, so each call starts again from zero and reuses the
  // lists of the call before.
  pool->SetListsUsed(0);
  const RX3_RenderContext* context = renderer->GetCurrentContext();
  // The context's view is used only when its flag says one was set; otherwise the renderer's
  // current view serves. It is captured here, before any shadow viewport replaces the matrices.
  m_ShadowCameraView = context && (context->flags & RX3_RenderContext::kViewProjectionSet) ? context->view
                                                                                         : renderer->GetViewMatrix();
  m_ShadowCameraInverse.Invert4x4(m_ShadowCameraView);
  const std::vector<RX3_Light*>& list = pool->GatherLights(lights);
  const u32 count = static_cast<u32>(list.size());
  pool->AssignShadowMaps(list.data(), count);

  const u32 drawnFrame = RX3_ShadowMapPool::DrawnFrameNumber();
  for (RX3_Light* light : list) {
    // box lights never take the forward shadow path
    if (light->mu8_Type == RX3_Light::kTypeBox) light->mu32_Flags &= ~RX3_Light::kLightFlagForwardShadow;
    if (!(light->mu32_Flags & RX3_Light::kLightFlagShadows)) continue;
    const RX3_Light::pt_Sun* sun = light->GetSunRecord();
    const bool local = light->mu8_Type == RX3_Light::kTypeSpot || light->mu8_Type == RX3_Light::kTypeBox;
    // Besides spot and box lights, only a sun with a record and at least one cascade goes on.
    // Other light types get no casters culled here.
    if (!local && !(light->mu8_Type == RX3_Light::kTypeSun && sun && sun->cascadeCount != 0)) continue;
    const u32 casterFlags = light->mu8_Usage == 2 || light->mu8_Usage == 3 ? kShadowRenderLightmapCasters : 0;
    // The projected flag is dropped first, so the map does not keep it from an earlier projection.
    // Lists are built only if the new projection succeeds.
    auto refresh = [&](RX3_ShadowMap* slot) {
      slot->m_Flags &= ~RX3_ShadowMap::kFlagProjected;
      if (slot->ComputeProjection(*light)) BuildShadowViewportLists(slot, casterFlags);
    };
    RX3_ShadowMap* dynamicSlot = light->mpt_DynamicShadowMap;
    RX3_ShadowMap* staticSlot = light->mpt_StaticShadowMap;
    // Mode 0 needs a dynamic map and refreshes the static one along with it. Mode 1 uses one map,
    // the static one if present, and only when it is flagged to draw. Mode 2 looks at the dynamic
    // map alone.
    switch (light->mu8_ShadowMode) {
      case 0:
        if (!dynamicSlot) break;
        // The stamp holds the last frame in which the map was drawn. With drawnFrame 42, a stamp
        // of 41 refreshes the map, while a stamp of 42 means an earlier view of this frame already
        // drew it. The static map below has no such test.
        if (dynamicSlot->m_DrawnStamp < drawnFrame) refresh(dynamicSlot);
        if (staticSlot) refresh(staticSlot);
        break;
      case 1: {
        RX3_ShadowMap* slot = staticSlot ? staticSlot : dynamicSlot;
        if (slot && (slot->m_Flags & RX3_ShadowMap::kFlagToDraw)) refresh(slot);
        break;
      }
      case 2:
        if (dynamicSlot && dynamicSlot->m_DrawnStamp < drawnFrame) refresh(dynamicSlot);
        break;
      default: break;
    }
  }
  pool->RenderShadowMaps(list.data(), count);
}

void RX3_DeferredPipeline::BuildShadowViewportLists(RX3_ShadowMap* shadowMap, u32 casterFlags) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !shadowMap || !m_ShadowMapPool) return;
  // The capacity test counts all viewports, including those the loop skips as already rendered.
  // With 32 lists and 30 used, a map of 2 views fits exactly (32), while one of 4 is turned away
  // whole (34).
  const u32 views = shadowMap->GetViewportCount();
  u32 used = m_ShadowMapPool->GetListsUsed();
  // a map whose views do not all fit in the view's lists gets none (its views are cleared only)
  if (views == 0 || used + views > RX3_ShadowMapPool::kShadowLists) return;
  RX3_VisibilityManager* visibility = renderer->GetVisibilityManager();
  ShadowRenderMatrices kept(*renderer);
  for (u32 j = 0; j < views; ++j) {
    if (shadowMap->m_Rendered[j]) continue;
    shadowMap->SetDrawingViewport(j);
    RX3_ShadowViewport& viewport = shadowMap->m_Viewports[j];
    mth::Matrix44 view, projection;
    SetupShadowViewport(shadowMap, j, view, projection);
    if (RX3_RenderContext* context = renderer->PushContextCopy()) {
      context->SetViewport(viewport.x, viewport.y, viewport.width, viewport.height, 0.0f, 1.0f);
      context->SetViewProjection(view, projection);
      context->SetWorldMatrix(view);
    }
    // CullScene is passed no matrices, so the viewport's context has to be applied before the
    // query starts.
    renderer->ApplyContext();
    // The index is claimed and the pool's count updated at once, whether or not a collector exists
    // for it, so no two viewports share a list.
    const u32 index = used++;
    m_ShadowMapPool->SetListsUsed(used);
    RX3_ShadowCasterCollector* collector = m_ShadowCollectors[index];
    if (visibility && collector) {
      // the view's own query state survives the casters' query
      visibility->PushFlags(~0u, RX3_VisibilityManager::kFlagPreserveState | casterFlags);
      // The far limit, both visibility masks and the clip override are read before they are
      // changed, and put back after the query, ahead of the PopFlags that matches the push above.
      const f32 farLimit = renderer->GetFarLimit();
      const u32 required = visibility->GetRequiredVisibility(), excluded = visibility->GetExcludedVisibility();
      const RX3_ClipFrustum* override = visibility->GetClipFrustumOverride();
      renderer->SetFarLimit(kShadowRenderCullDistance);
      // Only the required bits come from the viewport; the excluded bits stay as the view had
      // them.
      visibility->SetVisibilityBits(viewport.visibilityMask, excluded);
      // The clip frustum only points at this array, so it has to outlive CullScene. The override
      // is put back before the array goes out of scope.
      alignas(16) mth::Plane planes[RX3_ShadowCullVolume::kMaxPoints + 1];
      RX3_ClipFrustum clip = {};
      const RX3_ShadowCullVolume* volume = shadowMap->m_CullVolumes ? &shadowMap->m_CullVolumes[j] : nullptr;
      if (volume && volume->valid) {
        for (u32 p = 0; p < volume->planeCount; ++p)
          planes[p] = {volume->planes[p][0], volume->planes[p][1], volume->planes[p][2], volume->planes[p][3]};
        clip.count = volume->planeCount;
        clip.leadingCount = 1;
        clip.planes = planes;
        clip.pointCount = volume->pointCount;
        clip.points = volume->points;
        visibility->SetClipFrustumOverride(&clip);
      }
      visibility->CullScene(0, collector);
      collector->Finish();  // front to back
      visibility->SetClipFrustumOverride(override);
      visibility->SetVisibilityBits(required, excluded);
      renderer->SetFarLimit(farLimit);
      visibility->PopFlags();
    } else if (collector) {
      // The viewport is given this list even when nothing was culled, so casters left from an
      // earlier use must be emptied or they would be drawn.
      collector->Reset();
    }
    // The index is stored signed because a negative value means no list, which the drawing step
    // tests for.
    viewport.renderList = static_cast<s32>(index);
    renderer->PopContextToReapply();
  }
}

namespace {

// One viewport of a map: its rectangle on the map's targets, its matrices, the clear, then
// its list's casters through the shadow pass. The mirror flag is turned over while the
// renderer's mirrored-shadow setting is on.
void ShadowRenderViewport(RX3_DeferredPipeline& pipeline, RX3_Renderer& renderer, RX3_ShadowMap& slot, u32 index) {
  const bool turn = renderer.GetMirroredShadows();
  const bool mirrored = (renderer.GetFlagByte() & RX3_Renderer::kFlagMirroredView) != 0;
  // The flag is inverted rather than set: a view that was not mirrored becomes mirrored, and a
  // mirrored one becomes plain. The value read beforehand is put back at the end.
  if (turn) renderer.SetMirroredView(!mirrored);
  renderer.BeginNestedRender();
  mth::Matrix44 view, projection, world;
  pipeline.SetupShadowViewport(&slot, index, view, projection);
  world.SetIdentity();
  const RX3_ShadowViewport& viewport = slot.m_Viewports[index];
  // If the targets cannot be bound, the viewport is neither cleared nor drawn, and the context pop
  // inside this block is skipped too. The nested render and the mirror flag are still closed
  // below.
  if (slot.BindCasterTargets()) {
    if (RX3_RenderContext* context = renderer.GetContext()) {
      context->SetViewport(viewport.x, viewport.y, viewport.width, viewport.height, 0.0f, 1.0f);
      context->SetViewProjection(view, projection);
      context->SetWorldMatrix(world);
    }
    renderer.ApplyContext();
    const bool colour = (slot.m_Flags & RX3_ShadowMap::kFlagFloat) != 0;
    u32 clear = RX3_Renderer::kClearDepth | RX3_Renderer::kClearStencil;
    if (colour) clear |= RX3_Renderer::kClearColour;
    // The clear comes before the pass and list are looked at, so a viewport without a caster list
    // still ends up cleared instead of keeping old depth.
    renderer.Clear(clear, 0xFFFFFFFFu);
    RX3_ShadowMapPass* pass = pipeline.ShadowMapPass();
    const RX3_ShadowCasterCollector* collector =
        viewport.renderList >= 0 ? pipeline.GetShadowCollector(static_cast<u32>(viewport.renderList)) : nullptr;
    if (pass && collector) {
      pass->colourShadow = colour ? 1u : 0u;
      // The pass kind is written before Begin and the four bias terms after it, with the state
      // fetched and tested for null each time.
      if (GRD_PassContext* state = pass->GetPassState()) state->passKind = 1;
      pass->Begin();
      if (GRD_PassContext* state = pass->GetPassState()) {
        state->shadowScaleA = pass->biasTerms[0];
        state->shadowScaleB = pass->biasTerms[1];
        state->slopeScale = pass->biasTerms[2];
        state->shadowValueD = pass->biasTerms[3];
      }
      // Casters are drawn in the order the collector left them. Null entries and objects without a
      // draw item are passed over.
      const RX3_RenderList& casters = collector->List;
      for (u32 i = 0; i < casters.Count(); ++i)
        if (RX3_Object* object = casters.Get(i))
          if (RX3_DrawItem* item = object->GetDrawItem()) pass->DrawItems(*item);
      pass->End();
    }
    renderer.PopContextToReapply();
  }
  renderer.EndNestedRender();
  if (turn) renderer.SetMirroredView(mirrored);
}

}  // namespace

void RX3_DeferredPipeline::DrawShadowMap(RX3_Light* light, RX3_ShadowMap* shadowMap) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !shadowMap) return;
  // For a sun the stamp is neither tested nor written in this method, so a second view in the same
  // frame can draw its cascades again.
  const bool sun = ShadowRenderIsSun(light, *shadowMap);
  const u32 drawnFrame = RX3_ShadowMapPool::DrawnFrameNumber();
  // a local map is drawn once per frame; the sun's follows each view
  if (!sun && shadowMap->m_DrawnStamp >= drawnFrame) return;
  RX3_ShadowMapPass* pass = ShadowMapPass();
  renderer->SetCurrentPass(pass);
  if (pass) pass->light = light;
  ShadowRenderMatrices kept(*renderer);
  for (u32 i = 0; i < shadowMap->GetViewportCount(); ++i) {
    if (shadowMap->m_Rendered[i]) continue;  // kept from an earlier frame
    shadowMap->SetDrawingViewport(i);
    ShadowRenderViewport(*this, *renderer, *shadowMap, i);
    // The pool is told about each viewport separately, right after it is drawn; viewports skipped
    // above are not reported.
    if (m_ShadowMapPool) m_ShadowMapPool->NotifyDrawn(shadowMap, i);
  }
  // The level's colour target goes back to the pool. The map keeps its depth target even
  // when the lighting samples its float target: without it the next frame would take new
  // targets, and a sun with new targets redraws every cascade.
  if (m_ShadowMapPool) m_ShadowMapPool->ReleaseSecondaryTarget(shadowMap->GetLevel());
  // Written only after the whole loop, so the early return above applies to later calls in the
  // same frame and not to the remaining viewports of this one.
  if (!sun) shadowMap->m_DrawnStamp = drawnFrame;
}
