#include <gtest/gtest.h>

#include "engine/ui/languages.h"
#include "engine/ui/uiintegration.h"

namespace {

TEST(Languages, SettersKeepTheShippedCodesOnly) {
  const struct {
    u32 code, text, audio;
  } cases[] = {{0, 0, 0},   {2, 2, 2},   {5, 5, 5},   {6, 6, 0},  {7, 7, 0},           {11, 11, 0},
               {26, 26, 26}, {1, 0, 0},  {33, 0, 0},  {31, 0, 0}, {0xFFFFFFFFu, 0, 0}};
  for (const auto& c : cases) {
    ui::SetLanguage(3);
    ui::SetLanguage(c.code);
    EXPECT_EQ(c.text, ui::GetTextLanguage()) << c.code;
    EXPECT_EQ(c.audio, ui::GetAudioLanguage()) << c.code;
    EXPECT_EQ(c.audio, ui::GetPendingAudioLanguage()) << c.code;
  }
  ui::SetLanguage(0);
}

struct FakePlatform {
  u32 language;
  int asked = 0;
  u32 GetUiLanguage() {
    ++asked;
    return language;
  }
};

TEST(Languages, InitTakesThePlatformThenTheSavedOverridesUpTo31) {
  const struct {
    u32 ui, text, voice;
    u32 wantText, wantAudio;
  } cases[] = {
      {5, 33, 33, 5, 5},    // nothing saved: the platform's language for both
      {5, 2, 26, 2, 26},    // saved overrides win
      {11, 32, 40, 11, 0},  // 32 or more: not applied
      {4, 31, 31, 0, 0},    // 31 is applied and stores 0
      {6, 33, 33, 6, 0},    // Dutch texts, English voices
  };
  for (const auto& c : cases) {
    ui::SetLanguage(3);
    FakePlatform platform{c.ui};
    ui::InitLanguages(platform, c.text, c.voice);
    EXPECT_EQ(1, platform.asked);
    EXPECT_EQ(c.wantText, ui::GetTextLanguage()) << c.ui << " " << c.text;
    EXPECT_EQ(c.wantAudio, ui::GetAudioLanguage()) << c.ui << " " << c.voice;
  }
  ui::SetLanguage(0);
}

TEST(UiIntegration, KeepsTheShellsCalls) {
  ui::UiIntegration::Register();
  EXPECT_TRUE(ui::UiIntegration::IsRegistered());
  ui::UiIntegration::Release();
  EXPECT_FALSE(ui::UiIntegration::IsRegistered());

  const u32 before = ui::TextListLanguageRefresh(nullptr);
  int world = 0;
  EXPECT_EQ(before + 1, ui::TextListLanguageRefresh(&world));
}

}  // namespace
