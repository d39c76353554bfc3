/*
 * Turns each presence request into a heap-allocated task, so that the platform call is left to the
 * scheduler. The manager's methods build a task and post it to m_Tasks, which looks after it from
 * then on; Execute later forwards the stored words.
 */
#include "engine/app/services/presence.h"

#include <cstring>
#include <new>

#include "engine/app/services/steamplatform.h"

namespace presence {

com::ClassRecord Manager::s_ClassRecord = {"presence::Manager", &Manager::Create, sizeof(Manager), nullptr,
                                           nullptr, nullptr};
namespace {
com::ClassRecordLink s_Link(Manager::s_ClassRecord);
}  // namespace

com::Interface* Manager::Create(void* memory) {
  return memory ? new (memory) Manager() : new (std::nothrow) Manager();
}

void SetPresenceTask::Execute() {
  // The platform object is looked up when the task runs, not when it is posted; without one the
  // request is dropped.
  if (platform::SteamPlatform* steam = platform::GetSteamPlatform()) steam->SetPresence(m_A, m_B);
}

void SetParamStringTask::Execute() {
  if (platform::SteamPlatform* steam = platform::GetSteamPlatform()) steam->SetPresenceParamString(m_A, m_B, m_C);
}

bool SetParamValueTask::CopyData(u32 length, const void* data) {
  // Zero bytes with a null pointer is a valid empty value.
  if (length && !data) return false;
  if (!m_Data.Resize(length)) return false;
  if (length) std::memcpy(m_Data.Data(), data, length);
  return true;
}

void SetParamValueTask::Execute() {
  if (platform::SteamPlatform* steam = platform::GetSteamPlatform())
    steam->SetPresenceParamValue(m_A, m_B, m_Data.Count(), m_Data.Data());
}

void Manager::SetPresence(u32 a, u32 b) { m_Tasks.Post(new (std::nothrow) SetPresenceTask(a, b)); }

void Manager::SetPresenceParamString(u32 a, u32 b, u32 c) {
  m_Tasks.Post(new (std::nothrow) SetParamStringTask(a, b, c));
}

// A request whose bytes cannot be copied is not posted: a task without the caller's data
// would hand the platform a wrong length.
void Manager::SetPresenceParamValue(u32 a, u32 b, u32 length, const void* data) {
  auto* task = new (std::nothrow) SetParamValueTask(a, b);
  if (!task) return;
  if (!task->CopyData(length, data)) {
    // The task was never posted, so no list knows it and it is deleted here.
    delete task;
    return;
  }
  m_Tasks.Post(task);
}

}  // namespace presence
