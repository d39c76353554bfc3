/*
 * Tests the lookups that turn effect, technique and define names into the positions and bits a
 * shader key is built from. A fixture fills a small database, installs it as the one the lookups
 * search, and captures debug output so that tests can count reported lines. IDs are list positions
 * and define bits are list positions too, so the order of the appends decides the expected
 * numbers. The installed database, the global define tables and the log level are shared by the
 * process, which is why they are put back after use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadercompile.h"
#include "keel/core/debugoutput.h"

namespace {

// File scope because the debug sink is a plain function without a context argument; the tests read
// the lines in the order they were printed.
std::vector<std::string> g_Log;
void CollectLine(u32, const char* text) { g_Log.emplace_back(text); }

// A database of three effects: "core/utils.fx" with two techniques and defines
// {A, B (inactive), C, then D0..D29, HIGH at position 32, unnamed, AFTER}, "other.fx" and
// "third.fx".
class GRDEffectDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global tables outlive a test, and a leftover "A" or "LATE" there would answer lookups
    // that are expected to come back empty.
    GRD_FreeGlobalDefines();
    GRD_EffectEntry* utils = GRD_AppendEffect(&m_Database, "Core/Utils.fx");
    ASSERT_NE(utils, nullptr);
    ASSERT_NE(GRD_AppendTechnique(utils, "tech_MulConst", "MainVS", "MainPS"), nullptr);
    ASSERT_NE(GRD_AppendTechnique(utils, "tech_Copy", "CopyVS", nullptr), nullptr);
    GRD_AppendEffectDefine(utils, "A", 0);
    GRD_AppendEffectDefine(utils, "B", 1);
    GRD_AppendEffectDefine(utils, "C", 0);
    // A, B and C hold positions 0 to 2, so D0 lands on 3 and D28 on 31, the last bit of the low
    // word; HIGH then opens the high word.
    for (int i = 0; i < 29; ++i) GRD_AppendEffectDefine(utils, ("D" + std::to_string(i)).c_str(), 0);
    GRD_AppendEffectDefine(utils, "HIGH", 0);  // position 32
    // An entry without a name still takes position 33 and counts towards the 35, but it ends the
    // search by name, so AFTER at 34 is not found.
    GRD_AppendEffectDefine(utils, nullptr, 0);
    GRD_AppendEffectDefine(utils, "AFTER", 0);
    ASSERT_EQ(utils->defineCount, 35u);
    ASSERT_NE(GRD_AppendEffect(&m_Database, "other.fx"), nullptr);
    ASSERT_NE(GRD_AppendEffect(&m_Database, "third.fx"), nullptr);
    // Installed by address, not copied: effects and defines that a test appends later are found as
    // well.
    GRD_SetEffectDatabase(&m_Database);
    Keel::AddDebugSinkFunction(&CollectLine);
    // Last, so that a test counts only the lines its own lookups cause.
    g_Log.clear();
  }
  void TearDown() override {
    Keel::RemoveDebugSinkFunction(&CollectLine);
    // Uninstalled before it is freed, so the lookups are not left pointing at released entries.
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Database);
    GRD_FreeGlobalDefines();
  }
  GRD_EffectDatabase m_Database = {};
};

TEST_F(GRDEffectDatabase, EffectNamesIgnoreCaseAndSlashDirection) {
  EXPECT_STREQ(m_Database.entries[0].name, "core\\utils.fx") << "stored normalised";
  for (const char* name : {"core/utils.fx", "CORE\\Utils.FX", "core\\utils.fx", "Core/Utils.fx"})
    EXPECT_EQ(GRD_EffectID(name), 0) << name;
  EXPECT_EQ(GRD_EffectID("third.fx"), 2);
  EXPECT_EQ(GRD_EffectID("core/utils"), GRD_kNoEffect);
  EXPECT_EQ(GRD_EffectID(static_cast<const char*>(nullptr)), GRD_kNoEffect);
  EXPECT_EQ(GRD_AppendEffect(&m_Database, ""), nullptr);
}

TEST_F(GRDEffectDatabase, TechniqueNamesAreCaseSensitive) {
  EXPECT_EQ(GRD_TechniqueID(0, "tech_MulConst"), 0);
  EXPECT_EQ(GRD_TechniqueID(0, "tech_Copy"), 1);
  EXPECT_EQ(GRD_TechniqueID(0, "TECH_mulconst"), GRD_kNoTechnique);
  EXPECT_EQ(GRD_TechniqueID(1, "tech_MulConst"), GRD_kNoTechnique) << "another effect's technique";
  // The fixture's effects are 0 to 2, so 3 is the first ID outside the list.
  EXPECT_EQ(GRD_TechniqueID(3, "tech_MulConst"), GRD_kNoTechnique) << "an ID beyond the database";
  EXPECT_EQ(GRD_TechniqueID(GRD_kNoEffect, "tech_MulConst"), GRD_kNoTechnique);
  EXPECT_EQ(m_Database.entries[0].techniques[1].pixelEntry, nullptr);
}

TEST_F(GRDEffectDatabase, DefineBitsFollowListPositions) {
  struct Case {
    const char* name;
    GRD_DefineMask mask;
  } cases[] = {
      {"A", {1, 0}},
      {"B", {0, 0}},      // inactive: not found by name
      {"C", {1u << 2, 0}},  // keeps its bit past the inactive one
      {"D28", {1u << 31, 0}},
      {"HIGH", {0, 1}},   // the 33rd define
      {"AFTER", {0, 0}},  // behind an entry without a name
      {"a", {0, 0}},      // case matters
  };
  for (const Case& c : cases) EXPECT_EQ(GRD_DefineMask(0, c.name), c.mask) << c.name;
  EXPECT_TRUE(GRD_DefineMask(0, nullptr).IsEmpty());
  // Two numbers give the low and high word directly: bit 0 of A and position 32 of HIGH combine to
  // {1, 1}.
  EXPECT_EQ(GRD_DefineMask(0, "A") | GRD_DefineMask(0, "HIGH"), GRD_DefineMask(1, 1));
}

TEST_F(GRDEffectDatabase, DefinesBeyondBit63GiveNoMask) {
  GRD_EffectEntry* third = &m_Database.entries[2];
  // Fills positions 0 to 63; F63 gets the top bit of the high word, and LATE at 64 has no bit
  // left.
  for (int i = 0; i < 64; ++i) GRD_AppendEffectDefine(third, ("F" + std::to_string(i)).c_str(), 0);
  GRD_AppendEffectDefine(third, "LATE", 0);
  EXPECT_EQ(GRD_DefineMask(2, "F63"), GRD_DefineMask(0, 0x80000000u));
  EXPECT_TRUE(GRD_DefineMask(2, "LATE").IsEmpty());
  ASSERT_TRUE(GRD_AddGlobalDefine(&GRD_GetPixelGlobalDefines(), "LATE", 0, 0x4));
  EXPECT_EQ(GRD_DefineMask(2, "LATE"), GRD_DefineMask(0, 0x4)) << "a zero answer goes on to the global tables";
}

TEST_F(GRDEffectDatabase, GlobalTablesAnswerAfterTheEffect) {
  GRD_GlobalDefineTable& vertex = GRD_GetVertexGlobalDefines();
  GRD_GlobalDefineTable& pixel = GRD_GetPixelGlobalDefines();
  EXPECT_TRUE(GRD_DefineMask(GRD_EffectID::kGlobalOnly, "USE_COMPRESSED_POS").IsEmpty());
  ASSERT_TRUE(GRD_AddGlobalDefine(&pixel, "USE_COMPRESSED_POS", 0, 0x40000));
  // 0xFFF80000 keeps only bit 19, 0x80000. The pixel table holds 0x40000 under the same name, so
  // the answer shows which table was asked first.
  ASSERT_TRUE(GRD_AddGlobalDefine(&vertex, "USE_COMPRESSED_POS", 0, 0xFFF80000u));  // high word cut to 20 bits
  ASSERT_TRUE(GRD_AddGlobalDefine(&vertex, "A", 0, 0x10));
  // Only the pixel table has this name, so finding it proves that the search goes on past the
  // vertex table.
  ASSERT_TRUE(GRD_AddGlobalDefine(&pixel, "USE_MRT", 0x80000000u, 0));
  EXPECT_EQ(GRD_DefineMask(GRD_EffectID::kGlobalOnly, "USE_COMPRESSED_POS"), GRD_DefineMask(0, 0x80000))
      << "the vertex table first";
  EXPECT_EQ(GRD_DefineMask(GRD_EffectID::kGlobalOnly, "USE_MRT"), GRD_DefineMask(0x80000000u, 0));
  EXPECT_EQ(GRD_DefineMask(0, "A"), GRD_DefineMask(1, 0)) << "the effect's own define first";
  EXPECT_EQ(GRD_DefineMask(GRD_EffectID::kGlobalOnly, "A"), GRD_DefineMask(0, 0x10)) << "254: global tables only";
  EXPECT_EQ(GRD_DefineMask(1, "A"), GRD_DefineMask(0, 0x10));
  EXPECT_EQ(GRD_DefineMask(GRD_kNoEffect, "USE_MRT"), GRD_DefineMask(0x80000000u, 0))
      << "an effect outside the database still searches the global tables";

  const std::string longName(80, 'N');
  ASSERT_TRUE(GRD_AddGlobalDefine(&vertex, longName.c_str(), 1, 0));
  // The name is cut to 63 characters, and the entry is still added.
  EXPECT_EQ(std::string(vertex.entries[vertex.count - 1].name), longName.substr(0, 63));
  GRD_FreeGlobalDefines();
  EXPECT_EQ(vertex.count, 0u);
  EXPECT_TRUE(GRD_DefineMask(GRD_EffectID::kGlobalOnly, "USE_MRT").IsEmpty());
}

TEST_F(GRDEffectDatabase, EmptyOrMissingDatabaseFindsNothing) {
  GRD_EffectDatabase empty = {};
  GRD_SetEffectDatabase(&empty);
  EXPECT_EQ(GRD_EffectID("core/utils.fx"), GRD_kNoEffect);
  EXPECT_EQ(GRD_TechniqueID(0, "tech_MulConst"), GRD_kNoTechnique);
  // Also drops the pointer to the local database before that goes out of scope; TearDown frees the
  // fixture's own one whichever is installed.
  GRD_SetEffectDatabase(nullptr);
  EXPECT_EQ(GRD_EffectID("core/utils.fx"), GRD_kNoEffect);
  ASSERT_TRUE(GRD_AddGlobalDefine(&GRD_GetVertexGlobalDefines(), "A", 0, 2));
  EXPECT_EQ(GRD_DefineMask(0, "A"), GRD_DefineMask(0, 2));
}

TEST_F(GRDEffectDatabase, NamesLongerThanTheBufferFindNothing) {
  // The size includes the terminator, so size - 1 characters is the longest name accepted.
  const std::string fits(GRD_kEffectNameSize - 1, 'x');
  const std::string tooLong(GRD_kEffectNameSize, 'x');
  ASSERT_NE(GRD_AppendEffect(&m_Database, fits.c_str()), nullptr);
  EXPECT_EQ(GRD_AppendEffect(&m_Database, tooLong.c_str()), nullptr);
  EXPECT_EQ(GRD_EffectID(fits.c_str()), 3);
  // Cut to the buffer, this name would equal the stored one and answer 3; an overlong name must
  // fail instead of matching its beginning.
  EXPECT_EQ(GRD_EffectID(tooLong.c_str()), GRD_kNoEffect);
  EXPECT_EQ(GRD_EffectID((tooLong + "yyyy").c_str()), GRD_kNoEffect);
  char out[8];
  // Eight characters need nine bytes with the terminator; on failure the output is an empty
  // string, not a partial name. The seven characters below fill the buffer exactly.
  EXPECT_FALSE(GRD_NormaliseEffectName("ABCDEFGH", out, sizeof out));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(GRD_NormaliseEffectName("A/B/CDE", out, sizeof out));
  EXPECT_STREQ(out, "a\\b\\cde");
}

TEST_F(GRDEffectDatabase, PositionsAKeyCannotHoldAnswerNoneAndAreReportedOnce) {
  // Starts at the current count, 3, so that the number in each name is also its position.
  for (u32 i = m_Database.count; i < GRD_EffectDatabase::kMaxEffects; ++i)
    ASSERT_NE(GRD_AppendEffect(&m_Database, ("fx" + std::to_string(i) + ".fx").c_str()), nullptr);
  EXPECT_EQ(GRD_AppendEffect(&m_Database, "one_too_many.fx"), nullptr);
  EXPECT_EQ(m_Database.count, 255u);
  // 127 is the last position that is answered. Effects 128 to 254 are stored, yet their lookup
  // gives none.
  EXPECT_EQ(GRD_EffectID("fx127.fx"), 127);
  EXPECT_EQ(GRD_EffectID("fx128.fx"), GRD_kNoEffect);
  // Another spelling of the same effect, so it must not add a second line to the log.
  EXPECT_EQ(GRD_EffectID("FX128.fx"), GRD_kNoEffect);
  EXPECT_EQ(GRD_EffectID("fx254.fx"), GRD_kNoEffect);

  GRD_EffectEntry* utils = &m_Database.entries[0];
  // Techniques 0 and 1 come from SetUp, so these names match their positions as well; 14 is the
  // last one answered.
  for (int i = 2; i < 16; ++i) GRD_AppendTechnique(utils, ("tech_" + std::to_string(i)).c_str(), "VS", "PS");
  EXPECT_EQ(GRD_TechniqueID(0, "tech_14"), 14);
  EXPECT_EQ(GRD_TechniqueID(0, "tech_15"), GRD_kNoTechnique);
  // A technique beyond the key's reach is a line of the detailed shader log only.
  EXPECT_EQ(g_Log.size(), 2u);
  // The refusal above printed nothing and did not use up the single report: the first of the next
  // two lookups still prints its line, the second adds none.
  GRD_SetShaderLogLevel(GRD_kShaderLogDetail);
  EXPECT_EQ(GRD_TechniqueID(0, "tech_15"), GRD_kNoTechnique);
  EXPECT_EQ(GRD_TechniqueID(0, "tech_15"), GRD_kNoTechnique);
  // The level is shared by the process, so it is lowered again to keep detail lines out of later
  // tests.
  GRD_SetShaderLogLevel(0);

  // fx128 twice, fx254 once, tech_15 twice in the detailed log: three lines.
  ASSERT_EQ(g_Log.size(), 3u);
  EXPECT_NE(g_Log[0].find("fx128.fx"), std::string::npos);
  EXPECT_NE(g_Log[1].find("fx254.fx"), std::string::npos);
  EXPECT_NE(g_Log[2].find("tech_15"), std::string::npos);
}

}  // namespace
