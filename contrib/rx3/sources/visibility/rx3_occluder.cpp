#include "contrib/rx3/sources/visibility/rx3_occluder.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/math/polygon.h"

bool RX3_Occluder::Build(const RX3_OccluderDescriptor& descriptor) {
  delete[] m_Points;
  m_Points = nullptr;
  m_PointCount = 0;
  const u16 count = descriptor.points ? descriptor.pointCount : 0;
  if (count == 0) return true;
  auto* welded = new (std::nothrow) mth::Vector3[count];
  if (!welded) return false;
  u16 kept = 0;
  mth::BuildConvexPolygon(welded, &kept, descriptor.points, count, kWeldDistance);
  if (kept == 0) {
    delete[] welded;
    return true;
  }
  m_Points = welded;
  m_PointCount = kept;
  mth::Vector3 lo = welded[0], hi = welded[0];
  for (u16 i = 1; i < kept; ++i) {
    lo = {std::min(lo.x, welded[i].x), std::min(lo.y, welded[i].y), std::min(lo.z, welded[i].z)};
    hi = {std::max(hi.x, welded[i].x), std::max(hi.y, welded[i].y), std::max(hi.z, welded[i].z)};
  }
  lo.z -= kDepth;
  m_BoxCenter = (lo + hi) * 0.5f;
  m_BoxHalf = hi - m_BoxCenter;
  m_Reach = 10.0f * std::sqrt(m_BoxHalf.x * m_BoxHalf.x + m_BoxHalf.y * m_BoxHalf.y);
  return true;
}

void RX3_Occluder::Release() {
  if (m_Handle) {
    *m_Handle = nullptr;
    m_Handle = nullptr;
  }
  delete[] m_Points;
  m_Points = nullptr;
  m_PointCount = 0;
}

namespace {

using RX3OccPoint = RX3_Occluder::ScreenPoint;
constexpr f32 kRX3OccEps = RX3_Occluder::kEpsilon;
constexpr f32 kRX3OccHuge = 3.4028235e38f;

f32 RX3OccColumn(const mth::Vector3& p, const mth::Matrix44& m, int column) {
  return p.x * m.m[0][column] + p.y * m.m[1][column] + p.z * m.m[2][column] + m.m[3][column];
}

// The point of the line a-b at parameter t (0 at a, 1 at b): x, y and depth linear in t,
// 1/w too. The depth stays within [0, 1]: t moves to where it reaches the bound.
RX3OccPoint RX3OccAlong(const RX3OccPoint& a, const RX3OccPoint& b, f32 t) {
  const f32 dd = b.depth - a.depth;
  f32 depth = a.depth + t * dd;
  if (depth > 1.0f && dd != 0.0f) {
    t = (1.0f - a.depth) / dd;
    depth = a.depth + t * dd;
  }
  if (depth < 0.0f && dd != 0.0f) {
    t = -a.depth / dd;
    depth = a.depth + t * dd;
  }
  depth = std::clamp(depth, 0.0f, 1.0f);
  const f32 inverse = 1.0f / a.w + t * (1.0f / b.w - 1.0f / a.w);
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), depth, inverse != 0.0f ? 1.0f / inverse : a.w};
}

// Where the lines a0-a1 and b0-b1 cross in the (x, value) plane, value being the depth or
// the y of the points; false for parallel lines or lines of no width.
bool RX3OccCross(const RX3OccPoint& a0, const RX3OccPoint& a1, const RX3OccPoint& b0, const RX3OccPoint& b1,
                 f32 RX3OccPoint::*value, f32* x) {
  const f32 aw = a1.x - a0.x, bw = b1.x - b0.x;
  if (!(aw != 0.0f) || !(bw != 0.0f)) return false;
  const f32 ka = (a1.*value - a0.*value) / aw, kb = (b1.*value - b0.*value) / bw;
  const f32 denominator = ka - kb;
  if (!(denominator != 0.0f)) return false;
  *x = (b0.*value - a0.*value + a0.x * ka - b0.x * kb) / denominator;
  return std::isfinite(*x);
}

// The extension of span a0-a1 at its end a0 over span b (whose end on that side is bEnd):
// the candidate point, or false when there is none. lo and hi bound the extended span.
bool RX3OccExtendEnd(const RX3OccPoint& a0, const RX3OccPoint& a1, const RX3OccPoint& bL, const RX3OccPoint& bR,
                     const RX3OccPoint& bEnd, bool left, RX3OccPoint* out) {
  const f32 width = a1.x - a0.x;
  if (!(width != 0.0f) || !(bR.x - bL.x > 0.0f)) return false;
  RX3OccPoint candidate = RX3OccAlong(a0, a1, (bEnd.x - a0.x) / width);
  if (left ? candidate.x >= a0.x : candidate.x <= a0.x) return false;
  const f32 lo = left ? candidate.x : a1.x, hi = left ? a1.x : candidate.x;
  auto within = [&](f32 x) { return x >= lo && x <= hi && x >= bL.x && x <= bR.x; };
  f32 notedY = bEnd.y;
  if (candidate.depth < bEnd.depth - kRX3OccEps) {
    // the span passes in front of b: it may extend only to where it goes behind b
    f32 x;
    if (!RX3OccCross(a0, a1, bL, bR, &RX3OccPoint::depth, &x) || !within(x)) return false;
    candidate = RX3OccAlong(a0, a1, (x - a0.x) / width);
    notedY = RX3OccAlong(bL, bR, (x - bL.x) / (bR.x - bL.x)).y;
  }
  if (candidate.y > notedY + kRX3OccEps) {
    // its top rises above b's: only as far as it stays below b's top
    f32 x;
    if (!RX3OccCross(a0, a1, bL, bR, &RX3OccPoint::y, &x) || !within(x)) return false;
    candidate = RX3OccAlong(a0, a1, (x - a0.x) / width);
  }
  *out = candidate;
  return true;
}

mth::Vector3 RX3OccFlatNormal(f32 x, f32 y) {
  const f32 length = std::sqrt(x * x + y * y);
  if (!(length > 0.0f)) return {0.0f, 0.0f, 0.0f};
  return {x / length, y / length, 0.0f};
}

mth::Plane RX3OccPlane(const mth::Vector3& n, const mth::Vector3& through) {
  return {n.x, n.y, n.z, -mth::Dot(n, through)};
}

// Heron's formula; a product that rounding makes negative (or not a number) gives 0.
f32 RX3OccTriangleArea(const mth::Vector3& a, const mth::Vector3& b, const mth::Vector3& c) {
  const f32 ab = mth::Length(b - a), bc = mth::Length(c - b), ca = mth::Length(a - c);
  const f32 s = 0.5f * (ab + bc + ca);
  const f32 product = s * (s - ab) * (s - bc) * (s - ca);
  return product > 0.0f ? std::sqrt(product) : 0.0f;
}

}  // namespace

void RX3_Occluder::SetSpan(const ScreenPoint& left, const ScreenPoint& right) {
  m_Left = left;
  m_Right = right;
  m_NearnessKey = std::max(-left.depth, -right.depth);
}

bool RX3_Occluder::InFrustum(const RX3_ClipFrustum& frustum, const RX3_OccluderView& view) const {
  const mth::Plane& n = view.nearPlane;
  const mth::Vector3& c = m_BoxCenter;
  const mth::Vector3& h = m_BoxHalf;
  const f32 s = n.Distance(c) + std::min(m_Reach, view.farDistance);
  if (s < 0.0f && s < -RX3_BoxReach(n, h)) return false;
  for (u32 i = frustum.leadingCount; i < frustum.count; ++i) {
    const mth::Plane& p = frustum.planes[i];
    const f32 t = p.Distance(c);
    if (t > 0.0f && t > RX3_BoxReach(p, h)) return false;
  }
  return true;
}

bool RX3_Occluder::Project(const mth::Matrix44& projection) {
  m_Left = {kRX3OccHuge, 0, 0, 1};
  m_Right = {-kRX3OccHuge, 0, 0, 1};
  m_NearnessKey = -kRX3OccHuge;
  u32 counted = 0;
  for (u16 i = 0; i < m_PointCount; ++i) {
    const mth::Vector3& p = m_Points[i];
    const f32 w = RX3OccColumn(p, projection, 3);
    if (w == 0.0f) continue;
    const f32 depth = RX3OccColumn(p, projection, 2) / w;
    if (!(depth >= 0.0f && depth <= 1.0f)) continue;
    const ScreenPoint s = {RX3OccColumn(p, projection, 0) / w, RX3OccColumn(p, projection, 1) / w, depth, w};
    if (s.x < m_Left.x) {
      m_Left = s;
      m_LeftIndex = i;
    }
    if (s.x > m_Right.x) {
      m_Right = s;
      m_RightIndex = i;
    }
    m_NearnessKey = std::max(m_NearnessKey, -depth);
    ++counted;
  }
  if (counted <= 1 || m_Left.x > 1.0f || m_Right.x < -1.0f) return false;
  if (m_Left.x < -1.0f) m_Left = RX3OccAlong(m_Right, m_Left, (-1.0f - m_Right.x) / (m_Left.x - m_Right.x));
  if (m_Right.x > 1.0f) m_Right = RX3OccAlong(m_Left, m_Right, (1.0f - m_Left.x) / (m_Right.x - m_Left.x));
  return true;
}

bool RX3_Occluder::HidesPoint(const ScreenPoint& p) const {
  if (p.x < m_Left.x - kEpsilon || p.x > m_Right.x + kEpsilon) return false;
  const f32 width = m_Right.x - m_Left.x;
  if (!(width > 0.0f)) return false;  // a span of no width covers nothing
  const f32 c = (p.x - m_Left.x) / width;
  if ((m_Right.depth - m_Left.depth) * c + m_Left.depth - kEpsilon > p.depth) return false;
  const f32 top = (m_Right.y - m_Left.y) * c + m_Left.y + kEpsilon;
  return top >= p.y;  // not above the top (a top that is not a number covers nothing)
}

bool RX3_Occluder::ExtendBy(const RX3_Occluder& other) {
  if (m_Left.x > other.m_Right.x + kEpsilon || other.m_Left.x > m_Right.x + kEpsilon) return false;
  bool changed = false;
  ScreenPoint candidate;
  if (other.HidesPoint(m_Left) &&
      RX3OccExtendEnd(m_Left, m_Right, other.m_Left, other.m_Right, other.m_Left, true, &candidate) &&
      candidate.x < m_Left.x) {
    m_Left = candidate;
    changed = true;
  }
  if (other.HidesPoint(m_Right) &&
      RX3OccExtendEnd(m_Right, m_Left, other.m_Left, other.m_Right, other.m_Right, false, &candidate) &&
      candidate.x > m_Right.x) {
    m_Right = candidate;
    changed = true;
  }
  return changed;
}

void RX3_Occluder::BuildPlanes(const RX3_OccluderView& view) {
  auto toWorld = [&](const ScreenPoint& s) {
    const f32 v[4] = {s.x * s.w, s.y * s.w, s.depth * s.w, s.w};
    mth::Vector3 out;
    f32* o[3] = {&out.x, &out.y, &out.z};
    for (int c = 0; c < 3; ++c)
      *o[c] = v[0] * view.inverse.m[0][c] + v[1] * view.inverse.m[1][c] + v[2] * view.inverse.m[2][c] +
              v[3] * view.inverse.m[3][c];
    return out;
  };
  const mth::Vector3 l = toWorld(m_Left), r = toWorld(m_Right);
  m_LeftEnd = l;
  m_RightEnd = r;
  // an orthographic view has no eye: the side and top planes run along the forward
  // direction, through a point toward the viewer as the eye would be
  const mth::Vector3 cl = view.orthographic ? l - view.forward : view.position;
  const mth::Vector3 cr = view.orthographic ? r - view.forward : view.position;
  m_Planes[kWallPlane] = RX3OccPlane(RX3OccFlatNormal(r.y - l.y, l.x - r.x), l);
  m_Planes[kLeftPlane] = RX3OccPlane(RX3OccFlatNormal(cl.y - l.y, l.x - cl.x), l);
  m_Planes[kRightPlane] = RX3OccPlane(RX3OccFlatNormal(r.y - cr.y, cr.x - r.x), cr);
  m_Planes[kTopPlane].FromPoints(l, cl, r);
  // The planes above face away from the covered region when the screen's left runs along
  // the camera's left; a camera whose axes turn the other way mirrors the span, and every
  // plane is turned round so that the covered region stays inside all four.
  const mth::Vector3 front = view.orthographic ? l - view.forward : view.position;
  if (m_Planes[kWallPlane].Distance(front) < 0.0f)
    for (mth::Plane& p : m_Planes) p = {-p.a, -p.b, -p.c, -p.d};
  m_PlaneCount = kPlaneCount;
}

f32 RX3_Occluder::MeasureScreenArea(const RX3_OccluderView& view) {
  m_ScreenArea = 0.0f;
  mth::Vector3 top[2], bottom[2];
  const mth::Vector3 ends[2] = {m_LeftEnd, m_RightEnd};
  for (int e = 0; e < 2; ++e) {
    const mth::Vector3 segment[2] = {ends[e], ends[e] - mth::Vector3{0.0f, 0.0f, 100.0f}};
    mth::Vector3 clipped[2];
    if (mth::ClipSegmentByPlane(view.nearPlane, segment, clipped) != 0) return 0.0f;
    for (int k = 0; k < 2; ++k) {
      const mth::Vector3& p = clipped[k];
      const f32 w = RX3OccColumn(p, view.viewProjection, 3);
      if (!(w != 0.0f)) return 0.0f;
      const mth::Vector3 s = {RX3OccColumn(p, view.viewProjection, 0) / w,
                              RX3OccColumn(p, view.viewProjection, 1) / w, 0.0f};
      (k == 0 ? top : bottom)[e] = s;
    }
  }
  // the side edges reach down to the bottom of the screen
  mth::Vector3 edge[2];
  for (int e = 0; e < 2; ++e) {
    const f32 dy = bottom[e].y - top[e].y;
    const f32 x = dy != 0.0f ? top[e].x + (-1.0f - top[e].y) * (bottom[e].x - top[e].x) / dy : top[e].x;
    edge[e] = {std::isfinite(x) ? x : top[e].x, -1.0f, 0.0f};
  }
  if (top[0].y > 0.999f && top[1].y > 0.999f && m_PlaneCount > 0) --m_PlaneCount;
  auto dropPlane = [&](u32 index) {
    if (index >= m_PlaneCount) return;
    std::swap(m_Planes[index], m_Planes[m_PlaneCount - 1]);
    --m_PlaneCount;
  };
  if (top[1].x > 0.999f && edge[1].x > 0.999f) dropPlane(kRightPlane);
  if (top[0].x < -0.999f && edge[0].x < -0.999f) dropPlane(kLeftPlane);
  if (top[0].y < -1.0f && top[1].y < -1.0f) return 0.0f;

  static const mth::Plane kSquare[4] = {{-1, 0, 0, -1}, {1, 0, 0, -1}, {0, 1, 0, -1}, {0, -1, 0, -1}};
  mth::Vector3 polygon[mth::kClipBufferPoints] = {top[0], top[1], edge[1], edge[0]};
  mth::Vector3 scratch[mth::kClipBufferPoints];
  u16 count = 4;
  for (const mth::Plane& side : kSquare) {
    count = mth::ClipPolygonByPlane(side, polygon, count, scratch, 16);
    std::copy(scratch, scratch + count, polygon);
  }
  f32 area = 0.0f;
  for (u16 i = 2; i < count; ++i) area += RX3OccTriangleArea(polygon[0], polygon[i - 1], polygon[i]);
  m_ScreenArea = std::isfinite(area) ? area : 0.0f;
  return m_ScreenArea;
}
