/*
 * Runs the shell's window creation, display device, window procedure and main loop on SDL's
 * offscreen driver, and checks two lookups by index and language. The fixture resets the options
 * and the loop state, then installs a recorder that stores each reported step with the pass
 * counter of that moment. After AppMainLoop returns, the loop tests count these records to see
 * which passes ran which part of a frame. The save and shutdown seams let a test delay the end of
 * the loop and see that it was reached.
 */
#include "engine/app/appshell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/app/displayservice.h"
#include "engine/app/enginecreation.h"
#include "engine/app/engineoptions.h"
#include "engine/grd/grd_device.h"
#include "engine/ui/languages.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/win32/winuser.h"

namespace {

struct PassRecord {
  std::string step;
  s32 pass;
};
// Global because the recorder and the seams are lambdas without captures and cannot reach the
// fixture.
std::vector<PassRecord> g_Steps;
s32 g_SaveRunsUntilPass = 0;
bool g_ShutDown = false;

// The window calls run on SDL's offscreen driver.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ResetEngineOptions();
    ResetMainLoopState();
    g_Steps.clear();
    g_SaveRunsUntilPass = 0;
    g_ShutDown = false;
    SetStartupRecorder([](const char* text) { g_Steps.push_back({text, AppFrameCounter()}); });
    MainLoopSeams seams;
    // With the default 0 no pass counts as saving; with 40, passes up to 39 do.
    seams.isSaveRunning = [] { return AppFrameCounter() < g_SaveRunsUntilPass; };
    seams.shutdown = [] { g_ShutDown = true; };
    SetMainLoopSeams(seams);
  }
  void TearDown() override {
    // The loop tests can end with the window destroyed already, so the handle may be null here.
    if (MainWindow) pwin32::DestroyWindow(MainWindow);
    MainWindow = nullptr;
    SetMainLoopSeams(MainLoopSeams());
    SetStartupRecorder(nullptr);
    ResetMainLoopState();
    ResetEngineOptions();
  }
  // The passes in which the frame ran the given step.
  static std::vector<s32> PassesOf(const char* step) {
    std::vector<s32> passes;
    // The recorded text carries the prefix "step " and the match is exact; a step recorded twice
    // in a pass gives two entries.
    for (const PassRecord& r : g_Steps)
      if (r.step == std::string("step ") + step) passes.push_back(r.pass);
    return passes;
  }
};

TEST_F(MainWindowTest, TheWindowIs1280By720CentredAndHidden) {
  void* window = CreateMainWindow(nullptr);
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(window, MainWindow);
  auto* handle = static_cast<pwin32::HWND>(window);
  pwin32::RECT rect{};
  ASSERT_TRUE(pwin32::GetWindowRect(handle, &rect));
  EXPECT_EQ(1280, rect.right - rect.left);
  EXPECT_EQ(720, rect.bottom - rect.top);
  // On a 1920 pixel wide screen the left edge is (1920 - 1280) / 2 = 320.
  EXPECT_EQ((pwin32::GetSystemMetrics(pwin32::SM_CXSCREEN) - 1280) / 2, rect.left);
  EXPECT_EQ((pwin32::GetSystemMetrics(pwin32::SM_CYSCREEN) - 720) / 2, rect.top);
  EXPECT_FALSE(pwin32::IsWindowVisible(handle));
  char title[16];
  pwin32::GetWindowTextA(handle, title, sizeof(title));
  EXPECT_STREQ("Qex", title);
  SetMainWindowTitle();
  pwin32::GetWindowTextA(handle, title, sizeof(title));
  EXPECT_STREQ("Tarro", title);
}

TEST_F(MainWindowTest, AFullScreenWindowHasTheConfiguredSizeAndIsNotShown) {
  // The options have to be set before the window is created, and after SetUp, which resets them.
  FullScreenMode = 1;
  ScreenWidth = 800;
  ScreenHeight = 600;
  auto* handle = static_cast<pwin32::HWND>(CreateMainWindow(nullptr));
  ASSERT_NE(nullptr, handle);
  pwin32::RECT rect{};
  ASSERT_TRUE(pwin32::GetWindowRect(handle, &rect));
  EXPECT_EQ(800, rect.right - rect.left);
  EXPECT_EQ(600, rect.bottom - rect.top);
  EXPECT_EQ((pwin32::GetSystemMetrics(pwin32::SM_CXSCREEN) - 800) / 2, rect.left);
  EXPECT_FALSE(pwin32::IsWindowVisible(handle));
}

TEST_F(MainWindowTest, TheDisplayDeviceTakesTheWindowAndTheLargestModeForAnUnsetSize) {
  pd3d9::control::ResetControls();
  CreateMainWindow(nullptr);
  ASSERT_EQ(1, CreateDisplayDevice());
  u32 width = 0, height = 0;
  GRD_GetBestDisplayMode(&width, &height);
  const pd3d9::D3DPRESENT_PARAMETERS params = pd3d9::control::PresentParametersOf(GRD_GetD3DDevice());
  EXPECT_EQ(static_cast<void*>(MainWindow), static_cast<void*>(params.hDeviceWindow));
  EXPECT_EQ(width, params.BackBufferWidth);
  EXPECT_EQ(height, params.BackBufferHeight);
  // The device goes first, while the window it presents to still exists; TearDown destroys that
  // window.
  GRD_Shutdown();
  GRD_SetPlatformHooks(nullptr);
  pd3d9::control::ResetControls();
}

TEST_F(MainWindowTest, WithFrameLimit100TheCloseIsLatchedInPass101AndTheLoopEndsInPass102) {
  CreateMainWindow(nullptr);
  FrameLimit = 100;
  // Pass 100 is still within the limit. Pass 101 exceeds it but runs its frame through the timer
  // step before the close takes effect, so the timer is recorded 101 times. Pass 102 records the
  // notifier step alone, and then the loop ends.
  AppMainLoop();
  EXPECT_TRUE(g_ShutDown);
  EXPECT_EQ(102, AppFrameCounter());
  EXPECT_TRUE(AppIsQuitting());
  // Every pass starts its frame; the frame of pass 102 stops after its first step.
  const std::vector<s32> firstSteps = PassesOf("frame: notifier");
  ASSERT_EQ(102u, firstSteps.size());
  const std::vector<s32> timerSteps = PassesOf("frame: timer");
  ASSERT_EQ(101u, timerSteps.size());
  EXPECT_EQ(101, timerSteps.back());
  u32 lastPassFrameSteps = 0;
  for (const PassRecord& r : g_Steps)
    if (r.pass == 102 && r.step.rfind("step frame: ", 0) == 0) ++lastPassFrameSteps;
  EXPECT_EQ(1u, lastPassFrameSteps);
  // Dispatching the close destroyed the window.
  EXPECT_EQ(nullptr, MainWindow);
}

TEST_F(MainWindowTest, ARunningSaveKeepsTheFramesRunning) {
  CreateMainWindow(nullptr);
  FrameLimit = 10;
  g_SaveRunsUntilPass = 40;
  // The limit is passed in pass 11, so the timer step is recorded for passes 1 to 11. The save
  // then holds the loop until the counter reaches 40, and those passes still run the notifier
  // step.
  AppMainLoop();
  EXPECT_TRUE(g_ShutDown);
  EXPECT_EQ(40, AppFrameCounter());
  EXPECT_EQ(40u, PassesOf("frame: notifier").size());
  EXPECT_EQ(11u, PassesOf("frame: timer").size());
}

TEST_F(MainWindowTest, TheCursorHidesOverTheClientAreaAndShowsElsewhere) {
  auto* handle = static_cast<pwin32::HWND>(CreateMainWindow(nullptr));
  pwin32::CURSORINFO cursor{};
  cursor.cbSize = sizeof(cursor);
  auto showing = [&] {
    pwin32::GetCursorInfo(&cursor);
    return cursor.flags == pwin32::CURSOR_SHOWING;
  };
  ASSERT_TRUE(showing());
  AppWindowProc(handle, pwin32::WM_SETCURSOR, 0, pwin32::HTCLIENT);
  EXPECT_FALSE(showing());
  // The system keeps a display count for the cursor, so a second hide must not lower it again;
  // otherwise the single show below would leave the cursor hidden.
  AppWindowProc(handle, pwin32::WM_SETCURSOR, 0, pwin32::HTCLIENT);  // stays hidden, counted once
  EXPECT_FALSE(showing());
  AppWindowProc(handle, pwin32::WM_SETCURSOR, 0, 2);  // the title bar
  EXPECT_TRUE(showing());
  AppWindowProc(handle, pwin32::WM_SETCURSOR, 0, 2);
  EXPECT_TRUE(showing());
}

TEST_F(MainWindowTest, TheMenuKeyAloneIsSwallowedAndACloseIsRequestedNotLatched) {
  auto* handle = static_cast<pwin32::HWND>(CreateMainWindow(nullptr));
  EXPECT_EQ(0, AppWindowProc(handle, pwin32::WM_SYSCOMMAND, pwin32::SC_KEYMENU, 0));
  pwin32::RECT rect{};
  EXPECT_TRUE(pwin32::GetWindowRect(handle, &rect));  // still there
  // Called directly, outside the loop, so nothing sets the quitting flag.
  AppWindowProc(handle, pwin32::WM_CLOSE, 0, 0);
  EXPECT_FALSE(pwin32::GetWindowRect(handle, &rect));  // the default handling destroyed it
  EXPECT_FALSE(AppIsQuitting());                       // latched only by the loop
}

TEST(AppShell, AspectRatiosByIndex) {
  // Indices 0 and 8 give 0, as does the huge index below.
  const f32 expected[] = {0.0f, 4.0f / 3.0f, 2.4f, 16.0f / 9.0f, 1.6f, 1.25f, 1.0f, 1.5f, 0.0f};
  for (u32 i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(expected[i], AspectRatioOfIndex(i)) << i;
  EXPECT_FLOAT_EQ(1.3333334f, AspectRatioOfIndex(1));
  EXPECT_FLOAT_EQ(1.7777778f, AspectRatioOfIndex(3));
  EXPECT_EQ(0.0f, AspectRatioOfIndex(0xFFFFFFFFu));
}

TEST(AppShell, TheNoAudioTextFollowsTheGameLanguageWithEnglishElsewhere) {
  const std::u16string english = NoAudioDeviceText(0);
  EXPECT_EQ(0u, english.find(u"This game requires a functioning audio device."));
  const struct {
    u32 language;
    const char16_t* start;
  } translated[] = {{2, u"Ce jeu"}, {3, u"Per funzionare"}, {4, u"Este juego"}, {5, u"Dieses Spiel"},
                    {6, u"Voor deze game"}, {7, u"このゲーム"}, {11, u"Este jogo"}, {26, u"Для игры"}};
  for (const auto& t : translated)
    EXPECT_EQ(0u, std::u16string(NoAudioDeviceText(t.language)).find(t.start)) << t.language;
  // These codes lie between and beyond the translated ones, where a slip of one in the choice
  // would show.
  for (u32 language : {1u, 8u, 9u, 10u, 12u, 25u, 27u, 28u, 100u, 0xFFFFFFFFu})
    EXPECT_EQ(english, NoAudioDeviceText(language)) << language;
  // The game language itself keeps only the shipped languages.
  ui::SetTextLanguage(26);
  EXPECT_EQ(u"Для", std::u16string(NoAudioDeviceText(ui::GetTextLanguage())).substr(0, 3));
  ui::SetTextLanguage(27);
  EXPECT_EQ(english, NoAudioDeviceText(ui::GetTextLanguage()));
  // The text language is global state, so it is set to 0 for the tests that follow.
  ui::SetTextLanguage(0);
}

}  // namespace
