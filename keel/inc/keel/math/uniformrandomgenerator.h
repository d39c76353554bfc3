// Subtractive uniform generator (the published ran3 form): its table and indices.
#pragma once

#include "keel/core/types.h"

namespace Keel {

class UniformRandomGenerator {
 public:
  static constexpr s32 kModulus = 1000000000;
  static constexpr s32 kSeedConstant = 161803398;

  // 0 takes the seed from the performance counter; a positive seed is negated.
  void Seed(s32 seed);

  // Entries 1 to 55 of the table (entry 0 is unused).
  const s32* GetTable() const { return m_Table; }
  s32 GetNext() const { return m_Next; }
  s32 GetNextP() const { return m_NextP; }
  s32 GetSeed() const { return m_Seed; }

 private:
  s32 m_Table[56] = {};
  s32 m_Next = 0;
  s32 m_NextP = 31;
  s32 m_Seed = 0;
};

// Normal and exponential draws by the Ziggurat method with the SHR3 generator.
class ZigguratGenerator {
 public:
  void Seed(u32 seed);
  // One standard normal draw, and one exponential draw.
  f32 DrawNormal();
  f32 DrawExponential();

  bool IsInitialized() const { return m_Initialized != 0; }
  void Clear();

 private:
  u32 Shr3();
  f32 Uni();
  f32 NormalTail();
  f32 ExponentialTail();

  u32 m_Jz = 0;
  u32 m_Jsr = 0;
  s32 m_Raw = 0;
  u32 m_Index = 0;
  u32 m_Initialized = 0;
  u32 m_Kn[128] = {};
  u32 m_Ke[256] = {};
  f32 m_Wn[128] = {};
  f32 m_Fn[128] = {};
  f32 m_We[256] = {};
  f32 m_Fe[256] = {};
};

}  // namespace Keel
