// What the action handlers share: operand reading, popping with an empty stack reading as
// undefined, branches inside the block, the truncation of script numbers to counts and
// indices, and the boolean fusion of comparisons with a following Not and If. Private to
// the handler files of the script side.
#pragma once

#include <cmath>
#include <cstring>

#include "wisp/core/value.h"
#include "wisp/script/interpreter.h"
#include "wisp/script/player.h"

namespace Wisp::actions {

inline u32 ReadU16(const u8* p) { return p[0] | (static_cast<u32>(p[1]) << 8); }
inline u32 ReadU32(const u8* p) { return ReadU16(p) | (ReadU16(p + 2) << 16); }
// A push's float item: four bytes, little-endian.
inline float ReadPushFloat(const u8* p) {
  const u32 bits = ReadU32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
// A push's double item: the high word first, each word little-endian.
inline double ReadPushDouble(const u8* p) {
  const u64 bits = (static_cast<u64>(ReadU32(p)) << 32) | ReadU32(p + 4);
  double x;
  std::memcpy(&x, &bits, 8);
  return x;
}

// The length of the NUL-terminated text at p with its NUL, or 0 when no NUL lies within n.
inline u32 TextLength(const u8* p, u32 n) {
  const void* end = n ? std::memchr(p, 0, n) : nullptr;
  return end ? static_cast<u32>(static_cast<const u8*>(end) - p) + 1 : 0;
}

// Pops the top into a value the caller releases (undefined on an empty stack).
inline Value Pop(Player& p) {
  Value v;
  if (p.StackDepth()) p.PopValue(v);
  return v;
}

inline bool IsBoolean(const Value& v) { return v.word == Value::kTrue || v.word == Value::kFalse; }

inline void PushBoolean(Player& p, bool truth) {
  Value v;
  v.word = truth ? Value::kTrue : Value::kFalse;
  p.PushValueMove(v);
}

// The target of a branch by the 16-bit signed offset at d from the position next; a
// target outside the block ends it.
inline u32 BranchTarget(const ActionEntry& e, u32 next, const u8* d) {
  const s64 target = static_cast<s64>(next) + static_cast<s16>(ReadU16(d));
  return target < 0 || target > static_cast<s64>(e.end) ? e.end : static_cast<u32>(target);
}

// Moves the next action by a 16-bit signed offset.
inline void Branch(ActionEntry& e, const u8* d, u32 n) {
  if (n >= 2) e.next = BranchTarget(e, e.next, d);
}

// A script number truncated toward zero for use as a count, index or depth: NaN gives 0
// and values beyond 2^53 stop there, so no conversion leaves the integer range.
inline s64 TruncateClamped(double x) {
  if (x != x) return 0;
  constexpr double kLimit = 9007199254740992.0;
  if (x > kLimit) x = kLimit;
  if (x < -kLimit) x = -kLimit;
  return static_cast<s64>(x);
}
// The same, kept within the 32-bit range.
inline s32 TruncateToS32(double x) {
  const s64 v = TruncateClamped(x);
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF - 1 ? -0x7FFFFFFF - 1 : static_cast<s32>(v);
}
// The 32-bit integer of a script number, wrapped modulo 2^32 (0 for NaN and infinities).
inline s32 ToInt32(double x) {
  if (!std::isfinite(x)) return 0;
  const double wrapped = std::fmod(std::trunc(x), 4294967296.0);
  return static_cast<s32>(static_cast<u32>(static_cast<s64>(wrapped)));
}

// Reads what follows a comparison at `at`: a following Not inverts the answer (two cancel
// and are both consumed), and a following If then takes the branch itself.
inline AnswerShape ReadAnswerShape(const ActionEntry& e, u32 at) {
  const u8* code = e.code;
  AnswerShape shape;
  if (at < e.end && code[at] == 0x12) {
    ++at;
    if (at < e.end && code[at] == 0x12)
      ++at;
    else
      shape.invert = true;
  }
  shape.next = at;
  if (e.end - at >= 5 && code[at] == 0x9D && ReadU16(code + at + 1) >= 2) {
    const u32 length = ReadU16(code + at + 1);
    if (length <= e.end - at - 3) {
      shape.next = at + 3 + length;
      shape.branch = BranchTarget(e, shape.next, code + at + 3);
      shape.takesIf = true;
    }
  }
  return shape;
}

// Hands a comparison's answer on as the shape after it says: with an If nothing is pushed.
inline void TakeAnswer(Player& p, ActionEntry& e, const AnswerShape& shape, bool truth) {
  truth = truth != shape.invert;
  if (shape.takesIf) {
    // A branch rather than a select: the answer comes last, and a position chosen by a
    // select would make the next action wait for it instead of running ahead on the
    // prediction. The empty asm keeps the compiler from turning the branch into a select.
    u32 next = shape.next;
    if (truth) {
      next = shape.branch;
      asm("" : "+r"(next));
    }
    e.next = next;
    return;
  }
  e.next = shape.next;
  PushBoolean(p, truth);
}

inline void Fuse(Player& p, ActionEntry& e, bool truth) { TakeAnswer(p, e, ReadAnswerShape(e, e.next), truth); }

// A number literal that ends a push, taken at once by the arithmetic or ordering action
// after it with the number below it: the top takes the result in place (a double keeps
// its block) and the literal never becomes a value. True when it did (the action is
// consumed); false leaves the literal to be pushed.
bool ApplyNumberLiteral(ActionRun& run, ActionEntry& e, double literal);
// Decodes the number run that starts with the push of d (n bytes), the entry's action;
// false when the push and the actions after it make none.
bool DecodeNumberRun(const ActionEntry& e, const u8* d, u32 n, ActionRun::NumberRun& out);
// Runs a decoded number run while its registers hold numbers and the stack has room for
// what its pushes would hold; false, with nothing changed, leaves the actions to run one
// by one.
bool RunNumberRun(ActionRun& run, ActionEntry& e, ActionRun::NumberRun& numbers);

}  // namespace Wisp::actions
