// The library's calls: argument checks, then the installed back end. The null back end
// is a machine without the launcher: start-up fails and every operation is refused at once.
#include "platform/launcher/skiff.h"

#include <atomic>
#include <cstring>

namespace skiff {

namespace {

// Holds no data of its own, so the single g_Null below can stand in whenever no back end is
// installed. Calls with an overlapped go through Refuse; the others just answer an error, or false
// for events.
class NullBackend final : public Backend {
 public:
  SKIFF_RESULT Initialize(std::uint32_t) override { return SKIFF_ERROR_NOT_CONNECTED; }
  void Uninitialize() override {}
  bool PollEvent(SKIFF_EVENT*) override { return false; }
  SKIFF_RESULT GetLanguage(char*, std::uint32_t) override { return SKIFF_ERROR_NOT_INITIALIZED; }
  SKIFF_RESULT AwardEarn(std::uint32_t) override { return SKIFF_ERROR_NOT_INITIALIZED; }
  SKIFF_RESULT TelemetrySend(const char*, std::uint32_t) override { return SKIFF_ERROR_NOT_INITIALIZED; }
  SKIFF_RESULT GetSavegames(SKIFF_SAVEGAME_LIST**, SKIFF_OVERLAPPED* overlapped) override {
    return Refuse(overlapped);
  }
  SKIFF_RESULT Open(std::uint32_t, std::uint32_t, SKIFF_SAVE_HANDLE*, SKIFF_OVERLAPPED* overlapped) override {
    return Refuse(overlapped);
  }
  SKIFF_RESULT Read(SKIFF_SAVE_HANDLE, std::uint32_t, std::uint32_t, void*, SKIFF_OVERLAPPED* overlapped) override {
    return Refuse(overlapped);
  }
  SKIFF_RESULT SetName(SKIFF_SAVE_HANDLE, const char*) override { return SKIFF_ERROR_NOT_INITIALIZED; }
  SKIFF_RESULT Write(SKIFF_SAVE_HANDLE, std::uint32_t, const void*, SKIFF_OVERLAPPED* overlapped) override {
    return Refuse(overlapped);
  }
  SKIFF_RESULT Close(SKIFF_SAVE_HANDLE) override { return SKIFF_ERROR_NOT_INITIALIZED; }
  SKIFF_RESULT Remove(std::uint32_t, SKIFF_OVERLAPPED* overlapped) override { return Refuse(overlapped); }
  // Refuse has already set the flag, so the first poll of an operation refused here answers true.
  // Nothing is advanced: an operation still pending in another back end stays incomplete when
  // polled through this one.
  bool Poll(const SKIFF_OVERLAPPED* overlapped) override { return overlapped->completed != 0; }

 private:
  // Gives the same error twice, in the record and as the return value, so a caller that ignores
  // the return and only polls still sees the operation end.
  static SKIFF_RESULT Refuse(SKIFF_OVERLAPPED* overlapped) {
    CompleteOverlapped(overlapped, SKIFF_ERROR_NOT_INITIALIZED, 0);
    return SKIFF_ERROR_NOT_INITIALIZED;
  }
};

NullBackend g_Null;
// Not owned: whoever installs a back end keeps it alive until it is replaced. Null here means
// g_Null.
std::atomic<Backend*> g_Backend{nullptr};

// Never returns null, so callers use the result unchecked. The pointer is loaded anew on each
// call, so an operation started before a SetBackend is polled on the new back end, which may know
// nothing of it.
Backend* Current() {
  Backend* backend = g_Backend.load(std::memory_order_acquire);
  return backend ? backend : &g_Null;
}

// A call refused before it reaches the back end still completes its overlapped.
SKIFF_RESULT Invalid(SKIFF_OVERLAPPED* overlapped) {
  CompleteOverlapped(overlapped, SKIFF_ERROR_INVALID_ARGUMENT, 0);
  return SKIFF_ERROR_INVALID_ARGUMENT;
}

}  // namespace

// The release store pairs with the acquire load in Current, so a thread that sees the new pointer
// also sees the back end as it was built before the install.
void SetBackend(Backend* backend) { g_Backend.store(backend, std::memory_order_release); }
Backend* GetBackend() { return Current(); }

// Ignores a null record. The flag is set last because SKIFF_GetOverlappedOperationResult takes the
// result as valid once it is non-zero.
void CompleteOverlapped(SKIFF_OVERLAPPED* overlapped, SKIFF_RESULT result, std::uint32_t transferred) {
  if (!overlapped) return;
  overlapped->result = result;
  overlapped->transferred = transferred;
  overlapped->completed = 1;
}

}  // namespace skiff

using skiff::Current;

SKIFF_RESULT SKIFF_Initialize(std::uint32_t gameId) { return Current()->Initialize(gameId); }
void SKIFF_Uninitialize() { Current()->Uninitialize(); }

bool SKIFF_PollEvent(SKIFF_EVENT* event) { return event && Current()->PollEvent(event); }

SKIFF_RESULT SKIFF_GetLanguage(char* buffer, std::uint32_t size) {
  if (!buffer || size == 0) return SKIFF_ERROR_INVALID_ARGUMENT;
  // Leaves an empty string for a back end that fails without writing, as both NullBackend and Fake
  // do.
  buffer[0] = 0;
  return Current()->GetLanguage(buffer, size);
}

SKIFF_RESULT SKIFF_AWARD_Earn(std::uint32_t awardId) { return Current()->AwardEarn(awardId); }

SKIFF_RESULT SKIFF_TELEMETRY_Send(const char* eventName, std::uint32_t value) {
  if (!eventName) return SKIFF_ERROR_INVALID_ARGUMENT;
  return Current()->TelemetrySend(eventName, value);
}

SKIFF_RESULT SKIFF_SAVE_GetSavegames(SKIFF_SAVEGAME_LIST** list, SKIFF_OVERLAPPED* overlapped) {
  if (!overlapped) return SKIFF_ERROR_INVALID_ARGUMENT;
  // Cleared before any other check, so a record reused from an earlier operation doesn't look
  // finished at once. The other overlapped calls do the same; with a null record there is nothing
  // to complete, so the return value alone carries the error.
  overlapped->completed = 0;
  if (!list) return skiff::Invalid(overlapped);
  *list = nullptr;
  return Current()->GetSavegames(list, overlapped);
}

void SKIFF_SAVE_FreeSavegames(SKIFF_SAVEGAME_LIST* list) {
  if (!list) return;
  // Matches the allocation in Fake::Finish: the array with new[], the list with new. Any back end
  // that fills a list must allocate both the same way.
  delete[] list->saves;
  delete list;
}

SKIFF_RESULT SKIFF_SAVE_Open(std::uint32_t slotId, std::uint32_t mode, SKIFF_SAVE_HANDLE* handle,
                             SKIFF_OVERLAPPED* overlapped) {
  if (!overlapped) return SKIFF_ERROR_INVALID_ARGUMENT;
  overlapped->completed = 0;
  // Only modes 0 and 1 pass. The handle is zeroed after this check, so an open that later fails
  // leaves 0, which the other save calls refuse.
  if (!handle || mode > SKIFF_SAVE_MODE_WRITE) return skiff::Invalid(overlapped);
  *handle = 0;
  return Current()->Open(slotId, mode, handle, overlapped);
}

SKIFF_RESULT SKIFF_SAVE_Read(SKIFF_SAVE_HANDLE handle, std::uint32_t size, std::uint32_t offset, void* buffer,
                             SKIFF_OVERLAPPED* overlapped) {
  if (!overlapped) return SKIFF_ERROR_INVALID_ARGUMENT;
  overlapped->completed = 0;
  // A null buffer is accepted only with size 0, when there is nothing to copy.
  if (handle == 0 || (!buffer && size)) return skiff::Invalid(overlapped);
  return Current()->Read(handle, size, offset, buffer, overlapped);
}

SKIFF_RESULT SKIFF_SAVE_SetName(SKIFF_SAVE_HANDLE handle, const char* name) {
  // The limit counts the terminator: 127 bytes pass, 128 are refused.
  if (handle == 0 || !name || std::strlen(name) >= SKIFF_SAVE_NAME_MAX) return SKIFF_ERROR_INVALID_ARGUMENT;
  return Current()->SetName(handle, name);
}

SKIFF_RESULT SKIFF_SAVE_Write(SKIFF_SAVE_HANDLE handle, std::uint32_t length, const void* data,
                              SKIFF_OVERLAPPED* overlapped) {
  if (!overlapped) return SKIFF_ERROR_INVALID_ARGUMENT;
  overlapped->completed = 0;
  // Empty data is a valid write: length 0 with null data goes on to the back end and can leave a
  // save of no bytes.
  if (handle == 0 || (!data && length)) return skiff::Invalid(overlapped);
  return Current()->Write(handle, length, data, overlapped);
}

SKIFF_RESULT SKIFF_SAVE_Close(SKIFF_SAVE_HANDLE handle) {
  if (handle == 0) return SKIFF_ERROR_INVALID_ARGUMENT;
  return Current()->Close(handle);
}

SKIFF_RESULT SKIFF_SAVE_Remove(std::uint32_t slotId, SKIFF_OVERLAPPED* overlapped) {
  if (!overlapped) return SKIFF_ERROR_INVALID_ARGUMENT;
  overlapped->completed = 0;
  return Current()->Remove(slotId, overlapped);
}

bool SKIFF_HasOverlappedOperationCompleted(const SKIFF_OVERLAPPED* overlapped) {
  // Polling is what drives the work: a back end such as Fake may run the operation inside this
  // call. A null record answers false however often it is polled.
  return overlapped && Current()->Poll(overlapped);
}

SKIFF_RESULT SKIFF_GetOverlappedOperationResult(const SKIFF_OVERLAPPED* overlapped) {
  if (!overlapped) return SKIFF_ERROR_INVALID_ARGUMENT;
  // Reads the record only and advances nothing. An unfinished operation answers
  // SKIFF_ERROR_FAILED, the same code a failed one may carry, so poll until completion before
  // reading.
  return overlapped->completed ? overlapped->result : SKIFF_ERROR_FAILED;
}
