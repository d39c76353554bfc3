// What reaches the player from outside a script run (host input, loader notifications,
// host requests to go to a frame or play, stage resizes, host calls of script callbacks)
// waits as an action record in the player's pending-action queue until the next tick
// drains it, so that scripts see such events in arrival order and never in the middle of a
// script. Used under the player's lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class Player;
class ScriptObject;

class DisplayObject;
class MovieClip;
struct Rect;

class ActionRecord {
 public:
  enum Kind : u32 {
    kLoaderData = 0xF001,
    kLoaderText = 0xF002,
    kLoaderBuffer = 0xF003,
    kLoaderReplaced = 0xF005,
    kLoaderComplete = 0xF006,
    kLoaderCancel = 0xF007,
    kGotoFrame = 0xF00C,
    kPlay = 0xF00D,
    kMarker = 0xF00E,
    kStageResize = 0xF010,
    kHostCall = 0xF011,
    kCustom = 0xF013,
  };

  // The key of a host call: the object is called as a function, or its "onEvent" method
  // is called (a named event the host raised for a listener).
  enum HostCallKey : u32 { kCallObject = 0, kCallOnEvent = 1 };

  // No data, not dispatched; a host call (0xF011) takes a count of the object.
  ActionRecord(u32 kind, u32 key, ScriptObject* object, u32 count);
  // Releases a host call's object and frees owned data.
  virtual ~ActionRecord();
  ActionRecord(const ActionRecord&) = delete;
  ActionRecord& operator=(const ActionRecord&) = delete;
  // The work of a custom record (0xF013), given the host-side player.
  virtual void Run(Player* hostPlayer) { (void)hostPlayer; }

  void* data = nullptr;          // a text, a buffer, or a host call's argument texts
  ActionRecord* next = nullptr;
  u8 ownsData = 0;               // the destructor frees data (host calls: the texts too)
  u32 key;                       // the loader's key, or a number of the host
  ScriptObject* object;          // the callback object of a host call (one count)
  u32 count;                     // host calls: the argument count
  u32 kind;
  bool dispatched = false;
  bool redispatch = false;
  // Pointer records: the position (stage pixels), the wheel delta, the pointer (0..3) and
  // button (0..2) as the host gave them (16 bits each), and the phase the dispatch reached.
  s32 x = 0;
  s32 y = 0;
  s32 delta = 0;
  u16 pointer = 0;
  u16 button = 0;
  s32 phase = 0;
};

// The input side of the player: handles input records and keeps those it still needs.
// The default answers for a player without input.
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  // Handles an input record (the kinds of Player::IsInputKind).
  virtual void Dispatch(Player& player, ActionRecord& record) { (void)player, (void)record; }
  // True when the manager keeps the record (it then frees it itself).
  virtual bool Keep(ActionRecord& record) {
    (void)record;
    return false;
  }
  virtual void Reset() {}
  virtual void StageResized() {}
  virtual void ApplyDragUpdate() {}
  virtual void RecomputeDrag() {}
  // An input event waits for a later tick.
  virtual bool DeferredInput() const { return false; }
  // What the display list changed: a new object, each object that goes, the top of a
  // removed subtree.
  virtual void ObjectPlaced(DisplayObject* object) { (void)object; }
  virtual void ObjectRemoved(DisplayObject* object) { (void)object; }
  virtual void SubtreeRemoved(DisplayObject* object) { (void)object; }
  // The drag of a clip with the pointer; false when the input side keeps no drag (the
  // player then keeps its own). The constraint in twips of the parent, or null.
  virtual bool StartDrag(DisplayObject* target, bool lockCentre, const Rect* constraint) {
    (void)target, (void)lockCentre, (void)constraint;
    return false;
  }
  virtual bool StopDrag() { return false; }
  // The stage position of a pointer (0, 0 while not known); false for a pointer past the
  // records or without pointer input.
  virtual bool PointerPosition(u32 pointer, s32& x, s32& y) const {
    (void)pointer, (void)x, (void)y;
    return false;
  }
  // The drop-target text of the dragged object (slash path), or null.
  virtual const char* DropTarget(const DisplayObject* object) const {
    (void)object;
    return nullptr;
  }
};

// What the queue knows of a load request until the request records take over: its key,
// its flags (0x80 data, 0x20 variables), whether it loads level 0 or replaces its target,
// the records it has pending and how far it got.
struct PendingLoader {
  enum Flags : u32 { kVariables = 0x20, kData = 0x80 };
  u32 key = 0;
  u32 flags = 0;
  s32 pending = 0;
  bool levelZero = false;
  bool replacesTarget = false;
  bool started = false;
  bool told = false;
  bool complete = false;
  bool done = false;
};

}  // namespace Wisp
