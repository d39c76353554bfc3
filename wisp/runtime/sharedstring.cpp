/*
 * Implements the counted buffers behind the 8-bit and 16-bit strings. Changes go through a check
 * that this string is the buffer's only holder; otherwise a new buffer is made and the old
 * reference dropped. Source text may point into the string's own buffer, so assigning and
 * appending deal with that before the buffer can go away.
 */
#include "wisp/runtime/sharedstring.h"

#include <cstring>

namespace Wisp {

template <class Char>
void BasicSharedString<Char>::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last holder.
  if (m_Data && m_Data->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    m_Data->count.~atomic();
    MemFree(m_Data);
  }
  m_Data = nullptr;
}

template <class Char>
bool BasicSharedString<Char>::MakeUnique(u32 more, bool copy) {
  const u32 length = Length();
  if (m_Data && m_Data->count.load(std::memory_order_acquire) == 1 && u64(length) + more + 1 <= m_Data->capacity)
    return true;
  const u64 wanted = u64(length) + more;
  if (wanted + 1 > 0x3FFFFFF0u / sizeof(Char)) return false;
  const u32 characters = static_cast<u32>(wanted);
  void* memory = MemAlloc(&m_Owner, nullptr, BufferBytes(characters), 0, 0);
  if (!memory) return false;
  auto* buffer = static_cast<Buffer*>(memory);
  new (&buffer->count) std::atomic<u32>(1);
  // The capacity counts the terminator: length 5 with 3 more gives 8 characters and a capacity of
  // 9.
  buffer->capacity = characters + 1;
  buffer->length = 0;
  if (copy && m_Data) {
    std::memcpy(buffer->Text(), m_Data->Text(), sizeof(Char) * length);
    buffer->length = length;
  }
  buffer->Text()[buffer->length] = 0;
  // The old buffer goes only after its text is copied, and a failed allocation returns earlier
  // with the string unchanged.
  Release();
  m_Data = buffer;
  return true;
}

template <class Char>
bool BasicSharedString<Char>::Assign(const Char* text, u32 length) {
  if (!text) {
    Release();
    return true;
  }
  const Char* start = Data();
  if (start && text >= start && text < start + Capacity()) {
    // Text from inside this buffer is first copied into a separate string, because releasing the
    // buffer could free the source.
    BasicSharedString copy(m_Owner);
    if (!copy.Assign(text, length)) return false;
    *this = copy;
    return true;
  }
  if (!m_Data || m_Data->count.load(std::memory_order_acquire) != 1 || u64(length) + 1 > m_Data->capacity) {
    Release();
    // After the release the length is 0, so the new buffer has room for exactly the assigned text.
    if (!MakeUnique(length, false)) return false;
  }
  std::memcpy(m_Data->Text(), text, sizeof(Char) * length);
  m_Data->length = length;
  m_Data->Text()[length] = 0;
  return true;
}

template <class Char>
bool BasicSharedString<Char>::Append(const Char* text, u32 length) {
  if (!text || length == 0) return true;
  const Char* start = Data();
  const bool inside = start && text >= start && text < start + Length();
  // The position is kept as an offset because MakeUnique may free the buffer that text points
  // into.
  const Keel::uptr offset = inside ? static_cast<Keel::uptr>(text - start) : 0;
  // A shared buffer stays alive while it is copied from: the other holders keep it.
  if (!MakeUnique(length, true)) return false;
  if (inside) text = m_Data->Text() + offset;
  Char* end = m_Data->Text() + m_Data->length;
  std::memmove(end, text, sizeof(Char) * length);
  m_Data->length += length;
  m_Data->Text()[m_Data->length] = 0;
  return true;
}

template <class Char>
const Char* BasicSharedString<Char>::CStr() {
  if (!m_Data) {
    void* memory = MemAlloc(&m_Owner, nullptr, EmptyBufferBytes(), 0, 0);
    if (!memory) return nullptr;
    auto* buffer = static_cast<Buffer*>(memory);
    new (&buffer->count) std::atomic<u32>(1);
    buffer->length = 0;
    buffer->capacity = 2;
    buffer->Text()[0] = 0;
    m_Data = buffer;
  }
  return m_Data->Text();
}

template <class Char>
bool BasicSharedString<Char>::operator==(const BasicSharedString& other) const {
  if (Length() != other.Length()) return false;
  // The zero-length test comes first because Data() may be null for an empty string.
  return Length() == 0 || std::memcmp(Data(), other.Data(), sizeof(Char) * Length()) == 0;
}

template class BasicSharedString<char>;
template class BasicSharedString<char16_t>;

}  // namespace Wisp
