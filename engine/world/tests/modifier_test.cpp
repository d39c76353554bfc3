/*
 * Checks how modifiers behave on their own, on a game object and in the world table: callback
 * walks, destruction, merging, render object syncing, data file headers and lookups. Small
 * subclasses override virtuals to record what the engine code asks of them, and the tests compare
 * those records, or the state left behind, with worked values. The fixtures install process-wide
 * state such as pools, seams, visibility volumes, the type table and the file interface before a
 * test, and reset the seams, volumes, table and interface after it. Render tests insert a modifier
 * into an object and pass a render object straight to SyncRenderObject, choosing the steps by
 * mask. Data file tests build headers byte by byte and open them through a fake file set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/world/enginetypes.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/mdflibrary.h"
#include "engine/world/modifierrenderobject.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"

using mth::Vector3;

namespace {

std::vector<std::string> g_Log;

// A modifier type that copies itself, records what the object asks of it and deletes
// itself when destroyed with flag 1 (as engine types do).
class CopyModifier : public Modifier {
 public:
  explicit CopyModifier(u32 type = 30) { typeIndex = type; }
  Modifier* Duplicate(void* owner, u32, Modifier*) override {
    // The type goes in through the constructor because CopyBaseTo does not carry it over;
    // otherwise a lookup such as GetModifier(40, 0) would not find the copy.
    auto* copy = new CopyModifier(typeIndex);
    CopyBaseTo(copy, owner);
    return copy;
  }
  // The count tells merged copies, which are re-initialised once, from copies that were only
  // inserted, which stay at 0.
  void Reinit() override {
    ++reinits;
    Modifier::Reinit();
  }
  void SyncRender(u32 mask) override { syncMask = mask; }
  void Destroy(u32 flag) override {
    // The base part has to run first, since the object is gone after the delete. Only instances
    // made with new, as Duplicate makes them, may be destroyed with bit 0 set; the ones the tests
    // keep on the stack may not.
    Modifier::Destroy(flag);
    if (flag & 1) delete this;
  }
  u32 reinits = 0;
  u32 syncMask = 0;
};

class GameObjectModifiers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    // Seams are global, so they are reset on both sides of a test and an override cannot reach the
    // next one.
    world::GetSeams() = {};
  }
  void TearDown() override {
    for (GameObject* o : m_Objects) {
      while (o->ModifierCount()) o->RemoveModifier(o->ModifierAt(0));
      delete o;
    }
    world::GetSeams() = {};
  }
  // Returns an object with its transforms allocated. The fixture owns it and deletes it in
  // TearDown, so a test must not delete it.
  GameObject* Make() {
    auto* o = new GameObject;
    EXPECT_NE(o, nullptr);
    EXPECT_TRUE(o->ReallocTransforms(nullptr));
    m_Objects.push_back(o);
    return o;
  }
  std::vector<GameObject*> m_Objects;
};

// --- Callbacks ------------------------------------------------------------------------------

TEST(ModifierCallbacks, RemovingAnotherNodeDuringTheWalkOnlyMarksIt) {
  Modifier m;
  // The callbacks are lambdas without captures, which can reach only statics. Statics outlive the
  // test body, so the pointer and the counter are set again before use.
  static ModifierCallback* victim = nullptr;
  static Modifier* self = nullptr;
  static int victimCalls = 0;
  self = &m;
  victimCalls = 0;
  // Walk order is most recent first: the remover runs before the victim.
  victim = m.AddCallback([](ModifierCallback*, void*) { ++victimCalls; }, 7, nullptr, nullptr, nullptr, nullptr, 0);
  // Flag 0x1 in the AddCallback call below hands this buffer to the node, so the test does not
  // free it.
  void* owned = mem::AllocatorAlloc(32, 8);
  m.AddCallback([](ModifierCallback*, void*) { self->RemoveCallback(victim); }, 7, owned, nullptr, nullptr, nullptr,
                0x1);
  m.CallCallbacks(7, nullptr);
  // Marked, so not called; the walk reached it afterwards and unlinked it safely.
  EXPECT_EQ(victimCalls, 0);
  // Only the remover is left in the list, and its null next pointer shows that the victim was
  // really unlinked and not just skipped.
  EXPECT_EQ(m.Callbacks()->next, nullptr);
  // Outside a walk the node goes at once, with the buffer it owns.
  m.RemoveCallback(m.Callbacks());
  EXPECT_EQ(m.Callbacks(), nullptr);
}

// The outer callback marks its own node and then starts a nested walk and a FreeCallbacks while
// the outer walk still stands on that node. Freeing it there would leave the outer walk reading
// released memory, so it has to stay until a later walk.
TEST(ModifierCallbacks, NestedWalksAndFreeingDuringAWalkLeaveTheOuterWalkSound) {
  Modifier m;
  static Modifier* self = nullptr;
  static int outer = 0, inner = 0;
  self = &m;
  outer = inner = 0;
  m.AddCallback([](ModifierCallback*, void*) { ++inner; }, 2, nullptr, nullptr, nullptr, nullptr, 0);
  m.AddCallback(
      [](ModifierCallback* node, void*) {
        ++outer;
        Modifier::MarkCallbackDeleted(node);
        self->CallCallbacks(2, nullptr);  // the nested walk must not free this node
        self->FreeCallbacks();             // nor may a re-initialisation inside a callback
      },
      1, nullptr, nullptr, nullptr, nullptr, 0);
  m.CallCallbacks(1, nullptr);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 1);
  ASSERT_NE(m.Callbacks(), nullptr);  // marked, freed by the next walk
  // The marked node is skipped, so outer stays at 1, and then freed. The list ends up empty
  // because FreeCallbacks had already dealt with the inner node.
  m.CallCallbacks(1, nullptr);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(m.Callbacks(), nullptr);
}

// --- Destroy ----------------------------------------------------------------------------------

class DestroyListener : public UserListener {
 public:
  void OnModifierDestroy(void* modifier) override { seen.push_back(modifier); }
  std::vector<void*> seen;
};

// Destroying a modifier has to undo each registration made here: its handle, the variable tied to
// it, its callbacks and its places in the cinematic list.
TEST(ModifierDestroy, NotifiesFreesTheHandleAndLeavesTheCinematicList) {
  WorldManager& manager = WorldManager::Get();
  manager.ClearVariables();
  QexUserManagerImplementation users;
  // The singleton points at a local, so it is set back to null at the end of the test.
  QexUserManagerImplementation::s_ClassRecord.singleton = &users;
  {
    DestroyListener listener;
    users.AddListener(&listener, 1u << 27);
    Modifier a, b, c;
    const u32 handle = manager.AllocModifierHandle(&a);
    ASSERT_EQ(manager.ModifierFromHandle(handle), &a);
    // Starting at 7 makes the later 0 visible as a write. The entry is registered with &a as its
    // last argument, and it goes when a is destroyed although c lives on.
    u32 variable = 7;
    ASSERT_TRUE(manager.RegisterVariable(&c, &variable, 1, &a));
    a.AddCallback([](ModifierCallback*, void*) {}, 1, nullptr, nullptr, nullptr, nullptr, 0);
    // Entering a twice checks that Destroy removes both entries. From a, b, a, c, taking out the
    // first a moves c forward and gives c, b, a; taking out the second leaves c, b.
    for (Modifier* m : {&a, &b, &a, &c}) ASSERT_TRUE(MdfCinematicList::Add(m));
    a.Destroy(1);
    EXPECT_EQ(listener.seen, (std::vector<void*>{&a}));
    EXPECT_EQ(manager.ModifierFromHandle(handle), nullptr);
    EXPECT_EQ(variable, 0u);
    EXPECT_EQ(manager.variableCount, 0u);
    EXPECT_EQ(a.Callbacks(), nullptr);
    // Each removal moved the last entry into the freed place.
    ASSERT_EQ(MdfCinematicList::Count(), 2u);
    EXPECT_EQ(MdfCinematicList::At(0), &c);
    EXPECT_EQ(MdfCinematicList::At(1), &b);
    // Without a handle of its own a modifier frees nobody's entry.
    const u32 other = manager.AllocModifierHandle(&c);
    b.Destroy(1);
    EXPECT_EQ(manager.ModifierFromHandle(other), &c);
    manager.FreeModifierHandle(&c);
    // The list is static and still holds c, which is about to go out of scope.
    MdfCinematicList::Clear();
  }
  QexUserManagerImplementation::s_ClassRecord.singleton = nullptr;
}

TEST(ModifierBase, CopyBaseAndActivationRadius) {
  Modifier source, copy;
  source.flags = 0x1234;
  source.id = -3;
  source.version = 7;
  source.typeIndex = 9;
  // Sets both values at once: 40 becomes the apply distance and 55 the hysteresis.
  MDF_ApplyDistSet(&source, 40, 55);
  source.CopyBaseTo(&copy, &source);
  EXPECT_EQ(copy.flags, 0x1234u);
  EXPECT_EQ(copy.id, -3);
  EXPECT_EQ(copy.applyDistance, 40);
  EXPECT_EQ(copy.applyHysteresis, 55);
  EXPECT_EQ(copy.owner, &source);
  // Version and type are not part of the base copy: the target keeps its own 0 and the placeholder
  // type instead of taking 7 and 9. Whoever duplicates a modifier has to set the type itself.
  EXPECT_EQ(copy.version, 0);
  EXPECT_EQ(copy.typeIndex, Modifier::kPlaceholderType);
}

// --- Merging ----------------------------------------------------------------------------------

TEST_F(GameObjectModifiers, SelectiveMergeSkipsExcludedAndRemovalLeavesTheOwnModifiers) {
  GameObject* o = Make();
  GameObject* source = Make();
  CopyModifier own1(30), own2(31), s1(40), s2(41), s3(42);
  o->InsertModifier(&own1);
  o->InsertModifier(&own2);
  // Leaves s2 out of selective merging only; the other ways of copying it are tried further down.
  s2.flags |= Modifier::kNoSelectiveMerge;
  for (Modifier* m : {&s1, &s2, &s3}) source->InsertModifier(m);
  // The copy has to take over this id, because RemoveMergedModifier(40, 5) later looks for it by
  // type and id.
  s1.id = 5;

  // The two own modifiers plus copies of s1 and s3 make four.
  o->MergeModifiersFrom(source, true);
  ASSERT_EQ(o->ModifierCount(), 4u);
  EXPECT_EQ(o->GetModifier(41, 0), nullptr);
  for (u32 type : {40u, 42u}) {
    auto* copy = static_cast<CopyModifier*>(o->GetModifier(type, 0));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->flags & Modifier::kMerged);
    EXPECT_EQ(copy->owner, o);
    EXPECT_EQ(copy->reinits, 1u);
    // A merged copy is synced with all mask bits except 0x80.
    EXPECT_EQ(copy->syncMask, 0xFFFFFF7Fu);
  }
  EXPECT_EQ(o->GetModifier(40, 0)->id, 5);

  // Adding by type and id inserts without re-initialising; the position form places it.
  o->InsertModifierFrom(source, 41, 0, 0);
  auto* placed = static_cast<CopyModifier*>(o->ModifierAt(0));
  EXPECT_TRUE(placed->IsType(41));
  EXPECT_EQ(placed->reinits, 0u);
  o->AddModifierFrom(source, 99, 0);  // none of that type: nothing
  EXPECT_EQ(o->ModifierCount(), 5u);

  // A plain copy is not merged with selective when excluded.
  o->AddModifierCopy(&s2, true);
  EXPECT_EQ(o->ModifierCount(), 5u);
  // A null source is accepted and adds nothing; the next check still counts five.
  o->AddModifierCopy(nullptr, false);

  o->RemoveMergedModifier(30, 0);  // own: stays
  EXPECT_EQ(o->ModifierCount(), 5u);
  o->RemoveMergedModifier(40, 5);
  EXPECT_EQ(o->ModifierCount(), 4u);
  // Takes the remaining copies, of types 41 and 42, so one placed with InsertModifierFrom counts
  // as merged too. What stays is found by the merged flag and not by position, and keeps its
  // order.
  o->RemoveMergedModifiers();
  ASSERT_EQ(o->ModifierCount(), 2u);
  EXPECT_EQ(o->ModifierAt(0), &own1);
  EXPECT_EQ(o->ModifierAt(1), &own2);

  // Replacing: the merged set becomes copies of all of the source's modifiers.
  o->ReplaceMergedModifiers(source);
  // Two own modifiers plus three copies: replacing does not leave out s2, unlike the selective
  // merge above.
  EXPECT_EQ(o->ModifierCount(), 5u);
  o->RemoveMergedModifiers();
  EXPECT_EQ(o->ModifierCount(), 2u);
  o->MergeModifiersFrom(o, false);  // merging with itself adds nothing
  EXPECT_EQ(o->ModifierCount(), 2u);
}

TEST_F(GameObjectModifiers, SwitchOffTellsOnlyWhatCountedAndSparesKeptModifiers) {
  // Writes the notifications down in call order: 1 and -1 for the apply state going on and off, 2
  // and -2 for the render state.
  struct Recorder : Modifier {
    std::vector<int> calls;
    void OnApplyStateChanged(bool on, bool) override { calls.push_back(on ? 1 : -1); }
    void OnRenderStateChanged(bool on) override { calls.push_back(on ? 2 : -2); }
  };
  GameObject* o = Make();
  Recorder a, kept;
  kept.flags |= Modifier::kKept;
  o->InsertModifier(&a);
  o->InsertModifier(&kept);
  // The object counts for the apply state but not for the render state. Switching off still clears
  // both bits in the modifier's flags, but only the state that counted is announced.
  o->controlFlags |= GameObject::kCtlApplyState;
  o->controlFlags &= ~GameObject::kCtlRenderState;
  o->SwitchOffModifiers(true);
  EXPECT_EQ(a.flags & 0xA, 0u);
  EXPECT_EQ(a.calls, (std::vector<int>{-1}));  // render did not count: no render call
  EXPECT_EQ(kept.flags & 0xA, 0xAu);
  // With false the kept modifier is switched off as well and gets the single apply call that it
  // was spared before.
  o->SwitchOffModifiers(false);
  EXPECT_EQ(kept.flags & 0xA, 0u);
  EXPECT_EQ(kept.calls, (std::vector<int>{-1}));
}

TEST_F(GameObjectModifiers, TypeFlagsMirrorIntoControl) {
  struct Typed : Modifier {
    u32 f = 0;
    u32 TypeFlags() override { return f; }
  };
  GameObject* o = Make();
  Typed t;
  t.f = 0x2 | 0x2000000;
  o->InsertModifier(&t);
  o->UpdateTypeFlags();
  EXPECT_EQ(o->controlFlags & 0x2000002u, 0x2000002u);
  // Going back to 0 shows that the bits are worked out anew on each update; merely adding them in
  // would leave the old ones set.
  t.f = 0;
  o->UpdateTypeFlags();
  EXPECT_EQ(o->controlFlags & 0x2000002u, 0u);
}

// --- Render objects ----------------------------------------------------------------------------

class RecordingRenderObject : public ModifierRenderObject {
 public:
  explicit RecordingRenderObject(u8 k) : ModifierRenderObject(k) {}
  void CreateDeviceData() override { log.push_back("device"); }
  void Refresh() override { log.push_back("refresh"); }
  void RefreshSecond() override { log.push_back("second"); }
  void RebuildDrawData() override { log.push_back("draw"); }
  void RefreshThird() override { log.push_back("third"); }
  void SetLightTransform(const ObjectTransform& t) override {
    log.push_back("light");
    // Stores the matrix as well as logging, so the test can read the position back from a light
    // just as from a visual.
    SetMatrixFromTransform(t);
  }
  void OnUnregistered() override { log.push_back("unregistered"); }
  bool HasGeometry() override { return geometry != nullptr; }
  void RefreshGeometry() override { log.push_back("geometry"); }
  void* GetGeometry(s32 lod) override {
    lastLod = lod;
    return geometry;
  }
  bool HasBoneNode() override { return true; }
  // The maxima differ on each axis, so mixed-up axes would show in the fitted bounds.
  bool GetCurrentBox(Vector3& min, Vector3& max) override {
    min = {-1, -1, -1};
    max = {1, 2, 3};
    return true;
  }
  std::vector<std::string> log;
  void* geometry = nullptr;
  // No test asks for level 99, so a changed value proves that GetGeometry was called.
  s32 lastLod = 99;
};

// Has no render object unless a test sets one. The sync tests pass theirs directly to
// SyncRenderObject; only the geometry queries go through this pointer.
class RenderedModifier : public Modifier {
 public:
  ModifierRenderObject* GetRenderObject() override { return object; }
  ModifierRenderObject* object = nullptr;
};

// Scene 0 of the visibility manager holds volumes 3 and 9 (the sectors used below).
class SyncRenderObjectTest : public GameObjectModifiers {
 protected:
  void SetUp() override {
    GameObjectModifiers::SetUp();
    RX3_VisibilityManager* manager = RX3_VisibilityManager::Current();
    // Ten volumes give the indices 0 to 9, just enough for sector 9.
    manager->InitVolumes(0, 10);
    manager->CreateVolume(0, 3);
    manager->CreateVolume(0, 9);
  }
  void TearDown() override {
    // The manager is shared between tests, so the scene is cut back to one volume, which drops
    // volumes 3 and 9.
    RX3_VisibilityManager::Current()->InitVolumes(0, 1);
    GameObjectModifiers::TearDown();
  }
  static u32 FrameObjectCount() { return RX3_VisibilityManager::Current()->GetScene(0)->GetFrameObjectCount(); }
};

TEST_F(SyncRenderObjectTest, RunsTheStepsInOrder) {
  GameObject* o = Make();
  o->SetGlobalPosition({4, 5, 6}, true, true);
  RenderedModifier m;
  o->InsertModifier(&m);
  RecordingRenderObject visual(ModifierRenderObject::kVisual);
  // The mask 0xFF asks for all the steps at once, so the log shows the order that the code itself
  // imposes.
  m.SyncRenderObject(0xFF, &visual);
  EXPECT_EQ(visual.log, (std::vector<std::string>{"device", "refresh", "second", "draw", "third"}));
  // Row 3 of the matrix holds the translation, here the owner's x of 4. The log has no light
  // entry, so a visual gets its matrix without SetLightTransform.
  EXPECT_EQ(visual.GetWorldMatrix().GetRow(3).x, 4.0f);

  // Lights: no device data or draw data, the transform through the light.
  RecordingRenderObject light(ModifierRenderObject::kLight);
  m.SyncRenderObject(0xFF, &light);
  EXPECT_EQ(light.log, (std::vector<std::string>{"refresh", "light", "second", "third"}));
  EXPECT_EQ(light.GetWorldMatrix().GetRow(3).z, 6.0f);
}

// The owner's render class becomes the display category the renderer reads (a new object's is
// 3, lit by probes), with the render mask's category bit, and the object's elements are filled
// again; the other mask bits stay.
TEST_F(SyncRenderObjectTest, RenderClassFromTheOwnerIsTheDisplayCategory) {
  GameObject* o = Make();
  RenderedModifier m;
  o->InsertModifier(&m);
  RecordingRenderObject ro(ModifierRenderObject::kVisual);
  GRD_RenderElement* element = GRD_RenderElement::Create({0, 0, 0, 0, 0, 0, false, false, false});
  ASSERT_NE(element, nullptr);
  ro.SetRenderElement(element, 0);  // the object releases it
  ASSERT_EQ(ro.GetDisplayCategory(), 3u);
  // Kept without the category bit, so that the loop can check this bit and the rest of the mask
  // separately.
  const u32 others = ro.GetRenderMask() & ~RX3_Object::kCategoryBit;
  struct Case {
    u8 owned, expected;
    bool flag40;
  };
  // Classes 0 to 4 are taken over as they are, while 7 and 255 fall back to 0. The category bit is
  // set for 0 and 4 and clear for 1, 2 and 3, so the fallback sets it too.
  for (const Case& c : {Case{2, 2, false}, Case{4, 4, true}, Case{7, 0, true}, Case{255, 0, true}, Case{1, 1, false},
                        Case{0, 0, true}, Case{3, 3, false}}) {
    o->renderClass = c.owned;
    // A nonzero stamp before each sync makes the reset to 0 visible; without it, one refill would
    // satisfy all the later rounds.
    element->stamp = 5;
    m.SyncRenderObject(Modifier::kSyncRenderClass, &ro);
    EXPECT_EQ(ro.GetDisplayCategory(), c.expected) << int(c.owned);
    EXPECT_EQ((ro.GetRenderMask() & RX3_Object::kCategoryBit) != 0, c.flag40) << int(c.owned);
    EXPECT_EQ(ro.GetRenderMask() & ~RX3_Object::kCategoryBit, others) << int(c.owned);
    EXPECT_EQ(element->stamp, 0u) << int(c.owned);
  }
}

TEST_F(SyncRenderObjectTest, RegistersOnlyActiveUnhiddenModifiersOfVisibleOwners) {
  GameObject* o = Make();
  o->sectors[0] = 3;
  o->sectors[1] = 9;
  o->sectorCount = 2;
  RenderedModifier m;
  o->InsertModifier(&m);
  struct Case {
    u8 kind;
    u32 flags;
    u32 status;
    bool registered;
  };
  // Kind 0 registers with flag 0x8 and owner status 0x800. It fails when flag 0x1000 is added,
  // when 0x8 is missing, or when the status is 0x1000 instead. Kind 1 is the other way round on
  // status: 0x1000 registers it and 0x800 does not. Kind 2 also registers with 0x1000 and is
  // refused with flag 0x1000.
  const Case cases[] = {
      {0, 0x8, 0x800, true},      {0, 0x1008, 0x800, false}, {0, 0x0, 0x800, false},
      {0, 0x8, 0x1000, false},    {1, 0x8, 0x1000, true},    {1, 0x8, 0x800, false},
      {2, 0x200F, 0x1000, true},  {2, 0x1008, 0x1000, false},
  };
  for (const Case& c : cases) {
    // A new render object for each row, so that volumes from an earlier row cannot be counted
    // again.
    RecordingRenderObject ro(c.kind);
    m.flags = c.flags;
    o->statusFlags = c.status;
    m.SyncRenderObject(Modifier::kSyncRegister, &ro);
    EXPECT_EQ(ro.GetVolumeCount(), c.registered ? 2u : 0u) << int(c.kind) << " " << c.flags << " " << c.status;
    if (c.registered) {
      // Volumes follow the order of the owner's sectors, so the second one is 9.
      EXPECT_EQ(ro.GetVolume(1), 9);
    }
  }

  // A registered visual that becomes hidden leaves the sectors and tells its geometry.
  RecordingRenderObject ro(ModifierRenderObject::kVisual);
  m.flags = 0x8;
  o->statusFlags = 0x800 | 0x800000;
  // Comparing with a count taken beforehand keeps the check independent of what the scene already
  // holds.
  const u32 before = FrameObjectCount();
  m.SyncRenderObject(Modifier::kSyncRegister, &ro);
  EXPECT_EQ(ro.GetVolumeCount(), 2u);
  EXPECT_EQ(FrameObjectCount(), before + 1);
  m.flags |= Modifier::kHidden;
  m.SyncRenderObject(Modifier::kSyncRegister, &ro);
  EXPECT_EQ(ro.GetVolumeCount(), 0u);
  // The single entry also shows that registering did not call OnUnregistered.
  EXPECT_EQ(ro.log, (std::vector<std::string>{"unregistered"}));
  EXPECT_EQ(FrameObjectCount(), before);
}

TEST_F(SyncRenderObjectTest, CountedLightsBumpTheChangeCounterWhichWrapsToOne) {
  GameObject* o = Make();
  RenderedModifier m;
  o->InsertModifier(&m);
  RecordingRenderObject light(ModifierRenderObject::kLight);
  light.subtype = ModifierRenderObject::kLightSubtypeCounted;
  // Two steps before the wrap: the first sync gives 0xFFFFFFFF, and the second gives 1 where plain
  // addition would give 0.
  ModifierRenderObject::ChangeCounter() = 0xFFFFFFFEu;
  m.SyncRenderObject(Modifier::kSyncRegister, &light);
  EXPECT_EQ(ModifierRenderObject::ChangeCounter(), 0xFFFFFFFFu);
  m.SyncRenderObject(Modifier::kSyncRegister, &light);
  EXPECT_EQ(ModifierRenderObject::ChangeCounter(), 1u);
  // A light of another subtype goes through the same sync and leaves the counter at 1.
  light.subtype = 3;
  m.SyncRenderObject(Modifier::kSyncRegister, &light);
  EXPECT_EQ(ModifierRenderObject::ChangeCounter(), 1u);
}

TEST_F(SyncRenderObjectTest, CountedLightsAdvanceTheRenderersProbeGeneration) {
  GameObject* o = Make();
  RenderedModifier m;
  o->InsertModifier(&m);
  RecordingRenderObject light(ModifierRenderObject::kLight);
  light.subtype = ModifierRenderObject::kLightSubtypeCounted;
  // A new renderer starts at generation 1, so a single sync of a counted light has to bring it to
  // 2.
  RX3_Renderer* renderer = RX3_CreateRenderer();
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->GetProbeGeneration(), 1u);
  m.SyncRenderObject(Modifier::kSyncRegister, &light);
  EXPECT_EQ(renderer->GetProbeGeneration(), 2u);
  RX3_DestroyRenderer();
}

class BoneTable : public TblModifier {
 public:
  u32 BoneOf(GameObject*) override { return bone; }
  u32 bone = SklModifierBase::kNoBone;
};

class BoneSkeleton : public SklModifierBase {
 public:
  // Bone 0x200 is the only one with a matrix: it maps to index 1. Bone 0x100 maps to index 0, for
  // which GetBoneMatrix returns null, and other bones give -1.
  s32 FindBoneIndex(u32 bone) const override { return bone == 0x100 ? 0 : bone == 0x200 ? 1 : -1; }
  const mth::Matrix44* GetBoneMatrix(s32 index) override { return index == 1 ? &matrix : nullptr; }
  mth::Matrix44 matrix;
};

TEST_F(SyncRenderObjectTest, VisualsOfBoneAttachedObjectsFitTheirBoxToTheBone) {
  GameObject* carrier = Make();
  GameObject* o = Make();
  BoneTable table;
  BoneSkeleton skeleton;
  skeleton.matrix.SetIdentity();
  skeleton.matrix.m[3][0] = 10.0f;  // moved along x
  carrier->InsertModifier(&table);
  carrier->InsertModifier(&skeleton);
  // The table names the bone and the skeleton turns it into a matrix, so the sync has to find both
  // through the carrier.
  AttachmentInfo attachment = {carrier, nullptr, &table};
  o->attachment = &attachment;
  o->statusFlags |= 0x100;
  RenderedModifier m;
  o->InsertModifier(&m);
  RecordingRenderObject ro(ModifierRenderObject::kVisual);

  // Without a usable bone the sync leaves the object without a bounding volume instead of fitting
  // the box to a wrong place.
  m.SyncRenderObject(Modifier::kSyncRefresh, &ro);  // no bone named
  EXPECT_EQ(ro.GetBoundingVolume(), nullptr);
  table.bone = 0x300;  // not in the skeleton
  m.SyncRenderObject(Modifier::kSyncRefresh, &ro);
  EXPECT_EQ(ro.GetBoundingVolume(), nullptr);
  table.bone = 0x200;
  m.SyncRenderObject(Modifier::kSyncRefresh, &ro);
  ASSERT_NE(ro.GetBoundingVolume(), nullptr);
  mth::Bounds b;
  ro.GetBoundingVolume()->GetLocalBounds(b);
  // The box runs from -1 to 1 in x, and the bone moves it by 10, giving 9 to 11. The bone does not
  // move along z, so the maximum there stays 3.
  EXPECT_FLOAT_EQ(b.min.x, 9.0f);
  EXPECT_FLOAT_EQ(b.max.x, 11.0f);
  EXPECT_FLOAT_EQ(b.max.z, 3.0f);
  // The attachment is a local while the object lives until TearDown, so the pointer must not stay
  // behind.
  o->attachment = nullptr;
}

TEST(ModifierRenderObjects, GeometryQueriesNeedARenderObjectWithGeometry) {
  RenderedModifier m;
  // With no render object the query returns null and the refresh does nothing.
  EXPECT_EQ(m.GetGomForLod(-1), nullptr);
  m.RefreshGeometry();
  RecordingRenderObject ro(ModifierRenderObject::kVisual);
  m.object = &ro;
  // A render object that reports no geometry is treated the same way; the empty log shows that
  // RefreshGeometry was not passed on to it.
  EXPECT_EQ(m.GetGomForLod(2), nullptr);
  m.RefreshGeometry();
  EXPECT_TRUE(ro.log.empty());
  // Only the address matters here; nothing reads it as geometry.
  int geometry = 0;
  ro.geometry = &geometry;
  EXPECT_EQ(m.GetGomForLod(2), &geometry);
  EXPECT_EQ(ro.lastLod, 2);
  m.RefreshGeometry();
  EXPECT_EQ(ro.log, (std::vector<std::string>{"geometry"}));
}

// --- Data files ----------------------------------------------------------------------------------

class Bytes {
 public:
  Bytes& U16(u16 v) {
    // The bytes are pushed low first, so swapping beforehand yields big-endian output: 0x1234 is
    // written as 12 34 with the swap and as 34 12 without it.
    if (big) v = static_cast<u16>((v >> 8) | (v << 8));
    data.push_back(static_cast<u8>(v));
    data.push_back(static_cast<u8>(v >> 8));
    return *this;
  }
  Bytes& U32(u32 v) {
    if (big) v = __builtin_bswap32(v);
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  // The 32-byte data-file header (always little-endian).
  Bytes& FileHeader(u32 typeIndex, u32 version) {
    // The caller's byte order is put aside while the header is written and restored afterwards, so
    // the fields that follow still use it.
    const bool was = big;
    big = false;
    // Eight words make up the 32 bytes; the tag lies at byte 20 and the version at byte 24.
    U32(0).U32(64).U32(0).U32(0).U32(0).U32(ResourceTypeTable::Entries()[typeIndex].tag).U32(version).U32(0);
    big = was;
    return *this;
  }
  std::vector<u8> data;
  bool big = false;
};

class DataFileTest : public ::testing::Test {
 protected:
  static constexpr u32 kScript = 62;  // the script type's resource type
  void SetUp() override {
    EngineTypeTable::Build();
    big::SetInterface(&files);
    version = GetResourceTypeVersion(kScript);
  }
  void TearDown() override {
    // The interface points at a member of this fixture, so it has to be withdrawn before the
    // fixture is destroyed.
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  // Opens file 1 for a script modifier; the reader's position after the headers.
  bool Open(Modifier& m, const Bytes& b, u32* position) {
    files.files[1] = b.data;
    files.files[1].resize(b.data.size() + 64, 0);  // the payload that follows
    StreamReader reader;
    DataFileHeader header(true);
    // On failure the position is left untouched and nothing needs closing, because OpenDataFile
    // has already released the file.
    if (!m.OpenDataFile(1, reader, header, b.big)) return false;
    *position = reader.Stream()->Tell();
    Modifier::CloseDataFile(reader);
    return true;
  }
  FakeBigFiles files;
  u32 version = 0;
};

TEST_F(DataFileTest, CurrentFormInBothByteOrders) {
  for (bool big : {false, true}) {
    for (u16 headerVersion : {3, 4}) {
      Bytes b;
      b.FileHeader(kScript, version);
      b.big = big;
      b.U32(Modifier::kHeaderMagic).U16(headerVersion);
      // Version 3 has two more bytes after the version number. Their value must not leak into the
      // flags that follow.
      if (headerVersion == 3) b.U16(0xEEEE);
      // Flags, type, id and a last word. With magic and version that is 4 + 2 + 4 + 2 + 2 + 4 = 18
      // bytes, or 20 for version 3. The id is signed, so 0xFFFE reads as -2.
      b.U32(0x00010001).U16(0).U16(0xFFFE).U32(0xDEAD);
      Modifier m;
      m.typeIndex = 0;  // the script type
      u32 position = 0;
      ASSERT_TRUE(Open(m, b, &position)) << big;
      EXPECT_EQ(position, 32u + (headerVersion == 3 ? 20u : 18u));
      EXPECT_EQ(m.version, headerVersion);
      EXPECT_EQ(m.dataVersion, static_cast<u16>(version));
      // The flags from the file come back with 0xA set in addition.
      EXPECT_EQ(m.flags, 0x00010001u | 0xAu);
      EXPECT_EQ(m.typeIndex, 0u);
      EXPECT_EQ(m.id, -2);
    }
  }
  EXPECT_EQ(files.opened, files.released);
}

TEST_F(DataFileTest, OlderFormStopsAtAWrongMarkerOrAZeroVersion) {
  struct Case {
    u16 marker, headerVersion;
    u32 length;  // header bytes consumed
  };
  // Flags, data version and marker take 8 bytes, and a wrong marker ends the header there. Type,
  // id and header version bring it to 14, where a zero version ends it. Otherwise six more bytes
  // follow, making 20.
  for (const Case& c : {Case{0xFFFE, 5, 8}, Case{0xFFFF, 0, 14}, Case{0xFFFF, 6, 20}}) {
    Bytes b;
    b.FileHeader(kScript, version);
    // The magic is absent, so the first word already holds the flags; this is how the older form
    // is recognised.
    b.U32(0x40).U16(9).U16(c.marker).U16(69).U16(12).U16(c.headerVersion).U16(0).U32(0);
    Modifier m;
    m.typeIndex = 0;  // the script type names the file's resource type
    // Values the file does not contain, to show what a wrong marker does: the id is reset to 0,
    // while the version keeps its 77.
    m.version = 77;
    m.id = 4;
    u32 position = 0;
    ASSERT_TRUE(Open(m, b, &position));
    EXPECT_EQ(position, 32u + c.length) << c.marker << " " << c.headerVersion;
    EXPECT_EQ(m.flags, 0x40u | 0xAu);
    EXPECT_EQ(m.dataVersion, 9);
    if (c.marker != 0xFFFF) {
      EXPECT_EQ(m.id, 0);
      EXPECT_EQ(m.typeIndex, 0u);
      EXPECT_EQ(m.version, 77);
    } else {
      EXPECT_EQ(m.id, 12);
      EXPECT_EQ(m.typeIndex, 69u);
      EXPECT_EQ(m.version, c.headerVersion);
    }
  }
}

TEST_F(DataFileTest, FilesThatFailTheirChecksAreReleased) {
  // Another resource type, a type without data files and a header cut short.
  Bytes other;
  // Carries the tag of the neighbouring resource type, which does not match the script type. The
  // modifier must keep its flags, although the file holds others.
  other.FileHeader(kScript + 1, 0);
  other.U32(Modifier::kHeaderMagic).U16(4).U32(1).U16(0).U16(0).U32(0);
  Modifier script;
  script.typeIndex = 0;
  const u32 flagsBefore = script.flags;
  files.files[1] = other.data;
  StreamReader reader;
  DataFileHeader header(true);
  EXPECT_FALSE(script.OpenDataFile(1, reader, header, false));
  EXPECT_EQ(script.flags, flagsBefore);

  Modifier base;
  base.typeIndex = 17;
  Bytes dummy;
  dummy.FileHeader(161, 0);
  dummy.U32(Modifier::kHeaderMagic).U16(4).U32(1).U16(0).U16(0).U32(0);
  files.files[1] = dummy.data;
  EXPECT_FALSE(base.OpenDataFile(1, reader, header, false));

  Bytes shortFile;
  shortFile.FileHeader(kScript, version);
  // Stops after the flags, 10 bytes into an 18-byte header. The data goes into the file set
  // directly, because Open would pad it with zeros and hide the shortage.
  shortFile.U32(Modifier::kHeaderMagic).U16(4).U32(1);
  files.files[1] = shortFile.data;
  EXPECT_FALSE(script.OpenDataFile(1, reader, header, false));

  EXPECT_FALSE(script.OpenDataFile(2, reader, header, false));  // no such file
  // Only three of the four attempts reached a file, and each of those was released although its
  // open failed.
  EXPECT_EQ(files.opened, 3);
  EXPECT_EQ(files.released, 3);
}

TEST(ReferenceRecords, ReadInTheStreamsByteOrder) {
  for (bool big : {false, true}) {
    Bytes b;
    b.big = big;
    // The same three words are written in both orders and must read back as equal values; together
    // they are the 12 bytes that the reader reports.
    b.U32(0x11223344).U32(0x10000001).U32(0);
    MemoryStream stream(b.data.data(), static_cast<u32>(b.data.size()));
    StreamReader reader(&stream, big);
    ReferenceRecord record = {};
    EXPECT_EQ(ReadReferenceRecord(reader, record), 12u);
    EXPECT_EQ(record.key, 0x11223344u);
    EXPECT_EQ(record.state, 0x10000001u);
  }
}

}  // namespace

namespace {

TEST(WorldModifiers, LookupsOverTheWorldTable) {
  World world;
  Modifier a, b, c, d;
  a.typeIndex = 0;
  b.typeIndex = 3;
  c.typeIndex = 0;
  c.id = 7;
  d.typeIndex = 0x10000;  // compared on the low 16 bits: type 0
  d.id = 7;
  // A null entry is allowed and keeps its place, so the indices are a 0, b 1, null 2, c 3 and d 4.
  for (Modifier* m : {&a, &b, static_cast<Modifier*>(nullptr), &c, &d}) ASSERT_TRUE(world.AddWorldModifier(m));
  EXPECT_EQ(world.FindModifierIndex(0, -1), 0);
  // The search starts after the given index, which is why -1 means from the beginning. From 0 it
  // passes b and the null entry and stops at c.
  EXPECT_EQ(world.FindModifierIndex(0, 0), 3);
  EXPECT_EQ(world.GetModifier(0, 1), &c);
  EXPECT_EQ(world.GetModifier(0, 2), &d);
  EXPECT_EQ(world.GetModifier(0, 3), nullptr);
  EXPECT_EQ(world.GetModifierUncached(0, 1), &c);
  EXPECT_EQ(world.GetModifier(9, 0), nullptr);
  // Both c and d have type 0 and id 7; the first in the table wins.
  EXPECT_EQ(world.FindModifierById(0, 7), &c);
  EXPECT_EQ(world.FindModifierById(3, 7), nullptr);
  u32 before = 99;
  EXPECT_EQ(world.GetModifierIndex(&d, &before), 4);
  // Counts only entries of the same type in front of d, which are a and c; b and the null entry do
  // not count.
  EXPECT_EQ(before, 2u);
  Modifier absent;
  EXPECT_EQ(world.GetModifierIndex(&absent, nullptr), -1);
}

}  // namespace

namespace {

TEST(ModifierLookups, OccurrencesPastTheLastAndCacheLimits) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  // Made without the fixture, so the test itself empties and deletes it.
  GameObject* o = new GameObject;
  Modifier two[2], other[5];
  for (Modifier& m : two) {
    m.typeIndex = 8;
    o->InsertModifier(&m);
  }
  for (u32 i = 0; i < 5; ++i) {
    other[i].typeIndex = 50 + i;
    o->InsertModifier(&other[i]);
  }
  EXPECT_EQ(o->GetModifier(8, 1), &two[1]);
  EXPECT_EQ(o->GetModifier(8, 2), nullptr);
  EXPECT_EQ(o->CountModifiersOfType(8), 2u);
  for (u32 t = 50; t < 53; ++t) EXPECT_EQ(o->GetModifier(t, 0), &other[t - 50]);
  // Type 8 and types 50 to 52 fill the four places of the cache.
  ASSERT_EQ(o->TypeCacheCount(), 4u);
  // A fifth type is found by scanning, every time, and leaves the cache as it was.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(o->GetModifier(54, 0), &other[4]);
    EXPECT_EQ(o->TypeCacheCount(), 4u);
  }
  EXPECT_EQ(o->GetModifier(8, 0), &two[0]);  // still answered from the cache
  Modifier late;
  late.typeIndex = 8;
  o->InsertModifier(&late);
  // Inserting empties the cache. An old entry for type 8 would know two occurrences only and miss
  // the new third one.
  EXPECT_EQ(o->TypeCacheCount(), 0u);
  EXPECT_EQ(o->GetModifier(8, 2), &late);
  while (o->ModifierCount()) o->RemoveModifier(o->ModifierAt(0));
  delete o;
}

}  // namespace
