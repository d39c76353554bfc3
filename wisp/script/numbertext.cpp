#include "wisp/text/numbertext.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"

namespace Wisp {

namespace {

// 10^n for n >= 0 by repeated squaring in extended precision.
long double SquaredPowerOfTen(u32 n) {
  long double result = 1.0L;
  long double square = 10.0L;
  while (n) {
    if (n & 1) result *= square;
    square *= square;
    n >>= 1;
  }
  return result;
}

// The powers a double's decimal exponent can ask for, made once by the same squaring.
constexpr u32 kPowerTableSize = 350;
const long double* PowerTable() {
  static const struct Table {
    long double value[kPowerTableSize];
    Table() {
      for (u32 i = 0; i < kPowerTableSize; ++i) value[i] = SquaredPowerOfTen(i);
    }
  } table;
  return table.value;
}

long double PowerOfTen(u32 n) { return n < kPowerTableSize ? PowerTable()[n] : SquaredPowerOfTen(n); }

// x scaled by 10^-n.
long double ScaleDown(double x, s32 n) {
  return n >= 0 ? static_cast<long double>(x) / PowerOfTen(static_cast<u32>(n))
                : static_cast<long double>(x) * PowerOfTen(static_cast<u32>(-n));
}

static_assert(std::numeric_limits<long double>::digits == 64, "the digit loop steps an 80-bit extended value");

// The digit loop's extended value u held as m x 2^-k and stepped in integers exactly as the
// extended unit steps it: u - digit is exact, and the product by 10 is rounded to 64
// significant bits, to nearest with ties to even. Starting from u in [1, 10) (a grid of at
// least 2^-63), every step at least doubles the grid, so after three steps u < 10 sits on a
// grid of 2^-60 and the rest run exactly in 4.60 fixed point.
class DigitStream {
 public:
  explicit DigitStream(long double u) {
    u64 mantissa = 0;
    u16 exponent = 0;
    std::memcpy(&mantissa, &u, sizeof(mantissa));
    std::memcpy(&exponent, reinterpret_cast<const char*>(&u) + 8, sizeof(exponent));
    m_M = mantissa;
    m_K = 16383 + 63 - static_cast<s32>(exponent & 0x7FFF);
  }
  u32 Truncated() const {
    if (m_IsFixed) return static_cast<u32>(m_Fixed >> 60);
    if (m_K >= 64) return m_M >> 64 ? 0xFFFFFFFF : 0;  // u < 1 unless m outgrew 64 bits
    const unsigned __int128 t = m_M >> m_K;
    return t > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<u32>(t);
  }
  char Next() {
    if (m_IsFixed) {
      const u64 digit = m_Fixed >> 60;
      m_Fixed = (m_Fixed & kFractionMask) * 10;
      return static_cast<char>('0' + digit);
    }
    u32 digit = Truncated();
    if (digit > 9) digit = 9;
    if (digit) m_M -= static_cast<unsigned __int128>(digit) << m_K;
    m_M *= 10;
    if (const u64 high = static_cast<u64>(m_M >> 64)) {
      const u32 shift = 64 - static_cast<u32>(__builtin_clzll(high));
      const unsigned __int128 rest = m_M & ((static_cast<unsigned __int128>(1) << shift) - 1);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      m_M >>= shift;
      m_K -= static_cast<s32>(shift);
      if (rest > half || (rest == half && (m_M & 1))) ++m_M;
      if (m_M >> 64) {
        m_M >>= 1;
        --m_K;
      }
    }
    if (++m_Steps == 3 && m_K >= 60 && m_K < 124 && m_M < (static_cast<unsigned __int128>(10) << m_K)) {
      const u32 drop = static_cast<u32>(m_K - 60);
      if ((m_M & ((static_cast<unsigned __int128>(1) << drop) - 1)) == 0) {
        m_Fixed = static_cast<u64>(m_M >> drop);
        m_IsFixed = true;
      }
    }
    return static_cast<char>('0' + digit);
  }

 private:
  static constexpr u64 kFractionMask = (u64(1) << 60) - 1;

  unsigned __int128 m_M;
  s32 m_K;
  u32 m_Steps = 0;
  u64 m_Fixed = 0;  // u in 4.60 fixed point once m_IsFixed
  bool m_IsFixed = false;
};

bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

u32 CopyNumberText(const char* text, char* out) {
  u32 n = 0;
  while ((out[n] = text[n]) != 0) ++n;
  return n;
}

u32 WriteInteger(s32 value, u32 radix, char* out) {
  char digits[34];
  u32 n = 0;
  u32 magnitude = value < 0 ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
  if (radix == 10) {  // by a constant: no hardware division
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude);
  } else {
    do {
      const u32 d = magnitude % radix;
      digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
      magnitude /= radix;
    } while (magnitude);
  }
  u32 length = 0;
  if (value < 0) out[length++] = '-';
  while (n) out[length++] = digits[--n];
  out[length] = 0;
  return length;
}

// The 16 decimal digits of value < 10^16, most significant first, in independent groups.
void WriteSixteenDigits(u64 value, char* out) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  const u32 high = static_cast<u32>(value / 100000000);
  const u32 low = static_cast<u32>(value % 100000000);
  const u32 quarters[4] = {high / 10000, high % 10000, low / 10000, low % 10000};
  for (int i = 0; i < 4; ++i) {
    std::memcpy(out + 4 * i, kPairs + 2 * (quarters[i] / 100), 2);
    std::memcpy(out + 4 * i + 2, kPairs + 2 * (quarters[i] % 100), 2);
  }
}

// A whole number of magnitude below 10^15: its digits are its 15-significant-digit text
// (the scaled digits would round back to them), written from the integer.
u32 WriteWholeNumber(double x, char* out) {
  u32 length = 0;
  if (x < 0) {
    out[length++] = '-';
    x = -x;
  }
  const u64 value = static_cast<u64>(x);
  u32 count = 1;
  for (u64 power = 10; power <= value; power *= 10) ++count;
  char d[16];
  WriteSixteenDigits(value, d);
  std::memcpy(out + length, d + 16 - count, count);
  length += count;
  out[length] = 0;
  return length;
}

// The text of a magnitude from its 16 digits: the carry place (0 or 1) and the 15 rounded
// digits of u, for the decimal exponent n. Answers the length written.
u32 WriteRoundedDigits(const char* d, s32 n, char* out) {
  u32 length = 0;
  // The fraction's digits, trailing zeros dropped, after a ".".
  auto fraction = [&](const char* from, const char* to) {
    while (to > from && to[-1] == '0') --to;
    if (to == from) return;
    out[length++] = '.';
    std::memcpy(out + length, from, static_cast<size_t>(to - from));
    length += static_cast<u32>(to - from);
  };
  if (n >= 0 && n <= 14) {
    const char* integer = d[0] == '1' ? d : d + 1;
    const char* point = d + n + 2;
    std::memcpy(out, integer, static_cast<size_t>(point - integer));
    length = static_cast<u32>(point - integer);
    fraction(point, d + 16);
    return length;
  }
  if (n < 0 && n >= -5) {
    const u32 zeros = static_cast<u32>(-1 - n);
    if (d[0] == '1') {
      // All nines carried into the zeros (or into the integer "0" for n = -1).
      if (zeros == 0) {
        out[length++] = '1';
        return length;
      }
      out[length++] = '0';
      out[length++] = '.';
      for (u32 i = 1; i < zeros; ++i) out[length++] = '0';
      out[length++] = '1';
      return length;
    }
    const char* to = d + 16;
    while (to[-1] == '0') --to;  // d[1] is not 0: u >= 1
    out[length++] = '0';
    out[length++] = '.';
    for (u32 i = 0; i < zeros; ++i) out[length++] = '0';
    std::memcpy(out + length, d + 1, static_cast<size_t>(to - (d + 1)));
    length += static_cast<u32>(to - (d + 1));
    return length;
  }
  if (d[0] == '1') {
    // "10" and zeros: one digit and the exponent raised.
    out[length++] = '1';
    ++n;
  } else {
    out[length++] = d[1];
    fraction(d + 2, d + 16);
  }
  out[length++] = 'e';
  if (n >= 1) out[length++] = '+';
  length += WriteInteger(n, 10, out + length);
  return length;
}

}  // namespace

int DigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

u32 FormatNumberInto(double x, char* out) {
  if (std::isinf(x)) return CopyNumberText(x > 0 ? "Infinity" : "-Infinity", out);
  if (x == 0) return CopyNumberText("0", out);
  if (std::isnan(x)) return CopyNumberText("NaN", out);
  if (x > -1e15 && x < 1e15 && x == std::trunc(x)) {
    if (x > -2147483648.0 && x <= 2147483647.0) return WriteInteger(static_cast<s32>(x), 10, out);
    return WriteWholeNumber(x, out);
  }

  u32 length = 0;
  if (x < 0) {
    out[length++] = '-';
    x = -x;
  }
  int e = 0;
  u64 bits = 0;
  std::memcpy(&bits, &x, sizeof(bits));
  if (const int biased = static_cast<int>((bits >> 52) & 0x7FF))
    e = biased - 1022;  // x = f x 2^e with f in [0.5, 1), as frexp gives it
  else
    std::frexp(x, &e);
  const double estimate = (e - 1) * 0.301029995663981;
  s32 n = static_cast<s32>(estimate < 0 ? estimate - 0.5 : estimate + 0.5);
  // About half the estimates are one too high, so the lower scaling is made alongside.
  long double u = ScaleDown(x, n);
  const long double lower = ScaleDown(x, n - 1);
  if (u < 1.0L) {  // truncates to 0
    u = lower;
    --n;
  }
  if (u >= 10.0L) u = ScaleDown(x, ++n);

  const u32 placeholder = length;
  out[length++] = '0';
  u32 leading = 0;  // digits before the point
  u32 zeros = 0;    // zeros after the point before the significant digits
  u32 trailing = 0;  // significant digits after the point
  const bool exponent = n <= -6 || n >= 15;
  if (exponent) {
    leading = 1;
    trailing = 14;
  } else if (n < 0) {
    leading = 1;  // the "0" of "0."
    zeros = static_cast<u32>(-1 - n);
    trailing = 15;
  } else {
    leading = static_cast<u32>(n) + 1;
    trailing = static_cast<u32>(14 - n);
  }
  // u is in [1, 10) here, well inside the range the integer stepping holds.
  if (u >= 1.0L && u < 10.0L) {
    // Three steps bring u onto the fixed-point grid; from there each step is exact, so the
    // remaining twelve digits and the rounding digit are those of u x 10^12.
    u64 m = 0;
    u16 biased = 0;
    std::memcpy(&m, &u, sizeof(m));
    std::memcpy(&biased, reinterpret_cast<const char*>(&u) + 8, sizeof(biased));
    s32 k = 16383 + 63 - static_cast<s32>(biased & 0x7FFF);  // u = m x 2^-k, k in 60..63
    u64 leadingDigits = 0;
    for (int step = 0; step < 3; ++step) {
      // The same step as DigitStream::Next while u < 16: k stays within 60..63.
      u64 digit = m >> k;
      if (digit > 9) digit = 9;
      const unsigned __int128 product = static_cast<unsigned __int128>(m - (digit << k)) * 10;
      if (const u64 high = static_cast<u64>(product >> 64)) {
        const u32 shift = 64 - static_cast<u32>(__builtin_clzll(high));
        const u64 rest = static_cast<u64>(product) & ((u64(1) << shift) - 1);
        const u64 half = u64(1) << (shift - 1);
        m = static_cast<u64>(product >> shift);
        k -= static_cast<s32>(shift);
        if (rest > half || (rest == half && (m & 1))) {
          if (++m == 0) {
            m = u64(1) << 63;
            --k;
          }
        }
      } else {
        m = static_cast<u64>(product);
      }
      leadingDigits = leadingDigits * 10 + digit;
    }
    if (k >= 60 && (m >> k) < 10 && (m & ((u64(1) << (k - 60)) - 1)) == 0) {
      const u64 fixed = m >> (k - 60);  // u in 4.60 fixed point
      const u64 rest = static_cast<u64>((static_cast<unsigned __int128>(fixed) * 1000000000000ull) >> 60);
      u64 value = leadingDigits * 1000000000000ull + rest / 10;
      if (rest % 10 >= 5) ++value;  // a carry out of all nines reaches the carry place
      char d[16];
      WriteSixteenDigits(value, d);
      length = placeholder + WriteRoundedDigits(d, n, out + placeholder);
      out[length] = 0;
      return length;
    }
  }
  DigitStream digits(u);
  auto nextDigit = [&digits]() { return digits.Next(); };
  if (!exponent && n < 0) {
    out[length++] = '0';
  } else {
    for (u32 i = 0; i < leading; ++i) out[length++] = nextDigit();
  }
  out[length++] = '.';
  for (u32 i = 0; i < zeros; ++i) out[length++] = '0';
  for (u32 i = 0; i < trailing; ++i) out[length++] = nextDigit();

  if (digits.Truncated() >= 5) {
    for (u32 i = length; i-- > placeholder;) {
      if (out[i] == '.') continue;
      if (out[i] == '9') {
        out[i] = '0';
        continue;
      }
      ++out[i];
      break;
    }
  }
  while (out[length - 1] == '0') --length;
  if (out[length - 1] == '.') --length;

  if (exponent) {
    // A carry that left "10" (or "d" and zeros) keeps one digit and raises the exponent.
    const u32 first = out[placeholder] == '0' ? placeholder + 1 : placeholder;
    u32 k = first + 1;
    while (k < length && out[k] == '0') ++k;
    if (k == length && length > first + 1) {
      n += static_cast<s32>(length - first - 1);
      length = first + 1;
    }
    out[length++] = 'e';
    if (n >= 1) out[length++] = '+';
    length += WriteInteger(n, 10, out + length);
  }
  out[length] = 0;
  if (out[placeholder] == '0' && out[placeholder + 1] != '.') {
    for (u32 i = placeholder; i < length; ++i) out[i] = out[i + 1];
    --length;
  }
  return length;
}

char* FormatNumber(Context* context, double number) {
  char text[kNumberTextSize];
  FormatNumberInto(number, text);
  return Context::DuplicateString(context, text);
}

char* FormatInteger(Context* context, s32 value, u32 radix, char* buffer) {
  if (radix < 2 || radix > 36) return nullptr;
  char text[34];
  WriteInteger(value, radix, text);
  if (!buffer) return Context::DuplicateString(context, text);
  CopyNumberText(text, buffer);
  return buffer;
}

bool ParseDecimal(const char* text, double& out, bool strict) {
  if (!text) return false;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Up to 19 significant digits are kept exactly (the mantissa takes another while it is
  // below 10^18); further integer digits scale by 10.
  constexpr u64 kKeepBelow = 1000000000000000000ull;
  u64 mantissa = 0;
  s32 scale = 0;
  const char* integer = p;
  for (; static_cast<u32>(*p - '0') <= 9; ++p) {
    if (mantissa < kKeepBelow)
      mantissa = mantissa * 10 + static_cast<u32>(*p - '0');
    else
      ++scale;
  }
  bool any = p != integer;
  if (*p == '.') {
    const char* fraction = ++p;
    for (; static_cast<u32>(*p - '0') <= 9; ++p) {
      if (mantissa < kKeepBelow) {
        mantissa = mantissa * 10 + static_cast<u32>(*p - '0');
        --scale;
      }
    }
    any = any || p != fraction;
  }
  if (!any) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool negativeExponent = false;
    if (*p == '+' || *p == '-') negativeExponent = *p++ == '-';
    s32 exponent = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    scale += negativeExponent ? -exponent : exponent;
  }
  if (strict && *p) return false;
  long double value = static_cast<long double>(mantissa);
  if (mantissa) {
    if (scale > 5000) scale = 5000;
    if (scale < -5000) scale = -5000;
    value = scale >= 0 ? value * PowerOfTen(static_cast<u32>(scale)) : value / PowerOfTen(static_cast<u32>(-scale));
  }
  const double result = static_cast<double>(value);
  out = negative ? -result : result;
  return true;
}

bool ParseInteger(const char* text, s32& out, u32 radix, bool strict) {
  if (!text || radix < 2 || radix > 36) return false;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  u32 value = 0;
  u32 digits = 0;
  for (;; ++p, ++digits) {
    const int d = DigitValue(static_cast<unsigned char>(*p));
    if (d < 0 || static_cast<u32>(d) >= radix) break;
    value = value * radix + static_cast<u32>(d);
  }
  if (!digits || (strict && *p)) return false;
  out = static_cast<s32>(negative ? 0u - value : value);
  return true;
}

bool IsHexText(const char* text) {
  if (!text) return false;
  if (*text == '+' || *text == '-') ++text;
  return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool IsOctalText(const char* text) {
  if (!text) return false;
  if (*text == '+' || *text == '-') ++text;
  if (*text++ != '0') return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '7') return false;
  return true;
}

double TextToNumber(const char* text) {
  if (!text) return NaN();
  if (IsHexText(text)) {
    // The sign that the detection accepts applies to the digits after the prefix.
    const bool negative = *text == '-';
    const char* digits = text + (*text == '+' || *text == '-' ? 3 : 2);
    s32 value = 0;
    if (!*digits || IsSpace(*digits) || *digits == '+' || *digits == '-' || !ParseInteger(digits, value, 16, true))
      return NaN();
    return negative ? -static_cast<double>(value) : static_cast<double>(value);
  }
  if (IsOctalText(text)) {
    s32 value = 0;
    return ParseInteger(text, value, 8, true) ? static_cast<double>(value) : NaN();
  }
  double value = 0;
  return ParseDecimal(text, value, true) ? value : NaN();
}

namespace {

// The byte after the character at p (never past the NUL).
const char* NextCharacter(const char* p) {
  const u32 n = Utf8SequenceLength(static_cast<u8>(*p));
  for (u32 i = 0; i < n && *p; ++i) ++p;
  return p;
}

}  // namespace

u32 Utf8Length(const char* text) {
  u32 count = 0;
  for (const char* p = text; p && *p; p = NextCharacter(p)) ++count;
  return count;
}

char* Utf8Substring(Context* context, const char* text, s32 start, s32 count) {
  if (!text) text = "";
  const u32 length = Utf8Length(text);
  if (start < 0 || static_cast<u32>(start) > length) start = 0;
  if (count < 0 || static_cast<u32>(count) > length - static_cast<u32>(start))
    count = static_cast<s32>(length - static_cast<u32>(start));
  const char* from = text;
  for (s32 i = 0; i < start; ++i) from = NextCharacter(from);
  const char* to = from;
  for (s32 i = 0; i < count; ++i) to = NextCharacter(to);
  return Context::DuplicateStringN(context, from, static_cast<u32>(to - from));
}

int CompareWide(Context* context, const char* a, const char* b) {
  char16_t* wa = Utf8ToWide(context, a ? a : "");
  char16_t* wb = Utf8ToWide(context, b ? b : "");
  static const char16_t kEmpty[1] = {0};
  const int result = WideStrCmp(wa ? wa : kEmpty, wb ? wb : kEmpty);
  MemFree(wa);
  MemFree(wb);
  return result;
}

}  // namespace Wisp
