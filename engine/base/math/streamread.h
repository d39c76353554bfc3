// Typed reads of fixed-size values through a stream reader: word pairs and arrays, 3- and 4-component
// vectors, 3x3 and 4x4 matrices and object transforms. Every value is a run of 32-bit words; a reader whose swap
// flag is set reverses the bytes of each word (never the order of the words). Each read answers the bytes
// the stream delivered and does not check them: on a short stream the destination keeps what arrived,
// the rest unchanged, and callers compare the answer with the size they expect. A null destination
// skips the bytes and answers their count. The label names the stored field and changes nothing.
#pragma once

#include "engine/base/math/vector.h"

class StreamReader;
struct ObjectTransform;
namespace mth {
struct Matrix44;
}

// 8 bytes: two words.
u32 ReadU32Pair(StreamReader& reader, u32 destination[2], const char* label);
// count x 4 bytes in one read; with the swap flag every one of the count words is swapped, also past a
// short read. A count above what 32 bits of bytes can size reads nothing and answers 0.
u32 ReadU32Array(StreamReader& reader, u32* destination, u32 count, const char* label);
// 12 bytes: x, y, z.
u32 ReadVector3(StreamReader& reader, mth::Vector3* destination, const char* label);
// 16 bytes: four words.
u32 ReadVector4(StreamReader& reader, f32 destination[4], const char* label);
// 36 bytes: a 3x3 matrix's nine words, row by row.
u32 ReadMatrix33(StreamReader& reader, f32 destination[3][3], const char* label);
// 64 bytes: the 16 words in memory order, row by row.
u32 ReadMatrix44(StreamReader& reader, mth::Matrix44* destination, const char* label);
// count x 2 bytes; each 16-bit value swapped when the reader swaps.
u32 ReadU16Array(StreamReader& reader, u16* destination, u32 count, const char* label);
// 144 bytes in four reads: the transform matrix, the rotation matrix, the translation and the flags word.
u32 ReadObjectTransform(StreamReader& reader, ObjectTransform* destination, const char* label);
