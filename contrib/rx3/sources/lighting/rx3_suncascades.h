// The sun's shadow cascades: the view range up to the sun's shadow distance is split into
// slices, each covered by one square orthographic view along the light in the sun slot's
// atlas. The squares depend only on slice diagonals and their centres snap to whole texels,
// so turning or moving the camera does not make the shadow edges crawl.
//
// Threads: the thread that draws, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/core/rx3_light.h"
#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

class RX3_ShadowMap;
struct RX3_RenderParams;

// What one computation of the cascades reads besides the sun record.
struct RX3_SunCascadeInput {
  mth::Matrix44 camera = {};       // rows: right, up, forward, position
  f32 fov = 1.0f;                  // vertical field of view (radians)
  f32 nearDistance = 0.05f;        // the view's near distance
  f32 aspect = 1.0f;               // screen width / height
  mth::Matrix44 lightSource = {};  // the light's view-source matrix
  u8 shadowBlur = 64;
  u32 frameViews = 1;  // views drawn in this frame
  bool highRes = false;
  // Bounded-sphere path: the casters lie in the sun volume (light flag 0x200000, the box
  // taken in light-view coordinates), else in the scene bounds (world; none: the sun volume).
  bool sunVolumeCasters = false;
  bool sceneBounds = false;
  mth::Vector3 sceneMin = {0.0f, 0.0f, 0.0f};
  mth::Vector3 sceneMax = {0.0f, 0.0f, 0.0f};
};

// Viewport flag: with the sun record's override bit, the viewport has a sun of its own.
constexpr u32 RX3_kViewportFlagOwnSun = 0x40000;
constexpr u32 RX3_kSunRecordOverrideBit = 0x1;

// When the viewport record carries its own sun (flag 0x40000 and the override bit of its sun
// record's flags), fills the sun record from it (the cascade factor stored as its
// reciprocal, as older light files do) and answers true.
bool RX3_ViewportSunOverride(const RX3_RenderParams& record, RX3_Light::pt_Sun& out);

// The split fractions s[0..n] of n cascades (n at most 4): s[n] = 1, s[0] = 0.
void RX3_SunCascadeSplits(const RX3_Light::pt_Sun& sun, u32 n, f32 out[5]);

// Marks the cascades that are not drawn this frame as rendered (they keep their content and
// records) and advances the rotation counter. Every cascade is drawn with several views in
// the frame or slot flag 0x80000, which is then cleared.
void RX3_ScheduleSunCascades(RX3_ShadowMap& slot, u32 cascades, u32 perFrame, u32 frameViews);

// Whether the sun's distance and cascade factor give cascades at all (positive, finite).
bool RX3_SunCascadesUsable(const RX3_Light::pt_Sun& sun);

// Fits the sun slot's cascades (the cascade path). A sun that is not usable gets viewport
// count 0 and false.
bool RX3_ComputeSunCascades(RX3_ShadowMap& slot, const RX3_Light::pt_Sun& sun, const RX3_SunCascadeInput& input);

// The bounded-sphere path (cascade mode 1): every cascade starts at the eye (they overlap),
// squares as wide as the slice's eye-to-far-corner distance, snapped to texels, depth range
// from the caster bounds clipped to the square, and the slot's 13-register constant block:
// 0-2 the camera-to-light transform (its three columns), 3-6 the cascades' offsets, 7-10
// their scales (light view to cascade texture coordinates and depth 0..1), 11 (1/W,
// (W - 1)/W, 0.1, 10), 12 the cascades' far distances. Viewport i lies at (0, W i, W, W).
// A sun that is not usable gets viewport count 0 and false.
bool RX3_ComputeSunSpheres(RX3_ShadowMap& slot, const RX3_Light::pt_Sun& sun, const RX3_SunCascadeInput& input);
