// The downscale, main-pass and bloom effects run in the real chain on the recording device; a
// screen-quad observer records the state every quad draws with.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectbloom.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectdownscale.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectsmain.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/math/color.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "keel/memory/ref32.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace fxcontrol = pd3d9::control;
using PP = RX3_PostProcessParams;

// The define names given to ExpectEffectInterface for the main effect, along with tech_Main.
// Several tests look these names up again through FxHasPixel, so a define that a test relies on
// belongs in this list as well.
const char* const kFxMainDefines[] = {"ENABLE_BLOOM",           "ENABLE_BLOOM_DEPTH_FOG", "ENABLE_LENSFLARE",
                                      "ENABLE_ZOOMBLUREXTENDED", "ENABLE_TAA",            "ENABLE_VIGNETTING",
                                      "ENABLE_VIGNETTING_BLEND", "ENABLE_FULLSCREENCOLOR", "ENABLE_CHROMATIC_ABERRATION",
                                      "PACK_COLOR_OUPUT"};

// What the device held when a screen quad was drawn.
struct FxDraw {
  // The view index is the renderer's running index at the time of the draw, not the listIndex a
  // test put in its RenderViewRecord; a second view with listIndex 9 is still recorded as 1.
  u32 view;
  GRD_ShaderKey key;
  RX3_Texture* target;
  // Held as a string because the pool's label for a target changes once the target is released,
  // while the tests compare labels after the frame has ended.
  std::string targetLabel;
  u32 targetFlags;
  GRD_Texture* stage[16];
  GRD_SamplerState* sampler[16];
  GRD_BlendState* blend;
  u32 blendFactor;
  GRD_Viewport viewport;
  RX3_Texture* lensFlare;  // the bloom's lens-flare image
  std::string lensFlareLabel;
  bool lensFlareAt5;
  bool level4At9;  // the downscale's quarter-size image at sampler 9
  // vcN is vertex constant register N and pcN is pixel constant register N, four floats each, as
  // they stood when the quad was drawn. Later quads overwrite the same registers, so reading them
  // after the frame would show only the last values.
  std::array<float, 4> vc3, vc10, vc17, pc1, pc2, pc7, pc17, pc18, pc34, pc36, pc37, pc38, pc39, pc40, pc41, pc221;
};

// The list FxObserve appends to. Start points it at the fixture's draws after the warm-up frame
// and TearDown resets it, so it does not outlive the fixture that owns the vector.
std::vector<FxDraw>* g_FxDraws = nullptr;

// Observer callback that takes one snapshot per screen quad. It leaves without recording when no
// list is set or the renderer is gone. Frame waits for the render thread before a test looks at
// the list, so the appends here are finished by then.
void FxObserve(void*) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!g_FxDraws || !renderer) return;
  GRD_Device* device = renderer->GetDevice();
  pd3d9::IDirect3DDevice9* d3d = GRD_GetD3DDevice();
  FxDraw d{};
  d.view = renderer->GetCurrentViewIndex();
  // The key is rebuilt from the words bound on the device, so FxIs and FxHasPixel judge the shader
  // the draw really used and not the one an effect meant to select.
  for (u32 i = 0; i < 4; ++i) d.key.words[i] = device->GetBoundKeyWords()[i];
  const RX3_RenderContext* context = renderer->GetCurrentContext();
  d.target = context ? context->colorTargets[0] : nullptr;
  const char* label = renderer->GetRenderTargetPool()->GetLabel(d.target);
  d.targetLabel = label ? label : "";
  d.targetFlags = d.target ? d.target->GetFlags() : 0;
  for (u32 i = 0; i < 16; ++i) {
    d.stage[i] = device->GetStageTexture(i);
    d.sampler[i] = device->GetStageSampler(i);
  }
  d.blend = device->GetBlendState();
  // Read from the raw render state because the blend factor is a separate device value; comparing
  // the GRD_BlendState pointer alone would not reveal it.
  d.blendFactor = fxcontrol::RenderStateOf(d3d, pd3d9::D3DRS_BLENDFACTOR);
  // Without an explicit viewport in the target set the recorded one stays zero from the
  // initialiser, so a width check on such a draw fails instead of seeing an old value.
  if (context && (context->targetSet.flags & GRD_TargetSet::kHasViewport)) d.viewport = context->targetSet.viewport;
  d.vc3 = fxcontrol::VertexConstantOf(d3d, 3);
  d.vc10 = fxcontrol::VertexConstantOf(d3d, 10);
  d.vc17 = fxcontrol::VertexConstantOf(d3d, 17);
  // Pairs each recorded field with its register. A further pixel constant needs both a field in
  // FxDraw and an entry here, otherwise it reads as zero.
  const std::pair<std::array<float, 4>*, u32> pixel[] = {
      {&d.pc1, 1},   {&d.pc2, 2},   {&d.pc7, 7},   {&d.pc17, 17}, {&d.pc18, 18}, {&d.pc34, 34}, {&d.pc36, 36},
      {&d.pc37, 37}, {&d.pc38, 38}, {&d.pc39, 39}, {&d.pc40, 40}, {&d.pc41, 41}, {&d.pc221, 221}};
  for (const auto& [slot, reg] : pixel) *slot = fxcontrol::PixelConstantOf(d3d, reg);
  if (RX3_PostEffectDownscale* down = RX3_GetPostProcessChain()->GetDownscaleEffect()) {
    RX3_Texture* level4 = down->GetDownscaled(4, false);
    GRD_Texture* t = level4 ? level4->GetDeviceTexture() : nullptr;
    // Comparing stage 9 with the image is not enough, because a texture still held as a target is
    // replaced on the stage, as described for the lens flare below. In that state the flag is set
    // from the texture's own state bit.
    d.level4At9 = t && (d.stage[9] == t || (t->m_State & GRD_Texture::kStateBoundAsTarget));
  }
  if (RX3_PostEffectBloom* b = RX3_GetPostProcessChain()->GetBloom()) d.lensFlare = b->GetLensFlareTarget();
  if (d.lensFlare) {
    const char* flareLabel = renderer->GetRenderTargetPool()->GetLabel(d.lensFlare);
    d.lensFlareLabel = flareLabel ? flareLabel : "";
    // A texture the device still holds as a target is read as its not-ready texture.
    GRD_Texture* flare = d.lensFlare->GetDeviceTexture();
    d.lensFlareAt5 = flare && (d.stage[5] == flare || (flare->m_State & GRD_Texture::kStateBoundAsTarget));
  }
  g_FxDraws->push_back(d);
}

// Matches a draw by effect and technique. The key keeps 7 bits of the effect id and 4 bits of the
// technique id, so the looked-up ids are cut to the same width first; an effect id of 0x83 would
// be compared as 0x03.
bool FxIs(const FxDraw& d, const char* file, const char* technique) {
  const GRD_EffectID effect(file);
  return d.key.GetEffect() == (u32(effect) & 0x7F) && d.key.GetTechnique() == (u32(GRD_TechniqueID(effect, technique)) & 0xF);
}

// True when every bit of the define's mask is set in the pixel mask of the key. An empty mask has
// to be refused explicitly, since (x & 0) == 0 would otherwise match any draw. It also means that
// a false result can come from a name that yields no mask.
bool FxHasPixel(const FxDraw& d, const char* file, const char* define) {
  const GRD_DefineMask m(GRD_EffectID(file), define);
  return !m.IsEmpty() && (d.key.GetPixelDefineMask() & m.Get()) == m.Get();
}

constexpr const char* kFxMain = "postprocess/postprocess_main.fx";
constexpr const char* kFxBloom = "postprocess/postprocess_bloom.fx";
constexpr const char* kFxUtils = "postprocess/postprocess_utils.fx";
constexpr const char* kFxDown = "postprocess/postprocess_downscale.fx";

// A slot effect of the tests: enabled, in pass 1, adding nothing; IsEnabled may run a step.
class FxStubEffect : public RX3_PostEffect {
 public:
  // Pass 1 is set here as well as in Configure, so the stub already has its pass before the chain
  // configures it for the first time.
  explicit FxStubEffect(RX3_PostProcessChain* chain) : RX3_PostEffect(chain) { pass = 1; }
  void InitShaders(GRD_EffectID) override {}
  void Render(u32) override {}
  void EndPass(u32) override {}
  u32 BindForPass(u32) override {
    // Runs while the pass is being bound, which lets a test look at images that are handed back to
    // the pool when the pass ends.
    if (onBind) onBind();
    return 0;
  }
  // Sets the pass again on each call, because the pass number does not stay fixed: an effect can
  // end up in pass 0 once empty passes are removed.
  void Configure() override { pass = 1; }
  bool IsEnabled(const RX3_PostProcessParams&) const override {
    // Called while the chain is still deciding which effects run, which is early enough to add
    // something that a later effect of the same frame picks up.
    if (onEnabled) onEnabled();
    return true;
  }
  // A plain function pointer, so only a lambda without captures fits; what it touches must be
  // static or reachable through globals. onBind below is a std::function and may capture locals of
  // the test.
  void (*onEnabled)() = nullptr;
  std::function<void()> onBind;
};

::testing::AssertionResult FxNear(const std::array<float, 4>& actual, const std::array<float, 4>& expected) {
  // The tolerance is relative with a floor: 1e-5 for expected values up to 1 in size, and 1e-5
  // times the value above that, so 200 allows a difference of 0.002. The first component out of
  // range is the one reported.
  for (u32 i = 0; i < 4; ++i)
    if (std::fabs(actual[i] - expected[i]) > 1e-5f * std::max(1.0f, std::fabs(expected[i])))
      return ::testing::AssertionFailure() << "component " << i << ": " << actual[i] << " vs " << expected[i];
  return ::testing::AssertionSuccess();
}

// Expected colours go through the engine's own unpacking, so the tests do not depend on the
// channel order or the scaling it uses.
std::array<float, 4> FxColour(u32 packed) {
  std::array<float, 4> c;
  mth::ColorFromPacked(c.data(), packed);
  return c;
}

// The device is brought up by Start and not by SetUp, since one test restarts it for each case and
// another needs no device at all. TearDown therefore also runs twice in a row, or without a Start
// before it.
class RX3PostEffects : public ::testing::Test {
 protected:
  // The observer goes first so that nothing is recorded during shutdown, and the effects taken out
  // of the chain are deleted while the renderer still exists. Clearing m_Replaced keeps a second
  // TearDown from deleting them again. The effect database and the device are released after the
  // renderer that uses them.
  void TearDown() override {
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    g_FxDraws = nullptr;
    for (RX3_PostEffect* e : m_Replaced) delete e;
    m_Replaced.clear();
    RX3_Renderer::Shutdown();
    rx3test::ReleaseSampleEffectDatabase(&m_Effects);
    grdtest::EndDeviceTest();
  }
  // Brings up the device, the effect database and the renderer in that order, then caches the
  // objects the tests work with. The pointers are valid until TearDown, so a test that restarts
  // must not keep older ones.
  void Start() {
    grdtest::BeginDeviceTest();
    // The profile is chosen before GRD_Create, so the device is created against a fixed adapter
    // description.
    fxcontrol::SetAdapterProfile(fxcontrol::MakeAdapterProfile(fxcontrol::BuiltInAdapter::Plain));
    const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    ASSERT_EQ(GRD_Create(settings), 1);
    rx3test::UseSampleEffectDatabase(__FILE__, &m_Effects);
    rx3test::ExpectEffectInterface(kFxMain, {"tech_Main"}, {std::begin(kFxMainDefines), std::end(kFxMainDefines)});
    // Resets the hooks to their defaults, so a clientSize override left by an earlier test cannot
    // resize this renderer.
    RX3_GetRendererSeams() = {};
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    chain = &pipeline->GetPostChain();
    pool = renderer->GetRenderTargetPool();
    bloom = chain->GetBloom();
    downscale = chain->GetDownscaleEffect();
    // One warm-up frame runs before the observer is installed, so its quads do not appear in
    // draws.
    Frame({View(0)});
    g_FxDraws = &draws;
    RX3_SetScreenQuadObserver(FxObserve, nullptr);
  }
  // Replaces slot `index` with an enabled stub in viewport record 0 (and 1).
  FxStubEffect* Stub(u32 index) {
    auto* stub = new FxStubEffect(chain);
    // ReplaceEffectForTest hands back the effect that was in the slot. The fixture keeps it for
    // deletion in TearDown, while the stub stays in the chain.
    m_Replaced.push_back(chain->ReplaceEffectForTest(index, stub));
    // The stub says it is enabled, but the slot's bit in the viewport record must be set too. Both
    // records get it so that a frame with two views runs the stub for each. A later plain
    // assignment to enableMask would switch the stub off again.
    Settings(0).enableMask |= 1u << index;
    Settings(1).enableMask |= 1u << index;
    return stub;
  }
  // The draws of the last frame with that technique.
  std::vector<FxDraw> With(const char* file, const char* technique) const {
    // The draws keep the order in which they were issued, so index n is the nth quad of that
    // technique; the tests on ping-pong targets and on two views depend on this.
    std::vector<FxDraw> out;
    for (const FxDraw& d : draws)
      if (FxIs(d, file, technique)) out.push_back(d);
    return out;
  }
  // Runs a frame and keeps its draws only.
  void Run(std::initializer_list<RenderViewRecord> views) {
    // Cleared before the frame because the observer only appends. Without it the counts of two
    // frames would add up.
    draws.clear();
    Frame(views);
  }
  // Fills a texture with a known colour outside a frame. The work is done in a pushed context so
  // that the caller's targets come back with the pop, and ApplyContext has to come before Clear so
  // that the clear reaches this texture.
  void ClearTarget(RX3_Texture* texture, u32 colour) {
    RX3_RenderContext* context = renderer->PushContext();
    context->SetColorTarget(0, texture, 0, 0);
    renderer->ApplyContext();
    renderer->Clear(RX3_Renderer::kClearColour, colour);
    renderer->PopContext();
  }
  static u32 PixelAt(RX3_Texture* texture, u32 x, u32 y) {
    return fxcontrol::PixelOf(texture->GetDeviceTexture()->GetTopSurface(), x, y);
  }
  // Builds a full-window perspective view of 640 by 480, the size the device is created with. The
  // number serves as both listIndex and viewIndex; a test that wants them to differ changes one
  // afterwards.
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
  // Queues the views, runs the frame and waits for the render thread. Only after that wait may a
  // test read draws or the state of the effects.
  void Frame(std::initializer_list<RenderViewRecord> views) {
    for (const RenderViewRecord& v : views) renderer->AddView(v);
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
  }
  // The editable settings of one viewport record. Changes take effect with the next frame, in
  // which the chain works on chain->params; that copy, not this one, shows which enable bits were
  // dropped.
  PP& Settings(u32 viewport = 0) { return renderer->GetViewportParams(viewport)->postProcess; }

  int m_Window = 0;
  GRD_EffectDatabase m_Effects = {};
  // The effects that Stub took out of the chain, owned by the fixture until TearDown.
  std::vector<RX3_PostEffect*> m_Replaced;
  std::vector<FxDraw> draws;
  RX3_PostEffectBloom* bloom = nullptr;
  RX3_PostEffectDownscale* downscale = nullptr;
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  RX3_PostProcessChain* chain = nullptr;
  RX3_RenderTargetPool* pool = nullptr;
};


// Each view issues two draws, level 2 at 320x240 and then level 4 at 160x120, so the draws of view
// v sit at indices 2v and 2v + 1.
TEST_F(RX3PostEffects, DownscaleHalvesTwiceIntoEachViewsImages) {
  Start();
  Stub(6);  // remanence: the images of both views live on into the next frame
  Settings(0).enableMask |= 1u << PP::kDownscale;
  Settings(1).enableMask |= 1u << PP::kDownscale;
  // Only the first weight is changed, and only in record 1. View 1 must then send 0.5 with the
  // default second and third weights, while view 0 keeps 0.2125, which shows that each view reads
  // its own record.
  Settings(1).SetF(PP::kLuminanceWeights, 0.5f);
  RenderViewRecord second = View(1);
  second.renderFlags = 0x20;
  fxcontrol::ClearCallLog();
  Run({View(0), second});
  // Constant 1 (the luminance weights) goes with level 2 only: once per view.
  u32 weightsSent = 0;
  for (const std::string& line : fxcontrol::CallLogText())
    weightsSent += line.rfind("SetPixelShaderConstantF(1, ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(weightsSent, 2u);
  const std::vector<FxDraw> passes = With(kFxDown, "tech_Downscale2x2");
  ASSERT_EQ(passes.size(), 4u);
  for (u32 view = 0; view < 2; ++view) {
    const std::array<float, 4> weights = {view == 0 ? 0.2125f : 0.5f, 0.7154f, 0.0721f, 0.0f};
    const FxDraw& level2 = passes[view * 2];
    const FxDraw& level4 = passes[view * 2 + 1];
    EXPECT_EQ(level2.view, view);
    EXPECT_EQ(level2.targetLabel, "DownscaledScene");
    EXPECT_EQ(level4.targetLabel, "DownscaledScene");
    ASSERT_NE(level2.target, nullptr);
    EXPECT_EQ(level2.target->GetWidth(), 320u);
    EXPECT_EQ(level2.target->GetHeight(), 240u);
    EXPECT_EQ(level4.target->GetWidth(), 160u);
    EXPECT_EQ(level4.target->GetFormat(), renderer->GetColorTargetFormat());
    // The two values differ only in the top bit, which is set for the second view's images; the
    // other two bits covered by the mask are the same for both views.
    const u32 flags = view == 0 ? 0x20010000u : 0xA0010000u;
    EXPECT_EQ(level2.targetFlags & 0xA0010000u, flags) << view;
    EXPECT_EQ(level4.targetFlags & 0xA0010000u, flags) << view;
    EXPECT_EQ(level2.pc1, weights);
    EXPECT_EQ(level2.viewport.width, 320u);
    EXPECT_EQ(level4.viewport.width, 160u);
    EXPECT_EQ(level4.stage[0], level2.target->GetDeviceTexture()) << "level 4 reads level 2";
    EXPECT_EQ(level4.sampler[0], renderer->GetSamplerPreset(11));
  }
  // The pointers can be compared because the remanence stub keeps the images of both views held.
  // Images released after each view could be handed out again for the next one.
  EXPECT_NE(passes[0].target, passes[2].target) << "each view keeps its own images";
  EXPECT_NE(passes[1].target, passes[3].target);
  // Levels 2 and 4 are the ones with images; another level answers null, for this frame and for
  // the previous one alike.
  EXPECT_EQ(downscale->GetDownscaled(3, false), nullptr);
  EXPECT_EQ(downscale->GetDownscaled(1, true), nullptr);
}

// The listIndex goes to 4, 9 and 12 while the viewIndex stays 0. Each such view must still get
// images of its own and not share those of the first view, and it is numbered 1 because it is the
// second view of the frame.
TEST_F(RX3PostEffects, DownscaleKeepsImagesOfViewportsPastTheFourth) {
  Start();
  Stub(6);
  Settings(0).enableMask |= 1u << PP::kDownscale;
  for (u32 list : {4u, 9u, 12u}) {
    RenderViewRecord far = View(0);
    far.listIndex = list;
    far.renderFlags = 0x20;
    Run({View(0), far});
    const std::vector<FxDraw> passes = With(kFxDown, "tech_Downscale2x2");
    ASSERT_EQ(passes.size(), 4u) << list;
    EXPECT_EQ(passes[2].view, 1u);
    EXPECT_NE(passes[0].target, passes[2].target) << list;
  }
}

TEST_F(RX3PostEffects, DownscaleParityFollowsTheHistoryEffects) {
  Start();
  // The remanence slot reads what the pass sees: this and last frame's images.
  struct Seen {
    RX3_Texture *current, *previous, *current4;
    u32 parity;
  };
  std::vector<Seen> seen;
  RX3_PostEffectDownscale* down = downscale;
  // Taken at bind time because the previous image is released when the pass ends; asking after the
  // frame would give null. The locals are captured by reference, so no frame may run once the test
  // body has returned.
  Stub(6)->onBind = [&] {
    seen.push_back({down->GetDownscaled(2, false), down->GetDownscaled(2, true), down->GetDownscaled(4, false),
                    down->GetParity()});
  };
  Settings().enableMask |= 1u << PP::kDownscale;
  Run({View(0)});
  Run({View(0)});
  Run({View(0)});
  ASSERT_EQ(seen.size(), 3u);
  // With a history effect on, the parity flips each frame: 0, 1, 0 over the three frames. The
  // first frame has nothing to look back at, so its previous image is null.
  EXPECT_EQ(seen[0].parity, 0u);
  EXPECT_EQ(seen[0].previous, nullptr);
  EXPECT_EQ(seen[1].parity, 1u);
  EXPECT_EQ(seen[2].parity, 0u);
  // Frame 1 must see frame 0's image as its previous one, and frame 2 that of frame 1. The current
  // image must be a different texture, or the downscale would overwrite the history it is about to
  // read.
  for (u32 i = 1; i < 3; ++i) {
    EXPECT_EQ(seen[i].previous, seen[i - 1].current) << "last frame's image under the other parity, frame " << i;
    EXPECT_NE(seen[i].current, seen[i].previous) << i;
  }
  // A null label means the pool has the texture back. After frame 2 the image of frame 1 is free
  // again, and only frame 2's own images stay reserved for the next frame.
  EXPECT_STREQ(pool->GetLabel(seen[2].previous), nullptr) << "last frame's image goes back with the pass";
  EXPECT_STREQ(pool->GetLabel(seen[2].current), "DownscaledScene") << "kept for the next frame";
  EXPECT_STREQ(pool->GetLabel(seen[2].current4), "DownscaledScene");
  // Remanence off: this frame still flips, then gives both parities back.
  Settings().enableMask &= ~(1u << 6);
  // The parity was 0 in the last frame, so this one still moves to 1. As nothing needs history any
  // more, the images of both parities are released at its end, and the following frames stay at 0.
  Run({View(0)});
  EXPECT_EQ(downscale->GetParity(), 1u);
  for (bool previous : {false, true})
    for (u32 level : {2u, 4u}) EXPECT_EQ(downscale->GetDownscaled(level, previous), nullptr) << level;
  EXPECT_STREQ(pool->GetLabel(seen[2].current), nullptr);
  Run({View(0)});
  EXPECT_EQ(downscale->GetParity(), 0u) << "no history: parity back to 0";
  Run({View(0)});
  EXPECT_EQ(downscale->GetParity(), 0u);
}

TEST_F(RX3PostEffects, MainPassEffectsSendTheirConstants) {
  struct Case {
    const char* name;
    u32 effect;
    void (*set)(PP&);
    const char* define;
  };
  const Case cases[] = {
      {"chromatic aberration", PP::kChromaticAberration, [](PP& p) { p.aberrationAmount = RX3_FCell(50.0f); },
       "ENABLE_CHROMATIC_ABERRATION"},
      {"full-screen colour", PP::kFullScreenColor, [](PP& p) { p.fullScreenColor[1] = 0x80FF4020u; },
       "ENABLE_FULLSCREENCOLOR"},
      {"extended zoom blur", PP::kZoomBlurExtended,
       [](PP& p) {
         // Only the third value is scaled: 40 arrives as 0.4 in register 18 and the others pass
         // through unchanged. The last four go to register 34. They are exact in binary and can be
         // compared exactly, whereas 0.4 needs FxNear.
         const f32 v[8] = {0.25f, 0.75f, 40.0f, 0.5f, -0.25f, -0.5f, 0.25f, 0.5f};
         for (u32 i = 0; i < 8; ++i) p.extendedZoomBlur[i] = RX3_FCell(v[i]);
       },
       "ENABLE_ZOOMBLUREXTENDED"},
  };
  // Each case gets a fresh device and renderer, so no constant, define or setting of the case
  // before can satisfy a check.
  for (const Case& c : cases) {
    Start();
    // An assignment and not an added bit, so the tested effect is the only one asked for, and the
    // main effect is expected to draw exactly once.
    Settings().enableMask = 1u << c.effect;
    c.set(Settings());
    Run({View(0)});
    const std::vector<FxDraw> main = With(kFxMain, "tech_Main");
    ASSERT_EQ(main.size(), 1u) << c.name;
    const FxDraw& d = main[0];
    EXPECT_TRUE(FxHasPixel(d, kFxMain, c.define)) << c.name;
    if (c.effect == PP::kChromaticAberration) {
      // The amount is given in hundredths, so 50 becomes 0.5 in the first component and the rest
      // are zero.
      EXPECT_EQ(d.pc41, (std::array<float, 4>{0.5f, 0.0f, 0.0f, 0.0f}));
      EXPECT_EQ(chain->GetEffect(c.effect)->pass, 0u) << "the only pass once the empty ones are removed";
    } else if (c.effect == PP::kFullScreenColor) {
      EXPECT_EQ(d.pc37, FxColour(0x80FF4020u));
    } else {
      EXPECT_TRUE(FxNear(d.pc18, {0.25f, 0.75f, 0.4f, 0.5f}));
      EXPECT_EQ(d.pc34, (std::array<float, 4>{-0.25f, -0.5f, 0.25f, 0.5f}));
      // The test did not set the downscale bit, yet level 2 and level 4 are both drawn, because
      // the zoom blur needs the quarter-size image at sampler 9.
      EXPECT_EQ(With(kFxDown, "tech_Downscale2x2").size(), 2u) << "the downscale runs for it";
      EXPECT_TRUE(d.level4At9) << "the quarter-size image";
      EXPECT_EQ(d.sampler[9], renderer->GetSamplerPreset(1));
      EXPECT_TRUE(d.key.GetDefineMask() != 0) << "both masks";
    }
    // Ends this case's device before the next Start. The test framework calls TearDown once more
    // after the last case, which finds nothing left in m_Replaced.
    TearDown();
  }
}

TEST_F(RX3PostEffects, MainPassEffectsAnswerWhetherTheyDraw) {
  Start();
  struct Case {
    const char* name;
    u32 effect;
    void (*set)(PP&);
    bool enabled;
  };
  // The limits lie at the edge: a packed colour of 1 is already enough to draw, while a zoom
  // strength or amount of exactly 0.01 is still off. TAA answers yes on default settings, and
  // vignetting needs at least one texture, which the defaults do not have.
  const Case cases[] = {
      {"colour 0", PP::kFullScreenColor, [](PP& p) { p.fullScreenColor[1] = 0; }, false},
      {"colour set", PP::kFullScreenColor, [](PP& p) { p.fullScreenColor[1] = 1; }, true},
      {"aberration 0", PP::kChromaticAberration, [](PP& p) { p.aberrationAmount = RX3_FCell(0.0f); }, false},
      {"zoom strength 0.01", PP::kZoomBlurExtended, [](PP& p) { p.extendedZoomBlur[2] = RX3_FCell(0.01f); }, false},
      {"zoom amount 0.01", PP::kZoomBlurExtended, [](PP& p) { p.extendedZoomBlur[3] = RX3_FCell(0.01f); }, false},
      {"zoom defaults", PP::kZoomBlurExtended, [](PP&) {}, true},
      {"no vignette texture", PP::kVignetting, [](PP&) {}, false},
      {"reserved", PP::kReservedEffect, [](PP&) {}, false},
      {"taa", PP::kTAA, [](PP&) {}, true},
  };
  for (const Case& c : cases) {
    // IsEnabled is asked directly with a fresh parameter block, so no frame is needed and no case
    // can affect the next.
    PP p;
    c.set(p);
    EXPECT_EQ(chain->GetEffect(c.effect)->IsEnabled(p), c.enabled) << c.name;
  }
  // The chain drops the bit of an effect with nothing to draw.
  Settings().enableMask = 1u << PP::kReservedEffect;
  Run({View(0)});
  EXPECT_EQ(chain->params.enableMask, 0u);
}

TEST_F(RX3PostEffects, VignettingBindsItsTexturesAndConstant) {
  Start();
  RX3_Texture* a = pool->Acquire("FxVignetteA", 0, 4, 4, 0, 0, nullptr, 0, 1, 1, 0);
  RX3_Texture* b = pool->Acquire("FxVignetteB", 0, 4, 4, 0, 0, nullptr, 0, 1, 1, 0);
  struct Case {
    bool withA, withB;
    f32 width;
    u32 stageA, stageB;
    bool blend;
  };
  // Stage 99 means there is no binding to check. A single texture, whichever it is, goes to stage
  // 8; with both set, A moves to stage 14, B takes stage 8 and the blend define is switched on.
  const Case cases[] = {{true, false, 0.25f, 8, 99, false}, {true, true, 0.25f, 14, 8, true},
                        {false, true, 0.25f, 99, 8, false}, {true, false, 0.0f, 8, 99, false}};
  auto* vignetting = static_cast<RX3_PostEffectVignetting*>(chain->GetEffect(PP::kVignetting));
  GRD_Device* device = renderer->GetDevice();
  for (const Case& c : cases) {
    // The chain's working copy is edited directly and the effect is driven by hand, without a
    // frame. The steps below must keep their order: clear the masks, configure, then bind.
    PP& p = chain->params;
    // The record keeps vignetteTextureA in its second slot.
    p.vignette.textureB = c.withA ? Keel::ToRef32(a) : 0;
    p.vignette.textureA = c.withB ? Keel::ToRef32(b) : 0;
    p.vignette.vignetteParam0 = 0.3f;
    p.vignette.vignetteParam1 = 0.7f;
    p.vignette.vignetteCenter = 0.75f;
    p.vignette.vignetteWidth = c.width;
    EXPECT_TRUE(vignetting->IsEnabled(p));
    // Empties the stages so that a texture left there by the previous case cannot make this one
    // pass.
    renderer->UnbindTextures(0, 15);
    // Removes the blend define that the two-texture case may have set; otherwise it would carry
    // over into the cases with one texture.
    vignetting->ClearMasks();
    vignetting->Configure();
    vignetting->BindForPass(1);
    const GRD_DefineMask blend(GRD_EffectID(kFxMain), "ENABLE_VIGNETTING_BLEND");
    EXPECT_EQ((vignetting->pixelDefines.Get() & blend.Get()) != 0, c.blend) << c.stageA;
    EXPECT_EQ(vignetting->pass, 1u);
    if (c.stageA != 99) {
      EXPECT_EQ(device->GetStageTexture(c.stageA), a->GetDeviceTexture()) << c.stageA;
    }
    if (c.stageB != 99) {
      EXPECT_EQ(device->GetStageTexture(c.stageB), b->GetDeviceTexture()) << c.stageB;
    }
    EXPECT_EQ(device->GetStageSampler(8), renderer->GetSamplerPreset(1));
    // The second and third components form a linear ramp, s * x + offset. With centre 0.75 and
    // width 0.25, s is 2 and the offset is -1, so the ramp is 0 at 0.5 and 1 at 1.0. A width of 0
    // sends zeros for both and so avoids the division.
    const f32 s = c.width != 0.0f ? 1.0f / (2.0f * c.width) : 0.0f;
    const std::array<float, 4> expected = {0.3f, s, c.width != 0.0f ? -(0.75f - c.width) * s : 0.0f, 0.7f};
    EXPECT_EQ(fxcontrol::PixelConstantOf(GRD_GetD3DDevice(), 36), expected) << c.width;
  }
  // The parameters still refer to the two textures, so the references are cleared before the
  // textures go back to the pool.
  chain->params.vignette.textureA = chain->params.vignette.textureB = 0;
  pool->Release(&a);
  pool->Release(&b);
}

TEST_F(RX3PostEffects, TaaReadsThePreviousCopyInPassZero) {
  Start();
  Settings().enableMask = 1u << PP::kTAA;
  Run({View(0)});
  ASSERT_EQ(chain->GetEffect(PP::kTAA)->pass, 0u);
  // A second frame is needed because the effect reads the copy made by an earlier one; the draws
  // examined below are from this frame only.
  Run({View(0)});
  RX3_Texture* previous = chain->GetPreviousCopy();
  ASSERT_NE(previous, nullptr);
  const std::vector<FxDraw> main = With(kFxMain, "tech_Main");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_TRUE(FxHasPixel(main[0], kFxMain, "ENABLE_TAA"));
  EXPECT_EQ(main[0].stage[7], previous->GetDeviceTexture());
  EXPECT_EQ(main[0].sampler[7], renderer->GetSamplerPreset(0));
}

TEST_F(RX3PostEffects, BloomWithNothingToDrawDropsItsBit) {
  Start();
  struct Case {
    const char* name;
    f32 scaleX, scaleY;
    u32 switches;  // bloomOn, batches, god rays, persistence
    bool enabled;
  };
  // 1/255 is about 0.0039, so 0.003 counts as nothing and 0.004 as something, and one axis above
  // the limit is enough. With full scales at least one switch must be on; persistence alone is
  // enough to run all eight blur steps.
  const Case cases[] = {{"scale below 1/255", 0.003f, 0.003f, 0x1, false},
                        {"one scale above", 0.003f, 0.004f, 0x1, true},
                        {"all switches off", 1.0f, 1.0f, 0x0, false},
                        {"persistence alone", 1.0f, 1.0f, 0x8, true}};
  for (const Case& c : cases) {
    // The settings live on from case to case, so each case writes both scales and all four
    // switches.
    PP& p = Settings();
    p.enableMask = 1u << PP::kBloom;
    p.SetF(PP::kBloomScale, c.scaleX);
    p.SetF(PP::kBloomScale + 1, c.scaleY);
    p.P(PP::kBloomOn) = c.switches & 1;
    p.P(PP::kBloomBatchesOn) = (c.switches >> 1) & 1;
    p.P(PP::kGodRaysOn) = (c.switches >> 2) & 1;
    p.P(PP::kBloomPersistence) = (c.switches >> 3) & 1;
    Run({View(0)});
    // Tests bloom's flag as bit 0, which ties this line to PP::kBloom being 0.
    EXPECT_EQ((chain->params.enableMask & 1u) != 0, c.enabled) << c.name;
    EXPECT_EQ(With(kFxUtils, "tech_LogBlur").size(), c.enabled ? 8u : 0u) << c.name;
  }
}

TEST_F(RX3PostEffects, BrightpassFollowsTheAdaptedLuminance) {
  Start();
  PP& p = Settings();
  p.enableMask = 1u << PP::kBloom;
  p.P(PP::kHdrAdaptationOn) = 1;
  // Seeds a value other than the starting one, so the brightpass constants can be traced back to
  // the adapted luminance.
  bloom->SetAdaptedLuminance(2.0f);
  Run({View(0)});
  // The frame read no luminance back yet (the targets are made by this first run).
  ASSERT_FLOAT_EQ(bloom->GetAdaptedLuminance(), 2.0f);
  const std::vector<FxDraw> bright = With(kFxBloom, "tech_BloomBrightpass");
  ASSERT_EQ(bright.size(), 1u);
  const FxDraw& d = bright[0];
  EXPECT_EQ(d.pc2, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.9f}));
  // The divisor is 0.5 + 0.75 + 0.01 = 1.26 for a luminance of 2, so the colour scale is about
  // 0.794 and the fourth component about 0.595. The constant terms keep the divisor above zero
  // even at a luminance of 0.
  const f32 div = 2.0f * 0.25f + 0.75f + 0.01f;
  EXPECT_EQ(d.pc7, (std::array<float, 4>{1.0f / div, 1.0f / div, 1.0f / div, 0.75f / div}));
  // One texel of the 160x120 level 4 image that the brightpass reads.
  EXPECT_EQ(d.vc3, (std::array<float, 4>{1.0f / 160.0f, 1.0f / 120.0f, 0.0f, 0.0f}));
  EXPECT_EQ(d.targetLabel, "BloomTexB");
  EXPECT_EQ(d.stage[0], With(kFxDown, "tech_Downscale2x2").at(1).target->GetDeviceTexture()) << "level 4";
  EXPECT_EQ(d.sampler[0], renderer->GetSamplerPreset(10));
  EXPECT_TRUE(FxHasPixel(d, kFxBloom, "FAKE_HDR_LUM")) << "tone mapping is on";
  EXPECT_EQ(d.blend, renderer->GetBlendState(0));
  // Without adaptation: the plain threshold and scale, no FAKE_HDR_LUM.
  p.P(PP::kHdrAdaptationOn) = 0;
  Run({View(0)});
  const FxDraw& plain = With(kFxBloom, "tech_BloomBrightpass").at(0);
  EXPECT_EQ(plain.pc2, (std::array<float, 4>{0.75f, 0.75f, 0.75f, 0.65f}));
  EXPECT_EQ(plain.pc7, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.75f}));
  EXPECT_FALSE(FxHasPixel(plain, kFxBloom, "FAKE_HDR_LUM"));
  EXPECT_EQ(bloom->GetResult(), nullptr) << "given back without persistence";
}

TEST_F(RX3PostEffects, PersistentBloomBlendsIntoLastFramesResult) {
  Start();
  PP& p = Settings();
  p.enableMask = 1u << PP::kBloom;
  p.P(PP::kBloomPersistence) = 1;
  // The fourth component of the bloom scale is the blend factor of the persistent result; 0.5
  // becomes 0x80 in each byte from the second frame on.
  p.SetF(PP::kBloomScale + 3, 0.5f);
  // The pool hands the first frame a "BloomTexB" holding a marker: the frame clears it.
  RX3_Texture* marked = pool->Acquire("BloomTexB", 0, 160, 120, 0, 0x10000, nullptr, 0, 1, 1, 0);
  ClearTarget(marked, 0xFF123456u);
  pool->Release(&marked);
  Run({View(0)});
  RX3_Texture* result = bloom->GetResult();
  ASSERT_NE(result, nullptr) << "the result survives the pass";
  EXPECT_STREQ(pool->GetLabel(result), "BloomTexB");
  EXPECT_EQ(PixelAt(result, 5, 5), 0u) << "cleared on the first frame";
  const FxDraw& first = With(kFxBloom, "tech_BloomBrightpass").at(0);
  EXPECT_EQ(first.blend, renderer->GetBlendState(0));
  // Later frames draw over the previous result without clearing it.
  ClearTarget(result, 0xFF123456u);
  Run({View(0)});
  EXPECT_EQ(bloom->GetResult(), result);
  // On this device a quad leaves the stored pixels alone and only a clear changes them. The marker
  // being still there proves that no clear took place, though the draws went to this target.
  EXPECT_EQ(PixelAt(result, 5, 5), 0xFF123456u);
  const FxDraw& second = With(kFxBloom, "tech_BloomBrightpass").at(0);
  EXPECT_EQ(second.target, result);
  EXPECT_EQ(second.blend, renderer->GetBlendState(24));
  EXPECT_EQ(second.blendFactor, 0x80808080u) << "bloomScale w = 0.5";
  // Switched off, the result goes back to the pool with the pass.
  p.P(PP::kBloomPersistence) = 0;
  Run({View(0)});
  EXPECT_EQ(bloom->GetResult(), nullptr);
  EXPECT_EQ(pool->GetLabel(result), nullptr);
}

TEST_F(RX3PostEffects, AResizeTakesBackTheTargetsKeptAcrossFramesBeforeThePoolIsFlushed) {
  Start();
  PP& p = Settings();
  p.enableMask = 1u << PP::kBloom;
  p.P(PP::kBloomPersistence) = 1;
  p.P(PP::kHdrAdaptationOn) = 1;
  p.SetF(PP::kBloomScale + 3, 0.5f);
  // Two frames, so that a bloom result and both luminance targets are being held across frames
  // when the size changes.
  Run({View(0)});
  Run({View(0)});
  ASSERT_NE(bloom->GetResult(), nullptr);
  ASSERT_NE(bloom->GetLuminanceTarget(0), nullptr);
  // A smaller window (the back buffer is large enough: no device reset), then frames that
  // read last frame's bloom and luminance; a freed target would be read here.
  RX3_GetRendererSeams().clientSize = [](void*, u32* w, u32* h) {
    *w = 320;
    *h = 240;
    return true;
  };
  // The luminance targets are used in turn, so three frames let both of them be read and written
  // after the change of size.
  for (int i = 0; i < 3; ++i) Run({View(0)});
  EXPECT_EQ(renderer->GetBackBufferColor()->GetWidth(), 320u);
  // A label on each held texture means the pool counts it as in use, which a pointer kept from
  // before the flush would not guarantee.
  for (RX3_Texture* held : {bloom->GetResult(), bloom->GetLuminanceTarget(0), bloom->GetLuminanceTarget(1)}) {
    ASSERT_NE(held, nullptr);
    EXPECT_NE(pool->GetLabel(held), nullptr) << "each is a target of the pool's after the flush";
  }
  RX3_GetRendererSeams().clientSize = nullptr;
}

TEST_F(RX3PostEffects, BlurPingPongsWithTheKernelAndStarsMergeIn) {
  Start();
  PP& p = Settings();
  p.enableMask = 1u << PP::kBloom;
  p.P(PP::kStarsOn) = 1;
  p.SetF(PP::kStarLength, 2.0f);
  p.SetF(PP::kStarIntensity, 1.5f);
  const f32 a = 0.8f, b = 0.6f, c = 2.0f, r = 6.0f;
  p.SetF(PP::kBloomScale, a);
  p.SetF(PP::kBloomScale + 1, b);
  p.SetF(PP::kBloomScale + 2, c);
  Run({View(0)});
  const std::vector<FxDraw> blur = With(kFxUtils, "tech_LogBlur");
  ASSERT_EQ(blur.size(), 8u);
  // The blur is narrowed vertically by the third scale component: c = 2 gives sy = 0.5, while sx
  // stays 1. The texel sizes are those of the 160x120 bloom images.
  const f32 tx = 1.0f / 160.0f, ty = 1.0f / 120.0f, sx = 1.0f, sy = 1.0f / c;
  const FxDraw& bright = With(kFxBloom, "tech_BloomBrightpass").at(0);
  RX3_Texture* source = bright.target;
  for (u32 n = 0; n < 8; ++n) {
    EXPECT_EQ(blur[n].targetLabel, n % 2 == 0 ? "BloomTexA" : "BloomTexB") << n;
    EXPECT_EQ(blur[n].stage[0], source->GetDeviceTexture()) << n;
    EXPECT_EQ(blur[n].sampler[0], renderer->GetSamplerPreset(11)) << n;
    source = blur[n].target;
  }
  // With r = 6 the first step is -6/160 = -0.0375 across and -1.5 * 6/120 * 0.5 = -0.0375 down.
  // Its two weights are 0.8 * 0.5 = 0.4 and 0.4 * 0.6 * 0.5 = 0.12.
  EXPECT_FLOAT_EQ(blur[0].vc3[0], -1.0f * tx * r * sx);
  EXPECT_FLOAT_EQ(blur[0].vc3[1], -1.5f * ty * r * sy);
  EXPECT_FLOAT_EQ(blur[0].vc3[2], a * 0.5f);
  EXPECT_FLOAT_EQ(blur[0].vc3[3], a * 0.5f * b * 0.5f);
  // The sixth step uses another offset pair, shortened by 0.33: about 0.0186 across and -0.00825
  // down. The weights are 0.8 * 2/3, about 0.533, and that times 0.6, which is 0.32.
  EXPECT_FLOAT_EQ(blur[5].vc3[0], -0.33f * -1.5f * tx * r * sx);
  EXPECT_FLOAT_EQ(blur[5].vc3[1], -0.33f * 1.0f * ty * r * sy);
  EXPECT_FLOAT_EQ(blur[5].vc3[2], a * 2.0f * 0.33333334f);
  EXPECT_FLOAT_EQ(blur[5].vc3[3], a * 2.0f * 0.33333334f * b);
  // Sixteen star steps of growing length, the second direction a quarter turn on.
  const std::vector<FxDraw> stars = With(kFxBloom, "tech_Stars");
  ASSERT_EQ(stars.size(), 16u);
  for (u32 i = 0; i < 16; ++i) {
    // The step within a direction; draws 0 to 7 belong to the first direction and 8 to 15 to the
    // second.
    const u32 k = i % 8;
    // The length grows by 0.02 per step at a star length of 2, from 0.02 for k = 0 to 0.16 for k =
    // 7.
    const f32 length = static_cast<f32>(k + 1) * 0.01f * 2.0f;
    // The vertical offset is sent scaled up by 160/120 for the shape of the image. Multiplying by
    // 120/160 undoes this, so the length can be measured in one unit.
    const f32 x = stars[i].vc10[0], y = stars[i].vc10[1] * 120.0f / 160.0f;
    EXPECT_NEAR(std::sqrt(x * x + y * y), length, 1e-6f) << i;
    EXPECT_FLOAT_EQ(stars[i].vc10[2], 1.5f * 0.2f) << i;
    // The first direction alternates between po_StarsTex0 and po_StarsTex1, the second between
    // po_StarsTex1 and BloomTexB. The second direction thus leaves po_StarsTex0 alone, and the
    // merge can still read what draw 6 put there.
    EXPECT_EQ(stars[i].targetLabel, k % 2 == 0 ? (i < 8 ? "po_StarsTex0" : "po_StarsTex1")
                                               : (i < 8 ? "po_StarsTex1" : "BloomTexB"))
        << i;
    EXPECT_EQ(stars[i].sampler[0], renderer->GetSamplerPreset(1)) << i;
  }
  // The dot product of the two directions, with 0.5625 = 0.75 squared taking the aspect scale out
  // of both vertical parts. Zero means they are perpendicular.
  EXPECT_NEAR(stars[0].vc10[0] * stars[8].vc10[0] + stars[0].vc10[1] * stars[8].vc10[1] * 0.5625f, 0.0f, 1e-6f);
  const std::vector<FxDraw> merge = With(kFxBloom, "tech_MergeStars");
  ASSERT_EQ(merge.size(), 1u);
  EXPECT_EQ(merge[0].target, blur[7].target);
  EXPECT_EQ(merge[0].blend, renderer->GetBlendState(5));
  EXPECT_EQ(merge[0].sampler[1], renderer->GetSamplerPreset(11));
  EXPECT_EQ(merge[0].stage[0], stars[6].target->GetDeviceTexture()) << "po_StarsTex0";
  EXPECT_EQ(bloom->GetLastRenderCounts().starDraws, 17u) << "the sixteen steps and the merge";
}

TEST_F(RX3PostEffects, SplitScreenConstantOnlyWithTwoViews) {
  Start();
  Settings(0).enableMask = Settings(1).enableMask = 1u << PP::kBloom;
  fxcontrol::ClearCallLog();
  Run({View(0)});
  EXPECT_EQ(fxcontrol::CallCount("SetPixelShaderConstantF") > 0, true);
  // Looks at each logged call and not at the register's value, since a register can hold an old
  // value although nothing was sent in this frame.
  for (const std::string& line : fxcontrol::CallLogText())
    EXPECT_EQ(line.rfind("SetPixelShaderConstantF(221,", 0), std::string::npos) << line;
  EXPECT_FALSE(FxHasPixel(With(kFxBloom, "tech_BloomBrightpass").at(0), kFxBloom, "USE_SPLITSCREEN"));
  EXPECT_FALSE(FxHasPixel(With(kFxUtils, "tech_LogBlur").at(0), kFxUtils, "USE_SPLITSCREEN"));
  RenderViewRecord second = View(1);
  second.renderFlags = 0x20;
  Run({View(0), second});
  const std::vector<FxDraw> bright = With(kFxBloom, "tech_BloomBrightpass");
  ASSERT_EQ(bright.size(), 2u);
  // The inner rectangle of a 160x120 image, one texel in from each edge: 1/160 to 159/160 across
  // and 1/120 to 119/120 down.
  const std::array<float, 4> inner = {1.0f / 160.0f, 1.0f / 120.0f, 159.0f / 160.0f, 119.0f / 120.0f};
  for (const FxDraw& d : bright) {
    EXPECT_TRUE(FxNear(d.pc221, inner));
    EXPECT_TRUE(FxHasPixel(d, kFxBloom, "USE_SPLITSCREEN"));
  }
  EXPECT_TRUE(FxHasPixel(With(kFxUtils, "tech_LogBlur").at(0), kFxUtils, "USE_SPLITSCREEN"));
}

TEST_F(RX3PostEffects, LuminanceTargetsAlternateAndFeedTheAdaptation) {
  Start();
  PP& p = Settings();
  p.enableMask = 1u << PP::kBloom;
  p.P(PP::kHdrAdaptationOn) = 1;
  Run({View(0)});
  ASSERT_TRUE(renderer->IsToneMapping());
  RX3_Texture* lum[2] = {bloom->GetLuminanceTarget(0), bloom->GetLuminanceTarget(1)};
  for (RX3_Texture* t : lum) {
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(pool->GetLabel(t), "Luminance");
    EXPECT_EQ(t->GetWidth(), 8u);
    EXPECT_EQ(t->GetFormat(), 0u);
  }
  // The first frame writes target 0 only. Target 1 still holds the clear colour, and that is what
  // the second frame will read back.
  EXPECT_EQ(PixelAt(lum[1], 3, 3), RX3_PostEffectBloom::kLuminanceClear);
  // The index names the target that is read back next and then written. It moves from 0 to 1 after
  // the first frame and returns to 0 after the second.
  EXPECT_EQ(bloom->GetLuminanceIndex(), 1u);
  // The chain: half size, four halvings, then the luminance target being written.
  EXPECT_EQ(With(kFxBloom, "tech_LuminancePass1").size(), 1u);
  // Five copies follow the first luminance pass: 40, 20, 10 and 5 texels wide, then the 8 wide
  // luminance target. Together with that first pass they make the six draws counted below.
  const std::vector<FxDraw> copies = With(kFxUtils, "tech_Copy");
  ASSERT_EQ(copies.size(), 5u);
  EXPECT_EQ(copies[0].targetLabel, "tempDownscaleTex2");
  EXPECT_EQ(copies[0].target->GetWidth(), 40u);
  EXPECT_EQ(copies[3].target->GetWidth(), 5u);
  EXPECT_EQ(copies[4].target, lum[0]);
  EXPECT_EQ(bloom->GetLastRenderCounts().luminanceDraws, 6u);
  EXPECT_EQ(bloom->GetReadBackCount(), 0u) << "the first frame has no target written before it";
  // The next frame reads the untouched target back (0x7F in every byte) while the scene is
  // drawn, and writes the other one.
  Run({View(0)});
  // A byte of 0 to 255 stands for a luminance of 0 to 10, so 0x7F = 127 gives about 4.98.
  const f32 measured = 127.0f * 10.0f / 255.0f;
  EXPECT_FLOAT_EQ(bloom->GetAdaptedLuminance(), RX3_PostEffectBloom::Adapt(1.0f, measured, 0.1f, 100.0f, 0.01f));
  EXPECT_EQ(bloom->GetReadBackCount(), 1u);
  EXPECT_FLOAT_EQ(bloom->GetMeasuredLuminance(), measured);
  // The same result written out: 0.99 * 1 + 0.01 * (4.98 + 0.25), about 1.042. Checking it beside
  // the call to Adapt pins down the default limits and rate as well as the formula.
  EXPECT_FLOAT_EQ(bloom->GetAdaptedLuminance(), 0.99f + 0.01f * (measured + 0.25f));
  EXPECT_EQ(With(kFxUtils, "tech_Copy").at(4).target, lum[1]);
  EXPECT_EQ(bloom->GetLuminanceIndex(), 0u);
  // Known bytes: only the lowest byte of each pixel counts.
  struct Case {
    u32 colour;
    f32 max, rate;
    f32 measured;
  };
  // 0x40 is 64 and gives about 2.51 whatever the upper three bytes hold. 0xFF gives 10, which the
  // second case limits to its maximum of 1.
  const Case cases[] = {{0xAABBCC40u, 100.0f, 0.5f, 64.0f * 10.0f / 255.0f},
                        {0x000000FFu, 1.0f, 0.5f, 1.0f},  // far above the maximum: clamped
                        {0x000000FFu, 100.0f, 0.0f, 10.0f}};
  for (const Case& c : cases) {
    chain->params.SetF(PP::kLuminanceMax, c.max);
    chain->params.SetF(PP::kAdaptationRate, c.rate);
    bloom->SetAdaptedLuminance(2.0f);
    // The colour must go into the target at the current index, because that is the one
    // ReadBackLuminance reads.
    ClearTarget(bloom->GetLuminanceTarget(bloom->GetLuminanceIndex()), c.colour);
    bloom->ReadBackLuminance();
    // The weight of the new value does not fall below 0.001 while the old value keeps its full
    // share. At rate 0 the third case gives 2 + 0.001 * 10.25 = 2.01025, so the adaptation does
    // not come to a complete stop.
    const f32 kept = 1.0f - c.rate, a = std::max(c.rate, 0.001f);
    EXPECT_FLOAT_EQ(bloom->GetAdaptedLuminance(), kept * 2.0f + a * (c.measured + 0.25f)) << c.colour;
  }
  // The deferred lighting's exposure (sent with on-the-fly tone mapping).
  renderer->SetToneMapOnTheFly(true);
  pipeline->RenderDeferredLighting();
  renderer->SetToneMapOnTheFly(false);
  // The exposure is 0.72 divided by the adapted luminance, sent in the fourth component. This
  // division is one reason why the adapted value has to stay above zero.
  const std::array<float, 4> exposure = {0.0f, 0.0f, 0.0f, 0.72f / bloom->GetAdaptedLuminance()};
  EXPECT_EQ(fxcontrol::PixelConstantOf(GRD_GetD3DDevice(), 69), exposure);
}

// Adapt is called as a static function, so this test runs without Start. The measured value is
// first limited to the range from minimum to maximum, then 0.25 is added and the sum is blended in
// by the rate.
TEST_F(RX3PostEffects, AdaptationStaysPositiveForAnyRate) {
  struct Case {
    f32 adapted, measured, rate, expected;
  };
  // In the last case a measured 0 is raised to the minimum of 0.1, which gives the 0.35. In the
  // third, a rate of 5 acts as 1: the result is 3.25 and not 5 times that.
  const Case cases[] = {
      {1.0f, 3.0f, 0.0f, 1.0f + 0.001f * 3.25f},  // creeps by 0.001 x (L + 0.25)
      {1.0f, 3.0f, 1.0f, 3.25f},
      {1.0f, 3.0f, 5.0f, 3.25f},  // a rate above 1 keeps nothing of the old value
      {1.0f, 1000.0f, 1.0f, 100.25f},  // clamped to the maximum
      {1e-9f, 0.0f, 0.0f, 1e-9f + 0.001f * 0.35f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(RX3_PostEffectBloom::Adapt(c.adapted, c.measured, 0.1f, 100.0f, c.rate), c.expected) << c.rate;
  EXPECT_FLOAT_EQ(RX3_PostEffectBloom::Adapt(1e-9f, 0.0f, -1.0f, 0.0f, 0.0f), 1e-9f + 0.001f * 0.25f);
  // Negative limits would give -1 + 0.25 = -0.75 at full rate. The result must be raised to
  // kMinAdaptedLuminance, as it is used as a divisor.
  EXPECT_GE(RX3_PostEffectBloom::Adapt(0.0f, -1.0f, -10.0f, -1.0f, 1.0f), RX3_PostEffectBloom::kMinAdaptedLuminance);
}

TEST_F(RX3PostEffects, GodRaysFollowTheSun) {
  Start();
  RX3_Light sun;
  // The renderer is given the address of a local, so the sun light is set back to null before the
  // test ends.
  renderer->SetSunLight(&sun);
  PP& p = Settings();
  p.enableMask = 1u << PP::kBloom;
  p.P(PP::kGodRaysOn) = 1;
  // With the override on, the direction comes from the settings, so the test can turn the sun
  // without touching the light.
  p.P(PP::kGodRayDirectionOverride) = 1;
  p.SetF(PP::kGodRayIntensity, 0.5f);
  p.SetF(PP::kGodRayFinalIntensity, 0.25f);
  p.SetF(PP::kGodRayThreshold, 0.4f);
  // A camera looking along +z, so that its forward axis meets the view's depth axis.
  RenderViewRecord view = View(0);
  mth::Matrix44 identity;
  identity.SetIdentity();
  view.viewport.camera.SetMatrix(identity);
  // A first frame takes the camera over into the default view, whose matrix is read next to get
  // the forward axis.
  Run({view});
  const mth::Vector3 forward = renderer->GetDefaultView()->GetMatrix().GetRow(2);
  ASSERT_FLOAT_EQ(forward.z, 1.0f);
  // Shining the way the camera looks: the sun is behind it.
  p.SetF(PP::kGodRayDirection, forward.x * 3.0f);
  p.SetF(PP::kGodRayDirection + 1, forward.y * 3.0f);
  p.SetF(PP::kGodRayDirection + 2, forward.z * 3.0f);
  Run({view});
  EXPECT_FLOAT_EQ(bloom->GetSunIntensity(), 0.0f);
  EXPECT_FALSE(bloom->AreGodRaysActive());
  EXPECT_TRUE(With(kFxBloom, "tech_GodRays").empty());
  EXPECT_EQ(bloom->GetLastRenderCounts().godRayDraws, 0u);
  // Facing the sun.
  p.SetF(PP::kGodRayDirection, -forward.x);
  p.SetF(PP::kGodRayDirection + 1, -forward.y);
  p.SetF(PP::kGodRayDirection + 2, -forward.z);
  Run({view});
  EXPECT_FLOAT_EQ(bloom->GetSunIntensity(), 1.0f);
  EXPECT_NEAR(bloom->GetSunScreenU(), 0.5f, 1e-3f) << "straight ahead";
  EXPECT_NEAR(bloom->GetSunScreenV(), 0.5f, 1e-3f);
  EXPECT_EQ(bloom->GetLastRenderCounts().godRayDraws, 7u) << "the threshold and six radial passes";
  const std::vector<FxDraw> threshold = With(kFxBloom, "tech_GodRaysThreshold");
  ASSERT_EQ(threshold.size(), 1u);
  EXPECT_EQ(threshold[0].targetLabel, "godrayTemp0");
  EXPECT_EQ(threshold[0].pc17, (std::array<float, 4>{0.4f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(threshold[0].sampler[0], renderer->GetSamplerPreset(1));
  const std::vector<FxDraw> rays = With(kFxBloom, "tech_GodRays");
  ASSERT_EQ(rays.size(), 6u);
  // Follows the image from pass to pass: each radial pass must read what the pass before it wrote,
  // starting with the threshold image.
  const RX3_Texture* previous = threshold[0].target;
  for (u32 i = 0; i < 6; ++i) {
    const bool last = i == 5;
    // The third component doubles with each pass, from 0.5 at i = 0 to 16 at i = 5, starting from
    // the ray intensity of 0.5. The final intensity of 0.25 is applied in the last pass only; the
    // earlier ones send 1.
    const std::array<float, 4> expected = {bloom->GetSunScreenU(), bloom->GetSunScreenV(),
                                           static_cast<f32>(1u << i) * 0.5f, last ? 0.25f : 1.0f};
    EXPECT_EQ(rays[i].vc17, expected) << i;
    EXPECT_EQ(rays[i].stage[0], previous->GetDeviceTexture()) << i;
    EXPECT_EQ(rays[i].sampler[0], renderer->GetSamplerPreset(8)) << i;
    // The first five passes use blend preset 0 on the temporary images. The last one uses preset
    // 5, the one also used for merging the stars, and draws into BloomTexB.
    EXPECT_EQ(rays[i].blend, renderer->GetBlendState(last ? 5 : 0)) << i;
    EXPECT_EQ(rays[i].targetLabel, last ? "BloomTexB" : (i % 2 == 0 ? "godrayTemp1" : "godrayTemp0")) << i;
    previous = rays[i].target;
  }
  // Without a sun light there are no god rays.
  renderer->SetSunLight(nullptr);
  EXPECT_FALSE(bloom->ComputeSunScreenPosition());
  Run({view});
  EXPECT_TRUE(With(kFxBloom, "tech_GodRays").empty());
}

TEST_F(RX3PostEffects, DepthFogConstantsAndLensFlaresReachTheMainPass) {
  Start();
  // Static because the onEnabled hook cannot capture, so the lambda can name the object only if it
  // has static storage.
  static RX3_Object flare;
  // The flare is added during the frame, while the chain asks its effects whether they are
  // enabled, so that it is in the current collector's list when the bloom draws the flares.
  Stub(1)->onEnabled = [] {
    RX3_Renderer::Get()->GetPipeline()->GetCurrentCollector()->FlareList.Add(&flare);
  };
  PP& p = Settings();
  // The bit is added to the mask and does not replace it, since an assignment would drop the
  // stub's bit and with it the flare.
  p.enableMask |= 1u << PP::kBloom;
  p.P(PP::kBloomDepthFogOn) = 1;
  p.P(PP::kFogColorNear) = 0xFF204080u;
  p.P(PP::kFogColorFar) = 0xFFC0A060u;
  p.P(PP::kFogColorRange) = 0xFF808080u;
  p.SetF(PP::kFogTint, 0.5f);
  p.SetF(PP::kFogTint + 1, 0.25f);
  p.SetF(PP::kFogTint + 2, 1.0f);
  p.SetF(PP::kFogNear, 10.0f);
  p.SetF(PP::kFogFar, 30.0f);
  p.SetF(PP::kFogStrength, 2.0f);
  p.SetF(PP::kFogStrengthScale, 0.5f);
  Run({View(0)});
  const std::vector<FxDraw> main = With(kFxMain, "tech_Main");
  ASSERT_EQ(main.size(), 1u);
  const FxDraw& d = main[0];
  const std::array<float, 4> n = FxColour(0xFF204080u), f = FxColour(0xFFC0A060u), g = FxColour(0xFF808080u);
  // One over the fog range, 1/(30 - 10) = 0.05. Together with the offset of -10 * 0.05 = -0.5 it
  // maps the near distance to 0 and the far one to 1; a distance of 20 gives 0.5.
  const f32 e = 1.0f / 20.0f;
  // The difference between far and near colour is divided by the range colour channel by channel;
  // the fourth component carries the distance scale.
  EXPECT_TRUE(FxNear(d.pc38, {(f[0] - n[0]) / g[0], (f[1] - n[1]) / g[1], (f[2] - n[2]) / g[2], e}));
  EXPECT_TRUE(FxNear(d.pc39, {n[0], n[1], n[2], -10.0f * e}));
  // The tint passes through unchanged, and the fourth component is strength times its scale, 2 *
  // 0.5 = 1.
  EXPECT_TRUE(FxNear(d.pc40, {0.5f, 0.25f, 1.0f, 1.0f}));
  for (const char* define : {"ENABLE_BLOOM", "ENABLE_BLOOM_DEPTH_FOG", "ENABLE_LENSFLARE"})
    EXPECT_TRUE(FxHasPixel(d, kFxMain, define)) << define;
  // The bloom image at sampler 2, the lens flares' half-size image at sampler 5.
  const FxDraw& last = With(kFxUtils, "tech_LogBlur").at(7);
  EXPECT_EQ(d.stage[2], last.target->GetDeviceTexture());
  EXPECT_EQ(d.sampler[2], renderer->GetSamplerPreset(5));
  // The observer caught this pointer while the main pass was drawing. After the frame the bloom no
  // longer has the target, so this recorded value is the way to examine it.
  ASSERT_NE(d.lensFlare, nullptr);
  EXPECT_EQ(d.lensFlareLabel, "po_TempBloomTex");
  EXPECT_TRUE(d.lensFlareAt5);
  EXPECT_EQ(d.lensFlare->GetWidth(), 320u);
  EXPECT_EQ(d.lensFlare->GetHeight(), 240u);
  EXPECT_EQ(d.sampler[5], renderer->GetSamplerPreset(5));
  EXPECT_EQ(bloom->GetLensFlareTarget(), nullptr) << "given back with the pass";
}

}  // namespace
