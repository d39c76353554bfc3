// The renderer's tour: the render thread's frames, the means per frame after the load, each part
// of the deferred frame, visibility, lights and views, effects, particles and farms.
#include "app/tour/renderer.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/tour/flexi.h"
#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/tour.h"
#include "app/tour/ui.h"
#include "app/tour/world.h"
#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "contrib/rx3/sources/lighting/rx3_lightprobe.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/materials/rx3_animlayers.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/materials/rx3_projectormaterial.h"
#include "contrib/rx3/sources/materials/rx3_selfillum.h"
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particlevertexbuffer.h"
#include "contrib/rx3/sources/particles/rx3_particlevisual.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectbloom.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectsgenerated.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectshake.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectsmain.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectspasses.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/rendering2d/rx3_pointerlist.h"
#include "contrib/rx3/sources/rendering2d/rx3_renderer2d.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/visibility/rx3_gridvolume.h"
#include "contrib/rx3/sources/visibility/rx3_plainvolume.h"
#include "contrib/rx3/sources/visibility/rx3_portallink.h"
#include "contrib/rx3/sources/visibility/rx3_treevolume.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "contrib/rx3/sources/visibility/rx3_volumeshape.h"
#include "contrib/rx3/sources/visuals/extensions/rx3_objectextensions.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "contrib/rx3/sources/visuals/rx3_ocean.h"
#include "contrib/rx3/sources/visuals/rx3_projectors.h"
#include "contrib/rx3/sources/visuals/rx3_shprobe.h"
#include "contrib/rx3/sources/visuals/rx3_spritepack.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "contrib/vid/sources/common/videoplayer/vip_videoplayerimpl.h"
#include "contrib/vid/sources/videoplayer/videoplayer_player.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_texslots.h"
#include "engine/types/graphic/cammodifier.h"
#include "engine/types/graphic/gfxsceneobjects.h"
#include "engine/types/graphic/ligmodifier.h"
#include "engine/types/graphic/projectormodifiers.h"
#include "engine/types/graphic/vpmodifier.h"
#include "engine/types/vif/vifmodifier.h"
#include "engine/types/vis/vismodifier.h"
#include "keel/memory/ref32.h"

namespace tour {

namespace {

// An item's stamp as the last sample saw it: a new stamp counts one more draw (the first
// sample of an item only takes its stamp).
struct StampSeen {
  const void* item;
  u32 stamp;
};

// The renderer's running totals, taken when the load is over and at the report (the frame
// drawn last is waited for first): their differences give the means after the load.
struct RendererMark {
  u32 frames = 0;         // frames the renderer ran
  u32 statisticFrames = 0;  // frames of the device-call statistics
  u64 deviceCalls = 0;
  u64 drawCalls = 0;
  u64 views = 0;
  u64 visibleBlocks = 0;
  u64 visibleObjects = 0;
  u64 passRuns = 0;
  u64 listObjects[RX3_RenderListCollector::kListCount] = {};
  u64 spriteJobsQueued = 0;    // sprite builds handed to the job worker
  u64 spriteJobsFinished = 0;  // those found done when the frame waited for them
  std::chrono::steady_clock::time_point time;
};

// The renderer tour's state: what its samples took and hold until the report.
struct RendererState {
  std::vector<StampSeen> effectStamps;
  u64 effectDraws = 0;
  u32 effectTypes[7] = {};  // the listed effect objects by effect type (2 lines, 3 lightning, 4 flares, 6 lasso)
  u64 effectTypeDraws[7] = {};  // and their draws
  // The trail visuals on the visual-update list at the last sample, by trail kind (1 rectangles,
  // 2 skids, 3 profiles, 4 ribbons), the frames after the load each was drawn in, and, by kind,
  // those drawn in the last frame with what they showed (the live rectangles, the skid points,
  // the alive profile sections and the triangles joining them, the ribbon bones shown and the
  // samples a bone keeps) and the vertices and indices the last frame's geometry held.
  std::vector<StampSeen> trailStamps;
  u64 trailDraws = 0;
  u32 trailKinds[5] = {};
  struct TrailKindDrawn {
    u32 trails = 0, shown = 0, vertices = 0, indices = 0;
  };
  TrailKindDrawn trailsDrawn[5];
  u32 trailBoneSamples = 0, trailSectionRing = 0, trailTriangles = 0;
  std::vector<StampSeen> particleStamps;
  u64 particleDraws = 0;
  u32 livingParticles = 0;
  u32 particleDrawsLastFrame = 0;
  // The particle systems at the last sample by render family (0 sprites, 1 trails, 2 meshes,
  // 3 none) with their living particles, the trail positions a trail system keeps and the
  // systems emitting from a cylinder.
  u32 familySystems[4] = {};
  u32 familyLiving[4] = {};
  u32 trailPositions = 0;
  u32 cylinderSystems = 0;
  // The trail particles' fastest speed and lowest height at the last sample (their model's drag
  // and floor modifiers act on both), and the modifier slots their model has on.
  f32 trailFastest = 0.0f, trailLowest = 0.0f;
  u32 trailModifiers = 0;
  // The systems running a texture sheet (render family 4) at the last sample: their sheet, their
  // living particles in their first two phases, the frames those show (a bit a frame), the
  // spin rates drawn and the largest angle turned, and the particles emitted and died since
  // their emitter started.
  u32 sheetSystems = 0, sheetFramesX = 0, sheetFramesY = 0, sheetPhases = 0;
  u32 sheetLiving[2] = {};
  u64 sheetFramesShown = 0;
  f32 sheetSpinMin = 0.0f, sheetSpinMax = 0.0f, sheetAngleMax = 0.0f;
  u32 sheetEmitted = 0, sheetDied = 0;
  // The mesh-particle systems (render family 2) at the last sample: those sorting by depth, the
  // instances their mesh lists hold and the mesh visuals, the living particles of the sorted
  // copies, the nearest and farthest of them, and the copies out of far-to-near order.
  u32 meshSorted = 0, meshInstances = 0, meshVisuals = 0, meshSortedLiving = 0, meshOutOfOrder = 0;
  f32 meshNearest = 0.0f, meshFarthest = 0.0f;
  u64 drawMark = 0;
  bool lastFrameLogged = false;
  u32 shadowMapRenders = 0;
  std::vector<StampSeen> spritePackStamps;
  RX3_DeferredPipeline::Statistics pipelineAtLastFrame = {};
  u64 postEffectDrawsAtLastFrame[18] = {};  // each post effect's own draws, by chain slot
  RendererMark markAtLoad;
  u32 viewpointRequests = 0;
  u32 viewpointFrame = VpModifier::kNoFrame;
};
RendererState g_Renderer;

// Whether the last frame's render lists prepared the object: an object that changes every frame
// carries the scene counter, any other the frame counter of the draw data it was built with.
bool StampedThisFrame(const RX3_Object* object) {
  return object->GetFrameStamp() == RX3_RenderList::WantedFrameStamp(object->GetFlags());
}

bool StampAdvanced(std::vector<StampSeen>& seen, const void* item, u32 stamp) {
  auto it = std::find_if(seen.begin(), seen.end(), [item](const StampSeen& s) { return s.item == item; });
  if (it == seen.end()) {
    seen.push_back({item, stamp});
    return false;
  }
  if (it->stamp == stamp) return false;
  it->stamp = stamp;
  return true;
}

// The effect objects on the renderer's visual-update list, and the frames since the load in
// which each was drawn (its scene object took a new frame stamp), sampled after every frame.

// Calls visit(object, visual) for each scene object on the renderer's visual-update list whose
// visual is of the kind, with the renderer locked.
template <class Visit>
void ForEachListedVisual(RX3_Renderer& renderer, RX3_VisualKindId kind, Visit visit) {
  renderer.LockRenderer();
  if (const RX3_PointerList* list = renderer.GetSimulatedObjects()) {
    for (u32 i = 0; i < list->Count(); ++i) {
      const auto* object = static_cast<const RX3_SceneObject*>((*list)[i]);
      const RX3_Visual* visual = object ? object->GetVisual() : nullptr;
      if (visual && visual->GetTemplate() == RX3_GetVisualKindTemplate(kind)) visit(object, visual);
    }
  }
  renderer.UnlockRenderer();
}

u32 SampleListedEffects() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return 0;
  u32 objects = 0;
  u32 byType[7] = {};
  auto count = [&objects, &byType](const RX3_SceneObject* object, const RX3_Visual* visual) {
    ++objects;
    const u16 type = static_cast<const RX3_EFFects*>(visual)->GetEffectType();
    if (type < 7) ++byType[type];
    if (StampAdvanced(g_Renderer.effectStamps, object, object->GetFrameStamp())) {
      ++g_Renderer.effectDraws;
      if (type < 7) ++g_Renderer.effectTypeDraws[type];
    }
  };
  ForEachListedVisual(*renderer, RX3_VisualKindId::kEFFects, count);
  std::copy(std::begin(byType), std::end(byType), g_Renderer.effectTypes);
  return objects;
}

// The trail visuals on the visual-update list, and of those drawn in the last frame, by kind, the
// geometry the frame wrote and what it showed: live rectangles, skid points, the profile's alive
// sections (of its ring) and the triangles joining them, the ribbon bones shown (all but the
// hidden, mode 0), each drawn over the samples its history keeps.
void SampleListedTrails(s32 frame) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  u32 kinds[5] = {};
  RendererState::TrailKindDrawn drawn[5];
  u32 samples = 0, ring = 0, triangles = 0;
  auto sample = [&](const RX3_SceneObject* object, const RX3_Visual* visual) {
    const auto* trail = static_cast<const RX3_TRG*>(visual);
    const u32 kind = trail->GetTrailKind();
    if (kind >= 5) return;
    ++kinds[kind];
    if (StampAdvanced(g_Renderer.trailStamps, object, object->GetFrameStamp()) && frame > LoadedFrame())
      ++g_Renderer.trailDraws;
    if (!StampedThisFrame(object)) return;
    RendererState::TrailKindDrawn& d = drawn[kind];
    ++d.trails;
    d.vertices += trail->GetFrameVertexCount();
    d.indices += trail->GetFrameIndexCount();
    if (const TrailRectData* rects = trail->RectData()) d.shown += rects->liveCount;
    if (const TrailSkidData* skid = trail->SkidData()) d.shown += skid->liveCount;
    if (const TrailProfilerData* profile = trail->mpt_Profiler()) {
      for (u32 s = 0; profile->sectionFlags && s < profile->ringSize; ++s)
        if (profile->sectionFlags[s]) ++d.shown;
      ring = profile->ringSize;
      triangles += profile->triangleCount;
    }
    if (const TrailXMenData* bones = trail->mpt_XMen()) {
      for (u32 b = 0; bones->pt_Trail && b < bones->boneCount; ++b)
        if (bones->pt_Trail[b].mode != 0) ++d.shown;
      samples = 1u << bones->historyExponent;
    }
  };
  ForEachListedVisual(*renderer, RX3_VisualKindId::kTRG, sample);
  std::copy(std::begin(kinds), std::end(kinds), g_Renderer.trailKinds);
  std::copy(std::begin(drawn), std::end(drawn), g_Renderer.trailsDrawn);
  g_Renderer.trailBoneSamples = samples;
  g_Renderer.trailSectionRing = ring;
  g_Renderer.trailTriangles = triangles;
}

// The particle effects on the visual-update list: their living particles at the last
// sample, and how often a system's draw binding was built anew (once a frame it is drawn).

struct SheetSample {
  u32 systems = 0, framesX = 0, framesY = 0, phases = 0;
  u32 living[2] = {};
  u64 framesShown = 0;
  f32 spinMin = 0.0f, spinMax = 0.0f, angleMax = 0.0f;
  u32 emitted = 0, died = 0;
  bool seen = false;
};

// A texture-sheet system's living particles: the sheet frame each shows, read back from its UV
// corners (orientation 0: U0 = column / X, V1 = 1 - row / Y), its spin and the angle it turned.
// Every particle emitted and no longer living has died at the end of its last phase.
void SampleSheetSystem(const RX3_ParticleSystem& system, const RX3_ParticleGenerator& generator, SheetSample& out) {
  ++out.systems;
  out.framesX = std::max<u32>(generator.shorts105[0], 1);
  out.framesY = std::max<u32>(generator.shorts105[1], 1);
  out.phases = generator.phaseCount;
  out.emitted += system.emitted;
  out.died += system.emitted - system.liveCount;
  for (u32 k = 0; k < system.highWater && system.particles; ++k) {
    const RX3_Particle* p = system.ParticleAt(k);
    if (p->phase < 0) continue;
    if (p->phase < 2) ++out.living[p->phase];
    const u32 column = static_cast<u32>(std::lround(p->current.u0 * static_cast<f32>(out.framesX)));
    const u32 row = static_cast<u32>(std::lround((1.0f - p->current.v1) * static_cast<f32>(out.framesY)));
    const u32 frame = row * out.framesX + column;
    if (frame < 64) out.framesShown |= u64{1} << frame;
    if (!out.seen || p->spin.x < out.spinMin) out.spinMin = p->spin.x;
    if (!out.seen || p->spin.x > out.spinMax) out.spinMax = p->spin.x;
    out.angleMax = std::max(out.angleMax, std::fabs(p->angle0));
    out.seen = true;
  }
}

struct MeshSample {
  u32 sorted = 0, instances = 0, visuals = 0, sortedLiving = 0, outOfOrder = 0;
  f32 nearest = 0.0f, farthest = 0.0f;
};

// A mesh-particle system: the instances its mesh lists hold for the frame, and its sorted copy
// of the pool (free slots keep their last key and are skipped): a living particle nearer than
// the one before it is in order, one farther is counted out of order.
void SampleMeshSystem(const RX3_ParticleSystem& system, MeshSample& out) {
  out.visuals += system.meshSlotCount;
  for (u32 i = 0; i < system.meshSlotCount && system.meshSlotLists; ++i)
    if (const RX3_MeshList* list = system.meshSlotLists[i]) out.instances += list->GetActiveCount();
  if (!system.depthSort || !system.sortedParticles) return;
  ++out.sorted;
  const auto* sorted = reinterpret_cast<const RX3_Particle*>(system.sortedParticles);
  f32 previous = -1.0f;
  for (u32 k = 0; k < std::min(system.highWater, system.capacity); ++k) {
    if (sorted[k].phase < 0) continue;
    const f32 distance = std::sqrt(sorted[k].sortKey);
    if (previous >= 0.0f && distance > previous) ++out.outOfOrder;
    if (out.sortedLiving == 0 || distance < out.nearest) out.nearest = distance;
    if (out.sortedLiving == 0 || distance > out.farthest) out.farthest = distance;
    previous = distance;
    ++out.sortedLiving;
  }
}

void SampleParticles() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  u32 living = 0;
  u32 drawn = 0;
  u32 familySystems[4] = {}, familyLiving[4] = {}, trailPositions = 0, cylinders = 0, trailModifiers = 0;
  SheetSample sheet;
  MeshSample meshes;
  f32 fastest = 0.0f, lowest = 0.0f;
  bool seenTrail = false;
  auto sample = [&](const RX3_SceneObject*, const RX3_Visual* visual) {
    const auto* particles = static_cast<const RX3_PARticule*>(visual);
    for (u32 s = 0; s < particles->GetSystemCount(); ++s) {
      const RX3_ParticleSystem* system = particles->GetSystem(s);
      if (!system) continue;
      living += system->liveCount;
      if (const RX3_ParticleGenerator* generator = system->generator) {
        const u32 family = generator->renderFamily < 4 ? generator->renderFamily : 3;
        ++familySystems[family];
        familyLiving[family] += system->liveCount;
        if (family == 1) {
          trailPositions = generator->trailNumOlds;
          trailModifiers = static_cast<u32>(std::popcount(generator->parFlags >> 24));
          for (u32 k = 0; k < system->highWater && system->particles; ++k) {
            const RX3_Particle* p = system->ParticleAt(k);
            if (p->phase < 0) continue;
            const f32 speed = mth::Length(p->velocity);
            if (!seenTrail || speed > fastest) fastest = speed;
            if (!seenTrail || p->position.z < lowest) lowest = p->position.z;
            seenTrail = true;
          }
        }
        if (generator->shapeKind == RX3_ParticleGenerator::kCylinder) ++cylinders;
        if (generator->renderFamily == 4) SampleSheetSystem(*system, *generator, sheet);
        if (generator->renderFamily == 2) SampleMeshSystem(*system, meshes);
      }
      if (!system->binding || !system->binding->rangeCount) continue;
      if (StampAdvanced(g_Renderer.particleStamps, system, system->binding->stamp)) {
        ++g_Renderer.particleDraws;
        ++drawn;
      }
    }
  };
  ForEachListedVisual(*renderer, RX3_VisualKindId::kPARticule, sample);
  g_Renderer.livingParticles = living;
  g_Renderer.particleDrawsLastFrame = drawn;
  std::copy(std::begin(familySystems), std::end(familySystems), g_Renderer.familySystems);
  std::copy(std::begin(familyLiving), std::end(familyLiving), g_Renderer.familyLiving);
  g_Renderer.trailPositions = trailPositions;
  g_Renderer.cylinderSystems = cylinders;
  g_Renderer.trailFastest = fastest;
  g_Renderer.trailLowest = lowest;
  g_Renderer.trailModifiers = trailModifiers;
  g_Renderer.sheetSystems = sheet.systems;
  g_Renderer.sheetFramesX = sheet.framesX;
  g_Renderer.sheetFramesY = sheet.framesY;
  g_Renderer.sheetPhases = sheet.phases;
  std::copy(std::begin(sheet.living), std::end(sheet.living), g_Renderer.sheetLiving);
  g_Renderer.sheetFramesShown = sheet.framesShown;
  g_Renderer.sheetSpinMin = sheet.spinMin;
  g_Renderer.sheetSpinMax = sheet.spinMax;
  g_Renderer.sheetAngleMax = sheet.angleMax;
  g_Renderer.sheetEmitted = sheet.emitted;
  g_Renderer.sheetDied = sheet.died;
  g_Renderer.meshSorted = meshes.sorted;
  g_Renderer.meshInstances = meshes.instances;
  g_Renderer.meshVisuals = meshes.visuals;
  g_Renderer.meshSortedLiving = meshes.sortedLiving;
  g_Renderer.meshOutOfOrder = meshes.outOfOrder;
  g_Renderer.meshNearest = meshes.nearest;
  g_Renderer.meshFarthest = meshes.farthest;
}

// The draws of the last frame: the device's count against the draw calls its call log
// recorded (logging is on for that frame only).

// Shadow maps drawn since the last frame's log started (the pool's draw observer).
void CountShadowMapRender(RX3_ShadowMap*, u32) { ++g_Renderer.shadowMapRenders; }

// The sprite packs of the GPU sprite manager with their frame stamps at the start of the
// last frame (a pack collected into a render list takes the frame's stamp), and the
// pipeline's totals then.
constexpr u32 kNeverStamped = 0xFFFFFFFFu;  // a renderer object's stamp before its first frame

void StartLastFrameLog(RX3_Renderer& renderer) {
  renderer.WaitRenderThread();
  renderer.LockRenderer();
  g_Renderer.spritePackStamps.clear();
  if (const RX3_SpriteBatchRegistry* sprites = RX3_SpriteBatchRegistry::Current())
    for (u32 i = 0; i < sprites->GetPackCount(); ++i)
      StampAdvanced(g_Renderer.spritePackStamps, sprites->GetPack(i), sprites->GetPack(i)->GetFrameStamp());
  if (RX3_DeferredPipeline* pipeline = renderer.GetPipeline()) {
    g_Renderer.pipelineAtLastFrame = pipeline->GetStatistics();
    for (u32 i = 0; i < 18; ++i)
      if (const RX3_PostEffect* effect = pipeline->GetPostChain().GetEffect(i))
        g_Renderer.postEffectDrawsAtLastFrame[i] = effect->figures.draws;
  }
  renderer.UnlockRenderer();
  g_Renderer.shadowMapRenders = 0;
  if (RX3_ShadowMapPool* pool = RX3_GetShadowMapPool()) pool->SetDrawObserver(&CountShadowMapRender);
  g_Renderer.drawMark = GRD_GetDrawCallCount();
  pd3d9::control::ClearCallLog();
  pd3d9::control::SetCallLogEnabled(true);
  g_Renderer.lastFrameLogged = true;
}

RendererMark TakeRendererMark(RX3_Renderer& renderer) {
  RendererMark mark;
  renderer.WaitRenderThread();
  renderer.LockRenderer();
  const RX3_Renderer::FrameStatistics& statistics = renderer.GetFrameStatistics();
  mark.statisticFrames = statistics.frames;
  mark.deviceCalls = statistics.deviceCalls;
  mark.drawCalls = statistics.drawCalls;
  if (const RX3_DeferredPipeline* pipeline = renderer.GetPipeline()) {
    const RX3_DeferredPipeline::Statistics& s = pipeline->GetStatistics();
    mark.views = s.views;
    mark.visibleBlocks = s.visibleBlocks;
    mark.visibleObjects = s.visibleObjects;
    mark.passRuns = pipeline->GetPassRunCount();
    for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i) mark.listObjects[i] = s.listObjects[i];
  }
  if (const RX3_ParticleVertexBuffer* vertices = renderer.GetParticleVertexBuffer()) {
    mark.spriteJobsQueued = vertices->GetQueuedJobTotal();
    mark.spriteJobsFinished = vertices->GetFinishedJobTotal();
  }
  mark.frames = renderer.GetFrameCount();
  renderer.UnlockRenderer();
  mark.time = std::chrono::steady_clock::now();
  return mark;
}

// The means per frame after the load, from the two marks.
struct AfterLoad {
  RendererMark now;
  double frames = 1.0;           // renderer frames after the load (at least 1)
  double statisticFrames = 1.0;  // frames of the device-call statistics after the load
  double Mean(u64 total, u64 atLoad) const { return static_cast<double>(total - atLoad) / frames; }
};

AfterLoad TakeAfterLoad(RX3_Renderer& renderer) {
  AfterLoad after;
  after.now = TakeRendererMark(renderer);
  if (after.now.frames > g_Renderer.markAtLoad.frames) after.frames = after.now.frames - g_Renderer.markAtLoad.frames;
  if (after.now.statisticFrames > g_Renderer.markAtLoad.statisticFrames)
    after.statisticFrames = after.now.statisticFrames - g_Renderer.markAtLoad.statisticFrames;
  return after;
}

// What the render lists hold, in words; the lists without a use of their own hold "other objects".
const char* ListWords(const char* list) {
  static const struct {
    const char* list;
    const char* words;
  } kWords[] = {{"OpaqueList", "opaque objects"},
                {"FlareList", "lens flares"},
                {"GBufferList", "G-buffer objects"},
                {"FinalShadingList", "final-shading objects"},
                {"DecalWriteList", "decals"},
                {"DecalReadList", "decal receivers"},
                {"CrackDirtList", "crack-and-dirt layers"},
                {"EarlyTransparencyList", "early transparent objects"},
                {"TransparencyList", "transparent objects"},
                {"RefractionPerturbationList", "refracting objects"},
                {"ReflectionList", "reflecting objects"},
                {"ZColor2List", "second-depth objects"},
                {"LightList", "lights"},
                {"CallbackList", "drawing callbacks"},
                {"BloomList", "bloom objects"},
                {"PostProcessMaskList", "post-process masks"},
                {"ProjectorList", "projectors"},
                {"SmogList", "smog objects"},
                {"VolumeLightList", "volume lights"},
                {"WispList", "UI layers"}};
  for (const auto& w : kWords)
    if (std::strcmp(w.list, list) == 0) return w.words;
  return "other objects";
}

// The renderer: its thread's frames and presents, the means per frame after the load, the
// main view's passes and draws in the last frame, and the back buffer read back after the
// last present (it shows the clear to the background colour).
void ReportRendererSection(RX3_Renderer& renderer) {
  ReportSection("renderer");
  const AfterLoad after = TakeAfterLoad(renderer);
  renderer.LockRenderer();
  if (renderer.IsThreaded() && renderer.GetRenderThreadFrameCount() > 0)
    ReportLine("\"%s\" drew %u frames, %u presents", renderer.GetRenderThreadName(),
               renderer.GetRenderThreadFrameCount(), renderer.GetPresentCount());
  std::string means;
  AppendCount(means, static_cast<double>(after.now.deviceCalls - g_Renderer.markAtLoad.deviceCalls) / after.statisticFrames,
              "device calls", "%.1f");
  AppendCount(means, static_cast<double>(after.now.drawCalls - g_Renderer.markAtLoad.drawCalls) / after.statisticFrames,
              "draw calls", "%.1f");
  AppendCount(means, after.Mean(after.now.views, g_Renderer.markAtLoad.views), "views", "%.2f");
  AppendCount(means, after.Mean(after.now.passRuns, g_Renderer.markAtLoad.passRuns), "passes", "%.2f");
  AppendCount(means, after.Mean(after.now.visibleBlocks, g_Renderer.markAtLoad.visibleBlocks), "visible blocks", "%.2f");
  AppendCount(means, after.Mean(after.now.visibleObjects, g_Renderer.markAtLoad.visibleObjects), "visible objects", "%.2f");
  if (!means.empty()) ReportLine("per frame after the load: %s", means.c_str());
  if (const RX3_DeferredPipeline* pipeline = renderer.GetPipeline()) {
    std::string order;
    std::string draws;
    for (u32 i = 0; i < pipeline->GetMainViewPassCount(); ++i) {
      order += ' ';
      order += pipeline->GetMainViewPass(i);
      if (const u32 n = pipeline->GetMainViewPassDraws(i))
        draws += (draws.empty() ? "" : ", ") + std::string(pipeline->GetMainViewPass(i)) + ' ' + std::to_string(n);
    }
    if (!order.empty()) ReportLine("the main view's passes in order:%s", order.c_str());
    if (!draws.empty()) ReportLine("the main view's draw calls in the last frame: %s", draws.c_str());
  }
  if (g_Renderer.lastFrameLogged) {
    pd3d9::control::SetCallLogEnabled(false);
    u64 logged = 0;
    for (const pd3d9::control::LoggedCall& call : pd3d9::control::CallLog())
      logged += call.name.rfind("Draw", 0) == 0;
    NoteUiMovieDraws(pd3d9::control::CallLog());
    NoteSkinnedDraws(pd3d9::control::CallLog());
    pd3d9::control::ClearCallLog();
    ReportLine("the last frame made %llu draw calls; the device logged %llu draws",
               static_cast<unsigned long long>(GRD_GetDrawCallCount() - g_Renderer.drawMark),
               static_cast<unsigned long long>(logged));
  }
  if (const RX3_ProjectorService* projectors = RX3_ProjectorService::Get(); projectors && projectors->GetProjectorCount())
    ReportLine("%u projector(s) registered", projectors->GetProjectorCount());
  u32 colour = 0;
  const u32 background = renderer.GetBackgroundColor();
  if (!renderer.ReadTexture(renderer.GetBackBufferColor(), reinterpret_cast<u8*>(&colour), 4, 1, 1, 0, 0, false))
    ReportLine("back buffer not read");
  else if (colour == background)
    ReportLine("back buffer 0x%08X: cleared to the background colour 0x%08X", colour, background);
  else
    ReportLine("back buffer 0x%08X: not the background colour 0x%08X", colour, background);
  renderer.UnlockRenderer();
}

// The main view's draws of the named pass in its last frame.
u32 PassDraws(const RX3_DeferredPipeline& pipeline, const char* pass) {
  u32 draws = 0;
  for (u32 i = 0; i < pipeline.GetMainViewPassCount(); ++i)
    if (std::strcmp(pipeline.GetMainViewPass(i), pass) == 0) draws += pipeline.GetMainViewPassDraws(i);
  return draws;
}

// The strings the scripts put on the text display, and the first one's text (its
// characters below 128; others as '?').
void ReportTextDisplayStrings() {
  StringDisplay* display = StringDisplay::Get();
  if (!display) return;
  u32 strings = 0;
  const char16_t* first = nullptr;
  for (u32 i = 0; i < display->GetStringCapacity(); ++i) {
    const char16_t* text = display->GetText(static_cast<s32>(i));
    if (!text) continue;
    ++strings;
    if (!first) first = text;
  }
  if (!strings) return;
  std::string narrow;
  for (const char16_t* c = first; *c && narrow.size() < 60; ++c) narrow += *c < 128 ? static_cast<char>(*c) : '?';
  ReportLine("[text display] %u string(s) from the scripts, the first reading \"%s\"", strings, narrow.c_str());
}

// What bloom's optional parts, the temporal anti-aliasing and the vignetting gave the last
// frame, one line each while its switch is on: the draws of their own passes, the targets
// they keep and the constants their parameters made for the main pass.
void ReportPostEffectParts(const RX3_PostProcessChain& chain) {
  using PP = RX3_PostProcessParams;
  const PP& p = chain.params;
  if (const RX3_PostEffectBloom* bloom = chain.GetBloom()) {
    const RX3_PostEffectBloom::RenderCounts& counts = bloom->GetLastRenderCounts();
    if (p.P(PP::kStarsOn))
      ReportLine("[post effect star streaks] %u draw(s) in the last frame (2 directions of %u steps and their "
                 "merge), %.2f percent longer each step, vertex constant 10 z %.3f",
                 counts.starDraws, RX3_PostEffectBloom::kStarSteps, p.F(PP::kStarLength),
                 p.F(PP::kStarIntensity) * 0.2f);
    if (p.P(PP::kGodRaysOn))
      ReportLine("[post effect god rays] %u draw(s) in the last frame (a threshold at %.2f and %u radial "
                 "passes), the sun at (%.2f, %.2f) on the screen at intensity %.2f",
                 counts.godRayDraws, p.F(PP::kGodRayThreshold), RX3_PostEffectBloom::kGodRayPasses,
                 bloom->GetSunScreenU(), bloom->GetSunScreenV(), bloom->GetSunIntensity());
    if (p.P(PP::kHdrAdaptationOn)) {
      const RX3_Texture* target = bloom->GetLuminanceTarget(0);
      ReportLine("[post effect luminance adaptation] %u draw(s) down to a %u x %u luminance target in the last "
                 "frame; %u read-back(s) since the start, the last measuring %.3f, adapted luminance %.3f "
                 "(limits %.2f to %.2f, rate %.2f)",
                 counts.luminanceDraws, target ? target->GetWidth() : 0u, target ? target->GetHeight() : 0u,
                 bloom->GetReadBackCount(), bloom->GetMeasuredLuminance(), bloom->GetAdaptedLuminance(),
                 p.F(PP::kLuminanceMin), p.F(PP::kLuminanceMax), p.F(PP::kAdaptationRate));
    }
    if (p.P(PP::kBloomDepthFogOn)) {
      f32 c38[4], c39[4], c40[4];
      RX3_PostEffectBloom::DepthFogConstants(p, c38, c39, c40);
      ReportLine("[post effect bloom depth fog] from %.1f to %.1f: pixel constants 38 (%.3f, %.3f, %.3f, %.4f), "
                 "39 (%.3f, %.3f, %.3f, %.3f), 40 (%.2f, %.2f, %.2f, %.2f)",
                 p.F(PP::kFogNear), p.F(PP::kFogFar), c38[0], c38[1], c38[2], c38[3], c39[0], c39[1], c39[2],
                 c39[3], c40[0], c40[1], c40[2], c40[3]);
    }
  }
  const u32 active = chain.GetActiveEffects();
  if (p.enableMask & (1u << PP::kTAA)) {
    const RX3_PostEffect* taa = chain.GetEffect(PP::kTAA);
    const RX3_Texture* previous = chain.GetPreviousCopy();
    ReportLine("[post effect temporal anti-aliasing] %s main pass %u of %u; \"PreviousCopy\" %u x %u, copied "
               "after pass 0 and read at sampler 7",
               (active & (1u << PP::kTAA)) ? "in" : "not in", taa ? taa->pass : 0u, chain.GetPassCount(),
               previous ? previous->GetWidth() : 0u, previous ? previous->GetHeight() : 0u);
  }
  if (p.enableMask & (1u << PP::kVignetting)) {
    const auto* texture = static_cast<const RX3_Texture*>(Keel::FromRef32(p.vignette.textureA));
    f32 c36[4];
    RX3_PostEffectVignetting::ComputeConstant(p, c36);
    ReportLine("[post effect vignetting] %s; texture $k%08X at sampler 8, pixel constant 36 (%.2f, %.2f, %.2f, "
               "%.2f)",
               (active & (1u << PP::kVignetting)) ? "in main pass 1" : "not drawn", texture ? texture->GetKey() : 0u,
               c36[0], c36[1], c36[2], c36[3]);
  }
}

// The font material the scripts gave the text display (its fonts), the glyph quads of the
// string it laid out last, and what the 2D renderer drew in the last frame.
void ReportTextDisplayGlyphs(RX3_Renderer& renderer) {
  StringDisplay* display = StringDisplay::Get();
  const RX3_Renderer2D* r2d = renderer.Get2DRenderer();
  if (!display || !r2d) return;
  if (!display->GetFontMaterial()) {
    ReportLine("[text display] no font material: nothing laid out");
    return;
  }
  ReportLine("[text display] font material of %u font(s) from the scripts; the last string laid out in %u glyph "
             "quad(s); the 2D renderer drew %u quad(s) in %u draw(s) in the last frame",
             display->GetFontCount(), display->GetQuadCount(), r2d->GetLastSceneQuads(), r2d->GetLastSceneDraws());
}

// What each part of the deferred frame drew in the last frame, one line a part, its figures
// first: geometry, particles, the sun, shadows, the sky, environment lights, ambient
// occlusion, sprite packs, post effects, text display.
// The material kinds the world's visuals drew with in the last frame: for each visual the last
// frame stamped, every material of its multi-material's sets, by kind (its class name without
// the "RX3_material_" prefix), in the order first met.
std::string DrawnMaterialKinds(WorldManager& manager) {
  std::vector<std::pair<std::string, u32>> kinds;
  ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
    const VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
    if (!object || !StampedThisFrame(object)) return;
    const RX3_MultiMaterial* multi = object->GetMultiMaterial();
    for (u32 s = 0; multi && s < multi->GetCount(); ++s) {
      const RX3_MaterialSet* set = multi->GetSet(s);
      for (u32 m = 0; set && m < set->GetMaterialCount(); ++m) {
        const RX3_Material* material = set->GetMaterial(m);
        if (!material || !material->GetClassName()) continue;
        std::string kind = material->GetClassName();
        if (kind.rfind("RX3_material_", 0) == 0) kind = kind.substr(13);
        auto found = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
        if (found == kinds.end()) kinds.push_back({kind, 1});
        else ++found->second;
      }
    }
  });
  std::string text;
  for (const auto& [kind, count] : kinds) text += (text.empty() ? "" : ", ") + kind + ' ' + std::to_string(count);
  return text;
}

// The projector materials of the visuals drawn in the last frame (an object's own copy of a set
// in place of the shared one): the projections they hold, those whose texture was found, and
// where the first one's projector stands in the world (the material's last update placed it from
// its object; its vertex block keeps the negated translation).
struct ProjectorMaterialsDrawn {
  u32 materials = 0, projections = 0, textured = 0;
  mth::Vector3 origin = {0.0f, 0.0f, 0.0f};
};

ProjectorMaterialsDrawn DrawnProjectorMaterials(WorldManager& manager) {
  ProjectorMaterialsDrawn out;
  ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
    const VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
    if (!object || !StampedThisFrame(object)) return;
    const RX3_MultiMaterial* multi = object->GetMultiMaterial();
    for (u32 s = 0; multi && s < multi->GetCount(); ++s) {
      // The object's own copy of the set, where it has one, is the one drawn.
      const RX3_MaterialSet* set = object->FindInstanceMaterialSet(s);
      if (!set) set = multi->GetSet(s);
      for (u32 m = 0; set && m < set->GetMaterialCount(); ++m) {
        const auto* projector = dynamic_cast<const RX3_material_Projector*>(set->GetMaterial(m));
        if (!projector) continue;
        if (!out.materials++ && projector->GetProjectionCount()) {
          const f32* row = projector->GetVertexBlock() + 4 * RX3_material_Projector::kTranslationRow;
          out.origin = {-row[0], -row[1], -row[2]};
        }
        out.projections += projector->GetProjectionCount();
        for (u32 p = 0; p < projector->GetProjectionCount(); ++p)
          if (projector->GetProjection(p).texture) ++out.textured;
      }
    }
  });
  return out;
}

// The primitive lists of the visuals drawn in the last frame: their triangles and ranges, the
// ranges whose material sorts their triangles back to front, and the sorts that ordered
// triangles since each list was made (a list is sorted when its object is prepared for a new
// frame stamp).
struct PrimitiveListsDrawn {
  u32 lists = 0, triangles = 0, ranges = 0, sortedRanges = 0, sorts = 0;
};

PrimitiveListsDrawn DrawnPrimitiveLists(WorldManager& manager) {
  PrimitiveListsDrawn out;
  ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
    const VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
    if (!object || !StampedThisFrame(object) || !object->GetVisual()) return;
    const RX3_geometric* geometry = object->GetVisual()->GetGeometricFor(object);
    const auto* list = geometry ? dynamic_cast<const RX3_PrimitiveList*>(geometry->GetRangeList()) : nullptr;
    if (!list) return;
    ++out.lists;
    out.triangles += list->GetIndexCount() / 3;
    out.ranges += list->GetRangeCount();
    out.sorts += list->GetSortBlockCount();
    const RX3_MultiMaterial* multi = object->GetMultiMaterial();
    for (u32 i = 0; i < list->GetRangeCount(); ++i) {
      const RX3_DrawRange& range = list->GetRange(i);
      const RX3_MaterialSet* set = RX3_MultiMaterial::GetMaterialSet(multi, range.word0 & 0xFFFF, object);
      if (set && (set->GetCombinedFlags() & RX3_PrimitiveList::kSortedMaterialFlags) &&
          set->GetCombinedFlags() != RX3_MaterialSet::kNoFlags)
        ++out.sortedRanges;
    }
  });
  return out;
}

// The textures a video player draws into: the first one's size and video, the frames its
// player's renderer drew into it and where the player stands. Under the renderer lock, which
// the video module's instances share.
void ReportVideoTextures() {
  u32 textures = 0;
  const RX3_Texture* first = nullptr;
  const RX3_VideoPlayerSource* source = nullptr;
  for (u32 slot = 0; slot < RX3_TextureTable::GetSlotCount(); ++slot) {
    const RX3_Texture* texture = RX3_TextureTable::GetAt(slot);
    const auto* video = texture ? dynamic_cast<const RX3_VideoPlayerSource*>(texture->GetSource()) : nullptr;
    if (!video) continue;
    if (!textures++) {
      first = texture;
      source = video;
    }
  }
  if (!textures) return;
  const auto* instance = static_cast<const VideoPlayerInstance*>(source->GetPlayer());
  const videoplayer::Player* player = instance ? instance->GetPlayer() : nullptr;
  const RX3_PlayerVideoRenderer* sink = instance ? instance->GetVideoRenderer() : nullptr;
  if (!player || !sink) {
    ReportLine("[video textures] %u video texture(s); the first, $k%08X of %u x %u, names $k%08X and has no player",
               textures, first->GetKey(), first->GetWidth(), first->GetHeight(), source->m_VideoKey);
    return;
  }
  const videoplayer::Extract* extract = player->GetCurrentExtract();
  const char* state = player->IsPaused()     ? "paused"
                      : player->IsPlaying()  ? "playing"
                      : player->IsFinished() ? "finished"
                                             : "stopped";
  ReportLine("[video textures] %u video texture(s); the first, $k%08X of %u x %u (%s device texture), plays $k%08X: "
             "%d x %d frames at %.2f fps, %u drawn into the texture by its player (%u shown), the player at frame %d "
             "of %d (%.2f s), %s",
             textures, first->GetKey(), first->GetWidth(), first->GetHeight(),
             first->GetDeviceTexture() ? "with its" : "without a", instance->GetKey(), sink->GetFrameWidth(),
             sink->GetFrameHeight(), extract ? extract->info.frameRate : 0.0,
             sink->GetLastTextureDrawn() == first ? sink->GetTextureDrawCount() : 0u, player->GetFramesShown(),
             player->GetCurrentFrame(), extract ? extract->info.frameCount : 0, player->GetCurrentTime(), state);
}

// The visuals drawn in the last frame whose normals and tangent frames were made with texture
// seams (geometric flag kSeamNormals, with texture coordinates and frames): the points whose
// corners carry more than one texture coordinate, with the normals and tangents their corners
// name (the seam-aware method shares a point's normal across the seam and keeps a tangent for
// each side), the largest angle between one seam point's corner normals, and the handedness
// the build gives each corner's tangent: -1 when (normal x tangent) . binormal < 0, else +1.
struct SeamVisualsDrawn {
  u32 visuals = 0, points = 0, seamPoints = 0, seamCoordinates = 0, seamNormals = 0, seamTangents = 0;
  u32 rightHanded = 0, leftHanded = 0, vertices = 0;
  f32 largestAngle = 0.0f;  // degrees
};

SeamVisualsDrawn DrawnSeamVisuals(WorldManager& manager) {
  SeamVisualsDrawn out;
  ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
    const VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
    if (!object || !StampedThisFrame(object) || !object->GetVisual()) return;
    const RX3_geometric* g = object->GetVisual()->GetGeometricFor(object);
    if (!g || !(g->GetFlags() & RX3_geometric::kSeamNormals) || !g->GetUV0() || !g->GetNormals() ||
        !g->GetTangents() || !g->GetBinormals() || !g->GetPoints())
      return;
    ++out.visuals;
    out.points += g->GetPointCount();
    out.vertices += g->GetVertexPointMapCount();
    struct PointCorners {
      std::vector<u16> coordinates, normals, tangents;
    };
    std::vector<PointCorners> corners(g->GetPointCount());
    auto addOnce = [](std::vector<u16>& list, u16 value) {
      if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
    };
    for (u32 e = 0; e < g->GetElementCount(); ++e) {
      const RX3_GeometricElement* element = g->GetElement(e);
      for (u32 t = 0; element->triangles && t < element->triangleCount; ++t) {
        const RX3_GeometricTriangle& tri = element->triangles[t];
        for (u32 c = 0; c < 3; ++c) {
          if (tri.points[c] >= g->GetPointCount() || tri.normals[c] >= g->GetNormalCount() ||
              tri.tangents[c] >= g->GetTangentCount() || tri.binormals[c] >= g->GetBinormalCount())
            continue;
          PointCorners& at = corners[tri.points[c]];
          addOnce(at.coordinates, tri.uv0[c]);
          addOnce(at.normals, tri.normals[c]);
          addOnce(at.tangents, tri.tangents[c]);
          const mth::Vector3 n = g->GetNormals()[tri.normals[c]], tangent = g->GetTangents()[tri.tangents[c]];
          const mth::Vector3 b = g->GetBinormals()[tri.binormals[c]];
          const mth::Vector3 cross = {n.y * tangent.z - n.z * tangent.y, n.z * tangent.x - n.x * tangent.z,
                                      n.x * tangent.y - n.y * tangent.x};
          (cross.x * b.x + cross.y * b.y + cross.z * b.z < 0.0f ? out.leftHanded : out.rightHanded) += 1;
        }
      }
    }
    for (const PointCorners& at : corners) {
      if (at.coordinates.size() < 2) continue;
      ++out.seamPoints;
      out.seamCoordinates += static_cast<u32>(at.coordinates.size());
      out.seamNormals += static_cast<u32>(at.normals.size());
      out.seamTangents += static_cast<u32>(at.tangents.size());
      for (u16 i : at.normals)
        for (u16 j : at.normals) {
          const mth::Vector3 a = g->GetNormals()[i], b = g->GetNormals()[j];
          const f32 dot = std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0f, 1.0f);
          out.largestAngle = std::max(out.largestAngle, std::acos(dot) * 57.29578f);
        }
    }
  });
  return out;
}

// The screen shake: whether view 0's render parameters ask for it, the view mask that lets a
// view run it (nothing in the system writes one, so it keeps its default 0 and the chain's
// check leaves the shake out of every view), and what the effect did: the frames its view 0
// state ran and its snapshot.
static void ReportShake(const RX3_Renderer& renderer, const RX3_PostProcessChain& chain) {
  const RX3_RenderParams* view0 = renderer.GetViewportParams(0);
  const auto* shake = dynamic_cast<const RX3_PostEffectShake*>(chain.GetEffect(RX3_PostProcessParams::kShake));
  if (!view0 || !shake) return;
  const RX3_PostProcessParams& p = view0->postProcess;
  const bool asked = (p.enableMask >> RX3_PostProcessParams::kShake) & 1u;
  const RX3_Texture* snapshot = shake->GetFirstFrame();
  ReportLine("[post effect shake] %s in view 0's render parameters, its view mask 0x%08X (no part of the system "
             "sets it), so %s; view 0's state %.3f s since its start, snapshot %s",
             asked ? "asked for (effect bit 11)" : "not asked for", p.shake.shakeViewMask,
             p.shake.shakeViewMask ? "the views of its mask run it" : "the chain's check leaves it out of every view",
             shake->GetState(0).elapsed,
             snapshot ? (std::to_string(snapshot->GetWidth()) + " x " + std::to_string(snapshot->GetHeight())).c_str()
                      : "none");
}

// The post effects with generated textures: what colour remap and desaturation gave the main
// pass and baked into view 0's lookup tables (a table entry is 255 times the curve's value at
// entry / 15), and the digital glitch's images, its ring and a texel of its line texture.
static void ReportGeneratedPostEffects(const RX3_PostProcessChain& chain) {
  const RX3_PostProcessParams& p = chain.params;
  if (const auto* remap = dynamic_cast<const RX3_PostEffectColorRemap*>(chain.GetEffect(RX3_PostProcessParams::kColorRemap));
      remap && (chain.GetActiveEffects() & (1u << RX3_PostProcessParams::kColorRemap))) {
    const u32 flags = remap->GetFlags();
    const RX3_PostEffectColorRemap::ViewTables& tables = remap->GetTables(0);
    const auto size = [](const GRD_Texture* t) {
      return t ? std::to_string(t->GetWidth()) + " x " + std::to_string(t->GetHeight()) : std::string("none");
    };
    ReportLine("[post effect colour remap] %s%s%s in the main pass, desaturation %.2f in pixel constant 12 w; "
               "view 0's tables %s (red) and %s (green, blue) baked %u time(s) since the start, red %u at entry 0 "
               "and %u at 15, green %u at 0, blue %u at 0",
               flags & RX3_PostEffectColorRemap::kFlagCurves ? "ENABLE_COLOREMAP" : "",
               flags == 3 ? " and " : "", flags & RX3_PostEffectColorRemap::kFlagDesaturation ? "ENABLE_DESAT" : "",
               p.curves.desaturation, size(tables.redTable).c_str(), size(tables.greenBlueTable).c_str(),
               remap->GetBuildCount(), remap->GetLastRow(0)[0], remap->GetLastRow(0)[15], remap->GetLastRow(1)[0],
               remap->GetLastRow(2)[0]);
  }
  if (const auto* glitch = dynamic_cast<const RX3_PostEffectScanLine*>(chain.GetEffect(RX3_PostProcessParams::kScanLine));
      glitch && (chain.GetActiveEffects() & (1u << RX3_PostProcessParams::kScanLine))) {
    u32 packets = 0;
    for (u32 i = 0; i < glitch->GetCapacity(); ++i) packets += glitch->GetPacket(i).w != 0;
    // The first packet's top-left texel, or the base map's texel (5, 7) when the ring is empty.
    u32 x = 5, y = 7;
    for (u32 i = 0; i < glitch->GetCapacity(); ++i)
      if (glitch->GetPacket(i).w) {
        x = static_cast<u32>(glitch->GetPacket(i).x);
        y = static_cast<u32>(glitch->GetPacket(i).y);
        break;
      }
    const u32 texel = glitch->GetPixels() ? glitch->GetPixels()[y * RX3_PostEffectScanLine::kLineWidth + x] : 0;
    ReportLine("[post effect scan lines] %u image(s) drawn into \"PrevFrameTexture\" since the start, the last "
               "%u x %u; line texture %u x %u, %u packet(s) in %u ring slot(s) (respawn period %u, packets up to "
               "%u wide), the last frame %s; texel (%u, %u) = 0x%08X",
               glitch->GetDrawCount(), glitch->GetLastWidth(), glitch->GetLastHeight(),
               RX3_PostEffectScanLine::kLineWidth, RX3_PostEffectScanLine::kLineHeight, packets, glitch->GetCapacity(),
               p.glitch[0], p.glitch[1], glitch->LastRespawned() ? "respawned" : "drifted", x, y, texel);
  }
}

// The post effects that draw passes of their own: what each drew in the last frame, into
// which size, and the constant it made from the parameter record.
void ReportPostEffectsWithPasses(const RX3_PostProcessChain& chain, u32 active) {
  auto drawn = [&](u32 slot) {
    const RX3_PostEffect* effect = chain.GetEffect(slot);
    return static_cast<unsigned long long>(effect ? effect->figures.draws - g_Renderer.postEffectDrawsAtLastFrame[slot]
                                                  : 0);
  };
  if (const RX3_PostEffect* aa = chain.GetEffect(RX3_PostProcessParams::kEdgeAA); aa && (active & 0x2u)) {
    const f32* c = aa->figures.constant;
    // The edge and the temporal anti-aliasing both claim main pass 0: the later claim, the
    // temporal one's, holds it when both are on, and the edge anti-aliasing draws nothing.
    const RX3_PostEffect* owner = chain.GetPassOwner(0);
    if (owner && owner != aa && owner == chain.GetEffect(RX3_PostProcessParams::kTAA)) {
      ReportLine("[post effect edge anti-aliasing] on, but main pass 0 is the temporal anti-aliasing's (both claim "
                 "it, the later claim holds): %llu draw(s) of its own in the last frame",
                 drawn(RX3_PostProcessParams::kEdgeAA));
    } else {
    ReportLine("[post effect edge anti-aliasing] %llu draw(s) in the last frame (copy, edge detection and smoothing "
               "drawing main pass 0) over %u x %u; pixel constant 4, the edge weights by their sum: (%.3f, %.3f, "
               "%.3f, %.2f)",
               drawn(RX3_PostProcessParams::kEdgeAA), aa->figures.width, aa->figures.height, c[0], c[1], c[2], c[3]);
    }
  }
  if (const RX3_PostEffect* dof = chain.GetEffect(RX3_PostProcessParams::kDepthOfField); dof && (active & 0x4u)) {
    const f32* c = dof->figures.constant;
    ReportLine("[post effect depth of field] %llu draw(s) in the last frame (first, border and blur passes) into "
               "%u x %u; pixel constant 8 from the near and far ranges: (%.3f, %.3f, %.3f, %.3f)",
               drawn(RX3_PostProcessParams::kDepthOfField), dof->figures.width, dof->figures.height, c[0], c[1], c[2],
               c[3]);
  }
  // The refraction runs in the views whose refraction list holds something: the chain's active
  // set is the last view's, so its draws decide.
  if (const RX3_PostEffect* refraction = chain.GetEffect(RX3_PostProcessParams::kRefraction);
      refraction && ((active & 0x8u) || drawn(RX3_PostProcessParams::kRefraction)))
    ReportLine("[post effect refraction] %llu draw(s) in the last frame: the refraction list into its %u x %u "
               "perturbation image",
               drawn(RX3_PostProcessParams::kRefraction), refraction->figures.width, refraction->figures.height);
  if (const auto* remanence =
          static_cast<const RX3_PostEffectRemanence*>(chain.GetEffect(RX3_PostProcessParams::kRemanence));
      remanence && (active & 0x40u)) {
    u32 images = 0;
    for (u32 v = 0; v < RX3_PostEffectRemanence::kViewports; ++v) images += remanence->GetAccumulation(v) != nullptr;
    const f32* c = remanence->figures.constant;
    ReportLine("[post effect remanence] %llu draw(s) in the last frame; %u accumulation image(s) of %u x %u kept "
               "across frames; blend time %.3f (at most %.3f); pixel constant 13: (%.2f, %.2f, %.2f, %.2f)",
               drawn(RX3_PostProcessParams::kRemanence), images, remanence->figures.width, remanence->figures.height,
               remanence->GetBlendTime(), RX3_CellF(chain.params.remanence[1]), c[0], c[1], c[2], c[3]);
  }
  if (const RX3_PostEffect* zoom = chain.GetEffect(RX3_PostProcessParams::kZoomBlur); zoom && (active & 0x100u)) {
    const f32* c = zoom->figures.constant;
    ReportLine("[post effect zoom blur] %llu draw(s) in the last frame into %u x %u; pixel constant 18: (%.2f, %.2f, "
               "%.4f, %.3f)%s",
               drawn(RX3_PostProcessParams::kZoomBlur), zoom->figures.width, zoom->figures.height, c[0], c[1], c[2],
               c[3],
               (active & 0x1000u) ? "; the extended zoom blur, bound after it in main pass 1, takes sampler 9 and "
                                    "pixel constant 18 over"
                                  : "");
  }
}

void ReportFrameSection(WorldManager& manager, RX3_Renderer& renderer) {
  renderer.LockRenderer();
  RX3_DeferredPipeline* pipeline = renderer.GetPipeline();
  if (!pipeline) {
    renderer.UnlockRenderer();
    return;
  }
  ReportSection("frame by part");
  ReportLine("[geometry] g-buffer %u draw(s), transparency %u, lens flares %u", PassDraws(*pipeline, "GBuffer"),
             PassDraws(*pipeline, "Transparency"), PassDraws(*pipeline, "LensFlare"));
  ReportLine("[particles] %u particle draw(s) in the last frame, %u living particle(s)", g_Renderer.particleDrawsLastFrame,
             g_Renderer.livingParticles);
  const RX3_Light* sun = renderer.GetSunLight();
  if (const f32* direction = renderer.GetMainLightDirection())
    ReportLine("[lighting] sun %s, main light direction (%.2f, %.2f, %.2f)", sun ? "present" : "absent", direction[0],
               direction[1], direction[2]);
  else
    ReportLine("[lighting] sun %s, main light direction none", sun ? "present" : "absent");
  ReportLine("[shadows] %u shadow-map render(s) in the last frame", g_Renderer.shadowMapRenders);
  ReportLine("[sky] %u sky draw(s) in the last frame", PassDraws(*pipeline, "ZColor2"));
  const RX3_DeferredPipeline::Statistics& totals = pipeline->GetStatistics();
  const RX3_DeferredPipeline::Statistics& before = g_Renderer.pipelineAtLastFrame;
  auto last = [](u64 now, u64 then) { return static_cast<unsigned long long>(now - then); };
  ReportLine("[environment lights] %llu draw(s) in the last frame (box %llu, spheric %llu, infinite %llu), %u cube "
             "capture(s) since the start",
             last(totals.envLightDraws, before.envLightDraws),
             last(totals.envLightKindDraws[0], before.envLightKindDraws[0]),
             last(totals.envLightKindDraws[1], before.envLightKindDraws[1]),
             last(totals.envLightKindDraws[2], before.envLightKindDraws[2]), pipeline->GetEnvLightState().captures);
  ReportLine("[light shafts] %llu draw(s) in the last frame", last(totals.lightShaftDraws, before.lightShaftDraws));
  {
    // The transparency list as the main collector last sorted it: the plane nodes its objects'
    // sorting planes made, with the place each plane object took in the sorted list.
    const RX3_SortedRenderList& list = pipeline->GetMainCollector().TransparencyList;
    std::string places;
    for (u32 i = 0; i < list.GetNodeCount(); ++i)
      places += (places.empty() ? "" : ", ") + std::to_string(list.GetNode(i).emitted + 1) + " (priority " +
                std::to_string(list.GetNode(i).priority) + ")";
    if (list.GetNodeCount())
      ReportLine("[sorting planes] the transparency list's last sort made %u sorting-plane node(s), the plane objects "
                 "drawn at place %s of the list",
                 list.GetNodeCount(), places.c_str());
  }
  {
    // The object extensions of the visuals drawn in the last frame, by kind, and the instance
    // extra vector the oscillators drive (their component's value is the one they last wrote).
    u32 kinds[3] = {};
    std::string driven;
    ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
      VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
      if (!object || !StampedThisFrame(object)) return;
      for (u32 i = 0; i < object->GetExtensionCount(); ++i) {
        const RX3_ObjectExtension* extension = object->GetExtension(i);
        if (!extension || extension->GetKind() > 2) continue;
        ++kinds[extension->GetKind()];
        if (extension->GetKind() != RX3_ExtraOscillator::kKind) continue;
        const auto* oscillator = static_cast<const RX3_ExtraOscillator*>(extension);
        const mth::Vector3& extra = object->GetInstanceExtra();
        const f32 values[3] = {extra.x, extra.y, extra.z};
        char text[96];
        std::snprintf(text, sizeof(text), "%s%c at %.2f (between %.2f and %.2f)", driven.empty() ? "" : ", ",
                      "xyz"[oscillator->component < 3 ? oscillator->component : 0],
                      oscillator->component < 3 ? values[oscillator->component] : 0.0f, oscillator->minimum,
                      oscillator->maximum);
        driven += text;
      }
    });
    if (kinds[0] || kinds[1] || kinds[2])
      ReportLine("[object extensions] on the visuals drawn in the last frame: %u oscillator(s), %u blinker(s), %u "
                 "vertex-colour layer pair(s); the oscillators' instance extra %s",
                 kinds[0], kinds[1], kinds[2], driven.empty() ? "none" : driven.c_str());
  }
  {
    // What the blinkers and layer pairs of the visuals drawn in the last frame did: the y and z
    // of the instance extra vector a blinker writes (its half-sine in one, 0 in the other), and
    // the layer streams the object's draw binds for its pair (stream types 13 and 14).
    std::string blinkers, pairs;
    ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
      VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
      if (!object || !StampedThisFrame(object)) return;
      for (u32 i = 0; i < object->GetExtensionCount(); ++i) {
        const RX3_ObjectExtension* extension = object->GetExtension(i);
        if (!extension) continue;
        char text[128];
        if (extension->GetKind() == RX3_ExtraBlinker::kKind) {
          const mth::Vector3& extra = object->GetInstanceExtra();
          std::snprintf(text, sizeof(text), "%sy %.2f, z %.2f", blinkers.empty() ? "" : "; ", extra.y, extra.z);
          blinkers += text;
        } else if (extension->GetKind() == RX3_VertexColorLayerPair::kKind) {
          const auto* pair = static_cast<const RX3_VertexColorLayerPair*>(extension);
          u32 bound = 0, named = 0;
          if (GRD_RenderElement* element = object->GetRenderElement(0))
            for (u32 s = 0; s < element->streamCount; ++s) {
              const GRD_RenderElement::ExtraStream& stream = element->Streams()[s];
              if (stream.value != 13 && stream.value != 14) continue;
              ++named;
              if (stream.enable && stream.buffer) ++bound;
            }
          std::snprintf(text, sizeof(text), "%slayers %d and %d, %u of %u layer stream(s) bound",
                        pairs.empty() ? "" : "; ", pair->firstLayer, pair->secondLayer, bound, named);
          pairs += text;
        }
      }
    });
    if (!blinkers.empty() || !pairs.empty())
      ReportLine("[object extensions] the blinkers' instance extra %s; the layer pairs' draws: %s",
                 blinkers.empty() ? "none" : blinkers.c_str(), pairs.empty() ? "none" : pairs.c_str());
  }
  {
    // The texture stages of the self-illuminated materials drawn in the last frame that hold UV
    // modifiers: each modifier's kind and values, and the transform the draw's texture slot gives
    // at the current texture-coordinate time (the device evaluates the exported modifiers), which
    // for a scroll is its speeds times that time.
    std::string stages;
    ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
      VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
      if (!object || !StampedThisFrame(object)) return;
      const RX3_MultiMaterial* multi = object->GetMultiMaterial();
      const RX3_TextureStage* stage = nullptr;
      for (u32 s = 0; multi && s < multi->GetCount() && !stage; ++s) {
        const RX3_MaterialSet* set = object->FindInstanceMaterialSet(s);
        if (!set) set = multi->GetSet(s);
        for (u32 m = 0; set && m < set->GetMaterialCount() && !stage; ++m)
          if (const auto* glow = dynamic_cast<const RX3_material_SelfIllum*>(set->GetMaterial(m)))
            if (glow->m_Stage.GetModifierCount()) stage = &glow->m_Stage;
      }
      if (!stage) return;
      std::string kinds;
      f32 scrolled[2] = {};
      bool onlyScrolls = true;
      for (u32 i = 0; i < stage->GetModifierCount(); ++i) {
        const RX3_UVModifier* uv = stage->GetModifier(i);
        char text[128];
        const auto* scroll = dynamic_cast<const RX3_UVModifier_Translation*>(uv);
        onlyScrolls = onlyScrolls && scroll;
        if (scroll) {
          scrolled[0] += scroll->p.uValue * GRD_GetUVTime();
          scrolled[1] += scroll->p.vValue * GRD_GetUVTime();
        }
        if (scroll)
          std::snprintf(text, sizeof(text), "%sa scroll of %.2f and %.2f a second", kinds.empty() ? "" : ", ",
                        scroll->p.uValue, scroll->p.vValue);
        else
          std::snprintf(text, sizeof(text), "%s%s", kinds.empty() ? "" : ", ", uv->GetClassName());
        kinds += text;
      }
      GRD_TextureSlotBlock* block = nullptr;
      if (GRD_RenderElement* element = object->GetRenderElement(0)) {
        for (u32 i = 0; i < element->packetCount && !block; ++i)
          if (GRD_DrawPacket* packet = element->Packets()[i].packet.Get())
            if (GRD_TextureSlotBlock* slots = packet->SlotBlock(); slots && slots->IsActive()) block = slots;
        char text[256];
        if (block) {
          f32 registers[2][4];
          mth::Matrix44 identity;
          identity.SetIdentity();
          block->SlotTransform(0, *element, identity, 1.0f, registers);
          std::snprintf(text, sizeof(text),
                        "; the draw's slot 0 with %u operation(s) at texture time %.3f s: u + %.3f, v + %.3f",
                        block->Slot(0)->operationCount, GRD_GetUVTime(), registers[0][3], registers[1][3]);
          if (onlyScrolls) {
            kinds += text;
            std::snprintf(text, sizeof(text), " (the speeds times the time: u + %.3f, v + %.3f)", scrolled[0],
                          scrolled[1]);
          }
        } else {
          std::snprintf(text, sizeof(text), "; no draw packet with an active texture slot");
        }
        kinds += text;
      }
      stages += (stages.empty() ? "" : "; ") + kinds;
    });
    if (!stages.empty())
      ReportLine("[texture stages] the self-illuminated materials drawn in the last frame with UV modifiers: %s",
                 stages.c_str());
  }
  {
    // The lod visuals drawn in the last frame: the level each object drew, chosen by its
    // detail distance from the main view against the levels' distances.
    u32 drawn = 0;
    std::string levels;
    ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
      const VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
      const auto* lod = object ? dynamic_cast<const RX3_lod*>(object->GetVisual()) : nullptr;
      if (!lod || !StampedThisFrame(object)) return;
      ++drawn;
      f32 distance = 0.0f;
      if (const BoundingVolume* volume = lod->GetBoundingVolume()) {
        mth::Bounds box;
        volume->GetLocalBounds(box);
        distance = renderer.GetDefaultView()->BoxDetailDistance(box.min, box.max, object->GetWorldMatrix());
      }
      const u32 level = object->GetLodIndex();
      char text[128];
      std::snprintf(text, sizeof(text), "%slevel %u of %u at detail distance %.2f (level 1 from %.2f)",
                    levels.empty() ? "" : ", ", level, lod->GetChildCount(), distance, lod->GetDistance(1));
      levels += text;
    });
    if (drawn) ReportLine("[lod visuals] %u drawn in the last frame: %s", drawn, levels.c_str());
  }
  {
    // The lightmap layers: each entry's visual gets its layers once loaded; the geometric draw
    // then binds the first layer's texture on the lightmap stage and sets the lightmap define.
    u32 layers = 0, entries = 0, pending = 0, slots = 0, ready = 0, bound = 0, defined = 0, drawn = 0;
    const GRD_DefineMask define = RX3_GlobalDefineMasks[RX3_kUseLightmap];
    ForEachWorldModifier(manager, LmlModifier::kType, [&](Modifier* modifier) {
      auto* lml = static_cast<LmlModifier*>(modifier);
      ++layers;
      entries += static_cast<u32>(lml->Entries.size());
      pending += static_cast<u32>(lml->Pending.size());
      for (const LightmapEntry& entry : lml->Entries) {
        loa::Interface* loader = loa::GetInterface();
        auto* object = loader ? static_cast<Modifier*>(loader->ObjectOf(entry.ObjectKey)) : nullptr;
        if (!object || object->typeIndex != VisModifier::kType) continue;
        VisSceneObject* scene = static_cast<VisModifier*>(object)->SceneObject();
        if (!scene) continue;
        slots += scene->GetLightmapSlotCount();
        const RX3_LightmapSlot* slot = scene->FindLightmapSlot(0);
        const bool hasDevice = slot && slot->texture && slot->texture->GetDeviceTexture();
        ready += hasDevice;
        if (StampedThisFrame(scene)) ++drawn;
        GRD_RenderElement* element = scene->GetRenderElement(0);
        if (!element || !hasDevice) continue;
        for (u32 t = 0; t < element->textureCount; ++t)
          if (element->TextureEntries()[t].texture.Get() == slot->texture->GetDeviceTexture()) ++bound;
        if ((element->orWords[2] & define.low) == define.low && (element->orWords[3] & define.high) == define.high &&
            (define.low || define.high))
          ++defined;
      }
    });
    if (layers)
      ReportLine("[lightmaps] %u lightmap layer(s) of %u entry(ies), %u pending; %u slot(s) given to their visuals, "
                 "%u with a device texture; %u draw(s) binding the lightmap, %u with %s set; %u drawn in the last frame",
                 layers, entries, pending, slots, ready, bound, defined, RX3_GlobalDefineNames[RX3_kUseLightmap], drawn);
  }
  ReportSkinnedVisuals(manager);
  ReportVideoTextures();
  if (const PrimitiveListsDrawn lists = DrawnPrimitiveLists(manager); lists.lists)
    ReportLine("[primitive lists] %u drawn in the last frame: %u triangle(s) in %u range(s), %u of them sorted back "
               "to front by their material; %u sort(s) that ordered triangles since their load",
               lists.lists, lists.triangles, lists.ranges, lists.sortedRanges, lists.sorts);
  if (const SeamVisualsDrawn seams = DrawnSeamVisuals(manager); seams.visuals)
    ReportLine("[seam visuals] %u drawn in the last frame, %u point(s): %u on texture seams, with %u texture "
               "coordinate(s), %u normal(s) and %u tangent(s) among them; the largest angle between a seam point's "
               "normals %.2f degrees; tangent handedness +1 at %u corner(s), -1 at %u; built into %u vertices",
               seams.visuals, seams.points, seams.seamPoints, seams.seamCoordinates, seams.seamNormals,
               seams.seamTangents, seams.largestAngle, seams.rightHanded, seams.leftHanded, seams.vertices);
  if (const u32 samples = renderer.GetMsaaSampleCount())
    ReportLine("[multisampling] %u samples: in the last frame %llu depth resolve(s) after the geometry passes and %llu "
               "colour-and-depth resolve(s) at the end of the main view, %llu draw(s)",
               samples, last(totals.msaaDepthResolves, before.msaaDepthResolves),
               last(totals.msaaFullResolves, before.msaaFullResolves),
               last(totals.msaaResolveDraws, before.msaaResolveDraws));
  ReportLine("[ambient occlusion] %s in the last view", pipeline->GetLightingInt() ? "on" : "off");
  {
    // The water surface: its visual draws only once something gives it a simulation record,
    // grid chunks and displacement textures, which nothing in the engine makes, so no data can
    // give one something to draw.
    u32 oceans = 0;
    ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
      const VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
      if (object && dynamic_cast<const RX3_Ocean*>(object->GetVisual())) ++oceans;
    });
    ReportLine("[ocean] %u ocean visual(s) in the world: nothing in the engine makes an ocean's simulation record, "
               "grid chunks or displacement textures, so no data gives one anything to draw",
               oceans);
  }
  const std::string materials = DrawnMaterialKinds(manager);
  if (const ProjectorMaterialsDrawn projectors = DrawnProjectorMaterials(manager); projectors.materials)
    ReportLine("[projector materials] %u drawn in the last frame holding %u projection(s), %u with its texture; the "
               "first projected from (%.2f, %.2f, %.2f)",
               projectors.materials, projectors.projections, projectors.textured, projectors.origin.x,
               projectors.origin.y, projectors.origin.z);
  ReportLine("[materials] the visuals drawn in the last frame by material kind: %s",
             materials.empty() ? "none" : materials.c_str());
  {
    // The animated-layers materials drawn in the last frame: the first one's first layer on its
    // own clock, between its keys, with the colour and rotation it blends from them.
    u32 drawn = 0;
    std::string first;
    ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
      const VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
      const RX3_MultiMaterial* multi = object && StampedThisFrame(object) ? object->GetMultiMaterial() : nullptr;
      for (u32 s = 0; multi && s < multi->GetCount(); ++s) {
        const RX3_MaterialSet* set = multi->GetSet(s);
        for (u32 m = 0; set && m < set->GetMaterialCount(); ++m) {
          const auto* layers = dynamic_cast<const RX3_material_AnimLayers*>(set->GetMaterial(m));
          if (!layers) continue;
          ++drawn;
          const RX3_AnimLayer& layer = layers->m_Layers[0];
          if (!first.empty() || !layer.HasKeys()) continue;
          const RX3_AnimLayerKey key = layer.Sample();
          const f32 cycle = layer.GetKeys()[layer.m_KeyCount - 1].time;
          char text[224];
          std::snprintf(text, sizeof(text), "; the first's layer 0 at %.3f s of its %.2f s cycle after key %u of %u, "
                        "its colour (%.3f, %.3f, %.3f), rotation %.3f",
                        layer.m_Time, cycle, layer.m_CurrentKey, layer.m_KeyCount, key.colour[0], key.colour[1],
                        key.colour[2], key.rotation);
          first = text;
        }
      }
    });
    if (drawn) ReportLine("[animated layers] %u drawn in the last frame%s", drawn, first.c_str());
  }
  u32 packsDrawn = 0, sprites = 0;
  if (const RX3_SpriteBatchRegistry* registry = RX3_SpriteBatchRegistry::Current()) {
    for (u32 i = 0; i < registry->GetPackCount(); ++i) {
      const RX3_SpritePackObject* pack = registry->GetPack(i);
      // A pack made since the mark was drawn when a frame stamped it at all.
      const bool known = std::any_of(g_Renderer.spritePackStamps.begin(), g_Renderer.spritePackStamps.end(),
                                     [pack](const StampSeen& s) { return s.item == pack; });
      packsDrawn += known ? StampAdvanced(g_Renderer.spritePackStamps, pack, pack->GetFrameStamp())
                          : pack->GetFrameStamp() != kNeverStamped;
      sprites += pack->GetPack()->GetCount();
    }
  }
  ReportLine("[sprite packs] %u sprite pack(s) drawn in the last frame, %u GPU sprite(s) in them", packsDrawn,
             sprites);
  // The active effects by name, in the chain's order (bit n: effect n).
  static const char* const kPostEffects[] = {"bloom", "edge anti-aliasing", "depth of field", "refraction",
                                             "colour remap", "noise", "remanence", "reserved", "zoom blur",
                                             "box blur", "scan lines", "shake", "extended zoom blur",
                                             "temporal anti-aliasing", "vignetting", "full-screen colour",
                                             "chromatic aberration", "downscale"};
  const u32 active = pipeline->GetPostChain().GetActiveEffects();
  std::string names;
  for (u32 i = 0; i < sizeof(kPostEffects) / sizeof(kPostEffects[0]); ++i)
    if (active & (1u << i)) names += (names.empty() ? "" : ", ") + std::string(kPostEffects[i]);
  ReportLine("[post-processing] %llu draw(s) in the last frame, active effects 0x%05X (%s)",
             static_cast<unsigned long long>(totals.postEffectDraws - g_Renderer.pipelineAtLastFrame.postEffectDraws),
             active, names.empty() ? "none" : names.c_str());
  ReportGeneratedPostEffects(pipeline->GetPostChain());
  ReportShake(renderer, pipeline->GetPostChain());
  ReportPostEffectsWithPasses(pipeline->GetPostChain(), active);
  ReportPostEffectParts(pipeline->GetPostChain());
  ReportLine("[text display] %s", StringDisplay::Get() ? "ready" : "not started");
  ReportTextDisplayStrings();
  ReportTextDisplayGlyphs(renderer);
  if (RX3_ShadowMapPool* pool = RX3_GetShadowMapPool()) pool->SetDrawObserver(nullptr);
  renderer.UnlockRenderer();
}

// Visibility: the volumes of scene 0 that the world's sectors made, by id with their kinds,
// the occluder cells, the global zones and the objects the last query saw.
// What a volume of scene 0 is: its kind with its blocks (a grid's cells, a tree's leaves) or,
// for a plain volume, its shape.
std::string DescribeVolume(const RX3_VisibilityVolume& volume) {
  char text[96];
  switch (volume.GetKind()) {
    case RX3_VisibilityVolume::kGrid: {
      const auto& grid = static_cast<const RX3_GridVolume&>(volume);
      std::snprintf(text, sizeof(text), "grid, %u x %u cells of %.0f x %.0f", grid.GetColumns(), grid.GetRows(),
                    grid.GetCellWidth(), grid.GetCellDepth());
      return text;
    }
    case RX3_VisibilityVolume::kTree:
      std::snprintf(text, sizeof(text), "tree, %u leaf block(s)",
                    static_cast<const RX3_TreeVolume&>(volume).GetLeafCount());
      return text;
    default:
      break;
  }
  const RX3_VolumeShape* shape = volume.GetShape();
  if (!shape) return "plain, no shape";
  switch (shape->GetKind()) {
    case RX3_VolumeShape::kOrientedBox:
      return "plain, oriented box";
    case RX3_VolumeShape::kHull:
      std::snprintf(text, sizeof(text), "plain, hull of %u faces",
                    static_cast<unsigned>(static_cast<const RX3_HullShape*>(shape)->GetPlaneCount()));
      return text;
    default:
      return "plain, box";
  }
}

// The contents blocks of a volume that hold the portal link.
u32 BlocksHoldingLink(const RX3_VisibilityVolume& volume, const RX3_PortalLink* link) {
  auto holds = [link](const RX3_VolumeContents* block) {
    for (u32 i = 0; block && i < block->GetLinkRecordCount(); ++i)
      if (block->GetLinkRecord(i).link == link) return true;
    return false;
  };
  if (volume.GetKind() == RX3_VisibilityVolume::kPlain)
    return holds(&static_cast<const RX3_PlainVolume&>(volume).GetContents()) ? 1 : 0;
  if (volume.GetKind() != RX3_VisibilityVolume::kGrid) return 0;
  const auto& grid = static_cast<const RX3_GridVolume&>(volume);
  u32 count = 0;
  for (u32 row = 0; row < grid.GetRows(); ++row)
    for (u32 column = 0; column < grid.GetColumns(); ++column) count += holds(grid.GetCell(column, row)) ? 1 : 0;
  return count;
}

void ReportVisibilitySection(RX3_Renderer& renderer) {
  ReportSection("visibility");
  renderer.LockRenderer();
  const RX3_VisibilityScene* scene = renderer.GetVisibilityManager()->GetScene(0);
  u32 count = 0;
  std::string list;
  for (u32 id = 1; scene && id < scene->GetVolumeCount(); ++id) {
    const RX3_VisibilityVolume* volume = scene->GetVolume(id);
    if (!volume) continue;
    ++count;
    list += ' ' + std::to_string(id) + " (" + DescribeVolume(*volume) + ')';
  }
  // The portal links: the volumes each joins, its corners and the blocks on each side that
  // hold it (a grid files it in every cell its box overlaps).
  std::string links;
  const u32 linkCount = scene ? scene->GetLinkCount() : 0;
  for (u32 i = 0; i < linkCount; ++i) {
    const RX3_PortalLink* link = scene->GetLink(i);
    if (!link || !link->GetVolumeA() || !link->GetVolumeB()) continue;
    char text[160];
    std::snprintf(text, sizeof(text), "%svolumes %u and %u, %u corners, held by %u and %u block(s)",
                  links.empty() ? "" : "; ", static_cast<unsigned>(link->GetVolumeA()->GetId()),
                  static_cast<unsigned>(link->GetVolumeB()->GetId()), static_cast<unsigned>(link->GetPointCount()),
                  BlocksHoldingLink(*link->GetVolumeA(), link), BlocksHoldingLink(*link->GetVolumeB(), link));
    links += text;
  }
  const u32 cells = scene ? scene->GetOccluderCount() : 0;
  const u32 zones = renderer.GetGlobalZones().Count();
  const RX3_DeferredPipeline* pipeline = renderer.GetPipeline();
  const u32 lastSeen = pipeline ? pipeline->GetLastVisibleObjectCount() : 0;
  renderer.UnlockRenderer();
  if (count) ReportLine("scene 0 holds %u volume(s) made from the world's sectors:%s", count, list.c_str());
  if (!links.empty()) ReportLine("%u portal link(s) from the world's portals: %s", linkCount, links.c_str());
  if (cells) ReportLine("%u occluder cell(s) registered", cells);
  if (zones) ReportLine("%u global-zone record(s) written in the last frame", zones);
  if (lastSeen) ReportLine("the last query of the last frame saw %u visible objects", lastSeen);
}

// Lights, cameras and viewpoints: the world's lights and those the last frame drew, the
// lights filed per view after the load, the grandchild's viewpoint and its camera.

VpModifier* FindViewpoint(WorldManager& manager) {
  GameObject* object = FindWorldObject(manager, kReportedChild);
  return object ? static_cast<VpModifier*>(object->GetFirstActiveModifier(VpModifier::kType)) : nullptr;
}

void SampleViewpoint(WorldManager& manager) {
  VpModifier* vp = FindViewpoint(manager);
  if (!vp || vp->lastRequestFrame == g_Renderer.viewpointFrame) return;
  g_Renderer.viewpointFrame = vp->lastRequestFrame;
  ++g_Renderer.viewpointRequests;
}

void ReportLightingSection(WorldManager& manager, RX3_Renderer& renderer) {
  ReportSection("lights and views");
  const AfterLoad after = TakeAfterLoad(renderer);
  u64 lightList = 0, lightListAtLoad = 0;
  for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i)
    if (std::strcmp(RX3_RenderListCollector::GetListName(i), "LightList") == 0) {
      lightList = after.now.listObjects[i];
      lightListAtLoad = g_Renderer.markAtLoad.listObjects[i];
    }
  VpModifier* vp = FindViewpoint(manager);
  renderer.LockRenderer();
  // The world's lights, and those the last frame's views filed for drawing (they took its stamp).
  u32 lights = 0, drawn = 0;
  // The shadowed lights by shadow mode (0 static and dynamic, 1 static only, 2 dynamic only)
  // and those holding a static map.
  u32 shadowModes[3] = {}, staticMaps[3] = {};
  // The probe records of the spheric environment lights that carry one: their weighted points
  // and the weight those add up to, their radius, half size and shape.
  std::string probes;
  // The probe-volume lights: their probes and tetrahedra light the objects drawn inside them.
  std::vector<const RX3_Light*> volumes;
  ForEachWorldModifier(manager, LigModifier::kType, [&](Modifier* modifier) {
    const RX3_Light& light = static_cast<LigModifier*>(modifier)->Light();
    // A probe volume lights nothing by itself (the lighting never draws it): it has its own line.
    if (light.GetType() == RX3_Light::kTypeProbeVolume) {
      if (light.GetProbeSet()) volumes.push_back(&light);
      return;
    }
    ++lights;
    const RX3_LightProbeRecord* probe = light.GetProbeRecord();
    if (light.GetType() == RX3_Light::kTypeSphericEnvironment && probe && probe->data &&
        !probe->data->weightedPoints.empty()) {
      f32 weight = 0.0f;
      for (const RX3_LightProbeWeightedPoint& point : probe->data->weightedPoints) weight += point.weight;
      char text[160];
      std::snprintf(text, sizeof(text), "%s%zu weighted point(s) of total weight %.2f, radius %.2f, half size (%.2f, "
                    "%.2f, %.2f), shape %u",
                    probes.empty() ? "" : "; ", probe->data->weightedPoints.size(), weight, probe->radius,
                    probe->m_boxHalfSize.x, probe->m_boxHalfSize.y, probe->m_boxHalfSize.z, probe->shape);
      probes += text;
    }
    if (StampedThisFrame(&light)) ++drawn;
    if (light.GetType() != RX3_Light::kTypeSun && (light.GetLightFlags() & RX3_Light::kLightFlagShadows) &&
        light.mu8_ShadowMode < 3) {
      ++shadowModes[light.mu8_ShadowMode];
      if (light.mpt_StaticShadowMap) ++staticMaps[light.mu8_ShadowMode];
    }
  });
  // The static lighting probes: each hangs a scene object of the SH probe visual kind in the
  // visibility scene, in a box around its owner, pointing back at its record; it never gets a
  // render element, so nothing is drawn for it.
  u32 probeCount = 0, probeObjects = 0, probeElements = 0, probeOwners = 0;
  std::string probeBoxes;
  ForEachWorldModifier(manager, SlpModifier::kType, [&](Modifier* modifier) {
    auto* slp = static_cast<SlpModifier*>(modifier);
    ++probeCount;
    const GfxSceneObject* object = slp->SceneObject();
    const RX3_SHProbe* probe = slp->Probe();
    if (!object || !probe || probe->GetKind() != RX3_Visual::kKindSHProbe || !object->GetVolumeCount()) return;
    ++probeObjects;
    if (probe->GetOwner() == slp) ++probeOwners;
    probeElements += object->GetRenderElementCount() + object->GetExtraRenderElementCount();
    mth::Bounds box;
    if (BoundingVolume* volume = object->GetBoundingVolume()) {
      volume->GetWorldBounds(object->GetWorldMatrix(), box);
      char text[96];
      std::snprintf(text, sizeof(text), "%shalf size %.2f at (%.2f, %.2f, %.2f)", probeBoxes.empty() ? "" : ", ",
                    (box.max.x - box.min.x) * 0.5f, (box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                    (box.min.z + box.max.z) * 0.5f);
      probeBoxes += text;
    }
  });
  // The objects drawn in the last frame whose probe block found a tetrahedron of the first
  // probe volume: how many, and the first one's look-up point and blended coefficients.
  std::string probeVolume;
  if (!volumes.empty()) {
    const RX3_Light* light = volumes.front();
    const RX3_LightProbeSet& set = *light->GetProbeSet();
    const u32 ref = Keel::ToRef32(light);
    u32 lit = 0, listed = 0;
    for (u32 c = 0; c < RX3_LightProbeSet::kGridSize * RX3_LightProbeSet::kGridSize; ++c)
      if (set.cells && set.cells[c].count) ++listed;
    std::string first;
    ForEachWorldModifier(manager, VisModifier::kType, [&](Modifier* modifier) {
      const VisSceneObject* object = static_cast<VisModifier*>(modifier)->SceneObject();
      const GRD_RenderElement* element = object && StampedThisFrame(object) ? object->GetRenderElement(0) : nullptr;
      const auto* block = element ? reinterpret_cast<const RX3_ProbeBlock*>(element->LargeLight()) : nullptr;
      if (!block || block->volume != ref || block->cached < 0) return;
      ++lit;
      if (!first.empty()) return;
      mth::Vector3 at = object->GetWorldMatrix().GetRow(3);
      if (const BoundingVolume* volume = object->GetBoundingVolume()) volume->GetWorldCenter(at, object->GetWorldMatrix());
      char text[192];
      std::snprintf(text, sizeof(text), "$k%08X's centre (%.2f, %.2f, %.2f) in tetrahedron %d, coefficients 0 to 2 "
                    "blended to (%.2f, %.2f, %.2f)",
                    modifier->OwnerObject() ? modifier->OwnerObject()->key : 0u, at.x, at.y, at.z, block->cached,
                    block->coefficients[0], block->coefficients[1], block->coefficients[2]);
      first = text;
    });
    char text[512];
    std::snprintf(text, sizeof(text), "%zu probe-volume light(s), the first of %u probe(s) and %u tetrahedra in %u of "
                  "the grid's %u cells; %u object(s) drawn in the last frame lit by it%s%s",
                  volumes.size(), set.probeCount, set.tetrahedronCount, listed,
                  RX3_LightProbeSet::kGridSize * RX3_LightProbeSet::kGridSize, lit, first.empty() ? "" : ", ",
                  first.c_str());
    probeVolume = text;
  }
  u32 extra = 0;
  for (u32 i = 0; i < renderer.GetDrawnViewCount(); ++i)
    if (const RenderViewRecord* view = renderer.GetDrawnView(i); view && (view->flags & RenderViewRecord::kExtraView))
      ++extra;
  const RX3_Texture* target = vp ? vp->Texture() : nullptr;
  const bool picture = target && target->GetDeviceTexture();
  // The sun's cascades as its shadow map last laid them out: in the bounding-sphere mode each
  // cascade is a square orthographic view around its sphere.
  std::string cascades;
  u32 sunMode = 0, sunCascades = 0;
  if (const RX3_Light* sun = renderer.GetSunLight(); sun && sun->GetSunRecord()) {
    sunMode = sun->GetSunRecord()->cascadeMode;
    const RX3_ShadowMapPool* pool = RX3_GetShadowMapPool();
    if (const RX3_ShadowMap* map = pool ? pool->GetSunSlot() : nullptr) {
      sunCascades = map->GetViewportCount();
      for (u32 i = 0; i < sunCascades && i < RX3_ShadowMap::kMaxViewports; ++i) {
        const RX3_ShadowViewport& v = map->m_Viewports[i];
        char text[48];
        std::snprintf(text, sizeof(text), "%s%.1f x %.1f", i ? ", " : "", v.right - v.left, v.top - v.bottom);
        cascades += text;
      }
    }
  }
  renderer.UnlockRenderer();
  if (shadowModes[0] || shadowModes[1] || shadowModes[2])
    ReportLine("shadowed lights by shadow mode: %u static and dynamic (%u holding a static map), %u static only (%u "
               "holding one), %u dynamic only",
               shadowModes[0], staticMaps[0], shadowModes[1], staticMaps[1], shadowModes[2]);
  if (!probes.empty())
    ReportLine("the spheric environment light's probe record: %s", probes.c_str());
  if (probeCount)
    ReportLine("[light probes] %u of %u probe object(s) of kind %u in the visibility scene, boxes of %s; %u owner "
               "record(s) set; %u render element(s), nothing drawn",
               probeObjects, probeCount, static_cast<unsigned>(RX3_Visual::kKindSHProbe), probeBoxes.c_str(), probeOwners,
               probeElements);
  if (!probeVolume.empty()) ReportLine("[probe volumes] %s", probeVolume.c_str());
  if (sunCascades)
    ReportLine("the sun's shadow falls in %u cascade(s) laid out %s: %s", sunCascades,
               sunMode == 1 ? "around bounding spheres" : "by distance", cascades.c_str());
  if (lights)
    ReportLine("%u of %u light(s) drawn in the last frame; per frame after the load %.2f light(s) filed for the "
               "lighting over %.2f view(s)",
               drawn, lights, after.Mean(lightList, lightListAtLoad), after.Mean(after.now.views, g_Renderer.markAtLoad.views));
  if (vp)
    ReportLine("the viewpoint of $k%08X made %.2f request(s) per frame; the last frame drew %u extra view(s); its "
               "%ux%u target %s",
               kReportedChild, FramesAfterLoad() > 0 ? static_cast<double>(g_Renderer.viewpointRequests) / FramesAfterLoad() : 0.0,
               extra, vp->view.width, vp->view.height, picture ? "holds the picture" : "holds no picture");
  GameObject* object = FindWorldObject(manager, kReportedChild);
  if (auto* cam = object ? static_cast<CamModifier*>(object->GetFirstActiveModifier(CamModifier::kType)) : nullptr) {
    const mth::Vector3 eye = cam->View().GetMatrix().GetRow(3);
    const mth::Vector3 z = cam->View().GetMatrix().GetRow(2);
    ReportLine("camera of $k%08X at (%.2f, %.2f, %.2f) looking along (%.2f, %.2f, %.2f), focal %.2f", object->key,
               eye.x, eye.y, eye.z, z.x, z.y, z.z, cam->GetFocal());
  }
}

// Effects, particles and visual farms: the effect objects drawn per frame after the load,
// the living particles, and the farms' instance objects and instanced draws in the last frame.
void ReportEffectsSection(WorldManager& manager, RX3_Renderer& renderer) {
  ReportSection("effects and farms");
  const u32 effects = SampleListedEffects();
  if (effects)
    ReportLine("%u effect object(s) on the visual-update list, drawn %.2f times per frame", effects,
               FramesAfterLoad() > 0 ? static_cast<double>(g_Renderer.effectDraws) / FramesAfterLoad() : 0.0);
  if (effects && FramesAfterLoad() > 0) {
    auto perFrame = [](u32 type) { return static_cast<double>(g_Renderer.effectTypeDraws[type]) / FramesAfterLoad(); };
    ReportLine("effect objects by type, with their draws per frame: %u line(s) %.2f, %u lightning bolt(s) %.2f, %u "
               "flare fan(s) %.2f, %u lasso(s) %.2f",
               g_Renderer.effectTypes[2], perFrame(2), g_Renderer.effectTypes[3], perFrame(3), g_Renderer.effectTypes[4],
               perFrame(4), g_Renderer.effectTypes[6], perFrame(6));
  }
  const u32* kinds = g_Renderer.trailKinds;
  if (kinds[1] || kinds[2] || kinds[3] || kinds[4]) {
    // Each kind drawn in the last frame with what it showed and the geometry it wrote.
    const RendererState::TrailKindDrawn* d = g_Renderer.trailsDrawn;
    std::string parts;
    char part[192];
    auto add = [&](u32 kind, const char* shown) {
      if (!d[kind].trails) return;
      std::snprintf(part, sizeof(part), "%s%s in %u vertices and %u indices", parts.empty() ? "" : "; ", shown,
                    d[kind].vertices, d[kind].indices);
      parts += part;
    };
    char shown[128];
    std::snprintf(shown, sizeof(shown), "rectangles %u live", d[1].shown);
    add(1, shown);
    std::snprintf(shown, sizeof(shown), "skids %u point(s)", d[2].shown);
    add(2, shown);
    std::snprintf(shown, sizeof(shown), "profiles %u section(s) alive of %u, joined by %u triangle(s)", d[3].shown,
                  g_Renderer.trailSectionRing, g_Renderer.trailTriangles);
    add(3, shown);
    std::snprintf(shown, sizeof(shown), "ribbons showing %u bone(s) of %u sample(s) each", d[4].shown,
                  g_Renderer.trailBoneSamples);
    add(4, shown);
    ReportLine("trail visuals on the visual-update list: %u rectangle(s), %u skid(s), %u profile(s), %u ribbon(s); "
               "drawn %.2f times per frame; in the last frame %u drawn: %s",
               kinds[1], kinds[2], kinds[3], kinds[4],
               FramesAfterLoad() > 0 ? static_cast<double>(g_Renderer.trailDraws) / FramesAfterLoad() : 0.0,
               d[1].trails + d[2].trails + d[3].trails + d[4].trails, parts.c_str());
  }
  if (g_Renderer.livingParticles || g_Renderer.particleDraws) {
    char perFrame[64] = "";
    if (g_Renderer.particleDraws && FramesAfterLoad() > 0)
      std::snprintf(perFrame, sizeof(perFrame), ", %.2f particle draw(s) per frame",
                    static_cast<double>(g_Renderer.particleDraws) / FramesAfterLoad());
    ReportLine("%u living particle(s) at the last frame%s", g_Renderer.livingParticles, perFrame);
  }
  if (g_Renderer.familySystems[0] || g_Renderer.familySystems[1] || g_Renderer.familySystems[2])
    ReportLine("particle systems at the last frame: %u of sprites (%u living), %u of trails (%u living, %u "
               "positions each), %u of meshes (%u living); %u emitting from a cylinder",
               g_Renderer.familySystems[0], g_Renderer.familyLiving[0], g_Renderer.familySystems[1],
               g_Renderer.familyLiving[1], g_Renderer.trailPositions, g_Renderer.familySystems[2],
               g_Renderer.familyLiving[2], g_Renderer.cylinderSystems);
  if (g_Renderer.sheetSystems) {
    const u64 shown = g_Renderer.sheetFramesShown;
    const int first = shown ? std::countr_zero(shown) : 0, last = shown ? 63 - std::countl_zero(shown) : 0;
    ReportLine("particles on a texture sheet at the last frame: %u system(s) of %u x %u frames, %u living (%u in "
               "phase 1, %u in phase 2 of %u), %d distinct frame(s) shown from %d to %d, spinning at %.2f to %.2f "
               "radians a second, the largest angle %.2f; %u emitted since their emitter started, %u died",
               g_Renderer.sheetSystems, g_Renderer.sheetFramesX, g_Renderer.sheetFramesY,
               g_Renderer.sheetLiving[0] + g_Renderer.sheetLiving[1], g_Renderer.sheetLiving[0],
               g_Renderer.sheetLiving[1], g_Renderer.sheetPhases, std::popcount(shown), first, last,
               g_Renderer.sheetSpinMin, g_Renderer.sheetSpinMax, g_Renderer.sheetAngleMax, g_Renderer.sheetEmitted,
               g_Renderer.sheetDied);
  }
  if (g_Renderer.familySystems[2])
    ReportLine("mesh particles at the last frame: %u system(s), %u sorted by depth, %u instance(s) of %u mesh "
               "visual(s); the sorted copies hold %u living particle(s) from %.2f to %.2f away from the nearest "
               "view, %u out of far-to-near order",
               g_Renderer.familySystems[2], g_Renderer.meshSorted, g_Renderer.meshInstances, g_Renderer.meshVisuals,
               g_Renderer.meshSortedLiving, g_Renderer.meshFarthest, g_Renderer.meshNearest,
               g_Renderer.meshOutOfOrder);
  if (g_Renderer.familySystems[1])
    ReportLine("trail particles under %u modifier(s) of their model: the fastest at %.2f, the lowest at height %.2f",
               g_Renderer.trailModifiers, g_Renderer.trailFastest, g_Renderer.trailLowest);
  const AfterLoad after = TakeAfterLoad(renderer);
  if (after.now.spriteJobsQueued)
    ReportLine("%.2f sprite build job(s) queued per frame after the load, %.2f run",
               after.Mean(after.now.spriteJobsQueued, g_Renderer.markAtLoad.spriteJobsQueued),
               after.Mean(after.now.spriteJobsFinished, g_Renderer.markAtLoad.spriteJobsFinished));
  renderer.WaitRenderThread();
  renderer.LockRenderer();
  u32 objects = 0, draws = 0, instances = 0;
  ForEachWorldModifier(manager, VifModifier::kType, [&](Modifier* modifier) {
    auto* farm = static_cast<VifModifier*>(modifier);
    for (u32 r = 0; r < farm->RowCount(); ++r) {
      const VifRow& row = *farm->Row(static_cast<s32>(r));
      if (row.meshObject && row.meshList && StampedThisFrame(row.meshObject)) {
        ++draws;
        instances += row.meshList->GetActiveCount();
      }
      for (u32 s = 0; s < row.slotCount; ++s)
        if (row.slots[s].object && StampedThisFrame(row.slots[s].object)) ++objects;
    }
  });
  renderer.UnlockRenderer();
  if (objects || draws)
    ReportLine("visual farms drew %u instance object(s), %u instanced draw(s) of %u instance(s) in the last frame",
               objects, draws, instances);
  ReportFlexiLines(manager);
}

class RendererTour final : public Tour {
 public:
  void StartFrame(s32) override {
    // The window shows the background colour: the renderer clears its targets with it at
    // every scene begin. The views' settings blocks give it, so it is taken every frame.
    if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
      renderer->LockRenderer();
      renderer->SetClearOnBegin(true, renderer->GetBackgroundColor());
      renderer->UnlockRenderer();
    }
  }
  void OnLoad(WorldManager& manager, s32) override {
    if (RX3_Renderer* renderer = RX3_Renderer::Get()) g_Renderer.markAtLoad = TakeRendererMark(*renderer);
    g_Renderer.viewpointFrame = FindViewpoint(manager) ? FindViewpoint(manager)->lastRequestFrame : VpModifier::kNoFrame;
    SampleFlexiAtLoad(manager);
  }
  void Frame(WorldManager& manager, s32 frame) override {
    if (frame > LoadedFrame()) SampleViewpoint(manager);
    SampleListedEffects();
    SampleListedTrails(frame);
    SampleParticles();
    // The frame before the report draws with the device's call log on.
    if (frame == LoadedFrame() + kFramesAfterLoad - 1)
      if (RX3_Renderer* renderer = RX3_Renderer::Get()) StartLastFrameLog(*renderer);
  }
  void Report(WorldManager& manager) override {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    if (!renderer) return;
    ReportRendererSection(*renderer);
    ReportFrameSection(manager, *renderer);
    ReportVisibilitySection(*renderer);
    ReportLightingSection(manager, *renderer);
    ReportEffectsSection(manager, *renderer);
  }
};

}  // namespace

void ReportDrawsAfterLoad() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  const AfterLoad after = TakeAfterLoad(*renderer);
  ReportLine("draws per frame after the load: %.1f",
             static_cast<double>(after.now.drawCalls - g_Renderer.markAtLoad.drawCalls) / after.statisticFrames);
  // What the views filed for drawing, by kind: an object counts once in every list it is
  // drawn from (opaque objects also in the G-buffer), summed over the views of a frame.
  std::string drawn;
  for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i)
    AppendCount(drawn, after.Mean(after.now.listObjects[i], g_Renderer.markAtLoad.listObjects[i]),
                ListWords(RX3_RenderListCollector::GetListName(i)), "%.1f");
  ReportLine("drawn per frame after the load, over all views: %s", drawn.empty() ? "nothing" : drawn.c_str());
}

Tour& RendererTour() {
  static class RendererTour tour;
  return tour;
}

}  // namespace tour
