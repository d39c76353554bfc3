// The event-track type: its loader by file version, duplication, the per-frame advance and
// the player's signal tracker.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/anim/evemodifier.h"
#include "engine/anim/events/tests/recordingkind.h"
#include "engine/anim/signals.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/timer/timer.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"
#include "tools/pack/packwriter.h"

namespace {

constexpr u32 kEveFileKey = 0x00300170;
constexpr u32 kEveFileType = 30;  // "EVE"

// Counts the uses of registered objects and records the keys asked for.
class EveService : public UseCountingPreloader<> {
 public:
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    requested.push_back(key);
    if (output) *output = 0;
    return 0;
  }
  std::vector<u32> requested;
};

// An event-track file of that version: the common modifier header, the track key, the pairs
// (each with its 36 skipped bytes), the effect list and the last word.
std::vector<u8> EveFile(u32 version, bool big, const std::vector<u32>& effectWords, size_t cut = 0) {
  pack::OrderedBytes out;
  out.big = big;
  out.U32(worldfile::kModifierHeaderMagic);
  out.U16(4);
  out.U32(0x3);
  out.U16(EveModifier::kType);
  out.U16(1);
  out.U32(0);
  out.U32(0x00900001);  // the track key
  out.U32(2);
  for (u32 pair : {1u, 2u}) {
    out.U32(pair * 10);
    out.U32(0xA0 + pair);
    out.Zeros(EveModifier::kSkippedPairBytes);
  }
  for (u32 w : effectWords) out.U32(w);
  out.U32(0xFFFFFFFF);
  out.data.resize(out.data.size() - cut);
  return pack::WithDataFileHeader(ResourceTypeTable::Entries()[kEveFileType].tag, version, out.data, big);
}

class EveFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(EveModifier::kType, &EveModifier::CreatePrototype);
    big::SetInterface(&files);
    loa::SetInterface(&service);
  }
  void TearDown() override {
    for (Modifier* m : made) m->Destroy(1);
    EngineTypeTable::Destroy();
    big::SetInterface(nullptr);
    loa::SetInterface(nullptr);
    WorldObjectsFixture::TearDown();
  }
  EveModifier* Load(GameObject* owner, u32 key) {
    loa::RequestSlot slot = {key, Keel::ToRef32(owner), nullptr, &LoadEveObject};
    auto* eve = static_cast<EveModifier*>(LoadEveObject(&slot));
    if (eve) made.push_back(eve);
    return eve;
  }
  // A set of 1/10-second ticks with one keyed track of 20 frames, held by the test.
  EventTrackResource* Track() {
    auto* resource = new EventTrackResource;
    resource->tick = 0.1f;
    EXPECT_TRUE(resource->AddTrack(eventtest::MakePlainTrack(20, 2)));
    service.uses[resource] = 1;
    return resource;
  }
  FakeBigFiles files;
  EveService service;
  std::vector<Modifier*> made;
};

TEST_F(EveFixture, LoaderReadsPairsAndEffectListsByVersion) {
  GameObject* owner = MakeObject();
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    files.files[kEveFileKey] = EveFile(2, big, {});
    files.files[kEveFileKey + 1] = EveFile(3, big, {2, 0x00200001, 0x00200002});
    // Version 4: {index, kind, value}; kind 3 carries no value.
    files.files[kEveFileKey + 2] = EveFile(4, big, {3, 5, 1, 0x00200001, 2, 2, 77, 9, 3});
    service.requested.clear();
    EveModifier* v2 = Load(owner, kEveFileKey);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(service.requested, std::vector<u32>{0x00900001u});
    ASSERT_EQ(v2->keys.Count(), 2u);
    ASSERT_NE(v2->FindEntry(0xA2), nullptr);
    EXPECT_EQ(v2->FindEntry(0xA2)->value, 20u);
    EXPECT_EQ(v2->FindEntry(0xA3), nullptr);
    ASSERT_NE(v2->effects, nullptr);
    EXPECT_EQ(v2->effects->Count(), 0u);

    EveModifier* v3 = Load(owner, kEveFileKey + 1);
    ASSERT_NE(v3, nullptr);
    ASSERT_EQ(v3->effects->Count(), 2u);
    EXPECT_EQ(v3->effects->tail->index, 1u);
    EXPECT_EQ(v3->effects->tail->kind, EveEffect::kObject);
    EXPECT_EQ(v3->effects->tail->value, 0x00200002u);

    EveModifier* v4 = Load(owner, kEveFileKey + 2);
    ASSERT_NE(v4, nullptr);
    ASSERT_EQ(v4->effects->Count(), 3u);
    const EveEffect* world = v4->effects->head->next;
    EXPECT_EQ(world->kind, EveEffect::kWorldId);
    EXPECT_EQ(world->value, 77u);
    EXPECT_EQ(v4->effects->tail->index, 9u);
    EXPECT_EQ(v4->effects->tail->kind, 3u);
    EXPECT_EQ(v4->effects->nextIndex, 10u);
  }
  // Ending early or a count beyond the data gives no modifier.
  files.files[kEveFileKey + 3] = EveFile(4, false, {1, 0, 1}, 8);
  EXPECT_EQ(Load(owner, kEveFileKey + 3), nullptr);
  files.files[kEveFileKey + 4] = EveFile(4, false, {0x10000000});
  EXPECT_EQ(Load(owner, kEveFileKey + 4), nullptr);
}

TEST_F(EveFixture, DuplicatesShareTheTrackAndApplyAdvancesByTheFrameStep) {
  GameObject* owner = MakeObject();
  GameObject* other = MakeObject();
  EventTrackResource* track = Track();
  auto* eve = static_cast<EveModifier*>(EveModifier().Create(owner, nullptr));
  made.push_back(eve);
  eve->effects = new EveEffectList;
  eve->effects->Append(0, EveEffect::kObject, Keel::ToRef32(owner));
  ASSERT_TRUE(eve->keys.Append({5, 0xB1}));
  eve->trackRef = Keel::ToRef32(track);
  service.uses[track] = 2;  // the loader's use, handed over by the post-load step
  eve->PostLoadResolve();
  EXPECT_EQ(eve->player.resource, track);
  EXPECT_EQ(service.uses[track], 2) << "the player's use and the test's";

  auto* copy = static_cast<EveModifier*>(eve->Duplicate(other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  made.push_back(copy);
  EXPECT_EQ(copy->player.resource, track);
  EXPECT_EQ(service.uses[track], 3);
  ASSERT_NE(copy->effects, nullptr);
  EXPECT_NE(copy->effects, eve->effects);
  EXPECT_EQ(copy->player.effects, copy->effects);
  EXPECT_EQ(copy->effects->head->value, Keel::ToRef32(owner));
  EXPECT_NE(copy->keys.Data(), eve->keys.Data());
  ASSERT_NE(copy->FindEntry(0xB1), nullptr);
  EXPECT_EQ(copy->player.owner, other);

  FrameTimer::SetDeltaTime(0.25f);
  copy->Apply();
  EXPECT_FLOAT_EQ(copy->player.State(0).time, 0.25f);
  EXPECT_FLOAT_EQ(eve->player.State(0).time, 0.0f) << "each copy has its own states";

  // Replacing the named object restarts the player.
  copy->OnHierarchyChanged(owner, other);
  EXPECT_EQ(copy->effects->head->value, Keel::ToRef32(other));
  EXPECT_EQ(copy->player.State(0).time, 0.0f);
  EXPECT_EQ(eve->effects->head->value, Keel::ToRef32(owner));
  for (Modifier* m : made) m->Destroy(1);
  made.clear();
  EXPECT_EQ(service.uses[track], 1);
  track->Release();
}

TEST_F(EveFixture, RestartGivesThePlayerATrackerOverItsSignalSet) {
  GameObject* owner = MakeObject();
  EventTrackResource* track = Track();
  SignalSet set;
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(owner, track, 1, nullptr));
  player.Restart();
  EXPECT_EQ(player.tracker, nullptr) << "no signal set attached";
  player.signals = &set;
  player.Restart();
  ASSERT_NE(player.tracker, nullptr);
  EXPECT_EQ(player.tracker->Owner(), owner);
  player.Release();
  EXPECT_EQ(player.tracker, nullptr);
  track->Release();
}

}  // namespace
