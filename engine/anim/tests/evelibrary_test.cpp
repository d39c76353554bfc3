// The EVE_ script library over an event object's player: its registration, the functions that
// visit all tracks or one, the label seek, the frame number and the functions kept for old
// scripts, and what they do without a set, outside the set or on another modifier.
#include <gtest/gtest.h>

#include <string>

#include "engine/anim/evelibrary.h"
#include "engine/anim/evemodifier.h"
#include "engine/anim/events/tests/recordingkind.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/tests/worldobjectsfixture.h"

namespace {

constexpr u32 kEveLabelKey = 7;

class EveLibraryFixture : public scripttest::ScriptAdapterTest<WorldObjectsFixture> {
 protected:
  void SetUp() override {
    ScriptAdapterTest::SetUp();
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(EveModifier::kType, &EveModifier::CreatePrototype);
    EngineTypeTable::RegisterScriptLibraries();
    loa::SetInterface(&service);
    owner = MakeObject();
    eve = new EveModifier;
    eve->owner = owner;
  }
  void TearDown() override {
    delete eve;
    loa::SetInterface(nullptr);
    EngineTypeTable::Destroy();
    ScriptAdapterTest::TearDown();
  }
  // Binds the modifier's player to a set (tick 1/60) of the tracks, which it then holds alone.
  void Bind(std::initializer_list<EventTrack*> tracks) {
    auto* set = new EventTrackSet;
    for (EventTrack* track : tracks) ASSERT_TRUE(set->AddTrack(track));
    service.uses[set] = 0;
    ASSERT_TRUE(eve->player.Bind(owner, set, 1, nullptr));
  }
  TrackState& State(u32 i) { return eve->player.State(i); }
  bool Running(u32 i) { return State(i).flags & TrackState::kRunning; }
  f32 Time(u32 i) { return eve->player.KeyTime(i); }
  template <class T>
  void Push(T value) {
    ScriptStack::Push(&value, 4);
  }
  s32 PopInt() { return ScriptStack::Read<s32>(ScriptStack::Pop(4)); }

  UseCountingPreloader<> service;
  GameObject* owner = nullptr;
  EveModifier* eve = nullptr;
};

TEST_F(EveLibraryFixture, TwentyFunctionsInTableOrder) {
  static const char* const kNames[] = {
      "EVE_PlayAll",         "EVE_StopAll",         "EVE_ReinitAll",      "EVE_PlayTrack",
      "EVE_StopTrack",       "EVE_ReinitTrack",     "EVE_IsTrackRunning", "EVE_SetBegTrack",
      "EVE_SetEndTrack",     "EVE_SetTimeTrack",    "EVE_SetBegAll",      "EVE_SetEndAll",
      "EVE_SetTimeAll",      "EVE_SetTimeAllToLabel", "EVE_EffectAdd",    "EVE_EffectObjSet",
      "EVE_IsRecording",     "EVE_SetRecordMode",   "EVE_GetCurrentFrameNumber", "EVE_Skip"};
  u32 count = 0;
  const ScriptFunctionRecord* functions = EveLibraryFunctions(&count);
  ASSERT_EQ(count, 20u);
  for (u32 i = 0; i < count; ++i) {
    EXPECT_EQ(functions[i].id, ((i + 1) << 16) + EveModifier::kType);
    const ScriptFunctionRecord* record = ScriptRegistry::Find(functions[i].id);
    ASSERT_NE(record, nullptr) << kNames[i];
    EXPECT_STREQ(record->name, kNames[i]);
  }
}

TEST_F(EveLibraryFixture, KeptFunctionsTakeTheirArgumentsAndAnswerZero) {
  Bind({eventtest::MakeRecordingTrack({0, 60})});
  Push<u32>(5);
  CallAdapter(15, EveModifier::kType, eve);  // EVE_EffectAdd
  EXPECT_EQ(PopInt(), 0);
  EXPECT_EQ(ScriptStack::Count(), 0u);
  for (u32 v : {1u, 2u, 3u}) Push(v);
  CallAdapter(16, EveModifier::kType, eve);  // EVE_EffectObjSet
  Push<u32>(1);
  CallAdapter(18, EveModifier::kType, eve);  // EVE_SetRecordMode
  CallAdapter(20, EveModifier::kType, eve);  // EVE_Skip
  EXPECT_EQ(ScriptStack::Count(), 0u);
  CallAdapter(17, EveModifier::kType, eve);  // EVE_IsRecording
  EXPECT_EQ(PopInt(), 0);

  // On a modifier of another type, or none, the functions do nothing and answer 0.
  auto* other = new Modifier;
  other->typeIndex = 45;
  for (Modifier* me : {other, static_cast<Modifier*>(nullptr)}) {
    Push<u32>(0);
    CallAdapter(7, EveModifier::kType, me);  // EVE_IsTrackRunning
    EXPECT_EQ(PopInt(), 0);
    Push<u32>(0);
    CallAdapter(5, EveModifier::kType, me);  // EVE_StopTrack
    EXPECT_EQ(ScriptStack::Count(), 0u);
  }
  delete other;
  EXPECT_TRUE(Running(0));
}

TEST_F(EveLibraryFixture, SetTimeAllMovesTheVisitedTracks) {
  // Five seconds running; five seconds stopped that starts running; one second stopped.
  Bind({eventtest::MakeRecordingTrack({0, 150, 300}), eventtest::MakeRecordingTrack({0, 300}),
        eventtest::MakeRecordingTrack({0, 60})});
  EVE_StopTrack(eve, 1);
  EVE_StopTrack(eve, 2);
  ASSERT_TRUE(Running(0));
  ASSERT_FALSE(Running(1));

  Push(2.0f);
  Push<u32>(1);
  CallAdapter(13, EveModifier::kType, eve);  // EVE_SetTimeAll (2.0, 1)
  EXPECT_EQ(ScriptStack::Count(), 0u);
  EXPECT_NEAR(Time(0), 2.0f, 1e-4f);
  EXPECT_TRUE(State(0).flags & TrackState::kJump);
  EXPECT_EQ(Time(1), 0.0f) << "a stopped track is not visited";
  EXPECT_FALSE(Running(1));

  EVE_SetTimeAll(eve, 2.0f, 0);
  EXPECT_NEAR(Time(1), 2.0f, 1e-4f);
  EXPECT_TRUE(Running(1)) << "2.0 s lies before its end";
  EXPECT_FALSE(Running(2)) << "its one second ends before 2.0 s";

  // EVE_SetBegAll sets no jump flag: the next step goes on from the start.
  State(0).flags &= static_cast<u16>(~TrackState::kJump);
  EVE_SetBegAll(eve, 1);
  EXPECT_FALSE(State(0).flags & TrackState::kJump);
  EXPECT_EQ(Time(0), 0.0f);
  eve->player.Advance(0.5f);
  EXPECT_NEAR(Time(0), 0.5f, 1e-4f);
  State(2).flags &= static_cast<u16>(~TrackState::kJump);
  EVE_SetEndAll(eve, 0);
  EXPECT_NEAR(Time(2), 1.0f, 1e-4f);
  EXPECT_FALSE(State(2).flags & TrackState::kJump);
}

TEST_F(EveLibraryFixture, FrameNumberLabelsAndTrackChecks) {
  auto* muted = eventtest::MakeRecordingTrack({0, 300}, EventTrack::kStartsRunning | EventTrack::kMuted);
  Bind({eventtest::MakeRecordingTrack({0, 60, 120}), eventtest::MakeRecordingTrack({0, 300}), muted});
  EXPECT_EQ(EVE_GetCurrentFrameNumber(eve), 0);
  EVE_SetTimeTrack(eve, 0, 0.51f);
  EVE_SetTimeTrack(eve, 1, 0.2f);
  CallAdapter(19, EveModifier::kType, eve);  // EVE_GetCurrentFrameNumber
  EXPECT_EQ(PopInt(), 31) << "30.6 rounded";
  EVE_StopAll(eve);
  EXPECT_EQ(EVE_GetCurrentFrameNumber(eve), 0) << "none runs";
  EVE_PlayAll(eve);

  EXPECT_EQ(EVE_IsTrackRunning(eve, 0), 1);
  EXPECT_EQ(EVE_IsTrackRunning(eve, 2), 0) << "muted";
  EXPECT_EQ(EVE_IsTrackRunning(eve, 3), 0) << "outside the set";
  EVE_SetTimeTrack(eve, 3, 1.0f);
  EVE_PlayTrack(eve, 0xFFFFFFFF);

  // The label's keys trigger at once; an unknown label changes nothing.
  ASSERT_TRUE(eve->labels.Append({1.0f, kEveLabelKey}));
  ASSERT_TRUE(eve->labels.Append({2.0f, kEveLabelKey}));
  eventtest::g_Triggers.clear();
  EVE_SetTimeAllToLabel(eve, kEveLabelKey + 1, 0);
  EXPECT_TRUE(eventtest::g_Triggers.empty());
  EXPECT_NEAR(Time(0), 0.51f, 1e-4f);
  Push<u32>(kEveLabelKey);
  Push<u32>(0);
  CallAdapter(14, EveModifier::kType, eve);  // EVE_SetTimeAllToLabel
  EXPECT_NEAR(Time(0), 1.0f, 1e-4f) << "the first label of the key";
  ASSERT_FALSE(eventtest::g_Triggers.empty());
  EXPECT_EQ(eventtest::g_Triggers.front().key, 1u);

  EVE_ReinitTrack(eve, 0);
  EXPECT_EQ(Time(0), 0.0f);

  // Without a set nothing is visited and nothing runs.
  eve->player.Release();
  EVE_PlayAll(eve);
  EVE_SetTimeAll(eve, 1.0f, 0);
  EXPECT_EQ(EVE_IsTrackRunning(eve, 0), 0);
  EXPECT_EQ(EVE_GetCurrentFrameNumber(eve), 0);
}

}  // namespace
