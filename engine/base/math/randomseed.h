// The random-number service "mth::RandomSeedInterface": a Mersenne-Twister state of
// 624 words (seeding and twist as usual) whose output tempering shifts right with the
// sign copied, so every value lies in 0 .. 2^31 - 1. The script library's seeded random
// functions and the animation state trees draw from it. Main thread only.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace mth {

class RandomSeedImplementation : public com::Interface {
 public:
  static constexpr u32 kStateSize = 624;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // Seeds with 1 and twists once.
  RandomSeedImplementation();

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  virtual u32 GetFirstStateWord();
  // Refills the state from seed and sets the index to 0, so the next value follows a twist.
  virtual void Seed(u32 seed);
  virtual u32 GetIndex();
  // An index of 624 or more would read past the state: it is refused (the index stays).
  virtual void SetIndex(u32 index);
  virtual u32 GetStateSize();
  // Copy the 624 state words out and in; the index is not changed. Null buffers are ignored.
  virtual void SaveState(u32* buffer);
  virtual void LoadState(const u32* buffer);
  // a + (next value mod (b - a)) in unsigned arithmetic; a when a equals b.
  virtual u32 RandomInt(u32 a, u32 b);
  virtual u32 RandomIntAlt(u32 a, u32 b);
  // a + (b - a) * r in f32, r = next value * 2^-31 (0 to 1, both included).
  virtual f32 RandomFloat(f32 a, f32 b);

  // The next tempered value, below 2^31.
  u32 Next();

 private:
  void Twist();

  u32 m_Index = 0;
  u32 m_State[kStateSize];
};

// The generator published as "mth::RandomSeedInterface" through the class manager, or
// null before the engine publishes it (and after it is released).
RandomSeedImplementation* GetRandomSeed();

}  // namespace mth
