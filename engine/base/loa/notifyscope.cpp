// Loading scopes.
#include "engine/base/loa/notifyscope.h"

namespace loa {

namespace {

// Null means either no published service or no callback set, so one test covers both.
NotifyCallback ReadCallback() {
  Interface* service = GetInterface();
  return service ? service->GetNotifyCallback() : nullptr;
}

}  // namespace

NotifyScope::NotifyScope() : m_Callback(ReadCallback()) {
  if (m_Callback) m_Callback(0);
}

NotifyScope::~NotifyScope() {
  // A callback cleared meanwhile still gets this 1, matching its 0.
  if (m_Callback) m_Callback(1);
}

ReverseNotifyScope::ReverseNotifyScope() : m_Callback(ReadCallback()) {
  if (m_Callback) m_Callback(1);
}

ReverseNotifyScope::~ReverseNotifyScope() {
  if (m_Callback) m_Callback(0);
}

}  // namespace loa
