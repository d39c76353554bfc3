/*
 * Carries a playback record through bind, restart and release, pairing the use taken on a clip
 * with its release and replacing the signal tracker on restart.
 */
#include "engine/anim/clipplaystate.h"

#include "engine/anim/clipresource.h"
#include "engine/anim/signals.h"
#include "engine/base/loa/interface.h"

void ClipPlayState::Bind(GameObject* newOwner, ResourceData* newClip) {
  if (newClip && newClip == clip) {
    Restart();
    return;
  }
  if (newClip)
    if (loa::Interface* service = loa::GetInterface()) service->AddRef(newClip);
  clip = newClip;
  owner = newOwner;
  state = 0;
  // The range stays empty until Restart takes its end from the clip's duration; a first bind makes
  // no tracker either.
  time = rangeStart = rangeEnd = 0.0f;
}

void ClipPlayState::Release() {
  ResourceData::Release(clip);
  clip = nullptr;
  owner = nullptr;
  state = 0;
  time = rangeStart = rangeEnd = 0.0f;
  DropTracker();
}

void ClipPlayState::Restart() {
  state = 0;
  time = 0.0f;
  rangeStart = 0.0f;
  rangeEnd = clip ? clip->duration : 0.0f;
  if (!signals) return;
  DropTracker();
  tracker = signals->CreateTracker(owner);
}

void ClipPlayState::StopSignals() {
  if (tracker) {
    // The tracker is kept for further use here, whereas Restart replaces it.
    tracker->StopAll();
  } else if (signals) {
    tracker = signals->CreateTracker(owner);
  }
}

void ClipPlayState::DropTracker() {
  if (!tracker) return;
  tracker->StopAll();
  tracker->ClearMap();
  delete tracker;
  tracker = nullptr;
}
