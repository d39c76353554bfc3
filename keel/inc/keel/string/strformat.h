// The library's printf-style formatter, narrow (8-bit) and wide (16-bit char16_t).
//
// Conversions: %d %i %u %o %x %X (32-bit, "ll" for 64-bit), %p (32-bit value as 8
// upper-case hex digits), %c, %s, %%, %f %F %g %G (fixed notation, the library's own
// float converter), and engine vectors from a pointer to their components:
// %v2f %v3f %v4f %qf %m22f %m33f %m34f %m44f (floats), the same with "d" (doubles).
// Each form takes "%s" text and "%c" characters of its own width; the length
// modifier "l" changes neither ("%ls" is "%s"). The engine's printf helpers
// (engine/base/str) give "%ls" its 16-bit meaning themselves.
//
// Every form returns the length of the complete output, whether or not it fitted;
// at most bufferSize - 1 characters are stored and the output is terminated when
// bufferSize is not 0. A null buffer with size 0 only measures.
#pragma once

#include <cstdarg>

#include "keel/core/types.h"

namespace Keel::Str {

u32 Format(char* buffer, u32 bufferSize, const char* format, ...);
u32 FormatV(char* buffer, u32 bufferSize, const char* format, va_list args);
u32 Format(char16_t* buffer, u32 bufferSize, const char16_t* format, ...);
u32 FormatV(char16_t* buffer, u32 bufferSize, const char16_t* format, va_list args);

// A byte count in the largest unit not above it ("1.5K", "3M"), right-aligned to width,
// followed by the suffix text (a leading space of the suffix goes before the unit).
u32 FormatByteSize(char* buffer, u32 bufferSize, u64 value, const char* suffix, u32 width);

}  // namespace Keel::Str
