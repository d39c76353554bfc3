// The sort of Array's sort and sortOn. The elements are copied once (with their counts) and
// an index array over the copy is ordered: a quicksort with an explicit stack of 66 entries
// leaves ranges of up to 10 entries to one final insertion pass, which alone orders short
// arrays and keeps their equal elements in order. Elements are written back once, at the
// end, only where one moved; a compare function that changes the array meanwhile changes
// nothing the sort reads. Comparisons that contradict each other (a random compare
// function, NaN) still end the sort with every cursor inside the array.
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

class Player;

class ArraySort {
 public:
  enum Flags : u32 {
    kCaseInsensitive = 1, kDescending = 2, kUniqueSort = 4, kReturnIndexedArray = 8, kNumeric = 16
  };
  static constexpr u32 kStackEntries = 66;
  // Ranges whose high - low is below this are left to the insertion pass.
  static constexpr u32 kInsertionRange = 10;

  // compare: a script function or null; fields: the field names of sortOn (empty for sort).
  ArraySort(Player& player, ScriptObject* compare, std::vector<std::string> fields, u32 flags, bool sortOn);
  ~ArraySort();
  ArraySort(const ArraySort&) = delete;
  ArraySort& operator=(const ArraySort&) = delete;

  // Sorts the array's elements 0 to length - 1: result becomes the array, 0 for a
  // UNIQUESORT that met two equal elements, or a new Array of the sorted indices for
  // RETURNINDEXEDARRAY (the array then unchanged). False, result untouched and the array
  // unchanged, when memory ran out.
  bool Run(ScriptObject* array, Value& result);

  // The comparison of the copied elements a and b: negative when a goes first.
  s32 Compare(u32 a, u32 b);
  // The default rule: numbers under NUMERIC, else the texts as unsigned bytes (lower-cased
  // under CASEINSENSITIVE); -1, 0 or 1. The text slots (or -1) name cached texts.
  s32 CompareValues(const Value& a, const Value& b, s32 slotA, s32 slotB);
  // sortOn's rule over the field names in order.
  s32 CompareFields(const Value& a, const Value& b, s32 slotA, s32 slotB);

 private:
  bool Load(ScriptObject* array);
  void WriteBack(ScriptObject* array);
  void QuickSort();
  void InsertionPass();
  void Swap(u32 i, u32 j) {
    const u32 t = m_Index[i];
    m_Index[i] = m_Index[j];
    m_Index[j] = t;
  }
  // The text of the value for the byte comparison: the cached text of an element slot,
  // else a text kept in scratch.
  const char* TextFor(const Value& value, s32 slot, char*& scratch);
  char* MakeText(const Value& value);

  Player& m_Player;
  ScriptObject* m_Compare;
  std::vector<std::string> m_Fields;
  Value* m_Values = nullptr;
  u32* m_Index = nullptr;
  u32 m_Count = 0;
  // Element texts made on first use (null: not yet); owned where m_Owned says so.
  const char** m_Texts = nullptr;
  u8* m_Owned = nullptr;
  // Under NUMERIC with the default rule: each element's number, and whether it is one.
  double* m_Numbers = nullptr;
  u8* m_IsNumber = nullptr;
  u32* m_Stack = nullptr;
  u32 m_Top = 0;
  u32 m_Flags;
  u8 m_SortOn;
};

}  // namespace Wisp
