/*
 * Tests game objects and their modifiers: transforms, father links, groups, effective states,
 * references by key and deferred flag changes. Moves go from a setter into the world manager's
 * lists, and state changes come out through modifier overrides and seam hooks, where the fakes
 * record them. The world manager, the seams and the loading interface are global, so the fixture
 * resets them around each of its tests and deletes the objects that Make handed out. The plain
 * Modifier tests at the end do not use the fixture and clean up for themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/tables.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"

using mth::Matrix44;
using mth::Vector3;

namespace {

// Compares per axis with an inclusive tolerance, so a tolerance of 0 demands equal values. A NaN
// makes it false, since comparisons with NaN fail.
bool Near(const Vector3& a, const Vector3& b, f32 tol) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
}

Matrix44 Diag(f32 x, f32 y, f32 z) {
  Matrix44 m;
  m.SetIdentity();
  m.m[0][0] = x;
  m.m[1][1] = y;
  m.m[2][2] = z;
  return m;
}

// The two fixed angles are not zero, so even Rotation(0) is not the identity and a skipped
// rotation shows up in the results.
Matrix44 Rotation(f32 angle) {
  Matrix44 m;
  m.FromEulerAngles(0.1f, angle, 0.3f);
  return m;
}

// A group modifier for tests: a member list and the active flags of the base.
class FakeGroup : public GroupModifierBase {};

// Records the state-change calls the object makes on its modifiers.
class RecordingModifier : public Modifier {
 public:
  // Both kinds share one vector so that their relative order can be checked: {1, 2} means apply
  // was switched on before render.
  std::vector<int> calls;  // +1/-1 apply on/off, +2/-2 render on/off
  void OnApplyStateChanged(bool on, bool) override { calls.push_back(on ? 1 : -1); }
  void OnRenderStateChanged(bool on) override { calls.push_back(on ? 2 : -2); }
  // Returns a plain field, so a test can choose what the object collects from this modifier.
  u32 TypeFlags() override { return typeFlags; }
  u32 typeFlags = 0;
};

// The loading service's key tables, as a map.
class MapPreloader : public NullPreloader {
 public:
  std::map<u32, void*> objects;
  void Register(u32 key, void* object) override { objects[key] = object; }
  // Uses find and not operator[], because an unknown key must stay absent from the map; a later
  // test counts entries to prove that nothing was registered.
  void* ObjectOf(u32 key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
};

// Lives at namespace scope because the sound hook is a lambda without captures and could not reach
// a member of the fixture.
std::vector<std::pair<u32, GameObject*>> g_SoundLog;

class GameObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    world::GetSeams() = {};
    g_SoundLog.clear();
  }
  void TearDown() override {
    // Deletes whatever Make returned, so a test that deletes an object itself has to create it
    // with new instead.
    for (GameObject* o : m_Objects) delete o;
    WorldManager& manager = WorldManager::Get();
    // Shells created by ResolveReference are listed here and not in m_Objects, so no object is
    // deleted twice. The loop must run before the lists are cleared, or the shells would leak.
    for (u32 i = 0; i < manager.releasedObjects.Count(); ++i) delete static_cast<GameObject*>(manager.releasedObjects[i]);
    // By now the lists may hold pointers to deleted objects, so they are emptied before the next
    // test walks them.
    manager.ClearObjectLists();
    manager.commandBuffer.Reset(false);
    world::GetSeams() = {};
    // A test's preloader is a local of its body and is already destroyed when TearDown runs, so
    // the global pointer must not outlive this call.
    loa::SetInterface(nullptr);
  }
  // Returns an object that has transforms and sits at the given position. It is recorded before
  // the transforms are allocated, so it is freed even if that step fails. Failures are reported
  // with EXPECT because gtest's ASSERT macros need a function returning void.
  GameObject* Make(const Vector3& position) {
    auto* o = new GameObject;
    EXPECT_NE(o, nullptr);
    m_Objects.push_back(o);
    EXPECT_TRUE(o->ReallocTransforms(nullptr));
    o->SetGlobalPosition(position, true, true);
    return o;
  }
  // True only for exactly one entry: an object listed twice fails just like one that is not
  // listed.
  static bool InDirtyList(GameObject* o) {
    const PointerArray& list = WorldManager::Get().dirtyObjects;
    u32 n = 0;
    for (u32 i = 0; i < list.Count(); ++i) n += list[i] == o ? 1 : 0;
    return n == 1;
  }
  std::vector<GameObject*> m_Objects;
};

TEST_F(GameObjectTest, DebugNamesShowTheKeyOrTheSourceKey) {
  GameObject* o = Make({0, 0, 0});
  o->key = 0xABCD;
  char buffer[64];
  // The key is padded to eight hex digits, so 0xABCD prints as 0000ABCD. The duplicate further
  // down has a source key set instead and gets the "dup of" form.
  EXPECT_STREQ(o->GetDebugName(buffer, sizeof(buffer)), "Unknown ($k0000ABCD)");
  GameObject* dup = Make({0, 0, 0});
  dup->sourceKey = o->key;
  EXPECT_STREQ(dup->GetDebugName(buffer, sizeof(buffer)), "Unknown (dup of $k0000ABCD)");
  EXPECT_EQ(o->GetInterfaceVersion(), 9u);
  EXPECT_STREQ(o->GetClassRecord()->className, "OBJ");
  // The default control flags. The deferred-command test further down starts from this value and
  // returns to it.
  EXPECT_EQ(o->controlFlags, 0xC7Cu);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(o->transforms) % 16, 0u);
}

// The masks have one hex digit per part: rotation lowest, then position, then scale. Within a
// digit a local setter clears 5, a global one A and the initial one 3. So SetGlobalPosition clears
// 0xA0, and SetGlobalMatrix, which writes all three parts, clears 0xAAA.
TEST_F(GameObjectTest, EachSetterClearsItsInitialStateBits) {
  GameObject* father = Make({1, 2, 3});
  ObjectTransform t = mth::IdentityTransform;
  t.position = {4, 5, 6};
  struct Case {
    const char* name;
    u32 cleared;
    void (*run)(GameObject*, const ObjectTransform&);
  } cases[] = {
      {"SetLocalRotation", 0x5, [](GameObject* o, const ObjectTransform&) { o->SetLocalRotation(Rotation(0.4f)); }},
      {"SetLocalPosition", 0x50, [](GameObject* o, const ObjectTransform&) { o->SetLocalPosition({1, 1, 1}); }},
      {"SetLocalScale", 0x500, [](GameObject* o, const ObjectTransform&) { o->SetLocalScale(Diag(2, 2, 2)); }},
      {"SetGlobalRotation", 0xA, [](GameObject* o, const ObjectTransform&) { o->SetGlobalRotation(Rotation(0.4f), false, false); }},
      {"SetGlobalPosition", 0xA0, [](GameObject* o, const ObjectTransform&) { o->SetGlobalPosition({1, 1, 1}, false, false); }},
      {"SetGlobalScale", 0xA00, [](GameObject* o, const ObjectTransform&) { o->SetGlobalScale(Diag(2, 2, 2), false, false); }},
      {"SetGlobalMatrix", 0xAAA, [](GameObject* o, const ObjectTransform& m) { o->SetGlobalMatrix(m, false, false); }},
      {"ComputeWorldFromLocal", 0xAAA, [](GameObject* o, const ObjectTransform&) { o->ComputeWorldFromLocal(); }},
      {"ComputeLocalFromWorld", 0x555, [](GameObject* o, const ObjectTransform&) { o->ComputeLocalFromWorld(); }},
      {"SetLocalTransform", 0x555, [](GameObject* o, const ObjectTransform& m) { o->SetLocalTransform(m); }},
      {"SetInitTransform", 0x333, [](GameObject* o, const ObjectTransform& m) { o->SetInitTransform(m); }},
  };
  for (const Case& c : cases) {
    GameObject* o = Make({0, 0, 0});
    // A new object with a link is used per case, because the local transform is stored on the link
    // and the local setters need somewhere to write.
    ASSERT_TRUE(o->CreateLink(father, father));
    // Starts with all twelve bits set, so clearing too many fails as well as clearing too few.
    // SetGlobalPosition, for example, must leave 0xF5F.
    o->initialStateBits = 0xFFF;
    c.run(o, t);
    EXPECT_EQ(o->initialStateBits, 0xFFFu & ~c.cleared) << c.name;
  }
}

// A deviation of 0.00005 from 1 counts as no scale and one of 0.0002 counts as a scale, so the
// threshold lies between them.
TEST_F(GameObjectTest, ScaleWithinToleranceOfIdentityIsNoScale) {
  GameObject* o = Make({0, 0, 0});
  o->SetGlobalRotation(Rotation(0.7f), false, false);
  o->SetGlobalScale(Diag(1.00005f, 0.99995f, 1.0f), false, false);
  EXPECT_FALSE(o->transforms[0].IsScaled());
  // Compared byte for byte: without a scale the world matrix must equal the rotation exactly, with
  // no trace of the 1.00005. The rotation set above keeps this from being identity against
  // identity.
  EXPECT_EQ(std::memcmp(&o->transforms[0].world, &o->transforms[0].rotation, sizeof(Matrix44)), 0);
  o->SetGlobalScale(Diag(1.0002f, 1.0002f, 1.0002f), false, false);
  EXPECT_TRUE(o->transforms[0].IsScaled());
  EXPECT_NE(o->dirtyMask & GameObject::kDirtyScale, 0u);
}

TEST_F(GameObjectTest, RestoreInitialTransformWorksOnce) {
  GameObject* o = Make({3, 0, 0});
  o->SetKeepInitialTransform(true);
  ASSERT_NE(o->GetInitMatrix(), nullptr);
  // This move clears 0xA0 of the state bits and so breaks the 0x333 pattern, which gives the
  // restore below something to do. The restore then sets the whole pattern again.
  o->SetGlobalPosition({9, 9, 9}, true, true);
  o->RestoreInitialTransform();
  EXPECT_TRUE(Near(*o->GetPosition(), {3, 0, 0}, 1e-6f));
  EXPECT_EQ(o->initialStateBits & 0x333, 0x333u);
  // A direct write leaves the bits set: the second restore does nothing.
  o->transforms[0].position = {7, 7, 7};
  o->RestoreInitialTransform();
  EXPECT_TRUE(Near(*o->GetPosition(), {7, 7, 7}, 1e-6f));
}

TEST_F(GameObjectTest, MovingAFatherMarksAttachedDescendantsOnceAndDerivesTheirWorld) {
  GameObject* father = Make({10, 0, 0});
  GameObject* child = Make({11, 0, 0});
  GameObject* grandchild = Make({11, 2, 0});
  GameObject* detached = Make({0, 5, 0});
  ASSERT_TRUE(child->SetFather(father));
  ASSERT_TRUE(grandchild->SetFather(child));
  ASSERT_TRUE(detached->SetFather(father));
  detached->link->linkFlags |= HierarchyLink::kDetached;
  // Make and SetFather have already touched these objects, so the lists and dirty masks are reset
  // to make the counts below reflect only the two moves that follow.
  WorldManager::Get().ClearObjectLists();
  for (GameObject* o : {father, child, grandchild, detached}) o->dirtyMask = 0;

  Matrix44 r = Rotation(0.5f);
  father->SetGlobalRotation(r, true, true);
  father->SetGlobalPosition({20, 0, 0}, true, true);
  EXPECT_TRUE(InDirtyList(father));
  EXPECT_TRUE(InDirtyList(child));
  EXPECT_TRUE(InDirtyList(grandchild));
  // The father moves twice, but it and its two attached descendants are listed once each; the
  // detached child is not listed.
  EXPECT_EQ(WorldManager::Get().dirtyObjects.Count(), 3u);
  EXPECT_NE(grandchild->statusFlags & GameObject::kStWorldDirty, 0u);
  EXPECT_EQ(detached->statusFlags & GameObject::kStWorldDirty, 0u);

  // World = local x child's world, and the child's world = local x father's world.
  ObjectTransform childWorld, expected;
  // The output comes first, then the local transform, then the father's world. The chain is
  // composed by hand from the top down, since the grandchild needs the child's new world and not
  // its old one.
  ObjectTransform::Mul(childWorld, *child->link->local, father->transforms[0]);
  ObjectTransform::Mul(expected, *grandchild->link->local, childWorld);
  EXPECT_TRUE(Near(*grandchild->GetPosition(), expected.position, 1e-4f));
  // Zero tolerance, because the detached child must keep its exact position and not a recomputed
  // one.
  EXPECT_TRUE(Near(*detached->GetPosition(), {0, 5, 0}, 0.0f));
}

TEST_F(GameObjectTest, ChildListKeepsOneEntryAndIsFreedWithItsLastChild) {
  GameObject* father = Make({0, 0, 0});
  GameObject* child = Make({1, 0, 0});
  ASSERT_TRUE(child->SetFather(father));
  // SetFather has already listed the child, so this second add must change nothing.
  father->AddChild(child);
  EXPECT_EQ(father->ChildCount(), 1u);
  father->RemoveChild(child);
  // Removing the last child frees the list itself and also clears the child's father, so code that
  // reads children must allow for null.
  EXPECT_EQ(father->children, nullptr);
  EXPECT_EQ(father->ChildCount(), 0u);
  EXPECT_EQ(child->GetFather(), nullptr);
  // Five children grow the list past its first four entries.
  for (int i = 0; i < 5; ++i) father->AddChild(Make({0, 0, 0}));
  EXPECT_EQ(father->ChildCount(), 5u);
}

TEST_F(GameObjectTest, FathersThatWouldCloseACycleAreRefused) {
  GameObject* a = Make({0, 0, 0});
  GameObject* b = Make({1, 0, 0});
  GameObject* c = Make({2, 0, 0});
  ASSERT_TRUE(b->SetFather(a));
  ASSERT_TRUE(c->SetFather(b));
  // c already descends from a through b, so accepting it as a's father would close a loop that any
  // walk up the fathers could not leave.
  EXPECT_FALSE(a->SetFather(c));
  EXPECT_FALSE(a->SetFather(a));
  EXPECT_EQ(a->GetFather(), nullptr);
  EXPECT_FALSE(b->SetFather(c));
  EXPECT_EQ(b->GetFather(), a);  // the previous father stays
  EXPECT_FALSE(a->CreateLink(c, c));
  // A moved father no longer recurses: the chain reads up to date.
  a->SetGlobalPosition({5, 0, 0}, true, true);
  // a moves from 0 to 5 and c keeps its offset of 2 from it, hence 7.
  EXPECT_TRUE(Near(*c->GetPosition(), {7, 0, 0}, 1e-5f));
}

TEST_F(GameObjectTest, ReadLinkTakesTheFatherKeyAndFlagsInTheStreamsByteOrder) {
  for (bool swap : {false, true}) {
    // The first word says that a link follows, then come the father's key and the link flags.
    u32 words[3] = {1, 0x00200050, HierarchyLink::kDetached};
    if (swap)
      for (u32& w : words) w = __builtin_bswap32(w);
    MemoryStream stream(words, sizeof(words));
    StreamReader reader(&stream, swap);
    GameObject* o = Make({0, 0, 0});
    ASSERT_TRUE(o->ReadLink(reader));
    ASSERT_NE(o->link, nullptr);
    EXPECT_EQ(o->link->initialFatherKey, 0x00200050u);
    EXPECT_EQ(o->link->linkFlags, HierarchyLink::kDetached);
    // The bone index is not among the three words, so it must hold its default of -1.
    EXPECT_EQ(o->link->boneIndex, -1);
  }
  // A first word of 0 means no link. The stream holds just these four bytes, so ReadLink must stop
  // there and still report success.
  u32 absent = 0;
  MemoryStream stream(&absent, 4);
  StreamReader reader(&stream, false);
  GameObject* o = Make({0, 0, 0});
  EXPECT_TRUE(o->ReadLink(reader));
  EXPECT_EQ(o->link, nullptr);
}

TEST_F(GameObjectTest, SortFathersFirstOrdersDropsAndBreaksCycles) {
  GameObject* f = Make({0, 0, 0});
  GameObject* c = Make({0, 0, 0});
  GameObject* g = Make({0, 0, 0});
  GameObject* orphan = Make({0, 0, 0});
  GameObject* absent = Make({0, 0, 0});
  GameObject* x = Make({0, 0, 0});
  GameObject* y = Make({0, 0, 0});
  ASSERT_TRUE(c->CreateLink(f, f));
  ASSERT_TRUE(g->CreateLink(c, c));
  // The absent object is not in the array passed to the sort, so the orphan's father cannot be
  // placed and the orphan is dropped.
  ASSERT_TRUE(orphan->CreateLink(absent, absent));
  ASSERT_TRUE(x->CreateLink(nullptr, nullptr));
  ASSERT_TRUE(y->CreateLink(x, nullptr));
  // Written straight into the link, because CreateLink refuses a father that would close a cycle.
  x->link->initialFather = y;  // a cycle as a file could hold it
  // Children stand before their fathers on purpose: g before c before f, the reverse of the order
  // required afterwards.
  GameObject* objects[] = {g, orphan, c, x, y, f};
  u16 values[] = {1, 2, 3, 4, 5, 6};
  u32 count = 6;
  // The count goes in as 6 and comes back as 5; entries beyond it are no longer meaningful.
  GameObject::SortFathersFirst(objects, values, count);
  ASSERT_EQ(count, 5u);
  auto position = [&](GameObject* o) {
    for (u32 i = 0; i < count; ++i)
      if (objects[i] == o) return static_cast<int>(i);
    return -1;
  };
  EXPECT_EQ(position(orphan), -1);
  EXPECT_LT(position(f), position(c));
  EXPECT_LT(position(c), position(g));
  EXPECT_GE(position(x), 0);
  EXPECT_GE(position(y), 0);
  // The cycle is broken by taking the initial father from one of the two. Which one loses it is
  // left open, and both objects stay in the list.
  EXPECT_TRUE(!x->GetInitialFather() || !y->GetInitialFather());
  // The values move along with their objects: g started with 1 and f with 6, and they must still
  // carry these in their new places.
  for (u32 i = 0; i < count; ++i) EXPECT_EQ(values[i], objects[i] == g ? 1 : objects[i] == f ? 6 : values[i]);
}

TEST_F(GameObjectTest, WorldLimitsTakeApplyControlFromMovedObjects) {
  struct Case {
    Vector3 position;
    // The limits are inclusive: z of 2000 and y of -10000 keep apply control, while half a unit
    // beyond the limit on x or z loses it.
    bool keeps;
  } cases[] = {{{10000.5f, 0, 0}, false}, {{0, 0, 2000.0f}, true}, {{0, -10000.0f, -2000.0f}, true},
               {{0, 0, -2000.5f}, false}};
  for (const Case& c : cases) {
    GameObject* o = Make({0, 0, 0});
    o->controlFlags |= GameObject::kCtlReportsMoves | GameObject::kCtlApply;
    o->UpdateApplyState();
    ASSERT_TRUE(o->IsApplied());
    o->SetGlobalPosition(c.position, true, true);
    EXPECT_NE(o->statusFlags & GameObject::kStMoved, 0u);
    // The setter only marks the object as moved. The limits are applied here, and the mark is
    // cleared so that the object can be reported again.
    WorldManager::Get().ProcessMovedObjects();
    EXPECT_EQ(o->IsApplied(), c.keeps);
    EXPECT_EQ(o->statusFlags & GameObject::kStMoved, 0u);
  }
}

TEST_F(GameObjectTest, BoundsWithoutModifiers) {
  GameObject* o = Make({1, 2, 3});
  mth::Bounds box;
  o->GetGlobalBoundingBox(box, 0);
  // Without modifiers the global box reaches 0.1 to either side of the position, so x = 1 gives
  // 0.9 to 1.1. The local volume below uses 0.2 around the origin.
  EXPECT_TRUE(Near(box.min, {0.9f, 1.9f, 2.9f}, 1e-6f));
  EXPECT_TRUE(Near(box.max, {1.1f, 2.1f, 3.1f}, 1e-6f));
  o->GetLocalBoundingVolume(box);
  EXPECT_TRUE(Near(box.min, {-0.2f, -0.2f, -0.2f}, 0.0f));
  EXPECT_TRUE(Near(box.max, {0.2f, 0.2f, 0.2f}, 0.0f));
}

TEST_F(GameObjectTest, EffectiveStatesFollowGroupAndAttachmentChains) {
  world::GetSeams().soundNotify = [](u32 kind, GameObject* o, u32) { g_SoundLog.push_back({kind, o}); };
  GameObject* owner = Make({0, 0, 0});
  GameObject* member = Make({0, 0, 0});
  FakeGroup group;
  owner->InsertModifier(&group);
  RecordingModifier recorder;
  member->InsertModifier(&recorder);
  GameObject::AddToGroup(&group, member, -1);
  ASSERT_EQ(member->ownerGroup, &group);

  // New objects start with apply control and effective apply on.
  ASSERT_TRUE(member->IsApplied());
  group.flags &= ~Modifier::kActiveApply;
  member->UpdateApplyState();
  EXPECT_FALSE(member->IsApplied());
  group.flags |= Modifier::kActiveApply;
  // The group is active again but its owner is now off, so the member must stay off: both have to
  // be on.
  owner->SetApplyControl(false);
  member->UpdateApplyState();
  EXPECT_FALSE(member->IsApplied());
  owner->SetApplyControl(true);
  member->UpdateApplyState();
  EXPECT_TRUE(member->IsApplied());
  ASSERT_EQ(g_SoundLog.size(), 4u);  // member off, owner off, owner on, member on
  EXPECT_EQ(g_SoundLog[0], std::make_pair(world::kSoundApplyOff, member));
  EXPECT_EQ(g_SoundLog[3], std::make_pair(world::kSoundApplyOn, member));
  // Three updates ran but only two changed the effective state, so the modifier is told once off
  // and once on.
  EXPECT_EQ(recorder.calls, (std::vector<int>{-1, 1}));

  member->SetSuspended(false);
  member->SetSuspended(true);
  EXPECT_EQ(g_SoundLog[g_SoundLog.size() - 2].first, world::kSoundSuspended);
  EXPECT_EQ(g_SoundLog.back().first, world::kSoundResumed);

  // An attached child follows its carrier's effective apply.
  GameObject* carrier = Make({0, 0, 0});
  GameObject* child = Make({0, 0, 0});
  // Stands in for a real attachment; both the pointer and the status flag are set by hand to make
  // the child follow its carrier.
  AttachmentInfo info = {carrier, nullptr, nullptr};
  child->attachment = &info;
  child->statusFlags |= GameObject::kStAttachedChild;
  carrier->SetApplyControl(false);
  child->UpdateApplyState();
  EXPECT_FALSE(child->IsApplied());
  carrier->SetApplyControl(true);
  child->UpdateApplyState();
  EXPECT_TRUE(child->IsApplied());

  // Render state: render control 0x20 is on by default.
  child->UpdateRenderState();
  EXPECT_TRUE(child->controlFlags & GameObject::kCtlRenderState);
  // The attachment info is a local of this test, so the child must let go of it before TearDown
  // deletes the child.
  child->attachment = nullptr;
}

TEST_F(GameObjectTest, SetControlFlagsWithoutTheRendererLockBecomesACommandRecord) {
  GameObject* o = Make({0, 0, 0});
  world::GetSeams().rendererThreaded = [] { return true; };
  world::GetSeams().holdsRendererLock = [] { return false; };
  // The first argument sets bits and the second clears them. With a threaded renderer and no lock
  // held, the flags stay as they are and one record is queued.
  o->SetControlFlags(0x4000, 0x20);
  EXPECT_EQ(o->controlFlags, 0xC7Cu);
  EXPECT_EQ(WorldManager::Get().commandBuffer.Used(), sizeof(GameObject::PropertyRecord));
  WorldManager::Get().commandBuffer.ExecuteAll();
  // Gives 0x4C1C: 0x4000 is added, 0x20 is cleared as asked, and the render state 0x40 goes with
  // it.
  EXPECT_EQ(o->controlFlags, (0xC7Cu | 0x4000u) & ~0x60u);  // render state follows render control
  WorldManager::Get().commandBuffer.Reset(false);
  world::GetSeams().holdsRendererLock = [] { return true; };
  // With the lock held the change is made at once and nothing is queued. Setting 0x20 brings 0x40
  // back, so the flags return to 0xC7C.
  o->SetControlFlags(0x20, 0x4000);
  EXPECT_EQ(WorldManager::Get().commandBuffer.Used(), 0u);
  EXPECT_EQ(o->controlFlags, 0xC7Cu);
}

// Nests two groups: outer's group holds inner, and inner's group holds leaf. Adding leaf to an
// unrelated group climbs from leaf to inner to outer and adds outer, so the nesting stays whole.
TEST_F(GameObjectTest, AddToGroupTakesTopMostOwnersAndIgnoresNestedMembers) {
  GameObject* outer = Make({0, 0, 0});
  GameObject* inner = Make({0, 0, 0});
  GameObject* leaf = Make({0, 0, 0});
  FakeGroup outerGroup, innerGroup, other;
  outer->InsertModifier(&outerGroup);
  inner->InsertModifier(&innerGroup);
  GameObject::AddToGroup(&outerGroup, inner, -1);
  GameObject::AddToGroup(&innerGroup, leaf, -1);
  // leaf already belongs to outerGroup through innerGroup.
  GameObject::AddToGroup(&outerGroup, leaf, -1);
  EXPECT_EQ(outerGroup.MemberCount(), 1u);
  EXPECT_EQ(leaf->ownerGroup, &innerGroup);

  GameObject* third = Make({0, 0, 0});
  third->InsertModifier(&other);
  GameObject::AddToGroup(&other, leaf, -1);
  ASSERT_EQ(other.MemberCount(), 1u);
  EXPECT_EQ(other.Member(0), outer);  // the top-most owner joins
  // A group's own owner cannot join it.
  GameObject::AddToGroup(&outerGroup, outer, -1);
  EXPECT_EQ(outerGroup.MemberCount(), 1u);

  PointerArray all;
  // Descends through nested groups and leaves out the starting object, so third itself is not
  // counted.
  GameObject::CollectGroupMembers(third, all, 0);
  EXPECT_EQ(all.Count(), 3u);  // outer, inner, leaf
  EXPECT_TRUE(GameObject::IsGroupRelated(leaf));
}

TEST_F(GameObjectTest, WeakHoldersSeeTheObjectGone) {
  // Created with new and not Make, because the test deletes it and TearDown would delete it again.
  GameObject* o = new GameObject;
  ObjectHandle* h = nullptr;
  // Takes a weak reference for the caller, which keeps the handle's memory valid after the object
  // is gone.
  o->GetHandle(&h);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->IsAlive());
  delete o;
  EXPECT_EQ(h->strong.load(), 0);
  EXPECT_EQ(h->weak.load(), 1);
  // Gives up the last reference, so the handle must not be used after this line.
  h->ReleaseWeak();
}

TEST_F(GameObjectTest, ReferencesResolveToShellsOnlyInTheReferenceRange) {
  MapPreloader preloader;
  loa::SetInterface(&preloader);
  // References are 32-bit slots that hold a key and are rewritten in place when resolved. Two
  // slots with the same key must end up with the same shell and the same value.
  u32 slot1 = 0x00200010, slot2 = 0x00200010;
  GameObject* shell = GameObject::ResolveReference(&slot1, "test");
  ASSERT_NE(shell, nullptr);
  EXPECT_TRUE(shell->IsEmptyShell());
  EXPECT_EQ(GameObject::ResolveReference(&slot2, "test"), shell);
  EXPECT_EQ(slot1, slot2);
  // Resolving the key twice creates one shell, because the second call finds the first one
  // registered. TearDown frees it from this list.
  EXPECT_EQ(WorldManager::Get().releasedObjects.Count(), 1u);

  u32 above = 0x00300010, none = 0;
  EXPECT_EQ(GameObject::ResolveReference(&above, "test"), nullptr);
  // A key that cannot be resolved has its slot set to 0, so the raw key is not left behind to be
  // taken for a resolved reference.
  EXPECT_EQ(above, 0u);
  EXPECT_EQ(preloader.objects.count(0x00300010), 0u);
  EXPECT_EQ(GameObject::ResolveReference(&none, "test"), nullptr);
  EXPECT_EQ(none, 0u);

  // A father key resolved by InitFather; a shell father is a detached father until filled.
  GameObject* child = Make({1, 2, 3});
  ASSERT_TRUE(child->CreateLink(nullptr, nullptr));
  child->link->initialFatherKey = 0x00200010;
  child->InitFather();
  EXPECT_EQ(child->GetFather(), shell);
  EXPECT_EQ(shell->ChildCount(), 1u);
  EXPECT_TRUE(Near(*child->GetPosition(), {1, 2, 3}, 0.0f));
  shell->RemoveChild(child);

  // A key naming a descendant leaves the father null.
  GameObject* father = Make({0, 0, 0});
  GameObject* son = Make({0, 0, 0});
  ASSERT_TRUE(son->SetFather(father));
  // The father's own son is registered under the key that the father's link names, so InitFather
  // finds an object but has to refuse it as a cycle.
  preloader.objects[0x00200020] = son;
  ASSERT_TRUE(father->CreateLink(nullptr, nullptr));
  father->link->initialFatherKey = 0x00200020;
  father->InitFather();
  EXPECT_EQ(father->GetFather(), nullptr);
}

TEST_F(GameObjectTest, RemappedKeysResolveToThePartnersObject) {
  // A SwapRef file: a 32-byte header whose second word is the payload size, then the pair.
  FakeBigFiles files;
  std::vector<u8> bytes(32, 0);
  const u32 payload = 8, pair[2] = {0x00200030, 0x00200040};
  std::memcpy(&bytes[4], &payload, 4);
  bytes.insert(bytes.end(), reinterpret_cast<const u8*>(pair), reinterpret_cast<const u8*>(pair) + 8);
  files.files[0x600] = bytes;
  // The loader has to exist before the file can be read into its remap table.
  ASSERT_TRUE(loa::Init());
  big::SetInterface(&files);
  loa::Implementation().LoadSwapRef(0x600);
  ASSERT_EQ(loa::RemapKey(0x00200030), 0x00200040u);

  MapPreloader preloader;
  loa::SetInterface(&preloader);
  GameObject* partner = Make({0, 0, 0});
  preloader.objects[0x00200040] = partner;
  u32 slot = 0x00200030;
  // Only the partner is registered, and the original key lies in the range where shells are
  // created. Looking it up before remapping would therefore return a new shell.
  EXPECT_EQ(GameObject::ResolveReference(&slot, "Hierarchy init father"), partner);
  EXPECT_EQ(WorldManager::Get().releasedObjects.Count(), 0u);  // no shell under the original key
  // The big-file interface points to a local of this test and TearDown does not reset it, so it is
  // cleared here.
  big::SetInterface(nullptr);
  loa::Shutdown();
}

TEST(Modifier, ReinitActivatesRequestedStatesOnAnActiveOwner) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  GameObject* o = new GameObject;
  o->controlFlags |= GameObject::kCtlApplyState | GameObject::kCtlRenderState;
  RecordingModifier m;
  o->InsertModifier(&m);
  // 0x5 holds the two request bits; the matching active bits are 0xA, which Reinit sets because
  // the owner has both states on.
  m.flags = 0x5;
  m.Reinit();
  EXPECT_EQ(m.flags & 0xA, 0xAu);
  EXPECT_EQ(m.calls, (std::vector<int>{1, 2}));
  // A world-level modifier gets them whatever its owner.
  RecordingModifier w;
  w.flags = 0x5 | Modifier::kWorldLevel;
  w.Reinit();
  EXPECT_EQ(w.calls, (std::vector<int>{1, 2}));
  o->RemoveModifier(&m);
  delete o;
}

TEST(Modifier, CallbacksMarkedDuringAWalkAreFreedOnTheNext) {
  Modifier m;
  // Static so that the lambda, which captures nothing, can count its calls. It is set back to 0
  // because a static keeps its value if the test is repeated in one process.
  static int calls = 0;
  calls = 0;
  m.AddCallback(
      [](ModifierCallback* node, void*) {
        ++calls;
        // Marks the node instead of freeing it, because the walk is still standing on it. The
        // first walk leaves it in the list; the second skips it, so the count stays 1, and frees
        // it.
        Modifier::MarkCallbackDeleted(node);
      },
      Modifier::kEventBeforeApply, nullptr, nullptr, nullptr, nullptr, 0);
  m.CallCallbacks(Modifier::kEventBeforeApply, nullptr);
  ASSERT_NE(m.Callbacks(), nullptr);
  m.CallCallbacks(Modifier::kEventBeforeApply, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(m.Callbacks(), nullptr);
}

TEST(Modifier, TypeCacheAndTypeFlags) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  GameObject* o = new GameObject;
  RecordingModifier mods[6];
  for (u32 i = 0; i < 6; ++i) {
    mods[i].typeIndex = 20 + i;
    o->InsertModifier(&mods[i]);
  }
  // Asks for a second modifier of type 20 when there is one, so the answer is null although the
  // type is present.
  EXPECT_EQ(o->GetModifier(20, 1), nullptr);
  EXPECT_EQ(o->GetModifier(99, 0), nullptr);
  EXPECT_EQ(o->TypeCacheCount(), 1u);
  for (u32 t = 21; t < 26; ++t) EXPECT_EQ(o->GetModifier(t, 0), &mods[t - 20]);
  // Five types were found but the cache holds four, so the lookups must stay right after older
  // entries are pushed out.
  EXPECT_EQ(o->TypeCacheCount(), 4u);
  o->RemoveModifier(&mods[5]);
  // Removing one modifier empties the whole cache, since a cached pointer to it would otherwise
  // still be handed out.
  EXPECT_EQ(o->TypeCacheCount(), 0u);

  mods[0].typeFlags = 0x10000001;
  EXPECT_EQ(o->CollectModifierTypeFlags(), 0x10000001u);
  mods[1].typeFlags = 0x1;
  // Not a plain OR: a modifier with flags but without 0x10000000 takes that bit out of the result.
  // Modifiers with no flags at all did not, as the check above shows.
  EXPECT_EQ(o->CollectModifierTypeFlags(), 0x1u);
  // Stops at 5 because the sixth modifier was already removed above.
  for (u32 i = 0; i < 5; ++i) o->RemoveModifier(&mods[i]);
  delete o;
}

}  // namespace
