/*
 * Pins down the answers of the two render hosts that draw nothing: the base interface, which
 * mostly refuses with -1, and the shared null host, which mostly reports success with 0. Results
 * come back through a reference argument, so one variable is carried from call to call and its
 * expected value changes along the way. The matrix test also covers the stacks a host reads its
 * current matrices from, including their limits at both ends.
 */
#include <gtest/gtest.h>

#include "wisp/api/playerhandle.h"
#include "wisp/wisprenderhost.h"

namespace {

// The interface's own answers: a host that overrides nothing.
TEST(WispRenderHostBase, DefaultsAnswerAsThePlayerExpects) {
  Wisp::RenderHost host;
  Wisp::PlayerHandle movie;
  Wisp::Bitmap bitmap = {nullptr};
  Wisp::Fill fill = {&bitmap, nullptr};
  // Starts at a value no call answers, so the 0 below must have been written by BeginMovie.
  s32 r = 99;
  host.BeginMovie(r, &movie);
  EXPECT_EQ(r, 0);
  host.EndMovie(r);
  EXPECT_EQ(r, 0);
  u32 shortfall = 7;
  EXPECT_EQ(host.CreateResource(10, 1, shortfall), nullptr);
  // Releasing null counts as success, while releasing a real resource is refused with -1.
  host.ReleaseResource(r, nullptr);
  EXPECT_EQ(r, 0);
  Wisp::Resource range;
  host.ReleaseResource(r, &range);
  EXPECT_EQ(r, -1);
  host.UploadResource(r, &range, nullptr, 0, 1, 1);
  EXPECT_EQ(r, -1);
  host.DrawResource(r, &range, 0, 3, 1, 0);
  EXPECT_EQ(r, -1);
  host.DrawBatch(r, nullptr, 3);
  EXPECT_EQ(r, -1);
  host.SetBlendMode(r, 1, 1);
  EXPECT_EQ(r, -1);
  for (void (Wisp::RenderHost::*mask)(s32&) :
       {&Wisp::RenderHost::BeginMask, &Wisp::RenderHost::NextMaskLevel, &Wisp::RenderHost::EndMask,
        &Wisp::RenderHost::ClearMaskState}) {
    // Reset before each call, so that a -1 left by the previous one cannot pass for an answer.
    r = 0;
    (host.*mask)(r);
    EXPECT_EQ(r, -1);
  }
  u32 capacity = 0;
  EXPECT_EQ(host.GetVertexMemory(capacity), nullptr);
  // The capacity is written even though no memory is handed out, so a caller has to test the
  // pointer and not the capacity.
  EXPECT_EQ(capacity, 180u);
  host.SetBitmapTexture(r, &bitmap, true);
  EXPECT_EQ(r, -1);
  host.SetBitmapTexture(r, nullptr, true);
  EXPECT_EQ(r, 0);
  host.SetFillTexture(r, &fill);
  EXPECT_EQ(r, -1);
  host.SetFillTexture(r, nullptr);
  EXPECT_EQ(r, 0);
  host.Reserved17(r, &bitmap);
  EXPECT_EQ(r, -1);
  host.BeginRenderOptions(r, 1);
  EXPECT_EQ(r, 0);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(host.IsFormatSupported(i), i == 1) << i;
  EXPECT_EQ(host.GetCapabilities(), 8);
}

// The default colour transform accepts only code 0 with the identity within its tolerances.
TEST(WispRenderHostBase, ColourTransformDefaultAcceptsOnlyTheIdentity) {
  Wisp::RenderHost host;
  // The cases bracket the tolerances: an offset of 0.0000009 passes and 0.000002 fails, a
  // multiplier of 1.0000019 passes and 1.000003 fails. The fifth case is an exact identity refused
  // for its code alone.
  const struct {
    f32 offset;
    f32 multiplier;
    u32 code;
    s32 result;
  } kCases[] = {{0.0f, 1.0f, 0, 0},      {0.0000009f, 1.0000019f, 0, 0}, {0.000002f, 1.0f, 0, -1},
                {0.0f, 1.000003f, 0, -1}, {0.0f, 1.0f, 1, -1},     {0.0000005f, 1.000001f, 0, 0},
                {0.00001f, 1.0f, 0, -1}};
  for (const auto& c : kCases) {
    Wisp::HostColorTransform t;
    for (u32 i = 0; i < 4; ++i) {
      // Only offset 2 and multiplier 3 deviate, so a check that looked at the first component
      // alone would be caught.
      t.offset[i] = i == 2 ? c.offset : 0.0f;
      t.multiplier[i] = i == 3 ? c.multiplier : 1.0f;
    }
    s32 r = 5;
    host.SetMatrix(r, t, c.code);
    EXPECT_EQ(r, c.result) << c.offset << " " << c.multiplier << " " << c.code;
  }
}

// The current matrices are the stack tops, identity without stacks; the bottom never pops.
TEST(WispRenderHostBase, CurrentMatricesFollowTheStacks) {
  Wisp::RenderHost host;
  EXPECT_EQ(host.GetCurrentTransform().m[3][0], 0.0f);
  EXPECT_EQ(host.GetCurrentTextureMatrix().m[0][0], 1.0f);
  Wisp::MatrixStacks stacks;
  mth::Matrix44 moved;
  moved.SetIdentity();
  moved.m[3][0] = 5.0f;
  ASSERT_TRUE(stacks.transform.Push(moved));
  host.SetMatrixStacks(&stacks);
  EXPECT_EQ(host.GetCurrentTransform().m[3][0], 5.0f);
  stacks.transform.Pop();
  // One matrix was pushed but two pops are made; the second must leave the bottom entry, hence
  // depth 1 and the identity again.
  stacks.transform.Pop();
  EXPECT_EQ(stacks.transform.Depth(), 1u);
  EXPECT_EQ(host.GetCurrentTransform().m[3][0], 0.0f);
  // Starts at 1 because the bottom entry already takes one place: kDepth - 1 pushes fill the stack
  // and the next one is refused.
  for (u32 i = 1; i < Wisp::MatrixStack::kDepth; ++i) ASSERT_TRUE(stacks.textureMatrix.Push(moved));
  EXPECT_FALSE(stacks.textureMatrix.Push(moved));
}

// The null host succeeds without drawing, except DrawBatch and slot 17; its resource is -1.
TEST(WispRenderHostBase, TheNullHostAcceptsEverythingButBatches) {
  Wisp::NullRenderHost& host = Wisp::NullRenderHost::Instance();
  u32 shortfall = 7;
  // The marker is not null, so a caller that tests for null takes the creation as successful.
  EXPECT_EQ(host.CreateResource(10, 1, shortfall), Wisp::NullRenderHost::kNoResource);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Wisp::NullRenderHost::kNoResource), ~uintptr_t{0});
  Wisp::Resource range;
  Wisp::Bitmap bitmap = {nullptr};
  Wisp::Fill fill = {&bitmap, nullptr};
  // Far from the identity and later sent with code 3, which the base host would refuse on both
  // counts.
  Wisp::HostColorTransform any = {{5, 5, 5, 5}, {2, 2, 2, 2}};
  s32 r = 9;
  host.ReleaseResource(r, &range);
  EXPECT_EQ(r, 0);
  host.UploadResource(r, &range, nullptr, 0, 1, 1);
  EXPECT_EQ(r, 0);
  host.DrawResource(r, &range, 0, 3, 1, 0);
  EXPECT_EQ(r, 0);
  host.SetBitmapTexture(r, &bitmap, false);
  EXPECT_EQ(r, 0);
  host.SetMatrix(r, any, 3);
  EXPECT_EQ(r, 0);
  host.SetBlendMode(r, 1, 1);
  EXPECT_EQ(r, 0);
  host.SetFillTexture(r, &fill);
  EXPECT_EQ(r, 0);
  host.ClearMaskState(r);
  EXPECT_EQ(r, 0);
  host.DrawBatch(r, nullptr, 3);
  EXPECT_EQ(r, -1);
  host.Reserved17(r, &bitmap);
  EXPECT_EQ(r, -1);
  u32 capacity = 0;
  EXPECT_EQ(host.GetVertexMemory(capacity), nullptr);
  EXPECT_EQ(capacity, 180u);
  EXPECT_FALSE(host.IsFormatSupported(2));
  EXPECT_EQ(host.GetCapabilities(), 8);
}

}  // namespace
