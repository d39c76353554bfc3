// Thread-local storage: eight pointer-size slots per thread, readable by other
// threads that know the thread's id. Records of threads that are not library
// threads come from a pool of 16 and are recycled once their thread has ended.
#pragma once

#include <atomic>

#include "keel/core/basenotifier.h"
#include "keel/core/singleton.h"
#include "keel/core/types.h"
#include "keel/thread/spinlock.h"

#define KEEL_CFG_TLS_MAX_SLOTS 8

namespace Keel {

// One thread's storage: a node of the balanced tree keyed by thread id.
struct TlsStorage {
  TlsStorage* m_Left = nullptr;
  TlsStorage* m_Right = nullptr;
  u32 m_ThreadId = 0;
  s32 m_Height = 0;  // height in the tree; 0 while not linked
  std::atomic<uptr> m_Slots[KEEL_CFG_TLS_MAX_SLOTS] = {};

  u32 GetTid() const { return m_ThreadId; }
  bool IsLinked() const { return m_Height != 0; }
  void ClearSlots() {
    for (auto& s : m_Slots) s.store(0, std::memory_order_relaxed);
  }
};

class Tls {
  KEEL_DECLARE_SINGLETON(Tls, "inc\\keel/thread/tls");

 public:
  static constexpr s32 VOID_INDEX = -1;
  static constexpr u32 kPoolSize = 16;
  enum Event : u32 { EVENT_STORAGE_CREATED = 0, EVENT_STORAGE_DESTROYED = 1 };
  using Notifier = BaseNotifierFixed<2, 8>;
  using ThreadIdCallback = void (*)(u32 threadId, void* context);

  Tls();
  ~Tls();
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  s32 AllocSlot();
  void FreeSlot(s32 index);
  TlsStorage* GetLocalStorage();
  uptr GetValue(s32 index);
  void SetValue(s32 index, uptr value);
  bool GetThreadValue(s32 index, u32 threadId, uptr* value);
  void AttachStorage(TlsStorage* storage);
  void DetachStorage(u32 threadId);
  bool GetThreadIdAt(u32 position, u32* threadId);
  // Calls back with every thread id of the tree in ascending order, under the lock; answers the count.
  u32 ForEachThreadId(ThreadIdCallback callback, void* context);

  // Storage records are announced under the table's lock; sinks are added and removed
  // under the same lock.
  LockedNotifier<Notifier, SpinLock> GetNotifier() { return LockedNotifier<Notifier, SpinLock>(m_Notifier, m_Lock); }
  u32 GetFreeCount();

 private:
  TlsStorage* Find(u32 threadId) const;
  void Insert(TlsStorage* storage);
  void Remove(TlsStorage* storage);
  void ReleaseRecord(TlsStorage* storage);
  bool IsPooled(const TlsStorage* storage) const;
  void PushFree(TlsStorage* storage);
  TlsStorage* PopFree();
  u32 Sweep();

  Notifier m_Notifier;
  TlsStorage m_Pool[kPoolSize];
  SpinLock m_Lock;
  u32 m_UsedSlots = 0;
  TlsStorage* m_FreeHead = nullptr;
  TlsStorage* m_FreeTail = nullptr;
  TlsStorage* m_Root = nullptr;
  uptr m_Key = 0;  // the platform's thread-local key
  bool m_HasKey = false;
};

}  // namespace Keel
