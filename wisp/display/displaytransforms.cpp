// Transforms, world bounds and render data of the display objects: the per-frame walk that
// recomputes world matrices and shifts the edges of objects that only moved, and the edges
// built from a character under its world matrix.
#include <algorithm>
#include <vector>

#include "wisp/core/displayobject.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/shapereader.h"
#include "wisp/display/quadsegment.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/runtime/memory.h"

namespace Wisp {
namespace {

s32 Saturate(s64 v) { return static_cast<s32>(std::clamp<s64>(v, -0x7FFFFFFF, 0x7FFFFFFF)); }

// p + (q - p)·ratio / 65536, the low half product rounded.
s32 LerpCoordinate(s32 p, s32 q, u32 ratio) {
  return Saturate(s64(p) + (((s64(q) - p) * ratio + 32768) >> 16));
}

}  // namespace

void DisplayObject::UpdateTransforms(const Matrix& parentWorld, bool force, const ShiftRecord* shift) {
  struct Entry {
    DisplayObject* object;
    Matrix parentWorld;
    ShiftRecord shift;
    bool hasShift;
    bool force;
  };
  std::vector<Entry> stack;
  stack.push_back({this, parentWorld, shift ? *shift : ShiftRecord(), shift != nullptr, force});
  std::vector<DisplayObject*> children;
  while (!stack.empty()) {
    const Entry e = stack.back();
    stack.pop_back();
    DisplayObject* o = e.object;
    if (!(o->flags & kVisible)) continue;  // the subtree keeps its stale state
    const bool invalidated = (o->flags & kInvalidated) != 0;
    const bool forced = e.force || invalidated;
    if (forced || (o->transform.dirty & PlainDisplayTransform::kMatrixDirty)) {
      for (DisplayObject* c = o->firstChild; c; c = c->next) c->transform.dirty |= PlainDisplayTransform::kMatrixDirty;
      Matrix::Concat(o->transform.matrix, e.parentWorld, o->transform.cache.combined);
      o->transform.dirty &= ~PlainDisplayTransform::kMatrixDirty;
      o->worldChange |= 1;
    }
    ShiftRecord down;
    bool hasDown = false;
    if (forced) {
      if (o->flags2 & kGeometryDirty) {
        o->FreeRenderData();
        o->flags &= ~kDrawn;
        o->ComputeBounds(o->WorldMatrix());
        o->flags &= ~kInvalidated;
      } else if (e.hasShift) {
        if (!e.shift.valid) {
          o->RebuildGeometry();
        } else {
          down = {e.shift.dx, e.shift.dy, !(!(o->flags2 & kMovedOnly) && invalidated)};
          o->ShiftOrRebuild(down);
          if (o->maskLink) {
            o->maskLink->Invalidate();
            o->maskLink->flags2 |= kMovedOnly;
          }
          hasDown = true;
        }
      } else if (o->flags2 & kMovedOnly) {
        down = {0, 0, true};
        o->ShiftOrRebuild(down);
        hasDown = true;
      } else {
        o->RebuildGeometry();
      }
      // The shift is spent: a later change of the linear part must rebuild.
      o->flags2 &= ~kMovedOnly;
    }
    // Children are pushed last first so they are visited in depth order.
    children.clear();
    for (DisplayObject* c = o->firstChild; c; c = c->next) children.push_back(c);
    for (size_t i = children.size(); i-- > 0;)
      stack.push_back({children[i], o->WorldMatrix(), down, hasDown, forced});
  }
}

void DisplayObject::RebuildGeometry() {
  FreeRenderData();
  flags &= ~kDrawn;
  ComputeBounds(WorldMatrix());
  flags &= ~kInvalidated;
}

void DisplayObject::ShiftOrRebuild(ShiftRecord& shift) {
  const bool keep = shift.valid && !(flags2 & kGeometryDirty);
  if (!keep) FreeRenderData();
  flags &= ~kDrawn;
  if (shift.valid) {
    const Rect old = worldBounds;
    ComputeBounds(WorldMatrix());
    if (!worldBounds.IsEmpty() && !old.IsEmpty()) {
      shift.dx = Saturate(s64(worldBounds.xmin) - old.xmin);
      shift.dy = Saturate(s64(worldBounds.ymin) - old.ymin);
    }
    if (keep) {
      TranslateGeometry(shift.dx, shift.dy);
      worldChange |= 4;
    }
  } else {
    ComputeBounds(WorldMatrix());
  }
  flags &= ~kInvalidated;
}

void DisplayObject::TranslateGeometry(s32 dx, s32 dy) {
  if (!dx && !dy) return;
  for (Edge* e = edges; e; e = e->next) {
    e->x0 = Saturate(s64(e->x0) + dx);
    e->cx = Saturate(s64(e->cx) + dx);
    e->x1 = Saturate(s64(e->x1) + dx);
    e->y0 = Saturate(s64(e->y0) + dy);
    e->cy = Saturate(s64(e->cy) + dy);
    e->y1 = Saturate(s64(e->y1) + dy);
  }
}

Rect DisplayObject::GetContentRect() const {
  if (!character) return Rect();
  if (textField) return textField->Bounds();
  if (character->kind == Character::kMorph && !character->endBounds.IsEmpty() && !character->bounds.IsEmpty()) {
    const Rect& a = character->bounds;
    const Rect& b = character->endBounds;
    return {LerpCoordinate(a.xmin, b.xmin, ratio), LerpCoordinate(a.xmax, b.xmax, ratio),
            LerpCoordinate(a.ymin, b.ymin, ratio), LerpCoordinate(a.ymax, b.ymax, ratio)};
  }
  return character->bounds;
}

void DisplayObject::ComputeBounds(const Matrix& m) {
  Matrix::TransformRect(m, GetContentRect(), worldBounds);
}

void DisplayObject::GetEdgeBounds(Rect& out) const {
  const DisplayObject* o = this;
  while (o) {
    for (const Edge* e = o->edges; e; e = e->next) {
      Rect box = Rect::FromCorners(e->x0, e->y0, e->x1, e->y1);
      if (!e->line) box.IncludePoint({e->cx, e->cy});
      Rect::Union(out, box, out);
    }
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o != this && !o->next) o = o->parent;
    o = o == this ? nullptr : o->next;
  }
}

void DisplayObject::FreeRenderData() {
  EdgeBuilder::FreeEdges(edges);
  edges = nullptr;
  edgeCount = 0;
  fillCount = 0;
  flags2 &= ~kGeometryDirty;
}

void DisplayObject::FreeRenderDataTree() {
  DisplayObject* o = this;
  while (o) {
    o->FreeRenderData();
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o != this && !o->next) o = o->parent;
    o = o == this ? nullptr : o->next;
  }
}

bool DisplayObject::BuildRenderData(const Matrix& state, bool rebuild) {
  if (!character) return true;
  if (rebuild && character->kind == Character::kShape) FreeRenderData();
  if (edges) return true;
  // A matrix that flattens the character to a line or a point draws nothing.
  if ((!state.a && !state.b) || (!state.c && !state.d)) return true;
  if (character->kind != Character::kShape || !character->data) return true;

  ShapeReader reader(character->root, character->data, 0, character->length, character->tagCode, &state);
  reader.SetColorTransform(transform.color);
  if (!reader.ReadStyles()) return false;
  // Edges come from the player's heap (the host's hooks when the object has no list).
  Context* context = owner ? owner->GetContext() : nullptr;
  EdgeBuilder builder(context ? context->Owner() : nullptr, nullptr);
  // Style indices past the style arrays give no fill.
  auto fillId = [&reader](u32 index) -> u16 {
    if (!index || index > reader.FillCount() || index >= reader.FillSlots().size()) return 0;
    const StyleRecord* style = reader.FillSlots()[index];
    return style ? static_cast<u16>(style->index) : 0;
  };
  // Line styles are stroked into outline edges of their own (filled by non-zero winding).
  EdgeBuilder stroker(context ? context->Owner() : nullptr, nullptr);
  const u32 subpixel = owner ? owner->SubpixelFactor() : 1;
  stroker.subpixel = stroker.minimumWidth = static_cast<u8>(subpixel);
  bool filling = false, stroking = false;
  for (;;) {
    ShapeEdge edge;
    const u32 flags = reader.ReadRecord(edge);
    if (flags == ShapeReader::kEnd) break;
    if (flags == 0) {
      if (filling) {
        if (edge.curve) {
          builder.AddCurve({edge.start.x, edge.start.y, edge.control.x, edge.control.y, edge.end.x, edge.end.y, false});
        } else {
          builder.AddLine(edge.start.x, edge.start.y, edge.end.x, edge.end.y);
        }
      }
      if (stroking) {
        stroker.StrokeSegment(edge.curve ? QuadSegment::FromPoints(edge.start, edge.control, edge.end)
                                         : QuadSegment::FromLine(edge.start, edge.end));
        // Strokes follow the matrix, so they are rebuilt rather than shifted.
        flags2 |= kGeometryDirty;
      }
      continue;
    }
    if (flags & 0x16) {
      u16 f0 = fillId(reader.Fill0()), f1 = fillId(reader.Fill1());
      if (!f0 && f1) std::swap(f0, f1);
      builder.fill0 = f0;
      builder.fill1 = f1;
      filling = f0 != 0;
    }
    if (flags & 0x19) {
      if (stroking) stroker.EndStroke();
      const u32 line = reader.Line();
      stroking = line && line <= reader.LineCount() && line < reader.LineSlots().size() && reader.LineSlots()[line].style;
      if (stroking) {
        const LineSlot& slot = reader.LineSlots()[line];
        stroker.BeginStroke(slot.width, static_cast<u16>(slot.style->index));
      }
    }
  }
  if (stroking) stroker.EndStroke();
  edges = builder.TakeEdges();
  if (Edge* strokes = stroker.TakeEdges()) {
    Edge* tail = strokes;
    while (tail->next) tail = tail->next;
    tail->next = edges;
    edges = strokes;
  }
  edgeCount = 0;
  for (const Edge* e = edges; e; e = e->next) ++edgeCount;
  fillCount = reader.FillCount();
  return !reader.Reader().Overrun() && builder.edgesFailed == 0 && stroker.edgesFailed == 0;
}

void BuildTreeRenderData(DisplayObject& root, RenderDataCounts& counts) {
  ++counts.frames;
  counts.edgeBounds.SetEmpty();
  DisplayObject* o = root.firstChild;
  while (o) {
    if (o->IsVisibleInTree() && o->character) {
      if (o->worldChange & 4) ++counts.shifted;
      o->worldChange &= ~4u;
      if (o->edges) {
        ++counts.kept;
      } else if (o->BuildRenderData(o->WorldMatrix(), false)) {
        if (o->edges) {
          ++counts.built;
          counts.edges += o->edgeCount;
        }
      } else {
        ++counts.failed;
      }
    }
    if (o->firstChild && (o->flags & DisplayObject::kVisible)) {
      o = o->firstChild;
      continue;
    }
    while (o && o != &root && !o->next) o = o->parent;
    o = (!o || o == &root) ? nullptr : o->next;
  }
  root.GetEdgeBounds(counts.edgeBounds);
}

}  // namespace Wisp
