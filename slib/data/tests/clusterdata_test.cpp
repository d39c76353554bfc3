/*
 * Checks that cluster definitions are read, refused and compiled from text as expected. The
 * fixture puts a request log in place of the loading interface and gives the engine a variables
 * file, since a cluster takes its variants from there. Tests change the description from Desc,
 * write it to bytes and read it back, then look at the object and at the log.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "slib/core/slibengine.h"
#include "slib/data/clusterdata.h"
#include "slib/data/containerdata.h"
#include "slib/data/tests/soundfiles.h"
#include "tools/pack/containerwriter.h"

namespace {

using SLib::ClusterData;

// The big argument has to agree with the byte order the file was written in.
u32 ReadClusterFile(SLib::SoundData& data, std::vector<u8> file, bool big = false) {
  return slibtest::ReadSoundFile(data, std::move(file), big);
}


class ClusterFiles : public testing::Test {
 protected:
  void SetUp() override {
    m_Saved = loa::GetInterface();
    // The log goes in before the engine is made and before any file is read, so that the requests
    // land in it.
    loa::SetInterface(&log);
    engine = SLib::CreateEngine(6);
    pack::SoundVariablesFileDesc vars;
    // Desc asks for variable 7; its values 10 and 20 become the cluster's two variants.
    vars.variables = {{3, 7, 0, {10, 20}}};
    ASSERT_EQ(1u, ReadClusterFile(variables, pack::WriteSoundVariablesFile(vars)));
    engine->SetSoundVariablesData(&variables);
  }
  void TearDown() override {
    // The variables object belongs to the fixture, so the engine is detached from it before being
    // destroyed. The saved interface comes back last.
    if (engine) engine->SetSoundVariablesData(nullptr);
    SLib::DestroyEngine();
    loa::SetInterface(m_Saved);
  }
  // Two rows: (rise 0, fall 0), (rise 3, fall 2) and one level; the second entry's reference is
  // flagged to name no sound.
  static pack::ClusterDataDesc Desc() {
    pack::ClusterDataDesc desc;
    desc.variableId = 7;
    desc.maximum = 12;
    desc.movementThreshold = 0.25f;
    desc.rows = {{5, {{0, 0}, {3, 2}}}, {6, {{0, 0}}}};
    // References follow the entries in order across rows: 0x61 and 0x62 belong to row 0, 0x63 to
    // row 1.
    desc.references = {{0x61, 0, 10}, {0x62, 0x10000000, 10}, {0x63, 0, 3}};
    return desc;
  }
  slibtest::RequestLog log{false};
  SLib::Engine* engine = nullptr;
  SLib::SoundVariablesData variables;

 private:
  loa::Interface* m_Saved = nullptr;
};

TEST_F(ClusterFiles, RowsTakeTheirCountsAndSoundsNumberedOverAllRows) {
  for (const bool big : {false, true}) {
    // Both byte orders share the fixture's log; without clearing, the second pass would count four
    // requests instead of two.
    log.requests.clear();
    log.outputs.clear();
    pack::ClusterDataDesc desc = Desc();
    desc.bigEndian = big;
    ClusterData data;
    ASSERT_EQ(1u, ReadClusterFile(data, pack::WriteClusterData(desc), big)) << big;
    EXPECT_EQ(12u, data.maximum);
    EXPECT_FLOAT_EQ(0.25f, data.movementThreshold);
    ASSERT_EQ(2u, data.rowCount);
    EXPECT_EQ(6u, data.rows[1].word);
    EXPECT_EQ(2u, data.EntryCount(0));
    EXPECT_EQ(3, data.Rise(0, 1));
    EXPECT_EQ(2, data.Fall(0, 1));
    // Row 0 has entries 0 and 1, so index 2 is the first one past the end and must answer 0.
    EXPECT_EQ(0, data.Rise(0, 2)) << "out of range";
    ASSERT_EQ(2u, data.VariantCount());
    EXPECT_EQ(20, data.Variants()[1]);
    // Three references give two requests because the flagged 0x62 is passed over; its slot is
    // checked to be 0 below.
    ASSERT_EQ(2u, log.requests.size());
    EXPECT_EQ(std::make_pair(0x61u, 10u), log.requests[0]);
    EXPECT_EQ(std::make_pair(0x63u, 3u), log.requests[1]);
    EXPECT_EQ(&data.rows[0].sounds[0], log.outputs[0]);
    EXPECT_EQ(&data.rows[1].sounds[0], log.outputs[1]) << "the third entry over all rows";
    EXPECT_EQ(0u, data.rows[0].sounds[1]);
  }
}

TEST_F(ClusterFiles, AMissingVariableReadsWithoutRowsAndBadCountsAreRefused) {
  pack::ClusterDataDesc desc = Desc();
  // The fixture defines no variable 8. The read still succeeds, but leaves no rows and requests
  // nothing.
  desc.variableId = 8;
  ClusterData missing;
  ASSERT_EQ(1u, ReadClusterFile(missing, pack::WriteClusterData(desc)));
  EXPECT_EQ(0u, missing.rowCount);
  EXPECT_EQ(0u, missing.VariantCount());
  EXPECT_TRUE(log.requests.empty());

  desc = Desc();
  desc.version = 2;
  ClusterData newer;
  EXPECT_EQ(0u, ReadClusterFile(newer, pack::WriteClusterData(desc)));
  // The maximum sizes the cluster sound's tables: one past the limit is refused.
  desc = Desc();
  desc.maximum = ClusterData::kMaximumLimit + 1;
  ClusterData huge;
  EXPECT_EQ(0u, ReadClusterFile(huge, pack::WriteClusterData(desc)));
  // Row and entry counts the bytes left can't hold are refused before their tables are made.
  for (const u32 offset : {16u, 24u}) {
    // A fresh file for each offset means only one count is wrong at a time.
    std::vector<u8> file = pack::WriteClusterData(Desc());
    const u32 count = 0x7FFFFFFF;
    std::memcpy(file.data() + DataFileHeader::kSize + offset, &count, 4);
    ClusterData bad;
    EXPECT_EQ(0u, ReadClusterFile(bad, file)) << offset;
    EXPECT_EQ(0u, bad.rowCount);
  }
  // Covers every read in this test: neither the missing variable nor a refused file may leave a
  // request behind.
  EXPECT_TRUE(log.requests.empty());
}

TEST(ClusterSource, TheTextDescriptionCompilesToTheRecord) {
  const std::string source =
      "clusterdata 1 7 16 0.5\n"
      "row 0\n"
      "entry 0 0 0x00500001 10\n"
      "entry 3 2 0x00500002 10\n";
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::IsContainerSource(source));
  ASSERT_TRUE(pack::CompileContainerSource(source, "x.wtx", 0x51, out, &error)) << error;
  pack::ClusterDataDesc desc;
  desc.variableId = 7;
  desc.maximum = 16;
  desc.movementThreshold = 0.5f;
  // The source's two entry lines become one row with word 0 and the pairs (0, 0) and (3, 2).
  desc.rows = {{0, {{0, 0}, {3, 2}}}};
  desc.references = {{0x00500001, 0, 10}, {0x00500002, 0, 10}};
  ASSERT_EQ(1u, out.size());
  // Comparing whole files covers the header and counts as well as the fields.
  EXPECT_EQ(pack::WriteClusterData(desc), out[0].data);
  EXPECT_FALSE(pack::CompileContainerSource("clusterdata 1 7 16 0.5\nentry 0 0 1 10\n", "x.wtx", 1, out, &error))
      << "an entry before any row";
}

}  // namespace
