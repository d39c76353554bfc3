/*
 * Plays the launcher in memory for tests, with one mutex guarding all state. Save calls that take
 * an overlapped only queue a Pending record through Start; Finish does the work later, when Poll
 * or CompleteAll reaches it, and so sees the saves and handles as they are then, not as they were
 * at the call. Scripted failures and the initialized check are settled at the start instead. The
 * mutex isn't recursive, so the private helpers expect it held and must not call the locking
 * members.
 */
#include "platform/launcher/skifffake.h"

#include <algorithm>
#include <cstring>

namespace skiff {

namespace {

using Guard = std::lock_guard<std::mutex>;

// Indexed by Call, so the order must follow the enum. The assert below checks only the number of
// names, not their order.
const char* const kCallNames[] = {"Initialize", "GetSavegames", "Open",       "Read",      "SetName",
                                  "Write",      "Close",        "Remove",     "AwardEarn", "TelemetrySend"};
static_assert(sizeof(kCallNames) / sizeof(kCallNames[0]) == Fake::kCallCount);

}  // namespace

Fake::Pending Fake::NewPending(Call call, SKIFF_OVERLAPPED* overlapped) {
  // Value-initialized, so arguments a call doesn't use stay zero or null, and failure starts as
  // SKIFF_OK.
  Pending pending{};
  pending.overlapped = overlapped;
  pending.call = call;
  return pending;
}

Fake::Fake() = default;

Fake::~Fake() {
  // Uninstalls itself so that no call reaches a destroyed object; another back end installed since
  // is left in place. Operations still pending are dropped without completing their records.
  if (GetBackend() == this) SetBackend(nullptr);
}

void Fake::SetAvailable(bool available) {
  Guard guard(m_Lock);
  m_Available = available;
}

void Fake::SetLanguage(const std::string& name) {
  Guard guard(m_Lock);
  m_Language = name;
}

void Fake::PushEvent(SKIFF_EVENT_TYPE type) {
  Guard guard(m_Lock);
  m_Events.push_back(type);
}

void Fake::FailNext(Call call, SKIFF_RESULT result) {
  Guard guard(m_Lock);
  // Failures queue per kind and are used one per call, oldest first. Queuing SKIFF_OK lets one
  // call through before a later failure.
  m_Failures[call].push_back(result);
}

void Fake::SetCompletionPolls(std::uint32_t polls) {
  Guard guard(m_Lock);
  m_CompletionPolls = polls;
}

void Fake::SetHold(bool hold) {
  Guard guard(m_Lock);
  m_Hold = hold;
}

void Fake::CompleteAll() {
  Guard guard(m_Lock);
  // Runs in start order and ignores both hold and the remaining polls. Each record and output
  // buffer must still be valid here.
  while (!m_Pending.empty()) {
    Finish(m_Pending.front());
    m_Pending.pop_front();
  }
}

std::uint32_t Fake::PendingCount() {
  Guard guard(m_Lock);
  return static_cast<std::uint32_t>(m_Pending.size());
}

void Fake::PutSave(std::uint32_t slot, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  Guard guard(m_Lock);
  m_Saves[slot] = Save{name, bytes};
}

bool Fake::HasSave(std::uint32_t slot) {
  Guard guard(m_Lock);
  return m_Saves.count(slot) != 0;
}

Fake::Save Fake::GetSave(std::uint32_t slot) {
  Guard guard(m_Lock);
  auto it = m_Saves.find(slot);
  // A missing slot gives an empty Save, the same as a stored save with no name and no bytes;
  // HasSave tells them apart.
  return it == m_Saves.end() ? Save{} : it->second;
}

std::uint32_t Fake::CallCount(Call call) {
  Guard guard(m_Lock);
  return m_Calls[call];
}

std::vector<std::string> Fake::CallLog() {
  Guard guard(m_Lock);
  return m_Log;
}

std::vector<std::uint32_t> Fake::Awards() {
  Guard guard(m_Lock);
  return m_Awards;
}

std::vector<Fake::Telemetry> Fake::TelemetryEvents() {
  Guard guard(m_Lock);
  return m_Telemetry;
}

std::uint32_t Fake::OpenHandleCount() {
  Guard guard(m_Lock);
  return static_cast<std::uint32_t>(m_Open.size());
}

bool Fake::IsInitialized() {
  Guard guard(m_Lock);
  return m_Initialized;
}

// Also counts and logs the call, so each call of a listed kind must come through here exactly
// once, even one that then fails. GetLanguage, PollEvent and Uninitialize don't, and leave no
// trace in the log.
SKIFF_RESULT Fake::TakeFailure(Call call) {
  ++m_Calls[call];
  m_Log.push_back(kCallNames[call]);
  if (m_Failures[call].empty()) return SKIFF_OK;
  const SKIFF_RESULT failure = m_Failures[call].front();
  m_Failures[call].pop_front();
  return failure;
}

SKIFF_RESULT Fake::Initialize(std::uint32_t) {
  Guard guard(m_Lock);
  SKIFF_RESULT result = TakeFailure(kInitialize);
  if (result == SKIFF_OK && !m_Available) result = SKIFF_ERROR_NOT_CONNECTED;
  // A failed start also clears the flag left by an earlier successful one.
  m_Initialized = result == SKIFF_OK;
  return result;
}

void Fake::Uninitialize() {
  Guard guard(m_Lock);
  // Only the flag changes: open handles, queued events and pending operations survive, and those
  // already started can still succeed.
  m_Initialized = false;
}

bool Fake::PollEvent(SKIFF_EVENT* event) {
  Guard guard(m_Lock);
  // Events pushed before start-up stay queued and are delivered once Initialize has succeeded.
  if (!m_Initialized || m_Events.empty()) return false;
  event->type = m_Events.front();
  m_Events.pop_front();
  return true;
}

SKIFF_RESULT Fake::GetLanguage(char* buffer, std::uint32_t size) {
  Guard guard(m_Lock);
  if (!m_Initialized) return SKIFF_ERROR_NOT_INITIALIZED;
  if (m_Language.empty()) return SKIFF_ERROR_NOT_FOUND;
  // Equal sizes are refused because the terminator needs a byte: "pt-BR" is 5 characters and needs
  // a buffer of 6.
  if (m_Language.size() >= size) return SKIFF_ERROR_BUFFER_TOO_SMALL;
  std::memcpy(buffer, m_Language.c_str(), m_Language.size() + 1);
  return SKIFF_OK;
}

SKIFF_RESULT Fake::AwardEarn(std::uint32_t awardId) {
  Guard guard(m_Lock);
  // Taken before the initialized check, so a scripted failure is used up and the call is counted
  // even when the launcher isn't started.
  const SKIFF_RESULT failure = TakeFailure(kAwardEarn);
  if (failure != SKIFF_OK) return failure;
  if (!m_Initialized) return SKIFF_ERROR_NOT_INITIALIZED;
  m_Awards.push_back(awardId);
  return SKIFF_OK;
}

SKIFF_RESULT Fake::TelemetrySend(const char* eventName, std::uint32_t value) {
  Guard guard(m_Lock);
  const SKIFF_RESULT failure = TakeFailure(kTelemetrySend);
  if (failure != SKIFF_OK) return failure;
  if (!m_Initialized) return SKIFF_ERROR_NOT_INITIALIZED;
  m_Telemetry.push_back(Telemetry{eventName, value});
  return SKIFF_OK;
}

// Queues the operation and answers SKIFF_OK even when it is bound to fail; the caller learns of
// the failure from the overlapped.
SKIFF_RESULT Fake::Start(Pending pending) {
  pending.failure = TakeFailure(pending.call);
  if (pending.failure == SKIFF_OK && !m_Initialized) pending.failure = SKIFF_ERROR_NOT_INITIALIZED;
  pending.overlapped->operation = m_NextOperation++;
  // Copied per operation, so a later SetCompletionPolls affects only operations started after it.
  pending.pollsLeft = m_CompletionPolls;
  m_Pending.push_back(std::move(pending));
  return SKIFF_OK;
}

SKIFF_RESULT Fake::GetSavegames(SKIFF_SAVEGAME_LIST** list, SKIFF_OVERLAPPED* overlapped) {
  Guard guard(m_Lock);
  Pending pending = NewPending(kGetSavegames, overlapped);
  pending.listOut = list;
  return Start(std::move(pending));
}

SKIFF_RESULT Fake::Open(std::uint32_t slotId, std::uint32_t mode, SKIFF_SAVE_HANDLE* handle,
                        SKIFF_OVERLAPPED* overlapped) {
  Guard guard(m_Lock);
  Pending pending = NewPending(kOpen, overlapped);
  pending.slot = slotId;
  pending.mode = mode;
  pending.handleOut = handle;
  return Start(std::move(pending));
}

SKIFF_RESULT Fake::Read(SKIFF_SAVE_HANDLE handle, std::uint32_t size, std::uint32_t offset, void* buffer,
                        SKIFF_OVERLAPPED* overlapped) {
  Guard guard(m_Lock);
  Pending pending = NewPending(kRead, overlapped);
  pending.handle = handle;
  pending.size = size;
  pending.offset = offset;
  pending.buffer = buffer;
  return Start(std::move(pending));
}

SKIFF_RESULT Fake::SetName(SKIFF_SAVE_HANDLE handle, const char* name) {
  Guard guard(m_Lock);
  const SKIFF_RESULT failure = TakeFailure(kSetName);
  if (failure != SKIFF_OK) return failure;
  auto it = m_Open.find(handle);
  if (it == m_Open.end()) return SKIFF_ERROR_INVALID_ARGUMENT;
  // Kept with the handle, not the save: the name reaches m_Saves only when a write on this handle
  // finishes.
  it->second.name = name;
  return SKIFF_OK;
}

SKIFF_RESULT Fake::Write(SKIFF_SAVE_HANDLE handle, std::uint32_t length, const void* data,
                         SKIFF_OVERLAPPED* overlapped) {
  Guard guard(m_Lock);
  Pending pending = NewPending(kWrite, overlapped);
  pending.handle = handle;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The bytes are copied now, so changes the caller makes to its buffer afterwards don't reach the
  // save.
  pending.data.assign(bytes, bytes + length);
  return Start(std::move(pending));
}

SKIFF_RESULT Fake::Close(SKIFF_SAVE_HANDLE handle) {
  Guard guard(m_Lock);
  const SKIFF_RESULT failure = TakeFailure(kClose);
  if (failure != SKIFF_OK) return failure;
  // Closing while a read or write on the handle is pending makes that operation finish with
  // SKIFF_ERROR_INVALID_ARGUMENT, since Finish looks the handle up again.
  return m_Open.erase(handle) ? SKIFF_OK : SKIFF_ERROR_INVALID_ARGUMENT;
}

SKIFF_RESULT Fake::Remove(std::uint32_t slotId, SKIFF_OVERLAPPED* overlapped) {
  Guard guard(m_Lock);
  Pending pending = NewPending(kRemove, overlapped);
  pending.slot = slotId;
  return Start(std::move(pending));
}

bool Fake::Poll(const SKIFF_OVERLAPPED* overlapped) {
  Guard guard(m_Lock);
  for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
    if (it->overlapped != overlapped) continue;
    // Checked before the countdown, so polls made during a hold don't use up pollsLeft.
    if (m_Hold) return false;
    // With a setting of 2, the first two polls answer false and the third finishes the operation;
    // with 0 the first poll does.
    if (it->pollsLeft > 0) {
      --it->pollsLeft;
      return false;
    }
    Finish(*it);
    m_Pending.erase(it);
    return true;
  }
  // Not pending here: either already finished, and the flag says so, or never started on this
  // object.
  return overlapped->completed != 0;
}

// With the lock held: applies the operation and completes its overlapped.
void Fake::Finish(Pending& pending) {
  if (pending.failure != SKIFF_OK) {
    CompleteOverlapped(pending.overlapped, pending.failure, 0);
    return;
  }
  SKIFF_RESULT result = SKIFF_OK;
  std::uint32_t transferred = 0;
  switch (pending.call) {
    case kGetSavegames: {
      auto* list = new SKIFF_SAVEGAME_LIST{static_cast<std::uint32_t>(m_Saves.size()), nullptr};
      // Allocates at least one entry, so saves is non-null even for an empty list. The zero fill
      // also supplies the terminator for names that strncpy cuts at 127 bytes.
      list->saves = new SKIFF_SAVEGAME[list->count ? list->count : 1]{};
      std::uint32_t i = 0;
      for (const auto& [slot, save] : m_Saves) {
        SKIFF_SAVEGAME& entry = list->saves[i++];
        entry.slotId = slot;
        entry.size = static_cast<std::uint32_t>(save.bytes.size());
        std::strncpy(entry.name, save.name.c_str(), SKIFF_SAVE_NAME_MAX - 1);
      }
      *pending.listOut = list;
      break;
    }
    case kOpen:
      // Only reading needs an existing save. Opening an empty slot for writing succeeds but
      // creates nothing until a write finishes.
      if (pending.mode == SKIFF_SAVE_MODE_READ && !m_Saves.count(pending.slot)) {
        result = SKIFF_ERROR_NOT_FOUND;
      } else {
        // Numbers start at 1, keeping clear of 0, which means no handle.
        const SKIFF_SAVE_HANDLE handle = m_NextHandle++;
        m_Open[handle] = OpenSlot{pending.slot, pending.mode, std::string()};
        *pending.handleOut = handle;
      }
      break;
    case kRead: {
      auto open = m_Open.find(pending.handle);
      // An unknown handle also yields m_Saves.end(), so the test below stops before it touches
      // open->second. A save removed after the open fails the same way.
      auto save = open == m_Open.end() ? m_Saves.end() : m_Saves.find(open->second.slot);
      if (save == m_Saves.end() || open->second.mode != SKIFF_SAVE_MODE_READ) {
        result = SKIFF_ERROR_INVALID_ARGUMENT;
        break;
      }
      const std::vector<std::uint8_t>& bytes = save->second.bytes;
      // Reading at or past the end succeeds with 0 bytes. Otherwise the count is cut to what is
      // left: 10 bytes stored, offset 8 and size 16 give 2.
      if (pending.offset < bytes.size()) {
        transferred = std::min<std::uint32_t>(pending.size, static_cast<std::uint32_t>(bytes.size()) - pending.offset);
        std::memcpy(pending.buffer, bytes.data() + pending.offset, transferred);
      }
      break;
    }
    case kWrite: {
      auto open = m_Open.find(pending.handle);
      if (open == m_Open.end() || open->second.mode != SKIFF_SAVE_MODE_WRITE) {
        result = SKIFF_ERROR_INVALID_ARGUMENT;
        break;
      }
      // Replaces the whole save, name included: without a SetName on this handle the stored name
      // becomes empty, even if the slot had one.
      m_Saves[open->second.slot] = Save{open->second.name, pending.data};
      transferred = static_cast<std::uint32_t>(pending.data.size());
      break;
    }
    case kRemove:
      result = m_Saves.erase(pending.slot) ? SKIFF_OK : SKIFF_ERROR_NOT_FOUND;
      break;
    // The remaining kinds answer at once and are never queued by Start.
    default:
      result = SKIFF_ERROR_FAILED;
      break;
  }
  CompleteOverlapped(pending.overlapped, result, transferred);
}

}  // namespace skiff
