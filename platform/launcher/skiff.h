// The launcher's client library as the game calls it. Calls that take a SKIFF_OVERLAPPED
// start an operation that completes later: the caller polls
// SKIFF_HasOverlappedOperationCompleted and then reads SKIFF_GetOverlappedOperationResult.
// A call refused at once answers its error and completes the overlapped with it, so a
// waiting caller never waits on an operation that was never started. Output buffers and
// the overlapped record must stay valid until the operation has completed.
// Every call goes to the installed back end (skiff::SetBackend); without one the null back
// end answers as a machine without the launcher. Any thread may call; the back end locks.
#pragma once

#include <cstdint>

using SKIFF_RESULT = std::int32_t;
using SKIFF_SAVE_HANDLE = std::uint32_t;  // 0 is no handle

constexpr SKIFF_RESULT SKIFF_OK = 0;
constexpr SKIFF_RESULT SKIFF_ERROR_NOT_INITIALIZED = -1;
constexpr SKIFF_RESULT SKIFF_ERROR_NOT_CONNECTED = -2;
constexpr SKIFF_RESULT SKIFF_ERROR_INVALID_ARGUMENT = -3;
constexpr SKIFF_RESULT SKIFF_ERROR_NOT_FOUND = -4;
constexpr SKIFF_RESULT SKIFF_ERROR_FAILED = -5;
constexpr SKIFF_RESULT SKIFF_ERROR_BUFFER_TOO_SMALL = -6;

// Open modes of SKIFF_SAVE_Open.
constexpr std::uint32_t SKIFF_SAVE_MODE_READ = 0;
constexpr std::uint32_t SKIFF_SAVE_MODE_WRITE = 1;

constexpr std::uint32_t SKIFF_SAVE_NAME_MAX = 128;  // bytes, terminator included

struct SKIFF_OVERLAPPED {
  std::uint32_t completed;    // set by the library; clear before a call
  SKIFF_RESULT result;        // valid once completed
  std::uint32_t transferred;  // bytes read or written
  std::uint32_t operation;    // the library's own id
};

struct SKIFF_SAVEGAME {
  std::uint32_t slotId;
  std::uint32_t size;  // bytes
  char name[SKIFF_SAVE_NAME_MAX];
};

// The cloud saves as the launcher lists them; freed with SKIFF_SAVE_FreeSavegames.
struct SKIFF_SAVEGAME_LIST {
  std::uint32_t count;
  SKIFF_SAVEGAME* saves;
};

enum SKIFF_EVENT_TYPE : std::uint32_t {
  SKIFF_EVENT_NONE = 0,
  SKIFF_EVENT_CONNECTED = 1,
  SKIFF_EVENT_DISCONNECTED = 2,
  SKIFF_EVENT_OVERLAY_SHOWN = 3,
  SKIFF_EVENT_OVERLAY_HIDDEN = 4,
};

struct SKIFF_EVENT {
  SKIFF_EVENT_TYPE type;
};

// Connects the game to the launcher; SKIFF_OK when the launcher's client is set up.
SKIFF_RESULT SKIFF_Initialize(std::uint32_t gameId);
void SKIFF_Uninitialize();
// Takes the next launcher event; false when none is waiting.
bool SKIFF_PollEvent(SKIFF_EVENT* event);
// Copies the launcher's language name ("en", "fr", "pt-BR", ...) into the buffer;
// SKIFF_ERROR_NOT_FOUND when the launcher stores none.
SKIFF_RESULT SKIFF_GetLanguage(char* buffer, std::uint32_t size);
SKIFF_RESULT SKIFF_AWARD_Earn(std::uint32_t awardId);
SKIFF_RESULT SKIFF_TELEMETRY_Send(const char* eventName, std::uint32_t value);

SKIFF_RESULT SKIFF_SAVE_GetSavegames(SKIFF_SAVEGAME_LIST** list, SKIFF_OVERLAPPED* overlapped);
void SKIFF_SAVE_FreeSavegames(SKIFF_SAVEGAME_LIST* list);
SKIFF_RESULT SKIFF_SAVE_Open(std::uint32_t slotId, std::uint32_t mode, SKIFF_SAVE_HANDLE* handle,
                             SKIFF_OVERLAPPED* overlapped);
// Reads up to size bytes at the offset; the count read is the overlapped's transferred word.
SKIFF_RESULT SKIFF_SAVE_Read(SKIFF_SAVE_HANDLE handle, std::uint32_t size, std::uint32_t offset, void* buffer,
                             SKIFF_OVERLAPPED* overlapped);
// Names the save of an open slot; immediate.
SKIFF_RESULT SKIFF_SAVE_SetName(SKIFF_SAVE_HANDLE handle, const char* name);
// Replaces the slot's contents with the bytes.
SKIFF_RESULT SKIFF_SAVE_Write(SKIFF_SAVE_HANDLE handle, std::uint32_t length, const void* data,
                              SKIFF_OVERLAPPED* overlapped);
SKIFF_RESULT SKIFF_SAVE_Close(SKIFF_SAVE_HANDLE handle);
SKIFF_RESULT SKIFF_SAVE_Remove(std::uint32_t slotId, SKIFF_OVERLAPPED* overlapped);

bool SKIFF_HasOverlappedOperationCompleted(const SKIFF_OVERLAPPED* overlapped);
SKIFF_RESULT SKIFF_GetOverlappedOperationResult(const SKIFF_OVERLAPPED* overlapped);

namespace skiff {

// One implementation of the library's calls. Every call's arguments are checked before
// they reach a back end (null pointers, zero handles).
class Backend {
 public:
  virtual ~Backend() = default;
  virtual SKIFF_RESULT Initialize(std::uint32_t gameId) = 0;
  virtual void Uninitialize() = 0;
  virtual bool PollEvent(SKIFF_EVENT* event) = 0;
  virtual SKIFF_RESULT GetLanguage(char* buffer, std::uint32_t size) = 0;
  virtual SKIFF_RESULT AwardEarn(std::uint32_t awardId) = 0;
  virtual SKIFF_RESULT TelemetrySend(const char* eventName, std::uint32_t value) = 0;
  virtual SKIFF_RESULT GetSavegames(SKIFF_SAVEGAME_LIST** list, SKIFF_OVERLAPPED* overlapped) = 0;
  virtual SKIFF_RESULT Open(std::uint32_t slotId, std::uint32_t mode, SKIFF_SAVE_HANDLE* handle,
                            SKIFF_OVERLAPPED* overlapped) = 0;
  virtual SKIFF_RESULT Read(SKIFF_SAVE_HANDLE handle, std::uint32_t size, std::uint32_t offset, void* buffer,
                            SKIFF_OVERLAPPED* overlapped) = 0;
  virtual SKIFF_RESULT SetName(SKIFF_SAVE_HANDLE handle, const char* name) = 0;
  virtual SKIFF_RESULT Write(SKIFF_SAVE_HANDLE handle, std::uint32_t length, const void* data,
                             SKIFF_OVERLAPPED* overlapped) = 0;
  virtual SKIFF_RESULT Close(SKIFF_SAVE_HANDLE handle) = 0;
  virtual SKIFF_RESULT Remove(std::uint32_t slotId, SKIFF_OVERLAPPED* overlapped) = 0;
  // Lets pending operations advance; true once the overlapped's operation has completed.
  virtual bool Poll(const SKIFF_OVERLAPPED* overlapped) = 0;
};

// Installs the back end the calls go to; null restores the null back end.
void SetBackend(Backend* backend);
Backend* GetBackend();

// Marks an overlapped record completed with a result.
void CompleteOverlapped(SKIFF_OVERLAPPED* overlapped, SKIFF_RESULT result, std::uint32_t transferred);

}  // namespace skiff
