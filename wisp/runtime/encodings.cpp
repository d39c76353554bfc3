/*
 * Converts text between UTF-8 and 16-bit units, and compares, copies and case-maps 16-bit text.
 * Converters size their result before filling it, allocate it in the given context and pass it to
 * the caller, freeing temporary blocks themselves. Multi-byte sequences are decoded in one place,
 * by a length taken from the lead byte, and surrogates count as ordinary units. Host code pages go
 * through one function pointer shared by all contexts, which has to be installed before such text
 * is converted.
 */
#include "wisp/runtime/encodings.h"

#include "wisp/runtime/memory.h"
#include "wisp/runtime/text.h"

namespace Wisp {

namespace {

CodePageConversion g_CodePageConversion = nullptr;

constexpr char16_t kReplacement = 0xFFFD;

// Allocates even for an empty result, so the caller can free it like any other text.
char* EmptyText(Context* context) {
  auto* text = static_cast<char*>(Context::AllocBlock(context, 1));
  if (text) text[0] = 0;
  return text;
}

bool IsContinuation(u8 b) { return b >= 0x80 && b <= 0xBF; }

// The unit of one sequence of the table length, reading no byte past the first that is
// not a continuation byte.
char16_t DecodeSequence(const u8* bytes, u32 length) {
  const u8 lead = bytes[0];
  switch (length) {
    case 1:
      return lead;
    case 2:
      if (!IsContinuation(bytes[1])) return kReplacement;
      // C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
      return char16_t((lead & 0x1F) << 6 | (bytes[1] & 0x3F));
    case 3:
      // The second test runs only if the first byte passed, so a NUL in bytes[1] keeps bytes[2]
      // from being read.
      if (!IsContinuation(bytes[1]) || !IsContinuation(bytes[2])) return kReplacement;
      return char16_t((lead & 0x0F) << 12 | (bytes[1] & 0x3F) << 6 | (bytes[2] & 0x3F));
    default:
      return kReplacement;
  }
}

// A surrogate unit is above 0x7FF and so takes 3 bytes by itself; pairs are not joined.
u32 EncodedLength(char16_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

// count units (read with memcpy: loaded text need not be aligned), byte-swapped when
// asked, as a new UTF-8 text; null when nothing came out or memory ran out.
char* UnitsToUtf8(Context* context, const void* units, u32 count, bool swap) {
  if (!count) return EmptyText(context);
  const u64 tempBytes = u64(count) * 2;
  if (tempBytes > 0x7FFFFFFF) return nullptr;
  auto* temp = static_cast<char16_t*>(Context::AllocBlock(context, static_cast<u32>(tempBytes)));
  if (!temp) return nullptr;
  MemCopy(temp, units, static_cast<u32>(tempBytes));
  // The cast drops the bits shifted above 16: 0x4100 becomes 0x410041, then 0x0041.
  if (swap)
    for (u32 i = 0; i < count; ++i) temp[i] = char16_t(temp[i] << 8 | temp[i] >> 8);
  u64 length = 0;
  for (u32 i = 0; i < count; ++i) length += EncodedLength(temp[i]);
  char* text = nullptr;
  // The extra byte is for the terminator. If this allocation fails, text stays null and the
  // temporary block is still freed below.
  if (length && length < 0x7FFFFFFF) text = static_cast<char*>(Context::AllocBlock(context, static_cast<u32>(length + 1)));
  if (text) {
    EncodeUtf8(temp, count, reinterpret_cast<u8*>(text), static_cast<u32>(length));
    text[length] = 0;
  }
  Context::Free(context, temp);
  return text;
}

// Binary search, so the pairs must be sorted by key. A unit without a pair maps to itself. The
// indexes are signed because high becomes -1 when the unit lies below the first key.
s32 SearchCase(const CasePair* pairs, u32 count, char16_t unit) {
  s32 low = 0;
  s32 high = static_cast<s32>(count) - 1;
  while (low <= high) {
    const s32 middle = (low + high) / 2;
    if (pairs[middle].key == unit) return pairs[middle].value;
    if (pairs[middle].key < unit)
      low = middle + 1;
    else
      high = middle - 1;
  }
  return unit;
}

}  // namespace

void SetCodePageConversion(CodePageConversion conversion) { g_CodePageConversion = conversion; }

u32 DetectTextEncoding(const u8* text) {
  if (!text || !text[0] || !text[1]) return kEncodingHostDefault;
  if (text[0] == 0xFE && text[1] == 0xFF) return kEncodingUtf16BigEndian;
  if (text[0] == 0xFF && text[1] == 0xFE) return kEncodingUtf16LittleEndian;
  // text[2] is read only after two non-zero bytes, so a NUL-terminated text is not read past its
  // end.
  if (text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) return kEncodingUtf8;
  return kEncodingHostDefault;
}

char* ConvertToUtf8(Context* context, void* player, const u8* text, u32 size, u32 code, bool hostFlag) {
  if (!text) return EmptyText(context);
  u32 bytes = 0;
  while (bytes < size && text[bytes]) ++bytes;
  if (code == kEncodingUtf8) return Context::DuplicateStringN(context, reinterpret_cast<const char*>(text), bytes);
  if (code == kEncodingUtf16BigEndian || code == kEncodingUtf16LittleEndian) {
    // Counted afresh because the byte count above stops at the first zero byte, and 00 41 is a
    // valid unit. Only a whole zero unit ends the text, and an odd last byte is ignored: a size of
    // 7 allows 3 units.
    u32 units = 0;
    while (units < size / 2 && (text[2 * units] || text[2 * units + 1])) ++units;
    return UnitsToUtf8(context, text, units, code == kEncodingUtf16BigEndian);
  }
  if (code >= kEncodingHostFirst && code <= kEncodingHostDefault && bytes && g_CodePageConversion) {
    // The conversion expects a terminated text, while the input may end at size without a NUL.
    char* terminated = Context::DuplicateStringN(context, reinterpret_cast<const char*>(text), bytes);
    if (!terminated) return nullptr;
    char* converted = g_CodePageConversion(context, player, terminated, code, hostFlag);
    Context::Free(context, terminated);
    if (converted) return converted;
  }
  return EmptyText(context);
}

char* EnsureUtf8(Context* context, void* player, const char* text, bool hostFlag) {
  if (!text) return EmptyText(context);
  bool high = false;
  for (const char* p = text; *p && !high; ++p) high = static_cast<u8>(*p) >= 0x80;
  // Without the flag, bytes of 0x80 and above are copied unchanged and unchecked.
  if (!high || !hostFlag) return Context::DuplicateString(context, text);
  char* converted = g_CodePageConversion ? g_CodePageConversion(context, player, text, kEncodingHostDefault, hostFlag) : nullptr;
  return converted ? converted : EmptyText(context);
}

char* WideToUtf8(Context* context, const char16_t* text, bool swap) {
  return UnitsToUtf8(context, text, text ? WideStrLength(text) : 0, swap);
}

char16_t* Utf8ToWide(Context* context, const char* text) {
  const u32 n = StrLen(text);
  // Each byte yields at most one unit, so n units and a terminator always suffice.
  const u64 bytes = (u64(n) + 1) * 2;
  if (bytes > 0x7FFFFFFF) return nullptr;
  auto* wide = static_cast<char16_t*>(Context::AllocBlock(context, static_cast<u32>(bytes)));
  if (!wide) return nullptr;
  const auto* in = reinterpret_cast<const u8*>(text);
  u32 count = 0;
  // Bytes below 0xC0 are units by themselves, as in DecodeSequence, so this prefix needs no
  // decoding.
  while (count < n && in[count] < 0xC0) {
    wide[count] = in[count];
    ++count;
  }
  if (count < n) count += DecodeUtf8(in + count, n - count, wide + count, n - count);
  if (n && !count) {
    Context::Free(context, wide);
    return nullptr;
  }
  // Moves only when at least 129 units would be wasted: with n = 300, a count of 171 moves and 172
  // stays. If the smaller block cannot be had, the large one is kept.
  if (count + 129 <= n) {
    // Much shorter than the bytes: moved into a block of its own size.
    auto* exact = static_cast<char16_t*>(Context::AllocBlock(context, (count + 1) * 2));
    if (exact) {
      MemCopy(exact, wide, count * 2);
      Context::Free(context, wide);
      wide = exact;
    }
  }
  // Written last because the move copies only count units, without a terminator.
  wide[count] = 0;
  return wide;
}

u32 Utf8SequenceLength(u8 lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  return 6;
}

u32 DecodeUtf8Char(const u8* bytes, char16_t& unit) {
  // The length depends on the lead byte alone and is returned for a malformed sequence too.
  const u32 length = Utf8SequenceLength(bytes[0]);
  unit = DecodeSequence(bytes, length);
  return length;
}

u32 EncodeUtf8Char(char16_t unit, u8* out, const u8* end) {
  const u32 length = EncodedLength(unit);
  // Testing end < out first keeps a negative distance from turning into a huge unsigned one.
  if (!out || end < out || u64(end - out) < length) return 0;
  if (length == 1) {
    out[0] = static_cast<u8>(unit);
  } else if (length == 2) {
    out[0] = static_cast<u8>(0xC0 | unit >> 6);
    out[1] = static_cast<u8>(0x80 | (unit & 0x3F));
  } else {
    // 0x20AC gives E2 82 AC.
    out[0] = static_cast<u8>(0xE0 | ((unit >> 12) & 0x0F));
    out[1] = static_cast<u8>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<u8>(0x80 | (unit & 0x3F));
  }
  return length;
}

u32 EncodeUtf8(const char16_t* units, u32 count, u8* out, u32 capacity) {
  u32 total = 0;
  for (u32 i = 0; i < count; ++i) {
    if (!out) {
      total += EncodedLength(units[i]);
      continue;
    }
    const u32 written = EncodeUtf8Char(units[i], out + total, out + capacity);
    if (!written) {
      // Earlier units are already in the buffer, so it is cut to an empty text on failure.
      if (capacity) out[0] = 0;
      return 0;
    }
    total += written;
  }
  return total;
}

u32 DecodeUtf8(const u8* bytes, u32 count, char16_t* out, u32 capacity) {
  u32 units = 0;
  u32 position = 0;
  while (position < count) {
    const u32 length = Utf8SequenceLength(bytes[position]);
    // position is below count here, so the subtraction cannot wrap. With 2 bytes left, a lead of
    // E2 needs 3 and is incomplete.
    const bool complete = length <= count - position;
    if (out) {
      if (units >= capacity) {
        if (capacity) out[0] = 0;
        return 0;
      }
      // An incomplete final sequence is not read: it gives a 0 unit and ends the text.
      out[units] = complete ? DecodeSequence(bytes + position, length) : 0;
    }
    // Counted with or without a buffer, so a measuring call returns the size the writing call
    // needs.
    ++units;
    if (!complete) break;
    // Malformed sequences are skipped by their full length too: E2 41 42 gives one U+FFFD and
    // moves 3 bytes.
    position += length;
  }
  return units;
}

char16_t WideToLower(char16_t unit) {
  // The number must match the table's size, since the search trusts it as its upper bound.
  return static_cast<char16_t>(SearchCase(kLowerCasePairs, 697, unit));
}

char16_t WideToUpper(char16_t unit) {
  return static_cast<char16_t>(SearchCase(kUpperCasePairs, 707, unit));
}

void WideToLowerInPlace(char16_t* text) {
  if (text)
    for (; *text; ++text) *text = WideToLower(*text);
}

void WideToUpperInPlace(char16_t* text) {
  if (text)
    for (; *text; ++text) *text = WideToUpper(*text);
}

int WideStrCmp(const char16_t* a, const char16_t* b) {
  if (!a || !*a) {
    if (!b || !*b) return 0;
    return a ? -int(*b) : 1;  // an empty text before any other; a null one after it
  }
  if (!b) return -1;
  while (*a && *a == *b) ++a, ++b;
  // Also covers one text being the start of the other: "ab" against "abc" gives 0 - 99 = -99.
  return int(*a) - int(*b);
}

int WideStrNCmp(const char16_t* a, const char16_t* b, s32 count) {
  if (count <= 0) return 1;
  if (!a) return b && *b ? 1 : 0;
  if (!b) return -int(*a);
  s32 i = 0;
  while (i + 1 < count && a[i] && a[i] == b[i]) ++i;
  // The loop stops at index count - 1 at the latest, so this reads nothing beyond count units:
  // "abX" and "abY" with a count of 2 compare equal.
  return int(a[i]) - int(b[i]);
}

// No capacity is passed, so the caller must provide room for the source's units and the
// terminator.
char16_t* WideStrCopy(char16_t* dest, const char16_t* src) {
  if (!dest) return nullptr;
  u32 i = 0;
  if (src)
    for (; src[i]; ++i) dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

u32 WideStrLen(const char16_t* text) { return text ? WideStrLength(text) : 0; }

}  // namespace Wisp
