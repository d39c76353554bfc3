// The block checksum and the decoders that turn one stored block of a
// compressed big file into bytes of its stream.
#pragma once

#include "keel/core/types.h"

// CRC-32 (reflected 0xEDB88320) by slicing-by-8 with each 8-byte step's two
// words taken big-endian. Shorter inputs than 8 bytes give the standard CRC-32;
// longer ones differ from it. Seed 0 starts afresh.
u32 BlockCrc32(const void* data, u32 length, u32 seed = 0);

// Expands one stored block by method (1 copy, 2 inverted bits, 4-7 LZO1X,
// 8 LZMA1 after 5 property bytes) into destination, which holds capacity
// bytes. True only when exactly uncompressedSize bytes were produced without
// a decoder error; method 3 and unknown methods fail. Nothing is written past
// capacity.
bool ExpandBlock(u32 method, const u8* stored, u32 storedSize, u8* destination, u32 capacity, u32 uncompressedSize);
