/*
 * Checks how forward lights, the sun, light probes and planar mappings end up in the bytes, define
 * words and register uploads that the shaders read. The fixture starts a test renderer, gives the
 * global defines a bit each and installs its own collector; AddLight files lights there, and the
 * tests run the lighting code and read the element's light or probe block back at fixed offsets.
 * Sun and planar uploads are read from the device's call log instead. The renderer and the define
 * masks are shared state, so TearDown and the ends of several tests put them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/matrix.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_texture.h"
#include "keel/memory/ref32.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;

// The colour and direction of the constants against eight expected values.
void LightingExpectSun(const RX3_SunConstants& c, const f32 expected[8]) {
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(c.colour[i], expected[i]) << i;
    EXPECT_EQ(c.direction[i], expected[4 + i]) << i;
  }
}

// Copies the four bytes out, because the block is a plain byte array and reading it through a
// float pointer would break the aliasing rules.
f32 LightingF32(const u8* block, u32 offset) {
  f32 v;
  std::memcpy(&v, block + offset, 4);
  return v;
}

// Elements come from GRD_RenderElement::Create and go back through their own Delete, not through
// the delete operator.
struct LightingElementDeleter {
  void operator()(GRD_RenderElement* e) const { e->Delete(); }
};
using LightingElementPtr = std::unique_ptr<GRD_RenderElement, LightingElementDeleter>;

// lightList asks for the 704-byte light block behind LightList(), probes for the 80-byte probe
// block behind LargeLight().
LightingElementPtr LightingMakeElement(bool lightList, bool probes) {
  const GRD_RenderElement::Request request = {0, 0, 0, 0, 0, 0, lightList, false, probes};
  return LightingElementPtr(GRD_RenderElement::Create(request));
}

// The element keeps two words per mask with the low one first, so mask 0 is read from orWords[0]
// and mask 1 from orWords[2]. The fixture's masks use the low word alone.
bool LightingHas(const GRD_RenderElement* e, RX3_GlobalDefine define, u32 mask) {
  const u32 bit = RX3_GlobalDefineMasks[define].low;
  return (e->orWords[2 * mask] & bit) != 0;
}

class RX3ObjectLighting : public ::testing::Test {
 protected:
  // The renderer must be running before the lighting instance is fetched, as the two are made
  // together.
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    m_Renderer = RX3_Renderer::Get();
    std::memcpy(m_Saved, RX3_GlobalDefineMasks, sizeof(m_Saved));
    // The masks are global to the program, so they are saved first. One bit per define lets a test
    // tell exactly which ones were set; the shift needs the index to stay below 32.
    for (u32 i = 0; i < RX3_kGlobalDefineCount; ++i) RX3_GlobalDefineMasks[i] = GRD_DefineMask(1u << i, 0);
    m_Renderer->SetLightingCollector(&m_Collector);
    m_Lighting = RX3_ObjectLighting::Get();
    ASSERT_NE(m_Lighting, nullptr) << "made with the renderer";
    m_Object = new RX3_SceneObject();
    // 0x3 shares bit 0x1 with the lights from AddLight; the tests use 0x4 for a light that must
    // miss the object.
    m_Object->SetLightMask(0x3);
  }
  // The object and the lights go while the renderer still runs. The collector is a fixture member
  // and suns are locals of the tests, so the renderer has to drop its pointers to them before they
  // are gone for good.
  void TearDown() override {
    delete m_Object;
    ClearLights();
    m_Renderer->SetLightingCollector(nullptr);
    m_Renderer->SetSunLight(nullptr);
    std::memcpy(RX3_GlobalDefineMasks, m_Saved, sizeof(m_Saved));
    rx3test::StopRenderer();
  }
  // A forward light at the position, filed in the collector's forward list.
  // The tests' projected textures are their own, not texture-table references: the lights
  // hand them back before they go.
  void ClearLights() {
    for (auto& light : m_Lights) light->DetachProjectedTextures();
    m_Lights.clear();
  }
  // Files the light in the pass list directly, so the order of the calls is the list order the
  // gathering sees. Pass mask 0x8000 is bit 15, matching that list, and row 3 of the world matrix
  // holds the position. The fixture owns the light.
  RX3_Light* AddLight(u8 type, const mth::Vector3& position, u32 colour = 0x00FFFFFFu, f32 intensity = 1.0f) {
    m_Lights.push_back(std::make_unique<RX3_Light>());
    RX3_Light* light = m_Lights.back().get();
    light->SetType(type);
    mth::Matrix44 world;
    world.SetIdentity();
    world.SetRow(3, position, 1.0f);
    light->SetMatrix(world);
    light->SetColor(colour);
    light->SetIntensity(intensity);
    light->SetPassMask(0x8000);
    light->SetLightMask(0x1);
    m_Collector.PassBit15List.Add(light);
    return light;
  }

  RX3_Renderer* m_Renderer = nullptr;
  int m_Window = 0;
  GRD_DefineMask m_Saved[RX3_kGlobalDefineCount];
  RX3_RenderListCollector m_Collector;
  RX3_ObjectLighting* m_Lighting = nullptr;
  RX3_SceneObject* m_Object = nullptr;
  std::vector<std::unique_ptr<RX3_Light>> m_Lights;
};

TEST_F(RX3ObjectLighting, GatherTakesListOrderUpToTheLimitsAndTheMask) {
  // It stands first in the list, so if the mask were ignored it would take slot 0 and push the
  // expected lights back.
  RX3_Light* hidden = AddLight(RX3_Light::kTypeOmni, {0, 0, 0});
  hidden->SetLightMask(0x4);  // no bit in common with the object's 0x3
  std::vector<RX3_Light*> omni, spot, environment;
  // The last of each kind is the brightest.
  for (int i = 0; i < 4; ++i)
    omni.push_back(AddLight(RX3_Light::kTypeOmni, {0, 0, 0}, 0x00FFFFFFu, i == 3 ? 100.0f : 1.0f));
  for (int i = 0; i < 7; ++i)
    spot.push_back(AddLight(RX3_Light::kTypeSpot, {0, 0, 0}, 0x00FFFFFFu, i == 6 ? 100.0f : 1.0f));
  for (int i = 0; i < 3; ++i)
    environment.push_back(
        AddLight(i == 1 ? RX3_Light::kTypeInfiniteEnvironment : RX3_Light::kTypeBoxEnvironment, {0, 0, 0}));
  AddLight(RX3_Light::kTypeProbeVolume, {0, 0, 0});  // other types are not forward lights

  // Left uninitialised on purpose of the check: GatherLights has to set all the counts itself.
  RX3_ForwardLightSet set;
  m_Lighting->GatherLights(m_Object, &set);
  EXPECT_EQ(set.omniCount, 3u);
  EXPECT_EQ(set.spotCount, 6u);
  EXPECT_EQ(set.thirdCount, 0u);
  EXPECT_EQ(set.environmentCount, 2u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(set.omni[i], omni[i]) << "the brighter fourth is not taken";
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(set.spot[i], spot[i]);
  // Box and infinite environment lights share one list of candidates; the third is past the limit
  // of 2.
  EXPECT_EQ(set.environmentCandidates[0], environment[0]);
  EXPECT_EQ(set.environmentCandidates[1], environment[1]);

  // The viewport's settings switch gathers nothing.
  m_Renderer->GetCurrentViewportRecord()->switchWord = 1;
  // The same set is gathered into again, so the counts must fall from 3, 6 and 2 to 0 rather than
  // keep their old values.
  m_Lighting->GatherLights(m_Object, &set);
  EXPECT_EQ(set.omniCount + set.spotCount + set.environmentCount, 0u);
  m_Renderer->GetCurrentViewportRecord()->switchWord = 0;
}

TEST_F(RX3ObjectLighting, PackedOmniAndSpotBlocksAndCounts) {
  RX3_Light* omni = AddLight(RX3_Light::kTypeOmni, {1, 2, 3}, 0x00102030u, 2.0f);
  omni->SetRadii(2.0f, 1.0f);  // far not beyond near: near + 0.0001
  omni->SetLightFlags(RX3_Light::kLightFlagScaled);
  RX3_Light* spot = AddLight(RX3_Light::kTypeSpot, {4, 5, 6}, 0x000000FFu, 1.0f);
  spot->SetRadii(1.0f, 5.0f);
  spot->SetAngles(0.5f, 0.4f);  // inner not below outer: outer - 0.001
  mth::Matrix44 world = spot->GetWorldMatrix();
  world.SetRow(1, {0.0f, 0.0f, -1.0f}, 0.0f);
  spot->SetMatrix(world);
  // This is the light scale. It applies to the omni light, which carries kLightFlagScaled, and not
  // to the spot.
  m_Renderer->GetCurrentViewportRecord()->valueE1 = 0.5f;

  LightingElementPtr e = LightingMakeElement(true, false);
  u8* block = e->LightList();
  ASSERT_NE(block, nullptr);
  m_Lighting->SetupObjectLights(m_Object, e.get());

  EXPECT_EQ(LightingF32(block, 0x000), 1.0f);
  EXPECT_EQ(LightingF32(block, 0x008), 3.0f);
  EXPECT_EQ(LightingF32(block, 0x00C), 1.0f);
  const f32 m = 2.0f + 0.0001f;
  // Scale and offset turn a distance d into (far - d) / (far - near), which is 1 at near and 0 at
  // far. m repeats the float addition, because m - 2 does not come out as exactly 0.0001.
  EXPECT_FLOAT_EQ(LightingF32(block, 0x030), -1.0f / (m - 2.0f));
  EXPECT_FLOAT_EQ(LightingF32(block, 0x034), m / (m - 2.0f));
  // Bytes 0, 1, 2 of the colour, times intensity 2 and the light scale 0.5.
  EXPECT_FLOAT_EQ(LightingF32(block, 0x060), 0x30 / 255.0f);
  // Intensity 2 times scale 0.5 is 1, so the expected values are the plain colour bytes over 255.
  EXPECT_FLOAT_EQ(LightingF32(block, 0x064), 0x20 / 255.0f);
  EXPECT_FLOAT_EQ(LightingF32(block, 0x068), 0x10 / 255.0f);
  EXPECT_EQ(LightingF32(block, 0x06C), 1.0f);

  EXPECT_EQ(LightingF32(block, 0x090), 4.0f);
  // 0x0F8 is the z component of the first spot direction, which starts at 0x0F0.
  EXPECT_EQ(LightingF32(block, 0x0F8), -1.0f) << "direction is row 1";
  EXPECT_EQ(LightingF32(block, 0x0FC), 1.0f);
  // Near 1 and far 5 give -1/4 and 5/4: a distance of 1 yields 1 and a distance of 5 yields 0.
  EXPECT_FLOAT_EQ(LightingF32(block, 0x150), -1.0f / 4.0f);
  EXPECT_FLOAT_EQ(LightingF32(block, 0x154), 5.0f / 4.0f);
  const f32 inner = std::cos(0.4f - 0.001f), outer = std::cos(0.4f);
  // The same kind of ramp over the cosine of the angle: 0 at the outer angle and 1 at the inner.
  // The inner angle 0.5 is pulled to 0.399, which keeps the divisor above 0.
  EXPECT_FLOAT_EQ(LightingF32(block, 0x158), 1.0f / (inner - outer));
  EXPECT_FLOAT_EQ(LightingF32(block, 0x15C), -outer / (inner - outer));
  EXPECT_FLOAT_EQ(LightingF32(block, 0x1B0), 1.0f) << "unscaled: not flagged";

  const u8 counts[4] = {block[0x2B0], block[0x2B1], block[0x2B2], block[0x2B3]};
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[2], 0);
  EXPECT_EQ(counts[3], 0);
  // The layout header and the render element each declare this size, and the packing relies on
  // their being equal.
  EXPECT_EQ(RX3_LightBlock::kSize, GRD_RenderElement::kLightListSize);
}

TEST_F(RX3ObjectLighting, EnvironmentLightsAcceptanceBlocksAndDefines) {
  RX3_Texture texture;
  texture.SetDeviceTexture(GRD_CreateSolidTexture(0xFF00FF00u));
  RX3_Texture stillTexture;
  stillTexture.SetDeviceTexture(GRD_CreateSolidTexture(0xFF0000FFu));
  // The second value is the texture's stamp. A light attached with stamp 5 matches it, while one
  // attached with 6 is stale and counts as having no texture.
  RX3_LightAnimatedTexture animated{&stillTexture, 5};

  struct Case {
    const char* name;
    std::vector<u8> types;
    std::vector<int> textured;  // 0 none, 1 own texture, 2 animated (stamp 5), 3 animated, stale stamp
    u32 renderFlags;
    u32 accepted;
    bool env0, env1;
  };
  // In types, 6 is a box light and 8 an infinite one. An untextured first box is skipped and the
  // second moves up into slot 0, so the first define is set and not the second. An infinite light
  // leaves one accepted light, marked by the second define without the first.
  const Case cases[] = {
      {"one box", {6}, {1}, 0, 1, true, false},
      {"two boxes", {6, 6}, {1, 2}, 0, 2, true, true},
      {"box then infinite", {6, 8}, {1, 1}, 0, 1, false, true},
      {"box without texture", {6, 6}, {0, 1}, 0, 1, true, false},
      {"stale animation", {6}, {3}, 0, 0, false, false},
      {"no views", {6}, {1}, RX3_Renderer::kRenderNoViews, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list holds plain pointers to the lights, so it is emptied before they are deleted.
    m_Collector.PassBit15List.Clear();
    ClearLights();
    m_Renderer->SetNoViewsFlag(c.renderFlags != 0);
    std::vector<RX3_Light*> lights;
    for (size_t i = 0; i < c.types.size(); ++i) {
      RX3_Light* light = AddLight(c.types[i], {10.0f, 0.0f, 0.0f});
      light->SetEnvironmentBox({1, 1, 1}, {2, 4, 8});
      if (c.textured[i] == 1) light->SetProjectedTexture(&texture);
      if (c.textured[i] >= 2) light->SetAnimatedTexture(&animated, c.textured[i] == 2 ? 5 : 6);
      lights.push_back(light);
    }
    LightingElementPtr e = LightingMakeElement(true, false);
    u8* block = e->LightList();
    // The fill makes bytes that were not written stand out; without it the zero checks below could
    // pass on memory that happened to be 0.
    std::memset(block, 0xAB, RX3_LightBlock::kSize);
    // Defines set before: the setup clears what does not hold.
    e->orWords[0] = e->orWords[2] = RX3_GlobalDefineMasks[RX3_kBoxEnv0].low | RX3_GlobalDefineMasks[RX3_kBoxEnv1].low;
    m_Lighting->SetupObjectLights(m_Object, e.get());
    EXPECT_EQ(block[0x2B3], c.accepted);
    // The defines must agree in both masks of the element, in the set and in the cleared state.
    for (u32 mask = 0; mask < 2; ++mask) {
      EXPECT_EQ(LightingHas(e.get(), RX3_kBoxEnv0, mask), c.env0);
      EXPECT_EQ(LightingHas(e.get(), RX3_kBoxEnv1, mask), c.env1);
    }
    // With the infinite light accepted no box parameters remain, so both 80-byte blocks are zero
    // and the first texture reference carries the light.
    if (c.types.size() == 2 && c.types[1] == 8) {
      for (u32 i = 0; i < 2 * RX3_LightBlock::kEnvironmentSize; ++i)
        ASSERT_EQ(block[RX3_LightBlock::kEnvironment + i], 0) << "both blocks zero";
      u32 ref;
      std::memcpy(&ref, block + 0x2B4, 4);
      EXPECT_EQ(ref, Keel::ToRef32(texture.GetDeviceTexture()));
    }
    if (std::string(c.name) == "one box") {
      const u32 env = RX3_LightBlock::kEnvironment;
      EXPECT_EQ(LightingF32(block, env), 10.0f);
      EXPECT_EQ(LightingF32(block, env + 12), 1.0f);
      // Per axis the value is b / (a - b) for the two box sizes a and b: 2 / (1 - 2) = -2 for x,
      // and -4/3 and -8/7 for y and z.
      EXPECT_FLOAT_EQ(LightingF32(block, env + 16), 2.0f / (1.0f - 2.0f));
      EXPECT_FLOAT_EQ(LightingF32(block, env + 20), 4.0f / (1.0f - 4.0f));
      EXPECT_FLOAT_EQ(LightingF32(block, env + 24), 8.0f / (1.0f - 8.0f));
      // Row 0 of the transposed inverse box matrix, its first three entries scaled.
      EXPECT_FLOAT_EQ(LightingF32(block, env + 32), -2.0f / 2.1f);
      // The divisor is the outer size enlarged by 5 percent: 2 * 1.05 = 2.1, and 4.2 for y. The
      // fourth entry is the translation -10 / 2.1, which does not take the factor -2 that the
      // first entry has.
      EXPECT_FLOAT_EQ(LightingF32(block, env + 44), -10.0f / 2.1f);
      EXPECT_FLOAT_EQ(LightingF32(block, env + 52), 4.0f / (1.0f - 4.0f) / 4.2f);
    }
    if (std::string(c.name) == "two boxes") {
      u32 refs[2];
      std::memcpy(refs, block + 0x2B4, 8);
      EXPECT_EQ(refs[0], Keel::ToRef32(texture.GetDeviceTexture()));
      // For an animated texture the reference is that of the texture it currently shows.
      EXPECT_EQ(refs[1], Keel::ToRef32(stillTexture.GetDeviceTexture()));
    }
  }
  // The last case leaves the flag on.
  m_Renderer->SetNoViewsFlag(false);
}

TEST_F(RX3ObjectLighting, SunDefinesFollowTheSunsMaskAndShadowFlag) {
  RX3_Light sun;
  // 0x2 meets the object's 0x3 in one bit; the 0x4 set at the end meets it in none.
  sun.SetLightMask(0x2);
  const struct {
    RX3_Light* sun;
    u32 flags;
    bool useSun, shadow;
  } cases[] = {{nullptr, 0, false, false}, {&sun, 0, true, false}, {&sun, RX3_Light::kLightFlagShadows, true, true}};
  for (const auto& c : cases) {
    sun.SetLightFlags(c.flags);
    m_Renderer->SetSunLight(c.sun);
    LightingElementPtr e = LightingMakeElement(true, false);
    e->orWords[0] = e->orWords[2] =
        RX3_GlobalDefineMasks[RX3_kUseSun].low | RX3_GlobalDefineMasks[RX3_kUseSunShadow].low;
    m_Lighting->SetupObjectLights(m_Object, e.get());
    // The element started with both defines set, so the case without a sun shows that they are
    // cleared and not merely left alone.
    for (u32 mask = 0; mask < 2; ++mask) {
      EXPECT_EQ(LightingHas(e.get(), RX3_kUseSun, mask), c.useSun);
      EXPECT_EQ(LightingHas(e.get(), RX3_kUseSunShadow, mask), c.shadow);
    }
  }
  // A sun whose mask shares nothing with the object's.
  sun.SetLightMask(0x4);
  LightingElementPtr e = LightingMakeElement(true, false);
  m_Lighting->SetupObjectLights(m_Object, e.get());
  EXPECT_FALSE(LightingHas(e.get(), RX3_kUseSun, 0));
  // The sun is a local of this test, so the renderer must let go of it before it ends.
  m_Renderer->SetSunLight(nullptr);
}

// Two tetrahedra sharing the face of probes 1, 2 and 3; probe i's coefficients are all i.
struct LightingProbes {
  // Builds a corner tetrahedron at the origin and a second one on its slanted face x + y + z = 1.
  // With probe i holding the value i, an interpolated coefficient reveals the weights that were
  // used.
  LightingProbes() {
    const f32 positions[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (u32 i = 0; i < 5; ++i) {
      RX3_LightProbe p = {};
      std::memcpy(p.position, positions[i], sizeof(p.position));
      for (f32& c : p.coefficients) c = static_cast<f32>(i);
      probes.push_back(p);
    }
    AddTetrahedron(0, 1, 2, 3);
    AddTetrahedron(1, 2, 3, 4);
    list = {0, 1};
    // Each cell names the two list entries from position 0, so whichever cell a position falls
    // into, both tetrahedra are tried in list order.
    cells.assign(RX3_LightProbeSet::kGridSize * RX3_LightProbeSet::kGridSize, RX3_ProbeGridCell{0, 2, 0});
    set.index = 2;
    set.extent = {5.0f, 5.0f, 5.0f};
    // With x from 0.1 to 2.0, one of the 64 cells is 1.9 / 64, about 0.0297, wide. The look-up
    // test places its points just below 0.1 by this width.
    set.gridMin[0] = 0.1f;
    set.gridMin[1] = -1.0f;
    set.gridMax[0] = set.gridMax[1] = 2.0f;
    Refresh();
  }
  // Positively oriented (the volume formula's sign), as the sets are built.
  void AddTetrahedron(u16 a, u16 b, u16 c, u16 d) {
    auto at = [&](u16 i) { return mth::Vector3{probes[i].position[0], probes[i].position[1], probes[i].position[2]}; };
    // The value is six times the signed volume. For probes 0, 1, 2 and 3 it is -1, so the last two
    // corners are swapped and {0, 1, 3, 2} is stored with 1; for 1, 2, 3 and 4 it goes from -2 to
    // 2.
    f32 v = mth::Dot(at(b) - at(a), mth::Cross(at(d) - at(a), at(c) - at(a)));
    if (v < 0.0f) {
      std::swap(c, d);
      v = -v;
    }
    tetrahedra.push_back({{a, b, c, d}, v});
  }
  // The set refers to the vectors by plain pointer and count, so this must run after any change to
  // them that can move or resize their storage. The grid limits are left alone, which lets a test
  // change them beforehand.
  void Refresh() {
    set.probes = probes.data();
    set.probeCount = static_cast<u32>(probes.size());
    set.tetrahedra = tetrahedra.data();
    set.tetrahedronCount = static_cast<u32>(tetrahedra.size());
    set.gridList = list.data();
    set.gridListCount = static_cast<u32>(list.size());
    set.cells = cells.data();
  }
  std::vector<RX3_LightProbe> probes;
  std::vector<RX3_ProbeTetrahedron> tetrahedra;
  std::vector<u16> list;
  std::vector<RX3_ProbeGridCell> cells;
  RX3_LightProbeSet set;
};

TEST_F(RX3ObjectLighting, ProbeTetrahedraGridCellsAndUnsafeSets) {
  LightingProbes probes;
  RX3_Light volume;
  volume.SetType(RX3_Light::kTypeProbeVolume);
  volume.SetProbeSet(&probes.set);
  RX3_ProbeBlock block = {};
  // The coordinates are exact in binary and sum to 1, so one sub-volume is exactly 0 in both
  // tetrahedra. As 0 counts as inside, both contain the point, and the answer shows which was
  // tried first.
  const mth::Vector3 onFace = {0.5f, 0.25f, 0.25f};  // exactly on the shared face

  EXPECT_EQ(m_Lighting->FindProbeTetrahedron(&volume, onFace, &block, -1), 0) << "inside both, the first listed wins";
  EXPECT_FLOAT_EQ(block.coefficients[0], 1.75f) << "probes 1, 2 and 3 weighted 0.5, 0.25, 0.25";
  EXPECT_EQ(m_Lighting->FindProbeTetrahedron(&volume, onFace, &block, 1), 1) << "the cached one is tried first";
  // Swapping the list alone changes the answer, so the order comes from the list and not from the
  // tetrahedron numbers.
  probes.list = {1, 0};
  probes.Refresh();
  EXPECT_EQ(m_Lighting->FindProbeTetrahedron(&volume, onFace, &block, -1), 1);
  probes.list = {0, 1};
  probes.Refresh();

  // Cell x: less than one cell below the grid's minimum is cell 0; further is outside.
  EXPECT_EQ(m_Lighting->FindProbeTetrahedron(&volume, {0.09f, 0.2f, 0.2f}, &block, -1), 0);
  // 0.09 lies about a third of a cell below the minimum and 0.05 about 1.7 cells. Both points are
  // inside tetrahedron 0, so the miss comes from the grid test alone.
  EXPECT_EQ(m_Lighting->FindProbeTetrahedron(&volume, {0.05f, 0.2f, 0.2f}, &block, -1), -1);
  EXPECT_EQ(m_Lighting->FindProbeTetrahedron(&volume, {0.2f, 0.2f, 3.0f}, &block, -1), -1) << "in no tetrahedron";

  // Damaged sets answer no tetrahedron and read nothing outside their arrays.
  struct Damage {
    const char* name;
    void (*apply)(LightingProbes&);
  };
  // Cell {1, 5} asks for five entries from position 1 of a list with one. Tetrahedra 9 and 12 are
  // past the count of 2, and probes 40 and 41 past the count of 5. A volume of 0 and a grid
  // without width both leave a divisor of 0.
  const Damage damages[] = {
      {"list position past the list",
       [](LightingProbes& p) {
         p.cells.assign(p.cells.size(), RX3_ProbeGridCell{1, 5, 0});
         p.list = {7};
       }},
      {"tetrahedron index past the count", [](LightingProbes& p) { p.list = {9, 12}; }},
      {"probe index past the count",
       [](LightingProbes& p) {
         p.tetrahedra[0].corners[1] = 40;
         p.tetrahedra[1].corners[3] = 41;
       }},
      {"flat tetrahedra", [](LightingProbes& p) { p.tetrahedra[0].volume = p.tetrahedra[1].volume = 0.0f; }},
      {"grid of no extent", [](LightingProbes& p) { p.set.gridMax[0] = p.set.gridMin[0]; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    // A new set for each case, so that the damage does not add up.
    LightingProbes damaged;
    d.apply(damaged);
    damaged.Refresh();
    volume.SetProbeSet(&damaged.set);
    RX3_ProbeBlock b = {};
    EXPECT_EQ(m_Lighting->FindProbeTetrahedron(&volume, onFace, &b, -1), -1);
    // Catches infinities or NaNs from a division by a zero volume that reached the block although
    // the look-up failed.
    for (f32 c : b.coefficients) EXPECT_TRUE(std::isfinite(c));
  }
}

TEST_F(RX3ObjectLighting, ProbeLookUpCachesPerGenerationAndKeepsOldCoefficientsOnAMiss) {
  LightingProbes probes;
  m_Lights.push_back(std::make_unique<RX3_Light>());
  RX3_Light* volume = m_Lights.back().get();
  volume->SetType(RX3_Light::kTypeProbeVolume);
  volume->SetProbeSet(&probes.set);
  // Probe volumes are looked up in a list of their own, not among the forward lights.
  m_Collector.VolumeLightList.Add(volume);

  LightingElementPtr e = LightingMakeElement(false, true);
  auto* block = reinterpret_cast<RX3_ProbeBlock*>(e->LargeLight());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->cached, -1) << "a new element has no cached tetrahedron";
  const mth::Vector3 onFace = {0.5f, 0.25f, 0.25f};  // exactly on the shared face
  EXPECT_EQ(m_Lighting->FindLightProbe(onFace, block, 0), 0);
  // A hit also records where it came from: the tetrahedron, the set's index 2, the generation and
  // the volume. The next look-up needs them to judge the cached tetrahedron.
  EXPECT_EQ(block->cached, 0);
  EXPECT_EQ(block->setIndex, 2u);
  EXPECT_EQ(block->generation, m_Renderer->GetProbeGeneration());
  EXPECT_EQ(block->volume, Keel::ToRef32(volume));

  block->cached = 1;  // as if the last look-up had found tetrahedron 1
  EXPECT_EQ(m_Lighting->FindLightProbe(onFace, block, 0), 1) << "cached first";
  block->cached = 1;
  // cached is 1 again, but the block still carries the old generation, so the search starts over
  // in list order and finds 0. The block then takes the new generation.
  m_Renderer->AdvanceProbeGeneration();
  EXPECT_EQ(m_Lighting->FindLightProbe(onFace, block, 0), 0) << "a new generation forgets the cache";
  EXPECT_EQ(block->generation, m_Renderer->GetProbeGeneration());

  // Outside the volume's box: the coefficients stay, "USE_SH" is set anyway.
  for (f32& c : block->coefficients) c = 7.0f;
  mth::Matrix44 far;
  far.SetIdentity();
  // 100 is far beyond the volume's extent of 5.
  far.SetRow(3, {100.0f, 0.0f, 0.0f}, 1.0f);
  m_Object->SetMatrix(far);
  // Cleared first, so that a set bit afterwards can only come from the call below.
  e->orWords[2] = 0;
  EXPECT_FALSE(m_Lighting->UpdateProbeLighting(m_Object, e.get()));
  EXPECT_EQ(block->coefficients[5], 7.0f);
  EXPECT_TRUE(LightingHas(e.get(), RX3_kUseSh, 1));
  EXPECT_FALSE(LightingHas(e.get(), RX3_kUseSh, 0)) << "the second mask only";

  // Copies: "USE_SH" only when the source has a cached tetrahedron.
  LightingElementPtr copy = LightingMakeElement(false, true);
  // Set beforehand, so that the copy from a source without a tetrahedron has to clear it. The
  // coefficients are copied even then.
  copy->orWords[2] = RX3_GlobalDefineMasks[RX3_kUseSh].low;
  block->cached = -1;
  m_Lighting->CopyProbeConstants(copy.get(), e.get());
  EXPECT_FALSE(LightingHas(copy.get(), RX3_kUseSh, 1));
  EXPECT_EQ(reinterpret_cast<const RX3_ProbeBlock*>(copy->LargeLight())->coefficients[5], 7.0f);
  block->cached = 0;
  m_Lighting->CopyProbeConstants(copy.get(), e.get());
  EXPECT_TRUE(LightingHas(copy.get(), RX3_kUseSh, 1));
}

TEST_F(RX3ObjectLighting, SunConstantsWithAndWithoutASun) {
  RX3_SunConstants constants;
  RX3_ComputeSunConstants(false, &constants);
  // Four colour values, then four of direction. The fourth colour value is 0 without a sun and 1
  // with one.
  const f32 none[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  LightingExpectSun(constants, none);

  m_Renderer->ResetDevice();
  // Emptied just before the call, so that the log holds nothing from the setup.
  control::ClearCallLog();
  RX3_SetSunConstants(false);
  std::vector<std::string> uploads;
  for (const std::string& text : control::CallLogText())
    if (text.find("ShaderConstantF") != std::string::npos) uploads.push_back(text);
  // Colour and direction are the 2 vertex registers. The pixel upload is the whole struct: four
  // float4 and three matrix columns make 7.
  EXPECT_EQ(uploads, (std::vector<std::string>{"SetVertexShaderConstantF(99, 2)", "SetPixelShaderConstantF(24, 7)"}));

  RX3_Light sun;
  sun.SetColor(0x00FF0000u);  // byte 2: the third component
  sun.SetIntensity(0.5f);
  mth::Matrix44 world;
  world.SetIdentity();
  world.SetRow(1, {0.0f, 0.0f, 1.0f}, 0.0f);
  sun.SetMatrix(world);
  m_Renderer->SetSunLight(&sun);
  RX3_ComputeSunConstants(false, &constants);
  // Byte 2 is 255 / 255 times intensity 0.5, in the third place. The direction is row 1 negated,
  // whereas a spot light's block holds row 1 as it is.
  const f32 lit[8] = {0, 0, 0.5f, 1, 0, 0, -1, 0};
  LightingExpectSun(constants, lit);
  // Forward only: a sun without pass bit 0x8000 does not count.
  RX3_ComputeSunConstants(true, &constants);
  LightingExpectSun(constants, none);
  // From here on the same sun counts in the forward-only case too.
  sun.SetPassMask(0x8000);
  RX3_ComputeSunConstants(true, &constants);
  LightingExpectSun(constants, lit);
  m_Renderer->SetSunLight(nullptr);
}

TEST_F(RX3ObjectLighting, PlanarMappingKeepsSlotsAndCountOfEarlierCalls) {
  // Counts the calls, which shows whether the flags of a record led to a recompute.
  struct Recomputing : RX3_PlanarMapping {
    void Recompute(RX3_Object*) override { ++recomputed; }
    int recomputed = 0;
  };
  Recomputing first, second;
  first.mode = 1;
  first.flags = 0x2;
  second.mode = 1;
  // rfind with position 0 matches at the start of the text only, so this keeps the vertex uploads
  // and drops the other calls in the log.
  auto uploads = [] {
    std::vector<std::string> out;
    for (const std::string& text : control::CallLogText())
      if (text.rfind("SetVertexShaderConstantF", 0) == 0) out.push_back(text);
    return out;
  };
  GRD_DefineMask mask;
  m_Renderer->ResetDevice();
  control::ClearCallLog();
  m_Renderer->SetPlanarMappingConstants(m_Object, &mask, &first, nullptr, nullptr, nullptr);
  EXPECT_EQ(first.recomputed, 1);
  // A record has two float4 of constants, so one record takes 2 registers from 47 on and two
  // records take 4.
  EXPECT_EQ(uploads(), std::vector<std::string>{"SetVertexShaderConstantF(47, 2)"});
  EXPECT_EQ(mask.low, RX3_GlobalDefineMasks[RX3_kUsePlanar1].low);

  // Record 2 alone: slot 1 and its mode stay, the count becomes 2.
  second.constants[0] = 3.0f;
  // Emptied, so that the first define seen below has to come from the mode kept in slot 1 and not
  // from the earlier call.
  mask = {};
  m_Renderer->ResetDevice();
  control::ClearCallLog();
  m_Renderer->SetPlanarMappingConstants(m_Object, &mask, nullptr, &second, nullptr, nullptr);
  EXPECT_EQ(second.recomputed, 0) << "its flags do not ask";
  EXPECT_EQ(uploads(), std::vector<std::string>{"SetVertexShaderConstantF(47, 4)"});
  EXPECT_EQ(mask.low, RX3_GlobalDefineMasks[RX3_kUsePlanar1].low | RX3_GlobalDefineMasks[RX3_kUsePlanar2].low);

  // No record: the previous count.
  m_Renderer->ResetDevice();
  control::ClearCallLog();
  // The define mask may be null as well. The upload still covers 4 registers, because the count of
  // the previous call stays.
  m_Renderer->SetPlanarMappingConstants(m_Object, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(uploads(), std::vector<std::string>{"SetVertexShaderConstantF(47, 4)"});
}

}  // namespace
