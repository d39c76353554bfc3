#include "engine/types/physics/physicsmodule.h"

#include <new>

#include "engine/base/timer/timer.h"

com::ClassRecord PhysicsModule::s_ClassRecord = {"Implementation", &PhysicsModule::Create, sizeof(PhysicsModule),
                                                 nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_PhysicsModuleLink(PhysicsModule::s_ClassRecord);
const s32* s_RagdollMaxCount = nullptr;
constexpr s32 kDefaultRagdollMaxCount = 5;
}  // namespace

void PhysicsModule::SetRagdollMaxCountOption(const s32* option) { s_RagdollMaxCount = option; }
s32 PhysicsModule::RagdollMaxCount() { return s_RagdollMaxCount ? *s_RagdollMaxCount : kDefaultRagdollMaxCount; }

com::Interface* PhysicsModule::Create(void* memory) {
  return memory ? new (memory) PhysicsModule() : new PhysicsModule();
}

void PhysicsModule::Step(u32) {
  if (m_Suspended) return;
  f32 step = m_FrameTime ? m_FrameTime() : FrameTimer::GetDeltaTime();
  if (m_MaxStep > 0.0f && m_MaxStep < step) step = m_MaxStep;
  m_LastStep = step;
  m_Time += step;
  ++m_Steps;
}

void PhysicsModule::ResetCounters() {
  m_Steps = 0;
  m_Time = 0.0;
}

void PhysicsModule::Notify(u32 event) {
  if (event > 3) return;
  const u32 channel = 1u << (event >> 1);
  if (event & 1)
    m_Paused &= ~channel;
  else
    m_Paused |= channel;
}

void PhysicsModule::NotifyPause(u32 event) {
  if (auto* module = static_cast<physics::Interface*>(s_ClassRecord.singleton)) module->Notify(event);
}
