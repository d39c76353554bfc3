// The native class table of a player: the handler behind each native set number. A native
// function is named by a set and an index; its object carries the set's handler, and the
// index as its user data. Sets that have no handler yet get a placeholder of their own that
// answers undefined, so a function made before its set is bound still names its set.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

class Player;

class NativeTable {
 public:
  using Handler = ScriptObject::NativeHandler;
  static constexpr u32 kSets = 40;
  // The native set numbers the table holds, in slot order.
  static const u32 kSetIds[kSets];

  NativeTable();
  // The position of the set in the table, or -1 when the table does not hold it.
  static s32 Slot(u32 set);
  // The set's handler (its placeholder until bound); null for a set not held.
  Handler Find(u32 set) const;
  // Binds a handler to a set the table holds; false for another set.
  bool Bind(u32 set, Handler handler);
  // The set a native function object was made for, or -1.
  s32 SetOf(const ScriptObject* function) const;
  static u32 IndexOf(const ScriptObject* function);

  // Makes the native function (set, index) into out: with construct, a prototype object
  // (of the global Object's prototype) whose "constructor" is the function, and the
  // function's "prototype"; both with flags 3. The function takes the prototype of the
  // global Function. Out is left as it is for a set the table does not hold; false then
  // and on no memory.
  static bool Make(Player* player, u32 set, u32 index, bool construct, Value& out);

 private:
  Handler m_Handlers[kSets];
};

}  // namespace Wisp
