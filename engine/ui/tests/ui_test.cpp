#include <gtest/gtest.h>

#include "engine/ui/languages.h"
#include "engine/ui/uiintegration.h"

namespace {

TEST(Languages, GameLanguageKeepsShippedIndicesOnly) {
  for (u32 index = 0; index < 40; ++index) {
    ui::SetGameLanguage(3);
    ui::SetGameLanguage(index);
    const bool kept = index == 0 || (index >= 2 && index <= 7) || index == 11 || index == 26;
    EXPECT_EQ(kept ? index : 0u, ui::GetGameLanguage()) << index;
  }
  ui::SetGameLanguage(0xFFFFFFFFu);
  EXPECT_EQ(0u, ui::GetGameLanguage());
}

struct FakePlatform {
  u32 language;
  int asked = 0;
  u32 GetUiLanguage() {
    ++asked;
    return language;
  }
};

TEST(Languages, SetupTakesThePlatformThenTheConfiguredIndicesUpTo31) {
  const struct {
    u32 ui, game, voice;
    u32 wantGame, wantVoice;
  } cases[] = {
      {5, 0xFFFFFFFFu, 0xFFFFFFFFu, 5, 9},  // nothing configured: the platform's language
      {5, 2, 6, 2, 6},                      // configured ones win
      {11, 32, 32, 11, 9},                  // above 31: not applied
      {4, 31, 31, 0, 31},                   // 31 is applied; the game language turns it into 0
      {1, 0xFFFFFFFFu, 0, 0, 0},            // an unshipped platform language becomes 0
  };
  for (const auto& c : cases) {
    ui::SetVoiceLanguage(9);
    FakePlatform platform{c.ui};
    ui::SetupLanguages(platform, c.game, c.voice);
    EXPECT_EQ(1, platform.asked);
    EXPECT_EQ(c.wantGame, ui::GetGameLanguage()) << c.ui << " " << c.game;
    EXPECT_EQ(c.wantVoice, ui::GetVoiceLanguage()) << c.ui << " " << c.voice;
  }
  ui::SetGameLanguage(0);
  ui::SetVoiceLanguage(0);
}

TEST(Languages, TheAudioLanguageIsTheVoiceLanguageWhereVoicesShip) {
  const struct {
    u32 voice, audio;
  } cases[] = {{0, 0}, {2, 2}, {5, 5}, {26, 26}, {6, 0}, {7, 0}, {11, 0}, {1, 0}, {33, 0}};
  for (const auto& c : cases) {
    ui::SetVoiceLanguage(c.voice);
    EXPECT_EQ(c.audio, ui::GetAudioLanguage()) << c.voice;
  }
  ui::SetVoiceLanguage(0);
}

TEST(UiIntegration, KeepsTheShellsCalls) {
  ui::UiIntegration::Register();
  EXPECT_TRUE(ui::UiIntegration::IsRegistered());
  ui::UiIntegration::Release();
  EXPECT_FALSE(ui::UiIntegration::IsRegistered());

  ui::UiPlayer::Reset();
  ui::UiPlayer::Advance(16667, false);
  ui::UiPlayer::Advance(16666, true);
  EXPECT_EQ(33333u, ui::UiPlayer::Clock());
  EXPECT_EQ(2u, ui::UiPlayer::AdvanceCount());
  EXPECT_EQ(1u, ui::UiPlayer::QueuedCount());

  ui::TextTimers::Reset();
  ui::TextTimers::Update(0.5f);
  ui::TextTimers::Update(-1.0f);
  EXPECT_DOUBLE_EQ(0.5, ui::TextTimers::Elapsed());

  const u32 before = ui::TextListLanguageRefresh(nullptr);
  int world = 0;
  EXPECT_EQ(before + 1, ui::TextListLanguageRefresh(&world));
}

}  // namespace
