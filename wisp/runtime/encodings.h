// The player's text encodings: script strings are UTF-8, the host and text fields take
// 16-bit text (UTF-16 code units, no surrogate pairs). Conversions between the two, the
// byte-order mark of loaded text, loaded text of a known encoding to UTF-8, case mapping
// of 16-bit text and the small 16-bit string routines. Results are allocated in the heap
// of the given context and belong to the caller; null means no memory (or as stated).
// Only sequences of 1 to 3 bytes decode to a character; longer ones give U+FFFD, and
// bytes 0x80-0xBF standing alone give themselves.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class Context;

// Encoding codes of loaded text.
enum TextEncoding : u32 {
  kEncodingUtf8 = 0,
  kEncodingUtf16BigEndian = 1,
  kEncodingUtf16LittleEndian = 2,
  kEncodingHostFirst = 3,  // 3 to 6: the host's code-page conversion
  kEncodingHostDefault = 6,
};

// The host's code-page conversion of a NUL-terminated text to a new UTF-8 text in the
// context's heap (null on failure). The porting layer installs it; without one, texts of
// codes 3 to 6 convert to an empty text.
using CodePageConversion = char* (*)(Context* context, void* player, const char* text, u32 code, bool hostFlag);
void SetCodePageConversion(CodePageConversion conversion);

// 1 for FE FF, 2 for FF FE, 0 for EF BB BF at the start; 6 for anything else, a null text,
// or a first or second byte of 0.
u32 DetectTextEncoding(const u8* text);
// A new UTF-8 text of the first size bytes (or up to a NUL) of loaded text: code 0 copied,
// 1 and 2 converted from 16-bit units (byte-swapped for 1) unless the first unit is 0, 3
// to 6 through the host conversion unless the text is empty; every other case an empty text.
char* ConvertToUtf8(Context* context, void* player, const u8* text, u32 size, u32 code, bool hostFlag);
// A copy of the text, or, when it holds a byte of 0x80 or above and the flag is set, its
// host conversion with code 6; an empty text for null or a failed conversion.
char* EnsureUtf8(Context* context, void* player, const char* text, bool hostFlag);
// "" for null or empty input; null when nothing came out or memory ran out. With swap the
// two bytes of every unit are exchanged first.
char* WideToUtf8(Context* context, const char16_t* text, bool swap);
// "" (one 0 unit) for null or empty input; null when memory ran out or a non-empty input
// decodes to nothing.
char16_t* Utf8ToWide(Context* context, const char* text);

// The byte length of the sequence a lead byte starts: 1 (0x00-0xBF), 2, 3, 4, 5 or 6.
u32 Utf8SequenceLength(u8 lead);
// The unit of the sequence at bytes (U+FFFD for a malformed one); answers the table length.
// Stops reading at the first byte that is not a continuation byte, so a NUL ends it.
u32 DecodeUtf8Char(const u8* bytes, char16_t& unit);
// 1 to 3 bytes written before end, 0 when they do not fit.
u32 EncodeUtf8Char(char16_t unit, u8* out, const u8* end);
// Bytes needed (out null) or written; 0 when a unit does not fit (out then holds an empty
// text when it has room for one). Writes no terminator.
u32 EncodeUtf8(const char16_t* units, u32 count, u8* out, u32 capacity);
// Units counted (out null) or written, never reading past count bytes: an incomplete final
// sequence gives one 0 unit and ends the decoding. 0 (and a 0 first unit) when the
// capacity in units is too small.
u32 DecodeUtf8(const u8* bytes, u32 count, char16_t* out, u32 capacity);

// Every unit through the case table; null is ignored.
void WideToLowerInPlace(char16_t* text);
void WideToUpperInPlace(char16_t* text);
char16_t WideToLower(char16_t unit);
char16_t WideToUpper(char16_t unit);

// The difference of the first differing units, 0 when equal. A null text equals an empty
// one and orders after any non-empty text.
int WideStrCmp(const char16_t* a, const char16_t* b);
// The same over at most count units: 1 for a count of 0 or less; a null first text gives 1
// when the second is non-empty, else 0; a null second text minus the first's first unit.
int WideStrNCmp(const char16_t* a, const char16_t* b, s32 count);
// The destination (null for null); a null source copies an empty text.
char16_t* WideStrCopy(char16_t* dest, const char16_t* src);
// Units before the terminating 0; 0 for null.
u32 WideStrLen(const char16_t* text);

// The case tables (sorted by key): simple mappings of the Unicode database, version 3.1.
struct CasePair {
  u16 key;
  u16 value;
};
extern const CasePair kLowerCasePairs[697];
extern const CasePair kUpperCasePairs[707];

}  // namespace Wisp
