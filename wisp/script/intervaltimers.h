// setInterval, clearInterval, setTimeout and clearTimeout: functions or methods called
// after a delay, once or repeatedly, tested as the player advances frames (and again in
// its fast pass for intervals shorter than a frame). Identifiers count from 1 and are
// never reused; a cleared timer stays in the table until the sweep after the pass. The
// passes walk a snapshot of the identifiers, so a timer's call may make, clear or sweep
// timers. Times are the player's host-driven millisecond clock (31 bits). Used under the
// player's lock.
#pragma once

#include <vector>

#include "keel/core/types.h"
#include "wisp/core/value.h"
#include "wisp/runtime/hashtable.h"

namespace Wisp {

class Player;
class ScriptCore;
class ScriptObject;

struct IntervalTimer {
  s32 id = 0;
  double interval = 0;
  ScriptObject* target = nullptr;     // the function, or the object of a method (one count)
  ClipReference* clip = nullptr;      // the target's clip reference when it is a clip (one count)
  char* method = nullptr;             // the method's name (a heap copy), or null for a function
  Value* arguments = nullptr;         // copies
  u32 count = 0;
  u32 lastRun = 0;
  bool cleared = false;
  bool repeat = false;
  bool fast = false;     // counted among the fast timers
  bool running = false;  // its call is in progress: no sweep frees it
};

class IntervalTimers {
 public:
  explicit IntervalTimers(Player* player);
  ~IntervalTimers();
  IntervalTimers(const IntervalTimers&) = delete;
  IntervalTimers& operator=(const IntervalTimers&) = delete;

  // The natives of native set 250 (the global object binds them): they work on the
  // calling player's table.
  static void SetInterval(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                          Value& result);
  static void ClearInterval(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                            Value& result);
  static void SetTimeout(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                         Value& result);

  // A timer of the arguments (function, interval, ... or object, method, interval, ...);
  // its identifier, or 0 when the arguments do not make one.
  double Add(const Value* arguments, u32 count, bool repeat);
  // False when there is no such timer or it is cleared already.
  bool Clear(s32 identifier);
  // Every frame: each due timer runs, then the cleared ones go.
  void RunAll();
  // The fast pass: timers shorter than the frame interval, when there are any.
  void RunFast();
  void Sweep();
  // Marks each timer's target and arguments for the collector.
  void Mark(void (*mark)(ScriptObject* object, void* user), void* user) const;

  u32 Count() const { return m_Table.Count(); }
  u32 FastCount() const { return m_Fast; }
  double NextIdentifier() const { return m_Next; }

 private:
  IntervalTimer* Find(s32 identifier) const;
  void Run(IntervalTimer* timer, bool fastPass);
  void MarkCleared(IntervalTimer* timer);
  void Free(IntervalTimer* timer);
  void RunPass(bool fastPass);
  std::vector<s32> Identifiers() const;

  Player* m_Player;
  HashTable m_Table;
  double m_Next = 1;
  u32 m_Fast = 0;
};

}  // namespace Wisp
