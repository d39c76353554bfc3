#include <gtest/gtest.h>

#include <cstdint>

#include "engine/types/renderparamsholder.h"

namespace {

TEST(RenderParamsHolder, CurrentIsOverrideElseEnabledAlternativeElseBase) {
  RenderParamsHolder* holder = RenderParamsHolder::Create();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(holder) % 16, 0u);
  EXPECT_EQ(holder->Current(), &holder->Base());
  EXPECT_EQ(holder->Current()->secondAmbientColor, 0x00FFFFFFu);
  holder->SetAlternativeEnabled(1);
  EXPECT_EQ(holder->Current(), &holder->Alternative());
  RX3_RenderParams override;
  holder->SetOverride(&override);
  EXPECT_EQ(holder->Current(), &override);
  holder->SetAlternativeEnabled(0);
  EXPECT_EQ(holder->Current(), &override);
  holder->SetOverride(nullptr);
  EXPECT_EQ(holder->Current(), &holder->Base());

  holder->SetAlternativeEnabled(1);
  EXPECT_EQ(&holder->SelectViewSettings(1), &holder->Alternative());
  EXPECT_EQ(&holder->SelectViewSettings(0), &holder->Base());

  holder->Base().backgroundColor = 0x123456;
  holder->pauseWord = 1;
  holder->ResetTables();
  EXPECT_EQ(holder->Base().backgroundColor, 0u);
  EXPECT_EQ(holder->Current(), &holder->Base());
  EXPECT_EQ(holder->pauseWord, 1u);
  holder->ReleaseTables();
  EXPECT_EQ(holder->pauseWord, 0u);
  RenderParamsHolder::Destroy(holder);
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
  player.Detach();
  EXPECT_EQ(drawSuspended, 0u);
  EXPECT_EQ(player.GetShown(), nullptr);
  suspending.Start();
  player.Show(&suspending, VideoTexturePlayer::kOptionSuspendDraw | 0x1);
  EXPECT_EQ(drawSuspended, 1u);
  player.Close();
  EXPECT_EQ(drawSuspended, 0u);
  EXPECT_FALSE(suspending.IsPlaying());
}

}  // namespace
