/*
 * Implements a growable NUL-terminated byte string whose memory comes from an owning context.
 * Appending reserves room first and then writes the characters and a new terminator, while
 * assigning swaps in a block of exact size. Blocks can also be handed in and out without copying,
 * which moves the duty to free them. Without an owner the string cannot allocate, so assignments
 * do nothing and appends return false.
 */
#include "wisp/runtime/stringbuffer.h"

#include <limits>

#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"

namespace Wisp {

namespace {

// The mask rounds sizes up to a power of two: granularity 4 gives 15, so multiples of 16 bytes.
// Values outside 0 to 9 fall back to 31, multiples of 32.
u32 MaskOf(int granularity) { return granularity >= 0 && granularity < 10 ? (u32(1) << granularity) - 1 : 31; }

// The length of the text, looking at no more than n bytes.
u32 BoundedLength(const char* text, u32 n) {
  u32 length = 0;
  while (length < n && text[length]) ++length;
  return length;
}

}  // namespace

StringBuffer::StringBuffer(Context* context, int granularity) : m_Mask(MaskOf(granularity)), m_Owner(context) {}

StringBuffer::StringBuffer(Context* context, int capacity, int granularity)
    : m_Mask(MaskOf(granularity)), m_Owner(context) {
  if (!context || capacity <= 0) return;
  m_Data = static_cast<char*>(context->Allocate(static_cast<u32>(capacity)));
  if (!m_Data) return;
  m_Data[0] = 0;
  m_Capacity = static_cast<u32>(capacity);
}

StringBuffer::StringBuffer(Context* context, const char* text, int granularity)
    : m_Mask(MaskOf(granularity)), m_Owner(context) {
  Assign(text);
}

StringBuffer::~StringBuffer() { FreeData(); }

void StringBuffer::FreeData() {
  if (m_Owner && m_Data) MemFree(m_Data);
  m_Data = nullptr;
  m_Length = m_Capacity = 0;
}

void StringBuffer::CopyConstruct(const StringBuffer& other) {
  if (&other == this) return;
  // The old data must go before the owner changes, since FreeData frees only when there is an
  // owner.
  FreeData();
  m_Owner = other.m_Owner;
  m_Mask = other.m_Mask;
  if (other.m_Data) Assign(other.m_Data);
}

void StringBuffer::Replace(const char* text, u32 n) {
  char* block = nullptr;
  // The block is exactly the text plus its NUL; the granularity applies only in Reserve. If the
  // size is over the limit or the allocation fails, the old text is still dropped and the string
  // ends up empty.
  if (u64(n) + 1 <= kMaxBytes) block = static_cast<char*>(m_Owner->Allocate(n + 1));
  if (block) {
    MemCopy(block, text, n);  // the text may lie in the old block: copied before it goes
    block[n] = 0;
  }
  FreeData();
  if (!block) return;
  m_Data = block;
  m_Length = n;
  m_Capacity = n + 1;
}

void StringBuffer::Assign(const char* text) {
  if (text == m_Data || !m_Owner || !text) return;
  Replace(text, StrLen(text));
}

void StringBuffer::AssignN(const char* text, u32 n) {
  if (text == m_Data || !m_Owner || !text) return;
  Replace(text, BoundedLength(text, n));
}

// Copies only the text; this string keeps its own owner and granularity, unlike CopyConstruct,
// which takes both from the other.
StringBuffer& StringBuffer::operator=(const StringBuffer& other) {
  if (&other == this) return *this;
  if (other.m_Data)
    Assign(other.m_Data);
  else
    FreeData();
  return *this;
}

// On success the string owns the block, which must hold length + 1 bytes with the NUL already in
// place, as none is written here. On false the block stays with the caller. Passing the string's
// current block just resets its length and capacity.
bool StringBuffer::Adopt(char* block, u32 length) {
  if (!m_Owner || !block || u64(length) + 1 > kMaxBytes) return false;
  if (block != m_Data) FreeData();
  m_Data = block;
  m_Length = length;
  m_Capacity = length + 1;
  return true;
}

// Moves the block without copying and leaves the other string empty, whatever happens to the
// block. An empty source leaves this string's text as it was.
void StringBuffer::TakeFrom(StringBuffer& other) {
  if (&other == this) return;
  char* data = other.m_Data;
  const u32 length = other.m_Length;
  other.m_Data = nullptr;
  other.m_Length = other.m_Capacity = 0;
  if (!data) return;
  if (!m_Owner) {
    if (other.m_Owner) MemFree(data);  // nobody could own it any more
    return;
  }
  FreeData();
  m_Data = data;
  m_Length = length;
  m_Capacity = length + 1;
}

// The caller takes over the block and must free it; the string is left empty but keeps its owner
// and can be filled again.
char* StringBuffer::Detach(u32* length) {
  char* data = m_Data;
  if (length) *length = m_Length;
  m_Data = nullptr;
  m_Length = m_Capacity = 0;
  return data;
}

bool StringBuffer::Reserve(u64 size) {
  if (!m_Owner || size > kMaxBytes) return false;
  // Even an empty string needs one byte for its NUL.
  if (!size) size = 1;
  if (m_Data && m_Capacity >= size) return true;
  // The heap block may be larger than the recorded capacity; then only the number is raised and
  // the text stays where it is.
  if (m_Data && MemFitsBlock(m_Data, static_cast<u32>(size))) {
    m_Capacity = static_cast<u32>(size);
    return true;
  }
  // With mask 31 a request for 33 bytes becomes (33 + 31) & ~31 = 64.
  const u64 rounded = (size + m_Mask) & ~u64(m_Mask);
  if (rounded > kMaxBytes) return false;
  auto* block = static_cast<char*>(m_Owner->Allocate(static_cast<u32>(rounded)));
  if (!block) return false;
  if (m_Data) {
    MemCopy(block, m_Data, m_Length + 1);
    MemFree(m_Data);
  } else {
    block[0] = 0;
    m_Length = 0;
  }
  m_Data = block;
  m_Capacity = static_cast<u32>(rounded);
  return true;
}

bool StringBuffer::AppendChar(char c) {
  if (!m_Owner) return false;
  // The character and its NUL both need room: at length 31 and capacity 32 the test holds, and 64
  // bytes are reserved.
  if ((!m_Data || m_Length + 1 >= m_Capacity) && !Reserve(u64(m_Capacity) + 32)) return false;
  m_Data[m_Length++] = c;
  m_Data[m_Length] = 0;
  return true;
}

bool StringBuffer::Append(const char* text) {
  if (!text || !m_Owner) return false;
  const u32 count = StrLen(text);
  const u64 need = u64(m_Length) + count + 1;
  // Text inside the data moves with it when the block is replaced.
  const bool inside = m_Data && text >= m_Data && text <= m_Data + m_Length;
  const u64 offset = inside ? u64(text - m_Data) : 0;
  if (!m_Data || need >= m_Capacity) {
    if (need > kMaxBytes) return false;
    // Spare room is added so that repeated appends do not reallocate each time: length 10 plus 5
    // characters needs 16, asks for 48, and mask 31 makes that 64. Close to the limit the bare
    // need is requested instead.
    const u64 grown = need + (m_Capacity < 1024 ? 32 : 256);
    if (!Reserve(grown > kMaxBytes ? need : grown)) return false;
    if (inside) text = m_Data + offset;
  }
  MemCopy(m_Data + m_Length, text, count);
  m_Length += count;
  m_Data[m_Length] = 0;
  return true;
}

bool StringBuffer::AppendHexByte(u8 b) {
  if (!m_Owner) return false;
  // Two digits and the NUL.
  if ((!m_Data || u64(m_Length) + 3 > m_Capacity) && !Reserve(u64(m_Length) + 3)) return false;
  m_Data[m_Length++] = HexDigitChar(b >> 4);
  m_Data[m_Length++] = HexDigitChar(b);
  m_Data[m_Length] = 0;
  return true;
}

bool StringBuffer::AppendThree(const char* text) {
  if (!m_Owner || !text) return false;
  // The count is taken before Reserve, while text still points at live memory; a NUL within the
  // first three characters ends it early.
  const u32 count = BoundedLength(text, 3);
  const bool inside = m_Data && text >= m_Data && text <= m_Data + m_Length;
  const u64 offset = inside ? u64(text - m_Data) : 0;
  if ((!m_Data || u64(m_Length) + 4 > m_Capacity) && !Reserve(u64(m_Length) + 4)) return false;
  if (inside) text = m_Data + offset;
  char copy[3];
  for (u32 i = 0; i < count; ++i) copy[i] = text[i];
  for (u32 i = 0; i < count; ++i) m_Data[m_Length++] = copy[i];
  m_Data[m_Length] = 0;
  return true;
}

bool StringBuffer::AppendInt(s32 value, int base) {
  if (base < 2 || base > 36 || !m_Owner) return false;
  char digits[40];
  u32 n = sizeof(digits);
  digits[--n] = 0;
  // Negating in unsigned arithmetic also handles the smallest value: -2147483648 gives 2147483648,
  // which no s32 can hold.
  u32 magnitude = value < 0 ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
  // Digits are written backwards from the end of the array, and the loop runs at least once so
  // that 0 gives "0". Base 2 is the longest case: 32 digits, a sign and the NUL fit in 40.
  do {
    digits[--n] = "0123456789abcdefghijklmnopqrstuvwxyz"[magnitude % u32(base)];
    magnitude /= u32(base);
  } while (magnitude);
  if (value < 0) digits[--n] = '-';
  return Append(digits + n);
}

// Only shortens; the capacity stays, so later appends can reuse the room.
void StringBuffer::Truncate(u32 n) {
  if (!m_Data || n >= m_Length) return;
  m_Length = n;
  m_Data[n] = 0;
}

double StringBuffer::CharCodeAt(s32 position) const {
  if (!m_Data || position < 0 || static_cast<u32>(position) >= m_Length)
    return std::numeric_limits<double>::quiet_NaN();
  // The byte is read as signed, so 0xE9 gives -23.
  return static_cast<signed char>(m_Data[position]);
}

char* StringBuffer::CopyToHeap() const { return Context::DuplicateString(m_Owner, CStr()); }

void StringBuffer::Substring(StringBuffer& out, s32 from, s32 to) const {
  const s64 length = m_Length;
  // Both ends are inclusive, and -1 stands for the last character: in "hello", 1 to 3 gives "ell"
  // and 1 to -1 gives "ello".
  if (to == -1) to = static_cast<s32>(length - 1);
  char* copy = nullptr;
  u32 count = 0;
  if (m_Data && from >= 0 && from < length && from <= to && to < length) {
    count = static_cast<u32>(to - from + 1);
    // The copy is made before out is cleared, so out may be this same string. A range that fails
    // the test leaves out empty, though it still takes this string's owner.
    copy = Context::DuplicateStringN(m_Owner, m_Data + from, count);
  }
  Context* owner = m_Owner;
  out.FreeData();
  out.m_Owner = owner;
  out.m_Mask = 31;
  if (copy) out.Adopt(copy, count);
}

bool StringBuffer::Equals(const StringBuffer& other) const {
  if (&other == this) return true;
  return EqualsText(other.m_Data);
}

bool StringBuffer::EqualsText(const char* text) const {
  if (m_Data && text) return StrEqualNoCase(m_Data, text);
  // Reached when at least one side is null, so a string without data equals only null and not "".
  return m_Data == text;
}

}  // namespace Wisp
