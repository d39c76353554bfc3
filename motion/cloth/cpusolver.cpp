/*
 * Binds one cloth to a solver for a run and works out its vertex normals in place, for grids and
 * triangle lists. Begin comes first and End last, because the methods between them use the
 * pointers that Begin keeps. A normals pass zeroes the sums, adds one unit vector per triangle to
 * its corners and scales each sum to unit length, so a large triangle weighs no more than a small
 * one.
 */
#include "motion/cloth/cpusolver.h"

#include <cmath>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/trianglelistcloth.h"

namespace Motion {

namespace {

struct Triple {
  f32 x, y, z;
};

Triple Minus(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The unit vector of v; (1, 0, 0) when v is zero (or too small to turn into one).
Triple UnitOr1(const Triple& v) {
  const f32 square = v.x * v.x + v.y * v.y + v.z * v.z;
  // Written as a negation so that a NaN square also takes the fallback; a test for square <= 0
  // would let it through.
  if (!(square > 0.0f)) return {1.0f, 0.0f, 0.0f};
  const f32 scale = 1.0f / std::sqrt(square);
  return {v.x * scale, v.y * scale, v.z * scale};
}

// The unit normal of triangle (a, b, c), (b - a) x (c - a), added to its three corners.
void AddTriangleNormal(const Vector4* p, Vector4* normals, u32 a, u32 b, u32 c) {
  const Triple u = Minus(p[b], p[a]), v = Minus(p[c], p[a]);
  // With a = (0, 0, 0), b = (1, 0, 0) and c = (0, 1, 0) this gives (0, 0, 1).
  const Triple n = UnitOr1({u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x});
  for (u32 i : {a, b, c}) {
    normals[i].x += n.x;
    normals[i].y += n.y;
    normals[i].z += n.z;
  }
}

void ClearNormals(Vector4* normals, u32 count) {
  for (u32 i = 0; i < count; ++i) normals[i] = {0.0f, 0.0f, 0.0f, 0.0f};
}

void Normalize(Vector4* normals, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const Triple n = UnitOr1({normals[i].x, normals[i].y, normals[i].z});
    normals[i] = {n.x, n.y, n.z, 0.0f};
  }
}

// The capacity is held to the padded count because the triangle-list pass writes normals up to the
// padding, past the last vertex.
bool HasNormals(const ClothObject* cloth) {
  return cloth && cloth->m_FeatureFlags[ClothFeature::kNormals] && cloth->m_Normals.data &&
         cloth->m_Normals.capacity >= PaddedParticleCount(cloth->m_VerticesCount);
}

}  // namespace

void ClothCpuSolver::Begin(ClothObject* cloth) {
  m_Cloth = cloth;
  m_Flags = &cloth->m_FeatureFlags;
  m_Settings = &cloth->m_Settings;
  m_IndexPairs = cloth->m_IndexPairs.data;
  m_IndexPairCount = cloth->m_IndexPairs.count;
  m_Collision.Begin(cloth);
}

void ClothCpuSolver::End() {
  m_Cloth = nullptr;
  m_Flags = nullptr;
  m_Settings = nullptr;
  m_Collision.End();
}

void ClothCpuSolver::Collide(const void* colliders, u32 flags) {
  if (colliders) m_Collision.Run(*static_cast<const ClothColliderList*>(colliders), flags);
}

void GridClothSolver::Begin(ClothObject* cloth) {
  ClothCpuSolver::Begin(cloth);
  m_Grid = static_cast<GridCloth*>(cloth);
}

void GridClothSolver::End() {
  ClothCpuSolver::End();
  m_Grid = nullptr;
}

void GridClothSolver::ComputeNormals() {
  if (!m_Grid || !HasNormals(m_Grid)) return;
  const u32 w = m_Grid->Width(), h = m_Grid->Height();
  const u32 count = w * h;
  // An empty grid has to leave here: with h = 0, h - 1 below would wrap to a huge row count.
  if (count == 0 || count > m_Grid->m_VerticesCount) return;
  const Vector4* p = m_Grid->m_Vertices.data;
  Vector4* normals = m_Grid->m_Normals.data;
  ClearNormals(normals, count);
  const u32 rows = h - 1 + m_Grid->WrapY(), columns = w - 1 + m_Grid->WrapX();
  for (u32 r = 0; r < rows; ++r) {
    const u32 r1 = r + 1 == h ? 0 : r + 1;
    for (u32 c = 0; c < columns; ++c) {
      const u32 c1 = c + 1 == w ? 0 : c + 1;
      // On a taller grid with w = 4 that wraps in x, the cell r = 0, c = 3 gets c1 = 0 and the
      // corners 3, 0, 7 and 4.
      const u32 a = r * w + c, b = r * w + c1, cc = r1 * w + c, d = r1 * w + c1;
      AddTriangleNormal(p, normals, a, b, cc);
      // Starting from d keeps the winding of the first triangle, so on a flat cell the two normals
      // agree instead of cancelling.
      AddTriangleNormal(p, normals, d, cc, b);
    }
  }
  Normalize(normals, count);
}

void GridClothSolver::UpdateClothBounds() {
  if (m_Grid && m_Grid->m_BoundsDirty) m_Grid->UpdateBounds();
}

void TriangleListClothSolver::Begin(ClothObject* cloth) {
  ClothCpuSolver::Begin(cloth);
  m_List = static_cast<TriangleListCloth*>(cloth);
}

void TriangleListClothSolver::End() {
  ClothCpuSolver::End();
  m_List = nullptr;
}

void TriangleListClothSolver::ComputeNormals() {
  if (!m_List || !HasNormals(m_List)) return;
  const u32 padded = PaddedParticleCount(m_List->m_VerticesCount);
  Vector4* normals = m_List->m_Normals.data;
  ClearNormals(normals, padded);
  const u16* corners = m_List->m_Triangles.data;
  // The count is in triangles, three u16 corners each.
  for (u32 t = 0; t < m_List->m_Triangles.count; ++t)
    AddTriangleNormal(m_List->m_Vertices.data, normals, corners[3 * t], corners[3 * t + 1], corners[3 * t + 2]);
  Normalize(normals, padded);
}

void TriangleListClothSolver::UpdateClothBounds() {
  if (m_List) m_List->UpdateBounds();
}

void ComputeInitialNormals(ClothObject& cloth) {
  if (cloth.m_Topology == ClothObject::kGrid) {
    GridClothSolver solver;
    solver.Begin(&cloth);
    solver.ComputeNormals();
    solver.End();
  } else {
    TriangleListClothSolver solver;
    solver.Begin(&cloth);
    solver.ComputeNormals();
    solver.End();
  }
}

}  // namespace Motion
