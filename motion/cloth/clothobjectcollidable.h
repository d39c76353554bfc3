// A cloth object as the triangle source of the cloth body that holds it: what the body's
// ray query reads (its triangles, their groups and the cloth's particles).
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/clothobject.h"
#include "motion/world/clothcollidable.h"

namespace Motion {

// A cloth as the triangle source of its body's ray query: its triangles in group 0, the
// ones its tear passes flagged in group 1, which the skip table leaves out; the
// candidates of a ray found by the cloth's segment query.
class ClothObjectCollidable final : public ClothCollidable {
 public:
  explicit ClothObjectCollidable(ClothObject& cloth) : m_Cloth(cloth) {
    static const u8 kSkipTorn[2] = {0, 1};
    hasSkipTable = 1;
    skipTable = kSkipTorn;
  }
  u32 TriangleCount() const override { return m_Cloth.GetTriangleCount(); }
  u32 GetTriangle(u32 t, u32* i0, u32* i1, u32* i2) const override;
  // Refits the cloth's triangle hierarchy first when it is dirty.
  u32 TrianglesCrossingRay(const f32 origin[3], const f32 direction[3], f32 length, u16* out,
                           u32 capacity) const override {
    return m_Cloth.QuerySegment(origin, direction, length, out, capacity);
  }

 private:
  ClothObject& m_Cloth;
};

}  // namespace Motion
