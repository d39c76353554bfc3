// The world re-initialisation (a reset of the running world that keeps the loaded world
// files) and the re-initialisation list the frame's reset and the world loader's steps
// work through, in batches bounded by time when the loader runs them.
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/timer/timer.h"
#include "engine/types/physicsinterface.h"
#include "engine/types/renderparamblender.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldrenderer.h"
#include "engine/world/worldseams.h"

namespace {

constexpr u32 kStVisitMark = 0x4;
constexpr u32 kStGroupMark = 0x80000000u;
constexpr u32 kStReinitForced = 0xC0000;  // the next apply and update passes take the object
// A father chain longer than any pool could hold is a cycle: stop climbing.
constexpr u32 kMaxFatherDepth = 1u << 16;

struct RendererLock {
  RendererLock() { WorldRenderer::Get().Lock(); }
  ~RendererLock() { WorldRenderer::Get().Unlock(); }
  RendererLock(const RendererLock&) = delete;
  RendererLock& operator=(const RendererLock&) = delete;
};

void ReinitWithFathers(WorldManager& manager, u32 mode, GameObject* object, u32 depth) {
  GameObject* father = object->GetFather();
  if (father && (father->statusFlags & GameObject::kStReinitQueued) && depth < kMaxFatherDepth)
    ReinitWithFathers(manager, mode, father, depth + 1);
  if (!(object->statusFlags & GameObject::kStReinitQueued)) return;
  object->statusFlags |= kStReinitForced;
  GameObject::Reinit(object);
  if (mode == 0) return;
  object->UpdateSectors();
  manager.ProcessMovedObjects();
  if (SnpBroadphaseSet* set = SnpBroadphaseSet::Get()) set->Update();
  manager.reinitialisedObjects.Append(object);
}

}  // namespace

void WorldManager::ReinitObject(u32 mode, GameObject* object) {
  if (object) ReinitWithFathers(*this, mode, object, 0);
}

void WorldManager::RemoveFlaggedObjects() {
  std::vector<GameObject*> flagged;
  for (u32 i = 0; i < objects.Count(); ++i) {
    auto* object = static_cast<GameObject*>(objects[i]);
    if (!object || object->ownerGroup) continue;
    if ((object->statusFlags & GameObject::kStDuplicate) && !(object->statusFlags & kStVisitMark))
      flagged.push_back(object);
  }
  for (GameObject* object : flagged) {
    // A linked object leaves its table first: the table lets go of every object it did not
    // create (an earlier object of the list may have ended this one's link already).
    if (object->attachment) TblModifier::UnlinkExternalOf(object->attachment->tableModifier);
    object->RemoveFromWorld(false, false);
  }
}

void WorldManager::MarkObjectsForReinit() {
  for (u32 i = 0; i < objects.Count(); ++i) {
    auto* object = static_cast<GameObject*>(objects[i]);
    if (!object || object->ownerGroup) continue;
    if (object->statusFlags & (kStVisitMark | kStGroupMark))
      object->statusFlags &= ~(kStVisitMark | kStGroupMark);
    else if (!(object->statusFlags & GameObject::kStAttachedChild))
      object->MarkForReinit();
  }
}

void WorldManager::ProcessReinitList(u32 mode) {
  RendererLock lock;
  if (mode == 2) {
    for (u32 i = 0; i < deferredReinitObjects.Count(); ++i) reinitObjects.Append(deferredReinitObjects[i]);
    deferredReinitObjects.Free();
    return;
  }
  const f64 start = FrameNow();
  RemoveFlaggedObjects();
  MarkObjectsForReinit();
  std::vector<GameObject*> queue;
  queue.reserve(reinitObjects.Count());
  for (u32 i = 0; i < reinitObjects.Count(); ++i) queue.push_back(static_cast<GameObject*>(reinitObjects[i]));
  reinitObjects.Free();
  for (size_t i = 0; i < queue.size(); ++i) {
    ReinitObject(mode, queue[i]);
    if (mode == 0 || FrameNow() - start <= kFrameStepBudget) continue;
    for (size_t rest = i + 1; rest < queue.size(); ++rest) deferredReinitObjects.Append(queue[rest]);
    return;
  }
}

void WorldManager::Reinitialise(u32 keep) {
  const world::Seams& seams = world::GetSeams();
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    renderer->WaitRenderThread();
    renderer->ResetStep();
  }
  if (GetLoadState() != 0) ForceCancelLoad();
  if (!inFrame) JobScheduler::FlushThreadJobs();
  RegisterSectorsWithRenderer();
  if (!keep) {
    if (seams.resetWorldServices) seams.resetWorldServices();
    FrameTimer::Reset();
  }
  for (GameObject*& current : currentObjects) current = nullptr;
  ClearFilter(nullptr);
  if (!keep && seams.releaseWorldSounds) seams.releaseWorldSounds();
  ClearCallbacks();
  if (physics::g_Interface) physics::g_Interface->ClearPauses();
  flags &= ~(kFlagPauseApply0 | kFlagPauseApply1);
  ProcessReinitList(0);
  disabledObjects.Free();
  renderStateObjects.Free();
  ResetListCapacities();
  ClearVariables();
  reinitRequested = 0;
  if (renderParams) renderParams->ResetViews();
  commandBuffer.Reset(1);
  pendingPause = 0;
  pendingResume = 0;
  fixedStepAccumulator = 0.0f;
  // Every loaded world leaves the running world, in three passes over the worlds: each is
  // unlinked, then lets go of its objects, then of its sectors.
  for (u32 i = 0; i < worlds.Count(); ++i)
    if (auto* world = static_cast<World*>(worlds[i])) world->Unlink();
  for (u32 i = 0; i < worlds.Count(); ++i)
    if (auto* world = static_cast<World*>(worlds[i])) world->ReleaseObjects(false);
  for (u32 i = 0; i < worlds.Count(); ++i)
    if (auto* world = static_cast<World*>(worlds[i])) world->ReleaseSectors();
  if (m_Table) PrepareEntryTable();
  if (!inFrame) JobScheduler::WaitThreadJobs();
}
