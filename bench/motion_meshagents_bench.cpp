// Sphere and box contacts against a terrain mesh: the mesh-sphere and mesh-box agents'
// Collide (capacity 500, the per-key normal filter on) over a 20,000-triangle mesh (100 x
// 100 cells), beside Bullet's btCollisionWorld::contactPairTest (libbullet-dev, linked
// into the benchmark only) of a btSphereShape or btBoxShape against a
// btBvhTriangleMeshShape of the same triangles, at the same 100,000 placements, each
// touching the ground. The work is not quite equal: the agents keep at most 500 contacts
// after the normal filter, Bullet's test reports what its manifolds hold (the contacts
// counters give both totals).
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <random>
#include <vector>

#include "motion/contact/agentcells.h"
#include "motion/runtime/motion.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/primitives.h"
#include "motion/shapes/trianglemesh.h"
#include "bench/bullet_meshpart.h"
#include "bench/gridmesh.h"

namespace {

// Counts contacts of one moving shape against a fixed terrain, with the same shape sizes and poses
// on both sides. Scene starts the library and makes the mesh and the placements once; all four
// benchmarks share it through GetScene and must check its ready flag before use. MotionContacts
// and BulletContacts each run through all placements and return the total, and the two benchmark
// templates time one such pass per iteration.
constexpr u32 kCells = 100;  // 100 x 100 cells, two triangles each
constexpr u32 kPlacements = 100000;
constexpr s32 kCapacity = 500;
constexpr f32 kSize = 0.5f;  // sphere radius, box half extent

// The mesh takes this height only at whole-number grid corners and is flat within each triangle,
// whereas placements evaluate it at any x and y, so the two can differ slightly between corners.
f32 GroundHeight(f32 x, f32 y) {
  return 3.0f * std::sin(x * 0.21f) * std::cos(y * 0.17f) + 0.5f * std::sin((x + y) * 0.9f);
}

struct Placement {
  f32 at[3];
  f32 angle;  // about z
};

struct Scene {
  // Any early return leaves ready false and the placements empty. The fixed seed gives both
  // engines one list of placements.
  Scene() {
    if (Motion::ModuleCount() == 0) {
      Motion::SetWorkerThreads(0, nullptr);
      if (Motion::Initialize() != 0) return;
    }
    BuildGridMesh(
        kCells, [](u32 x, u32 y) { return GroundHeight(static_cast<f32>(x), static_cast<f32>(y)); }, vertices, indices);
    // The vertex count and the indices are 16 bits wide, which limits how far kCells can grow: 101
    // x 101 grid corners make 10,201, well below 65,535.
    Motion::TriangleMesh* mesh =
        Motion::TriangleMesh::Create(vertices.data(), static_cast<u16>(vertices.size() / 3), indices.data(),
                                     static_cast<u32>(indices.size()), 0, 0);
    if (!mesh) return;
    meshShape = new Motion::MeshShape(mesh);
    // Centres 0.3 above the ground under them: every shape reaches into it.
    std::mt19937 random(252);
    // Staying 2 units inside the border keeps shapes off the mesh's edge: a turned box reaches at
    // most 0.5 * sqrt(2), about 0.71, sideways.
    std::uniform_real_distribution<f32> where(2.0f, kCells - 2.0f), turn(0.0f, 6.2831853f);
    for (u32 i = 0; i < kPlacements; ++i) {
      const f32 x = where(random), y = where(random);
      // With a size of 0.5 and the centre 0.3 up, the lowest point of either shape is 0.2 below
      // the ground height at its centre.
      placements.push_back({{x, y, GroundHeight(x, y) + 0.3f}, turn(random)});
    }
    ready = true;
  }
  std::vector<f32> vertices;
  std::vector<u16> indices;
  Motion::MeshShape* meshShape = nullptr;
  std::vector<Placement> placements;
  bool ready = false;
};

// Built on the first call, outside the timed loops, and then kept for the rest of the run.
const Scene& GetScene() {
  static const Scene scene;
  return scene;
}

enum ConvexShape { kSphere, kBox };

// The rows are the shape's local axes in world space. For a quarter turn r0 is (0, 1, 0), so local
// x points along world y, as with Bullet's quaternion about z by the same angle.
Motion::Transform Pose(const Placement& p) {
  const f32 c = std::cos(p.angle), s = std::sin(p.angle);
  Motion::Transform t;
  t.rotation.r0 = {c, s, 0.0f, 0.0f};
  t.rotation.r1 = {-s, c, 0.0f, 0.0f};
  t.rotation.r2 = {0.0f, 0.0f, 1.0f, 0.0f};
  t.translation = {p.at[0], p.at[1], p.at[2], 0.0f};
  return t;
}

// The mesh stays at the origin as shape A, so only transformB changes between calls. The contacts
// buffer must hold kCapacity entries; every call is given the same buffer, and only the counts are
// added up.
u64 MotionContacts(const Scene& s, ConvexShape shape, Motion::Contact* contacts) {
  static Motion::SphereShape sphere(kSize);
  static Motion::BoxShape box(kSize, kSize, kSize);
  Motion::CollisionPair pair{};
  pair.transformA.SetIdentity();
  pair.transformA.translation = {0.0f, 0.0f, 0.0f, 0.0f};
  pair.shapeA = s.meshShape;
  // The cast gives both branches a common pointer type, as the two shape classes differ.
  pair.shapeB = shape == kSphere ? static_cast<const Motion::Shape*>(&sphere) : &box;
  pair.optionA = 1;
  pair.optionB = 0;
  u64 found = 0;
  for (const Placement& p : s.placements) {
    pair.transformB = Pose(p);
    found += static_cast<u64>(shape == kSphere ? Motion::MeshSphereAgent::CollidePair(pair, contacts, kCapacity)
                                               : Motion::MeshBoxAgent::CollidePair(pair, contacts, kCapacity));
  }
  return found;
}

struct BulletScene {
  // The triangles have to be in the array before the mesh shape is made, because its constructor
  // builds the bounding volume tree from them. The scene passed in must outlive this object, since
  // Bullet's array refers to the vertex and index data without copying it.
  explicit BulletScene(const Scene& s) : dispatcher(&configuration), world(&dispatcher, &broadphase, &configuration) {
    AddBulletMeshPart(array, s.indices.data(), s.indices.size(), s.vertices.data(), s.vertices.size());
    meshShape = new btBvhTriangleMeshShape(&array, true, true);
    meshObject.setCollisionShape(meshShape);
    world.addCollisionObject(&meshObject);
    world.updateAabbs();
  }
  ~BulletScene() { delete meshShape; }
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btCollisionWorld world;
  btTriangleIndexVertexArray array;
  btBvhTriangleMeshShape* meshShape;
  btCollisionObject meshObject;
};

// Bullet calls this once for each contact point it reports; the points themselves are ignored.
struct CountContacts : btCollisionWorld::ContactResultCallback {
  btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int, const btCollisionObjectWrapper*,
                           int, int) override {
    ++contacts;
    return 0;
  }
  u64 contacts = 0;
};

// The moving object is never added to the world, because contactPairTest is handed both objects
// directly. One callback object serves all placements, so its count is the total of the pass.
u64 BulletContacts(BulletScene& b, const Scene& s, ConvexShape shape) {
  static btSphereShape sphere(kSize);
  static btBoxShape box(btVector3(kSize, kSize, kSize));
  btCollisionObject object;
  object.setCollisionShape(shape == kSphere ? static_cast<btCollisionShape*>(&sphere) : &box);
  CountContacts result;
  for (const Placement& p : s.placements) {
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(p.at[0], p.at[1], p.at[2]));
    // Replaces only the rotation part, so the origin set just before stays.
    t.setRotation(btQuaternion(btVector3(0, 0, 1), p.angle));
    object.setWorldTransform(t);
    b.world.contactPairTest(&object, &b.meshObject, result);
  }
  return result.contacts;
}

template <ConvexShape Shape>
void BM_MotionMeshContacts(benchmark::State& state) {
  const Scene& s = GetScene();
  if (!s.ready) {
    state.SkipWithError("the physics library or the terrain could not be set up");
    return;
  }
  std::vector<Motion::Contact> contacts(kCapacity);
  u64 found = 0;
  // Assigned, not added, so the counter shows the contacts of one pass however many iterations
  // run; the items do grow with the iterations.
  for (auto _ : state) found = MotionContacts(s, Shape, contacts.data());
  state.counters["contacts"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kPlacements);
}

template <ConvexShape Shape>
void BM_BulletMeshContacts(benchmark::State& state) {
  const Scene& s = GetScene();
  if (!s.ready) {
    state.SkipWithError("the physics library or the terrain could not be set up");
    return;
  }
  // Made before the loop, so building Bullet's tree is not timed.
  BulletScene b(s);
  u64 found = 0;
  for (auto _ : state) found = BulletContacts(b, s, Shape);
  state.counters["contacts"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kPlacements);
}

void BM_MotionMeshSphereCollide(benchmark::State& state) { BM_MotionMeshContacts<kSphere>(state); }
void BM_BulletMeshSphereContactPairTest(benchmark::State& state) { BM_BulletMeshContacts<kSphere>(state); }
void BM_MotionMeshBoxCollide(benchmark::State& state) { BM_MotionMeshContacts<kBox>(state); }
void BM_BulletMeshBoxContactPairTest(benchmark::State& state) { BM_BulletMeshContacts<kBox>(state); }
// One iteration covers all 100,000 placements, hence milliseconds; the items rate gives the speed
// per placement.
BENCHMARK(BM_MotionMeshSphereCollide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletMeshSphereContactPairTest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionMeshBoxCollide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletMeshBoxContactPairTest)->Unit(benchmark::kMillisecond);

}  // namespace
