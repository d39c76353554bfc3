#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/query/castexecute.h"
#include "motion/query/castmanager.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/runtime/workerpool.h"
#include "motion/world/body.h"
#include "motion/world/bodygroup.h"
#include "motion/world/broadphase.h"

namespace {

using namespace Motion;

// What the runs did, in order: begin and end calls of the fake broad phases (on the
// calling thread) and the entries processed (on any thread).
struct RunLog {
  std::mutex lock;
  std::vector<std::string> calls;
  std::vector<u32> processed;
  std::vector<std::thread::id> threads;
  u32 refreshesSeenByProcess = 0xFFFFFFFF;

  void Add(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(call);
  }
};
RunLog* s_Log = nullptr;

// A broad phase that only says when a run begins and ends its queries.
class LoggingBroadPhase final : public BroadPhaseInterface {
 public:
  explicit LoggingBroadPhase(const char* name) : m_Name(name) {}
  void Trim() override {}
  void AddBody(BodyState*) override {}
  void RemoveBody(BodyState*) override {}
  void AddExclusion(const BodyPairKey&) override {}
  void RemoveExclusion(const BodyPairKey&) override {}
  bool IsExcluded(const BodyPairKey&) const override { return false; }
  bool IsBodyValid(const BodyState*) const override { return false; }
  u32 GetCandidatePairCount() const override { return 0; }
  const BodyPairKey* GetCandidatePairs() const override { return nullptr; }
  u32 GetNewPairCount() const override { return 0; }
  const BodyPairKey* GetNewPairs() const override { return nullptr; }
  u32 GetLostPairCount() const override { return 0; }
  const BodyPairKey* GetLostPairs() const override { return nullptr; }
  void Refresh(bool update) override {
    if (update) ++updates;
    s_Log->Add(std::string("begin ") + m_Name + (update ? " update" : ""));
  }
  void Reserved() override { s_Log->Add(std::string("end ") + m_Name); }
  void CastSweep(const f32*, const f32*, f32, const QueryFilter&, PtrArray<BodyState>&, const Aabb&) override {}
  void QueryBox(const Aabb&, const QueryFilter&, PtrArray<BodyState>&) override {}
  void EndCollision() override {}
  void Update(const void*) override {}
  void ReAddPair(const BodyPairKey&) override {}
  void MarkDirty(bool) override {}

  std::atomic<u32> updates{0};

 private:
  const char* m_Name;
};

// The library over a counting allocator with 1 or 8 threads (the parameter).
class MotionCastRun : public ::testing::TestWithParam<u32> {
 protected:
  void SetUp() override {
    g_SystemProcessorCount = 8;
    SetWorkerThreads(static_cast<s32>(GetParam()) - 1, nullptr);
    SetAllocator(&m_Host);
    ASSERT_EQ(0, Initialize());
    ASSERT_EQ(GetParam(), g_WorkerPool->threadCount);
    manager = g_CastManager;
    slot = manager->Slot(0);
    s_Log = &log;
    a = new LoggingBroadPhase("A");
    b = new LoggingBroadPhase("B");
  }
  void TearDown() override {
    delete a;
    delete b;
    s_Log = nullptr;
    Shutdown();
    SetWorkerThreads(-1, nullptr);
    EXPECT_EQ(0u, m_Host.Live());
  }

  CastHandle AddRay(BroadPhaseInterface* broadPhase, u32 userValue = 0, u32 maxHits = 4, u32 flags = 0,
                    CastHandle dependency = 0) {
    CastRegistration r;
    r.broadPhase = broadPhase;
    r.maxHits = maxHits;
    r.options.words[0] = flags;
    r.options.words[1] = dependency;
    CastRay ray;
    ray.length = 10.0f;
    const CastHandle h = slot->rayCast.AddEntry(*slot, r, ray);
    manager->SetUserValue(h, userValue);
    return h;
  }

  // Records the entry and its thread; the run's broad phases must have begun already.
  static bool LogProcess(CastBatch& batch, u32 index, CastWorkerContext& context, u32 scratchSlot) {
    {
      std::lock_guard<std::mutex> hold(s_Log->lock);
      s_Log->processed.push_back(index);
      s_Log->threads.push_back(std::this_thread::get_id());
    }
    return batch.ProcessEntry<decltype(CastList::rayCast)>(index, context, scratchSlot);
  }

  CountingAllocator m_Host;
  CastManager* manager = nullptr;
  CastList* slot = nullptr;
  RunLog log;
  LoggingBroadPhase* a = nullptr;
  LoggingBroadPhase* b = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Threads, MotionCastRun, ::testing::Values(1u, 8u));

TEST_P(MotionCastRun, ExecutionCases) {
  // A slot without entries: every result count 0, the flag cleared, the generation
  // advanced past 511 to 0.
  AddRay(a);
  AddRay(a);
  slot->sphereOverlap.AddEntry(*slot, CastRegistration{}, CastSphere());
  manager->ExecuteAll(0, 0);
  ASSERT_EQ(3u, manager->CountResults(0));
  slot->generation = 511;
  slot->pendingListedTargets = 1;
  manager->ExecuteAll(0, 0);
  EXPECT_EQ(0u, manager->CountResults(0));
  EXPECT_EQ(0u, slot->rayCast.results.count);
  EXPECT_EQ(0u, slot->sphereOverlap.results.count);
  EXPECT_EQ(0, slot->pendingListedTargets);
  EXPECT_EQ(0u, slot->generation);

  // One entry: one invocation on the calling thread, the counter untouched (the run
  // resets it to 0; claiming through it would leave it above the entry count).
  slot->batches[RayCast].process = &LogProcess;
  const CastHandle one = AddRay(a, 5);
  manager->ExecuteAll(0, 0);
  EXPECT_EQ(1u, slot->batches[RayCast].invocations.load());
  EXPECT_EQ(0u, slot->batches[RayCast].nextItem.load());
  ASSERT_EQ(std::vector<u32>{0}, log.processed);
  EXPECT_EQ(std::this_thread::get_id(), log.threads[0]);
  EXPECT_TRUE(manager->IsReady(one));
  EXPECT_EQ(5u, manager->GetUserValue(one));
  EXPECT_TRUE(manager->GetResult(one)->Done());

  // Three entries: as many invocations as threads up to three, each entry processed once.
  log.processed.clear();
  for (u32 i = 0; i < 3; ++i) AddRay(a, i);
  manager->ExecuteAll(0, 0);
  EXPECT_EQ(std::min(3u, GetParam()), slot->batches[RayCast].invocations.load());
  EXPECT_EQ(3u + std::min(3u, GetParam()), slot->batches[RayCast].nextItem.load());
  std::sort(log.processed.begin(), log.processed.end());
  EXPECT_EQ((std::vector<u32>{0, 1, 2}), log.processed);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(CastResult::State(true, false, 0, 0), slot->rayCast.results.data[i].state);
    EXPECT_EQ(i, slot->rayCast.results.data[i].userValue);
  }

  // Begin and end calls: once per run of neighbouring active world queries of one broad
  // phase; none for an inactive entry or a listed-target cast; the update flag's low byte
  // reaches the begin call.
  struct Case {
    std::vector<char> entries;  // A, B, i (inactive on A), l (listed on A)
    u32 update;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{'A', 'A'}, 0, {"begin A", "end A"}},
      {{'A', 'B', 'A'}, 0, {"begin A", "begin B", "begin A", "end A", "end B", "end A"}},
      {{'i'}, 0, {}},
      {{'A', 'i', 'A'}, 0, {"begin A", "end A"}},
      {{'l', 'B'}, 0, {"begin B", "end B"}},
      {{'A'}, 1, {"begin A update", "end A"}},
      {{'A'}, 0x100, {"begin A", "end A"}},
  };
  BodyGroup* group = BodyGroup::Create("listed");
  for (const Case& c : cases) {
    log.calls.clear();
    for (char e : c.entries) {
      if (e == 'l') {
        CastRegistration r;
        r.broadPhase = a;
        r.mode = CastMode::kListed;
        r.groups = &group;
        r.groupCount = 1;
        CastRay ray;
        ray.length = 1.0f;
        slot->rayCast.AddEntry(*slot, r, ray);
        continue;
      }
      AddRay(e == 'B' ? b : a);
      if (e == 'i') manager->RemoveBroadPhase(a);
    }
    manager->ExecuteAll(0, c.update);
    EXPECT_EQ(c.calls, log.calls) << c.entries.size() << " entries, update " << c.update;
  }
  group->pendingCasts = 0;
  delete group;
}

// With the update flag the tree is up to date before any entry is processed.
TEST_P(MotionCastRun, UpdateComesBeforeAnyProcessing) {
  slot->batches[RayCast].process = [](CastBatch& batch, u32 index, CastWorkerContext& context, u32 s) {
    const CastEntry& entry = batch.ListAs<decltype(CastList::rayCast)>().entries.data[index].entry;
    if (static_cast<LoggingBroadPhase*>(entry.broadPhase)->updates.load() == 0) s_Log->Add("processed early");
    return batch.ProcessEntry<decltype(CastList::rayCast)>(index, context, s);
  };
  for (u32 i = 0; i < 16; ++i) AddRay(i < 8 ? a : b);
  manager->ExecuteAll(0, 1);
  EXPECT_EQ(0, std::count(log.calls.begin(), log.calls.end(), "processed early"));
  EXPECT_EQ(1u, a->updates.load());
  EXPECT_EQ(1u, b->updates.load());
}

// A worker finding all sixteen scratch slots held waits until one is given back.
std::atomic<s32> s_SlotUsed{-1};
bool NoteSlot(CastBatch& batch, u32 index, CastWorkerContext& context, u32 scratchSlot) {
  s_SlotUsed = static_cast<s32>(scratchSlot);
  return batch.ProcessEntry<decltype(CastList::rayCast)>(index, context, scratchSlot);
}

TEST_P(MotionCastRun, AWorkerWaitsForAFreeScratchSlot) {
  CastScratch& scratch = manager->Scratch();
  u32 held = 0;
  for (u32 s = 0; s < kCastWorkers; ++s) {
    const s32 taken = scratch.AcquireSlot();
    ASSERT_GE(taken, 0);
    held |= 1u << taken;
  }
  EXPECT_EQ(0xFFFFu, held);
  EXPECT_EQ(-1, scratch.AcquireSlot());
  s_SlotUsed = -1;
  slot->batches[RayCast].process = &NoteSlot;
  const CastHandle h = AddRay(a, 3);
  std::thread runner([&] { manager->ExecuteAll(0, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(-1, s_SlotUsed.load());
  scratch.ReleaseSlot(5);
  runner.join();
  EXPECT_EQ(5, s_SlotUsed.load());
  EXPECT_TRUE(manager->GetResult(h)->Done());
  for (u32 s = 0; s < kCastWorkers; ++s) scratch.ReleaseSlot(s);
}

// Entries whose user value has bit 0 hit (two hits claimed, none stored).
bool ScriptedHit(CastBatch& batch, u32 index, CastWorkerContext& context, u32) {
  auto& list = batch.ListAs<decltype(CastList::rayCast)>();
  CastResult& result = list.results.data[index];
  const u32 user = list.entries.data[index].entry.userValue;
  result.userValue = user;
  result.PublishState(CastResult::State(true, (user & 1) != 0, context.worker, (user & 1) ? 2 : 0));
  return true;
}

TEST_P(MotionCastRun, DependenciesWhicheverFinishesFirst) {
  slot->batches[RayCast].process = &ScriptedHit;
  struct Case {
    u32 flags;
    bool dependencyHits;
    u32 kind;         // of the dependency handle
    u32 indexOffset;  // added to the dependency's index (past the results: ignored)
    bool skipped;
  };
  const Case cases[] = {
      {CastOptions::kSkipIfDependencyHit, true, 1, 0, true},
      {CastOptions::kSkipIfDependencyHit, false, 1, 0, false},
      {CastOptions::kSkipIfDependencyMissed, false, 1, 0, true},
      {CastOptions::kSkipIfDependencyMissed, true, 1, 0, false},
      {0, true, 1, 0, false},
      {CastOptions::kSkipIfDependencyHit, true, 2, 0, false},
      {CastOptions::kSkipIfDependencyHit, true, 1, 40, false},
  };
  const u32 rounds = 1000;
  for (u32 round = 0; round < rounds; ++round) {
    // Each case twice, the dependency before and after its dependent.
    std::vector<CastHandle> dependents;
    for (const Case& c : cases) {
      for (bool dependencyFirst : {true, false}) {
        const u32 base = slot->rayCast.entries.count;
        const u32 dependencyIndex = dependencyFirst ? base : base + 1;
        const CastHandle dependency =
            MakeCastHandle(slot->NextGeneration(), 0, c.kind, dependencyIndex + c.indexOffset);
        if (dependencyFirst) AddRay(a, c.dependencyHits ? 1 : 0);
        dependents.push_back(AddRay(a, 1, 4, c.flags, dependency));
        if (!dependencyFirst) AddRay(a, c.dependencyHits ? 1 : 0);
      }
    }
    manager->ExecuteAll(0, 0);
    for (u32 k = 0; k < dependents.size(); ++k) {
      const Case& c = cases[k / 2];
      const CastResult& r = *manager->GetResult(dependents[k]);
      ASSERT_TRUE(r.Done());
      ASSERT_EQ(!c.skipped, r.Hit()) << "case " << k / 2 << " order " << k % 2 << " round " << round;
      ASSERT_EQ(c.skipped ? 0u : 2u, r.HitCount());
    }
  }
}

// A run with the same or fewer entries than the last allocates nothing.
TEST_P(MotionCastRun, RunsKeepTheirMemory) {
  auto fill = [&](u32 n) {
    for (u32 i = 0; i < n; ++i) {
      AddRay(a, i);
      slot->boxOverlap.AddEntry(*slot, CastRegistration{}, CastBox());
    }
  };
  fill(40);
  manager->ExecuteAll(0, 0);
  for (u32 n : {40u, 12u}) {
    fill(n);
    const s32 before = m_Host.allocations;
    manager->ExecuteAll(0, 0);
    EXPECT_EQ(before, m_Host.allocations) << n << " entries";
    EXPECT_EQ(n, slot->boxOverlap.results.count);
  }
}

// Records the hits of one sweep list in the order given, as a cast walk does, and answers
// the distances read back nearest first.
struct HitCase {
  u32 maximum;
  std::vector<f32> distances;
  std::vector<s32> positions;  // what each record call answers
  std::vector<f32> kept;       // nearest first
};

TEST_P(MotionCastRun, RecordCastHitKeepsTheNearest) {
  const HitCase cases[] = {
      {1, {3, 5, 2, 2}, {0, -1, 0, -1}, {2}},
      {3, {5, 1, 4, 2, 3}, {0, 1, 2, 0, 2}, {1, 2, 3}},
      {2, {1, 4, 4, 3.9f}, {0, 1, -1, 1}, {1, 3.9f}},
      {0, {1, 2}, {-1, -1}, {}},
  };
  Transform identity;
  identity.SetIdentity();
  for (const HitCase& c : cases) {
    SweepHitList list;
    for (f32 d : c.distances) list.Append(SweepHit{{0, 0, 0}, {0, 0, 1}, d, nullptr, -1});
    std::vector<CastHit> hits(c.maximum + 1);
    std::vector<u16> order(c.maximum + 1);
    u32 count = 0;
    for (u32 i = 0; i < c.distances.size(); ++i)
      EXPECT_EQ(c.positions[i],
                ShapeQuery::RecordCastHit(list, i, nullptr, 0, identity, hits.data(), order.data(), &count, c.maximum))
          << "maximum " << c.maximum << " hit " << i;
    ASSERT_EQ(c.kept.size(), count);
    for (u32 k = 0; k < count; ++k) EXPECT_EQ(c.kept[k], hits[order[k]].distance);
  }

  // Two hits at the same distance with room for both: the later one comes first.
  SweepHitList same;
  same.Append(SweepHit{{0, 0, 0}, {0, 0, 1}, 2.0f, nullptr, 10});
  same.Append(SweepHit{{0, 0, 0}, {0, 0, 1}, 2.0f, nullptr, 11});
  CastHit hits[3];
  u16 order[3];
  u32 count = 0;
  for (u32 i = 0; i < 2; ++i) ShapeQuery::RecordCastHit(same, i, nullptr, 0, identity, hits, order, &count, 3);
  EXPECT_EQ(11, hits[order[0]].featureIndex);
  EXPECT_EQ(10, hits[order[1]].featureIndex);
}

TEST_P(MotionCastRun, RecordCastHitCarriesPointAndNormalIntoTheWorld) {
  BodyGroup* group = nullptr;
  ASSERT_NE(nullptr, *CreateBodyGroup(&group, "hit"));
  Body* body = nullptr;
  ASSERT_NE(nullptr, *CreateRigidBody(&body, "hit body", group));
  // A quarter turn about z (x goes to y), then a move by (10, 20, 30).
  Transform shape;
  shape.rotation.r0 = {0, 1, 0, 0};
  shape.rotation.r1 = {-1, 0, 0, 0};
  shape.rotation.r2 = {0, 0, 1, 0};
  shape.translation = {10, 20, 30, 0};
  Material* material = reinterpret_cast<Material*>(&shape);
  SweepHitList list;
  list.Append(SweepHit{{1, 2, 3}, {1, 0, 0}, 1.5f, material, 7});
  CastHit hit{};
  u16 order = 0;
  u32 count = 0;
  EXPECT_EQ(0, ShapeQuery::RecordCastHit(list, 0, body, 3, shape, &hit, &order, &count, 1));
  EXPECT_EQ(group, hit.group);
  EXPECT_EQ(body, hit.body);
  EXPECT_EQ(body, hit.shapeOwner);
  EXPECT_EQ(3u, hit.shapeIndex);
  EXPECT_EQ(3, hit.shapeIndex2);
  EXPECT_EQ(7, hit.featureIndex);
  EXPECT_EQ(material, hit.material);
  EXPECT_EQ(1.5f, hit.distance);
  const f32 point[3] = {8, 21, 33};
  const f32 normal[3] = {0, 1, 0};
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_EQ(point[k], hit.point[k]);
    EXPECT_EQ(normal[k], hit.normal[k]);
  }
  DestroyBodyGroup(&group);
}

// Each ray entry records hits at the distances of its user value's decimal digits
// (nearest kept up to its maximum) and an overlap entry keeps three hits in the order
// found, both moved out as the walk's finishing step does.
bool ScriptedCastHits(CastBatch& batch, u32 index, CastWorkerContext& context, u32 s) {
  auto& list = batch.ListAs<decltype(CastList::rayCast)>();
  const CastEntry& entry = list.entries.data[index].entry;
  CastResult& result = list.results.data[index];
  CastScratch& scratch = *context.scratch;
  const u32 m = entry.MaxHits();
  scratch.hits[s].count = 0;
  scratch.order[s].count = 0;
  CastRun::GrowToAtLeast(scratch.hits[s], m);
  CastRun::GrowToAtLeast(scratch.order[s], m);
  SweepHitList sweep;
  for (u32 v = entry.userValue; v != 0; v /= 10)
    sweep.Append(SweepHit{{0, 0, 0}, {0, 0, 1}, static_cast<f32>(v % 10), nullptr, static_cast<s32>(index)});
  Transform identity;
  identity.SetIdentity();
  u32 count = 0;
  for (u32 i = 0; i < sweep.count; ++i)
    ShapeQuery::RecordCastHit(sweep, i, nullptr, 0, identity, scratch.hits[s].data, scratch.order[s].data, &count, m);
  result.state = CastResult::State(false, count != 0, 0, count);
  if (count) batch.FinishCastResult<decltype(CastList::rayCast)>(result, scratch.hits[s], scratch.order[s], context, s);
  result.userValue = entry.userValue;
  result.PublishState(result.state | 1);
  return true;
}

bool ScriptedOverlapHits(CastBatch& batch, u32 index, CastWorkerContext& context, u32 s) {
  auto& list = batch.ListAs<decltype(CastList::shapeOverlap)>();
  CastResult& result = list.results.data[index];
  OverlapHitArray& hits = context.scratch->overlapHits[s];
  hits.count = 0;
  CastRun::GrowToAtLeast(hits, 3);
  for (s32 k = 0; k < 3; ++k) {
    OverlapHit hit{};
    hit.featureIndex = 10 * static_cast<s32>(index) + k;
    hit.validMask = OverlapHit::kBareMask;
    hits.data[hits.count++] = hit;
  }
  result.state = CastResult::State(false, true, 0, 3);
  batch.FinishOverlapResult<decltype(CastList::shapeOverlap)>(result, hits, context.scratch->order[s], context, s);
  result.PublishState(result.state | 1);
  return true;
}

TEST_P(MotionCastRun, FinishedHitsArriveInOrderBackToBack) {
  slot->batches[RayCast].process = &ScriptedCastHits;
  slot->batches[ShapeOverlap].process = &ScriptedOverlapHits;
  const CastHandle first = AddRay(a, 51423, 3);
  const CastHandle second = AddRay(a, 987, 2);
  const CastHandle none = AddRay(a, 0, 2);
  CastRegistration overlap;
  const CastHandle shape = slot->shapeOverlap.AddEntry(*slot, overlap, CastPrimitive());
  manager->ExecuteAll(0, 0);

  u32 count = 0;
  CastHit* hits = nullptr;
  ASSERT_TRUE(manager->GetHits(first, &count, &hits));
  ASSERT_EQ(3u, count);
  EXPECT_EQ(1.0f, hits[0].distance);
  EXPECT_EQ(2.0f, hits[1].distance);
  EXPECT_EQ(3.0f, hits[2].distance);
  CastHit* secondHits = nullptr;
  ASSERT_TRUE(manager->GetHits(second, &count, &secondHits));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(7.0f, secondHits[0].distance);
  EXPECT_EQ(8.0f, secondHits[1].distance);
  // Entries that one worker finished lie back to back in its array.
  const CastResult& r0 = *manager->GetResult(first);
  const CastResult& r1 = *manager->GetResult(second);
  if (r0.Worker() == r1.Worker()) {
    if (r0.firstHit < r1.firstHit) {
      EXPECT_EQ(r0.firstHit + 3, r1.firstHit);
    } else {
      EXPECT_EQ(r1.firstHit + 2, r0.firstHit);
    }
  }
  if (GetParam() == 1) {
    EXPECT_EQ(hits + 3, secondHits);
  }
  EXPECT_FALSE(manager->GetHits(none, &count, &hits));

  OverlapHit* overlaps = nullptr;
  ASSERT_TRUE(manager->GetShapeOverlapHits(shape, &count, &overlaps));
  ASSERT_EQ(3u, count);
  for (s32 k = 0; k < 3; ++k) EXPECT_EQ(k, overlaps[k].featureIndex);
}

TEST_P(MotionCastRun, HitArraysAndSweepListsSetTheirCapacity) {
  CastHitArray array;
  ASSERT_TRUE(array.SetCapacity(8));
  array.count = 5;
  const size_t live = m_Host.Live();
  ASSERT_TRUE(array.SetCapacity(3));
  EXPECT_EQ(3u, array.count);
  EXPECT_EQ(3u, array.capacity);
  ASSERT_TRUE(array.SetCapacity(0));
  EXPECT_EQ(nullptr, array.data);
  EXPECT_EQ(0u, array.count);
  EXPECT_EQ(live - 1, m_Host.Live());

  // Sixteen items and one more: a heap block of 32 in the same order; back to 16 inline.
  SweepHitList list;
  EXPECT_TRUE(list.IsInline());
  EXPECT_EQ(16u, list.capacity);
  for (s32 i = 0; i < 17; ++i) ASSERT_TRUE(list.Append(SweepHit{{0, 0, 0}, {0, 0, 1}, 0.0f, nullptr, i}));
  EXPECT_FALSE(list.IsInline());
  EXPECT_EQ(32u, list.capacity);
  for (s32 i = 0; i < 17; ++i) EXPECT_EQ(i, list[static_cast<u32>(i)].index);
  EXPECT_EQ(live, m_Host.Live());
  ASSERT_TRUE(list.SetCapacity(4));
  EXPECT_TRUE(list.IsInline());
  EXPECT_EQ(16u, list.capacity);
  EXPECT_EQ(4u, list.count);
  for (s32 i = 0; i < 4; ++i) EXPECT_EQ(i, list[static_cast<u32>(i)].index);
  EXPECT_EQ(live - 1, m_Host.Live());
}

}  // namespace
