// The in-memory client for tests: achievements kept by name, a scripted answer to
// "is the client running" and to start-up, overlay notifications queued until the next
// SteamAPI_RunCallbacks, and calls counted by kind. Install with steam::SetBackend(&fake);
// every member locks, so the task thread and the test thread may use it together.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/steam/steam_api.h"

namespace steam {

class Fake final : public Backend, public ISteamUserStats {
 public:
  enum Call : std::uint32_t {
    kInit, kShutdown, kRunCallbacks, kGetAchievement, kSetAchievement, kStoreStats, kCallCount,
  };

  Fake() = default;
  ~Fake() override;

  // --- test set-up and inspection ---
  // Whether Init succeeds (default true).
  void SetAvailable(bool available);
  // The answer of SteamAPI_IsSteamRunning (default true).
  void SetRunning(bool running);
  // Queues an overlay notification for the next RunCallbacks of a started session
  // (Init and Shutdown drop what is queued).
  void PushOverlay(bool active);
  void SetAchieved(const std::string& name, bool achieved);
  bool IsAchieved(const std::string& name);
  std::uint32_t CallCount(Call call);
  bool IsInitialized();

  // --- Backend ---
  bool Init() override;
  void Shutdown() override;
  void RunCallbacks() override;
  bool IsSteamRunning() override;
  ISteamUserStats* UserStats() override;

  // --- ISteamUserStats ---
  bool GetAchievement(const char* name, bool* achieved) override;
  bool SetAchievement(const char* name) override;
  bool StoreStats() override;

 private:
  std::mutex m_Lock;
  bool m_Available = true;
  bool m_Running = true;
  bool m_Initialized = false;
  std::deque<std::uint8_t> m_Overlay;
  std::map<std::string, bool> m_Achieved;
  std::uint32_t m_Calls[kCallCount] = {};
};

}  // namespace steam
