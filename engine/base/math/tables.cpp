// Process-wide math tables and the start-up routine that fills them.
#include "engine/base/math/tables.h"

#include <cmath>

#include "engine/base/math/transform.h"

namespace mth {

namespace {

constexpr f32 kTableStep = 0.0061359233f;  // 2pi / 1024
constexpr f32 kRandomScale = 7.6294527e-6f;  // 1 / 131071
bool g_TablesReady = false;

}  // namespace

Vector3 ZeroVector = {0.0f, 0.0f, 0.0f};
f32 SineTable[kSineTableSize];
f32 RandomTable[kRandomTableSize];
std::atomic<u32> QuickRandom::state{QuickRandom::kInitialState};
std::atomic<u32> QuickRandom::cursor{0};
// Usable before start-up too: the record is constant-initialised to the identity.
ObjectTransform IdentityTransform = {{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
                                     {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
                                     {0.0f, 0.0f, 0.0f},
                                     0};

void FillRandomTable() {
  for (f32& entry : RandomTable) entry = static_cast<f32>(QuickRandom::Draw()) * kRandomScale;
}

void InitTables() {
  if (g_TablesReady) return;
  g_TablesReady = true;
  IdentityTransform.world.SetIdentity();
  IdentityTransform.rotation.SetIdentity();
  IdentityTransform.position = {0.0f, 0.0f, 0.0f};
  IdentityTransform.flags = 0;
  ZeroVector = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < kSineTableSize; ++i) SineTable[i] = std::sin(static_cast<f32>(i) * kTableStep);
  FillRandomTable();
}

}  // namespace mth

u32 mth::SineTableIndex(f32 angle) {
  // Two's-complement AND wraps a negative index to 1024 + index (mod 1024).
  const long k = std::lround(angle * 162.97466f);  // 1024 / 2pi
  return static_cast<u32>(k) & (mth::kSineTableSize - 1);
}

f32 FastSin(f32 angle) { return mth::SineTable[mth::SineTableIndex(angle)]; }
