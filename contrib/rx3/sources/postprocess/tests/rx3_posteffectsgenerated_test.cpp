// Screen shake, colour remap, noise and the digital glitch in the real chain on the recording
// device: a screen-quad observer records the state each quad draws with, and the generated
// textures are read back through their locks.
#include "contrib/rx3/sources/postprocess/rx3_posteffectsgenerated.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectdownscale.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectshake.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/color.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "keel/memory/ref32.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace gxcontrol = pd3d9::control;
using GxParams = RX3_PostProcessParams;
using GxVec = std::array<float, 4>;

constexpr const char* kGxMain = "postprocess/postprocess_main.fx";
constexpr const char* kGxGlitch = "postprocess/postprocess_digitalglitch.fx";

// What the device held when a screen quad was drawn.
struct GxDraw {
  // Taken from the renderer at draw time. The helpers give both the listIndex and the viewIndex of
  // a view the same number, so this also selects the matching settings and per-view state in the
  // tests.
  u32 view;
  GRD_ShaderKey key;
  // Copied as text while the quad is drawn, because the pool can drop a label once the image is
  // given back. The glitch test finds no label on its target after the frame. Empty when the pool
  // has none for the target.
  std::string targetLabel;
  RX3_Texture* target;
  GRD_Texture* stage[16];
  GRD_SamplerState* sampler[16];
  // Shader constants by register: vc for vertex, pc for pixel. The declaration order matters,
  // because the shake tests point at vc26 or vc28 and read the following member through index 1.
  GxVec vc11, vc26, vc27, vc28, vc29, pc11, pc12, pc32, pc33, pc40;
  // Each image read where it belongs (one the device still holds as a target is read as its
  // not-ready texture): the snapshot at 14, "PrevFrameTexture" at 8, the quarter image at 2.
  bool snapshotAt14, prevFrameAt8, quarterAt2, maskAt3;
};

// A null texture, or one without a device texture, gives false. The stage array of the draw must
// be filled before this is called.
bool GxBoundAt(const GxDraw& d, u32 stage, RX3_Texture* texture) {
  GRD_Texture* t = texture ? texture->GetDeviceTexture() : nullptr;
  return t && (d.stage[stage] == t || (t->m_State & GRD_Texture::kStateBoundAsTarget));
}

// Null turns the recording off. Start points it at the fixture's list once the warm-up frame is
// over, and TearDown clears it before the list goes away.
std::vector<GxDraw>* g_GxDraws = nullptr;

// Called for each screen quad. Everything is copied by value at that moment, since the next pass
// binds other textures and constants and the effects give their images back before the test looks.
void GxObserve(void*) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!g_GxDraws || !renderer) return;
  GRD_Device* device = renderer->GetDevice();
  pd3d9::IDirect3DDevice9* d3d = GRD_GetD3DDevice();
  GxDraw d{};
  d.view = renderer->GetCurrentViewIndex();
  for (u32 i = 0; i < 4; ++i) d.key.words[i] = device->GetBoundKeyWords()[i];
  const RX3_RenderContext* context = renderer->GetCurrentContext();
  // Colour target 0 alone is recorded, and a frame without a current context leaves it null.
  d.target = context ? context->colorTargets[0] : nullptr;
  const char* label = renderer->GetRenderTargetPool()->GetLabel(d.target);
  d.targetLabel = label ? label : "";
  for (u32 i = 0; i < 16; ++i) {
    d.stage[i] = device->GetStageTexture(i);
    d.sampler[i] = device->GetStageSampler(i);
  }
  // Pairs each field with its register, so recording another constant takes a new field and one
  // more entry here.
  const std::pair<GxVec*, u32> vertex[] = {{&d.vc11, 11}, {&d.vc26, 26}, {&d.vc27, 27}, {&d.vc28, 28}, {&d.vc29, 29}};
  for (const auto& [slot, reg] : vertex) *slot = gxcontrol::VertexConstantOf(d3d, reg);
  const std::pair<GxVec*, u32> pixel[] = {{&d.pc11, 11}, {&d.pc12, 12}, {&d.pc32, 32}, {&d.pc33, 33}, {&d.pc40, 40}};
  for (const auto& [slot, reg] : pixel) *slot = gxcontrol::PixelConstantOf(d3d, reg);
  RX3_PostProcessChain* chain = RX3_GetPostProcessChain();
  // These four flags are worked out now and not after the frame: the scan-line result, for one, is
  // null again once the main pass has used it, so a later comparison could not succeed.
  d.snapshotAt14 = GxBoundAt(
      d, 14, static_cast<RX3_PostEffectShake*>(chain->GetEffect(RX3_PostProcessParams::kShake))->GetFirstFrame());
  d.prevFrameAt8 = GxBoundAt(
      d, 8, static_cast<RX3_PostEffectScanLine*>(chain->GetEffect(RX3_PostProcessParams::kScanLine))->GetResult());
  d.quarterAt2 = GxBoundAt(d, 2, chain->GetDownscaleEffect()->GetDownscaled(4, false));
  d.maskAt3 = GxBoundAt(d, 3, chain->GetMaskTexture());
  g_GxDraws->push_back(d);
}

// The ids are cut to 7 bits for the effect and 4 bits for the technique before they are compared
// with the key, so two ids that differ only above those bits would count as the same.
bool GxIs(const GxDraw& d, const char* file, const char* technique) {
  const GRD_EffectID effect(file);
  return d.key.GetEffect() == (u32(effect) & 0x7F) &&
         d.key.GetTechnique() == (u32(GRD_TechniqueID(effect, technique)) & 0xF);
}

// An empty define mask has to be refused explicitly, because (mask & 0) == 0 would hold for every
// draw. A false result therefore means that the bits are not all set or that the define has none
// in this effect.
bool GxHas(u64 mask, const char* file, const char* define) {
  const GRD_DefineMask m(GRD_EffectID(file), define);
  return !m.IsEmpty() && (mask & m.Get()) == m.Get();
}

::testing::AssertionResult GxNear(const GxVec& actual, const GxVec& expected, float tolerance = 1e-5f) {
  // The tolerance is absolute for expected values up to 1 and relative above that. With 1e-5, an
  // expected 640 allows a difference of 0.0064, while an expected 0.002 still allows 0.00001.
  for (u32 i = 0; i < 4; ++i)
    if (std::fabs(actual[i] - expected[i]) > tolerance * std::max(1.0f, std::fabs(expected[i])))
      return ::testing::AssertionFailure() << "component " << i << ": " << actual[i] << " vs " << expected[i];
  return ::testing::AssertionSuccess();
}

// Curves shared between records are never freed by a use count here; the test frees them.
class GxKeepingLoader : public NullPreloader {
 public:
  // The fixture lists each curve it makes and destroys it in TearDown, so a release that freed one
  // here would lead to a second free.
  bool Release(void*) override { return false; }
};

// The bytes of level 0, row by row (width x bytes per texel each).
std::vector<u8> GxReadTexture(GRD_Texture* texture, u32 bytesPerTexel) {
  std::vector<u8> out;
  GRD_TextureLock lock = {};
  // A missing texture or a failed lock returns an empty vector. The callers compare with a filled
  // one, so the failure shows up as a mismatch.
  if (!texture || !texture->Lock(&lock) || !lock.data) return out;
  // Rows are copied one at a time because the pitch of the lock may be larger than the texels of a
  // row. Any padding is left out, and the result compares directly with a tightly packed array.
  const u32 rowBytes = texture->GetWidth() * bytesPerTexel;
  for (u32 y = 0; y < texture->GetHeight(); ++y) {
    const u8* row = static_cast<const u8*>(lock.data) + static_cast<size_t>(y) * lock.rowPitch;
    out.insert(out.end(), row, row + rowBytes);
  }
  texture->Unlock(&lock);
  return out;
}

// The box-blur slot in the tests: enabled, and while it is configured it puts a mask object
// into the view's post-process mask list and asks for the mask.
class GxMaskingEffect : public RX3_PostEffect {
 public:
  // The object is borrowed. It is touched in Configure, so it has to outlive every frame run with
  // this effect in the chain.
  GxMaskingEffect(RX3_PostProcessChain* chain, RX3_Object* object) : RX3_PostEffect(chain), m_Object(object) {
    pass = 1;
  }
  void InitShaders(GRD_EffectID) override {}
  void Render(u32) override {}
  void EndPass(u32) override {}
  u32 BindForPass(u32) override { return 0; }
  void Configure() override {
    pass = 1;
    RX3_DeferredPipeline* pipeline = RX3_Renderer::Get()->GetPipeline();
    pipeline->GetCurrentCollector()->PostProcessMaskList.Add(m_Object);
    pipeline->AddViewMaskRequests(0x8);
  }

 private:
  RX3_Object* m_Object;
};

// Shared set-up for the tests. Start is called by the test body and not from SetUp, because the
// tests of pure calculations need neither device nor renderer; TearDown checks what was created
// before undoing it.
class RX3PostEffectsGenerated : public ::testing::Test {
 protected:
  // The order matters. The observer goes first so that nothing drawn during shutdown is recorded;
  // the renderer goes before the curves, because its viewport settings still hold references to
  // them; the device test ends last.
  void TearDown() override {
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    g_GxDraws = nullptr;
    if (renderer) RX3_Renderer::Shutdown();
    // The effect handed back by ReplaceEffectForTest belongs to the test. Deleting null is
    // harmless in the tests that replace nothing.
    delete m_Replaced;
    m_Replaced = nullptr;
    renderer = nullptr;
    for (mth::Curve* curve : m_Curves) mth::Curve::Destroy(curve);
    m_Curves.clear();
    loa::SetInterface(nullptr);
    rx3test::ReleaseSampleEffectDatabase(&m_Effects);
    FrameTimer::SetDeltaTime(m_SavedDelta);
    if (m_Started) grdtest::EndDeviceTest();
    m_Started = false;
  }
  // Brings up tables, loader, device, effect database and renderer in that order, then runs one
  // frame before recording starts. Tests change settings after this call and see the draws of
  // their own frames only.
  void Start() {
    m_SavedDelta = FrameTimer::GetDeltaTime();
    mth::InitTables();
    loa::SetInterface(&m_Loader);
    grdtest::BeginDeviceTest();
    m_Started = true;
    gxcontrol::SetAdapterProfile(gxcontrol::MakeAdapterProfile(gxcontrol::BuiltInAdapter::Plain));
    const GRD_DeviceSettings settings = {
        640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed, reinterpret_cast<void*>(0x5151)};
    ASSERT_EQ(GRD_Create(settings), 1);
    rx3test::UseSampleEffectDatabase(__FILE__, &m_Effects);
    // Resets the renderer's seams to their defaults before it is created, so nothing set by an
    // earlier test carries over.
    RX3_GetRendererSeams() = {};
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
    renderer = RX3_Renderer::Get();
    chain = &renderer->GetPipeline()->GetPostChain();
    pool = renderer->GetRenderTargetPool();
    // These casts are unchecked, so each slot number must match the type it is cast to.
    shake = static_cast<RX3_PostEffectShake*>(chain->GetEffect(GxParams::kShake));
    remap = static_cast<RX3_PostEffectColorRemap*>(chain->GetEffect(GxParams::kColorRemap));
    noise = static_cast<RX3_PostEffectNoise*>(chain->GetEffect(GxParams::kNoise));
    scanLine = static_cast<RX3_PostEffectScanLine*>(chain->GetEffect(GxParams::kScanLine));
    // With a frame time of 0 the warm-up frame moves no clock forward. The observer is installed
    // after it, so its draws never reach the list.
    FrameTimer::SetDeltaTime(0.0f);
    Frame({View(0)});
    g_GxDraws = &draws;
    RX3_SetScreenQuadObserver(GxObserve, nullptr);
  }
  // The list number doubles as view index: View(1) is drawn with Settings(1) and uses the effects'
  // state and tables at index 1.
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
    if (list) v.renderFlags = 0x20;  // views past the first draw their main passes
    return v;
  }
  // Waiting for the render thread ends the frame completely, so the test can read the recorded
  // draws and the state of the effects without racing it.
  void Frame(std::initializer_list<RenderViewRecord> views) {
    for (const RenderViewRecord& v : views) renderer->AddView(v);
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
  }
  // Clears the list first, so after two calls in a row the draws are those of the second frame
  // alone.
  void Run(std::initializer_list<RenderViewRecord> views) {
    draws.clear();
    Frame(views);
  }
  // Returns copies, which stay valid when the next Run clears the list.
  std::vector<GxDraw> With(const char* file, const char* technique) const {
    std::vector<GxDraw> out;
    for (const GxDraw& d : draws)
      if (GxIs(d, file, technique)) out.push_back(d);
    return out;
  }
  // The main passes (tech_Main draws into the destination, not the snapshot).
  std::vector<GxDraw> MainPasses() const {
    std::vector<GxDraw> out;
    for (const GxDraw& d : With(kGxMain, "tech_Main"))
      if (d.targetLabel != "mpo_FirstFrameBuffer") out.push_back(d);
    return out;
  }
  // A reference to the live settings of a viewport. What a test writes there stays in force for
  // the following frames until it is written again.
  GxParams& Settings(u32 viewport = 0) { return renderer->GetViewportParams(viewport)->postProcess; }
  // A curve of constant value (two linear keys at 1 on a 0..value range).
  mth::Curve* Constant(f32 value) {
    // The keys hold fractions of the value range, so a key at 1 gives the upper end. With -0.5 the
    // range runs from 0 to -0.5 and the curve is -0.5 throughout. The curve goes into m_Curves and
    // is destroyed in TearDown; callers must not free it.
    auto* curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
    *curve =
        mth::Curve{0.0f, 1.0f, 0.0f, value, 2, mth::Curve::AllocateKeys(2), mth::Curve::kUnclamped, -1.0f, nullptr};
    curve->keys[0] = {0.0f, 1.0f, 0.0f, 0.0f, mth::Curve::kLinear};
    curve->keys[1] = {1.0f, 1.0f, 0.0f, 0.0f, mth::Curve::kLinear};
    m_Curves.push_back(curve);
    return curve;
  }
  // The curve y = t over 0..1.
  mth::Curve* Ramp() {
    // On a 0..1 range, lowering the first key to 0 leaves a straight line from (0, 0) to (1, 1),
    // so a curve time can be read directly from the result.
    mth::Curve* curve = Constant(1.0f);
    curve->keys[0].value = 0.0f;
    return curve;
  }

  RX3_PostEffect* m_Replaced = nullptr;
  int m_Window = 0;
  bool m_Started = false;
  f32 m_SavedDelta = 0.0f;
  GRD_EffectDatabase m_Effects = {};
  GxKeepingLoader m_Loader;
  std::vector<mth::Curve*> m_Curves;
  std::vector<GxDraw> draws;
  RX3_Renderer* renderer = nullptr;
  RX3_PostProcessChain* chain = nullptr;
  RX3_RenderTargetPool* pool = nullptr;
  RX3_PostEffectShake* shake = nullptr;
  RX3_PostEffectColorRemap* remap = nullptr;
  RX3_PostEffectNoise* noise = nullptr;
  RX3_PostEffectScanLine* scanLine = nullptr;
};

// ---- screen shake ----

TEST_F(RX3PostEffectsGenerated, ShakeStartsWithTableValuesAndSendsTheTransforms) {
  Start();
  GxParams& p = Settings();
  p.enableMask = 1u << GxParams::kShake;
  p.shake.shakeViewMask = 1;
  // Four different bytes, so a swapped channel would show in the colour check.
  p.shake.shakeColor = 0x80402010u;
  FrameTimer::SetDeltaTime(0.25f);
  // A fixed cursor lets the test read the five table values ahead of the frame. The mask with 2047
  // keeps the index inside the table when the cursor passes its end.
  const u32 cursor = 700;
  mth::QuickRandom::cursor = cursor;
  f32 u[5];
  for (u32 i = 0; i < 5; ++i) u[i] = mth::RandomTable[(cursor + i) & 2047];
  Run({View(0)});
  // Speed, angle and phase drawn in that order, spread by 10 percent.
  const RX3_PostEffectShake::State& st = shake->GetState(0);
  // 2u - 1 maps the table value to -1..1. For the speed, u = 0 gives 6.3, 0.5 gives 7 and 1 gives
  // 7.7; the angle runs from 2.7 to 3.3 in the same way.
  EXPECT_FLOAT_EQ(st.speed, 7.0f + 7.0f * 0.1f * (2.0f * u[0] - 1.0f));
  EXPECT_FLOAT_EQ(st.angle, 3.0f + 3.0f * 0.1f * (2.0f * u[1] - 1.0f));
  EXPECT_FLOAT_EQ(st.phase, u[2] * 6.2831855f);
  EXPECT_FLOAT_EQ(st.elapsed, 0.25f) << "one frame time on";
  EXPECT_EQ(mth::QuickRandom::cursor, cursor + 5) << "then jy and jx";
  // The first sample is at time 0.
  const f32 a1 = std::sin(st.phase) * st.angle * 0.017453292f;
  // The second sample lies one second after the first. At a speed of 7 that is 0.05 x 7 = 0.35 of
  // a cycle. At time 0 the fast wave is sin(0) = 0, which is why a1 has a single term and a2 has
  // two.
  const f32 t2 = 0.05f * 1.0f * st.speed;
  const f32 a2 = std::sin(t2 * 5.0f * 6.2831855f) * st.angle * 0.017453292f * 0.4f +
                 std::sin(t2 * 6.2831855f + st.phase) * st.angle * 0.017453292f;
  // The vertical offset uses the earlier random value. Both offsets are scaled by a1 in radians,
  // so with the largest angle of 3.3 degrees the centre moves by at most about 0.058. The second
  // transform turns about this same centre, although its angle is a2.
  const f32 jy = -1.0f + 2.0f * u[3], jx = -1.0f + 2.0f * u[4];
  const f32 cx = 0.5f + jx * a1, cy = 0.5f + jy * a1;
  const std::vector<GxDraw> main = MainPasses();
  ASSERT_EQ(main.size(), 1u);
  const GxDraw& d = main[0];
  EXPECT_TRUE(GxHas(d.key.GetPixelDefineMask(), kGxMain, "ENABLE_SHAKE"));
  EXPECT_TRUE(GxHas(d.key.GetDefineMask(), kGxMain, "ENABLE_SHAKE")) << "vertex mask too";
  // Each transform rotates a coordinate about the centre (scale 1).
  const std::pair<const GxVec*, f32> samples[] = {{&d.vc26, a1}, {&d.vc28, a2}};
  // Each pointer covers two registers: the first yields the new u and the next one the new v. They
  // are checked by what they do to two points, which catches a wrong sign or centre that a single
  // point might hide.
  for (const auto& [columns, angle] : samples) {
    const GxVec& cu = columns[0];
    const GxVec& cv = columns[1];
    for (const auto& q : {std::array<f32, 2>{0.2f, 0.7f}, std::array<f32, 2>{0.9f, 0.1f}}) {
      const f32 dx = q[0] - cx, dy = q[1] - cy;
      const f32 eu = dx * std::cos(angle) - dy * std::sin(angle) + cx;
      const f32 ev = dx * std::sin(angle) + dy * std::cos(angle) + cy;
      // Components 0 and 1 multiply u and v, component 3 is the offset, and component 2 has to
      // stay 0.
      EXPECT_NEAR(cu[0] * q[0] + cu[1] * q[1] + cu[3], eu, 1e-5f);
      EXPECT_NEAR(cv[0] * q[0] + cv[1] * q[1] + cv[3], ev, 1e-5f);
      EXPECT_EQ(cu[2], 0.0f);
    }
  }
  // Only the first two components are under test here, so the others are replaced with zeros on
  // both sides.
  EXPECT_TRUE(GxNear({d.pc32[0], d.pc32[1], 0, 0}, {1.5f, 0.5f, 0, 0}));
  GxVec colour;
  mth::ColorFromPacked(colour.data(), 0x80402010u);
  EXPECT_EQ(d.pc33, colour);
  // The snapshot: the half-size image drawn into "mpo_FirstFrameBuffer" with no defines,
  // then bound at sampler 14 for the main pass.
  std::vector<GxDraw> snapshots;
  for (const GxDraw& s : With(kGxMain, "tech_Main"))
    if (s.targetLabel == "mpo_FirstFrameBuffer") snapshots.push_back(s);
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].key.GetDefineMask(), 0u);
  EXPECT_EQ(snapshots[0].key.GetPixelDefineMask(), 0u);
  EXPECT_EQ(snapshots[0].sampler[0], renderer->GetSamplerPreset(10));
  ASSERT_NE(shake->GetFirstFrame(), nullptr);
  EXPECT_EQ(shake->GetFirstFrame()->GetWidth(), 320u) << "the half-size image's size";
  EXPECT_EQ(shake->GetFirstFrame()->GetFormat(), 0u);
  EXPECT_TRUE(d.snapshotAt14);
  EXPECT_EQ(d.sampler[14], renderer->GetSamplerPreset(5));
}

// Needs no device: ComputeAngles and CurveTime are called directly with a hand-made state.
TEST_F(RX3PostEffectsGenerated, ShakeWavesRunAtTheirDefaultRates) {
  // Speed 7 at 5 percent: 0.35 cycles per second at 3 degrees, and five times faster at 40
  // percent of that amplitude.
  RX3_PostProcessEffectParams params{};
  params.SetDefaults();
  // The phase is 0, so both waves start at zero and the expected angles need no random values.
  const RX3_PostEffectShake::State st = {7.0f, 3.0f, 0.0f, 0.0f};
  for (f32 elapsed : {0.0f, 0.3f, 1.1f, 2.0f}) {
    RX3_PostEffectShake::State at = st;
    at.elapsed = elapsed;
    f32 a[2];
    RX3_PostEffectShake::ComputeAngles(params, at, a);
    // 7 x 0.05 gives the 0.35 cycles and 0.35 x 5 the 1.75; 40 percent of 3 degrees is 1.2. The
    // factor 0.017453292 turns degrees into radians, which makes the 0.052359875 and 0.020943951
    // used for the second sample.
    const f32 slow = std::sin(6.2831855f * 0.35f * elapsed) * 3.0f * 0.017453292f;
    const f32 fast = std::sin(6.2831855f * 1.75f * elapsed) * 1.2f * 0.017453292f;
    EXPECT_NEAR(a[0], slow + fast, 1e-5f) << elapsed;
    const f32 later = elapsed + 1.0f;  // the second sample, one offset later
    EXPECT_NEAR(
        a[1], std::sin(6.2831855f * 0.35f * later) * 0.052359875f + std::sin(6.2831855f * 1.75f * later) * 0.020943951f,
        1e-5f)
        << elapsed;
  }
  // The time is wrapped into the period and then divided by it: 3.0 leaves 0.5, and 0.5 / 2.5 =
  // 0.2. A time inside the period is only divided, 1.0 / 2.5 = 0.4, and a period of 0 gives 0 and
  // no division by zero.
  EXPECT_NEAR(RX3_PostEffectShake::CurveTime(3.0f, 2.5f), 0.2f, 1e-6f);
  EXPECT_NEAR(RX3_PostEffectShake::CurveTime(1.0f, 2.5f), 0.4f, 1e-6f);
  EXPECT_EQ(RX3_PostEffectShake::CurveTime(3.0f, 0.0f), 0.0f);
}

TEST_F(RX3PostEffectsGenerated, ShakeCurvesScaleAndFollowThePeriod) {
  Start();
  GxParams& p = Settings();
  p.enableMask = 1u << GxParams::kShake;
  p.shake.shakeViewMask = 1;
  // Without the reset the second frame continues the clock of the first, which this test depends
  // on to get past the period.
  p.shake.shakeReset = 0;
  p.shake.values[6] = p.shake.values[7] = 1.2f;  // scale x, y
  p.shake.values[2] = 0.0f;                      // no angle: the transforms only scale
  p.shake.shakePeriod = RX3_FCell(2.5f);
  p.shake.shakeLoaded |= RX3_PostProcessEffectParams::kHoldsCurves;
  p.shake.curves[1] = Keel::ToRef32(Constant(1.0f));  // scale
  p.shake.curves[2] = Keel::ToRef32(Ramp());          // shader parameter X
  // A frame is sampled before its time is added: the first one at 0, the second at 3.0, and the
  // clock reads 6.0 afterwards.
  FrameTimer::SetDeltaTime(3.0f);
  Run({View(0)});
  Run({View(0)});  // elapsed 3.0 with a period of 2.5: the curves at 0.2
  const std::vector<GxDraw> main = MainPasses();
  ASSERT_EQ(main.size(), 1u);
  const GxDraw& d = main[0];
  // The ramp returns its own time, so the default 1.5 is multiplied by 0.2 and becomes 0.3.
  EXPECT_NEAR(d.pc32[0], 1.5f * 0.2f, 1e-5f);
  // With an angle of 0 the random shift of the centre is 0 as well, so the centre is exactly 0.5.
  // The offset must then be 0.1, since 0.8 x 0.5 + 0.1 = 0.5.
  EXPECT_NEAR(d.pc32[1], 0.5f, 1e-6f) << "no curve: factor 1";
  // k = 2 - 1.2 = 0.8: coordinates drawn towards the centre, the image magnified.
  for (const GxVec* column : {&d.vc26, &d.vc28}) {
    EXPECT_NEAR(column[0][0], 0.8f, 1e-6f);
    EXPECT_NEAR(column[1][1], 0.8f, 1e-6f);
    EXPECT_NEAR(column[0][0] * 0.5f + column[0][3], 0.5f, 1e-6f) << "the centre stays";
  }
  EXPECT_FLOAT_EQ(shake->GetState(0).elapsed, 6.0f);
}

TEST_F(RX3PostEffectsGenerated, ShakeSnapshotsOnlyWhenAViewStarts) {
  Start();
  // Both viewports get the same settings, and the mask 1 has just bit 0 set, so any difference
  // between the views comes from the mask.
  for (u32 viewport : {0u, 1u}) {
    GxParams& p = Settings(viewport);
    p.enableMask = 1u << GxParams::kShake;
    p.shake.shakeViewMask = 1;  // view 1 is left out
    p.shake.shakeReset = 0;
  }
  FrameTimer::SetDeltaTime(0.1f);
  auto snapshots = [&] {
    u32 n = 0;
    for (const GxDraw& s : With(kGxMain, "tech_Main")) n += s.targetLabel == "mpo_FirstFrameBuffer" ? 1 : 0;
    return n;
  };
  Run({View(0), View(1)});
  EXPECT_EQ(snapshots(), 1u);
  // A copy, not a reference, because the next frame changes the state it is compared with.
  const RX3_PostEffectShake::State first = shake->GetState(0);
  RX3_Texture* snapshot = shake->GetFirstFrame();
  Run({View(0), View(1)});
  EXPECT_EQ(snapshots(), 0u) << "a running state takes none";
  EXPECT_EQ(shake->GetState(0).speed, first.speed) << "nor new random values";
  // Two frames of 0.1 each, with no restart in between.
  EXPECT_NEAR(shake->GetState(0).elapsed, 0.2f, 1e-6f);
  EXPECT_EQ(shake->GetState(1).elapsed, 0.0f) << "view 1's bit is clear";
  for (const GxDraw& d : MainPasses())
    EXPECT_EQ(GxHas(d.key.GetPixelDefineMask(), kGxMain, "ENABLE_SHAKE"), d.view == 0) << d.view;
  EXPECT_EQ(shake->GetFirstFrame(), snapshot) << "kept from frame to frame";
  EXPECT_STREQ(pool->GetLabel(snapshot), "mpo_FirstFrameBuffer");
  // shakeReset left set: every frame starts again with fresh values and a snapshot.
  Settings(0).shake.shakeReset = 1;
  for (u32 frame = 0; frame < 2; ++frame) {
    const u32 cursor = mth::QuickRandom::cursor;
    Run({View(0), View(1)});
    EXPECT_EQ(snapshots(), 1u) << frame;
    // A restart draws speed, angle and phase again and then the two centre offsets, five values in
    // all. The clock starts from 0 and ends each frame at 0.1.
    EXPECT_EQ(mth::QuickRandom::cursor, cursor + 5) << frame;
    EXPECT_NEAR(shake->GetState(0).elapsed, 0.1f, 1e-6f) << frame;
  }
  EXPECT_EQ(shake->GetFirstFrame(), snapshot);
}

// ---- colour remap ----

TEST_F(RX3PostEffectsGenerated, ColorRemapEnablesForCurvesOrVisibleDesaturation) {
  Start();
  mth::Curve* curve = Constant(0.5f);
  struct Case {
    f32 desaturation;
    bool curveB;
    u32 flags;
  };
  // Bit 0 of the flags stands for a curve and bit 1 for desaturation. A desaturation within 0.002
  // of 1 counts as no change, while 0.99 is far enough away to enable the effect.
  const Case cases[] = {{1.0f, false, 0},  {0.998f, false, 0}, {1.002f, false, 0},
                        {0.99f, false, 2}, {0.5f, true, 3},    {1.0f, true, 1}};
  for (const Case& c : cases) {
    GxParams p;
    p.curves.desaturation = c.desaturation;
    if (c.curveB) p.curves.setB[2] = Keel::ToRef32(curve);
    // IsEnabled also stores the flags, so GetFlags has to be read after it to give the answer for
    // this case.
    EXPECT_EQ(remap->IsEnabled(p), c.flags != 0) << c.desaturation;
    EXPECT_EQ(remap->GetFlags(), c.flags) << c.desaturation;
    // Takes the reference out before the parameters go out of scope; the curve belongs to m_Curves
    // and is used again by the next case.
    p.curves.setB[2] = 0;
  }
  // Through the chain: nothing to do drops the bit for the frame.
  Settings().enableMask = 1u << GxParams::kColorRemap;
  // The default settings have no curves and no visible desaturation, so asking for the effect is
  // not enough to run it.
  Run({View(0)});
  EXPECT_EQ(chain->params.enableMask & (1u << GxParams::kColorRemap), 0u);
  EXPECT_EQ(remap->GetBuildCount(), 0u);
}

TEST_F(RX3PostEffectsGenerated, ColorRemapBakesItsTablesAndBindsThem) {
  Start();
  GxParams& p = Settings();
  p.enableMask = 1u << GxParams::kColorRemap;
  // The conversion takes the absolute value, limits it to 1, scales by 255 and rounds by adding
  // 0.5: 0.5 x 255 + 0.5 = 128.
  p.curves.setA[0] = Keel::ToRef32(Constant(-0.5f));  // red: |-0.5| gives 128
  p.curves.setA[1] = Keel::ToRef32(Constant(1.7f));   // green: limited to 1
  p.curves.desaturation = 0.25f;
  Run({View(0)});
  const RX3_PostEffectColorRemap::ViewTables& tables = remap->GetTables(0);
  ASSERT_NE(tables.redTable, nullptr);
  ASSERT_NE(tables.greenBlueTable, nullptr);
  EXPECT_EQ(tables.redTable->GetWidth(), 16u);
  EXPECT_EQ(tables.redTable->GetHeight(), 1u);
  EXPECT_EQ(tables.greenBlueTable->GetHeight(), 16u);
  EXPECT_EQ(tables.redTable->m_Desc.flags & 0x16u, 0x16u);
  EXPECT_EQ(tables.redTable->m_Desc.format >> 21 & 0x7F, 18u) << "L8";
  EXPECT_EQ(tables.greenBlueTable->m_Desc.format >> 21 & 0x7F, 19u) << "A8L8";
  EXPECT_EQ(GxReadTexture(tables.redTable, 1), std::vector<u8>(16, 128));
  // Blue has no curve: the identity, x = 0, 1/15, ... as bytes.
  const std::vector<u8> greenBlue = GxReadTexture(tables.greenBlueTable, 2);
  // 16 x 16 texels of two bytes each. Green varies along a row and blue from row to row, so one
  // texture serves both channels.
  ASSERT_EQ(greenBlue.size(), 512u);
  for (u32 i = 0; i < 16; ++i)
    for (u32 j = 0; j < 16; ++j) {
      EXPECT_EQ(greenBlue[(i * 16 + j) * 2], 255) << "luminance: green[" << j << "]";
      // For i = 3 the input is 0.2, and 0.2 x 255 + 0.5 = 51.5 is cut to 51. The limit to 1
      // matters at i = 15, where the rounded step gives slightly more than 1.
      const u8 blue = static_cast<u8>(std::min(i * 0.06666667f, 1.0f) * 255.0f + 0.5f);
      EXPECT_EQ(greenBlue[(i * 16 + j) * 2 + 1], blue) << "alpha: blue[" << i << "]";
    }
  // The curve pointers of the last bake are kept per view; a later frame compares against them to
  // decide whether the tables are still good.
  EXPECT_EQ(tables.cachedSetA[0], p.curves.SetA(0));
  // The rows of the last bake are the bytes the tables received.
  EXPECT_EQ(std::vector<u8>(remap->GetLastRow(0), remap->GetLastRow(0) + 16), std::vector<u8>(16, 128));
  EXPECT_EQ(remap->GetLastRow(1)[3], 255);
  EXPECT_EQ(remap->GetLastRow(2)[15], 255);
  const std::vector<GxDraw> main = MainPasses();
  ASSERT_EQ(main.size(), 1u);
  const GxDraw& d = main[0];
  EXPECT_TRUE(GxHas(d.key.GetPixelDefineMask(), kGxMain, "ENABLE_COLOREMAP"));
  EXPECT_TRUE(GxHas(d.key.GetPixelDefineMask(), kGxMain, "ENABLE_DESAT"));
  EXPECT_EQ(d.stage[12], tables.redTable);
  EXPECT_EQ(d.stage[13], tables.greenBlueTable);
  EXPECT_EQ(d.sampler[12], renderer->GetSamplerPreset(1));
  EXPECT_EQ(d.sampler[13], renderer->GetSamplerPreset(1));
  // The amount of desaturation travels in the fourth component.
  EXPECT_EQ(d.pc12, (GxVec{0.0f, 0.0f, 0.0f, 0.25f}));
}

// Goes through the reasons for a rebuild one at a time: the changed flag, a table that lost its
// upload mark, and a different curve. The build count adds up over the whole test, so each step
// relies on the ones before it.
TEST_F(RX3PostEffectsGenerated, ColorRemapRebuildsOnlyWhenAsked) {
  Start();
  GxParams& p = Settings();
  p.enableMask = 1u << GxParams::kColorRemap;
  p.curves.setA[0] = Keel::ToRef32(Constant(0.5f));
  Run({View(0)});
  EXPECT_EQ(remap->GetBuildCount(), 1u);
  Run({View(0)});
  EXPECT_EQ(remap->GetBuildCount(), 1u) << "same curves, tables uploaded";
  // The flag is not cleared by the bake. It stays set for both frames below, so the count goes
  // from 1 to 3.
  p.curves.flags |= RX3_PostFXCurveBlock::kChanged;
  Run({View(0)});
  Run({View(0)});
  EXPECT_EQ(remap->GetBuildCount(), 3u) << "bit 3: every frame";
  p.curves.flags &= ~RX3_PostFXCurveBlock::kChanged;
  Run({View(0)});
  EXPECT_EQ(remap->GetBuildCount(), 3u);
  // A device reset clears the uploaded flag.
  remap->GetTables(0).greenBlueTable->m_State &= static_cast<u16>(~GRD_Texture::kStateRendererMark);
  Run({View(0)});
  EXPECT_EQ(remap->GetBuildCount(), 4u);
  mth::Curve* other = Constant(0.25f);
  p.curves.setB[0] = Keel::ToRef32(other);
  Run({View(0)});
  EXPECT_EQ(remap->GetBuildCount(), 5u) << "a changed curve";
  EXPECT_EQ(remap->GetTables(0).cachedSetB[0], other);
}

TEST_F(RX3PostEffectsGenerated, ColorRemapBlendsSetsAWithB) {
  GxKeepingLoader loader;
  loa::SetInterface(&loader);
  mth::Curve* one = Constant(1.0f);
  mth::Curve* zero = Constant(0.0f);
  mth::Curve* masterA = Constant(0.8f);
  RX3_PostFXCurveBlock block = {};
  block.setA[0] = Keel::ToRef32(one);
  block.setB[0] = Keel::ToRef32(zero);
  block.setA[3] = Keel::ToRef32(masterA);
  // The blend has no effect until the transition flag is set, so the first two checks see the
  // master of set A alone.
  block.curveBlend = 0.25f;
  u8 rows[3][16];
  RX3_PostEffectColorRemap::BuildRows(block, rows);
  // The master is flat at 0.8, so any column would do: 0.8 x 255 = 204 for red and green alike.
  EXPECT_EQ(rows[0][5], 204) << "without bit 2: the master of set A over channel A (0.8)";
  EXPECT_EQ(rows[1][15], 204);
  block.flags = RX3_PostFXCurveBlock::kTransition;
  // The same blend is applied twice, first between the channel curves of B and A, then towards the
  // master. Red: 0.3875 x 255 + 0.5 = 99.3, stored as 99. Green at x = 0: 0 + 0.8 x 0.25 = 0.2,
  // stored as 51.
  RX3_PostEffectColorRemap::BuildRows(block, rows);
  // c = 0 + (1 - 0) x 0.25; value = c + (0.8 - c) x 0.25 = 0.3875.
  EXPECT_EQ(rows[0][7], 99);
  // Green has no channel curves: c = x, value = x + (0.8 - x) x 0.25.
  EXPECT_EQ(rows[1][0], 51);
  EXPECT_EQ(RX3_PostEffectColorRemap::ToByte(-0.5f), 128);
  EXPECT_EQ(RX3_PostEffectColorRemap::ToByte(1.7f), 255);
  EXPECT_EQ(RX3_PostEffectColorRemap::ToByte(0.0f), 0);
}

// Two views with different curves, run twice. Sharing one set of tables would force a new bake at
// each change of view and raise the count above 2.
TEST_F(RX3PostEffectsGenerated, ColorRemapKeepsTablesPerView) {
  Start();
  for (u32 viewport : {0u, 1u}) {
    GxParams& p = Settings(viewport);
    p.enableMask = 1u << GxParams::kColorRemap;
    p.curves.setA[0] = Keel::ToRef32(Constant(viewport ? 1.0f : 0.2f));
  }
  Run({View(0), View(1)});
  Run({View(0), View(1)});
  EXPECT_EQ(remap->GetBuildCount(), 2u) << "each view once, then reused";
  const auto& t0 = remap->GetTables(0);
  const auto& t1 = remap->GetTables(1);
  ASSERT_NE(t1.redTable, nullptr);
  EXPECT_NE(t0.redTable, t1.redTable);
  // 0.2 x 255 = 51 for the first view, and 1.0 gives 255 for the second.
  EXPECT_EQ(GxReadTexture(t0.redTable, 1), std::vector<u8>(16, 51));
  EXPECT_EQ(GxReadTexture(t1.redTable, 1), std::vector<u8>(16, 255));
  const std::vector<GxDraw> main = MainPasses();
  ASSERT_EQ(main.size(), 2u);
  for (const GxDraw& d : main) EXPECT_EQ(d.stage[12], d.view ? t1.redTable : t0.redTable) << d.view;
}

// ---- noise ----

TEST_F(RX3PostEffectsGenerated, NoiseFillsItsTextureOnceAndTilesItRandomly) {
  Start();
  GxParams probe;
  // The first noise value decides whether the effect runs at all: 0.004 is just enough and 0.0039
  // is not.
  probe.noise[0] = RX3_FCell(0.004f);
  EXPECT_TRUE(noise->IsEnabled(probe));
  probe.noise[0] = RX3_FCell(0.0039f);
  EXPECT_FALSE(noise->IsEnabled(probe));

  GxParams& p = Settings();
  p.enableMask = 1u << GxParams::kNoise;
  p.noise[0] = RX3_FCell(0.5f);
  p.noise[1] = RX3_FCell(2.0f);
  p.noise[2] = RX3_FCell(0.5f);
  // Two separate random sources are pinned: the state produces the texels, and the cursor picks
  // the table values for the tiling.
  mth::QuickRandom::state = 1234;
  mth::QuickRandom::cursor = 40;
  // The expected texels from the generator's rule.
  u32 seed = 1234;
  std::vector<u8> expected;
  for (u32 texel = 0; texel < 32 * 32; ++texel) {
    u32 n[4];
    for (u32& value : n) {
      // The state keeps 17 bits, so the product stays well inside 32 bits. From 1234 the first
      // step gives 4813791 & 0x1FFFF = 95199; (371 ^ 95199) % 255 is 32, the first byte. The
      // remainder limits each byte to 0..254.
      seed = (seed * 3877u + 29573u) & 0x1FFFFu;
      value = ((seed >> 8) ^ seed) % 255u;
    }
    // The colour bytes are masked with the alpha byte, so none of them can be greater than alpha.
    const u32 argb = n[0] << 24 | (n[0] & n[3]) << 16 | (n[0] & n[2]) << 8 | (n[0] & n[1]);
    // Lowest byte first, which is the order in memory: blue, green, red, alpha.
    for (u32 b = 0; b < 4; ++b) expected.push_back(static_cast<u8>(argb >> (8 * b)));
  }
  Run({View(0)});
  ASSERT_NE(noise->GetTexture(), nullptr);
  EXPECT_EQ(GxReadTexture(noise->GetTexture(), 4), expected);
  EXPECT_EQ(mth::QuickRandom::state, seed) << "the seed keeps its last state";
  const std::vector<GxDraw> main = MainPasses();
  ASSERT_EQ(main.size(), 1u);
  const GxDraw& d = main[0];
  EXPECT_TRUE(GxHas(d.key.GetPixelDefineMask(), kGxMain, "ENABLE_NOISE"));
  EXPECT_TRUE(GxHas(d.key.GetDefineMask(), kGxMain, "ENABLE_NOISE"));
  EXPECT_EQ(d.stage[6], noise->GetTexture());
  EXPECT_EQ(d.sampler[6], renderer->GetSamplerPreset(4));
  // Four table values from the pinned cursor: two for the scale, then two for the offset.
  const f32* u = &mth::RandomTable[40];
  // The texture is 32 texels wide and high, so these are the repeats that cover the screen at one
  // texel per pixel. The random part makes the x scale 22 to 24, and the setting of 2 doubles that
  // to 44 to 48; the x offset lies between -20 and 20.
  const f32 fx = 20.0f, fy = 15.0f;  // 640 and 480 / 32
  EXPECT_TRUE(GxNear(d.vc11,
                     {(1.1f * fx + 0.1f * fx * u[0]) * 2.0f, (1.1f * fy + 0.1f * fy * u[1]) * 0.5f,
                      -fx + 2.0f * fx * u[2], -fy + 2.0f * fy * u[3]},
                     1e-4f));
  EXPECT_EQ(d.pc11, (GxVec{0.125f, -0.0625f, 0.0f, 0.0f}));
  // Never filled again.
  GRD_Texture* texture = noise->GetTexture();
  // A second frame must leave both the texture object and the generator's state alone. If the
  // noise were filled again, the state would move on by another 4096 steps.
  Run({View(0)});
  EXPECT_EQ(noise->GetTexture(), texture);
  EXPECT_EQ(mth::QuickRandom::state, seed);
  EXPECT_EQ(GxReadTexture(texture, 4), expected);
}

// ---- digital glitch ----

TEST_F(RX3PostEffectsGenerated, GlitchPacketCountSetsTheRingCapacity) {
  Start();
  GxParams p;
  struct Case {
    u32 count;
    u32 capacity;
  };
  for (const Case& c : {Case{2000, 1024}, Case{10, 16}}) {
    // Neither count is usable as given: 2000 is cut to 1024 and 10 is raised to 16.
    p.glitch[6] = c.count;
    for (u32 frame = 0; frame < 3; ++frame) {
      const u32 before = scanLine->GetRingIndex();
      scanLine->UpdatePackets(p);
      EXPECT_EQ(scanLine->GetCapacity(), c.capacity) << c.count;
      // Never equal to the setting: the ring is cleared and a burst spawned every frame.
      u32 used = 0;
      // A width of 0 marks a free slot. All 1024 slots are counted whatever the capacity, so
      // packets left over from the larger ring of the first case would push the second count above
      // 16.
      for (u32 slot = 0; slot < 1024; ++slot) used += scanLine->GetPacket(slot).w ? 1 : 0;
      if (c.capacity == 16) {
        EXPECT_EQ(used, 16u) << "a burst of 128 or more wraps over the 16 slots";
      } else {
        EXPECT_GE(used, 128u);
        EXPECT_LE(used, 511u);
        // A burst of at most 511 cannot wrap in a ring of 1024, so the write index equals the
        // number of packets.
        EXPECT_EQ(scanLine->GetRingIndex(), used) << "written from slot 0";
      }
      (void)before;
    }
  }
}

TEST_F(RX3PostEffectsGenerated, GlitchRespawnsOnItsRollAndDrawsPacketsOtherwise) {
  Start();
  GxParams p;
  // Periods of 3 or less (and divisors below 1) respawn every frame: only the base map.
  for (s32 period : {3, 1, 0, -4}) {
    // The settings are unsigned words, so a negative period is stored through a cast and has to be
    // read back as signed.
    p.glitch[0] = static_cast<u32>(period);
    for (u32 frame = 0; frame < 4; ++frame) {
      EXPECT_TRUE(scanLine->UpdatePackets(p)) << period;
      const u32* pixels = scanLine->GetPixels();
      // The base map holds each texel's own coordinates, x in red and y in green, with blue 0. The
      // steps of 17 and 7 check a sample that meets different columns and rows.
      for (u32 y = 0; y < 128; y += 17)
        for (u32 x = 0; x < 64; x += 7) ASSERT_EQ(pixels[y * 64 + x], x << 16 | y << 8) << period;
    }
  }
  // The default period 8 with a seeded generator: about 3 frames in 8.
  p.glitch[0] = 8;
  // A fixed seed keeps the count the same from run to run. Over 4000 frames at 3/8 the share has a
  // standard deviation of about 0.008, so the tolerance of 0.03 is nearly four of them.
  scanLine->GetRandom().Seed(12345);
  u32 respawns = 0;
  const u32 frames = 4000;
  for (u32 frame = 0; frame < frames; ++frame) respawns += scanLine->UpdatePackets(p) ? 1 : 0;
  EXPECT_NEAR(static_cast<f64>(respawns) / frames, 0.375, 0.03);
  // A frame that does not respawn draws its packets over the base map.
  while (scanLine->UpdatePackets(p)) {
  }
  const u32* pixels = scanLine->GetPixels();
  u32 drawn = 0;
  for (u32 slot = 0; slot < scanLine->GetCapacity(); ++slot) {
    const auto& packet = scanLine->GetPacket(slot);
    if (!packet.w) continue;
    ++drawn;
    EXPECT_GE(packet.x, 0);
    EXPECT_LT(packet.x, 64);
    EXPECT_GE(packet.y, 0);
    EXPECT_LT(packet.y, 128);
    EXPECT_GE(packet.w, 1);
    EXPECT_LE(packet.w, 10);
    EXPECT_LE(packet.h, 4);
    EXPECT_GE(packet.u, 0);
    EXPECT_LE(packet.u, 255);
  }
  EXPECT_GT(drawn, 0u);
  // Every texel is either its base value or a packet's red u, green v, blue 255.
  for (u32 y = 0; y < 128; ++y)
    for (u32 x = 0; x < 64; ++x) {
      const u32 t = pixels[y * 64 + x];
      // Blue 255 is what tells a packet from the base map, whose blue is 0. Packet texels are
      // skipped here and one of them is checked below.
      if ((t & 0xFF) == 0xFF) continue;
      ASSERT_EQ(t, x << 16 | y << 8) << x << "," << y;
    }
  // The last packet in slot order is on top at its corner.
  for (u32 slot = scanLine->GetCapacity(); slot-- > 0;) {
    const auto& packet = scanLine->GetPacket(slot);
    // Slots are drawn in ascending order, so searching from the end finds the packet that nothing
    // else can cover. An earlier packet could be hidden and could not be checked this way.
    if (!packet.w) continue;
    EXPECT_EQ(pixels[packet.y * 64 + packet.x],
              static_cast<u32>(packet.u) << 16 | static_cast<u32>(packet.v) << 8 | 0xFFu);
    break;
  }
  // Packet sizes below 1 count as 1.
  p.glitch[1] = 0;
  p.glitch[2] = static_cast<u32>(-3);
  // A period of 1 forces a respawn, so the larger packets from the earlier frames are gone before
  // the sizes are checked. Width and height must then add up to 1 + 1.
  p.glitch[0] = 1;
  scanLine->UpdatePackets(p);
  for (u32 slot = 0; slot < scanLine->GetCapacity(); ++slot) {
    const auto& packet = scanLine->GetPacket(slot);
    if (!packet.w) continue;
    EXPECT_EQ(packet.w + packet.h, 2) << slot;
  }
}

// Follows the image through the frame: drawn into a pooled target, read by the main pass, then
// given back. The second round shows what carries over from one frame to the next, and the last
// part what happens when a mask is asked for and missing.
TEST_F(RX3PostEffectsGenerated, GlitchDrawsItsImageForTheMainPass) {
  Start();
  GxParams& p = Settings();
  p.enableMask = 1u << GxParams::kScanLine;
  for (u32 frame = 0; frame < 2; ++frame) {
    Run({View(0)});
    const std::vector<GxDraw> glitch = With(kGxGlitch, "tech_ScanLine");
    ASSERT_EQ(glitch.size(), 1u) << frame;
    const GxDraw& g = glitch[0];
    EXPECT_EQ(g.targetLabel, "PrevFrameTexture");
    EXPECT_EQ(g.target->GetWidth(), 640u);
    EXPECT_TRUE(GxHas(g.key.GetPixelDefineMask(), kGxGlitch, "LOST_PACKETS"));
    EXPECT_FALSE(GxHas(g.key.GetPixelDefineMask(), kGxGlitch, "USE_MASK"));
    EXPECT_EQ(g.key.GetDefineMask(), 0u);
    EXPECT_EQ(g.stage[1], scanLine->GetLineTexture());
    EXPECT_EQ(g.sampler[1], scanLine->GetLineSampler());
    EXPECT_EQ(g.sampler[1], renderer->GetSamplerPreset(4)) << "the same shared state";
    EXPECT_EQ(g.sampler[0], renderer->GetSamplerPreset(3));
    ASSERT_NE(g.stage[3], nullptr);
    // The target size and its reciprocals, 1/640 and 1/480, which are the size of one texel.
    EXPECT_TRUE(GxNear(g.pc40, {640.0f, 480.0f, 1.0f / 640.0f, 1.0f / 480.0f}));
    // Last frame's quarter image exists from the second frame on (the glitch keeps history).
    RX3_PostEffectDownscale* down = chain->GetDownscaleEffect();
    // In the first frame stages 2 and 3 have nothing of their own to show and share one texture,
    // so comparing them is enough to recognise it.
    if (frame == 0) {
      EXPECT_EQ(g.stage[2], g.stage[3]) << "the default texture for no quarter image and no mask";
    } else {
      EXPECT_TRUE(g.quarterAt2);
    }
    EXPECT_NE(down->GetDownscaled(4, false), nullptr) << "kept for the next frame";
    const std::vector<GxDraw> main = MainPasses();
    ASSERT_EQ(main.size(), 1u);
    EXPECT_TRUE(GxHas(main[0].key.GetPixelDefineMask(), kGxMain, "ENABLE_SCANLINE"));
    EXPECT_TRUE(main[0].prevFrameAt8);
    EXPECT_EQ(main[0].sampler[8], renderer->GetSamplerPreset(4));
    // The result is empty by now, so the main pass's use of it can be confirmed only through the
    // flag recorded during the draw.
    EXPECT_EQ(scanLine->GetResult(), nullptr) << "given back after the pass";
    EXPECT_STREQ(pool->GetLabel(g.target), nullptr);
    // Its images are counted with the size of the last one, kept after it is given back.
    EXPECT_EQ(scanLine->GetDrawCount(), frame + 1);
    EXPECT_EQ(scanLine->GetLastWidth(), 640u);
    EXPECT_EQ(scanLine->GetLastHeight(), 480u);
  }
  // The line texture holds the texels of the frame.
  std::vector<u8> texels(reinterpret_cast<const u8*>(scanLine->GetPixels()),
                         reinterpret_cast<const u8*>(scanLine->GetPixels()) + 64 * 128 * 4);
  // 64 x 128 texels of 4 bytes. The CPU copy and the locked texture must agree byte for byte,
  // which shows that the last update was uploaded.
  EXPECT_EQ(GxReadTexture(scanLine->GetLineTexture(), 4), texels);
  // With the mask asked for and no mask object: nothing drawn, no pass claimed.
  p.glitch[3] = 1;
  // The two images drawn before remain the total, and the main pass has to run without the
  // scan-line define, since there is no image for it to read.
  Run({View(0)});
  EXPECT_TRUE(With(kGxGlitch, "tech_ScanLine").empty());
  EXPECT_EQ(scanLine->GetDrawCount(), 2u) << "no image: not counted";
  EXPECT_EQ(chain->GetPassOwner(0), nullptr);
  const std::vector<GxDraw> main = MainPasses();
  ASSERT_EQ(main.size(), 1u);
  EXPECT_FALSE(GxHas(main[0].key.GetPixelDefineMask(), kGxMain, "ENABLE_SCANLINE"));
}

TEST_F(RX3PostEffectsGenerated, GlitchWithTheMaskReadsIt) {
  Start();
  RX3_Object maskObject;
  // The chain takes the new effect, and the one it hands back is kept for TearDown to delete after
  // the renderer has shut down.
  m_Replaced = chain->ReplaceEffectForTest(GxParams::kBoxBlur, new GxMaskingEffect(chain, &maskObject));
  GxParams& p = Settings();
  // Both bits are needed: the box-blur slot must be enabled for its Configure to add the mask
  // object, without which the glitch would draw nothing.
  p.enableMask = 1u << GxParams::kScanLine | 1u << GxParams::kBoxBlur;
  p.glitch[3] = 1;
  Run({View(0)});
  const std::vector<GxDraw> glitch = With(kGxGlitch, "tech_ScanLine");
  ASSERT_EQ(glitch.size(), 1u);
  EXPECT_TRUE(GxHas(glitch[0].key.GetPixelDefineMask(), kGxGlitch, "LOST_PACKETS"));
  EXPECT_TRUE(GxHas(glitch[0].key.GetPixelDefineMask(), kGxGlitch, "USE_MASK"));
  EXPECT_TRUE(glitch[0].maskAt3) << "the frame's mask";
  // A single frame is run, so stage 2 still holds the default texture. A different texture at
  // stage 3 shows that something real was bound there.
  EXPECT_NE(glitch[0].stage[3], glitch[0].stage[2]) << "not the default texture (no quarter image yet at 2)";
  EXPECT_EQ(glitch[0].sampler[3], renderer->GetSamplerPreset(3));
  const std::vector<GxDraw> main = MainPasses();
  ASSERT_EQ(main.size(), 1u);
  EXPECT_TRUE(GxHas(main[0].key.GetPixelDefineMask(), kGxMain, "ENABLE_SCANLINE"));
}

}  // namespace
