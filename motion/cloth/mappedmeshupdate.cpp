// The mapped-mesh update of both solvers: every render vertex from its particle triangle,
// barycentric pair and distance along the interpolated particle normal; its normal (and
// with the tangent-frame flag its tangent and binormal) from the same encoding,
// normalised by the reciprocal square-root estimate. Eight vertices a pass, the tables
// dequantised sixteen bytes at a time, then the rest one at a time.
#include <cstring>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/mappedmesh.h"
#include "motion/cloth/trianglelistcloth.h"

namespace Motion {

namespace {

// The three corners of a render vertex's triangle.
struct Corners {
  u32 c0, c1, c2;
};

// A grid triangle id: row in bits 9 to 15, column in bits 1 to 8, half in bit 0; half 0
// (base, base + 1, base + W), half 1 (base + 1, base + W + 1, base + W), base = r W + c.
// The closing cells of a wrapping grid (column W - 1, row H - 1) wrap to column and row 0,
// so no corner lies past the grid.
struct GridCorners {
  u32 w, h;
  Corners operator()(u16 id) const {
    const u32 r = (id >> 9) % h, c = ((id >> 1) & 0xFF) % w;
    const u32 c1 = c + 1 < w ? c + 1 : 0, r1 = r + 1 < h ? r + 1 : 0;
    if (id & 1) return {r * w + c1, r1 * w + c1, r1 * w + c};
    return {r * w + c, r * w + c1, r1 * w + c};
  }
};

// A triangle-list id: the stored triangle (ids were checked against the count at read).
struct ListCorners {
  const u16* triangles;
  u32 count;
  Corners operator()(u16 id) const {
    const u32 t = id < count ? id : 0;
    return {triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]};
  }
};

// Sixteen bytes of a table dequantised into sixteen floats.
inline void Dequantize16(const u8* bytes, const QuantizedTable& table, f32 out[16]) {
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_unpacklo_epi8(raw, zero), high = _mm_unpackhi_epi8(raw, zero);
  const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                            _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
  const __m128 scale = _mm_set1_ps(table.scale), offset = _mm_set1_ps(table.offset);
  for (u32 i = 0; i < 4; ++i) _mm_storeu_ps(out + 4 * i, _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(words[i]), scale), offset));
}

inline void StoreXyz(const __m128 v, u8* at) {
  alignas(16) f32 lanes[4];
  _mm_store_ps(lanes, v);
  std::memcpy(at, lanes, 12);
}

// The encoded direction a P0 + b P1 - (a + b) P2 + e m, normalised by the estimate.
inline __m128 Direction(f32 a, f32 b, f32 e, __m128 p0, __m128 p1, __m128 p2, __m128 m) {
  const __m128 av = _mm_set1_ps(a), bv = _mm_set1_ps(b);
  const __m128 cv = _mm_xor_ps(_mm_add_ps(av, bv), _mm_set1_ps(-0.0f));
  Vector4 d;
  d.Store(_mm_add_ps(_mm_add_ps(_mm_mul_ps(av, p0), _mm_mul_ps(bv, p1)),
                     _mm_add_ps(_mm_mul_ps(cv, p2), _mm_mul_ps(_mm_set1_ps(e), m))));
  d.NormalizeEstimate();
  return d.Load();
}

// The values of one vertex: (u, v), d, (a, b), e, and with the frame the tangent's and
// binormal's pairs and values.
struct VertexValues {
  f32 u, v, d, a, b, e;
  f32 ta, tb, te, ba, bb, be;
};

// The output cursors, each advanced by its stride per vertex.
struct Outputs {
  u8* at[4];
  u32 stride[4];
};

template <bool kFrame>
inline void WriteVertex(const Vector4* x, const Vector4* normals, const Corners& c, const VertexValues& q,
                        Outputs& out) {
  const __m128 p0 = x[c.c0].Load(), p1 = x[c.c1].Load(), p2 = x[c.c2].Load();
  const __m128 u = _mm_set1_ps(q.u), v = _mm_set1_ps(q.v), w = _mm_set1_ps((1.0f - q.u) - q.v);
  const __m128 m = _mm_add_ps(_mm_add_ps(_mm_mul_ps(u, normals[c.c0].Load()), _mm_mul_ps(v, normals[c.c1].Load())),
                              _mm_mul_ps(w, normals[c.c2].Load()));
  const __m128 position = _mm_add_ps(_mm_add_ps(_mm_mul_ps(u, p0), _mm_mul_ps(v, p1)),
                                     _mm_add_ps(_mm_mul_ps(w, p2), _mm_mul_ps(_mm_set1_ps(q.d), m)));
  StoreXyz(position, out.at[0]);
  StoreXyz(Direction(q.a, q.b, q.e, p0, p1, p2, m), out.at[1]);
  if constexpr (kFrame) {
    StoreXyz(Direction(q.ta, q.tb, q.te, p0, p1, p2, m), out.at[2]);
    StoreXyz(Direction(q.ba, q.bb, q.be, p0, p1, p2, m), out.at[3]);
  }
  for (u32 i = 0; i < (kFrame ? 4u : 2u); ++i) out.at[i] += out.stride[i];
}

// Whether the mesh's tables hold every value of its n vertices.
bool TablesHold(const ClothMappedMesh& mesh, u32 n) {
  if (!mesh.m_TriangleIds || mesh.m_TriangleIdCount < n) return false;
  const u32 tables = mesh.HasTangentFrame() ? 8u : 4u;
  for (u32 i = 0; i < tables; ++i) {
    const QuantizedTable& table = mesh.Table(i);
    const u64 needed = i % 2 == 0 ? (2ull * n + 15) / 16 * 16 : n;
    if (n > 0 && (!table.bytes || 16ull * table.units < needed)) return false;
  }
  return true;
}

template <bool kFrame, class CornerOf>
void UpdateMesh(const ClothObject& cloth, const ClothMappedMesh& mesh, const CornerOf& cornerOf) {
  const u32 n = mesh.VertexCount();
  const Vector4* x = cloth.m_Vertices.data;
  const Vector4* normals = cloth.m_Normals.data;
  Outputs out = {{reinterpret_cast<u8*>(mesh.m_MappedVertices), reinterpret_cast<u8*>(mesh.m_MappedNormals),
                  reinterpret_cast<u8*>(mesh.m_MappedTangents), reinterpret_cast<u8*>(mesh.m_MappedBinormals)},
                 {mesh.m_VertexStride, mesh.m_NormalStride, mesh.m_TangentStride, mesh.m_BinormalStride}};
  const QuantizedTable* t = &mesh.m_BarycentricCoordinates;  // the tables in block order
  const u32 passes = n / 8;
  for (u32 j = 0; j < passes; ++j) {
    // Pair tables: sixteen elements from 16 j (firsts and seconds of 8 j to 8 j + 3, then
    // of 8 j + 4 to 8 j + 7); one-value tables: half of block j / 2.
    alignas(16) f32 pairs[kFrame ? 4 : 2][16];
    alignas(16) f32 singles[kFrame ? 4 : 2][16];
    for (u32 k = 0; k < (kFrame ? 4u : 2u); ++k) {
      Dequantize16(t[2 * k].bytes + 16u * j, t[2 * k], pairs[k]);
      Dequantize16(t[2 * k + 1].bytes + 16u * (j / 2), t[2 * k + 1], singles[k]);
    }
    const u32 half = (j % 2) * 8;
    for (u32 group = 0; group < 2; ++group) {
      for (u32 lane = 0; lane < 4; ++lane) {
        const u32 first = 8 * group + lane, second = first + 4, single = half + 4 * group + lane;
        VertexValues q{};
        q.u = pairs[0][first];
        q.v = pairs[0][second];
        q.d = singles[0][single];
        q.a = pairs[1][first];
        q.b = pairs[1][second];
        q.e = singles[1][single];
        if constexpr (kFrame) {
          q.ta = pairs[2][first];
          q.tb = pairs[2][second];
          q.te = singles[2][single];
          q.ba = pairs[3][first];
          q.bb = pairs[3][second];
          q.be = singles[3][single];
        }
        WriteVertex<kFrame>(x, normals, cornerOf(mesh.m_TriangleIds[8 * j + 4 * group + lane]), q, out);
      }
    }
  }
  for (u32 k = 8 * passes; k < n; ++k) {
    const u32 first = PairTableFirstIndex(k), second = PairTableSecondIndex(k);
    VertexValues q{};
    q.u = t[0].Value(first);
    q.v = t[0].Value(second);
    q.d = t[1].Value(k);
    q.a = t[2].Value(first);
    q.b = t[2].Value(second);
    q.e = t[3].Value(k);
    if constexpr (kFrame) {
      q.ta = t[4].Value(first);
      q.tb = t[4].Value(second);
      q.te = t[5].Value(k);
      q.ba = t[6].Value(first);
      q.bb = t[6].Value(second);
      q.be = t[7].Value(k);
    }
    WriteVertex<kFrame>(x, normals, cornerOf(mesh.m_TriangleIds[k]), q, out);
  }
}

// The mesh at index of a cloth with normals, outputs and whole tables; nothing otherwise.
const ClothMappedMesh* Updatable(const ClothObject* cloth, u32 index) {
  if (!cloth || index >= cloth->m_MappedMeshes.count || !cloth->m_Normals.data ||
      cloth->m_Normals.capacity < cloth->m_VerticesCount || cloth->m_VerticesCount == 0)
    return nullptr;
  const ClothMappedMesh* mesh = cloth->m_MappedMeshes[index];
  if (!mesh || !mesh->HasOutputs() || !TablesHold(*mesh, mesh->VertexCount())) return nullptr;
  return mesh;
}

template <class CornerOf>
void Update(const ClothObject& cloth, const ClothMappedMesh& mesh, const CornerOf& cornerOf) {
  if (mesh.HasTangentFrame())
    UpdateMesh<true>(cloth, mesh, cornerOf);
  else
    UpdateMesh<false>(cloth, mesh, cornerOf);
}

}  // namespace

void GridClothSolver::UpdateMappedMesh(u32 index) {
  const ClothMappedMesh* mesh = Updatable(m_Grid, index);
  const u32 w = m_Grid ? m_Grid->Width() : 0, h = m_Grid ? m_Grid->Height() : 0;
  if (!mesh || w == 0 || h == 0 || w * h > m_Grid->m_VerticesCount) return;
  Update(*m_Grid, *mesh, GridCorners{w, h});
}

void TriangleListClothSolver::UpdateMappedMesh(u32 index) {
  const ClothMappedMesh* mesh = Updatable(m_List, index);
  if (!mesh || m_List->m_Triangles.count == 0) return;
  // Triangle corners were checked against the particles at read.
  Update(*m_List, *mesh, ListCorners{m_List->m_Triangles.data, m_List->m_Triangles.count});
}

}  // namespace Motion
