/*
 * Tests the three camera effects (aiming at an object, rumble and shake) by evaluating them on a
 * real game object and comparing its world transform with values worked out by hand or recomputed
 * from the drawn random values. The fixture supplies a camera, a player and a track state that
 * names the camera; a test places the camera, sets the effect's fields and calls Evaluate with an
 * elapsed time and a key duration. Other tests build binary records in both byte orders, clone
 * effects and resolve keys. Random draws are made repeatable by setting the shared table cursor,
 * and the loading service is swapped globally for one test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/tblmodifier.h"
#include "engine/anim/tests/skeletonfixture.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/graphic/cameraeffects.h"
#include "tools/pack/packwriter.h"

namespace {

using mth::Matrix44;
using mth::Vector3;

constexpr f32 kCamTestTwoPi = 6.2831855f;
constexpr f32 kCamTestRadians = 0.017453292f;

std::unique_ptr<CameraOrientEffect> MakeEffect(u32 kind) {
  return std::unique_ptr<CameraOrientEffect>(CreateCameraOrientEffect(kind));
}

// The rotation looking along +Y, banked by b about that direction.
Matrix44 Banked(f32 b) {
  // Row 1 keeps (0, 1, 0), the viewing direction, while rows 0 and 2 turn in the XZ plane. A bank
  // of 0 therefore gives the identity, which many tests use as the starting pose.
  Matrix44 m;
  m.SetIdentity();
  m.SetRow(0, {std::cos(b), 0.0f, -std::sin(b)}, 0.0f);
  m.SetRow(2, {std::sin(b), 0.0f, std::cos(b)}, 0.0f);
  return m;
}

Matrix44 RotationOf(GameObject* o) { return o->GetWorldTransform()->rotation; }

// Compares the 3x3 rotation part only; the fourth row and column are ignored, so a wrong
// translation does not show here.
void ExpectRowsNear(const Matrix44& m, const Vector3 (&rows)[3], f32 tolerance) {
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(m.m[r][0], rows[r].x, tolerance) << "row " << r;
    EXPECT_NEAR(m.m[r][1], rows[r].y, tolerance) << "row " << r;
    EXPECT_NEAR(m.m[r][2], rows[r].z, tolerance) << "row " << r;
  }
}

void ExpectRotationNear(const Matrix44& a, const Matrix44& b, f32 tolerance) {
  const Vector3 rows[3] = {b.GetRow(0), b.GetRow(1), b.GetRow(2)};
  ExpectRowsNear(a, rows, tolerance);
}

void ExpectVectorNear(const Vector3& a, const Vector3& b, f32 tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Effect records written in either byte order.
class CameraRecord {
 public:
  explicit CameraRecord(bool big) { m_Bytes.big = big; }
  CameraRecord& Word(u32 w) {
    m_Bytes.U32(w);
    return *this;
  }
  CameraRecord& Float(f32 f) {
    m_Bytes.F32(f);
    return *this;
  }
  CameraRecord& Byte(u8 b) {
    m_Bytes.data.push_back(b);
    return *this;
  }
  // A curve body of version 5 with two keys, from 0 to 1 over 0..1.
  CameraRecord& Curve() {
    // The body is 76 bytes: nine 4-byte values in front, then two keys of four floats and a word
    // each. Loaders that embed a curve must consume exactly this much, or the fields after it
    // shift.
    Word(5).Float(0.0f).Float(0.0f).Float(1.0f).Float(1.0f).Word(2).Word(0).Word(0).Word(0);
    Float(0.0f).Float(0.0f).Float(0.0f).Float(0.0f).Word(1);
    return Float(1.0f).Float(1.0f).Float(0.0f).Float(0.0f).Word(1);
  }
  // Loads the record into the effect; also checks that exactly the record was read.
  const std::vector<u8>& Bytes() const { return m_Bytes.data; }
  // The trailing 0xEE bytes let a loader that reads too far succeed in reading, so the position
  // check catches it; reading too little fails the same check. For a cut record it also demands
  // that the loader used up all the bytes there were.
  bool LoadInto(CameraOrientEffect& effect, u32 trailing = 0) {
    std::vector<u8> bytes = m_Bytes.data;
    bytes.insert(bytes.end(), trailing, 0xEE);
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, m_Bytes.big);
    const bool loaded = effect.Load(reader, nullptr);
    EXPECT_EQ(stream.Tell(), static_cast<u32>(m_Bytes.data.size()));
    return loaded;
  }

 private:
  pack::OrderedBytes m_Bytes;
};

// A linear curve from 0 to 1 over 0..1 (free it with mth::Curve::Destroy).
mth::Curve* MakeLinearCurve() {
  CameraRecord body(false);
  body.Curve();
  std::vector<u8> bytes = body.Bytes();
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, false);
  return mth::Curve::Load(reader);
}

// Objects, skeletons and object tables; a player and a track state naming the camera.
class CameraEffectTest : public SkeletonWorldFixture {
 protected:
  void SetUp() override {
    SkeletonWorldFixture::SetUp();
    mth::InitTables();
    camera = MakeObject();
    state = {.flags = TrackState::kRunning, .target = camera};
  }
  // Each table is taken off its owner before it is destroyed, and all of that comes before the
  // base TearDown, because the owner objects are still used here.
  void TearDown() override {
    for (TblObjectTable* t : m_Tables) {
      static_cast<GameObject*>(t->owner)->RemoveModifier(t);
      t->Destroy(1);
    }
    SkeletonWorldFixture::TearDown();
  }
  void Place(GameObject* o, const Matrix44& rotation, const Vector3& position) {
    o->SetGlobalRotation(rotation, true, true);
    o->SetGlobalPosition(position, true, true);
  }
  // An active skeleton of bones 0x100 (root, one unit up X) and 0x200 (under it, two up Y).
  SklModifier* AddActiveSkeleton(GameObject* o) {
    SklModifier* skeleton = AddSkeleton(o);
    const u32 ids[2] = {0x100, 0x200};
    const s32 fathers[2] = {-1, 0};
    // Both bones carry a rotation as well as an offset, so a mix-up of local and global matrices
    // or of the multiplication order changes the result.
    Matrix44 local[2];
    local[0].FromAxisAngle({0.0f, 0.0f, 1.0f}, 0.5f);
    local[0].SetRow(3, {1.0f, 0.0f, 0.0f}, 1.0f);
    local[1].FromAxisAngle({1.0f, 0.0f, 0.0f}, 0.25f);
    local[1].SetRow(3, {0.0f, 2.0f, 0.0f}, 1.0f);
    auto* data = new SkeletonData;
    EXPECT_TRUE(data->Build(2, ids, fathers, local));
    skeleton->SetSkeletonData(data);
    // Without this flag the aim effect does not ask the skeleton for a bone's object, as the bone
    // test shows by clearing it.
    skeleton->flags |= Modifier::kActiveApply;
    return skeleton;
  }
  TblObjectTable* AddActiveTable(GameObject* o, SklModifier* skeleton) {
    auto* table = new TblObjectTable;
    table->owner = o;
    EXPECT_TRUE(o->InsertModifier(table));
    table->SetSkeleton(skeleton);
    table->flags |= Modifier::kActiveApply;
    m_Tables.push_back(table);
    return table;
  }
  // Passes the fixture's player and state, so tests of missing ones have to call the effect's
  // Evaluate directly.
  void Evaluate(CameraOrientEffect& effect, f32 elapsed, f32 duration) {
    effect.Evaluate(nullptr, &player, &state, elapsed, duration);
  }

  GameObject* camera = nullptr;
  EventTrackPlayer player;
  TrackState state = {};
  std::vector<TblObjectTable*> m_Tables;
};

TEST_F(CameraEffectTest, TheFactoryMakesThreeKindsWithTheirDefaultsAndResetsEachHalf) {
  EXPECT_EQ(CreateCameraOrientEffect(0), nullptr);
  EXPECT_EQ(CreateCameraOrientEffect(4), nullptr);
  // Below the camera type, effects come through the world's seam, or not at all.
  EXPECT_EQ(CameraOrientEffect::Create(CameraOrientEffect::kRumble), nullptr);
  // Create returned null just before, as no factory was registered; once the seam holds the
  // function, the same call yields a rumble effect.
  world::GetSeams().createCameraOrientEffect = &CreateCameraOrientEffect;
  std::unique_ptr<CameraOrientEffect> viaSeam(CameraOrientEffect::Create(CameraOrientEffect::kRumble));
  ASSERT_NE(viaSeam, nullptr);
  EXPECT_EQ(viaSeam->kind, 2u);

  auto orient = MakeEffect(1);
  auto& o = static_cast<CameraOrientToEffect&>(*orient);
  EXPECT_EQ(o.kind, 1u);
  o.aim = 0x00200001;
  o.boneWord = 0x80000002;
  o.frameMode = 2;
  o.t_Offset = {1, 2, 3};
  o.blend = 0;
  o.blendCurve = MakeLinearCurve();
  ASSERT_NE(o.blendCurve, nullptr);
  o.extraWord = 9;
  // The first argument of Reset restores the parameters and the second the runtime values. The
  // fields above were given non-default values first, so each check proves a real change; the
  // curve must be dropped too.
  o.Reset(1, 0);
  EXPECT_EQ(o.aim, 0u);
  EXPECT_EQ(o.boneWord, 0u);
  EXPECT_EQ(o.frameMode, 0u);
  EXPECT_EQ(o.t_Offset, (Vector3{0, 0, 0}));
  EXPECT_EQ(o.blend, 50);
  EXPECT_EQ(o.blendCurve, nullptr);
  EXPECT_EQ(o.extraWord, 0u);

  auto rumble = MakeEffect(2);
  auto& r = static_cast<CameraRumbleEffect&>(*rumble);
  EXPECT_EQ(r.kind, 2u);
  EXPECT_EQ(r.begin, 20u);
  EXPECT_EQ(r.end, 20u);
  const f32 rumbleFrequencies[3] = {6.0f, 3.0f, 7.0f}, rumbleAmplitudes[3] = {0.15f, 0.2f, 0.25f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.frequencies[i], rumbleFrequencies[i]);
    EXPECT_EQ(r.amplitudes[i], rumbleAmplitudes[i]);
  }
  EXPECT_EQ(r.random, 15u);
  EXPECT_EQ(r.noise, 40u);
  EXPECT_EQ(r.extraWord, 0u);
  r.begin = 5;
  r.cycles[1] = 3.0f;
  r.phases[2] = 1.0f;
  // Only the runtime half is reset: begin keeps its 5 while the drawn values return to zero and
  // firstEvaluation is raised, which makes the next evaluation draw again.
  r.Reset(0, 1);
  EXPECT_EQ(r.begin, 5u) << "parameters stay";
  EXPECT_EQ(r.cycles[1], 0.0f);
  EXPECT_EQ(r.phases[2], 0.0f);
  EXPECT_EQ(r.firstEvaluation, 1u);

  auto shake = MakeEffect(3);
  auto& s = static_cast<CameraShakeEffect&>(*shake);
  EXPECT_EQ(s.kind, 3u);
  EXPECT_EQ(s.parts, 15u);
  EXPECT_EQ(s.t_Axis, (Vector3{0, 0, -1}));
  const f32 shakeFrequencies[4] = {3.0f, 2.0f, 2.0f, 2.0f}, shakeAmplitudes[4] = {0.25f, 2.5f, 3.0f, 2.5f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.frequencies[i], shakeFrequencies[i]);
    EXPECT_EQ(s.amplitudes[i], shakeAmplitudes[i]);
  }
  EXPECT_EQ(s.random, 20u);
  s.parts = 1;
  s.axis = {1, 1, 1};
  s.drawnAmplitudes[3] = 4.0f;
  s.Reset(0, 1);
  EXPECT_EQ(s.parts, 1u);
  EXPECT_EQ(s.axis, (Vector3{0, 0, 0}));
  EXPECT_EQ(s.drawnAmplitudes[3], 0.0f);
  EXPECT_EQ(s.firstEvaluation, 1u);
  // The other half for the same effect: parts was changed to 1 and survived the runtime reset, and
  // only now goes back to 15.
  s.Reset(1, 0);
  EXPECT_EQ(s.parts, 15u);
}

TEST_F(CameraEffectTest, OrientToBlendsInOverItsShareOfTheKeyThenHoldsOrSnapsWithoutBlend) {
  GameObject* aim = MakeObject({10.0f, 10.0f, 0.0f});
  auto effect = MakeEffect(1);
  auto& o = static_cast<CameraOrientToEffect&>(*effect);
  o.SetAimObject(aim);
  // Looking along (1, 1, 0) without bank: a turn of 45 degrees about Z.
  const f32 h = std::sqrt(0.5f);
  const Vector3 target[3] = {{h, -h, 0}, {h, h, 0}, {0, 0, 1}};

  // The default blend of 50 percent of a 2 second key gives a blend time of 1 second, so 0.5
  // seconds is k = 0.5. Half of 45 degrees is 22.5 degrees, a sixteenth of a full turn, hence the
  // division by 16.
  Evaluate(o, 0.5f, 2.0f);  // k = 0.5: half the turn
  const f32 c = std::cos(kCamTestTwoPi / 16.0f), s = std::sin(kCamTestTwoPi / 16.0f);
  const Vector3 half[3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  ExpectRowsNear(RotationOf(camera), half, 1e-5f);
  Evaluate(o, 1.0f, 2.0f);  // k = 1
  ExpectRowsNear(RotationOf(camera), target, 1e-5f);
  Evaluate(o, 1.5f, 2.0f);
  ExpectRowsNear(RotationOf(camera), target, 1e-5f);

  Place(camera, Banked(0.0f), {0, 0, 0});
  // With a blend of 0 there is no blend time to divide by, and the full turn must already be there
  // at elapsed 0.
  o.blend = 0;
  Evaluate(o, 0.0f, 2.0f);
  ExpectRowsNear(RotationOf(camera), target, 1e-6f);
}

TEST_F(CameraEffectTest, OrientToKeepsTheBankAndLeavesATargetAtTheCameraAlone) {
  GameObject* aim = MakeObject({10.0f, 10.0f, 3.0f});
  auto effect = MakeEffect(1);
  auto& o = static_cast<CameraOrientToEffect&>(*effect);
  o.SetAimObject(aim);
  o.blend = 0;
  const f32 bank = 0.3f;
  Place(camera, Banked(bank), {0, 0, 0});
  Evaluate(o, 0.0f, 1.0f);
  const Matrix44 r = RotationOf(camera);
  const Vector3 d = mth::Normalize({10.0f, 10.0f, 3.0f});
  const Vector3 side = mth::Normalize(mth::Cross(d, {0, 0, 1}));
  // Side, direction and up form the unbanked frame towards the aim. Banked has row 0 at (cos b, 0,
  // -sin b) in its own frame, so the same two factors must appear along side and up after the turn
  // if the bank was kept.
  const Vector3 up = mth::Cross(side, d);
  ExpectVectorNear(r.GetRow(1), d, 1e-6f);
  EXPECT_NEAR(mth::Dot(r.GetRow(0), side), std::cos(bank), 1e-5f);
  EXPECT_NEAR(mth::Dot(r.GetRow(0), up), -std::sin(bank), 1e-5f);

  // Closer than 0.001: nothing turns.
  Place(camera, Banked(bank), {0, 0, 0});
  aim->SetGlobalPosition({0.0f, 0.0005f, 0.0f}, true, true);
  Evaluate(o, 0.0f, 1.0f);
  // A tolerance of zero asks for an untouched matrix: at a distance of 0.0005 the direction is not
  // used at all.
  ExpectRotationNear(RotationOf(camera), Banked(bank), 0.0f);
}

TEST_F(CameraEffectTest, OrientToStraightUpOrDownBuildsItsFrameOnAnotherUpVector) {
  // Looking along Z, the cross product with the usual up vector (0, 0, 1) is zero and gives no
  // side. With up (0, -1, 0) and direction (0, 0, 1) the side is (1, 0, 0), as in the first case;
  // the second mirrors it.
  struct Case {
    Vector3 aimAt;
    Vector3 rows[3];
  } cases[] = {
      {{0, 0, 5}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},   // up vector (0, -1, 0)
      {{0, 0, -5}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},  // up vector (0, 1, 0)
  };
  GameObject* aim = MakeObject();
  auto effect = MakeEffect(1);
  auto& o = static_cast<CameraOrientToEffect&>(*effect);
  o.SetAimObject(aim);
  o.blend = 0;
  for (const Case& c : cases) {
    Place(camera, Banked(0.0f), {0, 0, 0});
    aim->SetGlobalPosition(c.aimAt, true, true);
    Evaluate(o, 0.0f, 1.0f);
    ExpectRowsNear(RotationOf(camera), c.rows, 1e-6f);
  }
}

TEST_F(CameraEffectTest, OrientToAimsAtThePlacedOffsetAndAtABonesObject) {
  // The aim object is turned a quarter about X: its Y row is world Z, its Z row world -Y.
  GameObject* aim = MakeObject();
  Matrix44 quarter;
  quarter.FromAxisAngle({1, 0, 0}, kCamTestTwoPi / 4.0f);
  Place(aim, quarter, {0, 10, 0});
  auto effect = MakeEffect(1);
  auto& o = static_cast<CameraOrientToEffect&>(*effect);
  o.SetAimObject(aim);
  o.blend = 0;
  o.t_Offset = {3, 0, 4};
  struct Case {
    u32 mode;
    Vector3 point;
  } cases[] = {
      {0, {0, 10, 0}},  // the aim's position
      {1, {3, 6, 0}},   // 3 x its X row + 4 x its Z row, placed at it
      {2, {3, 10, 4}},  // in the frame looking from the camera at it: side (1, 0, 0), up (0, 0, 1)
      {7, {0, 10, 0}},
  };
  // The camera stands at the origin, so the normalized point is the expected viewing direction.
  // Mode 7 stands for a value without a rule of its own and must aim at the plain position, just
  // like mode 0.
  for (const Case& c : cases) {
    Place(camera, Banked(0.0f), {0, 0, 0});
    o.frameMode = c.mode;
    Evaluate(o, 0.0f, 1.0f);
    ExpectVectorNear(RotationOf(camera).GetRow(1), mth::Normalize(c.point), 1e-5f);
  }

  // Bit 31 of the bone word: the object on that bone of the aim's active skeleton, else the aim.
  SklModifier* skeleton = AddActiveSkeleton(aim);
  GameObject* onBone = MakeObject({-5, 5, 0});
  ASSERT_TRUE(skeleton->SetBoneObject(0x200, onBone));
  EXPECT_FALSE(skeleton->SetBoneObject(0x300, onBone));
  o.frameMode = 0;
  struct BoneCase {
    u32 word;
    Vector3 point;
  } bones[] = {{0x80000200, {-5, 5, 0}}, {0x00000200, {0, 10, 0}}, {0x80000100, {0, 10, 0}}};
  // Only the first word leads to the object on the bone. The second has bit 31 clear, and the
  // third names bone 0x100, which exists but carries no object, so both fall back to the aim
  // itself.
  for (const BoneCase& c : bones) {
    Place(camera, Banked(0.0f), {0, 0, 0});
    o.boneWord = c.word;
    Evaluate(o, 0.0f, 1.0f);
    ExpectVectorNear(RotationOf(camera).GetRow(1), mth::Normalize(c.point), 1e-5f);
  }
  skeleton->flags &= ~Modifier::kActiveApply;  // an inactive skeleton is not asked
  Place(camera, Banked(0.0f), {0, 0, 0});
  o.boneWord = 0x80000200;
  Evaluate(o, 0.0f, 1.0f);
  ExpectVectorNear(RotationOf(camera).GetRow(1), {0, 1, 0}, 1e-5f);
}

TEST_F(CameraEffectTest, OrientToDoesNothingAtTheKeysEndAfterAnOvershootOrWithoutPlayerOrTarget) {
  GameObject* aim = MakeObject({10, 0, 0});
  auto effect = MakeEffect(1);
  auto& o = static_cast<CameraOrientToEffect&>(*effect);
  o.SetAimObject(aim);
  o.blend = 0;
  // A positive remainder suppresses the effect only when elapsed has reached the duration. At 2.0
  // of 2.0 nothing turns, at 1.9 the camera turns despite it, and with remainder 0 the end of the
  // key acts normally.
  player.remainder = 0.1f;
  Evaluate(o, 2.0f, 2.0f);
  ExpectRotationNear(RotationOf(camera), Banked(0.0f), 0.0f);
  Evaluate(o, 1.9f, 2.0f);  // before the end the remainder does not matter
  ExpectVectorNear(RotationOf(camera).GetRow(1), {1, 0, 0}, 1e-6f);
  Place(camera, Banked(0.0f), {0, 0, 0});
  player.remainder = 0.0f;
  Evaluate(o, 2.0f, 2.0f);
  ExpectVectorNear(RotationOf(camera).GetRow(1), {1, 0, 0}, 1e-6f);

  // No player, no state, a state without object, no aim: nothing moves and nothing breaks.
  Place(camera, Banked(0.0f), {0, 0, 0});
  o.Evaluate(nullptr, nullptr, &state, 0.0f, 1.0f);
  o.Evaluate(nullptr, &player, nullptr, 0.0f, 1.0f);
  TrackState empty = {};
  o.Evaluate(nullptr, &player, &empty, 0.0f, 1.0f);
  o.SetAimObject(nullptr);
  Evaluate(o, 0.0f, 1.0f);
  ExpectRotationNear(RotationOf(camera), Banked(0.0f), 0.0f);
}

TEST_F(CameraEffectTest, ACameraLinkedToABoneGivesTheBoneItsNewMatrix) {
  GameObject* carrier = MakeObject({5, 0, 0});
  Matrix44 turned;
  turned.FromAxisAngle({0, 0, 1}, 0.7f);
  carrier->SetGlobalRotation(turned, true, true);
  SklModifier* skeleton = AddActiveSkeleton(carrier);
  TblObjectTable* table = AddActiveTable(carrier, skeleton);
  GameObject* aim = MakeObject({20, 30, 4});
  auto effect = MakeEffect(1);
  auto& o = static_cast<CameraOrientToEffect&>(*effect);
  o.SetAimObject(aim);
  o.blend = 0;
  // The bone's local matrix must be the camera's world matrix times the inverse of its parent's
  // world matrix. For 0x200 the parent is bone 0; for the root 0x100 it is the carrier object, so
  // the two passes need different references.
  for (u32 bone : {0x200u, 0x100u}) {
    // Drops the link of the previous pass, so the camera hangs on one bone at a time.
    table->ClearLinks();
    table->CreateLink(bone, camera);
    ASSERT_NE(camera->attachment, nullptr);
    Place(camera, Banked(0.0f), {1, 2, 3});
    Evaluate(o, 0.0f, 1.0f);
    Matrix44 world, reference, inverse, expected;
    camera->WorldBlock()->ToMatrix(world);
    const s32 index = bone == 0x200 ? 1 : 0;
    if (index == 1) skeleton->GetBoneGlobalMatrix(0, reference);
    else carrier->GetWorldTransform()->ToMatrix(reference);
    inverse.Invert4x4(reference);
    expected.Compose(world, inverse);
    const Matrix44& local = skeleton->GetBoneLocalMatrix(index);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(local.m[r][c], expected.m[r][c], 1e-4f) << bone << " " << r << c;
  }
  table->ClearLinks();
}

TEST_F(CameraEffectTest, RumbleDrawsInOrderFadesAtBothEndsAndRedrawsOnlyAfterInitRuntime) {
  auto effect = MakeEffect(2);
  auto& r = static_cast<CameraRumbleEffect&>(*effect);
  r.Reset(0, 1);
  const f32 bank = 0.2f;
  Place(camera, Banked(bank), {1, 2, 3});
  // Fixing the shared cursor makes the draws predictable: nine values are taken, entries 100 to
  // 102 for the cycles, 103 to 105 for the amplitudes and 106 to 108 for the phases.
  mth::QuickRandom::cursor = 100;
  Evaluate(r, 0.0f, 2.0f);
  EXPECT_EQ(mth::QuickRandom::cursor.load(), 109u);
  // The default random parameter of 15 percent. A table value of 0.5 leaves a parameter unchanged,
  // 0 scales it by 0.85 and 1 by 1.15; the cycles are also multiplied by the 2 second duration, so
  // 6 per second becomes 12.
  const f32 e = 0.15f;
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(r.cycles[i], r.frequencies[i] * (1.0f + e * (2.0f * mth::RandomTable[100 + i] - 1.0f)) * 2.0f);
    EXPECT_FLOAT_EQ(r.drawnAmplitudes[i], r.amplitudes[i] * (1.0f + e * (2.0f * mth::RandomTable[103 + i] - 1.0f)));
    EXPECT_FLOAT_EQ(r.phases[i], mth::RandomTable[106 + i] * kCamTestTwoPi);
  }
  // p = 0 and p = 1 turn nothing.
  ExpectRotationNear(RotationOf(camera), Banked(bank), 1e-6f);
  Evaluate(r, 2.0f, 2.0f);
  ExpectRotationNear(RotationOf(camera), Banked(bank), 1e-6f);
  EXPECT_EQ(mth::QuickRandom::cursor.load(), 109u) << "without InitRuntime the drawn values stay";

  // Without fades the whole angle acts at once: about X, then Y, then Z.
  r.begin = r.end = 0;
  // The share p is 0.02 / 2 = 0.01, and o is the default noise of 40 percent, which weights a
  // second sine at five times the frequency. The camera still has its starting pose, because the
  // two evaluations before turned nothing.
  const f32 elapsed = 0.02f, p = 0.01f, hh = p * kCamTestTwoPi, o = 0.4f;
  Evaluate(r, elapsed, 2.0f);
  Matrix44 expected = Banked(bank);
  f32 angles[3];
  for (u32 i = 0; i < 3; ++i)
    angles[i] = r.drawnAmplitudes[i] * kCamTestRadians *
                (std::sin(r.phases[i] + r.cycles[i] * hh) + o * std::sin(5.0f * r.cycles[i] * hh));
  // The three turns do not commute, so the expected matrix has to apply them in the same order as
  // the effect.
  expected.RotatePreX(angles[0]);
  expected.RotatePreY(angles[1]);
  expected.RotatePreZ(angles[2]);
  ExpectRotationNear(RotationOf(camera), expected, 1e-6f);
  // With a fade-in of 20 % the same moment carries a twentieth of it.
  Place(camera, Banked(bank), {1, 2, 3});
  // The fade factor is p divided by the fade share: 0.01 / 0.2 = 0.05. The camera is placed again
  // first, because each evaluation turns the pose it finds.
  r.begin = 20;
  Evaluate(r, elapsed, 2.0f);
  expected = Banked(bank);
  expected.RotatePreX(angles[0] * 0.05f);
  expected.RotatePreY(angles[1] * 0.05f);
  expected.RotatePreZ(angles[2] * 0.05f);
  ExpectRotationNear(RotationOf(camera), expected, 1e-6f);

  // A second run after InitRuntime draws the next nine entries.
  const f32 firstCycles = r.cycles[0];
  // Raises the first-evaluation state again, so the cursor moves from 109 to 118 and cycles[0] now
  // comes from entry 109.
  r.InitRuntime();
  Evaluate(r, 0.0f, 2.0f);
  EXPECT_EQ(mth::QuickRandom::cursor.load(), 118u);
  EXPECT_FLOAT_EQ(r.cycles[0], r.frequencies[0] * (1.0f + e * (2.0f * mth::RandomTable[109] - 1.0f)) * 2.0f);
  EXPECT_NE(r.cycles[0], firstCycles);

}

TEST_F(CameraEffectTest, ShakePushesThroughItsAttackThenSwingsWithDecayingEnvelopes) {
  auto effect = MakeEffect(3);
  auto& s = static_cast<CameraShakeEffect&>(*effect);
  s.Reset(0, 1);
  s.parts = CameraShakeEffect::kPush;
  s.random = 0;  // the drawn values are the parameters
  // Turned a quarter about X: the object's -Z axis is world +Y.
  Matrix44 quarter;
  quarter.FromAxisAngle({1, 0, 0}, kCamTestTwoPi / 4.0f);
  const Vector3 start = {1, 2, 3}, a = {0, 1, 0};
  // The attack lasts 0.05 seconds, so this duration leaves exactly 1 second for the swing and the
  // shares are easy to read. At 0.025 the push is half the amplitude. At 0.55 half of the swing
  // remains and the envelope is 0.5 squared, 0.25; at 0.8 a quarter remains, giving 0.0625.
  const f32 duration = 1.05f, amplitude = 0.25f, cycles = 3.0f * duration;
  struct Case {
    f32 elapsed;
    f32 push;
  } cases[] = {
      {0.0f, 0.0f},
      {0.025f, amplitude * 0.5f},
      {0.0499f, amplitude * 0.998f},
      {0.05f, amplitude},
      {0.55f, std::cos(cycles * 0.5f * kCamTestTwoPi) * 0.25f * amplitude},
      {0.8f, std::cos(cycles * 0.75f * kCamTestTwoPi) * 0.0625f * amplitude},
      {1.05f, 0.0f},
  };
  for (const Case& c : cases) {
    Place(camera, quarter, start);
    Evaluate(s, c.elapsed, duration);
    ExpectVectorNear(*camera->GetPosition(), start + a * c.push, 1e-5f);
    ExpectRotationNear(RotationOf(camera), quarter, 1e-6f);
  }
  EXPECT_EQ(s.axis, (Vector3{0, 0, -1}));

  // The X rotation acts only while q > 0.25, the Y rotation only while q < 0.75.
  struct Turn {
    u32 part;
    f32 p;
    bool turns;
  } turns[] = {{CameraShakeEffect::kRotateX, 0.5f, true},
               {CameraShakeEffect::kRotateX, 0.8f, false},
               {CameraShakeEffect::kRotateY, 0.5f, true},
               {CameraShakeEffect::kRotateY, 0.2f, false}};
  for (const Turn& t : turns) {
    s.parts = t.part;
    Place(camera, quarter, start);
    // Here p is the share of the swing that has passed and q, as named above, the share that
    // remains, 1 - p. At p = 0.8, q is 0.2 and the X rotation rests; at p = 0.2, q is 0.8 and the
    // Y rotation rests.
    Evaluate(s, 0.05f + t.p * (duration - 0.05f), duration);
    const Matrix44 turned = RotationOf(camera);
    f32 moved = 0.0f;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) moved += std::fabs(turned.m[r][c] - quarter.m[r][c]);
    EXPECT_EQ(moved > 1e-5f, t.turns) << t.part << " at " << t.p;
  }

  // A key no longer than the attack stands at its end after it, without a division by zero.
  s.parts = 15;
  Place(camera, quarter, start);
  Evaluate(s, 0.05f, 0.05f);
  ExpectVectorNear(*camera->GetPosition(), start, 1e-6f);
  ExpectRotationNear(RotationOf(camera), quarter, 1e-6f);
}

TEST_F(CameraEffectTest, ShakeSetsTheRotationBeforeThePositionSoALinkedCameraKeepsBothLocally) {
  GameObject* father = MakeObject({4, 0, 0});
  Matrix44 turned;
  turned.FromAxisAngle({0, 0, 1}, 0.6f);
  father->SetGlobalRotation(turned, true, true);
  ASSERT_TRUE(camera->CreateLink(father, father));
  Place(camera, Banked(0.1f), {1, 2, 3});
  auto effect = MakeEffect(3);
  auto& s = static_cast<CameraShakeEffect&>(*effect);
  s.Reset(0, 1);
  Evaluate(s, 0.3f, 1.0f);
  ObjectTransform expected;
  // Rebuilds the world transform from the stored link-local one and the father's. If rotation and
  // position had been stored against different states of the camera, this product would differ
  // from the world block.
  ObjectTransform::Mul(expected, *camera->link->local, *father->GetWorldTransform());
  const ObjectTransform* world = camera->WorldBlock();
  ExpectRotationNear(expected.rotation, world->rotation, 1e-5f);
  ExpectVectorNear(expected.position, world->position, 1e-5f);
  // These two checks make sure the shake really moved and turned the camera; otherwise the
  // comparison above would also hold for an effect that did nothing.
  EXPECT_GT(mth::Length(world->position - Vector3{1, 2, 3}), 1e-4f);
  EXPECT_GT(std::fabs(world->rotation.m[0][1] - Banked(0.1f).m[0][1]), 1e-4f);
  camera->DestroyLink(false, true);
}

TEST_F(CameraEffectTest, RecordsReadTheirFieldsByVersionInEitherByteOrder) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // Version 1 has no bone word, and 255 is expected in its place. From version 2 on the bone
    // word is stored and the offset is present only when the mode is not 0; version 3 adds the
    // extra word at the end.
    struct OrientCase {
      u32 version, mode;
      bool offsetStored, curve;
      u32 boneWord, extraWord;
    } orients[] = {
        {1, 0, true, false, 255, 0},        // no bone word; the offset always
        {2, 0, false, true, 0x80000007, 0},  // mode 0: no offset
        {2, 2, true, false, 0x80000007, 0},
        {3, 1, true, true, 0x80000007, 0x5A5A},
    };
    for (const OrientCase& c : orients) {
      CameraRecord record(big);
      record.Word(c.version).Word(0x00200042);
      if (c.version >= 2) record.Word(c.boneWord);
      record.Word(c.mode);
      if (c.offsetStored) record.Float(1.5f).Float(-2.0f).Float(3.0f);
      record.Byte(70).Word(c.curve ? 1 : 0);
      if (c.curve) record.Curve();
      if (c.version >= 3) record.Word(c.extraWord);
      auto effect = MakeEffect(1);
      auto& o = static_cast<CameraOrientToEffect&>(*effect);
      // The fields start with values the record does not contain, so leftovers show up. An offset
      // that is not stored must read as zero, and the earlier curve must go even when the record
      // brings none.
      o.extraWord = 0;
      o.t_Offset = {9, 9, 9};
      o.blendCurve = MakeLinearCurve();  // replaced by the record's
      ASSERT_TRUE(record.LoadInto(o, 8)) << c.version << " mode " << c.mode;
      EXPECT_EQ(o.aim, 0x00200042u);
      EXPECT_EQ(o.boneWord, c.boneWord);
      EXPECT_EQ(o.frameMode, c.mode);
      EXPECT_EQ(o.t_Offset, (c.offsetStored ? Vector3{1.5f, -2.0f, 3.0f} : Vector3{0, 0, 0}));
      EXPECT_EQ(o.blend, 70);
      ASSERT_EQ(o.blendCurve != nullptr, c.curve);
      if (c.curve) {
        EXPECT_EQ(o.blendCurve->keyCount, 2u);
        EXPECT_FLOAT_EQ(o.blendCurve->Evaluate(0.25f), 0.25f);
      }
      EXPECT_EQ(o.extraWord, c.extraWord);
    }

    for (u32 version : {1u, 2u}) {
      CameraRecord record(big);
      // Fields in order: version, begin, end, three frequencies, three amplitudes, then random and
      // noise. Version 2 appends the extra word, which must read as 0 for version 1.
      record.Word(version).Word(10).Word(30).Float(1).Float(2).Float(3).Float(0.5f).Float(0.6f).Float(0.7f);
      record.Word(25).Word(60);
      if (version >= 2) record.Word(0xABCD);
      auto effect = MakeEffect(2);
      auto& r = static_cast<CameraRumbleEffect&>(*effect);
      r.firstEvaluation = 0;
      r.phases[1] = 2.0f;
      ASSERT_TRUE(record.LoadInto(r, 4));
      EXPECT_EQ(r.begin, 10u);
      EXPECT_EQ(r.end, 30u);
      EXPECT_EQ(r.frequencies[2], 3.0f);
      EXPECT_EQ(r.amplitudes[0], 0.5f);
      EXPECT_EQ(r.random, 25u);
      EXPECT_EQ(r.noise, 60u);
      EXPECT_EQ(r.extraWord, version >= 2 ? 0xABCDu : 0u);
      EXPECT_EQ(r.firstEvaluation, 1u) << "the record ends with InitRuntime";
      EXPECT_EQ(r.phases[1], 0.0f);
    }

    CameraRecord shakeRecord(big);
    shakeRecord.Word(1).Word(5).Float(0).Float(1).Float(0);
    for (f32 f : {1.0f, 2.0f, 3.0f, 4.0f, 0.1f, 0.2f, 0.3f, 0.4f}) shakeRecord.Float(f);
    shakeRecord.Word(35);
    auto shake = MakeEffect(3);
    auto& s = static_cast<CameraShakeEffect&>(*shake);
    // The runtime values are spoiled before loading, so the checks below show that the load itself
    // resets them and that the next evaluation will draw anew.
    s.firstEvaluation = 0;
    s.axis = {1, 1, 1};
    ASSERT_TRUE(shakeRecord.LoadInto(s, 4));
    EXPECT_EQ(s.parts, 5u);
    EXPECT_EQ(s.t_Axis, (Vector3{0, 1, 0}));
    EXPECT_EQ(s.frequencies[3], 4.0f);
    EXPECT_EQ(s.amplitudes[1], 0.2f);
    EXPECT_EQ(s.random, 35u);
    EXPECT_EQ(s.firstEvaluation, 1u);
    EXPECT_EQ(s.axis, (Vector3{0, 0, 0}));
  }
}

TEST_F(CameraEffectTest, AShortRecordIsReportedAndACloneOwnsItsOwnCurve) {
  auto rumble = MakeEffect(2);
  CameraRecord cut(false);
  // The record stops after the first of three frequencies. Load must return false, and LoadInto
  // still expects all 16 bytes to be consumed.
  cut.Word(1).Word(10).Word(30).Float(1);
  EXPECT_FALSE(cut.LoadInto(*rumble));

  CameraRecord record(false);
  record.Word(3).Word(0x00200042).Word(0x80000007).Word(1).Float(1).Float(2).Float(3).Byte(10).Word(1).Curve().Word(77);
  auto original = MakeEffect(1);
  ASSERT_TRUE(record.LoadInto(*original));
  std::unique_ptr<CameraOrientEffect> copy(original->Clone());
  ASSERT_NE(copy, nullptr);
  auto& a = static_cast<CameraOrientToEffect&>(*original);
  auto& b = static_cast<CameraOrientToEffect&>(*copy);
  EXPECT_EQ(b.kind, 1u);
  EXPECT_EQ(b.aim, a.aim);
  EXPECT_EQ(b.boneWord, a.boneWord);
  EXPECT_EQ(b.frameMode, a.frameMode);
  EXPECT_EQ(b.t_Offset, a.t_Offset);
  EXPECT_EQ(b.blend, a.blend);
  EXPECT_EQ(b.extraWord, 77u);
  ASSERT_NE(b.blendCurve, nullptr);
  EXPECT_NE(b.blendCurve, a.blendCurve);
  // Destroying the original first means the evaluation below works only if Clone made a separate
  // curve and did not share the pointer.
  original.reset();  // the copy's curve outlives the original's
  EXPECT_FLOAT_EQ(b.blendCurve->Evaluate(0.5f), 0.5f);

  auto shake = MakeEffect(3);
  auto& s = static_cast<CameraShakeEffect&>(*shake);
  s.parts = 6;
  s.t_Axis = {1, 0, 0};
  s.frequencies[2] = 8.0f;
  s.amplitudes[3] = 9.0f;
  s.random = 3;
  // Clone copies runtime values as well as parameters. With firstEvaluation at 0 the copy counts
  // as already drawn, so it carries on with the same values instead of drawing its own.
  s.firstEvaluation = 0;
  s.axis = {0, 2, 0};
  s.cycles[1] = 4.0f;
  s.drawnAmplitudes[0] = 5.0f;
  std::unique_ptr<CameraOrientEffect> shakeCopy(shake->Clone());
  auto& t = static_cast<CameraShakeEffect&>(*shakeCopy);
  EXPECT_EQ(t.parts, 6u);
  EXPECT_EQ(t.t_Axis, (Vector3{1, 0, 0}));
  EXPECT_EQ(t.frequencies[2], 8.0f);
  EXPECT_EQ(t.amplitudes[3], 9.0f);
  EXPECT_EQ(t.random, 3u);
  EXPECT_EQ(t.firstEvaluation, 0u);
  EXPECT_EQ(t.axis, (Vector3{0, 2, 0}));
  EXPECT_EQ(t.cycles[1], 4.0f);
  EXPECT_EQ(t.drawnAmplitudes[0], 5.0f);

  auto& r = static_cast<CameraRumbleEffect&>(*rumble);
  r.begin = 3;
  r.noise = 4;
  r.extraWord = 5;
  r.firstEvaluation = 0;
  r.phases[2] = 6.0f;
  std::unique_ptr<CameraOrientEffect> rumbleCopy(rumble->Clone());
  auto& q = static_cast<CameraRumbleEffect&>(*rumbleCopy);
  EXPECT_EQ(q.begin, 3u);
  EXPECT_EQ(q.noise, 4u);
  EXPECT_EQ(q.extraWord, 5u);
  EXPECT_EQ(q.firstEvaluation, 0u);
  EXPECT_EQ(q.phases[2], 6.0f);
}

TEST_F(CameraEffectTest, RumbleAndShakeNeedAPlayerATargetAndAKeyWithLength) {
  // Running, but with no target object, which tells a missing target apart from a missing state.
  TrackState empty = {.flags = TrackState::kRunning};
  struct Call {
    bool withPlayer;
    TrackState* state;
    f32 duration;
  } calls[] = {{false, &state, 1.0f},
               {true, nullptr, 1.0f},
               {true, &empty, 1.0f},
               {true, &state, 0.0f},
               {true, &state, -1.0f}};
  for (u32 kind : {2u, 3u}) {
    auto effect = MakeEffect(kind);
    for (const Call& c : calls) {
      // Makes the effect due to draw, so an unmoved cursor proves that Evaluate returned before
      // drawing. A call that drew and then gave up would use up random values and change what
      // later effects receive.
      effect->InitRuntime();
      Place(camera, Banked(0.3f), {1, 2, 3});
      const u32 cursor = mth::QuickRandom::cursor;
      effect->Evaluate(nullptr, c.withPlayer ? &player : nullptr, c.state, 0.0f, c.duration);
      EXPECT_EQ(mth::QuickRandom::cursor.load(), cursor) << kind;
      ExpectRotationNear(RotationOf(camera), Banked(0.3f), 0.0f);
      ExpectVectorNear(*camera->GetPosition(), {1, 2, 3}, 0.0f);
    }
  }
}

// A loading service that knows one object by key.
class AimObjects : public NullPreloader {
 public:
  // Other keys give null, so the resolving test passes only if the effect asks for exactly the key
  // it holds.
  void* ObjectOf(u32 key) override { return key == knownKey ? known : nullptr; }
  u32 knownKey = 0;
  void* known = nullptr;
};

TEST_F(CameraEffectTest, ResolvingTurnsTheAimKeyIntoTheObject) {
  AimObjects objects;
  objects.knownKey = 0x00300077;
  objects.known = MakeObject();
  loa::SetInterface(&objects);
  auto effect = MakeEffect(1);
  auto& o = static_cast<CameraOrientToEffect&>(*effect);
  o.aim = 0x00300077;
  // The aim field first holds a key; resolving looks it up in the loading service and leaves a
  // reference to the object that AimObject can return.
  o.ResolveReferences();
  EXPECT_EQ(o.AimObject(), objects.known);
  // Rumble and shake hold no objects.
  MakeEffect(2)->ResolveReferences();
  MakeEffect(3)->ResolveReferences();
  // The service is a local object registered globally, so it must be taken out before it goes out
  // of scope, or later tests would call into a destroyed one.
  loa::SetInterface(nullptr);
}

}  // namespace
