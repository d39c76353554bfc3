/*
 * Converts text among UTF-8, UTF-16 and UTF-32, and turns whole buffers into ISO-8859-1 or UTF-16.
 * The converters between two forms work one code point at a time and store through sourceStart and
 * targetStart how far they came; when the target is full, the source stays on the code point not
 * yet written, so a caller can go on from there. For a whole buffer, DetectEncoding names the
 * form, SwapToNative must then turn big-endian units round, and ConvertToNarrow or ConvertToWide
 * does the rest. Those two neither swap units nor skip a mark.
 */
#include "keel/string/convertutf.h"

#include "keel/core/assert.h"
#include "keel/core/system.h"

namespace Keel {

namespace {

constexpr const char* kConvertUtfFile = "src\\string\\convertutf";

constexpr UTF32 kReplacementChar = 0x0000FFFD;
constexpr UTF32 kMaxBmp = 0x0000FFFF;
constexpr UTF32 kMaxUtf16 = 0x0010FFFF;
constexpr UTF32 kMaxLegalUtf32 = 0x0010FFFF;
constexpr UTF32 kSurHighStart = 0xD800;
constexpr UTF32 kSurHighEnd = 0xDBFF;
constexpr UTF32 kSurLowStart = 0xDC00;
constexpr UTF32 kSurLowEnd = 0xDFFF;
constexpr s32 kHalfShift = 10;
constexpr UTF32 kHalfBase = 0x0010000;
constexpr UTF32 kHalfMask = 0x3FF;

// Trailing bytes that follow a lead byte (5- and 6-byte forms are never legal).
constexpr u8 TrailingBytes(u32 lead) {
  return lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
}

// What the shifted sum of a sequence's bytes holds beyond its code point.
constexpr UTF32 kOffsetsFromUtf8[6] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080, 0xFA082080, 0x82082080};

constexpr UTF8 kFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// Checks one sequence whose length was taken from its lead byte. The switch enters at that length
// and falls through, so the bytes are tested from the last to the first. A length above 4 is
// refused at once.
bool IsLegalUTF8(const UTF8* source, s32 length) {
  UTF8 a;
  const UTF8* p = source + length;
  switch (length) {
    default:
      return false;
    case 4:
      if ((a = (*--p)) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 3:
      if ((a = (*--p)) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 2:
      // Every trailing byte is a continuation byte; some lead bytes narrow the second's range.
      if ((a = (*--p)) < 0x80 || a > 0xBF) return false;
      switch (*source) {
        // After E0 a second byte below A0, or after F0 one below 90, would spell a value that fits
        // a shorter form. After ED a byte above 9F would give a surrogate, and after F4 one above
        // 8F a value past 0x10FFFF.
        case 0xE0:
          if (a < 0xA0) return false;
          break;
        case 0xED:
          if (a > 0x9F) return false;
          break;
        case 0xF0:
          if (a < 0x90) return false;
          break;
        case 0xF4:
          if (a > 0x8F) return false;
          break;
        default:
          break;
      }
      [[fallthrough]];
    case 1:
      // Bytes 80 to BF cannot lead a sequence, and C0 and C1 could only spell values that fit in
      // one byte.
      if (*source >= 0x80 && *source < 0xC2) return false;
  }
  if (*source > 0xF4) return false;
  return true;
}

// Writes ch as bytesToWrite UTF-8 bytes ending just before target.
void WriteUtf8Backwards(UTF8* target, UTF32 ch, s32 bytesToWrite) {
  // The mark sets bit 7 and the mask clears bit 6, leaving the low six bits of ch. U+20AC in three
  // bytes gives AC, then 82, and the remaining 2 joins the lead mark E0 as E2, so memory holds E2
  // 82 AC.
  constexpr UTF32 kByteMask = 0xBF;
  constexpr UTF32 kByteMark = 0x80;
  switch (bytesToWrite) {
    case 4:
      *--target = static_cast<UTF8>((ch | kByteMark) & kByteMask);
      ch >>= 6;
      [[fallthrough]];
    case 3:
      *--target = static_cast<UTF8>((ch | kByteMark) & kByteMask);
      ch >>= 6;
      [[fallthrough]];
    case 2:
      *--target = static_cast<UTF8>((ch | kByteMark) & kByteMask);
      ch >>= 6;
      [[fallthrough]];
    case 1:
      *--target = static_cast<UTF8>(ch | kFirstByteMark[bytesToWrite]);
  }
}

// Reads one sequence of extra + 1 bytes (already checked) and advances source.
UTF32 ReadUtf8(const UTF8*& source, u32 extra) {
  // Adds the bytes whole, marker bits included, and removes all markers with one subtraction. For
  // C3 A9, 0xC3 shifted by 6 is 0x30C0, plus 0xA9 is 0x3169, minus 0x3080 is 0xE9.
  UTF32 ch = 0;
  for (u32 i = 0; i < extra; ++i) {
    ch += *source++;
    ch <<= 6;
  }
  ch += *source++;
  return ch - kOffsetsFromUtf8[extra];
}


// Reads one code point from UTF-16, joining a surrogate pair. On an error the
// source stays at the unit that starts the code point.
ConversionResult ReadUtf16(const UTF16*& source, const UTF16* sourceEnd, ConversionFlags flags, UTF32& ch) {
  const UTF16* start = source;
  ch = *source++;
  if (ch >= kSurHighStart && ch <= kSurHighEnd) {
    // A high surrogate at the end of the input stops the reading in both modes, since its other
    // half may come with more input.
    if (source >= sourceEnd) {
      source = start;
      return sourceExhausted;
    }
    const UTF32 ch2 = *source;
    if (ch2 >= kSurLowStart && ch2 <= kSurLowEnd) {
      // For D83D DE00 this is 0x3D shifted by 10, or 0xF400, plus 0x200 plus 0x10000, which gives
      // U+1F600.
      ch = ((ch - kSurHighStart) << kHalfShift) + (ch2 - kSurLowStart) + kHalfBase;
      ++source;
    } else if (flags == strictConversion) {
      source = start;
      return sourceIllegal;
    }
  } else if (flags == strictConversion && ch >= kSurLowStart && ch <= kSurLowEnd) {
    source = start;
    return sourceIllegal;
  }
  // In lenient mode a lone surrogate also ends here and is passed on as its own code point.
  return conversionOK;
}

// Bytes needed to write a code point in UTF-8; a value beyond the last code point
// becomes the replacement character (answering false).
bool Utf8Length(UTF32& ch, s32& bytesToWrite) {
  if (ch < 0x80) {
    bytesToWrite = 1;
  } else if (ch < 0x800) {
    bytesToWrite = 2;
  } else if (ch < 0x10000) {
    bytesToWrite = 3;
  } else if (ch <= kMaxLegalUtf32) {
    bytesToWrite = 4;
  } else {
    // The size must be that of the replacement character, because the caller reserves and fills
    // the target by it.
    bytesToWrite = 3;
    ch = kReplacementChar;
    return false;
  }
  return true;
}

}  // namespace

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                     UTF16* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF32* source = *sourceStart;
  UTF16* target = *targetStart;
  while (source < sourceEnd) {
    if (target >= targetEnd) {
      result = targetExhausted;
      break;
    }
    UTF32 ch = *source++;
    if (ch <= kMaxBmp) {
      if (ch >= kSurHighStart && ch <= kSurLowEnd) {
        if (flags == strictConversion) {
          --source;
          result = sourceIllegal;
          break;
        }
        *target++ = static_cast<UTF16>(kReplacementChar);
      } else {
        *target++ = static_cast<UTF16>(ch);
      }
    } else if (ch > kMaxLegalUtf32) {
      if (flags == strictConversion) {
        result = sourceIllegal;
      } else {
        *target++ = static_cast<UTF16>(kReplacementChar);
      }
    } else {
      // A surrogate pair is written whole or not at all, so the target never ends in half a pair.
      if (target + 1 >= targetEnd) {
        --source;
        result = targetExhausted;
        break;
      }
      // U+1F600 minus 0x10000 is 0xF600; the upper ten bits, 0x3D, give D83D and the lower ten,
      // 0x200, give DE00.
      ch -= kHalfBase;
      *target++ = static_cast<UTF16>((ch >> kHalfShift) + kSurHighStart);
      *target++ = static_cast<UTF16>((ch & kHalfMask) + kSurLowStart);
    }
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                     UTF32* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF16* source = *sourceStart;
  UTF32* target = *targetStart;
  while (source < sourceEnd) {
    const UTF16* oldSource = source;
    UTF32 ch;
    result = ReadUtf16(source, sourceEnd, flags, ch);
    if (result != conversionOK) break;
    // Room is tested after the read, so an error in the source is reported before a full target;
    // oldSource undoes the read.
    if (target >= targetEnd) {
      source = oldSource;
      result = targetExhausted;
      break;
    }
    *target++ = ch;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF16* source = *sourceStart;
  UTF8* target = *targetStart;
  while (source < sourceEnd) {
    const UTF16* oldSource = source;
    UTF32 ch;
    result = ReadUtf16(source, sourceEnd, flags, ch);
    if (result != conversionOK) break;
    s32 bytesToWrite;
    // The answer can be ignored: a surrogate pair reaches at most 0x10FFFF, so no replacement
    // happens here.
    Utf8Length(ch, bytesToWrite);
    if (targetEnd - target < bytesToWrite) {
      source = oldSource;
      result = targetExhausted;
      break;
    }
    // WriteUtf8Backwards fills the bytes before target, so target has to move first.
    target += bytesToWrite;
    WriteUtf8Backwards(target, ch, bytesToWrite);
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF8* source = *sourceStart;
  UTF16* target = *targetStart;
  while (source < sourceEnd) {
    const u32 extra = TrailingBytes(*source);
    // A sequence needs extra + 1 bytes. With only E2 82 left, extra is 2 and so is the rest, and
    // the conversion stops on the E2, ready to go on once more bytes follow.
    if (sourceEnd - source <= static_cast<s64>(extra)) {
      result = sourceExhausted;
      break;
    }
    // The flags are not consulted here: malformed bytes stop the conversion in lenient mode too.
    if (!IsLegalUTF8(source, static_cast<s32>(extra + 1))) {
      result = sourceIllegal;
      break;
    }
    UTF32 ch = ReadUtf8(source, extra);
    if (target >= targetEnd) {
      source -= extra + 1;
      result = targetExhausted;
      break;
    }
    if (ch <= kMaxBmp) {
      if (ch >= kSurHighStart && ch <= kSurLowEnd) {
        if (flags == strictConversion) {
          source -= extra + 1;
          result = sourceIllegal;
          break;
        }
        *target++ = static_cast<UTF16>(kReplacementChar);
      } else {
        *target++ = static_cast<UTF16>(ch);
      }
    } else if (ch > kMaxUtf16) {
      if (flags == strictConversion) {
        result = sourceIllegal;
        source -= extra + 1;
        break;
      }
      *target++ = static_cast<UTF16>(kReplacementChar);
    } else {
      if (target + 1 >= targetEnd) {
        source -= extra + 1;
        result = targetExhausted;
        break;
      }
      ch -= kHalfBase;
      *target++ = static_cast<UTF16>((ch >> kHalfShift) + kSurHighStart);
      *target++ = static_cast<UTF16>((ch & kHalfMask) + kSurLowStart);
    }
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF32* source = *sourceStart;
  UTF8* target = *targetStart;
  while (source < sourceEnd) {
    UTF32 ch = *source++;
    if (flags == strictConversion && ch >= kSurHighStart && ch <= kSurLowEnd) {
      --source;
      result = sourceIllegal;
      break;
    }
    s32 bytesToWrite;
    // In both modes a value past 0x10FFFF is written as the replacement character and the loop
    // goes on. The caller learns of it from sourceIllegal at the end, unless a full target
    // replaces that result.
    if (!Utf8Length(ch, bytesToWrite)) result = sourceIllegal;
    if (targetEnd - target < bytesToWrite) {
      --source;
      result = targetExhausted;
      break;
    }
    target += bytesToWrite;
    WriteUtf8Backwards(target, ch, bytesToWrite);
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF8* source = *sourceStart;
  UTF32* target = *targetStart;
  while (source < sourceEnd) {
    const u32 extra = TrailingBytes(*source);
    if (sourceEnd - source <= static_cast<s64>(extra)) {
      result = sourceExhausted;
      break;
    }
    if (!IsLegalUTF8(source, static_cast<s32>(extra + 1))) {
      result = sourceIllegal;
      break;
    }
    const UTF32 ch = ReadUtf8(source, extra);
    if (target >= targetEnd) {
      source -= extra + 1;
      result = targetExhausted;
      break;
    }
    if (ch <= kMaxLegalUtf32) {
      if (ch >= kSurHighStart && ch <= kSurLowEnd) {
        if (flags == strictConversion) {
          source -= extra + 1;
          result = sourceIllegal;
          break;
        }
        *target++ = kReplacementChar;
      } else {
        *target++ = ch;
      }
    } else {
      result = sourceIllegal;
      *target++ = kReplacementChar;
    }
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

// Tests the first sequence only. Its lead byte is read before sourceEnd is looked at, so the range
// must hold at least one byte.
bool IsLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd) {
  const s32 length = TrailingBytes(*source) + 1;
  if (sourceEnd - source < length) return false;
  return IsLegalUTF8(source, length);
}

// ---------------------------------------------------------------------------
// Whole buffers

s32 DetectEncoding(const void* buffer, u32 bufferSize, u32* markLength) {
  // The tests below read four bytes. On a refusal markLength keeps its old value.
  if (!buffer || bufferSize < 4) {
    AssertFailed("buffer && bufferSize >= 4", "", kConvertUtfFile, __LINE__);
    return ENCODING_NONE;
  }
  const u8* b = static_cast<const u8*>(buffer);
  s32 kind = ENCODING_NONE;
  u32 mark = 0;
  // The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so it must be tested first. FF
  // FE 41 00 falls through to the later test and gives UTF-16 with a mark of 2 bytes.
  if (b[0] == 0xFF && b[1] == 0xFE && b[2] == 0x00 && b[3] == 0x00) {
    kind = ENCODING_UTF32LE;
    mark = 4;
  } else if (b[0] == 0x00 && b[1] == 0x00 && b[2] == 0xFE && b[3] == 0xFF) {
    kind = ENCODING_UTF32BE;
    mark = 4;
  } else if (b[0] == 0xFF && b[1] == 0xFE) {
    kind = ENCODING_UTF16LE;
    mark = 2;
  } else if (b[0] == 0xFE && b[1] == 0xFF) {
    kind = ENCODING_UTF16BE;
    mark = 2;
  } else if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    kind = ENCODING_UTF8;
    mark = 3;
  }
  if (markLength) *markLength = mark;
  return kind;
}

// Reverses the bytes of each unit in place for the two big-endian kinds and leaves other kinds
// alone: 00 01 F6 00 becomes 00 F6 01 00. The result is little-endian, which is taken as the
// native order. A second call would undo the first.
void SwapToNative(void* units, u32 sizeBytes, s32 encoding) {
  u8* b = static_cast<u8*>(units);
  if (encoding == ENCODING_UTF16BE) {
    // An incomplete unit at the end stays as it is: of 5 bytes only the first 4 are swapped.
    for (u32 i = 0; i + 2 <= sizeBytes; i += 2) {
      const u8 t = b[i];
      b[i] = b[i + 1];
      b[i + 1] = t;
    }
  } else if (encoding == ENCODING_UTF32BE) {
    for (u32 i = 0; i + 4 <= sizeBytes; i += 4) {
      u8 t = b[i];
      b[i] = b[i + 3];
      b[i + 3] = t;
      t = b[i + 1];
      b[i + 1] = b[i + 2];
      b[i + 2] = t;
    }
  }
}

namespace {

// Narrows UTF-8 to ISO-8859-1 in place; answers the bytes written.
u32 NarrowUtf8(u8* text, u32 length) {
  // Each step reads at least one byte and writes at most one, so out never passes in and no unread
  // byte is overwritten.
  u32 in = 0;
  u32 out = 0;
  while (in < length) {
    const u8 c = text[in];
    if (c < 0x80) {
      text[out++] = c;
      ++in;
    } else if (c >= 0xC0 && c <= 0xC3) {
      if (in + 1 >= length) break;
      // For C3 A9 the shift leaves C0 in the low byte, and the six bits 29 complete it to E9.
      text[out++] = static_cast<u8>((c << 6) | (text[in + 1] & 0x3F));
      in += 2;
    } else {
      // A longer sequence becomes one "?"; so does a stray continuation byte.
      const u32 sequence = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      text[out++] = '?';
      in += sequence;
    }
  }
  return out;
}

}  // namespace

// Builds the UTF-8 form in the target and then narrows it there, so targetSize limits the length
// of the UTF-8 form and not only that of the result. Both byte orders are read alike, which is why
// big-endian units must be swapped beforehand. An encoding not listed gives an empty text.
u32 ConvertToNarrow(const TextConversionRequest& request) {
  u8* target = static_cast<u8*>(request.target);
  if (!target || request.targetSize == 0) return 0;
  // One byte stays free for the terminator.
  const u32 room = request.targetSize - 1;
  u32 length = 0;
  switch (request.encoding) {
    case ENCODING_UTF8: {
      length = request.sourceSize < room ? request.sourceSize : room;
      MemCopy(target, request.source, length);
      break;
    }
    case ENCODING_UTF16LE:
    case ENCODING_UTF16BE: {
      const UTF16* source = static_cast<const UTF16*>(request.source);
      UTF8* out = target;
      ConvertUTF16toUTF8(&source, source + request.sourceSize / 2, &out, target + room, lenientConversion);
      length = static_cast<u32>(out - target);
      break;
    }
    case ENCODING_UTF32LE:
    case ENCODING_UTF32BE: {
      const UTF32* source = static_cast<const UTF32*>(request.source);
      UTF8* out = target;
      ConvertUTF32toUTF8(&source, source + request.sourceSize / 4, &out, target + room, lenientConversion);
      length = static_cast<u32>(out - target);
      break;
    }
    default:
      break;
  }
  length = NarrowUtf8(target, length);
  target[length] = 0;
  return length;
}

// The sizes in the request count bytes, while the answer counts UTF-16 units. UTF-16 input is
// copied as it is, lone surrogates included; the other forms go through a lenient converter, and
// what it wrote before stopping is kept.
u32 ConvertToWide(const TextConversionRequest& request) {
  UTF16* target = static_cast<UTF16*>(request.target);
  if (!target) return 0;
  const u32 room = request.targetSize / 2;
  u32 units = 0;
  switch (request.encoding) {
    case ENCODING_UTF8: {
      const UTF8* source = static_cast<const UTF8*>(request.source);
      UTF16* out = target;
      ConvertUTF8toUTF16(&source, source + request.sourceSize, &out, target + room, lenientConversion);
      units = static_cast<u32>(out - target);
      break;
    }
    case ENCODING_UTF32LE:
    case ENCODING_UTF32BE: {
      const UTF32* source = static_cast<const UTF32*>(request.source);
      UTF16* out = target;
      ConvertUTF32toUTF16(&source, source + request.sourceSize / 4, &out, target + room, lenientConversion);
      units = static_cast<u32>(out - target);
      break;
    }
    case ENCODING_UTF16LE:
    case ENCODING_UTF16BE: {
      units = request.sourceSize / 2 < room ? request.sourceSize / 2 : room;
      MemCopy(target, request.source, units * 2);
      break;
    }
    default:
      break;
  }
  target[units] = 0;
  return units;
}

}  // namespace Keel
