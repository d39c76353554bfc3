// The handlers of the arithmetic, comparison, string, object and movie-control actions.
// Arithmetic first looks at the two top slots: integers and doubles are worked on in
// place (the lower slot takes the result, reusing its double block), everything else pops
// both operands as numbers. Comparisons hand their result to the fusion with a following
// Not and If.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <string>

#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/text.h"
#include "wisp/script/actionsupport.h"
#include "wisp/script/playerstate.h"
#include "wisp/text/numbertext.h"

namespace Wisp {

namespace {
namespace arith {

using namespace actions;

// Stack and flow.

void Trace(ActionRun& run, ActionEntry&, const u8*, u32) {
  if (run.P().StackDepth()) run.P().DropValue();
}

// An empty stack gives an undefined value to push, so the stack grows by one either way.
void PushDuplicate(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  Value top;
  if (p.StackDepth()) p.PeekValue(top);
  p.PushValueMove(top);
  top.Release(p.GetContext());
}

void StackSwap(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  // The declarators run left to right, so a is the top value and b the one below it; the handlers
  // that pop several values in one declaration rely on this order.
  Value a = Pop(p), b = Pop(p);
  p.PushValueMove(a);
  p.PushValueMove(b);
  a.Release(p.GetContext());
  b.Release(p.GetContext());
}

// The frames of the target's movie that have arrived.
s32 LoadedFrames(MovieClip* clip) {
  // The loaded count is kept by the root of the movie, so a nested clip is measured by its root,
  // and a clip without one by itself. LastLoadedFrame counts from 0, hence the + 1.
  const MovieClip* root = clip ? (clip->Root() ? clip->Root() : clip) : nullptr;
  return root ? root->LastLoadedFrame() + 1 : 0;
}

void WaitForFrame(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  MovieClip* clip = run.Target(e);
  // The action's data is a 16-bit frame followed by one byte, the number of actions to skip, so
  // fewer than 3 bytes are ignored.
  if (n < 3 || !clip) return;
  if (LoadedFrames(clip) < static_cast<s32>(ReadU16(d))) e.skip = d[2];
}

void WaitForFrame2(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  // The frame text is popped before the data is checked, so the stack comes out the same on the
  // early return.
  char* text = p.PopString();
  s32 frame = -1;
  MovieClip* clip = text ? p.ResolveFrame(text, run.Target(e), &frame) : nullptr;
  MemFree(text);
  if (n < 1 || !clip || frame < 0) return;
  if (LoadedFrames(run.Target(e)) < frame) e.skip = d[0];
}

// Arithmetic.

enum Op : u8 { kAdd, kSubtract, kMultiply, kDivide, kModulo };

// b is the lower operand and a the top one, the order in which the script pushed them: 7 pushed
// before 2 makes kSubtract give 5.
double Apply(Op op, double b, double a) {
  switch (op) {
    case kAdd: return b + a;
    case kSubtract: return b - a;
    case kMultiply: return b * a;
    case kDivide: return Divide(b, a);
    default: return Modulo(b, a);
  }
}

// The operation on the top two values, whose number kinds (TopTwoNumberTypes) are given.
template <Op op>
void ApplyToTop(Player& p, s32 kinds) {
  Context* heap = p.GetContext();
  if (kinds == 0) {
    // Two inline integers (0 to 2^28 - 1): 32-bit arithmetic never overflows here.
    Value& lower = p.TopValue(1);
    // The low three bits of a word are the tag and the payload lies above them, so the integer 5
    // is the word 40.
    const s32 b = static_cast<s32>(lower.word >> 3);
    const s32 a = static_cast<s32>(p.TopValue(0).word >> 3);
    p.DropValue();
    switch (op) {
      case kAdd: lower.SetInteger(heap, b + a); return;
      case kSubtract: lower.SetInteger(heap, b - a); return;
      case kMultiply:
        // The largest product taken here is 32767 * 32767 = 1073676289, which fits 32 bits. Larger
        // operands multiply as doubles, since a signed overflow would be undefined.
        if (b <= 32767 && a <= 32767)
          lower.SetInteger(heap, b * a);
        else
          lower.SetNumberInPlace(heap, static_cast<double>(b) * a);
        return;
      case kDivide: lower.SetNumberInPlace(heap, Divide(b, a)); return;
      default:
        // An integer remainder by 0 is undefined in C++, so the NaN is given explicitly.
        if (a == 0)
          lower.SetNumberInPlace(heap, NaN());
        else
          lower.SetInteger(heap, b % a);
        return;
    }
  }
  // A zero divisor beside a double is sent down the popping path below instead of being worked on
  // in place.
  if (kinds > 0 && !(op == kDivide && p.TopValue(0).IsZero())) {
    Value& lower = p.TopValue(1);
    Value& top = p.TopValue(0);
    // Both operands are read before the swap, which moves words between the slots and would
    // otherwise reverse a subtraction or a division.
    const double result = Apply(op, lower.GetNumber(), top.GetNumber());
    // An integer below a double takes the double's block for the result.
    if (kinds == 2) std::swap(lower.word, top.word);
    top.ReleaseDouble(heap);
    p.DropValue();
    lower.SetNumberInPlace(heap, result);
    return;
  }
  const double a = p.PopNumber();
  const double b = p.PopNumber();
  p.PushNumber(Apply(op, b, a));
}

template <Op op>
void Arithmetic(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  ApplyToTop<op>(p, p.TopTwoNumberTypes());
}

// Two numbers take the fast path. Otherwise objects become primitives first, and a string on
// either side then makes this a concatenation; without one both are added as numbers. So 1 and "2"
// give "12", while 1 and true are added as numbers.
void Add2(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  if (const s32 kinds = p.TopTwoNumberTypes(); kinds >= 0) {
    ApplyToTop<kAdd>(p, kinds);
    return;
  }
  Context* heap = p.GetContext();
  Value a = Pop(p), b = Pop(p);
  // An object that converts to a primitive is replaced by it; other values stay.
  auto primitive = [&](const Value& v, Value& out) {
    if (v.GetType() != Value::kObject || !p.ToPrimitive(v, out, Player::kDefaultHint)) out.Assign(heap, v);
  };
  Value pa, pb;
  primitive(a, pa);
  primitive(b, pb);
  Value sum;
  if (pa.GetType() == Value::kString || pb.GetType() == Value::kString) {
    StringBuffer text(heap, 16);
    // pb was pushed first, so its text goes first.
    p.AppendValueText(pb, text);
    p.AppendValueText(pa, text);
    sum.SetString(heap, text.CStr());
  } else {
    sum.SetNumber(heap, p.ToNumber(pb) + p.ToNumber(pa));
  }
  p.PushValueMove(sum);
  for (Value* v : {&a, &b, &pa, &pb, &sum}) v->Release(heap);
}

// Works in place where it can: an integer inside the inline range has its word changed, and a
// double keeps its block. An integer at the edge of the range, such as 0 going down, falls through
// to the popping path at the end.
void Step(ActionRun& run, bool up) {
  Player& p = run.P();
  if (p.StackDepth() && p.TopValue().GetTag() == Value::kInteger) {
    Value& top = p.TopValue();
    const u32 payload = top.word >> 3;
    if (up && payload < Value::kMaxInline) {
      // One unit of payload is 8 in the word, so 5 (word 40) becomes 6 (word 48) with the tag
      // untouched.
      top.word += 8;  // an inline integer stays inline
      return;
    }
    if (!up && payload > 0) {
      top.word -= 8;
      return;
    }
  }
  if (p.StackDepth() && p.TopValue().GetTag() == Value::kNumber) {
    Value& top = p.TopValue();
    top.SetNumberInPlace(p.GetContext(), top.GetNumber() + (up ? 1 : -1));
    return;
  }
  const double number = p.PopNumber() + (up ? 1 : -1);
  p.PushNumber(number);
}

void Increment(ActionRun& run, ActionEntry&, const u8*, u32) { Step(run, true); }
void Decrement(ActionRun& run, ActionEntry&, const u8*, u32) { Step(run, false); }

enum BitOp : u8 { kAnd, kOr, kXor, kShiftLeft, kShiftRight, kShiftRightUnsigned };

template <BitOp op>
void Bits(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  const s32 a = ToInt32(p.PopNumber());
  const s32 b = ToInt32(p.PopNumber());
  // Only the low five bits of the count are used, so shifting by 33 shifts by 1, and the C++
  // shifts stay within their defined range.
  const u32 shift = static_cast<u32>(a) & 31;
  double result = 0;
  switch (op) {
    case kAnd: result = b & a; break;
    case kOr: result = b | a; break;
    case kXor: result = b ^ a; break;
    // Shifted as unsigned, because a signed left shift that overflows may be undefined, and then
    // read back as signed.
    case kShiftLeft: result = static_cast<s32>(static_cast<u32>(b) << shift); break;
    case kShiftRight: result = b >> shift; break;
    // The result stays unsigned on its way into the double: -1 shifted by 28 gives 15, and shifted
    // by 0 gives 4294967295.
    default: result = static_cast<u32>(b) >> shift; break;
  }
  p.PushNumber(result);
}

void ToIntegerAction(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  // An inline integer is already whole, so it stays on the stack unchanged.
  if (p.StackDepth() && p.TopValue().GetTag() == Value::kInteger) return;
  p.PushNumber(ToInt32(p.PopNumber()));
}

void ToNumberAction(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  if (p.TopNumberType() >= 0) return;
  p.PushNumber(p.PopNumber());
}

void ToStringAction(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  char* text = p.PopString();
  Value v;
  v.SetString(p.GetContext(), text ? text : "");
  MemFree(text);
  p.PushValueMove(v);
  v.Release(p.GetContext());
}

void RandomNumber(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  const s32 limit = TruncateToS32(p.PopNumber());
  p.PushNumber(RandomBelow(limit, p.RandomGenerator()));
}

void GetTime(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  // The division binds before the mask, so this is milliseconds cut to 31 bits. The difference can
  // be negative once that clock has started again at 0, and its magnitude is what gets pushed.
  const s64 now = static_cast<s64>(GetTimeMicroseconds() / 1000 & 0x7FFFFFFF);
  const s64 elapsed = now - static_cast<s64>(p.StartTime());
  p.PushNumber(static_cast<double>(elapsed < 0 ? -elapsed : elapsed));
}

// Comparison and logic.

// Drops the two numbers on top (the caller checked their kinds).
void DropTwoNumbers(Player& p) {
  p.TopValue(0).ReleaseDouble(p.GetContext());
  p.TopValue(1).ReleaseDouble(p.GetContext());
  p.DropValue();
  p.DropValue();
}


void EqualsAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  bool equal;
  const s32 kinds = p.TopTwoNumberTypes();
  if (kinds == 0) {
    // Integers share one tag, so equal words mean equal numbers and nothing has to be decoded.
    equal = p.TopValue(0).word == p.TopValue(1).word;
    p.DropValue();
    p.DropValue();
  } else if (kinds > 0) {
    equal = p.TopValue(0).GetNumber() == p.TopValue(1).GetNumber();
    DropTwoNumbers(p);
  } else {
    const double a = p.PopNumber();
    const double b = p.PopNumber();
    equal = b == a;
  }
  Fuse(p, e, equal);
}

void LessAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  if (p.TopTwoNumberTypes() >= 0) {
    const double a = p.TopValue(0).GetNumber(), b = p.TopValue(1).GetNumber();
    DropTwoNumbers(p);
    Fuse(p, e, b < a);
    return;
  }
  const double a = p.PopNumber();
  const double b = p.PopNumber();
  Fuse(p, e, b < a);
}

void AndAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value a = Pop(p), b = Pop(p);
  // Both values were popped before the test, so skipping the second conversion when the first is
  // false does not change the stack.
  const bool truth = p.ToBoolean(a) && p.ToBoolean(b);
  a.Release(p.GetContext());
  b.Release(p.GetContext());
  Fuse(p, e, truth);
}

void OrAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value a = Pop(p), b = Pop(p);
  const bool truth = p.ToBoolean(a) || p.ToBoolean(b);
  a.Release(p.GetContext());
  b.Release(p.GetContext());
  Fuse(p, e, truth);
}

void Not(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  if (p.StackDepth() && IsBoolean(p.TopValue())) {
    // A boolean is flipped in its slot, with no conversion and no push.
    p.TopValue().word = p.TopValue().word == Value::kTrue ? Value::kFalse : Value::kTrue;
    return;
  }
  Value v = Pop(p);
  PushBoolean(p, !p.ToBoolean(v));
  v.Release(p.GetContext());
}

void Equals2(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value a = Pop(p), b = Pop(p);
  const bool equal = p.LooseEquals(b, b.GetType(), a, a.GetType());
  a.Release(p.GetContext());
  b.Release(p.GetContext());
  Fuse(p, e, equal);
}

void StrictEquals(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value a = Pop(p), b = Pop(p);
  // The types are compared first, so 1 and "1" are unequal whatever LooseEquals would make of
  // them.
  const bool equal = a.GetType() == b.GetType() && p.LooseEquals(b, b.GetType(), a, a.GetType());
  a.Release(p.GetContext());
  b.Release(p.GetContext());
  Fuse(p, e, equal);
}

// Less2 (b < a) and Greater (a < b); a NaN pushes undefined.
template <bool greater>
void Ordering(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  const s32 kinds = p.TopTwoNumberTypes();
  if (kinds == 0) {
    const u32 a = p.TopValue(0).word, b = p.TopValue(1).word;
    p.DropValue();
    p.DropValue();
    // The tag bits are the same in both words, so comparing the words orders the integers: 3 is 24
    // and 5 is 40.
    Fuse(p, e, greater ? a < b : b < a);
    return;
  }
  if (kinds > 0) {
    const double a = p.TopValue(0).GetNumber(), b = p.TopValue(1).GetNumber();
    DropTwoNumbers(p);
    // NaN is the one value that differs from itself, which is what these tests look for.
    if (a != a || b != b)
      p.PushValue(Value());
    else
      Fuse(p, e, greater ? a < b : b < a);
    return;
  }
  Value a = Pop(p), b = Pop(p);
  // LessThan answers with a negative number when the two have no order, so the result must be
  // tested for that before it is read as true or false.
  const s32 less = greater ? p.LessThan(a, b) : p.LessThan(b, a);
  a.Release(p.GetContext());
  b.Release(p.GetContext());
  if (less < 0)
    p.PushValue(Value());
  else
    Fuse(p, e, less != 0);
}

void InstanceOfAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value a = Pop(p), b = Pop(p);
  const bool is = p.InstanceOf(b, a);
  a.Release(p.GetContext());
  b.Release(p.GetContext());
  Fuse(p, e, is);
}

// StringEquals (0), StringLess (-1), StringGreater (1): the 16-bit comparison of b with a.
template <int sign>
void StringCompare(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  char* a = p.PopString();
  char* b = p.PopString();
  // A null text compares as the empty one.
  const int order = CompareWide(p.GetContext(), b ? b : "", a ? a : "");
  MemFree(a);
  MemFree(b);
  Fuse(p, e, sign == 0 ? order == 0 : sign < 0 ? order < 0 : order > 0);
}

// Strings: characters are counted by their UTF-8 lead bytes.

void PushText(Player& p, const char* text) {
  Value v;
  v.SetString(p.GetContext(), text ? text : "");
  p.PushValueMove(v);
  v.Release(p.GetContext());
}

void StringAdd(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  char* a = p.PopString();
  char* b = p.PopString();
  std::string joined = b ? b : "";
  joined += a ? a : "";
  MemFree(a);
  MemFree(b);
  PushText(p, joined.c_str());
}

void StringLength(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  char* text = p.PopString();
  p.PushNumber(text ? Utf8Length(text) : 0);
  MemFree(text);
}

void StringExtract(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  const s64 count = TruncateClamped(p.PopNumber());
  const s64 index = TruncateClamped(p.PopNumber());
  char* text = p.PopString();
  // In 64 bits: an index or count near 2^31 neither wraps nor overflows.
  const s64 length = text ? Utf8Length(text) : 0;
  // The script's index counts from 1, start from 0. For "hello" with index 2 and count 3, start is
  // 1 and three characters are taken: "ell". An index of 0 or less starts at 0, and one past the
  // end starts at length, which leaves nothing to take.
  const s64 start = index - 1 < 0 ? 0 : index - 1 > length ? length : index - 1;
  // A negative count and one larger than what remains both become -1. With length 5 and start 3,
  // two characters remain, so a count of 9 gives -1.
  const s64 taken = count < 0 || count > length - start ? -1 : count;
  char* part = text ? Utf8Substring(p.GetContext(), text, static_cast<s32>(start), static_cast<s32>(taken)) : nullptr;
  PushText(p, part);
  MemFree(part);
  MemFree(text);
}

void CharToAscii(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  char* text = p.PopString();
  // Stays 0 for a null or empty text, which is then the number pushed.
  char16_t unit = 0;
  if (text && *text) DecodeUtf8Char(reinterpret_cast<const u8*>(text), unit);
  MemFree(text);
  p.PushNumber(unit);
}

void AsciiToChar(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  // The cast keeps the low 16 bits, so 65601 gives the same character as 65.
  const char16_t unit = static_cast<char16_t>(TruncateClamped(p.PopNumber()));
  u8 bytes[8] = {};
  // The buffer starts zeroed and the encoder is given an end one byte short of it, so the text
  // stays terminated. Unit 0 writes nothing and pushes the empty text.
  if (unit) EncodeUtf8Char(unit, bytes, bytes + sizeof(bytes) - 1);
  PushText(p, reinterpret_cast<const char*>(bytes));
}

void TypeOf(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  Value v = Pop(p);
  const char* name = p.TypeOfName(v);
  v.Release(p.GetContext());
  PushText(p, name);
}

// The clip a clip-reference value names, or null.
MovieClip* ClipOfValue(const Value& v) {
  DisplayObject* object = v.Inner().GetType() == Value::kClip ? v.Inner().GetMovieClip() : nullptr;
  return object ? object->OwnClip() : nullptr;
}

void TargetPath(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  Value v = Pop(p);
  MovieClip* clip = ClipOfValue(v);
  v.Release(p.GetContext());
  StringBuffer path(p.GetContext(), 32);
  // A value that names no clip, or a path that can't be built, pushes undefined, so the action
  // leaves one value in every case.
  if (clip && p.BuildTargetPath(path, clip, '.') && path.CStr())
    PushText(p, path.CStr());
  else
    p.PushValue(Value());
}

// Variables, members and objects.

void DefineLocal2(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value name = Pop(p);
  InternedName* interned = p.ValueToName(name);
  name.Release(p.GetContext());
  if (!interned) return;
  // Inside a call the local belongs to the activation object; elsewhere, or when there is no
  // activation, the target's variables take its place.
  ScriptObject* activation = e.context->callKind ? e.context->EnsureActivation() : nullptr;
  Value undefined;
  if (activation) {
    // A variable that exists already keeps its value; declaring it again must not reset it to
    // undefined.
    if (!activation->FindMember(interned)) activation->SetMember(interned, undefined, false, ScriptObject::kPermanent, 0);
  } else {
    Value existing;
    if (!p.GetVariable(run.Target(e), interned, existing, nullptr, 0)) p.SetVariable(run.Target(e), interned, undefined, 0, false);
    existing.Release(p.GetContext());
  }
  InternedName::Release(interned);
}

void DeleteAction(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  Value name = Pop(p), target = Pop(p);
  ScriptObject* object = p.ToObject(target);
  InternedName* interned = object ? p.ValueToName(name) : nullptr;
  // The test of interned also covers the object, since a name is made only when there is an
  // object. Both were obtained with a count that is released below, along with the popped values.
  const bool deleted = interned && object->DeleteMember(interned);
  InternedName::Release(interned);
  if (object) object->Release();
  name.Release(p.GetContext());
  target.Release(p.GetContext());
  PushBoolean(p, deleted);
}

void Delete2(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value name = Pop(p);
  InternedName* interned = p.ValueToName(name);
  const bool deleted = interned && p.DeleteVariable(run.Target(e), interned);
  InternedName::Release(interned);
  name.Release(p.GetContext());
  PushBoolean(p, deleted);
}

// The stack holds value, name and target from the top down. The name is tried as a text field's
// scroll line, then as a built-in clip property, and only then as an ordinary member, so the order
// of the tests decides who gets it.
void SetMemberAction(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  Context* heap = p.GetContext();
  Value value = Pop(p), name = Pop(p), target = Pop(p);
  ScriptObject* object = p.ToObject(target);
  InternedName* interned = object ? p.ValueToName(name) : nullptr;
  if (interned) {
    DisplayObject* display = object->GetDisplayObject();
    MovieClip* clip = display ? display->OwnClip() : nullptr;
    const s32 property = clip ? Player::PropertyIndex(interned->GetText()) : -1;
    if (display && display->textField && StrEqualNoCase(interned->GetText(), "scroll")) {
      // A text field's first shown line (the first is 1); nothing else is set.
      const s32 line = std::max<s32>(1, TruncateToS32(p.ToNumber(value)));
      display->textField->ScrollBy(line - display->textField->Scroll());
      display->Invalidate();
    } else if (property >= 0) {
      p.SetClipPropertyFromValue(clip, property, value);
    } else {
      object->SetMember(interned, value, false, 0, 0);
    }
  }
  InternedName::Release(interned);
  if (object) object->Release();
  for (Value* v : {&value, &name, &target}) v->Release(heap);
}

// The clip a path names from the target (the target itself for an empty path).
MovieClip* ClipAtPath(Player& p, MovieClip* target, const char* path) {
  // An absent path counts as an empty one, so a failed PopString selects the target itself.
  if (!path || !*path) return target;
  return p.FindClipFrom(target, path);
}

void GetPropertyAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  const s32 index = TruncateToS32(p.PopNumber());
  char* path = p.PopString();
  MovieClip* clip = ClipAtPath(p, run.Target(e), path);
  MemFree(path);
  // Stays undefined when the path names no clip, and is pushed all the same.
  Value out;
  if (clip) p.GetClipProperty(clip, index, out);
  p.PushValueMove(out);
  out.Release(p.GetContext());
}

void SetPropertyAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Value value = Pop(p);
  const s32 index = TruncateToS32(p.PopNumber());
  char* path = p.PopString();
  MovieClip* clip = ClipAtPath(p, run.Target(e), path);
  MemFree(path);
  // A negative index names no property and is ignored; the three operands have been popped by
  // then.
  if (clip && index >= 0) p.SetClipPropertyFromValue(clip, index, value);
  value.Release(p.GetContext());
}

// The count comes from the script and isn't checked against the stack depth, so this bound limits
// the loops in InitArray and InitObject to 65535 rounds.
constexpr s64 kMaxInitCount = 65536;

void InitArray(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  Context* heap = p.GetContext();
  const s64 count = TruncateClamped(p.PopNumber());
  Value array;
  // A count outside the range makes nothing and pops no elements; undefined is pushed as the
  // result.
  if (count >= 0 && count < kMaxInitCount) {
    array.SetNewArray(&p);
    ScriptObject* object = array.AsObject();
    for (s64 i = 0; i < count; ++i) {
      Value element = Pop(p);
      // The value on top becomes element 0. Without an object the elements are still popped, which
      // keeps the stack balanced.
      if (object) object->SetElement(static_cast<s32>(i), element, 1);
      element.Release(heap);
    }
  }
  p.PushValueMove(array);
  array.Release(heap);
}

void InitObject(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  Context* heap = p.GetContext();
  const s64 count = TruncateClamped(p.PopNumber());
  Value made;
  if (count >= 0 && count < kMaxInitCount) {
    made.SetNewObject(&p);
    ScriptObject* object = made.AsObject();
    for (s64 i = 0; i < count; ++i) {
      // Each pair lies with its value above its name, and the pairs are set from the top of the
      // stack down.
      Value value = Pop(p), name = Pop(p);
      InternedName* interned = object ? p.ValueToName(name) : nullptr;
      if (interned) object->SetMember(interned, value, false, 0, 1);
      InternedName::Release(interned);
      value.Release(heap);
      name.Release(heap);
    }
  }
  p.PushValueMove(made);
  made.Release(heap);
}

void PushMemberName(Member* member, void* user) {
  // user is the player that EnumerateAction handed to Enumerate, so each member name goes straight
  // onto its stack.
  PushText(*static_cast<Player*>(user), member->name ? member->name->GetText() : "");
}

// Enumerate (by variable name) and Enumerate2 (the value itself): null, then the names.
template <bool byName>
void EnumerateAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  Context* heap = p.GetContext();
  Value a = Pop(p);
  Value subject;
  if (byName) {
    InternedName* interned = p.ValueToName(a);
    if (interned) p.GetVariable(run.Target(e), interned, subject, nullptr, Player::kAllowResolve);
    InternedName::Release(interned);
  } else {
    subject.Assign(heap, a);
  }
  a.Release(heap);
  Value end;
  // The null lies below the names and marks the end for a script that pops them one after another,
  // so it must be pushed before the first name.
  end.word = Value::kNull;
  p.PushValue(end);
  if (MovieClip* clip = ClipOfValue(subject)) {
    // Named children of a clip live in the display list, so they are pushed here, ahead of the
    // members of its script object.
    for (DisplayObject* child = clip->Object() ? clip->Object()->firstChild : nullptr; child; child = child->next)
      if (child->name && *child->name->GetText()) PushText(p, child->name->GetText());
  }
  const u32 type = subject.Inner().GetType();
  if (type == Value::kObject || type == Value::kClip) {
    if (ScriptObject* object = p.ToObject(subject)) {
      object->Enumerate(&PushMemberName, &p);
      object->Release();
    }
  }
  subject.Release(heap);
}

// Gives the subclass a fresh prototype whose own proto is the superclass's prototype, with the
// superclass stored as __constructor__. The links are made before the object is attached, so the
// subclass never shows a half-built prototype.
void Extends(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  Context* heap = p.GetContext();
  Value superclass = Pop(p), subclass = Pop(p);
  ScriptObject* super = superclass.AsObject();
  ScriptObject* sub = subclass.AsObject();
  ScriptObject* prototype = p.CreateObject();
  if (super && sub && prototype) {
    Value superPrototype;
    if (super->GetValue(p.Name(ScriptCore::kPrototype), superPrototype)) prototype->SetProto(superPrototype);
    superPrototype.Release(heap);
    prototype->SetMemberByName("__constructor__", superclass, false, ScriptObject::kHidden | 0x80, 0);
    Value v;
    v.InitObject(heap, prototype);
    sub->SetMember(p.Name(ScriptCore::kPrototype), v, false, ScriptObject::kHidden | ScriptObject::kPermanent, 1);
    v.Release(heap);
  }
  // CreateObject's own count is given back here in every case; when the prototype was attached,
  // the subclass member keeps it alive.
  if (prototype) prototype->Release();
  superclass.Release(heap);
  subclass.Release(heap);
}

// The interfaces a prototype implements (their prototypes) become its interface list,
// which InstanceOf follows.
void ImplementsOp(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  Context* heap = p.GetContext();
  Value constructor = Pop(p);
  const s64 count = TruncateClamped(p.PopNumber());
  ScriptObject* function = constructor.AsObject();
  Value prototype;
  if (function && count > 0 && function->GetValue(p.Name(ScriptCore::kPrototype), prototype) && prototype.AsObject()) {
    // The script's count is cut to what the stack holds, so the list is not made larger than the
    // values that can fill it.
    const u32 taken = static_cast<u32>(count > p.StackDepth() ? p.StackDepth() : count);
    auto* list = static_cast<Value*>(heap->Allocate(taken * sizeof(Value)));
    for (u32 i = 0; i < taken; ++i) {
      Value item = Pop(p);
      if (list) {
        // Gives the raw slot a valid value first; an item that is no object, or has no prototype,
        // leaves it undefined.
        list[i].word = Value::kUndefined;
        if (ScriptObject* object = item.AsObject()) object->GetValue(p.Name(ScriptCore::kPrototype), list[i]);
      }
      item.Release(heap);
    }
    // When SetInterfaces succeeds the prototype owns the list; when it refuses, the values and the
    // block must be freed here.
    if (list && !prototype.AsObject()->SetInterfaces(list, taken)) {
      for (u32 i = 0; i < taken; ++i) list[i].Release(heap);
      MemFree(list);
    }
  }
  prototype.Release(heap);
  constructor.Release(heap);
}

void CastOp(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  Value object = Pop(p), constructor = Pop(p);
  // The object is on top and the constructor below it. An object that is no instance gives null,
  // so a script can test the result of a cast.
  if (p.InstanceOf(object, constructor)) {
    p.PushValueMove(object);
  } else {
    Value null;
    null.word = Value::kNull;
    p.PushValue(null);
  }
  object.Release(p.GetContext());
  constructor.Release(p.GetContext());
}

// Movie control: each needs a target unless said otherwise.

void NextFrame(ActionRun& run, ActionEntry& e, const u8*, u32) {
  if (MovieClip* clip = run.Target(e)) clip->GotoAndStop(clip->CurrentFrame() + 1);
}

void PrevFrame(ActionRun& run, ActionEntry& e, const u8*, u32) {
  // Frames count from 0, so stepping back from the first one stays on it.
  if (MovieClip* clip = run.Target(e)) clip->GotoAndStop(clip->CurrentFrame() > 0 ? clip->CurrentFrame() - 1 : 0);
}

void PlayAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  if (MovieClip* clip = run.Target(e)) clip->Play(false);
}

void StopAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  if (MovieClip* clip = run.Target(e)) clip->Stop();
}

void GotoFrame(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  if (MovieClip* clip = run.Target(e); clip && n >= 2) clip->GotoAndStop(static_cast<s32>(ReadU16(d)));
}

void GoToLabel(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  MovieClip* clip = run.Target(e);
  if (!clip || !TextLength(d, n)) return;
  const s32 frame = clip->FindFrameLabel(reinterpret_cast<const char*>(d), 0);
  // A label that isn't found gives a negative frame, and the clip goes on as it was.
  if (frame >= 0) clip->GotoAndStop(frame);
}

void GotoFrame2(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  Player& p = run.P();
  char* text = p.PopString();
  if (n < 1 || !text) {
    MemFree(text);
    return;
  }
  // Bit 0 asks to play after the jump and bit 1 says that a 16-bit offset follows. With flags 3,
  // offset 10 and a text that resolves to frame 4, the clip goes to frame 14 and plays.
  const u8 flags = d[0];
  s32 frame = -1;
  MovieClip* clip = p.ResolveFrame(text, run.Target(e), &frame);
  MemFree(text);
  if (!clip || frame < 0) return;
  if ((flags & 2) && n >= 3) frame += static_cast<s32>(ReadU16(d + 1));
  clip->GotoAndStop(frame);
  // Must come after GotoAndStop, which leaves the clip stopped.
  if (flags & 1) clip->Play(false);
}

void ChangeTarget(ActionRun& run, ActionEntry& e, const char* name) {
  if (!name || !*name) {
    e.targetSet = false;
    e.setTarget = nullptr;
    return;
  }
  // Set even when the name finds no clip, which keeps a target that was named but not found apart
  // from no target being set. The search starts at the entry's own clip, so successive changes do
  // not build on each other.
  e.targetSet = true;
  e.setTarget = run.P().FindClipFrom(e.clip, name);
}

void SetTarget(ActionRun& run, ActionEntry& e, const u8* d, u32 n) {
  ChangeTarget(run, e, TextLength(d, n) ? reinterpret_cast<const char*>(d) : nullptr);
}

void SetTarget2(ActionRun& run, ActionEntry& e, const u8*, u32) {
  char* name = run.P().PopString();
  ChangeTarget(run, e, name);
  MemFree(name);
}

void CloneSprite(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  // The operands come off as depth, name and path, and are popped and freed whether or not the
  // copy can be made.
  const s64 depth = TruncateClamped(p.PopNumber());
  char* name = p.PopString();
  char* path = p.PopString();
  MovieClip* source = ClipAtPath(p, run.Target(e), path);
  if (source && name && depth >= 0 && depth <= Player::kLastScriptDepth)
    p.DuplicateClipAt(source, name, static_cast<s32>(depth), nullptr);
  MemFree(name);
  MemFree(path);
}

// The depths a script may remove from are 16384 up to but not including 1064960; anything lower
// belongs to the timeline.
constexpr s32 kFirstScriptDepth = 16384;
constexpr s32 kScriptDepthEnd = 1064960;

void RemoveSprite(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  char* path = p.PopString();
  MovieClip* clip = ClipAtPath(p, run.Target(e), path);
  MemFree(path);
  DisplayObject* object = clip ? clip->Object() : nullptr;
  DisplayList* list = p.AttachedDisplayList();
  // Only clips the script placed go: the timeline's stay.
  if (!object || !object->parent || !list || clip->IsRoot() || clip->Depth() < kFirstScriptDepth ||
      clip->Depth() >= kScriptDepthEnd)
    return;
  // The entry must not keep a pointer to a clip that is about to be removed.
  if (e.setTarget == clip) e.setTarget = nullptr;
  list->RemoveObjectAtDepth(object->parent, clip->Depth());
}

void StartDragAction(ActionRun& run, ActionEntry& e, const u8*, u32) {
  Player& p = run.P();
  char* path = p.PopString();
  const bool lockCentre = ToInt32(p.PopNumber()) != 0;
  // Only the number 1 says that four bounds follow on the stack; any other value leaves what lies
  // below alone.
  const bool constrain = ToInt32(p.PopNumber()) == 1;
  s32 x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (constrain) {
    // The bounds were pushed as x1, y1, x2, y2, so they come off in reverse. They are popped even
    // when the platform has no mouse, to keep the stack right.
    y2 = ToInt32(p.PopNumber());
    x2 = ToInt32(p.PopNumber());
    y1 = ToInt32(p.PopNumber());
    x1 = ToInt32(p.PopNumber());
  }
  MovieClip* clip = ClipAtPath(p, run.Target(e), path);
  MemFree(path);
  if (clip && (p.PlatformFeatures() & Player::kHasMouse)) p.StartDrag(clip, lockCentre, constrain, x1, y1, x2, y2);
}

void EndDrag(ActionRun& run, ActionEntry&, const u8*, u32) {
  if (run.P().PlatformFeatures() & Player::kHasMouse) run.P().StopDrag();
}

void ToggleQuality(ActionRun& run, ActionEntry&, const u8*, u32) {
  Player& p = run.P();
  // Any quality other than high becomes high, so the first toggle from a third setting goes up.
  p.SetQuality(p.Quality() == Player::kHigh ? Player::kLow : Player::kHigh);
}

void StopSounds(ActionRun& run, ActionEntry&, const u8*, u32) { run.P().SoundManagerOf().Stop(run.P().Sounds()); }

// Outside try blocks and ranged scopes, whose bookkeeping runs between actions; a divisor
// of 0 and NaN orderings take the actions' own paths.
bool ApplyLiteral(ActionRun& run, ActionEntry& e, double literal) {
  const u32 at = e.next;
  if (at >= e.end) return false;
  Player& p = run.P();
  if (!p.StackDepth() || p.TopValue().GetTag() > Value::kNumber) return false;
  if (e.tries || e.context->chain.RangedCount()) return false;
  Value& top = p.TopValue();
  const double b = top.GetNumber();
  Op op = kAdd;
  switch (e.code[at]) {
    case 0x0A: case 0x47: op = kAdd; break;
    case 0x0B: op = kSubtract; break;
    case 0x0C: op = kMultiply; break;
    case 0x0D:
    case 0x3F:
      // Returns before e.next or the stack is touched, which is what lets the ordinary action take
      // over.
      if (literal == 0) return false;
      op = e.code[at] == 0x0D ? kDivide : kModulo;
      break;
    case 0x48:
    case 0x67:
      if (b != b || literal != literal) return false;
      top.ReleaseDouble(p.GetContext());
      p.DropValue();
      // Moved past the comparison before Fuse is called, since Fuse continues with the actions
      // that follow. The count is raised as well, because the comparison's own handler will not
      // run.
      e.next = at + 1;
      ++run.State().actionsTaken;
      Fuse(p, e, e.code[at] == 0x48 ? b < literal : literal < b);
      return true;
    default:
      return false;
  }
  e.next = at + 1;
  ++run.State().actionsTaken;
  // The range test stands before the cast to u32, which is undefined for a double out of range.
  // With 7 on top and a literal of 3, the word 56 becomes 8, the integer 1.
  if (op == kModulo && top.GetTag() == Value::kInteger && literal >= 1 && literal <= Value::kMaxInline &&
      literal == static_cast<double>(static_cast<u32>(literal))) {
    // Two inline integers: the remainder of 32-bit integers, as the action's own path.
    top.word = ((top.word >> 3) % static_cast<u32>(literal)) << 3;
    return true;
  }
  top.SetNumberInPlace(p.GetContext(), Apply(op, b, literal));
  return true;
}

}  // namespace arith
}  // namespace

// Number runs.

namespace {
namespace numbers {

using NumberRun = ActionRun::NumberRun;
using actions::ReadPushDouble;
using actions::ReadPushFloat;
using actions::ReadU32;

// An integer whose remainder 32-bit arithmetic takes exactly.
bool IsSmallInteger(double x) {
  // The bounds are 2^30 either way and are tested before the cast, so NaN and large numbers never
  // reach it; the last comparison turns away fractions.
  return x >= -1073741824.0 && x <= 1073741824.0 && x == static_cast<double>(static_cast<s32>(x));
}

// The decoder's view of the stack: the slots of the values the pushes would hold.
struct Decoding {
  // Pushes and arithmetic are played through with slot numbers instead of values. Each literal,
  // register and result gets a slot of its own that no later step overwrites.
  NumberRun& r;
  u8 held[NumberRun::kMaxHeld] = {};
  u32 count = 0;        // values held
  u32 literalSlots = 0;  // a bit for each slot of a literal

  bool Hold(u32 slot) {
    // A failed RegisterSlot or LiteralSlot hands kMaxSlots to this test, so callers can pass the
    // result on without checking it themselves.
    if (slot >= NumberRun::kMaxSlots || count == NumberRun::kMaxHeld) return false;
    held[count++] = static_cast<u8>(slot);
    // The greatest number of values held at once; RunNumberRun compares it with the free stack
    // space before it starts.
    if (count > r.depth) r.depth = static_cast<u8>(count);
    return true;
  }
  // The slot of a register, loaded as the run starts; none (kMaxSlots) for a register the
  // run stored, as its stores are kept to its end, or when they are used up.
  u32 RegisterSlot(u8 number) {
    for (u32 k = 0; k < r.stores; ++k)
      if (r.storeRegister[k] == number) return NumberRun::kMaxSlots;
    // A register read twice shares one slot, so it is loaded once and uses up one input.
    for (u32 k = 0; k < r.inputs; ++k)
      if (r.inputRegister[k] == number) return r.inputSlot[k];
    if (r.inputs == NumberRun::kMaxInputs || r.slotCount == NumberRun::kMaxSlots) return NumberRun::kMaxSlots;
    r.inputRegister[r.inputs] = number;
    r.inputSlot[r.inputs++] = r.slotCount;
    if (number > r.lastRegister) r.lastRegister = number;
    return r.slotCount++;
  }
  u32 LiteralSlot(double x) {
    if (r.slotCount == NumberRun::kMaxSlots) return NumberRun::kMaxSlots;
    r.slots[r.slotCount] = x;
    // One bit of a 32-bit word per slot, so kMaxSlots must not exceed 32.
    literalSlots |= 1u << r.slotCount;
    return r.slotCount++;
  }
  // The value held on top becomes lower op top in a new slot.
  bool Combine(u8 op, u32 top) {
    if (count < 1 || r.slotCount == NumberRun::kMaxSlots || r.steps == NumberRun::kMaxSteps) return false;
    // A divisor known now to be a small nonzero integer needs no test later; the kModuloInteger
    // step then checks only its lower operand.
    if (op == NumberRun::kModulo && (literalSlots >> top & 1) && IsSmallInteger(r.slots[top]) && r.slots[top] != 0)
      op = NumberRun::kModuloInteger;
    // For example, with slots 0 and 1 held and slot 2 free, an add records slot 2 = slot 0 + slot
    // 1 and leaves slot 2 held alone.
    r.step[r.steps++] = {op, r.slotCount, held[count - 1], static_cast<u8>(top)};
    held[count - 1] = r.slotCount++;
    return true;
  }
  // The arithmetic action op on the top two values.
  bool Apply(u8 op) {
    if (count < 2) return false;
    // Combine expects the lower operand on top of the held values, so the upper one is taken off
    // first and put back if there is no room for the step.
    --count;
    if (Combine(op, held[count])) return true;
    ++count;
    return false;
  }
  // Increment and Decrement: the arithmetic with a literal 1.
  bool Step(u8 op) {
    // Asks for two free slots at the start, one for the literal 1 and one for the result, so that
    // Combine can't fail after the literal has taken its slot.
    if (count < 1 || r.slotCount + 2u > NumberRun::kMaxSlots || r.steps == NumberRun::kMaxSteps) return false;
    return Combine(op, LiteralSlot(1));
  }

  // Holds the items of a push when every one is a register or a number literal; false
  // leaves the run as it was.
  bool AddPushItems(const u8* d, u32 n) {
    // A push is taken whole or not at all. The copy restores slots, inputs and held values if an
    // item halfway through can't be taken, so the run can end cleanly in front of that push.
    const NumberRun before = r;
    const u32 countBefore = count, literalsBefore = literalSlots;
    auto undo = [&] {
      r = before;
      count = countBefore;
      literalSlots = literalsBefore;
      return false;
    };
    u32 i = 0;
    while (i < n) {
      const u8 type = d[i++];
      const u32 left = n - i;
      // Any item type not handled below leaves this value in place, and Hold then refuses it.
      u32 slot = NumberRun::kMaxSlots;
      if (type == 4) {
        if (left < 1) return undo();
        slot = RegisterSlot(d[i++]);
      } else if (type == 1 || type == 6 || type == 7) {
        double x = 0;
        if (type == 1) {
          if (left < 4) return undo();
          x = ReadPushFloat(d + i);
          i += 4;
        } else if (type == 7) {
          if (left < 4) return undo();
          x = static_cast<s32>(ReadU32(d + i));
          i += 4;
        } else {
          if (left < 8) return undo();
          x = ReadPushDouble(d + i);
          i += 8;
        }
        slot = LiteralSlot(x);
      }
      if (!Hold(slot)) return undo();
    }
    return true;
  }
};

}  // namespace numbers
}  // namespace

// Turns a push and the number actions after it into slots and steps, stopping at the first action
// it can't take. The push given as d and n is already behind e.next, so the result is true only if
// at least one further action was taken.
bool actions::DecodeNumberRun(const ActionEntry& e, const u8* d, u32 n, ActionRun::NumberRun& r) {
  using namespace numbers;
  r.steps = r.inputs = r.stores = r.left = r.slotCount = r.lastRegister = r.depth = r.taken = 0;
  r.compares = r.less = false;
  r.lower = r.top = 0;
  r.answer = AnswerShape();
  Decoding dec{r};
  if (!dec.AddPushItems(d, n)) return false;
  const u8* code = e.code;
  u32 at = e.next;
  while (at < e.end) {
    const u8 op = code[at];
    u32 length = 0;
    u32 data = at + 1;
    // Codes from 0x80 up carry a 16-bit length and that much data. A header or data reaching past
    // e.end ends the run in front of the action.
    if (op >= 0x80) {
      if (e.end - at < 3) break;
      length = ReadU16(code + at + 1);
      data = at + 3;
      if (length > e.end - data) break;
    }
    u32 next = data + length;
    bool taken = true;
    switch (op) {
      case 0x96: taken = dec.AddPushItems(code + data, length); break;
      case 0x0A: case 0x47: taken = dec.Apply(NumberRun::kAdd); break;
      case 0x0B: taken = dec.Apply(NumberRun::kSubtract); break;
      case 0x0C: taken = dec.Apply(NumberRun::kMultiply); break;
      case 0x0D: taken = dec.Apply(NumberRun::kDivide); break;
      case 0x3F: taken = dec.Apply(NumberRun::kModulo); break;
      case 0x50: taken = dec.Step(NumberRun::kAdd); break;
      case 0x51: taken = dec.Step(NumberRun::kSubtract); break;
      case 0x17:
        taken = dec.count >= 1;
        dec.count -= taken;
        break;
      case 0x87: {
        // A store is only noted here and written when the run ends, so a failed run leaves the
        // registers alone. This is also why reading a stored register back ends the decoding.
        if (length < 1 || dec.count < 1 || r.stores == NumberRun::kMaxStores) {
          taken = false;
          break;
        }
        const u8 number = code[data];
        r.storeRegister[r.stores] = number;
        r.storeSlot[r.stores++] = dec.held[dec.count - 1];
        if (number > r.lastRegister) r.lastRegister = number;
        // Followed by Pop, the value moves into the register and the Pop goes with it.
        if (next < e.end && code[next] == 0x17) {
          --dec.count;
          ++next;
        }
        break;
      }
      case 0x48:
      case 0x67: {
        if (dec.count < 2) {
          taken = false;
          break;
        }
        const AnswerShape answer = ReadAnswerShape(e, at + 1);
        // A comparison is taken only together with the If that uses its answer, since a run has no
        // slot kind for a boolean. It is always the last action of a run.
        if (!answer.takesIf) {
          taken = false;
          break;
        }
        r.compares = true;
        r.less = op == 0x48;
        r.answer = answer;
        r.top = dec.held[--dec.count];
        r.lower = dec.held[--dec.count];
        ++r.taken;
        at = next;
        goto done;
      }
      default:
        taken = false;
        break;
    }
    // An action that was refused has left the decoder as it was, and at still points to it, so
    // normal execution picks up exactly there.
    if (!taken) break;
    ++r.taken;
    at = next;
  }
done:
  r.next = at;
  // Values still held when the run ends are the ones the script expects on its stack, lowest
  // first.
  r.left = static_cast<u8>(dec.count);
  std::memcpy(r.leftSlot, dec.held, dec.count);
  return r.taken > 0;
}

// Loads the inputs, computes the steps in the slots and only then writes registers and stack. Each
// return of false comes before those writes, so the caller can run the same actions one by one
// instead. Steps write only their own slots, so the literals survive and the decoded run can be
// used again.
bool actions::RunNumberRun(ActionRun& run, ActionEntry& e, ActionRun::NumberRun& r) {
  using namespace numbers;
  Player& p = run.P();
  if (p.Aborted() || p.StackCapacity() - p.StackDepth() < r.depth) return false;
  u32 registerCount = 0;
  Value* const registers = run.Registers(e, registerCount);
  if (r.lastRegister >= registerCount) return false;
  double* const s = r.slots;
  for (u32 i = 0; i < r.inputs; ++i) {
    const Value& v = registers[r.inputRegister[i]];
    // Tags up to kNumber are the two number forms; any other input would need a conversion, which
    // is left to the ordinary actions.
    if (v.GetTag() > Value::kNumber) return false;
    s[r.inputSlot[i]] = v.PlainNumber();
  }
  // Into a register that holds a number or nothing to release: a value released there is
  // released where its StoreRegister would have released it.
  for (u32 i = 0; i < r.stores; ++i) {
    const Value& v = registers[r.storeRegister[i]];
    if (v.GetTag() > Value::kNumber && v.word >= Value::kFirstOwningWord) return false;
  }
  for (u32 i = 0; i < r.steps; ++i) {
    const NumberRun::Step step = r.step[i];
    const double lower = s[step.lower], top = s[step.top];
    double x;
    // The sign of a zero is never seen: values hold -0 as 0, Divide by either zero gives
    // the same, and the orderings take them as equal.
    switch (step.op) {
      case NumberRun::kAdd: x = lower + top; break;
      case NumberRun::kSubtract: x = lower - top; break;
      case NumberRun::kMultiply: x = lower * top; break;
      case NumberRun::kModuloInteger:
        // The remainder of two integers as 32-bit arithmetic gives it, as fmod would.
        x = IsSmallInteger(lower) ? static_cast<double>(static_cast<s32>(lower) % static_cast<s32>(top))
                                  : arith::Apply(arith::kModulo, lower, top);
        break;
      case NumberRun::kModulo:
        // The runtime divisor may be anything, so here it is tested as well, and 0 goes to Modulo
        // and not to the integer remainder.
        x = IsSmallInteger(lower) && IsSmallInteger(top) && top != 0
                ? static_cast<double>(static_cast<s32>(lower) % static_cast<s32>(top))
                : arith::Apply(arith::kModulo, lower, top);
        break;
      default: x = arith::Apply(arith::kDivide, lower, top); break;
    }
    s[step.to] = x;
  }
  bool truth = false;
  if (r.compares) {
    const double top = s[r.top], lower = s[r.lower];
    if (top != top || lower != lower) return false;  // a NaN ordering takes the action's own path
    truth = r.less ? lower < top : top < lower;
  }
  // Nothing has changed until here: the stores and the values left go in now.
  Context* heap = p.GetContext();
  // Written in script order, so of two stores to one register the later one stands.
  for (u32 i = 0; i < r.stores; ++i) registers[r.storeRegister[i]].SetNumberInPlace(heap, s[r.storeSlot[i]]);
  // Room for these was checked at the start: r.left is at most r.depth.
  for (u32 i = 0; i < r.left; ++i) p.PushNumber(s[r.leftSlot[i]]);
  // Counts the actions the run replaced, so the total also moves when their handlers are not
  // called.
  run.State().actionsTaken += r.taken;
  if (r.compares)
    TakeAnswer(p, e, r.answer, truth);
  else
    e.next = r.next;
  return true;
}

bool actions::ApplyNumberLiteral(ActionRun& run, ActionEntry& e, double literal) {
  return arith::ApplyLiteral(run, e, literal);
}

// Fills the handler table by action code; t must reach at least index 0x9F, and entries not named
// here are left as they are. DecodeNumberRun and ApplyLiteral repeat some of these codes, such as
// 0x0A and 0x48, and have to change along with them.
void AddActionSet(ActionHandler* t) {
  using namespace arith;
  t[0x04] = &NextFrame;
  t[0x05] = &PrevFrame;
  t[0x06] = &PlayAction;
  t[0x07] = &StopAction;
  t[0x08] = &ToggleQuality;
  t[0x09] = &StopSounds;
  t[0x0A] = &Arithmetic<kAdd>;
  t[0x0B] = &Arithmetic<kSubtract>;
  t[0x0C] = &Arithmetic<kMultiply>;
  t[0x0D] = &Arithmetic<kDivide>;
  t[0x0E] = &EqualsAction;
  t[0x0F] = &LessAction;
  t[0x10] = &AndAction;
  t[0x11] = &OrAction;
  t[0x12] = &Not;
  t[0x13] = &StringCompare<0>;
  // Lengths are counted in characters from UTF-8 text in any case, so two codes can share one
  // handler; the extraction and character codes are paired in the same way.
  t[0x14] = t[0x31] = &StringLength;
  t[0x15] = t[0x35] = &StringExtract;
  t[0x18] = &ToIntegerAction;
  t[0x20] = &SetTarget2;
  t[0x21] = &StringAdd;
  t[0x22] = &GetPropertyAction;
  t[0x23] = &SetPropertyAction;
  t[0x24] = &CloneSprite;
  t[0x25] = &RemoveSprite;
  t[0x26] = &Trace;
  t[0x27] = &StartDragAction;
  t[0x28] = &EndDrag;
  t[0x29] = &StringCompare<-1>;
  t[0x2B] = &CastOp;
  t[0x2C] = &ImplementsOp;
  t[0x30] = &RandomNumber;
  t[0x32] = t[0x36] = &CharToAscii;
  t[0x33] = t[0x37] = &AsciiToChar;
  t[0x34] = &GetTime;
  t[0x3A] = &DeleteAction;
  t[0x3B] = &Delete2;
  t[0x3F] = &Arithmetic<kModulo>;
  t[0x41] = &DefineLocal2;
  t[0x42] = &InitArray;
  t[0x43] = &InitObject;
  t[0x44] = &TypeOf;
  t[0x45] = &TargetPath;
  t[0x46] = &EnumerateAction<true>;
  t[0x47] = &Add2;
  t[0x48] = &Ordering<false>;
  t[0x49] = &Equals2;
  t[0x4A] = &ToNumberAction;
  t[0x4B] = &ToStringAction;
  t[0x4C] = &PushDuplicate;
  t[0x4D] = &StackSwap;
  t[0x4F] = &SetMemberAction;
  t[0x50] = &Increment;
  t[0x51] = &Decrement;
  t[0x54] = &InstanceOfAction;
  t[0x55] = &EnumerateAction<false>;
  t[0x60] = &Bits<kAnd>;
  t[0x61] = &Bits<kOr>;
  t[0x62] = &Bits<kXor>;
  t[0x63] = &Bits<kShiftLeft>;
  t[0x64] = &Bits<kShiftRight>;
  t[0x65] = &Bits<kShiftRightUnsigned>;
  t[0x66] = &StrictEquals;
  t[0x67] = &Ordering<true>;
  t[0x68] = &StringCompare<1>;
  t[0x69] = &Extends;
  t[0x81] = &GotoFrame;
  t[0x8A] = &WaitForFrame;
  t[0x8C] = &GoToLabel;
  t[0x8B] = &SetTarget;
  t[0x8D] = &WaitForFrame2;
  t[0x9F] = &GotoFrame2;
}

}  // namespace Wisp
