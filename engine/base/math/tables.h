// Process-wide tables of the math library, filled once at start-up by mth::InitTables.
#pragma once

#include <atomic>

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
// Fills the random table from the quick generator: one step's draw × 1/131071 per entry, in order; the
// generator's state goes on from where the fill left it.
void FillRandomTable();

// The process-wide quick generator: a 17-bit state, 42 at program start, and a cursor over RandomTable.
// Two ways to use it: Draw steps the state (state = (state × 3877 + 29573) AND 0x1FFFF) and answers
// state XOR (state >> 8), 0 to 131071; TableNext reads entry (cursor AND 2047) and adds 1 to the cursor,
// without stepping the state. Main thread.
struct QuickRandom {
  static constexpr u32 kInitialState = 42;
  // Particle emission draws in the render thread's jobs while the main thread's updates draw
  // too: the words are atomic so that the draws interleave without a data race. One thread
  // alone sees the same sequence as plain words would give.
  static std::atomic<u32> state;
  static std::atomic<u32> cursor;

  static u32 Draw() {
    u32 current = state.load(std::memory_order_relaxed);
    u32 next;
    do {
      next = (current * 3877u + 29573u) & 0x1FFFFu;
    } while (!state.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next ^ (next >> 8);
  }
  static f32 TableNext() {
    return RandomTable[cursor.fetch_add(1, std::memory_order_relaxed) & (kRandomTableSize - 1)];
  }
};

// The sine-table index of an angle: round-half-away-from-zero(angle × 1024 / 2π), wrapped into 0..1023
// (a negative index wraps to 1024 + index).
u32 SineTableIndex(f32 angle);

}  // namespace mth

// Table sine: the angle in 1024ths of a turn, rounded half away from zero, selects a sine-table entry.
f32 FastSin(f32 angle);
