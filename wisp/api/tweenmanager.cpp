/*
 * Moves numeric properties of display objects along easing curves, one step per Update. A record
 * built by a factory function enters the pending list through Add, which takes the references that
 * Destroy later gives back. Update counts its delay up from a negative elapsed time, checks it
 * against running tweens of the same property, settles its start value and pushes it to the
 * running list, where it is advanced and written out. Stop, Pause and Resume only set a state;
 * records leave the lists in Update or Clear.
 */
#include "wisp/api/tweenmanager.h"

#include <algorithm>

#include "wisp/port/tweenlist.h"
#include "wisp/runtime/encodings.h"

namespace Wisp {

namespace {

constexpr double kBack = 1.70158;
constexpr double kBackInOut = 2.5949095;

double BounceOut(double t, double b, double c, double d) {
  t /= d;
  if (t < 1 / 2.75) return c * (7.5625 * t * t) + b;
  if (t < 2 / 2.75) {
    t -= 1.5 / 2.75;
    return c * (7.5625 * t * t + 0.75) + b;
  }
  if (t < 2.5 / 2.75) {
    t -= 2.25 / 2.75;
    return c * (7.5625 * t * t + 0.9375) + b;
  }
  t -= 2.625 / 2.75;
  return c * (7.5625 * t * t + 0.984375) + b;
}

double BounceIn(double t, double b, double c, double d) { return c - BounceOut(d - t, 0, c, d) + b; }

// The clip property behind kinds 0..7, and whether its reads are percentages.
constexpr u32 kClipProperty[8] = {0, 1, 2, 3, 6, 8, 9, 10};
// The API channel of the colour kinds 8..11 and 12..15.
constexpr u32 kColorChannel[4] = {4, 1, 2, 3};

bool SameProperty(const Tween& a, const Tween& b) {
  if (a.Kind() != b.Kind()) return false;
  if (a.Kind() != Tween::kVariableKind) return true;
  const char16_t* x = a.property.Data();
  const char16_t* y = b.property.Data();
  return WideStrCmp(x ? x : u"", y ? y : u"") == 0;
}

// Goes through s32 because a double beyond the s16 range must not be converted to it directly. The
// fraction is cut towards zero, 127.9 to 127.
s16 Truncate16(double value) { return static_cast<s16>(static_cast<s32>(value)); }

}  // namespace

double EvaluateTweenCurve(u32 curve, double t, double b, double c, double d, double p1, double p2) {
  switch (curve) {
    case 0:
      return c * t / d + b;
    case 1:
      t /= d;
      return c * t * t + b;
    case 2:
      t /= d;
      return -c * t * (t - 2) + b;
    case 3:
      t /= d / 2;
      if (t < 1) return c / 2 * t * t + b;
      t -= 1;
      return -c / 2 * (t * (t - 2) - 1) + b;
    case 4:
      t /= d;
      return c * t * t * t * t * t + b;
    case 5:
      t = t / d - 1;
      return c * (t * t * t * t * t + 1) + b;
    case 6:
      t /= d / 2;
      if (t < 1) return c / 2 * t * t * t * t * t + b;
      t -= 2;
      return c / 2 * (t * t * t * t * t + 2) + b;
    case 7:
      t /= d;
      return c * t * t * ((kBack + 1) * t - kBack) + b;
    case 8:
      t = t / d - 1;
      return c * (t * t * ((kBack + 1) * t + kBack) + 1) + b;
    case 9:
      t /= d / 2;
      if (t < 1) return c / 2 * (t * t * ((kBackInOut + 1) * t - kBackInOut)) + b;
      t -= 2;
      return c / 2 * (t * t * ((kBackInOut + 1) * t + kBackInOut) + 2) + b;
    case 10:
      return BounceIn(t, b, c, d);
    case 11:
      return BounceOut(t, b, c, d);
    case 12:
      if (t < d / 2) return BounceIn(t * 2, 0, c, d) * 0.5 + b;
      return BounceOut(t * 2 - d, 0, c, d) * 0.5 + c * 0.5 + b;
    case 13: {
      // A cubic Bezier in the value alone, with u as plain time. p1 and p2 are absolute values
      // like b, not offsets, hence the subtractions; the last point is b + c.
      const double u = t / d, v = 1 - u;
      return b + 3 * u * v * v * (p1 - b) + 3 * u * u * v * (p2 - b) + u * u * u * c;
    }
    default:
      return 0;
  }
}

Tween TweenManager::FromTweenClass(void* target, double begin, double end, f32 duration, bool loop, u32 kind,
                                   u32 curve, f32 point1, f32 point2, const char16_t* functionName) {
  Tween tween;
  tween.id = TweenList::TakeId();
  tween.start = begin;
  tween.change = end - begin;
  tween.duration = duration;
  tween.point1 = point1;
  tween.point2 = point2;
  tween.repeat = loop ? -1 : 0;
  tween.flags = Tween::Flags((loop ? Tween::kYoyo : 0) | Tween::kStartKnown | Tween::kOverwrite, kind, curve);
  tween.target = target;
  if (functionName) tween.functionName.Assign(functionName, WideStrLen(functionName));
  return tween;
}

Tween TweenManager::FromTweenEx(void* target, const ExOptions& options, const ExValues& values,
                                TweenCallbackObject* callback) {
  Tween tween;
  tween.id = TweenList::TakeId();
  const bool startKnown = values.kind & 1;
  // Without a known start the tween runs from the end value to the property's current one.
  tween.start = startKnown ? values.start : values.end;
  tween.change = values.end - values.start;
  tween.elapsed = -options.delay;
  tween.duration = options.duration;
  tween.repeat = options.repeat;
  tween.point1 = values.point1;
  tween.point2 = values.point2;
  u16 bits = Tween::kCallbackObject;
  if (options.options & 2) bits |= Tween::kYoyo;
  if (options.options & 4) bits |= Tween::kReversed;
  if (options.options & 8) bits |= Tween::kOverwrite;
  if (startKnown) bits |= Tween::kStartKnown;
  tween.flags = Tween::Flags(bits, (values.kind >> 2) & 0x1F, (options.options >> 4) & 0xF);
  // Set after Flags, which masks the state bits away. A paused record still waits out its delay,
  // moves to the running list and stands there until Resume.
  if (options.options & 1) tween.SetState(Tween::kPaused);
  tween.property.Assign(values.property ? values.property : u"", values.property ? WideStrLen(values.property) : 0);
  tween.callbackObject = callback;
  tween.target = target;
  return tween;
}

bool TweenManager::Reserve(u32 more) {
  const u32 wanted = m_Pending.Count() + more;
  return wanted <= m_Pending.Capacity() || m_Pending.Reserve(wanted, m_Pending.Count(), true);
}

// Capacity goes 4, 8, 16 and so on. The references are taken only after the push worked, so a
// failed call leaves nothing to give back.
u32 TweenManager::Add(const Tween& tween) {
  const u32 capacity = m_Pending.Capacity();
  if (m_Pending.Count() == capacity && !m_Pending.Reserve(capacity < 2 ? 4 : 2 * capacity, capacity, true)) return 0;
  if (!m_Pending.Push(tween)) return 0;
  if (tween.target) m_Accessor->RetainTarget(tween.target);
  if (tween.callbackObject) tween.callbackObject->Retain();
  return tween.id;
}

// Only marks the record: it keeps its place and references until the next timed Update removes it,
// so a call that arrives while Update walks the lists shifts no index. A tween stopped this way
// gets no Complete call.
bool TweenManager::Stop(u32 id, bool pausedOnly) {
  for (PlayerArray<Tween>* list : {&m_Pending, &m_Running}) {
    for (u32 i = 0; i < list->Count(); ++i) {
      Tween& tween = (*list)[i];
      if (tween.id != id || (pausedOnly && tween.GetState() != Tween::kPaused)) continue;
      tween.SetState(Tween::kFinished);
      return true;
    }
  }
  return false;
}

bool TweenManager::Pause(u32 id) {
  for (u32 i = 0; i < m_Running.Count(); ++i) {
    if (m_Running[i].id != id) continue;
    m_Running[i].SetState(Tween::kPaused);
    return true;
  }
  return false;
}

bool TweenManager::Resume(u32 id) {
  for (u32 i = 0; i < m_Running.Count(); ++i) {
    Tween& tween = m_Running[i];
    // A stopped or failed record is passed over, as setting it running would undo the stop before
    // Update has removed it.
    if (tween.id != id || tween.GetState() == Tween::kFinished || tween.GetState() == Tween::kFailed) continue;
    tween.SetState(Tween::kRunning);
    return true;
  }
  return false;
}

void TweenManager::Destroy(Tween& tween) {
  if (tween.callbackObject) tween.callbackObject->Release();
  tween.callbackObject = nullptr;
  if (tween.target) m_Accessor->ReleaseTarget(tween.target);
  tween.target = nullptr;
}

void TweenManager::Clear() {
  for (PlayerArray<Tween>* list : {&m_Pending, &m_Running}) {
    for (u32 i = 0; i < list->Count(); ++i) Destroy((*list)[i]);
    list->Clear();
  }
}

const Tween* TweenManager::FindRunning(u32 id) const {
  for (u32 i = 0; i < m_Running.Count(); ++i)
    if (m_Running[i].id == id) return &m_Running[i];
  return nullptr;
}

// Fills the gap with the last record, so the order is not kept and a loop has to look at the same
// index again. The copied pointers carry the references along; the old last slot is erased without
// Destroy, which would release them twice.
void TweenManager::RemoveRunning(u32 index) {
  Destroy(m_Running[index]);
  const u32 last = m_Running.Count() - 1;
  if (index != last) m_Running[index] = m_Running[last];
  m_Running.Erase(last);
}

// A tween with overwrite removes the running ones of the same target and property. One without it
// is refused if another id already holds the property, and Update then drops it.
bool TweenManager::MayStart(const Tween& tween) {
  for (u32 i = 0; i < m_Running.Count();) {
    const Tween& running = m_Running[i];
    if (running.target != tween.target || !SameProperty(running, tween)) {
      ++i;
      continue;
    }
    if (!(tween.flags & Tween::kOverwrite) && running.id != tween.id) return false;
    RemoveRunning(i);
  }
  return true;
}

// Fixes start and change when the delay is over, so an unknown start is read as the property
// stands then. With end 100 and a current value of 30 the record gets start 100 and change -70;
// the reversed flag turns that into start 30 and change 70.
bool TweenManager::ResolveStart(Tween& tween) {
  if (!(tween.flags & Tween::kStartKnown)) {
    double current = 0;
    const u32 kind = tween.Kind();
    bool read = false;
    if (kind < 8) {
      read = m_Accessor->GetClipProperty(tween.target, kClipProperty[kind], current);
      if (kind >= 2 && kind <= 4) current /= 100;
    } else if (kind < 16) {
      read = m_Accessor->GetColor(tween.target, kColorChannel[(kind - 8) & 3], kind >= 12, current);
    } else if (kind == Tween::kVariableKind) {
      read = m_Accessor->GetVariable(tween.target, tween.property.Data(), current);
    }
    if (!read) return false;
    tween.change = current - tween.start;
    tween.flags |= Tween::kStartKnown;
  }
  if (tween.flags & Tween::kReversed) {
    tween.start += tween.change;
    tween.change = -tween.change;
  }
  return true;
}

bool TweenManager::Write(const Tween& tween, double value) {
  const u32 kind = tween.Kind();
  if (kind < 8) {
    if (kind == 2 || kind == 3) value *= 100;
    if (kind == 4) value = std::clamp(value, 0.0, 1.0) * 100;
    return m_Accessor->SetClipProperty(tween.target, kClipProperty[kind], value);
  }
  // The clamp keeps the product within -256..256, so 0.5 is sent as 128 and an overshooting curve
  // cannot wrap the 16-bit value.
  if (kind < 12) return m_Accessor->SetColor(tween.target, kColorChannel[kind - 8], false,
                                             Truncate16(std::clamp(value, -1.0, 1.0) * 256));
  if (kind < 16)
    return m_Accessor->SetColor(tween.target, kColorChannel[kind - 12], true, Truncate16(std::clamp(value, -255.0, 255.0)));
  if (kind == Tween::kVariableKind) return m_Accessor->SetVariable(tween.target, tween.property.Data(), value);
  return false;
}

// Ends one pass. The named function is called after each pass, the callback object only after the
// last. A repeat of 2 plays three passes; -1 is never counted down.
void TweenManager::EndCycle(Tween& tween, f32 overshoot) {
  if (!(tween.flags & Tween::kCallbackObject) && tween.functionName.Length())
    m_Accessor->CallFunction(tween.functionName.Data());
  if (tween.repeat > 0) --tween.repeat;
  else if (tween.repeat == 0) {
    if ((tween.flags & Tween::kCallbackObject) && tween.callbackObject) {
      // Taken off the record before the call, so Destroy has nothing left to release; the
      // reference is held here until Complete returns.
      TweenCallbackObject* callback = tween.callbackObject;
      tween.callbackObject = nullptr;
      if (callback->HasHandler()) callback->Complete();
      callback->Release();
    }
    tween.SetState(Tween::kFinished);
    // Puts the clock on the exact end, so the write that follows in Advance gives the final value.
    tween.elapsed = tween.duration;
    return;
  }
  tween.elapsed = overshoot;
  if (tween.flags & Tween::kYoyo) {
    tween.start += tween.change;
    tween.change = -tween.change;
  }
}

void TweenManager::Advance(Tween& tween, f32 dt) {
  const Tween::State state = tween.GetState();
  if (state == Tween::kFinished || state == Tween::kPaused) return;
  tween.elapsed += dt;
  // Reaching the duration exactly does not end the pass yet. With a duration of 1 and a step of
  // 2.5 an endless callback tween ends two passes and goes on at 0.5; without the callback bit the
  // overshoot is dropped, so one pass ends and the next begins at 0.
  while (tween.elapsed > tween.duration && tween.GetState() != Tween::kFinished) {
    const f32 overshoot = tween.elapsed - tween.duration;
    // A duration that cannot shorten the elapsed time would never leave this loop: such a
    // tween ends one cycle per update.
    const bool stuck = !(tween.duration > 0) || overshoot == tween.elapsed;
    EndCycle(tween, (tween.flags & Tween::kCallbackObject) ? overshoot : 0.0f);
    if (stuck) break;
  }
  if (tween.GetState() == Tween::kFailed) return;
  // Also reached by a tween that has just finished, so its end value is written. A refused write
  // fails the tween, and Update removes it.
  const u32 kind = tween.Kind();
  if (kind >= Tween::kPropertyKinds ||
      !Write(tween, EvaluateTweenCurve(tween.Curve(), tween.elapsed, tween.start, tween.change, tween.duration,
                                       tween.point1, tween.point2)))
    tween.SetState(Tween::kFailed);
}

void TweenManager::Update(s64 microseconds) {
  if (microseconds == 0) return;
  const f32 dt = static_cast<f32>(microseconds) / 1000000.0f;
  for (u32 i = 0; i < m_Pending.Count();) {
    Tween& tween = m_Pending[i];
    if (tween.GetState() == Tween::kFinished) {
      Destroy(tween);
      m_Pending.Erase(i);
      continue;
    }
    const f32 elapsed = tween.elapsed + dt;
    if (elapsed < 0) {
      tween.elapsed = elapsed;
      ++i;
      continue;
    }
    // The elapsed time keeps its last negative value: the advance below gives back the overshoot.
    Tween starting = tween;
    // From here the copy holds the references. A successful push hands them to the running list; a
    // refused tween gives them back through Destroy.
    m_Pending.Erase(i);
    if (MayStart(starting) && ResolveStart(starting) && m_Running.Push(starting)) continue;
    Destroy(starting);
  }
  for (u32 i = 0; i < m_Running.Count(); ++i) Advance(m_Running[i], dt);
  for (u32 i = 0; i < m_Running.Count();) {
    const Tween::State state = m_Running[i].GetState();
    if (state == Tween::kFinished || state == Tween::kFailed) RemoveRunning(i);
    else ++i;
  }
}

}  // namespace Wisp
