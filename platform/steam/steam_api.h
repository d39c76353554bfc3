// The store client's API as the game calls it: start-up and shutdown, the per-frame
// callback pump, callback registration, whether the client runs, and the statistics
// interface that holds the achievements. Every call goes to the installed back end
// (steam::SetBackend); without one the null back end answers as a machine where the
// client is not running: SteamAPI_Init fails and SteamUserStats answers null.
// Callbacks run on the thread that calls SteamAPI_RunCallbacks.
#pragma once

#include <cstdint>

using SteamAPICall_t = std::uint64_t;

// A callback the client runs from SteamAPI_RunCallbacks for one callback id. The
// registration sets the id and bit 0 of the flags; unregistering clears the bit.
class CCallbackBase {
 public:
  static constexpr std::uint8_t k_ECallbackFlagsRegistered = 0x01;

  CCallbackBase() = default;
  CCallbackBase(const CCallbackBase&) = delete;
  CCallbackBase& operator=(const CCallbackBase&) = delete;

  // The answer to an asynchronous call (not used by the game).
  virtual void Run(void* data, bool ioFailure, SteamAPICall_t call) = 0;
  // A notification: data is the callback's record.
  virtual void Run(void* data) = 0;
  // Bytes of the callback's record.
  virtual int GetCallbackSizeBytes() = 0;
  virtual ~CCallbackBase() = default;

  std::uint8_t callbackFlags = 0;
  int callbackId = 0;
};

// The overlay-activated notification: one byte, non-zero while the client's overlay is shown.
struct GameOverlayActivated_t {
  static constexpr int k_iCallback = 331;
  std::uint8_t active;
};
static_assert(sizeof(GameOverlayActivated_t) == 1, "the notification's record is one byte");

// The statistics interface: achievements by name.
class ISteamUserStats {
 public:
  // Reads whether the achievement is achieved; false when the name is unknown or the
  // statistics are not available (achieved is then left alone).
  virtual bool GetAchievement(const char* name, bool* achieved) = 0;
  // Marks the achievement achieved locally; StoreStats sends it.
  virtual bool SetAchievement(const char* name) = 0;
  virtual bool StoreStats() = 0;

 protected:
  ~ISteamUserStats() = default;
};

// True when the client is running and the API is ready.
bool SteamAPI_Init();
// Ends the session; safe after a failed SteamAPI_Init.
void SteamAPI_Shutdown();
// Runs the callbacks that arrived since the last call, on the calling thread.
void SteamAPI_RunCallbacks();
bool SteamAPI_IsSteamRunning();
void SteamAPI_RegisterCallback(CCallbackBase* callback, int callbackId);
void SteamAPI_UnregisterCallback(CCallbackBase* callback);
// The statistics interface; null while the API is not initialised.
ISteamUserStats* SteamUserStats();

namespace steam {

// One implementation of the client. Callback registration is kept by the API itself;
// a back end's RunCallbacks hands each notification to DispatchCallback.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool Init() = 0;
  virtual void Shutdown() = 0;
  virtual void RunCallbacks() = 0;
  virtual bool IsSteamRunning() = 0;
  virtual ISteamUserStats* UserStats() = 0;
};

// Installs the back end the calls go to; null restores the null back end.
void SetBackend(Backend* backend);
Backend* GetBackend();

// Runs Run(data) of every callback registered for the id, in registration order.
void DispatchCallback(int callbackId, void* data);
// Callbacks registered now.
std::uint32_t RegisteredCallbackCount();

}  // namespace steam
