// Conversion between UTF-8, UTF-16 and UTF-32, encoding detection by byte-order
// mark, and conversion of whole text buffers into the library's 8-bit
// (ISO-8859-1) text or its 16-bit text.
#pragma once

#include "keel/core/types.h"

namespace Keel {

using UTF32 = u32;
using UTF16 = u16;
using UTF8 = u8;

enum ConversionResult : s32 {
  conversionOK = 0,     // conversion done
  sourceExhausted = 1,  // a sequence is cut by the end of the input
  targetExhausted = 2,  // the output is full
  sourceIllegal = 3,    // an illegal sequence in strict mode
};

enum ConversionFlags : s32 { strictConversion = 0, lenientConversion = 1 };

// Each converter advances the caller's positions; when it stops they point at the
// first unconverted unit and the first unwritten one.
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                     UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                     UTF16* targetEnd, ConversionFlags flags);
// False also when the sequence at source would run past sourceEnd.
bool IsLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

enum TextEncoding : s32 {
  ENCODING_NONE = 0,  // taken as 8-bit text
  ENCODING_UTF8 = 1,
  ENCODING_UTF16LE = 2,
  ENCODING_UTF16BE = 3,
  ENCODING_UTF32LE = 4,
  ENCODING_UTF32BE = 5,
};

struct TextConversionRequest {
  const void* source;
  u32 sourceSize;  // bytes
  s32 encoding;    // TextEncoding
  void* target;
  u32 targetSize;  // bytes
};

// The encoding named by the byte-order mark at the start of the buffer (at least 4
// bytes); markLength (may be null) receives the mark's size in bytes.
s32 DetectEncoding(const void* buffer, u32 bufferSize, u32* markLength);
// Brings big-endian UTF-16 or UTF-32 units into the machine's order, in place.
void SwapToNative(void* units, u32 sizeBytes, s32 encoding);
// Produces terminated ISO-8859-1 text in the target (characters outside it become "?");
// returns the number of bytes written before the terminator. The terminator always
// lies inside the target.
u32 ConvertToNarrow(const TextConversionRequest& request);
// Produces 16-bit text; returns the number of units. The target size counts the
// bytes for characters; the 16-bit terminator comes on top of it.
u32 ConvertToWide(const TextConversionRequest& request);

}  // namespace Keel
