#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>

#include "engine/base/com/classmanager.h"
#include "engine/base/memory/globalservices.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/hostallocator.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/world.h"
#include "engine/world/worldmanager.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/castcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/observer.h"
#include "motion/runtime/services.h"
#include "motion/world/world.h"

namespace {

// A library allocator that counts live blocks and can refuse every request.
class RecordingLibraryAllocator final : public Motion::Allocator {
 public:
  void* Alloc(u32 size, u32 alignment) override {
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
  bool refuse = false;
};

f32 g_PhysicsTestFrameTime = 0.0f;
f32 PhysicsTestFrameTime() { return g_PhysicsTestFrameTime; }

// A service running the library over a recording allocator; everything the library
// allocated is back at the end.
class PhysicsService : public testing::Test {
 protected:
  void SetUp() override {
    PhysicsModule::UseLibraryAllocator(&m_Allocator);
    m_Module.SetFrameTimeSource(&PhysicsTestFrameTime);
    m_Module.Initialize();
    ASSERT_TRUE(m_Module.IsLibraryRunning());
    // Body groups find their worlds through the published service.
    physics::g_Interface = &m_Module;
  }
  void TearDown() override {
    m_Module.Shutdown();
    physics::g_Interface = nullptr;
    EXPECT_TRUE(m_Allocator.sizes.empty());
    PhysicsModule::UseLibraryAllocator(nullptr);
  }
  physics::World& Main() { return *m_Module.GetWorld(PhysicsModule::kMainWorld); }
  physics::World& Zones() { return *m_Module.GetWorld(PhysicsModule::kZoneWorld); }

  RecordingLibraryAllocator m_Allocator;
  PhysicsModule m_Module;
};

TEST_F(PhysicsService, InitializeMakesTheMainAndEventZoneWorlds) {
  EXPECT_STREQ("Implementation", m_Module.GetClassRecord()->className);
  EXPECT_EQ(13u, m_Module.LibraryModuleCount());
  // One worker thread beside the caller (none on one processor).
  EXPECT_EQ(2u, Motion::g_WorkerCount);
  ASSERT_NE(nullptr, Motion::g_WorkerPool);
  EXPECT_EQ(std::min(2u, Motion::g_SystemProcessorCount), Motion::g_WorkerPool->threadCount);
  ASSERT_EQ(2u, m_Module.GetWorldCount());
  const struct {
    physics::World* world;
    const char* name;
    u32 subSteps;
    u16 iterations;
  } worlds[] = {{&Main(), "Physics Main World", 2, 8}, {&Zones(), "Physics Zde World", 1, 1}};
  for (const auto& w : worlds) {
    EXPECT_STREQ(w.name, w.world->GetName());
    EXPECT_EQ(physics::World::kStateSteps, w.world->GetState()) << w.name;
    EXPECT_EQ(0u, w.world->GetStepMode()) << w.name;
    EXPECT_EQ(w.subSteps, w.world->GetMaxSubSteps()) << w.name;
    EXPECT_EQ(w.iterations, w.world->GetLibraryWorld()->Settings().iterations) << w.name;
    const mth::Vector3 g = w.world->GetGravity();
    EXPECT_EQ(0.0f, g.x);
    EXPECT_EQ(0.0f, g.y);
    EXPECT_EQ(-20.0f, g.z);
    EXPECT_EQ(w.world, physics::World::FromLibrary(w.world->GetLibraryWorld()));
  }
  EXPECT_EQ(Main().GetLibraryWorld(), m_Module.FrameWorld());
  EXPECT_EQ(nullptr, m_Module.GetWorld(2));
  m_Module.Initialize();  // running already: nothing
  EXPECT_EQ(&Main(), m_Module.GetWorld(0));
  // A world of the array destroyed leaves its entry null, and the step passes it by.
  m_Module.DestroyWorld(&Zones());
  EXPECT_EQ(2u, m_Module.GetWorldCount());
  EXPECT_EQ(nullptr, m_Module.GetWorld(PhysicsModule::kZoneWorld));
  g_PhysicsTestFrameTime = 0.05f;
  m_Module.Step(true);
  EXPECT_EQ(2u, Main().GetLibraryStepCount());
}

TEST_F(PhysicsService, FrameStepsByTheCappedFrameTimeUnlessPaused) {
  // A cast in the frame's cast set runs at the end of every frame step, paused or not.
  Motion::RayDescriptor ray;
  ray.direction[2] = -1.0f;
  ray.length = 1.0f;
  const struct {
    f32 frame;
    u32 pause;  // a SetPause kind before the step; 9: none
    bool steps;
    f32 step;
    f32 mainSubStep;
  } frames[] = {
      {0.05f, 9, true, 0.05f, 0.025f},
      {0.1f, 9, true, 1.0f / 15.0f, 1.0f / 30.0f},
      {0.05f, physics::kPauseApply, false, 0.0f, 0.0f},
      {0.05f, physics::kPauseSecond, false, 0.0f, 0.0f},
      {0.05f, physics::kResumeApply, false, 0.0f, 0.0f},  // the second pause still holds
      {0.02f, physics::kResumeSecond, true, 0.02f, 0.01f},
  };
  u32 count = 0;
  f32 time = 0.0f;
  for (const auto& f : frames) {
    SCOPED_TRACE(testing::Message() << "frame " << f.frame << " pause " << f.pause);
    g_PhysicsTestFrameTime = f.frame;
    m_Module.SetPause(f.pause);
    Motion::CastHandle handle = 0;
    Motion::CastCreate(&handle, physics::kCastSetFrame, Main().GetLibraryWorld(), &ray, 1, nullptr);
    ASSERT_NE(0u, handle);
    const u32 mainSteps = Main().GetLibraryStepCount();
    const u32 zoneSteps = Zones().GetLibraryStepCount();
    m_Module.Step(true);
    EXPECT_TRUE(Motion::CastHasBeenExecuted(handle));
    if (f.steps) {
      ++count;
      time += f.step;
      EXPECT_FLOAT_EQ(f.step, m_Module.LastStep());
      EXPECT_EQ(mainSteps + 2, Main().GetLibraryStepCount());
      EXPECT_EQ(2u, Main().GetSubStepCount());
      EXPECT_FLOAT_EQ(f.mainSubStep, Main().GetSubStepLength());
      EXPECT_EQ(zoneSteps + 1, Zones().GetLibraryStepCount());
      EXPECT_FLOAT_EQ(f.step, Zones().GetSubStepLength());
    } else {
      EXPECT_EQ(mainSteps, Main().GetLibraryStepCount());
      EXPECT_EQ(zoneSteps, Zones().GetLibraryStepCount());
    }
    EXPECT_EQ(count, m_Module.GetStepCount());
    EXPECT_EQ(time, m_Module.GetSimulatedTime());
  }
  // Run false: nothing at all.
  m_Module.Step(false);
  EXPECT_EQ(count, m_Module.GetStepCount());
  // A world reset clears both pauses; the counts go on.
  m_Module.SetPause(physics::kPauseApply);
  m_Module.SetPause(physics::kPauseSecond);
  m_Module.ClearPauses();
  EXPECT_FALSE(m_Module.IsApplyPaused());
  EXPECT_FALSE(m_Module.IsSecondPaused());
  m_Module.Step(true);
  EXPECT_EQ(count + 1, m_Module.GetStepCount());
}

TEST_F(PhysicsService, TheWorldManagersPausesReachTheServiceThroughItsShortcut) {
  physics::g_Interface = &m_Module;
  WorldManager& manager = WorldManager::Get();
  manager.PauseApply(0, true);
  EXPECT_TRUE(m_Module.IsApplyPaused());
  manager.PauseApply(1, true);
  EXPECT_TRUE(m_Module.IsSecondPaused());
  manager.UnPauseApply(0, true);
  EXPECT_FALSE(m_Module.IsApplyPaused());
  EXPECT_TRUE(m_Module.IsSecondPaused());
  manager.UnPauseApply(1, true);
  EXPECT_FALSE(m_Module.IsSecondPaused());
  physics::g_Interface = nullptr;
}

TEST_F(PhysicsService, OperationsOfLaterClassesAnswerNullOrZero) {
  auto* published =
      static_cast<physics::Interface*>(com::PublishService(PhysicsModule::s_ClassRecord, "physics::Interface"));
  ASSERT_NE(nullptr, published);
  EXPECT_EQ(1u, published->GetInterfaceVersion());
  // Operations whose classes come later answer null or 0.
  EXPECT_EQ(nullptr, published->CreateBodyGroup("group"));
  EXPECT_EQ(nullptr, published->GetDefaultMaterial());
  EXPECT_EQ(nullptr, published->CreateRayDesc());
  EXPECT_EQ(0u, published->GetContactDetailCount(nullptr));
  EXPECT_FALSE(published->IsObjectNotified(nullptr));
  EXPECT_EQ(5, published->GetRagdollMaxCount());
  com::ReleaseService(PhysicsModule::s_ClassRecord);
}

TEST(PhysicsGroups, RulesFollowTheGroupTableBothWays) {
  PhysicsModule module;
  module.Initialize();
  // The partners of each group.
  const u64 rules[physics::kCollisionGroupCount] = {
      0x1012, 0xD9813, 0x40000, 0x40000, 0xD9803, 0x40000, 0, 0x40000, 0x100, 0x200,
      0x400,  0x41012, 0xD9813, 0,       0,       0x41012, 0x1012, 0, 0x498BE, 0x1012,
  };
  for (u32 i = 0; i < physics::kCollisionGroupCount; ++i) {
    EXPECT_EQ(rules[i], module.GetGroupCollisionRules(i)) << i;
    for (u32 k = 0; k < physics::kCollisionGroupCount; ++k)
      EXPECT_EQ((module.GetGroupCollisionRules(i) >> k) & 1, (module.GetGroupCollisionRules(k) >> i) & 1) << i << k;
  }
  EXPECT_EQ(0u, module.GetGroupCollisionRules(6));
  EXPECT_EQ(u64(1) << 8, module.GetGroupCollisionRules(8));
  u64 with18 = 0;
  for (u32 g : {1u, 2u, 3u, 4u, 5u, 7u, 11u, 12u, 15u, 18u}) with18 |= u64(1) << g;
  EXPECT_EQ(with18, module.GetGroupCollisionRules(18));

  const struct {
    u64 flags;
    u32 group;
    bool whole;
    u64 want;
  } queries[] = {
      {0xFFFFFFFF, 0, false, 0xFE},  // 0xFC kept, bit 1 from the group
      {0xFFFFFFFF, 0, true, 0xAA},
      {0xFFFFFFFF00000000ull, 18, false, 0x1000A8 & ~0xFCull},  // the high word is the group's: 0
      {0x4, 1, false, 0x1804},
  };
  for (const auto& q : queries) {
    u64 flags = q.flags;
    module.GetGroupQueryFlags(&flags, q.group, q.whole);
    EXPECT_EQ(q.want, flags) << q.group << " " << q.whole;
  }
  module.Shutdown();
}

TEST(PhysicsGroups, AGroupPastTheTablesReadsNoEntryAndIsSaidOnce) {
  PhysicsModule module;
  module.Initialize();
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, module.GetGroupCollisionRules(20));
  u64 flags = 0xFFFF;
  module.GetGroupQueryFlags(&flags, 31, true);
  EXPECT_EQ(0u, flags);
  flags = 0xFFFF;
  module.GetGroupQueryFlags(&flags, 0xFFFFFFFF, false);
  EXPECT_EQ(0xFCu, flags);
  const std::string said = testing::internal::GetCapturedStderr();
  // Said at most once per process (an earlier case may have said it already).
  EXPECT_EQ(said.find("collision group"), said.rfind("collision group")) << said;
  module.Shutdown();
}

TEST(PhysicsStartUp, WithoutTheLibraryTheWorldsStayNullAndNothingSteps) {
  RecordingLibraryAllocator allocator;
  allocator.refuse = true;
  PhysicsModule::UseLibraryAllocator(&allocator);
  PhysicsModule module;
  testing::internal::CaptureStderr();
  module.Initialize();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, said.find("the physics library could not start")) << said;
  EXPECT_FALSE(module.IsLibraryRunning());
  EXPECT_EQ(0u, module.LibraryModuleCount());
  EXPECT_EQ(nullptr, Motion::g_Observer);
  EXPECT_EQ(2u, module.GetWorldCount());
  EXPECT_EQ(nullptr, module.GetWorld(0));
  EXPECT_EQ(nullptr, module.GetWorld(1));
  EXPECT_EQ(nullptr, module.FrameWorld());
  EXPECT_EQ(nullptr, module.CreateWorld("more"));
  module.Step(true);
  module.RunCasts(physics::kCastSetImmediate);
  EXPECT_EQ(0u, module.GetStepCount());
  module.Shutdown();
  EXPECT_TRUE(allocator.sizes.empty());
  PhysicsModule::UseLibraryAllocator(nullptr);
}

TEST(PhysicsStartUp, TheHostAllocatorForwardsToTheEngineAllocator) {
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

TEST(PhysicsStartUp, RagdollLimitFollowsTheOption) {
  EXPECT_EQ(5, PhysicsModule::RagdollMaxCount());
  s32 option = 5;
  PhysicsModule::SetRagdollMaxCountOption(&option);
  option = 0;  // "/RagdollMaxCount" without a value
  EXPECT_EQ(0, PhysicsModule::RagdollMaxCount());
  PhysicsModule::SetRagdollMaxCountOption(nullptr);
}

// Worlds of their own in the running library.
class PhysicsWorld : public PhysicsService {
 protected:
  physics::World* NewWorld(u32 mode) {
    physics::World* world = m_Module.CreateWorld("test world");
    if (world) {
      world->SetState(physics::World::kStateSteps);
      world->SetStepMode(mode);
    }
    return world;
  }
};

TEST_F(PhysicsWorld, StepModesTurnAFrameIntoSubSteps) {
  const struct {
    u32 mode;
    std::initializer_list<f32> frames;
    u32 subSteps;    // of the last frame
    f32 lastLength;  // of its last sub-step
    f32 leftover;
  } cases[] = {
      {2, {1.0f / 60.0f}, 1, 1.0f / 60.0f, 0.0f},
      {2, {0.05f}, 3, 0.05f / 3.0f, 0.0f},
      {2, {0.1f}, 3, 0.1f / 3.0f, 0.0f},
      {1, {0.015f}, 1, 0.02f, -0.005f},
      {1, {0.015f, 0.015f}, 1, 0.02f, -0.01f},
      {1, {0.015f, 0.015f, 0.015f}, 1, 0.02f, -0.015f},  // T = 0.005 still runs one sub-step
      {1, {0.005f, 0.005f, 0.005f, 0.005f}, 1, 0.02f, -0.02f},  // the leftover stops at one step
      {1, {0.05f}, 2, 0.02f, 0.01f},
      {3, {0.045f}, 3, 0.005f, 0.0f},
      {3, {0.04f}, 2, 0.02f, 0.0f},
      {3, {0.01f}, 1, 0.01f, 0.0f},
      {0, {0.06f}, 3, 0.02f, 0.0f},
  };
  for (const auto& c : cases) {
    physics::World* world = NewWorld(c.mode);
    ASSERT_NE(nullptr, world);
    u32 steps = 0;
    for (f32 frame : c.frames) {
      world->Step(frame);
      steps += world->GetSubStepCount();
    }
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " frames " << c.frames.size() << " of "
                                    << *c.frames.begin());
    EXPECT_EQ(c.subSteps, world->GetSubStepCount());
    EXPECT_NEAR(c.lastLength, world->GetSubStepLength(), 1e-7);
    EXPECT_NEAR(c.leftover, world->GetLeftover(), 1e-7);
    EXPECT_EQ(steps, world->GetLibraryStepCount());
    m_Module.DestroyWorld(world);
  }
}

TEST_F(PhysicsWorld, ANewWorldStepsOnlyOnceEnabledAndOnlyByATime) {
  physics::World* world = m_Module.CreateWorld("disabled");
  ASSERT_NE(nullptr, world);
  EXPECT_EQ(0u, world->GetState());
  EXPECT_EQ(2u, world->GetStepMode());
  EXPECT_EQ(0.02f, world->GetFixedStep());
  EXPECT_EQ(3u, world->GetMaxSubSteps());
  EXPECT_EQ(-20.0f, world->GetGravity().z);
  world->Step(0.02f);
  EXPECT_EQ(0u, world->GetLibraryStepCount());
  world->SetState(physics::World::kStateSteps);
  for (f32 frame : {0.0f, -0.02f, std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity()})
    world->Step(frame);
  EXPECT_EQ(0u, world->GetLibraryStepCount());
  world->SetMaxSubSteps(0);
  world->SetFixedStep(0.0f);
  world->SetStepMode(4);
  EXPECT_EQ(3u, world->GetMaxSubSteps());
  EXPECT_EQ(0.02f, world->GetFixedStep());
  EXPECT_EQ(2u, world->GetStepMode());
  world->Step(0.01f);
  EXPECT_EQ(1u, world->GetLibraryStepCount());
  m_Module.DestroyWorld(world);
}

TEST_F(PhysicsWorld, ListsHoldEachEntryOnce) {
  physics::World* world = NewWorld(0);
  ASSERT_NE(nullptr, world);
  int a = 0, b = 0, c = 0;
  for (int* entry : {&a, &b, &a, &c}) world->AddToList(physics::World::kListActions, entry);
  EXPECT_EQ(3u, world->GetList(physics::World::kListActions).Count());
  world->RemoveFromList(physics::World::kListActions, &a);
  const Array<void*>& actions = world->GetList(physics::World::kListActions);
  ASSERT_EQ(2u, actions.Count());
  EXPECT_EQ(&c, actions[0]);  // the last moved into the hole
  EXPECT_EQ(&b, actions[1]);
  EXPECT_FALSE(world->AddToList(physics::World::kListSuspendedPairs, &a));
  m_Module.DestroyWorld(world);
}

// Two groups of sphere bodies in the main world.
class PhysicsPairs : public PhysicsService {
 protected:
  void SetUp() override {
    PhysicsService::SetUp();
    for (physics::BodyGroup*& group : m_Groups) {
      group = physics::CreateBodyGroup("pair group", PhysicsModule::kMainWorld);
      ASSERT_NE(nullptr, group);
    }
    m_A = AddSphere(m_Groups[0]);
    m_B = AddSphere(m_Groups[1]);
    m_C = AddSphere(m_Groups[1]);
    for (physics::BodyGroup* group : m_Groups) group->AddToWorld();
  }
  physics::Body* AddSphere(physics::BodyGroup* group) {
    physics::Body* body = physics::CreateDynamicBody("sphere", group);
    if (!body) return nullptr;
    const f32 identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    Motion::ShapeHandle shape{};
    Motion::BodyAddSphereShape(&shape, "sphere", 0.5f, body->GetLibraryBody(), identity);
    return body;
  }
  u32 Recorded() { return Main().GetSuspendedPairs().Count(); }

  physics::BodyGroup* m_Groups[2] = {};
  physics::Body* m_A = nullptr;
  physics::Body* m_B = nullptr;
  physics::Body* m_C = nullptr;
};

TEST_F(PhysicsPairs, SuspendedPairsAreListedOnceAndForgottenInEitherOrder) {
  physics::World& world = Main();
  EXPECT_EQ(2u, world.GetGroupCount());
  EXPECT_EQ(m_Groups[1], world.GetGroup(1));
  EXPECT_EQ(m_Groups[0], m_A->GetGroup());
  world.SuspendPair(m_A, m_B, true);
  world.SuspendPair(m_A, m_B, true);
  world.SuspendPair(m_B, m_A, true);
  EXPECT_EQ(1u, Recorded());
  EXPECT_TRUE(world.IsPairSuspended(m_B, m_A));
  world.ResumePair(m_B, m_A, true);
  EXPECT_FALSE(world.IsPairSuspended(m_A, m_B));
  EXPECT_EQ(0u, Recorded());
  // Without record the library alone knows; without forget the list keeps the pair.
  world.SuspendPair(m_A, m_B, false);
  EXPECT_TRUE(world.IsPairSuspended(m_A, m_B));
  EXPECT_EQ(0u, Recorded());
  world.ResumePair(m_A, m_B, false);
  world.SuspendGroupPairs(m_Groups[0], m_Groups[1], true);
  EXPECT_EQ(2u, Recorded());
  EXPECT_TRUE(world.IsPairSuspended(m_A, m_C));
  world.ResumePair(m_A, m_B, false);
  EXPECT_FALSE(world.IsPairSuspended(m_A, m_B));
  EXPECT_EQ(2u, Recorded());
}

TEST_F(PhysicsPairs, OnlyCollidingSimulatedBodiesInAWorldAreSuspended) {
  physics::World& world = Main();
  Motion::BodySetShapeCollides(m_B->GetLibraryBody(), 0, false);
  world.SuspendPair(m_A, m_B, true);
  EXPECT_FALSE(world.IsPairSuspended(m_A, m_B));
  Motion::BodySetShapeCollides(m_B->GetLibraryBody(), 0, true);
  Motion::BodySetEnabled(m_B->GetLibraryBody(), false);
  world.SuspendPair(m_A, m_B, true);
  EXPECT_FALSE(world.IsPairSuspended(m_A, m_B));
  Motion::BodySetEnabled(m_B->GetLibraryBody(), true);
  Motion::WorldRemoveBodyGroup(m_Groups[1]->GetLibraryGroup());
  world.SuspendBodyGroupPairs(m_A, m_Groups[1], true);
  EXPECT_EQ(0u, Recorded());
  Motion::WorldAddBodyGroup(world.GetLibraryWorld(), m_Groups[1]->GetLibraryGroup(), false);
  world.SuspendBodyGroupPairs(m_A, m_Groups[1], true);
  EXPECT_EQ(2u, Recorded());
}

}  // namespace
