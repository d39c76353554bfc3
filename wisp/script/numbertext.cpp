#include "wisp/script/numbertext.h"

#include <cmath>

#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"

namespace Wisp {

namespace {

// 10^n for n >= 0 by repeated squaring in extended precision.
long double PowerOfTen(u32 n) {
  long double result = 1.0L;
  long double square = 10.0L;
  while (n) {
    if (n & 1) result *= square;
    square *= square;
    n >>= 1;
  }
  return result;
}

// x scaled by 10^-n.
long double ScaleDown(double x, s32 n) {
  return n >= 0 ? static_cast<long double>(x) / PowerOfTen(static_cast<u32>(n))
                : static_cast<long double>(x) * PowerOfTen(static_cast<u32>(-n));
}

bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

u32 CopyText(const char* text, char* out) {
  u32 n = 0;
  while ((out[n] = text[n]) != 0) ++n;
  return n;
}

u32 WriteInteger(s32 value, u32 radix, char* out) {
  char digits[34];
  u32 n = 0;
  u32 magnitude = value < 0 ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
  do {
    const u32 d = magnitude % radix;
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= radix;
  } while (magnitude);
  u32 length = 0;
  if (value < 0) out[length++] = '-';
  while (n) out[length++] = digits[--n];
  out[length] = 0;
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
  if (std::isinf(x)) return CopyText(x > 0 ? "Infinity" : "-Infinity", out);
  if (x == 0) return CopyText("0", out);
  if (std::isnan(x)) return CopyText("NaN", out);
  if (x > -2147483648.0 && x <= 2147483647.0 && x == std::trunc(x))
    return WriteInteger(static_cast<s32>(x), 10, out);

  u32 length = 0;
  if (x < 0) {
    out[length++] = '-';
    x = -x;
  }
  int e = 0;
  std::frexp(x, &e);
  const double estimate = (e - 1) * 0.301029995663981;
  s32 n = static_cast<s32>(estimate < 0 ? estimate - 0.5 : estimate + 0.5);
  long double u = ScaleDown(x, n);
  if (static_cast<s32>(u) == 0) u = ScaleDown(x, --n);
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
  auto nextDigit = [&u]() {
    s32 digit = static_cast<s32>(u);
    if (digit > 9) digit = 9;
    if (digit < 0) digit = 0;
    u = (u - digit) * 10.0L;
    return static_cast<char>('0' + digit);
  };
  if (!exponent && n < 0) {
    out[length++] = '0';
  } else {
    for (u32 i = 0; i < leading; ++i) out[length++] = nextDigit();
  }
  out[length++] = '.';
  for (u32 i = 0; i < zeros; ++i) out[length++] = '0';
  for (u32 i = 0; i < trailing; ++i) out[length++] = nextDigit();

  if (static_cast<s32>(u) >= 5) {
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
  CopyText(text, buffer);
  return buffer;
}

bool ParseDecimal(const char* text, double& out, bool strict) {
  if (!text) return false;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Up to 19 significant digits are kept exactly; further integer digits scale by 10.
  u64 mantissa = 0;
  u32 kept = 0;
  s32 scale = 0;
  u32 digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (kept < 19) {
      mantissa = mantissa * 10 + static_cast<u32>(*p - '0');
      if (mantissa) ++kept;
    } else {
      ++scale;
    }
  }
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p, ++digits) {
      if (kept < 19) {
        mantissa = mantissa * 10 + static_cast<u32>(*p - '0');
        if (mantissa) ++kept;
        --scale;
      }
    }
  }
  if (!digits) return false;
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
