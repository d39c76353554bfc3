// The tweens a player's movies started through the porting layer: records waiting to run
// and records running, each with its begin value and change, its timing and curve points,
// its target and a process-wide id. The tween engine advances them; this list builds,
// keeps and stops them.
// Threads: the thread that drives the player, under the player's lock (ids are atomic).
#pragma once

#include "keel/core/types.h"
#include "wisp/runtime/collections.h"

namespace Wisp {

struct HeapOwner;

// What StartTween asks for.
struct TweenDescription {
  u32 property;  // 0..15, 16 for any other name
  u32 easing;    // 0..13, 14 for none
  double begin, end;
  double duration, point1, point2;
  u8 flags;
  const char16_t* extra;  // copied when given
};

struct TweenRecord {
  static constexpr u16 kStopped = 0x20;
  static constexpr u16 kRunning = 0x40;

  double begin, change;
  f32 elapsed, duration, point1, point2;
  void* target;
  u32 id;
  // Bits 0-6 the caller's flags, 7-11 the property, 12-15 the easing.
  u16 flags;
  char16_t* extra;  // the list's copy, or null

  u32 Property() const { return (flags >> 7) & 0x1F; }
  u32 Easing() const { return flags >> 12; }
};

class TweenList {
 public:
  explicit TweenList(HeapOwner* owner = nullptr) : m_Owner(owner), m_Active(owner), m_Pending(owner) {}
  ~TweenList();
  TweenList(const TweenList&) = delete;
  TweenList& operator=(const TweenList&) = delete;

  // A pending record for the target; its id, or 0 when no memory was left.
  u32 Start(const TweenDescription& description, void* target);
  // Marks the running, else the waiting, record of the id stopped; false when none has it.
  bool Stop(u32 id);

  PlayerArray<TweenRecord>& Active() { return m_Active; }
  PlayerArray<TweenRecord>& Pending() { return m_Pending; }
  // The next id of the process-wide counter (the first is 1); the tween manager takes its ids here too.
  static u32 TakeId();

 private:
  HeapOwner* m_Owner;
  PlayerArray<TweenRecord> m_Active;
  PlayerArray<TweenRecord> m_Pending;
};

}  // namespace Wisp
