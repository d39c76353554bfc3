// The control keywords: conversions and constant vectors, jumps, the switch, returns,
// meta and the timing keywords. Each reads its operands from fixed units after its
// header, moves values through ScriptStack and answers the next node or a status.
#include <cstddef>
#include <cstdint>

#include "engine/script/scriptkeywords.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/script/scriptvm.h"

namespace {

using Stack = ScriptStack;

inline s32 OperandOf(const u8* node) { return Stack::Read<s32>(node + 8); }
// A jump's target: offsets count in units from the offset unit.
inline u8* JumpTarget(u8* node) { return node + 8 + 8 * static_cast<std::ptrdiff_t>(OperandOf(node)); }
inline u8* Status(u32 status) { return ScriptStatusResult(status); }

// The top entry's 4-byte word, left on the stack; null (fault raised) on an empty stack.
inline const void* TopEntry() {
  const void* top = Stack::Peek(0);
  if (!top) [[unlikely]]
    ScriptVm::Fault("a test of an empty script stack");
  return top;
}

// ---- Conversions and constants ----------------------------------------------------------

// Truncation toward zero. A float outside the 32-bit range or NaN gives the smallest
// integer, as the processor's conversion does (a plain cast is undefined there).
u8* KwCint(u8* node) {
  const f32 f = Stack::PopFloat();
  Stack::PushInt(f >= -2147483648.0f && f < 2147483648.0f ? static_cast<s32>(f) : INT32_MIN);
  return node + 8;
}

u8* KwCfloat(u8* node) {
  Stack::PushFloat(static_cast<f32>(Stack::PopInt()));
  return node + 8;
}

// Pops n 4-byte values and pushes them as one value of 4n bytes, the deepest first.
template <u32 N>
u8* KwPack(u8* node) {
  u32 words[N];
  for (u32 i = N; i-- > 0;) words[i] = Stack::PopWord();
  Stack::PushValue(words);
  return node + 8;
}

u8* KwCvector000(u8* node) {
  Stack::PushVector({0.0f, 0.0f, 0.0f});
  return node + 8;
}

u8* KwCvector001(u8* node) {
  Stack::PushVector({0.0f, 0.0f, 1.0f});
  return node + 8;
}

// ---- Jumps ------------------------------------------------------------------------------

u8* KwJump(u8* node) { return JumpTarget(node); }

u8* KwJumpFalse(u8* node) {
  const void* top = TopEntry();
  if (!top) return Status(kScriptStatusStop);
  return Stack::Read<u32>(top) == 0 ? JumpTarget(node) : node + 16;
}

u8* KwJumpTrue(u8* node) {
  const void* top = TopEntry();
  if (!top) return Status(kScriptStatusStop);
  return Stack::Read<u32>(top) != 0 ? JumpTarget(node) : node + 16;
}

u8* KwJumpFalseSp(u8* node) { return Stack::PopWord() == 0 ? JumpTarget(node) : node + 16; }

u8* KwJumpTrueSp(u8* node) { return Stack::PopWord() != 0 ? JumpTarget(node) : node + 16; }

u8* KwJumpFf(u8* node) {
  Stack::PushInt(0);
  return JumpTarget(node);
}

// Short-circuit and: a false left operand is the whole expression's value.
u8* KwJumpAnd(u8* node) {
  if (Stack::PopWord() != 0) return node + 16;
  Stack::PushInt(0);
  return JumpTarget(node);
}

// Short-circuit or: a true left operand makes the expression 1.
u8* KwJumpOr(u8* node) {
  if (Stack::PopWord() == 0) return node + 16;
  Stack::PushInt(1);
  return JumpTarget(node);
}

u8* KwJumpTestEnd(u8* node) {
  Stack::PushInt(Stack::PopWord() != 0 ? 1 : 0);
  return node + 8;
}

// ---- Switch -----------------------------------------------------------------------------

// Header, count n, then n entries {case value, offset counted from the first entry}. Entry
// 0 is the default; the others are compared from the last down, so of equal cases the
// higher index wins.
u8* KwSwitch(u8* node) {
  const s64 value = Stack::PopInt();
  const u32 count = Stack::Read<u32>(node + 8);
  if (count == 0) return node + 16;
  u8* first = node + 16;
  for (u32 k = count - 1; k >= 1; --k) {
    const u8* entry = first + 16 * static_cast<Keel::uptr>(k);
    if (Stack::Read<s64>(entry) == value) return first + 8 * static_cast<std::ptrdiff_t>(Stack::Read<s32>(entry + 8));
  }
  const s32 fallback = Stack::Read<s32>(first + 8);
  return fallback != 0 ? first + 8 * static_cast<std::ptrdiff_t>(fallback) : first + 16 * static_cast<Keel::uptr>(count);
}

// ---- Meta and timing --------------------------------------------------------------------

// The wait timer and resume node of the running frame's slot: the rule state of a frame
// that runs a rule, else the frame's track slot (its leaving pair during a leaving run). A
// frame that has neither (a call outside any slot) writes a scratch pair.
struct SlotClock {
  f32* timer;
  u8** resume;
};

SlotClock FrameClock() {
  static f32 scratchTimer;
  static u8* scratchResume;
  const ScriptFrame& f = ScriptVm::Frame();
  ScrModifier* instance = static_cast<ScrModifier*>(f.instance);
  if (instance) {
    if (f.rule) {
      if (f.ruleIndex >= 0 && static_cast<u32>(f.ruleIndex) < instance->ruleStateCount) {
        ScriptRuleState& state = instance->ruleStates[f.ruleIndex];
        return {&state.timer, &state.resume};
      }
    } else if (f.trackSlot >= 0 && static_cast<u32>(f.trackSlot) < ScrModifier::kSlotCount) {
      if (f.runMode == ScriptFrame::kLeavingRun)
        return {&instance->leavingWaitTimers[f.trackSlot], &instance->leavingResumeNodes[f.trackSlot]};
      return {&instance->waitTimers[f.trackSlot], &instance->resumeNodes[f.trackSlot]};
    }
  }
  return {&scratchTimer, &scratchResume};
}

// Resume at the node m units from this header on the slot's next run; the timer stays.
u8* KwMeta(u8* node) {
  *FrameClock().resume = node + 8 * static_cast<std::ptrdiff_t>(OperandOf(node));
  return Status(kScriptStatusYield);
}

// Wait t seconds, then resume at the next node. A timer of 0 or below does not delay the
// next run.
u8* KwWait(u8* node) {
  const SlotClock clock = FrameClock();
  *clock.timer = Stack::PopFloat();
  *clock.resume = node + 8;
  return Status(kScriptStatusYield);
}

// Starts a period of t seconds: a negative timer that the runner counts up to 0.
u8* KwDuringInit(u8* node) {
  *FrameClock().timer = -Stack::PopFloat();
  return node + 8;
}

// 1 while the period runs; once it is over, 0 and the timer cleared.
u8* KwDuring(u8* node) {
  f32* timer = FrameClock().timer;
  if (*timer < 0.0f) {
    Stack::PushInt(1);
  } else {
    *timer = 0.0f;
    Stack::PushInt(0);
  }
  return node + 8;
}

// ---- Returns ----------------------------------------------------------------------------

u8* KwReturn(u8*) { return Status(kScriptStatusReturn); }
u8* KwReturnTrack(u8*) { return Status(kScriptStatusEndTrack); }


constexpr ScriptKeyword::Evaluator kControlRows[] = {
    QEX_KW(2003, "switch", &KwSwitch),
    QEX_KW(2070, "return", &KwReturn),
    QEX_KW(2071, "returntrack", &KwReturnTrack),
    {2072, "SCR_eval_Void", &ScriptEvalVoid},  // returninstance stops the instance as a placeholder does
    QEX_KW(2073, "meta", &KwMeta),
    QEX_KW(2074, "duringinit", &KwDuringInit),
    QEX_KW(2075, "during", &KwDuring),
    QEX_KW(2076, "wait", &KwWait),
    QEX_KW(2077, "cfloat", &KwCfloat),
    QEX_KW(2078, "cint", &KwCint),
    QEX_KW(2080, "cvector", &KwPack<3>),
    QEX_KW(2099, "cvector4", &KwPack<4>),
    QEX_KW(2100, "jumpfalsesp", &KwJumpFalseSp),
    QEX_KW(2101, "jump", &KwJump),
    QEX_KW(2102, "jumpfalse", &KwJumpFalse),
    QEX_KW(2103, "jumptrue", &KwJumpTrue),
    QEX_KW(2104, "jumpff", &KwJumpFf),
    QEX_KW(2105, "jumptruesp", &KwJumpTrueSp),
    QEX_KW(3121, "cvector000", &KwCvector000),
    QEX_KW(3122, "cvector001", &KwCvector001),
    QEX_KW(3163, "jumpand", &KwJumpAnd),
    QEX_KW(3164, "jumpor", &KwJumpOr),
    QEX_KW(3165, "jumptestend", &KwJumpTestEnd),
};


}  // namespace

ScriptKeyword::Family ScriptKeyword::ControlFamily() {
  return {kControlRows, sizeof(kControlRows) / sizeof(kControlRows[0])};
}
