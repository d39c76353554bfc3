/*
 * Checks the group modifier and its GRP_ and OBJ_GRP script functions against real engine objects,
 * with file access and the loading service replaced by fakes. A test makes a group directly on an
 * owner, or compiles a text description into a group file and runs the loader on it, then compares
 * positions, flags, bounds and member lists. The base fixture owns the objects while the fixture
 * here keeps the groups, so teardown empties each kept group before destroying it. Debug output is
 * caught line by line, so loader warnings can be checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/anim/tbldata.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/transform.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/grp/grplibrary.h"
#include "engine/types/grp/grpmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"
#include "tools/pack/tablewriter.h"
#include "tools/pack/worldsource.h"

namespace {

// Load's file name and the expected warning text spell this key out as 0x00300160, so a new value
// has to be changed there too.
constexpr u32 kGroupFileKey = 0x00300160;
constexpr u32 kTableKey = 0x00300161;
constexpr u32 kMemberA = 0x00200101;
constexpr u32 kMemberB = 0x00200102;

// The debug sink is a plain function without a user pointer, so it finds the running test's lines
// through this global. It is null outside SetUp and TearDown, and text arriving then is dropped.
std::vector<std::string>* g_Lines = nullptr;
void CollectLine(u32, const char* text) {
  if (g_Lines) g_Lines->push_back(text);
}

// Requests are answered at once: registered keys give their objects, other keys run the
// loader; uses are counted.
class GroupLoadService : public NullPreloader {
 public:
  // The loader runs inside the call, so the output word is already written when Request returns,
  // and a group loaded through it needs no waiting. The result is 0 even when no object was found;
  // only the output tells.
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 userValue, u32) override {
    requested.push_back(key);
    void* object = ObjectOf(key);
    if (!object && loader) {
      loa::RequestSlot slot = {key, userValue, output, loader};
      object = loader(&slot);
    }
    if (output) *output = Keel::ToRef32(object);
    return 0;
  }
  // Null for an unregistered key is what sends Request on to the loader.
  void* ObjectOf(u32 key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  // Only counts: nothing is kept alive or freed by it. The map entry starts at 0, so the first
  // call leaves 1.
  void AddRef(void* object) override { ++addRefs[object]; }
  std::map<u32, void*> objects;
  std::map<void*, u32> addRefs;
  std::vector<u32> requested;
};

class GrpFixture : public scripttest::ScriptAdapterTest<WorldObjectsFixture> {
 protected:
  // The type table has to be built before the prototype factory is set in it and the libraries are
  // registered. The sink is added last, once g_Lines points at this fixture's lines.
  void SetUp() override {
    ScriptAdapterTest::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&service);
    EngineTypeTable::SetPrototypeFactory(GrpTypeModifier::kType, &GrpTypeModifier::CreatePrototype);
    EngineTypeTable::RegisterScriptLibraries();
    g_Lines = &lines;
    Keel::AddDebugSinkFunction(&CollectLine);
  }
  // The sink goes before its target is cleared. The groups are destroyed while the base fixture,
  // the fake services and the type table are still up; the table goes last.
  void TearDown() override {
    Keel::RemoveDebugSinkFunction(&CollectLine);
    g_Lines = nullptr;
    // Groups are emptied first: their members belong to the fixture.
    for (GrpTypeModifier* g : m_Groups) {
      g->ClearMembers();
      g->Destroy(1);
    }
    ScriptAdapterTest::TearDown();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  // Null passes through unrecorded, so a refused load can be wrapped as well. A group recorded
  // here is destroyed by TearDown, so a test must not destroy it itself.
  GrpTypeModifier* Keep(Modifier* m) {
    auto* g = static_cast<GrpTypeModifier*>(m);
    if (g) m_Groups.push_back(g);
    return g;
  }
  // A group on the owner (inserted in its modifier list) with the members.
  GrpTypeModifier* MakeGroup(GameObject* owner, std::initializer_list<GameObject*> members) {
    // Create only ties the group to its owner; the separate insertion puts it in the owner's
    // modifier list, where walks through an object's own groups can find it.
    GrpTypeModifier* g = Keep(EngineTypeTable::GetPrototype(GrpTypeModifier::kType)->Create(owner, nullptr));
    EXPECT_TRUE(owner->InsertModifier(g));
    // Place -1 appends, so the members stand in the order of the braces.
    for (GameObject* m : members) GameObject::AddToGroup(g, m, -1);
    return g;
  }
  // A group file: the table key, then (version 1 on) the member keys and the skipped tail.
  GrpTypeModifier* Load(const std::string& head, u32 tableKey, const std::vector<u32>& keys, u32 tail,
                        GameObject* owner) {
    // The head carries the version line and, for the second byte order, the bigendian line. Keys
    // are written as decimal words.
    std::string description = "modifier\ntag GRP\ntype 4\n" + head + "word " + std::to_string(tableKey) + "\n";
    if (head.find("version 0") == std::string::npos) {
      description += "word " + std::to_string(keys.size()) + "\n";
      // Each member takes two words, its key and a zero word, after the count.
      for (u32 key : keys) description += "word " + std::to_string(key) + "\nword 0\n";
      // The tail is given in bytes and written as four-byte words: 64 gives 16 words. A remainder
      // below four would be lost.
      for (u32 i = 0; i < tail / 4; ++i) description += "word 0\n";
    }
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompileWorldSource(description, "0x00300160_g.wtx", kGroupFileKey, out, &error)) << error;
    if (out.empty()) return nullptr;
    files.files[kGroupFileKey] = out[0].data;
    // The loader is called directly, so there is no output word; the owner travels as the slot's
    // user value. The table and member requests made inside still go to the fake service.
    loa::RequestSlot slot = {kGroupFileKey, Keel::ToRef32(owner), nullptr, &LoadGrpObject};
    return Keep(static_cast<Modifier*>(LoadGrpObject(&slot)));
  }
  // Matches part of a line, and lines pile up over the whole test unless it clears them.
  bool Logged(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  static mth::Vector3 At(GameObject* o) { return o->GetWorldTransform()->position; }
  static void ExpectAt(GameObject* o, const mth::Vector3& p) {
    const mth::Vector3 q = At(o);
    EXPECT_NEAR(q.x, p.x, 1e-4f);
    EXPECT_NEAR(q.y, p.y, 1e-4f);
    EXPECT_NEAR(q.z, p.z, 1e-4f);
  }

  FakeBigFiles files;
  GroupLoadService service;
  // Destroyed in the order they were recorded.
  std::vector<GrpTypeModifier*> m_Groups;
  std::vector<std::string> lines;
};

TEST_F(GrpFixture, FilesLoadTheirMembersByVersionInBothByteOrders) {
  GameObject* owner = MakeObject();
  GameObject* a = MakeObject();
  GameObject* b = MakeObject();
  service.objects = {{kMemberA, a}, {kMemberB, b}};
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order);
    // Without this the second pass would find the first pass's warning and prove nothing about its
    // own byte order.
    lines.clear();
    // A null key is a hole: skipped with its warning, the others load.
    GrpTypeModifier* g = Load(std::string("version 1\n") + order, 0, {kMemberA, 0, kMemberB}, 64, owner);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(Logged("[GRP]ERR5029: GRP modifier $k00300160 contains a hole.\n"));
    // Until this call the members wait as references in loadedMembers; here they enter the member
    // list and get their group field.
    g->PostLoadResolve();
    ASSERT_EQ(g->MemberCount(), 2u);
    EXPECT_EQ(g->Member(0), a);
    EXPECT_EQ(g->Member(1), b);
    EXPECT_EQ(a->ownerGroup, g);
    EXPECT_EQ(g->Table(), nullptr);
    // Clearing leaves a's group field on this group, so the second pass also shows that resolving
    // overwrites an older group.
    g->ClearMembers();
    // Version 2 skips 4 more bytes after the 64.
    GrpTypeModifier* two = Load(std::string("version 2\n") + order, 0, {kMemberB}, 68, owner);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->loadedMembers.size(), 1u);
    // This group is never resolved, so its one reference still waits here; dropping it keeps the
    // fixture's object out of the group's teardown.
    two->loadedMembers.clear();
  }
  // Version 0 reads no members; files cut short are refused.
  GrpTypeModifier* zero = Load("version 0\n", 0, {}, 0, owner);
  ASSERT_NE(zero, nullptr);
  EXPECT_TRUE(zero->loadedMembers.empty());
  // Version 2 needs 68 bytes of tail, so 64 is one word short; the next case gives version 1 60 of
  // its 64.
  EXPECT_EQ(Load("version 2\n", 0, {kMemberA}, 64, owner), nullptr);
  EXPECT_EQ(Load("version 1\n", 0, {kMemberA, kMemberB}, 60, owner), nullptr);
}

TEST_F(GrpFixture, ATableKeyGivesTheGroupItsObjectList) {
  GameObject* owner = MakeObject();
  GameObject* a = MakeObject();
  GameObject* b = MakeObject();
  service.objects = {{kMemberA, a}, {kMemberB, b}};
  // The table key has no registered object, so the request runs the table's loader on this file.
  // Entries keep their order: a has rank 0, b rank 1.
  files.files[kTableKey] = pack::WriteTblObjectList({{kMemberA, 1}, {kMemberB, 2}});
  GrpTypeModifier* g = Load("version 1\n", kTableKey, {}, 64, owner);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->Table(), nullptr);
  g->PostLoadResolve();
  // The file named no members, so the count of 2 can only come from the object list.
  EXPECT_EQ(GRP_ObjGetCount(g), 2);
  EXPECT_EQ(GRP_ObjGetByRank(g, 1), b);
  EXPECT_EQ(GRP_ObjGetByRank(g, 2), nullptr);
  EXPECT_EQ(GRP_ObjGetByRank(g, -1), nullptr);
  EXPECT_EQ(g->TypeFlags(), 0u);
  // The member moves leave the table's objects alone: only the owner moves.
  a->SetGlobalPosition({1, 0, 0}, true, true);
  const mth::Vector3 to = {0, 10, 0};
  // If the list's objects were carried along, a would end at (1, 10, 0).
  GRP_OwnerPosSet(g, &to);
  ExpectAt(owner, {0, 10, 0});
  ExpectAt(a, {1, 0, 0});
  // The apply switch goes to the table's objects.
  a->controlFlags |= GameObject::kCtlApply;
  GRP_ApplySet(g, 0);
  EXPECT_EQ(a->controlFlags & GameObject::kCtlApply, 0u);
  EXPECT_EQ(b->controlFlags & GameObject::kCtlApply, 0u);
  // The world's replacement of an object reaches the list's entries.
  GameObject* replacement = MakeObject();
  g->OnHierarchyChanged(a, replacement);
  EXPECT_EQ(GRP_ObjGetByRank(g, 0), replacement);
  // A duplicate shares the list, one more use of it.
  GrpTypeModifier* copy = Keep(g->Duplicate(MakeObject(), 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Table(), g->Table());
  // Loading the list did not pass through AddRef, so the single use counted is the duplicate's.
  EXPECT_EQ(service.addRefs[g->Table()], 1u);
  copy->referenceWord = 0;  // the fake service counts no uses: the first group frees the list
}

TEST_F(GrpFixture, OwnerMovesCarryEveryMemberOnce) {
  GameObject* owner = MakeObject();
  GameObject* a = MakeObject({1, 0, 0});
  GameObject* child = MakeObject({2, 0, 0});
  GameObject* nested = MakeObject({3, 0, 0});
  // a becomes the child's father. Both are members of g, so carrying each in turn would move the
  // child twice, to y 20 instead of 10.
  ASSERT_TRUE(child->CreateLink(a, a));
  GrpTypeModifier* g = MakeGroup(owner, {a, child});
  // nested is not a member of g; the move reaches it only through a's own group.
  MakeGroup(a, {nested});
  ASSERT_EQ(child->ownerGroup, g);
  const mth::Vector3 to = {0, 10, 0};
  GRP_OwnerPosSet(g, &to);
  ExpectAt(owner, {0, 10, 0});
  ExpectAt(a, {1, 10, 0});
  ExpectAt(child, {2, 10, 0});  // with its father, once
  ExpectAt(nested, {3, 10, 0});
  mth::Vector3 got;
  GRP_OwnerPosGet(g, &got);
  EXPECT_EQ(got.y, 10.0f);

  // A quarter turn about Z carries the members about the owner.
  const mth::Vector3 x = {0, 1, 0}, z = {0, 0, 1};
  // The new x axis is world Y and z stays, so an offset (1, 0, 0) from the owner becomes (0, 1,
  // 0). With the owner at (0, 10, 0), a lands at (0, 11, 0).
  GRP_HorizonSet(g, &x, &z);
  ExpectAt(a, {0, 11, 0});
  ExpectAt(child, {0, 12, 0});
  ExpectAt(nested, {0, 13, 0});
  // Rejoining a target carries them to its transform and moves the owner there.
  GameObject* target = MakeObject({5, 5, 0});
  // The target is not turned, so taking its orientation undoes the quarter turn: a's offset is (1,
  // 0, 0) again, and 5 + 1 gives x 6.
  GRP_OwnerRejoinAndOrient(g, target);
  ExpectAt(owner, {5, 5, 0});
  ExpectAt(a, {6, 5, 0});
  ExpectAt(nested, {8, 5, 0});
}

TEST_F(GrpFixture, MoveToInitPlacesMembersAsTheyStoodAboutTheOwnersInitialPlacement) {
  GameObject* owner = MakeObject();
  GameObject* a = MakeObject({1, 0, 0});
  for (GameObject* o : {owner, a}) {
    o->SetKeepInitialTransform(true);
    // Taken before either object moves, so the recorded offset of a from its owner is (1, 0, 0).
    o->SetInitTransform(*o->GetWorldTransform());
  }
  GrpTypeModifier* g = MakeGroup(owner, {a});
  // A direct move bypasses the GRP_ functions, so a stays behind and is then displaced by itself.
  owner->SetGlobalPosition({0, 10, 0}, true, true);
  a->SetGlobalPosition({5, 5, 5}, true, true);
  // The recorded offset (1, 0, 0) is applied to the owner's present place (0, 10, 0); where a
  // stood just before, (5, 5, 5), does not count.
  GRP_OwnerChildMoveToInit(g);
  ExpectAt(a, {1, 10, 0});
}

TEST_F(GrpFixture, MemberCollectionStopsAtGroupsThatLoopBack) {
  GameObject* owner = MakeObject();
  GameObject* a = MakeObject({1, 0, 0});
  GrpTypeModifier* g = MakeGroup(owner, {a});
  // a's own group holds the owner: AddToGroup refuses that, a loaded list need not.
  GrpTypeModifier* loop = MakeGroup(a, {});
  loop->InsertMember(owner, -1);
  std::vector<GameObject*> members;
  g->CollectMembers(members);
  // g gives a, a's group gives the owner, and the owner's group g gives a again, which is already
  // in the list, so the walk ends.
  EXPECT_EQ(members, (std::vector<GameObject*>{a, owner}));
  // TearDown destroys the groups one after another, so the loop is cut before the first one goes.
  loop->ClearMembers();
}

TEST_F(GrpFixture, BoundsUniteTheMembersInTheOwnersSpaceAndInTheWorld) {
  GameObject* owner = MakeObject({0, 5, 0});
  GameObject* a = MakeObject({10, 5, 0});
  GameObject* b = MakeObject({-10, 5, 0});
  GrpTypeModifier* g = MakeGroup(owner, {a, b});
  mth::Bounds local{}, world{};
  ASSERT_TRUE(g->GetLocalBoundingVolume(local));
  // In the owner's space b stands at x -10, and -10 - 0.2 gives -10.2. The owner's height of 5
  // drops out, which leaves 0.2 as the top.
  EXPECT_NEAR(local.min.x, -10.2f, 1e-4f);  // members without modifiers: 0.2 about their origin
  EXPECT_NEAR(local.max.x, 10.2f, 1e-4f);
  EXPECT_NEAR(local.max.y, 0.2f, 1e-4f);
  ASSERT_TRUE(g->GetGlobalBoundingBox(world, 0));
  // The world box of such a member reaches only 0.1 from its origin: -10 - 0.1 in x and 5 + 0.1 in
  // y.
  EXPECT_NEAR(world.min.x, -10.1f, 1e-4f);
  EXPECT_NEAR(world.max.y, 5.1f, 1e-4f);
  // A member whose own group holds the owner: the query ends.
  GrpTypeModifier* loop = MakeGroup(a, {});
  loop->InsertMember(owner, -1);
  // The query comes back to g through the owner while g's own is still running; that inner call
  // answers false, and the outer one still succeeds.
  EXPECT_TRUE(g->GetLocalBoundingVolume(local));
  loop->ClearMembers();
  EXPECT_FALSE(MakeGroup(MakeObject(), {})->GetGlobalBoundingBox(world, 0));
}

TEST_F(GrpFixture, DuplicatesCopyTheMembersAndDuplicateDestroyRemovesThem) {
  GameObject* owner = MakeObject({0, 0, 0});
  GameObject* a = MakeObject({1, 0, 0});
  GrpTypeModifier* g = MakeGroup(owner, {a});
  GameObject* newOwner = MakeObject({0, 20, 0});
  GrpTypeModifier* copy = Keep(g->Duplicate(newOwner, 7, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->duplicateFlags, 7u);
  ASSERT_EQ(copy->MemberCount(), 1u);
  GameObject* twin = copy->Member(0);
  EXPECT_NE(twin, a);
  // TearDown empties the copy's member list without touching the twin, so the twin is handed to
  // the fixture's objects.
  m_Objects.push_back(twin);
  // The member's offset (1, 0, 0) from the old owner is kept about the new one at (0, 20, 0).
  ExpectAt(twin, {1, 20, 0});
  EXPECT_EQ(twin->ownerGroup, copy);
  EXPECT_NE(twin->statusFlags & GameObject::kStInWorld, 0u);
  // Asks for the owner of the group an object belongs to, not of a group it carries: the old owner
  // carries g but is a member of none, hence null below.
  EXPECT_EQ(OBJ_GRPOwnerGet(twin), newOwner);
  EXPECT_EQ(OBJ_GRPOwnerGet(owner), nullptr);
  // With the world manager's flag 0x10000 the copies are not activated.
  WorldManager::Get().flags |= WorldManager::kFlagListsSuspended;
  GrpTypeModifier* quiet = Keep(g->Duplicate(MakeObject(), 0, nullptr));
  // The world manager is shared, so the flag is taken back before the next assertion, which could
  // leave the test early.
  WorldManager::Get().flags &= ~WorldManager::kFlagListsSuspended;
  ASSERT_EQ(quiet->MemberCount(), 1u);
  m_Objects.push_back(quiet->Member(0));
  EXPECT_EQ(quiet->Member(0)->statusFlags & GameObject::kStInWorld, 0u);
  EXPECT_EQ(quiet->duplicateFlags, 0u);
  // A loaded group keeps its members; the duplicate's go.
  GRP_DuplicateDestroy(g);
  EXPECT_EQ(g->MemberCount(), 1u);
  // g has duplicateFlags 0 and kept its member; this copy was made with 7 and loses its own. The
  // twin is disabled rather than freed, so its status can still be read.
  GRP_DuplicateDestroy(copy);
  EXPECT_EQ(copy->MemberCount(), 0u);
  EXPECT_NE(twin->statusFlags & GameObject::kStDisabled, 0u);
}

TEST_F(GrpFixture, ExtractSwitchesAndTypeFlags) {
  GameObject* owner = MakeObject();
  GameObject* a = MakeObject();
  GameObject* b = MakeObject();
  GameObject* c = MakeObject();
  GameObject* stranger = MakeObject();
  GrpTypeModifier* g = MakeGroup(owner, {a, b, c});
  // Extracting an object that is not a member changes nothing: the count of 2 below comes from a's
  // removal alone.
  GRP_Extract(g, stranger);
  GRP_Extract(g, a);
  ASSERT_EQ(g->MemberCount(), 2u);
  EXPECT_EQ(g->Member(0), c);  // the last takes its place
  EXPECT_EQ(g->Member(1), b);
  EXPECT_EQ(a->ownerGroup, nullptr);

  // Both bits are raised first so that the switches below have something to clear on the owner,
  // which follows them along with the members.
  owner->controlFlags |= GameObject::kCtlApply | GameObject::kCtlRender;
  GRP_RenderSet(g, 0);
  EXPECT_EQ(owner->controlFlags & GameObject::kCtlRender, 0u);
  EXPECT_EQ(b->controlFlags & GameObject::kCtlRender, 0u);
  GRP_ApplySet(g, 0);
  EXPECT_EQ(owner->controlFlags & GameObject::kCtlApply, 0u);
  GRP_RenderSet(g, 1);
  EXPECT_NE(c->controlFlags & GameObject::kCtlRender, 0u);

  // Type flags: the members', without 0x400000 and 0x1.
  struct Flagged : Modifier {
    u32 TypeFlags() override { return 0x400003; }
  };
  Attach(b, new Flagged);
  // 0x400003 without 0x400000 and 0x1 leaves 0x2, which is what masking with kTypeFlagsKept gives.
  EXPECT_EQ(g->TypeFlags(), 0x2u);
}

TEST_F(GrpFixture, DestroyTakesTheMembersOutOfTheWorld) {
  GameObject* owner = MakeObject();
  // Made with new rather than MakeObject, because the group's Destroy ends this object and the
  // fixture must not hold it afterwards.
  auto* member = new GameObject;
  ASSERT_NE(member, nullptr);
  ASSERT_TRUE(member->ReallocTransforms(nullptr));
  ObjectHandle* handle = nullptr;
  // The handle outlives the object, so it can still be asked after the member is gone. The weak
  // reference taken here is given back at the end.
  member->GetHandle(&handle);
  // Not passed to Keep: the test destroys the group itself, and flag 1 deletes it, so the pointer
  // is dead after that call.
  auto* group = static_cast<GrpTypeModifier*>(
      EngineTypeTable::GetPrototype(GrpTypeModifier::kType)->Create(owner, nullptr));
  ASSERT_NE(group, nullptr);
  GameObject::AddToGroup(group, member, -1);
  group->Destroy(1);
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(handle->IsAlive());
  handle->ReleaseWeak();
}

TEST_F(GrpFixture, LifeCycleStepsReachEveryMember) {
  struct Recorder : Modifier {
    void PostLoadInit() override { ++steps[0]; }
    void PostLoadLink() override { ++steps[1]; }
    void PostLoadFinish() override { ++steps[2]; }
    void Unlink() override { ++steps[3]; }
    void OnObjectInit() override { ++steps[4]; }
    void OnHierarchyChanged(GameObject*, GameObject* to) override { replacedBy = to; }
    u32 steps[5] = {};
    GameObject* replacedBy = nullptr;
  };
  GameObject* owner = MakeObject();
  GameObject* a = MakeObject();
  GameObject* b = MakeObject();
  // The recorders are attached before the group is made, so a step wrongly run by the grouping
  // itself would show as a count of 2.
  auto* ra = Attach(a, new Recorder);
  auto* rb = Attach(b, new Recorder);
  GrpTypeModifier* g = MakeGroup(owner, {a, b});
  g->PostLoadInit();
  g->PostLoadLink();
  g->PostLoadFinish();
  g->Unlink();
  // Cleared by hand so that the check after OnObjectInit cannot pass on the value left by
  // MakeGroup.
  a->ownerGroup = nullptr;
  g->OnObjectInit();
  EXPECT_EQ(a->ownerGroup, g);  // initialisation makes them this group's again
  // Without an object list the call goes on to the members' modifiers, whichever object is being
  // replaced; both recorders must see b as the new one.
  g->OnHierarchyChanged(owner, b);
  for (Recorder* r : {ra, rb}) {
    EXPECT_EQ(r->steps[0], 1u);
    EXPECT_EQ(r->steps[1], 1u);
    EXPECT_EQ(r->steps[2], 1u);
    EXPECT_EQ(r->steps[3], 1u);
    EXPECT_EQ(r->steps[4], 1u);
    EXPECT_EQ(r->replacedBy, b);
  }
}

TEST_F(GrpFixture, LibraryNamesAtTheirIds) {
  u32 count = 0;
  const ScriptFunctionRecord* functions = GrpLibraryFunctions(&count);
  EXPECT_EQ(count, 17u);
  for (u32 i = 0; i < count; ++i) {
    // The low 16 bits of a function's id hold the engine type; the entry number is combined with
    // it by MakeId.
    EXPECT_EQ(functions[i].id & 0xFFFFu, GrpTypeModifier::kType);
    const ScriptFunctionRecord* record = ScriptRegistry::Find(functions[i].id);
    ASSERT_NE(record, nullptr) << functions[i].name;
    EXPECT_STREQ(record->name, functions[i].name);
  }
  // Ids are checked by explicit entry number, since scripts find a function by id and a shifted
  // entry would call another one.
  const struct {
    u32 entry;
    const char* name;
  } names[] = {{1, "GRP_ObjGetByRank"}, {5, "GRP_OwnerPosSet"}, {12, "GRP_BankingGet"},
               {14, "GRP_DuplicateDestroy"}, {17, "OBJ_GRPOwnerGet"}, {18, "GRP_OwnerChildMoveToInit"}};
  for (const auto& n : names) {
    const ScriptFunctionRecord* record = ScriptRegistry::Find(ScriptRegistry::MakeId(n.entry, GrpTypeModifier::kType));
    ASSERT_NE(record, nullptr) << n.name;
    EXPECT_STREQ(record->name, n.name);
  }
  // Entry 13 is a gap between registered neighbours, so an entry number cannot be worked out by
  // counting the functions.
  EXPECT_EQ(ScriptRegistry::Find(ScriptRegistry::MakeId(13, GrpTypeModifier::kType)), nullptr);
}

}  // namespace
