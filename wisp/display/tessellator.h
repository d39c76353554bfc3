// The scanline tessellator: the downward edges of one fill (lines and quadratic curves
// in device units, S per pixel) are swept row by row into vertical strips of trapezoids,
// each trapezoid bounded by two edges between two rows. Bands are closed only at events
// (an edge starts or ends, or two edges change order), so a tall rectangle is one
// trapezoid. Kinds 0 and 1 pair edges even-odd, kind 2 by non-zero winding. The vertex
// count the triangle emitter will need is counted while sweeping. Everything (steppers,
// buckets, active nodes, strips) comes from the scratch arena; a failed allocation gives
// all of it back and answers null.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/runtime/scratcharena.h"

namespace Wisp {

struct RenderContext;

// Coordinates an edge may have: running positions are 16.16, so the sweep clips edges
// to this range first.
constexpr s32 kSweepLimit = 32767;

// Walks one edge downwards in steps (one for a line, 2^n forward-difference steps for a
// curve, n from the curve's bend against the tolerance); positions 16.16.
struct EdgeStepper {
  Edge* edge;
  EdgeStepper* bucketNext;
  s32 minX, maxX;
  s32 x, y;
  s64 dx, dy;  // a curve's step times the step count
  s64 initialDx, initialDy;
  s64 ddx, ddy;
  u32 index;
  s32 count;
  s16 shift;
  u8 done;

  // Tolerance S x 16384.
  void Init(Edge* edge, s32 tolerance);
  // The start of the step holding `from` and the x offset from there to `from`; false when
  // [from, to) misses the edge. Rewinds when `from` lies above the current step.
  bool Seek(s32 from, s32 to, s32& outX, s32& outY, s32& xOffset);
  // The next point towards y: the point at y when the current step reaches it, else the
  // step's end; dx, dy the step's direction (dy at least 1). False once done.
  bool NextPoint(s32 y, s32& outX, s32& outY, s32& outDx, s32& outDy);
};

struct MeshTrapezoid {
  s32 bottom;  // 16.16 row
  Edge* left;
  Edge* right;
  MeshTrapezoid* next;
};

struct MeshStrip {
  s32 top;  // 16.16 row; the first trapezoid starts here, each next where the last ended
  MeshTrapezoid* first;
  MeshStrip* next;
  u32 budget;  // vertices the emitter needs for the whole result (first strip only)
};

// One node of the active-edge list.
struct ActiveEdge {
  enum : u8 { kVertical, kSloped, kCurve };

  ActiveEdge* next;
  ActiveEdge* previous;
  s64 dx, dy, ddx, ddy;  // 16.16 with 8 more fraction bits
  s32 x;                 // at the current row, 16.16
  s32 curveY;
  s32 stepsLeft;
  s32 previousX;
  Edge* edge;
  s32 startColumn;
  s32 endRow;
  u8 kind;

  void Init(Edge* edge, s32 row);
  // Curve stepping until the curve's y reaches `target` (16.16).
  void AdvanceTo(s32 target);
};

class Tessellator {
 public:
  Tessellator(const RenderContext* context, ScratchArena* arena);
  ~Tessellator() = default;
  Tessellator(const Tessellator&) = delete;
  Tessellator& operator=(const Tessellator&) = delete;

  // The strips of the edges (linked through `sweep`), top to bottom, the budget in the
  // first; null when nothing pairs or on failure. Edges past ±kSweepLimit are clipped to
  // it (in place). With antialias the budget counts the emitter's fringes.
  MeshStrip* Tessellate(Edge* edges, bool antialias);
  // Gives back everything the sweep took (strips included) and clears the budget.
  void Reset();
  s32 Budget() const { return m_Budget; }

 private:
  struct Pair {
    Edge* left;
    Edge* right;
    Pair* next;
  };
  struct StripList {
    MeshStrip* first = nullptr;
    MeshStrip* last = nullptr;
  };

  bool EmitBand(ActiveEdge* active, s32 top, s32 bottom, bool antialias);
  bool AddTrapezoid(s32 top, s32 bottom, Edge* left, Edge* right, bool antialias);
  s32 Cost(const Edge* edge, bool antialias) const;
  void Fail();
  // The open strips move, in order, to the end of the finished list.
  void FinishOpenStrips();

  s32 m_Budget = 0;
  const RenderContext* m_Context;
  ScratchArena* m_Arena;
  ScratchArena::Mark m_Start;
  bool m_Started = false;
  Edge* m_Edges = nullptr;
  MeshStrip* m_Open = nullptr;  // strips continued by the last band
  MeshStrip* m_Band = nullptr;  // strips of the current band
  StripList m_Finished;
  Pair* m_FreePairs = nullptr;
};

// Links a fill's edges (in reverse order) into a sweep list, clearing their stepper links
// and copied flags; with clip only those whose rows meet [clipTop, clipBottom].
Edge* LinkEdgesForSweep(Edge* edges, const RenderContext* clip);
// Clears the stepper links of a sweep list (their steppers went with the arena).
void ClearStepperLinks(Edge* sweep);

// Counts of a strip list.
struct StripCounts {
  u32 strips = 0;
  u32 trapezoids = 0;
};
StripCounts CountStrips(const MeshStrip* strips);

}  // namespace Wisp
