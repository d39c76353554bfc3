// Text helpers of the core library: numbers to text and back, bounded copies,
// comparison, search, character classes and case conversion. Nothing here
// allocates: every output goes into the caller's buffer, sized in characters.
// Wide text is 16-bit (char16_t).
#pragma once

#include "keel/core/types.h"

namespace Keel::Str {

// ---- Integers to text. Each returns the buffer; a size below 2 leaves it untouched.
char* U8ToString(u32 value, char* buffer, u32 bufferSize, u32 radix);
char* S8ToString(s32 value, char* buffer, u32 bufferSize, u32 radix);
char* S16ToString(s32 value, char* buffer, u32 bufferSize, u32 radix);
char* U16ToString(u32 value, char* buffer, u32 bufferSize, u32 radix);
char* S32ToString(s32 value, char* buffer, u32 bufferSize, u32 radix);
char* U32ToString(u32 value, char* buffer, u32 bufferSize, u32 radix);
char* S64ToString(s64 value, char* buffer, u32 bufferSize, u32 radix);
char* U64ToString(u64 value, char* buffer, u32 bufferSize, u32 radix);

char16_t* U8ToString(u32 value, char16_t* buffer, u32 bufferSize, u32 radix);
char16_t* S32ToString(s32 value, char16_t* buffer, u32 bufferSize, u32 radix);
char16_t* U32ToString(u32 value, char16_t* buffer, u32 bufferSize, u32 radix);
char16_t* S64ToString(s64 value, char16_t* buffer, u32 bufferSize, u32 radix);
char16_t* U64ToString(u64 value, char16_t* buffer, u32 bufferSize, u32 radix);

// ---- Floating point to text with a fixed number of decimals (at most 64).
// Normal values: the result points at the first digit (behind any "-").
// "nan", "+inf"/"-inf" and "toobig" (magnitude of 1e64 or more): the result points
// past the terminator; when such a word does not fit nothing is written and the
// result is the buffer.
char* F64ToString(f64 value, char* buffer, u32 bufferSize, u32 precision, bool keepTrailingZeros);
char16_t* F64ToString(f64 value, char16_t* buffer, u32 bufferSize, u32 precision, bool keepTrailingZeros);
char* F32ToString(f32 value, char* buffer, u32 bufferSize, u32 precision, bool keepTrailingZeros);

constexpr u32 kFloatFormatSize = 128;
// Writes "%<width>.<precision>f" (fixed) or "...g", count times separated by one
// space, into a buffer of kFloatFormatSize characters (cut to fit).
char* BuildFloatFormat(char* buffer, u32 width, u32 precision, u32 count, bool fixed);

// ---- Bounded copy and concatenation. Results are always terminated inside the buffer.
u32 Copy(char* target, const char* source, u32 count, u32 bufferSize);
u32 Copy(char* target, const char* source, u32 bufferSize);
u32 Concat(char* target, const char* source, u32 bufferSize);
u32 Copy(char16_t* target, const char16_t* source, u32 count, u32 bufferSize);
u32 Copy(char16_t* target, const char16_t* source, u32 bufferSize);
u32 Concat(char16_t* target, const char16_t* source, u32 bufferSize);

// ---- Search.
const char* FindChar(const char* text, char c);
const char16_t* FindChar(const char16_t* text, char16_t c);
const char* FindString(const char* text, const char* substring);
const char16_t* FindString(const char16_t* text, const char16_t* substring);
u32 Length(const char* text);
u32 Length(const char16_t* text);
// Nearest occurrence walking from end down to begin; begin itself is not examined.
const char* FindCharReverse(const char* begin, const char* end, char c);
// Last occurrence within the first length characters.
const char* FindStringReverse(const char* text, u32 length, const char* substring);

// ---- Text to numbers. Each returns the position where reading stopped.
const char* ToS8(const char* text, s8& value);
const char* ToS16(const char* text, s16& value);
const char* ToS32(const char* text, s32& value);
const char* ToS64(const char* text, s64& value);
const char* ToU64(const char* text, u64& value);
void ToU8(const char* text, u8& value);
const char* ToU16(const char* text, u16& value);
const char* ToU32(const char* text, u32& value);
// Stops one past the first character that is not a hexadecimal digit, never past the terminator.
const char* HexToU16(const char* text, u16& value);
const char* ToF64(const char* text, f64& value, s32 minExponent, s32 maxExponent);
const char* ToF32(const char* text, f32& value, s32 minExponent, s32 maxExponent);

// ---- Comparison (characters compared as signed 8-bit values).
s32 Compare(const char* a, const char* b);
s32 Compare(const char* a, const char* b, u32 count);
s32 CompareNoCase(const char* a, const char* b);
s32 ComparePath(const char* a, const char* b);
s32 ComparePath(const char* a, const char* b, u32 count);
s32 ComparePathNoCase(const char* a, const char* b);
s32 ComparePathNoCase(const char* a, const char* b, u32 count);

// ---- Character classes.
enum CharClassFlags : u8 {
  CHAR_BINARY = 0x01,
  CHAR_DIGIT = 0x02,
  CHAR_HEX = 0x04,
  CHAR_LETTER = 0x08,
  CHAR_SPACE = 0x10,
  CHAR_LOWER = 0x20,
  CHAR_UPPER = 0x40,
  CHAR_PRINTABLE = 0x80,
};
u8 CharFlags(u8 c);
inline bool IsSpace(u8 c) { return (CharFlags(c) & CHAR_SPACE) != 0; }
inline bool IsDigit(u8 c) { return (CharFlags(c) & CHAR_DIGIT) != 0; }
inline bool IsHexDigit(u8 c) { return (CharFlags(c) & CHAR_HEX) != 0; }
inline bool IsLetter(u8 c) { return (CharFlags(c) & CHAR_LETTER) != 0; }
inline bool IsPrintable(u8 c) { return (CharFlags(c) & CHAR_PRINTABLE) != 0; }

// ---- Case conversion through the library's ISO-8859-1 tables.
u8 LowerChar(u8 c);
u8 UpperChar(u8 c);
inline char LowerChar(char c) { return static_cast<char>(LowerChar(static_cast<u8>(c))); }
inline char UpperChar(char c) { return static_cast<char>(UpperChar(static_cast<u8>(c))); }
// Wide characters above 0xFF are left as they are.
char16_t LowerChar(char16_t c);
char16_t UpperChar(char16_t c);
// Copies source to target in upper case (the target must hold the whole text); returns the length.
u32 ToUpper(char* target, const char* source);
u32 ToUpper(char16_t* target, const char16_t* source);

}  // namespace Keel::Str
