// The dynamics script library: its registration, calls through the stack adapters on DYN
// objects, the launch speed and flight time of the impulse functions, the report values and
// the shape functions over scripted contact candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "engine/base/math/transform.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/physics/dyn/dynlibrary.h"
#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/tests/worldobjectsfixture.h"

namespace {

using mth::Vector3;
using scripttest::ScriptAdapterTest;

// The comparison is per component and inclusive, so a tolerance of 0 demands exact equality. A NaN
// in either vector fails, because every comparison with it is false.
bool NearVector(const Vector3& a, const Vector3& b, f32 tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// Shared between a test and the contact source. The source is installed as the address of a plain
// function, which cannot carry captures, so a test places its lambda here and LibraryContacts
// forwards to it.
std::function<u32(DynModifier&)> g_LibraryCandidates;
// With no candidates set the answer is 0, meaning no detection flags, so a body meets nothing
// unless a test scripts it. The two unnamed arguments are ignored.
u32 LibraryContacts(DynModifier& body, bool, u32) { return g_LibraryCandidates ? g_LibraryCandidates(body) : 0; }

class DynObjects : public WorldObjectsFixture {
 protected:
  // Order matters: the type table must exist before the prototype factory is set on it, and
  // MakeBody later fetches its prototype from that table. Clearing the candidates keeps one test's
  // script from reaching the next.
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(DynModifierBase::kType, &DynModifier::CreatePrototype);
    const u32 sizes[] = {64};
    ASSERT_TRUE(SnpBroadphaseSet::Create(1, sizes));
    DynModifier::SetContactSource(&LibraryContacts);
    g_LibraryCandidates = nullptr;
  }
  // Takes things down in the reverse direction of SetUp. Bodies are detached from their objects
  // and destroyed first, while the type table, the broadphase set and the world objects still
  // exist.
  void TearDown() override {
    for (auto& [object, body] : m_Bodies) {
      object->RemoveModifier(body);
      body->Destroy(1);
    }
    // A lambda may hold references to locals of a test that has already returned, so it is dropped
    // here rather than left callable.
    g_LibraryCandidates = nullptr;
    DynModifier::SetContactSource(nullptr);
    SnpBroadphaseSet::Release();
    EngineTypeTable::Destroy();
    WorldObjectsFixture::TearDown();
  }
  // Builds a body through the registered prototype instead of constructing it directly. Returns
  // null, with a failed expectation, if creation fails; otherwise the pair is recorded so that
  // TearDown can detach and destroy it. Tests must not destroy the body themselves.
  DynModifier* MakeBody(const Vector3& position = {0, 0, 0}) {
    GameObject* o = MakeObject(position);
    // The old transform is enabled and then filled from the current one, so the body starts with
    // no apparent movement between the two.
    o->SetKeepOldTransform(true);
    *o->GetOldTransform() = o->transforms[0];
    Modifier* prototype = EngineTypeTable::GetPrototype(DynModifierBase::kType);
    auto* body = static_cast<DynModifier*>(prototype->Create(o, nullptr));
    EXPECT_NE(body, nullptr);
    if (!body) return nullptr;
    EXPECT_TRUE(o->InsertModifier(body));
    m_Bodies.emplace_back(o, body);
    return body;
  }
  std::vector<std::pair<GameObject*, DynModifier*>> m_Bodies;
};

class DynLibrary : public ScriptAdapterTest<DynObjects> {
 protected:
  void SetUp() override {
    ScriptAdapterTest<DynObjects>::SetUp();
    // Must follow the base SetUp, which builds the type table and sets the factory that this
    // prototype comes from.
    EngineTypeTable::GetPrototype(DynModifierBase::kType)->RegisterScriptLibrary();
  }
  // Arguments have to be pushed on the script stack beforehand, in declaration order. Any result
  // is left there for the test to pop. The modifier may be null or of another type.
  Keel::uptr Call(u32 entry, Modifier* me) { return CallAdapter(entry, DynModifierBase::kType, me); }
  static Vector3 PopVector() { return ScriptStack::PopVector(); }
};

TEST_F(DynLibrary, RegistersTheTableWithItsIdsNamesAndArgumentSizes) {
  const struct {
    u32 entry;
    const char* name;
  } functions[] = {{1, "DYN_TractionSet"},      {13, "DYN_Impulse"},          {17, "MTH_ImpulsionGet"},
                   {18, "MTH_PosAfterDelayGet"}, {52, "DYN_FrictionModel_TimeToStopSet"},
                   {116, "DYN_MaxStepSet"},      {200, "DYN_ReportGetV"},      {208, "DYN_ReportsClean"},
                   {258, "DYN_ZDMTestCol"},      {301, "DYN_UnColRemove"}};
  for (const auto& f : functions) {
    // The registry key holds the entry number in the upper bits and 21 in the low 16. Entry 1, for
    // example, gives 65536 + 21 = 65557.
    const ScriptFunctionRecord* record = ScriptRegistry::Find(f.entry << 16 | 21);
    ASSERT_NE(record, nullptr) << f.name;
    EXPECT_STREQ(record->name, f.name);
    EXPECT_EQ(record->kind, kScriptKindFunction);
  }
  // Sweeping a range of entries catches a function missing from the table or registered in excess,
  // which the ten samples above would not show. Entries from 400 up are not looked at.
  u32 count = 0;
  for (u32 entry = 0; entry < 400; ++entry)
    if (ScriptRegistry::Find(entry << 16 | 21)) ++count;
  EXPECT_EQ(count, kDynFunctionCount);

  // Argument sizes: MTH_PosAfterDelayGet takes 4 + 5 x 12 + 4 + 4 + 4 bytes and leaves a vector.
  ScriptStack::PushInt(99);
  // Delay 2, position, speed (1, 0, 0), gravity, traction, friction, mass 1, flags, no object.
  ScriptStack::PushFloat(2.0f);
  for (const Vector3& v : {Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 0, 0}, Vector3{0, 0, 0}, Vector3{0, 0, 0}})
    ScriptStack::PushVector(v);
  ScriptStack::PushFloat(1.0f);
  ScriptStack::PushInt(0);
  ScriptStack::PushInt(0);
  EXPECT_EQ(Call(18, nullptr), 8u);
  // The 76 bytes of arguments are gone. What remains is the 4 byte marker pushed first plus the 12
  // byte vector result, 16 in all.
  EXPECT_EQ(ScriptStack::ByteTop(), 16u);
  EXPECT_TRUE(NearVector(PopVector(), {2, 0, 0}, 1e-6f));
  // Finding the marker intact shows that the adapter popped neither too much nor too little.
  EXPECT_EQ(ScriptStack::PopInt(), 99);
}

TEST_F(DynLibrary, WithoutADynModifierNothingChangesAndTheStackIsAsTheAdapterLeavesIt) {
  DynModifier* body = MakeBody();
  CobModifier* map = Attach(MakeObject(), new CobModifier);
  ScriptStack::PushVector({1, 2, 3});
  // The modifier has the wrong type, yet the vector argument must still be consumed, or later
  // script code would read a shifted stack. The gravity of the unrelated body stays at its
  // default.
  EXPECT_EQ(Call(9, map), 8u);  // DYN_GravitySet on a collision map
  scripttest::ExpectStacksEmpty();
  EXPECT_TRUE(NearVector(body->Gravity, {0, 0, -9.81f}, 0.0f));
  EXPECT_EQ(Call(10, nullptr), 8u);  // DYN_GravityGet: the zeroed result
  EXPECT_TRUE(NearVector(PopVector(), {0, 0, 0}, 0.0f));
  // Three integer arguments go in and one zero result comes out, so the stack is balanced even
  // without a modifier.
  ScriptStack::PushInt(0);
  ScriptStack::PushInt(-1);
  ScriptStack::PushInt(200);
  EXPECT_EQ(Call(202, nullptr), 8u);
  EXPECT_EQ(ScriptStack::PopInt(), 0);
  scripttest::ExpectStacksEmpty();

  ScriptStack::PushVector({1, 2, 3});
  Call(9, body);
  Call(10, body);
  EXPECT_TRUE(NearVector(PopVector(), {1, 2, 3}, 0.0f));
  // The first argument holds the bits to set, the second the bits to clear, and clearing wins:
  // 0x30 without 0x10 leaves 0x20.
  ScriptStack::PushInt(0x30);
  ScriptStack::PushInt(0x10);
  Call(5, body);  // DYN_FlagsSet
  Call(6, body);
  EXPECT_EQ(ScriptStack::PopInt(), 0x20);
}

TEST_F(DynLibrary, ImpulseWithoutFrictionReachesTheApexHeight) {
  DynModifier* body = MakeBody();
  f32 time = -1.0f;
  Vector3 v = {};
  const Vector3 from = {0, 0, 0}, to = {10, 0, 0};
  DYN_Impulse(body, &from, &to, 1.0f, &time, &v);
  // Start and target are level and the apex is 1 above them. Rising takes sqrt(2 / 9.81), about
  // 0.45, and falling takes the same, so the flight lasts about 0.90 and the horizontal speed is
  // about 11.1.
  const f32 t = 2.0f * std::sqrt(2.0f / 9.81f);
  EXPECT_NEAR(time, t, 1e-4f);
  EXPECT_NEAR(v.x, 10.0f / t, 1e-3f);
  EXPECT_NEAR(v.z, std::sqrt(2.0f * 9.81f), 1e-3f);

  // No vertical force, or no mass: no launch.
  body->Gravity = {0, 0, 0};
  // Seeding the time with -1 proves that the function writes 0 itself. The speed still holds the
  // previous launch, so its zero is proven the same way.
  time = -1.0f;
  DYN_Impulse(body, &from, &to, 1.0f, &time, &v);
  EXPECT_EQ(time, 0.0f);
  EXPECT_TRUE(NearVector(v, {0, 0, 0}, 0.0f));
  const Vector3 g = {0, 0, -9.81f};
  time = -1.0f;
  // Here gravity is valid but the mass is 0. Null traction and friction are accepted.
  MTH_ImpulsionGet(&from, &to, &g, nullptr, nullptr, 0.0f, 1.0f, 0, nullptr, &time, &v);
  EXPECT_EQ(time, 0.0f);
  EXPECT_TRUE(NearVector(v, {0, 0, 0}, 0.0f));
}

TEST_F(DynLibrary, LaunchSpeedAtHeightZeroReachesTheTargetAfterItsTime) {
  // The fixed seed repeats the same sequence on each run, so a round number printed by a failure
  // can be reproduced.
  std::mt19937 random(274);
  std::uniform_real_distribution<f32> coordinate(-20.0f, 20.0f), positive(0.5f, 4.0f);
  u32 launched = 0;
  for (u32 round = 0; round < 200; ++round) {
    const Vector3 from = {coordinate(random), coordinate(random), coordinate(random)};
    const Vector3 to = {coordinate(random), coordinate(random), coordinate(random)};
    // Always downwards, between 1.5 and 12 in size, so the case without vertical force does not
    // come up.
    const Vector3 gravity = {0, 0, -positive(random) * 3.0f};
    const Vector3 traction = {coordinate(random) * 0.1f, coordinate(random) * 0.1f, 0.0f};
    Vector3 friction;
    // Each axis has friction about half the time, which mixes axes with and without it inside one
    // launch.
    for (f32* c : {&friction.x, &friction.y, &friction.z}) *c = (random() & 1) ? positive(random) * 0.2f : 0.0f;
    const f32 mass = positive(random);
    f32 time = 0.0f;
    Vector3 v = {};
    MTH_ImpulsionGet(&from, &to, &gravity, &traction, &friction, mass, 0.0f, 0, nullptr, &time, &v);
    if (time == 0.0f) continue;  // no settled time: reported, nothing to check
    ++launched;
    Vector3 reached = {};
    // A round trip: the launch speed and time are fed into the position function with the same
    // forces, and the result must land on the target.
    MTH_PosAfterDelayGet(time, &from, &v, &gravity, &traction, &friction, mass, 0, nullptr, &reached);
    EXPECT_TRUE(NearVector(reached, to, 1e-2f)) << round;
  }
  // Newton's method settles for the bulk of the cases.
  EXPECT_GT(launched, 150u);
}

// The matrix is the body's own current block, so a report used unchanged leaves the body where it
// stands. Fields not set here are zero or null, and callers fill in what they need.
DynReport LibraryReport(DynModifier& body, u32 flags) {
  DynReport r = {};
  r.matrix = *body.CurrentBlock();
  r.flags = flags;
  r.triangle = r.element = -1;
  return r;
}

TEST_F(DynLibrary, ReportValuesByKind) {
  DynModifier* body = MakeBody();
  GmatRecord first = {}, second = {};
  first.id = 7;
  first.parameter1 = 11;
  first.parameter2 = 12;
  first.crossableMask = 13;
  second.soundValue = 21;
  CobModifier* map = Attach(MakeObject(), new CobModifier);
  DynReport r = LibraryReport(*body, DynReport::kGround);
  r.contactNormal = {0, 0, 1};
  r.surfaceNormal = {0, 1, 0};
  r.contactPoint = {1, 2, 3};
  r.speed = {4, 5, 6};
  r.material = &first;
  r.secondMaterial = &second;
  r.map = map;
  r.shape = 2;
  // The report is captured by reference, so the overlap flag added after this lambda is still seen
  // when it runs.
  g_LibraryCandidates = [&](DynModifier& b) {
    b.AppendReport(r);
    return DynModifier::kDetectOverlap;
  };
  r.flags |= DynReport::kOverlap;
  body->AddShape(DynShape::kSphere, true);
  ASSERT_EQ(DYN_ZDMTestCol(body, 0), 1);  // one detection: the overlap report is chosen
  g_LibraryCandidates = nullptr;

  Vector3 out = {9, 9, 9};
  // Each unknown kind must write zero over the previous value. 0x100000000 has zero low 32 bits,
  // so cutting it to 32 bits would turn it into kind 0 and return (0, 0, 1).
  const struct {
    s64 kind;
    Vector3 value;
  } vectors[] = {{0, {0, 0, 1}}, {1, {0, 1, 0}}, {2, {0, 0, 0}}, {3, {1, 2, 3}}, {4, {4, 5, 6}}, {-1, {0, 0, 0}},
                 {0x100000000ll, {0, 0, 0}}};
  for (const auto& c : vectors) {
    DYN_ReportGetV(body, 0, DynReport::kGround, c.kind, &out);
    EXPECT_TRUE(NearVector(out, c.value, 0.0f)) << c.kind;
    EXPECT_EQ(DYN_ReportGetF(body, 0, DynReport::kGround, c.kind), 0.0f);
  }
  // Kind 202 reads the second material, while 201 and 203 to 205 read the first. Kind 206 gives
  // the map as a 32 bit reference.
  const struct {
    s64 kind;
    s64 value;
  } integers[] = {{200, static_cast<s32>(DynReport::kGround | DynReport::kOverlap)},
                  {201, 7},
                  {202, 21},
                  {203, 11},
                  {204, 12},
                  {205, 13},
                  {206, Keel::ToRef32(map)},
                  {207, 2},
                  {208, 0},
                  {-200, 0},
                  {0, 0}};
  // Both sides are narrowed to 32 bits, so a reference with its top bit set compares equal whether
  // or not it was sign extended.
  for (const auto& c : integers)
    EXPECT_EQ(static_cast<s32>(DYN_ReportGetI(body, 0, DynReport::kGround, c.kind)), static_cast<s32>(c.value))
        << c.kind;
  EXPECT_EQ(DYN_ReportGetI(body, 1, DynReport::kGround, 200), 0);  // no second report
  EXPECT_EQ(DYN_ReportGetI(body, 0, DynReport::kWall, 200), 0);    // none with the wall bit
  EXPECT_EQ(DYN_GroundReportNumberGet(body), 1);
  EXPECT_EQ(DYN_WallReportNumberGet(body), 0);

  // Kind 207 returned 2 before the clean, so its 0 afterwards shows that the report itself is
  // gone.
  DYN_ReportsClean(body);
  EXPECT_EQ(DYN_GroundReportNumberGet(body), 0);
  EXPECT_EQ(DYN_ReportGetI(body, 0, DynReport::kGround, 207), 0);
}

TEST_F(DynLibrary, ShapeSizesPositionsAndOutOfRangeValues) {
  DynModifier* body = MakeBody({1, 2, 3});
  ASSERT_EQ(body->AddShape(DynShape::kBox, true), 0);
  body->Shape(0).boxMin = {-0.5f, -1, -2};
  body->Shape(0).boxMax = {0.5f, 1, 2};
  // The size is the largest full extent: the box measures 1 by 2 by 4, giving 4.
  EXPECT_EQ(DYN_ZDMSizeGet(body, 0), 4.0f);
  const Vector3 size = {2, 4, 6};
  // Full extents are passed in and halved about the centre, so (2, 4, 6) becomes -1 to 1, -2 to 2
  // and -3 to 3.
  DYN_ZDMSizeSet(body, 0, &size);
  EXPECT_TRUE(NearVector(body->Shape(0).boxMin, {-1, -2, -3}, 0.0f));
  EXPECT_EQ(DYN_ZDMSizeGet(body, 0), 6.0f);
  const Vector3 centre = {0, 0, 1};
  DYN_ZDMLocalPosSet(body, 0, &centre);
  Vector3 out = {};
  DYN_ZDMGlobalPosGet(body, 0, &out);
  // The body is not rotated, so the local centre (0, 0, 1) is simply added to its position (1, 2,
  // 3).
  EXPECT_TRUE(NearVector(out, {1, 2, 4}, 1e-6f));
  EXPECT_EQ(DYN_ZDMTypeGet(body, 0), DynShape::kBox);
  DYN_ZDMFlagsSet(body, 0, 0x6, 0x2);
  EXPECT_EQ(DYN_ZDMFlagsGet(body, 0), 0x4);

  // Below the range, one past the only shape, and a value whose low 32 bits are 0. The last would
  // reach shape 0 if the index were narrowed before its check.
  for (s64 shape : {-1ll, 1ll, 0x100000000ll}) {
    DYN_ZDMSizeSet(body, shape, &size);
    DYN_ZDMLocalPosSet(body, shape, &size);
    DYN_ZDMFlagsSet(body, shape, 0xFF, 0);
    EXPECT_EQ(DYN_ZDMSizeGet(body, shape), -1.0f);
    EXPECT_EQ(DYN_ZDMTypeGet(body, shape), -1);
    EXPECT_EQ(DYN_ZDMFlagsGet(body, shape), -1);
    EXPECT_EQ(DYN_ZDMCheckAndSet(body, shape, &size, &centre), 0);
    EXPECT_EQ(DYN_ZDMTestCol(body, shape), 0);
  }
  // Shape 0 still has the flags and centre set before the loop, so none of the rejected setters
  // touched it.
  EXPECT_EQ(DYN_ZDMFlagsGet(body, 0), 0x4);
  EXPECT_TRUE(NearVector(body->Shape(0).center, centre, 0.0f));
}

TEST_F(DynLibrary, CheckAndSetPushesAGrownSphereOffAWallOrRestoresIt) {
  DynModifier* body = MakeBody({0, 0, 0});
  ASSERT_EQ(body->AddShape(DynShape::kSphere, true), 0);
  body->Shape(0).radius = 0.5f;
  // A wall at x = 1: a sphere reaching past it overlaps; the report's block sits just clear.
  g_LibraryCandidates = [](DynModifier& b) {
    const ObjectTransform* block = b.CurrentBlock();
    const f32 r = b.Shape(0).radius;
    // Touching the wall exactly counts as clear. The initial sphere reaches 0.5 and passes; grown
    // to 1.5 at x = 0 it overlaps.
    if (block->position.x + r <= 1.0f) return 0u;
    DynReport report = LibraryReport(b, DynReport::kWall | DynReport::kOverlap);
    // At x = -1 the grown sphere reaches only 0.5, so testing again from the report's block finds
    // no contact and the new size is accepted.
    report.matrix.position.x = -1.0f;  // away from the wall
    b.AppendReport(report);
    return DynModifier::kDetectOverlap;
  };
  const Vector3 grown = {1.5f, 0, 0}, centre = {0, 0, 0};
  EXPECT_EQ(DYN_ZDMCheckAndSet(body, 0, &grown, &centre), 1);
  EXPECT_EQ(body->Shape(0).radius, 1.5f);
  EXPECT_TRUE(NearVector(body->CurrentBlock()->position, {-1, 0, 0}, 1e-6f));

  // A wall on every side: no size fits.
  g_LibraryCandidates = [](DynModifier& b) {
    // The report's block is the body's current one and overlap is returned whatever the size or
    // place, so moving to it never helps.
    b.AppendReport(LibraryReport(b, DynReport::kWall | DynReport::kOverlap));
    return DynModifier::kDetectOverlap;
  };
  const Vector3 huge = {5, 0, 0}, moved = {0, 0, 1};
  // On failure the radius, the centre and the position all return to what the first call left:
  // 1.5, the origin and x = -1.
  EXPECT_EQ(DYN_ZDMCheckAndSet(body, 0, &huge, &moved), 0);
  EXPECT_EQ(body->Shape(0).radius, 1.5f);
  EXPECT_TRUE(NearVector(body->Shape(0).center, centre, 0.0f));
  EXPECT_TRUE(NearVector(body->CurrentBlock()->position, {-1, 0, 0}, 1e-6f));
}

TEST_F(DynLibrary, UnColListsOfBothObjects) {
  DynModifier* a = MakeBody();
  DynModifier* b = MakeBody();
  GameObject* ao = a->OwnerObject();
  GameObject* bo = b->OwnerObject();
  DYN_UnColAdd(a, bo);
  EXPECT_TRUE(a->IsUnCol(bo));
  EXPECT_TRUE(b->IsUnCol(ao));
  DYN_UnColAdd(a, bo);
  // Adding the same object twice stores two entries, so each add needs its own remove.
  EXPECT_EQ(a->UnColCount(), 2u);
  DYN_UnColRemove(a, bo);
  EXPECT_EQ(a->UnColCount(), 1u);
  EXPECT_TRUE(a->IsUnCol(bo));
  EXPECT_TRUE(b->IsUnCol(ao));
  // Removing from the other side takes the last entry out of both lists, so either object may undo
  // what the other added.
  DYN_UnColRemove(b, ao);
  EXPECT_FALSE(a->IsUnCol(bo));
  EXPECT_FALSE(b->IsUnCol(ao));
  DYN_UnColRemove(a, bo);  // not listed: nothing
  EXPECT_EQ(a->UnColCount(), 0u);
}

}  // namespace
