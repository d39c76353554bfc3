// Global pause reasons and the pause levels' fades: objects pausing and resuming with the
// reasons word, fades along curves (decibels) and without them, a fade-in taking over a
// half-done fade-out, and what the release of the world's sounds lifts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "keel/memory/ref32.h"
#include "slib/core/settings.h"
#include "slib/objects/tests/testsound.h"

namespace {

using slibtest::FakeObject;
using slibtest::SoundObjects;
using slibtest::TestData;
using slibtest::TestSound;
using SLib::EngineBase;
using SLib::SoundObject;

// A straight curve from `from` to `to` decibels over `seconds`.
mth::Curve* StraightCurve(f32 seconds, f32 from, f32 to) {
  auto* curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
  std::memset(curve, 0, sizeof(mth::Curve));
  curve->maxX = seconds;
  curve->minY = -100.0f;
  curve->maxY = 0.0f;
  curve->marker = -1.0f;
  curve->keyCount = 2;
  curve->keys = mth::Curve::AllocateKeys(2);
  curve->keys[0] = {0.0f, (from + 100.0f) / 100.0f, 0.0f, 0.0f, mth::Curve::kLinear};
  curve->keys[1] = {1.0f, (to + 100.0f) / 100.0f, 0.0f, 0.0f, mth::Curve::kLinear};
  return curve;
}

// Curve keys 1 to 3: a fade-in from -100 dB, a fade-out to -100 dB, both over a second, and
// a flat -30 dB. Each request makes a new curve (its release frees it).
class FadeCurves final : public NullPreloader {
 public:
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    mth::Curve* curve = key == 1 ? StraightCurve(1.0f, -100.0f, 0.0f)
                        : key == 2 ? StraightCurve(1.0f, 0.0f, -100.0f)
                        : key == 3 ? StraightCurve(1.0f, -30.0f, -30.0f)
                                   : nullptr;
    if (output) *output = Keel::ToRef32(curve);
    return 0;
  }
};

class Pauses : public SoundObjects {
 protected:
  void SetUp() override {
    SoundObjects::SetUp();
    loa::SetInterface(&curves);
    savedDelta = FrameTimer::GetDeltaTime();
  }
  void TearDown() override {
    for (u32 i = 0; i < EngineBase::kFadeCurveCount; ++i) engine->SetFadeCurve(i, SLib::kInvalidKey);
    SoundObjects::TearDown();
    loa::SetInterface(nullptr);
    FrameTimer::SetDeltaTime(savedDelta);
  }
  void Step(f32 seconds) {
    FrameTimer::SetDeltaTime(seconds);
    engine->Update(1);
  }
  FadeCurves curves;
  f32 savedDelta = 0.0f;
};

TEST_F(Pauses, WithoutCurvesAFadeOutPausesAtTheNextUpdateAndASoundStartedThenStaysSilentUntilTheFadeIn) {
  TestData data;
  TestSound* playing = Create(data);
  engine->StartFadeOut(0);
  EXPECT_NE(0u, playing->flags & SoundObject::kFlagPauseLevel0) << "affected by level 0";
  EXPECT_EQ(0u, playing->pauseMask) << "not paused before the fade ends";
  Step(0.1f);
  EXPECT_EQ(-10000, engine->GetPauseAttenuation(0));
  EXPECT_EQ(SoundObject::kPauseLevel0Reason, engine->GetPauseReasons());
  EXPECT_EQ(SoundObject::kPauseLevel0Reason, playing->pausedWith);

  TestSound* late = Create(data);
  EXPECT_EQ(SoundObject::kPauseLevel0Reason, late->pauseMask) << "a sound started now starts paused";
  EXPECT_EQ(4u, late->ActivityState());
  Step(0.1f);
  EXPECT_EQ(SoundObject::kPauseLevel0Reason, late->pauseMask) << "and stays paused";

  engine->StartFadeIn(0);
  EXPECT_EQ(0u, engine->GetPauseReasons()) << "the reason is lifted at once";
  EXPECT_EQ(0u, late->pauseMask);
  EXPECT_EQ(1u, playing->resumes);
  Step(0.1f);
  EXPECT_EQ(0, engine->GetPauseAttenuation(0));
  EXPECT_EQ(0u, playing->flags & SoundObject::kFlagPauseLevel0) << "the fade-in has ended";
  EXPECT_EQ(0u, engine->GetStateWord() & (EngineBase::kFadeInFlag | EngineBase::kFadeOutFlag));
}

TEST_F(Pauses, FadesFollowTheirCurvesInDecibelsAndAFadeInTakesOverWhereTheFadeOutWas) {
  engine->SetFadeCurve(0, 1);  // fade-in of level 0
  engine->SetFadeCurve(3, 2);  // fade-out of level 0
  engine->SetFadeCurve(4, 3);  // fade-out of level 1: flat -30 dB
  ASSERT_NE(nullptr, engine->GetFadeCurve(0));
  EXPECT_EQ(nullptr, engine->GetFadeCurve(6));
  TestData data;
  TestSound* sound = Create(data);

  engine->StartFadeOut(0);
  Step(0.5f);
  EXPECT_EQ(-5000, engine->GetPauseAttenuation(0));
  EXPECT_EQ(0u, sound->pauseMask) << "still fading";
  engine->StartFadeIn(0);
  // The fade-in starts at the first 16 ms step whose level reaches -50 dB, not at its start.
  EXPECT_NEAR(0.5f, engine->GetFadeTimer(0), 0.017f);
  Step(0.1f);
  EXPECT_NEAR(-4000, engine->GetPauseAttenuation(0), 200);
  Step(1.0f);
  EXPECT_EQ(0, engine->GetPauseAttenuation(0));
  EXPECT_EQ(0u, sound->flags & SoundObject::kFlagPauseLevel0);

  engine->StartFadeOut(1);
  Step(0.1f);
  EXPECT_EQ(-3000, engine->GetPauseAttenuation(1)) << "-30 dB is -3000 mB";
  Step(1.0f);
  EXPECT_EQ(-3000, engine->GetPauseAttenuation(1)) << "the end value stays while paused";
  EXPECT_EQ(SoundObject::kPauseLevel1Reason, sound->pauseMask);
}

TEST_F(Pauses, ReasonTwoSparesTheFocusObjectsSoundsAndReleasingTheWorldLiftsOnlyTheWorldsReasons) {
  TestData data;
  TestSound* focused = Create(data);
  TestSound* other = Create(data);
  TestSound* child = Create(data);
  focused->Attach(FakeObject(0), nullptr, SoundObject::kOwnMatrix, nullptr, SoundObject::kOwnMatrix);
  child->flags |= SoundObject::kFlagParentUpdates;
  engine->SetFocusObject(FakeObject(0));
  engine->PauseAll(SoundObject::kGeneralPause, 0);
  EXPECT_EQ(0u, focused->pauseMask) << "attached to the focus object";
  EXPECT_EQ(SoundObject::kGeneralPause, other->pauseMask);
  EXPECT_EQ(0u, child->pauseMask) << "its parent passes pause on";
  // With a filter only the objects with one of its bits take the reasons.
  other->flags |= 0x800000;
  engine->PauseAll(0x20, 0x800000);
  EXPECT_EQ(SoundObject::kGeneralPause | 0x20u, other->pauseMask);
  EXPECT_EQ(0u, focused->pauseMask);

  engine->PauseAll(SoundObject::kPauseLevel0Reason | 0x10 | 0x40, 0);
  engine->StartFadeOut(1);
  engine->ReleaseWorldSounds();
  EXPECT_EQ(0x10u | 0x20u | 0x40u, engine->GetPauseReasons()) << "reasons 2 and 4 lifted; 16 and up stay";
  EXPECT_EQ(0u, engine->GetStateWord() & (EngineBase::kFadeOutFlag << 1));
  EXPECT_EQ(0, engine->GetPauseAttenuation(1));
}

}  // namespace
