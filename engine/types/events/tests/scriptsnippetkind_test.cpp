// The script-snippet kind: code read with its word count checked, linked at resolve, run with
// the state's target as the current object from past the snippet preamble, and the machine's
// frames, registers and stacks left as they were, also when the snippet runs inside another
// script or faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/types/events/scriptsnippetkind.h"
#include "engine/types/events/tests/startkindsfixture.h"

namespace scriptsnippetkindtest {

constexpr u32 kSetKey = 0x00900131;
constexpr u32 kNoteId = ScriptLibraryFunctionId(0x7031);
constexpr u32 kFaultId = ScriptLibraryFunctionId(0x7032);

// What the note record saw, each time it ran.
struct Seen {
  GameObject* meObject;
  GameObject* targetObject;
  Modifier* meInstance;
  u32 frameIndex;
};
std::vector<Seen> g_Seen;

u8* Note(u8* node) {
  const ScriptVmContext* vm = ScriptVm::Context();
  g_Seen.push_back({vm->meObject, vm->targetObject, vm->meInstance, vm->frameIndex});
  ScriptStack::PushWord(0x5EE);  // something left on the stack
  return node + 8;
}
u8* FaultNow(u8*) {
  ScriptVm::Fault("test");
  return ScriptStatusResult(kScriptStatusStop);
}

// The script machine made with its keywords and the two test records.
class ScriptMachineFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    ASSERT_EQ(1, ScriptRegistry::Create());
    ASSERT_TRUE(ScriptKeyword::Register());
    for (auto [id, evaluate] : {std::pair<u32, ScriptEvaluator>{kNoteId, &Note}, {kFaultId, &FaultNow}}) {
      ScriptFunctionRecord record{};
      record.kind = kScriptKindFunction;
      record.name = "snippet test";
      record.evaluate = evaluate;
      record.id = id;
      ASSERT_TRUE(ScriptRegistry::Register(record));
    }
    ScriptVm::BeginInstance(nullptr, nullptr);
    ScriptStack::Reset();
    g_Seen.clear();
  }
  void TearDown() override {
    ScriptRegistry::Destroy();
    ScriptVm::ClearFault();
    WorldObjectsFixture::TearDown();
  }
  static u64 Index(u32 id) { return ScriptRegistry::IndexOf(id); }
};

using ScriptSnippetKindTest = StartKindsFixtureOf<ScriptMachineFixture>;

TEST_F(ScriptSnippetKindTest, CodeIsReadByItsCountAndAnOverlongCountRefusesTheSet) {
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order[0] ? "big-endian" : "little-endian");
    std::string source = "trackset\ntrack 1\nkey 10\nword 3 " + std::to_string(kNoteId) + " " +
                         std::to_string(kNoteId) + "\nkey 0\nword 0\n";
    source.insert(9, order);
    EventTrackSet* set = Load(kSetKey + (order[0] ? 1 : 0), source);
    ASSERT_NE(set, nullptr);
    auto* track = dynamic_cast<ScriptSnippetTrack*>(set->tracks[0]);
    ASSERT_NE(track, nullptr);
    const ScriptSnippetKey& key = track->keys[0];
    ASSERT_EQ(key.count, 3u);
    ASSERT_TRUE(key.linked);
    EXPECT_EQ(key.cells[0], 3u);
    EXPECT_EQ(key.cells[1], Index(kNoteId));
    EXPECT_EQ(key.cells[2], Index(kNoteId));
    EXPECT_EQ(key.cells[3], 0u);
    EXPECT_EQ(track->keys[1].cells, nullptr);  // no code
  }
  // A count of 1000 words where two follow.
  EXPECT_EQ(Load(kSetKey + 2, "trackset\ntrack 1\nkey 10\nword 1000 1 2\nkey 0\nword 0\n"), nullptr);
}

TEST_F(ScriptSnippetKindTest, ASnippetRunsWithTheStateTargetAsTheCurrentObject) {
  EventTrackSet* set = Load(kSetKey, "trackset\ntrack 1\nkey 10\nword 2 " + std::to_string(kNoteId) +
                                         "\nkey 0\nword 0\n");
  ASSERT_NE(set, nullptr);
  GameObject* owner = MakeObject();
  EventTrackPlayer* player = Play(set, owner);
  player->Advance(0.01f);
  ASSERT_EQ(g_Seen.size(), 1u);
  EXPECT_EQ(g_Seen[0].meObject, owner);
  EXPECT_EQ(g_Seen[0].targetObject, owner);
  EXPECT_EQ(g_Seen[0].meInstance, nullptr);
  EXPECT_EQ(g_Seen[0].frameIndex, 0u);
}

TEST_F(ScriptSnippetKindTest, ThePreambleIsSkippedAndItsModifierFormMakesTheTargetModifierCurrent) {
  GameObject* target = MakeObject();
  auto* modifier = Attach(target, new Modifier);
  const u64 note = Index(kNoteId), object = Index(ScriptSnippetKey::kPreambleId),
            instance = Index(ScriptSnippetKey::kModifierPreambleId);
  struct Case {
    const char* name;
    std::vector<u64> cells;
    size_t notes;
    bool withModifier;
  } cases[] = {
      // A note at cell 1 shows where the run started: cell 1 counts twice.
      {"no preamble", {3, note, note, 0}, 2, false},
      // From cell 4: two notes; from cell 1 it would end at cell 2 after one.
      {"object preamble", {6, note, 0, object, note, note, 0}, 2, false},
      {"object preamble after a pushed object", {5, note, note, object, note, 0}, 3, false},
      {"modifier preamble", {8, note, 0, object, note, 0, instance, note, 0}, 1, true},
      // The count says cell 6 is not there: the object preamble only.
      {"modifier preamble past the count", {6, note, 0, object, note, 0, instance, note, 0}, 1, false},
      // The count says cell 3 is not there: the run starts at cell 1 and ends at cell 2.
      {"short list", {3, note, 0, object, note, note, 0}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_Seen.clear();
    ScriptVm::ClearFault();
    ScriptSnippetTrack::Run(c.cells.data(), static_cast<u32>(c.cells[0]), target, modifier);
    ASSERT_EQ(g_Seen.size(), c.notes);
    if (c.notes == 3) continue;  // ran into the preamble's own nodes
    EXPECT_EQ(g_Seen[0].meObject, target);
    EXPECT_EQ(g_Seen[0].meInstance, c.withModifier ? modifier : nullptr);
  }
}

TEST_F(ScriptSnippetKindTest, TheScriptASnippetRunsInsideKeepsItsFramesRegistersStacksAndFault) {
  GameObject* target = MakeObject();
  GameObject* other = MakeObject();
  const std::vector<u64> cells = {3, Index(kNoteId), Index(kFaultId), 0};
  // Frames on the stack (3 in use) and in a heap block (6 in use).
  for (u32 frameIndex : {2u, 5u}) {
    SCOPED_TRACE(frameIndex);
    ScriptVmContext* vm = ScriptVm::Context();
    for (u32 i = 0; i <= frameIndex; ++i) {
      std::memset(static_cast<void*>(&vm->frames[i]), static_cast<int>(0x40 + i), sizeof(ScriptFrame));
    }
    vm->frameIndex = frameIndex;
    vm->meObject = other;
    vm->targetObject = other;
    vm->targetInstance = 0x1234;
    vm->callbackEvent = 9;
    ScriptStack::PushWord(1);
    const u32 bytes = ScriptStack::ByteTop(), count = ScriptStack::Count();
    std::vector<ScriptFrame> before(vm->frames, vm->frames + frameIndex + 1);
    g_Seen.clear();
    ASSERT_TRUE(ScriptSnippetTrack::Run(cells.data(), 3, target, nullptr));
    ASSERT_EQ(g_Seen.size(), 1u);
    EXPECT_EQ(g_Seen[0].meObject, target);
    EXPECT_EQ(vm->frameIndex, frameIndex);
    EXPECT_EQ(std::memcmp(before.data(), vm->frames, sizeof(ScriptFrame) * (frameIndex + 1)), 0);
    EXPECT_EQ(vm->meObject, other);
    EXPECT_EQ(vm->targetObject, other);
    EXPECT_EQ(vm->targetInstance, 0x1234u);
    EXPECT_EQ(vm->callbackEvent, 9u);
    EXPECT_EQ(ScriptStack::ByteTop(), bytes);
    EXPECT_EQ(ScriptStack::Count(), count);
    // The snippet's fault stopped the snippet only.
    EXPECT_FALSE(ScriptVm::Faulted());
  }
  // A machine already stopping its run runs no snippet.
  ScriptVm::Fault("outer");
  g_Seen.clear();
  EXPECT_FALSE(ScriptSnippetTrack::Run(cells.data(), 3, target, nullptr));
  EXPECT_TRUE(g_Seen.empty());
}

}  // namespace scriptsnippetkindtest
