/*
 * Collects the edges of an outline walk into a list of paths per style and packs the result into
 * one flat block of integers. Build drives the walk: StyleChange puts up to three style ids into
 * the slots, then LineTo and CurveTo add their edge to the path of each slot that holds a style,
 * starting from the shared pen position m_Current. Join links the pieces left open and Emit writes
 * them out, so Emit belongs after Join. CountShapeContours runs this sequence over a display tree
 * and reads the blocks back to tally them.
 */
#include "wisp/display/shapecontour.h"

#include <algorithm>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/shapereader.h"
#include "wisp/display/quadsegment.h"

namespace Wisp {

void ShapeContour::Append(Slot& slot, const Node& node) {
  if (!slot.id) return;
  // A new path adds its first point too.
  const u32 adding = slot.path < 0 ? 2 : 1;
  // The test comes before anything is stored, so the cap is exact, and a failure sticks: later
  // edges are dropped too. A triangle costs 2 + 1 + 1 = 4 points for one slot, and 8 when both
  // sides have a fill.
  if (m_Failed || m_Points + adding > kMaxPoints) {
    m_Failed = true;
    return;
  }
  m_Points += adding;
  Style& style = m_Styles[slot.id];
  if (slot.path < 0) {
    Path path;
    path.nodes.push_back({m_Current.x, m_Current.y, m_Current.x, m_Current.y, 255});
    style.paths.push_back(std::move(path));
    slot.path = static_cast<s32>(style.paths.size() - 1);
  }
  Path& path = style.paths[static_cast<size_t>(slot.path)];
  path.nodes.push_back(node);
  style.flags |= node.kind ? kStraights : kCurves;
  const Node& first = path.nodes.front();
  if (first.x == node.x && first.y == node.y) {
    path.closed = true;
    // A closed path takes no more edges. The slot moves to an open path ending here, or to -1,
    // which makes the next edge start a new path.
    slot.path = FindOpenEndingAt(style, node.x, node.y);
  }
}

s32 ShapeContour::FindOpenEndingAt(const Style& style, s32 x, s32 y) const {
  for (size_t i = 0; i < style.paths.size(); ++i) {
    const Path& p = style.paths[i];
    if (!p.closed && !p.dead && p.nodes.back().x == x && p.nodes.back().y == y) return static_cast<s32>(i);
  }
  return -1;
}

void ShapeContour::LineTo(const Point& end) {
  if (suppressed || (end.x == m_Current.x && end.y == m_Current.y)) return;
  // The sum is widened to 64 bits so that it cannot overflow; x from 3 to 8 gives 11 >> 1 = 5. The
  // midpoint is the same from either end, so ReversePath can carry it over, and Emit writes the
  // end point instead of it.
  const Node node{end.x, end.y, static_cast<s32>((s64(m_Current.x) + end.x) >> 1),
                  static_cast<s32>((s64(m_Current.y) + end.y) >> 1), 1};
  if (m_Slots[0].id && m_Slots[1].id) {
    m_Styles[m_Slots[0].id].flags |= kSharedEdges;
    m_Styles[m_Slots[1].id].flags |= kSharedEdges;
  }
  for (Slot& slot : m_Slots) Append(slot, node);
  // The pen moves after the slots are served, because a new path takes its first node from
  // m_Current.
  m_Current = end;
}

void ShapeContour::CurveTo(const Point& control, const Point& end) {
  if (suppressed || (end.x == m_Current.x && end.y == m_Current.y)) return;
  const Node node{end.x, end.y, control.x, control.y, 0};
  if (m_Slots[0].id && m_Slots[1].id) {
    m_Styles[m_Slots[0].id].flags |= kSharedEdges;
    m_Styles[m_Slots[1].id].flags |= kSharedEdges;
  }
  for (Slot& slot : m_Slots) Append(slot, node);
  m_Current = end;
}

void ShapeContour::TakeSlot(Slot& slot, u32 id, bool line) {
  slot.id = id & 0xFFFF;
  slot.path = -1;
  if (!slot.id) return;
  Style& style = m_Styles[slot.id];
  if (line) style.flags |= kLineStyle;
  // Emit sizes its style table by this value and indexes it by id - 1, so it must cover each id
  // entered in m_Styles, even one that gets no edge.
  m_HighestId = std::max(m_HighestId, slot.id);
  slot.path = FindOpenEndingAt(style, m_Current.x, m_Current.y);
}

void ShapeContour::StyleChange(const Point& point, u32 fill0, u32 fill1, u32 line) {
  if (suppressed) return;
  // An edge with the same fill on both sides bounds nothing, so neither side records it.
  if (fill0 == fill1) fill0 = fill1 = 0;
  // This has to precede TakeSlot, which looks for open paths ending at the pen.
  m_Current = point;
  TakeSlot(m_Slots[0], fill0, false);
  TakeSlot(m_Slots[1], fill1, false);
  TakeSlot(m_Slots[2], line, true);
}

// A node holds its end point plus the control point and kind of the edge leading to it, so
// reversing pairs each edge with the previous node's point. A, line to B, curve over C to D
// becomes D, curve over C to B, line to A.
void ShapeContour::ReversePath(Path& path) {
  std::vector<Node> reversed;
  reversed.reserve(path.nodes.size());
  const Node& last = path.nodes.back();
  reversed.push_back({last.x, last.y, last.x, last.y, 255});
  for (size_t i = path.nodes.size() - 1; i > 0; --i) {
    const Node& n = path.nodes[i];
    const Node& before = path.nodes[i - 1];
    reversed.push_back({before.x, before.y, n.cx, n.cy, n.kind});
  }
  path.nodes = std::move(reversed);
}

void ShapeContour::Join() {
  // Merging empties paths that a slot may still point at, so the slots let go of them first.
  for (Slot& slot : m_Slots) slot.path = -1;
  for (auto& [id, style] : m_Styles) {
    bool changed = true;
    while (changed) {
      changed = false;
      for (size_t i = 0; i < style.paths.size(); ++i) {
        for (size_t j = 0; j < style.paths.size(); ++j) {
          Path& a = style.paths[i];
          Path& b = style.paths[j];
          // Merged paths stay in the vector as dead entries, which keeps i and j valid. Each merge
          // retires one path, so the outer loop ends.
          if (i == j || a.closed || a.dead || b.closed || b.dead) continue;
          auto same = [](const Node& p, const Node& q) { return p.x == q.x && p.y == q.y; };
          // Two paths that meet front to front or back to back fit once b is turned: A to B and C
          // to B become A to B and B to C.
          if (!keepDirection && (same(a.nodes.front(), b.nodes.front()) || same(a.nodes.back(), b.nodes.back())))
            ReversePath(b);
          if (same(a.nodes.back(), b.nodes.front())) {
            // The shared point is skipped so that it appears once: paths of 3 and 4 nodes join to
            // 6.
            a.nodes.insert(a.nodes.end(), b.nodes.begin() + 1, b.nodes.end());
          } else if (same(b.nodes.back(), a.nodes.front())) {
            b.nodes.insert(b.nodes.end(), a.nodes.begin() + 1, a.nodes.end());
            a.nodes = std::move(b.nodes);
          } else {
            continue;
          }
          b.dead = true;
          b.nodes.clear();
          if (same(a.nodes.front(), a.nodes.back())) a.closed = true;
          changed = true;
        }
      }
    }
  }
}

std::unique_ptr<ContourBlock> ShapeContour::Emit() const {
  if (m_Failed) return nullptr;
  auto block = std::make_unique<ContourBlock>();
  block->styles.resize(m_HighestId);
  size_t values = 0, contours = 0;
  // This pass gives the exact sizes to reserve: a path of 4 nodes takes 3 + 4 * 3 = 15 values.
  for (const auto& [id, style] : m_Styles) {
    for (const Path& p : style.paths) {
      if (p.dead) continue;
      ++contours;
      values += 3 + 4 * (p.nodes.size() - 1);
    }
  }
  block->points.reserve(values);
  block->contourStarts.reserve(contours);
  for (const auto& [id, style] : m_Styles) {
    // Ids that no slot ever took have no map entry; their table entry keeps count 0 and stays out
    // of flagsAnd and flagsOr.
    ContourBlock::Style& entry = block->styles[id - 1];
    entry.firstContour = static_cast<u32>(block->contourStarts.size());
    entry.user = style.user;
    entry.flags = style.flags;
    if (keepDirection) entry.flags |= kKeepDirection;
    // Open paths first, then closed ones.
    for (int closed = 0; closed < 2; ++closed) {
      for (const Path& p : style.paths) {
        if (p.dead || p.closed != (closed == 1)) continue;
        if (!p.closed) entry.flags |= kOpenPaths;
        block->contourStarts.push_back(static_cast<u32>(block->points.size()));
        block->points.push_back(static_cast<s32>(p.nodes.size()));
        block->points.push_back(p.nodes.front().x);
        block->points.push_back(p.nodes.front().y);
        for (size_t n = 1; n < p.nodes.size(); ++n) {
          const Node& node = p.nodes[n];
          block->points.push_back(node.kind ? node.x : node.cx);
          block->points.push_back(node.kind ? node.y : node.cy);
          block->points.push_back(node.x);
          block->points.push_back(node.y);
        }
        ++entry.count;
      }
    }
    block->flagsAnd &= entry.flags;
    block->flagsOr |= entry.flags;
  }
  return block;
}

bool ShapeContour::Build(const Character& character, const Matrix& matrix) {
  keepDirection = character.kind != Character::kShape;
  if (character.kind != Character::kShape || !character.data) return false;
  // Past the test above keepDirection is false, so Join is free to reverse paths.
  ShapeReader reader(character.root, character.data, 0, character.length, character.tagCode, &matrix);
  if (!reader.ReadStyles()) return false;
  Matrix::TransformPoint(matrix, {0, 0}, m_Current);
  if (!EmitOutline(reader, *this, 0) || m_Failed) return false;
  if (!suppressed) Join();
  return !m_Failed;
}

void CountShapeContours(const DisplayObject& root, ContourCounts& counts) {
  for (const DisplayObject* o = root.firstChild; o;) {
    if (o->character && o->character->kind == Character::kShape) {
      ++counts.shapes;
      ShapeContour builder;
      std::unique_ptr<ContourBlock> block = builder.Build(*o->character, o->WorldMatrix()) ? builder.Emit() : nullptr;
      if (!block) {
        ++counts.failed;
      } else {
        for (const ContourBlock::Style& style : block->styles) {
          if (!style.count) continue;
          ++counts.styles;
          for (u32 c = 0; c < style.count; ++c) {
            const s32* p = &block->points[block->contourStarts[style.firstContour + c]];
            const s32 n = p[0];
            ++counts.contours;
            // The last segment's end point is compared with the start. With n = 4 it sits at 3 + 4
            // * 2 + 2 = 13 and 14, the last two of the 15 values.
            if (n > 1 && p[1] == p[3 + 4 * (n - 2) + 2] && p[2] == p[3 + 4 * (n - 2) + 3]) ++counts.closed;
            Point from{p[1], p[2]};
            for (s32 i = 1; i < n; ++i) {
              const s32* q = p + 3 + 4 * (i - 1);
              const Point control{q[0], q[1]}, end{q[2], q[3]};
              const bool line = control.x == end.x && control.y == end.y;
              const QuadSegment segment = line ? QuadSegment::FromLine(from, end) : QuadSegment::FromPoints(from, control, end);
              ++(line ? counts.lines : counts.curves);
              Rect::Union(counts.bounds, QuadSegment::GetBounds(segment), counts.bounds);
              from = end;
            }
          }
        }
      }
    }
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o && o != &root && !o->next) o = o->parent;
    // Children come before siblings, and the climb stops at root, so root's own siblings are not
    // visited.
    o = (!o || o == &root) ? nullptr : o->next;
  }
}

}  // namespace Wisp
