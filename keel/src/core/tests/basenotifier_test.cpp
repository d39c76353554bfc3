/*
 * Checks notifiers and delegates through sinks that append to one shared trace string, so a test
 * can see which sinks ran, in what order and with what arguments. The same exercise runs on the
 * fixed and growable notifiers, and the remaining tests cover capacity limits, reported misuse and
 * delegate calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "keel/core/basenotifier.h"

using namespace Keel;

namespace {

// Shared by the sinks, so it must be cleared before each notification whose trace is checked.
std::string g_Trace;
s32 SinkA(u32 e, uptr d, uptr u) {
  g_Trace += "A" + std::to_string(e) + std::to_string(d) + std::to_string(u);
  // Sinks return 1, 2, 4 and 8, separate bits that let a combined result show which of them
  // contributed.
  return 1;
}
s32 SinkB(u32, uptr, uptr u) {
  g_Trace += "B" + std::to_string(u);
  return 2;
}
s32 SinkC(u32, uptr, uptr) {
  g_Trace += "C";
  return 4;
}

struct ObjSink : EventSinkObject {
  s32 OnEvent(u32 e, uptr d) override {
    g_Trace += "O" + std::to_string(e) + std::to_string(d);
    return 8;
  }
};

template <class N>
void ExerciseNotifier(N& n) {
  n.DeclareEvent(0);
  n.DeclareEvent(1);
  g_Trace.clear();
  EXPECT_EQ(n.Notify(0, 5), 0);  // no sinks: nothing called
  EXPECT_EQ(g_Trace, "");

  n.AddSink(0, &SinkA, 1);
  n.AddSink(0, &SinkB, 2);
  n.AddSink(0, &SinkC);
  n.AddSink(0, &SinkA, 7);  // same function: only the user data changes
  EXPECT_EQ(n.GetSinkCount(0), 3u);
  EXPECT_EQ(n.Notify(0, 3), 7);
  // A got event 0, data 3 and its replaced user value 7 in its original first place; B got user
  // value 2.
  EXPECT_EQ(g_Trace, "A037B2C");

  n.RemoveSink(0, &SinkB);  // middle goes, order stays
  g_Trace.clear();
  n.Notify(0, 0);
  EXPECT_EQ(g_Trace, "A007C");

  ObjSink obj;
  n.AddSinkObject(1, &obj);
  g_Trace.clear();
  EXPECT_EQ(n.Notify(1, 9), 8);
  EXPECT_EQ(g_Trace, "O19");
  n.RemoveSink(1, &SinkC);  // unknown: nothing changes
  EXPECT_EQ(n.GetSinkCount(1), 1u);
}

TEST(BaseNotifier, FixedForm) {
  BaseNotifierFixed<2, 4> n;
  ExerciseNotifier(n);
  // A full event ignores a fifth sink.
  BaseNotifierFixed<1, 2> small;
  small.DeclareEvent(0);
  small.AddSink(0, &SinkA);
  small.AddSink(0, &SinkB);
  small.AddSink(0, &SinkC);
  EXPECT_EQ(small.GetSinkCount(0), 2u);
  small.DeclareEvent(1);  // beyond capacity: not added
  EXPECT_EQ(small.GetEventCount(), 1u);
}

TEST(BaseNotifier, GrowableForm) {
  BaseNotifierGrowable n;
  ExerciseNotifier(n);
  static s32 (*const many[])(u32, uptr, uptr) = {&SinkA, &SinkB, &SinkC};
  for (auto f : many) n.AddSink(1, f);
  // The object sink left on event 1 by ExerciseNotifier plus three functions makes 4.
  EXPECT_EQ(n.GetSinkCount(1), 4u);
}

TEST(BaseNotifier, UndeclaredEventsAreReported) {
  KeelTest::AssertCapture capture;
  BaseNotifierFixed<2, 2> n;
  n.DeclareEvent(0);
  n.AddSink(1, &SinkA);
  n.DeclareEvent(0);
  ASSERT_EQ(capture.reports().size(), 2u);
  // With one event declared, adding a sink to event 1 fails 1 < 1, and declaring event 0 again
  // fails 1 <= 0.
  EXPECT_EQ(capture.reports()[0].condition, "(unsigned)event < m_eventNotifySinks.Size()");
  EXPECT_EQ(capture.reports()[1].condition, "m_eventNotifySinks.Size() <= (unsigned)event");
}

TEST(Delegate, FunctionAndMethod) {
  struct Counter {
    int n = 0;
    int Add(int k) { return n += k; }
  };
  Counter c;
  auto d = Delegate<int(int)>::FromMethod<Counter, &Counter::Add>(&c);
  EXPECT_EQ(d(3), 3);
  // 7 is 3 + 4, so the delegate works on c itself and its count carries over between calls.
  EXPECT_EQ(d(4), 7);
  // The unary plus turns the captureless lambda into a plain function pointer.
  auto f = Delegate<int(int)>::FromFunction(+[](int k) { return k * 2; });
  EXPECT_EQ(f(5), 10);
  EXPECT_TRUE(Delegate<int(int)>().IsEmpty());
  EXPECT_FALSE(f.IsEmpty());
}

}  // namespace
