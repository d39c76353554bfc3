// The physics-object type over the real physics library and the world's objects: its data
// files in both byte orders (written by the pack tool), Create's default box, duplicates,
// the world membership, the hierarchy of bodies and blends, and a crate that falls onto a
// ground and rests there.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tbllibrary.h"
#include "engine/anim/tblmodifier.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/phy/phylibrary.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/world.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/objectfilter.h"
#include "engine/world/scriptlibs/scriptlibray.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "keel/memory/ref32.h"
#include "engine/types/physics/phy/tests/phytypefixture.h"
#include "tools/pack/physhapewriter.h"
#include "tools/pack/skeletondatawriter.h"

namespace {

// A skeleton whose bone ids are their indices plus 100.
class PhyTestSkeleton : public SklModifierBase {
 public:
  bool HoldsSkeletonData() const override { return true; }
  // Ids 100 to 109 map to indices 0 to 9, so 103 gives 3. Any other id, 0 included, gives -1, the
  // answer for a bone that is not there.
  s32 FindBoneIndex(u32 id) const override { return id >= 100 && id < 110 ? static_cast<s32>(id - 100) : -1; }
};

// The same source goes through the writer and the loader once for each version and byte order. A
// value that the version's file does not carry must come back as the modifier's default and not as
// what the source asked for.
TEST_F(PhyType, FilesOfEveryVersionRule) {
  struct Case {
    u32 version;
    bool settings;  // the group settings are stored
  };
  for (const Case& c : {Case{2, false}, Case{10, false}, Case{14, false}, Case{34, false}, Case{56, true}}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << c.version << (big ? " big-endian" : " little-endian"));
      pack::PhyObjectSource source;
      source.version = c.version;
      source.bigEndian = big;
      source.impactThreshold = 2.0f;
      source.movingSpeed = 0.7f;
      source.connectivityPeriod = 4.0f;
      source.optionWord = 9;
      // Index 1 names the second of the two bodies set below, so the entry lies inside the list
      // when the settings are stored.
      source.trackedBodies = {1};
      source.bodies = {PhyTestBox(1, 0.5f), PhyTestBox(0, 2.0f)};
      PhyModifier* phy = Load(MakeObject(), source);
      ASSERT_NE(nullptr, phy);
      EXPECT_EQ(c.version, phy->dataVersion);
      ASSERT_EQ(2u, phy->GetBodyCount());
      EXPECT_EQ(PhyBody::kDynamic, phy->GetBody(0)->GetKind());
      EXPECT_EQ(1u, phy->GetBody(1)->GetShapeCount());
      // The source asks for 2.0 in each round. Versions without the stored settings must still
      // show the default 1.0, and the same holds for the moving speed and the connectivity period.
      EXPECT_EQ(c.settings ? 2.0f : 1.0f, phy->m_impactThreshold);
      EXPECT_EQ(c.settings ? 0.7f : 0.3f, phy->m_movingSpeed);
      EXPECT_EQ(0.2f, phy->m_movingHysteresis);
      EXPECT_EQ(0.5f, phy->m_reportHoldTime);
      EXPECT_EQ(0u, phy->m_playsMotionSounds);
      EXPECT_EQ(0u, phy->m_impactInterruptsRolling);
      EXPECT_EQ(c.settings ? 4.0f : -1.0f, phy->m_connectivityPeriod);
      EXPECT_EQ(c.settings ? 1u : 0u, phy->m_trackedBodies.Count());
      // The option word has its own threshold, apart from the group settings: version 34 expects
      // the stored 9 although its settings stay at their defaults, while 2, 10 and 14 expect the
      // default 1.
      EXPECT_EQ(c.version >= 23 ? 9u : 1u, phy->m_optionWord);
      EXPECT_EQ(nullptr, phy->GetLibrary());
    }
  }
}

// Three kinds of bad file must each give null and not a half-filled modifier: an unknown body
// kind, an unknown shape kind, and a file that ends too early.
TEST_F(PhyType, FilesThatCannotBeReadAreRefused) {
  pack::PhyObjectSource bodyKind;
  bodyKind.bodies = {PhyTestBox(6, 0.5f)};
  EXPECT_EQ(nullptr, Load(MakeObject(), bodyKind));
  pack::PhyObjectSource shapeKind;
  shapeKind.bodies = {PhyTestBox(1, 0.5f)};
  // The body itself has the valid kind 1, so the refusal can come from the shape's kind alone.
  shapeKind.bodies[0].shapes[0].kind = 5;
  EXPECT_EQ(nullptr, Load(MakeObject(), shapeKind));
  pack::PhyObjectSource cut;
  cut.bodies = {PhyTestBox(1, 0.5f)};
  std::vector<u8> file = pack::WritePhyObjectFile(cut);
  // The fixture's Load takes a source and not bytes, so the cut file is written here, put under
  // the key by hand and passed to the loader through a request slot. Losing the last 6 bytes makes
  // the data end before the reader is done.
  file.resize(file.size() - 6);
  m_Files.files[kPhyFileKey] = file;
  loa::RequestSlot slot = {kPhyFileKey, Keel::ToRef32(MakeObject()), nullptr, &LoadPhyObject};
  EXPECT_EQ(nullptr, LoadPhyObject(&slot));
}

TEST_F(PhyType, CreateGivesOneDynamicUnitBoxInGroupOne) {
  GameObject* object = MakeObject({1.0f, 2.0f, 3.0f});
  PhyModifier prototype;
  // Create is called on a stack prototype that belongs to no object. The modifier it returns is a
  // separate one, made for the object passed in.
  auto* phy = static_cast<PhyModifier*>(prototype.Create(object, nullptr));
  ASSERT_NE(nullptr, phy);
  m_Made.push_back(phy);
  ASSERT_EQ(1u, phy->GetBodyCount());
  PhyBody* body = phy->GetBody(0);
  EXPECT_EQ(PhyBody::kDynamic, body->GetKind());
  ASSERT_EQ(1u, body->GetShapeCount());
  auto* box = static_cast<PhyBoxShape*>(body->GetShape(0));
  EXPECT_EQ(0.5f, box->halfExtents.x);
  // Row 3 of a matrix holds the translation, so this says the default box is centred on its body
  // along z.
  EXPECT_EQ(0.0f, box->m_transformInBody.m[3][2]);
  EXPECT_EQ(1u, box->m_collisionGroup);
  EXPECT_TRUE(box->HasValidHandle());
  ASSERT_NE(nullptr, body->GetPhysicsBody());
  // The physics body starts at the object's place: z is 3, as in the position given to MakeObject.
  EXPECT_EQ(3.0f, body->GetPhysicsBody()->GetTransform().m[3][2]);
  EXPECT_TRUE(phy->GetBodyGroup()->IsInWorld());
  // The service's lookups lead from the group back to the modifier; other modifiers and no
  // group answer none.
  PhyModifier::InstallPhysicsLookups();
  EXPECT_EQ(phy, physics::GetGroupPhysicsObject(phy->GetBodyGroup()));
  EXPECT_EQ(nullptr, physics::GetGroupPhysicsObject(nullptr));
}

// A copy must not share the original's body group, or moving or removing one would act on the
// other. It must also be in the world at once, without a separate placing step.
TEST_F(PhyType, ADuplicateIsActiveWithItsOwnGroup) {
  pack::PhyObjectSource source;
  source.bodies = {PhyTestBox(1, 0.5f), PhyTestBox(1, 0.25f)};
  PhyModifier* phy = Place(MakeObject(), source);
  ASSERT_NE(nullptr, phy);
  auto* copy = static_cast<PhyModifier*>(phy->Duplicate(MakeObject(), 0, nullptr));
  ASSERT_NE(nullptr, copy);
  m_Made.push_back(copy);
  ASSERT_EQ(2u, copy->GetBodyCount());
  EXPECT_NE(phy->GetBodyGroup(), copy->GetBodyGroup());
  EXPECT_TRUE(copy->GetBodyGroup()->IsInWorld());
  // The second body is checked because it shows that the bodies after the first also joined the
  // copy's group and not the original's.
  EXPECT_EQ(copy->GetBodyGroup(), copy->GetBody(1)->GetPhysicsBody()->GetGroup());
  // The two source boxes differ in size, so 0.25 at index 1 shows that the shapes were copied and
  // that the body order was kept.
  EXPECT_EQ(0.25f, static_cast<PhyBoxShape*>(copy->GetBody(1)->GetShape(0))->halfExtents.x);
}

TEST_F(PhyType, PrimitivesAreNotRayCastAndOutOfWorldObjectsStayOut) {
  pack::PhyObjectSource source;
  source.bodies = {PhyTestBox(1, 0.5f)};
  PhyModifier* phy = Place(MakeObject(), source);
  ASSERT_NE(nullptr, phy);
  RayQuery query = {};
  query.length = 10.0f;
  // The ray starts at z 5 and runs 10 units down, right through the box around the object's place.
  // The count of 0 therefore comes from the box being a primitive, not from a miss.
  mth::Vector3 origin = {0.0f, 0.0f, 5.0f}, direction = {0.0f, 0.0f, -1.0f};
  EXPECT_EQ(0u, phy->RayCast(&origin, &direction, &query, nullptr));

  GameObject* outside = MakeObject();
  // The flag has to be set before Place, because what is checked is that placing leaves the group
  // out of the world. The modifier itself is still made.
  outside->statusFlags |= PhyModifier::kObjectOutOfWorld;
  PhyModifier* kept = Place(outside, source);
  ASSERT_NE(nullptr, kept);
  EXPECT_FALSE(kept->GetBodyGroup()->IsInWorld());
}

TEST_F(PhyType, ApplyingOffStopsSleepingBodies) {
  pack::PhyObjectSource source;
  source.bodies = {PhyTestBox(1, 0.5f)};
  PhyModifier* phy = Place(MakeObject(), source);
  ASSERT_NE(nullptr, phy);
  physics::Body* body = phy->GetBody(0)->GetPhysicsBody();
  // The body is given a velocity first, so the apply state changes on a body that is in motion.
  body->SetLinearVelocity({1.0f, 0.0f, 0.0f}, true);
  phy->OnApplyStateChanged(false, false);
  // The apply state is mirrored in a flag on the physics body. Switching it off clears the flag,
  // and switching it on below must set it again.
  EXPECT_EQ(0u, body->GetFlags() & physics::Body::kFlagOwnerApplying);
  phy->OnApplyStateChanged(true, false);
  EXPECT_NE(0u, body->GetFlags() & physics::Body::kFlagOwnerApplying);
}

TEST_F(PhyType, SortingKeepsEqualKeysAndRenumbers) {
  GameObject* object = MakeObject();
  // The skeleton is attached before the load, so FindSkeleton below has one to find on this
  // object.
  Attach(object, new PhyTestSkeleton);
  pack::PhyObjectSource source;
  // Bodies on bones 3, none, 1, none, 1: sorted 1 (third), 1 (fifth), 3, then the others?
  // No: keys -2 come first, equal keys keep their order.
  const u32 bones[] = {103, 0, 101, 0, 101};
  for (u32 i = 0; i < 5; ++i) {
    pack::PhyBodySourceRecord body = PhyTestBox(1, 0.1f * static_cast<f32>(i + 1));
    // Target mode 1 ties the body to the bone named by its id, and 0 leaves it without a bone.
    body.targetMode = bones[i] ? 1 : 0;
    body.boneId = bones[i];
    source.bodies.push_back(body);
  }
  source.bodies[0].children = {2};
  source.bodies[2].parent = 0;
  PhyModifier* phy = Load(object, source);
  ASSERT_NE(nullptr, phy);
  // The object is loaded but not placed here, so the skeleton has to be looked up by hand. The
  // sort keys come from its bone indices, which is why this goes before SortBodies.
  phy->FindSkeleton();
  phy->SortBodies();
  // The keys are 3, -2, 1, -2, 1, so the old bodies 1, 3, 2, 4, 0 now stand in this order. Their
  // half sizes, 0.1 times the old index plus one, tell them apart.
  const f32 wantHalves[] = {0.2f, 0.4f, 0.3f, 0.5f, 0.1f};
  for (u32 i = 0; i < 5; ++i)
    EXPECT_FLOAT_EQ(wantHalves[i], static_cast<PhyBoxShape*>(phy->GetBody(i)->GetShape(0))->halfExtents.x) << i;
  // The old body 2 (now 2) keeps its parent, the old body 0 (now 4).
  EXPECT_EQ(4, phy->GetBody(2)->m_parentIndex);
  // The link is renumbered from both ends: the old body 0 moved to index 4, and its child list
  // still names the old body 2, which happens to keep its index.
  ASSERT_EQ(1u, phy->GetBody(4)->m_children.Count());
  EXPECT_EQ(2u, phy->GetBody(4)->m_children[0]);
  // All keys -2: the order stays.
  pack::PhyObjectSource plain;
  plain.bodies = {PhyTestBox(1, 0.1f), PhyTestBox(1, 0.2f), PhyTestBox(1, 0.3f)};
  PhyModifier* flat = Load(object, plain);
  ASSERT_NE(nullptr, flat);
  // This modifier sits on the same object, so a skeleton is there. The keys are equal because its
  // bodies name no bone.
  flat->FindSkeleton();
  flat->SortBodies();
  for (u32 i = 0; i < 3; ++i)
    EXPECT_FLOAT_EQ(0.1f * static_cast<f32>(i + 1), static_cast<PhyBoxShape*>(flat->GetBody(i)->GetShape(0))->halfExtents.x);
}

TEST_F(PhyType, RemovingABodyHandsItsChildrenToItsParent) {
  pack::PhyObjectSource source;
  for (u32 i = 0; i < 4; ++i) source.bodies.push_back(PhyTestBox(1, 0.1f * static_cast<f32>(i + 1)));
  // 0 <- 1 <- {2, 3}
  source.bodies[0].children = {1};
  // Links are stored on both sides, as a parent index in the child and as a child list in the
  // parent, so a removal has to mend both.
  source.bodies[1].parent = 0;
  source.bodies[1].children = {2, 3, 9};  // 9 lies outside the list
  source.bodies[2].parent = 1;
  source.bodies[3].parent = 1;
  // Body 1 is about to be removed and body 3 will move down, so the list covers a dropped entry
  // and a renumbered one.
  source.trackedBodies = {1, 3};
  PhyModifier* phy = Load(MakeObject(), source);
  ASSERT_NE(nullptr, phy);
  phy->RemoveBody(1);
  ASSERT_EQ(3u, phy->GetBodyCount());
  // The old bodies 2 and 3 are now 1 and 2. Both take over the removed body's parent, 0, whose own
  // index does not change.
  EXPECT_EQ(0, phy->GetBody(1)->m_parentIndex);
  EXPECT_EQ(0, phy->GetBody(2)->m_parentIndex);
  // Body 0 loses its entry for the removed body and gains the two children under their new indices
  // 1 and 2. The entry 9, which names no body, is not handed on.
  ASSERT_EQ(2u, phy->GetBody(0)->m_children.Count());
  EXPECT_EQ(1u, phy->GetBody(0)->m_children[0]);
  EXPECT_EQ(2u, phy->GetBody(0)->m_children[1]);
  ASSERT_EQ(1u, phy->m_trackedBodies.Count());
  // The tracked entry 1 went with its body, and 3 became 2 because the list closed up by one.
  EXPECT_EQ(2u, phy->m_trackedBodies[0]);
}

TEST_F(PhyType, ABodyNamingItselfAsParentAndChildIsRemovedAndItsChildrenLoseTheirParent) {
  pack::PhyObjectSource source;
  for (u32 i = 0; i < 2; ++i) source.bodies.push_back(PhyTestBox(1, 0.5f));
  source.bodies[0].parent = 0;
  // The body names itself twice, so handing children to the parent would mean adding to the very
  // lists that are being emptied.
  source.bodies[0].children = {0, 1, 0};
  source.bodies[1].parent = 0;
  PhyModifier* phy = Load(MakeObject(), source);
  ASSERT_NE(nullptr, phy);
  phy->RemoveBody(0);
  ASSERT_EQ(1u, phy->GetBodyCount());
  // The former body 1 now has index 0. Had it kept parent 0 it would name itself, so it must end
  // with no parent, which is -1.
  EXPECT_EQ(-1, phy->GetBody(0)->m_parentIndex);
  phy->Clear();
  EXPECT_EQ(0u, phy->GetBodyCount());
}

TEST_F(PhyType, BlendsEndWhereTheyShould) {
  pack::PhyObjectSource source;
  source.bodies = {PhyTestBox(2, 0.5f)};
  PhyModifier* phy = Place(MakeObject(), source);
  ASSERT_NE(nullptr, phy);
  PhyBody* body = phy->GetBody(0);
  physics::World* world = body->ListWorld();
  ASSERT_NE(nullptr, world);
  // The argument is the progress per second: at 2.0 a step of 0.25 s adds 0.5, so the second such
  // step reaches 1.
  body->StartPoseBlend(2.0f);
  EXPECT_TRUE(body->IsBlending());
  body->UpdateBlend(0.25f);
  // Mode 0 is a running pose blend, 1 a running motor blend, and -1 stands for none.
  EXPECT_EQ(0, body->m_blendMode);
  body->UpdateBlend(0.25f);  // progress reaches 1
  EXPECT_EQ(-1, body->m_blendMode);
  EXPECT_FALSE(body->IsBlending());
  body->StartPoseBlend(2.0f);
  // One step of 0.5 s covers the whole blend, so it must also end when progress goes from 0 to 1
  // in a single update.
  body->UpdateBlend(0.5f);
  EXPECT_EQ(-1, body->m_blendMode);
  body->StartMotorBlend(1.0f, -0.5f);
  body->UpdateBlend(0.25f);
  EXPECT_EQ(1, body->m_blendMode);
  body->UpdateBlend(0.5f);
  EXPECT_EQ(-1, body->m_blendMode);
  // The end of a motor blend also puts the target back to -1, so no old target is left behind.
  EXPECT_EQ(-1.0f, body->m_blendTarget);
}

TEST_F(PhyType, AFollowingDynamicBodyTeleportsOnlyBeyondTheTolerance) {
  pack::PhyObjectSource source;
  source.bodies = {PhyTestBox(1, 0.5f)};
  GameObject* object = MakeObject();
  PhyModifier* phy = Place(object, source);
  ASSERT_NE(nullptr, phy);
  physics::Body* body = phy->GetBody(0)->GetPhysicsBody();
  // The offset of 0.00005 is below the tolerance, so the body must keep exactly its old place.
  // Such small differences would otherwise teleport a simulated body each step.
  object->SetGlobalPosition({0.00005f, 0.0f, 0.0f}, true, true);
  phy->PreStep(1.0f / 60.0f);
  EXPECT_EQ(0.0f, body->GetTransform().m[3][0]);
  object->SetGlobalPosition({0.001f, 0.0f, 0.0f}, true, true);
  phy->PreStep(1.0f / 60.0f);
  // The second offset, 0.001, is beyond the tolerance. The body is then set onto the object's
  // position and not moved part of the way.
  EXPECT_FLOAT_EQ(0.001f, body->GetTransform().m[3][0]);
}

TEST_F(PhyType, AnObjectTableBringsTheBodiesOfItsLinkedObjectsToThem) {
  // The table reaches the physics through a static function pointer, which outlives this test. It
  // is therefore set here and put back to null at the end.
  TblObjectTable::SetPhysicsSync(&PhyModifier::SyncBodiesToObject);
  pack::PhyObjectSource source;
  source.bodies = {PhyTestBox(0, 0.5f), PhyTestBox(0, 0.25f)};
  GameObject* linked = MakeObject();
  PhyModifier* phy = Place(linked, source);
  ASSERT_NE(nullptr, phy);
  ASSERT_EQ(2u, phy->GetBodyCount());
  auto* table = Attach(MakeObject(), new TblObjectTable);
  table->Reinit();
  table->CreateLink(0x100, linked);
  linked->SetGlobalPosition({3.0f, -2.0f, 7.0f}, true, true);
  // Moving the object does not move its bodies by itself. This check makes sure that the change
  // seen below comes from the table's update.
  for (u32 b = 0; b < 2; ++b) EXPECT_EQ(0.0f, phy->GetBody(b)->GetPhysicsBody()->GetTransform().m[3][0]);
  TBL_UpdatePhysicsPosition(table);
  for (u32 b = 0; b < 2; ++b) {
    const mth::Matrix44& world = phy->GetBody(b)->GetPhysicsBody()->GetTransform();
    EXPECT_EQ(3.0f, world.m[3][0]) << b;
    EXPECT_EQ(-2.0f, world.m[3][1]) << b;
    EXPECT_EQ(7.0f, world.m[3][2]) << b;
  }
  table->ClearLinks();
  TblObjectTable::SetPhysicsSync(nullptr);
}

// Bones with ids 0x100, 0x200, 0x300 in a chain along z, one unit apart (the first at the
// object's origin), bodies on bones 2, 1, 0 (listed child first), each the parent of the
// next listed.
class PhyBones : public PhyType {
 protected:
  static constexpr u32 kSkeletonKey = 0x00400020;
  // Writes the chain as a skeleton file into the fake files and loads it back by key, so the tests
  // use a real skeleton and not a stub. The skeleton must be attached before the bodies are
  // placed, since they look their bones up in it.
  SklModifier* AddChain(GameObject* object) {
    pack::SkeletonDataWriter writer(SkeletonData::kCurrentVersion);
    for (u32 i = 0; i < 3; ++i) {
      pack::SkeletonDataBoneSource bone;
      bone.translation = {0.0f, 0.0f, i ? 1.0f : 0.0f};
      // The father is the index before, so bone 0 gets -1 and is the root. With its offset of 0 it
      // lies at the object's origin.
      bone.father = static_cast<s32>(i) - 1;
      bone.id = 0x100 * (i + 1);
      writer.AddBone(bone);
    }
    m_Files.files[kSkeletonKey] = writer.Write();
    auto* skeleton = Attach(object, new SklModifier);
    skeleton->SetSkeletonData(SkeletonData::Load(kSkeletonKey));
    EXPECT_EQ(3u, skeleton->GetBoneCount());
    return skeleton;
  }
  static pack::PhyBodySourceRecord OnBone(u32 kind, u32 boneId) {
    pack::PhyBodySourceRecord body = PhyTestBox(kind, 0.2f);
    body.targetMode = 1;
    body.boneId = boneId;
    return body;
  }
  // Builds a rigid transform from a turn and a place. The axis is normalized here, so callers may
  // pass one such as {0, 1, 1}.
  static mth::Matrix44 Turned(const mth::Vector3& axis, f32 angle, const mth::Vector3& at) {
    mth::Matrix44 m;
    m.FromAxisAngle(mth::Normalize(axis), angle);
    m.SetRow(3, at, 1.0f);
    return m;
  }
  static void ExpectNear(const mth::Matrix44& want, const mth::Matrix44& got, const char* what) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(want.m[r][c], got.m[r][c], 1e-4f) << what << " row " << r << " column " << c;
  }
};

TEST_F(PhyBones, BodiesOnAChainWriteBackParentBeforeChild) {
  GameObject* object = MakeObject({2.0f, -1.0f, 3.0f});
  SklModifier* skeleton = AddChain(object);
  pack::PhyObjectSource source;
  source.bodies = {OnBone(1, 0x300), OnBone(1, 0x200), OnBone(1, 0x100)};
  // These indices refer to the listed order, child first. The sort reverses that order and must
  // turn each link with it.
  source.bodies[0].parent = 1;
  source.bodies[1].children = {0};
  source.bodies[1].parent = 2;
  source.bodies[2].children = {1};
  PhyModifier* phy = Place(object, source);
  ASSERT_NE(nullptr, phy);
  // Sorted by bone (the skeleton is known once the object is placed): the root's body
  // first, the parent links renumbered.
  phy->SortBodies();
  ASSERT_EQ(3u, phy->GetBodyCount());
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(0x100u * (i + 1), phy->GetBody(i)->m_boneId);
    EXPECT_EQ(static_cast<s32>(i) - 1, phy->GetBody(i)->m_parentIndex);
  }
  // The bodies start at their bones.
  const mth::Matrix44 start = phy->GetBody(2)->GetPhysicsBody()->GetTransform();
  // The object stands at z 3 and bone 2 lies two unit bones further up, which gives 5.
  EXPECT_NEAR(5.0f, start.m[3][2], 1e-5f);
  // Each body's bone-relative pose is one unit up its parent's z.
  EXPECT_NEAR(1.0f, phy->GetBody(2)->GetBonePoseRelativeToParent().m[3][2], 1e-5f);
  EXPECT_NEAR(0.0f, phy->GetBody(0)->GetBonePoseRelativeToParent().m[3][2], 1e-5f);
  // The simulation moved every body; the write-back brings each bone to its body in the
  // world, which holds for a child only when its father was written first.
  const mth::Matrix44 moved[3] = {Turned({1.0f, 0.0f, 0.0f}, 0.4f, {2.5f, -1.0f, 3.0f}),
                                  Turned({0.0f, 1.0f, 1.0f}, -0.7f, {2.0f, 0.5f, 3.5f}),
                                  Turned({1.0f, 1.0f, 0.0f}, 1.1f, {1.0f, 1.0f, 4.0f})};
  // The transforms are set straight on the physics bodies, in place of a simulation step. Each has
  // its own turn and place, so a mix-up of bodies or a wrong parent space would show.
  for (u32 i = 0; i < 3; ++i) phy->GetBody(i)->GetPhysicsBody()->SetTransform(moved[i]);
  // The pose has to be current before the write-back, or the check after it could not show that
  // PostFrame made it stale.
  ASSERT_TRUE(skeleton->IsPoseCurrent());
  phy->PostFrame();
  // The local pose was written: the owner-space pose is computed again on demand.
  EXPECT_FALSE(skeleton->IsPoseCurrent());
  const char* names[3] = {"bone 0", "bone 1", "bone 2"};
  for (s32 i = 0; i < 3; ++i) {
    mth::Matrix44 world;
    // Asking for the global matrix rebuilds the pose from the local matrices just written. A bone
    // matches its body only if its local matrix was worked out against its father's new place.
    skeleton->GetBoneGlobalMatrix(i, world);
    ExpectNear(moved[i], world, names[i]);
  }
  // The object itself stays where it was.
  EXPECT_EQ(2.0f, object->GetWorldTransform()->position.x);
}

TEST_F(PhyBones, IntermediateBonesTakeTheirReferencePose) {
  GameObject* object = MakeObject();
  SklModifier* skeleton = AddChain(object);
  pack::PhyObjectSource source;
  // The bodies sit on bones 0 and 2, which leaves bone 1 between them without a body.
  source.bodies = {OnBone(2, 0x100), OnBone(2, 0x300)};
  source.bodies[0].children = {1};
  source.bodies[1].parent = 0;
  PhyModifier* phy = Place(object, source);
  ASSERT_NE(nullptr, phy);
  const mth::Matrix44 bent = Turned({0.0f, 0.0f, 1.0f}, 0.5f, {0.3f, 0.0f, 2.0f});
  const mth::Matrix44 own = Turned({1.0f, 0.0f, 0.0f}, 0.2f, {0.0f, 0.0f, 1.5f});
  // Each bone is first moved off its reference pose, so that a reset, or the lack of one, can be
  // seen.
  skeleton->SetBoneMatrix(0, own);
  skeleton->SetBoneMatrix(1, bent);
  skeleton->SetBoneMatrix(2, own);
  // The root's body has no parent body: nothing.
  phy->GetBody(0)->ResetIntermediateBones();
  ExpectNear(bent, skeleton->GetBoneLocalMatrix(1), "root body");
  // Bone 1 lies between the bodies' bones: its reference pose; the bodies' own bones keep theirs.
  phy->GetBody(1)->ResetIntermediateBones();
  ExpectNear(skeleton->GetSkeletonData()->GetLocalBindPose()[1], skeleton->GetBoneLocalMatrix(1), "bone 1");
  ExpectNear(own, skeleton->GetBoneLocalMatrix(0), "bone 0");
  ExpectNear(own, skeleton->GetBoneLocalMatrix(2), "bone 2");
  // A parent body whose bone is not an ancestor, and one outside the list, reset nothing.
  skeleton->SetBoneMatrix(1, bent);
  // The list has two bodies, so parent index 7 must be caught before it is used to fetch one.
  phy->GetBody(1)->m_parentIndex = 7;
  phy->GetBody(1)->ResetIntermediateBones();
  // No bone has the id 0x999. The parent index goes back to 0 on the next line, so that this case
  // fails on the bone alone. One check serves both cases, as the bent pose survives only if
  // neither call reset it.
  phy->GetBody(0)->m_boneId = 0x999;
  phy->GetBody(1)->m_parentIndex = 0;
  phy->GetBody(1)->ResetIntermediateBones();
  ExpectNear(bent, skeleton->GetBoneLocalMatrix(1), "no ancestor");
}

TEST_F(PhyType, ACrateFallsOntoTheGroundAndRests) {
  pack::PhyObjectSource ground;
  ground.bodies = {PhyTestBox(0, 0.5f)};
  ground.bodies[0].shapes[0].halfExtents[0] = 20.0f;
  ground.bodies[0].shapes[0].halfExtents[1] = 20.0f;
  // The ground's half height is 0.5, so with its centre at z -1.5 its top lies at -1.
  ASSERT_NE(nullptr, Place(MakeObject({0.0f, 0.0f, -1.5f}), ground));
  pack::PhyObjectSource crate;
  crate.bodies = {PhyTestBox(1, 0.5f)};
  // The crate's underside starts at z 0, one unit above the ground. At rest its centre lies half a
  // unit above the top, at -0.5.
  GameObject* object = MakeObject({0.0f, 0.0f, 0.5f});
  PhyModifier* phy = Place(object, crate);
  ASSERT_NE(nullptr, phy);
  Step(180);
  // The solver leaves a resting pair up to the world's penetration slop (0.01) deep.
  EXPECT_NEAR(-0.5f, object->GetWorldTransform()->position.z, 0.015f);
  EXPECT_TRUE(phy->GetBody(0)->GetPhysicsBody()->IsSleeping());
}

// A flat grid of 4 x 1 unit squares from (-0.25, -0.5, 0), two triangles a square; element
// 0 is empty, element 1 holds columns 0 and 1, element 2 columns 2 and 3.
RX3_geometric* PhyTestGrid() {
  // The memory comes from the engine's allocator with 16-byte alignment and the object is built in
  // place, so it must not be freed with a plain delete.
  auto* g = new (mem::AllocatorAlloc(sizeof(RX3_geometric), 16)) RX3_geometric();
  // Ten points make two rows of five, and the 3 is the number of elements, the empty one included.
  EXPECT_TRUE(g->CreateArrays(10, 0, 0, 3, 0, 0, 0, 0, 0, false, false));
  for (u32 j = 0; j < 2; ++j)
    for (u32 i = 0; i < 5; ++i) g->SetPoint(j * 5 + i, f32(i) - 0.25f, f32(j) - 0.5f, 0.0f);
  // The empty element in front makes an index into the whole geometry differ from one into an
  // element list: triangle 0 belongs to element 1.
  EXPECT_TRUE(g->SetElement(0, 0, 0, 0xFFFF, false));
  for (u32 e = 1; e < 3; ++e) {
    EXPECT_TRUE(g->SetElement(e, 4, 0, 0xFFFF, false));
    for (u32 c = 0; c < 2; ++c) {
      // The lower left point of the square: element 2, column 1 gives 3, with the triangles 3, 4,
      // 9 and 3, 9, 8. Adding 5 goes one row up. Both triangles share the diagonal and wind the
      // same way, so their normals agree.
      const u16 i = static_cast<u16>((e - 1) * 2 + c);
      const u16 lower[15] = {i, static_cast<u16>(i + 1), static_cast<u16>(i + 6)};
      const u16 upper[15] = {i, static_cast<u16>(i + 6), static_cast<u16>(i + 5)};
      g->SetTriangle(e, c * 2, lower);
      g->SetTriangle(e, c * 2 + 1, upper);
    }
  }
  // Closes the edit after the points and triangles are in, before the geometry is handed to a
  // shape.
  g->FinishEdit(false, false);
  return g;
}

void ExpectPoint(const mth::Vector3& actual, const mth::Vector3& expected) {
  EXPECT_NEAR(expected.x, actual.x, 1e-4f);
  EXPECT_NEAR(expected.y, actual.y, 1e-4f);
  EXPECT_NEAR(expected.z, actual.z, 1e-4f);
}

TEST_F(PhyType, TheReaperWalksTheShapesOfThePhysicsObject) {
  // The reaper's settings and sources are static, so they are put back to their start state before
  // this test sets its own.
  RayLibrary::Reset();
  const RayLibrary::ReaperSources sources = {nullptr, &PhyModifier::ReaperShape};
  RayLibrary::SetReaperSources(&sources);
  // A box turned a quarter about x in its body: its local y axis points up, so its upper
  // face is y+, a quarter unit above the centre.
  pack::PhyObjectSource source;
  source.bodies = {PhyTestBox(1, 0.5f)};
  pack::PhyShapeSourceRecord& box = source.bodies[0].shapes[0];
  box.halfExtents[1] = 0.25f;
  box.halfExtents[2] = 1.0f;
  // Row 1 is {0, 0, 1}, which sends local y to z, and row 2 sends local z to -y. The half extent
  // 0.25 therefore becomes the box's half height.
  const f32 quarter[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
  std::copy(quarter, quarter + 16, box.transformInBody);
  GameObject* object = MakeObject({1.0f, 2.0f, 3.0f});
  PhyModifier* phy = Place(object, source);
  ASSERT_NE(nullptr, phy);
  PhyBody* body = phy->GetBody(0);
  mth::Matrix44 identity;
  identity.SetIdentity();
  // The mesh becomes the second shape of the same body. Shape indices on the modifier then read 0
  // for the box, 1 for the mesh, and 2 has nothing.
  ASSERT_NE(nullptr, body->AddMeshShape(PhyTestGrid(), nullptr, identity));

  const PhyShapeView* view = phy->GetShape(0);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(PhyShapeView::kBox, view->kind);
  EXPECT_EQ(phy, view->modifier);
  ExpectPoint(view->frame.GetRow(3), {1, 2, 3});
  ExpectPoint(view->frame.GetRow(1), {0, 0, 1});
  ExpectPoint(view->halfExtents, {0.5f, 0.25f, 1.0f});
  // The reference point is the middle of the upper face: centre z 3 plus the half height 0.25.
  ExpectPoint(view->referencePoint, {1, 2, 3.25f});
  EXPECT_EQ(nullptr, phy->GetShape(2));

  // Over the top along +x, down the x+ face, then onto the bottom, where +x leads back.
  const mth::Vector3 x = {1, 0, 0}, down = {0, 0, -1};
  EXPECT_EQ(1, RAY_ReaperCast(object, &x, &down, 5));
  // This is a reference to the library's one result and not a copy, so the checks after the later
  // casts read the new values through it.
  const RayQuery& result = RayLibrary::MeshReaperResult();
  // The walk goes 0.5 along +x to the edge at 1.5, then 0.5 down the side face to z 2.75, and
  // stops on the lower edge.
  ExpectPoint(result.position, {1.5f, 2, 2.75f});
  ExpectPoint(result.normal, {0, 0, -1});
  EXPECT_EQ(2, result.triangle);  // face y-: the bottom
  EXPECT_EQ(phy, result.hitModifier.Get());

  view = phy->GetShape(1);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(PhyShapeView::kMesh, view->kind);
  ASSERT_NE(nullptr, view->mesh);
  // The count includes the empty element 0, which the mesh keeps, so element numbers in the
  // results match those of the geometry.
  EXPECT_EQ(3u, static_cast<const CollisionMesh*>(view->mesh)->elementCount);
  ExpectPoint(view->referencePoint, {1, 2, 3});
  // Triangle 0 of the whole geometry is element 1's first: the walk starts there (stopped
  // at once by the normal band) ...
  RAY_ReaperParamSetI(3, 1, 0);
  RAY_ReaperParamSetI(1, 1, 1);
  RAY_ReaperParamSetF(0, 1.0f, 0);
  RAY_ReaperParamSetF(4, -1.0f, 0);
  EXPECT_EQ(1, RAY_ReaperCast(object, &x, &x, 5));
  EXPECT_EQ(1, result.element);
  EXPECT_EQ(0, result.triangle);
  // ... and, let go, walks along +x into element 2 until it is farther than 2 from the start.
  RAY_ReaperParamSetI(3, 1, 0);
  RAY_ReaperParamSetF(2, 2.0f, 1);
  EXPECT_EQ(1, RAY_ReaperCast(object, &x, &x, 5));
  // The path along y 2 crosses triangle edges at x 1.25, 1.75, 2.25, 2.75 and 3.25. Seen from x 1,
  // 2.75 is 1.75 away and 3.25 is 2.25 away, the first beyond 2. Element 2 starts at x 2.75.
  ExpectPoint(result.position, {3.25f, 2, 3});
  EXPECT_EQ(2, result.element);
  // Takes the static sources back out, so that later tests do not reach the physics shapes through
  // them.
  RayLibrary::SetReaperSources(nullptr);
}

}  // namespace

namespace {

TEST(PhyScriptLibrary, RegistersTheInertMotionFunctionsInOrder) {
  // The registry and the value stack are global and must exist before the library registers. They
  // are taken down again at the end in reverse order.
  ASSERT_EQ(1, ScriptRegistry::Create());
  ASSERT_TRUE(ScriptStack::Allocate());
  PhyModifier prototype;
  prototype.RegisterScriptLibrary();
  EXPECT_STREQ("MOTION_WorldIndexGet", MotionFunctionName(0));
  EXPECT_STREQ("MOTION_RayCastHasBeenExecuted", MotionFunctionName(kMotionFunctionCount - 1));
  // The count itself is one past the last name and must give null, not a read beyond the table.
  EXPECT_EQ(nullptr, MotionFunctionName(kMotionFunctionCount));
  ScriptEvaluator adapter = nullptr;
  for (u32 i = 0; i < kMotionFunctionCount; ++i) {
    // Function numbers in the ids start at 1, so name index 0 is looked up as function 1 of this
    // type.
    const ScriptFunctionRecord* record = ScriptRegistry::Find(ScriptRegistry::MakeId(i + 1, PhyModifierBase::kType));
    ASSERT_NE(nullptr, record) << i;
    EXPECT_STREQ(MotionFunctionName(i), record->name);
    EXPECT_EQ(kScriptKindFunction, record->kind);
    EXPECT_EQ(reinterpret_cast<ScriptNative>(&ScriptEmptyNative), record->native);
    // The adapter of the first record is kept to compare the others with, and is called directly
    // after the loop.
    if (i == 0) adapter = record->evaluate;
    EXPECT_EQ(adapter, record->evaluate) << "one shared adapter";
  }
  // A call leaves the value stack as it was and goes on with the next node.
  ScriptStack::Reset();
  *static_cast<u32*>(ScriptStack::PushSlot(4)) = 7;
  // The pushed value keeps the stack from being empty, so an adapter that popped or pushed
  // something would change this top.
  const u32 top = ScriptStack::ByteTop();
  u8 node[16] = {};
  // The adapter returns where evaluation goes on: 8 bytes after the node it was given.
  EXPECT_EQ(node + 8, adapter(node));
  EXPECT_EQ(top, ScriptStack::ByteTop());
  ScriptStack::Reset();
  ScriptStack::Free();
  ScriptRegistry::Destroy();
}

}  // namespace
