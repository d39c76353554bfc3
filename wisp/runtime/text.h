// The runtime's text toolkit: bounded copies of 8-bit and 16-bit text, integers to text
// in any radix, upper-casing, the CRC-32 and the microsecond clock. Capacities count
// characters with the terminator; every routine terminates what it writes.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

// Characters copied; when the source was cut: capacity - 1, or 0 when nothing was copied.
u32 StrCopyBounded(char* dest, const char* src, u32 capacity);
// Appends at most count characters of the source within the capacity; the same result.
u32 StrAppendCount(char* dest, const char* src, u32 count, u32 capacity);
u32 WideStrCopyBounded(char16_t* dest, const char16_t* src, u32 capacity);
u32 WideStrLength(const char16_t* text);
// Copies with each character upper-cased; the length.
u32 WideStrCopyUpper(char16_t* dest, const char16_t* src);
// 'a'..'z' become 'A'..'Z' through the runtime's upper-case table; the length.
u32 StrUpperInPlace(char* text);
extern const u8 g_UpperCaseTable[256];
// At most count - 1 characters, each byte widened; characters copied.
u32 WidenText(char16_t* dest, const char* src, u32 count);
// The low byte of each unit, at most capacity - 1 characters; characters copied.
u32 NarrowText(char* dest, const char16_t* src, u32 capacity);
// The first occurrence of the byte, or null; the terminator is never found.
const char* StrFindChar(const char* text, char c);

// Digits "0".."9" and "a".."z" in radix 2..36, "-" before negative values, cut to
// capacity - 1 characters; a capacity of 1 or less leaves the area untouched.
void IntToText(s32 value, char* out, u32 capacity, u32 radix);
void UIntToText(u32 value, char* out, u32 capacity, u32 radix);
void LongToText(s32 value, char* out, u32 capacity, u32 radix);
void Int64ToText(s64 value, char* out, u32 capacity, u32 radix);
void UInt64ToText(u64 value, char* out, u32 capacity, u32 radix);
void IntToWideText(s32 value, char16_t* out, u32 capacity, u32 radix);
void UIntToWideText(u32 value, char16_t* out, u32 capacity, u32 radix);
void LongToWideText(s32 value, char16_t* out, u32 capacity, u32 radix);
void Int64ToWideText(s64 value, char16_t* out, u32 capacity, u32 radix);
void UInt64ToWideText(u64 value, char16_t* out, u32 capacity, u32 radix);
void ByteToWideText(u32 value, char16_t* out, u32 capacity, u32 radix);

// CRC-32 (reflected 0xEDB88320, all-ones start, final inversion).
u32 Crc32(const void* data, u32 length);

// Microseconds of the engine's counter (its tick source is injectable for tests).
u64 GetTimeMicroseconds();

// Reader callback: copies count bytes and answers count.
u32 CopyBytes(void* dest, const void* src, u32 count);

}  // namespace Wisp
