// The event-track player: it plays one track set for one owner object, with one play state per
// track. Binding resolves each track's target object (the owner, or an entry of the owner's
// target list) and the modifier it names, and resets the states; the advance walks every
// running track through its keys (a running sound track of kind 10 acts as the master clock
// of the others); the seek puts every track at one time. Nested players and the per-kind
// blocks of the states belong to the player. Main thread.
#pragma once

#include "engine/anim/eventtrackset.h"
#include "engine/base/containers/array.h"
#include "keel/core/types.h"

struct ActionKit;
class ActionKitInstance;
class GameObject;
class SignalSet;
class SignalTracker;
struct EveEffectList;

class EventTrackPlayer {
 public:
  // Player flags.
  static constexpr u32 kSettingTime = 0x4;  // set by SetTime, cleared at the end of the next advance
  // Track kinds the player treats itself.
  static constexpr u32 kScriptKind = 1;
  static constexpr u32 kMoveKind = 5;
  static constexpr u32 kSoundKind = 10;
  static constexpr u32 kObjectEventKind = 12;
  static constexpr u32 kClipKind = 17;
  static constexpr u32 kNestedKitKind = 19;
  static constexpr u32 kMarkerObjectKind = 20;
  static constexpr u32 kNestedKind = 23;
  static constexpr u32 kVideoKind = 24;

  // What the player does with the keys of kinds holding object references when an object is
  // replaced (key, old, new); set per kind as the kinds arrive. Null: the kind's keys are kept.
  using KeyObjectReplacer = void (*)(EventTrack* track, EventKey* key, GameObject* from, GameObject* to);
  static inline KeyObjectReplacer s_KeyReplacers[3] = {};  // kinds 1, 12, 20
  // Frees the clip player a kind-17 state keeps in its extra block; set by the kind. Null: the
  // kind is not registered, and no state holds one.
  static inline void (*s_ReleaseClipPlayer)(TrackState* state) = nullptr;
  // Resets the clip player a kind-17 state keeps (its kit instance's actions stopped, the
  // instance made on first use); set by the kind. Null: the kind is not registered.
  static inline void (*s_ResetClipPlayer)(EventTrackPlayer* player, TrackState* state) = nullptr;

  EventTrackPlayer() = default;
  ~EventTrackPlayer() { Release(); }
  EventTrackPlayer(const EventTrackPlayer&) = delete;
  EventTrackPlayer& operator=(const EventTrackPlayer&) = delete;

  // Binds the player to owner and resource with the owner's target list (the flag word is not
  // read). Binding the bound resource again only restarts; otherwise the old binding is
  // released, one use of the new resource taken, times and flags cleared, and one state made
  // per track, its target resolved and its state reset. A null resource leaves no states.
  // False when the states cannot be had (the player is then released).
  bool Bind(GameObject* newOwner, EventTrackResource* newResource, u32 flag, EveEffectList* targetList);
  // Every target resolved again, every state reset, the kit instance made again; with a signal
  // set attached, the old tracker is stopped and freed and a new one made.
  void Restart();
  // Time 0 and every state back to its start (targets kept).
  void Rewind() { ResetAllTracks(); }
  void ResetAllTracks();
  // The state at key 0, time 0, running when the track starts running, its key not triggered;
  // by kind: the sound words of kind 10 cleared, the clip player of kind 17 reset, the nested
  // player of kind 19 set to 0 with its kit instance made again.
  void ResetTrack(u32 i);
  void ResetTrackState(u32 i) { ResetTrack(i); }
  // The track's object (the owner, or the target-list entry of its targetIndex, null when the
  // list has none) and the modifier its modifierRef names on it.
  void ResolveTrackTarget(u32 i);
  void ResolveTarget(u32 i) { ResolveTrackTarget(i); }
  // The object of target-list entry index: an object entry's object, a world-id entry's
  // loaded object; null for kOwnerTarget, no list or no entry.
  GameObject* FindTarget(u32 index) const;
  // Frees the extra blocks and nested players, drops the resource's use and the kit instance,
  // forgets owner, target list and kit.
  void Release();
  void Unbind() { Release(); }
  // Drops one use of the resource; the last one destroys every track and the set.
  static void ReleaseResource(EventTrackResource* set);
  // Stops and deletes the kit instance and, with an action kit, makes a new one for the owner.
  void RecreateKitInstance();
  // Replaces old by new as the owner, as state targets (and their object entries of the target
  // list) and in the keys of kinds 1, 12 and 20.
  void ReplaceObject(GameObject* from, GameObject* to);

  // Advances every running, unmuted track with keys and a target by dt. Answers, and keeps as
  // the remainder, the part of the step past the set's end once no track runs any more: 0
  // while a track runs, with a master sound track, and without a resource or keys.
  f32 Advance(f32 dt);
  // The first running, unmuted kind-10 track with keys becomes the master and is advanced by
  // dt; false without one or with a forced frame step.
  bool SyncToSoundTrack(f32 dt);
  // Puts every track at t seconds (player flag kSettingTime until the next advance).
  void SetTime(f32 t);
  void Seek(f32 t) { SetTime(t); }

  // The time of track i: its key's time × tick + the state's time (the end key's for a key index
  // past the keys); 0 without resource, tick, keys or such a track.
  f32 KeyTime(u32 i) const;
  f32 GetTrackTime(u32 i) const { return KeyTime(i); }
  // KeyTime in ticks, rounded half away from zero (less 1e-4).
  s32 FrameNumber(u32 i) const;
  s32 GetTrackFrame(u32 i) const { return FrameNumber(i); }

  u32 StateCount() const { return states.Count(); }
  TrackState& State(u32 index) const { return states[index]; }

  GameObject* owner = nullptr;
  Array<TrackState> states;
  EventTrackResource* resource = nullptr;  // one use held while bound
  u32 stateFlags = 0;
  s32 masterTrack = -1;
  const ActionKit* actionKit = nullptr;      // the owner's kit, not owned; or null
  ActionKitInstance* kitInstance = nullptr;  // made for the owner from actionKit, owned
  EveEffectList* effects = nullptr;        // the owner's target list, or null
  SignalSet* signals = nullptr;            // clip signals fed by the tracks, not owned; or null
  SignalTracker* tracker = nullptr;        // the tracker over signals of this playback, owned
  f32 currentTime = 0.0f;
  // The time past the resource's end of the last advance; Bind zeroes it. The camera
  // orient-to effect reads it.
  f32 remainder = 0.0f;
  f32 lastRemaining = 0.0f;  // what the last track step left over
  f32 startTime = 0.0f;

 private:
  f32 Tick() const { return resource ? resource->tick : 0.0f; }
  void DropTracker();
};

// Advances the tracks of the list that move their target on every advance (continuous ones and
// kind 5) with keys, unmuted and with a target, by dt, under the update flag (restored
// afterwards); the player's time moves by dt. Answers what the last track's step left over (dt
// when none moved); 0 for an empty list.
f32 AdvanceContinuousTracks(const Array<EventTrack*>& tracks, EventTrackPlayer* player, f32 dt);

// The value of a curve key {start value, two control values, kind} at x towards next: kind 1
// linear, 2 a step, 3 a cubic Bézier; 0 for others.
struct CurveKeyValue {
  f32 start = 0.0f;
  f32 control1 = 0.0f;
  f32 control2 = 0.0f;
  u32 kind = 0;
};
f32 EvaluateCurveKey(const CurveKeyValue& key, f32 next, f32 x);
f32 CubicBezier(f32 a, f32 b, f32 c, f32 d, f32 t);
