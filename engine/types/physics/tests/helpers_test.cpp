// The physics service's helpers over the real library: mesh handles made for render
// geometries through the renderer's hooks, the lookups on mesh shapes and hit records,
// the synchronous segment cast and the ballistic solvers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>
#include <random>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/cast.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/objectpool.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/query.h"
#include "engine/types/physics/shape.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "motion/interface/handlecalls.h"
#include "motion/shapes/trianglemesh.h"

namespace {

using namespace rx3geomtest;

// The geometry is built by placement new in a block from the engine's allocator, so unique_ptr's
// default delete would be the wrong way to end it. The pointer gives up its hold through Release
// instead.
struct HelperGeometryDeleter {
  void operator()(RX3_geometric* g) const { g->Release(); }
};
using HelperGeometry = std::unique_ptr<RX3_geometric, HelperGeometryDeleter>;

// Writes the stored mesh out as a payload and reads it back through the geometry's own Load, so
// the tests see what a loaded asset gives. A Load that fails is recorded by EXPECT_TRUE but does
// not stop the test, and the geometry is returned all the same.
HelperGeometry HelperLoad(const StoredMesh& m) {
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  HelperGeometry g(new (block) RX3_geometric());
  Bytes payload = GeometricPayload(m, 46, false);
  MemoryStream stream(payload.data(), static_cast<u32>(payload.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  EXPECT_TRUE(g->Load(reader, header));
  return g;
}

RX3_GeometricTriangle HelperTri(u16 a, u16 b, u16 c) {
  RX3_GeometricTriangle t{};
  t.points[0] = a;
  t.points[1] = b;
  t.points[2] = c;
  return t;
}

// Three elements in the plane z = 0 around the origin: one without triangles (material 7),
// two triangles tagged 11 and 12 (material 2), one untagged triangle (material 5).
StoredMesh HelperMesh() {
  StoredMesh m;
  // Points 0 to 3 are the corners of a square of side 2, cut along its diagonal y = x into the two
  // tagged triangles. Points 4 to 6 make the separate triangle between x = 2 and x = 3.
  m.points = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {2, -1, 0}, {3, -1, 0}, {3, 1, 0}};
  StoredElement none;
  none.material = 7;
  StoredElement tagged;
  tagged.material = 2;
  tagged.triangles = {HelperTri(0, 1, 2), HelperTri(0, 2, 3)};
  StoredElement plain;
  plain.material = 5;
  plain.triangles = {HelperTri(4, 5, 6)};
  m.elements = {none, tagged, plain};
  m.tags = true;
  // One list for each element, with two numbers per triangle and the tag first: {11, 0} belongs to
  // the element's triangle 0 and {12, 0} to its triangle 1. An empty list leaves the part without
  // records.
  m.tagPairs = {{}, {11, 0, 12, 0}, {}};
  return m;
}

f32 HelperFrameTime() { return 1.0f / 60.0f; }

// Identity with the translation in the last row, the row-vector layout.
mth::Matrix44 HelperAt(f32 x, f32 y, f32 z) {
  mth::Matrix44 m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// The physics-object stand-ins: each body group's modifier, and one material library.
physics::BodyGroup* g_HelperGroups[2] = {};
// Runs parallel to g_HelperGroups: slot i holds the object that answers for the group in slot i.
// The search goes by group, so a test retires an entry by clearing its group slot.
Modifier* g_HelperObjects[2] = {};
const GmatLibrary* g_HelperMaterials = nullptr;
Modifier* HelperObjectOf(physics::BodyGroup* group) {
  for (u32 i = 0; i < 2; ++i)
    if (g_HelperGroups[i] == group) return g_HelperObjects[i];
  return nullptr;
}
// Ignores which object asks, so a test has one material list at a time and sets it through
// g_HelperMaterials.
const GmatLibrary* HelperMaterialsOf(Modifier*) { return g_HelperMaterials; }

// Starts the physics module afresh for each test and publishes it through the global interface
// pointer. The hooks and lookups are global too, so whatever a test installs has to be undone in
// TearDown or it would reach into the next one.
class PhysicsHelpers : public testing::Test {
 protected:
  void SetUp() override {
    m_Module.SetFrameTimeSource(&HelperFrameTime);
    m_Module.Initialize();
    // A fatal failure here skips the test's body, but gtest still runs TearDown.
    ASSERT_TRUE(m_Module.IsLibraryRunning());
    physics::g_Interface = &m_Module;
    physics::InstallCollisionMeshHooks();
  }
  void TearDown() override {
    // The lookups are cleared here and not at the end of the tests that set them, so they also go
    // when an ASSERT leaves a test early.
    physics::SetGroupPhysicsObjectLookup(nullptr);
    physics::SetPhysicsObjectMaterialsLookup(nullptr);
    RX3_GetCollisionMeshHooks() = {};
    m_Module.Shutdown();
    physics::g_Interface = nullptr;
  }
  // A static body of one shape in a group of its own at x, in the main world.
  physics::BodyGroup* Place(f32 x, physics::MeshHandle* mesh, physics::Shape** shape) {
    physics::BodyGroup* group = physics::CreateBodyGroup("helper", PhysicsModule::kMainWorld);
    physics::Body* body = physics::CreateStaticBody("helper", group);
    body->SetPosition({x, 0.0f, 0.0f});
    // Half extents: a box placed at x = 3 covers 2.5 to 3.5, and reaches 0.5 to either side in y
    // and z. The shape sits at the body's origin, so the body's position alone decides where it
    // lies.
    const f32 half[3] = {0.5f, 0.5f, 0.5f};
    *shape = mesh ? m_Module.AddMeshShape("mesh", mesh, nullptr, HelperAt(0, 0, 0), body)
                  : m_Module.AddBoxShape("box", half, HelperAt(0, 0, 0), body);
    (*shape)->SetQueryFlags(0x2);
    // The group joins the world last, when its body is already positioned and its shape has been
    // added.
    group->AddToWorld();
    return group;
  }

  PhysicsModule m_Module;
};

TEST_F(PhysicsHelpers, GeometryCollisionMeshesAreHandlesHoldingTheLibraryMeshOnce) {
  // Declared outside the block so that the library mesh can still be examined once the geometry
  // has gone.
  Motion::TriangleMesh* library = nullptr;
  {
    HelperGeometry g = HelperLoad(HelperMesh());
    // The renderer hands back its own pointer type. The cast holds only because SetUp installed
    // the physics hooks, which make the collision mesh as a MeshHandle.
    auto* handle = reinterpret_cast<physics::MeshHandle*>(g->BuildCollisionMesh(true));
    ASSERT_NE(nullptr, handle);
    library = handle->GetMesh();
    ASSERT_NE(nullptr, library);
    EXPECT_EQ(handle, physics::MeshHandle::FromLibrary(library));
    EXPECT_EQ(1, Motion::HandleGetUserCount(library));
    ASSERT_EQ(3u, handle->GetPartCount());
    EXPECT_EQ(0u, handle->GetPart(0)->triangleCount);
    EXPECT_EQ(7u, handle->GetPart(0)->materialIndex);
    EXPECT_EQ(2u, handle->GetPart(1)->triangleCount);
    // Records are flat pairs, so index 2 is the first number of the second triangle's pair {12,
    // 0}.
    EXPECT_EQ(12u, handle->GetPart(1)->records[2]);
    EXPECT_EQ(nullptr, handle->GetPart(2)->records);
    // A hold of the test's own outlives the geometry's.
    Motion::HandleAddRef(library);
  }
  // The geometry's hold has ended and the one user left is the test's, which the release below
  // gives back. The library mesh must no longer lead to the handle, since that went with the
  // geometry.
  EXPECT_EQ(1, Motion::HandleGetUserCount(library));
  EXPECT_EQ(0, Motion::HandleGetLibraryRefCount(library));
  EXPECT_EQ(nullptr, physics::MeshHandle::FromLibrary(library));
  Motion::HandleRelease(library);

  // A serialized block that does not read gives a handle of no mesh, and its shape is of none.
  StoredMesh damaged = HelperMesh();
  // Replaces the serialized collision block with four bytes. The geometry itself is still expected
  // to load; what suffers is the handle taken from it by GetCollisionMesh, which is present but
  // empty.
  damaged.collisionSize = 4;
  damaged.collision = {1, 2, 3, 4};
  HelperGeometry g = HelperLoad(damaged);
  auto* empty = reinterpret_cast<physics::MeshHandle*>(g->GetCollisionMesh());
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(nullptr, empty->GetMesh());
  EXPECT_EQ(0u, empty->GetPartCount());
  physics::Shape* shape = nullptr;
  // The handle is not null, so Place takes the mesh branch. A shape object must come back even
  // without a mesh, because Place sets its query flags.
  Place(0.0f, empty, &shape);
  EXPECT_FALSE(shape->IsAttached());
}

TEST_F(PhysicsHelpers, FindMeshPartWalksThePartsInOrder) {
  HelperGeometry g = HelperLoad(HelperMesh());
  auto* mesh = reinterpret_cast<const physics::MeshHandle*>(g->BuildCollisionMesh(true));
  // A mesh-wide triangle number is turned into a part and an index within it by passing over the
  // triangle counts of earlier parts. For t = 2 the counts 0 and 2 are used up, which leaves index
  // 0 in part 2.
  struct Case {
    u32 t;
    bool found;
    u32 part, index;
  };
  // Part 0 has no triangles; 3 is the total; 0xFFFFFFFF names no triangle.
  const Case cases[] = {{0, true, 1, 0}, {1, true, 1, 1}, {2, true, 2, 0}, {3, false, 0, 0}, {0xFFFFFFFFu, false, 0, 0}};
  for (const Case& c : cases) {
    // No case expects 99, so a lookup that reports success without writing its outputs fails the
    // checks below.
    u32 part = 99, index = 99;
    EXPECT_EQ(c.found, m_Module.FindMeshPart(mesh, c.t, &part, &index)) << c.t;
    if (c.found) {
      EXPECT_EQ(c.part, part) << c.t;
      EXPECT_EQ(c.index, index) << c.t;
    }
  }
  u32 part = 0, index = 0;
  EXPECT_FALSE(m_Module.FindMeshPart(nullptr, 0, &part, &index));
}

TEST_F(PhysicsHelpers, TriangleLookupsOnMeshShapesPrimitivesAndHits) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  HelperGeometry g = HelperLoad(HelperMesh());
  auto* mesh = reinterpret_cast<physics::MeshHandle*>(g->BuildCollisionMesh(true));
  physics::Shape* meshShape = nullptr;
  physics::BodyGroup* meshGroup = Place(0.0f, mesh, &meshShape);
  ASSERT_TRUE(meshShape->IsAttached());
  physics::Shape* box = nullptr;
  Place(10.0f, nullptr, &box);
  physics::Material* stone = m_Module.CreateMaterial("stone", 0.5f, 0.1f, 9.0f);
  physics::Material* wood = m_Module.CreateMaterial("wood", 0.5f, 0.1f, 4.0f);
  box->SetMaterial(stone);

  // Triangle numbers run through the whole mesh: 0 and 1 fall in the tagged part, 2 in the
  // untagged one, and 3 is past the end. The lookups answer 0 for a triangle they cannot place.
  EXPECT_EQ(11u, m_Module.GetTriangleMaterialId(meshShape, 0));
  EXPECT_EQ(12u, m_Module.GetTriangleMaterialId(meshShape, 1));
  EXPECT_EQ(0u, m_Module.GetTriangleMaterialId(meshShape, 2));  // its part has no tags
  EXPECT_EQ(2u, m_Module.GetTrianglePartMaterialIndex(meshShape, 1));
  EXPECT_EQ(5u, m_Module.GetTrianglePartMaterialIndex(meshShape, 2));
  EXPECT_EQ(0u, m_Module.GetTrianglePartMaterialIndex(meshShape, 3));
  // A box has no parts or tags, so the id comes from its own material: stone was created with 9.
  // The group may be null below for the same reason, as no owner's list is consulted.
  EXPECT_EQ(9u, m_Module.GetTriangleMaterialId(box, 0));
  EXPECT_EQ(stone, m_Module.GetTriangleMaterial(nullptr, box, 0));

  // The owner's material list: index 2 is wood, index 5 lies past a list of three.
  GmatRecord records[3] = {};
  // Mesh triangles find their material through the owner's list, indexed by the part's material
  // index. Triangle 1 lies in the part of material 2 and so gets this record; triangle 2 has index
  // 5, which a list of three cannot answer.
  records[2].physicsMaterial = wood;
  GmatLibrary library{records, 3};
  EXPECT_EQ(nullptr, m_Module.GetTriangleMaterial(meshGroup, meshShape, 0));  // no physics object
  GameObject* object = new GameObject;
  PhyModifierBase physicsObject;
  // Ties the modifier to its object, so that a hit can go from body group to modifier to game
  // object.
  object->InsertModifier(&physicsObject);
  g_HelperGroups[0] = meshGroup;
  g_HelperObjects[0] = &physicsObject;
  g_HelperMaterials = &library;
  physics::SetGroupPhysicsObjectLookup(&HelperObjectOf);
  physics::SetPhysicsObjectMaterialsLookup(&HelperMaterialsOf);
  EXPECT_EQ(wood, m_Module.GetTriangleMaterial(meshGroup, meshShape, 1));
  EXPECT_EQ(nullptr, m_Module.GetTriangleMaterial(meshGroup, meshShape, 2));
  // Triangle 3 belongs to no part, so its index falls back to 0 and the answer is whatever record
  // 0 holds, here an empty material.
  EXPECT_EQ(records[0].physicsMaterial.Get(), m_Module.GetTriangleMaterial(meshGroup, meshShape, 3));  // index 0

  // A ray down onto triangle 0 (y < x in the first quad): its hit reads the same.
  m_Module.Step(true);
  physics::RayDesc* ray = m_Module.CreateRayDesc();
  // Starts at z = 1 and runs 2 downwards to z = -1, crossing the mesh plane halfway. At (0.5, 0.2)
  // it is inside the half of the square with corners 0, 1 and 2.
  ray->Set({0.5f, 0.2f, 1.0f}, {0.0f, 0.0f, -1.0f}, 2.0f);
  ray->Prepare();
  physics::Cast* cast = m_Module.CastRay(physics::kCastSetImmediate, m_Module.GetWorld(0), ray, 1, nullptr);
  // CastRay only puts the ray into the set; the hits are there to read after the set has run.
  m_Module.RunCasts(physics::kCastSetImmediate);
  ASSERT_NE(nullptr, cast);
  physics::CastHit* hit = cast->GetSweepHit(0);
  ASSERT_NE(nullptr, hit);
  EXPECT_EQ(0, hit->triangleIndex);
  EXPECT_EQ(11u, hit->GetTriangleMaterialId());
  EXPECT_EQ(2u, hit->GetTrianglePartMaterialIndex());
  EXPECT_EQ(wood, hit->GetTriangleMaterial());
  EXPECT_EQ(&physicsObject, hit->GetPhysicsObject());
  EXPECT_EQ(object, hit->GetObject());
  hit->Reset();  // no group, no triangle
  EXPECT_EQ(nullptr, hit->GetObject());
  EXPECT_EQ(0u, hit->GetTrianglePartMaterialIndex());
  // The hit was obtained from the cast, so the cast is destroyed only after the last read of the
  // hit.
  m_Module.DestroyCast(cast);
  m_Module.DestroyRayDesc(ray);

  // The modifier lives on the stack and the object on the heap, so they are parted before the
  // object is deleted.
  object->RemoveModifier(&physicsObject);
  delete object;
  g_HelperGroups[0] = nullptr;
  g_HelperMaterials = nullptr;
  // The box lets go of stone before the test releases it.
  box->SetMaterial(nullptr);
  m_Module.ReleaseMaterial(stone);
  m_Module.ReleaseMaterial(wood);
}

TEST_F(PhysicsHelpers, SegmentCastAnswersTheObjectNearestItsFarEndAndGivesEverythingBack) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  physics::Shape* near = nullptr;
  physics::Shape* far = nullptr;
  g_HelperGroups[0] = Place(3.0f, nullptr, &near);
  g_HelperGroups[1] = Place(6.0f, nullptr, &far);
  GameObject* objects[2] = {new GameObject, new GameObject};
  PhyModifierBase modifiers[2];
  for (u32 i = 0; i < 2; ++i) {
    objects[i]->InsertModifier(&modifiers[i]);
    g_HelperObjects[i] = &modifiers[i];
  }
  physics::SetGroupPhysicsObjectLookup(&HelperObjectOf);
  m_Module.Step(true);
  auto live = [](u32 pool) { return physics::GetPool(pool)->LiveCount(); };
  // Counts taken before the first cast. The test compares against these and not against zero, so
  // objects already live in the pools do not matter.
  const u32 before[3] = {live(physics::kPoolCast), live(physics::kPoolRayDesc), live(physics::kPoolQueryOptions)};
  // Nothing on the segment; then the same segment run from either end.
  EXPECT_EQ(nullptr, m_Module.CastSegmentFirstHit({4.5f, 5.0f, 0.0f}, {1, 0, 0}, 6.0f, 0x2));
  // The point 4.5 lies midway between the boxes at 3 and 6, so with equal lengths the direction
  // alone decides the answer: +x gives the object at 6, -x the one at 3.
  EXPECT_EQ(objects[1], m_Module.CastSegmentFirstHit({4.5f, 0.0f, 0.0f}, {1, 0, 0}, 6.0f, 0x2));
  EXPECT_EQ(objects[0], m_Module.CastSegmentFirstHit({4.5f, 0.0f, 0.0f}, {-1, 0, 0}, 6.0f, 0x2));
  // Place gives its shapes query flags 0x2, which share no bit with 0x4, so the segment that hit
  // above now finds nothing.
  EXPECT_EQ(nullptr, m_Module.CastSegmentFirstHit({4.5f, 0.0f, 0.0f}, {1, 0, 0}, 6.0f, 0x4));  // other flags
  EXPECT_EQ(before[0], live(physics::kPoolCast));
  EXPECT_EQ(before[1], live(physics::kPoolRayDesc));
  EXPECT_EQ(before[2], live(physics::kPoolQueryOptions));
  for (u32 i = 0; i < 2; ++i) {
    objects[i]->RemoveModifier(&modifiers[i]);
    delete objects[i];
    g_HelperGroups[i] = nullptr;
  }
}

TEST_F(PhysicsHelpers, BallisticSolversReachTheirTargetsOrLeaveTheOutputAlone) {
  // A value unlikely to come out of a solver, so any write to the output on a refusal shows.
  const mth::Vector3 untouched = {7.0f, 7.0f, 7.0f};
  struct Refusal {
    const char* name;
    bool (*solve)(PhysicsModule&, mth::Vector3*);
  };
  // Each row has no real solution. A jump of height -2 under g = -9.8 would need a squared upward
  // speed of 2 * 9.8 * -2 = -39.2. A target straight overhead leaves no horizontal distance to
  // cover, and a downward aim cannot meet a target above. At speed 3 the level range is at most 9
  // / 9.8, about 0.92, far short of 30.
  const Refusal refusals[] = {
      {"jump, g 0", [](PhysicsModule& m, mth::Vector3* v) { return m.SolveJumpVelocity(5, 2, 1, 0, 0, 0, v); }},
      {"jump, zero direction", [](PhysicsModule& m, mth::Vector3* v) { return m.SolveJumpVelocity(5, 2, 0, 0, 0, -9.8f, v); }},
      {"jump, h and -g apart", [](PhysicsModule& m, mth::Vector3* v) { return m.SolveJumpVelocity(5, -2, 1, 0, 0, -9.8f, v); }},
      {"along, g 0", [](PhysicsModule& m, mth::Vector3* v) { return m.SolveLaunchAlongDirection({0.6f, 0, 0.8f}, {0, 0, 0}, {5, 0, 0}, 0, v); }},
      {"along, straight up", [](PhysicsModule& m, mth::Vector3* v) { return m.SolveLaunchAlongDirection({0.6f, 0, 0.8f}, {0, 0, 0}, {0, 0, 5}, -9.8f, v); }},
      {"along, aimed below", [](PhysicsModule& m, mth::Vector3* v) { return m.SolveLaunchAlongDirection({0.6f, 0, -0.8f}, {0, 0, 0}, {5, 0, 5}, -9.8f, v); }},
      {"speed, g 0", [](PhysicsModule& m, mth::Vector3* v) { return m.SolveLaunchForSpeed(20, {0, 0, 0}, {5, 0, 0}, 0, v); }},
      {"speed, too slow", [](PhysicsModule& m, mth::Vector3* v) { return m.SolveLaunchForSpeed(3, {0, 0, 0}, {30, 0, 0}, -9.8f, v); }},
  };
  for (const Refusal& r : refusals) {
    mth::Vector3 v = untouched;
    EXPECT_FALSE(r.solve(m_Module, &v)) << r.name;
    // Compared exactly, since the output has to be left alone and not merely stay close.
    EXPECT_TRUE(v.x == 7.0f && v.y == 7.0f && v.z == 7.0f) << r.name;
  }

  // Random reachable targets: each velocity, flown under g for the time its horizontal
  // speed takes to cover the distance, ends at the target.
  std::mt19937 random(264);
  // The generator's seed is fixed, so a failing round number can be run again. Heights are scaled
  // to a quarter, which keeps start and target within 10 of each other vertically.
  std::uniform_real_distribution<f32> spread(-20.0f, 20.0f);
  const f32 g = -9.8f;
  for (int round = 0; round < 50; ++round) {
    const mth::Vector3 from = {spread(random), spread(random), spread(random) * 0.25f};
    const mth::Vector3 to = {spread(random), spread(random), spread(random) * 0.25f};
    const f32 dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
    const f32 across = std::sqrt(dx * dx + dy * dy);
    // Targets almost overhead are passed over, because the direction below is divided by this
    // distance and the flight time depends on horizontal movement.
    if (across < 1.0f) continue;
    auto lands = [&](const mth::Vector3& v) {
      // Time comes from the horizontal speed alone, so the x and y errors check the heading and
      // the z error checks the arc. The tolerance grows with the distance, as float rounding does.
      const f32 t = across / std::sqrt(v.x * v.x + v.y * v.y);
      const f32 error[3] = {from.x + v.x * t - to.x, from.y + v.y * t - to.y, from.z + v.z * t + 0.5f * g * t * t - to.z};
      return std::fabs(error[0]) < 1e-3f * (1 + across) && std::fabs(error[1]) < 1e-3f * (1 + across) &&
             std::fabs(error[2]) < 1e-3f * (1 + across);
    };
    mth::Vector3 v = {};
    // Speed 40 is enough for any target drawn here. The least squared speed needed is 9.8 * (dz +
    // the straight distance), and with 40 across on both axes and 10 up that is about 9.8 * (10 +
    // 57.4) = 661, against 1600.
    ASSERT_TRUE(m_Module.SolveLaunchForSpeed(40.0f, from, to, g, &v)) << round;
    EXPECT_NEAR(40.0f, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1e-2f) << round;
    EXPECT_TRUE(lands(v)) << round;
    // 60 degrees up towards the target.
    const mth::Vector3 u = {0.5f * dx / across, 0.5f * dy / across, 0.8660254f};
    // Gravity bends the path below the line of aim, so a 60 degree launch needs dz under about
    // 1.732 * across. The assertion counts on the drawn targets keeping to that, which matters
    // when the seed or the spreads are changed.
    ASSERT_TRUE(m_Module.SolveLaunchAlongDirection(u, from, to, g, &v)) << round;
    EXPECT_TRUE(lands(v)) << round;
    // 30 degrees down: only a target far enough below is reached.
    const mth::Vector3 down = {0.8660254f * dx / across, 0.8660254f * dy / across, -0.5f};
    if (m_Module.SolveLaunchAlongDirection(down, from, to, g, &v)) {
      EXPECT_TRUE(lands(v)) << round;
    }
    // Checks the answer both ways, refusals included. The limit is the tangent of 30 degrees: with
    // across = 10 the target must lie more than about 5.77 below the start.
    EXPECT_EQ(dz < -0.5773503f * across, m_Module.SolveLaunchAlongDirection(down, from, to, g, &v)) << round;
    // A jump of the horizontal distance rising 3 above the start lands at its height and
    // peaks at 3.
    ASSERT_TRUE(m_Module.SolveJumpVelocity(across, 3.0f, dx, dy, 0.0f, g, &v)) << round;
    // The jump ends at its starting height, so it takes twice the time of the rise. For a peak of
    // 3 the upward speed is sqrt(2 * 9.8 * 3), about 7.67, and the flight lasts about 1.56.
    const f32 flight = -2.0f * v.z / g;
    EXPECT_NEAR(3.0f, v.z * v.z / (-2.0f * g), 1e-3f) << round;
    // The distance passed in is the length of (dx, dy), so the whole flight must cover exactly
    // that offset. The target's height plays no part, as the jump is given 0 for the vertical
    // direction.
    EXPECT_NEAR(dx, v.x * flight, 1e-3f * (1 + across)) << round;
    EXPECT_NEAR(dy, v.y * flight, 1e-3f * (1 + across)) << round;
  }
}

}  // namespace
