// The player's growable character buffer: NUL-terminated text in the heap of an owner
// context, grown in steps of 32 bytes below 1024 bytes of capacity and 256 above, each
// allocation rounded up to the buffer's granularity; a pool block with room is reused in
// place. A buffer without a context never allocates and ignores every change. A failed
// growth leaves the text unchanged; no length passes 2^31 bytes.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class Context;

class StringBuffer {
 public:
  // Empty. The granularity exponent g gives the rounding mask 2^g - 1 (g outside 0..9: 31).
  StringBuffer(Context* context, int granularity);
  // Allocates the capacity at once (capacity 0 when that fails or is not positive).
  StringBuffer(Context* context, int capacity, int granularity);
  // A copy of the text (none for null).
  StringBuffer(Context* context, const char* text, int granularity);
  StringBuffer(const StringBuffer& other) : StringBuffer(nullptr, 5) { CopyConstruct(other); }
  ~StringBuffer();

  // Takes the other's context and mask and a copy of its text when it has one.
  void CopyConstruct(const StringBuffer& other);
  // Exactly length + 1 bytes holding the text. Nothing for the buffer's own data, a null
  // text or no context; empty with capacity 0 when the block cannot be had. The text may
  // lie inside the buffer's data.
  void Assign(const char* text);
  // As Assign with at most n bytes of the text.
  void AssignN(const char* text, u32 n);
  StringBuffer& operator=(const char* text) {
    Assign(text);
    return *this;
  }
  // The other's text, or empty (freed) when it has none.
  StringBuffer& operator=(const StringBuffer& other);
  // Takes a heap block holding length bytes and a NUL (capacity length + 1). Needs a
  // context and a block; false otherwise.
  bool Adopt(char* block, u32 length);
  // Empties the other buffer; this one takes its data when it has a context (a block it
  // cannot take is freed).
  void TakeFrom(StringBuffer& other);
  // The data (null when none) and its length; the buffer is emptied without freeing.
  char* Detach(u32* length);

  // Room for size bytes (the NUL counted). False without a context, past 2^31 bytes or
  // on no memory, the text then unchanged.
  bool Reserve(u64 size);
  bool AppendChar(char c);
  // Null does nothing. The text may lie inside the buffer's own data.
  bool Append(const char* text);
  StringBuffer& AppendBuffer(const StringBuffer& other) {
    Append(other.m_Data);
    return *this;
  }
  StringBuffer& AppendText(const char* text) {
    Append(text);
    return *this;
  }
  // Two upper-case hexadecimal digits, high nibble first.
  bool AppendHexByte(u8 b);
  // At most the first three bytes of the text, stopping at its NUL.
  bool AppendThree(const char* text);
  // Digits 0-9 then a-z in base 2..36 (other bases: nothing), "-" before negatives.
  bool AppendInt(s32 value, int base);

  // Cuts the text to n bytes when n is below the length.
  void Truncate(u32 n);
  // The output takes this buffer's context and mask 31 and a copy of bytes from..to
  // inclusive (to -1: the last), when 0 <= from <= to < length; else it stays empty.
  void Substring(StringBuffer& out, s32 from, s32 to) const;
  // True for the same buffer; texts compared without ASCII case when both exist; else
  // true only when both have none.
  bool Equals(const StringBuffer& other) const;
  bool EqualsText(const char* text) const;
  // The byte at the position as a signed char's value; NaN outside 0 .. length - 1.
  double CharCodeAt(s32 position) const;
  // A copy of the text ("" for none) in the buffer's context's heap; null without a
  // context or on no memory. The caller frees it.
  char* CopyToHeap() const;

  const char* Data() const { return m_Data; }
  const char* CStr() const { return m_Data ? m_Data : ""; }
  u32 Length() const { return m_Length; }
  u32 Capacity() const { return m_Capacity; }
  u32 Mask() const { return m_Mask; }
  Context* Owner() const { return m_Owner; }

  static constexpr u64 kMaxBytes = u64(1) << 31;

 private:
  void FreeData();
  // Copies n bytes (and a NUL) into a new exact block and frees the old one.
  void Replace(const char* text, u32 n);

  char* m_Data = nullptr;
  u32 m_Length = 0;
  u32 m_Capacity = 0;
  u32 m_Mask = 31;
  Context* m_Owner = nullptr;
};

}  // namespace Wisp
