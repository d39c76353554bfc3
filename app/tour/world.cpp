// The world's tour: where the sample world's objects stand, the grandchild its script turns, the
// collision proxies, the rope, view 0's colours and the new-world work of the loading thread.
#include "app/tour/world.h"

#include <cmath>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/tour.h"
#include "engine/app/appshell.h"
#include "engine/types/gbv/gbvlibrary.h"
#include "engine/types/gbv/gbvmodifier.h"
#include "engine/types/renderparamblender.h"
#include "engine/ui/languages.h"
#include "engine/ui/text/textlist.h"
#include "engine/ui/uiintegration.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/loadingthread.h"
#include "slib/core/slibengine.h"

namespace tour {

namespace {

// The grandchild's script turns it about its own Z axis every frame: its heading (the
// angle of its X axis in the world's horizontal plane) is taken after the load and at the
// end, with the frame.
struct Heading {
  bool taken = false;
  u32 key = 0;
  f32 angle = 0.0f;
  s32 frame = 0;
};

// The world tour's state: what its samples took and hold until the report.
struct WorldState {
  Heading headingAfterLoad;
};
WorldState g_World;

Heading TakeHeading(WorldManager& manager, s32 frame) {
  Heading heading;
  GameObject* object = FindWorldObject(manager, kReportedChild);
  if (!object) return heading;
  const mth::Vector3 x = object->GetWorldTransform()->rotation.GetRow(0);
  heading = {true, object->key, std::atan2(x.y, x.x), frame};
  return heading;
}

void ReportHeading(const Heading& heading, const char* when) {
  if (heading.taken) ReportLine("heading of $k%08X %s: %.4f at frame %d", heading.key, when, heading.angle, heading.frame);
}

// The world: where its objects stand, the collision proxies, the rope, the render
// parameters of view 0 and the per-world work the loading thread did.
void ReportWorldSection(WorldManager& manager) {
  ReportSection("world");
  for (u32 w = 0; w < manager.worlds.Count(); ++w)
    if (auto* world = static_cast<World*>(manager.worlds[w])) {
      const bool onLoadingThread = manager.lastReadThread && manager.lastReadThread == LoadingThread::ThreadId();
      ReportLine("world $k%08X read by the %s", world->key, onLoadingThread ? "loading thread" : "main thread");
    }
  if (GameObject* grandchild = FindWorldObject(manager, kReportedChild)) {
    const mth::Vector3& p = grandchild->GetWorldTransform()->position;
    ReportLine("grandchild $k%08X at (%.2f, %.2f, %.2f)", grandchild->key, p.x, p.y, p.z);
    // Its graphic bounding volume: seen when the renderer saw it in the last frame.
    if (Modifier* gbv = grandchild->GetFirstActiveModifier(GbvModifier::kType)) {
      const f32 unseen = GBV_TimeInvisibleGet(gbv);
      if (unseen > 0.0f)
        ReportLine("graphic bounding volume of $k%08X unseen for %.2f s", grandchild->key, unseen);
      else
        ReportLine("graphic bounding volume of $k%08X seen in the last frame", grandchild->key);
    }
  }
  ReportHeading(g_World.headingAfterLoad, "after the load");
  ReportHeading(TakeHeading(manager, AppFrameCounter()), "at the end");
  u32 proxies = 0;
  ForEachWorldModifier(manager, CobModifier::kType, [&proxies](Modifier* modifier) {
    if (static_cast<CobModifier*>(modifier)->proxy) ++proxies;
  });
  if (proxies) ReportLine("%u collision-map proxies in the broadphase", proxies);
  // The rope hangs under gravity from the father, one segment length (1) between its nodes.
  GameObject* father = FindWorldObject(manager, kRopeFather);
  GameObject* lastNode = FindWorldObject(manager, kLastRopeNode);
  if (father && lastNode)
    ReportLine("last rope node $k%08X at height %.2f, %.2f below the father", lastNode->key,
               lastNode->GetWorldTransform()->position.z,
               father->GetWorldTransform()->position.z - lastNode->GetWorldTransform()->position.z);
  // The render-parameter sets as view 0 drew them in the last frame: the priority that won
  // "Colors" and the colours of its block.
  if (RenderParamBlender* blender = manager.renderParams)
    if (const RX3_RenderParams* params = blender->ParamsForView(0))
      ReportLine("view 0 colours from priority %u: ambient 0x%08X, background 0x%08X",
                 blender->View(0).lastTopPriority[RenderParamBlender::kColors], params->ambientColor,
                 params->backgroundColor);
  // The work each new world got on the loading thread: text lists and sound objects.
  if (WorldRequested()) {
    const u32 refreshed = ui::TextListLanguageRefresh(nullptr);
    SLib::Engine* sound = SLib::GetEngine();
    ReportLine("new-world work: text lists refreshed for %u world(s), voices asked for by %u text list(s) in audio "
               "language %u, sound objects updated %u time(s)",
               refreshed, TextListModule::ListedCount(), ui::GetAudioLanguage(), sound ? sound->RegisteredUpdates() : 0u);
  }
}

class WorldTour final : public Tour {
 public:
  void OnLoad(WorldManager& manager, s32 frame) override { g_World.headingAfterLoad = TakeHeading(manager, frame); }
  void Report(WorldManager& manager) override { ReportWorldSection(manager); }
};

}  // namespace

Tour& WorldTour() {
  static class WorldTour tour;
  return tour;
}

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

}  // namespace tour
