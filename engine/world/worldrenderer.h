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

  // The installed back end (the default one when none was set); Set (null) restores it.
  static WorldRenderer& Get();
  static void Set(WorldRenderer* renderer);
};
