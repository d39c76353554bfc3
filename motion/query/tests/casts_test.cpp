/*
 * Exercises the cast manager's bookkeeping: packing handles, registering casts, reading results,
 * detaching groups and broad phases, and releasing memory. No geometry is tested. A cast is added
 * to one of a slot's typed lists and gets a handle carrying the slot's next generation;
 * CompleteRun then imitates a run by turning entries into results and advancing the generation,
 * which makes the handle ready. GiveHits may follow to attach hits to those results. The fixture
 * starts the library over a counting allocator for each test and checks at the end that nothing
 * stayed allocated. The last test reaches the manager through the world functions instead of
 * calling it directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "motion/interface/worldcalls.h"
#include "motion/query/castmanager.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/registeredobject.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/world/bodygroup.h"
#include "motion/contact/collisionagent.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/world.h"

namespace {

using namespace Motion;

// The library running over a counting allocator, without worker threads; the tests use
// the manager the "Query" module made.
class MotionCasts : public ::testing::Test {
 protected:
  // The allocator is set before Initialize so that what the library allocates while starting, the
  // manager included, is counted and can be matched by Shutdown's frees.
  void SetUp() override {
    SetWorkerThreads(0, nullptr);
    SetAllocator(&m_Host);
    ASSERT_EQ(0, Initialize());
    ASSERT_NE(nullptr, g_CastManager);
    manager = g_CastManager;
  }
  void TearDown() override {
    // Shutdown has to come before the count is read, because until then the manager and its arrays
    // are still live. A test that leaves a group undeleted therefore fails here and not in its own
    // body.
    Shutdown();
    EXPECT_EQ(0u, m_Host.Live());
  }

  // The length is set because a ray of length 0 is not valid, as QueryShapesValidity checks.
  CastRay Ray() {
    CastRay ray;
    ray.length = 10.0f;
    return ray;
  }
  // The mode keeps its default, which the entry reports as 1. Adding groups to such a registration
  // makes them an exclusion list, not targets.
  CastRegistration WorldQuery(u32 maxHits = 4) {
    CastRegistration r;
    r.broadPhase = m_BroadPhaseA;
    r.maxHits = maxHits;
    return r;
  }
  // Leaves maxHits at its default, which the entry reads back as 0. The array of groups belongs to
  // the caller.
  CastRegistration Listed(BodyGroup* const* groups, u32 count, BroadPhaseInterface* broadPhase) {
    CastRegistration r;
    r.broadPhase = broadPhase;
    r.mode = CastMode::kListed;
    r.groups = groups;
    r.groupCount = count;
    return r;
  }

  // What a run of the slot leaves: one result per entry (done, no hit, the entry's user
  // value), the entries gone, the flags clear and the generation advanced.
  static void CompleteRun(CastList& slot) {
    // The lambda is generic because the lists hold different shape types. A failed ASSERT inside
    // it leaves the lambda for that one list, so the remaining lists and the generation are still
    // processed.
    slot.ForEachList([](auto& list) {
      // Capacity grows to fit the entries but is never reduced: 2 entries with room for 8 results
      // keep the 8.
      ASSERT_TRUE(list.results.SetCapacity(list.entries.count > list.results.capacity ? list.entries.count
                                                                                      : list.results.capacity));
      list.results.count = list.entries.count;
      for (u32 i = 0; i < list.entries.count; ++i)
        list.results.data[i] = {CastResult::State(true, false, 0, 0), 0, list.entries.data[i].entry.userValue};
      // Only counts are reset. The entry storage and the listedGroups array keep their old
      // contents, which RemoveBodyGroupNullsListingsOfPendingListedCastsOnly depends on.
      list.entries.count = 0;
      list.listedTargets = 0;
    });
    slot.pendingListedTargets = 0;
    // Handles were issued with NextGeneration, so storing that same value is what makes them
    // ready. A second run moves past it and they go stale.
    slot.generation = slot.NextGeneration();
  }
  // Stores hits for result index of the list in the array of worker w and marks it hit.
  template <class List>
  static void GiveHits(List& list, u32 index, u32 w, u32 hitCount, u32 padBefore = 0) {
    // Call this after CompleteRun, since the result it marks does not exist before. Hits live in
    // one array per worker, and a result finds its own by worker number, first index and count.
    auto& array = list.hits[w];
    // Padding leaves a gap in front, so a reader that ignored firstHit would be caught. With an
    // empty array, padBefore 1 and hitCount 2, first is 1 and the count becomes 3.
    const u32 first = array.count + padBefore;
    ASSERT_TRUE(array.SetCapacity(first + hitCount + 1));
    array.count = first + hitCount;
    list.results.data[index].state = CastResult::State(true, true, w, hitCount);
    list.results.data[index].firstHit = first;
  }

  CastManager* manager = nullptr;
  int m_A = 0, m_B = 0;
  // The addresses of two ints serve as distinct broad phase identities. They are good for
  // comparing and must not be dereferenced, so casts using them can be registered but not really
  // run.
  BroadPhaseInterface* m_BroadPhaseA = reinterpret_cast<BroadPhaseInterface*>(&m_A);
  BroadPhaseInterface* m_BroadPhaseB = reinterpret_cast<BroadPhaseInterface*>(&m_B);
  // Being a fixture member, the allocator outlives TearDown, where Shutdown still frees through
  // it.
  CountingAllocator m_Host;
};

TEST_F(MotionCasts, HandlesCarryTheirFieldsAndTheGenerationAfterTheRun) {
  struct Case {
    u32 generation, slot, kind, index;
  };
  // The cases include both ends of the fields: generation 511 fills its 9 bits, index 0xFFFF its
  // 16, and slot 8 sets the top bit of the handle.
  for (const Case& c : {Case{0, 0, 1, 0}, Case{511, 8, 6, 0xFFFF}, Case{300, 3, 4, 17}, Case{1, 5, 2, 2}}) {
    const CastHandle h = MakeCastHandle(c.generation, c.slot, c.kind, c.index);
    // The upper half holds the slot from bit 12, the kind from bit 9 and the generation below. For
    // generation 300, slot 3, kind 4 and index 17 that is 0x3000 + 0x800 + 0x12C = 0x392C, giving
    // the handle 0x392C0011.
    EXPECT_EQ((((c.generation & 0x1FF) | c.slot << 12 | c.kind << 9) << 16) | c.index, h);
    EXPECT_EQ(c.generation, CastHandleGeneration(h));
    EXPECT_EQ(c.slot, CastHandleSlot(h));
    EXPECT_EQ(c.kind, CastHandleKind(h));
    EXPECT_EQ(c.index, CastHandleIndex(h));
  }
  // Kinds start at 1, so even generation 0, slot 0 and index 0 give 0x02000000 at the least. That
  // leaves 0 free to mean a refused registration.
  for (u32 kind = 1; kind <= 6; ++kind) EXPECT_EQ(0x200u * kind, (MakeCastHandle(0, 0, kind, 0) >> 16) & 0xE00);

  CastList& slot = *manager->Slot(2);
  // The largest generation is followed by 0, because only 9 bits of it fit in a handle. The cast
  // added now carries generation 0 and is ready once the slot has wrapped to 0, not before.
  slot.generation = 511;
  EXPECT_EQ(0u, slot.NextGeneration());
  const CastHandle h = slot.rayCast.AddEntry(slot, WorldQuery(), Ray());
  EXPECT_EQ(MakeCastHandle(0, 2, 1, 0), h);
  EXPECT_FALSE(manager->IsReady(h));
  CompleteRun(slot);
  EXPECT_EQ(0u, slot.generation);
  EXPECT_TRUE(manager->IsReady(h));
  CompleteRun(slot);
  // Readiness is equality with the current generation, not an ordering, so one further run is
  // enough to end it.
  EXPECT_FALSE(manager->IsReady(h));
}

TEST_F(MotionCasts, RegistrationWritesModeFormListedRunAndLimit) {
  BodyGroup* a = BodyGroup::Create("a");
  BodyGroup* b = BodyGroup::Create("b");
  ASSERT_TRUE(a && b);
  BodyGroup* const both[2] = {a, b};
  CastList& slot = *manager->Slot(1);

  // The limit of 100000 is above what an entry can hold and is expected back as kCastMaxHits.
  CastRegistration excluding = WorldQuery(100000);
  excluding.groups = both;
  excluding.groupCount = 2;
  excluding.context = 77;
  excluding.options.words[0] = CastOptions::kExitHits;
  CastSphere sphere;
  sphere.radius = 0.5f;
  const CastHandle h0 = slot.sphereCast.AddEntry(slot, WorldQuery(3), sphere);
  const CastHandle h1 = slot.sphereCast.AddEntry(slot, excluding, sphere);
  EXPECT_EQ(0u, slot.pendingListedTargets);
  // Excluded groups are not counted as pending targets. Only the listed cast below raises the
  // counts, by 1 on each group it names.
  EXPECT_EQ(0u, a->pendingCasts);
  const CastHandle h2 = slot.sphereCast.AddEntry(slot, Listed(both, 2, m_BroadPhaseA), sphere);
  EXPECT_EQ(MakeCastHandle(1, 1, 2, 2), h2);
  // One cast naming two groups adds 1 here, not 2.
  EXPECT_EQ(1u, slot.pendingListedTargets);
  EXPECT_EQ(1u, slot.sphereCast.listedTargets);
  EXPECT_EQ(1u, a->pendingCasts);
  EXPECT_EQ(1u, b->pendingCasts);

  struct Expect {
    CastHandle handle;
    u32 mode, form, first, listed, maxHits;
  };
  // Form is 1 for a world cast without groups, 3 for one that excludes groups and 2 for a listed
  // cast. The casts share one listedGroups array: the exclusion takes places 0 and 1, so the
  // listed cast starts at 2 and the array ends with 4 elements.
  for (const Expect& e : {Expect{h0, 1, 1, 0, 0, 3}, Expect{h1, 1, 3, 0, 2, kCastMaxHits}, Expect{h2, 2, 2, 2, 2, 0}}) {
    const CastEntry* entry = manager->GetEntry(e.handle);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(e.mode, entry->Mode());
    EXPECT_EQ(e.form, entry->Form());
    EXPECT_EQ(e.first, entry->FirstListed());
    EXPECT_EQ(e.listed, entry->listedCount);
    EXPECT_EQ(e.maxHits, entry->MaxHits());
    EXPECT_TRUE(entry->Active());
    EXPECT_EQ(m_BroadPhaseA, entry->broadPhase);
    EXPECT_TRUE(entry->QueryShape()->IsKind(CastCode::kSphere));
    EXPECT_EQ(0.5f, static_cast<const CastSphere*>(entry->QueryShape())->radius);
  }
  EXPECT_EQ(77u, manager->GetEntry(h1)->context);
  EXPECT_EQ(CastOptions::kExitHits, ShapeQuery{manager->GetEntry(h1)}.Flags());
  EXPECT_EQ(4u, slot.sphereCast.listedGroups.count);

  // Refused registrations add nothing and answer 0.
  CastRegistration noGroups = WorldQuery();
  // A count of 1 without a group array assigned is inconsistent and is refused.
  noGroups.groupCount = 1;
  CastRegistration badMode = WorldQuery();
  badMode.mode = 3;
  EXPECT_EQ(0u, slot.sphereCast.AddEntry(slot, noGroups, sphere));
  EXPECT_EQ(0u, slot.sphereCast.AddEntry(slot, badMode, sphere));
  EXPECT_EQ(3u, slot.sphereCast.entries.count);
  m_Host.refuseAt = m_Host.allocations;  // the listed-group array's growth fails
  // Four places are taken already, so five more need 9 and force the array to grow.
  BodyGroup* const many[5] = {a, b, a, b, a};
  EXPECT_EQ(0u, slot.sphereCast.AddEntry(slot, Listed(many, 5, m_BroadPhaseA), sphere));
  m_Host.refuseAt = -1;
  EXPECT_EQ(3u, slot.sphereCast.entries.count);
  // The failed registration must leave no trace: no entry is added and the group's count is not
  // raised.
  EXPECT_EQ(1u, a->pendingCasts);

  // These casts never run, so the counts they raised are cleared by hand before the groups are
  // deleted.
  a->pendingCasts = 0;
  b->pendingCasts = 0;
  delete a;
  delete b;
}

TEST_F(MotionCasts, AFullListRefusesTheNextCast) {
  CastList& slot = *manager->Slot(0);
  // A handle of 0 before the list is full would end the test here, since the refusal is expected
  // for the one cast beyond kCastListCapacity.
  for (u32 i = 0; i < kCastListCapacity; ++i) ASSERT_NE(0u, slot.rayCast.AddEntry(slot, WorldQuery(), Ray()));
  EXPECT_EQ(0u, slot.rayCast.AddEntry(slot, WorldQuery(), Ray()));
  EXPECT_EQ(kCastListCapacity, slot.rayCast.entries.count);
  // The limit applies per list. The sphere list of the same slot still accepts a cast, at its own
  // index 0.
  EXPECT_EQ(MakeCastHandle(1, 0, 2, 0), slot.sphereCast.AddEntry(slot, WorldQuery(), CastSphere()));
}

TEST_F(MotionCasts, OperationsByHandle) {
  CastList& slot = *manager->Slot(4);
  // Nothing yet: no results, no handle.
  EXPECT_EQ(0u, manager->CountResults(4));
  EXPECT_EQ(0u, manager->GetResultHandle(4, 0));

  // Only the box list filled: result 0 is a kind-4 handle of index 0.
  const CastHandle box = slot.boxCast.AddEntry(slot, WorldQuery(0), CastBox());
  // Before the run the user value is stored in the entry. The run copies it into the result, so
  // the same handle reads 1234 on both sides of the run.
  manager->SetUserValue(box, 1234);
  EXPECT_EQ(1234u, manager->GetUserValue(box));
  CompleteRun(slot);
  EXPECT_EQ(1234u, manager->GetUserValue(box));
  EXPECT_EQ(box, manager->GetResultHandle(4, 0));
  EXPECT_EQ(0u, manager->GetResultHandle(4, 1));

  // A ray and a box with max 0 that hit, a sphere that did not, a shape overlap and a
  // solver cast.
  const CastHandle ray = slot.rayCast.AddEntry(slot, WorldQuery(), Ray());
  const CastHandle zero = slot.boxCast.AddEntry(slot, WorldQuery(0), CastBox());
  const CastHandle miss = slot.sphereCast.AddEntry(slot, WorldQuery(), CastSphere());
  const CastHandle overlap = slot.shapeOverlap.AddEntry(slot, WorldQuery(), CastPrimitive());
  const CastHandle solver = slot.sphereOverlap.AddEntry(slot, WorldQuery(), CastSphere());
  // This equals the handle of miss, as both are generation 2, slot 4, kind 2, index 0. The reader
  // decides the list: GetHits looks in sphereCast and GetOverlapHits in sphereOverlap.
  EXPECT_EQ(MakeCastHandle(2, 4, 2, 0), solver);  // kind 2: list 6 only for the solver's reader
  CompleteRun(slot);
  GiveHits(slot.rayCast, 0, 3, 2, 1);
  // A result may be marked hit with a hit count of 0, which is the outcome for a cast that asked
  // for no hits.
  slot.boxCast.results.data[0].state = CastResult::State(true, true, 0, 0);
  GiveHits(slot.shapeOverlap, 0, 5, 1);
  GiveHits(slot.sphereOverlap, 0, 0, 3);
  // The count includes the solver's sphere overlap, while the numbering below does not. Of 5
  // results, only numbers 0 to 3 give a handle.
  EXPECT_EQ(5u, manager->CountResults(4));

  // Result numbers across lists 0 to 5 in list order; past them 0.
  EXPECT_EQ(ray, manager->GetResultHandle(4, 0));
  EXPECT_EQ(miss, manager->GetResultHandle(4, 1));
  // The box was added before the sphere but comes after it, as numbering follows the list order
  // and not the order of registration.
  EXPECT_EQ(zero, manager->GetResultHandle(4, 2));
  EXPECT_EQ(overlap, manager->GetResultHandle(4, 3));
  EXPECT_EQ(0u, manager->GetResultHandle(4, 4));

  u32 count = 99;
  // Starts non-null so that the pointer has to be written by the call.
  CastHit* hits = reinterpret_cast<CastHit*>(&count);
  EXPECT_TRUE(manager->GetHits(ray, &count, &hits));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(&slot.rayCast.hits[3].data[1], hits);
  // Hit or no hit is the return value, separate from the count: this cast hit but stored nothing,
  // so the answer is true with count 0 and a null pointer.
  EXPECT_TRUE(manager->GetHits(zero, &count, &hits));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, hits);
  count = 99;
  // A cast that missed answers false and still clears both outputs, unlike the kinds 0 and 7
  // below.
  EXPECT_FALSE(manager->GetHits(miss, &count, &hits));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, hits);

  OverlapHit* overlapHits = nullptr;
  EXPECT_TRUE(manager->GetOverlapHits(solver, &count, &overlapHits));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(slot.sphereOverlap.hits[0].data, overlapHits);
  // List 4 whatever the kind.
  for (u32 kind : {0u, 1u, 5u, 7u}) {
    // The kind occupies bits 25 to 27, so the mask 7 << 25 replaces it and keeps slot, generation
    // and index.
    const CastHandle h = (overlap & ~(7u << 25)) | kind << 25;
    count = 0;
    overlapHits = nullptr;
    EXPECT_TRUE(manager->GetShapeOverlapHits(h, &count, &overlapHits)) << kind;
    EXPECT_EQ(1u, count);
    EXPECT_EQ(slot.shapeOverlap.hits[5].data, overlapHits);
  }

  // Kinds 0 and 7 name no hits and leave the outputs alone; overlap reads take kinds 2 to 4.
  for (u32 kind : {0u, 7u}) {
    const CastHandle h = (ray & ~(7u << 25)) | kind << 25;
    count = 42;
    hits = nullptr;
    overlapHits = nullptr;
    EXPECT_FALSE(manager->GetHits(h, &count, &hits));
    EXPECT_FALSE(manager->GetOverlapHits(h, &count, &overlapHits));
    EXPECT_EQ(42u, count);
    EXPECT_EQ(&slot.rayCast.results.data[0], manager->GetResult(h));  // list 0
  }
  EXPECT_FALSE(manager->GetOverlapHits(ray, &count, &overlapHits));

  // A stale handle beyond the results, or naming slot 9 or above, reads nothing.
  const CastHandle beyond = MakeCastHandle(slot.generation, 4, 1, 7);
  // IsReady compares generations and ignores the index. Index 7 of a list with one result is
  // therefore ready, and the readers must check the bound themselves.
  EXPECT_TRUE(manager->IsReady(beyond));
  EXPECT_EQ(nullptr, manager->GetResult(beyond));
  EXPECT_FALSE(manager->GetHits(beyond, &count, &hits));
  EXPECT_EQ(nullptr, hits);
  // Writing through such a handle is dropped, which the read of 0 afterwards shows.
  manager->SetUserValue(beyond, 5);
  EXPECT_EQ(0u, manager->GetUserValue(beyond));
  // The slot field of a handle can express 0 to 15 while slots 0 to 8 exist, so a made-up handle
  // can name one that does not.
  const CastHandle nowhere = MakeCastHandle(0, 9, 1, 0);
  EXPECT_EQ(nullptr, manager->Slot(9));
  EXPECT_FALSE(manager->IsReady(nowhere));
  EXPECT_EQ(nullptr, manager->GetEntry(nowhere));
  EXPECT_FALSE(manager->GetHits(nowhere, &count, &hits));
  EXPECT_FALSE(manager->GetShapeOverlapHits(MakeCastHandle(0, 15, 5, 0), &count, &overlapHits));
  EXPECT_EQ(0u, manager->CountResults(9));
  EXPECT_EQ(0u, manager->GetResultHandle(12, 0));
  // A result pointing past its worker's hits reads nothing.
  slot.rayCast.results.data[0].firstHit = slot.rayCast.hits[3].count;
  // firstHit has moved from 1 to 3 while worker 3 holds 3 hits, so a range of 2 starting there
  // lies outside the array.
  EXPECT_FALSE(manager->GetHits(ray, &count, &hits));
}

TEST_F(MotionCasts, ConstructionAndDestruction) {
  ASSERT_NE(nullptr, manager->AgentMatrix());
  EXPECT_NE(nullptr, manager->AgentMatrix()->Agent(2, 3));
  EXPECT_TRUE(ObjectRegistryHolds(manager));
  for (u32 s = 0; s < kCastWorldSlots; ++s) {
    CastList& slot = *manager->Slot(s);
    EXPECT_EQ(s, slot.index);
    EXPECT_EQ(0u, slot.generation);
    // The batch index must match the list's position, here checked for the first and the last kind
    // of list.
    EXPECT_EQ(&slot.rayCast, slot.batches[RayCast].list);
    EXPECT_EQ(&slot.boxOverlap, slot.batches[BoxOverlap].list);
    for (u32 w = 0; w < kCastWorkers; ++w) {
      EXPECT_EQ(&slot.contexts[w], slot.contextPointers[w]);
      EXPECT_EQ(w, slot.contexts[w].worker);
      // Contexts of all slots and workers point to the manager's single scratch and agent matrix.
      EXPECT_EQ(&manager->Scratch(), slot.contexts[w].scratch);
      EXPECT_EQ(manager->AgentMatrix(), slot.contexts[w].agentMatrix);
    }
  }
  // A value of 1 marks a scratch slot as free, the state expected while no worker holds one.
  for (u32 s = 0; s < kCastWorkers; ++s) EXPECT_EQ(1u, manager->Scratch().slotFree[s].load());

  // A second manager with something in every kind of array frees all of it and leaves
  // the registry.
  const size_t live = m_Host.Live();
  CastManager* other = new CastManager();
  ASSERT_NE(nullptr, other);
  EXPECT_TRUE(ObjectRegistryHolds(other));
  // The first and last slots are filled, so a destructor that stops short of either end leaves
  // blocks behind and the live count below does not return.
  for (u32 s : {0u, 8u}) {
    CastList& slot = *other->Slot(s);
    slot.rayCast.AddEntry(slot, WorldQuery(), Ray());
    slot.shapeOverlapIndex.AddEntry(slot, WorldQuery(), CastPrimitive());
    BodyGroup* none[1] = {nullptr};
    slot.boxOverlap.AddEntry(slot, Listed(none, 1, m_BroadPhaseB), CastBox());
    CompleteRun(slot);
    // Worker 15 is used to reach the far end of the per-worker hit arrays.
    GiveHits(slot.rayCast, 0, 15, 1);
    ASSERT_TRUE(slot.batches[3].items.SetCapacity(4));
  }
  CastScratch& scratch = other->Scratch();
  ASSERT_TRUE(scratch.candidates[0].SetCapacity(8) && scratch.hits[15].SetCapacity(8) &&
              scratch.overlapHits[3].SetCapacity(8) && scratch.values[1].SetCapacity(8) &&
              scratch.order[2].SetCapacity(8));
  EXPECT_GT(m_Host.Live(), live);
  delete other;
  EXPECT_EQ(live, m_Host.Live());
  EXPECT_FALSE(ObjectRegistryHolds(other));

  // Without memory for the agent matrix the manager is built all the same.
  m_Host.refuseAt = m_Host.allocations + 1;
  // The first allocation from here is the manager itself and the next is the agent matrix.
  // Refusing at allocations + 1 thus spares the first and fails the second.
  CastManager* bare = new CastManager();
  m_Host.refuseAt = -1;
  ASSERT_NE(nullptr, bare);
  EXPECT_EQ(nullptr, bare->AgentMatrix());
  // The contexts take over the null matrix, so code using a context has to allow for it.
  EXPECT_EQ(nullptr, bare->Slot(3)->contexts[7].agentMatrix);
  delete bare;
  EXPECT_EQ(live, m_Host.Live());
}

TEST_F(MotionCasts, RemoveBodyGroupNullsListingsOfPendingListedCastsOnly) {
  BodyGroup* a = BodyGroup::Create("a");
  BodyGroup* b = BodyGroup::Create("b");
  ASSERT_TRUE(a && b);
  CastList& pending = *manager->Slot(0);
  CastList& ran = *manager->Slot(1);
  // The group appears twice, so a search that stopped at the first match would leave index 2
  // pointing to it.
  BodyGroup* const twice[3] = {a, b, a};
  pending.sphereCast.AddEntry(pending, Listed(twice, 3, m_BroadPhaseA), CastSphere());
  // An exclusion list in another list of the pending slot is left alone: that list holds
  // no listed targets.
  CastRegistration excluding = WorldQuery();
  excluding.groups = twice;
  excluding.groupCount = 3;
  pending.rayCast.AddEntry(pending, excluding, Ray());
  // The other slot ran since: its stale array still holds the group.
  ran.boxCast.AddEntry(ran, Listed(twice, 1, m_BroadPhaseA), CastBox());
  // The run resets listedTargets and pendingListedTargets but leaves the group array as it was, so
  // the group is still found in it.
  CompleteRun(ran);
  ASSERT_EQ(a, ran.boxCast.listedGroups.data[0]);

  manager->RemoveBodyGroup(a);
  const auto& listed = pending.sphereCast.listedGroups;
  // The place is nulled and not closed up, which keeps b at index 1 and the FirstListed offsets of
  // other entries correct.
  EXPECT_EQ(nullptr, listed.data[0]);
  EXPECT_EQ(b, listed.data[1]);
  EXPECT_EQ(nullptr, listed.data[2]);
  // Exclusions are left in place, so this pointer remains after the group has been removed.
  EXPECT_EQ(a, pending.rayCast.listedGroups.data[0]);
  EXPECT_EQ(a, ran.boxCast.listedGroups.data[0]);
  manager->RemoveBodyGroup(reinterpret_cast<BodyGroup*>(&m_A));  // listed nowhere
  EXPECT_EQ(b, listed.data[1]);

  a->pendingCasts = 0;
  b->pendingCasts = 0;
  delete a;
  delete b;
}

TEST_F(MotionCasts, RemoveBroadPhaseDeactivatesThatBroadPhasesCastsOnly) {
  CastList& s0 = *manager->Slot(0);
  CastList& s8 = *manager->Slot(8);
  // A null group is accepted in a listing, so this test needs no real group and has no pending
  // count to reset.
  BodyGroup* const none[1] = {nullptr};
  const CastHandle worldA = s0.rayCast.AddEntry(s0, WorldQuery(), Ray());
  const CastHandle listedA = s8.boxOverlap.AddEntry(s8, Listed(none, 1, m_BroadPhaseA), CastBox());
  CastRegistration onB = WorldQuery();
  onB.broadPhase = m_BroadPhaseB;
  const CastHandle worldB = s0.rayCast.AddEntry(s0, onB, Ray());
  // Both modes are affected, and slots 0 and 8 are both searched.
  manager->RemoveWorldCasts(m_BroadPhaseA);
  // The solver's box list: by handle a kind-4 entry reads list 3, which is empty here.
  EXPECT_EQ(nullptr, manager->GetEntry(listedA));
  // Deactivated entries stay in their lists. Removing them would shift later indices: worldB sits
  // at index 1 behind worldA, and its handle must still find it.
  for (const CastEntry* entry : {manager->GetEntry(worldA), s8.boxOverlap.GetEntry(CastHandleIndex(listedA))}) {
    ASSERT_NE(nullptr, entry);
    EXPECT_FALSE(entry->Active());
    EXPECT_EQ(nullptr, entry->broadPhase);
  }
  EXPECT_TRUE(manager->GetEntry(worldB)->Active());
  EXPECT_EQ(m_BroadPhaseB, manager->GetEntry(worldB)->broadPhase);
}

TEST_F(MotionCasts, ReleaseMemoryFreesIdleSlotsAndKeepsPendingOnes) {
  CastList& busy = *manager->Slot(2);
  CastList& idle = *manager->Slot(3);
  // An entry that has not run makes this slot busy.
  busy.capsuleOverlap.AddEntry(busy, WorldQuery(), CastCapsule());
  ASSERT_TRUE(busy.batches[7].items.SetCapacity(8));
  const CastHandle done = idle.rayCast.AddEntry(idle, WorldQuery(), Ray());
  CompleteRun(idle);
  GiveHits(idle.rayCast, 0, 1, 1);
  ASSERT_TRUE(idle.batches[0].items.SetCapacity(8));
  ASSERT_TRUE(manager->Scratch().hits[4].SetCapacity(8));
  ASSERT_TRUE(manager->IsReady(done));

  const s32 freesBefore = m_Host.frees;
  // Batches and scratch are given back even with a cast pending, while entries, results and the
  // generation are kept only for a busy slot.
  manager->ReleaseMemory();
  EXPECT_GT(m_Host.frees, freesBefore);
  // The busy slot keeps its entry, results arrays and generation; only its batch goes.
  EXPECT_EQ(0u, busy.generation);
  EXPECT_EQ(1u, busy.capsuleOverlap.entries.count);
  EXPECT_NE(0u, busy.capsuleOverlap.entries.capacity);
  EXPECT_EQ(0u, busy.batches[7].items.capacity);
  // The idle slot gives back everything and its ready handle goes stale.
  EXPECT_EQ(2u, idle.generation);
  EXPECT_EQ(0u, idle.rayCast.entries.capacity);
  EXPECT_EQ(0u, idle.rayCast.results.capacity);
  EXPECT_EQ(0u, idle.rayCast.hits[1].capacity);
  EXPECT_EQ(0u, idle.batches[0].items.capacity);
  EXPECT_EQ(0u, manager->Scratch().hits[4].capacity);
  EXPECT_FALSE(manager->IsReady(done));
  EXPECT_EQ(0u, manager->CountResults(3));

  // The released slot works as a new one.
  const CastHandle again = idle.rayCast.AddEntry(idle, WorldQuery(), Ray());
  // The slot is at generation 2, so a new cast is issued with 3, and its index starts again at 0.
  EXPECT_EQ(MakeCastHandle(3, 3, 1, 0), again);
  manager->SetUserValue(again, 9);
  CompleteRun(idle);
  EXPECT_TRUE(manager->IsReady(again));
  EXPECT_EQ(9u, manager->GetUserValue(again));
  EXPECT_EQ(again, manager->GetResultHandle(3, 0));
}

TEST_F(MotionCasts, QueryShapesValidity) {
  // Comparisons with NaN are false, so a test such as value <= 0 would let it through; the checks
  // have to refuse it separately.
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  CastRay ray;
  ray.length = 1.0f;
  CastSphere sphere;
  sphere.length = 1.0f;
  sphere.radius = 0.5f;
  CastCapsule capsule;
  capsule.length = 1.0f;
  capsule.halfHeight = 1.0f;
  capsule.radius = 0.25f;
  CastBox box;
  box.length = 1.0f;
  box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = 1.0f;
  CastPrimitive primitive;
  const CastShape* all[5] = {&ray, &sphere, &capsule, &box, &primitive};
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_TRUE(all[i]->IsValid()) << i;
    // Each shape answers to one code only, from 1 for the ray to 5 for the primitive. Codes 0, 6
    // and 7 match none.
    for (u32 code = 0; code <= 7; ++code) EXPECT_EQ(code == i + 1, all[i]->IsKind(code)) << i << " " << code;
  }

  // One way to spoil a valid shape: the address of a single field and the bad value to put there.
  // The pointers refer to the local shapes above.
  struct Case {
    const char* what;
    const CastShape* shape;
    f32* field;
    f32 value;
  };
  // The squared length is off by 0.00005, a length of about 1.000025, which is accepted. The 1.001
  // in the table is too far from 1 and is refused.
  const f32 nearlyUnit = std::sqrt(1.0f + 0.00005f);
  const Case cases[] = {
      {"ray length 0", &ray, &ray.length, 0.0f},
      {"ray length NaN", &ray, &ray.length, nan},
      {"ray origin infinite", &ray, &ray.origin[1], inf},
      {"ray direction long", &ray, &ray.direction[0], 1.001f},
      {"ray direction NaN", &ray, &ray.direction[2], nan},
      {"sphere radius 0", &sphere, &sphere.radius, 0.0f},
      {"sphere radius NaN", &sphere, &sphere.radius, nan},
      {"sphere box NaN", &sphere, &sphere.bounds.upper[2], nan},
      {"capsule axis short", &capsule, &capsule.axis[1], 0.99f},
      {"capsule half height 0", &capsule, &capsule.halfHeight, 0.0f},
      {"capsule radius negative", &capsule, &capsule.radius, -1.0f},
      {"box half extent 0", &box, &box.halfExtents[2], 0.0f},
      {"box row not unit", &box, &box.rotation[1].y, 0.9f},
      {"box centre NaN", &box, &box.centre.x, nan},
      {"primitive radius NaN", &primitive, &primitive.sphere.radius, nan},
      {"primitive translation infinite", &primitive, &primitive.transform.translation.y, inf},
  };
  for (const Case& c : cases) {
    const f32 kept = *c.field;
    *c.field = c.value;
    EXPECT_FALSE(c.shape->IsValid()) << c.what;
    *c.field = kept;
    // The shape must be valid again once the field is restored, which ties the failure to that
    // field and keeps cases from affecting each other.
    EXPECT_TRUE(c.shape->IsValid()) << c.what;
  }
  // Within the tolerance of a unit vector.
  ray.direction[0] = nearlyUnit;
  EXPECT_TRUE(ray.IsValid());
  // Unit rows whose row 0 is not row 1 x row 2 (a reflection).
  box.rotation[0].x = -1.0f;
  // Row 1 x row 2 still gives (1, 0, 0) while row 0 is now (-1, 0, 0). Checking row lengths alone
  // would miss this.
  EXPECT_FALSE(box.IsValid());
}

TEST_F(MotionCasts, PrimitiveCopiesTakeFreshShapesAndOnlyTheirDimensions) {
  CastPrimitive source;
  source.selector = CastPrimitive::kCapsule;
  source.sphere.radius = 2.0f;
  source.box.halfExtents[1] = 3.0f;
  source.capsule.halfHeight = 4.0f;
  source.capsule.radius = 0.5f;
  // Set to a nonzero value so that a plain memberwise copy would show up in the checks below.
  source.sphere.userData = 11;
  source.transform.translation.x = 6.0f;
  source.bounds.upper[0] = 7.0f;

  CastPrimitive copy(source);
  CastPrimitive assigned;
  assigned = source;
  for (const CastPrimitive* p : {&copy, &assigned}) {
    EXPECT_EQ(CastPrimitive::kCapsule, p->selector);
    // Selected must refer to the capsule inside the copy itself. A pointer taken over from the
    // source would fail here.
    EXPECT_EQ(&p->capsule, &p->Selected());
    EXPECT_EQ(2.0f, p->sphere.radius);
    EXPECT_EQ(3.0f, p->box.halfExtents[1]);
    EXPECT_EQ(4.0f, p->capsule.halfHeight);
    EXPECT_EQ(0.5f, p->capsule.radius);
    EXPECT_EQ(6.0f, p->transform.translation.x);
    EXPECT_EQ(7.0f, p->bounds.upper[0]);
    EXPECT_EQ(0u, p->sphere.userData);
    EXPECT_EQ(nullptr, p->sphere.material);
    EXPECT_EQ(ShapeKind::kSphere, p->sphere.kind);
    EXPECT_EQ(ShapeKind::kBox, p->box.kind);
    EXPECT_EQ(ShapeKind::kCapsule, p->capsule.kind);
  }
  CastPrimitive other;
  other.selector = 9;  // any other selector names the sphere
  EXPECT_EQ(&other.sphere, &other.Selected());

  // The registration's copy in the entry is a primitive of its own.
  CastList& slot = *manager->Slot(6);
  const CastHandle h = slot.shapeOverlap.AddEntry(slot, WorldQuery(), source);
  // The dimensions reach the entry but the user data does not, so registration follows the same
  // copy rules.
  const CastPrimitive& kept = slot.shapeOverlap.entries.data[CastHandleIndex(h)].Shape();
  EXPECT_EQ(4.0f, kept.capsule.halfHeight);
  EXPECT_EQ(0u, kept.sphere.userData);
}

}  // namespace

namespace {

// The world's own paths reach the manager: a group leaving its world while a listed
// cast names it, and a world destroyed with casts pending on its broad phase.
TEST_F(MotionCasts, WorldPathsReachTheManager) {
  World* world = nullptr;
  ASSERT_NE(nullptr, *CreateWorld(&world, "casts"));
  BodyGroup* group = BodyGroup::Create("listed");
  ASSERT_NE(nullptr, group);
  // The group joins the world so that its removal below goes through the world's own path to the
  // manager.
  WorldAddBodyGroup(world, group, false);
  BroadPhaseInterface* broadPhase = world->broadPhase;
  CastList& slot = *manager->Slot(5);
  BodyGroup* const listed[1] = {group};
  const CastHandle sphere = slot.sphereCast.AddEntry(slot, Listed(listed, 1, broadPhase), CastSphere());
  CastRegistration onWorld = WorldQuery();
  onWorld.broadPhase = broadPhase;
  const CastHandle ray = slot.rayCast.AddEntry(slot, onWorld, Ray());
  EXPECT_EQ(1u, group->pendingCasts);

  // The group leaves before the world is destroyed, so the nulled listing can be put down to this
  // call, and the test can still delete the group itself.
  WorldRemoveBodyGroup(group);
  EXPECT_EQ(nullptr, slot.sphereCast.listedGroups.data[0]);
  // The manager and the two entries outlive the world. Both are looked up by handle afterwards and
  // must no longer point to the destroyed broad phase.
  DestroyWorld(&world);
  for (CastHandle h : {sphere, ray}) {
    EXPECT_FALSE(manager->GetEntry(h)->Active());
    EXPECT_EQ(nullptr, manager->GetEntry(h)->broadPhase);
  }
  group->pendingCasts = 0;
  delete group;
}

}  // namespace
