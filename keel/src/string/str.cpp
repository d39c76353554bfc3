/*
 * Converts numbers to text and back, and copies, searches, compares and changes the case of
 * zero-terminated strings of char and char16_t. Templates in the unnamed namespace do most of the
 * work, and the public functions choose the character type, the number type or the kind of
 * comparison. The tables for character classes, case and powers of ten are built at compile time
 * and only read afterwards, so they need no setup call. Functions that take a bufferSize count
 * characters, not bytes, and include the terminator in it.
 */
#include "keel/string/str.h"

#include "keel/core/assert.h"

namespace Keel::Str {

namespace Private {
// Powers of ten 10^0 to 10^64: the digit counts and digit weights of the float converters.
constexpr f64 g_powerMap[65] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12,
    1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25,
    1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38,
    1e39, 1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49, 1e50, 1e51,
    1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59, 1e60, 1e61, 1e62, 1e63, 1e64};

// Wraps the array because a function cannot return a bare one.
struct PowerMapF32 {
  f32 values[65];
};
// The same table narrowed to single precision (entries above the float range are infinite).
constexpr PowerMapF32 NarrowPowerMap() {
  PowerMapF32 t{};
  // 10^38 is the last of these powers that a float can hold. Casting a larger one is undefined and
  // not allowed in a constant expression, so infinity is put in directly.
  for (u32 i = 0; i < 65; ++i) t.values[i] = i <= 38 ? static_cast<f32>(g_powerMap[i]) : __builtin_inff();
  return t;
}
constexpr PowerMapF32 g_powerMapF32 = NarrowPowerMap();
}  // namespace Private

namespace {

constexpr const char* kStrFile = "src\\string\\str";

// ---------------------------------------------------------------------------
// Character tables

struct Tables {
  u8 flags[256];
  u8 lower[256];
  u8 upper[256];
};

constexpr Tables BuildTables() {
  Tables t{};
  for (u32 c = 0; c < 256; ++c) {
    u8 f = 0;
    const bool upperLetter = (c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDD);
    const bool lowerLetter = (c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xEF) || (c >= 0xF1 && c <= 0xF6) ||
                             (c >= 0xF8 && c <= 0xFD) || c == 0xFF;
    const bool printable = (c >= 0x20 && c <= 0x7E) || c == 0x91 || c == 0x92 || c >= 0xA0;
    if (printable) f |= CHAR_PRINTABLE;
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) f |= CHAR_SPACE;
    if (upperLetter) f |= CHAR_UPPER | CHAR_LETTER;
    if (lowerLetter) f |= CHAR_LOWER | CHAR_LETTER;
    if ((c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66)) f |= CHAR_HEX;
    if (c >= 0x30 && c <= 0x39) f |= CHAR_DIGIT;
    if (c == 0x30 || c == 0x31) f |= CHAR_BINARY;
    t.flags[c] = f;
    t.lower[c] = static_cast<u8>(c);
    t.upper[c] = static_cast<u8>(c);
  }
  for (u32 c = 0; c < 256; ++c) {
    // The two cases lie 0x20 apart: 0x61 sets upper[0x61] to 0x41 and lower[0x41] to 0x61. 0xFF is
    // flagged as a lower-case letter above but maps to itself, since 0xDF is not flagged as a
    // letter.
    const bool folds = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xEF) || (c >= 0xF1 && c <= 0xF6) ||
                       (c >= 0xF8 && c <= 0xFD);
    if (folds) {
      t.upper[c] = static_cast<u8>(c - 0x20);
      t.lower[c - 0x20] = static_cast<u8>(c);
    }
  }
  return t;
}

constexpr Tables g_Tables = BuildTables();

// ---------------------------------------------------------------------------
// Integers

template <class Ch>
Ch* IntegerToString(u64 magnitude, bool negative, Ch* buffer, u32 bufferSize, u32 radix) {
  // Radix 0 would divide by zero, and radix 1 would never make the magnitude smaller.
  if (radix < 2) {
    AssertFailed("radix > 1", "Cannot convert in base smaller than 2 (binary)", kStrFile, __LINE__);
    return buffer;
  }
  if (bufferSize < 2) return buffer;
  Ch work[64];
  u32 pos = 64;
  // Digits are stored from the end of work towards its front, lowest digit first. For a negative
  // number, stop keeps the first place free for the minus sign.
  const u32 stop = negative ? 1 : 0;
  do {
    const u32 digit = static_cast<u32>(magnitude % radix);
    work[--pos] = static_cast<Ch>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
    magnitude /= radix;
  } while (magnitude != 0 && pos > stop);
  if (negative) work[--pos] = '-';
  u32 length = 64 - pos;
  // A number that is too long keeps its leading characters: 12345 with a bufferSize of 4 becomes
  // "123".
  if (length >= bufferSize) length = bufferSize - 1;
  for (u32 i = 0; i < length; ++i) buffer[i] = work[pos + i];
  buffer[length] = 0;
  return buffer;
}

template <class Ch>
Ch* Signed(s64 value, Ch* buffer, u32 bufferSize, u32 radix) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also works for the smallest s64, whose magnitude 2^63 does not
  // fit in an s64.
  const u64 magnitude = negative ? u64(0) - static_cast<u64>(value) : static_cast<u64>(value);
  return IntegerToString(magnitude, negative, buffer, bufferSize, radix);
}

// ---------------------------------------------------------------------------
// Floating point

template <class Ch>
Ch* WriteWord(Ch* buffer, u32 bufferSize, const char* word, u32 length) {
  // A word that does not fit is not written at all, and the buffer keeps its old content.
  // Otherwise the answer points just past the terminator.
  if (bufferSize < length + 1) return buffer;
  for (u32 i = 0; i < length; ++i) buffer[i] = static_cast<Ch>(word[i]);
  buffer[length] = 0;
  return buffer + length + 1;
}

template <class F>
u32 DigitOf(F quotient) {
  // Rounding in the callers' subtractions can push a quotient slightly out of range, so the digit
  // is held between 0 and 9. A slightly negative quotient gives 0.
  if (!(quotient < F(9))) return 9;  // also for a NaN quotient
  if (quotient < F(1)) return 0;
  return static_cast<u32>(quotient);
}

// Writes value in plain decimal notation, taking digits from the highest power down. For a number
// the answer points to the first digit, past any minus sign; for nan, the infinities and "toobig"
// it is the answer of WriteWord.
template <class F, class Ch>
Ch* FloatToString(F value, Ch* buffer, u32 bufferSize, u32 precision, bool keepTrailingZeros, const F* powers) {
  if (precision >= 65) {
    AssertFailed("(U32)Precision < KEEL_ARRAY_NELEMENT(Private::g_powerMap)", "", kStrFile, __LINE__);
    precision = 64;
  }
  if (value != value) return WriteWord(buffer, bufferSize, "nan", 3);
  const bool negative = value < F(0);
  F d = negative ? -value : value;
  if (d == __builtin_inf()) return WriteWord(buffer, bufferSize, negative ? "-inf" : "+inf", 4);
  if (static_cast<f64>(d) > 1e64) return WriteWord(buffer, bufferSize, "toobig", 6);

  // Adds a tenth of the last printed place before the digits are cut. This lifts a value stored
  // just below its decimal form, while 1.996 with precision 2 becomes 1.997 and prints "1.99".
  // Precision 64 has no next entry in the table.
  if (precision < 64) d += F(1) / powers[precision + 1];
  // A magnitude that reaches 1e64 has no entry left in the table to count its digits.
  if (d >= powers[64]) return WriteWord(buffer, bufferSize, "toobig", 6);

  // Counts the digits before the point: 123.4 gives 3, and a value below 1 gives 0.
  s32 digits = 0;
  while (digits < 64 && !(d < powers[digits])) ++digits;

  // Sets aside the terminator, the point and, for a value below 1, the single zero. For -123.45
  // with precision 2 and a bufferSize of 8 this leaves 6, then 5 after the minus, which the 3 + 2
  // digits just fill.
  s32 room = static_cast<s32>(bufferSize) - 2 - (digits == 0 ? 1 : 0);
  u32 pos = 0;
  if (negative && room > 0) {
    buffer[pos++] = '-';
    --room;
  }
  Ch* const first = buffer + pos;
  // Without enough room no digit is written, and the text ends up empty or as a lone minus. The
  // test on pos keeps a bufferSize of 0 from being written to.
  if (room <= 0 || static_cast<s32>(precision) + digits > room) {
    if (pos < bufferSize) buffer[pos] = 0;
    return first;
  }

  if (digits == 0) {
    buffer[pos++] = '0';
  } else {
    for (s32 k = digits - 1; k >= 0; --k) {
      const u32 digit = DigitOf(d / powers[k]);
      d -= F(digit) * powers[k];
      buffer[pos++] = static_cast<Ch>('0' + digit);
    }
  }
  if (precision > 0) {
    buffer[pos++] = '.';
    // The loop above has left only the fraction in d. Scaling it up lets the same positive powers
    // yield its digits: 0.451 with precision 2 becomes 45.1, which gives 4 and then 5.
    F fraction = d * powers[precision];
    for (s32 k = static_cast<s32>(precision) - 1; k >= 0; --k) {
      const u32 digit = DigitOf(fraction / powers[k]);
      fraction -= F(digit) * powers[k];
      buffer[pos++] = static_cast<Ch>('0' + digit);
    }
    if (!keepTrailingZeros) {
      // At least one digit stays after the point: "1.500" becomes "1.5" and "2.000" becomes "2.0".
      for (u32 removed = 0; removed + 1 < precision && buffer[pos - 1] == '0'; ++removed) --pos;
    }
  }
  buffer[pos] = 0;
  return first;
}

// ---------------------------------------------------------------------------
// Copies and search

template <class Ch>
u32 CopyT(Ch* target, const Ch* source, u32 count, u32 bufferSize) {
  KEEL_ASSERT_TEXT(target, "target", "", kStrFile);
  KEEL_ASSERT_TEXT(source, "source", "", kStrFile);
  KEEL_ASSERT_TEXT(bufferSize != 0, "bufferSize != 0", "", kStrFile);
  if (!target || !source || bufferSize == 0) return 0;
  // One place is kept for the terminator, so the target is terminated even when the source is cut
  // short. The answer does not count the terminator.
  const u32 limit = count < bufferSize - 1 ? count : bufferSize - 1;
  u32 i = 0;
  while (i < limit && source[i]) {
    target[i] = source[i];
    ++i;
  }
  target[i] = 0;
  return i;
}

template <class Ch>
u32 ConcatT(Ch* target, const Ch* source, u32 bufferSize) {
  KEEL_ASSERT_TEXT(target, "target", "", kStrFile);
  if (!target) return 0;
  // The search for the end of target stays within bufferSize. If no terminator is found there,
  // CopyT gets a size of 0, writes nothing and answers 0. Otherwise the answer counts the appended
  // characters only.
  u32 length = 0;
  while (length < bufferSize && target[length]) ++length;
  return CopyT(target + length, source, bufferSize - length, bufferSize - length);
}

template <class Ch>
const Ch* FindStringT(const Ch* text, const Ch* substring) {
  KEEL_ASSERT_TEXT(text, "string", "", kStrFile);
  KEEL_ASSERT_TEXT(substring, "substring", "", kStrFile);
  if (!text || !substring) return nullptr;
  for (const Ch* start = text;; ++start) {
    u32 i = 0;
    while (substring[i] && start[i] == substring[i]) ++i;
    // Testing the end of the substring first lets an empty substring match at the start of any
    // text, even an empty one. The inner loop cannot run past the text, whose zero differs from
    // every character still sought.
    if (!substring[i]) return start;
    if (!*start) return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Text to numbers

inline bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// Accumulates in unsigned arithmetic: an overlong number wraps instead of overflowing.
template <class S>
const char* ToSigned(const char* text, S& value) {
  while (*text == ' ') ++text;
  // A plus sign is not accepted: "+5" gives 0 and the answer points at the plus.
  const bool negative = *text == '-';
  if (negative) ++text;
  u64 accumulated = 0;
  while (IsDecimal(*text)) accumulated = accumulated * 10 + static_cast<u64>(*text++ - '0');
  if (negative) accumulated = u64(0) - accumulated;
  // Only the low bits that fit the type are kept: 300 read into an s8 gives 44.
  value = static_cast<S>(accumulated);
  return text;
}

template <class U>
const char* ToUnsigned(const char* text, U& value) {
  // Unlike ToSigned, this skips no leading spaces, so " 5" gives 0 and the answer is text itself.
  u64 accumulated = 0;
  while (IsDecimal(*text)) accumulated = accumulated * 10 + static_cast<u64>(*text++ - '0');
  value = static_cast<U>(accumulated);
  return text;
}

u32 HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<u32>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<u32>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<u32>(c - 'A' + 10);
  // A value no hex digit has, so a reader can stop on it; the terminator gives it too.
  return 16;
}

bool StartsWith(const char* text, const char* word) {
  while (*word)
    if (*text++ != *word++) return false;
  return true;
}

template <class F>
F NanBits();
template <>
f64 NanBits<f64>() {
  return __builtin_bit_cast(f64, u64(0x7FFFFFFFFFFFFFFFull));
}
template <>
f32 NanBits<f32>() {
  return __builtin_bit_cast(f32, u32(0x7FFFFFFFu));
}

template <class F>
const char* ToFloat(const char* text, F& value, s32 minExponent, s32 maxExponent) {
  KEEL_ASSERT_TEXT(text, "String != 0", "", kStrFile);
  // Set first, so that a null text, a number without digits or an exponent out of range leaves
  // value at 0.
  value = F(0);
  if (!text) return text;
  const char* p = text;
  while (*p == ' ') ++p;
  // These words are matched in lower case only. For them the answer points at the last letter,
  // while for a number it points past the last character read.
  if (StartsWith(p, "nan")) {
    value = NanBits<F>();
    return p + 2;
  }
  if (StartsWith(p, "inf")) {
    value = F(__builtin_inf());
    return p + 2;
  }
  if (StartsWith(p, "+inf") || StartsWith(p, "-inf")) {
    value = *p == '-' ? F(-__builtin_inf()) : F(__builtin_inf());
    return p + 3;
  }
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';

  u32 digitCount = 0;
  F integer = 0;
  while (IsDecimal(*p)) {
    integer = integer * F(10) + F(*p++ - '0');
    ++digitCount;
  }
  F fraction = 0;
  s32 fractionDigits = 0;
  if (*p == '.') {
    ++p;
    while (IsDecimal(*p)) {
      fraction = fraction * F(10) + F(*p++ - '0');
      // The caps here and on the exponent keep the counters from overflowing. An exponent just
      // below 0x7FFFFFF, times 10 plus 9, still fits in an s32, and after that it stops growing.
      if (fractionDigits < 0x7FFFFFF) ++fractionDigits;
      ++digitCount;
    }
  }
  s32 exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool negativeExponent = false;
    if (*p == '-' || *p == '+') negativeExponent = *p++ == '-';
    while (IsDecimal(*p)) {
      if (exponent < 0x7FFFFFF) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (digitCount == 0) {
    AssertFailed("num_digits != 0", "", kStrFile, __LINE__);
    return p;
  }
  // The exponent and the count of fraction digits must each lie within the caller's limits. This
  // also bounds the loops below, which run once for each digit or power.
  bool inRange = true;
  if (exponent < minExponent) {
    AssertFailed("exponent >= MinExponent", "", kStrFile, __LINE__);
    inRange = false;
  } else if (exponent > maxExponent) {
    AssertFailed("exponent <= MaxExponent", "", kStrFile, __LINE__);
    inRange = false;
  }
  const s32 powerOf10 = fractionDigits;
  if (powerOf10 < minExponent) {
    AssertFailed("powerOf10 >= MinExponent", "", kStrFile, __LINE__);
    inRange = false;
  } else if (powerOf10 > maxExponent) {
    AssertFailed("powerOf10 <= MaxExponent", "", kStrFile, __LINE__);
    inRange = false;
  }
  if (!inRange) return p;

  // For "12.5e-1" the fraction 5 is divided once to 0.5, the sum is 12.5, and the exponent divides
  // it once more to 1.25.
  for (s32 i = 0; i < fractionDigits; ++i) fraction /= F(10);
  F result = negative ? -(fraction + integer) : fraction + integer;
  if (exponent >= 0) {
    for (s32 i = 0; i < exponent; ++i) result *= F(10);
  } else {
    for (s32 i = 0; i < -exponent; ++i) result /= F(10);
  }
  value = result;
  return p;
}

// ---------------------------------------------------------------------------
// Comparison

enum CompareKind { kPlain, kNoCase, kPath, kPathNoCase };

// Maps a character to the value that comparisons use. kNoCase goes through the table and so folds
// letters above 0x7F too, while kPathNoCase folds only A to Z; both path kinds treat a slash as a
// backslash. The signed result makes bytes from 0x80 up sort before ASCII.
template <CompareKind K>
s8 Fold(char c) {
  u8 u = static_cast<u8>(c);
  if constexpr (K == kNoCase) u = g_Tables.lower[u];
  if constexpr (K == kPath || K == kPathNoCase) {
    if (u == '/') u = '\\';
  }
  if constexpr (K == kPathNoCase) {
    if (u >= 'A' && u <= 'Z') u = static_cast<u8>(u + 0x20);
  }
  return static_cast<s8>(u);
}

template <CompareKind K>
s32 CompareT(const char* a, const char* b, u64 count) {
  KEEL_ASSERT_TEXT(a, "lhs", "", kStrFile);
  KEEL_ASSERT_TEXT(b, "rhs", "", kStrFile);
  // Two null pointers are equal, and null sorts before any text.
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (u64 i = 0; i < count; ++i) {
    const s8 ca = Fold<K>(a[i]);
    const s8 cb = Fold<K>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

// A limit so large that the terminator ends the comparison first.
constexpr u64 kWhole = ~u64(0);

}  // namespace

// ---- Integers

char* U8ToString(u32 value, char* buffer, u32 bufferSize, u32 radix) {
  // The value is cut to its type's width before printing: 300 prints as "44" here, and 200 in
  // S8ToString prints as "-56".
  return IntegerToString<char>(value & 0xFFu, false, buffer, bufferSize, radix);
}
char* S8ToString(s32 value, char* buffer, u32 bufferSize, u32 radix) {
  return Signed<char>(static_cast<s8>(value), buffer, bufferSize, radix);
}
char* S16ToString(s32 value, char* buffer, u32 bufferSize, u32 radix) {
  return Signed<char>(static_cast<s16>(value), buffer, bufferSize, radix);
}
char* U16ToString(u32 value, char* buffer, u32 bufferSize, u32 radix) {
  return IntegerToString<char>(value & 0xFFFFu, false, buffer, bufferSize, radix);
}
char* S32ToString(s32 value, char* buffer, u32 bufferSize, u32 radix) {
  return Signed<char>(value, buffer, bufferSize, radix);
}
char* U32ToString(u32 value, char* buffer, u32 bufferSize, u32 radix) {
  return IntegerToString<char>(value, false, buffer, bufferSize, radix);
}
char* S64ToString(s64 value, char* buffer, u32 bufferSize, u32 radix) {
  return Signed<char>(value, buffer, bufferSize, radix);
}
char* U64ToString(u64 value, char* buffer, u32 bufferSize, u32 radix) {
  return IntegerToString<char>(value, false, buffer, bufferSize, radix);
}
char16_t* U8ToString(u32 value, char16_t* buffer, u32 bufferSize, u32 radix) {
  return IntegerToString<char16_t>(value & 0xFFu, false, buffer, bufferSize, radix);
}
char16_t* S32ToString(s32 value, char16_t* buffer, u32 bufferSize, u32 radix) {
  return Signed<char16_t>(value, buffer, bufferSize, radix);
}
char16_t* U32ToString(u32 value, char16_t* buffer, u32 bufferSize, u32 radix) {
  return IntegerToString<char16_t>(value, false, buffer, bufferSize, radix);
}
char16_t* S64ToString(s64 value, char16_t* buffer, u32 bufferSize, u32 radix) {
  return Signed<char16_t>(value, buffer, bufferSize, radix);
}
char16_t* U64ToString(u64 value, char16_t* buffer, u32 bufferSize, u32 radix) {
  return IntegerToString<char16_t>(value, false, buffer, bufferSize, radix);
}

// ---- Floating point

char* F64ToString(f64 value, char* buffer, u32 bufferSize, u32 precision, bool keepTrailingZeros) {
  return FloatToString<f64, char>(value, buffer, bufferSize, precision, keepTrailingZeros, Private::g_powerMap);
}
char16_t* F64ToString(f64 value, char16_t* buffer, u32 bufferSize, u32 precision, bool keepTrailingZeros) {
  return FloatToString<f64, char16_t>(value, buffer, bufferSize, precision, keepTrailingZeros, Private::g_powerMap);
}
char* F32ToString(f32 value, char* buffer, u32 bufferSize, u32 precision, bool keepTrailingZeros) {
  return FloatToString<f32, char>(value, buffer, bufferSize, precision, keepTrailingZeros, Private::g_powerMapF32.values);
}

char* BuildFloatFormat(char* buffer, u32 width, u32 precision, u32 count, bool fixed) {
  const u32 capacity = kFloatFormatSize - 1;
  u32 pos = 0;
  auto put = [&](char c) {
    if (pos < capacity) buffer[pos++] = c;
  };
  auto putNumber = [&](u32 value) {
    char digits[8];
    U8ToString(value, digits, sizeof(digits), 10);
    for (const char* d = digits; *d; ++d) put(*d);
  };
  for (u32 i = 0; i < count && pos < capacity; ++i) {
    if (i) put(' ');
    put('%');
    putNumber(width);
    put('.');
    putNumber(precision);
    put(fixed ? 'f' : 'g');
  }
  buffer[pos] = 0;
  return buffer;
}

// ---- Copies

u32 Copy(char* target, const char* source, u32 count, u32 bufferSize) {
  return CopyT(target, source, count, bufferSize);
}
u32 Copy(char* target, const char* source, u32 bufferSize) { return CopyT(target, source, bufferSize, bufferSize); }
u32 Concat(char* target, const char* source, u32 bufferSize) { return ConcatT(target, source, bufferSize); }
u32 Copy(char16_t* target, const char16_t* source, u32 count, u32 bufferSize) {
  return CopyT(target, source, count, bufferSize);
}
u32 Copy(char16_t* target, const char16_t* source, u32 bufferSize) {
  return CopyT(target, source, bufferSize, bufferSize);
}
u32 Concat(char16_t* target, const char16_t* source, u32 bufferSize) { return ConcatT(target, source, bufferSize); }

// ---- Search

const char* FindChar(const char* text, char c) {
  KEEL_ASSERT_TEXT(text, "source", "", kStrFile);
  if (!text) return nullptr;
  for (;; ++text) {
    // Compared before the end is tested, so a search for 0 finds the terminator. The char16_t form
    // answers null in that case.
    if (*text == c) return text;
    if (!*text) return nullptr;
  }
}

const char16_t* FindChar(const char16_t* text, char16_t c) {
  KEEL_ASSERT_TEXT(text, "source", "", kStrFile);
  if (!text) return nullptr;
  for (; *text; ++text)
    if (*text == c) return text;
  return nullptr;
}

const char* FindString(const char* text, const char* substring) { return FindStringT(text, substring); }
const char16_t* FindString(const char16_t* text, const char16_t* substring) {
  return FindStringT(text, substring);
}

u32 Length(const char* text) {
  KEEL_ASSERT_TEXT(text, "string", "", kStrFile);
  u32 n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

u32 Length(const char16_t* text) {
  KEEL_ASSERT_TEXT(text, "string", "", kStrFile);
  u32 n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

const char* FindCharReverse(const char* begin, const char* end, char c) {
  KEEL_ASSERT_TEXT(begin, "begin", "", kStrFile);
  KEEL_ASSERT_TEXT(end, "end", "", kStrFile);
  if (!begin || !end) return nullptr;
  // The character at end is tested first, so end must be readable, and the one at begin is not
  // tested.
  for (const char* p = end; p > begin; --p)
    if (*p == c) return p;
  return nullptr;
}

const char* FindStringReverse(const char* text, u32 length, const char* substring) {
  // An empty substring or a length of 0 answers text itself. The pointers are not checked for null
  // here, so substring must be valid.
  if (!substring[0] || length == 0) return text;
  const u32 subLength = Length(substring);
  if (subLength > length) return nullptr;
  // Starts at the last place where the substring fits, so the last match wins. Comparing before
  // the decrement lets the unsigned start reach 0 and then stop: length 5 and subLength 2 give 3,
  // 2, 1 and 0.
  for (u32 start = length - subLength + 1; start-- > 0;) {
    u32 i = 0;
    while (i < subLength && text[start + i] == substring[i]) ++i;
    if (i == subLength) return text + start;
  }
  return nullptr;
}

// ---- Text to numbers

const char* ToS8(const char* text, s8& value) { return ToSigned(text, value); }
const char* ToS16(const char* text, s16& value) { return ToSigned(text, value); }
const char* ToS32(const char* text, s32& value) { return ToSigned(text, value); }
const char* ToS64(const char* text, s64& value) { return ToSigned(text, value); }
const char* ToU64(const char* text, u64& value) { return ToUnsigned(text, value); }
void ToU8(const char* text, u8& value) { ToUnsigned(text, value); }
const char* ToU16(const char* text, u16& value) { return ToUnsigned(text, value); }
const char* ToU32(const char* text, u32& value) { return ToUnsigned(text, value); }

const char* HexToU16(const char* text, u16& value) {
  while (*text == ' ') ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  u32 accumulated = 0;
  // The mask keeps the last four digits of a longer number: "12345" gives 0x2345.
  for (u32 digit; (digit = HexValue(*text)) < 16; ++text) accumulated = ((accumulated << 4) | digit) & 0xFFFFu;
  value = static_cast<u16>(accumulated);
  // The character that ended the number is consumed, unless it is the terminator.
  return *text ? text + 1 : text;
}

const char* ToF64(const char* text, f64& value, s32 minExponent, s32 maxExponent) {
  return ToFloat(text, value, minExponent, maxExponent);
}
const char* ToF32(const char* text, f32& value, s32 minExponent, s32 maxExponent) {
  return ToFloat(text, value, minExponent, maxExponent);
}

// ---- Comparison

s32 Compare(const char* a, const char* b) { return CompareT<kPlain>(a, b, kWhole); }
s32 Compare(const char* a, const char* b, u32 count) { return CompareT<kPlain>(a, b, count); }
s32 CompareNoCase(const char* a, const char* b) { return CompareT<kNoCase>(a, b, kWhole); }
s32 ComparePath(const char* a, const char* b) { return CompareT<kPath>(a, b, kWhole); }
s32 ComparePath(const char* a, const char* b, u32 count) { return CompareT<kPath>(a, b, count); }
s32 ComparePathNoCase(const char* a, const char* b) { return CompareT<kPathNoCase>(a, b, kWhole); }
s32 ComparePathNoCase(const char* a, const char* b, u32 count) { return CompareT<kPathNoCase>(a, b, count); }

// ---- Character classes and case

u8 CharFlags(u8 c) { return g_Tables.flags[c]; }
u8 LowerChar(u8 c) { return g_Tables.lower[c]; }
u8 UpperChar(u8 c) { return g_Tables.upper[c]; }
// Units from 0x100 up have no entry in the table and come back unchanged.
char16_t LowerChar(char16_t c) { return c < 0x100 ? g_Tables.lower[c] : c; }
char16_t UpperChar(char16_t c) { return c < 0x100 ? g_Tables.upper[c] : c; }

// Takes no buffer size, so target must hold the length of source plus the terminator. Each
// character is read before its own place is written, so target may be source itself.
u32 ToUpper(char* target, const char* source) {
  KEEL_ASSERT_TEXT(target, "target", "", kStrFile);
  KEEL_ASSERT_TEXT(source, "source", "", kStrFile);
  if (!target || !source) return 0;
  u32 n = 0;
  // The cast to u8 keeps characters from 0x80 up from becoming negative indexes where char is
  // signed.
  for (; source[n]; ++n) target[n] = static_cast<char>(g_Tables.upper[static_cast<u8>(source[n])]);
  target[n] = 0;
  return n;
}

u32 ToUpper(char16_t* target, const char16_t* source) {
  KEEL_ASSERT_TEXT(target, "target", "", kStrFile);
  KEEL_ASSERT_TEXT(source, "source", "", kStrFile);
  if (!target || !source) return 0;
  u32 n = 0;
  for (; source[n]; ++n) target[n] = UpperChar(source[n]);
  target[n] = 0;
  return n;
}

}  // namespace Keel::Str
