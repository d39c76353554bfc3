/*
 * Ties thread objects to their Tls records. Start reserves one slot for the ThreadBase pointer and
 * one for the error number, so both are found through the calling thread's own storage. Register
 * attaches the storage and fills the first slot; Unregister reads it back for the event and
 * detaches the record. Tls must exist before Start and until Stop has freed the slots.
 */
#include "keel/thread/threadregistry.h"

#include <new>

#include "core/initializer_steps.h"
#include "keel/thread/threadbase.h"
#include "keel/thread/threadid.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(ThreadRegistry);

namespace {

constexpr const char* kRegistryFile = "src\\thread\\threadregistry";

// While the registry runs, the error number lives in the calling thread's error slot.
void ThreadErrorAccessor(bool get, u32* value) {
  const s32 slot = ThreadRegistry::s_Instance->GetTlsIndexForError();
  Tls* tls = KEEL_GOBJ(Tls);
  if (get)
    *value = static_cast<u32>(tls->GetValue(slot));
  else
    tls->SetValue(slot, *value);
}

}  // namespace

void ThreadRegistry::Start() {
  Tls* tls = KEEL_GOBJ(Tls);
  m_TlsIndexForThread = tls->AllocSlot();
  if (m_TlsIndexForThread == Tls::VOID_INDEX)
    AssertFailed("m_TlsIndexForThread != Tls::VOID_INDEX", "", kRegistryFile, __LINE__);
  m_TlsIndexForError = tls->AllocSlot();
  if (m_TlsIndexForError == Tls::VOID_INDEX)
    AssertFailed("m_TlsIndexForError != Tls::VOID_INDEX", "", kRegistryFile, __LINE__);
  m_PreviousAccessor = GetErrorAccessor();
  // The accessor is switched only when its slot exists; otherwise the previous one stays in use.
  if (m_TlsIndexForError != Tls::VOID_INDEX) SetErrorAccessor(&ThreadErrorAccessor);
  m_Notifier.DeclareEvent(EVENT_THREAD_REGISTERED);
  m_Notifier.DeclareEvent(EVENT_THREAD_UNREGISTERED);
}

void ThreadRegistry::Stop() {
  // The accessor goes back first, since ThreadErrorAccessor needs a valid slot index.
  SetErrorAccessor(m_PreviousAccessor ? m_PreviousAccessor : &ProcessErrorAccessor);
  m_PreviousAccessor = nullptr;
  Tls* tls = KEEL_GOBJ(Tls);
  if (m_TlsIndexForError != Tls::VOID_INDEX) tls->FreeSlot(m_TlsIndexForError);
  m_TlsIndexForError = Tls::VOID_INDEX;
  if (m_TlsIndexForThread != Tls::VOID_INDEX) tls->FreeSlot(m_TlsIndexForThread);
  m_TlsIndexForThread = Tls::VOID_INDEX;
}

void ThreadRegistry::Register(ThreadBase* thread, TlsStorage* storage) {
  ScopedLock<SpinLock> lock(m_Lock);
  if (!thread) {
    AssertFailed("pThread", "", kRegistryFile, __LINE__);
    return;
  }
  if (!storage) {
    AssertFailed("pTls", "", kRegistryFile, __LINE__);
    return;
  }
  // Registration has to run on the thread being registered: both AttachStorage and SetValue act on
  // the caller's own storage.
  if (CurrentThreadId() != storage->GetTid()) {
    AssertFailed("System::GetTID() == pTls->GetTid()", "", kRegistryFile, __LINE__);
    return;
  }
  Tls* tls = KEEL_GOBJ(Tls);
  // Attaching comes first so that the pointer below lands in this storage and not in a pooled
  // record.
  tls->AttachStorage(storage);
  tls->SetValue(m_TlsIndexForThread, reinterpret_cast<uptr>(thread));
  m_Notifier.Notify(EVENT_THREAD_REGISTERED, reinterpret_cast<uptr>(thread));
}

void ThreadRegistry::Unregister(u32 threadId) {
  ScopedLock<SpinLock> lock(m_Lock);
  Tls* tls = KEEL_GOBJ(Tls);
  uptr thread = 0;
  // The pointer must be read before the detach. With no record for the id, sinks get 0 and the
  // detach does nothing.
  if (!tls->GetThreadValue(m_TlsIndexForThread, threadId, &thread)) thread = 0;
  m_Notifier.Notify(EVENT_THREAD_UNREGISTERED, thread);
  tls->DetachStorage(threadId);
}

ThreadBase* ThreadRegistry::GetCurrentThreadObject() {
  return reinterpret_cast<ThreadBase*>(KEEL_GOBJ(Tls)->GetValue(m_TlsIndexForThread));
}

// Also visits threads that have a Tls record but were never registered. The callback runs with the
// registry and Tls locks held.
u32 ThreadRegistry::ForEachThread(ThreadIdCallback callback, void* context) {
  ScopedLock<SpinLock> lock(m_Lock);
  return KEEL_GOBJ(Tls)->ForEachThreadId(callback, context);
}

namespace {
alignas(ThreadRegistry) unsigned char g_RegistryBuffer[sizeof(ThreadRegistry)];
}

namespace Steps {
void StartThreadRegistry() {
  ThreadRegistry* registry = new (g_RegistryBuffer) ThreadRegistry();
  // Published before Start because ThreadErrorAccessor, installed there, goes through s_Instance.
  KEEL_PUBLISH(ThreadRegistry, registry);
  registry->Start();
}
void StopThreadRegistry() {
  ThreadRegistry* registry = ThreadRegistry::s_Instance;
  registry->Stop();
  KEEL_RETIRE(ThreadRegistry);
  registry->~ThreadRegistry();
}
}  // namespace Steps

}  // namespace Keel
