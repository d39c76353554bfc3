// The library's random-number service: a uniform generator and a normal /
// exponential generator, each guarded by its own lock so any thread may draw.
#pragma once

#include "keel/core/singleton.h"
#include "keel/math/uniformrandomgenerator.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/spinlock.h"

namespace Keel {

class RandomService {
  KEEL_DECLARE_SINGLETON(RandomService, "inc\\keel/core/randomservice");

 public:
  RandomService();
  ~RandomService();
  RandomService(const RandomService&) = delete;
  RandomService& operator=(const RandomService&) = delete;

  void SeedUniform(s32 seed);
  void SeedZiggurat(u32 seed);
  f32 Normal(f32 mean, f32 deviation);
  f32 Exponential();

  const UniformRandomGenerator& GetUniform() const { return m_Uniform; }

 private:
  SpinLock m_UniformLock;
  UniformRandomGenerator m_Uniform;
  CriticalSection m_ZigguratLock;
  ZigguratGenerator m_Ziggurat;
};

}  // namespace Keel
