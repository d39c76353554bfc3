/*
 * Queues posted records under a lock and later hands them to listeners on the thread that calls
 * Deliver. Receive runs with that lock held, so other threads posting or registering wait until
 * the delivery ends. Listeners are only pointed to, whereas queued records are owned and freed
 * here.
 */
#include "engine/base/services/notifier.h"

#include <new>

#include "keel/thread/spinlock.h"

namespace NOT {

namespace {

using Guard = Keel::ScopedLock<Keel::CriticalSection>;

void FreeRecord(Notification* record) { ::operator delete(static_cast<void*>(record)); }

}  // namespace

com::ClassRecord Notifier::s_ClassRecord = {"NOT::Notifier", &Notifier::Create, sizeof(Notifier),
                                            nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_NotifierLink(Notifier::s_ClassRecord);
}  // namespace

com::Interface* Notifier::Create(void* memory) { return memory ? new (memory) Notifier() : new Notifier(); }

Notifier::Notifier() { m_Lock.Init(); }

Notifier::~Notifier() {
  // The records go first, because their pointers are read out of the array that is freed next.
  for (u32 i = 0; i < m_Posted.Count(); ++i) FreeRecord(m_Posted[i]);
  m_Posted.Free();
  m_Listeners.Free();
  m_Lock.Destroy();
}

void Notifier::AddListener(Listener* listener) {
  Guard guard(m_Lock);
  m_Listeners.Append(listener);
}

void Notifier::RemoveListener(Listener* listener) {
  Guard guard(m_Lock);
  const s32 index = m_Listeners.Find(listener);
  if (index >= 0) m_Listeners.RemoveN(static_cast<u32>(index), 1);
}

u32 Notifier::Post(Notification* record) {
  if (!record) return 0;
  Guard guard(m_Lock);
  if (m_Posted.Append(record)) return 1;
  FreeRecord(record);
  return 0;
}

void Notifier::Deliver() {
  Guard guard(m_Lock);
  // Counts are fixed up front: with two records queued and a third posted during delivery, the
  // loops handle two, and RemoveN then moves the third to index 0.
  const u32 records = m_Posted.Count();
  const u32 listeners = m_Listeners.Count();
  for (u32 r = 0; r < records; ++r) {
    // Read through the lists each time: a listener posting from here may move them.
    Notification* record = m_Posted[r];
    // The live count is tested as well, since Receive may remove listeners and shorten the list.
    for (u32 l = 0; l < listeners && l < m_Listeners.Count(); ++l) {
      Listener* listener = m_Listeners[l];
      if (listener->Mask() & record->mask) listener->Receive(record);
    }
  }
  for (u32 r = 0; r < records; ++r) FreeRecord(m_Posted[r]);
  m_Posted.RemoveN(0, records);
}

u32 Notifier::PostedCount() {
  Guard guard(m_Lock);
  return m_Posted.Count();
}

u32 Notifier::ListenerCount() {
  Guard guard(m_Lock);
  return m_Listeners.Count();
}

}  // namespace NOT
