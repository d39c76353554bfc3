// The API's calls: the installed back end, and the callback registry that every back
// end shares. The null back end is a machine where the client is not running.
#include "platform/steam/steam_api.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace steam {

namespace {

class NullBackend final : public Backend {
 public:
  bool Init() override { return false; }
  void Shutdown() override {}
  void RunCallbacks() override {}
  bool IsSteamRunning() override { return false; }
  ISteamUserStats* UserStats() override { return nullptr; }
};

NullBackend g_Null;
std::atomic<Backend*> g_Backend{nullptr};

Backend* Current() {
  Backend* backend = g_Backend.load(std::memory_order_acquire);
  return backend ? backend : &g_Null;
}

std::mutex g_CallbackLock;
std::vector<CCallbackBase*> g_Callbacks;

}  // namespace

void SetBackend(Backend* backend) { g_Backend.store(backend, std::memory_order_release); }
Backend* GetBackend() { return Current(); }

// The callbacks run without the lock held, so that one may unregister itself or another;
// a callback unregistered by an earlier one of the same pass is skipped.
void DispatchCallback(int callbackId, void* data) {
  std::vector<CCallbackBase*> targets;
  {
    std::lock_guard<std::mutex> lock(g_CallbackLock);
    for (CCallbackBase* callback : g_Callbacks)
      if (callback->callbackId == callbackId) targets.push_back(callback);
  }
  for (CCallbackBase* callback : targets) {
    {
      std::lock_guard<std::mutex> lock(g_CallbackLock);
      if (std::find(g_Callbacks.begin(), g_Callbacks.end(), callback) == g_Callbacks.end()) continue;
    }
    callback->Run(data);
  }
}

std::uint32_t RegisteredCallbackCount() {
  std::lock_guard<std::mutex> lock(g_CallbackLock);
  return static_cast<std::uint32_t>(g_Callbacks.size());
}

}  // namespace steam

using steam::Current;

bool SteamAPI_Init() { return Current()->Init(); }
void SteamAPI_Shutdown() { Current()->Shutdown(); }
void SteamAPI_RunCallbacks() { Current()->RunCallbacks(); }
bool SteamAPI_IsSteamRunning() { return Current()->IsSteamRunning(); }
ISteamUserStats* SteamUserStats() { return Current()->UserStats(); }

void SteamAPI_RegisterCallback(CCallbackBase* callback, int callbackId) {
  if (!callback) return;
  std::lock_guard<std::mutex> lock(steam::g_CallbackLock);
  callback->callbackId = callbackId;
  if (callback->callbackFlags & CCallbackBase::k_ECallbackFlagsRegistered) return;
  callback->callbackFlags |= CCallbackBase::k_ECallbackFlagsRegistered;
  steam::g_Callbacks.push_back(callback);
}

void SteamAPI_UnregisterCallback(CCallbackBase* callback) {
  if (!callback) return;
  std::lock_guard<std::mutex> lock(steam::g_CallbackLock);
  callback->callbackFlags &= static_cast<std::uint8_t>(~CCallbackBase::k_ECallbackFlagsRegistered);
  auto& list = steam::g_Callbacks;
  list.erase(std::remove(list.begin(), list.end(), callback), list.end());
}
