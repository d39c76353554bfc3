/*
 * Builds and copies the navigation records, and bounds a link by its stored end points.
 */
#include "tovar/types/navtypes.h"

namespace Tovar {

Matrix44 Matrix44::Identity() {
  Matrix44 m;
  m.rows[0].x = m.rows[1].y = m.rows[2].z = m.rows[3].w = 1.0f;
  return m;
}

NavLocation::NavLocation() {
  direction = {-0.0f, -0.0f, -1.0f, -0.0f};
}

NavLocation::NavLocation(const Vector4& p, const Vector4& d, f32 probeLength, f32 probeRadius)
    : position(p), direction(d), length(probeLength), radius(probeRadius) {}

// The member defaults are set before the body runs, so the assignment reads initialised flags,
// whose upper four bits are 0.
NavLocation::NavLocation(const NavLocation& other) { *this = other; }

NavLocation& NavLocation::operator=(const NavLocation& other) {
  // With flags 0xA0 here and 0x0C in the other, the result is 0xAC.
  const u8 kept = flags & 0xF0;
  position = other.position;
  direction = other.direction;
  surface = other.surface;
  backLength = other.backLength;
  length = other.length;
  radius = other.radius;
  linkType = other.linkType;
  linkState = other.linkState;
  hint = other.hint;
  minimumHeight = other.minimumHeight;
  layer = other.layer;
  patchType = other.patchType;
  areaType = other.areaType;
  flags = static_cast<u8>(kept | (other.flags & 0x0F));
  return *this;
}

PathRequest::PathRequest(const PathRequest& other)
    : start(other.start), end(other.end), allowPartial(other.allowPartial), looseStart(other.looseStart) {
  avoidTriangles.Assign(other.avoidTriangles);
  avoidLinks.Assign(other.avoidLinks);
}

AxisAlignedBox NavLink::GetBounds() const {
  AxisAlignedBox box;
  box.Add(source.pointA);
  box.Add(destination.pointA);
  // A point link's second points are zero; adding them would stretch the box to the origin.
  if (kind == kNavLinkEdge) {
    box.Add(source.pointB);
    box.Add(destination.pointB);
  }
  return box;
}

}  // namespace Tovar
