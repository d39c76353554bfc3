/*
 * Tests the farm modifier, whose rows each share one template among many instances, in its two
 * modes. In per-instance mode a rebuild gives each used slot its own scene object; in instanced
 * mode queued renderer commands fill one mesh list per row. The fixture builds its visuals and
 * multi-material from bytes in memory and hands them out through a loader that counts uses, so a
 * test can find a lost or doubled reference by comparing counts. An instanced add reaches the mesh
 * list only when the command lists run, so those tests add, run the commands and then look. Script
 * functions are called directly or through the virtual machine, with arguments pushed before the
 * call and the result popped after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/types/vif/viflibrary.h"
#include "engine/types/vif/vifmodifier.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldmanager.h"
#include "tools/pack/worldsource.h"

namespace {

constexpr u32 kVifFileKey = 0x002A0001;
// The visual and multi-material keys also stand as text in the descriptions that the file tests
// compile, such as "row 0x002A0010 0x002A0011", so both places must change together.
constexpr u32 kVifVisualKey = 0x002A0010;
constexpr u32 kVifMaterialKey = 0x002A0011;
constexpr u32 kVifOtherVisualKey = 0x002A0012;

// The mesh is one triangle over four points. Its volume is given by hand rather than worked out: a
// centre of 0.5 and a half size of 0.5 span 0 to 1 on each axis, which covers all four points.
rx3geomtest::StoredMesh VifBoxMesh() {
  rx3geomtest::StoredMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  rx3geomtest::StoredElement e;
  RX3_GeometricTriangle t = {};
  t.points[0] = 0;
  t.points[1] = 2;
  t.points[2] = 1;
  e.triangles = {t};
  m.elements = {e};
  m.volumeCentre = {0.5f, 0.5f, 0.5f};
  m.volumeHalf = {0.5f, 0.5f, 0.5f};
  return m;
}

// The recording loader with use counts for the objects it was told of.
class VifCountingLoader : public UseCountingPreloader<rx3geomtest::RecordingLoader> {
 public:
  // A delivered object carries the use the request counts.
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 userValue, u32 flag) override {
    // The base class delivers first and the use is added afterwards, only for a key that has an
    // answer. A request for an unknown key therefore changes no count.
    const s32 wrapped = rx3geomtest::RecordingLoader::Request(key, output, loader, userValue, flag);
    if (auto it = answers.find(key); it != answers.end()) AddRef(it->second);
    return wrapped;
  }
  void* ObjectOf(u32 key) override {
    auto it = answers.find(key);
    return it == answers.end() ? nullptr : it->second;
  }
  u32 KeyOf(void* object) override {
    for (const auto& [key, value] : answers)
      if (value == object) return key;
    return 0;
  }
};

// Both matrices are identity and the flags are 0, so the transform only moves. Tests usually give
// each instance its own x, which lets them trace a mesh-list record back to the slot it came from.
ObjectTransform VifAt(f32 x, f32 y, f32 z) {
  ObjectTransform t;
  t.world.SetIdentity();
  t.rotation.SetIdentity();
  t.position = {x, y, z};
  t.flags = 0;
  return t;
}

class VifFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&loader);
    // The previous manager is remembered because the fixture's own one is a member and dies with
    // the fixture; TearDown puts the old pointer back.
    m_PreviousVisibility = RX3_VisibilityManager::SetCurrent(&visibility);
    ASSERT_EQ(1, ScriptRegistry::Create());
    // MakeFarm and the visual test get their modifiers through GetPrototype, so both factories are
    // set before any test body runs.
    EngineTypeTable::SetPrototypeFactory(VifModifier::kType, &VifModifier::CreatePrototype);
    EngineTypeTable::SetPrototypeFactory(VisModifier::kType, &VisModifier::CreatePrototype);
    EngineTypeTable::RegisterScriptLibraries();
    ScriptVm::BeginInstance(nullptr, nullptr);
    ScriptStack::Reset();
    files.files[kVifVisualKey] =
        rx3geomtest::VisualFile(1, 0, rx3geomtest::GeometricPayload(VifBoxMesh(), 37, false), false);
    // The second visual comes from the same bytes under another key, so the two have equal content
    // and are told apart by pointer and by key.
    files.files[kVifOtherVisualKey] = files.files[kVifVisualKey];
    files.files[kVifMaterialKey] = rx3geomtest::MultiMaterialFile(0, 0xFFFF, 4, {}, false);
    // The order matters: the files must be in place before these loads read them, and the loads
    // must be done before the answers are filled, because the loader hands out these very
    // pointers.
    visual = LoadVisualReference(kVifVisualKey);
    otherVisual = LoadVisualReference(kVifOtherVisualKey);
    multiMaterial = LoadMultiMaterialReference(kVifMaterialKey);
    ASSERT_NE(visual, nullptr);
    ASSERT_NE(multiMaterial, nullptr);
    loader.answers[kVifVisualKey] = visual;
    loader.answers[kVifOtherVisualKey] = otherVisual;
    loader.answers[kVifMaterialKey] = multiMaterial;
    // The test's own use keeps them alive past every farm.
    loader.uses[visual] = 1;
    loader.uses[otherVisual] = 1;
    loader.uses[multiMaterial] = 1;
  }
  void TearDown() override {
    // Commands still queued may refer to the farms' rows and slots, so they run here, on this
    // thread, while the farms still exist.
    RX3_Renderer::Get()->SetThreaded(false);
    RunCommands();
    ScriptStack::Reset();
    ScriptRegistry::Destroy();
    ScriptVm::ClearFault();
    // The vector owns the modifiers' memory, so Destroy gets flag 0 and frees only what they hold.
    // With flag 1 the object would be deleted here and again by the vector.
    for (auto& m : m_Modifiers) {
      if (m && m->IsType(VifModifier::kType)) static_cast<VifModifier*>(m.get())->Destroy(0);
      if (m && m->IsType(VisModifier::kType)) static_cast<VisModifier*>(m.get())->Destroy(0);
    }
    WorldObjectsFixture::TearDown();
    // The loader's counts and the objects' own references are separate. The counts are dropped
    // here, and the references that SetUp's three loads took are given back directly on the
    // objects below.
    loader.uses.clear();
    if (visual) visual->Release();
    if (otherVisual) otherVisual->Release();
    if (multiMaterial) RX3_MultiMaterial::Release(multiMaterial);
    RX3_VisibilityManager::SetCurrent(m_PreviousVisibility);
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
    rx3test::StopRenderer();
  }

  // An owner at (10, 0, 0) in sector 0, drawn, with a farm of rows rows sharing the test's
  // visual and multi-material (the templates hold a use each).
  VifModifier* MakeFarm(bool instanced, u32 rows, bool withVisual = true) {
    owner = MakeObject({10.0f, 0.0f, 0.0f});
    owner->statusFlags |= GameObject::kStVisibleKind0;
    owner->sectors[0] = 0;
    owner->sectorCount = 1;
    auto* vif = static_cast<VifModifier*>(EngineTypeTable::GetPrototype(VifModifier::kType)->Create(owner, nullptr));
    EXPECT_NE(vif, nullptr);
    m_Modifiers.emplace_back(vif);
    // The mode is set before any slot exists, since adding, hiding and rebuilding work differently
    // by this bit.
    if (instanced) vif->flags |= VifModifier::kInstanced;
    EXPECT_TRUE(vif->AllocateRows(rows));
    for (u32 r = 0; r < rows && withVisual; ++r) {
      VisSceneObject* t = vif->Row(static_cast<s32>(r))->sceneTemplate;
      t->SetVisual(visual);
      t->SetMultiMaterial(multiMaterial);
      // The template gets its visual by hand and not through a loader request, so its use is
      // counted by hand as well. With one row the visual's count becomes 2: the test's use and the
      // template's. Leaving this out would make the count wrong once the farm gives the use back.
      ++loader.uses[visual];
      ++loader.uses[multiMaterial];
    }
    return vif;
  }
  // Runs each command list once on the calling thread, so a test without a render thread decides
  // exactly when queued work happens.
  static void RunCommands() {
    for (u32 list = 0; list < RX3_Renderer::kCommandLists; ++list) RX3_Renderer::Get()->ExecuteCommandList(list);
  }
  // Compiles a pack-tool description into the file of kVifFileKey and loads it.
  VifModifier* LoadDescription(const std::string& description, s32 cutSlotBytes = 0) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompileWorldSource(description, "0x002A0001_f.wtx", kVifFileKey, out, &error)) << error;
    if (out.empty()) return nullptr;
    EXPECT_EQ(out[0].name, "0x002A0001_f.vif");
    std::vector<u8> bytes = out[0].data;
    // Bytes are cut from the end only, so the counts stored earlier in the file stay as they were
    // and promise more than is left.
    bytes.resize(bytes.size() - static_cast<size_t>(cutSlotBytes));
    files.files[kVifFileKey] = bytes;
    loa::RequestSlot slot = {kVifFileKey, 0, nullptr, &LoadVifObject};
    // The loader is called directly on this thread. A refused file gives null, and then nothing is
    // handed to the fixture to destroy.
    auto* vif = static_cast<VifModifier*>(LoadVifObject(&slot));
    if (vif) m_Modifiers.emplace_back(vif);
    return vif;
  }

  static void Push32(u32 v) { ScriptStack::Push(&v, 4); }
  static void PushVec(const mth::Vector3& v) { ScriptStack::Push(&v, 12); }
  // Evaluates a script made of a single call. The caller pushes the arguments first, in parameter
  // order, and pops the result afterwards. The farm is set both as the context's own instance and
  // as the target instance. The script bytes live in a member of 64-bit words, which keeps them
  // aligned and alive after the call returns.
  void Call(u32 number, Modifier* me) {
    ScriptVmContext* context = ScriptVm::Context();
    context->meInstance = me;
    ScriptVm::SetTargetInstance(me);
    m_Call = {ScriptRegistry::IndexOf(ScriptRegistry::MakeId(number, VifModifier::kType)), 0};
    ScriptVm::Evaluate(reinterpret_cast<u8*>(m_Call.data()));
  }
  u32 Pop32() { return ScriptStack::Read<u32>(ScriptStack::Pop(4)); }
  f32 PopF() { return ScriptStack::Read<f32>(ScriptStack::Pop(4)); }

  int m_Window = 0;
  FakeBigFiles files;
  VifCountingLoader loader;
  RX3_VisibilityManager visibility;
  RX3_VisibilityManager* m_PreviousVisibility = nullptr;
  RX3_Visual* visual = nullptr;
  RX3_Visual* otherVisual = nullptr;
  RX3_MultiMaterial* multiMaterial = nullptr;
  GameObject* owner = nullptr;
  std::vector<u64> m_Call;
};

}  // namespace

// --- Slots -------------------------------------------------------------------------------------------

TEST_F(VifFixture, AddAppendsReusesFreedSlotsAndRefusesUsedPositionsAndBadRows) {
  VifModifier* vif = MakeFarm(false, 1);
  // A position of -1 lets the farm choose the slot. The result is the index of the slot used, or
  // -1 when the add is refused.
  EXPECT_EQ(vif->AddInstance(0, -1, VifAt(1, 0, 0), false), 0);
  EXPECT_EQ(vif->AddInstance(0, -1, VifAt(2, 0, 0), false), 1);
  EXPECT_EQ(vif->Row(0)->slotCount, 2u);
  // Marked dirty with the transform bit once, however many adds.
  EXPECT_EQ(owner->dirtyMask, Modifier::kSyncTransform);
  // The queue is searched in full because a second entry for the same owner would not show in the
  // dirty mask, which looks the same after one add or two.
  u32 queued = 0;
  for (u32 i = 0; i < WorldManager::Get().dirtyObjects.Count(); ++i)
    if (WorldManager::Get().dirtyObjects[i] == owner) ++queued;
  EXPECT_EQ(queued, 1u);
  EXPECT_TRUE(vif->flags & VifModifier::kRebuildPending);

  // Hiding frees slot 0 but does not shorten the array. The next add with -1 therefore returns 0
  // and the count stays 2. Its last argument is true, so the slot is now a generated one.
  vif->HideInstance(0, 0);
  EXPECT_EQ(vif->AddInstance(0, -1, VifAt(3, 0, 0), true), 0);  // the freed slot again
  EXPECT_EQ(vif->Row(0)->slots[0].state, VifInstance::kGenerated);
  EXPECT_EQ(vif->Row(0)->slotCount, 2u);
  EXPECT_EQ(vif->AddInstance(0, 1, VifAt(0, 0, 0), false), -1);   // in use
  EXPECT_EQ(vif->AddInstance(0, 7, VifAt(0, 0, 0), false), -1);   // no such slot
  EXPECT_EQ(vif->AddInstance(1, -1, VifAt(0, 0, 0), false), -1);  // no such row
  EXPECT_EQ(vif->AddInstance(-2, -1, VifAt(0, 0, 0), false), -1);
  vif->HideInstance(0, 1);
  EXPECT_EQ(vif->AddInstance(0, 1, VifAt(0, 0, 0), false), 1);  // an explicit free slot
}

TEST_F(VifFixture, PerInstanceRebuildCreatesPlacesRegistersAndFreesObjects) {
  VifModifier* vif = MakeFarm(false, 1);
  ASSERT_EQ(vif->AddInstance(0, -1, VifAt(1, 2, 3), false), 0);
  ASSERT_EQ(vif->AddInstance(0, -1, VifAt(4, 0, 0), false), 1);
  // Adding only set the pending flag; the update does the rebuild that makes the objects and
  // clears the flag.
  vif->Update();
  EXPECT_FALSE(vif->flags & VifModifier::kRebuildPending);
  VifInstance& first = vif->Row(0)->slots[0];
  ASSERT_NE(first.object, nullptr);
  EXPECT_EQ(first.object->GetVisual(), visual);
  // The template's use, the test's and one per instance object.
  EXPECT_EQ(loader.uses[visual], 4);
  EXPECT_EQ(loader.uses[multiMaterial], 4);
  // Row 3 of the world matrix is the position. The owner stands at (10, 0, 0) and the instance at
  // (1, 2, 3) relative to it, so the object must be at (11, 2, 3).
  const mth::Vector3 at = first.object->GetWorldMatrix().GetRow(3);
  EXPECT_FLOAT_EQ(at.x, 11.0f);
  EXPECT_FLOAT_EQ(at.y, 2.0f);
  EXPECT_FLOAT_EQ(at.z, 3.0f);
  EXPECT_EQ(first.object->GetVolumeCount(), 1u);
  EXPECT_NE(first.object->GetBoundingVolume(), nullptr);

  // After the hide and an update, slot 0's object is gone and has given its use back, so the
  // visual's count falls from 4 to 3. Slot 1 keeps its object, and the slots are not moved
  // together.
  vif->HideInstance(0, 0);
  vif->Update();
  EXPECT_EQ(vif->Row(0)->slots[0].object, nullptr);
  EXPECT_EQ(vif->Row(0)->slots[0].state, VifInstance::kFree);
  EXPECT_NE(vif->Row(0)->slots[1].object, nullptr);
  EXPECT_EQ(loader.uses[visual], 3);
}

TEST_F(VifFixture, PerInstanceObjectWithoutVisualStaysUnregistered) {
  VifModifier* vif = MakeFarm(false, 1, false);
  ASSERT_EQ(vif->AddInstance(0, -1, VifAt(1, 0, 0), false), 0);
  vif->Update();
  VisSceneObject* object = vif->Row(0)->slots[0].object;
  // The slot gets its object even when the template has no visual, but the object is entered in no
  // visibility volume.
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetVolumeCount(), 0u);
  // A register pass then hides the farm: nothing to draw.
  vif->SyncRender(Modifier::kSyncRegister);
  EXPECT_TRUE(vif->flags & Modifier::kHidden);
  EXPECT_EQ(object->GetVolumeCount(), 0u);
}

// --- Instanced mode ------------------------------------------------------------------------------------

TEST_F(VifFixture, InstancedAddQueuesCommandZeroWhichCreatesAndFillsTheMeshList) {
  VifModifier* vif = MakeFarm(true, 1);
  // In instanced mode an add does not mark the owner dirty. It queues a renderer command, and the
  // slot carries the queued state until that command has run, when it becomes a plain generated
  // slot.
  ASSERT_EQ(vif->AddInstance(0, -1, VifAt(1, 0, 0), true), 0);
  EXPECT_EQ(vif->Row(0)->slots[0].state, VifInstance::kQueued);
  EXPECT_EQ(vif->Row(0)->meshList, nullptr);
  EXPECT_EQ(owner->dirtyMask, 0u);
  RunCommands();
  VifRow& row = *vif->Row(0);
  ASSERT_NE(row.meshList, nullptr);
  // A list made by an add's command starts with room for 100 instances, although the row has one
  // slot. A list made for a rebuild is sized to the slot count instead.
  EXPECT_EQ(row.meshList->GetCapacity(), 100u);
  EXPECT_EQ(row.meshList->GetActiveCount(), 1u);
  EXPECT_EQ(row.meshList->GetRecords()[0].colour, VifModifier::kInstanceColour);
  // The record holds the instance's own x of 1, without the owner's 10. This differs from
  // per-instance mode, where the object's world matrix includes the owner's position.
  EXPECT_FLOAT_EQ(row.meshList->GetRecords()[0].rows[0][3], 1.0f);
  EXPECT_EQ(row.slots[0].state, VifInstance::kGenerated);
  // Two maps are kept. A slot's meshSlot is its place in the mesh list, and slots[place].reverse
  // is the slot shown at that place. The reverse field is thus indexed by place and has nothing to
  // do with the slot it is stored in.
  EXPECT_EQ(row.slots[0].meshSlot, 0);
  EXPECT_EQ(row.slots[0].reverse, 0);
  ASSERT_NE(row.meshObject, nullptr);
  EXPECT_EQ(row.meshObject->GetVisual(), row.meshList);
  ASSERT_NE(row.meshObject->GetBoundingVolume(), nullptr);
  // One object draws the whole row, so its volume is infinite and need not change when instances
  // are added, moved or removed.
  EXPECT_EQ(row.meshObject->GetBoundingVolume()->GetKind(), BoundingVolume::kInfinite);
  EXPECT_EQ(row.meshObject->GetVolumeCount(), 1u);
  EXPECT_EQ(vif->Row(0)->slots[0].object, nullptr);
}

TEST_F(VifFixture, CommandOneCreatesTheListAndCommandZeroGrowsItPastTheSlotCount) {
  VifModifier* vif = MakeFarm(true, 1);
  vif->CreateMeshList(0, 2);
  RX3_MeshList* list = vif->Row(0)->meshList;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCapacity(), 2u);
  // The list instances the visual's first geometric and not the visual that holds it.
  EXPECT_EQ(list->GetInstancedVisual(), visual->GetGeometric(0));
  vif->CreateMeshList(0, 50);  // already there: kept
  EXPECT_EQ(vif->Row(0)->meshList, list);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(vif->AddInstance(0, -1, VifAt(static_cast<f32>(i), 0, 0), false), i);
  RunCommands();
  // The three adds were queued before the commands ran, so the row already has 3 slots and the
  // list of 2 is too small. It grows to the slot count plus 100, here 103, and the list object
  // itself stays the same.
  EXPECT_EQ(list->GetCapacity(), 103u);
  EXPECT_EQ(list->GetActiveCount(), 3u);
  for (u32 s = 0; s < 3; ++s) {
    EXPECT_EQ(vif->Row(0)->slots[s].meshSlot, static_cast<s32>(s));
    // These were added with false, and a static slot in use has no state bits at all, so 0 means
    // used and not unset.
    EXPECT_EQ(vif->Row(0)->slots[s].state, 0u);
  }
  // The changed bit follows the used count: a rebuild that numbers the same slots clears it.
  vif->Rebuild();
  EXPECT_EQ(list->GetState() & RX3_MeshList::kStateUpload, RX3_MeshList::kStateUpload);  // transforms stored
  // The upload bit is cleared by hand so that the check after the hide can only pass if the hide
  // itself sets it again.
  list->SetState(list->GetState() & ~RX3_MeshList::kStateUpload);
  vif->HideInstance(0, 1);
  EXPECT_TRUE(list->GetState() & RX3_MeshList::kStateUpload);
}

TEST_F(VifFixture, InstancedRemovalMovesTheLastInstanceIntoTheFreedPlace) {
  VifModifier* vif = MakeFarm(true, 1);
  // The x values are 1 to 4, so while slots and places still match, the record at place p holds p
  // + 1.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(vif->AddInstance(0, -1, VifAt(static_cast<f32>(i + 1), 0, 0), false), i);
  RunCommands();
  VifRow& row = *vif->Row(0);
  RX3_MeshList* list = row.meshList;
  ASSERT_EQ(list->GetActiveCount(), 4u);
  // The last mesh-list slot's instance: the others stay as they were.
  vif->HideInstance(0, 3);
  EXPECT_EQ(list->GetActiveCount(), 3u);
  // The removed instance held the last place, so there is nothing to move into it. Places 0 to 2
  // must keep their slots, their reverse entries and their records.
  for (u32 s = 0; s < 3; ++s) {
    EXPECT_EQ(row.slots[s].meshSlot, static_cast<s32>(s));
    EXPECT_EQ(row.slots[s].reverse, static_cast<s32>(s));
    EXPECT_FLOAT_EQ(list->GetRecords()[s].rows[0][3], static_cast<f32>(s + 1));
  }
  EXPECT_EQ(row.slots[3].meshSlot, -1);
  // The first: the last one (slot 2) moves into mesh-list slot 0.
  vif->HideInstance(0, 0);
  EXPECT_EQ(list->GetActiveCount(), 2u);
  EXPECT_EQ(row.slots[2].meshSlot, 0);
  // Places 0, 1 and 2 held slots 0, 1 and 2. Hiding slot 0 frees place 0, and slot 2, from the
  // last place, moves into it. So slots[2].meshSlot is 0, slots[0].reverse is 2, and record 0 now
  // has slot 2's x of 3. Slot 0 is free, yet its reverse field is still in use, so freeing a slot
  // must not clear that field.
  EXPECT_EQ(row.slots[0].reverse, 2);
  EXPECT_EQ(row.slots[1].meshSlot, 1);
  EXPECT_EQ(row.slots[1].reverse, 1);
  EXPECT_FLOAT_EQ(list->GetRecords()[0].rows[0][3], 3.0f);
  EXPECT_EQ(row.slots[0].meshSlot, -1);
  EXPECT_TRUE(row.slots[0].state & VifInstance::kFree);
}

TEST_F(VifFixture, InstancedHideOfQueuedFreeOrListlessSlotsOnlyMarksThemFree) {
  VifModifier* vif = MakeFarm(true, 2);
  // Queued: command 0 then finds the slot no longer waiting and leaves it out.
  ASSERT_EQ(vif->AddInstance(0, -1, VifAt(1, 0, 0), false), 0);
  ASSERT_EQ(vif->AddInstance(0, -1, VifAt(2, 0, 0), false), 1);
  vif->HideInstance(0, 0);
  RunCommands();
  VifRow& row = *vif->Row(0);
  EXPECT_TRUE(row.slots[0].state & VifInstance::kFree);
  EXPECT_EQ(row.slots[0].meshSlot, -1);
  ASSERT_NE(row.meshList, nullptr);
  EXPECT_EQ(row.meshList->GetActiveCount(), 1u);
  // Places are given out as commands run, not by slot number. Slot 0 was skipped, so slot 1 gets
  // place 0.
  EXPECT_EQ(row.slots[1].meshSlot, 0);
  // Free already: nothing moves.
  vif->HideInstance(0, 0);
  EXPECT_EQ(row.meshList->GetActiveCount(), 1u);
  EXPECT_EQ(row.slots[1].meshSlot, 0);
  // A row whose mesh list does not exist yet.
  VifRow& second = *vif->Row(1);
  // AllocateSlots makes slots without queueing any command, which gives a row with a slot in use
  // and no mesh list.
  ASSERT_TRUE(vif->AllocateSlots(second, 1));
  vif->HideInstance(1, 0);
  EXPECT_TRUE(second.slots[0].state & VifInstance::kFree);
  EXPECT_EQ(second.meshList, nullptr);
}

TEST_F(VifFixture, InstancedRebuildNumbersUsedSlotsAndQueuesCreationForARowWithoutList) {
  VifModifier* vif = MakeFarm(true, 1);
  VifRow& row = *vif->Row(0);
  ASSERT_TRUE(vif->AllocateSlots(row, 3));  // static slots, as loaded
  row.slots[1].state = VifInstance::kFree;
  row.slots[2].transform = VifAt(5, 0, 0);
  row.slots[0].transform = VifAt(4, 0, 0);
  // The row has no list yet, so this rebuild can only queue its creation. The slots are numbered
  // by the second rebuild, after the command has run.
  vif->Rebuild();
  EXPECT_EQ(row.meshList, nullptr);
  RunCommands();  // command 1
  ASSERT_NE(row.meshList, nullptr);
  // The capacity counts all three slots, the free one included, so freeing and filling slots
  // within the array needs no larger list.
  EXPECT_EQ(row.meshList->GetCapacity(), 3u);
  vif->Rebuild();
  EXPECT_EQ(row.meshList->GetActiveCount(), 2u);
  EXPECT_EQ(row.slots[0].meshSlot, 0);
  EXPECT_EQ(row.slots[1].meshSlot, -1);
  // The used slots are numbered in order and the free one is passed over: slot 0 gets place 0 and
  // slot 2 gets place 1. The entry for place 1 is therefore slots[1].reverse, which is 2 although
  // slot 1 itself is free.
  EXPECT_EQ(row.slots[2].meshSlot, 1);
  EXPECT_EQ(row.slots[1].reverse, 2);
  EXPECT_FLOAT_EQ(row.meshList->GetRecords()[1].rows[0][3], 5.0f);
  EXPECT_EQ(row.meshList->GetRecords()[1].colour, VifModifier::kInstanceColour);
  // Every slot freed: the rebuild empties the list.
  vif->HideRow(-1);
  EXPECT_EQ(row.meshList->GetActiveCount(), 0u);
}

TEST_F(VifFixture, ThreadedCommandsAndMainThreadRemovalsKeepTheReverseMap) {
  VifModifier* vif = MakeFarm(true, 1);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  renderer->SetThreaded(true);
  std::atomic<bool> stop{false};
  // The render thread's part: swap the lists and run them under the lock.
  std::thread render([&] {
    while (!stop.load()) {
      // The lock is held over both the swap and the run, so the buffers cannot be exchanged again
      // under the same lock while the lists are being executed.
      renderer->LockRenderer();
      renderer->SwapCommandBuffers();
      for (u32 list = 0; list < RX3_Renderer::kCommandLists; ++list) renderer->ExecuteCommandList(list);
      renderer->UnlockRenderer();
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 300; ++round) {
    vif->AddInstance(0, -1, VifAt(static_cast<f32>(round), 0, 0), true);
    // Every third round hides one slot, 100 times in 300 rounds. The index is round modulo 7, cut
    // to the slot count; round 2 gives 2 % 7 % 3 = 2. The low slots are thus freed and filled
    // again and again, and depending on timing a hidden slot is still queued or already in the
    // mesh list.
    if (round % 3 == 2) vif->HideInstance(0, round % 7 % static_cast<int>(vif->Row(0)->slotCount));
  }
  stop = true;
  render.join();
  renderer->SetThreaded(false);
  // Whatever was left queued runs now (both buffers).
  RunCommands();
  // The first run empties one buffer, and commands may be left in the other. Threading is turned
  // on just for the swap that brings that buffer round, then off again so that it runs on this
  // thread.
  renderer->SetThreaded(true);
  renderer->SwapCommandBuffers();
  renderer->SetThreaded(false);
  RunCommands();
  const VifRow& row = *vif->Row(0);
  ASSERT_NE(row.meshList, nullptr);
  const u32 used = row.meshList->GetActiveCount();
  // Checks that slots and places match one to one. Each used slot must have a place below the
  // active count, and that place's reverse entry must lead back to it, so two slots cannot share a
  // place. If the number of such slots also equals the active count, no place is empty or left
  // over.
  u32 listed = 0;
  for (u32 s = 0; s < row.slotCount; ++s) {
    const VifInstance& instance = row.slots[s];
    if (instance.state & VifInstance::kFree) {
      EXPECT_EQ(instance.meshSlot, -1) << s;
      continue;
    }
    // These stop the test at once because meshSlot is used as an index just below; with -1 the
    // read would fall outside the array.
    ASSERT_GE(instance.meshSlot, 0) << s;
    ASSERT_LT(static_cast<u32>(instance.meshSlot), used) << s;
    EXPECT_EQ(row.slots[instance.meshSlot].reverse, static_cast<s32>(s)) << s;
    ++listed;
  }
  EXPECT_EQ(listed, used);
}

// --- Reinitialisation and rows -------------------------------------------------------------------------

TEST_F(VifFixture, ReinitDropsGeneratedSlotsAndCutsTheSlotArrays) {
  VifModifier* vif = MakeFarm(false, 3);
  // Row 0: static, generated, generated. Row 1: static, freed, generated. Row 2: generated only.
  vif->AddInstance(0, -1, VifAt(0, 0, 0), false);
  vif->AddInstance(0, -1, VifAt(1, 0, 0), true);
  vif->AddInstance(0, -1, VifAt(2, 0, 0), true);
  vif->AddInstance(1, -1, VifAt(0, 0, 0), false);
  vif->AddInstance(1, -1, VifAt(1, 0, 0), false);
  vif->AddInstance(1, -1, VifAt(2, 0, 0), true);
  vif->HideInstance(1, 1);
  vif->AddInstance(2, -1, VifAt(0, 0, 0), true);
  vif->Update();
  ASSERT_NE(vif->Row(0)->slots[2].object, nullptr);
  // Generated slots are dropped and each array is cut behind its last static slot in use. Row 0
  // goes from 3 slots to 1, row 1 also from 3 to 1 because its freed slot goes too, and row 2
  // loses its array. Slot objects are there again without a call to Update.
  vif->Reinit();
  EXPECT_EQ(vif->Row(0)->slotCount, 1u);
  EXPECT_NE(vif->Row(0)->slots[0].object, nullptr);
  EXPECT_EQ(vif->Row(1)->slotCount, 1u);
  EXPECT_EQ(vif->Row(2)->slotCount, 0u);
  EXPECT_EQ(vif->Row(2)->slots, nullptr);
  // The three templates', the test's and the two kept instance objects'.
  EXPECT_EQ(loader.uses[visual], 4 + 2);
}

TEST_F(VifFixture, HideRowAllFreesEverySlotOfEveryRow) {
  VifModifier* vif = MakeFarm(false, 2);
  vif->AddInstance(0, -1, VifAt(0, 0, 0), false);
  vif->AddInstance(1, -1, VifAt(0, 0, 0), false);
  vif->AddInstance(1, -1, VifAt(0, 0, 0), false);
  // Only -1 means all rows. Another index outside the farm is ignored and must not be taken as a
  // request to clear everything.
  vif->HideRow(5);  // no such row: nothing
  EXPECT_FALSE(vif->Row(0)->slots[0].state & VifInstance::kFree);
  vif->HideRow(-1);
  for (u32 r = 0; r < 2; ++r)
    for (u32 s = 0; s < vif->Row(static_cast<s32>(r))->slotCount; ++s)
      EXPECT_TRUE(vif->Row(static_cast<s32>(r))->slots[s].state & VifInstance::kFree);
}

TEST_F(VifFixture, RowCountRemoveDestroyAndDuplicate) {
  VifModifier* vif = MakeFarm(false, 3);
  vif->Row(2)->fileWord = 77;
  vif->AddInstance(2, -1, VifAt(0, 0, 0), false);
  vif->AddInstance(1, -1, VifAt(0, 0, 0), true);
  VisSceneObject* lastTemplate = vif->Row(2)->sceneTemplate;
  // Removal does not keep the order of rows: the last one fills the gap, so rows 0, 1, 2 become 2,
  // 1. An index a caller holds for the last row is no longer valid afterwards, while the template
  // pointer moves along unchanged.
  EXPECT_EQ(vif->RemoveRow(0), 1u);
  EXPECT_EQ(vif->RowCount(), 2u);
  EXPECT_EQ(vif->Row(0)->sceneTemplate, lastTemplate);  // the last row took index 0
  EXPECT_EQ(vif->Row(0)->fileWord, 77u);
  EXPECT_EQ(vif->RemoveRow(2), 0u);
  // Growing: a fresh template and a reinitialisation, which drops row 1's generated slot.
  vif->SetRowCount(3);
  EXPECT_EQ(vif->RowCount(), 3u);
  ASSERT_NE(vif->Row(2)->sceneTemplate, nullptr);
  EXPECT_EQ(vif->Row(2)->sceneTemplate->GetVisual(), nullptr);
  EXPECT_EQ(vif->Row(1)->slotCount, 0u);
  // Destroying a row takes its template but leaves the row in place, so it can still be read by
  // index. The count goes down only with SetRowCount.
  vif->DestroyRow(2);
  EXPECT_EQ(vif->Row(2)->sceneTemplate, nullptr);
  vif->SetRowCount(2);
  EXPECT_EQ(vif->RowCount(), 2u);

  vif->AddInstance(0, -1, VifAt(6, 0, 0), false);
  vif->Update();
  const s32 before = loader.uses[visual];
  GameObject* other = MakeObject();
  auto* copy = static_cast<VifModifier*>(vif->Duplicate(other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  m_Modifiers.emplace_back(copy);
  ASSERT_EQ(copy->RowCount(), 2u);
  EXPECT_EQ(copy->Row(0)->fileWord, 77u);
  // Row 0 is the former row 2. It brought one static slot at x 0 and was given another at x 6, so
  // the copy must have two slots with 6 in the second.
  ASSERT_EQ(copy->Row(0)->slotCount, 2u);
  EXPECT_FLOAT_EQ(copy->Row(0)->slots[1].transform.position.x, 6.0f);
  // The copy's own objects, made by its first rebuild.
  ASSERT_NE(copy->Row(0)->slots[1].object, nullptr);
  EXPECT_NE(copy->Row(0)->slots[1].object, vif->Row(0)->slots[1].object);
  EXPECT_EQ(copy->Row(0)->sceneTemplate->GetVisual(), visual);
  // The two copied templates and row 0's two objects.
  EXPECT_EQ(loader.uses[visual], before + 4);
}

// --- Files ------------------------------------------------------------------------------------------------

TEST_F(VifFixture, LoadsEveryVersionsRowsAndSlots) {
  for (u32 version : {2u, 3u, 4u}) {
    // The row line gives the visual key, the multi-material key, two mask words and the file word
    // 9. An instance line with three numbers is a position only; with six, the last three are the
    // scale, here 2, 3 and 4.
    const std::string description = "vif\nversion " + std::to_string(version) +
                                    "\nflags 0x10000\n"
                                    "row 0x002A0010 0x002A0011 0xFFFFFFFF 0xFFFFFFFF 9\n"
                                    "instance 1 2 3\ninstance 4 5 6 2 3 4\n"
                                    "row 0 0\n";
    VifModifier* vif = LoadDescription(description);
    ASSERT_NE(vif, nullptr) << version;
    EXPECT_EQ(vif->dataVersion, version);
    EXPECT_TRUE(vif->IsInstanced());
    ASSERT_EQ(vif->RowCount(), 2u);
    const VifRow& row = *vif->Row(0);
    EXPECT_EQ(row.sceneTemplate->GetFlags(), 0xFFFFFFFFu) << version;
    // The file asks for all bits, and the mask is cut to those in kDrawMaskKept. Bit 0x40 is taken
    // out of both sides, so its value does not matter to this check.
    EXPECT_EQ(row.sceneTemplate->GetRenderMask() & ~0x40u, VifModifier::kDrawMaskKept & ~0x40u);
    EXPECT_EQ(row.fileWord, 9u);
    ASSERT_EQ(row.slotCount, 2u);
    EXPECT_EQ(row.slots[0].state, 0u);
    EXPECT_FLOAT_EQ(row.slots[0].transform.position.z, 3.0f);
    // The scaled instance has flag 1. The scale goes into the world matrix only, whose z entry is
    // 4, while the rotation matrix stays unscaled with 1.
    EXPECT_EQ(row.slots[1].transform.flags, 1u);
    EXPECT_FLOAT_EQ(row.slots[1].transform.world.m[2][2], 4.0f);
    EXPECT_FLOAT_EQ(row.slots[1].transform.rotation.m[2][2], 1.0f);
    EXPECT_EQ(vif->Row(1)->slotCount, 0u);
    // The templates are checked for their visual and multi-material only after this call, which
    // puts the delivered objects into them.
    vif->PostLoadResolve();
    EXPECT_EQ(row.sceneTemplate->GetVisual(), visual);
    EXPECT_EQ(row.sceneTemplate->GetOverride(), multiMaterial);
  }
}

TEST_F(VifFixture, RefusesCountsBeyondTheFileAndMissingFiles) {
  // One slot's bytes short of what the count promises.
  EXPECT_EQ(LoadDescription("vif\nversion 4\nrow 0 0\ninstance 1 2 3\ninstance 4 5 6\n", 4), nullptr);
  // A row count past the bytes left.
  EXPECT_EQ(LoadDescription("vif\nversion 4\nrow 0 0\n", 37), nullptr);
  loa::RequestSlot slot = {0x002A0099, 0, nullptr, &LoadVifObject};
  EXPECT_EQ(LoadVifObject(&slot), nullptr);
  // The same kind of description loads when nothing is cut, so the refusals above come from the
  // missing bytes and not from the text.
  EXPECT_NE(LoadDescription("vif\nversion 4\nrow 0 0\ninstance 1 2 3\n"), nullptr);
}

TEST_F(VifFixture, DestroyedBeforeItResolvesGivesItsDeliveriesBack) {
  const s32 visualUses = loader.uses[visual], materialUses = loader.uses[multiMaterial];
  const std::string farm = "vif\nversion 4\nrow 0x002A0010 0x002A0011\ninstance 1 2 3\n";
  // Refused inside its slots: the rows hold the keys, nothing was requested or given back.
  EXPECT_EQ(LoadDescription(farm, 4), nullptr);
  EXPECT_EQ(loader.uses[visual], visualUses);
  EXPECT_EQ(loader.uses[multiMaterial], materialUses);
  // Loaded, its visual and multi-material delivered, then destroyed before it resolved (a
  // cancelled load): both deliveries go back.
  VifModifier* vif = LoadDescription(farm);
  ASSERT_NE(vif, nullptr);
  // Loading alone already takes one use of each object, before any template holds it. Destroy must
  // therefore give back deliveries that were never resolved.
  EXPECT_EQ(loader.uses[visual], visualUses + 1);
  EXPECT_EQ(loader.uses[multiMaterial], materialUses + 1);
  (void)m_Modifiers.back().release();  // destroyed here, not by the fixture
  m_Modifiers.pop_back();
  // Flag 1 deletes the modifier as well, so the vector must have let go of the pointer before this
  // call.
  vif->Destroy(1);
  EXPECT_EQ(loader.uses[visual], visualUses);
  EXPECT_EQ(loader.uses[multiMaterial], materialUses);
}

// --- The script library ---------------------------------------------------------------------------------

TEST_F(VifFixture, RegistersThirtyFunctionsUnderTheFarmType) {
  u32 count = 0;
  const ScriptFunctionRecord* functions = VifLibraryFunctions(&count);
  ASSERT_EQ(count, 30u);
  for (u32 i = 0; i < count; ++i) {
    // The function number, counted from 1, is in the upper 16 bits and the type, 42, in the lower
    // ones. The first id is 65536 + 42 = 65578. The table must stay in number order, since the
    // index gives the expected number.
    EXPECT_EQ(functions[i].id, ((i + 1) << 16) + 42u) << functions[i].name;
    EXPECT_NE(ScriptRegistry::IndexOf(functions[i].id), 0u) << functions[i].name;
  }
  // The script functions accept a null farm and answer with their value for nothing found: 0 for a
  // count, -1 for a slot.
  EXPECT_EQ(VIF_NumberVisualsGet(nullptr), 0);
  EXPECT_EQ(VIF_Add(nullptr, 0), -1);
}

TEST_F(VifFixture, ScaledAddsScaleSetAndScaleGet) {
  VifModifier* vif = MakeFarm(false, 1);
  const mth::Vector3 p = {1, 2, 3}, sight = {0, 1, 0}, banking = {0, 0, 1};
  // The two scales lie on either side of the tolerance: 0.00005 away from one still counts as
  // unscaled, while 0.001 away is kept as a scale.
  const mth::Vector3 nearOne = {1.0f, 1.00005f, 1.0f}, scaled = {1.0f, 1.001f, 1.0f};
  const s64 a = VIF_AddMatrixScale(vif, 0, &p, &sight, &banking, &nearOne);
  const s64 b = VIF_AddMatrixScale(vif, 0, &p, &sight, &banking, &scaled);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  EXPECT_FALSE(vif->GetInstance(0, 0)->transform.IsScaled());
  EXPECT_TRUE(vif->GetInstance(0, 1)->transform.IsScaled());
  EXPECT_FLOAT_EQ(vif->GetInstance(0, 1)->transform.world.m[1][1], 1.001f);
  const mth::Vector3 one = {1, 1, 1};
  VIF_ScaleSet(vif, 0, 1, &one);
  const ObjectTransform& t = vif->GetInstance(0, 1)->transform;
  EXPECT_FALSE(t.IsScaled());
  // The comparison is exact on purpose: setting the scale to one must leave the world matrix equal
  // to the rotation, with no rounding left over from the earlier 1.001.
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) EXPECT_EQ(t.world.m[r][c], t.rotation.m[r][c]);
  // Through the stack adapter: a missing slot's scale is all zeros.
  Push32(0);
  Push32(5);
  Call(15, vif);
  const auto m = ScriptStack::Read<mth::Matrix44>(ScriptStack::Pop(sizeof(mth::Matrix44)));
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], 0.0f);
  mth::Vector3 sightOut;
  // A missing slot's sight is not all zeros like its scale: y is 1, so a script still gets a
  // usable direction.
  VIF_SightGet(vif, 0, 9, &sightOut);
  EXPECT_EQ(sightOut.y, 1.0f);
}

TEST_F(VifFixture, VisualAddSearchAndGeoKeySet) {
  VifModifier* vif = MakeFarm(false, 1);
  VIF_Add(vif, 0);
  VIF_Add(vif, 0);
  ASSERT_EQ(vif->Row(0)->slotCount, 2u);
  // A visual modifier with the test's visual.
  auto* vis = static_cast<VisModifier*>(EngineTypeTable::GetPrototype(VisModifier::kType)->Create(owner, nullptr));
  m_Modifiers.emplace_back(vis);
  vis->SceneObject()->SetVisual(otherVisual);
  // The visual was set directly on the scene object, so its use is counted by hand, as in
  // MakeFarm.
  ++loader.uses[otherVisual];
  EXPECT_EQ(VIF_Visual_Search(vif, vis), -1);
  // The result is the index of the new row. Adding a row reinitialises the farm, which is why row
  // 0 loses the two instances that VIF_Add generated.
  EXPECT_EQ(VIF_Visual_Add(vif, vis), 1);
  EXPECT_EQ(vif->RowCount(), 2u);
  EXPECT_EQ(vif->Row(0)->slotCount, 0u);  // the script-added instances went
  RX3_Renderer::Get()->LockRenderer();
  RunCommands();  // the queued visual and material
  RX3_Renderer::Get()->UnlockRenderer();
  EXPECT_EQ(vif->Row(1)->sceneTemplate->GetVisual(), otherVisual);
  EXPECT_EQ(VIF_Visual_Search(vif, vis), 1);
  // A light (or any non-visual) modifier.
  VifModifier* notVisual = MakeFarm(false, 0);
  EXPECT_EQ(VIF_Visual_Search(vif, notVisual), -1);
  EXPECT_EQ(VIF_Visual_Add(vif, notVisual), -1);

  EXPECT_EQ(VIF_Visual_GeoKeyGet(vif, 0), kVifVisualKey);
  // A result of 0 means nothing was changed: the key is already in use, has no loaded visual, or
  // names a row that does not exist.
  EXPECT_EQ(VIF_Visual_GeoKeySet(vif, 0, kVifVisualKey), 0);  // the one in use
  EXPECT_EQ(VIF_Visual_GeoKeySet(vif, 0, 0x002A0777), 0);     // nothing loaded under it
  EXPECT_EQ(VIF_Visual_GeoKeySet(vif, 7, kVifOtherVisualKey), 0);
  const s32 usesBefore = loader.uses[visual], otherBefore = loader.uses[otherVisual];
  EXPECT_EQ(VIF_Visual_GeoKeySet(vif, 0, kVifOtherVisualKey), 1);
  EXPECT_TRUE(vif->flags & VifModifier::kRebuildPending);
  // The exchange of visuals is queued, so the template and the counts are compared only after the
  // commands have run under the renderer's lock.
  RX3_Renderer::Get()->LockRenderer();
  RunCommands();
  RX3_Renderer::Get()->UnlockRenderer();
  EXPECT_EQ(vif->Row(0)->sceneTemplate->GetVisual(), otherVisual);
  EXPECT_EQ(loader.uses[visual], usesBefore - 1) << "the old visual's use went back";
  EXPECT_EQ(loader.uses[otherVisual], otherBefore + 1);
  // Deleting row 0 leaves one row of two, and an index past the end returns 0 without changing the
  // count.
  EXPECT_EQ(VIF_Visual_Del(vif, 0), 1);
  EXPECT_EQ(VIF_Visual_Del(vif, 3), 0);
  EXPECT_EQ(VIF_NumberVisualsGet(vif), 1);
}

TEST_F(VifFixture, NoRenderingTimeIsZeroInInstancedModeAndForMissingSlots) {
  VifModifier* perInstance = MakeFarm(false, 1);
  VIF_Add(perInstance, 0);
  perInstance->Update();
  ASSERT_NE(perInstance->Row(0)->slots[0].object, nullptr);
  // A last drawn time of -5 lies before any clock that starts at zero, so the time without
  // rendering is positive even if the clock has not moved yet.
  perInstance->Row(0)->slots[0].object->SetLastDrawnTime(-5.0f);
  EXPECT_GT(VIF_NoRenderingTimeGet(perInstance, 0, 0), 0.0f);
  EXPECT_EQ(VIF_NoRenderingTimeGet(perInstance, 0, 3), 0.0f);
  VifModifier* instanced = MakeFarm(true, 1);
  VIF_Add(instanced, 0);
  RunCommands();
  Push32(0);
  Push32(0);
  // The slot is used and is in the mesh list, yet the time is 0, because an instanced slot has no
  // scene object of its own that could hold a last drawn time.
  Call(26, instanced);
  EXPECT_EQ(PopF(), 0.0f);
  EXPECT_EQ(VIF_IsUsed(instanced, 0, 0), 1);
  EXPECT_EQ(VIF_IsUsed(instanced, 0, 1), 0);
}
