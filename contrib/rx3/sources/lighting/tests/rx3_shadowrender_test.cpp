#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_pass.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_renderelement.h"
#include "platform/d3d9/d3d9control.h"

namespace {

// What a caster saw while the shadow step handled it.
struct ShadowRenderSeen {
  std::vector<u32> visibilityFlags;
  f32 farLimit = 0.0f;
  u32 sorts = 0;
  u32 visualDraws = 0;
  u8 flagByte = 0;
  u32 nested = 0;
  f32 bias[4] = {};
};

// A shadow caster (pass bit 0x2) at a point: it records the visibility flags and the far
// distance while its list is sorted, and what the renderer holds when it is drawn. With an
// element it draws through the pass's element draw, else through its own visual draw.
class ShadowRenderCaster : public RX3_Object, public RX3_DrawItem {
 public:
  ShadowRenderCaster(const mth::Vector3& at, GRD_RenderElement* element) : RX3_Object(0x2), m_Element(element) {
    SetRenderMask(0x1);
    mth::Matrix44 m;
    m.SetIdentity();
    m.SetRow(3, at, 1.0f);
    SetMatrix(m);
  }
  RX3_DrawItem* GetDrawItem() override { return this; }
  u32 GetRenderElementCount() const override { return m_Element ? 1 : 0; }
  GRD_RenderElement* GetRenderElement(u32) const override { return m_Element; }
  void DrawWithVisual() override {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    ++seen.visualDraws;
    seen.flagByte = renderer->GetFlagByte();
    seen.nested = renderer->GetNestedRenderCount();
    const GRD_PassContext* state = renderer->GetPipeline()->ShadowMapPass()->GetPassState();
    seen.bias[0] = state->shadowScaleA;
    seen.bias[1] = state->shadowScaleB;
    seen.bias[2] = state->slopeScale;
    seen.bias[3] = state->shadowValueD;
  }
  u32 GetSortDepth(mth::Vector3& position, f32 direction, f32 far, u32& secondary) override {
    ++seen.sorts;
    seen.visibilityFlags.push_back(RX3_Renderer::Get()->GetVisibilityManager()->GetFlags());
    seen.farLimit = RX3_Renderer::Get()->GetFarLimit();
    return RX3_Object::GetSortDepth(position, direction, far, secondary);
  }

  ShadowRenderSeen seen;

 private:
  GRD_RenderElement* m_Element;
};

// The running renderer with one visibility volume holding the casters.
class RX3ShadowRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    pool = pipeline->GetShadowMapPool();
    visibility = renderer->GetVisibilityManager();
    ASSERT_NE(visibility, nullptr);
    visibility->InitVolumes(0, 1);
    visibility->RebuildScene(0);
    // an offscreen view's flags: portals and view distances, without bit 0x40
    visibility->PushFlags(0, 0x9);
  }
  void TearDown() override {
    for (auto& caster : casters) visibility->SetObjectVolumes(caster.get(), nullptr, 0);
    visibility->ApplyQueuedRequests();
    casters.clear();
    lights.clear();
    if (visibility) visibility->PopFlags();
    for (GRD_RenderElement* element : elements) element->Delete();
    for (GRD_GeometryBinding* binding : bindings) binding->Delete();
    if (renderer) {
      renderer->GetCurrentViewportRecord()->noLighting = 0;
      renderer->SetSunLight(nullptr);
    }
    rx3test::StopRenderer();
  }
  ShadowRenderCaster* AddCaster(const mth::Vector3& at, bool withElement = false) {
    GRD_RenderElement* element = nullptr;
    if (withElement) {
      GRD_GeometryBinding* binding = GRD_GeometryBinding::Create(0, 0, 0);
      element = GRD_RenderElement::Create({0, 0, 0, 0, 0, 0, false, false, false});
      element->SetGeometry(binding);
      bindings.push_back(binding);
      elements.push_back(element);
    }
    casters.push_back(std::make_unique<ShadowRenderCaster>(at, element));
    u16 root = 0;
    visibility->SetObjectVolumes(casters.back().get(), &root, 1);
    visibility->ApplyQueuedRequests();
    return casters.back().get();
  }
  // An orthographic view looking down -z over x, y in -10..10, depth 0..100 (view: identity).
  static void OrthoViewport(RX3_ShadowViewport& v, u32 x, u32 y, u32 size) {
    v = RX3_ShadowViewport();
    v.view.SetIdentity();
    v.x = x, v.y = y, v.width = v.height = size;
    v.left = v.bottom = -10.0f;
    v.right = v.top = 10.0f;
    v.nearPlane = 0.0f;
    v.farPlane = 100.0f;
    v.filterScale[0] = 0.001f, v.filterScale[1] = 0.002f, v.depthBias = 0.5f;
  }
  RX3_Light* AddLight(u8 type, u8 mode, u8 usage = 0) {
    lights.push_back(std::make_unique<RX3_Light>());
    RX3_Light* light = lights.back().get();
    light->SetType(type);
    light->SetLightFlags(RX3_Light::kDefaultFlags | RX3_Light::kLightFlagShadows);
    light->mf_ShadowLodDist = 1.0e6f;
    light->mu8_ShadowLevel = 0;
    light->mu8_ShadowMode = mode;
    light->mu8_Usage = usage;
    mth::Matrix44 m;
    m.SetIdentity();
    m.SetRow(3, {0.0f, 0.0f, 50.0f}, 1.0f);
    light->SetMatrix(m);
    if (RX3_Light::pt_Spot* spot = light->GetSpotRecord()) {
      spot->t_Far.f32_Radius = 100.0f;
      spot->f_BigAlpha = 0.7f;
    }
    if (RX3_Light::pt_BoxDir* box = light->GetBoxDirRecord()) box->t_Far = {20.0f, 60.0f, 20.0f};
    return light;
  }

  int m_Window = 0;
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  RX3_ShadowMapPool* pool = nullptr;
  RX3_VisibilityManager* visibility = nullptr;
  std::vector<std::unique_ptr<ShadowRenderCaster>> casters;
  std::vector<std::unique_ptr<RX3_Light>> lights;
  std::vector<GRD_RenderElement*> elements;
  std::vector<GRD_GeometryBinding*> bindings;
};

TEST_F(RX3ShadowRender, ViewportListsFitTheFramesBudget) {
  RX3_ShadowMap sun(pool, RX3_ShadowMap::kLevelSun, 512, 2048);
  RX3_ShadowMap pair(pool, RX3_ShadowMap::kLevelLow, 256, 256);
  sun.SetViewportCount(4);
  pair.SetViewportCount(2);
  for (u32 i = 0; i < 4; ++i) OrthoViewport(sun.m_Viewports[i], 0, 512 * i, 512);
  for (u32 i = 0; i < 2; ++i) OrthoViewport(pair.m_Viewports[i], 0, 0, 256);
  // 30 + 4 > 32: the sun gets none, the pair the last two
  pool->SetListsUsed(30);
  pipeline->BuildShadowViewportLists(&sun, 0);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(sun.m_Viewports[i].renderList, -1);
  pipeline->BuildShadowViewportLists(&pair, 0);
  EXPECT_EQ(pair.m_Viewports[0].renderList, 30);
  EXPECT_EQ(pair.m_Viewports[1].renderList, 31);
  EXPECT_EQ(pool->GetListsUsed(), 32u);
  // kept cascades take no list
  pool->SetListsUsed(0);
  sun.ResetRenderLists();
  sun.m_Rendered[1] = 1;
  pipeline->BuildShadowViewportLists(&sun, 0);
  EXPECT_EQ(sun.m_Viewports[0].renderList, 0);
  EXPECT_EQ(sun.m_Viewports[1].renderList, -1);
  EXPECT_EQ(sun.m_Viewports[2].renderList, 1);
  EXPECT_EQ(pool->GetListsUsed(), 3u);
  EXPECT_EQ(renderer->GetContextDepth(), 0u);
}

// Culling runs with the far distance 100000, the caster flags and the preserved view state,
// keeps to the viewport's square and the map's clip planes, sorts front to back and puts
// every setting back.
TEST_F(RX3ShadowRender, CullingCollectsTheViewportsCastersAndRestoresTheState) {
  ShadowRenderCaster* nearer = AddCaster({2.0f, 0.0f, 5.0f});
  ShadowRenderCaster* farther = AddCaster({1.0f, 0.0f, 50.0f});
  ShadowRenderCaster* outside = AddCaster({40.0f, 0.0f, 5.0f});
  ShadowRenderCaster* clipped = AddCaster({-5.0f, 0.0f, 20.0f});
  renderer->SetFarLimit(10.0f);  // the view's own far distance would lose the farther caster
  const u32 flags = visibility->GetFlags(), depth = visibility->GetFlagsDepth();
  visibility->SetVisibilityBits(0, 0);

  RX3_ShadowMap sun(pool, RX3_ShadowMap::kLevelSun, 512, 2048);
  sun.SetViewportCount(2);
  OrthoViewport(sun.m_Viewports[0], 0, 0, 512);
  OrthoViewport(sun.m_Viewports[1], 0, 512, 512);
  // viewport 1's clip planes keep 0 <= x <= 10
  RX3_ShadowCullVolume& volume = sun.m_CullVolumes[1];
  volume.valid = 1;
  volume.planeCount = 2;
  volume.planes[0][0] = -1.0f;
  volume.planes[1][0] = 1.0f;
  volume.planes[1][3] = -10.0f;
  volume.pointCount = 3;
  volume.points[0] = {0.0f, -10.0f, 0.0f};
  volume.points[1] = {0.0f, 10.0f, 0.0f};
  volume.points[2] = {10.0f, 0.0f, 0.0f};
  pool->SetListsUsed(0);
  pipeline->BuildShadowViewportLists(&sun, 0x40);

  ASSERT_EQ(sun.m_Viewports[0].renderList, 0);
  ASSERT_EQ(sun.m_Viewports[1].renderList, 1);
  const RX3_RenderList& all = pipeline->GetShadowCollector(0)->List;
  ASSERT_EQ(all.Count(), 3u);
  EXPECT_EQ(all.Get(0), nearer) << "front to back along the light";
  EXPECT_EQ(all.Get(1), clipped);
  EXPECT_EQ(all.Get(2), farther);
  const RX3_RenderList& half = pipeline->GetShadowCollector(1)->List;
  ASSERT_EQ(half.Count(), 2u);
  EXPECT_EQ(half.Find(clipped), -1);
  EXPECT_EQ(half.Find(outside), -1);
  EXPECT_EQ(all.Find(outside), -1);
  ASSERT_GT(nearer->seen.sorts, 0u);
  EXPECT_EQ(nearer->seen.farLimit, 100000.0f);
  EXPECT_EQ(nearer->seen.visibilityFlags.back(), 0x59u) << "caster flags and preserved state";

  EXPECT_EQ(renderer->GetFarLimit(), 10.0f);
  EXPECT_EQ(visibility->GetFlags(), flags);
  EXPECT_EQ(visibility->GetFlagsDepth(), depth);
  EXPECT_EQ(visibility->GetClipFrustumOverride(), nullptr);
  EXPECT_EQ(renderer->GetContextDepth(), 0u);
  renderer->SetFarLimit(100000.0f);
}

// DrawShadowMap: casters of the viewport's list through the shadow pass (elements through
// the executor's shadow draw, others through their own draw), with the pass's bias block,
// the mirror flag turned over under the mirrored-shadow setting and the nested-render
// counter raised; both put back after. Only non-sun maps take the frame stamp.
TEST_F(RX3ShadowRender, DrawShadowMapDrawsTheListsCastersThroughTheShadowPass) {
  ShadowRenderCaster* visual = AddCaster({0.0f, 0.0f, 5.0f});
  AddCaster({1.0f, 0.0f, 6.0f}, true);
  RX3_Light* spot = AddLight(RX3_Light::kTypeSpot, 2);
  RX3_AdvanceFrameCounter();
  RX3_Light* raw[1] = {spot};
  pool->AssignShadowMaps(raw, 1);
  RX3_ShadowMap* slot = spot->mpt_DynamicShadowMap;
  ASSERT_NE(slot, nullptr);
  slot->SetViewportCount(1);
  OrthoViewport(slot->m_Viewports[0], 0, 0, 256);
  slot->m_Flags &= ~RX3_ShadowMap::kFlagFloat;
  pool->SetListsUsed(0);
  pipeline->BuildShadowViewportLists(slot, 0);
  ASSERT_EQ(pipeline->GetShadowCollector(0)->List.Count(), 2u);

  renderer->SetMirroredShadows(true);
  const u8 flagByte = renderer->GetFlagByte();
  slot->m_DrawnStamp = 0;
  pd3d9::control::ClearCallLog();
  pipeline->DrawShadowMap(spot, slot);
  EXPECT_EQ(visual->seen.visualDraws, 1u);
  EXPECT_EQ(visual->seen.flagByte & RX3_Renderer::kFlagMirroredView,
            (flagByte & RX3_Renderer::kFlagMirroredView) ^ RX3_Renderer::kFlagMirroredView);
  EXPECT_EQ(visual->seen.nested, 1u);
  // plain depth, orthographic: (0, 5 b0, 500 b1, b2)
  EXPECT_FLOAT_EQ(visual->seen.bias[0], 0.0f);
  EXPECT_FLOAT_EQ(visual->seen.bias[1], 0.005f);
  EXPECT_FLOAT_EQ(visual->seen.bias[2], 1.0f);
  EXPECT_FLOAT_EQ(visual->seen.bias[3], 0.5f);
  EXPECT_EQ(renderer->GetFlagByte(), flagByte);
  EXPECT_EQ(renderer->GetNestedRenderCount(), 0u);
  EXPECT_EQ(renderer->GetContextDepth(), 0u);
  EXPECT_EQ(pipeline->ShadowMapPass()->light, spot);
  u32 shadowConstants = 0;
  for (const std::string& line : pd3d9::control::CallLogText())
    shadowConstants += line.rfind("SetVertexShaderConstantF(0, 7", 0) == 0 ? 1 : 0;
  EXPECT_EQ(shadowConstants, 1u) << "the element's shadow draw sets registers 0 to 6";
  EXPECT_EQ(slot->m_DrawnStamp, RX3_ShadowMapPool::DrawnFrameNumber());
  // without the setting the flag stays
  renderer->SetMirroredShadows(false);
  slot->m_DrawnStamp = 0;
  pipeline->DrawShadowMap(spot, slot);
  EXPECT_EQ(visual->seen.visualDraws, 2u);
  EXPECT_EQ(visual->seen.flagByte, flagByte);

  // a sun map keeps no stamp
  RX3_Light* sunLight = AddLight(RX3_Light::kTypeSun, 2);
  RX3_ShadowMap sun(pool, RX3_ShadowMap::kLevelSun, 512, 2048);
  sun.SetViewportCount(1);
  OrthoViewport(sun.m_Viewports[0], 0, 0, 512);
  pipeline->DrawShadowMap(sunLight, &sun);
  EXPECT_EQ(sun.m_DrawnStamp, 0u);
}

// The pipeline's step: which lights' maps get lists, by light and shadow mode.
TEST_F(RX3ShadowRender, StepQueuesMapsByShadowModeAndSkipsUnlitViews) {
  // in front of every light (they look along +y from (0, 0, 50))
  AddCaster({0.0f, 30.0f, 50.0f});
  RX3_Light* dynamicSpot = AddLight(RX3_Light::kTypeSpot, 2, 2);
  RX3_Light* staticSpot = AddLight(RX3_Light::kTypeSpot, 1, 1);
  RX3_Light* box = AddLight(RX3_Light::kTypeBox, 2, 3);
  RX3_Light* sun = AddLight(RX3_Light::kTypeSun, 2);
  sun->GetSunRecord()->cascadeCount = 0;
  renderer->SetSunLight(sun);
  RX3_RenderList list;
  for (auto& light : lights) list.Add(light.get());

  // unlit view: nothing at all
  renderer->GetCurrentViewportRecord()->noLighting = 1;
  RX3_AdvanceFrameCounter();
  pool->SetListsUsed(5);
  pipeline->RenderShadowMaps(list);
  EXPECT_EQ(pool->GetListsUsed(), 5u);
  EXPECT_EQ(dynamicSpot->mpt_DynamicShadowMap, nullptr);
  EXPECT_TRUE(box->GetLightFlags() & RX3_Light::kLightFlagForwardShadow);
  renderer->GetCurrentViewportRecord()->noLighting = 0;

  RX3_AdvanceFrameCounter();
  pipeline->RenderShadowMaps(list);
  EXPECT_FALSE(box->GetLightFlags() & RX3_Light::kLightFlagForwardShadow);
  ASSERT_NE(dynamicSpot->mpt_DynamicShadowMap, nullptr);
  ASSERT_NE(staticSpot->mpt_StaticShadowMap, nullptr);
  EXPECT_EQ(dynamicSpot->mpt_DynamicShadowMap->m_Viewports[0].renderList, 0);
  EXPECT_EQ(staticSpot->mpt_StaticShadowMap->m_Viewports[0].renderList, 1);
  EXPECT_EQ(box->mpt_DynamicShadowMap->m_Viewports[0].renderList, 2);
  EXPECT_EQ(pool->GetListsUsed(), 3u) << "a sun without cascades gets none";
  EXPECT_EQ(casters[0]->seen.visibilityFlags, (std::vector<u32>{0x59, 0x19, 0x59}))
      << "caster flag 0x40 for usages 2 and 3, not for 1";
  EXPECT_FALSE(staticSpot->mpt_StaticShadowMap->m_Flags & RX3_ShadowMap::kFlagToDraw);

  // next frame: the static map (0x2000 gone) is not queued; the dynamic ones are
  RX3_AdvanceFrameCounter();
  dynamicSpot->mpt_DynamicShadowMap->m_DrawnStamp = 0;
  box->mpt_DynamicShadowMap->m_DrawnStamp = 0;
  pipeline->RenderShadowMaps(list);
  EXPECT_EQ(staticSpot->mpt_StaticShadowMap->m_Viewports[0].renderList, -1);
  EXPECT_EQ(pool->GetListsUsed(), 2u);
  // a dynamic map already drawn in the frame is not culled again
  pool->SetListsUsed(0);
  dynamicSpot->mpt_DynamicShadowMap->ResetRenderLists();
  pipeline->RenderShadowMaps(list);
  EXPECT_EQ(dynamicSpot->mpt_DynamicShadowMap->m_Viewports[0].renderList, -1);
}

// The scene bounds the bounded-sphere path falls back on: the ones set, else the
// visibility manager's box of its objects (none while it is empty).
TEST_F(RX3ShadowRender, SceneBoundsAreTheSetOnesOrTheVisibilityBox) {
  renderer->ClearSceneBounds();
  mth::Vector3 low, high;
  EXPECT_FALSE(renderer->GetSceneBounds(low, high)) << "rebuilt scene: empty box";
  renderer->SetSceneBounds({-1.0f, -2.0f, -3.0f}, {4.0f, 5.0f, 6.0f});
  ASSERT_TRUE(renderer->GetSceneBounds(low, high));
  EXPECT_EQ(low.y, -2.0f);
  EXPECT_EQ(high.z, 6.0f);
  renderer->ClearSceneBounds();
}

}  // namespace
