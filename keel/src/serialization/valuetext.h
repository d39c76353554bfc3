// The text forms of serialized values, shared by the text and XML serializers:
// reals with their exact-bits suffix, and the 6-bit encoding of wide strings.
#pragma once

#include "keel/core/types.h"

namespace Keel {
class MemInterface;
}

namespace Keel::ValueText {

// Room for any value's text with its suffix.
constexpr u32 kValueTextSize = 160;

// Writes the value with 6 (F32) or 8 (F64) decimals, trailing zeros cut; when that
// text does not read back to the same bits, " (BIN=<bits of the double>)" follows.
// Returns the length.
u32 FormatF32(f32 value, char* buffer);
u32 FormatF64(f64 value, char* buffer);

// Reads a real written by FormatF64/FormatF32 at text[pos], after any blanks (a number or one of the
// words "nan", "inf", "+inf", "-inf", "toobig"), then its "(BIN=" suffix when one
// follows after blanks; pos moves past what was read. Never reads past length.
f64 ReadReal(const char* text, u32 length, u32& pos);

// The characters of an encoded wide string for n code units: ceil(16n / 6).
inline u32 EncodedLength(u32 units) { return (units * 16 + 5) / 6; }
// Size of the 8-bit buffer that holds the readable form, " {", the code and "}".
inline u32 WideBufferSize(u32 units) { return static_cast<u32>((11ull * units + 2) / 3) + 4; }

// Builds "<low bytes> {<code>}" for the text (up to its terminator) in a buffer from
// the allocator, each 6-bit group written as offset + value. Bytes that would cut or
// break the text in the readable part (0, line breaks, '"') show as '?'.
char* EncodeWide(const char16_t* text, char offset, MemInterface* allocator);

// Decodes the code part of such a text (after its last " {", up to its final "}")
// into at most maxUnits code units plus a terminator; false when the text has no
// space to start the code.
bool DecodeWide(const char* text, u32 length, char offset, char16_t* out, u32 maxUnits);

}  // namespace Keel::ValueText
