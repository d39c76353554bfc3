// Boxes in stepped worlds made through the flat interface, with the library's own
// collision agents: a box resting on a static box, on a 30 degree slope with much and
// little friction, stacks of five, a bouncing ball beside a resting sphere, and a box
// pushed into the ground. Each scenario runs with 1 and with 4 worker threads and must
// give the same figures to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/interface/handlecalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/services.h"
#include "motion/runtime/workerpool.h"
#include "motion/world/tests/bodyfixture.h"
#include "motion/world/world.h"
#include "motion/world/worldsettings.h"

namespace {

using namespace Motion;

constexpr f32 kBoxStep = 1.0f / 60.0f;

// A transform of the flat interface: a turn of angle about y, then the place.
struct BoxPlace {
  f32 m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  static BoxPlace At(f32 x, f32 y, f32 z, f32 turnAboutY = 0.0f) {
    BoxPlace p;
    const f32 c = std::cos(turnAboutY);
    const f32 s = std::sin(turnAboutY);
    const f32 rows[12] = {c, 0, -s, 0, 1, 0, s, 0, c, x, y, z};
    std::memcpy(p.m, rows, sizeof(rows));
    return p;
  }
};

class BoxScenarios : public MotionBodyTest {
 protected:
  void TearDown() override {
    DestroyWorld(&world);
    MotionBodyTest::TearDown();
    SetWorkerThreads(-1, nullptr);
  }

  // The library restarted with the worker count and a new world with the library's
  // agents and its default settings changed by edit.
  void Start(u32 threads, const std::function<void(WorldSettings&)>& edit = nullptr) {
    DestroyWorld(&world);
    Shutdown();
    g_SystemProcessorCount = 8;
    SetWorkerThreads(static_cast<s32>(threads) - 1, nullptr);
    SetAllocator(&m_Host);
    ASSERT_EQ(0, Initialize());
    ASSERT_EQ(threads, g_WorkerPool->threadCount);
    CreateWorld(&world, "box world");
    ASSERT_NE(nullptr, world);
    if (edit) {
      WorldSettings settings = world->Settings();
      edit(settings);
      world->SetSettings(settings);
    }
    CreateBodyGroup(&group, "boxes");
  }
  Body* Box(bool moving, const BoxPlace& place, f32 hx, f32 hy, f32 hz, Material* material = nullptr) {
    Body* body = nullptr;
    if (moving)
      CreateRigidBody(&body, "box", group);
    else
      CreateStaticBody(&body, "ground", group);
    const f32 half[3] = {hx, hy, hz};
    ShapeHandle shape{};
    BodyAddBoxShape(&shape, "box shape", half, body, BoxPlace{}.m);
    if (material) BodySetShapeMaterial(body, 0, material);
    BodySetTransform(body, place.m);
    return body;
  }
  // A static box whose top face lies at z = 0 (or turned about y about the origin).
  Body* Ground(f32 turnAboutY = 0.0f, Material* material = nullptr) {
    const f32 c = std::cos(turnAboutY);
    const f32 s = std::sin(turnAboutY);
    // The centre half a thickness below the origin along the turned z axis.
    return Box(false, BoxPlace::At(-0.5f * s, 0, -0.5f * c, turnAboutY), 20, 20, 0.5f, material);
  }
  Body* Cube(f32 x, f32 y, f32 z, f32 turnAboutY = 0.0f, Material* material = nullptr) {
    return Box(true, BoxPlace::At(x, y, z, turnAboutY), 0.5f, 0.5f, 0.5f, material);
  }
  void Add() { WorldAddBodyGroup(world, group, false); }
  void Step(u32 n = 1) {
    for (u32 i = 0; i < n; ++i) StepWorld(world, kBoxStep);
  }
  static std::vector<f32> Pose(const Body* body) {
    f32 m[12];
    BodyGetTransform(body, m);
    return std::vector<f32>(m, m + 12);
  }

  // The figures of a scenario at 1 and at 4 workers, which must agree to the bit.
  std::vector<f32> Both(const std::function<std::vector<f32>(u32)>& scenario) {
    const std::vector<f32> one = scenario(1);
    const std::vector<f32> four = scenario(4);

    EXPECT_EQ(one.size(), four.size());
    EXPECT_EQ(0, one.size() == four.size() ? std::memcmp(one.data(), four.data(), one.size() * sizeof(f32)) : 1)
        << "1 and 4 workers differ";
    return one;
  }

  World* world = nullptr;
  BodyGroup* group = nullptr;
};

// A box resting on a static box settles into the tolerated penetration, the slop: with
// the default -0.01 about 0.0096 below its height, with -0.004 within 0.005. It falls
// asleep within a second.
TEST_F(BoxScenarios, ABoxOnAStaticBoxRestsWithinTheSlopAndSleeps) {
  struct Case {
    f32 slop;
    f32 within;
  };
  for (const Case c : {Case{-0.01f, 0.011f}, Case{-0.004f, 0.005f}}) {
    // [0] the largest height error, [1] the step it fell asleep at (300: never), then its pose.
    const std::vector<f32> figures = Both([&](u32 threads) {
      Start(threads, [&](WorldSettings& s) { s.penetrationSlop = c.slop; });
      Ground();
      Body* box = Cube(0, 0, 0.5f);
      Add();
      f32 worst = 0.0f;
      u32 asleepAt = 300;
      for (u32 step = 0; step < 300; ++step) {
        Step();
        f32 at[3];
        BodyGetPosition(box, at);
        worst = std::max(worst, std::fabs(at[2] - 0.5f));
        if (asleepAt == 300 && BodyIsSleeping(box)) asleepAt = step;
      }
      std::vector<f32> out{worst, static_cast<f32>(asleepAt)};
      const std::vector<f32> pose = Pose(box);
      out.insert(out.end(), pose.begin(), pose.end());
      return out;
    });
    EXPECT_LT(figures[0], c.within) << c.slop;
    EXPECT_LT(figures[1], 60.0f) << c.slop;
  }
}

TEST_F(BoxScenarios, ABoxOnA30DegreeSlopeHoldsWithMuchFrictionAndSlidesWithLittle) {
  const f32 slope = 0.5235988f;
  // [0] the slide along the slope over 2 s, [1] the mean acceleration down the slope
  // between 0.5 s and 1.5 s.
  auto run = [&](f32 friction) {
    return Both([&](u32 threads) {
      Start(threads);
      Material* material = nullptr;
      MaterialCreate(&material, "slope", friction, 0, 0.0f);
      Ground(slope, material);
      // Resting on the slope's top face, turned with it.
      Body* box = Cube(0.5f * std::sin(slope), 0, 0.5f * std::cos(slope), slope, material);
      Add();
      const f32 down[3] = {std::cos(slope), 0, -std::sin(slope)};
      auto along = [&](const f32* v) { return v[0] * down[0] + v[1] * down[1] + v[2] * down[2]; };
      f32 start[3];
      BodyGetPosition(box, start);
      f32 v0 = 0.0f;
      f32 v1 = 0.0f;
      for (u32 step = 1; step <= 120; ++step) {
        Step();
        f32 v[3];
        BodyGetLinearVelocity(box, v);
        if (step == 30) v0 = along(v);
        if (step == 90) v1 = along(v);
      }
      f32 at[3];
      BodyGetPosition(box, at);
      const f32 moved[3] = {at[0] - start[0], at[1] - start[1], at[2] - start[2]};
      return std::vector<f32>{along(moved), (v1 - v0) / (60.0f * kBoxStep)};
    });
  };
  const std::vector<f32> held = run(0.8f);
  EXPECT_LT(std::fabs(held[0]), 0.01f) << "tan 30 < 0.8: it holds";
  const std::vector<f32> slid = run(0.2f);
  const f32 expected = 10.0f * (std::sin(slope) - 0.2f * std::cos(slope));
  EXPECT_NEAR(expected, slid[1], 0.05f * expected);
  EXPECT_GT(slid[0], 5.0f);
}

TEST_F(BoxScenarios, StacksOfFiveBoxesStandForFiveSeconds) {
  // Three stacks far apart (three islands for the workers); per stack the top box's
  // largest drift from its start over 5 s.
  const std::vector<f32> drift = Both([&](u32 threads) {
    Start(threads);
    Ground();
    std::vector<Body*> tops;
    for (u32 s = 0; s < 3; ++s) {
      Body* box = nullptr;
      for (u32 i = 0; i < 5; ++i) box = Cube(5.0f * static_cast<f32>(s), 0, 0.5f + static_cast<f32>(i));
      tops.push_back(box);
    }
    Add();
    std::vector<f32> worst(tops.size(), 0.0f);
    for (u32 step = 0; step < 300; ++step) {
      Step();
      for (u32 s = 0; s < tops.size(); ++s) {
        f32 at[3];
        BodyGetPosition(tops[s], at);
        const f32 d[3] = {at[0] - 5.0f * static_cast<f32>(s), at[1], at[2] - 4.5f};
        worst[s] = std::max(worst[s], std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
      }
    }
    return worst;
  });
  // Each box settles into the slop, five of them at most 0.05 down.
  for (f32 d : drift) EXPECT_LT(d, 0.06f);
}

// A ball of restitution 0.5 dropped 2.0 onto the ground rebounds to about a quarter of
// its drop while a sphere beside it (another island) settles into the slop and sleeps.
// Figures: the rebound's peak, the resting sphere's largest sink and the step it slept in.
TEST_F(BoxScenarios, ABouncingBallAndARestingSphereBesideIt) {
  const std::vector<f32> figures = Both([&](u32 threads) {
    Start(threads);
    Ground();
    auto sphere = [&](f32 x, f32 z) {
      Body* body = nullptr;
      CreateRigidBody(&body, "sphere", group);
      ShapeHandle shape{};
      BodyAddSphereShape(&shape, "sphere shape", 0.5f, body, BoxPlace{}.m);
      BodySetTransform(body, BoxPlace::At(x, 0, z).m);
      return body;
    };
    Body* ball = sphere(0, 2.5f);
    Material* bouncy = nullptr;
    MaterialCreate(&bouncy, "bouncy", 0.5f, 0, 0.5f);
    BodySetShapeMaterial(ball, 0, bouncy);
    Body* resting = sphere(5.0f, 0.5f);
    Add();
    bool bounced = false;
    f32 peak = 0.0f;
    f32 sink = 0.0f;
    f32 slept = 0.0f;
    for (u32 step = 1; step <= 240; ++step) {
      Step();
      f32 v[3];
      f32 at[3];
      BodyGetLinearVelocity(ball, v);
      BodyGetPosition(ball, at);
      bounced = bounced || v[2] > 0.0f;
      if (bounced) peak = std::max(peak, at[2] - 0.5f);
      BodyGetPosition(resting, at);
      sink = std::max(sink, 0.5f - at[2]);
      if (slept == 0.0f && BodyIsSleeping(resting)) slept = static_cast<f32>(step);
    }
    return std::vector<f32>{peak, sink, slept};
  });
  EXPECT_NEAR(0.5f, figures[0], 0.1f);
  EXPECT_LT(figures[1], 0.012f);
  EXPECT_GT(figures[2], 0.0f);
  EXPECT_LT(figures[2], 60.0f);
}

// A box pushed 0.1 into the ground: the position pass moves it out by
// positionCorrection x (depth + 2 slop) in its first step, whatever the iteration count
// (each iteration solves the same bias); with the default 0.2 that is 0.016, and 0.075
// is left. With positionCorrection 1.0 less than 0.02 is left after one step.
TEST_F(BoxScenarios, APushedInBoxComesOutThroughThePositionPass) {
  auto left = [&](u16 positionIterations, f32 positionCorrection) {
    return Both([&](u32 threads) {
      Start(threads, [&](WorldSettings& s) {
        s.positionIterations = positionIterations;
        s.positionCorrection = positionCorrection;
      });
      Ground();
      Body* box = Cube(0, 0, 0.4f);
      Add();
      Step();
      f32 at[3];
      BodyGetPosition(box, at);
      return std::vector<f32>{0.5f - at[2]};
    })[0];
  };
  const f32 velocityOnly = left(0, 0.2f);
  const f32 defaults = left(4, 0.2f);
  const f32 full = left(4, 1.0f);
  EXPECT_GT(velocityOnly, 0.08f);
  EXPECT_NEAR(velocityOnly - 0.016f, defaults, 2e-3f);
  EXPECT_LT(full, 0.02f);
  EXPECT_GT(full, 0.0f);
}

}  // namespace
