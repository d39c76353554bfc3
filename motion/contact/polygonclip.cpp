#include "motion/contact/polygonclip.h"

#include <cstring>

namespace Motion {

namespace {

// Plane distances this close to zero count as zero.
constexpr f32 kClipBand = 1e-5f;
// Squared distance under which a later contact point repeats an earlier one.
constexpr f32 kClipSameSquared = 1e-4f * 1e-4f;

// d - normal . p of every point, zeroed within the band, four points at a time (a group
// past the last point repeats it); true when none is below zero.
inline bool ClipDistances(f32* distances, const Vector4& plane, const Vector4* points, u32 count) {
  const __m128 p = plane.Load();
  const __m128 nx = _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 ny = _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 nz = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128 d = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128 band = _mm_set1_ps(kClipBand);
  const __m128 negativeBand = _mm_set1_ps(-kClipBand);
  const u32 last = count - 1;
  __m128 below = _mm_setzero_ps();
  for (u32 first = 0; first < count; first += 4) {
    __m128 r0 = points[first].Load();
    __m128 r1 = points[first + 1 <= last ? first + 1 : last].Load();
    __m128 r2 = points[first + 2 <= last ? first + 2 : last].Load();
    __m128 r3 = points[first + 3 <= last ? first + 3 : last].Load();
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    // d - ((x nx + y ny) + z nz), the order of Dot3Lanes.
    __m128 distance = _mm_sub_ps(d, _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, r0), _mm_mul_ps(ny, r1)), _mm_mul_ps(nz, r2)));
    distance = _mm_andnot_ps(_mm_and_ps(_mm_cmple_ps(distance, band), _mm_cmpge_ps(distance, negativeBand)), distance);
    below = _mm_or_ps(below, _mm_cmplt_ps(distance, _mm_setzero_ps()));
    // A NaN counts as below: the polygon then goes through the clip.
    below = _mm_or_ps(below, _mm_cmpunord_ps(distance, distance));
    _mm_storeu_ps(distances + first, distance);
  }
  return _mm_movemask_ps(below) == 0;
}

// The point on the edge from inside to outside where the plane crosses it, with the
// outside end's fourth word.
inline Vector4 ClipCrossing(const Vector4& a, f32 distanceA, const Vector4& b, f32 distanceB, const Vector4& outside) {
  const __m128 ratio = _mm_set1_ps(distanceA / (distanceA - distanceB));
  Vector4 crossing;
  crossing.Store(_mm_add_ps(a.Load(), _mm_mul_ps(ratio, _mm_sub_ps(b.Load(), a.Load()))));
  std::memcpy(&crossing.w, &outside.w, sizeof crossing.w);
  return crossing;
}

}  // namespace

u32 ClipPolygonToPlanes(Vector4* points, u32 count, u32 capacity, const Vector4* planes, u32 planeCount) {
  if (count == 0 || count > kClipMaxPoints) return 0;
  const u32 room = capacity < kClipMaxPoints ? capacity : kClipMaxPoints;
  Vector4 buffers[2][kClipMaxPoints];
  const Vector4* in = points;
  u32 inCount = count;
  u32 flip = 0;
  bool full = false;
  f32 distances[kClipMaxPoints];
  for (u32 k = 0; k < planeCount && !full; ++k) {
    const Vector4& plane = planes[k];
    // A plane that every point of a polygon (3 points or more) lies inside of, or on,
    // keeps it as it is.
    if (ClipDistances(distances, plane, in, inCount) && inCount >= 3 && inCount <= room) continue;
    Vector4* out = buffers[flip];
    u32 outCount = 0;
    const Vector4* previous = &in[inCount - 1];
    f32 previousDistance = distances[inCount - 1];
    for (u32 i = 0; i < inCount && !full; ++i) {
      const Vector4& current = in[i];
      const f32 distance = distances[i];
      if (previousDistance >= 0.0f) {
        if (distance >= 0.0f) {
          if (outCount < room)
            out[outCount++] = current;
          else
            full = true;
        } else {
          if (outCount < room)
            out[outCount++] = ClipCrossing(*previous, previousDistance, current, distance, current);
          else
            full = true;
        }
      } else if (distance >= 0.0f) {
        if (outCount < room)
          out[outCount++] = ClipCrossing(*previous, previousDistance, current, distance, *previous);
        else
          full = true;
        if (outCount < room)
          out[outCount++] = current;
        else
          full = true;
      }
      previous = &current;
      previousDistance = distance;
    }
    if (outCount < 3) return 0;
    in = out;
    inCount = outCount;
    flip ^= 1;
  }
  if (in != points) std::memcpy(points, in, inCount * sizeof(Vector4));
  return inCount;
}

u32 SelectFaceContactPoints(f32* depths, Vector4* points, u32 count, const Vector4& plane, u32 reduce) {
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    const f32 depth = _mm_cvtss_f32(Dot3Lanes(plane.Load(), points[i].Load())) - plane.w;
    if (depth <= 0.0f) {
      points[kept] = points[i];
      depths[kept] = depth;
      ++kept;
    }
  }
  for (u32 i = 0; i < kept; ++i) {
    for (u32 j = i + 1; j < kept;) {
      const __m128 gap = _mm_sub_ps(points[j].Load(), points[i].Load());
      if (_mm_cvtss_f32(Dot3Lanes(gap, gap)) < kClipSameSquared) {
        --kept;
        points[j] = points[kept];
        depths[j] = depths[kept];
      } else {
        ++j;
      }
    }
  }
  // The reduction keeps the first four.
  if ((reduce & 0xFF) && kept >= 5) return 4;
  return kept;
}

}  // namespace Motion
