/*
 * Fits up to kMaxViewports light views around slices of the camera's view and writes them as
 * viewports stacked down one shadow slot. Both fitting functions reject an unusable sun, then
 * combine split fractions with the scheduler's marks for cascades that sit out this frame. One
 * path bounds each slice by its eight corners and shares one depth range; the other starts each
 * slice at the eye, takes its depth from the clipped caster box and also fills a constant block.
 * State that lasts between frames, such as the rotation counter, lives in the slot.
 */
#include "contrib/rx3/sources/lighting/rx3_suncascades.h"

#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "engine/base/math/polygon.h"

namespace {

// T of the rotation: the far cascades come round on fewer frames than the near ones.
constexpr u32 kSunCascadeRotation[8] = {0, 1, 0, 2, 0, 1, 0, 3};

// Snaps down to a multiple of the texel; negative values one texel lower.
f32 SunCascadeSnap(f32 value, f32 texel) {
  // With a texel of 0.5, 1.3 gives 2 steps and 1.0, while -1.3 truncates to -2, drops to -3 and
  // gives -1.5. An exact -1.0 moves as well, to -1.5. The texel must not be zero.
  f32 steps = std::trunc(value / texel);
  if (value < 0.0f) steps -= 1.0f;
  return steps * texel;
}

bool SunCascadeFinitePositive(f32 value) { return std::isfinite(value) && value > 0.0f; }


struct SunCascadePoint {
  f32 x, y;
};

// Twice the signed area of triangle o, a, b: positive for a left turn, zero when the three lie on
// one line.
f32 SunCascadeCross(const SunCascadePoint& o, const SunCascadePoint& a, const SunCascadePoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Convex hull, counter-clockwise, of up to 8 points; points closer than 0.0001 are merged.
u32 SunCascadeHull(SunCascadePoint* points, u32 count, SunCascadePoint* out) {
  // The chains below need the points in ascending x, with ties in ascending y.
  std::sort(points, points + count, [](const SunCascadePoint& a, const SunCascadePoint& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  // Compacts in place. The write index cannot pass the read index, so no unread point is
  // overwritten.
  u32 unique = 0;
  for (u32 i = 0; i < count; ++i) {
    bool merged = false;
    for (u32 j = 0; j < unique && !merged; ++j)
      merged = std::fabs(points[i].x - points[j].x) < 1e-4f && std::fabs(points[i].y - points[j].y) < 1e-4f;
    if (!merged) points[unique++] = points[i];
  }
  // Too few points for an area: they are handed back as they are, and the caller treats any count
  // below 3 as no polygon.
  if (unique < 3) {
    for (u32 i = 0; i < unique; ++i) out[i] = points[i];
    return unique;
  }
  // Lower chain, left to right. A last point that makes a right turn or lies on a straight line is
  // popped, so collinear points drop out.
  u32 k = 0;
  for (u32 i = 0; i < unique; ++i) {
    while (k >= 2 && SunCascadeCross(out[k - 2], out[k - 1], points[i]) <= 0.0f) --k;
    out[k++] = points[i];
  }
  // Upper chain, right to left. The rightmost point is already in the output, so the walk begins
  // one before it, and the bound in lower keeps the finished lower chain from being popped.
  for (u32 i = unique - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && SunCascadeCross(out[k - 2], out[k - 1], points[i]) <= 0.0f) --k;
    out[k++] = points[i];
  }
  // The upper chain ends on the starting point again, so that duplicate is not counted. It still
  // occupies an entry while building, so the output needs room for one more than the point count.
  return k - 1;
}

// Clips a convex polygon to one side of an axis-aligned line: keep value(axis) * sign <= limit * sign.
u32 SunCascadeClip(const SunCascadePoint* in, u32 count, SunCascadePoint* out, bool axisY, f32 limit, f32 sign) {
  u32 n = 0;
  for (u32 i = 0; i < count; ++i) {
    const SunCascadePoint& a = in[i];
    const SunCascadePoint& b = in[(i + 1) % count];
    const f32 da = ((axisY ? a.y : a.x) - limit) * sign;
    const f32 db = ((axisY ? b.y : b.x) - limit) * sign;
    // A corner exactly on the line is kept here, and the strict comparisons below then add no
    // crossing point for it, so it is not emitted twice.
    if (da <= 0.0f) out[n++] = a;
    if ((da < 0.0f && db > 0.0f) || (da > 0.0f && db < 0.0f)) {
      // With a.x = 1, b.x = 5, limit 3 and sign 1, da is -2 and db is 2, so t is 0.5 and the new
      // point has x = 3. The opposite signs of da and db keep the divisor away from zero.
      const f32 t = da / (da - db);
      out[n++] = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    }
  }
  return n;
}

// The cascade's caster-culling volume from its near boundary and the last far boundary.
void SunCascadeCullVolume(RX3_ShadowCullVolume& volume, const mth::Vector3* nearSide, const mth::Vector3* farSide,
                          const mth::Matrix44& view, const mth::Matrix44& lightSource, f32 depth, f32 minX,
                          f32 maxX, f32 minY, f32 maxY) {
  // Starts from a fresh record, so an early return below leaves nothing from the previous fit
  // behind.
  volume = RX3_ShadowCullVolume();
  SunCascadePoint points[8];
  for (u32 c = 0; c < 8; ++c) {
    const mth::Vector3 p = mth::TransformPoint(c < 4 ? nearSide[c] : farSide[c - 4], view);
    points[c] = {p.x, p.y};
  }
  // hull of 8 points: at most 8; each of the four clips adds at most one point
  SunCascadePoint a[16], b[16];
  u32 n = SunCascadeHull(points, 8, a);
  if (n < 3) return;
  n = SunCascadeClip(a, n, b, false, minX, -1.0f);
  n = SunCascadeClip(b, n, a, false, maxX, 1.0f);
  n = SunCascadeClip(a, n, b, true, minY, -1.0f);
  n = SunCascadeClip(b, n, a, true, maxY, 1.0f);
  // The clips can leave nothing, or more corners than the record holds. The counts and the valid
  // mark are written at the very end, once all points and planes are complete.
  if (n < 3 || n > RX3_ShadowCullVolume::kMaxPoints) return;
  mth::Vector3 centroid = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < n; ++i) {
    // The polygon is placed at the near depth in light view and carried back through the light's
    // matrix, the inverse of the view that produced it.
    volume.points[i] = mth::TransformPoint({a[i].x, a[i].y, depth}, lightSource);
    centroid = centroid + volume.points[i];
  }
  centroid = centroid * (1.0f / static_cast<f32>(n));
  const mth::Vector3 direction = mth::Normalize(lightSource.GetRow(2));
  // The cap faces against the light, so a point 5 units further along the light evaluates to -5:
  // negative means inside. No plane closes the far end, so the volume stays open along the light.
  const mth::Vector3 cap = -direction;
  volume.planes[0][0] = cap.x;
  volume.planes[0][1] = cap.y;
  volume.planes[0][2] = cap.z;
  volume.planes[0][3] = -mth::Dot(cap, volume.points[0]);
  for (u32 i = 0; i < n; ++i) {
    const mth::Vector3& p = volume.points[i];
    // Each side plane contains one polygon edge and the light direction.
    const mth::Vector3 normal = mth::Normalize(mth::Cross(volume.points[(i + 1) % n] - p, direction));
    f32 d = -mth::Dot(normal, p);
    // The sign is flipped where needed so that the centroid is on the negative side, which matches
    // the cap whatever the winding after the transform.
    f32 sign = mth::Dot(normal, centroid) + d > 0.0f ? -1.0f : 1.0f;
    f32* plane = volume.planes[i + 1];
    plane[0] = normal.x * sign;
    plane[1] = normal.y * sign;
    plane[2] = normal.z * sign;
    plane[3] = d * sign;
  }
  volume.pointCount = static_cast<u8>(n);
  volume.planeCount = static_cast<u8>(n + 1);
  volume.valid = 1;
}

// The light-view depth range of a box (corner c: x from bit 0, y from bit 1, z from bit 2)
// within the rectangle: its twelve triangles clipped to it. False when none reaches it.
bool SunSphereDepthRange(const mth::Vector3 corners[8], f32 minX, f32 maxX, f32 minY, f32 maxY, f32& nearOut,
                         f32& farOut) {
  // Two triangles for each box face. The first pair has bit 0 clear in all its corners, which is
  // the low x face. The numbering must agree with the way the caller fills the box.
  static constexpr u8 kTriangles[12][3] = {{0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}, {0, 4, 5}, {0, 5, 1},
                                           {2, 3, 7}, {2, 7, 6}, {0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}};
  // Points inside the rectangle give values of zero or less on all four planes.
  const mth::Plane sides[4] = {{1.0f, 0.0f, 0.0f, -maxX},
                               {-1.0f, 0.0f, 0.0f, minX},
                               {0.0f, 1.0f, 0.0f, -maxY},
                               {0.0f, -1.0f, 0.0f, minY}};
  bool found = false;
  for (const auto& triangle : kTriangles) {
    const mth::Vector3 points[3] = {corners[triangle[0]], corners[triangle[1]], corners[triangle[2]]};
    // Each of the four planes adds at most one corner to the triangle, so 7 is the most and 8
    // entries are enough.
    mth::Vector3 clipped[8];
    u16 count = 0;
    mth::ClipPolygonByPlanes(points, 3, sides, 4, clipped, &count, 8);
    for (u16 i = 0; i < count; ++i) {
      // Clipped points are measured rather than box corners, because a large face can cross the
      // rectangle without having a corner in it. Without a hit both outputs keep the caller's
      // values.
      if (!found || clipped[i].z < nearOut) nearOut = clipped[i].z;
      if (!found || clipped[i].z > farOut) farOut = clipped[i].z;
      found = true;
    }
  }
  return found;
}

// Texture matrix and view-to-texture terms of cascade viewport (x, y, size) in a slot of
// width x height for the extents already set.
void SunCascadeTextureTerms(RX3_ShadowViewport& viewport, f32 width, f32 height) {
  // Reads the viewport's position, width and extents, so these must be set first, with right
  // different from left and top from bottom. In a 1024 x 4096 slot, the tile at y = 1024 gets m11
  // = -0.125 and m31 = 0.375, so projected y of 1 lands at 0.25 and -1 at 0.5, the tile's top and
  // bottom.
  const f32 size = static_cast<f32>(viewport.width);
  const f32 m00 = 0.5f * size / width;
  const f32 m11 = -0.5f * size / height;
  const f32 m30 = (static_cast<f32>(viewport.x) + size * 0.5f) / width;
  const f32 m31 = (static_cast<f32>(viewport.y) + size * 0.5f) / height;
  viewport.texture.SetIdentity();
  viewport.texture.m[0][0] = m00;
  viewport.texture.m[1][1] = m11;
  viewport.texture.m[3][0] = m30;
  viewport.texture.m[3][1] = m31;
  viewport.textureOffset[0] = -m30;
  viewport.textureOffset[1] = -m31;
  // Folds the orthographic projection into the texture matrix, so light-view coordinates reach the
  // atlas with one scale and one offset per axis. At x = left the sum is -m00 + m30, the tile's
  // left edge.
  viewport.viewToTexture[0] = m00 * 2.0f / (viewport.right - viewport.left);
  viewport.viewToTexture[1] = m11 * 2.0f / (viewport.top - viewport.bottom);
  viewport.viewToTexture[2] = m00 * (viewport.right + viewport.left) / (viewport.left - viewport.right) + m30;
  viewport.viewToTexture[3] = m11 * (viewport.top + viewport.bottom) / (viewport.bottom - viewport.top) + m31;
}

}  // namespace

bool RX3_ViewportSunOverride(const RX3_RenderParams& record, RX3_Light::pt_Sun& out) {
  const RX3_SunLightRecord& own = record.sunLight;
  // Both bits are required. Without them the output record is left untouched.
  if (!(record.flags & RX3_kViewportFlagOwnSun) || !(own.flags & RX3_kSunRecordOverrideBit)) return false;
  // The counts come from raw bytes and are capped here, as later code indexes per-viewport arrays
  // with them.
  out.cascadeCount = std::min<u8>(own.bytes[0], RX3_ShadowMap::kMaxViewports);
  out.cascadesPerFrame = std::min<u8>(own.bytes[1], RX3_ShadowMap::kMaxViewports);
  out.shadowOpacity = own.bytes[2];
  out.cascadeMode = own.bytes[3];
  out.f_MaxShadowDist = own.values[0];
  // stored as its reciprocal; a stored 0 gives an unusable sun
  out.f_CascadeFactor = own.values[1] != 0.0f ? 1.0f / own.values[1] : 0.0f;
  out.f_ThresholdFarCulling = own.values[2];
  out.t_SunVolumMin = {own.values[3], own.values[4], own.values[5]};
  out.t_SunVolumMax = {own.values[6], own.values[7], own.values[8]};
  // Four groups of four values follow one another, starting at 9, 13, 17 and 21.
  for (u32 i = 0; i < 4; ++i) {
    out.f_ShwBiasBaseVP[i] = own.values[9 + i];
    out.f_ShwBiasSlopeVP[i] = own.values[13 + i];
    out.f_ShwBiasDistVP[i] = own.values[17 + i];
    out.f_CascadeVP[i] = own.values[21 + i];
  }
  return true;
}

void RX3_SunCascadeSplits(const RX3_Light::pt_Sun& sun, u32 n, f32 out[5]) {
  n = std::min<u32>(n, RX3_ShadowMap::kMaxViewports);
  for (u32 k = 0; k < 5; ++k) out[k] = 0.0f;
  if (n == 0) return;
  out[n] = 1.0f;
  // Runs from the far end inward, each boundary a fraction of the next one out, and f_CascadeVP is
  // read from index 0 for the outermost of these. With n = 3, a factor of 0.5 and weights of 1,
  // the result is 0, 0.25, 0.5, 1. Nothing is clamped here, so products above 1 reach the callers.
  for (u32 k = n - 1; k >= 1; --k) out[k] = sun.f_CascadeFactor * sun.f_CascadeVP[n - 1 - k] * out[k + 1];
  out[0] = 0.0f;
}

void RX3_ScheduleSunCascades(RX3_ShadowMap& slot, u32 cascades, u32 perFrame, u32 frameViews) {
  const u32 n = std::min<u32>(cascades, RX3_ShadowMap::kMaxViewports);
  for (u32 i = 0; i < RX3_ShadowMap::kMaxViewports; ++i) slot.m_Rendered[i] = 0;
  // This path draws all cascades and leaves the rotation counter where it was.
  if (frameViews > 1 || (slot.m_Flags & RX3_ShadowMap::kFlagSunTargets)) {
    slot.m_Flags &= ~RX3_ShadowMap::kFlagSunTargets;
    return;
  }
  // Must come before the shift below, which needs at least one rotating cascade.
  if (n == 0) return;
  // The nearest cascades take all but one of the frame's draws, and the last draw rotates among
  // the rest. A perFrame of 0 counts as 1, and one of n or more leaves a single rotating cascade,
  // so all are drawn.
  const u32 always = std::max<u32>(std::min<u32>(n, perFrame), 1) - 1;
  const u32 rest = n - always;
  const u32 period = 1u << (rest - 1);
  // Four cascades with two per frame give always = 1, rest = 3 and period = 4, so the second draw
  // goes to cascades 1, 2, 1, 3 in turn. The first period entries of the table stay below rest,
  // which keeps drawn below n.
  const u32 drawn = always + kSunCascadeRotation[slot.m_CascadeCounter % period];
  slot.m_CascadeCounter = (slot.m_CascadeCounter + 1) % period;
  for (u32 i = always; i < n; ++i)
    if (i != drawn) slot.m_Rendered[i] = 1;
}

bool RX3_SunCascadesUsable(const RX3_Light::pt_Sun& sun) {
  return SunCascadeFinitePositive(sun.f_MaxShadowDist) && SunCascadeFinitePositive(sun.f_CascadeFactor);
}

bool RX3_ComputeSunCascades(RX3_ShadowMap& slot, const RX3_Light::pt_Sun& sun, const RX3_SunCascadeInput& input) {
  if (!RX3_SunCascadesUsable(sun)) {
    slot.SetViewportCount(0);
    return false;
  }
  const u32 n = std::min<u32>(sun.cascadeCount, RX3_ShadowMap::kMaxViewports);
  slot.SetViewportCount(n);
  const f32 distance = sun.f_MaxShadowDist;
  // Half the height of the view at the shadow distance; u is half the width.
  const f32 t = std::tan(input.fov * 0.5f) * distance;
  const f32 u = input.aspect * t;
  const mth::Vector3 right = input.camera.GetRow(0), up = input.camera.GetRow(1);
  const mth::Vector3 forward = input.camera.GetRow(2), eye = input.camera.GetRow(3);
  const mth::Vector3 centre = eye + forward * distance;
  // Corners 0 and 3 are diagonally opposite. The side length below relies on this order.
  const mth::Vector3 farCorners[4] = {centre - right * u - up * t, centre - right * u + up * t,
                                      centre + right * u - up * t, centre + right * u + up * t};
  // The frustum's edges start at the eye, so near corners are far corners scaled by this fraction.
  const f32 e = std::clamp(input.nearDistance / distance, 0.0f, 1.0f);
  mth::Vector3 nearCorners[4];
  for (u32 c = 0; c < 4; ++c) nearCorners[c] = eye + (farCorners[c] - eye) * e;

  f32 splits[5];
  RX3_SunCascadeSplits(sun, n, splits);
  // Fractions count from the near distance, not from the eye. With distance 100 and near distance
  // 10, e is 0.1 and a split of 0.25 gives (0.1 + 0.9 * 0.25) * 100 = 32.5.
  for (u32 i = 0; i < RX3_ShadowMap::kMaxViewports; ++i)
    slot.m_CascadeSplits[i] = i < n ? (e + (1.0f - e) * std::clamp(splits[i + 1], 0.0f, 1.0f)) * distance : 0.0f;
  mth::Vector3 boundary[5][4];
  // Boundary 0 is the near rectangle and boundary n the far one; slice i lies between boundaries i
  // and i + 1.
  for (u32 k = 0; k <= n; ++k) {
    const f32 s = std::clamp(splits[k], 0.0f, 1.0f);
    for (u32 c = 0; c < 4; ++c) boundary[k][c] = nearCorners[c] + (farCorners[c] - nearCorners[c]) * s;
  }

  // Stays a rigid transform with unscaled depth until the loop is done, because the corner bounds
  // and the culling volumes work in those units.
  slot.m_View.InvertRigid(input.lightSource);
  slot.m_LightDirection = input.lightSource.GetRow(2);
  const f32 width = static_cast<f32>(slot.m_Width), height = static_cast<f32>(slot.m_Height);
  slot.m_CascadeFade[0] = (4.0f / width + 1.0f) * (-20.0f / 3.0f);
  slot.m_CascadeFade[1] = (4.0f / height + 1.0f) * (-80.0f / 3.0f);
  slot.m_CascadeFade[2] = 10.0f / 3.0f;
  slot.m_ShadowOpacity = static_cast<f32>(sun.shadowOpacity) / 255.0f;

  // Has to run before the loop, which skips cascades by the marks set here.
  RX3_ScheduleSunCascades(slot, n, sun.cascadesPerFrame, input.frameViews);

  // Depth range shared by every cascade: the sun volume's centre depth plus and minus its
  // half diagonal.
  const mth::Vector3 volumeCentre = (sun.t_SunVolumMin + sun.t_SunVolumMax) * 0.5f;
  const f32 halfDiagonal = mth::Length(sun.t_SunVolumMax - sun.t_SunVolumMin) * 0.5f;
  const f32 depthNear = volumeCentre.z - halfDiagonal;
  const f32 depthFar = volumeCentre.z + halfDiagonal;

  // A blur of 64 is neutral. Because the ratio is squared, 32 reduces the filter terms to a
  // quarter.
  const f32 blur = static_cast<f32>(input.shadowBlur) / 64.0f;
  const f32 b = blur * blur;
  const f32 filterDouble = input.highRes ? 2.0f : 1.0f;
  const u32 texels = slot.m_Width;
  f32 q = 0.0f;
  for (u32 i = 0; i < n; ++i) {
    const mth::Vector3* nearSide = boundary[i];
    const mth::Vector3* farSide = boundary[i + 1];
    f32 minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f;
    for (u32 c = 0; c < 8; ++c) {
      const mth::Vector3 p = mth::TransformPoint(c < 4 ? nearSide[c] : farSide[c - 4], slot.m_View);
      if (c == 0 || p.x < minX) minX = p.x;
      if (c == 0 || p.x > maxX) maxX = p.x;
      if (c == 0 || p.y < minY) minY = p.y;
      if (c == 0 || p.y > maxY) maxY = p.y;
    }
    // Slice diagonals do not change as the camera turns, so neither does the side, whereas the
    // light-view bounds do. The factor 1.1 leaves a margin around the slice.
    const f32 side =
        1.1f * std::max(mth::Length(farSide[3] - farSide[0]), mth::Length(nearSide[3] - farSide[0]));
    const f32 texel = side / static_cast<f32>(texels);
    const f32 cx = SunCascadeSnap((minX + maxX) * 0.5f, texel);
    const f32 cy = SunCascadeSnap((minY + maxY) * 0.5f, texel);
    // The texel size of cascade 0 scales the filter terms of all cascades, so it is taken before
    // the skip below and is valid even when cascade 0 sits out.
    if (i == 0) q = side / static_cast<f32>(texels);
    if (slot.m_Rendered[i]) continue;  // keeps last frame's records

    RX3_ShadowViewport& viewport = slot.m_Viewports[i];
    viewport.x = 0;
    // Tiles are stacked downwards, so the slot has to be at least n times as tall as it is wide.
    viewport.y = i * texels;
    viewport.width = viewport.height = texels;
    viewport.farCulling = (splits[i + 1] - splits[i]) * sun.f_ThresholdFarCulling * distance;
    viewport.perspective = 0;
    viewport.left = cx - side * 0.5f;
    viewport.right = cx + side * 0.5f;
    viewport.bottom = cy - side * 0.5f;
    viewport.top = cy + side * 0.5f;
    // The view's depth column is rescaled to 0..1 below, so the projection spans 0..1.
    viewport.nearPlane = 0.0f;
    viewport.farPlane = 1.0f;
    viewport.filterScale[0] = sun.f_ShwBiasBaseVP[i] * b * q * filterDouble;
    viewport.filterScale[1] = sun.f_ShwBiasSlopeVP[i] * b * q * filterDouble;
    viewport.depthBias = sun.f_ShwBiasDistVP[i] * 0.02f;
    SunCascadeTextureTerms(viewport, width, height);
    // The hull runs from this slice's near boundary to the last far boundary, then is cut to the
    // slice's own light-view bounds.
    if (slot.m_CullVolumes)
      SunCascadeCullVolume(slot.m_CullVolumes[i], nearSide, boundary[n], slot.m_View, input.lightSource, depthNear,
                           minX, maxX, minY, maxY);
  }

  // Light-view depth near..far becomes 0..1.
  const f32 range = depthFar - depthNear;
  // Depth is the matrix's third column. With near -50 and far 150 the range is 200, and a depth of
  // 50 becomes 0.5. An empty volume leaves the column unscaled instead of dividing by zero.
  if (range > 0.0f) {
    for (u32 r = 0; r < 3; ++r) slot.m_View.m[r][2] /= range;
    slot.m_View.m[3][2] = (slot.m_View.m[3][2] - depthNear) / range;
  }
  // Copied only after the rescale, so drawn viewports get the 0..1 depth. Skipped ones keep the
  // view they were last drawn with.
  for (u32 i = 0; i < n; ++i)
    if (!slot.m_Rendered[i]) slot.m_Viewports[i].view = slot.m_View;
  slot.m_Flags |= RX3_ShadowMap::kFlagProjected;
  return true;
}

bool RX3_ComputeSunSpheres(RX3_ShadowMap& slot, const RX3_Light::pt_Sun& sun, const RX3_SunCascadeInput& input) {
  if (!RX3_SunCascadesUsable(sun)) {
    slot.SetViewportCount(0);
    return false;
  }
  const u32 n = std::min<u32>(sun.cascadeCount, RX3_ShadowMap::kMaxViewports);
  slot.SetViewportCount(n);
  for (RX3_ShadowViewport& viewport : slot.m_Viewports) viewport = RX3_ShadowViewport();
  if (slot.m_CullVolumes)
    for (u32 i = 0; i < RX3_ShadowMap::kMaxViewports; ++i) slot.m_CullVolumes[i] = RX3_ShadowCullVolume();
  slot.m_View.InvertRigid(input.lightSource);
  slot.m_LightDirection = input.lightSource.GetRow(2);
  mth::Matrix44 cameraToLight;
  // Vectors are rows, so the camera matrix applies first and the light view second.
  cameraToLight.Mul4x4(input.camera, slot.m_View);
  const f32 width = static_cast<f32>(slot.m_Width), height = static_cast<f32>(slot.m_Height);
  slot.m_CascadeFade[0] = (4.0f / width + 1.0f) * (-20.0f / 3.0f);
  slot.m_CascadeFade[1] = (4.0f / height + 1.0f) * (-80.0f / 3.0f);
  slot.m_CascadeFade[2] = 10.0f / 3.0f;
  slot.m_ShadowOpacity = static_cast<f32>(sun.shadowOpacity) / 255.0f;
  RX3_ScheduleSunCascades(slot, n, sun.cascadesPerFrame, input.frameViews);

  // the casters' box in light view
  mth::Vector3 box[8];
  // A box given as the sun volume is already in light view and is used unchanged; otherwise its
  // corners go through the light view.
  const bool world = !input.sunVolumeCasters;
  const mth::Vector3 low = world && input.sceneBounds ? input.sceneMin : sun.t_SunVolumMin;
  const mth::Vector3 high = world && input.sceneBounds ? input.sceneMax : sun.t_SunVolumMax;
  for (u32 c = 0; c < 8; ++c) {
    const mth::Vector3 p = {(c & 1) ? high.x : low.x, (c & 2) ? high.y : low.y, (c & 4) ? high.z : low.z};
    box[c] = world ? mth::TransformPoint(p, slot.m_View) : p;
  }

  f32 splits[5];
  RX3_SunCascadeSplits(sun, n, splits);
  const f32 distance = sun.f_MaxShadowDist;
  const f32 reach = distance - input.nearDistance;
  const f32 tanY = std::tan(input.fov * 0.5f), tanX = input.aspect * tanY;
  const u32 texels = slot.m_Width;
  const f32 blur = static_cast<f32>(input.shadowBlur) / 64.0f;
  const mth::Vector3 eye = mth::TransformPoint({0.0f, 0.0f, 0.0f}, cameraToLight);
  for (u32 i = 0; i < n; ++i) {
    // With distance 100, near distance 10 and a split of 0.5 the depth is 45. A near distance
    // beyond the shadow distance would make it negative, hence the floor at 0.
    const f32 depth = std::max(splits[i + 1] * reach, 0.0f);
    slot.m_CascadeSplits[i] = depth;
    // Bounds start from the eye, so each slice covers the whole pyramid from the eye to its far
    // rectangle.
    f32 minX = eye.x, maxX = eye.x, minY = eye.y, maxY = eye.y;
    f32 side = 0.0f;
    for (u32 c = 0; c < 4; ++c) {
      const mth::Vector3 corner = {(c & 1) ? tanX * depth : -tanX * depth, (c & 2) ? tanY * depth : -tanY * depth,
                                   depth};
      // Corners are in camera space with the eye at the origin, so this length is the
      // eye-to-corner distance and does not change with rotation.
      side = std::max(side, mth::Length(corner));
      const mth::Vector3 p = mth::TransformPoint(corner, cameraToLight);
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
    if (!(side > 0.0f)) side = 1.0f;  // a zero-depth slice still needs a texel
    const f32 cx = (minX + maxX) * 0.5f, cy = (minY + maxY) * 0.5f;
    const f32 texel = side / static_cast<f32>(texels);
    // The edges are snapped here, to this slice's own texel, while the other path snaps the
    // centre.
    minX = SunCascadeSnap(cx - side * 0.5f, texel);
    maxX = SunCascadeSnap(cx + side * 0.5f, texel);
    minY = SunCascadeSnap(cy - side * 0.5f, texel);
    maxY = SunCascadeSnap(cy + side * 0.5f, texel);
    f32 nearZ = 0.0f, farZ = 1.0f;
    // Casters that miss the square leave 0 and 1 in place, which becomes -0.5..0.5. A flat range
    // is widened in the same way: 3..3.00001 becomes 2.5..3.5, so the depth scale stays finite.
    if (!SunSphereDepthRange(box, minX, maxX, minY, maxY, nearZ, farZ) || farZ - nearZ < 1e-4f) {
      nearZ = std::min(nearZ, farZ) - 0.5f;
      farZ = nearZ + 1.0f;
    }
    if (slot.m_Rendered[i]) continue;  // keeps last frame's records
    RX3_ShadowViewport& viewport = slot.m_Viewports[i];
    viewport.view = slot.m_View;
    viewport.x = 0;
    viewport.y = i * texels;
    viewport.width = viewport.height = texels;
    viewport.farCulling = (splits[i + 1] - splits[i]) * sun.f_ThresholdFarCulling * distance;
    viewport.perspective = 0;
    viewport.left = minX;
    viewport.right = maxX;
    viewport.bottom = minY;
    viewport.top = maxY;
    viewport.nearPlane = nearZ;
    viewport.farPlane = farZ;
    viewport.filterScale[0] = 0.0f;
    viewport.filterScale[1] = blur * blur * texel * sun.f_ShwBiasSlopeVP[i];
    viewport.depthBias = 0.0f;
    SunCascadeTextureTerms(viewport, width, height);
  }

  // Allocated on first use and kept in the slot for later calls. It is cleared each time, so
  // entries of cascades beyond n read as zero.
  if (!slot.m_SunConstants) slot.m_SunConstants = new f32[RX3_ShadowMap::kSunConstantRegisters][4];
  f32(*block)[4] = slot.m_SunConstants;
  for (u32 r = 0; r < RX3_ShadowMap::kSunConstantRegisters; ++r)
    for (u32 k = 0; k < 4; ++k) block[r][k] = 0.0f;
  // Stores columns as registers, so a dot product of register r with (x, y, z, 1) gives light-view
  // coordinate r.
  for (u32 r = 0; r < 3; ++r)
    for (u32 k = 0; k < 4; ++k) block[r][k] = cameraToLight.m[k][r];
  for (u32 i = 0; i < n; ++i) {
    const RX3_ShadowViewport& viewport = slot.m_Viewports[i];
    // Near 20 and far 70 give a scale of 0.02 and an offset of -0.4, so depth 45 becomes 0.5.
    const f32 range = viewport.farPlane - viewport.nearPlane;
    const f32 depthScale = range != 0.0f ? 1.0f / range : 0.0f;
    block[3 + i][0] = viewport.viewToTexture[2];
    block[3 + i][1] = viewport.viewToTexture[3];
    block[3 + i][2] = -viewport.nearPlane * depthScale;
    block[7 + i][0] = viewport.viewToTexture[0];
    block[7 + i][1] = viewport.viewToTexture[1];
    block[7 + i][2] = depthScale;
    block[7 + i][3] = 1.0f;
    // One component per cascade, so this register holds four at most.
    block[12][i] = slot.m_CascadeSplits[i];
  }
  const f32 w = static_cast<f32>(texels);
  block[11][0] = 1.0f / w;
  block[11][1] = (w - 1.0f) / w;
  block[11][2] = 0.1f;
  block[11][3] = 10.0f;
  slot.m_Flags |= RX3_ShadowMap::kFlagProjected;
  return true;
}
