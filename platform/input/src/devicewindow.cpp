// Message windows and per-thread message queues of the device-change window.
// Everything lives in fixed static tables: the window calls run on a thread that
// the core library starts before the program's operator new can serve anything.
#include "platform/input/devicewindow.h"

#include <pthread.h>

#include <cstring>

#include "sdlhost.h"

namespace pinput {
namespace {

// Carries messages to window procedures, either at once or through one queue per thread. A post
// finds the window's thread and pushes onto that thread's queue, GetMessageA sleeps until
// something is there, and DispatchMessageA looks the procedure up and calls it. A thread can be
// posted to only once it has a queue, which RegisterClassA, CreateWindowExA, GetMessageA and
// PeekMessageA make. One mutex guards all the tables. It is released before a window procedure
// runs, because the procedure may call back into these functions.
constexpr int kMaxClasses = 16;
constexpr int kMaxWindows = 32;
constexpr int kMaxQueues = 32;
constexpr int kQueueLength = 64;
constexpr std::size_t kClassNameSize = 64;

// An entry with a null procedure is free.
struct WindowClass {
  char name[kClassNameSize];
  WNDPROC procedure;
};

struct Window {
  HWND handle;
  WNDPROC procedure;
  DWORD thread;
};

// A ring buffer: head is the oldest message and count the number waiting. With head 62 and count 3
// the messages sit in slots 62, 63 and 0, and the next goes to slot 1.
struct Queue {
  DWORD thread;  // 0: free
  // Stays true when the slot is freed, so a later thread reuses the condition variable instead of
  // initialising it twice.
  bool condReady;
  pthread_cond_t ready;
  MSG messages[kQueueLength];
  int head, count;
};

// Not recursive: a thread that holds it must not lock it again. FindQueue, OwnQueue, Push and
// FindWindow take no lock themselves and rely on the caller's Guard.
pthread_mutex_t g_Lock = PTHREAD_MUTEX_INITIALIZER;
WindowClass g_Classes[kMaxClasses];
Window g_Windows[kMaxWindows];
Queue g_Queues[kMaxQueues];
// Handles start above zero and are not handed out again when a window goes, so an old handle does
// not match a newer window.
std::uintptr_t g_NextHandle = 0x100;

struct Guard {
  Guard() { pthread_mutex_lock(&g_Lock); }
  ~Guard() { pthread_mutex_unlock(&g_Lock); }
};

Queue* FindQueue(DWORD thread) {
  for (Queue& q : g_Queues)
    if (q.thread == thread) return &q;
  return nullptr;
}

// Frees the calling thread's queue when the thread ends.
struct QueueRelease {
  // Set by OwnQueue. That access also brings the thread's own copy into being, which is what makes
  // the destructor run at thread exit.
  bool armed = false;
  ~QueueRelease() {
    if (!armed) return;
    Guard guard;
    if (Queue* q = FindQueue(GetCurrentThreadId())) {
      q->thread = 0;
      q->count = 0;
    }
  }
};
thread_local QueueRelease t_QueueRelease;

// The calling thread's queue, made on first use (as any window call makes it).
Queue* OwnQueue() {
  const DWORD self = GetCurrentThreadId();
  if (Queue* q = FindQueue(self)) return q;
  for (Queue& q : g_Queues) {
    if (q.thread != 0) continue;
    if (!q.condReady) {
      pthread_cond_init(&q.ready, nullptr);
      q.condReady = true;
    }
    q.thread = self;
    q.head = q.count = 0;
    t_QueueRelease.armed = true;
    return &q;
  }
  return nullptr;
}

// A full queue refuses the new message and keeps the older ones.
bool Push(Queue* q, const MSG& message) {
  if (!q || q->count == kQueueLength) return false;
  q->messages[(q->head + q->count) % kQueueLength] = message;
  ++q->count;
  pthread_cond_broadcast(&q->ready);
  return true;
}

Window* FindWindow(HWND handle) {
  for (Window& w : g_Windows)
    if (w.handle && w.handle == handle) return &w;
  return nullptr;
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) return 0;
  if (std::strlen(windowClass->lpszClassName) >= kClassNameSize) return 0;
  Guard guard;
  OwnQueue();
  for (const WindowClass& c : g_Classes)
    if (c.procedure && std::strcmp(c.name, windowClass->lpszClassName) == 0) return 0;  // already there
  for (int i = 0; i < kMaxClasses; ++i) {
    WindowClass& c = g_Classes[i];
    if (c.procedure) continue;
    std::strcpy(c.name, windowClass->lpszClassName);
    c.procedure = windowClass->lpfnWndProc;
    // The atom comes from the table slot: slot 3 answers 0xC003. It is never 0, which means
    // failure.
    return static_cast<ATOM>(0xC000 + i);
  }
  return 0;
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  WNDPROC procedure = nullptr;
  HWND window = nullptr;
  {
    Guard guard;
    OwnQueue();
    for (const WindowClass& c : g_Classes)
      if (c.procedure && className && std::strcmp(c.name, className) == 0) procedure = c.procedure;
    if (!procedure) return nullptr;
    window = reinterpret_cast<HWND>(g_NextHandle);
    g_NextHandle += 4;
  }
  CREATESTRUCTA create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                       windowName, className, exStyle};
  // The window is not in the table yet, so a post or send to its handle from inside WM_NCCREATE
  // finds nothing. A zero answer abandons the creation with nothing to undo.
  if (procedure(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0) return nullptr;
  {
    Guard guard;
    Window* slot = nullptr;
    for (Window& w : g_Windows)
      if (!w.handle) {
        slot = &w;
        break;
      }
    if (!slot) return nullptr;
    *slot = Window{window, procedure, GetCurrentThreadId()};
  }
  // By now the handle can be found. An answer of -1 takes the window out again, and the procedure
  // then also gets WM_DESTROY and WM_NCDESTROY.
  if (procedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

BOOL DestroyWindow(HWND window) {
  Window w{};
  {
    Guard guard;
    Window* found = FindWindow(window);
    // Only the thread that made the window may destroy it.
    if (!found || found->thread != GetCurrentThreadId()) return FALSE;
    w = *found;
  }
  w.procedure(window, WM_DESTROY, 0, 0);
  w.procedure(window, WM_NCDESTROY, 0, 0);
  Guard guard;
  // Looked up again because the lock was free while the procedure ran, and the entry may have gone
  // meanwhile.
  if (Window* found = FindWindow(window)) *found = Window{};
  // Messages still queued for the window go with it.
  if (Queue* q = FindQueue(w.thread)) {
    // Closes the gaps in place. The write position never passes the read position: of four
    // messages with the second and fourth dropped, the first and third end up in places 0 and 1.
    int kept = 0;
    for (int i = 0; i < q->count; ++i) {
      const MSG m = q->messages[(q->head + i) % kQueueLength];
      if (m.hwnd != window) q->messages[(q->head + kept++) % kQueueLength] = m;
    }
    q->count = kept;
  }
  return TRUE;
}

BOOL GetMessageA(MSG* message, HWND, UINT, UINT) {
  Guard guard;
  Queue* q = OwnQueue();
  // The wait below gives up the mutex while it sleeps, so posters can get in, and it checks the
  // count again after each wake-up.
  if (!q) return -1;
  while (q->count == 0) pthread_cond_wait(&q->ready, &g_Lock);
  *message = q->messages[q->head];
  q->head = (q->head + 1) % kQueueLength;
  --q->count;
  return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* message) {
  if (!message || !message->hwnd) return 0;
  WNDPROC procedure = nullptr;
  {
    Guard guard;
    Window* w = FindWindow(message->hwnd);
    // The window may have been destroyed after the message was taken from the queue.
    if (!w) return 0;
    procedure = w->procedure;
  }
  return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

LRESULT DefWindowProcA(HWND, UINT message, WPARAM, LPARAM) { return message == WM_NCCREATE ? TRUE : 0; }

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  Guard guard;
  return Push(FindQueue(threadId), MSG{nullptr, message, wParam, lParam, 0, {0, 0}}) ? TRUE : FALSE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Guard guard;
  const Window* w = FindWindow(window);
  if (!w) return FALSE;
  return Push(FindQueue(w->thread), MSG{window, message, wParam, lParam, 0, {0, 0}}) ? TRUE : FALSE;
}

BOOL PeekMessageA(MSG* message, HWND, UINT, UINT, UINT remove) {
  if (!message) return FALSE;
  Guard guard;
  Queue* q = OwnQueue();
  if (!q || q->count == 0) return FALSE;
  *message = q->messages[q->head];
  if (remove & PM_REMOVE) {
    q->head = (q->head + 1) % kQueueLength;
    --q->count;
  }
  return TRUE;
}

// Runs the procedure on the calling thread, whichever thread made the window, and passes the queue
// by.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = nullptr;
  {
    Guard guard;
    const Window* w = FindWindow(window);
    if (!w) return 0;
    procedure = w->procedure;
  }
  return procedure(window, message, wParam, lParam);
}

namespace windows {

void BroadcastDeviceChange() {
  Guard guard;
  for (const Window& w : g_Windows)
    if (w.handle) Push(FindQueue(w.thread), MSG{w.handle, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, 0, {0, 0}});
}

}  // namespace windows
}  // namespace pinput
