#include "engine/anim/eventtrackplayer.h"

#include "engine/anim/signals.h"
#include "engine/base/loa/interface.h"

bool EventTrackPlayer::Bind(GameObject* newOwner, EventTrackResource* newResource, u32, EveEffectList* effectList) {
  if (newResource && newResource == resource) {
    Restart();
    return true;
  }
  Release();
  if (newResource)
    if (loa::Interface* service = loa::GetInterface()) service->AddRef(newResource);
  owner = newOwner;
  resource = newResource;
  effects = effectList;
  currentTime = 0.0f;
  remainder = 0.0f;
  const u32 count = newResource ? newResource->tracks.Count() : 0;
  if (!states.Resize(count)) {
    Release();
    return false;
  }
  for (u32 i = 0; i < count; ++i) ResetState(i, true);
  return true;
}

void EventTrackPlayer::Restart() {
  currentTime = 0.0f;
  for (u32 i = 0; i < states.Count(); ++i) ResetState(i, true);
  if (!signals) return;
  DropTracker();
  tracker = signals->CreateTracker(owner);
}

void EventTrackPlayer::DropTracker() {
  delete tracker;  // stops its open signals
  tracker = nullptr;
}

void EventTrackPlayer::Rewind() {
  currentTime = 0.0f;
  for (u32 i = 0; i < states.Count(); ++i) ResetState(i, false);
}

void EventTrackPlayer::Release() {
  DropTracker();
  states.Free();
  if (resource) resource->Release();
  resource = nullptr;
  owner = nullptr;
  effects = nullptr;
  currentTime = 0.0f;
}

f32 EventTrackPlayer::Advance(f32 dt) {
  remainder = 0.0f;
  if (!resource) return 0.0f;
  const f32 tick = resource->tick;
  bool keyed = false;
  const u32 count = states.Count() < resource->tracks.Count() ? states.Count() : resource->tracks.Count();
  for (u32 i = 0; i < count; ++i) {
    EventTrack* track = resource->tracks[i];
    TrackState& state = states[i];
    if (!track || track->GetKeyCount() == 0) continue;
    keyed = true;
    if (!(state.flags & TrackState::kRunning)) continue;
    const f32 end = static_cast<f32>(track->GetDuration()) * tick;
    state.time += dt;
    if (state.time < 0.0f) state.time = 0.0f;
    if (state.time >= end) {
      state.time = end;
      track->OnEnd(&state);
    }
  }
  if (!keyed) return 0.0f;
  // The player's time never stays past the end, so the whole overshoot belongs to this step.
  const f32 end = resource->duration;
  currentTime += dt;
  if (currentTime > end) {
    remainder = currentTime - end;
    currentTime = end;
  }
  return remainder;
}

void EventTrackPlayer::ResetState(u32 index, bool retarget) {
  TrackState& state = states[index];
  state.time = 0.0f;
  state.flags = TrackState::kRunning;
  if (retarget) state.target = owner;
}
