/*
 * Each native here resolves its buffer through UnitsOf, which turns a capacity in 32-bit elements
 * into text units and cuts it to what ScriptArgumentExtents holds for that address. The unit count
 * then limits one of the shared templates: CopyBounded, AppendBounded, FormatInto or
 * AppendFormatted. Narrow and wide natives run the same templates with char or char16_t, so a
 * change to one template alters both families. Formats are parsed by FormatOne before the C
 * library sees them. Both conversion buffers and the empty texts are allocated on first use and
 * kept, so returned pointers stay valid while the buffers' contents may change.
 */
#include "engine/script/lib/string/scrstring.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/math/vector.h"
#include "engine/script/scriptadapter.h"

namespace {

constexpr u32 kConversionUnits = 1024;
// A variable template, so that a null format can be replaced by the address of a terminator of the
// right width.
template <class Ch>
constexpr Ch kNoText = 0;

// These casts reinterpret the array in place: one u32 element is four narrow units or two wide
// ones, and nothing is converted.
char* NarrowOf(u32* buffer) { return reinterpret_cast<char*>(buffer); }
const char* NarrowOf(const u32* buffer) { return reinterpret_cast<const char*>(buffer); }
char16_t* WideOf(u32* buffer) { return reinterpret_cast<char16_t*>(buffer); }
const char16_t* WideOf(const u32* buffer) { return reinterpret_cast<const char16_t*>(buffer); }

// The units of Ch the script's array holds from buffer on (no bound for a direct call).
template <class Ch>
u64 Held(const void* buffer) {
  // Extents are in bytes, so an 8-byte array holds 8 narrow units or 4 wide ones.
  return ScriptArgumentExtents::Of(buffer, 0xFFFFFFFFu) / sizeof(Ch);
}

// Units of a buffer of that capacity: 4 bytes or 2 wide units per element, at most what the
// script's array holds; 0 when the capacity is 0 or less.
template <class Ch>
u64 UnitsOf(const void* buffer, s64 capacity) {
  // Testing the sign before the cast keeps a negative capacity from becoming a huge unsigned
  // count. A capacity of 2 gives 8 narrow or 4 wide units.
  const u64 units = capacity > 0 ? static_cast<u64>(capacity) * (4 / sizeof(Ch)) : 0;
  const u64 held = Held<Ch>(buffer);
  return units < held ? units : held;
}

// The length, looking at most at limit units.
template <class Ch>
u64 LengthWithin(const Ch* text, u64 limit) {
  // The limit is tested before the unit is read, so text[limit] is not touched. A result equal to
  // limit means that no terminator was found.
  u64 n = 0;
  while (n < limit && text[n]) ++n;
  return n;
}

// Copies src (read to its terminator) into dst, at most units - 1 units, terminated.
template <class Ch>
void CopyBounded(Ch* dst, const Ch* src, u64 units) {
  // The zero test must come first, since units - 1 below would wrap round.
  if (!dst || units == 0) return;
  const u64 held = src ? Held<Ch>(src) : 0;
  // Two bounds apply: the room in dst less its terminator, and what the source array holds. With 8
  // units and the source "0123456789", n is 7. A null src gives n = 0, which leaves dst as empty
  // text.
  const u64 n = src ? LengthWithin(src, units - 1 < held ? units - 1 : held) : 0;
  // Source and destination may be the same script array, so the move must allow overlap. The
  // length was measured before dst is written.
  if (n) std::memmove(dst, src, n * sizeof(Ch));
  dst[n] = 0;
}

// Appends src after dst's text when that text ends inside the buffer.
template <class Ch>
void AppendBounded(Ch* dst, const Ch* src, u64 units) {
  if (!dst || units == 0) return;
  // A length equal to units means dst has no terminator inside the buffer, and it is then left as
  // it was. With "abcde" in 8 units, 3 remain: two characters and the terminator.
  const u64 length = LengthWithin(dst, units);
  if (length < units) CopyBounded(dst + length, src, units - length);
}

bool IsFlag(char16_t c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }
// Length modifiers, '*', 'n', 's' and 'p' are not accepted, so a conversion that passes takes
// exactly one int or one double, as FormatInto's callers supply.
bool IsConversionOf(char16_t c, bool floating) {
  if (floating) return c == 'f' || c == 'e' || c == 'E' || c == 'g' || c == 'G';
  return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'c';
}
// At most this many digits of width or precision: larger fields are not honoured.
constexpr u32 kMaxFieldDigits = 4;

// One conversion printed with the C library (numbers only, so the text is ASCII); "%c"
// gives the unit of the value's width, padded to the field width.
template <class Ch, class T>
void AppendConversion(std::basic_string<Ch>& out, const std::string& spec, T value) {
  // "%c" is built by hand because the C library's narrow output could not carry a 16-bit unit.
  if (spec.back() == 'c') {
    u32 width = 0;
    bool left = false;
    for (char c : spec) {
      if (c == '-') left = true;
      // Zeros before the first other digit are flags and add nothing to the width, so "%05c" has
      // width 5.
      if (IsDigit(c) && (width || c != '0')) width = width * 10 + static_cast<u32>(c - '0');
    }
    // The character takes one place of the width: 5 gives 4 spaces, while 0 and 1 give none
    // without wrapping below zero.
    const size_t pad = width > 1 ? width - 1 : 0;
    if (!left) out.append(pad, Ch(' '));
    out.push_back(static_cast<Ch>(value));
    if (left) out.append(pad, Ch(' '));
    return;
  }
  // The first call only measures the text. The second prints into a string with one more byte for
  // the terminator, which is not appended to out.
  const int length = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (length <= 0) return;
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), spec.c_str(), value);
  for (int i = 0; i < length; ++i) out.push_back(static_cast<Ch>(static_cast<unsigned char>(text[static_cast<size_t>(i)])));
}

// Prints a script-supplied format with one argument: "%%" prints '%', the first
// conversion of the argument's kind (d, i, u, x, X, c for an integer; f, e, E, g, G for
// a float, with flags, width and precision) prints the value, and every other '%' prints
// as itself and takes no argument.
template <class Ch, class T>
std::basic_string<Ch> FormatOne(const Ch* format, T value) {
  constexpr bool kFloating = std::is_floating_point_v<T>;
  std::basic_string<Ch> out;
  bool used = false;
  // The format is itself a script array and may lack a terminator, so the scan stops at its
  // extent. Every look-ahead below tests against n for the same reason.
  const u64 n = LengthWithin(format, Held<Ch>(format));
  for (u64 i = 0; i < n;) {
    if (format[i] != '%') {
      out.push_back(format[i++]);
      continue;
    }
    // "%%" is taken before any conversion is parsed and does not use up the argument.
    if (i + 1 < n && format[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    u64 j = i + 1;
    while (j < n && IsFlag(format[j])) ++j;
    u32 digits = 0;
    while (j < n && IsDigit(format[j])) ++j, ++digits;
    // Five or more digits make the field invalid, so "%99999d" prints as text instead of producing
    // a very long string.
    bool valid = digits <= kMaxFieldDigits;
    if (j < n && format[j] == '.') {
      ++j;
      digits = 0;
      while (j < n && IsDigit(format[j])) ++j, ++digits;
      valid = valid && digits <= kMaxFieldDigits;
    }
    if (!used && valid && j < n && IsConversionOf(format[j], kFloating)) {
      // Every unit from '%' to the conversion letter has been matched against ASCII characters, so
      // narrowing a wide format loses nothing here.
      AppendConversion(out, std::string(format + i, format + j + 1), value);
      used = true;
      i = j + 1;
    } else {
      // Only the '%' is consumed. The scan resumes at the next unit, so a later conversion still
      // gets its chance: "%s%d" with 7 prints "%s7".
      out.push_back('%');
      ++i;
    }
  }
  return out;
}

// Stores text into dst, at most units - 1 units, terminated.
template <class Ch>
void Store(Ch* dst, u64 units, const std::basic_string<Ch>& text) {
  // Callers must pass at least one unit, or units - 1 wraps. Longer text is cut to leave room for
  // the terminator.
  const u64 n = text.size() < units - 1 ? text.size() : units - 1;
  if (n) std::memcpy(dst, text.data(), n * sizeof(Ch));
  dst[n] = 0;
}

template <class Ch, class T>
void FormatInto(Ch* dst, s64 capacity, const Ch* format, T value) {
  const u64 units = UnitsOf<Ch>(dst, capacity);
  if (!dst || units == 0) return;
  // The whole result is built in a separate string before dst is written, so dst and format may be
  // the same array.
  const std::basic_string<Ch> text = FormatOne(format ? format : &kNoText<Ch>, value);
  Store(dst, units, text);
  // The wide forms also end the buffer's last unit.
  if constexpr (sizeof(Ch) == 2) dst[units - 1] = 0;
}

// Appends the value printed with the fixed format after dst's text, when that text ends
// inside the buffer; the result is cut to the room left and always terminated.
template <class Ch, class T>
void AppendFormatted(u32* dst, s64 capacity, const char* spec, T value) {
  const u64 units = UnitsOf<Ch>(dst, capacity);
  if (!dst || units == 0) return;
  Ch* text = reinterpret_cast<Ch*>(dst);
  const u64 length = LengthWithin(text, units);
  // With no terminator in the buffer there is no place to append, and the return also skips the
  // write to the last wide unit.
  if (length >= units) return;
  std::basic_string<Ch> printed;
  AppendConversion(printed, spec, value);
  // For "a" in a 4-byte buffer, 3 units remain, so 123456 is cut to "12" and the buffer reads
  // "a12".
  Store(text + length, units - length, printed);
  if constexpr (sizeof(Ch) == 2) text[units - 1] = 0;
}

bool IsLowerLetter(u32 c) { return c >= 'a' && c <= 'z'; }
u32 Lower(u32 c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Packs at most `slots` letters of the first `count` characters (count capped to 63).
template <class Ch>
s64 PackLetters(const Ch* text, s64 count, u32 slots, u32 bits) {
  // Callers choose slots and bits so that their product is 32, which keeps each shift inside
  // result. "Abc1" with 8 bits gives 0x61 | 0x62 << 8 | 0x63 << 16 = 0x00636261, and the '1' stops
  // the loop.
  if (count <= 0 || !text) return 0;
  const u64 limit = count > 63 ? 63 : static_cast<u64>(count);
  const u64 available = LengthWithin(text, limit);
  u32 result = 0;
  for (u32 position = 0; position < limit && position < slots; ++position) {
    // Going through the unsigned type keeps a byte above 0x7F from being sign-extended. Positions
    // past the text's end read as 0, which ends the packing.
    const u32 c = position < available ? Lower(static_cast<u32>(static_cast<std::make_unsigned_t<Ch>>(text[position]))) : 0;
    if (!IsLowerLetter(c)) break;
    result |= c << (bits * position);
  }
  return static_cast<s32>(result);
}

char16_t* WideConversion() {
  static char16_t* const buffer = new char16_t[kConversionUnits]();
  return buffer;
}
char* NarrowConversion() {
  static char* const buffer = new char[kConversionUnits]();
  return buffer;
}

}  // namespace

void SCR_strcpy(u32* dst, const u32* src, s64 capacity) {
  CopyBounded(NarrowOf(dst), src ? NarrowOf(src) : nullptr, UnitsOf<char>(dst, capacity));
}
void SCR_string2unichar(u32* dst, const char* src, s64 capacity) {
  CopyBounded(NarrowOf(dst), src, UnitsOf<char>(dst, capacity));
}
void SCR_strcat(u32* dst, const u32* src, s64 capacity) {
  AppendBounded(NarrowOf(dst), src ? NarrowOf(src) : nullptr, UnitsOf<char>(dst, capacity));
}
// An array without a terminator reports its full extent, and a null buffer reports 0.
s64 SCR_strlen(const u32* buffer) { return buffer ? static_cast<s64>(LengthWithin(NarrowOf(buffer), Held<char>(buffer))) : 0; }
// The conversions accepted for integers print an int, so the script's 64-bit value is narrowed
// first and only its low 32 bits are printed.
void SCR_strformat_i(u32* dst, const u32* format, s64 capacity, s64 value) {
  FormatInto(NarrowOf(dst), capacity, format ? NarrowOf(format) : nullptr, static_cast<int>(value));
}
void SCR_strformat_f(u32* dst, const u32* format, s64 capacity, f32 value) {
  FormatInto(NarrowOf(dst), capacity, format ? NarrowOf(format) : nullptr, static_cast<double>(value));
}
void SCR_strappend_i(u32* dst, s64 capacity, s64 value) {
  AppendFormatted<char>(dst, capacity, "%d", static_cast<int>(value));
}
void SCR_strappend_f(u32* dst, s64 capacity, f32 value) {
  // "%f" prints six decimals, so 1.5 appends "1.500000" when there is room.
  AppendFormatted<char>(dst, capacity, "%f", static_cast<double>(value));
}
void SCR_strappend_s(u32* dst, s64 capacity, const char* text) {
  AppendBounded(NarrowOf(dst), text, UnitsOf<char>(dst, capacity));
}
s64 SCR_StringToInt(const char* text, s64 count) { return PackLetters(text, count, 4, 8); }

void SCR_wcscpy(u32* dst, const u32* src, s64 capacity) {
  CopyBounded(WideOf(dst), src ? WideOf(src) : nullptr, UnitsOf<char16_t>(dst, capacity));
}
void SCR_wstring2widechar(u32* dst, const char16_t* src, s64 capacity) {
  CopyBounded(WideOf(dst), src, UnitsOf<char16_t>(dst, capacity));
}
void SCR_wcscat(u32* dst, const u32* src, s64 capacity) {
  AppendBounded(WideOf(dst), src ? WideOf(src) : nullptr, UnitsOf<char16_t>(dst, capacity));
}
s64 SCR_wcslen(const u32* buffer) { return buffer ? static_cast<s64>(LengthWithin(WideOf(buffer), Held<char16_t>(buffer))) : 0; }
void SCR_wcsformat_i(u32* dst, const u32* format, s64 capacity, s64 value) {
  FormatInto(WideOf(dst), capacity, format ? WideOf(format) : nullptr, static_cast<int>(value));
}
void SCR_wcsformat_f(u32* dst, const u32* format, s64 capacity, f32 value) {
  FormatInto(WideOf(dst), capacity, format ? WideOf(format) : nullptr, static_cast<double>(value));
}
void SCR_wcsappend_i(u32* dst, s64 capacity, s64 value) {
  AppendFormatted<char16_t>(dst, capacity, "%d", static_cast<int>(value));
}
void SCR_wcsappend_f(u32* dst, s64 capacity, f32 value) {
  AppendFormatted<char16_t>(dst, capacity, "%f", static_cast<double>(value));
}
void SCR_wcsappend_ws(u32* dst, s64 capacity, const char16_t* text) {
  const u64 units = UnitsOf<char16_t>(dst, capacity);
  // This repeats AppendBounded's own test because the write to the last unit below would otherwise
  // cut the text of a buffer that has no terminator.
  if (!dst || units == 0 || LengthWithin(WideOf(dst), units) >= units) return;
  AppendBounded(WideOf(dst), text, units);
  WideOf(dst)[units - 1] = 0;
}
s64 SCR_WStringToInt(const char16_t* text, s64 count) { return PackLetters(text, count, 2, 16); }

const char16_t* SCR_string2wstring(const char* text) {
  char16_t* out = WideConversion();
  u32 n = 0;
  // The cast through unsigned char maps byte 0xE9 to unit 0x00E9 instead of a sign-extended
  // 0xFFE9. A null text skips the loop and gives empty text.
  if (text)
    for (; n < kConversionUnits - 1 && text[n]; ++n) out[n] = static_cast<unsigned char>(text[n]);
  out[n] = 0;
  return out;
}
const char* SCR_wstring2string(const char16_t* text) {
  char* out = NarrowConversion();
  u32 n = 0;
  // The direction has its own buffer, so the result of SCR_string2wstring can be passed in here
  // without being overwritten while it is read.
  if (text)
    for (; n < kConversionUnits - 1 && text[n] && text[n] <= 0xFF; ++n) out[n] = static_cast<char>(text[n]);
  out[n] = 0;
  return out;
}

// The views add no terminator and check no bound. Their result follows later writes to the array
// and is usable only while that storage lives.
const char* SCR_ArrayToString(const u32* buffer) { return NarrowOf(buffer); }
const char* SCR_unichar2string(const u32* buffer) { return NarrowOf(buffer); }
const char* SCR_IntToString(const u32* buffer) { return NarrowOf(buffer); }
const char16_t* SCR_widechar2wstring(const u32* buffer) { return WideOf(buffer); }
const char16_t* SCR_IntToWString(const u32* buffer) { return WideOf(buffer); }

const char* ScriptEmptyText() {
  // The parentheses zero the allocation, and that zero is the terminator.
  static char* const empty = new char[1]();
  return empty;
}

const char* SCR_stringdbg2string(u32) { return ScriptEmptyText(); }
const char16_t* SCR_stringdbg2wstring(u32) {
  static char16_t* const empty = new char16_t[1]();
  return empty;
}

void SCR_vector2stringID(const mth::Vector3* v, ScriptStringId* id) {
  // The float's bits are copied without numeric conversion: x = 1.0f gives low = 0x3F800000. The z
  // component is not used.
  std::memcpy(&id->low, &v->x, 4);
  std::memcpy(&id->high, &v->y, 4);
}
s64 SCR_StringIDIsEqual(const ScriptStringId* a, const ScriptStringId* b) {
  // Words are compared, not floats, so identifiers made from 0.0f and -0.0f differ.
  return a->low == b->low && a->high == b->high ? 1 : 0;
}
s64 SCR_StringIDIsValid(const ScriptStringId* id) { return id->low != 0 || id->high != 0 ? 1 : 0; }

// The function is a template argument, so each native gets its own ScriptFunctionPair
// instantiation, and #native records its spelling as the name.
#define SCR_STRING_PAIR(number, native) ScriptFunctionPair<&native>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* ScrStringPairs(u32* count) {
  // The table is static because callers receive a pointer into it. New pairs go in at their
  // number's place to keep the ascending order.
  static const ScriptFunctionRecord kPairs[] = {
      SCR_STRING_PAIR(7145, SCR_ArrayToString),
      SCR_STRING_PAIR(8600, SCR_strcpy),
      SCR_STRING_PAIR(8601, SCR_strcat),
      SCR_STRING_PAIR(8602, SCR_strlen),
      SCR_STRING_PAIR(8603, SCR_string2unichar),
      SCR_STRING_PAIR(8604, SCR_strformat_i),
      SCR_STRING_PAIR(8605, SCR_strformat_f),
      SCR_STRING_PAIR(8606, SCR_unichar2string),
      SCR_STRING_PAIR(8607, SCR_strappend_i),
      SCR_STRING_PAIR(8608, SCR_strappend_f),
      SCR_STRING_PAIR(8609, SCR_strappend_s),
      SCR_STRING_PAIR(8610, SCR_IntToString),
      SCR_STRING_PAIR(8611, SCR_StringToInt),
      SCR_STRING_PAIR(8650, SCR_wcscpy),
      SCR_STRING_PAIR(8651, SCR_wcscat),
      SCR_STRING_PAIR(8652, SCR_wcslen),
      SCR_STRING_PAIR(8653, SCR_wstring2widechar),
      SCR_STRING_PAIR(8654, SCR_wcsformat_i),
      SCR_STRING_PAIR(8655, SCR_wcsformat_f),
      SCR_STRING_PAIR(8656, SCR_widechar2wstring),
      SCR_STRING_PAIR(8657, SCR_wcsappend_i),
      SCR_STRING_PAIR(8658, SCR_wcsappend_f),
      SCR_STRING_PAIR(8659, SCR_wcsappend_ws),
      SCR_STRING_PAIR(8660, SCR_IntToWString),
      SCR_STRING_PAIR(8661, SCR_WStringToInt),
      SCR_STRING_PAIR(8662, SCR_string2wstring),
      SCR_STRING_PAIR(8663, SCR_wstring2string),
      SCR_STRING_PAIR(8800, SCR_stringdbg2string),
      SCR_STRING_PAIR(8802, SCR_stringdbg2wstring),
      SCR_STRING_PAIR(8810, SCR_vector2stringID),
      SCR_STRING_PAIR(8811, SCR_StringIDIsEqual),
      SCR_STRING_PAIR(8812, SCR_StringIDIsValid),
  };
  return ScriptPairTable(kPairs, count);
}

#undef SCR_STRING_PAIR
