// Mixes and micro configurations as sound objects: their priorities, durations, fades, the
// distance step, the budget exclusive mixes share, and the configuration the settings name.
#include "slib/objects/mixsound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "keel/memory/ref32.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/data/mixdata.h"
#include "slib/mix/mixstate.h"

namespace {

using SLib::MixSound;
using SLib::MicroConfigSound;
using SLib::SoundObject;

// A flat curve of `seconds`, at -6 dB.
mth::Curve* FlatCurve(f32 seconds) {
  // Allocated as Curve::Destroy expects to free it, not with new. No constructor runs, hence the
  // memset.
  auto* curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
  std::memset(curve, 0, sizeof(mth::Curve));
  curve->maxX = seconds;
  // With equal minimum and maximum the key values have no influence, and the curve gives -6 dB
  // throughout.
  curve->minY = -6.0f;
  curve->maxY = -6.0f;
  curve->marker = -1.0f;
  curve->keyCount = 2;
  curve->keys = mth::Curve::AllocateKeys(2);
  curve->keys[0] = {0.0f, 0.0f, 0.0f, 0.0f, mth::Curve::kLinear};
  curve->keys[1] = {1.0f, 0.0f, 0.0f, 0.0f, mth::Curve::kLinear};
  return curve;
}

class MixObjects : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SLib::ClearFlags();
    engine = SLib::CreateEngine(6);
    ASSERT_NE(nullptr, engine);
  }
  void TearDown() override { SLib::DestroyEngine(); }
  // Frames of the engine's time step (1/60 s before any update).
  template <typename Sound>
  static void Frames(Sound& sound, u32 count) {
    // ProcessRequest follows each update, so a stop the sound asks for in its update can take
    // effect.
    for (u32 i = 0; i < count; ++i) {
      sound.FrameUpdate(SLib::GetEngine());
      sound.ProcessRequest();
    }
  }

  SLib::Engine* engine = nullptr;
};

TEST_F(MixObjects, PriorityIsClampedAndFlaggedAndDurationIsTheTime) {
  const struct {
    // The stored number is read as signed: -5 becomes 0, where an unsigned reading would clamp it
    // to 255. 300 becomes 255, and 0x2000 is set in each case.
    u32 stored;
    u16 priority;
  } cases[] = {{300, 255 | 0x2000}, {static_cast<u32>(-5), 0x2000}, {128, 128 | 0x2000}};
  for (const auto& c : cases) {
    SLib::MixData data;
    data.mu_Priority = c.stored;
    MixSound mix;
    mix.data = &data;
    ASSERT_EQ(1u, mix.Init(engine, 0));
    EXPECT_EQ(c.priority, mix.priority) << c.stored;
  }
  SLib::MixData timed;
  timed.mf_Time = 2.0f;
  MixSound mix;
  mix.data = &timed;
  mix.Init(engine, 0);
  EXPECT_EQ(2.0f, mix.GetDuration());
  timed.mf_Time = 0.0f;
  // The duration is read from the data at the time of the call, so the change after Init counts; a
  // time of 0 means no end and gives -1.
  EXPECT_EQ(-1.0f, mix.GetDuration());
}

TEST_F(MixObjects, ATimedMixAsksForItsOwnStopWhenItsTimeRunsOut) {
  SLib::MixData data;
  data.mf_Time = 2.0f;
  MixSound mix;
  mix.data = &data;
  mix.Init(engine, 0);
  mix.Play(0);
  // 119 frames are 1.983 s, just short of the 2 s. The two frames after them pass the end even if
  // the summed steps round slightly low at frame 120.
  Frames(mix, 119);
  EXPECT_EQ(SoundObject::kStatePlaying, mix.state);
  Frames(mix, 2);
  EXPECT_EQ(SoundObject::kStateStopped, mix.state) << "stopped after 2 s";
  EXPECT_EQ(0u, mix.GetActivity());
}

TEST_F(MixObjects, WithoutAFadeOutCurveAMixStopsAtOnceWithOneItFadesForTheCurvesTime) {
  SLib::MixData data;
  MixSound plain;
  plain.data = &data;
  plain.Init(engine, 0);
  plain.Play(0);
  Frames(plain, 1);
  EXPECT_EQ(SLib::kFadeSteady, plain.fadeState);
  plain.Stop();
  EXPECT_EQ(SoundObject::kStateStopped, plain.state);
  EXPECT_EQ(0u, plain.GetActivity());

  // 0.49 s are 29.4 frames: frame 30 is the first past the end, and the mix is stopped in frame
  // 31.
  mth::Curve* curve = FlatCurve(0.49f);
  data.fadeOutCurve = Keel::ToRef32(curve);
  MixSound fading;
  fading.data = &data;
  fading.Init(engine, 0);
  fading.Play(0);
  Frames(fading, 1);
  fading.Stop();
  EXPECT_EQ(SoundObject::kStateStopping, fading.state);
  Frames(fading, 30);
  EXPECT_EQ(SoundObject::kStateStopping, fading.state) << "0.49 s of fade are not over after 30 frames";
  // The curve's -6 dB in millibels.
  EXPECT_EQ(-600, fading.fadeOutLevel);
  Frames(fading, 1);
  EXPECT_EQ(SoundObject::kStateStopped, fading.state);
  EXPECT_EQ(SLib::kFadeIdle, fading.fadeState);
  // The curve is detached before it is destroyed, because the data lives on to the end of the test
  // and would keep a dangling reference.
  data.fadeOutCurve = 0;
  mth::Curve::Destroy(curve);
}

TEST_F(MixObjects, TheDistanceStepAndTheExclusiveBudget) {
  EXPECT_EQ(0, SLib::MixDistanceLevel(5.0f, 5.0f, 10.0f));
  EXPECT_EQ(-10000, SLib::MixDistanceLevel(10.0f, 5.0f, 10.0f));
  // Half-way between the two distances the gain is 0.5, which is 20 * log10(0.5) = -6.02 dB.
  EXPECT_NEAR(-602, SLib::MixDistanceLevel(7.5f, 5.0f, 10.0f), 2);

  // Two exclusive mixes of one data at 0.7 and 0.6 share one budget in a frame.
  SLib::MixData data;
  data.autoExclusiveDuckingOn = 1;
  // Resolve is what registers the data with the mix state as an exclusive mix.
  data.Resolve();
  EXPECT_EQ(1u, SLib::GetMixState()->ExclusiveMixCount());
  MixSound first, second;
  first.data = second.data = &data;
  first.Init(engine, 0);
  second.Init(engine, 0);
  first.baseVolume = SLib::GainToMillibels(0.7f);
  second.baseVolume = SLib::GainToMillibels(0.6f);
  first.Play(0);
  second.Play(0);
  // The order of the updates decides who gets the budget of 1: the first mix takes its 0.7, and
  // the second wants 0.6 but gets the remaining 0.3.
  first.FrameUpdate(engine);
  second.FrameUpdate(engine);
  EXPECT_NEAR(0.7f, first.weight, 0.01f);
  EXPECT_NEAR(1.0f - first.weight, second.weight, 0.001f);
}

TEST_F(MixObjects, AMicroConfigurationWithoutCurvesPlaysAtFullGainAndStopsAtOnce) {
  SLib::MicroConfigData config;
  config.key = 0x00520077;
  MicroConfigSound sound;
  sound.data = &config;
  ASSERT_EQ(1u, sound.Init(engine, 0));
  sound.Play(0);
  Frames(sound, 1);
  EXPECT_EQ(1.0f, sound.gain);
  // Without a curve the offset stays at 0 mB, which matches the gain of 1.
  EXPECT_EQ(0, sound.volumeOffset);
  sound.Stop();
  EXPECT_EQ(SoundObject::kStateStopped, sound.state);
  EXPECT_EQ(-1.0f, sound.GetDuration());

  // The configuration the mix state applies is not started a second time.
  SLib::MixData scene;
  SLib::GetMixState()->Adopt(&scene, &config);
  MicroConfigSound again;
  again.data = &config;
  EXPECT_EQ(0u, again.Init(engine, 0));
  // The mix state outlives this test body, so it has to let go of the two local objects before
  // they are destroyed.
  SLib::GetMixState()->Adopt(nullptr, nullptr);
}

}  // namespace
