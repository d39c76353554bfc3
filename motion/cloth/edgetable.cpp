/*
 * Allocates, loads, copies and frees a cloth's edge table: flag bytes, a byte block, a map from
 * each edge to two triangle indices, and optional constraint lists per triangle. A table starts
 * either sized from counts and zeroed, or without flags for Read to fill from chunks. A failed
 * allocation in a constructor only clears m_Complete, which Read then turns into a failed reader.
 * Read sizes the triangle flags before it takes the edges, because each edge is checked against
 * that array, and CopyTo applies the same check to its target.
 */
#include "motion/cloth/edgetable.h"

#include <cstring>

#include "motion/cloth/clothsettings.h"
#include "motion/runtime/chunkreader.h"

namespace Motion {

namespace {

// Exactly n bytes (allocated, reallocated or freed); false, unchanged, when that failed.
bool SetByteCount(Array<u8, u32>& bytes, u32 n) {
  if (!bytes.SetCapacity(n)) return false;
  bytes.count = n;
  return true;
}

// The target is not resized: of 10 bytes going to 8 the last 2 are dropped, and of 8 going to 10
// the target's last 2 keep their values.
void CopyByteArray(const Array<u8, u32>& from, Array<u8, u32>& to) {
  const u32 n = from.count < to.count ? from.count : to.count;
  if (n > 0) std::memcpy(to.data, from.data, n);
}

// n flag bytes from the cursor, each stored as 0 or 1.
void ReadFlagBytes(ChunkReader& reader, Array<u8, u32>& flags, u32 n) {
  if (!SetByteCount(flags, n)) {
    reader.failed = 1;
    return;
  }
  if (n > 0 && reader.ReadBytes(flags.data, n))
    for (u32 i = 0; i < n; ++i) flags.data[i] = flags.data[i] != 0 ? 1 : 0;
}

}  // namespace

bool TriangleConstraintLists::Layout(u32 units, u32 starts, u32 entries) {
  // Summed in 64 bits so that large counts cannot wrap. For 2 units, 3 starts and 5 entries it is
  // 32 + 6 + 10 = 48 bytes, with the starts at offset 32 and the entries at 38.
  const u64 bytes = 16ull * units + 2ull * starts + 2ull * entries;
  Free();
  if (bytes == 0) return true;
  if (bytes > 0xFFFFFFF0ull) return false;
  m_Block = LibraryAlloc(static_cast<u32>(bytes), 16);
  if (!m_Block) return false;
  m_BlockBytes = static_cast<u32>(bytes);
  m_UnitBytes = static_cast<u8*>(m_Block);
  m_Units = units;
  m_Starts = reinterpret_cast<u16*>(m_UnitBytes + 16ull * units);
  m_StartCount = starts;
  m_Entries = m_Starts + starts;
  m_EntryCount = entries;
  return true;
}

void TriangleConstraintLists::Free() {
  // The three arrays point into this one block, so it is the only thing to free.
  LibraryFree(m_Block);
  m_Block = nullptr;
  m_BlockBytes = 0;
  m_UnitBytes = nullptr;
  m_Starts = m_Entries = nullptr;
  m_Units = m_StartCount = m_EntryCount = 0;
}

const u16* TriangleConstraintLists::ListOf(u32 t, u32* length) const {
  *length = 0;
  if (t >= m_StartCount || m_Starts[t] >= m_EntryCount) return m_Entries;
  const u16* list = m_Entries + m_Starts[t];
  const u32 room = m_EntryCount - m_Starts[t];
  // With entries 4, 7, kEnd, 2, kEnd and starts 0 and 3, triangle 0 has length 2 and triangle 1
  // has length 1. A run without an end mark stops at the end of the array.
  u32 n = 0;
  while (n < room && list[n] != kEnd) ++n;
  *length = n;
  return list;
}

ClothEdgeTable::ClothEdgeTable(u32 particles, u32 triangles, u32 bytes0, u32 bytes1, bool lists) {
  // Each part is rounded up by itself: 20 and 5 bytes take 32 + 16 = 48.
  const u64 block = (static_cast<u64>(bytes0) + 15) / 16 * 16 + (static_cast<u64>(bytes1) + 15) / 16 * 16;
  m_Complete = SetByteCount(m_TriangleFlags, triangles) && SetByteCount(m_ParticleFlags, particles) &&
               block <= 0xFFFFFFF0ull && SetByteCount(m_ConstraintBytes, static_cast<u32>(block));
  if (m_TriangleFlags.count > 0) std::memset(m_TriangleFlags.data, 0, m_TriangleFlags.count);
  if (m_ParticleFlags.count > 0) std::memset(m_ParticleFlags.data, 0, m_ParticleFlags.count);
  // The block is stored whole, its rounding included: it starts zeroed, so a written cloth
  // never carries what the heap held there.
  if (m_ConstraintBytes.count > 0) std::memset(m_ConstraintBytes.data, 0, m_ConstraintBytes.count);
  if (lists) {
    m_Lists = new TriangleConstraintLists;
    if (!m_Lists) m_Complete = false;
  }
}

ClothEdgeTable::ClothEdgeTable(bool lists) {
  m_Complete = m_Edges.Reserve(256);
  if (lists) {
    m_Lists = new TriangleConstraintLists;
    if (!m_Lists) m_Complete = false;
  }
}

ClothEdgeTable::~ClothEdgeTable() {
  delete m_Lists;
  // Reserve keeps room for the entries still held, so it frees the arrays only once the count is
  // 0.
  m_Edges.count = 0;
  m_Edges.Reserve(0);
  m_ParticleFlags.Free();
  m_ConstraintBytes.Free();
  m_TriangleFlags.Free();
}

bool ClothEdgeTable::Read(ChunkReader& reader) {
  if (!m_Complete) reader.failed = 1;
  u32 triangles = 0, blockBytes = 0, edges = 0, particles = 0;
  bool hasParticles = false;
  if (reader.FindChunk(0x1191, 13, kClothScanLimit, true)) {
    triangles = reader.ReadU32();
    blockBytes = reader.ReadU32();
    m_Changed = reader.ReadU8() != 0 ? 1 : 0;
    edges = reader.ReadU32();
    // The particle count is an optional tail after the 13 bytes; without it the particle flags are
    // sized from the triangles further down.
    if (reader.PayloadLeft() >= 4) {
      particles = reader.ReadU32();
      hasParticles = true;
    }
  }
  // Each array is sized once its chunk is known to hold it.
  if (reader.FindChunk(0x1192, triangles, kClothScanLimit, true)) ReadFlagBytes(reader, m_TriangleFlags, triangles);
  if (reader.FindChunk(0x1193, blockBytes, kClothScanLimit, true)) {
    if (!SetByteCount(m_ConstraintBytes, blockBytes))
      reader.failed = 1;
    else if (blockBytes > 0)
      reader.ReadBytes(m_ConstraintBytes.data, blockBytes);
  }
  if (edges > 0) {
    const u64 bytes = 8ull * edges;
    // Tested before the cast to u32: 0x20000001 edges would otherwise pass as 8 bytes.
    if (bytes > reader.size) {
      reader.failed = 1;
    } else if (reader.FindChunk(0x1194, static_cast<u32>(bytes), kClothScanLimit, true)) {
      if (!m_Edges.Reserve(edges)) reader.failed = 1;
      for (u32 i = 0; i < edges && reader.failed == 0; ++i) {
        // The declarators run from left to right, so the reads follow the stored order. Triangles
        // 3 and 5 become the value 0x00050003.
        const u16 first = reader.ReadU16(), second = reader.ReadU16();
        const u16 triangle0 = reader.ReadU16(), triangle1 = reader.ReadU16();
        // The tear passes flag both triangles that an edge names.
        if (triangle0 >= m_TriangleFlags.count || triangle1 >= m_TriangleFlags.count ||
            m_Edges.Insert(EdgeKey(first, second), static_cast<u32>(triangle0) | static_cast<u32>(triangle1) << 16) <
                0) {
          reader.failed = 1;
          // One bad edge empties the whole map, so no partly filled map remains.
          m_Edges.Clear();
        }
      }
    }
  }
  // Without a stored particle count, three flags per triangle cover the most distinct corners the
  // triangles can have, and they start at 0.
  if (hasParticles) {
    if (particles == 0)
      SetByteCount(m_ParticleFlags, 0);
    else if (reader.FindChunk(0x1195, particles, kClothScanLimit, true))
      ReadFlagBytes(reader, m_ParticleFlags, particles);
  } else if (static_cast<u64>(triangles) * 3 > 0xFFFFFFF0ull || !SetByteCount(m_ParticleFlags, 3 * triangles)) {
    reader.failed = 1;
  } else if (m_ParticleFlags.count > 0) {
    std::memset(m_ParticleFlags.data, 0, m_ParticleFlags.count);
  }

  if (m_Lists) {
    // The lists are optional: when this chunk is not found they are deleted and the read goes on.
    if (!reader.FindChunk(0x1196, 12, kClothScanLimit, false)) {
      delete m_Lists;
      m_Lists = nullptr;
    } else {
      const u32 units = reader.ReadU32(), starts = reader.ReadU32(), entries = reader.ReadU32();
      const u64 bytes = 16ull * units + 2ull * starts + 2ull * entries;
      const bool store = entries > 0;
      if (bytes > reader.size || (store && !m_Lists->Layout(units, starts, entries))) {
        reader.failed = 1;
      } else {
        // The search stands before the store test, so the chunk is looked for even when there are
        // no entries and no block to read into.
        if (reader.FindChunk(0x1197, 16u * units, kClothScanLimit, true) && store)
          reader.ReadBytes(m_Lists->m_UnitBytes, 16u * units);
        if (reader.FindChunk(0x1198, 2u * starts, kClothScanLimit, true) && store)
          reader.ReadBytes(m_Lists->m_Starts, 2u * starts);
        if (reader.FindChunk(0x1199, 2u * entries, kClothScanLimit, true) && store)
          reader.ReadBytes(m_Lists->m_Entries, 2u * entries);
      }
    }
  }
  return reader.failed == 0;
}

bool ClothEdgeTable::CopyTo(ClothEdgeTable& other) const {
  CopyByteArray(m_TriangleFlags, other.m_TriangleFlags);
  CopyByteArray(m_ConstraintBytes, other.m_ConstraintBytes);
  CopyByteArray(m_ParticleFlags, other.m_ParticleFlags);
  other.m_Changed = m_Changed;
  if (m_Edges.capacity > 0) {
    // Insert does not look for equal keys, so old edges would stay beside the copied ones.
    other.m_Edges.Clear();
    if (!other.m_Edges.Reserve(m_Edges.capacity)) return false;
    // The walk goes by bucket, not by insertion, so an edge's entry index can differ between the
    // two tables.
    for (s32 at = m_Edges.NextOccupied(-1); at >= 0; at = m_Edges.NextOccupied(at)) {
      const u32 entry = m_Edges.EntryAt(at);
      // Every edge names triangles that the other table flags.
      const u32 value = m_Edges.values[entry];
      if ((value & 0xFFFF) >= other.m_TriangleFlags.count || (value >> 16) >= other.m_TriangleFlags.count) {
        other.m_Edges.Clear();
        return false;
      }
      if (other.m_Edges.Insert(m_Edges.keys[entry], value) < 0) return false;
    }
  }
  if (!m_Lists && other.m_Lists) {
    delete other.m_Lists;
    other.m_Lists = nullptr;
  }
  if (m_Lists && other.m_Lists) {
    // Layout sets the target's own pointers for the same counts, which lets one copy of the block
    // carry all three arrays.
    if (!other.m_Lists->Layout(m_Lists->m_Units, m_Lists->m_StartCount, m_Lists->m_EntryCount)) return false;
    if (m_Lists->m_BlockBytes > 0) std::memcpy(other.m_Lists->m_Block, m_Lists->m_Block, m_Lists->m_BlockBytes);
  }
  return true;
}

u32 ClothEdgeTable::ByteSize() const {
  // An entry takes 8 bytes for its key and value, and a bucket 16: 256 entries with 128 buckets
  // make 8 x (256 + 256) = 4096.
  return m_TriangleFlags.count + 8u * (m_Edges.capacity + 2u * m_Edges.bucketCount) +
         (m_Lists ? m_Lists->ByteSize() : 0u) + static_cast<u32>(sizeof(*this));
}

}  // namespace Motion
