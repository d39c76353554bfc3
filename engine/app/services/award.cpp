/*
 * Turns award requests into tasks on the manager's list, so the caller does not wait for the
 * platform. Unlock requests reach the platform object when their task executes; the avatar
 * requests and the first Init post tasks whose Execute is empty.
 */
#include "engine/app/services/award.h"

#include <new>

#include "engine/app/services/steamplatform.h"

namespace award {

com::ClassRecord Manager::s_ClassRecord = {"award::Manager", &Manager::Create, sizeof(Manager), nullptr, nullptr,
                                           nullptr};
namespace {
com::ClassRecordLink s_Link(Manager::s_ClassRecord);

template <class T, class... Args>
task::Task* Make(Args... args) {
  // Running out of memory gives null here instead of an exception.
  return new (std::nothrow) T(args...);
}
}  // namespace

com::Interface* Manager::Create(void* memory) {
  return memory ? new (memory) Manager() : new (std::nothrow) Manager();
}

void UnlockTask::Execute() {
  if (platform::SteamPlatform* steam = platform::GetSteamPlatform()) steam->UnlockAward(m_Value, m_Award);
}

void Manager::Init() {
  if (m_Initialised) return;
  m_Tasks.Post(Make<EmptyTask>("award::InitTask"));
  m_Initialised = 1;
}

void Manager::Unlock(u32 value, u32 award) {
  m_Tasks.PostUnlessListed(
      [award](task::Task* listed) {
        // The list also holds init and avatar tasks, so the cast picks out the unlock tasks.
        auto* unlock = dynamic_cast<UnlockTask*>(listed);
        // Only the award is compared: with (1, 7) still listed, a request (2, 7) posts nothing and
        // its value 2 is dropped.
        return unlock && unlock->GetAward() == award;
      },
      [value, award] { return Make<UnlockTask>(value, award); });
}

void Manager::AvatarInit() { m_Tasks.Post(Make<EmptyTask>("award::AvatarInitTask")); }

void Manager::AvatarUnlock(u32 a, u32 b) { m_Tasks.Post(Make<AvatarUnlockTask>(a, b)); }

void Manager::AvatarShutdown() { m_Tasks.Post(Make<EmptyTask>("award::AvatarShutdownTask")); }

}  // namespace award
