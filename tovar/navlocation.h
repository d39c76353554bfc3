// Where mesh-local records meet the world, and the link checksum. Positions kept with a
// triangle or mesh reference are in that mesh's frame: a placed mesh's transform carries
// them to the world, any other reference (or a mesh that is gone) gives them unchanged.
// The checksum is the CRC-32 of a 78-byte link key whose positions are quantised to
// hundredths and sorted, so that it does not depend on the order of the ends.
#pragma once

#include "tovar/types/navtypes.h"

namespace Tovar {

// The point (with translation) or direction (without) in world space.
Vector4 LocalToWorldPoint(NavTriangleId triangle, const Vector4& local);
Vector4 LocalToWorldDirection(NavTriangleId triangle, const Vector4& local);
// The mesh-to-local matrix of a placed mesh: false when the mesh is absent, not placed, or
// its transform has no inverse (callers then leave the values as they are).
bool GetWorldToLocal(const NavMesh* mesh, Matrix44* out);
Vector4 GetWorldPosition(const PathPoint& point);
// Vertex k (0-2) of the triangle in world space; the mesh is looked up when null. False
// when the triangle or its vertex is absent.
bool GetWorldTriangleVertex(NavTriangleId triangle, u32 k, Vector4* out, NavMesh* mesh = nullptr);

// Hundredths, rounded toward zero unless the fraction lies beyond 0.99. A value outside the
// 32-bit range is clamped to it; not-a-number gives 0.
s32 QuantiseCoordinate(f32 value);
void QuantisePosition(const Vector4& position, s32 out[3]);
// 100 x + 10 y + z, wrapping in 32 bits.
s32 QuantisedKey(const s32 point[3]);

// The values the link checksum covers.
struct LinkKey {
  s32 actorIds[2] = {0, 0};    // of the source and destination ends' meshes
  u32 userValues[2] = {0, 0};  // likewise
  s32 points[4][3] = {};       // quantised, ascending by key
  u64 type = 0;
  u32 kind = 0;
  u8 isUniDirectional = 0;
  u8 layer = 0;
};
constexpr u32 kLinkKeyBytes = 78;

LinkKey MakeLinkKey(const NavLinkEnd& source, const NavLinkEnd& destination, const NavLinkDesc& desc);
// The key's 78 bytes: the twelve point integers, type, kind, direction byte, layer, the
// actor ids, the user values (little-endian). False when the buffer is too small.
bool WriteLinkKey(const LinkKey& key, u8* buffer, u32 capacity);
// The 32-bit link checksum (the low half of a link's id).
u32 ComputeLinkChecksum(const NavLinkEnd& source, const NavLinkEnd& destination, const NavLinkDesc& desc);

}  // namespace Tovar
