// The core library's string: copies share one reference-counted buffer, and a
// string about to change while shared takes a private copy first. Buffers come
// from a library allocator through the allocation entries. Instantiated for
// 8-bit text (String) and 16-bit text (WString).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <new>

#include "keel/core/assert.h"
#include "keel/core/memalloc.h"
#include "keel/string/str.h"
#include "keel/string/strformat.h"

namespace Keel {

// Holds text in one allocated block: a header with the reference count, size and capacity, and the
// characters straight after it. A null m_string also means empty text, so methods test it before
// they touch the header. Changing methods get a writable block through MakeRoom, Grow, PrivateCopy
// or NewBuffer, then write the characters, the size and the terminator. That step may replace
// m_string, so pointers into the characters have to be taken or rebased after it. Blocks are
// created zero-filled with a capacity of at least size + 1, and several methods rely on this for
// their terminator.
template <class T>
class BasicString {
 public:
  static constexpr u32 kWhole = 0xFFFFFFFFu;

  BasicString() : m_allocator(DefaultAllocator()) {}
  explicit BasicString(MemInterface* allocator, bool ownsAllocator = true)
      : m_allocator(allocator), m_ownsAllocator(ownsAllocator) {}
  BasicString(const T* text) : m_allocator(DefaultAllocator()) { Set(text, text ? Str::Length(text) : 0); }
  BasicString(const T* text, u32 length) : m_allocator(DefaultAllocator()) { Set(text, length); }
  explicit BasicString(T c) : m_allocator(DefaultAllocator()) {
    // Capacity 2 is the character plus its terminator, which NewBuffer's zero fill has already
    // written.
    m_string = NewBuffer(2, 1);
    if (m_string) Chars(m_string)[0] = c;
  }
  BasicString(const BasicString& other)
      : m_allocator(other.m_allocator), m_ownsAllocator(other.m_ownsAllocator), m_string(other.m_string) {
    if (m_string) m_string->refCount.fetch_add(1);
  }
  ~BasicString() { Release(m_string); }

  BasicString& operator=(const BasicString& other) {
    // Equal pointers, including two nulls, mean the text is already shared, so the counts stay as
    // they are. Otherwise only a reference is taken, and no characters are copied here.
    if (this == &other || m_string == other.m_string) return *this;
    Buffer* taken = other.m_string;
    if (taken) taken->refCount.fetch_add(1);
    Release(m_string);
    m_string = taken;
    return *this;
  }

  // A null text empties the string.
  void Set(const T* text, u32 length) {
    if (!text) {
      Release(m_string);
      return;
    }
    MakeRoom(length);
    // MakeRoom(0) leaves a string without a buffer as it is, so there is nothing to write.
    if (!m_string) return;
    KEEL_ASSERT_TEXT(static_cast<u32>(m_string->capacity) >= length, "m_string->capacity >= len", "", kFile);
    std::memmove(Chars(m_string), text, length * sizeof(T));
    Chars(m_string)[length] = 0;
  }

  // Never null: a string without a buffer gets an empty one.
  const T* CStr() const {
    // Creating the buffer here is why m_string is mutable. If the allocation fails, the static
    // kEmpty is answered instead. A later change to the string can replace the buffer, so the
    // answered pointer should not be kept across one.
    if (!m_string) {
      m_string = NewBuffer(2, 0);
      if (!m_string) return kEmpty;
      Chars(m_string)[1] = 0;
    }
    return Chars(m_string);
  }

  bool IsEmpty() const { return !m_string || m_string->size == 0; }
  u32 Length() const { return m_string ? static_cast<u32>(m_string->size) : 0; }

  bool operator==(const BasicString& other) const {
    const u32 length = Length();
    if (length != other.Length()) return false;
    // The length test comes first because either buffer may be null when both lengths are 0; a
    // string without a buffer therefore equals one with an empty buffer. Comparing by size rather
    // than by terminator also covers text with embedded zeros.
    return length == 0 || std::memcmp(Chars(m_string), Chars(other.m_string), length * sizeof(T)) == 0;
  }
  bool operator!=(const BasicString& other) const { return !(*this == other); }

  void Resize(u32 newSize, T fill) {
    if (!m_string) {
      if (newSize == 0) return;
      m_string = NewBuffer(newSize + 1, newSize);
      if (m_string)
        for (u32 i = 0; i < newSize; ++i) Chars(m_string)[i] = fill;
      return;
    }
    if (newSize == 0) {
      Release(m_string);
      return;
    }
    const u32 oldSize = static_cast<u32>(m_string->size);
    // Growing and shrinking both build a new buffer, so strings sharing the old one keep their
    // text. "abc" resized to 5 with 'x' becomes "abcxx" in a buffer of capacity 6, whose last
    // character stays zero as the terminator.
    Buffer* fresh = NewBuffer(newSize + 1, newSize);
    if (!fresh) return;
    const u32 kept = oldSize < newSize ? oldSize : newSize;
    std::memcpy(Chars(fresh), Chars(m_string), kept * sizeof(T));
    for (u32 i = kept; i < newSize; ++i) Chars(fresh)[i] = fill;
    Release(m_string);
    m_string = fresh;
  }

  void ToLower() {
    if (!m_string) return;
    // This has to precede taking c, since it may replace the buffer.
    PrivateCopy();
    T* c = Chars(m_string);
    for (s32 i = 0; i < m_string->size; ++i) c[i] = Str::LowerChar(c[i]);
  }

  void Reserve(u32 n) {
    if (!m_string) {
      // n leaves out the terminator: Reserve(10) on a string without a buffer gives capacity 11
      // and size 0.
      if (n > 0) m_string = NewBuffer(n + 1, 0);
    } else if (static_cast<u32>(m_string->capacity) < n) {
      Grow(n - static_cast<u32>(m_string->size), true);
    }
  }

  // Replaces the content with count characters (kWhole: up to the terminator). The
  // source may lie inside this string's own buffer.
  void Assign(const T* chars, u32 count = kWhole) {
    if (!chars) count = 0;
    if (count == kWhole) count = Str::Length(chars);
    if (!m_string) {
      m_string = NewBuffer(count + 1, count);
      if (m_string && count) std::memcpy(Chars(m_string), chars, count * sizeof(T));
      return;
    }
    const u32 size = static_cast<u32>(m_string->size);
    // A shared buffer must not be written, and one whose size is below count is replaced without
    // looking at spare capacity. The new buffer never gets smaller than the old size: assigning 3
    // characters to a shared string of 5 gives capacity 6.
    if (m_string->refCount.load() > 1 || size < count) {
      Buffer* fresh = NewBuffer((size > count ? size : count) + 1, count);
      if (!fresh) return;
      // The old buffer is released only after this copy, because chars may point into it.
      if (count) std::memmove(Chars(fresh), chars, count * sizeof(T));
      Release(m_string);
      m_string = fresh;
    } else {
      KEEL_ASSERT_TEXT(static_cast<u32>(m_string->capacity) >= count, "m_string->capacity >= count", "", kFile);
      if (count) std::memmove(Chars(m_string), chars, count * sizeof(T));
    }
    m_string->size = static_cast<s32>(count);
    Chars(m_string)[count] = 0;
  }

  // The source may lie inside this string's own buffer.
  void Append(const T* chars, u32 count) {
    if (count == 0 || !chars) return;
    if (!m_string) {
      Reserve(count);
    } else {
      const T* own = Chars(m_string);
      // Grow may free the buffer that chars points into, so the source is remembered as an offset
      // and rebased on the new buffer. Appending a string's own last 2 of 6 characters uses offset
      // 4.
      const bool inside = chars >= own && chars <= own + m_string->size;
      const uptr offset = static_cast<uptr>(chars - own);
      Grow(count, true);
      if (inside && m_string) chars = Chars(m_string) + offset;
    }
    if (!m_string) return;
    if (static_cast<u32>(m_string->capacity - m_string->size) < count) {
      AssertFailed("(m_string->capacity - m_string->size) >= count", "", kFile, __LINE__);
      return;
    }
    std::memmove(Chars(m_string) + m_string->size, chars, count * sizeof(T));
    m_string->size += static_cast<s32>(count);
    Chars(m_string)[m_string->size] = 0;
  }
  void Append(const T* text) { Append(text, text ? Str::Length(text) : 0); }

  // count kWhole cuts the string at pos.
  void Erase(u32 pos, u32 count) {
    if (!m_string) return;
    const u32 size = static_cast<u32>(m_string->size);
    if (pos > size) {
      AssertFailed("pos <= m_string->size", "", kFile, __LINE__);
      return;
    }
    if (size == 0 || count == 0) return;
    PrivateCopy();
    T* c = Chars(m_string);
    // Tested before the clamp below, so that kWhole means cutting the tail and needs no move.
    if (count == kWhole) {
      m_string->size = static_cast<s32>(pos);
      c[pos] = 0;
      return;
    }
    // The difference cannot wrap because pos was checked against size. With size 10, pos 7 and
    // count 5, count becomes 3 and the new size is 7.
    if (count > size - pos) count = size - pos;
    std::memmove(c + pos, c + pos + count, (size - pos - count) * sizeof(T));
    m_string->size = static_cast<s32>(size - count);
    c[m_string->size] = 0;
  }

  s32 Find(T c, u32 from) const {
    if (!m_string) return -1;
    const T* chars = Chars(m_string);
    for (u32 i = from; i < static_cast<u32>(m_string->size); ++i)
      if (chars[i] == c) return static_cast<s32>(i);
    return -1;
  }

  s32 Find(const T* text, u32 from) const {
    if (!m_string || from >= static_cast<u32>(m_string->size) || !text) return -1;
    const u32 size = static_cast<u32>(m_string->size);
    const u32 length = Str::Length(text);
    if (length > size) return -1;
    const T* chars = Chars(m_string);
    // The bound keeps the comparison inside the text. An empty search text matches at from,
    // provided from is below the size.
    for (u32 i = from; i + length <= size; ++i)
      if (std::memcmp(chars + i, text, length * sizeof(T)) == 0) return static_cast<s32>(i);
    return -1;
  }

  BasicString Substring(u32 start, u32 end) const {
    BasicString result(m_allocator, m_ownsAllocator);
    // An empty or reversed range answers an empty string before end is checked, so it raises no
    // assertion even past the end of the text. Beyond the next check, end is at least 1 and within
    // the length, which guarantees that m_string is not null.
    if (start >= end) return result;
    if (end > Length()) {
      AssertFailed("end <= m_string->size", "", kFile, __LINE__);
      return result;
    }
    result.m_string = result.NewBuffer(end - start + 1, end - start);
    if (!result.m_string) return result;
    KEEL_ASSERT_TEXT(static_cast<u32>(result.m_string->capacity) >= end - start, "ret.m_string->capacity >= (end - start)",
                     "", kFile);
    std::memcpy(Chars(result.m_string), Chars(m_string) + start, (end - start) * sizeof(T));
    return result;
  }

  // Replaces the content with the formatted text; returns its length (0 leaves the string unchanged).
  u32 FormatV(const T* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    // The first pass has no target and only measures. It runs on a copy of args because the second
    // pass has to read the same arguments again.
    const u32 length = Str::FormatV(static_cast<T*>(nullptr), 0, format, measure);
    va_end(measure);
    if (length == 0) return 0;
    // The arguments may point into this string: its buffer stays alive until the end.
    Buffer* held = m_string;
    // The extra reference also makes the buffer count as shared, so MakeRoom moves to a new one
    // and the output is not written over text the arguments still refer to.
    if (held) held->refCount.fetch_add(1);
    MakeRoom(length);
    u32 result = 0;
    if (!m_string) {
      AssertFailed("m_string", "", kFile, __LINE__);
    } else {
      result = Str::FormatV(Chars(m_string), static_cast<u32>(m_string->capacity), format, args);
    }
    Release(held);
    return result;
  }
  u32 Format(const T* format, ...) {
    va_list args;
    va_start(args, format);
    const u32 result = FormatV(format, args);
    va_end(args);
    return result;
  }

 private:
  struct Buffer {
    std::atomic<s32> refCount;
    s32 size;
    s32 capacity;  // characters, terminator included
  };
  static constexpr const char* kFile = "inc\\keel/string/keelbasicstring";
  static constexpr T kEmpty[1] = {0};

  static T* Chars(Buffer* buffer) { return reinterpret_cast<T*>(buffer + 1); }

  // A buffer of capacity characters (terminator included) holding size characters.
  Buffer* NewBuffer(u32 capacity, u32 size) const {
    // The request is the characters plus a margin that covers the header: capacity 6 asks for 22
    // bytes of 8-bit text or 56 of 16-bit text.
    const u32 bytes = sizeof(T) == 1 ? capacity + 16 : 4 * capacity + 32;
    void* memory = MemAllocate(MEM_TAG_ALLOC, bytes, sizeof(T) == 1 ? 1 : 2, m_allocator);
    if (!memory) return nullptr;
    Buffer* buffer = new (memory) Buffer;
    buffer->refCount.store(1);
    buffer->size = static_cast<s32>(size);
    buffer->capacity = static_cast<s32>(capacity);
    std::memset(Chars(buffer), 0, capacity * sizeof(T));
    return buffer;
  }

  void Release(Buffer*& buffer) const {
    if (!buffer) return;
    // fetch_sub answers the count before the subtraction, hence the extra - 1. Whoever brings it
    // to 0 destroys the block, and the caller's pointer is nulled in either case.
    const s32 result = buffer->refCount.fetch_sub(1) - 1;
    if (result < 0) AssertFailed("result >= 0", "", kFile, __LINE__);
    if (result == 0) {
      buffer->~Buffer();
      MemFree(MEM_TAG_FREE, buffer, m_ownsAllocator ? m_allocator : nullptr);
    }
    buffer = nullptr;
  }

  // A new buffer k characters larger (no spare growth), keeping the content or not.
  void Grow(u32 k, bool keep) {
    if (!m_string) {
      AssertFailed("m_string", "", kFile, __LINE__);
      return;
    }
    // With k 0 the call serves only to separate a shared, non-empty buffer; otherwise there is
    // nothing to do.
    if (k == 0 && (m_string->refCount.load() <= 1 || m_string->size == 0)) return;
    const u32 size = static_cast<u32>(m_string->size);
    // The new capacity is based on the size, not on the old capacity: size 5 and k 3 give 9, and
    // room reserved earlier is not carried over.
    Buffer* fresh = NewBuffer(size + k + 1, size);
    if (!fresh) return;
    if (keep) std::memcpy(Chars(fresh), Chars(m_string), size * sizeof(T));
    Release(m_string);
    m_string = fresh;
  }

  void PrivateCopy() {
    // An empty shared buffer is left shared, since it has no characters to protect.
    if (!m_string || m_string->refCount.load() < 2 || m_string->size == 0) return;
    const u32 size = static_cast<u32>(m_string->size);
    Buffer* fresh = NewBuffer(size + 1, size);
    if (!fresh) return;
    std::memcpy(Chars(fresh), Chars(m_string), size * sizeof(T));
    Release(m_string);
    m_string = fresh;
  }

  // Room for n characters; the size becomes n and is terminated. Characters past the
  // old size are left for the caller to write.
  void MakeRoom(u32 n) {
    if (m_string) {
      // Both branches end with a buffer of this string's own when there is text to protect: Grow
      // with a non-zero count makes a new one, and PrivateCopy makes one if the buffer is shared.
      if (static_cast<u32>(m_string->size) < n)
        Grow(n - static_cast<u32>(m_string->size), true);
      else
        PrivateCopy();
    } else if (n > 0) {
      m_string = NewBuffer(n + 1, n);
    }
    if (m_string) {
      m_string->size = static_cast<s32>(n);
      Chars(m_string)[n] = 0;
    }
  }

  MemInterface* m_allocator;
  // Only chooses what Release hands to MemFree, m_allocator or null; the destructor does not
  // destroy the allocator. Copies and substrings take the flag along with the allocator.
  bool m_ownsAllocator = true;
  mutable Buffer* m_string = nullptr;
};

using String = BasicString<char>;
using WString = BasicString<char16_t>;

}  // namespace Keel
