/*
 * Starts and stops SDL's game-controller subsystem by reference count and converts joystick ids to
 * GUIDs and back. The first Acquire installs an event watch, which announces joystick arrivals and
 * removals to the windows and passes the events it sees to the keyboard and mouse state. The last
 * Release removes the watch before it quits the subsystem. A process-wide mutex guards the count,
 * so Acquire and Release may come from different threads.
 */
#include "sdlhost.h"

#include "keyboardmouse_internal.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>

namespace pinput {

DWORD GetCurrentThreadId() {
  // Cached per thread, so the system call is made once for a thread however often it asks.
  static thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

HINSTANCE GetModuleHandleA(const char*) {
  // The address of a static gives a non-null handle that is the same for any module name.
  static char token;
  return reinterpret_cast<HINSTANCE>(&token);
}

namespace sdlhost {
namespace {

// Constant-initialised: usable at any time of the process, never destroyed.
pthread_mutex_t g_HostLock = PTHREAD_MUTEX_INITIALIZER;

struct HostGuard {
  HostGuard() { pthread_mutex_lock(&g_HostLock); }
  ~HostGuard() { pthread_mutex_unlock(&g_HostLock); }
};
int g_References = 0;

// Runs on the thread that adds the event to SDL's queue, which need not be the one that called
// Acquire. SDL ignores a watch's return value.
int DeviceWatch(void*, SDL_Event* event) {
  if (event->type == SDL_JOYDEVICEADDED || event->type == SDL_JOYDEVICEREMOVED) windows::BroadcastDeviceChange();
  keyboardmouse::OnSdlEvent(*event);
  return 0;
}

// The stand-ins read states directly; only device arrival and removal events matter.
void IgnoreStateEvents() {
  const Uint32 types[] = {SDL_JOYAXISMOTION, SDL_JOYBALLMOTION, SDL_JOYHATMOTION, SDL_JOYBUTTONDOWN,
                          SDL_JOYBUTTONUP, SDL_JOYBATTERYUPDATED, SDL_CONTROLLERAXISMOTION,
                          SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP, SDL_CONTROLLERTOUCHPADDOWN,
                          SDL_CONTROLLERTOUCHPADMOTION, SDL_CONTROLLERTOUCHPADUP, SDL_CONTROLLERSENSORUPDATE};
  for (Uint32 type : types) SDL_EventState(type, SDL_IGNORE);
}

}  // namespace

bool Acquire() {
  HostGuard guard;
  if (g_References == 0) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    IgnoreStateEvents();
    SDL_AddEventWatch(&DeviceWatch, nullptr);
  }
  ++g_References;
  return true;
}

void Release() {
  HostGuard guard;
  if (g_References == 0) return;
  if (--g_References == 0) {
    SDL_DelEventWatch(&DeviceWatch, nullptr);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
}

void Refresh() {
  if (SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_JoystickUpdate();
}

namespace {
constexpr BYTE kInstanceMark[8] = {'S', 'D', 'L', 'J', 'O', 'Y', 'I', 'N'};
constexpr BYTE kProductMark[8] = {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'};
}  // namespace

GUID InstanceGuid(SDL_JoystickID id) {
  GUID guid{static_cast<DWORD>(id), 0x5D1, 0x10, {}};
  for (int i = 0; i < 8; ++i) guid.Data4[i] = kInstanceMark[i];
  return guid;
}

bool InstanceIdFromGuid(const GUID& guid, SDL_JoystickID* id) {
  // Rebuilds the whole GUID from Data1 and compares all of it, so a GUID of another kind is
  // refused even if its Data1 looks like an id; *id is then left untouched.
  if (!(InstanceGuid(static_cast<SDL_JoystickID>(guid.Data1)) == guid)) return false;
  *id = static_cast<SDL_JoystickID>(guid.Data1);
  return true;
}

GUID ProductGuid(Uint16 vendor, Uint16 product) {
  // Product in the high half, vendor in the low: product 0x028E of vendor 0x045E gives Data1
  // 0x028E045E.
  GUID guid{(static_cast<DWORD>(product) << 16) | vendor, 0, 0, {}};
  for (int i = 0; i < 8; ++i) guid.Data4[i] = kProductMark[i];
  return guid;
}

bool IsXInputDevice(int deviceIndex) { return SDL_IsGameController(deviceIndex) == SDL_TRUE; }

}  // namespace sdlhost
}  // namespace pinput
