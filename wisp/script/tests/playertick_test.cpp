// The player's tick over a three-frame movie (25 fps, a frame action block per frame)
// played as level 0 of a display list, with the host clock driven by the test and the
// process clock a fake tick source: the due-frame rule, the order in which queued
// records, frame actions, sound completions and onLoadInit run, the pending-action queue
// and the script time limit. Action blocks are recorded and run; their actions do nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keel/core/time.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/moviewriter.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/script/player.h"

namespace Wisp {
namespace {

// Drives a player through Advance and compares a shared text log with the expected order of
// events. Key records, action blocks and native script calls each push a line to g_Log; a block is
// logged by its byte length, and the test movies give their blocks different lengths so that a
// line names its frame. SetUp builds player, display list and root clip and queues the start; Tick
// then adds host time and runs one update. StartPlaying brings the movie to the point where its
// first advance is due and empties the log. The process clock stays at the value SetUp gives it,
// so only Tick moves time.
u64 g_FakeMicroseconds = 0;
u64 FakeTicks() {
  // The product is taken in 128 bits because microseconds times the tick frequency can overflow 64
  // bits before the division brings it down again.
  const unsigned __int128 ticks = static_cast<unsigned __int128>(g_FakeMicroseconds) * Keel::GetTickFrequency();
  return static_cast<u64>(ticks / 1000000);
}

// The handlers are plain functions with no access to the fixture, so they log through this
// pointer. It is valid only between SetUp and TearDown.
std::vector<std::string>* g_Log = nullptr;

// A movie of three frames, each with one DoAction block of frame + 1 bytes.
std::vector<u8> TickMovie() {
  MovieWriter w;
  // 0x1900 is 25.0 in 8.8 fixed point, which gives the 40 ms interval used throughout the tests.
  w.Begin(Rect{0, 2000, 0, 2000}, 0x1900, 3);
  for (u32 frame = 0; frame < 3; ++frame) {
    w.OpenTag(12, false);
    // Frame 0 gets just the end byte, frame 1 one filler and frame 2 two, so the log shows "block
    // 1", "block 2" and "block 3" for them.
    for (u32 i = 0; i < frame; ++i) w.U8(0x01);  // a code no action takes: skipped
    w.U8(0);
    w.CloseTag();
    w.OpenTag(1, false);
    w.CloseTag();
  }
  return w.Finish();
}

// A root of rootFrames frames whose first frame places a looping sprite of two frames at
// depth 1 (its DoAction blocks are 5 and 6 bytes long); with a second root frame, that
// frame removes the sprite again.
std::vector<u8> SpriteMovie(u16 rootFrames) {
  MovieWriter w;
  w.Begin(Rect{0, 2000, 0, 2000}, 0x1900, rootFrames);
  w.OpenTag(39, true);  // DefineSprite 1, its tags with short headers (code << 6 | length)
  w.U16(1);
  w.U16(2);
  for (u32 frame = 0; frame < 2; ++frame) {
    // The low six bits hold the length, which works for lengths below 63. The length must match
    // the bytes that follow: in frame 0, four fillers and the end byte make 5; in frame 1, five
    // and one make 6.
    w.U16(12 << 6 | (5 + frame));
    for (u32 i = 0; i < 4 + frame; ++i) w.U8(0x01);
    w.U8(0);
    w.U16(1 << 6);  // ShowFrame
  }
  w.U16(0);  // End
  w.CloseTag();
  w.OpenTag(26, false);  // PlaceObject2: character 1 at depth 1
  w.U8(0x02);
  w.U16(1);
  w.U16(1);
  w.CloseTag();
  w.OpenTag(1, false);
  w.CloseTag();
  // The root has no action block of its own in either form, so every block logged with this movie
  // comes from the sprite.
  if (rootFrames > 1) {
    w.OpenTag(28, false);  // RemoveObject2 at depth 1
    w.U16(1);
    w.CloseTag();
    w.OpenTag(1, false);
    w.CloseTag();
  }
  return w.Finish();
}

class RecordingInput : public InputHandler {
 public:
  void Dispatch(Player&, ActionRecord& record) override {
    g_Log->push_back("key " + std::to_string(record.key));
  }
};

class TickPlayer : public Player {
 public:
  using Player::Player;
  bool InterpretActions(const FrameQueueItem& item) override {
    g_Log->push_back("block " + std::to_string(item.remaining));
    // The base call still has to run the block; the log line is taken first, while remaining is
    // the full length.
    return Player::InterpretActions(item);
  }
};

void LogCall(ScriptCore*, ScriptObject* callee, ScriptObject*, Value*, u32, Value&) {
  // The text is the callee's user data, set by Logger. Only the pointer is stored there, so the
  // text must outlive the object, as string literals do.
  g_Log->push_back(static_cast<const char*>(callee->GetUserData()));
}

bool CallNativeHandler(ScriptCore* core, ScriptObject* thisObject, const Value& function, Value* arguments, u32 count,
                       Value& result, void*) {
  ScriptObject* callee = function.AsObject();
  // A value that is no object, or an object without a native handler, counts as not called and
  // leaves no log line.
  if (!callee || !callee->GetNativeHandler()) return false;
  callee->GetNativeHandler()(core, callee, thisObject, arguments, count, result);
  return true;
}

class WispPlayerTick : public Testing::ToolHooks {
 protected:
  // The log and the tick source are in place before the player exists, and the start is queued
  // last, when the root is attached to the list. No frame runs here; the first Tick performs the
  // start.
  void SetUp() override {
    ToolHooks::SetUp();
    g_Log = &m_Log;
    g_FakeMicroseconds = 1000000;
    Keel::SetTickSource(&FakeTicks);
    m_Player = std::make_unique<TickPlayer>(&m_Context);
    ASSERT_FALSE(m_Player->Aborted());
    m_Player->SetCallHook(&CallNativeHandler, nullptr);
    m_Player->SetInputManager(&m_Input);
    m_List = std::make_unique<DisplayList>(&m_Context, m_Player.get(), m_Player.get());
    m_Player->AttachDisplayList(m_List.get());
    // Without a movie chosen by Replay the three-frame one is used.
    m_Bytes = m_Movie ? m_Movie() : TickMovie();
    m_Root = std::make_unique<MovieClip>();
    ASSERT_TRUE(m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
    m_Root->AttachRoot(m_List.get(), 0);
    m_Player->QueueStart(m_Root.get());
  }
  void TearDown() override {
    // Taken down in reverse order of construction: the clip is attached to the list, and the list
    // was built with pointers to the player. The log goes after them, since their destruction
    // could still reach it.
    m_Root.reset();
    m_List.reset();
    m_Player.reset();
    Keel::SetTickSource(nullptr);
    g_Log = nullptr;
    ToolHooks::TearDown();
  }
  s32 Tick(u32 milliseconds, bool timed = true, s32 limit = 0) {
    // The host clock counts microseconds; widening before the multiplication keeps long times from
    // overflowing 32 bits.
    m_Player->AddHostTime(u64(milliseconds) * 1000);
    return m_Player->Advance(timed, false, limit);
  }
  // Started, and the tick at the first due time (40 ms) has shown the first frame without
  // a new one: that tick advanced no frame, so the next is due at once.
  void StartPlaying() {
    Tick(0);
    ASSERT_TRUE(m_Player->Started());
    Tick(40);
    ASSERT_TRUE(m_Player->FrameShown());
    ASSERT_EQ(m_Player->FramesAdvanced(), 0u);
    // Drops "block 1" from the start, so a test sees only what it causes itself.
    m_Log.clear();
  }
  // A plain object whose method name logs text when called; one count for the caller.
  ScriptObject* Logger(const char* name, const char* text) {
    ScriptObject* object = m_Player->CreateObject();
    ScriptObject* method = m_Player->CreateObject();
    method->SetNativeHandler(&LogCall);
    method->SetUserData(const_cast<char*>(text));
    Value v;
    v.InitObject(&m_Context, method);
    object->SetMemberByName(name, v, false, 0, 1);
    // The member now holds the method, so the creation count can go.
    method->Release();
    return object;
  }
  // The record is handed over to the queue; nothing here deletes it.
  void PostKey(u32 code) { EXPECT_TRUE(m_Player->QueueAction(new ActionRecord(64, code, nullptr, 0), false)); }

  // Plays another movie from a fresh set-up.
  void Replay(std::function<std::vector<u8>()> movie) {
    // Runs the fixture's own steps by hand in mid-test. m_Movie is set between them because SetUp
    // reads it, and TearDown leaves it alone. The framework's final TearDown then applies to the
    // second set-up.
    TearDown();
    m_Movie = std::move(movie);
    SetUp();
  }
  MovieClip* ChildClip(s32 depth) {
    // Null when the root has no display object or nothing sits at that depth, which is how the
    // tests see that a child was removed.
    DisplayObject* o = m_Root->Object() ? DisplayList::FindChild(m_Root->Object(), depth) : nullptr;
    return o ? o->OwnClip() : nullptr;
  }

  std::function<std::vector<u8>()> m_Movie;
  // Declared ahead of the player, list and clip, so it is destroyed after them.
  Context m_Context;
  std::vector<std::string> m_Log;
  RecordingInput m_Input;
  std::unique_ptr<TickPlayer> m_Player;
  std::unique_ptr<DisplayList> m_List;
  std::vector<u8> m_Bytes;
  std::unique_ptr<MovieClip> m_Root;
};

TEST_F(WispPlayerTick, TheFirstTimedTickShowsNoNewFrameAndFramesAdvanceFromTheNext) {
  Tick(0);
  EXPECT_EQ(m_Root->CurrentFrame(), 0) << "the start shows frame 0";
  EXPECT_EQ(m_Player->FramesAdvanced(), 0u);
  EXPECT_EQ(m_Player->PlayerState(), 8) << "waiting for the due time";
  Tick(40);
  EXPECT_EQ(m_Player->FramesAdvanced(), 0u) << "no frame had been shown";
  // No time passes, yet a frame advances: the tick before left the due time at 40 ms, and the
  // clock stands there.
  Tick(0);
  EXPECT_EQ(m_Player->FramesAdvanced(), 1u);
  EXPECT_EQ(m_Root->CurrentFrame(), 1);
}

TEST_F(WispPlayerTick, DueFramesFollowTheHostClockAndTheFrameLimit) {
  struct Case {
    u32 late;
    s32 limit;
    u32 frames;
    u32 next;  // the next due time
  };
  // The first frame was due at 40 ms after the start (now); interval 40 ms.
  const Case cases[] = {
      {130, 0, 4, 200},    // 130 / 40 + 1 frames; due again at 40 + 4 x 40
      {130, 2, 2, 120},    // cut to the limit, counted on from the old due time
      {1000, 1, 1, 1080},  // a long stall with limit 1: one frame, the next from now (1040)
      {1000, 0, 26, 1080}, // without a limit every missed frame at once: 40 + 26 x 40
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.late << " ms late, limit " << c.limit);
    // The framework has already run SetUp once, so each case tears down first to get a clock and a
    // frame count at zero.
    TearDown();
    SetUp();
    StartPlaying();
    Tick(c.late, true, c.limit);
    EXPECT_EQ(m_Player->FramesAdvanced(), c.frames);
    EXPECT_EQ(m_Player->NextFrameTime(), c.next);
  }
}

TEST_F(WispPlayerTick, BeforeTheDueTimeNoFrameRunsButQueuedScriptsAndSoundCompletionsDo) {
  StartPlaying();
  Tick(0);
  ASSERT_EQ(m_Player->FramesAdvanced(), 1u);
  ASSERT_EQ(m_Player->NextFrameTime(), 80u);
  m_Log.clear();
  ScriptObject* sound = Logger("onSoundComplete", "onSoundComplete");
  m_Player->AddCompletedSound(sound);
  // The completed-sound list keeps the object alive by its own count until the callback has run.
  sound->Release();
  static const u8 block[] = {0x07, 0};
  m_List->ActionQueue().Append(block, 0, m_Root.get(), -1, nullptr, 2);
  // The clock reaches 60, short of 80. The logged "block 2" is therefore the two-byte block
  // appended above and not the second frame's, which has the same length.
  EXPECT_EQ(Tick(20), 0);
  EXPECT_EQ(m_Player->FramesAdvanced(), 1u);
  EXPECT_EQ(m_Log, (std::vector<std::string>{"onSoundComplete", "block 2"}));
}

TEST_F(WispPlayerTick, APausedPlayerAdvancesNoFrameAndHandlesAHostEventAtTheNextUntimedUpdate) {
  StartPlaying();
  m_Player->SetPaused(true);
  PostKey(7);
  m_Player->SetInputPending();
  // 200 ms cover several intervals, but a paused player neither advances nor touches the queued
  // key in a timed tick.
  Tick(200);
  EXPECT_EQ(m_Player->FramesAdvanced(), 0u);
  EXPECT_TRUE(m_Log.empty());
  m_Player->RequestRender();
  EXPECT_EQ(Tick(0, false), 1) << "the untimed update rendered";
  EXPECT_EQ(m_Player->FramesAdvanced(), 0u);
  EXPECT_EQ(m_Log, (std::vector<std::string>{"key 7"}));
  EXPECT_EQ(m_Player->PendingCount(), 0u);
}

TEST_F(WispPlayerTick, HostRecordsReachTheInterpreterInPostingOrderBeforeTheFrameActions) {
  StartPlaying();
  PostKey(1);
  PostKey(2);
  Tick(0);
  ASSERT_EQ(m_Player->FramesAdvanced(), 1u);
  // One tick does both: it empties the record queue, then advances to the second frame, whose
  // block is two bytes long.
  EXPECT_EQ(m_Log, (std::vector<std::string>{"key 1", "key 2", "block 2"}));
}

TEST_F(WispPlayerTick, OnLoadInitComesAfterTheFrameScripts) {
  StartPlaying();
  // The event is broadcast on the loader's listener object (its broadcastMessage logs it).
  ScriptObject* listener = Logger("broadcastMessage", "onLoadInit");
  EXPECT_TRUE(m_Player->QueueLoadInit(m_Root.get(), listener));
  listener->Release();
  Tick(0);
  EXPECT_EQ(m_Log, (std::vector<std::string>{"block 2", "onLoadInit"}));
  Tick(40);
  // A second broadcast would come after the frame's block, so the block being last shows there was
  // none.
  EXPECT_EQ(m_Log.back(), "block 3") << "sent once";
}

TEST_F(WispPlayerTick, ARecordPostedWhileNotRunningIsDroppedUnlessForced) {
  // The start is queued but not yet performed, so the player is not running. A forced record is
  // kept and handled in the starting tick, ahead of the first frame's block.
  EXPECT_FALSE(m_Player->QueueAction(new ActionRecord(64, 1, nullptr, 0), false));
  EXPECT_EQ(m_Player->PendingCount(), 0u);
  EXPECT_TRUE(m_Player->QueueAction(new ActionRecord(64, 2, nullptr, 0), true));
  EXPECT_EQ(m_Player->PendingCount(), 1u);
  Tick(0);
  EXPECT_EQ(m_Log, (std::vector<std::string>{"key 2", "block 1"}));
}

// A custom record that leaves a script running.
struct ScriptLeavingRecord : ActionRecord {
  ScriptLeavingRecord(DisplayList* list, u32* runs, bool* gone)
      : ActionRecord(kCustom, 0, nullptr, 0), list(list), runs(runs), gone(gone) {}
  // Lets the test see the release, which it could not check through a pointer to a deleted record.
  ~ScriptLeavingRecord() override { *gone = true; }
  void Run(Player* player) override {
    ++*runs;
    // The pushed context stays on the list's stack after the dispatch returns, which is what makes
    // the queue stop.
    list->PushContext(new ActionContext(player));
  }
  DisplayList* list;
  u32* runs;
  bool* gone;
};

TEST_F(WispPlayerTick, ADispatchThatLeavesAScriptRunningStaysAtTheHeadAndIsReleasedByTheNextDrain) {
  StartPlaying();
  u32 runs = 0;
  bool gone = false;
  auto* record = new ScriptLeavingRecord(m_List.get(), &runs, &gone);
  ASSERT_TRUE(m_Player->QueueAction(record, false));
  PostKey(3);
  // False means the drain was cut short by the script left running. The record stays at the head
  // although it has been dispatched, and key 3 waits behind it.
  EXPECT_FALSE(m_Player->ProcessActionQueue(false));
  EXPECT_EQ(m_Player->PendingHead(), record);
  EXPECT_EQ(runs, 1u);
  EXPECT_TRUE(m_Player->ProcessActionQueue(false)) << "nothing is done while a script runs";
  EXPECT_EQ(m_Player->PendingCount(), 2u);
  m_List->PopContext();
  // With the context popped, the drain first releases the head it had already dispatched and then
  // goes on to key 3.
  EXPECT_TRUE(m_Player->ProcessActionQueue(false));
  EXPECT_EQ(runs, 1u) << "released, not dispatched again";
  EXPECT_TRUE(gone);
  EXPECT_EQ(m_Log, (std::vector<std::string>{"key 3"}));
}

TEST_F(WispPlayerTick, ASecondStageSizeChangeBeforeTheDrainAddsNoSecondRecord) {
  StartPlaying();
  EXPECT_TRUE(m_Player->PostStageResize(0));
  // A post merged into the waiting record still reports success. Once the drain has taken that
  // record, the next post queues a new one.
  EXPECT_TRUE(m_Player->PostStageResize(0));
  EXPECT_EQ(m_Player->PendingCount(), 1u);
  EXPECT_TRUE(m_Player->ProcessActionQueue(false));
  EXPECT_TRUE(m_Player->PostStageResize(0));
  EXPECT_EQ(m_Player->PendingCount(), 1u);
}

TEST_F(WispPlayerTick, ALoaderRecordWhoseLoaderWentIsReleasedWithoutEffect) {
  StartPlaying();
  PendingLoader loader;
  loader.key = 5;
  ASSERT_TRUE(m_Player->RegisterLoader(loader));
  EXPECT_TRUE(m_Player->PostLoaderComplete(5));
  EXPECT_TRUE(m_Player->PostLoaderData(5));
  m_Player->UnregisterLoader(5);
  // A new loader is registered before the drain to show that records find theirs by key: those for
  // 5 must not mark 6 as complete or change its pending count.
  loader.key = 6;
  ASSERT_TRUE(m_Player->RegisterLoader(loader));
  EXPECT_TRUE(m_Player->ProcessActionQueue(false));
  EXPECT_EQ(m_Player->PendingCount(), 0u);
  // The probe only carries the key for the lookup and is never queued, so it can live on the
  // stack.
  ActionRecord probe(ActionRecord::kLoaderComplete, 6, nullptr, 0);
  const PendingLoader* other = m_Player->LoaderOfRecord(&probe);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->complete);
  EXPECT_EQ(other->pending, 0);
  // A live loader's completion is handled and its pending count settles.
  EXPECT_TRUE(m_Player->PostLoaderComplete(6));
  EXPECT_EQ(m_Player->LoaderOfRecord(&probe)->pending, 1);
  EXPECT_TRUE(m_Player->ProcessActionQueue(false));
  EXPECT_TRUE(m_Player->LoaderOfRecord(&probe)->complete);
  EXPECT_EQ(m_Player->LoaderOfRecord(&probe)->pending, 0);
}

TEST_F(WispPlayerTick, ErrorsAbortByTheirCodeAndReachTheHostThroughTheMapping) {
  m_Player->ReportError(1);
  EXPECT_FALSE(m_Player->Aborted()) << "before the start code 1 becomes 9, not reported";
  EXPECT_EQ(m_Player->HostResult(), 0);
  StartPlaying();
  // Codes 12 and 7 set the host result without aborting, and a later code replaces an earlier one:
  // -1, then -32. Code 3 aborts, after which the result stays at -8.
  m_Player->ReportError(12);
  EXPECT_FALSE(m_Player->Aborted());
  EXPECT_EQ(m_Player->HostResult(), -1);
  m_Player->ReportError(7);
  EXPECT_EQ(m_Player->HostResult(), -32);
  m_Player->ReportError(3);
  EXPECT_TRUE(m_Player->Aborted());
  EXPECT_EQ(m_Player->HostResult(), -8);
  m_Player->ReportError(7);
  EXPECT_EQ(m_Player->HostResult(), -8) << "an aborted player reports nothing";
}

void LogArguments(ScriptCore*, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value&) {
  std::string text = "called with";
  for (u32 i = 0; i < count; ++i) text += std::string(" ") + arguments[i].GetStringText();
  g_Log->push_back(text);
}

TEST_F(WispPlayerTick, HostRequestsGoToAFramePlayAndCallRegisteredCallbacks) {
  StartPlaying();
  // Going to a frame also stops the clip, so the play request below has something to undo. "block
  // 3" is the block of frame 2, frames being counted from 0.
  ASSERT_TRUE(m_Player->QueueAction(new ActionRecord(ActionRecord::kGotoFrame, 2, nullptr, 0), false));
  EXPECT_TRUE(m_Player->ProcessActionQueue(false));
  EXPECT_EQ(m_Root->CurrentFrame(), 2);
  EXPECT_FALSE(m_Root->PlayFlags() & MovieClip::kPlaying);
  EXPECT_EQ(m_Log, (std::vector<std::string>{"block 3"})) << "the frame's actions ran at once";
  ASSERT_TRUE(m_Player->QueueAction(new ActionRecord(ActionRecord::kPlay, 0, nullptr, 0), false));
  EXPECT_TRUE(m_Player->ProcessActionQueue(false));
  EXPECT_TRUE(m_Root->PlayFlags() & MovieClip::kPlaying);

  ScriptObject* callback = m_Player->CreateObject();
  callback->SetNativeHandler(&LogArguments);
  // The last argument is the number of texts in data. The array and its strings come from the
  // context's allocator, and ownsData hands them to the record, so the test frees none of them.
  auto* call = new ActionRecord(ActionRecord::kHostCall, 0, callback, 2);
  callback->Release();  // the record holds its own count
  auto** texts = static_cast<char**>(m_Context.Allocate(2 * sizeof(char*)));
  texts[0] = Context::DuplicateString(&m_Context, "one");
  texts[1] = Context::DuplicateString(&m_Context, "two");
  call->data = texts;
  call->ownsData = 1;
  ASSERT_TRUE(m_Player->QueueAction(call, false));
  EXPECT_TRUE(m_Player->ProcessActionQueue(false));
  EXPECT_EQ(m_Log.back(), "called with one two");
}

TEST_F(WispPlayerTick, ARewindTakesEveryLevelBackToItsFirstFrameAndStopsIt) {
  StartPlaying();
  Tick(0);
  ASSERT_EQ(m_Root->CurrentFrame(), 1);
  // The rewind shows in the next tick, which spends its turn on returning to frame 0; the count of
  // advanced frames stays at 1.
  m_Player->Rewind();
  Tick(40);
  EXPECT_EQ(m_Root->CurrentFrame(), 0);
  EXPECT_FALSE(m_Root->PlayFlags() & MovieClip::kPlaying);
  EXPECT_EQ(m_Player->FramesAdvanced(), 1u) << "the tick after a rewind shows no new frame";
}

TEST_F(WispPlayerTick, AChildSpriteJoinsTheClipArrayAndPlaysOnAfterItsRootStops) {
  Replay([] { return SpriteMovie(1); });
  StartPlaying();
  MovieClip* child = ChildClip(1);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(m_List->ActiveClipCount(), 2u);
  EXPECT_EQ(m_List->ActiveClip(0), m_Root.get()) << "the root joined first";
  EXPECT_EQ(m_List->ActiveClip(1), child);
  EXPECT_EQ(child->CurrentFrame(), 0);
  const s32 frames[] = {1, 0, 1};
  const char* blocks[] = {"block 6", "block 5", "block 6"};
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "tick " << i);
    m_Log.clear();
    // The first advance is already due after StartPlaying; the later ones each need a full 40 ms.
    // The two-frame sprite goes from 0 to 1, back to 0 and to 1 again.
    Tick(i == 0 ? 0 : 40);
    EXPECT_EQ(child->CurrentFrame(), frames[i]);
    EXPECT_EQ(m_Log, (std::vector<std::string>{blocks[i]}));
  }
  EXPECT_FALSE(m_Root->PlayFlags() & MovieClip::kPlaying) << "the one-frame root stopped at its End";
  EXPECT_EQ(m_List->ActiveClipCount(), 2u) << "each clip joins once";
}

TEST_F(WispPlayerTick, AChildRemovedByItsParentsFrameLeavesTheClipArrayBeforeItsTurn) {
  Replay([] { return SpriteMovie(2); });
  StartPlaying();
  ASSERT_NE(ChildClip(1), nullptr);
  ASSERT_EQ(m_List->ActiveClipCount(), 2u);
  m_Log.clear();
  Tick(0);  // the root's second frame removes the child, which comes after it in the array
  EXPECT_EQ(m_Root->CurrentFrame(), 1);
  EXPECT_EQ(ChildClip(1), nullptr);
  EXPECT_EQ(m_List->ActiveClipCount(), 1u);
  EXPECT_TRUE(m_Log.empty()) << "the removed child ran no frame";
  Tick(40);  // the root loops and places a new child, which waits for the next tick
  MovieClip* child = ChildClip(1);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->CurrentFrame(), 0);
  EXPECT_EQ(m_List->ActiveClipCount(), 2u);
  Tick(40);
  EXPECT_EQ(ChildClip(1), nullptr) << "removed again at the root's second frame";
}

TEST_F(WispPlayerTick, AMoviesFirstFrameActionsRunAtOnce) {
  StartPlaying();
  // The log was emptied by StartPlaying and no Tick follows, so "block 1" comes from this call,
  // which also leaves no context behind.
  EXPECT_TRUE(m_Player->RunMovieActions(m_Root.get()));
  EXPECT_EQ(m_Log, (std::vector<std::string>{"block 1"}));
  EXPECT_EQ(m_List->ContextCount(), 0u);
}

TEST_F(WispPlayerTick, UrgentQueuesPutInitActionsBeforeLoadEventsBeforeFrameActions) {
  StartPlaying();
  static const u8 block[] = {0};
  // Stands for a frame script that is interrupted: its context holds the frame action queue and
  // lies at the bottom of the stack.
  auto* running = new ActionContext(m_Player.get());
  running->SetQueue(&m_List->ActionQueue(), false);
  m_List->PushContext(running);
  // Filled in the opposite order to the one expected, so the result depends on the queue and not
  // on the order of appending. The context on top runs first: init, then load, then the
  // interrupted one.
  m_List->LoadQueue().Append(nullptr, 0, m_Root.get(), 0, nullptr, 0);
  m_List->InitQueue().Append(block, 0, m_Root.get(), -1, nullptr, 1);
  m_Player->RunUrgentQueues();
  ASSERT_EQ(m_List->ContextCount(), 3u);
  EXPECT_EQ(m_List->TopContext()->Queue(), &m_List->InitQueue());
  EXPECT_EQ(m_List->TopContext()->next->Queue(), &m_List->LoadQueue());
  // The contexts and queued items are dropped here, before teardown destroys the clip they were
  // queued for.
  m_List->ClearContexts();
  m_List->AbortActions();
}

class FakeSoundHost : public SlotSoundHost {
 public:
  // The handle only has to be non-null; PlaySound ignores it.
  s32 CreateEventSound(const u8*, u32, void** handle, MovieClip*) override {
    *handle = this;
    return 1;
  }
  s32 PlaySound(void*, s32 loops, double) override { return static_cast<s32>(loops); }
};

TEST_F(WispPlayerTick, DestroyingTheOwnerClipLeavesTheSoundPlayingWithoutOwner) {
  StartPlaying();
  FakeSoundHost host;
  m_Player->SetSoundHost(&host);
  SoundRecord sound;
  sound.kind = -1;
  EXPECT_EQ(m_Player->Sounds().Play(&sound, 0, m_Root.get(), 0.0), 1);
  ASSERT_EQ(sound.owner, m_Root.get());
  m_Root.reset();
  EXPECT_EQ(m_Player->Sounds().Current(), &sound);
  EXPECT_EQ(sound.playing, 1);
  EXPECT_EQ(sound.owner, nullptr);
  // The sound record is a local of this test while the player lives on until TearDown, so the
  // player must let go of it first.
  m_Player->Sounds().StopCurrent();
}

}  // namespace
}  // namespace Wisp
