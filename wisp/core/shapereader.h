// The shape reader: walks one shape's style arrays and edge records (published shape
// layout, with the player's codes 67 and 80 for shapes and 68 and 81 for morphs), turns the
// styles into plain style records and moves every point through the shape transform while
// reading. Reads stop at the definition's end, with or without an end record.
#pragma once

#include <vector>

#include "keel/core/types.h"
#include "wisp/core/colortransform.h"
#include "wisp/core/geometry.h"
#include "wisp/core/streamreader.h"

namespace Wisp {

struct Character;
class MovieClip;

struct GradientFillRecord {
  Matrix matrix;
  u32 count = 0;  // at most 15
  u8 spread = 0;
  u8 ratios[15] = {};
  u32 colours[15] = {};  // red low, alpha high
};

struct StyleRecord {
  static constexpr u8 kBlend = 0x02;
  static constexpr u8 kHasFill = 0x08;
  u32 colour = 0;       // red low, alpha high
  u32 index = 0;        // global style index
  u32 width = 0;        // line width in twips
  u8 flags = 0;         // bits 4..7 fill kind: 1 bitmap, 2 gradient
  u8 fillType = 0;
  u16 bitmapId = 0;
  Matrix bitmapMatrix;
  const Character* bitmap = nullptr;  // bitmap fills: the bitmap character (aliases followed)
  GradientFillRecord gradient;
  // The software rasteriser's matrix, made by PrepareStyle: bitmap fills map target pixels
  // (16.16) to bitmap pixels (16.16); gradient fills map target pixels (times 256) to the
  // ramp's units (the gradient square's twips times 256).
  Matrix raster;
};

struct LineSlot {
  const StyleRecord* style = nullptr;
  u16 width = 0;
  u16 flags = 0;
  u16 miterLimit = 0;
};

struct ShapeEdge {
  Point start, control, end;
  bool curve = false;
};

// Morph interpolation by a 16.16 ratio (0 the start state, 0x10000 the end state):
// start + (end - start) x ratio, rounded; colours channel by channel (packed, red low),
// matrices value by value.
s32 MorphInterpolate(s32 start, s32 end, u32 ratio);
Matrix MorphInterpolate(const Matrix& start, const Matrix& end, u32 ratio);
u32 MorphInterpolateColour(u32 start, u32 end, u32 ratio);

class ShapeReader {
 public:
  static constexpr u32 kEnd = 128;
  // Over data[position, end) of the given tag code; transform may be null.
  ShapeReader(const MovieClip* root, const u8* data, u32 position, u32 end, u32 tagCode, const Matrix* transform);

  bool ReadStyles();
  // The index bit counts of a shape read without styles (a glyph, a morph's end shape).
  void ReadBitCounts();
  bool ReadFillStyle(StyleRecord& record, bool& notReady);
  // Morph shapes: both states' style arrays (from the fill count on) read at the morph
  // ratio into plain style records, then the start shape's bit counts. Every value is
  // start + (end - start) x ratio, rounded.
  bool ReadMorphStyles();
  bool ReadMorphFillStyle(StyleRecord& record);
  // 16.16, 0 (the start shape) to 0x10000 (the end shape); values beyond are clamped.
  void SetMorphRatio(u32 ratio) { m_Ratio = ratio > kFixedOne ? static_cast<u32>(kFixedOne) : ratio; }

  // Style-change flags, 0 for an edge, 128 at the end.
  u32 ReadRecord(ShapeEdge& edge);

  const std::vector<const StyleRecord*>& FillSlots() const { return m_FillSlots; }
  const std::vector<LineSlot>& LineSlots() const { return m_LineSlots; }
  u32 FillCount() const { return m_FillCount; }
  u32 LineCount() const { return m_LineCount; }
  u32 FillBits() const { return m_FillBits; }
  u32 LineBits() const { return m_LineBits; }
  const Point& Pen() const { return m_Pen; }
  // The current point after the transform.
  const Point& Last() const { return m_Last; }
  // The style numbering of the records read so far: a style's index is its slot + base.
  u32 Base() const { return m_Base; }
  u32 Fill0() const { return m_Fill0; }
  u32 Fill1() const { return m_Fill1; }
  u32 Line() const { return m_Line; }
  BitReader& Reader() { return m_Reader; }
  void SetColorTransform(const ColorTransform& transform) { m_ColorTransform = transform; }

  // The rasteriser's matrix of a bitmap or gradient style under the transform (twips to
  // target units, factor units a pixel) and its translucency: a bitmap whose alpha flag is
  // set or a colour transform that lowers alpha sets the blending bit. A bitmap's matrix
  // takes the bitmap's own linear part when that is not one pixel a 20 twips, and near
  // whole-pixel copies snap to them. A bitmap without pixel storage loses its fill kind.
  static void PrepareStyle(StyleRecord& style, const Matrix& transform, const ColorTransform& colour, u32 factor);

 private:
  // A bitmap fill's character (its pixel store prepared, a host bitmap's made empty) and the
  // record's bitmap fill kind when the id names a bitmap.
  void SetBitmapFill(StyleRecord& record);
  u32 ReadCount();
  u32 ReadColor(bool withAlpha);
  void ReadMorphMatrix(Matrix& out);
  u32 ReadMorphColour();
  // The line slot's flags, miter limit and fill or colour; the colour through read.
  template <typename ReadFill, typename ReadColour>
  bool ReadLineTail(LineSlot& slot, StyleRecord& style, ReadFill readFill, ReadColour readColour);
  Point Transform(const Point& p) const;
  StyleRecord* NewStyle(u32 index);

  const MovieClip* m_Root;
  BitReader m_Reader;
  Matrix m_Transform;
  bool m_Apply = false;
  bool m_Translation = false;
  ColorTransform m_ColorTransform;
  std::vector<StyleRecord*> m_Styles;  // every record made, owned
  std::vector<const StyleRecord*> m_FillSlots;
  std::vector<LineSlot> m_LineSlots;
  Point m_Pen{0, 0};
  Point m_Last{0, 0};
  u32 m_Base = 0;
  u32 m_FillCount = 0, m_LineCount = 0;
  u32 m_Fill0 = 0, m_Fill1 = 0, m_Line = 0;
  u32 m_TagCode;
  u32 m_FillBits = 0, m_LineBits = 0;
  u32 m_FlagsMode = 0;
  u32 m_Ratio = 0;
  bool m_Alpha = false;

 public:
  ~ShapeReader();
  ShapeReader(const ShapeReader&) = delete;
  ShapeReader& operator=(const ShapeReader&) = delete;
};

}  // namespace Wisp
