/*
 * Checks which parameter set a blender reports as current, and how a video player suspends
 * drawing. An override wins over the default set, which wins over a view's own result;
 * CurrentParams reads view 1 and ParamsForView the view asked for. The video part watches a word
 * that the player raises and lowers through a pointer.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/types/renderparamblender.h"

namespace {

TEST(RenderParamBlender, CurrentIsOverrideElseDefaultSetUnderUseDefaultsElseViewOnesResult) {
  RenderParamBlender* holder = RenderParamBlender::Create();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(holder) % 16, 0u);
  EXPECT_EQ(holder->CurrentParams(), &holder->Result(1));
  EXPECT_EQ(holder->CurrentParams()->secondAmbientColor, 0x00FFFFFFu);
  holder->SetUseDefaults(1);
  EXPECT_EQ(holder->CurrentParams(), &holder->DefaultSet());
  RX3_RenderParams override;
  holder->SetOverride(&override);
  EXPECT_EQ(holder->CurrentParams(), &override);
  // Turning the defaults off changes nothing while an override is set; only clearing the override
  // uncovers the view's result.
  holder->SetUseDefaults(0);
  EXPECT_EQ(holder->CurrentParams(), &override);
  holder->SetOverride(nullptr);
  EXPECT_EQ(holder->CurrentParams(), &holder->Result(1));

  holder->SetUseDefaults(1);
  EXPECT_EQ(holder->ParamsForView(3), &holder->DefaultSet());
  holder->SetUseDefaults(0);
  EXPECT_EQ(holder->ParamsForView(3), &holder->Result(3));

  holder->Result(1).backgroundColor = 0x123456;
  // Dirties both the result and the blend bookkeeping, since ResetViews must clear the two
  // together.
  holder->View(1).lastTopPriority[4] = 9;
  holder->ResetViews();
  EXPECT_EQ(holder->Result(1).backgroundColor, 0u);
  EXPECT_EQ(holder->View(1).lastTopPriority[4], 0u);
  EXPECT_EQ(holder->CurrentParams(), &holder->Result(1));
  RenderParamBlender::Destroy(holder);
}

}  // namespace

#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/types/videotextureplayer.h"

namespace {

TEST(VideoTexturePlayer, SuspendsDrawingWhileShowingAVideoWithOption0x10) {
  u32 drawSuspended = 0;
  VideoPlayerInstance plain(1), suspending(2);
  VideoTexturePlayer player(&drawSuspended);
  player.Show(&plain, 0);
  EXPECT_EQ(drawSuspended, 0u);
  player.Show(&suspending, VideoTexturePlayer::kOptionSuspendDraw);
  EXPECT_EQ(drawSuspended, 1u);
  // Detaching lets go of the video and must also lift the suspension.
  player.Detach();
  EXPECT_EQ(drawSuspended, 0u);
  EXPECT_EQ(player.GetShown(), nullptr);
  suspending.Start();
  suspending.Play();
  EXPECT_TRUE(suspending.IsPlaying());
  // The extra option bit must not hide the suspend bit.
  player.Show(&suspending, VideoTexturePlayer::kOptionSuspendDraw | 0x1);
  EXPECT_EQ(drawSuspended, 1u);
  player.Close();
  EXPECT_EQ(drawSuspended, 0u);
  EXPECT_FALSE(suspending.IsPlaying());
}

}  // namespace
