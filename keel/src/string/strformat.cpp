/*
 * Turns a printf-like format and its arguments into char or char16_t text, and returns the full
 * length even when the buffer is too small. The public entry points wrap the variadic list in
 * VaArgs and hand it to FormatCore, which parses one item at a time into a Spec, fetches its
 * argument and passes both to an Emit helper. The helpers write through one Output, which does the
 * bounds check and the counting. Vector, quaternion and matrix items run FormatCore a second time
 * over ComponentArgs, then place that text like a string. FormatByteSize is built on top of
 * Format.
 */
#include "keel/string/strformat.h"

#include "keel/core/assert.h"
#include "keel/string/str.h"

namespace Keel::Str {

namespace {

constexpr const char* kStrFormatFile = "src\\string/strformat";
// Size of the scratch buffers for one converted float and for one whole vector or matrix;
// component text beyond 255 characters is cut.
constexpr u32 kWorkSize = 256;

// Stores what fits and keeps counting past the end.
template <class Ch>
struct Output {
  Ch* buffer;
  u32 size;
  // Characters produced so far, stored or not. FormatCore returns this value.
  u32 count = 0;

  // Index size - 1 is kept for the terminator. With size 4 and the text "abcdef", a, b and c are
  // stored, count reaches 6 and Finish puts the zero at index 3. With size 0 nothing is written.
  void Put(Ch c) {
    if (count + 1 < size) buffer[count] = c;
    ++count;
  }
  void Repeat(Ch c, u32 n) {
    while (n--) Put(c);
  }
  void Finish() {
    if (size) buffer[count < size - 1 ? count : size - 1] = 0;
  }
};

// Goes through u8 so that a byte such as 0xE9 becomes 0x00E9 in a wide character, even where char
// is signed and would extend to 0xFFE9.
template <class Ch>
Ch Widen(char c) {
  return static_cast<Ch>(static_cast<u8>(c));
}

struct Spec {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  u32 width = 0;
  bool hasPrecision = false;
  // Counts only while hasPrecision is set, since an explicit 0 differs from none: "%.0d" prints no
  // digit for the value 0.
  u32 precision = 0;
  bool is64 = false;
};

// Arguments from a variadic list.
struct VaArgs {
  va_list ap;
  // Works on its own copy, so the caller's list is not advanced and still needs its own va_end.
  // Copying is deleted because each object ends its list exactly once, and all readers must move
  // the same position.
  explicit VaArgs(va_list source) { va_copy(ap, source); }
  ~VaArgs() { va_end(ap); }
  VaArgs(const VaArgs&) = delete;
  VaArgs& operator=(const VaArgs&) = delete;
  s32 Int() { return va_arg(ap, int); }
  u32 UInt() { return va_arg(ap, unsigned int); }
  s64 Int64() { return va_arg(ap, long long); }
  u64 UInt64() { return va_arg(ap, unsigned long long); }
  f64 Double() { return va_arg(ap, double); }
  const void* Pointer() { return va_arg(ap, const void*); }
};

// Arguments of a vector sub-format: its components, already widened to double.
struct ComponentArgs {
  // Borrowed from the local array in EmitComponents, which outlives the nested FormatCore call.
  const f64* values;
  u32 count;
  u32 next = 0;
  s32 Int() { return 0; }
  u32 UInt() { return 0; }
  s64 Int64() { return 0; }
  u64 UInt64() { return 0; }
  f64 Double() { return next < count ? values[next++] : 0.0; }
  // FormatCore is compiled for this type too, so every getter must exist. Null here makes a nested
  // component item return at once, which ends the recursion.
  const void* Pointer() { return nullptr; }
};

// Writes spaces, prefix, zeros, digits, spaces in that order, so a sign or "0x" stays ahead of the
// zeros. For "%#08x" and 255 the prefix is "0x" and the digits "ff", length 4, so 4 zeros are
// added: "0x0000ff".
template <class Ch>
void EmitInteger(Output<Ch>& out, const Spec& spec, const char* prefix, const char* digits, u32 precision) {
  u32 prefixLength = 0;
  while (prefix[prefixLength]) ++prefixLength;
  u32 digitCount = 0;
  while (digits[digitCount]) ++digitCount;
  u32 zeros = precision > digitCount ? precision - digitCount : 0;
  u32 length = prefixLength + zeros + digitCount;
  // Zero padding is turned into extra leading zeros, and length then equals the width, so neither
  // space padding below runs. The left flag wins over the zero flag.
  if (spec.zero && !spec.left && spec.width > length) {
    zeros += spec.width - length;
    length = spec.width;
  }
  if (!spec.left && spec.width > length) out.Repeat(' ', spec.width - length);
  for (u32 i = 0; i < prefixLength; ++i) out.Put(Widen<Ch>(prefix[i]));
  out.Repeat('0', zeros);
  for (u32 i = 0; i < digitCount; ++i) out.Put(Widen<Ch>(digits[i]));
  if (spec.left && spec.width > length) out.Repeat(' ', spec.width - length);
}

// Text of any width, padded with spaces only.
template <class Ch, class Src, class Convert>
void EmitText(Output<Ch>& out, const Spec& spec, const Src* text, u32 length, Convert convert) {
  if (!spec.left && spec.width > length) out.Repeat(' ', spec.width - length);
  for (u32 i = 0; i < length; ++i) out.Put(convert(text[i]));
  if (spec.left && spec.width > length) out.Repeat(' ', spec.width - length);
}

template <class Ch>
void EmitNarrowText(Output<Ch>& out, const Spec& spec, const char* text, u32 length) {
  EmitText(out, spec, text, length, [](char c) { return Widen<Ch>(c); });
}

template <class Src>
u32 TextLength(const Src* text, const Spec& spec) {
  u32 n = 0;
  // Null text counts as empty, so the item prints only its padding.
  if (!text) return 0;
  while ((!spec.hasPrecision || n < spec.precision) && text[n]) ++n;
  return n;
}

template <class Ch>
void EmitFloat(Output<Ch>& out, const Spec& spec, f64 value, bool fixed) {
  const u32 precision = spec.hasPrecision ? spec.precision : (fixed ? 6 : 8);
  // Trailing zeros are requested only for a fixed item with an explicit precision; a plain "%f"
  // does not ask for them.
  const bool keepZeros = fixed && spec.hasPrecision;
  char work[kWorkSize];
  const char* digits = F64ToString(value, work, kWorkSize, precision, keepZeros);
  if (digits > work + 1) {
    // "nan", "+inf", "-inf" or "toobig": the converter's word is the whole text.
    u32 n = 0;
    while (work[n]) ++n;
    EmitNarrowText(out, spec, work, n);
    return;
  }
  // The sign is held apart from the digits so zeros can go between them: sign '-', digits "3.50"
  // and width 8 give "-0003.50". Zero gets no sign even with the plus flag, and the space flag
  // gives '+' here, not a space.
  char sign = 0;
  if (value < 0)
    sign = '-';
  else if (value > 0 && (spec.plus || spec.space))
    sign = '+';
  u32 digitCount = 0;
  while (digits[digitCount]) ++digitCount;
  const u32 length = digitCount + (sign ? 1 : 0);
  const u32 padding = spec.width > length ? spec.width - length : 0;
  if (spec.left) {
    if (sign) out.Put(Widen<Ch>(sign));
    for (u32 i = 0; i < digitCount; ++i) out.Put(Widen<Ch>(digits[i]));
    out.Repeat(' ', padding);
  } else if (spec.zero) {
    if (sign) out.Put(Widen<Ch>(sign));
    out.Repeat('0', padding);
    for (u32 i = 0; i < digitCount; ++i) out.Put(Widen<Ch>(digits[i]));
  } else {
    out.Repeat(' ', padding);
    if (sign) out.Put(Widen<Ch>(sign));
    for (u32 i = 0; i < digitCount; ++i) out.Put(Widen<Ch>(digits[i]));
  }
}

// Declared early because EmitComponents and FormatCore call each other.
template <class Ch, class Args>
u32 FormatCore(Ch* buffer, u32 bufferSize, const Ch* format, Args& args);

// Vectors, quaternions and matrices: each component through a "%W.Pf" (float) or
// "%W.Pg" (double) item of a sub-format, the whole text then placed like a string.
template <class Ch, class Args>
void EmitComponents(Output<Ch>& out, const Spec& spec, Args& args, u32 count, bool floats) {
  // The argument is taken before the null test, so later items still read their own arguments. A
  // null source prints nothing, not even padding.
  const void* source = args.Pointer();
  if (!source) return;
  // Holds the largest form ParseComponentForm accepts, a 4 by 4 matrix.
  f64 values[16];
  for (u32 i = 0; i < count; ++i)
    values[i] = floats ? static_cast<f64>(static_cast<const f32*>(source)[i]) : static_cast<const f64*>(source)[i];
  char subFormat[kFloatFormatSize];
  const u32 precision = spec.hasPrecision ? spec.precision : (floats ? 6 : 8);
  // The width is used twice: here for each component, and below for the whole text.
  BuildFloatFormat(subFormat, spec.width, precision, count, floats);
  ComponentArgs components{values, count};
  char work[kWorkSize];
  u32 length = FormatCore<char>(work, kWorkSize, subFormat, components);
  // FormatCore returns the uncut length, which may exceed what work holds, so it is limited to the
  // 255 stored characters.
  if (length > kWorkSize - 1) length = kWorkSize - 1;
  Spec textSpec;
  textSpec.left = spec.left;
  textSpec.width = spec.width;
  EmitNarrowText(out, textSpec, work, length);
}

// Reads the shape behind "%v", "%q" or "%m"; answers the component count (0 when
// the characters behind are not a known form) and moves p past what it recognised.
template <class Ch>
u32 ParseComponentForm(Ch kind, const Ch*& p, bool& floats) {
  // Works on a copy so that p stays put on failure. "%v3f" gives 3 floats and "%m34d" 12 doubles,
  // while "%v5f" gives 0: no argument is read and "5f" is then printed as plain text.
  const Ch* q = p;
  u32 count = 0;
  if (kind == 'v') {
    if (*q >= '2' && *q <= '4') count = static_cast<u32>(*q++ - '0');
  } else if (kind == 'q') {
    count = 4;
  } else {
    if (q[0] == '2' && q[1] == '2') count = 4;
    else if (q[0] == '3' && q[1] == '3') count = 9;
    else if (q[0] == '3' && q[1] == '4') count = 12;
    else if (q[0] == '4' && q[1] == '4') count = 16;
    if (count) q += 2;
  }
  if (!count || (*q != 'f' && *q != 'd')) return 0;
  floats = *q == 'f';
  p = q + 1;
  return count;
}

template <class Ch>
u32 ReadNumber(const Ch*& p) {
  u32 n = 0;
  while (*p >= '0' && *p <= '9') {
    const u32 digit = static_cast<u32>(*p++ - '0');
    // Sticks at 0xFFFFFFFF instead of wrapping. 4294967295 is still exact; a last digit of 6 makes
    // the limit 429496728, which n exceeds.
    n = n > (0xFFFFFFFFu - digit) / 10 ? 0xFFFFFFFFu : n * 10 + digit;
  }
  return n;
}

template <class Ch, class Args>
u32 FormatCore(Ch* buffer, u32 bufferSize, const Ch* format, Args& args) {
  // A null buffer is treated as size 0, so such a call only measures the text.
  Output<Ch> out{buffer, buffer ? bufferSize : 0};
  if (!format) {
    out.Finish();
    return 0;
  }
  const Ch* p = format;
  while (*p) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    Spec spec;
    // Flags may come in any order and repeat. The apostrophe is accepted without effect.
    for (;; ++p) {
      if (*p == '-') spec.left = true;
      else if (*p == '0') spec.zero = true;
      else if (*p == '+') spec.plus = true;
      else if (*p == ' ') spec.space = true;
      else if (*p == '#') spec.alternate = true;
      else if (*p == '\'') continue;
      else break;
    }
    if (*p == '*') {
      ++p;
      const s32 width = args.Int();
      if (width < 0) {
        spec.left = true;
        // A negative width means left alignment with its magnitude. Unsigned subtraction also
        // handles the smallest int, whose negation would overflow as a signed value.
        spec.width = u32(0) - static_cast<u32>(width);
      } else {
        spec.width = static_cast<u32>(width);
      }
    } else {
      spec.width = ReadNumber(p);
    }
    if (*p == '.') {
      ++p;
      spec.hasPrecision = true;
      if (*p == '*') {
        ++p;
        const s32 precision = args.Int();
        // A negative precision argument counts as none given, so the conversion's default applies.
        if (precision < 0)
          spec.hasPrecision = false;
        else
          spec.precision = static_cast<u32>(precision);
      } else {
        spec.precision = ReadNumber(p);
      }
    }
    if (*p == 'h') {
      ++p;
    } else if (*p == 'l') {
      // A single "l" is skipped and the argument is still read as an int; only "ll" selects 64
      // bits.
      ++p;
      if (*p == 'l') {
        ++p;
        spec.is64 = true;
      }
    }
    Ch conversion = *p;
    // Leaving before the next increment keeps p from stepping past the terminator.
    if (!conversion) break;  // a lone "%" at the end prints nothing
    ++p;
    if (conversion == 'D') conversion = 'd';
    if (conversion == 'O') conversion = 'o';
    if (conversion == 'U') conversion = 'u';
    if (conversion == 'i') conversion = 'd';

    switch (conversion) {
      case 'd': {
        char work[64];
        const s64 value = spec.is64 ? args.Int64() : static_cast<s64>(args.Int());
        if (spec.is64)
          S64ToString(value, work, sizeof(work), 10);
        else
          S32ToString(static_cast<s32>(value), work, sizeof(work), 10);
        // The minus sign is skipped in the text rather than by negating value, which would
        // overflow for the smallest number. It returns as the prefix: -42 with "%05d" gives
        // "-0042".
        const char* digits = work[0] == '-' ? work + 1 : work;
        const char* prefix = value < 0 ? "-" : spec.plus ? "+" : spec.space ? " " : "";
        const u32 precision = spec.hasPrecision ? spec.precision : 1;
        if (value == 0 && spec.hasPrecision && spec.precision == 0) digits = "";
        EmitInteger(out, spec, prefix, digits, precision);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p': {
        char work[64];
        const u32 radix = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
        u64 value;
        if (conversion == 'p')
          value = args.UInt();
        else
          value = spec.is64 ? args.UInt64() : static_cast<u64>(args.UInt());
        U64ToString(value, work, sizeof(work), radix);
        if (conversion == 'X' || conversion == 'p') {
          for (char* c = work; *c; ++c) *c = static_cast<char>(UpperChar(static_cast<u8>(*c)));
        }
        const char* digits = work;
        const char* prefix = "";
        u32 precision = spec.hasPrecision ? spec.precision : 1;
        if (conversion == 'p') {
          KEEL_ASSERT_TEXT(Length(work) <= 8, "len <= 8", "", kStrFormatFile);
          // Pointers print as 8 upper-case digits whatever precision was given: 0x1A2B becomes
          // "00001A2B".
          precision = 8;
        } else {
          if (value == 0 && spec.hasPrecision && spec.precision == 0) digits = "";
          if (spec.alternate && value != 0 && conversion == 'x') prefix = "0x";
          if (spec.alternate && value != 0 && conversion == 'X') prefix = "0X";
          // Octal gets its leading 0 through the precision: 8 is "10", so 3 digits are needed and
          // "010" results. For 0 with precision 0 the digits are empty, and this step still yields
          // "0".
          if (spec.alternate && conversion == 'o' && digits[0] != '0') {
            const u32 needed = Length(digits) + 1;
            if (precision < needed) precision = needed;
          }
        }
        EmitInteger(out, spec, prefix, digits, precision);
        break;
      }
      case 'c': {
        // The length is passed as 1, so a zero character is emitted and counted like any other.
        const Ch c = static_cast<Ch>(args.Int());
        EmitText(out, spec, &c, 1, [](Ch x) { return x; });
        break;
      }
      case 's': {
        // Each form takes text of its own width; "l" changes nothing here.
        const Ch* text = static_cast<const Ch*>(args.Pointer());
        EmitText(out, spec, text, TextLength(text, spec), [](Ch c) { return c; });
        break;
      }
      case '%': {
        const Ch c = '%';
        EmitText(out, spec, &c, 1, [](Ch x) { return x; });
        break;
      }
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        EmitFloat(out, spec, args.Double(), conversion == 'f' || conversion == 'F');
        break;
      case 'v':
      case 'q':
      case 'm': {
        bool floats = true;
        const u32 count = ParseComponentForm(conversion, p, floats);
        if (count) EmitComponents(out, spec, args, count, floats);
        break;
      }
      default:
        // An unknown conversion prints its own character and takes no value from the arguments.
        out.Put(conversion);
        break;
    }
  }
  out.Finish();
  // Excludes the terminator; a result of bufferSize or more means the text was cut.
  return out.count;
}

}  // namespace

u32 FormatV(char* buffer, u32 bufferSize, const char* format, va_list args) {
  VaArgs source(args);
  return FormatCore(buffer, bufferSize, format, source);
}

u32 Format(char* buffer, u32 bufferSize, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const u32 length = FormatV(buffer, bufferSize, format, args);
  va_end(args);
  return length;
}

u32 FormatV(char16_t* buffer, u32 bufferSize, const char16_t* format, va_list args) {
  VaArgs source(args);
  return FormatCore(buffer, bufferSize, format, source);
}

u32 Format(char16_t* buffer, u32 bufferSize, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const u32 length = FormatV(buffer, bufferSize, format, args);
  va_end(args);
  return length;
}

// Divides by 1024 until the value is below 1024 units or P is reached. Only the number is padded
// to width, not the label or suffix.
u32 FormatByteSize(char* buffer, u32 bufferSize, u64 value, const char* suffix, u32 width) {
  static const char* const kLabels[] = {"", "K", "M", "G", "T", "P"};
  u32 unitIndex = 0;
  u64 unit = 1;
  while (unitIndex < 5 && value >= (unit << 10)) {
    unit <<= 10;
    ++unitIndex;
  }
  const u32 whole = static_cast<u32>(value / unit);
  // Cut, not rounded: 1536 gives 512 * 10 / 1024 = 5, so "1.5", and 2047 gives "1.9". A tenth of 0
  // is dropped along with its point.
  const u32 tenth = static_cast<u32>((value % unit) * 10 / unit);
  char number[32];
  if (tenth)
    Format(number, sizeof(number), "%u.%u", whole, tenth);
  else
    Format(number, sizeof(number), "%u", whole);
  const char* rest = suffix ? suffix : "";
  const char* space = "";
  // A leading space in the suffix moves ahead of the unit label, so 1536 with " B" reads "1.5 KB"
  // and not "1.5K B".
  if (rest[0] == ' ') {
    space = " ";
    ++rest;
  }
  return Format(buffer, bufferSize, "%*s%s%s%s", static_cast<s32>(width), number, space, kLabels[unitIndex], rest);
}

}  // namespace Keel::Str
