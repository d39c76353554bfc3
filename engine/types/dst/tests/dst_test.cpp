#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/dst/dstlibrary.h"
#include "engine/types/dst/dstmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/tests/worldreferencefixture.h"
#include "keel/memory/ref32.h"
#include "tools/pack/worldsource.h"

namespace {

constexpr u32 kDstFileKey = 0x00300150;

class DstFixture : public scripttest::ScriptAdapterTest<WorldObjectsFixture> {
 protected:
  void SetUp() override {
    ScriptAdapterTest::SetUp();
    // The table has to exist before the DST factory is put into it, and the factory is in place
    // before the script libraries are registered. Make later asks the same table for the
    // prototype.
    EngineTypeTable::Build();
    big::SetInterface(&files);
    EngineTypeTable::SetPrototypeFactory(DstModifier::kType, &DstModifier::CreatePrototype);
    EngineTypeTable::RegisterScriptLibraries();
  }
  void TearDown() override {
    // The kept modifiers are destroyed first, while the base fixture and the type table are still
    // up.
    for (DstModifier* m : m_Made) m->Destroy(1);
    ScriptAdapterTest::TearDown();
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  DstModifier* Keep(Modifier* m) {
    auto* dst = static_cast<DstModifier*>(m);
    // Null passes through unkept, so a refused load can be compared with nullptr and TearDown
    // never meets an empty entry.
    if (dst) m_Made.push_back(dst);
    return dst;
  }
  DstModifier* Make(GameObject* owner) {
    return Keep(EngineTypeTable::GetPrototype(DstModifier::kType)->Create(owner, nullptr));
  }
  // Compiles a pack-tool description of a DST file (its data words after the header
  // statements) and loads it.
  DstModifier* Load(const std::string& head, const std::string& data, size_t cutBytes = 0) {
    std::vector<pack::PackFile> out;
    std::string error;
    const std::string description = "modifier\ntag DST\ntype 1\n" + head + data;
    EXPECT_TRUE(pack::CompileWorldSource(description, "0x00300150_d.wtx", kDstFileKey, out, &error)) << error;
    // EXPECT_TRUE only records a failure and runs on, so an empty result has to stop here before
    // out[0] is read.
    if (out.empty()) return nullptr;
    std::vector<u8> bytes = out[0].data;
    bytes.resize(bytes.size() - cutBytes);
    files.files[kDstFileKey] = bytes;
    loa::RequestSlot slot = {kDstFileKey, 0, nullptr, &LoadDstObject};
    return Keep(static_cast<Modifier*>(LoadDstObject(&slot)));
  }
  // n values of each kind: ints 1.., floats 0.5.., object keys 0x00200100.., vectors (i, 2i, 3i).
  static std::string Fields(u32 n) {
    // A run of n gives 6n words, 18 for n = 3 and 30 for n = 5, with the vectors last.
    std::string s;
    for (u32 i = 1; i <= n; ++i) s += "word " + std::to_string(i) + "\n";
    for (u32 i = 1; i <= n; ++i) s += "float " + std::to_string(i * 0.5f) + "\n";
    for (u32 i = 1; i <= n; ++i) s += "word " + std::to_string(0x00200100 + i) + "\n";
    for (u32 i = 1; i <= n; ++i)
      for (u32 k = 1; k <= 3; ++k) s += "float " + std::to_string(static_cast<f32>(i * k)) + "\n";
    return s;
  }

  FakeBigFiles files;
  std::vector<DstModifier*> m_Made;
};

TEST_F(DstFixture, FilesFillTheStockByVersionInBothByteOrders) {
  // A head without a version statement stands for the newer layout of five values a kind; version
  // 0 stores three, and the byte order must make no difference to the result.
  struct Case {
    const char* head;
    u32 written, filled;
  } cases[] = {{"version 0\n", 3, 3}, {"version 0\nbigendian\n", 3, 3}, {"", 5, 5}, {"bigendian\n", 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    DstModifier* dst = Load(c.head, Fields(c.written));
    ASSERT_NE(dst, nullptr);
    for (u32 i = 0; i < DstModifier::kFields; ++i) {
      const bool filled = i < c.filled;
      EXPECT_EQ(dst->Int(i), filled ? static_cast<s32>(i + 1) : 0);
      EXPECT_EQ(dst->Float(i), filled ? (i + 1) * 0.5f : 0.0f);
      // The raw word is compared because nothing has resolved the stock yet: it still holds the
      // file's key, for instance 0x00200103 at index 2, and not an object reference.
      EXPECT_EQ(dst->stock.words[DstModifier::kObjectWord + i], filled ? 0x00200101u + i : 0u);
      EXPECT_EQ(dst->Vector(i).z, filled ? 3.0f * (i + 1) : 0.0f);
      EXPECT_EQ(dst->ModifierAt(i), nullptr);
    }
  }
  // A version-1 file with only three of each kind, and a file cut inside its fields, are refused.
  EXPECT_EQ(Load("", Fields(3)), nullptr);
  // All five of each kind are written, so only the missing last 4 bytes can cause the refusal.
  EXPECT_EQ(Load("", Fields(5), 4), nullptr);
}

TEST_F(DstFixture, DuplicateCopiesTheStockAndReplacedObjectsAreRedirected) {
  GameObject* owner = MakeObject();
  GameObject* a = MakeObject();
  GameObject* b = MakeObject();
  DstModifier* dst = Make(owner);
  ASSERT_NE(dst, nullptr);
  for (u32 i = 0; i < ScriptStock::kWords; ++i) EXPECT_EQ(dst->stock.words[i], 0u);
  dst->SetObject(0, a);
  dst->SetObject(3, a);
  dst->SetObject(1, b);
  // The modifier refers to itself here, so the copy shows whether a modifier reference is kept or
  // redirected to the new modifier.
  dst->SetModifier(2, dst);
  dst->SetVector(4, {1, 2, 3});
  DstModifier* copy = Keep(dst->Duplicate(b, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(&copy->stock, &dst->stock, sizeof(ScriptStock)), 0);
  EXPECT_EQ(copy->ModifierAt(2), dst);  // as it was, not the copy
  // The world replaces a by b: every stock holding a follows.
  for (DstModifier* m : {dst, copy}) m->OnHierarchyChanged(a, owner);
  dst->OnHierarchyChanged(nullptr, a);  // no object replaced: the empty references stay empty
  EXPECT_EQ(dst->Object(2), nullptr);
  for (DstModifier* m : {dst, copy}) {
    EXPECT_EQ(m->Object(0), owner);
    EXPECT_EQ(m->Object(3), owner);
    EXPECT_EQ(m->Object(1), b);
  }
}

TEST_F(DstFixture, LibraryNamesAndStockRoundTripThroughTheAdapters) {
  u32 count = 0;
  const ScriptFunctionRecord* functions = DstLibraryFunctions(&count);
  for (u32 i = 0; i < count; ++i) {
    EXPECT_EQ(functions[i].id & 0xFFFFu, DstModifier::kType);
    const ScriptFunctionRecord* record = ScriptRegistry::Find(functions[i].id);
    ASSERT_NE(record, nullptr) << functions[i].name;
    EXPECT_STREQ(record->name, functions[i].name);
  }
  // Setters run from entry 10 and getters from 110 in the same order, five each of ints, floats,
  // vectors, modifiers and objects: the third modifier setter is 10 + 15 + 2 = 27, and the first
  // modifier getter is 110 + 15 = 125.
  const struct {
    u32 entry;
    const char* name;
  } names[] = {{1, "DST_GetStock"},   {2, "DST_SetStock"},   {10, "DST_SetInt1"},    {19, "DST_SetFloat5"},
               {20, "DST_SetVec1"},   {27, "DST_SetMdf3"},   {34, "DST_SetObj5"},    {110, "DST_GetInt1"},
               {116, "DST_GetFloat2"}, {124, "DST_GetVec5"},  {125, "DST_GetMdf1"},   {134, "DST_GetObj5"}};
  for (const auto& n : names) {
    const ScriptFunctionRecord* record = ScriptRegistry::Find(ScriptRegistry::MakeId(n.entry, DstModifier::kType));
    ASSERT_NE(record, nullptr) << n.name;
    EXPECT_STREQ(record->name, n.name);
  }

  DstModifier* dst = Make(MakeObject());
  ASSERT_NE(dst, nullptr);
  ScriptStock written;
  // Each word gets its own pattern, from 0x01010101 up to 0x23232323 for word 34, so a swapped or
  // dropped word shows in the comparison.
  for (u32 i = 0; i < ScriptStock::kWords; ++i) written.words[i] = 0x01010101u * (i + 1);
  ScriptStack::Push(&written, sizeof(written));
  EXPECT_EQ(CallAdapter(2, DstModifier::kType, dst), 8u);  // DST_SetStock
  EXPECT_EQ(ScriptStack::Count(), 0u);
  EXPECT_EQ(CallAdapter(1, DstModifier::kType, dst), 8u);  // DST_GetStock
  const ScriptStock read = ScriptStack::Read<ScriptStock>(ScriptStack::Pop(sizeof(ScriptStock)));
  EXPECT_EQ(std::memcmp(&read, &written, sizeof(ScriptStock)), 0);

  // Field setters and getters through their adapters land on their own words.
  const s32 seven = 7;
  ScriptStack::Push(&seven, 4);
  CallAdapter(12, DstModifier::kType, dst);  // DST_SetInt3
  // Script names count from one and the stock from zero: Int3 is word 0 + 2.
  EXPECT_EQ(dst->stock.words[DstModifier::kIntWord + 2], 7u);
  const mth::Vector3 v = {4, 5, 6};
  ScriptStack::Push(&v, 12);
  CallAdapter(21, DstModifier::kType, dst);  // DST_SetVec2
  CallAdapter(121, DstModifier::kType, dst);  // DST_GetVec2
  EXPECT_EQ(ScriptStack::Read<mth::Vector3>(ScriptStack::Pop(12)).y, 5.0f);
  EXPECT_EQ(DST_GetInt3(nullptr), 0);
}

}  // namespace

// --- References through the world load -------------------------------------------------------

namespace dstreferences {

using worldreferencetest::kReferenceCases;

class DstReferences : public worldreferencetest::WorldReferenceTest {
 protected:
  void SetUp() override {
    WorldReferenceTest::SetUp();
    EngineTypeTable::SetPrototypeFactory(DstModifier::kType, &DstModifier::CreatePrototype);
  }
};

// An object field naming a key no file provides keeps a stand-in with that key through the object
// sweep; the world's key and a sound bank's are refused by name and leave the field empty.
TEST_P(DstReferences, AnObjectFieldNamingAMissingKeyKeepsAStandInAndOtherKindsAreRefused) {
  const auto& c = GetParam();
  std::string source = "modifier\ntag DST\ntype 1\n";
  // These 10 words, one object key and 19 zero words make the 30 that a file of five values a kind
  // holds, so only the first object field carries the key under test.
  for (u32 i = 0; i < 10; ++i) source += "word 0\n";  // ints and floats
  source += "word " + std::to_string(c.key) + "\n";
  for (u32 i = 0; i < 4 + 15; ++i) source += "word 0\n";  // the other objects and the vectors
  GameObject* o = LoadWithModifier(DstModifier::kType, {{"0x00300180_d.wtx", source}});
  ASSERT_NE(o, nullptr);
  auto* dst = static_cast<DstModifier*>(o->GetFirstActiveModifier(DstModifier::kType));
  ASSERT_NE(dst, nullptr);
  GameObject* field = dst->Object(0);
  if (c.standIn) {
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->key, c.key);
    EXPECT_TRUE(field->IsEmptyShell());
    EXPECT_EQ(field->GetWorldTransform(), nullptr);
  } else {
    EXPECT_EQ(field, nullptr);
    // A refused key is wiped from the stock, so no file key is left where a reference is expected.
    EXPECT_EQ(dst->stock.words[DstModifier::kObjectWord], 0u);
    EXPECT_TRUE(Refused(c.key));
  }
}
INSTANTIATE_TEST_SUITE_P(Keys, DstReferences, ::testing::ValuesIn(kReferenceCases), worldreferencetest::CaseName);

}  // namespace dstreferences
