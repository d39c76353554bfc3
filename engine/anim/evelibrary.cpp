/*
 * Gives scripts control over an EVE modifier's tracks. Nearly all the working functions come down
 * to OnTrack or OnTracks, which get the player from BoundPlayer and hand a short-lived Track view
 * to a small function. BoundPlayer and TrackCount are the guards, so the functions themselves
 * repeat no null or range test. The table at the end ties each function to its entry number for
 * the script registry.
 */
#include "engine/anim/evelibrary.h"

#include "engine/anim/evemodifier.h"
#include "engine/script/scriptadapter.h"

template <>
struct ScriptCheckedModifier<EveModifier> : std::true_type {};

namespace {

// The player of a modifier bound to a set, or null.
EventTrackPlayer* BoundPlayer(EveModifier* me) {
  // A null modifier and one without a set give the same null, so one test covers both for the
  // callers.
  return me && me->player.resource ? &me->player : nullptr;
}

// One track of a bound player with its play state.
struct Track {
  // These are references into the player and its set, so a Track must not be kept after the
  // callback it is passed to.
  EventTrackPlayer& player;
  EventTrack& track;
  TrackState& state;
  u32 index;

  f32 Tick() const { return player.resource->tick; }
  // A time set from outside: the next step starts from it again.
  void JumpTo(f32 t) const {
    // The flag goes in before SetTime, which therefore already sees it in the state.
    state.flags |= TrackState::kJump;
    track.SetTime(&player, &state, t, Tick());
  }
  // The track's length is in ticks and the product is in the unit JumpTo takes: 60 ticks of 0.5
  // give 30.
  f32 Duration() const { return static_cast<f32>(track.GetDuration()) * Tick(); }
};

// The smaller of the two counts, because an index is used on both arrays: 5 tracks with 3 states
// allow indices 0 to 2.
u32 TrackCount(const EventTrackPlayer& player) {
  const u32 tracks = player.resource->tracks.Count();
  return player.StateCount() < tracks ? player.StateCount() : tracks;
}

// Calls fn on track i of a bound player; nothing for an index outside the set.
template <class Fn>
void OnTrack(EveModifier* me, u32 i, Fn fn) {
  EventTrackPlayer* player = BoundPlayer(me);
  // The index is unsigned, so a -1 converted to u32 is 4294967295 and fails this test too.
  if (player && i < TrackCount(*player)) fn(Track{*player, *player->resource->tracks[i], player->State(i), i});
}

// Calls fn on every track of a bound player in set order; with onlyRunning, on those whose state
// runs.
template <class Fn>
void OnTracks(EveModifier* me, u32 onlyRunning, Fn fn) {
  EventTrackPlayer* player = BoundPlayer(me);
  if (!player) return;
  for (u32 i = 0; i < TrackCount(*player); ++i) {
    TrackState& state = player->State(i);
    // The state is tested just before its own visit. Muting is not looked at, unlike in
    // EVE_IsTrackRunning.
    if (onlyRunning && !(state.flags & TrackState::kRunning)) continue;
    fn(Track{*player, *player->resource->tracks[i], state, i});
  }
}

// Sets the flag only; the track's time is not touched here.
void Play(const Track& t) { t.state.flags |= TrackState::kRunning; }
// Ending is left to the track's own OnEnd instead of clearing kRunning here.
void Stop(const Track& t) { t.track.OnEnd(&t.state); }

}  // namespace

void EVE_PlayAll(EveModifier* me) { OnTracks(me, 0, &Play); }
void EVE_StopAll(EveModifier* me) { OnTracks(me, 0, &Stop); }

void EVE_ReinitAll(EveModifier* me) {
  if (EventTrackPlayer* player = BoundPlayer(me)) player->Restart();
}

void EVE_PlayTrack(EveModifier* me, u32 track) { OnTrack(me, track, &Play); }
void EVE_StopTrack(EveModifier* me, u32 track) { OnTrack(me, track, &Stop); }

void EVE_ReinitTrack(EveModifier* me, u32 track) {
  OnTrack(me, track, [](const Track& t) { t.player.ResetTrackState(t.index); });
}

s64 EVE_IsTrackRunning(EveModifier* me, u32 track) {
  s64 running = 0;
  OnTrack(me, track, [&running](const Track& t) {
    // A muted track answers 0 even while its state has the running flag.
    running = !(t.track.flags & EventTrack::kMuted) && (t.state.flags & TrackState::kRunning) ? 1 : 0;
  });
  return running;
}

void EVE_SetBegTrack(EveModifier* me, u32 track) {
  OnTrack(me, track, [](const Track& t) { t.JumpTo(0.0f); });
}

void EVE_SetEndTrack(EveModifier* me, u32 track) {
  OnTrack(me, track, [](const Track& t) { t.JumpTo(t.Duration()); });
}

void EVE_SetTimeTrack(EveModifier* me, u32 track, f32 time) {
  OnTrack(me, track, [time](const Track& t) { t.JumpTo(time); });
}

void EVE_SetBegAll(EveModifier* me, u32 onlyRunning) {
  // Calls SetTime without JumpTo, so kJump stays as it was; EVE_SetBegTrack sets it.
  OnTracks(me, onlyRunning, [](const Track& t) { t.track.SetTime(&t.player, &t.state, 0.0f, t.Tick()); });
}

void EVE_SetEndAll(EveModifier* me, u32 onlyRunning) {
  OnTracks(me, onlyRunning, [](const Track& t) { t.track.SetTime(&t.player, &t.state, t.Duration(), t.Tick()); });
}

void EVE_SetTimeAll(EveModifier* me, f32 time, u32 onlyRunning) {
  OnTracks(me, onlyRunning, [time](const Track& t) { t.JumpTo(time); });
}

void EVE_SetTimeAllToLabel(EveModifier* me, u32 labelKey, u32 onlyRunning) {
  EventTrackPlayer* player = BoundPlayer(me);
  // A player implies a modifier, so me is only dereferenced when it is not null.
  const EveModifier::Label* label = player ? me->FindLabel(labelKey) : nullptr;
  if (!label) return;
  const f32 time = label->time;
  // onlyRunning limits which tracks jump, but the zero-length step that follows is for the whole
  // player.
  OnTracks(me, onlyRunning, [time](const Track& t) { t.JumpTo(time); });
  player->Advance(0.0f);  // the keys at the label trigger now, not at the next frame
}

// This and the other empty functions stay in the table below, so their entry numbers remain taken.
s64 EVE_EffectAdd(EveModifier*, u32) { return 0; }
void EVE_EffectObjSet(EveModifier*, u32, u32, u32) {}
s64 EVE_IsRecording(EveModifier*) { return 0; }
void EVE_SetRecordMode(EveModifier*, u32) {}

s64 EVE_GetCurrentFrameNumber(EveModifier* me) {
  bool found = false;
  s64 frame = 0;
  OnTracks(me, 1, [&](const Track& t) {
    const s64 f = t.player.GetTrackFrame(t.index);
    // The first running track's frame is taken as it is, whatever its sign: frames -3 and -5 give
    // -3, where a maximum started from 0 would give 0.
    frame = found && frame > f ? frame : f;
    found = true;
  });
  return frame;
}

void EVE_Skip(EveModifier*) {}

// --- Registration -----------------------------------------------------------------------------

namespace {

constexpr u32 kEveT = kScriptAdapterTargetInstance;
constexpr u32 kEveO = EveModifier::kType;

// The entry number and the type form the id: entry 14 of type 13 is (14 << 16) + 13 = 917517.
// Renumbering an entry therefore changes its id. The registered name is the function's own,
// through #native.
#define EVE_PAIR(number, native) ScriptFunctionPair<&native, kEveT>(number, kEveO, #native)

const ScriptFunctionRecord* EveFunctions(u32* count) {
  // Static, so the records outlive the call; registration and EveLibraryFunctions share this one
  // table.
  static const ScriptFunctionRecord kPairs[] = {
      EVE_PAIR(1, EVE_PlayAll),
      EVE_PAIR(2, EVE_StopAll),
      EVE_PAIR(3, EVE_ReinitAll),
      EVE_PAIR(4, EVE_PlayTrack),
      EVE_PAIR(5, EVE_StopTrack),
      EVE_PAIR(6, EVE_ReinitTrack),
      EVE_PAIR(7, EVE_IsTrackRunning),
      EVE_PAIR(8, EVE_SetBegTrack),
      EVE_PAIR(9, EVE_SetEndTrack),
      EVE_PAIR(10, EVE_SetTimeTrack),
      EVE_PAIR(11, EVE_SetBegAll),
      EVE_PAIR(12, EVE_SetEndAll),
      EVE_PAIR(13, EVE_SetTimeAll),
      EVE_PAIR(14, EVE_SetTimeAllToLabel),
      EVE_PAIR(15, EVE_EffectAdd),
      EVE_PAIR(16, EVE_EffectObjSet),
      EVE_PAIR(17, EVE_IsRecording),
      EVE_PAIR(18, EVE_SetRecordMode),
      EVE_PAIR(19, EVE_GetCurrentFrameNumber),
      EVE_PAIR(20, EVE_Skip),
  };
  return ScriptPairTable(kPairs, count);
}

#undef EVE_PAIR

}  // namespace

const ScriptFunctionRecord* EveLibraryFunctions(u32* count) { return EveFunctions(count); }

void RegisterEveLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = EveFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
