#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/lighting/rx3_shadowviewport.h"
#include "contrib/rx3/sources/lighting/rx3_suncascades.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "engine/grd/grd_rendererwords.h"
#include "platform/d3d9/d3d9control.h"

namespace {

RX3_Light::pt_Sun SunCascadeTestSun() {
  RX3_Light::pt_Sun sun = {};
  sun.cascadeCount = 4;
  sun.cascadesPerFrame = 4;
  sun.shadowOpacity = 128;
  sun.f_MaxShadowDist = 200.0f;
  sun.f_CascadeFactor = 0.5f;
  sun.f_ThresholdFarCulling = 0.25f;
  sun.t_SunVolumMin = {-100.0f, -100.0f, -100.0f};
  sun.t_SunVolumMax = {100.0f, 100.0f, 100.0f};
  for (u32 i = 0; i < 4; ++i) {
    sun.f_ShwBiasBaseVP[i] = 1.0f + static_cast<f32>(i);
    sun.f_ShwBiasSlopeVP[i] = 2.0f;
    sun.f_ShwBiasDistVP[i] = 0.5f * static_cast<f32>(i + 1);
    sun.f_CascadeVP[i] = 1.0f;
  }
  return sun;
}

// A camera at the position looking along +y (right x, up z), and a light looking straight
// down (view-source rows: x axis, z axis, y axis, position).
RX3_SunCascadeInput SunCascadeTestInput(const mth::Vector3& eye) {
  RX3_SunCascadeInput input;
  input.camera.SetIdentity();
  input.camera.SetRow(0, {1.0f, 0.0f, 0.0f}, 0.0f);
  input.camera.SetRow(1, {0.0f, 0.0f, 1.0f}, 0.0f);
  input.camera.SetRow(2, {0.0f, 1.0f, 0.0f}, 0.0f);
  input.camera.SetRow(3, eye, 1.0f);
  input.fov = 1.0f;
  input.nearDistance = 0.5f;
  input.aspect = 1.5f;
  input.lightSource.SetIdentity();
  input.lightSource.SetRow(0, {1.0f, 0.0f, 0.0f}, 0.0f);
  input.lightSource.SetRow(1, {0.0f, 1.0f, 0.0f}, 0.0f);
  input.lightSource.SetRow(2, {0.0f, 0.0f, -1.0f}, 0.0f);
  input.lightSource.SetRow(3, {0.0f, 0.0f, 50.0f}, 1.0f);
  input.shadowBlur = 128;
  return input;
}

// Which cascades a computation leaves to be drawn, as a bit mask.
u32 SunCascadeDrawnMask(const RX3_ShadowMap& slot, u32 n) {
  u32 mask = 0;
  for (u32 i = 0; i < n; ++i)
    if (!slot.m_Rendered[i]) mask |= 1u << i;
  return mask;
}

}  // namespace

TEST(RX3SunCascades, SplitsFollowTheFactorAndTheCascadeWeights) {
  RX3_Light::pt_Sun sun = SunCascadeTestSun();
  f32 s[5];
  RX3_SunCascadeSplits(sun, 4, s);
  const f32 expected[5] = {0.0f, 0.125f, 0.25f, 0.5f, 1.0f};
  for (u32 k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(s[k], expected[k]) << k;
  // the weights are taken from the last boundary inwards
  sun.f_CascadeVP[0] = 0.5f;
  RX3_SunCascadeSplits(sun, 3, s);
  EXPECT_FLOAT_EQ(s[2], 0.25f);
  EXPECT_FLOAT_EQ(s[1], 0.125f);
  EXPECT_FLOAT_EQ(s[3], 1.0f);
  RX3_SunCascadeSplits(sun, 1, s);
  EXPECT_FLOAT_EQ(s[0], 0.0f);
  EXPECT_FLOAT_EQ(s[1], 1.0f);
}

TEST(RX3SunCascades, ScheduleRotatesTheFarCascades) {
  struct Case {
    u32 perFrame;
    std::vector<u32> masks;  // drawn cascades per frame
  };
  const Case cases[] = {
      {1, {0x1, 0x2, 0x1, 0x4, 0x1, 0x2, 0x1, 0x8, 0x1}},
      {2, {0x3, 0x5, 0x3, 0x9, 0x3}},
      {4, {0xF, 0xF, 0xF}},
      {0, {0x1, 0x2, 0x1, 0x4}},  // at least one cascade per frame
  };
  for (const Case& c : cases) {
    RX3_ShadowMap slot(nullptr, RX3_ShadowMap::kLevelSun, 512, 2048);
    for (size_t f = 0; f < c.masks.size(); ++f) {
      RX3_ScheduleSunCascades(slot, 4, c.perFrame, 1);
      EXPECT_EQ(SunCascadeDrawnMask(slot, 4), c.masks[f]) << "per frame " << c.perFrame << " frame " << f;
    }
  }
  // two views in the frame, or the new-targets flag: everything, and the flag is cleared
  RX3_ShadowMap slot(nullptr, RX3_ShadowMap::kLevelSun, 512, 2048);
  RX3_ScheduleSunCascades(slot, 4, 1, 2);
  EXPECT_EQ(SunCascadeDrawnMask(slot, 4), 0xFu);
  slot.m_Flags |= RX3_ShadowMap::kFlagSunTargets;
  RX3_ScheduleSunCascades(slot, 4, 1, 1);
  EXPECT_EQ(SunCascadeDrawnMask(slot, 4), 0xFu);
  EXPECT_FALSE(slot.m_Flags & RX3_ShadowMap::kFlagSunTargets);
}

TEST(RX3SunCascades, CascadeRecordsFadeConstantsAndBiases) {
  const RX3_Light::pt_Sun sun = SunCascadeTestSun();
  for (bool highRes : {false, true}) {
    RX3_ShadowMap slot(nullptr, RX3_ShadowMap::kLevelSun, 512, 2048);
    RX3_SunCascadeInput input = SunCascadeTestInput({3.0f, -7.0f, 2.0f});
    input.highRes = highRes;
    ASSERT_TRUE(RX3_ComputeSunCascades(slot, sun, input));
    EXPECT_EQ(slot.GetViewportCount(), 4u);
    EXPECT_TRUE(slot.m_Flags & RX3_ShadowMap::kFlagProjected);
    EXPECT_FLOAT_EQ(slot.m_CascadeFade[0], -6.71875f);
    EXPECT_FLOAT_EQ(slot.m_CascadeFade[1], -26.71875f);
    EXPECT_FLOAT_EQ(slot.m_CascadeFade[2], 10.0f / 3.0f);
    EXPECT_FLOAT_EQ(slot.m_ShadowOpacity, 128.0f / 255.0f);
    const f32 splits[5] = {0.0f, 0.125f, 0.25f, 0.5f, 1.0f};
    const RX3_ShadowViewport& first = slot.m_Viewports[0];
    const f32 q = (first.right - first.left) / 512.0f;
    for (u32 i = 0; i < 4; ++i) {
      const RX3_ShadowViewport& v = slot.m_Viewports[i];
      EXPECT_EQ(v.x, 0u);
      EXPECT_EQ(v.y, 512u * i);
      EXPECT_EQ(v.width, 512u);
      EXPECT_EQ(v.height, 512u);
      EXPECT_FLOAT_EQ(v.texture.m[0][0], 0.5f);
      EXPECT_FLOAT_EQ(v.texture.m[1][1], -0.125f);
      EXPECT_FLOAT_EQ(v.texture.m[3][0], 0.5f);
      EXPECT_FLOAT_EQ(v.texture.m[3][1], (512.0f * static_cast<f32>(i) + 256.0f) / 2048.0f);
      EXPECT_FLOAT_EQ(v.textureOffset[1], -v.texture.m[3][1]);
      EXPECT_FLOAT_EQ(v.farCulling, (splits[i + 1] - splits[i]) * 0.25f * 200.0f);
      const f32 doubling = highRes ? 2.0f : 1.0f;
      // blur 128 / 64 squared is 4
      EXPECT_FLOAT_EQ(v.filterScale[0], sun.f_ShwBiasBaseVP[i] * 4.0f * q * doubling);
      EXPECT_FLOAT_EQ(v.filterScale[1], 2.0f * 4.0f * q * doubling);
      EXPECT_FLOAT_EQ(v.depthBias, sun.f_ShwBiasDistVP[i] * 0.02f);
      EXPECT_EQ(v.perspective, 0u);
      EXPECT_FLOAT_EQ(v.right - v.left, v.top - v.bottom);
      // the view-to-texture mapping takes the square's corners to its quarter of the atlas
      EXPECT_NEAR(v.viewToTexture[0] * v.left + v.viewToTexture[2], 0.0f, 1e-5f);
      EXPECT_NEAR(v.viewToTexture[0] * v.right + v.viewToTexture[2], 1.0f, 1e-5f);
      EXPECT_NEAR(v.viewToTexture[1] * v.top + v.viewToTexture[3], 512.0f * static_cast<f32>(i) / 2048.0f, 1e-5f);
      if (i > 0) {
        EXPECT_GT(v.right - v.left, slot.m_Viewports[i - 1].right - slot.m_Viewports[i - 1].left);
      }
    }
  }
}

TEST(RX3SunCascades, TurningInPlaceKeepsSidesAndCentresSnapToTexels) {
  const RX3_Light::pt_Sun sun = SunCascadeTestSun();
  RX3_ShadowMap a(nullptr, RX3_ShadowMap::kLevelSun, 512, 2048);
  RX3_ShadowMap b(nullptr, RX3_ShadowMap::kLevelSun, 512, 2048);
  RX3_SunCascadeInput input = SunCascadeTestInput({-13.3f, -7.1f, 2.0f});
  ASSERT_TRUE(RX3_ComputeSunCascades(a, sun, input));
  // turn the camera 40 degrees about the up axis
  const f32 c = std::cos(0.7f), s = std::sin(0.7f);
  input.camera.SetRow(0, {c, -s, 0.0f}, 0.0f);
  input.camera.SetRow(2, {s, c, 0.0f}, 0.0f);
  ASSERT_TRUE(RX3_ComputeSunCascades(b, sun, input));
  bool sawNegative = false;
  for (u32 i = 0; i < 4; ++i) {
    const RX3_ShadowViewport& va = a.m_Viewports[i];
    const RX3_ShadowViewport& vb = b.m_Viewports[i];
    EXPECT_NEAR(va.right - va.left, vb.right - vb.left, 1e-3f) << i;
    const f32 side = va.right - va.left;
    const f32 texel = side / 512.0f;
    for (const RX3_ShadowViewport* v : {&va, &vb}) {
      const f32 cx = (v->left + v->right) * 0.5f, cy = (v->bottom + v->top) * 0.5f;
      for (f32 centre : {cx, cy}) {
        const f32 steps = centre / texel;
        EXPECT_NEAR(steps, std::round(steps), 1e-2f) << i;
        if (centre < 0.0f) sawNegative = true;
      }
    }
  }
  EXPECT_TRUE(sawNegative);
  // a negative centre lies one texel lower than plain truncation: the camera at -13.3 in x
  // looks along y, so cascade 0's unsnapped centre x is about -13.3
  const RX3_ShadowViewport& v0 = a.m_Viewports[0];
  const f32 texel0 = (v0.right - v0.left) / 512.0f;
  const f32 cx0 = (v0.left + v0.right) * 0.5f;
  EXPECT_LT(cx0, -13.3f + 1e-4f);
  EXPECT_GT(cx0, -13.3f - 2.0f * texel0);
  // the depth column maps the sun volume's depth range to 0..1: light at z 50 looking down,
  // volume centre depth 0, half diagonal 100 sqrt 3
  const f32 h = 100.0f * std::sqrt(3.0f);
  for (f32 worldZ : {50.0f + h, 50.0f - h}) {
    const mth::Vector3 p = mth::TransformPoint({0.0f, 0.0f, worldZ}, a.m_View);
    const f32 lightDepth = 50.0f - worldZ;  // along -z
    EXPECT_NEAR(p.z, (lightDepth - (-h)) / (2.0f * h), 1e-4f);
  }
  EXPECT_FLOAT_EQ(a.m_Viewports[2].view.m[3][2], a.m_View.m[3][2]);
}

TEST(RX3SunCascades, NearBeyondTheShadowDistanceCollapsesOntoTheFarCorners) {
  RX3_Light::pt_Sun sun = SunCascadeTestSun();
  sun.cascadeCount = 1;
  RX3_ShadowMap slot(nullptr, RX3_ShadowMap::kLevelSun, 512, 2048);
  RX3_SunCascadeInput input = SunCascadeTestInput({0.0f, 0.0f, 0.0f});
  input.nearDistance = 500.0f;
  ASSERT_TRUE(RX3_ComputeSunCascades(slot, sun, input));
  // the far face is 2u x 2t; with the near corners on the far ones the slice diagonal from
  // the first far corner to the last near corner is that same diagonal
  const f32 t = std::tan(0.5f) * 200.0f, u = 1.5f * t;
  const f32 side = 1.1f * std::sqrt(4.0f * u * u + 4.0f * t * t);
  const RX3_ShadowViewport& v = slot.m_Viewports[0];
  EXPECT_NEAR(v.right - v.left, side, side * 1e-5f);
  // no depth extent: every point of the slice is on the far plane, 200 ahead
  EXPECT_NEAR((v.top + v.bottom) * 0.5f, 200.0f, side / 512.0f);
}

TEST(RX3SunCascades, UnusableSunGetsNoCascades) {
  const f32 bad[] = {0.0f, -1.0f, std::numeric_limits<f32>::infinity(), std::numeric_limits<f32>::quiet_NaN()};
  for (int field = 0; field < 2; ++field) {
    for (f32 value : bad) {
      RX3_Light::pt_Sun sun = SunCascadeTestSun();
      (field == 0 ? sun.f_MaxShadowDist : sun.f_CascadeFactor) = value;
      RX3_ShadowMap slot(nullptr, RX3_ShadowMap::kLevelSun, 512, 2048);
      slot.SetViewportCount(4);
      EXPECT_FALSE(RX3_ComputeSunCascades(slot, sun, SunCascadeTestInput({0.0f, 0.0f, 0.0f})));
      EXPECT_EQ(slot.GetViewportCount(), 0u);
    }
  }
}

namespace {
std::vector<u32> g_SunCascadeDrawn;
void SunCascadeRecorder(RX3_ShadowMap* slot, u32 viewport) {
  if (slot->GetLevel() == RX3_ShadowMap::kLevelSun) g_SunCascadeDrawn.push_back(viewport);
}
}  // namespace

// Through the running renderer: the sun slot's projection fits the cascades, skipped
// cascades are not drawn, and a sun whose distance is not finite draws nothing and is
// reported once.
TEST(RX3SunCascades, PoolDrawsScheduledCascadesAndReportsAnUnusableSunOnce) {
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_ShadowMapPool* pool = renderer->GetPipeline()->GetShadowMapPool();
  ASSERT_NE(pool, nullptr);
  pool->SetDrawObserver(&SunCascadeRecorder);
  {
    RX3_Light light;
    light.SetType(RX3_Light::kTypeSun);
    light.SetLightFlags(RX3_Light::kDefaultFlags | RX3_Light::kLightFlagShadows);
    *light.GetSunRecord() = SunCascadeTestSun();
    light.GetSunRecord()->cascadesPerFrame = 1;
    renderer->SetSunLight(&light);
    RX3_Light* lights[1] = {&light};
    std::vector<std::vector<u32>> frames;
    for (u32 f = 0; f < 4; ++f) {
      g_SunCascadeDrawn.clear();
      RX3_AdvanceFrameCounter();
      pool->AssignShadowMaps(lights, 1);
      ASSERT_EQ(light.mpt_DynamicShadowMap, pool->GetSunSlot());
      pool->RenderShadowMaps(lights, 1);
      frames.push_back(g_SunCascadeDrawn);
    }
    // new targets first: all four; then the rotation
    EXPECT_EQ(frames[0], (std::vector<u32>{0, 1, 2, 3}));
    EXPECT_EQ(frames[1], (std::vector<u32>{0}));
    EXPECT_EQ(frames[2], (std::vector<u32>{1}));
    EXPECT_EQ(frames[3], (std::vector<u32>{0}));
    EXPECT_EQ(pool->GetSunSlot()->GetViewportCount(), 4u);

    light.GetSunRecord()->f_MaxShadowDist = std::numeric_limits<f32>::infinity();
    const u32 reported = pool->GetReportedCount();
    for (u32 f = 0; f < 2; ++f) {
      g_SunCascadeDrawn.clear();
      RX3_AdvanceFrameCounter();
      pool->AssignShadowMaps(lights, 1);
      pool->RenderShadowMaps(lights, 1);
      EXPECT_TRUE(g_SunCascadeDrawn.empty());
      EXPECT_EQ(pool->GetSunSlot()->GetViewportCount(), 0u);
    }
    EXPECT_EQ(pool->GetReportedCount(), reported + 1);
    renderer->SetSunLight(nullptr);
    pool->ForgetLight(&light);
  }
  pool->SetDrawObserver(nullptr);
  rx3test::StopRenderer();
}

TEST(RX3ShadowViewportSetup, PassParametersFollowProjectionAndDepthStorage) {
  RX3_ShadowMap slot(nullptr, RX3_ShadowMap::kLevelMedium, 512, 512);
  RX3_ShadowViewport& v = slot.m_Viewports[1];
  v.view.SetIdentity();
  v.view.m[3][2] = 3.0f;
  v.filterScale[0] = 0.001f;
  v.filterScale[1] = 0.002f;
  v.depthBias = 0.5f;
  v.left = -4.0f;
  v.right = 4.0f;
  v.bottom = -2.0f;
  v.top = 2.0f;
  v.nearPlane = 1.0f;
  v.farPlane = 11.0f;
  mth::Matrix44 view, projection;
  struct Case {
    u32 flags;
    f32 bias[4];
    f32 range[2];
  };
  const Case orthographic[] = {
      {0, {0.0f, 0.005f, 1.0f, 0.5f}, {10.0f, 1.0f}},
      {RX3_ShadowMap::kFlagFloat, {0.0f, 0.001f, 0.0f, 0.5f}, {1.0f, 0.0f}},
      {RX3_ShadowMap::kFlagFloat | RX3_kShadowFlagPlainBias, {0.0f, 0.005f, 1.0f, 0.5f}, {1.0f, 0.0f}},
  };
  for (const Case& c : orthographic) {
    slot.m_Flags = RX3_ShadowMap::kLevelMedium | c.flags;
    const RX3_ShadowPassParameters p = RX3_SetupShadowViewport(slot, 1, view, projection);
    for (u32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(p.bias[i], c.bias[i]) << c.flags << " " << i;
    EXPECT_FLOAT_EQ(p.depthRange[0], c.range[0]);
    EXPECT_FLOAT_EQ(p.depthRange[1], c.range[1]);
    EXPECT_EQ(p.linearDepth[0], 0.0f);
    EXPECT_EQ(p.projectionMode, 1u);
  }
  v.perspective = 1;
  v.fov = 1.0f;
  v.aspect = 1.0f;
  for (u32 flags : {0u, RX3_ShadowMap::kFlagFloat}) {
    slot.m_Flags = RX3_ShadowMap::kLevelMedium | flags;
    const RX3_ShadowPassParameters p = RX3_SetupShadowViewport(slot, 1, view, projection);
    const f32 bias[4] = {0.005f, 0.001f, 0.002f, 0.5f};
    for (u32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(p.bias[i], bias[i]);
    EXPECT_EQ(p.projectionMode, 0u);
    EXPECT_FLOAT_EQ(p.depthRange[0], 0.0f);
    if (flags) {
      EXPECT_FLOAT_EQ(p.linearDepth[0], 0.1f);
      EXPECT_FLOAT_EQ(p.linearDepth[1], -0.1f);
      EXPECT_FLOAT_EQ(p.depthRange[1], 0.0f);
    } else {
      EXPECT_EQ(p.linearDepth[0], 0.0f);
      EXPECT_EQ(p.linearDepth[1], 0.0f);
      EXPECT_FLOAT_EQ(p.depthRange[1], 1.0f);
    }
  }
  // the view-projection is stored back
  mth::Matrix44 expected;
  expected.Mul4x4(view, projection);
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(v.viewProjection.m[r][c], expected.m[r][c]);
  EXPECT_FLOAT_EQ(view.m[3][2], 3.0f);
}

TEST(RX3SunCascades, CullingVolumesAreConvexAndFaceAgainstTheLight) {
  const RX3_Light::pt_Sun sun = SunCascadeTestSun();
  RX3_ShadowMap slot(nullptr, RX3_ShadowMap::kLevelSun, 512, 2048);
  RX3_SunCascadeInput input = SunCascadeTestInput({5.0f, 1.0f, 2.0f});
  // a slanted light, so the polygon is a general one
  mth::Matrix44 light;
  light.FromAxisAngle(mth::Normalize({1.0f, 0.3f, 0.0f}), 0.6f);
  light.SetRow(3, {0.0f, 0.0f, 50.0f}, 1.0f);
  input.lightSource = light;
  ASSERT_TRUE(RX3_ComputeSunCascades(slot, sun, input));
  const mth::Vector3 direction = mth::Normalize(light.GetRow(2));
  for (u32 i = 0; i < 4; ++i) {
    const RX3_ShadowCullVolume& v = slot.m_CullVolumes[i];
    ASSERT_TRUE(v.valid) << i;
    EXPECT_GE(v.pointCount, 3u);
    EXPECT_LE(v.pointCount, RX3_ShadowCullVolume::kMaxPoints);
    EXPECT_EQ(v.planeCount, v.pointCount + 1u);
    EXPECT_NEAR(v.planes[0][0], -direction.x, 1e-5f);
    EXPECT_NEAR(v.planes[0][1], -direction.y, 1e-5f);
    EXPECT_NEAR(v.planes[0][2], -direction.z, 1e-5f);
    mth::Vector3 centroid = {0.0f, 0.0f, 0.0f};
    for (u32 p = 0; p < v.pointCount; ++p) centroid = centroid + v.points[p];
    centroid = centroid * (1.0f / static_cast<f32>(v.pointCount));
    for (u32 k = 1; k < v.planeCount; ++k) {
      const f32* plane = v.planes[k];
      const mth::Vector3 normal = {plane[0], plane[1], plane[2]};
      EXPECT_LT(mth::Dot(normal, centroid) + plane[3], 0.0f) << i << " " << k;
      EXPECT_NEAR(mth::Dot(normal, direction), 0.0f, 1e-4f);
      // every polygon point is on or inside every edge plane
      for (u32 p = 0; p < v.pointCount; ++p) EXPECT_LE(mth::Dot(normal, v.points[p]) + plane[3], 1e-2f);
    }
  }
}

// The pool drawing the sun through DrawShadowMap on the running renderer: each drawn
// cascade's rectangle is set and cleared (depth and stencil; no colour for a depth-texture
// slot), and the pass takes the cascade's orthographic parameters.
TEST(RX3SunCascades, DrawShadowMapClearsEachDrawnCascade) {
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_ShadowMapPool* pool = renderer->GetPipeline()->GetShadowMapPool();
  ASSERT_NE(pool, nullptr);
  pool->SetDrawObserver(nullptr);
  {
    RX3_Light light;
    light.SetType(RX3_Light::kTypeSun);
    light.SetLightFlags(RX3_Light::kDefaultFlags | RX3_Light::kLightFlagShadows);
    *light.GetSunRecord() = SunCascadeTestSun();
    renderer->SetSunLight(&light);
    RX3_Light* lights[1] = {&light};
    RX3_AdvanceFrameCounter();
    pool->AssignShadowMaps(lights, 1);
    RX3_ShadowMap* slot = pool->GetSunSlot();
    ASSERT_EQ(light.mpt_DynamicShadowMap, slot);
    pd3d9::control::ClearCallLog();
    pool->RenderShadowMaps(lights, 1);
    std::vector<pd3d9::control::LoggedCall> clears, viewports;
    for (const pd3d9::control::LoggedCall& c : pd3d9::control::CallLog()) {
      if (c.name == "Clear") clears.push_back(c);
      if (c.name == "SetViewport") viewports.push_back(c);
    }
    ASSERT_EQ(clears.size(), 4u);
    for (const pd3d9::control::LoggedCall& c : clears) {
      const bool colour = (slot->m_Flags & RX3_ShadowMap::kFlagFloat) != 0;
      EXPECT_EQ(c.args[1] & pd3d9::D3DCLEAR_TARGET, colour ? pd3d9::D3DCLEAR_TARGET : 0u) << c.text;
      EXPECT_TRUE(c.args[1] & pd3d9::D3DCLEAR_ZBUFFER) << c.text;
      EXPECT_TRUE(c.args[1] & pd3d9::D3DCLEAR_STENCIL) << c.text;
    }
    EXPECT_GE(viewports.size(), 4u);
    EXPECT_EQ(renderer->GetPipeline()->ShadowMapPass()->projectionKind, 1u);
    EXPECT_FLOAT_EQ(renderer->GetPipeline()->ShadowMapPass()->biasTerms[3], slot->m_Viewports[3].depthBias);
    EXPECT_EQ(renderer->GetContextDepth(), 0u);
    renderer->SetSunLight(nullptr);
    pool->ForgetLight(&light);
  }
  rx3test::StopRenderer();
}

// The bounded-sphere path: cascades start at the eye and overlap, squares follow the slice's
// eye-to-far-corner distance, no base filter or depth bias, and the 13 registers.
TEST(RX3SunCascades, BoundedSphereCascadesOverlapFromTheEye) {
  for (u32 scale : {1u, 2u}) {
    SCOPED_TRACE(scale);
    const u32 w = 512 * scale;
    RX3_ShadowMap slot(nullptr, RX3_ShadowMap::kLevelSun, static_cast<u16>(w), static_cast<u16>(4 * w));
    RX3_Light::pt_Sun sun = SunCascadeTestSun();
    sun.cascadeMode = 1;
    const RX3_SunCascadeInput input = SunCascadeTestInput({3.0f, -7.0f, 2.0f});
    ASSERT_TRUE(RX3_ComputeSunSpheres(slot, sun, input));
    ASSERT_EQ(slot.GetViewportCount(), 4u);
    f32 splits[5];
    RX3_SunCascadeSplits(sun, 4, splits);
    const mth::Vector3 eye = mth::TransformPoint(input.camera.GetRow(3), slot.m_View);
    const f32 tanY = std::tan(input.fov * 0.5f), tanX = input.aspect * tanY;
    const f32 b = (128.0f / 64.0f) * (128.0f / 64.0f);
    f32 lastSide = 0.0f;
    for (u32 i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const RX3_ShadowViewport& v = slot.m_Viewports[i];
      EXPECT_EQ(v.x, 0u);
      EXPECT_EQ(v.y, w * i);
      EXPECT_EQ(v.width, w);
      EXPECT_EQ(v.height, w);
      // every square holds the eye, and each is wider than the one before
      EXPECT_LE(v.left, eye.x);
      EXPECT_GE(v.right, eye.x);
      EXPECT_LE(v.bottom, eye.y);
      EXPECT_GE(v.top, eye.y);
      const f32 depth = splits[i + 1] * (sun.f_MaxShadowDist - input.nearDistance);
      const f32 side = depth * std::sqrt(1.0f + tanX * tanX + tanY * tanY);
      EXPECT_NEAR(v.right - v.left, side, 2.0f * side / static_cast<f32>(w));
      EXPECT_GT(v.right - v.left, lastSide);
      lastSide = v.right - v.left;
      EXPECT_EQ(v.filterScale[0], 0.0f);
      EXPECT_EQ(v.depthBias, 0.0f);
      EXPECT_FLOAT_EQ(v.filterScale[1], b * side / static_cast<f32>(w) * sun.f_ShwBiasSlopeVP[i]);
      EXPECT_FLOAT_EQ(slot.m_CascadeSplits[i], depth);
      EXPECT_FLOAT_EQ(slot.m_SunConstants[12][i], depth);
      // scales and offsets take a light-view point to the cascade's texture square and depth
      const f32(*block)[4] = slot.m_SunConstants;
      const mth::Vector3 corner = {v.right, v.bottom, v.farPlane};
      EXPECT_NEAR(corner.x * block[7 + i][0] + block[3 + i][0], static_cast<f32>(w) / static_cast<f32>(w), 1e-4f);
      EXPECT_NEAR(corner.y * block[7 + i][1] + block[3 + i][1], static_cast<f32>(w * (i + 1)) / (4.0f * w), 1e-4f);
      EXPECT_NEAR(corner.z * block[7 + i][2] + block[3 + i][2], 1.0f, 1e-4f);
      EXPECT_EQ(block[7 + i][3], 1.0f);
      EXPECT_EQ(block[3 + i][3], 0.0f);
    }
    const f32(*block)[4] = slot.m_SunConstants;
    EXPECT_FLOAT_EQ(block[11][0], 1.0f / static_cast<f32>(w));
    EXPECT_FLOAT_EQ(block[11][1], (static_cast<f32>(w) - 1.0f) / static_cast<f32>(w));
    EXPECT_FLOAT_EQ(block[11][2], 0.1f);
    EXPECT_FLOAT_EQ(block[11][3], 10.0f);
    // registers 0 to 2 take a camera-space point into light view
    const mth::Vector3 p = {1.0f, 2.0f, 30.0f};
    const mth::Vector3 expected = mth::TransformPoint(mth::TransformPoint(p, input.camera), slot.m_View);
    const f32 got[3] = {p.x * block[0][0] + p.y * block[0][1] + p.z * block[0][2] + block[0][3],
                        p.x * block[1][0] + p.y * block[1][1] + p.z * block[1][2] + block[1][3],
                        p.x * block[2][0] + p.y * block[2][1] + p.z * block[2][2] + block[2][3]};
    EXPECT_NEAR(got[0], expected.x, 1e-3f);
    EXPECT_NEAR(got[1], expected.y, 1e-3f);
    EXPECT_NEAR(got[2], expected.z, 1e-3f);
  }
}

// Near and far come from the casters' box clipped to each square: the sun volume in light
// view with light flag 0x200000, else the scene bounds (world), else the sun volume (world).
TEST(RX3SunCascades, BoundedSphereDepthFollowsTheCasterBounds) {
  RX3_ShadowMap slot(nullptr, RX3_ShadowMap::kLevelSun, 512, 2048);
  RX3_Light::pt_Sun sun = SunCascadeTestSun();
  sun.cascadeMode = 1;
  sun.t_SunVolumMin = {-1000.0f, -1000.0f, 20.0f};
  sun.t_SunVolumMax = {1000.0f, 1000.0f, 30.0f};
  RX3_SunCascadeInput input = SunCascadeTestInput({0.0f, 0.0f, 2.0f});
  input.sunVolumeCasters = true;
  input.sceneBounds = true;
  input.sceneMin = {-1000.0f, -1000.0f, -5.0f};
  input.sceneMax = {1000.0f, 1000.0f, 5.0f};
  struct Case {
    bool volume, scene;
    f32 nearPlane, farPlane;
  } cases[] = {{true, true, 20.0f, 30.0f},     // taken in light view as it is
               {false, true, 45.0f, 55.0f},    // the light at height 50 looks down
               {false, false, 20.0f, 30.0f}};  // the sun volume, in the world
  for (const Case& c : cases) {
    input.sunVolumeCasters = c.volume;
    input.sceneBounds = c.scene;
    ASSERT_TRUE(RX3_ComputeSunSpheres(slot, sun, input));
    for (u32 i = 0; i < 4; ++i) {
      EXPECT_NEAR(slot.m_Viewports[i].nearPlane, c.nearPlane, 1e-3f) << c.volume << c.scene << i;
      EXPECT_NEAR(slot.m_Viewports[i].farPlane, c.farPlane, 1e-3f) << c.volume << c.scene << i;
    }
  }
  // a sun that is not usable gets no cascades
  sun.f_CascadeFactor = 0.0f;
  EXPECT_FALSE(RX3_ComputeSunSpheres(slot, sun, input));
  EXPECT_EQ(slot.GetViewportCount(), 0u);
}

// A viewport record with flag 0x40000 and its sun record's override bit replaces the
// light's sun for the computation.
TEST(RX3SunCascades, ViewportsOwnSunRecordReplacesTheLightsSun) {
  RX3_RenderParams params;
  RX3_Light::pt_Sun sun = {};
  EXPECT_FALSE(RX3_ViewportSunOverride(params, sun));
  params.flags |= RX3_kViewportFlagOwnSun;
  ASSERT_TRUE(RX3_ViewportSunOverride(params, sun));
  EXPECT_EQ(sun.cascadeCount, 4u);
  EXPECT_EQ(sun.cascadesPerFrame, 4u);
  EXPECT_EQ(sun.shadowOpacity, 0x80u);
  EXPECT_EQ(sun.cascadeMode, 0u);
  EXPECT_FLOAT_EQ(sun.f_MaxShadowDist, 200.0f);
  EXPECT_FLOAT_EQ(sun.f_CascadeFactor, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(sun.f_ThresholdFarCulling, 7.0f);
  EXPECT_FLOAT_EQ(sun.t_SunVolumMin.z, -200.0f);
  EXPECT_FLOAT_EQ(sun.t_SunVolumMax.x, 500.0f);
  params.sunLight.flags &= ~RX3_kSunRecordOverrideBit;
  EXPECT_FALSE(RX3_ViewportSunOverride(params, sun));
  params.sunLight.flags |= RX3_kSunRecordOverrideBit;
  params.sunLight.values[1] = 0.0f;  // a stored 0: not usable
  ASSERT_TRUE(RX3_ViewportSunOverride(params, sun));
  EXPECT_FALSE(RX3_SunCascadesUsable(sun));

  // through the sun slot of the running renderer
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_ShadowMap* slot = renderer->GetPipeline()->GetShadowMapPool()->GetSunSlot();
  {
    RX3_Light light;
    light.SetType(RX3_Light::kTypeSun);
    *light.GetSunRecord() = SunCascadeTestSun();
    light.GetSunRecord()->cascadeCount = 2;
    RX3_RenderParams* record = renderer->GetCurrentViewportRecord();
    const u32 flags = record->flags;
    for (bool own : {false, true}) {
      record->flags = own ? flags | RX3_kViewportFlagOwnSun : flags & ~RX3_kViewportFlagOwnSun;
      slot->m_Flags &= ~RX3_ShadowMap::kFlagProjected;
      ASSERT_TRUE(slot->ComputeProjection(light));
      EXPECT_EQ(slot->GetViewportCount(), own ? 4u : 2u);
    }
    // computed once until the flag is cleared
    record->flags = flags & ~RX3_kViewportFlagOwnSun;
    EXPECT_TRUE(slot->ComputeProjection(light));
    EXPECT_EQ(slot->GetViewportCount(), 4u);
    record->flags = flags;
  }
  rx3test::StopRenderer();
}
