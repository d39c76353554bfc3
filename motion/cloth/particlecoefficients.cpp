/*
 * Lays the per-particle tables back to back in one block and integrates particles with two of
 * them. A slot is a pointer and a length into that block, set up zeroed by Create or filled from a
 * stream by Read; CopyTo carries contents between records that already have their slots. Run takes
 * the gravity and damping slots and falls back to the cloth's uniform settings where a table is
 * switched off, absent or too short.
 */
#include "motion/cloth/particlecoefficients.h"

#include <cstring>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/solverlanes.h"
#include "motion/runtime/chunkreader.h"

namespace Motion {

// A block of the same size is kept with its bytes, so a caller that wants zeros clears it itself.
// Any other size loses the old contents, and a failed allocation leaves no block and 0 units.
bool ClothParticleCoefficients::SetBlockUnits(u32 units, u32 alignment) {
  if (units == m_BlockUnits && (units == 0 || m_Block)) return true;
  LibraryFree(m_Block);
  m_Block = nullptr;
  m_BlockUnits = 0;
  if (units == 0) return true;
  m_Block = static_cast<u8*>(LibraryAlloc(16u * units, alignment));
  if (!m_Block) return false;
  m_BlockUnits = units;
  return true;
}

bool ClothParticleCoefficients::Create(const u8 flags[kTables], u32 capacity) {
  // Cleared before the block is replaced, so that a failure or a set of zero flags leaves no slot
  // pointing into freed memory.
  for (QuantizedTable& table : m_Tables) table = {};
  u32 n = 0;
  for (u32 i = 0; i < kTables; ++i) n += flags[i] ? 1 : 0;
  const u64 bytes = static_cast<u64>(n) * capacity;
  // Three flags at capacity 64 make 192 bytes, or 12 units. The bound keeps 16 x units within 32
  // bits.
  if (bytes / 16 > 0x0FFFFFFFu || !SetBlockUnits(static_cast<u32>(bytes / 16), kAlignment)) return false;
  if (bytes == 0) return true;
  std::memset(m_Block, 0, static_cast<size_t>(bytes));
  u8* next = m_Block;
  for (u32 i = 0; i < kTables; ++i) {
    if (!flags[i]) continue;
    m_Tables[i] = {next, capacity / 16, 0.0f, 0.0f, 0.0f};
    next += capacity;
  }
  return true;
}

void ClothParticleCoefficients::Read(ChunkReader& reader) {
  u32 units = 0, entries = 0;
  if (!reader.FindChunk(0x11B2, 8, kClothScanLimit, true)) return;
  units = reader.ReadU32();
  entries = reader.ReadU32();
  // The block bytes must be in the stream: a size no chunk can hold is refused before
  // anything is allocated for it.
  if (static_cast<u64>(units) * 16 > reader.size) {
    reader.failed = 1;
    return;
  }
  if (!SetBlockUnits(units, 16)) {
    reader.failed = 1;
    return;
  }
  if (reader.FindChunk(0x11B3, 16u * units, kClothScanLimit, true) && units > 0) reader.ReadBytes(m_Block, 16u * units);
  if (!reader.FindChunk(0x11B4, 0, kClothScanLimit, true) || !reader.CountFits(entries, 16)) return;
  const u32 read = entries < kTables ? entries : kTables;
  struct Entry {
    u32 count;
    f32 scale, offset, magic;
  } given[kTables] = {};
  // 64 bits wide, so that six large counts cannot wrap round and slip under the block size.
  u64 total = 0;
  for (u32 i = 0; i < read; ++i) {
    given[i].count = reader.ReadU32();
    given[i].scale = reader.ReadF32();
    given[i].offset = reader.ReadF32();
    given[i].magic = reader.ReadF32();
    total += given[i].count;
  }
  // The tables are placed one after another in the block: together they must fit it.
  if (total > m_BlockUnits) {
    reader.failed = 1;
    return;
  }
  u8* next = m_Block;
  for (u32 i = 0; i < read; ++i) {
    // Counts 4, 0 and 2 put slot 0 at byte 0, leave slot 1 null so that Table reports it absent,
    // and put slot 2 at byte 64.
    m_Tables[i] = {given[i].count > 0 ? next : nullptr, given[i].count, given[i].scale, given[i].offset,
                   given[i].magic};
    next += 16u * given[i].count;
  }
}

void ClothParticleCoefficients::CopyTo(ClothParticleCoefficients& other) const {
  // The bytes go over as one run with no regard to slots, so both records need the same slot
  // layout for a table to land in its counterpart.
  const u32 units = m_BlockUnits < other.m_BlockUnits ? m_BlockUnits : other.m_BlockUnits;
  if (units > 0) std::memcpy(other.m_Block, m_Block, 16u * units);
  for (u32 i = 0; i < kTables; ++i) {
    other.m_Tables[i].scale = m_Tables[i].scale;
    other.m_Tables[i].offset = m_Tables[i].offset;
    other.m_Tables[i].magic = m_Tables[i].magic;
  }
}

namespace {

// A table's value of particle i in all four lanes.
inline __m128 TableLanes(const QuantizedTable& table, u32 i) { return _mm_set1_ps(table.Value(i)); }

}  // namespace

void ClothIntegrator::Run(f32 dt) {
  ClothObject& cloth = *m_Cloth;
  const ClothSimulationSettings& s = cloth.m_Settings;
  const u32 n = cloth.m_VerticesCount;
  Vector4* x = cloth.m_Vertices.data;
  Vector4* p = cloth.m_PreviousVertices.data;
  // Without enough reference vertices a particle's target is its own position, which keeps a
  // pinned one in place.
  const Vector4* target =
      cloth.m_ReferenceVertices.data && cloth.m_ReferenceVertices.count >= n ? cloth.m_ReferenceVertices.data : x;
  const f32 dt2 = dt * dt;
  // The lanes are given from w down, and w gets no acceleration. The values are distances per
  // step: gravity -10 at dt 0.02 gives -0.004.
  const __m128 a = _mm_set_ps(0.0f, s.m_Gravity[2] * dt2, s.m_Gravity[1] * dt2, s.m_Gravity[0] * dt2);
  const __m128 limit = _mm_set1_ps(s.m_MaxSpeed * dt);
  const ClothParticleCoefficients* tables = cloth.m_Coefficients;
  const QuantizedTable* gravity = tables && cloth.m_FeatureFlags[ClothFeature::kCoefficients0]
                                      ? tables->Table(ClothParticleCoefficients::kGravityScale, n)
                                      : nullptr;
  const QuantizedTable* damping = tables && cloth.m_FeatureFlags[ClothFeature::kCoefficients0 + 1]
                                      ? tables->Table(ClothParticleCoefficients::kDamping, n)
                                      : nullptr;
  const __m128 one = _mm_set1_ps(1.0f);
  // StepParticle takes one minus the damping, 0.9 for a damping of 0.1. A damping table replaces
  // this uniform value, while a gravity table scales the common acceleration.
  const __m128 uniform = _mm_set1_ps(1.0f - s.m_Damping);
  // The variant is chosen once; the loops test no table.
  if (gravity && damping) {
    for (u32 i = 0; i < n; ++i)
      ClothLanes::StepParticle(x[i], p[i], target[i], _mm_sub_ps(one, TableLanes(*damping, i)),
                               _mm_mul_ps(TableLanes(*gravity, i), a), limit);
  } else if (gravity) {
    for (u32 i = 0; i < n; ++i)
      ClothLanes::StepParticle(x[i], p[i], target[i], uniform, _mm_mul_ps(TableLanes(*gravity, i), a), limit);
  } else if (damping) {
    for (u32 i = 0; i < n; ++i)
      ClothLanes::StepParticle(x[i], p[i], target[i], _mm_sub_ps(one, TableLanes(*damping, i)), a, limit);
  } else {
    for (u32 i = 0; i < n; ++i) ClothLanes::StepParticle(x[i], p[i], target[i], uniform, a, limit);
  }
}

}  // namespace Motion
