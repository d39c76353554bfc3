// The playback record of one clip: the clip (one use held), its owner, the signal set the
// clip's signals go to (the embedding object's, not owned) and the tracker of this playback
// (owned), the time and the played range. Clip nodes, the animation and actions types and
// event-track players embed one. Main thread.
#pragma once

#include "keel/core/types.h"

class GameObject;
class SignalSet;
class SignalTracker;
struct ResourceData;

class ClipPlayState {
 public:
  ClipPlayState() = default;
  ~ClipPlayState() { Release(); }
  ClipPlayState(const ClipPlayState&) = delete;
  ClipPlayState& operator=(const ClipPlayState&) = delete;

  // Binding the clip already bound only restarts. Otherwise takes a use of the new clip and
  // stores clip and owner with state, time and range cleared. A clip bound before is not
  // released here: callers release the state first.
  void Bind(GameObject* newOwner, ResourceData* newClip);
  // Drops the clip's use and clears clip, owner, state, time and range; the tracker is
  // stopped and freed. The signal set stays attached.
  void Release();
  // State and time 0, range from 0 to the clip's duration; with a signal set attached, the
  // old tracker is stopped and freed and a new one made.
  void Restart();
  // Stops the tracker's signals; without a tracker, makes one when a signal set is attached.
  void StopSignals();

  ResourceData* clip = nullptr;
  GameObject* owner = nullptr;
  u32 state = 0;
  SignalSet* signals = nullptr;
  SignalTracker* tracker = nullptr;
  f32 time = 0.0f;
  f32 rangeStart = 0.0f;
  f32 rangeEnd = 0.0f;

 private:
  void DropTracker();
};
