/*
 * Tests the script functions that work on the world manager: registered variables, the object
 * list, the world key, view masks and sector apply counters. The manager is a single shared
 * object, so the fixture empties it around each test and keeps the worlds it hands out alive
 * itself. Most tests set up manager state directly, act through a script call, and then read the
 * effect from the manager or through another script call.
 */
#include <memory>
#include <vector>

#include "contrib/rx3/sources/rx3_visibility.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/scriptlibs/tests/io_fixture.h"

namespace iolibtest {
namespace {

using iotest::CallInt;
using iotest::CallVoid;
using iotest::CallWords;

enum : u32 { kRegister = 1800, kUnregister = 1801, kObjCount = 1850, kObjAt = 1851, kWorldKey = 1852,
             kVisibility = 1862, kIsApply = 1901, kUpdateApply = 1902, kAddApply = 1905 };

// The world manager with worlds that own sectors; everything is given back at the end.
class IoLibVid : public iotest::IoLibTest {
 protected:
  // The manager and the sector system outlive a test, so variables and sectors start from a known
  // empty state.
  void SetUp() override {
    iotest::IoLibTest::SetUp();
    manager.ClearVariables();
    RX3_SectorSystem::Reset(0, 256);
  }
  // The manager's tables hold plain pointers to the worlds in m_Worlds. They are emptied here,
  // before the fixture's members are destroyed.
  void TearDown() override {
    // The loop variable is a reference to the pointer, so the assignment reaches the table itself.
    for (World*& owner : manager.sectorTable) owner = nullptr;
    manager.currentWorld = nullptr;
    manager.worlds.Free();
    manager.objects.Free();
    manager.ClearVariables();
    manager.activeSectors.Clear();
    RX3_SectorSystem::Reset(0, 256);
    iotest::IoLibTest::TearDown();
  }
  // Creates a world, makes it the owner of the listed sectors and adds it to the loaded worlds.
  // The list may be empty. The fixture keeps ownership; callers get a plain pointer.
  World* Own(std::initializer_list<u32> sectors) {
    m_Worlds.push_back(std::make_unique<World>());
    World* w = m_Worlds.back().get();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(w->CreateSectors());
    for (u32 s : sectors) manager.sectorTable[s] = w;
    EXPECT_TRUE(manager.worlds.Append(w));
    return w;
  }
  s32 Counter(u32 s) { return manager.GetSectorApplyCounter(s); }
  // Registers through the script function: the variable goes by reference.
  void Register(u32 number, Modifier* owner, u32* variable, u32 event, Modifier* target) {
    // The push order is the argument order of both script functions: owner, variable, event,
    // target. Register and unregister share this helper and differ only in the number.
    ScriptStack::PushWord(ScriptObjectRef::Of(owner));
    ScriptStack::PushAddress(variable, 4);
    ScriptStack::PushWord(event);
    ScriptStack::PushWord(ScriptObjectRef::Of(target));
    iotest::Call(number);
    scripttest::ExpectStacksEmpty();
  }

  WorldManager& manager = WorldManager::Get();
  std::vector<std::unique_ptr<World>> m_Worlds;
};

}  // namespace

TEST_F(IoLibVid, IoLibRegisteredVariablesClearWhenTheirTargetIsDestroyed) {
  // Destroy(1) does not free a plain Modifier, so these three can be registered again after it and
  // are deleted at the end of the test.
  auto* target = new Modifier;
  auto* owner = new Modifier;
  auto* other = new Modifier;
  u32 cleared = 0x1234, kept[3] = {1, 2, 3};
  Register(kRegister, other, &cleared, 1, target);
  for (u32& v : kept) Register(kRegister, owner, &v, 2, other);
  ASSERT_EQ(4u, manager.variableCount);
  // An entry is removed only if the event matches too: it was registered with 1, and 2 finds
  // nothing.
  Register(kUnregister, other, &cleared, 2, target);  // another event: nothing
  EXPECT_EQ(4u, manager.variableCount);

  // When the target goes, its variable is set to zero and the entry leaves the table, 4 to 3.
  target->Destroy(1);
  EXPECT_EQ(0u, cleared);
  EXPECT_EQ(3u, manager.variableCount);
  // When an owner goes, its entries leave the table but the variables keep their values.
  owner->Destroy(1);  // the owner of three entries
  EXPECT_EQ(0u, manager.variableCount);
  EXPECT_EQ((std::vector<u32>{1, 2, 3}), std::vector<u32>(kept, kept + 3));

  Register(kRegister, owner, &cleared, 3, target);
  Register(kUnregister, owner, &cleared, 3, target);
  EXPECT_EQ(0u, manager.variableCount);
  // the table holds 256 entries; more are refused
  for (u32 i = 0; i < WorldManager::kMaxVariables + 2; ++i) Register(kRegister, owner, &cleared, 3, target);
  // The loop repeats one and the same registration, so duplicates are not merged: each takes an
  // entry until the table is full.
  EXPECT_EQ(WorldManager::kMaxVariables, manager.variableCount);
  for (Modifier* m : {target, owner, other}) delete m;
}

TEST_F(IoLibVid, IoLibObjectsWorldKeyAndViewMasks) {
  // Only the address matters here. No GameObject is constructed in this storage, and the test
  // reads no field of it.
  std::unique_ptr<u64[]> blocks(new u64[2]);
  auto* first = reinterpret_cast<GameObject*>(&blocks[0]);
  ASSERT_TRUE(manager.objects.Append(first));
  ASSERT_TRUE(manager.objects.Append(nullptr));
  EXPECT_EQ(2, CallInt(kObjCount, {}));
  EXPECT_EQ(Keel::ToRef32(first), CallWords(kObjAt, {0}));
  // Index 1 is the null entry, 2 is past the end and -1 is negative; each answers 0, although the
  // count above includes the null entry.
  for (u32 index : {1u, 2u, static_cast<u32>(-1)}) EXPECT_EQ(0u, CallWords(kObjAt, {index})) << index;

  // No current world is set yet, so the key is 0.
  EXPECT_EQ(0u, CallWords(kWorldKey, {}));
  World* w = Own({});
  w->key = 0xABCD;
  manager.currentWorld = w;
  EXPECT_EQ(0xABCDu, CallWords(kWorldKey, {}));

  WorldView* view = manager.GetView(3);
  const u32 saved = view->renderMaskLow;
  view->renderMaskLow = 0x0000FFFF;
  // The second argument sets bits and the third clears them: 0x0000FFFF with 0x10000 added is
  // 0x0001FFFF, and without 0x00F0 it is 0x0001FF0F.
  CallVoid(kVisibility, {3, 0x10000, 0x00F0});
  EXPECT_EQ(0x0001FF0Fu, view->renderMaskLow);
  CallVoid(kVisibility, {4, 0xFFFFFFFF, 0});  // no such view
  CallVoid(kVisibility, {static_cast<u32>(-1), 0xFFFFFFFF, 0});
  EXPECT_EQ(0x0001FF0Fu, view->renderMaskLow);
  // The view belongs to the shared manager, so its mask is put back.
  view->renderMaskLow = saved;
}

TEST_F(IoLibVid, IoLibSectorCountersMoveThroughTheScriptFunctions) {
  World* w = Own({3, 4, 5});
  // Makes sector 4 a neighbour of sector 3, which the call for sector 3 below depends on.
  w->GetSector(3)->listB[0] = 4;
  // 256 addresses all sectors at once. The counters are at 0 and lowering them leaves them there.
  CallVoid(kAddApply, {256, static_cast<u32>(-1)});
  for (u32 s : {3u, 4u, 5u}) EXPECT_EQ(0, Counter(s));
  CallVoid(kAddApply, {256, 1});
  for (u32 s : {3u, 4u, 5u}) EXPECT_EQ(1, Counter(s));
  // Both go from 1 to 3, while sector 5 is no neighbour and stays at 1.
  CallVoid(kAddApply, {3, 2});  // sector 3 and its neighbour 4
  EXPECT_EQ(3, CallInt(kIsApply, {3}));
  EXPECT_EQ(3, CallInt(kIsApply, {4}));
  EXPECT_EQ(1, CallInt(kIsApply, {5}));
  // Sectors without a world, numbers from 256 up and negative numbers all read as 0.
  for (u32 refused : {0u, 6u, 256u, 300u, static_cast<u32>(-3)}) EXPECT_EQ(0, CallInt(kIsApply, {refused}));
  // Neither -1 nor 257 is a sector or the value for all, so the counters stay as they were.
  CallVoid(kAddApply, {static_cast<u32>(-1), 5});
  CallVoid(kAddApply, {257, 5});
  EXPECT_EQ(3, Counter(3));
}

TEST_F(IoLibVid, IoLibUnchangedSectorListChangesNoCounter) {
  Own({7});
  // The box surrounds the origin, the position that each update below passes.
  RX3_SectorSystem::SetSectorBox(7, {-1, -1, -1}, {1, 1, 1});
  RX3_SectorSystem::Commit();
  u32 list[4] = {};
  auto update = [&](u32 count) {
    ScriptStack::PushVector({0, 0, 0});
    ScriptStack::PushInt(4);
    // The address carries an extent of 4 bytes, one u32, although the array behind it has four.
    ScriptStack::PushAddress(list, 4);
    ScriptStack::PushWord(count);
    iotest::Call(kUpdateApply);
    const s32 result = ScriptStack::PopInt();
    scripttest::ExpectStacksEmpty();
    return result;
  };
  // The count says how much of the list is valid from the last update. With 0 the sector is new:
  // it is written to the list and its counter goes from 0 to 1.
  EXPECT_EQ(1, update(0));
  EXPECT_EQ(7u, list[0]);
  EXPECT_EQ(1, Counter(7));
  // The list already names sector 7, so the result is the same and the counter is not raised a
  // second time.
  EXPECT_EQ(1, update(1));
  EXPECT_EQ(1, Counter(7));
  EXPECT_EQ(1, update(99)) << "a count beyond the room is cut to it";
}

}  // namespace iolibtest
