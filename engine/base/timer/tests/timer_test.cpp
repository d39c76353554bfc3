#include <gtest/gtest.h>

#include <bit>

#include "engine/base/timer/timer.h"
#include "keel/core/time.h"

namespace {

u64 g_Ticks = 0;
u64 FakeTicks() { return g_Ticks; }

// Frames driven by a fake counter (10 MHz): nothing waits on real time.
struct FakeClock : ::testing::Test {
  void SetUp() override {
    g_Ticks = 5000000000ull;
    Keel::SetTickSource(&FakeTicks);
    FrameTimer::SetForcedDeltaTime(0.0f);
    FrameTimer::SetPaused(false);
    FrameTimer::SetMaxDeltaTime(FrameTimer::kDefaultMaxDelta);
    TimerStart();
    FrameTimer::Reset();
  }
  void TearDown() override {
    FrameTimer::SetForcedDeltaTime(0.0f);
    FrameTimer::SetPaused(false);
    Keel::SetTickSource(nullptr);
  }
  static void Advance(f64 seconds) { g_Ticks += static_cast<u64>(seconds * 10000000.0); }
};

TEST_F(FakeClock, FirstFrameThenMeasuredAndCappedDeltas) {
  Advance(3.0);
  FrameTimer::Update();
  EXPECT_FLOAT_EQ(FrameTimer::GetDeltaTime(), 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(FrameTimer::GetGameTime(), 3.0f);
  Advance(0.02);
  FrameTimer::Update();
  EXPECT_NEAR(FrameTimer::GetDeltaTime(), 0.02f, 1e-5f);
  Advance(0.5);
  FrameTimer::Update();
  EXPECT_EQ(std::bit_cast<u32>(FrameTimer::GetDeltaTime()), 0x3E2AAA7Eu);
  EXPECT_FLOAT_EQ(FrameTimer::GetDeltaTime(), 0.166666f);
  EXPECT_NEAR(FrameTimer::GetGameTime(), 3.0f + 0.02f + 0.166666f, 1e-4f);
}

TEST_F(FakeClock, ForcedDeltaAppliesToEveryFrameIncludingTheFirst) {
  FrameTimer::SetForcedDeltaTime(0.01f);
  FrameTimer::Update();
  EXPECT_FLOAT_EQ(FrameTimer::GetDeltaTime(), 0.01f);
  for (f64 took : {0.5, 0.001, 2.0}) {
    Advance(took);
    FrameTimer::Update();
    EXPECT_FLOAT_EQ(FrameTimer::GetDeltaTime(), 0.01f);
  }
}

TEST_F(FakeClock, PauseFreezesGameTimeOnly) {
  FrameTimer::Update();
  const f32 before = FrameTimer::GetGameTime();
  FrameTimer::SetPaused(true);
  Advance(0.05);
  FrameTimer::Update();
  EXPECT_NEAR(FrameTimer::GetDeltaTime(), 0.05f, 1e-5f);
  Advance(0.03);
  FrameTimer::Update();
  EXPECT_NEAR(FrameTimer::GetDeltaTime(), 0.03f, 1e-5f);
  EXPECT_EQ(FrameTimer::GetGameTime(), before);
  FrameTimer::SetPaused(false);
  Advance(0.04);
  FrameTimer::Update();
  EXPECT_NEAR(FrameTimer::GetGameTime(), before + 0.04f, 1e-4f);
}

TEST_F(FakeClock, ResetMakesTheNextFrameAFirstFrame) {
  FrameTimer::Update();
  Advance(0.1);
  FrameTimer::Update();
  FrameTimer::SetTimeScale(0.5f);
  FrameTimer::Reset();
  EXPECT_EQ(FrameTimer::GetTimeScale(), 1.0f);
  Advance(0.1);
  FrameTimer::Update();
  EXPECT_FLOAT_EQ(FrameTimer::GetDeltaTime(), 1.0f / 60.0f);
  SetFrameWaitTime(0.012f);
  EXPECT_FLOAT_EQ(GetFrameWaitTime(), 0.012f);
}

TEST_F(FakeClock, ElapsedSeconds) {
  Advance(1.25);
  EXPECT_DOUBLE_EQ(TimerElapsedSecondsF64(), 1.25);
  EXPECT_FLOAT_EQ(TimerElapsedSeconds(), 1.25f);
}

}  // namespace
