// The event-track player in its first form: it plays one event-track resource (tracks on a
// frame grid) for one owner object, with one state per track {time, flags, target object}.
// Binding takes one use of the resource; the advance moves every running track with keys
// and answers the time that the step went past the resource's end. The typed tracks and
// their keys, target lists and signal trackers come later; camera effects already read a
// track state's target object and the player's remainder. Main thread.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

class GameObject;
class SignalSet;
class SignalTracker;
struct EveEffectList;
namespace loa {
struct RequestSlot;
}

// One track of a resource, as far as the player reads it: its keys end at endFrame.
struct EventTrack {
  u32 endFrame = 0;
  u32 keyCount = 0;
};

// An event-track resource: its tracks (owned) and the length of one frame in seconds.
// Shared by use count through the loading service.
class EventTrackResource {
 public:
  static constexpr f32 kDefaultFrameDuration = 1.0f / 60.0f;

  EventTrackResource() = default;
  ~EventTrackResource();
  EventTrackResource(const EventTrackResource&) = delete;
  EventTrackResource& operator=(const EventTrackResource&) = delete;

  // Appends a track (taken over); false when the list cannot grow (the track is deleted).
  bool AddTrack(EventTrack* track);
  // The end of the longest track with keys, in seconds (0 when no track has keys).
  f32 Duration() const;
  // Drops one use through the loading service; the last one deletes the resource. A resource
  // the service does not know is deleted at once.
  void Release();

  Array<EventTrack*> tracks;
  f32 frameDuration = kDefaultFrameDuration;
};

// The loading service's callback for event-track keys. The event-track files are not read
// yet: it answers null, and a player asked for such a key stays without a resource.
void* LoadEventTrack(loa::RequestSlot* slot);

// The play state of one track.
struct TrackState {
  static constexpr u16 kRunning = 0x1;    // the track advances
  static constexpr u16 kTriggered = 0x4;  // the current key has been triggered
  f32 time;            // seconds into the track
  u16 flags;
  GameObject* target;  // the object the track drives (the owner), or null
};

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
