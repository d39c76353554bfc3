// The world manager's loading thread: it runs the world loader's steps one after the
// other and meets the main thread through the engine mutex (whoever changes world or
// object data holds it), the loader mutex (held by the loading thread while it is awake)
// and the auto-reset event "Loading thread synchro" that wakes it for its next step.
// Inside a step the loading thread holds the engine mutex only through the lock callback
// it installs in the preloader, which drops it around blocking file input.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

namespace thr {
class Thread;
}

// The engine mutex record engine creation makes: the engine mutex (a process mutex
// handle, unnamed, created not owned; null when there is none) and a list.
struct EngineMutexRecord {
  void* mutex;
  Array<void*> list;
};

class LoadingThread {
 public:
  static constexpr u32 kPriorityKind = 3;  // normal
  static constexpr u32 kStackSize = 0x20000;
  static constexpr u32 kIdealProcessor = 2;
  static constexpr u32 kNoThread = 0xFFFFFFFFu;  // thread id before the start and after the end

  // The process's engine mutex record (engine creation makes it; null before and after).
  static EngineMutexRecord*& Record();

  // Main thread, by the load request once the next step is prepared. The first call
  // creates whatever of the engine mutex, loader mutex, synchro event and thread does not
  // exist yet; later calls release the engine mutex and wake the thread. Either way it
  // then waits (no time-out) for the engine mutex: the caller returns holding it.
  static void StartOrWake();
  // Main thread, at shutdown. Nothing before the first load; otherwise stops and joins
  // the thread, then releases and destroys both mutexes and the event.
  static void Stop();
  // The preloader's lock callback: acts only on the loading thread and only when on
  // differs from the lock flag (else answers 0). On: sets the flag, yields the loader
  // mutex and waits for the engine mutex; off: clears the flag and releases the engine
  // mutex. Answers the new flag.
  static s32 EngineLockCallback(s32 on);
  // The thread's body; exit code 0.
  static u32 Run(thr::Thread* thread);

  // The loading thread's id, or kNoThread.
  static u32 ThreadId();
  // True while the loading thread holds the engine mutex through the lock callback.
  static bool LockFlag();
};
