// Hash functions: CRC-32 (standard and caller tables), lookup2, SuperFastHash;
// and the expansion of log-file name templates.
#pragma once

#include "keel/core/types.h"

namespace Keel {

// The standard CRC-32 table (reflected polynomial 0xEDB88320).
const u32* GetCrc32Table();

// Passing an earlier answer as seed continues that checksum; seed 0 starts afresh.
u32 Crc32(const void* data, u32 length, u32 seed);
u32 Crc32(const void* data, u32 length);
u32 Crc32String(const char* text, u32 seed);
u32 Crc32String(const char* text);
u32 Crc32WideString(const char16_t* text, u32 seed);
u32 Crc32WideString(const char16_t* text);
u32 Crc32Table(const void* data, u32 length, const u32* table, u32 seed);
u32 Crc32Table(const void* data, u32 length, const u32* table);
// Builds a reflected table for a polynomial given in normal bit order.
void MakeCrc32Table(u32 polynomial, u32* table);
// The standard CRC-32's carry-less multiplication folding, where the processor has it.
// Crc32FoldBlocks folds length bytes (a multiple of 16, at least 64) into the running
// register (the inverted form Crc32 keeps between bytes) and returns the new register; with
// reverseWords each 4-byte word is taken with its bytes reversed. Call it only when
// Crc32CanFold() is true.
bool Crc32CanFold();
u32 Crc32FoldBlocks(const void* data, u32 length, u32 crc, bool reverseWords);

u32 HashLookup2(const void* data, u32 length);
u32 SuperFastHash(const void* data, u32 length);

// Expands "$N" (the executable's name up to its first dot) and "$P" (the
// platform name) into output; null when the template is null or the result
// does not fit size bytes with its terminator.
char* ExpandLogFileName(const char* templateText, char* output, u32 size);
// The same with the executable's name given.
char* ExpandLogFileNameFor(const char* templateText, const char* executableName, char* output, u32 size);

// The position after a device prefix ("dev:" or "dev:<...>").
const char* SkipDevicePrefix(const char* path);

}  // namespace Keel
