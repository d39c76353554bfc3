/*
 * Plays the event tracks of a shared resource for one owner object. Bind takes a reference on the
 * resource and builds one TrackState per track; state i belongs to track i, so loops over both
 * stop at the smaller count. Advance moves the running tracks, letting a sound track set the pace
 * if one is playing, and SetTime moves them to a given time. Positions live in the states, while
 * keys and flags live in the resource. Release gives everything back, and Bind also uses it to
 * clear the player first or to undo a failed start.
 */
#include "engine/anim/eventtrackplayer.h"

#include <cmath>

#include "engine/anim/actionkitinstance.h"
#include "engine/anim/evemodifier.h"
#include "engine/anim/signals.h"
#include "engine/base/loa/interface.h"
#include "engine/world/gameobject.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"

namespace {

// The hook may be absent, and a hook that returns 0 also means that no step is forced.
bool ForcedFrameStep() {
  const world::Seams& seams = world::GetSeams();
  return seams.forcedFrameTime && seams.forcedFrameTime() != 0.0f;
}

void SetUpdateActive(bool active) {
  if (auto set = world::GetSeams().setTrackUpdateActive) set(active);
}

bool UpdateActive() {
  auto read = world::GetSeams().trackUpdateActive;
  return read && read();
}

// Returns the first entry with this index, so a later duplicate has no effect.
const EveEffect* FindEntry(const EveEffectList* list, u32 index) {
  if (!list) return nullptr;
  for (const EveEffect* e = list->head; e; e = e->next)
    if (e->index == index) return e;
  return nullptr;
}

// For the nested kinds the first word of the state's extra block is a 32-bit reference to a
// player. Null means there is no block or no player yet.
EventTrackPlayer* NestedPlayer(const TrackState& state) {
  const u32* extra = state.Extra();
  return extra ? static_cast<EventTrackPlayer*>(Keel::FromRef32(extra[0])) : nullptr;
}

}  // namespace

bool EventTrackPlayer::Bind(GameObject* newOwner, EventTrackResource* newResource, u32, EveEffectList* targetList) {
  // Binding the resource already held restarts it and takes no second reference, so the single
  // release in Release stays balanced.
  if (newResource && newResource == resource) {
    Restart();
    return true;
  }
  Release();
  if (newResource)
    if (loa::Interface* service = loa::GetInterface()) service->AddRef(newResource);
  owner = newOwner;
  resource = newResource;
  effects = targetList;
  stateFlags = 0;
  masterTrack = -1;
  currentTime = 0.0f;
  remainder = 0.0f;
  lastRemaining = 0.0f;
  startTime = 0.0f;
  // A null resource is a valid binding: the player ends up with no states and Bind still returns
  // true.
  const u32 count = newResource ? newResource->tracks.Count() : 0;
  if (!states.Resize(count)) {
    Release();
    return false;
  }
  for (u32 i = 0; i < count; ++i) {
    states[i] = TrackState();
    // The target is resolved before the reset because ResetTrack passes the state on to the kind's
    // own code, which then finds the new target in it.
    ResolveTrackTarget(i);
    ResetTrack(i);
  }
  return true;
}

// Starts over without rebuilding the states, so their extra blocks survive. Targets are looked up
// again because the objects behind the entries may have changed.
void EventTrackPlayer::Restart() {
  stateFlags = 0;
  currentTime = 0.0f;
  startTime = 0.0f;
  for (u32 i = 0; i < states.Count(); ++i) ResolveTrackTarget(i);
  ResetAllTracks();
  if (actionKit) RecreateKitInstance();
  if (!signals) return;
  // The old tracker goes first, so its open signals stop before the new tracker exists.
  DropTracker();
  tracker = signals->CreateTracker(owner);
}

void EventTrackPlayer::DropTracker() {
  delete tracker;  // stops its open signals
  tracker = nullptr;
}

void EventTrackPlayer::ResetAllTracks() {
  currentTime = 0.0f;
  for (u32 i = 0; i < states.Count(); ++i) ResetTrack(i);
}

void EventTrackPlayer::ResetTrack(u32 i) {
  if (!resource || i >= states.Count() || i >= resource->tracks.Count()) return;
  const EventTrack* track = resource->tracks[i];
  TrackState& state = states[i];
  state.time = 0.0f;
  state.keyIndex = 0;
  // Spans count ticks and the state counts seconds: 10 ticks of 1/60 s give an end of about 0.167.
  // A track without keys gets 0.
  state.end = static_cast<f32>(track->GetKeySpan(0)) * resource->tick;
  // Only these two bits are cleared, so other state flags survive a reset.
  state.flags &= static_cast<u16>(~(TrackState::kRunning | TrackState::kTriggered));
  if (track->flags & EventTrack::kStartsRunning) state.flags |= TrackState::kRunning;
  // A video track binds its video object again.
  if (track->kind == kVideoKind) const_cast<EventTrack*>(track)->ResetTarget(this, &state);
  u32* extra = state.Extra();
  if (!extra) return;
  switch (track->kind) {
    case kSoundKind:
      extra[0] = extra[1] = 0;
      break;
    case kClipKind:
      if (s_ResetClipPlayer) s_ResetClipPlayer(this, &state);
      break;
    case kNestedKitKind:
      // The nested player is kept and only rewound, and its kit instance is built anew to start
      // from its beginning.
      if (EventTrackPlayer* nested = NestedPlayer(state)) {
        nested->SetTime(0.0f);
        if (nested->actionKit) nested->RecreateKitInstance();
      }
      break;
    default:
      break;
  }
}

// Returns null for the owner's index too, so callers must handle the owner themselves. An object
// entry stores a direct reference, while a world id is looked up on each call and accepted only if
// the world still considers the object valid.
GameObject* EventTrackPlayer::FindTarget(u32 index) const {
  if (index == EventTrack::kOwnerTarget) return nullptr;
  const EveEffect* entry = FindEntry(effects, index);
  if (!entry || !entry->value) return nullptr;
  if (entry->kind == EveEffect::kObject) return static_cast<GameObject*>(Keel::FromRef32(entry->value));
  if (entry->kind != EveEffect::kWorldId) return nullptr;
  loa::Interface* service = loa::GetInterface();
  auto* object = service ? static_cast<GameObject*>(service->ObjectOf(entry->value)) : nullptr;
  return object && WorldManager::Get().IsObjectValid(object) ? object : nullptr;
}

void EventTrackPlayer::ResolveTrackTarget(u32 i) {
  if (!resource || i >= states.Count() || i >= resource->tracks.Count()) return;
  const EventTrack* track = resource->tracks[i];
  GameObject* object = owner;
  // Without an effect list a track falls back to the owner, whatever its target index.
  if (effects && track->targetIndex != EventTrack::kOwnerTarget) object = FindTarget(track->targetIndex);
  TrackState& state = states[i];
  state.target = object;
  state.targetModifier = nullptr;
  state.targetWord = -1;
  const u32 word = track->modifierRef;
  // Bit 0 of the word says whether the track names a modifier at all; without it only the object
  // is set.
  if (!object || !(word & 1)) return;
  // The type sits in the bits from 17 up and the number in the 15 bits below. For example
  // 0x00220003 has bit 0 set and gives type 17, number 1.
  const u32 type = word >> 17;
  const u32 number = (word >> 1) & 0x7FFF;
  // One flag chooses a search by id instead of by number, the other searches the world instead of
  // the target object. A 15-bit number is at most 32767, so the casts to s16 below can't turn it
  // negative.
  const u16 where = track->flags & (EventTrack::kModifierById | EventTrack::kWorldModifier);
  Modifier* modifier = nullptr;
  if (where == (EventTrack::kModifierById | EventTrack::kWorldModifier)) {
    modifier = WorldManager::Get().FindModifierById(type, static_cast<s16>(number));
  } else if (where == EventTrack::kModifierById) {
    modifier = object->GetModifierById(type, static_cast<s16>(number));
  } else if (where == EventTrack::kWorldModifier) {
    World* world = WorldManager::Get().currentWorld;
    modifier = world ? world->GetModifier(type, number) : nullptr;
  } else {
    modifier = object->GetModifier(type, number);
  }
  state.targetModifier = modifier;
}

// The order matters: the track's kind tells what a state's extra block owns, so the blocks are
// emptied while the resource is still held, and the resource is let go only after the states are
// gone.
void EventTrackPlayer::Release() {
  for (u32 i = 0; i < states.Count(); ++i) {
    TrackState& state = states[i];
    if (!state.Extra()) continue;
    // A state without a matching track counts as kind 0, so only its block is freed.
    const u32 kind = resource && i < resource->tracks.Count() ? resource->tracks[i]->kind : 0;
    if (kind == kNestedKitKind || kind == kNestedKind) delete NestedPlayer(state);
    if (kind == kClipKind && s_ReleaseClipPlayer) s_ReleaseClipPlayer(&state);
    state.FreeExtra();
  }
  DropTracker();
  states.Free();
  owner = nullptr;
  stateFlags = 0;
  effects = nullptr;
  if (resource) ReleaseResource(resource);
  resource = nullptr;
  actionkit::DeleteInstance(kitInstance);
  kitInstance = nullptr;
  actionKit = nullptr;
  currentTime = 0.0f;
  masterTrack = -1;
}

void EventTrackPlayer::ReleaseResource(EventTrackResource* set) {
  // The set's last use destroys every track once (its destructor), then the set.
  if (set) set->Release();
}

void EventTrackPlayer::RecreateKitInstance() {
  actionkit::DeleteInstance(kitInstance);
  kitInstance = nullptr;
  if (actionKit) kitInstance = actionkit::CreateInstance(actionKit, owner);
}

void EventTrackPlayer::ReplaceObject(GameObject* from, GameObject* to) {
  if (owner == from) owner = to;
  if (!resource) return;
  // This first pass swaps the targets held by the states. The second pass below visits the keys of
  // every track, even one whose own target didn't match.
  const u32 count = states.Count() < resource->tracks.Count() ? states.Count() : resource->tracks.Count();
  for (u32 i = 0; i < count; ++i) {
    if (states[i].target.Get() != from) continue;
    states[i].target = to;
    const u32 index = resource->tracks[i]->targetIndex;
    if (index == EventTrack::kOwnerTarget || !effects) continue;
    // The effect entry is changed as well, otherwise the next FindTarget for this index would
    // bring the old object back.
    for (EveEffect* e = effects->head; e; e = e->next)
      if (e->index == index && e->kind == EveEffect::kObject) e->value = Keel::ToRef32(to);
  }
  for (u32 t = 0; t < resource->tracks.Count(); ++t) {
    EventTrack* track = resource->tracks[t];
    // Maps the kinds whose keys can hold objects to their replacer; 3 lies past the ones in use
    // and means there is nothing to replace.
    const u32 slot = track->kind == kScriptKind         ? 0
                     : track->kind == kObjectEventKind  ? 1
                     : track->kind == kMarkerObjectKind ? 2
                                                        : 3;
    if (slot == 3 || !s_KeyReplacers[slot]) continue;
    for (u32 k = 0; k < track->GetKeyCount(); ++k) {
      EventKey* key = track->GetKey(k);
      // End markers only close a segment, so they are not handed to the replacer.
      if (!(key->flags & EventKey::kEndMarker)) s_KeyReplacers[slot](track, key, from, to);
    }
  }
}

// Picks the first unmuted, running sound track with keys as the master and advances it by the
// plain step. The caller then makes the other tracks follow its position. Under a forced frame
// step there is no master, so the tracks move by dt alone.
bool EventTrackPlayer::SyncToSoundTrack(f32 dt) {
  masterTrack = -1;
  if (!resource || ForcedFrameStep()) return false;
  const u32 count = states.Count() < resource->tracks.Count() ? states.Count() : resource->tracks.Count();
  for (u32 i = 0; i < count; ++i) {
    EventTrack* track = resource->tracks[i];
    TrackState& state = states[i];
    if ((track->flags & EventTrack::kMuted) || !(state.flags & TrackState::kRunning) || track->GetKeyCount() == 0 ||
        track->kind != kSoundKind)
      continue;
    if (state.flags & TrackState::kJump) {
      // The kind stopped the sound of the old position when the time was set (SetTime); the
      // handle goes.
      if (u32* extra = state.Extra()) extra[0] = 0;
    }
    masterTrack = static_cast<s32>(i);
    lastRemaining = track->Advance(this, &state, dt, resource->tick);
    return true;
  }
  return false;
}

f32 EventTrackPlayer::Advance(f32 dt) {
  remainder = 0.0f;
  if (!resource) return 0.0f;
  SetUpdateActive(true);
  // The master has to move before the loop, because the others derive their steps from its new
  // position.
  const bool mastered = SyncToSoundTrack(dt);
  const f32 tick = resource->tick;
  const u32 count = states.Count() < resource->tracks.Count() ? states.Count() : resource->tracks.Count();
  bool keyed = false, running = false;
  for (u32 i = 0; i < count; ++i) {
    EventTrack* track = resource->tracks[i];
    TrackState& state = states[i];
    if (track->GetKeyCount() == 0) continue;
    keyed = true;
    if ((track->flags & EventTrack::kMuted) || !(state.flags & TrackState::kRunning)) continue;
    // World ids are looked up again on each step, since the object may have gone or appeared
    // meanwhile. Direct references keep the target already in the state.
    if (track->targetIndex != EventTrack::kOwnerTarget)
      if (const EveEffect* entry = FindEntry(effects, track->targetIndex); entry && entry->kind == EveEffect::kWorldId)
        state.target = FindTarget(track->targetIndex);
    if (!state.target) continue;
    f32 step = dt;
    if (mastered) {
      // Already advanced in SyncToSoundTrack; a second step here would move it twice, so only its
      // running state is taken.
      if (static_cast<s32>(i) == masterTrack) {
        running = running || (state.flags & TrackState::kRunning);
        continue;
      }
      const f32 master = KeyTime(static_cast<u32>(masterTrack));
      f32 own = KeyTime(i);
      // The master lies behind a track that has reached its end, which is what a looped master
      // looks like. With the master at 0.1 and this track at 0.5, the track restarts at 0 and
      // steps 0.1 instead of walking back 0.4.
      if (master - own < 0.0f && own >= static_cast<f32>(track->GetDuration()) * tick) {
        track->SetTime(this, &state, 0.0f, tick);
        own = 0.0f;
      }
      // The step closes the whole gap to the master and may be negative: a master at 0.30 moves a
      // track at 0.35 back by 0.05.
      step = master - own;
    }
    lastRemaining = track->Advance(this, &state, step, tick);
    if (state.flags & TrackState::kRunning) running = true;
  }
  if (mastered) {
    // Under a master the player's clock is the master's position, so dt is not added and no
    // remainder is returned.
    currentTime = KeyTime(static_cast<u32>(masterTrack));
  } else if (keyed) {
    // Once every track has ended, the part of the step past the set's end goes back to the
    // caller (the animation type chains its players with it).
    currentTime += dt;
    // For a duration of 0.5, a clock at 0.4 and a step of 0.2, the time stops at 0.5 and 0.1 goes
    // back. While a track still runs, the clock may pass the duration.
    if (!running && currentTime > resource->duration) {
      remainder = currentTime - resource->duration;
      currentTime = resource->duration;
    }
  }
  stateFlags &= ~kSettingTime;
  SetUpdateActive(false);
  return remainder;
}

// The flag stays set after this call until the next Advance clears it. Each track wraps or clamps
// t for itself, while currentTime keeps t as given.
void EventTrackPlayer::SetTime(f32 t) {
  stateFlags |= kSettingTime;
  currentTime = t;
  if (!resource) return;
  const u32 count = states.Count() < resource->tracks.Count() ? states.Count() : resource->tracks.Count();
  for (u32 i = 0; i < count; ++i) resource->tracks[i]->SetTime(this, &states[i], t, resource->tick);
}

// Turns a state into seconds from the track's start: the key's time in ticks times the tick, plus
// the time inside the segment. A key at 10 with a tick of 1/60 and a state time of 0.05 gives
// about 0.217. An index past the last key counts from the track's end.
f32 EventTrackPlayer::KeyTime(u32 i) const {
  if (!resource || resource->tick == 0.0f || i >= resource->tracks.Count() || i >= states.Count()) return 0.0f;
  const EventTrack* track = resource->tracks[i];
  const u32 keys = track->GetKeyCount();
  if (keys == 0) return 0.0f;
  const TrackState& state = states[i];
  const u32 frame = state.keyIndex < keys ? track->GetKey(state.keyIndex)->time : track->GetDuration();
  return static_cast<f32>(frame) * resource->tick + state.time;
}

s32 EventTrackPlayer::FrameNumber(u32 i) const {
  const f32 t = KeyTime(i);
  const f32 tick = Tick();
  if (tick == 0.0f) return 0;
  f32 x = t / tick;
  // Rounds to the nearest frame, since the cast cuts toward zero. The 1e-4 makes an exact half
  // fall toward zero: 12.5 becomes 12.9999 and gives 12, while 12.6 gives 13. Negative times
  // mirror this.
  x = t >= 0.0f ? x + 0.5f - 1e-4f : x - 0.5f + 1e-4f;
  return static_cast<s32>(x);
}

// Moves only the continuous and move-kind tracks of the given list, pairing them by index with the
// player's states. It returns what the last advanced track left over, or dt if none was advanced.
f32 AdvanceContinuousTracks(const Array<EventTrack*>& tracks, EventTrackPlayer* player, f32 dt) {
  if (tracks.Count() == 0 || !player) return 0.0f;
  player->currentTime += dt;
  // The previous value is put back at the end, so a call made during a running update doesn't
  // switch that update off.
  const bool wasActive = UpdateActive();
  SetUpdateActive(true);
  const f32 tick = player->resource ? player->resource->tick : EventTrackSet::kDefaultTick;
  f32 left = dt;
  for (u32 i = 0; i < tracks.Count() && i < player->StateCount(); ++i) {
    EventTrack* track = tracks[i];
    TrackState& state = player->State(i);
    if (!(track->IsContinuous() || track->kind == EventTrackPlayer::kMoveKind) || track->GetKeyCount() == 0 ||
        (track->flags & EventTrack::kMuted) || !state.target)
      continue;
    left = track->Advance(player, &state, dt, tick);
  }
  SetUpdateActive(wasActive);
  player->stateFlags &= ~EventTrackPlayer::kSettingTime;
  return left;
}

// Blends from the key's start value to the next key's value as x goes from 0 to 1: kind 1 in a
// straight line, kind 2 by holding the start, kind 3 along a cubic with two control values. For
// kind 1, start 2, next 6 and x 0.25 give 3. Other kinds give 0.
f32 EvaluateCurveKey(const CurveKeyValue& key, f32 next, f32 x) {
  const f32 a = 1.0f - x;
  switch (key.kind) {
    case 1:
      return a * key.start + x * next;
    case 2:
      return key.start;
    case 3:
      return key.start * a * a * a + 3.0f * key.control1 * x * a * a + 3.0f * key.control2 * x * x * a +
             next * x * x * x;
    default:
      return 0.0f;
  }
}

// Gives a at t = 0 and d at t = 1; b and c only pull the curve between them. With 0, 0, 1, 1 the
// result at t = 0.25 is 0.15625, a slow start.
f32 CubicBezier(f32 a, f32 b, f32 c, f32 d, f32 t) {
  const f32 u = 1.0f - t;
  return a * u * u * u + 3.0f * b * t * u * u + 3.0f * c * t * t * u + d * t * t * t;
}
