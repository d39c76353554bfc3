// The executing frame that natively compiled script code works on: the script instance,
// the index of its integer (and float) slot, and whether the float lives in one of the
// instance's records instead, with that record's index. Native model code installs it
// around its calls; the engine function table reads and writes the frame's values
// through it. The saved context is what a native call into another modifier's context
// keeps: {current object, modifier reference, executing frame}. Main thread only.
#pragma once

#include "keel/core/types.h"

class GameObject;
class ScrModifier;

struct ScriptExecutingFrame {
  ScrModifier* instance;
  s32 slotIndex;    // integer slot, and float slot when recordFlag is 0
  u32 recordFlag;   // not 0: the float is the x of the record at recordIndex
  s32 recordIndex;

  // The frame in effect, or null.
  static ScriptExecutingFrame* Current() { return s_Current; }
  // Installs a frame (null: none); answers the one it replaces.
  static ScriptExecutingFrame* Install(ScriptExecutingFrame* frame) {
    ScriptExecutingFrame* previous = s_Current;
    s_Current = frame;
    return previous;
  }

 private:
  static inline ScriptExecutingFrame* s_Current = nullptr;
};

struct ScriptSavedContext {
  GameObject* object;           // the VM's target object
  u32 modifierReference;        // the VM's target-instance word
  ScriptExecutingFrame* frame;  // the executing frame
};
