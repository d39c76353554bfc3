/*
 * Walks shape records into a sink, and makes the fill records, edges and matrices that drawing a
 * display object needs. The fill creators put each new record at the head of the caller's list,
 * and edges refer to it by its id, so the id given to AddLineEdge or AddRectEdges must be that of
 * the fill meant. FreeFills ends the list's life.
 */
#include "wisp/display/renderdata.h"

#include <algorithm>
#include <new>

#include "wisp/core/shapereader.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/heap.h"

namespace Wisp {
namespace {

// The lower end is -0x7FFFFFFF, so 0x80000000 never comes out.
s32 Clamp32(s64 v) { return static_cast<s32>(std::clamp<s64>(v, -0x7FFFFFFF, 0x7FFFFFFF)); }

}  // namespace

bool EmitOutline(ShapeReader& reader, OutlineSink& sink, u32 base) {
  for (;;) {
    ShapeEdge edge;
    const u32 flags = reader.ReadRecord(edge);
    if (flags == ShapeReader::kEnd) break;
    if (flags == 0) {
      if (edge.curve) {
        sink.CurveTo(edge.control, edge.end);
      } else {
        sink.LineTo(edge.end);
      }
      continue;
    }
    const u32 fills = reader.FillCount(), offset = reader.Base() + base;
    auto fill = [&](u32 index) { return index && index <= fills ? index + offset : 0; };
    const u32 line = reader.Line();
    u32 f0 = fill(reader.Fill0()), f1 = fill(reader.Fill1());
    if (!f0 && f1) std::swap(f0, f1);
    sink.StyleChange(reader.Last(), f0, f1, line && line <= reader.LineCount() ? line + fills + offset : 0);
  }
  // Checked only after the loop: the sink may already hold part of the outline when this returns
  // false.
  return !reader.Reader().Overrun();
}

SpanFill* CreateStencilFill(SpanFill*& list) {
  auto* fill = new SpanFill();
  fill->SetKind(SpanFill::kMask);
  fill->flags |= SpanFill::kTranslucent;
  fill->id = 1;
  fill->next = list;
  list = fill;
  return fill;
}

// Red 0x11, green 0x22, blue 0x33 and alpha 0x44 are stored as 0x00220033 and 0x00440011, the
// layout DrawFills unpacks.
SpanFill* CreateColorFill(SpanFill*& list, u8 red, u8 green, u8 blue, u8 alpha, u32& index) {
  auto* fill = new SpanFill();
  fill->SetKind(SpanFill::kSolid);
  fill->flags |= SpanFill::kTranslucent;
  // Blue, green, red, alpha as 16-bit values.
  fill->color = {u32(green) << 16 | blue, u32(alpha) << 16 | red};
  fill->id = static_cast<u16>(index++);
  fill->next = list;
  list = fill;
  return fill;
}

SpanFill* CreateBitmapFill(SpanFill*& list, HeapOwner* heap, bool stencil) {
  void* block = MemAlloc(&heap, nullptr, sizeof(BitmapFillRecord), 0, 0);
  // No fill exists yet, so a failure leaves list as it was.
  if (!block) return nullptr;
  auto* fill = new SpanFill();
  fill->record = new (block) BitmapFillRecord();
  fill->SetKind(stencil ? SpanFill::kMask : SpanFill::kBitmap);
  fill->flags |= SpanFill::kTranslucent | SpanFill::kOwnsRecord;
  fill->id = 1;
  fill->next = list;
  list = fill;
  return fill;
}

// The caller's head is itself the loop variable and ends null, so a second call does nothing.
void FreeFills(SpanFill*& list) {
  while (list) {
    SpanFill* next = list->next;
    list->Release();
    delete list;
    list = next;
  }
}

u32 CountFills(const SpanFill* list) {
  u32 n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

// The builder's fill0 and fill1 stay set after the call.
void AddLineEdge(const Point& p, const Point& q, u16 fill, EdgeBuilder& edges) {
  edges.fill0 = fill;
  edges.fill1 = 0;
  edges.AddLine(p.x, p.y, q.x, q.y);
}

// Without rotation or skew the top and bottom are horizontal and add nothing, which leaves the two
// vertical sides SnapBitmapRect looks for.
void AddRectEdges(const Rect& r, const Matrix& state, u16 fill, EdgeBuilder& edges) {
  const Point corners[4] = {{r.xmin, r.ymin}, {r.xmax, r.ymin}, {r.xmax, r.ymax}, {r.xmin, r.ymax}};
  Point p[4];
  for (u32 i = 0; i < 4; ++i) Matrix::TransformPoint(state, corners[i], p[i]);
  AddLineEdge(p[0], p[3], fill, edges);
  AddLineEdge(p[3], p[2], fill, edges);
  AddLineEdge(p[2], p[1], fill, edges);
  AddLineEdge(p[1], p[0], fill, edges);
}

void ComputeBitmapFillMatrix(const Matrix& state, const Matrix& bitmap, s32 S, Matrix& out) {
  // An S of zero or less counts as 1, so the divisions below hold.
  const s64 s = S > 0 ? S : 1;
  const auto mul = [](s64 a, s64 b) { return (a * b) >> 16; };
  Matrix m;
  if (state.b || state.c || bitmap.b || bitmap.c) {
    m.a = Clamp32((mul(bitmap.a, state.a) + mul(bitmap.b, state.c)) / s);
    m.b = Clamp32((mul(bitmap.a, state.b) + mul(bitmap.b, state.d)) / s);
    m.c = Clamp32((mul(bitmap.c, state.a) + mul(bitmap.d, state.c)) / s);
    m.d = Clamp32((mul(bitmap.c, state.b) + mul(bitmap.d, state.d)) / s);
    // Twips times a 16.16 factor is already 16.16, so only state's own translation is multiplied
    // by 65536: 20 at scale one plus 5 gives 25 * 65536.
    m.tx = Clamp32((s64(bitmap.tx) * state.a + s64(bitmap.ty) * state.c + s64(state.tx) * 65536) / s);
    m.ty = Clamp32((s64(bitmap.tx) * state.b + s64(bitmap.ty) * state.d + s64(state.ty) * 65536) / s);
  } else {
    m.a = Clamp32(mul(bitmap.a, state.a) / s);
    m.d = Clamp32(mul(bitmap.d, state.d) / s);
    m.b = m.c = 0;
    m.tx = Clamp32((s64(bitmap.tx) * state.a + s64(state.tx) * 65536) / s);
    m.ty = Clamp32((s64(bitmap.ty) * state.d + s64(state.ty) * 65536) / s);
  }
  Matrix::Invert(m, out);
}

bool SnapBitmapRect(Edge* list, s32 S) {
  if (S != 2 && S != 4) return false;
  Edge* sides[2] = {};
  u32 n = 0;
  for (Edge* e = list; e; e = e->next) {
    // The list is checked in full before a coordinate changes, so a false result leaves the edges
    // untouched.
    if (n == 2 || !e->line || e->x0 != e->x1) return false;
    sides[n++] = e;
  }
  if (n != 2 || sides[0]->y0 != sides[1]->y0 || sides[0]->y1 != sides[1]->y1) return false;
  // For S = 4, 5 and 6 go to 4 and 7 goes to 8; for S = 2, 5 goes to 4.
  const auto snap = [S](s32& v) { v = S == 4 ? static_cast<s32>((s64(v) + 1) & ~s64(3)) : v & ~1; };
  for (Edge* e : sides) {
    snap(e->x0);
    snap(e->y0);
    snap(e->cx);
    snap(e->cy);
    snap(e->x1);
    snap(e->y1);
  }
  return true;
}

}  // namespace Wisp
