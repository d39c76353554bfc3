/*
 * Checks how WorldManager filters subjects and casts rays through objects and their modifiers.
 * Filter tests build a small ObjectFilter with AddFilterCondition and compare the answer of the
 * group's test function with a table. Ray tests put fake modifiers on objects, cast, then read a
 * shared log to see which modifiers were called and in what order, and read the RayQuery for the
 * hit and the cached modifier. The manager is one shared instance, so its object list and its
 * default and collision filters are state that the fixture has to empty around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/containers/pointerarray.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/objectfilter.h"
#include "engine/world/shapeset.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "keel/memory/ref32.h"

using mth::Vector3;

namespace {

constexpr u32 kTypeA = 30, kTypeB = 31, kTypeC = 32;

// A modifier whose ray cast answers `hits` and records, in a shared log, that it was cast.
class CastModifier : public Modifier {
 public:
  // The type index is a base class member, so it is set in the body rather than in the initialiser
  // list. A null log is allowed and means the casts are not recorded.
  CastModifier(u32 type, bool hits, std::vector<CastModifier*>* log) : m_Hits(hits), m_Log(log) { typeIndex = type; }
  // Logs before it answers, so a miss is recorded as well as a hit. On a miss the query is left
  // untouched; on a hit just the element is written, which is where the 7 expected in
  // cachedElement comes from.
  u32 RayCast(void*, void*, void* query, void*) override {
    if (m_Log) m_Log->push_back(this);
    if (m_Hits) static_cast<RayQuery*>(query)->element = element;
    return m_Hits ? 1 : 0;
  }
  // Accepts one triple, 1, 2, 3, so a test can tell whether all three parameters of a condition
  // arrive and in the right order.
  bool TestMask(u32 a, u32 b, u32 c) override { return a == 1 && b == 2 && c == 3; }
  // Bit 0 of the flag asks for the memory to be released too. The base runs first, because nothing
  // of the object may be touched after the delete.
  void Destroy(u32 flag) override {
    Modifier::Destroy(flag);
    if (flag & 1) delete this;
  }
  s32 element = 7;

 private:
  bool m_Hits;
  // Not owned: it points at the fixture's log, or is null for the modifiers that Make inserts.
  std::vector<CastModifier*>* m_Log;
};

class FilterTest : public ::testing::Test {
 protected:
  // Puts the shared manager into a known state: pools present, seams at their defaults, and both
  // built-in filters empty, so conditions added by an earlier test cannot change the answers here.
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    world::GetSeams() = {};
    WorldManager& m = WorldManager::Get();
    m.ClearFilter(nullptr);
    m.ClearFilter(&m.collisionFilter);
    // Zeroed counts make every group empty, which is the state that accepts any subject.
    std::memset(&m_Filter, 0, sizeof(m_Filter));
  }
  // Modifiers are destroyed before the object that holds them. The world list still holds the
  // deleted objects' addresses until it is freed, so nothing may walk it between the loop and
  // Free.
  void TearDown() override {
    for (GameObject* o : m_Objects) {
      o->DestroyModifiers();
      delete o;
    }
    m_World.Free();
    WorldManager& m = WorldManager::Get();
    m.ClearFilter(nullptr);
    m.ClearFilter(&m.collisionFilter);
  }
  // Builds an object with one silent, missing modifier for each type, in the order given, so
  // ModifierAt(0) has the first type. The fixture keeps the object for TearDown whether or not it
  // joins the world.
  GameObject* Make(std::initializer_list<u32> types, bool inWorld = true) {
    auto* o = new GameObject;
    EXPECT_NE(o, nullptr);
    m_Objects.push_back(o);
    for (u32 t : types) o->InsertModifier(new CastModifier(t, false, nullptr));
    if (inWorld) m_World.Append(o);
    return o;
  }
  // Adds a logging modifier. Modifiers are expected to be cast in the order they were added, so
  // the order of these calls decides the expected logs.
  CastModifier* AddCaster(GameObject* o, u32 type, bool hits) {
    auto* m = new CastModifier(type, hits, &m_Log);
    o->InsertModifier(m);
    return m;
  }
  // Always initialises with reset, so the query starts with no cached modifier. Tests that need
  // the cache to survive call InitRayQuery themselves with false.
  RayQuery Query(u32 flags) {
    RayQuery q;
    WorldManager::Get().InitRayQuery(&q, flags, &m_Direction, true);
    return q;
  }
  bool Cast(RayQuery& q, ObjectFilter* filter = nullptr) {
    return WorldManager::Get().RayCastObjects(m_Origin, m_Direction, &q, filter);
  }

  ObjectFilter m_Filter;
  // A reference to the manager's own list, so an Append here is what puts an object in front of
  // RayCastObjects.
  PointerArray& m_World = WorldManager::Get().objects;  // the objects in the world
  std::vector<GameObject*> m_Objects;
  std::vector<CastModifier*> m_Log;
  // The ray runs from z = 10 to z = -10, a length of 20. The fake modifiers ignore both vectors
  // and answer by their hit setting alone.
  Vector3 m_Origin = {0, 0, 10};
  Vector3 m_Direction = {0, 0, -20};
};

// --- Conditions --------------------------------------------------------------------------------

TEST_F(FilterTest, AnEmptyFilterAcceptsEverySubject) {
  WorldManager& m = WorldManager::Get();
  GameObject* o = Make({kTypeA});
  const u16 word = 0;
  EXPECT_TRUE(m.TestFilter(o, &m_Filter));
  EXPECT_TRUE(m.TestModifierFilter(o->ModifierAt(0), &m_Filter));
  EXPECT_TRUE(m.TestSurfaceFilter(&word, &m_Filter));
  EXPECT_TRUE(m.TestElementFilter(0, &m_Filter));
  EXPECT_TRUE(m.TestFilter(o, nullptr));  // the default filter starts empty
}

TEST_F(FilterTest, MaskConditionsReadTheirWordWithMinusOneMeaningAny) {
  // Kind 0x50000 needs a bit shared with p1 and none shared with p2: word 6 passes for p1 = 4,
  // since 6 & 4 = 4, but fails once p2 = 2, since 6 & 2 = 2. With p1 = 0 no bit can match, so it
  // fails, while 0xFFFFFFFF passes even a zero word. Kind 0x60000 is stricter: 4 against word 6
  // fails although they share a bit.
  struct Case {
    u32 kind, p1, p2, word;
    bool passes;
  } cases[] = {
      {0x50000, 0xFFFFFFFF, 0, 0, true},  {0x50000, 0x4, 0, 0x6, true}, {0x50000, 0x4, 0, 0x2, false},
      {0x50000, 0x4, 0x2, 0x6, false},    {0x50000, 0, 0, 0x6, false},  {0x60000, 0x6, 0, 0x6, true},
      {0x60000, 0x4, 0, 0x6, false},      {0x70000, 0x8, 0, 0x8, true}, {0x80000, 0x8, 0x1, 0x9, false},
  };
  WorldManager& m = WorldManager::Get();
  GameObject* o = Make({});
  for (const Case& c : cases) {
    // A new filter for each row, because conditions of one group combine and an earlier row would
    // otherwise still count.
    ObjectFilter f = {};
    m.AddFilterCondition(c.kind, c.p1, c.p2, 0, 0, &f);
    // Just the word that the kind should read gets the value and the other two are zero, so a
    // match found in the wrong word cannot make a row pass.
    o->customBits = c.kind <= 0x60000 ? c.word : 0;
    o->statusFlags = c.kind == 0x70000 ? c.word : 0;
    o->controlFlags = c.kind == 0x80000 ? c.word : 0;
    EXPECT_EQ(m.TestFilter(o, &f), c.passes) << std::hex << c.kind << " " << c.p1 << " " << c.p2 << " " << c.word;
  }
}

TEST_F(FilterTest, TypeAndIdentityConditions) {
  WorldManager& m = WorldManager::Get();
  GameObject* both = Make({kTypeA, kTypeB});
  GameObject* onlyA = Make({kTypeA});
  GameObject* none = Make({kTypeC});
  // Condition parameters are 32 bits wide, so an object is named by its 32-bit reference instead
  // of a pointer.
  const u32 self = Keel::ToRef32(both);
  // Kind 0x10000 asks for type p1 and 0x20000 for p1 or p2, so B or C accepts the first and third
  // objects. 0xD0000 is the reverse of 0x10000, and 0xE0000 rejects just the object having both
  // types. 0x90000 and 0xA0000 reject the object named, the latter through p2. 0x40000 rejects all
  // three objects and 0x110000 accepts all three.
  struct Case {
    u32 kind, p1, p2;
    bool both, onlyA, none;
  } cases[] = {
      {0x10000, kTypeA, 0, true, true, false},      {0x20000, kTypeB, kTypeC, true, false, true},
      {0xD0000, kTypeA, 0, false, false, true},     {0xE0000, kTypeA, kTypeB, false, true, true},
      {0x90000, self, 0, false, true, true},        {0xA0000, 0, self, false, true, true},
      {0x40000, 1, 2, false, false, false},         {0x110000, kTypeA, 0, true, true, true},
  };
  for (const Case& c : cases) {
    ObjectFilter f = {};
    m.AddFilterCondition(c.kind, c.p1, c.p2, 3, 4, &f);
    EXPECT_EQ(m.TestFilter(both, &f), c.both) << std::hex << c.kind;
    EXPECT_EQ(m.TestFilter(onlyA, &f), c.onlyA) << std::hex << c.kind;
    EXPECT_EQ(m.TestFilter(none, &f), c.none) << std::hex << c.kind;
  }
  // Conditions of one group must all pass.
  ObjectFilter f = {};
  // Both objects have type A, so the first condition alone accepts both. The second takes out
  // onlyA by identity, which makes the pair pass for one object and fail for the other.
  m.AddFilterCondition(0x10000, kTypeA, 0, 0, 0, &f);
  m.AddFilterCondition(0x90000, Keel::ToRef32(onlyA), 0, 0, 0, &f);
  EXPECT_TRUE(m.TestFilter(both, &f));
  EXPECT_FALSE(m.TestFilter(onlyA, &f));
}

TEST_F(FilterTest, ModifierSurfaceAndElementGroups) {
  WorldManager& m = WorldManager::Get();
  GameObject* o = Make({kTypeA});
  Modifier* mod = o->ModifierAt(0);
  // The two 0x90001 rows depend on this id: 0xFFFFFFFF matches -1 and is rejected, while 0xFFFF
  // does not match and passes, so the comparison covers more than the low 16 bits.
  mod->id = -1;
  // Kind 0x50001 needs both the type and the modifier's own TestMask. The parameters 1, 2, 3 pass
  // for type A, a last parameter of 4 fails the mask, and type B fails although the mask would
  // accept it.
  struct Case {
    u32 kind, p1, p2, p3, p4;
    bool passes;
  } cases[] = {
      {0x10001, kTypeA, 0, 0, 0, true},     {0x20001, kTypeB, kTypeC, 0, 0, false},
      {0x50001, kTypeA, 1, 2, 3, true},     {0x50001, kTypeA, 1, 2, 4, false},
      {0x50001, kTypeB, 1, 2, 3, false},    {0x90001, 0xFFFF, 0, 0, 0, true},
      {0x90001, 0xFFFFFFFF, 0, 0, 0, false}, {0x70001, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    ObjectFilter f = {};
    m.AddFilterCondition(c.kind, c.p1, c.p2, c.p3, c.p4, &f);
    EXPECT_EQ(m.TestModifierFilter(mod, &f), c.passes) << std::hex << c.kind << " " << c.p1;
  }

  ObjectFilter surfaces = {};
  // Word 1 has bit 1 and lacks bit 2, so it passes. Word 3 has the excluded bit 2, and word 4
  // lacks the required bit 1, so both fail.
  m.AddFilterCondition(0x10002, 0x1, 0x2, 0, 0, &surfaces);
  m.AddFilterCondition(0x20002, 0x8, 0x1, 0, 0, &surfaces);  // unknown kinds pass
  const u16 one = 1, three = 3, four = 4;
  EXPECT_TRUE(m.TestSurfaceFilter(&one, &surfaces));
  EXPECT_FALSE(m.TestSurfaceFilter(&three, &surfaces));
  EXPECT_FALSE(m.TestSurfaceFilter(&four, &surfaces));

  // The element test reads the collision filter, whatever filter it is given.
  m.AddFilterCondition(0x10003, 0xFFFFFFFF, 0x4, 0, 0, &m.collisionFilter);
  // The filter passed in is empty and would accept 0x5. The rejection comes from the collision
  // filter, where 0x5 & 0x4 is not zero.
  EXPECT_TRUE(m.TestElementFilter(0x1, &m_Filter));
  EXPECT_FALSE(m.TestElementFilter(0x5, &m_Filter));
  // Without this the earlier condition would stay in the group and both would have to pass.
  m.ClearFilter(&m.collisionFilter);
  m.AddFilterCondition(0x10003, 0x2, 0, 0, 0, &m.collisionFilter);
  EXPECT_FALSE(m.TestElementFilter(0x1, nullptr));
  EXPECT_TRUE(m.TestElementFilter(0x3, nullptr));
}

TEST_F(FilterTest, AddingIsBoundedByGroupAndSlotCount) {
  WorldManager& m = WorldManager::Get();
  // The low half of the kind selects the group. There is no group 5, so the call has to leave all
  // counts at zero.
  m.AddFilterCondition(0x10005, 1, 2, 3, 4, &m_Filter);
  for (u32 n : m_Filter.counts) EXPECT_EQ(n, 0u);
  // Fills group 1 first, so that a write running past the end of group 0 would overwrite a known
  // condition, checked below through its kind and its p1 of 9.
  m.AddFilterCondition(0x10001, 9, 9, 9, 9, &m_Filter);
  // Values 0 to 15 take the sixteen slots, so the last one kept has p1 = 15 and the add with i =
  // 16 changes nothing.
  for (u32 i = 0; i < 17; ++i) m.AddFilterCondition(0x10000, i, 0, 0, 0, &m_Filter);
  // The seventeenth is refused instead of landing in group 1's first slot.
  EXPECT_EQ(m_Filter.counts[0], 16u);
  EXPECT_EQ(m_Filter.Group(0)[15].p1, 15u);
  EXPECT_EQ(m_Filter.counts[1], 1u);
  EXPECT_EQ(m_Filter.Group(1)[0].kind, 0x10001u);
  EXPECT_EQ(m_Filter.Group(1)[0].p1, 9u);

  // A null filter is the default filter; clearing resets the collision ray-cast type.
  m.AddFilterCondition(0x10000, kTypeA, 0, 0, 0, nullptr);
  EXPECT_EQ(m.defaultFilter.counts[0], 1u);
  // Any non-zero value serves: it shows that ClearFilter does the reset and that the field was not
  // merely zero already.
  m.collisionRayCastType = 3;
  EXPECT_EQ(m.ClearFilter(nullptr), 0u);
  EXPECT_EQ(m.defaultFilter.counts[0], 0u);
  EXPECT_EQ(m.collisionRayCastType, 0u);
}

TEST_F(FilterTest, CopyFilterReproducesEveryGroup) {
  WorldManager& m = WorldManager::Get();
  m.AddFilterCondition(0x10000, 1, 0, 0, 0, &m_Filter);
  m.AddFilterCondition(0x50000, 2, 3, 0, 0, &m_Filter);
  for (u32 i = 0; i < 3; ++i) m.AddFilterCondition(0x10001, 10 + i, 20 + i, 30, 40, &m_Filter);
  ObjectFilter copy;
  // Fills the target with a non-zero pattern, so the zero counts expected for groups 2 and up have
  // to be written by CopyFilter.
  std::memset(&copy, 0xCD, sizeof(copy));
  m.CopyFilter(&copy, &m_Filter);
  EXPECT_EQ(copy.counts[0], 2u);
  EXPECT_EQ(copy.counts[1], 3u);
  for (u32 g = 2; g < ObjectFilter::kGroupCount; ++g) EXPECT_EQ(copy.counts[g], 0u);
  // Compares just the slots in use, two here and three in group 1; what the copy leaves in the
  // slots beyond the count is not checked.
  EXPECT_EQ(std::memcmp(copy.Group(0), m_Filter.Group(0), 2 * sizeof(FilterCondition)), 0);
  EXPECT_EQ(std::memcmp(copy.Group(1), m_Filter.Group(1), 3 * sizeof(FilterCondition)), 0);
  // Copying a filter onto itself must keep it. A copy that cleared its target before reading the
  // source would lose the three conditions.
  m.CopyFilter(&m_Filter, &m_Filter);
  EXPECT_EQ(m_Filter.counts[1], 3u);
}

// --- Ray-query records -------------------------------------------------------------------------

TEST_F(FilterTest, RayQueryInitialisationKeepsTheCacheUnlessReset) {
  WorldManager& m = WorldManager::Get();
  GameObject* o = Make({kTypeA});
  RayQuery q;
  // A pattern in every byte shows which fields InitRayQuery writes. The cache fields are then
  // given real values, since they are expected to survive.
  std::memset(static_cast<void*>(&q), 0x5A, sizeof(q));
  q.cachedModifier = o->ModifierAt(0);
  q.cachedElement = 4;
  q.cachedTriangle = 5;
  // A 3-4-5 triangle, so the length computed from the direction is exactly 5.
  const Vector3 v = {3, 4, 0};
  m.InitRayQuery(&q, 0x3, &v, false);
  EXPECT_EQ(q.position.x, 0.0f);
  EXPECT_EQ(q.nextNormal.z, 0.0f);
  EXPECT_FLOAT_EQ(q.length, 5.0f);
  EXPECT_EQ(q.shape, -1);
  EXPECT_EQ(q.flags, 0x3u);
  EXPECT_EQ(q.element, -1);
  EXPECT_EQ(q.triangle, -1);
  EXPECT_EQ(q.gameMaterial, 0u);
  EXPECT_EQ(q.materialExtra, 0u);
  EXPECT_EQ(q.materialId, 0x5A5A5A5A);  // word 16 is left to the casts
  EXPECT_EQ(q.hitModifier.Get(), nullptr);
  EXPECT_EQ(q.cachedModifier.Get(), o->ModifierAt(0));
  EXPECT_EQ(q.cachedElement, 4);
  EXPECT_EQ(q.cachedTriangle, 5);
  // A null direction is accepted and gives length 0. With reset true the cached modifier, element
  // and triangle are cleared together.
  m.InitRayQuery(&q, 0, nullptr, true);
  EXPECT_EQ(q.length, 0.0f);
  EXPECT_EQ(q.cachedModifier.Get(), nullptr);
  EXPECT_EQ(q.cachedElement, -1);
  EXPECT_EQ(q.cachedTriangle, -1);
}

TEST_F(FilterTest, ReaperParametersGetTheirDefaultsButWordsSixToNine) {
  WorldManager& m = WorldManager::Get();
  ReaperCastParams p;
  std::memset(&p, 0x11, sizeof(p));
  EXPECT_EQ(m.InitReaperCastParams(&p), &p);
  // Reads the record as 32-bit words, so untouched words can be recognised by the fill pattern
  // 0x11111111.
  const u32* w = reinterpret_cast<const u32*>(&p);
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(w[i], 0u) << i;
  for (u32 i = 6; i < 10; ++i) EXPECT_EQ(w[i], 0x11111111u) << i;
  EXPECT_EQ(w[10], 0u);
  EXPECT_EQ(p.zMax, 0.5f);
  // Words 12 to 19 are four pairs, each an integer zero followed by the float -1.
  for (u32 i = 12; i < 20; i += 2) {
    EXPECT_EQ(w[i], 0u) << i;
    EXPECT_EQ(reinterpret_cast<const f32*>(w)[i + 1], -1.0f) << i;
  }
  EXPECT_EQ(p.startIndex, -1);
  EXPECT_EQ(p.maxSteps, 100);
  // An explicit null is returned as it is, unlike the call without an argument below, which fills
  // the manager's own record.
  EXPECT_EQ(m.InitReaperCastParams(nullptr), nullptr);
  m.reaperCastParams.maxSteps = 3;
  m.InitReaperCastParams();  // engine creation's form fills the manager's record
  EXPECT_EQ(m.reaperCastParams.maxSteps, 100);
}

TEST_F(FilterTest, AsyncCastHandlesCheckIndexAndGeneration) {
  WorldManager& m = WorldManager::Get();
  AsyncRayCastSlot* slot = nullptr;
  EXPECT_FALSE(m.GetAsyncCast(5, &slot));  // no table yet
  ASSERT_TRUE(m.PrepareEntryTable());
  // A handle holds the slot index in its low 12 bits and the generation above them, so generation
  // 7 and index 5 give 0x7005.
  m.GetAsyncCastSlots()[5].generation = 7;
  EXPECT_TRUE(m.GetAsyncCast(7u << 12 | 5, &slot));
  EXPECT_EQ(slot, &m.GetAsyncCastSlots()[5]);
  slot = nullptr;
  EXPECT_FALSE(m.GetAsyncCast(8u << 12 | 5, &slot));  // another generation: the slot is still stored
  EXPECT_EQ(slot, &m.GetAsyncCastSlots()[5]);
  slot = nullptr;
  // Index 128 is outside the table, so the pointer is not stored, in contrast to the wrong
  // generation above, which still stores the slot.
  EXPECT_FALSE(m.GetAsyncCast(7u << 12 | 128, &slot));
  EXPECT_EQ(slot, nullptr);
  // The handle is valid, but without a place to store the slot the answer is false.
  EXPECT_FALSE(m.GetAsyncCast(7u << 12 | 5, nullptr));
  // The first check of this test needs the manager to have no table, so the table must not outlive
  // the test.
  m.FreeEntryTable();
}

// --- Ray casts ---------------------------------------------------------------------------------

TEST_F(FilterTest, WorldCastWalksObjectsAndStopsAtTheFirstHitWhenAsked) {
  GameObject* a = Make({});
  GameObject* b = Make({});
  CastModifier* missA = AddCaster(a, kTypeA, false);
  CastModifier* hitA = AddCaster(a, kTypeB, true);
  CastModifier* hitB = AddCaster(b, kTypeA, true);
  m_World.Append(nullptr);  // null entries are skipped
  Make({}, true);           // so are objects without modifiers

  RayQuery q = Query(0);
  // Without the first-hit flag the walk goes on after hitA, and each later hit replaces the
  // earlier one in the query. That is why hitB ends up as both the hit and the cached modifier.
  EXPECT_TRUE(Cast(q));
  EXPECT_EQ(m_Log, (std::vector<CastModifier*>{missA, hitA, hitB}));
  EXPECT_EQ(q.hitModifier.Get(), hitB);
  EXPECT_EQ(q.cachedModifier.Get(), hitB);
  EXPECT_EQ(q.cachedElement, 7);
  EXPECT_EQ(q.materialId, -1);

  m_Log.clear();
  q = Query(RayQuery::kFirstHit);
  EXPECT_TRUE(Cast(q));
  EXPECT_EQ(m_Log, (std::vector<CastModifier*>{missA, hitA}));
  EXPECT_EQ(q.hitModifier.Get(), hitA);

  // Objects with control 0x10000 and objects the filter rejects are left out.
  m_Log.clear();
  a->controlFlags |= 0x10000;
  ObjectFilter onlyA = {};
  // This condition excludes b, and a is already out through its control bit, so no modifier may be
  // called.
  WorldManager::Get().AddFilterCondition(0x90000, Keel::ToRef32(b), 0, 0, 0, &onlyA);
  q = Query(0);
  EXPECT_FALSE(Cast(q, &onlyA));
  EXPECT_TRUE(m_Log.empty());
  EXPECT_EQ(q.hitModifier.Get(), nullptr);
  EXPECT_EQ(q.cachedModifier.Get(), nullptr);

  // The modifier group selects the modifiers cast.
  m_Log.clear();
  a->controlFlags &= ~0x10000u;
  ObjectFilter typeB = {};
  WorldManager::Get().AddFilterCondition(0x10001, kTypeB, 0, 0, 0, &typeB);
  q = Query(0);
  EXPECT_TRUE(Cast(q, &typeB));
  // missA and hitB are both of type A, so the filter removes them and hitA is the one call left.
  EXPECT_EQ(m_Log, (std::vector<CastModifier*>{hitA}));
}

TEST_F(FilterTest, TheCachedModifierIsTriedFirstAndRunTimeHitsAreNeverCached) {
  GameObject* a = Make({});
  GameObject* b = Make({});
  CastModifier* missA = AddCaster(a, kTypeA, false);
  CastModifier* hitB = AddCaster(b, kTypeA, true);
  RayQuery q = Query(RayQuery::kFirstHit);
  EXPECT_TRUE(Cast(q));
  EXPECT_EQ(q.cachedModifier.Get(), hitB);

  // A second cast with the record initialised without reset tries the last hit first.
  m_Log.clear();
  WorldManager::Get().InitRayQuery(&q, RayQuery::kFirstHit, &m_Direction, false);
  EXPECT_TRUE(Cast(q));
  // missA comes earlier in the world but is not called: the cached modifier hits and the first-hit
  // flag ends the cast there.
  EXPECT_EQ(m_Log, (std::vector<CastModifier*>{hitB}));
  EXPECT_EQ(q.hitModifier.Get(), hitB);

  // Hits on modifiers created or merged at run time, or on a duplicate's, leave the cache.
  struct Case {
    u32 modifierFlags, ownerStatus;
  } cases[] = {{Modifier::kRunTime, 0}, {Modifier::kMerged, 0}, {0, GameObject::kStDuplicate}};
  for (const Case& c : cases) {
    // Sets the whole flag word for each row, so the flag under test in one row does not carry over
    // into the next.
    hitB->flags = Modifier::kInitialFlags | c.modifierFlags;
    b->statusFlags = c.ownerStatus;
    // A new query has an empty cache, so a null cache after the hit means this cast did not store
    // it.
    q = Query(0);
    EXPECT_TRUE(Cast(q));
    EXPECT_EQ(q.hitModifier.Get(), hitB);
    EXPECT_EQ(q.cachedModifier.Get(), nullptr);
  }

  // A cached modifier destroyed since is neither called nor read.
  hitB->flags = Modifier::kInitialFlags;
  b->statusFlags = 0;
  q = Query(0);
  EXPECT_TRUE(Cast(q));
  // Taken off the object before it is destroyed. Destroy(1) frees the memory, and the object would
  // otherwise keep a pointer that TearDown uses again.
  b->RemoveModifier(hitB);
  hitB->Destroy(1);
  m_Log.clear();
  // No reset, so the query still refers to the destroyed modifier when the next two casts look at
  // its cache.
  WorldManager::Get().InitRayQuery(&q, 0, &m_Direction, false);
  EXPECT_FALSE(ShapeSet::RayCast(b, m_Origin, m_Direction, &q, nullptr));
  EXPECT_FALSE(Cast(q));
  EXPECT_EQ(m_Log, (std::vector<CastModifier*>{missA}));
}

TEST_F(FilterTest, ObjectCastTriesItsOwnCachedModifierThenTheFilteredOnes) {
  GameObject* a = Make({});
  GameObject* b = Make({});
  CastModifier* first = AddCaster(a, kTypeA, true);
  CastModifier* second = AddCaster(a, kTypeB, true);
  CastModifier* other = AddCaster(b, kTypeA, true);
  RayQuery q = Query(RayQuery::kFirstHit);
  // Set by hand, without an earlier cast. It stands second on the object, so a log holding it
  // alone proves it was tried ahead of the insertion order.
  q.cachedModifier = second;
  EXPECT_TRUE(ShapeSet::RayCast(a, m_Origin, m_Direction, &q, nullptr));
  EXPECT_EQ(m_Log, (std::vector<CastModifier*>{second}));
  EXPECT_EQ(q.hitModifier.Get(), second);

  // Another object's cached modifier is not tried; without flag bit 0 every modifier is.
  m_Log.clear();
  q = Query(0);
  q.cachedModifier = other;
  EXPECT_TRUE(ShapeSet::RayCast(a, m_Origin, m_Direction, &q, nullptr));
  EXPECT_EQ(m_Log, (std::vector<CastModifier*>{first, second}));
  EXPECT_EQ(q.cachedModifier.Get(), second);

  m_Log.clear();
  ObjectFilter typeB = {};
  // Neither modifier of this object has type C, so nothing is cast and the answer is false.
  WorldManager::Get().AddFilterCondition(0x10001, kTypeC, 0, 0, 0, &typeB);
  q = Query(0);
  EXPECT_FALSE(ShapeSet::RayCast(a, m_Origin, m_Direction, &q, &typeB));
  EXPECT_TRUE(m_Log.empty());
}

}  // namespace

namespace {

TEST_F(FilterTest, ObjectCastKeepsOrDropsItsCacheByTheHit) {
  // A second cast with one query tries the modifier that hit first before the others; the
  // cache was cleared before the others were cast.
  GameObject* a = Make({});
  // The miss is inserted before the hit, so a log without it later shows that the cache, not the
  // insertion order, chose the first modifier.
  CastModifier* miss = AddCaster(a, kTypeA, false);
  CastModifier* hit = AddCaster(a, kTypeB, true);
  RayQuery q = Query(RayQuery::kFirstHit);
  EXPECT_TRUE(ShapeSet::RayCast(a, m_Origin, m_Direction, &q, nullptr));
  EXPECT_EQ(q.cachedModifier.Get(), hit);
  EXPECT_EQ(q.cachedElement, 7);
  m_Log.clear();
  // (A new cast of the query clears its hit and keeps its cache.)
  WorldManager::Get().InitRayQuery(&q, RayQuery::kFirstHit, &m_Direction, false);
  EXPECT_TRUE(ShapeSet::RayCast(a, m_Origin, m_Direction, &q, nullptr));
  EXPECT_EQ(m_Log, (std::vector<CastModifier*>{hit}));

  // Another object's cached modifier is dropped: a miss leaves no cache at all.
  GameObject* b = Make({});
  CastModifier* other = AddCaster(b, kTypeA, false);
  m_Log.clear();
  // Without reset the query still caches the modifier that hit on the first object, which is not
  // one of b's.
  WorldManager::Get().InitRayQuery(&q, 0, &m_Direction, false);
  EXPECT_FALSE(ShapeSet::RayCast(b, m_Origin, m_Direction, &q, nullptr));
  EXPECT_EQ(m_Log, (std::vector<CastModifier*>{other}));
  EXPECT_EQ(q.cachedModifier.Get(), nullptr);
  EXPECT_EQ(q.cachedElement, -1);
  EXPECT_EQ(q.cachedTriangle, -1);

  // A hit on a modifier merged (0x10) or made at run time (0x100), or owned by a duplicate,
  // leaves the cache as the cast found it (here cleared by the cast itself).
  for (u32 kind = 0; kind < 3; ++kind) {
    q = Query(0);
    // This cached modifier belongs to the object being cast, so it is tried and misses. The cache
    // is cleared before the others run, and the hit that follows may not refill it.
    q.cachedModifier = miss;
    hit->flags = Modifier::kInitialFlags | (kind == 0 ? Modifier::kMerged : kind == 1 ? Modifier::kRunTime : 0u);
    a->statusFlags = kind == 2 ? GameObject::kStDuplicate : 0u;
    EXPECT_TRUE(ShapeSet::RayCast(a, m_Origin, m_Direction, &q, nullptr)) << kind;
    EXPECT_EQ(q.hitModifier.Get(), hit) << kind;
    EXPECT_EQ(q.cachedModifier.Get(), nullptr) << kind;
  }
  hit->flags = Modifier::kInitialFlags;
  a->statusFlags = 0;

  // An object without modifiers answers false to the cast and to the bounds.
  GameObject* empty = Make({});
  q = Query(0);
  EXPECT_FALSE(ShapeSet::RayCast(empty, m_Origin, m_Direction, &q, nullptr));
  // The 9s are a marker: a false answer has to leave the output boxes as they were.
  mth::Vector3 box[4] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
  EXPECT_FALSE(empty->GetModifierBounds(&box[0], &box[1], &box[2], &box[3]));
  EXPECT_EQ(box[0].x, 9.0f);
}

}  // namespace
