// The mix and micro state: priority lists, level chains, sends, micros, and scene mixes that are
// broken (ids past the table, parent cycles). The scene mix and micro configuration are built in
// code and adopted without the loading service.
#include "slib/mix/mixstate.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "slib/data/groupauxsend.h"
#include "slib/data/mixdata.h"
#include "slib/data/mixrecords.h"

namespace {

using SLib::MixState;

struct GroupSpec {
  // Ids are free numbers and do not have to match the position in the list.
  u32 id;
  u32 parent;  // a group id, or 0x80000000 | micro bits for a root
  s32 level;
};

// The top bit marks a root and the low bits name the micros that hear it: bit 0 is micro 0, so
// 0x80000008 would be micro 3.
constexpr u32 kRootOfMicro0 = 0x80000001u;
constexpr f32 kStep = 1.0f / 60.0f;

class Mixes : public testing::Test {
 protected:
  // Builds both tables and hands them over last, since Adopt works out the chains and root levels
  // that some tests read before any frame. Entry i of the configuration always targets micro i,
  // and by default micro 0 alone is listed at 0 mB.
  void Build(const std::vector<GroupSpec>& groups, const std::vector<s32>& microLevels = {0}) {
    mix.groupCount = static_cast<u32>(groups.size());
    mix.groups = new GroupDef*[groups.size()]();
    for (size_t i = 0; i < groups.size(); ++i) {
      mix.groups[i] = new SLib::GroupDef();
      mix.groups[i]->mu_GroupId = groups[i].id;
      mix.groups[i]->mu_OutputId = groups[i].parent;
      mix.groups[i]->mi_GroupLevel = groups[i].level;
    }
    config.microCount = static_cast<u32>(microLevels.size());
    config.micros = new SLib::MicroDef[microLevels.size()];
    for (size_t i = 0; i < microLevels.size(); ++i) {
      config.micros[i].targetMicro = static_cast<u32>(i);
      config.micros[i].m_microLevel = microLevels[i];
    }
    state.Adopt(&mix, &config);
  }
  // A whole frame without contributions. Tests that apply entries call the two halves themselves
  // and put the entries in between. The last argument is the acceleration limit of the listeners.
  void Frame() {
    state.FrameFirstHalf(nullptr);
    state.FrameSecondHalf(nullptr, kStep, 1.0f / kStep, 10.0f);
  }
  static void AddSend(SLib::GroupDef& group, u32 slot, u32 flags, s32 level) {
    group.auxSends[slot] = new SLib::GroupAuxSend();
    group.auxSends[slot]->flags = flags;
    group.auxSends[slot]->level = level;
  }

  using GroupDef = SLib::GroupDef;
  SLib::MixData mix;
  SLib::MicroConfigData config;
  // Declared last and so destroyed first, before the mix and the configuration it has adopted.
  MixState state;
};

TEST(PriorityList, TheFirstPlaceLeadsAndTwoEntriesKeepTheirOrderByPriority) {
  SLib::PriorityList list;
  list.places[0] = {9, -1000, 1.0f};
  list.places[1] = {5, -500, 0.5f};
  // Blending runs from the lowest place up to the first, so a first place of weight 1 hides
  // everything under it, the incoming -200 included.
  EXPECT_EQ(-1000, list.Blend(-200)) << "a full-weight first place decides";
  list.places[0].weight = 0.5f;
  EXPECT_EQ(-675, list.Blend(-200)) << "-200 -> -350 through the second, then half way to -1000";

  // Both orders of arrival must give the same list, so an entry of higher priority has to push the
  // earlier one down.
  for (const auto& order : {std::vector<s32>{5, 9}, std::vector<s32>{9, 5}}) {
    SLib::PriorityList entries;
    for (s32 p : order) EXPECT_TRUE(entries.Update(p, -100 * p, 1.0f));
    EXPECT_EQ(9, entries.places[0].priority);
    EXPECT_EQ(-900, entries.places[0].level);
    EXPECT_EQ(5, entries.places[1].priority);
    EXPECT_FALSE(entries.Update(3, 0, 1.0f)) << "below both places";
  }
}

TEST_F(Mixes, ChainLevelsSumDownFromTheRootsBaseLevel) {
  // Micro 0 at -600 mB is the only one hearing root 1; root 5 is heard by micro 3, which the
  // configuration does not list.
  Build({{1, kRootOfMicro0, -100}, {2, 1, -200}, {3, 2, -300}, {5, 0x80000008u, 0}, {6, 5, -100}}, {-600});
  EXPECT_NEAR(-600, state.RootBaseLevel(1), 1);
  EXPECT_EQ(-10000, state.RootBaseLevel(5));
  // Follows the parents from 3 through 2 to 1.
  EXPECT_EQ(1u, state.RootId(3));
  Frame();
  // Read back instead of taken as -600, because the level may be off by 1 after conversion; the
  // sums below are exact relative to it.
  const s32 base = state.RootBaseLevel(1);
  EXPECT_EQ(-100 + base, state.GroupRecord(1).level);
  EXPECT_EQ(-300 + base, state.GroupRecord(2).level);
  EXPECT_EQ(-600 + base, state.GroupRecord(3).level);
  EXPECT_EQ(-10000, state.GroupRecord(5).level);
  // The result stays at -10000 and does not sink to -10100 with the group's own -100.
  EXPECT_EQ(-10000, state.GroupRecord(6).level) << "a silent root silences its descendants";
  EXPECT_EQ(-600 + base, state.GroupVolume(3, 0x1234));

  // A group offset enters its own level and every descendant's; the next frame starts again
  // from the scene mix.
  state.SetGroupOffset(2, -50);
  Frame();
  // -100, -200 and -300 make -600, and the offset of group 2 adds -50 on the way down.
  EXPECT_EQ(-650 + base, state.GroupRecord(3).level);
  EXPECT_EQ(-100 + base, state.GroupRecord(1).level);
}

TEST_F(Mixes, PlayingCountsReachTheAncestorsTheNextFrame) {
  Build({{1, kRootOfMicro0, 0}, {2, 1, 0}, {3, 2, 0}});
  state.CountPlaying(3);
  state.CountPlaying(3);
  state.CountPlaying(2);
  // Counts are gathered during a frame and summed up the chain by the next one: group 3 has 2,
  // group 2 its own 1 plus 2, and group 1 none of its own plus 3.
  Frame();
  EXPECT_EQ(2, state.PlayingCount(3));
  EXPECT_EQ(3, state.PlayingCount(2));
  EXPECT_EQ(3, state.PlayingCount(1));
  Frame();
  // Nobody counted in between, so the total falls back to 0; playing sounds have to report in
  // every frame.
  EXPECT_EQ(0, state.PlayingCount(1));
}

TEST_F(Mixes, BrokenSceneMixesAreSkippedOrCutInsteadOfOverrunningOrLooping) {
  // Id 70 has no record; 10 and 11 name each other as parents; 12 names itself and ends the list.
  Build({{1, kRootOfMicro0, -100}, {70, 1, -100}, {10, 11, -100}, {11, 10, -200}, {12, 12, 0}, {13, 1, 0}});
  // Groups 1, 10 and 11 remain.
  EXPECT_EQ(3u, state.GroupCount());
  EXPECT_EQ(nullptr, state.Group(12));
  EXPECT_EQ(nullptr, state.Group(13)) << "after the self-parented entry";
  EXPECT_TRUE(state.ChainCycleFound());
  // A negative parent index marks a root, which is what ends the walk up the chain.
  EXPECT_LT(state.GroupRecord(10).parent, 0) << "a group of the cycle is taken as a root";
  Frame();  // ends
  // An id without a record gives no attenuation and does not silence the sound.
  EXPECT_EQ(0, state.GroupVolume(70, 0));
}

TEST_F(Mixes, OverrideSendsInAChainGoToTheHigherSourcePriority) {
  for (const bool rootWins : {true, false}) {
    SCOPED_TRACE(rootWins ? "the root's entry is the higher" : "the child's entry is the higher");
    // Each pass gets its own state, so the raised send of the first cannot leak into the second.
    MixState fresh;
    SLib::MixData data;
    SLib::MicroConfigData micros;
    data.groupCount = 2;
    data.groups = new GroupDef*[2]();
    data.groups[0] = new GroupDef();
    data.groups[0]->mu_GroupId = 1;
    data.groups[0]->mu_OutputId = kRootOfMicro0;
    data.groups[1] = new GroupDef();
    data.groups[1]->mu_GroupId = 2;
    data.groups[1]->mu_OutputId = 1;
    AddSend(*data.groups[0], 0, SLib::GroupAuxSend::kOverridesSound, -100);
    AddSend(*data.groups[1], 0, SLib::GroupAuxSend::kOverridesSound, -500);
    micros.microCount = 1;
    micros.micros = new SLib::MicroDef[1];
    fresh.Adopt(&data, &micros);
    // The first half starts the frame from the scene mix, so the entry has to be applied after it
    // and before the second half resolves the chains.
    fresh.FrameFirstHalf(nullptr);
    // A mix raises one of the two sends above the scene mix's priority.
    GroupDef entry;
    entry.mu_GroupId = rootWins ? 1 : 2;
    AddSend(entry, 0, SLib::GroupAuxSend::kOverridesSound | SLib::GroupAuxSend::kSendFlag, -800);
    fresh.ApplyGroupEntry(entry, 200 | 0x2000, 1.0f, nullptr);
    fresh.FrameSecondHalf(nullptr, kStep, 1.0f / kStep, 10.0f);
    ASSERT_NE(nullptr, fresh.GroupRecord(2).auxSends[0]);
    // Group 2 ends at -800 in both passes: once the root's send beats its own -500, once its own
    // send was raised and beats the root's -100.
    EXPECT_EQ(-800, fresh.GroupRecord(2).auxSends[0]->level);
    EXPECT_EQ(nullptr, fresh.GroupRecord(2).auxSends[1]) << "no record anywhere in the chain";
  }
}

TEST_F(Mixes, PlainEntriesAddAndOverrideEntriesBlendTheGroupLevel) {
  Build({{1, kRootOfMicro0, -100}, {2, kRootOfMicro0, -100}});
  state.FrameFirstHalf(nullptr);
  GroupDef plain;
  plain.mu_GroupId = 1;
  plain.mi_GroupLevel = -400;
  state.ApplyGroupEntry(plain, 0x2000, 0.5f, nullptr);
  GroupDef overriding;
  overriding.mu_GroupId = 2;
  overriding.mi_GroupLevel = -900;
  overriding.state = 1;
  state.ApplyGroupEntry(overriding, 0x2000, 1.0f, nullptr);
  state.FrameSecondHalf(nullptr, kStep, 1.0f / kStep, 10.0f);
  // A plain entry adds its weighted level: -100 + 0.5 * -400 = -300.
  EXPECT_EQ(-300, state.GroupRecord(1).level);
  // With state 1 the entry replaces instead of adding; at weight 1 nothing of the scene mix's -100
  // is left.
  EXPECT_EQ(-900, state.GroupRecord(2).level);
  Frame();
  EXPECT_EQ(-100, state.GroupRecord(1).level) << "a contribution lasts one frame";
  EXPECT_EQ(-100, state.GroupRecord(2).level);
}

TEST_F(Mixes, AListenerVelocityFollowsAJumpByAtMostTheAccelerationLimit) {
  Build({{1, kRootOfMicro0, 0}});
  // Gives the listener a previous position at the origin, against which the jump is measured.
  Frame();
  const f32 jump[3] = {100.0f, 0.0f, -100.0f};
  state.SetMicroPosition(0, jump);
  Frame();
  // 100 units in one frame would be 6000 units per second, but the velocity may change by only 10
  // / 60 = 0.167 per frame on an axis.
  const f32 limit = kStep * 10.0f;
  EXPECT_NEAR(limit, state.Micro(0).current.velocity[0], 1e-5f);
  EXPECT_NEAR(-limit, state.Micro(0).current.velocity[2], 1e-5f);
  EXPECT_EQ(0.0f, state.Micro(0).current.velocity[1]);

  // The snapshot keeps the listed micro's transform only; zeroing ends its motion.
  const f32 elsewhere[3] = {5.0f, 5.0f, 5.0f};
  state.SetMicroPosition(4, elsewhere);
  state.Snapshot();
  EXPECT_EQ(100.0f, state.Micro(0).previous.position[0]);
  // Micro 4 is not in the configuration, so its new position does not reach the snapshot.
  EXPECT_EQ(0.0f, state.Micro(4).previous.position[0]);
  state.ZeroVelocities();
  EXPECT_EQ(0.0f, state.Micro(0).current.velocity[0]);
}

TEST_F(Mixes, MicroDefinitionsOverrideByPriorityOrAdd) {
  Build({{1, kRootOfMicro0, 0}}, {0, 0});
  state.FrameFirstHalf(nullptr);
  SLib::MicroDef louder;
  louder.targetMicro = 0;
  // With this flag the level overrides by priority; without it, as in the definition below, it is
  // added.
  louder.m_microFlags = 0x1;
  louder.m_microLevel = -1000;
  state.ApplyMicroDefinition(louder, 0.5f, 20);
  louder.m_microLevel = -200;
  state.ApplyMicroDefinition(louder, 1.0f, 10);  // lower priority: ignored
  SLib::MicroDef added;
  added.targetMicro = 1;
  added.m_microLevel = -300;
  state.ApplyMicroDefinition(added, 1.0f, 5);
  state.ApplyMicroDefinition(added, 1.0f, 5);
  state.FrameSecondHalf(nullptr, kStep, 1.0f / kStep, 10.0f);
  // Half the way from 0 to -1000, with the -200 of the lower priority left out.
  EXPECT_EQ(-500, state.Micro(0).level);
  // Applied twice, the plain definition counts twice: 2 * -300.
  EXPECT_EQ(-600, state.Micro(1).level);
  EXPECT_NEAR(0.04362f, state.Micro(1).panCosInside[0], 1e-5f) << "equal priorities average their pans";
}

}  // namespace
