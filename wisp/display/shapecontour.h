// The shape contour builder: collects the edges of a shape walk per style (fill 0 on an
// edge's left, fill 1 on its right, at most one line style), extends open paths in place,
// joins them after the walk and emits one block of per-style contour lists. A path closes
// as soon as it returns to its first point. The points a shape may add are capped, so a
// hostile shape fails its build instead of growing without bound.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/geometry.h"
#include "wisp/display/renderdata.h"

namespace Wisp {

struct Character;
class DisplayObject;

// The emitted contours. Per style id 1..highest (index id - 1): its first contour in
// contourStarts, the user word, the number of contours and flags. Each contour in points:
// n, start x, start y, then n - 1 segments of control x, control y, end x, end y (a
// straight segment has its end point as control point).
struct ContourBlock {
  struct Style {
    u32 firstContour = 0;
    u32 user = 0;
    u16 count = 0;
    u8 flags = 0;
  };
  std::vector<Style> styles;
  std::vector<s32> points;
  std::vector<u32> contourStarts;  // offsets into points
  u8 flagsAnd = 255;
  u8 flagsOr = 0;
  u8 callerByte = 0;
};

class ShapeContour : public OutlineSink {
 public:
  enum StyleFlags : u8 {
    kLineStyle = 0x01,
    kOpenPaths = 0x02,
    kCurves = 0x04,
    kStraights = 0x08,
    kSharedEdges = 0x20,
    kKeepDirection = 0x80,
  };
  // Points a single shape may add before its build fails.
  static constexpr u32 kMaxPoints = 1u << 20;

  void LineTo(const Point& end) override;
  void CurveTo(const Point& control, const Point& end) override;
  // Equal fill ids keep only the line slot; id 0 empties a slot. Each other slot takes
  // that style and continues an open path of it ending at point, if there is one.
  void StyleChange(const Point& point, u32 fill0, u32 fill1, u32 line) override;
  // Joins the open paths of every style (reversing one of a pair unless the direction
  // must be kept); paths that meet their start become closed.
  void Join();
  // The block; null when the point cap was reached.
  std::unique_ptr<ContourBlock> Emit() const;

  // A shape character's outline (EmitOutline) under matrix (twips to the caller's units)
  // into this builder, then Join. Other kinds
  // keep the direction of their edges. False when the shape's records could not be read
  // or the point cap was reached. With suppressed set the walk only answers.
  bool Build(const Character& character, const Matrix& matrix);

  bool suppressed = false;
  bool keepDirection = false;
  bool Failed() const { return m_Failed; }
  u32 PointCount() const { return m_Points; }
  u32 HighestId() const { return m_HighestId; }
  void Reset() { *this = ShapeContour(); }

 private:
  struct Node {
    s32 x, y, cx, cy;
    u8 kind;  // 255 first point, 1 straight, 0 curve
  };
  struct Path {
    std::vector<Node> nodes;
    bool closed = false;
    bool dead = false;
  };
  struct Style {
    std::vector<Path> paths;
    u32 user = 0;
    u8 flags = 0;
  };
  struct Slot {
    u32 id = 0;  // 0: no style
    s32 path = -1;
  };

  void Append(Slot& slot, const Node& node);
  void TakeSlot(Slot& slot, u32 id, bool line);
  s32 FindOpenEndingAt(const Style& style, s32 x, s32 y) const;
  static void ReversePath(Path& path);

  Slot m_Slots[3];
  std::map<u32, Style> m_Styles;
  Point m_Current;
  u32 m_HighestId = 0;
  u32 m_Points = 0;
  bool m_Failed = false;
};

// The shapes of a display tree as contours under their world matrices: the shapes walked,
// those that failed, styles with contours, contours (closed ones), their segments by kind
// and the segments' bounds.
struct ContourCounts {
  u32 shapes = 0;
  u32 failed = 0;
  u32 styles = 0;
  u32 contours = 0;
  u32 closed = 0;
  u32 lines = 0;
  u32 curves = 0;
  Rect bounds;
};
void CountShapeContours(const DisplayObject& root, ContourCounts& counts);

}  // namespace Wisp
