// Render objects and the renderer's visibility: the per-frame object list, the sectors
// (volumes) an object is drawn in, the sector system with its 256 applied-sector bytes,
// and the box-in-view test. Sector geometry comes with the renderer's sector data: until
// sectors are given shapes, queries find none. Changes from the loading thread are made
// under the renderer lock.
#pragma once

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/math/matrix.h"

class BoundingVolume;
struct ObjectTransform;
struct RX3_VolumeBspNode;
class RX3_VisibilityVolume;
namespace mth {
struct Plane;
}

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

  // The manager the static operations below act through: the renderer's (it makes its
  // manager current), or a built-in one while there is none. SetCurrent answers the
  // previous one; a manager stops being current when it is destroyed.
  static RX3_VisibilityManager* Current();
  static RX3_VisibilityManager* SetCurrent(RX3_VisibilityManager* manager);

  RX3_VisibilityManager() = default;
  ~RX3_VisibilityManager() override;

  // Puts a render object into (out of) the per-frame object list; once each.
  static bool AddFrameObject(RX3_Object* object);
  static void RemoveFrameObject(RX3_Object* object);
  static u32 GetFrameObjectCount();
  static void ClearFrameObjects();
  // Sets the sectors an object is drawn in (at most 8 kept); null or 0 removes it.
  // Applied at once: ApplyQueued has nothing left to do.
  static void SetObjectVolumes(RX3_Object* object, const u16* sectors, u32 count);
  // The object's matrix or bounds changed: each volume it is filed in re-files it.
  static void ObjectMoved(RX3_Object* object);
  // The object's view distance changed: each volume it is filed in re-sorts it.
  static void NotifyObjectLinks(RX3_Object* object);
  // Drops the object's queued requests and clears both of its queue positions.
  static void CancelObjectRequests(RX3_Object* object);
  static void ApplyQueued();
  // Sector numbers (at most max) that a point or volume touches, with or without a
  // transform; answers the count written.
  static u32 Query(u32 reserved, u32 mask, const void* volume, u32 max, u16* sectors, u32* count);
  static u32 QueryWithTransform(u32 reserved, u32 mask, const ObjectTransform* transform, const void* volume,
                                u32 max, u16* sectors, u32* count);

  // The volume BSP of a scene (visibility/rx3_volumebsp.cpp): builds the tree over the
  // volumes (none when the list is empty), scores one candidate axis, and frees a tree.
  static void BuildVolumeBsp(RX3_VolumeBspNode** root, u32 count, RX3_VisibilityVolume* const* volumes);
  static void ChooseSplit(const mth::Vector3& axis, u32 count, RX3_VisibilityVolume* const* volumes,
                          mth::Plane& plane, f32& score);
  static void DestroyVolumeBsp(RX3_VolumeBspNode* root);

 protected:
  // What the static operations do on the current manager.
  virtual void ApplyObjectVolumes(RX3_Object* object, const u16* sectors, u32 count);
  virtual void ApplyObjectMoved(RX3_Object* object);
  virtual void ApplyNotifyObjectLinks(RX3_Object* object);
  virtual void ApplyCancelRequests(RX3_Object* object);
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
