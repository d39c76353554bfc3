/*
 * Checks the limits on how many instances of one sound, or of one category, play at once. A play
 * beyond the limit either leaves the new instance unstarted or takes a victim by age, priority or
 * loudness, which gives up its count and fades out fast. The tests use real instances of long
 * blank sounds, kept after they stop, and read the outcome from their state, countedSince and
 * urgentStep. The category tests add a root with one member, where a sound in the member also
 * counts against the root.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/math/tables.h"
#include "slib/core/settings.h"
#include "slib/data/configdata.h"
#include "slib/data/sounddescriptor.h"
#include "slib/objects/limits.h"
#include "slib/objects/soundinstance.h"
#include "slib/objects/tests/voicefixture.h"

namespace {

using SLib::SoundInstance;
using SLib::SoundObject;

class PlayingLimits : public slibtest::SourceVoices {
 protected:
  void SetUp() override {
    mth::InitTables();
    SourceVoices::SetUp();
  }
  void TearDown() override {
    // Tests change the global fade setting, so the defaults are put back for the next one.
    SLib::GetSettings() = SLib::Settings{};
    SourceVoices::TearDown();
  }
  // A one-file descriptor of a long blank under the rule.
  SLib::SoundDescriptor& Descriptor(u32 rule, u16 maxCount, u32 category = 0) {
    // Each descriptor has its own allocation, so a reference handed out stays good when the vector
    // grows.
    descriptors.push_back(std::make_unique<SLib::SoundDescriptor>());
    SLib::SoundDescriptor& d = *descriptors.back();
    d.mu_FileCount = 1;
    d.Resolve();
    d.ma_FileDesc[0].f_BlankDuration = 100.0f;
    d.me_PlayingLimitation = rule;
    d.mu_PlayingMaxCount = maxCount;
    d.mu_CategoryId = category;
    return d;
  }
  // Kept when stopped, so that a test reads a stopped instance until the engine goes.
  SoundInstance* Play(SLib::SoundDescriptor& d, u32 priority = 128, void* owner = nullptr) {
    // The descriptor and the create call get the same priority. A refused play still returns an
    // instance, one that is not playing, so callers must ask Playing and not just test for null.
    d.ms_Priority = static_cast<s16>(priority);
    return dynamic_cast<SoundInstance*>(engine->CreateInstance(&d, SLib::EngineBase::kCreateKeepWhenStopped, priority,
                                                               nullptr, nullptr, owner));
  }
  void SetUrgentFrames(s32 frames) {
    SLib::GetSettings().urgentFadeOutFrames = frames;
    // The changed setting is handed to the engine by this sync, so the write alone is not enough.
    engine->SyncGlobalParameters();
  }
  void Frame() {
    engine->BeginFrame(0);
    engine->Update(0);
  }
  static bool Playing(const SoundInstance* i) { return i->state == SoundObject::kStatePlaying; }

  std::vector<std::unique_ptr<SLib::SoundDescriptor>> descriptors;
};

TEST_F(PlayingLimits, RefuseNewRefusesTheThirdPlayAtOnce) {
  SLib::SoundDescriptor& d = Descriptor(SLib::kLimitRefuseNew, 2);
  SoundInstance* a = Play(d);
  SoundInstance* b = Play(d);
  SoundInstance* c = Play(d);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(Playing(a) && Playing(b));
  EXPECT_FALSE(Playing(c));
  // A countedSince of zero marks an instance that does not count, which is why the count stays at
  // 2.
  EXPECT_EQ(0.0f, c->countedSince);
  EXPECT_EQ(2u, d.playingCount);
}

TEST_F(PlayingLimits, StealingRulesPickTheirVictimWithTiesToTheOlder) {
  struct Case {
    u32 rule;
    s32 volumes[2];
    u16 priorities[2];
    u32 victim;
  };
  // Instance 0 counted at 2.5 s, instance 1 at 1.0 s.
  const Case cases[] = {
      {SLib::kLimitStealOldest, {0, 0}, {128, 128}, 1},
      {SLib::kLimitStealLowestPriority, {0, 0}, {128, 128}, 1},
      {SLib::kLimitStealLowestPriority, {0, 0}, {90, 128}, 0},
      {SLib::kLimitStealQuietest, {-300, -300}, {128, 128}, 1},
      {SLib::kLimitStealQuietest, {-900, -300}, {128, 128}, 0},
      {SLib::kLimitStealQuietest, {-300, -300}, {90, 128}, 0},
      {77, {-300, -300}, {128, 128}, 1},  // an unknown rule steals the quietest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    SLib::SoundDescriptor& d = Descriptor(c.rule, 2);
    SoundInstance* playing[2] = {Play(d), Play(d)};
    ASSERT_TRUE(playing[0] && playing[1]);
    // The second instance is made the older one, so a tie that goes to it is settled by
    // countedSince and not by the order of creation.
    playing[0]->countedSince = 2.5f;
    playing[1]->countedSince = 1.0f;
    for (u32 i = 0; i < 2; ++i) {
      // For the quietest rule, volume decides first, then the lower priority, then age: at -300
      // each, priorities 90 and 128 pick instance 0, and 128 each pick the older instance 1.
      playing[i]->finalVolume = c.volumes[i];
      playing[i]->priority = c.priorities[i];
    }
    SoundInstance* third = Play(d);
    ASSERT_TRUE(third);
    EXPECT_TRUE(Playing(third));
    // The victim leaves the count at once while it still fades, so three instances exist but only
    // two count.
    EXPECT_NE(0, playing[c.victim]->urgentStep);
    EXPECT_EQ(0.0f, playing[c.victim]->countedSince);
    EXPECT_EQ(0, playing[1 - c.victim]->urgentStep);
    EXPECT_EQ(2u, d.playingCount);
    // Clears the table for the next case, which brings a descriptor with a count of its own.
    engine->ReleaseAllInstances();
  }
}

TEST_F(PlayingLimits, AnUrgentFadeDoublesItsStepAndStopsInTheSixthFrameOrAtOnceWithoutFrames) {
  SetUrgentFrames(4);
  SLib::SoundDescriptor& d = Descriptor(SLib::kLimitStealOldest, 1);
  SoundInstance* victim = Play(d);
  ASSERT_TRUE(victim);
  victim->baseVolume = -2000;
  victim->volumeOffset = 0;
  SoundInstance::Steal(victim);
  // A volume of -2000 over 4 frames gives a first step of -2000 / 4 = -500.
  EXPECT_EQ(-500, victim->urgentStep);
  u32 frames = 0;
  // The cap of 10 turns a fade that does not end into a failed check instead of an endless loop.
  while (Playing(victim) && frames < 10) {
    Frame();
    ++frames;
  }
  EXPECT_EQ(6u, frames);

  // Without frames there is no fade to set up: the victim stops inside the stealer's play and its
  // step stays 0.
  SetUrgentFrames(0);
  SoundInstance* next = Play(d);
  ASSERT_TRUE(next);
  SoundInstance* stealer = Play(d);
  ASSERT_TRUE(stealer);
  EXPECT_FALSE(Playing(next));
  EXPECT_EQ(0, next->urgentStep);
  EXPECT_TRUE(Playing(stealer));
}

class Categories : public PlayingLimits {
 protected:
  // Category 1 (the root, two per owner is not set: one list) holds 2; its member 2 holds 1.
  void SetUp() override {
    PlayingLimits::SetUp();
    data.count = 1;
    data.categories = new SLib::CategoryDef*[1];
    auto* root = data.categories[0] = new SLib::CategoryDef();
    // A root is its own parent, which is where the walk up from a member ends.
    root->id = root->parentId = 1;
    root->maxCount = 2;
    root->childCount = 1;
    root->children = new SLib::CategoryDef*[1];
    auto* member = root->children[0] = new SLib::CategoryDef();
    member->id = 2;
    member->parentId = 1;
    member->maxCount = 1;
    engine->GetCategories()->BuildTable(data);
  }
  void TearDown() override {
    // The order matters: first the instances leave their category lists, then the table is rebuilt
    // empty so that it lets go of the test's definitions, and only then does the base teardown
    // run.
    engine->ReleaseAllInstances();
    engine->GetCategories()->BuildTable(SLib::CategoryData());
    PlayingLimits::TearDown();
  }
  SLib::CategoryData data;
};

TEST_F(Categories, AChildIsFullWhenItsRootIsAndListsFollowPlayStopAndRelease) {
  SLib::SoundDescriptor& inRoot = Descriptor(SLib::kLimitCategory, 0, 1);
  SLib::SoundDescriptor& inMember = Descriptor(SLib::kLimitCategory, 0, 2);
  SLib::SoundCategories& table = *engine->GetCategories();
  SoundInstance* a = Play(inRoot, 200);
  SoundInstance* b = Play(inRoot, 200);
  ASSERT_TRUE(a && b && Playing(a) && Playing(b));
  EXPECT_EQ(2u, table.ListedCount(1, nullptr));
  // The root is full: the member's sound, of lower priority than any, is refused.
  SoundInstance* c = Play(inMember, 10);
  ASSERT_TRUE(c);
  EXPECT_FALSE(Playing(c));
  // No frame runs in this test, so the stop is carried out by hand. It alone takes the instance
  // off the root's list, well before any release.
  a->request = SoundObject::kRequestStop;
  a->Stop();
  a->StopChildren();
  EXPECT_EQ(1u, table.ListedCount(1, nullptr));
  SoundInstance* d = Play(inMember, 10);
  ASSERT_TRUE(d && Playing(d));
  // The member's sound is on two lists: alone on the member's, and beside b on the root's, which
  // is full again.
  EXPECT_EQ(1u, table.ListedCount(2, nullptr));
  EXPECT_EQ(2u, table.ListedCount(1, nullptr));
  engine->ReleaseInstance(d);
  EXPECT_EQ(0u, table.ListedCount(2, nullptr));
  engine->ReleaseWorldSounds();
  EXPECT_EQ(0u, table.ListedCount(1, nullptr));
  // Releasing the sounds empties the lists but keeps both category entries.
  EXPECT_EQ(2u, table.EntryCount());
}

TEST_F(Categories, StealingNeedsAHigherPriorityOrTheStealOnEqualFlag) {
  SetUrgentFrames(4);
  SLib::SoundDescriptor& member = Descriptor(SLib::kLimitCategory, 0, 2);
  SoundInstance* held = Play(member, 120);
  ASSERT_TRUE(held && Playing(held));
  // The member holds one sound at 120. Neither 100 nor an equal 120 may steal from it, and the
  // held sound must not start to fade.
  EXPECT_FALSE(Playing(Play(member, 100)));
  EXPECT_FALSE(Playing(Play(member, 120)));
  EXPECT_EQ(0, held->urgentStep);
  // Written straight into the definition without a rebuild: the table reads the test's data in
  // place, so that data must outlive its use.
  data.categories[0]->children[0]->rules[2] = 1;
  SoundInstance* equal = Play(member, 120);
  EXPECT_TRUE(Playing(equal));
  EXPECT_NE(0, held->urgentStep);
  EXPECT_EQ(0.0f, held->countedSince);
}

TEST_F(Categories, AListGrowsAsItsSoundsEnterNotByItsStoredLimit) {
  // A stored limit of four billion: the owner's list must not be sized by it up front,
  // yet it takes every sound that enters, past its first few slots.
  data.categories[0]->maxCount = 0xFFFFFFFFu;
  engine->GetCategories()->BuildTable(data);
  SLib::SoundDescriptor& inRoot = Descriptor(SLib::kLimitCategory, 0, 1);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(Playing(Play(inRoot, 200))) << i;
  EXPECT_EQ(9u, engine->GetCategories()->ListedCount(1, nullptr));
}

TEST_F(Categories, AnIdCycleCountsAsFullAndAnUnknownIdRefuses) {
  // The member names itself under the root's id while the root names the member: a cycle.
  data.categories[0]->parentId = 2;
  // Going up from 2 leads to 1, whose parent is now 2 again, so no category is its own parent. The
  // search has to give up and answer 0, no room, instead of going round for ever.
  engine->GetCategories()->BuildTable(data);
  const SLib::CategoryDef* full = nullptr;
  void* owner = nullptr;
  EXPECT_EQ(0u, engine->GetCategories()->CategoryHasRoom(&full, &owner, 2));
  EXPECT_EQ(0u, engine->GetCategories()->CategoryHasRoom(&full, &owner, 99));
  // An id without an entry is refused at play time too, although nothing else is playing.
  EXPECT_FALSE(Playing(Play(Descriptor(SLib::kLimitCategory, 0, 99), 200)));
}

}  // namespace
