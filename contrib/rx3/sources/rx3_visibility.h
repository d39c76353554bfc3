// Render objects and the renderer's visibility as the engine reaches it: the visibility
// manager, the sector system (the world's view of the manager's scene 0, with its 256
// applied-sector bytes), and the box-in-view test. Changes from the loading thread are
// made under the renderer lock.
#pragma once

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

// The world's sectors as volumes of scene 0 of the current visibility manager: sector n
// is volume n. Called under the renderer lock (the world's sector registration).
class RX3_SectorSystem {
 public:
  static constexpr u32 kSectorCount = 256;
  static constexpr u32 kMaxOccluders = 1024;

  // Scene 0 gets 256 empty slots (the root in slot 0); the applied-sector bytes, the
  // enabled states and the occluder identifiers from first on (up to count) are cleared.
  static void Reset(u32 first, u32 count);
  // 256 bytes, one per sector number (1 = applied and owned by a world).
  static u8* AppliedSectors();
  static void SetEnabled(u32 sector, bool enabled);
  static bool IsEnabled(u32 sector);
  // Makes the sector's volume: kind 1 a grid volume (three words: cell width, cell depth,
  // snap), kind 2 a tree volume (one word: the minimum leaf extent), others a plain one.
  static void SetSectorShape(u32 sector, u32 kind, const u32* words, u32 wordCount);
  // Open links to the neighbour sectors.
  static void SetSectorNeighbours(u32 sector, const u32* neighbours, u32 count);
  // The sector's bounds: the convex hull of its points, an oriented box or an axis-aligned
  // box. A sector given bounds before a shape becomes a plain volume.
  static void SetSectorHull(u32 sector, const mth::Vector3* points, u32 count);
  static void SetSectorOrientedBox(u32 sector, const mth::Matrix44& box, const mth::Vector3& minimum,
                                   const mth::Vector3& maximum);
  static void SetSectorBox(u32 sector, const mth::Vector3& minimum, const mth::Vector3& maximum);
  static void SetSectorGroupMask(u32 sector, u8 mask);
  // Lays the volumes out and rebuilds the lookups' BSP: shapes count from here on.
  static void Commit();
  // An occluder with the polygon, registered with the sectors around it; answers its
  // identifier (0 when none was made).
  static u16 RegisterOccluder(u32 kind, const mth::Vector3* polygon, u32 count);
  // A portal of four corners between two sectors, open, as a link of scene 0; answers the
  // link's index (0xFFFF when none was made: a sector out of range or without a volume).
  static u16 AddPortal(const mth::Vector3* corners, u16 sectorA, u16 sectorB);
  // Sectors that a sphere touches, into a caller list of at most max 16-bit numbers: the
  // volumes of the highest layer the sphere lies in, as the manager's lookup finds them.
  static u32 QuerySphere(const mth::Vector3& centre, f32 radius, u16* sectors, u32 max, u32* count);
};

// Whether a box (local min and max, placed by the transform) can be seen from a camera
// matrix (view to world, looking down its Z row) with the given field of view: the box's
// bounding sphere against the view cone. The distance from the camera to the box centre.
u8 RX3_BoxInView(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const mth::Matrix44& transform,
                 const mth::Matrix44& camera, f32 fieldOfView, f32* distance);
