// The world manager's steps of the engine frame: the fixed-step runner, the budgeted
// deletion step, the apply and render pauses with their deferred requests, which the
// frame acts on after drawing, and the showing and hiding of whole worlds.
#include "engine/base/timer/timer.h"
#include "engine/types/physicsinterface.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldrenderer.h"
#include "engine/world/worldseams.h"

namespace {

constexpr f32 kMinFixedStep = 0.0001f;
constexpr f32 kFixedStepSlack = 0.0000001f;
// Object control bits that keep an object out of a render pause, per channel.
constexpr u32 kCtlRenderPauseImmuneOf[2] = {0x100000, 0x200000};
constexpr u32 kStRenderPausedOf[2] = {0x4000, 0x8000};
constexpr u32 kCtlApplyPauseImmuneOf[2] = {0x4000, 0x8000};
constexpr u32 kStApplyPausedOf[2] = {WorldManager::kStPausedA, WorldManager::kStPausedB};
constexpr u32 kMgrApplyPausedOf[2] = {WorldManager::kFlagPauseApply0, WorldManager::kFlagPauseApply1};
constexpr u32 kRenderRefreshMask = 0x101;

u32 Channel(u32 channel) { return channel ? 1 : 0; }

bool InWorldOfKey(const GameObject* object, u32 worldKey) {
  return worldKey == 0 || (object->world && object->world->key == worldKey);
}

// A world pause or resume event to the sound engine and to physics.
void NotifyPauseEvent(u32 event) {
  if (auto soundPause = world::GetSeams().soundPause) soundPause(event, 0, 0);
  if (physics::g_Interface) physics::g_Interface->SetPause(event);
}

}  // namespace

f64 WorldManager::FrameNow() const { return frameClock ? frameClock() : TimerElapsedSecondsF64(); }

void WorldManager::RunFixedSteps(PointerArray& list) {
  if (list.Count() == 0) return;
  const f32 frameTime = FrameTimer::GetDeltaTime();
  const f32 step = fixedStepTime < kMinFixedStep ? frameTime : fixedStepTime;
  f32 sum = 0.0f;
  s32 steps = 0;
  while (fixedStepAccumulator + frameTime > sum + step - kFixedStepSlack) {
    // The count is read on every step: a modifier may queue another.
    for (u32 i = 0; i < list.Count(); ++i) {
      auto* m = static_cast<Modifier*>(list[i]);
      if (!m) continue;
      FrameTimer::SetDeltaTime(step);
      m->CallCallbacks(Modifier::kEventBeforeApply, nullptr);
      m->Apply();
      if (m->flags & Modifier::kActiveApply) m->CallCallbacks(Modifier::kEventAfterApply, nullptr);
      FrameTimer::SetDeltaTime(frameTime);
    }
    sum += step;
    ++steps;
    if (fixedStepMaxSteps > 0 && steps >= fixedStepMaxSteps) {
      list.Free();
      fixedStepAccumulator = 0.0f;
      return;
    }
    // Without a limit, a zero frame time would never be used up.
    if (fixedStepMaxSteps <= 0 && step <= 0.0f) break;
  }
  fixedStepAccumulator = fixedStepAccumulator + frameTime - sum;
  list.Free();
}

void WorldManager::ProcessDelayedDeletions() {
  ProcessDelayedDeletions(frameClock ? frameClock : &TimerElapsedSecondsF64, kFrameStepBudget);
}

// --- Pauses ------------------------------------------------------------------------------

void WorldManager::Pause(u32 channel) {
  const u32 c = Channel(channel);
  if (flags & kMgrApplyPausedOf[c]) return;
  flags |= kMgrApplyPausedOf[c];
  for (u32 i = 0; i < objects.Count(); ++i) {
    auto* object = static_cast<GameObject*>(objects[i]);
    if (object && !(object->controlFlags & kCtlApplyPauseImmuneOf[c])) object->statusFlags |= kStApplyPausedOf[c];
  }
  NotifyPauseEvent(c * 2);
}

void WorldManager::Resume(u32 channel) {
  const u32 c = Channel(channel);
  if (!(flags & kMgrApplyPausedOf[c])) return;
  flags &= ~kMgrApplyPausedOf[c];
  for (u32 i = 0; i < objects.Count(); ++i)
    if (auto* object = static_cast<GameObject*>(objects[i])) object->statusFlags &= ~kStApplyPausedOf[c];
  NotifyPauseEvent(c * 2 + 1);
}

void WorldManager::PauseApply(u32 channel, bool now) {
  pendingResume = 0;
  if (now) {
    pendingPause = 0;
    Pause(channel);
  } else {
    pendingPause = static_cast<s32>(Channel(channel)) + 1;
  }
}

void WorldManager::UnPauseApply(u32 channel, bool now) {
  pendingPause = 0;
  if (now) {
    pendingResume = 0;
    Resume(channel);
  } else {
    pendingResume = static_cast<s32>(Channel(channel)) + 1;
  }
}

void WorldManager::SetObjectsHidden(u32 channel, u32 worldKey) {
  const u32 c = Channel(channel);
  for (u32 i = 0; i < objects.Count(); ++i) {
    auto* object = static_cast<GameObject*>(objects[i]);
    if (!object || !InWorldOfKey(object, worldKey) || (object->controlFlags & kCtlRenderPauseImmuneOf[c])) continue;
    object->statusFlags |= kStRenderPausedOf[c];
    object->UpdateRenderObjects(kRenderRefreshMask);
  }
}

void WorldManager::ClearObjectsHidden(u32 channel, u32 worldKey) {
  const u32 c = Channel(channel);
  for (u32 i = 0; i < objects.Count(); ++i) {
    auto* object = static_cast<GameObject*>(objects[i]);
    if (!object || !InWorldOfKey(object, worldKey) || !(object->statusFlags & kStRenderPausedOf[c])) continue;
    object->statusFlags &= ~kStRenderPausedOf[c];
    object->UpdateRenderObjects(kRenderRefreshMask);
  }
}

void WorldManager::SetWorldVisible(u32 key, bool visible) {
  World* target = nullptr;
  for (u32 i = 0; i < worlds.Count() && !target; ++i) {
    auto* candidate = static_cast<World*>(worlds[i]);
    if (candidate && candidate->key == key) target = candidate;
  }
  if (!target) return;
  if (visible)
    target->flags &= ~World::kFlagHidden;
  else
    target->flags |= World::kFlagHidden;
  // The refresh reads and writes the render objects the render thread draws: under the renderer
  // lock, as the dirty objects' refresh runs.
  WorldRenderer& renderer = WorldRenderer::Get();
  renderer.Lock();
  for (u32 i = 0; i < objects.Count(); ++i) {
    auto* object = static_cast<GameObject*>(objects[i]);
    if (object && object->world == target) object->UpdateRenderObjects(kRenderRefreshMask);
  }
  renderer.Unlock();
}
