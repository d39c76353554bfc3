/*
 * Exercises the Wisp render host and its vertex heap by issuing player-level calls and then
 * reading the device calls and states that came out. The fixture builds a device, a renderer and
 * its host for each test, and a call log records what reaches the device, so a test clears the log
 * just before the step it measures. Most host tests run their body between BeginMovie and
 * EndMovie, because the current movie, its depth target and its mask state hold during that span.
 * The UI module, the screen layout and the porting layer's hooks are globals, which are put back
 * when a test ends. The last test needs no movie: it checks shader lookup on a host of its own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_wispmodule.h"
#include "contrib/rx3/sources/pipeline/rx3_wisprenderhost.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_vertexdecl.h"
#include "engine/grd/shaders/grd_shaderobjects.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9control.h"
#include "wisp/api/playerhandle.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/platformobject.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace {

namespace control = pd3d9::control;
using namespace pd3d9;  // the stand-in's Direct3D names
using Host = RX3_WispRenderHost;

// ---- fakes of the UI integration ----

// A movie record whose colour target is the pooled "Wisp_RenderTargetColor", made on first use.
class WispTestMovie : public Wisp::PlayerHandle {
 public:
  // The flag alone decides the kind of movie: with it the movie is a screen movie that draws into
  // its own target, without it a placed one. The 200 x 100 viewport is the size that the placed
  // transform test fits onto its surfaces.
  WispTestMovie(bool screen, u16 targetWidth = 256, u16 targetHeight = 128)
      : m_TargetWidth(targetWidth), m_TargetHeight(targetHeight) {
    flags = screen ? kOwnTarget : 0;
    SetViewport(0, 0, 200, 100);
  }
  // Goes through the global renderer, so a movie must be destroyed before the renderer shuts down.
  // Movies are locals of a test body, which ends before TearDown runs.
  ~WispTestMovie() override {
    if (colorTarget) RX3_Renderer::Get()->GetRenderTargetPool()->Release(&colorTarget);
  }
  // Later calls return the same texture, so the movie keeps one target from its first use until
  // its destructor releases it.
  RX3_Texture* GetColorTarget() override {
    if (!colorTarget)
      colorTarget = RX3_Renderer::Get()->GetRenderTargetPool()->Acquire("Wisp_RenderTargetColor", 0, m_TargetWidth,
                                                                         m_TargetHeight, 0, 0, nullptr, 0, 1, 1, 0);
    return colorTarget;
  }

 private:
  u16 m_TargetWidth, m_TargetHeight;
};

// A surface whose size a test sets directly. With the default width of 0 GetSize returns false, so
// a test that leaves the size alone has a placement without a usable size.
class WispTestPlacement : public RX3_WispPlacement {
 public:
  bool GetSize(f32& width, f32& height) const override {
    width = w;
    height = h;
    return w > 0.0f;
  }
  f32 w = 0.0f, h = 0.0f;
};

// The UI module: its two render calls run the scripted drawing.
class WispTestModule : public RX3_WispModule {
 public:
  // The default of backgroundMovie matches no index used in these tests, so a module has no
  // background until a test names a movie.
  bool HasMovieBackground(u32 movieIndex) override { return movieIndex == backgroundMovie; }
  // The argument is stored with the name, so one comparison of the list checks the order of the
  // calls and the time passed to them.
  void AdvanceRenderSide(u32 microseconds) override {
    calls.push_back("targets:" + std::to_string(microseconds));
    if (targets) targets();
  }
  void RenderScreenPlayers() override {
    calls.push_back("screen");
    if (screen) screen();
  }
  // The module is a local of the test that made it, so this counts the call and frees nothing.
  void DestroyModule() override { ++destroyed; }
  int destroyed = 0;
  u32 backgroundMovie = 0xFFFFFFFFu;
  std::vector<std::string> calls;
  // Either hook may stay empty; the two render calls then just record themselves.
  std::function<void()> targets, screen;
};

// Stands in for a drawable object and keeps each FrameUpdate argument, from which the pass test
// recovers the object that was updated.
class WispTestVisual : public RX3_Visual {
 public:
  RX3_VisualTemplate* GetTemplate() const override { return nullptr; }
  u32 ComputeVertexFormat() override { return 0; }
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return 0; }
  void FrameUpdate(u32 argument) override { arguments.push_back(argument); }
  std::vector<u32> arguments;
};

class RX3WispHost : public ::testing::Test {
 protected:
  // The device has to exist before the renderer is created on it. The screen layout is copied
  // after creation, so that TearDown can undo what a test writes to it, and the log is cleared
  // last so that set-up calls are not counted. A fatal failure here skips the test body.
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    RX3_GetRendererSeams() = {};
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
    renderer = RX3_Renderer::Get();
    device = renderer->GetDevice();
    host = RX3_GetWispRenderHost();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host, renderer->GetPipeline()->GetWispRenderHost());
    m_Screen = *RX3_Screen;
    control::ClearCallLog();
  }
  // The module pointer is dropped first because it may still point at a local of the finished
  // test. Shutting the renderer down must also take the host away, which the null check confirms.
  void TearDown() override {
    RX3_WispModule::SetCreated(nullptr);
    *RX3_Screen = m_Screen;
    RX3_Renderer::Shutdown();
    EXPECT_EQ(RX3_GetWispRenderHost(), nullptr);
    grdtest::EndDeviceTest();
  }
  // Runs one movie the way the player does: its stacks, BeginMovie, the body, EndMovie.
  void Movie(Wisp::PlayerHandle& movie, const std::function<void()>& body) {
    // The host is given the address of the fixture's stacks, which outlive the movie.
    host->SetMatrixStacks(&stacks);
    // The preset -5 is neither of the results the tests expect, 0 or -1, so a 0 afterwards proves
    // that the call wrote its result. The other tests preset their results for the same reason.
    s32 r = -5;
    host->BeginMovie(r, &movie);
    ASSERT_EQ(r, 0);
    // A fatal assertion inside the body leaves just the lambda, so EndMovie still runs and the
    // host is not left in the middle of a movie.
    body();
    host->EndMovie(r);
    EXPECT_EQ(r, 0);
  }
  // Returns copies, so a result stays usable after the log is cleared or grows.
  static std::vector<control::LoggedCall> Calls(const std::string& name) {
    std::vector<control::LoggedCall> out;
    for (const control::LoggedCall& c : control::CallLog())
      if (c.name == name) out.push_back(c);
    return out;
  }
  // Counts the uploads that cover one register, wherever they start. An upload of 4 registers from
  // 14 covers 14 to 17 and so counts for register 16, but not for 18.
  static u32 VertexUploadsAt(u32 reg) {
    u32 n = 0;
    for (const control::LoggedCall& c : Calls("SetVertexShaderConstantF"))
      if (c.args[0] <= reg && reg < c.args[0] + c.args[1]) ++n;
    return n;
  }
  // Reads the state from the Direct3D device itself and not from the engine's wrapper, so a state
  // that was set but never passed on would show up as a failure.
  DWORD State(D3DRENDERSTATETYPE state) const { return control::RenderStateOf(device->GetD3DDevice(), state); }
  // Runs one of the host's calls that take nothing but a result, and expects it to succeed.
  void Op(void (Host::*op)(s32&)) {
    s32 r = -5;
    (host->*op)(r);
    EXPECT_EQ(r, 0);
  }

  // Its address serves as the window handle; the value is not used.
  int m_Window = 0;
  RX3_ScreenLayout m_Screen;
  RX3_Renderer* renderer = nullptr;
  GRD_Device* device = nullptr;
  Host* host = nullptr;
  Wisp::MatrixStacks stacks;
};

// ---- vertex heap ----

TEST_F(RX3WispHost, HeapTakesTheBestFitAndMergesFreedRangesBackIntoTheTop) {
  RX3_WispVertexHeap heap;
  heap.Resize(1000);
  ASSERT_NE(heap.GetBuffer(), nullptr);
  u32 shortfall = 0;
  std::vector<RX3_WispVertexRange*> r;
  // Laid end to end these start at 0, 100, 150, 250, 280, 380, 420, 430 and 460, which puts the
  // top at 480.
  for (u32 size : {100u, 50u, 100u, 30u, 100u, 40u, 10u, 30u, 20u}) r.push_back(heap.Allocate(size, shortfall));
  for (RX3_WispVertexRange* range : r) ASSERT_NE(range, nullptr);
  EXPECT_EQ(r[3]->offset, 250u);
  EXPECT_EQ(heap.GetTop(), 480u);
  // Free ranges 50 @ 100, 30 @ 250, 40 @ 380, 30 @ 430 (kept in offset order).
  for (u32 i : {3u, 1u, 7u, 5u}) heap.Free(r[i]);
  // No two of the freed ranges touch: the 10 bytes at 420 are still held between 40 @ 380 and 30 @
  // 430, so nothing merges yet.
  ASSERT_EQ(heap.GetFreeRangeCount(), 4u);
  EXPECT_EQ(heap.GetFreeRange(0).offset, 100u);
  EXPECT_EQ(heap.GetFreeRange(3).offset, 430u);
  // 35 bytes: the smallest range that holds them is 40 @ 380, which shrinks.
  RX3_WispVertexRange* a = heap.Allocate(35, shortfall);
  // A search that stopped at the first range large enough would return 100, since 50 @ 100 comes
  // earlier in the list. The 5 bytes left over stay listed at 415.
  EXPECT_EQ(a->offset, 380u);
  EXPECT_EQ(heap.GetFreeRange(2).offset, 415u);
  EXPECT_EQ(heap.GetFreeRange(2).size, 5u);
  // 30 bytes: the first exact fit (250) is taken whole and leaves the list.
  RX3_WispVertexRange* b = heap.Allocate(30, shortfall);
  EXPECT_EQ(b->offset, 250u);
  EXPECT_EQ(b->buffer, heap.GetBuffer());
  // What remains is 50 @ 100, 5 @ 415 and 30 @ 430; of the two ranges of exactly 30 bytes the
  // lower one was used.
  EXPECT_EQ(heap.GetFreeRangeCount(), 3u);
  // Nothing fits 60: from the top.
  RX3_WispVertexRange* c = heap.Allocate(60, shortfall);
  EXPECT_EQ(c->offset, 480u);
  EXPECT_EQ(heap.GetTop(), 540u);

  // 20 @ 460 joins 30 @ 430, then 10 @ 420 joins 5 @ 415 and them: one range 415..480.
  heap.Free(r[8]);
  heap.Free(r[6]);
  // The merged range ends at 480, where the 60 bytes of c begin. As c is still held, the top
  // cannot move yet.
  EXPECT_EQ(heap.GetTop(), 540u);
  ASSERT_EQ(heap.GetFreeRangeCount(), 2u);
  EXPECT_EQ(heap.GetFreeRange(1).offset, 415u);
  // 5 + 10 + 30 + 20 = 65, which ends at 415 + 65 = 480.
  EXPECT_EQ(heap.GetFreeRange(1).size, 65u);
  // Freeing the range just below the top takes the top down through that merged range.
  heap.Free(c);
  // The top falls from 540 to 480 with c itself, then to 415 because the free range ending at 480
  // now lies directly below it. That range leaves the list.
  EXPECT_EQ(heap.GetTop(), 415u);
  ASSERT_EQ(heap.GetFreeRangeCount(), 1u);
  EXPECT_EQ(heap.GetFreeRange(0).offset, 100u);
  // 50 @ 100 and its two neighbours become one range.
  heap.Free(r[0]);
  // The first free makes 0..150 out of 100 and 50 bytes; this one adds the 100 bytes at 150.
  heap.Free(r[2]);
  ASSERT_EQ(heap.GetFreeRangeCount(), 1u);
  EXPECT_EQ(heap.GetFreeRange(0).offset, 0u);
  EXPECT_EQ(heap.GetFreeRange(0).size, 250u);
  // These lie at 250, 280 and 380, so the free range grows upwards from 250 to 280 to 380. The
  // last one ends at the top, 415, and the whole heap collapses to empty.
  for (RX3_WispVertexRange* range : {b, r[4], a}) heap.Free(range);
  EXPECT_EQ(heap.GetTop(), 0u);
  EXPECT_EQ(heap.GetFreeRangeCount(), 0u);
}

// An allocation from the top must be strictly smaller than the space left, so one byte of the
// capacity is never handed out. The shortfall is the size asked for minus the space left, and it
// can therefore be 0 on a refusal: callers have to look at the returned pointer, not at the
// shortfall.
TEST_F(RX3WispHost, HeapRefusesWhatReachesTheCapacityAndResizeKeepsAnUnchangedHeap) {
  RX3_WispVertexHeap heap;
  heap.Resize(100);
  GRD_VertexBuffer* buffer = heap.GetBuffer();
  u32 shortfall = 99;
  RX3_WispVertexRange* low = heap.Allocate(40, shortfall);
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(shortfall, 0u);
  // C - T = 60 is refused with shortfall 0; 59 is served.
  shortfall = 99;
  EXPECT_EQ(heap.Allocate(60, shortfall), nullptr);
  EXPECT_EQ(shortfall, 0u);
  RX3_WispVertexRange* high = heap.Allocate(59, shortfall);
  ASSERT_NE(high, nullptr);
  // After 40 + 59 bytes the top is 99 and one byte is left, so a request for 5 is 4 short.
  EXPECT_EQ(heap.Allocate(5, shortfall), nullptr);
  EXPECT_EQ(shortfall, 4u);

  // Asking for the capacity the heap already has must change nothing, since ranges handed out
  // earlier still refer to this buffer.
  heap.Resize(100);
  EXPECT_EQ(heap.GetBuffer(), buffer);
  EXPECT_EQ(heap.GetTop(), 99u);
  // The 40 bytes lie below a range that is still held, so they go to the free list and do not
  // lower the top.
  heap.Free(low);
  EXPECT_EQ(heap.GetFreeRangeCount(), 1u);
  delete high;  // a resize forgets what was handed out; the handle is the holder's
  heap.Resize(64);
  EXPECT_EQ(heap.GetCapacity(), 64u);
  EXPECT_EQ(heap.GetTop(), 0u);
  EXPECT_EQ(heap.GetFreeRangeCount(), 0u);
  // Capacity 0 leaves the heap without a buffer, and each request then falls short by its full
  // size.
  heap.Resize(0);
  EXPECT_EQ(heap.GetBuffer(), nullptr);
  EXPECT_EQ(heap.Allocate(1, shortfall), nullptr);
  EXPECT_EQ(shortfall, 1u);
}

// The player's resources go through the movie's heap; the upload stays inside its range.
TEST_F(RX3WispHost, ResourcesComeFromTheMoviesHeap) {
  WispTestMovie movie(false);
  RX3_WispVertexHeap heap;
  heap.Resize(64);
  Movie(movie, [&] {
    u32 shortfall = 0;
    // Sizes are the vertex count times the stride of the kind; kind 3 takes 20 bytes, so 4
    // vertices need 80.
    EXPECT_EQ(host->CreateResource(4, 3, shortfall), nullptr);  // no heap yet: all 80 bytes missing
    EXPECT_EQ(shortfall, 80u);
    movie.vertexHeap = &heap;
    Wisp::Resource* range = host->CreateResource(3, 3, shortfall);  // 60 bytes
    ASSERT_NE(range, nullptr);
    // One vertex of kind 0 takes 8 bytes, and 64 - 60 = 4 are left, so 4 are missing.
    EXPECT_EQ(host->CreateResource(1, 0, shortfall), nullptr);
    EXPECT_EQ(shortfall, 4u);
    const f32 vertices[15] = {};
    s32 r = -5;
    control::ClearCallLog();
    // First vertex 1, two vertices of kind 3: the lock must cover exactly bytes 20 to 59, so that
    // neighbouring ranges in the same buffer are not touched.
    host->UploadResource(r, range, vertices, 1, 2, 3);
    EXPECT_EQ(r, 0);
    const auto locks = Calls("Lock");
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].args[0], 20);  // offset 0 + 20 x first vertex
    EXPECT_EQ(locks[0].args[1], 40);
    // Vertices 2 and 3 would end at byte 80 in a range of 60. The upload is refused as a whole,
    // not cut short.
    host->UploadResource(r, range, vertices, 2, 2, 3);  // past the range's end
    EXPECT_EQ(r, -1);
    host->UploadResource(r, nullptr, vertices, 0, 1, 3);
    EXPECT_EQ(r, -1);
    // The range was the one thing in the heap, so returning it brings the top back to 0.
    host->ReleaseResource(r, range);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(heap.GetTop(), 0u);
    host->ReleaseResource(r, nullptr);
    EXPECT_EQ(r, -1);
  });
}

// ---- masks ----

TEST_F(RX3WispHost, MaskReferencesRunFrom128To255AndStartAgainOnACleanStencil) {
  WispTestMovie movie(true);
  Movie(movie, [&] {
    control::ClearCallLog();
    Op(&Host::BeginMask);
    // First in the frame: the stencil is cleared (once for the frame, once for the first level).
    const auto clears = Calls("Clear");
    ASSERT_FALSE(clears.empty());
    // The flags name the stencil alone, so the colour and depth drawn so far in the target survive
    // the start of a mask.
    for (const auto& c : clears) EXPECT_EQ(c.args[1], D3DCLEAR_STENCIL);
    EXPECT_EQ(host->GetMaskReference(), 128);
    EXPECT_EQ(host->GetMaskMode(), 1u);
    EXPECT_EQ(State(D3DRS_STENCILREF), 128u);
    // While a mask's shape is drawn, each covered pixel takes the reference whatever the stencil
    // held before, and colour writes are off so that the shape itself stays invisible.
    EXPECT_EQ(State(D3DRS_STENCILFUNC), u32(D3DCMP_ALWAYS));
    EXPECT_EQ(State(D3DRS_STENCILPASS), u32(D3DSTENCILOP_REPLACE));
    EXPECT_EQ(State(D3DRS_COLORWRITEENABLE), 0u);
    // Each further mask takes the next reference, so 127 more lead from 128 to 255, the largest
    // value an 8-bit stencil can hold.
    for (u32 i = 0; i < 127; ++i) Op(&Host::BeginMask);
    EXPECT_EQ(host->GetMaskReference(), 255);
    control::ClearCallLog();
    Op(&Host::BeginMask);
    // With no reference left the numbering returns to 128. The stencil must be cleared then, or
    // pixels marked by the earlier masks would match the reused values.
    EXPECT_EQ(Calls("Clear").size(), 1u);
    EXPECT_EQ(host->GetMaskReference(), 128);
    EXPECT_EQ(State(D3DRS_STENCILREF), 128u);
  });
}

TEST_F(RX3WispHost, NestedMaskIsTestedWithTheNextReference) {
  WispTestMovie movie(true);
  Movie(movie, [&] {
    Op(&Host::BeginMask);
    // The nested shape counts only inside its parent: where the stencil equals 128 it is raised to
    // 129, and elsewhere it stays as it was.
    Op(&Host::NextMaskLevel);
    EXPECT_EQ(State(D3DRS_STENCILFUNC), u32(D3DCMP_EQUAL));
    EXPECT_EQ(State(D3DRS_STENCILREF), 128u);
    EXPECT_EQ(State(D3DRS_STENCILPASS), u32(D3DSTENCILOP_INCRSAT));
    // Content is now drawn where both shapes overlap, the pixels holding 129. It leaves the
    // stencil alone, and colour writes are back on.
    Op(&Host::EndMask);
    EXPECT_EQ(host->GetMaskMode(), 0u);
    EXPECT_EQ(State(D3DRS_STENCILFUNC), u32(D3DCMP_EQUAL));
    EXPECT_EQ(State(D3DRS_STENCILREF), 129u);
    EXPECT_EQ(State(D3DRS_STENCILPASS), u32(D3DSTENCILOP_KEEP));
    EXPECT_EQ(State(D3DRS_COLORWRITEENABLE), 0xFu);
    Op(&Host::ClearMaskState);
    EXPECT_EQ(State(D3DRS_STENCILREF), 129u);
  });
}

// At reference 255 a nested mask would need 256: the stencil starts again at 128 instead of
// wrapping to 0, so masked content cannot show through.
TEST_F(RX3WispHost, NestingPastTheLastReferenceRestartsOnACleanStencil) {
  WispTestMovie movie(true);
  Movie(movie, [&] {
    Op(&Host::BeginMask);
    // Each level uses up one reference, so 127 levels below the first mask bring it to 255.
    for (u32 i = 0; i < 127; ++i) Op(&Host::NextMaskLevel);
    EXPECT_EQ(host->GetMaskReference(), 255);
    control::ClearCallLog();
    Op(&Host::NextMaskLevel);
    EXPECT_EQ(Calls("Clear").size(), 1u);
    EXPECT_EQ(host->GetMaskReference(), 128);
    EXPECT_EQ(host->GetMaskRestartCount(), 1u);
    EXPECT_EQ(State(D3DRS_STENCILREF), 128u);
    // After the restart the parent's marks are gone, so the shape is written like a first mask and
    // not tested against its parent.
    EXPECT_EQ(State(D3DRS_STENCILFUNC), u32(D3DCMP_ALWAYS));
    // The restarted shape wrote 128 and did not increment it, so the content is tested with 128,
    // not 129.
    Op(&Host::EndMask);
    EXPECT_EQ(State(D3DRS_STENCILREF), 128u);
  });
}

TEST_F(RX3WispHost, ReapplyMaskTurnsTheStencilOffInTheMoviesGroup) {
  WispTestPlacement placement;
  WispTestMovie placed(false);
  placed.placement = &placement;
  // The group decides how depth is tested together with the mask. Group 0 is for a placed movie
  // that the scene can hide, group 1 for one whose placement turns the depth test off.
  const struct {
    u8 placementFlags;
    u32 group;
  } kCases[] = {{0, 0}, {RX3_WispPlacement::kNoDepthTest, 1}};
  for (const auto& c : kCases) {
    placement.SetPlacementFlags(c.placementFlags);
    Movie(placed, [&] {
      EXPECT_EQ(host->GetMaskGroup(), c.group);
      Op(&Host::BeginMask);
      // Called with a mask still open, to show that the result is the state without a stencil test
      // and that the depth test of the movie's group is kept.
      host->ReapplyMask();
      EXPECT_EQ(device->GetDepthStencilState(), host->GetMaskState(c.group, Host::kMaskOff));
      EXPECT_EQ(State(D3DRS_STENCILENABLE), 0u);
      EXPECT_EQ(State(D3DRS_ZFUNC), c.group == 0 ? u32(D3DCMP_LESSEQUAL) : u32(D3DCMP_ALWAYS));
    });
  }
  // A screen movie has no placement and falls into group 1, so its shapes are not tested against
  // depth.
  WispTestMovie screen(true);
  Movie(screen, [&] {
    EXPECT_EQ(host->GetMaskGroup(), 1u);
    host->ReapplyMask();
    EXPECT_EQ(device->GetDepthStencilState(), host->GetMaskState(1, Host::kMaskOff));
  });
}

// ---- states ----

TEST_F(RX3WispHost, ColourTransformsSelectTheBlendAndTheVariant) {
  WispTestMovie movie(true);
  Movie(movie, [&] {
    EXPECT_EQ(host->GetBlendVariant(), 0);
    const Wisp::HostColorTransform t = {{0.1f, 0.2f, 0.3f, 0.0f}, {1.0f, 0.5f, 1.0f, 1.0f}};
    for (u32 code = 0; code < 16; ++code) {
      s32 r = -5;
      host->SetMatrix(r, t, code);
      // These are the codes that have a blend state. For the others the call returns -1, but it
      // still sets the variant, so a draw after it uses binding variant 4.
      const bool hasState = code == 0 || code == 2 || code == 3 || code == 4 || code == 8 || code == 9 || code == 14;
      EXPECT_EQ(r, hasState ? 0 : -1) << code;
      // Code 3 alone selects variant 8.
      EXPECT_EQ(host->GetBlendVariant(), code == 3 ? 8 : 4) << code;
      if (!hasState) {
        EXPECT_EQ(State(D3DRS_BLENDFACTOR), 0xFFFF7F00u) << code;
        EXPECT_EQ(State(D3DRS_SRCBLEND), u32(D3DBLEND_BLENDFACTOR)) << code;
      }
    }
    s32 r = -5;
    host->SetMatrix(r, t, 3);
    // Source times destination plus nothing: code 3 multiplies what is drawn with what is already
    // there.
    EXPECT_EQ(State(D3DRS_SRCBLEND), u32(D3DBLEND_DESTCOLOR));
    EXPECT_EQ(State(D3DRS_DESTBLEND), u32(D3DBLEND_ZERO));
    // Reverse subtraction takes the source away from the destination; code 2 below keeps the
    // smaller of the two instead.
    host->SetMatrix(r, t, 9);
    EXPECT_EQ(State(D3DRS_BLENDOP), u32(D3DBLENDOP_REVSUBTRACT));
    host->SetMatrix(r, t, 2);
    EXPECT_EQ(State(D3DRS_BLENDOP), u32(D3DBLENDOP_MIN));
  });
}

TEST_F(RX3WispHost, WrapModesAndSmoothingPickTheSampler) {
  const struct {
    // Mode 1 clamps and the other modes listed here wrap. The selector is 2 for a wrapping u plus
    // 1 for a wrapping v, so (0, 2) gives 3 and (3, 1) gives 2.
    u32 u, v, selector;
  } kWraps[] = {{1, 1, 0}, {0, 2, 3}, {1, 0, 1}, {3, 1, 2}};
  s32 r = -5;
  for (const auto& w : kWraps) {
    host->SetBlendMode(r, w.u, w.v);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(host->GetWrapSelector(), w.selector) << w.u << " " << w.v;
  }
  host->SetBlendMode(r, 1, 1);
  const DWORD stage0 = 0;
  auto address = [&](D3DSAMPLERSTATETYPE type) {
    return control::SamplerStateOf(device->GetD3DDevice(), stage0, type);
  };
  RX3_Texture image;
  const Wisp::Bitmap bitmap = {&image};
  // Placed movie: the player's smoothing holds unless the movie forces it.
  WispTestMovie placed(false);
  for (u32 force : {0u, 1u}) {
    placed.flags = force ? Wisp::PlayerHandle::kForceSmoothing : 0;
    Movie(placed, [&] {
      host->SetBitmapTexture(r, &bitmap, false);
      // The sampler index is the wrap selector plus 4 when smoothed. Selector 0 with smoothing
      // refused by the caller gives 0, and the movie's flag turns it into 4.
      EXPECT_EQ(device->GetStageSampler(0), host->GetSamplerState(force ? 4 : 0));
      EXPECT_EQ(address(D3DSAMP_ADDRESSU), u32(D3DTADDRESS_CLAMP));
    });
  }
  // Screen movie: always smoothed while drawing into its target.
  WispTestMovie screen(true);
  Movie(screen, [&] {
    host->SetBlendMode(r, 0, 2);
    host->SetBitmapTexture(r, &bitmap, false);
    EXPECT_EQ(r, 0);
    // Both directions wrap, selector 3, and the screen movie adds 4 although the caller passed
    // false.
    EXPECT_EQ(device->GetStageSampler(0), host->GetSamplerState(7));
    EXPECT_EQ(address(D3DSAMP_ADDRESSU), u32(D3DTADDRESS_WRAP));
    EXPECT_EQ(address(D3DSAMP_ADDRESSV), u32(D3DTADDRESS_WRAP));
    EXPECT_EQ(address(D3DSAMP_MIPFILTER), u32(D3DTEXF_LINEAR));
    EXPECT_EQ(host->GetFlags() & Host::kFlagTextureBound, Host::kFlagTextureBound);
    // A null bitmap is a valid request to unbind; it clears the flag that says a texture is bound.
    host->SetBitmapTexture(r, nullptr, false);
    EXPECT_EQ(host->GetFlags() & Host::kFlagTextureBound, 0u);
  });
}

// A gradient source as the engine's platform object makes them: its texture once made.
class TestGradientSource : public Wisp::GradientSource {
 public:
  // Reports success without making a texture, so the test decides through the bitmap whether the
  // source has one.
  void Start(s32& result, const Wisp::GradientRecord&) override { result = 0; }
  // Returns null until a texture is set, which is how a source that has not been made yet looks to
  // the host.
  const Wisp::Bitmap* TextureBitmap() const override { return bitmap.texture ? &bitmap : nullptr; }
  Wisp::Bitmap bitmap = {nullptr};
};

TEST_F(RX3WispHost, GradientFillsBindTheirSourcesTextureSmoothed) {
  RX3_Texture image, ramp;
  const Wisp::Bitmap bitmap = {&image};
  TestGradientSource made, unmade;
  made.bitmap.texture = &ramp;
  // The last column is a running total. It rises for the first and the last case, where the fill
  // took its texture from a gradient, and stays at 1 for the unmade gradient, the bitmap and the
  // empty fill.
  const struct {
    Wisp::Fill fill;
    bool bound;
    u32 gradients;  // fills bound with a gradient's texture so far
  } kCases[] = {{{nullptr, &made}, true, 1},   {{nullptr, &unmade}, false, 1}, {{&bitmap, nullptr}, true, 1},
                {{nullptr, nullptr}, false, 1}, {{nullptr, &made}, true, 2}};
  WispTestMovie movie(false);
  Movie(movie, [&] {
    const u32 before = host->GetGradientFillCount();
    for (const auto& c : kCases) {
      s32 r = -5;
      host->SetFillTexture(r, &c.fill);
      // A fill without a usable texture is not an error: the call succeeds and leaves no texture
      // bound.
      EXPECT_EQ(r, 0);
      EXPECT_EQ((host->GetFlags() & Host::kFlagTextureBound) != 0, c.bound) << &c - kCases;
      EXPECT_EQ(host->GetGradientFillCount() - before, c.gradients) << &c - kCases;
      if (c.fill.gradient == &made) {
        // A gradient gets this fixed preset and not one of the host's own wrap and smoothing
        // samplers.
        EXPECT_EQ(device->GetStageSampler(0), RX3_Renderer::Get()->GetSamplerPreset(2));
      }
    }
  });
}

TEST_F(RX3WispHost, DrawsBindKindPlusVariantPlusEightForSingleChannelBitmaps) {
  RX3_Texture plain, singleChannel;
  singleChannel.SetFormat(31);
  const Wisp::Bitmap plainBitmap = {&plain}, singleBitmap = {&singleChannel};
  const Wisp::HostColorTransform identity = {{0, 0, 0, 0}, {1, 1, 1, 1}};
  const f32 vertices[3 * 5] = {};
  WispTestMovie movie(true);
  Movie(movie, [&] {
    s32 r = -5;
    // Before any colour transform the variant is 0.
    host->DrawVertices(r, vertices, 3, 1, 0);
    EXPECT_EQ(host->GetLastBinding(), 1u);
    // The binding is the kind, plus 4 or 8 for the variant, plus 8 for a single-channel texture.
    // Kind 1 with code 0 gives 1 + 4 + 8 = 13, and kind 3 with code 3 gives 3 + 8 + 8 = 19. Code 1
    // has no blend state, yet variant 4 still applies: 0 + 4 + 8 = 12.
    const struct {
      u32 code;
      const Wisp::Bitmap* bitmap;
      u32 kind;
      u32 binding;
    } kCases[] = {{0, &plainBitmap, 0, 4},  {0, &plainBitmap, 3, 7},  {3, &plainBitmap, 2, 10},
                  {0, &singleBitmap, 1, 13}, {3, &singleBitmap, 3, 19}, {1, &singleBitmap, 0, 12}};
    for (const auto& c : kCases) {
      host->SetMatrix(r, identity, c.code);
      host->SetBitmapTexture(r, c.bitmap, true);
      host->DrawVertices(r, vertices, 3, c.kind, 0);
      EXPECT_EQ(r, 0);
      EXPECT_EQ(host->GetLastBinding(), c.binding) << c.code << " " << c.kind;
    }
    // Mask mode: the plain binding and the position-only declaration of the kind's stride
    // (one shared device declaration, that of format 0: only the stride differs).
    host->DrawVertices(r, vertices, 3, 3, 0);
    Op(&Host::BeginMask);
    control::ClearCallLog();
    // Runs the kinds 3, 2, 1, 0; the test comes before the decrement takes effect, so the unsigned
    // counter ends the loop at 0. The masked declarations follow the four normal ones, at 4 +
    // kind.
    for (u32 kind = 4; kind-- > 0;) {
      host->DrawVertices(r, vertices, 3, kind, 0);
      EXPECT_EQ(host->GetLastBinding(), kind);
      const GRD_VertexDeclaration* declaration = host->GetDeclaration(4 + kind);
      EXPECT_EQ(declaration->Count(), 2u);  // the position and the end marker
      EXPECT_EQ(declaration->Stride(), host->GetDeclaration(kind)->Stride());
      const auto up = Calls("DrawPrimitiveUP");
      // Nothing is cleared inside the loop, so there is one draw after kind 3 and there are four
      // after kind 0.
      ASSERT_EQ(up.size(), 4 - kind);
      EXPECT_EQ(up.back().args[2], s64(declaration->Stride()));
    }
    // The draw just before the mask left the full declaration of kind 3 bound, so the first masked
    // draw has to set the position-only one. The other three find it already in place.
    const auto set = Calls("SetVertexDeclaration");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].args[0], control::ObjectId(host->GetDeclaration(7)->Declaration()));
  });
}

// ---- draws ----

TEST_F(RX3WispHost, StripsDrawCountMinusTwoTrianglesAndListsCountOverThree) {
  WispTestMovie movie(true);
  RX3_WispVertexHeap heap;
  heap.Resize(1024);
  movie.vertexHeap = &heap;
  Movie(movie, [&] {
    u32 shortfall = 0;
    // 16 vertices of kind 1 at 16 bytes each fill 256 bytes, so the second range starts at 256.
    // Drawing from the second one shows that the offset is used.
    Wisp::Resource* range = host->CreateResource(16, 1, shortfall);
    Wisp::Resource* second = host->CreateResource(16, 1, shortfall);
    ASSERT_NE(second, nullptr);
    s32 r = -5;
    // Type 1 is a strip, 4 - 2 = 2 triangles. Types 0 and 2 are both drawn as lists, where 4
    // vertices give one triangle and the odd vertex is dropped.
    const struct {
      u32 type;
      u32 count;
      D3DPRIMITIVETYPE primitive;
      s64 triangles;
    } kCases[] = {{1, 4, D3DPT_TRIANGLESTRIP, 2}, {0, 4, D3DPT_TRIANGLELIST, 1}, {2, 4, D3DPT_TRIANGLELIST, 1},
                  {0, 9, D3DPT_TRIANGLELIST, 3}};
    const f32 vertices[9 * 4] = {};
    for (const auto& c : kCases) {
      control::ClearCallLog();
      host->DrawResource(r, second, 2, c.count, 1, c.type);
      EXPECT_EQ(r, 0);
      const auto draws = Calls("DrawPrimitive");
      ASSERT_EQ(draws.size(), 1u) << c.type;
      EXPECT_EQ(draws[0].args[0], s64(c.primitive));
      // The start vertex is counted from the beginning of the range, since the range's own offset
      // goes into the stream source.
      EXPECT_EQ(draws[0].args[1], 2);
      EXPECT_EQ(draws[0].args[2], c.triangles);
      const auto streams = Calls("SetStreamSource");
      ASSERT_FALSE(streams.empty());
      EXPECT_EQ(streams.back().args[2], 256);  // the second range's offset
      EXPECT_EQ(streams.back().args[3], 16);
      host->DrawVertices(r, vertices, c.count, 1, c.type);
      const auto up = Calls("DrawPrimitiveUP");
      ASSERT_EQ(up.size(), 1u);
      EXPECT_EQ(up[0].args[0], s64(c.primitive));
      EXPECT_EQ(up[0].args[1], c.triangles);
    }
    host->DrawResource(r, nullptr, 0, 4, 1, 1);
    EXPECT_EQ(r, -1);
    host->ReleaseResource(r, range);
    host->ReleaseResource(r, second);
  });
}

TEST_F(RX3WispHost, BatchConstantsAreUploadedAgainOnlyAfterAResourceDraw) {
  WispTestMovie movie(true);
  // A batch has a fixed layout, that of kind 3: five floats or 20 bytes a vertex, always as a
  // triangle list.
  const f32 vertices[6 * 5] = {};
  Movie(movie, [&] {
    s32 r = -5;
    host->SetConstantColor(r, Wisp::Color{255, 0, 0, 128});
    control::ClearCallLog();
    host->DrawBatch(r, vertices, 6);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(VertexUploadsAt(16), 1u);
    // The first batch clears the mark that setup is needed, so the next one with the same settings
    // uploads no vertex constants at all.
    EXPECT_EQ(host->IsBatchSetupNeeded(), 0u);
    const auto up = Calls("DrawPrimitiveUP");
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].args[1], 2);
    EXPECT_EQ(up[0].args[2], 20);
    control::ClearCallLog();
    host->DrawBatch(r, vertices, 6);
    EXPECT_EQ(Calls("SetVertexShaderConstantF").size(), 0u);
    // Any draw of this sort between two batches sets the mark again, even with the kind that
    // batches use, and the next batch has to repeat its upload.
    host->DrawVertices(r, vertices, 3, 3, 0);
    EXPECT_EQ(host->IsBatchSetupNeeded(), 1u);
    control::ClearCallLog();
    host->DrawBatch(r, vertices, 6);
    EXPECT_EQ(VertexUploadsAt(16), 1u);
    EXPECT_EQ(host->GetLastBinding(), 3u);  // kind 3, variant 0 before any colour transform
  });
}

// The porting layer's quad batch over this host: two quads drawn with a bitmap bound go to
// the device as one list draw of four triangles at the frame's end.
TEST_F(RX3WispHost, BatchedQuadsOfThePortingLayerReachTheDeviceAsOneDraw) {
  const Wisp::HostHooks saved = Wisp::g_HostHooks;
  // Both hooks are replaced together, so that memory from one is returned to its partner. The
  // inner scope ends the movie host before the saved hooks come back.
  Wisp::g_HostHooks.allocate = &Wisp::Testing::LoggedAllocate;
  Wisp::g_HostHooks.free = &Wisp::Testing::LoggedFree;
  WispTestMovie movie(true);
  {
    Wisp::PlayerHost player;
    player.handle = &movie;
    player.renderer = host;
    Wisp::MovieHost movieHost(&player);
    bool inResource, created, heap;
    Wisp::VertexSet* quad = Wisp::HostApi::CreateVertexSet(&movieHost, 6, false, inResource, created, heap);
    ASSERT_NE(quad, nullptr);
    // Two triangles that share the diagonal from (64, 0) to (0, 64) and cover a 64 x 64 square.
    const f32 corners[12] = {0, 0, 64, 0, 0, 64, 64, 0, 64, 64, 0, 64};
    ASSERT_TRUE(Wisp::HostApi::UploadVertices(&movieHost, quad, corners, 6));
    const Wisp::Bitmap bitmap = {nullptr};
    control::ClearCallLog();
    ASSERT_EQ(Wisp::HostApi::BeginFrame(&movieHost), 0);
    // BeginFrame lends the host the stacks of this movie host.
    EXPECT_EQ(host->GetMatrixStacks(), &movieHost.stacks);
    Wisp::HostApi::SetBitmapTexture(&movieHost, &bitmap, 1, false, true);
    // The result is the number of vertices gathered in the batch so far, 6 and then 12; nothing
    // has reached the device at this point.
    EXPECT_EQ(Wisp::HostApi::DrawVertices(&movieHost, quad, 6, false, 0, false), 6);
    EXPECT_EQ(Wisp::HostApi::DrawVertices(&movieHost, quad, 6, false, 0, false), 12);
    EXPECT_TRUE(Calls("DrawPrimitiveUP").empty());
    Wisp::HostApi::EndFrame(&movieHost);
    const auto up = Calls("DrawPrimitiveUP");
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].args[0], D3DPT_TRIANGLELIST);
    EXPECT_EQ(up[0].args[1], 4) << "two quads";
    EXPECT_EQ(up[0].args[2], 20);
    // EndFrame withdraws the stacks, so the host keeps no pointer into a movie host that is about
    // to be destroyed.
    EXPECT_EQ(host->GetMatrixStacks(), nullptr);
    Wisp::HostApi::DestroyVertexSet(&movieHost, quad);
  }
  Wisp::g_HostHooks = saved;
}

TEST_F(RX3WispHost, VertexMemoryBlocksAreRecycledAtEachMovieEnd) {
  WispTestMovie movie(true);
  void* first = nullptr;
  void* second = nullptr;
  Movie(movie, [&] {
    u32 capacity = 0;
    first = host->GetVertexMemory(capacity);
    EXPECT_EQ(capacity, 768u);
    second = host->GetVertexMemory(capacity);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // Blocks handed out during a movie stay in use until it ends, even when the caller has
    // finished with them.
    EXPECT_EQ(host->GetFreeBlockCount(), 0u);
  });
  // EndMovie takes both blocks back, so memory from GetVertexMemory must not be used past the end
  // of its movie.
  EXPECT_EQ(host->GetFreeBlockCount(), 2u);
  Movie(movie, [&] {
    u32 capacity = 0;
    void* a = host->GetVertexMemory(capacity);
    void* b = host->GetVertexMemory(capacity);
    // Which of the free blocks comes first is not part of the contract, so either order passes.
    EXPECT_TRUE((a == first && b == second) || (a == second && b == first));
    // With both old blocks in use again a third one has to be made, which brings the total to
    // three.
    host->GetVertexMemory(capacity);
  });
  EXPECT_EQ(host->GetBlockCount(), 3u);
}

// ---- movies ----

TEST_F(RX3WispHost, ScreenMovieDrawsIntoItsTargetWithAPooledDepthTarget) {
  WispTestMovie movie(true, 320, 160);
  // Contexts are compared with the depth before the movie, since BeginMovie must push one and
  // EndMovie must pop exactly that one.
  const u32 depth = renderer->GetContextDepth();
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  RX3_Texture* depthTarget = nullptr;
  Movie(movie, [&] {
    EXPECT_EQ(movie.frameStamp, RX3_FrameCounter);
    EXPECT_EQ(renderer->GetContextDepth(), depth + 1);
    const RX3_RenderContext* context = renderer->GetCurrentContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->colorTargets[0], movie.colorTarget);
    depthTarget = host->GetDepthTarget();
    ASSERT_NE(depthTarget, nullptr);
    EXPECT_EQ(context->depthTarget, depthTarget);
    EXPECT_STREQ(pool->GetLabel(depthTarget), "Wisp_RenderTargetZ");
    EXPECT_EQ(depthTarget->GetFormat(), 8);
    // The size differs from the test movie's default, which shows that the depth target follows
    // the colour target it is paired with.
    EXPECT_EQ(depthTarget->GetWidth(), 320);
    EXPECT_EQ(depthTarget->GetHeight(), 160);
    // The log was last cleared in SetUp, so this single clear, of all three parts and with colour
    // 0, belongs to the start of the movie.
    const auto clears = Calls("Clear");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].args[1], D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
    EXPECT_EQ(clears[0].args[2], 0);
  });
  EXPECT_EQ(renderer->GetContextDepth(), depth);
  EXPECT_EQ(host->GetDepthTarget(), nullptr);
  EXPECT_EQ(pool->GetLabel(depthTarget), nullptr);  // back in the pool
  EXPECT_EQ(host->GetCurrentMovie(), nullptr);
}

// The movie's viewport fitted onto the surface, then turned by the fixed Euler rotation
// (-pi/2, 0, pi): rows -sX, -sZ, -sY, the position moved by X (w s / 2) and Z (h s).
TEST_F(RX3WispHost, PlacedMovieTransformFollowsTheSurface) {
  WispTestPlacement placement;
  mth::Matrix44 world;
  world.SetIdentity();
  // X has length 2 on purpose: the expected rows keep that length, so a transform that normalised
  // the surface's axes would fail.
  const mth::Vector3 X = {0.0f, 2.0f, 0.0f}, Y = {1.0f, 0.0f, 0.0f}, Z = {0.0f, 0.0f, -1.0f}, P = {10, 20, 30};
  const mth::Vector3 rows[4] = {X, Y, Z, P};
  for (int i = 0; i < 4; ++i) {
    world.m[i][0] = rows[i].x;
    world.m[i][1] = rows[i].y;
    world.m[i][2] = rows[i].z;
  }
  placement.SetMatrix(world);
  WispTestMovie movie(false);  // viewport 200 x 100
  movie.placement = &placement;
  // The scale is the smaller of W / 200 and H / 100, so the whole viewport fits. For 8 x 1 that is
  // min(0.04, 0.01) = 0.01.
  const struct {
    f32 W, H, s;
  } kCases[] = {{4.0f, 2.0f, 0.02f}, {2.0f, 2.0f, 0.01f}, {8.0f, 1.0f, 0.01f}};
  for (const auto& c : kCases) {
    placement.w = c.W;
    placement.h = c.H;
    Movie(movie, [&] {
      const mth::Matrix44& t = host->GetMovieTransform();
      // For the 4 x 2 surface the position moves by X * 2 and Z * 2, from (10, 20, 30) to (10, 24,
      // 28).
      const mth::Vector3 expected[4] = {X * -c.s, Z * -c.s, Y * -c.s, P + X * (200 * c.s * 0.5f) + Z * (100 * c.s)};
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(t.m[i][0], expected[i].x, 1e-5f) << c.W << " row " << i;
        EXPECT_NEAR(t.m[i][1], expected[i].y, 1e-5f) << c.W << " row " << i;
        EXPECT_NEAR(t.m[i][2], expected[i].z, 1e-5f) << c.W << " row " << i;
      }
      EXPECT_EQ(t.m[3][3], 1.0f);
      EXPECT_TRUE(device->IsAlphaTestEnabled());
      EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(1, 0));
    });
  }
}

TEST_F(RX3WispHost, BackgroundIsDrawnOnlyWithANonZeroAlpha) {
  WispTestModule module;
  RX3_WispModule::SetCreated(&module);
  WispTestMovie screen(true);
  screen.movieIndex = 3;
  WispTestPlacement placement;
  placement.SetPlacementFlags(RX3_WispPlacement::kNoDepthTest);
  WispTestMovie placed(false);
  placed.movieIndex = 3;
  placed.placement = &placement;
  // The module must report a background for the movie and the colour's alpha must not be 0; each
  // of the two is missing once.
  const struct {
    u32 drawnMovie;
    u8 alpha;
    size_t draws;
  } kCases[] = {{3, 0, 0}, {3, 0x80, 1}, {4, 0x80, 0}};
  for (const auto& c : kCases) {
    module.backgroundMovie = c.drawnMovie;
    for (WispTestMovie* movie : {&screen, &placed}) {
      movie->SetBackgroundColor(Wisp::Color{255, 0, 51, c.alpha});
      host->SetMatrixStacks(nullptr);
      control::ClearCallLog();
      mth::Matrix44 sceneWorld;
      sceneWorld.SetIdentity();
      // A recognisable value in the scene's world matrix. A placed movie's background must not
      // leave a world matrix of its own behind.
      sceneWorld.m[3][1] = 7.0f;
      renderer->SetWorldMatrix(sceneWorld);
      s32 r = -5;
      host->BeginMovie(r, movie);
      EXPECT_EQ(Calls("DrawPrimitive").size(), c.draws) << int(c.alpha) << " " << movie->flags;
      // A placed movie's shapes see the scene's world as it was.
      if (movie == &placed) {
        EXPECT_EQ(renderer->GetWorldMatrix().m[3][1], 7.0f);
      }
      // The colour reaches the host as fractions of 255, so 255 becomes 1.0 and 51 becomes 0.2.
      if (c.drawnMovie == 3) {
        EXPECT_FLOAT_EQ(host->GetBackgroundColour()[0], 1.0f);
        EXPECT_FLOAT_EQ(host->GetBackgroundColour()[2], 0.2f);
      }
      // After a background the alpha test is off, whereas a placed movie that begins without one
      // leaves it on, as the transform test shows.
      if (c.draws && movie == &placed) {
        EXPECT_FALSE(device->IsAlphaTestEnabled());
        EXPECT_EQ(host->GetLastBinding(), 1u);
        EXPECT_EQ(State(D3DRS_ZWRITEENABLE), 0u);
      }
      host->EndMovie(r);
    }
  }
}

TEST_F(RX3WispHost, ReferenceSizeFollowsTheScreensLayoutKind) {
  RX3_Screen->backBufferWidth = 1280;
  RX3_Screen->backBufferHeight = 720;
  // Kind 0 follows the back buffer. Kinds 1, 3 and 4 have a fixed width of 800 with heights for
  // 4:3, 16:9 and 16:10, and the rest fall back to 512 x 512 while no movie is open.
  const struct {
    u32 kind;
    f32 w, h;
  } kCases[] = {{0, 1280, 720}, {1, 800, 600}, {3, 800, 450}, {4, 800, 500}, {6, 512, 512}, {2, 512, 512},
                {7, 512, 512}};
  for (const auto& c : kCases) {
    RX3_Screen->aspectKind = c.kind;
    host->UpdateReferenceSize();
    EXPECT_EQ(host->GetReferenceWidth(), c.w) << c.kind;
    EXPECT_EQ(host->GetReferenceHeight(), c.h) << c.kind;
  }
  // Kind 6 inside a screen movie: its target's size.
  RX3_Screen->aspectKind = 6;
  WispTestMovie movie(true, 300, 200);
  Movie(movie, [&] {
    host->UpdateReferenceSize();
    EXPECT_EQ(host->GetReferenceWidth(), 300.0f);
    EXPECT_EQ(host->GetReferenceHeight(), 200.0f);
  });
}

TEST_F(RX3WispHost, DrawMoviesRunsTheModulesTwoRenderCalls) {
  host->DrawMovies(false);
  host->DrawMovies(true);
  EXPECT_TRUE(control::CallLog().empty());  // no UI module: nothing at all

  WispTestModule module;
  RX3_WispModule::SetCreated(&module);
  // The frame time is in seconds and the module is told microseconds, so 0.02 arrives as 20000.
  renderer->SetFrameTime(0.02f);
  RX3_Texture* drawnInto = nullptr;
  // Notes the target that is current while the module draws; by the time DrawMovies returns, that
  // context has been popped.
  module.screen = [&] {
    const RX3_RenderContext* context = renderer->GetCurrentContext();
    drawnInto = context ? context->colorTargets[0] : nullptr;
  };
  const u32 depth = renderer->GetContextDepth();
  host->DrawMovies(false);
  // Movies with targets of their own are advanced before the screen is drawn, so the order of the
  // two calls matters.
  EXPECT_EQ(module.calls, (std::vector<std::string>{"targets:20000", "screen"}));
  EXPECT_EQ(renderer->GetContextDepth(), depth);
  // Over a video: drawn through a wrapper of the back buffer's surface, popped afterwards.
  ASSERT_NE(renderer->GetBackBufferColor(), nullptr);
  host->DrawMovies(true);
  ASSERT_NE(drawnInto, nullptr);
  EXPECT_EQ(drawnInto->GetDeviceTexture(), nullptr);  // dropped after the draw
  EXPECT_EQ(renderer->GetContextDepth(), depth);
  EXPECT_EQ(module.calls.size(), 4u);
}

// The pipeline's UI list goes through the host's pass: each listed object's visual gets its
// frame update, only while the UI module exists.
TEST_F(RX3WispHost, PassUpdatesTheVisualsOfTheUiObjects) {
  // The visual is a local while the object comes from new, so the object's slot is emptied before
  // the delete at the end.
  WispTestVisual visual;
  auto* object = new RX3_SceneObject();
  *object->GetVisualSlot() = &visual;
  object->SetFrameStamp(1, 0);
  RX3_RenderList list;
  list.Add(object);
  RX3_Pass& pass = host->GetPass();
  EXPECT_TRUE(pass.IsInitialised());
  pass.ExecuteList(list);
  EXPECT_TRUE(visual.arguments.empty());
  WispTestModule module;
  RX3_WispModule::SetCreated(&module);
  RX3_RenderList empty;
  pass.ExecuteList(empty);
  EXPECT_TRUE(visual.arguments.empty());
  // Wireframe and this define word are set wrong beforehand, to show that the pass resets both
  // before it draws and does not inherit them.
  device->SetWireframe(true);
  renderer->GetPassDefineWords()[2] = 5;
  pass.ExecuteList(list);
  ASSERT_EQ(visual.arguments.size(), 1u);
  // The visual receives its object as a 32-bit reference, which has to be converted back to a
  // pointer.
  EXPECT_EQ(Keel::FromRef32(visual.arguments[0]), object);
  EXPECT_FALSE(device->IsWireframe());
  EXPECT_EQ(renderer->GetPassDefineWords()[2], 0u);
  EXPECT_EQ(renderer->GetCurrentPass(), &pass);
  *object->GetVisualSlot() = nullptr;
  object->SetFrameStamp(2, 0);
  delete object;
}

// A small player: one movie with a masked, textured shape kept in the movie's heap, the
// overflow drawn from memory when the heap refuses it, and a batch of glyph quads.
void WispTestPlayMovie(Host& host, Wisp::PlayerHandle& movie, Wisp::MatrixStacks& stacks,
                       const Wisp::Bitmap& bitmap) {
  s32 r = -5;
  host.SetMatrixStacks(&stacks);
  host.BeginMovie(r, &movie);
  for (u32 i = 0; i < 4; ++i) EXPECT_TRUE(host.IsFormatSupported(i));
  const Wisp::HostColorTransform identity = {{0, 0, 0, 0}, {1, 1, 1, 1}};
  host.SetMatrix(r, identity, 0);
  host.SetConstantColor(r, Wisp::Color{255, 255, 255, 255});
  // Four corners as x, y, u, v in strip order, the 16-byte layout of kind 1.
  f32 quad[4 * 4] = {0, 0, 0, 0, 100, 0, 1, 0, 0, 100, 0, 1, 100, 100, 1, 1};
  u32 shortfall = 0;
  host.BeginMask(r);
  host.DrawVertices(r, quad, 4, 0, 1);
  host.EndMask(r);
  host.SetBitmapTexture(r, &bitmap, true);
  host.SetBlendMode(r, 1, 1);
  Wisp::Resource* shape = host.CreateResource(4, 1, shortfall);
  ASSERT_NE(shape, nullptr);
  host.UploadResource(r, shape, quad, 0, 4, 1);
  host.DrawResource(r, shape, 0, 4, 1, 1);
  // The shape took 64 of the 256 bytes the frame test gives the heap. 64 vertices need 1024, so
  // this is refused with 1024 - 192 = 832 bytes missing, and the caller has to fall back on
  // drawing from memory.
  EXPECT_EQ(host.CreateResource(64, 1, shortfall), nullptr);  // too big for the heap
  EXPECT_GT(shortfall, 0u);
  host.DrawVertices(r, quad, 4, 1, 1);
  host.ReapplyMask();
  u32 capacity = 0;
  auto* glyphs = static_cast<f32*>(host.GetVertexMemory(capacity));
  ASSERT_NE(glyphs, nullptr);
  // Six vertices of five floats, one quad in the batch layout.
  for (u32 i = 0; i < 6 * 5; ++i) glyphs[i] = 0.0f;
  host.DrawBatch(r, glyphs, 6);
  host.ReleaseResource(r, shape);
  host.EndMovie(r);
  EXPECT_EQ(r, 0);
}

// A frame of the program: the pipeline's UI step lets the UI module draw, and the movie it
// draws through the host reaches the device.
TEST_F(RX3WispHost, TheFrameDrawsTheMoviesAtItsUiStep) {
  WispTestModule module;
  RX3_WispModule::SetCreated(&module);
  WispTestMovie movie(true);
  RX3_WispVertexHeap heap;
  heap.Resize(256);
  movie.vertexHeap = &heap;
  RX3_Texture image;
  const Wisp::Bitmap bitmap = {&image};
  u32 depthInside = 0;
  std::vector<control::LoggedCall> draws, up;
  // The counts are copied inside the hook because the rest of the frame logs draws of its own to
  // the same log.
  module.screen = [&] {
    depthInside = renderer->GetContextDepth();
    control::ClearCallLog();
    WispTestPlayMovie(*host, movie, stacks, bitmap);
    draws = Calls("DrawPrimitive");
    up = Calls("DrawPrimitiveUP");
  };
  RenderViewRecord v{};
  v.viewport.width = 640;
  v.viewport.height = 480;
  v.viewport.left = v.viewport.top = 0;
  v.viewport.SetScreen(0, 0, 640, 480);
  v.viewport.camera.InitPerspective();
  v.viewport.camera.SetFieldOfView(1.0f);
  v.viewport.SizeView();
  v.mainCameraMatrix.SetIdentity();
  renderer->AddView(v);
  renderer->RunFrame(0, 0);
  // The results are written while the frame is rendered, so the test waits for the render thread
  // before it reads them.
  renderer->WaitRenderThread();
  ASSERT_EQ(module.calls.size(), 2u);
  EXPECT_EQ(module.calls[1], "screen");
  EXPECT_GT(depthInside, 0u);
  // The strip from the heap, and from memory the mask, the overflow and the batch.
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].args[0], s64(D3DPT_TRIANGLESTRIP));
  // They come in the order of the calls: mask, overflow, batch. The batch's 6 vertices make the 2
  // triangles checked below.
  ASSERT_EQ(up.size(), 3u);
  EXPECT_EQ(up[2].args[0], s64(D3DPT_TRIANGLELIST));
  EXPECT_EQ(up[2].args[1], 2);
  EXPECT_EQ(heap.GetTop(), 0u);
  EXPECT_EQ(host->GetCurrentMovie(), nullptr);
}

// ---- the sample effects ----

// The shader system over the sample data's sources: the host finds its two techniques, six
// defines and the coloured-quad technique, and every binding gets compiled programs.
class RX3WispHostShaders : public grdcachetest::CacheFixture {};

TEST_F(RX3WispHostShaders, SampleEffectsGiveEveryBindingItsPrograms) {
  const std::filesystem::path sample = rx3test::SampleShadersFolder(__FILE__);
  ASSERT_TRUE(std::filesystem::exists(sample / "material" / "G0" / "basic_Rendering.fx")) << sample;
  rx3test::CopySampleShaders(sample, shaders);
  grdcachetest::WriteText(shaders / "VS_defines.txt", "USE_COMPRESSED_POS 0x0000000000100000\n");
  // The sources and the define list must be in place before the shader system starts, since it
  // works from that folder.
  ASSERT_NE(Start(), nullptr);
  RX3_WispRenderHost host;
  EXPECT_EQ(host.InitShaders(), 1u);
  // A result of 0 here means there was nothing left to do, not that the lookup failed.
  EXPECT_EQ(host.InitShaders(), 0u);  // looked up once
  ASSERT_NE(host.GetEffect(), 0xFF);
  const u8 basic = host.GetTechnique(0), uvGen = host.GetTechnique(1);
  ASSERT_NE(basic, 0x8F);
  ASSERT_NE(uvGen, 0x8F);
  EXPECT_NE(basic, uvGen);
  GRD_DefineMask all;
  for (u32 i = 0; i < 6; ++i) {
    const GRD_DefineMask d = host.GetDefine(i);
    ASSERT_FALSE(d.IsEmpty()) << i;
    // The defines are combined with a bitwise or to describe a binding, so each needs bits of its
    // own; shared bits would make different bindings look alike.
    EXPECT_TRUE((all.low & d.low) == 0 && (all.high & d.high) == 0) << i;
    all |= d;
  }
  const GRD_DefineMask tex = host.GetDefine(0), colour = host.GetDefine(1), uv = host.GetDefine(2),
                       vertexColour = host.GetDefine(3), mult = host.GetDefine(4), bc4 = host.GetDefine(5);
  auto same = [](GRD_DefineMask a, GRD_DefineMask b) { return a.low == b.low && a.high == b.high; };
  // The number splits into a kind and a group of four, the same sum that draws use. Binding 13 is
  // kind 1 in group 3: its vertex side has texture, colour and uv, its pixel side texture, colour
  // and bc4. Group 0 is the plain one with no defines at all.
  for (u32 n = 0; n < Host::kBindings; ++n) {
    const u32 kind = n % 4, group = n / 4;
    // Kinds 0 and 2 carry no texture coordinates in their vertices, so they use the other
    // technique.
    EXPECT_EQ(host.GetBindingTechnique(n), (kind == 0 || kind == 2) ? uvGen : basic) << n;
    GRD_DefineMask vertex, pixel;
    if (group) {
      vertex = tex | colour;
      if (kind == 1 || kind == 3) vertex |= uv;
      if (kind == 2 || kind == 3) vertex |= vertexColour;
      pixel = tex | colour;
      if (group == 2 || group == 4) pixel |= mult;
      if (group >= 3) pixel |= bc4;
    }
    EXPECT_TRUE(same(host.GetBindingDefines(n, false), vertex)) << n;
    EXPECT_TRUE(same(host.GetBindingDefines(n, true), pixel)) << n;
    const GRD_ShaderBinding* binding = host.GetBinding(n);
    ASSERT_TRUE(binding->m_VertexShader && binding->m_PixelShader) << n;
    EXPECT_TRUE(binding->m_VertexShader->HasDeviceShader()) << n;
    EXPECT_TRUE(binding->m_PixelShader->HasDeviceShader()) << n;
    // Having a device shader is not enough, because the manager's default shader has one to offer
    // too; the binding must hold a program of its own.
    EXPECT_NE(binding->m_VertexShader.Get(), GRD_GetShaderManager()->GetDefaultVertexShader()) << n;
  }
  const GRD_ShaderBinding& quad = host.GetQuadBinding();
  ASSERT_TRUE(quad.m_VertexShader && quad.m_PixelShader);
  EXPECT_TRUE(quad.m_VertexShader->HasDeviceShader());
  EXPECT_TRUE(quad.m_PixelShader->HasDeviceShader());
  EXPECT_NE(quad.m_VertexShader.Get(), GRD_GetShaderManager()->GetDefaultVertexShader());
}

}  // namespace
