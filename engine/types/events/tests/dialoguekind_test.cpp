// The dialogue kind and the listener hub: the block after the keys (a legacy script-instance
// record refuses the set), lines announced to the dialogue listeners with their repeat flag
// and speaker, the binding raised with its parameter block, text records from the installed
// loader freed once, and removals deferred while the hub broadcasts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/anim/evemodifier.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/ai/aidata.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/ai/storedtrigger.h"
#include "engine/script/scriptmodel.h"
#include "engine/types/events/dialoguekind.h"
#include "engine/types/events/dialoguelistenerhub.h"
#include "engine/types/events/tests/startkindsfixture.h"

namespace dialoguekindtest {

constexpr u32 kSetKey = 0x00900121;
constexpr u32 kTextKey = 0x00A00121;
// The trigger record of an empty binding: its id and a length of 0.
constexpr const char* kEmptyTrigger = " 0 0 0";

// A kind-21 track of two lines (the first by speaker 1 with text record textKey) and the
// block words given (mode, lineFlags, ...).
std::string DialogueSet(const std::string& block, u32 textKey = 0) {
  return "trackset\ntick 0.0166666667\ntrack 21\nkey 30\nword " + std::to_string(textKey) +
         " 1\nkey 30\nword 0 0\nkey 0\nword 0 0\nblock " + block + "\n";
}

struct Line {
  u32 key, repeat;
  f32 time, duration;
  GameObject* speaker;
  u32 reserved;
};
std::vector<Line> g_Lines;

void NoteLine(void*, const u32* key, u32 repeat, f32 time, f32 duration, GameObject* speaker, u32 reserved) {
  g_Lines.push_back({*key, repeat, time, duration, speaker, reserved});
}

std::vector<std::vector<u32>> g_Blocks;
s32 NoteBlock(void*, const ai::TypedReference& argument) {
  const auto* stock = static_cast<const ScriptStock*>(argument.data);
  f32 duration;
  std::memcpy(&duration, &stock->words[5], 4);
  g_Blocks.push_back({stock->words[0], stock->words[1], static_cast<u32>(duration), stock->words[6], argument.size,
                      argument.classId});
  return 0;
}

u32 g_TextsMade = 0, g_TextsFreed = 0;
void* LoadText(loa::RequestSlot* slot) {
  ++g_TextsMade;
  auto* record = new u32[2];
  record[0] = slot->key + 1;  // the line's key
  record[1] = 0;
  return record;
}
void FreeText(void* record) {
  ++g_TextsFreed;
  delete[] static_cast<u32*>(record);
}

class DialogueKindTest : public StartKindsFixture {
 protected:
  void SetUp() override {
    StartKindsFixture::SetUp();
    g_Lines.clear();
    g_Blocks.clear();
    g_TextsMade = g_TextsFreed = 0;
    ASSERT_TRUE(DialogueListenerHub::Get().Add(&NoteLine, nullptr, DialogueListenerHub::kDialogueLines));
  }
  void TearDown() override {
    DialogueListenerHub::Get().Clear();
    SetDialogueTextLoader(nullptr, nullptr);
    StartKindsFixture::TearDown();
  }
};

TEST_F(DialogueKindTest, TheBlockAfterTheKeysIsReadAndALegacyScriptInstanceRefusesTheSet) {
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order[0] ? "big-endian" : "little-endian");
    std::string source = DialogueSet(std::string("0 0x3") + kEmptyTrigger);
    source.insert(9, order);
    EventTrackSet* set = Load(kSetKey + (order[0] ? 1 : 0), source);
    ASSERT_NE(set, nullptr);
    auto* track = dynamic_cast<DialogueTrack*>(set->tracks[0]);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->keys[0].speaker, 1u);
    ASSERT_NE(track->binding, nullptr);
    // Bit 0x1 is cleared when read, then set by the registration at resolve.
    EXPECT_EQ(track->lineFlags, DialogueTrack::kFixedDuration | DialogueTrack::kBindingRegistered);
  }
  // Mode 1 without a script instance: its two words are skipped.
  EXPECT_NE(Load(kSetKey + 2, DialogueSet(std::string("1 0 0 0x1234") + kEmptyTrigger)), nullptr);
  EXPECT_EQ(Load(kSetKey + 3, DialogueSet(std::string("1 0 5 0x1234") + kEmptyTrigger)), nullptr);
  // A binding chunk longer than the file.
  EXPECT_EQ(Load(kSetKey + 4, DialogueSet("0 0 0 0 64")), nullptr);
}

TEST_F(DialogueKindTest, ListenersSeeEachLineWithItsRepeatFlagAndTheBindingItsBlock) {
  for (u32 lineFlags : {0u, DialogueTrack::kFixedDuration}) {
    SCOPED_TRACE(lineFlags);
    g_Lines.clear();
    g_Blocks.clear();
    EventTrackSet* set = Load(kSetKey + lineFlags, DialogueSet(std::to_string(0) + " " + std::to_string(lineFlags) +
                                                                 kEmptyTrigger));
    ASSERT_NE(set, nullptr);
    auto* track = static_cast<DialogueTrack*>(set->tracks[0]);
    AiNativeModifier target;
    const ai::Operation operation{0x21, &NoteBlock};
    track->binding->Bind(&operation, &target);
    track->binding->m_fileBuffer.data = mem::AllocatorAlloc(4, 8);
    track->binding->m_fileBuffer.count = track->binding->m_fileBuffer.capacity = 4;
    GameObject* owner = MakeObject();
    GameObject* speaker = MakeObject();
    EveEffectList targets;
    ASSERT_NE(targets.Append(1, EveEffect::kObject, Keel::ToRef32(speaker)), nullptr);
    EventTrackPlayer* player = Play(set, owner, &targets);
    player->Advance(0.1f);
    player->Advance(0.1f);
    ASSERT_EQ(g_Lines.size(), 2u);
    // No text loader: the empty line key. The first time and again inside the segment.
    EXPECT_EQ(g_Lines[0].key, 0u);
    EXPECT_EQ(g_Lines[0].repeat, 0u);
    EXPECT_EQ(g_Lines[1].repeat, 1u);
    EXPECT_NEAR(g_Lines[0].time, 0.1f, 1e-6f);
    EXPECT_NEAR(g_Lines[1].time, 0.2f, 1e-6f);
    EXPECT_NEAR(g_Lines[0].duration, 0.5f, 1e-6f);
    EXPECT_EQ(g_Lines[0].speaker, speaker);
    EXPECT_EQ(g_Lines[0].reserved, 0u);
    // The block: line key, 0, ..., the duration (fixed with 0x2), 0; 140 bytes of its class.
    ASSERT_EQ(g_Blocks.size(), 2u);
    const u32 duration = lineFlags ? DialogueTrack::kLineDuration : 0;  // 0.5 s truncated
    EXPECT_EQ(g_Blocks[0], (std::vector<u32>{0, 0, duration, 0, 140, DialogueTrack::kBlockClass}));
    // The step that leaves the segment announces its line once more, then the second key's,
    // whose speaker, 0, is not in the list.
    player->Advance(0.4f);
    ASSERT_EQ(g_Lines.size(), 4u);
    EXPECT_EQ(g_Lines[2].speaker, speaker);
    EXPECT_EQ(g_Lines[3].repeat, 0u);
    EXPECT_EQ(g_Lines[3].speaker, nullptr);
    player->Release();
  }
}

TEST_F(DialogueKindTest, TextRecordsComeFromTheInstalledLoaderAndAreFreedOnce) {
  SetDialogueTextLoader(&LoadText, &FreeText);
  ASSERT_TRUE(Write(kSetKey, DialogueSet(std::string("0 0") + kEmptyTrigger, kTextKey)));
  ASSERT_TRUE(Write(kSetKey + 1, DialogueSet(std::string("0 0") + kEmptyTrigger, kTextKey)));
  EventTrackSet* set = Load(kSetKey);
  ASSERT_NE(Load(kSetKey + 1), nullptr);  // a second set sharing the record
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(g_TextsMade, 1u);
  GameObject* owner = MakeObject();
  Play(set, owner)->Advance(0.1f);
  ASSERT_EQ(g_Lines.size(), 1u);
  EXPECT_EQ(g_Lines[0].key, kTextKey + 1);
  for (EventTrackPlayer* p : players) delete p;
  players.clear();
  for (EventTrackSet* s : sets) s->Release();
  sets.clear();
  EXPECT_EQ(g_TextsFreed, 1u);
}

struct Remover {
  DialogueListenerHub* hub;
  u32 calls = 0;
};
void RemoveSelf(void* context, const u32*, u32, f32, f32, GameObject*, u32) {
  auto* remover = static_cast<Remover*>(context);
  ++remover->calls;
  remover->hub->Remove(&RemoveSelf, context);
  remover->hub->Remove(&NoteLine, nullptr);
}

TEST(DialogueListenerHub, OnlyDialogueListenersHearAndRemovalsWaitForTheBroadcastToEnd) {
  DialogueListenerHub hub;
  Remover remover{&hub};
  g_Lines.clear();
  ASSERT_TRUE(hub.Add(&RemoveSelf, &remover, DialogueListenerHub::kDialogueLines | 0x1));
  ASSERT_TRUE(hub.Add(&NoteLine, nullptr, DialogueListenerHub::kDialogueLines));
  ASSERT_TRUE(hub.Add(&NoteLine, &remover, 0x1));  // another kind of announcement
  const u32 line = 7;
  hub.Broadcast(&line, 0, 0.5f, 1.0f, nullptr, 0);
  // The first listener removed itself and the second: the second is not called after it.
  EXPECT_EQ(remover.calls, 1u);
  EXPECT_TRUE(g_Lines.empty());
  EXPECT_EQ(hub.Count(), 1u);
  hub.Broadcast(&line, 0, 0.5f, 1.0f, nullptr, 0);
  EXPECT_EQ(remover.calls, 1u);
  EXPECT_TRUE(g_Lines.empty());
}

}  // namespace dialoguekindtest
