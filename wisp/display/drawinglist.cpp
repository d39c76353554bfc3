/*
 * Records drawing calls as commands in the list's own coordinates and replays them under a matrix
 * into fill edges, stroke edges and span fills. Recording goes through Append, which stores the
 * command, tracks pen, line width and bounds, and makes the owner drop its built geometry. Moves,
 * fill starts and fill ends are recorded behind a placeholder, which BuildGeometry turns into a
 * line back to the subpath's start when a fill was left open, so building can edit the list
 * itself. Commands hold their matrix, gradient and bitmap by raw pointer, and FreeOwned releases
 * them.
 */
#include "wisp/display/drawinglist.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "wisp/core/displayobject.h"
#include "wisp/display/bitmapdata.h"
#include "wisp/display/quadsegment.h"
#include "wisp/display/renderdata.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/render/gradientfill.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/heap.h"

namespace Wisp {
namespace {

// Never the empty marker: a grown side stops one short of the 32-bit limits.
s32 SaturateTwips(s64 v) { return static_cast<s32>(std::clamp<s64>(v, -0x7FFFFFFF, 0x7FFFFFFF)); }

Rect GrownByWidth(Rect r, s32 n) {
  r.xmin = SaturateTwips(s64(r.xmin) - n);
  r.ymin = SaturateTwips(s64(r.ymin) - n);
  r.xmax = SaturateTwips(s64(r.xmax) + n);
  r.ymax = SaturateTwips(s64(r.ymax) + n);
  return r;
}

// 0..100 to 0..255.
u8 DrawAlpha(s32 alpha) { return static_cast<u8>(std::clamp(alpha, 0, 100) * 255 / 100); }

}  // namespace

// Clear also invalidates the owner and frees its render data, so the owner must be usable by the
// time a list is made for it.
DrawingList::DrawingList(DisplayObject* owner) : m_Owner(owner) { Clear(); }

DrawingList::~DrawingList() {
  for (u32 i = 0; i < m_Count; ++i) FreeOwned(m_Commands[i]);
  delete[] m_Commands;
}

// Commands are copied as plain values, so ownership ends only here. The pointers are nulled
// afterwards, which makes a second call on the same command harmless.
void DrawingList::FreeOwned(DrawCommand& command) {
  delete command.matrix;
  delete command.gradient;
  if (command.bitmap) command.bitmap->Release();
  delete command.bitmap;
  command.matrix = nullptr;
  command.gradient = nullptr;
  command.bitmap = nullptr;
}

// BuildRenderData returns early while the owner still has edges or fills, so the old ones must go
// before a new command can show.
void DrawingList::Changed() {
  if (!m_Invalidate || !m_Owner) return;
  m_Owner->Invalidate();
  m_Owner->FreeRenderData();
}

// Takes ownership of matrix, gradient and bitmap whether or not the command is stored: a refused
// append frees them, so callers must not touch them afterwards.
void DrawingList::Append(u32 type, s32 a1, s32 a2, s32 a3, s32 a4, Matrix* matrix, DrawGradient* gradient,
                         BitmapFill* bitmap) {
  DrawCommand command{type, a1, a2, a3, a4, matrix, gradient, bitmap};
  if (m_Count + u64(1) > m_Capacity) {
    // The size is worked out in 64 bits: a list past the command limit refuses the append
    // rather than wrapping the allocation.
    const u64 capacity = u64(m_Capacity) + kGrowth;
    DrawCommand* grown = capacity <= kMaxCommands ? new (std::nothrow) DrawCommand[capacity] : nullptr;
    if (!grown) {
      FreeOwned(command);
      // When the allocation itself fails, the recorded commands are dropped too and the list
      // starts again from empty. The old array and its capacity stay in use.
      if (capacity <= kMaxCommands) {
        for (u32 i = 0; i < m_Count; ++i) FreeOwned(m_Commands[i]);
        m_Count = 0;
      }
      return;
    }
    std::copy(m_Commands, m_Commands + m_Count, grown);
    delete[] m_Commands;
    m_Commands = grown;
    m_Capacity = static_cast<u32>(capacity);
  }
  switch (type) {
    case DrawCommand::kMoveTo: m_Pen = {a1, a2}; break;
    case DrawCommand::kLineTo:
    case DrawCommand::kCurveTo: {
      const QuadSegment segment = type == DrawCommand::kLineTo ? QuadSegment::FromLine(m_Pen, {a1, a2})
                                                               : QuadSegment::FromPoints(m_Pen, {a1, a2}, {a3, a4});
      // Only segments add to the bounds, moves alone do not. The box grows by the full line width
      // on each side: a line from (0,0) to (200,0) at width 40 covers -40 to 240 across and -40 to
      // 40 down. This must come before the pen moves, since the segment starts at the old pen.
      Rect::Union(m_Bounds, GrownByWidth(QuadSegment::GetBounds(segment), m_LineWidth), m_Bounds);
      m_Pen = type == DrawCommand::kLineTo ? Point{a1, a2} : Point{a3, a4};
      break;
    }
    case DrawCommand::kLineStyle: m_LineWidth = a1; break;
    default: break;
  }
  m_Commands[m_Count++] = command;
  Changed();
}

// The placeholder draws nothing; it reserves the slot directly before the move for a closing line.
void DrawingList::MoveTo(s32 x, s32 y) {
  Append(DrawCommand::kPlaceholder, 0, 0, 0, 0);
  Append(DrawCommand::kMoveTo, x, y, 0, 0);
}

// The replay reads a1 as the no-fill flag, a2 as the colour and a3 as the alpha in percent. A fill
// without colour is still recorded, because it ends the fill before it.
void DrawingList::BeginFill(u32 colour, s32 alpha, bool noFill) {
  Append(DrawCommand::kPlaceholder, 0, 0, 0, 0);
  Append(DrawCommand::kSolidFill, noFill, static_cast<s32>(colour & 0xFFFFFF), std::clamp(alpha, 0, 100), 0);
}

// Stops past kMaxStops are ignored. A ratio outside 0 to 255 returns false before anything is
// recorded, but the caller's alphas are clamped in place up to and including that stop.
bool DrawingList::BeginGradientFill(bool linear, u32 count, const s32* colours, s32* alphas, const s32* ratios,
                                    const Matrix& matrix, bool noFill) {
  count = std::min(count, kMaxStops);
  for (u32 i = 0; i < count; ++i) {
    alphas[i] = std::clamp(alphas[i], 0, 100);
    if (ratios[i] < 0 || ratios[i] > 255) return false;
  }
  auto* copy = new (std::nothrow) Matrix(matrix);
  auto* stops = copy ? new (std::nothrow) DrawGradient() : nullptr;
  if (!stops) {
    delete copy;
    return false;
  }
  for (u32 i = 0; i < count; ++i) {
    // Colours unpack from 0xRRGGBB into bytes in red, green, blue, alpha order: 0xFF8000 at alpha
    // 50 is stored as 255, 128, 0, 127.
    const u32 rgb = static_cast<u32>(colours[i]);
    stops->colors[i][0] = static_cast<u8>(rgb >> 16);
    stops->colors[i][1] = static_cast<u8>(rgb >> 8);
    stops->colors[i][2] = static_cast<u8>(rgb);
    stops->colors[i][3] = DrawAlpha(alphas[i]);
    stops->ratios[i] = static_cast<u8>(ratios[i]);
  }
  stops->count = static_cast<u8>(count);
  Append(DrawCommand::kPlaceholder, 0, 0, 0, 0);
  Append(DrawCommand::kGradientFill, noFill, 0, linear, 0, copy, stops);
  return true;
}

// Takes over the bitmap even on failure: without memory for the matrix, a temporary command
// carries it to FreeOwned.
void DrawingList::BeginBitmapFill(BitmapFill* bitmap, const Matrix& matrix, bool clip, bool smooth) {
  auto* copy = new (std::nothrow) Matrix(matrix);
  if (!copy) {
    DrawCommand dropped{DrawCommand::kBitmapFill, 0, 0, 0, 0, nullptr, nullptr, bitmap};
    FreeOwned(dropped);
    return;
  }
  Append(DrawCommand::kPlaceholder, 0, 0, 0, 0);
  Append(DrawCommand::kBitmapFill, 0, 0, clip, smooth, copy, nullptr, bitmap);
}

void DrawingList::EndFill() {
  Append(DrawCommand::kPlaceholder, 0, 0, 0, 0);
  Append(DrawCommand::kEndFill, 0, 0, 0, 0);
}

// The width is stored times 20, so 2 becomes 40 and the largest, 255, becomes 5100. No placeholder
// is needed, since a new line style ends the stroke path but leaves the fill's outline open.
void DrawingList::LineStyle(s32 width, u32 colour, s32 alpha, bool noLine) {
  Append(DrawCommand::kLineStyle, std::clamp(width, 0, 255) * 20, static_cast<s32>(colour & 0xFFFFFF),
         std::clamp(alpha, 0, 100), noLine);
}

void DrawingList::Clear() {
  for (u32 i = 0; i < m_Count; ++i) FreeOwned(m_Commands[i]);
  delete[] m_Commands;
  m_Commands = nullptr;
  m_Count = m_Capacity = 0;
  m_Bounds.SetEmpty();
  const bool invalidate = m_Invalidate;
  // The owner has to hear of the clearing even while invalidation is switched off; the previous
  // setting is put back afterwards.
  m_Invalidate = true;
  Changed();
  m_Invalidate = invalidate;
  m_Pen = {0, 0};
  m_LineWidth = 0;
}

// Each command gets its own matrix, gradient and bitmap, and passing them through Append rebuilds
// the bounds, pen and line width. If memory runs out for one of them, the copy ends with the
// commands made so far; null is returned only when the list itself cannot be made.
DrawingList* DrawingList::Copy(DisplayObject* owner, const DrawingList& source) {
  auto* list = new (std::nothrow) DrawingList(owner);
  if (!list) return nullptr;
  for (u32 i = 0; i < source.m_Count; ++i) {
    const DrawCommand& c = source.m_Commands[i];
    Matrix* matrix = nullptr;
    DrawGradient* gradient = nullptr;
    BitmapFill* bitmap = nullptr;
    if (c.matrix && !(matrix = new (std::nothrow) Matrix(*c.matrix))) break;
    if (c.gradient && !(gradient = new (std::nothrow) DrawGradient(*c.gradient))) {
      delete matrix;
      break;
    }
    if (c.bitmap) {
      // The copy's own count on the bitmap, with the new owner listening.
      bitmap = new (std::nothrow) BitmapFill();
      if (!bitmap || !bitmap->Init(c.bitmap->bitmap, owner)) {
        delete bitmap;
        delete gradient;
        delete matrix;
        break;
      }
    }
    list->Append(c.type, c.a1, c.a2, c.a3, c.a4, matrix, gradient, bitmap);
  }
  return list;
}

// A nonzero stencil is used as the fill of every filled outline, and maskMode leaves out strokes.
// New fills are put in front of fills and numbered from index. Returns false when a bitmap or
// gradient fill could not be allocated.
bool DrawingList::BuildGeometry(const Matrix& state, u16 stencil, bool maskMode, EdgeBuilder& builder,
                                EdgeBuilder& stroker, SpanFill*& fills, u32& index, bool* rebuild, s32 subpixel) {
  Point start{0, 0};  // the subpath's start, list coordinates
  Point p;
  // Lines recorded before any move start at the list's origin, as the pen does after Clear.
  Matrix::TransformPoint(state, {0, 0}, p);
  bool closed = true, filling = false, stroking = false, pathOpen = false, usedStroker = false, usedBitmap = false;
  u16 fill = 0;
  s32 lineWidth = 0;
  u32 lineColour = 0;
  s32 lineAlpha = 100;
  bool ok = true;
  auto endPath = [&] {
    if (pathOpen) stroker.EndStroke();
    pathOpen = false;
  };
  // The fill is open: the placeholder before command i becomes its closing line, and the
  // replay goes on from there.
  auto closeAt = [&](u32& i) {
    // Take a fill at 1, a move to (0,0) at 3, lines to (100,0) and (100,100) at 4 and 5, a
    // placeholder at 6 and the fill's end at 7. At 7 the outline is open, so slot 6 becomes a line
    // to (0,0) and i drops to 5. The loop steps to 6, draws it, then meets 7 again with the
    // outline closed. A later build finds the line already in place and adds none.
    if (!filling || closed || i == 0 || m_Commands[i - 1].type != DrawCommand::kPlaceholder) return false;
    m_Commands[i - 1] = DrawCommand{DrawCommand::kLineTo, start.x, start.y, 0, 0};
    i -= 2;  // the loop's increment lands on the closing line
    return true;
  };
  auto segment = [&](const DrawCommand& c) {
    const bool curve = c.type == DrawCommand::kCurveTo;
    const Point end = curve ? Point{c.a3, c.a4} : Point{c.a1, c.a2};
    // Compared in list coordinates, so rounding in the transform cannot make a closed outline look
    // open.
    closed = end.x == start.x && end.y == start.y;
    Point control, e;
    if (curve) Matrix::TransformPoint(state, {c.a1, c.a2}, control);
    Matrix::TransformPoint(state, end, e);
    const QuadSegment s = curve ? QuadSegment::FromPoints(p, control, e) : QuadSegment::FromLine(p, e);
    if (stroking && !maskMode) {
      // The stroke and its colour fill are made at the first segment, so a line style that draws
      // nothing leaves no fill. Each move or style change ends the path, and the next segment
      // makes a new fill.
      if (!pathOpen) {
        const SpanFill* line = CreateColorFill(fills, static_cast<u8>(lineColour >> 16),
                                               static_cast<u8>(lineColour >> 8), static_cast<u8>(lineColour),
                                               DrawAlpha(lineAlpha), index);
        stroker.BeginStroke(lineWidth, line->id);
        pathOpen = usedStroker = true;
      }
      stroker.StrokeSegment(s);
    }
    if (filling) {
      builder.fill0 = fill;
      builder.fill1 = 0;
      if (curve) {
        builder.AddCurve({s.x0, s.y0, s.cx, s.cy, s.x1, s.y1, false});
      } else {
        builder.AddLine(s.x0, s.y0, s.x1, s.y1);
      }
    }
    // A line moves the pen only when its a3 is set. Closing lines store 0 there, so they are drawn
    // without moving the pen from where the path had stopped.
    if (curve || c.a3) p = e;
  };
  for (u32 i = 0; i < m_Count || (filling && !closed); ++i) {
    if (i == m_Count) {
      // Still open after the last command: the closing line is kept in the list.
      const bool invalidate = m_Invalidate;
      // Changed would free the owner's fills, the very list this build is adding to, so the append
      // must stay silent.
      m_Invalidate = false;
      Append(DrawCommand::kLineTo, start.x, start.y, 0, 0);
      m_Invalidate = invalidate;
      if (i == m_Count) break;  // no memory: the fill stays open
    }
    const DrawCommand& c = m_Commands[i];
    switch (c.type) {
      case DrawCommand::kSolidFill:
      case DrawCommand::kGradientFill:
      case DrawCommand::kBitmapFill: {
        // The closing line has to be drawn with the old fill, so this command waits and is met
        // again after it.
        if (closeAt(i)) break;
        // Cleared first so that each early exit below, such as a disposed bitmap, a fill without
        // colour or a failed allocation, leaves the following segments unfilled.
        filling = false;
        if (stencil) {
          fill = stencil;
          filling = c.type == DrawCommand::kBitmapFill || !c.a1;
          break;
        }
        if (c.type == DrawCommand::kBitmapFill) {
          // The pixels as they are now; a disposed bitmap fills nothing.
          const BitmapRecord* pixels = c.bitmap ? c.bitmap->Character() : nullptr;
          if (!pixels) break;
          SpanFill* record = CreateBitmapFill(fills, nullptr, false);
          if (!record) {
            ok = false;
            // Ends the replay: filling is already false, so the loop condition cannot hold again.
            i = m_Count;
            break;
          }
          BitmapFillRecord& block = *record->Bitmap();
          // Points into the command's own BitmapFill, so the record is valid only as long as the
          // command. Growing the command array does not move it, as the BitmapFill is allocated
          // separately.
          block.bitmap = &c.bitmap->character;
          block.flags = static_cast<u8>((c.a3 ? BitmapFillRecord::kClamp : 0) |
                                        (c.a4 ? 0 : BitmapFillRecord::kNeverSmooth));
          ComputeBitmapFillMatrix(state, *c.matrix, subpixel, block.inverse);
          record->id = static_cast<u16>(index++);
          fill = record->id;
          filling = usedBitmap = true;
          break;
        }
        if (c.a1) break;  // no colour
        if (c.type == DrawCommand::kSolidFill) {
          const u32 rgb = static_cast<u32>(c.a2);
          fill = CreateColorFill(fills, static_cast<u8>(rgb >> 16), static_cast<u8>(rgb >> 8), static_cast<u8>(rgb),
                                 DrawAlpha(c.a3), index)->id;
          filling = true;
          break;
        }
        HeapOwner* heap = nullptr;
        void* block = MemAlloc(&heap, nullptr, sizeof(GradientFill), 0, 0);
        if (!block) {
          ok = false;
          i = m_Count;
          break;
        }
        auto* g = new (block) GradientFill();
        g->type = c.a3 ? GradientFill::kLinear : GradientFill::kRadial;
        g->stopCount = c.gradient->count;
        bool translucent = false;
        for (u32 s = 0; s < g->stopCount; ++s) {
          std::memcpy(g->colors[s], c.gradient->colors[s], 4);
          g->ratios[s] = c.gradient->ratios[s];
          // One stop below full alpha marks the whole gradient: 100 percent gives 255, while 99
          // gives 252 and counts as translucent.
          translucent = translucent || g->colors[s][3] != 255;
        }
        g->sourceColors = &g->colors[0][0];
        // Device to gradient space: the inverse of the gradient matrix then the state,
        // translations in 1/256 units.
        Matrix m;
        Matrix::Concat(*c.matrix, state, m);
        // Done in 64 bits and clamped, since a translation beyond 8388607 no longer fits 32 bits
        // once multiplied by 256.
        m.tx = SaturateTwips(s64(m.tx) * 256);
        m.ty = SaturateTwips(s64(m.ty) * 256);
        Matrix::Invert(m, g->matrix);
        auto* record = new SpanFill();
        record->record = g;
        record->SetKind(SpanFill::kGradient);
        record->flags |= SpanFill::kOwnsRecord | (translucent ? SpanFill::kTranslucent : 0);
        record->color = {0xFF00FF, 0xFF00FF};
        record->id = static_cast<u16>(index++);
        record->next = fills;
        fills = record;
        fill = record->id;
        filling = true;
        break;
      }
      case DrawCommand::kMoveTo:
        // Closing comes before start is overwritten, because the closing line runs to the old
        // subpath's start.
        if (closeAt(i)) break;
        endPath();
        start = {c.a1, c.a2};
        Matrix::TransformPoint(state, start, p);
        break;
      case DrawCommand::kLineTo:
      case DrawCommand::kCurveTo: segment(c); break;
      case DrawCommand::kLineStyle:
        endPath();
        stroking = !c.a4;
        if (stroking) {
          lineWidth = Matrix::TransformLength(state, c.a1);
          lineColour = static_cast<u32>(c.a2);
          lineAlpha = c.a3;
        }
        break;
      case DrawCommand::kEndFill:
        if (closeAt(i)) break;
        filling = false;
        break;
      default: break;
    }
  }
  endPath();
  // The caller then marks the object's geometry dirty, so it is rebuilt rather than shifted when
  // it moves.
  if (rebuild) *rebuild = usedStroker || usedBitmap;
  return ok;
}

}  // namespace Wisp

namespace Wisp {

// Made on first request and null when memory runs out, so callers must check the result.
DrawingList* DisplayObject::Drawing() {
  if (!drawing) drawing = new (std::nothrow) DrawingList(this);
  return drawing;
}

// The pointer is nulled so that the next call to Drawing starts an empty list.
void DisplayObject::ReleaseDrawing() {
  delete drawing;
  drawing = nullptr;
}

}  // namespace Wisp
