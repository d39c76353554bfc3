// Edges of the software rasteriser: quadratic curves and lines in render units (after the
// subpixel scaling), each stored running downward (y0 <= y1) with the direction it was
// given, its control point's y inside its end points' range and at most 256 units tall,
// so the scanline walker steps every edge monotonically. With the clip flag, curves far
// outside ±32,000 are dropped or replaced by vertical lines at the limit. Splits nest at
// most 16 deep; a curve still too tall or too far out at that depth is kept as a line
// between its end points, so no coordinates (huge or garbage) can split without end.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/geometry.h"
#include "wisp/runtime/heap.h"

namespace Wisp {

class FixedPool;
struct EdgeStepper;
struct QuadSegment;

struct Edge {
  Edge* next;
  u16 fill0;  // fill ids in the renderer's fill table (0: none)
  u16 fill1;
  s32 x0, y0, cx, cy, x1, y1;
  u8 line;       // 1: straight
  u8 style;
  u8 direction;  // 1 given downward, 0xFF given upward: the winding, read as s8
  u8 ownBlock;   // 1: allocated on its own and freed with its list
  // How the tessellator pairs the edge: 0 it separates its two fills, 1 it bounds its
  // first fill only (both even-odd), 2 non-zero winding (strokes); others pair nothing.
  u8 kind;
  u8 copied;              // a private copy owned by a mask edge list
  Edge* sweep;            // the list handed to the tessellator
  EdgeStepper* stepper;   // the tessellator's walker of the edge, from its scratch arena
};

struct Curve {
  s32 x0, y0, cx, cy, x1, y1;
  bool line;
};

class EdgeBuilder {
 public:
  static constexpr u32 kMaxDepth = 16;
  static constexpr s32 kMaxHeight = 256;
  static constexpr s32 kVisibleLimit = 16000;
  static constexpr s32 kClipLimit = 32000;

  // Edges come from the pool when one is given, else from the owner's heap.
  EdgeBuilder(HeapOwner* owner, FixedPool* pool) : m_Owner(owner), m_Pool(pool) {}

  void AddCurve(const Curve& curve);
  // A horizontal line adds nothing.
  void AddLine(s32 x0, s32 y0, s32 x1, s32 y1);

  // Takes the built list (newest first); the builder starts a new one.
  Edge* TakeEdges() {
    Edge* list = m_Head;
    m_Head = nullptr;
    return list;
  }
  // Frees the edges of a list that were allocated one by one.
  static void FreeEdges(Edge* list);

  // Strokes (outline edges of lines, filled like shapes): BeginStroke (width in device
  // units, raised to minimumWidth; `style` the fill id the edges carry), StrokeSegment for
  // each segment of a path in order, EndStroke for its caps or closing join (a dot when
  // only a point was given). Wide strokes (more than 3 units) get round joins and caps;
  // thin ones are bands of 1 to 3 units with flat ends. Axis-aligned lines of 1 and 3
  // pixels (2 pixels) are moved onto pixel centres (edges) for subpixel factors 2 and 4.
  void BeginStroke(s32 width, u16 style);
  void StrokeSegment(const QuadSegment& segment);
  void EndStroke();
  // The circular arc from `from` to `to` around centre (at most 180 degrees, in pieces of
  // at most 45); a short, flat or reflex turn gets a straight edge.
  void AddRoundJoin(const Point& from, const Point& to, const Point& centre);

  u16 fill0 = 0;
  u16 fill1 = 0;
  u8 style = 0;
  u8 kind = 0;           // written into new edges
  u8 minimumWidth = 1;   // one pixel in device units: the subpixel factor
  u8 subpixel = 1;       // the subpixel factor the hairline snapping works for
  bool clip = false;
  u32 depth = 0;
  u32 edgesFailed = 0;  // edges that could not be allocated

 private:
  void Split(const Curve& curve, s32 t);
  void Store(const Curve& curve, u8 direction);
  void StrokeWide(const QuadSegment& segment);
  void StrokeThin(const QuadSegment& segment);
  void AddQuad(const QuadSegment& segment);

  struct StrokeState {
    Point startPlus, start, startMinus;
    Point endPlus, end, endMinus;
    Point last{kEmptyCoord, 0};
    s32 width = 0;
    u16 style = 0;
    bool wide = false;
    bool open = false;
  };
  StrokeState m_Stroke;

  HeapOwner* m_Owner;
  FixedPool* m_Pool;
  Edge* m_Head = nullptr;
};

}  // namespace Wisp
