// The thread registry: every library thread registers here, with its storage
// record; two thread-local slots hold the current thread object and the
// per-thread error number.
#pragma once

#include "keel/core/basenotifier.h"
#include "keel/core/error.h"
#include "keel/core/singleton.h"
#include "keel/thread/spinlock.h"
#include "keel/thread/tls.h"

namespace Keel {

class ThreadBase;

class ThreadRegistry {
  KEEL_DECLARE_SINGLETON(ThreadRegistry, "inc\\keel/thread/threadregistry");

 public:
  enum Event : u32 { EVENT_THREAD_REGISTERED = 0, EVENT_THREAD_UNREGISTERED = 1 };
  using ThreadIdCallback = Tls::ThreadIdCallback;

  ThreadRegistry() = default;
  ~ThreadRegistry() = default;
  ThreadRegistry(const ThreadRegistry&) = delete;
  ThreadRegistry& operator=(const ThreadRegistry&) = delete;

  void Start();
  void Stop();
  void Register(ThreadBase* thread, TlsStorage* storage);
  void Unregister(u32 threadId);
  ThreadBase* GetCurrentThreadObject();
  u32 ForEachThread(ThreadIdCallback callback, void* context);

  s32 GetTlsIndexForError() const { return m_TlsIndexForError; }
  s32 GetTlsIndexForThread() const { return m_TlsIndexForThread; }
  // Registrations are announced under the registry's lock, from the threads that
  // start and stop; sinks are added and removed under the same lock, from any thread.
  using Notifier = LockedNotifier<BaseNotifierGrowable, SpinLock>;
  Notifier GetNotifier() { return Notifier(m_Notifier, m_Lock); }

 private:
  BaseNotifierGrowable m_Notifier;
  s32 m_TlsIndexForError = Tls::VOID_INDEX;
  s32 m_TlsIndexForThread = Tls::VOID_INDEX;
  SpinLock m_Lock;
  ErrorAccessor m_PreviousAccessor = nullptr;
};

}  // namespace Keel
