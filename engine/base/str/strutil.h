// Small C-string helpers of the engine base: portable formatted printing with
// the C run-time's meaning of text items ("%s" narrow, "%ls" 16-bit wide text, in
// narrow and wide formats alike; the library's own formatter takes neither width
// across), allocator-backed strings, case-insensitive search and comparison,
// a destructive tokenizer and executable-relative paths.
#pragma once

#include <cstdarg>

#include "keel/core/types.h"

namespace mem {
class AllocatorInterface;
}

// The count that means "as much as fits".
constexpr u32 kPrintTruncate = 0xFFFFFFFFu;

// Each answers the length written, or -1 when the output did not fit (then the
// buffer holds what fitted for the counted forms, an empty string for the others).
s32 PortableSnprintf(char* buffer, u32 size, u32 maxCount, const char* format, ...);
s32 PortableSnwprintf(char16_t* buffer, u32 size, u32 maxCount, const char16_t* format, ...);
s32 PortableSwprintf(char16_t* buffer, u32 size, const char16_t* format, ...);
s32 PortableVsprintf(char* buffer, u32 size, const char* format, va_list args);
s32 PortableSprintf(char* buffer, u32 size, const char* format, ...);
// The argument-list form of PortableSnprintf.
s32 PortableVsnprintf(char* buffer, u32 size, u32 maxCount, const char* format, va_list args);
// A label of at most 31 characters in a buffer of 32: always terminated, a longer text cut
// at 31 characters (answering -1).
s32 PortableSprintf32(char (&label)[32], const char* format, ...);
// Where a format copy of that many bytes lives: false on the stack, true on the heap.
bool PortableFormatCopyOnHeap(u32 bytes);

mem::AllocatorInterface* GetAllocatorService();
void StrAssign(char** holder, const char* text);
void StrAssignN(char** holder, const char* text, u32 n);
char* StrDup(const char* text);
// Appends a zero-terminated text to an allocator-backed string (null holds the empty
// string), growing its block to exactly the new length + 1 through the engine allocator;
// the string is unchanged when the allocator refuses. Answers holder.
char** StrAppendAlloc(char** holder, const char* text);
// Hexadecimal digits (either case) after an optional "0x" or "0X", up to the first other
// character; 0 when there is none. Digits beyond 32 bits shift the high ones out.
u32 ParseHexInt(const char* text);
void FreeAndClear(char** pointer);
// Gives an allocator-backed wide string room for at least n characters (counting its
// terminating 0) through the engine allocator's reallocation; a new buffer starts with a
// terminating 0, and an existing text never loses its end (the room is at least its
// length + 1). False (the string unchanged) when the allocator refuses.
bool WStrReserve(char16_t** holder, u32 n);
// Releases a block through the engine allocator's reallocation to size 0; null is ignored.
void FreeByReallocate(void* block);
// Byte-wise equality of two texts, a null text counting as the empty one.
bool StrEqualNullAsEmpty(const char* a, const char* b);
bool StrCopyChecked(char* buffer, u32 size, const char* text);
s32 WStrCopy(char16_t* destination, const char16_t* text);
s32 StrCompare(const char* a, const char* b);
const char* StrFindNoCase(const char* text, const char* pattern);
s32 WStrCompareNarrow(const char16_t* wide, const char* narrow);
s32 WStrCompareNarrowNoCase(const char16_t* wide, const char* narrow);

// Splits a text in place at any of the delimiter characters.
class StrTokenizer {
 public:
  void Init(char* text, const char* delimiters);
  char* Next();

 private:
  const char* m_DelimitersBegin = nullptr;
  const char* m_DelimitersEnd = nullptr;
  char* m_TextEnd = nullptr;
  char* m_Current = nullptr;
};

void PathToBackslashes(char* path);
// The executable's folder joined with the name; 0 (nothing written) when the buffer is too small.
s32 MakeExeRelativePath(const char* name, char* buffer, u32 size);
s32 MakeFolderRelativePath(const char* folder, const char* name, char* buffer, u32 size);
