// Reading math values and word arrays through a stream reader, honouring its byte-swap flag.
#pragma once

#include "engine/base/math/vector.h"

class StreamReader;

// Reads 12 bytes into the vector, each word swapped when the reader swaps. The name is a debug label only.
// Answers the bytes read.
u32 ReadVector3(StreamReader& reader, mth::Vector3* destination, const char* name);
// Reads count words, each swapped when the reader swaps. The name is not used. Answers the bytes read.
u32 ReadU32Array(StreamReader& reader, u32* destination, u32 count, const char* name);
