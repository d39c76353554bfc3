// Bounding volumes: the space an object occupies, in its own (local) space, asked
// questions in world space through the object's world matrix M (row vectors, p' = p·M).
// Five kinds implement the interface (boundingkinds.h). Volumes are reference-counted
// and each kind takes its blocks from a paged pool of its own, under its own lock.
#pragma once

#include <new>
#include <utility>

#include "engine/base/containers/pointerarray.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/polygon.h"
#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"

class StreamReader;
class BoxVolume;
class Sphere;

// Centre and half extents of a box.
struct CenterHalf {
  mth::Vector3 center;
  mth::Vector3 half;
};

// A set of culling planes whose normals point out of the visible region. As a clip
// frustum it also carries the convex polygon it was made from, and how many of its first
// planes bound the view itself (they are not used to clip portal polygons).
struct CullPlaneSet {
  u8 count;
  u8 pad[3];
  u32 word0;
  const mth::Plane* planes;  // count planes, 16-byte aligned
  u32 word1;
  u8 leadingCount;
  u8 pointCount;
  const mth::Vector3* points;  // pointCount points
};

// What a volume is culled against: the main plane set (the clip frustum), and groups of
// planes (occluder volumes) each of which hides what lies wholly inside it.
struct CullVolume {
  const CullPlaneSet* main;
  const CullPlaneSet* groups;
  u8 groupCount;
};

// Paged pool of equal slots. A page is one block from the engine allocator: its
// header, then the slots. A free slot's first word holds the index of the next free
// slot (-1 ends the list); the list is kept in ascending index order. Callers hold
// the pool's lock.
class SlotPool {
 public:
  struct Page {
    s32 firstFree;
    u32 slotCount;
    u32 used;
    u8* firstSlot;
  };
  // The header is padded so that slots stay 16-byte aligned.
  static constexpr u32 kHeaderSize = (sizeof(Page) + 15) & ~15u;

  SlotPool(u32 slotsPerPage, u32 slotSize) : m_SlotsPerPage(slotsPerPage), m_SlotSize((slotSize + 15) & ~15u) {}
  SlotPool(const SlotPool&) = delete;
  SlotPool& operator=(const SlotPool&) = delete;
  ~SlotPool() { FreeAll(); }

  // The first free slot of the first page that has one, or of a new page; null when
  // no page can be had.
  void* Allocate();
  // Returns a slot; a page whose last slot comes back is freed at once. A block that
  // no page holds is ignored.
  void Free(void* slot);
  // Frees every page (the volumes in them are gone).
  void FreeAll();
  // Hands every live slot to release, page by page and in slot order within a page,
  // then frees that page: the first page is taken each time and the last moves into
  // its place. A page with no live slot is freed without a walk.
  using ReleaseSlot = void (*)(void* slot, void* context);
  void ReleaseAll(ReleaseSlot release, void* context);

  // Entry points over the engine's bounding-volume pools (boundingkinds.h). Each answers a slot, or null
  // when no page can be had. AllocateOOBox, Allocate16 and AllocateSphere expect the caller to hold the
  // pool's lock; AllocateOOBoxLocked takes and releases the box pool's lock around the allocation.
  // The box pool (OOBox volumes).
  static void* AllocateOOBox();
  static void* AllocateOOBoxLocked();
  // The pool of the smallest volumes (Infinite).
  static void* Allocate16();
  // One of the two sphere-sized pools: the Sphere pool, or the Spot pool when spot is set.
  static void* AllocateSphere(bool spot);

  u32 PageCount() const { return m_Pages.Count(); }
  const Page* GetPage(u32 index) const { return static_cast<const Page*>(m_Pages[index]); }
  u32 SlotsPerPage() const { return m_SlotsPerPage; }
  u32 SlotSize() const { return m_SlotSize; }

 private:
  PointerArray m_Pages;
  u32 m_SlotsPerPage;
  u32 m_SlotSize;
};

class BoundingVolume {
 public:
  enum Kind : s32 { kSphere = 0, kOOBox = 1, kAABox = 2, kInfinite = 4, kSpot = 5 };
  static constexpr u32 kIsotropic = 1;  // flags bit 0

  explicit BoundingVolume(s32 kind) : m_Kind(kind) {}
  BoundingVolume(const BoundingVolume&) = delete;
  BoundingVolume& operator=(const BoundingVolume&) = delete;
  virtual ~BoundingVolume() = default;

  // A new volume of the same kind and shape from that kind's pool (reference count 1),
  // or null when the pool gives no block.
  virtual BoundingVolume* Clone() const = 0;
  // Fits the volume to the box from min to max (the centre is not read).
  virtual void SetFromBounds(const mth::Bounds& bounds) = 0;
  // Flags bit 0 = IsIsotropic(); returns it.
  virtual bool UpdateIsotropicFlag();
  virtual void GetLocalSphere(mth::Vector3& center, f32& radius) const = 0;
  virtual void GetWorldCenter(mth::Vector3& out, const mth::Matrix44& m) const = 0;
  // Largest and smallest signed distance of the volume to the plane.
  virtual void GetPlaneRange(const mth::Matrix44& m, const mth::Plane& plane, f32& upper, f32& lower) const = 0;
  // Range of the separation from a world axis-aligned box: a lower bound above 0 means
  // entirely outside, an upper bound below 0 entirely inside.
  virtual void GetBoxRange(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf,
                           f32& upper, f32& lower) const = 0;
  // The same against an oriented box: rows 0 to 2 of its matrix its unit axes, row 3
  // its centre.
  virtual void GetOrientedBoxRange(const mth::Matrix44& m, const mth::Matrix44& box, const mth::Vector3& boxHalf,
                                   f32& upper, f32& lower) const = 0;
  // Over the planes, the largest upper and the largest lower bound of GetPlaneRange.
  virtual void GetPlaneSetRange(const mth::Matrix44& m, u32 count, const mth::Plane* planes, u32 word0, u32 word1,
                                f32& upper, f32& lower) const = 0;
  // False when the volume is culled by the cull volume and the extra plane.
  virtual bool IsInsideCullVolume(const mth::Matrix44& m, const CullVolume& cull, f32 offset,
                                  const mth::Plane& extra) const;
  virtual void GetLocalCenterHalf(CenterHalf& out) const = 0;
  virtual void GetLocalBounds(mth::Bounds& out) const = 0;
  // Writes the local centre and half extents into a box volume.
  virtual void CopyToBox(BoxVolume& box) const = 0;
  // The world axis-aligned box.
  virtual void GetWorldCenterHalf(const mth::Matrix44& m, CenterHalf& out) const = 0;
  virtual void GetWorldBounds(const mth::Matrix44& m, mth::Bounds& out) const = 0;
  virtual void TransformToBox(const mth::Matrix44& m, BoxVolume& box) const = 0;
  virtual void GetWorldSphere(const mth::Matrix44& m, mth::SphereShape& out) const = 0;
  virtual void TransformToSphere(const mth::Matrix44& m, Sphere& sphere) const = 0;
  virtual bool IntersectsSphere(const mth::Matrix44& m, const mth::SphereShape& sphere) const = 0;
  virtual bool IntersectsBounds(const mth::Matrix44& m, const mth::Bounds& bounds) const = 0;
  virtual bool ContainsPoint(const mth::Matrix44& m, const mth::Vector3& point) const = 0;
  virtual const char* GetClassName() const = 0;
  virtual f32 GetVolume() const = 0;
  virtual bool IsIsotropic() const = 0;
  // Fits the volume to packed points.
  virtual void SetFromPoints(const mth::Vector3* points, u32 count) = 0;
  // Reads the volume's stored form (the caller constructed the kind it expects).
  virtual void Read(StreamReader& reader, u32 word);
  // Ends the volume; with flag bit 0 its block goes back (the kinds: to their pool).
  virtual void Destroy(u32 flags);

  // Reads the stored base part: a word that is ignored, then the flags word.
  void ReadBase(StreamReader& reader, u32 word);
  // Drops one hold; the last one destroys the volume and gives its block back.
  void Release();
  // Takes one more hold.
  void AddRef() { ++m_RefCount; }

  u32 Flags() const { return m_Flags; }
  void SetFlags(u32 flags) { m_Flags = flags; }
  s32 GetKind() const { return m_Kind; }
  s32 RefCount() const { return m_RefCount; }

 protected:
  // The culling procedure over a kind's measure: lowest(plane) and highest(plane) are
  // the smallest and largest signed distances; extraByLowest chooses which of them
  // the extra plane tests.
  template <class Lowest, class Highest>
  static bool CullTest(const CullVolume& cull, f32 offset, const mth::Plane& extra, bool extraByLowest,
                       Lowest&& lowest, Highest&& highest);

  u32 m_Flags = 0;
  s32 m_Kind;
  s32 m_RefCount = 1;
};

// The five kind pools, each with its lock.
struct BoundingVolumePool {
  SlotPool pool;
  Keel::CriticalSection lock;
  BoundingVolumePool(u32 slotsPerPage, u32 slotSize) : pool(slotsPerPage, slotSize) { lock.Init(); }
  ~BoundingVolumePool() { lock.Destroy(); }
};

// The engine calls these at its creation and shutdown. Freeing empties every pool.
void CreateBoundingVolumePools();
void FreeBoundingVolumePools();

template <class Lowest, class Highest>
bool BoundingVolume::CullTest(const CullVolume& cull, f32 offset, const mth::Plane& extra, bool extraByLowest,
                              Lowest&& lowest, Highest&& highest) {
  if (const CullPlaneSet* set = cull.main) {
    for (u32 i = 0; i < set->count; ++i) {
      if (lowest(set->planes[i]) > 0.0f) return false;
    }
  }
  const f32 d = (extraByLowest ? lowest(extra) : highest(extra)) + offset;
  if (d < 0.0f) return false;
  for (u32 g = 0; g < cull.groupCount; ++g) {
    const CullPlaneSet& set = cull.groups[g];
    bool reached = false;
    for (u32 i = 0; i < set.count && !reached; ++i) reached = highest(set.planes[i]) > 0.0f;
    if (!reached) return false;
  }
  return true;
}
