#include "wisp/text/fieldtextrenderer.h"

#include "wisp/core/bitmapsurface.h"
#include "wisp/core/geometry.h"
#include "wisp/display/quadsegment.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/render/spanrenderer.h"

namespace Wisp {

namespace {

constexpr u16 kLineFeed = 10;

s32 Clamp(s32 v, s32 low, s32 high) { return v < low ? low : v > high ? high : v; }

}  // namespace

void FieldTextRenderer::DrawLine(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour, bool outline) {
  if (GetMode() == kGlyphMode) {
    // A one-pixel stroke through the field's matrix in the colour's solid style: outlines
    // (borders) go to the line builder with the line styles, other lines (underlines) to
    // the fill builder with the glyphs' styles.
    SpanFill* style = GetSolidStyle(colour, outline ? Field().lineStyles : Field().styles);
    EdgeBuilder* lines = outline ? GetLineBuilder() : GetFillBuilder();
    if (!style || !lines) return;
    const Matrix& m = Field().matrix;
    Point from, to;
    Matrix::TransformPoint(m, Point{x1, y1}, from);
    Matrix::TransformPoint(m, Point{x2, y2}, to);
    lines->BeginStroke(0, style->id);
    lines->StrokeSegment(QuadSegment::FromLine(from, to));
    lines->EndStroke();
    return;
  }
  BitmapSurface* surface = Surface();
  if (GetMode() != kHostMode || !surface) return;
  if (y1 == y2) {
    if (y1 < m_Clip.top || y1 > m_Clip.bottom) return;
    s32 from = Clamp(x1 < x2 ? x1 : x2, m_Clip.left, m_Clip.right);
    s32 to = Clamp(x1 < x2 ? x2 : x1, m_Clip.left, m_Clip.right);
    if (from <= to) surface->HLine(from, to, y1, colour);
    return;
  }
  if (x1 == x2) {
    if (x1 < m_Clip.left || x1 > m_Clip.right) return;
    s32 from = Clamp(y1 < y2 ? y1 : y2, m_Clip.top, m_Clip.bottom);
    s32 to = Clamp(y1 < y2 ? y2 : y1, m_Clip.top, m_Clip.bottom);
    if (from <= to) surface->VLine(from, to, x1, colour);
    return;
  }
  // A diagonal line may leave the clip rectangle; the surface keeps it to its own pixels.
  surface->Line(x1, y1, x2, y2, colour);
}

bool FieldTextRenderer::HostEnd() {
  if (!EndCount()) return false;
  m_Target = nullptr;
  ReleaseBuilders();
  ResetPass();
  return true;
}

s32 FieldTextRenderer::HostMeasure(const TextCell* cells, u32 count) {
  s32 lines = 0;
  for (u32 i = 0; cells && i < count; ++i)
    if (cells[i].code == kLineFeed) ++lines;
  return lines * m_Format.MeanHeight();
}

void FieldTextRenderer::HostFillRect(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour) {
  BitmapSurface* surface = Surface();
  if (!surface) return;
  SurfaceRect rect = {x1 > m_Clip.left ? x1 : m_Clip.left, x2 < m_Clip.right ? x2 : m_Clip.right,
                      y1 > m_Clip.top ? y1 : m_Clip.top, y2 < m_Clip.bottom ? y2 : m_Clip.bottom};
  if (rect.left < rect.right && rect.top < rect.bottom) surface->FillRect(rect, colour);
}

void FieldTextRenderer::HostMetrics(s32& ascent, s32& descent, s32& leading) {
  // The host's extra font metrics are always zero.
  ascent = descent = leading = 0;
}

void FieldTextRenderer::SetFormat(const CharFormat& format) {
  m_Format.Assign(format);
  m_FormatApplied = true;
  const Matrix& m = Field().matrix;
  const s64 scale = (m.b == 0 && m.c == 0) ? m.d : FixedLength(m.b, m.d);
  const s64 size = format.Size() < 0 ? -s64(format.Size()) : format.Size();
  m_ScaledSize = static_cast<s32>((scale * size + 0x7FFF) >> 16);
}

}  // namespace Wisp
