// The propagation manager with a fake line-of-sight cast and fake navigation path queries
// through the host: each fake path is a list of nodes, a length and a state the test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "engine/base/memory/allocator.h"
#include "slib/core/host.h"
#include "slib/objects/tests/testsound.h"
#include "slib/propagation/propagation.h"

namespace {

using SLib::PropagationEmitter;
using SLib::PropagationManager;

struct FakePath {
  std::vector<mth::Vector3> nodes;
  f32 length = 0.0f;
  u32 state = 2;  // failed until the test gives it a path
  u32 starts = 0;
};

// Shared between a test and the fake host: the host's callbacks capture nothing and reach this
// through g_World, so a test steers them by changing these fields.
struct World {
  s32 hits = 1;
  u32 casts = 0;
  u32 runs = 0;
  // One flag for the whole batch: starting any cast clears it and running the batch sets it, so a
  // cast started after a run reads as pending again.
  bool castsRan = false;
  // What every path query answers: path 0 and path 1 of each emitter in turn.
  FakePath templates[2];
  // Kept in creation order, because pathStart takes an entry's position here to choose its
  // template.
  std::vector<FakePath*> paths;
};
World* g_World = nullptr;
int g_CastToken = 0;

// A game object the fake host places.
struct FakeObject {
  mth::Vector3 position;
};
GameObject* AsObject(FakeObject& object) { return reinterpret_cast<GameObject*>(&object); }

// The path and cast callbacks read g_World whenever they are called, so it has to point at a live
// World while a manager can still use this host.
SLib::Host FakeHost() {
  SLib::Host host;
  host.castStart = [](const f32*, const f32*) -> void* {
    ++g_World->casts;
    g_World->castsRan = false;
    return &g_CastToken;
  };
  host.castsRun = [] {
    ++g_World->runs;
    g_World->castsRan = true;
  };
  // Before the batch has run the answer is -1, which stands for a pending cast; afterwards each
  // cast reports the same hit count from the test.
  host.castHits = [](void*) { return g_World->castsRan ? g_World->hits : -1; };
  host.castRelease = [](void*) {};
  host.pathCreate = []() -> void* {
    g_World->paths.push_back(new FakePath);
    return g_World->paths.back();
  };
  host.pathStart = [](void* query, const f32*, const f32*, u8, f32) {
    FakePath& path = *static_cast<FakePath*>(query);
    // Queries with an even index answer with template 0 and odd ones with template 1, so the sixth
    // query made, at index 5, gets template 1.
    const size_t index = static_cast<size_t>(std::find(g_World->paths.begin(), g_World->paths.end(), &path) -
                                             g_World->paths.begin());
    // Assigning the template overwrites the whole FakePath, its start count included, so the new
    // count is worked out first and put back after the copy.
    const u32 starts = path.starts + 1;
    path = g_World->templates[index % 2];
    path.starts = starts;
  };
  host.pathState = [](void* query) { return static_cast<FakePath*>(query)->state; };
  host.pathLength = [](void* query) { return static_cast<FakePath*>(query)->length; };
  host.pathNode = [](void* query, u32 i, f32* position, u32* flags) {
    const FakePath& path = *static_cast<FakePath*>(query);
    // An index past the last node answers false and leaves position and flags untouched.
    if (i >= path.nodes.size()) return false;
    position[0] = path.nodes[i].x;
    position[1] = path.nodes[i].y;
    position[2] = path.nodes[i].z;
    *flags = 0;
    return true;
  };
  host.pathCancel = [](void*) {};
  host.pathDelete = [](void* query) { delete static_cast<FakePath*>(query); };
  host.objectMatrix = [](GameObject* object, f32* out) {
    const mth::Vector3& p = reinterpret_cast<FakeObject*>(object)->position;
    // Indices 0, 4 and 8 get 1, the diagonal of a 3x3 identity, so the object is unrotated; its
    // position follows in elements 9 to 11.
    for (int i = 0; i < 9; ++i) out[i] = i % 4 == 0 ? 1.0f : 0.0f;
    out[9] = p.x;
    out[10] = p.y;
    out[11] = p.z;
    return true;
  };
  return host;
}

class Propagation : public testing::Test {
 protected:
  void SetUp() override {
    // The world and the host are in place before the manager is constructed, so a callback made at
    // any point of its life finds both.
    g_World = &world;
    SLib::SetHost(FakeHost());
    manager = std::make_unique<PropagationManager>();
    manager->Enable(true);
    manager->Settings().SetF(1, 0.0f);  // ears on the reference point
  }
  void TearDown() override {
    // The manager goes first, while the sounds it was given, the fake host and g_World all still
    // exist.
    manager.reset();
    for (slibtest::TestSound* sound : sounds) {
      // The sound was built by placement new in an arena block, so its destructor is called by
      // hand and the block goes back to the allocator instead of through delete.
      sound->~TestSound();
      mem::AllocatorFree(sound);
    }
    SLib::SetHost(SLib::Host{});
    g_World = nullptr;
  }
  // A sound at the position, in the arena as the engine's sounds are.
  slibtest::TestSound* Sound(const mth::Vector3& position) {
    void* block = mem::AllocatorAlloc(sizeof(slibtest::TestSound), alignof(slibtest::TestSound));
    auto* sound = new (block) slibtest::TestSound;
    // Both positions start equal; the tests later move a sound through localPosition alone.
    sound->localPosition = sound->worldPosition = position;
    sounds.push_back(sound);
    return sound;
  }
  // Updates spaced by the evaluation interval, so each one evaluates.
  void Updates(u32 n) {
    for (u32 i = 0; i < n; ++i) manager->Update(0.2f);
  }
  // A straight path to x along the x axis of the given length (two nodes).
  static FakePath Straight(f32 x, f32 length) { return {{{0.0f, 0.0f, 0.0f}, {x, 0.0f, 0.0f}}, length, 1}; }

  World world;
  std::unique_ptr<PropagationManager> manager;
  std::vector<slibtest::TestSound*> sounds;
};

// Takes an occluded result at 50 units first, then moves the sound out to 250 and checks that the
// cut-off climbs to 20000 gradually although its target jumps there at once.
TEST_F(Propagation, BeyondTheMaximumDistanceTheCutOffOpensStepByStepTowardsTheTruePosition) {
  world.templates[0] = world.templates[1] = Straight(50.0f, 50.0f);
  slibtest::TestSound* sound = Sound({50.0f, 0.0f, 0.0f});
  manager->RegisterInstance(sound);
  Updates(4);  // cast started, run, paths taken
  const PropagationEmitter* emitter = manager->Emitter(sound);
  ASSERT_NE(nullptr, emitter);
  EXPECT_EQ(6000u, emitter->targetCutoff) << "an occluded result is capped";
  u32 cutoff = emitter->cutoff;
  // A cut-off already fully open would make each step below a change of nothing, and the loop
  // would prove nothing.
  ASSERT_LT(cutoff, 20000u);

  sound->localPosition = {250.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    Updates(1);
    EXPECT_EQ(PropagationEmitter::kDirect, emitter->kind);
    EXPECT_EQ(20000u, emitter->targetCutoff);
    EXPECT_EQ(250.0f, emitter->target.x);
    // Each update keeps a fifth of the remaining gap to 20000, and the cast drops the fraction. A
    // cut-off of 6000, for example, would go to 17200 and then to 19440.
    const u32 expected = static_cast<u32>(20000.0f + (static_cast<f32>(cutoff) - 20000.0f) * 0.2f);
    EXPECT_EQ(expected, emitter->cutoff) << "step " << i;
    cutoff = emitter->cutoff;
  }
  // The getter answers with the eased cut-off, not with the target it is heading for.
  EXPECT_EQ(emitter->cutoff, manager->GetCutoff(sound));
  manager->Enable(false);
  EXPECT_EQ(0u, manager->GetCutoff(sound)) << "off: no cut-off";
  EXPECT_EQ(250.0f, manager->GetVirtualPosition(sound).x) << "off: the sound's own position";
}

// At 100 units the occluded 6000 applies whole. At 150 the expected value is 6000 + 0.5 * (20000 -
// 6000) = 13000, which fits an effect that fades out between 100 and 200 units.
TEST_F(Propagation, TheResultAppliesFullyAtTheFullEffectDistanceAndHalfwayToTheMaximum) {
  struct Case {
    f32 distance;
    u32 targetCutoff;
  };
  // One straight path of the emitter's distance along y; the other fails.
  for (const Case& c : {Case{100.0f, 6000u}, Case{150.0f, 13000u}}) {
    SCOPED_TRACE(c.distance);
    // The path's length of 70 differs from the emitter's distance and from the node spacing, so a
    // target at 70 can only have come from the length.
    world.templates[0] = {{{0.0f, 0.0f, 0.0f}, {0.0f, c.distance, 0.0f}}, 70.0f, 1};
    // A default FakePath keeps state 2, a failed query, which leaves path 0 as the sole result and
    // gives the kind 0 expected below.
    world.templates[1] = FakePath{};
    slibtest::TestSound* sound = Sound({c.distance, 0.0f, 0.0f});
    manager->RegisterInstance(sound);
    Updates(2);
    const PropagationEmitter* emitter = manager->Emitter(sound);
    ASSERT_NE(nullptr, emitter);
    EXPECT_EQ(0u, emitter->kind);
    EXPECT_EQ(c.targetCutoff, emitter->targetCutoff);
    // The path's arrival: along the bearing to the emitter, at the path's length.
    EXPECT_NEAR(70.0f, emitter->target.x, 1e-3f);
    // Unregistering makes the next case begin with a fresh emitter instead of easing on from this
    // one's result.
    manager->UnregisterInstance(sound);
  }
}

// The kind tells which path won: 0 and 1 are the path of that number, 2 is a blend of both.
TEST_F(Propagation, PathsOfSevenPointsAreStrongestAgreeingPathsBlendAndOtherwiseTheShorterWins) {
  // Seven points well apart, straight on: the corner count alone reaches the strongest cut-off.
  std::vector<mth::Vector3> line;
  // The points lie 3 units apart, and the offset of 0.01 on every other one bends the line only
  // slightly, so sharp turns play no part in the result.
  for (int i = 0; i < 7; ++i) line.push_back({static_cast<f32>(i) * 3.0f, (i % 2) * 0.01f, 0.0f});
  EXPECT_EQ(700u, manager->CornerCutoff(line.data(), 7, 20000));
  EXPECT_EQ(20000u, manager->CornerCutoff(line.data(), 3, 20000)) << "one straight turn: open";

  struct Case {
    f32 length0, length1;
    u32 kind;
    f32 targetX;
  };
  // Lengths 10 and 12 are close enough to blend, and the target is their harmonic mean, 2 / (1/10
  // + 1/12), about 10.91. With 10 against 20 the shorter path is used alone, whichever of the two
  // slots it is in.
  for (const Case& c : {Case{10.0f, 12.0f, 2u, 2.0f / (1.0f / 10.0f + 1.0f / 12.0f)}, Case{10.0f, 20.0f, 0u, 10.0f},
                        Case{20.0f, 10.0f, 1u, 10.0f}}) {
    SCOPED_TRACE(c.length1);
    // Both paths end at x = 8, so the cases differ in length alone, and a target beyond 8 shows
    // that the length places it.
    world.templates[0] = Straight(8.0f, c.length0);
    world.templates[1] = Straight(8.0f, c.length1);
    slibtest::TestSound* sound = Sound({8.0f, 0.0f, 0.0f});
    manager->RegisterInstance(sound);
    Updates(2);
    const PropagationEmitter* emitter = manager->Emitter(sound);
    ASSERT_NE(nullptr, emitter);
    EXPECT_EQ(c.kind, emitter->kind);
    EXPECT_NEAR(c.targetX, emitter->target.x, 1e-3f);
    manager->UnregisterInstance(sound);
  }
}

// Covers two limits: 64 instance emitters, and 16 queries in flight at once.
TEST_F(Propagation, A65thInstanceHasNoEmitterAndA17thCastWaits) {
  std::vector<slibtest::TestSound*> registered;
  for (int i = 0; i < 65; ++i) {
    registered.push_back(Sound({10.0f + static_cast<f32>(i), 0.0f, 0.0f}));
    manager->RegisterInstance(registered.back());
  }
  // The sound past the limit is still usable: its queries fall back to its own position and a
  // cut-off of 0, the same answers a disabled manager gives.
  EXPECT_EQ(nullptr, manager->Emitter(registered[64]));
  EXPECT_EQ(registered[64]->localPosition.x, manager->GetVirtualPosition(registered[64]).x);
  EXPECT_EQ(0u, manager->GetCutoff(registered[64]));

  world.hits = 1;
  world.castsRan = false;
  // Pending casts that never report: the first 16 take every query, the rest wait.
  SLib::Host host = FakeHost();
  // This version counts the batch but leaves castsRan false, so castHits keeps answering -1 and no
  // query is freed.
  host.castsRun = [] { ++g_World->runs; };
  SLib::SetHost(host);
  Updates(1);
  EXPECT_EQ(16u, world.casts);
  EXPECT_EQ(1u, world.runs) << "the started casts run in one batch";
  EXPECT_EQ(16u, manager->BusyQueries());
  u32 waiting = 0;
  // State 2 marks an emitter still waiting for a free query: 64 emitters less the 16 that got one
  // leaves 48.
  for (int i = 0; i < 64; ++i) waiting += manager->Emitter(registered[i])->state == 2;
  EXPECT_EQ(48u, waiting);
}

// With the virtual position exactly on the listener there is no direction to ease from, so the
// next result has to be taken whole.
TEST_F(Propagation, AVirtualPositionOnTheEarsTakesTheBlendedTarget) {
  // Both paths fail and the cast reports a hit, which is what leads to the kBlocked result further
  // down.
  world.templates[0] = world.templates[1] = FakePath{};
  world.hits = 1;
  slibtest::TestSound* sound = Sound({0.0f, 0.0f, 0.0f});
  manager->RegisterInstance(sound);
  Updates(1);  // on the ears: a direct result there
  const PropagationEmitter* emitter = manager->Emitter(sound);
  ASSERT_NE(nullptr, emitter);
  ASSERT_TRUE(emitter->valid);
  sound->localPosition = {30.0f, 40.0f, 0.0f};
  Updates(2);
  EXPECT_EQ(PropagationEmitter::kBlocked, emitter->kind);
  // Exact equality with the sound's own coordinates shows that no partial step was taken on the
  // way from the origin.
  EXPECT_EQ(30.0f, emitter->virtualPosition.x);
  EXPECT_EQ(40.0f, emitter->virtualPosition.y);
}

// Follows the shared emitter through its life: two sounds join it, it casts for both, one leaves,
// and then the object is destroyed while the other still uses it.
TEST_F(Propagation, SoundsOfOneObjectAndLocatorShareOneEmitterAndItsCastsUntilTheObjectGoes) {
  world.templates[0] = world.templates[1] = Straight(40.0f, 40.0f);
  FakeObject object{{40.0f, 0.0f, 0.0f}};
  // The sounds sit one unit to either side of the object, so their own offsets can be told apart
  // from the shared result.
  slibtest::TestSound* a = Sound({40.0f, 1.0f, 0.0f});
  slibtest::TestSound* b = Sound({40.0f, -1.0f, 0.0f});
  for (slibtest::TestSound* sound : {a, b}) {
    manager->RegisterInstance(sound);
    EXPECT_TRUE(sound->flags & SLib::SoundObject::kFlagPropagated);
    manager->SetInstanceSource(sound, AsObject(object), 255);
  }
  EXPECT_EQ(1u, manager->ObjectEmitterCount());
  const PropagationEmitter* shared = manager->ObjectEmitter(AsObject(object), 255);
  ASSERT_NE(nullptr, shared);
  EXPECT_EQ(2, shared->users);

  Updates(6);  // three evaluations of the shared emitter
  // An evaluation spans two updates here, so six updates give three casts; sounds evaluating by
  // themselves would add more.
  EXPECT_EQ(3u, world.casts) << "only the object's emitter casts";
  const PropagationEmitter* ea = manager->Emitter(a);
  ASSERT_TRUE(ea->linked);
  EXPECT_LT(shared->cutoff, 20000u);
  EXPECT_EQ(shared->cutoff, manager->GetCutoff(a));
  EXPECT_EQ(shared->cutoff, manager->GetCutoff(b));
  // The shared emitter works at the object's place, y = 0, and sound a lies at y = 1, so a's
  // virtual position is the shared one moved up by 1.
  EXPECT_FLOAT_EQ(shared->virtualPosition.y + 1.0f, ea->virtualPosition.y) << "offset by where the sound is";

  // One sound detached: the emitter keeps its other user.
  manager->SetInstanceSource(b, nullptr, 255);
  EXPECT_EQ(1, shared->users);
  EXPECT_FALSE(manager->Emitter(b)->linked);

  // Destruction removes the emitter at once although it has a user, skips the lingering list, and
  // clears the object pointer of the sound that was linked to it.
  manager->OnObjectDestroyed(AsObject(object));
  EXPECT_EQ(0u, manager->ObjectEmitterCount());
  EXPECT_EQ(0u, manager->LingeringCount());
  EXPECT_FALSE(ea->linked);
  EXPECT_EQ(nullptr, ea->object);
  const u32 casts = world.casts;
  Updates(2);
  EXPECT_EQ(casts + 2, world.casts) << "both sounds evaluate by themselves again";
}

// An emitter whose last user releases it is kept for a while in case it is wanted again. The test
// fills the lingering list, then the whole table of 64, and finally lets one expire.
TEST_F(Propagation, ObjectEmittersWithoutUsersLingerAtMostEightAndTheClosestToExpiryMakesRoom) {
  // Objects 0 to 8 test the list of eight, 9 to 64 fill the table, and 65 to 67 ask for room when
  // it is full.
  std::vector<FakeObject> objects(68, FakeObject{{10.0f, 0.0f, 0.0f}});
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(manager->AcquireObjectEmitter(AsObject(objects[i]), 255));
  for (int i = 0; i < 8; ++i) manager->ReleaseObjectEmitter(AsObject(objects[i]), 255);
  EXPECT_EQ(8u, manager->LingeringCount());
  EXPECT_EQ(9u, manager->ObjectEmitterCount());
  manager->ReleaseObjectEmitter(AsObject(objects[8]), 255);
  EXPECT_EQ(8u, manager->ObjectEmitterCount()) << "a ninth without users goes at once";
  EXPECT_EQ(nullptr, manager->ObjectEmitter(AsObject(objects[8]), 255));

  // A user again: it leaves the lingering list.
  ASSERT_TRUE(manager->AcquireObjectEmitter(AsObject(objects[0]), 255));
  EXPECT_EQ(7u, manager->LingeringCount());

  // Full: the lingering one closest to expiry makes room, the earliest listed among equal
  // times; with none lingering there is no room.
  manager->Update(1.0f);
  // Object 1 is released again under a shorter linger time than the others got, so it is the
  // closest to expiry although it now stands last in the list.
  manager->Settings().SetF(35, 5.0f);
  ASSERT_TRUE(manager->AcquireObjectEmitter(AsObject(objects[1]), 255));
  manager->ReleaseObjectEmitter(AsObject(objects[1]), 255);  // listed last, 5 s left
  // Eight emitters remain at this point, objects 0 to 7, and these 56 bring the count to exactly
  // 64.
  for (int i = 9; i < 65; ++i) ASSERT_TRUE(manager->AcquireObjectEmitter(AsObject(objects[i]), 255));
  ASSERT_EQ(64u, manager->ObjectEmitterCount());
  ASSERT_TRUE(manager->AcquireObjectEmitter(AsObject(objects[65]), 255));
  EXPECT_EQ(nullptr, manager->ObjectEmitter(AsObject(objects[1]), 255));
  // Object 1 is gone, and the rest were released together with equal time left, so the first
  // listed, object 2, makes room and object 3 stays.
  ASSERT_TRUE(manager->AcquireObjectEmitter(AsObject(objects[66]), 255));
  EXPECT_EQ(nullptr, manager->ObjectEmitter(AsObject(objects[2]), 255));
  EXPECT_NE(nullptr, manager->ObjectEmitter(AsObject(objects[3]), 255));
  // Taking the remaining five back into use empties the lingering list, which leaves nothing that
  // could give way to object 67.
  for (int i = 3; i < 8; ++i) manager->AcquireObjectEmitter(AsObject(objects[i]), 255);
  EXPECT_EQ(0u, manager->LingeringCount());
  EXPECT_FALSE(manager->AcquireObjectEmitter(AsObject(objects[67]), 255));
  manager->Settings().SetF(35, 10.0f);

  // A registered emitter starts lingering and goes after the linger time.
  manager->Clear();
  FakeObject registered{{10.0f, 0.0f, 0.0f}};
  manager->RegisterObjectEmitter(AsObject(registered), 3);
  EXPECT_EQ(1u, manager->LingeringCount());
  // 49 updates of 0.2 s come to 9.8 s, just inside the linger time of 10 s; the further 0.25 s
  // takes it to 10.05 s.
  for (int i = 0; i < 49; ++i) manager->Update(0.2f);
  EXPECT_NE(nullptr, manager->ObjectEmitter(AsObject(registered), 3));
  manager->Update(0.25f);
  EXPECT_EQ(nullptr, manager->ObjectEmitter(AsObject(registered), 3));
  EXPECT_EQ(0u, manager->LingeringCount());
}

// Two sounds in nearly the same direction from the listener share one set of casts: the nearer
// leads, and the other copies its result.
TEST_F(Propagation, AnEmitterInALeadersDirectionFollowsItUntilTheFollowTimeRunsOut) {
  world.templates[0] = world.templates[1] = Straight(50.0f, 50.0f);
  slibtest::TestSound* near = Sound({50.0f, 0.0f, 0.0f});
  // The bearing differs from the first sound's by 0.5 / 80, roughly a third of a degree.
  slibtest::TestSound* far = Sound({80.0f, 0.5f, 0.0f});
  manager->RegisterInstance(near);
  manager->RegisterInstance(far);
  Updates(2);
  const PropagationEmitter* leader = manager->Emitter(near);
  const PropagationEmitter* follower = manager->Emitter(far);
  ASSERT_TRUE(leader->isLeader);
  ASSERT_GE(follower->leader, 0);
  // Each emitter cast once for itself before the grouping took hold.
  EXPECT_EQ(2u, world.casts);

  Updates(4);
  // Four updates are two evaluations of the leader, which raise the count from 2 to 4.
  EXPECT_EQ(4u, world.casts) << "the follower casts nothing";
  EXPECT_EQ(leader->kind, follower->kind);
  // The leader's direction at the follower's own distance.
  EXPECT_NEAR(mth::Length(far->localPosition), mth::Length(follower->virtualPosition), 1e-3f);
  // Equal ratios of y to x mean equal bearings, whatever the two distances are.
  EXPECT_NEAR(0.0f, follower->virtualPosition.y / follower->virtualPosition.x -
                        leader->virtualPosition.y / leader->virtualPosition.x, 1e-5f);

  // With the four updates before, ten steps of 0.2 s have passed since the follower was seen to
  // have a leader.
  Updates(6);  // past the follow time of 2 s
  EXPECT_LT(follower->leader, 0);
}

}  // namespace
