/*
 * Plays one event track set inside a key's segment of another. Loading a key requests its set,
 * Resolve prepares the sets that arrived, and TriggerKey then drives a private player to the time
 * NestedTime works out. While that player advances, the outer set stands in a file-wide chain,
 * which nested TriggerKey calls consult to stop recursion.
 */
#include "engine/types/events/nestedsetkind.h"

#include <cmath>
#include <new>

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/eventtrackset.h"
#include "engine/base/loa/interface.h"
#include "engine/world/worldfilecursor.h"

namespace {

constexpr f32 kNestedEpsilon = 1e-4f;

// The sets whose players are advancing a nested player right now, outermost first.
const EventTrackSet* s_Chain[NestedSetTrack::kMaxDepth] = {};
u32 s_Depth = 0;

bool InChain(const EventTrackSet* set) {
  for (u32 i = 0; i < s_Depth; ++i)
    if (s_Chain[i] == set) return true;
  return false;
}

}  // namespace

bool NestedSetKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  setKey = stream.U32();
  // Older sets carry neither value, so their keys keep the defaults: start 0 and speed 1.
  if (setVersion >= kTimedVersion) {
    start = stream.U32();
    speed = stream.F32();
  }
  // Checked before the request, so a key cut short asks for no set. The loader is handed the
  // address of the key's own field.
  if (!stream.Ok()) return false;
  if (setKey != 0)
    if (loa::Interface* loading = loa::GetInterface()) loading->Request(setKey, &set, &LoadEventTrackSet, 0, 1);
  return true;
}

EventTrackSet* NestedSetKey::Set() const { return static_cast<EventTrackSet*>(Keel::FromRef32(set)); }

void NestedSetKey::Release() {
  if (EventTrackSet* loaded = Set()) loaded->Release();
  set = 0;
}

bool NestedSetTrack::Load(worldfile::Cursor& stream, const DataFileHeader& header, EventTrackSet* set) {
  m_Owner = set;
  return EventTrack::Load(stream, header, set);
}

void NestedSetTrack::Resolve() {
  for (u32 i = 0; i < keys.Count(); ++i) {
    EventTrackSet* nested = keys[i].Set();
    if (!nested) continue;
    if (nested == m_Owner) {
      // The set's use of itself would keep it alive for ever, and it could never play.
      keys[i].Release();
      continue;
    }
    nested->ResolveOnce();
  }
}

f32 NestedSetTrack::NestedTime(f32 start, f32 time, f32 speed, f32 duration) {
  f32 d = start + time * speed;
  // An infinite or NaN time would pass through the wrap below, so it restarts at 0.
  if (!std::isfinite(d)) return 0.0f;
  // The length test also keeps the division below away from zero. With duration 2, a time of 5
  // takes off ceil(2.9999 / 2) = 2 laps and gives 1; a time of 4 takes off one lap and gives 2,
  // the end rather than the start.
  if (duration > 1e-7f && d > duration + kNestedEpsilon) {
    // As many whole lengths off as leave d at most one length (and the tolerance) in.
    const f32 laps = std::ceil((d - duration - kNestedEpsilon) / duration);
    d -= laps * duration;
  }
  if (d > duration) return duration;
  return d > 0.0f ? d : 0.0f;
}

void NestedSetTrack::TriggerKey(EventTrackPlayer* player, TrackState* state, f32) {
  if (!state || state->keyIndex >= keys.Count()) return;
  GameObject* target = state->target.Get();
  const NestedSetKey& key = keys[state->keyIndex];
  EventTrackSet* nested = key.Set();
  if (!target || !nested) return;
  const EventTrackSet* outer = player ? player->resource : nullptr;
  // The depth test also keeps the write to s_Chain in bounds. The direct comparison with outer is
  // needed because outer joins the chain only further down.
  if (nested == outer || InChain(nested) || s_Depth >= kMaxDepth) return;
  // The inner player is kept in the state's extra word 0, so later advances of the same state
  // carry on with it.
  u32* extra = state->AllocExtra();
  if (!extra) return;
  auto* inner = static_cast<EventTrackPlayer*>(Keel::FromRef32(extra[0]));
  if (!inner) {
    inner = new (std::nothrow) EventTrackPlayer;
    if (!inner) return;
    extra[0] = Keel::ToRef32(inner);
  }
  const f32 a = static_cast<f32>(key.start) * nested->tick;
  // A newly bound player starts at the key's start time, converted from ticks by the nested set's
  // tick length.
  if (inner->resource != nested) {
    if (!inner->Bind(target, nested, 0, nullptr)) return;
    inner->SetTime(a);
  }
  const f32 b = NestedTime(a, state->time, key.speed, nested->duration);
  // The wanted time falls behind the player when it wraps or the outer time goes back. Jumping
  // first keeps the step given to Advance from being negative.
  if (b < inner->currentTime) inner->SetTime(b);
  s_Chain[s_Depth++] = outer;
  inner->Advance(b - inner->currentTime);
  --s_Depth;
}

void RegisterNestedSetEventKind() {
  EventTrackKinds::Register(NestedSetKey::kKind,
                            [] { return static_cast<EventTrack*>(new (std::nothrow) NestedSetTrack); });
}
