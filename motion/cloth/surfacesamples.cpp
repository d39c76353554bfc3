/*
 * Tests barycentric sample points of cloth triangles against one box, sphere or capsule and moves
 * the corners to bring the deepest sample out. The context's constructor gathers the candidate
 * triangles; Run turns the collider into a kernel whose Push returns the displacement that takes a
 * point to the surface, or zero outside. RunKernel picks one of four RunForm instances by topology
 * and thickness table. RunForm writes straight into the cloth's vertices, so each triangle sees
 * the corners as earlier ones left them. The found buffer belongs to the caller and must outlive
 * Run.
 */
#include "motion/cloth/surfacesamples.h"

#include <xmmintrin.h>

#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/clothobject.h"
#include "motion/cloth/collisionkernels.h"
#include "motion/cloth/collisionstage.h"
#include "motion/cloth/edgetable.h"
#include "motion/cloth/particlecoefficients.h"
#include "motion/cloth/solverlanes.h"
#include "motion/cloth/trianglelistcloth.h"

namespace Motion {

namespace {

inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

inline f32 Lane(__m128 v) { return _mm_cvtss_f32(v); }

// The push of point s out of a box (zero when s lies outside or on a face).
struct BoxPush {
  __m128 r0, r1, r2, t, h;
  // s goes into the box's own axes, where depth is the distance left to the nearer face on each
  // one. With half sizes of 1 and a = (0.9, 0.2, -0.5) the depths are 0.1, 0.8 and 0.5, so only x
  // snaps to its face and the push is 0.1 along r0. Equal smallest depths snap together, which
  // pushes out through an edge or corner.
  __m128 Push(__m128 s, f32 extra) const {
    const __m128 d = _mm_sub_ps(s, t);
    const __m128 a = _mm_and_ps(_mm_movelh_ps(_mm_unpacklo_ps(Dot3Lanes(d, r0), Dot3Lanes(d, r1)), Dot3Lanes(d, r2)),
                                ClothLanes::XyzMask());
    const __m128 half = _mm_and_ps(_mm_add_ps(h, _mm_set1_ps(extra)), ClothLanes::XyzMask());
    const __m128 depth = _mm_sub_ps(half, _mm_andnot_ps(_mm_set1_ps(-0.0f), a));
    alignas(16) f32 e[4];
    _mm_store_ps(e, depth);
    const f32 m = FloatMin(FloatMin(e[0], e[1]), e[2]);
    // A negative smallest depth means s is outside on at least one axis.
    if (!(m >= 0.0f)) return _mm_setzero_ps();
    const __m128 face = Select(_mm_cmplt_ps(a, _mm_setzero_ps()), _mm_sub_ps(_mm_setzero_ps(), half), half);
    const __m128 local = Select(_mm_cmpeq_ps(depth, _mm_set1_ps(m)), face, a);
    const __m128 world = _mm_add_ps(RotateRowsLanes(local, r0, r1, r2), t);
    return _mm_and_ps(_mm_sub_ps(world, s), ClothLanes::XyzMask());
  }
};

// Out along b from the centre point k to distance r; b too short for a direction goes
// along fallback.
inline __m128 PushFrom(__m128 k, __m128 b, f32 r, f32 shortest, __m128 fallback, __m128 s) {
  const __m128 square = Dot3Lanes(b, b);
  const __m128 scale = _mm_rsqrt_ps(square);
  // The fallback avoids scaling by the infinite estimate of a zero-length b.
  const __m128 direction = Lane(square) < shortest * shortest ? fallback : _mm_mul_ps(b, scale);
  return _mm_and_ps(_mm_sub_ps(_mm_add_ps(k, _mm_mul_ps(_mm_set1_ps(r), direction)), s), ClothLanes::XyzMask());
}

struct SpherePush {
  __m128 centre;
  f32 radius;
  __m128 Push(__m128 s, f32 extra) const {
    const f32 r = radius + extra;
    const __m128 b = _mm_and_ps(_mm_sub_ps(s, centre), ClothLanes::XyzMask());
    if (Lane(Dot3Lanes(b, b)) > r * r) return _mm_setzero_ps();
    return PushFrom(centre, b, r, 5e-6f * radius, _mm_set_ps(0.0f, 1.0f, 0.0f, 0.0f), s);
  }
};

struct CapsulePush {
  __m128 centre, axis, perpendicular;
  f32 halfLength;
  f32 radius;
  __m128 Push(__m128 s, f32 extra) const {
    const f32 r = radius + extra;
    const f32 along = Lane(Dot3Lanes(_mm_sub_ps(s, centre), axis));
    // Clamping to the segment rounds the ends: with a half length of 1, a point at 1.7 is measured
    // from 1.
    const f32 clamped = along < -halfLength ? -halfLength : (along > halfLength ? halfLength : along);
    const __m128 k = _mm_add_ps(centre, _mm_mul_ps(_mm_set1_ps(clamped), axis));
    const __m128 g = _mm_and_ps(_mm_sub_ps(s, k), ClothLanes::XyzMask());
    const f32 shortest = 2.5e-6f * (halfLength + radius);
    const __m128 square = Dot3Lanes(g, g);
    // A point nearly on the axis is taken as inside and skips the distance test; PushFrom then
    // uses the perpendicular.
    if (Lane(square) >= shortest * shortest) {
      const f32 distance = Lane(_mm_rcp_ss(_mm_rsqrt_ss(square)));
      if (r - distance < 0.0f) return _mm_setzero_ps();
    }
    return PushFrom(k, g, r, shortest, perpendicular, s);
  }
};

template <bool kGrid, bool kTable, class Kernel>
void RunForm(const SurfaceSampleContext& context, const Kernel& kernel) {
  ClothObject& cloth = *context.m_Cloth;
  const SurfaceSampleSet& set = *context.m_Samples;
  u32 perRow = 0;
  if (kGrid) {
    const auto* grid = static_cast<const ClothTriangleGrid*>(context.m_Hierarchy);
    // Triangles per row: a grid 5 wide has 8, or 10 when it wraps.
    perRow = grid->m_WrapX ? 2 * grid->m_Width : (grid->m_Width > 0 ? 2 * grid->m_Width - 2 : 0);
  }
  const u32 sampleBytes = 16u * set.m_Samples.units;
  Vector4* p = context.m_Vertices;
  for (u32 n = 0; n < context.m_FoundCount; ++n) {
    const u32 id = context.m_Found[n];
    // Grid ids hold the row above the low 9 bits and the place in the row within them. With 8 per
    // row, id 1029 = 2 * 512 + 5 becomes slot 2 * 8 + 5 = 21.
    const u32 slot = kGrid ? (id >> 9) * perRow + (id & 511) : id;
    if (slot >= set.m_CountsTriangles || slot >= set.m_FirstTriangles) continue;
    // A slot past the torn flags counts as torn.
    if (context.m_TornFlags && (slot >= context.m_TornCount || context.m_TornFlags[slot])) continue;
    const u32 samples = set.m_Counts[slot];
    if (samples == 0) continue;
    u32 corner[3];
    cloth.GetTriangle(id, &corner[0], &corner[1], &corner[2]);
    if (corner[0] >= context.m_VerticesCount || corner[1] >= context.m_VerticesCount ||
        corner[2] >= context.m_VerticesCount)
      continue;
    const __m128 c0 = p[corner[0]].Load(), c1 = p[corner[1]].Load(), c2 = p[corner[2]].Load();
    f32 extra = 0.0f;
    if (kTable) {
      const QuantizedTable& table = *context.m_ThicknessTable;
      // The first corner's thickness stands for the whole triangle.
      extra = corner[0] < 16u * table.units ? table.Value(corner[0]) : 0.0f;
    }
    const u32 first = set.FirstSample(slot);
    f32 best = 0.0f;
    __m128 push = _mm_setzero_ps();
    f32 weight[3] = {0.0f, 0.0f, 0.0f};
    for (u32 k = 0; k < samples; ++k) {
      // Each sample is a pair of table entries, u then v: sample k = 3 of a triangle whose first
      // is 10 reads 26 and 27.
      const u32 at = 2 * (first + k);
      if (at + 1 >= sampleBytes) break;
      const f32 u = set.m_Samples.Value(at), v = set.m_Samples.Value(at + 1);
      const f32 w = 1.0f - u - v;
      const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(u), c0), _mm_mul_ps(_mm_set1_ps(v), c1)),
                                  _mm_mul_ps(_mm_set1_ps(w), c2));
      const __m128 d = kernel.Push(s, extra);
      const f32 square = Lane(Dot3Lanes(d, d));
      // The longest push wins, and of equal ones the last. Its weights are kept because the
      // sharing below needs them.
      if (k == 0 || square >= best) {
        best = square;
        push = d;
        weight[0] = u;
        weight[1] = v;
        weight[2] = w;
      }
    }
    if (!(best > 0.0f)) continue;
    // Moving each corner by weight * push / sum moves the sample by the push itself, up to the
    // estimate. For weights 0.25, 0.25 and 0.5 the sum is 0.375, the corners move 0.667, 0.667 and
    // 1.333 pushes, and the sample 0.167 + 0.167 + 0.667 = 1. A pinned corner doesn't move, so the
    // sample then falls short.
    const f32 sum = weight[0] * weight[0] + weight[1] * weight[1] + weight[2] * weight[2];
    const __m128 g = _mm_mul_ps(push, _mm_rcp_ps(_mm_set1_ps(sum)));
    for (u32 j = 0; j < 3; ++j) {
      Vector4& particle = p[corner[j]];
      if (particle.w < 0.0f) continue;
      particle.Store(_mm_add_ps(particle.Load(), _mm_and_ps(_mm_mul_ps(_mm_set1_ps(weight[j]), g),
                                                            ClothLanes::XyzMask())));
    }
  }
}

// Turning the two choices into template arguments takes their tests out of the triangle loop.
template <class Kernel>
void RunKernel(const SurfaceSampleContext& context, const Kernel& kernel) {
  const bool grid = context.m_Cloth->m_Topology == ClothObject::kGrid;
  if (grid && context.m_ThicknessTable)
    RunForm<true, true>(context, kernel);
  else if (grid)
    RunForm<true, false>(context, kernel);
  else if (context.m_ThicknessTable)
    RunForm<false, true>(context, kernel);
  else
    RunForm<false, false>(context, kernel);
}

}  // namespace

SurfaceSampleContext::SurfaceSampleContext(ClothObject& cloth, const ClothCollider& collider, u16* found,
                                           u32 capacity)
    : m_Cloth(&cloth),
      m_Vertices(cloth.m_Vertices.data),
      m_VerticesCount(cloth.m_VerticesCount),
      m_Thickness(cloth.m_Settings.m_Thickness),
      m_Hierarchy(cloth.m_TriangleHierarchy),
      m_Samples(cloth.m_SurfaceSamples),
      m_Collider(&collider),
      m_Found(found) {
  if (cloth.m_FeatureFlags[ClothFeature::kCoefficients0 + ClothParticleCoefficients::kThickness] &&
      cloth.m_Coefficients)
    m_ThicknessTable = cloth.m_Coefficients->Table(ClothParticleCoefficients::kThickness);
  if (cloth.m_FeatureFlags[ClothFeature::kTearable] && cloth.m_EdgeTable) {
    m_TornFlags = cloth.m_EdgeTable->m_TriangleFlags.data;
    m_TornCount = cloth.m_EdgeTable->m_TriangleFlags.count;
  }
  // Leaving here keeps m_FoundCount at 0, which makes Run return at once.
  if (!m_Hierarchy || !m_Samples || !m_Vertices || !found || capacity == 0) return;
  if (collider.m_Kind < kColliderBox || collider.m_Kind > kColliderCapsule) return;
  // The query reads the hierarchy, so it has to match the current vertices first.
  if (cloth.m_HierarchyDirty) cloth.RefreshTriangleHierarchy();
  f32 box[6];
  ColliderQueryBox(collider, collider.m_Current, m_Thickness, box);
  const TriangleArray* triangles =
      cloth.m_Topology == ClothObject::kTriangleList ? &static_cast<TriangleListCloth&>(cloth).m_Triangles : nullptr;
  m_FoundCount = m_Hierarchy->QueryBox(m_Vertices, m_VerticesCount, box, found, capacity, triangles);
  // Clamped so that Run can't read past the end of found.
  if (m_FoundCount > capacity) m_FoundCount = capacity;
}

void SurfaceSampleContext::Run() {
  if (!m_Collider || m_FoundCount == 0 || !m_Samples || !m_Vertices || !m_Hierarchy) return;
  const ClothCollider& c = *m_Collider;
  const Transform& x = c.m_Current;
  const __m128 xyz = ClothLanes::XyzMask();
  const __m128 centre = _mm_and_ps(x.translation.Load(), xyz);
  // With a table the thickness reaches Push as extra for each triangle, so it must not be built
  // into the kernel as well.
  const f32 t = m_ThicknessTable ? 0.0f : m_Thickness;
  switch (c.m_Kind) {
    case kColliderBox: {
      BoxPush kernel{_mm_and_ps(x.rotation.r0.Load(), xyz), _mm_and_ps(x.rotation.r1.Load(), xyz),
                     _mm_and_ps(x.rotation.r2.Load(), xyz), centre,
                     _mm_add_ps(_mm_set_ps(0.0f, c.m_Dimensions[2], c.m_Dimensions[1], c.m_Dimensions[0]),
                                _mm_set1_ps(t))};
      RunKernel(*this, kernel);
      break;
    }
    case kColliderSphere:
      RunKernel(*this, SpherePush{centre, c.m_Dimensions[0] + t});
      break;
    // The capsule lies along r1, with its half length in m_Dimensions[1] and its radius in
    // m_Dimensions[0]. The perpendicular is the same for all samples and is found once.
    case kColliderCapsule: {
      Vector4 axis = x.rotation.r1;
      axis.w = 0.0f;
      Vector4 perpendicular;
      Vector4::UnitPerpendicular(axis, &perpendicular);
      perpendicular.w = 0.0f;
      RunKernel(*this, CapsulePush{centre, axis.Load(), perpendicular.Load(), c.m_Dimensions[1],
                                   c.m_Dimensions[0] + t});
      break;
    }
    default:
      break;
  }
}

}  // namespace Motion
