// The automatic player against real event zones behind its zone seam (the queries engine
// creation installs): a zone play condition starts the sound when the anchor enters the
// owner's zone, and random zone placement puts the instance inside that zone.
#include <gtest/gtest.h>

#include <vector>

#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/zde/zdemodifier.h"
#include "engine/types/sound/snkplayer.h"
#include "engine/types/sound/soundbank.h"
#include "engine/types/sound/tests/stubsound.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"

namespace {

f32 ZoneSoundFrameTime() { return 1.0f / 60.0f; }

// A sound that plays until the test ends and keeps the last position it was given.
class ZoneTestSound final : public soundtest::StubSound {
 public:
  f32 GetDuration() override { return 2.5f; }
  void SetPosition(const mth::Vector3& position) override {
    placed = position;
    StubSound::SetPosition(position);
  }
  mth::Vector3 placed = {0.0f, 0.0f, 0.0f};
};

class ZoneTestData final : public SLib::SoundData {
 public:
  ZoneTestData() : SoundData(3) {}
  s32 GetPriority() override { return 0; }
  SLib::WaveData* GetFirstWave() override { return nullptr; }
};

const SnkZoneQueries kZoneQueries = {&ZdeModifier::OwnerZoneContains, &ZdeModifier::OwnerZonePoint};

class SnkZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    m_Module.SetFrameTimeSource(&ZoneSoundFrameTime);
    m_Module.Initialize();
    ASSERT_TRUE(m_Module.IsLibraryRunning());
    physics::g_Interface = &m_Module;
    SLib::SetFlags(SLib::kFlagNoEngine);
    ASSERT_NE(nullptr, SLib::CreateEngine(6));
    SLib::SetSoundObjectClass(3, [](SLib::SoundData*) -> SLib::SoundObject* { return new ZoneTestSound; });
    SetSnkZoneQueries(&kZoneQueries);
    // The owner at (10, 0, 0), applied, with two zones: a point zone far off first, then a
    // box of half size 1 about (0, 0, 1).
    owner = NewObject({10.0f, 0.0f, 0.0f});
    owner->controlFlags |= GameObject::kCtlApplyState;
    for (u32 i = 0; i < 2; ++i) {
      auto* zone = new ZdeModifier;
      ASSERT_NE(nullptr, zone);
      zone->Create(owner, zone);
      ASSERT_TRUE(owner->InsertModifier(zone));
      zones.push_back(zone);
      zone->SetShapeType(ZdeModifier::kMovingBox);
      zone->SetCentre(i == 0 ? mth::Vector3{0.0f, 0.0f, -50.0f} : mth::Vector3{0.0f, 0.0f, 1.0f});
      zone->SetSize(i == 0 ? mth::Vector3{0.1f, 0.1f, 0.1f} : mth::Vector3{2.0f, 2.0f, 2.0f});
      zone->Reinit();
      ASSERT_TRUE(zone->IsInWorld());
    }
    sound = new ZoneTestData;
    snk.owner = owner;
    snk.m_sound = Keel::ToRef32(sound);
    snk.m_soundFileType = 3;
    snk.m_player = new SnkPlayerData;
    snk.m_player->fileKey = 0x00510402;
  }
  void TearDown() override {
    delete snk.m_player;
    snk.m_player = nullptr;
    snk.m_sound = 0;
    SetSnkZoneQueries(nullptr);
    SnkPlayer::ReleaseSharedPlayCounts();
    SLib::DestroyEngine();
    SLib::SetSoundObjectClass(3, nullptr);
    SLib::ClearFlags();
    delete sound;
    for (GameObject* o : objects) WorldManager::Get().DeactivateObject(o);
    for (GameObject* o : objects) delete o;
    for (ZdeModifier* zone : zones) delete zone;
    m_Module.Shutdown();
    physics::g_Interface = nullptr;
  }
  GameObject* NewObject(const mth::Vector3& at) {
    auto* o = new GameObject;
    objects.push_back(o);
    o->ReallocTransforms(nullptr);
    o->SetGlobalPosition(at, true, false);
    return o;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) snk.Apply();
  }

  PhysicsModule m_Module;
  std::vector<GameObject*> objects;
  std::vector<ZdeModifier*> zones;
  GameObject* owner = nullptr;
  ZoneTestData* sound = nullptr;
  SnkModifier snk;
};

TEST_F(SnkZoneTest, AZoneConditionStartsWhenTheAnchorEntersTheOwnersZone) {
  GameObject* anchor = NewObject({10.0f, 0.0f, 5.0f});
  SnkPlayerData& p = *snk.m_player;
  p.playActivation = SnkPlayerData::kKindZone;
  p.playZoneOrGroup = 1;
  p.playAnchor.SetObject(anchor, 0);
  Frames(5);
  EXPECT_EQ(0u, p.playingCount) << "above the box";
  anchor->SetGlobalPosition({10.5f, 0.5f, 1.5f}, true, false);
  Frames(1);
  EXPECT_EQ(1u, p.playingCount) << "inside zone 1";
  // Zone 0 lies elsewhere and a zone the owner lacks holds nothing.
  EXPECT_TRUE(SnkPlayer::Condition(snk, true));
  p.playZoneOrGroup = 0;
  EXPECT_FALSE(SnkPlayer::Condition(snk, true));
  p.playZoneOrGroup = 2;
  EXPECT_FALSE(SnkPlayer::Condition(snk, true));
}

TEST_F(SnkZoneTest, RandomZonePlacementPutsTheInstanceInTheZone) {
  SnkPlayerData& p = *snk.m_player;
  p.playActivation = SnkPlayerData::kKindAlways;
  p.localizerMode = 1;
  p.localizerTarget = 1;
  Frames(2);
  ASSERT_NE(nullptr, p.playing);
  auto* instance = static_cast<ZoneTestSound*>(p.playing->instance);
  EXPECT_TRUE(zones[1]->ContainsPoint(instance->placed))
      << instance->placed.x << " " << instance->placed.y << " " << instance->placed.z;
  EXPECT_NEAR(instance->placed.x - 10.0f, p.playing->offset.x, 1e-4f) << "the offset is from the owner";
  // A target the owner lacks places the instance at the origin.
  p.localizerTarget = 5;
  snk.Reinit();
  Frames(2);
  ASSERT_NE(nullptr, p.playing);
  auto* other = static_cast<ZoneTestSound*>(p.playing->instance);
  EXPECT_EQ(0.0f, other->placed.z);
}

}  // namespace
