// The script's number texts: numbers written with 15 significant digits (exponent forms
// from 1e+15 up and below 1e-5), integers in radix 2..36, and the decimal, integer,
// hexadecimal and octal readings of texts; and the character-wise helpers of script
// texts (UTF-8 counted by lead bytes). Texts are NUL-terminated 8-bit.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class Context;

// Longest text FormatNumberInto writes, NUL included.
inline constexpr u32 kNumberTextSize = 32;

// "Infinity", "-Infinity", "NaN", "0" for either zero, 32-bit integers in decimal, else 15
// significant digits: plain from 1e-5 to below 1e15, otherwise d.ddde+n / d.ddde-n.
// Answers the length written into out (kNumberTextSize bytes).
u32 FormatNumberInto(double number, char* out);
// The same as a new string of the context's heap (null on no memory).
char* FormatNumber(Context* context, double number);
// The digits of value in the radix (0-9 then a-z, "-" before negatives) into buffer (at
// least 34 bytes) or, without one, into a new string; null for a radix outside 2..36.
char* FormatInteger(Context* context, s32 value, u32 radix, char* buffer);

// Skips leading tab, line feed, carriage return and space, then an optional sign, digits,
// an optional "." and digits, and an optional exponent ("e" or "E", a sign, digits; no
// digits count as 0). Needs one mantissa digit; strict fails on anything left over.
bool ParseDecimal(const char* text, double& out, bool strict);
// The same white space and sign, then digits below the radix accumulated in wrapping 32-bit
// arithmetic. Fails for a radix outside 2..36 and without a digit; strict fails at any
// other character.
bool ParseInteger(const char* text, s32& out, u32 radix, bool strict);
// An optional sign, then "0x" or "0X".
bool IsHexText(const char* text);
// An optional sign, "0", then only digits 0-7 to the end.
bool IsOctalText(const char* text);
// The script's reading of a text as a number: hexadecimal (signed), octal, else decimal,
// all strict; NaN when none applies.
double TextToNumber(const char* text);
// 0..35 for 0-9, a-z, A-Z; -1 otherwise.
int DigitValue(int c);

// Characters of the text, each as long as its lead byte says (never past the NUL).
u32 Utf8Length(const char* text);
// A new string of count characters from start (a start below 0 or past the end counts
// as 0; a count below 0 or past the end takes the rest); null on no memory.
char* Utf8Substring(Context* context, const char* text, s32 start, s32 count);
// Both texts widened to 16-bit units and compared: negative, 0 or positive.
int CompareWide(Context* context, const char* a, const char* b);

}  // namespace Wisp
