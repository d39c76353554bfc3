// Process-wide tables of the math library, filled once at start-up by mth::InitTables.
#pragma once

#include "engine/base/math/vector.h"

struct ObjectTransform;

namespace mth {

constexpr u32 kSineTableSize = 1024;
constexpr u32 kRandomTableSize = 2048;

extern Vector3 ZeroVector;
extern f32 SineTable[kSineTableSize];     // entry i = sin(i * 2pi / 1024)
extern f32 RandomTable[kRandomTableSize];  // values in 0..1
extern ObjectTransform IdentityTransform;  // identity matrices, zero position, flags 0

// Fills the identity record, the zero vector, the sine table and the random table. Runs once; later calls do
// nothing.
void InitTables();
// Fills the random table from the 17-bit generator, whose state (42 at first) is kept between calls.
void FillRandomTable();

}  // namespace mth

// Table sine: the angle in 1024ths of a turn, rounded half away from zero, selects a sine-table entry.
f32 FastSin(f32 angle);
