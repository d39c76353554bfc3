// Dataset look-ups and typed field reads on hand-made models with data sets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/math/vector.h"
#include "engine/script/lib/dataset/scrdataset.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/scriptmodel.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "keel/memory/ref32.h"

namespace {

constexpr u32 kDsInt = 0x6A0000;
constexpr u32 kDsFloat = 0x150000;
constexpr u32 kDsVector = 0x160000;

// One field to lay out: its words are the raw data, and their count gives the field's size.
struct DsField {
  std::string name;
  u32 type;
  std::vector<u32> words;
};

// Owns everything a hand-made dataset needs (arena storage through operator new).
class ScrDataSetTest : public scripttest::ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    ASSERT_TRUE(ScriptLibraries::RegisterScr(7100, 8812));
    model = new ScriptModel{};
    model->tag = ScriptModel::kTag;
    model->tableVarTableCount = -1;
    instance = ScrModifier::CreateInstance(nullptr);
    instance->model = Keel::ToRef32(model);
  }
  void TearDown() override {
    // The fixture owns the model, so the instance lets go of it before being deleted, and the
    // model goes after the instance.
    instance->model = 0;
    delete instance;
    delete model;
    ScriptVmTest::TearDown();
  }
  // Entries keep bare char pointers, so each text is copied, terminator included, into storage
  // that lasts as long as the fixture.
  char* Text(const std::string& s) {
    texts.push_back(std::make_unique<char[]>(s.size() + 1));
    std::memcpy(texts.back().get(), s.c_str(), s.size() + 1);
    return texts.back().get();
  }
  // Packs the fields end to end and records where each begins. For the base block below that gives
  // hp at 0, speed at 4, speeds at 8 (12 bytes) and dir at 20 (12 bytes), 32 bytes in total.
  ScriptVarBlock* Block(const std::vector<DsField>& fields) {
    auto block = std::make_unique<ScriptVarBlock>();
    auto entries = std::make_unique<ScriptVarEntry[]>(fields.size());
    auto data = std::make_unique<std::vector<u32>>();
    for (size_t i = 0; i < fields.size(); ++i) {
      entries[i] = {};
      entries[i].typeId = fields[i].type;
      entries[i].offset = static_cast<u32>(data->size() * 4);
      entries[i].size = static_cast<u32>(fields[i].words.size() * 4);
      entries[i].name = Text(fields[i].name);
      data->insert(data->end(), fields[i].words.begin(), fields[i].words.end());
    }
    block->entryCount = static_cast<u32>(fields.size());
    block->bufferSize = static_cast<u32>(data->size() * 4);
    block->hasInitialData = 1;
    // Taken after the last insert, since a vector that grows can move its words.
    block->initialData = data->data();
    block->entries = entries.get();
    ScriptVarBlock* raw = block.get();
    blocks.push_back(std::move(block));
    entryArrays.push_back(std::move(entries));
    datas.push_back(std::move(data));
    return raw;
  }
  // One data set of the model holding the given entries.
  void Set(std::vector<ScriptDataSetEntry> entries) {
    auto set = std::make_unique<ScriptDataSet>();
    set->tag = ScriptDataSet::kTag;
    set->count = static_cast<u32>(entries.size());
    setEntries.push_back(std::make_unique<ScriptDataSetEntry[]>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) setEntries.back()[i] = entries[i];
    set->entries = setEntries.back().get();
    setRefs.push_back(Keel::ToRef32(set.get()));
    sets.push_back(std::move(set));
    // Set again on every call: push_back may have moved the array of references.
    model->dataSets = setRefs.data();
    model->dataSetCount = static_cast<u32>(setRefs.size());
  }
  // Copies the bit pattern instead of converting: 1.5f becomes 0x3FC00000, not 1.
  static u32 Bits(f32 f) {
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
  }

  // TearDown deletes these two; the vectors below outlive it and hold what the model points at.
  ScriptModel* model = nullptr;
  ScrModifier* instance = nullptr;
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<std::unique_ptr<ScriptVarBlock>> blocks;
  std::vector<std::unique_ptr<ScriptVarEntry[]>> entryArrays;
  std::vector<std::unique_ptr<std::vector<u32>>> datas;
  std::vector<std::unique_ptr<ScriptDataSetEntry[]>> setEntries;
  std::vector<std::unique_ptr<ScriptDataSet>> sets;
  std::vector<u32> setRefs = std::vector<u32>();

  // The child repeats hp and dir under other types than the base, so a read can tell stopping at
  // the child from going on to the parent. The base's empty parent name ends the walk.
  void BuildBaseAndChild() {
    setRefs.reserve(4);
    ScriptVarBlock* base = Block({{"hp", kDsInt, {100}},
                                  {"speed", kDsFloat, {Bits(1.5f)}},
                                  {"speeds", kDsFloat, {Bits(1), Bits(2), Bits(3)}},
                                  {"dir", kDsVector, {Bits(0), Bits(1), Bits(0)}}});
    ScriptVarBlock* child = Block({{"hp", kDsFloat, {Bits(7)}}, {"dir", kDsInt, {5}}});
    Set({{Text(""), Text("base"), base}, {Text("base"), Text("child"), child}});
  }
};

TEST_F(ScrDataSetTest, LookUpByNameAndPosition) {
  BuildBaseAndChild();
  const ScriptDataSetEntry* child = SCR_DataSetIdGet(instance, "child");
  ASSERT_NE(nullptr, child);
  EXPECT_STREQ("child", SCR_DataSetNameGetById(child));
  EXPECT_EQ(nullptr, SCR_DataSetIdGet(instance, "Child"));
  EXPECT_EQ(nullptr, SCR_DataSetIdGet(instance, nullptr));
  EXPECT_EQ(2, SCR_DataSetIdCountGet(instance));
  EXPECT_EQ(child, SCR_DataSetIdGetAt(instance, 1));
  // Positions start at 0, so the count itself is one past the end.
  EXPECT_EQ(nullptr, SCR_DataSetIdGetAt(instance, SCR_DataSetIdCountGet(instance)));
  EXPECT_EQ(nullptr, SCR_DataSetIdGetAt(instance, -1));
  ScriptDataSetRef ref{};
  EXPECT_EQ(0, SCR_DataSetIsValid(&ref));
  std::strcpy(ref.name, "base");
  EXPECT_EQ(1, SCR_DataSetIsValid(&ref));
  // Compares addresses: the getter hands back the ref's own buffer, not a copy.
  EXPECT_EQ(ref.name, SCR_DataSetNameGet(&ref));
}

TEST_F(ScrDataSetTest, FieldsFollowTheParentOnlyWhenMissing) {
  BuildBaseAndChild();
  const ScriptDataSetEntry* child = SCR_DataSetIdGet(instance, "child");
  s32 status = -1;
  // Missing in the child: read from the parent.
  EXPECT_EQ(1.5f, SCR_DataSetFloatGet(instance, child, "speed", 0, &status));
  EXPECT_EQ(0, status);
  // Present with another type: the integer getter stops, the vector getter goes on.
  EXPECT_EQ(0, SCR_DataSetIntGet(instance, child, "hp", 0, &status));
  EXPECT_EQ(1, status);
  // Filled with 9 so that a result the getter failed to write would show.
  mth::Vector3 v{9, 9, 9};
  SCR_DataSetVectorGet(instance, child, "dir", 0, &status, &v);
  EXPECT_EQ(0, status);
  EXPECT_EQ(1.0f, v.y);
  // Index in words: 1 of a single float is out, 1 of three floats is the second.
  const ScriptDataSetEntry* base = SCR_DataSetIdGet(instance, "base");
  EXPECT_EQ(0.0f, SCR_DataSetFloatGet(instance, base, "speed", 1, &status));
  EXPECT_EQ(1, status);
  EXPECT_EQ(2.0f, SCR_DataSetFloatGet(instance, base, "speeds", 1, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(0.0f, SCR_DataSetFloatGet(instance, base, "speeds", -1, &status));
  EXPECT_EQ(1, status);
  // v still holds y = 1 from the read above, so the zero shows that a failed read clears it.
  SCR_DataSetVectorGet(instance, base, "nothing", 0, &status, &v);
  EXPECT_EQ(1, status);
  EXPECT_EQ(0.0f, v.y);
  EXPECT_EQ(nullptr, SCR_DataSetCurveGet(instance, base, "hp", 0, &status));
  EXPECT_EQ(1, status);
}

// Each entry names the other as parent. With two entries the limit is 3, so the search for z
// visits a, b, a and stops.
TEST_F(ScrDataSetTest, ALoopingParentChainEndsAsNotFound) {
  ScriptVarBlock* a = Block({{"x", kDsInt, {1}}});
  ScriptVarBlock* b = Block({{"y", kDsInt, {2}}});
  Set({{Text("b"), Text("a"), a}, {Text("a"), Text("b"), b}});
  s32 status = 0;
  EXPECT_EQ(0, SCR_DataSetIntGet(instance, SCR_DataSetIdGet(instance, "a"), "z", 0, &status));
  EXPECT_EQ(1, status);
  // A loop does not hide a field that exists: b lacks x, and the second step finds it in a.
  EXPECT_EQ(1, SCR_DataSetIntGet(instance, SCR_DataSetIdGet(instance, "b"), "x", 0, &status));
  EXPECT_EQ(0, status);
}

// Calls the integer getter through its script adapter. The target is not pushed; it comes from
// BeginInstance, and the other arguments go on the stack in declared order.
TEST_F(ScrDataSetTest, AdaptersTakeTheTargetAndWriteTheStatusInPlace) {
  BuildBaseAndChild();
  ScriptVm::BeginInstance(instance, nullptr);
  const ScriptDataSetEntry* base = SCR_DataSetIdGet(instance, "base");
  static const char kField[] = "hp";
  char* field = Text(kField);
  // Neither 0 nor 1, so a status left unwritten would fail the check.
  s32 status = 5;
  ScriptStack::PushWord(Keel::ToRef32(base));
  ScriptStack::PushWord(Keel::ToRef32(field));
  ScriptStack::PushInt(0);
  ScriptStack::PushAddress(&status, 4);
  scripttest::CallLibraryFunction(8702);
  EXPECT_EQ(100, ScriptStack::PopInt());
  EXPECT_EQ(0, status);
  // The call must have popped its arguments, and PopInt its result.
  scripttest::ExpectStacksEmpty();
}

}  // namespace
