/*
 * Walks C strings byte by byte and works out script arithmetic and pseudo-random draws. The
 * case-blind helpers share one fold table built at compile time. Division, remainder and equality
 * rest on the small NaN and infinity helpers. The generator's state belongs to the caller, and the
 * clock is read only while its seed is 0.
 */
#include "wisp/runtime/textnumbers.h"

#include <bit>
#include <cmath>

#include "wisp/runtime/memory.h"
#include "wisp/runtime/text.h"

namespace Wisp {

namespace {

// XOR with 32 folds 'A'..'Z' to lower case; every other byte is left alone.
constexpr struct LowerFold {
  u8 v[256];
  constexpr LowerFold() : v() {
    for (u32 c = 'A'; c <= 'Z'; ++c) v[c] = 32;
  }
} kLowerFold;

u32 Lower(char c) {
  // The unsigned cast keeps bytes above 127 from becoming negative indexes where char is signed.
  const u8 b = static_cast<u8>(c);
  return b ^ kLowerFold.v[b];
}

}  // namespace

const char* StrChr(const char* text, int c) { return StrChrNull(text, c); }

const char* SkipPrefix(const char* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; ++text, ++prefix)
    if (*text != *prefix) return nullptr;
  return text;
}

const char* SkipPrefixNoCase(const char* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; ++text, ++prefix)
    if (!*text || Lower(*text) != Lower(*prefix)) return nullptr;
  return text;
}

bool StrEqual(const char* a, const char* b) {
  if (!a || !b) return false;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

bool StrEqualNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  while (*a && Lower(*a) == Lower(*b)) ++a, ++b;
  return Lower(*a) == Lower(*b);
}

int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

char HexDigitChar(u32 value) { return "0123456789ABCDEF"[value & 15]; }

u32 HexPairValue(const char* text) {
  if (!text) return 0;
  const int high = HexDigitValue(static_cast<u8>(text[0]));
  if (high < 0) return 0;
  // Read only once the first character proved to be a digit, so an empty text is not read past its
  // NUL; "4" alone meets the NUL here and gives 0.
  const int low = HexDigitValue(static_cast<u8>(text[1]));
  if (low < 0) return 0;
  return u32(high) << 4 | u32(low);
}

s32 StrToInt(const char* text) {
  if (!text) return 0;
  const bool negative = *text == '-';
  if (negative) ++text;
  // The negative range reaches one further: "-2147483648" is kept, while "2147483648" becomes
  // 2147483647.
  const u64 limit = negative ? u64(1) << 31 : (u64(1) << 31) - 1;
  u64 magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + u64(*text - '0');
    if (magnitude > limit) magnitude = limit;  // saturated; later digits keep it there
  }
  return negative ? static_cast<s32>(-static_cast<s64>(magnitude)) : static_cast<s32>(magnitude);
}

double NaN() { return std::bit_cast<double>(u64(0x7FF8000000000000ull)); }
double Infinity() { return std::bit_cast<double>(u64(0x7FF0000000000000ull)); }
bool IsNaN(double x) { return x != x; }

int InfinitySign(double x) {
  if (x == Infinity()) return 1;
  if (x == -Infinity()) return -1;
  return 0;
}

double Divide(double a, double b) {
  // -0.0 compares equal to 0, so 1 / -0.0 gives positive infinity here; a NaN divisor passes this
  // test and yields NaN.
  if (b != 0) return a / b;
  if (a == 0 || IsNaN(a)) return NaN();
  return a > 0 ? Infinity() : -Infinity();
}

double Modulo(double a, double b) { return b != 0 ? std::fmod(a, b) : NaN(); }

bool NumbersEqual(double a, double b) {
  if (InfinitySign(a) != InfinitySign(b) || IsNaN(a) || IsNaN(b)) return false;
  return a == b;
}

// Halves go up: 2.5 gives 3 and -2.5 gives -2.
double Round(double x) { return std::floor(x + 0.5); }
double Truncate(double x) { return std::trunc(x); }

namespace {

// (v << 13 ^ v) - (v >> 21), the shift arithmetic, in wrapping 32-bit arithmetic.
u32 Scramble(u32 v) { return ((v << 13) ^ v) - static_cast<u32>(static_cast<s32>(v) >> 21); }

}  // namespace

u32 Random(RandomState& state) {
  // A caller that sets the seed itself must set the feedback too, as this block is then passed
  // over: with feedback 0 the seed shifts down to 0 and the clock replaces it.
  if (!state.seed) {
    state.seed = static_cast<u32>(GetTimeMicroseconds() / 1000) & 0x7FFFFFFF;
    state.feedback = 0x48000000;
    state.limit = 0x7FFFFFFF;
  }
  const u32 old = state.seed;
  // Seed 5 becomes 2 ^ 0x48000000 = 0x48000002. With the feedback set above, a nonzero seed never
  // steps to 0.
  state.seed = (old >> 1) ^ (old & 1 ? state.feedback : 0);
  const u32 e = Scramble(state.seed * 71u);
  u32 y = ((e * e * 15731u + 789221u) * e - 771171059u) & 0x7FFFFFFF;
  y += e;
  return Scramble(y) & 0x7FFFFFFF;
}

s32 RandomBelow(s32 n, RandomState& state) { return n <= 0 ? 0 : static_cast<s32>(Random(state) % u32(n)); }

}  // namespace Wisp
