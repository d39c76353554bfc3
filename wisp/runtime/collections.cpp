/*
 * Holds the parts of the containers that need no template: name hashing and comparison for the
 * keyed table, and the assignments to wide counted strings.
 */
#include "wisp/runtime/collections.h"

#include "wisp/runtime/text.h"

namespace Wisp {

u32 KeyedHashTableBase::BucketOf(const SharedString& name) {
  u32 h = 0;
  const char* text = name.Data();
  // Bytes count as signed, so 0xFF subtracts 1. "ab" gives 97 * 33 + 98 = 3299, which lands in
  // bucket 6.
  for (u32 i = 0; i < name.Length(); ++i) h = h * 33 + static_cast<u32>(static_cast<s32>(static_cast<signed char>(text[i])));
  return h % kBucketCount;
}

bool KeyedHashTableBase::SameName(const SharedString& a, const SharedString& b) { return a == b; }

bool AssignWide(SharedWideString& string, const char16_t* text, u32 length) {
  if (!text) {
    string.Release();
    return true;
  }
  return string.Assign(text, length);
}

bool AssignWide(SharedWideString& string, const char16_t* text) {
  return AssignWide(string, text, text ? WideStrLength(text) : 0);
}

bool AssignWidened(SharedWideString& string, const char* text, u32 length) {
  if (!text) {
    string.Release();
    return true;
  }
  char16_t small[128] = {};
  char16_t* wide = small;
  if (length >= 128) {
    HeapOwner* owner = string.Owner();
    wide = static_cast<char16_t*>(MemAlloc(&owner, nullptr, 2 * (length + 1), 0, 0));
    if (!wide) return false;
  }
  // Going through u8 keeps high bytes positive: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (u32 i = 0; i < length; ++i) wide[i] = static_cast<u8>(text[i]);
  const bool ok = string.Assign(wide, length);
  if (wide != small) MemFree(wide);
  return ok;
}

}  // namespace Wisp
