#include "engine/script/trackrunner.h"

#include <cstddef>
#include <cstring>
#include <optional>

#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/scriptcall.h"
#include "engine/script/scriptfastpath.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/world/gameobject.h"

namespace {

// Native code signatures of the native script library.
using NativeTrackFn = Keel::uptr (*)(void* nativeInstance, s32 one);
using NativeRuleFn = Keel::uptr (*)(void* nativeInstance);
using NativeFunctionFn = Keel::uptr (*)(void* nativeInstance, void* argument);

// A slot restarts on status 5 at most this often in one frame; a track that keeps
// switching (to itself, or two tracks to each other) then goes on next frame instead of
// holding the frame forever.
constexpr u32 kMaxSwitchesPerFrame = 64;

u8* AsResult(Keel::uptr value) { return reinterpret_cast<u8*>(value); }

u8* FirstNode(const ScriptTrack* track) { return track ? reinterpret_cast<u8*>(track->nodes) : nullptr; }

ScrModifier* AsScript(Modifier* modifier) {
  return ScrModifier::AsScript(modifier);
}

// A signal kept past its bound instance (a callback node on another modifier, a variable
// of another instance, a trigger, a task, a message): it runs nothing.
bool IsStale(const ScriptSignal* signal) {
  Modifier* bound = signal->instance.Get();
  return bound && !ScrModifier::IsLive(bound);
}

bool IsStatus(const u8* result, u32 status) { return ScriptIsStatus(result) && ScriptStatusOf(result) == status; }

// Runs a track in a slot: its native callback while the native library is active, else
// its nodes from the resume node.
u8* RunTrack(ScrModifier* instance, ScriptTrack* track, u8* resume) {
  if (track->nativeCallback && TrackRunner::NativeActive())
    return AsResult(reinterpret_cast<NativeTrackFn>(track->nativeCallback)(instance->nativeInstance, 1));
  return TrackRunner::RunNodes(resume);
}

}  // namespace

namespace {
namespace runner {

inline u32 WordAt(const u8* at) {
  u32 v;
  __builtin_memcpy(&v, at, 4);
  return v;
}
inline s32 IntAt(const void* at) {
  s32 v;
  __builtin_memcpy(&v, at, 4);
  return v;
}
inline s32 Wrap(u32 v) { return static_cast<s32>(v); }

// Where a frame running function (a function record, else null) finds its table variables.
[[gnu::always_inline]] inline void SetTableStorage(ScriptFrame& f, ScriptFunction* function) {
  f.tableStorage = nullptr;
  f.tableInstanceIndex = 0;
  if (function && (function->flags & ScriptFunction::kSharedVars) && function->table) {
    f.tableStorage = reinterpret_cast<u8*>(&function->table->holders);
  } else if (ScrModifier* s = AsScript(f.instance); s && s->tableCount) {
    f.tableStorage = reinterpret_cast<u8*>(&s->tables);
    const s32 index = function ? s->TableIndex(function->table) : -1;
    // A function whose table has no buffers in this instance has no table variables here
    // (buffer 0 belongs to another table).
    if (function && index < 0) f.tableStorage = nullptr;
    f.tableInstanceIndex = index < 0 ? 0 : static_cast<u64>(index);
  }
}

// A status that ends the caller of a function run on the me instance too.
inline bool EndsCaller(const u8* result) {
  return IsStatus(result, kScriptStatusStop) || IsStatus(result, kScriptStatusEndTrack) ||
         IsStatus(result, kScriptStatusSwitched);
}

// A vcall run inside the caller's loop: where the caller goes on, and the me state and
// callee frame to put back when the callee ends.
struct InlineCall {
  u8* next;
  GameObject* meObject;
  Modifier* meInstance;
  Modifier* frameInstance;
  ScriptFrame* callee;
  u32 targetWord;
};
// Calls nested deeper than this inside one loop run through the evaluator (a loop of its own).
constexpr u32 kInlineCalls = 16;

// Every node through its evaluator (a run that starts with the fault raised stops after
// its first node, as the evaluation answers).
u8* RunEvaluated(u8* p) {
  while (!ScriptIsStatus(p)) {
    u64 unit;
    __builtin_memcpy(&unit, p, 8);
    if (unit == 0) return p;
    p = ScriptVm::Evaluate(p);
  }
  return p;
}

}  // namespace runner
}  // namespace

// The nodes with an inline op (scriptfastpath.h) run here on the stack tops held in s, each
// op dispatching the next node itself through a table of the op's code address per registry
// index; every other node, and an inline one whose usual case does not hold, goes through
// ScriptVm::Evaluate with the tops written back first and read again after (the evaluator
// may move the tops, the target, the frame, the me instance or the registry). The me
// instance's global buffer and its size are read once per run and again after an evaluator.
u8* TrackRunner::RunNodes(u8* p) {
  using namespace runner;
  using namespace ScriptFastPath;
  constexpr u32 kByteCapacity = ScriptStack::kByteCapacity;
  constexpr u32 kPointerCapacity = ScriptStack::kPointerCapacity;
  if (ScriptVm::Faulted() || !ScriptStack::Bounded() || !ScriptVm::Context()) [[unlikely]]
    return RunEvaluated(p);
  // In Op order.
  static void* const kLabels[] = {
      &&generic,  &&literal4,   &&globalvar,  &&affect4,   &&jump,      &&jumpfalsesp, &&jumptruesp, &&intplus,
      &&intminus, &&intplusCst, &&intminusCst, &&intequal, &&intdifferent, &&intgreateq, &&intgreat,  &&intlesseq,
      &&intless,  &&field,      &&vcall,
  };
  static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == kVCall + 1, "a label per op");
  // In Statement order.
  static void* const kStatementLabels[] = {
      &&unmarked,
      &&testEqualF,     &&testEqualT,   &&testDifferentF, &&testDifferentT, &&testGreatEqF, &&testGreatEqT,
      &&testGreatF,     &&testGreatT,   &&testLessEqF,    &&testLessEqT,    &&testLessF,    &&testLessT,
      &&stepPlus,       &&stepMinus,    &&stepPlusJump,   &&stepMinusJump,
  };
  static_assert(sizeof(kStatementLabels) / sizeof(kStatementLabels[0]) == kStatementCount, "a label per statement");
  // The code address of every registry index's op, built again with the op table; indices
  // from the registry's count on (and past the table: such nodes are evaluated) are generic.
  // A fixed table keeps the dispatch short: a compare with a constant and one indirect jump.
  constexpr u32 kHandlerRoom = 8192;
  static void* s_Handlers[kHandlerRoom];
  // The code address of every mark's statement code (a code that names no statement: the
  // node runs by its index).
  static void* s_Statements[256];
  static bool s_HandlersBuilt = false;
  static u32 s_HandlersGeneration = 0;
  // The registry's generation only grows, so a table built for the current one is current.
  auto loadHandlers = [&] {
    const u32 generation = ScriptRegistry::Generation();
    if (!s_HandlersBuilt || s_HandlersGeneration != generation) [[unlikely]] {
      u32 count;
      const u8* ops = Ops(&count);
      for (u32 i = 0; i < kHandlerRoom; ++i) s_Handlers[i] = kLabels[i < count ? ops[i] : static_cast<u8>(kGeneric)];
      for (u32 c = 0; c < 256; ++c) s_Statements[c] = kStatementLabels[c >= kFirstTest && c < kStatementCount ? c : 0];
      s_HandlersBuilt = true;
      s_HandlersGeneration = generation;
    }
  };
  loadHandlers();
  ScriptStack::Cursor s = ScriptStack::Load();
  u8* globals;
  u32 globalSize;
  auto loadGlobals = [&] {
    const ScrModifier* me = MeGlobals();
    globals = me ? me->globalCurrent : nullptr;
    globalSize = me ? me->GlobalSize() : 0;
  };
  loadGlobals();
  const ScriptFrame* frame = &ScriptVm::Frame();
  u64 header;
  // The calls running inside this loop, innermost last.
  InlineCall calls[kInlineCalls];
  u32 depth = 0;

// A header unit past the table is a marked statement, or a node to evaluate.
#define QEX_NEXT(units)                                             \
  do {                                                              \
    p += 8 * (units);                                               \
    __builtin_memcpy(&header, p, 8);                                \
    if (header >= kHandlerRoom) [[unlikely]]                        \
      goto marked;                                                  \
    goto* s_Handlers[header];                                       \
  } while (0)
#define QEX_JUMP_TO(target)                                         \
  do {                                                              \
    p = (target);                                                   \
    if (ScriptIsStatus(p)) [[unlikely]]                             \
      goto done;                                                    \
    QEX_NEXT(0);                                                    \
  } while (0)
// The node at that byte offset from p ran (its registry record counts it).
#define QEX_RAN(offset) ScriptRegistry::CountRun(WordAt(p + (offset)))
// A binary integer node: b popped, a popped, the result pushed where a began.
#define QEX_BINARY(expr)                                            \
  do {                                                              \
    if (s.count < 2 || s.byteTop < 8) [[unlikely]]                  \
      goto generic;                                                 \
    QEX_RAN(0);                                                     \
    const s32 b = IntAt(s.pointers[s.count - 1]);                   \
    const s32 a = IntAt(s.pointers[s.count - 2]);                   \
    const s32 r = (expr);                                           \
    s.count -= 1;                                                   \
    s.byteTop -= 4;                                                 \
    u8* at = s.bytes + s.byteTop - 4;                               \
    s.pointers[s.count - 1] = at;                                   \
    s.extents[s.count - 1] = 4;                                     \
    __builtin_memcpy(at, &r, 4);                                    \
    QEX_NEXT(1);                                                    \
  } while (0)
#define QEX_CONST(expr)                                             \
  do {                                                              \
    if (s.count < 1 || s.byteTop < 4) [[unlikely]]                  \
      goto generic;                                                 \
    QEX_RAN(0);                                                     \
    const u32 a = WordAt(static_cast<const u8*>(s.pointers[s.count - 1])); \
    const u32 c = WordAt(p + 8);                                    \
    const s32 r = Wrap(expr);                                       \
    u8* at = s.bytes + s.byteTop - 4;                               \
    s.pointers[s.count - 1] = at;                                   \
    s.extents[s.count - 1] = 4;                                     \
    __builtin_memcpy(at, &r, 4);                                    \
    QEX_NEXT(2);                                                    \
  } while (0)
#define QEX_JUMP_IF(taken)                                          \
  do {                                                              \
    if (s.count < 1 || s.byteTop < 4) [[unlikely]]                  \
      goto generic;                                                 \
    QEX_RAN(0);                                                     \
    const bool value = WordAt(static_cast<const u8*>(s.pointers[--s.count])) != 0; \
    s.byteTop -= 4;                                                 \
    if (value == (taken)) QEX_JUMP_TO(p + 8 + 8 * static_cast<std::ptrdiff_t>(IntAt(p + 8))); \
    QEX_NEXT(2);                                                    \
  } while (0)
// The variable of a marked globalvar node when the statement's two entries fit the stacks
// (both bounds checked once for the statement), else the node runs alone.
#define QEX_STATEMENT_VARIABLE(var)                                 \
  const u32 offset = WordAt(p + 8);                                 \
  if (!globals || offset > globalSize || globalSize - offset < 4 || s.count > kPointerCapacity - 2 || \
      s.byteTop > kByteCapacity - 8) [[unlikely]]                   \
    goto globalvar;                                             \
  u8* const var = globals + offset
// A test statement: the variable compared with the literal (whose result the comparison
// leaves on the byte stack above the tops, as node by node), then its jump taken or not.
#define QEX_TEST(op, taken)                                         \
  do {                                                              \
    QEX_STATEMENT_VARIABLE(var);                                    \
    QEX_RAN(0);                                                     \
    QEX_RAN(24);                                                    \
    QEX_RAN(40);                                                    \
    QEX_RAN(48);                                                    \
    const s32 a = IntAt(var);                                       \
    const s32 b = IntAt(p + 32);                                    \
    const s32 r = a op b;                                           \
    __builtin_memcpy(s.bytes + s.byteTop, &r, 4);                   \
    if ((r != 0) == (taken)) QEX_JUMP_TO(p + 56 + 8 * static_cast<std::ptrdiff_t>(IntAt(p + 56))); \
    QEX_NEXT(8);                                                    \
  } while (0)
// A step statement: the variable changed by the constant, the tops back to the statement
// base (the sum left on the byte stack above them, as node by node).
#define QEX_STEP(expr, thenJump)                                    \
  do {                                                              \
    QEX_STATEMENT_VARIABLE(var);                                    \
    if (frame->statementByteTop > kByteCapacity || frame->statementCount > kPointerCapacity) [[unlikely]] \
      goto globalvar;                                           \
    QEX_RAN(0);                                                     \
    QEX_RAN(24);                                                    \
    QEX_RAN(48);                                                    \
    QEX_RAN(64);                                                    \
    if (thenJump) QEX_RAN(72);                                      \
    const u32 a = WordAt(var);                                      \
    const u32 c = WordAt(p + 56);                                   \
    const s32 r = Wrap(expr);                                       \
    __builtin_memcpy(s.bytes + s.byteTop + 4, &r, 4);               \
    __builtin_memcpy(var, &r, 4);                                   \
    s.byteTop = frame->statementByteTop;                            \
    s.count = frame->statementCount;                                \
    if (thenJump) QEX_JUMP_TO(p + 80 + 8 * static_cast<std::ptrdiff_t>(IntAt(p + 80))); \
    QEX_NEXT(9);                                                    \
  } while (0)

  if (ScriptIsStatus(p)) goto done;
  QEX_NEXT(0);

literal4:
  if (s.count >= kPointerCapacity || s.byteTop > kByteCapacity - 4) [[unlikely]]
    goto generic;
  QEX_RAN(0);
  s.extents[s.count] = 4;
  s.pointers[s.count++] = p + 8;
  s.byteTop += 4;
  QEX_NEXT(2);

marked: {
  // A mark of this registry generation runs its statement (the link pass marks globalvar
  // nodes only, and nothing writes a linked list's header units after it).
  const u32 mark = static_cast<u32>(header >> 32);
  if (((mark ^ ScriptRegistry::Generation()) & kStampMask) == 0) goto* s_Statements[mark >> 24];
}
unmarked: {
  // Any other node with a high word runs alone by its index.
  const u32 index = static_cast<u32>(header);
  if (index >= kHandlerRoom) goto generic;
  goto* s_Handlers[index];
}
globalvar: {
  const u32 offset = WordAt(p + 8);
  const u32 size = WordAt(p + 16);
  if (!globals || offset > globalSize || size > globalSize - offset || s.count >= kPointerCapacity ||
      size > kByteCapacity - s.byteTop) [[unlikely]]
    goto generic;
  QEX_RAN(0);
  s.extents[s.count] = size;
  s.pointers[s.count++] = globals + offset;
  s.byteTop += size;
  QEX_NEXT(3);
}
testEqualF:
  QEX_TEST(==, false);
testEqualT:
  QEX_TEST(==, true);
testDifferentF:
  QEX_TEST(!=, false);
testDifferentT:
  QEX_TEST(!=, true);
testGreatEqF:
  QEX_TEST(>=, false);
testGreatEqT:
  QEX_TEST(>=, true);
testGreatF:
  QEX_TEST(>, false);
testGreatT:
  QEX_TEST(>, true);
testLessEqF:
  QEX_TEST(<=, false);
testLessEqT:
  QEX_TEST(<=, true);
testLessF:
  QEX_TEST(<, false);
testLessT:
  QEX_TEST(<, true);
stepPlus:
  QEX_STEP(a + c, false);
stepMinus:
  QEX_STEP(a - c, false);
stepPlusJump:
  QEX_STEP(a + c, true);
stepMinusJump:
  QEX_STEP(a - c, true);

affect4:
  // The value popped, stored through the variable below it, the tops back to the
  // statement base.
  if (s.count < 2 || s.byteTop < 4 || !s.pointers[s.count - 2] || frame->statementByteTop > kByteCapacity ||
      frame->statementCount > kPointerCapacity) [[unlikely]]
    goto generic;
  QEX_RAN(0);
  __builtin_memmove(s.pointers[s.count - 2], s.pointers[s.count - 1], 4);
  s.byteTop = frame->statementByteTop;
  s.count = frame->statementCount;
  QEX_NEXT(1);

field: {
  // The top entry moved to the field inside it; the byte top stays (the structure's bytes
  // stay reserved); its extent is the structure's rest.
  if (s.count < 1 || !s.pointers[s.count - 1]) [[unlikely]]
    goto generic;
  QEX_RAN(0);
  const u32 offset = WordAt(p + 8);
  u32& extent = s.extents[s.count - 1];
  s.pointers[s.count - 1] = static_cast<u8*>(s.pointers[s.count - 1]) + offset;
  extent = extent > offset ? extent - offset : 0;
  QEX_NEXT(2);
}

jump:
  QEX_RAN(0);
  QEX_JUMP_TO(p + 8 + 8 * static_cast<std::ptrdiff_t>(IntAt(p + 8)));
jumpfalsesp:
  QEX_JUMP_IF(false);
jumptruesp:
  QEX_JUMP_IF(true);
intplus:
  QEX_BINARY(Wrap(static_cast<u32>(a) + static_cast<u32>(b)));
intminus:
  QEX_BINARY(Wrap(static_cast<u32>(a) - static_cast<u32>(b)));
intplusCst:
  QEX_CONST(a + c);
intminusCst:
  QEX_CONST(a - c);
intequal:
  QEX_BINARY(a == b);
intdifferent:
  QEX_BINARY(a != b);
intgreateq:
  QEX_BINARY(a >= b);
intgreat:
  QEX_BINARY(a > b);
intlesseq:
  QEX_BINARY(a <= b);
intless:
  QEX_BINARY(a < b);

vcall: {
  // A function on the me instance runs here in its new frame, as RunInNewFrame runs it,
  // the caller's place and me state kept in calls; any other call, or one past the frames,
  // the locals or the calls kept here, goes through the evaluator.
  if (depth >= kInlineCalls) [[unlikely]]
    goto generic;
  u8* next;
  ScriptFunction* const function = ScriptCall::BindVCallOnMe(p, &next);
  if (!function || !function->nodes) [[unlikely]]
    goto generic;
  ScriptVmContext& c = *ScriptVm::Context();
  const u32 callerLocals = frame->track ? frame->track->localsSize
                           : frame->rule ? frame->rule->localsSize
                           : frame->function ? frame->function->localsSize
                                             : 0;
  if (c.frameIndex + 1 >= ScriptVmContext::kFrameCount ||
      static_cast<u64>(frame->localsBase) + callerLocals + function->localsSize > ScriptStack::kLocalsCapacity) [[unlikely]]
    goto generic;
  QEX_RAN(0);
  ScriptStack::Store(s);
  calls[depth] = {next, c.meObject, c.meInstance, frame->instance, nullptr, c.targetInstance};
  ScriptFrame* const callee = ScriptVm::EnterFrame(callerLocals, function->localsSize);
  calls[depth++].callee = callee;
  // A call without inprocstack starts its statements here.
  if (callee->nesting == 0) {
    callee->statementByteTop = s.byteTop;
    callee->statementCount = s.count;
  }
  callee->track = nullptr;
  callee->function = function;
  callee->rule = nullptr;
  callee->kind = ScriptFrame::kTrack;
  SetTableStorage(*callee, function);
  frame = callee;
  p = reinterpret_cast<u8*>(function->nodes);
  QEX_NEXT(0);
}

generic: {
  u64 unit;
  __builtin_memcpy(&unit, p, 8);
  if (unit == 0) goto done;
  ScriptStack::Store(s);
  p = ScriptVm::Evaluate(p);
  if (!ScriptStack::Bounded()) [[unlikely]] {
    p = RunEvaluated(p);
    s = ScriptStack::Load();
    goto done;
  }
  s = ScriptStack::Load();
  loadGlobals();
  frame = &ScriptVm::Frame();
  loadHandlers();
  if (ScriptIsStatus(p)) goto done;
  QEX_NEXT(0);
}

done:
  ScriptStack::Store(s);
  while (depth > 0) {
    // The innermost call ended with p: its frame left and the me state put back as
    // RunInNewFrame and BindAndCall do, then the caller goes on after the call unless p
    // ends it too.
    const InlineCall& call = calls[--depth];
    ScriptVm::CloseStatementBase(*call.callee);
    ScriptVm::ClearCalleeNesting();
    ScriptVm::LeaveFrame();
    ScriptVmContext& c = *ScriptVm::Context();
    c.meObject = c.targetObject = call.meObject;
    c.meInstance = call.meInstance;
    c.targetInstance = call.targetWord;
    ScriptVm::Frame().instance = call.frameInstance;
    if (ScriptVm::Faulted()) p = ScriptStatusResult(kScriptStatusStop);
    else if (!EndsCaller(p)) p = call.next;
    if (ScriptIsStatus(p)) continue;
    if (!ScriptStack::Bounded()) [[unlikely]] {
      p = RunEvaluated(p);
      continue;
    }
    s = ScriptStack::Load();
    loadGlobals();
    frame = &ScriptVm::Frame();
    loadHandlers();
    QEX_NEXT(0);
  }
  return p;
#undef QEX_NEXT
#undef QEX_RAN
#undef QEX_JUMP_TO
#undef QEX_BINARY
#undef QEX_CONST
#undef QEX_JUMP_IF
#undef QEX_STATEMENT_VARIABLE
#undef QEX_TEST
#undef QEX_STEP
}

bool TrackRunner::StepTimer(f32* timer, f32 frameTime) {
  f32 t = *timer;
  if (t > 0.0f) {
    t -= frameTime;
    if (t < 0.0f) t = 0.0f;
    *timer = t;
    return t <= 0.0f;
  }
  if (t < 0.0f) {
    t += frameTime;
    if (t > 0.0f) t = 0.0f;
    *timer = t;
  }
  return true;
}

void TrackRunner::BeginInstance(ScrModifier* instance) {
  ScriptVm::BeginInstance(instance, instance ? instance->OwnerObject() : nullptr);
}

void TrackRunner::Run(ScrModifier* s) {
  if (!s || !s->Model() || !ScriptVm::Context()) return;
  BeginInstance(s);
  const f32 dt = FrameTimer::GetDeltaTime();
  const ScriptInstanceHooks& hooks = ScrModifier::Hooks();
  if (s->nativeHook) {
    s->nativeHook->Update(dt);
    if (!(s->flags & Modifier::kWorldLevel)) {
      const GameObject* owner = static_cast<const GameObject*>(s->owner);
      if (owner && (owner->statusFlags & GameObject::kStDisabled)) return;
    }
  }
  if (hooks.adoptPathGraphs) hooks.adoptPathGraphs(s);

  ScriptFrame& f = ScriptVm::Context()->frames[0];
  for (u32 n = 0; n < ScrModifier::kSlotCount; ++n) {
    bool again;
    u32 switches = 0;
    do {
      again = false;
      ScriptTrack* old = s->runningTracks[n];
      ScriptTrack* cur = s->requestedTracks[n];
      // The old track's leaving run.
      if (old && old != cur && (old->flags & ScriptTrack::kLeavingRun)) {
        f.trackSlot = static_cast<s32>(n);
        f.runMode = ScriptFrame::kLeavingRun;
        f.ruleIndex = -1;
        f.nesting = 0;
        if (StepTimer(&s->leavingWaitTimers[n], dt)) {
          f.track = old;
          f.function = nullptr;
          f.rule = nullptr;
          f.kind = ScriptFrame::kTrack;
          const u8* r = RunTrack(s, old, s->leavingResumeNodes[n]);
          if (!IsStatus(r, kScriptStatusYield)) s->leavingResumeNodes[n] = FirstNode(s->runningTracks[n]);
          if (IsStatus(r, kScriptStatusStop)) return;
          if (IsStatus(r, kScriptStatusSwitched)) {
            again = ++switches < kMaxSwitchesPerFrame;
            continue;
          }
        }
      }
      f.runMode = old == cur ? ScriptFrame::kContinuedRun : ScriptFrame::kFirstRun;
      s->runningTracks[n] = cur;
      s->leavingResumeNodes[n] = FirstNode(cur);
      s->leavingWaitTimers[n] = 0.0f;
      if (!cur) break;
      f.trackSlot = static_cast<s32>(n);
      f.ruleIndex = -1;
      f.nesting = 0;
      if (!StepTimer(&s->waitTimers[n], dt)) break;
      f.track = cur;
      f.function = nullptr;
      f.rule = nullptr;
      f.kind = ScriptFrame::kTrack;
      const u8* r = RunTrack(s, cur, s->resumeNodes[n]);
      if (!IsStatus(r, kScriptStatusYield)) s->resumeNodes[n] = FirstNode(s->requestedTracks[n]);
      if (IsStatus(r, kScriptStatusStop)) return;
      again = IsStatus(r, kScriptStatusSwitched) && ++switches < kMaxSwitchesPerFrame;
    } while (again);
  }

  if (hooks.rulePass) hooks.rulePass(s);
  for (ScriptRuleState* st = s->executionList; st; st = st->next) {
    f.trackSlot = -1;
    f.ruleIndex = static_cast<s32>(st->index);
    st->flags |= ScriptRuleState::kHasRun;
    if (st->timer > 0.0f) {
      st->timer -= dt;
      if (st->timer < 0.0f) st->timer = 0.0f;
      if (st->timer > 0.0f) continue;
    }
    ScriptRule* rule = st->rule;
    f.track = nullptr;
    f.function = nullptr;
    f.rule = rule;
    f.kind = ScriptFrame::kRuleAction;
    const u8* r;
    if (rule->nativeCallbacks[2] && NativeActive())
      r = AsResult(reinterpret_cast<NativeRuleFn>(rule->nativeCallbacks[2])(s->nativeInstance));
    else
      r = RunNodes(st->resume);
    if (!IsStatus(r, kScriptStatusYield)) st->resume = reinterpret_cast<u8*>(rule->nodes[2]);
    if (IsStatus(r, kScriptStatusStop)) return;
  }
  if (hooks.taskPass) hooks.taskPass(s);
}

namespace {

// RunInFrame's body, also inlined into RunInNewFrame, where a call of a function record
// leaves out the rule and track branches.
[[gnu::always_inline]] inline u8* RunFramed(ScriptTrack* track, ScriptFunction* function, ScriptRule* rule, s32 kind,
                                            u8* start) {
  ScriptFrame& f = ScriptVm::Frame();
  f.track = track;
  f.function = function;
  f.rule = rule;
  f.kind = kind;
  runner::SetTableStorage(f, function);
  // A function record has no native callback here: the library is asked only for rules and
  // tracks that have one.
  if ((rule || (track && track->nativeCallback)) && TrackRunner::NativeActive()) {
    ScrModifier* s = AsScript(f.instance);
    void* native = s ? s->nativeInstance : nullptr;
    if (rule) {
      static_assert(ScriptFrame::kRuleEntry == 2 && ScriptFrame::kRuleExit == 3, "rule kinds");
      void* callback = kind == ScriptFrame::kRuleAction  ? rule->nativeCallbacks[2]
                       : kind == ScriptFrame::kRuleEntry ? rule->nativeCallbacks[0]
                       : kind == ScriptFrame::kRuleExit  ? rule->nativeCallbacks[1]
                                                         : nullptr;
      if (callback) return AsResult(reinterpret_cast<NativeRuleFn>(callback)(native));
    } else if (track && track->nativeCallback) {
      return AsResult(reinterpret_cast<NativeTrackFn>(track->nativeCallback)(native, 1));
    }
  }
  return TrackRunner::RunNodes(start);
}

}  // namespace

u8* TrackRunner::RunInFrame(ScriptTrack* track, ScriptFunction* function, ScriptRule* rule, s32 kind, u8* start) {
  return RunFramed(track, function, rule, kind, start);
}

u8* TrackRunner::RunInNewFrame(ScriptTrack* track, ScriptFunction* function) {
  if (!track && !function) return ScriptStatusResult(kScriptStatusEnd);
  const ScriptFrame& caller = ScriptVm::Frame();
  const u32 callerLocals = caller.track ? caller.track->localsSize
                           : caller.rule ? caller.rule->localsSize
                           : caller.function ? caller.function->localsSize
                                             : 0;
  const u32 calleeLocals = track ? track->localsSize : function->localsSize;
  ScriptFrame* frame = ScriptVm::EnterFrame(callerLocals, calleeLocals);
  if (!frame) return ScriptStatusResult(kScriptStatusStop);
  // A call without inprocstack (a track run as a subroutine) starts its statements here.
  if (frame->nesting == 0) ScriptVm::MarkStatementBase();
  u8* first = reinterpret_cast<u8*>(track ? track->nodes : function->nodes);
  u8* result = track ? RunFramed(track, nullptr, nullptr, ScriptFrame::kTrack, first)
                     : RunFramed(nullptr, function, nullptr, ScriptFrame::kTrack, first);
  ScriptVm::CloseStatementBase(*frame);
  // Argument lists the callee left open (a run stopped inside one) end with it.
  ScriptVm::ClearCalleeNesting();
  ScriptVm::LeaveFrame();
  return result;
}

void TrackRunner::SwitchMe(MeState* saved, Modifier* instance) {
  ScriptVmContext& c = *ScriptVm::Context();
  ScriptFrame& f = ScriptVm::Frame();
  saved->meObject = c.meObject;
  saved->meInstance = c.meInstance;
  saved->frameInstance = f.instance;
  if (instance == c.meInstance || instance == f.instance) return;
  f.instance = instance && instance->IsType(ScrModifier::kScriptType) ? instance : nullptr;
  GameObject* owner = instance ? instance->OwnerObject() : nullptr;
  c.meObject = c.targetObject = owner;
  c.meInstance = instance;
  ScriptVm::SetTargetInstance(instance);
}

void TrackRunner::RestoreMe(const MeState& saved) {
  ScriptVmContext& c = *ScriptVm::Context();
  c.meObject = c.targetObject = saved.meObject;
  c.meInstance = saved.meInstance;
  ScriptVm::SetTargetInstance(saved.meInstance);
  ScriptVm::Frame().instance = saved.frameInstance;
}

namespace {

// CallFunction on a signal whose bound instance (if any) exists.
u8* CallLive(ScriptSignal* signal, void* argument, u8* next) {
  Modifier* bound = signal->instance.Get();
  const u32 callerTarget = ScriptVm::Context()->targetInstance;
  TrackRunner::MeState saved;
  if (bound) TrackRunner::SwitchMe(&saved, bound);
  // Only a function the native library supplied is code (a signal marked native refers to
  // its arena record): a signal bound to a function record is interpreted even while the
  // native library is active.
  const bool native = signal->native != 0;
  u8* result = nullptr;
  if (native) {
    const ScriptNativeFunction* record = ScriptRecordAt<ScriptNativeFunction>(signal->function.GetRef());
    auto* fn = record ? reinterpret_cast<NativeFunctionFn>(record->code) : nullptr;
    Keel::uptr value = 0;
    // The native script library's function takes that library's native instance of the
    // bound instance (never the object of a model library), or null without an instance.
    if (fn) {
      ScrModifier* s = bound ? AsScript(bound) : nullptr;
      value = fn(s ? s->nativeInstance : nullptr, argument);
    }
    result = AsResult(value);
  } else {
    result = TrackRunner::RunInNewFrame(nullptr, signal->function.Get());
  }
  if (bound) TrackRunner::RestoreMe(saved);
  if (native) return result;
  if ((IsStatus(result, kScriptStatusStop) || IsStatus(result, kScriptStatusEndTrack)) &&
      (!bound || ScriptObjectRef::Of(bound) == callerTarget))
    return result;
  return next ? next + 8 : ScriptStatusResult(kScriptStatusEnd);
}

}  // namespace

u8* TrackRunner::CallFunction(ScriptSignal* signal, void* argument, u8* next) {
  // A signal whose bound instance is gone answers as one without a function does.
  if (IsStale(signal)) return signal->native ? nullptr : next ? next + 8 : ScriptStatusResult(kScriptStatusEnd);
  return CallLive(signal, argument, next);
}

u32 TrackRunner::CallSignal(ScriptSignal* signal, void* argument, bool restoreBase) {
  if (!signal || !ScriptVm::Context()) return 0;
  if (restoreBase) ScriptVm::ResetToStatementBase();
  // A signal that runs nothing answers 0 and leaves the stacks as they are (nothing would
  // take the stock pushed for it).
  if (IsStale(signal) || !signal->function.GetRef()) return 0;
  if (signal->native) return static_cast<u32>(reinterpret_cast<Keel::uptr>(CallLive(signal, argument, nullptr)));
  if (!ScriptVm::OpenCallBase()) return 0;
  ScriptStack::PushAddress(argument, ScriptValueTypes::kStockSize);
  const u8* r = CallLive(signal, argument, nullptr);
  if (IsStatus(r, kScriptStatusStop) || IsStatus(r, kScriptStatusEndTrack)) return 0;
  return ScriptStack::PopWord();
}

namespace {
ScriptStock* s_SharedScratch = nullptr;
bool s_SharedScratchHeld = false;
}  // namespace

ScriptScratchStock::ScriptScratchStock() {
  m_Shared = !s_SharedScratchHeld;
  if (m_Shared && !s_SharedScratch) {
    s_SharedScratch = static_cast<ScriptStock*>(mem::AllocatorAlloc(sizeof(ScriptStock), 16));
  }
  m_Stock = m_Shared ? s_SharedScratch : static_cast<ScriptStock*>(mem::AllocatorAlloc(sizeof(ScriptStock), 16));
  if (!m_Stock) {
    m_Shared = false;
    return;
  }
  std::memset(m_Stock, 0, sizeof(ScriptStock));
  if (m_Shared) s_SharedScratchHeld = true;
}

ScriptScratchStock::~ScriptScratchStock() {
  if (m_Shared) {
    s_SharedScratchHeld = false;
  } else if (m_Stock) {
    mem::AllocatorFree(m_Stock);
  }
}

void TrackRunner::HandleCallback(ModifierCallback* node, void* data) {
  ScriptVmContext* c = ScriptVm::Context();
  if (!c) return;
  // A callback without data still passes a defined (zeroed) stock.
  std::optional<ScriptScratchStock> empty;
  if (!data) {
    empty.emplace();
    data = empty->Get();
    if (!data) return;
  }
  // A delivery from inside another callback hands the outer event back when it ends.
  const u32 outer = c->callbackEvent;
  c->callbackEvent = node->event;
  CallSignal(static_cast<ScriptSignal*>(node->buffers[1]), data, false);
  c->callbackEvent = outer;
}

u8* TrackRunner::TableVariables(const ScriptFrame& frame) {
  const auto* storage = reinterpret_cast<const ScriptTableBuffers*>(frame.tableStorage);
  return storage && storage->current ? storage->current[frame.tableInstanceIndex] : nullptr;
}

bool TrackRunner::NativeActive() { return aidll::AiLibraryModule::ActiveLibrary() != nullptr; }
