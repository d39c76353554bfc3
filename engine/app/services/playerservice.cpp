/*
 * Starts profile reads and writes as scheduler tasks, at most one of each per player. A request
 * puts its task in the player's slot and submits it, taking back an earlier one that is not
 * running; a notification starts reads only in empty read slots. Update empties the slots of
 * finished tasks, so it has to run regularly. Slot pointers and states are accessed under the
 * slot's mutex, except in the constructor and destructor.
 */
#include "engine/app/services/playerservice.h"

#include <cstring>
#include <new>

#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/str/strutil.h"
#include "keel/thread/spinlock.h"
#include "keel/thread/threadid.h"

namespace platform {

namespace {

using Guard = Keel::ScopedLock<Keel::CriticalSection>;

// Any state other than these three makes ReadProfile answer from the cached profile.
constexpr u32 kReadRunning = 1;
constexpr u32 kReadIdle = 0;
constexpr u32 kReadRetry = 3;

}  // namespace

com::ClassRecord PlayerImplementation::s_ClassRecord = {"platform::PlayerImplementation",
                                                        &PlayerImplementation::Create, sizeof(PlayerImplementation),
                                                        nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_Link(PlayerImplementation::s_ClassRecord);
}  // namespace

// Being noexcept, a null result makes the new expression yield null without running the
// constructor.
void* PlayerImplementation::operator new(size_t size) noexcept {
  return GetAllocatorService()->AllocateAlignedPlain(static_cast<u32>(size), kAlignment);
}

void PlayerImplementation::operator delete(void* block) noexcept {
  if (block) GetAllocatorService()->FreeAligned(block);
}

// The service listens to the engine notifier published before it (start-up's first group).
com::Interface* PlayerImplementation::Create(void* memory) {
  auto* notifier = static_cast<NOT::Notifier*>(NOT::Notifier::s_ClassRecord.singleton);
  if (memory) return new (memory) PlayerImplementation(notifier);
  return new PlayerImplementation(notifier);
}

PlayerImplementation::PlayerImplementation(NOT::Notifier* notifier) : NOT::Listener(kMask) {
  for (u32 i = 0; i < kPlayers; ++i) {
    m_Write[i].task = nullptr;
    m_Write[i].state = 0;
    m_Write[i].mutex.Init();
    m_Read[i].task = nullptr;
    m_Read[i].state = 0;
    m_Read[i].mutex.Init();
  }
  // Attached last, because Receive locks the slot mutexes initialised above.
  AttachNotifier(notifier);
}

PlayerImplementation::~PlayerImplementation() {
  // Leaving the notifier first keeps Receive from posting new tasks into slots being torn down.
  AttachNotifier(nullptr);
  for (u32 i = 0; i < kPlayers; ++i) {
    for (Slot* slot : {&m_Read[i], &m_Write[i]}) {
      // The slot's mutex is not held while waiting, so a running task that needs it, as
      // SetWriteState does, can still finish.
      if (slot->task) {
        while (!task::TryWithdraw(slot->task)) Keel::YieldThread();
        delete slot->task;
        slot->task = nullptr;
      }
      slot->mutex.Destroy();
    }
    delete[] m_Cached[i].data;
  }
}

void PlayerImplementation::AttachNotifier(NOT::Notifier* notifier) {
  if (m_Notifier) m_Notifier->RemoveListener(this);
  m_Notifier = notifier;
  if (m_Notifier) m_Notifier->AddListener(this);
}

// Takes ownership of made in both outcomes: it is deleted when the earlier task cannot be
// withdrawn, so the caller must not touch it after false.
bool PlayerImplementation::Replace(Slot& slot, task::Task* made) {
  Guard guard(slot.mutex);
  if (slot.task) {
    if (!task::TryWithdraw(slot.task)) {
      delete made;
      return false;
    }
    delete slot.task;
  }
  slot.task = made;
  task::Submit(made);
  return true;
}

bool PlayerImplementation::WriteProfile(u32 player, const void* source, u32 size) {
  if (player >= kPlayers) return false;
  Slot& slot = m_Write[player];
  {
    // An earlier write that still runs stays; this one is not started.
    Guard guard(slot.mutex);
    // Checked before the new task is allocated; Replace checks again because the mutex is released
    // in between.
    if (slot.task && !task::TryWithdraw(slot.task)) return false;
    delete slot.task;
    slot.task = nullptr;
  }
  WriteProfileTask* made = new WriteProfileTask(this, player, source, size);
  return made && Replace(slot, made);
}

u32 PlayerImplementation::GetWriteState(u32 player) {
  if (player >= kPlayers) return 0;
  Guard guard(m_Write[player].mutex);
  return m_Write[player].state;
}

void PlayerImplementation::SetWriteState(u32 player, u32 state) {
  if (player >= kPlayers) return;
  Guard guard(m_Write[player].mutex);
  m_Write[player].state = state;
}

bool PlayerImplementation::ReadProfile(u32 player, void* destination, u32 capacity, u32* outSize) {
  if (player >= kPlayers) return false;
  const u32 state = GetReadState(player);
  if (state == kReadRunning) return false;
  // True from this branch means only that a read was started; the destination is not filled yet.
  if (state == kReadIdle || state == kReadRetry) {
    ReadProfileTask* made = new ReadProfileTask(this, player, destination, capacity, outSize);
    return made && Replace(m_Read[player], made);
  }
  // A cached profile: copied only when it fits the caller's buffer.
  const CachedProfile& cached = m_Cached[player];
  if (destination) {
    // A profile that is too large leaves both the buffer and outSize untouched.
    if (cached.size > capacity) return false;
    // An empty cache has null data, which must not reach memcpy; the call still succeeds with size
    // 0.
    if (cached.size) std::memcpy(destination, cached.data, cached.size);
    if (outSize) *outSize = cached.size;
  }
  return true;
}

u32 PlayerImplementation::GetReadState(u32 player) {
  if (player >= kPlayers) return 0;
  Guard guard(m_Read[player].mutex);
  return m_Read[player].state;
}

void PlayerImplementation::Receive(NOT::Notification* record) {
  const auto* words = reinterpret_cast<const ProfileNotification*>(record);
  // The user word is not looked at: a matching notification concerns all the players.
  if (!words || words->mask != 1 || words->event != 2 || words->detail != 0) return;
  for (u32 player = 0; player < kPlayers; ++player) {
    Slot& slot = m_Read[player];
    Guard guard(slot.mutex);
    // Replace is not used, since a task already there must stay. A finished one counts too until
    // Update has collected it.
    if (slot.task) continue;
    // No caller is waiting for this read, so it gets no destination and no capacity.
    ReadProfileTask* made = new ReadProfileTask(this, player, nullptr, 0, nullptr);
    if (!made) continue;
    slot.task = made;
    task::Submit(made);
  }
}

void PlayerImplementation::Collect(Slot& slot) {
  Guard guard(slot.mutex);
  if (slot.task && slot.task->GetState() == task::Task::STATE_DONE) {
    delete slot.task;
    slot.task = nullptr;
  }
}

void PlayerImplementation::Update() {
  for (u32 player = 0; player < kPlayers; ++player) {
    Collect(m_Read[player]);
    Collect(m_Write[player]);
  }
}

// The player index is not checked here; it must be below kPlayers.
bool PlayerImplementation::HasReadTask(u32 player) {
  Guard guard(m_Read[player].mutex);
  return m_Read[player].task != nullptr;
}

bool PlayerImplementation::HasWriteTask(u32 player) {
  Guard guard(m_Write[player].mutex);
  return m_Write[player].task != nullptr;
}

}  // namespace platform
