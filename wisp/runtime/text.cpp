/*
 * Copies, converts and formats narrow and UTF-16 texts in areas the caller provides, and adds a
 * checksum, a byte copy and a microsecond clock. The number functions reduce their value to a
 * magnitude and a sign, and one shared template writes the digits and cuts them to fit. Copies
 * that take a capacity count it in characters with the terminator included, and return the
 * characters written without it. Nothing here allocates memory.
 */
#include "wisp/runtime/text.h"

#include <cwctype>

#include "keel/core/time.h"
#include "keel/math/hash.h"

namespace Wisp {

namespace {

// A constant expression, so that the table below can be built from it. Only a to z change.
constexpr u8 UpperOf(u32 c) { return static_cast<u8>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// The capacity has to be at least 1, because the terminator is written in any case.
template <class Char>
u32 CopyBounded(Char* dest, const Char* src, u32 capacity) {
  u32 n = 0;
  // Written as n + 1 < capacity because capacity - 1 would wrap for 0.
  while (n + 1 < capacity && src[n]) {
    dest[n] = src[n];
    ++n;
  }
  dest[n] = 0;
  return n;
}

// Digits of the magnitude, most significant first, into a 65-character area.
u32 Digits(u64 magnitude, bool negative, u32 radix, char* out) {
  // Radix 2 is the longest case, with one digit for each of the 64 bits.
  char reversed[64];
  u32 n = 0;
  // A radix out of range falls back to 10; 0 would divide by zero, and above 36 the letters run
  // out.
  if (radix < 2 || radix > 36) radix = 10;
  // The test comes last so that 0 still yields one digit. Digits come out lowest first and are
  // turned round below.
  do {
    const u32 d = static_cast<u32>(magnitude % radix);
    reversed[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= radix;
  } while (magnitude && n < 64);
  u32 length = 0;
  if (negative) out[length++] = '-';
  while (n) out[length++] = reversed[--n];
  out[length] = 0;
  return length;
}

template <class Char>
void Emit(u64 magnitude, bool negative, Char* out, u32 capacity, u32 radix) {
  // A capacity of 1 or less leaves the area untouched, without even a terminator.
  if (capacity <= 1) return;
  // Sign, 64 digits and terminator make 66.
  char text[66];
  const u32 length = Digits(magnitude, negative, radix, text);
  u32 i = 0;
  // A text that is too long loses its last digits: -12345 with capacity 4 becomes "-12".
  for (; i < length && i + 1 < capacity; ++i) out[i] = static_cast<Char>(text[i]);
  out[i] = 0;
}

// Negating after the cast works for the lowest value too: -2^63 becomes 2^63, which has no
// positive s64.
u64 Magnitude(s64 value) { return value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value); }

}  // namespace

// W covers 8 entries and R covers 32, so the eight R calls fill all 256. Index it with an unsigned
// byte.
const u8 g_UpperCaseTable[256] = {
#define W(i) UpperOf(i), UpperOf(i + 1), UpperOf(i + 2), UpperOf(i + 3), UpperOf(i + 4), UpperOf(i + 5), UpperOf(i + 6), UpperOf(i + 7)
#define R(i) W(i), W(i + 8), W(i + 16), W(i + 24)
    R(0), R(32), R(64), R(96), R(128), R(160), R(192), R(224)
#undef R
#undef W
};

u32 StrCopyBounded(char* dest, const char* src, u32 capacity) { return CopyBounded(dest, src, capacity); }

// The count limits what is taken from src, while the capacity is that of the whole area, including
// the text already in it.
u32 StrAppendCount(char* dest, const char* src, u32 count, u32 capacity) {
  u32 start = 0;
  while (start < capacity && dest[start]) ++start;
  // No room is left, or dest has no terminator within the area. The last place is then set to
  // zero, so the area holds an ended text either way.
  if (start + 1 >= capacity) {
    if (capacity) dest[capacity - 1] = 0;
    return 0;
  }
  u32 n = 0;
  while (n < count && start + n + 1 < capacity && src[n]) {
    dest[start + n] = src[n];
    ++n;
  }
  dest[start + n] = 0;
  return n;
}

u32 WideStrCopyBounded(char16_t* dest, const char16_t* src, u32 capacity) { return CopyBounded(dest, src, capacity); }

u32 WideStrLength(const char16_t* text) {
  u32 n = 0;
  while (text[n]) ++n;
  return n;
}

namespace {

// The C library's wide mapping follows the process locale, which is "C" here; Latin-1
// letters are mapped directly so that the result does not depend on it.
char16_t WideUpper(char16_t c) {
  // 0xF7 is the division sign, not a letter; the others lie 0x20 above their capitals, as 0xE9
  // does above 0xC9.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  // The capital of this letter lies outside Latin-1, so no fixed distance reaches it.
  if (c == 0xFF) return 0x178;
  return static_cast<char16_t>(std::towupper(c));
}

}  // namespace

// There is no bound: dest needs room for the whole of src and its terminator. Each character maps
// to exactly one, so the length stays the same.
u32 WideStrCopyUpper(char16_t* dest, const char16_t* src) {
  u32 n = 0;
  for (; src[n]; ++n) dest[n] = WideUpper(src[n]);
  dest[n] = 0;
  return n;
}

u32 StrUpperInPlace(char* text) {
  u32 n = 0;
  // The cast matters where char is signed: byte 0xE9 would otherwise index at -23.
  for (; text[n]; ++n) text[n] = static_cast<char>(g_UpperCaseTable[static_cast<u8>(text[n])]);
  return n;
}

u32 WidenText(char16_t* dest, const char* src, u32 count) {
  u32 n = 0;
  while (n + 1 < count && src[n]) {
    // Without the cast to u8, a signed 0xE9 would widen to 0xFFE9 instead of 0x00E9.
    dest[n] = static_cast<u8>(src[n]);
    ++n;
  }
  if (count) dest[n] = 0;
  return n;
}

u32 NarrowText(char* dest, const char16_t* src, u32 capacity) {
  u32 n = 0;
  // A null source counts as an empty text.
  while (src && n + 1 < capacity && src[n]) {
    dest[n] = static_cast<char>(src[n] & 0xFF);
    ++n;
  }
  if (capacity) dest[n] = 0;
  return n;
}

const char* StrFindChar(const char* text, char c) {
  // Unlike strchr, a search for the terminator gives null and not the end of the text.
  if (!c) return nullptr;
  for (; *text; ++text)
    if (*text == c) return text;
  return nullptr;
}

// The value widens to 64 bits before Magnitude sees it, so the lowest s32 needs no special case.
void IntToText(s32 value, char* out, u32 capacity, u32 radix) { Emit(Magnitude(value), value < 0, out, capacity, radix); }
void UIntToText(u32 value, char* out, u32 capacity, u32 radix) { Emit(value, false, out, capacity, radix); }
void LongToText(s32 value, char* out, u32 capacity, u32 radix) { IntToText(value, out, capacity, radix); }
void Int64ToText(s64 value, char* out, u32 capacity, u32 radix) { Emit(Magnitude(value), value < 0, out, capacity, radix); }
void UInt64ToText(u64 value, char* out, u32 capacity, u32 radix) { Emit(value, false, out, capacity, radix); }
void IntToWideText(s32 value, char16_t* out, u32 capacity, u32 radix) { Emit(Magnitude(value), value < 0, out, capacity, radix); }
void UIntToWideText(u32 value, char16_t* out, u32 capacity, u32 radix) { Emit(value, false, out, capacity, radix); }
void LongToWideText(s32 value, char16_t* out, u32 capacity, u32 radix) { IntToWideText(value, out, capacity, radix); }
void Int64ToWideText(s64 value, char16_t* out, u32 capacity, u32 radix) { Emit(Magnitude(value), value < 0, out, capacity, radix); }
void UInt64ToWideText(u64 value, char16_t* out, u32 capacity, u32 radix) { Emit(value, false, out, capacity, radix); }
void ByteToWideText(u32 value, char16_t* out, u32 capacity, u32 radix) { Emit(value & 0xFF, false, out, capacity, radix); }

u32 Crc32(const void* data, u32 length) { return Keel::Crc32(data, length); }

u64 GetTimeMicroseconds() {
  // Read once, on the first call, and kept for the life of the process.
  static const u64 perMillisecond = Keel::GetTickFrequency() / 1000;
  // 128-bit product: a nanosecond counter times 1000 would pass 64 bits after 213 days.
  const unsigned __int128 product = static_cast<unsigned __int128>(Keel::GetTicks()) * 1000;
  // Multiplying before dividing keeps the part below a millisecond. At 24,000 ticks per
  // millisecond, 6,000,000 ticks give 250,000 microseconds. A frequency under 1000 makes the
  // divisor 0, so 1 is used instead.
  return static_cast<u64>(product / (perMillisecond ? perMillisecond : 1));
}

u32 CopyBytes(void* dest, const void* src, u32 count) {
  auto* d = static_cast<u8*>(dest);
  const auto* s = static_cast<const u8*>(src);
  // Bytes go in ascending order, so if the areas overlap, dest must lie before src.
  for (u32 i = 0; i < count; ++i) d[i] = s[i];
  return count;
}

}  // namespace Wisp
