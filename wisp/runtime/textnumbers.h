// The player's C-string helpers (prefix tests, case-blind equality, hexadecimal digits,
// decimal parsing), its number helpers with the script rules for division, remainder,
// rounding and infinities, and its pseudo-random generator. Texts are NUL-terminated;
// null texts are tolerated as each line says. ASCII case only.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

// The first occurrence of c before the NUL, else null (also for c = 0 or a null text).
const char* StrChr(const char* text, int c);
// The position after the prefix when the text starts with it, else null (null inputs: null).
const char* SkipPrefix(const char* text, const char* prefix);
const char* SkipPrefixNoCase(const char* text, const char* prefix);
inline const char* StartsWith(const char* text, const char* prefix) { return SkipPrefix(text, prefix); }
// Equality, exact or folding A-Z to a-z; false when either text is null.
bool StrEqual(const char* a, const char* b);
bool StrEqualNoCase(const char* a, const char* b);
inline bool IsAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAlnum(int c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }
// 0-9, A-F, a-f to 0..15, else -1.
int HexDigitValue(int c);
// The low four bits as '0'-'9' or 'A'-'F'.
char HexDigitChar(u32 value);
// The first two characters as one hexadecimal byte; 0 when either is no digit or text is null.
u32 HexPairValue(const char* text);
// An optional "-", then decimal digits up to the first non-digit; null gives 0. Values
// past the 32-bit range saturate at its ends.
s32 StrToInt(const char* text);

// Script number rules on doubles.
double NaN();       // the quiet NaN 0x7FF8000000000000
double Infinity();  // positive infinity
bool IsNaN(double x);
// +1 for +infinity, -1 for -infinity, else 0.
int InfinitySign(double x);
// a / b; for b = 0: NaN when a is 0 or NaN, else infinity with the sign of a.
double Divide(double a, double b);
// The truncating remainder (sign of a); NaN when b is 0.
double Modulo(double a, double b);
// False when either is NaN or their infinity signs differ, else a == b.
bool NumbersEqual(double a, double b);
double Round(double x);     // floor(x + 0.5)
double Truncate(double x);  // toward zero

// The generator's state: seed 0 until the first draw seeds it from the clock.
struct RandomState {
  u32 seed = 0;
  u32 feedback = 0;
  u32 limit = 0;
};
// A 31-bit value: one shift-register step of the seed, then an integer noise of it.
u32 Random(RandomState& state);
// 0 for n <= 0, else Random modulo n.
s32 RandomBelow(s32 n, RandomState& state);

}  // namespace Wisp
