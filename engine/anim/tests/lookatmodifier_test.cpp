/*
 * Checks a modifier that turns an object's rotation rows towards a target object. Most tests build
 * it in memory, run one update and compare world-space rows with directions worked out by hand.
 * The loading tests instead put bytes in a fake file service and call the real loader, whose
 * stored target key becomes an object through a fake object lookup. Both fakes are installed for
 * the length of each test, so a file or object must be registered before the call that reads it.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/anim/lookatmodifier.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"
#include "tools/pack/packwriter.h"

namespace {

constexpr u32 kLookFileKey = 0x00300160;
constexpr u32 kLookTargetKey = 0x00200077;
constexpr u32 kLookFileType = 72;  // "LOO"

// Finds loaded objects by key.
class LookAtObjects : public NullPreloader {
 public:
  // A key that was never registered gives null, so a test chooses which targets can be found by
  // filling the map.
  void* ObjectOf(u32 key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  std::map<u32, void*> objects;
};

// A look-at data file: the data-file header, the common modifier header, the four bytes and
// the target key, in either byte order. tag 0: the look-at type's own.
std::vector<u8> LookAtFile(u8 state, u8 method, u8 axis, u8 spare, u32 target, bool big, u32 tag = 0,
                           size_t cut = 0) {
  std::vector<u8> body;
  // Appends the low size bytes of v in the chosen order: word(4, 2) gives 00 04 when big and 04 00
  // when little. The four settings bytes are inserted directly because single bytes have no order.
  auto word = [&](u32 v, u32 size) {
    for (u32 i = 0; i < size; ++i) body.push_back(static_cast<u8>(big ? v >> (8 * (size - 1 - i)) : v >> (8 * i)));
  };
  word(worldfile::kModifierHeaderMagic, 4);
  word(4, 2);
  word(0x3, 4);
  word(LookAtModifier::kType, 2);
  word(1, 2);
  word(0, 4);
  body.insert(body.end(), {state, method, axis, spare});
  word(target, 4);
  // Trims the body before the header is put on. The full body is 18 header bytes, 4 settings and 4
  // of key, 26 in all, so a cut of 2 leaves half of the target key.
  body.resize(body.size() - cut);
  return pack::WithDataFileHeader(tag ? tag : ResourceTypeTable::Entries()[kLookFileType].tag, 0, body, big);
}

// The tolerance is absolute and per component; passing 0 demands exact equality, which the tests
// use where nothing may have moved.
void ExpectLookNear(const mth::Vector3& a, const mth::Vector3& b, f32 tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

mth::Matrix44 LookTurn(const mth::Vector3& axis, f32 angle) {
  mth::Matrix44 m;
  m.FromAxisAngle(mth::Normalize(axis), angle);
  return m;
}

class LookAtFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    // The base fixture comes up first and goes down last, and the type table must be built before
    // a factory can be set in it.
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(LookAtModifier::kType, &LookAtModifier::CreatePrototype);
    big::SetInterface(&files);
    loa::SetInterface(&objects);
  }
  void TearDown() override {
    // Modifiers go first, while the type table and the two fake services are still in place.
    for (Modifier* m : m_Made) m->Destroy(1);
    EngineTypeTable::Destroy();
    big::SetInterface(nullptr);
    loa::SetInterface(nullptr);
    WorldObjectsFixture::TearDown();
  }
  // Attaches and configures only; the caller runs Update. State 1, the default, is the one that
  // turns the object, while state 2 leaves it alone.
  LookAtModifier* Aim(GameObject* o, GameObject* target, u8 method, u8 axis, u8 state = 1) {
    auto* look = Attach(o, new LookAtModifier);
    look->SetTarget(target);
    look->SetAim(state, method, axis);
    return look;
  }
  LookAtModifier* Load(GameObject* owner, u32 key) {
    // The owner travels in the slot as a 32-bit reference, and the loader takes the new modifier's
    // owner from there.
    loa::RequestSlot slot = {key, Keel::ToRef32(owner), nullptr, &LoadLookAtData};
    auto* look = static_cast<LookAtModifier*>(LoadLookAtData(&slot));
    // Loaded modifiers are not attached through the fixture, so they are listed here for TearDown
    // to destroy. A failed load adds nothing.
    if (look) m_Made.push_back(look);
    return look;
  }
  static mth::Vector3 Row(GameObject* o, int r) { return o->GetWorldTransform()->rotation.GetRow(r); }

  FakeBigFiles files;
  LookAtObjects objects;
  std::vector<Modifier*> m_Made;
};

TEST_F(LookAtFixture, AxisZeroTurnsXToTheTargetAboutTheKeptZ) {
  GameObject* o = MakeObject();
  Aim(o, MakeObject({0.0f, 5.0f, 0.0f}), 0, 0)->Update();
  ExpectLookNear(Row(o, 0), {0, 1, 0});
  // The remaining row is kept Z cross aimed X: (0,0,1) x (0,1,0) = (-1,0,0).
  ExpectLookNear(Row(o, 1), {-1, 0, 0});
  ExpectLookNear(Row(o, 2), {0, 0, 1});
  GameObject* away = MakeObject();
  Aim(away, MakeObject({0.0f, 5.0f, 0.0f}), 0, 3)->Update();
  ExpectLookNear(Row(away, 0), {0, -1, 0});
}

// Which row aims along the direction to the target (or away from it), and which stays.
struct LookAimCase {
  u8 method;
  u8 axis;
  mth::Vector3 target;
  int aimed;
  f32 sign;
  int kept;  // -1: none
};

TEST_F(LookAtFixture, EachAxisAndMethodAimsItsRow) {
  // Both have length 5, so the aimed row should be 0.6 and 0.8 in two components. Each is
  // perpendicular to the row its method 0 cases keep, so that row can stay exactly as it was.
  const mth::Vector3 inXY = {3, 4, 0}, inXZ = {3, 0, 4};
  // Method 0 aims row axis % 3 and method 1 aims row (axis + 2) % 3; axes 3 to 5 aim the same rows
  // as 0 to 2 but away from the target. For example, method 1 with axis 4 gives row 0 with sign
  // -1. Method 0 with axes 0 and 3 is covered by the test above.
  const LookAimCase cases[] = {
      {0, 1, inXY, 1, 1.0f, 2},  {0, 2, inXZ, 2, 1.0f, 1},  {0, 4, inXY, 1, -1.0f, 2},
      {0, 5, inXZ, 2, -1.0f, 1}, {1, 0, inXY, 2, 1.0f, -1}, {1, 1, inXY, 0, 1.0f, -1},
      {1, 2, inXY, 1, 1.0f, -1}, {1, 3, inXY, 2, -1.0f, -1}, {1, 4, inXY, 0, -1.0f, -1},
      {1, 5, inXY, 1, -1.0f, -1},
  };
  for (const LookAimCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << int(c.method) << " axis " << int(c.axis));
    GameObject* o = MakeObject({1, 1, 1});
    // The object stands off the origin, so the expected direction only comes out if its own
    // position is subtracted from the target's.
    GameObject* target = MakeObject(mth::Vector3{1, 1, 1} + c.target);
    Aim(o, target, c.method, c.axis)->Update();
    ExpectLookNear(Row(o, c.aimed), mth::Normalize(c.target) * c.sign);
    if (c.kept >= 0) ExpectLookNear(Row(o, c.kept), c.kept == 2 ? mth::Vector3{0, 0, 1} : mth::Vector3{0, 1, 0});
    // The three rows stay a right-handed orthonormal basis.
    EXPECT_NEAR(mth::Dot(mth::Cross(Row(o, 0), Row(o, 1)), Row(o, 2)), 1.0f, 1e-5f);
    ExpectLookNear(o->GetWorldTransform()->position, {1, 1, 1}, 0.0f);
  }
}

TEST_F(LookAtFixture, DegenerateSwitchedOffOrTargetlessAimsLeaveOrZeroTheRows) {
  // A target straight along the kept axis: the cross product vanishes.
  GameObject* o = MakeObject();
  Aim(o, MakeObject({0, 0, 5}), 0, 0)->Update();
  // Row 1 is the cross product of two parallel vectors, and row 0 is built from it, so both end up
  // exactly zero instead of keeping their old values.
  ExpectLookNear(Row(o, 1), {0, 0, 0}, 0.0f);
  ExpectLookNear(Row(o, 0), {0, 0, 0}, 0.0f);

  // A tilted start makes all three rows differ from the identity, so a modifier that reset the
  // rows instead of leaving them would be noticed.
  const mth::Matrix44 turned = LookTurn({1, 1, 0}, 0.6f);
  GameObject* off = MakeObject();
  GameObject* lonely = MakeObject();
  GameObject* self = MakeObject();
  for (GameObject* g : {off, lonely, self}) g->SetGlobalRotation(turned, true, true);
  Aim(off, MakeObject({0, 5, 0}), 0, 0, 2)->Update();
  Aim(lonely, nullptr, 0, 0)->Update();
  // Aiming at itself gives a zero-length direction, which must leave the rows as they were.
  Aim(self, self, 1, 0)->Update();
  for (GameObject* g : {off, lonely, self})
    for (int r = 0; r < 3; ++r) ExpectLookNear(Row(g, r), turned.GetRow(r));
}

TEST_F(LookAtFixture, WithAFatherTheAimHoldsAfterTheFatherTurns) {
  GameObject* father = MakeObject({1, 1, 0});
  father->SetGlobalRotation(LookTurn({0, 0, 1}, 0.5f), true, true);
  GameObject* child = MakeObject();
  ASSERT_TRUE(child->CreateLink(father, father));
  child->SetLocalPosition({2, 0, 0});
  GameObject* target = MakeObject({-4, 6, 0});
  LookAtModifier* look = Aim(child, target, 0, 0);
  // The first pass sets the father's starting rotation again, the second turns it to 1.4 radians.
  // That also swings the child to a new place, so the expected direction is taken afresh from its
  // current position.
  for (f32 turn : {0.0f, 0.9f}) {
    SCOPED_TRACE(turn);
    father->SetGlobalRotation(LookTurn({0, 0, 1}, 0.5f + turn), true, true);
    look->Update();
    const mth::Vector3 from = child->GetWorldTransform()->position;
    ExpectLookNear(Row(child, 0), mth::Normalize(target->GetWorldTransform()->position - from));
    // All positions lie in the plane z = 0 and the father turns about Z, so the kept row stays on
    // the world Z axis.
    ExpectLookNear(Row(child, 2), {0, 0, 1});
  }
}

TEST_F(LookAtFixture, LoadsInBothByteOrdersResolvesDuplicatesAndFollowsReplacements) {
  GameObject* target = MakeObject({0, 5, 0});
  objects.objects[kLookTargetKey] = target;
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // Four different byte values, so fields read in the wrong order would show up. The same key is
    // overwritten on each pass.
    files.files[kLookFileKey] = LookAtFile(2, 1, 4, 0x7E, kLookTargetKey, big);
    GameObject* o = MakeObject();
    LookAtModifier* look = Load(o, kLookFileKey);
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->OwnerObject(), o);
    EXPECT_EQ(look->typeIndex, LookAtModifier::kType);
    EXPECT_EQ(look->GetState(), 2);
    EXPECT_EQ(look->GetMethod(), 1);
    EXPECT_EQ(look->GetAxis(), 4);
    EXPECT_EQ(look->GetSpare(), 0x7E);
    // Loading leaves the raw key in place; PostLoadResolve then exchanges it for the object
    // registered under that key.
    EXPECT_EQ(look->GetTargetWord(), kLookTargetKey);
    look->PostLoadResolve();
    EXPECT_EQ(look->GetTarget(), target);
    // State 2 loads normally and turns nothing.
    look->Update();
    ExpectLookNear(Row(o, 0), {1, 0, 0}, 0.0f);

    GameObject* other = MakeObject();
    // The duplicate is made after resolution and carries the resolved target over, along with the
    // four bytes, but belongs to the new owner.
    auto* copy = static_cast<LookAtModifier*>(look->Duplicate(other, 0, nullptr));
    ASSERT_NE(copy, nullptr);
    m_Made.push_back(copy);
    EXPECT_EQ(copy->OwnerObject(), other);
    EXPECT_EQ(copy->GetTarget(), target);
    EXPECT_EQ((std::vector<u8>{copy->GetState(), copy->GetMethod(), copy->GetAxis(), copy->GetSpare()}),
              (std::vector<u8>{2, 1, 4, 0x7E}));
    GameObject* stand = MakeObject();
    copy->OnHierarchyChanged(o, stand);  // not the target: kept
    EXPECT_EQ(copy->GetTarget(), target);
    // Only when the first argument is the current target does the second take its place.
    copy->OnHierarchyChanged(target, stand);
    EXPECT_EQ(copy->GetTarget(), stand);
  }
  // The type's load request reads the same file.
  Modifier* prototype = EngineTypeTable::GetPrototype(LookAtModifier::kType);
  ASSERT_NE(dynamic_cast<LookAtModifier*>(prototype), nullptr);
  void* slot = nullptr;
  // Reads the big-endian file left by the last pass, and hands the modifier back through the slot.
  EXPECT_TRUE(prototype->RequestLoad(MakeObject(), kLookFileKey, &slot, nullptr));
  ASSERT_NE(slot, nullptr);
  m_Made.push_back(static_cast<Modifier*>(slot));
}

TEST_F(LookAtFixture, AFileThatFailsGivesNoModifier) {
  const u32 otherTag = ResourceTypeTable::Entries()[kLookFileType + 1].tag;
  files.files[kLookFileKey] = LookAtFile(1, 0, 0, 0, kLookTargetKey, false, otherTag);  // another type
  files.files[kLookFileKey + 1] = LookAtFile(1, 0, 0, 0, kLookTargetKey, false, 0, 2);   // ends in the key
  GameObject* o = MakeObject();
  // The third key has no file at all.
  for (u32 key : {kLookFileKey, kLookFileKey + 1, kLookFileKey + 2}) EXPECT_EQ(Load(o, key), nullptr) << key;
  // Each file that was opened must also be released when loading fails partway.
  EXPECT_EQ(files.opened, files.released);
}

}  // namespace
