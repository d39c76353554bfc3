/*
 * Calls the porting layer's functions on a MovieHost over a fake player and checks what each
 * answers and what it passes on. Script calls, tweens and frame intervals end in recording objects
 * that the fixture hooks into the player, so a test sets an answer there, makes the call and reads
 * the record. Releases are checked for their timing: they wait in the MovieHost until
 * ReleaseDeferred unless releaseAtOnce is set. Text results come back through callback records,
 * whose sink pointer leads to the collecting object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wisp/api/hostinterfaces.h"
#include "wisp/api/playerhandle.h"
#include "wisp/port/argumentlist.h"
#include "wisp/port/codepages.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/hostresource.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/tests/renderhosttestkit.h"
#include "wisp/port/tweenlist.h"
#include "wisp/runtime/counted.h"

namespace Wisp {
namespace {

// A script host that records what reaches it and answers a set code.
class RecordingScriptHost : public ScriptHost {
 public:
  void OnCall(s32& result, PlayerHandle*, u32 count, const char16_t* const* texts,
              const CallContext& context) override {
    Record(count, texts);
    lastContext = context;
    result = answer;
  }
  void OnGetValue(s32& result, PlayerHandle*, u32 count, const char16_t* const* texts, TextSink& sink) override {
    Record(count, texts);
    // With reply null the sink is never called, which stands for a host that handles the query but
    // gives no text.
    if (reply) sink.Receive(reply);
    result = answer;
  }
  void OnTrace(s32& result, PlayerHandle*, u32 count, const char16_t* const* texts, const char16_t* last,
               const CallContext&) override {
    Record(count, texts);
    lastText = last ? std::u16string(last) : u"<null>";
    result = answer;
  }
  // The texts are copied, so they can be read after the call whatever becomes of the caller's
  // array. No entry below count may be null, since a u16string is built from each.
  void Record(u32 count, const char16_t* const* texts) {
    counts.push_back(count);
    std::vector<std::u16string> copy;
    for (u32 i = 0; i < count; ++i) copy.emplace_back(texts[i]);
    arguments.push_back(copy);
  }
  s32 answer = 0;
  const char16_t* reply = nullptr;
  std::vector<u32> counts;
  std::vector<std::vector<std::u16string>> arguments;
  std::u16string lastText;
  CallContext lastContext;
};

class CountingHandle : public PlayerHandle {
 public:
  void OnFrameInterval(u64 microseconds) override { intervals.push_back(microseconds); }
  std::vector<u64> intervals;
};

// The callback record points back to its own object through sink, and Keep finds the object that
// way. A copied collector would still write into the one it was copied from, so use it in place.
struct WideCollector {
  HostApi::HostTextCallbacks callbacks = {nullptr, &Keep, this};
  std::u16string text;
  u32 calls = 0;
  s32 answer = 1;
  static s32 Keep(HostApi::HostTextCallbacks* record, const char16_t* text) {
    auto* self = static_cast<WideCollector*>(record->sink);
    ++self->calls;
    self->text = text;
    return self->answer;
  }
};

class PortingCalls : public Testing::MovieHostFixture {
 protected:
  void SetUp() override {
    // The base sets up the player first; then the fixture's own members are hooked in.
    MovieHostFixture::SetUp();
    player.scriptHost = &script;
    player.handle = &handle;
    player.tweens = &tweens;
  }
  RecordingScriptHost script;
  CountingHandle handle;
  TweenList tweens;
};

TEST_F(PortingCalls, SystemCallsAnswerTheirFixedValuesAndMapResultCodes) {
  MovieHost host(&player);
  char buffer[128];
  // The fill leaves no zero byte in the buffer, so the comparison below holds only if the call
  // writes its own terminator.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(HostApi::GetOsName(&host, buffer), 1);
  EXPECT_STREQ(buffer, "PC");
  const std::string long130(130, 'a');
  HostApi::CopyBoundedText(buffer, 128, long130.c_str());
  // A 128-byte buffer takes 127 characters and the closing zero, so 130 characters lose their last
  // three.
  EXPECT_EQ(std::string(buffer), std::string(127, 'a'));
  EXPECT_STREQ(HostApi::GetHostVersion(), "2,5,19,7913");
  EXPECT_EQ(HostApi::GetHostSetting(&host), 88);

  // The order of the cases matters. Status 0 leaves the earlier code in place: after status 1 it
  // still reads -2, and after status 5 it reads -1. MovieHost is shared by the whole loop for this
  // reason.
  struct Case {
    s32 status, code;
  } cases[] = {{1, -2}, {0, -2}, {254, 3}, {300, -1}, {-5, -1}, {13, -29}, {5, -1}, {0, -1}};
  for (const Case& c : cases) {
    HostApi::SetResultCode(&host, c.status);
    EXPECT_EQ(host.resultCode, c.code) << c.status;
  }

  HostApi::SetFrameInterval(&host, 40);
  // A repeated interval is not reported again, so three calls leave two records; 40 milliseconds
  // arrive as 40000 microseconds.
  HostApi::SetFrameInterval(&host, 40);
  HostApi::SetFrameInterval(&host, 20);
  EXPECT_EQ(handle.intervals, (std::vector<u64>{40000, 20000}));

  s16 ascent = 5, descent = 5;
  u16 leading = 5;
  HostApi::GetFontExtraMetrics(&host, 0, ascent, descent, leading);
  EXPECT_EQ(ascent + descent + leading, 0);
  EXPECT_EQ(HostApi::ConvertTime(&host, nullptr, nullptr), 0);
  EXPECT_EQ(HostApi::PlayEmbeddedSound(&host, 3), -1);
  EXPECT_EQ(HostApi::RefreshSound(&host), 1);
}

TEST_F(PortingCalls, ScriptHostCallsMapAnswersAndBoundTheirArguments) {
  MovieHost host(&player);
  script.answer = -18;
  const HostApi::CallerRecord::Object object = {nullptr, 42};
  const HostApi::CallerRecord caller = {&object, 7, 33};
  EXPECT_EQ(HostApi::GetURL(&host, {"menu.swf", nullptr, &caller, "a=1"}), 0) << "not handled is 0 here";
  // The call name goes first and a null member becomes an empty text. The caller record is not
  // among the texts; it arrives through the context instead.
  EXPECT_EQ(script.arguments.back(), (std::vector<std::u16string>{u"WispGetURL", u"menu.swf", u"", u"a=1"}));
  EXPECT_EQ(script.lastContext.word, 7u);
  EXPECT_EQ(script.lastContext.code, 3u);
  EXPECT_EQ(script.lastContext.kind, 42u);
  script.answer = 2;
  EXPECT_EQ(HostApi::GetURL(&host, {nullptr, nullptr, nullptr, nullptr}), 1);

  std::vector<const char16_t*> texts(70, u"t");
  // Index 63 is the 64th text, the last one that still passes. A trace takes it out of the list
  // and hands it over separately, so 70 texts arrive as 63 and "last".
  texts[63] = u"last";
  // The answer -18 means not handled and gives -1, other negative answers give 0, and 0 or more
  // gives 1. GetURL above differs: it turns -18 into 0.
  struct Case {
    s32 answer, shortResult;
  } answers[] = {{-18, -1}, {-3, 0}, {0, 1}, {5, 1}};
  for (const Case& c : answers) {
    script.answer = c.answer;
    EXPECT_EQ(HostApi::CallScriptHost(&host, 70, texts.data(), nullptr), c.shortResult) << c.answer;
  }
  EXPECT_EQ(script.counts.back(), 64u) << "a call passes at most 64 texts";
  script.answer = 0;
  EXPECT_EQ(HostApi::TraceToScriptHost(&host, 70, texts.data(), nullptr), 1);
  EXPECT_EQ(script.counts.back(), 63u);
  EXPECT_EQ(script.lastText, u"last");
  EXPECT_EQ(HostApi::TraceToScriptHost(&host, 0, texts.data(), nullptr), 1);
  EXPECT_EQ(script.counts.back(), 0u) << "count 0 passes nothing";
  EXPECT_EQ(script.lastText, u"<null>");

  WideCollector collector;
  script.reply = u"answer";
  // When the host handles the query, the result is what the collector's callback answered, not the
  // host's own code.
  EXPECT_EQ(HostApi::QueryScriptHost(&host, 70, texts.data(), collector.callbacks), 1);
  EXPECT_EQ(script.counts.back(), 64u);
  EXPECT_EQ(collector.text, u"answer");
  script.reply = nullptr;
  collector.answer = 0;
  EXPECT_EQ(HostApi::QueryScriptHost(&host, 1, texts.data(), collector.callbacks), 0) << "the callback kept nothing";
  EXPECT_EQ(collector.text, u"") << "no answer gives an empty text";
  script.answer = -18;
  EXPECT_EQ(HostApi::QueryScriptHost(&host, 1, texts.data(), collector.callbacks), -1);
  EXPECT_EQ(collector.calls, 2u) << "not handled: no text";
}

TEST_F(PortingCalls, TweensTakeExactNamesSoundsSkipTheNoneHandleAndArgumentListsStayInRange) {
  MovieHost host(&player);
  int target = 0;
  const u32 id = HostApi::StartTween(&host, &target, "_X", nullptr, 1.0, 4.0, 2.0, 0.0, 0.0, 0x1, u"extra");
  ASSERT_NE(id, 0u);
  ASSERT_EQ(tweens.Pending().Count(), 1u);
  const TweenRecord& record = tweens.Pending()[0];
  // There are 16 property names, 0 to 15, so 16 means no match: "_X" is not "_x". In the same way
  // easing 14 is what a null name gets, one past the last name at 13. The change is stored as end
  // minus start, 4 - 1 = 3.
  EXPECT_EQ(record.Property(), 16u) << "names compare with their case";
  EXPECT_EQ(record.Easing(), 14u);
  EXPECT_EQ(record.change, 3.0);
  EXPECT_EQ(record.target, &target);
  EXPECT_EQ(std::u16string(record.extra), u"extra");
  EXPECT_EQ(HostApi::TweenPropertyIndex("_addB"), 15u);
  EXPECT_EQ(HostApi::TweenEasingIndex("EaseBezier"), 13u);
  EXPECT_EQ(HostApi::StartTween(&host, &target, "_alpha", "EaseBounceOut", 0, 1, 1, 0, 0, 0, nullptr), id + 1);
  EXPECT_EQ(tweens.Pending()[1].Property(), 4u);
  EXPECT_EQ(tweens.Pending()[1].Easing(), 11u);
  HostApi::StopTween(&host, id);
  // Stopping only changes the flags: the record stays at its place in the pending list, with the
  // running flag cleared.
  EXPECT_EQ(tweens.Pending()[0].flags & (TweenRecord::kStopped | TweenRecord::kRunning), TweenRecord::kStopped);

  HostApi::ReleaseSound(&host, HostApi::kNoSound);
  EXPECT_EQ(host.DeferredSounds().Count(), 0u);
  // A sound released while the movie draws waits in the movie host until its teardown.
  auto* sound = NewCounted<SoundResource>(HostResource::Key());
  ASSERT_NE(sound, nullptr);
  HostApi::ReleaseSound(&host, HostApi::SoundHandle(sound));
  EXPECT_EQ(host.DeferredSounds().Count(), 1u);
  EXPECT_EQ(HostApi::PlaySound(&host, HostApi::kNoSound, 1, 0.0), 0);

  ArgumentList* list = HostApi::CreateArgumentList(&host, 2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(HostApi::GetArgumentCount(list), 2u);
  EXPECT_EQ(HostApi::GetArgument(list, 1)->GetKind(), 0) << "slots start undefined";
  EXPECT_EQ(HostApi::GetArgument(list, 2), nullptr);
  ASSERT_NE(HostApi::GetHostObject(list), nullptr);
  HostApi::DestroyArgumentList(list);
}

// Counts the destruction instead of freeing memory, so a probe can live on the stack and still be
// read afterwards. Its count starts at 0, so a test adds one before handing the probe to a
// releasing call.
class CountedProbe : public CountedObject {
 public:
  void DestroyAndFree() override { ++destroyed; }
  u32 destroyed = 0;
};

TEST_F(PortingCalls, OpeningCallsAnswerNoResourceYetAndCountedReleasesWaitForTheMovie) {
  MovieHost host(&player);
  // Starts at a value that is not kNoSound, to show that the failed opening writes the handle
  // although it answers 1.
  u32 sound = 5;
  EXPECT_EQ(HostApi::OpenSound(&host, "a.wav", 0, sound, nullptr), 1);
  EXPECT_EQ(sound, HostApi::kNoSound);
  EXPECT_EQ(HostApi::OpenFile(&host, "a.bin", nullptr), nullptr);
  EXPECT_EQ(HostApi::OpenFont(&host, "a.fnt", nullptr), nullptr);
  EXPECT_EQ(HostApi::OpenImageAtlas(&host, "a.idx", "a.png", nullptr), nullptr);
  EXPECT_EQ(HostApi::GetRequestState(nullptr), 0);
  EXPECT_FALSE(HostApi::OwnerHasResources(&host, &host));
  EXPECT_EQ(HostApi::CreateTextRun(&host, nullptr, nullptr, 240, 0, 0, 0, 255, 4), nullptr);
  EXPECT_EQ(HostApi::GetGlyphAdvance(&host, nullptr, 240, 1.0f, 'A'), 0u);

  CountedProbe bitmap, font;
  bitmap.AddRef();
  font.AddRef();
  HostApi::ReleaseBitmapResource(&host, &bitmap);
  EXPECT_EQ(bitmap.destroyed, 0u) << "kept until the movie host drops it";
  EXPECT_EQ(host.DeferredCountedCount(MovieHost::kBitmapList), 1u);
  host.ReleaseDeferred();
  EXPECT_EQ(bitmap.destroyed, 1u);
  EXPECT_EQ(host.DeferredCountedCount(MovieHost::kBitmapList), 0u);
  host.releaseAtOnce = true;
  HostApi::ReleaseFont(&host, &font);
  EXPECT_EQ(font.destroyed, 1u);
}

TEST_F(PortingCalls, CodePageTextConvertsBothWaysThroughTheCallbacks) {
  // Paired with the removal at the end of the test, so the conversion does not stay installed for
  // later tests.
  HostApi::InstallCodePageConversion();
  MovieHost host(&player);
  WideCollector wide;
  wide.answer = 0;
  EXPECT_EQ(HostApi::CodepageToWide(&host, "caf\xE9 \x80", wide.callbacks), 1) << "whatever the callback answers";
  EXPECT_EQ(wide.text, u"caf\u00E9 \u20AC");
  EXPECT_EQ(HostApi::CodepageToWide(&host, nullptr, wide.callbacks), 1);
  EXPECT_EQ(wide.text, u"");
  EXPECT_EQ(wide.calls, 2u);

  struct Narrow {
    HostApi::HostTextCallbacks callbacks = {&Keep, nullptr, this};
    std::string text;
    static s32 Keep(HostApi::HostTextCallbacks* record, const char* text) {
      static_cast<Narrow*>(record->sink)->text = text;
      return 1;
    }
  } narrow;
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"caf\u00E9 \u20AC", "caf\xE9 \x80"},
      {u"\u0416", ""},  // not in the code page: the whole text goes empty
      {nullptr, ""},
  };
  for (const auto& [text, expected] : cases) {
    // Reset for each case, because two of them expect an empty text and would otherwise pass
    // without the callback being called.
    narrow.text = "unchanged";
    EXPECT_EQ(HostApi::WideToCodepage(&host, text, narrow.callbacks), 1);
    EXPECT_EQ(narrow.text, expected);
  }
  HostApi::RemoveCodePageConversion();
}

}  // namespace
TEST_F(PortingCalls, TheArenaCallsHandOutScratchMemoryThatAReleaseToAMarkGivesBack) {
  MovieHost host(&player);
  EXPECT_EQ(HostApi::ArenaAlloc(&host, 0), nullptr);
  EXPECT_EQ(HostApi::ArenaAlloc(nullptr, 8), nullptr);
  // Five bytes take up eight, so the next block begins at first + 8. The mark is taken between the
  // two, which is why a release to it gives the second address out again.
  auto* first = static_cast<u8*>(HostApi::ArenaAlloc(&host, 5));
  ASSERT_NE(first, nullptr);
  const ScratchArena::Mark mark = HostApi::ArenaMark(&host);
  auto* second = static_cast<u8*>(HostApi::ArenaAlloc(&host, 16));
  EXPECT_EQ(second, first + 8) << "8-byte aligned, in the same page";
  ASSERT_NE(HostApi::ArenaAlloc(&host, 10000), nullptr) << "a request larger than a page gets a page of its own";
  EXPECT_EQ(player.arena->BlockCount(), 2u);
  HostApi::ArenaRelease(&host, mark);
  EXPECT_EQ(player.arena->BlockCount(), 1u);
  EXPECT_EQ(HostApi::ArenaAlloc(&host, 16), second) << "everything after the mark came back";
  // A default mark stands for the empty arena, so releasing to it frees the first page too.
  HostApi::ArenaRelease(&host, ScratchArena::Mark());
  EXPECT_EQ(player.arena->BlockCount(), 0u);
}

}  // namespace Wisp
