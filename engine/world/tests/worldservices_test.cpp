/*
 * Tests the world manager's services: sector counters and the objects they suspend, callbacks,
 * handles, registered variables, commands, view set-up and the version text. The fixture works on
 * the one manager of the process: it adds worlds and objects to the manager's own lists and
 * empties those lists again before it deletes them. Sector tests raise or lower counters, directly
 * or through a position query, and then look at the counters and at the suspended bit of the
 * objects. Callback tests follow a log of names, which shows who was called and in which order.
 * Records and modifiers often live on a test's stack, so they have to be unregistered before the
 * test returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_viewsettings.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "engine/base/memory/allocator.h"
#include "engine/types/renderparamblender.h"
#include "engine/world/gameobject.h"
#include "engine/world/handletable.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"

using mth::Vector3;

namespace {

// An object needs both bits before its sectors decide whether it is suspended. Without the first
// the sectors are not looked at; without the second the object counts as inactive and its
// suspended bit is left alone.
constexpr u32 kSectorTested = WorldManager::kCtlSectorTested;
constexpr u32 kApplied = GameObject::kCtlApplyState;

// Worlds that own a few sectors and objects in the world manager's list; everything is
// given back at the end so that other tests see an empty manager.
class WorldServices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager.CreatePools());
    world::GetSeams() = {};
    // Clears sector boxes and applied bytes of an earlier test, so that queries see only what this
    // one adds.
    RX3_SectorSystem::Reset(0, 256);
  }
  void TearDown() override {
    // The order matters from here on: the table and the lists let go of their pointers before the
    // worlds and objects behind them are deleted.
    for (World*& owner : manager.sectorTable) owner = nullptr;
    manager.worlds.Free();
    for (World* w : m_Worlds) delete w;
    manager.objects.Free();
    for (GameObject* o : m_Objects) delete o;
    manager.ClearCallbacks();
    manager.ClearVariables();
    manager.activeSectors.Clear();
    manager.noSectorApply = 0;
    manager.noSectorRender = 0;
    RX3_SectorSystem::Reset(0, 256);
  }
  // A world that owns the sectors named.
  World* Own(std::initializer_list<u32> sectors) {
    // The sector records must exist before a number can be used with Sector(). An empty list is
    // allowed and gives a world that is in the manager's list but owns no sector. A number owned
    // already passes to the new world.
    auto* w = new World;
    EXPECT_TRUE(w->CreateSectors());
    for (u32 s : sectors) manager.sectorTable[s] = w;
    EXPECT_TRUE(manager.worlds.Append(w));
    m_Worlds.push_back(w);
    return w;
  }
  // The sector must have an owner: the table entry is used without a check.
  SectorRecord& Sector(u32 s) { return *manager.sectorTable[s]->GetSector(s); }
  // An object in the world manager's list, sector-tested and applied, in the sectors.
  GameObject* Object(std::initializer_list<u16> sectors, bool suspended = false) {
    auto* o = new GameObject;
    EXPECT_NE(o, nullptr);
    o->controlFlags |= kSectorTested | kApplied;
    // Sectors are written straight into the object, without a query or a notification, and without
    // a check against the size of its array. Keep the lists short.
    for (u16 s : sectors) o->sectors[o->sectorCount++] = s;
    if (suspended) o->statusFlags |= GameObject::kStSuspended;
    manager.objects.Append(o);
    m_Objects.push_back(o);
    return o;
  }
  static bool Suspended(const GameObject* o) { return (o->statusFlags & GameObject::kStSuspended) != 0; }

  WorldManager& manager = WorldManager::Get();
  std::vector<World*> m_Worlds;
  std::vector<GameObject*> m_Objects;
};

// --- Construction ----------------------------------------------------------------------

TEST_F(WorldServices, ConstructionSetsTheStartValues) {
  // These are values from construction, so the test holds only while no earlier test in the
  // process leaves them changed.
  EXPECT_EQ(manager.loadStepBatchSize, 50u);
  EXPECT_EQ(manager.fixedStepMaxSteps, 4);
  for (s32 word : manager.viewWords) EXPECT_EQ(word, -1);
  EXPECT_EQ(manager.worldKey, GameObject::kNullKey);
  EXPECT_EQ(manager.currentKey, GameObject::kNullKey);
  ASSERT_TRUE(manager.loadingEvent.IsCreated());
  EXPECT_FALSE(manager.loadingEvent.IsSet());
  // manual reset: a set event stays set through a wait
  manager.loadingEvent.Set();
  // Asked twice on purpose: an event that resets itself could be used up by the first look and
  // read as not set by the second.
  EXPECT_TRUE(manager.loadingEvent.IsSet());
  EXPECT_TRUE(manager.loadingEvent.IsSet());
  manager.loadingEvent.Reset();
  EXPECT_TRUE(manager.worldLock.IsInitialized());
  EXPECT_TRUE(manager.loaderLock.IsInitialized());
}

// --- Sector counters ---------------------------------------------------------------------

TEST_F(WorldServices, AllSectorsMinusOneOnlyLowersCountersThatAreNotZero) {
  Own({3, 4, 5});
  Sector(4).applyCounter = 2;
  // 256 stands for all sectors. The counters 0, 2, 0 become 0, 1, 0, since a zero is not lowered;
  // adding 1 then raises each of them, to 1, 2, 1.
  manager.AddSectorApply(256, -1);
  EXPECT_EQ(Sector(3).applyCounter, 0);
  EXPECT_EQ(Sector(4).applyCounter, 1);
  EXPECT_EQ(Sector(5).applyCounter, 0);
  manager.AddSectorApply(256, 1);
  EXPECT_EQ(Sector(3).applyCounter, 1);
  EXPECT_EQ(Sector(4).applyCounter, 2);
  EXPECT_EQ(Sector(5).applyCounter, 1);
  EXPECT_EQ(manager.GetSectorApplyCounter(9), 0);  // no owner
}

TEST_F(WorldServices, ListBSectorsMoveWithTheirSector) {
  World* w = Own({3, 4, 5});
  // listB: an owned sector, an empty entry, a sector nobody owns, a number beyond 255
  Sector(3).listB[0] = 4;
  Sector(3).listB[2] = 9;
  Sector(3).listB[3] = 300;
  // Entry 1 of listB stays 0, the empty entry. Were it taken as a sector number, the counter of
  // sector 0 would rise, which is checked below.
  w->GetSector(0)->applyCounter = 0;
  manager.AddSectorApply(3, 2);
  EXPECT_EQ(Sector(3).applyCounter, 2);
  // Sector 4 gets the same 2 because sector 3 lists it. Sector 5 belongs to the same world but is
  // not listed, so it stays at 0.
  EXPECT_EQ(Sector(4).applyCounter, 2);
  EXPECT_EQ(Sector(5).applyCounter, 0);
  EXPECT_EQ(w->GetSector(0)->applyCounter, 0);
  // sector 0 and numbers past 256 do nothing; an unowned sector neither
  manager.AddSectorApply(0, 5);
  manager.AddSectorApply(257, 5);
  manager.AddSectorApply(9, 5);
  EXPECT_EQ(Sector(3).applyCounter, 2);
  EXPECT_EQ(Sector(4).applyCounter, 2);
  EXPECT_EQ(Sector(5).applyCounter, 0);
}

// A collision map whose downward cast hits at a height with a material id (the query's
// position and material id).
class FakeCollisionMap : public Modifier {
 public:
  FakeCollisionMap(f32 z, s32 sector) : m_Z(z), m_Sector(sector) {}
  // Plays the part of a world's collision map: it checks how the manager set up the cast and then
  // reports a hit straight below the origin, at its own height.
  u32 RayCast(void* origin, void* direction, void* query, void*) override {
    const f32* o = static_cast<f32*>(origin);
    const f32* d = static_cast<f32*>(direction);
    EXPECT_EQ(d[2], -1.0f);
    // only collision maps, with no object filter, during the cast
    EXPECT_EQ(WorldManager::Get().collisionRayCastType, 1);
    // The manager empties the caller's filter for the cast. A count left standing could hide
    // objects from a search that has to see the map alone.
    for (u32 count : WorldManager::Get().defaultFilter.counts) EXPECT_EQ(count, 0u);
    auto* words = static_cast<u32*>(query);
    f32 length;
    // Word 9 of the query is the ray's length. It must be practically unlimited, or a map far
    // below the position would be missed.
    std::memcpy(&length, &words[9], 4);
    EXPECT_GT(length, 3.0e38f);
    const f32 hit[3] = {o[0], o[1], m_Z};
    // The hit replaces the first three words of the query, and the caller measures the distance
    // from them.
    std::memcpy(words, hit, sizeof(hit));
    static_cast<RayQuery*>(query)->materialId = m_Sector;
    return 1;
  }

 private:
  f32 m_Z;
  s32 m_Sector;
};

TEST_F(WorldServices, SectorAtPositionTakesTheNearestHitOfAnOwnedSector) {
  EXPECT_EQ(manager.FindSectorAtPosition({0, 0, 10}), 256u);  // no world
  World* a = Own({7});
  World* b = Own({9});
  EXPECT_EQ(manager.FindSectorAtPosition({0, 0, 10}), 256u);  // no collision map yet
  FakeCollisionMap far(2.0f, 7), near(6.0f, 9), unowned(8.0f, 11), outside(9.0f, 300);
  a->collisionModifier = &far;
  b->collisionModifier = &near;
  // From height 10 the map at 6 is 4 away and the one at 2 is 8 away, so sector 9 wins. 256 is the
  // answer for no sector.
  EXPECT_EQ(manager.FindSectorAtPosition({0, 0, 10}), 9u);
  // a material id outside 1 to 255 is no hit
  b->collisionModifier = &outside;
  // The map at 9 is nearer still, but its id 300 does not count as a hit, so the search goes on to
  // sector 7. An id in range without an owner is different: it wins as the nearest hit and then
  // gives 256.
  EXPECT_EQ(manager.FindSectorAtPosition({0, 0, 10}), 7u);
  // the nearest hit names a sector nobody owns: none
  b->collisionModifier = &unowned;
  EXPECT_EQ(manager.FindSectorAtPosition({0, 0, 10}), 256u);
  // a loaded world that owns no sector still casts its map; the sector is another world's
  World* c = Own({});
  FakeCollisionMap nearest(9.5f, 7);
  c->collisionModifier = &nearest;
  b->collisionModifier = nullptr;
  a->collisionModifier = nullptr;
  // Sector 7 belongs to the first world, which has no map by now. The map that is hit and the
  // world that owns the sector need not be the same.
  EXPECT_EQ(manager.FindSectorAtPosition({0, 0, 10}), 7u);
  // The maps are locals and the worlds live until the tear-down, so no world may keep a pointer to
  // one.
  c->collisionModifier = nullptr;
  // the caller's filter counts and cast type are put back
  manager.defaultFilter.counts[2] = 3;
  manager.collisionRayCastType = 5;
  // No map is left, so this checks that the filter and the cast type are put back even when
  // nothing was hit.
  EXPECT_EQ(manager.FindSectorAtPosition({0, 0, 10}), 256u);
  EXPECT_EQ(manager.defaultFilter.counts[2], 3u);
  EXPECT_EQ(manager.collisionRayCastType, 5);
  manager.defaultFilter.counts[2] = 0;
  manager.collisionRayCastType = 0;
}

// --- Sector update -----------------------------------------------------------------------

TEST_F(WorldServices, SectorQueryWidensTheSphereUntilItFindsASector) {
  Own({7, 8});
  u32 storage[4] = {};
  // The list has its capacity, its storage and the number in use. It also remembers the last
  // answer between calls, and the next update compares with that.
  SectorApplyList list{4, storage, 0};
  // sector 7 lies 0.5 away, sector 8 5 away: radius 1 finds only 7
  RX3_SectorSystem::SetSectorBox(7, {0.5f, -1, -1}, {1, 1, 1});
  RX3_SectorSystem::SetSectorBox(8, {5, -1, -1}, {6, 1, 1});
  // Boxes are committed before the first query, which is to find them.
  RX3_SectorSystem::Commit();
  EXPECT_EQ(manager.UpdateSectorApply({0, 0, 0}, list), 1u);
  EXPECT_EQ(storage[0], 7u);
  // inside sector 8: radius 0.1 finds it alone
  EXPECT_EQ(manager.UpdateSectorApply({5.5f, 0, 0}, list), 1u);
  EXPECT_EQ(storage[0], 8u);
  // about 3 from sector 7 and 4 from sector 8: only radius 10 finds them, both
  EXPECT_EQ(manager.UpdateSectorApply({2, 0, 4}, list), 2u);
  EXPECT_EQ(storage[0], 7u);
  EXPECT_EQ(storage[1], 8u);
  // a list with room for one keeps the first
  u32 one[1] = {};
  SectorApplyList small{1, one, 0};
  EXPECT_EQ(manager.UpdateSectorApply({2, 0, 4}, small), 1u);
  EXPECT_EQ(one[0], 7u);
  // Each list counts for itself. The first list moved from 7 to 8 and then to both, leaving 1 and
  // 1; the small list adds its own 1 to sector 7.
  EXPECT_EQ(Sector(7).applyCounter, 2);
  EXPECT_EQ(Sector(8).applyCounter, 1);
}

TEST_F(WorldServices, AnUnchangedListChangesNothing) {
  Own({7});
  RX3_SectorSystem::SetSectorBox(7, {-1, -1, -1}, {1, 1, 1});
  RX3_SectorSystem::Commit();
  u32 storage[2] = {};
  SectorApplyList list{2, storage, 0};
  EXPECT_EQ(manager.UpdateSectorApply({0, 0, 0}, list), 1u);
  EXPECT_EQ(Sector(7).applyCounter, 1);
  // Clearing the byte by hand makes a rewrite visible: if the second update did more than compare,
  // it would be 1 again.
  RX3_SectorSystem::AppliedSectors()[7] = 0;  // would be rewritten by a change
  EXPECT_EQ(manager.UpdateSectorApply({0, 0, 0}, list), 1u);
  EXPECT_EQ(Sector(7).applyCounter, 1);
  EXPECT_EQ(RX3_SectorSystem::AppliedSectors()[7], 0);
}

TEST_F(WorldServices, AChangedListMovesCountersAndRefreshesOnlyTheSectorsThatChanged) {
  Own({5, 7, 8});
  RX3_SectorSystem::SetSectorBox(7, {-1, -1, -1}, {1, 1, 1});
  RX3_SectorSystem::SetSectorBox(8, {9, -1, -1}, {11, 1, 1});
  RX3_SectorSystem::Commit();
  u32 storage[2] = {};
  SectorApplyList list{2, storage, 0};
  ASSERT_EQ(manager.UpdateSectorApply({0, 0, 0}, list), 1u);

  // Set up after the first update, so that the second one alone decides about these objects.
  // Sector 7 is active and sector 8 is not at this point.
  GameObject* leaving = Object({7});            // sector 7 leaves the set: suspended
  GameObject* entering = Object({8}, true);     // sector 8 enters it: resumed
  // Its sector has counter 0, so a check of this object would suspend it. It stays as it is only
  // because objects outside the changed sectors are not visited.
  GameObject* untouched = Object({5});          // inactive, but sector 5 does not change
  GameObject* untested = Object({7});           // not sector-tested
  untested->controlFlags &= ~kSectorTested;
  // The applied bytes are rebuilt as a whole. Changing only the bytes of the sectors that moved
  // would leave this one set.
  RX3_SectorSystem::AppliedSectors()[200] = 1;  // stale byte

  EXPECT_EQ(manager.UpdateSectorApply({10, 0, 0}, list), 1u);
  EXPECT_EQ(storage[0], 8u);
  EXPECT_EQ(Sector(7).applyCounter, 0);
  EXPECT_EQ(Sector(8).applyCounter, 1);
  const u8* applied = RX3_SectorSystem::AppliedSectors();
  for (u32 s = 0; s < 256; ++s) EXPECT_EQ(applied[s], s == 8 ? 1 : 0) << s;
  // The active set has to follow the counters: sector 8 went from 0 to 1 and joins, sector 7 fell
  // to 0 and leaves.
  EXPECT_TRUE(manager.activeSectors.Contains(8));
  EXPECT_FALSE(manager.activeSectors.Contains(7));
  EXPECT_TRUE(Suspended(leaving));
  EXPECT_FALSE(Suspended(entering));
  EXPECT_FALSE(Suspended(untouched));
  EXPECT_FALSE(Suspended(untested));
}

// --- Object sector activity --------------------------------------------------------------

TEST_F(WorldServices, ObjectSectorActivity) {
  Own({3, 4});
  Sector(4).applyCounter = 1;  // 3 inactive, 4 active
  struct Case {
    const char* name;
    u32 status;
    u32 control;
    std::initializer_list<u16> sectors;
    bool noSectorApply;
    bool answer;
    bool suspendedAfter;
  };
  const u32 susp = GameObject::kStSuspended;
  const u32 ctl = kSectorTested | kApplied;
  const Case cases[] = {
      {"paused A keeps its state", 0x100000 | susp, ctl, {4}, false, false, true},
      {"paused B keeps its state", 0x200000, ctl, {3}, false, false, false},
      {"under construction", 0x4000000 | susp, ctl, {4}, false, false, true},
      {"constructed in the world", 0x4000000 | GameObject::kStInWorld, ctl, {4}, false, true, false},
      {"inactive sectors suspend", 0, ctl, {3}, false, false, true},
      {"one active sector resumes", susp, ctl, {3, 4}, false, true, false},
      {"no sector resumes", susp, ctl, {}, false, true, false},
      {"sector 0 is no sector", susp, ctl, {0}, false, true, false},
      {"NoSectorApply resumes", susp, ctl, {3}, true, true, false},
      {"always active resumes", susp, ctl | WorldManager::kCtlAlwaysActive, {3}, false, true, false},
      {"not applied", 0, kSectorTested, {4}, false, false, false},
      {"apply frozen", 0, ctl | GameObject::kCtlApplyFrozen, {4}, false, false, false},
  };
  for (const Case& c : cases) {
    GameObject* o = Object(c.sectors);
    // Both words are replaced, not added to, so nothing set when the object was made gets into a
    // case.
    o->statusFlags = c.status;
    o->controlFlags = c.control;
    manager.noSectorApply = c.noSectorApply ? 1 : 0;
    EXPECT_EQ(manager.UpdateObjectSectorActivity(o), c.answer) << c.name;
    EXPECT_EQ(Suspended(o), c.suspendedAfter) << c.name;
  }
  EXPECT_FALSE(manager.UpdateObjectSectorActivity(nullptr));
}

// --- Callbacks ---------------------------------------------------------------------------

std::vector<std::string> g_Calls;

// The record's name travels in block 3 and the argument is text, so each call leaves
// "name:argument" in the log.
void Record(WorldCallback* record, void* argument) {
  g_Calls.push_back(static_cast<const char*>(record->blocks[3]) + std::string(":") +
                    static_cast<const char*>(argument));
}

WorldCallback Make(u32 kind, const char* name, Modifier* modifier = nullptr) {
  // Value initialisation clears the links and the ownership bits, so removal has nothing of this
  // record to free unless a test says so.
  WorldCallback record{};
  record.function = Record;
  record.kind = kind;
  record.blocks[3] = const_cast<char*>(name);
  // Test records live on the stack. Without this flag, removal would hand that memory to the
  // allocator.
  record.flags = WorldCallback::kNotOwned;
  record.modifier = modifier;
  return record;
}

// For kinds 1, 2 and 6 a record is called only if its modifier is applied. That takes kActiveApply
// and either world level or an owner that is active by its sectors. A record without a modifier is
// passed over.
TEST_F(WorldServices, ApplyKindsNeedAnAppliedModifier) {
  Own({3});  // inactive sector
  GameObject* inactive = Object({3});
  // An object in no sector counts as active, so its modifier is applied although no sector is.
  GameObject* free = Object({});
  Modifier off, onWorld, onApplied, onInactive;
  off.flags = 0;
  onWorld.flags = Modifier::kActiveApply | Modifier::kWorldLevel;
  onApplied.flags = Modifier::kActiveApply;
  onApplied.owner = free;
  onInactive.flags = Modifier::kActiveApply;
  onInactive.owner = inactive;
  for (u32 kind : {1u, 2u, 6u}) {
    g_Calls.clear();
    WorldCallback records[] = {Make(kind, "off", &off), Make(kind, "world", &onWorld),
                               Make(kind, "applied", &onApplied), Make(kind, "inactive", &onInactive),
                               Make(kind, "none"), Make(kind + 1, "other kind", &onWorld)};
    for (WorldCallback& r : records) manager.RegisterCallback(5, &r);
    manager.BroadcastCallback(kind, const_cast<char*>("x"));
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"world:x", "applied:x"})) << kind;
    // The records end with this round of the loop, so the chain must not keep them.
    manager.ClearCallbacks();
  }
  // other kinds call every record of the kind, chains in order
  g_Calls.clear();
  WorldCallback later = Make(5, "later", &off), first = Make(5, "first");
  manager.RegisterCallback(9, &later);
  manager.RegisterCallback(2, &first);
  manager.BroadcastCallback(5, const_cast<char*>("y"));
  // Chains are walked by number, so chain 2 comes before chain 9 although it was filled later.
  // Kind 5 does not look at the modifier, and so the record of the one that is off is called too.
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"first:y", "later:y"}));
  // Chain numbers run from 0 to 63; 64 is refused and nothing is linked.
  EXPECT_FALSE(manager.RegisterCallback(64, &first));
  manager.ClearCallbacks();
}

TEST_F(WorldServices, OneShotKindsRunOnceAndAreGone) {
  for (u32 kind : {3u, 4u}) {
    g_Calls.clear();
    // an owned record with an owned block: removal frees both
    auto* record = static_cast<WorldCallback*>(mem::AllocatorAlloc(sizeof(WorldCallback), 8));
    ASSERT_NE(record, nullptr);
    *record = Make(kind, "once");
    // Replaces the not-owned flag: this record and its block 0 come from the allocator, and
    // removal is to free both. Bit 0 marks block 0 as owned, as bit 1 does for block 1.
    record->flags = 0x1;
    record->blocks[0] = mem::AllocatorAlloc(32, 8);
    WorldCallback stays = Make(7, "stays");
    manager.RegisterCallback(0, record);
    manager.RegisterCallback(0, &stays);
    manager.BroadcastCallback(kind, const_cast<char*>("a"));
    manager.BroadcastCallback(kind, const_cast<char*>("b"));
    // The record is gone after the first broadcast, so the second finds nothing to call and must
    // not touch freed memory.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"once:a"})) << kind;
    EXPECT_EQ(manager.CallbackChain(0), &stays);
    manager.ClearCallbacks();
  }
}

TEST_F(WorldServices, RemovalFreesOwnedBlocksAndKeepsUnownedRecords) {
  Modifier m, other;
  char unownedBlock[8];
  // not owned (bit 5): the record stays, its owned block 1 is freed, block 2 is not touched
  WorldCallback kept = Make(1, "kept", &m);
  // Two kinds of ownership in one word: the record stays with the test, while bit 1 gives block 1
  // to the manager. Block 2 has no bit and points to the stack, so freeing it would be an error.
  kept.flags = WorldCallback::kNotOwned | 0x2;
  kept.blocks[1] = mem::AllocatorAlloc(16, 8);
  kept.blocks[2] = unownedBlock;
  WorldCallback b = Make(2, "b", &other), c = Make(2, "c", &m), d = Make(3, "d", &other);
  for (WorldCallback* r : {&kept, &b, &c, &d}) manager.RegisterCallback(1, r);
  manager.UnregisterCallbacksOf(&m);
  // The modifier's records were first and third in the chain, so both the head and a link in the
  // middle have to be mended: what is left is b, then d.
  EXPECT_EQ(manager.CallbackChain(1), &b);
  EXPECT_EQ(b.next, &d);
  EXPECT_EQ(kept.kind, 1u);  // the record itself was left alone
  manager.RemoveCallback(&d);
  EXPECT_EQ(b.next, nullptr);
  manager.RegisterCallback(1, &c);
  manager.RemoveCallbacksOfKind(2);
  EXPECT_EQ(manager.CallbackChain(1), nullptr);
}

TEST_F(WorldServices, RecordsRemovedDuringABroadcastAreSkippedAndFreedAfterIt) {
  // The first record removes the owned record after it and a second one further on; the
  // walk must neither call them nor stand on freed memory.
  static WorldManager* s_Manager;
  static WorldCallback* s_Victims[2];
  s_Manager = &manager;
  g_Calls.clear();
  auto* next = static_cast<WorldCallback*>(mem::AllocatorAlloc(sizeof(WorldCallback), 8));
  ASSERT_NE(next, nullptr);
  *next = Make(5, "next");
  next->flags = 0x1;
  next->blocks[0] = mem::AllocatorAlloc(16, 8);
  WorldCallback later = Make(5, "later");
  WorldCallback remover = Make(5, "remover");
  remover.function = [](WorldCallback* record, void* argument) {
    Record(record, argument);
    s_Manager->RemoveCallback(s_Victims[0]);
    s_Manager->RemoveCallback(s_Victims[1]);
    // The outer walk still stands in this chain. If the end of the inner broadcast freed the
    // marked records, the outer one would go on from freed memory.
    s_Manager->BroadcastCallback(6, argument);  // a nested broadcast does not sweep
  };
  s_Victims[0] = next;
  s_Victims[1] = &later;
  WorldCallback stays = Make(5, "stays");
  manager.RegisterCallback(4, &remover);
  manager.RegisterCallback(4, next);
  manager.RegisterCallback(4, &stays);
  manager.RegisterCallback(9, &later);
  manager.BroadcastCallback(5, const_cast<char*>("x"));
  // One victim follows directly in the same chain and the other waits in chain 9. Both are marked
  // while the walk runs and are passed over when it reaches them.
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"remover:x", "stays:x"}));
  EXPECT_EQ(remover.next, &stays);  // swept once the broadcast ended
  EXPECT_EQ(manager.CallbackChain(9), nullptr);
  // An unowned record removed so can be registered and called again.
  EXPECT_EQ(later.flags & WorldCallback::kRemoved, 0);
  manager.RegisterCallback(9, &later);
  // With null victims the removals do nothing in the second broadcast, so all three records are
  // called.
  s_Victims[0] = s_Victims[1] = nullptr;
  g_Calls.clear();
  manager.BroadcastCallback(5, const_cast<char*>("y"));
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"remover:y", "stays:y", "later:y"}));
  manager.ClearCallbacks();
}

// --- Handles -----------------------------------------------------------------------------

TEST(HandleTable, FirstHandleIsPageOneIndexOneWithGenerationZero) {
  HandleTable table;
  int a = 0, b = 0;
  const u32 first = table.Allocate(&a, HandleTable::kKindObject);
  // A handle holds the index in its low 10 bits, the page in the 6 above and the generation from
  // bit 16 on: page 1, index 1 is 1024 + 1. Page 0 is skipped because fixed registrations use it.
  EXPECT_EQ(first, 1025u);
  EXPECT_EQ(table.Find(first, HandleTable::kKindObject), &a);
  EXPECT_EQ(table.Allocate(&b, HandleTable::kKindObject), 1026u);
  EXPECT_EQ(table.Find(0, HandleTable::kKindObject), nullptr);
  // The kind has to match as well. A right number with the wrong kind finds nothing.
  EXPECT_EQ(table.Find(first, HandleTable::kKindModifier), nullptr);
}

TEST(HandleTable, AFreedHandleStaysDeadAfterItsEntryIsReused) {
  HandleTable table;
  int a = 0, b = 0;
  const u32 first = table.Allocate(&a, HandleTable::kKindObject);
  EXPECT_FALSE(table.Free(first, HandleTable::kKindModifier));  // another kind frees nothing
  EXPECT_TRUE(table.Free(first, HandleTable::kKindObject));
  EXPECT_EQ(table.Find(first, HandleTable::kKindObject), nullptr);
  EXPECT_FALSE(table.Free(first, HandleTable::kKindObject));  // twice: already gone
  const u32 reused = table.Allocate(&b, HandleTable::kKindObject);
  // The same entry is given out again, now with generation 1: 1025 + 65536 = 66561. The old handle
  // has generation 0 and no longer fits.
  EXPECT_EQ(reused, 1025u | (1u << 16));
  EXPECT_EQ(table.Find(first, HandleTable::kKindObject), nullptr);
  EXPECT_EQ(table.Find(reused, HandleTable::kKindObject), &b);
}

TEST(HandleTable, HandlesOfMissingPagesFindNothing) {
  HandleTable table;
  int a = 0;
  table.Allocate(&a, HandleTable::kKindObject);
  EXPECT_EQ(table.Lookup((5u << 10) | 3), nullptr);
  // The highest page and index a handle can name. Only the first pages exist here, so the lookup
  // has to check the page before it looks into it.
  EXPECT_EQ(table.Lookup((63u << 10) | 1023), nullptr);
  EXPECT_FALSE(table.Free((5u << 10) | 3, HandleTable::kKindObject));
}

TEST(HandleTable, AllocationStopsAtSixtyFourPages) {
  HandleTable table;
  int a = 0;
  u32 last = 0;
  // pages 1 to 63 give 1023 handles each (index 0 is never handed out)
  for (u32 i = 0; i < 63 * 1023; ++i) {
    last = table.Allocate(&a, HandleTable::kKindObject);
    ASSERT_NE(last, 0u) << i;
  }
  // Page 63, index 1023 is 65535, the last value that fits below the generation bits. Page 0 is
  // counted among the 64 pages.
  EXPECT_EQ(last, 63u * 1024 + 1023);
  EXPECT_EQ(table.PageCount(), 64u);
  // A full table answers 0, which no valid handle equals, since index 0 is not given out.
  EXPECT_EQ(table.Allocate(&a, HandleTable::kKindObject), 0u);
  // a freed entry is still given out
  ASSERT_TRUE(table.Free(last, HandleTable::kKindObject));
  EXPECT_EQ(table.Allocate(&a, HandleTable::kKindObject), last | (1u << 16));
  table.Reset();
  EXPECT_EQ(table.PageCount(), 1u);
  // A reset forgets the generations as well: the first handle is 1025 again, equal to one given
  // out before the reset. Old handles must not be used after it.
  EXPECT_EQ(table.Allocate(&a, HandleTable::kKindObject), 1025u);
}

TEST_F(WorldServices, ObjectAndModifierHandles) {
  Modifier modifier;
  GameObject* object = Object({});
  const u32 mh = manager.AllocModifierHandle(&modifier);
  const u32 oh = manager.AllocObjectHandle(object);
  EXPECT_EQ(modifier.worldHandle, mh);
  EXPECT_EQ(object->worldHandle, oh);
  EXPECT_EQ(manager.ModifierFromHandle(mh), &modifier);
  EXPECT_EQ(manager.ObjectFromHandle(oh), object);
  // Objects and modifiers share one table, so it is the kind that keeps one from being read as the
  // other.
  EXPECT_EQ(manager.ObjectFromHandle(mh), nullptr);  // a modifier does not answer as an object
  EXPECT_EQ(manager.ModifierFromHandle(oh), nullptr);
  EXPECT_EQ(manager.ObjectFromHandle(0), nullptr);
  manager.FreeObjectHandle(object);
  EXPECT_EQ(manager.ObjectFromHandle(oh), nullptr);
  manager.FreeModifierHandle(&modifier);
  EXPECT_EQ(manager.ModifierFromHandle(mh), nullptr);

  // fixed registrations on the first page
  Modifier fixed;
  // (a fresh entry has generation 0, so the handle is the index; earlier runs in this
  // process may have used the entry)
  EXPECT_EQ(manager.RegisterFixedObject(object, 17), 0u);
  const u32 fixedHandle = object->worldHandle;
  // Page 0 makes the low 16 bits equal to the index asked for. The bits above depend on how often
  // the entry was freed before.
  EXPECT_EQ(fixedHandle & 0xFFFF, 17u);
  EXPECT_EQ(manager.ObjectFromHandle(fixedHandle), object);
  // A taken entry answers with the kind that holds it, 0 means success, and kRefused stands for an
  // index outside 1 to 1023. The modifier's handle stays 0 when it fails.
  EXPECT_EQ(manager.RegisterFixedModifier(&fixed, 17), u32{HandleTable::kKindObject});
  EXPECT_EQ(fixed.worldHandle, 0u);
  EXPECT_EQ(manager.RegisterFixedModifier(&fixed, 0), HandleTable::kRefused);
  EXPECT_EQ(manager.RegisterFixedModifier(&fixed, 1024), HandleTable::kRefused);
  // freed and registered again, the fixed handle carries the entry's new generation
  manager.FreeObjectHandle(object);
  EXPECT_EQ(manager.RegisterFixedModifier(&fixed, 17), 0u);
  EXPECT_EQ(fixed.worldHandle, 17u | (((fixedHandle >> 16) + 1) << 16));
  EXPECT_EQ(manager.ModifierFromHandle(fixed.worldHandle), &fixed);
  EXPECT_EQ(manager.ObjectFromHandle(fixedHandle), nullptr);
  // Frees entry 17 for later runs in the same process and drops the pointer to a local modifier.
  manager.FreeModifierHandle(&fixed);
}

// --- Registered variables ----------------------------------------------------------------

TEST_F(WorldServices, ReleaseVariablesClearsMatchesAndDropsEntriesTheTargetOwns) {
  // Only the addresses of these count, as owners and targets; they are not read.
  int target, other, o1, o2, o3;
  u32 v0 = 10, v1 = 11, v2 = 12, v3 = 13;
  ASSERT_TRUE(manager.RegisterVariable(&o1, &v0, 1, &target));      // matches: cleared
  ASSERT_TRUE(manager.RegisterVariable(&o2, &v1, 2, &target));      // other event: kept
  ASSERT_TRUE(manager.RegisterVariable(&target, &v2, 2, &other));   // owned by the target
  ASSERT_TRUE(manager.RegisterVariable(&o3, &v3, 1, &target));      // matches, moved in first
  // Removal fills the gap with the last entry, so the same slot has to be looked at again. When v0
  // goes, v3 moves into its place and matches too; stepping on at once would miss it and leave it
  // at 13.
  manager.ReleaseVariables(1, &target);
  EXPECT_EQ(v0, 0u);
  EXPECT_EQ(v3, 0u);
  EXPECT_EQ(v2, 12u);  // removed without touching the variable
  EXPECT_EQ(v1, 11u);
  ASSERT_EQ(manager.variableCount, 1u);
  // The entry kept has moved to the front, so positions in the table are not stable across a
  // release.
  EXPECT_EQ(manager.variables[0].variable, &v1);
  // unregistering needs all four fields
  EXPECT_FALSE(manager.UnregisterVariable(&o2, &v1, 1, &target));
  EXPECT_EQ(manager.variableCount, 1u);
  EXPECT_TRUE(manager.UnregisterVariable(&o2, &v1, 2, &target));
  EXPECT_EQ(manager.variableCount, 0u);
  // the table holds 256 entries
  for (u32 i = 0; i < WorldManager::kMaxVariables; ++i) ASSERT_TRUE(manager.RegisterVariable(&o1, &v0, 3, &target));
  // The entries are identical and were all taken, so duplicates are allowed and count towards the
  // 256. The next one is refused.
  EXPECT_FALSE(manager.RegisterVariable(&o1, &v0, 3, &target));
}

// --- Commands ----------------------------------------------------------------------------

struct LockProbe : CommandTarget {
  u32 Execute(CommandRecord*) override {
    // another thread cannot take the renderer lock while the record runs
    std::atomic<bool> took{true};
    // The attempt comes from another thread, because the one that runs the commands may be able to
    // take its own lock again.
    std::thread other([&] {
      RX3_Renderer* renderer = RX3_Renderer::Get();
      took = renderer->TryLockRenderer();
      // Taken only when the manager failed to hold the lock; it is given back so that the failing
      // test does not block what follows.
      if (took) renderer->UnlockRenderer();
    });
    other.join();
    lockedOut = !took;
    ++runs;
    return 1;
  }
  bool lockedOut = false;
  u32 runs = 0;
};

TEST_F(WorldServices, ExecuteCommandsRunsUnderTheRendererLockThenResets) {
  // Remembers whether a renderer existed already, so that the end shuts down only one that was
  // made here.
  const bool made = RX3_Renderer::Get() == nullptr;
  ASSERT_NE(RX3_Renderer::CreateSharedData(), nullptr);
  auto* probe = new LockProbe;
  // The smallest record, 16 bytes aligned to 16, built in raw bytes with its length filled in by
  // hand.
  alignas(16) u8 bytes[16] = {};
  auto* record = reinterpret_cast<CommandRecord*>(bytes);
  record->target = probe;
  ASSERT_NE(record->target.Get(), nullptr);
  record->length = 16;
  ASSERT_TRUE(manager.PushCommand(record));
  manager.ExecuteCommands();
  EXPECT_EQ(probe->runs, 1u);
  EXPECT_TRUE(probe->lockedOut);
  EXPECT_EQ(manager.commandBuffer.Used(), 0u);
  // a cancelled record does not run
  ASSERT_TRUE(manager.PushCommand(record));
  // Cancelling goes by target and happens before the buffer runs, so the count stays at 1. A
  // target that is about to be deleted needs this if records for it may be waiting.
  manager.CancelCommandsOf(probe);
  manager.ExecuteCommands();
  EXPECT_EQ(probe->runs, 1u);
  delete probe;
  if (made) RX3_Renderer::Shutdown();
}

// --- View render set-up ------------------------------------------------------------------

TEST_F(WorldServices, SetupViewRenderSetsTheSectorAndViewBits) {
  struct Case {
    u32 noSectorRender;
    u32 viewFlags;
    u8 before;
    u8 after;
  };
  const Case cases[] = {
      {0, 0, 0x00, 0x12},        // sector rendering, plain view
      {1, 0, 0x0E, 0x10},        // no sector rendering; bits 2 and 3 cleared
      {0, 0x10, 0xFF, 0xE3},     // other bits kept; 0x10 in the view flags
      {0, 0x20000, 0x01, 0x03},
      {1, 0x20010, 0x40, 0x40},
  };
  WorldView view;
  for (const Case& c : cases) {
    manager.noSectorRender = c.noSectorRender;
    view.viewFlags = c.viewFlags;
    RenderViewRecord record{};
    record.flags = c.before;
    manager.SetupViewRender(&view, &record.viewport, &record);
    EXPECT_EQ(record.flags, c.after) << std::hex << c.viewFlags << " " << u32{c.before};
  }
}

// Follows one colour from three sources to the renderer: the default set, an override block, and
// the set blended for the view.
TEST_F(WorldServices, SetupViewRenderHandsTheViewsSettingsBlockToTheRenderer) {
  RenderParamBlender* holder = RenderParamBlender::Create();
  ASSERT_NE(holder, nullptr);
  RenderParamBlender* saved = manager.renderParams;
  manager.renderParams = holder;
  holder->DefaultSet().backgroundColor = 0x222222;
  holder->DefaultSet().scales2[0] = 0.0f;  // fade-in 0: the blend applies it at once
  holder->SetUseDefaults(1);
  WorldView view;
  RenderViewRecord record{};
  // The record's index chooses which result is blended and handed over, here number 2.
  record.viewIndex = 2;
  manager.SetupViewRender(&view, &record.viewport, &record);
  EXPECT_EQ(RX3_GetViewRenderParams().backgroundColor, 0x222222u);
  // The test did not set this colour, so finding it in result 2 shows that the blend filled it in.
  // Result 1 still has its 0.
  EXPECT_EQ(holder->Result(2).ambientColor, 0xFFC0C0C0u) << "the view was blended";
  EXPECT_EQ(holder->Result(1).ambientColor, 0u) << "and only that view";
  holder->SetUseDefaults(0);
  RX3_RenderParams override;
  override.backgroundColor = 0x333333;
  holder->SetOverride(&override);
  manager.SetupViewRender(&view, &record.viewport, &record);
  EXPECT_EQ(RX3_GetViewRenderParams().backgroundColor, 0x333333u);
  // The override is a local, so the holder lets go of it before the scope ends.
  holder->SetOverride(nullptr);
  holder->Result(2).backgroundColor = 0x111111;
  // The result and the set it may be blended from get the same colour, so the check holds whether
  // or not the blend runs again.
  holder->DefaultSet().backgroundColor = 0x111111;
  manager.SetupViewRender(&view, &record.viewport, &record);
  EXPECT_EQ(RX3_GetViewRenderParams().backgroundColor, 0x111111u);
  // The manager gets its own holder back before this one is destroyed, so it is not left with a
  // dead pointer.
  manager.renderParams = saved;
  RenderParamBlender::Destroy(holder);
}

// --- Version text ------------------------------------------------------------------------

TEST(WorldManagerVersion, BuiltInStampAndChangeNumbers) {
  WorldManager& manager = WorldManager::Get();
  const VersionData saved = manager.version;
  EXPECT_STREQ(manager.version.text, "Qex v16.1.0 (Optimized) - CL Eng 976");
  EXPECT_STREQ(manager.version.tag, "QEX");
  struct Case {
    u32 third, build, ai, bigFile;
    const char* text;
  };
  const Case cases[] = {
      {0, 976, 12, 0, "Qex v16.1.0 (Optimized) - CL Eng 976 - CL Ai 12"},
      {0, 976, 12, 34, "Qex v16.1.0 (Optimized) - CL Eng 976 - CL Ai 12 - CL Bf 34"},
      {0, 0, 0, 34, "Qex v16.1.0 (Optimized) - CL Bf 34"},
      {0x10000, 976, 0, 0, "Qex v16.1.1-QEX (Optimized) - CL Eng 976"},
      {0x10301, 1, 0, 0, "Qex v16.1.1-QEX-pre3 (Optimized) - CL Eng 1"},
      {0x00001, 1, 0, 0, "Qex v16.1.0-beta (Optimized) - CL Eng 1"},
  };
  for (const Case& c : cases) {
    // The bits from 16 up are the third number: 0x10301 gives 1, and its next byte, 3, is the
    // number after "pre". 0x00001 has 0 in both places and reads "-beta". A change number of 0
    // leaves its part of the text out, as the row with build 0 shows.
    manager.version.third = c.third;
    manager.version.build = c.build;
    manager.version.aiChange = c.ai;
    manager.version.bigFileChange = c.bigFile;
    manager.BuildVersionText();
    EXPECT_STREQ(manager.version.text, c.text);
  }
  // The version belongs to the shared manager, and later tests compare it with the built-in text.
  manager.version = saved;
}

TEST(WorldManagerVersion, StampNumbersAreDecimal) {
  WorldManager& manager = WorldManager::Get();
  const VersionData saved = manager.version;
  char stamp[66];
  std::memcpy(stamp, WorldManager::BuiltInVersionStamp(), sizeof(stamp));
  // Exactly 48 characters are copied without the closing zero, over bytes 8 to 55, so the start
  // and the tail of the stamp remain as built in.
  std::memcpy(stamp + 8, "ABC.0000000009.0000000010.0000000000.00000000008", 48);
  manager.ReadVersionStamp(stamp);
  EXPECT_STREQ(manager.version.tag, "ABC");
  EXPECT_EQ(manager.version.major, 9u);
  // The leading zeros are the point: read as octal, 0000000010 would be 8, and the fields with 9
  // and 8 would stop at their last digit and give 0.
  EXPECT_EQ(manager.version.minor, 10u);
  EXPECT_EQ(manager.version.build, 8u);
  manager.version = saved;
}

}  // namespace
