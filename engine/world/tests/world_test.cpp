/*
 * Tests the object pool, the world manager's views and pools, the item slot registry and the
 * broadphase set. The last three are reached through global accessors, so state carries over
 * between tests: each one sets the values it relies on or creates and releases what it uses. The
 * registry tests follow a slot number from Register through the item's destruction to its next
 * use, with the registry's current field naming the free slot to hand out next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "engine/world/itemslotregistry.h"
#include "engine/world/objectpool.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/worldmanager.h"

namespace {

// Global because the pool takes a plain function as its release operation; a test clears it before
// use.
std::vector<void*> g_Released;
void RecordRelease(void* slot) { g_Released.push_back(slot); }

TEST(ObjectPool, ClearReleasesExactlyTheLiveSlotsOfEveryBlock) {
  g_Released.clear();
  ObjectPool pool(4, 16, RecordRelease);
  std::vector<void*> slots;
  for (int i = 0; i < 12; ++i) slots.push_back(pool.Allocate());
  // Twelve slots at four to a block fill three blocks.
  ASSERT_EQ(3u, pool.PageCount());
  // Mixed live and freed slots in each block, freed out of order; slot 3 is freed and
  // taken again so its block's list was rebuilt once.
  for (int i : {2, 0, 3, 5, 11, 8, 9}) pool.Free(slots[i]);
  std::vector<void*> live;
  for (int i : {1, 4, 6, 7, 10}) live.push_back(slots[i]);
  // Freeing leaves slot 1 live in the first block, 4, 6 and 7 in the second and 10 in the third,
  // so no block is empty.
  ASSERT_EQ(3u, pool.PageCount());

  pool.Clear();
  EXPECT_EQ(0u, pool.PageCount());
  std::vector<void*> released = g_Released;
  // Sorted on both sides because only the set of released slots is checked here, not their order.
  std::sort(released.begin(), released.end());
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, released);

  // The pool serves again after clearing.
  EXPECT_NE(nullptr, pool.Allocate());
  EXPECT_EQ(1u, pool.PageCount());
}

TEST(ObjectPool, FullBlocksReleaseInSlotOrderAndElementsTheirOperation) {
  g_Released.clear();
  ObjectPool pool(3, 16, RecordRelease);
  void* a = pool.Allocate();
  void* b = pool.Allocate();
  void* c = pool.Allocate();
  pool.Clear();
  EXPECT_EQ((std::vector<void*>{a, b, c}), g_Released);

  // Static because a member function of a local struct cannot use the automatic variables of the
  // enclosing function.
  static u32 s_Calls;
  static u32 s_Flags;
  s_Calls = 0;
  // Starts at a value other than 0, so the final 0 must have come from the pool's call.
  s_Flags = 99;
  struct Counting : PoolElement {
    void ReleaseInPool(u32 f) override {
      ++s_Calls;
      s_Flags = f;
    }
  };
  ObjectPool elements(8, sizeof(Counting), ObjectPool::ReleaseElement);
  new (elements.Allocate()) Counting;
  // Never constructed, only freed. The pool must skip it in Clear, as there is no object in the
  // slot to call; hence two calls and not three.
  void* freed = elements.Allocate();
  new (elements.Allocate()) Counting;
  elements.Free(freed);
  elements.Clear();
  EXPECT_EQ(2u, s_Calls);
  EXPECT_EQ(0u, s_Flags);
}

TEST(WorldManager, ResetViewsNumbersTheViewsAndSetsTheMasks) {
  WorldManager& world = WorldManager::Get();
  // Upset a count and a mask first, so the checks show that ResetViews really writes them.
  world.extraViewCount = 5;
  world.GetView(2)->renderMaskLow = 0;
  world.ResetViews();
  // The view's number counted from one, with 0x80 set on all but the first.
  const u32 expected[] = {1, 2 | 0x80, 3 | 0x80, 4 | 0x80};
  for (u32 n = 0; n < 4; ++n) {
    EXPECT_EQ(expected[n], world.GetView(n)->viewFlags) << n;
    EXPECT_EQ(0x0000FFFFu, world.GetView(n)->renderMaskLow);
    EXPECT_EQ(0xFFFF0000u, world.GetView(n)->renderMaskHigh);
    EXPECT_EQ(1u, world.GetView(n)->enabled);
  }
  EXPECT_EQ(0u, world.extraViewCount);
}

TEST(WorldManager, SetWideScreenConvertsOnlyTheViewsThatChange) {
  WorldManager& world = WorldManager::Get();
  world.ResetViews();
  const f32 fovs[] = {1.0f, 2.7f, 0.06f, 1.2f};
  for (u32 n = 0; n < 4; ++n) world.GetView(n)->fieldOfView = fovs[n];
  // Views 2 and 3 are wide already: the first call leaves them.
  world.GetView(2)->viewFlags |= WorldView::kFlagWideScreen;
  world.GetView(3)->viewFlags |= WorldView::kFlagWideScreen;

  world.SetWideScreen(true);
  // The setting runs opposite to the argument: 0 is wide, 1 is not.
  EXPECT_EQ(0u, world.GetWideScreenSetting());
  // The tangent of the half angle is scaled by 16/9, not the angle itself: 1.0 becomes about 1.54.
  EXPECT_FLOAT_EQ(2.0f * std::atan(std::tan(0.5f) * 1.7777778f), world.GetView(0)->fieldOfView);
  // 2.7 would convert to about 2.89, above the limit of 2.8.
  EXPECT_FLOAT_EQ(2.8f, world.GetView(1)->fieldOfView);  // clamped above
  EXPECT_FLOAT_EQ(0.06f, world.GetView(2)->fieldOfView);
  EXPECT_FLOAT_EQ(1.2f, world.GetView(3)->fieldOfView);
  for (u32 n = 0; n < 4; ++n) EXPECT_NE(0u, world.GetView(n)->viewFlags & WorldView::kFlagWideScreen);

  world.SetWideScreen(false);
  EXPECT_EQ(1u, world.GetWideScreenSetting());
  // Going back scales by 9/16, so 1.2 becomes about 0.73.
  EXPECT_FLOAT_EQ(2.0f * std::atan(std::tan(0.6f) * 0.5625f), world.GetView(3)->fieldOfView);
  // 0.06 would come out near 0.034, under the limit of 0.05.
  EXPECT_FLOAT_EQ(0.05f, world.GetView(2)->fieldOfView);  // clamped below
  for (u32 n = 0; n < 4; ++n) EXPECT_EQ(0u, world.GetView(n)->viewFlags & WorldView::kFlagWideScreen);
}

TEST(WorldManager, PoolsAndEntryTableLiveFromCreationToRelease) {
  WorldManager& world = WorldManager::Get();
  ASSERT_TRUE(world.CreatePools());
  const u32 perBlock[] = {200, 32, 8, 32, 8, 8};
  for (u32 i = 0; i < WorldManager::kPoolCount; ++i) {
    ASSERT_NE(nullptr, world.GetPool(i));
    EXPECT_EQ(perBlock[i], world.GetPool(i)->SlotsPerPage()) << i;
    // A new pool holds no blocks; the first one comes with the first Allocate.
    EXPECT_EQ(0u, world.GetPool(i)->PageCount());
  }
  world.ClearPools();
  EXPECT_EQ(nullptr, world.GetPool(0));

  ASSERT_TRUE(world.PrepareEntryTable());
  EXPECT_EQ(128u, world.GetEntryTableCapacity());
  // Preparing a table that is already there succeeds too.
  ASSERT_TRUE(world.PrepareEntryTable());
  world.FreeEntryTable();
  EXPECT_EQ(0u, world.GetEntryTableCapacity());
}

TEST(ItemSlotRegistry, LivesFromCreateToDestroy) {
  ASSERT_TRUE(ItemSlotRegistry::Create());
  ItemSlotRegistry* registry = ItemSlotRegistry::Get();
  ASSERT_NE(nullptr, registry);
  EXPECT_EQ(-1, registry->current);
  EXPECT_EQ(0.33333334f, registry->fraction);
  EXPECT_EQ(0u, registry->word);
  EXPECT_EQ(0u, registry->items.Count());
  ASSERT_TRUE(ItemSlotRegistry::Create());
  EXPECT_EQ(registry, ItemSlotRegistry::Get());  // a second Create keeps the record

  struct Item : RegistryItem {
    void Reset() override { ++resets; }
    int resets = 0;
  } first, second;
  // The items are put in the list by hand, not through Register, so their slots must be set to
  // match the positions 0 and 2.
  first.slot = 0;
  second.slot = 2;
  registry->items.Append(&first);
  registry->items.Append(nullptr);  // a free slot
  registry->items.Append(&second);
  registry->current = 0;
  // Has to step over the null slot, reset the two items, take their slot numbers away and empty
  // the list.
  ItemSlotRegistry::ResetAll();
  EXPECT_EQ(1, first.resets);
  EXPECT_EQ(1, second.resets);
  EXPECT_EQ(-1, first.slot);
  EXPECT_EQ(-1, second.slot);
  EXPECT_EQ(0u, registry->items.Count());
  EXPECT_EQ(-1, registry->current);
  ItemSlotRegistry::Destroy();
  EXPECT_EQ(nullptr, ItemSlotRegistry::Get());
  ItemSlotRegistry::ResetAll();  // safe without a registry
}

struct SlotItem : RegistryItem {
  void Reset() override { ++resets; }
  int resets = 0;
};

class ItemSlotRegistryTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ItemSlotRegistry::Create()); }
  void TearDown() override { ItemSlotRegistry::Destroy(); }
  // Valid only while the registry exists, that is, not after a test calls Destroy.
  static ItemSlotRegistry& R() { return *ItemSlotRegistry::Get(); }
  // Three items registered as 0, 1, 2.
  static void RegisterThree(std::unique_ptr<SlotItem> (&items)[3]) {
    for (s32 i = 0; i < 3; ++i) {
      items[i] = std::make_unique<SlotItem>();
      ASSERT_EQ(i, ItemSlotRegistry::Register(items[i].get()));
      EXPECT_EQ(i, items[i]->slot);
    }
    // -1 means that no slot below the count is free, so the next item is appended.
    EXPECT_EQ(-1, R().current);
  }
};

TEST_F(ItemSlotRegistryTest, AFreedMiddleSlotIsTakenNextAndTheSearchGoesUpward) {
  std::unique_ptr<SlotItem> items[3];
  RegisterThree(items);
  // Deleting a registered item gives its slot back, so the registry never keeps a pointer to a
  // dead item.
  items[1].reset();
  EXPECT_EQ(3u, R().items.Count());  // the middle slot stays, null
  EXPECT_EQ(nullptr, R().items[1]);
  EXPECT_EQ(1, R().current);
  SlotItem d;
  EXPECT_EQ(1, ItemSlotRegistry::Register(&d));
  EXPECT_EQ(-1, R().current);
  EXPECT_EQ(-1, ItemSlotRegistry::Register(&d));  // already registered
  EXPECT_EQ(-1, ItemSlotRegistry::Register(nullptr));

  // Free 0 and 2 of four: 0 is taken first, the search then finds 2.
  SlotItem e;
  ASSERT_EQ(3, ItemSlotRegistry::Register(&e));
  // Freed from high to low, so current has to move down from 2 to the lower slot 0.
  items[2].reset();
  items[0].reset();
  EXPECT_EQ(0, R().current);
  SlotItem f;
  EXPECT_EQ(0, ItemSlotRegistry::Register(&f));
  // Taking slot 0 starts a search upward: 1 is held by d, 2 is null and becomes current.
  EXPECT_EQ(2, R().current);
}

TEST_F(ItemSlotRegistryTest, TheLastSlotShrinksTheCountByOne) {
  std::unique_ptr<SlotItem> items[3];
  RegisterThree(items);
  items[0].reset();
  // Slot 2 is the last, so the count drops from 3 to 2 and current stays at the free slot 0.
  items[2].reset();
  EXPECT_EQ(2u, R().items.Count());
  EXPECT_EQ(0, R().current);
  SlotItem next;
  EXPECT_EQ(0, ItemSlotRegistry::Register(&next));
  EXPECT_EQ(-1, R().current);  // nothing free below the count
  // Only the one slot goes: a null slot below it stays.
  SlotItem last;
  // With nothing free the item is appended at the count, which is 2.
  ASSERT_EQ(2, ItemSlotRegistry::Register(&last));
  items[1].reset();
  EXPECT_EQ(1, R().current);
}

TEST_F(ItemSlotRegistryTest, ItemsOutlivingAResetOrTheRegistryLeaveItAlone) {
  std::unique_ptr<SlotItem> items[3];
  RegisterThree(items);
  ItemSlotRegistry::ResetAll();
  for (auto& item : items) {
    EXPECT_EQ(1, item->resets);
    EXPECT_EQ(-1, item->slot);
  }
  SlotItem other;
  EXPECT_EQ(0, ItemSlotRegistry::Register(&other));
  // The reset set this item's slot to -1, which is what keeps its destructor from clearing the
  // entry that now belongs to other.
  items[0].reset();  // its former slot is other's now
  EXPECT_EQ(1u, R().items.Count());
  EXPECT_EQ(&other, R().items[0]);

  // Destroyed after the registry: nothing is written into the freed slots.
  auto late = std::make_unique<SlotItem>();
  EXPECT_EQ(1, ItemSlotRegistry::Register(late.get()));
  // Destroy takes the slot numbers away from items that are still alive, so their later
  // destruction does not touch the registry.
  ItemSlotRegistry::Destroy();
  EXPECT_EQ(-1, late->slot);
  EXPECT_EQ(-1, other.slot);
  late.reset();
  EXPECT_EQ(-1, ItemSlotRegistry::Register(&other));  // no registry
}

TEST(SnpBroadphaseSet, CreateReplacesTheSet) {
  const u32 sizes[] = {512, 1024, 128};
  ASSERT_TRUE(SnpBroadphaseSet::Create(1, sizes));
  EXPECT_EQ(1u, SnpBroadphaseSet::Get()->Count());
  EXPECT_EQ(512u, SnpBroadphaseSet::Get()->CapacityOf(0));
  ASSERT_TRUE(SnpBroadphaseSet::Create(3, sizes));
  EXPECT_EQ(128u, SnpBroadphaseSet::Get()->CapacityOf(2));
  // A refused count still drops the earlier set: Get returns null, not the set of three.
  EXPECT_FALSE(SnpBroadphaseSet::Create(4, sizes));
  EXPECT_EQ(nullptr, SnpBroadphaseSet::Get());
  SnpBroadphaseSet::Release();
}

}  // namespace
