// The sound kind over a recording sound service: the real service makes the instances (in a
// sound engine that is built and never started), the recording one notes what the track asks
// and answers the play position the test sets. The keys are read from sets the pack tool writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/anim/eventtrackset.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/types/events/soundkind.h"
#include "engine/types/sound/tests/stubsound.h"
#include "keel/memory/ref32.h"
#include "slib/core/instancetable.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/services/ai.h"
#include "tools/pack/eventtrackwriter.h"

namespace {

constexpr u32 kSoundSetKey = 0x00900003;

class TestSoundData final : public SLib::SoundData {
 public:
  TestSoundData() : SoundData(3) {}
  s32 GetPriority() override { return 0; }
  SLib::WaveData* GetFirstWave() override { return nullptr; }
};

class RecordingSoundService final : public slib::ai {
 public:
  u32 GetInterfaceVersion() const override { return 15; }
  com::ClassRecord* GetClassRecord() const override { return &slib::ai_Implementation::s_ClassRecord; }
  void PlaySound(u32* out, SLib::SoundData* data, u32 flags, SLib::EndCallback end, void* endData,
                 void* owner) override {
    playFlags.push_back(flags);
    ai::PlaySound(out, data, flags, end, endData, owner);
  }
  void InstanceStop(u32 handle) override {
    stopped.push_back(handle);
    ai::InstanceStop(handle);
  }
  void InstanceOwnerSet(u32 handle, GameObject* object, u32 attach, u32 orient, u32 bone) override {
    owners.push_back({handle, Keel::ToRef32(object), attach, orient, bone});
  }
  f32 InstanceSeekTimeGet(u32, u32) override { return position; }

  std::vector<u32> playFlags;
  std::vector<u32> stopped;
  std::vector<std::vector<u32>> owners;
  f32 position = -1.0f;
};

// Notes each sound request and answers it with the test's sound data.
class RecordingLoader final : public NullPreloader {
 public:
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 userValue, u32) override {
    requests.push_back({key, userValue, loader == &SLib::LoadSoundResource});
    if (output) *output = key ? answer : 0;
    return 0;
  }
  std::vector<std::vector<u32>> requests;
  u32 answer = 0;
};

class SoundKindTest : public testing::Test {
 protected:
  void SetUp() override {
    SLib::SetFlags(SLib::kFlagNoEngine);
    ASSERT_NE(nullptr, SLib::CreateEngine(6));
    slib::ai_Implementation::s_ClassRecord.Register(&service, "slib::ai");
    SLib::SetSoundObjectClass(3, [](SLib::SoundData*) -> SLib::SoundObject* { return new soundtest::StubSound(); });
    RegisterSoundEventKind();
    big::SetInterface(&files);
    loader.answer = Keel::ToRef32(&data);
    loa::SetInterface(&loader);
  }
  void TearDown() override {
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EventTrackKinds::Register(SoundKey::kKind, nullptr);
    SLib::DestroyEngine();
    SLib::SetSoundObjectClass(3, nullptr);
    slib::ai_Implementation::s_ClassRecord.Unregister();
    SLib::ClearFlags();
  }
  std::unique_ptr<EventTrackSet> Compile(const std::string& source) {
    std::vector<pack::PackFile> out;
    std::string error;
    if (!pack::CompileEventTrackSetSource(source, "set.wtx", kSoundSetKey, out, &error)) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    files.files[kSoundSetKey] = out[0].data;
    loa::RequestSlot slot = {kSoundSetKey, 0, nullptr, &LoadEventTrackSet};
    return std::unique_ptr<EventTrackSet>(static_cast<EventTrackSet*>(LoadEventTrackSet(&slot)));
  }
  soundtest::StubSound* Sound(u32 handle) {
    return static_cast<soundtest::StubSound*>(SLib::InstanceFromHandle(handle));
  }

  RecordingSoundService service;
  RecordingLoader loader;
  TestSoundData data;
  FakeBigFiles files;
};

// A sound key, a key without sound and the closing key; sound kind 0 is read as 10, the null
// key requests nothing.
constexpr const char* kSoundSet =
    "trackset\n"
    "tick 0.1\n"
    "track 10\n"
    "key 10\n"
    "word 0x00A00050 0\n"
    "key 10\n"
    "word 0 7\n"
    "key 0\n"
    "word 0x00A00051 5\n";

TEST_F(SoundKindTest, KeysRequestTheirSoundsWithTheirKindInBothByteOrders) {
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order[0] ? "big-endian" : "little-endian");
    loader.requests.clear();
    std::string source = kSoundSet;
    source.insert(9, order);
    std::unique_ptr<EventTrackSet> set = Compile(source);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->tracks.Count(), 1u);
    auto* track = dynamic_cast<SoundTrack*>(set->tracks[0]);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->GetKeyCount(), 3u);
    EXPECT_EQ(track->keys[0].soundKind, 10u);
    EXPECT_EQ(track->keys[1].soundKind, 7u);
    EXPECT_EQ(track->keys[2].time, 20u);
    const std::vector<std::vector<u32>> expected = {{0x00A00050, 10, 1}, {0x00A00051, 5, 1}};
    EXPECT_EQ(loader.requests, expected);
    EXPECT_EQ(track->keys[0].sound, Keel::ToRef32(&data));
    EXPECT_EQ(track->keys[1].sound, 0u);
    for (u32 i = 0; i < track->GetKeyCount(); ++i) track->keys[i].sound = 0;  // the test owns the data
  }
}

TEST_F(SoundKindTest, ASoundIsPlayedOnceFollowedAndStopped) {
  std::unique_ptr<EventTrackSet> set = Compile(kSoundSet);
  ASSERT_NE(set, nullptr);
  auto* track = static_cast<SoundTrack*>(set->tracks[0]);
  TrackState state;
  state.target = reinterpret_cast<GameObject*>(&data);  // any arena address names the target

  // Entry: played with bits 0x01 and 0x08 only and attached to the target.
  track->TriggerKey(nullptr, &state, 0.0f);
  ASSERT_NE(state.Extra(), nullptr);
  const u32 handle = state.Extra()[0];
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(service.playFlags, std::vector<u32>{0x09});
  const std::vector<std::vector<u32>> owner = {{handle, Keel::ToRef32(&data), 1, 1, 255}};
  EXPECT_EQ(service.owners, owner);

  // Later steps keep the sound and take its play position as the state's time; an invalid
  // position leaves the time alone.
  service.position = 0.25f;
  track->TriggerKey(nullptr, &state, 0.1f);
  EXPECT_EQ(state.time, 0.25f);
  service.position = -1.0f;
  state.time = 0.3f;
  track->TriggerKey(nullptr, &state, 0.1f);
  EXPECT_EQ(state.time, 0.3f);
  EXPECT_EQ(service.playFlags.size(), 1u);

  // The key without sound stops the sound of the key before.
  state.keyIndex = 1;
  track->TriggerKey(nullptr, &state, 0.1f);
  EXPECT_EQ(service.stopped, std::vector<u32>{handle});
  EXPECT_EQ(state.Extra()[0], 0u);

  // Back at the sound key: a finished sound is stopped and not started again in its segment.
  state.keyIndex = 0;
  track->TriggerKey(nullptr, &state, 0.0f);
  const u32 second = state.Extra()[0];
  ASSERT_NE(second, 0u);
  Sound(second)->End();
  track->TriggerKey(nullptr, &state, 0.1f);
  EXPECT_EQ(state.Extra()[0], 0u);
  EXPECT_EQ(service.stopped.back(), second);
  track->TriggerKey(nullptr, &state, 0.1f);
  EXPECT_EQ(service.playFlags.size(), 2u);

  // The end of the run stops the sound and forgets the key.
  state.Extra()[1] = 0;
  track->TriggerKey(nullptr, &state, 0.0f);
  const u32 third = state.Extra()[0];
  ASSERT_NE(third, 0u);
  track->OnEnd(&state);
  EXPECT_EQ(service.stopped.back(), third);
  EXPECT_EQ(state.Extra()[0], 0u);
  EXPECT_EQ(state.Extra()[1], 0u);
  EXPECT_FALSE(state.flags & TrackState::kRunning);

  // A time set from outside stops the sound of the old position (the player's sync then finds
  // no handle); the key stays remembered, so its sound does not start again in that segment.
  track->TriggerKey(nullptr, &state, 0.0f);
  const u32 fourth = state.Extra()[0];
  ASSERT_NE(fourth, 0u);
  track->SetTime(nullptr, &state, 0.5f, 0.1f);
  EXPECT_EQ(service.stopped.back(), fourth);
  EXPECT_EQ(state.Extra()[0], 0u);
  EXPECT_EQ(state.keyIndex, 0u);
  EXPECT_NEAR(state.time, 0.5f, 1e-6f);
  track->TriggerKey(nullptr, &state, 0.1f);
  EXPECT_EQ(service.playFlags.size(), 4u);
  state.FreeExtra();
  for (u32 i = 0; i < track->GetKeyCount(); ++i) track->keys[i].sound = 0;
}

// A handle the sound engine no longer knows is dropped, not stopped, and the key's sound is not
// started again.
TEST_F(SoundKindTest, AStaleHandleIsDropped) {
  std::unique_ptr<EventTrackSet> set = Compile(kSoundSet);
  ASSERT_NE(set, nullptr);
  auto* track = static_cast<SoundTrack*>(set->tracks[0]);
  TrackState state;
  u32* extra = state.AllocExtra();
  ASSERT_NE(extra, nullptr);
  extra[0] = 0x12345678;
  extra[1] = 1;
  track->TriggerKey(nullptr, &state, 0.1f);
  EXPECT_EQ(extra[0], 0u);
  EXPECT_TRUE(service.stopped.empty());
  EXPECT_TRUE(service.playFlags.empty());
  state.FreeExtra();
  for (u32 i = 0; i < track->GetKeyCount(); ++i) track->keys[i].sound = 0;
}

}  // namespace
