// Text field drawing: background and border, then the visible lines from the first visible
// one, each cut into segments (format changes, tabs, images and the selection's ends) drawn
// through the field's text renderer, with selection bands, underlines and list bullets.
#include <algorithm>
#include <cmath>

#include "wisp/core/displayobject.h"
#include "wisp/display/renderdata.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hostrender.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/render/rendercache.h"
#include "wisp/text/fieldtextrenderer.h"
#include "wisp/text/textcells.h"
#include "wisp/text/textformats.h"

namespace Wisp {

namespace {

constexpr u32 kOpaqueBlack = 0xFF000000u;  // 0xAABBGGRR
constexpr u32 kOpaqueWhite = 0xFFFFFFFFu;
constexpr s32 kBulletOffset = 360;  // 18 pixels left of the line's start
constexpr u16 kBullet = 0x2022;


FieldTextRenderer::Clip ClipOf(const Rect& r) { return FieldTextRenderer::Clip{r.xmin, r.xmax, r.ymin, r.ymax}; }

// A field's place in the render cache: evicting it gives the field's host resource back.
class FieldCacheEntry final : public RenderCacheEntry {
 public:
  FieldCacheEntry(RenderCache* cache, TextField* field) : RenderCacheEntry(cache, 1), m_Field(field) {}
  void ReleaseResource() override { m_Field->ReleaseRender(); }

 private:
  TextField* m_Field;
};

// Puts the edges of more at the end of list.
void AppendEdges(Edge*& list, Edge* more) {
  if (!more) return;
  Edge** end = &list;
  while (*end) end = &(*end)->next;
  *end = more;
}

// Whole device pixels for a field drawn in a scalable host font: the twips value at the
// scale, rounded (by the bias, in twips) down to a multiple of 20, then back through the
// scale to the field's twips.
s32 SnapToPixel(s32 value, f32 scale, f64 bias) {
  const s32 device = static_cast<s32>(std::floor(f64(value) * scale + bias)) / 20 * 20;
  return static_cast<s32>(std::lround(f64(device) / scale));
}

// The far edges of a snapped clip: scaled and rounded, back through the scale.
s32 RoundAtScale(s32 value, f32 scale) {
  return static_cast<s32>(std::lround(std::floor(f64(value) * scale + 0.5) / scale));
}

}  // namespace

std::vector<TextCell> TextField::MaskCells(const TextCell* cells, s32 count) {
  std::vector<TextCell> masked;
  if (!cells || count <= 0) return masked;
  masked.assign(cells, cells + count);
  for (TextCell& cell : masked) cell.code = '*';
  return masked;
}

void TextField::SetRenderer(std::unique_ptr<FieldTextRenderer> renderer) {
  m_Renderer = std::move(renderer);
  m_SelectedFormat = -1;
  UpdateTransform();
  InvalidateLayout();
  Relayout(0);
}

void TextField::ReleaseHostResource() {
  if (m_RenderResource && m_RenderHost) HostApi::DestroyTextRenderer(m_RenderHost, m_RenderResource);
  m_RenderResource = nullptr;
  m_RenderHost = nullptr;
  m_RenderState = kRenderNone;
}

void TextField::ReleaseRender() {
  EdgeBuilder::FreeEdges(m_GlyphEdges);
  EdgeBuilder::FreeEdges(m_LineEdges);
  m_GlyphEdges = m_LineEdges = nullptr;
  FreeFills(m_GlyphFills);
  FreeFills(m_LineFills);
  ReleaseHostResource();
}

void TextField::TranslateRenderLists(s32 dx, s32 dy) {
  TranslateEdges(m_GlyphEdges, dx, dy);
  TranslateEdges(m_LineEdges, dx, dy);
}

void TextField::FreeRenderData() {
  if (m_CacheEntry && m_CacheEntry->IsCached()) {
    m_CacheEntry->Cache()->Evict(m_CacheEntry);  // releases the resource through the entry
    return;
  }
  ReleaseRender();
}

bool TextField::Draw(const DrawContext& context, const Rect* clip) {
  // Drawing is the display update after which a scroll change is reported again.
  m_ScrollPending = false;
  m_PassSurface = context.surface;
  OpenPass();
  // However the drawing ends, what glyph mode built (box, glyphs, lines) stays with the
  // field for the traversal to draw, until the next drawing or a release.
  struct Close {
    TextField* field;
    ~Close() {
      AppendEdges(field->m_GlyphEdges, field->Renderer().TakeFillEdges());
      AppendEdges(field->m_LineEdges, field->Renderer().TakeLineEdges());
      field->ClosePass();
    }
  } close{this};
  UpdateTransform();
  FieldTextRenderer& renderer = Renderer();
  const bool outlines = (m_Flags & kFlagUseOutlines) != 0;
  if (m_Object && !outlines) {
    const Matrix& m = m_Object->WorldMatrix();
    if (s64(m.a) * m.d - s64(m.b) * m.c == 0) return false;  // nothing to draw into
  }
  // The last drawing's render lists and resource go (evicted from the render cache when the
  // field is in it) before anything is built: the box takes styles of the new lists.
  FreeRenderData();
  // The clip in force: the context's and the caller's.
  Rect limit;
  limit.SetMaximal();
  bool clipped = false;
  for (const Rect* given : {&context.clip, clip}) {
    if (!given || given->IsEmpty()) continue;
    Rect both;
    Rect::Intersect(limit, *given, both);
    limit = both;
    clipped = true;
  }
  if (m_Flags & (kFlagBorder | kFlagBackground)) {
    Rect shown;
    Rect::Intersect(m_Bounds, limit, shown);
    if (!shown.IsEmpty()) {
      renderer.SetClip(ClipOf(shown));
      renderer.DrawBox(m_Bounds.xmin, m_Bounds.ymin, m_Bounds.xmax, m_Bounds.ymax, m_BorderColour,
                       m_BackgroundColour, (m_Flags & kFlagBorder) != 0, (m_Flags & kFlagBackground) != 0);
    }
  }
  m_Overflow = false;
  m_LinesDrawn = 0;
  if (m_TextRect.IsEmpty()) return true;
  Rect textClip;
  Rect::Intersect(m_TextRect, limit, textClip);
  if (textClip.IsEmpty()) return true;
  renderer.SetClip(ClipOf(textClip));
  if (m_Scroll) m_Scroll = std::min(m_Scroll, GetMaxScroll());
  s32 selectStart = 0, selectEnd = 0;
  GetSelection(selectStart, selectEnd);
  // A new render resource at the current pixel scale.
  if (context.host) {
    m_RenderResource = HostApi::CreateTextRenderer(context.host, GetPixelScale());
    if (m_RenderResource) {
      m_RenderHost = context.host;
      m_RenderState = kRenderFixed;
    }
  }
  // The field's cache entry belongs to one cache: a drawing for another makes a new one.
  if (m_CacheEntry && m_CacheEntry->Cache() != context.cache) {
    delete m_CacheEntry;
    m_CacheEntry = nullptr;
  }
  if (!m_CacheEntry && context.cache) m_CacheEntry = new (context.cache->Owner()) FieldCacheEntry(context.cache, this);
  renderer.SetRunTarget(m_RenderHost, m_RenderResource, clipped, m_CacheEntry);
  const bool password = (m_Flags & kFlagPassword) != 0;
  s32 lineStart = 0;
  for (s32 i = 0; i < m_Scroll && i < LineCount(); ++i) lineStart += static_cast<s32>(m_Lines[static_cast<size_t>(i)].cells.size());
  s32 y = 0;
  for (s32 i = m_Scroll; i < LineCount(); ++i) {
    const LineMetrics metrics = GetLineMetrics(i);
    const s32 top = m_TextRect.ymin + y;
    const std::vector<TextCell>& cells = m_Lines[static_cast<size_t>(i)].cells;
    const s32 total = static_cast<s32>(cells.size());
    if (clipped) {
      if (top > limit.ymax) {
        m_Overflow = true;
        break;
      }
      if (top + metrics.ascent + metrics.descent < limit.ymin) {
        m_Overflow = true;
        y += metrics.height;
        lineStart += total;
        continue;
      }
    }
    if (i != m_Scroll && y + metrics.ascent + metrics.descent > m_Height) break;
    s32 count = total;
    while (count > 1 && IsTrailingSpaceCode(cells[static_cast<size_t>(count - 1)].code)) --count;
    const bool bullet = StartsParagraph(i) && ParaOf(cells.data(), total).bullet;
    const s32 baseline = top + metrics.ascent;
    if (RightToLeft()) {
      DrawRightToLeft(i, textClip, top, metrics.height, baseline, lineStart, selectStart, selectEnd);
      count = 0;
    }
    for (s32 start = 0; start < count;) {
      const TextCell& first = cells[static_cast<size_t>(start)];
      const bool tab = first.code == 9 && !password;
      s32 end = start + 1;
      if (!first.flag) {
        while (end < count) {
          const TextCell& cell = cells[static_cast<size_t>(end)];
          const s32 at = lineStart + end;
          if (cell.charFormat != first.charFormat || (cell.code == 9 && !password) != tab || cell.flag) break;
          if (selectStart < selectEnd && (at == selectStart || at == selectEnd)) break;
          ++end;
        }
      }
      const s32 x0 = m_TextRect.xmin + GetCharX(i, start) - m_HScroll;
      const s32 x1 = m_TextRect.xmin + GetCharX(i, end) - m_HScroll;
      const CharFormat* format = SelectFormat(first.charFormat);
      const bool selected = selectStart < selectEnd && lineStart + start >= selectStart && lineStart + end <= selectEnd;
      u32 colour = format->Colour();
      if (selected) {
        Rect band = Rect::FromCorners(x0, top, x1, top + metrics.height), shown;
        Rect::Intersect(band, m_TextRect, shown);
        if (!shown.IsEmpty())
          renderer.DrawBox(shown.xmin, shown.ymin, shown.xmax, shown.ymax, 0, kOpaqueBlack, false, true);
        colour = kOpaqueWhite;
      }
      NoteRunFont();
      if (!tab) {
        const std::vector<TextCell> masked = password ? MaskCells(cells.data() + start, end - start) : std::vector<TextCell>();
        const TextCell* run = password ? masked.data() : cells.data() + start;
        DrawSegment(textClip, x0, baseline, run, static_cast<u32>(end - start), colour, 0);
      }
      if (format->Flags() & CharFormat::kUnderline) {
        const s32 line = baseline + metrics.descent / 2;
        renderer.DrawLine(x0, line, x1, line, format->Colour(), false);
      }
      if (bullet && start == 0) {
        const TextCell mark{kBullet, 0, first.paraFormat, first.charFormat};
        SelectFormat(first.charFormat);
        renderer.DrawRun(textClip, m_TextRect.xmin + GetCharX(i, 0) - m_HScroll - kBulletOffset, baseline, &mark, 1,
                         kOpaqueBlack, 0, 0, nullptr);
      }
      start = end;
    }
    ++m_LinesDrawn;
    lineStart += total;
    y += metrics.height;
    if (y > m_Height) break;
  }
  // The host's runs for this frame are drawn.
  if (m_RenderResource && m_Object)
    m_Object->DrawHostText();
  else if (m_RenderResource)
    HostApi::DrawTextRenderer(m_RenderHost, m_RenderResource);
  renderer.SetRunTarget(nullptr, nullptr);
  // A field registered in the render cache keeps its resource, idle, until its next drawing
  // or until the cache evicts it; without one it is given back now.
  if (m_CacheEntry && m_CacheEntry->IsCached())
    m_CacheEntry->Release();
  else
    ReleaseHostResource();
  return true;
}

void DisplayObject::DrawHostText() {
  TextField* field = textField;
  if (!field || !field->m_RenderResource) return;
  // The runs hold device positions (the field's world matrix went into them as they were
  // laid out), so the bracket adds no transform: it keeps what the host's drawing of the
  // runs does to the geometry stack away from the draws after the field.
  MovieHost* host = field->m_RenderHost;
  HostApi::SelectMatrixStack(host, 0);
  HostApi::PushMatrix(host);
  HostApi::DrawTextRenderer(host, field->m_RenderResource);
  HostApi::PopMatrix(host);
}

void TextField::NoteRunFont() {
  // A run in a host font: the host tells whether the font scales.
  u32 tableOffset = 0;
  if (HostFont* hostFont = TextRenderer::HostFontOf(Renderer().ResolveCurrentFont(tableOffset)))
    m_RenderState = HostApi::IsFontScalable(m_RenderHost, hostFont) ? kRenderScalable : kRenderFixed;
}

void TextField::DrawSegment(const Rect& clip, s32 x, s32 y, const TextCell* cells, u32 count, u32 colour,
                            u8 direction) {
  const f32 scale = GetPixelScale();
  Rect runClip = clip;
  if (m_RenderState == kRenderScalable && scale > 0) {
    x = SnapToPixel(x, scale, 10.5);
    y = SnapToPixel(y, scale, 10.5);
    runClip.xmin = SnapToPixel(clip.xmin, scale, 0.5);
    runClip.ymin = SnapToPixel(clip.ymin, scale, 0.5);
    runClip.xmax = RoundAtScale(clip.xmax, scale);
    runClip.ymax = RoundAtScale(clip.ymax, scale);
  }
  Renderer().DrawRun(runClip, x, y, cells, count, colour, m_LetterSpacing, direction, nullptr);
}

void TextField::DrawRightToLeft(s32 index, const Rect& textClip, s32 top, s32 height, s32 baseline, s32 lineStart,
                                s32 selectStart, s32 selectEnd) {
  std::vector<s32> edges;
  s32 right = 0, used = 0;
  if (!VisualEdges(index, false, edges, right, used)) return;
  FieldTextRenderer& renderer = Renderer();
  const Line& line = m_Lines[static_cast<size_t>(index)];
  const std::vector<TextCell>& cells = line.visual;
  s32 count = static_cast<s32>(cells.size());
  while (count > 1 && IsTrailingSpaceCode(cells[static_cast<size_t>(count - 1)].code)) --count;
  const bool password = (m_Flags & kFlagPassword) != 0;
  auto selected = [&](s32 j) {
    const s32 at = lineStart + line.visualMap[static_cast<size_t>(j)].source;
    return selectStart < selectEnd && at >= selectStart && at < selectEnd;
  };
  // Segments of one format and one selection state, each drawn leftwards from its right edge.
  for (s32 start = 0; start < count;) {
    const TextCell& first = cells[static_cast<size_t>(start)];
    const bool tab = first.code == 9 && !password;
    const bool band = selected(start);
    s32 end = start + 1;
    while (end < count) {
      const TextCell& cell = cells[static_cast<size_t>(end)];
      if (cell.charFormat != first.charFormat || (cell.code == 9 && !password) != tab || selected(end) != band) break;
      ++end;
    }
    const s32 x1 = m_TextRect.xmin + right - edges[static_cast<size_t>(start)] - m_HScroll;
    const s32 x0 = m_TextRect.xmin + right - edges[static_cast<size_t>(end)] - m_HScroll;
    const CharFormat* format = SelectFormat(first.charFormat);
    u32 colour = format->Colour();
    if (band) {
      Rect area = Rect::FromCorners(x0, top, x1, top + height), shown;
      Rect::Intersect(area, m_TextRect, shown);
      if (!shown.IsEmpty()) renderer.DrawBox(shown.xmin, shown.ymin, shown.xmax, shown.ymax, 0, kOpaqueBlack, false, true);
      colour = kOpaqueWhite;
    }
    NoteRunFont();
    if (!tab) {
      const std::vector<TextCell> masked = password ? MaskCells(cells.data() + start, end - start) : std::vector<TextCell>();
      const TextCell* run = password ? masked.data() : cells.data() + start;
      DrawSegment(textClip, x1, baseline, run, static_cast<u32>(end - start), colour, 1);
    }
    if (format->Flags() & CharFormat::kUnderline) {
      const s32 y = baseline + GetLineMetrics(index).descent / 2;
      renderer.DrawLine(x0, y, x1, y, format->Colour(), false);
    }
    start = end;
  }
}

}  // namespace Wisp
