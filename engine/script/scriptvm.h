// The script VM's call state: one process-wide ScriptVmContext (256 call frames and the
// VM globals), the run-start reset, the bounded frame and statement-base operations, the
// VM's fault and script-error reporting, and one node's evaluation.
//
// Fault: every bound of the VM (byte stack, pointer stack, 256 frames, 64 saved
// statement bases per frame, the locals buffer) is checked. Crossing one raises the
// fault: nothing is written past the bound, a script error is reported (once per run),
// and ScriptVm::Evaluate answers status 3 so the run stops the instance for this frame.
// ScriptVm::BeginInstance clears the fault for the next run.
// Main thread only.
#pragma once

#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "keel/core/types.h"
#include "keel/memory/ref32.h"

class GameObject;
class Modifier;
struct ScriptTrack;
struct ScriptFunction;
struct ScriptRule;

// One call frame.
struct ScriptFrame {
  static constexpr u32 kSavedBases = 64;
  enum Kind : s32 { kTrack = 0, kRuleAction = 1, kRuleEntry = 2, kRuleExit = 3 };
  enum RunMode : s32 { kFirstRun = 1, kLeavingRun = 2, kContinuedRun = 4 };

  Modifier* instance;         // the running script instance (null while a non-script modifier is the call's target)
  ScriptTrack* track;         // the running track record, else null
  ScriptFunction* function;   // the running function record, else null
  ScriptRule* rule;           // the running rule (or the rule whose native callback runs), else null
  u8* tableStorage;           // where the running function's table variables live
  s32 kind;                   // Kind
  u32 localsBase;             // byte offset into the locals buffer
  s32 trackSlot;              // 0 to 4 while a track slot runs, -1 for rules and tasks
  s32 runMode;                // RunMode
  s32 ruleIndex;              // the running rule's index in the instance's rule table, else -1
  u32 statementByteTop;       // the statement base: byte top ...
  u32 statementCount;         // ... and pointer count at the start of the current statement
  u32 savedByteTops[kSavedBases];  // statement bases saved by nested evaluations
  u32 savedCounts[kSavedBases];
  u32 nesting;                // saved statement bases in use
  u64 tableInstanceIndex;     // index of the function table's variable buffers in the instance
};

struct ScriptVmContext {
  static constexpr u32 kFrameCount = 256;

  u32 frameIndex;
  ScriptFrame frames[kFrameCount];
  // The VM globals.
  GameObject* targetObject;  // the object the next library call applies to
  GameObject* meObject;      // the running instance's owner object
  u32 targetInstance;        // ScriptObjectRef word of the modifier the next call applies to (may be encoded)
  Modifier* meInstance;      // the running script instance
  u32 callbackEvent;         // the event id of the callback being delivered
};

class ScriptVm {
 public:
  // The context, allocated once (zeroed) and reused by later creations; false when memory
  // ran out. FreeContext releases it and clears the pointer.
  static bool AllocateContext();
  static void FreeContext();
  static void ZeroContext();
  static ScriptVmContext* Context() { return s_Context; }
  static ScriptFrame& Frame() { return s_Context->frames[s_Context->frameIndex]; }

  // The reset at the start of every instance run: both stack tops 0, frame 0 current with
  // the instance, locals base and statement base 0 and no nesting; me and target object
  // the owner (null for a world-level instance, modifier flag 0x40), me and target
  // instance the instance; the callback event word cleared; the fault cleared.
  static void BeginInstance(Modifier* instance, GameObject* owner);

  // The frame a call would use (index + 1), without entering it; null (fault) when the
  // 256 frames are in use.
  static ScriptFrame* NextFrame();
  // Enters the next frame for a call: instance and track slot copied from the caller,
  // locals base = caller's base + callerLocalsSize. Null (fault) when no frame is left or
  // calleeLocalsSize bytes from the new base do not fit the locals buffer.
  [[gnu::always_inline]] static ScriptFrame* EnterFrame(u32 callerLocalsSize, u32 calleeLocalsSize) {
    ScriptVmContext& c = *s_Context;
    const u32 index = c.frameIndex;
    const ScriptFrame& caller = c.frames[index];
    const u64 base = static_cast<u64>(caller.localsBase) + callerLocalsSize;
    if (index + 1 >= ScriptVmContext::kFrameCount || base + calleeLocalsSize > ScriptStack::kLocalsCapacity) [[unlikely]]
      return RefuseFrame(callerLocalsSize, calleeLocalsSize);
    ScriptFrame& next = c.frames[index + 1];
    next.instance = caller.instance;
    next.trackSlot = caller.trackSlot;
    next.runMode = caller.runMode;  // a wait in the callee uses the caller's slot pair
    next.ruleIndex = caller.ruleIndex;
    next.localsBase = static_cast<u32>(base);
    c.frameIndex = index + 1;
    return &next;
  }
  // Back to the caller's frame (frame 0 stays).
  static void LeaveFrame() {
    if (s_Context->frameIndex > 0) --s_Context->frameIndex;
  }
  // The locals of a frame (checked when the frame was entered).
  static u8* Locals(const ScriptFrame& frame);

  // The current frame's statement base becomes the current stack tops.
  static void MarkStatementBase() {
    ScriptFrame& f = Frame();
    f.statementByteTop = ScriptStack::ByteTop();
    f.statementCount = ScriptStack::Count();
  }
  // Both stack tops back to the current frame's statement base.
  [[gnu::always_inline]] static void ResetToStatementBase() {
    const ScriptFrame& f = Frame();
    ScriptStack::SetTops(f.statementByteTop, f.statementCount);
  }
  // Saves the frame's statement base on its save stack and makes the current tops its
  // new base (the call keywords open a callee's base so). False (fault) when its 64
  // saved bases are in use.
  static bool OpenStatementBase(ScriptFrame& frame);
  // A call from native code into a script: the next frame forgets its saved statement
  // bases and opens one at the current tops (its argument goes above it). False (fault)
  // when no frame or base is left.
  static bool OpenCallBase();
  // Pops the frame's nesting once: the count goes down; when still above 0, the statement
  // base comes back from the saved pair at the new count.
  static void CloseStatementBase(ScriptFrame& frame) {
    if (frame.nesting == 0) return;
    if (--frame.nesting == 0) return;
    frame.statementByteTop = frame.savedByteTops[frame.nesting];
    frame.statementCount = frame.savedCounts[frame.nesting];
  }
  // The frame after the current one forgets its saved statement bases: argument lists
  // opened there by a run that stopped before its call are over.
  static void ClearCalleeNesting() {
    if (s_Context->frameIndex + 1 < ScriptVmContext::kFrameCount) s_Context->frames[s_Context->frameIndex + 1].nesting = 0;
  }

  // Rule 5 of the stack contract: the target object (or instance, decoded when it holds
  // an encoded reference), with the target reset to the me object (or me instance).
  static GameObject* TakeTargetObject();
  static Modifier* TakeTargetInstance() {
    // The target still the me instance (the usual case): nothing to decode, nothing to reset.
    Modifier* me = s_Context->meInstance;
    if (me && Keel::FromRef32(s_Context->targetInstance) == me) [[likely]]
      return me;
    return TakeOtherTargetInstance();
  }
  static void SetTargetInstance(const Modifier* instance);

  // Runs one node through the evaluator of its registry record; status 3 when the index
  // is outside the registry or the evaluation raised the fault.
  static u8* Evaluate(u8* node) {
    u32 index;
    __builtin_memcpy(&index, node, 4);
    if (index >= ScriptRegistry::Count()) [[unlikely]]
      return UnknownIndex();
    const ScriptFunctionRecord* record = ScriptRegistry::At(index);
    ++record->runs;
    u8* next = record->evaluate(node);
    return s_Faulted ? ScriptStatusResult(kScriptStatusStop) : next;
  }

  // Raises the VM's fault; the first fault of a run is reported as a script error.
  [[gnu::cold]] static void Fault(const char* what);
  static bool Faulted() { return s_Faulted; }
  static void ClearFault() { s_Faulted = false; }

  // Reports a script error: the sink when one is installed, else standard error.
  static void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static u32 ErrorCount() { return s_ErrorCount; }
  using ErrorSink = void (*)(const char* text);
  static void SetErrorSink(ErrorSink sink);

  // Shutdown of the VM: ScriptRegistry::Destroy.
  static void Release();

 private:
  // EnterFrame's refusal: the fault for no frame left, or for locals past the buffer.
  static ScriptFrame* RefuseFrame(u32 callerLocalsSize, u32 calleeLocalsSize);
  static u8* UnknownIndex();
  static Modifier* TakeOtherTargetInstance();

  static inline ScriptVmContext* s_Context = nullptr;
  static inline bool s_Faulted = false;
  static inline u32 s_ErrorCount = 0;
};
