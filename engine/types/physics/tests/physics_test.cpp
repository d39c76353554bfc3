#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/base/com/classmanager.h"
#include "engine/base/memory/globalservices.h"
#include "engine/types/physics/hostallocator.h"
#include "engine/types/physics/physicsmodule.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/observer.h"
#include "motion/runtime/services.h"

namespace {

f32 SixtiethSecond() { return 1.0f / 60.0f; }
f32 QuarterSecond() { return 0.25f; }

TEST(PhysicsModule, StepsByTheFrameTimeCutToAPositiveMaximum) {
  PhysicsModule module;
  EXPECT_STREQ("Implementation", module.GetClassRecord()->className);
  module.Start();
  EXPECT_TRUE(module.IsStarted());
  const struct {
    f32 (*frame)();
    f32 maxStep;
    f32 want;
  } cases[] = {
      {&SixtiethSecond, 0.0f, 1.0f / 60.0f},   // no maximum
      {&QuarterSecond, 0.1f, 0.1f},            // cut to the maximum
      {&SixtiethSecond, 0.1f, 1.0f / 60.0f},   // a larger maximum changes nothing
      {&QuarterSecond, -1.0f, 0.25f},          // a negative maximum is none
  };
  f64 total = 0.0;
  for (const auto& c : cases) {
    module.SetFrameTimeSource(c.frame);
    module.SetMaxStep(c.maxStep);
    module.Step(1);
    EXPECT_FLOAT_EQ(c.want, module.LastStep()) << c.maxStep;
    total += c.want;
  }
  EXPECT_EQ(4u, module.StepCount());
  EXPECT_NEAR(total, module.SteppedTime(), 1e-6);

  module.SetSuspended(true);
  module.Step(1);
  EXPECT_EQ(4u, module.StepCount());  // suspended: no step, nothing counted
  module.SetSuspended(false);
  module.ResetCounters();
  EXPECT_EQ(0u, module.StepCount());
  EXPECT_EQ(0.0, module.SteppedTime());
  module.Stop();
  EXPECT_FALSE(module.IsStarted());
}

TEST(PhysicsModule, PauseEventsReachThePublishedModule) {
  PhysicsModule::NotifyPause(0);  // nothing published: ignored
  auto* module = static_cast<PhysicsModule*>(com::PublishService(PhysicsModule::s_ClassRecord, "physics::Interface"));
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(1u, module->GetInterfaceVersion());
  const struct {
    u32 event;
    u32 paused;
  } steps[] = {{0, 1}, {2, 3}, {1, 2}, {3, 0}, {9, 0}};
  for (const auto& s : steps) {
    PhysicsModule::NotifyPause(s.event);
    EXPECT_EQ(s.paused, module->PausedChannels()) << s.event;
  }
  com::ReleaseService(PhysicsModule::s_ClassRecord);
  EXPECT_EQ(nullptr, PhysicsModule::s_ClassRecord.singleton);
}

// A library allocator that counts live blocks and can refuse every request.
class RecordingLibraryAllocator final : public Motion::Allocator {
 public:
  void* Alloc(u32 size, u32 alignment) override {
    ++calls;
    if (refuse) return nullptr;
    void* block = nullptr;
    if (posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0) return nullptr;
    sizes[block] = size;
    return block;
  }
  void* Realloc(void* block, u32 size, u32 alignment) override {
    void* moved = Alloc(size, alignment);
    if (moved && block) {
      std::memcpy(moved, block, sizes[block] < size ? sizes[block] : size);
      Free(block);
    }
    return moved;
  }
  void Free(void* block) override {
    sizes.erase(block);
    std::free(block);
  }
  std::map<void*, u32> sizes;
  u32 calls = 0;
  bool refuse = false;
};

TEST(PhysicsModule, StartsAndStopsThePhysicsLibrary) {
  RecordingLibraryAllocator allocator;
  PhysicsModule::UseLibraryAllocator(&allocator);
  PhysicsModule module;
  module.Start();
  EXPECT_TRUE(module.IsLibraryRunning());
  EXPECT_EQ(13u, module.LibraryModuleCount());
  EXPECT_GT(allocator.sizes.size(), 0u);
  // The host's setting: one worker thread beside the caller (none on one processor).
  EXPECT_EQ(2u, Motion::g_WorkerCount);
  ASSERT_NE(nullptr, Motion::g_WorkerPool);
  EXPECT_EQ(std::min(2u, Motion::g_SystemProcessorCount), Motion::g_WorkerPool->threadCount);
  module.Start();  // running already: nothing
  module.Stop();
  EXPECT_FALSE(module.IsLibraryRunning());
  EXPECT_EQ(0u, module.LibraryModuleCount());
  EXPECT_TRUE(allocator.sizes.empty());

  // An allocator that refuses: the library does not start, which is said, and the service
  // runs on without it.
  allocator.refuse = true;
  testing::internal::CaptureStderr();
  module.Start();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, said.find("the physics library could not start")) << said;
  EXPECT_TRUE(module.IsStarted());
  EXPECT_FALSE(module.IsLibraryRunning());
  EXPECT_EQ(0u, module.LibraryModuleCount());
  EXPECT_EQ(nullptr, Motion::g_Observer);
  module.Step(1);
  EXPECT_EQ(1u, module.StepCount());
  module.Stop();
  EXPECT_TRUE(allocator.sizes.empty());
  PhysicsModule::UseLibraryAllocator(nullptr);
}

f32 NoTime() { return 0.0f; }

// A world step callback that counts the frame world's steps.
u32 g_FrameWorldSteps = 0;
s32 CountFrameWorldStep(Motion::World*, Motion::Body**, u32, Motion::Body**, u32) {
  ++g_FrameWorldSteps;
  return 0;
}

TEST(PhysicsModule, StepsItsFrameWorldWhileTheLibraryRuns) {
  RecordingLibraryAllocator allocator;
  PhysicsModule::UseLibraryAllocator(&allocator);
  PhysicsModule module;
  module.Start();
  ASSERT_NE(nullptr, module.FrameWorld());
  Motion::ObserverCallbacks callbacks;
  callbacks.step = &CountFrameWorldStep;
  Motion::SetObserverCallbacks(callbacks);
  g_FrameWorldSteps = 0;
  module.SetFrameTimeSource(&SixtiethSecond);
  module.Step(1);
  module.Step(1);
  module.SetSuspended(true);
  module.Step(1);  // suspended: the world stands still
  module.SetSuspended(false);
  module.SetFrameTimeSource(&NoTime);
  module.Step(1);  // a frame of no time steps no world
  EXPECT_EQ(2u, g_FrameWorldSteps);
  EXPECT_EQ(2u, module.WorldStepCount());
  EXPECT_EQ(3u, module.StepCount());
  module.Stop();
  EXPECT_EQ(nullptr, module.FrameWorld());
  EXPECT_TRUE(allocator.sizes.empty());
  PhysicsModule::UseLibraryAllocator(nullptr);
}

TEST(PhysicsModule, TheHostAllocatorForwardsToTheEngineAllocator) {
  ASSERT_NE(nullptr, mem::GetGlobalAllocator());
  physics::HostAllocator host;
  auto* block = static_cast<unsigned char*>(host.Alloc(24, 128));
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % 128);
  std::memset(block, 0x5A, 24);
  block = static_cast<unsigned char*>(host.Realloc(block, 3000, 16));
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % 16);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(0x5A, block[i]);
  host.Free(block);
}

TEST(PhysicsModule, RagdollLimitFollowsTheOption) {
  EXPECT_EQ(5, PhysicsModule::RagdollMaxCount());
  s32 option = 5;
  PhysicsModule::SetRagdollMaxCountOption(&option);
  option = 0;  // "/RagdollMaxCount" without a value
  EXPECT_EQ(0, PhysicsModule::RagdollMaxCount());
  PhysicsModule::SetRagdollMaxCountOption(nullptr);
}

}  // namespace
