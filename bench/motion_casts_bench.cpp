// Registered casts end to end: 10,000 rays and 1,000 sphere casts, each keeping its
// nearest hit, in a world of 10,000 boxes and spheres over a 20,000-triangle ground, one
// thread: registered through the flat interface, run as one slot and read back by handle.
// Beside Bullet's btCollisionWorld::rayTest and convexSweepTest (closest-result
// callbacks) on a btDbvtBroadphase holding the same objects and ground (libbullet-dev,
// linked into the benchmark only), along the same paths. The "hits" counter is the
// number of casts that hit something.
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/interface/castcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/runtime/motion.h"
#include "motion/shapes/trianglemesh.h"
#include "bench/bullet_meshpart.h"

namespace {

// The mesh numbers its vertices with 16 bits: 101 x 101 = 10,201 vertices fit, and 254 cells a
// side (65,025 vertices) is the most for which both the u16 indices and the u16 vertex count still
// hold.
constexpr u32 kCells = 100;  // 100 x 100 ground cells, two triangles each
constexpr f32 kCellSize = 4.0f;
constexpr u32 kObjects = 10000;
constexpr u32 kRays = 10000;
constexpr u32 kSpheres = 1000;
constexpr f32 kSphereRadius = 0.5f;

// Stays within -2 and 2. It shapes the mesh vertices and also lifts the objects and sphere starts,
// so heights above the ground follow the smooth surface rather than the flat triangles between
// vertices.
f32 GroundHeight(f32 x, f32 y) { return 2.0f * std::sin(x * 0.05f) * std::cos(y * 0.04f); }

// The direction is of unit length once the scene has normalised it, so length is the distance
// travelled and the end point is start + direction * length.
struct CastPath {
  f32 start[3];
  f32 direction[3];
  f32 length;
};

struct CastScene {
  // The seed is fixed and one generator feeds everything, so each run gets the same scene. Adding,
  // dropping or reordering a draw changes all that is drawn after it, and with it the hit counts.
  CastScene() {
    std::mt19937 random(247);
    const f32 extent = kCells * kCellSize;
    std::uniform_real_distribution<f32> where(0.0f, extent), height(0.5f, 20.0f), size(0.3f, 1.5f),
        tilt(-0.3f, 0.3f), unit(-1.0f, 1.0f);
    for (u32 j = 0; j <= kCells; ++j)
      for (u32 i = 0; i <= kCells; ++i) {
        const f32 x = i * kCellSize, y = j * kCellSize;
        vertices.insert(vertices.end(), {x, y, GroundHeight(x, y)});
      }
    for (u32 j = 0; j < kCells; ++j)
      for (u32 i = 0; i < kCells; ++i) {
        // Vertices lie in rows of kCells + 1. For cell (0, 0) the corners are a = 0, b = 1, c =
        // 102 and d = 101, giving the triangles 0, 1, 102 and 0, 102, 101. They share the diagonal
        // a-c and both wind counter-clockwise seen from above.
        const u16 a = static_cast<u16>(j * (kCells + 1) + i);
        const u16 b = static_cast<u16>(a + 1), c = static_cast<u16>(a + kCells + 2), d = static_cast<u16>(a + kCells + 1);
        indices.insert(indices.end(), {a, b, c, a, c, d});
      }
    for (u32 k = 0; k < kObjects; ++k) {
      Object o;
      o.position[0] = where(random);
      o.position[1] = where(random);
      // The centre lies 0.5 to 20 above the ground while a half size can reach 1.5, so a low
      // object may cut into the ground.
      o.position[2] = GroundHeight(o.position[0], o.position[1]) + height(random);
      // Odd objects are boxes and even ones spheres, 5,000 of each. All three half sizes are drawn
      // for a sphere too, though only the first is used, as its radius.
      o.box = (k & 1) != 0;
      for (f32& h : o.half) h = size(random);
      objects.push_back(o);
    }
    for (u32 k = 0; k < kRays; ++k) {
      // Rays start at 40, above the highest possible object top (2 + 20 + 1.5 = 23.5), so none
      // starts inside something. At the steepest tilt (0.3, 0.3) the unit z is about -0.92, and 80
      // units end near z = -34, below the ground. Such a ray drifts about 12 on x and y before z =
      // 0, so near the edge it can miss the ground. The braces fix the order of the draws.
      CastPath p{{where(random), where(random), 40.0f}, {tilt(random), tilt(random), -1.0f}, 80.0f};
      Normalise(p.direction);
      rays.push_back(p);
    }
    for (u32 k = 0; k < kSpheres; ++k) {
      // These paths run mostly sideways among the objects: with x and y both 1, the unit z is
      // -0.14 and 30 units drop only about 4.2, so many can end without reaching the ground. The
      // start height depends on the x and y drawn here, so it is filled in afterwards.
      CastPath p{{where(random), where(random), 0.0f}, {unit(random), unit(random), -0.2f}, 30.0f};
      p.start[2] = GroundHeight(p.start[0], p.start[1]) + height(random);
      Normalise(p.direction);
      spheres.push_back(p);
    }
  }
  // Divides by the length without a test for zero; the callers pass a z of -1 or -0.2, so the
  // length is at least 0.2.
  static void Normalise(f32 v[3]) {
    const f32 n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (u32 k = 0; k < 3; ++k) v[k] /= n;
  }

  struct Object {
    f32 position[3];
    f32 half[3];
    bool box;
  };
  std::vector<f32> vertices;
  std::vector<u16> indices;
  std::vector<Object> objects;
  std::vector<CastPath> rays;
  std::vector<CastPath> spheres;
};

// Built on the first call and shared by both worlds, which is what makes their objects, ground and
// paths identical.
const CastScene& Scene() {
  static const CastScene scene;
  return scene;
}

// The library's world of the scene, made once.
struct MotionCastWorld {
  // Any early return leaves ready false, and the benchmarks then skip instead of casting into a
  // half-made world.
  MotionCastWorld() {
    // The library may be running already for another benchmark of the program; the thread count is
    // set only when it is started here, before Initialize.
    if (Motion::ModuleCount() == 0) {
      Motion::SetWorkerThreads(0, nullptr);
      if (Motion::Initialize() != 0) return;
    }
    const CastScene& scene = Scene();
    Motion::CreateWorld(&world, "casts");
    Motion::BodyGroup* group = nullptr;
    Motion::CreateBodyGroup(&group, "objects");
    if (!world || !group) return;
    for (const CastScene::Object& o : scene.objects) {
      Motion::Body* body = nullptr;
      Motion::CreateStaticBody(&body, "object", group);
      // Nine values of identity rotation, then the translation. The object's place goes into the
      // shape's transform within its body; the body itself is not moved.
      const f32 at[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, o.position[0], o.position[1], o.position[2]};
      Motion::ShapeHandle shape{};
      if (o.box)
        Motion::BodyAddBoxShape(&shape, "box", o.half, body, at);
      else
        Motion::BodyAddSphereShape(&shape, "sphere", o.half[0], body, at);
    }
    Motion::TriangleMesh* mesh =
        Motion::TriangleMesh::Create(scene.vertices.data(), static_cast<u16>(scene.vertices.size() / 3),
                                     scene.indices.data(), static_cast<u32>(scene.indices.size()), 2, 0);
    Motion::Body* ground = nullptr;
    Motion::CreateStaticBody(&ground, "ground", group);
    const f32 identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    Motion::ShapeHandle shape{};
    if (mesh) Motion::BodyAddMeshShape(&shape, "ground", mesh, ground, identity);
    // The group goes in once, after its bodies have their shapes.
    Motion::WorldAddBodyGroup(world, group, false);
    // Without the mesh the ground has no shape and the hit counts could not be compared with
    // Bullet's.
    ready = mesh != nullptr;
  }
  Motion::World* world = nullptr;
  bool ready = false;
};

MotionCastWorld& MotionWorld() {
  static MotionCastWorld world;
  return world;
}

// Bullet's collision world of the scene, made once.
struct BulletCastWorld {
  // Bullet keeps plain pointers to the shapes, objects and mesh, so this struct owns them for as
  // long as the world uses them.
  BulletCastWorld() {
    const CastScene& scene = Scene();
    world = std::make_unique<btCollisionWorld>(&dispatcher, &broadphase, &configuration);
    for (const CastScene::Object& o : scene.objects) {
      std::unique_ptr<btCollisionShape> shape;
      if (o.box)
        shape = std::make_unique<btBoxShape>(btVector3(o.half[0], o.half[1], o.half[2]));
      else
        shape = std::make_unique<btSphereShape>(o.half[0]);
      auto object = std::make_unique<btCollisionObject>();
      object->setCollisionShape(shape.get());
      btTransform at;
      at.setIdentity();
      at.setOrigin(btVector3(o.position[0], o.position[1], o.position[2]));
      object->setWorldTransform(at);
      // The transform and shape are set first because adding an object computes its broad phase
      // bounds from them.
      world->addCollisionObject(object.get());
      shapes.push_back(std::move(shape));
      objects.push_back(std::move(object));
    }
    mesh = std::make_unique<btTriangleIndexVertexArray>();
    AddBulletMeshPart(*mesh, scene.indices.data(), scene.indices.size(), scene.vertices.data(), scene.vertices.size());
    auto ground = std::make_unique<btBvhTriangleMeshShape>(mesh.get(), true);
    auto groundObject = std::make_unique<btCollisionObject>();
    groundObject->setCollisionShape(ground.get());
    world->addCollisionObject(groundObject.get());
    shapes.push_back(std::move(ground));
    objects.push_back(std::move(groundObject));
    world->updateAabbs();
  }
  // Objects leave the world while all of them still exist. Members are destroyed in reverse order,
  // objects and shapes before the world, whose own destructor would otherwise visit freed objects.
  ~BulletCastWorld() {
    for (auto& object : objects) world->removeCollisionObject(object.get());
  }
  // The order of these members matters: the dispatcher takes the configuration, the world points
  // to the three above it, and the mesh must outlive the ground shape that reads it.
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  std::unique_ptr<btCollisionWorld> world;
  std::unique_ptr<btTriangleIndexVertexArray> mesh;
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;
};

BulletCastWorld& BulletWorld() {
  static BulletCastWorld world;
  return world;
}

// Registers every cast, runs the slot and reads each cast's hits; the casts that hit.
template <class Describe>
u32 RunMotionCasts(Motion::World* world, const std::vector<CastPath>& paths, Describe describe,
                   std::vector<Motion::CastHandle>& handles) {
  // Clearing keeps the capacity the caller reserved, so the handle list does not allocate in the
  // timed rounds.
  handles.clear();
  for (const CastPath& p : paths) {
    Motion::CastHandle handle = 0;
    // The callback only registers the cast; nothing is traced until the whole slot is run below.
    // It has to use slot 0, the one run there.
    describe(p, &handle);
    handles.push_back(handle);
  }
  (void)world;
  // The update flag brings the broad phase up to date first (once the objects are in it,
  // there is nothing left to do).
  Motion::CastExecuteAll(0, 1);
  u32 hits = 0;
  for (Motion::CastHandle handle : handles) {
    Motion::CastHit* first = nullptr;
    u32 count = 0;
    // A cast counts once however many hits it holds, and one whose hits cannot be read counts as a
    // miss.
    if (Motion::CastGetHits(handle, &first, &count) && count) ++hits;
  }
  return hits;
}

// The world and scene are made before the loop, so a round times filling the descriptors,
// registering, running and reading back.
void BM_MotionCastRays(benchmark::State& state) {
  MotionCastWorld& motion = MotionWorld();
  if (!motion.ready) {
    state.SkipWithError("the physics world could not be made");
    return;
  }
  const CastScene& scene = Scene();
  std::vector<Motion::CastHandle> handles;
  handles.reserve(kRays);
  u32 hits = 0;
  for (auto _ : state) {
    hits = RunMotionCasts(motion.world, scene.rays,
                          [&](const CastPath& p, Motion::CastHandle* handle) {
                            Motion::RayDescriptor ray;
                            for (u32 k = 0; k < 3; ++k) {
                              ray.origin[k] = p.start[k];
                              ray.direction[k] = p.direction[k];
                            }
                            ray.length = p.length;
                            Motion::CastCreate(handle, 0, motion.world, &ray, 1, nullptr);
                          },
                          handles);
    benchmark::DoNotOptimize(hits);
  }
  // The count of the last round alone, not a sum over rounds.
  state.counters["hits"] = hits;
  state.SetItemsProcessed(static_cast<s64>(state.iterations()) * kRays);
}

void BM_BulletWorldRayTest(benchmark::State& state) {
  BulletCastWorld& bullet = BulletWorld();
  const CastScene& scene = Scene();
  u32 hits = 0;
  for (auto _ : state) {
    // Reset each round, so that the counter matches the library's count for one pass over the
    // paths.
    hits = 0;
    for (const CastPath& p : scene.rays) {
      const btVector3 from(p.start[0], p.start[1], p.start[2]);
      // Bullet takes end points instead of a direction and length: a ray straight down from z = 40
      // ends at z = -40.
      const btVector3 to = from + btVector3(p.direction[0], p.direction[1], p.direction[2]) * p.length;
      btCollisionWorld::ClosestRayResultCallback result(from, to);
      bullet.world->rayTest(from, to, result);
      hits += result.hasHit() ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(static_cast<s64>(state.iterations()) * kRays);
}

// Same course as the ray benchmark, with a radius added to each descriptor; the items are the
// 1,000 sweeps of a round.
void BM_MotionCastSpheres(benchmark::State& state) {
  MotionCastWorld& motion = MotionWorld();
  if (!motion.ready) {
    state.SkipWithError("the physics world could not be made");
    return;
  }
  const CastScene& scene = Scene();
  std::vector<Motion::CastHandle> handles;
  handles.reserve(kSpheres);
  u32 hits = 0;
  for (auto _ : state) {
    hits = RunMotionCasts(motion.world, scene.spheres,
                          [&](const CastPath& p, Motion::CastHandle* handle) {
                            Motion::SphereSweepDescriptor sphere;
                            for (u32 k = 0; k < 3; ++k) {
                              sphere.centre[k] = p.start[k];
                              sphere.direction[k] = p.direction[k];
                            }
                            sphere.radius = kSphereRadius;
                            sphere.length = p.length;
                            Motion::CastCreate(handle, 0, motion.world, &sphere, 1, nullptr);
                          },
                          handles);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(static_cast<s64>(state.iterations()) * kSpheres);
}

void BM_BulletWorldSphereSweep(benchmark::State& state) {
  BulletCastWorld& bullet = BulletWorld();
  const CastScene& scene = Scene();
  // One shape serves every sweep, so making it stays outside the timing.
  btSphereShape sphere(kSphereRadius);
  u32 hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const CastPath& p : scene.spheres) {
      btTransform from, to;
      // A default btTransform is uninitialised and setOrigin writes only the translation, so the
      // rotation must be set here.
      from.setIdentity();
      to.setIdentity();
      from.setOrigin(btVector3(p.start[0], p.start[1], p.start[2]));
      to.setOrigin(from.getOrigin() + btVector3(p.direction[0], p.direction[1], p.direction[2]) * p.length);
      btCollisionWorld::ClosestConvexResultCallback result(from.getOrigin(), to.getOrigin());
      bullet.world->convexSweepTest(&sphere, from, to, result);
      hits += result.hasHit() ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
  state.SetItemsProcessed(static_cast<s64>(state.iterations()) * kSpheres);
}

// Registered in pairs, the library's benchmark followed by Bullet's on the same paths, so their
// results print side by side.
BENCHMARK(BM_MotionCastRays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletWorldRayTest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionCastSpheres)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletWorldSphereSweep)->Unit(benchmark::kMillisecond);

}  // namespace
