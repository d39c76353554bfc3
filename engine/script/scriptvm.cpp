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
  ClearCalleeNesting();
  const bool worldLevel = instance && (instance->flags & Modifier::kWorldLevel) != 0;
  c.meObject = c.targetObject = worldLevel ? nullptr : owner;
  c.meInstance = instance;
  c.targetInstance = ScriptObjectRef::Of(instance);
  c.callbackEvent = 0;
}

ScriptFrame* ScriptVm::NextFrame() {
  if (s_Context->frameIndex + 1 >= ScriptVmContext::kFrameCount) {
    Fault("more than 256 nested script calls");
    return nullptr;
  }
  return &s_Context->frames[s_Context->frameIndex + 1];
}

ScriptFrame* ScriptVm::EnterFrame(u32 callerLocalsSize, u32 calleeLocalsSize) {
  ScriptFrame* next = NextFrame();
  if (!next) return nullptr;
  const ScriptFrame& caller = Frame();
  const u64 base = static_cast<u64>(caller.localsBase) + callerLocalsSize;
  if (base + calleeLocalsSize > ScriptStack::kLocalsCapacity) {
    Fault("script locals beyond the locals buffer");
    return nullptr;
  }
  next->instance = caller.instance;
  next->trackSlot = caller.trackSlot;
  next->runMode = caller.runMode;  // a wait in the callee uses the caller's slot pair
  next->ruleIndex = caller.ruleIndex;
  next->localsBase = static_cast<u32>(base);
  ++s_Context->frameIndex;
  return next;
}

void ScriptVm::LeaveFrame() {
  if (s_Context->frameIndex > 0) --s_Context->frameIndex;
}

u8* ScriptVm::Locals(const ScriptFrame& frame) { return ScriptStack::Locals() + frame.localsBase; }

void ScriptVm::MarkStatementBase() {
  ScriptFrame& f = Frame();
  f.statementByteTop = ScriptStack::ByteTop();
  f.statementCount = ScriptStack::Count();
}

bool ScriptVm::OpenCallBase() {
  ScriptFrame* next = NextFrame();
  if (!next) return false;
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

void ScriptVm::ClearCalleeNesting() {
  if (s_Context->frameIndex + 1 < ScriptVmContext::kFrameCount) s_Context->frames[s_Context->frameIndex + 1].nesting = 0;
}

void ScriptVm::CloseStatementBase(ScriptFrame& frame) {
  if (frame.nesting == 0) return;
  if (--frame.nesting == 0) return;
  frame.statementByteTop = frame.savedByteTops[frame.nesting];
  frame.statementCount = frame.savedCounts[frame.nesting];
}

GameObject* ScriptVm::TakeTargetObject() {
  GameObject* target = s_Context->targetObject;
  s_Context->targetObject = s_Context->meObject;
  return target;
}

Modifier* ScriptVm::TakeOtherTargetInstance() {
  const u32 value = s_Context->targetInstance;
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
  if (s_Faulted) return;
  s_Faulted = true;
  ReportError("script stopped for this frame: %s", what);
}

void ScriptVm::ReportError(const char* format, ...) {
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
