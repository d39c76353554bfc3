/*
 * Tests how rules become active, compete within groups and act, frame by frame. Build turns short
 * rule descriptions into a rule set with run-time states, points the fixture's instance at them
 * and reinitialises it. Frame then runs one pass and returns the tags the actions recorded.
 * Conditions read g_RuleConds when evaluated, so a test changes a slot between frames to steer the
 * next pass. The instance only borrows the tables, so TearDown detaches them before the base class
 * cleans up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/math/tables.h"
#include "engine/script/scriptrules.h"
#include "engine/script/tests/runnerfixture.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"

namespace scripttest {
namespace {

constexpr u32 kRuleCondNode = 0x7101;

// The truth values the [cond, i] nodes push.
s32 g_RuleConds[8];

// The operand indexes g_RuleConds directly, so a condition slot must lie in 0 to 7.
u8* EvalRuleCond(u8* node) {
  ScriptStack::PushWord(static_cast<u32>(g_RuleConds[Operand(node)]));
  return node + 16;
}

struct RuleDef {
  u16 group = ScriptRules::kNoGroup;
  u16 priority = 0;
  u16 flags = 0;
  s32 entry = -1;  // the condition slot, or none
  s32 exit = -1;
  u16 sector = 0;
  const char* name = "";
};

class RulesTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    ASSERT_TRUE(ScriptRegistry::Register({&EvalRuleCond, nullptr, TestId(kRuleCondNode), 0, kScriptKindKeyword, "cond", 0}));
    // The array is global, so a slot left at 1 would carry over into the next test.
    std::memset(g_RuleConds, 0, sizeof(g_RuleConds));
    ScriptRules::InstallHooks();
  }
  void TearDown() override {
    instance->ruleStates = nullptr;  // the test's own tables
    instance->ruleStateCount = 0;
    instance->groupStates = nullptr;
    instance->groupStateCount = 0;
    RunnerTest::TearDown();
  }

  // One rule set of the rules (action: record the rule's tag 100 + position) and groups
  // of the modes.
  void Build(const std::vector<RuleDef>& defs, const std::vector<u32>& modes = {}) {
    // Every table gets its full size before its address is taken, because states point into rules
    // and the instance points into states. Only the member lists still grow in the rule loop, so
    // their data() is read in the later group loop.
    rules.assign(defs.size(), ScriptRule{});
    groups.assign(modes.size(), ScriptRuleGroup{});
    members.assign(modes.size(), {});
    set = ScriptRuleSet{};
    set.ruleCount = static_cast<u16>(defs.size());
    set.rules = rules.data();
    set.groups = groups.data();
    set.groupCount = static_cast<u32>(modes.size());
    states.assign(defs.size(), ScriptRuleState{});
    groupStates.assign(modes.size(), ScriptGroupState{});
    for (size_t i = 0; i < defs.size(); ++i) {
      ScriptRule& r = rules[i];
      r.name = const_cast<char*>(defs[i].name);
      r.flags = defs[i].flags;
      r.group = defs[i].group;
      r.priority = defs[i].priority;
      r.sector = defs[i].sector;
      r.set = &set;
      r.index = static_cast<u32>(i);
      // List 0 is the entry condition, 1 the exit condition and 2 the action. A negative slot
      // leaves its list as ScriptRule{} made it.
      if (defs[i].entry >= 0) SetList(r, 0, List({{kRuleCondNode, defs[i].entry}}));
      if (defs[i].exit >= 0) SetList(r, 1, List({{kRuleCondNode, defs[i].exit}}));
      SetList(r, 2, List({{kRecordNode, static_cast<s32>(100 + i)}}));
      states[i] = {0, &r, 0.0f, static_cast<u32>(i), nullptr, reinterpret_cast<u8*>(r.nodes[2])};
      // kNoGroup fails this comparison, so an ungrouped rule joins no member list.
      if (r.group < modes.size()) members[r.group].push_back(&r);
    }
    for (size_t g = 0; g < modes.size(); ++g) {
      groups[g] = {static_cast<u32>(members[g].size()), members[g].data(), modes[g], static_cast<u32>(g), nullptr};
      groupStates[g] = {&groups[g], -1};
    }
    instance->ruleStates = states.data();
    instance->ruleStateCount = static_cast<u32>(states.size());
    instance->groupStates = groupStates.data();
    instance->groupStateCount = static_cast<u32>(groupStates.size());
    // Has to follow the attachment of the tables. The states were stored with flags 0, and it is
    // this call that turns kStartsPaused into kPaused.
    instance->Reinit();
  }
  // The rule keeps a bare pointer into the list, so the list must outlive it. The count leaves out
  // the list's final unit.
  static void SetList(ScriptRule& r, u32 k, NodeList* list) {
    r.nodes[k] = list->units.data();
    r.unitCount[k] = static_cast<u32>(list->units.size() - 1);
  }
  // One frame; answers the tags of the actions that ran.
  std::vector<s32> Frame() {
    // Without the clear, the answer would also hold the tags of earlier frames.
    Visits().clear();
    TrackRunner::Run(instance);
    return Tags();
  }

  std::vector<ScriptRule> rules;
  std::vector<ScriptRuleGroup> groups;
  std::vector<std::vector<ScriptRule*>> members;
  ScriptRuleSet set{};
  std::vector<ScriptRuleState> states;
  std::vector<ScriptGroupState> groupStates;
};

TEST_F(RulesTest, UnconditionedUngroupedRulesActEveryFrame) {
  Build({{}, {}});
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(Frame(), (std::vector<s32>{101, 100})) << frame;  // pushed at the head in table order
    EXPECT_EQ(states[0].flags & ScriptRuleState::kActive, ScriptRuleState::kActive);
  }
}

// Entry works as a trigger: clearing slot 0 does not stop an active rule, setting slot 1 does, and
// exit wins when both are 1.
TEST_F(RulesTest, EntryAndExitConditionsSwitchARule) {
  RuleDef r;
  r.entry = 0;
  r.exit = 1;
  Build({r});
  EXPECT_TRUE(Frame().empty());  // entry false
  g_RuleConds[0] = 1;
  EXPECT_EQ(Frame(), std::vector<s32>{100});
  g_RuleConds[0] = 0;
  EXPECT_EQ(Frame(), std::vector<s32>{100});  // active: only the exit condition counts
  g_RuleConds[1] = 1;
  EXPECT_TRUE(Frame().empty());
  g_RuleConds[0] = 1;
  EXPECT_TRUE(Frame().empty());  // the exit condition holds: no candidate
  // A condition's pushed word must be popped by the pass, or the stack would grow with each frame.
  EXPECT_EQ(ScriptStack::Count(), 0u);
}

TEST_F(RulesTest, ModeZeroLowestPriorityWinsAndLaterWinsTies) {
  struct Case {
    u16 first, second;
    s32 acts;
    u32 deactivated;
  } cases[] = {{5, 3, 101, 0}, {3, 5, 100, 1}, {4, 4, 101, 0}};
  // With priorities 5 and 3 the second rule wins, so tag 101 is recorded and rule 0 must end
  // inactive, its resume point back at its action list.
  for (const Case& c : cases) {
    RuleDef a, b;
    a.group = b.group = 0;
    a.priority = c.first;
    b.priority = c.second;
    Build({a, b}, {0});
    // The loser's action was part-way: it restarts from its first node.
    states[c.deactivated].resume = nullptr;
    EXPECT_EQ(Frame(), std::vector<s32>{c.acts}) << c.first << "," << c.second;
    EXPECT_FALSE(states[c.deactivated].flags & ScriptRuleState::kActive);
    EXPECT_EQ(states[c.deactivated].resume, reinterpret_cast<u8*>(rules[c.deactivated].nodes[2]));
  }
}

TEST_F(RulesTest, ModeOneGivesEveryRuleATurnThenStartsAgain) {
  RuleDef a, b, c;
  a.group = b.group = c.group = 0;
  a.priority = 2;
  b.priority = 1;
  c.priority = 3;
  Build({a, b, c}, {1});
  // Each frame the not yet chosen rules become active again (no conditions), so the walk
  // sees all three; the lowest unacted priority acts.
  std::vector<s32> order;
  for (int f = 0; f < 4; ++f) {
    std::vector<s32> tags = Frame();
    ASSERT_EQ(tags.size(), 1u);
    order.push_back(tags[0]);
  }
  // Priorities 2, 1, 3 give b, a, c. By then all three have acted, so the fourth frame starts
  // again with b, whose index is 1.
  EXPECT_EQ(order, (std::vector<s32>{101, 100, 102, 101}));
  EXPECT_EQ(groupStates[0].choice, 1);
}

TEST_F(RulesTest, ModeTwoFollowsTheQuickGenerator) {
  RuleDef a, b, c;
  a.group = b.group = c.group = 0;
  Build({a, b, c}, {2});
  for (int f = 0; f < 5; ++f) {
    // The draw the pass will take.
    const u32 state = (mth::QuickRandom::state * 3877u + 29573u) & 0x1FFFFu;
    // Computed before Frame, since the pass advances the shared state. From state 0 the step gives
    // 29573, the fold 29573 ^ 115 = 29686, and 29686 % 3 = 1 selects tag 101.
    const u32 draw = state ^ (state >> 8);
    EXPECT_EQ(Frame(), std::vector<s32>{static_cast<s32>(100 + draw % 3)});
    // A second draw in the same pass would move the state on and fail here.
    EXPECT_EQ(mth::QuickRandom::state, state);
  }
}

TEST_F(RulesTest, ModeThreeDrawsOnlyAmongRulesThatHaveNotActed) {
  RuleDef a, b, c;
  a.group = b.group = c.group = 0;
  Build({a, b, c}, {3});
  std::vector<s32> seen;
  for (int f = 0; f < 3; ++f) seen.push_back(Frame().at(0));
  // The order depends on the generator's current state, so only the set of tags is compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<s32>{100, 101, 102}));
  EXPECT_EQ(Frame().size(), 1u);  // all acted: the marks clear and the draw goes on
}

TEST_F(RulesTest, PausedRuleStaysInactiveUntilUnpaused) {
  RuleDef r;
  r.flags = ScriptRule::kStartsPaused;
  Build({r});
  EXPECT_EQ(states[0].flags, ScriptRuleState::kPaused);
  EXPECT_TRUE(Frame().empty());
  EXPECT_TRUE(Frame().empty());
  // Clearing the bit is enough: the next frame activates the rule without another Reinit.
  states[0].flags &= ~ScriptRuleState::kPaused;
  EXPECT_EQ(Frame(), std::vector<s32>{100});
}

TEST_F(RulesTest, SectorRuleWaitsForItsSectorUnlessAllSectorsRun) {
  WorldManager& wm = WorldManager::Get();
  World world;
  ASSERT_TRUE(world.CreateSectors());
  SectorRecord* sectors = world.sectors;
  World* saved = wm.sectorTable[7];
  const u32 savedSwitch = wm.noSectorApply;
  wm.sectorTable[7] = &world;
  wm.noSectorApply = 0;
  RuleDef r;
  r.sector = 7;
  RuleDef unknown;
  unknown.sector = 9;  // no world owns sector 9: the rule runs
  Build({r, unknown});
  EXPECT_EQ(Frame(), std::vector<s32>{101});
  wm.noSectorApply = 1;
  EXPECT_EQ(Frame(), (std::vector<s32>{101, 100}));
  wm.noSectorApply = 0;
  // A nonzero counter on the sector lets its rule run even with the global switch off.
  sectors[7].applyCounter = 1;
  EXPECT_EQ(Frame(), (std::vector<s32>{101, 100}));
  sectors[7].applyCounter = 0;
  EXPECT_EQ(Frame(), std::vector<s32>{101});
  // The manager is shared and world is a local, so its address must not stay in the table after
  // the test.
  wm.sectorTable[7] = saved;
  wm.noSectorApply = savedSwitch;
}

TEST_F(RulesTest, FindByNameCachesIndexPlusOne) {
  RuleDef a, b;
  a.name = "Idle";
  b.name = "Attack";
  Build({a, b});
  // The name sits at the start and the cached word at byte 64. "ATTACK" matches "Attack"
  // regardless of case, and index 1 is stored as 2, which leaves 0 to mean not bound.
  u8 value[68] = {};
  std::strcpy(reinterpret_cast<char*>(value), "ATTACK");
  EXPECT_EQ(ScriptRules::FindByName(instance, value), &states[1]);
  u32 cached;
  std::memcpy(&cached, value + 64, 4);
  EXPECT_EQ(cached, 2u);
  // Bound once: the cached word is kept whatever the name says now.
  std::strcpy(reinterpret_cast<char*>(value), "idle");
  EXPECT_EQ(ScriptRules::FindByName(instance, value), &states[1]);
  u8 unknown[68] = {};
  std::strcpy(reinterpret_cast<char*>(unknown), "Flee");
  EXPECT_EQ(ScriptRules::FindByName(instance, unknown), nullptr);
  std::memcpy(&cached, unknown + 64, 4);
  EXPECT_EQ(cached, 0u);
}

}  // namespace
}  // namespace scripttest
