// The per-particle tables of a cloth: up to six byte tables (gravity scale, damping,
// thickness, friction, tear factor, reference blend), each turning one byte per particle
// into a value with its scale and offset, all in one 128-byte-aligned block that the
// record owns. A table exists when its feature byte (29 to 34) is set; an absent one is
// all zero. Also the integration step that reads the gravity-scale and damping tables.
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/constrainttables.h"
#include "motion/runtime/allocator.h"

namespace Motion {

class ChunkReader;
class ClothObject;

class ClothParticleCoefficients : public LibraryObject {
 public:
  static constexpr u32 kTables = 6;
  // Slots, in the order of their feature bytes.
  static constexpr u32 kGravityScale = 0;
  static constexpr u32 kDamping = 1;
  static constexpr u32 kThickness = 2;
  static constexpr u32 kFriction = 3;
  static constexpr u32 kTearFactor = 4;
  static constexpr u32 kReferenceBlend = 5;

  ClothParticleCoefficients() = default;
  ~ClothParticleCoefficients() { SetBlockUnits(0, kAlignment); }
  ClothParticleCoefficients(const ClothParticleCoefficients&) = delete;
  ClothParticleCoefficients& operator=(const ClothParticleCoefficients&) = delete;

  // flags: the six feature bytes 29 to 34; capacity: the cloth's particle capacity (a
  // multiple of 16). One block of capacity bytes per set flag, each set slot capacity
  // bytes of it in slot order; scale, offset and magic value 0. Nothing is allocated
  // when no flag is set. False when the block could not be had (every slot stays empty).
  bool Create(const u8 flags[kTables], u32 capacity);
  // Chunks 0x11B2 (block units B, entry count T), 0x11B3 (the B x 16 block bytes) and
  // 0x11B4 (T entries of count, scale, offset, magic value; the first six fill the
  // slots in order, each placed at the running position of the block), all required.
  // Entry counts that do not fit the block fail the reader before any table is placed.
  void Read(ChunkReader& reader);
  // The block's bytes (as many as both blocks hold) and every slot's scale, offset and
  // magic value into other; other keeps its own table pointers and counts.
  void CopyTo(ClothParticleCoefficients& other) const;
  // The slot's table, or null when it is absent.
  const QuantizedTable* Table(u32 slot) const { return m_Tables[slot].bytes ? &m_Tables[slot] : nullptr; }
  QuantizedTable* Table(u32 slot) { return m_Tables[slot].bytes ? &m_Tables[slot] : nullptr; }
  // The slot's table when it holds a byte for each of n particles, else null.
  const QuantizedTable* Table(u32 slot, u32 n) const {
    return m_Tables[slot].bytes && 16ull * m_Tables[slot].units >= n ? &m_Tables[slot] : nullptr;
  }

  u8* m_Block = nullptr;
  u32 m_BlockUnits = 0;  // 16 bytes each
  QuantizedTable m_Tables[kTables] = {};

 private:
  static constexpr u32 kAlignment = 128;
  // Exactly units x 16 bytes at the alignment (freed for 0); false when it could not be had.
  bool SetBlockUnits(u32 units, u32 alignment);
};

// The integration step of a cloth with a per-particle gravity-scale or damping table (or
// both): one Verlet step with the variant the two feature bytes choose, the step clamped
// to the maximum speed x dt, pinned particles put on their reference (or kept).
class ClothIntegrator {
 public:
  ClothIntegrator& SetCloth(ClothObject* cloth) {
    m_Cloth = cloth;
    return *this;
  }
  void Run(f32 dt);

 private:
  ClothObject* m_Cloth = nullptr;
};

}  // namespace Motion
