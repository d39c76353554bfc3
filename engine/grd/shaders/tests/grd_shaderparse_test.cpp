/*
 * Runs the effect-text parsers on small literal shaders and checks what they store: technique
 * entries with their flags, the names that preprocessor directives use, and boolean parameters
 * with their registers. A test hands its text to a parse call, which fills the fixture's single
 * effect entry, and then reads that entry back directly or through helpers that copy its arrays
 * into comparable vectors. The global define lists are shared by the whole process and influence
 * which names are collected, so they are emptied around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"

namespace {

class GRDShaderParse : public ::testing::Test {
 protected:
  // Names on the global define lists are left out of an effect's own defines, so an entry left by
  // an earlier test would silently shorten the expected list.
  void SetUp() override { GRD_FreeGlobalDefines(); }
  void TearDown() override {
    GRD_FreeEffectEntry(&m_Effect);
    GRD_FreeGlobalDefines();
  }
  std::vector<std::string> Defines() const {
    std::vector<std::string> names;
    for (u32 i = 0; i < m_Effect.defineCount; ++i) names.emplace_back(m_Effect.defines[i].name);
    return names;
  }
  // A comparable copy of one parameter. The defaulted comparison covers the source offset too, so
  // a test that uses it also pins where the declaration was found.
  struct Bool {
    std::string name;
    u32 reg, count, offset;
    bool operator==(const Bool&) const = default;
  };
  std::vector<Bool> Bools() const {
    std::vector<Bool> bools;
    for (u32 i = 0; i < m_Effect.boolParamCount; ++i) {
      const GRD_BoolParam& p = m_Effect.boolParams[i];
      bools.push_back({p.name, p.reg, p.regCount, p.sourceOffset});
    }
    return bools;
  }
  GRD_EffectEntry m_Effect = {};
};

TEST_F(GRDShaderParse, TechniquesTakeTheirEntriesAndFlags) {
  // The flag value may stand in parentheses, after an equals sign or bare. The sign mask is read
  // as hexadecimal and the register count as decimal: 0x1F gives 31 and 48 gives 48. DepthOnly
  // puts its flag behind the shader statements, where it has no effect.
  const char* text =
      "technique Main\n{\n  pass p0\n  {\n"
      "    COMPIL_FLAG_SIGNTEX(0x1F) COMPIL_FLAG_REGCOUNT = 48\n"
      "    VertexShader = compile vs_3_0 MainVS();\n"
      "    PixelShader = compile ps_3_0 MainPS();\n  }\n}\n"
      "technique DepthOnly { pass p0 { VertexShader = compile vs_3_0 DepthVS(); "
      "PixelShader = compile ps_3_0 pnull(); COMPIL_FLAG_REGCOUNT 7 } }\n";
  GRD_ParseTechniques(text, &m_Effect);
  ASSERT_EQ(m_Effect.techniqueCount, 2u);
  const GRD_TechniqueEntry& main = m_Effect.techniques[0];
  EXPECT_STREQ(main.name, "Main");
  EXPECT_STREQ(main.vertexEntry, "MainVS");
  EXPECT_STREQ(main.pixelEntry, "MainPS");
  EXPECT_EQ(main.textureSignMask, 0x1F);
  EXPECT_EQ(main.registerCount, 48);
  const GRD_TechniqueEntry& depth = m_Effect.techniques[1];
  EXPECT_STREQ(depth.name, "DepthOnly");
  EXPECT_STREQ(depth.vertexEntry, "DepthVS");
  EXPECT_EQ(depth.pixelEntry, nullptr) << "pnull";
  EXPECT_EQ(depth.registerCount, 0) << "a flag after the VertexShader statement is not read";
}

TEST_F(GRDShaderParse, TechniquesWithoutShaderStatements) {
  // Of the 80 characters only 63 are kept. The same text covers two spellings of hexadecimal: ff
  // without a prefix reads as 255, and 0X2 with a capital X reads as 2.
  const std::string longName(80, 'n');
  const std::string text = "technique " + longName + " { pass { COMPIL_FLAG_SIGNTEX ff VertexShader = compile vs_3_0 VS(); } }\n"
                           "technique NoVertex { COMPIL_FLAG_REGCOUNT(9) }\n"
                           "technique Last { COMPIL_FLAG_SIGNTEX 0X2 }";
  GRD_ParseTechniques(text.c_str(), &m_Effect);
  ASSERT_EQ(m_Effect.techniqueCount, 3u);
  EXPECT_EQ(std::string(m_Effect.techniques[0].name), longName.substr(0, 63));
  // The two missing entries differ: a pixel entry with no statement after it is an empty string,
  // while a missing vertex entry, like an explicit pnull, is a null pointer. Callers have to tell
  // these apart.
  EXPECT_STREQ(m_Effect.techniques[0].pixelEntry, "") << "no PixelShader follows";
  EXPECT_EQ(m_Effect.techniques[0].textureSignMask, 0xFF);
  EXPECT_EQ(m_Effect.techniques[1].vertexEntry, nullptr) << "no VertexShader follows";
  EXPECT_EQ(m_Effect.techniques[1].registerCount, 9) << "its flags end at the next technique";
  EXPECT_EQ(m_Effect.techniques[1].textureSignMask, 0);
  EXPECT_EQ(m_Effect.techniques[2].textureSignMask, 2) << "and the last one's at the end of the text";
}

TEST_F(GRDShaderParse, TechniquesBeforeOneVertexShaderReadTheFlagsFromTheirOwnStart) {
  // A, B and C have no shader statement of their own, so they take D's. Their flags are read from
  // their own start up to that statement, and a later value overrides an earlier one. A meets sign
  // masks 1 and 2 and register counts 5 and 6, so it ends with 2 and 6. C starts after both masks
  // and keeps 0. The unknown flag changes nothing.
  const char* text =
      "technique A COMPIL_FLAG_SIGNTEX 1 COMPIL_FLAG_OTHER 3\n"
      "technique B COMPIL_FLAG_REGCOUNT 5 COMPIL_FLAG_SIGNTEX 2\n"
      "technique C COMPIL_FLAG_REGCOUNT 6\n"
      "technique D { VertexShader = compile vs_3_0 VS(); }\n"
      "technique E COMPIL_FLAG_SIGNTEX 4 { VertexShader = compile vs_3_0 EVS(); }";
  GRD_ParseTechniques(text, &m_Effect);
  ASSERT_EQ(m_Effect.techniqueCount, 5u);
  const struct {
    const char* name;
    const char* vertex;
    u16 signs, registers;
  } expected[] = {{"A", "VS", 2, 6}, {"B", "VS", 2, 6}, {"C", "VS", 0, 6}, {"D", "VS", 0, 0}, {"E", "EVS", 4, 0}};
  for (u32 i = 0; i < 5; ++i) {
    const GRD_TechniqueEntry& t = m_Effect.techniques[i];
    EXPECT_STREQ(t.name, expected[i].name);
    EXPECT_STREQ(t.vertexEntry, expected[i].vertex) << t.name;
    EXPECT_EQ(t.textureSignMask, expected[i].signs) << t.name;
    EXPECT_EQ(t.registerCount, expected[i].registers) << t.name;
  }
}

TEST_F(GRDShaderParse, DefinesAreTheNamesDirectivesUse) {
  // One name goes on the vertex list and one on the pixel list, because a name on either must be
  // missing from the result.
  ASSERT_TRUE(GRD_AddGlobalDefine(&GRD_GetVertexGlobalDefines(), "SKINNED", 1, 0));
  ASSERT_TRUE(GRD_AddGlobalDefine(&GRD_GetPixelGlobalDefines(), "SHADOWS", 2, 0));
  // Names end at white space, so A&&B stays one name while X / Y gives two. In x#y the second '#'
  // also starts a directive, which adds y beside x#y. LIGHTS is absent although the first line
  // tests it and a later one defines it; TABBED, whose #define is followed by a tab, is present.
  const char* text =
      "#if defined(USE_FOG) && LIGHTS > 2\n"
      "#ifdef SKINNED\n#elif SHADOWS || _PC_\n"
      "#if A&&B\n"
      "#ifndef _ZEBRA\n"
      "float x; #if AFTER_HASH\n"
      "#define LIGHTS 4\n"
      "#pragma message NOT_ME\n#error NOR_ME\n"
      "##NOR_THIS\n"  // the second '#' starts a directive of its own
      "#if X / Y\n"
      "#define\tTABBED 1\n"
      "#if P #Q R\n#if x#y\n"  // several '#' on one line
      "#if TAIL";
  GRD_CollectDefines(text, &m_Effect);
  // The list is sorted by character code and free of duplicates: capitals come before the
  // underscore, and the underscore before small letters.
  EXPECT_EQ(Defines(), (std::vector<std::string>{"A&&B", "AFTER_HASH", "NOR_THIS", "P", "Q", "R", "TABBED", "TAIL",
                                                  "USE_FOG", "X", "Y", "_ZEBRA", "x#y", "y"}));
  for (u32 i = 0; i < m_Effect.defineCount; ++i) EXPECT_EQ(m_Effect.defines[i].state, 0);
}

TEST_F(GRDShaderParse, TheFiftyThirdDefineStartsInactive) {
  std::string text;
  // The zero padding makes name order equal number order, so index i holds the name with number i.
  // Without it D10 would sort before D2.
  for (int i = 0; i < 60; ++i) text += "#if D" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
  GRD_CollectDefines(text.c_str(), &m_Effect);
  ASSERT_EQ(m_Effect.defineCount, 60u);
  EXPECT_STREQ(m_Effect.defines[51].name, "D51");
  // Index 51 is the 52nd define and the last with state 0; from index 52 on the state is 1.
  EXPECT_EQ(m_Effect.defines[51].state, 0);
  EXPECT_EQ(m_Effect.defines[52].state, 1);
  EXPECT_EQ(m_Effect.defines[59].state, 1);
}

TEST_F(GRDShaderParse, BooleansOfTheThreeForms) {
  // Covers a plain declaration, a macro with a structure, bool or another type, and the array
  // macro. The structure takes consecutive registers from 5, so a is 5 and b is 6. The type
  // bNothing names is no known structure, so it adds no entry.
  const std::string text =
      "struct LightFlags { bool a; M_BOOL b; }\n"
      "bool bFog : register(b3);\n"
      "M_DECL_BCONST(LightFlags, gLights, 5)\n"
      "M_DECL_BCONST(bool, bSkin, 7)\n"
      "M_DECL_BCONST(type, bNothing, 8)\n"
      "M_DECL_ARRBCONST(bool, gFlags, 10, 2)\n"
      "bool bHigh : register(b16);\n"
      "bool bUnused:register(b1);\n"
      "float4 f = bFog ? bSkin : gFlags[1] + bHigh + gLights.a + gLights.b;\n";
  GRD_ParseBoolParams(&m_Effect, text.c_str());
  // A plain declaration records the position just before its keyword, here the preceding line
  // break, whereas a macro records its own first character. Structure members carry offset 0.
  const u32 fogLine = static_cast<u32>(text.find("bool bFog") - 1);
  const u32 skin = static_cast<u32>(text.find("M_DECL_BCONST(bool"));
  const u32 flags = static_cast<u32>(text.find("M_DECL_ARRBCONST"));
  const u32 highLine = static_cast<u32>(text.find("bool bHigh") - 1);
  const u32 unusedLine = static_cast<u32>(text.find("bool bUnused") - 1);
  EXPECT_EQ(Bools(), (std::vector<Bool>{{"bFog", 3, 1, fogLine},
                                        {"gLights.a", 5, 1, 0},
                                        {"gLights.b", 6, 1, 0},
                                        {"bSkin", 7, 1, skin},
                                        {"gFlags", 10, 2, flags},
                                        {"bHigh", 16, 1, highLine},
                                        {"bUnused", 1, 1, unusedLine}}));
  // A bit is set per register, not per parameter: gFlags starts at 10 with two registers and so
  // sets bits 10 and 11.
  EXPECT_EQ(m_Effect.boolRegisterMask, (1u << 3) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 10) | (1u << 11))
      << "register 1 is declared only once; register 16 sets no bit";
  EXPECT_EQ(m_Effect.boolParamFilled, 7);
}

TEST_F(GRDShaderParse, BooleanEdgeCases) {
  const std::string longName(200, 'q');
  // Mixes a structure used before its definition, a nested one, one that contains itself, an
  // overlong name, registers out of range and two declarations on one line.
  const std::string text =
      "bool bFirst : register(b2);\n"
      "M_DECL_BCONST(Later, gLater, 4)\n"
      "struct Later\n{\n  bool x;\n};\n"
      "struct Inner\n{\n  M_BOOL i0;\n  bool i1;\n};\n"
      "struct Nest\n{\n  Inner in;\n  bool n;\n};\n"
      "M_DECL_BCONST(Nest, gNest, 0)\n"
      "struct Self\n{\n  Self again;\n  bool s;\n};\n"
      "M_DECL_BCONST(Self, gSelf, 300)\n"
      "bool " + longName + " : register(b999);\n"
      "bool bNotB : register(c4); bool bAfter : register(b9);\n"
      "x = gNest.in.i0 + gNest.in.i1 + gNest.n;\n";
  GRD_ParseBoolParams(&m_Effect, text.c_str());
  const std::vector<Bool> bools = Bools();
  ASSERT_GE(bools.size(), 8u);
  EXPECT_EQ(bools[0], (Bool{"bFirst", 2, 1, 0xFFFFFFFFu})) << "first line: offset -1";
  // Registers run on through nested structures: the two members of Inner take 0 and 1, and n,
  // which follows them, takes 2.
  EXPECT_EQ(bools[1], (Bool{"gNest.in.i0", 0, 1, 0})) << "the structure named before its line adds nothing";
  EXPECT_EQ(bools[2], (Bool{"gNest.in.i1", 1, 1, 0}));
  EXPECT_EQ(bools[3], (Bool{"gNest.n", 2, 1, 0}));
  // A structure holding itself stops after 16 levels: 16 members, registers clamped to 255.
  u32 self = 0;
  size_t at = 4;
  // rfind with start 0 only tests the beginning of the name, so the loop walks exactly the run of
  // gSelf entries and leaves at on the first parameter behind it.
  for (; at < bools.size() && bools[at].name.rfind("gSelf.", 0) == 0; ++at, ++self) {
    EXPECT_EQ(bools[at].name.substr(bools[at].name.size() - 2), ".s");
    EXPECT_EQ(bools[at].reg, 255u);
  }
  EXPECT_EQ(self, GRD_kMaxBoolStructDepth);
  // Checked before the direct indexing below: the overlong name, bNotB and bAfter must be all that
  // remains.
  ASSERT_EQ(bools.size(), at + 3);
  EXPECT_EQ(bools[at].name, longName.substr(0, 127));
  EXPECT_EQ(bools[at].reg, 255u) << "registers above 255 read as 255";
  EXPECT_EQ(bools[at + 1].name, "bNotB");
  EXPECT_EQ(bools[at + 1].reg, 255u) << "not a boolean register";
  EXPECT_EQ(bools[at + 2].name, "bAfter");
  EXPECT_EQ(bools[at + 2].reg, 9u);
  EXPECT_EQ(m_Effect.boolRegisterMask, (1u << 0) | (1u << 1) | (1u << 2))
      << "structure members count as used; bFirst and bAfter occur once";
}

TEST_F(GRDShaderParse, ParseBoolStructAdvancesTheRegister) {
  const char* text = "struct Flags {\n  bool a;\n  bool b;\n}\n";
  u32 reg = 4;
  // The register is passed by address and moves one up per boolean, from 4 to 6, which lets a
  // caller continue numbering after the structure.
  GRD_ParseBoolStruct(&m_Effect, text, "Flags", "gF", &reg);
  EXPECT_EQ(reg, 6u);
  EXPECT_EQ(Bools(), (std::vector<Bool>{{"gF.a", 4, 1, 0}, {"gF.b", 5, 1, 0}}));
  // Here the bare name stands in front of the structure. Nothing is added, and the register stays
  // where the first call left it.
  GRD_ParseBoolStruct(&m_Effect, "Flags\nstruct Flags { bool c; }", "Flags", "g", &reg);
  EXPECT_EQ(reg, 6u);
  EXPECT_EQ(m_Effect.boolParamCount, 2u);
}

}  // namespace
