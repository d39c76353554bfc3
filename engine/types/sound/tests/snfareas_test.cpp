#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/sound/snfglobalrecord.h"
#include "engine/types/sound/snflibrary.h"
#include "engine/types/sound/snfmodifier.h"
#include "engine/types/sound/snfocclusion.h"
#include "engine/types/sound/soundbank.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/objects/audiblesound.h"
#include "engine/types/sound/tests/stubsound.h"
#include "slib/objects/soundobject.h"
#include "slib/services/ai.h"
#include "slib/services/soundbank.h"

namespace {

using mth::Vector3;

// A sound the slots hold: only its level, cut-off, position and channel count are read.
using AreasSound = soundtest::StubSound;

// The area map of the fixtures (data space): a floor at height z of area 1 for x in [0, 10] and
// area 2 for x in [10, 20], y in [0, 10]; channel 1's ids are 11 and 12.
RX3_geometric* AreasFloorMap(f32 z) {
  rx3geomtest::StoredMesh m;
  m.points = {{0, 0, z}, {10, 0, z}, {10, 10, z}, {0, 10, z}, {10, 0, z}, {20, 0, z}, {20, 10, z}, {10, 10, z}};
  rx3geomtest::StoredElement e;
  const u16 corners[4][3] = {{0, 3, 1}, {1, 3, 2}, {4, 7, 5}, {5, 7, 6}};
  for (const auto& c : corners) {
    RX3_GeometricTriangle t{};
    std::memcpy(t.points, c, sizeof(c));
    e.triangles.push_back(t);
  }
  m.elements = {e};
  m.tags = true;
  m.tagPairs = {{1, 11, 1, 11, 2, 12, 2, 12}};
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  auto* g = new (block) RX3_geometric();
  rx3geomtest::Bytes bytes = rx3geomtest::GeometricPayload(m, 46, false);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  EXPECT_TRUE(g->Load(reader, header));
  g->RefitBounds();
  return g;
}

// A doorway between the areas: face A at x = 9 (bulging to x = 8, area 1's side), face B at
// x = 11 (bulging to x = 12); its target points are (8, 5) and (12, 5). Another centre moves it
// along x.
SnfBind* AreasDoorway(f32 top, f32 centre = 10.0f) {
  SnfBind description(SnfBind::kDescription);
  description.loadedKind = SnfBind::kDoorway;
  const f32 a = centre - 1.0f;
  const f32 b = centre + 1.0f;
  const Vector3 pairs[4] = {{a, 10, 0}, {a, 0, 0}, {b, 10, 0}, {b, 0, 0}};
  const f32 radii[4] = {1, 1, 1, 1};
  const f32 sides[4] = {0, 0, 0, 0};
  description.SetPairs(pairs, 2);
  description.SetRadii(radii, 4);
  description.SetSides(sides, 4);
  SnfBind* bind = BuildBind(description);
  if (bind) bind->bounds = {{centre, 5, 0}, {centre - 3, -1, -10}, {centre + 3, 11, top}};
  return bind;
}

// A sound area over the floor map with the doorway as bind 5 of channel 0. The listener (no
// anchor: the origin, 1 above it) is put at a data point by moving the placement.
struct AreasFixture {
  explicit AreasFixture(f32 bindTop = 10.0f, f32 floorZ = 0.0f) {
    SnfModifier prototype;
    area = static_cast<SnfModifier*>(prototype.Create(nullptr, nullptr));
    SnfData& data = *area->data;
    *data.AreaMapSlot() = Keel::ToRef32(AreasFloorMap(floorZ));
    for (u32 c = 0; c < 2; ++c) {
      data.channels[c].areas = new u32[2]{c ? 11u : 1u, c ? 12u : 2u};
      data.channels[c].areaCount = 2;
    }
    data.channels[0].binds = new SnfBindEntry[1]{{5, 0, AreasDoorway(bindTop)}};
    data.channels[0].bindCount = 1;
    area->BuildBindOrder(0);
    area->BuildBindOrder(1);
  }
  ~AreasFixture() { delete area; }
  void ListenAt(f32 x, f32 y) {
    area->data->placement.position = {-x, -y, 0.0f};
    area->Apply();
  }
  SnfModifier* area;
};

TEST(SnfAreasTest, FloorAreasAndBinds) {
  AreasFixture f;
  f.ListenAt(3, 5);
  EXPECT_EQ(f.area->channels[0].mode, SnfChannel::kModeFloor);
  EXPECT_EQ(f.area->AreaGet(0), 1);
  EXPECT_EQ(f.area->AreaGet(1), 11);
  EXPECT_EQ(f.area->BindGet(0), -1);
  ASSERT_NE(f.area->channels[0].area, nullptr);
  EXPECT_EQ(*f.area->channels[0].area, 1u);

  f.ListenAt(10.5f, 5);  // in the doorway
  EXPECT_EQ(f.area->channels[0].mode, SnfChannel::kModeBind);
  EXPECT_EQ(f.area->BindGet(0), 5);
  EXPECT_EQ(f.area->AreaGet(0), -1);
  EXPECT_EQ(f.area->AreaGet(1), 12);  // channel 1 has no bind: the floor
  s32 targets[4];
  EXPECT_EQ(f.area->TargetGet(0, targets), 2u);
  EXPECT_EQ(targets[0], 1);
  EXPECT_EQ(targets[1], 2);
  EXPECT_NEAR(f.area->ProgressionGet(0), 0.5f, 1e-5f);

  f.ListenAt(30, 5);  // beyond the map
  EXPECT_EQ(f.area->channels[0].mode, SnfChannel::kModeNone);
  EXPECT_EQ(f.area->AreaGet(0), -1);
  EXPECT_EQ(f.area->TargetGet(2, targets), 0u);
  EXPECT_EQ(targets[0], -1);
  EXPECT_EQ(f.area->AreaGet(2), -1);
  EXPECT_EQ(f.area->ProgressionGet(2), 0.0f);

  f.area->data->placement.position = {0, 0, 0};
  EXPECT_EQ(f.area->FloorAreaBelow(0, {15, 5, 3}), 2);
  EXPECT_EQ(f.area->FloorAreaBelow(1, {5, 5, 3}), 11);
  EXPECT_EQ(f.area->FloorAreaBelow(0, {25, 5, 3}), -1);
  f.area->data->placement.position = {0, 0, 0};
  EXPECT_EQ(f.area->BindAtPoint(0, {10, 5, 9}, 0.0f), 5);
  EXPECT_EQ(f.area->BindAtPoint(0, {10, 5, 11}, 0.0f), -1);
  EXPECT_EQ(f.area->BindAtPoint(0, {10, 5, 11}, 2.0f), 5);
  EXPECT_EQ(f.area->BindAtPoint(0, {3, 5, 0}, 0.0f), -1);
}

TEST(SnfAreasTest, ABindWhoseTopLiesBelowTheFloorGivesTheFloorArea) {
  AreasFixture f(-0.5f);
  f.ListenAt(10.5f, 5);
  EXPECT_EQ(f.area->channels[0].mode, SnfChannel::kModeFloor);
  EXPECT_EQ(f.area->AreaGet(0), 2);
}

TEST(SnfAreasTest, SoundsOutsideEveryAreaStopOnlyWithTheFlag) {
  for (bool stop : {false, true}) {
    AreasFixture f;
    f.area->areaFlags = stop ? SnfModifier::kFlagStopOutside : 0;
    f.ListenAt(3, 5);
    AreasSound sound;
    f.area->channels[0].instances[0] = &sound;
    f.area->channels[0].slotLevels[0] = -300;
    f.ListenAt(30, 5);
    EXPECT_EQ(f.area->channels[0].instances[0], stop ? nullptr : &sound) << stop;
    EXPECT_EQ(f.area->releaseList.Count(), stop ? 1u : 0u);
    // Kept: its stored level is added every frame; stopped: silenced while it ends.
    EXPECT_EQ(sound.volumeOffset, stop ? -20000 : -300);
    SnfModifier::OnInstanceEnded(&sound, f.area);
    EXPECT_EQ(f.area->releaseList.Count(), 0u);
    EXPECT_EQ(f.area->channels[0].instances[0], nullptr);
  }
}

TEST(SnfAreasTest, SoundsFollowTheirAreaIntoABindAndAreNotRestarted) {
  AreasFixture f;
  f.ListenAt(3, 5);
  AreasSound sound;
  f.area->channels[0].instances[0] = &sound;
  f.ListenAt(4, 5);  // the same area: nothing re-entered
  EXPECT_EQ(f.area->channels[0].instances[0], &sound);
  f.ListenAt(9.5f, 5);  // the doorway: area 1 stays target 0
  EXPECT_EQ(f.area->channels[0].mode, SnfChannel::kModeBind);
  EXPECT_EQ(f.area->channels[0].instances[0], &sound);
  EXPECT_EQ(f.area->releaseList.Count(), 0u);
  f.area->channels[0].instances[0] = nullptr;
  f.area->channels[0].instances[1] = &sound;
  f.ListenAt(15, 5);  // area 2: slot 1's sound moves to slot 0
  EXPECT_EQ(f.area->channels[0].instances[0], &sound);
  EXPECT_EQ(f.area->channels[0].instances[1], nullptr);
  f.area->channels[0].instances[0] = nullptr;
}

// Area 1 and bind 1 are two places: walking from the one into the other enters the bind (its
// targets probed, the area's sound kept in its slot) and walking back enters the area again.
TEST(SnfAreasTest, ABindNumberedLikeTheAreaItLeavesIsStillEntered) {
  AreasFixture f;
  f.area->data->channels[0].binds[0].id = 1;
  f.ListenAt(3, 5);
  ASSERT_EQ(f.area->AreaGet(0), 1);
  AreasSound sound;
  f.area->channels[0].instances[0] = &sound;
  f.ListenAt(9.5f, 5);
  EXPECT_EQ(f.area->channels[0].mode, SnfChannel::kModeBind);
  EXPECT_EQ(f.area->BindGet(0), 1);
  ASSERT_NE(f.area->channels[0].bind, nullptr);
  s32 targets[4];
  ASSERT_EQ(f.area->TargetGet(0, targets), 2u);
  EXPECT_EQ(targets[0], 1);
  EXPECT_EQ(targets[1], 2);
  EXPECT_EQ(f.area->channels[0].instances[0], &sound);
  f.ListenAt(3, 5);
  EXPECT_EQ(f.area->channels[0].mode, SnfChannel::kModeFloor);
  EXPECT_EQ(f.area->channels[0].bind, nullptr);
  ASSERT_NE(f.area->channels[0].area, nullptr);
  EXPECT_EQ(*f.area->channels[0].area, 1u);
  f.area->channels[0].instances[0] = nullptr;
}

TEST(SnfAreasTest, LevelsCutoffsAndSpeakers) {
  SnfBind* plain = AreasDoorway(10);
  EXPECT_EQ(SnfSideLevel(plain, 0, 1.0f), 0);
  EXPECT_EQ(SnfSideLevel(plain, 1, 0.0f), -10000);
  mth::CurveKey keys[2] = {{0, 1, 0, 0, mth::Curve::kLinear}, {1, 1, 0, 0, mth::Curve::kLinear}};
  auto loud = std::make_unique<mth::Curve>(mth::Curve{0, 1, 7, 7, 2, keys, 0, -1, nullptr});
  plain->curves[0] = Keel::ToRef32(loud.get());
  EXPECT_EQ(SnfSideLevel(plain, 0, 0.5f), 600);  // 7 dB
  plain->curves[0] = 0;
  struct {
    f32 x;
    s32 hz;
  } cutoffs[] = {{0, 50}, {0.25f, 10025}, {0.5f, 20000}, {-1, 50}, {1, 20000}};
  for (const auto& c : cutoffs) EXPECT_EQ(SnfComputeCutoff(plain, 2, c.x), c.hz) << c.x;
  struct {
    f32 angle;
    s32 mb;
  } angles[] = {{45, -10000}, {135, -5000}, {200, 0}, {315, -5000}, {360, -10000}, {-45, -5000}, {765, -10000}};
  for (const auto& a : angles) EXPECT_EQ(SnfLevelFromAngle(a.angle), a.mb) << a.angle;
  AreasSound sound;
  s32 speakers[4] = {1, 1, 1, 1};
  SnfComputeQuadLevels(&sound, speakers, 0.0f, 0.25f, plain, 6, 4);  // weight 0
  for (s32 s : speakers) EXPECT_EQ(s, 0);
  SnfComputeQuadLevels(&sound, speakers, 0.0f, 1.0f, plain, 6, 4);
  EXPECT_EQ(speakers[0], -10000);  // 0 degrees
  EXPECT_EQ(speakers[1], -10000);  // 90
  EXPECT_EQ(speakers[2], 0);       // 270
  EXPECT_EQ(speakers[3], 0);       // 180
  SnfComputeQuadLevels(&sound, speakers, 45.0f, 0.75f, plain, 6, 4);  // weight 0.5
  EXPECT_EQ(speakers[1], -2500);   // 135
  EXPECT_EQ(speakers[2], -2500);   // 315
  plain->Release();
}

TEST(SnfAreasTest, DirectionalOutputByChannelCount) {
  AreasFixture f;
  f.area->data->channels[0].binds[0].bind->flags |= SnfBind::kFlagDirectional;
  f.ListenAt(3, 5);
  f.ListenAt(9.5f, 5);
  AreasSound six;
  six.channels = 6;
  f.area->channels[0].instances[0] = &six;
  f.area->channels[0].speakerLevels[0][0] = 77;
  f.ListenAt(9.6f, 5);
  for (s32 s : f.area->channels[0].speakerLevels[0]) EXPECT_EQ(s, 0);
  f.area->channels[0].instances[0] = nullptr;
}

TEST(SnfAreasTest, ABindTargetingABindTakesItAsPartner) {
  AreasFixture f;
  SnfChannelList& list = f.area->data->channels[0];
  // Bind 6 holds bind 5's second target point (12, 5); its own lie at 10.5 and 14.5 (area 2).
  SnfBindEntry* binds = new SnfBindEntry[2]{list.binds[0], {6, 0, AreasDoorway(10, 12.5f)}};
  delete[] list.binds;
  list.binds = binds;
  list.bindCount = 2;
  f.area->BuildBindOrder(0);
  binds[0].bind->flags |= SnfBind::kFlagTargetsInBinds;
  f.ListenAt(10.5f, 5);
  SnfChannel& c = f.area->channels[0];
  ASSERT_EQ(c.bind, &binds[0]);
  EXPECT_EQ(c.partner, &binds[1]);
  EXPECT_EQ(c.slots[1].bind, &binds[1]);
  s32 targets[4];
  EXPECT_EQ(f.area->TargetGet(0, targets), 3u);
  EXPECT_EQ(targets[0], 1);
  EXPECT_EQ(targets[1], -1);
  EXPECT_EQ(targets[2], 2);
  EXPECT_EQ(targets[3], 2);
  // The partner's sides are heard through the side that leads to it (slot 1).
  const f32 pB = c.evaluationB.progression;
  EXPECT_EQ(c.slotLevels[2], SnfSideLevel(binds[1].bind, 0, 1.0f - pB) + c.slotLevels[1]);
  EXPECT_EQ(c.slotLevels[3], SnfSideLevel(binds[1].bind, 1, pB) + c.slotLevels[1]);
  // Without the flag the point is a floor target.
  binds[0].bind->flags &= ~SnfBind::kFlagTargetsInBinds;
  f.ListenAt(3, 5);
  f.ListenAt(10.5f, 5);
  EXPECT_EQ(c.partner, nullptr);
  EXPECT_EQ(f.area->TargetGet(0, targets), 2u);
  EXPECT_EQ(targets[1], 2);
}

// Global areas: the listener at the world's origin (1 above it); each area placed by its
// data's position, on an owner applied this frame or not.
struct GlobalAreas {
  GlobalAreas() {
    EXPECT_TRUE(WorldManager::Get().CreatePools());
    InitSoundAreaGlobals();
  }
  ~GlobalAreas() {
    areas.clear();
    ShutdownSoundAreaGlobals();
    for (GameObject* object : objects) delete object;
  }
  SnfModifier* Add(const Vector3& position, bool applied = true, f32 bindTop = 10.0f, f32 floorZ = 0.0f) {
    auto* object = new GameObject;
    if (applied)
      object->controlFlags |= GameObject::kCtlApplyState;
    else
      object->controlFlags &= ~GameObject::kCtlApplyState;
    objects.push_back(object);
    areas.push_back(std::make_unique<AreasFixture>(bindTop, floorZ));
    SnfModifier* area = areas.back()->area;
    area->owner = object;
    area->areaFlags = SnfModifier::kFlagGlobal;
    area->data->placement.position = position;
    return area;
  }
  void Frame() {
    for (auto& fixture : areas) fixture->area->Apply();
    SnfGlobalRecord::Get()->Update();
  }
  std::vector<GameObject*> objects;
  std::vector<std::unique_ptr<AreasFixture>> areas;
};

TEST(SnfAreasTest, GlobalAreasFollowTheHighestCandidate) {
  GlobalAreas world;
  // The doorway's target points lie at the data's z = 0: the winner's floor is 1 below them,
  // the follower's floor 0.5 below.
  SnfModifier* winner = world.Add({-10.5f, -5, 0}, true, 10, -1);  // in its doorway, top 10
  SnfModifier* follower = world.Add({-12, -5, -0.5f}, true, -20);  // its bind below its floor
  SnfModifier* idle = world.Add({-10.5f, -5, 5}, false);  // highest, but not processed
  SnfModifier* outside = world.Add({-100, -5, 0.5f});  // no floor, no bind
  world.Frame();
  const SnfGlobalRecord& record = *SnfGlobalRecord::Get();
  EXPECT_EQ(record.Selected(0), winner);
  EXPECT_EQ(winner->channels[0].mode, SnfChannel::kModeBind);
  EXPECT_EQ(winner->BindGet(0), 5);
  // The doorway's ends lie over the follower's areas 1 and 2, above the winner's floor.
  EXPECT_EQ(record.Hit(0, 0).area, follower);
  EXPECT_EQ(record.Hit(0, 1).area, follower);
  EXPECT_EQ(follower->channels[0].mode, SnfChannel::kModeFollower);
  EXPECT_EQ(follower->BindGet(0), 5);
  s32 targets[4];
  EXPECT_EQ(follower->TargetGet(0, targets), 2u);
  EXPECT_EQ(targets[0], 1);
  EXPECT_EQ(targets[1], 2);
  EXPECT_NEAR(follower->ProgressionGet(0), winner->ProgressionGet(0), 1e-6f);
  EXPECT_EQ(idle->channels[0].mode, SnfChannel::kModeNone);
  EXPECT_EQ(outside->channels[0].mode, SnfChannel::kModeNone);
  // Channel 1 has no binds: the higher floor (the follower's) is chosen, no area is selected.
  EXPECT_EQ(record.Selected(1), nullptr);
  EXPECT_EQ(follower->AreaGet(1), 12);
  EXPECT_EQ(follower->channels[1].mode, SnfChannel::kModeFloor);
  EXPECT_EQ(winner->channels[1].mode, SnfChannel::kModeNone);

}

TEST(SnfAreasTest, TheHigherGlobalBindWinsWhateverTheOrder) {
  for (bool lowFirst : {true, false}) {
    GlobalAreas world;
    // Both hold the listener in their doorway; the high one's top lies 2 higher in the world.
    SnfModifier* low = nullptr;
    SnfModifier* high = nullptr;
    if (lowFirst) low = world.Add({-10.5f, -5, 0});
    high = world.Add({-10.5f, -5, 2});
    if (!lowFirst) low = world.Add({-10.5f, -5, 0});
    world.Frame();
    EXPECT_EQ(SnfGlobalRecord::Get()->Selected(0), high) << lowFirst;
    EXPECT_EQ(high->BindGet(0), 5) << lowFirst;
    // Channel 1 has no binds: only the low area's floor lies below the listener.
    EXPECT_EQ(low->AreaGet(1), 12) << lowFirst;
    EXPECT_EQ(high->channels[1].mode, SnfChannel::kModeNone) << lowFirst;
  }
}

TEST(SnfAreasTest, AGlobalAreaEntersABindNumberedLikeItsFloorArea) {
  GlobalAreas world;
  SnfModifier* area = world.Add({-3, -5, 0});
  area->data->channels[0].binds[0].id = 1;
  world.Frame();
  ASSERT_EQ(area->channels[0].mode, SnfChannel::kModeFloor);
  ASSERT_EQ(area->AreaGet(0), 1);
  area->data->placement.position = {-10.5f, -5, 0};
  world.Frame();
  EXPECT_EQ(area->channels[0].mode, SnfChannel::kModeBind);
  EXPECT_EQ(area->BindGet(0), 1);
  EXPECT_NE(area->channels[0].bind, nullptr);
  area->data->placement.position = {-3, -5, 0};
  world.Frame();
  EXPECT_EQ(area->channels[0].mode, SnfChannel::kModeFloor);
  EXPECT_EQ(area->channels[0].bind, nullptr);
  EXPECT_EQ(area->AreaGet(0), 1);
}

TEST(SnfAreasTest, AFollowerWithBothEndsInOneAreaTakesThatArea) {
  GlobalAreas world;
  world.Add({-10.5f, -5, 0}, true, 10, -1);
  SnfModifier* follower = world.Add({-13, -5, -0.5f}, true, -20);
  world.Frame();
  EXPECT_EQ(follower->channels[0].mode, SnfChannel::kModeFloor);
  EXPECT_EQ(follower->AreaGet(0), 2);
}

// --- Occlusion -------------------------------------------------------------------------------

struct OcclusionFixture {
  OcclusionFixture() {
    CreateSnfOcclusion();
    f.area->areaFlags = SnfModifier::kFlagOcclusion0;
    f.area->PostLoadResolve();
  }
  ~OcclusionFixture() { DestroySnfOcclusion(); }
  u32 Query(AreasSound& sound, f32 x) {
    sound.SetPosition({x, 5, 2});
    return SnfOcclusion::Get()->QueryCutoff(&sound);
  }
  AreasFixture f;
};

TEST(SnfOcclusionTest, CutoffByTheSoundsArea) {
  OcclusionFixture o;
  SnfOcclusion& occlusion = *SnfOcclusion::Get();
  ASSERT_TRUE(occlusion.Holds(o.f.area));
  EXPECT_EQ(occlusion.GetFrequency(), 800u);
  EXPECT_EQ(occlusion.GetUpdatePeriod(), 20);
  o.f.ListenAt(3, 5);
  o.f.area->data->placement.position = {0, 0, 0};
  auto held = std::make_unique<AreasSound[]>(3);  // arena memory: the cache keys by reference
  AreasSound& same = held[0];
  AreasSound& other = held[1];
  AreasSound& nowhere = held[2];
  EXPECT_EQ(o.Query(same, 4), 0u);
  EXPECT_EQ(o.Query(other, 15), 800u);
  EXPECT_EQ(o.Query(nowhere, 30), 0u);
  // The sound's area is kept for the period even when the sound moves.
  occlusion.AgeCache();
  EXPECT_EQ(o.Query(other, 4), 800u);
  for (u32 frame = 0; frame < 18; ++frame) occlusion.AgeCache();
  EXPECT_NE(occlusion.Cached(&other), nullptr);
  occlusion.AgeCache();
  EXPECT_EQ(occlusion.Cached(&other), nullptr);
  EXPECT_EQ(o.Query(other, 4), 0u);
  // In the doorway with slot 1 on the sound's area at progression 0.25.
  SnfChannel& channel = o.f.area->channels[0];
  channel.mode = SnfChannel::kModeBind;
  channel.areaId = 5;
  channel.slots[1].area = &o.f.area->data->channels[0].areas[1];
  channel.evaluationA.progression = 0.25f;
  for (u32 frame = 0; frame < 20; ++frame) occlusion.AgeCache();
  EXPECT_EQ(o.Query(other, 15), 5600u);
  occlusion.Leave(o.f.area);
  EXPECT_EQ(occlusion.QueryCutoff(&other), 0u);
}

TEST(SnfOcclusionTest, SettingsAndShortPeriods) {
  OcclusionFixture o;
  SnfOcclusion& occlusion = *SnfOcclusion::Get();
  struct {
    s32 in, stored;
  } frequencies[] = {{10, 50}, {30000, 20000}, {-1, 20000}, {1000, 1000}};
  for (const auto& c : frequencies) {
    s32 value = c.in;
    SnfOcclusion::SettingsHook(0, &value);
    value = 0;
    SnfOcclusion::SettingsHook(1, &value);
    EXPECT_EQ(value, c.stored) << c.in;
  }
  s32 period = 0;
  SnfOcclusion::SettingsHook(2, &period);
  SnfOcclusion::SettingsHook(3, &period);
  EXPECT_EQ(period, 0);
  // A period of 0 caches for the frame it was made in only.
  o.f.ListenAt(3, 5);
  o.f.area->data->placement.position = {0, 0, 0};
  auto held = std::make_unique<AreasSound>();
  AreasSound& sound = *held;
  EXPECT_EQ(o.Query(sound, 15), 1000u);
  EXPECT_NE(occlusion.Cached(&sound), nullptr);
  occlusion.AgeCache();
  EXPECT_EQ(occlusion.Cached(&sound), nullptr);
}

// --- Slot sounds from the bank, reinit and the SNF_ library ----------------------------------

// The sounds the engine makes for the bank's items: heard, of the channel count the test gives.
class AreaVoice final : public SLib::AudibleSound {
 public:
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return -1; }
  SLib::WaveData* GetWaveData() override { return nullptr; }
  u32 GetActivity() override { return 1; }
  void Pause(u32) override {}
  void Resume() override {}
  u32 Init(SLib::EngineBase*, u32) override { return 1; }
};
class AreaSoundData final : public SLib::SoundData {
 public:
  AreaSoundData() : SoundData(3) {}
  s32 GetPriority() override { return 0; }
  SLib::WaveData* GetFirstWave() override { return nullptr; }
};

// A sound engine without a device, the sound service and the script registry; the area
// fixture's channel 0 plays a bank of three sounds (areas 1 and 2 are items 1 and 2; channel
// 1's areas 11 and 12 lie past it). A sound bank modifier holds a one-item bank to merge.
class SnfAreaSoundsTest : public scripttest::ScriptAdapterTest<testing::Test> {
 protected:
  void SetUp() override {
    ScriptAdapterTest::SetUp();
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    SLib::SetFlags(SLib::kFlagNoEngine);
    ASSERT_NE(nullptr, SLib::CreateEngine(6));
    slib::ai_Implementation::s_ClassRecord.Register(&service, "slib::ai");
    SLib::SetSoundObjectClass(3, [](SLib::SoundData*) -> SLib::SoundObject* { return new AreaVoice(); });
    for (AreaSoundData& sound : sounds) loader.uses[&sound] = 100;  // merges never free them
    loa::SetInterface(&loader);
    for (u32 i = 0; i < 3; ++i) bankItems[i] = Keel::ToRef32(&sounds[i]);
    otherItems[0] = Keel::ToRef32(&sounds[3]);
    bank.itemCount = 3;
    bank.items = bankItems;
    other.itemCount = 1;
    other.items = otherItems;
    ASSERT_TRUE(source.SetBanks(otherList, 1));
    f.area->banks[0] = Keel::ToRef32(&bank);
  }
  void TearDown() override {
    f.area->Reinit();  // the slot sounds go before the engine
    bank.Unmerge();
    bank.items = nullptr;
    other.items = nullptr;
    SLib::DestroyEngine();
    SLib::SetSoundObjectClass(3, nullptr);
    slib::ai_Implementation::s_ClassRecord.Unregister();
    SLib::ClearFlags();
    loa::SetInterface(nullptr);
    ScriptAdapterTest::TearDown();
  }
  SnfChannel& Channel0() { return f.area->channels[0]; }
  // Runs SNF_ function number through its adapter on target, the arguments pushed first.
  void Call(u32 number, Modifier* target) { EXPECT_EQ(8u, CallAdapter(number, SnfModifier::kType, target)) << number; }

  AreasFixture f;
  slib::ai_Implementation service;
  UseCountingPreloader<> loader;
  AreaSoundData sounds[4];
  u32 bankItems[3] = {};
  u32 otherItems[1] = {};
  SLib::SoundBankResource bank;
  SLib::SoundBankResource other;
  SLib::SoundBankResource* const otherList[1] = {&other};
  SnkModifier source;
};

TEST_F(SnfAreaSoundsTest, SlotSoundsComeFromTheChannelsBank) {
  f.ListenAt(3, 5);
  SLib::SoundObject* first = Channel0().instances[0];
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->data, &sounds[1]);
  EXPECT_EQ(first->flags & SLib::SoundObject::kFlagReleaseWhenStopped, 0u);
  EXPECT_EQ(first->userData, f.area);
  EXPECT_LE(first->volumeOffset, -10000);  // silent for its first frame
  // Channel 1's areas have no item in a bank (and it has no bank): silent.
  EXPECT_EQ(f.area->AreaGet(1), 11);
  for (SLib::SoundObject* instance : f.area->channels[1].instances) EXPECT_EQ(instance, nullptr);

  f.ListenAt(10.5f, 5);  // the doorway: area 1 keeps its sound, area 2's starts in slot 1
  EXPECT_EQ(Channel0().instances[0], first);
  ASSERT_NE(Channel0().instances[1], nullptr);
  EXPECT_EQ(Channel0().instances[1]->data, &sounds[2]);
  f.ListenAt(15, 5);  // area 2: its sound moves to slot 0, area 1's stops
  EXPECT_EQ(Channel0().instances[0]->data, &sounds[2]);
  EXPECT_EQ(Channel0().instances[1], nullptr);
  ASSERT_EQ(f.area->releaseList.Count(), 1u);
  EXPECT_EQ(f.area->releaseList[0], first);
  // Once it ends it leaves the release list.
  SnfModifier::OnInstanceEnded(first, f.area);
  EXPECT_EQ(f.area->releaseList.Count(), 0u);
}

TEST_F(SnfAreaSoundsTest, ADirectionalBindSendsItsSpeakerLevelsToAStereoSound) {
  f.area->data->channels[0].binds[0].bind->flags |= SnfBind::kFlagDirectional;
  f.ListenAt(9.5f, 5);
  auto* stereo = dynamic_cast<SLib::AudibleSound*>(Channel0().instances[0]);
  ASSERT_NE(stereo, nullptr);
  stereo->channels = 2;
  ASSERT_TRUE(stereo->ResizeChannelRecords(2, false));
  const s32 before[2] = {stereo->channelRecords[0].outputs[0].level, stereo->channelRecords[1].outputs[0].level};
  f.ListenAt(11.5f, 5);  // in face B's bulge: slot 0's sound is panned
  const s32* speakers = Channel0().speakerLevels[0];
  EXPECT_NE(speakers[0] + speakers[1], 0);
  for (u32 s = 0; s < 2; ++s) {
    EXPECT_EQ(stereo->channelRecords[s].outputs[0].level - before[s], speakers[s] + Channel0().slotLevels[0]) << s;
    EXPECT_NE(stereo->channelRecords[s].microFlags & SLib::AudibleSound::kMicroHeard, 0u) << s;
  }
}

TEST_F(SnfAreaSoundsTest, ADirectionalBindFollowsTheWayTheListenerFaces) {
  f.area->data->channels[0].binds[0].bind->flags |= SnfBind::kFlagDirectional;
  // The listening object at the origin, as the fixture's listener; turned by its world rows.
  auto* listener = new GameObject;
  ASSERT_TRUE(listener->ReallocTransforms(nullptr));
  listener->statusFlags &= ~GameObject::kStWorldDirty;
  f.area->anchor.SetObject(listener, 0);
  auto face = [&](f32 sign, f32 x) {
    ObjectTransform& t = *listener->WorldBlock();
    t.world.SetIdentity();
    t.world.m[0][0] = t.world.m[1][1] = sign;
    t.rotation = t.world;
    t.position = {0.0f, 0.0f, 0.0f};
    f.ListenAt(x, 5);
  };
  face(1.0f, 9.5f);
  auto* stereo = dynamic_cast<SLib::AudibleSound*>(Channel0().instances[0]);
  ASSERT_NE(stereo, nullptr);
  stereo->channels = 2;
  ASSERT_TRUE(stereo->ResizeChannelRecords(2, false));
  face(1.0f, 11.5f);  // in face B's bulge
  const f32 facing = Channel0().evaluationA.angle;
  s32 before[4];
  std::memcpy(before, Channel0().speakerLevels[0], sizeof(before));
  ASSERT_NE(before[0], before[3]) << "the bind is heard from one side";
  face(-1.0f, 11.5f);  // turned 180 degrees about z
  EXPECT_NEAR(std::fmod(Channel0().evaluationA.angle - facing + 360.0f, 360.0f), 180.0f, 1e-3f);
  for (u32 s = 0; s < 4; ++s) EXPECT_EQ(Channel0().speakerLevels[0][s], before[3 - s]) << "speaker " << s;
  f.area->anchor.SetKey(0);
  delete listener;
}

TEST_F(SnfAreaSoundsTest, ReinitLeavesNoAreaAndUndoesAPlainMerge) {
  f.ListenAt(10.5f, 5);
  ASSERT_NE(Channel0().instances[1], nullptr);
  SLib::SoundObject* released = Channel0().instances[1];
  f.ListenAt(3, 5);  // slot 1's sound is stopped and still ending
  ASSERT_EQ(f.area->releaseList.Count(), 1u);
  SNF_BankMerge(f.area, &source, 0, 1);
  ASSERT_TRUE(bank.IsMerged());
  f.area->Reinit();
  EXPECT_FALSE(bank.IsMerged());
  EXPECT_EQ(f.area->releaseList.Count(), 0u);
  EXPECT_EQ(released->userData, nullptr);  // it no longer reports to the area
  for (const SnfChannel& c : f.area->channels) {
    EXPECT_EQ(c.mode, SnfChannel::kModeNone);
    EXPECT_EQ(c.areaId, -1);
    EXPECT_EQ(c.area, nullptr);
    EXPECT_EQ(c.bind, nullptr);
    for (u32 k = 0; k < 4; ++k) {
      EXPECT_EQ(c.instances[k], nullptr);
      EXPECT_EQ(c.slots[k].area, nullptr);
      EXPECT_EQ(c.evaluationA.emitters[k].x, 0.0f);
    }
  }
  // The next frame enters the area again and starts its sound.
  f.ListenAt(3, 5);
  EXPECT_EQ(f.area->AreaGet(0), 1);
  ASSERT_NE(Channel0().instances[0], nullptr);
}

TEST_F(SnfAreaSoundsTest, BankMergesByChannelWithTheScriptsFlags) {
  // Flags 5: replace (bit 0) and persistent (bit 2): the merge survives a reinit.
  SNF_BankMerge(f.area, &source, 0, 5);
  ASSERT_TRUE(bank.IsMerged());
  EXPECT_EQ(bank.Item(0), &sounds[3]);
  f.area->Reinit();
  EXPECT_TRUE(bank.IsMerged());
  SNF_BankUnmerge(f.area, 0);
  EXPECT_FALSE(bank.IsMerged());
  EXPECT_EQ(bank.Item(0), &sounds[0]);
  // Channel 1 has no bank; a source that is no sound bank merges nothing.
  SNF_BankMerge(f.area, &source, 1, 1);
  SNF_BankMerge(f.area, f.area, 0, 1);
  EXPECT_FALSE(bank.IsMerged());
  SNF_BankUnmerge(f.area, 1);
}

TEST_F(SnfAreaSoundsTest, ScriptFunctionsThroughTheirAdapters) {
  u32 count = 0;
  const ScriptFunctionRecord* records = SnfLibraryFunctions(&count);
  const struct {
    u32 number;
    const char* name;
  } table[] = {{18, "SNF_AreaGetExt"},       {19, "SNF_BindGetExt"},
               {20, "SNF_ProgressionGetExt"}, {21, "SNF_TargetNbGetExt"},
               {22, "SNF_TargetGetExt"},     {30, "SNF_OcclusionFreqSet"},
               {31, "SNF_OcclusionFreqGet"}, {32, "SNF_OcclusionUpdatePeriodSet"},
               {33, "SNF_OcclusionUpdatePeriodGet"}, {34, "SNF_BankMerge"},
               {35, "SNF_BankUnmerge"},      {36, "SNF_BindApertureSet"}};
  ASSERT_EQ(count, 12u);
  for (u32 i = 0; i < count; ++i) {
    EXPECT_STREQ(records[i].name, table[i].name);
    EXPECT_EQ(records[i].id, (table[i].number << 16) + SnfModifier::kType) << table[i].name;
  }
  f.area->RegisterScriptLibrary();
  ASSERT_NE(ScriptRegistry::Find(ScriptRegistry::MakeId(36, SnfModifier::kType)), nullptr);

  f.ListenAt(10.5f, 5);
  ScriptStack::PushInt(0);
  Call(19, f.area);
  EXPECT_EQ(ScriptStack::PopInt(), 5);
  ScriptStack::PushInt(1);
  Call(18, f.area);
  EXPECT_EQ(ScriptStack::PopInt(), 12);
  ScriptStack::PushInt(-1);  // past both channels
  Call(18, f.area);
  EXPECT_EQ(ScriptStack::PopInt(), -1);
  ScriptStack::PushInt(0);
  Call(20, f.area);
  EXPECT_NEAR(ScriptStack::PopFloat(), 0.5f, 1e-5f);
  // A target that is no sound area answers as none.
  ScriptStack::PushInt(0);
  Call(19, &source);
  EXPECT_EQ(ScriptStack::PopInt(), -1);
  // The target functions never report targets, whatever the area's state.
  ScriptStack::PushInt(0);
  ScriptStack::PushInt(0);
  Call(21, f.area);
  EXPECT_EQ(ScriptStack::PopInt(), 0);
  for (s32 i = 0; i < 3; ++i) ScriptStack::PushInt(0);
  Call(22, f.area);
  EXPECT_EQ(ScriptStack::PopInt(), -1);
  scripttest::ExpectStacksEmpty();

  // Apertures: the bind's, clamped; an unknown id or a channel without it changes nothing.
  const struct {
    s32 channel, id;
    f32 value, stored;
  } apertures[] = {{0, 5, 0.5f, 0.5f}, {0, 99, 0.25f, 0.5f}, {1, 5, 0.25f, 0.5f}, {0, 5, 7.0f, 1.0f}};
  for (const auto& a : apertures) {
    ScriptStack::PushInt(a.channel);
    ScriptStack::PushInt(a.id);
    ScriptStack::PushFloat(a.value);
    Call(36, f.area);
    EXPECT_EQ(f.area->BindApertureGet(0, 5), a.stored) << a.channel << " " << a.id << " " << a.value;
  }
  EXPECT_EQ(f.area->BindApertureGet(0, 99), 0.0f);

  // Occlusion settings: the frequency truncated and clamped.
  CreateSnfOcclusion();
  const struct {
    f32 in, stored;
  } frequencies[] = {{799.9f, 799.0f}, {10.0f, 50.0f}, {30000.0f, 20000.0f}};
  for (const auto& c : frequencies) {
    ScriptStack::PushFloat(c.in);
    Call(30, nullptr);
    Call(31, nullptr);
    EXPECT_EQ(ScriptStack::PopFloat(), c.stored) << c.in;
  }
  EXPECT_EQ(SnfOcclusion::Get()->GetFrequency(), 20000u);
  ScriptStack::PushInt(7);
  Call(32, nullptr);
  Call(33, nullptr);
  EXPECT_EQ(ScriptStack::PopInt(), 7);
  EXPECT_EQ(SnfOcclusion::Get()->GetUpdatePeriod(), 7);
  DestroySnfOcclusion();
  scripttest::ExpectStacksEmpty();
}

}  // namespace
