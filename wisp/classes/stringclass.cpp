// The String class (native set 251) and the ASCII case changes (set 102). Lengths and
// indices count the 16-bit units of a text's 16-bit form; every result is a new string.
// A String object keeps its text as a heap String in its user data.
#include <cstring>
#include <new>
#include <vector>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

// The String was built with placement new in a heap block, so its destructor has to run by hand
// before the block is freed. Runs as the object's finalizer, and directly when construction fails
// half way.
void ReleaseText(ScriptObject*, void* data) {
  static_cast<String*>(data)->~String();
  MemFree(data);
}

// The value's text: a string value's own node, anything else converted.
String TextOfValue(Player& p, const Value& value) {
  Context* heap = p.GetContext();
  if (value.GetType() == Value::kString) return String(heap, value.Inner().AsString());
  char* text = p.ValueToString(value);
  // A conversion that gives no text reads as the empty string, so callers get a usable String
  // either way.
  String out(heap, text ? text : "");
  MemFree(text);
  return out;
}

// "this" as a string: a String object gives its text.
String ThisText(Player& p, ScriptObject* self) {
  String text(p.GetContext());
  if (StringClass::TextOf(self, text)) return text;
  Value v;
  if (self) v.InitObject(p.GetContext(), self);
  text = TextOfValue(p, v);
  v.Release(p.GetContext());
  return text;
}

// Whether the n units of search stand in s at position i.
bool UnitsAt(const char16_t* s, u32 i, const char16_t* search, u32 n) {
  // Makes no range check: the caller has to know that i + n units exist. With n of 0 the answer
  // comes before any pointer is touched, so both may then be null.
  return !n || std::memcmp(s + i, search, n * sizeof(char16_t)) == 0;
}

s32 IndexOfUnits(Player& p, const String& s, const Value* arguments, u32 count, bool last) {
  const String search = TextOfValue(p, arguments[0]);
  // The last position where the search still fits: 2 units in 5 give 3. It goes negative when the
  // search is longer, which is why the sum is signed and 64 bits wide; both loops then end without
  // a pass.
  const s64 w = static_cast<s64>(s.Length()) - search.Length();
  const u32 n = search.Length();
  const char16_t* units = s.Node() ? s.Node()->GetWide() : nullptr;
  const char16_t* wanted = search.Node() && n ? search.Node()->GetWide() : nullptr;
  if ((n && !wanted) || (s.Length() && !units)) return -1;  // no memory for the 16-bit forms
  if (!last) {
    // A negative start counts as 0, and one past w finds nothing, even for an empty search: in 3
    // units, a start of 9 gives -1.
    const s64 start = IsAbsent(arguments, count, 1) ? 0 : IntegerOf(p, arguments[1]);
    for (s64 i = start < 0 ? 0 : start; i <= w; ++i)
      if (UnitsAt(units, static_cast<u32>(i), wanted, n)) return static_cast<s32>(i);
    return -1;
  }
  // The backward search begins at the smaller of start and w. For "ab" in "ababa" w is 3: position
  // 3 fails and 2 matches. A negative start gives -1 at once.
  const s64 start = IsAbsent(arguments, count, 1) ? w : IntegerOf(p, arguments[1]);
  for (s64 i = start < w ? start : w; i >= 0; --i)
    if (UnitsAt(units, static_cast<u32>(i), wanted, n)) return static_cast<s32>(i);
  return -1;
}

void SplitText(Player& p, const String& s, const Value* arguments, u32 count, Value& result) {
  Context* heap = p.GetContext();
  ScriptObject* array = p.CreateArray();
  if (!array) return;
  // The result holds the array from here on, so the creator's count can go while the local pointer
  // stays usable below.
  result.SetObject(heap, array);
  array->Release();
  auto push = [&](const String& part) {
    Value v;
    v.SetString(heap, part);
    array->PushElement(v, 0, 0);
    v.Release(heap);
  };
  const bool separated = !IsAbsent(arguments, count, 0);
  const String separator = separated ? TextOfValue(p, arguments[0]) : String(heap);
  const s32 length = static_cast<s32>(s.Length());
  if (!length) {
    // An empty text gives one empty element, except with an empty separator, which gives an empty
    // array. The limit is not read on this path, nor when there is no separator.
    if (!separated || separator.Length()) push(s);
    return;
  }
  if (!separated) {
    push(s);
    return;
  }
  // Without a limit the largest s32 stands in; a limit of 0 or less stops both loops before their
  // first push.
  const s32 limit = IsAbsent(arguments, count, 1) ? 0x7FFFFFFF : IntegerOf(p, arguments[1]);
  const u32 m = separator.Length();
  const char16_t* units = s.Node()->GetWide();
  const char16_t* cut = m ? separator.Node()->GetWide() : nullptr;
  if (!units || (m && !cut)) return;
  if (!m) {
    for (s32 i = 0; i < length && array->GetLength() < limit; ++i) push(s.Substring(i, i + 1));
    return;
  }
  // The current piece begins at from while i scans ahead. For "a,b," cut at ",", matches at 1 and
  // 3 push "a" and "b", then i reaches 4 and the empty rest is pushed as a third element.
  s32 from = 0;
  for (s32 i = 0; i <= length && array->GetLength() < limit;) {
    if (i == length) {
      push(s.Substring(from, length));
      break;
    }
    // The fit is tested first, in 64 bits, because UnitsAt would otherwise read past the end of
    // the text.
    if (static_cast<s64>(i) + m <= length && UnitsAt(units, static_cast<u32>(i), cut, m)) {
      push(s.Substring(from, i));
      i += static_cast<s32>(m);
      from = i;
      continue;
    }
    ++i;
  }
}

// The String constructor: without "new" the text; with it, "this" becomes a String object.
void ConstructString(Player& p, ScriptObject* self, Value* arguments, u32 count, Value& result) {
  Context* heap = p.GetContext();
  String text = count ? TextOfValue(p, arguments[0]) : String(heap);
  if (!IsNativeConstruction(p, self)) {
    result.SetString(heap, text);
    return;
  }
  void* block = heap->Allocate(sizeof(String));
  if (!block) return;
  String* held = new (block) String(text);
  if (!self->SetUserData(held) || !self->SetFinalizer(&ReleaseText)) {
    // The pointer is cleared before the block is freed, so the object is not left with a dead one.
    self->SetUserData(nullptr);
    ReleaseText(self, held);
    return;
  }
  // The kind code comes last because TextOf relies on it alone when it casts the user data to a
  // String.
  self->SetKindCode(StringClass::kStringKind);
  self->SetNumberMember("length", text.Length(), ScriptObject::kHidden | ScriptObject::kPermanent);
}

}  // namespace

bool IsLowerAscii(u32 c) { return c >= 'a' && c <= 'z'; }
bool IsUpperAscii(u32 c) { return c >= 'A' && c <= 'Z'; }

// Checks the kind code before the cast, as other classes may keep something else in their user
// data. On false, out is left as it was.
bool StringClass::TextOf(ScriptObject* object, String& out) {
  const auto* held = object && object->KindCode() == kStringKind ? static_cast<const String*>(object->GetUserData())
                                                                 : nullptr;
  if (!held) return false;
  out = *held;
  return true;
}

void StringClass::Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                          Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  if (index == 0) {
    ConstructString(p, self, arguments, count, result);
    return;
  }
  if (index == 14) {
    // fromCharCode: one unit per argument (a 0 unit ends the text).
    std::vector<char16_t> units(count + 1, 0);
    // The vector has one zeroed unit more than there are arguments, which terminates the text.
    // Only the low 16 bits count: 65601 is 0x10041 and gives 0x41, "A".
    for (u32 i = 0; i < count; ++i) units[i] = static_cast<char16_t>(IntegerOf(p, arguments[i]) & 0xFFFF);
    result.SetString(heap, String(heap, units.data()));
    return;
  }
  // Answers for String objects only; any other "this" leaves the result untouched, where the
  // natives below would convert it.
  if (index == 2) {
    String text(heap);
    if (TextOf(self, text)) result.SetString(heap, text);
    return;
  }
  String s = ThisText(p, self);
  const s32 length = static_cast<s32>(s.Length());
  switch (index) {
    case 1:
      result.SetString(heap, s);
      return;
    case 3:
    case 4:
      // The case change works in place, and s may share its node with the object or value it came
      // from, so it needs a copy of its own.
      s = String::CopyOf(s);
      if (index == 3)
        s.ToUpperCase();
      else
        s.ToLowerCase();
      result.SetString(heap, s);
      return;
    case 5:
    case 6: {
      const s32 at = count ? IntegerOf(p, arguments[0]) : 0;
      if (index == 6)
        result.SetNumber(heap, s.CharCodeAt(at));
      else
        result.SetString(heap, at >= 0 && at < length ? s.Substring(at, at + 1) : String(heap));
      return;
    }
    case 7:
      for (u32 i = 0; i < count; ++i) s = String::Concat(s, TextOfValue(p, arguments[i]));
      result.SetString(heap, s);
      return;
    case 8:
    case 9:
      if (count) result.SetNumber(heap, IndexOfUnits(p, s, arguments, count, index == 9));
      return;
    case 10:
    case 11:
    case 13: {
      if (!count) return;
      s32 start = IntegerOf(p, arguments[0]);
      s32 end = length;
      if (index == 13) {
        // A negative start counts from the end and stops at 0: with length 5, -2 becomes 3 and -9
        // becomes 0.
        if (start < 0) start = static_cast<s64>(length) + start < 0 ? 0 : length + start;
        const s64 units = IsAbsent(arguments, count, 1) ? length : IntegerOf(p, arguments[1]);
        // Summed in 64 bits, since start plus a huge count would not fit in 32. With length 5,
        // start 2 and count 2 the range ends at 4.
        const s64 last = start + units;
        // A negative count gives an empty range, not an end counted from the end.
        end = last > length ? length : last < start ? start : static_cast<s32>(last);
      } else if (!IsAbsent(arguments, count, 1)) {
        end = IntegerOf(p, arguments[1]);
      }
      if (index == 11)
        ClampSubstringRange(length, start, end);
      else
        ClampSliceRange(length, start, end);
      result.SetString(heap, s.Substring(start, end));
      return;
    }
    case 12:
      SplitText(p, s, arguments, count, result);
      return;
    default:
      return;
  }
}

void ChangeCase::Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value*, u32, Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  if (index > 1) return;
  const String s = ThisText(p, self);
  // The letters are changed in a private copy, which is freed once the result is set. Bytes above
  // 127 match neither range and pass through unchanged.
  char* text = Context::DuplicateString(heap, s.Text());
  if (!text) return;
  for (char* c = text; *c; ++c) {
    const u32 byte = static_cast<u8>(*c);
    if (index == 0 && IsLowerAscii(byte)) *c = static_cast<char>(byte - 32);
    if (index == 1 && IsUpperAscii(byte)) *c = static_cast<char>(byte + 32);
  }
  result.SetString(heap, text);
  MemFree(text);
}

}  // namespace Wisp
