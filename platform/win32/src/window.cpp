// Windows over SDL2: each window is a message window of the input stand-in's queues
// (classes, procedures, posting) with an SDL window attached; the pump turns SDL's
// window events into messages.
#include "platform/win32/winuser.h"

#include <SDL2/SDL.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/win32/firstinstance.h"

namespace pwin32 {

namespace {

// Fixed size of the window table. CreateWindowExA fails with "too many windows" while all eight
// records are in use, and DestroyWindow frees a record for reuse.
constexpr int kMaxWindows = 8;

// Pairs a message window's handle with its SDL window. A null handle marks a free slot, so a
// record must be cleared as a whole when its window goes.
struct WindowRecord {
  HWND handle;
  SDL_Window* sdl;
};

WindowRecord g_Windows[kMaxWindows];
HWND g_LastShown = nullptr;
int g_CursorCount = 0;
char g_WindowFailure[256] = {};
// Two flags for one signal: the pump clears this one once it has posted the close messages, while
// g_QuitSignalReceived stays set for QuitSignalReceived.
volatile sig_atomic_t g_QuitSignal = 0;
volatile sig_atomic_t g_QuitSignalReceived = 0;

// Runs as a signal handler, so it only stores to sig_atomic_t flags; posting messages from here
// could interrupt the queues halfway through a change. PumpSdlEvents does the posting later.
void OnQuitSignal(int) {
  g_QuitSignal = 1;
  g_QuitSignalReceived = 1;
}

}  // namespace

void CatchQuitSignals() {
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    // Takes over only a signal that still has its default action. One that is ignored or already
    // handled stays as it is, which also makes repeated calls harmless to an installed handler.
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

bool QuitSignalReceived() { return g_QuitSignalReceived != 0; }

const char* LastWindowFailure() { return g_WindowFailure; }

namespace {

WindowRecord* Find(HWND window) {
  // Free slots hold a null handle, so without this test a null window would match the first free
  // record.
  if (!window) return nullptr;
  for (WindowRecord& w : g_Windows)
    if (w.handle == window) return &w;
  return nullptr;
}

SDL_Window* SdlOf(HWND window) {
  const WindowRecord* w = Find(window);
  return w ? w->sdl : nullptr;
}

// Maps the window id carried by an SDL event back to a handle. The result is null for a window
// that has no record, such as one destroyed while its events were still queued.
HWND HandleOfSdlId(Uint32 id) {
  for (const WindowRecord& w : g_Windows)
    if (w.handle && w.sdl && SDL_GetWindowID(w.sdl) == id) return w.handle;
  return nullptr;
}

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as not set.
  return value && value[0];
}

// Starts SDL's video once: without a display (no DISPLAY or WAYLAND_DISPLAY) and no
// driver chosen by the environment, the offscreen driver. A display that is named but does
// not open is a failure: a window put offscreen instead would run unseen until killed.
bool EnsureVideo() {
  // The driver is settled when video starts. It is chosen again only after DestroyWindow has shut
  // video down with the last window.
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  // Presenting fills the window's surface in memory: no graphics driver is loaded for it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (EnvSet("SDL_VIDEODRIVER")) return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  // A named display is opened by its own driver only: SDL would otherwise go on to the
  // offscreen driver by itself.
  bool named = false;
  // X11 is tried before Wayland. With both variables set and X11 failing, the loop goes on to
  // Wayland; with only DISPLAY set, the same failure ends in false.
  for (const auto& [variable, driver] : {std::pair{"DISPLAY", "x11"}, std::pair{"WAYLAND_DISPLAY", "wayland"}}) {
    if (!EnvSet(variable)) continue;
    named = true;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
  }
  if (named) return false;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// Why video did not start: the display named by the environment, or the driver.
void DescribeVideoFailure() {
  // Reads SDL's error text left by the failed start, so this must run directly after EnsureVideo
  // returns false.
  const char* error = SDL_GetError();
  if (!EnvSet("SDL_VIDEODRIVER") && (EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY"))) {
    const bool x11 = EnvSet("DISPLAY");
    std::snprintf(g_WindowFailure, sizeof(g_WindowFailure), "the display %s=\"%s\" cannot be opened: %s",
                  x11 ? "DISPLAY" : "WAYLAND_DISPLAY", std::getenv(x11 ? "DISPLAY" : "WAYLAND_DISPLAY"), error);
    return;
  }
  std::snprintf(g_WindowFailure, sizeof(g_WindowFailure), "no video driver: %s", error);
}

// Without a display no window ever has the focus: the last window shown counts as active.
HWND ActiveWindow() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
  // g_LastShown is checked against the table, so a handle without a record is never reported as
  // active.
  if (!HasDisplay()) return Find(g_LastShown) ? g_LastShown : nullptr;
  SDL_Window* focus = SDL_GetKeyboardFocus();
  return focus ? HandleOfSdlId(SDL_GetWindowID(focus)) : nullptr;
}

BOOL PostToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return pinput::PostMessageA(window, message, wParam, lParam);
}

// The table that CreateWindowExA hands to SetWindowCalls. Only its address is passed, so it has to
// live as long as the program.
const WindowCalls kWindowCalls = {ActiveWindow, PostToWindow};

void PostCursorMessage(HWND window, LONG hitTest) {
  pinput::PostMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), hitTest);
}

// SDL's window events and its quit request become messages; keyboard, text and mouse
// events are read as states by the input layer and leave the queue here.
void PostCloseToEveryWindow() {
  for (const WindowRecord& w : g_Windows)
    if (w.handle) pinput::PostMessageA(w.handle, WM_CLOSE, 0, 0);
}

// Runs at the start of each PeekMessageA. Signals are handled before the video check because they
// do not depend on SDL.
void PumpSdlEvents() {
  // A signal that came before any window waits for the first one.
  bool anyWindow = false;
  for (const WindowRecord& w : g_Windows) anyWindow = anyWindow || w.handle;
  if (g_QuitSignal && anyWindow) {
    // Cleared before posting, so a signal that arrives during the posting sets it again and is
    // served by the next pump.
    g_QuitSignal = 0;
    PostCloseToEveryWindow();
  }
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  // SDL_PeepEvents only reads SDL's queue, so the system's events have to be gathered into it
  // first.
  SDL_PumpEvents();
  SDL_Event events[16];
  int count;
  while ((count = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_QUIT, SDL_QUIT)) > 0) PostCloseToEveryWindow();
  // Takes events in batches of up to 16 until none are left: 20 waiting events come as 16, then 4,
  // and a count of 0 ends the loop. An error gives a negative count and ends it too.
  while ((count = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT)) > 0) {
    for (int i = 0; i < count; ++i) {
      HWND window = HandleOfSdlId(events[i].window.windowID);
      if (!window) continue;
      switch (events[i].window.event) {
        case SDL_WINDOWEVENT_CLOSE: pinput::PostMessageA(window, WM_CLOSE, 0, 0); break;
        case SDL_WINDOWEVENT_ENTER: PostCursorMessage(window, HTCLIENT); break;
        case SDL_WINDOWEVENT_LEAVE: PostCursorMessage(window, HTNOWHERE); break;
        default: break;
      }
    }
  }
  SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL);
}

// Converts UTF-16 to UTF-8 one code point at a time; null text gives an empty string.
std::string Utf8Of(const char16_t* text) {
  std::string out;
  if (!text) return out;
  for (const char16_t* p = text; *p; ++p) {
    char32_t c = *p;
    // A high surrogate followed by a low one forms a single code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80. At the last unit p[1] is the
    // terminating zero, which fails the range test.
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c < 0xE000) {
      // A surrogate without its partner becomes the replacement character, since UTF-8 cannot
      // encode it.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The lead byte holds the bits above the low six, and each following byte holds six more:
      // U+00E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

HICON LoadIconA(HINSTANCE, const char*) {
  // Its address serves as a non-null icon handle, the same one for each call.
  static int icon;
  return &icon;
}

ATOM RegisterClassA(const WNDCLASSA* windowClass) { return pinput::RegisterClassA(windowClass); }

// Builds the SDL window first, then the message window, and stores the record only when both
// exist. Until then lookups by handle do not find the window. Each failure returns null and leaves
// its reason for LastWindowFailure.
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  WindowRecord* slot = nullptr;
  for (WindowRecord& w : g_Windows)
    if (!w.handle) {
      slot = &w;
      break;
    }
  // Forgets the previous failure, so the text is empty after a successful call.
  g_WindowFailure[0] = 0;
  if (!slot || width <= 0 || height <= 0) {
    std::snprintf(g_WindowFailure, sizeof(g_WindowFailure), "%s", !slot ? "too many windows" : "an empty window size");
    return nullptr;
  }
  if (!EnsureVideo()) {
    DescribeVideoFailure();
    return nullptr;
  }
  // The window stays hidden until ShowWindow is called, whatever visibility the style asks for.
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (style & WS_POPUP) flags |= SDL_WINDOW_BORDERLESS;
  SDL_Window* sdl = SDL_CreateWindow(windowName ? windowName : "", x, y, width, height, flags);
  if (!sdl) {
    std::snprintf(g_WindowFailure, sizeof(g_WindowFailure), "%s", SDL_GetError());
    return nullptr;
  }
  HWND window =
      pinput::CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
  if (!window) {
    // Without a message window no record will refer to the SDL window, so it has to be destroyed
    // here.
    SDL_DestroyWindow(sdl);
    std::snprintf(g_WindowFailure, sizeof(g_WindowFailure), "the window class is not registered");
    return nullptr;
  }
  *slot = WindowRecord{window, sdl};
  SetWindowCalls(&kWindowCalls);
  CatchQuitSignals();
  return window;
}

BOOL DestroyWindow(HWND window) {
  WindowRecord* w = Find(window);
  // A handle without a record has no SDL window and goes straight to the message queues.
  if (!w) return pinput::DestroyWindow(window);
  // Saved first because clearing the record loses the pointer. With the record cleared before the
  // calls below, a lookup made during them no longer finds the window, and the SDL window is
  // destroyed last.
  SDL_Window* sdl = w->sdl;
  *w = WindowRecord{};
  if (g_LastShown == window) g_LastShown = nullptr;
  ReleaseFirstInstanceWindow(window);
  const BOOL destroyed = pinput::DestroyWindow(window);
  SDL_DestroyWindow(sdl);
  // SDL's video runs while windows exist: its drivers' libraries go with the last one.
  bool last = true;
  for (const WindowRecord& other : g_Windows) last = last && !other.handle;
  if (last && SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return destroyed;
}

// Leaves the rectangle unchanged: SDL window sizes already describe the client area, without the
// frame.
BOOL AdjustWindowRect(RECT* rect, DWORD, BOOL) { return rect ? TRUE : FALSE; }

// Reports the size of SDL's first display, starting video if needed so that it also works before
// any window exists. Other indexes and failures give 0.
int GetSystemMetrics(int index) {
  if (index != SM_CXSCREEN && index != SM_CYSCREEN) return 0;
  SDL_DisplayMode mode;
  if (!EnsureVideo() || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 0;
  return index == SM_CXSCREEN ? mode.w : mode.h;
}

// Returns whether the window was visible before the call, not whether the command succeeded.
BOOL ShowWindow(HWND window, int command) {
  BOOL remote = FALSE;
  // When RemoteWindowRequest takes the request, its answer is final and the local table is not
  // consulted.
  if (command == SW_RESTORE && RemoteWindowRequest(window, 'R', &remote)) return remote;
  SDL_Window* sdl = SdlOf(window);
  if (!sdl) return FALSE;
  const BOOL wasVisible = (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) ? TRUE : FALSE;
  switch (command) {
    case SW_HIDE: SDL_HideWindow(sdl); break;
    case SW_MINIMIZE: SDL_MinimizeWindow(sdl); break;
    case SW_RESTORE: SDL_RestoreWindow(sdl); break;
    default:
      SDL_ShowWindow(sdl);
      // Showing does not undo minimizing, so the window is restored as well.
      SDL_RestoreWindow(sdl);
      g_LastShown = window;
      break;
  }
  return wasVisible;
}

BOOL IsIconic(HWND window) {
  BOOL remote = FALSE;
  if (RemoteWindowRequest(window, 'I', &remote)) return remote;
  SDL_Window* sdl = SdlOf(window);
  return sdl && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_MINIMIZED) ? TRUE : FALSE;
}

BOOL IsWindow(HWND window) { return window && Find(window) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND window) {
  SDL_Window* sdl = SdlOf(window);
  return sdl && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND window) {
  BOOL remote = FALSE;
  if (RemoteWindowRequest(window, 'F', &remote)) return remote;
  SDL_Window* sdl = SdlOf(window);
  if (!sdl) return FALSE;
  SDL_RaiseWindow(sdl);
  return TRUE;
}

BOOL SetWindowTextA(HWND window, const char* text) {
  SDL_Window* sdl = SdlOf(window);
  if (!sdl) return FALSE;
  SDL_SetWindowTitle(sdl, text ? text : "");
  return TRUE;
}

int GetWindowTextA(HWND window, char* buffer, int size) {
  SDL_Window* sdl = SdlOf(window);
  if (!buffer || size <= 0) return 0;
  // Emptied before the window is looked up, so an unknown window yields an empty string as well as
  // 0.
  buffer[0] = 0;
  if (!sdl) return 0;
  const int n = std::snprintf(buffer, static_cast<size_t>(size), "%s", SDL_GetWindowTitle(sdl));
  // snprintf returns the full title length even when it cuts the text: a title of 10 characters in
  // a buffer of 8 returns 10, but 7 were stored, so 7 is the answer.
  return n < size ? n : size - 1;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  SDL_Window* sdl = SdlOf(window);
  if (!sdl || !rect) return FALSE;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(sdl, &x, &y);
  // Right and bottom are exclusive: x = 100 and a width of 640 give right = 740. SDL's position
  // and size leave out the window frame.
  SDL_GetWindowSize(sdl, &w, &h);
  *rect = RECT{x, y, x + w, y + h};
  return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  SDL_Window* sdl = SdlOf(window);
  if (!sdl || !rect) return FALSE;
  int w = 0, h = 0;
  // A minimized window reports an empty client area instead of the size it will have once
  // restored.
  if (!(SDL_GetWindowFlags(sdl) & SDL_WINDOW_MINIMIZED)) SDL_GetWindowSize(sdl, &w, &h);
  *rect = RECT{0, 0, w, h};
  return TRUE;
}

// Gathers outside events before looking in the queue, so a close request found by this pump can be
// returned by this same call. The window and filter arguments limit only the final lookup, not the
// pump.
BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  PumpSdlEvents();
  ServeFirstInstanceRequests();
  return pinput::PeekMessageA(message, window, filterMin, filterMax, remove);
}

BOOL TranslateMessage(const MSG* message) { return pinput::TranslateMessage(message); }
LRESULT DispatchMessageA(const MSG* message) { return pinput::DispatchMessageA(message); }

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return pinput::SendMessageA(window, message, wParam, lParam);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // Goes through the DestroyWindow above, so the record and the SDL window go together with the
    // message window.
    pwin32::DestroyWindow(window);
    return 0;
  }
  return pinput::DefWindowProcA(window, message, wParam, lParam);
}

BOOL GetCursorInfo(CURSORINFO* info) {
  // The caller must set cbSize before the call; any other size is refused and nothing is written.
  if (!info || info->cbSize != sizeof(CURSORINFO)) return FALSE;
  info->flags = g_CursorCount >= 0 ? CURSOR_SHOWING : 0;
  info->hCursor = nullptr;
  info->ptScreenPos = POINT{0, 0};
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_GetGlobalMouseState(&info->ptScreenPos.x, &info->ptScreenPos.y);
  return TRUE;
}

int ShowCursor(BOOL show) {
  // Shows and hides are counted, and the cursor is visible from 0 up: two hides give -2, one show
  // gives -1 and still hidden, a second show gives 0 and visible.
  g_CursorCount += show ? 1 : -1;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(g_CursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return g_CursorCount;
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  // Written to the error stream first, so the text is not lost when no box can be shown. The
  // result is IDOK whatever buttons the type asks for.
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  if (HasDisplay()) {
    const Uint32 kind = (type & MB_ICONERROR) ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    SDL_ShowSimpleMessageBox(kind, caption ? caption : "", text ? text : "", SdlOf(owner));
  }
  return IDOK;
}

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
  // The temporary strings live until the end of this full expression, so both pointers stay valid
  // during the call.
  return MessageBoxA(owner, Utf8Of(text).c_str(), Utf8Of(caption).c_str(), type);
}

void* SdlWindowOf(HWND window) { return SdlOf(window); }

// Once video runs, the driver in use decides. Before that the answer is predicted from the
// environment, where a chosen offscreen or dummy driver outweighs a named display.
bool HasDisplay() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
  }
  if (EnvSet("SDL_VIDEODRIVER")) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) return false;
  }
  return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

}  // namespace pwin32
