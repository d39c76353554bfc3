/*
 * Produces pseudo-random numbers from an array of 624 words and publishes the generator as a
 * service. Every draw goes through Next, which scrambles the word at the current index and moves
 * on, regenerating the whole array whenever the index is 0. The integer and float ranges are thin
 * layers over that one sequence, so any draw shifts the results of all later ones. The array and
 * the index are saved and restored separately, and a caller needs both to resume a sequence.
 */
#include "engine/base/math/randomseed.h"

#include <cstring>
#include <new>

#include "engine/base/modules/classmanager.h"

namespace mth {

com::ClassRecord RandomSeedImplementation::s_ClassRecord = {
    "mth::RandomSeedImplementation", &RandomSeedImplementation::Create, sizeof(RandomSeedImplementation),
    nullptr, nullptr, nullptr};

// In the program's chain, so that the class manager finds the published generator by
// its interface name.
com::ClassRecordLink s_RandomSeedLink(RandomSeedImplementation::s_ClassRecord);

com::Interface* RandomSeedImplementation::Create(void* memory) {
  // Given memory, the object is constructed in place and the block stays the caller's; it must be
  // large enough and aligned for the class. Null allocates on the heap.
  return memory ? new (memory) RandomSeedImplementation() : new RandomSeedImplementation();
}

RandomSeedImplementation::RandomSeedImplementation() {
  Seed(1);
  // The index is still 0, so the first draw twists again. A new object therefore gives a different
  // sequence from one on which Seed(1) is called afterwards.
  Twist();
}

u32 RandomSeedImplementation::GetFirstStateWord() { return m_State[0]; }

void RandomSeedImplementation::Seed(u32 seed) {
  m_State[0] = seed;
  // Adding i keeps a seed of 0 from filling the array with zeros: word 1 becomes 1.
  for (u32 i = 1; i < kStateSize; ++i) m_State[i] = 1812433253u * (m_State[i - 1] ^ (m_State[i - 1] >> 30)) + i;
  m_Index = 0;
}

u32 RandomSeedImplementation::GetIndex() { return m_Index; }

void RandomSeedImplementation::SetIndex(u32 index) {
  if (index < kStateSize) m_Index = index;
}

u32 RandomSeedImplementation::GetStateSize() { return kStateSize; }

void RandomSeedImplementation::SaveState(u32* buffer) {
  if (buffer) std::memcpy(buffer, m_State, sizeof m_State);
}

void RandomSeedImplementation::LoadState(const u32* buffer) {
  if (buffer) std::memcpy(m_State, buffer, sizeof m_State);
}

u32 RandomSeedImplementation::RandomInt(u32 a, u32 b) {
  // The draw comes before the comparison, so the sequence advances even when a equals b. With a =
  // 10, b = 15 and a value of 23 the answer is 13; b itself is not reached.
  const u32 value = Next();
  return a == b ? a : a + value % (b - a);
}

u32 RandomSeedImplementation::RandomIntAlt(u32 a, u32 b) { return RandomInt(a, b); }

f32 RandomSeedImplementation::RandomFloat(f32 a, f32 b) {
  // The largest draws round up to 2^31 when converted to f32, which is how r can be exactly 1.
  const f32 r = static_cast<f32>(Next()) * (1.0f / 4294967296.0f) * 2.0f;
  return a + (b - a) * r;
}

void RandomSeedImplementation::Twist() {
  for (u32 i = 0; i < kStateSize; ++i) {
    const u32 y = (m_State[i] & 0x80000000u) | (m_State[(i + 1) % kStateSize] & 0x7FFFFFFFu);
    // The update runs in place and in order: from i = 227 on, the word 397 places ahead wraps
    // round to one already renewed.
    m_State[i] = m_State[(i + 397) % kStateSize] ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0u);
  }
}

u32 RandomSeedImplementation::Next() {
  if (m_Index == 0) Twist();
  // The right shifts copy the sign bit; each of them leaves bit 31 clear.
  s32 y = static_cast<s32>(m_State[m_Index]);
  m_Index = (m_Index + 1) % kStateSize;
  y ^= y >> 11;
  y ^= static_cast<s32>((static_cast<u32>(y) << 7) & 0x9D2C5680u);
  y ^= static_cast<s32>((static_cast<u32>(y) << 15) & 0xEFC60000u);
  // The masked left shifts can set bit 31 again, and this step clears it.
  y ^= y >> 18;
  return static_cast<u32>(y);
}

RandomSeedImplementation* GetRandomSeed() {
  com::Interface* service = com::FindService("mth::RandomSeedInterface");
  // Comparing the class record proves the concrete type before the downcast.
  if (!service || service->GetClassRecord() != &RandomSeedImplementation::s_ClassRecord) return nullptr;
  return static_cast<RandomSeedImplementation*>(service);
}

}  // namespace mth
