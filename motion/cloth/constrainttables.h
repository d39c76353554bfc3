// The data of a cloth's constraint passes in one pool of 16-byte units: the resting
// lengths of the three binary groups, the back-stop, maximum and stretching distances
// (each a quantized table of one byte per entry) and the stretching constraints'
// attached-point list. A grid cloth's binary pairs follow from the grid; a triangle-list
// cloth adds the explicit particle pairs of its three groups. The record is laid out once
// (from a descriptor or from the chunk stream); afterwards only table bytes change.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"

namespace Motion {

class ChunkReader;
struct ClothFeatureFlags;

// One byte per element: value = byte x scale + offset. A distance entry is active only
// while its value is below the magic value.
struct QuantizedTable {
  u8* bytes;
  u32 units;  // 16 bytes each
  f32 scale;
  f32 offset;
  f32 magic;

  f32 Value(u32 i) const { return static_cast<f32>(bytes[i]) * scale + offset; }
  // Scale, offset and magic value from the cursor.
  void ReadParameters(ChunkReader& reader);
  // units x 16 bytes from the cursor into the table's bytes; false (reader failed) when
  // they are not all there.
  bool ReadUnits(ChunkReader& reader);
};

// A triangle-list cloth's binary group: its pairs (first particle in the low 16 bits,
// second in the high 16 bits) inside the pair storage, and how many of them the pair
// kernel processes.
struct ClothPairList {
  u32* pairs;
  u32 count;
  u32 solverCount;
};

class ClothConstraintTables {
 public:
  // Slots of the six tables.
  static constexpr u32 kBinary0 = 0;  // binary groups 0, 1, 2: one byte per constraint, 255 = torn
  static constexpr u32 kBackStop = 3;
  static constexpr u32 kMaxDistance = 4;
  static constexpr u32 kStretching = 5;  // one byte per attached point
  static constexpr u8 kTorn = 255;

  ClothConstraintTables() = default;
  ~ClothConstraintTables() { Release(); }
  ClothConstraintTables(const ClothConstraintTables&) = delete;
  ClothConstraintTables& operator=(const ClothConstraintTables&) = delete;

  // A grid cloth of W x H particles: every table sized for the particle count padded to
  // 16 (the passes cover the padding). False, with the record empty, when the pool could
  // not be had.
  bool Build(u32 width, u32 height, const ClothFeatureFlags& descriptor);
  // A triangle-list cloth of particle capacity c (a multiple of 16) with p0, p1 and p2
  // pairs in its three groups. False, with the record empty, when an allocation failed.
  bool BuildForTriangleList(u32 capacity, u32 p0, u32 p1, u32 p2, const ClothFeatureFlags& descriptor);
  // The tables and the attached-point list from chunks 0x110C, 0x111D, 0x110D, 0x110E and
  // 0x112A. A missing required chunk or counts the chunks cannot hold fail the reader;
  // nothing is allocated for counts that do not fit.
  void Read(ChunkReader& reader);
  // Read, then the pair lists from chunks 0x1123, 0x1124 and 0x1111.
  void ReadWithPairLists(ChunkReader& reader);
  // Whether the binary tables fit a W x H grid: a group the feature bytes (0 to 2) ask
  // for has a table of at least H rows of ceil(W / 8) blocks of 16 bytes (the grid
  // kernels' walk), a group they do not ask for has none. Null when they fit, else the
  // reason, a lasting text.
  const char* GridUnitsFault(u32 width, u32 height, const ClothFeatureFlags& descriptor) const;
  // Whether the binary tables hold a byte for every pair of their triangle-list groups
  // (the pair kernel declines a shorter table). Null when they do, else the reason, a
  // lasting text.
  const char* PairUnitsFault() const;
  // Scale, offset and magic value of the six tables, each table's bytes, the
  // attached-point list, the pair words and the solver counts into other, a record laid
  // out for the same cloth; table by table no more than other holds is written (so a
  // record read with other units per table copies into one built from the descriptor).
  // other's pointers stay its own.
  void CopyTo(ClothConstraintTables& other) const;
  // 16 x units used + 4 x pair words.
  u32 ByteSize() const { return 16u * m_UnitsUsed + 4u * m_Pairs.count; }
  // Frees the pool and the pair storage; every table, list and count empty.
  void Release();

  QuantizedTable m_Tables[6] = {};
  u16* m_AttachedPoints = nullptr;
  u32 m_AttachedCount = 0;
  u8* m_Pool = nullptr;  // 16-byte units, 16-byte aligned
  u32 m_UnitsUsed = 0;
  u32 m_UnitCapacity = 0;
  // A grid cloth's size.
  u32 m_Width = 0;
  u32 m_Height = 0;
  // A triangle-list cloth's pairs: one storage, the three lists in group order inside it.
  WordArray<u32> m_Pairs;
  ClothPairList m_PairLists[3] = {};

 private:
  void Clear();
  // Exactly units of pool, used 0.
  bool SizePool(u32 units);
  // The next k units for the slot (the pool grows when it must).
  bool Reserve(u32 slot, u32 k);
  bool ReserveAttachedList(u32 k, u32 entries);
  u8* Take(u32 k);
  // The pair storage for p0 + p1 + p2 words and the three lists at their starts.
  bool SetUpPairLists(u32 p0, u32 p1, u32 p2);
};

}  // namespace Motion
