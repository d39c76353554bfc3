/*
 * Writes reals and UTF-16 strings as text and reads them back. A real becomes a short decimal that
 * is parsed again at once; only when that loses something does its exact 64-bit pattern follow,
 * and ReadReal lets the pattern win over the decimal. A wide string is written twice, as a
 * readable preview of its low bytes and as 6-bit groups in braces, of which DecodeWide uses only
 * the groups. Writer and reader rely on the same layout, so both have to change together.
 */
#include "serialization/valuetext.h"

#include <cstring>

#include "keel/core/assert.h"
#include "keel/core/memalloc.h"
#include "keel/serialization/bitstream.h"
#include "keel/string/str.h"

namespace Keel::ValueText {

namespace {

u64 BitsOf(f64 v) {
  u64 bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits;
}
u32 BitsOf(f32 v) {
  u32 bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits;
}
f64 FromBits(u64 bits) {
  f64 v;
  std::memcpy(&v, &bits, sizeof(v));
  return v;
}

// Reads a real by the readers' own rule. The words the formatter writes for
// values it cannot show ("toobig") read as 0, without a report.
f64 ReadBack(const char* text) {
  f64 value = 0;
  if (text[0] == 't') return value;
  Str::ToF64(text, value, -1022, 1023);
  return value;
}

// Adds at most 6 + 20 + 1 = 27 characters, since a u64 has no more than 20 digits; after a text
// within the formatters' 96 bytes that still fits kValueTextSize.
u32 AppendSuffix(char* buffer, u32 length, u64 bits) {
  char digits[32];
  Str::U64ToString(bits, digits, sizeof(digits), 10);
  length += Str::Copy(buffer + length, " (BIN=", kValueTextSize - length);
  length += Str::Copy(buffer + length, digits, kValueTextSize - length);
  length += Str::Copy(buffer + length, ")", kValueTextSize - length);
  return length;
}

bool IsWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNumberChar(char c) { return Str::IsDigit(static_cast<u8>(c)) || c == '+' || c == '-' || c == '.' || c == 'e'; }

}  // namespace

u32 FormatF32(f32 value, char* buffer) {
  buffer[0] = 0;
  Str::F32ToString(value, buffer, 64, 6, false);
  u32 length = Str::Length(buffer);
  // The short text is kept only when both readers give back the very same float.
  f32 narrow = 0;
  Str::ToF32(buffer, narrow, -126, 127);
  const f32 readBack = static_cast<f32>(ReadBack(buffer));
  // A NaN is unequal to itself, so an F32 NaN gets the suffix every time. The bit comparison
  // catches what == lets pass, such as -0 against 0. The float is widened for the suffix because
  // ReadReal takes the bits as a double.
  if (!(narrow == value) || BitsOf(readBack) != BitsOf(value))
    length = AppendSuffix(buffer, length, BitsOf(static_cast<f64>(value)));
  return length;
}

u32 FormatF64(f64 value, char* buffer) {
  buffer[0] = 0;
  Str::F64ToString(value, buffer, 96, 8, false);
  u32 length = Str::Length(buffer);
  if (BitsOf(ReadBack(buffer)) != BitsOf(value)) length = AppendSuffix(buffer, length, BitsOf(value));
  return length;
}

f64 ReadReal(const char* text, u32 length, u32& pos) {
  f64 value = 0;
  // Leading blanks are skipped, as the number reader does.
  while (pos < length && text[pos] == ' ') ++pos;
  if (pos >= length) return value;
  const char* p = text + pos;
  const u32 left = length - pos;
  u32 start = pos;
  if (IsWordChar(*p) || (left > 1 && (*p == '+' || *p == '-') && IsWordChar(p[1]))) {
    // A word: "nan", the infinities, or "toobig" (its bits follow).
    u32 end = pos + 1;
    while (end < length && IsWordChar(text[end])) ++end;
    char word[8] = {};
    // At most 7 characters are copied so that word stays terminated; a longer word is cut, matches
    // none of the names, and is still passed over whole.
    const u32 n = end - start < 7 ? end - start : 7;
    std::memcpy(word, p, n);
    if (Str::Compare(word, "nan") == 0 || Str::Compare(word, "inf") == 0 || Str::Compare(word, "+inf") == 0 ||
        Str::Compare(word, "-inf") == 0)
      value = ReadBack(word);
    pos = end;
  } else {
    // Reads from a terminated copy: the text may go on with other values.
    char number[kValueTextSize];
    u32 end = pos;
    while (end < length && IsNumberChar(text[end]) && end - pos < kValueTextSize - 1) ++end;
    std::memcpy(number, p, end - pos);
    number[end - pos] = 0;
    if (end > pos) value = ReadBack(number);
    pos = end;
  }
  // A separate index looks ahead, so blanks that no '(' follows stay unread.
  u32 q = pos;
  while (q < length && text[q] == ' ') ++q;
  if (q < length && text[q] == '(') {
    // The exact bits: the digits after "(BIN=".
    while (q < length && !Str::IsDigit(static_cast<u8>(text[q])) && text[q] != ')') ++q;
    u64 bits = 0;
    bool any = false;
    while (q < length && Str::IsDigit(static_cast<u8>(text[q]))) {
      bits = bits * 10 + static_cast<u64>(text[q] - '0');
      any = true;
      ++q;
    }
    if (q < length && text[q] == ')') ++q;
    // The pattern replaces the decimal: "0 (BIN=4607182418800017408)" gives 1.0. Without digits,
    // as in "()", the decimal stands.
    if (any) value = FromBits(bits);
    pos = q;
  }
  return value;
}

char* EncodeWide(const char16_t* text, char offset, MemInterface* allocator) {
  const u32 n = text ? Str::Length(text) : 0;
  const u32 size = WideBufferSize(n);
  char* out = static_cast<char*>(MemAllocate(MEM_TAG_ALLOC, size, 1, allocator));
  if (!out) return nullptr;
  u32 k = 0;
  for (u32 i = 0; i < n; ++i) {
    const char c = static_cast<char>(text[i] & 0xFF);
    // Only the low byte is shown, so U+0141 appears as 'A'; the code in braces keeps both bytes.
    out[k++] = (c == 0 || c == '\n' || c == '\r' || c == '"') ? '?' : c;
  }
  out[k++] = ' ';
  out[k++] = '{';
  if (n) {
    u8* bits = static_cast<u8*>(MemAllocate(MEM_TAG_ALLOC, 2 * n, 1, allocator));
    if (!bits) {
      MemFree(MEM_TAG_FREE, out, allocator);
      return nullptr;
    }
    BitStream<u8> stream(bits, 2 * n);
    for (u32 i = 0; i < n; ++i) {
      stream.Push(text[i] & 0xFF, 8);
      stream.Push(text[i] >> 8, 8);
    }
    stream.Commit();
    u8 group = 0;
    while (stream.CanRead(6)) {
      stream.Pop(group, 6);
      out[k++] = static_cast<char>(offset + group);
    }
    // 16n bits leave 4, 2 or 0 bits after the groups of six: n = 1 gives 2 groups and 4 bits, n =
    // 2 gives 5 and 2, n = 3 gives 8 and none.
    for (u32 rest : {4u, 2u}) {
      if (stream.CanRead(rest)) {
        stream.Pop(group, rest);
        out[k++] = static_cast<char>(offset + group);
        break;
      }
    }
    MemFree(MEM_TAG_FREE, bits, allocator);
  }
  out[k++] = '}';
  out[k] = 0;
  return out;
}

bool DecodeWide(const char* text, u32 length, char offset, char16_t* out, u32 maxUnits) {
  out[0] = 0;
  // Searches from the end because the readable part may hold spaces itself. The offset must
  // therefore turn no group into a space.
  const char* space = text + length;
  while (space > text && space[-1] != ' ') --space;
  if (space == text) return false;
  --space;
  const char* code = space + 2;
  const char* end = text + length;
  if (code > end) return true;
  if (end > code && end[-1] == '}') --end;
  const u32 c = static_cast<u32>(end - code);
  const u32 units = static_cast<u32>((6ull * c) / 16);
  if (units == 0) return true;
  const u32 bytes = 2 * units;
  u8 stack[512];
  u8* buffer = bytes <= sizeof(stack) ? stack : static_cast<u8*>(KEEL_ALLOC(bytes));
  if (!buffer) return true;
  BitStream<u8> stream(buffer, bytes);
  for (u32 i = 0; i < c; ++i) {
    const u32 value = static_cast<u32>(static_cast<u8>(code[i] - offset)) & 63;
    u32 bits = 6;
    if (i + 1 == c) {
      // The last character carries only the bits left over, matching the short final group of
      // EncodeWide: 3 characters for 1 unit give 16 - 12 = 4, 6 characters for 2 units give 32 -
      // 30 = 2.
      const s64 last = 16ll * units - 6ll * (c - 1);
      if (last < 1) break;
      if (last < 6) bits = static_cast<u32>(last);
    }
    if (!stream.Push(value, bits)) break;
  }
  stream.Commit();
  u32 count = 0;
  while (count < units && count < maxUnits) {
    u8 low = 0, high = 0;
    if (!stream.Pop(low, 8) || !stream.Pop(high, 8)) break;
    out[count++] = static_cast<char16_t>(low | (high << 8));
  }
  // The terminator comes on top of maxUnits, so out needs room for maxUnits + 1 units.
  out[count] = 0;
  if (buffer != stack) KEEL_FREE(buffer);
  return true;
}

}  // namespace Keel::ValueText
