// The vector content a script draws into a sprite (moveTo, lineTo, curveTo, the fills and
// line styles): a list of commands in twips of the sprite's own space, never transformed,
// whose bounds are the sprite's content bounds. Building the render data replays the list
// into fill records and edges under the render state; a fill left open is closed there by a
// line back to its start, written into the list so later replays find it closed.
// Used under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/geometry.h"

namespace Wisp {

class DisplayObject;
class EdgeBuilder;
struct BitmapFill;
struct SpanFill;

// The stops of a gradient fill: colours as red, green, blue, alpha (0..255), ratios 0..255.
struct DrawGradient {
  u8 colors[16][4] = {};
  u8 ratios[16] = {};
  u8 count = 0;
};

// One command: a type and four words; gradient and bitmap fills own a matrix, gradient fills
// their stops as well, bitmap fills the bitmap they draw (a count on the script bitmap).
struct DrawCommand {
  enum Type : u32 {
    kSolidFill = 0,     // no-fill flag, colour 0xRRGGBB, alpha 0..100
    kGradientFill = 1,  // no-fill flag, -, linear flag
    kMoveTo = 2,        // x, y
    kLineTo = 3,        // x, y, advance flag (0 only for a closing line the replay added)
    kCurveTo = 4,       // control x, control y, anchor x, anchor y
    kLineStyle = 5,     // width (twips), colour, alpha 0..100, no-line flag
    kEndFill = 6,
    kPlaceholder = 7,   // becomes the line that closes an open fill
    kBitmapFill = 8,    // -, -, clip flag, smooth flag
  };
  u32 type = kPlaceholder;
  s32 a1 = 0, a2 = 0, a3 = 0, a4 = 0;
  Matrix* matrix = nullptr;        // owned (types 1 and 8)
  DrawGradient* gradient = nullptr;  // owned (type 1)
  BitmapFill* bitmap = nullptr;      // owned (type 8)
};

class DrawingList {
 public:
  static constexpr u32 kGrowth = 50;
  // Appends past this many commands are refused.
  static constexpr u32 kMaxCommands = 1u << 24;
  static constexpr u32 kMaxStops = 16;

  // Empty; appends invalidate the owner (null: none).
  explicit DrawingList(DisplayObject* owner);
  ~DrawingList();
  DrawingList(const DrawingList&) = delete;
  DrawingList& operator=(const DrawingList&) = delete;

  // Stores a command (the list takes the owned data, freeing it when refused). The array
  // grows by 50 commands; when it cannot, the list is emptied and the command dropped.
  // Lines and curves grow the bounds by the current line width.
  void Append(u32 type, s32 a1, s32 a2, s32 a3, s32 a4, Matrix* matrix = nullptr, DrawGradient* gradient = nullptr,
              BitmapFill* bitmap = nullptr);
  void MoveTo(s32 x, s32 y);
  void LineTo(s32 x, s32 y) { Append(DrawCommand::kLineTo, x, y, 1, 0); }
  void CurveTo(s32 cx, s32 cy, s32 ax, s32 ay) { Append(DrawCommand::kCurveTo, cx, cy, ax, ay); }
  // Alpha held to 0..100.
  void BeginFill(u32 colour, s32 alpha, bool noFill);
  // count stops (at most 16) of colours 0xRRGGBB, alphas (held to 0..100 in place) and
  // ratios; a ratio outside 0..255 makes the call do nothing. False when nothing was added.
  bool BeginGradientFill(bool linear, u32 count, const s32* colours, s32* alphas, const s32* ratios,
                         const Matrix& matrix, bool noFill);
  // Takes the fill (made for the bitmap and this list's owner; released when the call
  // fails). The matrix maps bitmap pixels to twips (16.16, translation in twips); clip
  // stretches the edge pixels instead of repeating the bitmap.
  void BeginBitmapFill(BitmapFill* bitmap, const Matrix& matrix, bool clip, bool smooth);
  void EndFill();
  // Width held to 0..255 pixels and stored in twips; alpha to 0..100.
  void LineStyle(s32 width, u32 colour, s32 alpha, bool noLine);
  // Frees every command with its owned data; bounds empty, pen and line width 0.
  void Clear();
  // A list for owner with the source's commands and copies of their owned data; null on no
  // memory.
  static DrawingList* Copy(DisplayObject* owner, const DrawingList& source);

  // Replays the list under state (device twips times the sampling factor S): fill records
  // (colour, gradient and bitmap fills and stroke colours with running ids from *index, or
  // the stencil id for every fill when stencil is not 0) first in fills, fill edges to
  // builder, line styles stroked into stroker (none in mask mode). A bitmap fill whose
  // bitmap was disposed draws nothing. False when memory ran out. *rebuild tells whether
  // the result holds only for this draw: the stroker was used (edges depend on the
  // matrix) or a bitmap fill was (it reads the bitmap's pixels as they are now).
  bool BuildGeometry(const Matrix& state, u16 stencil, bool maskMode, EdgeBuilder& builder, EdgeBuilder& stroker,
                     SpanFill*& fills, u32& index, bool* rebuild = nullptr, s32 subpixel = 1);

  const Rect& Bounds() const { return m_Bounds; }
  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  const DrawCommand& At(u32 i) const { return m_Commands[i]; }
  void SetInvalidate(bool on) { m_Invalidate = on; }

 private:
  static void FreeOwned(DrawCommand& command);
  void Changed();

  Rect m_Bounds;
  Point m_Pen;
  DrawCommand* m_Commands = nullptr;
  DisplayObject* m_Owner;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
  s32 m_LineWidth = 0;
  bool m_Invalidate = true;
};

}  // namespace Wisp
