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
    u32 r = id >> 9, c = (id >> 1) & 0xFF;
    r = r < h ? r : 0;
    c = c < w ? c : 0;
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

// Sixteen bytes of a table dequantised into four vectors of four values.
[[gnu::always_inline]] inline void Dequantize16(const u8* bytes, const QuantizedTable& table, __m128 out[4]) {
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_unpacklo_epi8(raw, zero), high = _mm_unpackhi_epi8(raw, zero);
  const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                            _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
  const __m128 scale = _mm_set1_ps(table.scale), offset = _mm_set1_ps(table.offset);
  for (u32 i = 0; i < 4; ++i) out[i] = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(words[i]), scale), offset);
}

[[gnu::always_inline]] inline void StoreXyz(const __m128 v, u8* at) {
  _mm_storel_pi(reinterpret_cast<__m64*>(at), v);
  _mm_store_ss(reinterpret_cast<f32*>(at + 8), _mm_movehl_ps(v, v));
}

// The encoded direction a P0 + b P1 - (a + b) P2 + e m, normalised by the estimate (a,
// b and e splatted).
[[gnu::always_inline]] inline __m128 Direction(__m128 a, __m128 b, __m128 e, __m128 p0, __m128 p1, __m128 p2,
                                               __m128 m) {
  const __m128 c = _mm_xor_ps(_mm_add_ps(a, b), _mm_set1_ps(-0.0f));
  Vector4 d;
  d.Store(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, p0), _mm_mul_ps(b, p1)), _mm_add_ps(_mm_mul_ps(c, p2), _mm_mul_ps(e, m))));
  d.NormalizeEstimate();
  return d.Load();
}

// The values of one vertex, each splatted: (u, v), d, then per direction (normal, and with
// the frame tangent and binormal) its pair and value.
struct VertexValues {
  __m128 u, v, d;
  __m128 pair[3][2];
  __m128 value[3];
};

// The output cursors, each advanced by its stride per vertex.
struct Outputs {
  u8* at[4];
  u32 stride[4];
};

template <bool kFrame>
[[gnu::always_inline]] inline void WriteVertex(const Vector4* x, const Vector4* normals, const Corners& c,
                                               const VertexValues& q, Outputs& out) {
  const __m128 p0 = x[c.c0].Load(), p1 = x[c.c1].Load(), p2 = x[c.c2].Load();
  const __m128 w = _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(1.0f), q.u), q.v);
  const __m128 m = _mm_add_ps(_mm_add_ps(_mm_mul_ps(q.u, normals[c.c0].Load()), _mm_mul_ps(q.v, normals[c.c1].Load())),
                              _mm_mul_ps(w, normals[c.c2].Load()));
  const __m128 position = _mm_add_ps(_mm_add_ps(_mm_mul_ps(q.u, p0), _mm_mul_ps(q.v, p1)),
                                     _mm_add_ps(_mm_mul_ps(w, p2), _mm_mul_ps(q.d, m)));
  StoreXyz(position, out.at[0]);
  for (u32 o = 0; o < (kFrame ? 3u : 1u); ++o)
    StoreXyz(Direction(q.pair[o][0], q.pair[o][1], q.value[o], p0, p1, p2, m), out.at[1 + o]);
  for (u32 i = 0; i < (kFrame ? 4u : 2u); ++i) out.at[i] += out.stride[i];
}

// Three components of four vertices, one vector each.
struct Lanes3 {
  __m128 x, y, z;
};

// The corner vectors of four vertices turned into components.
[[gnu::always_inline]] inline Lanes3 Gather(const Vector4* a, const u32 (&index)[4]) {
  __m128 r0 = a[index[0]].Load(), r1 = a[index[1]].Load(), r2 = a[index[2]].Load(), r3 = a[index[3]].Load();
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  return {r0, r1, r2};
}

// u a + v b + w c per component.
[[gnu::always_inline]] inline Lanes3 Blend(__m128 u, const Lanes3& a, __m128 v, const Lanes3& b, __m128 w,
                                           const Lanes3& c) {
  return {_mm_add_ps(_mm_add_ps(_mm_mul_ps(u, a.x), _mm_mul_ps(v, b.x)), _mm_mul_ps(w, c.x)),
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(u, a.y), _mm_mul_ps(v, b.y)), _mm_mul_ps(w, c.y)),
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(u, a.z), _mm_mul_ps(v, b.z)), _mm_mul_ps(w, c.z))};
}

// Writes the four vertices' x, y and z at the cursor, stride apart; the cursor advances
// by four strides.
[[gnu::always_inline]] inline void StoreFour(const Lanes3& v, u8*& at, u32 stride) {
  __m128 r0 = v.x, r1 = v.y, r2 = v.z, r3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  StoreXyz(r0, at);
  StoreXyz(r1, at + stride);
  StoreXyz(r2, at + 2 * stride);
  StoreXyz(r3, at + 3 * stride);
  at += 4 * stride;
}

// The direction a P0 + b P1 - (a + b) P2 + e m of four vertices, each normalised by the
// estimate ((y y + x x) + z z); a zero one stays zero.
[[gnu::always_inline]] inline Lanes3 DirectionFour(__m128 a, __m128 b, __m128 e, const Lanes3& p0, const Lanes3& p1,
                                                   const Lanes3& p2, const Lanes3& m) {
  const __m128 c = _mm_xor_ps(_mm_add_ps(a, b), _mm_set1_ps(-0.0f));
  const __m128 one = _mm_set1_ps(1.0f);
  const Lanes3 base = Blend(a, p0, b, p1, c, p2);
  const Lanes3 d = Blend(one, base, e, m, _mm_setzero_ps(), base);
  const __m128 square = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d.y, d.y), _mm_mul_ps(d.x, d.x)), _mm_mul_ps(d.z, d.z));
  const __m128 r = _mm_and_ps(_mm_rsqrt_ps(square), _mm_cmpgt_ps(square, _mm_setzero_ps()));
  return {_mm_mul_ps(d.x, r), _mm_mul_ps(d.y, r), _mm_mul_ps(d.z, r)};
}

// Four vertices at once: their corners gathered into components, the values of the four
// in the lanes of firsts, seconds and singles (position, normal, tangent, binormal).
template <bool kFrame, class CornerOf>
[[gnu::always_inline]] inline void WriteFour(const Vector4* x, const Vector4* normals, const CornerOf& cornerOf,
                                             const u16* ids, const __m128 (&firsts)[4], const __m128 (&seconds)[4],
                                             const __m128 (&singles)[4], Outputs& out) {
  u32 i0[4], i1[4], i2[4];
  for (u32 k = 0; k < 4; ++k) {
    const Corners c = cornerOf(ids[k]);
    i0[k] = c.c0;
    i1[k] = c.c1;
    i2[k] = c.c2;
  }
  const Lanes3 p0 = Gather(x, i0), p1 = Gather(x, i1), p2 = Gather(x, i2);
  const __m128 u = firsts[0], v = seconds[0];
  const __m128 w = _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(1.0f), u), v);
  const Lanes3 m = Blend(u, Gather(normals, i0), v, Gather(normals, i1), w, Gather(normals, i2));
  const Lanes3 place = Blend(u, p0, v, p1, w, p2);
  const __m128 one = _mm_set1_ps(1.0f);
  StoreFour(Blend(one, place, singles[0], m, _mm_setzero_ps(), place), out.at[0], out.stride[0]);
  for (u32 o = 1; o < (kFrame ? 4u : 2u); ++o)
    StoreFour(DirectionFour(firsts[o], seconds[o], singles[o], p0, p1, p2, m), out.at[o], out.stride[o]);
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
  constexpr u32 kDirections = kFrame ? 4u : 2u;
  for (u32 j = 0; j < passes; ++j) {
    // Pair tables: sixteen elements from 16 j (firsts and seconds of 8 j to 8 j + 3, then
    // of 8 j + 4 to 8 j + 7); one-value tables: half of block j / 2.
    __m128 pairs[kDirections][4], singles[kDirections][4];
    for (u32 k = 0; k < kDirections; ++k) {
      Dequantize16(t[2 * k].bytes + 16u * j, t[2 * k], pairs[k]);
      Dequantize16(t[2 * k + 1].bytes + 16u * (j / 2), t[2 * k + 1], singles[k]);
    }
    const u32 half = (j % 2) * 2;
    const u16* ids = mesh.m_TriangleIds + 8 * j;
    for (u32 group = 0; group < 2; ++group) {
      __m128 firsts[4], seconds[4], values[4];
      for (u32 k = 0; k < 4; ++k) {
        const u32 table = k < kDirections ? k : 0;
        firsts[k] = pairs[table][2 * group];
        seconds[k] = pairs[table][2 * group + 1];
        values[k] = singles[table][half + group];
      }
      WriteFour<kFrame>(x, normals, cornerOf, ids + 4 * group, firsts, seconds, values, out);
    }
  }
  for (u32 k = 8 * passes; k < n; ++k) {
    const u32 first = PairTableFirstIndex(k), second = PairTableSecondIndex(k);
    VertexValues q;
    q.u = _mm_set1_ps(t[0].Value(first));
    q.v = _mm_set1_ps(t[0].Value(second));
    q.d = _mm_set1_ps(t[1].Value(k));
    for (u32 o = 0; o < kDirections - 1; ++o) {
      q.pair[o][0] = _mm_set1_ps(t[2 + 2 * o].Value(first));
      q.pair[o][1] = _mm_set1_ps(t[2 + 2 * o].Value(second));
      q.value[o] = _mm_set1_ps(t[3 + 2 * o].Value(k));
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
