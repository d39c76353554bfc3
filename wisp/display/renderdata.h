// Building blocks of a display object's render data: the fill records of its fill list
// (solid colours of static text, the stencil of a clip-depth mask), single edges and
// transformed rectangles for the edge builder, the device-to-bitmap matrix of a bitmap
// fill, the pixel snapping of an unsmoothed bitmap rectangle, and the outline walk that
// hands a shape's records to an outline sink instead of the edge builder.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/geometry.h"

namespace Wisp {

struct Character;
struct Edge;
struct HeapOwner;
class EdgeBuilder;
class ShapeReader;
struct SpanFill;

// Receives a shape's outline in the reader's units: edges from the current point, and
// style changes (at the current point) with the style ids of fill 0, fill 1 and the line
// (0: none).
class OutlineSink {
 public:
  virtual ~OutlineSink() = default;
  virtual void LineTo(const Point& end) = 0;
  virtual void CurveTo(const Point& control, const Point& end) = 0;
  virtual void StyleChange(const Point& at, u32 fill0, u32 fill1, u32 line) = 0;
};

// The record loop for a sink: fill ids are index + base, line ids index + fill count +
// base, 0 for index 0 and for indices past the style arrays (base adds the reader's own
// numbering of later style arrays). When only fill 1 is set it becomes fill 0. False when
// the records could not be read.
bool EmitOutline(ShapeReader& reader, OutlineSink& sink, u32 base);

// A stencil fill (kind 3, needs blending) first in list; its edge id is 1. Fill records
// are the renderer's, allocated here, owned by the list.
SpanFill* CreateStencilFill(SpanFill*& list);
// A solid fill first in list from colour bytes, needs blending; its edge id is the running
// index, which is then incremented.
SpanFill* CreateColorFill(SpanFill*& list, u8 red, u8 green, u8 blue, u8 alpha, u32& index);
// A fill first in list with a bitmap block of its own (kind bitmap, or stencil for a
// clip-depth mask), needs blending; its edge id is 1. Null when no block could be had.
SpanFill* CreateBitmapFill(SpanFill*& list, HeapOwner* heap, bool stencil);
// Frees the fill records of list with what they own.
void FreeFills(SpanFill*& list);
u32 CountFills(const SpanFill* list);
// Moves every point of the edges (start, control, end) by (dx, dy), saturated.
void TranslateEdges(Edge* list, s32 dx, s32 dy);

// One straight edge of fill id fill (horizontal ones add nothing).
void AddLineEdge(const Point& p, const Point& q, u16 fill, EdgeBuilder& edges);
// The four edges of r under state: corner 0 to 3, 3 to 2, 2 to 1, 1 to 0 (corners
// clockwise from xmin, ymin).
void AddRectEdges(const Rect& r, const Matrix& state, u16 fill, EdgeBuilder& edges);
// The bitmap matrix (twips translation) then state then a scale by 1/S, with a 16.16
// translation; out receives its inverse (device to bitmap). Sums saturate.
void ComputeBitmapFillMatrix(const Matrix& state, const Matrix& bitmap, s32 S, Matrix& out);
// An unsmoothed bitmap rectangle lands on whole pixels: when list holds exactly two
// straight vertical edges with the same top and bottom, their coordinates are rounded
// (S = 4: (v + 1) with the two low bits cleared; S = 2: the low bit cleared). True when
// it snapped.
bool SnapBitmapRect(Edge* list, s32 S);

// The shape offset of a font character's glyph (DefineFont2/3 data from the glyph offset
// table on), every offset checked before it is read: false when the index is past the glyph
// count or the offset entry or the shape offset lies at or beyond the font's data.
bool GlyphShapeOffset(const Character& font, u32 index, u32& offset);
enum class GlyphEdges { kAdded, kBadGlyph, kFailed };
// The fill edges of one glyph's outline under world, all carrying fill: kBadGlyph (nothing
// read) as GlyphShapeOffset fails, kFailed when the records ran past the font's data.
// DefineFont3 outlines are scaled by a further 1/20 by the shape reader.
GlyphEdges AddGlyphEdges(const Character& font, u32 index, const Matrix& world, u16 fill, EdgeBuilder& builder);

}  // namespace Wisp
