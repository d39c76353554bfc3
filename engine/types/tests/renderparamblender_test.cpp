/*
 * Checks how render parameter sets are chosen and faded, group by group, in each view. A test
 * hands sets to a blender as frame sets or volume sets, moves a clock it controls and blends a
 * view; it then reads the blended result or a group's slot, which holds the winning target, the
 * start time and the duration. Bit k of a set's flags stands for group k, so 0x2 defines group 1,
 * which carries the ambient colour and uses slots[1]. Blender state carries over from one frame to
 * the next, so the order and times of the Frame calls matter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/types/renderparamblender.h"

namespace {

// The clock the blends read.
f32 g_BlendTestNow = 0.0f;
// Handed to the blender as a plain function, so a test sets the time by writing the variable and
// never has to wait.
f32 BlendTestClock() { return g_BlendTestNow; }

// Answers the same weight at any position, so a test steers a volume's share by writing weight.
class BlendTestOwner : public RenderParamOwner {
 public:
  explicit BlendTestOwner(f32 w = 1.0f, bool global = true) : weight(w), global(global) {}
  f32 VolumeWeight(const mth::Vector3&) override { return weight; }
  bool IsGlobalSet() const override { return global; }
  f32 weight;
  bool global;
};

// A set defining the given groups, with priority, fade times and ambient colour.
RX3_RenderParams MakeSet(u32 groups, u8 priority, f32 fade, u32 ambient = 0xFF406080u) {
  RX3_RenderParams s;
  s.flags = groups;
  rdp::Priority(s) = priority;
  // Both fade times get the same value; a test that must tell them apart overwrites one
  // afterwards.
  rdp::FadeInTime(s) = rdp::FadeOutTime(s) = fade;
  s.ambientColor = ambient;
  return s;
}

class BlenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock variable outlives a test, so it is set back before each one.
    g_BlendTestNow = 100.0f;
    blender = RenderParamBlender::Create();
    ASSERT_NE(blender, nullptr);
    blender->SetClock(&BlendTestClock);
  }
  // Destroys whichever blender the pointer holds at the end, so a test that makes a new one must
  // destroy the old one itself.
  void TearDown() override { RenderParamBlender::Destroy(blender); }
  // One frame of view v at time t with the global sets given.
  void Frame(f32 t, std::initializer_list<RX3_RenderParams*> sets, u32 v = 0) {
    g_BlendTestNow = t;
    // Empties the frame list only. Volume sets stay: the volume test adds its three once and
    // blends them over several frames.
    blender->ClearFrameSets();
    for (RX3_RenderParams* s : sets) blender->AddSet(RenderParamBlender::kFrameSets, s, &global);
    blender->BlendView(v, {0.0f, 0.0f, 0.0f}, true);
  }
  RX3_RenderParams& Result(u32 v = 0) { return blender->Result(v); }

  RenderParamBlender* blender = nullptr;
  BlendTestOwner global;
};

TEST_F(BlenderTest, WithoutSetsTheDefaultSetWinsAndTheFirstBlendFadesOverTwoSeconds) {
  Frame(100.0f, {});
  for (u32 k = 0; k < RenderParamBlender::kGroups; ++k)
    EXPECT_EQ(blender->View(0).slots[k].target, &blender->DefaultSet()) << k;
  EXPECT_EQ(Result().ambientColor, 0u);
  // The result starts at 0, so after 1 of 2 seconds alpha is 255 / 2 = 127.5, which rounds to
  // 0x80.
  Frame(101.0f, {});
  EXPECT_EQ(Result().ambientColor, 0x80606060u);  // half way, channels rounded to nearest
  Frame(102.0f, {});
  EXPECT_EQ(Result().ambientColor, RenderParamBlender::kDefaultAmbient);
  EXPECT_EQ(Result().flags, RenderParamBlender::kAllGroups);
  EXPECT_EQ(blender->Result(1).ambientColor, 0u) << "views blend apart";
}

TEST_F(BlenderTest, FadeDurations) {
  // The middle case shows a lower bound on the duration: 0.00075 s into a fade of 0.0005 s the
  // result is only at 0.75 (0xFF gives 0xBF, 0x40 gives 0x30), as in a fade of 0.001 s.
  struct Case {
    f32 fade;
    f32 after;
    u32 ambient;
  } cases[] = {{0.0f, 0.0f, 0xFF406080u}, {0.0005f, 0.00075f, 0xBF304860u}, {1.0f, 0.5f, 0x80203040u}};
  for (const Case& c : cases) {
    // Each case needs a new blender, or it would fade from the colour the previous case left
    // behind.
    RenderParamBlender::Destroy(blender);
    blender = RenderParamBlender::Create();
    blender->SetClock(&BlendTestClock);
    RX3_RenderParams set = MakeSet(0x2, 20, c.fade);
    // Near 1 a float resolves about 1e-7 s; near 100 the step is about 7.6e-6 s, nearly 1% of a
    // 0.001 s fade, which could shift a channel.
    Frame(1.0f, {&set});
    Frame(1.0f + c.after, {&set});
    EXPECT_EQ(Result().ambientColor, c.ambient) << c.fade;
  }
}

TEST_F(BlenderTest, APriorityDropUsesThePreviousWinnersFadeOutTimeARiseItsOwnFadeInTime) {
  RX3_RenderParams low = MakeSet(0x2, 10, 1.0f), high = MakeSet(0x2, 20, 3.0f);
  // With 3 for fading in and 5 for fading out, the slot's duration tells which of the two times
  // was used.
  rdp::FadeOutTime(high) = 5.0f;
  Frame(100.0f, {&low});
  EXPECT_EQ(blender->View(0).slots[1].duration, 1.0f);
  Frame(101.0f, {&low, &high});
  EXPECT_EQ(blender->View(0).slots[1].target, &high);
  EXPECT_EQ(blender->View(0).slots[1].duration, 3.0f);
  // The low set's own times are both 1, so the 5 can only come from the set that just left the
  // list.
  Frame(102.0f, {&low});
  EXPECT_EQ(blender->View(0).slots[1].target, &low);
  EXPECT_EQ(blender->View(0).slots[1].duration, 5.0f);
}

TEST_F(BlenderTest, EqualTopPrioritiesRestartEveryFrameLerpedMembersStayTakenOnesFollowTheLater) {
  RX3_RenderParams a = MakeSet(0x2, 20, 1.0f, 0xFF0000FFu), b = MakeSet(0x2, 20, 1.0f, 0xFFFF0000u);
  a.switchWord = 1;
  b.switchWord = 2;
  // The last times lie at and past the 1 s fade; without the restart the ambient colour would have
  // reached the target's.
  for (f32 t : {100.0f, 100.5f, 101.0f, 103.0f}) {
    Frame(t, {&a, &b});
    EXPECT_EQ(blender->View(0).slots[1].target, &b);
    EXPECT_EQ(blender->View(0).slots[1].startTime, t);
    EXPECT_EQ(Result().ambientColor, 0u) << t;
    EXPECT_EQ(Result().switchWord, 2u) << t;
  }
}

TEST_F(BlenderTest, AGroupWeightBelowOneSettlesAtTheMidpointAndNeverCompletes) {
  // Groups 1 and 2, ambient colour and fog, each with its own weight in scales.
  RX3_RenderParams set = MakeSet(0x6, 20, 1.0f, 0xFF000000u);
  set.scales[1] = 0.5f;
  set.scales[2] = 0.5f;
  set.fog.flags = 0x1;
  set.fog.density = 4.0f;
  Frame(100.0f, {&set});
  Frame(110.0f, {&set});
  // With weight w the blend factor is G = (1 + (w - 1) C) C, where C is the elapsed share of the
  // fade. At w = 0.5 and C = 1 it stays at 0.5, so alpha 255 gives 127.5, rounded to 0x80, and
  // density 4 gives 2.
  EXPECT_EQ(Result().ambientColor, 0x80000000u);
  EXPECT_EQ(Result().fog.flags, 0x21u) << "the mode word of an unfinished fade is from OR target";
  EXPECT_FLOAT_EQ(Result().fog.density, 2.0f);
  // The weight alone completes the fade begun at 100; a changed weight does not restart it.
  set.scales[2] = 1.0f;
  Frame(111.0f, {&set});
  EXPECT_EQ(Result().fog.flags, 0x1u) << "complete: the target's";
}

TEST_F(BlenderTest, ARestartBitRestartsOnceAndARemovedTargetLeavesTheDefaultSetWithItsTiming) {
  RX3_RenderParams set = MakeSet(0x2, 20, 1.0f);
  Frame(100.0f, {&set});
  Frame(102.0f, {&set});
  EXPECT_EQ(blender->View(0).slots[1].startTime, 100.0f);
  // The restart request is a bit per group in the caller's set. The blender clears it there once
  // served, so a set handed to it must be writable.
  set.masks[0] |= 0x2;
  Frame(103.0f, {&set});
  EXPECT_EQ(blender->View(0).slots[1].startTime, 103.0f);
  EXPECT_EQ(set.masks[0] & 0x2, 0u);
  Frame(103.5f, {&set});
  EXPECT_EQ(blender->View(0).slots[1].startTime, 103.0f);
  // Drops the sets entered with this owner, and the slot must stop pointing at them too.
  blender->RemoveModifier(&global);
  EXPECT_EQ(blender->FrameSets().Count(), 1u) << "the accumulated set's entry stays";
  EXPECT_EQ(blender->View(0).slots[1].target, &blender->DefaultSet());
  EXPECT_EQ(blender->View(0).slots[1].startTime, 103.0f);
  EXPECT_EQ(blender->View(0).slots[1].duration, 1.0f);
}

TEST_F(BlenderTest, GroupOperationsAtHalfWayAndBeyond) {
  // Defines groups 0 to 29 at once, so one blend runs through the different group operations.
  RX3_RenderParams set = MakeSet(0x3FFFFFFF, 20, 1.0f, 0xFF406080u);
  RX3_PostProcessParams& pp = set.postProcess;
  pp.enableMask = 0x20 | 0x100 | 0x400 | 0x800 | 0x4000;  // Noise, Zoom Blur, Digital glitch, Shake, Vignetting
  pp.vignette.vignetteParam1 = 0.5f;  // Vignetting, neutral 0
  pp.SetF(60, 2.0f);  // Noise, neutral 0
  pp.SetF(69, 2.0f);  // Zoom Blur z, neutral 0
  pp.P(75) = static_cast<u32>(-9);  // Digital glitch integers from the default 8
  pp.P(78) = 77;
  pp.shake.shakePeriod = RX3_FCell(2.0f);
  pp.shake.shakeColor = 5;
  set.lighting.value = 0.9f;  // Ambient Occlusion: taken
  Frame(100.0f, {&set});
  EXPECT_EQ(Result().postProcess.shake.shakeReset, 1u) << "a shake starts from the neutral side";
  Frame(100.5f, {&set});
  RX3_RenderParams& r = Result();
  EXPECT_EQ(r.ambientColor, 0x80203040u);
  EXPECT_FLOAT_EQ(r.postProcess.F(60), 1.0f);
  // From 8 to -9 at half way is 8 - 8.5 = -0.5; truncation gives 0, where rounding down would give
  // -1.
  EXPECT_EQ(static_cast<s32>(r.postProcess.P(75)), 0) << "lerped as floats, truncated: -0.5";
  EXPECT_EQ(r.postProcess.P(78), 77u);
  EXPECT_FLOAT_EQ(r.lighting.value, 0.9f);
  EXPECT_EQ(r.postProcess.shake.shakeColor, 5u) << "the larger amplitude's paired word";
  EXPECT_EQ(r.postProcess.shake.shakeReset, 0u) << "started only on the first frame";
  // Of the features under this mask the set enables 0x100, 0x400, 0x800 and 0x4000, which add up
  // to 0x4D00; 0x200 stays off.
  EXPECT_EQ(rdp::Features(r) & 0x4F00u, 0x4D00u);
  EXPECT_FLOAT_EQ(r.postProcess.vignette.vignetteParam0, 0.5f) << "the vignette's factor is G";
  EXPECT_EQ(rdp::Features(r) & 0x1u, 0u) << "no side has Bloom";
  // Group weight 3 makes G = (1 + 2C) C = 1.875 at C = 0.75.
  for (f32& w : set.scales) w = 3.0f;
  Frame(100.75f, {&set});
  EXPECT_FLOAT_EQ(Result().postProcess.F(60), 2.0f) << "Noise clamps G";
  EXPECT_FLOAT_EQ(Result().postProcess.F(69), 3.75f) << "Zoom Blur extrapolates";
  // Unclamped, 8 - 17 x 1.875 would run on to about -23.
  EXPECT_EQ(static_cast<s32>(Result().postProcess.P(75)), -9) << "Digital glitch clamps G";
  EXPECT_FLOAT_EQ(Result().postProcess.vignette.vignetteParam1, 0.5f) << "Vignetting clamps G";
  EXPECT_FLOAT_EQ(Result().postProcess.vignette.vignetteParam0, 1.875f);
}

TEST_F(BlenderTest, FogFloatsCountOnlyFromASideWithAModeAndAMissingFeatureBlendsTheNeutralValues) {
  RX3_RenderParams set = MakeSet((1u << 2) | (1u << 8), 20, 0.0f);
  set.fog.flags = 0;
  set.fog.density = 8.0f;
  set.fog.color = 0xFF00FF00u;
  set.postProcess.SetF(50, 3.0f);  // Depth-of-field without its feature
  // A fade time of 0 completes on the first frame, so the zeros below cannot come from an
  // unfinished fade.
  Frame(100.0f, {&set});
  EXPECT_EQ(Result().fog.density, 0.0f);
  EXPECT_EQ(Result().fog.color, 0xFF00FF00u) << "colours lerp whatever the mode";
  EXPECT_EQ(Result().fog.flags, 0u);
  EXPECT_EQ(Result().postProcess.F(50), 0.0f) << "the neutral value stands in";
  EXPECT_EQ(rdp::Features(Result()) & 0x4u, 0u);
  EXPECT_TRUE(Result().flags & (1u << 8)) << "the group is still defined";
}

TEST_F(BlenderTest, TemporalAAActiveIsSetByModeBitsZeroToTwo) {
  for (u32 mode : {0x4u, 0x8u}) {
    RenderParamBlender::Destroy(blender);
    blender = RenderParamBlender::Create();
    blender->SetClock(&BlendTestClock);
    RX3_RenderParams set = MakeSet(1u << 25, 20, 0.0f);
    set.postProcess.enableMask = 0x2000;
    // Mode 0x4 is bit 2 and counts as active; 0x8 is bit 3 and does not, though the feature itself
    // stays on in both cases.
    set.postProcess.P(90) = mode;
    Frame(100.0f, {&set});
    EXPECT_EQ(rdp::TemporalAAActive(Result()), mode == 0x4 ? 1u : 0u) << mode;
    EXPECT_EQ(rdp::Features(Result()) & 0x2000u, 0x2000u);
    EXPECT_EQ(Result().postProcessLoaded, 1u);
  }
}

TEST_F(BlenderTest, VolumeSharesByLayerAndTheAccumulatedSet) {
  BlendTestOwner top(1.0f, false), middle(0.5f, false), low(0.5f, false);
  RX3_RenderParams a = MakeSet(0x2, 30, 0.0f, 0xFF800000u), b = MakeSet(0x2, 40, 0.0f, 0xFF008000u),
                   c = MakeSet(0x2, 10, 0.0f, 0xFFFFFFFFu);
  rdp::SetLayer(a, 3);
  rdp::SetLayer(b, 2);
  rdp::SetLayer(c, 1);
  // Entered from the lowest layer up, so the shares must follow the layer and not the order of
  // entry.
  blender->AddSet(RenderParamBlender::kVolumeSets, &c, &low);
  blender->AddSet(RenderParamBlender::kVolumeSets, &b, &middle);
  top.weight = 0.5f;
  blender->AddSet(RenderParamBlender::kVolumeSets, &a, &top);
  Frame(100.0f, {});
  // a: 0.5; b: 0.5 x 0.5; c: 0.5 x 0.25; total 0.875.
  EXPECT_FLOAT_EQ(a.scales[1] + b.scales[1] + c.scales[1], 1.0f);
  // The blender writes the normalised shares into the callers' sets, while the accumulated set
  // keeps the total of 0.875 as its weight.
  EXPECT_FLOAT_EQ(a.scales[1], 0.5f / 0.875f);
  RX3_RenderParams& acc = blender->View(0).accumulated;
  EXPECT_FLOAT_EQ(acc.scales[1], 0.875f);
  // The highest priority among the volumes, here from layer 2, not that of the top layer.
  EXPECT_EQ(rdp::Priority(acc), 40u);
  EXPECT_EQ(blender->View(0).slots[1].target, &acc) << "the accumulated set won";
  EXPECT_EQ(acc.ambientColor >> 24, 0xFFu) << "channels stay at most 255";

  // The owner is asked for its weight at each blend, so this takes effect without entering the set
  // again.
  top.weight = 1.0f;
  Frame(101.0f, {});
  EXPECT_FLOAT_EQ(a.scales[1], 1.0f);
  EXPECT_FLOAT_EQ(b.scales[1], 0.0f) << "a higher layer at weight 1 leaves nothing below";
  EXPECT_FLOAT_EQ(acc.scales[1], 1.0f);

  // View 0's accumulated set stays in the frame list while view 1 blends.
  blender->BlendView(1, {0.0f, 0.0f, 0.0f}, true);
  EXPECT_EQ(blender->FrameSets().Count(), 2u);
  EXPECT_EQ(blender->View(1).slots[1].target, &blender->View(1).accumulated) << "its own, entered later";

  RX3_RenderParams override;
  blender->SetOverride(&override);
  const f32 start = blender->View(0).slots[1].startTime;
  c.masks[0] = 0x3FFFFFFF;
  Frame(102.0f, {&c});
  EXPECT_EQ(blender->View(0).slots[1].startTime, start) << "an override stops blending";
  EXPECT_EQ(blender->ParamsForView(0), &override);
  EXPECT_EQ(blender->CurrentParams(), &override);
}

TEST_F(BlenderTest, AViewMaskHidesASetFromOtherViews) {
  RX3_RenderParams set = MakeSet(0x3, 20, 0.0f);
  // Bit v admits view v: 0x2 lets in view 1 and shuts out view 0.
  rdp::ViewMask(set) = 0x2;
  Frame(100.0f, {&set}, 0);
  EXPECT_NE(blender->View(0).slots[1].target, &set);
  Frame(100.0f, {&set}, 1);
  EXPECT_EQ(blender->View(1).slots[1].target, &set);
  EXPECT_EQ(Result(1).ambientColor, 0xFF406080u);
}

}  // namespace
