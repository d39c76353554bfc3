#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/mappedmesh.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::ClothFeatureFlags;
using Motion::ClothMappedMesh;
using Motion::ClothObject;
using Motion::GridCloth;
using Motion::TriangleListCloth;
using Motion::Vector4;

class MotionClothMappedMesh : public RunningMotionLibrary {};

constexpr f32 kUntouched = -12345.0f;

ClothFeatureFlags MeshFlags() {
  ClothFeatureFlags flags{};
  flags[7] = 1;
  flags[20] = 1;  // normals
  flags[23] = 1;  // one mapped mesh
  return flags;
}

// Output buffers for n vertices at a stride (in floats), filled with kUntouched; room for
// one element more, which must stay untouched.
struct Buffers {
  Buffers(u32 n, u32 strideFloats, bool frame) : stride(strideFloats) {
    for (u32 i = 0; i < (frame ? 4u : 2u); ++i) data[i].assign(static_cast<size_t>(n + 1) * stride, kUntouched);
  }
  Motion::ClothMappedMeshDescriptor Descriptor(u32 n, bool frame) {
    Motion::ClothMappedMeshDescriptor d{};
    for (u32 i = 0; i < 4; ++i) d.outputs[i] = data[i].empty() ? nullptr : data[i].data();
    d.countWord = n | (frame ? ClothMappedMesh::kTangentFrame : 0u);
    for (u16& s : d.strides) s = static_cast<u16>(4 * stride);
    return d;
  }
  const f32* At(u32 output, u32 k) const { return data[output].data() + static_cast<size_t>(k) * stride; }
  std::vector<f32> data[4];
  u32 stride;
};

// The grid's or the list's corners of triangle id, as the update reads them.
struct CornerSet {
  u32 c[3];
};

// The update in double precision with exact square roots, vertex k into out[output][3].
void Reference(const ClothObject& cloth, const ClothMappedMesh& mesh, u32 k, const CornerSet& corners,
               double out[4][3]) {
  const Vector4* p = cloth.m_Vertices.data;
  const Vector4* nrm = cloth.m_Normals.data;
  const u32 first = Motion::PairTableFirstIndex(k), second = Motion::PairTableSecondIndex(k);
  auto value = [](const Motion::QuantizedTable& t, u32 i) {
    return static_cast<double>(t.bytes[i]) * t.scale + t.offset;
  };
  const double u = value(mesh.Table(0), first), v = value(mesh.Table(0), second), w = 1.0 - u - v;
  double m[3];
  for (u32 a = 0; a < 3; ++a) m[a] = u * nrm[corners.c[0]][a] + v * nrm[corners.c[1]][a] + w * nrm[corners.c[2]][a];
  const double d = value(mesh.Table(1), k);
  for (u32 a = 0; a < 3; ++a)
    out[0][a] = u * p[corners.c[0]][a] + v * p[corners.c[1]][a] + w * p[corners.c[2]][a] + d * m[a];
  for (u32 o = 1; o < (mesh.HasTangentFrame() ? 4u : 2u); ++o) {
    const double a = value(mesh.Table(2 * o), first), b = value(mesh.Table(2 * o), second);
    const double e = value(mesh.Table(2 * o + 1), k);
    double length = 0;
    for (u32 i = 0; i < 3; ++i) {
      out[o][i] = a * p[corners.c[0]][i] + b * p[corners.c[1]][i] - (a + b) * p[corners.c[2]][i] + e * m[i];
      length += out[o][i] * out[o][i];
    }
    for (u32 i = 0; i < 3; ++i) out[o][i] /= std::sqrt(length);
  }
}

CornerSet GridCornersOf(u32 w, u16 id) {
  const u32 base = (id >> 9) * w + ((id >> 1) & 0xFF);
  if (id & 1) return {{base + 1, base + w + 1, base + w}};
  return {{base, base + 1, base + w}};
}

// A W x H grid with a wavy surface, its normals computed, and one mapped mesh of n
// vertices on random cells with random table bytes.
struct GridMesh {
  GridMesh(u32 w, u32 h, u32 n, bool frame, u32 strideFloats, u32 seed)
      : buffers(n, strideFloats, frame), descriptor(buffers.Descriptor(n, frame)) {
    cloth = std::make_unique<GridCloth>(w, h, MeshFlags(), 0, 0, &descriptor, 0);
    std::mt19937 random(seed);
    for (u32 i = 0; i < w * h; ++i)
      cloth->m_Vertices.data[i] = {0.3f * (i % w), 0.3f * (i / w), 0.1f * std::sin(static_cast<f32>(i)), 0};
    Motion::ComputeInitialNormals(*cloth);
    ClothMappedMesh& m = mesh();
    for (u32 k = 0; k < n; ++k) {
      const u32 r = random() % (h - 1), c = random() % (w - 1);
      m.m_TriangleIds[k] = static_cast<u16>(r << 9 | c << 1 | (random() & 1));
    }
    for (u32 t = 0; t < ClothMappedMesh::kTables; ++t) {
      Motion::QuantizedTable& table = m.Table(t);
      if (!table.bytes) continue;
      table.scale = 1.0f / 255.0f;
      table.offset = t % 2 ? -0.5f : 0.0f;
      for (u32 i = 0; i < 16u * table.units; ++i) table.bytes[i] = static_cast<u8>(random());
    }
  }
  ClothMappedMesh& mesh() { return *cloth->m_MappedMeshes[0]; }
  void Update() {
    Motion::GridClothSolver solver;
    solver.Begin(cloth.get());
    solver.UpdateMappedMesh(0);
    solver.End();
  }
  // Every written vertex within tolerance of the reference; element n untouched.
  void Check(f32 tolerance, const char* what) {
    ClothMappedMesh& m = mesh();
    const u32 n = m.VertexCount();
    for (u32 k = 0; k < n; ++k) {
      double expected[4][3];
      Reference(*cloth, m, k, GridCornersOf(cloth->Width(), m.m_TriangleIds[k]), expected);
      for (u32 o = 0; o < (m.HasTangentFrame() ? 4u : 2u); ++o)
        for (u32 a = 0; a < 3; ++a)
          ASSERT_NEAR(expected[o][a], buffers.At(o, k)[a], tolerance) << what << " vertex " << k << " output " << o;
    }
    for (u32 o = 0; o < (m.HasTangentFrame() ? 4u : 2u); ++o)
      for (u32 a = 0; a < buffers.stride; ++a) EXPECT_EQ(kUntouched, buffers.At(o, n)[a]) << what << " past the end";
  }
  Buffers buffers;
  Motion::ClothMappedMeshDescriptor descriptor;
  std::unique_ptr<GridCloth> cloth;
};

// The pass-and-tail split: 0 writes nothing, 1 to 7 only the tail, 8 no tail, 9 and 17
// one or two passes and the tail; with and without the tangent frame; every vertex as
// the reference gives it, the element after the last untouched.
TEST_F(MotionClothMappedMesh, PassesAndTail) {
  for (bool frame : {false, true})
    for (u32 n : {0u, 1u, 7u, 8u, 9u, 17u}) {
      GridMesh g(6, 5, n, frame, 3, n + 31 * frame);
      g.Update();
      g.Check(2e-3f, frame ? "frame" : "no frame");
    }
}

// Stride 12 packs the outputs; stride 32 writes bytes 0 to 11 of each element and leaves
// the other 20 alone. Without the tangent frame the (null) tangent outputs are never
// touched.
TEST_F(MotionClothMappedMesh, StridesAndNullTangents) {
  GridMesh packed(5, 5, 9, false, 3, 3);
  packed.Update();
  packed.Check(2e-3f, "stride 12");
  EXPECT_EQ(nullptr, packed.mesh().m_MappedTangents);
  GridMesh spaced(5, 5, 9, true, 8, 3);
  spaced.Update();
  spaced.Check(2e-3f, "stride 32");
  for (u32 o = 0; o < 4; ++o)
    for (u32 k = 0; k < 9; ++k)
      for (u32 a = 3; a < 8; ++a) EXPECT_EQ(kUntouched, spaced.buffers.At(o, k)[a]) << o << " " << k;
}

// Pair (1, 0) lies on c0, raised by d along N0; half 1 of cell (r, c) uses (rW + c + 1,
// rW + c + W + 1, rW + c + W); a = b = 0, e = 1 gives the unit interpolated normal.
TEST_F(MotionClothMappedMesh, SingleVertexCases) {
  GridMesh g(4, 3, 2, false, 3, 5);
  ClothMappedMesh& m = g.mesh();
  for (u32 t = 0; t < 4; ++t) {
    m.Table(t).scale = 0.01f;
    m.Table(t).offset = 0.0f;
    std::memset(m.Table(t).bytes, 0, 16u * m.Table(t).units);
  }
  // Vertex 0: cell (1, 2) half 1, pair (1, 0), d = 0.5, normal pair (0, 0), e = 1.
  m.m_TriangleIds[0] = 1 << 9 | 2 << 1 | 1;
  m.Table(0).bytes[Motion::PairTableFirstIndex(0)] = 100;
  m.Table(1).bytes[0] = 50;
  m.Table(3).bytes[0] = 100;
  // Vertex 1: cell (0, 0) half 1 with pair (0, 0): on corner c2 = W.
  m.m_TriangleIds[1] = 1;
  g.Update();
  const u32 c0 = 1 * 4 + 2 + 1;
  const Vector4& p0 = g.cloth->m_Vertices.data[c0];
  const Vector4& n0 = g.cloth->m_Normals.data[c0];
  for (u32 a = 0; a < 3; ++a) {
    EXPECT_NEAR(p0[a] + 0.5f * n0[a], g.buffers.At(0, 0)[a], 1e-5f) << a;
    EXPECT_NEAR(n0[a], g.buffers.At(1, 0)[a], 1e-3f) << a;
    EXPECT_NEAR(g.cloth->m_Vertices.data[4][a], g.buffers.At(0, 1)[a], 1e-5f) << a;
  }
  const f32* normal = g.buffers.At(1, 0);
  EXPECT_NEAR(1.0f, std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]), 4e-4f);
}

// Property: grid and triangle-list meshes of random sizes agree with the double-precision
// reference within 1e-3, and every direction is unit within 0.04 percent.
TEST_F(MotionClothMappedMesh, BothKindsMatchTheReference) {
  for (u32 seed = 0; seed < 4; ++seed) {
    const u32 n = 20 + 13 * seed;
    GridMesh g(7 + seed, 6, n, seed % 2 == 1, 3, 100 + seed);
    g.Update();
    g.Check(1e-3f, "grid");
    for (u32 k = 0; k < n; ++k) {
      const f32* d = g.buffers.At(1, k);
      EXPECT_NEAR(1.0f, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 4e-4f) << k;
    }

    // The same particles as a triangle list of the grid's triangles.
    const GridCloth& grid = *g.cloth;
    const u32 particles = grid.m_VerticesCount, triangles = grid.GetTriangleCount();
    Buffers buffers(n, 3, seed % 2 == 1);
    Motion::ClothMappedMeshDescriptor descriptor = buffers.Descriptor(n, seed % 2 == 1);
    TriangleListCloth list(particles, triangles, 0, 0, 0, MeshFlags(), &descriptor, 0);
    ASSERT_TRUE(list.IsComplete());
    std::memcpy(static_cast<void*>(list.m_Vertices.data), grid.m_Vertices.data, 16u * particles);
    std::memcpy(static_cast<void*>(list.m_Normals.data), grid.m_Normals.data, 16u * particles);
    std::mt19937 random(seed);
    for (u32 t = 0; t < triangles; ++t)
      for (u32 i = 0; i < 3; ++i) list.m_Triangles.data[3 * t + i] = static_cast<u16>(random() % particles);
    ClothMappedMesh& m = *list.m_MappedMeshes[0];
    for (u32 t = 0; t < ClothMappedMesh::kTables; ++t) {
      const Motion::QuantizedTable& from = g.mesh().Table(t);
      Motion::QuantizedTable& to = m.Table(t);
      if (!to.bytes) continue;
      to.scale = from.scale;
      to.offset = from.offset;
      std::memcpy(to.bytes, from.bytes, 16u * to.units);
    }
    for (u32 k = 0; k < n; ++k) m.m_TriangleIds[k] = static_cast<u16>(random() % triangles);
    Motion::TriangleListClothSolver solver;
    solver.Begin(&list);
    solver.UpdateMappedMesh(0);
    solver.End();
    for (u32 k = 0; k < n; ++k) {
      const u16* c = list.m_Triangles.data + 3 * m.m_TriangleIds[k];
      double expected[4][3];
      Reference(list, m, k, {{c[0], c[1], c[2]}}, expected);
      for (u32 o = 0; o < (m.HasTangentFrame() ? 4u : 2u); ++o)
        for (u32 a = 0; a < 3; ++a) {
          // A random triangle may be degenerate: its directions have no reference.
          if (!std::isfinite(expected[o][a])) continue;
          ASSERT_NEAR(expected[o][a], buffers.At(o, k)[a], 1e-3) << "list vertex " << k << " output " << o;
        }
    }
  }
}

// SetOutputs: a mesh read from data gets its buffers; a count word other than its own, a
// missing buffer or a stride below 12 is refused; a mesh without outputs is skipped.
TEST_F(MotionClothMappedMesh, SetOutputs) {
  GridMesh g(4, 4, 9, false, 3, 9);
  ClothMappedMesh& m = g.mesh();
  std::vector<f32> positions(27, kUntouched), normals(27, kUntouched);
  EXPECT_FALSE(m.SetOutputs(positions.data(), normals.data(), nullptr, nullptr, 8, 12, 12, 0, 0));
  EXPECT_FALSE(m.SetOutputs(positions.data(), nullptr, nullptr, nullptr, 9, 12, 12, 0, 0));
  EXPECT_FALSE(m.SetOutputs(positions.data(), normals.data(), nullptr, nullptr, 9, 8, 12, 0, 0));
  EXPECT_FALSE(m.SetOutputs(positions.data(), normals.data(), nullptr, nullptr, 9 | ClothMappedMesh::kTangentFrame, 12,
                            12, 12, 12));
  m.m_MappedVertices = nullptr;  // as read from data
  g.Update();
  for (u32 o = 0; o < 2; ++o) EXPECT_EQ(kUntouched, g.buffers.At(o, 0)[0]);
  ASSERT_TRUE(m.SetOutputs(positions.data(), normals.data(), nullptr, nullptr, 9, 12, 12, 0, 0));
  g.Update();
  double expected[4][3];
  Reference(*g.cloth, m, 8, GridCornersOf(4, m.m_TriangleIds[8]), expected);
  for (u32 a = 0; a < 3; ++a) EXPECT_NEAR(expected[0][a], positions[24 + a], 1e-3);
}

// NormalizeEstimate: unit within the estimate's precision; a zero vector stays zero.
TEST_F(MotionClothMappedMesh, NormalizeEstimate) {
  Vector4 v = {3, 0, 4, 2};
  v.NormalizeEstimate();
  EXPECT_NEAR(0.6f, v.x, 4e-4f);
  EXPECT_NEAR(0.8f, v.z, 4e-4f);
  Vector4 zero = {0, 0, 0, 5};
  zero.NormalizeEstimate();
  EXPECT_EQ(0.0f, zero.x);
  EXPECT_EQ(0.0f, zero.w);
}

}  // namespace
