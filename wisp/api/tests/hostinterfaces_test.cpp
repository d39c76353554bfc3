/*
 * Checks the polling of asynchronous sources and what a host gets from the interface classes when
 * it overrides nothing. Poll weighs the started flag, the source's two answers and the stored
 * state, while the default script and sound hosts refuse each call through the result argument.
 */
#include <gtest/gtest.h>

#include "wisp/api/hostinterfaces.h"
#include "wisp/port/platformobject.h"
#include "wisp/port/resultcodes.h"

namespace Wisp {
namespace {

// Polling asks IsFailed first; a started source neither failed nor complete stays loading,
// an unstarted one keeps its state.
TEST(WispAsyncSource, PollingFollowsTheStartedFlagAndTheAnswers) {
  struct Source : AsyncSource {
    bool failed = false, complete = false;
    bool IsFailed() override { return failed; }
    bool IsComplete() override { return complete; }
  };
  // States are 1 loading, 2 complete, 3 failed. The second case answers yes to both questions and
  // gives 3, so failure wins; the last one is already 2 and stays there even though the source now
  // says it failed.
  const struct {
    bool started, failed, complete;
    u32 state, expected;
  } kCases[] = {
      {true, false, false, 1, 1}, {true, true, true, 1, 3}, {true, false, true, 1, 2},
      {false, true, true, 1, 1},  {false, true, true, 2, 2}, {true, true, false, 2, 2},
  };
  for (const auto& c : kCases) {
    Source s;
    s.started = c.started;
    s.failed = c.failed;
    s.complete = c.complete;
    s.state = c.state;
    EXPECT_EQ(s.Poll(), c.expected) << c.started << c.failed << c.complete << c.state;
    EXPECT_EQ(s.state, c.expected);
  }
  AsyncSource base;
  base.started = true;
  EXPECT_EQ(base.Poll(), AsyncSource::kFailed) << "the base answers failed";
}

TEST(WispHostDefaults, ScriptAndSoundDefaultsAnswerNotSupported) {
  s32 r = 0;
  CopyTextSink sink;
  const char16_t* args[] = {u"x"};
  DefaultScriptHost().OnCall(r, nullptr, 1, args, CallContext());
  EXPECT_EQ(r, kResultNotSupported);
  // Reset between calls, so a code left by the previous one can't pass for this one's answer.
  r = 0;
  DefaultScriptHost().OnGetValue(r, nullptr, 1, args, sink);
  EXPECT_EQ(r, kResultNotSupported);
  EXPECT_FALSE(sink.received) << "the script host hands no text";
  r = 0;
  DefaultScriptHost().OnTrace(r, nullptr, 0, args, u"t", CallContext());
  EXPECT_EQ(r, kResultNotSupported);
  r = 0;
  DefaultSoundHost().Play(r, nullptr, 1, 0.0);
  EXPECT_EQ(r, kResultNotSupported);

  PlatformObject object;
  EXPECT_EQ(object.CreateDataSource(), nullptr);
  EXPECT_EQ(object.OpenFont(u"Sans", 0, 12), nullptr);
  EXPECT_EQ(object.Query(nullptr, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace Wisp
