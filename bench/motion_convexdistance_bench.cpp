// The physics library's convex distance core on 100,000 random pairs of a box against a
// box and of a box against a segment (randomly turned, half extents 0.2 to 1, segments up
// to 2 long), placed 0.1 to 2 apart beyond their bounding spheres, beside Bullet's
// btGjkPairDetector with btVoronoiSimplexSolver on btBoxShape and btCapsuleShape of radius
// 0 (margins 0; libbullet-dev, linked into the benchmark only) on the same pairs in the
// same run. Items are pairs.
#include <benchmark/benchmark.h>

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "motion/convex/convexdistance.h"

namespace {

// Compares two ways of finding the distance between separated convex shapes. One scene, built once
// from a fixed seed, stores each pair twice: as Bullet shapes with transforms, and as the
// library's boxes and segments already placed in world space. Each benchmark walks all the pairs,
// adds up the distances and reports their mean, so the two sides can be checked against each other
// as well as timed.
constexpr u32 kDistancePairs = 100000;
constexpr u32 kDistanceSizes = 64;  // distinct box sizes and segment lengths

struct DistanceScene {
  DistanceScene() {
    std::mt19937 random(236);
    std::uniform_real_distribution<f32> half(0.2f, 1.0f);
    std::uniform_real_distribution<f32> length(0.1f, 2.0f);
    std::uniform_real_distribution<f32> apart(0.1f, 2.0f);
    std::normal_distribution<f32> gauss(0.0f, 1.0f);
    for (u32 i = 0; i < kDistanceSizes; ++i) {
      const btVector3 h(half(random), half(random), half(random));
      halfExtents.push_back(h);
      boxes.push_back(std::make_unique<btBoxShape>(h));
      // A Bullet box keeps its half extents less the margin, and setMargin adjusts them, so a
      // margin of 0 leaves exactly h.
      boxes.back()->setMargin(0.0f);
      lengths.push_back(length(random));
      // Bullet's capsule height is the distance between its end centres, so radius 0 leaves a bare
      // segment of that length.
      capsules.push_back(std::make_unique<btCapsuleShape>(0.0f, lengths.back()));
      capsules.back()->setMargin(0.0f);
    }
    auto turn = [&]() {
      // Four normally distributed numbers brought to unit length give a rotation with no preferred
      // orientation.
      btQuaternion q(gauss(random), gauss(random), gauss(random), gauss(random));
      q.normalize();
      return btMatrix3x3(q);
    };
    auto unitDirection = [&]() {
      // Normal components make the direction even over the sphere; uniform ones would crowd
      // towards the corners of a cube.
      btVector3 d(gauss(random), gauss(random), gauss(random));
      return d.normalized();
    };
    for (u32 i = 0; i < kDistancePairs; ++i) {
      Pair pair;
      pair.a = i % kDistanceSizes;
      // Because 7 is odd, b runs through all 64 sizes as i does, and the size pairing repeats
      // after 64 pairs. The two indices differ by 6i + 3, which is odd, so a shape is never paired
      // with its own index: i = 0 gives 0 and 3, i = 1 gives 1 and 10.
      pair.b = (i * 7 + 3) % kDistanceSizes;
      pair.transformA.setBasis(turn());
      pair.transformA.setOrigin(btVector3(0, 0, 0));
      // The length of the half extents is the radius of the box's bounding sphere; for a segment
      // it is half its length.
      const f32 reachA = halfExtents[pair.a].length();
      const f32 reachBox = halfExtents[pair.b].length();
      const f32 reachSegment = 0.5f * lengths[pair.b];
      const btVector3 direction = unitDirection();
      const f32 gap = apart(random);
      pair.transformB.setBasis(turn());
      // The centres lie both radii plus the gap apart, so the shapes never overlap and their
      // distance is at least the gap. Half extents of 0.6 each give a radius of 1.04; with a
      // segment of length 1 and a gap of 0.5 the centres are 2.04 apart.
      pair.transformB.setOrigin(direction * (reachA + reachBox + gap));
      pair.transformSegment.setBasis(turn());
      // The segment reuses the box pair's direction and gap but gets its own rotation.
      pair.transformSegment.setOrigin(direction * (reachA + reachSegment + gap));
      pairs.push_back(pair);
      motionA.push_back(Box(pair.transformA, halfExtents[pair.a]));
      motionB.push_back(Box(pair.transformB, halfExtents[pair.b]));
      // The capsule's core runs along its local y axis.
      const btVector3 axis = pair.transformSegment.getBasis().getColumn(1) * (0.5f * lengths[pair.b]);
      const btVector3 centre = pair.transformSegment.getOrigin();
      // The library gets the two end points in world space, where Bullet gets a transform and a
      // capsule.
      motionSegments.push_back({V(centre - axis), V(centre + axis)});
    }
  }
  static Motion::Vector4 V(const btVector3& v) { return Motion::Vector4{v.x(), v.y(), v.z(), 0.0f}; }
  static Motion::ConvexBox Box(const btTransform& t, const btVector3& h) {
    const btMatrix3x3& m = t.getBasis();
    // The columns of the rotation, not its rows, are the box's axes in world space; the centre and
    // the half extents follow them.
    return {V(m.getColumn(0)), V(m.getColumn(1)), V(m.getColumn(2)), V(t.getOrigin()), V(h)};
  }

  struct Pair {
    // Indices into the 64 shared sizes: a picks a box, b picks both the second box and the
    // segment.
    u32 a, b;
    btTransform transformA, transformB, transformSegment;
  };
  std::vector<btVector3> halfExtents;
  std::vector<f32> lengths;
  // The scene owns the shapes and pairs refer to them by index, so the shapes must last as long as
  // the pairs are used.
  std::vector<std::unique_ptr<btBoxShape>> boxes;
  std::vector<std::unique_ptr<btCapsuleShape>> capsules;
  std::vector<Pair> pairs;
  std::vector<Motion::ConvexBox> motionA, motionB;
  std::vector<Motion::ConvexSegment> motionSegments;
};

const DistanceScene& Scene() {
  static const DistanceScene scene;
  return scene;
}

void BM_MotionConvexDistanceBoxBox(benchmark::State& state) {
  const DistanceScene& scene = Scene();
  // Not cleared between iterations, so the mean is taken over iterations times pairs.
  f32 sum = 0.0f;
  for (auto _ : state) {
    for (u32 i = 0; i < kDistancePairs; ++i) {
      Motion::ConvexDistanceResult result;
      Motion::ConvexDistanceBoxBox(&result, scene.motionA[i], scene.motionB[i], 16);
      sum += result.distance.x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["mean_distance"] = sum / static_cast<f32>(state.iterations() * kDistancePairs);
  state.SetItemsProcessed(state.iterations() * kDistancePairs);
}
BENCHMARK(BM_MotionConvexDistanceBoxBox)->Unit(benchmark::kMillisecond);

void BM_MotionConvexDistanceBoxSegment(benchmark::State& state) {
  const DistanceScene& scene = Scene();
  f32 sum = 0.0f;
  for (auto _ : state) {
    for (u32 i = 0; i < kDistancePairs; ++i) {
      Motion::ConvexDistanceResult result;
      Motion::ConvexDistanceBoxSegment(&result, scene.motionA[i], scene.motionSegments[i], 16);
      sum += result.distance.x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["mean_distance"] = sum / static_cast<f32>(state.iterations() * kDistancePairs);
  state.SetItemsProcessed(state.iterations() * kDistancePairs);
}
BENCHMARK(BM_MotionConvexDistanceBoxSegment)->Unit(benchmark::kMillisecond);

// The flag picks both the second shape and its transform at compile time, so the two have to be
// switched together.
template <bool kSegment>
void BulletGjk(benchmark::State& state) {
  const DistanceScene& scene = Scene();
  f32 sum = 0.0f;
  for (auto _ : state) {
    for (u32 i = 0; i < kDistancePairs; ++i) {
      const DistanceScene::Pair& pair = scene.pairs[i];
      // The simplex solver keeps state while it searches, so every pair gets a fresh one; building
      // it and the detector is part of the measured time.
      btVoronoiSimplexSolver simplex;
      // Both arms are cast to the base class because the box and capsule pointers have no common
      // type of their own.
      const btConvexShape* b = kSegment ? static_cast<const btConvexShape*>(scene.capsules[pair.b].get())
                                        : static_cast<const btConvexShape*>(scene.boxes[pair.b].get());
      btGjkPairDetector detector(scene.boxes[pair.a].get(), b, &simplex, nullptr);
      btGjkPairDetector::ClosestPointInput input;
      input.m_transformA = pair.transformA;
      input.m_transformB = kSegment ? pair.transformSegment : pair.transformB;
      // The collector starts with a very large distance, so a pair for which nothing was reported
      // would show up plainly in the mean.
      btPointCollector output;
      detector.getClosestPoints(input, output, nullptr);
      sum += output.m_distance;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["mean_distance"] = sum / static_cast<f32>(state.iterations() * kDistancePairs);
  state.SetItemsProcessed(state.iterations() * kDistancePairs);
}

// The plain wrappers give the two template instances readable names in the report.
void BM_BulletGjkBoxBox(benchmark::State& state) { BulletGjk<false>(state); }
BENCHMARK(BM_BulletGjkBoxBox)->Unit(benchmark::kMillisecond);
void BM_BulletGjkBoxCapsule(benchmark::State& state) { BulletGjk<true>(state); }
BENCHMARK(BM_BulletGjkBoxCapsule)->Unit(benchmark::kMillisecond);

}  // namespace
