// The device form of the geometric visual: the source triangles are gathered into material
// batches, their corners welded into distinct vertices, the vertices packed into the static
// vertex chunk "Internal/geom" in the visual's vertex format, and the corner indices put
// into a range list with one draw range per batch.
#include <cmath>
#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/containers/inthashmap.h"
#include "engine/base/memory/allocator.h"
#include "keel/core/debugoutput.h"
#include "platform/d3d9/d3dx9.h"

namespace {

// 1 / 32767^2 as the nearest float: the decode scale of compressed positions.
constexpr f32 kGeomBuildDecodeScale = 9.313794e-10f;
// The tolerances are absolute and apply to each component on its own. The position tolerance also
// sets the cell size of the welder's grid, here 0.0004 units.
constexpr f32 kGeomBuildPositionTolerance = 0.0001f;
constexpr f32 kGeomBuildNormalTolerance = 0.00001f;
constexpr f32 kGeomBuildTangentTolerance = 0.00001f;
constexpr f32 kGeomBuildUVTolerance = 0.001f;
constexpr f32 kGeomBuildWeightTolerance = 0.01f;

// A working copy of one element's triangles drawn with one material.
struct GeomBuildBatch {
  u16 material;
  u16 flags;
  u16 secondMaterial;
  const char* name;
  // Reported in the batch's draw range. When batches merge, the earlier one's element stands for
  // both.
  u32 sourceElement;
  std::vector<RX3_GeometricTriangle> triangles;
  // Three indices per triangle, one for each corner, while faceNormals below holds one entry per
  // triangle. Both must stay in step with triangles when batches are joined.
  std::vector<u16> uv1Triangles;  // empty: none
  std::vector<mth::Vector3> faceNormals;  // empty: none
};

// One corner's vertex with every component the build knows.
struct GeomBuildVertex {
  mth::Vector3 position;
  mth::Vector3 normal;
  f32 tangent[4];
  f32 uv0[2];
  f32 uv1[2];
  f32 weights[4];
  u32 bones;
  u32 colour0;
  u32 colour1;
  u32 morphA;
  u32 morphB;
  // The source point of the corner that created the vertex. Corners welded onto it later do not
  // change it, and it ends up in m_VertexPointMap.
  u16 point;
};

// Which components the welded set holds.
struct GeomBuildHeld {
  bool position, normal, tangent, uv0, uv1, skin, morph, colour0, colour1;
};

// The test is written as a negated "within tolerance", so a component that is not a number counts
// as different.
bool GeomBuildNear(const f32* a, const f32* b, u32 n, f32 tolerance) {
  for (u32 i = 0; i < n; ++i)
    if (!(std::fabs(a[i] - b[i]) <= tolerance)) return false;
  return true;
}

bool GeomBuildPositionNear(const GeomBuildVertex& a, const GeomBuildVertex& b) {
  return Vector3NearlyEqual(a.position, b.position, kGeomBuildPositionTolerance);
}

// Decides whether a corner can reuse a vertex. A component that is not held is ignored, so it
// cannot split vertices; bone numbers and colours must agree exactly, as packed words have no
// useful tolerance.
bool GeomBuildFullMatch(const GeomBuildHeld& h, const GeomBuildVertex& v, const GeomBuildVertex& c) {
  if (h.position && !GeomBuildPositionNear(v, c)) return false;
  if (h.normal && !Vector3NearlyEqual(v.normal, c.normal, kGeomBuildNormalTolerance)) return false;
  if (h.tangent && !GeomBuildNear(v.tangent, c.tangent, 4, kGeomBuildTangentTolerance)) return false;
  if (h.uv0 && !GeomBuildNear(v.uv0, c.uv0, 2, kGeomBuildUVTolerance)) return false;
  if (h.uv1 && !GeomBuildNear(v.uv1, c.uv1, 2, kGeomBuildUVTolerance)) return false;
  if (h.skin && (!GeomBuildNear(v.weights, c.weights, 4, kGeomBuildWeightTolerance) || v.bones != c.bones))
    return false;
  if (h.colour0 && v.colour0 != c.colour0) return false;
  if (h.colour1 && v.colour1 != c.colour1) return false;
  return true;
}

// The looser match behind positionIndices: normals, UVs and colours may differ, but two vertices
// in one place with different skinning stay apart, since they could move apart.
bool GeomBuildPositionMatch(const GeomBuildHeld& h, const GeomBuildVertex& v, const GeomBuildVertex& c) {
  if (!GeomBuildPositionNear(v, c)) return false;
  return !h.skin || (GeomBuildNear(v.weights, c.weights, 4, kGeomBuildWeightTolerance) && v.bones == c.bones);
}

// The welded vertex set. The searches answer what a scan from vertex 0 upward answers (the
// lowest matching index); a grid of position cells four tolerances wide narrows each search
// to the vertices of the one to eight cells that the tolerance window around the candidate
// touches.
class GeomBuildWelder {
 public:
  // The cell table starts at four slots per corner (at most 2^22): kept sparse, its probes
  // stay short.
  GeomBuildWelder(const GeomBuildHeld& held, u32 corners) : m_Held(held) {
    // For 300 corners the target is 1200 slots, so bits climbs from 6 to 11, which gives 2048.
    u32 bits = 6;
    while (bits < 22 && (1u << bits) < corners * 4u) ++bits;
    // A table of the wanted size is tried first, then one of the default size. If neither can be
    // had, the searches scan all vertices, slower but with the same answers.
    m_CellsUsable = m_Cells.Init(bits, 0) || m_Cells.Init();
    vertices.reserve(corners);
    indices.reserve(corners);
    positionIndices.reserve(corners);
  }

  // Adds one entry to both index lists for each corner, so entry i of either list speaks of the
  // same corner. The vertex list grows only when no full match exists.
  void AddCorner(const GeomBuildVertex& candidate) {
    // One pass answers the three searches: the position-welded search would find the new
    // vertex (equal skin, a position within the tolerance) only when no earlier one matches.
    u32 full = kNone, firstPosition = kNone, welded = kNone;
    Search(candidate, &full, &firstPosition, &welded);
    if (full == kNone) {
      GeomBuildVertex v = candidate;
      // A new vertex takes over the exact position of the first vertex near it, so a seam in
      // normals or UVs opens no gap. With vertex 0 at x = 1.0, a corner at x = 1.00005 with
      // another normal is stored at 1.0.
      if (firstPosition != kNone) v.position = vertices[firstPosition].position;
      full = Append(v);
    }
    indices.push_back(full);
    // A position that matches nothing, not even itself (not a number), welds to itself.
    positionIndices.push_back(welded == kNone ? full : welded);
  }

  std::vector<GeomBuildVertex> vertices;
  std::vector<u32> indices;
  std::vector<u32> positionIndices;

 private:
  // Larger than a real index, so it serves both as "not found" and as the starting value of the
  // minimum search in Consider, and it ends a cell's chain.
  static constexpr u32 kNone = ~0u;

  // Cells are four tolerances wide, so the window of a search spans one or two cells per axis.
  static s64 CellOf(f64 x) {
    // Shifted by half a cell: points on a regular grid sit in the middle of their cells.
    const f64 c = std::floor(x * (0.25 / kGeomBuildPositionTolerance) + 0.5);
    // The limits keep the cast to s64 within range. Ordinary values are far from them: x = 0.0009
    // gives 2.25 + 0.5 and so cell 2, which spans about 0.0006 to 0.0010.
    if (!(c > -4.0e18)) return -4000000000000000000LL;  // also not a number
    if (c > 4.0e18) return 4000000000000000000LL;
    return static_cast<s64>(c);
  }
  // Folds the three cell numbers into one key. Different cells may share a key and then share a
  // chain, which costs time but not correctness, because Consider tests the real values. Zero is
  // turned into one, so the map is never asked for key 0.
  static u32 CellKey(s64 x, s64 y, s64 z) {
    u32 k = IntHashMix(static_cast<u32>(x) ^ static_cast<u32>(x >> 32));
    k = IntHashMix(k ^ static_cast<u32>(y) ^ static_cast<u32>(y >> 32) ^ 0x9E3779B9u);
    k = IntHashMix(k ^ static_cast<u32>(z) ^ static_cast<u32>(z >> 32) ^ 0x7F4A7C15u);
    return k ? k : 1u;
  }

  // Lowers each result to i if vertex i matches. A chain runs from the newest vertex to the
  // oldest, so the first hit is not the lowest index and the comparison with the best so far is
  // needed. A null result pointer skips that search.
  void Consider(u32 i, const GeomBuildVertex& c, u32* full, u32* firstPosition, u32* welded) const {
    const GeomBuildVertex& v = vertices[i];
    if (firstPosition && i < *firstPosition && GeomBuildPositionNear(v, c)) *firstPosition = i;
    if (full && i < *full && GeomBuildFullMatch(m_Held, v, c)) *full = i;
    if (welded && i < *welded && GeomBuildPositionMatch(m_Held, v, c)) *welded = i;
  }

  void Search(const GeomBuildVertex& c, u32* full, u32* firstPosition, u32* welded) {
    const u32 count = static_cast<u32>(vertices.size());
    if (!m_CellsUsable) {
      for (u32 i = 0; i < count; ++i) Consider(i, c, full, firstPosition, welded);
      return;
    }
    // The window is a little wider than the tolerance: the float difference the match
    // tests may round a distance just past the tolerance down onto it.
    constexpr f64 kWindow = kGeomBuildPositionTolerance * 1.01;
    // The window is worked out in f64, so that adding it to a large coordinate does not lose it to
    // rounding.
    const f64 axes[3] = {c.position.x, c.position.y, c.position.z};
    s64 lo[3], hi[3];
    for (u32 a = 0; a < 3; ++a) {
      // A coordinate of 0.00095 reaches from about 0.00085 to 0.00105 and so touches cells 2 and
      // 3; one in the middle of a cell touches that cell alone.
      lo[a] = CellOf(axes[a] - kWindow);
      hi[a] = CellOf(axes[a] + kWindow);
      if (hi[a] - lo[a] > 1 || hi[a] < lo[a]) lo[a] = hi[a] = CellOf(axes[a]);  // clamped or not a number
    }
    // At most two cells on each of three axes gives eight keys. The collapse to a single cell
    // above is what keeps the loops within this array.
    u32 keys[8];
    u32 keyCount = 0;
    for (s64 x = lo[0]; x <= hi[0]; ++x)
      for (s64 y = lo[1]; y <= hi[1]; ++y)
        for (s64 z = lo[2]; z <= hi[2]; ++z) {
          const u32 key = CellKey(x, y, z);
          // Two cells of the window can hash to the same key; their common chain is walked once.
          bool seen = false;
          for (u32 k = 0; k < keyCount; ++k) seen = seen || keys[k] == key;
          if (seen) continue;
          keys[keyCount++] = key;
          if (const u32* head = m_Cells.Get(key))
            for (u32 i = *head; i != kNone; i = m_Next[i]) Consider(i, c, full, firstPosition, welded);
        }
  }

  // Stores the vertex and links it in at the head of its cell's chain. m_Next gets an entry even
  // when the grid is off, so it stays parallel to vertices.
  u32 Append(const GeomBuildVertex& v) {
    const u32 index = static_cast<u32>(vertices.size());
    vertices.push_back(v);
    m_Next.push_back(kNone);
    if (m_CellsUsable) {
      const u32 key = CellKey(CellOf(v.position.x), CellOf(v.position.y), CellOf(v.position.z));
      if (u32* head = m_Cells.Get(key)) {
        m_Next[index] = *head;
        *head = index;
      } else if (m_Cells.Insert(key, index) == IntHashMap::kRefused) {
        // This vertex is now missing from the grid, so a grid search could overlook it and the
        // grid must not be used again.
        m_CellsUsable = false;  // out of memory: plain scans from here on
      }
    }
    return index;
  }

  GeomBuildHeld m_Held;
  IntHashMap m_Cells;
  std::vector<u32> m_Next;
  bool m_CellsUsable = false;
};

// Appends the source batch's triangles and per-triangle arrays to the target's.
void GeomBuildAppendBatch(GeomBuildBatch& target, const GeomBuildBatch& source) {
  // Both counts are taken before the insert, because the padding below needs the target's old
  // size.
  const size_t targetCount = target.triangles.size(), sourceCount = source.triangles.size();
  target.triangles.insert(target.triangles.end(), source.triangles.begin(), source.triangles.end());
  if (!target.uv1Triangles.empty() || !source.uv1Triangles.empty()) {
    // Pads a target that had no second UV indices. Joining one triangle with them to two without
    // gives six zeros and then the three source indices; zero is in range whenever the second UV
    // set has entries.
    target.uv1Triangles.resize(targetCount * 3, 0);
    if (source.uv1Triangles.empty())
      target.uv1Triangles.resize((targetCount + sourceCount) * 3, 0);
    else
      target.uv1Triangles.insert(target.uv1Triangles.end(), source.uv1Triangles.begin(), source.uv1Triangles.end());
  }
  if (!target.faceNormals.empty() || !source.faceNormals.empty()) {
    target.faceNormals.resize(targetCount, mth::Vector3{0.0f, 0.0f, 0.0f});
    if (source.faceNormals.empty())
      target.faceNormals.resize(targetCount + sourceCount, mth::Vector3{0.0f, 0.0f, 0.0f});
    else
      target.faceNormals.insert(target.faceNormals.end(), source.faceNormals.begin(), source.faceNormals.end());
  }
  // The target keeps its own material, name and source element; only the flags are combined.
  target.flags = static_cast<u16>(target.flags | source.flags);
}

// A missing name matches every name, so an unnamed batch merges on its material alone.
bool GeomBuildSameName(const char* a, const char* b) { return !a || !b || std::strcmp(a, b) == 0; }

// Copied as bytes, so the target address needs no alignment.
void GeomBuildPutU32(u8* at, u32 value) { std::memcpy(at, &value, 4); }

void GeomBuildPutHalves(u8* at, const f32* values) {
  pd3d9::D3DXFLOAT16 halves[2];
  pd3d9::D3DXFloat32To16Array(halves, values, 2);
  std::memcpy(at, halves, sizeof(halves));
}

}  // namespace

// Reads one UV pair, stored either as two floats in eight bytes or as two half floats in four. The
// index is not checked here: BuildDeviceGeometry tests the corner indices before it calls this.
void RX3_geometric::ReadUV(u32 set, u32 index, f32 out[2]) const {
  const bool narrow = (m_Flags & (set ? kShortUV1 : kShortUV0)) != 0;
  const u8* at = static_cast<const u8*>(set ? m_UV1 : m_UV0) + static_cast<size_t>(index) * (narrow ? 4u : 8u);
  if (!narrow) {
    std::memcpy(out, at, 8);
    return;
  }
  u16 h[2];
  std::memcpy(h, at, 4);
  for (u32 k = 0; k < 2; ++k) {
    // A half float is a sign bit, five exponent bits and ten mantissa bits. 0x3C00 has exponent 15
    // and mantissa 0, so 1024 is scaled by 2^-10 to give 1.0; exponent 0 marks the small values
    // without the implied leading bit.
    const u32 exponent = (h[k] >> 10) & 0x1F, mantissa = h[k] & 0x3FF;
    f32 value;
    if (exponent == 0)
      value = std::ldexp(static_cast<f32>(mantissa), -24);
    else if (exponent == 31)
      value = mantissa ? NAN : INFINITY;
    else
      value = std::ldexp(static_cast<f32>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    out[k] = (h[k] & 0x8000u) ? -value : value;
  }
}

// Compares axis by axis, so the accepted region is a cube and not a sphere. A component that is
// not a number makes it false.
bool Vector3NearlyEqual(const mth::Vector3& a, const mth::Vector3& b, f32 tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// Splits the offset from the centre into a direction, whose largest component becomes 32767 in
// size, and a length in the fourth value. With extent 10 and offset (5, 2.5, 0) the result is
// 32767, 16384, 0 and 16384; a component times the fourth value times extent / 32767^2 gives
// 5.0002 for x.
void RX3_PackPosition(const mth::Vector3& point, const mth::Vector3& centre, f32 extent, s16 out[4]) {
  const mth::Vector3 d = point - centre;
  const f32 g = std::fmax(std::fabs(d.x), std::fmax(std::fabs(d.y), std::fabs(d.z)));
  // A point at the centre has no direction and would divide by zero. This also covers an extent of
  // zero, where all points coincide with the centre.
  if (!(g > 0.0f)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  out[0] = static_cast<s16>(std::round(d.x * 32767.0f / g));
  out[1] = static_cast<s16>(std::round(d.y * 32767.0f / g));
  out[2] = static_cast<s16>(std::round(d.z * 32767.0f / g));
  const f32 w = std::trunc(g * 32767.0f / extent + 0.5f);
  // A point outside the extent the decode was made for saturates rather than wrapping.
  out[3] = static_cast<s16>(w < 32767.0f ? w : 32767.0f);
}

// Reduces four influences to two and packs them into one word: two weight bytes, then two bone
// bytes.
u32 RX3_PackSkinTwoBones(const f32 weights[4], const u8 indices[4]) {
  f32 w[4] = {weights[0], weights[1], weights[2], weights[3]};
  u8 b[4] = {indices[0], indices[1], indices[2], indices[3]};
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = i + 1; j < 4; ++j)
      if (w[j] > w[i]) {
        // The bone number moves with its weight, so the two strongest influences end up in front.
        std::swap(w[i], w[j]);
        std::swap(b[i], b[j]);
      }
  // The two dropped weights are shared equally between the kept ones. Weights 0.5, 0.3, 0.1 and
  // 0.1 give 0.6 for the first, stored as 153; the second is taken as 255 - 153 = 102, so the
  // bytes always add up to 255.
  f32 a = w[0] + (w[2] + w[3]) * 0.5f;
  if (a > 1.0f) a = 1.0f;
  const u32 first = static_cast<u32>(static_cast<s32>(std::trunc(a * 255.0f + 0.5f))) & 0xFF;
  return first | (((255u - first) & 0xFF) << 8) | (static_cast<u32>(b[0]) << 16) | (static_cast<u32>(b[1]) << 24);
}

// Fills m_PositionDecode with the centre of the bounds and the decode scale, and returns the
// extent that RX3_PackPosition must be given. Packing with another centre or extent would not
// match the stored decode values.
f32 RX3_geometric::ComputePositionDecode(mth::Vector3* centre) {
  if (!m_Points || !m_PointCount) {
    *centre = {0.0f, 0.0f, 0.0f};
    // Without points the extent is reported as 1, so a caller never divides by zero.
    m_PositionDecode[0] = m_PositionDecode[1] = m_PositionDecode[2] = 0.0f;
    m_PositionDecode[3] = 1.0f;
    return 1.0f;
  }
  mth::Vector3 lo = m_Points[0], hi = m_Points[0];
  for (u32 i = 1; i < m_PointCount; ++i) {
    const mth::Vector3& p = m_Points[i];
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  *centre = (lo + hi) * 0.5f;
  const mth::Vector3 half = (hi - lo) * 0.5f;
  // One extent serves all three axes, taken from the longest one. Bounds of -2 to 6 in x and less
  // in y and z give a centre x of 2 and an extent of 4.
  const f32 extent = std::fmax(half.x, std::fmax(half.y, half.z));
  m_PositionDecode[0] = centre->x;
  m_PositionDecode[1] = centre->y;
  m_PositionDecode[2] = centre->z;
  m_PositionDecode[3] = extent * kGeomBuildDecodeScale;
  return extent;
}

// Replaces the map with an uninitialised one of count entries of two bytes each. A count of zero
// succeeds with a null map; on failure the count is reset too, so count and pointer agree.
bool RX3_geometric::AllocateVertexPointMap(u32 count) {
  if (m_VertexPointMap) mem::AllocatorFree(m_VertexPointMap);
  m_VertexPointMap = nullptr;
  m_VertexPointMapCount = count;
  if (!count) return true;
  m_VertexPointMap = static_cast<u16*>(mem::AllocatorAlloc(count * 2u, 16));
  if (!m_VertexPointMap) m_VertexPointMapCount = 0;
  return m_VertexPointMap != nullptr;
}

// Drops the vertex chunk and the range list and marks the visual as not built. The pointers are
// nulled, so it can run twice in a row, as it does in a rebuild. The vertex point map is left
// alone.
void RX3_geometric::ReleaseGeometry() {
  m_Flags &= ~kSourceDiscarded;
  m_Built = 0;
  if (m_VertexChunk) RX3_DynamicBuffer::FreeStaticChunk(m_VertexChunk);
  m_VertexChunk = nullptr;
  delete m_RangeList;
  m_RangeList = nullptr;
}

void RX3_geometric::Rebuild() {
  ReleaseGeometry();
  // The format must be renewed before the build: BuildDeviceGeometry computes one only when none
  // is set and would otherwise write vertices in the old layout.
  ComputeVertexFormat();
  FindDeformer();
  BumpChangeCounter();
  ReleaseBindingLinks();
  BuildDeviceGeometry();
}

// Works in stages: check the indices, gather batches, weld corners, write vertices, write indices,
// then refresh the colour layers. An early return leaves the visual without a vertex chunk or
// range list.
void RX3_geometric::BuildDeviceGeometry() {
  mth::Vector3 centre;
  const f32 extent = ComputePositionDecode(&centre);
  ReleaseGeometry();
  // Set before the first possible exit, so a build that gives up still counts as built.
  m_Built = 1;

  const bool hasNormals = m_Normals && m_NormalCount;
  const bool hasUV0 = m_UV0 && m_UV0Count;
  // Tangents can be derived only from normals together with a first UV set, and only a missing
  // part of the frame calls for it.
  if (hasNormals && hasUV0 && (!m_Tangents || !m_TangentCount || !m_Binormals || !m_BinormalCount))
    ComputeTangents();
  // Reads the tangent and binormal members again, because ComputeTangents may just have filled
  // them.
  const bool hasFrames = hasNormals && m_Tangents && m_TangentCount && m_Binormals && m_BinormalCount;
  const bool hasUV1 = m_UV1 && m_UV1Count;
  const bool hasPoints = m_Points && m_PointCount;
  SetExtraRange(0, 0, 0, 0);

  if (!m_Format) ComputeVertexFormat();
  if (!m_Format) return;
  const u32 f = m_Format->GetFlags();

  // Every corner must index inside the arrays it is read from.
  for (u32 e = 0; e < m_ElementCount; ++e) {
    const RX3_GeometricElement& element = m_Elements[e];
    if (!element.triangles) continue;
    for (u32 t = 0; t < element.triangleCount; ++t) {
      const RX3_GeometricTriangle& tri = element.triangles[t];
      for (u32 c = 0; c < 3; ++c) {
        // The welding loop below reads these arrays without further checks, so this must come
        // first. Only arrays that are present are tested, and one bad corner rejects the whole
        // visual.
        const bool bad = (hasPoints && tri.points[c] >= m_PointCount) ||
                         (hasNormals && tri.normals[c] >= m_NormalCount) ||
                         (hasFrames && (tri.tangents[c] >= m_TangentCount || tri.binormals[c] >= m_BinormalCount)) ||
                         (hasUV0 && tri.uv0[c] >= m_UV0Count) ||
                         (hasUV1 && element.uv1Triangles && element.uv1Triangles[t * 3 + c] >= m_UV1Count);
        if (bad) {
          Keel::DebugPrintDefault("RX3: geometric element %u triangle %u indexes past its arrays; not built\n", e, t);
          return;
        }
      }
    }
  }

  // Batches in element order, a second-material batch right after its first.
  std::vector<GeomBuildBatch> batches;
  for (u32 e = 0; e < m_ElementCount; ++e) {
    const RX3_GeometricElement& element = m_Elements[e];
    if (!element.triangles || !element.triangleCount) continue;
    GeomBuildBatch batch;
    batch.material = element.material;
    batch.flags = element.flags;
    batch.secondMaterial = element.secondMaterial;
    batch.name = element.name;
    batch.sourceElement = e;
    batch.triangles.assign(element.triangles, element.triangles + element.triangleCount);
    if (element.uv1Triangles)
      batch.uv1Triangles.assign(element.uv1Triangles, element.uv1Triangles + element.triangleCount * 3u);
    if (element.faceNormals) batch.faceNormals.assign(element.faceNormals, element.faceNormals + element.triangleCount);
    // A copy is stored here because the same triangles may be needed again for the second
    // material, which draws them a second time.
    batches.push_back(batch);
    if (element.secondMaterial != RX3_GeometricElement::kNoSecondMaterial) {
      batch.material = element.secondMaterial;
      batches.push_back(std::move(batch));
    }
  }
  // Merge later batches of the same material and name (or without a name) into earlier ones.
  for (size_t i = 0; i < batches.size(); ++i)
    for (size_t j = i + 1; j < batches.size();) {
      if (batches[j].material == batches[i].material && GeomBuildSameName(batches[i].name, batches[j].name)) {
        GeomBuildAppendBatch(batches[i], batches[j]);
        // j stays where it is after the erase, since the next batch has moved into its place.
        // Batches with materials 4, 7, 4 and no names become 4, 7, with the third batch's
        // triangles at the end of the first.
        batches.erase(batches.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        ++j;
      }
    }

  RX3_VertexColorLayer* layer0 = GetVertexColorLayer(0);
  RX3_VertexColorLayer* layer1 = GetVertexColorLayer(1);
  GeomBuildHeld held = {};
  held.position = (f & RX3_VertexFlags::kPosition) != 0;
  held.normal = (f & RX3_VertexFlags::kNormal) != 0;
  held.tangent = (f & RX3_VertexFlags::kTangent) != 0;
  held.uv0 = (f & RX3_VertexFlags::kTexCoord0) != 0;
  held.uv1 = (f & RX3_VertexFlags::kTexCoord1) != 0;
  held.skin = (f & (RX3_VertexFlags::kBlendWeights | RX3_VertexFlags::kBlendPair)) != 0;
  held.morph = (f & RX3_VertexFlags::kPackedWords) != 0;
  // Colours are held when a layer exists, whatever the format says, so a layer's colours can split
  // vertices even if the format has no colour slot.
  held.colour0 = layer0 != nullptr;
  held.colour1 = layer1 != nullptr;
  u32 corners = 0;
  // An upper limit for the vertex count, reached when no two corners weld; it sizes the welder's
  // lists and grid.
  for (const GeomBuildBatch& batch : batches) corners += static_cast<u32>(batch.triangles.size()) * 3u;
  GeomBuildWelder welder(held, corners);
  std::vector<RX3_DrawRange> ranges;
  bool stopped = false;
  for (const GeomBuildBatch& batch : batches) {
    // One welder serves all batches, so vertices are shared between materials while each batch's
    // indices stay contiguous.
    const u32 first = static_cast<u32>(welder.indices.size());
    for (size_t t = 0; t < batch.triangles.size(); ++t) {
      const RX3_GeometricTriangle& tri = batch.triangles[t];
      for (u32 c = 0; c < 3; ++c) {
        GeomBuildVertex v = {};
        const u16 point = tri.points[c];
        v.point = point;
        if (hasPoints) v.position = m_Points[point];
        if (hasNormals) v.normal = m_Normals[tri.normals[c]];
        if (hasFrames) {
          const mth::Vector3& tangent = m_Tangents[tri.tangents[c]];
          v.tangent[0] = tangent.x;
          v.tangent[1] = tangent.y;
          v.tangent[2] = tangent.z;
          // The sign tells whether the binormal points along or against the cross product of
          // normal and tangent, so the binormal need not be stored. Mirrored UVs give -1.
          v.tangent[3] = mth::Dot(mth::Cross(v.normal, tangent), m_Binormals[tri.binormals[c]]) < 0.0f ? -1.0f : 1.0f;
        }
        if (hasUV0) ReadUV(0, tri.uv0[c], v.uv0);
        // A corner without second UV indices repeats its first UV, so the second slot still holds
        // usable coordinates.
        if (hasUV1 && !batch.uv1Triangles.empty())
          ReadUV(1, batch.uv1Triangles[t * 3 + c], v.uv1);
        else
          std::memcpy(v.uv1, v.uv0, sizeof(v.uv1));
        if (layer0) v.colour0 = layer0->GetBlendedColor(point);
        if (layer1) v.colour1 = layer1->GetBlendedColor(point);
        if (hasPoints && point < m_PointCount) {
          if (m_MorphA) v.morphA = m_MorphA[point];
          if (m_MorphB) v.morphB = m_MorphB[point];
        }
        welder.AddCorner(v);
      }
    }
    // Passing the limit gives up the whole build, not just this batch. The indices are narrowed to
    // u16 further down, so the count has to be checked before then.
    if (welder.vertices.size() > kMaxVertices) {
      stopped = true;
      break;
    }
    // Start and length are counted in indices: batches of 4 and 2 triangles give the ranges 0 with
    // 12 and 12 with 6.
    ranges.push_back({batch.material, batch.sourceElement, first, static_cast<u32>(welder.indices.size()) - first});
  }
  if (stopped) return;

  const u32 vertexCount = static_cast<u32>(welder.vertices.size());
  const u32 indexCount = static_cast<u32>(welder.indices.size());
  if (vertexCount) {
    const u32 stride = m_Format->GetStride(0);
    m_VertexChunk = RX3_DynamicBuffer::CreateStaticChunk(stride * vertexCount, "Internal/geom", false);
    u8* data = static_cast<u8*>(RX3_DynamicBuffer::LockChunkStatic(m_VertexChunk));
    if (data) {
      const RX3_VertexFormat& fmt = *m_Format;
      for (u32 j = 0; j < vertexCount; ++j) {
        const GeomBuildVertex& v = welder.vertices[j];
        u8* out = data + static_cast<size_t>(j) * stride;
        // A component is written only when its flag is set and the format gives it an offset; the
        // same double test guards most of the components below.
        if ((f & RX3_VertexFlags::kPosition) && fmt.position != RX3_VertexFormat::kNone) {
          if (f & RX3_VertexFlags::kShortPosition) {
            s16 packed[4];
            // Uses the centre and extent that filled m_PositionDecode at the top of this method.
            RX3_PackPosition(v.position, centre, extent, packed);
            std::memcpy(out + fmt.position, packed, sizeof(packed));
          } else {
            std::memcpy(out + fmt.position, &v.position, 12);
          }
        }
        const f32* uvs[2] = {v.uv0, v.uv1};
        const u32 uvFlags[2] = {RX3_VertexFlags::kTexCoord0, RX3_VertexFlags::kTexCoord1};
        const u8 uvOffsets[2] = {fmt.texCoord0, fmt.texCoord1};
        for (u32 k = 0; k < 2; ++k) {
          if (!(f & uvFlags[k]) || uvOffsets[k] == RX3_VertexFormat::kNone) continue;
          if (f & RX3_VertexFlags::kCompressed)
            GeomBuildPutHalves(out + uvOffsets[k], uvs[k]);
          else
            std::memcpy(out + uvOffsets[k], uvs[k], 8);
        }
        // The format can have a colour slot without a layer behind it; the slot then gets the
        // default colour instead of zero.
        if ((f & RX3_VertexFlags::kColour0) && fmt.colour0 != RX3_VertexFormat::kNone)
          GeomBuildPutU32(out + fmt.colour0, held.colour0 ? v.colour0 : RX3_VertexColorLayer::kDefaultColor);
        if ((f & RX3_VertexFlags::kColour1) && fmt.colour1 != RX3_VertexFormat::kNone)
          GeomBuildPutU32(out + fmt.colour1, held.colour1 ? v.colour1 : RX3_VertexColorLayer::kDefaultColor);
        if ((f & RX3_VertexFlags::kNormal) && fmt.normal != RX3_VertexFormat::kNone)
          GeomBuildPutU32(out + fmt.normal, PackNormalToRGB8(v.normal.x, v.normal.y, v.normal.z));
        if ((f & RX3_VertexFlags::kTangent) && fmt.tangent != RX3_VertexFormat::kNone)
          GeomBuildPutU32(out + fmt.tangent, PackVectorToRGBA8(v.tangent[0], v.tangent[1], v.tangent[2], v.tangent[3]));
        if (fmt.blendWeights != RX3_VertexFormat::kNone) {
          // The pair form is tested first and wins if both flags are set. Its single word already
          // carries the bone numbers, so blendIndices is written only in the four-weight form.
          if (f & RX3_VertexFlags::kBlendPair) {
            u8 bones[4];
            std::memcpy(bones, &v.bones, 4);
            GeomBuildPutU32(out + fmt.blendWeights, RX3_PackSkinTwoBones(v.weights, bones));
          } else if (f & RX3_VertexFlags::kBlendWeights) {
            if (f & RX3_VertexFlags::kCompressed)
              GeomBuildPutU32(out + fmt.blendWeights, PackBlendWeights(v.weights));
            else
              std::memcpy(out + fmt.blendWeights, v.weights, 16);
            if (fmt.blendIndices != RX3_VertexFormat::kNone) GeomBuildPutU32(out + fmt.blendIndices, v.bones);
          }
        }
        if ((f & RX3_VertexFlags::kPackedWords) && fmt.packedWords != RX3_VertexFormat::kNone) {
          // The two words lie next to each other, so one offset serves both.
          GeomBuildPutU32(out + fmt.packedWords, v.morphA);
          GeomBuildPutU32(out + fmt.packedWords + 4, v.morphB);
        }
      }
      RX3_DynamicBuffer::UnlockChunk(m_VertexChunk);
    }
  }

  if (indexCount) {
    const u32 rangeCount = static_cast<u32>(ranges.size());
    const bool dynamic = (m_Flags & kDynamic) != 0;
    // A dynamic visual gets a primitive list with chunk 0 only; a static one also gets chunk 1
    // below.
    RX3_RangeList* list = dynamic ? new RX3_PrimitiveList(rangeCount)
                                  : new RX3_RangeList(rangeCount, 2, RX3_RangeList::kIndexedList);
    std::vector<u16> narrow(indexCount);
    for (u32 i = 0; i < indexCount; ++i) narrow[i] = static_cast<u16>(welder.indices[i]);
    list->AllocateChunk(0, indexCount, 2, "Internal/geom", 0, ~0u);
    list->FillIndices(0, narrow.data(), indexCount, vertexCount);
    if (!dynamic) {
      // The second chunk holds the position-welded indices. They run parallel to the first, corner
      // by corner, so the same draw ranges fit both chunks, and corners that differ only in normal
      // or UV share one index.
      for (u32 i = 0; i < indexCount; ++i) narrow[i] = static_cast<u16>(welder.positionIndices[i]);
      list->AllocateChunk(1, indexCount, 2, "Internal/geom", 0, ~0u);
      list->FillIndices(1, narrow.data(), indexCount, vertexCount);
    }
    for (u32 i = 0; i < rangeCount; ++i) list->SetRange(i, ranges[i]);
    m_RangeList = list;
  }

  if (vertexCount) {
    // Maps each device vertex back to its source point. If the allocation fails, the layers below
    // are handed a count of zero and a null map.
    if (AllocateVertexPointMap(vertexCount))
      for (u32 j = 0; j < vertexCount; ++j) m_VertexPointMap[j] = welder.vertices[j].point;
    for (u32 i = 0; i < m_Layers.GetCount(); ++i) {
      RX3_VertexColorLayer* layer = m_Layers.GetAt(i);
      // The vertex count and order may have changed with this build, so each layer's stream is
      // dropped and made anew from the map.
      layer->ReleaseStream();
      layer->BuildStream(m_VertexPointMapCount, m_VertexPointMap);
    }
  }
  std::memset(m_MaterialMask, 0, sizeof(m_MaterialMask));
}
