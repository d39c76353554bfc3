#include "engine/types/physics/physicsmodule.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "engine/base/timer/timer.h"
#include "motion/interface/worldcalls.h"
#include "motion/runtime/motion.h"
#include "motion/world/jointdefaults.h"

com::ClassRecord PhysicsModule::s_ClassRecord = {"Implementation", &PhysicsModule::Create, sizeof(PhysicsModule),
                                                 nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_PhysicsModuleLink(PhysicsModule::s_ClassRecord);
const s32* s_RagdollMaxCount = nullptr;
Motion::Allocator* s_LibraryAllocatorOverride = nullptr;
constexpr s32 kDefaultRagdollMaxCount = 5;
}  // namespace

void PhysicsModule::SetRagdollMaxCountOption(const s32* option) { s_RagdollMaxCount = option; }
s32 PhysicsModule::RagdollMaxCount() { return s_RagdollMaxCount ? *s_RagdollMaxCount : kDefaultRagdollMaxCount; }

void PhysicsModule::UseLibraryAllocator(Motion::Allocator* allocator) { s_LibraryAllocatorOverride = allocator; }

void PhysicsModule::Start() {
  m_Started = true;
  if (m_LibraryRunning) return;
  Motion::SetWorkerThreads(1, nullptr);
  Motion::SetAllocator(s_LibraryAllocatorOverride ? s_LibraryAllocatorOverride : &m_HostAllocator);
  if (Motion::Initialize() != 0) {
    std::fprintf(stderr, "qex: warning: the physics library could not start (out of memory); "
                         "the game runs without physics\n");
    return;
  }
  m_LibraryRunning = true;
  Motion::CreateWorld(&m_FrameWorld, "frame world");
}

void PhysicsModule::Stop() {
  m_Started = false;
  if (!m_LibraryRunning) return;
  Motion::DestroyWorld(&m_FrameWorld);
  Motion::Shutdown();
  m_LibraryRunning = false;
}

u32 PhysicsModule::LibraryModuleCount() const { return m_LibraryRunning ? Motion::ModuleCount() : 0; }

bool PhysicsModule::JointDefaultLimits(f32* lower, f32* upper) const {
  const Motion::JointDefaults* defaults = m_LibraryRunning ? Motion::GetJointDefaults() : nullptr;
  if (!defaults) return false;
  *lower = defaults->current.lowerLimit;
  *upper = defaults->current.upperLimit;
  return true;
}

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
  if (m_FrameWorld && step > 0.0f && std::isfinite(step)) {
    Motion::StepWorld(m_FrameWorld, step);
    ++m_WorldSteps;
  }
}

void PhysicsModule::ResetCounters() {
  m_Steps = 0;
  m_WorldSteps = 0;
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
