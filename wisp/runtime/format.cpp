/*
 * Formats numbers and texts for 8-bit and 16-bit output from one set of templates, so both widths
 * share a grammar. FormatImpl walks the format, gathers flags, width and precision into a Spec,
 * fetches the argument and hands its text to Field or Number, which pad it into a Sink. The Sink
 * stores what fits but counts everything, so a null buffer turns the same code into a measuring
 * pass. Digits of doubles come from FixedImpl. Vectors and matrices are turned into a plain number
 * format that runs through FormatText once more.
 */
#include "wisp/runtime/format.h"

#include <cmath>
#include <cstdint>

#include "wisp/runtime/text.h"

namespace Wisp {

namespace {

// A precision read digit by digit is held at this limit after each step, so its 64-bit product
// with ten cannot overflow.
constexpr u32 kFieldLimit = 0x7FFFFFFF;
// The area of one fixed-point conversion: sign, 65 integer digits, point and fraction.
constexpr u32 kFixedArea = 512;
constexpr u32 kElementArea = 256;

// Powers of ten from 1e0 to 1e64, built at compile time; entry k is the weight of the integer
// digit k places left of the units.
struct PowerTable {
  double p[65];
  constexpr PowerTable() : p() {
    double v = 1;
    for (int i = 0; i < 65; ++i, v *= 10) p[i] = v;
  }
};
constexpr PowerTable kPowers;

// Past the table std::pow takes over. FixedImpl gets there with precision 64, where it asks for
// the power 65.
double Power10(u32 n) { return n < 65 ? kPowers.p[n] : std::pow(10.0, n); }

// Writes within the capacity and counts everything.
template <class Char>
struct Sink {
  Char* buffer;
  u32 capacity;
  // Characters offered so far, stored or not. It has 64 bits because a few very wide fields
  // together pass 32 bits.
  u64 count = 0;

  // The slot at capacity - 1 is kept for the terminator: with capacity 4 the first three
  // characters are stored and the fourth is just counted.
  void Put(Char c) {
    if (buffer && count + 1 < capacity) buffer[count] = c;
    ++count;
  }
  // Works out the room once and adds the rest to the count in one step, so a field two billion
  // wide costs no more than filling the buffer.
  void Repeat(Char c, u64 n) {
    if (buffer && count + 1 < capacity) {
      const u64 room = capacity - 1 - count;
      const u64 write = n < room ? n : room;
      for (u64 i = 0; i < write; ++i) buffer[count + i] = c;
    }
    count += n;
  }
  void Text(const Char* text, u32 length) {
    for (u32 i = 0; i < length; ++i) Put(text[i]);
  }
  // The terminator goes right after the text, or into the last slot when the text was cut: count
  // 10 with capacity 4 ends at index 3. The result stops at the largest u32 instead of wrapping.
  u32 Finish() {
    if (buffer && capacity) buffer[count < capacity ? count : capacity - 1] = 0;
    return count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(count);
  }
};

// Takes digits off the value from the left with powers of ten. The space needed is known before
// the first digit is written, so a number appears whole or leaves an empty text and a result of 0;
// it is not cut short.
template <class Char>
u32 FixedImpl(double value, Char* out, u32 capacity, u32 precision, bool keepZeros) {
  auto literal = [&](const char* text, u32 length) -> u32 {
    if (capacity <= length) {
      if (capacity) out[0] = 0;
      return 0;
    }
    for (u32 i = 0; i < length; ++i) out[i] = static_cast<Char>(text[i]);
    out[length] = 0;
    return length;
  };
  if (std::isnan(value)) return literal("nan", 3);
  if (std::isinf(value)) return literal(value < 0 ? "-inf" : "+inf", 4);
  if (std::fabs(value) > 1e64) return literal("toobig", 6);

  // The comparison with 0 drops the sign of a negative zero, which would otherwise print as "-0".
  const bool negative = std::signbit(value) && value != 0;
  double v = std::fabs(value);
  if (precision < 65) v += 1.0 / Power10(precision + 1);
  // Counts the integer digits: 1234.5 is at least 1000 but below 10000, so the loop stops at 4.
  // Below 1 the count stays 0 and a single '0' is written instead.
  u32 integers = 0;
  while (integers < 65 && v >= kPowers.p[integers]) ++integers;
  // Sign, integer digits, point with fraction, and terminator: -12.5 with precision 2 needs 1 + 2
  // + 3 + 1 = 7 for "-12.50". The sum is 64-bit so that a huge precision cannot wrap it.
  const u64 needed = u64(negative) + (integers ? integers : 1) + (precision ? 1 + u64(precision) : 0) + 1;
  if (needed > capacity) {
    if (capacity) out[0] = 0;
    return 0;
  }
  u32 n = 0;
  if (negative) out[n++] = '-';
  if (!integers) out[n++] = '0';
  for (u32 k = integers; k-- > 0;) {
    double d = std::floor(v / kPowers.p[k]);
    // The quotient can round up to 10 in floating point; the clamp keeps the character a decimal
    // digit.
    if (d > 9) d = 9;
    out[n++] = static_cast<Char>('0' + static_cast<int>(d));
    v -= d * kPowers.p[k];
  }
  if (precision) {
    out[n++] = '.';
    if (precision < 65) {
      // Shifts the whole fraction left of the point and reads it like an integer: a remaining 0.25
      // with precision 2 becomes 25 and gives 2, then 5.
      double r = v * Power10(precision);
      for (u32 k = precision; k-- > 0;) {
        double d = std::floor(r / kPowers.p[k]);
        if (d > 9) d = 9;
        if (d < 0) d = 0;
        out[n++] = static_cast<Char>('0' + static_cast<int>(d));
        r -= d * kPowers.p[k];
      }
    } else {
      // Beyond 64 places the table has no weight for the first digit, so each step multiplies by
      // ten and takes off the integer part.
      for (u32 k = 0; k < precision; ++k) {
        v *= 10;
        double d = std::floor(v);
        if (d > 9) d = 9;
        out[n++] = static_cast<Char>('0' + static_cast<int>(d));
        v -= d;
      }
    }
    if (!keepZeros) {
      // Index of the point. Trimming stops two characters from its start, so "2.500000" becomes
      // "2.5" and "3.000000" becomes "3.0", never "3.".
      const u32 point = n - precision - 1;
      while (n > point + 2 && out[n - 1] == '0') --n;
    }
  }
  out[n] = 0;
  return n;
}

template <class Char>
void BuildImpl(Char* out, u32 width, u32 precision, u32 count, bool fixed) {
  if (count > 255) count = 255;
  // Room for the longest item: percent sign, ten width digits, point, ten precision digits and the
  // letter, 23 characters in all.
  char one[32];
  u32 oneLength = 0;
  one[oneLength++] = '%';
  char digits[16];
  // A width of 0 gives an item such as "%0.6f". FormatImpl reads that 0 as the zero flag with no
  // width, so it pads nothing.
  UIntToText(width, digits, sizeof digits, 10);
  for (const char* d = digits; *d; ++d) one[oneLength++] = *d;
  one[oneLength++] = '.';
  UIntToText(precision, digits, sizeof digits, 10);
  for (const char* d = digits; *d; ++d) one[oneLength++] = *d;
  one[oneLength++] = fixed ? 'f' : 'g';
  u32 n = 0;
  for (u32 i = 0; i < count; ++i) {
    if (i && n < kNumberFormatCapacity - 1) out[n++] = ' ';
    for (u32 k = 0; k < oneLength && n < kNumberFormatCapacity - 1; ++k) out[n++] = static_cast<Char>(one[k]);
  }
  out[n] = 0;
}

template <class Char>
u32 Length(const Char* text) {
  u32 n = 0;
  while (text[n]) ++n;
  return n;
}

struct Spec {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  u32 width = 0;
  // -1 means that no precision was given, which differs from an explicit 0: the integer 0 prints
  // as "0" with the first and as nothing with the second.
  s64 precision = -1;
  // 2 after "ll", otherwise 0. A single "l" is skipped without a record, so such integers are read
  // as 32 bits.
  int longs = 0;
};

// A text with the field's width applied (precision handled by the caller).
template <class Char>
void Field(Sink<Char>& sink, const Spec& spec, const Char* text, u32 length) {
  const u64 pad = spec.width > length ? spec.width - length : 0;
  if (!spec.left) sink.Repeat(' ', pad);
  sink.Text(text, length);
  if (spec.left) sink.Repeat(' ', pad);
}

// Sign or prefix, then zeros up to the precision (or the width with "0"), then digits.
template <class Char>
void Number(Sink<Char>& sink, const Spec& spec, const char* prefix, const char* digits, u32 count, bool pointZero) {
  const u32 prefixLength = Length(prefix);
  u64 zeros = 0;
  if (!pointZero && spec.precision >= 0 && u64(spec.precision) > count) zeros = u64(spec.precision) - count;
  u64 total = prefixLength + zeros + count;
  // The missing width becomes zeros between prefix and digits: "%05d" of -42 has total 3, gains
  // two zeros and prints "-0042". Left alignment overrides the zero flag, while a given precision
  // does not.
  if (!spec.left && spec.zero && spec.width > total) {
    zeros += spec.width - total;
    total = spec.width;
  }
  const u64 pad = spec.width > total ? spec.width - total : 0;
  if (!spec.left) sink.Repeat(' ', pad);
  for (u32 i = 0; i < prefixLength; ++i) sink.Put(static_cast<Char>(prefix[i]));
  sink.Repeat('0', zeros);
  for (u32 i = 0; i < count; ++i) sink.Put(static_cast<Char>(digits[i]));
  if (spec.left) sink.Repeat(' ', pad);
}

template <class Char>
u32 FormatImpl(Char* buffer, u32 capacity, const Char* format, va_list args);

// The element text of a vector or matrix conversion, from up to 16 doubles.
u32 Elements(char* area, const Spec& spec, bool fixed, const double* e, u32 count, const u8* order) {
  char format[kNumberFormatCapacity];
  const u32 precision = spec.precision >= 0 ? static_cast<u32>(spec.precision) : (fixed ? 6 : 8);
  // Width and precision are all that reach the elements; the other flags are dropped. As the
  // precision is written out, "%v3f" prints 2.5 as "2.500000" where a plain "%f" prints "2.5".
  BuildNumberFormat(format, spec.width, precision, count, fixed);
  double v[16];
  // The variadic call below has a fixed sixteen values. Those past the count are 0 and stay
  // unread, because the format holds no more than count conversions.
  for (u32 i = 0; i < 16; ++i) v[i] = i < count ? e[order ? order[i] : i] : 0;
  return FormatText(area, kElementArea, format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                    v[10], v[11], v[12], v[13], v[14], v[15]);
}

// Row-by-row order of column-major matrices (rows x columns).
constexpr u8 kOrder22[] = {0, 2, 1, 3};
constexpr u8 kOrder33[] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
// Three rows of four columns, so printed position i takes element (i % 4) * 3 + i / 4: position 5,
// second row and second column, takes element 4.
constexpr u8 kOrder34[] = {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11};
constexpr u8 kOrder44[] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

template <class Char>
u32 FormatImpl(Char* buffer, u32 capacity, const Char* format, va_list args) {
  Sink<Char> sink{buffer, buffer ? capacity : 0};
  const Char* f = format;
  while (*f) {
    if (*f != '%') {
      sink.Put(*f++);
      continue;
    }
    ++f;
    Spec spec;
    // Flags may come in any order and repeat. The apostrophe is accepted without effect.
    for (;; ++f) {
      if (*f == '-') spec.left = true;
      else if (*f == '+') spec.plus = true;
      else if (*f == ' ') spec.space = true;
      else if (*f == '#') spec.alternate = true;
      else if (*f == '0') spec.zero = true;
      else if (*f == '\'') {}
      else break;
    }
    if (*f == '*') {
      const s32 w = va_arg(args, s32);
      if (w < 0) spec.left = true;
      // A width of -8 means left alignment in 8. Negating in unsigned arithmetic also copes with
      // the smallest s32, which becomes 2^31 and is then lowered to the limit.
      spec.width = w < 0 ? 0u - static_cast<u32>(w) : static_cast<u32>(w);
      if (spec.width > kFieldLimit) spec.width = kFieldLimit;
      ++f;
    } else {
      for (; *f >= '0' && *f <= '9'; ++f) spec.width = spec.width * 10 + (*f - '0') > kFieldLimit ? kFieldLimit : spec.width * 10 + (*f - '0');
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        const s32 p = va_arg(args, s32);
        spec.precision = p < 0 ? -1 : p;
        ++f;
      } else {
        spec.precision = 0;
        for (; *f >= '0' && *f <= '9'; ++f) spec.precision = spec.precision * 10 + (*f - '0') > kFieldLimit ? kFieldLimit : spec.precision * 10 + (*f - '0');
      }
    }
    if (*f == 'h') {
      ++f;
    } else if (*f == 'l') {
      ++f;
      if (*f == 'l') {
        spec.longs = 2;
        ++f;
      }
    }
    Char c = *f;
    // Leaves the outer loop: a format that ends inside a conversion prints nothing for it, and the
    // terminator is not stepped over.
    if (!c) break;
    ++f;
    if (c == 'D') c = 'd';
    else if (c == 'O') c = 'o';
    else if (c == 'U') c = 'u';
    else if (c == 'i') c = 'd';

    switch (c) {
      case '%':
        sink.Put('%');
        break;
      case 'c': {
        const Char one = static_cast<Char>(va_arg(args, int));
        Field(sink, spec, &one, 1);
        break;
      }
      case 's': {
        const Char* text = va_arg(args, const Char*);
        // A null text uses up its argument but writes nothing, not even the padding of its width.
        if (!text) break;
        u32 length = 0;
        while (text[length] && (spec.precision < 0 || length < spec.precision)) ++length;
        Field(sink, spec, text, length);
        break;
      }
      case 'd': {
        const s64 value = spec.longs == 2 ? va_arg(args, long long) : va_arg(args, s32);
        char digits[66];
        Int64ToText(value < 0 ? value : value, digits, sizeof digits, 10);
        // The minus sign is split off so that Number can put zeros between it and the digits.
        const char* body = digits[0] == '-' ? digits + 1 : digits;
        const char* sign = value < 0 ? "-" : spec.plus ? "+" : spec.space ? " " : "";
        const bool pointZero = spec.precision == 0 && value == 0;
        Number(sink, spec, sign, pointZero ? "" : body, pointZero ? 0 : Length(body), pointZero);
        break;
      }
      case 'u': case 'o': case 'x': case 'X': {
        const u64 value = spec.longs == 2 ? va_arg(args, unsigned long long) : va_arg(args, u32);
        char digits[66];
        UInt64ToText(value, digits, sizeof digits, c == 'u' ? 10 : c == 'o' ? 8 : 16);
        if (c == 'X') StrUpperInPlace(digits);
        const char* prefix = "";
        // Zero gets no hexadecimal prefix. Number counts the prefix as part of the width, so
        // "%#06x" of 16 prints "0x0010".
        if (spec.alternate && value && c == 'x') prefix = "0x";
        if (spec.alternate && value && c == 'X') prefix = "0X";
        if (spec.alternate && c == 'o' && digits[0] != '0') prefix = "0";
        const bool pointZero = spec.precision == 0 && value == 0;
        Number(sink, spec, prefix, pointZero ? "" : digits, pointZero ? 0 : Length(digits), pointZero);
        break;
      }
      case 'p': {
        // The 32-bit reference of the pointer.
        const u32 ref = static_cast<u32>(reinterpret_cast<std::uintptr_t>(va_arg(args, void*)));
        char digits[16];
        UIntToText(ref, digits, sizeof digits, 16);
        StrUpperInPlace(digits);
        const u32 length = Length(digits);
        Char text[8];
        // Fills up to eight digits with zeros: for a four-digit reference, positions 0 to 3 are
        // '0' and position 4 takes digits[0].
        for (u32 i = 0; i < 8; ++i) text[i] = static_cast<Char>(i < 8 - length ? '0' : digits[i - (8 - length)]);
        Field(sink, spec, text, 8);
        break;
      }
      case 'f': case 'F': case 'g': case 'G': {
        const double value = va_arg(args, double);
        const bool fixed = c == 'f' || c == 'F';
        const u32 precision = spec.precision >= 0 ? static_cast<u32>(spec.precision) : (fixed ? 6 : 8);
        // Zeros stay when the format names a precision for f; "%f" without one, and g in either
        // case, drop them.
        const bool keepZeros = fixed && spec.precision >= 0;
        Char area[kFixedArea];
        const u32 length = FixedImpl(value, area, kFixedArea, precision, keepZeros);
        // Words and the empty text get no plus or space and no zero padding. "+inf" brings its own
        // sign, while "-inf" is split like a negative number.
        const bool special = std::isnan(value) || std::isinf(value) || length == 0 || area[0] == 't';
        const bool negative = length && area[0] == '-';
        const char* sign = negative ? "-" : special ? "" : spec.plus ? "+" : spec.space ? " " : "";
        char narrow[kFixedArea];
        const Char* body = negative ? area + 1 : area;
        u32 bodyLength = negative ? length - 1 : length;
        for (u32 i = 0; i < bodyLength; ++i) narrow[i] = static_cast<char>(body[i]);
        Spec numberSpec = spec;
        // The fraction already has its length, and Number would take the precision as a minimum
        // digit count and add leading zeros.
        numberSpec.precision = -1;
        if (special) numberSpec.zero = false;
        Number(sink, numberSpec, sign, narrow, bodyLength, false);
        break;
      }
      case 'v':
      case 'm': {
        u32 rows = 0, columns = 1;
        const u8* order = nullptr;
        if (c == 'v') {
          if (*f < '2' || *f > '4') break;
          rows = static_cast<u32>(*f++ - '0');
        } else {
          const Char r = f[0];
          const Char k = r ? f[1] : 0;
          if (r == '2' && k == '2') order = kOrder22;
          else if (r == '3' && k == '3') order = kOrder33;
          else if (r == '3' && k == '4') order = kOrder34;
          else if (r == '4' && k == '4') order = kOrder44;
          else break;
          rows = static_cast<u32>(r - '0');
          columns = static_cast<u32>(k - '0');
          f += 2;
        }
        const Char kind = *f;
        if (kind != 'f' && kind != 'd') break;
        ++f;
        const u32 count = rows * columns;
        double e[16] = {};
        // The argument is fetched once size and kind are both recognised. A conversion rejected
        // above takes none, so later conversions still match theirs.
        const void* data = va_arg(args, const void*);
        if (!data) break;
        for (u32 i = 0; i < count; ++i)
          e[i] = kind == 'f' ? static_cast<const float*>(data)[i] : static_cast<const double*>(data)[i];
        char area[kElementArea];
        Elements(area, spec, kind == 'f', e, count, order);
        for (const char* a = area; *a; ++a) sink.Put(static_cast<Char>(static_cast<u8>(*a)));
        break;
      }
      default:
        break;
    }
  }
  return sink.Finish();
}

}  // namespace

u32 FormatTextV(char* buffer, u32 capacity, const char* format, va_list args) {
  return FormatImpl(buffer, capacity, format, args);
}

u32 FormatText(char* buffer, u32 capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const u32 n = FormatImpl(buffer, capacity, format, args);
  va_end(args);
  return n;
}

u32 FormatWideTextV(char16_t* buffer, u32 capacity, const char16_t* format, va_list args) {
  return FormatImpl(buffer, capacity, format, args);
}

u32 FormatWideText(char16_t* buffer, u32 capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const u32 n = FormatImpl(buffer, capacity, format, args);
  va_end(args);
  return n;
}

void BuildNumberFormat(char* out, u32 width, u32 precision, u32 count, bool fixed) {
  BuildImpl(out, width, precision, count, fixed);
}

void BuildWideNumberFormat(char16_t* out, u32 width, u32 precision, u32 count, bool fixed) {
  BuildImpl(out, width, precision, count, fixed);
}

u32 FormatFixed(double value, char* out, u32 capacity, u32 precision, bool keepZeros) {
  return FixedImpl(value, out, capacity, precision, keepZeros);
}

u32 FormatWideFixed(double value, char16_t* out, u32 capacity, u32 precision, bool keepZeros) {
  return FixedImpl(value, out, capacity, precision, keepZeros);
}

bool FormatShared(SharedWideString& string, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy, taken before the
  // first pass starts.
  va_copy(again, args);
  const u32 length = FormatImpl<char16_t>(nullptr, 0, format, args);
  va_end(args);
  bool ok = false;
  HeapOwner* owner = string.Owner();
  // The text is built apart from the string, which stays untouched until Assign, so an argument
  // may point at the string's present characters.
  auto* text = static_cast<char16_t*>(MemAlloc(&owner, nullptr, 2 * (length + 1), 0, 0));
  if (text) {
    FormatImpl(text, length + 1, format, again);
    ok = string.Assign(text, length);
    MemFree(text);
  }
  va_end(again);
  if (!ok) string.Release();
  return ok;
}

}  // namespace Wisp
