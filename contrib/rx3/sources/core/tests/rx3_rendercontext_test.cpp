/*
 * Checks the renderer's stack of render contexts, which hold targets, viewport, scissor, clip
 * planes and matrices until they are applied to the device. A test pushes a context, fills it in
 * and applies it, then looks at logged Direct3D calls or at the renderer's matrices. An applied
 * bit in each context saves repeated sends, with different rules for ApplyContext and
 * ApplyContextIfNeeded. The fixture needs the device first, then the shared renderer, then a
 * target from the pool, and takes them down in the opposite order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;

class RX3RenderContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    renderer = RX3_Renderer::CreateSharedData();
    ASSERT_NE(renderer, nullptr);
    target = pool.Acquire("RenderTargetID_Test", 0, 64, 32, 0, 0, nullptr, 0, 1, 1, 0);
    ASSERT_NE(target, nullptr);
    // Clears what the setup logged, so that Sends starts at 0 in each test.
    control::ClearCallLog();
  }
  void TearDown() override {
    pool.Flush();
    RX3_Renderer::Shutdown();
    grdtest::EndDeviceTest();
  }
  // Takes SetViewport as the sign of one context being sent; the tests rely on one such call per
  // send.
  static size_t Sends() { return control::CallCount("SetViewport"); }
  static mth::Matrix44 Translation(f32 x, f32 y, f32 z) {
    mth::Matrix44 m;
    m.SetIdentity();
    // The translation sits in row 3, so a product reads left to right: object, then world, then
    // view.
    m.SetRow(3, {x, y, z}, 1.0f);
    return m;
  }
  static void ExpectNear(const mth::Matrix44& a, const mth::Matrix44& b) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-5f) << r << "," << c;
  }

  RX3_Renderer* renderer = nullptr;
  RX3_RenderTargetPool pool;
  RX3_Texture* target = nullptr;
};

TEST_F(RX3RenderContexts, ACopyPushedOnAnEmptyStackIsFresh) {
  RX3_RenderContext* context = renderer->PushContextCopy();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->flags, RX3_RenderContext::kFresh);
  EXPECT_EQ(context->colorTargets[0], nullptr);
  EXPECT_EQ(context->depthTarget, nullptr);
  EXPECT_EQ(context->targetSet.colorCount, 0u);
  EXPECT_EQ(renderer->GetContextDepth(), 1u);
  context->SetColorTarget(0, target, 0, 0);
  renderer->ApplyContext();
  RX3_RenderContext* copy = renderer->PushContextCopy();
  EXPECT_EQ(copy->colorTargets[0], target);
  // The source was applied just before, but the copy starts unapplied; otherwise its first apply
  // at depth 1 could be skipped.
  EXPECT_FALSE(copy->IsApplied());
  // The source is itself an entry of the stack, so pushing must not disturb it before it is
  // copied.
  EXPECT_TRUE(renderer->PushContextFrom(*copy)->colorTargets[0] == target);
  EXPECT_EQ(renderer->GetContextDepth(), 3u);
}

TEST_F(RX3RenderContexts, ApplyingTwiceWithoutAChangeSendsOnce) {
  RX3_RenderContext* context = renderer->PushContext();
  context->SetColorTarget(0, target, 0, 0);
  context->SetViewport(1, 2, 30, 20, 0.0f, 1.0f);
  renderer->ApplyContext();
  renderer->ApplyContext();
  renderer->ApplyContextIfNeeded();
  EXPECT_EQ(Sends(), 1u);
  const pd3d9::D3DVIEWPORT9 v = control::ViewportOf(GRD_GetDevice()->GetD3DDevice());
  EXPECT_EQ(v.X, 1u);
  EXPECT_EQ(v.Width, 30u);
  // A change goes through GetContext, which clears the applied bit.
  renderer->GetContext()->SetScissorRect(4, 5, 14, 25);
  renderer->ApplyContext();
  EXPECT_EQ(Sends(), 2u);
  GRD_ScissorRect scissor;
  ASSERT_EQ(GRD_GetDevice()->GetScissor(&scissor), 1);
  EXPECT_EQ(scissor.width, 10u);
  EXPECT_EQ(scissor.height, 20u);
}

TEST_F(RX3RenderContexts, APopReSendsNothingButApplyAboveDepthOneReSends) {
  renderer->PushContext()->SetColorTarget(0, target, 0, 0);
  renderer->ApplyContext();
  RX3_RenderContext* below = renderer->PushContextCopy();
  renderer->ApplyContext();
  renderer->PushContext();
  renderer->ApplyContext();
  // Three contexts have been applied by now; the checks below compare with this count so that each
  // step shows its own sends.
  const size_t sends = Sends();
  renderer->PopContext();
  EXPECT_EQ(renderer->GetCurrentContext(), below);
  EXPECT_TRUE(below->IsApplied());
  EXPECT_EQ(Sends(), sends) << "a pop sends nothing";
  renderer->ApplyContextIfNeeded();
  EXPECT_EQ(Sends(), sends);
  renderer->ApplyContext();
  EXPECT_EQ(Sends(), sends + 1) << "depth 2: re-sent though applied";
  renderer->PopContext();
  renderer->ApplyContext();
  EXPECT_EQ(Sends(), sends + 1) << "depth 1: an applied context stays";
  renderer->PopContext();
  EXPECT_EQ(renderer->GetCurrentContext(), nullptr);
  // A surplus pop leaves the depth at 0 instead of wrapping below it, and applying with no context
  // does nothing.
  renderer->PopContext();  // empty: nothing
  renderer->ApplyContext();
  EXPECT_EQ(renderer->GetContextDepth(), 0u);
  EXPECT_EQ(renderer->GetContext(), nullptr);
}

TEST_F(RX3RenderContexts, TwoClipPlanesEnablePlanesZeroAndOne) {
  RX3_RenderContext* context = renderer->PushContext();
  const f32 a[4] = {1, 0, 0, -2}, b[4] = {0, 1, 0, 3};
  ASSERT_TRUE(context->AddClipPlane(a));
  ASSERT_TRUE(context->AddClipPlane(b));
  renderer->ApplyContext();
  // One bit for each plane in use: planes 0 and 1 give 1 + 2 = 3.
  EXPECT_EQ(control::RenderStateOf(GRD_GetDevice()->GetD3DDevice(), pd3d9::D3DRS_CLIPPLANEENABLE), 3u);
  std::vector<std::int64_t> planes;
  for (const control::LoggedCall& call : control::CallLog())
    if (call.name == "SetClipPlane") planes.push_back(call.args[0]);
  EXPECT_EQ(planes, (std::vector<std::int64_t>{0, 1}));
  // These two fill the places left after the first two planes, so the next one has to be refused.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(context->AddClipPlane(a));
  EXPECT_FALSE(context->AddClipPlane(a)) << "four at most";
}

TEST_F(RX3RenderContexts, MatricesComeFromContextsThatCarryThem) {
  const mth::Matrix44 view = Translation(0, 0, 5), world = Translation(1, 2, 3);
  mth::Matrix44 projection;
  projection.SetPerspectiveFov(1.0f, 1.5f, 0.1f, 100.0f);
  RX3_RenderContext* context = renderer->PushContext();
  context->SetViewProjection(view, projection);
  context->SetWorldMatrix(world);
  renderer->ApplyContext();
  mth::Matrix44 worldView;
  // The translations add up: world (1, 2, 3) and view (0, 0, 5) give (1, 2, 8).
  worldView.Mul4x4(world, view);
  ExpectNear(renderer->GetWorldView(), worldView);
  ExpectNear(renderer->GetProjectionMatrix(), projection);
  ExpectNear(renderer->GetWorldInverse(), Translation(-1, -2, -3));

  // Without matrix bits the renderer keeps what it had.
  renderer->PushContext();
  renderer->ApplyContext();
  ExpectNear(renderer->GetWorldView(), worldView);
  renderer->PopContext();

  // Only view and projection: the world stays, world x view is recomposed.
  const mth::Matrix44 view2 = Translation(0, 7, 0);
  renderer->PushContext()->SetViewProjection(view2, projection);
  // Composes from the top context without sending it, so the matrices can be brought up to date
  // apart from the device state.
  renderer->ComposeWorldView();
  worldView.Mul4x4(world, view2);
  ExpectNear(renderer->GetWorldView(), worldView);

  const mth::Matrix44 object = Translation(4, 0, 0);
  renderer->SetObjectMatrix(object);
  mth::Matrix44 product, transposed;
  product.Mul4x4(object, worldView);
  // The constants are the transposed product: object (4, 0, 0) with world times view (1, 9, 3)
  // gives the translation (5, 9, 3), now in the last column.
  transposed.TransposeFrom(product);
  ExpectNear(renderer->GetObjectConstants(), transposed);
  ExpectNear(renderer->GetObjectMatrix(), object);
}

TEST_F(RX3RenderContexts, TargetsViewSlotAndDepthAspect) {
  RX3_RenderContext* context = renderer->PushContext();
  context->SetViewSlot(1, 2);
  // The second argument goes into the upper four bits and the first into the lower four: 2 and 1
  // give 0x21.
  EXPECT_EQ(context->targetSet.viewSlot, 0x21u);
  context->SetViewSlot(17, 3);
  // Just four bits of the first argument are kept: 17 becomes 1, and with 3 above it the result is
  // 0x31.
  EXPECT_EQ(context->targetSet.viewSlot, 0x31u);
  RX3_Texture* depth = pool.Acquire("RenderTargetID_Depth", 0, 64, 32, 8, 0, nullptr, 0, 1, 1, 0);
  ASSERT_NE(depth, nullptr);
  context->SetDepthTarget(depth);
  EXPECT_EQ(context->targetSet.depth, depth->GetDeviceTexture());
  // The aspect follows from the depth texture's size: 64 / 32 = 2.
  EXPECT_FLOAT_EQ(context->targetSet.aspect, 2.0f);
  context->SetColorTarget(2, nullptr, 0, 0);
  EXPECT_EQ(context->targetSet.color[2].texture, nullptr);
  context->Reset();
  EXPECT_EQ(context->depthTarget, nullptr);
  EXPECT_EQ(context->targetSet.viewSlot, 0u);
}

TEST_F(RX3RenderContexts, PushesBeyondTenUseASpareAndPopBackInOrder) {
  // Fills the ten regular places, so the next push is the first that needs a spare.
  for (u32 i = 0; i < RX3_Renderer::kMaxContexts; ++i) renderer->PushContext();
  RX3_RenderContext* tenth = renderer->GetCurrentContext();
  RX3_RenderContext* spare = renderer->PushContextCopy();
  ASSERT_NE(spare, nullptr);
  EXPECT_NE(spare, tenth);
  EXPECT_EQ(renderer->GetContextDepth(), 11u);
  EXPECT_EQ(renderer->GetContextOverflowCount(), 1u);
  spare->SetColorTarget(0, target, 0, 0);
  renderer->ApplyContext();
  EXPECT_EQ(Sends(), 1u) << "the spare works like any context";
  renderer->PushContext();
  EXPECT_EQ(renderer->GetContextDepth(), 12u);
  renderer->PopContext();
  EXPECT_EQ(renderer->GetCurrentContext(), spare);
  renderer->PopContext();
  // Popping the spares leads back to the same tenth context, so overflow must not have overwritten
  // it.
  EXPECT_EQ(renderer->GetCurrentContext(), tenth);
  EXPECT_EQ(renderer->GetContextDepth(), 10u);
  // Two pops more than the ten contexts left; the extra ones change nothing.
  for (u32 i = 0; i < 12; ++i) renderer->PopContext();
  EXPECT_EQ(renderer->GetContextDepth(), 0u);
}

}  // namespace
