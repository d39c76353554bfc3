/*
 * Runs the physics service and its wrappers for worlds, bodies, constraints, materials and body
 * groups, and checks them against the motion library underneath. Most cases derive from one
 * fixture that starts the service over a recording allocator, publishes it through
 * physics::g_Interface and expects the allocator empty after shutdown. Derived fixtures add
 * groups, bodies or recorded sound and owner callbacks. A case usually changes something through a
 * wrapper, then reads it back from the library object or from the world's lists. Frame length
 * comes from a global that a case sets before it steps the module.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/base/modules/classmanager.h"
#include "engine/base/memory/globalservices.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/contact.h"
#include "engine/types/physics/hostallocator.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/tests/recordinglibraryallocator.h"
#include "engine/types/physics/world.h"
#include "engine/world/worldmanager.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/castcalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/observer.h"
#include "motion/runtime/services.h"
#include "motion/joints/constraint.h"
#include "motion/shapes/material.h"
#include "motion/world/bodygroup.h"
#include "motion/world/rigidbody.h"
#include "motion/world/world.h"

namespace {

// The module takes its frame time through a plain function pointer, so the value has to live at
// file scope. Nothing resets it between cases: a case that steps the module and cares about the
// length must set it first.
f32 g_PhysicsTestFrameTime = 0.0f;
f32 PhysicsTestFrameTime() { return g_PhysicsTestFrameTime; }

// A service running the library over a recording allocator; everything the library
// allocated is back at the end.
class PhysicsService : public testing::Test {
 protected:
  // The allocator goes in before Initialize so that start-up allocations are recorded too. If the
  // library does not start, the ASSERT returns before the service is published, and the case body
  // does not run.
  void SetUp() override {
    PhysicsModule::UseLibraryAllocator(&m_Allocator);
    m_Module.SetFrameTimeSource(&PhysicsTestFrameTime);
    m_Module.Initialize();
    ASSERT_TRUE(m_Module.IsLibraryRunning());
    // Body groups find their worlds through the published service.
    physics::g_Interface = &m_Module;
  }
  // Shutdown has to come first, as it gives back what the library holds; only then does an empty
  // size table mean that nothing leaked. The allocator is taken away last because the shutdown
  // still frees through it.
  void TearDown() override {
    m_Module.Shutdown();
    physics::g_Interface = nullptr;
    EXPECT_TRUE(m_Allocator.sizes.empty());
    PhysicsModule::UseLibraryAllocator(nullptr);
  }
  // Dereferences without a check, so it may be used only while the main world exists. GetWorld
  // answers null for a world that was destroyed, and the same holds for Zones below.
  physics::World& Main() { return *m_Module.GetWorld(PhysicsModule::kMainWorld); }
  physics::World& Zones() { return *m_Module.GetWorld(PhysicsModule::kZoneWorld); }

  RecordingLibraryAllocator m_Allocator;
  PhysicsModule m_Module;
};

// Checks what start-up leaves behind: two named worlds that already step, with their own sub-step
// and iteration counts. The zone world is destroyed at the end to show that the array keeps its
// length of 2 with a null entry.
TEST_F(PhysicsService, InitializeMakesTheMainAndEventZoneWorlds) {
  EXPECT_STREQ("Implementation", m_Module.GetClassRecord()->className);
  EXPECT_EQ(13u, m_Module.LibraryModuleCount());
  // One worker thread beside the caller (none on one processor).
  EXPECT_EQ(2u, Motion::g_WorkerCount);
  ASSERT_NE(nullptr, Motion::g_WorkerPool);
  // The count includes the calling thread: with two or more processors it is 2, the caller and one
  // worker, and on a single processor it is 1.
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
    // The library world leads back to its wrapper, so code that is handed only the library object
    // can reach the engine's world.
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
  // Main splits a frame into its 2 sub-steps, so one module step of 0.05 makes 2 library steps.
  // The count starts from 0 here because nothing has stepped this world before.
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
    // SetPause is called for every row, also with 9, so the case relies on a kind it does not know
    // changing nothing.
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
  // Running totals of what the module should have counted. Time is compared exactly, not within a
  // tolerance, so it must be summed in f32 from the same step values and in the same order as the
  // module adds them.
  u32 count = 0;
  f32 time = 0.0f;
  for (const auto& f : frames) {
    SCOPED_TRACE(testing::Message() << "frame " << f.frame << " pause " << f.pause);
    g_PhysicsTestFrameTime = f.frame;
    m_Module.SetPause(f.pause);
    Motion::CastHandle handle = 0;
    // A new cast each frame, since a cast that has run once would still answer as executed and
    // prove nothing about the next frame.
    Motion::CastCreate(&handle, physics::kCastSetFrame, Main().GetLibraryWorld(), &ray, 1, nullptr);
    ASSERT_NE(0u, handle);
    // Library step counts only grow, so each row compares against the count just before its own
    // step: 2 more for main and 1 more for zones, or none while paused.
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
  // Both pauses are set at this point, and one call lifts them. The frame time is still 0.02 from
  // the last row, so the next step counts again.
  m_Module.ClearPauses();
  EXPECT_FALSE(m_Module.IsApplyPaused());
  EXPECT_FALSE(m_Module.IsSecondPaused());
  m_Module.Step(true);
  EXPECT_EQ(count + 1, m_Module.GetStepCount());
}

// The world manager's pause index selects the pause: 0 is the apply pause and 1 the second one.
// Lifting one leaves the other in place, which is checked after each call.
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

// The calls go to the object PublishService hands out, on which this case calls no Initialize.
// Through the fixture's initialized module CreateBodyGroup and GetDefaultMaterial answer objects,
// as later cases show, so null here is the answer of a service that was not started by the case.
TEST_F(PhysicsService, OperationsOfLaterClassesAnswerNullOrZero) {
  auto* published =
      static_cast<physics::Interface*>(com::PublishService(PhysicsModule::s_ClassRecord, "physics::Interface"));
  ASSERT_NE(nullptr, published);
  EXPECT_EQ(1u, published->GetInterfaceVersion());
  // Operations whose classes come later answer null or 0.
  EXPECT_EQ(nullptr, published->CreateBodyGroup("group"));
  EXPECT_EQ(nullptr, published->GetDefaultMaterial());
  // A mesh handle comes even without a library mesh; it holds none.
  physics::MeshHandle* mesh = published->CreateMeshFromData("mesh", nullptr, 0);
  ASSERT_NE(nullptr, mesh);
  EXPECT_EQ(nullptr, mesh->GetMesh());
  published->ReleaseMesh(mesh);
  EXPECT_EQ(0u, published->GetContactDetailCount(nullptr));
  EXPECT_FALSE(published->IsObjectNotified(nullptr));
  EXPECT_EQ(5, published->GetRagdollMaxCount());
  // Pairs with the PublishService call above; the published pointer must not be used after it.
  com::ReleaseService(PhysicsModule::s_ClassRecord);
}

// Bit k of a group's rule word says whether it collides with group k. The words must be symmetric:
// group 0 has 0x1012, bits 1, 4 and 12, so the words of groups 1, 4 and 12 must each have bit 0
// set. A one-sided edit of the table fails the inner loop.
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
  // The same word as the table's entry 18, built from group numbers: 0x498BE. Group 18 is among
  // its own partners.
  for (u32 g : {1u, 2u, 3u, 4u, 5u, 7u, 11u, 12u, 15u, 18u}) with18 |= u64(1) << g;
  EXPECT_EQ(with18, module.GetGroupCollisionRules(18));

  // The query words come from a table other than the rules: group 0 gives 0xAA here but 0x1012
  // above. With whole set the entry replaces the flags. Otherwise bits 2 to 7 stay the caller's
  // and the rest is the entry's: 0xFFFFFFFF for group 0 gives 0xFC | (0xAA & ~0xFC) = 0xFE.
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

// Past the table the entry counts as 0, and the usual merge still applies: with whole set the
// flags become 0, and without it 0xFFFF keeps only its bits 2 to 7, giving 0xFC. Group 20 is the
// first number outside, as the table ends at 19.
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

// The allocator refuses every request, so the library cannot start. The module must stay usable:
// the world count is still 2 while both entries are null, so callers have to test the pointer and
// not only the count. Stepping, running casts and shutting down must be harmless in that state.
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

// Goes through the three host calls as the library would use them. Alignment is given on each call
// and may change on Realloc, here from 128 to 16, while the old 24 bytes must survive the growth
// to 3000.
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

// The module keeps the pointer, not the value: the option changes after it was registered and the
// answer follows. The pointer must be cleared at the end because it names a local variable;
// without an option the limit is 5.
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
  // A created world starts disabled, in step mode 2, so the state has to be set or Step does
  // nothing. Null is handed on when the world could not be made; callers assert on it and destroy
  // the world themselves.
  physics::World* NewWorld(u32 mode) {
    physics::World* world = m_Module.CreateWorld("test world");
    if (world) {
      world->SetState(physics::World::kStateSteps);
      world->SetStepMode(mode);
    }
    return world;
  }
};

// With the default fixed step of 0.02 and at most 3 sub-steps: mode 0 cuts the frame into the
// maximum number of equal parts; mode 2 uses as many equal parts as needed to stay at 0.02, up to
// the maximum, so 0.05 gives 3; mode 3 runs whole fixed steps and a shorter last one, so 0.045 is
// 0.02, 0.02 and 0.005. Mode 1 runs only whole fixed steps and carries the difference.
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
    // A world for each row, because mode 1 carries its leftover between frames. Two frames of
    // 0.015 show it: the first runs 0.02 and leaves -0.005, the second has 0.01 to spend, runs
    // 0.02 again and leaves -0.01.
    physics::World* world = NewWorld(c.mode);
    ASSERT_NE(nullptr, world);
    u32 steps = 0;
    for (f32 frame : c.frames) {
      world->Step(frame);
      // The world reports sub-steps of its last frame only, so they are summed here to compare
      // with the library's total over all frames of the row.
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

// Pins the defaults of a new world and the inputs it refuses. A disabled world ignores even a good
// frame time, and an enabled one ignores zero, negative, NaN and infinite times.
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
  // Values that would make stepping impossible are dropped and the old ones stay: no sub-steps, a
  // fixed step of zero, and a mode past the last one, 3.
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

// Adding an entry twice keeps one, and removal does not keep the order. The list is a, b, c;
// removing a moves c into its place and leaves c, b. Code that walks a list while removing from it
// must expect that.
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
  // Suspended pairs are held as pairs, not as single pointers, so the general call refuses that
  // list. SuspendPair is the way in.
  EXPECT_FALSE(world->AddToList(physics::World::kListSuspendedPairs, &a));
  m_Module.DestroyWorld(world);
}

// Two groups of sphere bodies in the main world.
class PhysicsPairs : public PhysicsService {
 protected:
  // Body A is alone in the first group, B and C share the second. The groups enter the world only
  // after their bodies and shapes exist.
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
  // The shape matters: a pair is suspended only if both bodies have something that collides. The
  // 12 numbers are a 3 by 3 identity rotation followed by a zero offset, so the sphere sits at the
  // body's origin.
  physics::Body* AddSphere(physics::BodyGroup* group) {
    physics::Body* body = physics::CreateDynamicBody("sphere", group);
    if (!body) return nullptr;
    const f32 identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    Motion::ShapeHandle shape{};
    Motion::BodyAddSphereShape(&shape, "sphere", 0.5f, body->GetLibraryBody(), identity);
    return body;
  }
  // Counts the pairs in the engine's own list. IsPairSuspended answers what is in force, and the
  // two can differ when a pair is suspended without record or resumed without forget.
  u32 Recorded() { return Main().GetSuspendedPairs().Count(); }

  physics::BodyGroup* m_Groups[2] = {};
  physics::Body* m_A = nullptr;
  physics::Body* m_B = nullptr;
  physics::Body* m_C = nullptr;
};

// The order of the two bodies has no meaning: A-B and B-A are one pair for suspending, asking and
// resuming. The last argument of SuspendPair writes the pair to the engine's list and that of
// ResumePair takes it off.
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
  // Every body of one group against every body of the other: A-B and A-C, so 2 pairs. B-C lies
  // inside one group and is not touched.
  world.SuspendGroupPairs(m_Groups[0], m_Groups[1], true);
  EXPECT_EQ(2u, Recorded());
  EXPECT_TRUE(world.IsPairSuspended(m_A, m_C));
  world.ResumePair(m_A, m_B, false);
  EXPECT_FALSE(world.IsPairSuspended(m_A, m_B));
  EXPECT_EQ(2u, Recorded());
}

// A request for a body that cannot collide now is dropped, not kept for later: after each obstacle
// is removed the pair has to be suspended again. The three obstacles are a shape that does not
// collide, a disabled body and a group outside the world.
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
  // The group is taken out and put back with the library's own calls, so the check has to look at
  // where the library body really is.
  Motion::WorldRemoveBodyGroup(m_Groups[1]->GetLibraryGroup());
  world.SuspendBodyGroupPairs(m_A, m_Groups[1], true);
  EXPECT_EQ(0u, Recorded());
  Motion::WorldAddBodyGroup(world.GetLibraryWorld(), m_Groups[1]->GetLibraryGroup(), false);
  world.SuspendBodyGroupPairs(m_A, m_Groups[1], true);
  EXPECT_EQ(2u, Recorded());
}


// Bodies in a group of the main world.
class PhysicsBodies : public PhysicsService {
 protected:
  // The group joins the world while empty, so bodies made by the cases come into a group that is
  // already in the world.
  void SetUp() override {
    PhysicsService::SetUp();
    m_Group = physics::CreateBodyGroup("bodies", PhysicsModule::kMainWorld);
    ASSERT_NE(nullptr, m_Group);
    m_Group->AddToWorld();
    ASSERT_TRUE(m_Group->IsInWorld());
  }
  // A rigid body with a box of those half extents (none: no shape) at the position.
  physics::Body* Box(f32 hx, f32 hy, f32 hz, const mth::Vector3& at = {0.0f, 0.0f, 0.0f}) {
    physics::Body* body = physics::CreateDynamicBody("box", m_Group);
    if (!body) return nullptr;
    body->SetPosition(at);
    // Only the first half extent decides: with hx at 0 the body gets no shape and therefore no
    // volume, whatever hy and hz are.
    if (hx > 0.0f) {
      const f32 identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
      const f32 half[3] = {hx, hy, hz};
      Motion::ShapeHandle shape{};
      Motion::BodyAddBoxShape(&shape, "box", half, body->GetLibraryBody(), identity);
    }
    return body;
  }
  // Reads the library's damping, which differs in scale from the engine's. The record may be null,
  // so callers test it first. The cast is unchecked: pass only bodies whose library body is a
  // rigid one.
  static const Motion::DampingRecord* Damping(physics::Body* body) {
    return static_cast<Motion::RigidBody*>(body->GetLibraryBody())->damping;
  }
  // Also fails the case if the entry is listed twice, so each lookup checks uniqueness as well.
  // Entries are compared by address and not dereferenced, which is why cases may ask about a body
  // that was just destroyed.
  bool OnList(u32 list, const void* entry) {
    const Array<void*>& entries = Main().GetList(list);
    u32 seen = 0;
    for (u32 i = 0; i < entries.Count(); ++i) seen += entries[i] == entry;
    EXPECT_LE(seen, 1u) << "list " << list;
    return seen != 0;
  }
  // Covers the six body lists, 5 to 10, and relies on their numbers being consecutive from
  // kListReportBodies to kListImmersedBodies. A list added between them is included without a
  // change here.
  bool OnBodyLists(const void* entry) {
    for (u32 list = physics::World::kListReportBodies; list <= physics::World::kListImmersedBodies; ++list)
      if (OnList(list, entry)) return true;
    return false;
  }

  physics::BodyGroup* m_Group = nullptr;
};

// Each entry is a small case of its own, run in order under its name. Bodies made by one entry
// mostly stay in the group until tear-down, so an entry should look only at its own bodies.
TEST_F(PhysicsBodies, EdgeCasesOfTheRigidBody) {
  // The engine's damping d, held to 0 to 1, becomes 1 - 10^(-6d) in the library. At d = 1 that is
  // 1 - 10^-6, the most the library gets.
  const f32 libraryDampingOf1 = 1.0f - 1e-6f;
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"a mass-scaled impulse on a body of mass 1 is scaled by 0.4",
       [&] {
         // The scaled impulse is 10 * 0.4 = 4, and on a mass of 1 it changes the speed by 4.
         physics::Body* body = Box(0.5f, 0.5f, 0.5f);
         body->SetMass(1.0f);
         body->ApplyLinearImpulse({0.0f, 0.0f, 10.0f}, true, true);
         EXPECT_NEAR(4.0f, body->GetLinearVelocity().z, 1e-5f);
         EXPECT_NEAR(0.0f, body->GetLinearVelocity().x, 1e-6f);
       }},
      {"density: 0.05 without volume; 1.0 at volume 0.002 is mass 2",
       [&] {
         EXPECT_FLOAT_EQ(0.05f, Box(0.0f, 0.0f, 0.0f)->GetDensity());
         // Half extents 0.05, 0.05 and 0.1 give a volume of 8 * 0.05 * 0.05 * 0.1 = 0.002. Mass is
         // density * volume * 1000, so density 1.0 makes 2.
         physics::Body* body = Box(0.05f, 0.05f, 0.1f);
         EXPECT_NEAR(0.002f, body->GetVolume(), 1e-7f);
         body->SetDensity(1.0f);
         EXPECT_NEAR(2.0f, body->GetMass(), 1e-4f);
         EXPECT_NEAR(1.0f, body->GetDensity(), 1e-4f);
       }},
      {"linear damping: 2 is stored and gives the library 1 - 10^-6; -1 gives 0",
       [&] {
         // The getter answers the value as it was set, while only the library's copy is held to
         // the range. Reading the property back therefore does not tell what is in force.
         physics::Body* body = Box(0.5f, 0.5f, 0.5f);
         body->SetLinearDamping(2.0f);
         EXPECT_EQ(2.0f, body->GetLinearDamping());
         ASSERT_NE(nullptr, Damping(body));
         for (f32 d : Damping(body)->linear) EXPECT_FLOAT_EQ(libraryDampingOf1, d);
         body->SetLinearDamping(-1.0f);
         EXPECT_EQ(-1.0f, body->GetLinearDamping());
         EXPECT_TRUE(!Damping(body) || Damping(body)->linear[0] == 0.0f);
       }},
      {"immersed: damping goes to the saved values and comes back on leaving",
       [&] {
         // Entering the volume puts angular damping 0.2, linear damping 0.4 and a sleep time of
         // 0.5 in force in the library, while the engine's getter goes on answering the body's own
         // value. In library terms 0.2 is 1 - 10^-1.2, about 0.937.
         physics::Body* volume = physics::CreateFluidVolumeBody("water", m_Group);
         physics::Body* body = Box(0.5f, 0.5f, 0.5f);
         body->SetAngularDamping(0.5f);
         body->SetSleepDelay(2.0f);
         body->SetFluidVolume(volume);
         EXPECT_TRUE(OnList(physics::World::kListImmersedBodies, body));
         EXPECT_EQ(0.5f, body->GetAngularDamping());
         ASSERT_NE(nullptr, Damping(body));
         EXPECT_FLOAT_EQ(1.0f - std::pow(10.0f, -6.0f * 0.2f), Damping(body)->angular);
         EXPECT_FLOAT_EQ(1.0f - std::pow(10.0f, -6.0f * 0.4f), Damping(body)->linear[2]);
         EXPECT_FLOAT_EQ(0.5f, Motion::BodyGetSleepTime(body->GetLibraryBody()));
         body->SetAngularDamping(0.7f);  // kept for leaving; the library keeps the fluid's
         EXPECT_EQ(0.7f, body->GetAngularDamping());
         EXPECT_FLOAT_EQ(1.0f - std::pow(10.0f, -6.0f * 0.2f), Damping(body)->angular);
         body->SetFluidVolume(nullptr);
         EXPECT_FALSE(OnList(physics::World::kListImmersedBodies, body));
         EXPECT_EQ(0.7f, body->GetAngularDamping());
         // A saved value of -1 marks that nothing is saved, which is how a body outside a fluid is
         // told from an immersed one.
         EXPECT_EQ(-1.0f, body->GetSavedAngularDamping());
         EXPECT_FLOAT_EQ(1.0f - std::pow(10.0f, -6.0f * 0.7f), Damping(body)->angular);
         EXPECT_EQ(0.0f, Damping(body)->linear[2]);
         EXPECT_FLOAT_EQ(2.0f, body->GetSleepDelay());
         // A volume that goes lets its immersed bodies go first.
         body->SetFluidVolume(volume);
         // The body must be released before the volume is gone, or it would keep a dangling
         // pointer and the fluid's damping. Its own 0.7 has to be back afterwards.
         physics::DestroyBody(volume);
         EXPECT_EQ(nullptr, body->GetFluidVolume());
         EXPECT_EQ(0.7f, body->GetAngularDamping());
         EXPECT_FALSE(OnList(physics::World::kListImmersedBodies, body));
       }},
      {"a target equal to the transform leaves 0.0005 and zeroes 0.002",
       [&] {
         // The target equals the present transform, so the wanted velocity is zero. A difference
         // as small as 0.0005 is left alone, while 0.002 is large enough to be written and becomes
         // exactly 0.
         physics::Body* body = Box(0.5f, 0.5f, 0.5f, {1.0f, 2.0f, 3.0f});
         const mth::Matrix44 here = body->GetTransform();
         body->SetLinearVelocity({0.0f, 0.0f, 0.0005f}, true);
         body->DriveToTransform(here, 1.0f / 60.0f, 100.0f, 1000.0f * 3.14159265f);
         EXPECT_EQ(0.0005f, body->GetLinearVelocity().z);
         body->SetLinearVelocity({0.0f, 0.0f, 0.002f}, true);
         body->DriveToTransform(here, 1.0f / 60.0f, 100.0f, 1000.0f * 3.14159265f);
         EXPECT_EQ(0.0f, body->GetLinearVelocity().z);
       }},
      {"a target 200 away with step 1 teleports, as does a step that is not positive and finite",
       [&] {
         physics::Body* body = Box(0.5f, 0.5f, 0.5f);
         // Covering 200 in a step of 1 would take a speed of 200, over the 100 passed to the call,
         // so the body is placed instead of driven. The other steps give no usable speed at all.
         // Each round aims 200 past the last position, and the body must arrive with no velocity
         // left.
         for (f32 step : {1.0f, 0.0f, -1.0f, std::numeric_limits<f32>::quiet_NaN()}) {
           mth::Matrix44 target = body->GetTransform();
           target.m[3][0] += 200.0f;
           body->DriveToTransform(target, step, 100.0f, 1000.0f * 3.14159265f);
           EXPECT_FLOAT_EQ(target.m[3][0], body->GetPosition().x) << step;
           EXPECT_EQ(0.0f, body->GetLinearVelocity().x) << step;
         }
       }},
      {"clearing 0x800 stops a moving body and takes it off lists 5 to 10",
       [&] {
         physics::Body* volume = physics::CreateFluidVolumeBody("water", m_Group);
         physics::Body* body = Box(0.5f, 0.5f, 0.5f);
         // The body takes every role at once, being both a fluid volume and immersed in another,
         // so that it is on all six lists before its owner goes inactive.
         body->SetReportsContactsA(true);
         body->SetKeepsContactEvents(true);
         body->SetTouchBody(true);
         body->SetContactBody(true);
         body->SetFluidVolumeFlag(true);
         body->SetFluidVolume(volume);
         for (u32 list = physics::World::kListReportBodies; list <= physics::World::kListImmersedBodies; ++list)
           EXPECT_TRUE(OnList(list, body)) << list;
         body->SetLinearVelocity({1.0f, 0.0f, 0.0f}, true);
         body->SetAngularVelocity({0.0f, 0.0f, 1.0f}, true);
         body->SetOwnerActive(false);
         EXPECT_FALSE(OnBodyLists(body));
         EXPECT_EQ(0.0f, body->GetLinearVelocity().x);
         EXPECT_EQ(0.0f, body->GetAngularVelocity().z);
       }},
      {"a static body is on no list and leaves its group's lists; a fluid volume is on list 9",
       [&] {
         // A group of its own, since the fixture's group already holds dynamic bodies from earlier
         // entries and would be on the write-back list because of them.
         physics::BodyGroup* group = physics::CreateBodyGroup("statics", PhysicsModule::kMainWorld);
         group->AddToWorld();
         physics::Body* body = physics::CreateStaticBody("ground", group);
         EXPECT_FALSE(OnBodyLists(body));
         EXPECT_FALSE(OnList(physics::World::kListWriteBackGroups, group));
         physics::Body* volume = physics::CreateFluidVolumeBody("water", group);
         EXPECT_TRUE(volume->IsStatic());
         EXPECT_TRUE(OnList(physics::World::kListFluidVolumes, volume));
         EXPECT_TRUE(OnList(physics::World::kListEventBodies, volume));
         // Destroying the group destroys its bodies too. The volume pointer is dead after this and
         // is used below only as an address to look for.
         physics::DestroyBodyGroup(group);
         EXPECT_FALSE(OnBodyLists(volume));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// The role flag and the list entry are separate: the flag stays on the body while it is disabled
// or out of the world, and the entry goes and comes back with eligibility. A body that kept its
// entry after leaving would be handled by the world although it no longer takes part.
TEST_F(PhysicsBodies, RoleFlagsPutTheBodyOnItsListOnlyWhileEligible) {
  const struct {
    void (*set)(physics::Body*, bool);
    u32 list;
  } roles[] = {
      {[](physics::Body* b, bool on) { b->SetReportsContactsA(on); }, physics::World::kListReportBodies},
      {[](physics::Body* b, bool on) { b->SetReportsContactsB(on); }, physics::World::kListReportBodies},
      {[](physics::Body* b, bool on) { b->SetTimerReports(on); }, physics::World::kListReportBodies},
      {[](physics::Body* b, bool on) { b->SetKeepsContactEvents(on); }, physics::World::kListEventBodies},
      {[](physics::Body* b, bool on) { b->SetTouchBody(on); }, physics::World::kListTouchBodies},
      {[](physics::Body* b, bool on) { b->SetContactBody(on); }, physics::World::kListContactBodies},
      {[](physics::Body* b, bool on) { b->SetFluidVolumeFlag(on); }, physics::World::kListFluidVolumes},
  };
  for (const auto& role : roles) {
    SCOPED_TRACE(role.list);
    physics::Body* body = Box(0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(OnBodyLists(body));
    role.set(body, true);
    // A second update with the flag already in effect must not add a second entry; OnList checks
    // that.
    body->UpdateWorldLists(false);
    EXPECT_TRUE(OnList(role.list, body));  // once
    m_Group->RemoveFromWorld();
    EXPECT_FALSE(OnList(role.list, body));
    EXPECT_FALSE(OnList(physics::World::kListWriteBackGroups, m_Group));
    m_Group->AddToWorld();
    EXPECT_TRUE(OnList(role.list, body));
    EXPECT_TRUE(OnList(physics::World::kListWriteBackGroups, m_Group));
    body->SetEnabled(false);
    EXPECT_FALSE(OnList(role.list, body));
    body->SetEnabled(true);
    EXPECT_TRUE(OnList(role.list, body));
    role.set(body, false);
    EXPECT_FALSE(OnList(role.list, body));
    // The role is switched on again so that the body is listed when it is destroyed; otherwise the
    // last check would pass without testing the removal.
    role.set(body, true);
    physics::DestroyBody(body);
    EXPECT_FALSE(OnList(role.list, body));
  }
  // A kinematic body reports no contacts; its group is driven instead of written back.
  physics::Body* body = Box(0.5f, 0.5f, 0.5f);
  body->SetReportsContactsA(true);
  // The report flag is still set, but a kinematic body is not eligible for the report list. Going
  // back to dynamic brings the entry back without setting the flag again.
  body->SetKinematic(true);
  EXPECT_FALSE(OnList(physics::World::kListReportBodies, body));
  EXPECT_TRUE(OnList(physics::World::kListDrivenGroups, m_Group));
  EXPECT_FALSE(OnList(physics::World::kListWriteBackGroups, m_Group));
  EXPECT_EQ(physics::kMotionKinematic, body->GetMotionMode());
  body->SetMotionMode(physics::kMotionDynamic);
  EXPECT_TRUE(OnList(physics::World::kListReportBodies, body));
  EXPECT_FALSE(OnList(physics::World::kListDrivenGroups, m_Group));
}

// Setters on a static body do nothing and getters answer neutral values, so callers need not test
// the kind first. The inertia is the exception to zero: it answers the identity.
TEST_F(PhysicsBodies, AStaticBodyIgnoresSettersAndAnswersZero) {
  physics::Body* body = physics::CreateStaticBody("ground", m_Group);
  ASSERT_NE(nullptr, body);
  body->SetLinearVelocity({1.0f, 2.0f, 3.0f}, true);
  body->ApplyLinearImpulse({0.0f, 0.0f, 10.0f}, true, true);
  body->SetMass(5.0f);
  body->SetIgnoresGravity(true);
  body->SetKinematic(true);
  body->SetSleepDelay(3.0f);
  EXPECT_EQ(0.0f, mth::Length(body->GetLinearVelocity()));
  EXPECT_EQ(0.0f, body->GetMass());
  EXPECT_EQ(0.0f, body->GetVolume());
  EXPECT_FALSE(body->IgnoresGravity());
  EXPECT_FALSE(body->CanSleep());
  EXPECT_FALSE(body->IsKinematic());
  EXPECT_EQ(0.0f, body->GetSleepDelay());
  EXPECT_EQ(physics::kMotionStatic, body->GetMotionMode());
  f32 inertia[9];
  body->GetInertia(inertia);
  // In a 3 by 3 array the diagonal is at 0, 4 and 8, the indices divisible by 4.
  for (u32 i = 0; i < 9; ++i) EXPECT_EQ(i % 4 == 0 ? 1.0f : 0.0f, inertia[i]) << i;
  // Out of range: null shapes and contact details.
  EXPECT_EQ(nullptr, body->GetShape(0));
  EXPECT_EQ(nullptr, body->GetContactDetail(0));
  EXPECT_EQ(0, body->GetIndexInGroup());
  // A rigid body answers -1 without thresholds of its own.
  EXPECT_EQ(-1.0f, Box(0.5f, 0.5f, 0.5f)->GetSleepDelay());
}

// Each frame sets the velocities that reach the target within dt, and the step after it carries
// the body there. The order matters: without a step between two drives the body does not move. At
// the end the target is at 2, -1, 0.5, turned by 1.5 radians about a unit axis, and the body must
// match within 0.001.
TEST_F(PhysicsBodies, DriveCarriesAKinematicBodyOntoAMovingTarget) {
  physics::Body* body = Box(0.5f, 0.25f, 0.5f);
  body->SetKinematic(true);
  const f32 dt = 1.0f / 60.0f;
  g_PhysicsTestFrameTime = dt;
  mth::Matrix44 target;
  for (u32 frame = 1; frame <= 60; ++frame) {
    const f32 t = static_cast<f32>(frame) * dt;
    target.FromAxisAngle({0.0f, 0.6f, 0.8f}, 1.5f * t);
    target.SetRow(3, {2.0f * t, -t, 0.5f * t * t}, 1.0f);
    body->DriveToTransform(target, dt, 100.0f, 1000.0f * 3.14159265f);
    m_Module.Step(true);
  }
  const mth::Matrix44 reached = body->GetTransform();
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(target.m[r][c], reached.m[r][c], 1e-3f) << r << c;
  f32 worst = 0.0f;
  // Sweeps the whole domain from -1 to 1 in 2001 points, ends included, where an arc sine
  // approximation is hardest to keep accurate.
  for (s32 i = -1000; i <= 1000; ++i) {
    const f32 x = static_cast<f32>(i) / 1000.0f;
    worst = std::max(worst, std::fabs(physics::ApproxArcSine(x) - std::asin(x)));
  }
  EXPECT_LT(worst, 1e-4f);
}

// The observer callbacks below capture nothing, so they write to a log at file scope. It is
// cleared before recording, as it would otherwise keep entries of an earlier run.
std::vector<std::string> g_BodyDestructionEvents;

// Three joints are set up so that two name the body, one as first and one as second, and one does
// not. Only the two may go with it, and they must go before the library body, since a joint refers
// to both its bodies.
TEST_F(PhysicsBodies, DestructionGoesShapesLastFirstThenJointsThenTheLibraryBody) {
  physics::Body* body = Box(0.5f, 0.5f, 0.5f);
  physics::Body* other = Box(0.5f, 0.5f, 0.5f, {3.0f, 0.0f, 0.0f});
  physics::Body* third = Box(0.5f, 0.5f, 0.5f, {6.0f, 0.0f, 0.0f});
  const f32 identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  Motion::ShapeHandle sphere{};
  Motion::BodyAddSphereShape(&sphere, "second shape", 0.25f, body->GetLibraryBody(), identity);
  const f32 anchor[3] = {0.0f, 0.0f, 0.0f};
  Motion::Constraint* joints[3] = {};
  Motion::CreatePointToPointJoint(&joints[0], "naming it first", body->GetLibraryBody(), other->GetLibraryBody(),
                                  anchor, anchor);
  Motion::CreatePointToPointJoint(&joints[1], "not naming it", other->GetLibraryBody(), third->GetLibraryBody(),
                                  anchor, anchor);
  Motion::CreatePointToPointJoint(&joints[2], "naming it second", third->GetLibraryBody(), body->GetLibraryBody(),
                                  anchor, anchor);
  for (Motion::Constraint* joint : joints) ASSERT_NE(nullptr, joint);
  ASSERT_EQ(3u, m_Group->GetConstraintCount());
  g_BodyDestructionEvents.clear();
  // Event 1 is the one these callbacks record for a destruction; other events are ignored. The
  // shape index is logged to prove the order, last added first.
  Motion::ObserverCallbacks record;
  record.bodyShape = [](Motion::Body*, u32 index, s32 event, u32) {
    if (event == 1) g_BodyDestructionEvents.push_back("shape " + std::to_string(index));
  };
  record.joint = [](Motion::Constraint*, s32 event, u32) {
    if (event == 1) g_BodyDestructionEvents.push_back("joint");
  };
  record.body = [](Motion::Body*, s32 event, u32) {
    if (event == 1) g_BodyDestructionEvents.push_back("body");
  };
  Motion::g_Observer->SetCallbacks(record);
  const Motion::Constraint* kept = joints[1];
  physics::DestroyBody(body);
  // Empty callbacks are put back right after the destruction, so that later cleanup, tear-down
  // included, is not recorded.
  Motion::g_Observer->SetCallbacks(Motion::ObserverCallbacks{});
  const std::vector<std::string> expected = {"shape 1", "shape 0", "joint", "joint", "body"};
  EXPECT_EQ(expected, g_BodyDestructionEvents);
  ASSERT_EQ(1u, m_Group->GetConstraintCount());
  EXPECT_EQ(kept, m_Group->GetLibraryGroup()->GetJoint(0));
  EXPECT_EQ(2u, m_Group->GetBodyCount());
  // The two bodies left must still find themselves in the group after the removal, whatever places
  // they now have.
  EXPECT_GE(other->GetIndexInGroup(), 0);
  EXPECT_GE(third->GetIndexInGroup(), 0);
  EXPECT_EQ(nullptr, m_Group->GetBody(2));
  // The service's operations over the free functions.
  physics::Body* made = m_Module.CreateDynamicBody("made", m_Group);
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(0u, m_Module.GetContactDetailCount(made));
  EXPECT_EQ(2, made->GetIndexInGroup());
  m_Module.DestroyObject(made);
  EXPECT_EQ(2u, m_Group->GetBodyCount());
  EXPECT_TRUE(m_Module.CreateStaticBody("static", m_Group)->IsStatic());
}


// Hinges and spherical joints between two bodies of the test group.
class PhysicsConstraints : public PhysicsBodies {
 protected:
  // Starts from the library's defaults and changes two fields. In an engine descriptor useLimits
  // carries the motor mode and stiffness the strength from 0 to 1, not the library force.
  physics::HingeDescriptor Hinge(u32 mode, f32 strength) {
    physics::HingeDescriptor d;
    Motion::HingeDescriptorInit(&d);
    d.useLimits = mode;
    d.stiffness = strength;
    return d;
  }
  // Reads the joint as the library has it. Here stiffness is the force and useLimits the mode in
  // force, so comparing it with the wrapper's getters shows what is only stored.
  static Motion::HingeDescriptor LibraryHinge(physics::Constraint* c) {
    Motion::HingeDescriptor d{};
    Motion::JointGetDescriptor(c->GetLibraryJoint(), &d);
    return d;
  }
  static Motion::SphericalDescriptor LibrarySpherical(physics::Constraint* c) {
    Motion::SphericalDescriptor d{};
    Motion::JointGetSphericalDescriptor(c->GetLibraryJoint(), &d);
    return d;
  }
};

// The wrapper keeps the wanted mode, and the library gets it only while the strength is above 0.
// The hinge starts with mode 1 and strength 0: the wrapper answers 1 and the library 0. The second
// body, b, gets the hinge as its parent constraint.
TEST_F(PhysicsConstraints, AHingeMotorRunsOnlyWithAStrength) {
  physics::Body* a = Box(0.5f, 0.5f, 0.5f);
  physics::Body* b = Box(0.5f, 0.5f, 0.5f, {2.0f, 0.0f, 0.0f});
  physics::Constraint* hinge = physics::CreateHingeConstraint("hinge", a, b, Hinge(1, 0.0f));
  ASSERT_NE(nullptr, hinge);
  EXPECT_EQ(3u, hinge->GetKind());
  EXPECT_EQ(hinge, b->GetParentConstraint());
  EXPECT_EQ(nullptr, a->GetParentConstraint());
  EXPECT_EQ(1u, hinge->GetHingeMotorMode());
  EXPECT_EQ(0u, LibraryHinge(hinge).useLimits);
  EXPECT_TRUE(hinge->IsMotorOn());
  // The engine strength clamps to [0, 1] before it becomes the library force.
  const struct {
    f32 strength;
    f32 force;
    // The force is 10^(6s) - 1 with s the clamped strength: 0.5 gives 1000 - 1 = 999, 1 gives
    // 999999 and 0 gives 0.
    u32 libraryMode;
  } cases[] = {{0.5f, 999.0f, 1}, {2.0f, 999999.0f, 1}, {-1.0f, 0.0f, 0}, {0.0f, 0.0f, 0}, {1.0f, 999999.0f, 1}};
  for (const auto& c : cases) {
    hinge->SetMotorStrength(c.strength);
    // The tolerance is relative to the force, so at 0 the value has to be exact.
    EXPECT_NEAR(c.force, LibraryHinge(hinge).stiffness, c.force * 1e-5f) << c.strength;
    EXPECT_EQ(c.libraryMode, LibraryHinge(hinge).useLimits) << c.strength;
  }
  // With a strength the stored mode reaches the library; at 0 it is only stored.
  hinge->SetHingeMotorMode(0);
  EXPECT_EQ(0u, LibraryHinge(hinge).useLimits);
  hinge->SetMotorStrength(0.0f);
  hinge->SetHingeMotorMode(1);
  EXPECT_EQ(1u, hinge->GetHingeMotorMode());
  EXPECT_EQ(0u, LibraryHinge(hinge).useLimits);
  // The body's motion mode turns the parent motor; a motor-driven body's group is pre-stepped.
  hinge->SetMotorStrength(0.5f);
  // A body's motion mode acts on its parent constraint: dynamic turns that motor off and motor
  // turns it on. Both sides must agree, so the case checks the body's mode, the library joint and
  // the group's place on the driven list.
  b->SetMotionMode(physics::kMotionDynamic);
  EXPECT_EQ(physics::kMotionDynamic, b->GetMotionMode());
  EXPECT_FALSE(OnList(physics::World::kListDrivenGroups, m_Group));
  b->SetMotionMode(physics::kMotionMotor);
  EXPECT_EQ(physics::kMotionMotor, b->GetMotionMode());
  EXPECT_EQ(1u, LibraryHinge(hinge).useLimits);
  EXPECT_TRUE(OnList(physics::World::kListDrivenGroups, m_Group));
  b->SetParentMotorStrength(0.0f);
  EXPECT_EQ(0u, LibraryHinge(hinge).useLimits);
  // The hinge target turns only while the library motor runs.
  b->SetParentMotorStrength(1.0f);
  // A target set while the motor is off is not passed on: the library keeps 0.75 when 0.25 is set
  // later. Set the target after the motor has been switched on.
  hinge->SetHingeMotorTarget(0.75f);
  EXPECT_FLOAT_EQ(0.75f, LibraryHinge(hinge).angleSetting);
  b->SetMotionMode(physics::kMotionDynamic);
  EXPECT_FALSE(OnList(physics::World::kListDrivenGroups, m_Group));
  hinge->SetHingeMotorTarget(0.25f);
  EXPECT_FLOAT_EQ(0.75f, LibraryHinge(hinge).angleSetting);
  physics::DestroyConstraint(hinge);
  EXPECT_EQ(nullptr, b->GetParentConstraint());
  EXPECT_EQ(0u, m_Group->GetConstraintCount());
}

TEST_F(PhysicsConstraints, SphericalMotorAndParentLinks) {
  physics::Body* a = Box(0.5f, 0.5f, 0.5f);
  physics::Body* b = Box(0.5f, 0.5f, 0.5f, {2.0f, 0.0f, 0.0f});
  physics::SphericalDescriptor d;
  Motion::SphericalDescriptorInit(&d);
  d.useTargetOrientation = 1;
  d.stiffness = 0.0f;
  physics::Constraint* spherical = physics::CreateSphericalConstraint("spherical", a, b, d);
  ASSERT_NE(nullptr, spherical);
  EXPECT_EQ(5u, spherical->GetKind());
  EXPECT_TRUE(spherical->IsSphericalMotorEnabled());
  EXPECT_EQ(0, LibrarySpherical(spherical).useTargetOrientation);
  physics::ConstraintDescription description;
  // The constraint keeps this pointer and writes later changes through it, as the checks below
  // read them from the description. It must live as long as the constraint, which is destroyed
  // before this scope ends.
  spherical->SetDescription(&description);
  // The strength reaches the library as 10^(6 * 0.5) - 1 = 999, the same scale as for a hinge, and
  // switches the stored motor on.
  spherical->SetMotorStrength(0.5f);
  EXPECT_EQ(1, LibrarySpherical(spherical).useTargetOrientation);
  EXPECT_NEAR(999.0f, LibrarySpherical(spherical).stiffness, 0.01f);
  EXPECT_FLOAT_EQ(0.5f, description.motorStrength);
  spherical->SetSphericalMotorEnabled(false);
  EXPECT_EQ(0, LibrarySpherical(spherical).useTargetOrientation);
  EXPECT_FALSE(description.sphericalMotorEnabled);
  // A later constraint naming b as its second body takes the link; destroying the
  // earlier one leaves it, destroying the parent clears it.
  physics::Body* c = Box(0.5f, 0.5f, 0.5f, {4.0f, 0.0f, 0.0f});
  physics::Constraint* joint = physics::CreatePointToPointConstraint("p2p", c, b, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
  ASSERT_NE(nullptr, joint);
  EXPECT_EQ(joint, b->GetParentConstraint());
  // This constraint also named b as its second body, but the link has since passed to the newer
  // joint. Destroying it must clear the link only if it still points at itself.
  physics::DestroyConstraint(spherical);
  EXPECT_EQ(joint, b->GetParentConstraint());
  physics::DestroyConstraint(joint);
  EXPECT_EQ(nullptr, b->GetParentConstraint());
  // Bodies of two groups: no parent link; the joint is the world's.
  physics::BodyGroup* other = physics::CreateBodyGroup("other", PhysicsModule::kMainWorld);
  other->AddToWorld();
  physics::Body* d2 = physics::CreateDynamicBody("other body", other);
  physics::Constraint* across = physics::CreatePointToPointConstraint("across", a, d2, {0, 0, 0}, {0, 0, 0});
  ASSERT_NE(nullptr, across);
  EXPECT_EQ(nullptr, d2->GetParentConstraint());
  EXPECT_EQ(across, Main().GetConstraint(0));
  // World destruction at tear-down takes it.
}

// The service takes pointers to descriptors where the free functions take references, so a null
// descriptor has to be answered with null. The argument order also needs care: the hinge call
// swaps its bodies, and the parent link therefore lands on a.
TEST_F(PhysicsConstraints, ServiceOperationsOverTheFreeFunctions) {
  physics::Body* a = Box(0.5f, 0.5f, 0.5f);
  physics::Body* b = Box(0.5f, 0.5f, 0.5f, {2.0f, 0.0f, 0.0f});
  // The hinge operation passes its bodies as (b, a).
  const physics::HingeDescriptor hingeDesc = Hinge(0, 0.0f);
  physics::Constraint* hinge = m_Module.CreateHingeJoint("hinge", a, b, &hingeDesc);
  ASSERT_NE(nullptr, hinge);
  EXPECT_EQ(b, hinge->GetBodyA());
  EXPECT_EQ(a, hinge->GetBodyB());
  EXPECT_EQ(hinge, a->GetParentConstraint());
  // The pivots' fourth lanes are not read.
  mth::Vector3 pivot = {0.5f, 0.25f, 0.0f};
  physics::Constraint* p2p = m_Module.CreatePointToPointJoint("p2p", a, b, pivot, pivot);
  ASSERT_NE(nullptr, p2p);
  const physics::SixDofDescriptor six = physics::SixDofDescriptorDefaults();
  physics::Constraint* sixDof = m_Module.CreateSixDofJoint("six", a, b, &six);
  ASSERT_NE(nullptr, sixDof);
  EXPECT_EQ(2u, sixDof->GetKind());
  EXPECT_EQ(nullptr, m_Module.CreateSphericalJoint("none", a, b, nullptr));
  EXPECT_EQ(3u, m_Group->GetConstraintCount());
  // Constraints keep their order of creation in the group: hinge, point-to-point, six-dof, so
  // index 1 is the second one made.
  EXPECT_EQ(p2p, m_Group->GetConstraint(1));
  m_Module.DestroyJoint(sixDof);
  // Body destruction takes the joints naming it with their wrappers.
  m_Module.DestroyObject(a);
  EXPECT_EQ(0u, m_Group->GetConstraintCount());
  EXPECT_EQ(nullptr, b->GetParentConstraint());
  physics::BodyGroup* group = m_Module.CreateBodyGroup("made");
  ASSERT_NE(nullptr, group);
  // The service's call names no world, and the group goes to index 0, the main world.
  EXPECT_EQ(0, group->GetWorldIndex());
  m_Module.DestroyBodyGroup(group);
}

// Follows one material through its count: 1 when made, 3 after two added holds, 2 after a release.
// The flags go in as a float, 5.0, and come out as the integer 5.
TEST_F(PhysicsService, MaterialsCountTheirHolds) {
  physics::Material* material = m_Module.CreateMaterial("rubber", 0.8f, 0.3f, 5.0f);
  ASSERT_NE(nullptr, material);
  Motion::Material* library = material->GetLibraryMaterial();
  EXPECT_EQ(material, physics::Material::FromLibrary(library));
  EXPECT_FLOAT_EQ(0.8f, material->GetFriction());
  EXPECT_FLOAT_EQ(0.3f, material->GetRestitution());
  EXPECT_EQ(5u, material->GetFlags());
  EXPECT_EQ(1u, material->GetReferenceCount());
  material->AddReference();
  material->AddReference();
  EXPECT_EQ(3u, material->GetReferenceCount());
  material->Release();
  EXPECT_EQ(2u, material->GetReferenceCount());
  material->SetFlags(9);
  material->SetFriction(0.1f);
  EXPECT_EQ(9u, material->GetFlags());
  EXPECT_FLOAT_EQ(0.1f, library->friction);
  // A shape's hold keeps the library material after the wrapper goes; the user object is cleared.
  library->refCount.fetch_add(1);
  m_Module.ReleaseMaterial(material);
  EXPECT_EQ(0u, library->userData);
  library->Release();
  // The default material's wrapper is its user object, one hold more than the library's.
  physics::Material* fallback = m_Module.GetDefaultMaterial();
  ASSERT_NE(nullptr, fallback);
  EXPECT_EQ(fallback, physics::Material::FromLibrary(Motion::PeekDefaultMaterial()));
  // Compared by count and by library material, not by wrapper address, so the check does not
  // depend on whether both calls give the same wrapper.
  physics::Material* second = physics::GetDefaultMaterialWrapper();
  EXPECT_EQ(fallback->GetReferenceCount(), second->GetReferenceCount());
  EXPECT_EQ(fallback->GetLibraryMaterial(), second->GetLibraryMaterial());
  physics::ReleaseMaterial(second);
}


// The sound calls recorded, with instances that play until stopped or told to end.
class RecordingSoundCalls final : public physics::MotionSoundCalls {
 public:
  // The sound number is the low byte of the key, so the owner's keys 0x17F and 0x202 show up as
  // 127 and 2 in the log. A key of 0 is no sound.
  s32 FindSound(u32 key) override { return key ? static_cast<s32>(key & 0xFF) : -1; }
  u32 CreateInstance(u32 key, u32 flags, void*) override {
    log.push_back("create " + std::to_string(key) + " flags " + std::to_string(flags));
    // Handles start at 1, as the group reads a handle of 0 as no sound.
    playing[++last] = true;
    return last;
  }
  void Play(u32 handle, void*, u32 volume) override {
    log.push_back("play " + std::to_string(handle) + " volume " + std::to_string(volume));
  }
  // An instance plays until a case or Stop sets its entry to false. A handle that was not created
  // reads as idle, since the map makes a false entry for it.
  u32 GetState(u32 handle) override { return playing[handle] ? 2 : kStateIdle; }
  void SetParameter(u32 handle, u32 parameter, f32 value) override {
    // The value is kept apart from the log line, so that logs can be compared as exact text and
    // values as floats.
    parameters[handle] = value;
    log.push_back("parameter " + std::to_string(handle) + " " + std::to_string(parameter));
  }
  void SetSoundVariant(void*, s32 sound, u32 variant) override {
    log.push_back("variant " + std::to_string(sound) + " " + std::to_string(variant));
  }
  void Stop(u32 handle) override {
    playing[handle] = false;
    log.push_back("stop " + std::to_string(handle));
  }
  std::vector<std::string> log;
  std::map<u32, bool> playing;
  std::map<u32, f32> parameters;
  u32 last = 0;
};

// Stands for the object that owns a group: it keeps the settings the group copies out, the number
// of tracked bodies, and supplies the keys of the two motion sounds.
class RecordingGroupOwner final : public physics::BodyGroupOwner {
 public:
  explicit RecordingGroupOwner(u32 kind) : kind(kind) {}
  u32 GetOwnerKind() override { return kind; }
  void CopySetting(u32 setting, f32 value) override { settings[setting] = value; }
  void CopyTrackedBodies(const Array<s32>& bodies) override { tracked = bodies.Count(); }
  u32 GetImpactSoundKey() override { return 0x17F; }
  u32 GetRollingSoundKey() override { return 0x202; }
  u32 kind;
  std::map<u32, f32> settings;
  u32 tracked = 0;
};

// One tracked box with a recording owner and recorded sounds. Cases drive it by calling
// TrackMotion and PlayMotionSounds directly, so speed, contact and time are exact for each frame.
class PhysicsGroupMotion : public PhysicsBodies {
 protected:
  void SetUp() override {
    PhysicsBodies::SetUp();
    physics::SetMotionSoundCalls(&m_Sounds);
    m_Body = Box(0.5f, 0.5f, 0.5f);
    ASSERT_NE(nullptr, m_Body);
    // The owner is set before a body is tracked, so that the group can tell it of the change; a
    // later case expects the count of 1 from here. Index 0 is the box made just above, the first
    // body of the group.
    m_Group->SetOwner(&m_Owner);
    m_Group->AddTrackedBody(0);
    m_Group->SetTracksMotion(true);
  }
  void TearDown() override {
    // The recorder is a member of this fixture, so the global pointer to it is withdrawn before
    // the fixture goes.
    physics::SetMotionSoundCalls(nullptr);
    PhysicsBodies::TearDown();
  }
  // One frame of motion tracking with the body at that speed along x, in contact or not.
  u32 Frame(f32 speed, bool contact, f32 time = 0.02f) {
    m_Body->SetLinearVelocity({speed, 0.0f, 0.0f}, true);
    // A contact detail is added by hand in place of a simulated contact. It has to be there before
    // TrackMotion, which reads it.
    if (contact) m_Body->AddContactDetail(physics::ContactDetail());
    m_Group->TrackMotion(time);
    // The contact services renew the details every frame: the body's go.
    m_Body->SetReportsContactsB(false);
    m_Body->SetReportsContactsB(true);
    return m_Group->GetMotionState();
  }
  RecordingSoundCalls m_Sounds;
  RecordingGroupOwner m_Owner{physics::BodyGroupOwner::kPhysicsObject};
  physics::Body* m_Body = nullptr;
};

// The state is one bit for motion, one for contact and one for an impact. Motion: 0x10 just
// stopped, 0x20 at rest, 0x40 just started, 0x80 moving. Contact: 0x1 just ended, 0x2 none, 0x4
// just begun, 0x8 held. Impact is 0x100. A jump to 1.5 with a new contact is 0x100 + 0x40 + 0x4 =
// 0x144.
TEST_F(PhysicsGroupMotion, TheMotionStateFollowsSpeedContactsAndImpacts) {
  const struct {
    const char* what;
    f32 speed;
    bool contact;
    f32 time;
    u32 state;
  } frames[] = {
      {"at rest", 0.0f, false, 0.02f, 0x22},
      {"at rest again", 0.0f, false, 0.02f, 0x22},
      {"exactly 0.5 is not moving", 0.5f, false, 0.02f, 0x22},
      {"0.45 stays under speed plus hysteresis", 0.45f, false, 0.02f, 0x22},
      {"0.6 starts moving", 0.6f, false, 0.02f, 0x42},
      {"still moving", 0.6f, false, 0.02f, 0x82},
      {"0.15 is over speed minus hysteresis", 0.15f, false, 0.02f, 0x82},
      {"0.1 stops", 0.1f, false, 0.02f, 0x12},
      {"at rest", 0.0f, false, 0.02f, 0x22},
      {"a contact begins", 0.0f, true, 0.02f, 0x24},
      {"the report holds", 0.0f, false, 0.25f, 0x28},
      {"until the hold time is used", 0.0f, false, 0.25f, 0x28},
      {"then the contact ends", 0.0f, false, 0.25f, 0x21},
      {"and stays ended", 0.0f, false, 0.25f, 0x22},
      {"a jump of 1.5 in contact is an impact", 1.5f, true, 0.02f, 0x144},
      {"the same speed in contact", 1.5f, true, 0.02f, 0x88},
      {"a jump without a report is none", 0.0f, false, 0.02f, 0x18},
  };
  // Rows depend on the ones before them: 0.45 does not start a resting body, while 0.15 keeps a
  // moving one going. After a contact the report survives two frames of 0.25 and ends in the
  // third.
  for (const auto& f : frames) EXPECT_EQ(f.state, Frame(f.speed, f.contact, f.time)) << f.what;
  // Report A names the body while held; the body's leaving its contacts drops it.
  Frame(0.0f, true);
  EXPECT_EQ(m_Body, m_Group->GetReportA().body);
  // The report holds a pointer to the body, so it must be dropped when the body leaves its
  // contacts. The state falls back to at rest without contact.
  m_Group->RemoveFromWorld();
  EXPECT_EQ(nullptr, m_Group->GetReportA().body);
  EXPECT_EQ(0x22u, m_Group->GetMotionState());
}

TEST_F(PhysicsGroupMotion, SettingsReachTheOwnerAndTrackedIndicesAreChecked) {
  m_Group->SetMovingSpeed(0.7f);
  m_Group->SetReportHoldTime(1.5f);
  m_Group->SetImpactThreshold(2.0f);
  EXPECT_FLOAT_EQ(0.7f, m_Owner.settings[physics::BodyGroupOwner::kSettingMovingSpeed]);
  EXPECT_FLOAT_EQ(1.5f, m_Owner.settings[physics::BodyGroupOwner::kSettingReportHoldTime]);
  EXPECT_FLOAT_EQ(2.0f, m_Owner.settings[physics::BodyGroupOwner::kSettingImpactThreshold]);
  EXPECT_EQ(1u, m_Owner.tracked);
  EXPECT_EQ(&m_Owner, m_Group->GetPhysicsObject());
  EXPECT_EQ(nullptr, m_Group->GetEventZone());
  // A tracked index past the bodies is skipped; a position past the list answers -1.
  m_Group->AddTrackedBody(7);
  EXPECT_EQ(2u, m_Group->GetTrackedBodyCount());
  EXPECT_EQ(7, m_Group->GetTrackedBody(1));
  EXPECT_EQ(-1, m_Group->GetTrackedBody(2));
  m_Body->SetLinearVelocity({1.0f, 0.0f, 0.0f}, true);
  m_Group->TrackMotion(0.02f);
  // The body moves at 1.0, but the sum is divided by the 2 tracked entries, the skipped index
  // included, which gives 0.5.
  EXPECT_FLOAT_EQ(0.5f, m_Group->GetCurrentVelocity().x);
  m_Group->ClearTrackedBodies();
  EXPECT_EQ(0u, m_Group->GetTrackedBodyCount());
  // Tracking is what turned this report flag on, so clearing the tracked bodies turns it off
  // again.
  EXPECT_FALSE(m_Body->ReportsContactsB());
}

// The entries build on each other, each changing one thing in the state the previous one left. The
// five flags are indexed by list number, so the first list, kListDrivenGroups, has to be 0.
TEST_F(PhysicsGroupMotion, WorldListsFollowTheBodiesAndSettings) {
  using W = physics::World;
  // Two bodies are needed to show a mixed group: with one kinematic and one dynamic body it is
  // both driven and written back. Once both are kinematic only the driven list is left, even
  // though sounds and tracking are still switched on.
  physics::Body* second = Box(0.5f, 0.5f, 0.5f, {3.0f, 0.0f, 0.0f});
  const struct {
    const char* what;
    std::function<void()> set;
    bool lists[5];
  } cases[] = {
      {"dynamic and tracked", [] {}, {false, true, true, false, false}},
      {"plays sounds", [&] { m_Group->SetPlaysMotionSounds(true); }, {false, true, true, true, false}},
      {"connectivity period 2", [&] { m_Group->SetConnectivityPeriod(2.0f); }, {false, true, true, true, true}},
      {"connectivity off again", [&] { m_Group->SetConnectivityPeriod(-1.0f); }, {false, true, true, true, false}},
      {"one body kinematic", [&] { second->SetKinematic(true); }, {true, true, true, true, false}},
      {"both kinematic: no dynamic body", [&] { m_Body->SetKinematic(true); }, {true, false, false, false, false}},
      {"not tracked", [&] {
         m_Body->SetKinematic(false);
         m_Group->SetTracksMotion(false);
       }, {true, true, false, false, false}},
      {"out of the world", [&] { m_Group->RemoveFromWorld(); }, {false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    c.set();
    for (u32 list = W::kListDrivenGroups; list <= W::kListConnectivityGroups; ++list)
      EXPECT_EQ(c.lists[list], OnList(list, m_Group)) << c.what << ", list " << list;
  }
}

// Sounds start only 20 counted steps after the delay start. Impact volume follows the change of
// velocity and rolling the velocity itself, both through parameter 125, and each sound is created,
// played and then given its parameter.
TEST_F(PhysicsGroupMotion, ImpactAndRollingSoundsWaitAndFollowTheState) {
  // Frame steps of no time: counted, nothing simulated.
  g_PhysicsTestFrameTime = 0.0f;
  m_Module.ClearPauses();
  // More than 20 steps are needed, because the count is unsigned and 20 is subtracted from it
  // below.
  for (u32 i = 0; i < 25; ++i) m_Module.Step(true);
  const u32 steps = m_Module.GetStepCount();
  m_Group->SetPlaysMotionSounds(true);
  // The owner became active now: no sound yet.
  m_Group->SetSoundDelayStart(steps);
  Frame(1.5f, true);
  m_Group->PlayMotionSounds();
  EXPECT_TRUE(m_Sounds.log.empty());
  // 20 steps since: the impact sound starts (flags: bits 2 to 6 cleared, 0 and 1 set),
  // with |current - previous|, and the rolling sound with it.
  m_Group->SetSoundDelayStart(steps - 20);
  // No tracking ran since the last call, so the state is still the impact of 1.5 and only the
  // delay differs. The flags come from the keys: 383 is 0x17F, without bits 2 to 6 it is 0x103, or
  // 259; 514 is 0x202 and becomes 0x203, or 515.
  m_Group->PlayMotionSounds();
  const std::vector<std::string> started = {"variant 127 0", "create 383 flags 259", "play 1 volume 255",
                                            "parameter 1 125", "variant 2 0", "create 514 flags 515",
                                            "play 2 volume 255", "parameter 2 125"};
  EXPECT_EQ(started, m_Sounds.log);
  EXPECT_FLOAT_EQ(1.5f, m_Sounds.parameters[1]);
  EXPECT_FLOAT_EQ(1.5f, m_Sounds.parameters[2]);
  // Rolling follows |current| each frame while in contact and moving.
  Frame(1.2f, true);
  m_Group->PlayMotionSounds();
  EXPECT_FLOAT_EQ(1.2f, m_Sounds.parameters[2]);
  EXPECT_EQ(2u, m_Group->GetRollingSound());
  // Out of contact and still: it stops.
  Frame(0.0f, false, 1.0f);
  Frame(0.0f, false, 1.0f);
  m_Group->PlayMotionSounds();
  EXPECT_EQ(0u, m_Group->GetRollingSound());
  EXPECT_FALSE(m_Sounds.playing[2]);
  // An impact that interrupts rolling stops it while the impact sound plays.
  m_Group->SetImpactInterruptsRolling(true);
  // The earlier impact sound is marked as finished, so that a new impact can start another. The
  // contact frame at rest then gives the next frame a jump of 1.5 to register as an impact.
  m_Sounds.playing[1] = false;
  Frame(0.0f, true);
  Frame(1.5f, true);
  m_Group->PlayMotionSounds();
  EXPECT_EQ(0u, m_Group->GetRollingSound());
  EXPECT_NE(0u, m_Group->GetImpactSound());
  // Leaving the sound list stops the sounds.
  const u32 impact = m_Group->GetImpactSound();
  m_Group->SetPlaysMotionSounds(false);
  EXPECT_FALSE(m_Sounds.playing[impact]);
  EXPECT_EQ(0u, m_Group->GetImpactSound());
}

// The two calls add up to 3.0, past the period of 2, so the check falls due in the second one; the
// direct call runs it without waiting. The box has no joint, so it must stay where it is.
TEST_F(PhysicsGroupMotion, TheConnectivityCheckRunsByItsPeriod) {
  m_Group->SetConnectivityPeriod(2.0f);
  const mth::Vector3 before = m_Body->GetPosition();
  m_Group->RunConnectivityCheck(1.5f);
  m_Group->RunConnectivityCheck(1.5f);
  m_Group->CheckConnectivityNow();
  // A body without children has nothing to pull back.
  EXPECT_FLOAT_EQ(before.x, m_Body->GetPosition().x);
}

}  // namespace
