/*
 * Writes container lists and sound-variables files with the pack writers, reads them back and
 * checks what is refused, which child is drawn and which child sounds are requested. Weights are
 * stored as running totals, so a child's own weight is the difference from the entry before it.
 * Random choices are made repeatable by placing known values in the shared random table. Tests
 * with child references or switch variables run in a fixture that installs a request log as the
 * loader interface and creates an engine. A switch list can be read only after the variables data
 * is set on that engine.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/tables.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "slib/core/slibengine.h"
#include "slib/data/containerdata.h"
#include "slib/data/tests/soundfiles.h"
#include "tools/pack/containerwriter.h"
#include "tools/pack/soundconfigwriter.h"

namespace {

using SLib::ContainerData;
using SLib::SoundVariablesData;

using slibtest::RequestLog;

u32 ReadContainerFile(SLib::SoundData& data, std::vector<u8> file, bool big = false) {
  return slibtest::ReadSoundFile(data, std::move(file), big);
}

// Puts values into the shared random table from the next draw on.
class RandomDraws {
 public:
  // Overwrites the slots from the cursor on and keeps the old values for the destructor. At most
  // kRandomTableSize values may be given, because a slot reached twice would be saved after it was
  // overwritten.
  explicit RandomDraws(std::vector<f32> values) {
    m_Cursor = mth::QuickRandom::cursor.load();
    for (u32 i = 0; i < values.size(); ++i) {
      // The mask wraps the slot round the end of the table, which works for a power-of-two size
      // only.
      const u32 at = (m_Cursor + i) & (mth::kRandomTableSize - 1);
      m_Saved.push_back(mth::RandomTable[at]);
      mth::RandomTable[at] = values[i];
    }
  }
  // Counts from the stored start, since the draws made in between have moved the shared cursor.
  // The values are put back, the cursor is not.
  ~RandomDraws() {
    for (u32 i = 0; i < m_Saved.size(); ++i) mth::RandomTable[(m_Cursor + i) & (mth::kRandomTableSize - 1)] = m_Saved[i];
  }

 private:
  u32 m_Cursor = 0;
  std::vector<f32> m_Saved;
};

// The weights are running totals, one for each child: {10, 20, 30} gives three children a weight
// of 10 each, while {0, 7, 7} leaves child 1 as the only one with any weight.
void ReadRandomList(ContainerData& data, std::vector<u16> cumulative, u8 rule) {
  pack::ContainerListDesc desc;
  desc.childCount = static_cast<u32>(cumulative.size());
  desc.playMode = 1;
  desc.weights = cumulative;
  desc.repeatRule = rule;
  EXPECT_EQ(1u, ReadContainerFile(data, pack::WriteContainerList(desc)));
}

TEST(ContainerList, CumulativeWeightsChooseByTheDrawAndAnswerZeroPastTheTotal) {
  pack::ContainerListDesc desc;
  desc.childCount = 3;
  desc.playMode = 1;
  // Child 1 adds nothing to the total, so no draw reaches it: b up to 10 takes child 0, 11 to 30
  // takes child 2, and 31 lies past the total.
  desc.weights = {10, 10, 30};
  ContainerData data;
  ASSERT_EQ(1u, ReadContainerFile(data, pack::WriteContainerList(desc)));
  // b = round(31 x): 0.1 -> 3, 0.3 -> 9, 0.33 -> 10, 0.35 -> 11, 0.97 -> 30, 0.99 -> 31.
  const std::vector<f32> draws = {0.1f, 0.3f, 0.33f, 0.35f, 0.97f, 0.99f};
  const std::vector<s32> expected = {0, 0, 0, 2, 2, 0};
  RandomDraws table(draws);
  for (u32 i = 0; i < draws.size(); ++i) EXPECT_EQ(expected[i], data.ChooseRandom()) << draws[i];

  // The own weight of child 1 goes from 0 to 5, and the totals from that child on rise by the same
  // 5: 10 to 15 and 30 to 35.
  data.SetWeight(1, 5);
  EXPECT_EQ(10, data.weights[0]);
  EXPECT_EQ(15, data.weights[1]);
  EXPECT_EQ(35, data.weights[2]);
  EXPECT_EQ(0xFFFF, data.GetSwitchId());
}

TEST(ContainerList, ShufflePlaysEveryChildOnceBeforeAnyRepeats) {
  ContainerData data;
  ReadRandomList(data, {10, 20, 30}, ContainerData::kShuffle);
  ASSERT_NE(nullptr, data.playedMarks);
  // Spread draws: whatever the played children leave, each cycle of three covers all three.
  std::vector<f32> draws;
  // 37 and 100 share no factor, so the 40 draws all differ: 0, 0.37, 0.74, 0.11, 0.48 and so on.
  for (u32 i = 0; i < 40; ++i) draws.push_back(static_cast<f32>((i * 37) % 100) / 100.0f);
  RandomDraws table(draws);
  s32 previous = -1;
  for (u32 cycle = 0; cycle < 4; ++cycle) {
    bool seen[3] = {};
    for (u32 i = 0; i < 3; ++i) {
      const s32 child = data.ChooseRandom();
      ASSERT_GE(child, 0);
      ASSERT_LT(child, 3);
      EXPECT_FALSE(seen[child]) << "cycle " << cycle;
      seen[child] = true;
      // Within a cycle the seen marks already rule out a repeat, so the last child matters only
      // where a new cycle starts. The first cycle has no child before it.
      if (i == 0 && cycle > 0) {
        EXPECT_NE(previous, child) << "a new cycle repeated the last child";
      }
      previous = child;
    }
    // The weights come back after every draw.
    EXPECT_EQ(30, data.weights[2]);
  }
}

TEST(ContainerList, RepeatRulesWithNothingToChooseFromEnd) {
  // One child that can be drawn: rule 1 accepts the repeat rather than drawing for ever.
  ContainerData single;
  ReadRandomList(single, {0, 7, 7}, ContainerData::kNoImmediateRepeat);
  // A draw of 0.5 gives round(8 x 0.5) = 4, which lies above the total 0 of child 0 and within the
  // 7 of child 1.
  RandomDraws table({0.5f, 0.5f, 0.5f});
  EXPECT_EQ(1, single.ChooseRandom());
  EXPECT_EQ(1, single.ChooseRandom());
  // Rule 2 without children answers -1.
  ContainerData empty;
  ReadRandomList(empty, {}, ContainerData::kShuffle);
  EXPECT_EQ(-1, empty.ChooseRandom());
}

// Stored running weights by pattern: those that fall are refused with the child named; every
// other list draws under the no-immediate-repeat rule without repeating while two or more
// children can be drawn, and ends its draws whatever the table gives.
TEST(ContainerList, FallingRunningWeightsAreRefusedAndEveryOtherPatternDraws) {
  // The lists that read include one with no weight at all, some with a single drawable child, and
  // one whose total is 65535, where the total plus 1 used for the draw no longer fits 16 bits.
  struct Case {
    std::vector<u16> cumulative;
    const char* refusal;  // null: read
  } cases[] = {
      {{1, 0, 0}, "the running weight of child 1 falls from 1 to 0"},
      {{5, 9, 3}, "the running weight of child 2 falls from 9 to 3"},
      {{65535, 0}, "the running weight of child 1 falls from 65535 to 0"},
      {{0, 0, 0}, nullptr},
      {{0, 7, 7}, nullptr},
      {{1, 1, 2}, nullptr},
      {{65535, 65535, 65535}, nullptr},
      {{10, 20, 30}, nullptr},
      {{3}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.cumulative));
    pack::ContainerListDesc desc;
    desc.childCount = static_cast<u32>(c.cumulative.size());
    desc.playMode = 1;
    desc.weights = c.cumulative;
    desc.repeatRule = ContainerData::kNoImmediateRepeat;
    // Drops a reason left by an earlier case, so that the text taken below belongs to this read.
    ClearRefusalReason();
    ContainerData data;
    const u32 read = ReadContainerFile(data, pack::WriteContainerList(desc));
    if (c.refusal) {
      EXPECT_EQ(0u, read);
      EXPECT_STREQ(c.refusal, TakeRefusalReason(""));
      continue;
    }
    ASSERT_EQ(1u, read);
    u32 drawable = 0;
    // Weight(i) is the child's own weight: {1, 1, 2} counts children 0 and 2, while {65535, 65535,
    // 65535} counts child 0 alone.
    for (u32 i = 0; i < data.childCount; ++i) drawable += data.Weight(i) != 0;
    s32 last = -1;
    for (u32 draw = 0; draw < 300; ++draw) {
      const s32 child = data.ChooseRandom();
      ASSERT_GE(child, 0);
      ASSERT_LT(child, static_cast<s32>(data.childCount));
      // With one drawable child or none, the same answer has to come again, so repeats are checked
      // from two children up.
      if (drawable > 1) {
        ASSERT_NE(last, child) << "draw " << draw;
      }
      last = child;
    }
  }
}

// Weights that fall once the list is read (changed in memory): the total is 0, so every draw
// answers the first child, and two children count as drawable (1 and the wrapped 65535). The
// draws stop at their bound and the next drawable child is taken.
TEST(ContainerList, NoImmediateRepeatEndsWhenEveryDrawRepeats) {
  ContainerData data;
  ReadRandomList(data, {1, 1, 1}, ContainerData::kNoImmediateRepeat);
  // The reader refuses falling weights, so they can be set only after the read.
  data.weights[1] = 0;
  data.weights[2] = 0;
  EXPECT_EQ(0, data.ChooseRandom());
  // The draws keep giving child 0, the last answer. Once they stop, the search moves on to child
  // 1, whose own weight 0 - 1 has wrapped to 65535.
  EXPECT_EQ(1, data.ChooseRandom());
  // Now the last answer is 1, so the drawn child 0 is no repeat and is accepted.
  EXPECT_EQ(0, data.ChooseRandom());
}

TEST(ContainerList, VersionTwoInRandomModeHasNoRepeatRuleByte) {
  pack::ContainerListDesc desc;
  desc.version = 2;
  desc.childCount = 2;
  desc.playMode = 1;
  desc.weights = {1, 2};
  desc.repeatRule = 2;  // not written before version 3
  desc.bigEndian = true;
  ContainerData data;
  ASSERT_EQ(1u, ReadContainerFile(data, pack::WriteContainerList(desc), true));
  // Rule 2 would have selected the shuffle and made its played marks; neither may appear from a
  // version 2 file.
  EXPECT_EQ(0, data.repeatRule);
  EXPECT_EQ(nullptr, data.playedMarks);
  // Without the byte swap this weight would read as 512.
  EXPECT_EQ(2, data.weights[1]);
  EXPECT_TRUE(data.flags & SLib::SoundData::kConverted);
  desc.version = 7;
  ContainerData newer;
  EXPECT_EQ(0u, ReadContainerFile(newer, pack::WriteContainerList(desc), true));
}


class ContainerFiles : public testing::Test {
 protected:
  // The log has to be in place before a list is read, so that child requests reach it and not the
  // interface installed before.
  void SetUp() override {
    m_Saved = loa::GetInterface();
    loa::SetInterface(&log);
    engine = SLib::CreateEngine(6);
  }
  // Variables data set by a test is a local of its body and is gone by now, so the engine has to
  // let go of it before it is destroyed. The earlier interface comes back last.
  void TearDown() override {
    if (engine) engine->SetSoundVariablesData(nullptr);
    SLib::DestroyEngine();
    loa::SetInterface(m_Saved);
  }
  RequestLog log;
  SLib::Engine* engine = nullptr;

 private:
  loa::Interface* m_Saved = nullptr;
};

TEST_F(ContainerFiles, ChildSlotsFollowTheirReferencesAndSkipFlaggedOrExtraOnes) {
  pack::ContainerListDesc desc;
  desc.childCount = 3;
  desc.playMode = 3;
  // Two of the four references are requested: 0x52 carries the flag 0x10000000, and 0x54 is the
  // fourth reference of a list with three children.
  desc.references = {{0x51, 0, 10}, {0x52, 0x10000000, 10}, {0x53, 0, 3}, {0x54, 0, 10}};
  ContainerData data;
  ASSERT_EQ(1u, ReadContainerFile(data, pack::WriteContainerList(desc)));
  ASSERT_EQ(2u, log.requests.size());
  EXPECT_EQ(std::make_pair(0x51u, 10u), log.requests[0]);
  EXPECT_EQ(std::make_pair(0x53u, 3u), log.requests[1]);
  EXPECT_EQ(&data.children[0], log.outputs[0]);
  EXPECT_EQ(&data.children[2], log.outputs[1]) << "a later reference keeps its own slot";
  EXPECT_EQ(0u, data.children[1]);
  EXPECT_EQ(3u, data.childSlots);

  // A stored count far past the references makes no entries for the empty children it names.
  std::vector<u8> file = pack::WriteContainerList(desc);
  const u32 huge = 0x7FFFFFFF;
  // The child count follows the 4-byte version at the start of the payload.
  std::memcpy(file.data() + DataFileHeader::kSize + 4, &huge, 4);
  ContainerData many;
  ASSERT_EQ(1u, ReadContainerFile(many, file));
  EXPECT_EQ(huge, many.childCount);
  // The slots are bounded by the four references, while childCount keeps the stored number. Code
  // that walks the children must therefore go by childSlots or through Child.
  EXPECT_EQ(4u, many.childSlots);
  EXPECT_EQ(nullptr, many.Child(1000));
}

// A cluster definition and a category file carry the sound-data tag too: read where a container
// list is asked for, they are refused, not taken as one.
TEST_F(ContainerFiles, ClusterAndCategoryFilesAreNotTakenAsContainerLists) {
  pack::ClusterDataDesc cluster;
  cluster.rows = {{0, {{0, 0}, {3, 2}}}};
  pack::CategoryFileDesc categories;
  categories.categories.resize(1);
  categories.categories[0].id = 1;
  categories.categories[0].maxCount = 4;
  pack::ContainerListDesc list;
  list.childCount = 2;
  list.playMode = 1;
  list.weights = {1, 2};
  const std::vector<u8> files[] = {pack::WriteClusterData(cluster), pack::WriteCategoryFile(categories)};
  for (const std::vector<u8>& file : files) {
    ContainerData data;
    EXPECT_EQ(0u, ReadContainerFile(data, file));
  }
  ContainerData good;
  EXPECT_EQ(1u, ReadContainerFile(good, pack::WriteContainerList(list))) << "a container list still reads";
  std::vector<u8> longer = pack::WriteContainerList(list);
  // The added byte is also counted in the header's payload size at offset 4, so header and file
  // still agree and only the record ends too early.
  longer.push_back(0);
  const u32 payload = static_cast<u32>(longer.size() - DataFileHeader::kSize);
  std::memcpy(longer.data() + 4, &payload, 4);
  ContainerData padded;
  EXPECT_EQ(0u, ReadContainerFile(padded, longer)) << "a record ending before its payload does";
}

TEST_F(ContainerFiles, SwitchValuesComeFromTheVariableAndTheFile) {
  pack::SoundVariablesFileDesc vars;
  // The fields are version, id, scope and values. Versions 3, 2 and 1 stand side by side in one
  // file, and id 9 appears twice.
  vars.variables = {{3, 4, 0, {1, 2}}, {2, 9, 1, {5, 6, 7}}, {1, 9, 0, {8}}};
  SoundVariablesData variables;
  ASSERT_EQ(1u, ReadContainerFile(variables, pack::WriteSoundVariablesFile(vars)));
  ASSERT_EQ(3u, variables.count);
  const SLib::SoundVariableDef* nine = variables.Find(9);
  ASSERT_NE(nullptr, nine);
  EXPECT_EQ(1u, nine->scope) << "the first variable of the id";
  EXPECT_EQ(3, nine->valueCount);
  EXPECT_EQ(5, nine->Default());
  EXPECT_EQ(2, nine->ValueIndex(7));
  EXPECT_EQ(-1, nine->ValueIndex(4));
  EXPECT_EQ(nullptr, variables.Find(10));
  // This has to come before the list is read, because the reader looks up the list's variable in
  // this data.
  engine->SetSoundVariablesData(&variables);

  pack::ContainerListDesc desc;
  desc.childCount = 2;
  desc.playMode = 2;
  desc.variableId = 9;
  desc.follow = 1;
  // 255 is not among the variable's values 5, 6 and 7, yet it is read as stored.
  desc.switchValues = {7, 255};
  ContainerData data;
  ASSERT_EQ(1u, ReadContainerFile(data, pack::WriteContainerList(desc)));
  EXPECT_EQ(9, data.GetSwitchId());
  EXPECT_EQ(1u, data.followFlag);
  EXPECT_EQ(7, data.switchValues[0]);
  EXPECT_EQ(255, data.switchValues[1]);
  EXPECT_EQ(0u, data.flags & SLib::SoundData::kConverted);
  // A stored count far past the values that follow is refused before its tables are made, in
  // switch and in random mode (the count word follows the version after the header).
  auto withHugeCount = [](std::vector<u8> file) {
    const u32 huge = 0x7FFFFFFF;
    std::memcpy(file.data() + DataFileHeader::kSize + 4, &huge, 4);
    return file;
  };
  ContainerData huge;
  EXPECT_EQ(0u, ReadContainerFile(huge, withHugeCount(pack::WriteContainerList(desc))));
  desc.playMode = 1;
  desc.weights = {1, 2};
  ContainerData hugeRandom;
  EXPECT_EQ(0u, ReadContainerFile(hugeRandom, withHugeCount(pack::WriteContainerList(desc))));
  desc.playMode = 2;

  desc.variableId = 10;
  ContainerData unknown;
  EXPECT_EQ(0u, ReadContainerFile(unknown, pack::WriteContainerList(desc))) << "a variable missing from the file";
  engine->SetSoundVariablesData(nullptr);
  ContainerData without;
  EXPECT_EQ(0u, ReadContainerFile(without, pack::WriteContainerList(desc))) << "no variables file loaded";
}

TEST(SoundVariablesFile, NewerVersionsAndCutFilesAreRefused) {
  pack::SoundVariablesFileDesc vars;
  vars.variables = {{3, 1, 0, {1, 2}}};
  std::vector<u8> good = pack::WriteSoundVariablesFile(vars);
  // The cuts start behind the header, so the header stays whole and it is the payload that runs
  // short.
  for (u32 cut = DataFileHeader::kSize; cut < good.size(); cut += 7) {
    std::vector<u8> part(good.begin(), good.begin() + cut);
    SoundVariablesData data;
    EXPECT_EQ(0u, ReadContainerFile(data, part)) << cut;
    EXPECT_EQ(0u, data.count);
  }
  vars.variables[0].version = 4;
  SoundVariablesData newerVariable;
  EXPECT_EQ(0u, ReadContainerFile(newerVariable, pack::WriteSoundVariablesFile(vars)));
  // Back to a version that reads, so that the file's version alone can cause the next refusal.
  vars.variables[0].version = 3;
  vars.version = 2;
  SoundVariablesData newerFile;
  EXPECT_EQ(0u, ReadContainerFile(newerFile, pack::WriteSoundVariablesFile(vars)));
}

}  // namespace
