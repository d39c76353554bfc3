// Event actions: their reader (kinds, file versions, byte order, refusals), triggering
// through the mask with sound banks on an owner, shared action objects and the purge of
// running records.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "engine/anim/events/eventaction.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/stream/streamwriter.h"
#include "engine/types/sound/soundbank.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "slib/script/soundscript.h"

namespace {

// The words as a stream of the given byte order, read back through a reader of that order.
struct EventWords {
  EventWords(std::vector<u32> words, bool bigEndian) : reader(&stream, bigEndian) {
    StreamWriter(&stream, bigEndian).WriteU32Array(words.data(), static_cast<u32>(words.size()));
    stream.Seek(0);
  }
  GrowableMemoryStream stream;
  StreamReader reader;
};

TEST(EventActionLoad, KindsVersionsAndByteOrder) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    EventAction a;
    EventWords sound({7, 8, 0xF, EventAction::kKindSound, 2, 5, 1, 9, 0xAA}, bigEndian);
    ASSERT_TRUE(a.Load(sound.reader, {34}));
    EXPECT_EQ(7u, a.firstWord);
    EXPECT_EQ(8u, a.secondWord);
    EXPECT_EQ(0xFu, a.mask);
    auto* s = dynamic_cast<SoundEventAction*>(a.action.get());
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(2u, s->bankOccurrence);
    EXPECT_EQ(5u, s->soundItem);
    EXPECT_EQ(1u, s->subSound);
    EXPECT_EQ(9u, s->attachment);
    EXPECT_EQ(32u, sound.stream.Tell());  // the word after the action is not read

    // Version 33 stores no sound item.
    EventWords old({0, 0, 1, EventAction::kKindSound, 2, 1, 9}, bigEndian);
    ASSERT_TRUE(a.Load(old.reader, {33}));
    s = dynamic_cast<SoundEventAction*>(a.action.get());
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0u, s->soundItem);
    EXPECT_EQ(1u, s->subSound);
    EXPECT_EQ(9u, s->attachment);

    EventWords inert({0, 0, 1, EventAction::kKindInert, 0x12345678}, bigEndian);
    ASSERT_TRUE(a.Load(inert.reader, {34}));
    auto* i = dynamic_cast<InertEventAction*>(a.action.get());
    ASSERT_NE(nullptr, i);
    EXPECT_EQ(0x12345678u, i->value);
  }
}

TEST(EventActionLoad, UnknownKindsAndShortStreamsAreRefused) {
  struct Case {
    const char* name;
    std::vector<u32> words;
  };
  const Case cases[] = {
      {"kind 2", {0, 0, 1, 2, 0, 0, 0, 0}},
      {"kind 0xFFFFFFFF", {0, 0, 1, 0xFFFFFFFFu, 0}},
      {"header cut short", {0, 0, 1}},
      {"inert payload missing", {0, 0, 1, 0}},
      {"sound payload cut short", {0, 0, 1, 1, 2, 5, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventAction a;
    EventWords good({0, 0, 1, 0, 4}, false);
    ASSERT_TRUE(a.Load(good.reader, {34}));
    EventWords bad(c.words, false);
    EXPECT_FALSE(a.Load(bad.reader, {34}));
    EXPECT_EQ(nullptr, a.action);  // the earlier object is gone, none replaces it
  }
}

TEST(EventActionRecord, ACopyKeepsTheSharedObjectAlive) {
  auto first = std::make_unique<EventAction>();
  EventWords words({1, 2, 3, EventAction::kKindInert, 77}, false);
  ASSERT_TRUE(first->Load(words.reader, {34}));
  std::weak_ptr<EventActionBase> object = first->action;
  EventAction copy(*first);
  EXPECT_EQ(first->action, copy.action);
  EXPECT_EQ(3u, copy.mask);
  first.reset();
  ASSERT_FALSE(object.expired());
  EXPECT_EQ(77u, static_cast<InertEventAction*>(copy.action.get())->value);
  // Assigning another record releases the object held before.
  copy = EventAction{};
  EXPECT_TRUE(object.expired());
}

// An owner with two sound banks: bank 0 has one item of one sub-sound, bank 1 two items,
// the second of which has sub-sounds 0 and 1.
class SoundActionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    SLib::SoundScriptInterface::StopAll();
    banks[0].SetItems(bank0Items, 1);
    banks[1].SetItems(bank1Items, 2);
    for (SoundBankModifier& bank : banks) {
      bank.owner = &owner;
      ASSERT_TRUE(owner.InsertModifier(&bank));
    }
  }
  void TearDown() override {
    SLib::SoundScriptInterface::StopAll();
    for (SoundBankModifier& bank : banks) owner.RemoveModifier(&bank);
  }
  static SoundEventAction Action(u32 bank, u32 item, u32 subSound, u32 attachment) {
    SoundEventAction a;
    a.bankOccurrence = bank;
    a.soundItem = item;
    a.subSound = subSound;
    a.attachment = attachment;
    return a;
  }
  static EventAction Record(u32 mask, const SoundEventAction& a) {
    EventAction r;
    r.mask = mask;
    r.kind = EventAction::kKindSound;
    r.action = std::make_shared<SoundEventAction>(a);
    return r;
  }
  // The instances playing now, as (sound, owner, attachment).
  static std::vector<std::tuple<SLib::Sound*, void*, u32>> Playing(u32 firstHandle, u32 lastHandle) {
    std::vector<std::tuple<SLib::Sound*, void*, u32>> out;
    for (u32 h = firstHandle; h <= lastHandle; ++h)
      if (SLib::ScriptSoundInstance* i = SLib::SoundScriptInterface::FindInstance(h)) out.emplace_back(i->sound, i->owner, i->attachment);
    return out;
  }

  SLib::Sound sounds[4] = {{0}, {1}, {2}, {3}};
  SLib::Sound* const bank0Sounds[1] = {&sounds[0]};
  SLib::Sound* const bank1Item0Sounds[1] = {&sounds[1]};
  SLib::Sound* const bank1Item1Sounds[2] = {&sounds[2], &sounds[3]};
  const SLib::ScriptSoundDescriptor bank0Item = {1, bank0Sounds};
  const SLib::ScriptSoundDescriptor bank1Item0 = {1, bank1Item0Sounds};
  const SLib::ScriptSoundDescriptor bank1Item1 = {2, bank1Item1Sounds};
  const SLib::ScriptSoundDescriptor* const bank0Items[1] = {&bank0Item};
  const SLib::ScriptSoundDescriptor* const bank1Items[2] = {&bank1Item0, &bank1Item1};
  SoundBankModifier banks[2];
  GameObject owner;
  GameObject other;
};

TEST_F(SoundActionTest, APlayAttachesTheInstanceToTheOwnerAndAStopStopsOnlyTheOwnersInstances) {
  const u32 first = SLib::SoundScriptInterface::StartedCount() + 1;
  const EventAction record = Record(0x3, Action(1, 1, 1, 7));
  record.Trigger(SoundEventAction::kFlagPlay, &owner);
  ASSERT_EQ(1u, SLib::SoundScriptInterface::PlayingCount());
  SLib::ScriptSoundInstance* played = SLib::SoundScriptInterface::FindInstance(first);
  ASSERT_NE(nullptr, played);
  EXPECT_EQ(&sounds[3], played->sound);  // bank 1, item 1, sub-sound 1
  EXPECT_EQ(&owner, played->owner);
  EXPECT_EQ(7u, played->attachment);

  // The same sound for another owner, another sound for this one: both outlive the stop.
  const u32 otherHandle = SLib::SoundScriptInterface::Play(&sounds[3], 0, &other);
  Record(0x3, Action(1, 1, 0, 4)).Trigger(SoundEventAction::kFlagPlay, &owner);
  record.Trigger(SoundEventAction::kFlagStop, &owner);
  const u32 last = SLib::SoundScriptInterface::StartedCount();  // handles are given in order
  using Entry = std::tuple<SLib::Sound*, void*, u32>;
  EXPECT_EQ((std::vector<Entry>{{&sounds[3], &other, 0}, {&sounds[2], &owner, 4}}), Playing(first, last));
  EXPECT_NE(nullptr, SLib::SoundScriptInterface::FindInstance(otherHandle));
}

TEST_F(SoundActionTest, TheMaskAndTheFlagBitsDecideWhatRuns) {
  struct Case {
    const char* name;
    u32 mask;
    u32 flags;
    u32 playingAfter;  // one instance of the action's sound plays before
  };
  const Case cases[] = {
      {"mask 0, play", 0, 1, 1},         {"mask 0, stop", 0, 2, 1},       {"mask 0, both", 0, 3, 1},
      {"play and stop: plays", 3, 3, 2}, {"stop", 3, 2, 0},               {"neither bit", 3, 4, 1},
      {"stop masked off", 1, 2, 1},      {"play masked off", 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SLib::SoundScriptInterface::StopAll();
    SLib::SoundScriptInterface::Play(&sounds[0], 0, &owner);
    Record(c.mask, Action(0, 0, 0, 1)).Trigger(c.flags, &owner);
    EXPECT_EQ(c.playingAfter, SLib::SoundScriptInterface::PlayingCount());
  }
}

TEST_F(SoundActionTest, AMissingBankItemOrSubSoundPlaysAndStopsNothing) {
  const SoundEventAction missing[] = {Action(2, 0, 0, 1), Action(0, 1, 0, 1), Action(1, 1, 2, 1),
                                      Action(1, 0xFFFFFFFFu, 0, 1)};
  for (const SoundEventAction& a : missing) {
    SLib::SoundScriptInterface::StopAll();
    SLib::SoundScriptInterface::Play(&sounds[0], 0, &owner);
    const EventAction record = Record(3, a);
    record.Trigger(SoundEventAction::kFlagPlay, &owner);
    record.Trigger(SoundEventAction::kFlagStop, &owner);
    EXPECT_EQ(1u, SLib::SoundScriptInterface::PlayingCount());
  }
  // A type-22 modifier that is no sound bank has no items.
  GameObject plain;
  Modifier bank;
  bank.typeIndex = SoundBankModifier::kType;
  bank.owner = &plain;
  ASSERT_TRUE(plain.InsertModifier(&bank));
  Record(3, Action(0, 0, 0, 1)).Trigger(SoundEventAction::kFlagPlay, &plain);
  EXPECT_EQ(1u, SLib::SoundScriptInterface::PlayingCount());
  plain.RemoveModifier(&bank);
}

TEST(RunningEventActions, PurgeZeroesEveryMarkerAndDeletesTheFinishedOnes) {
  EventAction key;
  key.action = std::make_shared<InertEventAction>();
  // Finished records at the front, in the middle and at the end, so that finished records
  // are moved into freed places and must be examined there.
  const bool finished[] = {true, false, true, false, true, true};
  PointerArray records;
  std::vector<RunningEventAction*> kept;
  for (u32 i = 0; i < 6; ++i) {
    auto* r = new RunningEventAction(key, i);
    EXPECT_EQ(1.0f, r->startMarker);
    EXPECT_EQ(-1, r->spare[0]);
    EXPECT_EQ(-1, r->spare[1]);
    if (finished[i]) r->flags |= RunningEventAction::kFinished;
    else kept.push_back(r);
    ASSERT_TRUE(RunningEventActions::Add(records, r));
  }
  EXPECT_EQ(7, key.action.use_count());
  RunningEventActions::Purge(records);
  ASSERT_EQ(2u, records.Count());
  EXPECT_EQ(3, key.action.use_count());  // the finished records let go of the object
  std::vector<u32> values;
  for (u32 i = 0; i < records.Count(); ++i) {
    auto* r = static_cast<RunningEventAction*>(records[i]);
    EXPECT_EQ(0.0f, r->startMarker);
    values.push_back(r->value);
  }
  EXPECT_EQ((std::vector<u32>{3, 1}), values);
  for (RunningEventAction* r : kept) delete r;
}

}  // namespace
