// The per-frame driver of the script VM and its interpreter loop. Every active script
// instance runs once per frame: its five track slots, then the rules chosen by the rule
// pass, then its tasks. A slot runs its track from its resume node until an evaluator
// answers a status (scriptregistry.h):
//  1 yield: the slot keeps the resume node the evaluator stored;
//  3 stop: nothing more of the instance runs this frame;
//  5 switched (tracks): the slot restarts at once on its requested track, after the old
//    track's leaving run (track flag 0x4); at most 64 times per slot and frame;
//  anything else, or the end of the list: the next run starts at the track's first node.
// A slot's wait timer delays it while positive; a negative timer counts up to 0 without
// delaying. The same loop runs function records called synchronously from outside a track
// (signals, callbacks, tasks). While the native script library is loaded, native callbacks
// run in place of the node lists that have one.
// Main thread only: the VM state (scriptvm.h) is shared by every instance.
#pragma once

#include "engine/script/scriptvm.h"

class ScrModifier;
struct ModifierCallback;
struct ScriptSignal;

struct ScriptStock;

// A zeroed stock in the engine arena for the length of a call from native code into a
// script: scripts take their stock argument by 32-bit reference, which reaches arena
// memory only. One block is kept for the process; a call nested in one that holds it gets
// a block of its own (zeroing the shared one would clear the outer call's stock).
class ScriptScratchStock {
 public:
  ScriptScratchStock();
  ~ScriptScratchStock();
  ScriptScratchStock(const ScriptScratchStock&) = delete;
  ScriptScratchStock& operator=(const ScriptScratchStock&) = delete;
  ScriptStock* Get() const { return m_Stock; }  // null when the arena is exhausted

 private:
  ScriptStock* m_Stock = nullptr;
  bool m_Shared = false;
};

class TrackRunner {
 public:
  // The interpreter loop from a node: evaluates nodes until a status or the ending unit;
  // answers the status, or the address of the ending unit. No node budget.
  static u8* RunNodes(u8* first);

  // The per-frame run of an instance (slot 14 or 15 of the script type). Nothing without
  // a model. The frame time is FrameTimer::GetDeltaTime().
  static void Run(ScrModifier* instance);

  // The VM reset at the start of every run: stacks emptied, frame 0 on the instance, me
  // and target the instance and its owner object (none with flag 0x40).
  static void BeginInstance(ScrModifier* instance);

  // Sets the current frame's track, function, rule and kind (ScriptFrame::Kind) and its
  // table storage, then runs the native callback or the nodes from start.
  static u8* RunInFrame(ScriptTrack* track, ScriptFunction* function, ScriptRule* rule, s32 kind, u8* start);

  // Runs a track record or a function record in the next frame (locals after the
  // caller's) and comes back; the status of the run. Null for both: status 0.
  static u8* RunInNewFrame(ScriptTrack* track, ScriptFunction* function);

  // Runs the signal's bound function with the argument, on the signal's bound instance.
  // Interpreted: status 3 or 4 when the call ended the caller's own instance, else next +
  // 8 (null next: 0). Native: the native result. A signal whose bound instance no longer
  // exists (ScrModifier::IsLive) runs nothing and answers as a signal without a function.
  static u8* CallFunction(ScriptSignal* signal, void* argument, u8* next);

  // The synchronous signal call: argument is a 140-byte stock; the called function's
  // 4-byte result, or 0 when the call answered status 3 or 4. restoreBase: the stacks go
  // back to the current frame's statement base first.
  static u32 CallSignal(ScriptSignal* signal, void* argument, bool restoreBase);

  // The VM's me state around a call on another instance.
  struct MeState {
    GameObject* meObject;
    Modifier* meInstance;
    Modifier* frameInstance;
  };
  static void SwitchMe(MeState* saved, Modifier* instance);
  static void RestoreMe(const MeState& saved);

  // The handler the callback library registers on modifiers: buffer 1 of the node holds
  // the signal; data, when given, is the 140-byte stock passed to it (else a zeroed one in
  // the engine arena, so scripts can take it by reference).
  // The VM's callback event word holds the node's event while the call runs, and its
  // earlier value again afterwards (0 outside deliveries).
  static void HandleCallback(ModifierCallback* node, void* data);

  // One step of a wait timer; true when the slot (or rule) runs this frame.
  static bool StepTimer(f32* timer, f32 frameTime);

  // The current buffer of the running function's table variables, or null.
  static u8* TableVariables(const ScriptFrame& frame);

  // True while the native script library is loaded.
  static bool NativeActive();
};
