// The TIME_ functions over the frame clock, driven by a fake tick counter, and their stack
// adapters.
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "engine/base/timer/timer.h"
#include "engine/script/lib/time/time.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "keel/core/time.h"

namespace {

// The test's clock: time moves only when a test changes this counter, so frame lengths do not
// depend on the machine.
u64 g_TimeTicks = 0;
u64 TimeTestTicks() { return g_TimeTicks; }

class TimeLib : public scripttest::ScriptVmTest {
 protected:
  // The tick source goes in before TimerStart and Reset, so that both take their starting point
  // from the fake counter. The forced step, pause and step limit are process-wide and are set to
  // known values first.
  void SetUp() override {
    ScriptVmTest::SetUp();
    g_TimeTicks = 1000000000ull;
    Keel::SetTickSource(&TimeTestTicks);
    FrameTimer::SetForcedDeltaTime(0.0f);
    FrameTimer::SetPaused(false);
    FrameTimer::SetMaxDeltaTime(FrameTimer::kDefaultMaxDelta);
    TimerStart();
    FrameTimer::Reset();
    FrameTimer::Update();  // the first frame: game time = real time = 0
    ASSERT_TRUE(ScriptLibraries::RegisterTime(7150, 7161));
  }
  // Puts back the process-wide clock settings and removes the fake counter, so later tests do not
  // inherit them.
  void TearDown() override {
    FrameTimer::SetForcedDeltaTime(0.0f);
    FrameTimer::SetPaused(false);
    FrameTimer::Reset();
    Keel::SetTickSource(nullptr);
    ScriptVmTest::TearDown();
  }
  // One engine frame of the given length (10 MHz ticks).
  static void Frame(f64 seconds) {
    // A frame of 0.02 s adds 200,000 ticks.
    g_TimeTicks += static_cast<u64>(seconds * 10000000.0);
    FrameTimer::Update();
  }
  static void Call(u32 number) { scripttest::CallLibraryFunction(number); }
  static void ExpectEmpty() { scripttest::ExpectStacksEmpty(); }
};

TEST_F(TimeLib, ElapsedFromTheMomentGameTimeReachesTheStart) {
  // These times are exact in binary floating point, so the cases where elapsed time equals the
  // duration are true ties: 10 - 8 = 2 counts as elapsed.
  TIME_Set(10.0f);
  EXPECT_EQ(10.0f, TIME_Get());
  EXPECT_EQ(0, TIME_Elapsed(10.5f, 0.0f));
  EXPECT_EQ(1, TIME_Elapsed(10.0f, 0.0f));
  EXPECT_EQ(1, TIME_Elapsed(8.0f, 2.0f));
  EXPECT_EQ(0, TIME_Elapsed(8.0f, 2.5f));
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  EXPECT_EQ(0, TIME_Elapsed(nan, 0.0f));
  EXPECT_EQ(0, TIME_Elapsed(0.0f, nan));
}

TEST_F(TimeLib, SuspendFreezesGameTimeWhileFrameTimeMoves) {
  // Moves game time off 0 first, so that a frozen clock can be told from one that was reset.
  Frame(0.02);
  const f32 before = TIME_Get();
  TIME_Suspend(1);
  Frame(0.03);
  EXPECT_EQ(before, TIME_Get());
  EXPECT_NEAR(0.03f, TIME_GetDT(), 1e-5f);
  // A second suspended frame of another length shows that the frame step is measured anew and not
  // left over.
  Frame(0.05);
  EXPECT_EQ(before, TIME_Get());
  EXPECT_NEAR(0.05f, TIME_GetDT(), 1e-5f);
  TIME_Suspend(0);
  Frame(0.01);
  EXPECT_NEAR(before + 0.01f, TIME_Get(), 1e-5f);  // resumes from the frozen value
}

TEST_F(TimeLib, DiminutionByTheFrameStep) {
  // Sets the step directly, so the cases do not depend on tick rounding.
  FrameTimer::SetDeltaTime(0.016f);
  struct Case {
    f32 value;
    f32 coefficient;
    f32 expected;
  };
  const Case cases[] = {
      {0.01f, 1.0f, 0.0f},   // the step covers it: exactly 0
      {-3.0f, 1.0f, 0.0f},   // negative values become 0
      {0.016f, 1.0f, 0.0f},  // step - value = 0
      {1.0f, 1.0f, 1.0f - 0.016f},
      {1.0f, 2.0f, 1.0f - 0.032f},
      {0.02f, 2.0f, 0.0f},
  };
  for (const Case& c : cases) {
    f32 v = c.value;
    // Coefficient 1 runs through both natives, which have to agree to the last bit.
    if (c.coefficient == 1.0f) {
      TIME_FloatDtDiminution(&v);
      f32 w = c.value;
      TIME_FloatDtCoefDiminution(&w, 1.0f);
      EXPECT_EQ(v, w);
    } else {
      // Multiplying by 2 changes only the exponent, so 0.016f x 2 is exactly 0.032f and the
      // results can be compared for equality.
      TIME_FloatDtCoefDiminution(&v, c.coefficient);
    }
    EXPECT_EQ(c.expected, v) << c.value << " x" << c.coefficient;
  }
}

TEST_F(TimeLib, FactorIsStoredAndNotANumberAlwaysReplacesIt) {
  EXPECT_EQ(1.0f, TIME_GetFactor());
  TIME_SetFactor(0.5f);
  EXPECT_EQ(0.5f, TIME_GetFactor());
  const f32 nanA = std::bit_cast<f32>(0x7FC00001u);
  const f32 nanB = std::bit_cast<f32>(0x7FC00002u);
  TIME_SetFactor(nanA);
  // Compared as bits, because a value that is not a number never equals itself. The two patterns
  // differ, so the second check shows that the first was replaced.
  EXPECT_EQ(0x7FC00001u, std::bit_cast<u32>(TIME_GetFactor()));
  TIME_SetFactor(nanB);
  EXPECT_EQ(0x7FC00002u, std::bit_cast<u32>(TIME_GetFactor()));
  FrameTimer::Reset();
  EXPECT_EQ(1.0f, TIME_GetFactor());
}

TEST_F(TimeLib, RealClock) {
  // No frame is run: the real clock reads the counter at the moment of the call. Then 2.5 - 1.0 =
  // 1.5 just reaches the first duration below but not 1.6.
  g_TimeTicks += 25000000;  // 2.5 s
  EXPECT_NEAR(2.5f, TIME_RealGet(), 1e-5f);
  EXPECT_EQ(1, TIME_RealElapsed(1.0f, 1.5f));
  EXPECT_EQ(0, TIME_RealElapsed(1.0f, 1.6f));
}

TEST_F(TimeLib, AdaptersPopTheirArgumentsAndPushTheirResults) {
  ScriptStack::PushFloat(42.0f);
  Call(7154);  // TIME_Set
  ExpectEmpty();
  Call(7150);  // TIME_Get
  EXPECT_EQ(1u, ScriptStack::Count());
  EXPECT_EQ(42.0f, ScriptStack::PopFloat());

  ScriptStack::PushFloat(40.0f);
  ScriptStack::PushFloat(2.0f);
  Call(7152);  // TIME_Elapsed
  EXPECT_EQ(1u, ScriptStack::Count());
  EXPECT_EQ(1, ScriptStack::PopInt());
  ExpectEmpty();

  // The ref argument is written in place.
  FrameTimer::SetDeltaTime(0.25f);
  f32 value = 1.0f;
  // The 4 is the size in bytes of the f32 behind the address.
  ScriptStack::PushAddress(&value, 4);
  Call(7157);  // TIME_FloatDtDiminution
  ExpectEmpty();
  EXPECT_EQ(0.75f, value);

  // Taken before the call, to show that the step stays the same and no forced step is set.
  const f32 dt = TIME_GetDT();
  ScriptStack::PushInt(123);
  Call(7161);  // TIME_SetForceDT: only pops
  ExpectEmpty();
  EXPECT_EQ(dt, TIME_GetDT());
  EXPECT_EQ(0.0f, FrameTimer::GetForcedDeltaTime());
}

}  // namespace
