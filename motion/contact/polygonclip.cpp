/*
 * Cuts convex polygons and segments by planes and thins the surviving points to a small contact
 * set. Polygon clipping goes plane by plane between two stack buffers, and only the final polygon
 * is copied over the caller's points. Thinning has a fixed order: heights against the reference
 * plane are computed while points above it are dropped, near-coincident points are merged, and
 * when asked, five or more survivors are cut to four spread-out ones. Depths and points are
 * parallel arrays, so entry i of one must stay matched to entry i of the other.
 */
#include "motion/contact/polygonclip.h"

#include <cmath>
#include <cstring>

namespace Motion {

namespace {

// Plane distances this close to zero count as zero.
constexpr f32 kClipBand = 1e-5f;
// Distance under which a later face contact point repeats an earlier one.
constexpr f32 kClipSameDistance = 1e-4f;
// The angle between the first selection direction and the normal's perpendicular.
constexpr f32 kSelectAngle = 0.64564228f;

// d - normal . p, +0 within the band.
inline f32 ClipDistance(const Plane& plane, const ClipPoint& p) {
  const f32 distance = plane.w - _mm_cvtss_f32(Dot3Lanes(plane.Load(), p.Load()));
  // Callers read only the sign bit, so the band must return +0: a point at -4e-6 then counts as
  // inside and creates no crossing.
  return std::fabs(distance) < kClipBand ? 0.0f : distance;
}

// previous + (current - previous) sp / (sp - sc), with the outside end's tag.
inline ClipPoint ClipCrossing(const ClipPoint& previous, f32 sp, const ClipPoint& current, f32 sc,
                              const ClipPoint& outside) {
  // The two distances differ in sign and the negative one lies beyond the band, so the divisor
  // cannot be zero. With sp = 3 and sc = -1 the crossing lies 3/4 of the way to current.
  const __m128 ratio = _mm_set1_ps(sp / (sp - sc));
  ClipPoint crossing;
  crossing.Store(_mm_add_ps(previous.Load(), _mm_mul_ps(_mm_sub_ps(current.Load(), previous.Load()), ratio)));
  // The blend above also ran over the fourth lane, so the tag is put back bit for bit.
  std::memcpy(&crossing.w, &outside.w, sizeof crossing.w);
  return crossing;
}

// One plane; *full is set when a point did not fit.
u32 ClipByPlane(ClipPoint* out, u32 capacity, const ClipPoint* in, u32 n, const Plane& plane, bool* full) {
  if (n == 0) return 0;
  u32 written = 0;
  const auto put = [&](const ClipPoint& p) {
    if (written < capacity) {
      out[written++] = p;
      return true;
    }
    *full = true;
    return false;
  };
  // Starting at the last point makes the closing edge the first one handled. out must not overlap
  // in, because one step can write two points while later input is still unread.
  const ClipPoint* previous = &in[n - 1];
  f32 sp = ClipDistance(plane, *previous);
  for (u32 i = 0; i < n; ++i) {
    const ClipPoint& current = in[i];
    const f32 sc = ClipDistance(plane, current);
    const bool previousOut = std::signbit(sp), currentOut = std::signbit(sc);
    // The crossing goes out before the current point to keep the polygon's order. Cutting the
    // square (0,0), (2,0), (2,2), (0,2) by x <= 1 writes (0,0), (1,0), (1,2), (0,2).
    if (previousOut != currentOut && !put(ClipCrossing(*previous, sp, current, sc, currentOut ? current : *previous)))
      break;
    if (!currentOut && !put(current)) break;
    previous = &current;
    sp = sc;
  }
  return written;
}

// The dot product of p - c with d over x, y and z.
inline f32 SelectDot(const f32* p, const f32* c, const f32* d) {
  return (p[0] - c[0]) * d[0] + (p[1] - c[1]) * d[1] + (p[2] - c[2]) * d[2];
}

}  // namespace

u32 ClipPolygonByPlane(ClipPoint* out, u32 capacity, const ClipPoint* in, u32 n, const Plane& plane) {
  bool full = false;
  return ClipByPlane(out, capacity, in, n, plane, &full);
}

u32 ClipSegment(ClipPoint points[2], const Plane* planes, u32 planeCount) {
  const auto outside = [](const Plane& plane, const ClipPoint& p) {
    return plane.x * p.x + plane.y * p.y + plane.z * p.z - plane.w;
  };
  u32 n = 2;
  for (u32 k = 0; k < planeCount && n != 0; ++k) {
    const Plane& plane = planes[k];
    if (n == 1) {
      if (outside(plane, points[0]) > 0.0f) n = 0;
      continue;
    }
    const f32 f = outside(plane, points[0]);
    const f32 g = outside(plane, points[1]);
    ClipPoint kept[3];
    u32 m = 0;
    if (f <= 0.0f) kept[m++] = points[0];
    if (g <= 0.0f) kept[m++] = points[1];
    // A strictly negative product means exactly one end was kept, so at most two points result. If
    // points[0] was the outside end, the kept end comes first and the segment's direction is
    // reversed.
    if (f * g < 0.0f) {
      const f32 t = f / (f - g);
      ClipPoint& crossing = kept[m++];
      crossing.x = points[0].x + (points[1].x - points[0].x) * t;
      crossing.y = points[0].y + (points[1].y - points[0].y) * t;
      crossing.z = points[0].z + (points[1].z - points[0].z) * t;
      std::memcpy(&crossing.w, f > 0.0f ? &points[0].w : &points[1].w, sizeof crossing.w);
    }
    n = m;
    for (u32 i = 0; i < n; ++i) points[i] = kept[i];
  }
  return n;
}

u32 ClipPolygon(ClipPoint* points, u32 n, u32 capacity, const Plane* planes, u32 planeCount) {
  if (n == 0 || n > kClipMaxPoints) return 0;
  // Both limits matter: the stack buffers hold kClipMaxPoints, and the result must fit the
  // caller's array when it is copied back.
  const u32 room = capacity < kClipMaxPoints ? capacity : kClipMaxPoints;
  ClipPoint buffers[2][kClipMaxPoints];
  const ClipPoint* in = points;
  u32 count = n;
  u32 flip = 0;
  bool full = false;
  for (u32 k = 0; k < planeCount && !full; ++k) {
    ClipPoint* out = buffers[flip];
    count = ClipByPlane(out, room, in, count, planes[k], &full);
    // Leaving here does not touch the caller's points, which are written only after the last
    // plane.
    if (count < 3) return 0;
    in = out;
    flip ^= 1;
  }
  if (in != points) std::memcpy(static_cast<void*>(points), in, count * sizeof(ClipPoint));
  return count;
}

u32 KeepPointsBelowPlane(f32* depths, ClipPoint* points, u32 n, const Plane& plane) {
  u32 kept = 0;
  for (u32 i = 0; i < n; ++i) {
    const ClipPoint& p = points[i];
    const f32 h = p.x * plane.x - plane.w + p.y * plane.y + p.z * plane.z;
    // The negated test also drops points whose height is NaN. Kept depths are therefore zero or
    // negative, the deepest being the most negative.
    if (!(h <= 0.0f)) continue;
    points[kept] = p;
    depths[kept] = h;
    ++kept;
  }
  return kept;
}

u32 RemoveDuplicatePoints(f32* depths, ClipPoint* points, u32 n, f32 distance) {
  const f32 limit = distance * distance;
  for (u32 i = 0; i < n; ++i) {
    for (u32 j = i + 1; j < n;) {
      const __m128 gap = _mm_sub_ps(points[j].Load(), points[i].Load());
      if (_mm_cvtss_f32(Dot3Lanes(gap, gap)) < limit) {
        --n;
        // j stays put because the point moved in has not been compared yet. The earlier point of a
        // pair survives with its own depth, even if the later one was deeper.
        points[j] = points[n];
        depths[j] = depths[n];
      } else {
        ++j;
      }
    }
  }
  return n;
}

u32 ReduceFacePoints(f32* depths, ClipPoint* points, u32 n, const Plane& plane, u32 reduceToFour) {
  u32 count = KeepPointsBelowPlane(depths, points, n, plane);
  count = RemoveDuplicatePoints(depths, points, count, kClipSameDistance);
  if (!(reduceToFour & 0xFF) || count < 5) return count;
  u32 chosen[4];
  SelectFourPoints(chosen, points, &count, sizeof(ClipPoint), plane);
  // The choices are copied out first, since writing them straight to the front could overwrite a
  // point that a later index still needs.
  ClipPoint p[4];
  f32 d[4];
  for (u32 k = 0; k < 4; ++k) {
    p[k] = points[chosen[k]];
    d[k] = depths[chosen[k]];
  }
  for (u32 k = 0; k < 4; ++k) {
    points[k] = p[k];
    depths[k] = d[k];
  }
  return 4;
}

void SelectFourPoints(u32 out[4], const void* points, u32* n, u32 stride, const Vector4& normal) {
  const u32 count = *n;
  *n = 4;
  out[0] = out[1] = out[2] = out[3] = 0;
  if (count == 0) return;
  const auto* bytes = static_cast<const u8*>(points);
  const auto at = [&](u32 i) { return reinterpret_cast<const f32*>(bytes + static_cast<std::size_t>(i) * stride); };
  // Subtracting the centroid shifts every projection along a direction equally, so it keeps the
  // numbers small without changing which point is extreme.
  f32 c[3] = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < count; ++i)
    for (u32 k = 0; k < 3; ++k) c[k] += at(i)[k];
  const f32 scale = 1.0f / static_cast<f32>(count);
  for (f32& v : c) v *= scale;

  // d1 = u turned about the normal by the selection angle (Rodrigues).
  Vector4 u;
  Vector4::UnitPerpendicular(normal, &u);
  const f32 cs = std::cos(kSelectAngle), sn = std::sin(kSelectAngle);
  const f32 m[3] = {normal.x, normal.y, normal.z};
  const f32 mu = m[0] * u.x + m[1] * u.y + m[2] * u.z;
  const f32 mxu[3] = {m[1] * u.z - m[2] * u.y, m[2] * u.x - m[0] * u.z, m[0] * u.y - m[1] * u.x};
  f32 d1[3];
  for (u32 k = 0; k < 3; ++k) d1[k] = u[k] * cs + mxu[k] * sn + m[k] * mu * (1.0f - cs);

  u32 a = 0, b = 0;
  // Both extremes start at point 0, matching a = b = 0, so a single point needs no special case.
  f32 high = SelectDot(at(0), c, d1), low = high;
  for (u32 i = 1; i < count; ++i) {
    const f32 s = SelectDot(at(i), c, d1);
    if (s >= high) {
      high = s;
      a = i;
    }
    if (s <= low) {
      low = s;
      b = i;
    }
  }
  const f32 e[3] = {at(b)[0] - at(a)[0], at(b)[1] - at(a)[1], at(b)[2] - at(a)[2]};
  // Neither e nor f is normalized, because projections are only compared with others along the
  // same direction. If all points coincide, both are zero and the ties give the last index four
  // times.
  const f32 f[3] = {m[1] * e[2] - m[2] * e[1], m[2] * e[0] - m[0] * e[2], m[0] * e[1] - m[1] * e[0]};

  f32 eLow = SelectDot(at(0), c, e), eHigh = eLow;
  f32 fLow = SelectDot(at(0), c, f), fHigh = fLow;
  for (u32 i = 1; i < count; ++i) {
    const f32 se = SelectDot(at(i), c, e), sf = SelectDot(at(i), c, f);
    if (se <= eLow) {
      eLow = se;
      out[0] = i;
    }
    if (se >= eHigh) {
      eHigh = se;
      out[1] = i;
    }
    if (sf <= fLow) {
      fLow = sf;
      out[2] = i;
    }
    if (sf >= fHigh) {
      fHigh = sf;
      out[3] = i;
    }
  }
}

}  // namespace Motion
