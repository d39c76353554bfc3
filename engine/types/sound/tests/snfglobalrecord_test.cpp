/*
 * Checks the record that holds registered sound areas until a frame update collects them. Areas
 * enter a growing list through Register and leave it one entry at a time, all entries of one area
 * at once, or together when Update empties the list. Update keeps the areas whose object is
 * applied and resets the results of each layer. Three tests use a record of their own, while the
 * last goes through the process record that the sound types create and free.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/types/sound/snfglobalrecord.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"

namespace {

// The fixture owns the areas and objects its tests create, because the record only gets pointers
// to them. TearDown deletes the areas first, as each one points to its owner object.
class SnfRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WorldManager::Get().CreatePools()); }
  void TearDown() override {
    for (Modifier* area : m_Areas) delete area;
    for (GameObject* object : m_Objects) delete object;
  }
  // A sound area on an object that is applied this frame (or not).
  Modifier* Area(bool applied = true) {
    auto* object = new GameObject;
    // The flag is set or cleared explicitly, so the test does not depend on what a new GameObject
    // starts with.
    if (applied) object->controlFlags |= GameObject::kCtlApplyState;
    else object->controlFlags &= ~GameObject::kCtlApplyState;
    m_Objects.push_back(object);
    auto* area = new Modifier;
    area->typeIndex = 23;
    area->owner = object;
    m_Areas.push_back(area);
    return area;
  }
  void ExpectEmptyResults(const SnfGlobalRecord& record) {
    for (u32 layer = 0; layer < SnfGlobalRecord::kLayers; ++layer) {
      EXPECT_EQ(record.Selected(layer), nullptr);
      for (u32 i = 0; i < SnfGlobalRecord::kHitsPerLayer; ++i) {
        const SnfHit& hit = record.Hit(layer, i);
        EXPECT_EQ(hit.area, nullptr);
        EXPECT_EQ(hit.height, 0.0f);
        EXPECT_EQ(hit.kind, 0u);
        EXPECT_EQ(hit.id, -1);
      }
    }
  }
  std::vector<Modifier*> m_Areas;
  std::vector<GameObject*> m_Objects;
};

}  // namespace

TEST_F(SnfRecordTest, NewRecordAndGrowth) {
  SnfGlobalRecord record;
  ASSERT_TRUE(record.IsAllocated());
  EXPECT_EQ(record.RegisteredCount(), 0u);
  EXPECT_EQ(record.RegisteredCapacity(), 100u);
  ExpectEmptyResults(record);
  Modifier* area = Area();
  // One area registered a hundred times fills the list exactly, since duplicates take entries of
  // their own. The next entry is the one that grows the capacity, from 100 to 200.
  for (u32 i = 0; i < 100; ++i) record.Register(area);
  EXPECT_EQ(record.RegisteredCapacity(), 100u);
  record.Register(area);
  EXPECT_EQ(record.RegisteredCount(), 101u);
  EXPECT_EQ(record.RegisteredCapacity(), 200u);
}

TEST_F(SnfRecordTest, TwiceRegisteredStandsTwiceAndLeavesOneAtATime) {
  SnfGlobalRecord record;
  Modifier* a = Area();
  Modifier* b = Area();
  record.Register(a);
  record.Register(b);
  record.Register(a);
  EXPECT_EQ(record.RegisteredCount(), 3u);
  record.Unregister(a);  // the first entry goes, the last takes its place
  // The list went from a, b, a to a, b: the last a moved into slot 0, which is why slot 0 still
  // shows a.
  ASSERT_EQ(record.RegisteredCount(), 2u);
  EXPECT_EQ(record.RegisteredAt(0), a);
  EXPECT_EQ(record.RegisteredAt(1), b);
  record.Unregister(Area());  // absent: nothing
  EXPECT_EQ(record.RegisteredCount(), 2u);
  record.Register(a);
  record.UnregisterAll(a);  // the last release: no entry of it is left to visit
  ASSERT_EQ(record.RegisteredCount(), 1u);
  EXPECT_EQ(record.RegisteredAt(0), b);
  record.Update();
  EXPECT_EQ(record.CollectedCount(), 1u);
}

TEST_F(SnfRecordTest, UpdateCollectsAppliedAreasEmptiesTheListAndResets) {
  SnfGlobalRecord record;
  record.ClearSelected(0, Area());  // none selected: nothing changes
  record.Update();                  // nothing registered: the results are reset still
  ExpectEmptyResults(record);
  EXPECT_EQ(record.CollectedCount(), 0u);

  Modifier* applied = Area();
  Modifier* idle = Area(false);
  Modifier* worldLevel = Area();
  worldLevel->flags |= Modifier::kWorldLevel;
  // The diagnostic count is static and may already be above zero from other tests, so only its
  // increase is compared.
  const u32 diagnostics = SnfGlobalRecord::DiagnosticCount();
  record.Register(applied);
  record.Register(idle);
  record.Register(worldLevel);
  EXPECT_EQ(SnfGlobalRecord::DiagnosticCount(), diagnostics + 1);
  EXPECT_STREQ(SnfGlobalRecord::LastDiagnostic(), "[SNF]ERR1006: Global SNF is not enabled on WORLD !n");
  EXPECT_EQ(record.RegisteredCount(), 3u);  // still listed
  // Of the three entries only the applied one is collected, yet all three leave the list and the
  // capacity stays at 100.
  record.Update();
  EXPECT_EQ(record.CollectedCount(), 1u);  // the world-level and the idle area are skipped
  EXPECT_EQ(record.RegisteredCount(), 0u);
  EXPECT_EQ(record.RegisteredCapacity(), 100u);
  ExpectEmptyResults(record);
}

TEST_F(SnfRecordTest, TheSoundTypesMakeAndFreeTheProcessRecord) {
  ASSERT_EQ(SnfGlobalRecord::Get(), nullptr);
  SoundObjectTypes::Register();
  SnfGlobalRecord* record = SnfGlobalRecord::Get();
  ASSERT_NE(record, nullptr);
  record->Register(Area());
  SoundAreas::Update();  // the frame step runs the record's update
  EXPECT_EQ(record->RegisteredCount(), 0u);
  EXPECT_EQ(record->CollectedCount(), 1u);
  SoundObjectTypes::ReleaseTables();
  EXPECT_EQ(SnfGlobalRecord::Get(), nullptr);
  SoundAreas::Update();  // without a record: nothing to do
}
