// The scanline tessellator, the trapezoid emitter and the mask-layer vertex sets: a table
// of small shapes, random polygons against a row-sampled reference, and every allocation
// refused in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "wisp/display/maskedges.h"
#include "wisp/display/quadsegment.h"
#include "wisp/display/rendercontext.h"
#include "wisp/display/tessellator.h"
#include "wisp/display/trapezoidemitter.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/tests/renderhosttestkit.h"
#include "wisp/runtime/scratcharena.h"

namespace Wisp {
namespace {

// Whole units, the scale in which the builder takes its points; strips and emitter work in 16.16.
struct P {
  s32 x, y;
};

// The edges of closed polygons, linked for the sweep; freed with the object.
struct Shape {
  // The owning list, as the builder hands it over. sweep is a second order through the same edges,
  // so it is not freed separately.
  Edge* edges = nullptr;
  Edge* sweep = nullptr;

  Shape(const std::vector<std::vector<P>>& polygons, u8 kind) {
    EdgeBuilder builder(nullptr, nullptr);
    builder.fill0 = 1;
    builder.kind = kind;
    for (const auto& poly : polygons)
      for (size_t i = 0; i < poly.size(); ++i) {
        const P& a = poly[i];
        // The modulo joins the last point to the first, so a polygon is listed without repeating
        // its start.
        const P& b = poly[(i + 1) % poly.size()];
        builder.AddLine(a.x, a.y, b.x, b.y);
      }
    Take(builder);
  }
  explicit Shape(EdgeBuilder& builder) { Take(builder); }
  // Overwrites both pointers without freeing anything, so it must run while the shape holds no
  // edges, as in the constructors and in Trapezoid, which starts from an empty polygon list.
  void Take(EdgeBuilder& builder) {
    edges = builder.TakeEdges();
    sweep = LinkEdgesForSweep(edges, nullptr);
  }
  ~Shape() { EdgeBuilder::FreeEdges(edges); }
  // A copy would free the same edges a second time in its destructor.
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;
};

// The x of an edge at height y. A line from (0, 0) to (40, 40) gives 10 at y = 10. The edge needs
// y0 < y1, since the line case divides by the height and the halving relies on y rising with t.
double XAt(const Edge* e, double y) {
  if (e->line) return e->x0 + (e->x1 - e->x0) * (y - e->y0) / double(e->y1 - e->y0);
  // The builder keeps curves monotonic in y: find t by halving.
  auto at = [e](double t, s32 a, s32 c, s32 b) { return (1 - t) * (1 - t) * a + 2 * t * (1 - t) * c + t * t * b; };
  // Sixty halvings narrow t to 2^-60, so rounding limits the result and not the search.
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (at(mid, e->y0, e->cy, e->y1) < y ? lo : hi) = mid;
  }
  return at((lo + hi) / 2, e->x0, e->cx, e->x1);
}

// ∫ (right x - left x) dy sampled at the middle of every row (any edges).
double SampledStripArea(const MeshStrip* strips) {
  double area = 0;
  for (const MeshStrip* s = strips; s; s = s->next) {
    s32 top = s->top >> 16;
    for (const MeshTrapezoid* t = s->first; t; t = t->next) {
      for (s32 row = top; row < (t->bottom >> 16); ++row) area += XAt(t->right, row + 0.5) - XAt(t->left, row + 0.5);
      top = t->bottom >> 16;
    }
  }
  return area;
}

// ∫ (right x - left x) dy over every trapezoid of straight edges.
double StripArea(const MeshStrip* strips) {
  double area = 0;
  for (const MeshStrip* s = strips; s; s = s->next) {
    double top = s->top / 65536.0;
    for (const MeshTrapezoid* t = s->first; t; t = t->next) {
      const double bottom = t->bottom / 65536.0;
      const double w0 = XAt(t->right, top) - XAt(t->left, top), w1 = XAt(t->right, bottom) - XAt(t->left, bottom);
      area += (w0 + w1) / 2 * (bottom - top);
      top = bottom;
    }
  }
  return area;
}

// Trapezoids covering the middle of row y.
u32 SpansAtRow(const MeshStrip* strips, s32 row) {
  u32 n = 0;
  for (const MeshStrip* s = strips; s; s = s->next) {
    s32 top = s->top >> 16;
    for (const MeshTrapezoid* t = s->first; t; t = t->next) {
      n += top <= row && row < (t->bottom >> 16);
      top = t->bottom >> 16;
    }
  }
  return n;
}

// The filled width of each row sampled at its middle, by the rule of the kind.
double ReferenceArea(const Edge* edges, bool nonZero) {
  s32 top = 0x7FFFFFFF, bottom = -0x7FFFFFFF;
  for (const Edge* e = edges; e; e = e->next) top = std::min(top, e->y0), bottom = std::max(bottom, e->y1);
  double area = 0;
  std::vector<std::pair<double, int>> crossings;
  for (s32 row = top; row < bottom; ++row) {
    crossings.clear();
    // Edge ends are whole numbers, so none falls on a row's middle and a vertex is not counted
    // twice.
    const double y = row + 0.5;
    for (const Edge* e = edges; e; e = e->next)
      if (e->y0 <= row && row < e->y1) crossings.push_back({XAt(e, y), static_cast<s8>(e->direction)});
    std::sort(crossings.begin(), crossings.end());
    int winding = 0;
    // The last crossing opens nothing, so a leftover edge adds no width. Directions +1, +1, -1, -1
    // give windings 1, 2, 1 and fill throughout by the non-zero rule; even-odd gives 1, 0, 1 and
    // leaves the middle empty.
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding = nonZero ? winding + crossings[i].second : winding ^ 1;
      // A row is one unit high, so its filled width is also its area.
      if (winding) area += crossings[i + 1].first - crossings[i].first;
    }
  }
  return area;
}

// Every trapezoid through the emitter; the vertices written, or -1 when it failed.
s64 EmitAll(MeshStrip* strips, bool antialias, std::vector<float>& staging) {
  const u32 budget = strips->budget;
  // The 3 extra floats keep the buffer from being empty when the budget is 0.
  staging.assign(u64(budget) * 3 + 3, 0.0f);
  TrapezoidEmitter emitter;
  emitter.SetStagingEnd(staging.data() + u64(budget) * (antialias ? 3 : 2));
  emitter.Reset();
  float* out = staging.data();
  s64 written = 0;
  for (MeshStrip* s = strips; s; s = s->next) {
    s32 top = s->top;
    for (MeshTrapezoid* t = s->first; t; t = t->next) {
      if (emitter.Begin(t->left, t->right, top, t->bottom, antialias))
        while (const u32 n = emitter.Emit(out, 1000000)) written += n;
      top = t->bottom;
    }
  }
  // The cap belongs under the last trapezoid of the mesh, so it is asked for once, after the walk.
  written += emitter.EmitBottomCap(out);
  return emitter.Failed() ? -1 : written;
}

class Tessellation : public Testing::MovieHostFixture {
 protected:
  // Cast before subtracting, so that more frees than allocations would show as a negative number.
  s64 LiveBlocks() const { return s64(Testing::g_Log.allocated.size()) - s64(Testing::g_Log.freed.size()); }

  RenderContext context;
  ScratchArena arena{nullptr, 256};
};

TEST_F(Tessellation, SmallShapesGiveTheirStripsAndBudgets) {
  context.scratch = &arena;
  Tessellator tess(&context, &arena);
  const std::vector<P> square{{0, 0}, {40, 0}, {40, 40}, {0, 40}};
  {
    // One rectangle: one strip of one trapezoid, 3 vertices a side (9 with the fringe, plus 18).
    Shape shape({square}, 0);
    MeshStrip* strips = tess.Tessellate(shape.sweep, false);
    ASSERT_NE(strips, nullptr);
    EXPECT_EQ(CountStrips(strips).strips, 1u);
    EXPECT_EQ(CountStrips(strips).trapezoids, 1u);
    EXPECT_EQ(strips->budget, 6u);
    EXPECT_EQ(strips->top, 0);
    EXPECT_EQ(strips->first->bottom, 40 << 16);
    // 2 sides x 9 + 18 = 36. The emitter test below counts 30 vertices for such a rectangle, so
    // the budget is an upper bound and not an exact count.
    EXPECT_EQ(tess.Tessellate(shape.sweep, true)->budget, 36u);
    // Done before the block ends, because the strips refer to edges that the shape frees in its
    // destructor.
    tess.Reset();
  }
  {
    // Two triangles meeting at (20, 20): the lower one's edges leave that point together
    // and must be ordered by where they go, not by insertion.
    Shape shape({{{0, 0}, {40, 0}, {20, 20}}, {{20, 20}, {40, 40}, {0, 40}}}, 0);
    MeshStrip* strips = tess.Tessellate(shape.sweep, false);
    ASSERT_NE(strips, nullptr);
    for (const MeshStrip* s = strips; s; s = s->next) {
      s32 top = s->top;
      for (const MeshTrapezoid* t = s->first; t; t = t->next) {
        // The sum of two 16.16 rows over 2 * 65536 is the middle height in whole units. The sides
        // may touch at a triangle's tip, so their order is tested between top and bottom.
        const double mid = (top + t->bottom) / 131072.0;
        EXPECT_LT(XAt(t->left, mid), XAt(t->right, mid)) << "rows " << (top >> 16) << " to " << (t->bottom >> 16);
        top = t->bottom;
      }
    }
    // Each triangle is 40 wide and 20 high, so 2 * 400.
    EXPECT_DOUBLE_EQ(StripArea(strips), 800.0);
    tess.Reset();
  }
  {
    // A curve costs 3 vertices per stepper step.
    EdgeBuilder builder(nullptr, nullptr);
    builder.fill0 = 1;
    builder.AddCurve({0, 0, 120, 50, 0, 100, false});
    // The straight side runs back up. The top and bottom are left out because horizontal lines
    // give no edges to sweep.
    builder.AddLine(200, 100, 200, 0);
    Shape shape(builder);
    MeshStrip* strips = tess.Tessellate(shape.sweep, false);
    ASSERT_NE(strips, nullptr);
    // The list holds two edges and the test does not assume their order.
    const Edge* curve = shape.edges->line ? shape.edges->next : shape.edges;
    ASSERT_FALSE(curve->line);
    ASSERT_NE(curve->stepper, nullptr);
    EXPECT_GT(curve->stepper->count, 1);
    // Three for each step of the curve, plus three for the single step of the straight side.
    EXPECT_EQ(strips->budget, u32(curve->stepper->count) * 3 + 3);
    std::vector<float> staging;
    const s64 written = EmitAll(strips, false, staging);
    EXPECT_GT(written, 0);
    EXPECT_LE(written, s64(strips->budget));
    tess.Reset();
  }
  {
    // A five-pointed star drawn in one stroke overlaps itself: non-zero fills the inner
    // pentagon (one span across it), even-odd leaves it out (two).
    std::vector<P> star;
    // Steps of 4π/5 go to the next point but one, which makes the outline cross itself. Row 200
    // runs through the centre and so through the inner pentagon.
    for (int i = 0; i < 5; ++i) {
      const double a = -M_PI / 2 + i * 4 * M_PI / 5;
      star.push_back({static_cast<s32>(std::lround(200 + 180 * std::cos(a))),
                      static_cast<s32>(std::lround(200 + 180 * std::sin(a)))});
    }
    Shape nonZero({star}, 2);
    MeshStrip* strips = tess.Tessellate(nonZero.sweep, false);
    ASSERT_NE(strips, nullptr);
    EXPECT_EQ(SpansAtRow(strips, 200), 1u);
    const double full = StripArea(strips);
    tess.Reset();
    Shape evenOdd({star}, 0);
    strips = tess.Tessellate(evenOdd.sweep, false);
    ASSERT_NE(strips, nullptr);
    EXPECT_EQ(SpansAtRow(strips, 200), 2u);
    // The pentagon's corners lie about 69 from the centre, which makes its area about 11200, far
    // more than the margin of 1000.
    EXPECT_LT(StripArea(strips), full - 1000);
    tess.Reset();
  }
  {
    // A bow tie: its diagonals cross at (20, 20); the band ends where their order flips.
    Shape shape({{{0, 0}, {40, 40}, {40, 0}, {0, 40}}}, 0);
    MeshStrip* strips = tess.Tessellate(shape.sweep, false);
    ASSERT_NE(strips, nullptr);
    std::vector<s32> bottoms;
    for (const MeshStrip* s = strips; s; s = s->next)
      for (const MeshTrapezoid* t = s->first; t; t = t->next) bottoms.push_back(t->bottom >> 16);
    // The diagonals meet at row 20 and the band ends a row later. In that row the old pairs widen
    // to 0..21 and 19..40, an area of 41 where 39 is right; the tolerance below allows these 2
    // units.
    EXPECT_NE(std::find(bottoms.begin(), bottoms.end(), 21), bottoms.end());
    EXPECT_NEAR(StripArea(strips), 800.0, 2.0);
    tess.Reset();
  }
  {
    // Three even-odd edges: the first two pair, the last is left alone.
    EdgeBuilder builder(nullptr, nullptr);
    builder.AddLine(0, 0, 0, 10);
    builder.AddLine(10, 0, 10, 10);
    builder.AddLine(20, 0, 20, 10);
    Shape shape(builder);
    MeshStrip* strips = tess.Tessellate(shape.sweep, false);
    ASSERT_NE(strips, nullptr);
    EXPECT_EQ(CountStrips(strips).trapezoids, 1u);
    // 10 wide and 10 high; pairing the second edge with the third as well would double it.
    EXPECT_DOUBLE_EQ(StripArea(strips), 100.0);
    tess.Reset();
  }
  {
    // A closed square stroked 2 units wide (a thin stroke: straight edges only) fills as a
    // frame by non-zero winding.
    EdgeBuilder builder(nullptr, nullptr);
    builder.BeginStroke(2, 1);
    const Point path[] = {{0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, 0}};
    for (int i = 0; i < 4; ++i) builder.StrokeSegment(QuadSegment::FromLine(path[i], path[i + 1]));
    builder.EndStroke();
    Shape shape(builder);
    MeshStrip* strips = tess.Tessellate(shape.sweep, false);
    ASSERT_NE(strips, nullptr);
    // A straight side is linear within a row, so the width at the row's middle gives the row's
    // exact area and the two sums can be compared as equal.
    EXPECT_DOUBLE_EQ(StripArea(strips), ReferenceArea(shape.edges, true));
    EXPECT_NEAR(StripArea(strips), 42.0 * 42.0 - 38.0 * 38.0, 4.0) << "the corners' bridges leave notches";
    tess.Reset();
  }
  EXPECT_EQ(tess.Tessellate(nullptr, false), nullptr) << "no edges, nothing to draw";
}

TEST_F(Tessellation, EdgesPastTheRunningRangeAreClippedToIt) {
  Tessellator tess(&context, &arena);
  // Each side lies past the limit, so the strip must come out as the limit's own square. Rows are
  // 16.16 in 32 bits, which could not hold 90000 << 16.
  Shape shape({{{-100000, -90000}, {70000, -90000}, {70000, 90000}, {-100000, 90000}}}, 0);
  MeshStrip* strips = tess.Tessellate(shape.sweep, false);
  ASSERT_NE(strips, nullptr);
  EXPECT_EQ(strips->top >> 16, -kSweepLimit);
  EXPECT_EQ(strips->first->bottom >> 16, kSweepLimit);
  EXPECT_EQ(strips->first->left->x0, -kSweepLimit);
  EXPECT_EQ(strips->first->right->x0, kSweepLimit);
  tess.Reset();
}

TEST_F(Tessellation, RandomPolygonsMatchARowSampledReference) {
  // The fixed seed repeats the same sequence, so the index in a failure message names a polygon
  // that can be made again.
  std::mt19937 random(385);
  Tessellator tess(&context, &arena);
  std::vector<float> staging;
  for (int i = 0; i < 2000; ++i) {
    // The index picks the case: i % 3 gives the factor 1, 2 or 4, bit 2 the fill rule and bit 3
    // the antialiasing, so the 12 combinations keep recurring.
    const u8 subpixel = static_cast<u8>(1 << (i % 3));
    context.subpixel = subpixel;
    const u8 kind = (i & 4) ? 2 : 0;
    std::vector<std::vector<P>> polygons(1 + random() % 2);
    for (auto& poly : polygons) {
      poly.resize(3 + random() % 9);
      // The braces fix the order of the two random() calls, x before y.
      for (P& p : poly) p = {s32(random() % 60) * subpixel, s32(random() % 60) * subpixel};
    }
    Shape shape(polygons, kind);
    // One subpixel row of slack for every edge (where edges cross inside a row).
    double slack = 0;
    // The quotient is how far the edge moves sideways in one row: from (0, 0) to (30, 10) the edge
    // allows 1 + 3 = 4 units. It needs edges with a height, and horizontal ones are not in the
    // list.
    for (const Edge* e = shape.edges; e; e = e->next)
      slack += 1.0 + std::abs(e->x1 - e->x0) / double(e->y1 - e->y0);
    const double expected = ReferenceArea(shape.edges, kind == 2);
    const bool antialias = (i & 8) != 0;
    MeshStrip* strips = tess.Tessellate(shape.sweep, antialias);
    // No strips is a right answer for a polygon that encloses nothing, such as one with its points
    // on a line; the reference must then be near zero too.
    if (!strips) {
      EXPECT_NEAR(expected, 0.0, slack) << "polygon " << i;
      tess.Reset();
      continue;
    }
    ASSERT_NEAR(StripArea(strips), expected, slack) << "polygon " << i;
    const s64 written = EmitAll(strips, antialias, staging);
    // Checked before the upper bound, which -1 would pass.
    ASSERT_GE(written, 0) << "polygon " << i << " ran past its budget of " << strips->budget;
    ASSERT_LE(written, s64(strips->budget)) << "polygon " << i;
    tess.Reset();
  }
}

TEST_F(Tessellation, RandomCurvedShapesPairLikeARowSampledReference) {
  // Curves are stepped row by row: the strips must pair the same edges the reference finds
  // filled at each row's middle.
  std::mt19937 random(3850);
  Tessellator tess(&context, &arena);
  std::vector<float> staging;
  for (int i = 0; i < 400; ++i) {
    const u8 subpixel = static_cast<u8>(1 << (i % 3));
    context.subpixel = subpixel;
    const u8 kind = (i & 4) ? 2 : 0;
    EdgeBuilder builder(nullptr, nullptr);
    builder.fill0 = 1;
    builder.kind = kind;
    const int n = 3 + random() % 6;
    std::vector<P> poly(n);
    for (P& p : poly) p = {s32(random() % 80) * subpixel, s32(random() % 80) * subpixel};
    for (int k = 0; k < n; ++k) {
      const P& a = poly[k];
      const P& b = poly[(k + 1) % n];
      // About half the sides become curves with a control point anywhere in the range, so many
      // turn back in y and have to be cut into monotonic pieces by the builder.
      if (random() % 2) {
        builder.AddCurve({a.x, a.y, s32(random() % 80) * subpixel, s32(random() % 80) * subpixel, b.x, b.y, false});
      } else {
        builder.AddLine(a.x, a.y, b.x, b.y);
      }
    }
    Shape shape(builder);
    // One row of slack for every edge: twice the most its x travels within a row (edges
    // that cross inside a row are paired in their old order until the row ends, so the
    // width there flips its sign).
    double slack = 0;
    for (const Edge* e = shape.edges; e; e = e->next) {
      double most = 0;
      // A curve's slope changes, so its sideways travel is measured row by row and the largest
      // kept, where a straight edge needs one quotient.
      for (s32 row = e->y0; row < e->y1; ++row) most = std::max(most, std::abs(XAt(e, row + 1) - XAt(e, row)));
      slack += 1.0 + 2 * most;
    }
    const double expected = ReferenceArea(shape.edges, kind == 2);
    const bool antialias = (i & 8) != 0;
    MeshStrip* strips = tess.Tessellate(shape.sweep, antialias);
    if (!strips) {
      EXPECT_NEAR(expected, 0.0, slack) << "shape " << i;
      tess.Reset();
      continue;
    }
    // Both areas are sampled at row middles, because StripArea's mean of two widths is exact for
    // straight sides and not for curves.
    ASSERT_NEAR(SampledStripArea(strips), expected, slack) << "shape " << i;
    const s64 written = EmitAll(strips, antialias, staging);
    ASSERT_GE(written, 0) << "shape " << i << " ran past its budget of " << strips->budget;
    ASSERT_LE(written, s64(strips->budget)) << "shape " << i;
    tess.Reset();
  }
}

TEST_F(Tessellation, ARefusedAllocationAtAnyStepGivesEverythingBack) {
  context.host = nullptr;
  std::vector<std::vector<P>> shapes{{{0, 0}, {80, 10}, {30, 90}, {70, 5}, {10, 60}}};
  // Each round lets step allocations through and refuses the next one, until a round needs no more
  // than it was allowed.
  for (int step = 0;; ++step) {
    // Ends the test if the refusals do not stop, which would otherwise loop for ever.
    ASSERT_LT(step, 500);
    // Built before the blocks are counted and the refusal is armed, so its own memory is neither
    // refused nor taken for a leak.
    Shape shape(shapes, 2);
    const s64 before = LiveBlocks();
    {
      ScratchArena tiny(nullptr, 64);
      Tessellator tess(&context, &tiny);
      Testing::g_RefuseAfter = step;
      MeshStrip* strips = tess.Tessellate(shape.sweep, true);
      // The counter reads -1 once it has refused a request, and -1 also turns it off. It is turned
      // off at once so that the checks and the next shape can allocate.
      const bool refused = Testing::g_RefuseAfter == -1;
      Testing::g_RefuseAfter = -1;
      if (refused) {
        EXPECT_EQ(strips, nullptr) << "step " << step;
        EXPECT_EQ(tess.Budget(), 0);
        // Counted while the arena and the tessellator are still alive, so the failed call itself
        // must have given back what it took.
        EXPECT_EQ(LiveBlocks(), before) << "step " << step;
        for (const Edge* e = shape.edges; e; e = e->next) EXPECT_EQ(e->stepper, nullptr);
        continue;
      }
      ASSERT_NE(strips, nullptr);
      tess.Reset();
    }
    // By now the inner scope has ended and the arena's own blocks must be gone too.
    EXPECT_EQ(LiveBlocks(), before);
    // Success at step n follows n refused rounds, so this asks for at least six.
    EXPECT_GT(step, 5) << "steppers, buckets, nodes, strips and trapezoids each refused once";
    break;
  }
}

// ---- emitter ----

struct Trapezoid {
  Shape shape;
  Edge* left;
  Edge* right;

  // Makes two straight edges with steppers, which is what TrapezoidEmitter::Begin needs, without
  // running a tessellator.
  Trapezoid(P a0, P a1, P b0, P b1, ScratchArena& arena)
      : shape({}, 0), left(nullptr), right(nullptr) {
    EdgeBuilder builder(nullptr, nullptr);
    builder.AddLine(a0.x, a0.y, a1.x, a1.y);
    builder.AddLine(b0.x, b0.y, b1.x, b1.y);
    shape.Take(builder);
    // The builder's list has the newest edge at its head, so the second line comes out first.
    right = shape.edges;
    left = shape.edges->next;
    for (Edge* e : {left, right}) {
      // The steppers live in the arena and not with the edges, so the arena must outlast the use
      // of the trapezoid.
      e->stepper = static_cast<EdgeStepper*>(arena.Allocate(sizeof(EdgeStepper)));
      e->stepper->Init(e, 4 * 16384);
    }
  }
};

TEST_F(Tessellation, EmitterWritesTrianglesAndFringes) {
  std::vector<float> staging(400);
  TrapezoidEmitter emitter;
  emitter.SetStagingEnd(staging.data() + staging.size());
  // Runs one trapezoid as a whole mesh. Reset makes the emitter write the top fringe again; body
  // and cap count the vertices from Emit and EmitBottomCap.
  auto run = [&](Trapezoid& t, bool antialias, u32& body, u32& cap) {
    emitter.Reset();
    float* out = staging.data();
    body = 0;
    EXPECT_TRUE(emitter.Begin(t.left, t.right, 0, 40 << 16, antialias));
    while (const u32 n = emitter.Emit(out, 1000)) body += n;
    cap = emitter.EmitBottomCap(out);
  };
  u32 body = 0, cap = 0;
  {
    // A rectangle: top fringe 6, two triangles with side fringes 2 x 9, bottom fringe 6.
    Trapezoid t({0, 0}, {0, 40}, {40, 0}, {40, 40}, arena);
    run(t, true, body, cap);
    EXPECT_EQ(body + cap, 30u);
    EXPECT_EQ(cap, 6u);
    u32 colour;
    // With antialiasing a vertex is x, y and the bits of a colour in a float slot, so the colour
    // of the first vertex is copied out as bytes.
    std::memcpy(&colour, &staging[2], 4);
    EXPECT_EQ(colour, kOuterColor) << "the top fringe's outer row comes first";
    EXPECT_FLOAT_EQ(staging[1], -2.0f);
    run(t, false, body, cap);
    EXPECT_EQ(body, 6u);
    EXPECT_EQ(cap, 0u);
  }
  {
    // A triangle pointing down ends in one point: the cap is a fringe along each side.
    Trapezoid t({0, 0}, {20, 40}, {40, 0}, {20, 40}, arena);
    run(t, true, body, cap);
    EXPECT_EQ(cap, 12u);
    // A NaN in x or y makes their sum NaN. The colour slot is skipped, as its bits need not form a
    // number.
    for (u32 i = 0; i < (body + cap) * 3; i += 3) EXPECT_FALSE(std::isnan(staging[i] + staging[i + 1])) << i;
  }
  {
    // Crossing sides: two triangles to the crossing, then left and right trade places.
    Trapezoid t({0, 0}, {40, 40}, {40, 0}, {0, 40}, arena);
    run(t, false, body, cap);
    EXPECT_EQ(body, 6u);
    // Without a colour a vertex takes two floats, so 4 and 5 are the third vertex and 10 and 11
    // the sixth: both triangles have their tip at the crossing.
    EXPECT_FLOAT_EQ(staging[4], 20.0f);
    EXPECT_FLOAT_EQ(staging[5], 20.0f);
    EXPECT_FLOAT_EQ(staging[10], 20.0f);
    EXPECT_FLOAT_EQ(staging[11], 20.0f);
  }
  {
    // A staging buffer too small for the triangles fails the emission without passing it.
    Trapezoid t({0, 0}, {0, 40}, {40, 0}, {40, 40}, arena);
    // The sevens show whether a float was touched. Eight floats hold the first triangle's six and
    // leave two, so the second must be refused whole.
    std::fill(staging.begin(), staging.end(), 7.0f);
    emitter.SetStagingEnd(staging.data() + 8);
    emitter.Reset();
    float* out = staging.data();
    ASSERT_TRUE(emitter.Begin(t.left, t.right, 0, 40 << 16, false));
    emitter.Emit(out, 1000);
    EXPECT_TRUE(emitter.Failed());
    EXPECT_LE(out, staging.data() + 8);
    EXPECT_FLOAT_EQ(staging[8], 7.0f);
  }
  // A zero-length segment has no fringe to offset.
  float fringe[4];
  EXPECT_FALSE(OffsetSegment(3.0f, 4.0f, 3.0f, 4.0f, fringe));
  ASSERT_TRUE(OffsetSegment(0.0f, 0.0f, 0.0f, 10.0f, fringe));
  // The shift is (dy, -dx) * 2 / length, here (10 * 2 / 10, 0).
  EXPECT_FLOAT_EQ(fringe[0], 2.0f);
}

TEST_F(Tessellation, ScalesRootsAndPointSets) {
  struct Root {
    u32 value, root;
  };
  // Several values sit at a perfect square or just below one, where a rounded estimate would be
  // off by one.
  for (const Root& r : {Root{0, 0}, {1, 1}, {255, 15}, {256, 16}, {65535, 255}, {65536, 256}, {4294967295u, 65535}})
    EXPECT_EQ(IntegerSqrt(r.value), r.root) << r.value;
  // v has 64 bits so that it can pass 2^32 and end the loop instead of wrapping.
  for (u64 v = 1; v < (u64(1) << 32); v = v * 3 + 7) {
    const u64 root = IntegerSqrt(static_cast<u32>(v));
    EXPECT_TRUE(root * root <= v && (root + 1) * (root + 1) > v) << v;
  }
  EXPECT_EQ(ScaleFromLevel(-1, 40), 32) << "at least 32";
  EXPECT_EQ(ScaleFromLevel(2, 65536), 262144);
  EXPECT_EQ(ScaleFromLevel(20, 65536), 134217728) << "at most 2^27";
  EXPECT_EQ(LevelFromScale(124518, 65536), 0) << "1.9 of the base";
  EXPECT_EQ(LevelFromScale(137626, 65536), 1) << "2.1";
  EXPECT_EQ(LevelFromScale(26214, 65536), -1) << "0.4";
  Matrix m;
  m.a = 2 * kFixedOne, m.d = 2 * kFixedOne;
  // The determinant 4.0 in 32.32 is 2^34, so this takes the branch for values past 32 bits.
  EXPECT_EQ(DeterminantRoot(m), 2 * kFixedOne);

  RowPointSet set;
  ASSERT_TRUE(set.Add(5, 10));
  ASSERT_TRUE(set.Add(5, 10));
  EXPECT_EQ(set.NodeCount(), 2u) << "one row, one column";
  // This point and the next lie before the cursors left by earlier ones, so each search has to
  // start again at the head.
  ASSERT_TRUE(set.Add(3, 10));
  ASSERT_TRUE(set.Add(1, 2));
  std::vector<s32> row;
  set.ForEachInRow(10, [&](s32 x) { row.push_back(x); });
  EXPECT_EQ(row, (std::vector<s32>{3, 5}));

  MeshList list;
  MeshListLink a, b, c;
  list.InsertAfterCursor(&a);
  list.InsertAfterCursor(&b);
  // Without a cursor the next link goes to the front, which makes the order c, a, b.
  list.cursor = nullptr;
  list.InsertAfterCursor(&c);
  EXPECT_EQ(list.first, &c);
  EXPECT_EQ(list.last, &b);
  list.Unlink(&b);
  EXPECT_EQ(list.last, &a);
  EXPECT_EQ(b.list, nullptr);

  // Rows outside a mask's range read as clear.
  const u32 bits[1] = {0xFFFFFFFF};
  const RowMask mask{bits, 32, 100};
  EXPECT_TRUE(mask.Test(100));
  EXPECT_TRUE(mask.Test(131));
  EXPECT_FALSE(mask.Test(132));
  EXPECT_FALSE(mask.Test(99));
}

TEST_F(Tessellation, PathSetsBecomeEdgesAtAScaleOrStrokedUnderAMatrix) {
  // A 200-twip square and a curved cap over it, at 1/20 (twips to pixels).
  const s32 square[] = {5, 0, 0, 200, 0, 200, 0, 200, 200, 200, 200, 0, 200, 0, 200, 0, 0, 0, 0};
  // A path is its number of points, the start, then a control and an end for each segment. Where
  // control and end are equal, as throughout the square, the segment is straight.
  const s32 cap[] = {2, 0, 0, 100, -100, 200, 0};
  const s32* paths[] = {square, cap};
  const s32 twentieth = kFixedOne / 20;
  Tessellator tess(&context, &arena);
  for (u8 flags : {u8(0), PathSet::kNonZero}) {
    EdgeBuilder builder(nullptr, nullptr);
    builder.fill0 = 3;
    BuildScaledEdges(builder, twentieth, PathSet{paths, 1, flags});
    Shape shape(builder);
    u32 count = 0;
    for (const Edge* e = shape.edges; e; e = e->next, ++count) {
      EXPECT_EQ(e->kind, flags ? 2 : 1);
      EXPECT_EQ(e->fill0, 3);
      // kFixedOne / 20 is cut to 3276, so 200 becomes 9.997 and reaches 10 by rounding.
      EXPECT_TRUE(e->x0 == 0 || e->x0 == 10);
    }
    EXPECT_EQ(count, 2u) << "the vertical sides";
    MeshStrip* strips = tess.Tessellate(shape.sweep, false);
    ASSERT_NE(strips, nullptr);
    EXPECT_DOUBLE_EQ(StripArea(strips), 100.0);
    tess.Reset();
  }
  {
    EdgeBuilder builder(nullptr, nullptr);
    BuildScaledEdges(builder, twentieth, PathSet{paths + 1, 1, 0});
    Edge* edges = builder.TakeEdges();
    ASSERT_NE(edges, nullptr);
    for (const Edge* e = edges; e; e = e->next) EXPECT_FALSE(e->line) << "a segment whose control is off its end";
    // No Shape owns these edges, so the test frees them.
    EdgeBuilder::FreeEdges(edges);
  }
  {
    // Stroked at 80 twips under the same scale: 4 units wide, round joins and caps.
    Matrix m;
    m.SetScale(twentieth, twentieth);
    EdgeBuilder builder(nullptr, nullptr);
    BuildMatrixStrokeEdges(builder, m, PathSet{paths, 1, 0}, 80, 9);
    Shape shape(builder);
    u32 curves = 0;
    for (const Edge* e = shape.edges; e; e = e->next) {
      EXPECT_EQ(e->kind, 2);
      EXPECT_EQ(e->fill0, 9);
      curves += !e->line;
    }
    EXPECT_EQ(curves, 0u) << "joins 4 units across close straight";
    MeshStrip* strips = tess.Tessellate(shape.sweep, false);
    ASSERT_NE(strips, nullptr);
    EXPECT_DOUBLE_EQ(StripArea(strips), ReferenceArea(shape.edges, true));
    EXPECT_NEAR(StripArea(strips), 14.0 * 14.0 - 6.0 * 6.0, 8.0) << "a frame 4 units wide around the square";
    tess.Reset();
  }
}

TEST_F(Tessellation, MaskLayerMeshesBecomeHostVertexSets) {
  MovieHost host(&player);
  context.host = &host;
  context.scratch = &arena;
  std::vector<P> star;
  for (int i = 0; i < 24; ++i) {
    const double a = i * 2 * M_PI / 24, r = (i & 1) ? 40 : 100;
    star.push_back({static_cast<s32>(std::lround(120 + r * std::cos(a))), static_cast<s32>(std::lround(120 + r * std::sin(a)))});
  }
  Shape shape({star}, 2);
  for (u32 options : {0u, 7u}) {
    context.renderOptions = options;
    MeshBufferList list;
    ASSERT_TRUE(list.BuildFromEdges(context, nullptr, shape.sweep, 0));
    u32 buffers = 0, vertices = 0;
    for (auto* b = list.first; b; b = b->next) {
      ++buffers;
      vertices += b->count;
      EXPECT_EQ(b->antialias, options ? 1 : 0);
      EXPECT_LE(b->count, RenderContext::kStagingLimit);
    }
    EXPECT_GT(buffers, 1u) << "the staging limit splits the mesh";
    EXPECT_EQ(vertices % 3, 0u);
    renderer.draws.clear();
    EXPECT_TRUE(list.Draw());
    EXPECT_EQ(renderer.draws.size(), buffers);
    list.Release();
    EXPECT_EQ(list.first, nullptr);
    // BuildFromEdges resets its tessellator before it returns, and that has to take the steppers
    // off the edges.
    for (const Edge* e = shape.edges; e; e = e->next) EXPECT_EQ(e->stepper, nullptr);
  }
  // Split at masked rows: a rectangle whose sides separate two fills.
  context.renderOptions = 0;
  Shape rect({{{0, 0}, {40, 0}, {40, 40}, {0, 40}}}, 0);
  // With fill0 already 1, each side now has a fill on both hands, which is what makes
  // BuildFromStrips split at masked rows.
  for (Edge* e = rect.edges; e; e = e->next) e->fill1 = 2;
  Tessellator tess(&context, &arena);
  MeshStrip* strips = tess.Tessellate(rect.sweep, false);
  ASSERT_NE(strips, nullptr);
  const u32 bits[1] = {0x00100400};  // rows 10 and 20
  const RowMask mask{bits, 32, 0};
  MeshBufferList list;
  ASSERT_TRUE(list.BuildFromStrips(context, nullptr, strips, &mask, 0));
  u32 vertices = 0;
  for (auto* b = list.first; b; b = b->next) vertices += b->count;
  EXPECT_EQ(vertices, 18u) << "three pieces of two triangles";
  list.Release();
  // A mask covering none of the rows leaves the trapezoid whole.
  const RowMask far{bits, 32, 1000};
  ASSERT_TRUE(list.BuildFromStrips(context, nullptr, strips, &far, 0));
  vertices = 0;
  for (auto* b = list.first; b; b = b->next) vertices += b->count;
  EXPECT_EQ(vertices, 6u);
  list.Release();
  tess.Reset();
}

TEST_F(Tessellation, StripCornersOnAnotherStripsSideGetZeroHeightTriangles) {
  MovieHost host(&player);
  context.host = &host;
  context.scratch = &arena;
  // A wide bar over a narrow one: the narrow strip's top corners (10 and 20 at row 10) lie
  // on the wide strip's bottom side, inside its 0..40.
  Shape shape({{{0, 0}, {40, 0}, {40, 10}, {0, 10}}, {{10, 10}, {20, 10}, {20, 30}, {10, 30}}}, 0);
  Tessellator tess(&context, &arena);
  MeshStrip* strips = tess.Tessellate(shape.sweep, false);
  ASSERT_NE(strips, nullptr);
  ASSERT_EQ(CountStrips(strips).strips, 2u);
  // Returns the vertices of the whole mesh and those of the sets without coverage.
  auto build = [&](u8 options, u32& plain) {
    MeshBufferList list;
    EXPECT_TRUE(list.BuildFromStrips(context, nullptr, strips, nullptr, 0, options));
    u32 vertices = 0;
    plain = 0;
    for (auto* b = list.first; b; b = b->next) {
      vertices += b->count;
      plain += b->antialias ? 0 : b->count;
    }
    list.Release();
    return vertices;
  };
  u32 plain = 0;
  for (u32 options : {0u, 7u}) {
    SCOPED_TRACE(options);
    context.renderOptions = options;
    // The options decide the antialiasing and with it the budget, so the strips are made again for
    // each setting.
    tess.Reset();
    strips = MeshBufferList::Tessellate(context, tess, shape.sweep, 0);
    u32 plainWithout = 0;
    const u32 without = build(0, plainWithout);
    const u32 with = build(MeshBufferList::kJunctions, plain);
    // Row 10 holds the points 0, 10, 20 and 40. On the wide strip's side 10 and 20 are strictly
    // inside; the narrow strip's side runs from 10 to 20 and has none inside.
    EXPECT_EQ(with - without, 6u) << "(0, 0, 10) and (0, 10, 20) at row 10";
    EXPECT_EQ(plain - plainWithout, 6u) << "never with coverage";
  }
  context.renderOptions = 0;
  // A strip alone has no corner inside its sides.
  Shape single({{{0, 0}, {40, 0}, {40, 10}, {0, 10}}}, 0);
  tess.Reset();
  strips = tess.Tessellate(single.sweep, false);
  ASSERT_NE(strips, nullptr);
  EXPECT_EQ(build(MeshBufferList::kJunctions, plain), build(0, plain));

  // The row mask of shared-edge fills marks each strip top and trapezoid bottom.
  tess.Reset();
  strips = tess.Tessellate(shape.sweep, false);
  RowMask rows;
  ASSERT_TRUE(BuildRowMask(&strips, 1, arena, rows));
  EXPECT_EQ(rows.offset, 0);
  // Rows 0 to 30 with both ends counted. The loop below goes one row past either end, where the
  // mask must read as clear.
  EXPECT_EQ(rows.rows, 31u);
  for (s32 row = -1; row <= 31; ++row) EXPECT_EQ(rows.Test(row), row == 0 || row == 10 || row == 30) << row;
  tess.Reset();
}

TEST_F(Tessellation, MaskEdgesGoToTheLayersOfTheirFills) {
  context.clipTop = 0;
  context.clipBottom = 100;
  MaskLayer near, far;  // fill 1 draws into far (depth 2), fill 2 into near (depth 1)
  near.depth = 1;
  far.depth = 2;
  struct Layers {
    MaskLayer* near;
    MaskLayer* far;
  } layers{&near, &far};
  auto find = [](void* user, u16 fill) -> MaskLayer* {
    auto* l = static_cast<Layers*>(user);
    return fill == 1 ? l->far : fill == 2 ? l->near : nullptr;
  };
  auto edge = [](s32 y0, s32 y1, u16 fill0, u16 fill1) {
    Edge e{};
    e.x0 = e.cx = e.x1 = 5;
    e.y0 = y0, e.cy = y0, e.y1 = y1;
    e.line = 1;
    e.fill0 = fill0, e.fill1 = fill1;
    return e;
  };
  Edge edges[] = {edge(0, 10, 1, 0),    edge(10, 10, 1, 0),  // a horizontal edge adds nothing
                  edge(0, 10, 1, 1),                          // nor one fill on both sides
                  edge(20, 40, 1, 2),                         // both layers: copied for the second
                  edge(200, 300, 1, 0),                       // below the rows
                  edge(0, 10, 3, 0)};                         // a fill without a layer fails
  MaskEdgeCollector collector(context, nullptr, find, &layers);
  // An edge that adds nothing still counts as a success.
  for (u32 i = 0; i < 5; ++i) EXPECT_TRUE(collector.AddEdge(&edges[i])) << i;
  EXPECT_FALSE(collector.AddEdge(&edges[5]));
  EXPECT_EQ(collector.Count(), 2u);
  EXPECT_EQ(collector.Layers(), &near) << "by depth";
  EXPECT_EQ(near.next, &far);
  EXPECT_EQ(far.count, 2u);
  EXPECT_EQ(far.edges, &edges[3]) << "prepended";
  EXPECT_EQ(far.edges->sweep, &edges[0]);
  // 0 marks a layer found through fill0 and 1 one found through fill1.
  EXPECT_EQ(far.sides, (std::vector<u8>{0, 0}));
  EXPECT_EQ(near.sides, (std::vector<u8>{1}));
  ASSERT_EQ(near.count, 1u);
  // An edge has one sweep link and so cannot be in two layers' lists at once; near gets a copy.
  EXPECT_NE(near.edges, &edges[3]);
  EXPECT_EQ(near.edges->copied, 1);
  EXPECT_EQ(near.edges->y1, 40);
  EXPECT_TRUE(near.shared && far.shared && collector.Overlap());
  EXPECT_EQ(collector.Top(), 0);
  // The edge from 200 to 300 lies past clipBottom and does not widen the range.
  EXPECT_EQ(collector.Bottom(), 40);
}

TEST_F(Tessellation, AMaskLayerMeshIsDrawnMovedAndReusedInsideItsClip) {
  MovieHost host(&player);
  context.host = &host;
  context.scratch = &arena;
  Shape square({{{0, 0}, {40, 0}, {40, 40}, {0, 40}}}, 0);
  MaskLayer layer;
  MaskEdgeCollector collector(context, nullptr, [](void* user, u16) { return static_cast<MaskLayer*>(user); },
                              &layer);
  for (Edge* e = square.edges; e; e = e->next) ASSERT_TRUE(collector.AddEdge(e));
  Rect clip{0, 100, 0, 100};
  MaskLayerMesh mesh;
  ASSERT_TRUE(mesh.Build(context, layer, clip));
  u32 buffers = 0, vertices = 0;
  for (auto* b = mesh.List().first; b; b = b->next, ++buffers) {
    vertices += b->count;
    EXPECT_EQ(b->antialias, 0) << "a stencil has no edge coverage";
  }
  EXPECT_EQ(vertices, 6u);
  renderer.draws.clear();
  EXPECT_TRUE(mesh.Draw());
  EXPECT_EQ(renderer.draws.size(), buffers);
  mesh.Translate(5, 5);
  EXPECT_TRUE(mesh.Draw());
  EXPECT_TRUE(mesh.InsideClip(Rect{-10, 100, 0, 120}));
  EXPECT_FALSE(mesh.InsideClip(Rect{10, 100, 0, 100})) << "made for a wider clip";
  for (const Edge* e = square.edges; e; e = e->next) EXPECT_EQ(e->kind, 0) << "the sweep works on copies";
}

TEST_F(Tessellation, ARefusedAllocationFailsTheMaskMeshCleanly) {
  MovieHost host(&player);
  context.host = &host;
  context.renderOptions = 7;
  for (int step = 0;; ++step) {
    ASSERT_LT(step, 500);
    Shape shape({{{0, 0}, {80, 10}, {30, 90}, {70, 5}, {10, 60}}}, 2);
    const s64 before = LiveBlocks();
    ScratchArena tiny(nullptr, 64);
    context.scratch = &tiny;
    MeshBufferList list;
    Testing::g_RefuseAfter = step;
    const bool built = list.BuildFromEdges(context, nullptr, shape.sweep, 0);
    const bool refused = Testing::g_RefuseAfter == -1;
    Testing::g_RefuseAfter = -1;
    // A failed build can leave sets in the list that were uploaded earlier. Releasing them and
    // then emptying the arena must bring the count back.
    list.Release();
    tiny.Release({});
    EXPECT_EQ(LiveBlocks(), before) << "step " << step;
    if (!refused) {
      EXPECT_TRUE(built);
      EXPECT_GT(step, 5);
      break;
    }
  }
}

}  // namespace
}  // namespace Wisp
