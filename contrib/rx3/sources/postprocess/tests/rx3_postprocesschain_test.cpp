/*
 * Runs frames of the renderer on a test device and checks what the passes of the post-process
 * chain read, write and bind. Probe effects take over slots of the chain; during a frame the chain
 * configures them, and their draw and end hooks store snapshots that the tests read once the frame
 * is done. A test calls Start first, because the chain, the pool and the settings can be reached
 * only after it, then places probes, edits settings and calls Frame. Tests that loop over cases
 * pair Start with their own TearDown for each case.
 */
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffect.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;

constexpr const char* kChainMainFile = "postprocess/postprocess_main.fx";
const char* const kChainMainDefines[] = {
    "PACK_COLOR_OUPUT", "BOXBLUR_USE_MASK", "COLOREMAP_USE_MASK", "FULLSCREENCOLOR_USE_MASK",
    "ENABLE_BOXBLUR",   "ENABLE_COLOREMAP", "ENABLE_DESAT",       "ENABLE_FULLSCREENCOLOR",
    "ENABLE_AA",        "ENABLE_BLOOM",     "ENABLE_NOISE"};
constexpr u32 kChainRgb10A2Bit = 0x40000000u;  // the global define's mask (pixel table)

// The name is looked up when this is called, so a test must call Start, which sets the effect
// database, before it asks for a define.
GRD_DefineMask ChainDefine(const char* name) { return GRD_DefineMask(GRD_EffectID(kChainMainFile), name); }

// What a test effect saw when it drew or ended a pass.
struct ChainSight {
  u32 pass;
  u32 view;
  GRD_ShaderKey key;
  RX3_Rect rectangle;
  // Labels are copied as strings during the pass, because the pool no longer has a label for a
  // target once it is given back; several tests check exactly that after the frame. An empty
  // string means there was no label.
  std::string inputLabel;
  std::string outputLabel;
  RX3_Texture* input;
  RX3_Texture* output;
  // True when stages 0 and 1 both hold the pass input; Look explains the case of an input that is
  // still a target.
  bool inputAtStages01;
  GRD_Texture* stage11;
  std::string maskLabel;
  GRD_Texture* maskDevice;
  GRD_DefineMask vertexArg, pixelArg;  // DrawPass's masks
  GRD_Viewport viewport;               // the drawing context's viewport (the whole output when it sets none)
};

// A post effect of the tests: fixed pass, defines and required set; claims its pass when it
// owns it; records what it sees.
class ChainProbeEffect : public RX3_PostEffect {
 public:
  // The arguments are kept in private members apart from the base fields, since the chain may
  // change the base's pass number during a frame and Configure has to start again from the fixed
  // one.
  ChainProbeEffect(RX3_PostProcessChain* chain, u32 slotPass, bool owns, GRD_DefineMask pixel = {}, u32 required = 0)
      : RX3_PostEffect(chain), m_Chain(chain), m_Pass(slotPass), m_Owns(owns), m_Pixel(pixel), m_Required(required) {}
  void InitShaders(GRD_EffectID) override { ++inits; }
  void Render(u32 p) override { renders.push_back(p); }
  // The base class draws first, so that Look finds the shader key and textures this draw bound.
  // The masks and the rectangle come from the arguments, as the device cannot give them back in
  // this form.
  void DrawPass(u32 p, const RX3_Rect& rectangle, GRD_DefineMask vertexMask, GRD_DefineMask pixelMask) override {
    RX3_PostEffect::DrawPass(p, rectangle, vertexMask, pixelMask);
    ChainSight s = Look(p);
    s.vertexArg = vertexMask;
    s.pixelArg = pixelMask;
    s.rectangle = rectangle;
    draws.push_back(s);
  }
  // Records the state after the pass without needing to own it, which is how a probe can watch a
  // pass. The rectangle and the two mask arguments stay zero in these records, so tests on ends
  // read the defines from the key.
  void EndPass(u32 p) override { ends.push_back(Look(p)); }
  u32 BindForPass(u32 p) override {
    binds.push_back(p);
    return 0;
  }
  // Fills the base fields anew at each call, undoing a pass number that was moved down earlier.
  // The pass must be set before ClaimPass uses it, and the hook runs last so that it sees a
  // configured effect.
  void Configure() override {
    ++configures;
    pass = m_Pass;
    pixelDefines = m_Pixel;
    requiredEffects = m_Required;
    if (m_Owns) m_Chain->ClaimPass(pass, this);
    if (onConfigure) onConfigure();
  }
  // The counter is mutable because this method is const; it lets a test prove that the chain never
  // asked the question at all.
  bool IsEnabled(const RX3_PostProcessParams&) const override {
    ++askedEnabled;
    return enabled;
  }

  // Collects the state from the renderer, the device, the pool and the chain at the moment of the
  // call. It is only meaningful inside a pass, while the context, the input and the bound key
  // belong to that pass.
  ChainSight Look(u32 p) const {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    GRD_Device* device = renderer->GetDevice();
    RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
    ChainSight s{};
    s.pass = p;
    s.view = renderer->GetCurrentViewIndex();
    const u32* words = device->GetBoundKeyWords();
    for (u32 i = 0; i < 4; ++i) s.key.words[i] = words[i];
    s.input = m_Chain->GetPassInput();
    // Without a current context there is no output; the label then becomes empty and the viewport
    // stays zero.
    s.output = renderer->GetCurrentContext() ? renderer->GetCurrentContext()->colorTargets[0] : nullptr;
    const char* in = pool->GetLabel(s.input);
    const char* out = pool->GetLabel(s.output);
    // A null label is turned into an empty string, because building a std::string from a null
    // pointer is undefined.
    s.inputLabel = in ? in : "";
    s.outputLabel = out ? out : "";
    // A texture the device still holds as a target is read as its not-ready texture.
    GRD_Texture* inputDevice = s.input ? s.input->GetDeviceTexture() : nullptr;
    GRD_Texture* stage0 = device->GetStageTexture(0);
    const bool heldAsTarget = inputDevice && (inputDevice->m_State & GRD_Texture::kStateBoundAsTarget);
    // Both stages must hold the same texture. Normally that is the input itself; if the input is
    // still bound as a target, another texture is accepted in its place, but not the white one,
    // which would mean that no input had been set.
    s.inputAtStages01 =
        inputDevice && stage0 && device->GetStageTexture(1) == stage0 &&
        (stage0 == inputDevice || (heldAsTarget && stage0 != renderer->GetWhiteTexture()->GetDeviceTexture()));
    s.stage11 = device->GetStageTexture(11);
    RX3_Texture* mask = m_Chain->GetMaskTexture();
    const char* maskName = pool->GetLabel(mask);
    s.maskLabel = maskName ? maskName : "";
    s.maskDevice = mask ? mask->GetDeviceTexture() : nullptr;
    const RX3_RenderContext* context = renderer->GetCurrentContext();
    // The context's own viewport wins, as with letterboxing; otherwise the pass covers the whole
    // output, so a 640 x 480 target gives 0, 0, 640, 480.
    if (context && (context->targetSet.flags & GRD_TargetSet::kHasViewport)) {
      s.viewport = context->targetSet.viewport;
    } else if (s.output) {
      s.viewport = {0, 0, s.output->GetWidth(), s.output->GetHeight(), 0.0f, 1.0f};
    }
    return s;
  }

  std::vector<u32> renders, binds;
  std::vector<ChainSight> draws, ends;
  u32 inits = 0, configures = 0;
  mutable u32 askedEnabled = 0;
  bool enabled = true;
  // Runs at the end of Configure, inside the frame, for tests that must act while the view is
  // being prepared.
  std::function<void()> onConfigure;

 private:
  RX3_PostProcessChain* m_Chain;
  u32 m_Pass;
  bool m_Owns;
  GRD_DefineMask m_Pixel;
  u32 m_Required;
};

// Owns the renderer's lifetime and the effects that probes displaced. The raw pointers below are
// borrowed from the renderer and are valid from Start until TearDown; Start sets them again for a
// new case.
class RX3PostChain : public ::testing::Test {
 protected:
  // Looping tests call this at the end of each case and gtest calls it once more after the body,
  // so each step has to bear a second run. Clearing the list keeps the displaced effects from
  // being deleted twice. The effect database is released after the renderer has shut down.
  void TearDown() override {
    for (RX3_PostEffect* e : m_Replaced) delete e;
    m_Replaced.clear();
    RX3_Renderer::Shutdown();
    rx3test::ReleaseSampleEffectDatabase(&m_Effects);
    grdtest::EndDeviceTest();
  }
  // The renderer on a device of that size, with or without the chain's shader files known.
  void Start(u32 width = 640, u32 height = 480, bool withShaders = true) {
    grdtest::BeginDeviceTest();
    control::SetAdapterProfile(control::MakeAdapterProfile(control::BuiltInAdapter::Plain));
    const GRD_DeviceSettings settings = {
        width, height, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed, reinterpret_cast<void*>(0x5150)};
    ASSERT_EQ(GRD_Create(settings), 1);
    if (withShaders) {
      rx3test::UseSampleEffectDatabase(__FILE__, &m_Effects);
      rx3test::ExpectEffectInterface(kChainMainFile, {"tech_Main"},
                                     {std::begin(kChainMainDefines), std::end(kChainMainDefines)});
      // The pixel stage's global define, as the define file would give it.
      GRD_AddGlobalDefine(&GRD_GetPixelGlobalDefines(), "USE_RGB10A2", kChainRgb10A2Bit, 0);
    } else {
      // The database is still empty here, so the lookup of the chain's shader file finds nothing.
      GRD_SetEffectDatabase(&m_Effects);
    }
    // Resets the seams before the renderer is created, so that settings left by an earlier test do
    // not carry over.
    RX3_GetRendererSeams() = {};
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    chain = &pipeline->GetPostChain();
    pool = renderer->GetRenderTargetPool();
    Frame({View(0)});  // sets the back-buffer targets up
  }
  // Uses the same number as list and view index, and a viewport that fills a 640 x 480 screen.
  // Tests change the returned record before they hand it to Frame.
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
  // Waits for the render thread before returning; the probes' vectors and the device state are
  // read by the test right afterwards and must no longer be changing.
  void Frame(std::initializer_list<RenderViewRecord> views) {
    for (const RenderViewRecord& v : views) renderer->AddView(v);
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
  }
  // A probe in slot `index`, enabled in viewport record 0's settings.
  ChainProbeEffect* Probe(u32 index, u32 slotPass, bool owns, GRD_DefineMask pixel = {}, u32 required = 0) {
    // The slot index is also the bit number in the enable mask, so slot 7 sets bit 0x80. The
    // displaced effect goes to m_Replaced for deletion, while the probe stays in the chain and is
    // not deleted by the fixture.
    auto* probe = new ChainProbeEffect(chain, slotPass, owns, pixel, required);
    m_Replaced.push_back(chain->ReplaceEffectForTest(index, probe));
    Settings().enableMask |= 1u << index;
    return probe;
  }
  RX3_PostProcessParams& Settings(u32 viewport = 0) { return renderer->GetViewportParams(viewport)->postProcess; }
  // Splits the key's 64-bit pixel mask into the low and high words of a GRD_DefineMask, so it can
  // be compared with ChainDefine results.
  static GRD_DefineMask PixelOf(const GRD_ShaderKey& key) {
    const u64 m = key.GetPixelDefineMask();
    return {static_cast<u32>(m), static_cast<u32>(m >> 32)};
  }
  // All bits of the define must be present. An empty define counts as absent, since otherwise a
  // name that was not found would match any mask.
  static bool Has(GRD_DefineMask mask, GRD_DefineMask define) {
    return !define.IsEmpty() && (mask.low & define.low) == define.low && (mask.high & define.high) == define.high;
  }

  int m_Window = 0;
  GRD_EffectDatabase m_Effects = {};
  std::vector<RX3_PostEffect*> m_Replaced;
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  RX3_PostProcessChain* chain = nullptr;
  RX3_RenderTargetPool* pool = nullptr;
};

// A single pass writes to the back buffer, so it cannot also read from it; the scene is copied
// first and the copy becomes the input.
TEST_F(RX3PostChain, WithoutEffectsOnePassReadsACopyOfTheScene) {
  Start();
  // An enabled effect with no pass, no defines and nothing of its own: it only watches pass 0.
  ChainProbeEffect* watch = Probe(7, 0, false);
  Frame({View(0)});
  EXPECT_EQ(chain->GetPassCount(), 1u);
  ASSERT_EQ(watch->ends.size(), 1u);
  const ChainSight& s = watch->ends[0];
  EXPECT_EQ(s.inputLabel, "BackBufferCpy");
  EXPECT_TRUE(s.inputAtStages01);
  EXPECT_EQ(s.output, renderer->GetBackBufferColor());
  // The key holds only the low seven bits of the effect id and the low four of the technique id,
  // so the expected ids are cut to the same width.
  EXPECT_EQ(s.key.GetEffect(), u32(GRD_EffectID(kChainMainFile)) & 0x7F);
  EXPECT_EQ(s.key.GetTechnique(), u32(GRD_TechniqueID(GRD_EffectID(kChainMainFile), "tech_Main")) & 0xF);
  EXPECT_FALSE(Has(PixelOf(s.key), ChainDefine("PACK_COLOR_OUPUT")));
  // The copy is drawn from the scene and given back with the frame.
  EXPECT_EQ(pool->GetLabel(s.input), nullptr);
}

// Slot 1 draws pass 0 and slot 0 draws pass 1, which shows that the pass number, not the slot,
// sets the order. The image goes from the back buffer to PostProcessBuffer and back to the back
// buffer; only the intermediate write is packed.
TEST_F(RX3PostChain, TwoPassesWritePackedIntermediateThenTheDestination) {
  Start();
  ChainProbeEffect* first = Probe(1, 0, true, ChainDefine("ENABLE_AA"));
  ChainProbeEffect* second = Probe(0, 1, true, ChainDefine("ENABLE_BLOOM"));
  Frame({View(0)});
  EXPECT_EQ(chain->GetPassCount(), 2u);
  ASSERT_EQ(first->draws.size(), 1u);
  ASSERT_EQ(second->draws.size(), 1u);
  const ChainSight& p0 = first->draws[0];
  const ChainSight& p1 = second->draws[0];
  EXPECT_EQ(p0.pass, 0u);
  EXPECT_EQ(p0.input, renderer->GetBackBufferColor()) << "two passes read the scene itself";
  EXPECT_EQ(p0.outputLabel, "PostProcessBuffer");
  ASSERT_NE(p0.output, nullptr);
  EXPECT_EQ(p0.output->GetFormat(), 15u);
  EXPECT_TRUE(Has(p0.pixelArg, ChainDefine("PACK_COLOR_OUPUT")));
  EXPECT_TRUE(Has(p0.pixelArg, ChainDefine("ENABLE_AA")));
  EXPECT_TRUE(Has(PixelOf(p0.key), ChainDefine("PACK_COLOR_OUPUT"))) << "the owner draws with the masks it is given";
  EXPECT_EQ(p1.pass, 1u);
  EXPECT_EQ(p1.input, p0.output);
  EXPECT_TRUE(p1.inputAtStages01);
  EXPECT_EQ(p1.output, renderer->GetBackBufferColor());
  EXPECT_FALSE(Has(p1.pixelArg, ChainDefine("PACK_COLOR_OUPUT")));
  EXPECT_TRUE(Has(p1.pixelArg, ChainDefine("ENABLE_BLOOM")));
  // An effect's defines reach only the pass it is configured for.
  EXPECT_FALSE(Has(p1.pixelArg, ChainDefine("ENABLE_AA")));
  EXPECT_EQ(pool->GetLabel(p0.output), nullptr) << "the intermediate image goes back to the pool";
  EXPECT_EQ(first->renders, std::vector<u32>{0});
  EXPECT_EQ(second->binds, std::vector<u32>{1});
}

// The middle pass reads one intermediate image while it writes the other, so the two outputs must
// be different textures. The last pass writes the back buffer again.
TEST_F(RX3PostChain, ThreePassesUseBothBuffersAndReturnThem) {
  Start();
  ChainProbeEffect* a = Probe(1, 0, true);
  ChainProbeEffect* b = Probe(0, 1, true);
  ChainProbeEffect* c = Probe(16, 2, true);
  Frame({View(0)});
  ASSERT_EQ(chain->GetPassCount(), 3u);
  ASSERT_EQ(c->draws.size(), 1u);
  EXPECT_EQ(b->draws[0].input, a->draws[0].output);
  EXPECT_EQ(c->draws[0].input, b->draws[0].output);
  EXPECT_NE(a->draws[0].output, b->draws[0].output);
  EXPECT_EQ(b->draws[0].outputLabel, "PostProcessBuffer");
  EXPECT_EQ(c->draws[0].output, renderer->GetBackBufferColor());
  for (RX3_Texture* t : {a->draws[0].output, b->draws[0].output}) EXPECT_EQ(pool->GetLabel(t), nullptr);
}

// Passes 0 and 2 have owners and pass 1 has none, so pass 1 is dropped and pass 2 becomes pass 1.
// The rider, which shares pass 2 without owning it, has to move as well or its define would miss
// the draw.
TEST_F(RX3PostChain, PassWithoutOwnerIsRemovedAndLaterEffectsMoveDown) {
  Start();
  ChainProbeEffect* low = Probe(1, 0, true);
  ChainProbeEffect* high = Probe(16, 2, true);
  // A pass-2 effect without a pass of its own that needs the downscaled scene.
  ChainProbeEffect* rider = Probe(5, 2, false, ChainDefine("ENABLE_NOISE"), 1u << 17);
  // It names pass 1 but does not claim it, so being configured does not keep that pass alive.
  ChainProbeEffect* downscale = new ChainProbeEffect(chain, 1, false);
  m_Replaced.push_back(chain->ReplaceEffectForTest(17, downscale));
  // An enabled effect with nothing to draw loses its bit; the downscale is never asked.
  ChainProbeEffect* idle = Probe(10, 1, false);
  idle->enabled = false;
  downscale->enabled = false;
  Settings().enableMask |= 1u << 17;
  Frame({View(0)});
  EXPECT_EQ(chain->GetPassCount(), 2u);
  EXPECT_EQ(chain->GetPassOwner(1), high);
  ASSERT_EQ(high->draws.size(), 1u);
  EXPECT_EQ(high->draws[0].pass, 1u);
  EXPECT_EQ(rider->pass, 1u);
  EXPECT_TRUE(Has(high->draws[0].pixelArg, ChainDefine("ENABLE_NOISE")));
  EXPECT_EQ(low->draws.size(), 1u);
  EXPECT_EQ(idle->configures, 0u);
  // The bit is dropped in the chain's own params, which are filled for the view, and not looked
  // for in the viewport settings.
  EXPECT_EQ(chain->params.enableMask & (1u << 10), 0u);
  EXPECT_EQ(downscale->askedEnabled, 0u);
  EXPECT_EQ(downscale->configures, 1u) << "required by the rider";
  EXPECT_NE(chain->GetActiveEffects() & (1u << 17), 0u);
}

TEST_F(RX3PostChain, SourceWiderThanSixteenNinthsIsLetterboxed) {
  struct Case {
    u32 width, height;
    u32 top, visible;
  };
  // 1680 x 720 is 21:9: 720 x 0.762 = 548 rows, 86 above them; 4:3 keeps the whole height.
  for (const Case& c : {Case{1680, 720, 86, 548}, Case{640, 480, 0, 480}}) {
    Start(c.width, c.height);
    ChainProbeEffect* watch = Probe(7, 0, false);
    // Drops the calls logged by Start's set-up frame, so that only clears of the tested frame
    // count.
    control::ClearCallLog();
    Frame({View(0)});
    ASSERT_EQ(watch->ends.size(), 1u);
    const GRD_Viewport& vp = watch->ends[0].viewport;
    EXPECT_EQ(vp.y, c.top) << c.width;
    EXPECT_EQ(vp.height, c.visible) << c.width;
    EXPECT_EQ(vp.width, c.width);
    bool cleared = false;
    for (const control::LoggedCall& call : control::CallLog())
      if (call.name == "Clear" && call.args.size() >= 5 && call.args[1] == 7 && call.args[2] == 0 && call.args[4] == 0)
        cleared = true;
    // The black clear is expected only when there are bars to fill: the 1680 x 720 case needs it,
    // the 640 x 480 case must not have it.
    EXPECT_EQ(cleared, c.top != 0) << c.width;
    // The next case calls Start with another size, so the device and renderer of this one must be
    // gone first.
    TearDown();
  }
}

TEST_F(RX3PostChain, PassFollowsTheViewsViewport) {
  Start();
  ChainProbeEffect* owner = Probe(1, 0, true);
  RenderViewRecord view = View(0);
  view.viewport.left = 64;
  view.viewport.top = 48;
  view.viewport.width = 320;
  view.viewport.height = 240;
  Frame({view});
  ASSERT_EQ(owner->draws.size(), 1u);
  // The rectangle is in fractions of the 640 x 480 output: 64 / 640 = 0.1 and (64 + 320) / 640 =
  // 0.6 across, 48 / 480 = 0.1 and (48 + 240) / 480 = 0.6 down.
  const RX3_Rect& r = owner->draws[0].rectangle;
  EXPECT_FLOAT_EQ(r.left, 0.1f);
  EXPECT_FLOAT_EQ(r.top, 0.1f);
  EXPECT_FLOAT_EQ(r.right, 0.6f);
  EXPECT_FLOAT_EQ(r.bottom, 0.6f);
  // Scale and offset that stretch the view's rectangle to the range 0 to 1: 640 / 320 = 2 and -0.1
  // * 2 = -0.2, so 0.1 maps to 0 and 0.6 to 1. The arrays are compared exactly, without a float
  // tolerance.
  const std::array<float, 4> expected = {2.0f, 2.0f, -0.2f, -0.2f};
  EXPECT_EQ(control::PixelConstantOf(GRD_GetD3DDevice(), 20), expected);
}

TEST_F(RX3PostChain, MaskLimitsTheMaskedEffects) {
  struct Case {
    const char* name;
    // Bit numbers are slot numbers: 0x210 is slots 9 and 4, 0x200 is slot 9 and 0x8000 is slot 15.
    u32 enable;  // effect bits
    f32 boxStrength, remapStrength, colourStrength;
    u32 colourFlags;
    u32 requests;
    bool mask;
    // Also names the one USE_MASK define that may be set; the loop further down expects the others
    // to be absent.
    const char* added;    // define added, or null
    const char* removed;  // define removed, or null
  };
  // An effect with strength 0 outside the mask may lose its define when another effect is drawn
  // with the mask, as in the first and fourth rows. In the last two rows a request is made but no
  // mask results: once because of the colour flags, once because there is no object.
  const Case cases[] = {
      {"box blur masked out", 0x210, 0.0f, 1.0f, 0.0f, 0, 0x2, true, "COLOREMAP_USE_MASK", "ENABLE_BOXBLUR"},
      {"box blur uses the mask", 0x200, 1.0f, 1.0f, 0.0f, 0, 0x8, true, "BOXBLUR_USE_MASK", nullptr},
      {"box blur at 0 requested", 0x200, 0.0f, 1.0f, 0.0f, 0, 0x4, true, "BOXBLUR_USE_MASK", nullptr},
      {"colour remap masked out", 0x210, 1.0f, 0.0f, 0.0f, 0, 0x8, true, "BOXBLUR_USE_MASK", "ENABLE_COLOREMAP"},
      {"full-screen colour", 0x8000, 1.0f, 1.0f, 0.5f, 0, 0x20, true, "FULLSCREENCOLOR_USE_MASK", nullptr},
      {"full-screen colour ignores it", 0x8000, 1.0f, 1.0f, 0.5f, 0x2, 0x20, false, nullptr, nullptr},
      {"no mask object", 0x200, 1.0f, 1.0f, 0.0f, 0, 0x8, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Start();
    RX3_Object maskObject;
    // Every probe brings all four effect defines, so a removed define shows as a bit that was
    // taken away and not as one that was never there.
    const GRD_DefineMask all = ChainDefine("ENABLE_BOXBLUR") | ChainDefine("ENABLE_COLOREMAP") |
                               ChainDefine("ENABLE_DESAT") | ChainDefine("ENABLE_FULLSCREENCOLOR");
    ChainProbeEffect* watch = nullptr;
    // The first enabled slot in this order becomes the watcher. The probes all sit in pass 0
    // without owning it, so one watcher sees the combined result.
    for (u32 index : {9u, 4u, 15u})
      if (c.enable & (1u << index)) {
        ChainProbeEffect* p = Probe(index, 0, false, all);
        if (!watch) watch = p;
      }
    // The case name works as a switch here, so renaming that row changes what the test does.
    const bool withObject = std::string(c.name) != "no mask object";
    // The object and the requests are added from inside Configure, when the view's collector is
    // the current one. The lambda refers to locals of this loop turn, which is sound because Frame
    // waits for the render thread and TearDown runs before they go out of scope.
    watch->onConfigure = [&] {
      if (withObject) pipeline->GetCurrentCollector()->PostProcessMaskList.Add(&maskObject);
      pipeline->AddViewMaskRequests(c.requests);
    };
    RX3_PostProcessParams& s = Settings();
    s.boxBlur[2] = RX3_FCell(c.boxStrength);
    s.curves.colorRemapStrength = c.remapStrength;
    s.fullScreenColor[0] = c.colourFlags;
    s.fullScreenColor[2] = RX3_FCell(c.colourStrength);
    control::ClearCallLog();
    Frame({View(0)});
    ASSERT_EQ(watch->ends.size(), 1u) << c.name;
    const ChainSight& seen = watch->ends[0];
    const GRD_DefineMask pixel = PixelOf(seen.key);
    EXPECT_EQ(seen.maskLabel, c.mask ? "PostProcessMaskTex" : "") << c.name;
    if (c.mask) {
      ASSERT_NE(seen.maskDevice, nullptr) << c.name;
      EXPECT_EQ(seen.stage11, seen.maskDevice) << c.name;
    }
    if (c.added) {
      EXPECT_TRUE(Has(pixel, ChainDefine(c.added))) << c.name;
    }
    if (c.removed) {
      EXPECT_FALSE(Has(pixel, ChainDefine(c.removed))) << c.name;
    }
    for (const char* use : {"BOXBLUR_USE_MASK", "COLOREMAP_USE_MASK", "FULLSCREENCOLOR_USE_MASK"}) {
      if (!c.added || std::string(use) != c.added) {
        EXPECT_FALSE(Has(pixel, ChainDefine(use))) << c.name << " " << use;
      }
    }
    // The mask is cleared to the three strengths outside the mask objects.
    bool clearedToStrengths = false;
    // Packs the strengths as rounded bytes: remap in bits 16 to 23, box blur in 8 to 15, colour in
    // 0 to 7. Strengths of 1, 1 and 0.5 give 255, 255 and 128, so 0xFFFF80.
    const u32 expected = (static_cast<u32>(c.remapStrength * 255.0f + 0.5f) << 16) |
                         (static_cast<u32>(c.boxStrength * 255.0f + 0.5f) << 8) |
                         static_cast<u32>(c.colourStrength * 255.0f + 0.5f);
    for (const control::LoggedCall& call : control::CallLog()) {
      if (call.name == "Clear" && call.args.size() >= 5 && call.args[1] == 7 && call.args[2] == expected)
        clearedToStrengths = true;
    }
    EXPECT_EQ(clearedToStrengths, c.mask) << c.name;
    EXPECT_EQ(chain->GetMaskTexture(), nullptr) << "given back with the frame";
    TearDown();
  }
}

// The previous image must outlive the frame, unlike the other chain targets, so the same texture
// is expected after a second frame.
TEST_F(RX3PostChain, TaaKeepsThePreviousImageAcrossFrames) {
  Start();
  Probe(13, 0, false);
  Frame({View(0)});
  RX3_Texture* previous = chain->GetPreviousCopy();
  ASSERT_NE(previous, nullptr);
  EXPECT_STREQ(pool->GetLabel(previous), "PreviousCopy");
  EXPECT_EQ(previous->GetFormat(), 0u);
  EXPECT_EQ(previous->GetFlags() & RX3_PostProcessChain::kScreenTarget, 0u);
  Frame({View(0)});
  EXPECT_EQ(chain->GetPreviousCopy(), previous);
  // A chain of its own, run outside a view, gives its copy back when destroyed.
  RX3_Texture* own = nullptr;
  {
    RX3_PostProcessChain standalone;
    auto* taa = new ChainProbeEffect(&standalone, 0, false);
    // The displaced effect is deleted at once, because this chain does not go through Probe and
    // m_Replaced.
    delete standalone.ReplaceEffectForTest(13, taa);
    // Set directly in the chain's params, since no view is run that would fill them from viewport
    // settings.
    standalone.params.enableMask = 1u << 13;
    standalone.Run(nullptr);
    own = standalone.GetPreviousCopy();
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(pool->GetLabel(own), "PreviousCopy");
  }
  EXPECT_EQ(pool->GetLabel(own), nullptr);
  // Makes the fixture's chain the current one again now that the standalone chain is destroyed.
  RX3_SetPostProcessChain(chain);
}

// The second view draws when 0x20 is set in renderFlags and not in renderFlags2. The passes still
// end in both views, hence two ends in each case, so only the draws tell the cases apart.
TEST_F(RX3PostChain, OtherViewsDrawOnlyWithTheirRenderFlag) {
  struct Case {
    u32 first, second;
    bool draws;
  };
  for (const Case& c : {Case{0x20, 0, true}, Case{0, 0, false}, Case{0x20, 0x20, false}}) {
    Start();
    ChainProbeEffect* owner = Probe(1, 0, true);
    // Probe enables the slot for viewport 0 only, so the second view needs its own bit.
    Settings(1).enableMask |= 1u << 1;
    RenderViewRecord second = View(1);
    second.renderFlags = c.first;
    second.renderFlags2 = c.second;
    Frame({View(0), second});
    u32 drawnInView1 = 0;
    for (const ChainSight& s : owner->draws) drawnInView1 += s.view == 1 ? 1 : 0;
    EXPECT_EQ(owner->ends.size(), 2u) << c.first << " " << c.second;
    EXPECT_EQ(drawnInView1, c.draws ? 1u : 0u) << c.first << " " << c.second;
    TearDown();
  }
}

TEST_F(RX3PostChain, CinemaBarsTakeTheirColourAndHeight) {
  Start();
  chain->cinemaBars[0] = {1, 80.0f, 0xFF0000FFu};  // red
  // The counter is a running total, so each frame's draws are the difference between two readings.
  const u64 before = control::TotalDrawCallCount();
  Frame({View(0)});
  const u64 withBars = control::TotalDrawCallCount() - before;
  const std::array<float, 4> red = {1.0f, 0.0f, 0.0f, 1.0f};
  // The colour's lowest byte is red: 0xFF0000FF becomes 1, 0, 0, 1.
  EXPECT_EQ(control::PixelConstantOf(GRD_GetD3DDevice(), 0), red);
  EXPECT_FLOAT_EQ(RX3_PostProcessChain::CinemaBarFraction(chain->cinemaBars[0]), 0.5f);
  chain->cinemaBars[0].percentage = 0.0f;
  const u64 again = control::TotalDrawCallCount();
  Frame({View(0)});
  // With the percentage at 0 the bars are skipped, and the same frame takes two draw calls fewer.
  EXPECT_EQ(control::TotalDrawCallCount() - again + 2, withBars);
}

TEST_F(RX3PostChain, GlobalMaskForTenBitSceneColour) {
  Start();
  renderer->SetHdr(true);
  ChainProbeEffect* owner = Probe(1, 0, true);
  Frame({View(0)});
  ASSERT_EQ(renderer->GetColorTargetFormat(), 15u);
  ASSERT_FALSE(owner->draws.empty());
  // The latest record is the one to check, as draws grows with each frame and the second half of
  // the test runs another one.
  EXPECT_EQ(owner->draws.back().pixelArg.low & kChainRgb10A2Bit, kChainRgb10A2Bit);
  renderer->SetForwardMode(true);
  Frame({View(0)});
  EXPECT_EQ(owner->draws.back().pixelArg.low & kChainRgb10A2Bit, 0u) << "not on the alternative path";
}

// The probe is given no defines, because none can be looked up without shader files. The pass must
// still run and reach its owner, with the ids below standing for the effect and technique that
// were not found.
TEST_F(RX3PostChain, UnknownShadersStillDraw) {
  Start(640, 480, false);
  ChainProbeEffect* owner = Probe(1, 0, true);
  Frame({View(0)});
  EXPECT_EQ(u32(chain->GetMainEffect()), 255u);
  EXPECT_EQ(u32(chain->GetMainTechnique()), 143u);
  EXPECT_EQ(owner->draws.size(), 1u);
}

TEST_F(RX3PostChain, AlbedoModulationMultipliesByTwiceTheAlbedo) {
  Start();
  // The targets are acquired by hand because no frame is run here; calling the step directly
  // leaves its textures, constants and states on the device to be read. They are released by hand
  // at the end for the same reason.
  pipeline->AcquireGBufferTargets();
  RX3_Texture* albedo = pipeline->GetAlbedoTarget();
  ASSERT_NE(albedo, nullptr);
  EXPECT_STREQ(pool->GetLabel(albedo), "RenderTargetID_GBufferAlbedoParam");
  pipeline->ModulateLightByAlbedo();
  GRD_Device* device = renderer->GetDevice();
  EXPECT_EQ(device->GetStageTexture(0), albedo->GetDeviceTexture());
  // Colour is scaled by two while alpha keeps a factor of one.
  const std::array<float, 4> twice = {2.0f, 2.0f, 2.0f, 1.0f};
  EXPECT_EQ(control::PixelConstantOf(GRD_GetD3DDevice(), 0), twice);
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(25));
  EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 10));
  GRD_ShaderKey key;
  for (u32 i = 0; i < 4; ++i) key.words[i] = device->GetBoundKeyWords()[i];
  EXPECT_EQ(key.GetEffect(), u32(renderer->GetUtilsEffect()) & 0x7F);
  EXPECT_EQ(key.GetTechnique(), u32(renderer->GetCoreTechnique(1)) & 0xF);
  pipeline->ReleaseViewTargets();
}

}  // namespace
