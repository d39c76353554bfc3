// The Array class (native set 252): an Array is an object of kind 7 whose elements are the
// members named by their decimal index and whose "length" counts them; the methods work
// through the object model's element services. sort and sortOn go through ArraySort.
#include <string>
#include <utility>
#include <vector>

#include "wisp/classes/arraysort.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

void PushCopy(Context* heap, ScriptObject* array, const Value& value) {
  Value copy;
  copy.Assign(heap, value);
  array->PushElement(copy, 0, 0);
  copy.Release(heap);
}

// Appends the elements first to end - 1 of the source.
void PushRange(Context* heap, ScriptObject* target, ScriptObject* source, s32 first, s32 end) {
  for (s32 i = first; i < end; ++i) {
    Value element;
    source->GetElement(i, element);
    target->PushElement(element, 0, 0);
    element.Release(heap);
  }
}

// Serves Array both as a constructor and as a plain function. Construction turns self into an
// Array and leaves result alone, while a plain call makes a new Array and answers it through
// result; if none can be made, result stays as it was.
void ConstructArray(Player& p, ScriptObject* self, Value* arguments, u32 count, Value& result) {
  Context* heap = p.GetContext();
  const bool construct = IsNativeConstruction(p, self);
  ScriptObject* array = construct ? self : p.CreateArray();
  if (!array) return;
  if (construct) {
    array->SetKindCode(ScriptObject::kArrayKind);
  } else {
    result.SetObject(heap, array);
    array->Release();
  }
  // A single number is a length, not an element: Array(3) has length 3 and 2.7 truncates to 2,
  // while Array("3") and Array(3, 4) store their arguments as elements.
  if (count == 1 && arguments[0].IsNumber()) {
    // A length outside 0 to 2^28 (negative, NaN, huge) gives an empty Array.
    const double length = arguments[0].GetNumber();
    array->SetLength(length >= 0 && length <= ArrayClass::kMaxLength ? static_cast<s32>(length) : 0, true);
    return;
  }
  array->SetLength(0, true);
  for (u32 i = 0; i < count; ++i) PushCopy(heap, array, arguments[i]);
}

// Builds the text in one buffer, with the separator before each element but the first: 1, 2, 3
// with "-" gives 1-2-3. A failed append leaves result unset.
void JoinElements(Player& p, ScriptObject* self, const char* separator, Value& result) {
  Context* heap = p.GetContext();
  // An Array holding itself (directly or further down) would join itself without end: the
  // nesting stops at the player's call depth and the innermost join answers nothing.
  if (p.NativeCallDepth() > Player::kCallDepthLimit) return;
  StringBuffer buffer(heap, 5);
  const s32 length = self->GetLength();
  for (s32 i = 0; i < length; ++i) {
    if (i && !buffer.Append(separator)) return;
    Value element;
    self->GetElement(i, element);
    const bool appended = p.AppendValueText(element, buffer);
    element.Release(heap);
    if (!appended) return;
  }
  u32 size = 0;
  char* text = buffer.Data() ? buffer.Detach(&size) : nullptr;
  result.SetString(heap, text ? text : "");
  MemFree(text);
}

// Removes a run of elements, answers them in a new Array and puts the extra arguments in their
// place. An absent start, an undefined count or a negative count returns before the array or
// result is touched.
void SpliceElements(Player& p, ScriptObject* self, Value* arguments, u32 count, Value& result) {
  Context* heap = p.GetContext();
  if (IsAbsent(arguments, count, 0)) return;
  const s32 length = self->GetLength();
  s32 start = IntegerOf(p, arguments[0]);
  s32 end = length;
  ClampSliceRange(length, start, end);
  s32 removed = length - start;
  if (count >= 2) {
    if (arguments[1].GetType() == Value::kUndefined) return;
    const s32 wanted = IntegerOf(p, arguments[1]);
    if (wanted < 0) return;
    // The count can only shrink what lies after start, so start + removed never passes length. For
    // five elements, start 1 and count 2, removed goes from 4 to 2.
    if (wanted < removed) removed = wanted;
  }
  ScriptObject* answer = p.CreateArray();
  if (!answer) return;
  PushRange(heap, answer, self, start, start + removed);
  // The array becomes the elements before start, the items, then the elements after.
  std::vector<Value> after(static_cast<size_t>(length - start - removed));
  // The tail is read out before the first store, because more items than removed elements would
  // overwrite it. In the five-element example with one item, elements 3 and 4 are saved here, the
  // item goes to 1, the tail to 2 and 3, and at ends at 4.
  for (s32 i = start + removed; i < length; ++i) self->GetElement(i, after[static_cast<size_t>(i - start - removed)]);
  const u32 items = count > 2 ? count - 2 : 0;
  s32 at = start;
  for (u32 k = 0; k < items; ++k) {
    Value copy;
    copy.Assign(heap, arguments[2 + k]);
    self->SetElement(at++, copy, 0);
    copy.Release(heap);
  }
  for (Value& element : after) {
    self->SetElement(at++, element, 0);
    element.Release(heap);
  }
  // Setting the length to at cuts off old elements left past the end when fewer items came in than
  // were removed.
  self->SetLength(at, true);
  result.SetObject(heap, answer);
  answer->Release();
}

void SortElements(Player& p, ScriptObject* self, Value* arguments, u32 count, bool sortOn, Value& result) {
  ScriptObject* compare = nullptr;
  u32 flags = 0;
  std::vector<std::string> fields;
  if (sortOn) {
    if (!count) return;
    auto add = [&](const Value& name) {
      char* text = p.ValueToString(name);
      fields.emplace_back(text ? text : "");
      MemFree(text);
    };
    ScriptObject* list = arguments[0].AsObject();
    if (list && list->IsArray()) {
      const s32 length = list->GetLength();
      for (s32 i = 0; i < length; ++i) {
        Value name;
        list->GetElement(i, name);
        add(name);
        name.Release(p.GetContext());
      }
    } else {
      add(arguments[0]);
    }
  } else if (count) {
    // For sort the first argument is either an object, used as the comparison function, or a
    // number, used as flags; another type returns with the array unsorted and result unset.
    if (arguments[0].AsObject())
      compare = arguments[0].AsObject();
    else if (arguments[0].IsNumber())
      flags = static_cast<u32>(IntegerOf(p, arguments[0]));
    else
      return;
  }
  // Numeric flags in second place serve both forms and replace flags taken from the first
  // argument.
  if (count >= 2 && arguments[1].IsNumber()) flags = static_cast<u32>(IntegerOf(p, arguments[1]));
  ArraySort sorter(p, compare, std::move(fields), flags, sortOn);
  sorter.Run(self, result);
}

}  // namespace

void ArrayClass::Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                         Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  // Handled before the self test because a plain call makes its own Array.
  if (index == 0) {
    ConstructArray(p, self, arguments, count, result);
    return;
  }
  if (!self) return;
  const s32 length = self->GetLength();
  switch (index) {
    case 1:
      for (u32 i = 0; i < count; ++i) PushCopy(heap, self, arguments[i]);
      result.SetNumber(heap, self->GetLength());
      return;
    case 2:
      self->PopElement(&result);
      return;
    case 3: {
      ScriptObject* joined = p.CreateArray();
      if (!joined) return;
      PushRange(heap, joined, self, 0, length);
      for (u32 i = 0; i < count; ++i) {
        ScriptObject* other = arguments[i].AsObject();
        // Array arguments are opened one level only: [1] joined with [2, [3]] and 4 gives [1, 2,
        // [3], 4].
        if (other && other->IsArray())
          PushRange(heap, joined, other, 0, other->GetLength());
        else
          PushCopy(heap, joined, arguments[i]);
      }
      result.SetObject(heap, joined);
      joined->Release();
      return;
    }
    case 4:
      if (length <= 0) return;
      self->GetElement(0, result);
      self->ShiftElements(-1);
      return;
    case 5:
      if (count) {
        // The gap is opened once for all arguments, which keeps their order: [3] with 1 and 2
        // moves 3 to index 2 and becomes [1, 2, 3].
        self->ShiftElements(static_cast<s32>(count));
        for (u32 i = 0; i < count; ++i) {
          Value copy;
          copy.Assign(heap, arguments[i]);
          self->SetElement(static_cast<s32>(i), copy, 0);
          copy.Release(heap);
        }
      }
      result.SetNumber(heap, self->GetLength());
      return;
    case 6: {
      s32 start = count ? IntegerOf(p, arguments[0]) : 0;
      s32 end = IsAbsent(arguments, count, 1) ? length : IntegerOf(p, arguments[1]);
      ClampSliceRange(length, start, end);
      ScriptObject* part = p.CreateArray();
      if (!part) return;
      PushRange(heap, part, self, start, end);
      result.SetObject(heap, part);
      part->Release();
      return;
    }
    case 7:
    case 9: {
      // The separator stays null for index 9 and for a call without arguments, which both use a
      // comma; a null from a failed conversion skips the join and leaves result unset.
      char* separator = index == 7 && count ? p.ValueToString(arguments[0]) : nullptr;
      if (index == 9 || !count || separator) JoinElements(p, self, separator ? separator : ",", result);
      MemFree(separator);
      return;
    }
    case 8:
      SpliceElements(p, self, arguments, count, result);
      return;
    case 10:
    case 12:
      SortElements(p, self, arguments, count, index == 12, result);
      return;
    case 11:
      // Swaps pairs inward; with an odd length the middle element stays. Both ends are read before
      // either is stored, or the first store would lose a value.
      for (s32 i = 0, j = length - 1; i < j; ++i, --j) {
        Value low;
        Value high;
        self->GetElement(i, low);
        self->GetElement(j, high);
        self->SetElement(i, high, 0);
        self->SetElement(j, low, 0);
        low.Release(heap);
        high.Release(heap);
      }
      result.SetObject(heap, self);
      return;
    default:
      return;
  }
}

}  // namespace Wisp
