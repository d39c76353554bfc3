/*
 * Plays one segment at a time from a graph of sounds and carries a request for another segment
 * through wait, cross-fade and hand-over. A start request measures the time to the synchronisation
 * point, fills the next slot and sets the state; the per-frame pass then advances that state, adds
 * the curve levels and releases what has ended. Everything is timed by one clock, negative before
 * the synchronisation point, zero at it and positive after it, so it must be set before anything
 * is created or levelled. The end callback empties slots between frames, hence the null tests on
 * the slots throughout.
 */
#include "engine/types/sound/snlmodifier.h"

#include <cmath>
#include <cstring>
#include <new>
#include <typeinfo>

#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptregistry.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/objects/audiblesound.h"
#include "slib/objects/soundobject.h"

namespace {

// The volume floor in millibels: old slots fade towards it, and an instance whose final volume has
// reached it counts as silent.
constexpr s32 kSnlSilence = -10000;

s32 SnlRound(f32 x) { return static_cast<s32>(std::lround(x)); }

// A paused instance is never finished, even without activity, so a kept segment is not collected.
// A pending delay or play request also counts as not finished, because the sound has yet to begin.
bool SnlIsFinished(SLib::SoundObject* object) {
  return object->pauseMask == 0 && !object->IsDelayPending() && object->request != SLib::SoundObject::kRequestPlay &&
         object->GetActivity() == 0;
}

// Not the exact opposite of SnlIsFinished: a paused instance with no activity, delay or play
// request is neither active nor finished.
bool SnlIsActive(SLib::SoundObject* object) {
  return object->GetActivity() != 0 || object->IsDelayPending() || object->request == SLib::SoundObject::kRequestPlay;
}

// Asks the engine about the pointer before anyone uses the object behind it.
bool SnlIsLive(SLib::EngineBase* engine, const SLib::SoundObject* object) {
  return object && engine && engine->IsValidObject(object);
}

// A cue marker fits a transition by its label code (the marker id, 0 any) and its label number
// (divisible by the marker divisor, 0 any).
bool SnlMarkerFits(const SLib::CuePoint& cue, const SnlTransition& t) {
  u32 code = 0;
  // The four label bytes are compared as one u32 in the machine's own byte order, so markerId has
  // to be held in that same form.
  std::memcpy(&code, cue.labelCode, 4);
  if (t.markerId && code != t.markerId) return false;
  // A divisor of 4 accepts label numbers 0, 4, 8 and so on and refuses 6; the zero test also keeps
  // the modulo from dividing by zero.
  return !t.markerDivisor || cue.labelNumber % t.markerDivisor == 0;
}

}  // namespace

// --- Construction and lifetime ----------------------------------------------------------------

// A modifier deleted without Destroy (a loader's refusal) gives back nothing it shares.
SnlModifier::~SnlModifier() = default;

Modifier* SnlModifier::CreatePrototype(u32) { return new SnlModifier; }

// The exact type takes the cheap static cast; a class derived from this one goes through
// dynamic_cast.
SnlModifier* SnlModifier::AsLinker(Modifier* modifier) {
  if (!modifier || !modifier->IsType(kType)) return nullptr;
  if (&typeid(*modifier) == &typeid(SnlModifier)) return static_cast<SnlModifier*>(modifier);
  return dynamic_cast<SnlModifier*>(modifier);
}

// Marks the data as borrowed, which makes Duplicate add no reference and Destroy release none: the
// caller must keep it alive longer than this modifier and its copies.
void SnlModifier::SetData(SnlData* data) {
  m_data = Keel::ToRef32(data);
  dataKey = data ? data->key : 0;
  m_BorrowedData = true;
}

Modifier* SnlModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<SnlModifier*>(existing);
  if (!instance) instance = new SnlModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

// Shares the graph rather than copying it. No slot, entry or state of a playing linker is carried
// over, so two modifiers never hold the same instance.
Modifier* SnlModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<SnlModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  copy->dataKey = dataKey;
  copy->m_data = m_data;
  copy->m_BorrowedData = m_BorrowedData;
  // One reference per owning copy, matched by the Release in Destroy; without it the first copy
  // destroyed could free the graph under the others.
  if (SnlData* data = Data(); data && !m_BorrowedData)
    if (loa::Interface* loading = loa::GetInterface()) loading->AddRef(data);
  return copy;
}

void SnlModifier::Destroy(u32 flag) {
  // Release answers false while other users remain, and then nothing may be torn down.
  if (loa::Interface* loading = loa::GetInterface())
    if (!loading->Release(this)) return;  // still used elsewhere
  SLib::EngineBase* engine = SLib::GetEngine();
  for (SnlSlot* slot : {&current, &next, &paused, &transition, &fading1, &fading2}) {
    if (SnlIsLive(engine, slot->a)) engine->ReleaseInstance(slot->a);
    if (slot != &transition && slot != &fading1 && slot != &fading2 && SnlIsLive(engine, slot->b))
      engine->ReleaseInstance(slot->b);
    *slot = SnlSlot{};
  }
  // Owned data is deleted only by its last user, or directly when there is no loading service to
  // count users.
  if (SnlData* data = Data(); data && !m_BorrowedData) {
    loa::Interface* loading = loa::GetInterface();
    if (!loading || loading->Release(data)) delete data;
  }
  m_data = 0;
  Modifier::Destroy(flag);
  // Must stay last, since no member may be touched after it.
  if (flag) delete this;
}

void SnlModifier::ReleaseEverything() {
  SLib::EngineBase* engine = SLib::GetEngine();
  for (SnlSlot* slot : {&current, &next, &paused, &transition, &fading1, &fading2}) {
    if (SnlIsLive(engine, slot->a)) engine->ReleaseInstance(slot->a);
    if (SnlIsLive(engine, slot->b)) engine->StopInstance(slot->b, nullptr, 1);
    *slot = SnlSlot{};
  }
}

// Returns to idle but keeps the graph, so a new Start works at once. The clock, rates and
// previousEntry stay stale because each is set again before it is next read.
void SnlModifier::Reinit() {
  Modifier::Reinit();
  ReleaseEverything();
  currentEntry = nextEntry = pausedEntry = -1;
  state = kIdle;
  syncSample = 0;
  syncWave = nullptr;
}

bool SnlModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  LoadInPlace(newOwner, key, slot, &LoadSnlObject);
  return true;
}

// Registered with every instance that CreateSlotInstance makes. It looks through all six slots
// because Rotate and Apply move instances between them, so the slot an instance began in says
// nothing about where it is now.
void SnlModifier::OnInstanceEnded(SLib::SoundObject* instance, void* modifier) {
  auto* me = static_cast<SnlModifier*>(modifier);
  if (!me || !instance) return;
  for (SnlSlot* slot : {&me->current, &me->next, &me->paused, &me->transition, &me->fading1, &me->fading2}) {
    if (slot->a == instance) slot->a = nullptr;
    if (slot->b == instance) slot->b = nullptr;
  }
}

// --- Slots -------------------------------------------------------------------------------------

SLib::SoundObject* SnlModifier::CreateSlotInstance(SLib::SoundData* sound, bool segment) {
  SLib::EngineBase* engine = SLib::GetEngine();
  if (!engine) return nullptr;
  // Works on a copy, so the extra bit set for the blank sound does not stick to later instances.
  u32 flags = createFlags;
  if (!sound && segment) {
    // A missing segment plays the blank sound for a second.
    auto* blank = static_cast<SLib::BlankData*>(SLib::GetBlankData());
    if (!blank) return nullptr;
    blank->duration = 1.0f;
    sound = blank;
    flags |= 0x1;
  }
  // A missing mix or transition sound simply gives no instance; only a segment gets the blank
  // replacement, because the state machine needs something to play and follow.
  if (!sound) return nullptr;
  SLib::SoundObject* object = engine->CreateInstance(sound, flags, static_cast<u32>(sound->GetPriority()),
                                                     &SnlModifier::OnInstanceEnded, this, this);
  if (object && segment) object->EnableCueMarkers(true, true);
  return object;
}

// Does its work only when the segment pointer is set. The segment is released and its mix stopped
// before the slot is cleared, since clearing first would lose both pointers.
void SnlModifier::ReleaseSlot(SnlSlot& slot) {
  if (!slot.a) return;
  SLib::EngineBase* engine = SLib::GetEngine();
  if (engine) {
    engine->ReleaseInstance(slot.a);
    if (slot.b) engine->StopInstance(slot.b, nullptr, 1);
  }
  slot = SnlSlot{};
}

// Keeps the segment pointer on purpose: the instance may take time to end, and Apply collects it
// from the slot once it is finished. The mix is let go at once.
void SnlModifier::StopSlot(SnlSlot& slot) {
  if (slot.a && SnlIsActive(slot.a)) slot.a->Stop();
  if (slot.b) {
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->StopInstance(slot.b, nullptr, 1);
    slot.b = nullptr;
  }
}

// Segment and mix are tested separately, as either can end before the other.
void SnlModifier::ReleaseFinished(SnlSlot& slot) {
  SLib::EngineBase* engine = SLib::GetEngine();
  if (slot.a && SnlIsFinished(slot.a)) {
    engine->ReleaseInstance(slot.a);
    slot.a = nullptr;
  }
  if (slot.b && SnlIsFinished(slot.b)) {
    engine->ReleaseInstance(slot.b);
    slot.b = nullptr;
  }
}

// Needs time and currentEntry to be set already. Both delays count from now to the fade-in start:
// with time -2.0 and fadeInStart -0.5 the segment starts in -0.5 + 2.0 = 1.5 s, half a second
// ahead of the synchronisation point.
void SnlModifier::CreateNext(s32 entry) {
  SnlData* data = Data();
  const SnlTransition* t = data ? data->Transition(currentEntry, entry) : nullptr;
  if (!t) return;
  const f32 offset = t->fadeInStart - time;
  const SnlEntry* e = data->entries[entry];
  next.a = CreateSlotInstance(e->SoundA(), true);
  next.level = 0;
  if (next.a) next.a->SetStartDelay(offset);
  if (SLib::SoundData* mix = e->SoundB()) {
    next.b = CreateSlotInstance(mix, false);
    if (next.b) next.b->SetStartDelay(offset);
  }
}

// Moves the whole slot, so the old instance goes on from where it was paused instead of being
// created anew. The offset is set to the level saved when it was paused, before the pause is
// lifted.
void SnlModifier::ResumePaused() {
  next = paused;
  if (next.a) {
    next.a->EnableCueMarkers(true, true);
    next.a->volumeOffset = next.level;
    next.a->RemovePauseMask(kKeepPausedReason);
  }
  if (next.b) next.b->RemovePauseMask(kKeepPausedReason);
  paused = SnlSlot{};
  pausedEntry = -1;
}

void SnlModifier::CreateTransitionSound(s32 entry) {
  SnlData* data = Data();
  const SnlTransition* t = data ? data->Transition(currentEntry, entry) : nullptr;
  if (!t || !t->TransitionSound()) return;
  transition.a = CreateSlotInstance(t->TransitionSound(), false);
  // Like fadeInStart, the sound's start is relative to the synchronisation point, so a negative
  // value begins it before the point.
  if (transition.a) transition.a->SetStartDelay(t->transitionSoundStart - time);
}

// --- Levels ------------------------------------------------------------------------------------

s32 SnlModifier::CurveLevel(const mth::Curve* curve, f32 start, f32 duration) const {
  // No curve means no change in level.
  if (!curve) return 0;
  f32 x = time - start;
  // With a duration the curve is read over a normalised range, without one directly in seconds.
  // For start -0.5, duration 2 and time 0.5, x is 1.0 / 2 = 0.5.
  if (duration != 0.0f) x /= duration;
  // Clamping holds the curve's first value before the fade begins and its last value after it
  // ends.
  if (x < curve->minX) x = curve->minX;
  if (x > curve->maxX) x = curve->maxX;
  // Curve values are scaled to millibels: -6 becomes -600.
  return SnlRound(curve->Evaluate(x) * 100.0f);
}

// Lets StartEntry give both segments their levels in the same call that begins the transition,
// without waiting for the next Apply.
void SnlModifier::ApplyLevels(const SnlTransition& t) {
  if (current.a) FadeOutCurrent(t);
  if (next.a) FadeInNext(t);
}

void SnlModifier::FadeOutCurrent(const SnlTransition& t) {
  // The level is stored as well as applied, because an interruption or a pause has to continue
  // from it.
  current.level = CurveLevel(t.FadeOutCurve(), t.fadeOutStart, t.fadeOutDuration);
  current.a->volumeOffset += current.level;
  // Only audible sounds have auxiliary sends; each send receives the same curve level.
  if (auto* audible = dynamic_cast<SLib::AudibleSound*>(current.a)) {
    const s32 send = CurveLevel(t.SendCurve(), t.sendStart, t.sendDuration);
    for (s32& accum : audible->auxSendAccum) accum += send;
  }
}

void SnlModifier::FadeInNext(const SnlTransition& t) {
  next.level = CurveLevel(t.FadeInCurve(), t.fadeInStart, t.fadeInDuration);
  next.a->volumeOffset += next.level;
}

// Makes room for a new request in the middle of a transition. Going from A to B, a request for A
// keeps A as current and fades B; a request for C fades A and makes B current, from where C is
// then approached. Either way previousEntry names the segment now in fading1, which SetReturnRates
// and Apply rely on.
void SnlModifier::Rotate(s32 entry) {
  if (entry == currentEntry) {
    fading1 = next;
    previousEntry = nextEntry;
  } else {
    fading1 = current;
    current = next;
    previousEntry = currentEntry;
    currentEntry = nextEntry;
  }
  // The transition sound fades out beside the old segment in a slot of its own, freeing the
  // transition slot for the next one.
  fading2 = SnlSlot{transition.a, nullptr, transition.level};
  nextEntry = -1;
  next.a = nullptr;
  next.b = nullptr;
  transition.a = nullptr;
}

void SnlModifier::SetReturnRates(const SnlTransition* t) {
  fadeTimer = 0.0f;
  // Millibels per second from the present level down to the floor: level -2000 over 2 s gives
  // (-10000 + 2000) / 2 = -4000. A zero duration gives rate 0, which FadeOldSlots takes as release
  // at once.
  if (fading1.a)
    fadeOutRate = (t && t->oldFadeDuration != 0.0f)
                      ? SnlRound(static_cast<f32>(kSnlSilence - fading1.level) / t->oldFadeDuration)
                      : 0;
  returnTimer = 0.0f;
  if (current.a) {
    returnBaseLevel = current.level;
    // The opposite sign brings the level back to 0: -600 over 0.5 s gives +1200 per second.
    returnRate = (t && t->returnDuration != 0.0f) ? -SnlRound(static_cast<f32>(current.level) / t->returnDuration) : 0;
  }
}

// Both old slots share one timer and one rate, each starting from its own level. At -4000 per
// second, a slot that began at -2000 stands at -4000 after half a second; it is released once its
// final volume reaches the floor.
void SnlModifier::FadeOldSlots(f32 dt) {
  if (fading1.a || fading2.a) fadeTimer += dt;
  for (SnlSlot* slot : {&fading1, &fading2}) {
    if (!slot->a) continue;
    if (slot->a->finalVolume > kSnlSilence && fadeOutRate != 0)
      slot->a->volumeOffset += slot->level + SnlRound(static_cast<f32>(fadeOutRate) * fadeTimer);
    else
      ReleaseSlot(*slot);
  }
}

// --- Synchronisation ---------------------------------------------------------------------------

f32 SnlModifier::SyncDelay(const SnlTransition& t) {
  if (!current.a) return 0.0f;
  SLib::WaveData* wave = current.a->GetWaveData();
  const s32 played = current.a->GetPlayedSamples(false);
  // A negative position is treated as the start of the wave.
  const u32 p = played < 0 ? 0 : static_cast<u32>(played);
  const u32 rate = wave ? wave->sampleRate : 0;
  // Waits for the end of the wave. With 480000 samples at 48000 per second and 384000 played, the
  // result is -96000 / 48000 = -2.0.
  if (t.syncMode == 2) {
    if (!wave || !rate) return 0.0f;
    syncWave = wave;
    syncSample = wave->mu32_SampleCount;
    startSample = p;
    return -static_cast<f32>(static_cast<s64>(wave->mu32_SampleCount) - p) / static_cast<f32>(rate);
  }
  // Any other mode, or a wave without usable cues, gives 0: the transition runs at once.
  if (t.syncMode != 1 || !wave || !rate || !wave->cueCount || !wave->cues || !wave->cueOrder) return 0.0f;
  // The earlier of the two starts is the lead a marker must leave. With fadeInStart -0.5 and
  // transitionSoundStart -1.0, a marker 0.8 s ahead is too close and one 1.5 s ahead is taken.
  const f32 limit = t.fadeInStart < t.transitionSoundStart ? t.fadeInStart : t.transitionSoundStart;
  const u32 count = wave->cueCount;
  // Goes through cueOrder, which has to list the cues by rising position for the binary search
  // below to hold; the modulo keeps a bad index inside the cue array.
  auto cueAt = [&](u32 k) -> const SLib::CuePoint& { return wave->cues[wave->cueOrder[k] % count]; };
  // The first marker at or after the play position.
  u32 lo = 0;
  u32 hi = count;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (cueAt(mid).position < p) lo = mid + 1;
    else hi = mid;
  }
  // Returns 1 for a marker taken, 0 for one that does not fit or is not ahead, and -1 for one that
  // fits but comes too soon. Only 1 changes the synchronisation fields.
  auto tryMarker = [&](u32 k, u64 wrapAdd, f32& out) -> s32 {
    const SLib::CuePoint& cue = cueAt(k);
    const u64 position = cue.position + wrapAdd;
    if (position <= p || !SnlMarkerFits(cue, t)) return 0;
    const f32 at = -static_cast<f32>(position - p) / static_cast<f32>(rate);
    if (at > limit) return -1;  // too close for the pre-roll
    // Stored without wrapAdd, so a point in the next lap usually lies below startSample;
    // SyncUpdate recognises the pending wrap by that.
    syncSample = cue.position;
    startSample = p;
    syncWave = wave;
    out = at;
    return 1;
  };
  s32 tooClose = -1;
  f32 result = 0.0f;
  for (u32 k = lo; k < count; ++k) {
    const s32 r = tryMarker(k, 0, result);
    if (r > 0) return result;
    if (r < 0) tooClose = static_cast<s32>(k);
  }
  // A looping segment reaches its early markers again, so the next lap is searched up to the last
  // marker that was too close, or just the first if none was. In a wave of 480000 samples at 48000
  // per second, from position 456000, a marker at 96000 counts as 576000 and lies 2.5 s ahead.
  if (current.a->loop) {
    const u32 last = tooClose >= 0 ? static_cast<u32>(tooClose) : 0;
    for (u32 k = 0; k <= last && k < count; ++k)
      if (tryMarker(k, wave->mu32_SampleCount, result) > 0) return result;
  }
  // No marker fits, so the transition does not wait.
  return 0.0f;
}

// Measures the clock again from the play position instead of adding frame times, so the wait
// cannot drift from what is heard. When the point is at most one frame away, or the wave can no
// longer be followed, it sets the clock to 0 and starts the transition.
void SnlModifier::SyncUpdate(f32& dt) {
  SLib::WaveData* wave = current.a ? current.a->GetWaveData() : nullptr;
  const u32 rate = wave ? wave->sampleRate : 0;
  if (wave && rate) {
    const s32 played = current.a->GetPlayedSamples(false);
    const s64 p = played < 0 ? 0 : played;
    // The length of this frame in samples, used as the margin for reaching the point.
    const s64 k = SnlRound(dt * static_cast<f32>(rate));
    const s64 sync = syncSample;
    const f32 r = static_cast<f32>(rate);
    // The point lies beyond the loop. Until the position wraps, the distance is the rest of this
    // lap plus the point: 480000 - 456000 + 96000 = 120000 samples, or 2.5 s at 48000 per second.
    // After the wrap the plain difference applies.
    if (syncSample < startSample) {
      if (p >= startSample) {
        time = -static_cast<f32>(static_cast<s64>(wave->mu32_SampleCount) - p + sync) / r;
        return;
      }
      if (wave == syncWave && sync - p > k) {
        time = -static_cast<f32>(sync - p) / r;
        return;
      }
    } else if (wave == syncWave && sync - p > k) {
      const f32 newTime = -static_cast<f32>(sync - p) / r;
      // The position jumped back from just before the point: the point counts as passed.
      time = (time > -0.05f && time <= 0.0f && newTime < -0.05f) ? 1e-7f : newTime;
      return;
    }
  }
  time = 0.0f;
  // The caller adds dt to its start delays; zeroing it makes them count exactly from the point.
  dt = 0.0f;
  state = kRunning;
}

// --- Start and stop ------------------------------------------------------------------------------

void* SnlModifier::Start(u32 entryId) { return StartEntry(entryId, 0); }

// Calls itself again when a request first has to change the state: an interrupted transition
// becomes a return and the request is tried from there, and a return with nothing left playing
// falls back to idle. The depth limit bounds this.
void* SnlModifier::StartEntry(u32 entryId, u32 depth) {
  SnlData* data = Data();
  if (!data || depth > 3) return nullptr;
  const s32 e = data->EntryIndex(entryId);
  if (e < 0 || static_cast<u32>(e) >= data->entryCount || !data->entries[e]) return nullptr;
  const SnlEntry* entry = data->entries[e];
  switch (state) {
    case kIdle:
    case kStopped:
      // From idle or stopped there is nothing to move away from, so the segment starts without a
      // transition and replaces whatever a stop left behind.
      ReleaseSlot(current);
      ReleaseSlot(next);
      current.a = CreateSlotInstance(entry->SoundA(), true);
      if (!current.a) return nullptr;
      current.level = 0;
      if (SLib::SoundData* mix = entry->SoundB()) current.b = CreateSlotInstance(mix, false);
      currentEntry = e;
      time = 0.0f;
      nextEntry = -1;
      state = kPlaying;
      return current.a;
    case kPlaying:
    case kReturning: {
      const SnlTransition* t = data->Transition(currentEntry, e);
      if (!t) {
        if (state == kReturning && !next.a && !current.a) {
          state = kIdle;
          return StartEntry(entryId, depth + 1);
        }
        // Also reached when an interrupted transition is asked to go back to the segment it was
        // leaving: the result is null, yet that segment plays on and Apply brings its level back.
        return nullptr;
      }
      ReleaseSlot(next);
      // Has to precede the creation and level calls below, which all read time.
      time = SyncDelay(*t);
      // Keeping a segment paused belongs to the transition that leaves it, so the opposite
      // direction is looked up here.
      const SnlTransition* back = data->Transition(e, currentEntry);
      if (paused.a && back && back->keepPaused == 1) {
        ResumePaused();
      } else {
        ReleaseSlot(paused);
        pausedEntry = -1;
        CreateNext(e);
      }
      if (!next.a) return nullptr;
      nextEntry = e;
      CreateTransitionSound(e);
      ApplyLevels(*t);
      // Negative means the point is still ahead; zero means there is nothing to wait for.
      state = time < 0.0f ? kWaiting : kRunning;
      return next.a;
    }
    case kWaiting:
    case kRunning:
      // There is room for one set of old sounds only, so a second interruption cuts off what the
      // first was still fading.
      ReleaseSlot(fading1);
      ReleaseSlot(fading2);
      Rotate(e);
      // Must follow Rotate, which changes both entry indices and fills the slots whose levels are
      // read.
      SetReturnRates(data->Transition(currentEntry, previousEntry));
      state = kReturning;
      return StartEntry(entryId, depth + 1);
    default:
      state = kIdle;
      return nullptr;
  }
}

// Segments are asked to stop and stay in their slots, while transition and fading sounds are
// dropped immediately. Apply returns the linker to idle once the current and next slots are empty.
void SnlModifier::Stop() {
  currentEntry = nextEntry = pausedEntry = -1;
  if (!Data() || state == kIdle || state == kStopped) return;
  StopSlot(current);
  StopSlot(next);
  StopSlot(paused);
  ReleaseSlot(transition);
  ReleaseSlot(fading1);
  ReleaseSlot(fading2);
  fadeOutRate = 0;
  state = kStopped;
}

void SnlModifier::SetPosition(const mth::Vector3& where) {
  // Remembered because Apply sets it again each frame, which also places instances created since
  // the last call.
  position = where;
  SLib::EngineBase* engine = SLib::GetEngine();
  for (SnlSlot* slot : {&current, &next, &transition, &fading1, &fading2, &paused}) {
    if (!slot->a) continue;
    if (slot == &transition && !SnlIsLive(engine, slot->a)) continue;
    slot->a->SetPosition(where);
  }
}

// --- The frame -----------------------------------------------------------------------------------

void SnlModifier::Apply() {
  SnlData* data = Data();
  SLib::EngineBase* engine = SLib::GetEngine();
  if (!data || !engine) return;
  const f32 frameTime = engine->GetFrameTimeStep();
  if (transition.a && SnlIsFinished(transition.a)) {
    engine->ReleaseInstance(transition.a);
    transition.a = nullptr;
  }
  // Runs in every state, since old sounds may still be fading after the linker has gone on.
  FadeOldSlots(frameTime);
  switch (state) {
    case kPlaying:
    case kStopped:
    case kReturning: {
      ReleaseFinished(current);
      ReleaseFinished(next);
      // While playing, a segment that ended by itself leaves state and currentEntry alone, so a
      // later request still takes the transition from it. A stop or return with nothing left
      // resets to idle.
      if (!current.a && !next.a && state != kPlaying) {
        Reinit();
        break;
      }
      if (state != kReturning || !current.a) break;
      // The same direction SetReturnRates was given, so rate and duration belong together.
      const SnlTransition* t = data->Transition(currentEntry, previousEntry);
      if (!t) {
        Reinit();
        break;
      }
      returnTimer += frameTime;
      if (returnTimer > t->returnDuration) {
        state = kPlaying;
      } else {
        // Computed from the base each time rather than accumulated: base -600 at +1200 per second
        // is -300 after 0.25 s. Past the duration no offset is added and normal playing resumes.
        current.level = SnlRound(static_cast<f32>(returnRate) * returnTimer) + returnBaseLevel;
        current.a->volumeOffset += current.level;
      }
      break;
    }
    case kWaiting:
    case kRunning: {
      const SnlTransition* t = data->Transition(currentEntry, nextEntry);
      if (!t) {
        Reinit();
        break;
      }
      f32 dt = frameTime;
      if (state == kRunning) {
        // The old mix does not follow the fade-out curve: it is paused or stopped as soon as the
        // fade-out begins.
        if (time - t->fadeOutStart >= 0.0f && current.b && SnlIsActive(current.b)) {
          if (t->keepPaused == 1) {
            paused.b = current.b;
            paused.b->AddPauseMask(kKeepPausedReason);
          } else {
            engine->StopInstance(current.b, nullptr, 1);
          }
          current.b = nullptr;
        }
        // Once the transition runs, the clock follows frame time, because the old segment may end
        // before the transition does.
        time += dt;
      } else {
        // A segment that went while waiting has no point left to wait for: the transition runs.
        if (current.a) {
          SyncUpdate(dt);
        } else {
          time = 0.0f;
          dt = 0.0f;
          state = kRunning;
        }
        if (nextEntry != pausedEntry) {
          // Renewed every waiting frame because the clock is measured afresh: fadeInStart -0.5,
          // time -1.5 and dt 0.02 give 1.02 s.
          if (next.a) next.a->SetStartDelay(t->fadeInStart - time + dt);
          if (next.b) next.b->SetStartDelay(t->fadeInStart - time + dt);
        }
        if (transition.a) transition.a->SetStartDelay(t->transitionSoundStart - time + dt);
      }
      if (current.a) {
        FadeOutCurrent(*t);
        const mth::Curve* out = t->FadeOutCurve();
        // A curve without a duration lasts until its maxX in seconds; without a curve the segment
        // is cut at fadeOutStart. Start 0.25 with duration 2 ends at time 2.25.
        const bool over = out ? time - t->fadeOutStart >= (t->fadeOutDuration != 0.0f ? t->fadeOutDuration : out->maxX)
                              : time >= t->fadeOutStart;
        if (over) {
          // Just one segment can be kept. Its level is saved for ResumePaused, and if the slot is
          // taken the segment is released instead.
          if (t->keepPaused == 1 && !paused.a) {
            paused.a = current.a;
            paused.a->AddPauseMask(kKeepPausedReason);
            paused.level = current.level;
            pausedEntry = currentEntry;
          } else {
            current.a->baseVolume = kSnlSilence;
            engine->ReleaseInstance(current.a);
          }
          current.a = nullptr;
        }
      }
      if (next.a) FadeInNext(*t);
      const mth::Curve* in = t->FadeInCurve();
      const bool inOver = in ? time - t->fadeInStart > (t->fadeInDuration != 0.0f ? t->fadeInDuration : in->maxX)
                             : time > t->fadeInStart;
      // The hand-over needs both halves: the old segment gone and the fade-in complete. Until then
      // the longer of the two keeps the transition running.
      if (!current.a && inOver) {
        // A mix left behind by the old segment has nothing more to play.
        if (current.b) engine->StopInstance(current.b, nullptr, 1);
        current = next;
        next = SnlSlot{};
        currentEntry = nextEntry;
        nextEntry = -1;
        state = kPlaying;
      }
      break;
    }
    default:
      break;
  }
  SetPosition(position);
}

// --- The SNL file ---------------------------------------------------------------------------------

bool ReadSnlFields(StreamReader& reader, SnlModifier& snl) {
  u32 word = 0;
  // The word is read only to move past it; its value is not used.
  if (snl.dataVersion == 0 && reader.ReadU32(&word, "version") != 4) return false;
  u32 key = 0;
  if (reader.ReadU32(&key, "big::RefSerializer(&fileHeader, tempRef)") != 4) return false;
  snl.dataKey = key;
  // A zero key leaves m_data at 0, and Start then returns null. Otherwise the request is given the
  // address of m_data to fill, and the reference belongs to this modifier until Destroy.
  if (key)
    if (loa::Interface* loading = loa::GetInterface())
      loading->Request(key, &snl.m_data, &ReadSoundLinkerData, 0, 1);
  return true;
}

void* LoadSnlObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  // A temporary object, there only to call the virtual Create, which allocates the real modifier
  // for the slot's owner.
  SnlModifier prototype;
  auto* snl = static_cast<SnlModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!snl) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!snl->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete snl;
    return nullptr;
  }
  ReadSnlFields(reader, *snl);
  // Read to get past the table in the file; nothing here needs its contents.
  header.ReadRefTable(reader);
  header.FreeRefTable();
  Modifier::CloseDataFile(reader);
  return snl;
}

// --- The SNL_ library ----------------------------------------------------------------------------

namespace {

const snd::LinkerService* SnlService() { return snd::GetLinkerService(); }

// The conversion to the second base class adjusts the pointer, so the service must be given this
// result and not the Modifier pointer itself. A modifier of another type gives null, which the
// library functions turn into no action or 0.
snd::LinkerOperations* SnlCurrent(Modifier* me) { return SnlModifier::AsLinker(me); }

}  // namespace

s32 SNL_Start(Modifier* me, s32 entryId) {
  const snd::LinkerService* service = SnlService();
  snd::LinkerOperations* linker = SnlCurrent(me);
  return service && linker ? static_cast<s32>(service->start(linker, static_cast<u32>(entryId))) : 0;
}

void SNL_Stop(Modifier* me) {
  const snd::LinkerService* service = SnlService();
  if (snd::LinkerOperations* linker = SnlCurrent(me); service && linker) service->stop(linker);
}

s32 SNL_StatusGet(Modifier* me) {
  const snd::LinkerService* service = SnlService();
  snd::LinkerOperations* linker = SnlCurrent(me);
  return service && linker ? static_cast<s32>(service->status(linker)) : 0;
}

// A null position is ignored, like a missing service or linker.
void SNL_PosSet(Modifier* me, const mth::Vector3* where) {
  const snd::LinkerService* service = SnlService();
  if (snd::LinkerOperations* linker = SnlCurrent(me); service && linker && where) service->setPosition(linker, *where);
}

namespace {

#define SNL_PAIR(number, native) \
  ScriptFunctionPair<&native, kScriptAdapterTargetInstance>(number, SnlModifier::kType, #native)

const ScriptFunctionRecord* SnlFunctions(u32* count) {
  // Static, so the returned pointer stays valid after the call. The numbers form part of the ids
  // scripts call by, so existing ones must not be changed.
  static const ScriptFunctionRecord kPairs[] = {
      SNL_PAIR(1, SNL_Start),
      SNL_PAIR(2, SNL_Stop),
      SNL_PAIR(3, SNL_StatusGet),
      SNL_PAIR(4, SNL_PosSet),
  };
  return ScriptPairTable(kPairs, count);
}

#undef SNL_PAIR

}  // namespace

void RegisterSnlLibrary(u32 typeIndex) {
  u32 count = 0;
  const ScriptFunctionRecord* functions = SnlFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count, typeIndex);
}

// The mask keeps the type index within the low 16 bits of a function id, clear of the function
// number above them.
void SnlModifier::RegisterScriptLibrary() { RegisterSnlLibrary(typeIndex & 0xFFFF); }
