// Gradient fills of more than one stop set up as host textures: the texture comes from the
// movie host's shared gradient textures (a fake platform object makes them), is kept in the
// renderer's gradient cache and render cache for the next draw, reaches the render host as
// the fill record's gradient with a texture matrix over the shape's twips, and goes back
// to its producer when the cache lets it go. Without a texture nothing is kept or drawn.
#include <gtest/gtest.h>

#include <memory>

#include "wisp/api/playerhandle.h"
#include "wisp/core/shapereader.h"
#include "wisp/display/gradienttexture.h"
#include "wisp/display/rendercontext.h"
#include "wisp/display/shapemeshcache.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/port/hostgradient.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/platformobject.h"
#include "wisp/port/renderdevice.h"
#include "wisp/port/system.h"
#include "wisp/port/tests/renderhosttestkit.h"
#include "wisp/render/shapefills.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/scratcharena.h"

namespace Wisp {
namespace {

class MadeGradient : public GradientSource {
 public:
  // Reports success at once, and IsComplete is true from the start, so a texture is ready within
  // the same ApplyFillStyle call and no test has to wait for it.
  void Start(s32& result, const GradientRecord&) override { result = 0; }
  bool IsComplete() override { return true; }
  bool IsFailed() override { return false; }
};

// Counts what is made and what is handed back. A refused request returns before made is raised, so
// made equals the number of live and released sources together.
class GradientPlatform : public PlatformObject {
 public:
  AsyncSource* CreateGradientSource() override {
    if (refuse) return nullptr;
    ++made;
    return new MadeGradient();
  }
  void ReleaseGradientSource(AsyncSource* source) override {
    ++released;
    delete source;
  }
  u32 made = 0, released = 0;
  bool refuse = false;
};

// Notes the fill records bound as fill textures.
class FillRecordingHost : public Testing::RecordingRenderHost {
 public:
  // Null is recorded as well, so the list shows each binding in order. The pointers are kept for
  // comparison and are not owned.
  void SetFillTexture(s32& result, const Fill* fill) override {
    fills.push_back(fill ? fill->gradient : nullptr);
    result = kOk;
  }
  std::vector<const GradientSource*> fills;
};

// The first stop is the same in each style, so the argument alone decides whether two styles share
// a cached texture.
StyleRecord TwoStops(u32 second) {
  StyleRecord style;
  style.flags = 2 << 4;
  style.fillType = 0x10;
  style.gradient.count = 2;
  style.gradient.ratios[1] = 255;
  style.gradient.colours[0] = 0xFF0000FFu;
  style.gradient.colours[1] = second;
  return style;
}

class GradientFills : public Testing::MovieHostFixture {
 protected:
  // The order follows the pointers: the player gets its renderer and handle before the movie host
  // is built from it, the device is built on the host, and the span renderer on the installed ops.
  // The context then borrows from them all. The frame stays open until TearDown.
  void SetUp() override {
    MovieHostFixture::SetUp();
    player.renderer = &recorder;
    player.handle = &handle;
    ResultCode r;
    ASSERT_EQ(System::SetPlatformObject(&platform, r), kResultOk);
    ASSERT_EQ(System::Initialize(r), kResultOk);
    host = std::make_unique<MovieHost>(&player);
    device = std::make_unique<RenderDevice>(host.get());
    ops.Install();
    renderer = std::make_unique<SpanRenderer>(nullptr, nullptr, &ops);
    context.host = host.get();
    context.device = device.get();
    context.nodes = &renderer->nodes;
    ASSERT_EQ(HostApi::BeginFrame(host.get()), 0);
  }
  void TearDown() override {
    HostApi::EndFrame(host.get());
    // The renderer goes first because its caches hold the textures; ReleaseDeferred then hands
    // these back while the platform object is still registered. The device goes before the host it
    // was built on.
    renderer.reset();
    host->ReleaseDeferred();
    device.reset();
    host.reset();
    while (System::IsInitialized()) System::Shutdown();
    ResultCode r;
    // The platform object is a member of the fixture, so the system must not keep a pointer to it
    // once the test is over.
    System::SetPlatformObject(nullptr, r);
    MovieHostFixture::TearDown();
  }

 public:
  // Public because the fill setup in the mesh test is a separate class that calls it through a
  // reference to the fixture.
  bool Apply(const StyleRecord& style) {
    return ApplyFillStyle(*renderer, *device, style, nullptr, counts, &context);
  }

 protected:

  FillRecordingHost recorder;
  PlayerHandle handle;
  GradientPlatform platform;
  std::unique_ptr<MovieHost> host;
  std::unique_ptr<RenderDevice> device;
  SpanOps ops;
  std::unique_ptr<SpanRenderer> renderer;
  RenderContext context;
  ShapeFillCounts counts;
};

TEST_F(GradientFills, ATwoStopGradientDrawsWithTheSharedHostTextureKeptForTheNextDraw) {
  ASSERT_TRUE(Apply(TwoStops(0xFFFF0000u)));
  // Kept for the lock check further down. It must not be used after ReleaseAll, which evicts the
  // entry.
  GradientTexture* texture = renderer->gradients.head;
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(texture->Texture(), nullptr);
  EXPECT_TRUE(texture->IsLocked()) << "in use while the frame draws";
  ASSERT_FALSE(recorder.fills.empty());
  EXPECT_EQ(recorder.fills.back(), texture->Texture()) << "the flush bound the gradient's texture";
  EXPECT_EQ(renderer->nodes.drawState.baseColor, 0xFFFFFFFFu) << "the texture's colours as they are";

  // The repeated stops are found in the cache: three fills are set and flushed, but only two
  // textures are asked for and made.
  EXPECT_TRUE(Apply(TwoStops(0xFFFF0000u))) << "the same stops again";
  EXPECT_TRUE(Apply(TwoStops(0xFF00FF00u))) << "another second stop";
  EXPECT_EQ(platform.made, 2u) << "one host texture per distinct gradient";
  EXPECT_EQ(counts.textured, 3u);
  EXPECT_EQ(counts.texturedSet, 3u);
  EXPECT_EQ(counts.texturesAsked, 2u);
  EXPECT_EQ(counts.texturesFailed, 0u);
  EXPECT_EQ(counts.flushes, 3u);

  // The texture matrix (kept transposed) maps the gradient square of +-16384 twips onto
  // 0 .. 1.
  const MatrixStacks* stacks = recorder.GetMatrixStacks();
  ASSERT_NE(stacks, nullptr);
  const mth::Matrix44& top = stacks->textureMatrix.Top();
  // The two ends fix the matrix: a scale of 1/32768 and an offset of 0.5, so 16384 gives 0.5 + 0.5
  // = 1 and -16384 gives 0.
  EXPECT_NEAR(top.m[0][0] * 16384.0f + top.m[3][0], 1.0f, 1e-4f);
  EXPECT_NEAR(top.m[0][0] * -16384.0f + top.m[3][0], 0.0f, 1e-4f);

  // Three steps, in this order: unlock the textures the frame was using, evict the cache entries,
  // then let the host hand the deferred textures to the platform object. The released count is
  // read after the last one.
  renderer->gradients.ReleaseTextures();
  EXPECT_FALSE(texture->IsLocked());
  renderer->nodes.ReleaseAll();
  EXPECT_EQ(renderer->gradients.head, nullptr) << "evicted entries leave the gradient list";
  host->ReleaseDeferred();
  EXPECT_EQ(platform.released, 2u) << "the textures went back to their producer";
  EXPECT_EQ(CachedGradientCount(), 0u);
}

TEST_F(GradientFills, WithoutAHostTextureTheFillIsCountedAndNotDrawn) {
  // asked serves for both counters below: a refused request counts as asked and failed, while
  // without a context no request is made at all.
  struct Case {
    const char* what;
    bool refuse;
    bool withContext;
    u32 asked;
  } cases[] = {
      {"the platform object makes no gradient source", true, true, 1},
      {"no render context to set it up through", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform.refuse = c.refuse;
    // The cases share the fixture, so the counters and the recorded bindings start afresh for
    // each.
    counts = ShapeFillCounts();
    recorder.fills.clear();
    const StyleRecord style = TwoStops(0xFFFF0000u);
    EXPECT_FALSE(ApplyFillStyle(*renderer, *device, style, nullptr, counts, c.withContext ? &context : nullptr));
    EXPECT_EQ(counts.textured, 1u);
    EXPECT_EQ(counts.texturedSet, 0u);
    EXPECT_EQ(counts.texturesAsked, c.asked);
    EXPECT_EQ(counts.texturesFailed, c.asked);
    EXPECT_EQ(counts.flushes, 0u) << "nothing drawn";
    EXPECT_TRUE(recorder.fills.empty());
    EXPECT_EQ(renderer->gradients.head, nullptr) << "nothing kept";
    EXPECT_EQ(renderer->nodes.cache.Head(), nullptr);
    EXPECT_EQ(renderer->nodes.drawState.fillTexture, nullptr);
  }
  EXPECT_EQ(platform.made, 0u);
}

TEST_F(GradientFills, AGradientShapesMeshDrawsTexturedAndLeavesTheTextureStackAsItWas) {
  // A square of 100 twips filled with a two-stop linear gradient (tag 2 styles).
  MovieWriter w;
  // One fill style: its type, its matrix, then two stops of ratio and colour, red at 0 and blue at
  // 255, followed by an empty line style list. The shape records written next refer to this style
  // as fill 1, so the styles have to come first.
  w.U8(1);
  w.U8(0x10);
  w.MatrixRecord(Matrix());
  w.U8(2);
  w.U8(0);
  w.Rgba(0xFF0000, false);
  w.U8(255);
  w.Rgba(0x0000FF, false);
  w.U8(0);
  w.U8(0x44);
  WriteShapeRecords(w, "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100");
  const std::vector<u8> data = w.Take();
  const Character shape = ShapeCharacter(data);
  // The mesh cache knows the shape's styles but not how to set them up, so it calls back here for
  // the fill, and the fixture's counters see it.
  struct Setup : MeshFillSetup {
    explicit Setup(GradientFills& f) : fixture(f) {}
    bool SetFill(const StyleRecord& style) override { return fixture.Apply(style); }
    GradientFills& fixture;
  } setup(*this);
  ScratchArena scratch;
  // The arena is local to the test, so the context may use it for the Draw below but not beyond
  // the test body.
  context.scratch = &scratch;
  ShapeMeshCache cache(shape);
  MeshDrawCounts drawn;
  Matrix twice;
  twice.a = twice.d = 2 << 16;
  ASSERT_TRUE(cache.Draw(context, twice, setup, drawn));
  EXPECT_GT(drawn.draws, 0u);
  EXPECT_EQ(drawn.skippedFills, 0u);
  EXPECT_FALSE(recorder.draws.empty());
  EXPECT_EQ(counts.texturedSet, 1u);
  ASSERT_FALSE(recorder.fills.empty());
  EXPECT_NE(recorder.fills.back(), nullptr) << "drawn with the gradient's texture bound";
  // Drawing pushes the gradient's matrix on the texture stack. A depth of 1 shows that it was
  // popped again, so a later fill does not inherit it.
  EXPECT_EQ(recorder.GetMatrixStacks()->textureMatrix.Depth(), 1u);
  // Done inside the test body, while the device and the host that the mesh was drawn through still
  // exist.
  cache.Release();
}

}  // namespace
}  // namespace Wisp
