#include <gtest/gtest.h>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_materialsetexecutor.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/tests/grd_testdevice.h"

namespace {

// A kind whose flags word and float value a test sets; counts invalidations.
class SetExecMaterial : public RX3_Material {
 public:
  explicit SetExecMaterial(u32 flags = 0x40) : RX3_Material("RX3_material_SetExec"), m_Own(flags) {}
  void Prepare() override {}
  void CollectResources(PointerArray&) override {}
  u32 ComputeFlags() override { return m_Own; }
  void InvalidateDrawPackets() override { ++invalidated; }
  u32 SetFloat(u32 id, f32 v) override {
    if (id != 7) return 0;
    value = v;
    return 1;
  }
  f32 GetFloat(u32 id) const override { return id == 7 ? value : -1.0f; }
  RX3_Material* Clone(u32 addReferences) const override {
    return FinishClone(new SetExecMaterial(m_Own), *this, addReferences);
  }
  void CopyKindFields(const RX3_Material& source) override {
    value = static_cast<const SetExecMaterial&>(source).value;
    m_Own = static_cast<const SetExecMaterial&>(source).m_Own;
  }
  u32 invalidated = 0;
  f32 value = 0.0f;
  u32 m_Own;
};

SetExecMaterial* SetExecAt(RX3_MaterialSet* set, u32 i) { return static_cast<SetExecMaterial*>(set->GetMaterial(i)); }

RX3_MaterialSet* SetExecMake(std::initializer_list<u32> flags) {
  auto* set = new RX3_MaterialSet();
  set->SetMaterialCount(static_cast<u32>(flags.size()));
  u32 i = 0;
  for (u32 f : flags) set->SetMaterial(i++, new SetExecMaterial(f));
  return set;
}

class RX3MaterialSetExecutor : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    RX3_Renderer::CreateSharedData();
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
  }
  void TearDown() override {
    RX3_Renderer::Shutdown();
    grdtest::EndDeviceTest();
  }
  void Run() { RX3_Renderer::Get()->RunFrame(0, 0); }
  int m_Window = 0;
};

TEST_F(RX3MaterialSetExecutor, SettersReachTheMaterialsAndHideRecomputesFlags) {
  RX3_MaterialSet* set = SetExecMake({0x40, 0x44, 0x48});
  set->UpdateFlags();
  EXPECT_EQ(set->GetCombinedFlags(), 0x4Eu);  // added bit 2 folded in
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostSetFloat(set, 9, 7, 2.5f));  // clamped to 2
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostSetFloat(set, -1, 8, 1.0f));  // unknown id: no rebuild
  Run();
  EXPECT_EQ(SetExecAt(set, 2)->value, 2.5f);
  EXPECT_EQ(set->GetFloatParam(9, 7), 2.5f);
  EXPECT_EQ(SetExecAt(set, 2)->invalidated, 1u);
  EXPECT_EQ(SetExecAt(set, 0)->invalidated, 0u);

  RX3_MaterialSetExecutor::PostSetInt(set, 1, RX3_MaterialSetExecutor::kParamVisible, 0);
  Run();
  EXPECT_EQ(set->GetIntParam(1, RX3_MaterialSetExecutor::kParamVisible), 0);
  EXPECT_EQ(set->GetIntParam(0, RX3_MaterialSetExecutor::kParamVisible), 1);
  EXPECT_EQ(set->GetIntParam(0, RX3_MaterialSetExecutor::kParamMaterialCount), 3);
  EXPECT_EQ(set->GetCombinedFlags(), 0x4Au);  // without the hidden material's 0x4

  // Save, change, restore.
  RX3_MaterialSetExecutor::PostSaveSource(set);
  RX3_MaterialSetExecutor::PostSetFloat(set, 0, 7, 9.0f);
  Run();
  ASSERT_NE(set->m_Source, nullptr);
  EXPECT_EQ(SetExecAt(set, 0)->value, 9.0f);
  RX3_MaterialSetExecutor::PostReflectSource(set);
  Run();
  EXPECT_EQ(SetExecAt(set, 0)->value, 0.0f);
  EXPECT_EQ(SetExecAt(set, 2)->value, 2.5f);

  // Unknown commands and other kinds are not run.
  RX3_Renderer::CommandHeader header = {};
  header.target = &RX3_MaterialSetExecutor::Get();
  header.kind = 1;
  header.dataOffset = sizeof(header);
  header.length = sizeof(header);
  for (u32 command : {8u, 9u, 11u, 14u}) {
    header.id = command;
    EXPECT_EQ(RX3_MaterialSetExecutor::Get().Execute(reinterpret_cast<CommandRecord*>(&header)), 0u) << command;
  }
  header.id = 4;
  header.kind = 0;
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().Execute(reinterpret_cast<CommandRecord*>(&header)), 0u);
  RX3_MaterialSet::Release(set);
}

TEST_F(RX3MaterialSetExecutor, ReleasedSetsNeverRunTheirQueuedCommands) {
  RX3_MaterialSet* set = SetExecMake({0x40});
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostSetFloat(set, 0, 7, 1.0f));
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 1);
  RX3_MaterialSet::Release(set);
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 0);
  Run();  // the sanitiser build fails here if the record still ran
}

TEST_F(RX3MaterialSetExecutor, InstanceCopiesInstallAtTheNextRunAndDieWithTheObject) {
  auto* multi = new RX3_MultiMaterial();
  multi->SetCount(2, false);
  multi->SetSet(0, SetExecMake({0x40}));
  multi->SetSet(1, SetExecMake({0x40, 0x41}));
  auto* object = new RX3_SceneObject();
  RX3_MaterialSet* copy = CreateInstanceSet(multi, 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->m_Source, multi->GetSet(1));
  EXPECT_EQ(copy->GetMaterialCount(), 2u);
  EXPECT_NE(copy->GetMaterial(0), multi->GetSet(1)->GetMaterial(0));
  EXPECT_EQ(copy->GetMaterial(0)->GetOwner(), copy);
  copy->m_Owner = object;
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostInstall(copy, 1, object));
  EXPECT_EQ(multi->GetMaterialSet(1, object), multi->GetSet(1));
  Run();
  EXPECT_EQ(multi->GetMaterialSet(1, object), copy);
  EXPECT_EQ(multi->GetMaterialSet(5, object), copy);  // clamped
  EXPECT_EQ(multi->GetMaterialSet(0, object), multi->GetSet(0));

  // Pending copies die with the object; the shared source stays.
  RX3_MaterialSet* pending = CreateInstanceSet(multi, 0);
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostInstall(pending, 0, object));
  delete object;
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 0);
  Run();
  EXPECT_EQ(multi->GetSet(0)->GetMaterialCount(), 1u);
  RX3_MultiMaterial::Release(multi);
}

TEST_F(RX3MaterialSetExecutor, MaterialSetLookupFallsBackToTheDefaultSet) {
  RX3_MaterialSet* fallback = RX3_Renderer::Get()->GetDefaultMaterialSet();
  auto* multi = new RX3_MultiMaterial();
  EXPECT_EQ(multi->GetMaterialSet(0, nullptr), fallback);  // no sets
  multi->SetCount(3, false);
  multi->SetSet(0, SetExecMake({0x40}));
  multi->SetSet(2, SetExecMake({0x40}));
  EXPECT_EQ(multi->GetMaterialSet(0xFFFF, nullptr), fallback);
  EXPECT_EQ(multi->GetMaterialSet(1, nullptr), fallback);  // null entry
  EXPECT_EQ(multi->GetMaterialSet(9, nullptr), multi->GetSet(2));
  multi->SetSet(1, new RX3_MaterialSet());
  EXPECT_EQ(multi->GetMaterialSet(1, nullptr), fallback);  // empty set
  RX3_MultiMaterial::Release(multi);
}

TEST(RX3MaterialMask, OnlySetsThatPassTheTestAreMarked) {
  auto* multi = new RX3_MultiMaterial();
  multi->SetCount(40, false);
  for (u32 i = 0; i < 40; ++i) multi->SetSet(i, SetExecMake({i == 35 ? 0x40u : 0x41u}));
  multi->RecomputeMasks();
  EXPECT_EQ(multi->GetMask().Word64(0), u64{1} << 35);
  EXPECT_EQ(multi->GetMask().Word64(1), 0u);
  // Each of these fails the test.
  multi->GetSet(35)->m_Opacity = 0.999f;
  multi->RecomputeMasks();
  EXPECT_EQ(multi->GetMask().Word64(0), 0u);
  multi->GetSet(35)->m_Opacity = 1.0f;
  multi->GetSet(35)->m_Flags |= RX3_MaterialSet::kFlagNeverOpaque;
  multi->RecomputeMasks();
  EXPECT_EQ(multi->GetMask().Word64(0), 0u);
  multi->GetSet(35)->m_Flags = RX3_MaterialSet::kDefaultFlags;
  SetExecAt(multi->GetSet(35), 0)->m_Own = 0x10000040;
  multi->RecomputeMasks();
  EXPECT_EQ(multi->GetMask().Word64(0), 0u);
  RX3_MaterialMask mask;
  mask.Set(128, true);  // no bit past the mask
  EXPECT_EQ(mask.Word64(0) | mask.Word64(1), 0u);
  RX3_MultiMaterial::Release(multi);
}

}  // namespace
