// The game executable: the process entry hands over to the shell's WinMain, which runs
// the single-instance rule, the start-up sequence, the main loop and the shutdown. The
// options are built into the program (QEX_STARTUP_OPTIONS); the command line is never read.
#include <cstdio>
#include <cstring>

#include "engine/app/appshell.h"
#include "engine/app/engineoptions.h"
#include "engine/base/app/firststaticinitialiser.h"
#include "engine/base/big/interface.h"
#include "engine/base/com/classmanager.h"
#include "engine/filesys/implementationlinfsz.h"
#include "keel/core/initializer.h"
#ifdef QEX_TEST_ENGINE_FAILS
#include "engine/app/shellseams.h"
#endif
#if defined(QEX_SAMPLE_LOAD_SET) || defined(QEX_REPORT_WORLD)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "contrib/rx3/sources/particles/rx3_particlesystem.h"
#include "contrib/rx3/sources/visuals/rx3_particlevisual.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/rendering2d/rx3_pointerlist.h"
#include "contrib/rx3/sources/rx3_projectors.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/app/services/bootsequence.h"
#include "engine/base/math/transform.h"
#include "engine/types/gbv/gbvlibrary.h"
#include "engine/types/gbv/gbvmodifier.h"
#include "engine/types/graphic/cammodifier.h"
#include "engine/types/graphic/ligmodifier.h"
#include "engine/types/graphic/vpmodifier.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/types/vif/vifmodifier.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/types/renderparamblender.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/loadingthread.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/ui/uiintegration.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_rendererwords.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/xaudio2/xaudio2control.h"
#include "slib/core/slibengine.h"
#endif

#ifndef QEX_STARTUP_OPTIONS
#define QEX_STARTUP_OPTIONS "/linfsz Data /nocpp"
#endif

namespace {

// The option parser's end publishes the big-file service of the linear compressed packs.
void PublishBigFiles() {
  com::Interface* files = com::PublishService(big::ImplementationLinFSZ::s_ClassRecord, "big::Interface");
  big::SetInterface(static_cast<big::Interface*>(files));
}

#if defined(QEX_SAMPLE_LOAD_SET) || defined(QEX_REPORT_WORLD)
// The world run: the load set named by the build is requested after the first frame as a
// script's WOR_LoadGroup would (asynchronously); frames run until no load is running and a
// few more, then the loaded world is reported and the program closes. A build that loads
// its world at start-up (the "wog" option) only reports.
constexpr s32 kFramesAfterLoad = 5;
constexpr u32 kReportedChild = 0x00200003;  // the sample world's grandchild
constexpr u32 kDamagedObject = 0x00200008;  // the sample world's file of another type
constexpr u32 kRopeFather = 0x00200001;     // the sample world's father, which a rope hangs from
constexpr u32 kLastRopeNode = 0x00200010;   // the last of its three rope nodes
s32 g_RequestFrame = -1;
s32 g_LoadedFrame = -1;
int g_ExitCode = 0;
bool g_Reported = false;

// The object of the key, once the world holds it.
GameObject* FindWorldObject(WorldManager& manager, u32 key) {
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    auto* world = static_cast<World*>(manager.worlds[w]);
    if (!world) continue;
    for (u32 i = 0; i < world->ObjectCount(); ++i) {
      GameObject* object = world->ObjectAt(i);
      if (object && (object->statusFlags & GameObject::kStInWorld) && object->key == key) return object;
    }
  }
  return nullptr;
}

// The grandchild's script turns it about its own Z axis every frame: its heading (the
// angle of its X axis in the world's horizontal plane) is taken after the load and at the
// end, with the frame, and reported after the world it belongs to.
struct Heading {
  bool taken = false;
  u32 key = 0;
  f32 angle = 0.0f;
  s32 frame = 0;
};
Heading g_HeadingAfterLoad;

Heading TakeHeading(WorldManager& manager, s32 frame) {
  Heading heading;
  GameObject* object = FindWorldObject(manager, kReportedChild);
  if (!object) return heading;
  const mth::Vector3 x = object->GetWorldTransform()->rotation.GetRow(0);
  heading = {true, object->key, std::atan2(x.y, x.x), frame};
  return heading;
}

void ReportHeading(const Heading& heading, const char* when) {
  if (heading.taken)
    std::printf("qex: heading of $k%08X %s: %.4f at frame %d\n", heading.key, when, heading.angle, heading.frame);
}

// The work each new world got on the loading thread: textures, text lists, sound objects.
void ReportNewWorldWork() {
  const u32 refreshed = ui::TextListLanguageRefresh(nullptr);
  SLib::Engine* sound = SLib::GetEngine();
  std::printf("qex: new-world work: text lists refreshed for %u world(s), sound objects updated %u time(s)\n",
              refreshed, sound ? sound->RegisteredUpdates() : 0u);
}

// The sound device the engine opened, and the frames its mixer has mixed into it so far.
void ReportSoundDevice() {
  SLib::Engine* sound = SLib::GetEngine();
  if (!sound || !sound->IsStarted()) {
    std::printf("qex: no sound device\n");
    return;
  }
  std::printf("qex: sound device of %u channel(s), %llu frame(s) mixed\n", sound->GetDeviceChannelCount(),
              static_cast<unsigned long long>(pxaudio2::control::MixedFrames()));
}

// An item's stamp as the last sample saw it: a new stamp counts one more draw (the first
// sample of an item only takes its stamp).
struct StampSeen {
  const void* item;
  u32 stamp;
};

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
std::vector<StampSeen> g_EffectStamps;
u64 g_EffectDraws = 0;
s32 g_EffectFrames = 0;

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
  auto count = [&objects](const RX3_SceneObject* object, const RX3_Visual*) {
    ++objects;
    if (StampAdvanced(g_EffectStamps, object, object->GetFrameStamp())) ++g_EffectDraws;
  };
  ForEachListedVisual(*renderer, RX3_VisualKindId::kEFFects, count);
  return objects;
}

// The particle effects on the visual-update list: their living particles at the last
// sample, and how often a system's draw binding was built anew (once a frame it is drawn).
std::vector<StampSeen> g_ParticleStamps;
u64 g_ParticleDraws = 0;
u32 g_LivingParticles = 0;

void SampleParticles() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  u32 living = 0;
  auto sample = [&living](const RX3_SceneObject*, const RX3_Visual* visual) {
    const auto* particles = static_cast<const RX3_PARticule*>(visual);
    for (u32 s = 0; s < particles->GetSystemCount(); ++s) {
      const RX3_ParticleSystem* system = particles->GetSystem(s);
      if (!system) continue;
      living += system->liveCount;
      if (!system->binding || !system->binding->rangeCount) continue;
      if (StampAdvanced(g_ParticleStamps, system, system->binding->stamp)) ++g_ParticleDraws;
    }
  };
  ForEachListedVisual(*renderer, RX3_VisualKindId::kPARticule, sample);
  g_LivingParticles = living;
}

void ReportEffects() {
  const u32 objects = SampleListedEffects();
  std::printf("qex: %u effect object(s) on the visual-update list, drawn %.2f times per frame\n", objects,
              g_EffectFrames > 0 ? static_cast<double>(g_EffectDraws) / g_EffectFrames : 0.0);
  std::printf("qex: %u living particle(s) at the last frame, %.2f particle draw(s) per frame\n", g_LivingParticles,
              g_EffectFrames > 0 ? static_cast<double>(g_ParticleDraws) / g_EffectFrames : 0.0);
}

// The draws of the last frame: the device's count against the draw calls its call log
// recorded (logging is on for that frame only).
u64 g_DrawMark = 0;
bool g_LastFrameLogged = false;

void StartLastFrameLog(RX3_Renderer& renderer) {
  renderer.WaitRenderThread();
  g_DrawMark = GRD_GetDrawCallCount();
  pd3d9::control::ClearCallLog();
  pd3d9::control::SetCallLogEnabled(true);
  g_LastFrameLogged = true;
}

// What the deferred frames of the views drew, as means per frame, the pass order of the
// main view's last frame and the last frame's draws. The renderer lock is held.
void ReportDeferredFrames(RX3_Renderer& renderer) {
  const RX3_DeferredPipeline* pipeline = renderer.GetPipeline();
  if (!pipeline) return;
  const RX3_DeferredPipeline::Statistics& s = pipeline->GetStatistics();
  const double frames = renderer.GetFrameCount() ? renderer.GetFrameCount() : 1;
  std::printf("qex: per frame: %.2f views, %.2f visible contents blocks, %.2f visible objects\n", s.views / frames,
              s.visibleBlocks / frames, s.visibleObjects / frames);
  std::printf("qex: the last frame saw %u visible objects\n", pipeline->GetLastVisibleObjectCount());
  std::printf("qex: objects per list per frame:");
  for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i)
    std::printf(" %s %.2f", RX3_RenderListCollector::GetListName(i), s.listObjects[i] / frames);
  std::printf("\n");
  // The lens flares' draws (occlusion queries or sprites) and the projectors the service keeps.
  u32 flareDraws = 0;
  for (u32 i = 0; i < pipeline->GetMainViewPassCount(); ++i)
    if (std::strcmp(pipeline->GetMainViewPass(i), "LensFlare") == 0) flareDraws += pipeline->GetMainViewPassDraws(i);
  const RX3_ProjectorService* projectors = RX3_ProjectorService::Get();
  std::printf("qex: in the last frame %u lens-flare draw call(s), %u projector(s) registered\n", flareDraws,
              projectors ? projectors->GetProjectorCount() : 0u);
  std::printf("qex: %.2f passes run per frame; the main view's passes in order:",
              pipeline->GetPassRunCount() / frames);
  for (u32 i = 0; i < pipeline->GetMainViewPassCount(); ++i) std::printf(" %s", pipeline->GetMainViewPass(i));
  std::printf("\n");
  std::printf("qex: the main view's draw calls per pass in its last frame:");
  for (u32 i = 0; i < pipeline->GetMainViewPassCount(); ++i)
    std::printf(" %s %u", pipeline->GetMainViewPass(i), pipeline->GetMainViewPassDraws(i));
  std::printf("\n");
  if (g_LastFrameLogged) {
    pd3d9::control::SetCallLogEnabled(false);
    u64 logged = 0;
    for (const pd3d9::control::LoggedCall& call : pd3d9::control::CallLog())
      logged += call.name.rfind("Draw", 0) == 0;
    pd3d9::control::ClearCallLog();
    std::printf("qex: the last frame made %llu draw calls; the device logged %llu draws\n",
                static_cast<unsigned long long>(GRD_GetDrawCallCount() - g_DrawMark),
                static_cast<unsigned long long>(logged));
  }
}

// What the renderer drew: the frames of its render thread, the presents, the device's mean
// calls per frame, and the colour of the back buffer read back after the last present
// (the frame drawn last is waited for first).
void ReportDrawing(RX3_Renderer& renderer) {
  renderer.WaitRenderThread();
  renderer.LockRenderer();
  const RX3_Renderer::FrameStatistics& statistics = renderer.GetFrameStatistics();
  const u32 frames = statistics.frames ? statistics.frames : 1;
  std::printf("qex: \"RX3_Render\" drew %u frames, %u presents\n", renderer.GetRenderThreadFrameCount(),
              renderer.GetPresentCount());
  std::printf("qex: %.1f device calls and %.1f draw calls per frame\n",
              static_cast<double>(statistics.deviceCalls) / frames, static_cast<double>(statistics.drawCalls) / frames);
  ReportDeferredFrames(renderer);
  u32 colour = 0;
  if (renderer.ReadTexture(renderer.GetBackBufferColor(), reinterpret_cast<u8*>(&colour), 4, 1, 1, 0, 0, false))
    std::printf("qex: back buffer colour 0x%08X, background 0x%08X\n", colour, renderer.GetBackgroundColor());
  else
    std::printf("qex: back buffer colour not read\n");
  renderer.UnlockRenderer();
}

// The volumes of the renderer's visibility scene 0 that the world's sectors made, by id,
// with their kinds.
void ReportVisibility(RX3_Renderer& renderer) {
  static const char* const kKinds[] = {"plain", "grid", "tree"};
  renderer.LockRenderer();
  const RX3_VisibilityScene* scene = renderer.GetVisibilityManager()->GetScene(0);
  u32 count = 0;
  char list[512] = "";
  size_t used = 0;
  for (u32 id = 1; scene && id < scene->GetVolumeCount(); ++id) {
    const RX3_VisibilityVolume* volume = scene->GetVolume(id);
    if (!volume) continue;
    ++count;
    const u32 kind = volume->GetKind() < 3 ? volume->GetKind() : 0;
    const int n = std::snprintf(list + used, sizeof(list) - used, " %u (%s)", id, kKinds[kind]);
    if (n > 0 && used + static_cast<size_t>(n) < sizeof(list)) used += static_cast<size_t>(n);
  }
  const u32 cells = scene ? scene->GetOccluderCount() : 0;
  const u32 zones = renderer.GetGlobalZones().Count();
  renderer.UnlockRenderer();
  std::printf("qex: visibility scene 0 holds %u volume(s) made from the world's sectors:%s\n", count, list);
  std::printf("qex: %u occluder cell(s) registered\n", cells);
  std::printf("qex: %u global-zone record(s) written in the last frame\n", zones);
}

// The visual farms of the world as the last frame drew them: per-instance scene objects,
// and mesh-list draws with the instances they held.
void ReportFarms(WorldManager& manager, RX3_Renderer& renderer) {
  renderer.WaitRenderThread();
  renderer.LockRenderer();
  const u32 stamp = RX3_FrameCounter;
  u32 objects = 0, draws = 0, instances = 0;
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    auto* world = static_cast<World*>(manager.worlds[w]);
    for (u32 i = 0; world && i < world->ObjectCount(); ++i) {
      GameObject* object = world->ObjectAt(i);
      for (u32 m = 0; object && m < object->modifierCount; ++m) {
        Modifier* modifier = object->modifiers[m];
        if (!modifier || !modifier->IsType(VifModifier::kType)) continue;
        auto* farm = static_cast<VifModifier*>(modifier);
        for (u32 r = 0; r < farm->RowCount(); ++r) {
          const VifRow& row = *farm->Row(static_cast<s32>(r));
          if (row.meshObject && row.meshList && row.meshObject->GetFrameStamp() == stamp) {
            ++draws;
            instances += row.meshList->GetActiveCount();
          }
          for (u32 s = 0; s < row.slotCount; ++s)
            if (row.slots[s].object && row.slots[s].object->GetFrameStamp() == stamp) ++objects;
        }
      }
    }
  }
  renderer.UnlockRenderer();
  std::printf("qex: visual farms drew %u instance object(s), %u instanced draw(s) of %u instance(s) per frame\n",
              objects, draws, instances);
}

// The lights and viewpoints since the load: the lights the views filed for the lighting and
// the views the renderer drew, taken at the load and at the report (the frame drawn last is
// waited for first), and the viewpoint requests the grandchild's viewpoint made, sampled
// after every frame.
struct LightingMark {
  u64 lights = 0;
  u64 views = 0;
  u32 frames = 0;
};
LightingMark g_LightingAtLoad;
u32 g_ViewpointRequests = 0;
u32 g_ViewpointFrame = VpModifier::kNoFrame;

LightingMark TakeLightingMark(RX3_Renderer& renderer) {
  LightingMark mark;
  renderer.WaitRenderThread();
  renderer.LockRenderer();
  if (const RX3_DeferredPipeline* pipeline = renderer.GetPipeline()) {
    const RX3_DeferredPipeline::Statistics& s = pipeline->GetStatistics();
    for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i)
      if (std::strcmp(RX3_RenderListCollector::GetListName(i), "LightList") == 0) mark.lights = s.listObjects[i];
    mark.views = s.views;
  }
  mark.frames = renderer.GetFrameCount();
  renderer.UnlockRenderer();
  return mark;
}

VpModifier* FindViewpoint(WorldManager& manager) {
  GameObject* object = FindWorldObject(manager, kReportedChild);
  return object ? static_cast<VpModifier*>(object->GetFirstActiveModifier(VpModifier::kType)) : nullptr;
}

void SampleViewpoint(WorldManager& manager) {
  VpModifier* vp = FindViewpoint(manager);
  if (!vp || vp->lastRequestFrame == g_ViewpointFrame) return;
  g_ViewpointFrame = vp->lastRequestFrame;
  ++g_ViewpointRequests;
}

void ReportLightsAndViews(WorldManager& manager, RX3_Renderer& renderer, s32 framesSinceLoad) {
  const LightingMark now = TakeLightingMark(renderer);
  const double frames = now.frames > g_LightingAtLoad.frames ? now.frames - g_LightingAtLoad.frames : 1;
  VpModifier* vp = FindViewpoint(manager);
  renderer.LockRenderer();
  // The world's lights, and those the last frame's views filed for drawing (they took its stamp).
  u32 lights = 0, drawn = 0;
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    auto* world = static_cast<World*>(manager.worlds[w]);
    for (u32 i = 0; world && i < world->ObjectCount(); ++i) {
      GameObject* object = world->ObjectAt(i);
      for (u32 m = 0; object && m < object->modifierCount; ++m) {
        Modifier* modifier = object->modifiers[m];
        if (!modifier || !modifier->IsType(LigModifier::kType)) continue;
        ++lights;
        if (static_cast<LigModifier*>(modifier)->Light().GetFrameStamp() == RX3_FrameCounter) ++drawn;
      }
    }
  }
  std::printf("qex: %u of %u light(s) drawn in the last frame; since the load per frame %.2f light(s) filed for "
              "the lighting over %.2f view(s)\n",
              drawn, lights, (now.lights - g_LightingAtLoad.lights) / frames,
              (now.views - g_LightingAtLoad.views) / frames);
  u32 extra = 0;
  for (u32 i = 0; i < renderer.GetDrawnViewCount(); ++i)
    if (const RenderViewRecord* view = renderer.GetDrawnView(i); view && (view->flags & RenderViewRecord::kExtraView))
      ++extra;
  const RX3_Texture* target = vp ? vp->Texture() : nullptr;
  const bool picture = target && target->GetDeviceTexture();
  renderer.UnlockRenderer();
  std::printf("qex: the viewpoint of $k%08X made %.2f request(s) per frame; the last frame drew %u extra view(s); its "
              "%ux%u target %s\n",
              kReportedChild, framesSinceLoad > 0 ? static_cast<double>(g_ViewpointRequests) / framesSinceLoad : 0.0,
              extra, vp ? vp->view.width : 0u, vp ? vp->view.height : 0u,
              picture ? "holds the picture" : "holds no picture");
  GameObject* object = FindWorldObject(manager, kReportedChild);
  if (auto* cam = object ? static_cast<CamModifier*>(object->GetFirstActiveModifier(CamModifier::kType)) : nullptr) {
    const mth::Vector3 eye = cam->View().GetMatrix().GetRow(3);
    const mth::Vector3 z = cam->View().GetMatrix().GetRow(2);
    std::printf("qex: camera of $k%08X at (%.2f, %.2f, %.2f) looking along (%.2f, %.2f, %.2f), focal %.2f\n",
                object->key, eye.x, eye.y, eye.z, z.x, z.y, z.z, cam->GetFocal());
  }
}

void ReportWorld(WorldManager& manager) {
  u32 objects = 0;
  u32 proxies = 0;
  GameObject* grandchild = FindWorldObject(manager, kReportedChild);
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    auto* world = static_cast<World*>(manager.worlds[w]);
    if (!world) continue;
    const bool onLoadingThread = manager.lastReadThread && manager.lastReadThread == LoadingThread::ThreadId();
    std::printf("qex: world $k%08X read by the %s\n", world->key, onLoadingThread ? "loading thread" : "main thread");
    for (u32 i = 0; i < world->ObjectCount(); ++i) {
      GameObject* object = world->ObjectAt(i);
      if (!object || !(object->statusFlags & GameObject::kStInWorld)) continue;
      ++objects;
      for (u32 m = 0; m < object->modifierCount; ++m)
        if (object->modifiers[m] && object->modifiers[m]->IsType(CobModifier::kType) &&
            static_cast<CobModifier*>(object->modifiers[m])->proxy)
          ++proxies;
    }
  }
  std::printf("qex: %u objects in the world\n", objects);
  if (g_RequestFrame >= 0) std::printf("qex: the load took %d frames\n", g_LoadedFrame - g_RequestFrame);
  if (grandchild) {
    const mth::Vector3& p = grandchild->GetWorldTransform()->position;
    std::printf("qex: grandchild $k%08X at (%.2f, %.2f, %.2f)\n", grandchild->key, p.x, p.y, p.z);
    // Its graphic bounding volume, in view: 0 when the renderer saw it in the last frame.
    if (Modifier* gbv = grandchild->GetFirstActiveModifier(GbvModifier::kType))
      std::printf("qex: graphic bounding volume of $k%08X: %.2f s invisible at the last frame\n", grandchild->key,
                  GBV_TimeInvisibleGet(gbv));
  }
  std::printf("qex: %u collision-map proxies in the broadphase\n", proxies);
  // The rope hangs under gravity from the father, one segment length (1) between its nodes.
  GameObject* father = FindWorldObject(manager, kRopeFather);
  GameObject* lastNode = FindWorldObject(manager, kLastRopeNode);
  if (father && lastNode)
    std::printf("qex: last rope node $k%08X at height %.2f, %.2f below the father\n", lastNode->key,
                lastNode->GetWorldTransform()->position.z,
                father->GetWorldTransform()->position.z - lastNode->GetWorldTransform()->position.z);
  // The render-parameter sets as view 0 drew them in the last frame: the priority that won
  // "Colors" and the ambient colour of its block.
  if (RenderParamBlender* blender = manager.renderParams)
    if (const RX3_RenderParams* params = blender->ParamsForView(0))
      std::printf("qex: view 0 colours from priority %u, ambient 0x%08X\n",
                  blender->View(0).lastTopPriority[RenderParamBlender::kColors], params->ambientColor);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer && renderer->IsThreaded() && renderer->GetRenderThreadFrameCount() > 0)
    std::printf("qex: frames are drawn on the render thread \"%s\"\n", renderer->GetRenderThreadName());
  if (renderer) ReportVisibility(*renderer);
  if (renderer) ReportDrawing(*renderer);
  if (renderer) ReportFarms(manager, *renderer);
  if (renderer) ReportLightsAndViews(manager, *renderer, g_EffectFrames);
}

// The start-up logo: the frames its video showed in screen slot 0, and whether the video
// module released its instance after its end.
void ReportBootVideo() {
  const bootEnvironment::BootVideoReport boot = bootEnvironment::GetBootVideoReport();
  if (!boot.key) {
    std::printf("qex: no boot video played\n");
    return;
  }
  vip::Manager* videos = vip::Manager::Get();
  const bool released = videos && videos->WasKeyReleased(boot.key);
  std::printf("qex: boot video $k%08X showed %d frames %s; its instance was %s\n", boot.key, boot.framesShown,
              boot.finished ? "to its end" : "until the close", released ? "released" : "not released");
}

// Without a display to show them on, the start-up logos run on a clock a hundred times
// faster than the real one, so that the load (which waits for the boot image) is not held
// for seconds of logos nobody sees.
constexpr f32 kBootClockFactor = 1000.0f;
const auto g_BootClockStart = std::chrono::steady_clock::now();
f32 FastBootClock() {
  return kBootClockFactor * std::chrono::duration<f32>(std::chrono::steady_clock::now() - g_BootClockStart).count();
}
void FastBootSleep(u32 milliseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(milliseconds * 1000 / static_cast<u32>(kBootClockFactor)));
}

// The start-up logo's video runs on the engine's frame time, which such a run hurries
// through: its frame clock goes this many times faster, so that its two seconds take tens
// of frames rather than hundreds.
constexpr f32 kBootVideoClockFactor = 30.0f;

bool AfterFrame() {
  WorldManager& manager = WorldManager::Get();
  const s32 frame = AppFrameCounter();
  // The window shows the background colour: the renderer clears its targets with it at
  // every scene begin. The views' settings blocks give it, so it is taken every frame.
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    renderer->LockRenderer();
    renderer->SetClearOnBegin(true, renderer->GetBackgroundColor());
    renderer->UnlockRenderer();
  }
#ifdef QEX_SAMPLE_LOAD_SET
  if (g_RequestFrame < 0) {
    g_RequestFrame = frame;
    if (!manager.RequestWorldLoadOne(QEX_SAMPLE_LOAD_SET, 1, 0, 0)) {
      std::fprintf(stderr, "qex: the world load request was refused\n");
      g_ExitCode = 1;
      return false;
    }
    return true;
  }
#endif
  if (g_LoadedFrame < 0) {
    if (manager.GetLoadState() != 0) return true;
    g_LoadedFrame = frame;
    g_HeadingAfterLoad = TakeHeading(manager, frame);
    if (RX3_Renderer* renderer = RX3_Renderer::Get()) g_LightingAtLoad = TakeLightingMark(*renderer);
    g_ViewpointFrame = FindViewpoint(manager) ? FindViewpoint(manager)->lastRequestFrame : VpModifier::kNoFrame;
  }
  if (frame > g_LoadedFrame) SampleViewpoint(manager);
  // The first sample after the load only takes the stamps.
  if (frame > g_LoadedFrame) ++g_EffectFrames;
  SampleListedEffects();
  SampleParticles();
  if (frame < g_LoadedFrame + kFramesAfterLoad) {
    // The frame before the report draws with the device's call log on.
    if (frame == g_LoadedFrame + kFramesAfterLoad - 1)
      if (RX3_Renderer* renderer = RX3_Renderer::Get()) StartLastFrameLog(*renderer);
    return true;
  }
  if (!g_Reported) {
    ReportWorld(manager);
    ReportEffects();
    if (g_RequestFrame >= 0) ReportNewWorldWork();
    ReportBootVideo();
    ReportSoundDevice();
    ReportHeading(g_HeadingAfterLoad, "after the load");
    ReportHeading(TakeHeading(manager, frame), "at the end");
  }
  g_Reported = true;
  return false;
}
#endif

}  // namespace

int main() {
  if (const char* failure = app::FirstStaticInitialiser::StartUpFailure()) {
    std::fprintf(stderr, "qex: cannot start: %s\n", failure);
    return 1;
  }
  // The first static initialiser has already started the core library and the global
  // allocator service; this start is the program's own, counted one.
  KeelStartUp();
  SetBigInterfaceCreator(PublishBigFiles);
  SetStartupOptions(QEX_STARTUP_OPTIONS);
  CatchTerminationRequests();
#ifdef QEX_TEST_ENGINE_FAILS
  // A test build: engine creation fails at the AI library manager's start.
  GetShellSeams().startAiManager = [] { return false; };
#endif
#if defined(QEX_SAMPLE_LOAD_SET) || defined(QEX_REPORT_WORLD)
  MainLoopSeams seams;
  seams.afterFrame = &AfterFrame;
  SetMainLoopSeams(seams);
  bootEnvironment::BootTiming timing;
  timing.now = &FastBootClock;
  timing.sleep = &FastBootSleep;
  bootEnvironment::SetBootTiming(timing);
  vip::SetFrameTimeScale(kBootVideoClockFactor);
#endif
#if defined(QEX_SAMPLE_LOAD_SET) || defined(QEX_REPORT_WORLD)
  // The sample world lists one object file that is deliberately not an object file: the
  // loader refuses it (one "[Loading] object ... refused" line) and its slot stays empty.
  std::printf("qex: the sample data holds one deliberately damaged object ($k%08X): its refusal below is expected\n",
              kDamagedObject);
  std::fflush(stdout);
#endif
  int code = WinMain(nullptr, nullptr, "", 1);
  const bool stopped = TerminationRequested();
#if defined(QEX_SAMPLE_LOAD_SET) || defined(QEX_REPORT_WORLD)
  // A run that ran no frame (another instance runs, or start-up failed) keeps its code; one
  // stopped by a request before its world was reported ends with 1 and says so.
  if (stopped && !g_Reported) {
    std::fprintf(stderr, "qex: stopped by a termination request\n");
    code = 1;
  } else if (AppFrameCounter() > 0 && (g_LoadedFrame < 0 || g_ExitCode)) {
    if (!g_ExitCode) std::fprintf(stderr, "qex: the world load did not finish within the frame limit\n");
    code = 1;
  }
#else
  if (stopped) std::fprintf(stderr, "qex: stopped by a termination request\n");
#endif
  if (AppFrameCounter() > 0) std::printf("qex: %d frames run, shut down in order\n", AppFrameCounter());
  SetBigInterfaceCreator(nullptr);
  KeelShutdown();
  return code;
}
