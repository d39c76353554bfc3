/*
 * Exercises the store of shader sources from reading to parsing: comments are stripped, texts are
 * kept in a list sorted by normalised name, includes are expanded from that list, and the effects
 * are parsed from the expanded text into a database. Sources come either directly from a test or
 * from a folder tree written to a temporary directory. The list is global and is emptied around
 * each test, while the two databases belong to the fixture. Sources have to be in the list before
 * an expansion or a parse can find them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/containers/crc.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadersources.h"

namespace {

namespace fs = std::filesystem;

// Turns the result into a string and frees the engine buffer, so the table tests can compare it
// inline. A refused expansion comes back as the literal <null>, which keeps it distinct from an
// empty one.
std::string Expanded(const char* text, u32 limit = GRD_kMaxExpandedSize) {
  char* out = GRD_PreprocessIncludes(text, limit);
  if (!out) return "<null>";
  std::string result(out);
  mem::AllocatorFree(out);
  return result;
}

void AddSource(const char* name, const std::string& text) {
  // A fatal assertion only leaves this helper: the failure is recorded, but the calling test goes
  // on.
  ASSERT_TRUE(GRD_AddShaderSource(name, text.data(), static_cast<u32>(text.size()))) << name;
}

std::vector<std::string> ListNames() {
  std::vector<std::string> names;
  const GRD_ShaderSourceList& list = GRD_GetShaderSources();
  for (u32 i = 0; i < list.count; ++i) names.emplace_back(list.entries[i].name);
  return names;
}

class GRDShaderSources : public ::testing::Test {
 protected:
  void SetUp() override { GRD_FreeShaderSources(); }
  void TearDown() override {
    GRD_FreeShaderSources();
    GRD_FreeEffectDatabase(&m_Scan);
    GRD_FreeEffectDatabase(&m_Description);
    // Only tests that called MakeRoot have a folder to delete.
    if (!m_Root.empty()) fs::remove_all(m_Root);
  }
  // Needs MakeRoot first: with an empty root the path would be relative to the working directory.
  // Binary mode keeps the line breaks exactly as given, which the text comparisons rely on.
  void Write(const std::string& relative, const std::string& text) {
    const fs::path path = m_Root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  void MakeRoot() {
    // The process number keeps test processes running at the same time out of each other's
    // folders; a leftover folder with the same number is removed first.
    m_Root = fs::temp_directory_path() / ("grdsources_" + std::to_string(::getpid()));
    fs::remove_all(m_Root);
    fs::create_directories(m_Root / "Shaders");
  }
  fs::path m_Root;
  GRD_EffectDatabase m_Scan = {};
  GRD_EffectDatabase m_Description = {};
};

TEST_F(GRDShaderSources, StripCommentsKeepsLineBreaksAndUnclosedBlocksLoseTheirOpening) {
  const struct {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"a // note\nb", "a \nb"},
      {"a // note\r\nb", "a \r\nb"},
      {"a // to the end", "a "},
      {"a /* one\n two */b", "a b"},
      {"a /* never closed\nb", "a  never closed\nb"},
      {"x = a / b; /**/y", "x = a / b; y"},
      {"/*/ still open */z", "z"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // Stripping works in place, so each case needs its own writable copy. The returned length must
    // agree with where the terminator was put.
    const u32 length = StripComments(text.data());
    EXPECT_STREQ(text.c_str(), c.stripped) << c.text;
    EXPECT_EQ(length, std::strlen(c.stripped)) << c.text;
  }
}

TEST_F(GRDShaderSources, NameEndingsUseTheFirstOccurrence) {
  EXPECT_TRUE(GRD_NameEndsInFx("basic.fx"));
  EXPECT_FALSE(GRD_NameEndsInFx("basic.fxh"));
  EXPECT_FALSE(GRD_NameEndsInFx("a.fx.fx")) << "the first '.fx' is not the end";
  EXPECT_FALSE(GRD_NameEndsInFx("basic.FX"));
  EXPECT_TRUE(GRD_NameEndsInFxh("common\\lighting.fxh"));
  // The first '.fxh' is at the end here, and the earlier '.fx' does not disturb the search for it.
  EXPECT_TRUE(GRD_NameEndsInFxh("a.fx.fxh"));
  EXPECT_FALSE(GRD_NameEndsInFxh("a.fxh.fxh"));
  EXPECT_FALSE(GRD_NameEndsInFx(nullptr));
}

TEST_F(GRDShaderSources, TheListIsSortedAndFoundByNormalisedName) {
  AddSource("material/Basic.fx", "basic");
  AddSource("Common/Lighting.fxh", "lighting // lit\n");
  AddSource("ZETA.fx", "zeta");
  AddSource("common_b.fx", "b");
  // Names are stored in lower case with backslashes, and the order is that of the stored
  // characters. The backslash (92) sorts before the underscore (95), so the folder's file precedes
  // common_b.fx.
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"common\\lighting.fxh", "common_b.fx", "material\\basic.fx", "zeta.fx"}));
  EXPECT_STREQ(GRD_FindShaderSource("Common/Lighting.fxh"), "lighting \n") << "stored without its comments";
  EXPECT_STREQ(GRD_FindShaderSource("common\\LIGHTING.FXH"), "lighting \n");
  // A lookup needs the whole path below the shaders folder; the bare file name does not match.
  EXPECT_EQ(GRD_FindShaderSource("lighting.fxh"), nullptr);
  EXPECT_EQ(GRD_FindShaderSource("common\\lighting.fx"), nullptr);
  EXPECT_EQ(GRD_FindShaderSource(nullptr), nullptr);
  EXPECT_FALSE(GRD_AddShaderSource("", "x", 1));
}

TEST_F(GRDShaderSources, TheWalkReadsSourcesBelowTheFolderAndNeverFollowsFolderLinks) {
  MakeRoot();
  Write("Shaders/Material/Basic.fx", "#include \"Common/Lighting.fxh\"\nfloat4 Basic; // colour\n");
  Write("Shaders/Common/Lighting.fxh", "float3 Light;");
  Write("Shaders/alpha.fx", "/* all comment */");
  Write("Shaders/notes.txt", "not a source");
  Write("Shaders/upper.FX", "case matters in the ending");
  Write("Shaders/Deep/Er/x.fxh", "x");
  // Points back at the folder being walked, so following it would lead round in circles. Its name
  // has no source ending, so it must not show up as an entry either.
  fs::create_directory_symlink(m_Root / "Shaders", m_Root / "Shaders" / "Deep" / "loop");
  fs::create_directory_symlink(m_Root / "Shaders" / "Common", m_Root / "Shaders" / "linked.fx");
  fs::create_symlink(m_Root / "Shaders" / "absent", m_Root / "Shaders" / "broken.fxh");

  // The trailing slash is deliberate: it must not leak into the names, which are relative to the
  // scanned folder.
  GRD_ScanShaderSources((m_Root / "Shaders/").c_str());
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"alpha.fx", "broken.fxh", "common\\lighting.fxh",
                                                   "deep\\er\\x.fxh", "linked.fx", "material\\basic.fx"}));
  EXPECT_STREQ(GRD_FindShaderSource("material/basic.fx"), "#include \"Common/Lighting.fxh\"\nfloat4 Basic; \n");
  EXPECT_STREQ(GRD_FindShaderSource("alpha.fx"), "");
  EXPECT_STREQ(GRD_FindShaderSource("broken.fxh"), "") << "an unreadable file is added with an empty text";
  EXPECT_STREQ(GRD_FindShaderSource("linked.fx"), "") << "a link to a folder is read as a file, not walked";

  // A rescan frees the previous list; a missing folder leaves it empty.
  GRD_ScanShaderSources((m_Root / "Shaders" / "Common").c_str());
  // The same file was common\lighting.fxh before; scanned from its own folder it loses the prefix.
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"lighting.fxh"}));
  GRD_ScanShaderSources((m_Root / "Nothing").c_str());
  EXPECT_EQ(GRD_GetShaderSources().count, 0u);
}

TEST_F(GRDShaderSources, IncludesExpandFromTheShadersFolder) {
  AddSource("common/lighting.fxh", "L[#include \"common/inner.fxh\"]");
  AddSource("common/inner.fxh", "I");
  AddSource("material/basic.fx", "B");
  AddSource("material/local.fxh", "local");
  // Names are looked up from the shaders folder, so local.fxh is missing although
  // material/local.fxh exists. The replacement line ends in its own line break, and the original
  // one follows, which makes two. The .txt include vanishes without a message, while angle
  // brackets and an unclosed quote are left as they stand.
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"no includes", "no includes"},
      {"a #include \"Common/Lighting.fxh\" z", "a L[I] z"},
      {"#include \"local.fxh\"\n", "// ERROR! Missing included file!\n\n"},
      {"#include \"material/basic.fx\"#include \"material/basic.fx\"", "BB"},
      {"[#include \"common/table.txt\"]", "[]"},
      {"[#include <common/inner.fxh>]", "[#include <common/inner.fxh>]"},
      {"#include \"common/inner.fxh", "#include \"common/inner.fxh"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expanded(c.text), c.expanded) << c.text;
  EXPECT_EQ(Expanded("x"), "x");
}

TEST_F(GRDShaderSources, CyclesDeepNestingAndRunawayExpansionsStop) {
  AddSource("self.fxh", "S#include \"self.fxh\"");
  AddSource("a.fxh", "A#include \"b.fxh\"");
  AddSource("b.fxh", "B#include \"a.fxh\"");
  // A file that is still being expanded counts as missing when it is included again, so the cycle
  // ends after one copy of each text.
  EXPECT_EQ(Expanded("#include \"self.fxh\""), std::string("S") + GRD_kMissingIncludeLine);
  EXPECT_EQ(Expanded("#include \"a.fxh\""), std::string("AB") + GRD_kMissingIncludeLine);

  // A chain d0 -> d1 -> ... -> d40: the 33rd level is refused.
  for (int i = 0; i <= 40; ++i) {
    const std::string text = std::to_string(i) + ",#include \"d" + std::to_string(i + 1) + ".fxh\"";
    AddSource(("d" + std::to_string(i) + ".fxh").c_str(), text);
  }
  std::string chain;
  // The files d0 to d31 make 32 levels, so the expected text ends with 31 and the missing line
  // takes the place of d32.
  for (int i = 0; i < 32; ++i) chain += std::to_string(i) + ",";
  EXPECT_EQ(Expanded("#include \"d0.fxh\""), chain + GRD_kMissingIncludeLine);

  // Each level includes the next twice: 2^12 copies of the leaf.
  for (int i = 0; i < 12; ++i) {
    // Including one file twice in a row is no cycle, since the first expansion has ended before
    // the second starts.
    const std::string next = "#include \"w" + std::to_string(i + 1) + ".fxh\"";
    AddSource(("w" + std::to_string(i) + ".fxh").c_str(), next + next);
  }
  AddSource("w12.fxh", "leaf");
  // Twelve doublings give 4096 leaves of four characters, 16384 in all. That fits the default
  // limit but not 10000, and then there is no result at all rather than a cut one.
  EXPECT_EQ(Expanded("#include \"w0.fxh\"").size(), 4u * 4096u);
  EXPECT_EQ(Expanded("#include \"w0.fxh\"", 10000), "<null>") << "past the limit";
}

TEST_F(GRDShaderSources, EffectsAreParsedInListOrderAndUnchangedOnesAreCopied) {
  AddSource("Material/Basic.fx",
            "#include \"Common/Lighting.fxh\"\n"
            "technique Main { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n");
  AddSource("Common/Lighting.fxh", "#if defined(USE_FOG)\nbool bFog : register(b3);\n#endif\nfloat f = bFog;\n");
  AddSource("alpha.fx", "technique A { pass p { VertexShader = compile vs_3_0 AVS(); } }");
  // Without a description there is nothing to copy from, so both effects are parsed. The .fxh
  // source gets no entry of its own and only contributes through the include.
  GRD_ParseShaderSources(&m_Scan, nullptr);
  ASSERT_EQ(m_Scan.count, 2u);
  EXPECT_STREQ(m_Scan.entries[0].name, "alpha.fx");
  EXPECT_STREQ(m_Scan.entries[1].name, "material\\basic.fx");
  const GRD_EffectEntry& basic = m_Scan.entries[1];
  EXPECT_EQ(basic.parsed, 1);
  char* expanded = GRD_PreprocessIncludes(GRD_FindShaderSource("material/basic.fx"));
  ASSERT_NE(expanded, nullptr);
  // The checksum covers the expanded text, so a change in an included file also marks the effect
  // as changed.
  EXPECT_EQ(basic.sourceCrc, CRC32::Bytes(expanded, static_cast<u32>(std::strlen(expanded))));
  mem::AllocatorFree(expanded);
  ASSERT_EQ(basic.techniqueCount, 1u);
  EXPECT_STREQ(basic.techniques[0].vertexEntry, "MainVS");
  ASSERT_EQ(basic.defineCount, 1u);
  EXPECT_STREQ(basic.defines[0].name, "USE_FOG");
  ASSERT_EQ(basic.boolParamCount, 1u);
  EXPECT_EQ(basic.boolRegisterMask, 1u << 3);

  // The description keeps the same effects: their technique entries and defines are copied from
  // it (here made recognisable), not parsed again.
  m_Description = m_Scan;
  // The assignment copied only the pointers. Clearing m_Scan leaves the description as sole owner;
  // otherwise both would free the same arrays.
  m_Scan = {};
  FreeAndClear(&m_Description.entries[1].techniques[0].vertexEntry);
  // The description frees this string later, so it has to be a heap copy, not the literal.
  m_Description.entries[1].techniques[0].vertexEntry = StrDup("FromDescription");
  m_Description.entries[1].defines[0].state = 1;
  // Flipping one bit is enough to make the checksums differ, which stands in for an edited source.
  m_Description.entries[0].sourceCrc ^= 1;  // alpha.fx changed since
  GRD_ParseShaderSources(&m_Scan, &m_Description);
  ASSERT_EQ(m_Scan.count, 2u);
  EXPECT_EQ(m_Scan.entries[0].parsed, 1);
  EXPECT_EQ(m_Scan.entries[1].parsed, 0);
  EXPECT_STREQ(m_Scan.entries[1].techniques[0].vertexEntry, "FromDescription");
  EXPECT_EQ(m_Scan.entries[1].defines[0].state, 1);
  ASSERT_EQ(m_Scan.entries[1].boolParamCount, 1u);
  EXPECT_STREQ(m_Scan.entries[1].boolParams[0].name, "bFog");
  EXPECT_EQ(m_Scan.entries[1].boolRegisterMask, 0) << "the mask is not copied";

  // An effect at another position of the description is parsed again.
  GRD_FreeEffectDatabase(&m_Scan);
  // The new name sorts first and shifts the others by one. The basic effect is now at index 2 but
  // at index 1 in the description, so its unchanged checksum does not help. The empty text still
  // counts as an effect.
  AddSource("aaa.fx", "");
  GRD_ParseShaderSources(&m_Scan, &m_Description);
  ASSERT_EQ(m_Scan.count, 3u);
  EXPECT_EQ(m_Scan.entries[2].parsed, 1);
  EXPECT_STREQ(m_Scan.entries[2].techniques[0].vertexEntry, "MainVS");
}

}  // namespace
