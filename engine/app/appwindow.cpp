// The main window, the display record, the window procedure and the main loop.
#include <atomic>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/app/appshell.h"
#include "engine/app/displayservice.h"
#include "engine/app/enginecreation.h"
#include "engine/app/engineoptions.h"
#include "engine/app/services/savegame.h"
#include "engine/app/services/steamplatform.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/shaders/grd_shadercompile.h"
#include "engine/io/input.h"
#include "engine/world/worldmanager.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/win32/winuser.h"

namespace {

// Raised by the window procedure on WM_CLOSE and read by AppMainLoop at the end of a pass, where
// it turns into g_Quitting. The two are separate so that the pass that receives the close still
// runs its frame as usual.
bool g_CloseRequested = false;
std::atomic<bool> g_Quitting{false};  // the boot thread reads it too
// Raised at the top of each pass of AppMainLoop, so the first frame runs with the value 1.
s32 g_FrameCounter = 0;
MainLoopSeams g_LoopSeams;

pwin32::LRESULT WindowProcThunk(pwin32::HWND window, pwin32::UINT message, pwin32::WPARAM wParam,
                                pwin32::LPARAM lParam) {
  return AppWindowProc(window, message, wParam, lParam);
}

// The graphics device asks the window layer which window is active; presenting draws into
// the SDL window of the device window.
void* ActiveWindowHook() { return pwin32::GetActiveWindow(); }
void* SdlWindowOfHandle(pinput::HWND window) { return pwin32::SdlWindowOf(window); }

// A seam, when set, replaces the save interface altogether. With no interface at all, no save
// counts as running, so quitting is not held up.
bool SaveRunning() {
  if (g_LoopSeams.isSaveRunning) return g_LoopSeams.isSaveRunning();
  savegame::SaveInterface* saves = savegame::GetInterface();
  return saves && saves->IsSaveRunning();
}

}  // namespace

void* GetMainWindow() { return MainWindow; }

void* CreateMainWindow(void* instance) {
  auto* module = static_cast<pwin32::HINSTANCE>(instance);
  pwin32::WNDCLASSA windowClass{};
  windowClass.style = 0;
  windowClass.lpfnWndProc = WindowProcThunk;
  windowClass.hInstance = module;
  windowClass.hIcon = pwin32::LoadIconA(module, reinterpret_cast<const char*>(1));
  windowClass.lpszClassName = "Qex";
  pwin32::RegisterClassA(&windowClass);

  // -1 means that no size was chosen, and each dimension falls back on its own.
  const s32 width = ScreenWidth == -1 ? 1280 : ScreenWidth;
  const s32 height = ScreenHeight == -1 ? 720 : ScreenHeight;
  const pwin32::DWORD style =
      FullScreenMode ? pwin32::WS_POPUP : (pwin32::WS_CAPTION | pwin32::WS_SYSMENU | pwin32::WS_MINIMIZEBOX);
  // The rectangle holds inclusive edges, hence the -1 here and the +1 below. For a width of 1280
  // it spans 0 to 1279; a frame of 3 pixels on each side makes that -3 to 1282, and 1282 + 3 + 1
  // gives 1286.
  pwin32::RECT rect{0, 0, width - 1, height - 1};
  pwin32::AdjustWindowRect(&rect, style, pwin32::FALSE);
  const s32 windowWidth = rect.right - rect.left + 1;
  const s32 windowHeight = rect.bottom - rect.top + 1;
  // Centres the outer window: on a screen 1920 wide, a window of 1286 starts at 317. A window
  // larger than the screen gets a negative position.
  const s32 x = (pwin32::GetSystemMetrics(pwin32::SM_CXSCREEN) - windowWidth) / 2;
  const s32 y = (pwin32::GetSystemMetrics(pwin32::SM_CYSCREEN) - windowHeight) / 2;
  MainWindow = pwin32::CreateWindowExA(0, "Qex", "Qex", style, x, y, windowWidth, windowHeight, nullptr, nullptr,
                                         module, nullptr);
  pd3d9::control::SetWindowResolver(SdlWindowOfHandle);
  return MainWindow;
}

// Needs MainWindow, so CreateMainWindow comes first. The hooks and seams are installed before
// GRD_Create, so they are in place while the device is being made. Returns 0 when the device
// cannot be created, and 1 otherwise.
s32 CreateDisplayDevice() {
  static const GRD_PlatformHooks kHooks = {nullptr, ActiveWindowHook, nullptr};
  GRD_SetPlatformHooks(&kHooks);
  // The renderer skips the frames of a window that is gone.
  RX3_GetRendererSeams().isWindow = [](void* window) {
    return pwin32::IsWindow(static_cast<pwin32::HWND>(window)) != pwin32::FALSE;
  };
  RX3_GetRendererSeams().clientSize = [](void* window, u32* width, u32* height) {
    pwin32::RECT rect{};
    // On failure the outputs are left unwritten, so the caller must test the result before using
    // them.
    if (!pwin32::GetClientRect(static_cast<pwin32::HWND>(window), &rect)) return false;
    *width = static_cast<u32>(rect.right - rect.left);
    *height = static_cast<u32>(rect.bottom - rect.top);
    return true;
  };
  // The graphics stand-in keeps a call log for tests; a running program must not grow it
  // every frame.
  pd3d9::control::SetCallLogEnabled(false);
  // The "shaderlog" option: each shader compilation is reported to the log.
  GRD_SetShaderLogLevel(ShaderLogLevel);
  u32 largestWidth = 0;
  u32 largestHeight = 0;
  GRD_GetBestDisplayMode(&largestWidth, &largestHeight);
  GRD_DeviceSettings settings{};
  FillDeviceSettings(&settings, MainWindow, largestWidth, largestHeight);
  if (!GRD_Create(settings)) return 0;
  // A full-screen device takes over its window and makes it the active one; the stand-in
  // device does not, so the window layer shows it here. Otherwise the device would count
  // as lost and every frame would be skipped.
  if (FullScreenMode && MainWindow) pwin32::ShowWindow(MainWindow, pwin32::SW_SHOWNORMAL);
  return 1;
}

void SetMainWindowTitle() { pwin32::SetWindowTextA(MainWindow, "Tarro"); }

// Handles the few messages the game cares about, then passes them on to the default procedure. The
// exception is the swallowed menu key, which returns early.
std::intptr_t AppWindowProc(void* handle, u32 message, std::uintptr_t wParam, std::intptr_t lParam) {
  auto* window = static_cast<pwin32::HWND>(handle);
  switch (message) {
    case pwin32::WM_CLOSE:
      g_CloseRequested = true;
      break;
    case pwin32::WM_SETCURSOR: {
      pwin32::CURSORINFO cursor{};
      cursor.cbSize = sizeof(cursor);
      pwin32::GetCursorInfo(&cursor);
      // The low word of lParam is the hit-test code, which tells the client area from the frame
      // and caption.
      const bool inClient = (lParam & 0xFFFF) == pwin32::HTCLIENT;
      // ShowCursor moves a counter rather than setting a state. It is called only when the present
      // state is the wrong one; otherwise repeated WM_SETCURSOR messages would push the counter
      // ever further from zero.
      if (inClient && cursor.flags == pwin32::CURSOR_SHOWING) pwin32::ShowCursor(pwin32::FALSE);
      else if (!inClient && cursor.flags == 0) pwin32::ShowCursor(pwin32::TRUE);
      break;
    }
    case pwin32::WM_SYSCOMMAND:
      // Alt or F10 pressed alone arrives with a zero lParam. Passing it on would put the window
      // into menu mode and take the keyboard from the game.
      if (wParam == pwin32::SC_KEYMENU && lParam == 0) return 0;
      break;
    default:
      break;
  }
  const std::intptr_t result = pwin32::DefWindowProcA(window, message, wParam, lParam);
  // Cleared only after the default procedure has run. From then on GetMainWindow returns null, and
  // the main loop no longer has a window to clip the mouse to.
  if (message == pwin32::WM_CLOSE && window == MainWindow) MainWindow = nullptr;  // closing destroyed it
  return result;
}

// Becomes true at the end of the pass that saw the close, not at the moment WM_CLOSE arrives.
bool AppIsQuitting() { return g_Quitting; }
s32 AppFrameCounter() { return g_FrameCounter; }

void CatchTerminationRequests() { pwin32::CatchQuitSignals(); }

bool TerminationRequested() { return pwin32::QuitSignalReceived(); }

// Each pass drains the messages, updates the mouse clip, runs one world frame and then decides
// about quitting. Shutdown runs once, after the loop has ended.
void AppMainLoop() {
  for (;;) {
    ++g_FrameCounter;
    pwin32::MSG message;
    while (pwin32::PeekMessageA(&message, nullptr, 0, 0, pwin32::PM_REMOVE)) {
      pwin32::TranslateMessage(&message);
      pwin32::DispatchMessageA(&message);
    }
    pwin32::RECT rect{};
    // Taken anew every frame, so the clip follows a window that was moved. When the call fails,
    // the last clip stays.
    if (pwin32::GetWindowRect(MainWindow, &rect)) io::MouseClipSet(rect.left, rect.top, rect.right, rect.bottom);
    WorldManager::Get().RunFrame();
    const bool closeAsked = g_LoopSeams.afterFrame && !g_LoopSeams.afterFrame();
    // A limit of -1 means none. With a limit of 3 and no Steam platform, pass 3 posts WM_CLOSE,
    // pass 4 dispatches it and raises g_Quitting at its end, and pass 5 leaves the loop after its
    // frame if no save is running.
    if (closeAsked || (FrameLimit != -1 && g_FrameCounter >= FrameLimit)) {
      if (platform::SteamPlatform* steam = platform::GetSteamPlatform()) steam->RequestQuit();
      else pwin32::PostMessageA(MainWindow, pwin32::WM_CLOSE, 0, 0);
    }
    // Tested before g_Quitting is raised below, so at least one more full frame runs with the flag
    // visible to other threads. While a save is running, frames go on until it has finished.
    if (g_Quitting && !SaveRunning()) break;
    if (g_CloseRequested) g_Quitting = true;
  }
  if (g_LoopSeams.shutdown) g_LoopSeams.shutdown();
  else AppShutdown();
}

// An index outside 1 to 7 gives 0, so a caller that divides by the result must rule that out
// first.
f32 AspectRatioOfIndex(u32 index) {
  switch (index) {
    case 1: return 4.0f / 3.0f;
    case 2: return 2.4f;
    case 3: return 16.0f / 9.0f;
    case 4: return 1.6f;
    case 5: return 1.25f;
    case 6: return 1.0f;
    case 7: return 1.5f;
    default: return 0.0f;
  }
}

void SetMainLoopSeams(const MainLoopSeams& seams) { g_LoopSeams = seams; }

// Leaves the seams installed; they are changed only through SetMainLoopSeams.
void ResetMainLoopState() {
  g_CloseRequested = false;
  g_Quitting = false;
  g_FrameCounter = 0;
}
