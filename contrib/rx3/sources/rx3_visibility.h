// Render objects and the renderer's visibility: the per-frame object list, the sectors
// (volumes) an object is drawn in, the sector system with its 256 applied-sector bytes,
// and the box-in-view test. Sector geometry comes with the renderer's sector data: until
// sectors are given shapes, queries find none. Changes from the loading thread are made
// under the renderer lock.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/math/matrix.h"

class BoundingVolume;
struct ObjectTransform;

// An object the renderer draws: its world matrix and bounding volume.
class RX3_Object {
 public:
  static constexpr u32 kMaxVolumes = 8;

  RX3_Object() { m_World.SetIdentity(); }
  virtual ~RX3_Object() = default;

  // Takes the transform's world matrix (scale included) and position.
  void SetMatrixFromTransform(const ObjectTransform& transform);
  const mth::Matrix44& GetWorldMatrix() const { return m_World; }

  // The sectors (volumes) it is drawn in, kept by the visibility manager.
  u32 GetVolumeCount() const { return m_VolumeCount; }
  u16 GetVolume(u32 index) const { return index < m_VolumeCount ? m_Volumes[index] : 0xFFFF; }

 private:
  friend class RX3_VisibilityManager;
  mth::Matrix44 m_World;
  u16 m_Volumes[kMaxVolumes] = {};
  u32 m_VolumeCount = 0;
  bool m_InFrameList = false;
};

class RX3_MaterialInstanceList;

class RX3_SceneObject : public RX3_Object {
 public:
  RX3_SceneObject() = default;
  // Frees the object's own material sets.
  ~RX3_SceneObject() override;

  // Replaces the bounding volume (not owned).
  void SetBoundingVolume(const BoundingVolume* volume) { m_Volume = volume; }
  const BoundingVolume* GetBoundingVolume() const { return m_Volume; }

  // The object's own material sets that replace shared ones for it alone (owned), or null.
  RX3_MaterialInstanceList* GetMaterialInstances() const { return m_MaterialInstances; }
  void SetMaterialInstances(RX3_MaterialInstanceList* list);

 private:
  const BoundingVolume* m_Volume = nullptr;
  RX3_MaterialInstanceList* m_MaterialInstances = nullptr;
};

// The one visibility manager object is the renderer's sub-manager, registered as
// "RX3_VisibilityManager_Interface"; its operations are those of the library.
class alignas(16) RX3_VisibilityManager : public com::Interface {
 public:
  static constexpr u32 kMaxFrameObjects = 4096;

  static com::ClassRecord s_ClassRecord;
  // Constructs in the memory given, or allocates the object (16-byte aligned).
  static com::Interface* Create(void* memory);
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // Puts a render object into (out of) the per-frame object list; once each.
  static bool AddFrameObject(RX3_Object* object);
  static void RemoveFrameObject(RX3_Object* object);
  static u32 GetFrameObjectCount();
  static void ClearFrameObjects();
  // Sets the sectors an object is drawn in (at most 8 kept); null or 0 removes it.
  // Applied at once: ApplyQueued has nothing left to do.
  static void SetObjectVolumes(RX3_Object* object, const u16* sectors, u32 count);
  static void ApplyQueued();
  // Sector numbers (at most max) that a point or volume touches, with or without a
  // transform; answers the count written.
  static u32 Query(u32 reserved, u32 mask, const void* volume, u32 max, u16* sectors, u32* count);
  static u32 QueryWithTransform(u32 reserved, u32 mask, const ObjectTransform* transform, const void* volume,
                                u32 max, u16* sectors, u32* count);
};

class RX3_SectorSystem {
 public:
  static constexpr u32 kSectorCount = 256;

  // Clears every sector from first on (up to count) and the applied-sector bytes.
  static void Reset(u32 first, u32 count);
  // 256 bytes, one per sector number (1 = applied and owned by a world).
  static u8* AppliedSectors();
  static void SetEnabled(u32 sector, bool enabled);
  static bool IsEnabled(u32 sector);
  // Sectors that a sphere touches, into a caller list of at most max 16-bit numbers, in
  // increasing sector order. Only sectors given a box take part (rx3_sectorshapes.cpp).
  static u32 QuerySphere(const mth::Vector3& centre, f32 radius, u16* sectors, u32 max, u32* count);
  // A sector's shape as an axis-aligned box (the least of the sector shapes); Reset and
  // ClearSectorBox take it away.
  static void SetSectorBox(u32 sector, const mth::Vector3& minimum, const mth::Vector3& maximum);
  static void ClearSectorBox(u32 sector);
};

// Whether a box (local min and max, placed by the transform) can be seen from a camera
// matrix (view to world, looking down its Z row) with the given field of view: the box's
// bounding sphere against the view cone. The distance from the camera to the box centre.
u8 RX3_BoxInView(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const mth::Matrix44& transform,
                 const mth::Matrix44& camera, f32 fieldOfView, f32* distance);
