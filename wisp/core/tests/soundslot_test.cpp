// The sound slot over a fake host and player: remembered creation failures, the loop
// count, completions and the error report of a sound that ended with an error, the format
// codes and their capability bits.
#include <gtest/gtest.h>

#include <vector>

#include "wisp/core/soundslot.h"
#include "wisp/core/value.h"
#include "wisp/port/hosterrors.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

// Stands in for the sound output. Each creation is counted and each loop count passed to a play
// call is recorded, so a test can tell whether the slot asked the host again and what it passed
// on.
class SoundTestHost : public SlotSoundHost {
 public:
  // The handle is written only for a positive result, so a failed creation leaves the caller's
  // handle untouched.
  s32 CreateEventSound(const u8*, u32, void** handle, MovieClip*) override {
    ++creates;
    if (createResult > 0) *handle = this;
    return createResult;
  }
  s32 PlaySound(void*, s32 loops, double) override {
    playedLoops.push_back(loops);
    return 1;
  }
  // Streams and event sounds append to the same list, so it also shows the order of the play
  // calls.
  s32 PlayStream(const u8*, u32, s32 loops) override {
    playedLoops.push_back(loops);
    return streamResult;
  }
  s32 createResult = 1;
  s32 streamResult = kStreamPlayResult;
  u32 creates = 0;
  std::vector<s32> playedLoops;
};

// Connects the slot to the fake host and keeps what the slot reports. Error codes go through the
// real HostApi mapping, so code 7 comes back as -32.
class SoundTestPlayer : public SoundSlotPlayer {
 public:
  s32 ReportSoundError(s32 code) override {
    errors.push_back(code);
    return HostApi::ErrorResult(code);
  }
  void CompleteSound(ScriptObject* completion) override { completions.push_back(completion); }
  void SetSoundCapabilities(u32 bits) override { capabilities |= bits; }
  SlotSoundHost* GetSoundHost() override { return &host; }
  Context* GetSoundHeap() override { return &context; }
  SoundTestHost host;
  Context context;
  std::vector<s32> errors;
  std::vector<ScriptObject*> completions;
  u32 capabilities = 0;
};

class WispSoundSlot : public Testing::ToolHooks {
 protected:
  // The player must be declared before the slot, which is built with its address and destroyed
  // first.
  SoundTestPlayer m_Player;
  SoundSlot m_Slot{&m_Player};
};

TEST_F(WispSoundSlot, AFailedCreationIsAnsweredAgainWithoutAskingTheHost) {
  struct Case {
    s32 created;
    s16 answer;
    std::vector<s32> errors;
  };
  const Case cases[] = {
      {-5, -5, {}},
      {-3, -3, {}},
      {-2, -32, {7}},  // reported as a sound error through the mapping
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created);
    // Each row needs a fresh player and slot, since the creation count and error list are compared
    // as totals.
    SoundTestPlayer player;
    SoundSlot slot(&player);
    player.host.createResult = c.created;
    SoundRecord sound;
    sound.kind = -1;
    EXPECT_EQ(slot.Play(&sound, 1, nullptr, 0.0), c.answer);
    EXPECT_EQ(sound.lastResult, c.created);
    // For the -2 row the two answers differ: the first Play gives the mapped -32, the second the
    // raw -2, and the error list still holds a single 7.
    EXPECT_EQ(slot.Play(&sound, 1, nullptr, 0.0), c.created) << "the stored result, not retried";
    EXPECT_EQ(player.host.creates, 1u);
    EXPECT_EQ(player.errors, c.errors);
    EXPECT_EQ(slot.Current(), nullptr);
  }
}

TEST_F(WispSoundSlot, LoopsOfZeroOrLessPlayOnceAndNothingToPlayAnswersZero) {
  SoundRecord event;
  event.kind = -1;
  SoundRecord stream;
  stream.kind = 1;
  SoundRecord none;
  for (s32 loops : {0, -4, 3}) {
    EXPECT_EQ(m_Slot.Play(&event, loops, nullptr, 0.0), 1);
    EXPECT_EQ(m_Slot.Play(&stream, loops, nullptr, 0.0), SlotSoundHost::kStreamPlayResult);
  }
  // Each pass plays the event, then the stream: 0 and -4 both become 1, while 3 passes unchanged.
  EXPECT_EQ(m_Player.host.playedLoops, (std::vector<s32>{1, 1, 1, 1, 3, 3}));
  EXPECT_EQ(m_Player.host.creates, 1u) << "created once, then played through its handle";
  EXPECT_EQ(m_Slot.Play(&none, 1, nullptr, 0.0), 0);
  // Playing the empty record leaves the earlier stream current.
  EXPECT_EQ(m_Slot.Current(), &stream);
  // 0xFFFE is -2 as a signed 16-bit number, and the answer matches that of a creation that failed
  // with -2.
  m_Player.host.streamResult = 0xFFFE;
  EXPECT_EQ(m_Slot.Play(&stream, 1, nullptr, 0.0), -32) << "a refused stream reports a sound error";
}

TEST_F(WispSoundSlot, EndedSoundsHandTheirCompletionOnAndAnErrorEndReportsCode7) {
  SoundRecord sound;
  sound.kind = -1;
  ScriptObject completion;  // never counted down to zero here
  // The object lives on the stack, so this extra count keeps the release in StopCurrent from being
  // the last.
  completion.AddRef();
  EXPECT_EQ(m_Slot.Play(&sound, 1, nullptr, 0.0), 1);
  sound.SetCompletion(&completion);
  // Status 3 hands nothing on. Statuses 1 and 2 each do, so the same object arrives twice: the
  // sound keeps its completion until StopCurrent.
  m_Slot.Notify(&m_Player, 3);
  EXPECT_TRUE(m_Player.completions.empty());
  m_Slot.Notify(&m_Player, 1);
  m_Slot.Notify(&m_Player, 2);
  EXPECT_EQ(m_Player.completions, (std::vector<ScriptObject*>{&completion, &completion}));
  EXPECT_EQ(m_Player.errors, (std::vector<s32>{7}));
  m_Slot.StopCurrent();
  EXPECT_EQ(sound.completion, nullptr) << "stopping releases the completion object";
  EXPECT_EQ(sound.playing, 0);
  EXPECT_EQ(m_Slot.Current(), nullptr);
}

TEST_F(WispSoundSlot, FormatCodesSetTheCapabilityBitsOfTheirClasses) {
  const u32 codes[] = {0x10001, 0x20002, 0x30000, 0x70000, 0x80050000};
  // The five codes give 1 + 4 + 2 + 16 = 23, and the player receives the same bits.
  EXPECT_EQ(m_Slot.SetFormats(&m_Player, 5, codes), 1u | 4u | 2u | 16u);
  EXPECT_EQ(m_Slot.FormatCount(), 5u);
  EXPECT_EQ(m_Slot.Formats()[3], 0x70000u) << "codes of other classes are kept";
  EXPECT_EQ(m_Player.capabilities, 23u);
  m_Slot.FreeFormats();
  EXPECT_EQ(m_Slot.FormatCount(), 0u);
}

TEST(WispHostErrors, PlayerErrorCodesMapToHostResults) {
  // Codes 5 and 12 share -1, so a result can't always be turned back into its code.
  const s32 table[][2] = {{0, 0},  {1, -2},  {2, -7},   {3, -8}, {4, -30}, {5, -1},  {6, -10},
                          {7, -32}, {8, -11}, {9, -3}, {10, -37}, {11, -4}, {12, -1}, {13, -29}};
  for (const auto& row : table) EXPECT_EQ(HostApi::ErrorResult(row[0]), row[1]) << row[0];
  // Starting from a nonzero value shows that code 0 leaves the stored result alone instead of
  // clearing it.
  s32 stored = 5;
  EXPECT_EQ(HostApi::ReportError(&stored, 0), 0);
  EXPECT_EQ(stored, 5) << "code 0 reports nothing";
  EXPECT_EQ(HostApi::ReportError(&stored, 7), -32);
  EXPECT_EQ(stored, -32);
}

}  // namespace
}  // namespace Wisp
