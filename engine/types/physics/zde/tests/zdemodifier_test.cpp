// The event-zone type over the real physics library and the world's objects: its data files
// in both byte orders (written by the pack tool), shapes and bounds, layers, the world
// membership, placement, point queries, the ZDE_ library and the overlaps of zones.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/base/math/intersect.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/shape.h"
#include "engine/types/physics/tests/physicstypefixture.h"
#include "engine/types/physics/world.h"
#include "engine/types/physics/zde/zdelibrary.h"
#include "engine/types/physics/zde/zdemodifier.h"
#include "engine/world/enginetypetable.h"
#include "keel/memory/ref32.h"
#include "tools/pack/zdewriter.h"

namespace {

constexpr u32 kZdeFileKey = 0x00300110;

// The tolerance covers the rounding of the turned cases: with a float quarter turn the cosine is
// not exactly 0, so an expected (0, 1, 0) comes out slightly off.
void ExpectNear(const mth::Vector3& want, const mth::Vector3& got, const char* what) {
  EXPECT_NEAR(want.x, got.x, 1e-4f) << what;
  EXPECT_NEAR(want.y, got.y, 1e-4f) << what;
  EXPECT_NEAR(want.z, got.z, 1e-4f) << what;
}

// The fixture takes a zone through its steps. Load packs a source into file bytes with the pack
// tool's writer and runs the loader on them, so writer and loader are tested against each other;
// Place adds the installation in the owner. Tests that look at the states between those steps call
// Load and then PostLoadResolve and PostLoadFinish themselves.
class ZdeType : public PhysicsTypeFixture {
 protected:
  ZdeType() : PhysicsTypeFixture(ZdeModifier::kType, &ZdeModifier::CreatePrototype) {}
  // An applied object at the position.
  GameObject* AppliedObject(const mth::Vector3& at = {0, 0, 0}) {
    GameObject* object = MakeObject(at);
    // Without this flag on its owner a zone stays out of the world after Reinit, as the "object
    // not applied" case of ActivityDecidesTheWorld shows, and point queries on it give false.
    object->controlFlags |= GameObject::kCtlApplyState;
    return object;
  }
  ZdeModifier* Load(GameObject* owner, const pack::ZdeSource& source) {
    return LoadFile<ZdeModifier>(kZdeFileKey, pack::WriteZdeFile(source), owner, &LoadZdeObject);
  }
  // A zone of the file inserted in the object, resolved and reinitialised (in the world when
  // the object applies).
  ZdeModifier* Place(GameObject* object, const pack::ZdeSource& source) {
    ZdeModifier* zone = Load(object, source);
    // Load can give null, which is passed on instead of being installed; callers assert on the
    // result before they use the zone.
    if (zone) Install(object, zone);
    return zone;
  }
  // A box zone of shape type 1 with half size h about the centre.
  static pack::ZdeSource Box(f32 h, const mth::Vector3& centre = {0, 0, 0}, u8 type = 1) {
    // The bounds are offsets from the centre, not positions. Box(1, {1, 2, 3}) stores -1 to 1 on
    // each axis and the centre apart, so on an unturned, unscaled owner at the origin the zone
    // spans (0, 1, 2) to (2, 3, 4).
    pack::ZdeSource s;
    s.shapeType = type;
    for (u32 i = 0; i < 3; ++i) {
      s.boxMin[i] = -h;
      s.boxMax[i] = h;
    }
    s.centre[0] = centre.x;
    s.centre[1] = centre.y;
    s.centre[2] = centre.z;
    return s;
  }
  void Step(u32 frames) {
    physics::World* world = m_Module.GetWorld(PhysicsModule::kZoneWorld);
    // World::Step does nothing unless the world's state bit 0 is set. With the settings a new
    // world has (mode 2, fixed step 0.02 s), 1/60 s holds 0.83 fixed steps, which is cut to 0 and
    // raised by one, so a frame is one sub-step.
    for (u32 i = 0; i < frames; ++i) world->Step(1.0f / 60.0f);
  }
  static mth::Vector3 ShapeTranslation(ZdeModifier* zone) {
    // Row 3 holds the translation. It is relative to the body, so it gives the zone's centre in
    // the block of its owner and not a global position.
    return zone->GetShape()->GetLocalTransform().GetRow(3);
  }

};

TEST_F(ZdeType, FilesOfEveryVersionInBothByteOrders) {
  struct Case {
    u32 version;
    u32 mask;
    u8 type;
    u8 wantLayer;
    u8 wantType;
  };
  const Case cases[] = {
      {0, 0x10, 2, 1, 2},  // no mask stored: layer 1; types kept
      {1, 0x10, 2, 4, 1},  // mask 0x10: layer 4; version 1 reads type 2 as 1
      {1, 0x40, 3, 1, 1},  // mask 0x40: layer 6, above 4: 1
      {3, 0x04, 0, 2, 0},
      {4, 0x00, 3, 0, 3},  // no bit: layer 0
      {6, 0x08, 1, 3, 1},
      {7, 0x10, 2, 4, 2},
  };
  for (const Case& c : cases) {
    // Each case is written in both byte orders and must load to the same fields, so a field that
    // the loader forgets to swap fails in one of the two rounds.
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << c.version << (big ? " big-endian" : " little-endian"));
      pack::ZdeSource source = Box(1.0f, {1.0f, 2.0f, 3.0f}, c.type);
      if (c.type == 0) source.radius = 2.5f;
      source.version = c.version;
      source.bigEndian = big;
      source.layerMask = c.mask;
      source.zoneFlags = 0x1;
      source.initialFlags = 0x3;
      source.customBits = 0xA5;
      source.excluded = 7;
      ZdeModifier* zone = Load(AppliedObject(), source);
      ASSERT_NE(nullptr, zone);
      EXPECT_EQ(c.version, zone->dataVersion);
      EXPECT_EQ(c.wantLayer, zone->m_layer);
      EXPECT_EQ(c.wantType, zone->m_shapeType);
      EXPECT_EQ(0x1, zone->m_zoneFlags);
      // The source holds 0x3 and 7 whatever the version, but initial flags are expected only from
      // version 4 and the excluded value only from version 6. Below those they must read as 0:
      // version 3 gives 0 for both, version 4 gives 0x3 and 0.
      EXPECT_EQ(c.version >= 4 ? 0x3 : 0x0, zone->m_initialFlags);
      EXPECT_EQ(0xA5u, zone->m_customBits);
      EXPECT_EQ(0xA5u, zone->m_initialCustomBits);
      EXPECT_EQ(c.version >= 6 ? 7u : 0u, zone->m_excluded);
      mth::Vector3 centre = {}, lo = {}, hi = {};
      zone->GetCentre(centre);
      zone->GetMin(lo);
      zone->GetMax(hi);
      ExpectNear({1.0f, 2.0f, 3.0f}, centre, "centre");
      if (c.type == 0) {
        EXPECT_EQ(2.5f, zone->GetSize());
      } else {
        ExpectNear({-1.0f, -1.0f, -1.0f}, lo, "minimum");
        ExpectNear({1.0f, 1.0f, 1.0f}, hi, "maximum");
      }
      // The zone came from Load without an installation, so the test resolves it by hand before it
      // reads the shape. Layer and type are already checked above, as plain fields of the loaded
      // file.
      zone->PostLoadResolve();
      ASSERT_NE(nullptr, zone->GetShape());
      EXPECT_EQ(ZdeModifier::LayerCollisionGroup(c.wantLayer), zone->GetShape()->GetCollisionGroup());
      EXPECT_EQ(ZdeModifier::LayerQueryFlags(c.wantLayer), zone->GetShape()->GetQueryFlags());
    }
  }
}

TEST_F(ZdeType, AShortFileGivesNoZone) {
  const std::vector<u8> whole = pack::WriteZdeFile(Box(1.0f));
  // The bytes are cut from the end of a fresh copy of the whole file in each round, so the cuts do
  // not add up.
  for (size_t cut : {size_t{1}, size_t{5}, size_t{20}}) {
    std::vector<u8> file = whole;
    file.resize(file.size() - cut);
    m_Files.files[kZdeFileKey] = file;
    // The slot names the file by its key and the owner by its 32-bit reference. The loader is
    // called directly with it so that its null result can be checked.
    loa::RequestSlot slot = {kZdeFileKey, Keel::ToRef32(MakeObject()), nullptr, &LoadZdeObject};
    EXPECT_EQ(nullptr, LoadZdeObject(&slot)) << cut;
  }
}

TEST_F(ZdeType, LayersSelectGroupAndQueryFlags) {
  struct Row {
    u32 layer, group;
    u64 query;
  };
  // For groups 8, 9 and 10 the query flag is the bit of the group's number (1 << 9 = 0x200), but
  // group 17 goes with 1 << 15 = 0x8000, so neither column can be worked out from the other.
  // Layers 0 and 5 share the row of layer 1.
  for (const Row& r : {Row{0, 8, 0x100}, Row{1, 8, 0x100}, Row{2, 9, 0x200}, Row{3, 10, 0x400}, Row{4, 17, 0x8000},
                       Row{5, 8, 0x100}}) {
    EXPECT_EQ(r.group, ZdeModifier::LayerCollisionGroup(r.layer)) << r.layer;
    EXPECT_EQ(r.query, ZdeModifier::LayerQueryFlags(r.layer)) << r.layer;
  }
  ZdeModifier* zone = Place(AppliedObject(), Box(1.0f));
  ASSERT_NE(nullptr, zone);
  // The zone already has a shape in the world, so the setter has to carry the new layer to that
  // live shape as well as to the field.
  ZDE_LayerSet(zone, 4);
  EXPECT_EQ(4, ZDE_LayerGet(zone));
  EXPECT_EQ(17u, zone->GetShape()->GetCollisionGroup());
  EXPECT_EQ(0u, zone->GetShape()->GetCollisionRules()) << "group 17 touches nothing";
}

TEST_F(ZdeType, SizesCentresAndShapeConversions) {
  ZdeModifier* zone = Place(AppliedObject(), Box(0.5f, {1.0f, 0.0f, 0.0f}));
  ASSERT_NE(nullptr, zone);
  // The size is the full extent, split evenly about the centre: 4 on x gives offsets -2 and 2 and
  // a half extent of 2. The centre (1, 0, 0) from the file is untouched.
  zone->SetSize({4.0f, 2.0f, 2.0f});
  mth::Vector3 lo, hi;
  zone->GetMin(lo);
  zone->GetMax(hi);
  ExpectNear({-2.0f, -1.0f, -1.0f}, lo, "minimum");
  ExpectNear({2.0f, 1.0f, 1.0f}, hi, "maximum");
  // For a box this is a full extent, 2 - (-2) = 4, while for a sphere the same call gives the
  // radius, as the 3 further down shows.
  EXPECT_EQ(4.0f, zone->GetSize());
  // The pointer is read again after the next SetSize, so the test counts on a resize keeping the
  // shape object. After a change of type the shape is fetched anew.
  auto* box = dynamic_cast<physics::BoxShape*>(zone->GetShape());
  ASSERT_NE(nullptr, box);
  ExpectNear({2.0f, 1.0f, 1.0f}, box->GetHalfExtents(), "half extents");
  ExpectNear({1.0f, 0.0f, 0.0f}, ShapeTranslation(zone), "shape centre");

  // A negative size: the fields keep it, the library box takes the corners the other way.
  zone->SetSize({-4.0f, 2.0f, 2.0f});
  zone->GetMin(lo);
  // Half of -4 is -2, so the minimum becomes 2 and the maximum -2. The fields may therefore hold a
  // minimum above the maximum, and code that reads them must not take their order for granted.
  EXPECT_EQ(2.0f, lo.x);
  ExpectNear({2.0f, 1.0f, 1.0f}, box->GetHalfExtents(), "half extents of a negative size");
  ExpectNear({1.0f, 0.0f, 0.0f}, ShapeTranslation(zone), "its centre");
  EXPECT_GT(box->GetVolume(), 0.0f);

  // A box of offsets (-1, -2, -3) and (1, 2, 3) made a sphere: radius 3, placed at the centre.
  const mth::Vector3 lowCorner = {-1.0f, -2.0f, -3.0f}, highCorner = {1.0f, 2.0f, 3.0f};
  ZDE_SetMinMax(zone, &lowCorner, &highCorner);
  // The radius is the largest half extent of 1, 2 and 3, not the distance to a corner, which would
  // be about 3.74. The box's corners thus lie outside the sphere, and converting back gives a cube
  // of half size 3 instead of the first box.
  zone->SetShapeType(ZdeModifier::kSphere);
  EXPECT_EQ(3.0f, zone->GetSize());
  auto* sphere = dynamic_cast<physics::SphereShape*>(zone->GetShape());
  ASSERT_NE(nullptr, sphere);
  EXPECT_EQ(3.0f, sphere->GetRadius());
  ExpectNear({1.0f, 0.0f, 0.0f}, ShapeTranslation(zone), "sphere centre");
  // And back: a cube of the radius.
  zone->SetShapeType(ZdeModifier::kAlignedBox);
  zone->GetMin(lo);
  ExpectNear({-3.0f, -3.0f, -3.0f}, lo, "minimum from the radius");
  box = dynamic_cast<physics::BoxShape*>(zone->GetShape());
  ASSERT_NE(nullptr, box);
  ExpectNear({3.0f, 3.0f, 3.0f}, box->GetHalfExtents(), "cube");
  EXPECT_EQ(ZdeModifier::LayerCollisionGroup(1), box->GetCollisionGroup()) << "the new shape takes the layer";

  // Whatever the size, the local bounding volume is the unit box.
  mth::Bounds volume;
  ASSERT_TRUE(zone->GetLocalBoundingVolume(volume));
  ExpectNear({-1.0f, -1.0f, -1.0f}, volume.min, "volume minimum");
  ExpectNear({1.0f, 1.0f, 1.0f}, volume.max, "volume maximum");
}

TEST_F(ZdeType, ANewTypeFitsTheObjectsOtherVolumes) {
  GameObject* object = AppliedObject();
  ZdeModifier prototype;
  // Create makes the zone without a file, so it starts with no shape type and no shape. The first
  // SetShapeType then has to find a size by itself.
  auto* zone = static_cast<ZdeModifier*>(prototype.Create(object, nullptr));
  ASSERT_NE(nullptr, zone);
  Attach(object, zone);
  EXPECT_EQ(ZdeModifier::kNoShape, zone->m_shapeType);
  EXPECT_EQ(nullptr, zone->GetShape());
  zone->SetShapeType(ZdeModifier::kMovingBox);
  mth::Vector3 lo, hi;
  zone->GetMin(lo);
  zone->GetMax(hi);
  ExpectNear({-0.5f, -0.5f, -0.5f}, lo, "the half-unit box of an object without volumes");
  ExpectNear({0.5f, 0.5f, 0.5f}, hi, "maximum");
  ASSERT_NE(nullptr, zone->GetShape());
  // Another type than 0 to 3 keeps no shape; the queries give their defaults.
  zone->SetShapeType(7);
  EXPECT_EQ(nullptr, zone->GetShape());
  // The value 9 is a mark: the query has no result to report and must leave the caller's vector
  // alone, so callers need to set it beforehand.
  mth::Vector3 keep = {9.0f, 9.0f, 9.0f};
  zone->GetCentre(keep);
  ExpectNear({9.0f, 9.0f, 9.0f}, keep, "an unknown type leaves the output");
  EXPECT_EQ(0.0f, zone->GetSize());
}

TEST_F(ZdeType, ActivityDecidesTheWorld) {
  GameObject* object = AppliedObject({5.0f, 0.0f, 0.0f});
  ZdeModifier* zone = Place(object, Box(1.0f));
  ASSERT_NE(nullptr, zone);
  EXPECT_TRUE(zone->IsInWorld());
  EXPECT_NE(0, zone->m_zoneFlags & ZdeModifier::kActive);
  // At the object's place at once.
  EXPECT_TRUE(zone->ContainsPoint({5.5f, 0.0f, 0.0f}));
  EXPECT_FALSE(zone->ContainsPoint({0.0f, 0.0f, 0.0f}));

  struct Case {
    const char* what;
    u8 flags;
    u32 excluded;
    bool applied;
    bool in;
  };
  // The cases share one zone, and each sets the three inputs anew before Reinit, so none depends
  // on the one before it. The last one leaves the object without its apply flag, which is why the
  // flag is restored after the loop.
  for (const Case& c : {Case{"on", 0x1, 0, true, true}, Case{"switched off", 0x3, 0, true, false},
                        Case{"excluded", 0x1, 1, true, false}, Case{"object not applied", 0x1, 0, false, false}}) {
    zone->m_initialFlags = c.flags;
    zone->m_excluded = c.excluded;
    object->controlFlags = c.applied ? (object->controlFlags | GameObject::kCtlApplyState)
                                     : (object->controlFlags & ~GameObject::kCtlApplyState);
    zone->Reinit();
    EXPECT_EQ(c.in, zone->IsInWorld()) << c.what;
    // The point lies inside the box in every case, as the object stays at x = 5 with a half size
    // of 1. A false result therefore comes from the zone being out of the world, not from its
    // geometry.
    EXPECT_EQ(c.in, zone->ContainsPoint({5.5f, 0.0f, 0.0f})) << c.what;
  }
  // The apply state: without the switch the object's flag 0x10000 keeps the zone as it is.
  zone->m_initialFlags = 0x1;
  zone->m_excluded = 0;
  object->controlFlags |= GameObject::kCtlApplyState;
  zone->Reinit();
  zone->OnApplyStateChanged(false, false);
  EXPECT_FALSE(zone->IsInWorld());
  // From here a change without the switch is ignored: (true, false) leaves the zone outside, and
  // (true, true) gets past the flag and brings it back.
  object->statusFlags |= ZdeModifier::kObjectIgnoresApplyState;
  zone->OnApplyStateChanged(true, false);
  EXPECT_FALSE(zone->IsInWorld());
  zone->OnApplyStateChanged(true, true);
  EXPECT_TRUE(zone->IsInWorld());

  // A world's load reinitialises nothing: the zone takes its activity when the load finishes.
  GameObject* loaded = AppliedObject();
  ZdeModifier* fresh = Load(loaded, Box(1.0f));
  ASSERT_NE(nullptr, fresh);
  fresh->PostLoadResolve();
  EXPECT_FALSE(fresh->IsInWorld());
  fresh->PostLoadFinish();
  EXPECT_TRUE(fresh->IsInWorld());
}

TEST_F(ZdeType, ADuplicateCopiesTheZone) {
  pack::ZdeSource source = Box(1.0f, {0.0f, 0.0f, 2.0f});
  source.layerMask = 0x4;
  source.customBits = 0x30;
  ZdeModifier* zone = Place(AppliedObject(), source);
  ASSERT_NE(nullptr, zone);
  // The copy goes to another object at x = 3, so the checks below can tell copied data (layer,
  // custom bits, centre) from what follows the new owner.
  auto* copy = static_cast<ZdeModifier*>(zone->Duplicate(AppliedObject({3.0f, 0.0f, 0.0f}), 0, nullptr));
  ASSERT_NE(nullptr, copy);
  // The copy was not made through Load, so it is entered in the fixture's list by hand.
  m_Made.push_back(copy);
  // Each zone needs a body group of its own; with a shared one, placing the copy at its owner
  // would move the first zone too.
  EXPECT_NE(zone->GetBodyGroup(), copy->GetBodyGroup());
  EXPECT_EQ(2, copy->m_layer);
  EXPECT_EQ(0x30u, copy->m_customBits);
  EXPECT_EQ(9u, copy->GetShape()->GetCollisionGroup());
  ExpectNear({0.0f, 0.0f, 2.0f}, ShapeTranslation(copy), "the copy's shape centre");
  EXPECT_TRUE(copy->IsInWorld());
  // The owner at x = 3 and the centre at z = 2 with half size 1 give a z range of 1 to 3, so 2.5
  // is inside.
  EXPECT_TRUE(copy->ContainsPoint({3.0f, 0.0f, 2.5f}));
}

TEST_F(ZdeType, PlacementFollowsTheOwnerByShapeType) {
  GameObject* object = AppliedObject({10.0f, 0.0f, 0.0f});
  mth::Matrix44 turn;
  turn.FromAxisAngle({0.0f, 0.0f, 1.0f}, 3.14159265f * 0.5f);  // x to y
  object->SetGlobalRotation(turn, true, true);
  mth::Matrix44 scale;
  scale.SetScale({2.0f, 2.0f, 2.0f});
  object->SetGlobalScale(scale, true, true);
  const mth::Vector3 turned = mth::TransformVector({1.0f, 0.0f, 0.0f}, turn);

  struct Case {
    u8 type;
    u8 flags;
    mth::Vector3 want;  // the global position of a centre (1, 0, 0)
  };
  // The turn takes the centre (1, 0, 0) to (0, 1, 0) and the scale doubles it. The sphere and the
  // moving box without flag 0x1 land at (10, 2, 0), the moving box with it skips the scale and
  // lands at (10, 1, 0), and the aligned box skips both and lands at (11, 0, 0).
  const Case cases[] = {
      {ZdeModifier::kSphere, 0x0, mth::Vector3{10.0f, 0.0f, 0.0f} + turned * 2.0f},
      {ZdeModifier::kMovingBox, 0x0, mth::Vector3{10.0f, 0.0f, 0.0f} + turned * 2.0f},
      {ZdeModifier::kMovingBox, 0x1, mth::Vector3{10.0f, 0.0f, 0.0f} + turned},
      {ZdeModifier::kAlignedBox, 0x1, {11.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " flags " << int{c.flags});
    pack::ZdeSource source = Box(0.5f, {1.0f, 0.0f, 0.0f}, c.type == 0 ? 1 : c.type);
    if (c.type == 0) {
      source.shapeType = 0;
      source.radius = 0.5f;
    }
    source.zoneFlags = source.initialFlags = c.flags;
    ZdeModifier* zone = Place(object, source);
    ASSERT_NE(nullptr, zone);
    mth::Vector3 at;
    zone->GetGlobalPosition(at);
    ExpectNear(c.want, at, "global position");
    // The body takes the block's rotation without its scale.
    const mth::Matrix44 body = zone->GetBody()->GetTransform();
    // The body sits at the object and not at the zone's centre; the centre is in the shape's local
    // transform. Moving the body to the centre would count the offset twice.
    ExpectNear(object->GetWorldTransform()->position, body.GetRow(3), "body position");
    const mth::Vector3 bodyX = body.GetRow(0);
    ExpectNear(c.type == ZdeModifier::kAlignedBox ? mth::Vector3{1.0f, 0.0f, 0.0f} : turned, bodyX, "body x axis");
  }

  // Type 3 keeps the rotation the script gave it, and follows the object's position only.
  ZdeModifier* free = Place(object, Box(0.5f, {1.0f, 0.0f, 0.0f}, ZdeModifier::kFreeBox));
  ASSERT_NE(nullptr, free);
  // The axes are of unit length and perpendicular, with (0, 1, 0) left for x, so the body's rows
  // can be compared with them directly. They differ from the object's quarter turn, which would
  // show if the zone took it over.
  const mth::Vector3 y = {0.0f, 0.0f, 1.0f}, z = {1.0f, 0.0f, 0.0f};
  ZDE_FreeBoxSightSet(free, &y, &z);
  object->SetGlobalPosition({20.0f, 0.0f, 0.0f}, true, true);
  // The object has moved since the zone was placed; a frame runs the pre-step pass, in which
  // driven groups follow their owners, before the body is read.
  Step(1);
  const mth::Matrix44 body = free->GetBody()->GetTransform();
  ExpectNear({20.0f, 0.0f, 0.0f}, body.GetRow(3), "free box position");
  ExpectNear(y, body.GetRow(1), "free box y axis");
  ExpectNear(z, body.GetRow(2), "free box z axis");
  // A rotation for another type is ignored.
  ZdeModifier* moving = Place(object, Box(0.5f));
  ZDE_FreeBoxBankingSet(moving, &z, &y);
  ExpectNear({1.0f, 0.0f, 0.0f}, moving->m_zoneMatrix.rotation.GetRow(0), "the moving box's own block");
}

TEST_F(ZdeType, PointsInZones) {
  GameObject* object = AppliedObject({10.0f, 20.0f, 30.0f});
  pack::ZdeSource sphereSource;
  sphereSource.shapeType = 0;
  sphereSource.radius = 2.0f;
  sphereSource.centre[2] = 1.0f;
  ZdeModifier* sphere = Place(object, sphereSource);
  ZdeModifier* aligned = Place(object, Box(1.0f, {0.0f, 0.0f, 1.0f}, ZdeModifier::kAlignedBox));
  ZdeModifier* moving = Place(object, Box(1.0f, {0.0f, 0.0f, 1.0f}, ZdeModifier::kMovingBox));
  ASSERT_TRUE(sphere && aligned && moving);
  struct Case {
    ZdeModifier* zone;
    f32 t;
    mth::Vector3 want;
  };
  // Sphere: c + w r (sin 2πu cos 2πv, cos 2πu cos 2πv, sin 2πv); boxes: (1 - t) max + t min.
  const Case cases[] = {
      {sphere, 0.0f, {10.0f, 20.0f, 31.0f}},
      {sphere, 0.5f, {10.0f, 21.0f, 31.0f}},  // u = v = 0.5: (0, 1, 0) x 0.5 x 2
      {sphere, 1.0f, {10.0f, 22.0f, 31.0f}},
      {aligned, 0.0f, {11.0f, 21.0f, 32.0f}},
      {aligned, 0.5f, {10.0f, 20.0f, 31.0f}},
      {aligned, 1.0f, {9.0f, 19.0f, 30.0f}},
      {moving, 0.0f, {11.0f, 21.0f, 32.0f}},
      {moving, 1.0f, {9.0f, 19.0f, 30.0f}},
  };
  for (const Case& c : cases) {
    mth::Vector3 out = {};
    c.zone->GetPointInZone(out, c.t, c.t, c.t);
    ExpectNear(c.want, out, c.zone == sphere ? "sphere" : c.zone == aligned ? "aligned box" : "moving box");
    // The two ends are left out because at t = 1 the sphere's point, and at both ends the boxes'
    // points, lie on the surface, where rounding may decide either way.
    if (c.t > 0.0f && c.t < 1.0f) {
      EXPECT_TRUE(c.zone->ContainsPoint(out));
    }
  }
  // The moving box turns with the object.
  mth::Matrix44 turn;
  turn.FromAxisAngle({0.0f, 0.0f, 1.0f}, 3.14159265f * 0.5f);
  object->SetGlobalRotation(turn, true, true);
  mth::Vector3 out;
  // With u = 0 and v = w = 0.5 the point is the middle of the box's +x face, offset (1, 0, 0),
  // which the turn takes to +y. No frame runs in between, so the query has to see the new rotation
  // at once.
  moving->GetPointInZone(out, 0.0f, 0.5f, 0.5f);
  ExpectNear(mth::Vector3{10.0f, 20.0f, 31.0f} + mth::TransformVector({1.0f, 0.0f, 0.0f}, turn), out, "turned");
}

TEST_F(ZdeType, TheLibraryReachesTheCurrentZone) {
  u32 count = 0;
  const ScriptFunctionRecord* records = ZdeFunctions(&count);
  ASSERT_EQ(kZdeFunctionCount, count);
  const char* names[] = {"ZDE_LocalPosSet", "ZDE_LocalPosGet", "ZDE_GlobalPosGet", "ZDE_SizeSet", "ZDE_SizeGet",
                         "ZDE_FlagsSet", "ZDE_FlagsGet", "ZDE_TypeGet", "ZDE_CustomBitsSet", "ZDE_CustomBitsGet",
                         "ZDE_SetMinMax", "ZDE_GetMin", "ZDE_GetMax", "ZDE_LayerGet", "ZDE_LayerSet",
                         "ZDE_OverlapSnPBvPosGetAllObj", "ZDE_OverlapSnPBvBvGetAllObj", "ZDE_OverlapSnPBvBvGetAllMdf",
                         "ZDE_OverlapBvPos", "ZDE_FreeBoxSightSet", "ZDE_FreeBoxBankingSet"};
  for (u32 i = 0; i < count; ++i) {
    // A function's id is built from its place in the table, counted from 1, and the type. The
    // order is thus part of what scripts rely on: a function put in the middle would shift the ids
    // after it.
    EXPECT_STREQ(names[i], records[i].name);
    EXPECT_EQ(ScriptRegistry::MakeId(i + 1, ZdeModifier::kType), records[i].id);
  }

  ZdeModifier* zone = Place(AppliedObject({0.0f, 0.0f, 5.0f}), Box(1.0f));
  ASSERT_NE(nullptr, zone);
  // Flags and custom bits: (value | set) & ~clear.
  ZDE_FlagsSet(zone, 0x4, 0x1);
  // The zone's flags already held 0x8; the call adds 0x4, removes 0x1 and must keep that bit.
  EXPECT_EQ(0x8 | 0x4, ZDE_FlagsGet(zone));
  ZDE_CustomBitsSet(zone, 0xF0, 0x30);
  // The bits start at 0 here: 0xF0 is set, then 0x30 is cleared, which leaves 0xC0 for the mask
  // tests below.
  EXPECT_EQ(0xC0, ZDE_CustomBitsGet(zone));
  // The first mask must be present in the bits and the second absent. Against 0xC0, 0x40 is there
  // and 0x01 is not, so the test passes; it fails once 0x80 is forbidden or the missing 0x01 is
  // required.
  EXPECT_TRUE(zone->TestMask(0x40, 0x01, 0));
  EXPECT_FALSE(zone->TestMask(0x40, 0x80, 0));
  EXPECT_FALSE(zone->TestMask(0x01, 0x00, 0));
  const mth::Vector3 centre = {0.0f, 0.0f, 1.0f}, size = {1.0f, 1.0f, 1.0f};
  ZDE_LocalPosSet(zone, &centre);
  ZDE_SizeSet(zone, &size);
  mth::Vector3 out;
  ZDE_LocalPosGet(zone, &out);
  ExpectNear(centre, out, "local position");
  ZDE_GlobalPosGet(zone, &out);
  ExpectNear({0.0f, 0.0f, 6.0f}, out, "global position");
  EXPECT_EQ(1.0f, ZDE_SizeGet(zone));
  EXPECT_EQ(1, ZDE_TypeGet(zone));
  // The global centre is at z = 5 + 1 = 6 and a size of 1 reaches 0.5 to each side, so the zone
  // ends at 6.5, between the two points.
  const mth::Vector3 inside = {0.0f, 0.0f, 6.4f}, outside = {0.0f, 0.0f, 6.6f};
  EXPECT_EQ(1, ZDE_OverlapBvPos(zone, &inside));
  EXPECT_EQ(0, ZDE_OverlapBvPos(zone, &outside));
  // Another modifier is no zone.
  Modifier plain;
  EXPECT_EQ(0, ZDE_FlagsGet(&plain));
  EXPECT_EQ(0, ZDE_OverlapBvPos(&plain, &inside));
}

TEST_F(ZdeType, OverlapQueriesRefuseBadArraysAndClearTheFilter) {
  ZdeModifier* zone = Place(AppliedObject(), Box(1.0f));
  ASSERT_NE(nullptr, zone);
  u32 out[2] = {77, 77};
  EXPECT_EQ(0u, zone->CollectOverlapping(nullptr, 4, false, false));
  EXPECT_EQ(0u, zone->CollectOverlapping(out, 0, false, false));
  EXPECT_EQ(0u, zone->CollectOverlapping(out, -3, false, false));
  EXPECT_EQ(77u, out[0]);
  WorldManager& manager = WorldManager::Get();
  manager.AddFilterCondition(0, 1, 0, 0, 0, &manager.defaultFilter);
  EXPECT_NE(0u, manager.defaultFilter.counts[0]);
  // Even a call that is refused for its capacity of 0 has to empty the default filter; otherwise
  // the condition would stay and act on the next, unrelated query.
  EXPECT_EQ(0, ZDE_OverlapSnPBvBvGetAllObj(zone, out, 0));
  EXPECT_EQ(0u, manager.defaultFilter.counts[0]);
}

TEST_F(ZdeType, ZonesOfOneLayerReportEachOther) {
  // With half size 1 the first zone spans -1 to 1 on x, the second 0.5 to 2.5 and the third -2.5
  // to -0.5. The first overlaps both others by 0.5, while those two are a full unit apart.
  GameObject* a = AppliedObject({0.0f, 0.0f, 0.0f});
  GameObject* b = AppliedObject({1.5f, 0.0f, 0.0f});
  GameObject* c = AppliedObject({-1.5f, 0.0f, 0.0f});
  pack::ZdeSource layer2 = Box(1.0f);
  layer2.layerMask = 0x4;
  ZdeModifier* first = Place(a, Box(1.0f));
  ZdeModifier* second = Place(b, Box(1.0f));
  ZdeModifier* apart = Place(c, layer2);  // overlaps the first, on another layer
  ASSERT_TRUE(first && second && apart);
  Step(1);
  u32 out[4] = {};
  ASSERT_EQ(1u, first->CollectOverlapping(out, 4, false, false));
  EXPECT_EQ(b, Keel::FromRef32(out[0]));
  // The last argument chooses what is written: the owning objects when false, the zones themselves
  // when true.
  ASSERT_EQ(1u, second->CollectOverlapping(out, 4, false, true));
  // The array holds references to the Modifier base, so the expected pointer is converted to that
  // type before the comparison.
  EXPECT_EQ(static_cast<Modifier*>(first), Keel::FromRef32(out[0]));
  EXPECT_EQ(0u, apart->CollectOverlapping(out, 4, false, false));
  // The library zone is a sensor: nothing pushed the zones apart.
  EXPECT_EQ(1.5f, second->GetBody()->GetPosition().x);

  // Capacity 1 with two zones touching: one value.
  apart->m_layer = 1;
  // Writing the field changes nothing in the library; this call carries the layer to the shape,
  // whose group goes from 9 to 8, that of the other two zones.
  apart->UpdateLayer();
  Step(2);
  EXPECT_EQ(2u, first->CollectOverlapping(out, 4, false, false));
  EXPECT_EQ(1u, first->CollectOverlapping(out, 1, false, false));

  // The object filter: a condition that fails for every object leaves nothing, and the ZDE_
  // function clears it afterwards.
  WorldManager& manager = WorldManager::Get();
  manager.AddFilterCondition(0, 1, 0, 0, 0, &manager.defaultFilter);
  // The expected count comes from the filter's own answer for b, taken to hold for the other
  // object too. It must be asked before the ZDE_ call, which empties the filter.
  const bool passes = manager.TestFilter(b, &manager.defaultFilter);
  EXPECT_EQ(passes ? 2 : 0, ZDE_OverlapSnPBvBvGetAllObj(first, out, 4));
  EXPECT_EQ(2, ZDE_OverlapSnPBvBvGetAllObj(first, out, 4));

  // A zone switched off or excluded leaves the world: it reports nothing and is reported no more.
  second->m_initialFlags = 0x3;
  second->Reinit();
  apart->m_excluded = 1;
  apart->Reinit();
  EXPECT_FALSE(second->IsInWorld());
  EXPECT_FALSE(apart->IsInWorld());
  Step(2);
  EXPECT_EQ(0u, second->CollectOverlapping(out, 4, false, false));
  EXPECT_EQ(0u, first->CollectOverlapping(out, 4, false, false));
}

TEST_F(ZdeType, PositionInsideKeepsObjectsWhosePositionTheZoneHolds) {
  // A large zone; one small zone whose object stands inside it, one whose object stands
  // outside while its box (centred 2 above the object) reaches in.
  GameObject* big = AppliedObject({0.0f, 0.0f, 0.0f});
  GameObject* inside = AppliedObject({1.0f, 0.0f, 0.0f});
  // The object at z = -3.5 is below the large zone, which ends at -2, while its box is centred at
  // -1.5 and spans -2 to -1. It therefore overlaps by volume but fails the test by position.
  GameObject* reaching = AppliedObject({0.0f, 0.0f, -3.5f});
  ZdeModifier* zone = Place(big, Box(2.0f));
  ASSERT_NE(nullptr, Place(inside, Box(0.5f)));
  ASSERT_NE(nullptr, Place(reaching, Box(0.5f, {0.0f, 0.0f, 2.0f})));
  ASSERT_NE(nullptr, zone);
  Step(1);
  u32 out[4] = {};
  EXPECT_EQ(2u, zone->CollectOverlapping(out, 4, false, false));
  ASSERT_EQ(1u, zone->CollectOverlapping(out, 4, true, false));
  EXPECT_EQ(inside, Keel::FromRef32(out[0]));
  ASSERT_EQ(1, ZDE_OverlapSnPBvPosGetAllObj(zone, out, 4));
  EXPECT_EQ(inside, Keel::FromRef32(out[0]));
  // Two zones touch, so the 1 comes from the capacity, not from the position test.
  EXPECT_EQ(1, ZDE_OverlapSnPBvBvGetAllMdf(zone, out, 1));
}

// Through the stack adapters, as a script calls the overlap queries: the array argument is its
// first element, whose entry's extent is the rest of the script's array; the marks after it
// stand for the script's next variables.
class ZdeScripted : public scripttest::ScriptAdapterTest<ZdeType> {
 protected:
  void SetUp() override {
    ScriptAdapterTest<ZdeType>::SetUp();
    RegisterZdeLibrary(ZdeModifier::kType);
  }
  s32 Overlaps(u32 number, ZdeModifier* zone, u32* array, u32 length, s32 capacity) {
    ScriptStack::PushAddress(array, sizeof(u32));
    // Entry 0 is the one on top, so the extent has to be set before the capacity is pushed. It is
    // in bytes: an array of 4 gives 16.
    ScriptStack::SetExtent(0, length * u32(sizeof(u32)));
    ScriptStack::PushInt(capacity);
    EXPECT_EQ(CallAdapter(number, ZdeModifier::kType, zone), 8u);
    return ScriptStack::PopInt();
  }
};

TEST_F(ZdeScripted, OverlapsAreWrittenWithinTheScriptsArray) {
  // The zone at the origin touches two others.
  ZdeModifier* zone = Place(AppliedObject({0.0f, 0.0f, 0.0f}), Box(1.0f));
  ASSERT_NE(nullptr, Place(AppliedObject({1.5f, 0.0f, 0.0f}), Box(1.0f)));
  ASSERT_NE(nullptr, Place(AppliedObject({-1.5f, 0.0f, 0.0f}), Box(1.0f)));
  ASSERT_NE(nullptr, zone);
  Step(2);
  // The count written is the smallest of the array's length, the capacity and the two zones
  // touched. A capacity of 10 on an array of 1 must give 1, although the script claims more room
  // than it has.
  const struct {
    u32 length;
    s32 capacity;
    s32 written;
  } cases[] = {{1, 10, 1}, {4, 10, 2}, {4, 1, 1}, {0, 10, 0}};
  // These are places in the library's table, counted from 1: ZDE_OverlapSnPBvBvGetAllObj and
  // ZDE_OverlapSnPBvBvGetAllMdf.
  for (u32 number : {17u, 18u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(number) + ": array of " + std::to_string(c.length) + ", capacity " +
                   std::to_string(c.capacity));
      u32 buffer[6] = {77, 77, 77, 77, 77, 77};
      ASSERT_EQ(c.written, Overlaps(number, zone, buffer, c.length, c.capacity));
      for (s32 i = 0; i < c.written; ++i) EXPECT_NE(77u, buffer[i]);
      // The buffer is longer than the longest array passed, so the marks also show that nothing
      // was written past the array's end.
      for (u32 i = static_cast<u32>(c.written); i < 6; ++i) EXPECT_EQ(77u, buffer[i]) << i;
    }
  }
  // A capacity beyond the array is cut down quietly and does not count as a script fault.
  EXPECT_FALSE(ScriptVm::Faulted());
}

}  // namespace
