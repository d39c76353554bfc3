// The world tests' fixture: the library running with 1 or 4 threads, one world whose
// agent matrix is scripted (two shapes touch while their centres lie closer than 2, the
// unit spheres' rule), a recording observer and helpers that make bodies and groups.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "motion/interface/worldcalls.h"
#include "motion/joints/joints.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/services.h"
#include "motion/runtime/workerpool.h"
#include "motion/scene/narrowphase.h"
#include "motion/shapes/primitives.h"
#include "motion/world/bodygroup.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/island.h"
#include "motion/world/rigidbody.h"
#include "motion/world/tests/bodyfixture.h"
#include "motion/world/world.h"

// Touching while the two centres lie closer than 2.
class TouchAgent final : public Motion::CollisionAgent {
 public:
  // Compares squares, so no root is needed: centres 1.5 apart give 2.25 and touch, while exactly 2
  // apart gives 4 and does not. The shapes themselves are never read.
  static bool Touch(const Motion::CollisionPair& q) {
    f32 squared = 0.0f;
    for (u32 k = 0; k < 3; ++k) {
      const f32 d = q.transformA.translation[k] - q.transformB.translation[k];
      squared += d * d;
    }
    return squared < 4.0f;
  }
  // Answers the number of points written. With no room it writes nothing, so points is not
  // accessed; otherwise the one point is the same wherever the bodies lie.
  s32 Collide(const Motion::CollisionPair& q, Motion::Contact* points, s32 capacity) override {
    if (!Touch(q) || capacity == 0) return 0;
    points[0] = Motion::ContactPoint{{0, 0, 1}, -0.01f, {0, 0, 0}, 0, {0, 0, 0}, 0};
    return 1;
  }
  bool Overlaps(const Motion::CollisionPair& q) override { return Touch(q); }
};

// What the observer heard.
struct WorldRecord {
  // The step callback appends to slept and woken together, so one index names the same step in
  // both. A step run without the callback adds no entry.
  std::vector<std::vector<Motion::Body*>> slept;  // per step
  std::vector<std::vector<Motion::Body*>> woken;
  std::vector<s32> groupEvents;
  std::vector<s32> worldEvents;
  s32 stepResult = 0;
};

class MotionWorldTest : public MotionBodyTest, public ::testing::WithParamInterface<u32> {
 protected:
  // The library is shut down and initialized again around the new worker count, and the observer
  // is installed before the world is made, so that the creation event lands in the record.
  void SetUp() override {
    MotionBodyTest::SetUp();
    Motion::Shutdown();
    Motion::g_SystemProcessorCount = 8;
    // The pool's threadCount is one more than the number passed here: parameter 1 passes 0 and
    // parameter 4 passes 3.
    Motion::SetWorkerThreads(static_cast<s32>(GetParam()) - 1, nullptr);
    Motion::SetAllocator(&m_Host);
    ASSERT_EQ(0, Motion::Initialize());
    ASSERT_EQ(GetParam(), Motion::g_WorkerPool->threadCount);
    s_Record = &record;
    Motion::ObserverCallbacks callbacks;
    // The callbacks capture nothing and reach the running test through s_Record. Both body lists
    // are copied, so the record does not depend on the arrays after the call.
    callbacks.step = [](Motion::World*, Motion::Body** asleep, u32 asleepCount, Motion::Body** woken,
                        u32 wokenCount) -> s32 {
      s_Record->slept.emplace_back(asleep, asleep + asleepCount);
      s_Record->woken.emplace_back(woken, woken + wokenCount);
      return s_Record->stepResult;
    };
    callbacks.bodyGroup = [](Motion::BodyGroup*, s32 event, u32) -> s32 {
      s_Record->groupEvents.push_back(event);
      // Offsetting the event makes the answer recognisable: adding a group reports event 2, so the
      // add call returns 12.
      return 10 + event;
    };
    callbacks.world = [](Motion::World*, s32 event, u32) { s_Record->worldEvents.push_back(event); };
    Motion::SetObserverCallbacks(callbacks);
    world = MakeWorld();
    ASSERT_NE(nullptr, world);
  }
  // The world goes first, while s_Record is still set, because its destructor reports event 1 to
  // the callback. The callbacks are cleared before the pointer they use.
  void TearDown() override {
    Motion::DestroyWorld(&world);
    for (Motion::BodyGroup* group : looseGroups) delete group;
    Motion::SetObserverCallbacks(Motion::ObserverCallbacks{});
    s_Record = nullptr;
    MotionBodyTest::TearDown();
    Motion::SetWorkerThreads(-1, nullptr);
  }

  // A world with the scripted agents.
  static Motion::World* MakeWorld() {
    Motion::World* made = nullptr;
    Motion::CreateWorld(&made, "test world");
    if (made) Script(made);
    return made;
  }
  static void Script(Motion::World* target) {
    // Taken by reference so the new pointer lands in the cell. Each cell gets its own agent
    // because cells are deleted one by one.
    for (auto*& agent : target->narrowPhase->agents->cells) {
      delete agent;
      agent = new TouchAgent();
    }
  }

  void SetGravity(f32 z) {
    const f32 g[3] = {0.0f, 0.0f, z};
    Motion::WorldSetGravity(world, g);
  }
  // Starts from the current settings, so everything but the sleeping switch is kept.
  void SetSleeping(bool on) {
    Motion::WorldSettings settings = world->Settings();
    settings.sleepingEnabled = on;
    world->SetSettings(settings);
  }
  // A group that the test adds to the world itself (or deletes when it never does).
  Motion::BodyGroup* Group() { return Motion::BodyGroup::Create(nullptr); }
  static Motion::Vector4 At(f32 x, f32 y, f32 z) { return Motion::Vector4{x, y, z, 0.0f}; }
  static Motion::RigidBody* Ball(Motion::BodyGroup* group, const Motion::Vector4& at) {
    Motion::RigidBody* body = Motion::RigidBody::Create(nullptr);
    body->AddShape(new Motion::SphereShape(1.0f), *Motion::g_IdentityTransform);
    body->SetTranslation(at);
    group->AddBody(body);
    return body;
  }
  static Motion::StaticBody* Rock(Motion::BodyGroup* group, const Motion::Vector4& at) {
    Motion::StaticBody* body = Motion::StaticBody::Create(nullptr);
    body->AddShape(new Motion::SphereShape(1.0f), *Motion::g_IdentityTransform);
    body->SetTranslation(at);
    group->AddBody(body);
    return body;
  }
  // Answers the last step's result, or 0 when n is 0. Six steps cover 0.1 seconds.
  s32 Step(u32 n = 1) {
    s32 result = 0;
    for (u32 i = 0; i < n; ++i) result = Motion::StepWorld(world, 1.0f / 60.0f);
    return result;
  }
  u32 ContactPairs() const { return world->narrowPhase->contactTree.liveCount; }
  bool InBroadPhase(const Motion::Body* body) const { return world->broadPhase->IsBodyValid(body->state); }
  bool Asleep(const Motion::Body* body) const {
    return (body->state->motionState & Motion::MotionState::kMask) == Motion::MotionState::kAsleep;
  }

  Motion::World* world = nullptr;
  WorldRecord record;
  // Only groups in no world at the end belong here; the world deletes its own, and listing one of
  // those would delete it twice.
  std::vector<Motion::BodyGroup*> looseGroups;
  static inline WorldRecord* s_Record = nullptr;
};

// A joint that says when it is destroyed.
class RecordedJoint final : public Motion::PointToPointJoint {
 public:
  RecordedJoint(Motion::Body* a, Motion::Body* b, std::vector<RecordedJoint*>* gone)
      : PointToPointJoint(a, b, Motion::Vector4{}, Motion::Vector4{}), m_Gone(gone) {}
  // Records the address in order of destruction, for comparison only, since the joint is gone
  // afterwards. The list must outlive the joint unless it is null.
  ~RecordedJoint() override {
    if (m_Gone) m_Gone->push_back(this);
  }

 private:
  std::vector<RecordedJoint*>* m_Gone;
};
