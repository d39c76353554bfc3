// The in-memory launcher for tests: cloud saves kept per slot, a scripted language,
// events and connection answer, calls recorded by name, scripted failures, and overlapped
// operations that complete after a number of polls or only when the test says so.
// Install with skiff::SetBackend(&fake); every member locks, so the game's threads and the
// test thread may use it together.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/launcher/skiff.h"

namespace skiff {

class Fake final : public Backend {
 public:
  enum Call : std::uint32_t {
    kInitialize, kGetSavegames, kOpen, kRead, kSetName, kWrite, kClose, kRemove, kAwardEarn, kTelemetrySend,
    kCallCount,
  };
  struct Save {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  struct Telemetry {
    std::string name;
    std::uint32_t value;
  };

  Fake();
  ~Fake() override;

  // --- test set-up and inspection ---
  // Whether Initialize succeeds (the launcher is running).
  void SetAvailable(bool available);
  // The stored language name; empty: none stored.
  void SetLanguage(const std::string& name);
  void PushEvent(SKIFF_EVENT_TYPE type);
  // The next call of that kind fails with the result (async calls through their overlapped).
  void FailNext(Call call, SKIFF_RESULT result);
  // Operations complete on the polls-th poll (0: on the first); with hold, only by CompleteAll.
  void SetCompletionPolls(std::uint32_t polls);
  void SetHold(bool hold);
  // Completes every pending operation now.
  void CompleteAll();
  std::uint32_t PendingCount();
  void PutSave(std::uint32_t slot, const std::string& name, const std::vector<std::uint8_t>& bytes);
  bool HasSave(std::uint32_t slot);
  Save GetSave(std::uint32_t slot);
  std::uint32_t CallCount(Call call);
  std::vector<std::string> CallLog();
  std::vector<std::uint32_t> Awards();
  std::vector<Telemetry> TelemetryEvents();
  std::uint32_t OpenHandleCount();
  bool IsInitialized();

  // --- Backend ---
  SKIFF_RESULT Initialize(std::uint32_t gameId) override;
  void Uninitialize() override;
  bool PollEvent(SKIFF_EVENT* event) override;
  SKIFF_RESULT GetLanguage(char* buffer, std::uint32_t size) override;
  SKIFF_RESULT AwardEarn(std::uint32_t awardId) override;
  SKIFF_RESULT TelemetrySend(const char* eventName, std::uint32_t value) override;
  SKIFF_RESULT GetSavegames(SKIFF_SAVEGAME_LIST** list, SKIFF_OVERLAPPED* overlapped) override;
  SKIFF_RESULT Open(std::uint32_t slotId, std::uint32_t mode, SKIFF_SAVE_HANDLE* handle,
                    SKIFF_OVERLAPPED* overlapped) override;
  SKIFF_RESULT Read(SKIFF_SAVE_HANDLE handle, std::uint32_t size, std::uint32_t offset, void* buffer,
                    SKIFF_OVERLAPPED* overlapped) override;
  SKIFF_RESULT SetName(SKIFF_SAVE_HANDLE handle, const char* name) override;
  SKIFF_RESULT Write(SKIFF_SAVE_HANDLE handle, std::uint32_t length, const void* data,
                     SKIFF_OVERLAPPED* overlapped) override;
  SKIFF_RESULT Close(SKIFF_SAVE_HANDLE handle) override;
  SKIFF_RESULT Remove(std::uint32_t slotId, SKIFF_OVERLAPPED* overlapped) override;
  bool Poll(const SKIFF_OVERLAPPED* overlapped) override;

 private:
  struct OpenSlot {
    std::uint32_t slot;
    std::uint32_t mode;
    std::string name;
  };
  struct Pending {
    SKIFF_OVERLAPPED* overlapped;
    std::uint32_t pollsLeft;
    Call call;
    SKIFF_RESULT failure;  // SKIFF_OK: run the operation
    // The operation's arguments.
    std::uint32_t slot;
    std::uint32_t mode;
    SKIFF_SAVE_HANDLE handle;
    SKIFF_SAVE_HANDLE* handleOut;
    SKIFF_SAVEGAME_LIST** listOut;
    std::uint32_t size;
    std::uint32_t offset;
    void* buffer;
    std::vector<std::uint8_t> data;
  };

  static Pending NewPending(Call call, SKIFF_OVERLAPPED* overlapped);
  // With the lock held: the scripted failure of the next call of that kind, or SKIFF_OK.
  SKIFF_RESULT TakeFailure(Call call);
  SKIFF_RESULT Start(Pending pending);
  void Finish(Pending& pending);

  std::mutex m_Lock;
  bool m_Available = true;
  bool m_Initialized = false;
  std::string m_Language;
  std::deque<SKIFF_EVENT_TYPE> m_Events;
  std::deque<SKIFF_RESULT> m_Failures[kCallCount];
  std::uint32_t m_Calls[kCallCount] = {};
  std::vector<std::string> m_Log;
  std::uint32_t m_CompletionPolls = 0;
  bool m_Hold = false;
  std::deque<Pending> m_Pending;
  std::map<std::uint32_t, Save> m_Saves;
  std::map<SKIFF_SAVE_HANDLE, OpenSlot> m_Open;
  SKIFF_SAVE_HANDLE m_NextHandle = 1;
  std::uint32_t m_NextOperation = 1;
  std::vector<std::uint32_t> m_Awards;
  std::vector<Telemetry> m_Telemetry;
};

}  // namespace skiff
