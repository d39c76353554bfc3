// Normals, tangents and binormals of the geometric visual, computed from its points and
// texture coordinates: the plain angle-weighted method over the normal slots the triangles
// index, the seam-aware method that gives every corner its own frame and shares equal
// results, the blend towards a fixed direction and radial normals for chosen elements.
// Corners that index past their arrays add nothing.
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/memory/allocator.h"

namespace {

// Builds the lighting frames of a geometric visual from its triangles. ComputeNormals picks one of
// two methods: the plain one sums weighted face normals into the slots the triangles already
// index, while the seam one makes a frame per triangle, sums over the triangles that meet at a
// point and rewrites the slot indices. The plain method refreshes tangents only where they exist
// and leaves their first creation to EnsureTangents. ComputeTangents reuses the normal slots when
// there are texture coordinates, so the normal indices must be settled before it runs. Arrays,
// counts and triangle indices are shared state and change together.
const mth::Vector3 kGeomNormalsZero = {0.0f, 0.0f, 0.0f};
const mth::Vector3 kGeomNormalsUnitX = {1.0f, 0.0f, 0.0f};

// Replaces an array by count zeroed entries (none for 0); false when memory runs out.
bool GeomNormalsResize(mth::Vector3*& array, u32 count) {
  // The old block goes first, so its contents are gone even when the new allocation fails; the
  // pointer is then null and never dangling.
  if (array) mem::AllocatorFree(array);
  array = nullptr;
  if (!count) return true;
  array = static_cast<mth::Vector3*>(mem::AllocatorAlloc(count * static_cast<u32>(sizeof(mth::Vector3)), 16));
  if (!array) return false;
  std::memset(array, 0, count * sizeof(mth::Vector3));
  return true;
}

// Rounding can push the cosine of two nearly parallel edges just past 1, where acos would give
// NaN; such values are clamped to the angles 0 and pi.
f32 GeomNormalsAngle(f32 cosine) {
  if (cosine < -1.0f) return std::numbers::pi_v<f32>;
  if (cosine > 1.0f) return 0.0f;
  return std::acos(cosine);
}

}  // namespace

// The corner order decides the sign: swapping p1 and p2 turns the normal round. The length of the
// cross product is dropped here, so a triangle's area has no influence on later sums.
mth::Vector3 RX3_FaceNormal(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2) {
  return mth::Normalize(mth::Cross(p1 - p0, p2 - p0));
}

// Each weight is the corner's interior angle as a share of pi, so the three add up to 1. A
// right-angled triangle with equal legs gets 0.5 at the right angle and 0.25 at each of the
// others.
void RX3_CornerWeights(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2, f32 w[3]) {
  const mth::Vector3 e01 = p1 - p0, e02 = p2 - p0, e12 = p2 - p1;
  const f32 l01 = mth::Length(e01), l02 = mth::Length(e02), l12 = mth::Length(e12);
  // An edge of zero length has no angle and would divide by zero below, so each corner gets the
  // full weight 1 instead.
  if (l01 == 0.0f || l02 == 0.0f || l12 == 0.0f) {
    w[0] = w[1] = w[2] = 1.0f;
    return;
  }
  constexpr f32 kPi = std::numbers::pi_v<f32>;
  const f32 a0 = GeomNormalsAngle(mth::Dot(e02, e01) / (l02 * l01));
  // e01 points towards p1 while the angle at p1 is measured from the edge leaving it, hence the
  // minus sign.
  const f32 a1 = GeomNormalsAngle(-mth::Dot(e12, e01) / (l12 * l01));
  w[0] = a0 / kPi;
  w[1] = a1 / kPi;
  // The last angle is what remains of pi, which saves an acos and keeps the sum of the weights at
  // 1.
  w[2] = (kPi - a0 - a1) / kPi;
}

namespace {

// The index of the first entry exactly equal to v, appending v when there is none.
u16 GeomNormalsShare(std::vector<mth::Vector3>& list, const mth::Vector3& v) {
  // The comparison is exact and the search linear, so the cost grows with corners times distinct
  // results. Entries keep the order in which they first appear, and values that differ in one last
  // bit stay separate.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == v) return static_cast<u16>(i);
  list.push_back(v);
  return static_cast<u16>(list.size() - 1);
}

// Replaces an array by the normalised entries of a list and answers the new count.
u32 GeomNormalsTake(mth::Vector3*& array, const std::vector<mth::Vector3>& list) {
  const u32 count = static_cast<u32>(list.size());
  // When memory runs out the answer is 0, which matches the null array left behind, so the caller
  // can store the result as its count directly.
  if (!GeomNormalsResize(array, count)) return 0;
  // Normalising waits until sharing is finished, so the indices handed out stay valid. Two sums
  // that differ only in length, such as (0,0,1) and (0,0,2), therefore keep two entries with the
  // same direction.
  for (u32 i = 0; i < count; ++i) array[i] = mth::Normalize(list[i]);
  return count;
}

}  // namespace

// Solves e1 = du1*T + dv1*B and e2 = du2*T + dv2*B for the directions in which u and v grow. With
// points (0,0,0), (1,0,0), (0,1,0) and coordinates (0,0), (1,0), (0,1), d is 1 and the result is T
// = (1,0,0), B = (0,1,0).
void TangentFromUV(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2, const f32* uv0,
                   const f32* uv1, const f32* uv2, mth::Vector3* tangent, mth::Vector3* binormal) {
  const f32 du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1];
  const f32 du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
  const mth::Vector3 e1 = p1 - p0, e2 = p2 - p0;
  const f32 d = du1 * dv2 - du2 * dv1;
  mth::Vector3 t = kGeomNormalsZero, b = kGeomNormalsZero;
  // d is twice the signed area of the triangle in texture space. Near zero the equations have no
  // stable solution, so both vectors stay zero and end as the unit X fallback below.
  if (std::fabs(d) > 0.000001f) {
    t = (e1 * dv2 - e2 * dv1) * (1.0f / d);
    b = (e2 * du1 - e1 * du2) * (1.0f / d);
  }
  t = mth::Normalize(t);
  b = mth::Normalize(b);
  *tangent = t == kGeomNormalsZero ? kGeomNormalsUnitX : t;
  *binormal = b == kGeomNormalsZero ? kGeomNormalsUnitX : b;
}

// The mean runs over triangle corners, not over distinct points, so a point used by more triangles
// pulls harder. A quad made of triangles 0,1,2 and 0,2,3 counts points 0 and 2 twice and divides
// by 6. With no usable corner the centre is the origin.
void ElementCentroid(const RX3_GeometricElement& element, const mth::Vector3* points, u32 pointCount,
                     mth::Vector3* centre) {
  mth::Vector3 sum = kGeomNormalsZero;
  u32 n = 0;
  for (u32 t = 0; element.triangles && points && t < element.triangleCount; ++t)
    for (u16 p : element.triangles[t].points)
      if (p < pointCount) {
        sum = sum + points[p];
        ++n;
      }
  *centre = n ? sum * (1.0f / static_cast<f32>(n)) : kGeomNormalsZero;
}

// The visual keeps its own copy of the parameters, and null turns blending off. The old copy is
// freed before the new one is read, so params must not point at the block already held. If the
// allocation fails, blending stays off.
bool RX3_geometric::SetNormalBlend(const RX3_NormalBlendParams* params) {
  if (m_NormalBlend) mem::AllocatorFree(m_NormalBlend);
  m_NormalBlend = nullptr;
  if (!params) return true;
  m_NormalBlend = static_cast<RX3_NormalBlendParams*>(mem::AllocatorAlloc(sizeof(RX3_NormalBlendParams), 16));
  if (!m_NormalBlend) return false;
  *m_NormalBlend = *params;
  return true;
}

// Both arrays hold one zeroed word per point and must be made again when the point count changes,
// since old contents are not carried over. A failure on the second array leaves the first in
// place.
bool RX3_geometric::AllocateMorphWords() {
  for (u32** words : {&m_MorphA, &m_MorphB}) {
    if (*words) mem::AllocatorFree(*words);
    *words = nullptr;
    // Without points both arrays stay null, and this still counts as success.
    if (!m_PointCount) continue;
    *words = static_cast<u32*>(mem::AllocatorAlloc(m_PointCount * 4u, 16));
    if (!*words) return false;
    std::memset(*words, 0, m_PointCount * 4u);
  }
  return true;
}

// Builds the arrays on first use. The answer can still be null, for example when the keep or fixed
// flag stops ComputeTangents, so callers have to check it.
mth::Vector3* RX3_geometric::EnsureTangents() {
  if (!m_Tangents || !m_Binormals) ComputeTangents();
  return m_Tangents;
}

void RX3_geometric::ComputeNormals() {
  // Only when both kinds of data are to be kept is there nothing to do; one flag alone still lets
  // the computation run.
  if ((m_Flags & kKeepNormals) && (m_Flags & kKeepTangents)) return;
  ReleaseGeometry();
  // The seam method compares UV0 indices, so without texture coordinates the plain method is used
  // even when the flag asks for seams.
  if (!(m_Flags & kSeamNormals) || !m_UV0)
    NormalsPlain();
  else
    NormalsWithSeams();
}

// The slot indices decide the smoothing: corners that share a slot are averaged into one normal,
// and corners with slots of their own keep a hard edge.
void RX3_geometric::NormalsPlain() {
  if (!m_Normals) return;
  // The loop below adds to the slots, so old normals left in place would leak into the new sums.
  std::memset(m_Normals, 0, m_NormalCount * sizeof(mth::Vector3));
  for (u32 e = 0; e < m_ElementCount; ++e) {
    RX3_GeometricElement& element = m_Elements[e];
    for (u32 t = 0; element.triangles && t < element.triangleCount; ++t) {
      const RX3_GeometricTriangle& tri = element.triangles[t];
      if (!m_Points || tri.points[0] >= m_PointCount || tri.points[1] >= m_PointCount ||
          tri.points[2] >= m_PointCount)
        continue;
      const mth::Vector3& p0 = m_Points[tri.points[0]];
      const mth::Vector3& p1 = m_Points[tri.points[1]];
      const mth::Vector3& p2 = m_Points[tri.points[2]];
      const mth::Vector3 face = RX3_FaceNormal(p0, p1, p2);
      f32 w[3];
      RX3_CornerWeights(p0, p1, p2, w);
      // Face normals are written only for triangles with valid points; a skipped triangle leaves
      // its entry as it was.
      if ((m_Flags & kFaceNormals) && element.faceNormals) element.faceNormals[t] = face;
      // Weighting by angle makes the result independent of how a flat face is cut. A square corner
      // split into two 45 degree corners adds 0.25 + 0.25, the same 0.5 as one 90 degree corner.
      for (u32 c = 0; c < 3; ++c)
        if (tri.normals[c] < m_NormalCount) m_Normals[tri.normals[c]] = m_Normals[tri.normals[c]] + face * w[c];
    }
  }
  for (u32 i = 0; i < m_NormalCount; ++i) m_Normals[i] = mth::Normalize(m_Normals[i]);
  if (m_Flags & kBlendNormals) BlendNormals(m_Normals);
  if (m_Tangents || m_Binormals) ComputeTangents();
}

// Works in four passes: collect incidence and empty frames, fill each frame with its own terms,
// sum over the neighbours, then share equal sums. Frames are numbered across all elements, so
// triangles of different elements that meet at a point smooth each other.
void RX3_geometric::NormalsWithSeams() {
  struct Corner {
    u32 triangle;
    u32 corner;
  };
  // The per-corner arrays first hold the corner's own term and are later overwritten by its sum.
  // The single face, tangent, binormal and weights stay untouched after the second pass, because
  // neighbours read those.
  struct Frame {
    mth::Vector3 face, tangent, binormal;
    f32 weights[3];
    mth::Vector3 normals[3], tangents[3], binormals[3];
    RX3_GeometricTriangle* source;
  };
  // Incidence lists: for every point the (triangle, corner) pairs that use it, in order.
  std::vector<std::vector<Corner>> incidence(m_PointCount);
  std::vector<Frame> frames;
  for (u32 e = 0; e < m_ElementCount; ++e) {
    RX3_GeometricElement& element = m_Elements[e];
    for (u32 t = 0; element.triangles && t < element.triangleCount; ++t) {
      RX3_GeometricTriangle& tri = element.triangles[t];
      // The size of frames before the push below is the number this triangle is about to get, so
      // the incidence entries must be added first.
      for (u32 c = 0; c < 3; ++c)
        if (tri.points[c] < m_PointCount)
          incidence[tri.points[c]].push_back({static_cast<u32>(frames.size()), c});
      frames.push_back({});
      frames.back().source = &tri;
    }
  }
  // This counter has to walk elements and triangles in exactly the order of the first pass, or
  // frames would be paired with the wrong triangles.
  u32 global = 0;
  for (u32 e = 0; e < m_ElementCount; ++e) {
    RX3_GeometricElement& element = m_Elements[e];
    // The mask has 32 bits, so later elements can never be radial, and the test on e also prevents
    // a shift past the width of the word. A mask of 5 selects elements 0 and 2.
    const bool radial = e < 32 && (m_RadialNormalElements >> e & 1u);
    mth::Vector3 centre = kGeomNormalsZero;
    if (radial) ElementCentroid(element, m_Points, m_PointCount, &centre);
    for (u32 t = 0; element.triangles && t < element.triangleCount; ++t, ++global) {
      Frame& frame = frames[global];
      const RX3_GeometricTriangle& tri = *frame.source;
      const bool pointsGood = m_Points && tri.points[0] < m_PointCount && tri.points[1] < m_PointCount &&
                              tri.points[2] < m_PointCount;
      if (!pointsGood) continue;  // a zero frame: adds nothing
      const mth::Vector3& p0 = m_Points[tri.points[0]];
      const mth::Vector3& p1 = m_Points[tri.points[1]];
      const mth::Vector3& p2 = m_Points[tri.points[2]];
      // Bad texture indices leave tangent and binormal at zero, yet the triangle still takes part
      // in the normals.
      if (tri.uv0[0] < m_UV0Count && tri.uv0[1] < m_UV0Count && tri.uv0[2] < m_UV0Count) {
        f32 uvs[3][2];
        for (u32 c = 0; c < 3; ++c) ReadUV(0, tri.uv0[c], uvs[c]);
        TangentFromUV(p0, p1, p2, uvs[0], uvs[1], uvs[2], &frame.tangent, &frame.binormal);
      }
      frame.face = RX3_FaceNormal(p0, p1, p2);
      RX3_CornerWeights(p0, p1, p2, frame.weights);
      if ((m_Flags & kFaceNormals) && element.faceNormals) element.faceNormals[t] = frame.face;
      for (u32 c = 0; c < 3; ++c) {
        frame.normals[c] = frame.face * frame.weights[c];
        frame.tangents[c] = frame.tangent;
        frame.binormals[c] = frame.binormal;
        if (!radial) continue;
        const mth::Vector3& p = m_Points[tri.points[c]];
        mth::Vector3 d = mth::Normalize(p - centre);
        f32 noise = m_RadialNormalNoise < 0.0f ? 0.0f : (m_RadialNormalNoise > 1.0f ? 1.0f : m_RadialNormalNoise);
        // At full noise an axis of a positive coordinate moves by less than or exactly 0.9, never
        // by a whole unit.
        const f32 k = noise * 0.9f;
        f32* axes[3] = {&d.x, &d.y, &d.z};
        const f32 coords[3] = {p.x, p.y, p.z};
        for (u32 a = 0; a < 3; ++a) {
          // The fraction of the scaled coordinate serves as a repeatable random number, so a point
          // gets the same shift on each run. Coordinate 1 gives the fraction 0.5 and no shift,
          // while coordinate 0 gives the full -k.
          const f32 x = coords[a] * 1237894.5f;
          *axes[a] += k * (2.0f * (x - std::trunc(x)) - 1.0f);
        }
        // This replaces the weighted face normal as the corner's own term; the neighbours still
        // add their plain face normals in the next pass.
        frame.normals[c] = mth::Normalize(d);
      }
    }
  }
  // Sum the neighbours at each corner's point; tangents only across a shared UV0 index. The
  // sum runs in the point's incidence order with the corner's own term at its place, so that
  // every corner of a point adds the same terms in the same order and gets the same floats
  // (added own term first, the corners of a curved surface would differ in their last bits
  // and the sharing below would keep a normal for each side of a seam).
  for (u32 t = 0; t < frames.size(); ++t) {
    Frame& frame = frames[t];
    const RX3_GeometricTriangle& tri = *frame.source;
    for (u32 c = 0; c < 3; ++c) {
      const u16 v = tri.points[c];
      if (v >= m_PointCount) continue;
      mth::Vector3 normal = kGeomNormalsZero, tangent = kGeomNormalsZero, binormal = kGeomNormalsZero;
      for (const Corner& entry : incidence[v]) {
        if (entry.triangle == t) {
          // A triangle that uses the same point twice is listed twice; only the entry of the
          // corner being summed may count, or its own term would be added double.
          if (entry.corner != c) continue;
          normal = normal + frame.normals[c];
          tangent = tangent + frame.tangents[c];
          binormal = binormal + frame.binormals[c];
          continue;
        }
        const Frame& other = frames[entry.triangle];
        u32 c2 = 0;
        while (c2 < 2 && other.source->points[c2] != v) ++c2;
        normal = normal + other.face * other.weights[c2];
        if (tri.uv0[c] == other.source->uv0[c2]) {
          tangent = tangent + other.tangent;
          binormal = binormal + other.binormal;
        }
      }
      // Writing in place does not disturb later corners, since they read the per-corner arrays
      // only for their own triangle and their own, not yet summed, corner.
      frame.normals[c] = normal;
      frame.tangents[c] = tangent;
      frame.binormals[c] = binormal;
    }
  }
  // Share equal results.
  const bool keepNormals = (m_Flags & kKeepNormals) != 0;
  std::vector<mth::Vector3> normals, tangents, binormals;
  for (Frame& frame : frames)
    for (u32 c = 0; c < 3; ++c) {
      // With normals kept, both the slot indices and the array stay as they are, so the indices
      // must not be redirected into a list that is never stored.
      if (!keepNormals) frame.source->normals[c] = GeomNormalsShare(normals, frame.normals[c]);
      frame.source->tangents[c] = GeomNormalsShare(tangents, frame.tangents[c]);
      frame.source->binormals[c] = GeomNormalsShare(binormals, frame.binormals[c]);
    }
  if (!keepNormals) m_NormalCount = GeomNormalsTake(m_Normals, normals);
  m_TangentCount = GeomNormalsTake(m_Tangents, tangents);
  m_BinormalCount = GeomNormalsTake(m_Binormals, binormals);
}

void RX3_geometric::BlendNormals(mth::Vector3* normals) {
  const RX3_NormalBlendParams* params = m_NormalBlend;
  // Written as a negated comparison so that a NaN weight also leaves the normals alone.
  if (!params || !normals || !(params->weight > 0.01f)) return;
  const f32 w = params->weight;
  const mth::Vector3 d = mth::Normalize(params->direction);
  const bool usable = !(d == kGeomNormalsZero);
  const bool full = w >= 0.99f;
  if (!(m_Flags & kBlendReferencedOnly)) {
    if (!usable) return;
    // A linear mix made unit length again: at weight 0.5 a normal (0,0,1) and a direction (1,0,0)
    // give about (0.707,0,0.707). From 0.99 on the direction simply replaces the normal.
    for (u32 i = 0; i < m_NormalCount; ++i)
      normals[i] = full ? d : mth::Normalize(normals[i] * (1.0f - w) + d * w);
    return;
  }
  std::vector<mth::Vector3> copy;
  mth::Vector3* work = normals;
  if (!full) {
    // A partial blend still needs the original normals for the final mix, so the replacement is
    // prepared in a copy.
    copy.assign(normals, normals + m_NormalCount);
    work = copy.data();
  }
  if (usable) {
    // Clearing all referenced slots before adding anything matters because triangles share slots;
    // in a single pass a later triangle would erase what an earlier one added. A slot used by
    // three corners ends as 3*d, which normalises to d, and unreferenced slots keep their own
    // normal.
    for (int pass = 0; pass < 2; ++pass)
      for (u32 e = 0; e < m_ElementCount; ++e) {
        const RX3_GeometricElement& element = m_Elements[e];
        for (u32 t = 0; element.triangles && t < element.triangleCount; ++t)
          for (u16 n : element.triangles[t].normals)
            if (n < m_NormalCount) work[n] = pass == 0 ? kGeomNormalsZero : work[n] + d;
      }
  }
  for (u32 i = 0; i < m_NormalCount; ++i) work[i] = mth::Normalize(work[i]);
  if (!full)
    for (u32 i = 0; i < m_NormalCount; ++i) normals[i] = mth::Normalize(normals[i] * (1.0f - w) + work[i] * w);
}

void RX3_geometric::ComputeTangents() {
  if (m_Flags & (kKeepTangents | kFixedTangents)) return;
  if (!m_UV0) {
    if (!GeomNormalsResize(m_Tangents, 1) || !GeomNormalsResize(m_Binormals, 1)) return;
    m_Tangents[0] = kGeomNormalsUnitX;
    m_Binormals[0] = {0.0f, 1.0f, 0.0f};
    m_TangentCount = m_BinormalCount = 1;
    // The arrays now have a single entry, so each triangle index has to be redirected to 0, or it
    // would reach past the end.
    for (u32 e = 0; e < m_ElementCount; ++e) {
      const RX3_GeometricElement& element = m_Elements[e];
      for (u32 t = 0; element.triangles && t < element.triangleCount; ++t)
        for (u32 c = 0; c < 3; ++c) element.triangles[t].tangents[c] = element.triangles[t].binormals[c] = 0;
    }
    return;
  }
  const u32 count = m_NormalCount;
  if (!GeomNormalsResize(m_Tangents, count) || !GeomNormalsResize(m_Binormals, count)) {
    m_TangentCount = m_BinormalCount = 0;
    return;
  }
  m_TangentCount = m_BinormalCount = count;
  for (u32 e = 0; e < m_ElementCount; ++e) {
    const RX3_GeometricElement& element = m_Elements[e];
    for (u32 t = 0; element.triangles && t < element.triangleCount; ++t) {
      RX3_GeometricTriangle& tri = element.triangles[t];
      // Tangent indices mirror the normal indices, so corners that share a normal also share a
      // tangent frame. The copy comes before the validity check, so that skipped triangles do not
      // keep indices into the replaced arrays.
      std::memcpy(tri.tangents, tri.normals, sizeof(tri.normals));
      std::memcpy(tri.binormals, tri.normals, sizeof(tri.normals));
      bool good = m_Points != nullptr;
      for (u32 c = 0; c < 3; ++c) good = good && tri.points[c] < m_PointCount && tri.uv0[c] < m_UV0Count;
      if (!good) continue;
      f32 uvs[3][2];
      for (u32 c = 0; c < 3; ++c) ReadUV(0, tri.uv0[c], uvs[c]);
      mth::Vector3 tangent, binormal;
      TangentFromUV(m_Points[tri.points[0]], m_Points[tri.points[1]], m_Points[tri.points[2]], uvs[0], uvs[1], uvs[2],
                    &tangent, &binormal);
      for (u32 c = 0; c < 3; ++c) {
        const u16 n = tri.normals[c];
        if (n >= count) continue;
        // Unlike the normals, these sums carry no angle weight; each triangle corner adds the same
        // unit vector.
        m_Tangents[n] = m_Tangents[n] + tangent;
        m_Binormals[n] = m_Binormals[n] + binormal;
      }
    }
  }
  for (u32 i = 0; i < count; ++i) {
    const mth::Vector3 t = mth::Normalize(m_Tangents[i]), b = mth::Normalize(m_Binormals[i]);
    // Slots that no triangle reached, or whose sums cancel out, would stay zero; unit X gives them
    // a usable direction.
    m_Tangents[i] = t == kGeomNormalsZero ? kGeomNormalsUnitX : t;
    m_Binormals[i] = b == kGeomNormalsZero ? kGeomNormalsUnitX : b;
  }
}
