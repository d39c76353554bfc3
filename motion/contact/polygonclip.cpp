#include "motion/contact/polygonclip.h"

#include <cstring>

namespace Motion {

namespace {

// Plane distances this close to zero count as zero.
constexpr f32 kClipBand = 1e-5f;
// Squared distance under which a later contact point repeats an earlier one.
constexpr f32 kClipSameSquared = 1e-4f * 1e-4f;

// d - normal . p, zeroed within the band.
inline f32 ClipDistance(const Vector4& plane, const Vector4& p) {
  const f32 distance = plane.w - _mm_cvtss_f32(Dot3Lanes(plane.Load(), p.Load()));
  return distance <= kClipBand && distance >= -kClipBand ? 0.0f : distance;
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
  for (u32 k = 0; k < planeCount && !full; ++k) {
    Vector4* out = buffers[flip];
    u32 outCount = 0;
    const Vector4& plane = planes[k];
    const Vector4* previous = &in[inCount - 1];
    f32 previousDistance = ClipDistance(plane, *previous);
    for (u32 i = 0; i < inCount && !full; ++i) {
      const Vector4& current = in[i];
      const f32 distance = ClipDistance(plane, current);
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
