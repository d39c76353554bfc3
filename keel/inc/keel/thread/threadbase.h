// The library's thread class: a subclass supplies the body (Run); the creator
// sets name, priority, priority boost, affinity and stack size, then Start.
// The thread is created suspended, takes its settings, then runs; it registers
// with the thread registry before the body and unregisters after it.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "keel/thread/event.h"
#include "keel/thread/spinlock.h"
#include "keel/thread/threadregistry.h"
#include "keel/thread/tls.h"

namespace Keel {

class ThreadBase {
 public:
  enum State : s32 { STATE_STOPPED = 0, STATE_RUNNING = 2, STATE_PAUSED = 3, STATE_STOPPING = 4 };
  static constexpr u32 kNameSize = 64;
  static constexpr u32 kNoAffinity = 0xFFFFFFFFu;

  ThreadBase();
  virtual ~ThreadBase();
  ThreadBase(const ThreadBase&) = delete;
  ThreadBase& operator=(const ThreadBase&) = delete;

  virtual void Pause() = 0;
  virtual bool Resume(bool all) = 0;
  virtual u32 GetProcessorMask();
  virtual bool WaitUntilStarted(u32 milliseconds);
  virtual bool BlockUntilStopped(u32 milliseconds);
  virtual void Run() = 0;
  virtual bool OnStopped();
  virtual bool Start(u32 unused = 0) = 0;
  virtual bool IsPlatformThread();
  virtual void ApplyPriority();
  virtual void ApplyPriorityBoost();
  virtual bool ApplyAffinity();
  virtual void ApplyName();

  void SetPriority(s32 priority);
  void SetAffinity(u32 mask);
  // Any thread may rename; a live thread is renamed at once.
  void SetName(const char* name);
  void SetStackSize(u32 bytes) { m_StackSize = bytes; }
  void SetPriorityBoost(bool boost) { m_PriorityBoost = boost; }
  void SetWaitOnDestroy(bool wait) { m_WaitOnDestroy = wait; }

  const char* GetName() const { return m_Name; }
  s32 GetPriority() const { return m_Priority; }
  u32 GetAffinity() const { return m_AffinityMask; }
  u32 GetStackSize() const { return m_StackSize; }
  bool GetPriorityBoost() const { return m_PriorityBoost; }
  u32 GetThreadId() const { return m_Storage.m_ThreadId; }
  s32 GetState() const { return m_State.load(std::memory_order_acquire); }
  bool IsStopped() const { return GetState() == STATE_STOPPED; }
  TlsStorage* GetStorage() { return &m_Storage; }
  bool HasHandle() const { return m_handle != nullptr; }

  Event StopEvent;

 protected:
  void SetState(s32 state);

  TlsStorage m_Storage;
  std::atomic<s32> m_State{STATE_STOPPED};
  SpinLock m_StateLock;
  SpinLock m_ControlLock;
  SpinLock m_NameLock;  // held while the name is written, and while it is read and applied
  char m_Name[kNameSize] = {};
  Event m_StartedEvent;
  s32 m_Priority = 0;
  u32 m_AffinityMask = kNoAffinity;
  u32 m_StackSize;
  bool m_PriorityBoost = true;
  bool m_WaitOnDestroy = false;
  void* m_handle = nullptr;
};

// The platform thread.
class Thread : public ThreadBase {
 public:
  Thread();
  ~Thread() override;

  void Pause() override;
  bool Resume(bool all) override;
  bool BlockUntilStopped(u32 milliseconds) override;
  bool Start(u32 unused = 0) override;
  bool IsPlatformThread() override { return true; }
  void ApplyPriority() override;
  void ApplyPriorityBoost() override;
  bool ApplyAffinity() override;
  void ApplyName() override;

  // The OS-level thread name (cut to what the platform keeps).
  bool GetPlatformName(char* buffer, u32 size) const;

 protected:
  void CloseStep();
  // Gives the object the calling thread (running, not created by the library).
  void AdoptCallingThread();
  void ReleaseCallingThread();

 private:
  friend struct ThreadEntryAccess;
  alignas(8) unsigned char m_Platform[320];
};

// Gives a thread that the library did not create a thread object and a registry entry.
class LeechThread : public Thread {
 public:
  LeechThread();
  ~LeechThread() override;
  void Run() override {}
};

}  // namespace Keel
