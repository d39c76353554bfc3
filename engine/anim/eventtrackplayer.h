// The event-track player in its first form: it plays one track set for one owner object, with
// one state per track {time, flags, target object}. Binding takes one use of the set; the
// advance moves every running track with keys to its last key's time and answers the time that
// the step went past the set's end. The segment walk that triggers keys, target lists and
// signal trackers come later; camera effects already read a track state's target object and
// the player's remainder. Main thread.
#pragma once

#include "engine/anim/eventtrackset.h"
#include "engine/base/containers/array.h"
#include "keel/core/types.h"

class GameObject;
class SignalSet;
class SignalTracker;
struct EveEffectList;

class EventTrackPlayer {
 public:
  EventTrackPlayer() = default;
  ~EventTrackPlayer() { Release(); }
  EventTrackPlayer(const EventTrackPlayer&) = delete;
  EventTrackPlayer& operator=(const EventTrackPlayer&) = delete;

  // Binds the player to owner and resource (the flag word is not read). Binding the bound
  // resource again only restarts; otherwise the old binding is released, one use of the new
  // resource taken, the remainder and time cleared, and one state made per track, each
  // targeting the owner and running from time 0. A null resource leaves no states. False
  // when the states cannot be had (the player is then released).
  bool Bind(GameObject* newOwner, EventTrackResource* newResource, u32 flag, EveEffectList* effectList);
  // Every track again from time 0, targets taken from the owner again; time cleared. With a
  // signal set attached, the old tracker is stopped and freed and a new one made.
  void Restart();
  // Time 0 and every state back to its start (targets kept).
  void Rewind();
  // Frees the states and the tracker, drops the resource's use and forgets owner, resource
  // and effect list.
  void Release();
  // Advances every running track with keys by dt (a track stops at its end); answers, and
  // keeps as the remainder, the part of the step that lies past the resource's end: 0 while
  // the resource runs and 0 without a resource or without keys.
  f32 Advance(f32 dt);

  u32 StateCount() const { return states.Count(); }
  TrackState& State(u32 index) const { return states[index]; }

  GameObject* owner = nullptr;
  Array<TrackState> states;
  EventTrackResource* resource = nullptr;  // one use held while bound
  EveEffectList* effects = nullptr;        // the embedding type's effect list, or null
  SignalSet* signals = nullptr;            // clip signals fed by the tracks, not owned; or null
  SignalTracker* tracker = nullptr;        // the tracker over signals of this playback, owned
  f32 currentTime = 0.0f;
  // The time past the resource's end of the last advance; Bind zeroes it. The camera
  // orient-to effect reads it.
  f32 remainder = 0.0f;

 private:
  void ResetState(u32 index, bool retarget);
  void DropTracker();
};
