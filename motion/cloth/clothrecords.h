// The smaller records a cloth owns, each present under its own switch: the index-pair
// list, the names, the reference motion, the surface samples and the attachment record
// (references to bodies and their transforms). Each is read once from the physics chunk
// stream, copied into a clone and released with its cloth. Every array comes from the
// library allocator at alignment 16. A count read from a chunk is checked against the
// bytes that must hold its entries before anything is sized for it; a bad one fails the
// reader and leaves the record as it was.
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/constrainttables.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/math.h"

namespace Motion {

class Body;
class ChunkReader;

// One index pair of a cloth's pair list.
struct ClothIndexPair {
  u32 first;
  u32 second;
};
static_assert(sizeof(ClothIndexPair) == 8, "two words, as the chunk stores them");

// Bytes between the reader's next-chunk position and the end of its stream: what the
// chunks after the current one can still hold.
u32 ClothStreamLeft(const ChunkReader& reader);

// Items of two u32, sized exactly.
class ClothIndexPairList : public ExactArray<ClothIndexPair> {
 public:
  // Chunks 0x1109 (u32 count) and 0x110A (count items), both required.
  void Read(ChunkReader& reader);
  // Resized to count, the items copied. False when the allocation failed.
  bool CopyFrom(const ClothIndexPair* items, u32 n);
};

// The cloth's name, a flag byte and three further strings, each an owned copy (or none).
class ClothNames {
 public:
  ClothNames() = default;
  ~ClothNames() { Release(); }
  ClothNames(const ClothNames&) = delete;
  ClothNames& operator=(const ClothNames&) = delete;

  // Chunk 0x1103 (the name, optional, looked for in the next chunk only); when the marker
  // 0x1231 follows: 0x1232 (the name again, optional), 0x1233 (the flag, required) and
  // 0x1234 to 0x1236 (optional strings).
  void Read(ChunkReader& reader);
  // Owned copies of the four strings and the flag. False when an allocation failed.
  bool CopyTo(ClothNames& other) const;
  // Frees the four strings.
  void Release();

  char* m_Name = nullptr;
  u8 m_Flag = 1;
  char* m_Strings[3] = {};
};

// The last reference positions the reference-following stage saw, with its factors.
class ClothReferenceMotion {
 public:
  // Positions for n vectors (not cleared); factors 0. A failed allocation leaves none.
  explicit ClothReferenceMotion(u32 n);
  ~ClothReferenceMotion() { m_Positions.Free(); }
  ClothReferenceMotion(const ClothReferenceMotion&) = delete;
  ClothReferenceMotion& operator=(const ClothReferenceMotion&) = delete;

  // Chunks 0x1291 (count), 0x1292 (the positions), 0x1293 (factor, previous factor),
  // 0x1294 (motion amount), all required.
  void Read(ChunkReader& reader);
  // The positions (as many as other holds) and the three values.
  void CopyTo(ClothReferenceMotion& other) const;

  ExactArray<Vector4> m_Positions;
  f32 m_Factor = 0.0f;
  f32 m_PreviousFactor = 0.0f;
  f32 m_MotionAmount = 0.0f;
};

// Surface samples per triangle in one block: a sample count byte per triangle, then a
// u16 first-sample index per triangle (at byte a, so unaligned for odd a), then from the
// next 16-byte boundary after both the sample table, two bytes (u, v) per sample.
class SurfaceSampleSet {
 public:
  // Empty, then laid out for a triangles and b samples.
  SurfaceSampleSet(u32 a, u32 b);
  ~SurfaceSampleSet() { Layout(0, 0); }
  SurfaceSampleSet(const SurfaceSampleSet&) = delete;
  SurfaceSampleSet& operator=(const SurfaceSampleSet&) = delete;

  // Sizes the block to ceil(3a / 16) x 16 + ceil(2b / 16) x 16 bytes and places the
  // arrays; answers the table's units. Nothing placed (no block, 0) when the block could
  // not be had.
  u32 Layout(u32 a, u32 b);
  // Chunks 0x11D1 (a, b), 0x11D2 (the counts), 0x11D3 (the first indices) and, with
  // samples, 0x11D4 (scale, offset, magic value) and 0x11D5 (the sample bytes), all
  // required.
  void Read(ChunkReader& reader);
  // Lays other out for this triangle count and the samples the table's units hold, then
  // copies the block and the table's parameters. False when other's block could not be
  // had.
  bool CopyTo(SurfaceSampleSet& other) const;
  // The block and the record itself.
  u32 ByteSize() const { return m_BlockSize + static_cast<u32>(sizeof(*this)); }

  u16 FirstSample(u32 t) const;
  void SetFirstSample(u32 t, u16 index);
  // Samples the table holds: two bytes each.
  u32 SampleCapacity() const { return 8u * m_Samples.units; }

  u8* m_Counts = nullptr;
  u32 m_CountsTriangles = 0;
  u8* m_FirstSamples = nullptr;  // u16 each, unaligned
  u32 m_FirstTriangles = 0;
  QuantizedTable m_Samples = {};
  u8* m_Block = nullptr;
  u32 m_BlockSize = 0;
};

// References to the bodies a cloth is attached to (held, not otherwise used) and, with
// the has-transforms flag, one transform per reference.
class ClothAttachmentRecord {
 public:
  explicit ClothAttachmentRecord(u8 hasTransforms) : m_HasTransforms(hasTransforms) {}
  ~ClothAttachmentRecord() { Release(); }
  ClothAttachmentRecord(const ClothAttachmentRecord&) = delete;
  ClothAttachmentRecord& operator=(const ClothAttachmentRecord&) = delete;

  // Chunk 0x1171 (count, flag); with a count, 0x1172 (count body references of type code
  // 40886) and, with the flag, 0x1173 (count transforms of twelve f32). A reference that
  // cannot be read fails the reader and leaves the record without references or
  // transforms; the reader keeps no fix-up into it.
  void Read(ChunkReader& reader);
  // The flag, the references and, with the flag, the transforms (other's lists grown by
  // doubling). False when an allocation failed.
  bool CopyTo(ClothAttachmentRecord& other) const;
  void Release();
  // Drops the reader's fix-ups that would fill the references: needed before the record
  // goes while the reader that read it is still open.
  void DropFixups(ChunkReader& reader) const;

  u8 m_HasTransforms;
  PtrArray<Body> m_References;
  Array<Transform, u32> m_Transforms;

 private:
  // Empties both lists after a failed read, and drops the reader's fix-ups that point
  // into the references.
  void Abandon(ChunkReader& reader);
};

}  // namespace Motion
