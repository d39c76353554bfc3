// Reading math values and word arrays through a stream reader, honouring its byte-swap flag.
#pragma once

#include "engine/base/math/vector.h"

class StreamReader;
struct ObjectTransform;
namespace mth {
struct Matrix44;
}

// Reads 12 bytes into the vector, each word swapped when the reader swaps. The name is a debug label only.
// Answers the bytes read.
u32 ReadVector3(StreamReader& reader, mth::Vector3* destination, const char* name);
// Reads count words, each swapped when the reader swaps. The name is not used. Answers the bytes read.
u32 ReadU32Array(StreamReader& reader, u32* destination, u32 count, const char* name);
// Reads 16 words into the matrix, each swapped when the reader swaps. Answers the bytes read.
u32 ReadMatrix44(StreamReader& reader, mth::Matrix44* destination, const char* name);
// Reads count 16-bit values, each swapped when the reader swaps. Answers the bytes read.
u32 ReadU16Array(StreamReader& reader, u16* destination, u32 count, const char* name);
// Reads an object's record: matrix, rotation (16 words each), position (3 words) and flags (1 word).
// Answers the bytes read.
u32 ReadObjectTransform(StreamReader& reader, ObjectTransform* destination, const char* name);
