/*
 * Checks the way from a shader key to a stored program: which macros its masks select, which
 * include names are accepted, what a compilation records and what a failed one leaves behind. The
 * macro and include tests call their functions directly, while the rest run on a fixture that adds
 * effects to the shared temporary folders. The main effect, m.fx, declares a marker constant under
 * each optional define, and the program text read back from a record shows which defines were
 * active. Compilations are counted from captured debug lines, which needs the detail log level.
 * Effects have to be written before Start, which scans the folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadercompile.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"
#include "keel/core/debugoutput.h"
#include "platform/d3d9/shaderblob.h"

using namespace grdcachetest;

namespace {

// ---- macro lists and include names ----

TEST(GRDShaderMacros, PlatformMacrosByKindAndTheListsBound) {
  const struct {
    u32 kind;
    std::vector<std::string> names;
  } cases[] = {{0, {"A", "GRD_DX9"}}, {1, {"A", "GRD_DX9", "_PC_"}}, {3, {"A"}}, {5, {"A", "GRD_DX9", "_PC_"}}};
  for (const auto& c : cases) {
    // The remaining elements are zeroed, so the list ends right after "A" and the platform macros
    // must be appended behind it.
    GRD_ShaderMacro macros[GRD_kShaderMacroCount] = {{"A", "1"}};
    ASSERT_TRUE(GRD_AddPlatformMacros(macros, GRD_kShaderMacroCount, c.kind));
    std::vector<std::string> names;
    for (const GRD_ShaderMacro* m = macros; m->name; ++m) {
      names.push_back(m->name);
      EXPECT_STREQ(m->value, "1");
    }
    EXPECT_EQ(names, c.names) << c.kind;
  }
  GRD_ShaderMacro full[3] = {{"A", "1"}};
  // The capacity includes the terminator. Kind 1 needs "A", two macros and the end, four slots in
  // all, while kind 0 needs exactly three.
  EXPECT_FALSE(GRD_AddPlatformMacros(full, 3, 1)) << "no room for the terminator";
  // This uses the same array as the refused call, so it also shows that the refusal left no macro
  // behind that would take up the room.
  EXPECT_TRUE(GRD_AddPlatformMacros(full, 3, 0));

  // Defines by bit, inactive ones never; at most 61 selected.
  GRD_EffectEntry effect = {};
  // D0 to D61 take mask bits 0 to 61 in order of appending, and only D1 gets state 1, which makes
  // it inactive.
  for (u32 i = 0; i < 62; ++i) GRD_AppendEffectDefine(&effect, ("D" + std::to_string(i)).c_str(), i == 1 ? 1 : 0);
  GRD_GlobalDefineTable globals = {};
  GRD_AddGlobalDefine(&globals, "G_LOW", 0x4, 0);
  GRD_AddGlobalDefine(&globals, "G_HIGH", 0, 0x40000);
  GRD_ShaderMacro macros[GRD_kShaderMacroCount];
  // The low mask 0x7 picks D0, D1 and D2, of which D1 is skipped. Bit 18 of the high mask is bit
  // 50 overall, hence D50. Both globals match as well, G_LOW through bit 2, and they follow the
  // effect's own defines.
  ASSERT_TRUE(GRD_BuildShaderMacros(0x7, 0x40000, &effect, macros, globals));
  std::vector<std::string> names;
  for (const GRD_ShaderMacro* m = macros; m->name; ++m) names.push_back(m->name);
  EXPECT_EQ(names, (std::vector<std::string>{"D0", "D2", "D50", "G_LOW", "G_HIGH"}));
  // The array still holds the previous list, so an empty selection has to write its own terminator
  // at the front.
  ASSERT_TRUE(GRD_BuildShaderMacros(0, 0, &effect, macros, globals));
  EXPECT_EQ(macros[0].name, nullptr);
  // 61 active defines (bit 1 is inactive) fit; a global on top of them does not.
  EXPECT_TRUE(GRD_BuildShaderMacros(0xFFFFFFFF, 0x3FFFFFFF, &effect, macros, {}));
  // Skipping D1 moves every later define down one place, so D61 sits at index 60 and the
  // terminator at 61.
  EXPECT_STREQ(macros[60].name, "D61");
  EXPECT_EQ(macros[61].name, nullptr);
  EXPECT_FALSE(GRD_BuildShaderMacros(0xFFFFFFFF, 0x3FFFFFFF, &effect, macros, globals));
  // A list that does not fit is emptied rather than cut short, so a caller cannot compile with
  // only some of its macros.
  EXPECT_EQ(macros[0].name, nullptr);
  GRD_FreeGlobalDefineTable(&globals);
  GRD_FreeEffectEntry(&effect);
}

// Backslashes count as separators. A ".." component is refused wherever it stands, even in "a/..",
// which would not leave the folder, but dots inside a longer name such as "a..b" are allowed.
// Rooted, drive-letter and empty names are refused too.
TEST(GRDShaderInclude, NamesStayInsideTheShadersFolder) {
  const struct {
    const char* name;
    const char* path;  // null: refused
  } cases[] = {
      {"common.fxh", "/data/Shaders/common.fxh"},
      {"Common\\Lighting.fxh", "/data/Shaders/Common/Lighting.fxh"},
      {"a..b/x.fxh", "/data/Shaders/a..b/x.fxh"},
      {"../secret.fxh", nullptr},
      {"common\\..\\..\\x.fxh", nullptr},
      {"a/..", nullptr},
      {"/etc/passwd", nullptr},
      {"\\x.fxh", nullptr},
      {"C:\\x.fxh", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::string path;
    EXPECT_EQ(GRD_ShaderIncludePath("/data/Shaders", c.name, &path), c.path != nullptr) << c.name;
    // The string starts out empty, so a refused name must leave no partial path in it.
    EXPECT_EQ(path, c.path ? c.path : "") << c.name;
  }
}

// ---- compilation ----

std::vector<std::string>* g_CompileLog = nullptr;
// The debug sink is a plain function and cannot carry a pointer to the test, so it reaches the
// running test's log through the global. Lines that arrive while no log is set are dropped.
void CaptureCompileLog(u32, const char* text) {
  if (g_CompileLog) g_CompileLog->push_back(text);
}

class GRDShaderCompile : public CacheFixture {
 protected:
  void SetUp() override {
    // The base goes first because it clears and creates the folders that the files below are
    // written to.
    CacheFixture::SetUp();
    // The file is lower case on disk while m.fx includes it as "Common/Defs.fxh", so on a
    // case-sensitive file system the include is found only if case is ignored.
    WriteText(shaders / "common" / "defs.fxh", "static const float kCommon = 1;\n");
    // The #error turns missing platform macros into a failed compilation. The technique Bad names
    // a vertex entry that does not exist and no pixel shader at all.
    WriteText(shaders / "m.fx",
              "#include \"Common/Defs.fxh\"\n"
              "#ifdef USE_FOG\nstatic const float kUseFog = 1;\n#endif\n"
              "#ifdef USE_RIM\nstatic const float kUseRim = 1;\n#endif\n"
              "#ifdef G_SHADOW\nstatic const float kGShadow = 1;\n#endif\n"
              "#ifdef P_GLOW\nstatic const float kPGlow = 1;\n#endif\n"
              "#if !defined(GRD_DX9) || !defined(_PC_)\n#error platform macros missing\n#endif\n"
              "float4 MainVS(float4 p : POSITION) : POSITION { return p; }\n"
              "float4 MainPS() : COLOR { return float4(1, 0, 0, 1); }\n"
              "technique T0 { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n"
              "technique T1 { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n"
              "technique Bad { pass p { VertexShader = compile vs_3_0 NoSuchVS(); } }\n");
    WriteText(shaders / "n.fx",
              "#include \"missing.fxh\"\n"
              "float4 MainVS(float4 p : POSITION) : POSITION { return p; }\n"
              "technique T0 { pass p { VertexShader = compile vs_3_0 MainVS(); } }\n");
    // This file really exists, so o.fx can fail only because the name leads out of the shaders
    // folder, unlike n.fx, whose include is simply absent.
    WriteText(root / "outside.fxh", "static const float kOutside = 1;\n");
    WriteText(shaders / "o.fx",
              "#include \"../outside.fxh\"\n"
              "float4 MainVS(float4 p : POSITION) : POSITION { return p; }\n"
              "technique T0 { pass p { VertexShader = compile vs_3_0 MainVS(); } }\n");
    // The masks are bit 19 for G_SHADOW, on the vertex side only, and bit 18 for P_GLOW, on the
    // pixel side only.
    WriteText(shaders / "VS_defines.txt", "G_SHADOW 0x0000000000080000\n");
    WriteText(shaders / "PS_defines.txt", "P_GLOW 0x0000000000040000\n");
    g_CompileLog = &log;
    Keel::AddDebugSinkFunction(CaptureCompileLog);
    // Without the detail level there is no line per compilation and Compilations would stay at
    // zero.
    GRD_SetShaderLogLevel(GRD_kShaderLogDetail);
  }
  void TearDown() override {
    GRD_SetShaderLogLevel(0);
    // The sink is removed before the pointer is cleared, and both happen while the log member is
    // still alive, so no late line can reach a destroyed vector.
    Keel::RemoveDebugSinkFunction(CaptureCompileLog);
    g_CompileLog = nullptr;
    CacheFixture::TearDown();
  }

  u32 Compilations() const {
    u32 count = 0;
    // Searching backwards from position 0 matches only at the start of the line. The count covers
    // everything since the log was last cleared.
    for (const std::string& line : log) count += line.rfind("[Shaders]Compiling", 0) == 0;
    return count;
  }
  u32 Effect(const char* name) { return GRD_EffectID(name); }
  // Only the low half of the mask is returned, so a define at bit 32 or above would come back as
  // 0.
  u32 Bit(u32 effect, const char* name) { return GRD_DefineMask(effect, name).low; }
  // The program text of each record in the buffer, with the record's key.
  static std::vector<std::pair<GRD_ShaderKey, std::string>> Programs(const GRD_FileBuffer& buffer) {
    std::vector<std::pair<GRD_ShaderKey, std::string>> programs;
    GRD_FileReader reader;
    ByteWriter file;
    // The reader expects a length word in front, as a file has, but the buffer holds bare records.
    // Its used size is therefore written ahead of the copied bytes.
    file.U32(buffer.GetUsed());
    file.data.insert(file.data.end(), buffer.GetData(), buffer.GetData() + buffer.GetUsed());
    EXPECT_TRUE(reader.OpenBytes(file.data.data(), u32(file.data.size()), 0));
    while (reader.GetRemaining()) {
      GRD_ShaderRecord record;
      EXPECT_EQ(GRD_ShaderCache::ReadRecord(reader, 0, &record), 1);
      if (!record.code) break;
      const auto* header = pd3d9::ReadShaderBlobHeader(record.code);
      EXPECT_NE(header, nullptr);
      if (header)
        programs.emplace_back(record.key, std::string(reinterpret_cast<const char*>(record.code) + 16, header->textBytes));
      // The text, which starts 16 bytes into the code, has been copied into a string by now, so
      // the record's memory can go.
      GRD_FreeRecordCode(&record);
    }
    return programs;
  }

  std::vector<std::string> log;
};

// At level 1 the compilations are counted instead of reported line by line: a take answers
// their count and time and starts the count again.
TEST_F(GRDShaderCompile, TheFirstLogLevelCountsTheCompilations) {
  Start();
  GRD_SetShaderLogLevel(1);
  // Discards whatever was counted before, so that the take below sees only this test's
  // compilations.
  GRD_TakeShaderProgress(nullptr);
  const u32 m = Effect("m.fx");
  ASSERT_LT(m, 128u);
  GRD_FileBuffer buffer;
  ASSERT_TRUE(buffer.Create(1 << 16, true));
  // These tables are new and not the cache's own, so neither key is mapped yet and both calls
  // really compile, one vertex program each.
  GRD_TechniqueShaders first, second;
  ASSERT_NE(GRD_CompileShader(&first, MakeKey(m, 0, 0, 0), &buffer), nullptr);
  ASSERT_NE(GRD_CompileShader(&second, MakeKey(m, 1, 0, 0), &buffer), nullptr);
  EXPECT_EQ(Compilations(), 0u) << "no line per compilation";
  // Starting at a negative value shows that the take writes the time itself. The second take must
  // bring it back to exactly zero.
  double seconds = -1.0;
  EXPECT_EQ(GRD_TakeShaderProgress(&seconds), 2u);
  EXPECT_GT(seconds, 0.0);
  EXPECT_EQ(GRD_TakeShaderProgress(&seconds), 0u);
  EXPECT_EQ(seconds, 0.0);
}

TEST_F(GRDShaderCompile, TheKeysMaskSelectsTheMacros) {
  Start();
  const u32 m = Effect("m.fx");
  ASSERT_LT(m, 128u);
  const u32 fog = Bit(m, "USE_FOG"), rim = Bit(m, "USE_RIM");
  ASSERT_TRUE(fog && rim);
  EXPECT_EQ(Bit(m, "G_SHADOW"), 1u << 19) << "a global define, not the effect's";
  // USE_RIM made inactive: its bit selects nothing.
  GRD_EffectEntry& effect = const_cast<GRD_EffectEntry&>(Cache().GetDatabase().entries[m]);
  // The position of the mask's single bit is also the define's index in the effect: a mask of 0x2
  // gives 1.
  const u32 rimPosition = u32(__builtin_ctz(rim));
  // Bit 19 selects G_SHADOW for a vertex key but nothing for a pixel key, since the two stages
  // have separate global defines.
  const struct {
    bool pixel;
    u32 mask;
    bool rimInactive;
    std::vector<std::string> seen;
  } cases[] = {
      {false, 0, false, {}},
      {false, fog, false, {"kUseFog"}},
      {false, fog | rim, true, {"kUseFog"}},
      {false, rim | (1u << 19), false, {"kUseRim", "kGShadow"}},
      {true, 1u << 18, false, {"kPGlow"}},
      {true, 1u << 19, false, {}},
  };
  const char* const tokens[] = {"kUseFog", "kUseRim", "kGShadow", "kPGlow"};
  u32 technique = 0;
  for (const auto& c : cases) {
    effect.defines[rimPosition].state = c.rimInactive ? 1 : 0;
    GRD_FileBuffer buffer;
    ASSERT_TRUE(buffer.Create(1 << 16, true));
    // A fresh technique table each time: the same technique entry through a new table.
    GRD_TechniqueShaders shaders;
    // The mask goes into the field of the stage under test and the other stage's field stays zero.
    // The stage bit then decides which program is built.
    GRD_ShaderKey key = c.pixel ? MakeKey(m, technique, 0, c.mask) : MakeKey(m, technique, c.mask, 0);
    if (c.pixel) key.words[0] |= GRD_ShaderKey::kStageBit;
    GRD_ShaderObject* object = GRD_CompileShader(&shaders, key, &buffer);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->HasDeviceShader()) << c.mask;
    const auto programs = Programs(buffer);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].first, c.pixel ? PixelKey(key) : VertexKey(key));
    EXPECT_NE(programs[0].second.find("kCommon"), std::string::npos) << "the include was read";
    for (const char* token : tokens) {
      // Tokens that were not selected are checked as well, so a macro leaking in from an earlier
      // case would fail here.
      const bool expected = std::find(c.seen.begin(), c.seen.end(), token) != c.seen.end();
      EXPECT_EQ(programs[0].second.find(token) != std::string::npos, expected) << token << " mask " << c.mask;
    }
    // The first mask gives only the platform macros; the list keeps what was passed.
    if (c.mask == 0) {
      EXPECT_STREQ(shaders.macros[0].name, "GRD_DX9");
      EXPECT_STREQ(shaders.macros[1].name, "_PC_");
      EXPECT_EQ(shaders.macros[2].name, nullptr);
    }
  }
  // USE_RIM has to be active again, because the second technique below is expected to list it
  // first.
  effect.defines[rimPosition].state = 0;

  // Two techniques of one effect, one after the other: each keeps its own list.
  GRD_TechniqueShaders* t0 = Cache().GetTechniqueShaders(m, 0);
  GRD_TechniqueShaders* t1 = Cache().GetTechniqueShaders(m, 1);
  Cache().FindOrCompile(t0, MakeKey(m, 0, fog, 0));
  Cache().FindOrCompile(t1, MakeKey(m, 1, rim, 0));
  // The first list is read only after the second technique was compiled, so a list shared between
  // them would show USE_RIM here.
  EXPECT_STREQ(t0->macros[0].name, "USE_FOG");
  EXPECT_STREQ(t1->macros[0].name, "USE_RIM");
  EXPECT_STREQ(t1->macros[1].name, "GRD_DX9");
}

TEST_F(GRDShaderCompile, FailedCompilationsLeaveEmptyObjectsThatAreNotCompiledAgain) {
  GRD_ShaderManager* manager = Start();
  const u32 m = Effect("m.fx");
  const u32 bad = GRD_TechniqueID(m, "Bad");
  ASSERT_EQ(bad, 2u);
  EXPECT_STREQ(Cache().GetDatabase().entries[m].techniques[bad].pixelEntry, "");
  // Three ways to fail: an entry point that does not exist, an include file that does not exist,
  // and an include name that is refused.
  const GRD_ShaderKey keys[] = {MakeKey(m, bad, 0, 0), MakeKey(Effect("n.fx"), 0, 0, 0),
                                MakeKey(Effect("o.fx"), 0, 0, 0)};
  for (const GRD_ShaderKey& key : keys) {
    log.clear();
    GRD_VertexShader* v = nullptr;
    GRD_PixelShader* p = nullptr;
    Cache().FindShaderPair(key, &v, &p);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(v->HasDeviceShader());
    EXPECT_FALSE(p->HasDeviceShader());
    EXPECT_NE(v, manager->GetDefaultVertexShader());
    EXPECT_EQ(VertexObject(key), v) << "mapped in the table";
    // One attempt for the vertex program and one for the pixel program. The log was cleared at the
    // top of the loop, so earlier keys do not add to the count.
    EXPECT_EQ(Compilations(), 2u);
    EXPECT_TRUE(manager->GetCacheBuffer().IsEmpty()) << "no record";
    GRD_VertexShader* v2 = nullptr;
    GRD_PixelShader* p2 = nullptr;
    Cache().FindShaderPair(key, &v2, &p2);
    EXPECT_EQ(v2, v);
    EXPECT_EQ(p2, p);
    // The empty objects stay mapped in the technique's table, so a broken shader costs one attempt
    // per stage and not one per lookup.
    EXPECT_EQ(Compilations(), 2u) << "not compiled again";
  }
  // The compiled pair of a good key is rung; the bad ones above were not.
  GRD_VertexShader* v = nullptr;
  GRD_PixelShader* p = nullptr;
  Cache().FindShaderPair(MakeKey(m, 0, 0, 0), &v, &p);
  EXPECT_TRUE(v->HasDeviceShader() && p->HasDeviceShader());
  // The whole line is compared, newline included, so a change to the log format has to be made
  // here too.
  const std::string line = "[Shaders]Compiling m.fx T0 pixel masks 00000000 00000000:\n";
  EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << "the shader log line";
}

TEST_F(GRDShaderCompile, APixelKeyIsRebuiltWithoutItsExtraField) {
  Start();
  const u32 m = Effect("m.fx");
  GRD_TechniqueShaders* shaders = Cache().GetTechniqueShaders(m, 0);
  // Word 3 holds the high pixel bits 0x5 below the extra field 0xABC, giving 0xABC00005. The
  // record must keep only 0x00005.
  GRD_ShaderKey key = MakeKey(m, 0, 0x3, 0x40000, 0x5, 0xABC);
  key.words[0] |= GRD_ShaderKey::kStageBit;
  GRD_FileBuffer buffer;
  ASSERT_TRUE(buffer.Create(1 << 16, true));
  GRD_ShaderObject* object = GRD_CompileShader(shaders, key, &buffer);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(PixelObject(key), object);
  const auto programs = Programs(buffer);
  ASSERT_EQ(programs.size(), 1u);
  // The vertex mask 0x3 makes no difference here, since PixelKey drops the vertex word.
  GRD_ShaderKey stored = MakeKey(m, 0, 0x3, 0x40000, 0x5, 0);
  EXPECT_EQ(programs[0].first, PixelKey(stored));
  EXPECT_EQ(programs[0].first.GetExtra(), 0u);

  // Another extra field finds the mapped object: nothing is compiled.
  const u32 used = buffer.GetUsed();
  const u32 compiled = Compilations();
  // Keeps the low 20 bits and replaces the rest, turning 0xABC00005 into 0x12300005.
  key.words[3] = (key.words[3] & 0xFFFFF) | (0x123u << 20);
  // The same object, an unchanged buffer and an unchanged count together show that the table
  // answered without a second compile or record.
  EXPECT_EQ(GRD_CompileShader(shaders, key, &buffer), object);
  EXPECT_EQ(buffer.GetUsed(), used);
  EXPECT_EQ(Compilations(), compiled);
}

TEST_F(GRDShaderCompile, ACompiledPermutationReachesTheCacheFileAndLoadsNextStart) {
  GRD_ShaderManager* manager = Start();
  const u32 m = Effect("m.fx");
  const GRD_ShaderKey key = MakeKey(m, 0, Bit(m, "USE_FOG"), 1u << 18);
  GRD_VertexShader* v = nullptr;
  GRD_PixelShader* p = nullptr;
  Cache().FindShaderPair(key, &v, &p);
  ASSERT_TRUE(v->HasDeviceShader() && p->HasDeviceShader());
  EXPECT_EQ(Compilations(), 2u);
  EXPECT_FALSE(manager->GetCacheBuffer().IsEmpty());
  // Compiled records wait in the manager's buffer until Update writes them out, so the file is
  // read only after this call.
  manager->Update();
  EXPECT_TRUE(manager->GetCacheBuffer().IsEmpty());
  const Bytes file = ReadFile(CacheFile());
  // The CRCs are copied now because the next Start destroys the manager these objects came from.
  const u32 vertexCrc = v->m_CodeCrc, pixelCrc = p->m_CodeCrc;

  // Cleared so that the count at the end covers only the second start.
  log.clear();
  manager = Start();
  EXPECT_EQ(ReadFile(CacheFile()), file) << "nothing stale: not rewritten";
  GRD_VertexShader* loadedVertex = VertexObject(VertexKey(key));
  ASSERT_NE(loadedVertex, nullptr);
  EXPECT_TRUE(loadedVertex->HasDeviceShader());
  // Both pointers are replaced by objects of the new manager. Equal code CRCs and no compilation
  // show that the programs came from the file.
  Cache().FindShaderPair(key, &v, &p);
  EXPECT_EQ(v, loadedVertex);
  EXPECT_TRUE(p->HasDeviceShader());
  EXPECT_EQ(v->m_CodeCrc, vertexCrc);
  EXPECT_EQ(p->m_CodeCrc, pixelCrc);
  EXPECT_EQ(Compilations(), 0u);
  EXPECT_TRUE(manager->GetCacheBuffer().IsEmpty());
}

}  // namespace
