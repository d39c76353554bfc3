/*
 * Decodes the bit-packed styles and edges of a vector shape and turns its bitmap and gradient
 * styles into matrices a rasteriser can use. A style list or the bare bit counts must be read
 * first, because ReadRecord takes the widths of its style indices from them. ReadRecord then walks
 * the outline one record a call, keeping the pen, the last transformed point and the selected
 * styles between calls. A record may bring a new style list, whose indices continue after the
 * earlier ones. PrepareStyle is separate from the walk: it needs only a style that was read, the
 * world matrix and the colour transform.
 */
#include "wisp/core/shapereader.h"

#include <algorithm>
#include <cmath>

#include "wisp/core/movieclip.h"
#include "wisp/display/bitmap.h"

namespace Wisp {

ShapeReader::ShapeReader(const MovieClip* root, const u8* data, u32 position, u32 end, u32 tagCode,
                         const Matrix* transform)
    : m_Root(root), m_Reader(data, position, end), m_TagCode(tagCode) {
  if (transform) {
    m_Transform = *transform;
    m_Apply = true;
    // With unit scale and no skew, Transform only has to add tx and ty and can skip the full
    // matrix product.
    m_Translation = transform->a == kFixedOne && transform->d == kFixedOne && !transform->b && !transform->c;
  }
  // Decides whether the colours of a plain style list carry a fourth byte. The morph readers
  // ignore it and ask for alpha themselves.
  m_Alpha = tagCode == 32 || tagCode == 67 || tagCode == 80 || tagCode == 83;
  // Line flags: two bytes for codes 80 and 83 (morphs 81 and 84), one for 67 (morph 68).
  m_FlagsMode = (tagCode == 80 || tagCode == 83 || tagCode == 81 || tagCode == 84) ? 2
                : (tagCode == 67 || tagCode == 68)                                 ? 1
                                                                                   : 0;
  // Style indices count from 1, so slot 0 stays empty and stands for no style. Lists of up to
  // seven styles fit without growing.
  m_FillSlots.assign(8, nullptr);
  m_LineSlots.assign(8, LineSlot());
}

ShapeReader::~ShapeReader() {
  for (StyleRecord* style : m_Styles) delete style;
}

// The record belongs to m_Styles until the reader is destroyed; the slots only borrow it. Records
// of an earlier list therefore stay valid after a new list takes over the slots, but none outlive
// the reader.
StyleRecord* ShapeReader::NewStyle(u32 index) {
  auto* style = new StyleRecord();
  style->index = index;
  m_Styles.push_back(style);
  return style;
}

// One byte, or 0xFF followed by a 16-bit count: 0x05 gives 5, while 0xFF and then 300 gives 300.
u32 ShapeReader::ReadCount() {
  u32 count = m_Reader.ReadU8();
  if (count == 0xFF) count = m_Reader.ReadU16();
  return count;
}

u32 ShapeReader::ReadColor(bool withAlpha) { return m_Reader.ReadRgba(withAlpha); }

Point ShapeReader::Transform(const Point& p) const {
  if (!m_Apply) return p;
  if (m_Translation) return {p.x + m_Transform.tx, p.y + m_Transform.ty};
  Point out;
  Matrix::TransformPoint(m_Transform, p, out);
  return out;
}

// Turns the record into a bitmap fill (kind 1 in the high nibble of its flags) only if its id
// names a bitmap character. Otherwise the flags and the colour set beforehand stay as they are.
void ShapeReader::SetBitmapFill(StyleRecord& record) {
  Character* bitmap = m_Root ? m_Root->FindCharacter(record.bitmapId) : nullptr;
  if (!bitmap || bitmap->kind != Character::kBitmap) return;
  m_Root->PrepareHostBitmap(bitmap);
  record.bitmap = bitmap;
  record.flags = static_cast<u8>((record.flags & 0x0F) | StyleRecord::kHasFill | 0x10);
}

namespace {

// A 16.16 matrix as doubles: linear part as factors, translation as it is.
struct DoubleMatrix {
  double a, b, c, d, tx, ty;
  static DoubleMatrix Of(const Matrix& m) {
    return {m.a / 65536.0, m.b / 65536.0, m.c / 65536.0, m.d / 65536.0, double(m.tx), double(m.ty)};
  }
  // This after inner: p -> this(inner(p)).
  DoubleMatrix After(const DoubleMatrix& inner) const {
    // Points are row vectors, x' = x*a + y*c + tx, so the inner matrix stands on the left of the
    // product. Swapping the two would apply them in the wrong order.
    return {inner.a * a + inner.b * c, inner.a * b + inner.b * d, inner.c * a + inner.d * c,
            inner.c * b + inner.d * d, inner.tx * a + inner.ty * c + tx, inner.tx * b + inner.ty * d + ty};
  }
  // False for a matrix that flattens the plane or has a determinant that is not finite; out is
  // then untouched. The target must be another object, since tx and ty are still read after out is
  // assigned.
  bool Invert(DoubleMatrix& out) const {
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return false;
    out = {d / det, -b / det, -c / det, a / det, 0, 0};
    out.tx = -(tx * out.a + ty * out.c);
    out.ty = -(tx * out.b + ty * out.d);
    return true;
  }
};

// Clamps before the cast, because converting a double outside the 32-bit range to an integer is
// undefined.
s32 Fixed(double v) { return static_cast<s32>(std::clamp(std::round(v), -2147483648.0, 2147483647.0)); }

}  // namespace

// Works out style.raster, the matrix from target pixels back to the bitmap or gradient, for one
// placement of the shape. It changes the record in place, so a caller that wants to keep the
// original passes a copy, as AddStyleFill does. The factor is the number of target units per
// pixel, with 0 taken as 1. Styles of other kinds are left alone.
void ShapeReader::PrepareStyle(StyleRecord& style, const Matrix& transform, const ColorTransform& colour,
                               u32 factor) {
  const u32 kind = style.flags >> 4;
  const double pixel = factor ? double(factor) : 1.0;
  const DoubleMatrix world = DoubleMatrix::Of(transform);
  if (kind == 1) {
    const BitmapStore* store = style.bitmap ? style.bitmap->store.get() : nullptr;
    if (!store || !store->Pixels() || store->kind == BitmapStore::kHostPixels) {
      // Without pixels to read, the kind nibble is cleared and the style becomes kind 0, which
      // AddStyleFill paints as a solid in style.colour.
      style.flags = static_cast<u8>(style.flags & 0x07);
      return;
    }
    // Bitmap pixels to twips: the fill's matrix, or the bitmap's own linear part when it
    // is not one pixel a 20 twips (translations add).
    DoubleMatrix fill = DoubleMatrix::Of(style.bitmapMatrix);
    if (const s32* own = store->matrix) {
      constexpr s32 kOne = BitmapStore::kPixelTwips << 16;
      if (own[0] != kOne || own[1] || own[2] || own[3] != kOne) {
        fill.a = own[0] / 65536.0, fill.b = own[1] / 65536.0, fill.c = own[2] / 65536.0, fill.d = own[3] / 65536.0;
        fill.tx += own[4], fill.ty += own[5];
      }
    }
    // Target pixels to target units, then back through the world and the fill.
    const DoubleMatrix toUnits{pixel, 0, 0, pixel, 0, 0};
    // For example, a fill of 20 twips a bitmap pixel under a world scale of 0.2 gives 4 units a
    // bitmap pixel. The inverse is 0.25, and with a factor of 4 the result is 1: one bitmap pixel
    // for each target pixel.
    DoubleMatrix inverse;
    if (!world.After(fill).Invert(inverse)) {
      style.flags = static_cast<u8>(style.flags & 0x07);
      return;
    }
    DoubleMatrix m = inverse.After(toUnits);
    // A copy at whole pixels: scales within 256/65536 of 1 become 1, translations within
    // 15/65536 of a whole pixel become whole.
    const double near = 256.0 / 65536.0, whole = 15.0 / 65536.0;
    // Only unrotated, unskewed fills qualify; mirrored ones keep their sign. A scale of 1.002
    // becomes 1 and an offset of 7.0001 becomes 7, while 7.01 stays.
    if (m.b == 0 && m.c == 0 && std::abs(std::abs(m.a) - 1) <= near && std::abs(std::abs(m.d) - 1) <= near) {
      m.a = m.a < 0 ? -1 : 1;
      m.d = m.d < 0 ? -1 : 1;
      for (double* t : {&m.tx, &m.ty}) {
        const double f = *t - std::floor(*t);
        if (f < whole || f > 1 - whole) *t = std::round(*t);
      }
    }
    // All six values are 16.16 here, the translation included, unlike the gradient case below.
    style.raster = {Fixed(m.a * 65536), Fixed(m.b * 65536), Fixed(m.c * 65536), Fixed(m.d * 65536),
                    Fixed(m.tx * 65536), Fixed(m.ty * 65536)};
    // Set or cleared afresh, since the answer depends on the bitmap and on this placement's colour
    // transform, not on what was read.
    const bool blend = store->alpha || IsTranslucent(colour);
    style.flags = static_cast<u8>((style.flags & ~StyleRecord::kBlend) | (blend ? StyleRecord::kBlend : 0));
    return;
  }
  if (kind == 2) {
    // Target pixels times 256 to the gradient square's twips times 256.
    DoubleMatrix inverse;
    // A gradient flattened to nothing gets a zero matrix, so every pixel maps to the same point of
    // the gradient instead of dropping the fill.
    if (!world.After(DoubleMatrix::Of(style.gradient.matrix)).Invert(inverse)) inverse = {0, 0, 0, 0, 0, 0};
    const DoubleMatrix m = inverse.After(DoubleMatrix{pixel / 256, 0, 0, pixel / 256, 0, 0});
    // The linear part is 16.16, but the translation is a plain number of 256ths of a twip. With a
    // world scale of 0.2, a gradient matrix of 1 and a factor of 4, raster.a is 20.0: one pixel
    // across moves 20 twips.
    style.raster = {Fixed(m.a * 256 * 65536), Fixed(m.b * 256 * 65536), Fixed(m.c * 256 * 65536),
                    Fixed(m.d * 256 * 65536), Fixed(m.tx * 256), Fixed(m.ty * 256)};
    if (IsTranslucent(colour)) style.flags |= StyleRecord::kBlend;
  }
}

// Bit 0x10 of the type is tested before 0x40, so 0x12 is a gradient, 0x41 a bitmap and 0x00 a
// plain colour. False means the data ran out, and the record may then be half filled.
bool ShapeReader::ReadFillStyle(StyleRecord& record, bool& notReady) {
  notReady = false;
  const u32 type = m_Reader.ReadU8();
  record.fillType = static_cast<u8>(type);
  if (type & 0x10) {
    record.flags = static_cast<u8>((record.flags & 0x0F) | StyleRecord::kHasFill | 0x20);
    record.colour = 0xFF0000FFu;
    m_Reader.ReadMatrix(record.gradient.matrix);
    const u32 count = m_Reader.ReadU8() & 0x0F;
    record.gradient.count = count < 15 ? count : 15;
    for (u32 i = 0; i < count; ++i) {
      const u8 ratio = m_Reader.ReadU8();
      const u32 colour = ReadColor(m_Alpha);
      if (i < 15) {
        record.gradient.ratios[i] = ratio;
        record.gradient.colours[i] = colour;
      }
      // One stop that is not opaque makes the whole gradient blend.
      if ((colour >> 24) < 255) record.flags |= StyleRecord::kBlend;
    }
    // This type has two more bytes after its stops; they must be passed over or the next style
    // would start in the wrong place.
    if (type == 0x13) m_Reader.Skip(2);
    if (IsTranslucent(m_ColorTransform)) record.flags |= StyleRecord::kBlend;
  } else if (type & 0x40) {
    record.colour = 0xFF0000FFu;
    record.bitmapId = m_Reader.ReadU16();
    m_Reader.ReadMatrix(record.bitmapMatrix);
    SetBitmapFill(record);
  } else {
    record.colour = ReadColor(m_Alpha);
    record.flags |= StyleRecord::kBlend;
  }
  return !m_Reader.Overrun();
}

// Reads what follows the width of a line style: flags, an optional miter limit, then a fill or a
// colour. The plain and the morph list share it by passing their own readers. The colour path
// returns true without checking for overrun, so the callers check once their list is done.
template <typename ReadFill, typename ReadColour>
bool ShapeReader::ReadLineTail(LineSlot& slot, StyleRecord& style, ReadFill readFill, ReadColour readColour) {
  u32 flags = 0;
  if (m_FlagsMode == 2) {
    flags = m_Reader.ReadU16();
  } else if (m_FlagsMode == 1) {
    // One byte: its top two bits are repeated as the low bits of the high byte.
    const u32 byte = m_Reader.ReadU8();
    // The byte 0xA0 becomes 0x2A0: its top bits, binary 10, also land in bits 8 and 9.
    flags = byte | ((byte >> 6) << 8);
  }
  slot.flags = static_cast<u16>(flags);
  // The miter limit is present only for this one value of the two join bits; reading it in other
  // cases would shift all that follows.
  if (m_FlagsMode && (flags & 0x30) == 0x20) {
    const u32 miter = m_Reader.ReadU16();
    slot.miterLimit = static_cast<u16>(miter < 256 ? 256 : miter);
  }
  // A line with this bit carries a full fill style in place of its colour.
  if (m_FlagsMode && (flags & 0x08)) return readFill(style);
  style.colour = readColour();
  style.flags |= StyleRecord::kBlend;
  return true;
}

// The ratio counts 65536ths of the way, and adding 0x8000 rounds to nearest. From 100 to 200 at
// 32768 this gives 150. The difference is taken in 64 bits because two 32-bit ends can lie further
// apart than 32 bits hold.
s32 MorphInterpolate(s32 start, s32 end, u32 ratio) {
  const s64 delta = static_cast<s64>(end) - start;
  return static_cast<s32>(start + ((delta * ratio + 0x8000) >> 16));
}

Matrix MorphInterpolate(const Matrix& start, const Matrix& end, u32 ratio) {
  Matrix out;
  out.a = MorphInterpolate(start.a, end.a, ratio);
  out.b = MorphInterpolate(start.b, end.b, ratio);
  out.c = MorphInterpolate(start.c, end.c, ratio);
  out.d = MorphInterpolate(start.d, end.d, ratio);
  out.tx = MorphInterpolate(start.tx, end.tx, ratio);
  out.ty = MorphInterpolate(start.ty, end.ty, ratio);
  return out;
}

// Each byte is blended by itself so that no carry runs into its neighbour: 0x00 to 0xFF at 32768
// gives 0x80.
u32 MorphInterpolateColour(u32 start, u32 end, u32 ratio) {
  u32 out = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    const s32 channel =
        MorphInterpolate(static_cast<s32>((start >> shift) & 0xFF), static_cast<s32>((end >> shift) & 0xFF), ratio);
    out |= static_cast<u32>(channel & 0xFF) << shift;
  }
  return out;
}

// Start and end matrix follow each other, each padded to a whole byte, hence an Align after both.
// Only the blend at m_Ratio is kept.
void ShapeReader::ReadMorphMatrix(Matrix& out) {
  Matrix start, end;
  m_Reader.ReadMatrix(start);
  m_Reader.Align();
  m_Reader.ReadMatrix(end);
  m_Reader.Align();
  out = MorphInterpolate(start, end, m_Ratio);
}

u32 ShapeReader::ReadMorphColour() {
  const u32 start = m_Reader.ReadRgba(true);
  const u32 end = m_Reader.ReadRgba(true);
  return MorphInterpolateColour(start, end, m_Ratio);
}

// The counterpart of ReadFillStyle for data that stores start and end values in pairs. It blends
// them at m_Ratio while reading, so the record comes out like that of a still shape.
bool ShapeReader::ReadMorphFillStyle(StyleRecord& record) {
  const u32 type = m_Reader.ReadU8();
  record.fillType = static_cast<u8>(type);
  if (type & 0x10) {
    record.flags = static_cast<u8>((record.flags & 0x0F) | StyleRecord::kHasFill | 0x20);
    record.colour = 0xFF0000FFu;
    ReadMorphMatrix(record.gradient.matrix);
    const u32 byte = m_Reader.ReadU8();
    const u32 count = byte & 0x0F;
    record.gradient.count = count < 15 ? count : 15;
    record.gradient.spread = static_cast<u8>(byte >> 4);
    for (u32 i = 0; i < count; ++i) {
      const u32 startRatio = m_Reader.ReadU8();
      const u32 startColour = m_Reader.ReadRgba(true);
      const u32 endRatio = m_Reader.ReadU8();
      const u32 endColour = m_Reader.ReadRgba(true);
      const u32 colour = MorphInterpolateColour(startColour, endColour, m_Ratio);
      if (i < 15) {
        record.gradient.ratios[i] =
            static_cast<u8>(MorphInterpolate(static_cast<s32>(startRatio), static_cast<s32>(endRatio), m_Ratio));
        record.gradient.colours[i] = colour;
      }
      // The blended alpha counts, so a stop that is opaque at one end only can still need
      // blending.
      if ((colour >> 24) < 255) record.flags |= StyleRecord::kBlend;
    }
    if (IsTranslucent(m_ColorTransform)) record.flags |= StyleRecord::kBlend;
  } else if (type & 0x40) {
    record.colour = 0xFF0000FFu;
    record.bitmapId = m_Reader.ReadU16();
    ReadMorphMatrix(record.bitmapMatrix);
    SetBitmapFill(record);
  } else {
    record.colour = ReadMorphColour();
    record.flags |= StyleRecord::kBlend;
  }
  return !m_Reader.Overrun();
}

// Loads the morph fills, the morph lines and the two index widths, in stream order. On false the
// slots may hold part of the list.
bool ShapeReader::ReadMorphStyles() {
  m_Reader.Align();
  const u32 fills = ReadCount();
  // One slot more than the count, because indices start at 1: eight fills need nine slots.
  if (fills >= m_FillSlots.size()) m_FillSlots.assign(fills + 1, nullptr);
  // Every morph style takes at least one byte.
  if (fills > m_Reader.Remaining()) return false;
  m_FillCount = fills;
  for (u32 i = 1; i <= fills; ++i) {
    StyleRecord* style = NewStyle(i + m_Base);
    m_FillSlots[i] = style;
    if (!ReadMorphFillStyle(*style)) return false;
  }
  const u32 lines = ReadCount();
  if (lines >= m_LineSlots.size()) m_LineSlots.assign(lines + 1, LineSlot());
  if (lines > m_Reader.Remaining()) return false;
  m_LineCount = lines;
  for (u32 i = 1; i <= lines; ++i) {
    // Lines are numbered on from the fills, so one index names either. With a base of 0, two fills
    // get 1 and 2 and the first line gets 3.
    StyleRecord* style = NewStyle(m_Base + fills + i);
    LineSlot& slot = m_LineSlots[i];
    slot.style = style;
    const u32 startWidth = m_Reader.ReadU16();
    const u32 endWidth = m_Reader.ReadU16();
    const u32 width =
        static_cast<u32>(MorphInterpolate(static_cast<s32>(startWidth), static_cast<s32>(endWidth), m_Ratio));
    style->width = width;
    // The slot holds the width scaled by the shape's transform, while the style keeps the width as
    // read.
    slot.width = static_cast<u16>(m_Apply ? Matrix::TransformLength(m_Transform, static_cast<s32>(width)) : width);
    auto fill = [this](StyleRecord& record) { return ReadMorphFillStyle(record); };
    if (!ReadLineTail(slot, *style, fill, [this] { return ReadMorphColour(); })) return false;
  }
  const u32 bits = m_Reader.ReadU8();
  m_FillBits = bits >> 4;
  m_LineBits = bits & 0x0F;
  return !m_Reader.Overrun();
}

// Loads a plain style list, either at the start of the shape or in the middle when ReadRecord
// meets one. The caller must have moved m_Base past the earlier lists, since the new indices start
// from it.
bool ShapeReader::ReadStyles() {
  const u32 start = m_Reader.Position();
  m_Reader.Align();
  const u32 fills = ReadCount();
  if (fills >= m_FillSlots.size()) m_FillSlots.assign(fills + 1, nullptr);
  // A count larger than the bytes left can hold is malformed (every style takes a byte).
  if (fills > m_Reader.Remaining()) return false;
  m_FillCount = fills;
  for (u32 i = 1; i <= fills; ++i) {
    StyleRecord* style = NewStyle(i + m_Base);
    m_FillSlots[i] = style;
    bool notReady = false;
    if (!ReadFillStyle(*style, notReady)) return false;
    if (notReady) {
      m_Reader.SetPosition(start);
      return false;
    }
  }
  const u32 lines = ReadCount();
  if (lines >= m_LineSlots.size()) m_LineSlots.assign(lines + 1, LineSlot());
  if (lines > m_Reader.Remaining()) return false;
  m_LineCount = lines;
  for (u32 i = 1; i <= lines; ++i) {
    StyleRecord* style = NewStyle(m_Base + fills + i);
    LineSlot& slot = m_LineSlots[i];
    slot.style = style;
    const u32 width = m_Reader.ReadU16();
    style->width = width;
    slot.width = static_cast<u16>(m_Apply ? Matrix::TransformLength(m_Transform, static_cast<s32>(width)) : width);
    auto fill = [this](StyleRecord& record) {
      bool notReady = false;
      return ReadFillStyle(record, notReady) && !notReady;
    };
    if (!ReadLineTail(slot, *style, fill, [this] { return ReadColor(m_Alpha); })) return false;
  }
  // High nibble for fill indices, low nibble for line indices: 0x21 means two bits for a fill and
  // one for a line.
  const u32 bits = m_Reader.ReadU8();
  m_FillBits = bits >> 4;
  m_LineBits = bits & 0x0F;
  return !m_Reader.Overrun();
}

// For data that has no style list before its records; sets just the widths ReadRecord needs.
void ShapeReader::ReadBitCounts() {
  m_Reader.Align();
  const u32 bits = m_Reader.ReadU8();
  m_FillBits = bits >> 4;
  m_LineBits = bits & 0x0F;
}

// Returns 0 for an edge, the nonzero change flags for a move or style change, and kEnd at the end
// or when data runs out. The edge is filled only when 0 is returned; after other results its
// content must not be used.
u32 ShapeReader::ReadRecord(ShapeEdge& edge) {
  // The definition's end stops the walk even without an end record.
  if (m_Reader.Overrun() || (m_Reader.Remaining() == 0)) return kEnd;
  const bool glyph = m_TagCode == 75;
  const s32 scale = glyph ? 20 : 1;
  if (m_Reader.ReadBit()) {
    // The start is the previous transformed end, not a fresh transform, so neighbouring edges
    // share exactly the same point.
    edge.start = m_Last;
    if (m_Reader.ReadBit()) {
      // Four bits plus 2 give delta widths from 2 to 17 bits.
      const u32 bits = m_Reader.ReadUnsigned(4) + 2;
      s32 dx = 0, dy = 0;
      if (m_Reader.ReadBit()) {
        dx = m_Reader.ReadSigned(bits);
        dy = m_Reader.ReadSigned(bits);
      } else if (m_Reader.ReadBit()) {
        dy = m_Reader.ReadSigned(bits);
      } else {
        dx = m_Reader.ReadSigned(bits);
      }
      // The pen wraps like a 32-bit sum on hostile data.
      m_Pen.x = static_cast<s32>(s64(m_Pen.x) + dx / scale);
      // The pen stays in untransformed shape units, so the rounding in Transform does not add up
      // from edge to edge.
      m_Pen.y = static_cast<s32>(s64(m_Pen.y) + dy / scale);
      edge.end = Transform(m_Pen);
      // The midpoint, taken in 64 bits so that far-apart ends cannot overflow.
      edge.control = {static_cast<s32>(s64(edge.start.x) + (s64(edge.end.x) - edge.start.x) / 2),
                      static_cast<s32>(s64(edge.start.y) + (s64(edge.end.y) - edge.start.y) / 2)};
      edge.curve = false;
    } else {
      const u32 bits = m_Reader.ReadUnsigned(4) + 2;
      const s32 cx = m_Reader.ReadSigned(bits), cy = m_Reader.ReadSigned(bits);
      const s32 ax = m_Reader.ReadSigned(bits), ay = m_Reader.ReadSigned(bits);
      // The control point is relative to the pen and the end is relative to the control point, so
      // the pen passes through both in this order.
      m_Pen.x = static_cast<s32>(s64(m_Pen.x) + cx / scale);
      m_Pen.y = static_cast<s32>(s64(m_Pen.y) + cy / scale);
      edge.control = Transform(m_Pen);
      m_Pen.x = static_cast<s32>(s64(m_Pen.x) + ax / scale);
      m_Pen.y = static_cast<s32>(s64(m_Pen.y) + ay / scale);
      edge.end = Transform(m_Pen);
      edge.curve = true;
    }
    m_Last = edge.end;
    return m_Reader.Overrun() ? kEnd : 0;
  }
  const u32 flags = m_Reader.ReadUnsigned(5);
  // Five zero bits are the end record.
  if (flags == 0 || m_Reader.Overrun()) return kEnd;
  if (flags & 0x01) {
    const u32 bits = m_Reader.ReadUnsigned(5);
    // A move is absolute: it replaces the pen instead of adding to it.
    m_Pen.x = m_Reader.ReadSigned(bits) / scale;
    m_Pen.y = m_Reader.ReadSigned(bits) / scale;
    m_Last = Transform(m_Pen);
  }
  // A style whose bit is clear keeps its earlier selection. These fields use the current widths,
  // so they must be read before a new list changes them.
  if (flags & 0x02) m_Fill0 = m_Reader.ReadUnsigned(m_FillBits);
  if (flags & 0x04) m_Fill1 = m_Reader.ReadUnsigned(m_FillBits);
  if (flags & 0x08) m_Line = m_Reader.ReadUnsigned(m_LineBits);
  if (flags & 0x10) {
    // Has to happen before ReadStyles overwrites the counts. After two fills and one line, the
    // base grows by 3 and the next list starts at index 4.
    m_Base += m_FillCount + m_LineCount;
    m_Reader.Align();
    if (!ReadStyles()) return kEnd;
  }
  return m_Reader.Overrun() ? kEnd : flags;
}

}  // namespace Wisp
