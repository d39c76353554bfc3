// The tessellator's sweep, contour masks, triangulation and outputs, run end to end
// through TessState with the heap record and a recording new-vertex callback.
#include "tovar/tessellator/tesssweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "tovar/types/navtypes.h"
#include "tovar/tessellator/tessellator.h"
#include "tovar/tessellator/tests/tessrecording.h"

namespace {

using namespace Tovar;
using Polygon = std::vector<Vector4>;

// A rectangle, clockwise in x-y as the drivers hand contours in.
Polygon Rect(f32 x0, f32 y0, f32 x1, f32 y1, f32 z = 0.0f) {
  return {{x0, y0, z, 0}, {x0, y1, z, 0}, {x1, y1, z, 0}, {x1, y0, z, 0}};
}

f32 SignedArea(const Polygon& p) {
  f32 a = 0.0f;
  for (size_t i = 0; i < p.size(); ++i) {
    const Vector4& u = p[i];
    const Vector4& v = p[(i + 1) % p.size()];
    a += u.x * v.y - v.x * u.y;
  }
  return a / 2.0f;
}

bool Inside(const Polygon& p, f32 x, f32 y) {
  bool in = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x) in = !in;
  }
  return in;
}

f32 DistanceToBoundary(const Polygon& p, f32 x, f32 y) {
  f32 best = 1e30f;
  for (size_t i = 0; i < p.size(); ++i) {
    const Vector4& a = p[i];
    const Vector4& b = p[(i + 1) % p.size()];
    const f32 dx = b.x - a.x, dy = b.y - a.y;
    const f32 len = dx * dx + dy * dy;
    f32 t = len > 0.0f ? ((x - a.x) * dx + (y - a.y) * dy) / len : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    best = std::min(best, std::hypot(a.x + t * dx - x, a.y + t * dy - y));
  }
  return best;
}

// One run with the heap record; every crossing vertex gets the next index from 1000.
class TessRun {
 public:
  explicit TessRun(bool maskMode) {
    state.Init(&heap.record, maskMode, nullptr);
    state.SetNewVertexCallback(&Callback, this);
  }
  ~TessRun() {
    state.ReleaseOutputs();
    EXPECT_TRUE(heap.live.empty());
  }
  void Add(const Polygon& p) { state.AddContour(p.data(), nullptr, static_cast<u32>(p.size())); }
  int Tessellate() { return state.Tessellate(); }

  s32 Triangles() const { return state.outElementCount; }
  const f32* Corner(s32 triangle, int k) const { return state.outVertices + 3 * state.outElements[6 * triangle + k]; }
  f32 Area(s32 triangle) const {
    const f32 *a = Corner(triangle, 0), *b = Corner(triangle, 1), *c = Corner(triangle, 2);
    return ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2.0f;
  }
  f32 TotalArea() const {
    f32 sum = 0.0f;
    for (s32 i = 0; i < Triangles(); ++i) sum += std::fabs(Area(i));
    return sum;
  }
  void ExpectSameTurnAndMutualNeighbours() const {
    for (s32 i = 0; i < Triangles(); ++i) {
      // Clockwise in x-y, as the contours came in; points on one line may give a
      // triangle without area.
      EXPECT_LT(Area(i), 1e-4f) << i;
      for (int k = 0; k < 3; ++k) {
        const s32 j = state.outElements[6 * i + 3 + k];
        if (j < 0) continue;
        ASSERT_LT(j, Triangles());
        const s32* n = state.outElements + 6 * j + 3;
        EXPECT_TRUE(n[0] == i || n[1] == i || n[2] == i) << i << " " << j;
      }
    }
  }

  tovartest::RecordingTessAllocator heap;
  TessState state;
  std::vector<std::array<f32, 3>> crossings;

 private:
  static void Callback(const f32* coordinates, void* self, s32* outIndex) {
    TessRun& run = *static_cast<TessRun*>(self);
    run.crossings.push_back({coordinates[0], coordinates[1], coordinates[2]});
    *outIndex = 1000 + static_cast<s32>(run.crossings.size()) - 1;
  }
};

TEST(TessSweep, ASquareBecomesTwoTrianglesWithItsIndices) {
  TessRun run(true);
  run.Add(Rect(0, 0, 10, 10));
  ASSERT_EQ(1, run.Tessellate());
  ASSERT_EQ(2, run.Triangles());
  EXPECT_EQ(4, run.state.outVertexCount);
  EXPECT_FLOAT_EQ(100.0f, run.TotalArea());
  run.ExpectSameTurnAndMutualNeighbours();
  std::vector<s32> indices(run.state.outVertexIndices, run.state.outVertexIndices + 4);
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ((std::vector<s32>{0, 1, 2, 3}), indices);
  EXPECT_EQ(1u, run.state.outElementMasks[0]);  // an edge of contour 1 on each
  EXPECT_EQ(1u, run.state.outElementMasks[1]);
  EXPECT_TRUE(run.crossings.empty());
}

// Flat or tiny inputs: the sentinels keep a gap of at least one unit, so no vertex
// is taken for lying on the bottom sentinel.
TEST(TessSweep, FlatAndTinyContoursStayAboveTheBottomSentinel) {
  {
    TessRun run(true);
    run.Add({{0, 0, 0, 0}, {5, 0, 0, 0}, {10, 0, 0, 0}});  // one line: no area
    EXPECT_EQ(1, run.Tessellate());
    EXPECT_EQ(0, run.Triangles());
  }
  TessRun run(true);
  run.Add(Rect(0, 0, 0.002f, 0.002f));
  ASSERT_EQ(1, run.Tessellate());
  EXPECT_EQ(2, run.Triangles());
  EXPECT_NEAR(4e-6f, run.TotalArea(), 1e-9f);
}

TEST(TessSweep, VerticesWithinTheToleranceBecomeOneEvent) {
  TessRun run(false);
  run.Add(Rect(0, 0, 10, 10));
  run.Add(Rect(10.00005f, 0.00003f, 20, 10.00003f));
  ASSERT_EQ(1, run.Tessellate());
  EXPECT_EQ(6, run.state.outVertexCount);  // the two shared corners merged
  EXPECT_NEAR(200.0f, run.TotalArea(), 0.01f);
  run.ExpectSameTurnAndMutualNeighbours();
}

TEST(TessSweep, ShortEdgesAndContoursOfOneOrTwoEdgesAreRemoved) {
  TessRun run(false);
  Polygon square = Rect(0, 0, 10, 10);
  square.insert(square.begin() + 1, {0.00002f, 0.00005f, 0, 0});  // within 1e-4 of the first
  run.Add(square);
  run.Add({{20, 20, 0, 0}, {25, 20, 0, 0}});  // two edges
  run.Add({{30, 30, 0, 0}});                  // one edge
  ASSERT_EQ(1, run.Tessellate());
  EXPECT_EQ(2, run.Triangles());
  EXPECT_EQ(4, run.state.outVertexCount);
  EXPECT_NEAR(100.0f, run.TotalArea(), 1e-2f);  // the merged corner moved by under 1e-4
}

TEST(TessSweep, TwoIdenticalContoursAreInsideOnceWithoutZeroAreaFaces) {
  TessRun run(true);
  run.Add(Rect(0, 0, 10, 10));
  run.Add(Rect(0, 0, 10, 10));
  ASSERT_EQ(1, run.Tessellate());
  EXPECT_EQ(2, run.Triangles());
  EXPECT_FLOAT_EQ(100.0f, run.TotalArea());
  for (s32 i = 0; i < run.Triangles(); ++i) {
    EXPECT_GT(std::fabs(run.Area(i)), 1.0f);
    EXPECT_EQ(3u, run.state.outElementMasks[i]);  // both contours run along its edges
  }
}

TEST(TessSweep, AVertexOnAnotherContoursEdgeSplitsIt) {
  TessRun run(false);
  run.Add(Rect(0, 0, 10, 10));
  run.Add({{10, 5, 0, 0}, {15, 8, 0, 0}, {15, 2, 0, 0}});  // its first corner on the square's side
  ASSERT_EQ(1, run.Tessellate());
  EXPECT_EQ(7, run.state.outVertexCount);
  EXPECT_NEAR(115.0f, run.TotalArea(), 1e-3f);
  run.ExpectSameTurnAndMutualNeighbours();
  EXPECT_TRUE(run.crossings.empty());
}

TEST(TessSweep, CrossingSquaresAskTheCallbackOncePerCrossing) {
  TessRun run(true);
  run.Add(Rect(0, 0, 10, 10, 1.0f));
  run.Add(Rect(5, 5, 15, 15, 3.0f));
  ASSERT_EQ(1, run.Tessellate());
  ASSERT_EQ(2u, run.crossings.size());
  std::sort(run.crossings.begin(), run.crossings.end());
  // Each crossing lies halfway along both edges: every end weighs 1/4.
  EXPECT_NEAR(5.0f, run.crossings[0][0], 1e-4f);
  EXPECT_NEAR(10.0f, run.crossings[0][1], 1e-4f);
  EXPECT_NEAR(2.0f, run.crossings[0][2], 1e-4f);
  EXPECT_NEAR(10.0f, run.crossings[1][0], 1e-4f);
  EXPECT_NEAR(5.0f, run.crossings[1][1], 1e-4f);
  EXPECT_NEAR(2.0f, run.crossings[1][2], 1e-4f);
  const s32* begin = run.state.outVertexIndices;
  const s32* end = begin + run.state.outVertexCount;
  EXPECT_NE(end, std::find(begin, end, 1000));
  EXPECT_NE(end, std::find(begin, end, 1001));
  EXPECT_NEAR(175.0f, run.TotalArea(), 1e-3f);
  run.ExpectSameTurnAndMutualNeighbours();
}

// A regular polygon, clockwise in x-y, turned by phase.
Polygon Regular(u32 n, f32 radius, f32 phase) {
  Polygon p;
  for (u32 i = 0; i < n; ++i) {
    const f32 a = phase - 6.2831853f * static_cast<f32>(i) / static_cast<f32>(n);
    p.push_back({radius * std::cos(a), radius * std::sin(a), 0.0f, 0.0f});
  }
  return p;
}

// A run on the tessellator's own record: arena memory, no reallocate, 16 spare slots.
TEST(TessSweep, TheTessellatorsRecordRunsAStarOfTwoTriangles) {
  Tessellator* tess = Tessellator::Create();
  ASSERT_NE(nullptr, tess);
  TessMemPool::Reset(tess->pool);
  TessState state;
  state.Init(&tess->allocator, true, nullptr);
  const Polygon a = Regular(3, 10.0f, 0.0f), b = Regular(3, 10.0f, 3.14159265f / 3.0f);
  state.AddContour(a.data(), nullptr, 3);
  state.AddContour(b.data(), nullptr, 3);
  EXPECT_EQ(1, state.Tessellate());
  EXPECT_EQ(10, state.outElementCount);  // six points and the hexagon in four
  EXPECT_EQ(12, state.outVertexCount);
  state.ReleaseOutputs();
  Tessellator::Destroy(tess);
}

// Whichever allocation of the sweep or of the passes after it is refused, the run
// answers 0 at once and releasing it frees everything.
TEST(TessSweep, ARefusedAllocationInsideTheRunFailsItCleanly) {
  const Polygon a = Rect(0, 0, 10, 10), b = Rect(5, 5, 15, 15);
  u32 total = 0, contours = 0;
  {
    TessRun probe(true);
    probe.Add(a);
    probe.Add(b);
    contours = probe.heap.allocations;
    ASSERT_EQ(1, probe.Tessellate());
    total = probe.heap.allocations;
  }
  ASSERT_GT(total, contours + 10);
  for (u32 refuse = contours; refuse < total; ++refuse) {
    SCOPED_TRACE(refuse);
    TessRun run(true);
    run.Add(a);
    run.Add(b);
    run.heap.refuseFrom = refuse;
    EXPECT_EQ(0, run.Tessellate());
  }
}

// Triangles whose corners all lie on one contour and whose sides are diagonals of it:
// the contour's bit only on the triangles on its inner side.
TEST(TessMasks, DiagonalTrianglesOfOneContourTakeItsBitOnlyOnItsInnerSide) {
  TessRun run(true);
  // A star-like contour: every triangle of its fan-free triangulation uses diagonals.
  run.Add(Rect(-20, -20, 20, 20));
  const Polygon hexagon = {{10, 0, 0, 0}, {5, -8.66f, 0, 0}, {-5, -8.66f, 0, 0},
                           {-10, 0, 0, 0}, {-5, 8.66f, 0, 0}, {5, 8.66f, 0, 0}};
  run.Add(hexagon);
  ASSERT_EQ(1, run.Tessellate());
  u32 inner = 0;
  for (s32 i = 0; i < run.Triangles(); ++i) {
    f32 cx = 0, cy = 0;
    for (int k = 0; k < 3; ++k) {
      cx += run.Corner(i, k)[0] / 3.0f;
      cy += run.Corner(i, k)[1] / 3.0f;
    }
    const bool inside = Inside(hexagon, cx, cy);
    EXPECT_EQ(inside, (run.state.outElementMasks[i] & 2u) != 0) << i;
    inner += inside;
  }
  EXPECT_EQ(4u, inner);  // a hexagon takes four triangles
}

// A contour corner with 150 edges into the contour: walking the contour reaches all
// their ends before the flood starts, so the stack outgrows its first 100 entries.
TEST(TessMasks, TheFloodReachesMoreVerticesThanTheFirstStackHolds) {
  tovartest::RecordingTessAllocator heap;
  TessState state;
  state.Init(&heap.record, true, nullptr);
  const Polygon square = Rect(0, 0, 10, 10);
  state.AddContour(square.data(), nullptr, 4);
  TessMesh* mesh = state.mesh;
  mesh->maskMode = true;
  mesh->MarkContourEdges();
  TessHalfEdge* out = nullptr;  // a contour edge leaving a corner
  for (TessHalfEdge* e = mesh->eHead.e.next; e != &mesh->eHead.e; e = e->next) out = e->mask ? e : e->twin;
  std::vector<TessVertex*> ends;
  for (int i = 0; i < 150; ++i) {
    TessHalfEdge* spoke = mesh->MakeEdge();
    ASSERT_NE(nullptr, spoke);
    ASSERT_TRUE(mesh->Splice(out, spoke));  // just after the outgoing edge: the inner side
    ends.push_back(spoke->Dst());
  }
  state.contourBit = 2;  // the end marker after one contour
  TessPropagateContourBits(&state);
  for (TessVertex* v : ends) EXPECT_EQ(1u, v->insideMask);
  EXPECT_EQ(1u, out->org->contourMask);
  state.ReleaseOutputs();
  EXPECT_TRUE(heap.live.empty());
}

TEST(TessMasks, AContourWithoutEdgesLeftCarriesItsBitNowhere) {
  TessRun run(true);
  run.Add(Rect(0, 0, 10, 10));
  run.Add({{3, 3, 0, 0}, {3.00005f, 3, 0, 0}, {3, 3.00005f, 0, 0}});  // all within 1e-4
  run.Add(Rect(20, 0, 30, 10));
  ASSERT_EQ(1, run.Tessellate());
  EXPECT_EQ(4, run.Triangles());
  for (s32 i = 0; i < run.Triangles(); ++i) {
    const u32 expected = run.Corner(i, 0)[0] < 15.0f ? 1u : 4u;
    EXPECT_EQ(expected, run.state.outElementMasks[i]);
  }
}

TEST(TessMasks, TrianglesComeOutInFaceOrderWithVerticesNumberedByFirstUse) {
  TessRun run(true);
  run.Add(Rect(0, 0, 10, 10));
  run.Add(Rect(20, 0, 30, 10));
  ASSERT_EQ(1, run.Tessellate());
  ASSERT_EQ(4, run.Triangles());
  s32 next = 0;
  for (s32 i = 0; i < run.Triangles(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const s32 v = run.state.outElements[6 * i + k];
      EXPECT_LE(v, next);
      if (v == next) ++next;
    }
  }
  EXPECT_EQ(8, next);
}

// Random polygons star-shaped around their centre (every angular gap below half a
// turn, so they are simple), clockwise in x-y.
Polygon RandomStar(std::mt19937& random, f32 cx, f32 cy, f32 radius, u32 n) {
  std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
  Polygon p;
  for (u32 i = n; i-- > 0;) {
    const f32 a = 6.2831853f * (static_cast<f32>(i) + 0.4f * unit(random)) / static_cast<f32>(n);
    const f32 r = radius * (0.3f + 0.7f * unit(random));
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0.0f, 0.0f});
  }
  return p;
}

TEST(TessProperties, SimplePolygonsAreCoveredExactlyByMutualTriangles) {
  for (u32 seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const Polygon p = RandomStar(random, 0.0f, 0.0f, 50.0f, 5 + random() % 40);
    TessRun run(true);
    run.Add(p);
    ASSERT_EQ(1, run.Tessellate());
    const f32 area = std::fabs(SignedArea(p));
    EXPECT_NEAR(area, run.TotalArea(), area * 1e-4f);
    run.ExpectSameTurnAndMutualNeighbours();
  }
}

TEST(TessProperties, OverlappingPolygonsCoverTheirUnionWithTheirContourBits) {
  for (u32 seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::vector<Polygon> polygons;
    const u32 count = 2 + random() % 29;
    for (u32 k = 0; k < count; ++k) {
      const f32 cx = static_cast<f32>(random() % 60), cy = static_cast<f32>(random() % 60);
      polygons.push_back(RandomStar(random, cx, cy, 5.0f + static_cast<f32>(random() % 20), 3 + random() % 8));
    }
    TessRun run(true);
    for (const Polygon& p : polygons) run.Add(p);
    ASSERT_EQ(1, run.Tessellate());

    // The union's area on a grid of 0.25 over the polygons' box.
    const f32 cell = 0.25f;
    f32 lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    std::vector<std::array<f32, 4>> boxes;
    for (const Polygon& p : polygons) {
      std::array<f32, 4> box = {1e30f, 1e30f, -1e30f, -1e30f};
      for (const Vector4& v : p) box = {std::min(box[0], v.x), std::min(box[1], v.y), std::max(box[2], v.x), std::max(box[3], v.y)};
      boxes.push_back(box);
      lo[0] = std::min(lo[0], box[0]), lo[1] = std::min(lo[1], box[1]);
      hi[0] = std::max(hi[0], box[2]), hi[1] = std::max(hi[1], box[3]);
    }
    u32 covered = 0;
    for (f32 y = lo[1] + cell / 2; y < hi[1]; y += cell) {
      for (f32 x = lo[0] + cell / 2; x < hi[0]; x += cell) {
        for (size_t k = 0; k < polygons.size(); ++k) {
          const std::array<f32, 4>& b = boxes[k];
          if (x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3] && Inside(polygons[k], x, y)) {
            ++covered;
            break;
          }
        }
      }
    }
    const f32 unionArea = static_cast<f32>(covered) * cell * cell;
    EXPECT_NEAR(unionArea, run.TotalArea(), unionArea * 0.02f);
    run.ExpectSameTurnAndMutualNeighbours();

    for (s32 i = 0; i < run.Triangles(); ++i) {
      f32 cx = 0, cy = 0;
      for (int k = 0; k < 3; ++k) {
        cx += run.Corner(i, k)[0] / 3.0f;
        cy += run.Corner(i, k)[1] / 3.0f;
      }
      const u32 mask = run.state.outElementMasks[i];
      for (u32 k = 0; k < count; ++k) {
        if (DistanceToBoundary(polygons[k], cx, cy) < 1e-3f) continue;
        EXPECT_EQ(Inside(polygons[k], cx, cy), ((mask >> k) & 1u) != 0) << "triangle " << i << " polygon " << k << " mask " << mask << " at " << cx << "," << cy;
      }
    }
  }
}


// Contours on a 6 x 6 grid, some moved off it along x (repeated points, shared and
// overlapping edges, one or two points) at sizes from below the tolerance to thousands
// of units: no run crashes or hangs, every finished run has mutual neighbours, and at
// unit size every run finishes.
// Below the tolerance, and rarely elsewhere, the inconsistent tolerant order fails a run.
TEST(TessProperties, DegenerateGridContoursNeverBreakTheRun) {
  const f32 scales[] = {0.00003f, 0.0001f, 0.001f, 0.15f, 1.0f, 77.7f, 3000.0f};
  // Seed 4187 merges into an event a vertex within the tolerance that is still waiting
  // in the queue.
  std::vector<u32> seeds = {4187};
  for (u32 seed = 1; seed <= 700; ++seed) seeds.push_back(seed);
  for (u32 seed : seeds) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const f32 scale = scales[seed % 7];
    const bool jitter = seed % 3 == 0;  // x off the grid by up to 0.1 cells
    TessRun run(seed % 2 == 0);
    const u32 contours = 1 + random() % 8;
    for (u32 c = 0; c < contours; ++c) {
      Polygon p;
      const u32 n = 1 + random() % 9;
      for (u32 i = 0; i < n; ++i)
        p.push_back({scale * (static_cast<f32>(random() % 6) + (jitter ? 0.001f * static_cast<f32>(random() % 100) : 0.0f)),
                     scale * static_cast<f32>(random() % 6), 0, 0});
      run.Add(p);
    }
    const int ok = run.Tessellate();
    if (scale == 1.0f) {
      ASSERT_EQ(1, ok);
    }
    if (!ok) continue;
    for (s32 i = 0; i < run.Triangles(); ++i) {
      for (int k = 0; k < 3; ++k) {
        const s32 j = run.state.outElements[6 * i + 3 + k];
        if (j < 0) continue;
        const s32* n = run.state.outElements + 6 * j + 3;
        ASSERT_TRUE(n[0] == i || n[1] == i || n[2] == i);
      }
    }
  }
}
}  // namespace
