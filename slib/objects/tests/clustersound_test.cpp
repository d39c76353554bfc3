#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "keel/memory/ref32.h"
#include "slib/core/datacache.h"
#include "slib/core/settings.h"
#include "slib/data/clusterdata.h"
#include "slib/objects/clustersound.h"
#include "slib/objects/tests/testsound.h"

namespace {

using SLib::ClusterData;
using SLib::ClusterSound;
using SLib::SoundCluster;
using SLib::SoundObject;
using slibtest::TestData;
using slibtest::TestSound;

// Cluster sounds over a definition made by hand: variant values 10 and 20, a row for the first
// only, its levels (rise 0, fall 0, sound A) and (rise 3, fall 2, sound B). The sounds play as test
// sounds. The clustering set, when a test asks for it, sees from the origin along z with the
// distance term alone.
class Clusters : public slibtest::SoundObjects {
 protected:
  void SetUp() override {
    SoundObjects::SetUp();
    SLib::SetSoundObjectClass(11, nullptr);
    definition = new ClusterData();
    definition->maximum = 8;
    definition->variants[0] = 10;
    definition->variants[1] = 20;
    definition->variantCount = 2;
    definition->rowCount = 1;
    definition->rows = new ClusterData::Row[1];
    ClusterData::Row& row = definition->rows[0];
    row.entryCount = 2;
    row.rise = new s32[2]{0, 3};
    row.fall = new s32[2]{0, 2};
    row.sounds = new u32[2]{Keel::ToRef32(&soundA), Keel::ToRef32(&soundB)};
  }
  void TearDown() override {
    SoundObjects::TearDown();
    SLib::GetSettings() = SLib::Settings{};
    delete definition;
  }
  SLib::ClusterSet& Set(s16 maxWeight, s32 lifetime = 0, f32 gain = 0.0f) {
    SLib::GetSettings().projectOptions = SLib::EngineBase::kProjectClustering;
    engine->SyncGlobalParameters();
    SLib::ClusterSet* set = engine->GetClustering();
    EXPECT_NE(nullptr, set);
    set->Configure(lifetime, maxWeight, 100, 0, gain);
    set->micro = 0;
    set->microAxis[2] = 1.0f;
    return *set;
  }
  ClusterSound* Make() {
    return dynamic_cast<ClusterSound*>(
        engine->CreateInstance(definition, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr, nullptr, nullptr));
  }
  void Frame() {
    engine->BeginFrame(0);
    engine->Update(0);
  }
  static s32 Add(ClusterSound* sound, f32 x, f32 z = 0.0f, u32 value = 10) {
    const f32 at[3] = {x, 0.0f, z};
    return sound->AddEmitter(at, value);
  }

  TestData soundA, soundB;
  ClusterData* definition = nullptr;
};

TEST_F(Clusters, ARowClimbsToOneVoiceAtTheCentreAndFallsBackToAVoicePerMember) {
  Set(50, 2, 1.5f);
  ClusterSound* sound = Make();
  ASSERT_NE(nullptr, sound) << "kind 11 is a cluster sound";
  ASSERT_EQ(0, Add(sound, 10.0f));
  SoundCluster* cluster = sound->Cluster(0);
  ASSERT_NE(nullptr, cluster);
  Frame();
  Frame();
  EXPECT_EQ(nullptr, sound->Emitter(0)->voice) << "no voice before the start countdown ends";
  Frame();
  ASSERT_NE(nullptr, sound->Emitter(0)->voice);
  EXPECT_EQ(&soundA, sound->Emitter(0)->voice->data);
  EXPECT_EQ(10.0f, sound->Emitter(0)->voice->localPosition.x);

  Add(sound, 12.0f);
  Frame();
  EXPECT_EQ(&soundA, sound->Emitter(1)->voice->data) << "two members play A each";
  SoundObject* own = sound->Emitter(0)->voice;
  Add(sound, 14.0f);
  EXPECT_EQ(1u, sound->ClusterCount());
  Frame();
  EXPECT_EQ(1u, cluster->Row(0)->level);
  EXPECT_EQ(nullptr, sound->Emitter(0)->voice) << "the own voices stop";
  EXPECT_EQ(SoundObject::kStateStopped, own->state);
  SoundObject* voice = cluster->Row(0)->voice;
  ASSERT_NE(nullptr, voice);
  EXPECT_EQ(&soundB, voice->data);
  EXPECT_FLOAT_EQ(12.0f, voice->localPosition.x) << "at the centre";

  // Five members at the level of rise 3: (5 - 3) x 150 mB each frame.
  Add(sound, 11.0f);
  Add(sound, 13.0f);
  for (u32 frame = 0; frame < 2; ++frame) {
    Frame();
    EXPECT_EQ(300, voice->volumeOffset) << frame;
  }
  // Down to one member (below the fall count 2): back to A on its own voice.
  for (s32 index = 1; index < 4; ++index) sound->RemoveEmitter(index);
  EXPECT_EQ(1u, cluster->Row(0)->level) << "two left is not below the fall count";
  sound->RemoveEmitter(4);
  EXPECT_EQ(0u, cluster->Row(0)->level);
  Frame();
  EXPECT_EQ(nullptr, cluster->Row(0)->voice);
  ASSERT_NE(nullptr, sound->Emitter(0)->voice);
  EXPECT_EQ(&soundA, sound->Emitter(0)->voice->data);
  EXPECT_EQ(1, Add(sound, 15.0f)) << "the lowest free record";

  engine->ReleaseInstance(sound);
  EXPECT_EQ(0, engine->GetClustering()->count) << "a released cluster sound leaves the set";
}

// A rise read from a file may be any 32-bit value: the members past it and the offset they give
// are held to the 32-bit range, not overflowed.
TEST_F(Clusters, ARiseFarBelowTheMemberCountHoldsTheOffsetToItsRange) {
  definition->rows[0].rise[1] = std::numeric_limits<s32>::min();
  definition->rows[0].fall[1] = std::numeric_limits<s32>::min();
  Set(50, 0, 1.5f);
  ClusterSound* sound = Make();
  ASSERT_NE(nullptr, sound);
  for (f32 x : {10.0f, 12.0f, 14.0f}) Add(sound, x);
  SoundCluster* cluster = sound->Cluster(0);
  ASSERT_NE(nullptr, cluster);
  for (u32 frame = 0; frame < 4; ++frame) Frame();
  ASSERT_EQ(1u, cluster->Row(0)->level);
  ASSERT_NE(nullptr, cluster->Row(0)->voice);
  EXPECT_EQ(std::numeric_limits<s32>::max(), cluster->Row(0)->voice->volumeOffset);
  engine->ReleaseInstance(sound);
}

TEST_F(Clusters, CloseClustersMergeIntoTheOneWithMoreMembersAndTheLaterOnATie) {
  SLib::ClusterSet& set = Set(1);
  // Metric = (1 - distance from the micro / 100) x the distance between: 0.9 x 3 apart.
  ClusterSound* tie = Make();
  ClusterSound* uneven = Make();
  ASSERT_NE(nullptr, uneven);
  Add(tie, 10.0f);
  Add(tie, 10.0f, 3.0f);
  Add(uneven, 10.0f);
  Add(uneven, 10.5f);
  Add(uneven, 10.0f, 3.0f);
  ASSERT_EQ(2u, tie->ClusterCount());
  ASSERT_EQ(2u, uneven->ClusterCount());
  EXPECT_EQ(2u, uneven->Cluster(0)->memberCount);
  set.maxWeight = 50;
  tie->SetRecluster();
  uneven->SetRecluster();
  Frame();
  EXPECT_EQ(nullptr, tie->Cluster(0));
  ASSERT_NE(nullptr, tie->Cluster(1));
  EXPECT_EQ(2u, tie->Cluster(1)->memberCount);
  EXPECT_EQ(1, tie->Emitter(0)->clusterSlot);
  ASSERT_NE(nullptr, uneven->Cluster(0));
  EXPECT_EQ(3u, uneven->Cluster(0)->memberCount);
  EXPECT_EQ(nullptr, uneven->Cluster(1));
  EXPECT_FLOAT_EQ(1.0f, uneven->Cluster(0)->centre[2]) << "the mean of the three";
}

TEST_F(Clusters, OnlyAMovePastTheThresholdIsStoredAndReclustered) {
  Set(1);
  ClusterSound* sound = Make();
  ASSERT_NE(nullptr, sound);
  Add(sound, 0.5f);
  Add(sound, 0.5f, 3.0f);
  ASSERT_EQ(2u, sound->ClusterCount());
  const f32 nudge = 0.5f + 1.0f / 1024.0f;  // 0.0009765625 along each axis
  const f32 nudged[3] = {nudge, 1.0f / 1024.0f, 1.0f / 1024.0f};
  sound->UpdateEmitter(0, nudged, 10);
  EXPECT_EQ(0.5f, sound->Emitter(0)->position[0]);
  EXPECT_EQ(0, sound->Emitter(0)->clusterSlot);
  const f32 far[3] = {0.5f, 0.0f, 3.0f};
  sound->UpdateEmitter(0, far, 10);
  EXPECT_EQ(3.0f, sound->Emitter(0)->position[2]);
  EXPECT_EQ(1, sound->Emitter(0)->clusterSlot) << "joined the cluster it came near";
  EXPECT_EQ(1u, sound->ClusterCount()) << "the emptied cluster went";
  // A variant change moves the member between rows.
  sound->UpdateEmitter(0, far, 20);
  EXPECT_EQ(1, sound->Emitter(0)->variant);
  EXPECT_EQ(1u, sound->Cluster(1)->Row(0)->count);
}

TEST_F(Clusters, WithoutASetEveryEmitterIsItsOwnClusterAndUnlistedOrRowlessVariantsAreHandled) {
  ClusterSound* sound = Make();
  ASSERT_NE(nullptr, sound);
  EXPECT_EQ(-1.0f, ClusterSound::Metric(sound->Emitter(0)->position, sound->Emitter(1)->position));
  EXPECT_EQ(-1, Add(sound, 1.0f, 0.0f, 30)) << "a value not in the list";
  EXPECT_EQ(0, Add(sound, 1.0f));
  EXPECT_EQ(1, Add(sound, 1.0f));
  EXPECT_EQ(2, Add(sound, 2.0f, 0.0f, 20)) << "a variant without a row is taken";
  EXPECT_EQ(3u, sound->ClusterCount());
  for (u32 i = 3; i < definition->maximum; ++i) Add(sound, 1.0f);
  EXPECT_EQ(-1, Add(sound, 1.0f)) << "every record is used";
  // The sound updates itself from its table: each member of the first variant plays A; the
  // rowless one plays nothing.
  Frame();
  EXPECT_NE(nullptr, sound->Emitter(0)->voice);
  EXPECT_EQ(nullptr, sound->Emitter(2)->voice);
  SoundObject* voice = sound->Emitter(0)->voice;
  sound->RemoveEmitter(0);
  EXPECT_EQ(SoundObject::kStateStopped, voice->state) << "a removed emitter's voice stops";
  sound->RemoveEmitter(0);
  sound->UpdateEmitter(99, sound->Emitter(1)->position, 10);
  engine->ReleaseInstance(sound);
}

}  // namespace
