// The world's tour: where the sample world's objects stand, the grandchild its script turns, the
// collision proxies, the rope, view 0's colours and the new-world work of the loading thread.
#include "app/tour/world.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/tour.h"
#include "engine/app/appshell.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physicsinterface.h"
#include "engine/types/physics/zde/zdemodifier.h"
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


// The objects' life cycle, once every other tour has reported at rest (it moves and removes
// objects the others watch): the physics-object crate, the first event zone and the dynamics
// object duplicated 50 units along y, each copy with its object type's modifier; the crate's
// copy killed (a duplicate leaves the world), the zone's copy disabled for 3 frames, and the
// dynamics object itself killed (an object of the world file is only switched off), and the
// crate's own body blended from its pose. The frames until each copy left the world and the
// blend was over are counted, at most kLeaveFrames. Then the loads: a cancelled one, a two-key
// one, and last the world unloaded and read again.
constexpr s32 kLeaveFrames = 20;
constexpr f32 kCopyOffset = 50.0f;
constexpr f32 kBlendRate = 10.0f;  // a tenth of a second

struct ObjectCopy {
  u32 source = 0;
  const char* type = "";
  GameObject* copy = nullptr;  // compared, not read, once it may have left the world
  s32 leftAfter = -1;          // frames from the kill or disable until it was out of the world
};

struct ObjectsState {
  bool started = false;
  s32 startFrame = 0;
  u32 objectsBefore = 0;
  std::vector<std::string> lines;  // the copies as made
  ObjectCopy copies[3];
  bool originalKilled = false;
  u32 objectsAfter = 0;  // once the copies left
  // A pose blend of the crate's body, started with the copies: the frames and physics steps
  // until the blend was over (-1: still blending after kLeaveFrames frames).
  struct PoseBlend {
    bool started = false;
    u32 startSteps = 0;
    s32 frames = -1;
    u32 steps = 0;
  } blend;
  // The loads that follow: a request of the sample set cancelled at once, then a request of
  // two load sets naming the loaded world (the reload below comes after them).
  struct Loads {
    bool started = false;
    u32 phase = 0;  // 0 the cancelled load, 1 the two-key load, 2 done
    s32 phaseFrame = 0;
    bool cancelAsked = false, twoKeysAsked = false;
    u32 cancelState = 0;
    s32 cancelFrames = -1, twoKeyFrames = -1;
    u32 highestState = 0;
    const void* worldBefore = nullptr;
    bool sameWorldAfterCancel = false, sameWorldAfterTwoKeys = false;
    u32 objectsBeforeCancel = 0, objectsAfterCancel = 0, objectsAfterTwoKeys = 0;
  } loads;
  // The end of the loads: the world unloaded, then the sample set requested again, as the run
  // requested it at its start (the loading thread reads the world anew).
  struct Reload {
    bool unloaded = false, asked = false, readByLoadingThread = false;
    s32 askFrame = 0, frames = -1;
    u32 worldsBefore = 0, worldsAfter = 0;
    u32 objectsBefore = 0, objectsAfter = 0;  // the manager's objects, in the world or not
    u32 soundsBefore = 0, soundsAfter = 0;    // the sound engine's live objects
    u32 dataBefore = 0, dataAfter = 0, dataRead = 0;  // the sample's sound data registered
    u32 worldsRead = 0, objectsRead = 0;
    u32 damagedBefore = 0, damagedAfter = 0;  // refusals of the damaged object so far
  } reload;
  std::string originalKillLine;  // taken before the loads: the reload reads the object anew
};
ObjectsState g_Objects;

// The sample's second load set, naming the sample world as the sample set does.
constexpr u32 kSecondLoadSet = 0x00A00007;
constexpr s32 kLoadFrames = 60;

const void* FirstWorld(WorldManager& manager) { return manager.worlds.Count() ? manager.worlds[0] : nullptr; }

u32 CountLoadedWorlds(WorldManager& manager) {
  u32 count = 0;
  for (u32 w = 0; w < manager.worlds.Count(); ++w)
    if (manager.worlds[w]) ++count;
  return count;
}

// The manager's objects in the world (the world files' and the instance copies), and whether
// one of them is the object (compared by address only: a removed copy may be released).
u32 CountObjectsInWorld(WorldManager& manager) {
  u32 count = 0;
  for (u32 i = 0; i < manager.objects.Count(); ++i)
    if (auto* object = static_cast<GameObject*>(manager.objects[i]); object && (object->statusFlags & GameObject::kStInWorld))
      ++count;
  return count;
}

// The objects of the loaded worlds' own lists that are in the world: the count the summary
// gives for the first load (script-made copies waiting to leave are not the world's).
u32 CountWorldFileObjects(WorldManager& manager) {
  u32 count = 0;
  for (u32 w = 0; w < manager.worlds.Count(); ++w)
    if (auto* world = static_cast<World*>(manager.worlds[w]))
      for (u32 i = 0; i < world->ObjectCount(); ++i)
        if (GameObject* object = world->ObjectAt(i); object && (object->statusFlags & GameObject::kStInWorld)) ++count;
  return count;
}

bool InWorld(WorldManager& manager, const GameObject* object) {
  for (u32 i = 0; object && i < manager.objects.Count(); ++i)
    if (manager.objects[i] == object) return true;
  return false;
}

// The copy's own modifier of the object type, or null.
Modifier* TypeModifier(GameObject* object, u32 index) {
  if (!object) return nullptr;
  switch (index) {
    case 0: return object->GetModifierUncached(PhyModifier::kType, 0);
    case 1: return object->GetModifierUncached(ZdeModifier::kType, 0);
    default: return object->GetModifierUncached(DynModifierBase::kType, 0);
  }
}

void DuplicateSampleObjects(WorldManager& manager, s32 frame) {
  g_Objects.started = true;
  g_Objects.startFrame = frame;
  g_Objects.objectsBefore = CountObjectsInWorld(manager);
  const u32 sources[3] = {kCrateObject, kFirstZoneObject, kDynamicsObject};
  const char* types[3] = {"physics object", "event zone", "dynamics object"};
  for (u32 k = 0; k < 3; ++k) {
    ObjectCopy& entry = g_Objects.copies[k];
    entry.source = sources[k];
    entry.type = types[k];
    GameObject* source = FindWorldObject(manager, sources[k]);
    if (!source || !source->transforms) continue;
    ObjectTransform target = *source->GetWorldTransform();
    target.position.y += kCopyOffset;
    target.world.m[3][1] += kCopyOffset;
    entry.copy = source->Duplicate(1, &target, true, 0);
  }
  manager.ReinitPendingObjects();
  for (u32 k = 0; k < 3; ++k) {
    ObjectCopy& entry = g_Objects.copies[k];
    GameObject* source = FindWorldObject(manager, entry.source);
    GameObject* copy = entry.copy;
    char line[256];
    if (!copy) {
      std::snprintf(line, sizeof(line), "duplicate of $k%08X (%s): none made", entry.source, entry.type);
      g_Objects.lines.push_back(line);
      continue;
    }
    Modifier* own = TypeModifier(copy, k);
    const Modifier* original = TypeModifier(source, k);
    const mth::Vector3 at = copy->transforms ? copy->GetWorldTransform()->position : mth::Vector3{};
    const mth::Vector3 from = source && source->transforms ? source->GetWorldTransform()->position : mth::Vector3{};
    std::string extra;
    if (k == 0) {
      auto* phy = dynamic_cast<PhyModifier*>(own);
      auto* phyOriginal = dynamic_cast<const PhyModifier*>(original);
      const bool ownBody = phy && phy->GetBodyCount() == 1 && phyOriginal &&
                           const_cast<PhyModifier*>(phyOriginal)->GetBodyCount() == 1 &&
                           phy->GetBody(0) != const_cast<PhyModifier*>(phyOriginal)->GetBody(0);
      extra = ownBody ? ", 1 physics body of its own" : ", no body of its own";
    }
    std::snprintf(line, sizeof(line),
                  "duplicate of $k%08X (%s): a %s copy %s its own %s modifier%s, %.2f along y from the source, %s",
                  entry.source, entry.type, copy->IsDuplicate() ? "duplicate" : "plain",
                  own && own != original ? "with" : "without", entry.type, extra.c_str(), at.y - from.y,
                  InWorld(manager, copy) ? "in the world" : "not in the world");
    g_Objects.lines.push_back(line);
  }
  // The crate's own body blends from its pose to what it follows, at kBlendRate per second.
  if (GameObject* crate = FindWorldObject(manager, kCrateObject))
    if (auto* phy = dynamic_cast<PhyModifier*>(TypeModifier(crate, 0)); phy && phy->GetBodyCount() == 1)
      if (PhyBody* body = phy->GetBody(0); body && body->GetPhysicsBody()) {
        body->StartPoseBlend(kBlendRate);
        g_Objects.blend.started = body->IsBlending();
        g_Objects.blend.startSteps = physics::g_Interface ? physics::g_Interface->GetStepCount() : 0;
      }
  if (g_Objects.copies[0].copy) g_Objects.copies[0].copy->Kill();
  if (g_Objects.copies[1].copy) g_Objects.copies[1].copy->DisableObject(3);
  if (GameObject* original = FindWorldObject(manager, kDynamicsObject)) {
    original->Kill();
    g_Objects.originalKilled = true;
  }
}

u32 CountObjectsInWorld(WorldManager& manager);

u32 LiveSoundObjects() {
  SLib::Engine* sound = SLib::GetEngine();
  return sound ? sound->GetLiveObjectCount() : 0u;
}

// The sample's sound data (waves, descriptors, banks and lists, keys 0x005000xx and 0x005100xx)
// the sound engine holds registered.
u32 RegisteredSampleSoundData() {
  SLib::Engine* sound = SLib::GetEngine();
  u32 count = 0;
  for (u32 base : {0x00500000u, 0x00510000u})
    for (u32 key = base; sound && key < base + 0x100; ++key)
      if (sound->FindResource(key)) ++count;
  return count;
}

u32 DamagedObjectRefusals() {
  const std::vector<u32> keys = RefusedFileKeys();
  return static_cast<u32>(std::count(keys.begin(), keys.end(), kDamagedObject));
}

// The world unloaded and read again (see ObjectsState::Reload): true once over, waited for at
// most kLoadFrames frames.
bool StepWorldReload(WorldManager& manager, s32 frame) {
  ObjectsState::Reload& reload = g_Objects.reload;
  if (!reload.unloaded) {
    reload.unloaded = true;
    reload.worldsBefore = CountLoadedWorlds(manager);
    reload.objectsBefore = manager.objects.Count();
    reload.soundsBefore = LiveSoundObjects();
    reload.dataBefore = RegisteredSampleSoundData();
    reload.damagedBefore = DamagedObjectRefusals();
    // The tours' frame samples hold the world's objects and bodies: they stop before it goes.
    StopFrameSamples();
    manager.UnloadAll();
    reload.worldsAfter = CountLoadedWorlds(manager);
    reload.objectsAfter = manager.objects.Count();
    reload.soundsAfter = LiveSoundObjects();
    reload.dataAfter = RegisteredSampleSoundData();
    return false;
  }
  if (!reload.asked) {
    const u32 set = RequestedLoadSet();
    reload.asked = manager.RequestWorldLoadOne(set, 1, 0, 0);
    reload.askFrame = frame;
    if (reload.asked) NoteWorldLoad();
    return !reload.asked;
  }
  const u32 state = manager.GetLoadState();
  if (state != 0 && frame - reload.askFrame < kLoadFrames) return false;
  reload.frames = state == 0 ? frame - reload.askFrame : -1;
  reload.worldsRead = CountLoadedWorlds(manager);
  reload.objectsRead = CountWorldFileObjects(manager);
  reload.readByLoadingThread = manager.lastReadThread && manager.lastReadThread == LoadingThread::ThreadId();
  reload.damagedAfter = DamagedObjectRefusals();
  reload.dataRead = RegisteredSampleSoundData();
  return true;
}

// One frame of the loads (see ObjectsState::Loads): true once both are over, each waited for
// at most kLoadFrames frames.
bool StepWorldLoads(WorldManager& manager, s32 frame) {
  ObjectsState::Loads& loads = g_Objects.loads;
  const u32 set = RequestedLoadSet();
  if (!loads.started) {
    loads.started = true;
    loads.worldBefore = FirstWorld(manager);
    loads.objectsBeforeCancel = CountObjectsInWorld(manager);
    loads.cancelAsked = manager.RequestWorldLoad(&set, 1, 1, 1, 0);
    loads.cancelState = manager.CancelLoad();
    loads.phaseFrame = frame;
    return false;
  }
  const u32 state = manager.GetLoadState();
  if (loads.phase == 0) {
    if (state != 0 && frame - loads.phaseFrame < kLoadFrames) return false;
    loads.cancelFrames = state == 0 ? frame - loads.phaseFrame : -1;
    loads.sameWorldAfterCancel = FirstWorld(manager) == loads.worldBefore;
    loads.objectsAfterCancel = CountObjectsInWorld(manager);
    const u32 keys[2] = {set, kSecondLoadSet};
    loads.twoKeysAsked = state == 0 && manager.RequestWorldLoad(keys, 2, 1, 0, 0);
    loads.phase = 1;
    loads.phaseFrame = frame;
    return !loads.twoKeysAsked;
  }
  if (loads.phase == 1) {
    loads.highestState = std::max(loads.highestState, state);
    if (state != 0 && frame - loads.phaseFrame < kLoadFrames) return false;
    loads.twoKeyFrames = state == 0 ? frame - loads.phaseFrame : -1;
    loads.sameWorldAfterTwoKeys = FirstWorld(manager) == loads.worldBefore;
    loads.objectsAfterTwoKeys = CountObjectsInWorld(manager);
    loads.phase = 2;
    return false;
  }
  return StepWorldReload(manager, frame);
}

void ReportWorldLoads(WorldManager& manager) {
  const ObjectsState::Loads& loads = g_Objects.loads;
  if (!loads.started) return;
  if (!loads.cancelAsked) {
    ReportLine("cancelled load: the request of the sample set was refused");
  } else if (loads.cancelFrames < 0) {
    ReportLine("cancelled load: cancelled in state %u, not over in %d frames or by the run's last frame",
               loads.cancelState, kLoadFrames);
  } else {
    ReportLine("cancelled load: the sample set requested again (keeping the current world) and cancelled at once in "
               "state %u: over after %d frame(s) without linking a world; %s, the instance copies swept with the "
               "request (%u objects before, %u after)",
               loads.cancelState, loads.cancelFrames, loads.sameWorldAfterCancel ? "the same world" : "another world",
               loads.objectsBeforeCancel, loads.objectsAfterCancel);
  }
  if (!loads.twoKeysAsked) {
    ReportLine("two-key load: the request of $k%08X and $k%08X was refused", RequestedLoadSet(), kSecondLoadSet);
  } else if (loads.twoKeyFrames < 0) {
    ReportLine("two-key load: not over in %d frames or by the run's last frame", kLoadFrames);
  } else {
    ReportLine("two-key load: $k%08X and $k%08X (both naming the loaded world) requested: over after %d frame(s), "
               "through state %u; %s, %u world(s), %u objects",
               RequestedLoadSet(), kSecondLoadSet, loads.twoKeyFrames, loads.highestState,
               loads.sameWorldAfterTwoKeys ? "its world kept, not read again" : "its world read again",
               manager.worlds.Count(), loads.objectsAfterTwoKeys);
  }
  const ObjectsState::Reload& reload = g_Objects.reload;
  if (!reload.unloaded) return;
  ReportLine("unload: every world unloaded: %u world(s) before, %u after; %u objects before, %u after; %u live sound "
             "objects before, %u after; %u sound data of the sample registered before, %u after",
             reload.worldsBefore, reload.worldsAfter, reload.objectsBefore, reload.objectsAfter, reload.soundsBefore,
             reload.soundsAfter, reload.dataBefore, reload.dataAfter);
  if (!reload.asked) {
    ReportLine("reload: the request of $k%08X was refused", RequestedLoadSet());
  } else if (reload.frames < 0) {
    ReportLine("reload: $k%08X not read again in %d frames or by the run's last frame", RequestedLoadSet(),
               kLoadFrames);
  } else {
    ReportLine("reload: $k%08X requested again: read by the %s, over after %d frame(s); %u world(s), %u objects, "
               "%u sound data of the sample registered; the damaged object $k%08X %s",
               RequestedLoadSet(), reload.readByLoadingThread ? "loading thread" : "main thread", reload.frames,
               reload.worldsRead, reload.objectsRead, reload.dataRead, kDamagedObject,
               reload.damagedAfter > reload.damagedBefore ? "refused again" : "not refused again");
  }
}

void ReportObjectsSection(WorldManager& manager) {
  ReportSection("objects");
  for (const std::string& line : g_Objects.lines) ReportLine("%s", line.c_str());
  const auto left = [](const ObjectCopy& entry) {
    char text[64];
    if (entry.leftAfter >= 0)
      std::snprintf(text, sizeof(text), "out of the world after %d frame(s)", entry.leftAfter);
    else
      std::snprintf(text, sizeof(text), "still in the world after %d frames", kLeaveFrames);
    return std::string(text);
  };
  if (g_Objects.copies[0].copy)
    ReportLine("kill of the crate's copy: %s", left(g_Objects.copies[0]).c_str());
  if (g_Objects.copies[1].copy)
    ReportLine("disable of the zone's copy for 3 frames: %s", left(g_Objects.copies[1]).c_str());
  if (g_Objects.originalKilled) ReportLine("%s", g_Objects.originalKillLine.c_str());
  if (g_Objects.blend.started && g_Objects.blend.frames >= 0)
    ReportLine("pose blend of the crate's body at %.0f per second: over after %d frame(s), %u physics step(s)",
               kBlendRate, g_Objects.blend.frames, g_Objects.blend.steps);
  else if (g_Objects.blend.started)
    ReportLine("pose blend of the crate's body at %.0f per second: still blending after %d frames", kBlendRate,
               kLeaveFrames);
  ReportLine("objects in the world: %u before the copies, %u after", g_Objects.objectsBefore, g_Objects.objectsAfter);
  ReportWorldLoads(manager);
}

class ObjectsTour final : public Tour {
 public:
  bool ReportAtRest(s32 frame, bool lastFrame) override {
    WorldManager& manager = WorldManager::Get();
    if (!g_Objects.started) {
      if (!EarlierToursReportedAtRest(this) && !lastFrame) return false;
      if (!WorldRequested()) return true;
      DuplicateSampleObjects(manager, frame);
      if (!lastFrame) return false;
    }
    bool waiting = false;
    for (u32 k = 0; k < 2; ++k) {
      ObjectCopy& entry = g_Objects.copies[k];
      if (!entry.copy || entry.leftAfter >= 0) continue;
      if (!InWorld(manager, entry.copy))
        entry.leftAfter = frame - g_Objects.startFrame;
      else
        waiting = true;
    }
    ObjectsState::PoseBlend& blend = g_Objects.blend;
    if (blend.started && blend.frames < 0 && !g_Objects.loads.started) {
      GameObject* crate = FindWorldObject(manager, kCrateObject);
      auto* phy = crate ? dynamic_cast<PhyModifier*>(TypeModifier(crate, 0)) : nullptr;
      PhyBody* body = phy && phy->GetBodyCount() == 1 ? phy->GetBody(0) : nullptr;
      if (body && !body->IsBlending()) {
        blend.frames = frame - g_Objects.startFrame;
        blend.steps = (physics::g_Interface ? physics::g_Interface->GetStepCount() : 0) - blend.startSteps;
      } else {
        waiting = true;
      }
    }
    if (waiting && !lastFrame && frame - g_Objects.startFrame < kLeaveFrames) return false;
    if (!g_Objects.loads.started) {
      g_Objects.objectsAfter = CountObjectsInWorld(manager);
      if (g_Objects.originalKilled) {
        GameObject* original = FindWorldObject(manager, kDynamicsObject);
        char line[160];
        std::snprintf(line, sizeof(line), "kill of $k%08X from the world file: %s, apply %s, render %s",
                      kDynamicsObject, original ? "still in the world" : "out of the world",
                      original && original->IsApplied() ? "on" : "off",
                      original && original->IsRenderControlled() ? "on" : "off");
        g_Objects.originalKillLine = line;
      }
    }
    if (!lastFrame && !StepWorldLoads(manager, frame)) return false;
    ReportObjectsSection(manager);
    return true;
  }
};

}  // namespace

Tour& WorldTour() {
  static class WorldTour tour;
  return tour;
}

Tour& ObjectsTour() {
  static class ObjectsTour tour;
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
