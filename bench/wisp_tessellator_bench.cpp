// The UI player's scanline tessellator and trapezoid emitter beside the GLU tessellator
// (libglu1-mesa-dev, the reference only) on three shape sets at subpixel factor 4: a
// 256-point star (non-zero winding), 200 ring glyphs of quadratic curves (non-zero) and a
// square with a grid of 64 square holes (odd winding). Each iteration turns the whole set
// into triangles: ours sweeps the prebuilt edges into strips and emits every trapezoid into a
// staging buffer; GLU takes the same outlines, its curves flattened to the points our curve
// steppers walk, and hands back triangles through its callbacks into a buffer.
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/wisp_benchheap.h"
#include "engine/base/memory/globalservices.h"
#include "wisp/display/rendercontext.h"
#include "wisp/display/tessellator.h"
#include "wisp/display/trapezoidemitter.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/scratcharena.h"

namespace {

using wispbench::BenchHeap;

// Sends the same contours through two triangulators and reports the vertices each one produces.
// The set builders make integer Segments, and the accessors near the end keep each finished
// ShapeSet so that both benchmarks of a pair read one object. RunWisp builds its edges once, then
// links, sweeps, emits and resets in each pass. RunGlu flattens the curves once, then replays the
// points through callbacks that append to a GluOutput. Edge building and flattening happen before
// the state loops and aren't timed.
constexpr s32 kSubpixel = 4;

// Start, control and end point of one piece of outline. For a line the control point is
// meaningless: Polygon stores 0, 0 there, so readers must test the flag first.
struct Segment {
  s32 x0, y0, cx, cy, x1, y1;
  bool line;
};
using Contour = std::vector<Segment>;

// The winding flag is translated twice, into the builder's kind in RunWisp and into the GLU
// winding rule in RunGlu; the two must agree or the sides fill different areas.
struct ShapeSet {
  std::vector<Contour> contours;
  bool nonZero;
};

Contour Polygon(const std::vector<std::pair<s32, s32>>& points) {
  Contour c;
  for (size_t i = 0; i < points.size(); ++i) {
    const auto& a = points[i];
    // The modulo closes the outline: with four points, the last segment runs from point 3 back to
    // point 0.
    const auto& b = points[(i + 1) % points.size()];
    c.push_back({a.first, a.second, 0, 0, b.first, b.second, true});
  }
  return c;
}

ShapeSet Star() {
  std::vector<std::pair<s32, s32>> points;
  for (int i = 0; i < 256; ++i) {
    // Odd points sit at radius 700 and even ones at 1800, which gives 128 spikes within 200 to
    // 3800 on both axes.
    const double a = i * 2 * M_PI / 256, r = (i & 1) ? 700 : 1800;
    points.push_back({static_cast<s32>(std::lround(2000 + r * std::cos(a))),
                      static_cast<s32>(std::lround(2000 + r * std::sin(a)))});
  }
  return {{Polygon(points)}, true};
}

// An ellipse of eight quadratic arcs from angle 0 on, each monotonic in y; reversed runs
// the other way round.
Contour Ellipse(double cx, double cy, double rx, double ry, bool reversed) {
  Contour c;
  // The control point of an arc lies where its end tangents meet, 1 / cos(22.5°) or about 1.082
  // radii out; a radius of 60 puts it at about 64.9.
  const double step = M_PI / 4, stretch = 1 / std::cos(step / 2);
  for (int i = 0; i < 8; ++i) {
    // Negated angles reverse the direction, and the mean still falls in the middle of the arc. The
    // end angle of one arc is the start angle of the next, so both round to the same integers and
    // the contour has no gaps.
    const double a0 = (reversed ? -i : i) * step, a1 = (reversed ? -(i + 1) : i + 1) * step, am = (a0 + a1) / 2;
    c.push_back({static_cast<s32>(std::lround(cx + rx * std::cos(a0))),
                 static_cast<s32>(std::lround(cy + ry * std::sin(a0))),
                 static_cast<s32>(std::lround(cx + rx * stretch * std::cos(am))),
                 static_cast<s32>(std::lround(cy + ry * stretch * std::sin(am))),
                 static_cast<s32>(std::lround(cx + rx * std::cos(a1))),
                 static_cast<s32>(std::lround(cy + ry * std::sin(a1))), false});
  }
  return c;
}

ShapeSet Glyphs() {
  ShapeSet set{{}, true};
  for (int i = 0; i < 200; ++i) {
    const double x = 100 + (i % 20) * 160, y = 100 + (i / 20) * 220;
    set.contours.push_back(Ellipse(x, y, 60 + i % 7, 90, false));
    // The inner ellipse runs against the outer one, so the winding inside it sums to zero and
    // stays open under the non-zero rule. With the same direction the ring would be filled solid.
    // Outer ellipses are at most 132 by 180 on a 160 by 220 pitch, so glyphs never overlap.
    set.contours.push_back(Ellipse(x, y, 30, 55 + i % 5, true));
  }
  return set;
}

ShapeSet Grid() {
  ShapeSet set{{Polygon({{0, 0}, {4000, 0}, {4000, 4000}, {0, 4000}})}, false};
  for (int i = 0; i < 64; ++i) {
    // Holes 300 wide on a pitch of 480 leave bars of 180; the last starts at 3560 and ends at
    // 3860, inside the 4000 square.
    const s32 x = 200 + (i % 8) * 480, y = 200 + (i / 8) * 480;
    set.contours.push_back(Polygon({{x, y}, {x, y + 300}, {x + 300, y + 300}, {x + 300, y}}));
  }
  return set;
}

// The steps our stepper takes over a curve at the subpixel tolerance.
s32 CurveSteps(const Segment& s) {
  Wisp::Edge e{};
  e.x0 = s.x0, e.y0 = s.y0, e.cx = s.cx, e.cy = s.cy, e.x1 = s.x1, e.y1 = s.y1;
  // Puts the end with the smaller y first. A quadratic curve with its ends exchanged and the same
  // control point covers the same path, so cx and cy stay put.
  if (e.y1 < e.y0) std::swap(e.x0, e.x1), std::swap(e.y0, e.y1);
  Wisp::EdgeStepper stepper;
  stepper.Init(&e, kSubpixel * 16384);
  return stepper.count;
}

void RunWisp(benchmark::State& state, const ShapeSet& set) {
  // Declared first and therefore destroyed last, after the builder, arena and tessellator below.
  BenchHeap heap;
  Wisp::EdgeBuilder builder(nullptr, nullptr);
  builder.fill0 = 1;
  builder.kind = set.nonZero ? 2 : 0;
  for (const Contour& c : set.contours)
    for (const Segment& s : c) {
      if (s.line) {
        builder.AddLine(s.x0, s.y0, s.x1, s.y1);
      } else {
        builder.AddCurve({s.x0, s.y0, s.cx, s.cy, s.x1, s.y1, false});
      }
    }
  Wisp::Edge* edges = builder.TakeEdges();
  Wisp::ScratchArena arena(nullptr, 1 << 16);
  Wisp::RenderContext context;
  context.subpixel = kSubpixel;
  context.scratch = &arena;
  Wisp::Tessellator tessellator(&context, &arena);
  u64 vertices = 0, trapezoids = 0;
  for (auto _ : state) {
    // Linking is repeated for each pass and is timed; the edge records are built once and serve
    // all passes until FreeEdges.
    Wisp::Edge* sweep = Wisp::LinkEdgesForSweep(edges, nullptr);
    Wisp::MeshStrip* strips = tessellator.Tessellate(sweep, false);
    // Leaving by break still reaches FreeEdges after the loop, so the edges are released on
    // failure too.
    if (!strips) {
      state.SkipWithError("no strips");
      break;
    }
    const u32 budget = strips->budget;
    // Each vertex takes two floats, so a budget of 100 needs 200 floats; the end handed to the
    // emitter must match this size.
    auto* staging = static_cast<float*>(arena.Allocate(budget * 2 * sizeof(float)));
    Wisp::TrapezoidEmitter emitter;
    emitter.SetStagingEnd(staging + budget * 2);
    emitter.Reset();
    float* out = staging;
    u32 written = 0;
    trapezoids = 0;
    for (Wisp::MeshStrip* s = strips; s; s = s->next) {
      // A trapezoid stores only its bottom; its top is the bottom of the one before, or the
      // strip's top for the first. A strip from 0 with bottoms 10 and 25 gives 0 to 10 and 10 to
      // 25, so the list must be walked in order.
      s32 top = s->top;
      for (Wisp::MeshTrapezoid* t = s->first; t; t = t->next) {
        ++trapezoids;
        // When Begin returns false the trapezoid is counted but adds no vertices, and top must
        // still move on. Otherwise Emit is called until it returns 0.
        if (emitter.Begin(t->left, t->right, top, t->bottom, false))
          while (const u32 n = emitter.Emit(out, budget)) written += n;
        top = t->bottom;
      }
    }
    benchmark::DoNotOptimize(staging);
    vertices = written;
    // Comes last in the pass, once the strips and the staging buffer are no longer read.
    tessellator.Reset();
  }
  Wisp::EdgeBuilder::FreeEdges(edges);
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["trapezoids"] = static_cast<double>(trapezoids);
  state.SetItemsProcessed(state.iterations());
}

// Holds x, y pairs in vertices and owns the arrays that OnCombine allocates.
struct GluOutput {
  std::vector<float> vertices;
  std::vector<GLdouble*> combined;
};

void GLAPIENTRY OnBegin(GLenum, void*) {}
void GLAPIENTRY OnEnd(void*) {}
// Empty but needed: with an edge-flag callback registered, GLU emits only separate triangles,
// never fans or strips, so OnBegin can ignore the primitive type.
void GLAPIENTRY OnEdgeFlag(GLboolean, void*) {}
void GLAPIENTRY OnVertex(void* vertex, void* data) {
  auto* out = static_cast<GluOutput*>(data);
  const auto* v = static_cast<const GLdouble*>(vertex);
  out->vertices.push_back(static_cast<float>(v[0]));
  out->vertices.push_back(static_cast<float>(v[1]));
}
// Called where outlines cross or points merge. GLU keeps the returned pointer and may pass it to
// OnVertex later, so the array must live until the polygon ends; the weights are ignored because a
// vertex carries only its position.
void GLAPIENTRY OnCombine(GLdouble coords[3], void*[4], GLfloat[4], void** result, void* data) {
  auto* out = static_cast<GluOutput*>(data);
  auto* v = new GLdouble[3]{coords[0], coords[1], coords[2]};
  out->combined.push_back(v);
  *result = v;
}

void RunGlu(benchmark::State& state, const ShapeSet& set) {
  // The outlines as GLU points, curves flattened to our steppers' steps.
  std::vector<std::vector<GLdouble>> contours;
  for (const Contour& c : set.contours) {
    std::vector<GLdouble> points;
    for (const Segment& s : c) {
      const s32 steps = s.line ? 1 : CurveSteps(s);
      for (s32 i = 0; i < steps; ++i) {
        // The parameter stops short of 1: four steps give 0, 0.25, 0.5 and 0.75. The end point
        // comes from the next segment's start, so no point is doubled. A line adds just its start.
        const double t = double(i) / steps, u = 1 - t;
        points.push_back(u * u * s.x0 + 2 * u * t * (s.line ? s.x0 : s.cx) + t * t * (s.line ? s.x0 : s.x1));
        points.push_back(u * u * s.y0 + 2 * u * t * (s.line ? s.y0 : s.cy) + t * t * (s.line ? s.y0 : s.y1));
        points.push_back(0);
      }
    }
    contours.push_back(std::move(points));
  }
  GLUtesselator* tess = gluNewTess();
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, set.nonZero ? GLU_TESS_WINDING_NONZERO : GLU_TESS_WINDING_ODD);
  // Every z is 0, so the normal is given outright and GLU needn't derive a plane from the points.
  gluTessNormal(tess, 0, 0, 1);
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&OnBegin));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(&OnEnd));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&OnVertex));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(&OnEdgeFlag));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&OnCombine));
  GluOutput out;
  u64 vertices = 0;
  for (auto _ : state) {
    out.vertices.clear();
    gluTessBeginPolygon(tess, &out);
    for (std::vector<GLdouble>& points : contours) {
      gluTessBeginContour(tess);
      // The same pointer serves as coordinates and as the vertex data OnVertex receives, so these
      // vectors mustn't be resized before gluTessEndPolygon returns.
      for (size_t i = 0; i < points.size(); i += 3) gluTessVertex(tess, &points[i], &points[i]);
      gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    // Freed only after the polygon has ended, when GLU no longer uses the combined vertices.
    for (GLdouble* v : out.combined) delete[] v;
    out.combined.clear();
    vertices = out.vertices.size() / 2;
    benchmark::DoNotOptimize(out.vertices.data());
  }
  gluDeleteTess(tess);
  state.counters["vertices"] = static_cast<double>(vertices);
  state.SetItemsProcessed(state.iterations());
}

// Built on the first call, which RunWisp or RunGlu receives as an argument, so construction stays
// out of the timed loop.
const ShapeSet& StarSet() {
  static const ShapeSet set = Star();
  return set;
}
const ShapeSet& GlyphSet() {
  static const ShapeSet set = Glyphs();
  return set;
}
const ShapeSet& GridSet() {
  static const ShapeSet set = Grid();
  return set;
}

void BM_WispTessellateStar(benchmark::State& state) { RunWisp(state, StarSet()); }
void BM_GluTessellateStar(benchmark::State& state) { RunGlu(state, StarSet()); }
void BM_WispTessellateGlyphs(benchmark::State& state) { RunWisp(state, GlyphSet()); }
void BM_GluTessellateGlyphs(benchmark::State& state) { RunGlu(state, GlyphSet()); }
void BM_WispTessellateHoleGrid(benchmark::State& state) { RunWisp(state, GridSet()); }
void BM_GluTessellateHoleGrid(benchmark::State& state) { RunGlu(state, GridSet()); }

}  // namespace

BENCHMARK(BM_WispTessellateStar);
BENCHMARK(BM_GluTessellateStar);
BENCHMARK(BM_WispTessellateGlyphs);
BENCHMARK(BM_GluTessellateGlyphs);
BENCHMARK(BM_WispTessellateHoleGrid);
BENCHMARK(BM_GluTessellateHoleGrid);
