// The dynamics type: its motion model, its frame step over scripted contact candidates, the
// choice of a contact and the speed response, the report list, and its life cycle with data
// files from the pack tool's writer in both byte orders.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/tables.h"
#include "engine/base/timer/timer.h"
#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/snpbroadphase.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "tools/pack/dynwriter.h"

namespace {

using mth::Vector3;

// The bounds are inclusive, so a tolerance of 0 asks for equal components, and a NaN fails the
// check.
bool Near(const Vector3& a, const Vector3& b, f32 tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// The candidates a test scripts: called for every detection of the step.
std::function<u32(DynModifier&, bool, u32)> g_Candidates;
// ContactSource is a plain function pointer and cannot carry captures, so this forwards to a
// std::function. With no function set, detection finds nothing.
u32 ScriptedContacts(DynModifier& body, bool initial, u32 pass) {
  return g_Candidates ? g_Candidates(body, initial, pass) : 0;
}

// Answers every release as the last use (nothing is shared).
class DynPreloader : public NullPreloader {
 public:
  bool Release(void*) override { return true; }
};

// Builds the type table, the file and loader interfaces and one broadphase, then replaces contact
// detection by the test's script and fixes the frame time at 1/30 s. Bodies made through Track are
// removed and destroyed at the end of each test.
class DynTest : public WorldObjectsFixture {
 protected:
  static constexpr f32 kDt = 1.0f / 30.0f;

  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(DynModifierBase::kType, &DynModifier::CreatePrototype);
    big::SetInterface(&files);
    loa::SetInterface(&preloader);
    const u32 sizes[] = {64};
    // The broadphase has to exist before the first body, because a body creates its proxy in it.
    ASSERT_TRUE(SnpBroadphaseSet::Create(1, sizes));
    bp = SnpBroadphaseSet::First();
    DynModifier::SetContactSource(&ScriptedContacts);
    g_Candidates = nullptr;
    FrameTimer::SetDeltaTime(kDt);
  }
  void TearDown() override {
    // Bodies go first: their proxies live in the broadphase and their type comes from the table,
    // both of which are released below.
    for (auto& [object, body] : m_Bodies) {
      object->RemoveModifier(body);
      body->Destroy(1);
    }
    g_Candidates = nullptr;
    DynModifier::SetContactSource(nullptr);
    SnpBroadphaseSet::Release();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
    WorldObjectsFixture::TearDown();
  }
  // An object with an old block at the position.
  GameObject* MakeMover(const Vector3& position) {
    // The step measures each move from the old block, so the mover gets one that starts equal to
    // its current block.
    GameObject* o = MakeObject(position);
    o->SetKeepOldTransform(true);
    *o->GetOldTransform() = o->transforms[0];
    return o;
  }
  // Inserts the body into its owner and records the pair for TearDown. A null body fails the test
  // here and is returned as null.
  DynModifier* Track(GameObject* o, DynModifier* body) {
    EXPECT_NE(body, nullptr);
    if (!body) return nullptr;
    EXPECT_TRUE(o->InsertModifier(body));
    m_Bodies.emplace_back(o, body);
    return body;
  }
  DynModifier* MakeBody(GameObject* o) {
    Modifier* prototype = EngineTypeTable::GetPrototype(DynModifierBase::kType);
    return Track(o, static_cast<DynModifier*>(prototype->Create(o, nullptr)));
  }
  // One active sphere centred on the object. The small-move test needs an active shape, and with
  // centre 0 the sphere travels exactly as far as the object does.
  DynModifier* MakeSphereBody(GameObject* o) {
    DynModifier* body = MakeBody(o);
    body->AddShape(DynShape::kSphere, true);
    body->Shape(0).radius = 0.5f;
    return body;
  }
  // Calls the loader directly with a hand-made slot whose user value is the owner. A null result
  // is passed on without a failure, so tests can check refusals.
  DynModifier* Load(u32 key, GameObject* owner) {
    loa::RequestSlot slot = {key, Keel::ToRef32(owner), nullptr, &LoadDynObject};
    auto* body = static_cast<DynModifier*>(LoadDynObject(&slot));
    return body ? Track(owner, body) : nullptr;
  }
  // A report placed at the owner's current block.
  static DynReport ReportHere(DynModifier& body, u32 flags, const Vector3& normal) {
    // The zeroed fields leave no map, no material and a hit distance of 0. During a sub-step the
    // current block is its end, so accepting this report leaves the object where the move took it.
    DynReport r = {};
    r.matrix = *body.CurrentBlock();
    r.contactNormal = r.surfaceNormal = normal;
    r.flags = flags;
    r.triangle = r.element = -1;
    return r;
  }
  // A map of its own object (no proxy).
  CobModifier* MakeMap(GameObject* o) { return Attach(o, new CobModifier); }

  FakeBigFiles files;
  DynPreloader preloader;
  SnpBroadphase* bp = nullptr;
  std::vector<std::pair<GameObject*, DynModifier*>> m_Bodies;
};

// --- The motion model ---------------------------------------------------------------------------

TEST_F(DynTest, OneFrameWithoutFrictionOrContactFollowsTheClosedForm) {
  GameObject* o = MakeMover({1, 2, 3});
  DynModifier* body = MakeSphereBody(o);
  body->Mass = 2.0f;
  body->Traction = {4, 0, 2};
  body->velocity = {3, -1, 0.5f};
  body->Apply();
  // Gravity gives -19.62 on z and the traction adds 2, for a force of (4, 0, -17.62). With mass 2,
  // half of force / mass * dt * dt becomes force * dt * dt / 4.
  const Vector3 force = body->Gravity * 2.0f + body->Traction;
  const Vector3 v0 = {3, -1, 0.5f};
  EXPECT_TRUE(Near(o->transforms[0].position, Vector3{1, 2, 3} + v0 * kDt + force * (kDt * kDt / 4.0f), 1e-6f));
  EXPECT_TRUE(Near(body->velocity, v0 + force * (kDt / 2.0f), 1e-6f));
  // The old block is the one the frame started from.
  EXPECT_TRUE(Near(o->GetOldTransform()->position, {1, 2, 3}, 0.0f));
}

TEST_F(DynTest, FrictionDecaysTheSpeedWhateverTheFrameSplit) {
  const Vector3 friction = {0.5f, 0, 2}, none = {0, 0, 0};
  const Vector3 v0 = {4, 1, -2};
  Vector3 once = v0, twice = v0;
  DynModifier::IntegrateSpeed(0.2f, v0, 3.0f, &friction, &none, &none, once, nullptr, 0);
  DynModifier::IntegrateSpeed(0.1f, v0, 3.0f, &friction, &none, &none, twice, nullptr, 0);
  // twice is both input and output, which also covers a call in place.
  DynModifier::IntegrateSpeed(0.1f, twice, 3.0f, &friction, &none, &none, twice, nullptr, 0);
  // Without force the terminal speed is 0 and only the decay remains: 4 * exp(-0.0333) is about
  // 3.87. The y axis has friction 0 and keeps its speed exactly.
  EXPECT_NEAR(once.x, 4.0f * std::exp(-0.5f * 0.2f / 3.0f), 1e-6f);
  EXPECT_FLOAT_EQ(once.y, 1.0f);
  EXPECT_NEAR(once.z, -2.0f * std::exp(-2.0f * 0.2f / 3.0f), 1e-6f);
  EXPECT_TRUE(Near(once, twice, 1e-6f));
  // With a force the speed tends to F / c; the position model is the integral of the speed model.
  const Vector3 gravity = {0, 0, -10};
  Vector3 p1, p2, v1;
  DynModifier::PositionAfterDelay(0.2f, {0, 0, 0}, v0, 3.0f, &friction, &gravity, nullptr, p1, nullptr, 0);
  DynModifier::PositionAfterDelay(0.1f, {0, 0, 0}, v0, 3.0f, &friction, &gravity, nullptr, p2, nullptr, 0);
  DynModifier::IntegrateSpeed(0.1f, v0, 3.0f, &friction, &gravity, nullptr, v1, nullptr, 0);
  // The second half must start from v1, the speed reached after 0.1, because PositionAfterDelay
  // takes the speed at the start of its delay. Starting from v0 again would miss p1.
  DynModifier::PositionAfterDelay(0.1f, p2, v1, 3.0f, &friction, &gravity, nullptr, p2, nullptr, 0);
  EXPECT_TRUE(Near(p1, p2, 1e-5f));
}

TEST_F(DynTest, FlagsOfTheMotionModel) {
  const Vector3 gravity = {0, 0, -10}, friction = {1, 1, 1};
  const Vector3 v0 = {2, 3, 4};
  Vector3 v, p;
  // 0x1: the speed stays, the position moves linearly.
  DynModifier::IntegrateSpeed(0.5f, v0, 1.0f, &friction, &gravity, nullptr, v, nullptr, DynModifier::kConstantSpeed);
  EXPECT_TRUE(Near(v, v0, 0.0f));
  // Each axis moves by half its speed: 1 + 1, 1 + 1.5 and 1 + 2.
  DynModifier::PositionAfterDelay(0.5f, {1, 1, 1}, v0, 1.0f, &friction, &gravity, nullptr, p, nullptr,
                                  DynModifier::kConstantSpeed);
  EXPECT_TRUE(Near(p, {2, 2.5f, 3}, 1e-6f));
  // 0x100: x and y of the output keep their values for the frame.
  v = {7, 8, 9};
  DynModifier::IntegrateSpeed(0.5f, v0, 1.0f, nullptr, &gravity, nullptr, v, nullptr, DynModifier::kKeepHorizontal);
  // z is 4 - 10 * 0.5 = -1, while the 7 and 8 put into v before the call survive.
  EXPECT_TRUE(Near(v, {7, 8, -1}, 1e-6f));
  // A mass not above 0 gives no force (and no friction): the speed stays.
  DynModifier::IntegrateSpeed(0.5f, v0, 0.0f, &friction, &gravity, nullptr, v, nullptr, 0);
  EXPECT_TRUE(Near(v, v0, 0.0f));
  DynModifier::PositionAfterDelay(0.5f, {0, 0, 0}, v0, -1.0f, &friction, &gravity, nullptr, p, nullptr, 0);
  EXPECT_TRUE(Near(p, v0 * 0.5f, 1e-6f));
  // 0x2: friction along the object's own axes. Turned a quarter about z, its x axis is the world's y.
  ObjectTransform block = mth::IdentityTransform;
  mth::Matrix44 turn;
  turn.FromEulerAngles(0, 0, 1.5707964f);
  block.SetRotation(turn);
  block.position = {5, 0, 0};
  const Vector3 alongX = {3, 0, 0}, none = {0, 0, 0};
  DynModifier::IntegrateSpeed(1.0f, {1, 1, 0}, 1.0f, &alongX, &none, nullptr, v, &block, DynModifier::kOwnAxesFriction);
  // The world's y speed lies along the block's own x axis, where the friction is 3, so it falls to
  // exp(-3); the world's x speed meets no friction.
  EXPECT_TRUE(Near(v, {1, std::exp(-3.0f), 0}, 1e-6f));
  DynModifier::PositionAfterDelay(1.0f, {5, 0, 0}, {1, 1, 0}, 1.0f, &alongX, &none, nullptr, p, &block,
                                  DynModifier::kOwnAxesFriction);
  // x moves freely from 5 to 6, and y is the integral of the decaying speed, about 0.317.
  EXPECT_TRUE(Near(p, {6, (1.0f - std::exp(-3.0f)) / 3.0f, 0}, 1e-6f));
}

// --- The step --------------------------------------------------------------------------------------

TEST_F(DynTest, AFallingObjectOnTheGroundTakesTheRestShortcut) {
  GameObject* o = MakeMover({0, 0, 5});
  DynModifier* body = MakeSphereBody(o);
  // Frame 1: the fall ends on the ground at once.
  g_Candidates = [](DynModifier& b, bool initial, u32 pass) {
    if (initial || pass != 0) return 0u;
    DynReport r = ReportHere(b, DynReport::kGround, {0, 0, 1});
    // Placing the report at the old block makes the contact undo the whole fall. The response then
    // removes the downward speed, so the next sub-step does not move and the small-move test ends
    // the step with one report.
    r.matrix = *b.OldBlock();
    b.AppendReport(r);
    return 0u;
  };
  body->Apply();
  EXPECT_TRUE(body->state & DynModifier::kOnGround);
  ASSERT_EQ(body->ChosenCount(), 1u);
  EXPECT_TRUE(Near(o->transforms[0].position, {0, 0, 5}, 1e-6f));
  // Frame 2: nothing moves under it.
  g_Candidates = nullptr;
  *o->GetOldTransform() = o->transforms[0];
  // The fall would cover about 0.022 along gravity with nothing sideways. The ground bit from
  // frame 1 is still set and the initial check finds nothing, so all conditions of the shortcut
  // hold.
  body->velocity = {0, 0, -0.5f};
  body->Apply();
  EXPECT_TRUE(Near(o->transforms[0].position, {0, 0, 5}, 0.0f));
  EXPECT_TRUE(Near(body->velocity, {0, 0, 0}, 0.0f));
  EXPECT_TRUE(body->state & DynModifier::kResting);
  EXPECT_TRUE(body->state & DynModifier::kOnGround);
  // The initial check had already reset the list, so this count shows that the saved state was
  // restored.
  EXPECT_EQ(body->ReportCount(), 1u);  // last frame's reports stay
  EXPECT_EQ(body->ChosenCount(), 1u);
  EXPECT_EQ(body->FindReport(0, DynReport::kGround), &body->Report(0));
  // A sideways drift is no pure fall: the step runs and the ground bit goes.
  *o->GetOldTransform() = o->transforms[0];
  // The move has 0.033 sideways, far above the tolerance of 0.001.
  body->velocity = {1, 0, 0};
  body->Apply();
  EXPECT_FALSE(body->state & (DynModifier::kResting | DynModifier::kOnGround));
  EXPECT_GT(o->transforms[0].position.x, 0.0f);
}

TEST_F(DynTest, ShapesMovingTooLittleGoBackToTheOldMatrixWithTheStartRotation) {
  GameObject* o = MakeMover({0, 0, 0});
  DynModifier* body = MakeSphereBody(o);
  body->Gravity = {0, 0, 0};
  body->velocity = {0.02f, 0, 0};  // its sphere moves 0.02 dt, below 0.03 dt
  mth::Matrix44 turn;
  turn.FromEulerAngles(0, 0, 0.5f);
  // Only the current block is turned; the old one is not. The rotation found after the step
  // therefore tells which of the two was kept.
  o->transforms[0].SetRotation(turn);  // the frame's start turned by a script
  int detections = 0;
  g_Candidates = [&](DynModifier&, bool initial, u32) {
    // The initial check calls the script in each frame as well, so only detections of sub-steps
    // are counted.
    detections += initial ? 0 : 1;
    return 0u;
  };
  body->Apply();
  // The step broke off before detection, because 0.02 dt is under the limit.
  EXPECT_EQ(detections, 0);
  EXPECT_TRUE(Near(o->transforms[0].position, {0, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(o->transforms[0].rotation.GetRow(0), turn.GetRow(0), 1e-6f));
  // Flag 0x40 collides it all the same.
  body->state |= DynModifier::kNeverRest;
  // The speed of 0.02 survived the first step, since the small-move test does not clear it.
  body->Apply();
  EXPECT_EQ(detections, 1);
  EXPECT_GT(o->transforms[0].position.x, 0.0f);
}

TEST_F(DynTest, WithoutSubStepsTheObjectStaysAtItsOldBlockEveryFrame) {
  GameObject* o = MakeMover({0, 0, 0});
  DynModifier* body = MakeSphereBody(o);
  body->MaxRec = 0;
  body->velocity = {1, 0, 0};
  for (int frame = 1; frame <= 2; ++frame) {
    // Only the current block moves to x = 3. The old block stays at 0, and that is where the
    // unresolved step puts the object back.
    o->SetGlobalPosition({3, 0, 0}, true, true);  // moved by someone since the last frame
    body->Apply();
    EXPECT_TRUE(body->state & DynModifier::kUnresolved);
    EXPECT_TRUE(Near(o->transforms[0].position, {0, 0, 0}, 0.0f));
    // The speed is integrated before the sub-steps and is not undone, so it gains -0.327 per
    // frame.
    EXPECT_TRUE(Near(body->velocity, {1, 0, -9.81f * kDt * frame}, 1e-5f));
  }
}

TEST_F(DynTest, TheResponseBouncesByTheMaterial) {
  GmatRecord material = GmatLibrary::DefaultRecord();
  material.tangentialSpeedFactor = 0.8f;
  material.restitution = 0.5f;
  const struct {
    u32 flags;
    Vector3 speed;
  } cases[] = {
      {0, {1, 0.8f, 0}},                            // the normal part reversed at half size
      {DynModifier::kStopOnReversal, {0, 0, 0}},  // back against the first move: stopped dead
  };
  for (const auto& c : cases) {
    GameObject* o = MakeMover({0, 0, 0});
    DynModifier* body = MakeSphereBody(o);
    body->Gravity = {0, 0, 0};
    body->velocity = {-2, 1, 0};
    // In the second case the new speed (1, 0.8, 0) against the first move along (-2, 1, 0) gives a
    // dot product of -2 + 0.8 = -1.2, which counts as a reversal and sets the speed to 0.
    body->state = c.flags;
    g_Candidates = [&](DynModifier& b, bool initial, u32 pass) {
      if (initial || pass != 0) return 0u;
      DynReport r = ReportHere(b, DynReport::kWall, {1, 0, 0});
      r.material = &material;
      b.AppendReport(r);
      return 0u;
    };
    body->Apply();
    EXPECT_TRUE(Near(body->velocity, c.speed, 1e-5f)) << c.flags;
    // The bit is taken off at the start of the step, so it acts for a single frame.
    EXPECT_FALSE(body->state & DynModifier::kStopOnReversal);
    EXPECT_EQ(body->ReportState(), DynModifier::kWallChosen);
    // The report lies at the end of the move, so practically no time is left after it and the
    // object stays there in both cases.
    EXPECT_TRUE(Near(o->transforms[0].position, Vector3{-2, 1, 0} * kDt, 1e-6f));
  }
}

TEST_F(DynTest, TheGroundStopModelSlowsAnUndrivenObjectOverTimeToStop) {
  GameObject* o = MakeMover({0, 0, 0});
  DynModifier* body = MakeSphereBody(o);
  body->MinSpeed = 1.0f;
  body->TimeToStop = 4.0f * kDt;
  const DynReport ground = ReportHere(*body, DynReport::kGround, {0, 0, 1});
  body->velocity = {0.5f, 0, -0.1f};
  body->ApplyResponse(ground);
  // One call adds a single dt to the timer, which gives a factor of 3/4 and turns 0.5 into 0.375.
  // The downward 0.1 is the part into the ground and is removed because there is no material to
  // bounce it.
  EXPECT_TRUE(Near(body->velocity, {0.375f, 0, 0}, 1e-6f));  // a quarter of TimeToStop gone
  body->velocity = {2, 0, 0};  // fast again: the timer starts over, nothing slows
  body->ApplyResponse(ground);
  EXPECT_TRUE(Near(body->velocity, {2, 0, 0}, 0.0f));
  // A speed above MinSpeed resets the timer, so a slow phase has to run its full time again.
  EXPECT_EQ(body->StopTimer, 0.0f);
  // A TimeToStop not above 0 leaves the model out.
  body->TimeToStop = 0.0f;
  body->velocity = {0.5f, 0, 0};
  body->ApplyResponse(ground);
  EXPECT_TRUE(Near(body->velocity, {0.5f, 0, 0}, 0.0f));
}

TEST_F(DynTest, WhenEveryPassHitsWithoutAnAcceptedReportTheObjectGoesBack) {
  GameObject* o = MakeMover({0, 0, 0});
  DynModifier* body = MakeSphereBody(o);
  body->Gravity = {0, 0, 0};
  body->velocity = {10, 0, 0};
  // Moves the current block away from the old one, so the check below can tell a return to the old
  // block from a return to the start of the frame.
  o->SetGlobalPosition({1, 0, 0}, true, true);
  u32 passes = 0;
  g_Candidates = [&](DynModifier& b, bool initial, u32) {
    if (initial) return 0u;
    ++passes;
    // Both the report's kOverlap and the returned flag are needed: the flag selects the overlap
    // branch of SelectContact, and the bit makes the report eligible there and keeps the step from
    // taking it as accepted.
    b.AppendReport(ReportHere(b, DynReport::kWall | DynReport::kOverlap, {1, 0, 0}));
    return DynModifier::kDetectOverlap;
  };
  body->Apply();
  // MaxRec is 5 by default, and an overlap spends a pass without spending any time.
  EXPECT_EQ(passes, 5u);
  EXPECT_TRUE(body->state & DynModifier::kUnresolved);
  EXPECT_TRUE(Near(o->transforms[0].position, {0, 0, 0}, 0.0f));
  // Chosen reports add up over the passes even though none of them counted as a contact reached by
  // moving.
  EXPECT_EQ(body->ChosenCount(), 5u);
  // The flag lasts one frame.
  g_Candidates = nullptr;
  body->Apply();
  EXPECT_FALSE(body->state & DynModifier::kUnresolved);
}

TEST_F(DynTest, AGroundReportOnACarryingMapMakesTheObjectItsChild) {
  GameObject* platform = MakeObject({0, 0, -1});
  CobModifier* carrying = MakeMap(platform);
  carrying->flags |= DynModifier::kMapCarries;
  CobModifier* plain = MakeMap(MakeObject({0, 0, -1}));
  GameObject* o = MakeMover({0, 0, 0});
  DynModifier* body = MakeSphereBody(o);
  // The script reads this variable by reference, so changing it later switches the map for the
  // next frame.
  CobModifier* map = carrying;
  g_Candidates = [&](DynModifier& b, bool initial, u32 pass) {
    if (initial || pass != 0) return 0u;
    DynReport r = ReportHere(b, DynReport::kGround, {0, 0, 1});
    // Keeps the object at its start, so the only change under test is that of its father.
    r.matrix = *b.OldBlock();
    r.map = map;
    b.AppendReport(r);
    return 0u;
  };
  body->Apply();
  EXPECT_EQ(o->GetFather(), platform);
  EXPECT_EQ(body->GetProxy()->origin, &o->transforms[0].position.x);  // the blocks moved: re-pointed
  map = plain;
  *o->GetOldTransform() = o->transforms[0];
  body->velocity = {1, 0, 0};  // no pure fall: no rest shortcut
  body->Apply();
  // The second map has no carry bit, so a ground report on it releases the child.
  EXPECT_EQ(o->GetFather(), nullptr);
}

TEST_F(DynTest, TheChoiceAmongCandidatesPrefersTheNearestHit) {
  constexpr u32 P = DynReport::kPoint, O = DynReport::kOverlap;
  const struct {
    u32 detection;
    struct {
      u32 flags;
      f32 distance;
      f32 away;  // of the report's position from the sub-step's start
    } candidates[3];
    s32 chosen;
  } cases[] = {
      {0, {{0, 0.5f, 0}, {0, 0.3f, 0}, {0, 0.4f, 0}}, 1},
      // After a point contact, a report hardly farther but nearer the start wins.
      {0, {{P, 0.3f, 2}, {0, 0.3005f, 1}, {0, 0.9f, 0}}, 1},
      {0, {{P, 0.3f, 2}, {0, 0.3005f, 3}, {0, 0.9f, 0}}, 0},
      // A point contact must be clearly nearer than the report chosen.
      {0, {{0, 0.3f, 0}, {P, 0.2995f, 0}, {0, 0.9f, 0}}, 0},
      {0, {{0, 0.3f, 0}, {P, 0.2f, 0}, {0, 0.9f, 0}}, 1},
      // Overlaps: the overlapping report nearest the start, whatever the distances.
      {DynModifier::kDetectOverlap, {{O, 0.1f, 2}, {0, 0.0f, 0.1f}, {O, 0.5f, 1}}, 2},
      {DynModifier::kDetectOverlap, {{0, 0.1f, 2}, {0, 0.0f, 0.1f}, {0, 0.5f, 1}}, -1},
  };
  for (const auto& c : cases) {
    GameObject* o = MakeMover({0, 0, 0});
    // A body without shapes is enough, because SelectContact is called directly and the script
    // supplies the candidates.
    DynModifier* body = MakeBody(o);
    g_Candidates = [&](DynModifier& b, bool, u32) {
      for (const auto& k : c.candidates) {
        DynReport r = ReportHere(b, DynReport::kWall | k.flags, {1, 0, 0});
        r.hitDistance = k.distance;
        r.matrix.position = {k.away, 0, 0};
        b.AppendReport(r);
      }
      return c.detection;
    };
    bool nothing = false;
    u32 detection = 0;
    DynReport* r = body->SelectContact(false, 0, &nothing, &detection);
    // The body is new, so its first report has index 0 and the choice can be compared with the
    // position in the table.
    EXPECT_EQ(r ? static_cast<s32>(r - &body->Report(0)) : -1, c.chosen) << (&c - cases);
    EXPECT_EQ(nothing, c.chosen < 0);
    if (r) {
      EXPECT_TRUE(Near(o->transforms[0].position, r->matrix.position, 0.0f));  // placed at the report
      EXPECT_EQ(body->ChosenHead(), c.chosen);
      EXPECT_EQ(body->ChosenCount(), 1u);
    }
  }
  // The script holds references to variables of the loop, which no longer exist here, so it must
  // not be called again.
  g_Candidates = nullptr;
}

TEST_F(DynTest, AWallFoundByTheInitialCheckKeepsTheStartHeight) {
  GameObject* o = MakeMover({0, 0, 2});
  DynModifier* body = MakeBody(o);
  g_Candidates = [](DynModifier& b, bool, u32) {
    DynReport r = ReportHere(b, DynReport::kWall, {1, 0, 0});
    // The report lies 0.5 above the start. The current block takes x from it but keeps z = 2,
    // while the old block receives the matrix unchanged.
    r.matrix.position = {0.5f, 0, 2.5f};
    b.AppendReport(r);
    return 0u;
  };
  bool nothing = false;
  u32 detection = 0;
  ASSERT_NE(body->SelectContact(true, 0, &nothing, &detection), nullptr);
  EXPECT_TRUE(Near(o->transforms[0].position, {0.5f, 0, 2}, 0.0f));
  EXPECT_TRUE(Near(o->GetOldTransform()->position, {0.5f, 0, 2.5f}, 0.0f));  // the report's matrix
  EXPECT_EQ(body->ReportState(), DynModifier::kWallChosen);
  g_Candidates = nullptr;
}

TEST_F(DynTest, NoWallClimbKeepsAWallFromRaisingTheUpwardSpeed) {
  for (u32 noClimb : {0u, 1u}) {
    GameObject* o = MakeMover({0, 0, 0});
    DynModifier* body = MakeSphereBody(o);
    body->Gravity = {0, 0, 0};
    body->velocity = {-2, 0, 0};
    body->NoWallClimb = noClimb;
    g_Candidates = [](DynModifier& b, bool initial, u32 pass) {
      if (initial || pass != 0) return 0u;
      // The slanted wall turns part of the push upwards: the speed into it is 2 / sqrt(2), and
      // removing that leaves (-1, 0, 1). With NoWallClimb z goes back to its value before the
      // contact, which is 0 without gravity.
      b.AppendReport(ReportHere(b, DynReport::kWall, mth::Normalize({1, 0, 1})));
      return 0u;
    };
    body->Apply();
    EXPECT_TRUE(Near(body->velocity, {-1, 0, noClimb ? 0.0f : 1.0f}, 1e-5f)) << noClimb;
  }
  g_Candidates = nullptr;
}

TEST_F(DynTest, AChildWithNothingInTheWayRunsItsFirstPassOnceMore) {
  GameObject* father = MakeObject({0, 0, 0});
  GameObject* o = MakeMover({1, 0, 0});
  ASSERT_TRUE(o->SetFather(father));
  DynModifier* body = MakeSphereBody(o);
  body->Gravity = {0, 0, 0};
  body->velocity = {3, 0, 0};
  u32 detections = 0;
  g_Candidates = [&](DynModifier&, bool initial, u32) {
    detections += initial ? 0 : 1;
    return 0u;
  };
  body->Apply();
  // The initial check is not counted. The two calls are the first pass and its single repeat.
  EXPECT_EQ(detections, 2u);
  // Both runs start at x = 1, so the object ends at 1.1; a repeat that went on from the first
  // result would end at 1.2.
  EXPECT_NEAR(o->GetWorldTransform()->position.x, 1.0f + 3.0f * kDt, 1e-6f);
  EXPECT_TRUE(Near(body->velocity, {3, 0, 0}, 0.0f));
  g_Candidates = nullptr;
}

TEST_F(DynTest, PurgingDyingReportsRepairsTheChosenList) {
  // The three pairs cover an inner entry with the head, the tail with the head, and the two oldest
  // entries, so links, head and tail each need repair in at least one case.
  const struct {
    u32 dying[2];
    u32 kept[2];  // the surviving maps, oldest first
  } cases[] = {{{1, 3}, {0, 2}}, {{0, 3}, {1, 2}}, {{0, 1}, {2, 3}}};
  for (const auto& c : cases) {
    GameObject* o = MakeMover({0, 0, 0});
    DynModifier* body = MakeBody(o);
    CobModifier* maps[4];
    for (CobModifier*& m : maps) m = MakeMap(MakeObject());
    u32 next = 0;
    g_Candidates = [&](DynModifier& b, bool, u32) {
      DynReport r = ReportHere(b, DynReport::kWall, {1, 0, 0});
      r.map = maps[next++];
      b.AppendReport(r);
      return 0u;
    };
    bool nothing = false;
    u32 detection = 0;
    // Passing false for the initial check keeps earlier reports, so four calls build the chosen
    // list 3, 2, 1, 0 with one report per map.
    for (u32 pass = 0; pass < 4; ++pass) ASSERT_NE(body->SelectContact(false, pass, &nothing, &detection), nullptr);
    ASSERT_EQ(body->ChosenHead(), 3);
    // An unchosen candidate of a dying map goes too.
    DynReport extra = ReportHere(*body, DynReport::kWall, {1, 0, 0});
    extra.map = maps[c.dying[0]];
    // Appended directly, this report has index 4 and is in no list; removing it must leave
    // ChosenCount alone.
    body->AppendReport(extra);
    // Disabling the map's object is how the test makes the map count as dying for the purge.
    for (u32 d : c.dying) maps[d]->OwnerObject()->statusFlags |= GameObject::kStDisabled;
    body->PurgeDyingReports();
    ASSERT_EQ(body->ReportCount(), 2u);
    EXPECT_EQ(body->ChosenCount(), 2u);
    // With 1 and 3 dying, entry 2 becomes the head, then drops to index 1 when entry 1 goes, and
    // its link leads to 0.
    EXPECT_EQ(body->ChosenHead(), 1);
    EXPECT_EQ(body->ChosenTail(), 0);
    EXPECT_EQ(body->Report(0).map, maps[c.kept[0]]);
    // The search runs from newest to oldest, the reverse of the order in kept.
    EXPECT_EQ(body->FindReport(0, DynReport::kWall)->map, maps[c.kept[1]]);
    EXPECT_EQ(body->FindReport(1, DynReport::kWall)->map, maps[c.kept[0]]);
    EXPECT_EQ(body->FindReport(2, DynReport::kWall), nullptr);
    EXPECT_EQ(body->FindReport(0, DynReport::kGround), nullptr);
    g_Candidates = nullptr;
  }
}

// --- The type and its data file ----------------------------------------------------------------------

TEST_F(DynTest, DataFilesOfEveryVersionInBothByteOrders) {
  for (bool big : {false, true}) {
    pack::DynSource v0;
    v0.version = 0;
    v0.bigEndian = big;
    v0.maxRec = 7;
    v0.wallCosAngle = 0.25f;
    v0.maxStep = 9.0f;  // not stored before version 2
    pack::DynSourceShape box;
    box.kind = 1;
    box.flags = DynShape::kWallOnly;
    box.boxMin[0] = -1.5f;
    box.boxMax[2] = 2.0f;
    box.center[1] = 0.25f;
    v0.shapes = {box};
    files.files[0x100] = pack::WriteDynFile(v0);

    // Later versions start as copies of the earlier source, so MaxRec, the angle and the step
    // carry over and only the differences are set.
    pack::DynSource v3 = v0;
    v3.version = 3;
    pack::DynSourceShape a, b, e;
    a.radius = 0.5f;
    a.center[2] = 1.0f;
    b.radius = 2.0f;
    b.flags = DynShape::kInactive;
    e.kind = 2;
    e.radii[0] = 3.0f;
    e.center[0] = -1.0f;
    v3.shapes = {a, b, e};
    files.files[0x103] = pack::WriteDynFile(v3);

    pack::DynSource v4 = v3;
    v4.version = 4;
    v4.noWallClimb = 1;
    pack::DynSourceShape other;
    // A kind with no geometry stands before a normal sphere, so a wrong skip over it would spoil
    // the sphere read after it.
    other.kind = 5;
    v4.shapes = {other, a};
    files.files[0x104] = pack::WriteDynFile(v4);

    GameObject* o = MakeObject();
    DynModifier* body = Load(0x100, o);
    ASSERT_NE(body, nullptr) << big;
    EXPECT_EQ(body->MaxRec, 7);
    EXPECT_EQ(body->WallCosAngle, 0.25f);
    // The source asks for 9, but a version 0 file does not hold the value, so the member keeps its
    // default.
    EXPECT_EQ(body->MaxStep, 0.0f);
    EXPECT_EQ(body->NoWallClimb, 0u);
    ASSERT_EQ(body->ShapeCount(), 1u);
    EXPECT_EQ(body->Shape(0).kind, DynShape::kBox);
    EXPECT_EQ(body->Shape(0).flags, DynShape::kWallOnly);
    // Only one corner component was set in the source; the others show the box defaults of -0.5
    // and 0.5.
    EXPECT_TRUE(Near(body->Shape(0).boxMin, {-1.5f, -0.5f, -0.5f}, 0.0f));
    EXPECT_TRUE(Near(body->Shape(0).boxMax, {0.5f, 0.5f, 2.0f}, 0.0f));
    EXPECT_TRUE(Near(body->Shape(0).center, {0, 0.25f, 0}, 0.0f));
    EXPECT_EQ(body->GetProxy()->client[1], body);

    body = Load(0x103, o);
    ASSERT_NE(body, nullptr) << big;
    EXPECT_EQ(body->MaxStep, 9.0f);
    ASSERT_EQ(body->ShapeCount(), 3u);
    EXPECT_EQ(body->Shape(0).radius, 0.5f);
    EXPECT_TRUE(Near(body->Shape(0).center, {0, 0, 1}, 0.0f));
    EXPECT_EQ(body->Shape(1).radius, 2.0f);
    EXPECT_EQ(body->Shape(1).flags, DynShape::kInactive);
    EXPECT_EQ(body->Shape(2).kind, DynShape::kEllipsoid);
    EXPECT_TRUE(Near(body->Shape(2).radii, {3, 0.5f, 1}, 0.0f));
    EXPECT_TRUE(Near(body->Shape(2).center, {-1, 0, 0}, 0.0f));
    EXPECT_EQ(body->NoWallClimb, 0u);

    // A shape of another kind stays without data; the next one is read after its two bytes.
    body = Load(0x104, o);
    ASSERT_NE(body, nullptr) << big;
    EXPECT_EQ(body->NoWallClimb, 1u);
    ASSERT_EQ(body->ShapeCount(), 2u);
    EXPECT_EQ(body->Shape(0).kind, 5);
    // 0 and not the default radius 1: a shape of an unknown kind is left zeroed.
    EXPECT_EQ(body->Shape(0).radius, 0.0f);
    EXPECT_EQ(body->Shape(1).radius, 0.5f);
  }
}

TEST_F(DynTest, ShortFilesAndShapeCountsPastTheBytesAreRefused) {
  pack::DynSource d;
  d.version = 3;
  pack::DynSourceShape other;
  other.kind = 9;
  d.shapes = {other};
  std::vector<u8> file = pack::WriteDynFile(d);
  files.files[1] = file;
  // The count word comes before the shape's two bytes: claim far more shapes than bytes.
  const size_t countAt = file.size() - 2 - 4;
  // Two bytes of 0xFF make the count at least 65535 in either byte order, while the file has only
  // two bytes left for shapes.
  file[countAt] = 0xFF;
  file[countAt + 1] = 0xFF;
  files.files[2] = file;
  std::vector<u8> cut = files.files[1];
  // Takes the shape's two bytes and one byte of the count word, so the count itself cannot be read
  // whole.
  cut.resize(cut.size() - 3);
  files.files[3] = cut;
  GameObject* o = MakeObject();
  // The undamaged file loads even though its only shape is of an unknown kind, so the two refusals
  // after it come from the damage alone.
  EXPECT_NE(Load(1, o), nullptr);
  EXPECT_EQ(Load(2, o), nullptr);
  EXPECT_EQ(Load(3, o), nullptr);
  EXPECT_EQ(Load(4, o), nullptr);  // no such file
}

TEST_F(DynTest, ADuplicateCopiesTheSettingsAndTheGeometricShapes) {
  GameObject* o = MakeMover({0, 0, 0});
  DynModifier* body = MakeSphereBody(o);
  // This shape has no geometry and sits between two that have, so a copy that skips it must move
  // the box from index 2 to index 1.
  body->AddShape(5, false);
  body->AddShape(DynShape::kBox, true);
  body->MaxRec = 2;
  body->Crossable = 0x30;
  body->Mass = 4.0f;
  body->velocity = {1, 2, 3};
  body->state = 0x40;
  body->AddUnCol(o);
  body->AppendReport(ReportHere(*body, DynReport::kWall, {1, 0, 0}));
  GameObject* other = MakeObject({10, 0, 0});
  auto* copy = static_cast<DynModifier*>(body->Duplicate(other, 0, nullptr));
  Track(other, copy);
  ASSERT_EQ(copy->ShapeCount(), 2u);
  EXPECT_EQ(copy->Shape(0).radius, 0.5f);
  EXPECT_EQ(copy->Shape(1).kind, DynShape::kBox);
  EXPECT_EQ(copy->MaxRec, 2);
  EXPECT_EQ(copy->Crossable, 0x30u);
  EXPECT_EQ(copy->Mass, 4.0f);
  EXPECT_TRUE(Near(copy->velocity, {1, 2, 3}, 0.0f));
  EXPECT_EQ(copy->state, 0x40u);
  // The ignored objects and the reports belong to the original body and are not taken over.
  EXPECT_EQ(copy->UnColCount(), 0u);
  EXPECT_EQ(copy->ReportCount(), 0u);
  ASSERT_NE(copy->GetProxy(), nullptr);
  EXPECT_EQ(copy->GetProxy()->client[0], other);
  // The radius 0.5 plus a margin of 0.01. The owner stands at x = 10, so the box is relative to
  // the object and not in world space.
  EXPECT_FLOAT_EQ(copy->GetProxy()->Bounds().max[0], 0.51f);
}

TEST_F(DynTest, ReinitClearsTheMotionButKeepsMassTimeToStopAndShapes) {
  GameObject* o = MakeMover({0, 0, 0});
  DynModifier* body = MakeSphereBody(o);
  body->Mass = 3.0f;
  body->TimeToStop = 2.0f;
  body->MinSpeed = body->MinTraction = 1.0f;
  body->Friction = body->Traction = body->velocity = {1, 1, 1};
  body->Gravity = {0, 5, 0};
  // Several bits at once, to show that Reinit clears the whole word.
  body->state = 0x123;
  body->AddUnCol(o);
  body->AppendReport(ReportHere(*body, DynReport::kWall, {1, 0, 0}));
  body->Reinit();
  EXPECT_EQ(body->Mass, 3.0f);
  EXPECT_EQ(body->TimeToStop, 2.0f);
  EXPECT_EQ(body->MinSpeed, 0.0f);
  EXPECT_EQ(body->MinTraction, 0.0f);
  EXPECT_TRUE(Near(body->Friction, {0, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(body->Traction, {0, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(body->velocity, {0, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(body->Gravity, {0, 0, -9.81f}, 0.0f));
  EXPECT_EQ(body->state, 0u);
  EXPECT_EQ(body->UnColCount(), 0u);
  EXPECT_EQ(body->ReportCount(), 0u);
  // The shape survives, so the body can collide again without loading its data a second time.
  EXPECT_EQ(body->ShapeCount(), 1u);
}

TEST_F(DynTest, TheProxyBoxCoversTheShapesAndFollowsTheApplyState) {
  GameObject* o = MakeMover({5, 0, 0});
  DynModifier* body = MakeBody(o);
  ASSERT_NE(body->GetProxy(), nullptr);
  // The proxy points straight into the object's blocks, so it has to be pointed again whenever
  // those blocks move in memory.
  EXPECT_EQ(body->GetProxy()->origin, &o->transforms[0].position.x);
  EXPECT_EQ(body->GetProxy()->previousOrigin, &o->GetOldTransform()->position.x);
  body->UpdateProxyBox();
  // Without shapes the box is 100 to each side, widened by the margin of 0.01.
  EXPECT_FLOAT_EQ(body->GetProxy()->Bounds().min[0], -100.01f);
  EXPECT_FLOAT_EQ(body->GetProxy()->Bounds().max[2], 100.01f);
  // A sphere on a scaled object and a box that ignores the scale.
  mth::Matrix44 scale;
  scale.SetScale({2, 2, 2});
  o->transforms[0].SetScaleMatrix(scale);
  body->AddShape(DynShape::kSphere, true);
  body->Shape(0).center = {0, 0, 1};
  s32 box = body->AddShape(DynShape::kBox, true);
  body->Shape(static_cast<u32>(box)).flags = DynShape::kIgnoreScale;
  body->Shape(static_cast<u32>(box)).boxMax = {3, 0.5f, 0.5f};
  body->OnMoved();
  const SnpBounds& b = body->GetProxy()->Bounds();
  // The scale of 2 puts the sphere's centre at z = 2 with radius 2, so it spans -2 to 2 on x and 0
  // to 4 on z. The box is not scaled and spans -0.5 to 3 on x and -0.5 to 0.5 on z. The union of
  // both, widened by 0.01, gives the four values.
  EXPECT_FLOAT_EQ(b.min[0], -2.01f);
  EXPECT_FLOAT_EQ(b.max[0], 3.01f);
  EXPECT_FLOAT_EQ(b.min[2], -0.51f);
  EXPECT_FLOAT_EQ(b.max[2], 4.01f);

  body->OnApplyStateChanged(false, true);
  EXPECT_EQ(body->GetProxy(), nullptr);
  // Switching the body off parks its proxy in the broadphase; switching it on again empties the
  // parked list, and the body has a proxy with the same box.
  EXPECT_EQ(bp->Parked().Count(), 1u);
  body->OnApplyStateChanged(true, true);
  ASSERT_NE(body->GetProxy(), nullptr);
  EXPECT_EQ(bp->Parked().Count(), 0u);
  EXPECT_EQ(body->GetProxy()->client[1], body);
  EXPECT_FLOAT_EQ(body->GetProxy()->Bounds().max[0], 3.01f);
  // Without a proxy there is nothing to detect: the step still moves the object.
  body->OnApplyStateChanged(false, true);
  body->Gravity = {0, 0, 0};
  body->velocity = {3, 0, 0};
  body->Apply();
  EXPECT_NEAR(o->transforms[0].position.x, 5.0f + 3.0f * kDt, 1e-6f);
}

TEST_F(DynTest, ThePackToolCompilesTheDynKind) {
  const std::string text =
      "dyn\nversion 4\nbigendian\nmaxrec 3\nwallcosangle 0.7\nmaxstep 0.3\nnowallclimb 1\n"
      "sphere 0 0.5 0 0 0\nbox 4 -1 -1 -1 1 1 1 0 0 2\nellipsoid 2 1 1 2 0 0 0\nshape 6 0\n";
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileDynSource(text, "a.wtx", 0x55, out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "a.dyn");
  files.files[0x55] = out[0].data;
  DynModifier* body = Load(0x55, MakeObject());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->MaxRec, 3);
  EXPECT_FLOAT_EQ(body->WallCosAngle, 0.7f);
  EXPECT_FLOAT_EQ(body->MaxStep, 0.3f);
  ASSERT_EQ(body->ShapeCount(), 4u);
  // The first number after a shape's kind is its flag word, here 4, and the last three numbers are
  // its centre.
  EXPECT_EQ(body->Shape(1).flags, DynShape::kWallOnly);
  EXPECT_TRUE(Near(body->Shape(1).center, {0, 0, 2}, 0.0f));
  EXPECT_EQ(body->Shape(3).kind, 6);
  EXPECT_FALSE(pack::CompileDynSource("dyn\nversion 1\n", "b.wtx", 1, out, &error));  // one shape needed
  // The sphere line ends after the radius, without a centre, and is refused.
  EXPECT_FALSE(pack::CompileDynSource("dyn\nsphere 0 1\n", "c.wtx", 1, out, &error));
}

}  // namespace
