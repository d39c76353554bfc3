// The level automation and the run-time controls: end rules, ramps, the fields they write, the
// events of a mix, and a mix whose controls drive the set its aux bus takes.
#include "slib/mix/automation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/effectparams.h"
#include "slib/data/mixdata.h"
#include "slib/data/mixrecords.h"
#include "slib/mix/auxbus.h"
#include "slib/objects/mixsound.h"

namespace {

using SLib::EchoParams;
using SLib::LevelAutomation;
using SLib::ParameterControlDef;
using SLib::ParameterControl;

// A straight curve from (0, from) to (seconds, to).
struct Line {
  Line(f32 seconds, f32 from, f32 to) {
    curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
    std::memset(curve, 0, sizeof(mth::Curve));
    curve->maxX = seconds;
    curve->minY = from;
    curve->maxY = to;
    curve->marker = -1.0f;
    curve->keyCount = 2;
    curve->keys = mth::Curve::AllocateKeys(2);
    curve->keys[0] = {0.0f, 0.0f, 0.0f, 0.0f, mth::Curve::kLinear};
    curve->keys[1] = {1.0f, 1.0f, 0.0f, 0.0f, mth::Curve::kLinear};
  }
  ~Line() { mth::Curve::Destroy(curve); }
  u32 Ref() const { return Keel::ToRef32(curve); }
  mth::Curve* curve;
};

u32 Bits(f32 real) {
  u32 word;
  std::memcpy(&word, &real, sizeof(word));
  return word;
}

// The engine steps frames of 0.1 s.
class MixControls : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SLib::ClearFlags();
    engine = SLib::CreateEngine(6);
    ASSERT_NE(nullptr, engine);
    FrameTimer::SetDeltaTime(0.1f);
    engine->Update(1);
    ASSERT_FLOAT_EQ(0.1f, engine->GetFrameTimeStep());
  }
  void TearDown() override { SLib::DestroyEngine(); }
  SLib::Engine* engine = nullptr;
};

TEST_F(MixControls, AutomationHoldsTheEndValueOrRampsToItsTarget) {
  // End rule 1 over a 2-second curve driven by time: the end value stays and is added each frame.
  Line fall(2.0f, 0.0f, -10.0f);
  SLib::DuckingDef hold;
  hold.endRule = LevelAutomation::kHold;
  hold.inputSelector = 0;
  hold.curve = fall.Ref();
  LevelAutomation holding(hold);
  SLib::MixSound mix;
  for (int f = 0; f < 25; ++f) {
    mix.volumeOffset = 0;
    holding.Update(mix, engine);
  }
  EXPECT_EQ(LevelAutomation::kHolding, holding.state);
  EXPECT_EQ(-1000, mix.volumeOffset);
  mix.volumeOffset = 0;
  holding.Update(mix, engine);
  EXPECT_EQ(-1000, mix.volumeOffset) << "still added once held";

  // A ramp from -20 dB to 0 dB over 2 s: 10 dB a second, then it holds 0.
  Line flat(0.5f, -20.0f, -20.0f);
  SLib::DuckingDef ramp;
  ramp.endRule = LevelAutomation::kRamp;
  ramp.inputSelector = 0;
  ramp.rampTarget = 0.0f;
  ramp.rampTime = 2.0f;
  ramp.curve = flat.Ref();
  LevelAutomation ramping(ramp);
  while (ramping.state == LevelAutomation::kFollowing) ramping.Update(mix, engine);
  ASSERT_EQ(LevelAutomation::kRamping, ramping.state);
  EXPECT_FLOAT_EQ(10.0f, ramping.curveTime) << "the rate";
  for (int f = 0; f < 10; ++f) ramping.Update(mix, engine);
  EXPECT_NEAR(-10.0f, ramping.value, 1e-4f) << "one second on";
  for (int f = 0; f < 12; ++f) ramping.Update(mix, engine);
  EXPECT_EQ(LevelAutomation::kHolding, ramping.state);
  EXPECT_EQ(0.0f, ramping.value);

  // A ramp of no time is at its target at once, never an infinite rate.
  ramp.rampTime = 0.0f;
  LevelAutomation instant(ramp);
  for (int f = 0; f < 8; ++f) instant.Update(mix, engine);
  EXPECT_EQ(LevelAutomation::kHolding, instant.state);
  EXPECT_EQ(0.0f, instant.value);
}

// A control record of the flags driving the field at the offset along the curve.
ParameterControlDef Record(u32 flags, u32 curve, u32 offset, f32 rampTime = 0.0f, f32 rampTarget = 0.0f) {
  ParameterControlDef record;
  record.words[0] = 77;
  record.words[1] = flags;
  record.words[ParameterControlDef::kCurveWord] = curve;
  record.words[3] = Bits(rampTime);
  record.words[4] = Bits(rampTarget);
  record.words[6] = offset;
  return record;
}

TEST_F(MixControls, ControlsWriteTheirFieldByTypeAndNothingPastTheBlock) {
  SLib::MixSound sound;
  const struct {
    u32 type;
    f32 value;
    s32 written;
  } cases[] = {{0x4000, -6.25f, -625}, {0x5000, 2.5f, 3}, {0x5000, -2.5f, -3}, {0x1000, -2.5f, -3},
               {0x7000, 200.4f, 200}};
  for (const auto& c : cases) {
    SLib::ReverbParams set;
    std::memset(&set.block, 0, sizeof(set.block));
    const ParameterControlDef record = Record(0x300 | c.type, 0, 0);
    ParameterControl control(record);
    control.value = c.value;
    control.state = ParameterControl::kFinished;
    control.Apply(sound, &set, engine);
    s32 field = 0;
    const u32 width = c.type >= 0x7000 ? 1 : c.type >= 0x5000 ? 2 : 4;
    std::memcpy(&field, &set.block, width);
    if (width == 2) field = static_cast<s16>(field);
    EXPECT_EQ(c.written, field) << std::hex << c.type << " " << c.value;
  }
  // The echo's block is 12 bytes: a four-byte field at 8 fits, at 10 it would end past it.
  EchoParams echo;
  const ParameterControlDef last = Record(0x3000 | 0x300, 0, 8), past = Record(0x3000 | 0x300, 0, 10);
  ParameterControl inside(last), outside(past);
  inside.value = outside.value = 0.75f;
  inside.state = outside.state = ParameterControl::kFinished;
  const SLib::EchoBlock before = echo.block;
  outside.Apply(sound, &echo, engine);
  EXPECT_EQ(0, std::memcmp(&before, &echo.block, sizeof(before)));
  inside.Apply(sound, &echo, engine);
  EXPECT_FLOAT_EQ(0.75f, echo.block.feedback);
}

TEST_F(MixControls, ControlsFollowTimeRestartFinishAndRamp) {
  SLib::MixSound sound;
  EchoParams set;
  // Elapsed time over a 1-second curve from 0 to 10, held and finished at the end, restarted
  // by a stop.
  Line rise(1.0f, 0.0f, 10.0f);
  const ParameterControlDef timed =
      Record(ParameterControl::kElapsedTime | 0x300 | 0x3000 | ParameterControl::kStartOnPlay | ParameterControl::kRestartOnStop |
                 ParameterControl::kHoldAndFinish,
             rise.Ref(), 4);
  ParameterControl control(timed);
  EXPECT_TRUE(ParameterControl::IsLevel(timed));
  control.OnEvent(0, sound, &set, engine);
  control.OnEvent(3, sound, &set, engine);
  EXPECT_EQ(0.0f, set.block.delay) << "idle: nothing written";
  control.OnEvent(1, sound, &set, engine);
  for (int f = 0; f < 5; ++f) control.OnEvent(3, sound, &set, engine);
  EXPECT_NEAR(5.0f, set.block.delay, 1e-4f);
  for (int f = 0; f < 8; ++f) control.OnEvent(3, sound, &set, engine);
  EXPECT_EQ(ParameterControl::kFinished, control.state);
  EXPECT_FLOAT_EQ(10.0f, set.block.delay);
  // Finished inside the range, it keeps writing its last value.
  control.input = 0.5f;
  set.block.delay = 0.0f;
  control.OnEvent(3, sound, &set, engine);
  EXPECT_FLOAT_EQ(10.0f, set.block.delay);
  // Event 2 starts the curve again from 0.
  control.OnEvent(2, sound, &set, engine);
  EXPECT_EQ(ParameterControl::kRunning, control.state);
  control.OnEvent(3, sound, &set, engine);
  EXPECT_NEAR(1.0f, set.block.delay, 1e-4f);
  EXPECT_EQ(ParameterControl::kRunning, control.Activate(false));
  EXPECT_EQ(ParameterControl::kIdle, control.state);

  // Driven by variable 0, ramping to 4 over 2 s past the end; a ramp of no time is there at once.
  for (f32 rampTime : {2.0f, 0.0f}) {
    const ParameterControlDef ramped =
        Record(1 | 0x500 | 0x3000 | ParameterControl::kRampAtEnd, rise.Ref(), 4, rampTime, 4.0f);
    ParameterControl ramp(ramped);
    ramp.Activate(true);
    sound.variables[0] = 0.8f;
    ramp.Apply(sound, &set, engine);
    EXPECT_NEAR(8.0f, set.block.delay, 1e-4f);
    sound.variables[0] = 3.0f;
    ramp.Apply(sound, &set, engine);
    if (rampTime > 0.0f) {
      EXPECT_EQ(ParameterControl::kRamping, ramp.state);
      EXPECT_NEAR(8.0f - 0.2f, set.block.delay, 1e-4f) << "2 a second down, from its first frame";
      for (int f = 0; f < 25; ++f) ramp.Apply(sound, &set, engine);
    }
    EXPECT_EQ(ParameterControl::kFinished, ramp.state) << rampTime;
    EXPECT_FLOAT_EQ(4.0f, set.block.delay) << rampTime;
  }
}

TEST_F(MixControls, AMixsControlsDriveTheCopyItsBusTakes) {
  // The mix's echo set for bus 2 has one level control (variable 0 over a line of delays) and one
  // of another class, which never runs.
  Line delays(1.0f, 0.0f, 1.0f);
  auto* set = new EchoParams();
  set->block = {0, 0.3f, 0.2f};
  set->controlCount = 2;
  set->controls = new ParameterControlDef*[2];
  set->controls[0] = new ParameterControlDef(Record(1 | 0x300 | 0x3000 | ParameterControl::kStartOnPlay, delays.Ref(), 4));
  set->controls[1] = new ParameterControlDef(Record(1 | 0x100 | 0x3000 | ParameterControl::kStartOnPlay, delays.Ref(), 8));
  SLib::MixData data;
  data.auxEffects[2] = set;
  SLib::MixSound mix;
  mix.data = &data;
  ASSERT_EQ(1u, mix.Init(engine, 0));
  ASSERT_EQ(1u, mix.auxRecords[2].controlCount);
  ASSERT_NE(nullptr, mix.auxRecords[2].copy);
  EXPECT_EQ(0u, mix.auxRecords[2].copy->controlCount) << "the copy's own controls are gone";
  EXPECT_EQ(mix.auxRecords[2].copy, mix.AuxSet(2));
  EXPECT_EQ(nullptr, mix.AuxSet(1));
  mix.Play(0);
  mix.variables[0] = 0.25f;
  SLib::AuxBus* bus = engine->GetAuxBus(2);
  ASSERT_NE(nullptr, bus);
  bus->ClearFrame();
  mix.FrameUpdate(engine);
  const auto* copy = static_cast<const EchoParams*>(mix.auxRecords[2].copy);
  EXPECT_NEAR(0.25f, copy->block.delay, 1e-5f);
  EXPECT_FLOAT_EQ(0.2f, copy->block.feedback) << "the other class's control does not run";
  EXPECT_FLOAT_EQ(0.3f, set->block.delay) << "the data's set is left alone";
  bus->FrameUpdate(engine);
  ASSERT_NE(nullptr, bus->current);
  EXPECT_NEAR(0.25f, static_cast<const EchoParams*>(bus->current)->block.delay, 1e-5f);
  EXPECT_FLOAT_EQ(250.0f, bus->echoBlock.Delay) << "the bus sends the controlled delay";

  // The control's key switches it off; an idle control writes nothing.
  mix.SetParameter(77, 0.0f);
  mix.variables[0] = 0.5f;
  mix.FrameUpdate(engine);
  EXPECT_NEAR(0.25f, copy->block.delay, 1e-5f);
  mix.SetParameter(77, 1.0f);
  mix.FrameUpdate(engine);
  EXPECT_NEAR(0.5f, copy->block.delay, 1e-5f);
  // The line is the test's, not the loading service's.
  for (u32 c = 0; c < set->controlCount; ++c) set->controls[c]->words[ParameterControlDef::kCurveWord] = 0;
}

}  // namespace
