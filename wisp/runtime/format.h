// The player's own printf family: an 8-bit and a 16-bit twin with the same grammar, each
// taking a format of its own width ("l" changes nothing for texts), plus the player's vector
// ("%v3f") and matrix ("%m44d") conversions. Results count what the output would hold
// without the terminator, whatever the capacity; nothing is written past the capacity.
#pragma once

#include <cstdarg>

#include "keel/core/types.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

u32 FormatText(char* buffer, u32 capacity, const char* format, ...);
u32 FormatTextV(char* buffer, u32 capacity, const char* format, va_list args);
u32 FormatWideText(char16_t* buffer, u32 capacity, const char16_t* format, ...);
u32 FormatWideTextV(char16_t* buffer, u32 capacity, const char16_t* format, va_list args);

// n copies (0..255) of "%<width>.<precision>f" (or "g"), separated by single spaces, into a
// 128-character buffer: at most 127 characters and the terminator.
constexpr u32 kNumberFormatCapacity = 128;
void BuildNumberFormat(char* out, u32 width, u32 precision, u32 count, bool fixed);
void BuildWideNumberFormat(char16_t* out, u32 width, u32 precision, u32 count, bool fixed);

// Fixed-point text of a double with precision p; without keepZeros trailing fraction zeros
// go (one fractional digit stays). "nan", "+inf"/"-inf", "toobig" (above 1e64); an empty
// text when the area cannot hold the number. The characters written.
u32 FormatFixed(double value, char* out, u32 capacity, u32 precision, bool keepZeros);
u32 FormatWideFixed(double value, char16_t* out, u32 capacity, u32 precision, bool keepZeros);

// The wide counted string's format operation: measures, then formats into a buffer of
// exactly that length. False on no memory (the string is then empty).
bool FormatShared(SharedWideString& string, const char16_t* format, ...);

}  // namespace Wisp
