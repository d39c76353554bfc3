/*
 * Produces random numbers from two generators owned by RandomService: a table-based uniform one,
 * and a ziggurat one for normal and exponential values. Seeding fills the tables; a ziggurat draw
 * then takes a quick table test and enters a tail method when that fails. Each generator has its
 * own lock, because even a draw changes its state.
 */
#include <cmath>
#include <new>

#include "core/initializer_steps.h"
#include "keel/math/randomservice.h"
#include "keel/core/time.h"
#include "keel/math/uniformrandomgenerator.h"

namespace Keel {

namespace {
constexpr const char* kRandomFile = "inc\\keel/math/uniformrandomgenerator";
}

void UniformRandomGenerator::Seed(s32 seed) {
  // 64 bits let the most negative s32 be negated without overflow. The stored seed is kept
  // negative, and 0 asks for one taken from the tick count.
  s64 stored = seed;
  if (stored == 0) stored = static_cast<s32>(static_cast<u32>(GetTicks()));
  if (stored > 0) stored = -stored;
  m_Seed = static_cast<s32>(stored);
  if (!(m_Seed < 0)) AssertFailed("_seed < 0", "", kRandomFile, __LINE__);

  const s64 magnitude = stored < 0 ? -stored : stored;
  s64 mj = kSeedConstant - magnitude;
  if (mj < 0) mj = -mj;
  mj %= kModulus;
  m_Table[55] = static_cast<s32>(mj);
  s64 mk = 1;
  for (s32 i = 1; i <= 54; ++i) {
    // 21 and 55 share no factor, so the steps 21, 42, 8 and so on fill each slot from 1 to 54
    // once; slot 55 was set above.
    const s32 ii = (21 * i) % 55;
    m_Table[ii] = static_cast<s32>(mk);
    mk = mj - mk;
    if (mk < 0) mk += kModulus;
    mj = m_Table[ii];
  }
  for (s32 k = 1; k <= 4; ++k) {
    for (s32 i = 1; i <= 55; ++i) {
      // Subtracts the entry 31 places ahead, wrapping within 1 to 55: i = 1 uses slot 32 and i =
      // 25 uses slot 1. Both values lie in [0, kModulus), so one addition repairs a negative
      // result.
      m_Table[i] -= m_Table[1 + (i + 30) % 55];
      if (m_Table[i] < 0) m_Table[i] += kModulus;
    }
  }
  m_Next = 0;
  m_NextP = 31;
}

void ZigguratGenerator::Clear() {
  m_Jz = m_Jsr = 0;
  m_Raw = 0;
  m_Index = 0;
  m_Initialized = 0;
}

namespace {
// Converting an out-of-range double to u32 is undefined, so the limits are applied first; NaN
// fails the first test and gives 0.
u32 SaturateU32(f64 v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<u32>(v);
}
}  // namespace

void ZigguratGenerator::Seed(u32 seed) {
  const f64 m1 = 2147483648.0, m2 = 4294967296.0;
  f64 dn = 3.442619855899, tn = dn;
  const f64 vn = 9.91256303526217e-3;
  f64 de = 7.697117470131487, te = de;
  const f64 ve = 3.949659822581572e-3;

  // Mixes into the old state instead of replacing it, so the seed alone decides the sequence only
  // after Clear().
  m_Jsr ^= seed;
  m_Initialized = 1;

  f64 q = vn / std::exp(-0.5 * dn * dn);
  m_Kn[0] = SaturateU32((dn / q) * m1);
  // A zero limit makes the quick test fail for layer 1, which sends its draws to the tail method.
  m_Kn[1] = 0;
  m_Wn[0] = static_cast<f32>(q / m1);
  m_Wn[127] = static_cast<f32>(dn / m1);
  m_Fn[0] = 1.0f;
  m_Fn[127] = static_cast<f32>(std::exp(-0.5 * dn * dn));
  for (s32 i = 126; i >= 1; --i) {
    // Solves for the next layer edge so that each layer has the same area vn. tn still holds the
    // previous edge, and their ratio becomes the quick-accept limit.
    dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
    m_Kn[i + 1] = SaturateU32((dn / tn) * m1);
    tn = dn;
    m_Fn[i] = static_cast<f32>(std::exp(-0.5 * dn * dn));
    m_Wn[i] = static_cast<f32>(dn / m1);
  }

  q = ve / std::exp(-de);
  m_Ke[0] = SaturateU32((de / q) * m2);
  m_Ke[1] = 0;
  m_We[0] = static_cast<f32>(q / m2);
  m_We[255] = static_cast<f32>(de / m2);
  m_Fe[0] = 1.0f;
  m_Fe[255] = static_cast<f32>(std::exp(-de));
  for (s32 i = 254; i >= 1; --i) {
    de = -std::log(ve / de + std::exp(-de));
    m_Ke[i + 1] = SaturateU32((de / te) * m2);
    te = de;
    m_Fe[i] = static_cast<f32>(std::exp(-de));
    m_We[i] = static_cast<f32>(de / m2);
  }
}

u32 ZigguratGenerator::Shr3() {
  m_Jz = m_Jsr;
  m_Jsr ^= m_Jsr << 13;
  m_Jsr ^= m_Jsr >> 17;
  m_Jsr ^= m_Jsr << 5;
  return m_Jz + m_Jsr;
}

// The factor is slightly below 1/2^32, so results stay strictly between 0 and 1 and
// std::log(Uni()) is finite. A raw value of 0 gives 0.5.
f32 ZigguratGenerator::Uni() { return static_cast<f32>(0.5 + static_cast<s32>(Shr3()) * 2.328306e-10); }

namespace {
// Working in f64 keeps the magnitude of the most negative s32 exact, where an integer abs would
// overflow.
f64 Magnitude(s32 v) { return std::fabs(static_cast<f64>(v)); }
}  // namespace

f32 ZigguratGenerator::NormalTail() {
  const f32 r = 3.442620f;
  for (;;) {
    f32 x = static_cast<f32>(m_Raw) * m_Wn[m_Index];
    // Layer 0 samples beyond r by rejection, and the sign of the original draw picks the side.
    if (m_Index == 0) {
      f32 y;
      do {
        x = static_cast<f32>(-std::log(Uni()) * 0.2904764);
        y = static_cast<f32>(-std::log(Uni()));
      } while (y + y < x * x);
      return m_Raw > 0 ? r + x : -r - x;
    }
    // Picks a random height between the layer's two curve values and accepts x if that lies under
    // the curve; otherwise a fresh draw starts over.
    if (m_Fn[m_Index] + Uni() * (m_Fn[m_Index - 1] - m_Fn[m_Index]) < std::exp(-0.5 * x * x)) return x;
    m_Raw = static_cast<s32>(Shr3());
    m_Index = static_cast<u32>(m_Raw) & 127;
    if (Magnitude(m_Raw) < m_Kn[m_Index]) return static_cast<f32>(m_Raw) * m_Wn[m_Index];
  }
}

f32 ZigguratGenerator::DrawNormal() {
  m_Raw = static_cast<s32>(Shr3());
  m_Index = static_cast<u32>(m_Raw) & 127;
  if (Magnitude(m_Raw) < m_Kn[m_Index]) return static_cast<f32>(m_Raw) * m_Wn[m_Index];
  return NormalTail();
}

f32 ZigguratGenerator::ExponentialTail() {
  for (;;) {
    // An exponential tail has the same shape as the whole curve, so shifting a plain exponential
    // draw past the last edge is enough.
    if (m_Index == 0) return static_cast<f32>(7.69711 - std::log(Uni()));
    // x must be computed before Uni() runs, because Shr3() overwrites m_Jz.
    const f32 x = static_cast<f32>(m_Jz) * m_We[m_Index];
    if (m_Fe[m_Index] + Uni() * (m_Fe[m_Index - 1] - m_Fe[m_Index]) < std::exp(-x)) return x;
    m_Jz = Shr3();
    m_Index = m_Jz & 255;
    if (m_Jz < m_Ke[m_Index]) return static_cast<f32>(m_Jz) * m_We[m_Index];
  }
}

f32 ZigguratGenerator::DrawExponential() {
  m_Jz = Shr3();
  m_Index = m_Jz & 255;
  if (m_Jz < m_Ke[m_Index]) return static_cast<f32>(m_Jz) * m_We[m_Index];
  return ExponentialTail();
}

KEEL_DEFINE_SINGLETON(RandomService);

RandomService::RandomService() {
  m_Uniform.Seed(0);
  m_Ziggurat.Clear();
  // The lock must be ready before SeedZiggurat() below takes it.
  m_ZigguratLock.Init();
  u32 seed = 0;
  if (seed == 0) seed = static_cast<u32>(GetCalendarTime());
  SeedZiggurat(seed);
}

RandomService::~RandomService() { m_ZigguratLock.Destroy(); }

void RandomService::SeedUniform(s32 seed) {
  ScopedLock<SpinLock> lock(m_UniformLock);
  m_Uniform.Seed(seed);
}

void RandomService::SeedZiggurat(u32 seed) {
  ScopedLock<CriticalSection> lock(m_ZigguratLock);
  m_Ziggurat.Seed(seed);
}

f32 RandomService::Normal(f32 mean, f32 deviation) {
  ScopedLock<CriticalSection> lock(m_ZigguratLock);
  return m_Ziggurat.DrawNormal() * deviation + mean;
}

f32 RandomService::Exponential() {
  ScopedLock<CriticalSection> lock(m_ZigguratLock);
  return m_Ziggurat.DrawExponential();
}

namespace {
alignas(RandomService) unsigned char g_RandomBuffer[sizeof(RandomService)];
}

namespace Steps {
void StartRandomService() { KEEL_PUBLISH(RandomService, new (g_RandomBuffer) RandomService()); }
void StopRandomService() {
  // Keeps the pointer in a local, so the destructor call does not read s_Instance after the retire
  // step.
  RandomService* service = RandomService::s_Instance;
  KEEL_RETIRE(RandomService);
  service->~RandomService();
}
}  // namespace Steps

}  // namespace Keel
