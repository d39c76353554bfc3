#include <gtest/gtest.h>

#include "engine/ui/languages.h"
#include "engine/ui/uiintegration.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispsoundhost.h"
#include "engine/ui/wisptextlookup.h"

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

// A movie's host sound is its name: the host keys it by the name's hash (no key map here), keeps
// one record per key, and holds the plays asked for until the main thread's step can start them
// through the sound service (none in this test: they wait).
TEST(WispSoundHost, NamesBecomeKeysAndPlaysWaitForTheMainThread) {
  WispSoundHost host;
  const u8 click[] = {'u', 'i', '_', 'c', 'l', 'i', 'c', 'k', 0, 'x'};
  void* first = nullptr;
  void* again = nullptr;
  EXPECT_EQ(host.CreateEventSound(click, sizeof click, &first, nullptr), 1);
  EXPECT_EQ(host.CreateEventSound(click, 8, &again, nullptr), 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, again);
  EXPECT_EQ(static_cast<WispSoundHost::Sound*>(first)->key, WispTextLookup::Hash(u"ui_click"));
  EXPECT_EQ(WispSoundHost::KeyOfName("ui_click"), 0xB28A683Du);
  void* none = &host;
  EXPECT_EQ(host.CreateEventSound(click, 0, &none, nullptr), -3);
  EXPECT_EQ(host.CreateEventSound(nullptr, 4, &none, nullptr), -3);
  EXPECT_EQ(none, &host);

  EXPECT_EQ(host.PlaySound(first, 2, 0), 1);
  EXPECT_EQ(host.PlaySound(nullptr, 1, 0), 0);
  EXPECT_EQ(host.RunPending(), 0u);
  EXPECT_EQ(host.PlaysAsked(), 1u);
  EXPECT_EQ(host.PlaysStarted(), 0u);
  EXPECT_EQ(static_cast<WispSoundHost::Sound*>(first)->waiting, 1u);
  EXPECT_EQ(host.LastHandle(), 0u);
}

// Without module data the language switch still applies the change (nothing else to keep out).
TEST(WispModuleData, TheLanguageSwitchAppliesWithoutModuleData) {
  ASSERT_EQ(WispModuleData::GetIfCreated(), nullptr);
  u32 applied = 0;
  WispModuleData::SwitchLanguage([](void* context) { ++*static_cast<u32*>(context); }, &applied);
  EXPECT_EQ(applied, 1u);
}

}  // namespace
