/*
 * Exercises the platform object's answers (interface language, region, overlay state, focus and
 * quit requests) with fakes for the store, the launcher, the display service and the window calls.
 * The fakes are installed through process-wide setters, so a test puts them in place before using
 * the object and takes them out again before they are destroyed. Overlay changes go from the store
 * fake through RunFrame into the platform object, which weighs them together with the launcher
 * overlay and the window handles to decide on focus.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/app/services/steamplatform.h"
#include "engine/app/services/tests/platformdoubles.h"
#include "platform/launcher/skifffake.h"
#include "platform/steam/steamfake.h"

namespace {

using platform::SteamPlatform;
using servicetest::FakeDisplay;
using servicetest::FakeWindows;
using servicetest::RecordingServices;
using servicetest::TestWindow;

// The whole locale id decides, not just the language in its low ten bits: 0x040C gives 2 but
// 0x0C0C, with the same low bits, gives 0. 0x041D, 0x0415 and 0 share the answer 33.
TEST(UiLanguage, LocaleIdsMapToTheGameLanguages) {
  const struct {
    u32 locale;
    u32 code;
  } cases[] = {
      {0x0C0C, 0},  {0x040C, 2},  {0x0416, 11}, {0x0816, 0},  {0x080A, 0},  {0x500A, 0},  {0x540A, 0},
      {0x0C0A, 4},  {0x040A, 4},  {0x2C0A, 4},  {0x0407, 5},  {0x0807, 5},  {0x0409, 0},  {0x0809, 0},
      {0x0410, 3},  {0x0411, 7},  {0x0413, 6},  {0x0419, 26}, {0x041D, 33}, {0x0415, 33}, {0, 33},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::UiLanguageOfLocale(c.locale), c.code) << std::hex << c.locale;
}

TEST(UiLanguage, TheLauncherLanguageComesFirstThenTheLocale) {
  const char* had = std::getenv("LC_ALL");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = had ? had : "";
  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  SteamPlatform steam;
  EXPECT_EQ(steam.GetUiLanguage(), 11u);  // no launcher language
  skiff::Fake launcher;
  skiff::SetBackend(&launcher);
  launcher.SetLanguage("de");
  ASSERT_EQ(SKIFF_Initialize(1), SKIFF_OK);
  // The locale still says Brazilian Portuguese, so 5 can come from the launcher's "de" alone.
  EXPECT_EQ(steam.GetUiLanguage(), 5u);
  SKIFF_Uninitialize();
  skiff::SetBackend(nullptr);
  // A variable that was set but empty is put back as empty; one that was unset is removed.
  if (had)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

TEST(SteamPlatformAnswers, RegionAndPlatformKind) {
  SteamPlatform steam;
  EXPECT_EQ(steam.GetRegion(), 1);
  steam.SetRegion(2);
  EXPECT_EQ(steam.GetRegion(), 2);
  steam.SetRegion(-1);
  EXPECT_EQ(steam.GetRegion(), 1);
  EXPECT_EQ(steam.GetPlatformKind(), 3u);
  EXPECT_EQ(steam.GetTextureMemory(), 0u);
  steam.SetPresenceParamValue(1, 2, 0, nullptr);  // accepted, nothing happens
}

TEST(SteamPlatformAnswers, TheNullStoreLeavesTheCallbackNull) {
  steam::SetBackend(nullptr);
  SteamPlatform steam;
  steam.Start();
  EXPECT_FALSE(steam.HasCallback());
  steam.RunFrame();
  EXPECT_EQ(steam.GetOverlayActive(), 0);
  steam.Shutdown();
  // A repeated Shutdown has to be harmless; the focus test below relies on this too, as TearDown
  // shuts down again.
  steam.Shutdown();
}

// A platform object over the store fake, with a display service, window calls and a
// recording online-services client in place.
struct Focus : ::testing::Test {
  void SetUp() override {
    steam::SetBackend(&store);
    qexutils::SetCorvServices(&services);
    qexutils::SetDisplayService(&display);
    // Equal handles for the main and the active window give the object focus at the start of a
    // test.
    display.mainWindow = TestWindow(0x100);
    windows.active = TestWindow(0x100);
    steamPlatform.Start();
  }
  void TearDown() override {
    // Runs while the store fake and the services are still installed, since their pointers are
    // cleared next.
    steamPlatform.Shutdown();
    qexutils::SetDisplayService(nullptr);
    qexutils::SetCorvServices(nullptr);
    steam::SetBackend(nullptr);
  }
  steam::Fake store;
  RecordingServices services;
  FakeDisplay display;
  FakeWindows windows;
  SteamPlatform steamPlatform;
};

TEST_F(Focus, TheStoreOverlayTakesTheFocusUntilTheStoreStops) {
  ASSERT_TRUE(steamPlatform.HasCallback());
  EXPECT_EQ(steam::RegisteredCallbackCount(), 1u);
  EXPECT_TRUE(steamPlatform.HasInputFocus());
  store.PushOverlay(true);
  steamPlatform.RunFrame();
  EXPECT_EQ(steamPlatform.GetOverlayActive(), 1);
  EXPECT_FALSE(steamPlatform.HasInputFocus());
  steamPlatform.RunFrame();  // the store still runs: the overlay stays
  EXPECT_EQ(steamPlatform.GetOverlayActive(), 1);
  // No closing event is pushed here; a frame that finds the store stopped clears the overlay by
  // itself.
  store.SetRunning(false);
  steamPlatform.RunFrame();
  EXPECT_EQ(steamPlatform.GetOverlayActive(), 0);
  EXPECT_TRUE(steamPlatform.HasInputFocus());
  store.SetRunning(true);
  // Both changes precede a single frame, and the later one decides.
  store.PushOverlay(true);
  store.PushOverlay(false);
  steamPlatform.RunFrame();
  EXPECT_TRUE(steamPlatform.HasInputFocus());
  steamPlatform.Shutdown();
  EXPECT_FALSE(steamPlatform.HasCallback());
  EXPECT_EQ(steam::RegisteredCallbackCount(), 0u);
  EXPECT_FALSE(store.IsInitialized());
}

TEST_F(Focus, NoFocusWithoutTheActiveMainWindowOrUnderTheLauncherOverlay) {
  services.overlayShown = true;
  EXPECT_FALSE(steamPlatform.HasInputFocus());
  services.overlayShown = false;
  windows.active = TestWindow(0x200);
  EXPECT_FALSE(steamPlatform.HasInputFocus());
  // Two null handles compare equal, so a plain comparison would report focus here.
  windows.active = nullptr;
  display.mainWindow = nullptr;
  EXPECT_FALSE(steamPlatform.HasInputFocus());  // no main window, no active window
  qexutils::SetDisplayService(nullptr);
  display.mainWindow = TestWindow(0x100);
  windows.active = TestWindow(0x100);
  EXPECT_FALSE(steamPlatform.HasInputFocus());  // no display service
}

TEST_F(Focus, QuitRequestsCloseTheMainWindowWhenThereIsOne) {
  steamPlatform.RequestQuit();
  ASSERT_EQ(windows.posted.size(), 1u);
  EXPECT_EQ(windows.posted[0].window, TestWindow(0x100));
  EXPECT_EQ(windows.posted[0].message, pwin32::WM_CLOSE);
  display.mainWindow = nullptr;
  steamPlatform.RequestQuit();
  qexutils::SetDisplayService(nullptr);
  steamPlatform.RequestQuit();
  EXPECT_EQ(windows.posted.size(), 1u);
}

TEST(WindowCalls, WithoutAWindowLayerThereAreNoWindows) {
  pwin32::SetWindowCalls(nullptr);
  EXPECT_EQ(pwin32::GetActiveWindow(), nullptr);
  EXPECT_EQ(pwin32::PostMessageA(TestWindow(0x100), pwin32::WM_CLOSE, 0, 0), pinput::FALSE);
}

}  // namespace
