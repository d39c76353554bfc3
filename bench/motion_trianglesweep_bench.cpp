// Sphere and box sweeps against terrain triangles: the physics library's first-hit and
// every-hit sweeps over a 20,000-triangle mesh (100 x 100 cells) and a 128 x 128
// heightfield, beside Bullet's btCollisionWorld::convexSweepTest (libbullet-dev, linked
// into the benchmark only) on a btBvhTriangleMeshShape and a btHeightfieldTerrainShape
// of the same heights, with the same shapes along the same 1,000 paths. Bullet's
// first-hit form is its closest-result callback, its every-hit form a callback that never
// shortens the sweep; the library's every-hit form runs without a hit budget.
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "bench/bullet_meshpart.h"
#include "bench/gridmesh.h"
#include "motion/convex/convexdistance.h"
#include "motion/runtime/motion.h"
#include "motion/shapes/castrecords.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/trianglemesh.h"

namespace {

// Counts the hits of fixed random paths against two terrains, once with the Motion library and
// once with Bullet. Scene starts the library if needed and builds the terrains and paths; both
// sides read it, and BulletScene wraps the same vertices and heights in Bullet objects.
// MotionSweep and BulletSweep each walk all paths of one target and return the number of hits,
// which the benchmark templates report beside the time. Setup happens before the timing loops, and
// a Scene that is not ready makes the benchmarks skip.
constexpr u32 kMeshCells = 100;    // 100 x 100 cells, two triangles each
constexpr u32 kFieldHeights = 128;  // 128 x 128 heights
constexpr u32 kSweeps = 1000;
constexpr f32 kSweepLength = 20.0f;
constexpr f32 kSize = 0.5f;  // sphere radius, box half extent

// The two waves add up to at most 3 + 0.5 = 3.5 either way. Paths start at z = 8 with a shape
// reaching 0.5 down, so the lowest point, 7.5, is clear of the ground.
f32 TerrainHeight(f32 x, f32 y) {
  return 3.0f * std::sin(x * 0.21f) * std::cos(y * 0.17f) + 0.5f * std::sin((x + y) * 0.9f);
}

struct SweepPath {
  f32 start[3];
  f32 direction[3];
};

// Paths from 8 above the ground over [lo, hi] in x and y, slanting down.
std::vector<SweepPath> MakePaths(f32 lo, f32 hi, u32 seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<f32> where(lo, hi), sideways(-1.0f, 1.0f);
  std::vector<SweepPath> paths;
  for (u32 i = 0; i < kSweeps; ++i) {
    // The sideways parts are at most half the downward part, so even the flattest path drops 20 *
    // 2 / sqrt(6), about 16.3, and ends near z = -8.3, below the lowest ground. Dividing by n
    // makes the sweep length a true distance.
    f32 d[3] = {sideways(random), sideways(random), -2.0f};
    const f32 n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    paths.push_back({{where(random), where(random), 8.0f}, {d[0] / n, d[1] / n, d[2] / n}});
  }
  return paths;
}

struct Scene {
  Scene() {
    // Another benchmark in the program may have started the library already; the thread count is
    // set before the start. An early return anywhere in this constructor leaves ready false.
    if (Motion::ModuleCount() == 0) {
      Motion::SetWorkerThreads(0, nullptr);
      if (Motion::Initialize() != 0) return;
    }
    // The mesh: cells of 1 from the origin.
    BuildGridMesh(kMeshCells, TerrainHeight, meshVertices, meshIndices);
    // The vertex count and indices are 16 bits wide. A 100-cell grid with shared corners has 101 x
    // 101 = 10,201 vertices; at 256 cells a side the count would no longer fit.
    Motion::TriangleMesh* mesh =
        Motion::TriangleMesh::Create(meshVertices.data(), static_cast<u16>(meshVertices.size() / 3), meshIndices.data(),
                                     static_cast<u32>(meshIndices.size()), 0, 0);
    if (!mesh) return;
    meshShape = new Motion::MeshShape(mesh);
    meshPaths = MakePaths(2.0f, kMeshCells - 2.0f, 7);
    // The heightfield: cells of 1 centred on the origin.
    for (u32 j = 0; j < kFieldHeights; ++j)
      for (u32 i = 0; i < kFieldHeights; ++i) fieldHeights.push_back(TerrainHeight(i, j));
    // 128 heights on a side enclose 127 cells, so the field runs from -63.5 to 63.5 and its paths
    // start between -61.5 and 61.5.
    const f32 size = kFieldHeights - 1.0f;
    field = new Motion::HeightField(kFieldHeights, kFieldHeights, fieldHeights.data(), {size, size, 1.0f}, 0);
    fieldPaths = MakePaths(-size / 2 + 2.0f, size / 2 - 2.0f, 8);
    ready = true;
  }
  std::vector<f32> meshVertices;
  std::vector<u16> meshIndices;
  // x runs fastest: column i of row j is at j * 128 + i, so column 3 of row 2 is entry 259.
  // Bullet's field reads the same array in that order.
  std::vector<f32> fieldHeights;
  Motion::MeshShape* meshShape = nullptr;
  Motion::HeightField* field = nullptr;
  std::vector<SweepPath> meshPaths;
  std::vector<SweepPath> fieldPaths;
  // Set last, after both terrains and their paths exist. The pointers above may be null while it
  // is false.
  bool ready = false;
};

const Scene& GetScene() {
  static const Scene scene;
  return scene;
}

enum SweepShape { kSphere, kBox };
enum SweepTarget { kMesh, kField };
enum SweepForm { kFirst, kEvery };

// One cast entry of the query, refilled for each path.
template <class Q>
struct SweepEntry {
  // Constructs a Q in the entry's raw shape storage, so that Shape() has a live object to return
  // before Start writes to it.
  SweepEntry() {
    ::new (static_cast<void*>(typed.shape)) Q();
    typed.entry.options.words[6] = ~0u;
    typed.entry.limitWord = 0 | Motion::CastEntry::kActive;
    // This points into the object itself, so a copied SweepEntry would still refer to the
    // original's entry. The two users are static locals that are never copied.
    context.entry = &typed.entry;
  }
  // Writes what both shapes share and returns the shape, so the caller can add its centre and, for
  // a sphere, its radius. The bounds enclose the shape at the start only, not along the path: a
  // start of (10, 20, 8) gives (9.5, 19.5, 7.5) to (10.5, 20.5, 8.5). They fit both shapes because
  // kSize is radius and half extent alike.
  Q& Start(const SweepPath& path) {
    Q& q = typed.Shape();
    for (u32 k = 0; k < 3; ++k) {
      q.direction[k] = path.direction[k];
      q.bounds.lower[k] = path.start[k] - kSize;
      q.bounds.upper[k] = path.start[k] + kSize;
    }
    q.length = kSweepLength;
    return q;
  }
  Motion::TypedCastEntry<Q> typed{};
  Motion::ShapeQuery context{};
};

// The static entries are refilled for each path and shared by all calls, so two threads must not
// run this at once.
u64 MotionSweep(const Scene& s, SweepShape shape, SweepTarget target, SweepForm form, Motion::SweepHitList& hits) {
  static SweepEntry<Motion::CastSphere> sphere;
  static SweepEntry<Motion::CastBox> box;
  const std::vector<SweepPath>& paths = target == kMesh ? s.meshPaths : s.fieldPaths;
  const Motion::TriangleMesh& mesh = *s.meshShape->mesh;
  u64 found = 0;
  for (const SweepPath& path : paths) {
    // The list is reused, so the count is cleared for the total below to take in this path's hits
    // alone.
    hits.count = 0;
    const f32* p = path.start;
    bool hit;
    if (shape == kSphere) {
      Motion::CastSphere& q = sphere.Start(path);
      q.radius = kSize;
      std::copy(p, p + 3, q.centre);
      // The sphere is swept as its centre point with kSize passed as the radius; the box below
      // carries its full half extents and gets radius 0. Either core must match the position just
      // written to the entry.
      const Motion::ConvexPoint core{{p[0], p[1], p[2], 0}};
      const Motion::ShapeQuery& c = sphere.context;
      if (target == kMesh) {
        hit = form == kFirst ? c.SweepSphereVsTriangleMeshClosest(mesh, core, kSize, &hits, *s.meshShape)
                             : c.SweepSphereVsTriangleMeshAll(mesh, core, kSize, &hits, *s.meshShape);
      } else {
        hit = form == kFirst ? c.SweepSphereVsHeightFieldClosest(*s.field, core, kSize, &hits)
                             : c.SweepSphereVsHeightFieldAll(*s.field, core, kSize, &hits);
      }
    } else {
      Motion::CastBox& q = box.Start(path);
      q.centre = {p[0], p[1], p[2], 0};
      const Motion::ConvexBox core{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {p[0], p[1], p[2], 0},
                                   {kSize, kSize, kSize, 0}};
      const Motion::ShapeQuery& c = box.context;
      if (target == kMesh) {
        hit = form == kFirst ? c.SweepBoxVsTriangleMeshClosest(mesh, core, 0.0f, &hits, *s.meshShape)
                             : c.SweepBoxVsTriangleMeshAll(mesh, core, 0.0f, &hits, *s.meshShape);
      } else {
        hit = form == kFirst ? c.SweepBoxVsHeightFieldClosest(*s.field, core, 0.0f, &hits)
                             : c.SweepBoxVsHeightFieldAll(*s.field, core, 0.0f, &hits);
      }
    }
    found += hit ? hits.count : 0;
  }
  return found;
}

// Bullet's world with the terrain as its one object.
struct BulletScene {
  explicit BulletScene(const Scene& s) : dispatcher(&configuration), world(&dispatcher, &broadphase, &configuration) {
    AddBulletMeshPart(array, s.meshIndices.data(), s.meshIndices.size(), s.meshVertices.data(), s.meshVertices.size());
    meshShape = new btBvhTriangleMeshShape(&array, true, true);
    // Bullet needs the height range for the field's bounds and takes its middle as local zero.
    // With heights from -3 to 3.4 the middle is 0.2, and moving the object to z = 0.2 puts each
    // height back at its own value.
    f32 low = s.fieldHeights[0], high = low;
    for (f32 h : s.fieldHeights) low = std::fmin(low, h), high = std::fmax(high, h);
    fieldShape = new btHeightfieldTerrainShape(kFieldHeights, kFieldHeights, s.fieldHeights.data(), low, high, 2, false);
    // Bullet centres its field's height range on the object's origin.
    fieldObject.setCollisionShape(fieldShape);
    fieldObject.getWorldTransform().setOrigin(btVector3(0, 0, 0.5f * (low + high)));
    meshObject.setCollisionShape(meshShape);
  }
  ~BulletScene() {
    delete meshShape;
    delete fieldShape;
  }
  // Keeps one terrain in the world at a time, so that a sweep cannot hit the other one. It has to
  // run before BulletSweep, since the world starts empty.
  void Use(SweepTarget target) {
    if (world.getNumCollisionObjects() > 0) world.removeCollisionObject(world.getCollisionObjectArray()[0]);
    world.addCollisionObject(target == kMesh ? &meshObject : &fieldObject);
    world.updateAabbs();
  }
  // Members are constructed in this order, and the world is given pointers to the three before it,
  // so they must stay ahead of it.
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btCollisionWorld world;
  btTriangleIndexVertexArray array;
  btBvhTriangleMeshShape* meshShape;
  btHeightfieldTerrainShape* fieldShape;
  btCollisionObject meshObject;
  btCollisionObject fieldObject;
};

// Every hit: the sweep is never shortened.
struct EveryConvexHit : btCollisionWorld::ConvexResultCallback {
  // Bullet goes on with the returned fraction as the sweep's new limit. Returning the unchanged
  // starting value keeps the full length open, so farther hits are still reported.
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult&, bool) override {
    ++hits;
    return m_closestHitFraction;
  }
  u64 hits = 0;
};

u64 BulletSweep(BulletScene& b, const Scene& s, SweepShape shape, SweepTarget target, SweepForm form) {
  static btSphereShape sphere(kSize);
  static btBoxShape box(btVector3(kSize, kSize, kSize));
  const btConvexShape* cast = shape == kSphere ? static_cast<const btConvexShape*>(&sphere) : &box;
  const std::vector<SweepPath>& paths = target == kMesh ? s.meshPaths : s.fieldPaths;
  u64 found = 0;
  for (const SweepPath& path : paths) {
    const btVector3 from(path.start[0], path.start[1], path.start[2]);
    // Bullet takes two end positions where the other library takes a direction and a length; both
    // describe the same 20 units. The rotations stay identity, so the shape only translates.
    const btVector3 to = from + kSweepLength * btVector3(path.direction[0], path.direction[1], path.direction[2]);
    btTransform a, z;
    a.setIdentity();
    z.setIdentity();
    a.setOrigin(from);
    z.setOrigin(to);
    if (form == kFirst) {
      // A new callback for each path, because it narrows its fraction as it finds hits and would
      // cut the next path short. It adds at most 1 per path, so at most 1,000 per pass.
      btCollisionWorld::ClosestConvexResultCallback result(from, to);
      b.world.convexSweepTest(cast, a, z, result);
      found += result.hasHit() ? 1 : 0;
    } else {
      EveryConvexHit result;
      b.world.convexSweepTest(cast, a, z, result);
      found += result.hits;
    }
  }
  return found;
}

template <SweepShape Shape, SweepTarget Target, SweepForm Form>
void BM_MotionTriangleSweep(benchmark::State& state) {
  const Scene& s = GetScene();
  // Must return before the loop: without the setup meshShape can be null, and MotionSweep reads
  // through it for either target.
  if (!s.ready) {
    state.SkipWithError("the physics library or the terrain could not be set up");
    return;
  }
  Motion::SweepHitList hits;
  u64 found = 0;
  // found is overwritten, not summed, so the counter shows the hits of one pass however many
  // iterations run.
  for (auto _ : state) found = MotionSweep(s, Shape, Target, Form, hits);
  state.counters["hits"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kSweeps);
}

template <SweepShape Shape, SweepTarget Target, SweepForm Form>
void BM_BulletTriangleSweep(benchmark::State& state) {
  const Scene& s = GetScene();
  // The check comes before BulletScene, whose constructor reads the first field height and needs
  // the list filled.
  if (!s.ready) {
    state.SkipWithError("the physics library or the terrain could not be set up");
    return;
  }
  BulletScene b(s);
  b.Use(Target);
  u64 found = 0;
  for (auto _ : state) found = BulletSweep(b, s, Shape, Target, Form);
  state.counters["hits"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kSweeps);
}

// Defines and registers a plain function per library around one template instantiation, so that
// the report shows short names: SphereMeshFirst gives BM_MotionSweepSphereMeshFirst and
// BM_BulletSweepSphereMeshFirst, listed one after the other.
#define MOTION_SWEEP_PAIR(Name, Shape, Target, Form)                                                    \
  void BM_MotionSweep##Name(benchmark::State& state) { BM_MotionTriangleSweep<Shape, Target, Form>(state); } \
  void BM_BulletSweep##Name(benchmark::State& state) { BM_BulletTriangleSweep<Shape, Target, Form>(state); } \
  BENCHMARK(BM_MotionSweep##Name)->Unit(benchmark::kMillisecond);                                        \
  BENCHMARK(BM_BulletSweep##Name)->Unit(benchmark::kMillisecond);

// Two shapes, two targets and two forms make 8 lines and 16 benchmarks. An iteration is 1,000
// sweeps, so 1 ms means 1 microsecond per sweep.
MOTION_SWEEP_PAIR(SphereMeshFirst, kSphere, kMesh, kFirst)
MOTION_SWEEP_PAIR(SphereMeshEvery, kSphere, kMesh, kEvery)
MOTION_SWEEP_PAIR(BoxMeshFirst, kBox, kMesh, kFirst)
MOTION_SWEEP_PAIR(BoxMeshEvery, kBox, kMesh, kEvery)
MOTION_SWEEP_PAIR(SphereFieldFirst, kSphere, kField, kFirst)
MOTION_SWEEP_PAIR(SphereFieldEvery, kSphere, kField, kEvery)
MOTION_SWEEP_PAIR(BoxFieldFirst, kBox, kField, kFirst)
MOTION_SWEEP_PAIR(BoxFieldEvery, kBox, kField, kEvery)

#undef MOTION_SWEEP_PAIR

}  // namespace
