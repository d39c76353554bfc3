/*
 * Manages the lifetime of the ManagerState block behind the user service. Start allocates it and
 * Stop destroys it; outside that span the methods that need it do nothing. SignalUserChanged
 * raises the flag, and the next Update clears it.
 */
#include "engine/base/services/usermanager.h"

#include <new>

namespace user {

com::ClassRecord Manager::s_ClassRecord = {"user::Manager", &Manager::Create, sizeof(Manager), nullptr, nullptr,
                                           nullptr};
namespace {
com::ClassRecordLink s_ManagerLink(Manager::s_ClassRecord);
}  // namespace

com::Interface* Manager::Create(void* memory) { return memory ? new (memory) Manager() : new Manager(); }

Manager::~Manager() { Stop(); }

void* Manager::GetUser() { return nullptr; }

bool Manager::IsUserPresent(u32) { return true; }

void Manager::GetUserName(char16_t* buffer, u32 size) {
  // Query stores a single character, so any non-zero size is enough.
  if (m_State && buffer && size) m_State->Query(size, buffer);
}

void Manager::GetUserDisplayName(char16_t* buffer, u32 size) {
  if (m_State && buffer && size) m_State->Query(size, buffer);
}

void Manager::SignalUserChanged() {
  if (m_State) m_State->flag = 1;
}

void Manager::Start() {
  if (m_State) return;
  // Paired with the explicit destructor call and ::operator delete in Stop; a failed allocation
  // leaves m_State null.
  void* memory = ::operator new(sizeof(ManagerState), std::nothrow);
  m_State = memory ? new (memory) ManagerState() : nullptr;
}

void Manager::Update() {
  if (m_State) m_State->Reset();
}

void Manager::Stop() {
  if (!m_State) return;
  m_State->~ManagerState();
  ::operator delete(static_cast<void*>(m_State));
  m_State = nullptr;
}

}  // namespace user
