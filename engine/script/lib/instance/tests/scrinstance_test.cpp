// The instance queries, globals, references, model tests, value copying and script flags
// on hand-made models and script modifiers.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/math/vector.h"
#include "engine/script/lib/instance/scrinstance.h"
#include "engine/script/scriptflags.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/scriptmodel.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

// Owns every model, instance and function table a test makes, so they are still released in
// TearDown when a test stops early at a failed ASSERT.
class ScrInstance : public scripttest::ScriptVmTest {
 protected:
  // Tests reach some functions by number through the script stack, so both number ranges are
  // registered once the base set-up has run.
  void SetUp() override {
    ScriptVmTest::SetUp();
    ASSERT_TRUE(ScriptLibraries::RegisterScr(7100, 8812));
    ASSERT_TRUE(ScriptLibraries::RegisterSf(6100, 6104));
  }
  void TearDown() override {
    // Instances go before models, each with its model reference cleared first, so that no instance
    // still refers to a model when the models are deleted.
    for (ScrModifier* m : instances) {
      m->model = 0;
      delete m;
    }
    for (ScriptModel* m : models) delete m;
    for (ScriptFunctionTable* t : tables) delete t;
    ScriptVmTest::TearDown();
  }
  ScriptModel* Model(u32 key, ScriptModel* parent = nullptr) {
    auto* model = new ScriptModel{};
    model->tag = ScriptModel::kTag;
    model->tableVarTableCount = -1;
    model->key = key;
    model->parent = parent;
    models.push_back(model);
    return model;
  }
  // The model is bound by writing its 32-bit reference after creation, so it has to outlive the
  // instance; the fixture keeps both until TearDown.
  ScrModifier* Instance(ScriptModel* model) {
    ScrModifier* instance = ScrModifier::CreateInstance(nullptr);
    instance->model = Keel::ToRef32(model);
    instances.push_back(instance);
    return instance;
  }
  std::vector<ScriptModel*> models;
  std::vector<ScrModifier*> instances;
  std::vector<ScriptFunctionTable*> tables;
};

TEST_F(ScrInstance, GlobalsOfTheTargetInstance) {
  ScrModifier* a = Instance(Model(0x10));
  SCR_GlobalIntSet(a, 3, -5);
  SCR_GlobalFloatSet(a, 0, 2.5f);
  const mth::Vector3 v{1, 2, 3};
  SCR_GlobalVectorSet(a, 1, &v);
  SCR_GlobalIntSet(a, 4, 9);   // outside 0 to 3: ignored
  SCR_GlobalIntSet(a, -1, 9);
  // Slot 3 still holds -5 after the writes of 9 to 4 and -1, so a refused index is neither clamped
  // nor wrapped onto it.
  EXPECT_EQ(-5, SCR_GlobalIntGet(a, 3));
  EXPECT_EQ(0, SCR_GlobalIntGet(a, 4));
  EXPECT_EQ(2.5f, SCR_GlobalFloatGet(a, 0));
  // The nines would show through if the getter wrote nothing.
  mth::Vector3 out{9, 9, 9};
  SCR_GlobalVectorGet(a, 1, &out);
  EXPECT_EQ(2.0f, out.y);

  // Through the adapters: the target instance is taken and reset to the me instance.
  ScrModifier* me = Instance(Model(0x11));
  ScriptVm::BeginInstance(me, nullptr);
  // Set after BeginInstance so that the call has to read a: me was never given a global, and only
  // a can answer -5.
  ScriptVm::Context()->targetInstance = Keel::ToRef32(a);
  ScriptStack::PushInt(3);
  scripttest::CallLibraryFunction(7117);
  EXPECT_EQ(-5, ScriptStack::PopInt());
  EXPECT_EQ(Keel::ToRef32(me), ScriptVm::Context()->targetInstance);
  // The call above put the target back to me, so it must be pointed at a again before the vector
  // is read.
  ScriptVm::Context()->targetInstance = Keel::ToRef32(a);
  ScriptStack::PushInt(1);
  scripttest::CallLibraryFunction(7119);
  EXPECT_EQ(3.0f, ScriptStack::PopVector().z);
  scripttest::ExpectStacksEmpty();
}

TEST_F(ScrInstance, ModelChainTests) {
  ScriptModel* root = Model(0xA0);
  ScriptModel* child = Model(0xB0, root);
  auto* table = new ScriptFunctionTable{};
  table->tag = ScriptFunctionTable::kTag;
  table->nativeTableId = 0x77;
  tables.push_back(table);
  // The model takes a pointer to an array of 32-bit table references; this single local serves as
  // an array of one.
  u32 tableRef = Keel::ToRef32(table);
  root->functionTables = &tableRef;
  root->functionTableCount = 1;
  ScrModifier* s = Instance(child);
  EXPECT_EQ(0xB0, SCR_ModelKeyGet(s));
  EXPECT_EQ(1, SCR_IsModel(s, 0xB0));
  // The instance runs the child, 0xB0, so 0xA0 can only match by following the parent link; the
  // same holds for table 0x77, which only the root carries.
  EXPECT_EQ(1, SCR_IsModel(s, 0xA0));
  EXPECT_EQ(0, SCR_IsModel(s, 0xC0));
  EXPECT_EQ(1, SCR_HasLib(s, 0x77));
  EXPECT_EQ(0, SCR_HasLib(s, 0x78));
  EXPECT_EQ(0, SCR_ModelKeyGet(nullptr));
  EXPECT_EQ(1, SCR_IsUnivActive());
  // tableRef ends with this test while root lives until TearDown, so the pointer and its count are
  // cleared here.
  root->functionTables = nullptr;
  root->functionTableCount = 0;
}

TEST_F(ScrInstance, HandlesResolveOnlyToTheirKindAndStamp) {
  HandleTable& handles = WorldManager::Get().handles;
  // The results are only compared as addresses, so two ints can take the place of an object and a
  // modifier.
  int objectStorage = 0;
  int modifierStorage = 0;
  const u32 object = handles.Allocate(&objectStorage, HandleTable::kKindObject);
  const u32 modifier = handles.Allocate(&modifierStorage, HandleTable::kKindModifier);
  ASSERT_NE(0u, object);
  EXPECT_EQ(static_cast<void*>(&objectStorage), SCR_ObjRefResolve(object));
  EXPECT_EQ(nullptr, SCR_MdfRefResolve(object));
  EXPECT_EQ(static_cast<void*>(&modifierStorage), SCR_MdfRefResolve(modifier));
  EXPECT_EQ(nullptr, SCR_ObjRefResolve(modifier));
  EXPECT_EQ(nullptr, SCR_ObjRefResolve(0));
  ASSERT_TRUE(handles.Free(object, HandleTable::kKindObject));
  // The same address is entered again, so the pointer cannot tell the old handle from the new one;
  // only the stamp can.
  const u32 again = handles.Allocate(&objectStorage, HandleTable::kKindObject);
  EXPECT_EQ(nullptr, SCR_ObjRefResolve(object));  // the stale stamp
  EXPECT_NE(nullptr, SCR_ObjRefResolve(again));
  // The table belongs to the world manager, so entries holding addresses of this test's locals are
  // freed before it returns.
  handles.Free(again, HandleTable::kKindObject);
  handles.Free(modifier, HandleTable::kKindModifier);
}

TEST_F(ScrInstance, ScriptFlags) {
  SF_Set(5);
  EXPECT_EQ(1, SF_Test(5));
  EXPECT_EQ(0, SF_IsNull(5));
  EXPECT_EQ(1, SF_IsNull(0));
  EXPECT_EQ(1, SF_IsNull(-1));
  SF_Swap(5);
  EXPECT_EQ(0, SF_Test(5));
  SF_Swap(5);
  EXPECT_EQ(1, SF_Test(5));
  SF_Reset(5);
  EXPECT_EQ(0, SF_Test(5));
  // 1 << 40 has only zeros in its low 32 bits, so a range check made after narrowing would take it
  // for flag 0.
  for (s64 flag : {-1LL, 10000LL, 1LL << 40}) {
    SF_Set(flag);
    EXPECT_EQ(0, SF_Test(flag)) << flag;
  }
  SF_Set(9999);
  EXPECT_EQ(1, SF_Test(9999));
  // Flag 9999 is bit 15 of word 312, since 312 x 32 = 9984; the shift binds tighter than the mask,
  // so the bit is moved down first.
  EXPECT_EQ(1u, ScriptFlags::Bits().Words()[9999 / 32] >> (9999 % 32) & 1);

  ScriptStack::PushInt(9999);
  scripttest::CallLibraryFunction(6103);
  EXPECT_EQ(1, ScriptStack::PopInt());
  scripttest::ExpectStacksEmpty();
}

TEST_F(ScrInstance, FilterConditionsGoToTheDefaultFilter) {
  WorldManager& manager = WorldManager::Get();
  // The default filter is shared through the world manager, so the counts below hold only from an
  // empty start.
  SCR_ClearFilter();
  SCR_AddFilter(2, 1, 2, 3, 4);
  SCR_AddFilter(5, 1, 2, 3, 4);  // no list 5
  SCR_AddFilter(-1, 1, 2, 3, 4);
  SCR_AddFilter(0x10005, 1, 2, 3, 4);  // group 5 of kind 1
  EXPECT_EQ(1u, manager.defaultFilter.counts[2]);
  // A real kind keeps its high bits; its group is the low 16 bits.
  SCR_AddFilter(0x10001, 7, 0, 0, 0);
  ASSERT_EQ(1u, manager.defaultFilter.counts[1]);
  EXPECT_EQ(0x10001u, manager.defaultFilter.Group(1)[0].kind);
  // List 0 is still empty here, so of the 20 conditions the first 16 fill it and the last four are
  // dropped.
  for (int i = 0; i < 20; ++i) SCR_AddFilter(0, i, 0, 0, 0);
  EXPECT_EQ(16u, manager.defaultFilter.counts[0]);
  SCR_ClearFilter();
  EXPECT_EQ(0u, manager.defaultFilter.counts[0]);
  EXPECT_EQ(0u, manager.defaultFilter.counts[2]);
}

}  // namespace
