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
#include "keel/memory/ref32.h"
#include "slib/core/instancetable.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/objects/soundobject.h"
#include "slib/services/ai.h"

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

// A sound played by an event action: a sound object of the test, over data of its own key.
class ActionSound final : public SLib::SoundObject {
 public:
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return -1; }
  SLib::WaveData* GetWaveData() override { return nullptr; }
  u32 GetActivity() override { return 1; }
  void Pause(u32) override {}
  void Resume() override {}
  u32 Init(SLib::EngineBase*, u32) override { return 1; }
};

class ActionSoundData final : public SLib::SoundData {
 public:
  explicit ActionSoundData(u32 soundKey) : SoundData(3) { key = soundKey; }
  s32 GetPriority() override { return 0; }
  SLib::WaveData* GetFirstWave() override { return nullptr; }
};

// An owner with two sound-bank modifiers: the first has one bank of one item, the second two
// banks, the second of which has items 0 and 1. The sounds' keys are 1 to 4.
class SoundActionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    SLib::SetFlags(SLib::kFlagNoEngine);
    engine = SLib::CreateEngine(6);
    ASSERT_NE(nullptr, engine);
    slib::ai_Implementation::s_ClassRecord.Register(&service, "slib::ai");
    SLib::SetSoundObjectClass(3, [](SLib::SoundData*) -> SLib::SoundObject* { return new ActionSound(); });
    for (u32 i = 0; i < 4; ++i) sounds[i] = new ActionSoundData(i + 1);
    Fill(bank00, {0});
    Fill(bank10, {1});
    Fill(bank11, {2, 3});
    modifiers[0].SetBanks(modifier0Banks, 1);
    modifiers[1].SetBanks(modifier1Banks, 2);
    for (SnkModifier& bank : modifiers) {
      bank.owner = &owner;
      ASSERT_TRUE(owner.InsertModifier(&bank));
    }
  }
  void TearDown() override {
    for (SnkModifier& bank : modifiers) owner.RemoveModifier(&bank);
    SLib::DestroyEngine();
    SLib::SetSoundObjectClass(3, nullptr);
    slib::ai_Implementation::s_ClassRecord.Unregister();
    SLib::ClearFlags();
    for (SLib::SoundBankResource* bank : {&bank00, &bank10, &bank11}) delete[] bank->items;
    for (ActionSoundData* sound : sounds) delete sound;
  }
  void Fill(SLib::SoundBankResource& bank, std::vector<u32> indexes) {
    bank.itemCount = static_cast<u32>(indexes.size());
    bank.items = new u32[indexes.size()];
    for (size_t i = 0; i < indexes.size(); ++i) bank.items[i] = Keel::ToRef32(sounds[indexes[i]]);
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
  // Plays sound i for the object, as the event actions attach their instances.
  void PlayFor(u32 i, GameObject* object) {
    u32 handle = 0;
    service.PlaySound(&handle, sounds[i], 0, nullptr, nullptr, nullptr);
    service.InstanceOwnerSet(handle, object, 1, 1, 0);
  }
  // Every sound released and gone.
  void StopAll() { engine->ReleaseAllInstances(); }
  // The sounds playing now (not asked to stop), as (key, parent, bone).
  std::vector<std::tuple<u32, void*, u32>> Playing() const {
    std::vector<std::tuple<u32, void*, u32>> out;
    const SLib::InstanceTable& table = engine->GetTable(512);
    for (u32 i = 0; i < table.Count(); ++i) {
      const SLib::SoundObject* object = table.Item(i);
      if (object->request != SLib::SoundObject::kRequestStop && object->state != SLib::SoundObject::kStateReleased)
        out.emplace_back(object->data->key, object->parent, object->positionBone);
    }
    return out;
  }

  SLib::Engine* engine = nullptr;
  slib::ai_Implementation service;
  ActionSoundData* sounds[4] = {};
  SLib::SoundBankResource bank00, bank10, bank11;
  SLib::SoundBankResource* const modifier0Banks[1] = {&bank00};
  SLib::SoundBankResource* const modifier1Banks[2] = {&bank10, &bank11};
  SnkModifier modifiers[2];
  GameObject owner;
  GameObject other;
};

TEST_F(SoundActionTest, APlayAttachesTheInstanceToTheOwnerAndAStopStopsOnlyTheOwnersInstances) {
  const EventAction record = Record(0x3, Action(1, 1, 1, 7));
  record.Trigger(SoundEventAction::kFlagPlay, &owner);
  using Entry = std::tuple<u32, void*, u32>;
  // Modifier 1, bank 1, item 1: key 4, following the owner at bone 7.
  EXPECT_EQ((std::vector<Entry>{{4, &owner, 7}}), Playing());

  // The same sound for another owner, another sound for this one: both outlive the stop.
  PlayFor(3, &other);
  Record(0x3, Action(1, 1, 0, 4)).Trigger(SoundEventAction::kFlagPlay, &owner);
  record.Trigger(SoundEventAction::kFlagStop, &owner);
  EXPECT_EQ((std::vector<Entry>{{4, &other, 0}, {3, &owner, 4}}), Playing());
}

TEST_F(SoundActionTest, TheMaskAndTheFlagBitsDecideWhatRuns) {
  struct Case {
    const char* name;
    u32 mask;
    u32 flags;
    size_t playingAfter;  // one instance of the action's sound plays before
  };
  const Case cases[] = {
      {"mask 0, play", 0, 1, 1},         {"mask 0, stop", 0, 2, 1},       {"mask 0, both", 0, 3, 1},
      {"play and stop: plays", 3, 3, 2}, {"stop", 3, 2, 0},               {"neither bit", 3, 4, 1},
      {"stop masked off", 1, 2, 1},      {"play masked off", 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopAll();
    PlayFor(0, &owner);
    Record(c.mask, Action(0, 0, 0, 1)).Trigger(c.flags, &owner);
    EXPECT_EQ(c.playingAfter, Playing().size());
  }
}

TEST_F(SoundActionTest, AMissingBankItemOrSubSoundPlaysAndStopsNothing) {
  const SoundEventAction missing[] = {Action(2, 0, 0, 1), Action(0, 1, 0, 1), Action(1, 1, 2, 1),
                                      Action(1, 0xFFFFFFFFu, 0, 1)};
  for (const SoundEventAction& a : missing) {
    StopAll();
    PlayFor(0, &owner);
    const EventAction record = Record(3, a);
    record.Trigger(SoundEventAction::kFlagPlay, &owner);
    record.Trigger(SoundEventAction::kFlagStop, &owner);
    EXPECT_EQ(1u, Playing().size());
  }
  // A type-22 modifier that is no sound bank has no banks.
  GameObject plain;
  Modifier bank;
  bank.typeIndex = SnkModifier::kType;
  bank.owner = &plain;
  ASSERT_TRUE(plain.InsertModifier(&bank));
  Record(3, Action(0, 0, 0, 1)).Trigger(SoundEventAction::kFlagPlay, &plain);
  EXPECT_EQ(1u, Playing().size());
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
