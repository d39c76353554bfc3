#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/sound/snfglobalrecord.h"
#include "engine/types/sound/snfmodifier.h"
#include "engine/types/sound/snfocclusion.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"
#include "slib/objects/soundobject.h"

namespace {

using mth::Vector3;

// A sound the slots hold: only its level, cut-off, position and channel count are read.
class AreasSound final : public SLib::SoundObject {
 public:
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return -1; }
  SLib::WaveData* GetWaveData() override { return nullptr; }
  u32 GetActivity() override { return 1; }
  void Pause(u32) override {}
  void Resume() override {}
  u32 Init(SLib::EngineBase*, u32) override { return 1; }
};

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
// x = 11 (bulging to x = 12); its target points are (8, 5) and (12, 5).
SnfBind* AreasDoorway(f32 top) {
  SnfBind description(SnfBind::kDescription);
  description.loadedKind = SnfBind::kDoorway;
  const Vector3 pairs[4] = {{9, 10, 0}, {9, 0, 0}, {11, 10, 0}, {11, 0, 0}};
  const f32 radii[4] = {1, 1, 1, 1};
  const f32 sides[4] = {0, 0, 0, 0};
  description.SetPairs(pairs, 2);
  description.SetRadii(radii, 4);
  description.SetSides(sides, 4);
  SnfBind* bind = BuildBind(description);
  if (bind) bind->bounds = {{10, 5, 0}, {7, -1, -10}, {13, 11, top}};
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

}  // namespace
