/*
 * Runs the window, message, cursor and message box calls on SDL's offscreen driver. The fixture
 * makes a window for each test, and its procedure notes every message in g_Received before the
 * default handling. Posted messages arrive only when a test pumps the queue, while sent ones
 * arrive at once. The last test adds a thread that plays a later instance of the program.
 */
#include "platform/win32/winuser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/firstinstance.h"
#include "platform/win32/tests/testfolders.h"

namespace {

using namespace pwin32;

// Global because the window procedure is a plain function and cannot reach the fixture.
std::vector<UINT> g_Received;

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  g_Received.push_back(message);
  return pwin32::DefWindowProcA(window, message, wParam, lParam);
}

class WindowCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Received.clear();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.lpszClassName = "QexWindowTest";
    pwin32::RegisterClassA(&windowClass);  // once per process; later calls find it registered
    m_Window = pwin32::CreateWindowExA(0, "QexWindowTest", "Test", WS_CAPTION, 10, 20, 320, 200, nullptr, nullptr, nullptr,
                               nullptr);
    ASSERT_NE(nullptr, m_Window);
    // Drops whatever arrived during creation, so that a test counts only the messages it causes.
    g_Received.clear();
  }
  void TearDown() override {
    // A test that has destroyed the window sets m_Window to null, which keeps it from being
    // destroyed a second time here.
    if (m_Window) pwin32::DestroyWindow(m_Window);
  }
  void Pump() {
    MSG message;
    while (pwin32::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) pwin32::DispatchMessageA(&message);
  }

  // As a member it is set before SetUp makes the window and put back only after TearDown has
  // destroyed it.
  test::ScopedEnv m_Driver{"SDL_VIDEODRIVER", "offscreen"};
  HWND m_Window = nullptr;
};

TEST_F(WindowCalls, APostedCloseReachesTheProcedureAndDestroysTheWindow) {
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(m_Window, &rect));
  // The size asked for is the client size, so WS_CAPTION takes nothing from the 320 x 200.
  EXPECT_EQ(320, rect.right - rect.left);
  EXPECT_EQ(200, rect.bottom - rect.top);
  EXPECT_FALSE(IsWindowVisible(m_Window));
  ShowWindow(m_Window, SW_SHOWNORMAL);
  EXPECT_TRUE(IsWindowVisible(m_Window));
  // Without a display the shown window counts as the active one.
  EXPECT_EQ(m_Window, GetActiveWindow());

  g_Received.clear();
  EXPECT_TRUE(pwin32::PostMessageA(m_Window, WM_CLOSE, 0, 0));
  EXPECT_TRUE(g_Received.empty());  // posted, not sent
  Pump();
  // The default handling of WM_CLOSE destroyed the window during the pump, so from here on the
  // calls must refuse its handle.
  ASSERT_EQ(1u, std::count(g_Received.begin(), g_Received.end(), WM_CLOSE));
  EXPECT_FALSE(GetWindowRect(m_Window, &rect));
  EXPECT_FALSE(pwin32::PostMessageA(m_Window, WM_CLOSE, 0, 0));  // gone
  EXPECT_EQ(nullptr, GetActiveWindow());
  m_Window = nullptr;
}

TEST_F(WindowCalls, SentMessagesRunAtOnceAndTheTitleChanges) {
  // No pump is needed: the procedure has run by the time the call returns, and 0 is the default
  // handling's answer.
  EXPECT_EQ(0, pwin32::SendMessageA(m_Window, WM_SETCURSOR, 0, HTCLIENT));
  ASSERT_EQ(1u, g_Received.size());
  EXPECT_EQ(WM_SETCURSOR, g_Received[0]);
  EXPECT_TRUE(SetWindowTextA(m_Window, "Other"));
  char title[8];
  EXPECT_EQ(5, GetWindowTextA(m_Window, title, sizeof(title)));
  EXPECT_STREQ("Other", title);
}

TEST_F(WindowCalls, TheCursorCountDecidesWhetherItShows) {
  CURSORINFO info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetCursorInfo(&info));
  // ShowCursor answers the count after the change, so one less is the count before it. From a
  // count of 0 it answers 1, start is 0 and the cursor must show.
  const int start = ShowCursor(TRUE) - 1;
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_EQ(start + 1 >= 0 ? CURSOR_SHOWING : 0u, info.flags);
  // Lowers the count until it reaches -1, the first value that hides the cursor.
  while (ShowCursor(FALSE) >= 0) {
  }
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_EQ(0u, info.flags);
  // Raises the count again for the tests that follow: with start at 0, one call takes it from -1
  // to 0 and the loop ends.
  while (ShowCursor(TRUE) < start) {
  }
  info.cbSize = 4;  // not a CURSORINFO
  EXPECT_FALSE(GetCursorInfo(&info));
}

TEST_F(WindowCalls, AMessageBoxAlwaysWritesToStandardError) {
  // With a display a box would open and wait for the user, so both display variables are taken
  // away.
  test::ScopedEnv noDisplay("DISPLAY", nullptr);
  test::ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
  EXPECT_FALSE(HasDisplay());
  testing::internal::CaptureStderr();
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "Could not create Engine!", "Startup error", MB_ICONERROR));
  EXPECT_EQ(IDOK, MessageBoxW(nullptr, u"Für dich", u"Error", MB_ICONERROR));
  EXPECT_EQ("Startup error: Could not create Engine!\nError: Für dich\n", testing::internal::GetCapturedStderr());
}

// A later instance reaches the first one's window through the runtime folder's socket.
TEST_F(WindowCalls, ALaterInstanceRaisesAndRestoresTheFirstInstancesWindow) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("qex-window-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The runtime folder is refused unless it is closed to other users.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.c_str());
  const char* name = "Tarrow {00000000-1111-2222-3333-444444444444}";

  EXPECT_EQ(nullptr, ReadFirstInstanceWindow(name));  // no window stored yet
  ASSERT_TRUE(StoreFirstInstanceWindow(name, m_Window));
  // The space in the name becomes an underscore in the file name; braces and dashes stay.
  EXPECT_TRUE(std::filesystem::exists(folder / "Tarrow_{00000000-1111-2222-3333-444444444444}.window"));

  // -1 means no answer yet. Atomic because the later thread writes it while this one reads it.
  std::atomic<int> answered{-1};
  std::thread later([&] {
    HWND first = ReadFirstInstanceWindow(name);
    if (!first) return;
    SetForegroundWindow(first);
    answered = IsIconic(first) ? 1 : 0;
    ShowWindow(first, SW_RESTORE);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Goes on pumping while the other thread works. If that thread finds no window, answered stays
  // -1, the loop ends after ten seconds and the comparison below fails.
  while (answered < 0 && std::chrono::steady_clock::now() < until) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  later.join();
  // The thread sets answered before its last ShowWindow, so the loop may end too early to see that
  // request; this pump runs after the join and takes what is left.
  Pump();
  EXPECT_EQ(IsIconic(m_Window) ? 1 : 0, answered.load());

  pwin32::DestroyWindow(m_Window);  // stops listening
  m_Window = nullptr;
  EXPECT_FALSE(std::filesystem::exists(folder / "Tarrow_{00000000-1111-2222-3333-444444444444}.window"));
  EXPECT_EQ(nullptr, ReadFirstInstanceWindow(name));
  std::filesystem::remove_all(folder);
}

}  // namespace
