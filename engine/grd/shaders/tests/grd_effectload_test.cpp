#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/str/strutil.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_effectload.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"
#include "engine/grd/shaders/grd_shadersources.h"

using namespace grdcachetest;

namespace {

// ---- building and comparing databases ----

struct TechniqueSpec {
  const char* name;
  const char* vertexEntry;
  const char* pixelEntry;
  u16 words[4];
  u8 age;
};

struct DefineSpec {
  const char* name;
  u8 state;
};

GRD_EffectEntry* AddEffect(GRD_EffectDatabase* database, const char* name, u8 age = 0, u32 crc = 0) {
  GRD_EffectEntry* effect = GRD_AppendEffect(database, name);
  effect->age = age;
  effect->sourceCrc = crc;
  return effect;
}

void AddTechniques(GRD_EffectEntry* effect, std::initializer_list<TechniqueSpec> techniques) {
  for (const TechniqueSpec& spec : techniques) {
    GRD_TechniqueEntry* technique = GRD_AppendTechnique(effect, spec.name, spec.vertexEntry, spec.pixelEntry);
    technique->textureSignMask = spec.words[0];
    technique->registerCount = spec.words[1];
    technique->words[0] = spec.words[2];
    technique->words[1] = spec.words[3];
    technique->age = spec.age;
  }
}

void AddDefines(GRD_EffectEntry* effect, std::initializer_list<DefineSpec> defines) {
  for (const DefineSpec& spec : defines) GRD_AppendEffectDefine(effect, spec.name, spec.state);
}

std::string Text(const char* text) { return text ? text : "<null>"; }

std::vector<std::string> DefineNames(const GRD_EffectEntry& effect) {
  std::vector<std::string> names;
  for (u32 i = 0; i < effect.defineCount; ++i) names.push_back(Text(effect.defines[i].name));
  return names;
}

std::vector<std::string> EffectNames(const GRD_EffectDatabase& database) {
  std::vector<std::string> names;
  for (u32 i = 0; i < database.count; ++i) names.push_back(Text(database.entries[i].name));
  return names;
}

// Everything the description file carries, entry by entry.
void ExpectSameDatabase(const GRD_EffectDatabase& a, const GRD_EffectDatabase& b) {
  ASSERT_EQ(a.count, b.count);
  for (u32 e = 0; e < a.count; ++e) {
    const GRD_EffectEntry& x = a.entries[e];
    const GRD_EffectEntry& y = b.entries[e];
    SCOPED_TRACE(Text(x.name));
    EXPECT_STREQ(x.name, y.name);
    EXPECT_EQ(x.sourceCrc, y.sourceCrc);
    EXPECT_EQ(x.boolRegisterMask, y.boolRegisterMask);
    EXPECT_EQ(x.age, y.age);
    ASSERT_EQ(x.techniqueCount, y.techniqueCount);
    for (u32 t = 0; t < x.techniqueCount; ++t) {
      const GRD_TechniqueEntry& s = x.techniques[t];
      const GRD_TechniqueEntry& u = y.techniques[t];
      EXPECT_STREQ(s.name, u.name);
      EXPECT_EQ(Text(s.vertexEntry), Text(u.vertexEntry));
      EXPECT_EQ(Text(s.pixelEntry), Text(u.pixelEntry));
      EXPECT_EQ(s.textureSignMask, u.textureSignMask);
      EXPECT_EQ(s.registerCount, u.registerCount);
      EXPECT_EQ(s.words[0], u.words[0]);
      EXPECT_EQ(s.words[1], u.words[1]);
      EXPECT_EQ(s.age, u.age);
    }
    ASSERT_EQ(x.defineCount, y.defineCount);
    for (u32 d = 0; d < x.defineCount; ++d) {
      EXPECT_STREQ(x.defines[d].name, y.defines[d].name);
      EXPECT_EQ(x.defines[d].state, y.defines[d].state);
    }
    ASSERT_EQ(x.boolParamCount, y.boolParamCount);
    for (u32 p = 0; p < x.boolParamCount; ++p) {
      EXPECT_STREQ(x.boolParams[p].name, y.boolParams[p].name);
      EXPECT_EQ(x.boolParams[p].reg, y.boolParams[p].reg);
      EXPECT_EQ(x.boolParams[p].regCount, y.boolParams[p].regCount);
      EXPECT_EQ(x.boolParams[p].sourceOffset, y.boolParams[p].sourceOffset);
    }
  }
}

// Two effects with everything the file stores.
void FillSample(GRD_EffectDatabase* database) {
  GRD_EffectEntry* utils = AddEffect(database, "core/Utils.fx", 3, 0x12345678);
  utils->boolRegisterMask = 0x8005;
  AddTechniques(utils, {{"T0", "MainVS", "MainPS", {0xF0, 12, 7, 9}, 0}, {"T1", "OtherVS", "", {0, 0, 0, 0xFFFF}, 2}});
  AddDefines(utils, {{"USE_FOG", 0}, {"USE_RIM", 5}});
  GRD_AppendBoolParam(utils, "gFog", 4, 3, 1, 17);
  GRD_AppendBoolParam(utils, "gLights.a", 9, 4, 2, 0);
  AddEffect(database, "b.fx", 0, 1);
}

Bytes Describe(const GRD_EffectDatabase& database) {
  GRD_FileBuffer buffer;
  EXPECT_TRUE(GRD_EffectDescription::Build(database, &buffer));
  Bytes bytes(4 + buffer.GetUsed());
  const u32 length = buffer.GetUsed();
  std::memcpy(bytes.data(), &length, 4);
  std::memcpy(bytes.data() + 4, buffer.GetData(), length);
  return bytes;
}

// Reads with the given define-file stamps; without them, with the process's current ones,
// which Build wrote (other tests may have changed them from 0).
GRD_EffectDescription::ReadResult ReadBytes(const Bytes& bytes, GRD_EffectDatabase* database, u32 vertexStamp,
                                            u32 pixelStamp) {
  GRD_FileReader reader;
  if (!reader.OpenBytes(bytes.data(), u32(bytes.size()), 0)) return GRD_EffectDescription::ReadResult::kDamaged;
  return GRD_EffectDescription::Read(database, reader, vertexStamp, pixelStamp, nullptr);
}

GRD_EffectDescription::ReadResult ReadBytes(const Bytes& bytes, GRD_EffectDatabase* database) {
  return ReadBytes(bytes, database, GRD_GetVertexDefineStamp(), GRD_GetPixelDefineStamp());
}

u32 Word(const Bytes& bytes, size_t at) {
  u32 value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
void SetWord(Bytes* bytes, size_t at, u32 value) { std::memcpy(bytes->data() + at, &value, 4); }

TEST(GRDEffectDescription, WrittenAndReadAgainGivesTheSameDatabase) {
  GRD_EffectDatabase database = {};
  FillSample(&database);
  const Bytes bytes = Describe(database);
  // Length word, version, the two stamps (the current ones), the count; the first name
  // keeps its '\'.
  EXPECT_EQ(Word(bytes, 0), bytes.size() - 4);
  EXPECT_EQ(Word(bytes, 4), 24u);
  EXPECT_EQ(Word(bytes, 16), 2u);
  EXPECT_EQ(Word(bytes, 20), 13u);
  EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 37), "core\\utils.fx");

  GRD_EffectDatabase read = {};
  ASSERT_EQ(ReadBytes(bytes, &read), GRD_EffectDescription::ReadResult::kRead);
  ExpectSameDatabase(database, read);
  EXPECT_EQ(Describe(read), bytes);

  // A technique may carry more than four words (the rest is skipped) or fewer (the rest 0).
  GRD_EffectDatabase one = {};
  AddTechniques(AddEffect(&one, "x.fx"), {{"T", "V", "P", {1, 2, 3, 4}, 6}});
  for (const u8 words : {u8(6), u8(2)}) {
    Bytes edited = Describe(one);
    // name(4+4) crc(4) mask(2) age(1) counts(8), then T, V, P (5 bytes each) and the word count.
    const size_t at = 20 + 8 + 4 + 2 + 1 + 8 + 15;
    ASSERT_EQ(edited[at], 4);
    edited[at] = words;
    if (words > 4) edited.insert(edited.begin() + at + 9, {0xAA, 0xBB, 0xCC, 0xDD});
    if (words < 4) edited.erase(edited.begin() + at + 5, edited.begin() + at + 9);
    SetWord(&edited, 0, u32(edited.size() - 4));
    GRD_EffectDatabase back = {};
    ASSERT_EQ(ReadBytes(edited, &back), GRD_EffectDescription::ReadResult::kRead) << int(words);
    const GRD_TechniqueEntry& technique = back.entries[0].techniques[0];
    EXPECT_EQ(technique.textureSignMask, 1);
    EXPECT_EQ(technique.registerCount, 2);
    EXPECT_EQ(technique.words[0], words > 4 ? 3 : 0);
    EXPECT_EQ(technique.words[1], words > 4 ? 4 : 0);
    EXPECT_EQ(technique.age, 6);
    GRD_FreeEffectDatabase(&back);
  }
  GRD_FreeEffectDatabase(&one);
  GRD_FreeEffectDatabase(&read);
  GRD_FreeEffectDatabase(&database);
}

TEST(GRDEffectDescription, EveryCountAndLengthIsCheckedAgainstTheBytesLeft) {
  GRD_EffectDatabase database = {};
  FillSample(&database);
  const Bytes bytes = Describe(database);
  // Cut anywhere inside the effects: damaged, and nothing is kept.
  for (size_t cut = 4; cut < bytes.size(); ++cut) {
    Bytes shorter(bytes.begin(), bytes.begin() + long(cut));
    SetWord(&shorter, 0, u32(cut - 4));
    GRD_EffectDatabase read = {};
    const auto result = ReadBytes(shorter, &read);
    EXPECT_EQ(result, GRD_EffectDescription::ReadResult::kDamaged) << cut;
    EXPECT_EQ(read.count, 0u);
    EXPECT_EQ(read.entries, nullptr);
  }
  // Counts and lengths beyond the file, and effect names that cannot be names.
  const struct {
    size_t at;
    u32 value;
  } edits[] = {
      {16, 256},          // more effects than a database holds
      {16, 3},            // one effect more than stored
      {20, 0xFFFFFFFF},   // name length
      {20, 0},            // empty effect name
      {20 + 4 + 13 + 4 + 2 + 1, 0x40000000},      // technique count
      {20 + 4 + 13 + 4 + 2 + 1 + 4, 0xFFFFFFF0},  // bool parameter count
      {20 + 4 + 13 + 4 + 2 + 1 + 8, 0xFFFFFFFF},  // first technique name length
  };
  for (const auto& edit : edits) {
    Bytes edited = bytes;
    SetWord(&edited, edit.at, edit.value);
    GRD_EffectDatabase read = {};
    EXPECT_EQ(ReadBytes(edited, &read), GRD_EffectDescription::ReadResult::kDamaged) << edit.at;
    EXPECT_EQ(read.count, 0u);
  }
  // Other versions and other stamps are told apart from damage.
  GRD_EffectDatabase read = {};
  Bytes version = bytes;
  SetWord(&version, 4, 23);
  EXPECT_EQ(ReadBytes(version, &read), GRD_EffectDescription::ReadResult::kOtherVersion);
  const u32 vertex = GRD_GetVertexDefineStamp();
  const u32 pixel = GRD_GetPixelDefineStamp();
  EXPECT_EQ(ReadBytes(bytes, &read, vertex + 1, pixel), GRD_EffectDescription::ReadResult::kOtherStamps);
  EXPECT_EQ(ReadBytes(bytes, &read, vertex, pixel + 1), GRD_EffectDescription::ReadResult::kOtherStamps);
  EXPECT_EQ(read.count, 0u);
  GRD_FreeEffectDatabase(&database);
}

// ---- the list merges ----

TEST(GRDEffectMerge, AgesAddsEntriesAndReportedChanges) {
  // Ages step up and stop below the add thresholds' reach: 255 -> 254 for effects and
  // techniques, 64 -> 63 for defines; steps c and d always report a change.
  {
    GRD_EffectDatabase old = {}, scan = {};
    AddEffect(&old, "a.fx", 0);
    AddEffect(&old, "x.fx", 255);
    AddEffect(&old, "y.fx", 253);
    AddEffect(&old, "z.fx", 254);
    AddEffect(&scan, "a.fx");
    EXPECT_EQ(GRD_MergeEffects(&old, scan, GRD_kNoMergeLimit, true), 1);
    EXPECT_EQ(old.entries[1].age, 254);
    EXPECT_EQ(old.entries[2].age, 254);
    EXPECT_EQ(old.entries[3].age, 254);
    // Nothing ages any more, yet step d still reports a change; equal lists report none.
    EXPECT_EQ(GRD_MergeEffects(&old, scan, GRD_kNoMergeLimit, true), 1);
    GRD_EffectDatabase same = {};
    AddEffect(&same, "a.fx");
    EXPECT_EQ(GRD_MergeEffects(&same, scan, GRD_kNoMergeLimit, true), 0);
    // A name twice in the new list reaches step c: a change although nothing moved.
    AddEffect(&scan, "a.fx");
    EXPECT_EQ(GRD_MergeEffects(&same, scan, GRD_kNoMergeLimit, true), 1);
    EXPECT_EQ(EffectNames(same), (std::vector<std::string>{"a.fx"}));
    GRD_FreeEffectDatabase(&old);
    GRD_FreeEffectDatabase(&scan);
    GRD_FreeEffectDatabase(&same);
  }
  {
    GRD_EffectEntry old = {}, scan = {};
    AddDefines(&old, {{"A", 0}, {"B", 64}, {"C", 10}, {"D", 63}, {"E", 3}});
    AddDefines(&scan, {{"A", 0}, {"E", 1}});
    EXPECT_EQ(GRD_MergeDefines(&old, scan, GRD_kNoMergeLimit, false), 1);
    EXPECT_EQ(DefineNames(old), (std::vector<std::string>{"A", "B", "C", "D", "E"})) << "defines never move";
    const u8 states[] = {0, 63, 11, 63, 0};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(old.defines[i].state, states[i]) << i;
    GRD_FreeEffectEntry(&old);
    GRD_FreeEffectEntry(&scan);
  }
  {
    GRD_EffectEntry old = {}, scan = {};
    AddTechniques(&old, {{"T0", "VS", "PS", {1, 2, 3, 4}, 255}, {"T1", "VS", "PS", {1, 2, 3, 4}, 7}});
    AddTechniques(&scan, {{"T0", "VS", "PS", {1, 2, 3, 4}, 0}});
    EXPECT_EQ(GRD_MergeTechniques(&old, scan, GRD_kNoMergeLimit, false), 1);
    EXPECT_EQ(old.techniques[0].age, 0);
    EXPECT_EQ(old.techniques[1].age, 8);
    GRD_FreeEffectEntry(&old);
    GRD_FreeEffectEntry(&scan);
  }
}

TEST(GRDEffectMerge, TechniquesTakeEntriesAndWordsFromTheNewListWhenTheyDiffer) {
  const struct {
    TechniqueSpec next;
    s32 changed;
  } cases[] = {
      {{"T0", "VS", "PS", {1, 2, 3, 4}, 0}, 0},
      {{"T0", "VS2", "PS", {1, 2, 3, 4}, 0}, 1},
      {{"T0", "VS", nullptr, {1, 2, 3, 4}, 0}, 1},
      {{"T0", "VS", "PS", {1, 2, 3, 5}, 0}, 1},
      {{"T0", "VS", "PS", {9, 2, 3, 4}, 0}, 1},
  };
  for (const auto& c : cases) {
    GRD_EffectEntry old = {}, scan = {};
    AddTechniques(&old, {{"T0", "VS", "PS", {1, 2, 3, 4}, 0}});
    AddTechniques(&scan, {c.next});
    EXPECT_EQ(GRD_MergeTechniques(&old, scan, GRD_kNoMergeLimit, false), c.changed);
    const GRD_TechniqueEntry& t = old.techniques[0];
    EXPECT_EQ(Text(t.vertexEntry), Text(c.next.vertexEntry));
    EXPECT_EQ(Text(t.pixelEntry), Text(c.next.pixelEntry));
    EXPECT_EQ(t.textureSignMask, c.next.words[0]);
    EXPECT_EQ(t.words[1], c.next.words[3]);
    GRD_FreeEffectEntry(&old);
    GRD_FreeEffectEntry(&scan);
  }
  // An old technique missing at its position but present further on also takes its entry.
  GRD_EffectEntry old = {}, scan = {};
  AddTechniques(&old, {{"T0", "VS", "PS", {}, 4}, {"T1", "A", "B", {}, 0}});
  AddTechniques(&scan, {{"T1", "A2", "B", {}, 0}, {"T0", "VS", "PS", {}, 0}});
  EXPECT_EQ(GRD_MergeTechniques(&old, scan, GRD_kNoMergeLimit, false), 1);
  EXPECT_STREQ(old.techniques[0].name, "T0") << "no reorder for techniques";
  EXPECT_EQ(old.techniques[0].age, 0);
  EXPECT_STREQ(old.techniques[1].vertexEntry, "A2");
  GRD_FreeEffectEntry(&old);
  GRD_FreeEffectEntry(&scan);
}

TEST(GRDEffectMerge, AddsAppendUpToTheThresholdThenTakeTheOldestPlace) {
  // Effects: 254 entries take one more at the end; at 255 the first oldest entry is replaced.
  for (const u32 count : {254u, 255u}) {
    GRD_EffectDatabase list = {};
    for (u32 i = 0; i < count; ++i) AddEffect(&list, ("e" + std::to_string(i) + ".fx").c_str(), i == 7 || i == 9 ? 5 : 0);
    GRD_EffectDatabase single = {};
    GRD_EffectEntry* added = AddEffect(&single, "new.fx", 0, 77);
    AddTechniques(added, {{"T", "V", "P", {}, 0}});
    ASSERT_TRUE(GRD_AddEffect(&list, *added, GRD_kNoMergeLimit));
    const u32 at = count == 254 ? 254 : 7;
    EXPECT_EQ(list.count, 255u);
    EXPECT_STREQ(list.entries[at].name, "new.fx") << count;
    EXPECT_EQ(list.entries[at].sourceCrc, 77u);
    ASSERT_EQ(list.entries[at].techniqueCount, 1u);
    EXPECT_STREQ(list.entries[8].name, "e8.fx");
    GRD_FreeEffectDatabase(&single);
    GRD_FreeEffectDatabase(&list);
  }
  // Defines: 63 take one more; 64 give up the first of highest state; a limit counts only the
  // first L + 1 (all ages 0 there: the first entry goes).
  const struct {
    u32 count;
    s32 limit;
    u32 at;
    u32 total;
  } cases[] = {{63, GRD_kNoMergeLimit, 63, 64}, {64, GRD_kNoMergeLimit, 40, 64}, {64, 9, 64, 65}, {80, 70, 40, 80}};
  for (const auto& c : cases) {
    GRD_EffectEntry list = {};
    for (u32 i = 0; i < c.count; ++i) GRD_AppendEffectDefine(&list, ("D" + std::to_string(i)).c_str(), i == 40 || i == 50 ? 2 : 0);
    ASSERT_TRUE(GRD_AddDefine(&list, {const_cast<char*>("NEW"), 1}, c.limit));
    EXPECT_EQ(list.defineCount, c.total) << c.count << " " << c.limit;
    EXPECT_STREQ(list.defines[c.at].name, "NEW") << c.count << " " << c.limit;
    EXPECT_EQ(list.defines[c.at].state, 1);
    GRD_FreeEffectEntry(&list);
  }
}

TEST(GRDEffectMerge, EffectsFollowTheScanOrderAndAMissingOneAgesOncePerMerge) {
  GRD_EffectDatabase old = {}, scan = {};
  for (const char* name : {"a.fx", "b.fx", "c.fx"}) AddEffect(&old, name);
  for (const char* name : {"a.fx", "c.fx", "d.fx"}) AddEffect(&scan, name);
  EXPECT_EQ(GRD_MergeEffects(&old, scan, GRD_kNoMergeLimit, true), 1);
  EXPECT_EQ(EffectNames(old), (std::vector<std::string>{"a.fx", "c.fx", "b.fx", "d.fx"}));
  EXPECT_EQ(old.entries[2].age, 1);
  // The next merge settles the order.
  EXPECT_EQ(GRD_MergeEffects(&old, scan, GRD_kNoMergeLimit, true), 1);
  EXPECT_EQ(EffectNames(old), (std::vector<std::string>{"a.fx", "c.fx", "d.fx", "b.fx"}));
  EXPECT_EQ(old.entries[2].age, 0);
  EXPECT_EQ(old.entries[3].age, 2);
  GRD_FreeEffectDatabase(&old);
  GRD_FreeEffectDatabase(&scan);
}

TEST(GRDEffectMerge, TheSmallestNonZeroGlobalMaskLimitsTheDefineMerge) {
  GRD_FreeGlobalDefines();
  EXPECT_EQ(GRD_LowestGlobalDefineBit(), 0u);
  GRD_AddGlobalDefine(&GRD_GetVertexGlobalDefines(), "ZERO", 0, 0);
  EXPECT_EQ(GRD_LowestGlobalDefineBit(), 0u) << "a mask of 0 is ignored";
  GRD_AddGlobalDefine(&GRD_GetVertexGlobalDefines(), "HIGH", 0, 0x10);
  GRD_AddGlobalDefine(&GRD_GetPixelGlobalDefines(), "LOW", 0x30000000, 0);
  EXPECT_EQ(GRD_LowestGlobalDefineBit(), 28u);
  GRD_FreeGlobalDefines();
}

// ---- effect loading across starts ----

class GRDEffectLoad : public CacheFixture {
 protected:
  const GRD_EffectDatabase& Database() { return Cache().GetDatabase(); }
  fs::path Description() const { return cache / GRD_EffectDescription::kFileName; }
  // Adds a byte after the length the file announces: it stays only while nobody rewrites it.
  void MarkDescription() {
    Bytes bytes = ReadFile(Description());
    bytes.push_back(0x5A);
    WriteFile(Description(), bytes);
  }
  bool DescriptionRewritten() {
    const Bytes bytes = ReadFile(Description());
    return bytes.empty() || bytes.back() != 0x5A || Word(bytes, 0) + 4 == bytes.size();
  }
  // The database as a description file would hold it.
  Bytes Described() { return Describe(Database()); }
};

TEST_F(GRDEffectLoad, AStartWritesTheDescriptionAndAnUnchangedStartKeepsItAndEveryPosition) {
  Start();
  ASSERT_EQ(EffectNames(Database()), (std::vector<std::string>{"a.fx", "b.fx"}));
  const Bytes first = ReadFile(Description());
  EXPECT_EQ(first, Described());
  EXPECT_EQ(Database().entries[0].parsed, 1);
  MarkDescription();

  Start();
  EXPECT_FALSE(DescriptionRewritten());
  EXPECT_EQ(Described(), first) << "techniques, defines and ages exactly as stored";
  EXPECT_EQ(Database().entries[0].parsed, 0) << "copied from the description, not parsed";
}

TEST_F(GRDEffectLoad, RemovedEffectsKeepTheirEntryAndAgeAndTheOthersSettleInScanOrder) {
  WriteText(shaders / "c.fx", "technique T0 { pass p { VertexShader = compile vs_3_0 MainVS(); } }\n");
  Start();
  fs::remove(shaders / "c.fx");
  // The last effect removed: same ID, age 1, then 2; its lookup still finds it.
  for (u8 age : {u8(1), u8(2)}) {
    Start();
    ASSERT_EQ(EffectNames(Database()), (std::vector<std::string>{"a.fx", "b.fx", "c.fx"}));
    EXPECT_EQ(Database().entries[2].age, age);
    EXPECT_EQ(u32(GRD_EffectID("c.fx")), 2u);
  }
  // Present again: age 0 at once.
  WriteText(shaders / "c.fx", "technique T0 { pass p { VertexShader = compile vs_3_0 MainVS(); } }\n");
  Start();
  EXPECT_EQ(Database().entries[2].age, 0);
  // The first effect removed: the others take their places in the scan order, the removed one
  // goes last and ages once per start.
  fs::remove(shaders / "a.fx");
  for (u8 age : {u8(1), u8(2)}) {
    Start();
    EXPECT_EQ(EffectNames(Database()), (std::vector<std::string>{"b.fx", "c.fx", "a.fx"}));
    EXPECT_EQ(Database().entries[2].age, age);
    EXPECT_EQ(Database().entries[0].age, 0);
    EXPECT_EQ(u32(GRD_EffectID("c.fx")), 1u);
  }
  EXPECT_EQ(ReadFile(Description()), Described());
}

TEST_F(GRDEffectLoad, ANewDefineTakesAFreePositionAndExistingBitsStay) {
  const std::string technique = "technique T0 { pass p { VertexShader = compile vs_3_0 MainVS(); } }\n";
  WriteText(shaders / "a.fx", "#ifdef B_TWO\n#endif\n#if defined(D_FOUR) && C_THREE\n#endif\n" + technique);
  Start();
  EXPECT_EQ(DefineNames(Database().entries[0]), (std::vector<std::string>{"B_TWO", "C_THREE", "D_FOUR"}));
  const u32 d = GRD_DefineMask(0, "D_FOUR").low;
  WriteText(shaders / "a.fx", "#ifdef A_ONE\n#endif\n#ifdef B_TWO\n#endif\n#if defined(D_FOUR) && C_THREE\n#endif\n" + technique);
  Start();
  EXPECT_EQ(DefineNames(Database().entries[0]), (std::vector<std::string>{"B_TWO", "C_THREE", "D_FOUR", "A_ONE"}));
  EXPECT_EQ(GRD_DefineMask(0, "D_FOUR").low, d);
  EXPECT_EQ(GRD_DefineMask(0, "A_ONE").low, 8u);
  // A define gone from the source stays in its place, inactive.
  WriteText(shaders / "a.fx", "#ifdef A_ONE\n#endif\n#if defined(D_FOUR)\n#endif\n#ifdef B_TWO\n#endif\n" + technique);
  Start();
  EXPECT_EQ(DefineNames(Database().entries[0]), (std::vector<std::string>{"B_TWO", "C_THREE", "D_FOUR", "A_ONE"}));
  EXPECT_EQ(Database().entries[0].defines[1].state, 1);
  EXPECT_TRUE(GRD_DefineMask(0, "C_THREE").IsEmpty());
  EXPECT_EQ(GRD_DefineMask(0, "D_FOUR").low, d);

  // A full list of 64: the new define takes the place of the one gone from the source.
  std::string many;
  for (u32 i = 0; i < 64; ++i) many += "#ifdef D" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n#endif\n";
  WriteText(shaders / "b.fx", many + technique);
  Start();
  ASSERT_EQ(Database().entries[1].defineCount, 64u);
  const std::string line = "#ifdef D10\n#endif\n";
  many.replace(many.find(line), line.size(), "#ifdef E99\n#endif\n");
  WriteText(shaders / "b.fx", many + technique);
  Start();
  ASSERT_EQ(Database().entries[1].defineCount, 64u);
  EXPECT_STREQ(Database().entries[1].defines[10].name, "E99");
  EXPECT_STREQ(Database().entries[1].defines[11].name, "D11");
  EXPECT_EQ(GRD_DefineMask(1, "E99").low, 1u << 10);
}

TEST_F(GRDEffectLoad, VersionsStampsAndDamageDecideWhetherTheDescriptionIsUsed) {
  // The description is written under a vertex define file of other text than the one the
  // stamps part below brings: the process keeps the stamp of whatever ran before.
  WriteText(shaders / "VS_defines.txt", "USE_COMPRESSED_POS 0x0004000000000000\n");
  // An aged entry shows whether the description was used.
  WriteText(shaders / "c.fx", "technique T0 { pass p { VertexShader = compile vs_3_0 MainVS(); } }\n");
  Start();
  fs::remove(shaders / "c.fx");
  Start();
  ASSERT_EQ(Database().count, 3u);
  const Bytes used = ReadFile(Description());

  const auto keyListWithCount = [&](u8 count) {
    ByteWriter keys;
    keys.U32(GRD_KeyListFile::kMagic);
    keys.U16(1);
    keys.U8(count);
    keys.U8(0);
    keys.U64(0);
    keys.Key(VertexKey(MakeKey(1, 0, 4, 0)));
    WriteFile(KeyListFile(), keys.data);
  };
  const struct {
    const char* what;
    u32 version;
    bool restamped;
  } versions[] = {{"older", 23, true}, {"newer", 25, false}};
  for (const auto& v : versions) {
    Bytes edited = used;
    SetWord(&edited, 4, v.version);
    WriteFile(Description(), edited);
    keyListWithCount(9);
    Start();
    EXPECT_EQ(Database().count, 2u) << v.what << ": the scan alone";
    EXPECT_EQ(Word(ReadFile(Description()), 4), 24u) << v.what << ": deleted and written again";
    const Bytes keyList = ReadFile(KeyListFile());
    ASSERT_EQ(keyList.size(), 32u) << v.what;
    EXPECT_EQ(keyList[6], v.restamped ? 2 : 9) << v.what;
  }

  // Stamps of other define files: not used, and rewritten with the current stamps.
  WriteFile(Description(), used);
  WriteText(shaders / "VS_defines.txt", "USE_COMPRESSED_POS 0x0008000000000000\n");
  Start();
  EXPECT_EQ(Database().count, 2u);
  EXPECT_NE(Word(ReadFile(Description()), 8), 0u);
  EXPECT_EQ(Word(ReadFile(Description()), 8), GRD_GetVertexDefineStamp());
  MarkDescription();
  Start();
  EXPECT_FALSE(DescriptionRewritten()) << "the same define files: used as it is";
  EXPECT_EQ(Database().count, 2u);

  // A damaged file is not used and is rebuilt from the scan.
  Bytes damaged = ReadFile(Description());
  damaged.resize(30);
  WriteFile(Description(), damaged);
  Start();
  EXPECT_EQ(Database().count, 2u);
  EXPECT_EQ(ReadFile(Description()), Described());
}

TEST_F(GRDEffectLoad, WithoutAShadersFolderTheDescribedEffectsRemainAndAge) {
  Start();
  fs::remove_all(shaders);
  Start();
  ASSERT_EQ(EffectNames(Database()), (std::vector<std::string>{"a.fx", "b.fx"}));
  EXPECT_EQ(Database().entries[0].age, 1);
  EXPECT_EQ(Database().entries[1].age, 1);
  EXPECT_EQ(GRD_GetShaderSources().count, 0u);
}

}  // namespace
