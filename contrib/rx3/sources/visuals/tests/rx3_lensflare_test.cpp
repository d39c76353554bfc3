/*
 * Drives the lens flare through a running renderer and reads the results back from the device,
 * whose occlusion answers and failures the tests script. The fixture starts the renderer, makes
 * one flare on one scene object and installs an observer that records the device state of each
 * sprite's quad. A typical test places the source, restarts the smoothing, runs the flare pass
 * once to query and once to draw, then checks visibility or the recorded draws. The loading
 * service, the effect database and the scripted controls are global, so TearDown puts them back.
 * The last test covers the SH probe without a renderer.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/rx3_lensflare.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_shprobe.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/tests/refusingallocator.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace flarecontrol = pd3d9::control;

// The order of the techniques matters: the tests expect technique i to have index i, so rendering
// is 0 and the occlusion query is 1. The ifdef line is there for GRD_CollectDefines, which finds
// the dirt-texture define in it.
constexpr const char kLensFlareTestSource[] =
    "#ifdef USE_DIRT_TEXTURE\n#endif\n"
    "technique tech_LensFlare_Render { }\ntechnique tech_LensFlare_OcclQuery { }\n"
    "technique tech_LensFlare_RenderWireFrame { }\ntechnique tech_LensFlare_Picking { }\n"
    "technique tech_LensFlare_PickingZ { }\n";

// A loading service counting uses and releases (an object starts with no use).
class LensFlareTestLoader : public NullPreloader {
 public:
  // A first mention of an object creates its entry with 0, so the count becomes 1.
  void AddRef(void* object) override { ++uses[object]; }
  bool Release(void* object) override {
    ++releases[object];
    // True tells the caller that the last use is gone. An object without a recorded use goes from
    // 0 to -1 and also answers true, which is how a flare created by a test is freed by a single
    // Release.
    return --uses[object] <= 0;
  }
  std::map<void*, int> uses, releases;
};

// What one sprite drew with, read when its quad is drawn.
struct LensFlareTestDraw {
  std::array<std::array<f32, 4>, 4> placement;  // vertex c16 to c19
  std::array<f32, 4> colour;                    // pixel c0
  std::array<f32, 4> texCoords;                 // the quad's texture-coordinate register
  GRD_BlendState* blend;
  GRD_SamplerState* sampler1;
  GRD_Texture* texture0;
  GRD_Texture* texture1;
  // In word 0 the tests compare the low 11 bits with the effect identifier combined with the
  // technique shifted left by 7; in word 2 they look for the bits of the dirt define.
  u32 keyWords[4];
  bool compressedFlag;
};

class RX3LensFlare : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept so that TearDown can put it back; the interface set next is a member of this fixture
    // and dies with it.
    m_SavedLoader = loa::GetInterface();
    loa::SetInterface(&loader);
    // The shader identifiers are static and looked up once, so those of an earlier test would
    // otherwise survive into this one.
    RX3_LensFlare::ForgetShaders();
    GRD_EffectEntry* effect = GRD_AppendEffect(&m_Effects, "lighting/lensFlare.fx");
    ASSERT_NE(effect, nullptr);
    GRD_ParseTechniques(kLensFlareTestSource, effect);
    GRD_CollectDefines(kLensFlareTestSource, effect);
    // The database must be in place before the first flare is created, because that flare looks up
    // the effect, its techniques and the dirt define.
    GRD_SetEffectDatabase(&m_Effects);
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    device = renderer->GetDevice();
    // One frame with a view, so that the pipeline has a current collector.
    RenderViewRecord v = rx3test::PlainView();
    renderer->AddView(v);
    renderer->RunFrame(0, 0);
    // The frame is finished by the render thread, so the collector is looked at after waiting for
    // it.
    renderer->WaitRenderThread();
    ASSERT_NE(pipeline->GetCurrentCollector(), nullptr);
    renderer->PushContext()->SetColorTarget(0, renderer->GetBackBufferColor(), 0, 0);
    renderer->GetCurrentContext()->SetDepthTarget(renderer->GetBackBufferDepth());
    renderer->ApplyContext();
    // The camera at the origin looking down +z, a focal angle of 1 radian.
    mth::Matrix44 identity, projection;
    identity.SetIdentity();
    // The aspect of 640 / 480 gives the factor 0.75 in the placement test, and the angle of 1
    // radian gives tan(0.5) in the world-size test.
    projection.SetPerspectiveFov(1.0f, 640.0f / 480.0f, 0.1f, 1000.0f);
    renderer->UpdateViewMatrices(identity, projection);
    renderer->GetDefaultView()->SetMatrix(identity);
    renderer->GetDefaultView()->SetFieldOfView(1.0f);
    flare = static_cast<RX3_LensFlare*>(renderer->GetVisualManager()->CreateFromTemplate("LensFlare"));
    ASSERT_NE(flare, nullptr);
    object = new RX3_SceneObject();
    object->SetVisual(flare);
    PlaceSource(0.0f, 0.0f, 10.0f);
    RX3_SetScreenQuadObserver(&RX3LensFlare::Observe, this);
    // 100 visible pixels: unless a test says otherwise, the source counts as seen.
    flarecontrol::SetOcclusionResult(100);
    // Drops the calls made by the setup, so that the log holds just what the test causes.
    flarecontrol::ClearCallLog();
  }
  void TearDown() override {
    // The observer holds a pointer to this fixture and is taken out before anything else goes.
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    // The object points to the flare, so it goes before the flare's last release.
    delete object;
    // A test that released the flare itself has set the pointer to null.
    if (flare) flare->Release();
    renderer->SetHdr(false);
    renderer->SetCurrentPass(nullptr);
    rx3test::StopRenderer();
    for (RX3_Texture* texture : m_Textures) {
      // Prepare gives a texture a slot in the table, which must not keep a pointer to a deleted
      // texture.
      RX3_TextureTable::Unregister(texture);
      delete texture;
    }
    flarecontrol::SetOcclusionResult(1);
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Effects);
    // Clears the static identifiers again, since they belong to the database just freed.
    RX3_LensFlare::ForgetShaders();
    loa::SetInterface(m_SavedLoader);
  }

  // Called back while a sprite's quad is drawn, when its constants, textures and states are the
  // current ones. They are copied at once because the next sprite overwrites them.
  static void Observe(void* user) {
    auto* self = static_cast<RX3LensFlare*>(user);
    pd3d9::IDirect3DDevice9* d3d = self->device->GetD3DDevice();
    LensFlareTestDraw draw{};
    // The placement matrix takes four registers, one for each row kept here: c16, c17, c18 and
    // c19.
    for (u32 i = 0; i < 4; ++i) draw.placement[i] = flarecontrol::VertexConstantOf(d3d, 16 + i);
    draw.colour = flarecontrol::PixelConstantOf(d3d, 0);
    draw.texCoords = flarecontrol::VertexConstantOf(d3d, self->device->GetQuadConstantRegister());
    draw.blend = self->device->GetBlendState();
    draw.sampler1 = self->device->GetStageSampler(1);
    draw.texture0 = self->device->GetStageTexture(0);
    draw.texture1 = self->device->GetStageTexture(1);
    std::memcpy(draw.keyWords, self->device->GetBoundKeyWords(), sizeof(draw.keyWords));
    draw.compressedFlag = (self->device->GetFlags() & GRD_Device::kFlagCompressedPosition) != 0;
    self->draws.push_back(draw);
  }

  void PlaceSource(f32 x, f32 y, f32 z) {
    mth::Matrix44 world;
    world.SetIdentity();
    // Vectors are rows here, so the translation is in row 3 of the matrix.
    world.m[3][0] = x;
    world.m[3][1] = y;
    world.m[3][2] = z;
    object->SetMatrix(world);
  }
  // The flare as the lens-flare pass meets it, with the query switch given.
  void RunFlarePass(u32 querySwitch) {
    // The same pass either issues the query (1) or draws the elements (0), so the switch must be
    // set before the flare is updated.
    pipeline->LensFlarePass()->SetQuerySwitch(querySwitch);
    renderer->SetCurrentPass(pipeline->LensFlarePass());
    flare->FrameUpdate(Keel::ToRef32(object));
  }
  // One frame's query, then the draw with its answer.
  void Render() {
    // The query goes first, so that the draw after it reads the answer for the present source
    // position.
    RunFlarePass(1);
    RunFlarePass(0);
  }
  // A texture with a device texture and ten uses, so that no release frees it.
  RX3_Texture* Loaded() {
    auto* texture = new RX3_Texture();
    GRD_TextureDesc desc = {0, 4, 4, GRD_TexFormatWord(1, 1, 1, 0), 0};
    texture->SetDeviceTexture(GRD_CreateTexture(&desc));
    // Written straight into the map: a release takes the count to 9, not 0, so the texture stays
    // readable for the checks and TearDown deletes it.
    loader.uses[texture] = 10;
    m_Textures.push_back(texture);
    return texture;
  }
  static std::vector<flarecontrol::LoggedCall> Calls(const std::string& name) {
    std::vector<flarecontrol::LoggedCall> out;
    for (const flarecontrol::LoggedCall& c : flarecontrol::CallLog())
      if (c.name == name) out.push_back(c);
    return out;
  }
  // Restart smoothing, so that the next render takes its visibility at once.
  void Restart() { flare->SetDirty(object); }

  int m_Window = 0;
  loa::Interface* m_SavedLoader = nullptr;
  GRD_EffectDatabase m_Effects{};
  std::vector<RX3_Texture*> m_Textures;
  LensFlareTestLoader loader;
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  GRD_Device* device = nullptr;
  RX3_LensFlare* flare = nullptr;
  RX3_SceneObject* object = nullptr;
  std::vector<LensFlareTestDraw> draws;
};

void LensFlareExpectRow(const std::array<f32, 4>& got, std::array<f32, 4> want, const char* what) {
  for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " component " << i;
}

// Every field of the element has the value a new element gets.
bool LensFlareIsDefault(const RX3_LensFlareElement& e) {
  const u8 white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  return !e.texture && !e.dirtTexture && e.flags == 0 && e.blendPreset == 1 && e.sizeCentre == 0.5f &&
         e.sizeEdge == 0.5f && e.axisPosition == 0.0f && e.edgeFade == 1.0f && e.brightness == 1.0f &&
         std::memcmp(e.colour, white, 4) == 0 && e.alphaCentre == 1.0f && e.alphaEdge == 1.0f &&
         e.widthCentre == 1.0f && e.widthEdge == 1.0f && e.pivotX == 0.0f && e.pivotY == 0.0f && e.rotation == 0.0f;
}

}  // namespace

// ---- construction and shaders ----

TEST_F(RX3LensFlare, ANewFlareHasTheDefaultsAndTheSharedShaders) {
  EXPECT_EQ(flare->GetKind(), RX3_Visual::kKindLensFlare);
  EXPECT_EQ(flare->GetFlags(), 0u);
  EXPECT_EQ(*flare->FadeInStart(), 1.0f);
  EXPECT_EQ(*flare->FadeInEnd(), 5.0f);
  EXPECT_EQ(*flare->FadeOutStart(), 100.0f);
  EXPECT_EQ(*flare->FadeOutEnd(), 200.0f);
  EXPECT_FLOAT_EQ(flare->GetSmoothing(), 0.1f);
  EXPECT_EQ(flare->GetCurve(), nullptr);
  EXPECT_EQ(flare->GetBaseIntensity(), 1.0f);
  EXPECT_EQ(flare->GetCurrentIntensity(), 1.0f);
  EXPECT_EQ(flare->GetFlareElementCount(), 0u);
  for (u32 s = 0; s < RX3_LensFlare::kViewSlots; ++s) {
    // -1 stands for a slot without a query.
    EXPECT_EQ(flare->GetQuery(s), -1);
    EXPECT_EQ(flare->GetVisibility(s), 0.0f);
  }
  EXPECT_EQ(flare->ComputeVertexFormat(), 0u);
  EXPECT_EQ(flare->GetMaterialFlags(nullptr, object), 0x20u);
  EXPECT_TRUE(flare->NeedsUpdate());
  EXPECT_EQ(flare->GetTemplate(), RX3_GetVisualKindTemplate(RX3_VisualKindId::kLensFlare));

  const GRD_EffectID effect = RX3_LensFlare::GetEffect();
  ASSERT_NE(effect, GRD_EffectID::kNone);
  // Holds because the test source declares the techniques in the order of their indices.
  for (u32 i = 0; i < RX3_LensFlare::kTechCount; ++i) EXPECT_EQ(RX3_LensFlare::GetTechnique(i), i);
  EXPECT_FALSE(RX3_LensFlare::GetDirtDefine().IsEmpty());

  // A second flare does not look them up again: with the effect gone from the database
  // the identifiers stay.
  GRD_EffectDatabase empty{};
  GRD_SetEffectDatabase(&empty);
  RX3_Visual* second = renderer->GetVisualManager()->CreateFromTemplate("LensFlare");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(RX3_LensFlare::GetEffect(), effect);
  EXPECT_EQ(RX3_LensFlare::GetTechnique(RX3_LensFlare::kTechOcclQuery), 1u);
  second->Release();
  // The empty database is a local variable, so the global pointer must leave it before the test
  // returns.
  GRD_SetEffectDatabase(&m_Effects);
}

// ---- pass dispatch ----

TEST_F(RX3LensFlare, TheDepthPassesCollectAndTheFlarePassQueriesOrDraws) {
  RX3_RenderListCollector* collector = pipeline->GetCurrentCollector();
  RX3_LensFlareElement* element = nullptr;
  ASSERT_TRUE(flare->SetElementCount(1));
  element = flare->GetFlareElement(0);
  ASSERT_NE(element, nullptr);
  for (RX3_Pass* pass :
       {static_cast<RX3_Pass*>(pipeline->ZColorPass()), static_cast<RX3_Pass*>(pipeline->ZPrepass())}) {
    // Cleared for each pass, so that the one entry found afterwards was added by this pass and not
    // by the one before.
    collector->FlareList.Clear();
    renderer->SetCurrentPass(pass);
    object->DrawWithVisual();
    ASSERT_EQ(collector->FlareList.Count(), 1u);
    EXPECT_EQ(collector->FlareList.Get(0), object);
  }
  collector->FlareList.Clear();

  // Other passes do nothing.
  flarecontrol::ClearCallLog();
  renderer->SetCurrentPass(pipeline->GBufferPass());
  object->DrawWithVisual();
  renderer->SetCurrentPass(nullptr);
  object->DrawWithVisual();
  EXPECT_EQ(collector->FlareList.Count(), 0u);
  EXPECT_TRUE(flarecontrol::CallLog().empty());

  // Switch on: one query in the view's slot, with the occlusion technique, no colour
  // writes, no culling and the unit cube.
  renderer->SetCullMode(true, false);
  flarecontrol::ClearCallLog();
  RunFlarePass(1);
  EXPECT_GE(flare->GetQuery(0), 0);
  // One occlusion query is issued twice, once to begin counting and once to end it.
  EXPECT_EQ(Calls("Issue").size(), 2u);
  // The technique index sits above the 7 bits of the effect: the occlusion technique is 1, which
  // adds 128 to the effect identifier.
  EXPECT_EQ(device->GetBoundKeyWords()[0] & 0x7FF, RX3_LensFlare::GetEffect() | (RX3_LensFlare::kTechOcclQuery << 7));
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(20));
  EXPECT_EQ(device->GetCullMode(), 0u);
  EXPECT_EQ(flarecontrol::RenderStateOf(device->GetD3DDevice(), pd3d9::D3DRS_CULLMODE), u32(pd3d9::D3DCULL_NONE));
  EXPECT_EQ(Calls("DrawIndexedPrimitive").size() + Calls("DrawPrimitive").size(), 1u);
  // The cube is not a screen quad, so the observer sees nothing of it.
  EXPECT_TRUE(draws.empty());
  // world x view x projection, transposed, in c0 to c3: the source's clip position is
  // column 3 of the world matrix through the projection: w = 10.
  const std::array<f32, 4> c3 = flarecontrol::VertexConstantOf(device->GetD3DDevice(), 3);
  EXPECT_NEAR(c3[3], 10.0f, 1e-4f);

  // Switch off: the elements draw.
  flarecontrol::ClearCallLog();
  RunFlarePass(0);
  // One element gives one quad, and this run issues no new query.
  EXPECT_EQ(draws.size(), 1u);
  EXPECT_TRUE(Calls("Issue").empty());
}

TEST_F(RX3LensFlare, TheDeferredDepthPassCollectsAndQueriesThroughTheRealPasses) {
  RX3_RenderListCollector* collector = pipeline->GetCurrentCollector();
  collector->FlareList.Clear();
  RX3_RenderList opaque;
  opaque.Append(object);
  // Starts at 0, so that the 1 found after DrawList shows that drawing the depth list itself ran
  // the query step.
  pipeline->LensFlarePass()->SetQuerySwitch(0);
  flarecontrol::ClearCallLog();
  pipeline->DrawList(pipeline->ZColorPass(), "ZColor", opaque);
  ASSERT_EQ(collector->FlareList.Count(), 1u);
  EXPECT_EQ(pipeline->LensFlarePass()->GetQuerySwitch(), 1u);
  EXPECT_GE(flare->GetQuery(0), 0);
  EXPECT_EQ(Calls("Issue").size(), 2u);
  // The list holds a plain pointer to the object, which TearDown deletes.
  collector->FlareList.Clear();
}

// ---- visibility ----

TEST_F(RX3LensFlare, VisibilityFollowsTheQueryAndSmoothsPerRender) {
  // Visible (100 pixels): 10 % of the way per render.
  Render();
  // Smoothing is 0.1, so a render moves a tenth of the remaining way to the target 1: 0 + 0.1 x 1
  // = 0.1, then 0.1 + 0.1 x 0.9 = 0.19.
  EXPECT_NEAR(flare->GetVisibility(0), 0.1f, 1e-6f);
  Render();
  EXPECT_NEAR(flare->GetVisibility(0), 0.19f, 1e-6f);

  // A result not yet available counts as visible.
  flarecontrol::SetOcclusionResult(0, 1000);
  Restart();
  Render();
  EXPECT_EQ(flare->GetVisibility(0), 1.0f);
  EXPECT_EQ(flare->GetFlags() & RX3_LensFlare::kRestart, 0u) << "the restart is used up";

  // Hidden (0 pixels): after SetDirty the first render takes 0 at once.
  flarecontrol::SetOcclusionResult(0);
  Restart();
  // SetDirty itself fills the slots with the base intensity, here 1; the hidden answer arrives
  // with the next render.
  EXPECT_EQ(flare->GetVisibility(0), 1.0f);
  Render();
  EXPECT_EQ(flare->GetVisibility(0), 0.0f);
  EXPECT_EQ(flare->GetVisibility(1), 1.0f) << "other view slots keep theirs";
}

// Without a query the target is 0, so each render keeps nine tenths of the visibility and the
// flare fades out instead of vanishing at once.
TEST_F(RX3LensFlare, ANeverQueriedSlotDecaysToNothingDrawn) {
  ASSERT_TRUE(flare->SetElementCount(1));
  flare->SetVisibility(0, 1.0f);
  ASSERT_EQ(flare->GetQuery(0), -1);
  RunFlarePass(0);
  EXPECT_NEAR(flare->GetVisibility(0), 0.9f, 1e-6f);
  EXPECT_EQ(draws.size(), 1u);
  // After these, 61 renders have run since the visibility was 1, which leaves 0.9 to the power of
  // 61, about 0.0016.
  for (u32 i = 0; i < 60; ++i) RunFlarePass(0);
  EXPECT_LT(flare->GetVisibility(0), RX3_LensFlare::kMinAlpha);
  // Drops the sprites of the fading phase, so that the final run is judged alone.
  draws.clear();
  RunFlarePass(0);
  EXPECT_TRUE(draws.empty());
}

TEST_F(RX3LensFlare, ThePoolGivingNoQueryLeavesTheSlotEmpty) {
  // With creation failing, the pool has just the queries it already holds, and the loop below can
  // empty it.
  flarecontrol::ScriptFailure("CreateQuery", pd3d9::D3DERR_OUTOFVIDEOMEMORY, 100000);
  // Take every query the pool holds (it cannot grow); then the flare gets none.
  u32 taken = 0;
  while (taken <= GRD_Device::kMaxQueries && device->AllocQuery() >= 0) ++taken;
  // The loop may count one past the maximum, so a pool that never ran dry fails here instead of
  // looping on.
  ASSERT_LE(taken, GRD_Device::kMaxQueries);
  flarecontrol::ClearCallLog();
  RunFlarePass(1);
  EXPECT_EQ(flare->GetQuery(0), -1);
  EXPECT_TRUE(Calls("Issue").empty());
  // Takes the scripted failure away, so that it does not reach the tests that follow.
  flarecontrol::ResetControls();
}

TEST_F(RX3LensFlare, EveryFrameGivesItsQueriesBackSoAFlareQueriesForAsLongAsItRuns) {
  // One query a frame: 3,000 frames (50 s at 60 frames a second) are twice the pool.
  for (u32 frame = 0; frame < 3000; ++frame) {
    // The scene brackets matter: queries go back to the pool with the frame, and without that the
    // pool would run out during the loop.
    renderer->BeginScene();
    RunFlarePass(1);
    ASSERT_GE(flare->GetQuery(0), 0) << "frame " << frame;
    renderer->EndScene();
  }
  EXPECT_LE(device->GetQueryCount(), GRD_Device::kQueryBatch) << "the pool never grew past its first batch";
}

// Bit 0x2 turns on the fade-in between 1 and 5, bit 0x4 the fade-out between 100 and 200. At
// distance 3 the first gives (3 - 1) / (5 - 1) = 0.5; at 150 the second gives (200 - 150) / 100 =
// 0.5. Without the bits the distance has no effect.
TEST_F(RX3LensFlare, DistanceFlagsFadeTheFlare) {
  struct Case {
    u32 flags;
    f32 distance;
    f32 fade;
  };
  const Case cases[] = {{0, 0.5f, 1.0f},   {0, 500.0f, 1.0f},  {0x2, 0.5f, 0.0f}, {0x2, 3.0f, 0.5f},
                        {0x2, 6.0f, 1.0f}, {0x4, 50.0f, 1.0f}, {0x4, 150.0f, 0.5f}, {0x4, 250.0f, 0.0f},
                        {0x6, 3.0f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " distance " << c.distance);
    flare->SetFlags(c.flags);
    PlaceSource(0.0f, 0.0f, c.distance);
    // With the smoothing restarted the first render takes its target whole, so the visibility read
    // below is the distance fade itself.
    Restart();
    Render();
    EXPECT_NEAR(flare->GetVisibility(0), c.fade, 1e-5f);
  }
}

// ---- intensity ----

TEST_F(RX3LensFlare, IntensityRecordsAreClampedAndPushedAsSetRecords) {
  struct Case {
    u32 id;
    u8 kind;
    f32 value;
    u32 answer;
    f32 stored;
  };
  const f32 nan = std::nanf("");
  // Values are clamped to 0 to 1, and a NaN is stored as 0. A record of another kind (2) or
  // another id (7) answers 0 and leaves the intensity at the 0.7 set before it.
  const Case cases[] = {{255, RX3_Renderer::kRecordSet, 1.7f, 1, 1.0f},
                        {255, RX3_Renderer::kRecordSet, -0.3f, 1, 0.0f},
                        {255, RX3_Renderer::kRecordSet, 0.25f, 1, 0.25f},
                        {255, RX3_Renderer::kRecordSet, nan, 1, 0.0f},
                        {255, 2, 0.5f, 0, 0.7f},
                        {7, RX3_Renderer::kRecordSet, 0.5f, 0, 0.7f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " value " << c.value);
    // Laid out as the render side reads it: the value starts at byte 12, after the header, and the
    // whole record is 16 bytes long.
    struct {
      RX3_Renderer::CommandHeader header;
      f32 value;
    } record = {{flare, c.id, c.kind, 12, 16}, 0.7f};
    flare->Execute(reinterpret_cast<CommandRecord*>(&record));  // a known start
    record.value = c.value;
    EXPECT_EQ(flare->Execute(reinterpret_cast<CommandRecord*>(&record)), c.answer);
    // A refused record could not set the known start either, since it has the wrong id or kind
    // both times. A valid record stores 0.7 first, then the refused one is run again and must
    // leave it there.
    if (c.answer == 0) {
      struct {
        RX3_Renderer::CommandHeader header;
        f32 value;
      } start = {{flare, 255, RX3_Renderer::kRecordSet, 12, 16}, 0.7f};
      flare->Execute(reinterpret_cast<CommandRecord*>(&start));
      EXPECT_EQ(flare->Execute(reinterpret_cast<CommandRecord*>(&record)), 0u);
    }
    EXPECT_EQ(flare->GetBaseIntensity(), c.stored);
    EXPECT_EQ(flare->GetCurrentIntensity(), c.stored);
  }

  // PushIntensity queues the 16-byte record for the render side.
  struct Capture : CommandRecordVisitor {
    // Visits each queued record and copies those aimed at the flare given as context. It answers
    // false for all of them, so the result is read from the two vectors.
    bool Matches(CommandRecord* record, void* context) override {
      if (record->target.Get() == context) {
        const auto& h = *reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
        f32 v;
        // Copied as bytes, because the record is reached through a pointer to another type.
        std::memcpy(&v, reinterpret_cast<const u8*>(record) + 12, 4);
        headers.push_back({h.id, h.kind, h.dataOffset, h.length});
        values.push_back(v);
      }
      return false;
    }
    struct Header {
      u32 id;
      u8 kind, dataOffset;
      u16 length;
    };
    std::vector<Header> headers;
    std::vector<f32> values;
  } capture;
  RX3_LensFlare::PushIntensity(flare, 0.4f);
  renderer->VisitObjectCommands(&capture, flare);
  ASSERT_EQ(capture.headers.size(), 1u);
  EXPECT_EQ(capture.headers[0].id, 255u);
  EXPECT_EQ(capture.headers[0].kind, RX3_Renderer::kRecordSet);
  EXPECT_EQ(capture.headers[0].dataOffset, 12u);
  EXPECT_EQ(capture.headers[0].length, 16u);
  EXPECT_EQ(capture.values[0], 0.4f);
  // The queued record points to the flare, so it is removed before the flare goes.
  renderer->PurgeObjectCommands(flare);
}

TEST_F(RX3LensFlare, SimulateScalesTheBaseByTheCurveAtItsTime) {
  flare->Simulate(object, 0.5f);
  EXPECT_EQ(flare->GetCurveTime(), 0.0f) << "no curve, no time";
  EXPECT_EQ(flare->GetCurrentIntensity(), 1.0f);

  // A linear curve from 0 to 1 over two seconds.
  mth::CurveKey keys[2] = {{0.0f, 0.0f, 0.0f, 0.0f, mth::Curve::kLinear},
                           {1.0f, 1.0f, 0.0f, 0.0f, mth::Curve::kLinear}};
  mth::Curve source = {0.0f, 2.0f, 0.0f, 1.0f, 2, keys, 0, -1.0f, nullptr};
  mth::Curve* curve = mth::Curve::Clone(&source);
  ASSERT_NE(curve, nullptr);
  flare->SetCurve(curve);
  // SetCurve takes one use of the curve; the flare gives it back on its last release.
  EXPECT_EQ(loader.uses[curve], 1);
  struct {
    RX3_Renderer::CommandHeader header;
    f32 value;
  } record = {{flare, 255, RX3_Renderer::kRecordSet, 12, 16}, 0.5f};
  // Sets the base intensity to 0.5, the factor applied to the curve's value from here on.
  flare->Execute(reinterpret_cast<CommandRecord*>(&record));
  flare->Simulate(object, 0.5f);
  flare->Simulate(object, 1.0f);
  EXPECT_FLOAT_EQ(flare->GetCurveTime(), 1.5f);
  EXPECT_FLOAT_EQ(flare->GetCurrentIntensity(), curve->Evaluate(1.5f) * 0.5f);
  // The steps add up to 0.5 + 1.0 = 1.5 of the curve's 2 seconds, so the line stands at 0.75, and
  // 0.75 x 0.5 = 0.375.
  EXPECT_NEAR(flare->GetCurrentIntensity(), 0.375f, 1e-5f);

  // SetDirty restarts the animation and the smoothing at the base intensity.
  flare->SetDirtyByte(0);
  flare->SetDirty(object);
  EXPECT_EQ(flare->GetCurveTime(), 0.0f);
  EXPECT_EQ(flare->GetCurrentIntensity(), 0.5f);
  // All view slots are set, not just the one in use, so no view starts from an old visibility.
  for (u32 s = 0; s < RX3_LensFlare::kViewSlots; ++s) EXPECT_EQ(flare->GetVisibility(s), 0.5f);
  EXPECT_NE(flare->GetFlags() & RX3_LensFlare::kRestart, 0u);
  // The byte was set to 0 just before SetDirty and is still 0: the flare's SetDirty restarts it
  // without touching that byte.
  EXPECT_EQ(flare->GetDirty(), 0u);
  // The curve goes with the flare's last release (TearDown).
}

// ---- elements ----

TEST_F(RX3LensFlare, ASourceBehindTheCameraOrAFadedElementDrawsNothing) {
  ASSERT_TRUE(flare->SetElementCount(2));
  flare->GetFlareElement(0)->texture = Loaded();
  flare->GetFlareElement(0)->blendPreset = 5;
  // Gets a blend preset and textures different from the first element's, so that any binding made
  // for it would show up in the device state.
  RX3_LensFlareElement& faded = *flare->GetFlareElement(1);
  faded.alphaCentre = 0.001f;  // below 1/255
  faded.blendPreset = 7;
  faded.texture = Loaded();
  faded.dirtTexture = Loaded();
  Restart();
  Render();
  // An element below the smallest alpha is skipped before its states are bound, not just drawn
  // invisibly.
  ASSERT_EQ(draws.size(), 1u) << "only the element of full alpha";
  // The faded element, drawn last, bound nothing of its own.
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(5));
  EXPECT_NE(device->GetStageTexture(0), faded.texture->GetDeviceTexture());
  EXPECT_NE(device->GetStageTexture(1), faded.dirtTexture->GetDeviceTexture());

  PlaceSource(0.0f, 0.0f, -10.0f);
  Restart();
  draws.clear();
  Render();
  // The query still answers visible, so the missing sprites come from the source's position and
  // not from a faded visibility.
  EXPECT_GT(flare->GetVisibility(0), 0.0f);
  EXPECT_TRUE(draws.empty());
}

TEST_F(RX3LensFlare, ThePlacementMatrixReachesC16To19Transposed) {
  ASSERT_TRUE(flare->SetElementCount(1));
  RX3_LensFlareElement& e = *flare->GetFlareElement(0);
  e.sizeCentre = 0.5f;
  // The width factor divides the height: the size 0.5 stays for x and becomes 0.5 / 2 = 0.25 for
  // y.
  e.widthCentre = 2.0f;
  e.rotation = 90.0f;
  e.pivotX = 0.2f;
  e.pivotY = 0.1f;
  e.blendPreset = 5;
  Restart();
  Render();
  ASSERT_EQ(draws.size(), 1u);
  // T(0.2, 0.1) x S(0.5, 0.25) x R(90 degrees) x A(1 / aspect = 0.75, to (0.5, 0.5)).
  LensFlareExpectRow(draws[0].placement[0], {0.0f, 0.1875f, 0.0f, 0.51875f}, "c16");
  // The pivot (0.2, 0.1) is scaled to (0.1, 0.025) and turned to (0.025, -0.1). The aspect then
  // shrinks x to 0.01875, and the move to the centre gives (0.51875, 0.4), the last components of
  // c16 and c17.
  LensFlareExpectRow(draws[0].placement[1], {-0.5f, 0.0f, 0.0f, 0.4f}, "c17");
  LensFlareExpectRow(draws[0].placement[2], {0.0f, 0.0f, 1.0f, 0.0f}, "c18");
  LensFlareExpectRow(draws[0].placement[3], {0.0f, 0.0f, 0.0f, 1.0f}, "c19");
  EXPECT_EQ(draws[0].blend, renderer->GetBlendState(5));
  EXPECT_FALSE(draws[0].compressedFlag);
  EXPECT_EQ(draws[0].keyWords[0] & 0x7FF, RX3_LensFlare::GetEffect() | (RX3_LensFlare::kTechRender << 7));
  // Texture coordinates (0, 1) to (1, 0): scale (1, -1), origin (0, 1).
  LensFlareExpectRow(draws[0].texCoords, {1.0f, -1.0f, 0.0f, 1.0f}, "texture coordinates");
}

// An element that follows the axis lies on the line from the source through the screen centre, and
// its axis position says where: -1 at the source, 0 at the centre, 1 on the opposite side.
TEST_F(RX3LensFlare, FollowingTheAxisMirrorsLeftOfTheCentreAndKeepsTheCentreDefined) {
  ASSERT_TRUE(flare->SetElementCount(2));
  for (u32 i = 0; i < 2; ++i) {
    flare->GetFlareElement(i)->flags = RX3_LensFlareElement::kFollowAxis;
    flare->GetFlareElement(i)->axisPosition = i ? 1.0f : -1.0f;
  }
  // The source right of the centre: position -1 (the source) is right, +1 left.
  PlaceSource(3.0f, 0.0f, 10.0f);
  Restart();
  Render();
  ASSERT_EQ(draws.size(), 2u);
  LensFlareExpectRow(draws[0].texCoords, {1.0f, -1.0f, 0.0f, 1.0f}, "right: as it is");
  // Mirroring flips both axes: the scale (1, -1) from (0, 1) becomes (-1, 1) from (1, 0).
  LensFlareExpectRow(draws[1].texCoords, {-1.0f, 1.0f, 1.0f, 0.0f}, "left: mirrored");

  // At the centre the angle is 0: the same placement as without the bit.
  PlaceSource(0.0f, 0.0f, 10.0f);
  Restart();
  draws.clear();
  Render();
  ASSERT_EQ(draws.size(), 2u);
  // Only the first element loses the bit. The draws are not cleared, so its second sprite becomes
  // entry 2, to be compared with entry 0.
  flare->GetFlareElement(0)->flags = 0;
  Restart();
  Render();
  ASSERT_EQ(draws.size(), 4u);
  for (u32 r = 0; r < 4; ++r)
    for (u32 k = 0; k < 4; ++k) {
      // At the centre the direction has length 0, and an angle derived from it by division would
      // show up here as a value that is not finite.
      EXPECT_TRUE(std::isfinite(draws[0].placement[r][k]));
      EXPECT_EQ(draws[0].placement[r][k], draws[2].placement[r][k]) << r << "," << k;
    }
  LensFlareExpectRow(draws[0].texCoords, {1.0f, -1.0f, 0.0f, 1.0f}, "centre: not mirrored");
}

TEST_F(RX3LensFlare, WorldSizeDividesByDepthTimesTanHalfFov) {
  ASSERT_TRUE(flare->SetElementCount(2));
  // Element 0 keeps the plain screen size and serves as the reference; the two differ in nothing
  // but this bit.
  flare->GetFlareElement(1)->flags = RX3_LensFlareElement::kWorldSize;
  Restart();
  Render();
  ASSERT_EQ(draws.size(), 2u);
  // The source is 10 deep and half the focal angle is 0.5 radian, so the world-sized sprite is
  // smaller by 10 x tan(0.5), about 5.46.
  const f32 expected = draws[0].placement[0][0] / (10.0f * std::tan(0.5f));
  EXPECT_NEAR(draws[1].placement[0][0], expected, 1e-6f);
}

TEST_F(RX3LensFlare, DirtTexturesAndThePackedLightBufferChangeTheBindings) {
  ASSERT_TRUE(flare->SetElementCount(2));
  RX3_Texture* main = Loaded();
  RX3_Texture* dirt = Loaded();
  flare->GetFlareElement(0)->texture = main;
  flare->GetFlareElement(1)->texture = main;
  flare->GetFlareElement(1)->dirtTexture = dirt;
  for (u32 i = 0; i < 2; ++i) {
    RX3_LensFlareElement& e = *flare->GetFlareElement(i);
    // Bytes become fractions and are multiplied by the brightness: 255 gives 1 x 2 = 2, and 51
    // gives 0.2 x 2 = 0.4. The fourth byte is 7 to show that it plays no part, since the alpha
    // drawn is 1.
    e.colour[0] = 255;
    e.colour[1] = 51;
    e.colour[2] = 0;
    e.colour[3] = 7;
    e.brightness = 2.0f;
  }
  Restart();
  Render();
  ASSERT_EQ(draws.size(), 2u);
  const GRD_DefineMask dirtDefine = RX3_LensFlare::GetDirtDefine();
  // The define is a bit mask of the shader key, so the dirt variant is recognised by its bit in
  // word 2.
  const auto hasDirt = [&](const LensFlareTestDraw& d) { return (d.keyWords[2] & dirtDefine.low) != 0; };
  EXPECT_EQ(draws[0].texture0, main->GetDeviceTexture());
  EXPECT_FALSE(hasDirt(draws[0]));
  EXPECT_EQ(draws[1].texture1, dirt->GetDeviceTexture());
  EXPECT_EQ(draws[1].sampler1, renderer->GetSamplerPreset(5));
  EXPECT_TRUE(hasDirt(draws[1]));
  LensFlareExpectRow(draws[0].colour, {2.0f, 0.4f, 0.0f, 1.0f}, "colour");

  renderer->SetHdr(true);
  draws.clear();
  Restart();
  Render();
  ASSERT_EQ(draws.size(), 2u);
  // With the packed light buffer the colour is a quarter, 2 to 0.5 and 0.4 to 0.1, while alpha
  // stays 1.
  LensFlareExpectRow(draws[0].colour, {0.5f, 0.1f, 0.0f, 1.0f}, "packed light buffer");
}

// ---- element list, copies and release ----

TEST_F(RX3LensFlare, ElementCountReleasesDroppedTexturesAndDefaultsNewOnes) {
  ASSERT_TRUE(flare->SetElementCount(3));
  RX3_Texture* a = Loaded();
  RX3_Texture* b = Loaded();
  flare->GetFlareElement(0)->texture = a;
  flare->GetFlareElement(2)->dirtTexture = b;
  // Leaves a trace in the third element, which must be gone when that slot is used again further
  // down.
  flare->GetFlareElement(2)->sizeEdge = 9.0f;
  EXPECT_EQ(flare->GetFlareElement(3), nullptr);
  EXPECT_EQ(flare->GetFlareElement(100), nullptr);

  // Prepare enters the main and the dirt textures of the elements into the texture table.
  flare->Prepare();
  EXPECT_GE(a->GetTableSlot(), 0);
  EXPECT_GE(b->GetTableSlot(), 0);

  const RX3_LensFlareElement* storage = flare->GetFlareElement(0);
  ASSERT_TRUE(flare->SetElementCount(0));
  EXPECT_EQ(loader.releases[a], 1);
  EXPECT_EQ(loader.releases[b], 1);
  // Shrinking releases the textures but keeps the storage, so the count is 0 while there is still
  // room for 3.
  EXPECT_EQ(flare->GetElementCapacity(), 3u);
  ASSERT_TRUE(flare->SetElementCount(2));
  EXPECT_EQ(flare->GetFlareElement(0), storage) << "the array is kept";
  EXPECT_TRUE(LensFlareIsDefault(*flare->GetFlareElement(1)));
  EXPECT_EQ(flare->GetFlareElement(0)->texture, nullptr);
  EXPECT_EQ(flare->GetFlareElement(0)->blendPreset, 1u);

  // 5 is more than the room for 3, so this time the array is replaced by a larger one.
  ASSERT_TRUE(flare->SetElementCount(5));
  EXPECT_EQ(flare->GetElementCapacity(), 5u);
  EXPECT_TRUE(LensFlareIsDefault(*flare->GetFlareElement(2))) << "no value of the dropped element stays";
  EXPECT_TRUE(LensFlareIsDefault(*flare->GetFlareElement(4)));

  // Growing without memory changes nothing.
  flare->GetFlareElement(4)->rotation = 12.0f;
  {
    memtest::RefusingAllocator refusing;
    // The very first allocation fails, so the old array, its count and its values must all remain
    // in place.
    refusing.RefuseAfter(0);
    EXPECT_FALSE(flare->SetElementCount(50));
    refusing.Stop();
  }
  EXPECT_EQ(flare->GetFlareElementCount(), 5u);
  EXPECT_EQ(flare->GetElementCapacity(), 5u);
  EXPECT_EQ(flare->GetFlareElement(4)->rotation, 12.0f);
}

TEST_F(RX3LensFlare, CopyFromTakesElementsWithNewUsesButNotQueries) {
  ASSERT_TRUE(flare->SetElementCount(2));
  RX3_Texture* a = Loaded();
  RX3_Texture* b = Loaded();
  flare->GetFlareElement(0)->texture = a;
  flare->GetFlareElement(1)->dirtTexture = b;
  flare->GetFlareElement(1)->rotation = 45.0f;
  flare->SetFlags(0x6);
  *flare->FadeOutEnd() = 300.0f;
  flare->SetSmoothing(0.5f);
  // Gives the source flare a query and a visibility, so that the -1 and 0 found in the copy show
  // that these belong to one flare and are not taken over.
  Render();
  ASSERT_GE(flare->GetQuery(0), 0);

  auto* copy = static_cast<RX3_LensFlare*>(renderer->GetVisualManager()->CreateFromTemplate("LensFlare"));
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(copy->SetElementCount(1));
  RX3_Texture* old = Loaded();
  // An element the copy already has: CopyFrom must release its texture before replacing the list.
  copy->GetFlareElement(0)->texture = old;
  copy->CopyFrom(*flare);
  EXPECT_EQ(loader.releases[old], 1);
  ASSERT_EQ(copy->GetFlareElementCount(), 2u);
  EXPECT_EQ(copy->GetFlareElement(0)->texture, a);
  EXPECT_EQ(copy->GetFlareElement(1)->dirtTexture, b);
  EXPECT_EQ(copy->GetFlareElement(1)->rotation, 45.0f);
  // The 10 uses from Loaded plus one for the copy. Each flare releases its textures on its own, so
  // a copy without a use of its own would release one too many.
  EXPECT_EQ(loader.uses[a], 11);
  EXPECT_EQ(loader.uses[b], 11);
  EXPECT_EQ(copy->GetFlags(), 0x6u);
  EXPECT_EQ(*copy->FadeOutEnd(), 300.0f);
  EXPECT_EQ(copy->GetSmoothing(), 0.5f);
  EXPECT_EQ(copy->GetQuery(0), -1);
  EXPECT_EQ(copy->GetVisibility(0), 0.0f);

  // The copy's last release drops its texture uses.
  copy->Release();
  EXPECT_EQ(loader.uses[a], 10);
  EXPECT_EQ(loader.uses[b], 10);
}

TEST_F(RX3LensFlare, TheLastReleaseFreesTexturesAndCurve) {
  ASSERT_TRUE(flare->SetElementCount(1));
  RX3_Texture* a = Loaded();
  flare->GetFlareElement(0)->texture = a;
  mth::CurveKey keys[1] = {{0.0f, 1.0f, 0.0f, 0.0f, mth::Curve::kHold}};
  mth::Curve source = {0.0f, 1.0f, 0.0f, 1.0f, 1, keys, 0, -1.0f, nullptr};
  mth::Curve* curve = mth::Curve::Clone(&source);
  ASSERT_NE(curve, nullptr);
  flare->SetCurve(curve);

  // A use held elsewhere keeps everything.
  loader.uses[flare] = 2;
  // Two uses are recorded, so this release leaves one and nothing is freed.
  flare->Release();
  EXPECT_EQ(loader.releases[a], 0);
  EXPECT_EQ(loader.releases[curve], 0);
  // The object outlives the flare here and must not keep pointing to it, because TearDown deletes
  // the object later.
  object->SetVisual(nullptr);
  flare->Release();
  // Tells TearDown that there is no flare left to release.
  flare = nullptr;
  EXPECT_EQ(loader.releases[a], 1);
  EXPECT_EQ(loader.releases[curve], 1);  // its last use: freed
}

// ---- the SH probe ----

TEST(RX3SHProbe, AProbeDrawsNothingAndAnswersThePlainFlags) {
  // Constructed over dirty memory: owner and block are cleared.
  alignas(RX3_SHProbe) unsigned char storage[sizeof(RX3_SHProbe)];
  // Filled with a value other than 0, so that a member the constructor forgets does not pass for
  // cleared.
  std::memset(storage, 0xCD, sizeof(storage));
  auto* probe = new (storage) RX3_SHProbe();
  EXPECT_EQ(probe->GetKind(), RX3_Visual::kKindSHProbe);
  EXPECT_EQ(probe->GetOwner(), nullptr);
  const u8 zero[RX3_SHProbe::kProbeBlockBytes] = {};
  EXPECT_EQ(std::memcmp(probe->GetProbeBlock(), zero, sizeof(zero)), 0);
  EXPECT_EQ(probe->ComputeVertexFormat(), 0u);
  EXPECT_EQ(probe->GetTemplate(), RX3_GetVisualKindTemplate(RX3_VisualKindId::kSHProbe));
  int record = 0;
  probe->SetOwner(&record);
  EXPECT_EQ(probe->GetOwner(), &record);

  auto* object = new RX3_SceneObject();
  GRD_RenderElement element{};
  object->SetRenderElementCount(1);
  // Put in beforehand, so that the checks below can show that neither PrepareDraw nor Simulate
  // replaces or removes it.
  object->SetRenderElement(&element, 0);
  // The second multi-material is really the int from above, so the flags must be answered without
  // looking inside it.
  for (RX3_MultiMaterial* multi :
       {static_cast<RX3_MultiMaterial*>(nullptr), reinterpret_cast<RX3_MultiMaterial*>(&record)})
    for (RX3_SceneObject* o : {static_cast<RX3_SceneObject*>(nullptr), object})
      EXPECT_EQ(probe->GetMaterialFlags(multi, o), 0x60u);
  probe->PrepareDraw(object, 0);
  probe->Simulate(object, 1.0f);
  EXPECT_EQ(object->GetRenderElementCount(), 1u);
  EXPECT_EQ(object->GetRenderElement(0), &element);
  EXPECT_EQ(probe->GetElementCount(), 0u);
  EXPECT_FALSE(probe->NeedsUpdate());
  // The element lives on the stack, so the object gives it up before it is deleted.
  object->SetRenderElement(nullptr, 0);
  delete object;
  // The probe was built in a local array, so its destructor is called by hand and no memory is
  // freed.
  probe->~RX3_SHProbe();
}
