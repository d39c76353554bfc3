// TweenEx: the construction's cases, the records it hands the movie's tween manager, play,
// pause and stop, a target removed while its tween runs, and the easing curves.
#include "engine/ui/classes/tweenex.h"

#include <cmath>

#include "engine/ui/classes/tests/classfixture.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"

namespace ClassTesting {
namespace {

using Wisp::Tween;

class TweenExTest : public ClassTest {
 protected:
  // A refused construction comes back as null, and the cast keeps it null.
  TweenEx* Tweened(const NativeArguments& arguments) {
    return static_cast<TweenEx*>(Make(ExtensionClassRegistry::kTweenEx, arguments));
  }
  Wisp::TweenManager& Manager() { return Movie().Tweens(); }
};

TEST_F(TweenExTest, ConstructionsThatGiveNoInstance) {
  struct Case {
    const char* what;
    NativeArguments arguments;
  };
  // Each case departs from a valid construction in one point, so a null result can be put down to
  // that point. The bad target array starts with a good clip, which shows that one wrong element
  // refuses the whole call and not just its own tween.
  const Case cases[] = {
      {"duration 0", {Var("clipA"), Num(0), Object({{"_x", Num(10)}})}},
      {"a negative duration", {Var("clipA"), Num(-1), Object({{"_x", Num(10)}})}},
      {"empty vars", {Var("clipA"), Num(1), Object({})}},
      {"vars that are no object", {Var("clipA"), Num(1), Num(3)}},
      {"two arguments", {Var("clipA"), Num(1)}},
      {"ease 13 without bezierPoints", {Var("clipA"), Num(1), Object({{"ease", Num(13)}, {"_x", Num(10)}})}},
      {"ease 14", {Var("clipA"), Num(1), Object({{"ease", Num(14)}, {"_x", Num(10)}})}},
      {"overwrite 2", {Var("clipA"), Num(1), Object({{"overwrite", Num(2)}, {"_x", Num(10)}})}},
      {"yoyo as a number", {Var("clipA"), Num(1), Object({{"yoyo", Num(1)}, {"_x", Num(10)}})}},
      {"a property as text", {Var("clipA"), Num(1), Object({{"_x", Str(u"far")}})}},
      {"onComplete no function", {Var("clipA"), Num(1), Object({{"onComplete", Num(1)}, {"_x", Num(10)}})}},
      {"a target array with a number", {Array({Var("clipA"), Num(5), Var("clipB")}), Num(1), Object({{"_x", Num(1)}})}},
      {"an empty target array", {Array({}), Num(1), Object({{"_x", Num(1)}})}},
      {"a target that is no clip", {Object({}), Num(1), Object({{"_x", Num(1)}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Tweened(c.arguments), nullptr);
  }
  // Records reach the manager only after every check has passed, so a refused construction leaves
  // nothing pending, not even for the targets that were fine.
  EXPECT_EQ(Manager().PendingCount(), 0u);
  EXPECT_EQ(m_Registry.Made(ExtensionClassRegistry::kTweenEx), 0u);
}

TEST_F(TweenExTest, RecordsOfTheProperties) {
  // {_alpha: 50}: kind 4 (the clip's property 6) to 0.5, the start read when it starts.
  TweenEx* alpha = Tweened({Var("clipA"), Num(2), Object({{"_alpha", Num(50)}})});
  ASSERT_NE(alpha, nullptr);
  ASSERT_EQ(alpha->Records().size(), 1u);
  const Tween& to = alpha->Records()[0];
  EXPECT_EQ(to.Kind(), 4u);
  // While the start is unknown, this field carries the end value instead: 50 percent, stored as 50
  // / 100 = 0.5.
  EXPECT_EQ(to.start, 0.5);
  EXPECT_FALSE(to.flags & Tween::kStartKnown);
  // The vars name no overwrite, so the flag comes from the default parameters.
  EXPECT_TRUE(to.flags & Tween::kOverwrite);
  EXPECT_EQ(to.duration, 2.0f);
  // [0, 100]: from 0 to 1.
  TweenEx* range = Tweened({Var("clipB"), Num(1), Object({{"_alpha", Array({Num(0), Num(100)})}})});
  ASSERT_NE(range, nullptr);
  const Tween& both = range->Records()[0];
  EXPECT_EQ(both.start, 0.0);
  // With a known start, change is the distance from the start to the end: 100 / 100 - 0 / 100 = 1.
  EXPECT_EQ(both.change, 1.0);
  EXPECT_TRUE(both.flags & Tween::kStartKnown);
  // A member named by no option or property: kind 16 on the clip's member.
  TweenEx* score = Tweened({Var("clipA"), Num(1), Object({{"score", Num(3)}, {"delay", Num(0.5)}})});
  ASSERT_NE(score, nullptr);
  EXPECT_EQ(score->Records()[0].Kind(), 16u);
  EXPECT_EQ(std::u16string(score->Records()[0].property.Data()), u"score");
  // A delay is stored as negative elapsed time, so the tween begins when the sum reaches 0. The
  // delay is an option and makes no record of its own, and it counts wherever it stands among the
  // members.
  EXPECT_EQ(score->Records()[0].elapsed, -0.5f);
  // Two targets, two properties: four records; Bezier points per property.
  TweenEx* pair = Tweened({Array({Var("clipA"), Var("clipB")}), Num(1),
                           Object({{"_x", Num(5)},
                                   {"_y", Num(6)},
                                   {"ease", Num(13)},
                                   {"onComplete", Num(1)},
                                   {"bezierPoints", Object({{"_x", Array({Num(1), Num(2)})},
                                                            {"_y", Array({Num(3), Num(4)})}})}})});
  ASSERT_NE(pair, nullptr) << "with ease 13 onComplete is not read";
  // Records are grouped by target: both properties of clipA, then both of clipB. That is why
  // records 0 and 2 are compared for different targets below.
  ASSERT_EQ(pair->Records().size(), 4u);
  for (const Tween& record : pair->Records()) {
    EXPECT_EQ(record.Curve(), 13u);
    // The first number of each pair lands in point1. The value is chosen by kind because the order
    // of the members is not what is tested here.
    EXPECT_EQ(record.point1, record.Kind() == 0 ? 1.0f : 3.0f);
  }
  EXPECT_NE(pair->Records()[0].target, pair->Records()[2].target);
  // One record each from alpha, range and score and four from pair make 7. Nothing has been
  // updated yet, so all of them are still pending.
  EXPECT_EQ(Manager().PendingCount(), 7u);
  for (ExtensionObject* o : std::initializer_list<ExtensionObject*>{alpha, range, score, pair})
    m_Registry.DestroyInstance(o);
}

TEST_F(TweenExTest, TheTweenMovesTheClipAndItsCompletionIsCalled) {
  TweenEx* tween = Tweened({Var("clipA"), Num(1),
                            Object({{"_x", Array({Num(10), Num(110)})}, {"onComplete", Var("hit")},
                                    {"onCompleteParams", Array({Num(9)})}})});
  ASSERT_NE(tween, nullptr);
  ValueHandle member(Handle());
  // The construction stores the function on the script object under this name, where Play looks it
  // up again.
  EXPECT_EQ(tween->ObjectHandle().GetMember(m_Code, "WispOnComplete", member), Wisp::kResultOk);
  Wisp::MovieClip* clip = Player().FindClipFrom(&Player().Level0(), "clipA");
  ASSERT_NE(clip, nullptr);
  double x = 0;
  // Time is given in microseconds. One update both starts the pending tween and moves it: after
  // 0.5 s of 1 s the position is 10 + 0.5 * 100 = 60.
  Manager().Update(500000);
  Wisp::Core::GetClipProperty(Movie().Core(), clip, 0, x);
  EXPECT_NEAR(x, 60, 0.1);
  // The total is now 1.1 s. The step past the end must leave the clip exactly at its end value,
  // not beyond it.
  Manager().Update(600000);
  Wisp::Core::GetClipProperty(Movie().Core(), clip, 0, x);
  EXPECT_NEAR(x, 110, 0.1);
  EXPECT_EQ(VarNumber("hitArg"), 9) << "the completion ran with its parameters";
  m_Registry.DestroyInstance(tween);
}

TEST_F(TweenExTest, PauseThenPlayResumesAndStopThenPlayRestartsAfterTheDelay) {
  TweenEx* tween = Tweened({Var("clipA"), Num(1), Object({{"_x", Array({Num(0), Num(100)})}, {"delay", Num(0.25)}})});
  ASSERT_NE(tween, nullptr);
  // The id ties the instance's record to the manager's and stays the same over a restart, so it
  // finds the tween throughout the test.
  const u32 id = tween->Records()[0].id;
  Manager().Update(500000);  // 0.25 s of the tween
  ASSERT_NE(Manager().FindRunning(id), nullptr);
  tween->Pause();
  EXPECT_EQ(Manager().FindRunning(id)->GetState(), Tween::kPaused);
  Manager().Update(500000);
  // Elapsed time began at -0.25, and 0.5 s brought it to 0.25. These values are exact in binary,
  // so they can be compared without a tolerance.
  EXPECT_EQ(Manager().FindRunning(id)->elapsed, 0.25f) << "a paused tween keeps its time";
  tween->Play();
  EXPECT_EQ(Manager().FindRunning(id)->GetState(), Tween::kRunning);
  EXPECT_EQ(Manager().PendingCount(), 0u) << "resumed, not added again";
  tween->Stop();
  // A stopped record stays in the manager as finished until an update removes it, so it can still
  // be found here.
  EXPECT_EQ(Manager().FindRunning(id)->GetState(), Tween::kFinished);
  tween->Play();
  ASSERT_EQ(Manager().PendingCount(), 1u) << "a stopped tween starts again from its delay";
  // The restarted copy begins at -0.25 again and reaches -0.15, which is still within the delay.
  Manager().Update(100000);
  EXPECT_EQ(Manager().PendingCount(), 1u);
  // Another 0.2 s takes it from -0.15 to 0.05. The tolerance below covers the rounding, as 0.1 and
  // 0.2 have no exact binary form.
  Manager().Update(200000);
  ASSERT_NE(Manager().FindRunning(id), nullptr);
  EXPECT_NEAR(Manager().FindRunning(id)->elapsed, 0.05f, 1e-4);
  EXPECT_EQ(Manager().RunningCount(), 1u) << "the stopped record left";
  m_Registry.DestroyInstance(tween);
}

TEST_F(TweenExTest, ATweenOfARemovedClipEndsInsteadOfWritingThroughIt) {
  TweenEx* tween = Tweened({Var("clipA"), Num(1), Object({{"_x", Array({Num(0), Num(100)})}})});
  ASSERT_NE(tween, nullptr);
  Manager().Update(100000);
  ASSERT_EQ(Manager().RunningCount(), 1u);
  Wisp::DisplayObject* level0 = Player().Level0().Object();
  // The clip leaves the stage while its record is still running. The next update has to notice
  // that and drop the record, even though the instance lives on until it is destroyed below.
  ASSERT_TRUE(Player().AttachedDisplayList()->RemoveObjectAtDepth(level0, 1));
  Manager().Update(100000);
  EXPECT_EQ(Manager().RunningCount(), 0u);
  m_Registry.DestroyInstance(tween);
}

TEST(TweenExEasing, TheCurvesHitTheirEndPointsAndTheirSampleValues) {
  for (u32 kind = 0; kind <= 13; ++kind) {
    SCOPED_TRACE(kind);
    // The arguments are kind, time, start, change, duration and the two control points. Time 0
    // must give the start, 10, and time 2, the full duration, must give 10 + 100 = 110.
    EXPECT_NEAR(Wisp::EvaluateTweenCurve(kind, 0, 10, 100, 2, 0.5, 0.25), 10, 1e-9);
    EXPECT_NEAR(Wisp::EvaluateTweenCurve(kind, 2, 10, 100, 2, 0.5, 0.25), 110, 1e-9);
  }
  struct Sample {
    u32 kind;
    double value;  // at half time, start 0, change 1
  };
  // Kinds 1 and 2, 4 and 5, 7 and 8, and 10 and 11 mirror each other, so each pair adds up to 1 at
  // half time: 0.03125 + 0.96875 for 4 and 5. Kinds 0, 3, 6 and 12 pass through the middle.
  const Sample samples[] = {{0, 0.5},        {1, 0.25},       {2, 0.75},    {3, 0.5},  {4, 0.03125},
                            {5, 0.96875},    {6, 0.5},        {7, -0.0876975}, {8, 1.0876975},
                            {11, 0.765625},  {10, 0.234375},  {12, 0.5}};
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.kind);
    EXPECT_NEAR(Wisp::EvaluateTweenCurve(s.kind, 1, 0, 1, 2, 0, 0), s.value, 1e-6);
  }
  // Bezier: b + u(3(1-u)((1-u)(c1-b) + u(c2-b)) + u^2 c) at u = 0.5 with c1 0.5, c2 0.25.
  EXPECT_NEAR(Wisp::EvaluateTweenCurve(13, 1, 0, 1, 2, 0.5, 0.25), 0.5 * (1.5 * (0.25 + 0.125) + 0.25), 1e-9);
  EXPECT_EQ(Wisp::EvaluateTweenCurve(14, 1, 0, 1, 2, 0, 0), 0.0);
  EXPECT_EQ(TweenProperties::IndexOf("_alpha"), 4u);
  EXPECT_EQ(TweenProperties::IndexOf("_addB"), 15u);
  // 16 stands for a member outside the property table. A null name gets the same answer, and the
  // reverse lookup has no name for it.
  EXPECT_EQ(TweenProperties::IndexOf("score"), 16u);
  EXPECT_EQ(TweenProperties::IndexOf(nullptr), 16u);
  EXPECT_EQ(TweenProperties::NameOf(16), nullptr);
}

}  // namespace
}  // namespace ClassTesting
