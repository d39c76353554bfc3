// Transforms, world bounds and render data of the display objects: the per-frame walk that
// recomputes world matrices and shifts the edges of objects that only moved, and the edges
// built from a character under its world matrix.
#include <algorithm>
#include <vector>

#include "wisp/core/buttonrecords.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/shapereader.h"
#include "wisp/display/bitmapdata.h"
#include "wisp/display/drawinglist.h"
#include "wisp/display/quadsegment.h"
#include "wisp/display/renderdata.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/render/spanrenderer.h"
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
          const bool overflowed = o->textField && o->textField->Overflowed();
          down = {e.shift.dx, e.shift.dy, !(!(o->flags2 & kMovedOnly) && invalidated) && !overflowed};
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

void TranslateEdges(Edge* list, s32 dx, s32 dy) {
  if (!dx && !dy) return;
  for (Edge* e = list; e; e = e->next) {
    e->x0 = Saturate(s64(e->x0) + dx);
    e->cx = Saturate(s64(e->cx) + dx);
    e->x1 = Saturate(s64(e->x1) + dx);
    e->y0 = Saturate(s64(e->y0) + dy);
    e->cy = Saturate(s64(e->cy) + dy);
    e->y1 = Saturate(s64(e->y1) + dy);
  }
}

void DisplayObject::TranslateGeometry(s32 dx, s32 dy) {
  if (!dx && !dy) return;
  TranslateEdges(edges, dx, dy);
  // An edit text's render lists move with it.
  if (textField) textField->TranslateRenderLists(dx, dy);
}

Rect DisplayObject::GetContentRect() const {
  if (!character) return Rect();
  if (textField) return textField->Bounds();
  if (drawing) {
    Rect r;
    Rect::Union(character->bounds, drawing->Bounds(), r);
    return r;
  }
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

Rect DisplayObject::GetFocusBounds() const {
  Rect out;
  if (!character) return out;
  Matrix m;
  Matrix::Concat(transform.matrix, GetParentWorldState(), m);
  switch (character->kind) {
    case Character::kSprite:
    case Character::kLoadedMovie:
      return GetBounds(true);
    case Character::kEditText:
      Matrix::TransformRect(m, GetContentRect(), out);
      return out;
    case Character::kButton: {
      // The records of the hit state: each record's character rectangle under the record's
      // matrix, then the button's.
      if (!character->data || !character->root) return out;
      ButtonRecordReader records(*character);
      ButtonRecord record;
      while (records.Next(record)) {
        const Character* shown = character->root->FindCharacter(record.character);
        if (!(record.flags & ButtonRecord::kHitTest) || !shown) continue;
        Matrix world;
        Matrix::Concat(record.matrix, m, world);
        Rect bounds;
        Matrix::TransformRect(world, shown->bounds, bounds);
        Rect::Union(out, bounds, out);
      }
      return out;
    }
    default:
      return out;
  }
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
  FreeFills(fills);
  edges = nullptr;
  edgeCount = 0;
  fillCount = 0;
  flags2 &= ~kGeometryDirty;
}

void DisplayObject::ReleaseMaskStencil() {
  for (DisplayObject* o = this; o; o = o->parent) {
    // An ancestor invalidated since the last update already walked on from there (stencils
    // are only made again after the update), so the walk ends: placing a deep chain stays
    // linear.
    if (o != this && (o->flags & kInvalidated)) return;
    if (!o->clipDepth && !(o->flags & kUsedAsMask)) continue;
    if (o->firstChild) FreeFills(o->fills);
    return;
  }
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

namespace {

// Edge fill ids of the reader's fill indices: the style's own index, or one fill for every
// slot (a stencil, a glyph's colour); indices past the style arrays name no fill.
struct FillMap {
  const ShapeReader& reader;
  u16 single = 0;
  bool useSingle = false;
  u16 operator()(u32 index) const {
    if (!index) return 0;
    if (useSingle) return single;
    if (index > reader.FillCount() || index >= reader.FillSlots().size()) return 0;
    const StyleRecord* style = reader.FillSlots()[index];
    return style ? static_cast<u16>(style->index) : 0;
  }
};

// What the record loop carries from one record to the next.
struct EdgeState {
  EdgeBuilder* stroker = nullptr;  // line styles are stroked into outline edges of their own
  bool filling = false;
  bool stroking = false;
  bool unsmoothedBitmap = false;  // an unsmoothed bitmap fill 0 was met
};

// A style-change record: the fill pair and whether a stroke path is open. Masks have no
// strokes.
void ApplyStyleChange(u32 flags, const ShapeReader& reader, const FillMap& fillId, bool noStrokes,
                      EdgeBuilder& builder, EdgeState& state) {
  if (flags & 0x16) {
    u16 f0 = fillId(reader.Fill0()), f1 = fillId(reader.Fill1());
    u32 index0 = reader.Fill0();
    if (!f0 && f1) {
      std::swap(f0, f1);
      index0 = reader.Fill1();
    }
    builder.fill0 = f0;
    builder.fill1 = f1;
    state.filling = f0 != 0;
    if (f0 && !fillId.useSingle && index0 < reader.FillSlots().size() && reader.FillSlots()[index0]) {
      const u8 type = reader.FillSlots()[index0]->fillType;
      if ((type & 0x40) && (type & 0x02)) state.unsmoothedBitmap = true;
    }
  }
  if (flags & 0x19) {
    if (state.stroking) state.stroker->EndStroke();
    const u32 line = reader.Line();
    state.stroking = !noStrokes && state.stroker && line && line <= reader.LineCount() &&
                     line < reader.LineSlots().size() && reader.LineSlots()[line].style;
    if (state.stroking) {
      const LineSlot& slot = reader.LineSlots()[line];
      state.stroker->BeginStroke(slot.width, static_cast<u16>(slot.style->index));
    }
  }
}

// A path edge of an open stroke; strokes follow the matrix, so a stroked object is rebuilt
// rather than shifted.
void StrokeEdge(DisplayObject* o, const ShapeEdge& edge, EdgeState& state) {
  state.stroker->StrokeSegment(edge.curve ? QuadSegment::FromPoints(edge.start, edge.control, edge.end)
                                          : QuadSegment::FromLine(edge.start, edge.end));
  if (o) o->flags2 |= DisplayObject::kGeometryDirty;
}

void EndStrokes(EdgeState& state) {
  if (state.stroking) state.stroker->EndStroke();
  state.stroking = false;
}

// The stroke edges go in front of the fill edges.
Edge* JoinStrokes(Edge* fills, EdgeBuilder& stroker) {
  Edge* strokes = stroker.TakeEdges();
  if (!strokes) return fills;
  Edge* tail = strokes;
  while (tail->next) tail = tail->next;
  tail->next = fills;
  return strokes;
}

void AddFillEdge(const ShapeEdge& edge, EdgeBuilder& builder) {
  if (edge.curve) {
    builder.AddCurve({edge.start.x, edge.start.y, edge.control.x, edge.control.y, edge.end.x, edge.end.y, false});
  } else {
    builder.AddLine(edge.start.x, edge.start.y, edge.end.x, edge.end.y);
  }
}

// The record loop of a shape or glyph: fill edges to builder. Strokes follow the matrix, so
// a stroked object is rebuilt rather than shifted (o may be null when nothing is stroked).
bool ParseEdges(DisplayObject* o, ShapeReader& reader, EdgeBuilder& builder, const FillMap& fillId, bool noStrokes,
                EdgeState& state) {
  for (;;) {
    ShapeEdge edge;
    const u32 flags = reader.ReadRecord(edge);
    if (flags == ShapeReader::kEnd) break;
    if (flags == 0) {
      if (state.filling) AddFillEdge(edge, builder);
      if (state.stroking) StrokeEdge(o, edge, state);
      continue;
    }
    ApplyStyleChange(flags, reader, fillId, noStrokes, builder, state);
  }
  EndStrokes(state);
  return !reader.Reader().Overrun();
}

enum class MorphPass { kBuilt, kFailed, kEdgeCountsDiffer };

// One pass over a morph's start shape, each edge paired with the next edge of the end shape
// (style changes of the end shape skipped) and interpolated at the object's ratio; without
// pairing the start shape alone.
MorphPass BuildMorphEdges(DisplayObject& o, const Matrix& state, bool maskMode, u16 stencil, bool pair,
                          EdgeBuilder& builder, EdgeBuilder& stroker) {
  const Character& c = *o.character;
  ShapeReader start(c.root, c.data, 0, c.length, c.tagCode, &state);
  start.SetColorTransform(o.transform.color);
  const u32 offset = start.Reader().ReadU32();
  const u32 endAt = static_cast<u32>(std::min<u64>(u64(start.Reader().Position()) + offset, c.length));
  start.Reader().SetEnd(endAt);
  start.SetMorphRatio(o.ratio);
  if (!start.ReadMorphStyles()) return MorphPass::kFailed;
  ShapeReader end(c.root, c.data, endAt, c.length, c.tagCode, &state);
  end.ReadBitCounts();
  FillMap fillId{start};
  if (stencil) {
    fillId.useSingle = true;
    fillId.single = stencil;
  }
  auto nextEnd = [&end](ShapeEdge& edge) {
    u32 flags = end.ReadRecord(edge);
    if (flags != 0 && flags != ShapeReader::kEnd) flags = end.ReadRecord(edge);
    return flags;
  };
  EdgeState edgeState;
  edgeState.stroker = &stroker;
  builder.fill0 = builder.fill1 = 0;
  for (;;) {
    ShapeEdge edge;
    const u32 flags = start.ReadRecord(edge);
    if (flags == ShapeReader::kEnd) break;
    if (flags) {
      ApplyStyleChange(flags, start, fillId, maskMode || o.clipDepth, builder, edgeState);
      continue;
    }
    if (pair) {
      ShapeEdge to;
      if (nextEnd(to) != 0) {
        EndStrokes(edgeState);
        return MorphPass::kEdgeCountsDiffer;
      }
      PointLerp(to.start, edge.start, o.ratio, edge.start);
      PointLerp(to.control, edge.control, o.ratio, edge.control);
      PointLerp(to.end, edge.end, o.ratio, edge.end);
      edge.curve = edge.curve || to.curve;
    }
    if (edgeState.filling) AddFillEdge(edge, builder);
    if (edgeState.stroking) StrokeEdge(&o, edge, edgeState);
  }
  EndStrokes(edgeState);
  if (pair) {
    ShapeEdge to;
    if (nextEnd(to) == 0) return MorphPass::kEdgeCountsDiffer;
  }
  return start.Reader().Overrun() ? MorphPass::kFailed : MorphPass::kBuilt;
}

// Static text glyph by glyph: each glyph's shape from its font under the glyph matrix (the
// record's height and offsets, the advances) then the text matrix.
bool BuildStaticText(DisplayObject& o, const Matrix& state, EdgeBuilder& builder, OutlineSink* sink) {
  const Character& text = *o.character;
  BitReader r(text.data, 0, text.length);
  Matrix textMatrix;
  r.ReadMatrix(textMatrix);
  if (!sink) Matrix::Concat(Matrix(textMatrix), state, textMatrix);
  const u32 glyphBits = r.ReadU8(), advanceBits = r.ReadU8();
  u16 current = 0;
  if (o.clipDepth && !sink) current = CreateStencilFill(o.fills)->id;
  const bool stencil = current != 0;
  u32 fillIndex = 1;
  const Character* font = nullptr;
  Matrix glyph;
  for (;;) {
    const u32 flags = r.ReadU8();
    if (!flags || r.Overrun()) break;
    if (flags & 0x08) {
      const Character* named = text.root ? text.root->FindCharacter(r.ReadU16()) : nullptr;
      // A font id that names no font draws nothing.
      font = named && named->kind == Character::kFont && named->data ? named : nullptr;
    }
    if (flags & 0x04) {
      const u32 colour = r.ReadRgba(text.tagCode == 33);
      if (!stencil && !sink)
        current = CreateColorFill(o.fills, colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF, colour >> 24,
                                  fillIndex)->id;
    }
    if (flags & 0x01) glyph.tx = static_cast<s16>(r.ReadU16());
    if (flags & 0x02) glyph.ty = static_cast<s16>(r.ReadU16());
    if (flags & 0x08) glyph.a = glyph.d = r.ReadU16() * 64;  // glyphs fill a 1024-unit square
    const u32 count = r.ReadU8();
    for (u32 i = 0; i < count && !r.Overrun(); ++i) {
      const u32 index = r.ReadUnsigned(glyphBits);
      const s32 advance = r.ReadSigned(advanceBits);
      // Glyph indices past the font's glyphs and offsets outside its data skip the glyph.
      if (font) {
        Matrix world;
        Matrix::Concat(glyph, textMatrix, world);
        if (sink) {
          u32 offset = 0;
          if (GlyphShapeOffset(*font, index, offset)) {
            ShapeReader reader(font->root, font->data, offset, font->length, font->tagCode, &world);
            reader.ReadBitCounts();
            if (!EmitOutline(reader, *sink, 0)) return false;
          }
        } else if (AddGlyphEdges(*font, index, world, current, builder) == GlyphEdges::kFailed) {
          return false;
        }
      }
      glyph.tx = static_cast<s32>(s64(glyph.tx) + advance);  // wraps like a 32-bit sum
    }
    r.Align();
  }
  return !r.Overrun();
}

}  // namespace

bool GlyphShapeOffset(const Character& font, u32 index, u32& offset) {
  const u32 width = (font.fontFlags & 0x08) ? 4 : 2;
  if (!font.data || index >= font.glyphCount || u64(index + 1) * width > font.length) return false;
  const u8* entry = font.data + index * width;
  offset = width == 4 ? entry[0] | entry[1] << 8 | entry[2] << 16 | u32(entry[3]) << 24 : entry[0] | entry[1] << 8;
  return offset < font.length;
}

GlyphEdges AddGlyphEdges(const Character& font, u32 index, const Matrix& world, u16 fill, EdgeBuilder& builder) {
  u32 offset = 0;
  if (!GlyphShapeOffset(font, index, offset)) return GlyphEdges::kBadGlyph;
  ShapeReader reader(font.root, font.data, offset, font.length, font.tagCode, &world);
  reader.ReadBitCounts();
  FillMap fillId{reader};
  fillId.useSingle = true;
  fillId.single = fill;
  EdgeState edgeState;
  builder.fill0 = builder.fill1 = 0;
  return ParseEdges(nullptr, reader, builder, fillId, true, edgeState) ? GlyphEdges::kAdded : GlyphEdges::kFailed;
}

bool DisplayObject::BuildRenderData(const Matrix& state, bool rebuild, OutlineSink* sink, bool maskMode) {
  if (!character) return true;
  if (rebuild && character->kind == Character::kShape) FreeRenderData();
  if (edges || fills) return true;
  // A matrix that flattens the character to a line or a point draws nothing.
  if ((!state.a && !state.b) || (!state.c && !state.d)) return true;
  const bool drawn = drawing && (character->kind == Character::kSprite || character->kind == Character::kLoadedMovie ||
                                 character->kind == Character::kLevelPlaceholder);
  if (!character->data && character->kind != Character::kBitmapStream && !drawn) return true;
  OutlineSink* outline = rebuild ? sink : nullptr;  // a sink is used only when rebuilding for it

  // Edges come from the player's heap (the host's hooks when the object has no list).
  Context* context = owner ? owner->GetContext() : nullptr;
  EdgeBuilder builder(context ? context->Owner() : nullptr, nullptr);
  // Far out, edges are clipped to the builder's limits; clipped edges cannot be shifted
  // into view, so such an object is rebuilt instead.
  const Rect& b = worldBounds;
  const s32 limit = EdgeBuilder::kClipLimit;
  builder.clip = !b.IsEmpty() && (b.xmin < -limit || b.xmax > limit || b.ymin < -limit || b.ymax > limit);
  if (builder.clip) flags2 |= kGeometryDirty;
  // Line styles are stroked into a builder of their own (its edges filled by non-zero winding).
  EdgeBuilder stroker(context ? context->Owner() : nullptr, nullptr);
  const u32 subpixel = owner ? owner->SubpixelFactor() : 1;
  stroker.subpixel = stroker.minimumWidth = static_cast<u8>(subpixel);
  bool built = true;
  switch (character->kind) {
    case Character::kShape: {
      ShapeReader reader(character->root, character->data, 0, character->length, character->tagCode, &state);
      reader.SetColorTransform(transform.color);
      if (!reader.ReadStyles()) return false;
      FillMap fillId{reader};
      if (clipDepth && !maskMode && !outline) {
        fillId.useSingle = true;
        fillId.single = CreateStencilFill(fills)->id;
      }
      if (outline) {
        built = EmitOutline(reader, *outline, 0);
        break;
      }
      EdgeState edgeState;
      edgeState.stroker = &stroker;
      built = ParseEdges(this, reader, builder, fillId, maskMode || clipDepth, edgeState);
      edges = JoinStrokes(builder.TakeEdges(), stroker);
      fillCount = reader.FillCount();
      if (edgeState.unsmoothedBitmap) SnapBitmapRect(edges, owner ? static_cast<s32>(owner->SubpixelFactor()) : 1);
      break;
    }
    case Character::kText:
      built = BuildStaticText(*this, state, builder, outline);
      edges = builder.TakeEdges();
      break;
    case Character::kMorph: {
      const u16 stencil = clipDepth && !maskMode ? CreateStencilFill(fills)->id : 0;
      MorphPass pass = BuildMorphEdges(*this, state, maskMode, stencil, true, builder, stroker);
      if (pass == MorphPass::kEdgeCountsDiffer) {
        // Shapes that do not pair up edge for edge draw the start shape.
        EdgeBuilder::FreeEdges(builder.TakeEdges());
        EdgeBuilder::FreeEdges(stroker.TakeEdges());
        pass = BuildMorphEdges(*this, state, maskMode, stencil, false, builder, stroker);
      }
      built = pass == MorphPass::kBuilt;
      edges = JoinStrokes(builder.TakeEdges(), stroker);
      fillCount = 0;
      break;
    }
    case Character::kBitmapStream: {
      // The decoder's current frame, stretched over the character's rectangle.
      // A script bitmap attached to a clip draws its current pixels the same way.
      BitmapStreamDecoder* stream = character->decoder.get();
      BitmapRecord* frame = stream ? stream->FrameBitmap() : nullptr;
      if (!stream && character->scriptBitmap && character->scriptBitmap->Character())
        frame = &character->scriptBitmap->character;
      const bool smoothing = stream ? stream->Smoothing() : character->smoothing;
      const u8 snapping = stream ? static_cast<u8>(stream->SnappingMode()) : character->snapping;
      const Rect& r = character->bounds;
      if (!frame || !frame->width || !frame->height || r.IsEmpty()) return true;
      SpanFill* fill = CreateBitmapFill(fills, context ? context->Owner() : nullptr, clipDepth != 0);
      if (!fill) return false;
      BitmapFillRecord& block = *fill->Bitmap();
      if (!clipDepth) block.bitmap = frame;
      // Fill type 65 (clipped, smoothed); an unsmoothed stream samples the nearest pixel.
      block.flags = BitmapFillRecord::kClamp | (smoothing ? 0 : BitmapFillRecord::kNeverSmooth);
      const s32 S = owner ? static_cast<s32>(owner->SubpixelFactor()) : 1;
      Matrix at = state;
      bool snap = false;
      if (S > 1 && snapping == BitmapStreamDecoder::kSnapAlways) {
        snap = true;
      } else if (S > 1 && snapping == BitmapStreamDecoder::kSnapAtStageScale && owner) {
        const Matrix& stage = owner->StageMatrix();
        const auto near = [](s32 x, s32 y) { return s64(x) - y >= -16 && s64(x) - y <= 16; };
        snap = !at.b && !at.c && near(at.a, stage.a) && near(at.d, stage.d);
      }
      if (snap) {
        // To a multiple of S, the largest one at the top of the range.
        const auto round = [S](s32 v) {
          const s64 n = (s64(v) + S / 2) & -s64(S);
          return static_cast<s32>(n > 0x7FFFFFFF ? n - S : n);
        };
        at.tx = round(at.tx);
        at.ty = round(at.ty);
      }
      const auto scale = [](s32 from, s32 to, u16 pixels) {
        return static_cast<s32>(std::clamp<s64>((s64(to) - from) * kFixedOne / pixels, -0x7FFFFFFF, 0x7FFFFFFF));
      };
      const Matrix bitmap{scale(r.xmin, r.xmax, frame->width), 0, 0, scale(r.ymin, r.ymax, frame->height), r.xmin,
                          r.ymin};
      ComputeBitmapFillMatrix(at, bitmap, S, block.inverse);
      AddRectEdges(r, at, fill->id, builder);
      edges = builder.TakeEdges();
      flags2 |= kGeometryDirty;  // drawn anew each time the frame or pixels may have changed
      break;
    }
    case Character::kSprite:
    case Character::kLoadedMovie:
    case Character::kLevelPlaceholder: {
      if (!drawn) return true;
      // What a script drew: fills numbered from 1, or one stencil for a clip-depth mask.
      const u16 stencil = clipDepth && !maskMode ? CreateStencilFill(fills)->id : 0;
      u32 index = stencil ? stencil + 1u : 1u;
      bool rebuild = false;
      built = drawing->BuildGeometry(state, stencil, maskMode, builder, stroker, fills, index, &rebuild,
                                     owner ? static_cast<s32>(owner->SubpixelFactor()) : 1);
      if (rebuild) flags2 |= kGeometryDirty;
      edges = JoinStrokes(builder.TakeEdges(), stroker);
      fillCount = index - 1;
      break;
    }
    default:
      return true;
  }
  edgeCount = 0;
  for (const Edge* e = edges; e; e = e->next) ++edgeCount;
  return built && builder.edgesFailed == 0 && stroker.edgesFailed == 0;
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
          if (o->Kind() == Character::kMorph) {
            ++counts.morphs;
            counts.morphEdges += o->edgeCount;
          }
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
