// The runtime's counted texts: copy-on-write buffers of 8-bit or 16-bit characters,
// allocated through the player heap for an owner. A copy shares the buffer (atomic
// count); a change first makes the buffer the string's own, with exactly the room asked.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "wisp/runtime/heap.h"

namespace Wisp {

template <class Char>
class BasicSharedString {
 public:
  // The counted buffer: count, length, capacity (characters, the terminator counted), text.
  struct Buffer {
    std::atomic<u32> count;
    u32 length;
    u32 capacity;
    Char* Text() { return reinterpret_cast<Char*>(this + 1); }
  };
  static_assert(sizeof(Buffer) == 12, "count, length and capacity are three 32-bit words");

  explicit BasicSharedString(HeapOwner* owner = nullptr) : m_Owner(owner) {}
  BasicSharedString(const BasicSharedString& other) : m_Owner(other.m_Owner), m_Data(other.Share()) {}
  BasicSharedString& operator=(const BasicSharedString& other) {
    if (other.m_Data != m_Data) {
      Buffer* shared = other.Share();
      Release();
      m_Data = shared;
    }
    return *this;
  }
  ~BasicSharedString() { Release(); }

  // With a null source the string becomes empty; otherwise it holds the length's characters.
  // False when no buffer could be had (the string is then left empty).
  bool Assign(const Char* text, u32 length);
  // Appends the characters, which may lie inside this string's own buffer. False on no memory.
  bool Append(const Char* text, u32 length);
  bool Append(const BasicSharedString& other) { return Append(other.Data(), other.Length()); }
  // Makes the buffer this string's own with room for n more characters, copying the text when
  // asked. A shared or too small buffer is replaced by one of exactly length + n characters.
  bool MakeUnique(u32 more, bool copy);
  // Drops this string's reference (the last one frees the buffer) and empties it.
  void Release();

  // The text, never null: an empty buffer is made on demand (null only when that fails).
  const Char* CStr();
  // The text or null when empty, without making a buffer.
  const Char* Data() const { return m_Data ? m_Data->Text() : nullptr; }
  u32 Length() const { return m_Data ? m_Data->length : 0; }
  u32 Capacity() const { return m_Data ? m_Data->capacity : 0; }
  u32 ShareCount() const { return m_Data ? m_Data->count.load(std::memory_order_acquire) : 0; }
  bool SharesBufferWith(const BasicSharedString& other) const { return m_Data && m_Data == other.m_Data; }
  HeapOwner* Owner() const { return m_Owner; }
  // Equal lengths and characters; an empty and a missing text are equal.
  bool operator==(const BasicSharedString& other) const;

  // Bytes of a buffer for n characters, and of the empty buffer made on demand: 8-bit
  // buffers take n + 17 bytes (18 when empty), 16-bit ones 4n + 36 (40 when empty).
  static constexpr u32 BufferBytes(u32 characters) {
    return sizeof(Char) == 1 ? characters + 17 : 4 * characters + 36;
  }
  static constexpr u32 EmptyBufferBytes() { return sizeof(Char) == 1 ? 18 : 40; }

 private:
  Buffer* Share() const {
    if (m_Data) m_Data->count.fetch_add(1, std::memory_order_relaxed);
    return m_Data;
  }

  HeapOwner* m_Owner;
  Buffer* m_Data = nullptr;
};

using SharedString = BasicSharedString<char>;
using SharedWideString = BasicSharedString<char16_t>;

extern template class BasicSharedString<char>;
extern template class BasicSharedString<char16_t>;

}  // namespace Wisp
