// The triangle source of a cloth body (kind 0x8003, simulated cloth, or 4): what the ray
// query of such a body reads of its cloth. The body keeps a pointer to it (Body::cloth).
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/math.h"

namespace Motion {

class ClothCollidable {
 public:
  virtual ~ClothCollidable() = default;
  // The number of triangles.
  virtual u32 TriangleCount() const = 0;
  // The three vertex indices of triangle t; answers the triangle's group number.
  virtual u32 GetTriangle(u32 t, u32* i0, u32* i1, u32* i2) const = 0;
  // The triangles that may cross the ray (origin relative to the collidable, unit
  // direction, length) as u16 indices into out; answers how many were written, at most
  // capacity.
  virtual u32 TrianglesCrossingRay(const f32 origin[3], const f32 direction[3], f32 length, u16* out,
                                   u32 capacity) const = 0;

  u8 hasSkipTable = 0;
  const u8* skipTable = nullptr;     // one byte per group, non-zero = ignore its triangles
  const Vector4* vertices = nullptr;  // relative to the collidable
};

}  // namespace Motion
