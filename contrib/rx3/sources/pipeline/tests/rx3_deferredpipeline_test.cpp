/*
 * Runs whole frames of the deferred pipeline on a test Direct3D 9 device and checks what they
 * leave behind. Each test starts from a new device and renderer; the Frame helper queues views,
 * runs the frame, waits for the render thread and turns the pipeline's trace into strings. Tests
 * compare those strings, the logged device calls and the renderer's getters, and some plant a
 * frame hook or a seam to look inside a frame. Hooks write to static variables, and seams and the
 * effect database are global, so tests reset what they use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/particles/rx3_particlemanager.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;
using Steps = std::vector<std::string>;

// The renderer owns the pipeline, so both pointers hold only until RX3_Renderer::Shutdown. A test
// that makes the renderer again has to fetch both again and turn the trace back on.
class RX3DeferredFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    // The seams are global, so an override left by another test would act on this one. They are
    // reset before Create so that start-up runs with the defaults too.
    RX3_GetRendererSeams() = {};
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    ASSERT_EQ(pipeline, RX3_GetDeferredPipeline());
    pipeline->EnableTrace(true);
    // Cleared last, so that the log a test reads does not hold the calls made while the device and
    // renderer were created.
    control::ClearCallLog();
  }
  void TearDown() override {
    // The renderer goes first, while the job scheduler and the device it works with still exist.
    // The seams are reset after it, so a test's overrides stay in force during the shutdown.
    RX3_Renderer::Shutdown();
    RX3_GetRendererSeams() = {};
    if (m_Jobs) JobScheduler::Shutdown();
    grdtest::EndDeviceTest();
  }
  void StartJobs() {
    JobScheduler::SetQuitting(false);
    JobScheduler::SetWorkerCount(2);
    ASSERT_TRUE(JobScheduler::Initialize());
    // Set only once Initialize has succeeded, so TearDown shuts down a scheduler that really came
    // up and leaves it alone in tests without jobs.
    m_Jobs = true;
  }
  // A view of viewport `list` looking down the world's y axis from the origin.
  static RenderViewRecord View(u32 list, u8 flags = 0) {
    // Value initialisation zeroes the fields that are not set here, so a plain view has no
    // extra-view data. SizeView is called after the rectangle, the screen and the field of view
    // are in place.
    RenderViewRecord v{};
    v.flags = flags;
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
  // One frame of the views; answers the trace as "step" or "pass:list size".
  Steps Frame(std::initializer_list<RenderViewRecord> views, bool engineFrame = false) {
    // The trace adds up over frames, so it is emptied first; the steps returned then belong to
    // this call alone, even when a test runs several frames.
    pipeline->ClearTrace();
    for (const RenderViewRecord& v : views) renderer->AddView(v);
    if (engineFrame) {
      // An engine frame flushes the thread jobs and is marked before RunFrame, and the thread jobs
      // are waited for after it. A plain frame skips all three calls.
      JobScheduler::FlushThreadJobs();
      renderer->MarkEngineFrame();
    }
    renderer->RunFrame(0, 0);
    if (engineFrame) JobScheduler::WaitThreadJobs();
    // The frame may be drawn by another thread, which also writes the trace. Reading the entries
    // before this wait could miss steps or race with the writer.
    renderer->WaitRenderThread();
    Steps steps;
    for (u32 i = 0; i < pipeline->GetTraceCount(); ++i) {
      const RX3_DeferredPipeline::TraceEntry& e = pipeline->GetTrace(i);
      // A negative list size marks a plain step and gives the bare name. Zero is a real size, a
      // pass with an empty list, so "GBuffer" with size 0 becomes "GBuffer:0" and "Lighting" with
      // a negative size stays "Lighting".
      steps.push_back(e.listSize < 0 ? std::string(e.step) : std::string(e.step) + ":" + std::to_string(e.listSize));
    }
    return steps;
  }
  static bool Has(const Steps& steps, const std::string& step) {
    for (const std::string& s : steps)
      if (s == step) return true;
    return false;
  }

  int m_Window = 0;
  bool m_Jobs = false;
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
};

// The deferred order of one main view with fog on, on an engine frame drawn by the render
// thread with jobs running.
TEST_F(RX3DeferredFrame, DeferredViewRunsItsStepsInOrder) {
  // The fixture's renderer was created with 0 as its last argument and this test needs 1, so the
  // renderer and device are made anew with the scheduler already running. The old pointers are
  // dead after Shutdown, and the new pipeline starts without the trace the test reads.
  StartJobs();
  RX3_Renderer::Shutdown();
  ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
  ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 1), 1);
  renderer = RX3_Renderer::Get();
  pipeline = renderer->GetPipeline();
  pipeline->EnableTrace(true);
  renderer->GetViewportParams(0)->fog.flags |= RX3_FogParams::kFogOn;
  const Steps steps = Frame({View(0)}, true);
  // Nothing is filed in the scene, so the passes with a list report size 0. The whole vector is
  // compared: a step that is missing, added, repeated or moved fails the test.
  const Steps expected = {"Query",          "PrepareLights", "WaitJobEvent7",   "Finish",         "PrepareShadows",
                          "WaitJobEvent8",  "ZColor:0",      "LensFlare:0",     "Fence",           "SunShadow",      "GBufferTargets", "GBuffer:0",
                          "DecalWrite:0",   "DecalRead:0",   "Projection",      "FillHoles",      "UnbindGBuffer",
                          "Lighting",       "FinalShading:0", "CrackDirt:0",    "ReleaseViewTargets", "DrawSmog",
                          "ZColor2:0",      "Video",         "UIPlayerList:0",  "2D",             "EarlyTransparency:0",
                          "Transparency:0", "PostEffects",   "CinemaBars",       "UI"};
  EXPECT_EQ(steps, expected);
  // The steps that draw or bind are seen at the device, in this order: each records device
  // calls of its own between its trace entry and the next one.
  std::vector<u64> callsOf(steps.size(), 0);
  // The recorded call count is a running total, so a step's own calls are the next entry's total
  // minus its own: 40 followed by 47 means 7 calls. The assertion keeps the unsigned difference
  // from wrapping. The last entry has no successor and keeps 0.
  for (u32 i = 0; i + 1 < pipeline->GetTraceCount(); ++i) {
    ASSERT_GE(pipeline->GetTrace(i + 1).deviceCalls, pipeline->GetTrace(i).deviceCalls) << steps[i];
    callsOf[i] = pipeline->GetTrace(i + 1).deviceCalls - pipeline->GetTrace(i).deviceCalls;
  }
  // Only steps expected to reach the device with empty lists are checked here. The search stops at
  // the first step of that name, and its position is also the index into callsOf.
  for (const char* drawing : {"GBufferTargets", "FillHoles", "Lighting", "DrawSmog"}) {
    const auto at = std::find(steps.begin(), steps.end(), drawing);
    ASSERT_NE(at, steps.end()) << drawing;
    EXPECT_GT(callsOf[static_cast<size_t>(at - steps.begin())], 0u) << drawing << " reached the device";
  }
  // Each job event is waited for once in the frame.
  EXPECT_EQ(renderer->GetFrameJobWaitCount(), 1u);
  EXPECT_EQ(pipeline->GetShadowJobWaitCount(), 1u);
  // Everything pushed was popped; the nesting is back to 0; the view's targets went back.
  EXPECT_EQ(renderer->GetContextDepth(), 0u);
  EXPECT_EQ(pipeline->GetFrameNesting(), 0u);
  EXPECT_EQ(pipeline->GetNormalPositionTarget(), nullptr);
  EXPECT_EQ(pipeline->GetLightParamTarget(), nullptr);
  EXPECT_EQ(renderer->GetCurrentPass(), renderer->GetBasePass());

  // Fog off: no fog step.
  renderer->GetViewportParams(0)->fog.flags &= ~RX3_FogParams::kFogOn;
  // The flag was cleared with an and-not, so the viewport's other fog flags stay. This second
  // frame is a plain one, without the engine-frame mark, and its trace replaces the first.
  EXPECT_FALSE(Has(Frame({View(0)}), "DrawSmog"));
}

TEST_F(RX3DeferredFrame, QuittingWaitsForNoJobEvent) {
  StartJobs();
  // Jobs run and the frame is marked as an engine frame, as in the ordered test that sees both
  // waits. With this seam answering true the waits must go while the work stays, which is why
  // "Finish" is still expected.
  RX3_GetRendererSeams().appQuitting = [] { return true; };
  const Steps steps = Frame({View(0)}, true);
  EXPECT_FALSE(Has(steps, "WaitJobEvent7"));
  EXPECT_FALSE(Has(steps, "WaitJobEvent8"));
  EXPECT_EQ(renderer->GetFrameJobWaitCount(), 0u);
  EXPECT_EQ(pipeline->GetShadowJobWaitCount(), 0u);
  EXPECT_TRUE(Has(steps, "Finish"));
}

TEST_F(RX3DeferredFrame, FullScreenVideoViewSkipsQueryAndPassesButKeepsCinemaBarsAndUi) {
  // The seam lambdas capture nothing, so what they report has to go through a static. It is set
  // back to 0 on each run because a static outlives the test body, for instance when tests are
  // repeated in one process.
  static u32 drawn = 0;
  drawn = 0;
  RX3_GetRendererSeams().isVideoFullScreen = [](u32 n) { return n == 0; };
  RX3_GetRendererSeams().drawVideo = [](u32, const void*) { ++drawn; };
  // The whole trace is compared, so this also proves that no query, list pass or lighting step ran
  // for the view, while the bars and the UI still follow the video.
  EXPECT_EQ(Frame({View(0)}), (Steps{"FullScreenVideo", "CinemaBars", "UI"}));
  EXPECT_EQ(drawn, 1u);
}

// The pipeline's video renderer draws into the frame while a movie keeps it attached.
TEST_F(RX3DeferredFrame, AttachedVideoRendererDrawsInTheFrame) {
  RX3_VideoRenderer* video = pipeline->GetVideoRenderer();
  ASSERT_NE(video, nullptr);
  // The first frame is run only to get one-time work out of the way. The second is measured as the
  // plain cost, and the third, with the movie attached, has to cost exactly one draw more.
  Frame({View(0)});
  const std::uint64_t detached = control::TotalDrawCallCount();
  Frame({View(0)});
  const std::uint64_t plain = control::TotalDrawCallCount() - detached;
  std::vector<u8> pixels(32 * 16, 0x40);
  video->Attach({32, 16, 0, pixels.data(), 32});
  const std::uint64_t before = control::TotalDrawCallCount();
  Frame({View(0)});
  EXPECT_EQ(control::TotalDrawCallCount() - before, plain + 1);
  // The renderer was given a pointer into a local vector of 32 x 16 = 512 bytes. Detaching here
  // ends that use before the vector is destroyed and before TearDown shuts the renderer down.
  video->Detach();
}

// The lighting set-up loads the vector that decodes the materials' packed lighting row.
TEST_F(RX3DeferredFrame, LightingDecodesTheGBufferLightingRow) {
  Frame({View(0)});
  const std::array<float, 4> decode = control::PixelConstantOf(GRD_GetD3DDevice(), 218);
  // The literal values pin what the shaders receive, and the loop below ties the same register to
  // the renderer's own constant. Changing the table alone therefore still fails here.
  EXPECT_EQ(decode, (std::array<float, 4>{1.0f, 100.0f, 10.0f, 4.0f}));
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(decode[i], RX3_Renderer::kGBufferLightingDecode[i]);
}

TEST_F(RX3DeferredFrame, TheParticleManagerBracketsTheListWorkAndTheShadowLightWordIsCleared) {
  RX3_ParticleManager* particles = RX3_GetParticleManager();
  ASSERT_NE(particles, nullptr) << "made with the renderer";
  EXPECT_EQ(particles->GetBudget(), 0x100000u);
  static bool inFrameAtHook = false;
  // The unary plus turns the captureless lambda into a plain function pointer. The hook runs
  // inside the frame, so it can see whether the particle bracket is still open at that point.
  ASSERT_TRUE(renderer->AddFrameHook(nullptr, +[](void*, u32) { inFrameAtHook = RX3_GetParticleManager()->IsInFrame(); },
                                     nullptr, 0));
  // A value other than 0 is planted first, so the 0 read after the frame shows that the frame
  // cleared it and not that it was never set.
  pipeline->SetCurrentShadowLight(0x1234);
  const u32 frames = particles->GetFrameCount();
  Frame({View(0)});
  EXPECT_FALSE(inFrameAtHook) << "the bracket closes before the passes";
  EXPECT_FALSE(particles->IsInFrame());
  EXPECT_EQ(particles->GetFrameCount(), frames + 1) << "the scene's end advances it";
  EXPECT_EQ(pipeline->GetCurrentShadowLight(), 0u) << "the collector's stamp refresh clears it";
}

TEST_F(RX3DeferredFrame, TheViewportsSettingsSwitchTheHoleFill) {
  // The first word of the second lighting block, on by default.
  EXPECT_EQ(RX3_RenderParams().lighting2.word, 1u);
  // The order 0, 1, 0 covers both changes. It shows that the pipeline takes the word afresh from
  // the viewport's record in each frame instead of holding on to the first value or to a 1.
  for (u32 on : {0u, 1u, 0u}) {
    renderer->GetViewportParams(0)->lighting2.word = on;
    Frame({View(0)});
    EXPECT_EQ(pipeline->GetFillHoleSwitch(), on);
  }
}

TEST_F(RX3DeferredFrame, ForwardModeUsesTheDepthPrepassAndNeverFillsTheGBuffer) {
  renderer->SetForwardMode(true);
  const Steps steps = Frame({View(0)});
  EXPECT_TRUE(Has(steps, "ZPrepass:0"));
  EXPECT_FALSE(Has(steps, "ZColor:0"));
  for (const char* step : {"GBufferTargets", "GBuffer:0", "DecalWrite:0", "FillHoles", "Lighting"})
    EXPECT_FALSE(Has(steps, step)) << step;
  EXPECT_TRUE(Has(steps, "ForwardShading"));

  // The G-buffer context of forward mode binds colour slot 0 only.
  renderer->PushContext()->SetColorTarget(0, renderer->GetBackBufferColor(), 0, 0);
  control::ClearCallLog();
  pipeline->FillGBuffer();
  u32 otherSlots = 0;
  for (const control::LoggedCall& call : control::CallLog())
    if (call.name == "SetRenderTarget" && !call.args.empty() && call.args[0] != 0 && call.args.size() > 1 &&
        call.args[1] != 0)
      ++otherSlots;
  EXPECT_EQ(otherSlots, 0u);
  EXPECT_NE(pipeline->GetNormalPositionTarget(), nullptr);
  EXPECT_EQ(pipeline->GetLightParamTarget(), nullptr);
  EXPECT_EQ(pipeline->GetAlbedoTarget(), nullptr);
  renderer->PopContext();
  // The targets were acquired by the direct FillGBuffer call and not by a frame, so the test gives
  // them back itself, after its context is popped.
  pipeline->ReleaseGBufferTargets();
  renderer->SetForwardMode(false);
}

TEST_F(RX3DeferredFrame, TwoViewsGetTheirSlotsAndTheScissorReturnsToTheWholeScreen) {
  static std::vector<u32> slots;
  // The hook appends once per view, so the vector also records the order in which the views are
  // drawn. Clearing it drops entries from an earlier run.
  slots.clear();
  ASSERT_TRUE(renderer->AddFrameHook(nullptr, +[](void*, u32) {
    slots.push_back(RX3_Renderer::Get()->GetCurrentContext()->targetSet.viewSlot);
  }, nullptr, 0));
  Frame({View(0), View(1)});
  // (index, count) as count << 4 | index.
  EXPECT_EQ(slots, (std::vector<u32>{0x20, 0x21}));
  // Each view's close leaves the scissor on over the whole screen.
  std::string last;
  for (const std::string& text : control::CallLogText())
    if (text.rfind("SetScissorRect", 0) == 0) last = text;
  EXPECT_EQ(last, "SetScissorRect(0, 0, 640, 480)");
  EXPECT_EQ(renderer->GetContextDepth(), 0u);
}

TEST_F(RX3DeferredFrame, CubeOffscreenViewDrawsSixFramesWithOneSetUpAndClose) {
  RenderViewRecord cube = View(0, RenderViewRecord::kExtraView);
  // Kind 3 makes the extra view a cube. The counters are read before the frame because they run on
  // from frame to frame, so the checks use differences.
  cube.extraView.kind = 3;
  const u32 frames = pipeline->GetFrameCount();
  const u32 setUps = renderer->GetViewCounter();
  const u32 closes = renderer->GetViewCloseCount();
  const Steps steps = Frame({cube});
  EXPECT_EQ(pipeline->GetFrameCount() - frames, 6u);
  EXPECT_EQ(renderer->GetViewCounter() - setUps, 1u);
  EXPECT_EQ(renderer->GetViewCloseCount() - closes, 1u);
  u32 queries = 0;
  for (const std::string& s : steps) queries += s == "Query";
  // One view, yet six queries: the whole step sequence runs once per cube face, while the set-up
  // and the close around it are counted once.
  EXPECT_EQ(queries, 6u);
  // It drew into a pooled cube target, kept for the next frame of the same size.
  RX3_Texture* target = renderer->GetOffscreenTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(renderer->GetRenderTargetPool()->GetLabel(target), "RenderTargetID_Viewpoint");
  EXPECT_EQ(target->GetDimensionKind(), RX3_kDimCube);
  const u32 counter = RX3_FrameCounter;
  Frame({cube});
  EXPECT_EQ(renderer->GetOffscreenTarget(), target);
  EXPECT_EQ(RX3_FrameCounter, counter);  // no new target: the frame counter stays
  // Any other offscreen view draws once, into a plain target.
  Frame({View(0, RenderViewRecord::kExtraView)});
  // Counted from the start of the test: 6 faces, 6 more for the repeated cube frame and 1 for the
  // plain offscreen view make 13.
  EXPECT_EQ(pipeline->GetFrameCount() - frames, 13u);
  EXPECT_EQ(renderer->GetOffscreenTarget()->GetDimensionKind(), RX3_kDimPlain);
  EXPECT_EQ(renderer->GetContextDepth(), 0u);
}

TEST_F(RX3DeferredFrame, EveryOffscreenTargetIsPreparedBeforeAnyViewDrawsAndEachViewKeepsItsOwn) {
  // The main view, drawn first, already finds the targets of both offscreen views after it.
  static std::vector<RX3_Texture*> seen;
  seen.clear();
  ASSERT_TRUE(renderer->AddFrameHook(nullptr, +[](void*, u32 index) {
    // Index 0 is the main view, which is drawn first. Taking the pointers there, and not after the
    // frame, is what proves that both targets existed before any drawing.
    if (index == 0) seen = {RX3_Renderer::Get()->GetOffscreenTarget(1), RX3_Renderer::Get()->GetOffscreenTarget(2)};
  }, nullptr, 0));
  RenderViewRecord small = View(1, RenderViewRecord::kExtraView), large = View(2, RenderViewRecord::kExtraView);
  small.extraView.width = small.extraView.height = 64;
  large.extraView.width = large.extraView.height = 128;
  Frame({View(0), small, large});
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_NE(seen[0], nullptr);
  ASSERT_NE(seen[1], nullptr);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->GetWidth(), 64u);
  EXPECT_EQ(seen[1]->GetWidth(), 128u);
  // Two sizes in one frame take nothing from each other: the next frame keeps both.
  const u32 counter = RX3_FrameCounter;
  Frame({View(0), small, large});
  // The same pointers in the second frame mean that both pool entries were found again. With one
  // shared target, the 64 and 128 sizes would have pushed each other out every frame.
  EXPECT_EQ(renderer->GetOffscreenTarget(1), seen[0]);
  EXPECT_EQ(renderer->GetOffscreenTarget(2), seen[1]);
  EXPECT_EQ(RX3_FrameCounter, counter);
}

TEST_F(RX3DeferredFrame, NoViewsFlagPushesAndPopsNoContextAndDrawsNoUi) {
  // 99 is a depth the test does not expect, so a hook that did not run cannot pass as a right
  // answer.
  static u32 depth = 99;
  ASSERT_TRUE(renderer->AddFrameHook(nullptr, +[](void*, u32) { depth = RX3_Renderer::Get()->GetContextDepth(); },
                                     nullptr, 0));
  renderer->SetNoViewsFlag(true);
  // A context of the caller's stays where it is.
  renderer->PushContext();
  const Steps steps = Frame({View(0)});
  // The caller pushed one context, so the hook sees 1 only if the view added none; a context
  // pushed for the view would make it 2.
  EXPECT_EQ(depth, 1u);
  EXPECT_EQ(renderer->GetContextDepth(), 1u);
  EXPECT_FALSE(Has(steps, "UI"));
  EXPECT_FALSE(pipeline->IsUiAllowed());
  renderer->PopContext();
  renderer->SetNoViewsFlag(false);
  Frame({View(0)});
  EXPECT_EQ(depth, 1u);  // the view's own context
}

TEST_F(RX3DeferredFrame, JitterCyclesThroughItsFourOffsets) {
  static mth::Matrix44 projection;
  ASSERT_TRUE(renderer->AddFrameHook(nullptr, +[](void*, u32) {
    projection = RX3_Renderer::Get()->GetProjectionMatrix();
  }, nullptr, 0));
  Frame({View(0)});
  // Taken from a frame without jitter. The offsets below are worked out as the difference from
  // this matrix.
  const mth::Matrix44 plain = projection;
  renderer->GetViewportParams(0)->flags |= 0x2000000;
  renderer->SetJitter(1, 1.0f);
  RX3_Renderer::SetJitterCounter(0);
  // The cycle has four offsets, and the fifth row repeats the first to show the wrap. Starting
  // from 0, five frames leave the counter at 5 mod 4 = 1, which is checked at the end.
  const f32 expected[5][2] = {{-0.25f, 0.75f}, {0.25f, -0.75f}, {-0.75f, -0.25f}, {0.75f, 0.25f}, {-0.25f, 0.75f}};
  for (const auto& offset : expected) {
    Frame({View(0)});
    // T x P adds jx times row 0 and jy times row 1 to row 3.
    EXPECT_NEAR((projection.m[3][0] - plain.m[3][0]) / plain.m[0][0] * 640.0f, offset[0], 1e-3f);
    EXPECT_NEAR((projection.m[3][1] - plain.m[3][1]) / plain.m[1][1] * 480.0f, offset[1], 1e-3f);
  }
  EXPECT_EQ(RX3_Renderer::GetJitterCounter(), 1u);
}

TEST_F(RX3DeferredFrame, ScreenTexCoordTransformAndCubeFaces) {
  f32 t[4];
  RX3_GetScreenTexCoordTransform(t, false);
  EXPECT_FLOAT_EQ(t[0], 0.5f);
  EXPECT_FLOAT_EQ(t[1], -0.5f);
  // Read as scale and offset, x = -1 goes to -0.5 + 0.50078125 = 0.00078125, which is half a texel
  // at a width of 640. With the second argument true the shift is one whole texel.
  EXPECT_FLOAT_EQ(t[2], 0.5f + 0.5f / 640.0f);
  EXPECT_FLOAT_EQ(t[3], 0.5f + 0.5f / 480.0f);
  RX3_GetScreenTexCoordTransform(t, true);
  EXPECT_FLOAT_EQ(t[2], 0.5f + 1.0f / 640.0f);
  EXPECT_FLOAT_EQ(t[3], 0.5f + 1.0f / 480.0f);
  // Each face looks along its axis (+X, -X, +Y, -Y, +Z, -Z) with an orthonormal right-handed
  // rotation and no translation.
  const f32 axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (u32 face = 0; face < 6; ++face) {
    mth::Matrix44 m;
    RX3_CubeFaceMatrix(face, m);
    for (u32 c = 0; c < 3; ++c) EXPECT_EQ(m.m[2][c], axes[face][c]) << face;
    const mth::Vector3 x = m.GetRow(0), y = m.GetRow(1), z = m.GetRow(2);
    // This is the triple product of the three rows. It is 1 for a right-handed rotation and -1 for
    // a mirrored face, which the check of the look axis alone would let through.
    const f32 det = x.x * (y.y * z.z - y.z * z.y) - x.y * (y.x * z.z - y.z * z.x) + x.z * (y.x * z.y - y.y * z.x);
    EXPECT_FLOAT_EQ(det, 1.0f) << face;
    EXPECT_EQ(m.m[3][0], 0.0f);
    EXPECT_EQ(m.m[3][3], 1.0f);
  }
}

TEST_F(RX3DeferredFrame, NearObjectsUseTheNearFocalAngleAndRestoreTheViewsClamped) {
  // No near object: only the Z colour pass clears (depth and stencil).
  Frame({View(0)});
  EXPECT_EQ(control::CallCount("Clear"), 1u);

  RX3_Object near(0x808);
  // The manager is given the address of a local object, so it has to be removed again before the
  // test body ends.
  renderer->GetVisibilityManager()->AddFrameObject(&near);
  RenderViewRecord view = View(0);
  view.viewport.camera.SetFieldOfView(0.9f);
  control::ClearCallLog();
  const Steps steps = Frame({view});
  // One clear comes from the Z colour pass, as in the frame above, and the second from the near
  // objects.
  EXPECT_EQ(control::CallCount("Clear"), 2u);
  EXPECT_TRUE(Has(steps, "Near:1"));
  EXPECT_FLOAT_EQ(renderer->GetNearFocalAngleUsed(), RX3_Renderer::kNearFocalAngle);
  // The near objects are drawn with their own angle, so 0.9 here shows that the view's angle was
  // put back afterwards.
  EXPECT_FLOAT_EQ(renderer->GetDefaultView()->GetFieldOfView(), 0.9f);
  // A saved angle outside the range comes back clamped.
  view.viewport.camera.SetFieldOfView(std::numeric_limits<f32>::quiet_NaN());
  Frame({view});
  // NaN is false in every ordered comparison, so the result of a clamp depends on how its tests
  // are written. This fixes the outcome at the upper limit of 2.8 and not the lower one of 0.05.
  EXPECT_FLOAT_EQ(renderer->GetDefaultView()->GetFieldOfView(), 2.8f);
  renderer->GetVisibilityManager()->RemoveFrameObject(&near);

  RX3_View v;
  // Pairs of input and expected angle: below the range, inside it, above it and negative. The
  // limits are 0.05 and 2.8.
  const f32 cases[][2] = {{0.01f, 0.05f}, {1.0f, 1.0f}, {3.5f, 2.8f}, {-1.0f, 0.05f}};
  for (const auto& c : cases) {
    v.SetFocalClamped(c[0]);
    EXPECT_FLOAT_EQ(v.GetFieldOfView(), c[1]) << c[0];
  }
}

// The near objects draw in a context of their own (the near focal angle, the axis swap); after
// it the view's context is applied again even at depth 1, where nothing draws after them (no
// 2D quads) to re-send it: the renderer's world, view and projection are the view's again.
TEST_F(RX3DeferredFrame, NearObjectsGiveTheViewItsMatricesBack) {
  RX3_Object near(0x808);
  renderer->GetVisibilityManager()->AddFrameObject(&near);
  while (renderer->GetContextDepth()) renderer->PopContext();
  // The stack was emptied first, so this context sits at depth 1, the case in which no later pop
  // would send the view's matrices again.
  RX3_RenderContext* context = renderer->PushContext();
  ASSERT_NE(context, nullptr);
  mth::Matrix44 world, viewMatrix, projection;
  world.SetIdentity();
  // Each of the three matrices gets one entry that differs from the identity, so matrices left
  // over from the near objects, or a mix-up among the three, would show in the byte comparison.
  world.m[3][0] = 5.0f;
  viewMatrix.SetIdentity();
  viewMatrix.m[3][2] = -7.0f;
  projection.SetIdentity();
  projection.m[0][0] = 1.5f;
  context->SetWorldMatrix(world);
  context->SetViewProjection(viewMatrix, projection);
  renderer->ApplyContext();
  control::ClearCallLog();
  renderer->RenderNearObjects();
  EXPECT_EQ(control::CallCount("Clear"), 1u) << "the near objects were drawn";
  EXPECT_EQ(renderer->GetContextDepth(), 1u);
  EXPECT_EQ(0, std::memcmp(renderer->GetWorldMatrix().m, world.m, sizeof(world.m)));
  EXPECT_EQ(0, std::memcmp(renderer->GetViewMatrix().m, viewMatrix.m, sizeof(viewMatrix.m)));
  EXPECT_EQ(0, std::memcmp(renderer->GetProjectionMatrix().m, projection.m, sizeof(projection.m)));
  renderer->PopContext();
  renderer->GetVisibilityManager()->RemoveFrameObject(&near);
}

// ---- the pipeline object ----

TEST_F(RX3DeferredFrame, GBufferTargetFormatsFollowFeatureBit18AndForwardMode) {
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  struct Case {
    bool feature18;
    bool forward;
    u32 format;
    u32 flags;
  };
  // Without the feature bit the light and albedo targets have format 3, with it format 0 and one
  // more flag bit. In forward mode these two targets are not made, so that case's format and flags
  // go unused. Normal/position is format 3 in all three.
  for (const Case& c : {Case{false, false, 3, 0x10000}, Case{true, false, 0, 0x110000}, Case{false, true, 0, 0}}) {
    GRD_GetDevice()->SetFeatures(c.feature18 ? 1u << 18 : 0, 1u << 18);
    renderer->SetForwardMode(c.forward);
    pipeline->AcquireGBufferTargets();
    RX3_Texture* normal = pipeline->GetNormalPositionTarget();
    ASSERT_NE(normal, nullptr);
    EXPECT_STREQ(pool->GetLabel(normal), "RenderTargetID_GBufferNormalPosition");
    EXPECT_EQ(normal->GetFormat(), 3u);
    if (c.forward) {
      EXPECT_EQ(pipeline->GetLightParamTarget(), nullptr);
      EXPECT_EQ(pipeline->GetAlbedoTarget(), nullptr);
    } else {
      for (RX3_Texture* target : {pipeline->GetLightParamTarget(), pipeline->GetAlbedoTarget()}) {
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->GetFormat(), c.format);
        EXPECT_EQ(target->GetFlags() & c.flags, c.flags);
      }
      EXPECT_STREQ(pool->GetLabel(pipeline->GetLightParamTarget()), "RenderTargetID_GBufferLightParam");
      EXPECT_STREQ(pool->GetLabel(pipeline->GetAlbedoTarget()), "RenderTargetID_GBufferAlbedoParam");
    }
    pipeline->ReleaseViewTargets();
    pipeline->ReleaseGBufferTargets();
    // The pool labels an entry only while it is in use, so a null label after both releases means
    // that the texture went back.
    EXPECT_EQ(pool->GetLabel(normal), nullptr);
  }
  renderer->SetForwardMode(false);
}

TEST_F(RX3DeferredFrame, PositionReconstructionConstants) {
  RX3_Viewport& main = RX3_Screen->mainViewport;
  // The main viewport belongs to the global screen layout. It is copied here and written back at
  // the end, so later tests find it unchanged.
  const RX3_Viewport saved = main;
  main.left = main.top = 0;
  main.width = 1280;
  main.height = 720;
  RX3_RenderContext* context = renderer->PushContext();
  mth::Matrix44 identity;
  identity.SetIdentity();
  context->SetViewProjection(identity, identity);
  renderer->ApplyContext();
  pipeline->ComputePositionReconstruction();
  const f32* c = pipeline->GetPositionReconstruction();
  // With identity matrices only the step from texture to clip coordinates is left: x = 2u - 1
  // takes 0..1 to -1..1, and y = -2v + 1 takes 0..1 to 1..-1. The 1280 x 720 size does not appear
  // in the result.
  EXPECT_FLOAT_EQ(c[0], 2.0f);
  EXPECT_FLOAT_EQ(c[1], -2.0f);
  EXPECT_FLOAT_EQ(c[2], -1.0f);
  EXPECT_FLOAT_EQ(c[3], 1.0f);
  renderer->PopContext();
  main = saved;
}

TEST_F(RX3DeferredFrame, PassesAreMadeAndInitialisedInTheirOrders) {
  const char* const created[] = {"GBuffer",      "FinalShading", "ZColor",       "ZPrepass",
                                 "ShadowMap",    "GBufferDecal", "CrackDirt",    "ZColor2",
                                 "TextureProjection", "Smog",    "Refraction",   "Transparency",
                                 "Reflection",   "BloomObjects", "PostProcessMask", "LensFlare"};
  for (u32 i = 0; i < RX3_DeferredPipeline::kPassCount; ++i) EXPECT_STREQ(pipeline->GetPass(i)->GetName(), created[i]);
  const char* const initialised[] = {"ZColor",     "ZPrepass",    "GBuffer",           "FinalShading", "CrackDirt",
                                     "GBufferDecal", "Reflection", "Smog",             "Refraction",   "ShadowMap",
                                     "ZColor2",    "TextureProjection", "Transparency", "LensFlare",
                                     "UIRenderHost"};
  // Of the 16 passes created, two are left to the post chain and one entry, UIRenderHost, is not
  // among them: 16 - 2 + 1 = 15.
  ASSERT_EQ(pipeline->GetInitCount(), 15u);
  for (u32 i = 0; i < 15; ++i) EXPECT_STREQ(pipeline->GetInitName(i), initialised[i]);
  // The post chain initialises these two.
  EXPECT_FALSE(pipeline->BloomObjectsPass()->IsInitialised());
  EXPECT_FALSE(pipeline->PostProcessMaskPass()->IsInitialised());
  EXPECT_TRUE(pipeline->ZColorPass()->IsInitialised());

  // Construction values: pass mask, base argument, declaration variant, transform mode, flags.
  struct Values {
    RX3_NamedPass* pass;
    u32 mask;
    s32 argument;
    u32 variant;
    u32 transform;
    u32 flagsOn, flagsOff;
  };
  const Values table[] = {
      {pipeline->GBufferPass(), 0x40, -1, 0, 4, 0x20, 0},
      {pipeline->GBufferDecalPass(), 0x600, -1, 0, 3, 0x20, 0},
      {pipeline->TextureProjectionPass(), 0x1000, -1, 0, 7, 0x20, 0},
      {pipeline->SmogPass(), 0x2000, -1, 0, 3, 0x20, 0},
      {pipeline->FinalShadingPass(), 0x100, -1, 3, 4, 0x20, 0x6},
      {pipeline->CrackDirtPass(), 0x1400, -1, 0, 2, 0x20, 0x6},
      {pipeline->ZColor2Pass(), 0x20000, -1, 0, 7, 0x20, 0x4},
      {pipeline->TransparencyPass(), 0x808, -1, 0, 6, 0x22, 0x4},
      {pipeline->RefractionPass(), 0x10, -1, 0, 4, 0x20, 0x6},
      {pipeline->ZColorPass(), 0x20, 1, 1, 0, 0x20, 0x6},
      {pipeline->ZPrepass(), 0x20, 1, 1, 0, 0x20, 0x6},
      {pipeline->ShadowMapPass(), 0x2, 1, 1, 1, 0x38, 0x2},
      {pipeline->PostProcessMaskPass(), 0x80000, -1, 0, 2, 0x20, 0x6},
      {pipeline->BloomObjectsPass(), 0x100000, -1, 0, 2, 0x20, 0x6},
      {pipeline->LensFlarePass(), 0x20, -1, 0, 2, 0x20, 0x6},
  };
  for (const Values& v : table) {
    SCOPED_TRACE(v.pass->GetName());
    EXPECT_EQ(v.pass->GetPassMask(), v.mask);
    EXPECT_EQ(v.pass->GetBaseArgument(), v.argument);
    EXPECT_EQ(v.pass->GetDeclarationVariant(), v.variant);
    ASSERT_NE(v.pass->GetPassState(), nullptr);
    EXPECT_EQ(v.pass->GetPassState()->passMask, v.mask);
    EXPECT_EQ(v.pass->GetPassState()->passKind, v.transform);
    // Bits in flagsOn must be set and those in flagsOff clear, while other bits are ignored. For
    // the transparency pass the mask is 0x22 | 0x4 = 0x26 and the result must be 0x22.
    EXPECT_EQ(v.pass->GetPassState()->passFlags & (v.flagsOn | v.flagsOff), v.flagsOn);
  }
  // The reflection pass has no pass state, so it could not go through the table above, which reads
  // one for each entry.
  EXPECT_EQ(pipeline->ReflectionPass()->GetPassState(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pipeline->ShadowMapPass()) % 16, 0u);
}

// Effects the test's database knows, in an order of its own: the IDs show which name each
// table entry looked up, and techniques of unknown effects stay unset.
TEST_F(RX3DeferredFrame, LightingAndHdrEffectsAreLookedUpFromTheirTables) {
  // IDs follow the order of appending: fog 0, deferredLight 1, hdr_Rendering 2. This order differs
  // from the pipeline's table, where deferredLight is entry 0 and fog entry 5, so an index
  // mistaken for an ID would be noticed.
  GRD_EffectDatabase database{};
  for (const char* name : {"core/fog.fx", "lighting/deferredLight.fx", "postprocess/hdr_Rendering.fx"})
    ASSERT_NE(GRD_AppendEffect(&database, name), nullptr);
  GRD_SetEffectDatabase(&database);
  pipeline->InitLightingTechniques();
  EXPECT_EQ(pipeline->GetLightingEffect(0), 1u);  // deferredLight
  EXPECT_EQ(pipeline->GetLightingEffect(5), 0u);  // fog
  for (u32 unknown : {1u, 2u, 3u, 4u, 6u}) EXPECT_EQ(pipeline->GetLightingEffect(unknown), 0xFFu) << unknown;

  // The HDR effect is looked up while it is unknown only: a second call keeps the first answer.
  EXPECT_EQ(pipeline->GetHdrEffect(), 0xFFu);  // start-up had no database
  pipeline->InitHdrTechniques();
  EXPECT_EQ(pipeline->GetHdrEffect(), 2u);
  GRD_EffectDatabase other{};
  ASSERT_NE(GRD_AppendEffect(&other, "lighting/other.fx"), nullptr);
  // The effect has ID 1 in this database. Still getting 2 after the second call shows that no new
  // lookup took place.
  ASSERT_NE(GRD_AppendEffect(&other, "postprocess/hdr_Rendering.fx"), nullptr);
  GRD_SetEffectDatabase(&other);
  pipeline->InitHdrTechniques();
  EXPECT_EQ(pipeline->GetHdrEffect(), 2u);
  // The global pointer refers to a database on this test's stack, so it is dropped before the two
  // databases are freed.
  GRD_SetEffectDatabase(nullptr);
  GRD_FreeEffectDatabase(&database);
  GRD_FreeEffectDatabase(&other);
}

TEST_F(RX3DeferredFrame, LightVolumeMeshesAreBuiltAtConstruction) {
  RX3_geometric* meshes[] = {pipeline->GetLightSphere(), pipeline->GetLightCone(), pipeline->GetLightBox()};
  // The sphere has 14 x 10 + 2 = 142 points and the cone 16 on the rim plus 2 = 18.
  const u32 points[] = {142, 18, 8};  // 14 rings of 10 and two poles; rim, apex and base centre; corners
  for (u32 i = 0; i < 3; ++i) {
    ASSERT_NE(meshes[i], nullptr) << i;
    EXPECT_EQ(meshes[i]->GetPointCount(), points[i]) << i;
    EXPECT_NE(meshes[i]->GetVertexChunk(), nullptr) << i << ": the device form is built";
  }
  // Making them again replaces them.
  pipeline->CreateLightVolumes();
  EXPECT_NE(pipeline->GetLightBox(), nullptr);
  EXPECT_NE(pipeline->GetLightBox()->GetVertexChunk(), nullptr);
}

TEST_F(RX3DeferredFrame, DestroyedPipelineLeavesNoPoolEntryInUse) {
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  auto* second = new RX3_DeferredPipeline();
  second->AcquireGBufferTargets();
  RX3_Texture* targets[] = {second->GetNormalPositionTarget(), second->GetLightParamTarget(),
                            second->GetAlbedoTarget()};
  for (RX3_Texture* t : targets) {
    ASSERT_NE(t, nullptr);
    EXPECT_NE(pool->GetLabel(t), nullptr);
  }
  delete second;
  for (RX3_Texture* t : targets) EXPECT_EQ(pool->GetLabel(t), nullptr);
  EXPECT_EQ(RX3_GetDeferredPipeline(), nullptr);
}

TEST_F(RX3DeferredFrame, CinemaBarsFollowTheirSwitchAndPercentage) {
  struct Case {
    u32 flags;
    f32 percentage;
    f32 fraction;
  };
  // The percentage is divided by 100 and capped at one half: 20 gives 0.2 and 80 gives 0.5.
  // Without the flag the fraction is 0 whatever the percentage.
  for (const Case& c : {Case{0, 20.0f, 0.0f}, Case{1, 20.0f, 0.2f}, Case{1, 80.0f, 0.5f}, Case{1, 0.0f, 0.0f}}) {
    RX3_PostProcessChain::CinemaBarBlock block;
    block.flags = c.flags;
    block.percentage = c.percentage;
    EXPECT_FLOAT_EQ(RX3_PostProcessChain::CinemaBarFraction(block), c.fraction) << c.flags << " " << c.percentage;
  }
  // Bars on: the view draws two quads more than without.
  u64 before = control::TotalDrawCallCount();
  Frame({View(0)});
  const u64 without = control::TotalDrawCallCount() - before;
  pipeline->GetPostChain().cinemaBars[0].flags = 1;
  pipeline->GetPostChain().cinemaBars[0].percentage = 10.0f;
  before = control::TotalDrawCallCount();
  Frame({View(0)});
  EXPECT_EQ(control::TotalDrawCallCount() - before, without + 2);
}

TEST_F(RX3DeferredFrame, SmogStepDrawsOnlyWithItsSwitches) {
  renderer->GetViewportParams(0)->fog.flags |= RX3_FogParams::kFogOn;
  u64 before = control::TotalDrawCallCount();
  Frame({View(0)});
  const u64 withFog = control::TotalDrawCallCount() - before;
  renderer->SetRenderStateWord(0);
  before = control::TotalDrawCallCount();
  const Steps steps = Frame({View(0)});
  EXPECT_TRUE(Has(steps, "DrawSmog"));
  // Without the render-state bit the step draws nothing: its stencil quad and its
  // full-screen quad are gone.
  EXPECT_EQ(control::TotalDrawCallCount() - before + 2, withFog);
  renderer->SetRenderStateWord(0x10);
}

}  // namespace

namespace {

// The deferred frame keeps what the scene begin cleared the back buffer to: nothing drawn
// into the view clears it again.
TEST_F(RX3DeferredFrame, ViewKeepsTheBackgroundTheSceneBeginCleared) {
  renderer->SetClearOnBegin(true, 0x00FFFFFF);
  RenderViewRecord view = View(0);
  Frame({view});
  // Starts at 0 so that a read that leaves it untouched cannot match the white that is expected.
  // One pixel of 4 bytes is read from the corner.
  u32 colour = 0;
  ASSERT_TRUE(renderer->ReadTexture(renderer->GetBackBufferColor(), reinterpret_cast<u8*>(&colour), 4, 1, 1, 0, 0,
                                    false));
  EXPECT_EQ(colour, 0x00FFFFFFu);
}

}  // namespace
