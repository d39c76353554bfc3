// The engine's own threads and events: a thread with a priority kind and an
// ideal processor, an event, and a worker object that owns one thread running
// its Run. They sit on the core library's thread and event underneath.
#pragma once

#include <atomic>

#include "keel/core/types.h"

namespace Keel {
class Event;
}

namespace thr {

class Thread;
// The thread routine; its result is the thread's exit code.
using ThreadRoutine = u32 (*)(Thread* thread);

// The engine thread kinds that have a fixed ideal processor, and the placement table that gives it
// (the main thread runs on processor 0, the sound engine's device and streaming threads on 5).
enum ThreadKind : u32 { THREAD_KIND_MAIN = 0, THREAD_KIND_SOUND, THREAD_KIND_COUNT };
inline constexpr u32 ThreadPlacementTable[THREAD_KIND_COUNT] = {0, 5};

// Priority kinds 0 to 6: idle, lowest, below normal, normal, above normal,
// highest, time critical; any other value is normal.
s32 PriorityForKind(u32 kind);

class ThreadRunner;

class Thread {
 public:
  // Creates the thread (resumed unless startSuspended). Null only when the
  // object cannot be allocated; a thread that cannot be created leaves no handle.
  static Thread* Create(ThreadRoutine routine, const char* name, void* userArgument, u32 idealProcessor,
                        u32 priorityKind, u32 stackSize, bool startSuspended);
  // Tests reach the paths of a system that gives no thread: a thread whose name the function
  // answers true for is created without a handle. Null (the default) refuses none; set it while
  // no other thread creates threads.
  using CreationRefusal = bool (*)(const char* name);
  static void SetCreationRefusal(CreationRefusal refusal);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Lets a thread created suspended run.
  void Resume();
  // Waits for the end of the thread and answers its exit code.
  u32 Join();
  // Closes the handle once (waits for a thread that is still finishing).
  void CloseHandle();

  void* GetUserArgument() const { return m_UserArgument; }
  // The owner's own word (the job scheduler stops its worker with 1).
  std::atomic<u32>& StateWord() { return m_State; }
  bool HasHandle() const { return m_Handle != nullptr; }
  u32 GetThreadId() const { return m_ThreadId; }
  const char* GetName() const { return m_Name; }
  s32 GetPriority() const { return m_Priority; }
  // The ideal processor is kept; this system has no per-thread preference short of affinity.
  u32 GetIdealProcessor() const { return m_IdealProcessor; }

 private:
  Thread() = default;

  void* m_UserArgument = nullptr;
  std::atomic<u32> m_State{0};
  ThreadRunner* m_Handle = nullptr;
  u32 m_ThreadId = 0;
  s32 m_Priority = 0;
  u32 m_IdealProcessor = 0;
  char m_Name[64] = {};
};

class Event {
 public:
  Event() = default;
  ~Event() { Close(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // An unnamed event (the name is not used), not signalled, manual or auto reset.
  bool Create(const char* name, bool manualReset);
  void Set();
  void Reset();
  void Close();
  // A zero-time wait: true when signalled (an auto-reset event is consumed).
  bool IsSet();
  // 0xFFFFFFFF waits without limit.
  bool Wait(u32 milliseconds);
  bool IsCreated() const { return m_Handle != nullptr; }

 private:
  Keel::Event* m_Handle = nullptr;
};

class WorkerThreadBase {
 public:
  enum State : u32 { STATE_IDLE = 0, STATE_STARTED = 1, STATE_STOP_REQUESTED = 3 };

  WorkerThreadBase() = default;
  virtual ~WorkerThreadBase();
  WorkerThreadBase(const WorkerThreadBase&) = delete;
  WorkerThreadBase& operator=(const WorkerThreadBase&) = delete;

  virtual bool Start(const char* name, u32 idealProcessor, u32 priorityKind, u32 stackSize);
  // The thread body; its result is the thread's exit code. Polls the state for a stop.
  virtual u32 Run() = 0;
  virtual void Hook() {}

  // Requests the stop, joins the thread and answers its exit code (0 without a thread).
  u32 Stop();
  u32 GetState() const { return m_State.load(std::memory_order_acquire); }
  bool IsStopRequested() const { return GetState() == STATE_STOP_REQUESTED; }
  Thread* GetThread() const { return m_Thread; }

 protected:
  Thread* m_Thread = nullptr;
  std::atomic<u32> m_State{STATE_IDLE};
};

}  // namespace thr
