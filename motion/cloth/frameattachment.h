// Two record lists of a cloth: frame attachments (a group of attached points carried by
// a local frame built from other particles of the cloth; the chosen direction pair is
// runtime state that a read resets and a copy keeps) and setups (a further set of
// switches, simulation settings and per-particle tables in one pool, read, copied and
// released with the cloth; no cloth operation reads their contents). Also the bounds of
// a point array. Counts read from the stream are checked against the bytes that must
// hold their entries before anything is sized for them.
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/clothrecords.h"
#include "motion/cloth/clothsettings.h"
#include "motion/cloth/constrainttables.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/math.h"

namespace Motion {

class ChunkReader;

// The box (minimum, maximum, all four lanes) of count points; with none, the inverted
// largest box (+3.4028235e38 minimum, -3.4028235e38 maximum).
void ComputePointBounds(Vector4 box[2], const Vector4* points, u32 count);

// A point of a frame attachment: its position in the attachment's local space, its
// particle and its weight (u16, read as weight / 65535).
struct AttachedPoint {
  f32 x, y, z;
  u16 particle;
  u16 weight;
};
static_assert(sizeof(AttachedPoint) == 16, "the chunk's record");

struct FrameDirectionTerm {
  u16 first;   // indices into the attachment's points
  u16 second;
  f32 weight;
};

// A rest direction and the four weighted point differences that give its current value.
struct FrameDirection {
  Vector4 rest;
  FrameDirectionTerm terms[4];
};
static_assert(sizeof(FrameDirection) == 48, "the chunk's record");

class ClothFrameAttachment : public LibraryObject {
 public:
  static constexpr u32 kDirections = 6;

  // No points, every direction zero, no chosen pair (-1, -1).
  ClothFrameAttachment();
  ~ClothFrameAttachment() { Release(); }
  ClothFrameAttachment(const ClothFrameAttachment&) = delete;
  ClothFrameAttachment& operator=(const ClothFrameAttachment&) = delete;

  // Chunks 0x12B2 (point count), 0x12B3 (the points) and 0x12B4 (rest centroid and the six
  // directions), all required; then the chosen pair is (-1, -1).
  void Read(ChunkReader& reader);
  // Points, rest centroid, directions and the chosen pair into other. False when other's
  // point array could not be had.
  bool CopyTo(ClothFrameAttachment& other) const;
  void GetChosenPair(s32* first, s32* second) const {
    *first = m_ChosenFirst;
    *second = m_ChosenSecond;
  }
  void SetChosenPair(s32 first, s32 second) {
    m_ChosenFirst = first;
    m_ChosenSecond = second;
  }
  // (x, y, z, 0), the particle and the weight of a point.
  static void UnpackPoint(const AttachedPoint& point, Vector4* position, u16* particle, f32* weight);
  // Frees the points (count 0).
  void Release() { m_Points.Free(); }

  ExactArray<AttachedPoint> m_Points;
  Vector4 m_RestCentroid = {};
  FrameDirection m_Directions[kDirections] = {};
  s32 m_ChosenFirst = -1;
  s32 m_ChosenSecond = -1;
};

class ClothObject;

// The working object of one frame attachment for one step: the attachment's frame is
// rebuilt from the current positions (the most perpendicular pair of its six directions,
// kept while within about 5 degrees of perpendicular), and every attached particle is
// pulled toward its local position in that frame by weight x dt, its velocity kept.
class FrameAttachmentSolver {
 public:
  // The attachment, its points and the cloth's current and previous positions.
  void Init(ClothObject* cloth, ClothFrameAttachment* attachment);
  // Directions, the pair choice, both frames, the centroid, rotation and translation,
  // then the pull. An attachment whose weights are all 0 has no centroid: its particles
  // stay as they are (the chosen pair is still updated).
  void Apply(f32 dt);

  ClothFrameAttachment* m_Attachment = nullptr;
  const AttachedPoint* m_Points = nullptr;
  u32 m_PointCount = 0;
  Vector4* m_Positions = nullptr;
  u32 m_PositionCount = 0;
  Vector4* m_Previous = nullptr;
  u32 m_PreviousCount = 0;
  Vector4 m_Current[ClothFrameAttachment::kDirections] = {};
  Vector4 m_FrameA[3] = {};
  Vector4 m_FrameB[3] = {};
  Vector4 m_Centroid = {};
  Vector4 m_Rotation[3] = {};
  Vector4 m_Translation = {};

 private:
  void CurrentDirections();
  void ChoosePair();
};

class ClothSetup : public LibraryObject {
 public:
  static constexpr u32 kSwitches = 25;
  static constexpr u32 kByteArraySwitch = 15;
  static constexpr u32 kTableSwitch0 = 16;  // 16 and 17
  static constexpr u32 kGroupSwitch0 = 18;  // 18 to 23
  static constexpr u32 kPairListSwitch = 24;

  // Empty, for reading: switches 0, no pool.
  ClothSetup();
  // For a cloth of n particles: other's switches, then a pool laid out for them (a byte
  // array of n bytes, every enabled table (n + 15) / 16 units) and filled by CopyFrom.
  // IsComplete() is false when an allocation failed.
  ClothSetup(const ClothSetup& other, u32 n);
  ~ClothSetup() { Release(); }
  ClothSetup(const ClothSetup&) = delete;
  ClothSetup& operator=(const ClothSetup&) = delete;

  // Chunks 0x1153 (switches), 0x115B (group switches, optional), the settings, 0x1154
  // (pool capacity), the byte array (0x1155, 0x1158), the enabled tables (0x1156 and
  // 0x1159, 0x1157 and 0x115A, 0x115C and 0x115D once per group table) and the pair list.
  void Read(ChunkReader& reader);
  // The settings, other's used units (no more than this pool holds), the tables'
  // parameters and the pair list. False when the pair list could not be had.
  bool CopyFrom(const ClothSetup& other);
  // Frees the pool and the pair list.
  void Release();
  bool IsComplete() const { return m_Complete; }

  u8 m_Switches[kSwitches] = {};
  ClothSimulationSettings m_Settings;
  ClothIndexPairList m_IndexPairs;
  u8* m_Bytes = nullptr;
  u32 m_ByteCount = 0;
  QuantizedTable m_Tables[2] = {};
  QuantizedTable m_Group[6] = {};
  u8* m_Pool = nullptr;  // 16-byte units
  u32 m_UnitsUsed = 0;
  u32 m_UnitCapacity = 0;

 private:
  // The next k units of the pool, which grows to the larger of twice its capacity and
  // what is needed (the arrays laid out move with it); null when it could not.
  u8* Take(u32 k);
  bool SetPoolCapacity(u32 units);
  // A table from its count chunk and its data chunk.
  void ReadTable(ChunkReader& reader, QuantizedTable& table, u16 countKey, u16 dataKey);
  bool m_Complete = true;
};

// The frame attachments of a cloth (present when chunk 0x12B1 is).
class ClothFrameAttachmentList : public PtrArray<ClothFrameAttachment> {
 public:
  // The payload of chunk 0x12B1: a count, then that many attachments, each made and read.
  void ReadList(ChunkReader& reader);
  // The clone's list with a copy of each attachment. False when an allocation failed.
  bool CopyList(ClothFrameAttachmentList& clone) const;
  // Releases and frees every attachment, then the pointer array.
  void DestroyList();
  ClothFrameAttachment* At(u32 i) const { return data[i]; }
};

// The setups of a cloth (present when chunk 0x1151 is): four pointers inside the list,
// a block beyond four.
class ClothSetupList : public InlineItemArray<ClothSetup*, 4> {
 public:
  // Chunk 0x1152 (count), then that many setups, each made empty and read.
  void ReadList(ChunkReader& reader);
  // The clone's list with a copy of each setup for a cloth of n particles. False when an
  // allocation failed.
  bool CopyList(ClothSetupList& clone, u32 n) const;
  // From the last setup to the first, releases and frees each; then frees a block.
  void DestroyList();
};

}  // namespace Motion
