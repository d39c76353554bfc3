/*
 * Checks how material sets change through commands that are posted first and take effect when the
 * renderer runs a frame, along with the flag words and opaque masks derived from the sets. Most
 * tests build sets of a recording material, post commands, call Run() and read the recorded values
 * back, so a check placed before Run() sees the old state. The fixture creates the device and
 * renderer for tests that need frames; flag and mask tests do without. The live-material count,
 * the pending-command count and the global loader outlast a single test, so tests return them to
 * their starting state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_materialsetexecutor.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/project/projectrecord.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/tests/grd_testdevice.h"

namespace {

// A kind whose flags word and float value a test sets; counts invalidations.
class SetExecMaterial : public RX3_Material {
 public:
  explicit SetExecMaterial(u32 flags = 0x40) : RX3_Material("RX3_material_SetExec"), m_Own(flags) { ++s_Live; }
  ~SetExecMaterial() override { --s_Live; }
  void Prepare() override {}
  void CollectResources(PointerArray&) override {}
  // Returns the word without storing it, so m_Flags on these materials shows what the owning set
  // wrote there, not what the kind computed.
  u32 ComputeFlags() override { return m_Own; }
  u32 GetFlagsToClear() const override { return clear; }
  void InvalidateDrawPackets() override { ++invalidated; }
  // Id 7 is the one parameter this kind knows. Returning 0 for other ids reports a refusal, and
  // the tests rely on a refused value causing no invalidation.
  u32 SetFloat(u32 id, f32 v) override {
    if (id != 7) return 0;
    value = v;
    return 1;
  }
  f32 GetFloat(u32 id) const override { return id == 7 ? value : -1.0f; }
  // The shorter setters fill the unused components with zero, so the stored vector tells which
  // command arrived: an int 5 leaves {5, 0, 0, 0}.
  u32 SetFloat2(u32 id, f32 x, f32 y) override { return SetVector(id, x, y, 0.0f, 0.0f); }
  u32 SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) override { return SetVector(id, x, y, z, w); }
  u32 SetInt(u32 id, s32 v) override { return SetVector(id, static_cast<f32>(v), 0.0f, 0.0f, 0.0f); }
  u32 SetVector(u32 id, f32 x, f32 y, f32 z, f32 w) {
    if (id != 7) return 0;
    vector[0] = x;
    vector[1] = y;
    vector[2] = z;
    vector[3] = w;
    return 1;
  }
  // Copies eight bytes whatever length was posted, so a test must post at least that much data for
  // id 7.
  u32 SetData(u32 id, const void* data) override {
    if (id != 7) return 0;
    std::memcpy(&payload, data, sizeof(payload));
    return 1;
  }
  // The new object starts with the source's own flags word and zeroed counters; FinishClone
  // receives both objects to complete the copy.
  RX3_Material* Clone(u32 addReferences) const override {
    return FinishClone(new SetExecMaterial(m_Own), *this, addReferences);
  }
  // Carries over value and m_Own but leaves invalidated, vector, payload and clear alone, so a
  // test can't expect those to survive a copy. The casts need the source to be of this same kind.
  void CopyKindFields(const RX3_Material& source) override {
    value = static_cast<const SetExecMaterial&>(source).value;
    m_Own = static_cast<const SetExecMaterial&>(source).m_Own;
  }
  static int s_Live;
  u32 invalidated = 0;
  f32 value = 0.0f;
  u64 payload = 0;
  f32 vector[4] = {};
  u32 clear = 0;
  u32 m_Own;
};
int SetExecMaterial::s_Live = 0;

// The cast is unchecked, so use this just on sets whose slot i holds a SetExecMaterial; a null
// slot gives null back.
SetExecMaterial* SetExecAt(RX3_MaterialSet* set, u32 i) { return static_cast<SetExecMaterial*>(set->GetMaterial(i)); }

// Slots must exist before they are filled, hence the count first. The caller holds the new set's
// use and either releases it or hands it to a multi-material through SetSet.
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
    // The device has to exist before the renderer is created, and TearDown goes the opposite way,
    // shutting the renderer down while the device is still there.
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    RX3_Renderer::CreateSharedData();
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
  }
  void TearDown() override {
    RX3_Renderer::Shutdown();
    grdtest::EndDeviceTest();
  }
  // Runs one frame, which is the point where the commands posted so far are executed.
  void Run() { RX3_Renderer::Get()->RunFrame(0, 0); }
  int m_Window = 0;
};

TEST_F(RX3MaterialSetExecutor, SettersReachTheMaterialsAndHideRecomputesFlags) {
  RX3_MaterialSet* set = SetExecMake({0x40, 0x44, 0x48});
  // The combined word is the OR of the three materials and the added bit: 0x40 | 0x44 | 0x48 | 0x2
  // = 0x4E.
  set->UpdateFlags();
  EXPECT_EQ(set->GetCombinedFlags(), 0x4Eu);  // added bit 2 folded in
  // An index past the end goes to the last material, while -1 addresses all of them. The second
  // post therefore reaches material 2 as well, yet its counter ends at 1 because id 8 is refused.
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
  // Releasing the set withdraws its queued record, which is why the pending count falls from 1 to
  // 0 before a frame has run.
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
  // The copy remembers the shared set as its source but holds clones of the materials, each owned
  // by the copy, so changing the copy leaves other users of the multi-material unaffected.
  EXPECT_EQ(copy->m_Source, multi->GetSet(1));
  EXPECT_EQ(copy->GetMaterialCount(), 2u);
  EXPECT_NE(copy->GetMaterial(0), multi->GetSet(1)->GetMaterial(0));
  EXPECT_EQ(copy->GetMaterial(0)->GetOwner(), copy);
  copy->m_Owner = object;
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostInstall(copy, 1, object));
  // Posting alone installs nothing: until the frame runs, the lookup for this object still gives
  // the shared set.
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
  // 0xFFFF is exempt from clamping and gives the default set, while 9 is clamped to index 2. The
  // null and empty entries at index 1 also lead to the default set.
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
  // Set 35 alone lacks bit 0x1, so one bit is expected. Its index lies beyond the first 32-bit
  // word, which checks that the bit is carried into the upper half of the first 64-bit word.
  for (u32 i = 0; i < 40; ++i) multi->SetSet(i, SetExecMake({i == 35 ? 0x40u : 0x41u}));
  multi->RecomputeMasks();
  EXPECT_EQ(multi->GetMask().Word64(0), u64{1} << 35);
  EXPECT_EQ(multi->GetMask().Word64(1), 0u);
  // Each of these fails the test.
  multi->GetSet(35)->m_Opacity = 0.999f;
  multi->RecomputeMasks();
  EXPECT_EQ(multi->GetMask().Word64(0), 0u);
  // The previous cause is undone before the next is tried, so that each failure has a single
  // reason. The last case changes m_Own without calling UpdateFlags, so RecomputeMasks has to ask
  // the material for its current flags.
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

// A loader that hands out the multi-materials a test registers by key.
class SetExecLoader : public NullPreloader {
 public:
  void* ObjectOf(u32 key) override {
    const auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  std::map<u32, void*> objects;
};

// A geometric visual whose elements the test lists.
class SetExecGeometric : public RX3_geometric {
 public:
  u32 GetElementCount() const override { return static_cast<u32>(elements.size()); }
  // The returned pointer refers into the vector, so adding elements while one is held may leave it
  // dangling. An index past the end gives null.
  RX3_GeometricElement* GetElement(u32 index) const override {
    return index < elements.size() ? const_cast<RX3_GeometricElement*>(&elements[index]) : nullptr;
  }
  std::vector<RX3_GeometricElement> elements;
};

TEST(RX3MaterialSetFlags, CombinedFlagsFoldAddedBitsClearKindBitsAndSkipHidden) {
  RX3_MaterialSet empty;
  empty.m_AddedBits = 0x5;
  EXPECT_EQ(empty.m_BatchWord, 0u);
  // An empty set has no materials to combine, so it answers 0x60 with all its added bits: 0x60 |
  // 0x5 = 0x65. The default added bit 0x2 gives the 0x62 of an untouched set.
  EXPECT_EQ(empty.UpdateFlags(), 0x65u);
  EXPECT_EQ(empty.GetCombinedFlags(), 0x65u);
  EXPECT_EQ(empty.m_BatchWord, 0x65u);

  RX3_MaterialSet* set = SetExecMake({0x41, 0x44, 0x80});
  set->m_AddedBits = 0x3;  // only bit 2 reaches the materials
  SetExecAt(set, 0)->clear = 0x1;
  SetExecAt(set, 2)->m_Options |= RX3_Material::kOptionHidden;
  SetExecAt(set, 2)->m_Flags = 0x1234;
  // Material 0 loses 0x1 and gains 0x2, so 0x41 becomes 0x42; material 1 goes from 0x44 to 0x46.
  // The hidden third is skipped, and the two together give 0x46.
  EXPECT_EQ(set->UpdateFlags(), 0x46u);
  EXPECT_EQ(SetExecAt(set, 0)->m_Flags, 0x42u);
  EXPECT_EQ(SetExecAt(set, 1)->m_Flags, 0x46u);
  EXPECT_EQ(SetExecAt(set, 2)->m_Flags, 0x1234u);  // hidden: its old word stays
  EXPECT_EQ(set->m_BatchWord, 0x46u);  // the passes the set's ranges are drawn in
  // False counts hidden materials as well: 0x80 | 0x2 = 0x82 joins 0x46, which gives 0xC6.
  EXPECT_EQ(set->UpdateFlags(false), 0xC6u);
  EXPECT_EQ(set->m_BatchWord, 0xC6u);
  RX3_MaterialSet::Release(set);
  EXPECT_EQ(SetExecMaterial::s_Live, 0);
}

TEST_F(RX3MaterialSetExecutor, HidingUpdatesTheOwnersInstanceMaskBit) {
  auto* multi = new RX3_MultiMaterial();
  multi->SetCount(3, false);
  for (u32 i = 0; i < 3; ++i) multi->SetSet(i, SetExecMake({0x40, 0x40}));
  auto* object = new RX3_SceneObject();
  RX3_MaterialSet* copy = CreateInstanceSet(multi, 2);
  copy->m_Owner = object;
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostInstall(copy, 2, object));
  Run();
  const RX3_InstanceMaterialList* instances = object->GetMaterialInstances();
  ASSERT_NE(instances, nullptr);
  EXPECT_NE(object->GetPassMask() & RX3_SceneObject::kInstanceSetPassBit, 0u);
  const u32 visible = RX3_MaterialSetExecutor::kParamVisible;
  struct Step {
    s32 index;
    s32 value;
    u32 maskWord;
  };
  // Every material hidden: the copy fails the opaque test; one shown again: it passes.
  for (const Step& step : {Step{-1, 0, 0x0u}, Step{1, 1, 0x4u}, Step{1, 0, 0x0u}, Step{0, 1, 0x4u}}) {
    RX3_MaterialSetExecutor::PostSetInt(copy, step.index, visible, step.value);
    Run();
    EXPECT_EQ(instances->GetMasks()[0], step.maskWord) << step.index << " " << step.value;
  }
  EXPECT_EQ(copy->GetIntParam(0, visible), 1);
  EXPECT_EQ(copy->GetIntParam(1, visible), 0);
  EXPECT_EQ(copy->GetCombinedFlags(), 0x42u);
  // The installed copy goes with the object, and the multi-material then frees the shared sets.
  // The zero count confirms that between them the two own all eight materials.
  delete object;
  RX3_MultiMaterial::Release(multi);
  EXPECT_EQ(SetExecMaterial::s_Live, 0);
}

TEST_F(RX3MaterialSetExecutor, SetDataAndMergeReachTheTargetSet) {
  RX3_MaterialSet* set = SetExecMake({0x40, 0x40});
  const u64 payload = 0x1122334455667788ull;
  // Index -1 delivers the data to both materials. The refused id 8 must not raise material 0's
  // counter to 2, and a length above the limit is turned down at the post, before anything is
  // queued.
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostSetData(set, -1, 7, &payload, sizeof(payload)));
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostSetData(set, 0, 8, &payload, sizeof(payload)));  // refused id
  EXPECT_FALSE(RX3_MaterialSetExecutor::PostSetData(set, 0, 7, &payload, RX3_MaterialSetExecutor::kMaxPayloadBytes + 1));
  Run();
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(SetExecAt(set, i)->payload, payload);
    EXPECT_EQ(SetExecAt(set, i)->invalidated, 1u);
  }

  SetExecLoader loader;
  loa::Interface* saved = loa::GetInterface();
  loa::SetInterface(&loader);
  auto* multi = new RX3_MultiMaterial();
  multi->SetCount(2, false);
  multi->SetSet(0, SetExecMake({0x48}));
  multi->SetSet(1, SetExecMake({0x50, 0x41}));
  loader.objects[0x77] = multi;
  set->UpdateFlags();
  // Merging appends clones of the chosen set's materials, so 2 + 2 = 4. With the added bit the
  // words are 0x42, 0x42, 0x52 and 0x43, which combine to 0x53.
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostMerge(set, 0x77, 1));
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostMerge(set, 0x78, -1));  // not loaded: flags only
  Run();
  ASSERT_EQ(set->GetMaterialCount(), 4u);
  EXPECT_EQ(SetExecAt(set, 2)->m_Own, 0x50u);
  EXPECT_EQ(SetExecAt(set, 3)->m_Own, 0x41u);
  EXPECT_EQ(set->GetMaterial(3)->GetOwner(), set);
  EXPECT_NE(set->GetMaterial(3), multi->GetSet(1)->GetMaterial(1));
  EXPECT_EQ(set->GetCombinedFlags(), 0x53u);
  // With -1 the materials of both sets are appended, 1 + 2 more for a total of 7. The 0x48
  // material brings in bit 0x8, so 0x53 becomes 0x5B.
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostMerge(set, 0x77, -1));
  Run();
  EXPECT_EQ(set->GetMaterialCount(), 7u);
  EXPECT_EQ(set->GetCombinedFlags(), 0x5Bu);
  RX3_MaterialSet::Release(set);
  RX3_MultiMaterial::Release(multi);
  loa::SetInterface(saved);
  EXPECT_EQ(SetExecMaterial::s_Live, 0);
}

// A set merged into itself (a script's MATANIM_MergeMatTo on a set of the multi-material it
// names) takes clones of the materials it held before the merge, once each.
TEST_F(RX3MaterialSetExecutor, ASetMergedIntoItselfClonesWhatItHeldOnce) {
  SetExecLoader loader;
  loa::Interface* saved = loa::GetInterface();
  loa::SetInterface(&loader);
  auto* multi = new RX3_MultiMaterial();
  multi->SetCount(1, false);
  RX3_MaterialSet* set = SetExecMake({0x50, 0x41});
  multi->SetSet(0, set);
  loader.objects[0x77] = multi;
  // Source and target are the same set here, so the number to clone has to be fixed before
  // appending starts. If the growing count were read again, the merge would go on to clone its own
  // clones.
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostMerge(set, 0x77, 0));
  Run();
  ASSERT_EQ(set->GetMaterialCount(), 4u);
  EXPECT_EQ(SetExecAt(set, 2)->m_Own, 0x50u);
  EXPECT_EQ(SetExecAt(set, 3)->m_Own, 0x41u);
  EXPECT_NE(set->GetMaterial(2), set->GetMaterial(0));
  // The set belongs to the multi-material, so this one release also frees the two clones.
  RX3_MultiMaterial::Release(multi);
  loa::SetInterface(saved);
  EXPECT_EQ(SetExecMaterial::s_Live, 0);
}

TEST_F(RX3MaterialSetExecutor, InstallsDroppedUnrunReleaseTheirCopiesButNotTheSharedSet) {
  auto* multi = new RX3_MultiMaterial();
  multi->SetCount(1, false);
  multi->SetSet(0, SetExecMake({0x40}));
  auto* object = new RX3_SceneObject();
  RX3_MaterialSet* copy = CreateInstanceSet(multi, 0);
  copy->m_Owner = object;
  // Read before the post, so it is the count without the install that is about to be dropped.
  const s32 pending = RX3_MaterialSetExecutor::Get().PendingCount();
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostInstall(copy, 0, object));
  EXPECT_EQ(SetExecMaterial::s_Live, 2);
  RX3_Renderer::Get()->ResetFrame();  // the lists are dropped without running
  // Of the two live materials, one belonged to the copy. Dropping the unrun record releases that
  // copy, and the shared set's material remains.
  EXPECT_EQ(SetExecMaterial::s_Live, 1);
  EXPECT_EQ(object->GetMaterialInstances(), nullptr);
  EXPECT_EQ(multi->GetMaterialSet(0, object), multi->GetSet(0));
  // Dropped records keep their pending count; put it back for the tests after this one.
  RX3_MaterialSetExecutor::Get().PendingCountWord()->store(pending);
  delete object;
  RX3_MultiMaterial::Release(multi);
  EXPECT_EQ(SetExecMaterial::s_Live, 0);
}

TEST_F(RX3MaterialSetExecutor, ResizingAndTheInvalidateRecordMarkEveryMaterial) {
  auto* multi = new RX3_MultiMaterial();
  multi->SetCount(2, false);
  multi->SetSet(0, SetExecMake({0x40}));
  multi->SetSet(1, SetExecMake({0x40, 0x40}));
  // Sums the counters of the first two sets only, because the third entry that SetCount adds is
  // null and can't be dereferenced.
  auto invalidations = [&] {
    u32 total = 0;
    for (u32 s = 0; s < 2; ++s)
      for (u32 m = 0; m < multi->GetSet(s)->GetMaterialCount(); ++m) total += SetExecAt(multi->GetSet(s), m)->invalidated;
    return total;
  };
  // Changing the number of sets marks each existing material once, 1 + 2 = 3, although none of
  // them moved. The invalidate command then marks the same three again.
  ASSERT_TRUE(multi->SetCount(3, false));
  EXPECT_EQ(invalidations(), 3u);
  RX3_Renderer::CommandHeader header = {};
  header.target = multi;
  header.id = RX3_MultiMaterial::kInvalidateCommand;
  header.dataOffset = sizeof(header);
  header.length = sizeof(header);
  EXPECT_EQ(multi->Execute(reinterpret_cast<CommandRecord*>(&header)), 1u);
  EXPECT_EQ(invalidations(), 6u);
  // The multi-material takes its invalidate command with kind 0, unlike the executor, whose
  // commands carry kind 1. A wrong kind or id returns 0 and leaves the total at 6.
  header.kind = 1;
  EXPECT_EQ(multi->Execute(reinterpret_cast<CommandRecord*>(&header)), 0u);
  header.kind = 0;
  header.id = 2;
  EXPECT_EQ(multi->Execute(reinterpret_cast<CommandRecord*>(&header)), 0u);
  EXPECT_EQ(invalidations(), 6u);
  RX3_MultiMaterial::Release(multi);
}

TEST_F(RX3MaterialSetExecutor, UsedOpaqueMaskKeepsTheSetsTheElementsDrawWith) {
  auto* multi = new RX3_MultiMaterial();
  multi->SetCount(6, false);
  for (u32 i = 0; i < 6; ++i) multi->SetSet(i, SetExecMake({i == 4 ? 0x41u : 0x40u}));
  multi->RecomputeMasks();
  // Six sets would be 0x3F; set 4 has bit 0x1 and drops out, leaving 0x2F.
  EXPECT_EQ(multi->GetMasks()[0], 0x2Fu);
  // The elements draw with set 1, sets 2 and 0, and set 5, since 40 is clamped. That makes bits 0,
  // 1, 2 and 5, or 0x27, so set 3 falls out although it is opaque. The element fields are filled
  // by position, so a changed field order in the struct would break this list.
  auto* visual = new SetExecGeometric();
  const u16 none = RX3_GeometricElement::kNoSecondMaterial;
  // Second indices: 0xFFFF is none; first and second clamp to the last set.
  for (const auto& [first, second] : {std::pair<u16, u16>{1, none}, {2, 0}, {40, none}})
    visual->elements.push_back({0, first, 0, nullptr, nullptr, nullptr, 0, second, nullptr, nullptr, nullptr, 0});
  RX3_MaterialMask mask;
  mask.words[2] = 0xFFFF;  // replaced, not merged
  multi->ComputeUsedOpaqueMask(visual, nullptr, mask);
  EXPECT_EQ(mask.words[0], 0x27u);
  EXPECT_EQ(mask.words[2], 0u);
  // Without a visual there are no elements, so the mask is cleared rather than left with the
  // earlier result.
  multi->ComputeUsedOpaqueMask(nullptr, nullptr, mask);
  EXPECT_EQ(mask.words[0], 0u);
  delete visual;
  RX3_MultiMaterial::Release(multi);
}

TEST_F(RX3MaterialSetExecutor, SecondProjectRefreshesInstanceSetsWithTheObject) {
  auto* multi = new RX3_MultiMaterial();
  multi->SetCount(1, false);
  multi->SetSet(0, SetExecMake({0x40}));
  auto* object = new RX3_SceneObject();
  RX3_MaterialSet* copy = CreateInstanceSet(multi, 0);
  copy->m_Owner = object;
  ASSERT_TRUE(RX3_MaterialSetExecutor::PostInstall(copy, 0, object));
  Run();
  ASSERT_EQ(object->GetMaterialInstances()->Find(0), copy);
  ProjectRecord* saved = GetProjectRecord();
  ProjectRecord* record = ProjectRecord::Create();
  ASSERT_NE(record, nullptr);
  SetProjectRecord(record);
  for (s32 project : {0, 1}) {
    // The project number lives in the global record, which RefreshMaterials consults. Counter and
    // flags are reset in each round, so the result belongs to this project alone.
    record->Set(project);
    SetExecAt(copy, 0)->invalidated = 0;
    copy->m_Flags = RX3_MaterialSet::kDefaultFlags;
    object->RefreshMaterials();
    EXPECT_EQ(SetExecAt(copy, 0)->invalidated, project == 1 ? 1u : 0u) << project;
    EXPECT_EQ((copy->m_Flags & RX3_MaterialSet::kFlagRefresh) != 0, project == 1) << project;
  }
  // The saved record goes back before the temporary one is destroyed, so the global pointer never
  // refers to a freed record.
  SetProjectRecord(saved);
  ProjectRecord::Destroy(record);
  delete object;
  RX3_MultiMaterial::Release(multi);
}

TEST_F(RX3MaterialSetExecutor, VectorIntAndInvalidateCommandsAddressTheirMaterials) {
  RX3_MaterialSet* set = SetExecMake({0x40, 0x40, 0x40});
  struct Step {
    const char* what;
    // The post functions take different arguments, so each row wraps its call in a lambda without
    // captures, which converts to this plain function pointer.
    bool (*post)(RX3_MaterialSet*, s32, u32);
    s32 index;
    u32 id;
    f32 expected[4];
    u32 invalidated[3];  // per material, after the step
  };
  const Step steps[] = {
      {"float2 all", [](RX3_MaterialSet* s, s32 i, u32 id) { return RX3_MaterialSetExecutor::PostSetFloat2(s, i, id, 1, 2); },
       -1, 7, {1, 2, 0, 0}, {1, 1, 1}},
      {"float4 clamped", [](RX3_MaterialSet* s, s32 i, u32 id) { return RX3_MaterialSetExecutor::PostSetFloat4(s, i, id, 1, 2, 3, 4); },
       7, 7, {1, 2, 3, 4}, {1, 1, 2}},
      {"int refused", [](RX3_MaterialSet* s, s32 i, u32 id) { return RX3_MaterialSetExecutor::PostSetInt(s, i, id, 5); },
       -1, 8, {1, 2, 3, 4}, {1, 1, 2}},
      {"int first", [](RX3_MaterialSet* s, s32 i, u32 id) { return RX3_MaterialSetExecutor::PostSetInt(s, i, id, 5); },
       0, 7, {1, 2, 3, 4}, {2, 1, 2}},
      // The invalidate command takes no clamping: an index past the end does nothing.
      {"invalidate past the end", [](RX3_MaterialSet* s, s32 i, u32) { return RX3_MaterialSetExecutor::PostInvalidate(s, i); },
       3, 0, {1, 2, 3, 4}, {2, 1, 2}},
      {"invalidate one", [](RX3_MaterialSet* s, s32 i, u32) { return RX3_MaterialSetExecutor::PostInvalidate(s, i); },
       1, 0, {1, 2, 3, 4}, {2, 2, 2}},
      {"invalidate all", [](RX3_MaterialSet* s, s32 i, u32) { return RX3_MaterialSetExecutor::PostInvalidate(s, i); },
       -1, 0, {1, 2, 3, 4}, {3, 3, 3}},
  };
  // Steps share one set, so values and counters accumulate: after "float2 all" the counters are 1,
  // 1, 1, and the float4 on index 7, clamped to 2, makes them 1, 1, 2.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.post(set, step.index, step.id));
    Run();
    // The vector is read from material 2 alone, so "int first" leaves the expected values
    // unchanged; the 5 it stores in material 0 is checked after the loop.
    for (u32 f = 0; f < 4; ++f) EXPECT_EQ(SetExecAt(set, 2)->vector[f], step.expected[f]) << f;
    for (u32 m = 0; m < 3; ++m) EXPECT_EQ(SetExecAt(set, m)->invalidated, step.invalidated[m]) << m;
  }
  EXPECT_EQ(SetExecAt(set, 0)->vector[0], 5.0f);
  RX3_MaterialSet::Release(set);
}

TEST_F(RX3MaterialSetExecutor, ReflectingCopiesOnlyTheMaterialsBothSetsHold) {
  RX3_MaterialSet* set = SetExecMake({0x40, 0x40, 0x40});
  for (u32 i = 0; i < 3; ++i) SetExecAt(set, i)->value = static_cast<f32>(i + 1);
  RX3_MaterialSetExecutor::PostSaveSource(set);
  Run();
  ASSERT_EQ(set->m_Source->GetMaterialCount(), 3u);
  // The set loses its last material, and the source one entry in the middle.
  set->SetMaterialCount(2);
  // Destroying the material leaves its address in the slot, so the slot is set to null afterwards;
  // the source would otherwise hold a pointer to a deleted object.
  set->m_Source->GetMaterial(1)->Destroy(1);
  set->m_Source->SetMaterial(1, nullptr);
  for (u32 i = 0; i < 2; ++i) SetExecAt(set, i)->value = 9.0f;
  // Slot 0 exists on both sides and gets its saved 1 back. Slot 1 is null in the source, so the 9
  // stays, and the source's third material has no counterpart in the shortened set.
  RX3_MaterialSetExecutor::PostReflectSource(set);
  Run();
  EXPECT_EQ(SetExecAt(set, 0)->value, 1.0f);
  EXPECT_EQ(SetExecAt(set, 1)->value, 9.0f);
  RX3_MaterialSet::Release(set);
  EXPECT_EQ(SetExecMaterial::s_Live, 0);
}

TEST_F(RX3MaterialSetExecutor, GameThreadsPostWhileTheRendererRunsAndPurges) {
  RX3_MaterialSet* kept = SetExecMake({0x40});
  RX3_MaterialSet* doomed = SetExecMake({0x40});
  std::atomic<bool> stop{false};
  // The poster uses both sets throughout its loop, so neither may be released before the thread
  // has been joined.
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) {
      RX3_MaterialSetExecutor::PostSetFloat(kept, 0, 7, static_cast<f32>(i));
      RX3_MaterialSetExecutor::PostInvalidate(doomed, 0);
    }
    stop = true;
  });
  // The purge runs while the poster still queues commands for the set.
  RX3_MaterialSetExecutor::PurgeSet(doomed);
  while (!stop) Run();
  poster.join();
  RX3_MaterialSet::Release(doomed);  // its remaining commands leave the buffers with it
  // Posts may have arrived after the loop's last frame, so one more is run. Commands keep their
  // order, which makes the last posted value, 199, the final one.
  Run();
  EXPECT_EQ(SetExecAt(kept, 0)->value, 199.0f);
  EXPECT_EQ(RX3_MaterialSetExecutor::Get().PendingCount(), 0);
  RX3_MaterialSet::Release(kept);
}

TEST(RX3MaterialMask, BitfieldRecordsKeepFourWords) {
  struct Case {
    std::vector<u32> words;
    bool read;
    u32 mask[4];
    u32 consumed;
  };
  // Each record starts with a version word; version 0 follows it with a word count. The 0xAA after
  // the data must stay unread, and consumed counts bytes: version, count and six words are 8 * 4 =
  // 32, so surplus words are read past but not kept.
  const Case cases[] = {
      {{0, 6, 1, 2, 3, 4, 5, 6, 0xAA}, true, {1, 2, 3, 4}, 32},  // version 0, six words: four kept
      {{0, 1, 7, 0xAA}, true, {7, 0, 0, 0}, 12},                   // version 0 clears first
      {{2, 5, 6, 7, 8, 0xAA}, true, {5, 6, 7, 8}, 20},             // other versions: four words
      {{0, 3, 1}, false, {1, 0, 0, 0}, 12},                        // short
  };
  for (const Case& c : cases) {
    std::vector<u32> words = c.words;
    MemoryStream stream(words.data(), static_cast<u32>(words.size() * 4));
    StreamReader reader(&stream, false);
    RX3_MaterialMask mask;
    // A leftover in the last word shows whether Read replaces the whole mask: the one-word record
    // has to end with 0 there. The short record also ends with 0, keeping the one word it could
    // read although Read returns false.
    mask.words[3] = 0xFF;
    EXPECT_EQ(mask.Read(reader), c.read) << c.words[0] << " " << c.words[1];
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(mask.words[i], c.mask[i]) << i;
    EXPECT_EQ(stream.Tell(), c.consumed);
  }
}

}  // namespace
