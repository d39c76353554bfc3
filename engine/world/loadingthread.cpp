// The loading thread and the engine and loader mutexes. The mutexes are the process
// mutexes of the platform layer (recursive, owned by a thread); the lock flag and the
// thread id are read from any thread, so they are atomic.
#include "engine/world/loadingthread.h"

#include <atomic>

#include "engine/base/preloader/preloader.h"
#include "engine/base/error/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/thread/thread.h"
#include "engine/world/worldmanager.h"
#include "keel/core/system.h"
#include "keel/thread/threadid.h"
#include "platform/win32/winbase.h"

namespace {

EngineMutexRecord* g_EngineMutexRecord = nullptr;
std::atomic<u32> g_LoadingThreadId{LoadingThread::kNoThread};
std::atomic<bool> g_LockFlag{false};

void TakeMutex(void* mutex) {
  if (mutex) pwin32::WaitForSingleObject(mutex, pwin32::INFINITE);
}

void GiveMutex(void* mutex) {
  if (mutex) pwin32::ReleaseMutex(mutex);
}

// The preloader's notification callback: 0 before blocking input, 1 after it.
void EngineLockNotify(s32 on) { LoadingThread::EngineLockCallback(on); }

// Registered on the loading thread around each step: while an error raised in the step
// waits for its answer, every call lets the main thread take the engine mutex.
class StepErrorHandler : public error::ErrorHandler {
 public:
  u32 OnError(u32, u32) override {
    WorldManager::Get().YieldEngine();
    return error::Interface::kCallAgain;
  }
};

}  // namespace

EngineMutexRecord*& LoadingThread::Record() { return g_EngineMutexRecord; }
u32 LoadingThread::ThreadId() { return g_LoadingThreadId.load(std::memory_order_acquire); }
bool LoadingThread::LockFlag() { return g_LockFlag.load(std::memory_order_acquire); }

// --- The world manager's locks -----------------------------------------------------------

void WorldManager::LockEngine() { TakeMutex(engineMutex); }

bool WorldManager::TryLockEngine() {
  return engineMutex && pwin32::WaitForSingleObject(engineMutex, 0) == pwin32::WAIT_OBJECT_0;
}

void WorldManager::UnlockEngine() {
  if (!engineMutex) return;
  pwin32::ReleaseMutex(engineMutex);
  Keel::Sleep(0);
}

void WorldManager::YieldEngine() {
  if (!engineMutex || !LoadingThread::LockFlag()) return;
  pwin32::ReleaseMutex(engineMutex);
  Keel::Sleep(0);
  pwin32::WaitForSingleObject(engineMutex, pwin32::INFINITE);
}

void WorldManager::LockLoader() { TakeMutex(loaderMutex); }
void WorldManager::UnlockLoader() { GiveMutex(loaderMutex); }

void WorldManager::YieldLoader() {
  if (!loaderMutex || !LoadingThread::LockFlag()) return;
  pwin32::ReleaseMutex(loaderMutex);
  Keel::Sleep(0);
  pwin32::WaitForSingleObject(loaderMutex, pwin32::INFINITE);
}

// --- The thread --------------------------------------------------------------------------

s32 LoadingThread::EngineLockCallback(s32 on) {
  if (Keel::CurrentThreadId() != ThreadId()) return 0;
  const bool want = on != 0;
  if (want == LockFlag()) return 0;
  WorldManager& manager = WorldManager::Get();
  if (want) {
    g_LockFlag.store(true, std::memory_order_release);
    manager.YieldLoader();
    TakeMutex(manager.engineMutex);
  } else {
    g_LockFlag.store(false, std::memory_order_release);
    GiveMutex(manager.engineMutex);
  }
  return LockFlag() ? 1 : 0;
}

u32 LoadingThread::Run(thr::Thread*) {
  WorldManager& manager = WorldManager::Get();
  g_LoadingThreadId.store(Keel::CurrentThreadId(), std::memory_order_release);
  loa::CreateThreadRing();
  manager.LockLoader();
  while (!manager.loadingStop.load(std::memory_order_acquire)) {
    loa::Interface* preloader = loa::GetInterface();
    loa::NotifyCallback previous = preloader ? preloader->GetNotifyCallback() : nullptr;
    if (preloader) preloader->SetNotifyCallback(&EngineLockNotify);
    EngineLockCallback(1);
    void (*step)() = manager.synchronousLoad ? manager.alternativeLoadStep : manager.loadStep;
    if (step) {
      StepErrorHandler errors;
      error::Interface* service = error::GetInterface();
      if (service) service->AddHandler(&errors);
      step();
    }
    EngineLockCallback(0);
    if (preloader) preloader->SetNotifyCallback(previous);
    manager.UnlockLoader();
    manager.loadingSynchro.Wait(0xFFFFFFFFu);
    manager.LockLoader();
  }
  manager.UnlockLoader();
  g_LoadingThreadId.store(kNoThread, std::memory_order_release);
  loa::FreeThreadRing();
  return 0;
}

void LoadingThread::StartOrWake() {
  WorldManager& manager = WorldManager::Get();
  if (!manager.loadingThread) {
    if (!manager.engineMutex) {
      // The engine mutex is the record's; one is made only where engine creation made none.
      EngineMutexRecord* record = Record();
      if (record && !record->mutex) record->mutex = pwin32::CreateMutexA(nullptr, pwin32::FALSE, nullptr);
      manager.engineMutex = record ? record->mutex : pwin32::CreateMutexA(nullptr, pwin32::FALSE, nullptr);
    }
    if (!manager.loaderMutex) manager.loaderMutex = pwin32::CreateMutexA(nullptr, pwin32::FALSE, nullptr);
    if (!manager.loadingSynchro.IsCreated()) manager.loadingSynchro.Create("Loading thread synchro", false);
    manager.loadingStop.store(0, std::memory_order_release);
    // Created suspended so that the id is known before the thread's first callback.
    thr::Thread* thread =
        thr::Thread::Create(&Run, "loading thread", nullptr, kIdealProcessor, kPriorityKind, kStackSize, true);
    if (thread && thread->HasHandle()) {
      manager.loadingThread = thread;
      if (thread->GetThreadId()) g_LoadingThreadId.store(thread->GetThreadId(), std::memory_order_release);
      thread->Resume();
    } else {
      delete thread;
    }
  } else {
    manager.UnlockEngine();
    manager.loadingSynchro.Set();
  }
  manager.LockEngine();
}

void LoadingThread::Stop() {
  WorldManager& manager = WorldManager::Get();
  thr::Thread* thread = manager.loadingThread;
  if (!thread) return;
  // The caller's hold on the engine mutex goes first: a step still running may be
  // waiting for it, and the join would never end.
  if (manager.engineMutex) pwin32::ReleaseMutex(manager.engineMutex);
  manager.loadingStop.store(1, std::memory_order_release);
  manager.loadingSynchro.Set();
  thread->Join();
  thread->CloseHandle();
  delete thread;
  manager.loadingThread = nullptr;
  if (void* mutex = manager.engineMutex) {
    EngineMutexRecord* record = Record();
    if (record && record->mutex == mutex) record->mutex = nullptr;
    pwin32::CloseHandle(mutex);
    manager.engineMutex = nullptr;
  }
  if (manager.loaderMutex) {
    pwin32::CloseHandle(manager.loaderMutex);
    manager.loaderMutex = nullptr;
  }
  manager.loadingSynchro.Close();
}
