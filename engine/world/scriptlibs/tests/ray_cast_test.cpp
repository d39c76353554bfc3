// RAY_ synchronous casts and their getters, the asynchronous cast slots, and the
// registration of the library's functions.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/script/scriptstack.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/enginetypes.h"
#include "engine/world/scriptlibs/scriptlibray.h"
#include "engine/world/scriptlibs/tests/ray_meshfixture.h"
#include "engine/world/scriptlibs/worldscriptlibs.h"
#include "keel/memory/ref32.h"

namespace raytest {
namespace {

// Exercises ray casts against stub collision maps whose answers the tests choose. A synchronous
// cast uses up the manager's default filter and leaves one shared last result, which the getters
// read until the next cast. An asynchronous request instead claims a slot in the manager's table
// and returns a handle made of the slot's generation and index; the tests write slot states and
// results by hand instead of running the casts. The last part checks the function numbers and
// calls some adapters through the script VM.
constexpr u32 kFilterHasType = 0x10000;  // group 0: the object has type p1

class RayLibCast : public RayWorldTest {
 protected:
  // The element number identifies the map, so a test can tell from RAY_ElementGet which one was
  // hit.
  HitMap* MapOn(GameObject* o, s32 element) {
    auto* map = Attach(o, new HitMap);
    map->element = element;
    return map;
  }
  // World casts find objects through the manager's list, so the object has to be appended. The
  // order matters too: with equal hits, a first-hit cast answers the object appended earlier.
  GameObject* InWorld() {
    GameObject* o = MakeObject();
    WorldManager::Get().objects.Append(o);
    return o;
  }
  Vector3 m_Origin = {0, 0, 10};
  // Deliberately not a unit vector: its length of 20 becomes the ray length, and the map sees the
  // direction (0, 0, -1).
  Vector3 m_Down = {0, 0, -20};
};

TEST_F(RayLibCast, WorldCastNormalisesTheDirectionAndKeepsAZeroOneZero) {
  HitMap* map = MapOn(InWorld(), 1);
  EXPECT_EQ(RAY_CastWorld(&m_Origin, &m_Down, 0), map);
  EXPECT_EQ(map->lastDirection, (Vector3{0, 0, -1}));
  EXPECT_EQ(RayLibrary::LastRayCastResult().length, 20.0f);

  // Dividing a zero vector by its length would give NaN, which is unequal to everything and would
  // fail the direction check below.
  const Vector3 zero = {0, 0, 0};
  // The miss is set up here and does not come from the zero direction: lastDirection changes to
  // zero, so the map was still tried.
  map->hits = false;
  EXPECT_EQ(RAY_CastWorld(&m_Origin, &zero, 0), nullptr);
  EXPECT_EQ(map->lastDirection, zero);
  EXPECT_EQ(RayLibrary::LastRayCastResult().length, 0.0f);
}

TEST_F(RayLibCast, AFilterAppliesToTheNextCastOnly) {
  WorldManager& manager = WorldManager::Get();
  MapOn(InWorld(), 1);
  GameObject* b = InWorld();
  MapOn(b, 2);
  // Only b gets this modifier, so the filter leaves map 2, although map 1 comes first in the list.
  Attach(b, new DynModifierBase);
  manager.AddFilterCondition(kFilterHasType, DynModifierBase::kType, 0, 0, 0, nullptr);
  ASSERT_NE(RAY_CastWorld(&m_Origin, &m_Down, RayQuery::kFirstHit), nullptr);
  EXPECT_EQ(RAY_ElementGet(), 2);
  // The cast itself emptied the filter; the second cast therefore falls back to map 1.
  EXPECT_EQ(manager.defaultFilter.counts[0], 0u);
  ASSERT_NE(RAY_CastWorld(&m_Origin, &m_Down, RayQuery::kFirstHit), nullptr);
  EXPECT_EQ(RAY_ElementGet(), 1);
}

TEST_F(RayLibCast, ObjectCastTriesTheGivenObjectOnly) {
  WorldManager& manager = WorldManager::Get();
  HitMap* first = MapOn(InWorld(), 1);
  GameObject* b = InWorld();
  HitMap* second = MapOn(b, 2);
  manager.AddFilterCondition(kFilterHasType, 99, 0, 0, 0, nullptr);  // group 0 is not read here
  EXPECT_EQ(RAY_CastObject(b, &m_Origin, &m_Down, 0), second);
  EXPECT_EQ(first->casts, 0u);
  // The condition was ignored but still cleared, so it cannot leak into a later world cast.
  EXPECT_EQ(manager.defaultFilter.counts[0], 0u);
  EXPECT_EQ(RAY_CastObject(nullptr, &m_Origin, &m_Down, 0), nullptr);
  // A null object counts as a miss and resets the last result; otherwise element 2 of the previous
  // hit would still be read.
  EXPECT_EQ(RAY_ElementGet(), -1);
}

TEST_F(RayLibCast, GettersReadTheLastHit) {
  HitMap* map = MapOn(InWorld(), 0x123);
  map->triangle = 7;
  map->position = {1, 2, 3};
  map->materialId = 44;
  ASSERT_EQ(RAY_CastWorld(&m_Origin, &m_Down, 0), map);
  Vector3 v;
  RAY_PosGet(&v);
  EXPECT_EQ(v, (Vector3{1, 2, 3}));
  // The test sets neither normal nor shape, so the (0, 0, 1) here and the shape 0 below are what
  // the stub reports by default.
  RAY_NormalGet(&v);
  EXPECT_EQ(v, (Vector3{0, 0, 1}));
  EXPECT_EQ(RAY_ElementGet(), 0x123);
  EXPECT_EQ(RAY_TriangleGet(), 7);
  // Combines both numbers: triangle 7 from bit 8 up gives 0x700, and the low byte of element 0x123
  // adds 0x23.
  EXPECT_EQ(RAY_NodeGet(), 0x723);
  EXPECT_EQ(RAY_ShapeGet(), 0);
  EXPECT_EQ(RAY_MatIdGet(), 44);
  EXPECT_EQ(RAY_GMat_Geti(6), 44);
  EXPECT_EQ(RAY_GMat_Geti(0), 0);  // no game-material record

  // A miss leaves the reset values.
  map->hits = false;
  EXPECT_EQ(RAY_CastWorld(&m_Origin, &m_Down, 0), nullptr);
  RAY_PosGet(&v);
  EXPECT_EQ(v, (Vector3{0, 0, 0}));
  EXPECT_EQ(RAY_ElementGet(), -1);
  EXPECT_EQ(RAY_TriangleGet(), -1);
  EXPECT_EQ(RAY_ShapeGet(), -1);
  // Kind 6 answered 44 after the hit, so a miss also clears the material id.
  EXPECT_EQ(RAY_GMat_Geti(6), 0);
  EXPECT_EQ(RAY_GMat_Getf(1), 0.0f);
}

TEST_F(RayLibCast, GameMaterialValuesComeFromACollisionMapsRecords) {
  auto* record = new u32[8];
  auto* extra = new u32[4];
  // Each word names its own source: 100 + i comes from record[i] and 200 + i from extra[i], so a
  // wrong expected value shows which word was read.
  for (u32 i = 0; i < 8; ++i) record[i] = 100 + i;
  for (u32 i = 0; i < 4; ++i) extra[i] = 200 + i;
  const f32 friction = 0.25f, bounce = 0.75f;
  // Words 5 and 6 hold the bits of floats; a plain assignment would convert 0.25 to the integer 0.
  std::memcpy(&record[5], &friction, 4);
  std::memcpy(&record[6], &bounce, 4);
  HitMap* map = MapOn(InWorld(), 0);
  // The map holds only references to the arrays. The test owns them and deletes them after the
  // last getter call.
  map->gameMaterial = Keel::ToRef32(record);
  map->materialExtra = Keel::ToRef32(extra);
  map->materialId = 12;
  ASSERT_EQ(RAY_CastWorld(&m_Origin, &m_Down, 0), map);
  // Kinds 0, 1, 3, 4 and 5 read record words 0, 7, 2, 3 and 4; kinds 2, 7, 8 and 9 read extra
  // words 1, 0, 2 and 3. Kind 6 is the material id, and 10 is past the last kind and gives 0.
  const s64 ints[] = {100, 107, 201, 102, 103, 104, 12, 200, 202, 203, 0};
  for (s64 kind = 0; kind <= 10; ++kind) EXPECT_EQ(RAY_GMat_Geti(kind), ints[kind]) << kind;
  EXPECT_EQ(RAY_GMat_Getf(0), 0.0f);
  EXPECT_EQ(RAY_GMat_Getf(1), 0.25f);
  EXPECT_EQ(RAY_GMat_Getf(2), 0.75f);
  EXPECT_EQ(RAY_GMat_Getf(3), 0.0f);

  map->typeIndex = 30;  // any other type: only the material id
  ASSERT_EQ(RAY_CastWorld(&m_Origin, &m_Down, 0), map);
  EXPECT_EQ(RAY_GMat_Geti(0), 0);
  EXPECT_EQ(RAY_GMat_Geti(6), 12);
  EXPECT_EQ(RAY_GMat_Getf(1), 0.0f);
  // Gives the map the collision map type again, so it does not leave the test as type 30.
  map->typeIndex = CobModifier::kType;
  delete[] record;
  delete[] extra;
}

// --- Asynchronous casts ------------------------------------------------------------------------

class RayLibAsync : public RayWorldTest {
 protected:
  // Reads the member block when called, so a test sets its parameters first. The answer is a
  // handle, or -1 when no slot could be had.
  s64 Request(f32 priority = 1.0f, s64 flags = 0) {
    return RAY_AsyncWorldCast(&m_Origin, &m_Direction, flags, &m_Block, priority);
  }
  AsyncRayCastSlot& Slot(u32 index) { return WorldManager::Get().GetAsyncCastSlots()[index]; }
  // Expects a fresh table: slots are handed out in index order and a first use gives generation 1,
  // so slot 7 answers 1 << 12 | 7 = 0x1007.
  void FillTable() {
    for (u32 i = 0; i < WorldManager::kTableEntryCount; ++i) ASSERT_EQ(Request(), static_cast<s64>(1u << 12 | i));
  }

  Vector3 m_Origin = {1, 2, 3};
  Vector3 m_Direction = {0, 3, 4};
  RayAsyncParameters m_Block = {};
};

TEST_F(RayLibAsync, RequestsTakeFreeSlotsThenRecycleTheLowestDonePriority) {
  FillTable();
  EXPECT_EQ(Request(), -1);  // all pending
  Slot(3).state = AsyncRayCastSlot::kDone;
  Slot(3).priority = 50.0f;
  Slot(7).state = AsyncRayCastSlot::kDone;
  Slot(7).priority = 20.0f;
  const s64 handle = Request();
  // Slot 7 is taken because its priority of 20 is below the 50 of slot 3. Its generation rises to
  // 2, making the handle 0x2007.
  EXPECT_EQ(handle, static_cast<s64>(2u << 12 | 7));
  // State 5 answers a handle that no longer matches: it carries generation 1, while the slot is
  // now at 2.
  EXPECT_EQ(RAY_AsyncStateGet(1u << 12 | 7), 5);  // the old handle
  EXPECT_EQ(RAY_AsyncStateGet(handle), AsyncRayCastSlot::kPending);
  EXPECT_EQ(RAY_AsyncStateGet(1u << 12 | 3), AsyncRayCastSlot::kDone);

  // Slot 3 is now the only done slot, and at priority 100 it is not recycled, so the request fails
  // although a cast has finished.
  Slot(3).priority = 100.0f;  // kept
  EXPECT_EQ(Request(), -1);
}

TEST_F(RayLibAsync, ARequestKeepsItsArgumentsAndTheDefaultFilter) {
  WorldManager& manager = WorldManager::Get();
  manager.AddFilterCondition(kFilterHasType, 21, 0, 0, 0, nullptr);
  manager.collisionRayCastType = 6;
  m_Block.words[0] = 0xAA;
  m_Block.words[21] = 0xBB;
  const s64 handle = Request(30.0f, 1);
  ASSERT_EQ(handle, static_cast<s64>(1u << 12));
  // The filter and the cast type moved into the slot and were reset in the manager, so the next
  // request does not inherit them.
  EXPECT_EQ(manager.defaultFilter.counts[0], 0u);
  EXPECT_EQ(manager.collisionRayCastType, 0u);
  const AsyncRayCastSlot& s = Slot(0);
  EXPECT_EQ(s.filter.counts[0], 1u);
  EXPECT_EQ(s.filter.conditions[0].p1, 21u);
  EXPECT_EQ(s.rayCastType, 6u);
  EXPECT_EQ(s.handle, handle);
  EXPECT_EQ(s.generation, 1);
  EXPECT_EQ(s.flags, 1u);
  EXPECT_EQ(s.priority, 30.0f);
  EXPECT_EQ(s.origin, m_Origin);
  // The slot keeps the direction as given; only the query holds its length, the square root of 9 +
  // 16, which is 5.
  EXPECT_EQ(s.direction, m_Direction);
  EXPECT_EQ(s.parameters[0], 0xAAu);
  EXPECT_EQ(s.parameters[21], 0xBBu);
  EXPECT_EQ(s.query.length, 5.0f);
  EXPECT_EQ(s.query.element, -1);
  EXPECT_EQ(s.query.flags, 1u);
}

TEST_F(RayLibAsync, GenerationsWrapBelow0xFFFFF) {
  Slot(0).generation = 0xFFFFE;
  // 0xFFFFE + 1 would be 0xFFFFF, so the generation wraps to 0. Slot 0 then yields handle 0, which
  // is valid; only -1 means failure.
  EXPECT_EQ(Request(), 0);
  EXPECT_EQ(Slot(0).generation, 0);
  Slot(1).generation = 0xFFFFD;
  // Slot 0 is still pending, so slot 1 is used. Generation 0xFFFFE gives 0xFFFFE001, which is
  // -8191 as a signed value: a handle may be negative.
  EXPECT_EQ(Request(), static_cast<s32>(0xFFFFEu << 12 | 1));  // a 32-bit script value
}

TEST_F(RayLibAsync, UpdateAndCancelActOnPendingSlotsOnly) {
  const s64 pending = Request();
  const s64 done = Request();
  Slot(1).state = AsyncRayCastSlot::kDone;
  const Vector3 o = {9, 9, 9}, d = {0, 0, -1};
  EXPECT_EQ(RAY_AsyncUpdate(pending, &o, &d), AsyncRayCastSlot::kPending);
  EXPECT_EQ(Slot(0).origin, o);
  EXPECT_EQ(Slot(0).direction, d);
  EXPECT_EQ(RAY_AsyncUpdate(done, &o, &d), AsyncRayCastSlot::kDone);
  // The update answered the state of the done slot but left its ray untouched.
  EXPECT_EQ(Slot(1).origin, m_Origin);
  EXPECT_EQ(RAY_AsyncCancel(done), AsyncRayCastSlot::kDone);
  EXPECT_EQ(Slot(1).state, AsyncRayCastSlot::kDone);
  EXPECT_EQ(RAY_AsyncCancel(pending), AsyncRayCastSlot::kFree);
  // Cancelling keeps the generation, so the handle still matches and reads as free, not as 5.
  EXPECT_EQ(RAY_AsyncStateGet(pending), AsyncRayCastSlot::kFree);
  // The first is generation 5 on slot 1, which is at generation 1; the second has index 200, a
  // slot that no request here was given.
  for (s64 bad : {s64{0x5000 | 1}, s64{1 << 12 | 200}}) {
    EXPECT_EQ(RAY_AsyncUpdate(bad, &o, &d), 5);
    EXPECT_EQ(RAY_AsyncCancel(bad), 5);
    EXPECT_EQ(RAY_AsyncStateGet(bad), 5);
  }
}

TEST_F(RayLibAsync, GettersReadDoneSlotsAndAnswerNeutralValuesOtherwise) {
  HitMap* map = Attach(MakeObject(), new HitMap);
  // The parentheses zero the array, so words not set below read as 0.
  auto* record = new u32[8]();
  record[0] = 77;
  const f32 friction = 0.5f;
  std::memcpy(&record[5], &friction, 4);
  const s64 handle = Request();
  const s64 unfinished = Request();
  RayQuery& q = Slot(0).query;
  q.position = {1, 1, 1};
  q.normal = {0, 1, 0};
  q.element = 4;
  q.triangle = 5;
  q.shape = 6;
  q.hitModifier = map;
  q.gameMaterial = Keel::ToRef32(record);
  Slot(0).state = AsyncRayCastSlot::kDone;

  Vector3 v;
  RAY_AsyncPosGet(handle, &v);
  EXPECT_EQ(v, (Vector3{1, 1, 1}));
  RAY_AsyncNormalGet(handle, &v);
  EXPECT_EQ(v, (Vector3{0, 1, 0}));
  EXPECT_EQ(RAY_AsyncElementGet(handle), 4);
  EXPECT_EQ(RAY_AsyncTriangleGet(handle), 5);
  EXPECT_EQ(RAY_AsyncShapeGet(handle), 6);
  EXPECT_EQ(RAY_AsyncMdfGet(handle), map);
  EXPECT_EQ(RAY_AsyncGMat_Geti(handle, 0), 77);
  EXPECT_EQ(RAY_AsyncGMat_Getf(handle, 1), 0.5f);
  // An unknown kind answers -1 here, whereas the synchronous getter answers 0.
  EXPECT_EQ(RAY_AsyncGMat_Getf(handle, 5), -1.0f);

  // The first handle is still pending. 0x7000 is generation 7 on slot 0, so it must not reveal the
  // finished result stored there.
  for (s64 h : {unfinished, s64{0x7000}}) {
    RAY_AsyncPosGet(h, &v);
    EXPECT_EQ(v, (Vector3{0, 0, 0}));
    EXPECT_EQ(RAY_AsyncElementGet(h), -1);
    EXPECT_EQ(RAY_AsyncTriangleGet(h), -1);
    EXPECT_EQ(RAY_AsyncShapeGet(h), -1);
    EXPECT_EQ(RAY_AsyncMdfGet(h), nullptr);
    EXPECT_EQ(RAY_AsyncGMat_Geti(h, 0), -1);
    EXPECT_EQ(RAY_AsyncGMat_Getf(h, 1), -1.0f);
  }
  // The game-material reference is still set, so these answers show that the getters require a hit
  // modifier as well.
  q.hitModifier = nullptr;  // done without a hit
  EXPECT_EQ(RAY_AsyncGMat_Geti(handle, 0), -1);
  EXPECT_EQ(RAY_AsyncGMat_Getf(handle, 1), -1.0f);
  delete[] record;
}

TEST_F(RayLibAsync, NoTableNoRequest) {
  WorldManager::Get().FreeEntryTable();
  EXPECT_EQ(Request(), -1);
  // Handle 0 can be valid, as the wrap test shows, but without a table it answers 5 like any
  // unknown handle.
  EXPECT_EQ(RAY_AsyncStateGet(0), 5);
}

// --- Registration ------------------------------------------------------------------------------

class RayLibRegistry : public scripttest::ScriptVmTest {
 protected:
  // The base creates the VM state that registration needs, so it runs first. The reset drops cast
  // results left by an earlier test, as the library keeps them outside the fixture.
  void SetUp() override {
    ScriptVmTest::SetUp();
    WorldScriptLibraries::RegisterRay();
    RayLibrary::Reset();
  }
  void TearDown() override {
    RayLibrary::Reset();
    ScriptVmTest::TearDown();
  }
  // Arguments must be pushed beforehand, and any result stays on the stack for the caller to pop.
  // Returning node + 8 means evaluation went on past the call.
  static void Call(u32 number) {
    scripttest::NodeList call;
    call.Header(ScriptLibraryFunctionId(number));
    call.End();
    u8* node = call.At(0);
    EXPECT_EQ(node + 8, ScriptVm::Evaluate(node)) << number;
  }
};

TEST_F(RayLibRegistry, EveryFunctionIsRegisteredUnderItsNumber) {
  const u32 numbers[] = {1700, 1701, 1702, 1703, 1704, 1705, 1706, 1707, 1709, 1710, 1711,
                         1712, 1713, 1714, 1715, 1716, 1717, 1725, 1726, 1727, 1728, 1729,
                         1730, 1731, 1732, 1733, 1734, 1736, 1737, 1750, 1751, 1752};
  std::set<std::string> names;
  for (u32 n : numbers) {
    const ScriptFunctionRecord* r = ScriptRegistry::Find(ScriptLibraryFunctionId(n));
    ASSERT_NE(r, nullptr) << n;
    EXPECT_EQ(r->kind, kScriptKindFunction);
    EXPECT_EQ(r->flags, 0u);
    EXPECT_EQ(0, std::strncmp(r->name, "RAY_", 4));
    names.insert(r->name);
  }
  // Equal sizes prove that no two numbers share a name, since the set would have dropped a repeat.
  EXPECT_EQ(names.size(), sizeof(numbers) / sizeof(numbers[0]));
  EXPECT_STREQ(ScriptRegistry::Find(ScriptLibraryFunctionId(1709))->name, "RAY_NodeGet");
  EXPECT_EQ(ScriptRegistry::Find(ScriptLibraryFunctionId(1708)), nullptr);
}

TEST_F(RayLibRegistry, AdaptersPopArgumentsAndPushResults) {
  ScriptStack::PushInt(4);
  ScriptStack::PushInt(300);
  ScriptStack::PushInt(1);
  Call(1716);  // RAY_ReaperParamSetI(4, 300, true)
  // The second argument, 300, lands in maxSteps, which a swapped order would not produce.
  EXPECT_EQ(WorldManager::Get().reaperCastParams.maxSteps, 300);
  scripttest::ExpectStacksEmpty();

  // Fills the shared result directly, so the getter can be tested without running a cast.
  RayLibrary::MeshReaperResult().position = {1, 2, 3};
  Call(1750);  // RAY_MeshReaperPosGet
  EXPECT_EQ(ScriptStack::PopVector(), (Vector3{1, 2, 3}));

  ScriptStack::PushInt(0x123);
  Call(1728);  // RAY_AsyncStateGet without a table
  EXPECT_EQ(ScriptStack::PopInt(), 5);
  scripttest::ExpectStacksEmpty();
}

}  // namespace
}  // namespace raytest
