// The physics library's time of impact on 100,000 sweeps of a sphere (radius 0.1 to 0.6)
// and of a box (half extents 0.2 to 1, randomly turned) against a box target (randomly
// turned) and a capsule target (radius 0.1 to 0.5, core up to 2 long): the query starts
// 0.5 to 3 beyond the target's bounding sphere and moves 6 toward it, bent by a random
// approach angle so that some sweeps miss. Beside it Bullet's btGjkConvexCast with
// btVoronoiSimplexSolver (libbullet-dev, linked into the benchmark only) on the same
// shapes and poses (btSphereShape, btBoxShape, btCapsuleShape) in the same
// run. Items are sweeps.
#include <benchmark/benchmark.h>

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkConvexCast.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <memory>
#include <random>
#include <vector>

#include "motion/convex/timeofimpact.h"

namespace {

// Runs one list of random sweeps through two libraries' time-of-impact code, with one benchmark
// for each library and shape pair. SweepScene draws shapes and poses once and stores them in both
// forms: Bullet's shape objects and transforms, and the Motion library's boxes, segments and
// points. MotionSweeps and BulletSweeps read that shared scene by sweep number and add up hits and
// hit fractions. They fetch it before their timing loops, so building it is not measured.
constexpr u32 kSweeps = 100000;
constexpr u32 kSweepShapes = 64;  // distinct sizes of each shape kind

struct SweepScene {
  SweepScene() {
    // The fixed seed gives a build the same scene on each run. Every draw comes from this one
    // generator, so adding or moving one changes the values after it.
    std::mt19937 random(237);
    std::uniform_real_distribution<f32> half(0.2f, 1.0f);
    std::uniform_real_distribution<f32> radius(0.1f, 0.6f);
    std::uniform_real_distribution<f32> capsuleRadius(0.1f, 0.5f);
    std::uniform_real_distribution<f32> length(0.1f, 2.0f);
    std::uniform_real_distribution<f32> start(0.5f, 3.0f);
    std::uniform_real_distribution<f32> bend(-0.6f, 0.6f);
    std::normal_distribution<f32> gauss(0.0f, 1.0f);
    for (u32 i = 0; i < kSweepShapes; ++i) {
      const btVector3 h(half(random), half(random), half(random));
      halfExtents.push_back(h);
      // Bullet's boxes keep their default margin: with margin 0 its cast misses most box
      // pairs. The margin is taken inside the given half extents, so the outline stays.
      boxes.push_back(std::make_unique<btBoxShape>(h));
      radii.push_back(radius(random));
      spheres.push_back(std::make_unique<btSphereShape>(radii.back()));
      capsuleRadii.push_back(capsuleRadius(random));
      lengths.push_back(length(random));
      capsules.push_back(std::make_unique<btCapsuleShape>(capsuleRadii.back(), lengths.back()));
    }
    // Four independent normal values, normalized, give a rotation with no preferred direction;
    // uniform values would favour some turns.
    auto turn = [&]() {
      btQuaternion q(gauss(random), gauss(random), gauss(random), gauss(random));
      q.normalize();
      return btMatrix3x3(q);
    };
    auto unitDirection = [&]() { return btVector3(gauss(random), gauss(random), gauss(random)).normalized(); };
    for (u32 i = 0; i < kSweeps; ++i) {
      Sweep s;
      // Both indices depend only on i modulo 64, so there are 64 size pairings: sweep 0 takes
      // target 0 and query 3, sweep 10 takes target 10 and query 73 % 64 = 9, and sweep 64 is back
      // at 0 and 3. As 7 is odd, each query size gets its turn.
      s.target = i % kSweepShapes;
      s.query = (i * 7 + 3) % kSweepShapes;
      s.targetPose.setBasis(turn());
      s.targetPose.setOrigin(btVector3(0, 0, 0));
      s.queryPose.setBasis(turn());
      const btVector3 direction = unitDirection();
      // One start distance serves all four pairs: the larger of the box's half diagonal and the
      // capsule's half length, plus the query box's half diagonal. A sphere query can exceed that
      // box by at most 0.6 - 0.2 * sqrt(3), about 0.25, which the least extra gap of 0.5 covers,
      // so no sweep starts in overlap.
      const f32 reach = std::max(halfExtents[s.target].length(), 0.5f * lengths[s.target] + capsuleRadii[s.target]) +
                        halfExtents[s.query].length();
      s.queryPose.setOrigin(direction * (reach + start(random)));
      // Toward the target, bent sideways by up to about 30 degrees.
      const btVector3 side = direction.cross(unitDirection()).normalized();
      // side is at right angles to direction, so a bend of 0.6 turns the path by atan(0.6), about
      // 31 degrees; normalizing afterwards keeps it 6 long at any bend.
      s.motion = (-direction + side * bend(random)).normalized() * 6.0f;
      sweeps.push_back(s);

      const btMatrix3x3& m = s.targetPose.getBasis();
      // The columns of a rotation matrix are the box's axes in world space. These lists get one
      // entry per sweep, so entry i belongs to sweeps[i], while sizes are looked up by shape
      // index.
      targetBoxes.push_back({V(m.getColumn(0)), V(m.getColumn(1)), V(m.getColumn(2)), V(s.targetPose.getOrigin()),
                             V(halfExtents[s.target])});
      // The capsule's core runs along its local y axis.
      const btVector3 axis = m.getColumn(1) * (0.5f * lengths[s.target]);
      targetSegments.push_back({V(-axis), V(axis)});
      const btMatrix3x3& q = s.queryPose.getBasis();
      queryBoxes.push_back({V(q.getColumn(0)), V(q.getColumn(1)), V(q.getColumn(2)), V(s.queryPose.getOrigin()),
                            V(halfExtents[s.query])});
      queryPoints.push_back({V(s.queryPose.getOrigin())});
      motions.push_back(V(s.motion));
    }
  }
  static Motion::Vector4 V(const btVector3& v) { return Motion::Vector4{v.x(), v.y(), v.z(), 0.0f}; }

  // target and query index the 64 shapes. motion is the whole displacement, so a hit fraction of
  // 0.5 means 3 of the 6 units.
  struct Sweep {
    u32 target, query;
    btTransform targetPose, queryPose;
    btVector3 motion;
  };
  std::vector<btVector3> halfExtents;
  std::vector<f32> radii, capsuleRadii, lengths;
  std::vector<std::unique_ptr<btBoxShape>> boxes;
  std::vector<std::unique_ptr<btSphereShape>> spheres;
  std::vector<std::unique_ptr<btCapsuleShape>> capsules;
  std::vector<Sweep> sweeps;
  std::vector<Motion::ConvexBox> targetBoxes, queryBoxes;
  std::vector<Motion::ConvexSegment> targetSegments;
  std::vector<Motion::ConvexPoint> queryPoints;
  std::vector<Motion::Vector4> motions;
};

const SweepScene& Scene() {
  static const SweepScene scene;
  return scene;
}

Motion::Vector4 Splat(f32 s) { return Motion::Vector4{s, s, s, s}; }

// The query shape is named first, the target second.
enum SweepPair { kSphereBox, kBoxBox, kSphereCapsule, kBoxCapsule };

// if constexpr leaves each instantiation its one call, so no pair is chosen inside the timed loop.
// A sphere goes in as a point and a capsule as a segment, each with its radius beside it; boxes go
// in at full size with radius zero.
template <SweepPair kPair>
void MotionSweeps(benchmark::State& state) {
  const SweepScene& scene = Scene();
  const Motion::Vector4 zero = Splat(0.0f);
  u32 hits = 0;
  f32 sum = 0.0f;
  for (auto _ : state) {
    for (u32 i = 0; i < kSweeps; ++i) {
      const SweepScene::Sweep& s = scene.sweeps[i];
      Motion::TimeOfImpactResult r;
      bool hit = false;
      if constexpr (kPair == kSphereBox)
        hit = Motion::TimeOfImpactBoxPoint(&r, scene.targetBoxes[i], zero, zero, scene.queryPoints[i],
                                           Splat(scene.radii[s.query]), scene.motions[i], true, 32);
      if constexpr (kPair == kBoxBox)
        hit = Motion::TimeOfImpactBoxBox(&r, scene.targetBoxes[i], zero, zero, scene.queryBoxes[i], zero,
                                         scene.motions[i], true, 32);
      if constexpr (kPair == kSphereCapsule)
        hit = Motion::TimeOfImpactSegmentPoint(&r, scene.targetSegments[i], Splat(scene.capsuleRadii[s.target]), zero,
                                               scene.queryPoints[i], Splat(scene.radii[s.query]), scene.motions[i],
                                               true, 32);
      if constexpr (kPair == kBoxCapsule)
        hit = Motion::TimeOfImpactSegmentBox(&r, scene.targetSegments[i], Splat(scene.capsuleRadii[s.target]), zero,
                                             scene.queryBoxes[i], zero, scene.motions[i], true, 32);
      if (hit) {
        ++hits;
        sum += r.fraction;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  // hits runs on over all iterations, hence the division by both factors: 3 passes with 80,000
  // hits each give 240,000 / 300,000 = 0.8.
  state.counters["hit_share"] = static_cast<f64>(hits) / static_cast<f64>(state.iterations() * kSweeps);
  state.counters["mean_fraction"] = hits ? sum / static_cast<f32>(hits) : 0.0f;
  state.SetItemsProcessed(state.iterations() * kSweeps);
}

template <SweepPair kPair>
void BulletSweeps(benchmark::State& state) {
  const SweepScene& scene = Scene();
  u32 hits = 0;
  f32 sum = 0.0f;
  for (auto _ : state) {
    for (u32 i = 0; i < kSweeps; ++i) {
      const SweepScene::Sweep& s = scene.sweeps[i];
      const btConvexShape* target = kPair == kSphereBox || kPair == kBoxBox
                                        ? static_cast<const btConvexShape*>(scene.boxes[s.target].get())
                                        : static_cast<const btConvexShape*>(scene.capsules[s.target].get());
      const btConvexShape* query = kPair == kSphereBox || kPair == kSphereCapsule
                                       ? static_cast<const btConvexShape*>(scene.spheres[s.query].get())
                                       : static_cast<const btConvexShape*>(scene.boxes[s.query].get());
      // The cast keeps a pointer to the solver, so the solver is declared first and outlives it.
      // Both are made anew for each sweep, inside the timing.
      btVoronoiSimplexSolver simplex;
      btGjkConvexCast cast(target, query, &simplex);
      btConvexCast::CastResult result;
      // Start and end share one rotation, and the target is given the same pose twice, so the
      // query only translates, as in the Motion calls.
      btTransform end = s.queryPose;
      end.setOrigin(s.queryPose.getOrigin() + s.motion);
      if (cast.calcTimeOfImpact(s.targetPose, s.targetPose, s.queryPose, end, result)) {
        ++hits;
        sum += result.m_fraction;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["hit_share"] = static_cast<f64>(hits) / static_cast<f64>(state.iterations() * kSweeps);
  state.counters["mean_fraction"] = hits ? sum / static_cast<f32>(hits) : 0.0f;
  state.SetItemsProcessed(state.iterations() * kSweeps);
}

// An iteration is a full pass of 100,000 sweeps, so 1 ms in the report is 10 ns per sweep.
void BM_MotionTimeOfImpactSphereBox(benchmark::State& state) { MotionSweeps<kSphereBox>(state); }
BENCHMARK(BM_MotionTimeOfImpactSphereBox)->Unit(benchmark::kMillisecond);
void BM_BulletGjkConvexCastSphereBox(benchmark::State& state) { BulletSweeps<kSphereBox>(state); }
BENCHMARK(BM_BulletGjkConvexCastSphereBox)->Unit(benchmark::kMillisecond);
void BM_MotionTimeOfImpactBoxBox(benchmark::State& state) { MotionSweeps<kBoxBox>(state); }
BENCHMARK(BM_MotionTimeOfImpactBoxBox)->Unit(benchmark::kMillisecond);
void BM_BulletGjkConvexCastBoxBox(benchmark::State& state) { BulletSweeps<kBoxBox>(state); }
BENCHMARK(BM_BulletGjkConvexCastBoxBox)->Unit(benchmark::kMillisecond);
void BM_MotionTimeOfImpactSphereCapsule(benchmark::State& state) { MotionSweeps<kSphereCapsule>(state); }
BENCHMARK(BM_MotionTimeOfImpactSphereCapsule)->Unit(benchmark::kMillisecond);
void BM_BulletGjkConvexCastSphereCapsule(benchmark::State& state) { BulletSweeps<kSphereCapsule>(state); }
BENCHMARK(BM_BulletGjkConvexCastSphereCapsule)->Unit(benchmark::kMillisecond);
void BM_MotionTimeOfImpactBoxCapsule(benchmark::State& state) { MotionSweeps<kBoxCapsule>(state); }
BENCHMARK(BM_MotionTimeOfImpactBoxCapsule)->Unit(benchmark::kMillisecond);
void BM_BulletGjkConvexCastBoxCapsule(benchmark::State& state) { BulletSweeps<kBoxCapsule>(state); }
BENCHMARK(BM_BulletGjkConvexCastBoxCapsule)->Unit(benchmark::kMillisecond);

}  // namespace
