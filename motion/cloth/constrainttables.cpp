/*
 * Lays out a cloth's constraint tables as consecutive runs of 16-byte units in one pool. Build and
 * BuildForTriangleList first add up the units, size the pool once and then hand out the runs in
 * slot order, with the attached-point list last; Read fills the same layout from chunks in bulk.
 * Tables and the attached list only point into the pool, so whatever moves or resizes it must
 * clear or rebase them. Explicit particle pairs have a storage of their own, cut into three lists.
 * The fault checks and CopyTo work on a finished layout and change no sizes.
 */
#include "motion/cloth/constrainttables.h"

#include <cstring>

#include "motion/cloth/clothsettings.h"
#include "motion/runtime/chunkreader.h"

namespace Motion {

namespace {

// The largest unit count whose byte size still fits 32 bits: 268435455 x 16 = 4294967280. Checking
// against it first makes the later 32-bit multiplications by 16 exact.
constexpr u64 kMaxPoolUnits = 0xFFFFFFFFull / 16;

// Adds 15 and drops the low four bits: 0 stays 0, 16 stays 16 and 17 becomes 32.
u64 RoundUp16(u64 n) { return (n + 15) & ~15ull; }

}  // namespace

// The order of the three reads is the stream's order and must not change.
void QuantizedTable::ReadParameters(ChunkReader& reader) {
  scale = reader.ReadF32();
  offset = reader.ReadF32();
  magic = reader.ReadF32();
}

// An empty table succeeds without touching the reader. Otherwise bytes must already point at room
// for all the units.
bool QuantizedTable::ReadUnits(ChunkReader& reader) {
  if (units == 0) return true;
  return reader.ReadBytes(bytes, units * 16u);
}

// Drops the pointers into the pool but keeps the pool and its capacity, so that the next layout
// can reuse the block. The pair storage is not touched.
void ClothConstraintTables::Clear() {
  std::memset(m_Tables, 0, sizeof(m_Tables));
  m_AttachedPoints = nullptr;
  m_AttachedCount = 0;
  m_UnitsUsed = 0;
}

// The pointers are cleared along with the memory they point into. m_Width and m_Height keep their
// values.
void ClothConstraintTables::Release() {
  Clear();
  LibraryFree(m_Pool);
  m_Pool = nullptr;
  m_UnitCapacity = 0;
  m_Pairs.Free();
  std::memset(m_PairLists, 0, sizeof(m_PairLists));
}

// Call it only after Clear: the block may move here, and no table pointer is rebased. The contents
// are not zeroed, and a pool that already has the right size is kept as it is.
bool ClothConstraintTables::SizePool(u32 units) {
  m_UnitsUsed = 0;
  if (units == m_UnitCapacity) return true;
  if (units == 0) {
    LibraryFree(m_Pool);
    m_Pool = nullptr;
    m_UnitCapacity = 0;
    return true;
  }
  void* pool = m_Pool ? LibraryRealloc(m_Pool, units * 16u, 16) : LibraryAlloc(units * 16u, 16);
  // On failure the old block and its capacity stay in place, so Release can still free it.
  if (!pool) return false;
  m_Pool = static_cast<u8*>(pool);
  m_UnitCapacity = units;
  return true;
}

// Hands out the next k units from the front of the free part and returns null when the pool cannot
// grow. Zero units from an empty pool also give null, which leaves the slot without a table.
u8* ClothConstraintTables::Take(u32 k) {
  const u64 needed = static_cast<u64>(m_UnitsUsed) + k;
  if (needed > kMaxPoolUnits) return nullptr;
  if (needed > m_UnitCapacity) {
    const u64 doubled = 2ull * m_UnitCapacity;
    // Doubles when that is more than enough and within the limit, else takes the exact need. With
    // capacity 10 and 9 units used, asking for 3 needs 12 and grows to 20, while asking for 15
    // needs 24 and grows to 24.
    const u32 grown = static_cast<u32>(doubled > needed && doubled <= kMaxPoolUnits ? doubled : needed);
    u8* old = m_Pool;
    void* pool = old ? LibraryRealloc(old, grown * 16u, 16) : LibraryAlloc(grown * 16u, 16);
    if (!pool) return nullptr;
    m_Pool = static_cast<u8*>(pool);
    m_UnitCapacity = grown;
    // Tables already laid out move with the pool.
    if (old && m_Pool != old) {
      // Each pointer keeps its distance from the start of the pool: a table 32 bytes into the old
      // block lies 32 bytes into the new one.
      for (QuantizedTable& table : m_Tables)
        if (table.bytes) table.bytes = m_Pool + (table.bytes - old);
      if (m_AttachedPoints)
        m_AttachedPoints = reinterpret_cast<u16*>(m_Pool + (reinterpret_cast<u8*>(m_AttachedPoints) - old));
    }
  }
  u8* start = m_Pool + 16u * m_UnitsUsed;
  m_UnitsUsed += k;
  return start;
}

// Sets just the place and size; scale, offset and magic value stay as they were, which is zero
// after Clear.
bool ClothConstraintTables::Reserve(u32 slot, u32 k) {
  u8* start = Take(k);
  if (!start) return false;
  m_Tables[slot].bytes = start;
  m_Tables[slot].units = k;
  return true;
}

// k counts pool units and entries counts u16 indices, so k units hold up to 8 x k entries.
bool ClothConstraintTables::ReserveAttachedList(u32 k, u32 entries) {
  u8* start = Take(k);
  if (!start) return false;
  m_AttachedPoints = reinterpret_cast<u16*>(start);
  m_AttachedCount = entries;
  return true;
}

// Sizes are kept in units. A 10 x 4 grid has 40 particles, padded to c = 48, so a table of one
// byte per particle takes 3 units and one attached index per particle takes 6.
bool ClothConstraintTables::Build(u32 width, u32 height, const ClothFeatureFlags& descriptor) {
  Clear();
  m_Width = width;
  m_Height = height;
  const u64 c = RoundUp16(static_cast<u64>(width) * height);
  const u64 a = descriptor[ClothFeature::kAttachedPointsPerParticle];
  // A binary table holds ceil(W / 8) blocks of 16 bytes a row (the grid kernels' walk),
  // at least two bytes a padded particle.
  const u64 rows = static_cast<u64>(height) * ((width + 7) / 8);
  // For that 10 x 4 grid, 4 rows of 2 blocks need 8 units, more than the 6 that two bytes per
  // padded particle would give, so a binary table takes 8.
  const u64 binary = rows > c / 8 ? rows : c / 8, perParticle = c / 16, attached = c / 8;
  const bool stretching = descriptor[ClothFeature::kStretching] != 0;
  u64 total = 0;
  for (u32 group = 0; group < 3; ++group)
    if (descriptor[ClothFeature::kBinaryGroup0 + group]) total += binary;
  if (descriptor[ClothFeature::kBackStop]) total += perParticle;
  if (descriptor[ClothFeature::kMaxDistance]) total += perParticle;
  // Each attached point costs one distance byte and one u16 index. With a = 2 and c = 48 that is 6
  // + 12 = 18 units for 96 entries.
  if (stretching) total += a * perParticle + a * attached;
  if (total > kMaxPoolUnits || !SizePool(static_cast<u32>(total))) {
    Release();
    return false;
  }
  // These conditions and sizes must mirror the sum above. The pool then holds exactly what is
  // reserved, so nothing grows or moves here and the results need no check.
  for (u32 group = 0; group < 3; ++group)
    if (descriptor[ClothFeature::kBinaryGroup0 + group]) Reserve(kBinary0 + group, static_cast<u32>(binary));
  if (descriptor[ClothFeature::kBackStop]) Reserve(kBackStop, static_cast<u32>(perParticle));
  if (descriptor[ClothFeature::kMaxDistance]) Reserve(kMaxDistance, static_cast<u32>(perParticle));
  if (stretching) {
    Reserve(kStretching, static_cast<u32>(a * perParticle));
    ReserveAttachedList(static_cast<u32>(a * attached), static_cast<u32>(a * c));
  }
  return true;
}

// Cuts one storage into three lists in group order. Counts 5, 0, 3 put group 0 at word 0 and group
// 2 at word 5, while group 1 keeps a null pointer. Solver counts start at zero until
// ReadWithPairLists or CopyTo sets them.
bool ClothConstraintTables::SetUpPairLists(u32 p0, u32 p1, u32 p2) {
  std::memset(m_PairLists, 0, sizeof(m_PairLists));
  const u64 words = static_cast<u64>(p0) + p1 + p2;
  if (words > 0xFFFFFFFFull / 4 || !m_Pairs.SetCount(static_cast<u32>(words), 16)) return false;
  const u32 counts[3] = {p0, p1, p2};
  u32 start = 0;
  for (u32 group = 0; group < 3; ++group) {
    if (counts[group] > 0) m_PairLists[group] = {m_Pairs.data + start, counts[group], 0};
    start += counts[group];
  }
  return true;
}

bool ClothConstraintTables::BuildForTriangleList(u32 capacity, u32 p0, u32 p1, u32 p2,
                                                 const ClothFeatureFlags& descriptor) {
  // Unlike Build, this starts from nothing, so the old pool and pairs are freed before the new
  // ones are sought.
  Release();
  const u64 c = RoundUp16(capacity);
  const u64 a = descriptor[ClothFeature::kAttachedPointsPerParticle];
  const bool stretching = descriptor[ClothFeature::kStretching] != 0;
  // One byte per pair, padded group by group so that each table starts on a unit: 20 pairs take 32
  // bytes, or 2 units.
  u64 bytes = RoundUp16(p0) + RoundUp16(p1) + RoundUp16(p2);
  if (descriptor[ClothFeature::kBackStop]) bytes += c;
  if (descriptor[ClothFeature::kMaxDistance]) bytes += c;
  // One distance byte and two index bytes for each attached point: c = 64 and a = 2 give 128 + 256
  // = 384 bytes. Every term is a multiple of 16, so the division below loses nothing.
  if (stretching) bytes += 3 * c * a;
  if (bytes / 16 > kMaxPoolUnits || !SizePool(static_cast<u32>(bytes / 16))) {
    Release();
    return false;
  }
  const u32 counts[3] = {p0, p1, p2};
  for (u32 group = 0; group < 3; ++group)
    if (counts[group] > 0) Reserve(kBinary0 + group, static_cast<u32>(RoundUp16(counts[group]) / 16));
  if (descriptor[ClothFeature::kBackStop]) Reserve(kBackStop, static_cast<u32>(c / 16));
  if (descriptor[ClothFeature::kMaxDistance]) Reserve(kMaxDistance, static_cast<u32>(c / 16));
  if (stretching) {
    Reserve(kStretching, static_cast<u32>(a * (c / 16)));
    ReserveAttachedList(static_cast<u32>(a * (2 * c / 16)), static_cast<u32>(c * a));
  }
  // The pairs come last; if they cannot be had, the finished pool goes too, so the caller is never
  // left with half a record.
  if (!SetUpPairLists(p0, p1, p2)) {
    Release();
    return false;
  }
  return true;
}

void ClothConstraintTables::Read(ChunkReader& reader) {
  Clear();
  u32 units[6] = {};
  u32 entries = 0;
  if (reader.FindChunk(0x110C, 24, kClothScanLimit, true))
    for (u32& u : units) u = reader.ReadU32();
  if (reader.FindChunk(0x111D, 4, kClothScanLimit, true)) entries = reader.ReadU32();
  // The attached list takes two bytes per entry, rounded up to whole units: 9 entries are 18 bytes
  // and take 2 units.
  u64 total = (2ull * entries + 15) / 16;
  for (u32 u : units) total += u;

  bool laidOut = false;
  if (total > kMaxPoolUnits) {
    reader.failed = 1;
  } else if (reader.FindChunk(0x110D, static_cast<u32>(total) * 16u, kClothScanLimit, true)) {
    if (!SizePool(static_cast<u32>(total))) {
      reader.failed = 1;
    } else if (reader.ReadBytes(m_Pool, static_cast<u32>(total) * 16u)) {
      // The pool was filled in one read instead of through Take, so the used count is set by hand.
      m_UnitsUsed = static_cast<u32>(total);
      laidOut = true;
    }
  }
  if (reader.FindChunk(0x110E, 72, kClothScanLimit, true)) {
    u8* run = m_Pool;
    // All six parameter sets are read even when the pool was not laid out. Bytes are given out in
    // slot order, and a slot without units takes no room, so run ends at the attached-point list.
    for (u32 slot = 0; slot < 6; ++slot) {
      QuantizedTable& table = m_Tables[slot];
      table.ReadParameters(reader);
      if (laidOut && units[slot] > 0) {
        table.bytes = run;
        table.units = units[slot];
        run += 16u * units[slot];
      }
    }
    if (laidOut && entries > 0) {
      m_AttachedPoints = reinterpret_cast<u16*>(run);
      m_AttachedCount = entries;
    }
  }
  // When this chunk is found, its indices overwrite those that came with the pool. They fit,
  // because the list was laid out for the same number of entries.
  if (m_AttachedCount > 0 && reader.FindChunk(0x112A, 2u * m_AttachedCount, kClothScanLimit, false))
    reader.ReadBytes(m_AttachedPoints, 2u * m_AttachedCount);
}

void ClothConstraintTables::ReadWithPairLists(ChunkReader& reader) {
  Read(reader);
  u32 counts[3] = {};
  if (reader.FindChunk(0x1123, 12, kClothScanLimit, true))
    for (u32& count : counts) count = reader.ReadU32();
  const u64 words = static_cast<u64>(counts[0]) + counts[1] + counts[2];
  // Old pairs go before the new counts are tested, so a failed read cannot leave lists from an
  // earlier record behind.
  m_Pairs.Free();
  std::memset(m_PairLists, 0, sizeof(m_PairLists));
  if (words * 4 > 0xFFFFFFFFull) {
    reader.failed = 1;
  } else if (reader.FindChunk(0x1124, static_cast<u32>(words) * 4u, kClothScanLimit, true)) {
    // Each pair is u16 first, u16 second: the pair word as it lies in the stream.
    if (!SetUpPairLists(counts[0], counts[1], counts[2]))
      reader.failed = 1;
    else if (words > 0)
      reader.ReadBytes(m_Pairs.data, static_cast<u32>(words) * 4u);
  }
  if (reader.FindChunk(0x1111, 12, kClothScanLimit, true)) {
    for (ClothPairList& list : m_PairLists) {
      const u32 solverCount = reader.ReadU32();
      // The pair kernel walks solverCount pairs of the list: never more than it holds.
      if (solverCount > list.count) {
        reader.failed = 1;
        list.solverCount = list.count;
      } else {
        list.solverCount = solverCount;
      }
    }
  }
}

// Reports the first fault in group order. A 10 x 4 grid needs 4 x 2 = 8 units in each group that
// is switched on.
const char* ClothConstraintTables::GridUnitsFault(u32 width, u32 height, const ClothFeatureFlags& descriptor) const {
  static const char* const kTooSmall[3] = {
      "binary table 0 holds fewer units than its grid's rows of 8-column blocks",
      "binary table 1 holds fewer units than its grid's rows of 8-column blocks",
      "binary table 2 holds fewer units than its grid's rows of 8-column blocks"};
  static const char* const kMissing[3] = {"binary group 0 is switched on without a table",
                                          "binary group 1 is switched on without a table",
                                          "binary group 2 is switched on without a table"};
  static const char* const kUnasked[3] = {"binary table 0 is laid out for a group that is switched off",
                                          "binary table 1 is laid out for a group that is switched off",
                                          "binary table 2 is laid out for a group that is switched off"};
  const u64 needed = static_cast<u64>(height) * ((width + 7) / 8);
  for (u32 group = 0; group < 3; ++group) {
    const QuantizedTable& table = m_Tables[kBinary0 + group];
    const bool has = table.bytes != nullptr && table.units > 0;
    if (descriptor[ClothFeature::kBinaryGroup0 + group] == 0) {
      if (has) return kUnasked[group];
    } else if (!has) {
      return kMissing[group];
    } else if (table.units < needed) {
      return kTooSmall[group];
    }
  }
  return nullptr;
}

const char* ClothConstraintTables::PairUnitsFault() const {
  static const char* const kTooSmall[3] = {"binary table 0 holds fewer bytes than its group's pairs",
                                           "binary table 1 holds fewer bytes than its group's pairs",
                                           "binary table 2 holds fewer bytes than its group's pairs"};
  for (u32 group = 0; group < 3; ++group) {
    const QuantizedTable& table = m_Tables[kBinary0 + group];
    const u32 pairs = m_PairLists[group].count;
    // One byte per pair: 20 pairs pass with 2 units and fail with 1. A group without pairs passes
    // whatever its table holds.
    if (pairs > 0 && (!table.bytes || 16ull * table.units < pairs)) return kTooSmall[group];
  }
  return nullptr;
}

// The other record must be a different one, since memcpy needs ranges that do not overlap.
// Whatever it holds beyond the copied part keeps its bytes.
void ClothConstraintTables::CopyTo(ClothConstraintTables& other) const {
  for (u32 slot = 0; slot < 6; ++slot) {
    QuantizedTable& to = other.m_Tables[slot];
    const QuantizedTable& from = m_Tables[slot];
    to.scale = from.scale;
    to.offset = from.offset;
    to.magic = from.magic;
    const u32 units = from.units < to.units ? from.units : to.units;
    if (units > 0 && from.bytes && to.bytes) std::memcpy(to.bytes, from.bytes, 16u * units);
  }
  const u32 entries = m_AttachedCount < other.m_AttachedCount ? m_AttachedCount : other.m_AttachedCount;
  if (entries > 0 && m_AttachedPoints && other.m_AttachedPoints)
    std::memcpy(other.m_AttachedPoints, m_AttachedPoints, 2u * entries);
  const u32 words = m_Pairs.count < other.m_Pairs.count ? m_Pairs.count : other.m_Pairs.count;
  // The words are copied as one run regardless of groups, so the lists line up only when both
  // records have the same three pair counts.
  if (words > 0) std::memcpy(other.m_Pairs.data, m_Pairs.data, 4u * words);
  for (u32 group = 0; group < 3; ++group) {
    const u32 solverCount = m_PairLists[group].solverCount;
    const u32 count = other.m_PairLists[group].count;
    // Capped at what the other list holds, so the pair kernel cannot be sent past its end.
    other.m_PairLists[group].solverCount = solverCount < count ? solverCount : count;
  }
}

}  // namespace Motion
