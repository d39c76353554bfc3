/*
 * Checks the pool that hands shadow map slots to lights and draws into them. A frame runs in a
 * fixed order: the frame counter advances, Assign gives lights slots of their level, and Render
 * computes projections and draws the views that are due, which an observer records. Two clocks
 * matter: the frame counter stamps assignments, while a separate drawn frame number stops a local
 * light's slot from being drawn twice. Light and slot point at each other, so replacing, releasing
 * or destroying either side has to clear both links. Other tests cover the choice of texture
 * formats from the device's capabilities and the numbers in the projection matrices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/grd/grd_rendererwords.h"
#include "platform/d3d9/d3d9control.h"

namespace {

// One view drawn by the pipeline's DrawShadowMap: the slot, its view, and the slot's static
// base then.
struct ShadowPoolDrawn {
  RX3_ShadowMap* slot;
  u32 viewport;
  // Copied at draw time, because the slot's own pointer is null again once Render has returned.
  RX3_ShadowMap* base;
};
// Global because the observer is a plain function without a context argument; SetUp empties it so
// that views from an earlier test are not counted.
std::vector<ShadowPoolDrawn> g_ShadowPoolDrawn;

void ShadowPoolRecorder(RX3_ShadowMap* slot, u32 viewport) {
  g_ShadowPoolDrawn.push_back({slot, viewport, slot->m_StaticBase});
}

// The renderer on the recording device; its pipeline's pool, with a recorder watching the
// views DrawShadowMap draws.
class RX3ShadowMapPool : public ::testing::Test {
 protected:
  // The pool belongs to the renderer's pipeline, so the pointers kept here are good only until
  // StopRenderer. The observer is set after start-up, when the pool exists.
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    ASSERT_NE(renderer->GetPipeline(), nullptr);
    pool = renderer->GetPipeline()->GetShadowMapPool();
    ASSERT_NE(pool, nullptr);
    targets = renderer->GetRenderTargetPool();
    pool->SetDrawObserver(&ShadowPoolRecorder);
    g_ShadowPoolDrawn.clear();
  }
  // The lights go first, while the pool still exists, since a dying light takes itself out of its
  // slots. The null test covers a SetUp that failed before renderer was set, and noLighting is
  // reset in case a test stopped halfway.
  void TearDown() override {
    lights.clear();
    if (renderer) renderer->GetCurrentViewportRecord()->noLighting = 0;
    rx3test::StopRenderer();
  }

  // A shadow-casting spot (or box) light that always takes its configured level.
  RX3_Light* AddLight(u8 type, u8 level, u8 mode = 2) {
    lights.push_back(std::make_unique<RX3_Light>());
    RX3_Light* light = lights.back().get();
    light->SetType(type);
    light->SetLightFlags(RX3_Light::kDefaultFlags | RX3_Light::kLightFlagShadows);
    // A very large shadow distance keeps the distance from lowering the configured level.
    light->mf_ShadowLodDist = 1.0e6f;
    light->mu8_ShadowLevel = level;
    light->mu8_ShadowMode = mode;
    if (RX3_Light::pt_Spot* spot = light->GetSpotRecord()) {
      // These numbers return in the projection test: a big angle of 0.5 gives a field of view of
      // 1.0, and the box extents 2, 5 and 3 give a width of 4, a depth of 10 and a height of 6.
      spot->t_Far.f32_Radius = 10.0f;
      spot->f_BigAlpha = 0.5f;
    }
    if (RX3_Light::pt_BoxDir* box = light->GetBoxDirRecord()) box->t_Far = {2.0f, 5.0f, 3.0f};
    return light;
  }
  std::vector<RX3_Light*> Raw() const {
    std::vector<RX3_Light*> out;
    for (const auto& light : lights) out.push_back(light.get());
    return out;
  }
  // Passes the lights in the order they were added, which decides who goes without when a level
  // runs out of slots.
  void Assign() {
    std::vector<RX3_Light*> raw = Raw();
    pool->AssignShadowMaps(raw.data(), static_cast<u32>(raw.size()));
  }
  void Render() {
    std::vector<RX3_Light*> raw = Raw();
    pool->RenderShadowMaps(raw.data(), static_cast<u32>(raw.size()));
  }
  // A target counts as in use while the target pool has a label for it. The pointer serves as the
  // key for that lookup, so the question can also be asked about a target that was given back.
  bool InUse(const RX3_Texture* texture) const { return texture && targets->GetLabel(texture) != nullptr; }
  // Null and unlabelled textures both give an empty string, so a comparison fails with a readable
  // message.
  std::string Label(const RX3_Texture* texture) const {
    const char* label = texture ? targets->GetLabel(texture) : nullptr;
    return label ? label : "";
  }

  int m_Window = 0;
  RX3_Renderer* renderer = nullptr;
  RX3_ShadowMapPool* pool = nullptr;
  RX3_RenderTargetPool* targets = nullptr;
  std::vector<std::unique_ptr<RX3_Light>> lights;
};

TEST_F(RX3ShadowMapPool, StartUpBuildsTheSlotsAndTheHighResolutionWordDoublesThem) {
  ASSERT_TRUE(pool->IsInitialised());
  EXPECT_EQ(RX3_GetShadowMapPool(), pool);
  for (u32 scale : {1u, 2u}) {
    // scale - 1 turns the factors 1 and 2 into the option values 0 and 1. Init follows so that the
    // slots are rebuilt at the new size before they are measured.
    renderer->SetShadowHighRes(scale - 1);
    pool->Init();
    const u32 counts[3] = {24, 6, 1};
    const u32 sizes[3] = {256, 512, 1024};
    for (u32 level = 0; level < 3; ++level) {
      ASSERT_EQ(pool->GetSlotCount(level), counts[level]);
      for (u32 i = 0; i < counts[level]; ++i) {
        const RX3_ShadowMap* slot = pool->GetSlot(level, i);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->GetLevel(), level);
        EXPECT_EQ(slot->m_Width, sizes[level] * scale);
        EXPECT_EQ(slot->m_Height, sizes[level] * scale);
      }
      // The index one past the end must give null instead of a neighbouring slot.
      EXPECT_EQ(pool->GetSlot(level, counts[level]), nullptr);
    }
    ASSERT_NE(pool->GetSunSlot(), nullptr);
    EXPECT_EQ(pool->GetSunSlot()->GetLevel(), 3u);
    EXPECT_EQ(pool->GetSunSlot()->m_Width, 512u * scale);
    // The sun's slot is four times as high as it is wide: 512 by 2048, or 1024 by 4096 at high
    // resolution.
    EXPECT_EQ(pool->GetSunSlot()->m_Height, 2048u * scale);
    for (u32 level = 0; level < 3; ++level) {
      const RX3_Texture* secondary = pool->GetSecondaryTarget(level);
      ASSERT_NE(secondary, nullptr);
      EXPECT_EQ(secondary->GetWidth(), sizes[level] * scale);
    }
    const RX3_Texture* sun = pool->GetSecondaryTarget(3);
    ASSERT_NE(sun, nullptr);
    EXPECT_EQ(Label(sun), "ShadowMapSecondarySun");
    EXPECT_EQ(sun->GetHeight(), 2048u * scale);
  }
  renderer->SetShadowHighRes(0);
  pool->Init();
}

TEST_F(RX3ShadowMapPool, SecondaryTargetsFollowNullSupportAndTheSunTargetFollowsTheOption) {
  for (bool null : {true, false}) {
    RX3_ShadowMapPool::Capabilities caps = pool->GetCapabilities();
    caps.nullTarget = null;
    pool->SetCapabilities(caps);
    for (u32 level = 0; level < 4; ++level) {
      // A target that is still held would keep the format chosen under the previous capabilities,
      // so it is released before being asked for again.
      pool->ReleaseSecondaryTarget(level);
      const RX3_Texture* target = pool->GetSecondaryTarget(level);
      ASSERT_NE(target, nullptr);
      EXPECT_EQ(target->GetFormat(), null ? RX3_ShadowMapPool::kFormatNull : RX3_ShadowMapPool::kFormatR5G6B5);
    }
  }
  const RX3_Texture* sun = pool->GetSecondaryTarget(3);
  EXPECT_EQ(sun->GetHeight(), 2048u);
  EXPECT_EQ(pool->GetSecondaryTarget(3), sun);  // kept while the height matches
  renderer->SetShadowHighRes(1);
  const RX3_Texture* doubled = pool->GetSecondaryTarget(3);
  ASSERT_NE(doubled, nullptr);
  EXPECT_EQ(doubled->GetHeight(), 4096u);
  EXPECT_EQ(doubled->GetWidth(), 1024u);
  // The target pool may hand out the same object again, so the old pointer may be in use only if
  // it is the new target.
  EXPECT_FALSE(InUse(sun) && sun != doubled);
  renderer->SetShadowHighRes(0);
}

TEST_F(RX3ShadowMapPool, TwentyFifthLowCasterWaitsAndThenTakesTheLeastRecentSlot) {
  // The low level has 24 slots, so one light more than that must go without.
  for (u32 i = 0; i < 25; ++i) AddLight(RX3_Light::kTypeSpot, 0);
  RX3_AdvanceFrameCounter();
  Assign();
  for (u32 i = 0; i < 24; ++i) {
    ASSERT_NE(lights[i]->mpt_DynamicShadowMap, nullptr) << i;
    EXPECT_EQ(lights[i]->mpt_DynamicShadowMap->m_Owner, lights[i].get());
    EXPECT_EQ(lights[i]->mpt_DynamicShadowMap->GetLevel(), 0u);
  }
  EXPECT_EQ(lights[24]->mpt_DynamicShadowMap, nullptr);
  // the same frame again: nothing has fallen behind
  Assign();
  EXPECT_EQ(lights[24]->mpt_DynamicShadowMap, nullptr);

  // next frame the 25th takes the slot with the smallest stamp; its owner loses it
  RX3_ShadowMap* oldest = lights[7]->mpt_DynamicShadowMap;
  // After the first frame F the slots carry stamp F, and this one is moved to F - 1. With the
  // counter at F + 1 it is the oldest, so the light without a slot gets it and the stamp becomes F
  // + 1.
  oldest->m_AssignStamp -= 1;
  RX3_AdvanceFrameCounter();
  // Only the waiting light asks this time, so the other slots' stamps are not refreshed and must
  // keep their owners.
  pool->Acquire(0, false, lights[24].get());
  EXPECT_EQ(lights[24]->mpt_DynamicShadowMap, oldest);
  EXPECT_EQ(oldest->m_Owner, lights[24].get());
  EXPECT_EQ(oldest->m_AssignStamp, RX3_FrameCounter);
  EXPECT_EQ(lights[7]->mpt_DynamicShadowMap, nullptr);
  for (u32 i = 0; i < 24; ++i)
    if (i != 7) {
      EXPECT_EQ(lights[i]->mpt_DynamicShadowMap->m_Owner, lights[i].get()) << i;
    }
}

TEST_F(RX3ShadowMapPool, SlotDrawnThisFrameIsRestampedWithoutTargetTraffic) {
  RX3_Light* light = AddLight(RX3_Light::kTypeSpot, 1);
  RX3_AdvanceFrameCounter();
  Assign();
  RX3_ShadowMap* slot = light->mpt_DynamicShadowMap;
  ASSERT_NE(slot, nullptr);
  RX3_DeferredPipeline* pipeline = renderer->GetPipeline();
  // DrawShadowMap is called directly here, without Render, so the projection has to be computed by
  // hand first.
  slot->ComputeProjection(*light);
  pipeline->DrawShadowMap(light, slot);  // drawn in this drawn frame
  EXPECT_EQ(slot->m_DrawnStamp, RX3_ShadowMapPool::DrawnFrameNumber());
  ASSERT_EQ(g_ShadowPoolDrawn.size(), 1u);
  const u32 drawn = slot->m_DrawnStamp;
  pipeline->DrawShadowMap(light, slot);  // a second draw is skipped
  EXPECT_EQ(slot->m_DrawnStamp, drawn);
  EXPECT_EQ(g_ShadowPoolDrawn.size(), 1u);
  RX3_Texture* depth = slot->m_Depth;
  // This moves the assignment clock but not the drawn frame number, so the slot still counts as
  // drawn in the current drawn frame.
  RX3_AdvanceFrameCounter();
  // The log is cleared right before Acquire, so an empty log afterwards means that restamping the
  // slot made no device call.
  pd3d9::control::ClearCallLog();
  EXPECT_EQ(pool->Acquire(1, false, light), slot);
  EXPECT_TRUE(pd3d9::control::CallLog().empty());
  EXPECT_EQ(slot->m_AssignStamp, RX3_FrameCounter);
  EXPECT_EQ(slot->m_Depth, depth);
  EXPECT_EQ(slot->m_Owner, light);
}

TEST_F(RX3ShadowMapPool, StaticLightFollowsItsLevelAndIsDrawnOncePerAssignment) {
  RX3_Light* light = AddLight(RX3_Light::kTypeSpot, 2, 1);
  RX3_AdvanceFrameCounter();
  Assign();
  RX3_ShadowMap* high = light->mpt_StaticShadowMap;
  ASSERT_NE(high, nullptr);
  EXPECT_EQ(high->GetLevel(), 2u);
  EXPECT_EQ(light->mpt_DynamicShadowMap, nullptr);
  // Assignment marks a static map as due and drawing clears the mark. That is what keeps the map
  // from being drawn again while the light stays on the same slot.
  EXPECT_TRUE(high->m_Flags & RX3_ShadowMap::kFlagToDraw);

  Render();
  ASSERT_EQ(g_ShadowPoolDrawn.size(), 1u);
  EXPECT_EQ(g_ShadowPoolDrawn[0].slot, high);
  EXPECT_FALSE(high->m_Flags & RX3_ShadowMap::kFlagToDraw);
  // level unchanged: the map is kept and not drawn again
  for (int frame = 0; frame < 2; ++frame) {
    // Assigning again refreshes the stamp without marking the map as due. The fresh stamp matters
    // because the slot with the oldest stamp is the one given away.
    RX3_AdvanceFrameCounter();
    Assign();
    Render();
  }
  EXPECT_EQ(light->mpt_StaticShadowMap, high);
  EXPECT_EQ(high->m_AssignStamp, RX3_FrameCounter);
  EXPECT_EQ(g_ShadowPoolDrawn.size(), 1u);

  // down to medium (in a later drawn frame): a medium slot, drawn once; the high slot is free
  high->m_DrawnStamp = 0;
  light->mu8_ShadowLevel = 1;
  RX3_AdvanceFrameCounter();
  Assign();
  RX3_ShadowMap* medium = light->mpt_StaticShadowMap;
  ASSERT_NE(medium, nullptr);
  EXPECT_EQ(medium->GetLevel(), 1u);
  EXPECT_EQ(high->m_Owner, nullptr);
  Render();
  // The second Render must add nothing, since the first one cleared the new slot's mark.
  Render();
  ASSERT_EQ(g_ShadowPoolDrawn.size(), 2u);
  EXPECT_EQ(g_ShadowPoolDrawn[1].slot, medium);
}

TEST_F(RX3ShadowMapPool, ModeZeroDrawsStaticThenDynamicOnItsBase) {
  RX3_Light* light = AddLight(RX3_Light::kTypeBox, 0, 0);
  RX3_AdvanceFrameCounter();
  Assign();
  RX3_ShadowMap* staticSlot = light->mpt_StaticShadowMap;
  RX3_ShadowMap* dynamicSlot = light->mpt_DynamicShadowMap;
  ASSERT_NE(staticSlot, nullptr);
  ASSERT_NE(dynamicSlot, nullptr);
  EXPECT_NE(staticSlot, dynamicSlot);
  EXPECT_TRUE(staticSlot->m_Flags & RX3_ShadowMap::kFlagStatic);
  EXPECT_FALSE(dynamicSlot->m_Flags & RX3_ShadowMap::kFlagStatic);
  Render();
  ASSERT_EQ(g_ShadowPoolDrawn.size(), 2u);
  EXPECT_EQ(g_ShadowPoolDrawn[0].slot, staticSlot);
  // The static map is drawn first and without a base. The dynamic map is then drawn on top of it,
  // so the reverse order would use a base that is not ready.
  EXPECT_EQ(g_ShadowPoolDrawn[0].base, nullptr);
  EXPECT_EQ(g_ShadowPoolDrawn[1].slot, dynamicSlot);
  EXPECT_EQ(g_ShadowPoolDrawn[1].base, staticSlot);
  EXPECT_EQ(dynamicSlot->m_StaticBase, nullptr);
  // next frame the static map is kept, only the dynamic one is drawn
  g_ShadowPoolDrawn.clear();
  // Without this reset the dynamic map would be skipped, as it was already drawn under the current
  // drawn frame number. The static slot needs none, because its map is not due.
  dynamicSlot->m_DrawnStamp = 0;
  Render();
  ASSERT_EQ(g_ShadowPoolDrawn.size(), 1u);
  EXPECT_EQ(g_ShadowPoolDrawn[0].slot, dynamicSlot);
}

TEST_F(RX3ShadowMapPool, SunDrawsItsCascadesUnlessItHasNoneAndUnlitViewsDrawNothing) {
  RX3_Light* sun = AddLight(RX3_Light::kTypeSun, 0);
  renderer->SetSunLight(sun);
  sun->GetSunRecord()->f_MaxShadowDist = 100.0f;
  sun->GetSunRecord()->f_CascadeFactor = 0.5f;
  // Written to the record directly, past the property commands and their limits; that is how a
  // cascade count of 0 can be tried at all. Four per frame is more than the three cascades, so it
  // holds none back.
  sun->GetSunRecord()->cascadesPerFrame = 4;
  for (u8 cascades : {u8(3), u8(0)}) {
    sun->GetSunRecord()->cascadeCount = cascades;
    g_ShadowPoolDrawn.clear();
    RX3_AdvanceFrameCounter();
    Assign();
    // The sun keeps its own slot even with no cascades; it then simply has no views to draw.
    ASSERT_EQ(sun->mpt_DynamicShadowMap, pool->GetSunSlot());
    Render();
    ASSERT_EQ(g_ShadowPoolDrawn.size(), cascades);
    for (u32 v = 0; v < cascades; ++v) {
      EXPECT_EQ(g_ShadowPoolDrawn[v].slot, pool->GetSunSlot());
      EXPECT_EQ(g_ShadowPoolDrawn[v].viewport, v);
    }
  }
  EXPECT_EQ(pool->GetSunSlot()->m_Depth->GetFlags() & 0x13000u, 0x13000u);
  // the new-targets flag made the first computation draw every cascade and was cleared
  EXPECT_FALSE(pool->GetSunSlot()->m_Flags & RX3_ShadowMap::kFlagSunTargets);

  sun->GetSunRecord()->cascadeCount = 2;
  AddLight(RX3_Light::kTypeSpot, 0);
  RX3_AdvanceFrameCounter();
  Assign();
  g_ShadowPoolDrawn.clear();
  renderer->GetCurrentViewportRecord()->noLighting = 1;
  Render();
  EXPECT_TRUE(g_ShadowPoolDrawn.empty());
  renderer->GetCurrentViewportRecord()->noLighting = 0;
  Render();
  // Two sun cascades and one spot view make three. The unlit pass before it drew nothing and left
  // the maps due.
  EXPECT_EQ(g_ShadowPoolDrawn.size(), 3u);
  // The renderer must let go of the sun before TearDown destroys the light it points to.
  renderer->SetSunLight(nullptr);
}

// In these cases a static role takes format 23 when depth is readable, and a dynamic one takes 12
// when the device has depth textures and D16. Otherwise the result is 13 with device depth and 8
// without, both with flags 0x12000. A missing renderer depth record adds a float target to the
// dynamic case only.
TEST_F(RX3ShadowMapPool, AcquireTargetsFollowsTheCapabilities) {
  struct Case {
    const char* what;
    bool deviceDepth, rendererDepth, readable, depth16, staticRole;
    u32 format, flagsWord;
    bool floatTarget;
  };
  const Case cases[] = {
      {"static, readable depth", true, true, true, true, true, 23, 0, false},
      {"dynamic, D16 texture", true, true, true, true, false, 12, 0, false},
      {"dynamic, no D16", true, true, true, false, false, 13, 0x12000, false},
      {"static without readable depth, no D16", false, true, false, false, true, 8, 0x12000, false},
      {"D16 but no device depth", false, true, false, true, false, 8, 0x12000, false},
      {"no renderer depth record, dynamic", true, false, false, true, false, 12, 0, true},
      {"no renderer depth record, static", true, false, true, true, true, 23, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RX3_ShadowMapPool::Capabilities caps;
    caps.deviceDepthTexture = c.deviceDepth;
    caps.rendererDepthTexture = c.rendererDepth;
    caps.readableDepth = c.readable;
    caps.depth16 = c.depth16;
    caps.nullTarget = true;
    pool->SetCapabilities(caps);
    RX3_ShadowMap* slot = pool->GetSlot(0, 0);
    // The cases share one slot, so its targets and the two role flags are cleared first; otherwise
    // the previous case's result would carry over.
    slot->ReleaseTargets();
    slot->m_Flags &= ~(RX3_ShadowMap::kFlagFloat | RX3_ShadowMap::kFlagStatic);
    ASSERT_TRUE(slot->AcquireTargets(c.staticRole));
    ASSERT_NE(slot->m_Depth, nullptr);
    EXPECT_EQ(Label(slot->m_Depth), "RenderTargetID_ShadowMap");
    EXPECT_EQ(slot->m_Depth->GetFormat(), c.format);
    EXPECT_EQ(slot->m_Depth->GetFlags() & 0x13000u, c.flagsWord);
    EXPECT_EQ((slot->m_Flags & RX3_ShadowMap::kFlagStatic) != 0, c.staticRole);
    // The flag follows the missing renderer depth record alone. In the last case it is set
    // although no float texture exists, so the flag does not prove that m_Float is non-null.
    EXPECT_EQ((slot->m_Flags & RX3_ShadowMap::kFlagFloat) != 0, !c.rendererDepth);
    if (c.floatTarget) {
      ASSERT_NE(slot->m_Float, nullptr);
      EXPECT_EQ(Label(slot->m_Float), "RenderTargetID_ShadowMapFloat");
      EXPECT_EQ(slot->m_Float->GetFormat(), 4u);
      EXPECT_EQ(slot->CurrentTarget(), slot->m_Float);
    } else {
      EXPECT_EQ(slot->m_Float, nullptr);
      EXPECT_EQ(slot->CurrentTarget(), slot->m_Depth);
    }
    slot->ReleaseTargets();
  }
}

TEST_F(RX3ShadowMapPool, RoleChangeToAnotherDepthFormatReturnsTheOldTargets) {
  RX3_ShadowMapPool::Capabilities caps;
  // With these capabilities the two roles need different formats, 12 for dynamic and 23 for
  // static, so changing the role cannot keep the old texture.
  caps.deviceDepthTexture = caps.rendererDepthTexture = caps.readableDepth = caps.depth16 = true;
  pool->SetCapabilities(caps);
  RX3_Light* light = AddLight(RX3_Light::kTypeSpot, 2);
  RX3_AdvanceFrameCounter();
  RX3_ShadowMap* slot = pool->Acquire(2, false, light);
  ASSERT_NE(slot, nullptr);
  RX3_Texture* dynamicDepth = slot->m_Depth;
  EXPECT_EQ(dynamicDepth->GetFormat(), 12u);
  RX3_AdvanceFrameCounter();
  // The high level has a single slot, so the light must get the same one back in its new role, and
  // its pointer moves from the dynamic to the static field.
  EXPECT_EQ(pool->Acquire(2, true, light), slot);
  EXPECT_EQ(light->mpt_DynamicShadowMap, nullptr);
  EXPECT_EQ(light->mpt_StaticShadowMap, slot);
  // The old texture must be back in the pool unless the slot was handed that very object again.
  EXPECT_FALSE(InUse(dynamicDepth) && slot->m_Depth != dynamicDepth);
  ASSERT_NE(slot->m_Depth, nullptr);
  EXPECT_EQ(slot->m_Depth->GetFormat(), 23u);
  RX3_Texture* staticDepth = slot->m_Depth;
  RX3_AdvanceFrameCounter();
  EXPECT_EQ(pool->Acquire(2, false, light), slot);
  EXPECT_EQ(slot->m_Depth->GetFormat(), 12u);
  EXPECT_FALSE(InUse(staticDepth) && slot->m_Depth != staticDepth);
}

TEST_F(RX3ShadowMapPool, LocalProjectionsOfSpotAndBoxLights) {
  RX3_Light* spot = AddLight(RX3_Light::kTypeSpot, 0);
  mth::Matrix44 world;
  world.SetIdentity();
  world.SetRow(3, {1.0f, 2.0f, 3.0f}, 1.0f);
  spot->SetMatrix(world);
  RX3_ShadowMap* slot = pool->GetSlot(0, 0);
  ASSERT_TRUE(slot->ComputeProjection(*spot));
  const RX3_ShadowViewport& v = slot->m_Viewports[0];
  EXPECT_EQ(slot->GetViewportCount(), 1u);
  EXPECT_TRUE(slot->m_Flags & RX3_ShadowMap::kFlagProjected);
  EXPECT_EQ(v.perspective, 1u);
  EXPECT_FLOAT_EQ(v.fov, 1.0f);
  EXPECT_FLOAT_EQ(v.aspect, 1.0f);
  EXPECT_FLOAT_EQ(v.nearPlane, 0.1f);
  EXPECT_FLOAT_EQ(v.farPlane, 10.0f);
  EXPECT_FLOAT_EQ(v.depthBias, 0.0001f);
  // The half-angle tangent divided by the view's width in texels: tan(0.5) / 256 is about 0.0021.
  EXPECT_FLOAT_EQ(v.filterScale[0], std::tan(0.5f) / 256.0f);
  EXPECT_FLOAT_EQ(v.filterScale[1], std::tan(0.5f) / 256.0f);
  EXPECT_EQ(v.width, 256u);
  // the view inverts the light's view source: the light's position goes to the origin
  mth::Matrix44 source;
  spot->GetViewMatrixSource(source);
  // Vectors are rows here: the light's position times the view's upper three rows, plus the view's
  // translation row, must come out as zero.
  for (u32 c = 0; c < 3; ++c) {
    f32 sum = v.view.m[3][c];
    for (u32 k = 0; k < 3; ++k) sum += source.m[3][k] * v.view.m[k][c];
    EXPECT_NEAR(sum, 0.0f, 1e-5f);
  }
  // texture matrix at s = 1
  EXPECT_FLOAT_EQ(v.texture.m[0][0], 0.5f);
  EXPECT_FLOAT_EQ(v.texture.m[1][1], -0.5f);
  EXPECT_FLOAT_EQ(v.texture.m[3][0], 0.5f);
  EXPECT_FLOAT_EQ(v.texture.m[3][1], 0.5f);
  EXPECT_FLOAT_EQ(v.texture.m[2][2], 1.0f);

  RX3_Light* box = AddLight(RX3_Light::kTypeBox, 2);
  // No Assign runs in this test, so the current level is set by hand. The view's width comes from
  // this level and s from the slot: 256 / 1024 = 0.25, which turns the factor 0.5 in the texture
  // matrix into 0.125.
  box->mi8_CurrentShadowLevel = 0;  // a 256 view in the 1024 slot: s = 0.25
  box->mu8_ShadowBlur = 128;
  RX3_ShadowMap* high = pool->GetSlot(2, 0);
  ASSERT_TRUE(high->ComputeProjection(*box));
  const RX3_ShadowViewport& b = high->m_Viewports[0];
  EXPECT_EQ(b.perspective, 0u);
  // The box's x and z extents span the view, and y gives the depth: far is 2 * 5 = 10.
  EXPECT_FLOAT_EQ(b.left, -2.0f);
  EXPECT_FLOAT_EQ(b.right, 2.0f);
  EXPECT_FLOAT_EQ(b.bottom, -3.0f);
  EXPECT_FLOAT_EQ(b.top, 3.0f);
  EXPECT_FLOAT_EQ(b.farPlane, 10.0f);
  EXPECT_FLOAT_EQ(b.nearPlane, 0.001f);
  EXPECT_FLOAT_EQ(b.filterScale[0], 0.035f);
  EXPECT_FLOAT_EQ(b.filterScale[1], 2.0f * 3.0f / 256.0f);
  EXPECT_FLOAT_EQ(b.depthBias, 0.001f);
  EXPECT_EQ(b.width, 256u);
  EXPECT_FLOAT_EQ(b.texture.m[0][0], 0.125f);
  EXPECT_FLOAT_EQ(b.texture.m[1][1], -0.125f);
  EXPECT_FLOAT_EQ(b.texture.m[3][0], 0.125f);
  EXPECT_FLOAT_EQ(b.texture.m[3][1], 0.125f);
  EXPECT_FLOAT_EQ(high->m_LightDirection.y, b.view.m[2][1]);

  // high resolution: level 1 draws a 1024 view in its 1024 slot, filters doubled
  renderer->SetShadowHighRes(1);
  pool->Init();
  RX3_ShadowMap* medium = pool->GetSlot(1, 0);
  spot->mi8_CurrentShadowLevel = 1;
  ASSERT_TRUE(medium->ComputeProjection(*spot));
  EXPECT_EQ(medium->m_Width, 1024u);
  EXPECT_EQ(medium->m_Viewports[0].width, 1024u);
  EXPECT_EQ(medium->m_Viewports[0].height, 1024u);
  EXPECT_FLOAT_EQ(medium->m_Viewports[0].texture.m[0][0], 0.5f);
  EXPECT_FLOAT_EQ(medium->m_Viewports[0].filterScale[0], 2.0f * std::tan(0.5f) / 1024.0f);
  renderer->SetShadowHighRes(0);
  pool->Init();
}

TEST_F(RX3ShadowMapPool, DegenerateProjectionsGetNoSlotAndAreReportedOnce) {
  RX3_Light* wide = AddLight(RX3_Light::kTypeSpot, 0);
  // The field of view is twice the angle: 3.2 is just over pi, where a perspective projection no
  // longer exists.
  wide->GetSpotRecord()->f_BigAlpha = 1.6f;  // a field of view beyond a half turn
  RX3_Light* flat = AddLight(RX3_Light::kTypeBox, 0);
  // A zero y extent leaves the box no depth and a zero z extent no height. Either would mean a
  // division by zero in an orthographic projection.
  flat->GetBoxDirRecord()->t_Far.y = 0.0f;
  RX3_Light* thin = AddLight(RX3_Light::kTypeBox, 0);
  thin->GetBoxDirRecord()->t_Far.z = 0.0f;
  RX3_Light* fine = AddLight(RX3_Light::kTypeSpot, 0);
  for (int frame = 0; frame < 2; ++frame) {
    RX3_AdvanceFrameCounter();
    Assign();
    Render();
  }
  for (RX3_Light* light : {wide, flat, thin}) {
    EXPECT_EQ(light->mi8_CurrentShadowLevel, -1);
    EXPECT_EQ(light->mpt_DynamicShadowMap, nullptr);
  }
  EXPECT_NE(fine->mpt_DynamicShadowMap, nullptr);
  // Two frames with three bad lights still give 3 and not 6, because a light already reported is
  // not counted again.
  EXPECT_EQ(pool->GetReportedCount(), 3u);
  EXPECT_EQ(g_ShadowPoolDrawn.size(), 1u) << "once in the drawn frame";
  for (const ShadowPoolDrawn& drawn : g_ShadowPoolDrawn) {
    // Infinities or NaNs in the texture matrix would show that a degenerate projection had slipped
    // through to drawing.
    for (u32 r = 0; r < 4; ++r)
      for (u32 c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(drawn.slot->m_Viewports[0].texture.m[r][c]));
  }
}

TEST_F(RX3ShadowMapPool, ReleasesGiveTargetsBackAndLightsLoseTheirSlots) {
  RX3_Light* a = AddLight(RX3_Light::kTypeSpot, 0);
  // Mode 0 gives this light a static and a dynamic slot, so the releases below have both kinds of
  // link to clear.
  RX3_Light* b = AddLight(RX3_Light::kTypeSpot, 1, 0);
  RX3_Light* sun = AddLight(RX3_Light::kTypeSun, 0);
  sun->GetSunRecord()->cascadeCount = 2;
  renderer->SetSunLight(sun);
  RX3_AdvanceFrameCounter();
  Assign();
  ASSERT_NE(a->mpt_DynamicShadowMap, nullptr);
  ASSERT_NE(b->mpt_StaticShadowMap, nullptr);
  ASSERT_NE(sun->mpt_DynamicShadowMap, nullptr);

  // after drawing only the current target stays
  RX3_ShadowMapPool::Capabilities caps = pool->GetCapabilities();
  // Without the renderer depth record a dynamic slot gets a float target besides its depth, so
  // ReleaseAfterDraw has something to drop and something to keep.
  caps.rendererDepthTexture = false;
  pool->SetCapabilities(caps);
  RX3_ShadowMap* floatSlot = pool->GetSlot(0, 23);
  floatSlot->ReleaseTargets();
  ASSERT_TRUE(floatSlot->AcquireTargets(false));
  RX3_Texture* floatDepth = floatSlot->m_Depth;
  ASSERT_NE(floatSlot->m_Float, nullptr);
  pool->GetSecondaryTarget(0);
  floatSlot->ReleaseAfterDraw();
  EXPECT_EQ(floatSlot->m_Depth, nullptr);
  EXPECT_FALSE(InUse(floatDepth));
  EXPECT_TRUE(InUse(floatSlot->CurrentTarget()));
  // Peek looks without creating. GetSecondaryTarget would make a new target and hide the release.
  EXPECT_EQ(pool->PeekSecondaryTarget(0), nullptr);

  // The textures are gathered before the release because the slots forget them; the list then
  // shows that each one really went back to the target pool.
  std::vector<RX3_Texture*> held;
  for (u32 level = 0; level <= 3; ++level)
    for (u32 i = 0; i < pool->GetSlotCount(level); ++i) {
      RX3_ShadowMap* slot = pool->GetSlot(level, i);
      for (RX3_Texture* t : {slot->m_Depth, slot->m_Float})
        if (t) held.push_back(t);
    }
  // One texture for a, two for b and the float slot's remaining one already make four.
  ASSERT_GE(held.size(), 4u);
  pool->GetSecondaryTarget(3);
  pool->ReleaseTargets();
  for (RX3_Texture* t : held) EXPECT_FALSE(InUse(t));
  for (u32 level = 0; level < 3; ++level)
    for (u32 i = 0; i < pool->GetSlotCount(level); ++i) {
      EXPECT_EQ(pool->GetSlot(level, i)->m_Owner, nullptr);
      EXPECT_EQ(pool->GetSlot(level, i)->m_Depth, nullptr);
    }
  for (u32 level = 0; level < 4; ++level) EXPECT_EQ(pool->PeekSecondaryTarget(level), nullptr);
  EXPECT_EQ(a->mpt_DynamicShadowMap, nullptr);
  EXPECT_EQ(b->mpt_StaticShadowMap, nullptr);
  EXPECT_EQ(pool->GetSunSlot()->m_Depth, nullptr);

  // command 1 releases every slot, the sun's too
  RX3_AdvanceFrameCounter();
  Assign();
  ASSERT_NE(a->mpt_DynamicShadowMap, nullptr);
  ASSERT_NE(sun->mpt_DynamicShadowMap, nullptr);
  RX3_Renderer::CommandHeader record{};
  record.id = RX3_ShadowMapPool::kCommandReleaseAll;
  record.kind = RX3_Renderer::kRecordSet;
  // The command has no payload, so its length is that of the bare header.
  record.length = sizeof record;
  pool->Execute(reinterpret_cast<CommandRecord*>(&record));
  for (RX3_Light* light : {a, b, sun}) {
    EXPECT_EQ(light->mpt_DynamicShadowMap, nullptr);
    EXPECT_EQ(light->mpt_StaticShadowMap, nullptr);
  }
  EXPECT_EQ(pool->GetSunSlot()->m_Owner, nullptr);
  renderer->SetSunLight(nullptr);
}

TEST_F(RX3ShadowMapPool, DestroyedLightLeavesItsSlotsAndThePipelineStepAssigns) {
  RX3_Light* light = AddLight(RX3_Light::kTypeSpot, 0);
  RX3_Light* box = AddLight(RX3_Light::kTypeBox, 0);
  ASSERT_TRUE(box->GetLightFlags() & RX3_Light::kLightFlagForwardShadow);
  RX3_RenderList list;
  list.Add(light);
  list.Add(box);
  RX3_AdvanceFrameCounter();
  pool->SetListsUsed(7);  // the step starts the view's lists afresh
  renderer->GetPipeline()->RenderShadowMaps(list);
  // The pipeline step takes this flag off the box once it has been given a map.
  EXPECT_FALSE(box->GetLightFlags() & RX3_Light::kLightFlagForwardShadow);
  RX3_ShadowMap* slot = light->mpt_DynamicShadowMap;
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->m_Owner, light);
  ASSERT_EQ(g_ShadowPoolDrawn.size(), 2u);
  EXPECT_EQ(g_ShadowPoolDrawn[0].slot, slot);
  // Views take render lists in drawing order, the spot 0 and the box 1. The total of 2 shows that
  // the count began again at zero and did not go on from 7.
  EXPECT_EQ(slot->m_Viewports[0].renderList, 0);
  EXPECT_EQ(box->mpt_DynamicShadowMap->m_Viewports[0].renderList, 1);
  EXPECT_EQ(pool->GetListsUsed(), 2u);
  lights.pop_back();
  lights.clear();
  // The slot belongs to the pool and outlives the light, so its owner must be cleared or it would
  // point to freed memory.
  EXPECT_EQ(slot->m_Owner, nullptr);
}

TEST_F(RX3ShadowMapPool, CasterTargetsAreTheFloatOrSecondaryColourAndTheDepth) {
  for (bool floatTarget : {false, true}) {
    RX3_ShadowMapPool::Capabilities caps = pool->GetCapabilities();
    caps.rendererDepthTexture = !floatTarget;
    pool->SetCapabilities(caps);
    RX3_ShadowMap* slot = pool->GetSlot(1, 0);
    slot->ReleaseTargets();
    // The flag is cleared by hand so that the next AcquireTargets decides it from the capabilities
    // just set.
    slot->m_Flags &= ~RX3_ShadowMap::kFlagFloat;
    EXPECT_FALSE(slot->BindCasterTargets());  // no depth target yet
    ASSERT_TRUE(slot->AcquireTargets(false));
    ASSERT_TRUE(slot->BindCasterTargets());
    const RX3_RenderContext* context = renderer->GetCurrentContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->depthTarget, slot->m_Depth);
    // Binding creates the level's secondary colour target when the slot has no float one, so a
    // peek afterwards finds it.
    EXPECT_EQ(context->colorTargets[0], floatTarget ? slot->m_Float : pool->PeekSecondaryTarget(1));
    EXPECT_EQ(Label(context->colorTargets[0]),
              floatTarget ? "RenderTargetID_ShadowMapFloat" : "ShadowMapSecondaryMedium");
    // A successful bind leaves its context on the renderer's stack, so it is popped before the
    // next round.
    renderer->PopContext();
  }
}

TEST_F(RX3ShadowMapPool, CapabilitiesAreReadFromTheDeviceAndTheTargetPool) {
  pool->Init();
  const RX3_ShadowMapPool::Capabilities& caps = pool->GetCapabilities();
  // The device and the target pool are asked the same questions again, so the test holds on
  // whatever adapter the renderer was started with.
  EXPECT_EQ(caps.nullTarget, targets->IsSupported(RX3_ShadowMapPool::kFormatNull, 1));
  EXPECT_EQ(caps.readableDepth, targets->IsSupported(23, 0));
  EXPECT_EQ(caps.depth16, targets->IsSupported(12, 0));
  EXPECT_EQ(caps.deviceDepthTexture, renderer->GetDevice()->IsFeatureBit2() != 0);
  EXPECT_EQ(caps.rendererDepthTexture, renderer->GetPipeline()->GetCapabilityWord() != 0);
}

}  // namespace

namespace {

// The renderer started on an adapter profile, with or without NULL as a render-target
// format.
bool ShadowPoolStartOn(pd3d9::control::BuiltInAdapter adapter, bool nullTarget, void* window) {
  grdtest::BeginDeviceTest();
  RX3_GetRendererSeams() = {};
  pd3d9::control::AdapterProfile profile = pd3d9::control::MakeAdapterProfile(adapter);
  // An adapter's built-in list may already hold NULL, so it is removed first and added only on
  // request; nullTarget alone then decides.
  std::erase_if(profile.formats, [](const pd3d9::control::FormatSupport& f) { return f.format == pd3d9::D3DFMT_NULL; });
  if (nullTarget) profile.formats.push_back({pd3d9::D3DRTYPE_TEXTURE, pd3d9::D3DFMT_NULL, pd3d9::D3DUSAGE_RENDERTARGET});
  pd3d9::control::SetAdapterProfile(profile);
  const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                       reinterpret_cast<void*>(0x5150)};
  return GRD_Create(settings) == 1 && RX3_CreateRenderer() && RX3_CreateDisplaySurface(window, 0, 0) == 1;
}

// A plain TEST without the fixture, because the fixture's SetUp would start the renderer before an
// adapter could be chosen.
TEST(RX3ShadowMapPoolAdapters, AdapterProfilesSwitchDepthTexturesAndNullTargets) {
  struct Case {
    pd3d9::control::BuiltInAdapter adapter;
    bool nullTarget;
    bool depthTexture;
  };
  for (const Case& c : {Case{pd3d9::control::BuiltInAdapter::Nvidia, true, true},
                        Case{pd3d9::control::BuiltInAdapter::Plain, false, false}}) {
    SCOPED_TRACE(c.depthTexture ? "depth textures, NULL targets" : "neither");
    int window = 0;
    ASSERT_TRUE(ShadowPoolStartOn(c.adapter, c.nullTarget, &window));
    RX3_ShadowMapPool* pool = RX3_Renderer::Get()->GetPipeline()->GetShadowMapPool();
    EXPECT_EQ(pool->GetCapabilities().deviceDepthTexture, c.depthTexture);
    EXPECT_EQ(pool->GetCapabilities().rendererDepthTexture, c.depthTexture);
    EXPECT_EQ(pool->GetCapabilities().nullTarget, c.nullTarget);
    const RX3_Texture* secondary = pool->GetSecondaryTarget(1);
    ASSERT_NE(secondary, nullptr);
    EXPECT_EQ(secondary->GetFormat(), c.nullTarget ? RX3_ShadowMapPool::kFormatNull : RX3_ShadowMapPool::kFormatR5G6B5);
    RX3_ShadowMap* slot = pool->GetSlot(0, 0);
    ASSERT_TRUE(slot->AcquireTargets(false));
    EXPECT_EQ(slot->m_Depth->GetFormat() == RX3_ShadowMap::kFormatDepthTexture ||
                  slot->m_Depth->GetFormat() == RX3_ShadowMap::kFormatD16,
              c.depthTexture);
    // The float target makes up for the missing depth texture, so a slot has exactly one of the
    // two features.
    EXPECT_EQ(slot->m_Float != nullptr, !c.depthTexture);
    // Stopped inside the loop, so that the next adapter profile meets a fresh start.
    rx3test::StopRenderer();
  }
}

}  // namespace
