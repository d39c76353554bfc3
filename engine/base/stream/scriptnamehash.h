// The 32-bit name hash that class ids, member ids and chunk ids of reflected data use.
#pragma once

#include "keel/core/types.h"

// For each byte b (signed) of the text: t = h * 61 in 64 bits, XOR (b - 32)
// sign-extended; h = (t XOR (t >> bits)) masked to the low bits. Every caller uses 32
// bits, which gives h = low word XOR high word of t. Null and "" give 0.
u32 ScriptNameHash(const char* text, u32 bits);
