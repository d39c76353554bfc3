// The contact record that every contact routine of the library writes into a caller's
// array: the normal points from the surface holding point0 toward the shape holding
// point1; separation is negative when the surfaces penetrate. The tag is the caller's:
// the mesh and heightfield routines put the triangle's 16-bit key in the low half and
// the triangle index in the high half.
#pragma once

#include "keel/core/types.h"

namespace Motion {

struct ContactPoint {
  f32 normal[3];
  f32 separation;
  f32 point0[3];
  u32 reserved;
  f32 point1[3];
  u32 tag;
};
static_assert(sizeof(ContactPoint) == 48, "twelve 32-bit words");

}  // namespace Motion
