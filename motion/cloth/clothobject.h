// The cloth object: particles (four f32 each, w 0 in play, negative when pinned or
// removed) in arrays padded to a multiple of 16 and 128-byte aligned, the feature flags
// and simulation settings, the index pairs, bounds and the records that hang off a cloth.
// It is abstract: its kinds (a grid, a triangle list) add the topology, the constraint
// tables and the hierarchies. A cloth is made from a descriptor or read from the physics
// chunk stream, and is owned by one cloth body, touched by one thread at a time.
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/clothrecords.h"
#include "motion/cloth/clothsettings.h"
#include "motion/cloth/frameattachment.h"
#include "motion/cloth/mappedmesh.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/math.h"

namespace Motion {

class ChunkReader;
class ClothCollidable;
class ClothBoundingHierarchy;
class ClothConstraintTables;

inline constexpr u32 kClothParticleAlignment = 128;
// Particle counts whose padded arrays still fit in 32-bit byte sizes.
inline constexpr u32 kMaxClothParticles = 0x0FFFFFF0u;

// The particle count rounded up to a multiple of 16.
inline u32 PaddedParticleCount(u32 count) { return (count + 15u) & ~15u; }

// A particle array and its capacity in particles.
struct ClothParticles {
  Vector4* data = nullptr;
  u32 capacity = 0;
};

// An array the host lends to the cloth (the animated reference pose and its normals);
// the cloth never frees it.
struct ClothBorrowedParticles {
  const Vector4* data = nullptr;
  u32 count = 0;
};

// The records that hang off a cloth, each made by its own reader when its feature byte
// is set.
class ClothEdgeTable;
class ClothParticleCoefficients;
class ClothGpuData;

class ClothObject : public OwnedObject {
 public:
  // Topology words: the kind of a cloth.
  static constexpr u32 kGrid = 0;
  static constexpr u32 kTriangleList = 1;

  // Chunk 0x1101 (required): the topology word into *topology. False, the reader failed
  // when the chunk is missing, for a word that names no kind.
  static bool ReadTopology(ChunkReader& reader, u32* topology);
  // The cloth factory: chunk 0x1101's topology makes an empty cloth of that kind, which
  // reads the rest. Null when the chunk is missing, the word names no kind or the cloth
  // could not be had; a cloth whose read failed is still returned (the reader's flag
  // tells). A cloth read whole with normals gets them computed once.
  static ClothObject* ReadFromStream(ChunkReader& reader);

  ~ClothObject() override;
  ClothObject(const ClothObject&) = delete;
  ClothObject& operator=(const ClothObject&) = delete;

  virtual u32 GetTriangleCount() const = 0;
  // The three particle indices of triangle t.
  virtual void GetTriangle(u32 t, u32* a, u32* b, u32* c) const = 0;
  virtual ClothConstraintTables* GetConstraintGroups() = 0;
  virtual const ClothConstraintTables* GetConstraintGroups() const = 0;
  // Refits the triangle hierarchy to the particles and clears m_HierarchyDirty.
  virtual void RefreshTriangleHierarchy() = 0;
  // The triangles that the segment (origin, unit direction, length) may cross, at most
  // capacity of them into out; answers how many (0 without a triangle hierarchy). Refits
  // the triangle hierarchy first when it is dirty.
  virtual u32 QuerySegment(const f32 origin[3], const f32 direction[3], f32 length, u16* out, u32 capacity);
  // The triangle source of the cloth's body (its ray query's triangles), over this cloth.
  virtual const ClothCollidable* Collidable() const = 0;
  // The base chunks (0x1102, the names, 0x1115, the flags and settings, the index pairs,
  // the mapped meshes, the edge table of a tearable cloth, the surface samples, the
  // attachment record, the setups, 0x110B, the reference motion and the frame
  // attachments), then the check of the records' particle indices; a kind reads its own
  // after them. A missing required chunk, a count the chunks cannot hold, an index past
  // the particles or a failed allocation fails the reader, and the read goes on. Answers
  // whether the reader is still good.
  virtual bool Read(ChunkReader& reader);
  // A new object of the same kind with equal contents (the borrowed arrays shared); null
  // when an allocation failed.
  virtual ClothObject* Clone() const = 0;
  // Bytes of the base's arrays and records, for memory accounting; kinds add theirs.
  virtual u32 GetSerializedSize() const;
  // Whether a triangle id (of a mapped mesh) names a triangle of this cloth: below the
  // triangle count. A kind whose ids are not dense overrides it.
  virtual bool ValidTriangleId(u32 id) const { return id < GetTriangleCount(); }

  // The checks of the records' triangle indices against the cloth's triangles: every
  // mapped-mesh triangle id, and a sample set covering every triangle. A kind calls it
  // once its own chunks are read (the base checks the particle indices itself); a
  // failure fails the reader, and the cloth is refused.
  bool CheckTriangleIndices(ChunkReader& reader) const;
  // Drops the reader's fix-ups that point into the cloth's records (the attachment
  // record's references): a cloth destroyed while the reader that read it is still open
  // (a refused one) must drop them first, or closing the reader would write into it.
  void DropFixups(ChunkReader& reader) const {
    if (m_Attachment) m_Attachment->DropFixups(reader);
  }

  // The bounds (minimum x, y, z, maximum x, y, z, grown by the margin), updated first
  // when they are dirty.
  const f32* GetBounds();
  // With a particle hierarchy: refits it and takes its root box; without: the box of the
  // particles. Then grown by the margin.
  void UpdateBounds();
  // Turns the particles (current and previous) by R, row vector times matrix: the
  // body's relative rotation (old rotation transposed x new rotation). w is kept.
  void ApplyTransform(const Matrix33& rotation);
  // The bounds lie within plus or minus m_KillBoxHalfSize on every axis.
  bool IsInsideKillBox();
  // Every particle below the count with |x|, |y| or |z| at least m_KillBoxHalfSize
  // becomes (0, 0, 0, -1) and its touched byte (when given) and its edge-table flag 1.
  void KillEscapedParticles(u8* touched);
  // Whether any of feature bytes 29 to 34 asks for a per-particle table.
  bool HasCoefficients() const {
    for (u32 i = 0; i < 6; ++i)
      if (m_FeatureFlags[ClothFeature::kCoefficients0 + i]) return true;
    return false;
  }
  // False when an allocation of the constructor failed (the object must not be used).
  bool IsComplete() const { return m_AllocationFailed == 0; }

  u32 m_Topology;
  u32 m_VerticesCount = 0;
  ClothParticles m_Vertices;
  ClothParticles m_PreviousVertices;
  ClothParticles m_Normals;  // only with feature byte 20
  ClothBorrowedParticles m_ReferenceVertices;  // null: m_Vertices serves instead
  ClothBorrowedParticles m_ReferenceNormals;
  ClothFeatureFlags m_FeatureFlags{};
  ClothSimulationSettings m_Settings;
  ClothIndexPairList m_IndexPairs;
  PtrArray<ClothMappedMesh> m_MappedMeshes;
  ClothEdgeTable* m_EdgeTable = nullptr;
  ClothParticleCoefficients* m_Coefficients = nullptr;
  ClothNames* m_Names = nullptr;
  SurfaceSampleSet* m_SurfaceSamples = nullptr;
  ClothAttachmentRecord* m_Attachment = nullptr;
  ClothSetupList m_Setups;
  ClothReferenceMotion* m_ReferenceMotion = nullptr;
  ClothFrameAttachmentList m_FrameAttachments;
  ClothGpuData* m_GpuData = nullptr;
  f32 m_Bounds[6] = {};
  u8 m_BoundsDirty = 1;
  u8 m_HierarchyDirty = 1;
  // Owned; made by the kind (from its descriptor or its chunks).
  ClothBoundingHierarchy* m_ParticleHierarchy = nullptr;
  ClothBoundingHierarchy* m_TriangleHierarchy = nullptr;
  u8 m_AllocationFailed = 0;

 protected:
  // From a descriptor: the particle arrays for count particles (padding zeroed), the
  // flags, the settings' defaults with the descriptor's switches, one mask bit per mapped
  // mesh. A failed allocation marks the object incomplete.
  ClothObject(u32 topology, u32 particleCount, const ClothFeatureFlags& descriptor,
              const ClothMappedMeshDescriptor* mappedMeshes);
  // Empty, for reading: no arrays, every setting at its default.
  explicit ClothObject(u32 topology);

  // The copy step of Clone into a freshly made object of the same kind: settings,
  // particles, borrowed arrays, index pairs, the edge table, mapped meshes, the optional
  // records and record lists, bounds, dirty bytes and names. False when an allocation failed.
  bool CopyInto(ClothObject& copy) const;
  // The descriptors of the mapped meshes (their outputs, count words and strides), one
  // per mesh into out, for a clone's meshes to be made from.
  void MappedMeshDescriptors(ClothMappedMeshDescriptor (&out)[kMaxMappedMeshes]) const {
    for (u32 i = 0; i < m_MappedMeshes.count && i < kMaxMappedMeshes; ++i) out[i] = m_MappedMeshes[i]->Descriptor();
  }

 private:
  bool SetParticleCapacity(ClothParticles& particles, u32 capacity);
  // The records the constructors make: the mapped meshes of the descriptors, the
  // attachment record, the names, the reference motion.
  void MakeRecords(const ClothMappedMeshDescriptor* mappedMeshes);
  void DestroyMappedMeshes();
  // The optional records' particle indices against the particle count; false fails the
  // reader.
  bool CheckParticleIndices(ChunkReader& reader) const;
};

}  // namespace Motion
