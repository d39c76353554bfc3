// The tween manager against a recording accessor: delays that run out inside a tick, the
// overwrite rules, repeats of function-name and engine tweens, yoyo, the clamps of the
// writes, the curves' end points, and tweens whose duration cannot end a cycle.
#include "wisp/api/tweenmanager.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

// Stands in for the player: writes land in maps and reads come from the same maps, so the manager
// reads back what it wrote. A key that was never written reads as 0, because operator[] creates
// it.
class RecordingAccessor : public TweenPropertyAccessor {
 public:
  // Goes up and down with the manager's holds on the target, so 0 after Clear means that they
  // balance.
  void RetainTarget(void*) override { ++references; }
  void ReleaseTarget(void*) override { --references; }
  bool GetClipProperty(void*, u32 index, double& out) override {
    out = clip[index];
    return true;
  }
  // The value is stored and counted even when refuse is set; the false answer is what makes the
  // manager drop the tween.
  bool SetClipProperty(void*, u32 index, double value) override {
    clip[index] = value;
    ++writes;
    return !refuse;
  }
  bool GetColor(void*, u32 channel, bool add, double& out) override {
    // Multiplier and offset of a channel sit next to each other at channel * 2 + add. Multipliers
    // are kept in 256ths, so a stored 256 reads as 1.0, while offsets are read unchanged.
    out = color[channel * 2 + add] / (add ? 1.0 : 256.0);
    return true;
  }
  bool SetColor(void*, u32 channel, bool add, s16 value) override {
    color[channel * 2 + add] = value;
    return true;
  }
  bool GetVariable(void*, const char16_t* name, double& out) override {
    out = variables[name];
    return true;
  }
  bool SetVariable(void*, const char16_t* name, double value) override {
    variables[name] = value;
    return true;
  }
  void CallFunction(const char16_t* name) override { calls.push_back(name); }

  std::map<u32, double> clip;
  std::map<u32, s32> color;
  std::map<std::u16string, double> variables;
  std::vector<std::u16string> calls;
  s32 references = 0;
  u32 writes = 0;
  bool refuse = false;
};

class CountedCallback : public TweenCallbackObject {
 public:
  void Retain() override { ++count; }
  void Release() override { --count; }
  bool HasHandler() const override { return true; }
  void Complete() override { ++completed; }
  // Starts at 1 for the test's own reference, so anything above that is held by tweens.
  s32 count = 1;
  u32 completed = 0;
};

// Update takes its time in microseconds.
constexpr s64 kSecond = 1000000;

class TweenManagerTest : public Testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    manager = &tweens.emplace(nullptr, &accessor);
  }
  // The manager is destroyed while the host fixture is still set up, and before the accessor it
  // points to.
  void TearDown() override {
    tweens.reset();
    HostFixture::TearDown();
  }
  // Packs the property kind from bit 2 upwards and sets bit 0 to say that the start value is
  // given: kind 5 becomes 1 | 20 = 21. In options, the tests use 2 for yoyo, 4 for reversed and 8
  // for overwriting.
  Tween Ex(double start, double end, f32 duration, f32 delay, u16 options, s16 repeat, u32 kind,
           TweenCallbackObject* callback = nullptr) {
    return TweenManager::FromTweenEx(&target, {duration, delay, options, repeat},
                                     {start, end, 0, 0, static_cast<u16>(1 | kind << 2), nullptr}, callback);
  }
  RecordingAccessor accessor;
  std::optional<TweenManager> tweens;
  TweenManager* manager = nullptr;
  int target = 0;
};

TEST_F(TweenManagerTest, DelayRunsOutInsideTheTickAndTheOvershootIsKept) {
  const u32 id = manager->Add(Ex(0, 10, 1.0f, 0.5f, 0, 0, 0));
  manager->Update(kSecond / 4);
  EXPECT_EQ(manager->PendingCount(), 1u);
  EXPECT_EQ(accessor.writes, 0u);
  // The delay of 0.5 s ends inside this tick. Of the 0.8 s passed, 0.3 s count towards the tween,
  // which moves x to 10 x 0.3 = 3.
  manager->Update(kSecond * 55 / 100);  // 0.25 + 0.55: 0.3 s past the delay
  ASSERT_NE(manager->FindRunning(id), nullptr);
  EXPECT_NEAR(manager->FindRunning(id)->elapsed, 0.3f, 1e-5);
  EXPECT_NEAR(accessor.clip[0], 3.0, 1e-4);
}

TEST_F(TweenManagerTest, OverwriteRules) {
  const u32 first = manager->Add(Ex(0, 10, 1.0f, 0, 0, 0, 0));
  manager->Update(kSecond / 10);
  // Add still returns an id for the loser; the conflict is settled in the next Update, where the
  // running tween wins because option 8 is not set.
  const u32 refused = manager->Add(Ex(0, 5, 1.0f, 0, 0, 0, 0));
  manager->Update(kSecond / 10);
  EXPECT_NE(manager->FindRunning(first), nullptr);
  EXPECT_EQ(manager->FindRunning(refused), nullptr);
  const u32 other = manager->Add(Ex(0, 5, 1.0f, 0, 0, 0, 1));  // y does not compete with x
  const u32 replacing = manager->Add(Ex(0, 5, 1.0f, 0, 8, 0, 0));
  manager->Update(kSecond / 10);
  EXPECT_EQ(manager->FindRunning(first), nullptr);
  EXPECT_NE(manager->FindRunning(replacing), nullptr);
  EXPECT_NE(manager->FindRunning(other), nullptr);
  manager->Clear();
  // Covers the refused and the replaced tween too: both must have given back their hold on the
  // target.
  EXPECT_EQ(accessor.references, 0);
}

TEST_F(TweenManagerTest, RepeatsOfFunctionNameAndEngineTweens) {
  CountedCallback callback;
  const u32 named = manager->Add(TweenManager::FromTweenClass(&target, 0, 10, 1.0f, false, 0, 0, 0, 0, u"onCycle"));
  // Stopped before its first Update, so it never calls its function; the single onCycle expected
  // below belongs to the looping tween.
  manager->Stop(named);
  const u32 looping = manager->Add(TweenManager::FromTweenClass(&target, 0, 10, 1.0f, true, 1, 0, 0, 0, u"onCycle"));
  // A repeat of -1 runs without end, and 1 means one extra cycle, so the next tween lasts two
  // seconds in total.
  const u32 engine = manager->Add(Ex(0, 10, 1.0f, 0, 0, -1, 5, &callback));
  const u32 twice = manager->Add(Ex(0, 10, 1.0f, 0, 0, 1, 6, &callback));
  EXPECT_EQ(callback.count, 3);
  // One tick of 2.5 s spans several cycle ends. The endless engine tween passes two of them and
  // keeps 0.5 s, which puts it at 5.
  manager->Update(kSecond * 5 / 2);
  // The function-name tween drops the overshoot and, being a loop, yoyos back from 10.
  ASSERT_NE(manager->FindRunning(looping), nullptr);
  EXPECT_FLOAT_EQ(manager->FindRunning(looping)->elapsed, 0.0f);
  EXPECT_DOUBLE_EQ(accessor.clip[1], 10.0);
  EXPECT_EQ(accessor.calls, std::vector<std::u16string>{u"onCycle"});
  ASSERT_NE(manager->FindRunning(engine), nullptr);
  EXPECT_FLOAT_EQ(manager->FindRunning(engine)->elapsed, 0.5f);
  // Kinds and clip indexes are not the same numbers: kind 5 is written to index 8, kind 6 to index
  // 9 and kind 4 to index 6.
  EXPECT_DOUBLE_EQ(accessor.clip[8], 5.0);
  // One repeat: the second cycle end finishes it at its end value and calls the handler once.
  EXPECT_EQ(manager->FindRunning(twice), nullptr);
  EXPECT_DOUBLE_EQ(accessor.clip[9], 10.0);
  // The endless tween also passed cycle ends in that tick but did not call the handler: completion
  // is reported when a tween finishes.
  EXPECT_EQ(callback.completed, 1u);
  EXPECT_EQ(callback.count, 2);
  // Needed before the test returns, because the callback is a local and the manager outlives the
  // test body.
  manager->Clear();
  EXPECT_EQ(callback.count, 1);
  EXPECT_EQ(accessor.references, 0);
}

TEST_F(TweenManagerTest, YoyoRunsBack) {
  const u32 id = manager->Add(Ex(0, 10, 1.0f, 0, 2, -1, 0));
  manager->Update(kSecond);
  EXPECT_DOUBLE_EQ(accessor.clip[0], 10.0);
  // The ends were swapped at the cycle end, so a quarter second back from 10 gives 10 - 2.5 = 7.5,
  // and start now holds 10.
  manager->Update(kSecond / 4);
  EXPECT_NEAR(accessor.clip[0], 7.5, 1e-4);
  EXPECT_DOUBLE_EQ(manager->FindRunning(id)->start, 10.0);
}

TEST_F(TweenManagerTest, WritesScaleAndClamp) {
  manager->Add(Ex(0, 1.5, 1.0f, 0, 0, 0, 4));     // alpha clamps to 1 and is sent as 100
  manager->Add(Ex(0, 0.5, 1.0f, 0, 0, 0, 2));     // x scale sent as 50, no clamp
  manager->Add(Ex(0, 3.0, 1.0f, 0, 0, 0, 9));     // red multiplier clamps to 1, sent as 256
  manager->Add(Ex(0, -300.0, 1.0f, 0, 0, 0, 12)); // alpha add clamps to -255
  // Two seconds take the one-second tweens past their end, so the end values are written and the
  // tweens leave the list.
  manager->Update(kSecond * 2);
  EXPECT_DOUBLE_EQ(accessor.clip[6], 100.0);
  EXPECT_DOUBLE_EQ(accessor.clip[2], 50.0);
  // Colour keys are channel * 2 + add: the red multiplier is channel 1 and the alpha offset
  // channel 4.
  EXPECT_EQ(accessor.color[1 * 2], 256);
  EXPECT_EQ(accessor.color[4 * 2 + 1], -255);
  EXPECT_EQ(manager->RunningCount(), 0u);
}

TEST_F(TweenManagerTest, StartFromTheCurrentValueReversedAndFailures) {
  accessor.variables[u"score"] = 4;
  // Bit 0 is clear, so the start value 0 is ignored; kind 16 addresses a variable by name, and
  // option 4 asks for the reversed run.
  Tween tween = TweenManager::FromTweenEx(&target, {1.0f, 0, 4, 0}, {0, 20, 0, 0, 16 << 2, u"score"}, nullptr);
  // Start unknown: runs from the end value 20 to the current 4; reversed swaps that.
  const u32 id = manager->Add(tween);
  manager->Update(kSecond / 4);
  EXPECT_DOUBLE_EQ(manager->FindRunning(id)->start, 4.0);
  // From 4 towards 20, a quarter of the way: 4 + 16 x 0.25 = 8.
  EXPECT_NEAR(accessor.variables[u"score"], 8.0, 1e-4);
  // Affects clip writes only, so the variable tween keeps running while the new clip tween is
  // dropped at its first write.
  accessor.refuse = true;
  const u32 failing = manager->Add(Ex(0, 1, 1.0f, 0, 0, 0, 0));
  manager->Update(kSecond / 4);
  EXPECT_EQ(manager->FindRunning(failing), nullptr);
  EXPECT_TRUE(manager->Pause(id));
  // A paused tween can still be stopped; after that its id is unknown and Resume answers false.
  EXPECT_TRUE(manager->Stop(id, true));
  EXPECT_FALSE(manager->Resume(id));
}

TEST_F(TweenManagerTest, ADurationThatCannotEndACycleEndsOnePerUpdate) {
  CountedCallback callback;
  const u32 zero = manager->Add(Ex(0, 10, 0.0f, 0, 0, -1, 0, &callback));
  // Taking 1e-9 from an elapsed time of 1000 leaves an f32 unchanged, so ending cycles until the
  // time is used up would never finish. That the test returns at all is part of the check.
  const u32 tiny = manager->Add(Ex(0, 10, 1e-9f, 0, 0, -1, 1, &callback));
  const u32 negative = manager->Add(TweenManager::FromTweenClass(&target, 0, 1, -1.0f, true, 5, 0, 0, 0, nullptr));
  manager->Update(kSecond * 1000);
  manager->Update(kSecond);
  EXPECT_NE(manager->FindRunning(zero), nullptr);
  EXPECT_NE(manager->FindRunning(tiny), nullptr);
  EXPECT_NE(manager->FindRunning(negative), nullptr);
  // Lets go of the local callback before it is destroyed.
  manager->Clear();
}

TEST(TweenCurveTest, EveryCurveRunsFromStartToEnd) {
  for (u32 curve = 0; curve < Tween::kCurves; ++curve) {
    SCOPED_TRACE(curve);
    // The third argument is the start and the fourth the change, so the curve has to go from 2 to
    // 2 + 8 = 10.
    EXPECT_NEAR(EvaluateTweenCurve(curve, 0, 2, 8, 1, 2, 2), 2.0, 1e-9);
    EXPECT_NEAR(EvaluateTweenCurve(curve, 1, 2, 8, 1, 2, 2), 10.0, 1e-9);
  }
  EXPECT_NEAR(EvaluateTweenCurve(0, 0.5, 0, 10, 1, 0, 0), 5.0, 1e-12);
  EXPECT_NEAR(EvaluateTweenCurve(7, 0.5, 0, 1, 1, 0, 0), -0.0876975, 1e-6);  // back in dips below the start
  EXPECT_NEAR(EvaluateTweenCurve(11, 0.5, 0, 1, 1, 0, 0), 0.765625, 1e-9);
  // Number 14 gives a plain 0, not even the start value of 3.
  EXPECT_EQ(EvaluateTweenCurve(14, 0.5, 3, 1, 1, 0, 0), 0.0);
}

}  // namespace
}  // namespace Wisp
