// The tween manager of a player handle: tweens the player's own tween class and the engine's
// extension class hand over wait in the pending list while their delay runs, then move to the
// running list; every timed tick advances them, evaluates one of fourteen easing curves and
// writes the value to a property of the target display object through a property accessor.
// Overwrite rules decide which of two tweens of one property of one target runs.
// Threads: the thread that drives the player, under the handle's player lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/runtime/collections.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

// Reaches the target of a tween: reads and writes its properties, keeps it alive while a
// record holds it, and calls movie functions. Values are in the units the manager sends.
class TweenPropertyAccessor {
 public:
  virtual ~TweenPropertyAccessor() = default;
  virtual void RetainTarget(void* target) = 0;
  virtual void ReleaseTarget(void* target) = 0;
  // Numeric clip property (0 x, 1 y, 2 and 3 scale in percent, 6 alpha in percent, 8 width,
  // 9 height, 10 rotation); false when the target is gone or refuses.
  virtual bool GetClipProperty(void* target, u32 index, double& out) = 0;
  virtual bool SetClipProperty(void* target, u32 index, double value) = 0;
  // Colour channel 1..4 of the API's colour transform: the multiplier as a fraction, the add
  // term in 1/255 units on reads; writes send 16-bit values (multipliers times 256).
  virtual bool GetColor(void* target, u32 channel, bool add, double& out) = 0;
  virtual bool SetColor(void* target, u32 channel, bool add, s16 value) = 0;
  // The script variable of that name on the target.
  virtual bool GetVariable(void* target, const char16_t* name, double& out) = 0;
  virtual bool SetVariable(void* target, const char16_t* name, double value) = 0;
  // Calls the movie function without arguments through the guarded script-call entry.
  virtual void CallFunction(const char16_t* name) = 0;
};

// The completion callback of an engine tween: counted, called once when the tween finishes.
class TweenCallbackObject {
 public:
  virtual void Retain() = 0;
  virtual void Release() = 0;
  // False when no handler value is set (nothing is called then).
  virtual bool HasHandler() const = 0;
  virtual void Complete() = 0;

 protected:
  ~TweenCallbackObject() = default;
};

struct Tween {
  static constexpr u16 kYoyo = 0x1, kReversed = 0x2, kStartKnown = 0x4, kCallbackObject = 0x8, kOverwrite = 0x10;
  enum State : u16 { kRunning = 0, kFinished = 1, kPaused = 2, kFailed = 3 };
  static constexpr u32 kPropertyKinds = 17;
  static constexpr u32 kVariableKind = 16;
  static constexpr u32 kCurves = 14;

  double start = 0, change = 0;
  f32 elapsed = 0;  // negative while the delay runs
  f32 duration = 0;
  f32 point1 = 0, point2 = 0;  // the control values of curve 13
  u32 id = 0;
  void* target = nullptr;
  s16 repeat = 0;  // -1 for ever, n more times
  u16 flags = 0;   // bits 0-4 above, 5-6 state, 7-11 property kind, 12-15 curve
  SharedWideString property;
  TweenCallbackObject* callbackObject = nullptr;  // with kCallbackObject
  SharedWideString functionName;                  // without it; empty for none

  State GetState() const { return static_cast<State>((flags >> 5) & 3); }
  void SetState(State state) { flags = static_cast<u16>((flags & ~0x60u) | (u32(state) << 5)); }
  u32 Kind() const { return (flags >> 7) & 0x1F; }
  u32 Curve() const { return flags >> 12; }
  static u16 Flags(u16 bits, u32 kind, u32 curve) {
    return static_cast<u16>((bits & 0x1F) | ((kind & 0x1F) << 7) | ((curve & 0xF) << 12));
  }
};

// The value of the curve at elapsed time t (b start, c change, d duration, p1 and p2 the
// control values of the Bezier curve 13); 0 for a curve above 13.
double EvaluateTweenCurve(u32 curve, double t, double b, double c, double d, double p1, double p2);

class TweenManager {
 public:
  TweenManager(HeapOwner* owner, TweenPropertyAccessor* accessor)
      : m_Accessor(accessor), m_Running(owner), m_Pending(owner) {}
  ~TweenManager() { Clear(); }
  TweenManager(const TweenManager&) = delete;
  TweenManager& operator=(const TweenManager&) = delete;

  // A record of the player's tween class: begin to end over the duration; the loop flag
  // repeats for ever with yoyo; start known and overwrite set. Not yet added.
  static Tween FromTweenClass(void* target, double begin, double end, f32 duration, bool loop, u32 kind, u32 curve,
                              f32 point1, f32 point2, const char16_t* functionName);
  // What the engine's extension class gives: options word bit 0 paused, 1 yoyo, 2 reversed,
  // 3 overwrite, 4-7 curve; kind word bit 0 start known, 2-6 property kind.
  struct ExOptions {
    f32 duration, delay;
    u16 options;
    s16 repeat;
  };
  struct ExValues {
    double start, end;
    f32 point1, point2;
    u16 kind;
    const char16_t* property;
  };
  static Tween FromTweenEx(void* target, const ExOptions& options, const ExValues& values,
                           TweenCallbackObject* callback);

  // Appends the record to the pending list and takes a reference on its target and callback
  // object; its id, or 0 on no memory.
  u32 Add(const Tween& tween);
  bool Reserve(u32 more);
  // The first record of the id, pending then running, gets state 1; with pausedOnly only a
  // paused record counts. Whether one was found.
  bool Stop(u32 id, bool pausedOnly = false);
  bool Pause(u32 id);
  bool Resume(u32 id);
  // Releases every callback object and target and empties both lists.
  void Clear();
  // Advances by the microseconds (nothing for 0).
  void Update(s64 microseconds);

  u32 RunningCount() const { return m_Running.Count(); }
  u32 PendingCount() const { return m_Pending.Count(); }
  const Tween* Running(u32 i) const { return i < m_Running.Count() ? &m_Running[i] : nullptr; }
  const Tween* FindRunning(u32 id) const;

 private:
  bool MayStart(const Tween& tween);
  bool ResolveStart(Tween& tween);
  void Advance(Tween& tween, f32 dt);
  void EndCycle(Tween& tween, f32 overshoot);
  bool Write(const Tween& tween, double value);
  void Destroy(Tween& tween);
  void RemoveRunning(u32 index);

  TweenPropertyAccessor* m_Accessor;
  PlayerArray<Tween> m_Running;
  PlayerArray<Tween> m_Pending;
};

}  // namespace Wisp
