/*
 * Pushes cloth particles out of the triangles of a collider mesh or of another cloth. A context is
 * built for one such pair: construction refreshes stale bounds and hierarchies and keeps raw
 * pointers into both sides, so their arrays must stay in place while it is used. Collide finds
 * overlapping leaf nodes, gathers up to four particles and four triangles from each pair, and
 * moves particles in the cloth's own position array. When neither side is a grid it can also
 * record candidate pairs, which Replay tests again without a search.
 */
#include "motion/cloth/meshcollider.h"

#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/clothobject.h"
#include "motion/cloth/collidermesh.h"
#include "motion/cloth/edgetable.h"
#include "motion/cloth/nodepairfinder.h"
#include "motion/cloth/particlecoefficients.h"
#include "motion/cloth/solverlanes.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/runtime/holders.h"

namespace Motion {

namespace {

// The w component is zeroed so that only x, y and z carry the shift.
Vector4 Translation(const Vector4& v) { return Vector4{v.x, v.y, v.z, 0.0f}; }

// Boxes (minimum, maximum) overlap on x, y and z.
bool BoxesMeet(__m128 minA, __m128 maxA, __m128 minB, __m128 maxB) {
  // Touching boxes count as meeting. The mask of 7 drops the w lane, whose comparison means
  // nothing here.
  return (_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(minA, maxB), _mm_cmple_ps(minB, maxA))) & 7) == 7;
}

}  // namespace

// Here p is the particle now and q its previous position, t0 to t2 are the triangle now, and u0 is
// the previous position of its first corner. Returns true only if p was moved. A particle with
// negative w is left alone.
bool CollideParticleTriangle(Vector4& p, const Vector4& q, const Vector4& t0, const Vector4& t1, const Vector4& t2,
                             const Vector4& u0, const Vector4& r) {
  if (p.w < 0.0f) return false;
  const __m128 xyz = ClothLanes::XyzMask();
  const __m128 a0 = t0.Load();
  const __m128 e1 = _mm_and_ps(_mm_sub_ps(t1.Load(), a0), xyz);
  const __m128 e2 = _mm_and_ps(_mm_sub_ps(t2.Load(), a0), xyz);
  __m128 n = CrossLanes(e1, e2);
  // If the cross product is zero, zero times infinity gives NaN here, and the distance comparison
  // below then fails, so such a triangle never pushes.
  n = _mm_mul_ps(n, _mm_rsqrt_ps(Dot3Lanes(n, n)));
  const __m128 side = Dot3Lanes(_mm_sub_ps(q.Load(), u0.Load()), n);
  // The normal is turned towards the side the particle was on before, measured from the previous
  // corner. A particle that has just crossed the plane is thus sent back and not helped through.
  const __m128 sign = _mm_and_ps(_mm_cmplt_ps(side, _mm_setzero_ps()), _mm_set1_ps(-0.0f));
  n = _mm_xor_ps(n, sign);
  const __m128 w = _mm_and_ps(_mm_sub_ps(p.Load(), a0), xyz);
  const __m128 d = Dot3Lanes(w, n);
  const __m128 radius = _mm_set1_ps(r.x);
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), d);
  // Written as a negated less-than so that a NaN distance is rejected too. The distance is signed,
  // so particles up to one radius behind the plane are still caught, and deeper ones are not.
  if (!(_mm_movemask_ps(_mm_cmplt_ps(magnitude, radius)) & 1)) return false;
  const __m128 a = Dot3Lanes(e1, e1), b = Dot3Lanes(e1, e2), c = Dot3Lanes(e2, e2);
  const __m128 we1 = Dot3Lanes(w, e1), we2 = Dot3Lanes(w, e2);
  // Solves for the weights of t1 (beta) and t2 (gamma) at the particle's projection. With e1 = (2,
  // 0, 0), e2 = (0, 2, 0) and w = (1, 0.5, z), a and c are 4, b is 0 and the determinant is 16,
  // giving about beta 0.5, gamma 0.25 and rest 0.25, which is inside.
  const __m128 k = _mm_add_ps(_mm_rcp_ps(_mm_sub_ps(_mm_mul_ps(a, c), _mm_mul_ps(b, b))), _mm_set1_ps(1.1920929e-7f));
  const __m128 beta = _mm_mul_ps(k, _mm_sub_ps(_mm_mul_ps(we1, c), _mm_mul_ps(we2, b)));
  const __m128 gamma = _mm_mul_ps(k, _mm_sub_ps(_mm_mul_ps(we2, a), _mm_mul_ps(we1, b)));
  const __m128 rest = _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(1.0f), beta), gamma);
  const __m128 zero = _mm_setzero_ps();
  const __m128 inside =
      _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(beta, zero), _mm_cmpge_ps(gamma, zero)), _mm_cmpge_ps(rest, zero));
  // Only the face collides: a particle near an edge whose projection falls outside the triangle is
  // not moved.
  if (!(_mm_movemask_ps(inside) & 1)) return false;
  // Brings the particle to one radius on its earlier side. With radius 0.5, a distance of 0.3
  // gives a push of 0.2, and -0.2 gives 0.7. The mask leaves p.w unchanged.
  const __m128 push = _mm_and_ps(_mm_mul_ps(_mm_sub_ps(radius, d), n), xyz);
  p.Store(_mm_add_ps(p.Load(), push));
  return true;
}

void MeshColliderContext::Setup(ClothObject& cloth, const Vector4& current, const Vector4& previous) {
  m_Cloth = &cloth;
  if (cloth.m_BoundsDirty) cloth.UpdateBounds();
  m_Thickness = cloth.m_Coefficients
                    ? cloth.m_Coefficients->Table(ClothParticleCoefficients::kThickness, cloth.m_VerticesCount)
                    : nullptr;
  // A nonzero m_GridWidth later serves as the sign that the particle hierarchy is a grid pyramid
  // and may be cast to one.
  if (cloth.m_Topology == ClothObject::kGrid && cloth.m_ParticleHierarchy)
    m_GridWidth = static_cast<const ClothGridPyramid*>(cloth.m_ParticleHierarchy)->m_Width;
  m_Translation = Translation(current);
  m_PreviousTranslation = Translation(previous);
}

MeshColliderContext::MeshColliderContext(ClothObject& cloth, ColliderMesh& mesh, const Vector4& current,
                                         const Vector4& previous) {
  Setup(cloth, current, previous);
  if (!mesh.m_HierarchyReady) mesh.FitHierarchy();
  m_Vertices = mesh.m_Vertices.data;
  m_VertexCount = mesh.m_Vertices.count;
  // Without stored previous vertices the current ones stand in, so the mesh counts as having moved
  // only by its translation.
  m_PreviousVertices = mesh.m_PreviousVertices.count ? mesh.m_PreviousVertices.data : mesh.m_Vertices.data;
  m_PreviousCount = mesh.m_PreviousVertices.count ? mesh.m_PreviousVertices.count : mesh.m_Vertices.count;
  // If fitting did not succeed the hierarchy is null, and Collide returns without testing
  // anything.
  m_Hierarchy = mesh.m_HierarchyReady ? mesh.m_Hierarchy : nullptr;
  m_Triangles = mesh.m_Triangles.data;
  m_TriangleCount = mesh.m_Triangles.count;
}

MeshColliderContext::MeshColliderContext(ClothObject& cloth, ClothObject& other, const Vector4& current,
                                         const Vector4& previous) {
  Setup(cloth, current, previous);
  // The refresh happens only here, so a context does not follow later changes to the other cloth's
  // hierarchy state.
  if (other.m_HierarchyDirty) other.RefreshTriangleHierarchy();
  m_Vertices = other.m_Vertices.data;
  m_VertexCount = other.m_VerticesCount;
  m_PreviousVertices = other.m_PreviousVertices.data ? other.m_PreviousVertices.data : other.m_Vertices.data;
  m_PreviousCount = other.m_VerticesCount;
  m_Hierarchy = other.m_TriangleHierarchy;
  if (other.m_FeatureFlags[ClothFeature::kTearable] && other.m_EdgeTable) {
    m_OtherHasTornFlags = 1;
    m_TornFlags = other.m_EdgeTable->m_TriangleFlags.data;
    m_TornCount = other.m_EdgeTable->m_TriangleFlags.count;
  }
  if (other.m_Topology == ClothObject::kGrid) {
    if (m_Hierarchy) {
      const auto* grid = static_cast<const ClothTriangleGrid*>(m_Hierarchy);
      m_OtherIsGrid = 1;
      m_OtherWidth = grid->m_Width;
      // Two triangles per cell, with one cell fewer than columns unless the row wraps: a width of
      // 5 gives 8, or 10 when wrapped. The zero check stops the unsigned subtraction from wrapping
      // round.
      m_TrianglesPerRow = grid->m_WrapX ? 2 * grid->m_Width : (grid->m_Width ? 2 * grid->m_Width - 2 : 0);
    }
  } else {
    // Any topology other than kGrid is taken to be a triangle list, and this cast depends on it.
    const auto& list = static_cast<const TriangleListCloth&>(other);
    m_Triangles = list.m_Triangles.data;
    m_TriangleCount = list.m_Triangles.count;
  }
}

f32 MeshColliderContext::Radius(u32 particle) const {
  // The per-particle table wins over the cloth-wide thickness when there is one.
  return m_Thickness ? m_Thickness->Value(particle) : m_Cloth->m_Settings.m_Thickness;
}

// Writes the valid particles of one leaf node to out and returns how many, at most four.
u32 MeshColliderContext::GatherParticles(u32 node, u32 out[4]) const {
  const ClothBoundingHierarchy* h = m_Cloth->m_ParticleHierarchy;
  const u32 count = m_Cloth->m_VerticesCount;
  u32 n = 0;
  if (m_GridWidth) {
    const auto* grid = static_cast<const ClothGridPyramid*>(h);
    // A grid leaf packs x in the low byte and y above it, and covers two by two particles. Node
    // 0x0203 is x 3, y 2, so columns 6 and 7 of rows 4 and 5; in a grid 7 wide and at least 6
    // high, column 7 is skipped and particles 34 and 41 remain.
    const u32 x = node & 0xFF, y = node >> 8;
    if (grid->m_LevelCount == 0 || x >= grid->m_Levels[0].width || y >= grid->m_Levels[0].height) return 0;
    for (u32 j = 0; j < 2; ++j) {
      for (u32 i = 0; i < 2; ++i) {
        const u32 column = 2 * x + i, row = 2 * y + j;
        if (column >= m_GridWidth || row >= grid->m_Height) continue;
        const u32 particle = column + row * m_GridWidth;
        if (particle < count) out[n++] = particle;
      }
    }
    return n;
  }
  const auto* tree = static_cast<const ClothIndexTree*>(h);
  if (tree->m_LevelCount == 0 || node >= tree->m_Levels[0].count) return 0;
  // Leaf node i owns items 4 i to 4 i + 3, and the last leaf may be cut short by the item count.
  for (u32 k = 4 * node; k < 4 * node + 4 && k < tree->m_ItemCount; ++k)
    if (tree->m_Items[k] < count) out[n++] = tree->m_Items[k];
  return n;
}

bool MeshColliderContext::TriangleAt(u32 index, Triangle& out) const {
  if (index >= m_TriangleCount || !m_Triangles) return false;
  // Once torn flags are in use, a triangle beyond their end is refused just like a torn one.
  if (m_TornFlags && (index >= m_TornCount || m_TornFlags[index])) return false;
  out.index = index;
  for (u32 k = 0; k < 3; ++k) {
    out.corner[k] = m_Triangles[3 * index + k];
    // On failure out may be partly written, so callers must use it only when the result is true.
    if (out.corner[k] >= m_VertexCount || out.corner[k] >= m_PreviousCount) return false;
  }
  return true;
}

u32 MeshColliderContext::GatherTriangles(u32 node, Triangle out[4]) const {
  u32 n = 0;
  if (m_OtherIsGrid) {
    const auto* grid = static_cast<const ClothTriangleGrid*>(m_Hierarchy);
    const u32 x = node & 0xFF, y = node >> 8;
    if (grid->m_LevelCount == 0 || x >= grid->m_Levels[0].width || y >= grid->m_Levels[0].height ||
        x >= grid->CellsX() || y >= grid->CellsY())
      return 0;
    for (u32 half = 0; half < 2; ++half) {
      // The torn flag first: a torn triangle's corners are never read.
      const u32 linear = 2 * x + half + y * m_TrianglesPerRow;
      if (m_TornFlags && (linear >= m_TornCount || m_TornFlags[linear])) continue;
      Triangle& t = out[n];
      // GetTriangle takes a packed id instead, with 512 ids per row: the same triangle is 1024 + 6
      // + 1 = 1031.
      t.index = grid->GetTriangle(y * 512 + 2 * x + half, &t.corner[0], &t.corner[1], &t.corner[2]);
      // Only the first corner is checked against the previous count, because Corners reads no
      // other previous position. A rejected triangle's slot is reused by the next one.
      if (t.corner[0] < m_VertexCount && t.corner[1] < m_VertexCount && t.corner[2] < m_VertexCount &&
          t.corner[0] < m_PreviousCount)
        ++n;
    }
    return n;
  }
  const auto* tree = static_cast<const ClothIndexTree*>(m_Hierarchy);
  if (tree->m_LevelCount == 0 || node >= tree->m_Levels[0].count) return 0;
  for (u32 k = 4 * node; k < 4 * node + 4 && k < tree->m_ItemCount; ++k)
    if (TriangleAt(tree->m_Items[k], out[n])) ++n;
  return n;
}

// Current corners move by the current translation, the previous first corner by the previous one.
// That single old corner is enough to decide which side a particle came from.
void MeshColliderContext::Corners(const Triangle& t, Vector4 corner[3], Vector4& previous) const {
  for (u32 k = 0; k < 3; ++k) m_Vertices[t.corner[k]].Add(m_Translation, &corner[k]);
  m_PreviousVertices[t.corner[0]].Add(m_PreviousTranslation, &previous);
}

void MeshColliderContext::TestSingle(const u32* particles, u32 particleCount, const Triangle* triangles,
                                     u32 triangleCount) {
  Vector4 corner[4][3];
  Vector4 previous[4];
  __m128 low[4], high[4];
  for (u32 t = 0; t < triangleCount; ++t) {
    Corners(triangles[t], corner[t], previous[t]);
    low[t] = _mm_min_ps(_mm_min_ps(corner[t][0].Load(), corner[t][1].Load()), corner[t][2].Load());
    high[t] = _mm_max_ps(_mm_max_ps(corner[t][0].Load(), corner[t][1].Load()), corner[t][2].Load());
  }
  Vector4* positions = m_Cloth->m_Vertices.data;
  const Vector4* before = m_Cloth->m_PreviousVertices.data;
  for (u32 i = 0; i < particleCount; ++i) {
    Vector4& p = positions[particles[i]];
    if (p.w < 0.0f) continue;
    const f32 t = Radius(particles[i]);
    const Vector4 r{t, t, t, 0.0f};
    for (u32 k = 0; k < triangleCount; ++k) {
      const __m128 pv = p.Load();
      if (!BoxesMeet(_mm_sub_ps(pv, r.Load()), _mm_add_ps(pv, r.Load()), low[k], high[k])) continue;
      // The first triangle that moves a particle ends its turn, so it is pushed at most once per
      // call.
      if (CollideParticleTriangle(p, before[particles[i]], corner[k][0], corner[k][1], corner[k][2], previous[k], r))
        break;
    }
  }
}

// Differs from TestSingle in that it records candidates and lets several triangles push the same
// particle.
void MeshColliderContext::TestBatch(const u32* gathered, u32 particleCount, const Triangle* gatheredTriangles,
                                    u32 triangleCount, ScratchWordArray& cache) {
  if (particleCount == 0 || triangleCount == 0) return;
  u32 particles[4];
  Triangle triangles[4];
  for (u32 k = 0; k < 4; ++k) {
    // Short groups are filled up to four by repeating the first entry, so two particles a, b
    // become a, b, a, a. Repeats are tested again and can enter the cache more than once.
    particles[k] = gathered[k < particleCount ? k : 0];
    triangles[k] = gatheredTriangles[k < triangleCount ? k : 0];
  }
  Vector4* positions = m_Cloth->m_Vertices.data;
  const Vector4* before = m_Cloth->m_PreviousVertices.data;
  Vector4 radius[4];
  __m128 low[4], high[4];
  // Starting inverted, the union takes on the first particle's box at the first step. It lets one
  // test discard a triangle for all four particles.
  __m128 unionLow = _mm_set1_ps(3.4e38f), unionHigh = _mm_set1_ps(-3.4e38f);
  for (u32 k = 0; k < 4; ++k) {
    const f32 t = Radius(particles[k]);
    radius[k] = Vector4{t, t, t, 0.0f};
    const __m128 pv = positions[particles[k]].Load();
    // These boxes are taken once, before any push, while the exact test below works on the live
    // positions.
    low[k] = _mm_sub_ps(pv, radius[k].Load());
    high[k] = _mm_add_ps(pv, radius[k].Load());
    unionLow = _mm_min_ps(unionLow, low[k]);
    unionHigh = _mm_max_ps(unionHigh, high[k]);
  }
  for (u32 t = 0; t < 4; ++t) {
    Vector4 corner[3];
    Vector4 previous;
    Corners(triangles[t], corner, previous);
    const __m128 tLow = _mm_min_ps(_mm_min_ps(corner[0].Load(), corner[1].Load()), corner[2].Load());
    const __m128 tHigh = _mm_max_ps(_mm_max_ps(corner[0].Load(), corner[1].Load()), corner[2].Load());
    if (!BoxesMeet(unionLow, unionHigh, tLow, tHigh)) continue;
    for (u32 k = 0; k < 4; ++k) {
      if (!BoxesMeet(low[k], high[k], tLow, tHigh)) continue;
      // Recorded on box overlap, before the exact test, so near misses are kept for Replay as
      // well. Particle 3 with triangle 10 becomes 196618; both numbers must stay below 65536 to be
      // split apart again. A full cache loses the record but not the collision.
      if (cache.count < cache.capacity) cache.data[cache.count++] = particles[k] * 65536u + triangles[t].index;
      CollideParticleTriangle(positions[particles[k]], before[particles[k]], corner[0], corner[1], corner[2], previous,
                              radius[k]);
    }
  }
}

void MeshColliderContext::Collide(ScratchWordArray& cache) {
  ClothBoundingHierarchy* a = m_Cloth->m_ParticleHierarchy;
  if (!a || !m_Hierarchy || !m_Vertices || !m_Cloth->m_Vertices.data || !m_Cloth->m_PreviousVertices.data) return;
  const f32 t = m_Cloth->m_Settings.m_Thickness;
  const Vector4 margin{t, t, t, 0.0f};
  Vector4 offset;
  // Corners adds the translation to the triangles, whereas the node search is given its negative.
  offset.Negate(m_Translation);
  offset.w = 0.0f;
  const bool gridA = m_GridWidth != 0;
  const bool gridB = m_OtherIsGrid != 0;
  auto run = [&](ClothNodePairFinder& finder) {
    const ClothNodePairs pairs = finder.Run(offset, margin);
    if (pairs.count == 0) return;
    bool batch = !gridA && !gridB;
    if (batch) {
      // Each node pair can add four times four entries after those already present: 10 entries and
      // 3 pairs ask for 58. The sum is 64-bit so it cannot wrap before the limit is checked. If
      // the space cannot be had, TestSingle still collides the pairs but records nothing.
      const u64 wanted = static_cast<u64>(cache.count) + 16ull * pairs.count;
      batch = wanted <= 0xFFFFFFFFull / 4 && (wanted <= cache.capacity || cache.SetCapacity(static_cast<u32>(wanted)));
    }
    u32 particles[4];
    Triangle triangles[4];
    for (u32 i = 0; i < pairs.count; ++i) {
      // The low half of a pair word is the particle node, the high half the triangle node.
      const u32 particleCount = GatherParticles(pairs.words[i] & 0xFFFF, particles);
      if (particleCount == 0) continue;
      const u32 triangleCount = GatherTriangles(pairs.words[i] >> 16, triangles);
      if (triangleCount == 0) continue;
      if (batch)
        TestBatch(particles, particleCount, triangles, triangleCount, cache);
      else
        TestSingle(particles, particleCount, triangles, triangleCount);
    }
  };
  // The finder must match the real types of both hierarchies, as the casts are unchecked and rest
  // on the two grid flags.
  if (gridA && gridB) {
    ClothGridGridPairFinder finder(*static_cast<const ClothGridPyramid*>(a),
                                   *static_cast<const ClothGridPyramid*>(m_Hierarchy));
    run(finder);
  } else if (gridA) {
    ClothGridTreePairFinder finder(*static_cast<const ClothGridPyramid*>(a),
                                   *static_cast<const ClothIndexTree*>(m_Hierarchy));
    run(finder);
  } else if (gridB) {
    ClothTreeGridPairFinder finder(*static_cast<const ClothIndexTree*>(a),
                                   *static_cast<const ClothGridPyramid*>(m_Hierarchy));
    run(finder);
  } else {
    ClothTreeTreePairFinder finder(*static_cast<const ClothIndexTree*>(a),
                                   *static_cast<const ClothIndexTree*>(m_Hierarchy));
    run(finder);
  }
}

// Goes straight to the exact test with present positions, with no node search or box test, and
// repeats entries that occur twice.
void MeshColliderContext::Replay(const u32* pairs, u32 count) {
  if (!pairs || !m_Vertices || !m_Cloth->m_Vertices.data || !m_Cloth->m_PreviousVertices.data) return;
  Vector4* positions = m_Cloth->m_Vertices.data;
  const Vector4* before = m_Cloth->m_PreviousVertices.data;
  for (u32 i = 0; i < count; ++i) {
    const u32 particle = pairs[i] >> 16;
    Triangle triangle;
    // Indices are checked again, and a triangle flagged as torn since it was recorded is skipped.
    if (particle >= m_Cloth->m_VerticesCount || !TriangleAt(pairs[i] & 0xFFFF, triangle)) continue;
    Vector4 corner[3];
    Vector4 previous;
    Corners(triangle, corner, previous);
    const f32 t = Radius(particle);
    CollideParticleTriangle(positions[particle], before[particle], corner[0], corner[1], corner[2], previous,
                            Vector4{t, t, t, 0.0f});
  }
}

}  // namespace Motion
