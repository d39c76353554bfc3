// The player's conversions and comparisons of script values.
#include <cmath>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/player.h"
#include "wisp/text/numbertext.h"

namespace Wisp {

namespace {

// Script numbers come in two types, integers and doubles, and conversions that accept a number
// have to accept both.
bool IsNumberType(u32 type) { return type == Value::kInteger || type == Value::kNumber; }

// Truncation toward zero, wrapped to 32 bits (0 for NaN and infinities).
s32 Truncated(double number) {
  // Has to come first: fmod of an infinity is NaN, and casting that to an integer is undefined.
  if (!std::isfinite(number)) return 0;
  const double wrapped = std::fmod(std::trunc(number), 4294967296.0);
  // fmod leaves a magnitude below 2^32, which fits 64 bits, and the step through u32 does the
  // wrapping: 4294967297 gives 1, 3000000000 gives -1294967296, and -1 stays -1.
  return static_cast<s32>(static_cast<u32>(static_cast<s64>(wrapped)));
}

// The text a String object holds, or null for every other object.
const String* StringObjectText(ScriptObject* object) {
  // The user data is untyped, so the kind code has to be checked before the cast.
  if (!object || object->KindCode() != ScriptObject::kStringKind) return nullptr;
  return static_cast<const String*>(object->GetUserData());
}

// True when target is among the interfaces the prototype implements, following each
// interface's own first interface (the one it extends) as far as it goes.
bool ImplementsInterface(ScriptObject* prototype, ScriptObject* target, u32& steps) {
  const u32 count = prototype->InterfaceCount();
  for (u32 i = 0; i < count; ++i)
    for (ScriptObject* face = prototype->InterfaceAt(i); face; face = face->InterfaceAt(0)) {
      if (face == target) return true;
      // The caller passes the same counter for each prototype it visits, so the limit covers the
      // whole search and also ends a circle of interfaces. Reaching it just answers false; it
      // doesn't abort the script.
      if (++steps > ScriptObject::kMaxPrototypeSteps) return false;
    }
  return false;
}

}  // namespace

// Looks the method up on the object and calls it without arguments. False means that the name
// could not be made, the member was not found, the call did not run, or the script was aborted.
// What out held before is released in each case, and the caller releases the result.
bool Player::CallMethod(ScriptObject* object, const char* method, Value& out) {
  Context* context = GetContext();
  out.Release(context);
  InternedName* name = InternName(method);
  if (!name) return false;
  Value function;
  const bool found = object->GetValue(name, function);
  InternedName::Release(name);
  bool ran = false;
  if (found) {
    ran = CallFunction(object, function, nullptr, 0, out);
    // m_Aborted is read after this, so an abort while the actions run also discards the result and
    // turns the answer to false.
    DoActions(true, 0);
    if (m_Aborted) out.Release(context);
  }
  function.Release(context);
  return ran && !m_Aborted;
}

bool Player::ConstructWith(const char* constructor, const Value& argument, Value& out) {
  // The constructors "Number", "String" and "Boolean" are members of the global object
  // once global set-up made them; without one a primitive has no wrapper.
  out.Release(GetContext());
  ScriptObject* global = GlobalObject();
  Member* member = global ? global->FindMemberByText(constructor) : nullptr;
  if (!member || !member->value.AsObject()) return false;
  // The call works on its own copy of the constructor, so it stays held even if the script
  // replaces the global member meanwhile.
  Value function;
  function.Assign(GetContext(), member->value);
  // A call that ran but gave no object counts as a failure. out may then still hold that result,
  // so callers release it either way.
  const bool made = CallValue(nullptr, function, &argument, 1, out, true) && out.AsObject();
  function.Release(GetContext());
  return made;
}

// Gives newly allocated text that the caller frees with MemFree, or null when the text could not
// be built.
char* Player::ValueToString(const Value& value) {
  StringBuffer buffer(GetContext(), 5);
  if (!AppendValueText(value, buffer)) return nullptr;
  // A buffer that nothing was written to has no data. This gives an empty text instead of null, so
  // that null keeps meaning failure.
  if (!buffer.Data()) return Context::DuplicateString(GetContext(), "");
  u32 length = 0;
  return buffer.Detach(&length);
}

// Appends the text form of a value, looking through a box first. False means that an append
// failed. Converting an object can run script code, through its toString method.
bool Player::AppendValueText(const Value& value, StringBuffer& buffer) {
  const Value& v = value.Inner();
  char number[kNumberTextSize];
  switch (v.GetType()) {
    case Value::kInteger:
      FormatNumberInto(v.GetNumber(), number);
      return buffer.Append(number);
    case Value::kNumber:
      FormatNumberInto(v.GetNumber(), number);
      return buffer.Append(number);
    case Value::kUndefined:
      return buffer.Append("undefined");
    case Value::kNull:
      return buffer.Append("null");
    case Value::kFalse:
      // The type kFalse stands for both booleans, so IsTrue has to tell them apart.
      return buffer.Append(v.IsTrue() ? "true" : "false");
    case Value::kClip:
      // A clip value that no longer finds its clip adds nothing, so its text is empty.
      if (DisplayObject* clip = v.GetMovieClip()) AppendTargetPath(clip, buffer);
      return true;
    case Value::kString:
      return buffer.Append(v.GetStringText());
    case Value::kObject: {
      ScriptObject* object = v.AsObject();
      // A String object gives its text directly, so a toString method set on it isn't called here.
      if (const String* text = StringObjectText(object)) return buffer.Append(text->Text());
      Value result;
      // The answer of the call isn't needed: a missing method or an aborted one leaves no string
      // in result, and the type check then picks the fixed text.
      CallMethod(object, "toString", result);
      bool appended;
      if (result.GetType() == Value::kString)
        appended = buffer.Append(result.GetStringText());
      else
        appended = buffer.Append(object->IsCallable() ? "[type Function]" : "[type Object]");
      result.Release(GetContext());
      return appended;
    }
    default:
      return true;
  }
}

// Undefined, null and clips give NaN, and booleans give 1 or 0. An object is first turned into a
// primitive and that is converted in turn.
double Player::ToNumber(const Value& value) {
  const Value& v = value.Inner();
  switch (v.GetType()) {
    case Value::kInteger:
    case Value::kNumber:
      return v.GetNumber();
    case Value::kFalse:
      return v.IsTrue() ? 1 : 0;
    case Value::kString:
      return TextToNumber(v.GetStringText());
    case Value::kObject: {
      Value primitive;
      double number = NaN();
      // ToPrimitive gives true just when the result is no object, so the inner ToNumber doesn't
      // come back to this case and the recursion ends after one step.
      if (ToPrimitive(v, primitive, kNumberHint)) number = ToNumber(primitive);
      primitive.Release(GetContext());
      return number;
    }
    default:
      return NaN();
  }
}

// Truncates toward zero and wraps modulo 2^32. The work is done on the magnitude and the sign put
// back after: -1 gives 4294967295, 4294967298 gives 2, and -0.5 gives 0. NaN and infinities give
// 0.
u32 Player::ToUint32(double x) {
  if (!std::isfinite(x)) return 0;
  double magnitude = std::floor(std::fabs(x));
  if (magnitude > 4294967295.0) magnitude = std::fmod(magnitude, 4294967296.0);
  double result = x < 0 ? -magnitude : magnitude;
  // Adding 2^32 brings a negative result into range before the cast, which would be undefined for
  // negative doubles.
  if (result < 0) result += 4294967296.0;
  return static_cast<u32>(result);
}

u32 Player::ValueToUint32(const Value& value) {
  const Value& v = value.Inner();
  if (v.GetTag() == Value::kInteger) return v.GetIntegerPayload();
  return ToUint32(ToNumber(v));
}

// Runs no script: objects and clips are true without asking their valueOf. A string is true when
// it isn't empty, so "0" and "false" are both true.
bool Player::ToBoolean(const Value& value) const {
  const Value& v = value.Inner();
  switch (v.GetType()) {
    case Value::kInteger:
      return v.word != 0;
    case Value::kNumber: {
      const double number = v.GetNumber();
      // The comparison with itself is what makes NaN false.
      return number == number && number != 0;
    }
    case Value::kString:
      return *v.GetStringText() != 0;
    case Value::kClip:
    case Value::kObject:
      return true;
    case Value::kFalse:
      return v.IsTrue();
    default:
      return false;
  }
}

// Gives true when out ends up as something other than an object. Values that are no objects are
// copied as they are. A missing method also leaves no object in out, so it counts as success with
// an empty result.
bool Player::ToPrimitive(const Value& value, Value& out, u32 hint) {
  ScriptObject* object = value.Inner().GetType() == Value::kObject ? value.AsObject() : nullptr;
  if (!object) {
    out.Assign(GetContext(), value.Inner());
    return out.GetType() != Value::kObject;
  }
  const char* method = "valueOf";
  if (hint == kStringHint) method = "toString";
  // With the default hint, dates turn into text and other objects into numbers. The class name is
  // looked for on the object and on its direct prototype, so both a Date instance and the
  // prototype itself match.
  if (hint == kDefaultHint) {
    ScriptObject* prototype = object->GetPrototype();
    const char* name = prototype && prototype->Extension() ? prototype->Extension()->className : nullptr;
    const char* own = object->Extension() ? object->Extension()->className : nullptr;
    if ((own && StrCmp(own, "Date") == 0) || (name && StrCmp(name, "Date") == 0)) method = "toString";
  }
  CallMethod(object, method, out);
  return out.GetType() != Value::kObject;
}

// The object comes with one count that the caller releases. Null comes back for undefined, null, a
// clip value without a clip, and a primitive whose wrapper could not be made.
ScriptObject* Player::ToObject(const Value& value) {
  const Value& v = value.Inner();
  ScriptObject* object = nullptr;
  switch (v.GetType()) {
    case Value::kClip:
      object = v.GetMovieClip() ? DisplayScriptObject(v.GetMovieClip()) : nullptr;
      break;
    case Value::kObject:
      object = v.AsObject();
      break;
    case Value::kUndefined:
    case Value::kNull:
      break;
    default: {
      Value wrapped;
      if (WrapPrimitive(v, v.GetType(), wrapped)) object = wrapped.AsObject();
      // The count has to be taken before wrapped is released, or the new wrapper could be
      // destroyed with it. Returning from here keeps the shared AddRef below from adding a second
      // one.
      if (object) object->AddRef();  // the caller's count; the value's goes with it
      wrapped.Release(GetContext());
      return object;
    }
  }
  if (object) object->AddRef();
  return object;
}

bool Player::WrapPrimitive(const Value& value, u32 type, Value& out) {
  const char* constructor = nullptr;
  if (IsNumberType(type))
    constructor = "Number";
  else if (type == Value::kString)
    constructor = "String";
  else if (type == Value::kFalse)
    constructor = "Boolean";
  // Undefined, null and the other types have no wrapper; out is emptied so that the caller doesn't
  // see an old value.
  if (!constructor) {
    out.Release(GetContext());
    return false;
  }
  return ConstructWith(constructor, value, out) && out.GetType() == Value::kObject;
}

const char* Player::TypeOfName(const Value& value) {
  const Value& v = value.Inner();
  switch (v.GetType()) {
    case Value::kInteger:
    case Value::kNumber:
      return "number";
    case Value::kClip: {
      DisplayObject* clip = v.GetMovieClip();
      // A clip value that no longer finds its clip still counts as a movie clip. Text fields and
      // buttons are clip values too but answer "object".
      const u32 kind = clip ? DisplayKind(clip) : kMovieClipKind;
      return kind == kTextFieldKind || kind == kButtonKind ? "object" : "movieclip";
    }
    case Value::kString:
      return "string";
    case Value::kObject:
      return v.AsObject()->IsCallable() ? "function" : "object";
    case Value::kUndefined:
      return "undefined";
    case Value::kNull:
      return "null";
    case Value::kFalse:
      return "boolean";
    default:
      return "undefined";
  }
}

// The types are passed beside the values and should be those of the values themselves. Equal types
// are compared directly; mixed ones are converted step by step and compared again. Converting an
// object can run script code.
bool Player::LooseEquals(const Value& a, u32 typeA, const Value& b, u32 typeB) {
  const Value& x = a.Inner();
  const Value& y = b.Inner();
  if (typeA == typeB) {
    switch (typeA) {
      case Value::kInteger:
        return x.word == y.word;
      case Value::kNumber:
        // NaN is unequal to itself here, as the double comparison has it.
        return x.GetNumber() == y.GetNumber();
      case Value::kUndefined:
      case Value::kNull:
        return true;
      case Value::kClip: {
        // Clip values are equal when they share the pointer or the displayed object, and otherwise
        // when their target paths read the same. If either clip is gone or a path can't be built,
        // they are unequal.
        if (x.GetPointer() == y.GetPointer()) return true;
        DisplayObject* p = x.GetMovieClip();
        DisplayObject* q = y.GetMovieClip();
        if (p && p == q) return true;
        StringBuffer left(GetContext(), 5);
        StringBuffer right(GetContext(), 5);
        return p && q && AppendTargetPath(p, left) && AppendTargetPath(q, right) && left.Data() && right.Data() &&
               StrCmp(left.Data(), right.Data()) == 0;
      }
      case Value::kString:
        return StrCmp(x.GetStringText(), y.GetStringText()) == 0;
      case Value::kObject:
        return x.AsObject() == y.AsObject();
      case Value::kFalse:
        return x.word == y.word;
      default:
        return false;
    }
  }
  if ((typeA == Value::kUndefined && typeB == Value::kNull) || (typeA == Value::kNull && typeB == Value::kUndefined))
    return true;
  if ((IsNumberType(typeA) && typeB == Value::kString) || (typeA == Value::kString && IsNumberType(typeB)))
    return NumbersEqual(ToNumber(x), ToNumber(y));
  Context* context = GetContext();
  // Comes before the object case, so a boolean is already an integer when the other side is asked
  // for its primitive. For true and "1" the second pass compares 1 with "1" as numbers and they
  // are equal; for false and null it compares 0 with null and finds no match.
  if (typeA == Value::kFalse || typeB == Value::kFalse) {
    Value left, right;
    left.Assign(context, x);
    right.Assign(context, y);
    if (typeA == Value::kFalse) left.SetInteger(context, x.IsTrue() ? 1 : 0);
    if (typeB == Value::kFalse) right.SetInteger(context, y.IsTrue() ? 1 : 0);
    const bool equal = LooseEquals(left, left.GetType(), right, right.GetType());
    left.Release(context);
    right.Release(context);
    return equal;
  }
  if (typeA == Value::kObject || typeB == Value::kObject) {
    Value left, right;
    bool equal = false;
    // Two objects were compared by identity above, so here just one side is an object and the
    // other is copied through. If the result is still an object, the values are unequal.
    if (ToPrimitive(x, left, kNumberHint) && ToPrimitive(y, right, kNumberHint))
      equal = LooseEquals(left, left.GetType(), right, right.GetType());
    left.Release(context);
    right.Release(context);
    return equal;
  }
  return false;
}

// Gives 1 for less, 0 for not less, and -1 when a number is NaN and there is no order. An operand
// that stays an object gives 0.
s32 Player::LessThan(const Value& a, const Value& b) {
  auto compare = [](double x, double y) -> s32 {
    if (x != x || y != y) return -1;
    return x < y ? 1 : 0;
  };
  if (IsNumberType(a.GetType()) && IsNumberType(b.GetType())) return compare(a.GetNumber(), b.GetNumber());
  Context* context = GetContext();
  Value left, right;
  s32 result = 0;
  // The left operand is converted first, and the right one isn't asked when the left fails.
  // Releasing both afterwards still works, since an unused value holds nothing.
  if (ToPrimitive(a, left, kNumberHint) && ToPrimitive(b, right, kNumberHint)) {
    // Two strings compare as text, so "10" is less than "9". With one number among them both
    // convert, so "10" against 9 gives 0.
    if (left.GetType() == Value::kString && right.GetType() == Value::kString)
      result = StrCmp(left.GetStringText(), right.GetStringText()) < 0 ? 1 : 0;
    else
      result = compare(ToNumber(left), ToNumber(right));
  }
  left.Release(context);
  right.Release(context);
  return result;
}

// Walks the prototype chain of the value, looking for the constructor's prototype or an interface
// it stands for. Primitives are false without being wrapped.
bool Player::InstanceOf(const Value& value, const Value& constructor) {
  const u32 type = value.GetType();
  if (type != Value::kObject && type != Value::kClip) return false;
  ScriptObject* object = ToObject(value);  // one count
  ScriptObject* function = object ? ToObject(constructor) : nullptr;
  Value prototypeValue;
  if (function) function->GetValue(Name(kPrototype), prototypeValue);
  ScriptObject* prototype = function ? ToObject(prototypeValue) : nullptr;
  bool found = false;
  if (prototype) {
    u32 steps = 0;
    u32 interfaceSteps = 0;
    for (ScriptObject* p = object->GetPrototype(); p && !found; p = p->GetPrototype()) {
      // A chain that runs in a circle would not end, so passing the limit aborts the script, while
      // the interface search just gives up.
      if (++steps > ScriptObject::kMaxPrototypeSteps) {
        m_Aborted = true;
        break;
      }
      found = p == prototype || ImplementsInterface(p, prototype, interfaceSteps);
    }
    prototype->Release();
  }
  prototypeValue.Release(GetContext());
  if (function) function->Release();
  if (object) object->Release();
  return found;
}

// Gives a name with one count for the caller to release. Strings use the name kept with their
// node, whole numbers go in as an index, and the rest is named by its text.
InternedName* Player::ValueToName(const Value& value) {
  const Value& v = value.Inner();
  // Strings first: the names of variables, members and functions.
  if (v.GetTag() == Value::kString)
    if (StringNode* node = v.AsString()) {
      InternedName* name = node->GetInternedName(this);
      if (name) name->AddRef();
      return name;
    }
  if (v.GetTag() == Value::kInteger) return InternIndex(static_cast<s32>(v.GetIntegerPayload()));
  if (v.GetTag() == Value::kNumber) {
    const double number = v.GetNumber();
    // A double such as 3.0 ends as the same index as the integer 3. The range is tested before the
    // cast, and NaN and infinities fail it and are named by their text.
    if (number >= -2147483648.0 && number <= 2147483647.0 && number == std::trunc(number))
      return InternIndex(static_cast<s32>(number));
  }
  char* text = ValueToString(v);
  InternedName* name = InternName(text ? text : "");
  MemFree(text);
  return name;
}

// A missing member leaves out as it was and gives false. A member that is there but isn't numeric
// gives true with NaN, which the readers below turn into 0.
bool Player::ReadNumberMember(ScriptObject* object, const char* text, double& out) {
  InternedName* name = InternName(text);
  if (!name) return false;
  Value member;
  const bool found = object->GetValue(name, member);
  InternedName::Release(name);
  if (found) out = ToNumber(member);
  member.Release(GetContext());
  return found;
}

bool Player::ReadPoint(const Value& value, s32& x, s32& y) {
  ScriptObject* object = value.GetType() == Value::kObject ? value.AsObject() : nullptr;
  double px = 0, py = 0;
  if (!object || !ReadNumberMember(object, "x", px) || !ReadNumberMember(object, "y", py)) return false;
  // x and y are written just when both members were found. The numbers are truncated without
  // scaling, so 1.9 gives 1.
  x = Truncated(px);
  y = Truncated(py);
  return true;
}

bool Player::ReadRect(const Value& value, Rect& out) {
  ScriptObject* object = value.GetType() == Value::kObject ? value.AsObject() : nullptr;
  double x = 0, y = 0, w = 0, h = 0;
  if (!object || !ReadNumberMember(object, "x", x) || !ReadNumberMember(object, "y", y) ||
      !ReadNumberMember(object, "width", w) || !ReadNumberMember(object, "height", h))
    return false;
  out.xmin = Truncated(x);
  // The far edge is truncated from the sum, not added up from truncated parts: x 1.6 and width 1.6
  // give 1 and 3, where separate truncation would give 2.
  out.xmax = Truncated(x + w);
  out.ymin = Truncated(y);
  out.ymax = Truncated(y + h);
  return true;
}

bool Player::ReadMatrix(const Value& value, Matrix& out) {
  ScriptObject* object = value.GetType() == Value::kObject ? value.AsObject() : nullptr;
  double a = 0, b = 0, c = 0, d = 0, tx = 0, ty = 0;
  if (!object || !ReadNumberMember(object, "a", a) || !ReadNumberMember(object, "b", b) ||
      !ReadNumberMember(object, "c", c) || !ReadNumberMember(object, "d", d) ||
      !ReadNumberMember(object, "tx", tx) || !ReadNumberMember(object, "ty", ty))
    return false;
  // Scale and skew become fixed-point numbers with 16 fraction bits, so 0.5 gives 32768, and the
  // translation goes from pixels to twips, so 2.5 gives 50. All six members are read before the
  // first write, so a missing one leaves out untouched.
  out.a = Truncated(a * 65536);
  out.b = Truncated(b * 65536);
  out.c = Truncated(c * 65536);
  out.d = Truncated(d * 65536);
  out.tx = Truncated(tx * 20);
  out.ty = Truncated(ty * 20);
  return true;
}

// Copies size raw bytes out of the object's user data. The kind code shows that the data is a
// transform record, but the size isn't checked: the caller must pass one that fits both the record
// and out.
bool Player::ReadTransformRecord(const Value& value, void* out, u32 size) {
  ScriptObject* object = value.GetType() == Value::kObject ? value.AsObject() : nullptr;
  if (!object || object->KindCode() != kTransformClassCode || !object->GetUserData() || !out) return false;
  MemCopy(out, object->GetUserData(), size);
  return true;
}

}  // namespace Wisp
