/*
 * Sorts the elements of a script array by reordering slot numbers instead of values. Run loads
 * copies of the elements, a quicksort brings the slots roughly into order and an insertion pass
 * finishes the job. Flags then decide whether the order is reversed, duplicates are reported, the
 * slot numbers are answered or the values are written back. One instance serves one Run, because
 * loading sets the block pointers without freeing earlier ones.
 */
#include "wisp/classes/arraysort.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

// A 64-bit difference of two 32-bit integers cannot overflow: 2147483647 - (-2147483648) is
// 4294967295 and still has sign 1.
s32 SignOf(s64 d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

}  // namespace

ArraySort::ArraySort(Player& player, ScriptObject* compare, std::vector<std::string> fields, u32 flags, bool sortOn)
    : m_Player(player), m_Compare(compare), m_Fields(std::move(fields)), m_Flags(flags), m_SortOn(sortOn ? 1 : 0) {
  if (m_Compare) m_Compare->AddRef();
}

ArraySort::~ArraySort() {
  Context* heap = m_Player.GetContext();
  // The null tests matter when Load gives up on the size: m_Count is set by then but no block
  // exists. m_Owned marks the texts made by MakeText; the rest are borrowed and must not be freed.
  for (u32 i = 0; m_Values && i < m_Count; ++i) m_Values[i].Release(heap);
  for (u32 i = 0; m_Texts && i < m_Count; ++i)
    if (m_Owned[i]) MemFree(const_cast<char*>(m_Texts[i]));
  MemFree(m_Values);
  MemFree(m_Index);
  MemFree(m_Texts);
  MemFree(m_Owned);
  MemFree(m_Stack);
  MemFree(m_Numbers);
  MemFree(m_IsNumber);
  if (m_Compare) m_Compare->Release();
}

bool ArraySort::Load(ScriptObject* array) {
  Context* heap = m_Player.GetContext();
  const s32 length = array->GetLength();
  m_Count = length > 0 ? static_cast<u32>(length) : 0;
  const u64 count = m_Count ? m_Count : 1;
  if (count * sizeof(Value) > 0x7FFFFFFF) return false;
  m_Values = static_cast<Value*>(Context::AllocBlock(heap, static_cast<u32>(count * sizeof(Value))));
  m_Index = static_cast<u32*>(Context::AllocBlock(heap, static_cast<u32>(count * sizeof(u32))));
  m_Texts = static_cast<const char**>(Context::AllocBlock(heap, static_cast<u32>(count * sizeof(char*))));
  m_Owned = static_cast<u8*>(Context::AllocBlock(heap, static_cast<u32>(count)));
  m_Stack = static_cast<u32*>(Context::AllocBlock(heap, kStackEntries * sizeof(u32)));
  if (!m_Values || !m_Index || !m_Texts || !m_Owned || !m_Stack) {
    m_Count = 0;  // nothing was copied yet; the destructor frees the blocks
    return false;
  }
  std::memset(m_Texts, 0, count * sizeof(char*));
  std::memset(m_Owned, 0, count);
  for (u32 i = 0; i < m_Count; ++i) {
    // The block is raw memory, so each slot must become a valid undefined value before it is
    // assigned or released; holes in the array stay undefined.
    m_Values[i].word = Value::kUndefined;
    m_Index[i] = i;
  }
  // The elements are the members with integer names below the count: one walk over the
  // member table reads them all.
  for (u32 k = 0; k < array->MemberCount(); ++k) {
    const Member* member = array->MemberAt(k);
    const s32 i = member->name->IntegerValue();
    if (member->name->IsInteger() && i >= 0 && static_cast<u32>(i) < m_Count)
      m_Values[i].AssignThroughBox(heap, member->value);
  }
  if ((m_Flags & kNumeric) && !m_Compare && !m_SortOn) {
    m_Numbers = static_cast<double*>(Context::AllocBlock(heap, static_cast<u32>(count * sizeof(double))));
    m_IsNumber = static_cast<u8*>(Context::AllocBlock(heap, static_cast<u32>(count)));
    // Compare tests only m_Numbers before reading both tables, so both exist or neither does.
    // Without them the comparison falls back to CompareValues.
    if (!m_Numbers || !m_IsNumber) {
      MemFree(m_Numbers);
      MemFree(m_IsNumber);
      m_Numbers = nullptr;
      m_IsNumber = nullptr;
    }
    for (u32 i = 0; m_Numbers && i < m_Count; ++i) {
      m_IsNumber[i] = m_Values[i].IsNumber() ? 1 : 0;
      m_Numbers[i] = m_IsNumber[i] ? m_Values[i].GetNumber() : 0;
    }
  }
  return true;
}

// Position i takes m_Values[m_Index[i]] from the loaded copies, so a store cannot destroy a value
// needed later: for c, a, b the index is 1, 2, 0 and the positions receive a, b, c.
void ArraySort::WriteBack(ScriptObject* array) {
  Context* heap = m_Player.GetContext();
  // Elements that moved are stored over their members in place; where the member table
  // cannot take a plain store (watches, accessors, read-only or bound members, holes) the
  // store goes through SetMember. Nothing is deleted first: that would close up the member
  // table once per moved element.
  u8* done = static_cast<u8*>(Context::AllocBlock(heap, m_Count ? m_Count : 1));
  if (done) {
    std::memset(done, 0, m_Count);
    const bool watched = array->Extension()->watches != nullptr;
    constexpr u32 kPlainStore =
        ScriptObject::kReadOnly | ScriptObject::kClipBound | ScriptObject::kTextVariable | ScriptObject::kStoreClears;
    for (u32 k = 0; !watched && k < array->MemberCount(); ++k) {
      Member* member = array->MemberAt(k);
      const s32 i = member->name->IntegerValue();
      if (!member->name->IsInteger() || i < 0 || static_cast<u32>(i) >= m_Count || m_Index[i] == static_cast<u32>(i) ||
          member->accessors || (member->flags & kPlainStore))
        continue;
      member->value.AssignThroughBox(heap, m_Values[m_Index[i]]);
      done[i] = 1;
    }
  }
  for (u32 i = 0; i < m_Count; ++i) {
    if (m_Index[i] == i || (done && done[i])) continue;
    InternedName* name = m_Player.InternIndex(static_cast<s32>(i));
    Value copy;
    copy.Assign(heap, m_Values[m_Index[i]]);
    if (name) array->SetMember(name, copy, false, 0, 0);
    copy.Release(heap);
    InternedName::Release(name);
  }
  MemFree(done);
}

// Folds only ASCII A to Z, so 'Q' (81) becomes 'q' (113) and other bytes stay. The caller owns the
// text and frees it with MemFree.
char* ArraySort::MakeText(const Value& value) {
  char* text = m_Player.ValueToString(value);
  if (text && (m_Flags & kCaseInsensitive))
    for (char* c = text; *c; ++c)
      if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c + 32);
  return text;
}

// A slot of 0 or more must be the place of value in m_Values, since the text is cached under it
// for the whole sort. Slot -1 is for temporaries: text made for them comes back in scratch for the
// caller to free, and scratch stays null when the text is borrowed.
const char* ArraySort::TextFor(const Value& value, s32 slot, char*& scratch) {
  const bool direct = value.GetType() == Value::kString && !(m_Flags & kCaseInsensitive);
  if (slot >= 0 && m_Texts) {
    if (!m_Texts[slot]) {
      if (direct) {
        m_Texts[slot] = value.GetStringText();
      } else {
        char* made = MakeText(value);
        m_Texts[slot] = made ? made : "";
        m_Owned[slot] = made ? 1 : 0;
      }
    }
    return m_Texts[slot];
  }
  if (direct) return value.GetStringText();
  scratch = MakeText(value);
  return scratch ? scratch : "";
}

// Values are compared as numbers only under kNumeric and when both sides are numbers; otherwise
// the bytes of their texts decide, so 10 comes before 9 because '1' is below '9'.
s32 ArraySort::CompareValues(const Value& a, const Value& b, s32 slotA, s32 slotB) {
  if ((m_Flags & kNumeric) && a.IsNumber() && b.IsNumber()) {
    const Value& x = a.Inner();
    const Value& y = b.Inner();
    if (x.GetTag() == Value::kInteger && y.GetTag() == Value::kInteger)
      return SignOf(static_cast<s64>(x.GetInteger()) - y.GetInteger());
    const double p = x.GetNumber();
    const double q = y.GetNumber();
    if (std::isnan(p) || std::isnan(q)) return -1;
    return p > q ? 1 : p < q ? -1 : 0;
  }
  char* scratchA = nullptr;
  char* scratchB = nullptr;
  const char* textA = TextFor(a, slotA, scratchA);
  const char* textB = TextFor(b, slotB, scratchB);
  const int order = std::strcmp(textA, textB);
  MemFree(scratchA);
  MemFree(scratchB);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The first field that differs decides, and later fields only break ties. A field missing from
// both objects counts as equal; one missing from a single object still goes through CompareValues.
// Slot -1 keeps these short-lived field values out of the text cache.
s32 ArraySort::CompareFields(const Value& a, const Value& b, s32 slotA, s32 slotB) {
  ScriptObject* objectA = a.AsObject();
  ScriptObject* objectB = b.AsObject();
  if (!objectA || !objectB) return CompareValues(a, b, slotA, slotB);
  Context* heap = m_Player.GetContext();
  for (const std::string& field : m_Fields) {
    Value fieldA;
    Value fieldB;
    const bool hasA = m_Player.GetMemberByName(objectA, field.c_str(), fieldA, 0);
    const bool hasB = m_Player.GetMemberByName(objectB, field.c_str(), fieldB, 0);
    const s32 order = hasA || hasB ? CompareValues(fieldA, fieldB, -1, -1) : 0;
    fieldA.Release(heap);
    fieldB.Release(heap);
    if (order) return order;
  }
  return 0;
}

// Both arguments are slots in m_Values, not positions in m_Index, so callers pass m_Index entries.
// A comparison function overrides the numeric and case flags.
s32 ArraySort::Compare(u32 a, u32 b) {
  if (m_Numbers && m_IsNumber[a] && m_IsNumber[b]) {
    // The default rule's numeric order on the numbers read at the load.
    const double p = m_Numbers[a];
    const double q = m_Numbers[b];
    if (std::isnan(p) || std::isnan(q)) return -1;
    return p > q ? 1 : p < q ? -1 : 0;
  }
  if (!m_Compare) {
    const s32 slotA = static_cast<s32>(a);
    const s32 slotB = static_cast<s32>(b);
    return m_SortOn ? CompareFields(m_Values[a], m_Values[b], slotA, slotB)
                    : CompareValues(m_Values[a], m_Values[b], slotA, slotB);
  }
  Context* heap = m_Player.GetContext();
  Value arguments[2];
  arguments[0].Assign(heap, m_Values[a]);
  arguments[1].Assign(heap, m_Values[b]);
  Value function;
  function.InitObject(heap, m_Compare);
  Value answer;
  m_Player.CallValue(nullptr, function, arguments, 2, answer);
  const double number = m_Player.ToNumber(answer);
  for (Value* v : {&arguments[0], &arguments[1], &function, &answer}) v->Release(heap);
  // Held to the 32-bit range before the truncation; NaN counts as equal.
  if (std::isnan(number)) return 0;
  if (number >= 2147483647.0) return 0x7FFFFFFF;
  if (number <= -2147483648.0) return -0x7FFFFFFF - 1;
  // Truncation drops fractions, so an answer of 0.5 or -0.9 counts as equal.
  return static_cast<s32>(number);
}

void ArraySort::QuickSort() {
  if (m_Count < 2) return;
  m_Top = 0;
  auto push = [this](u32 low, u32 high) {
    // A short range, or one the full stack cannot take, is left to the insertion pass.
    if (high < low || high - low < kInsertionRange || m_Top + 2 > kStackEntries) return;
    m_Stack[m_Top++] = low;
    m_Stack[m_Top++] = high;
  };
  push(0, m_Count - 1);
  // A range taken here needs at least three entries for the cursors, so kInsertionRange must not
  // fall below 2.
  while (m_Top) {
    const u32 high = m_Stack[--m_Top];
    const u32 low = m_Stack[--m_Top];
    // The middle entry moves to high - 1, then three conditional swaps put the smallest of the
    // three at low and the median at high - 1: 7, 3, 5 become 3, 5, 7 and the pivot is 5.
    Swap(low + (high - low) / 2, high - 1);
    if (Compare(m_Index[low], m_Index[high - 1]) > 0) Swap(low, high - 1);
    if (Compare(m_Index[low], m_Index[high]) > 0) Swap(low, high);
    if (Compare(m_Index[high - 1], m_Index[high]) > 0) Swap(high - 1, high);
    const u32 pivot = m_Index[high - 1];
    // The cursors stay inside (low, high - 1) whatever the comparisons answer.
    u32 i = low;
    u32 j = high - 1;
    for (;;) {
      while (++i < high - 1 && Compare(m_Index[i], pivot) < 0) {
      }
      while (--j > low && Compare(m_Index[j], pivot) > 0) {
      }
      if (i >= j) break;
      Swap(i, j);
    }
    Swap(i, high - 1);
    // The larger part first, so that the smaller is taken next and the stack stays shallow.
    const u32 left = i - 1 - low;
    const u32 right = high - (i + 1);
    if (left > right) {
      push(low, i - 1);
      push(i + 1, high);
    } else {
      push(i + 1, high);
      push(low, i - 1);
    }
  }
}

// Runs over the whole index, so it also orders the short ranges and those a full stack refused.
// Equal neighbours are not swapped.
void ArraySort::InsertionPass() {
  for (u32 i = 1; i < m_Count; ++i)
    for (u32 j = i; j > 0 && Compare(m_Index[j - 1], m_Index[j]) >= 1; --j) Swap(j - 1, j);
}

bool ArraySort::Run(ScriptObject* array, Value& result) {
  if (!array || !Load(array)) return false;
  Context* heap = m_Player.GetContext();
  QuickSort();
  InsertionPass();
  // The bound j is one past the last entry to swap, which keeps an empty index from underflowing;
  // five entries swap 0 with 4 and 1 with 3.
  if (m_Flags & kDescending)
    for (u32 i = 0, j = m_Count; i + 1 < j; ++i, --j) Swap(i, j - 1);
  // Equal elements are neighbours after sorting, so one pass finds them. It comes before the write
  // back, so a duplicate answers 0 and leaves the array unchanged.
  if (m_Flags & kUniqueSort)
    for (u32 i = 1; i < m_Count; ++i)
      if (Compare(m_Index[i - 1], m_Index[i]) == 0) {
        result.SetNumber(heap, 0);
        return true;
      }
  // The answer lists original positions in sorted order: 30, 10, 20 sorted as numbers gives 1, 2,
  // 0. The array itself is not reordered.
  if (m_Flags & kReturnIndexedArray) {
    ScriptObject* indices = m_Player.CreateArray();
    if (!indices) return false;
    for (u32 i = 0; i < m_Count; ++i) {
      Value v;
      v.SetNumber(heap, m_Index[i]);
      indices->PushElement(v, 0, 0);
    }
    result.SetObject(heap, indices);
    indices->Release();
    return true;
  }
  WriteBack(array);
  result.SetObject(heap, array);
  return true;
}

}  // namespace Wisp
