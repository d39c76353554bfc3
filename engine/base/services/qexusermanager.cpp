/*
 * Keeps the non-template half of the listener registry: the class record through which Get finds
 * the published service, and the linear searches that add, re-mask, look up and remove entries.
 * While m_InBroadcast is set, RemoveListener only queues the pointer in m_Deferred;
 * FinishBroadcast, which Broadcast calls last, carries the queued removals out.
 */
#include "engine/base/services/qexusermanager.h"

#include <new>

com::ClassRecord QexUserManagerImplementation::s_ClassRecord = {
    "QexUserManagerImplementation", &QexUserManagerImplementation::Create, sizeof(QexUserManagerImplementation),
    nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_QexUserManagerImplementationLink(QexUserManagerImplementation::s_ClassRecord);
}  // namespace

com::Interface* QexUserManagerImplementation::Create(void* memory) {
  return memory ? new (memory) QexUserManagerImplementation() : new QexUserManagerImplementation();
}

QexUserManager* QexUserManager::Get() {
  return static_cast<QexUserManager*>(QexUserManagerImplementation::s_ClassRecord.singleton);
}

void QexUserManagerImplementation::AddListener(UserListener* listener, u32 mask) {
  for (u32 i = 0; i < m_Registry.Count(); ++i)
    if (m_Registry[i].listener == listener) {
      // Only the mask changes, so the listener keeps its place in the calling order.
      m_Registry[i].mask = mask;
      return;
    }
  if (m_Registry.Append(Entry{listener, mask})) m_InBroadcast = 0;
}

void QexUserManagerImplementation::RemoveListener(UserListener* listener) {
  if (m_InBroadcast) {
    m_Deferred.Append(listener);
    return;
  }
  for (u32 i = 0; i < m_Registry.Count(); ++i)
    if (m_Registry[i].listener == listener) {
      m_Registry.RemoveN(i, 1);
      return;
    }
}

void QexUserManagerImplementation::FinishBroadcast() {
  const u32 n = m_Deferred.Count();
  // The flag must drop before the loop: while it is set, RemoveListener would append each pointer
  // to m_Deferred again instead of taking its entry out of m_Registry.
  m_InBroadcast = 0;
  for (u32 j = 0; j < n && j < m_Deferred.Count(); ++j) RemoveListener(m_Deferred[j]);
  m_Deferred.Clear();
}

bool QexUserManagerImplementation::IsRegistered(const UserListener* listener, u32* mask) const {
  for (u32 i = 0; i < m_Registry.Count(); ++i)
    if (m_Registry[i].listener == listener) {
      if (mask) *mask = m_Registry[i].mask;
      return true;
    }
  return false;
}
