/*
 * Checks the deferred lighting code by what it leaves on a recording device: shader constants,
 * render states, bound textures and the key words of the shader variant bound last. A fixture
 * builds an effect database, a renderer and one finished frame; the tests then call a single draw
 * method or the whole RenderLighting pass and read the device back. State that exists only while a
 * quad is drawn is caught by a screen-quad observer, a plain function with a user pointer, which
 * has to be removed before the locals it points to are gone. Device constants outlive a draw, so
 * several tests write a marker value first to tell a fresh write from an old one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredlighting.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_lightshafts.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace dlcontrol = pd3d9::control;
constexpr u32 kDlShadowForwardBit = 0x40000000u;  // the global vertex define's mask
using DlRow = std::array<float, 4>;
using namespace pd3d9;  // NOLINT: the stand-in's state names

const char* const kDlTechniques[] = {"tech_OmniLighting2D", "tech_SpotLighting2D", "tech_BoxLightDir2D",
                                     "tech_SunLight2D",     "tech_SunStencil",     "tech_SphericEnvLight",
                                     "tech_BoxEnvLight",    "tech_InfiniEnvLight", "tech_EnvLightBatchs",
                                     "tech_SunStencilShadow", "tech_InitAmbientFromAlbedo", "tech_2DLightmap"};
const char* const kDlDefines[] = {"FAKE_HDR_LUM",          "TONEMAP_ON_THE_FLY",         "USE_DIFFUSE",
                                  "USE_SPECULAR",          "USE_SELFILLUM",              "USE_AMBIANT_OCCLUSION",
                                  "DISABLE_NORMAL_ATTENUATION", "NORMAL_ATTENUATION_INTENSITY",
                                  "LIGHT_EMIT_SHADOWS",    "USE_SHADOW_MASK",            "DISPLAY_CASCADE_COLOR",
                                  "SUN_SHADOW_NEW_CASCADES", "SHADOW_USE_DIST_ATTENUATION"};

// The renderer on the recording device with the utility and deferred-light effects; one
// frame has run, so the view and projection matrices are the view's and the pipeline's
// collector is the main one.
class RX3DeferredLighting : public ::testing::Test {
 protected:
  // The order matters: the device comes first, then the effects, techniques and defines are
  // entered, and the finished database is set before the renderer is made. The plain frame then
  // gives the renderer its matrices, and the call log is cleared last so that a test does not
  // count calls of the setup.
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    rx3test::AppendUtilsEffect(&m_Effects);
    GRD_EffectEntry* lighting = GRD_AppendEffect(&m_Effects, "lighting/deferredLight.fx");
    for (const char* name : kDlTechniques) GRD_AppendTechnique(lighting, name, "VS", "PS");
    for (const char* name : kDlDefines) GRD_AppendEffectDefine(lighting, name, 0);
    GRD_EffectEntry* msaa = GRD_AppendEffect(&m_Effects, "system/MSAA.fx");
    for (const char* name : {"tech_ResolveMSAA1X", "tech_ResolveMSAA2X", "tech_ResolveMSAA4X"})
      GRD_AppendTechnique(msaa, name, "VS", "PS");
    for (const char* name : {"RESOLVE_COLOR", "RESOLVE_DEPTH"}) GRD_AppendEffectDefine(msaa, name, 0);
    GRD_EffectEntry* shaft = GRD_AppendEffect(&m_Effects, "lighting/lightShaft.fx");
    for (const char* name : {"tech_Shaft", "tech_ZBufResize", "tech_ShaftBlur"})
      GRD_AppendTechnique(shaft, name, "VS", "PS");
    // This define is registered in the global vertex table and not under an effect, which is why
    // the forward-shadow test looks it up with the global-only effect id.
    GRD_AddGlobalDefine(&GRD_GetVertexGlobalDefines(), "USE_SHADOW_FORWARD", kDlShadowForwardBit, 0);
    GRD_SetEffectDatabase(&m_Effects);
    ASSERT_TRUE(rx3test::CreateEngineRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    device = renderer->GetDevice();
    rx3test::RunPlainFrame(*renderer);
    lightingEffect = GRD_EffectID("lighting/deferredLight.fx");
    dlcontrol::ClearCallLog();
  }
  void TearDown() override {
    // The tests add addresses of lights that are local to their bodies. Those lights are gone by
    // now, so the list is emptied before the renderer shuts down.
    pipeline->GetMainCollector().LightList.Clear();
    RX3_Renderer::Shutdown();
    RX3_GetRendererSeams() = {};
    // The database is a member of the fixture, so it is taken out of use before its entries are
    // freed.
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Effects);
    GRD_FreeGlobalDefines();
    grdtest::EndDeviceTest();
  }

  // Reads the register as the device holds it now, whichever draw wrote it. A check on it proves
  // something about the latest draw only if that draw writes the register, or if the test put a
  // marker there first.
  DlRow Pixel(u32 reg) const { return dlcontrol::PixelConstantOf(device->GetD3DDevice(), reg); }
  DWORD State(D3DRENDERSTATETYPE state) const { return dlcontrol::RenderStateOf(device->GetD3DDevice(), state); }
  GRD_DefineMask Define(const char* name) const { return GRD_DefineMask(lightingEffect, name); }
  // The pixel define mask of the variant bound last.
  u64 BoundPixelMask() const {
    // The pixel mask has 52 bits: word 2 gives the low 32 and the low 20 bits of word 3 go above
    // them.
    const u32* words = device->GetBoundKeyWords();
    return (u64(words[3] & 0xFFFFF) << 32) | words[2];
  }
  // Word 0 holds the effect in its low 7 bits and the technique in the 4 bits above, so the result
  // runs from 0 to 15 and is unique only within one effect.
  u32 BoundTechnique() const { return (device->GetBoundKeyWords()[0] >> 7) & 0xF; }
  // The vertex define mask of the variant bound last.
  u64 BoundVertexMask() const {
    // Words 0 and 1 form one 64-bit value; the shift by 12 drops the effect and technique bits at
    // its low end and leaves the 52 bits of the vertex mask.
    const u32* words = device->GetBoundKeyWords();
    return ((u64(words[1]) << 32) | words[0]) >> 12;
  }
  // An omni light in front of the camera (the camera looks down world +y from the origin).
  static void MakeOmni(RX3_Light& light, f32 nearRadius, f32 farRadius, f32 y) {
    // Flags are cleared, so the light starts without shadows, lightmap exclusion or a viewport
    // multiplier; a test that wants one of them sets the flags after this call.
    light.SetType(RX3_Light::kTypeOmni);
    light.SetLightFlags(0);
    light.SetRadii(nearRadius, farRadius);
    mth::Matrix44 world;
    world.SetIdentity();
    world.SetRow(3, {0.0f, y, 0.0f}, 1.0f);
    light.SetMatrix(world);
  }

  int m_Window = 0;
  GRD_EffectDatabase m_Effects{};
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  GRD_Device* device = nullptr;
  u32 lightingEffect = 0;
};

// The frame itself runs the lighting pass after the G-buffer.
TEST_F(RX3DeferredLighting, FrameRunsTheLightingPass) {
  // The body draws nothing, so these numbers in c218 must come from the frame that SetUp ran. The
  // list test below expects the same four after calling RenderLighting itself.
  EXPECT_EQ(Pixel(218), (DlRow{1.0f, 100.0f, 10.0f, 4.0f}));
}

// Draws one omni light directly, without the pass, and follows it from its radii, colour and
// intensity to the constants and the blend state. The sign of the intensity picks the blend and
// its magnitude scales the colour, so both cases expect the same c1.
TEST_F(RX3DeferredLighting, OmniConstantsBlendAndStencil) {
  struct Case {
    f32 nearRadius, farRadius, intensity;
    DWORD srcBlend, destBlend;
    DlRow c2;
  };
  // c2 holds the slope and offset of a linear falloff, slope x distance + offset, that is 1 at the
  // near radius and 0 at the far one. Radii 2 and 10 give -1/8 = -0.125 and 10/8 = 1.25. Equal
  // radii of 5 would divide by zero, so a gap of 0.0001 is expected: slope -10000 and offset
  // 5.0001 x 10000 = 50001. Intensity 1 adds to the target; intensity -1 multiplies the target by
  // one minus the source, which darkens it.
  const Case cases[] = {
      {5.0f, 5.0f, 1.0f, D3DBLEND_ONE, D3DBLEND_ONE, {-10000.0f, 50001.0f, 0.0f, 0.0f}},
      {2.0f, 10.0f, -1.0f, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, {-0.125f, 1.25f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intensity);
    RX3_Light light;
    MakeOmni(light, c.nearRadius, c.farRadius, 50.0f);
    light.SetColor(0xFF8000);
    light.SetIntensity(c.intensity);
    // Both cases start from the same blend preset, so the blend factors read below are the draw's
    // own choice.
    renderer->SetBlendPreset(0);
    dlcontrol::ClearCallLog();
    pipeline->DrawOmniLight(light);
    const DlRow c2 = Pixel(2);
    // The tolerance is a thousandth of the expected value, since the steep case is a division by
    // 0.0001 in single precision: 10 for the slope and about 50 for the offset.
    EXPECT_NEAR(c2[0], c.c2[0], std::fabs(c.c2[0]) * 1e-3f);
    EXPECT_NEAR(c2[1], c.c2[1], std::fabs(c.c2[1]) * 1e-3f);
    EXPECT_EQ(Pixel(1), (DlRow{1.0f, 128.0f / 255.0f, 0.0f, 1.0f})) << "|intensity| scales the colour";
    const DlRow c0 = Pixel(0);
    // The camera looks down world +y, so the light's world y of 50 arrives as view z 50.
    EXPECT_NEAR(c0[2], 50.0f, 1e-3f) << "view-space position";
    EXPECT_EQ(c0[3], 1.0f);
    EXPECT_EQ(State(D3DRS_SRCBLEND), c.srcBlend);
    EXPECT_EQ(State(D3DRS_DESTBLEND), c.destBlend);
    EXPECT_EQ(BoundTechnique(), GRD_TechniqueID(lightingEffect, "tech_OmniLighting2D"));
    // The stencil clear (write 0 into bit 1), the volume mark (depth-fail inverts) and the
    // draw testing bit 1, in that order; the state returns to no stencil afterwards.
    EXPECT_GE(rx3test::LoggedLineCount("SetRenderState(STENCILZFAIL, 6)"), 1u) << "the volume mark inverts on depth fail";
    EXPECT_EQ(State(D3DRS_STENCILENABLE), 0u);
  }
}

// The normal attenuation factor selects one of three shader variants: 0 switches the attenuation
// off by define, 1 needs no define, and a value between them sets the intensity define. The factor
// itself is expected in c3.x in every case, whether or not a define is set.
TEST_F(RX3DeferredLighting, NormalAttenuationDefines) {
  struct Case {
    f32 factor;
    bool disable, intensity;
  };
  for (const Case& c : {Case{0.5f, false, true}, Case{0.0f, true, false}, Case{1.0f, false, false}}) {
    SCOPED_TRACE(c.factor);
    RX3_Light light;
    MakeOmni(light, 1.0f, 4.0f, 30.0f);
    light.m_normalAttFactor = c.factor;
    pipeline->DrawOmniLight(light);
    const u64 mask = BoundPixelMask();
    EXPECT_EQ((mask & Define("DISABLE_NORMAL_ATTENUATION").Get()) != 0, c.disable);
    EXPECT_EQ((mask & Define("NORMAL_ATTENUATION_INTENSITY").Get()) != 0, c.intensity);
    EXPECT_FLOAT_EQ(Pixel(3)[0], c.factor);
  }
}

// The pass: the albedo step, then each light with its flag defines; lights of other types
// are not drawn.
TEST_F(RX3DeferredLighting, PassDrawsTheListsOmniLightsWithTheirFlagDefines) {
  RX3_Light plain, noDiffuseSpecular, sun;
  MakeOmni(plain, 1.0f, 4.0f, 30.0f);
  MakeOmni(noDiffuseSpecular, 1.0f, 4.0f, 30.0f);
  // These two flag bits are expected to take USE_DIFFUSE and USE_SPECULAR out of the variant; the
  // plain light has neither bit and keeps both defines.
  noDiffuseSpecular.SetLightFlags(0x1000000 | 0x80000);
  sun.SetType(RX3_Light::kTypeDirect);
  const u64 diffuse = Define("USE_DIFFUSE").Get(), specular = Define("USE_SPECULAR").Get();
  const u32 omni = GRD_TechniqueID(lightingEffect, "tech_OmniLighting2D");
  struct Case {
    RX3_Light* light;
    bool drawn, lit;
  };
  // The plain light appears twice. In the last case nothing about the light differs from the
  // first; the viewport record's noLighting alone must keep it from being drawn.
  for (const Case& c : {Case{&plain, true, true}, Case{&noDiffuseSpecular, true, false}, Case{&sun, false, false},
                        Case{&plain, false, false}}) {
    // The last case: the view has no lighting.
    const bool unlit = c.light == &plain && !c.drawn;
    renderer->GetCurrentViewportRecord()->noLighting = unlit;
    // The list is rebuilt for each case with a single light, so the technique bound last tells
    // whether that light was drawn.
    pipeline->GetMainCollector().LightList.Clear();
    pipeline->GetMainCollector().LightList.Add(c.light);
    dlcontrol::ClearCallLog();
    pipeline->RenderLighting();
    // The albedo step ran: its constant and the multiply technique.
    EXPECT_EQ(Pixel(0)[3], 1.0f);
    EXPECT_EQ(Pixel(218), (DlRow{1.0f, 100.0f, 10.0f, 4.0f}));
    // A light that is skipped leaves an earlier quad's technique bound, so the comparison with the
    // omni technique doubles as the test for drawn or not drawn.
    EXPECT_EQ(BoundTechnique() == omni, c.drawn);
    if (c.drawn) {
      EXPECT_EQ((BoundPixelMask() & diffuse) != 0, c.lit);
      EXPECT_EQ((BoundPixelMask() & specular) != 0, c.lit);
    }
  }
  // The record belongs to the renderer and outlives the loop, so the view is lit again before the
  // test ends.
  renderer->GetCurrentViewportRecord()->noLighting = false;
}

// Checks the screen rectangle of a sphere in units of 0 to 1. The whole screen is expected
// whenever the eye is in or near the sphere or the sphere lies behind it, because no usable
// tangent planes exist there; otherwise the edges are the projected tangents.
TEST_F(RX3DeferredLighting, SphereRectangles) {
  mth::Matrix44 projection, identity;
  projection.SetPerspectiveFov(1.0f, 1.0f, 1.0f, 1000.0f);
  identity.SetIdentity();
  struct Case {
    mth::Vector3 centre;
    f32 radius;
    bool full;
  };
  // The second case is just outside the sphere, at distance 1.04 for a radius of 1, and must still
  // give the full screen because the limit is 1.05 times the radius. In the last one the sphere is
  // off both axes, so the four edges all differ from a centred result.
  const Case cases[] = {
      {{0.0f, 0.0f, 1.0f}, 1.0f, true},    // eye inside
      {{0.0f, 0.0f, 1.04f}, 1.0f, true},   // within 1.05 x radius
      {{0.0f, 0.0f, -20.0f}, 1.0f, true},  // behind the eye
      {{3.0f, 2.0f, 20.0f}, 1.0f, false},
  };
  for (const Case& c : cases) {
    const RX3_Rect r = LightScreenRectSphere(c.centre, c.radius, {0.0f, 0.0f, 0.0f}, projection, projection);
    if (c.full) {
      EXPECT_EQ(r.left, 0.0f);
      EXPECT_EQ(r.top, 0.0f);
      EXPECT_EQ(r.right, 1.0f);
      EXPECT_EQ(r.bottom, 1.0f);
      continue;
    }
    // Computed here: the tangent planes' angles around the centre's direction.
    const f32 d = std::sqrt(c.centre.x * c.centre.x + c.centre.y * c.centre.y + c.centre.z * c.centre.z);
    // For the centre (3, 2, 20) the distance is about 20.32, so the half angle a is about 0.0492.
    // The horizontal angle h is atan(0.15), about 0.1489, and the left and right edges use tan(h -
    // a), about 0.100, and tan(h + a), about 0.201.
    const f32 a = std::asin(c.radius / d);
    const f32 h = std::atan(c.centre.x / c.centre.z), v = std::atan(c.centre.y / c.centre.z);
    const f32 p00 = projection.m[0][0], p11 = projection.m[1][1];
    EXPECT_NEAR(r.left, 0.5f + 0.5f * p00 * std::tan(h - a), 1e-4f);
    EXPECT_NEAR(r.right, 0.5f + 0.5f * p00 * std::tan(h + a), 1e-4f);
    // Screen y grows downwards while view y grows upwards, hence the minus sign. The lower
    // tangent, v - a, therefore gives the larger value, and that one is stored as top.
    EXPECT_NEAR(r.top, 0.5f - 0.5f * p11 * std::tan(v - a), 1e-4f);
    EXPECT_NEAR(r.bottom, 0.5f - 0.5f * p11 * std::tan(v + a), 1e-4f);
    EXPECT_GT(r.top, r.bottom) << "top is the larger value";
  }
  (void)identity;
}

// Runs one box through three places: around the eye, partly behind it and wholly in front. A
// corner behind the eye cannot be projected in a meaningful way, so the first two must fall back
// to the screen's outer edges instead of using projected corners.
TEST_F(RX3DeferredLighting, BoxRectangles) {
  mth::Matrix44 projection;
  projection.SetPerspectiveFov(1.0f, 1.0f, 1.0f, 1000.0f);
  mth::Matrix44 box;
  box.SetIdentity();
  // Eye inside the box.
  RX3_Rect r = LightScreenRectBox({0.5f, 0.0f, 0.0f}, projection, box);
  EXPECT_EQ(r.right, 1.0f);
  EXPECT_EQ(r.left, 0.0f);
  // A corner behind the eye.
  box.SetRow(3, {3.0f, 0.0f, 0.5f}, 1.0f);
  // The box reaches one unit from its centre along each axis, so with the centre at z 0.5 its
  // corners lie at z -0.5 and 1.5. The eye is outside the box, since x runs from 2 to 4, but four
  // corners are behind it.
  r = LightScreenRectBox({0.0f, 0.0f, 0.0f}, projection, box);
  EXPECT_EQ(r.left, 0.0f);
  EXPECT_EQ(r.bottom, 1.0f);
  // Wholly in front: encloses the projected corners.
  box.SetRow(3, {0.0f, 0.0f, 20.0f}, 1.0f);
  r = LightScreenRectBox({0.0f, 0.0f, 0.0f}, projection, box);
  // With the centre at z 20 the near face is at z 19. Its corners at x of plus and minus 1 project
  // wider than those of the far face at 21, so p00 / 19 sets both side edges.
  const f32 p00 = projection.m[0][0];
  EXPECT_NEAR(r.right, 0.5f + 0.5f * p00 / 19.0f, 1e-4f);
  EXPECT_NEAR(r.left, 0.5f - 0.5f * p00 / 19.0f, 1e-4f);
  EXPECT_GT(r.top, r.bottom);
}

// Covers the cone constants of a spot light, the two shadow defines and the constants of a box
// light. The spot's inner and outer angles are equal on purpose, the input for which the cone
// falloff would otherwise divide by zero.
TEST_F(RX3DeferredLighting, SpotAndBoxConstantsAndShadowDefines) {
  RX3_Light spot;
  spot.SetType(RX3_Light::kTypeSpot);
  spot.SetRadii(1.0f, 10.0f);
  spot.SetAngles(0.5f, 0.5f);
  mth::Matrix44 world;
  world.SetIdentity();
  world.SetRow(3, {0.0f, 20.0f, 0.0f}, 1.0f);
  spot.SetMatrix(world);
  const u64 distance = Define("SHADOW_USE_DIST_ATTENUATION").Get();
  struct Case {
    u32 flags;
    bool distanceDefine;
  };
  // SHADOW_USE_DIST_ATTENUATION needs both bits, 0x40 for shadows and 0x10 for the distance
  // attenuation. LIGHT_EMIT_SHADOWS below follows 0x40 alone.
  for (const Case& c : {Case{0x40 | 0x10, true}, Case{0x10, false}, Case{0x40, false}}) {
    SCOPED_TRACE(c.flags);
    spot.SetLightFlags(c.flags);
    pipeline->DrawSpotLight(spot);
    // Equal angles: the inner angle is the outer one less 0.001.
    const f64 k = 1.0 / (std::cos(0.5 - 0.001) - std::cos(0.5));
    // c2.z and c2.w scale and shift the cosine of the angle, so that k x (cos a - cos 0.5) is 0 at
    // the outer angle and 1 at the inner one. The two cosines differ by only about 0.00048, which
    // makes k about 2088, so the tolerance is relative to k.
    EXPECT_NEAR(Pixel(2)[2], k, k * 1e-4);
    EXPECT_NEAR(Pixel(2)[3], -k * std::cos(0.5), k * 1e-4);
    EXPECT_EQ(BoundTechnique(), GRD_TechniqueID(lightingEffect, "tech_SpotLighting2D"));
    EXPECT_EQ((BoundPixelMask() & distance) != 0, c.distanceDefine);
    // A shadowed spot gets a map from the pool and samples its mask.
    EXPECT_EQ((BoundPixelMask() & Define("LIGHT_EMIT_SHADOWS").Get()) != 0, (c.flags & 0x40) != 0);
  }

  RX3_Light box;
  box.SetType(RX3_Light::kTypeBox);
  box.SetEnvironmentBox({0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 4.0f});
  box.SetMatrix(world);
  box.SetLightFlags(0x40 | 0x10);
  pipeline->DrawBoxLight(box);
  // The expected offset is -1 on each axis although 1, 2 and 4 were passed to SetEnvironmentBox.
  // The box also carries both shadow bits that gave the spot its distance define, which must have
  // no effect here.
  EXPECT_EQ(Pixel(4), (DlRow{-1.0f, -1.0f, -1.0f, 0.0f}));
  EXPECT_EQ(Pixel(3), (DlRow{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(BoundTechnique(), GRD_TechniqueID(lightingEffect, "tech_BoxLightDir2D"));
  EXPECT_EQ(BoundPixelMask() & distance, 0u) << "never for a box";
}

// The sun: only the current sun is drawn; pointing away from the camera (view z -0.8) the
// stencil test pass runs, at -0.5 the rectangle is marked; flag 0x40000 runs the shadow
// stencil pass first.
TEST_F(RX3DeferredLighting, SunStencilPaths) {
  // The view maps world y to view z: a direction with world y = z_view.
  auto sunAt = [](RX3_Light& sun, f32 viewZ) {
    sun.SetType(RX3_Light::kTypeSun);
    mth::Matrix44 world;
    world.SetIdentity();
    // The x part keeps the row at unit length: a viewZ of -0.8 gives a side of 0.6.
    const f32 side = std::sqrt(1.0f - viewZ * viewZ);
    world.SetRow(1, {side, viewZ, 0.0f}, 0.0f);
    sun.SetMatrix(world);
  };
  const u32 stencilTech = GRD_TechniqueID(lightingEffect, "tech_SunStencil");
  const u32 shadowTech = GRD_TechniqueID(lightingEffect, "tech_SunStencilShadow");
  struct Case {
    f32 viewZ;
    u32 flags;
    bool stencilPass, shadowPass;
    u32 flagsAfter;
  };
  // DrawSunLight also rewrites the light's flags, and the last column pins that. When the stencil
  // test pass runs, 0x40000 is replaced by 0x20000 and the shadow pass is skipped. When it does
  // not run, a leftover 0x20000 is cleared, while 0x40000 stays and brings the shadow pass.
  const Case cases[] = {
      {-0.8f, 0x40000, true, false, 0x20000},
      {-0.5f, 0x20000, false, false, 0x0},
      {-0.5f, 0x40000, false, true, 0x40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viewZ);
    RX3_Light sun;
    sunAt(sun, c.viewZ);
    sun.SetLightFlags(c.flags);
    renderer->SetSunLight(&sun);
    std::vector<u32> techniques;
    // The observer cannot capture, so the device to read and the list to fill travel together
    // through its user pointer. Both must live until the observer is removed after the draw.
    std::pair<GRD_Device*, std::vector<u32>*> hook{device, &techniques};
    RX3_SetScreenQuadObserver(
        [](void* user) {
          auto* self = static_cast<std::pair<GRD_Device*, std::vector<u32>*>*>(user);
          self->second->push_back((self->first->GetBoundKeyWords()[0] >> 7) & 0xF);
        },
        &hook);
    pipeline->DrawSunLight(sun);
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    EXPECT_EQ(std::count(techniques.begin(), techniques.end(), stencilTech) != 0, c.stencilPass);
    EXPECT_EQ(std::count(techniques.begin(), techniques.end(), shadowTech) != 0, c.shadowPass);
    if (c.stencilPass) {
      // c0.z is the sun direction's view-space z, which here equals the world y that sunAt put
      // into the row.
      EXPECT_NEAR(Pixel(0)[2], c.viewZ, 1e-5f);
    }
    EXPECT_EQ(sun.GetLightFlags(), c.flagsAfter);
    // An empty list would make the call to back() below undefined, so the test stops here in that
    // case.
    ASSERT_FALSE(techniques.empty());
    // Whatever stencil quads came before, the last quad must be the lighting itself.
    EXPECT_EQ(techniques.back(), GRD_TechniqueID(lightingEffect, "tech_SunLight2D"));
    // The sun is local to the loop body, so the renderer must not go on naming it as the current
    // sun after this round.
    renderer->SetSunLight(nullptr);
  }
  // A sun that is not the current one is not drawn by the pass.
  RX3_Light other;
  sunAt(other, -0.8f);
  pipeline->GetMainCollector().LightList.Clear();
  // The light has the same type and direction as the first case above; what it lacks is being the
  // renderer's current sun.
  pipeline->GetMainCollector().LightList.Add(&other);
  pipeline->RenderLighting();
  EXPECT_NE(BoundTechnique(), GRD_TechniqueID(lightingEffect, "tech_SunLight2D"));
}

// The pass's first quads: the linearisation only with pipeline flags 4 and 8, then the
// albedo mark; the exposure register only with on-the-fly tone mapping; the sun-shadow mask
// target only while a current sun exists.
TEST_F(RX3DeferredLighting, PassOrderLinearisationExposureAndSunMask) {
  const u32 linearize = GRD_TechniqueID(GRD_EffectID("core/utils.fx"), "tech_LinearizeZBuffer");
  // Gathers evidence over the whole pass: the technique of each observed quad in drawing order,
  // and whether the sun-shadow target existed at some quad.
  struct Observed {
    GRD_Device* device;
    RX3_DeferredPipeline* pipeline;
    std::vector<u32> techniques;
    bool sunMask;
  };
  struct Case {
    u8 flags;
    bool onTheFly, sun;
  };
  // The second case keeps flag 4 and drops 8, which shows that one bit alone does not start the
  // linearisation. It also leaves the sun in the light list without making it current, so a mask
  // made just because a sun is listed would be noticed.
  for (const Case& c : {Case{0xC, true, true}, Case{0x4, false, false}}) {
    SCOPED_TRACE(c.flags);
    pipeline->SetFlags(c.flags);
    renderer->SetToneMapOnTheFly(c.onTheFly);
    RX3_Light sun;
    sun.SetType(RX3_Light::kTypeSun);
    renderer->SetSunLight(c.sun ? &sun : nullptr);
    pipeline->GetMainCollector().LightList.Clear();
    pipeline->GetMainCollector().LightList.Add(&sun);
    const DlRow marker{7.0f, 7.0f, 7.0f, 7.0f};
    // c69 is overwritten with a marker before the pass. It must change when tone mapping happens
    // on the fly and stay as it is otherwise.
    device->SetPixelShaderConstants(69, marker.data(), 1);
    Observed observed{device, pipeline, {}, false};
    RX3_SetScreenQuadObserver(
        [](void* user) {
          auto* self = static_cast<Observed*>(user);
          self->techniques.push_back((self->device->GetBoundKeyWords()[0] >> 7) & 0xF);
          // The flag is collected with an or, because the target is given back before
          // RenderLighting returns and can be seen only from inside the pass.
          self->sunMask |= self->pipeline->GetSunShadowTarget() != nullptr;
        },
        &observed);
    pipeline->RenderLighting();
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    ASSERT_FALSE(observed.techniques.empty());
    EXPECT_EQ(observed.techniques[0] == linearize, c.flags == 0xC) << "linearisation first";
    EXPECT_EQ(Pixel(69) != marker, c.onTheFly);
    EXPECT_EQ(observed.sunMask, c.sun) << "the sun-shadow mask exists while the lights draw";
    EXPECT_EQ(pipeline->GetSunShadowTarget(), nullptr) << "given back at the end";
    renderer->SetSunLight(nullptr);
  }
  pipeline->SetFlags(0);
  renderer->SetToneMapOnTheFly(false);
}

// Without multisampling no resolve runs; with it, the technique follows the sample count,
// vertex c0 is the multisampled target's reciprocal size, a depth-only resolve keeps the
// colour target and uses RESOLVE_DEPTH alone, and the resolved depth becomes the pipeline's.
TEST_F(RX3DeferredLighting, MsaaResolve) {
  // The fixture's device has no multisampling, so an empty log shows that the resolve returns
  // before touching the device.
  dlcontrol::ClearCallLog();
  renderer->ResolveMsaa(true, true);
  EXPECT_TRUE(dlcontrol::CallLogText().empty()) << "no multisampling: nothing";
  const u32 msaaEffect = GRD_EffectID("system/MSAA.fx");
  const u64 colourDefine = GRD_DefineMask(msaaEffect, "RESOLVE_COLOR").Get();
  const u64 depthDefine = GRD_DefineMask(msaaEffect, "RESOLVE_DEPTH").Get();
  for (u32 samples : {2u, 4u}) {
    SCOPED_TRACE(samples);
    // The sample count is fixed when the device is made, so the fixture's renderer and then its
    // device are torn down and built again for each count. The effect database stays set and
    // serves the new renderer too.
    RX3_Renderer::Shutdown();
    GRD_Shutdown();
    const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, samples, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    ASSERT_EQ(GRD_Create(settings), 1);
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
    // The fixture's three pointers refer to objects that were just destroyed. They are fetched
    // again for the checks below, and because TearDown goes through pipeline.
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    device = renderer->GetDevice();
    ASSERT_EQ(renderer->GetMsaaSampleCount(), samples);
    ASSERT_NE(renderer->GetMsaaColor(), renderer->GetBackBufferColor());
    // The resolve is called inside a context of the test's own. Its colour target is noted first,
    // so that the checks can tell a target kept from a target replaced, and the context is popped
    // at the end of the round.
    renderer->PushContextCopy();
    RX3_Texture* const colourBefore = renderer->GetCurrentContext()->colorTargets[0];
    u32 technique = 0;
    u64 pixelMask = 0;
    RX3_Texture *colourDuring = nullptr, *depthDuring = nullptr;
    struct Observed {
      u32* technique;
      u64* mask;
      RX3_Texture** colour;
      RX3_Texture** depth;
    } observed{&technique, &pixelMask, &colourDuring, &depthDuring};
    RX3_SetScreenQuadObserver(
        [](void* user) {
          auto* o = static_cast<Observed*>(user);
          const u32* words = GRD_GetDevice()->GetBoundKeyWords();
          *o->technique = (words[0] >> 7) & 0xF;
          *o->mask = (u64(words[3] & 0xFFFFF) << 32) | words[2];
          *o->colour = RX3_Renderer::Get()->GetCurrentContext()->colorTargets[0];
          *o->depth = RX3_Renderer::Get()->GetCurrentContext()->depthTarget;
        },
        &observed);
    // Depth alone is resolved first. The observer runs while the quad is drawn, since the targets
    // it looks at are those of the resolve's own context.
    renderer->ResolveMsaa(false, true);
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    EXPECT_EQ(technique, GRD_TechniqueID(msaaEffect, samples == 4 ? "tech_ResolveMSAA4X" : "tech_ResolveMSAA2X"));
    EXPECT_EQ(pixelMask, depthDefine);
    EXPECT_NE(pixelMask & colourDefine, colourDefine);
    EXPECT_EQ(colourDuring, colourBefore) << "no colour target of its own";
    EXPECT_EQ(depthDuring, renderer->GetBackBufferDepth());
    const DlRow c0 = dlcontrol::VertexConstantOf(device->GetD3DDevice(), 0);
    EXPECT_FLOAT_EQ(c0[0], 1.0f / renderer->GetMsaaColor()->GetWidth());
    EXPECT_FLOAT_EQ(c0[1], 1.0f / renderer->GetMsaaColor()->GetHeight());
    // Besides writing the depth, the resolve has to hand it to the pipeline; later readers of the
    // scene depth would otherwise still use the multisampled one.
    EXPECT_EQ(pipeline->GetSceneDepthTexture(), renderer->GetBackBufferDepth());

    // Colour and depth together: both back-buffer targets, both defines, the multisampled
    // targets at stages 0 and 1 with point wrap sampling; blend 0 and no depth test after.
    struct Both {
      u64 mask;
      RX3_Texture *colour, *depth;
      GRD_Texture *stage0, *stage1;
      DWORD filter, address;
      GRD_DepthStencilState* depthStencil;
      GRD_BlendState* blend;
    } both{};
    RX3_SetScreenQuadObserver(
        [](void* user) {
          auto* o = static_cast<Both*>(user);
          GRD_Device* d = GRD_GetDevice();
          const u32* words = d->GetBoundKeyWords();
          o->mask = (u64(words[3] & 0xFFFFF) << 32) | words[2];
          o->colour = RX3_Renderer::Get()->GetCurrentContext()->colorTargets[0];
          o->depth = RX3_Renderer::Get()->GetCurrentContext()->depthTarget;
          o->stage0 = d->GetStageTexture(0);
          o->stage1 = d->GetStageTexture(1);
          o->filter = dlcontrol::SamplerStateOf(d->GetD3DDevice(), 1, D3DSAMP_MINFILTER);
          o->address = dlcontrol::SamplerStateOf(d->GetD3DDevice(), 0, D3DSAMP_ADDRESSU);
          o->depthStencil = d->GetDepthStencilState();
          o->blend = d->GetBlendState();
        },
        &both);
    renderer->ResolveMsaa(true, true);
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    EXPECT_EQ(both.mask, colourDefine | depthDefine);
    EXPECT_EQ(both.colour, renderer->GetBackBufferColor());
    EXPECT_EQ(both.depth, renderer->GetBackBufferDepth());
    EXPECT_EQ(both.stage0, renderer->GetMsaaColor()->GetDeviceTexture());
    EXPECT_EQ(both.stage1, renderer->GetMsaaDepth()->GetDeviceTexture());
    EXPECT_EQ(both.filter, DWORD(D3DTEXF_POINT));
    EXPECT_EQ(both.address, DWORD(D3DTADDRESS_WRAP));
    EXPECT_EQ(renderer->GetCurrentContext()->colorTargets[0], colourBefore) << "the context is popped";
    EXPECT_EQ(both.depthStencil, renderer->GetDepthStencilState(5, 0)) << "depth always, written";
    EXPECT_EQ(both.blend, renderer->GetBlendState(0));
    // State (5, 0) was in force for the quad; after the call the device must be back at (0, 0), or
    // later draws would write depth without a test.
    EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 0));
    renderer->PopContext();
  }
}

// Flag 0x8 scales the light's colour by the current viewport's light multiplier.
TEST_F(RX3DeferredLighting, ViewportLightMultiplierScalesFlaggedLights) {
  RX3_RenderParams* record = renderer->GetCurrentViewportRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetLightMultiplier(), 1.0f) << "1 by default";
  record->SetLightMultiplier(0.5f);
  // With the flag the multiplier 0.5 halves the colour: white at intensity -2 gives 2 x 0.5 = 1
  // per channel, and without the flag it stays 2. The omni light's negative intensity shows that
  // the magnitude is used here as well, and w stays 1 in both cases.
  for (u32 flags : {0x8u, 0x0u}) {
    SCOPED_TRACE(flags);
    const f32 expected = flags ? 0.5f : 1.0f;
    RX3_Light omni;
    MakeOmni(omni, 1.0f, 4.0f, 30.0f);
    omni.SetLightFlags(flags);
    omni.SetColor(0xFFFFFF);
    omni.SetIntensity(-2.0f);
    pipeline->DrawOmniLight(omni);
    EXPECT_EQ(Pixel(1), (DlRow{2.0f * expected, 2.0f * expected, 2.0f * expected, 1.0f}));
    RX3_Light spot;
    spot.SetType(RX3_Light::kTypeSpot);
    spot.SetRadii(1.0f, 10.0f);
    spot.SetAngles(0.3f, 0.5f);
    spot.SetLightFlags(flags);
    spot.SetColor(0xFFFFFF);
    spot.SetIntensity(2.0f);
    pipeline->DrawSpotLight(spot);
    EXPECT_FLOAT_EQ(Pixel(1)[0], 2.0f * expected);
  }
  // The multiplier sits in the viewport's record and not in the lights, so it is set back to its
  // default.
  record->SetLightMultiplier(1.0f);
}

// Spot and sun colours go from gamma to linear space on a device in linear colour (flag
// 0x80); omni and box colours never do.
TEST_F(RX3DeferredLighting, GammaToLinearOnlyForSpotAndSunOnALinearDevice) {
  // The channel is about 0.502 and its linear value about 0.220, far enough apart for the
  // tolerance of 0.00001 used below.
  const f32 channel = 128.0f / 255.0f, linear = std::pow(channel, 2.2f);
  RX3_Light omni, spot, box, sun;
  MakeOmni(omni, 1.0f, 4.0f, 30.0f);
  spot.SetType(RX3_Light::kTypeSpot);
  spot.SetRadii(1.0f, 10.0f);
  spot.SetAngles(0.3f, 0.5f);
  box.SetType(RX3_Light::kTypeBox);
  box.SetEnvironmentBox({0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 4.0f});
  sun.SetType(RX3_Light::kTypeSun);
  renderer->SetSunLight(&sun);
  struct Case {
    RX3_Light* light;
    u32 reg;
    bool converted;
  };
  for (bool linearDevice : {true, false}) {
    // The second argument names the bit to change, so the other device flags keep their values.
    device->SetFlags(linearDevice ? 0x80 : 0, 0x80);
    // The register differs by type: a box light keeps its colour in c7, the other three in c1.
    for (const Case& c : {Case{&omni, 1, false}, Case{&spot, 1, true}, Case{&box, 7, false}, Case{&sun, 1, true}}) {
      SCOPED_TRACE(c.light->GetType());
      c.light->SetColor(0x808080);
      c.light->SetIntensity(1.0f);
      switch (c.light->GetType()) {
        case RX3_Light::kTypeOmni: pipeline->DrawOmniLight(*c.light); break;
        case RX3_Light::kTypeSpot: pipeline->DrawSpotLight(*c.light); break;
        case RX3_Light::kTypeBox: pipeline->DrawBoxLight(*c.light); break;
        default: pipeline->DrawSunLight(*c.light); break;
      }
      // One channel is enough, since the colour is grey. The lights stay the same in both rounds
      // of the outer loop, so a difference can come only from the device flag.
      EXPECT_NEAR(Pixel(c.reg)[1], linearDevice && c.converted ? linear : channel, 1e-5f);
    }
  }
  device->SetFlags(0, 0x80);
  renderer->SetSunLight(nullptr);
}

// A shadowed spot: USE_SHADOW_FORWARD (vertex) with the pipeline's option 0x20 or the
// light's flag 0x800000; never for an unshadowed light. The light's dynamic shadow-map slot
// goes back to the pool after the draw.
TEST_F(RX3DeferredLighting, ForwardShadowDefineAndDynamicSlotGivenBack) {
  const u64 forward = GRD_DefineMask(GRD_EffectID(GRD_EffectID::kGlobalOnly), "USE_SHADOW_FORWARD").Get();
  // A define that is not registered would give a zero mask, and the checks for an absent define
  // would then pass without testing anything.
  ASSERT_NE(forward, 0u);
  struct Case {
    u8 pipelineFlags;
    u32 lightFlags;
    s8 level;
    bool defined;
  };
  // The first two cases each use one of the two switches on a shadowed light, and the third uses
  // neither. The fourth has both switches but lacks the shadow bit 0x40, and the last has the bit
  // but a shadow level of -1, which also counts as unshadowed.
  const Case cases[] = {
      {0x20, 0x40, 0, true},       {0x00, 0x40 | 0x800000, 1, true}, {0x00, 0x40, 0, false},
      {0x20, 0x800000, 0, false},  {0x20, 0x40, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lightFlags);
    pipeline->SetFlags(c.pipelineFlags);
    RX3_ShadowMap slot(pipeline->GetShadowMapPool(), 0, 64, 64);
    RX3_Light spot;
    spot.SetType(RX3_Light::kTypeSpot);
    spot.SetRadii(1.0f, 10.0f);
    spot.SetAngles(0.3f, 0.5f);
    spot.SetLightFlags(c.lightFlags);
    spot.mi8_CurrentShadowLevel = c.level;
    // Slot and light point at each other, and both links are set by hand here. The draw has to
    // clear both sides, even in the cases where the light is not treated as shadowed.
    slot.m_Owner = &spot;
    spot.mpt_DynamicShadowMap = &slot;
    pipeline->DrawSpotLight(spot);
    EXPECT_EQ((BoundVertexMask() & forward) != 0, c.defined);
    EXPECT_EQ(spot.mpt_DynamicShadowMap, nullptr) << "the slot is given back";
    EXPECT_EQ(slot.m_Owner, nullptr);
  }
  pipeline->SetFlags(0);
}

// The volume mark: vertex c4-c7 the transposed proxy x view-projection, depth-stencil
// (1, 7) and "tech_GeomStencil"; excluding lightmapped objects (light flag 0x8000000) adds
// vertex c8 (the screen transform) and EXCLUDE_LIGHTMAPPED_OBJECTS to both define sets.
// The clear and the mark add USE_MRT1 while two or more colour targets are bound.
TEST_F(RX3DeferredLighting, VolumeMarkConstantsAndLightmapExclusion) {
  const u32 utils = GRD_EffectID("core/utils.fx");
  const u64 exclude = GRD_DefineMask(utils, "EXCLUDE_LIGHTMAPPED_OBJECTS").Get();
  ASSERT_NE(exclude, 0u);
  RX3_Light light;
  MakeOmni(light, 1.0f, 4.0f, 30.0f);
  mth::Matrix44 proxy, viewProjection, expected;
  light.GetProxyMatrix(proxy);
  viewProjection.Mul4x4(renderer->GetViewMatrix(), renderer->GetProjectionMatrix());
  expected.Mul4x4(proxy, viewProjection);
  u32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  // Scale and offset that take clip-space x and y to texture coordinates, with the half-pixel
  // shift Direct3D 9 needs: x = -1 becomes 0.5 / width, the centre of the first texel. The
  // negative second value flips y.
  const DlRow screen{0.5f, -0.5f, 0.5f + 0.5f / f32(width), 0.5f + 0.5f / f32(height)};
  const DlRow marker{9.0f, 9.0f, 9.0f, 9.0f};
  for (bool excluding : {false, true}) {
    SCOPED_TRACE(excluding);
    // Without the exclusion c8 must not be written at all, so the marker goes in again for each
    // round and has to survive the first.
    device->SetVertexShaderConstants(8, marker.data(), 1);
    dlcontrol::ClearCallLog();
    pipeline->MarkLightVolume(pipeline->GetLightSphere(), proxy, excluding);
    for (u32 r = 0; r < 4; ++r) {
      const DlRow row = dlcontrol::VertexConstantOf(device->GetD3DDevice(), 4 + r);
      // The registers hold the transposed matrix: c4 + r is column r of the product, hence the
      // swapped indices. The order proxy, view, projection follows from row vectors.
      for (u32 col = 0; col < 4; ++col) EXPECT_NEAR(row[col], expected.m[col][r], 1e-4f) << r << "," << col;
    }
    EXPECT_EQ(State(D3DRS_STENCILZFAIL), DWORD(D3DSTENCILOP_INVERT));
    EXPECT_EQ(State(D3DRS_ZWRITEENABLE), 0u);
    EXPECT_EQ(State(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
    EXPECT_GE(dlcontrol::CallCount("DrawIndexedPrimitive") + dlcontrol::CallCount("DrawPrimitive"), 1u);
    EXPECT_EQ(BoundTechnique(), GRD_TechniqueID(utils, "tech_GeomStencil"));
    EXPECT_EQ((BoundPixelMask() & exclude) != 0, excluding);
    EXPECT_EQ((BoundVertexMask() & exclude) != 0, excluding);
    EXPECT_EQ(dlcontrol::VertexConstantOf(device->GetD3DDevice(), 8), excluding ? screen : marker);
  }
  // The light's flag takes the exclusion path.
  device->SetVertexShaderConstants(8, marker.data(), 1);
  light.SetLightFlags(0x8000000);
  // So far the exclusion was passed in as an argument. This draw shows that DrawOmniLight derives
  // it from the light's own flag.
  pipeline->DrawOmniLight(light);
  EXPECT_EQ(dlcontrol::VertexConstantOf(device->GetD3DDevice(), 8), screen);

  // USE_MRT1 in the clear and the mark while two colour targets are bound, not with one;
  // the clear runs even where the device clears stencil bits of passing pixels.
  const u64 mrt = GRD_DefineMask(utils, "USE_MRT1").Get();
  ASSERT_NE(mrt, 0u);
  // The albedo target is needed below only as some second colour target to bind beside the back
  // buffer.
  pipeline->AcquireGBufferTargets();
  ASSERT_NE(pipeline->GetAlbedoTarget(), nullptr);
  renderer->SetStencilClearOnPass(true);
  for (u32 targets : {1u, 2u}) {
    SCOPED_TRACE(targets);
    RX3_RenderContext* context = renderer->PushContext();
    context->SetColorTarget(0, renderer->GetBackBufferColor(), 0, 0);
    if (targets == 2) context->SetColorTarget(1, pipeline->GetAlbedoTarget(), 0, 0);
    renderer->ApplyContext();
    // Makes sure the device really has the intended number of targets after ApplyContext, since
    // the define is expected to follow the bound set.
    ASSERT_EQ(device->GetCurrentTargetSet().colorCount, targets);
    std::vector<u64> masks;
    std::pair<GRD_Device*, std::vector<u64>*> hook{device, &masks};
    RX3_SetScreenQuadObserver(
        [](void* user) {
          auto* self = static_cast<std::pair<GRD_Device*, std::vector<u64>*>*>(user);
          const u32* words = self->first->GetBoundKeyWords();
          self->second->push_back((u64(words[3] & 0xFFFFF) << 32) | words[2]);
        },
        &hook);
    renderer->ClearLightMask({0.25f, 0.75f, 0.75f, 0.25f}, true);
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    // Exactly one quad is expected even with the stencil-clear-on-pass setting on, so that setting
    // must not make an explicit clear drop out.
    ASSERT_EQ(masks.size(), 1u) << "the clear draws";
    EXPECT_EQ(masks[0] & mrt, targets == 2 ? mrt : 0u);
    for (bool excluding : {false, true}) {
      pipeline->MarkLightVolume(pipeline->GetLightSphere(), proxy, excluding);
      EXPECT_EQ(BoundPixelMask() & mrt, targets == 2 ? mrt : 0u) << excluding;
    }
    // Popping changes the renderer's context; the second call brings the device's targets back in
    // line with it before the next round pushes another.
    renderer->PopContext();
    renderer->ApplyContext();
  }
  renderer->SetStencilClearOnPass(false);
}

// Stage 15 takes the pipeline's depth choice: the normal/position target by default; with
// flag 0x4 the linear depth (0x8), the second unpacked target (0x10) or the scene depth
// texture marked to be sampled as depth.
TEST_F(RX3DeferredLighting, DepthStageFollowsThePipelineFlags) {
  RX3_Texture* sceneDepth = renderer->GetBackBufferDepth();
  ASSERT_NE(sceneDepth, nullptr);
  ASSERT_NE(sceneDepth->GetDeviceTexture(), nullptr);
  enum Which { kNormal, kLinear, kUnpacked, kScene };
  struct Case {
    u8 flags;
    Which which;
  };
  // Bit 0x4 is the gate: 0x8 without it still gives the normal target. With it, 0x8 picks the
  // linear depth (0xC), 0x10 the second unpacked target (0x14), and 0x4 alone falls back to the
  // scene depth.
  for (const Case& c : {Case{0x0, kNormal}, Case{0x8, kNormal}, Case{0xC, kLinear}, Case{0x14, kUnpacked},
                        Case{0x4, kScene}}) {
    SCOPED_TRACE(c.flags);
    // The mark stays on the texture once it is set, so it is cleared for each case; otherwise a
    // mark from earlier drawing could not be told from one made by this bind.
    sceneDepth->GetDeviceTexture()->m_Desc.flags &= ~GRD_kTexDepthSampled;
    pipeline->SetFlags(c.flags);
    pipeline->AcquireGBufferTargets();
    pipeline->SetSceneDepthTexture(sceneDepth);
    RX3_Texture* expected = c.which == kNormal   ? pipeline->GetNormalPositionTarget()
                            : c.which == kLinear ? pipeline->GetLinearDepthTarget()
                            : c.which == kUnpacked ? pipeline->GetUnpackedTarget(1)
                                                   : sceneDepth;
    ASSERT_NE(expected, nullptr);
    renderer->UnbindTextures(0, 15);
    pipeline->BindDepthTexture(0);
    EXPECT_EQ(device->GetStageTexture(15), expected->GetDeviceTexture());
    EXPECT_EQ((sceneDepth->GetDeviceTexture()->m_Desc.flags & GRD_kTexDepthSampled) != 0, c.which == kScene);
    pipeline->ReleaseGBufferTargets();
  }
  pipeline->SetFlags(0);
  pipeline->AcquireGBufferTargets();
}

// In the pass: the linearisation marks the depth texture it reads (flag 0x200) at stage
// 0; each light reads the chosen depth at stage 15 and the optional extra texture at
// stage 10; FAKE_HDR_LUM follows the renderer's setting.
TEST_F(RX3DeferredLighting, PassBindsDepthChoiceExtraTextureAndFakeHdr) {
  RX3_Texture* sceneDepth = renderer->GetBackBufferDepth();
  RX3_Texture* extra = renderer->GetBuiltinTexture(0);
  ASSERT_NE(extra, nullptr);
  ASSERT_NE(extra->GetDeviceTexture(), nullptr);
  const u32 linearize = GRD_TechniqueID(GRD_EffectID("core/utils.fx"), "tech_LinearizeZBuffer");
  const u32 omni = GRD_TechniqueID(lightingEffect, "tech_OmniLighting2D");
  RX3_Light light;
  MakeOmni(light, 1.0f, 4.0f, 30.0f);
  pipeline->GetMainCollector().LightList.Clear();
  pipeline->GetMainCollector().LightList.Add(&light);
  // The first four fields are what the observer compares with; the rest is filled in as matching
  // quads go by and stays null or zero when none does.
  struct Seen {
    u32 utils, lighting, omni, linearize;
    GRD_Texture *linearizeStage0, *stage10, *stage15;
    u64 mask;
  };
  struct Case {
    u8 flags;
    bool withExtra, fakeHdr;
  };
  // The two cases flip the flags, the extra texture and the fake HDR setting together, so the
  // second also shows that nothing of the first lingers on stage 10 or in the define mask.
  for (const Case& c : {Case{0xC, true, true}, Case{0x0, false, false}}) {
    SCOPED_TRACE(c.flags);
    sceneDepth->GetDeviceTexture()->m_Desc.flags &= ~GRD_kTexDepthSampled;
    pipeline->SetFlags(c.flags);
    pipeline->AcquireGBufferTargets();
    pipeline->SetExtraLightingTexture(c.withExtra ? extra : nullptr);
    renderer->SetFakeHdrLum(c.fakeHdr);
    Seen seen{GRD_EffectID("core/utils.fx"), lightingEffect, omni, linearize, nullptr, nullptr, nullptr, 0};
    RX3_SetScreenQuadObserver(
        [](void* user) {
          auto* o = static_cast<Seen*>(user);
          GRD_Device* d = GRD_GetDevice();
          const u32* words = d->GetBoundKeyWords();
          // Effect and technique are compared together here, because a technique number of 4 bits
          // can recur in another effect of the same pass.
          const u32 technique = (words[0] >> 7) & 0xF, effect = words[0] & 0x7F;
          if (effect == o->utils && technique == o->linearize && !o->linearizeStage0)
            o->linearizeStage0 = d->GetStageTexture(0);
          // Quads other than the omni light's are ignored. The list holds one such light, so the
          // values kept are the ones its shader saw.
          if (effect != o->lighting || technique != o->omni) return;
          o->stage10 = d->GetStageTexture(10);
          o->stage15 = d->GetStageTexture(15);
          o->mask = (u64(words[3] & 0xFFFFF) << 32) | words[2];
        },
        &seen);
    // The light buffer the frame draws into.
    renderer->PushContextCopy()->SetColorTarget(0, renderer->GetBackBufferColor(), 0, 0);
    renderer->ApplyContext();
    pipeline->RenderLighting();
    renderer->PopContext();
    renderer->ApplyContext();
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    // Flags 0xC choose the linear depth that the pass itself has just produced; flags 0 choose the
    // normal and position target.
    RX3_Texture* depth = c.flags ? pipeline->GetLinearDepthTarget() : pipeline->GetNormalPositionTarget();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(seen.stage15, depth->GetDeviceTexture());
    EXPECT_EQ(seen.stage10 == extra->GetDeviceTexture(), c.withExtra);
    EXPECT_EQ((seen.mask & Define("FAKE_HDR_LUM").Get()) != 0, c.fakeHdr);
    if (c.flags) {
      // The linearisation reads the scene depth, while the light afterwards reads its result from
      // stage 15.
      EXPECT_EQ(seen.linearizeStage0, sceneDepth->GetDeviceTexture());
      EXPECT_NE(sceneDepth->GetDeviceTexture()->m_Desc.flags & GRD_kTexDepthSampled, 0u);
    }
    pipeline->ReleaseGBufferTargets();
  }
  pipeline->SetFlags(0);
  pipeline->AcquireGBufferTargets();
  pipeline->SetExtraLightingTexture(nullptr);
  renderer->SetFakeHdrLum(false);
}

// The pass draws the shafts of shadowed spot lights with the shaft switch (flags 0x240)
// whose shadow map was projected this frame, before the albedo step.
TEST_F(RX3DeferredLighting, PassDrawsShaftsBeforeTheAlbedoStep) {
  const u32 utils = GRD_EffectID("core/utils.fx");
  const u32 mulConst = GRD_TechniqueID(utils, "tech_MulConst");
  struct Case {
    u32 flags;
    bool projected, shaft;
  };
  // Each failing case removes one condition: 0x40 alone lacks the shaft bit 0x200, and the last
  // one has both bits but a map that was not projected.
  for (const Case& c : {Case{0x240, true, true}, Case{0x40, true, false}, Case{0x240, false, false}}) {
    SCOPED_TRACE(c.flags);
    RX3_ShadowMap slot(pipeline->GetShadowMapPool(), 0, 64, 64);
    // A builtin texture of the renderer stands as the slot's shadow map, so the shaft has
    // something to sample without a shadow pass.
    slot.m_Current = renderer->GetBuiltinTexture(0);
    if (c.projected) slot.m_Flags |= RX3_ShadowMap::kFlagProjected;
    RX3_Light spot;
    spot.SetType(RX3_Light::kTypeSpot);
    spot.SetRadii(1.0f, 10.0f);
    spot.SetAngles(0.3f, 0.5f);
    spot.SetLightFlags(c.flags);
    slot.m_Owner = &spot;
    spot.mpt_DynamicShadowMap = &slot;
    pipeline->GetMainCollector().LightList.Clear();
    pipeline->GetMainCollector().LightList.Add(&spot);
    struct Seen {
      u32 utils, mulConst;
      RX3_DeferredPipeline* pipeline;
      bool albedo, shaftBeforeAlbedo;
    } seen{utils, mulConst, pipeline, false, false};
    RX3_SetScreenQuadObserver(
        [](void* user) {
          auto* o = static_cast<Seen*>(user);
          const u32 word = GRD_GetDevice()->GetBoundKeyWords()[0];
          // Only the first quad with the constant-multiply technique counts as the albedo step. At
          // that moment an existing shaft target proves that the shaft was drawn earlier in the
          // pass.
          if (o->albedo || (word & 0x7F) != o->utils || ((word >> 7) & 0xF) != o->mulConst) return;
          o->albedo = true;
          o->shaftBeforeAlbedo = o->pipeline->GetShaftTarget() != nullptr;
        },
        &seen);
    pipeline->RenderLighting();
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    EXPECT_TRUE(seen.albedo);
    EXPECT_EQ(seen.shaftBeforeAlbedo, c.shaft);
    EXPECT_EQ(pipeline->GetShaftTarget() != nullptr, c.shaft);
    // The shaft target is still held after the pass, so the test returns it to the pool; the next
    // case expects to find none.
    if (pipeline->GetShaftTarget()) renderer->GetRenderTargetPool()->Release(pipeline->GetShaftTargetSlot());
    // The texture is the renderer's and was only lent to the slot, so the slot lets go of it
    // before it is destroyed.
    slot.m_Current = nullptr;
  }
}

}  // namespace
