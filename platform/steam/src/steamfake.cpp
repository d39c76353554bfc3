/*
 * Plays the client in memory: one lock guards the scripted answers, the session flag, the overlay
 * queue, the achievements and the call counts. Init opens the session that the pump and the
 * statistics calls require, and Shutdown ends it. Achievements and counts outlive a session, while
 * queued notifications do not.
 */
#include "platform/steam/steamfake.h"

#include <vector>

namespace steam {

using Lock = std::lock_guard<std::mutex>;

// Uninstalls only itself, so a back end installed later stays in place.
Fake::~Fake() {
  if (GetBackend() == this) SetBackend(nullptr);
}

void Fake::SetAvailable(bool available) {
  Lock lock(m_Lock);
  m_Available = available;
}

void Fake::SetRunning(bool running) {
  Lock lock(m_Lock);
  m_Running = running;
}

void Fake::PushOverlay(bool active) {
  Lock lock(m_Lock);
  m_Overlay.push_back(active ? 1 : 0);
}

void Fake::SetAchieved(const std::string& name, bool achieved) {
  Lock lock(m_Lock);
  m_Achieved[name] = achieved;
}

bool Fake::IsAchieved(const std::string& name) {
  Lock lock(m_Lock);
  auto it = m_Achieved.find(name);
  return it != m_Achieved.end() && it->second;
}

std::uint32_t Fake::CallCount(Call call) {
  Lock lock(m_Lock);
  return call < kCallCount ? m_Calls[call] : 0;
}

bool Fake::IsInitialized() {
  Lock lock(m_Lock);
  return m_Initialized;
}

bool Fake::Init() {
  Lock lock(m_Lock);
  ++m_Calls[kInit];
  // A refused start also ends a session that was already running.
  m_Initialized = m_Available;
  m_Overlay.clear();  // a new session starts without notifications
  return m_Initialized;
}

void Fake::Shutdown() {
  Lock lock(m_Lock);
  ++m_Calls[kShutdown];
  m_Initialized = false;
  m_Overlay.clear();
}

// Notifications are taken under the lock and delivered without it: a callback may call
// back into the client.
void Fake::RunCallbacks() {
  std::vector<std::uint8_t> overlay;
  {
    Lock lock(m_Lock);
    ++m_Calls[kRunCallbacks];
    // The pump is counted even without a session, and the queue is then left as it is.
    if (!m_Initialized) return;
    // The queue is emptied before delivery, so a notification pushed by a callback waits for the
    // next pump.
    overlay.assign(m_Overlay.begin(), m_Overlay.end());
    m_Overlay.clear();
  }
  for (std::uint8_t active : overlay) {
    GameOverlayActivated_t record{active};
    DispatchCallback(GameOverlayActivated_t::k_iCallback, &record);
  }
}

bool Fake::IsSteamRunning() {
  Lock lock(m_Lock);
  return m_Running;
}

ISteamUserStats* Fake::UserStats() {
  Lock lock(m_Lock);
  return m_Initialized ? this : nullptr;
}

bool Fake::GetAchievement(const char* name, bool* achieved) {
  Lock lock(m_Lock);
  ++m_Calls[kGetAchievement];
  if (!m_Initialized || !name || !achieved) return false;
  auto it = m_Achieved.find(name);
  *achieved = it != m_Achieved.end() && it->second;
  return true;
}

bool Fake::SetAchievement(const char* name) {
  Lock lock(m_Lock);
  ++m_Calls[kSetAchievement];
  if (!m_Initialized || !name) return false;
  // Takes effect at once; StoreStats only counts the call and reports whether a session is open.
  m_Achieved[name] = true;
  return true;
}

bool Fake::StoreStats() {
  Lock lock(m_Lock);
  ++m_Calls[kStoreStats];
  return m_Initialized;
}

}  // namespace steam
