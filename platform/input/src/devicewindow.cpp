// Message windows and per-thread message queues of the device-change window.
#include "platform/input/devicewindow.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sdlhost.h"

namespace pinput {
namespace {

struct Queue {
  std::deque<MSG> messages;
  std::condition_variable ready;
};

struct Window {
  WNDPROC procedure;
  DWORD thread;
};

// Never destroyed: windows may outlive the static destructors of the process.
struct Registry {
  std::mutex lock;
  std::map<std::string, WNDPROC> classes;
  std::map<HWND, Window> windows;
  std::map<DWORD, std::unique_ptr<Queue>> queues;
  std::uintptr_t nextHandle = 0x100;
};

Registry& Get() {
  static auto* registry = new Registry;
  return *registry;
}

// The calling thread's queue, created on first use (as a window call creates it).
Queue& OwnQueue(Registry& r) {
  auto& slot = r.queues[GetCurrentThreadId()];
  if (!slot) slot = std::make_unique<Queue>();
  return *slot;
}

void Post(Registry& r, DWORD thread, const MSG& message) {
  auto it = r.queues.find(thread);
  if (it == r.queues.end()) return;
  it->second->messages.push_back(message);
  it->second->ready.notify_all();
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) return 0;
  Registry& r = Get();
  std::lock_guard<std::mutex> guard(r.lock);
  OwnQueue(r);
  auto inserted = r.classes.emplace(windowClass->lpszClassName, windowClass->lpfnWndProc);
  if (!inserted.second) return 0;  // the class already exists
  return static_cast<ATOM>(0xC000 + r.classes.size());
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  Registry& r = Get();
  WNDPROC procedure = nullptr;
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    OwnQueue(r);
    auto it = className ? r.classes.find(className) : r.classes.end();
    if (it == r.classes.end()) return nullptr;
    procedure = it->second;
    window = reinterpret_cast<HWND>(r.nextHandle);
    r.nextHandle += 4;
  }
  CREATESTRUCTA create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                       windowName, className, exStyle};
  if (procedure(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0) return nullptr;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.windows[window] = Window{procedure, GetCurrentThreadId()};
  }
  if (procedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

BOOL DestroyWindow(HWND window) {
  Registry& r = Get();
  Window w{};
  {
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.windows.find(window);
    if (it == r.windows.end() || it->second.thread != GetCurrentThreadId()) return FALSE;
    w = it->second;
  }
  w.procedure(window, WM_DESTROY, 0, 0);
  w.procedure(window, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.windows.erase(window);
    auto q = r.queues.find(w.thread);
    if (q != r.queues.end()) std::erase_if(q->second->messages, [&](const MSG& m) { return m.hwnd == window; });
  }
  return TRUE;
}

BOOL GetMessageA(MSG* message, HWND, UINT, UINT) {
  Registry& r = Get();
  std::unique_lock<std::mutex> guard(r.lock);
  Queue& queue = OwnQueue(r);
  queue.ready.wait(guard, [&] { return !queue.messages.empty(); });
  *message = queue.messages.front();
  queue.messages.pop_front();
  return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* message) {
  if (!message || !message->hwnd) return 0;
  Registry& r = Get();
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.windows.find(message->hwnd);
    if (it == r.windows.end()) return 0;
    procedure = it->second.procedure;
  }
  return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

LRESULT DefWindowProcA(HWND, UINT message, WPARAM, LPARAM) { return message == WM_NCCREATE ? TRUE : 0; }

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  Registry& r = Get();
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.queues.find(threadId) == r.queues.end()) return FALSE;
  Post(r, threadId, MSG{nullptr, message, wParam, lParam, 0, {0, 0}});
  return TRUE;
}

namespace windows {

void BroadcastDeviceChange() {
  Registry& r = Get();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const auto& [handle, window] : r.windows)
    Post(r, window.thread, MSG{handle, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, 0, {0, 0}});
}

}  // namespace windows
}  // namespace pinput
