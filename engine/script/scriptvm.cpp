/*
 * Keeps the call state of the script VM: the context's memory, the reset before each run, the
 * bounds on frames and statement bases, the call targets and error reporting. AllocateContext must
 * have succeeded before BeginInstance or any frame or target operation, since these use the
 * context without a null check. A crossed bound ends in Fault, whose flag stays set until
 * BeginInstance or ClearFault.
 */
#include "engine/script/scriptvm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/base/memory/globalservices.h"
#include "engine/script/scriptstack.h"
#include "engine/world/modifier.h"

namespace {

ScriptVm::ErrorSink s_ErrorSink = nullptr;

}  // namespace

bool ScriptVm::AllocateContext() {
  if (s_Context) return true;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  void* block = allocator ? allocator->AllocateAlignedPlain(sizeof(ScriptVmContext), 16) : nullptr;
  if (!block) return false;
  s_Context = static_cast<ScriptVmContext*>(block);
  // The block is raw memory and no constructor runs, so the zeroing gives the context its first
  // valid state.
  ZeroContext();
  return true;
}

void ScriptVm::FreeContext() {
  if (!s_Context) return;
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->FreeAligned(s_Context);
  s_Context = nullptr;
}

void ScriptVm::ZeroContext() {
  if (s_Context) std::memset(static_cast<void*>(s_Context), 0, sizeof(ScriptVmContext));
}

void ScriptVm::BeginInstance(Modifier* instance, GameObject* owner) {
  ScriptStack::Reset();
  s_Faulted = false;
  ScriptVmContext& c = *s_Context;
  c.frameIndex = 0;
  ScriptFrame& f = c.frames[0];
  f.instance = instance;
  f.localsBase = 0;
  f.statementByteTop = 0;
  f.statementCount = 0;
  f.nesting = 0;
  // Acts on the frame after the current one, here frame 1, so it has to follow the reset of
  // frameIndex.
  ClearCalleeNesting();
  const bool worldLevel = instance && (instance->flags & Modifier::kWorldLevel) != 0;
  c.meObject = c.targetObject = worldLevel ? nullptr : owner;
  c.meInstance = instance;
  c.targetInstance = ScriptObjectRef::Of(instance);
  c.callbackEvent = 0;
}

ScriptFrame* ScriptVm::NextFrame() {
  // The last usable index is 255: from there the next would be 256, which is refused.
  if (s_Context->frameIndex + 1 >= ScriptVmContext::kFrameCount) {
    Fault("more than 256 nested script calls");
    return nullptr;
  }
  return &s_Context->frames[s_Context->frameIndex + 1];
}

// Repeats EnterFrame's checks to find which one failed and raise that fault. The result is null in
// every case.
ScriptFrame* ScriptVm::RefuseFrame(u32 callerLocalsSize, u32 calleeLocalsSize) {
  if (!NextFrame()) return nullptr;
  // Added in 64 bits, so large sizes cannot wrap around and pass the check.
  const u64 base = static_cast<u64>(Frame().localsBase) + callerLocalsSize;
  if (base + calleeLocalsSize > ScriptStack::kLocalsCapacity) Fault("script locals beyond the locals buffer");
  return nullptr;
}

u8* ScriptVm::Locals(const ScriptFrame& frame) { return ScriptStack::Locals() + frame.localsBase; }

bool ScriptVm::OpenCallBase() {
  ScriptFrame* next = NextFrame();
  if (!next) return false;
  // The base saved next at index 0 may be left over from an earlier call. That does no harm,
  // because CloseStatementBase restores nothing when the count returns to 0.
  next->nesting = 0;
  return OpenStatementBase(*next);
}

bool ScriptVm::OpenStatementBase(ScriptFrame& frame) {
  if (frame.nesting >= ScriptFrame::kSavedBases) {
    Fault("more than 64 nested statement bases");
    return false;
  }
  frame.savedByteTops[frame.nesting] = frame.statementByteTop;
  frame.savedCounts[frame.nesting] = frame.statementCount;
  ++frame.nesting;
  frame.statementByteTop = ScriptStack::ByteTop();
  frame.statementCount = ScriptStack::Count();
  return true;
}

GameObject* ScriptVm::TakeTargetObject() {
  GameObject* target = s_Context->targetObject;
  s_Context->targetObject = s_Context->meObject;
  return target;
}

Modifier* ScriptVm::TakeOtherTargetInstance() {
  const u32 value = s_Context->targetInstance;
  // An encoded reference is resolved against the current target object, so a call that needs both
  // targets must take the instance before TakeTargetObject resets the object.
  void* target = ScriptObjectRef::Resolve(value, s_Context->targetObject);
  s_Context->targetInstance = ScriptObjectRef::Of(s_Context->meInstance);
  return static_cast<Modifier*>(target);
}

void ScriptVm::SetTargetInstance(const Modifier* instance) {
  s_Context->targetInstance = ScriptObjectRef::Of(instance);
}

u8* ScriptVm::UnknownIndex() {
  Fault("a node naming no registry record");
  return ScriptStatusResult(kScriptStatusStop);
}

void ScriptVm::Fault(const char* what) {
  // Later faults in a run are often consequences of the first, so only the first is reported.
  if (s_Faulted) return;
  s_Faulted = true;
  ReportError("script stopped for this frame: %s", what);
}

void ScriptVm::ReportError(const char* format, ...) {
  // Longer messages are cut to 511 characters by vsnprintf.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ++s_ErrorCount;
  if (s_ErrorSink) s_ErrorSink(text);
  else std::fprintf(stderr, "script error: %s\n", text);
}

void ScriptVm::SetErrorSink(ErrorSink sink) { s_ErrorSink = sink; }

void ScriptVm::Release() { ScriptRegistry::Destroy(); }
