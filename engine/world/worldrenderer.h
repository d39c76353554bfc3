// The renderer as the world manager reaches it for object visibility: the renderer lock,
// the visibility manager's sector queries and the box-in-view test. The default back end
// forwards to the renderer; tests install a recording one. Main thread (the lock may be
// taken from any thread).
#pragma once

#include "engine/base/math/matrix.h"

class BoundingVolume;
struct ObjectTransform;

class WorldRenderer {
 public:
  static constexpr u32 kMaxSectors = 8;

  virtual ~WorldRenderer() = default;

  // The renderer lock (recursive per thread); nothing while no renderer exists.
  virtual void Lock();
  virtual void Unlock();
  // Sector numbers, at most max, that a world position touches; the count written.
  virtual u32 QueryPoint(u32 mask, const mth::Vector3& position, u16* sectors, u32 max);
  // The same for a volume already placed in world space.
  virtual u32 QueryVolume(u32 mask, const BoundingVolume& worldVolume, u16* sectors, u32 max);
  // The same for a local volume placed by a transform.
  virtual u32 QueryVolumeWithTransform(u32 mask, const ObjectTransform& transform, const BoundingVolume& volume,
                                       u16* sectors, u32 max);
  // Whether the box (local min and max placed by transform) is seen from the camera
  // matrix with the field of view (radians); the distance from the camera to the box.
  virtual bool BoxInView(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const mth::Matrix44& transform,
                         const mth::Matrix44& camera, f32 fieldOfView, f32* distance);

  // The renderer's sector system, as the sector registration hands the world's sectors
  // over: reset for count sectors from first; a sector's shape data (kind 1: three words,
  // kind 2: one word, other kinds: none); its neighbours; its bounds as eight points, an
  // oriented box (matrix with minimum and maximum) or an axis-aligned box; its group mask,
  // enabled state and two view flags; the commit; and an occluder of a kind with its
  // polygon, whose identifier is answered. The default back end hands them to the
  // renderer's sector system (scene 0 of its visibility manager); the view flags are kept
  // nowhere yet.
  virtual void ResetSectors(u32 first, u32 count);
  virtual void SetSectorShape(u32 sector, u32 kind, const u32* words, u32 wordCount);
  virtual void SetSectorNeighbours(u32 sector, const u32* neighbours, u32 count);
  virtual void SetSectorPoints(u32 sector, const mth::Vector3* points);  // eight points
  virtual void SetSectorOrientedBox(u32 sector, const mth::Matrix44& box, const mth::Vector3& minimum,
                                    const mth::Vector3& maximum);
  virtual void SetSectorBox(u32 sector, const mth::Vector3& minimum, const mth::Vector3& maximum);
  virtual void SetSectorGroupMask(u32 sector, u8 mask);
  virtual void SetSectorEnabled(u32 sector, bool enabled);
  virtual void SetSectorViewFlags(u32 sector, bool first, bool second);
  virtual void CommitSectors();
  virtual u16 RegisterOccluder(u32 kind, const mth::Vector3* polygon, u32 count);
  // A portal (four corners) between two sectors, handed over after the commit; answers the
  // renderer's link index (0xFFFF when none was made).
  virtual u16 AddPortal(const mth::Vector3* corners, u16 sectorA, u16 sectorB);

  // The installed back end (the default one when none was set); Set (null) restores it.
  static WorldRenderer& Get();
  static void Set(WorldRenderer* renderer);
};
