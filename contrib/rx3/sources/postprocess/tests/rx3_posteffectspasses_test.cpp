// Edge anti-aliasing, depth of field, refraction perturbation, remanence, zoom blur and box
// blur run in the real chain on the recording device; a screen-quad observer records the
// state every quad draws with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_pass.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectdownscale.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectsmain.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectspasses.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace ppcontrol = pd3d9::control;
using PP = RX3_PostProcessParams;
using PpVec = std::array<float, 4>;

// The two effect files whose draws the tests look up. PpIs turns each path into a GRD_EffectID, so
// a path must match the effect it names for With to find anything.
constexpr const char* kPpMain = "postprocess/postprocess_main.fx";
constexpr const char* kPpUtils = "postprocess/postprocess_utils.fx";

// Start hands this list and the define list below to ExpectEffectInterface, so the names the tests
// rely on are checked against the sample effect before a frame runs.
const char* const kPpMainTechniques[] = {"tech_Main",          "tech_EdgeDetect",     "tech_EdgeSmooth",
                                         "tech_CopyAA",        "tech_DOF_FirstPass",  "tech_DOF_BorderPass",
                                         "tech_DOF_BlurPass",  "tech_RemanenceCopy",  "tech_ComputeZoomBlur"};
const char* const kPpMainDefines[] = {
    "ENABLE_AA",        "DISPLAY_AA_EDGES",  "STENCIL_FIRST_PASS", "STENCIL_SECOND_PASS", "ENABLE_DOF",
    "TRANSPARENT_DEPTH_BUFFER", "DOF_FIRST_PASS_REGISTERCOUNT", "ENABLE_REFRACTION", "REFRACTION_MASK",
    "ENABLE_REMANENCE", "ENABLE_ZOOMBLUR",   "ENABLE_BOXBLUR",     "ENABLE_ZOOMBLUREXTENDED", "PACK_COLOR_OUPUT"};

// What the device held when a screen quad was drawn.
struct PpDraw {
  u32 view;
  GRD_ShaderKey key;
  // Tests read the target's size and format after Run has returned, when the effect may already
  // have given the texture back, so this relies on the pool keeping its textures alive until
  // TearDown.
  RX3_Texture* target;
  // The label is copied as text at draw time, because the pool drops a texture's label once it is
  // given back.
  std::string label;
  u32 targetFlags;
  // Stage textures and states are kept as bare pointers and compared by identity with what the
  // renderer or a recorded target returns.
  GRD_Texture* stage[16];
  GRD_SamplerState* sampler[16];
  GRD_BlendState* blend;
  GRD_DepthStencilState* depthStencil;
  u32 blendFactor;
  GRD_Viewport viewport;
  PpVec vc[16];
  PpVec pc[24];
  PpVec pc221;
};

// Points at the fixture's draws from the end of Start until TearDown. While it is null, PpObserve
// records nothing.
std::vector<PpDraw>* g_PpDraws = nullptr;

// Takes one snapshot per screen quad from three places: the device for key, textures and states,
// the render context for target and viewport, and the d3d9 control layer for constants. Frame
// waits for the render thread before a test reads the result.
void PpObserve(void*) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!g_PpDraws || !renderer) return;
  GRD_Device* device = renderer->GetDevice();
  pd3d9::IDirect3DDevice9* d3d = GRD_GetD3DDevice();
  PpDraw d{};
  d.view = renderer->GetCurrentViewIndex();
  for (u32 i = 0; i < 4; ++i) d.key.words[i] = device->GetBoundKeyWords()[i];
  const RX3_RenderContext* context = renderer->GetCurrentContext();
  // Just colour target 0 is recorded, and it stays null when there is no current context.
  d.target = context ? context->colorTargets[0] : nullptr;
  const char* label = renderer->GetRenderTargetPool()->GetLabel(d.target);
  d.label = label ? label : "";
  d.targetFlags = d.target ? d.target->GetFlags() : 0;
  for (u32 i = 0; i < 16; ++i) {
    d.stage[i] = device->GetStageTexture(i);
    d.sampler[i] = device->GetStageSampler(i);
  }
  d.blend = device->GetBlendState();
  d.depthStencil = device->GetDepthStencilState();
  d.blendFactor = ppcontrol::RenderStateOf(d3d, pd3d9::D3DRS_BLENDFACTOR);
  // The context's viewport is copied only when its target set carries one. Otherwise the
  // value-initialised fields stay zero, so a test that expects a width of 320 fails instead of
  // reading leftovers.
  if (context && (context->targetSet.flags & GRD_TargetSet::kHasViewport)) d.viewport = context->targetSet.viewport;
  for (u32 i = 0; i < 16; ++i) d.vc[i] = ppcontrol::VertexConstantOf(d3d, i);
  for (u32 i = 0; i < 24; ++i) d.pc[i] = ppcontrol::PixelConstantOf(d3d, i);
  // Register 221 lies outside the 24 recorded above. The split-screen box blur test reads its view
  // bounds from it.
  d.pc221 = ppcontrol::PixelConstantOf(d3d, 221);
  g_PpDraws->push_back(d);
}

// The draw key holds 7 bits of the effect id and 4 bits of the technique id, so both ids are
// masked the same way before comparing. Ids that differ only in higher bits would count as equal
// here.
bool PpIs(const PpDraw& d, const char* file, const char* technique) {
  const GRD_EffectID effect(file);
  return d.key.GetEffect() == (u32(effect) & 0x7F) &&
         d.key.GetTechnique() == (u32(GRD_TechniqueID(effect, technique)) & 0xF);
}

// An empty mask is rejected first, because (mask & 0) == 0 holds for every draw and a define
// without bits would then seem to be set everywhere. A define with several bits counts only when
// all of them are present.
bool PpHasPixel(const PpDraw& d, const char* file, const char* define) {
  const GRD_DefineMask m(GRD_EffectID(file), define);
  return !m.IsEmpty() && (d.key.GetPixelDefineMask() & m.Get()) == m.Get();
}

// Same test as PpHasPixel, but against the key's other mask. An effect can switch a define on in
// one mask and not in the other, so tests name the one they mean.
bool PpHasVertex(const PpDraw& d, const char* file, const char* define) {
  const GRD_DefineMask m(GRD_EffectID(file), define);
  return !m.IsEmpty() && (d.key.GetDefineMask() & m.Get()) == m.Get();
}

PpVec PpVecOf(const f32 (&v)[4]) { return {v[0], v[1], v[2], v[3]}; }

::testing::AssertionResult PpNear(const PpVec& actual, const PpVec& expected) {
  // The tolerance is 1e-5 absolute for expected values up to 1 and relative above that: 2.0 allows
  // 2e-5, while 0.00005 still allows 1e-5. Very small offsets are therefore checked loosely.
  for (u32 i = 0; i < 4; ++i)
    if (std::fabs(actual[i] - expected[i]) > 1e-5f * std::max(1.0f, std::fabs(expected[i])))
      return ::testing::AssertionFailure() << "component " << i << ": " << actual[i] << " vs " << expected[i];
  return ::testing::AssertionSuccess();
}

// Maps an engine texture to the device texture that GetStageTexture reports, and null to null.
// Tests assert that the engine texture is not null first, since two nulls would compare equal.
GRD_Texture* PpDevice(const RX3_Texture* texture) { return texture ? texture->GetDeviceTexture() : nullptr; }

// An enabled slot effect in pass 1 that adds nothing; hooks run in IsEnabled and BindForPass.
class PpStubEffect : public RX3_PostEffect {
 public:
  // Both the constructor and Configure set pass 1, so the stub stays in that pass whether or not
  // the chain configures it after the replacement.
  explicit PpStubEffect(RX3_PostProcessChain* chain) : RX3_PostEffect(chain) { pass = 1; }
  void InitShaders(GRD_EffectID) override {}
  void Render(u32) override {}
  void EndPass(u32) override {}
  // The hook runs while the pass is being bound, after the effects have rendered and before
  // EndPass gives their results back. Tests use that moment to look at textures that are gone once
  // Run returns.
  u32 BindForPass(u32) override {
    if (onBind) onBind();
    return 0;
  }
  void Configure() override { pass = 1; }
  // Reports enabled for any parameters. The hook can be called from this const method because
  // calling a std::function does not need a mutable object.
  bool IsEnabled(const RX3_PostProcessParams&) const override {
    if (onEnabled) onEnabled();
    return true;
  }
  // Both hooks may be left empty. Tests bind locals by reference in them, so no frame may run once
  // those locals are out of scope.
  std::function<void()> onEnabled;
  std::function<void()> onBind;
};

// Start builds device, effects and renderer, a test then changes Settings and calls Run, and the
// recorded draws are read through With. Start is called by the test and not from SetUp, so a test
// can skip the device or restart it for each case.
class RX3PostPasses : public ::testing::Test {
 protected:
  // Tests that loop over cases call this themselves, and gtest calls it once more at the end. The
  // null check makes that second call do nothing, and also covers tests that did not call Start.
  void TearDown() override {
    if (!renderer) return;
    // Recording stops before anything is destroyed, so a quad drawn during shutdown cannot reach
    // the fixture's vector.
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    g_PpDraws = nullptr;
    // The chain handed these effects over when stubs took their slots, so the fixture owns them.
    // They are deleted while the renderer still exists.
    for (RX3_PostEffect* e : m_Replaced) delete e;
    m_Replaced.clear();
    RX3_Renderer::Shutdown();
    renderer = nullptr;
    rx3test::ReleaseSampleEffectDatabase(&m_Effects);
    // The frame time is global state. The remanence test sets it to 0.04, which would otherwise
    // carry over into later tests.
    FrameTimer::SetDeltaTime(0.0f);
    grdtest::EndDeviceTest();
  }
  // The order matters: the adapter profile is chosen before the device is created, and the effect
  // database is in place before the renderer is created.
  void Start() {
    grdtest::BeginDeviceTest();
    ppcontrol::SetAdapterProfile(ppcontrol::MakeAdapterProfile(ppcontrol::BuiltInAdapter::Plain));
    const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5151)};
    ASSERT_EQ(GRD_Create(settings), 1);
    rx3test::UseSampleEffectDatabase(__FILE__, &m_Effects);
    rx3test::ExpectEffectInterface(kPpMain, {std::begin(kPpMainTechniques), std::end(kPpMainTechniques)},
                                   {std::begin(kPpMainDefines), std::end(kPpMainDefines)});
    // Resets the renderer's seams to their defaults before Create, so settings left by another
    // test do not take part.
    RX3_GetRendererSeams() = {};
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    chain = &pipeline->GetPostChain();
    pool = renderer->GetRenderTargetPool();
    downscale = chain->GetDownscaleEffect();
    // One frame runs before the observer is installed, so its draws are not recorded. Effects
    // under test are switched on after Start, which is why remanence can still expect to see its
    // first frame afterwards.
    Frame({View(0)});
    g_PpDraws = &draws;
    RX3_SetScreenQuadObserver(PpObserve, nullptr);
  }
  // Replaces slot `index` with an enabled stub in viewport records 0 and 1.
  PpStubEffect* Stub(u32 index) {
    // The chain gets the stub and the fixture keeps the effect it replaced, for TearDown to
    // delete.
    auto* stub = new PpStubEffect(chain);
    m_Replaced.push_back(chain->ReplaceEffectForTest(index, stub));
    // The slot's bit is added to the mask. A later plain assignment to enableMask would switch the
    // stub off again, so tests assign the mask before calling Stub or use |= after it.
    Settings(0).enableMask |= 1u << index;
    Settings(1).enableMask |= 1u << index;
    return stub;
  }
  // Returns copies in draw order, so the result stays valid after the next Run clears draws.
  // Called from a stub's hook, it sees just the quads drawn so far in that frame.
  std::vector<PpDraw> With(const char* file, const char* technique) const {
    std::vector<PpDraw> out;
    for (const PpDraw& d : draws)
      if (PpIs(d, file, technique)) out.push_back(d);
    return out;
  }
  // Clearing first means draws holds the quads of this call alone, for all the views passed in.
  void Run(std::initializer_list<RenderViewRecord> views) {
    draws.clear();
    Frame(views);
  }
  // The same number serves as list index and view index, so view 0 takes its settings from
  // Settings(0). The viewport covers the whole 640 by 480 device, which gives the 320x240 and
  // 160x120 targets the tests expect.
  static RenderViewRecord View(u32 list) {
    RenderViewRecord v{};
    v.listIndex = list;
    v.viewIndex = list;
    v.viewport.width = 640;
    v.viewport.height = 480;
    v.viewport.left = v.viewport.top = 0;
    v.viewport.SetScreen(0, 0, 640, 480);
    v.viewport.camera.InitPerspective();
    v.viewport.camera.SetFieldOfView(1.0f);
    v.viewport.SizeView();
    v.mainCameraMatrix.SetIdentity();
    return v;
  }
  // A second view that draws its main passes.
  static RenderViewRecord Second(u32 list) {
    RenderViewRecord v = View(list);
    v.renderFlags = 0x20;
    return v;
  }
  // Returning only after the render thread is done lets tests read draws, the trace and effect
  // members without locking.
  void Frame(std::initializer_list<RenderViewRecord> views) {
    for (const RenderViewRecord& v : views) renderer->AddView(v);
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
  }
  // Returns the renderer's live parameters, so a change made through the reference applies to the
  // next Run.
  PP& Settings(u32 viewport = 0) { return renderer->GetViewportParams(viewport)->postProcess; }
  template <class T>
  T* Effect(u32 index) const {
    // The cast is unchecked, so T must be the class that really sits in the slot. A slot taken by
    // Stub no longer holds its original class.
    return static_cast<T*>(chain->GetEffect(index));
  }

  // Only the address is used: it stands in as the window handle given to RX3_Renderer::Create.
  int m_Window = 0;
  GRD_EffectDatabase m_Effects = {};
  std::vector<RX3_PostEffect*> m_Replaced;
  std::vector<PpDraw> draws;
  RX3_PostEffectDownscale* downscale = nullptr;
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  RX3_PostProcessChain* chain = nullptr;
  RX3_RenderTargetPool* pool = nullptr;
};

TEST_F(RX3PostPasses, EdgeAntiAliasingDrawsCopyDetectAndSmooth) {
  // Each setting gets a fresh device and renderer, torn down at the end of the loop body.
  for (u32 showEdges : {0u, 1u}) {
    Start();
    RX3_RenderParams::AntiAliasing& aa = renderer->GetViewportParams(0)->antiAliasing;
    // The weights 1, 2 and 5 add up to 8, so the shader should receive 0.125, 0.25 and 0.625. The
    // constants checked further down come from these numbers.
    aa = {showEdges, {1.0f, 2.0f, 5.0f}, 0.2f, 0.7f, 0.125f};
    Settings().enableMask = 1u << PP::kEdgeAA;
    Run({View(0)});
    EXPECT_EQ(chain->GetEffect(PP::kEdgeAA)->pass, 0u);
    EXPECT_TRUE(With(kPpMain, "tech_Main").empty()) << "the effect draws the pass";
    struct Step {
      const char* technique;
      u32 stencilMode;
      u32 blend;
    };
    // Expected draws in order, with the depth-stencil mode and blend preset of each. Only the edge
    // detection uses blend preset 20.
    const Step steps[] = {{"tech_CopyAA", 6, 0}, {"tech_EdgeDetect", 9, 20}, {"tech_EdgeSmooth", 10, 0}};
    // The one pass reads a copy of the scene ("tech_Copy" of core/utils.fx) first.
    std::vector<PpDraw> aaDraws;
    // Filtering by effect alone keeps the three anti-aliasing draws and drops the scene copy,
    // which belongs to another effect file.
    for (const PpDraw& d : draws)
      if (d.key.GetEffect() == (u32(GRD_EffectID(kPpMain)) & 0x7F)) aaDraws.push_back(d);
    ASSERT_EQ(aaDraws.size(), 3u);
    u32 w = 0, h = 0;
    RX3_GetMainViewportSize(&w, &h);
    ASSERT_GT(w * h, 0u);
    // The chain counts the pass's draws as the effect's; the effect keeps the size it drew over
    // and its edge weights by their sum.
    const RX3_PostEffect::Figures& figures = chain->GetEffect(PP::kEdgeAA)->figures;
    EXPECT_EQ(figures.draws, 3u);
    EXPECT_EQ(figures.width, w);
    EXPECT_EQ(figures.height, h);
    EXPECT_TRUE(PpNear(PpVecOf(figures.constant), {0.125f, 0.25f, 0.625f, 1.0f}));
    // The size of one texel, which the sample offsets below are multiples of.
    const f32 u = 1.0f / static_cast<f32>(w), v = 1.0f / static_cast<f32>(h);
    for (u32 i = 0; i < 3; ++i) {
      const PpDraw& d = aaDraws[i];
      EXPECT_TRUE(PpIs(d, kPpMain, steps[i].technique)) << i;
      EXPECT_EQ(d.depthStencil, renderer->GetDepthStencilState(0, steps[i].stencilMode)) << i;
      EXPECT_EQ(d.blend, renderer->GetBlendState(steps[i].blend)) << i;
      EXPECT_EQ(d.key.GetPixelDefineMask(), aaDraws[0].key.GetPixelDefineMask()) << "same masks " << i;
      EXPECT_EQ(d.key.GetDefineMask(), aaDraws[0].key.GetDefineMask()) << i;
      EXPECT_TRUE(PpHasVertex(d, kPpMain, "ENABLE_AA"));
      EXPECT_TRUE(PpHasPixel(d, kPpMain, "ENABLE_AA"));
      EXPECT_EQ(PpHasPixel(d, kPpMain, "DISPLAY_AA_EDGES"), showEdges != 0) << showEdges;
      EXPECT_EQ(d.target, chain->GetDestination()) << "the only pass writes the destination";
    }
    const PpDraw& d = aaDraws[0];
    // Registers 4 and 5 together hold four offsets, (u/2, v), (u, -v/2), (-u/2, -v) and (-u, v/2).
    // The second register is the first one negated, so the samples lie symmetrically around the
    // pixel.
    EXPECT_TRUE(PpNear(d.vc[4], {u / 2, v, u, -v / 2}));
    EXPECT_TRUE(PpNear(d.vc[5], {-u / 2, -v, -u, v / 2}));
    EXPECT_TRUE(PpNear(d.vc[6], {u / 2, v / 2, 0, 0}));
    EXPECT_TRUE(PpNear(d.vc[14], {-u, -v, u, v}));
    EXPECT_TRUE(PpNear(d.vc[15], {u / 2, v / 2, 0, 0}));
    EXPECT_TRUE(PpNear(d.pc[4], {0.125f, 0.25f, 0.625f, 1.0f})) << "weights divided by their sum";
    EXPECT_TRUE(PpNear(d.pc[5], {0.2f, 0, 0, 0}));
    // One to four times the last setting, 0.125.
    EXPECT_TRUE(PpNear(d.pc[14], {0.125f, 0.25f, 0.375f, 0.5f}));
    EXPECT_TRUE(PpNear(d.pc[15], {u, v, 1.0f, 0.7f}));
    TearDown();
  }
}

// Dividing by a sum of zero would send NaN weights, so the effect is expected to fall back to one
// third each. The fourth component stays 1, as with ordinary weights.
TEST_F(RX3PostPasses, EdgeAntiAliasingWithWeightsSummingToZeroCountsThemEqually) {
  Start();
  renderer->GetViewportParams(0)->antiAliasing.weights[0] = 0.0f;
  renderer->GetViewportParams(0)->antiAliasing.weights[1] = 0.0f;
  renderer->GetViewportParams(0)->antiAliasing.weights[2] = 0.0f;
  Settings().enableMask = 1u << PP::kEdgeAA;
  Run({View(0)});
  const std::vector<PpDraw> copies = With(kPpMain, "tech_CopyAA");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(PpNear(copies[0].pc[4], {1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f}));
}

TEST_F(RX3PostPasses, DepthOfFieldBlursTheHalfSizeSceneByDepth) {
  Start();
  PP& p = Settings();
  p.enableMask = 1u << PP::kDepthOfField;
  // Entries 1 and 2 bound the near range and 4 and 5 the far range, while entry 6 scales the blur
  // offsets. The expected constants below are worked out from these values.
  const f32 dof[9] = {0.8f, 1.0f, 3.0f, 0.6f, 20.0f, 60.0f, 4.0f, 2.0f, 0.0f};
  for (u32 i = 0; i < 9; ++i) p.dof[i] = RX3_FCell(dof[i]);
  auto* effect = Effect<RX3_PostEffectDepthOfField>(PP::kDepthOfField);
  RX3_Texture* resultSeen = nullptr;
  // The starting value "unset" shows up in the failure if the hook did not run at all, since a
  // texture that was given back yields an empty string.
  std::string tempLabelAtBind = "unset", resultLabelAtBind;
  RX3_Texture* level2 = nullptr;
  GRD_Texture* sceneDepth = nullptr;
  // Slot 10 is bound after depth of field has rendered but before its EndPass, the one point where
  // the result still has its label. The half-size scene and the depth texture are noted here too,
  // as they are during the pass.
  Stub(10)->onBind = [&] {
    level2 = downscale->GetDownscaled(2, false);
    sceneDepth = PpDevice(pipeline->GetNormalPositionTarget());
    resultSeen = effect->GetResult();
    resultLabelAtBind = pool->GetLabel(resultSeen) ? pool->GetLabel(resultSeen) : "";
    const std::vector<PpDraw> border = With(kPpMain, "tech_DOF_BorderPass");
    // "missing" separates a border pass that was not drawn from one whose target was already given
    // back.
    const char* temp = border.empty() ? "missing" : pool->GetLabel(border.back().target);
    tempLabelAtBind = temp ? temp : "";
  };
  Run({View(0)});
  for (const char* technique : {"tech_DOF_FirstPass", "tech_DOF_BorderPass", "tech_DOF_BlurPass", "tech_Main"})
    ASSERT_EQ(With(kPpMain, technique).size(), 1u) << technique;
  EXPECT_EQ(tempLabelAtBind, "") << "DOF_temp goes back in Render";
  EXPECT_EQ(resultLabelAtBind, "DOF_result");
  EXPECT_EQ(effect->GetResult(), nullptr) << "the result goes back in EndPass";
  const PpDraw f = With(kPpMain, "tech_DOF_FirstPass").at(0);
  const PpDraw b = With(kPpMain, "tech_DOF_BorderPass").at(0);
  const PpDraw r = With(kPpMain, "tech_DOF_BlurPass").at(0);
  const PpDraw m = With(kPpMain, "tech_Main").at(0);
  EXPECT_EQ(f.label, "DOF_result");
  EXPECT_EQ(b.label, "DOF_temp");
  // The passes go from result to temp and back to result, so two textures are enough, and the
  // temporary one is free before the main pass binds.
  EXPECT_EQ(r.target, f.target);
  ASSERT_NE(f.target, nullptr);
  EXPECT_EQ(f.target->GetWidth(), 320u);
  EXPECT_EQ(f.target->GetHeight(), 240u);
  EXPECT_EQ(b.target->GetWidth(), 320u);
  // Of the two flag bits tested, just 0x10000 may be set.
  EXPECT_EQ(f.targetFlags & 0x80010000u, 0x10000u);
  EXPECT_EQ(f.target->GetFormat(), 0u);
  EXPECT_EQ(f.viewport.width, 320u);
  EXPECT_EQ(f.viewport.height, 240u);
  // First pass: the half-size scene at 0, the scene depth at 15, the range constants.
  ASSERT_NE(level2, nullptr);
  EXPECT_EQ(f.stage[0], PpDevice(level2));
  EXPECT_EQ(f.sampler[0], renderer->GetSamplerPreset(11));
  ASSERT_NE(sceneDepth, nullptr);
  EXPECT_EQ(f.stage[15], sceneDepth);
  EXPECT_EQ(f.depthStencil, renderer->GetDepthStencilState(0, 0));
  EXPECT_EQ(f.blend, renderer->GetBlendState(0));
  // Each range is sent as a scale 1 / (end - start) and an offset -end / (end - start). Near, 1 to
  // 3: 0.5 and -1.5. Far, 20 to 60: 0.025 and -1.5.
  EXPECT_TRUE(PpNear(f.pc[8], {0.5f, -1.5f, 0.025f, -1.5f}));
  // The first two components are half of dof[0] and dof[3]: 0.8 gives 0.4 and 0.6 gives 0.3.
  EXPECT_TRUE(PpNear(f.pc[9], {0.4f, 0.3f, 0.1f, 0.0f}));
  // The chain counts the three passes as the effect's draws; the effect keeps their size and
  // the range constant.
  EXPECT_EQ(effect->figures.draws, 3u);
  EXPECT_EQ(effect->figures.width, 320u);
  EXPECT_EQ(effect->figures.height, 240u);
  EXPECT_TRUE(PpNear(PpVecOf(effect->figures.constant), {0.5f, -1.5f, 0.025f, -1.5f}));
  // Border and blur passes.
  EXPECT_TRUE(PpNear(b.vc[7], {2.0f / 320, 2.0f / 320, -1.0f / 320, -1.0f / 320}));
  EXPECT_EQ(b.stage[0], PpDevice(f.target));
  EXPECT_EQ(b.sampler[0], renderer->GetSamplerPreset(0));
  // The step is half a texel across and one texel down at 320 by 240, so -0.5 / 320 = -0.0015625
  // and -1 / 240 = -0.0041667, both multiplied by dof[6] = 4.
  EXPECT_TRUE(PpNear(r.vc[3], {4.0f * -0.0015625f, 4.0f * -0.004166667f, 0.5f, 0.5f}));
  EXPECT_EQ(r.stage[0], PpDevice(b.target));
  EXPECT_EQ(r.sampler[0], renderer->GetSamplerPreset(11));
  // The main pass: the result at 3, the depth at 15.
  EXPECT_TRUE(PpHasPixel(m, kPpMain, "ENABLE_DOF"));
  EXPECT_EQ(m.stage[3], PpDevice(f.target));
  EXPECT_EQ(m.sampler[3], renderer->GetSamplerPreset(5));
  EXPECT_EQ(m.stage[15], sceneDepth);
  EXPECT_EQ(m.target, chain->GetDestination());
}

// Start and end are equal, so the divisor is 0. The test pins that the division is left unguarded:
// 1 / 0 gives +inf and -2 / 0 gives -inf. ComputeRangeConstants is static, so no device is needed.
TEST_F(RX3PostPasses, DepthOfFieldWithAnEmptyNearRangeSendsIeeeResults) {
  PP p;
  p.dof[1] = p.dof[2] = RX3_FCell(2.0f);
  f32 c8[4], c9[4];
  RX3_PostEffectDepthOfField::ComputeRangeConstants(p, c8, c9);
  EXPECT_TRUE(std::isinf(c8[0]) && c8[0] > 0.0f) << c8[0];
  EXPECT_TRUE(std::isinf(c8[1]) && c8[1] < 0.0f) << c8[1];
  EXPECT_FLOAT_EQ(c8[2], 0.1f) << "the far range of the defaults";
  p.dof[1] = p.dof[2] = RX3_FCell(0.0f);
  RX3_PostEffectDepthOfField::ComputeRangeConstants(p, c8, c9);
  EXPECT_TRUE(std::isnan(c8[1])) << "0 / 0";
}

// A refractive object without render elements: its draw sees the device's depth-stencil
// state as the refraction effect left it.
struct PpRefractiveObject : RX3_Object, RX3_DrawItem {
  RX3_DrawItem* GetDrawItem() override { return this; }
  // With no elements, DrawWithVisual is where the object notices that the list was drawn.
  u32 GetRenderElementCount() const override { return 0; }
  GRD_RenderElement* GetRenderElement(u32) const override { return nullptr; }
  void DrawWithVisual() override {
    if (GRD_Device* device = GRD_GetDevice()) depthStencil = device->GetDepthStencilState();
  }
  GRD_DepthStencilState* depthStencil = nullptr;
};

// Each case sets one flag. Flag 0x8 halves the perturbation target and changes its sampler preset
// to 1, and 0x2 adds the mask define at full size.
TEST_F(RX3PostPasses, RefractionDrawsTheViewsListIntoItsPerturbation) {
  struct Case {
    u32 flags;
    u32 width, height;
    u32 samplerPreset;
    bool mask;
  };
  const Case cases[] = {{0, 640, 480, 0, false}, {0x8, 320, 240, 1, false}, {0x2, 640, 480, 0, true}};
  for (const Case& c : cases) {
    Start();
    // Static, so that the lambda without captures below can name it. It outlives each restart,
    // hence the reset of the recorded state on the next line.
    static PpRefractiveObject refractive;
    refractive.depthStencil = nullptr;
    // Slot 1 is asked before slot 3: it fills the view's refraction list.
    Stub(1)->onEnabled = [] {
      RX3_Renderer::Get()->GetPipeline()->GetCurrentCollector()->RefractionPerturbationList.Add(&refractive);
    };
    auto* effect = Effect<RX3_PostEffectRefraction>(PP::kRefraction);
    RX3_Texture* perturbation = nullptr;
    u32 pixel = 0;
    // Read at bind time because GetResult is null again after EndPass. The object draws no
    // geometry, so pixel (1, 1) still shows the clear colour.
    Stub(10)->onBind = [&] {
      perturbation = effect->GetResult();
      if (perturbation) pixel = ppcontrol::PixelOf(perturbation->GetDeviceTexture()->GetTopSurface(), 1, 1);
    };
    // Added with |= because the two stubs have already set their bits in this mask.
    Settings().enableMask |= 1u << PP::kRefraction;
    Settings().refractionFlags = c.flags;
    // Tracing starts after Start, and clearing it drops earlier entries, so the count below covers
    // this one frame.
    pipeline->EnableTrace(true);
    pipeline->ClearTrace();
    Run({View(0)});
    EXPECT_NE(chain->params.enableMask & (1u << PP::kRefraction), 0u) << c.flags;
    ASSERT_NE(perturbation, nullptr) << c.flags;
    EXPECT_EQ(perturbation->GetWidth(), c.width) << c.flags;
    EXPECT_EQ(perturbation->GetHeight(), c.height) << c.flags;
    EXPECT_EQ(pixel, 0x00007F7Fu) << "cleared to no perturbation";
    u32 refractionDraws = 0;
    for (u32 i = 0; i < pipeline->GetTraceCount(); ++i)
      refractionDraws += std::string(pipeline->GetTrace(i).step) == "Refraction" ? 1 : 0;
    EXPECT_EQ(refractionDraws, 1u) << c.flags;
    EXPECT_EQ(refractive.depthStencil, renderer->GetDepthStencilState(1, 0)) << "the list draws with preset (1, 0)";
    const PpDraw m = With(kPpMain, "tech_Main").at(0);
    EXPECT_TRUE(PpHasPixel(m, kPpMain, "ENABLE_REFRACTION"));
    EXPECT_EQ(PpHasPixel(m, kPpMain, "REFRACTION_MASK"), c.mask) << c.flags;
    EXPECT_EQ(m.stage[4], PpDevice(perturbation)) << c.flags;
    EXPECT_EQ(m.sampler[4], renderer->GetSamplerPreset(c.samplerPreset)) << c.flags;
    EXPECT_EQ(effect->GetResult(), nullptr) << "given back in EndPass";
    // EXPECT_STREQ against nullptr passes only for a null label, not for an empty one, so this
    // proves the texture has no label left.
    EXPECT_STREQ(pool->GetLabel(perturbation), nullptr);
    TearDown();
  }
}

// No stub fills the list here, so the effect has to withdraw its own enable bit for the frame,
// skip its draw and leave its target uncleared.
TEST_F(RX3PostPasses, RefractionWithAnEmptyListDrawsNothing) {
  Start();
  Settings().enableMask = 1u << PP::kRefraction;
  pipeline->EnableTrace(true);
  pipeline->ClearTrace();
  ppcontrol::ClearCallLog();
  Run({View(0)});
  EXPECT_EQ(chain->params.enableMask & (1u << PP::kRefraction), 0u) << "the enable bit is cleared";
  for (u32 i = 0; i < pipeline->GetTraceCount(); ++i) EXPECT_STRNE(pipeline->GetTrace(i).step, "Refraction");
  // The log is lower-cased first so that hex digits match in either case. No line may be a clear
  // whose arguments contain 7f7f, the clear value of the perturbation target.
  for (std::string line : ppcontrol::CallLogText()) {
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_FALSE(line.rfind("clear(", 0) == 0 && line.find("7f7f") != std::string::npos) << line;
  }
  EXPECT_FALSE(PpHasPixel(With(kPpMain, "tech_Main").at(0), kPpMain, "ENABLE_REFRACTION"));
}

TEST_F(RX3PostPasses, RemanenceBlendsInGraduallyAndKeepsItsImageAcrossFrames) {
  Start();
  PP& p = Settings();
  p.enableMask = 1u << PP::kRemanence;
  p.remanence[0] = RX3_FCell(0.25f);
  p.remanence[1] = RX3_FCell(0.1f);
  p.remanence[2] = RX3_FCell(2.0f);
  FrameTimer::SetDeltaTime(0.04f);
  auto* effect = Effect<RX3_PostEffectRemanence>(PP::kRemanence);
  RX3_Texture* accumulation = nullptr;
  GRD_Texture* lastCurrent = nullptr;
  // The blend time grows by the frame time of 0.04 and stops at remanence[1]: 0.04, 0.08, then
  // 0.12 cut to 0.1.
  const f32 blendTimes[] = {0.04f, 0.08f, 0.1f};
  for (u32 frame = 0; frame < 3; ++frame) {
    Run({View(0)});
    const std::vector<PpDraw> copies = With(kPpMain, "tech_RemanenceCopy");
    ASSERT_EQ(copies.size(), 1u) << frame;
    const PpDraw& d = copies[0];
    // The first frame's target becomes the reference that later frames have to draw into again.
    if (frame == 0) accumulation = d.target;
    EXPECT_EQ(d.target, accumulation) << "kept across frames " << frame;
    EXPECT_EQ(d.label, "mpo_AccumulationBuffer");
    ASSERT_NE(d.target, nullptr);
    EXPECT_EQ(d.target->GetWidth(), 320u);
    EXPECT_EQ(d.target->GetHeight(), 240u);
    EXPECT_EQ(d.targetFlags & 0x80010000u, 0x10000u);
    EXPECT_EQ(d.key.GetPixelDefineMask(), 0u);
    EXPECT_EQ(d.sampler[0], renderer->GetSamplerPreset(10));
    EXPECT_EQ(d.sampler[1], renderer->GetSamplerPreset(10));
    EXPECT_NEAR(effect->GetBlendTime(), blendTimes[frame], 1e-6f) << frame;
    EXPECT_EQ(effect->IsJustCreated(), frame == 0);
    if (frame == 0) {
      EXPECT_EQ(d.blend, renderer->GetBlendState(0)) << "no blending on the first frame";
      EXPECT_TRUE(PpNear(d.pc[13], {2.0f, 2.0f, 2.0f, 0.0f}));
      EXPECT_EQ(d.stage[0], d.stage[1]) << "no previous image yet: the current one twice";
    } else {
      EXPECT_EQ(d.blend, renderer->GetBlendState(24)) << frame;
      // The first three components repeat remanence[2]. The fourth is 0 on the first frame and 0.5
      // on both later ones, although the blend time still moves from 0.08 to 0.1.
      EXPECT_TRUE(PpNear(d.pc[13], {2.0f, 2.0f, 2.0f, 0.5f})) << frame;
      EXPECT_EQ(d.stage[1], lastCurrent) << "last frame's image at sampler 1, frame " << frame;
      EXPECT_NE(d.stage[0], d.stage[1]) << frame;
    }
    // What was the current image in this frame must turn up as the previous image at sampler 1 in
    // the next.
    lastCurrent = d.stage[0];
    const PpDraw m = With(kPpMain, "tech_Main").at(0);
    EXPECT_TRUE(PpHasPixel(m, kPpMain, "ENABLE_REMANENCE"));
    EXPECT_EQ(m.stage[7], PpDevice(accumulation));
    EXPECT_EQ(m.sampler[7], renderer->GetSamplerPreset(5));
  }
  EXPECT_STREQ(pool->GetLabel(accumulation), "mpo_AccumulationBuffer") << "nothing goes back in EndPass";
}

TEST_F(RX3PostPasses, RemanenceKeepsOneImagePerViewportUpToTheTenth) {
  Start();
  Settings(0).enableMask = Settings(1).enableMask = 1u << PP::kRemanence;
  auto* effect = Effect<RX3_PostEffectRemanence>(PP::kRemanence);
  // Viewports 1, 4 and 9 are tried in turn beside viewport 0, with 9 being the tenth.
  for (u32 list : {1u, 4u, 9u}) {
    Run({View(0), Second(list)});
    // Run clears draws, so the checks below look at the second frame, when both views already have
    // their accumulation image.
    Run({View(0), Second(list)});
    const std::vector<PpDraw> copies = With(kPpMain, "tech_RemanenceCopy");
    ASSERT_EQ(copies.size(), 2u) << list;
    EXPECT_EQ(copies[0].target, effect->GetAccumulation(0));
    EXPECT_EQ(copies[1].target, effect->GetAccumulation(list)) << list;
    EXPECT_NE(copies[0].target, copies[1].target) << list;
    // The second view's image also carries flag 0x80000000, which the first view's image lacks.
    EXPECT_EQ(copies[1].targetFlags & 0x80010000u, 0x80010000u) << list;
    EXPECT_EQ(copies[0].targetFlags & 0x80010000u, 0x10000u);
  }
  chain->ReleaseDeviceResources();
  for (u32 v : {0u, 1u, 4u, 9u}) EXPECT_EQ(effect->GetAccumulation(v), nullptr) << v;
}

TEST_F(RX3PostPasses, ZoomBlurRendersTheQuarterSizeScene) {
  Start();
  struct Case {
    f32 strength, amount;
    bool enabled;
  };
  // A value of 0.01 in either field switches the effect off and 0.02 in both switches it on.
  // IsEnabled is asked directly, so no frame is drawn for these cases.
  const Case cases[] = {{0.01f, 1.0f, false}, {1.0f, 0.01f, false}, {0.02f, 0.02f, true}};
  for (const Case& c : cases) {
    PP p;
    p.zoomBlur[2] = RX3_FCell(c.strength);
    p.zoomBlur[3] = RX3_FCell(c.amount);
    EXPECT_EQ(chain->GetEffect(PP::kZoomBlur)->IsEnabled(p), c.enabled) << c.strength << " " << c.amount;
  }
  PP& p = Settings();
  p.enableMask = 1u << PP::kZoomBlur;
  const f32 zoom[4] = {0.25f, 0.75f, 40.0f, 2.0f};
  for (u32 i = 0; i < 4; ++i) p.zoomBlur[i] = RX3_FCell(zoom[i]);
  Run({View(0)});
  const std::vector<PpDraw> compute = With(kPpMain, "tech_ComputeZoomBlur");
  ASSERT_EQ(compute.size(), 1u);
  const PpDraw& z = compute[0];
  EXPECT_EQ(z.label, "ZoomBlurResult");
  ASSERT_NE(z.target, nullptr);
  EXPECT_EQ(z.target->GetWidth(), 160u);
  EXPECT_EQ(z.target->GetHeight(), 120u);
  EXPECT_EQ(z.targetFlags & 0x80010000u, 0x10000u);
  // The first two settings pass through unchanged, while 40 arrives as 0.6 and 2 as 1.
  EXPECT_TRUE(PpNear(z.pc[18], {0.25f, 0.75f, 0.6f, 1.0f}));
  EXPECT_EQ(z.sampler[0], renderer->GetSamplerPreset(1));
  EXPECT_EQ(z.key.GetPixelDefineMask(), 0u);
  const PpDraw m = With(kPpMain, "tech_Main").at(0);
  EXPECT_TRUE(PpHasPixel(m, kPpMain, "ENABLE_ZOOMBLUR"));
  EXPECT_TRUE(PpHasVertex(m, kPpMain, "ENABLE_ZOOMBLUR"));
  EXPECT_EQ(m.stage[9], PpDevice(z.target));
  EXPECT_EQ(m.sampler[9], renderer->GetSamplerPreset(1));
  EXPECT_EQ(Effect<RX3_PostEffectZoomBlur>(PP::kZoomBlur)->GetResult(), nullptr) << "given back in EndPass";
  // The extended zoom blur is a zoom blur that draws nothing of its own.
  EXPECT_NE(dynamic_cast<RX3_PostEffectZoomBlur*>(chain->GetEffect(PP::kZoomBlurExtended)), nullptr);
  // A plain assignment, so the ordinary zoom blur is off and any compute draw would have to come
  // from the extended one.
  Settings().enableMask = 1u << PP::kZoomBlurExtended;
  Run({View(0)});
  EXPECT_TRUE(With(kPpMain, "tech_ComputeZoomBlur").empty());
  EXPECT_TRUE(PpHasPixel(With(kPpMain, "tech_Main").at(0), kPpMain, "ENABLE_ZOOMBLUREXTENDED"));
}

TEST_F(RX3PostPasses, BoxBlurPingPongsFourPasses) {
  Start();
  struct Case {
    f32 x, y, amount;
    bool enabled;
  };
  // The effect needs one offset that is large enough in absolute value, as -0.5 with 0 shows, and
  // an amount above 0.01. Two offsets of 0.005 are too small.
  const Case enabled[] = {{0.005f, 0.5f, 1.0f, true},
                          {0.005f, 0.005f, 1.0f, false},
                          {-0.5f, 0.0f, 1.0f, true},
                          {0.5f, 0.5f, 0.01f, false}};
  for (const Case& c : enabled) {
    PP p;
    p.boxBlur[0] = RX3_FCell(c.x);
    p.boxBlur[1] = RX3_FCell(c.y);
    p.boxBlur[3] = RX3_FCell(c.amount);
    EXPECT_EQ(chain->GetEffect(PP::kBoxBlur)->IsEnabled(p), c.enabled) << c.x << " " << c.y << " " << c.amount;
  }
  PP& p = Settings();
  p.enableMask = 1u << PP::kBoxBlur;
  const f32 box[4] = {0.005f, 0.5f, 0.3f, 0.8f};
  for (u32 i = 0; i < 4; ++i) p.boxBlur[i] = RX3_FCell(box[i]);
  auto* effect = Effect<RX3_PostEffectBoxBlur>(PP::kBoxBlur);
  std::vector<std::string> labelsAtBind;
  // Collects the labels of the blur targets while the main pass is being bound, one entry per blur
  // draw, so entries 0 and 1 stand for the two ping-pong textures.
  Stub(10)->onBind = [&] {
    for (const PpDraw& d : With(kPpUtils, "tech_LogBlur"))
      labelsAtBind.push_back(pool->GetLabel(d.target) ? pool->GetLabel(d.target) : "");
  };
  Run({View(0)});
  const std::vector<PpDraw> blur = With(kPpUtils, "tech_LogBlur");
  ASSERT_EQ(blur.size(), 4u);
  ASSERT_EQ(labelsAtBind.size(), 4u);
  EXPECT_EQ(labelsAtBind[0], "") << "BoxBlurTex[0] goes back after the passes";
  EXPECT_EQ(labelsAtBind[1], "BoxBlurTex[1]");
  const f32 tx = 1.0f / 160.0f, ty = 1.0f / 120.0f;
  // The offsets are (-1, -1.5) texels turned by quarter turns, scaled by boxBlur[0] across and
  // boxBlur[1] down. The last two components are (n + 1) / (n + 2) for pass n: 1/2, 2/3, 3/4 and
  // 4/5.
  const PpVec table[4] = {{-1.0f * tx * 0.005f, -1.5f * ty * 0.5f, 0.5f, 0.5f},
                          {-1.5f * tx * 0.005f, 1.0f * ty * 0.5f, 0.6666667f, 0.6666667f},
                          {1.5f * tx * 0.005f, -1.0f * ty * 0.5f, 0.75f, 0.75f},
                          {1.0f * tx * 0.005f, 1.5f * ty * 0.5f, 0.8f, 0.8f}};
  for (u32 n = 0; n < 4; ++n) {
    const PpDraw& d = blur[n];
    EXPECT_EQ(d.label, n % 2 == 0 ? "BoxBlurTex[0]" : "BoxBlurTex[1]") << n;
    ASSERT_NE(d.target, nullptr);
    EXPECT_EQ(d.target->GetWidth(), 160u);
    EXPECT_EQ(d.targetFlags & 0x80010000u, 0x10000u);
    EXPECT_EQ(d.sampler[0], renderer->GetSamplerPreset(11));
    EXPECT_TRUE(PpNear(d.vc[3], table[n])) << n;
    EXPECT_EQ(d.viewport.width, 160u);
    EXPECT_FALSE(PpHasPixel(d, kPpUtils, "USE_SPLITSCREEN")) << "one view";
    // Each later pass reads what the one before it wrote. Pass 0 has no blur target to read from,
    // so it is left out.
    if (n > 0) {
      EXPECT_EQ(d.stage[0], PpDevice(blur[n - 1].target)) << n;
    }
  }
  EXPECT_EQ(blur[0].target, blur[2].target);
  EXPECT_EQ(blur[1].target, blur[3].target);
  const PpDraw m = With(kPpMain, "tech_Main").at(0);
  EXPECT_TRUE(PpHasPixel(m, kPpMain, "ENABLE_BOXBLUR"));
  EXPECT_EQ(m.stage[10], PpDevice(blur[3].target));
  EXPECT_EQ(m.sampler[10], renderer->GetSamplerPreset(1));
  // The offsets are sent at a hundredth, 0.005 as 0.00005 and 0.5 as 0.005. The amount 0.8 is
  // multiplied by m, which is 1 here because the larger offset, 0.5, is not below 0.1.
  EXPECT_TRUE(PpNear(m.pc[19], {0.00005f, 0.005f, 0.3f, 0.8f})) << "m = 1";
  EXPECT_EQ(effect->GetResult(), nullptr) << "BoxBlurTex[1] goes back in EndPass";
  // m follows the larger offset below 0.1.
  p.boxBlur[0] = RX3_FCell(0.02f);
  p.boxBlur[1] = RX3_FCell(0.03f);
  f32 c19[4];
  RX3_PostEffectBoxBlur::MainConstant(p, c19);
  // The larger offset is 0.03, so m = 0.03 / 0.1 = 0.3 and the amount becomes 0.8 * 0.3 = 0.24.
  // This fades the blur in instead of letting it jump at small offsets.
  EXPECT_NEAR(c19[3], 0.8f * 0.3f, 1e-6f);
}

TEST_F(RX3PostPasses, BoxBlurStaysInsideEachViewOnASplitScreen) {
  Start();
  Settings(0).enableMask = Settings(1).enableMask = 1u << PP::kBoxBlur;
  Run({View(0), Second(1)});
  const std::vector<PpDraw> blur = With(kPpUtils, "tech_LogBlur");
  // Four passes for each of the two views.
  ASSERT_EQ(blur.size(), 8u);
  // The bounds leave out one texel on each side of the 160 by 120 target. Both views have the same
  // full-size viewport, so the same bounds are expected for all eight draws.
  const PpVec inner = {1.0f / 160.0f, 1.0f / 120.0f, 159.0f / 160.0f, 119.0f / 120.0f};
  for (const PpDraw& d : blur) {
    EXPECT_TRUE(PpHasPixel(d, kPpUtils, "USE_SPLITSCREEN"));
    EXPECT_TRUE(PpNear(d.pc221, inner));
  }
}

}  // namespace
