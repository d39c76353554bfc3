// Text field layout: paragraphs broken into lines that fit the text rectangle, run tables
// and line metrics measured through the field's text renderer, character positions with
// alignment, the scroll limits, the text extent and the auto-size box. Lengths are twips in
// the field's own coordinates.
#include <algorithm>
#include <limits>
#include <new>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/text/fieldtextrenderer.h"
#include "wisp/text/textcells.h"
#include "wisp/text/linebreak.h"
#include "wisp/text/textformats.h"
#include "wisp/text/htmltext.h"
#include "wisp/text/textimage.h"

namespace Wisp {

namespace {

constexpr s32 kTextInset = 40;      // the text rectangle lies two pixels inside the box
constexpr s32 kBulletIndent = 720;  // 36 pixels


// The sum is formed in 64 bits and held at the s32 limits, so an extreme box or advance stops at
// the edge instead of wrapping round to the other sign.
s32 SaturatedAdd(s32 a, s64 b) {
  const s64 sum = s64(a) + b;
  return static_cast<s32>(std::clamp<s64>(sum, std::numeric_limits<s32>::min(), std::numeric_limits<s32>::max()));
}

}  // namespace

// ---- renderer and passes ----

FieldTextRenderer& TextField::Renderer() {
  // The pointer is set before UpdateTransform runs. That call fills in the new renderer's binding
  // and may lay out the text, which comes back here and must find the renderer already made.
  if (!m_Renderer) {
    m_Renderer = std::make_unique<FieldTextRenderer>(m_DefaultChar->GetContext());
    UpdateTransform();
  }
  return *m_Renderer;
}

void TextField::OpenPass() {
  Renderer().Begin(&m_PassSurface);
}

void TextField::ClosePass() {
  // When HostEnd answers true, the remembered selection is forgotten, so the next SelectFormat
  // hands its format to the renderer again.
  if (m_Renderer && m_Renderer->HostEnd()) m_SelectedFormat = -1;
}

namespace {

// One renderer pass for the length of a measuring call; passes nest.
class MeasurePass {
 public:
  explicit MeasurePass(TextField& field, void (TextField::*open)(), void (TextField::*close)())
      : m_Field(field), m_Close(close) {
    (field.*open)();
  }
  // Closing in the destructor covers every early return and exception in the measuring methods.
  ~MeasurePass() { (m_Field.*m_Close)(); }
  // A copy would close the same pass twice.
  MeasurePass(const MeasurePass&) = delete;
  MeasurePass& operator=(const MeasurePass&) = delete;

 private:
  TextField& m_Field;
  void (TextField::*m_Close)();
};

}  // namespace

// Declares a local object, so the pass lasts to the end of the enclosing block. A method calling
// others that open a pass of their own simply nests them.
#define WISP_TEXT_PASS MeasurePass pass(*this, &TextField::OpenPass, &TextField::ClosePass)

// Ties the field to the movie that supplies its fonts, then lays out the text anew. A null movie
// means the root of the clip the field sits in, if there is one.
void TextField::BindMovie(MovieClip* movie) {
  if (!movie && m_Object && m_Object->clip) movie = m_Object->clip->Root();
  // The definition names its font by id: the default format takes that font's name and style.
  if (movie && m_FontId && m_DefaultChar->FontName().Length() == 0) {
    const Character* font = movie->FindCharacter(m_FontId);
    // The key's first character holds the style bits and the rest is the font's name, so a key of
    // one character names no font.
    if (font && font->kind == Character::kFont && font->fontKey.size() > 1) {
      const s32 size = m_DefaultChar->Size();
      const u32 colour = m_DefaultChar->Colour();
      // Reset replaces the whole format, which is why size and colour are read beforehand; a
      // negative size is passed on as its absolute value.
      m_DefaultChar->Reset(font->fontKey.c_str() + 1, size < 0 ? -size : size,
                           static_cast<u32>(font->fontKey[0]) & (CharFormat::kBold | CharFormat::kItalic), colour);
      // Text already made in the unnamed default format takes the same font.
      for (auto& format : m_CharFormats) {
        if (format->FontName().Length() != 0) continue;
        format->SetFont(font->fontKey.c_str() + 1);
        format->SetFlags(format->Flags() | (m_DefaultChar->Flags() & (CharFormat::kBold | CharFormat::kItalic)));
      }
      // The formats were changed in place, so the index built over them is dropped.
      DropCharFormatIndex();
    }
  }
  // This test comes after the font naming, so a default format that still lacks a name can be
  // filled in even when the movie stays the same.
  if (movie == m_Movie) return;
  // The movie is stored before UpdateTransform, which would otherwise find none and call back into
  // this method.
  m_Movie = movie;
  UpdateTransform();
  InvalidateLayout();
  // UpdateTransform wraps the lines only if the rectangle changed; a new movie can bring other
  // fonts at the same size, so the wrap is asked for explicitly.
  Relayout(0);
}

void TextField::UpdateTransform() {
  // The node's movie is bound once it has one (the definition's font named from it).
  if (!m_Movie && m_Object && m_Object->clip && m_Object->clip->Root()) return BindMovie(nullptr);
  Matrix world;
  if (m_Object) world = m_Object->WorldMatrix();
  // Without rotation or skew the scales are read straight from the matrix, and a mirrored field
  // (negative a or d) still gets positive ones.
  if (world.b == 0 && world.c == 0) {
    m_XScale = world.a < 0 ? -world.a : world.a;
    m_YScale = world.d < 0 ? -world.d : world.d;
  } else {
    Point scale;
    s32 rotation = 0;
    Matrix::Decompose(world, scale, rotation);
    m_XScale = scale.x;
    m_YScale = scale.y;
  }
  // A renderer is not created just to be bound; Renderer() calls this method again when it makes
  // one.
  if (m_Renderer) {
    FieldBinding binding = m_Renderer->Field();
    binding.movie = m_Movie;
    binding.embedFonts = (m_Flags & kFlagUseOutlines) != 0;
    binding.displayScale = GetPixelScale();
    binding.matrix = world;
    // Glyph mode's solid styles go to the field's own render lists; a field that clips or
    // masks makes none.
    binding.styles = &m_GlyphFills;
    binding.lineStyles = &m_LineFills;
    binding.masking = m_Object && (m_Object->clipDepth || (m_Object->flags & DisplayObject::kUsedAsMask));
    m_Renderer->SetField(binding);
  }
  // The text rectangle lies two pixels inside the box.
  Rect text;
  if (!m_Bounds.IsEmpty()) {
    // A box from 0 to 2000 gives text from 40 to 1960. In a box narrower than 80 twips the right
    // edge is held at the left one instead of crossing it.
    text.xmin = SaturatedAdd(m_Bounds.xmin, kTextInset);
    text.xmax = std::max(text.xmin, SaturatedAdd(m_Bounds.xmax, -kTextInset));
    text.ymin = SaturatedAdd(m_Bounds.ymin, kTextInset);
    text.ymax = std::max(text.ymin, SaturatedAdd(m_Bounds.ymax, -kTextInset));
  }
  // An empty box leaves the previous text rectangle and lines in place.
  if (text.IsEmpty()) return;
  SetBounds(text, text.xmax - text.xmin, text.ymax - text.ymin);
}

void TextField::SetBounds(const Rect& textRect, s32 width, s32 height) {
  const bool wrap = (m_Flags & kFlagWordWrap) != 0;
  const Rect& r = m_TextRect;
  // Nothing is done when neither the rectangle nor the wrap flag changed. The flag is compared
  // through its own copy because switching word wrap changes the lines even at the same size. This
  // also ends the chain when a layout step calls UpdateTransform again.
  if (r.xmin == textRect.xmin && r.xmax == textRect.xmax && r.ymin == textRect.ymin && r.ymax == textRect.ymax &&
      width == m_Width && height == m_Height && wrap == m_WrapCopy)
    return;
  m_TextRect = textRect;
  m_Width = width;
  m_Height = height;
  m_WrapCopy = wrap;
  InvalidateLayout();
  // Every image's margins are reserved again by the new wrap.
  if (TextImage* images = Images()) m_HtmlState->margins.Reset(images);
  Relayout(0);
  // The scroll positions are applied again after the wrap, since the number of lines and their
  // widths may have changed.
  if (m_Scroll) SetScroll(m_Scroll);
  SetHScroll(m_HScroll);
  if (Images()) LayoutImages();
}

// Discards measured runs, line metrics and format metrics but leaves the cells and their division
// into lines. A change that can move line breaks therefore also needs a Relayout.
void TextField::InvalidateLayout() {
  m_DefaultChar->InvalidateMetrics();
  for (auto& format : m_CharFormats) format->InvalidateMetrics();
  for (Line& line : m_Lines) {
    line.runs.clear();
    line.runsBuilt = false;
    line.measured = false;
  }
  m_SelectedFormat = -1;
}

// Makes a format current in the renderer and ensures its metrics. An index outside the table
// selects the default format.
CharFormat* TextField::SelectFormat(s32 index) {
  CharFormat* format = index >= 0 && index < CharFormatCount() ? m_CharFormats[static_cast<size_t>(index)].get()
                                                               : m_DefaultChar.get();
  FieldTextRenderer& renderer = Renderer();
  // Index -1 stands both for the default format and for no known selection, so a negative index is
  // always sent to the renderer again.
  if (m_SelectedFormat != index || index < 0) {
    renderer.SetFormat(*format);
    m_SelectedFormat = index;
  }
  // The metrics are measured through the renderer, so the format must have been set there first;
  // they are then copied to the renderer's own format as well.
  if (!(format->Flags() & CharFormat::kMetricsValid)) {
    format->EnsureMetrics(renderer);
    renderer.Format().StoreMetrics(format->Ascent(), format->Descent(), format->MeanHeight());
  }
  // The font the renderer resolved stays with the table's format for the next selection.
  if (!format->CachedFont() && renderer.Format().CachedFont())
    format->CacheFont(renderer.Format().CachedFont(), renderer.Format().CachedCodeTableOffset());
  return format;
}

// ---- measuring ----

const ParaFormat& TextField::ParaOf(const TextCell* cells, s32 count) const {
  // The first cell decides for the whole stretch. With no cells, or with an index that finds no
  // format, the default paragraph applies.
  if (count > 0) {
    const ParaFormat* para = GetParaFormat(cells[0].paraFormat);
    if (para) return *para;
  }
  return *m_DefaultPara;
}

s32 TextField::LeftOffset(const ParaFormat& para, bool paragraphStart) const {
  // The indent applies to a paragraph's first line only, the bullet indent to all its lines, so
  // wrapped text lines up beside the bullet. A block indent of 400, an indent of 200 and a bullet
  // give 1320 on the first line and 1120 on the next.
  s64 offset = para.blockIndent;
  if (paragraphStart) offset += para.indent;
  if (para.bullet) offset += kBulletIndent;
  return static_cast<s32>(std::clamp<s64>(offset, -0x7FFFFF, 0x7FFFFF));
}

bool TextField::StartsParagraph(s32 line) const {
  if (line <= 0) return true;
  if (line >= LineCount()) return false;
  // Only a line ending in a break closes its paragraph. A line cut by word wrap ends in an
  // ordinary cell, so the line after it continues the paragraph.
  const auto& before = m_Lines[static_cast<size_t>(line - 1)].cells;
  return before.empty() || IsLineBreakCode(before.back().code);
}

// Moves the pen over a range of cells and returns where it ends. The pen is an absolute x, not a
// width, because a tab's advance depends on where it starts; callers subtract their starting
// point. The position is the text position of cells[0], and a negative one turns image lookup off.
s32 TextField::AdvancePen(const TextCell* cells, s32 from, s32 to, s32 pen, s32 position) {
  const bool password = (m_Flags & kFlagPassword) != 0;
  TextImage* images = position >= 0 ? Images() : nullptr;
  s32 i = from;
  while (i < to) {
    const TextCell& cell = cells[i];
    if ((cell.flag & 1) && images) {
      // An inline image's placeholder takes its image's width and spaces.
      if (const TextImage* image = InlineImageAt(images, position + i)) {
        pen = SaturatedAdd(pen, ImageAreaWidth(*image));
        ++i;
        continue;
      }
    }
    // In a password field a tab is masked and measured like any other cell, so its presence does
    // not show in the spacing.
    if (cell.code == 9 && !password) {
      const ParaFormat& para = ParaOf(cells + i, 1);
      const s32 left = SaturatedAdd(m_TextRect.xmin, para.leftMargin);
      if (para.tabStops.count) {
        for (u32 t = 0; t < para.tabStops.count; ++t) {
          const s32 stop = SaturatedAdd(left, s64(para.tabStops.stops[t]) * 20);
          // The first stop in the table beyond the pen is taken. With the left edge at 40, stops
          // at 50 and 100 pixels and the pen at 1100, the stop at 1040 is passed over and the pen
          // goes to 2040. When no stop lies beyond the pen, the tab adds nothing.
          if (stop > pen) {
            pen = stop;
            break;
          }
        }
      } else {
        const CharFormat* format = SelectFormat(cell.charFormat);
        const s64 interval = 2 * (s64(format->Ascent()) + format->Descent());
        if (interval > 0) {
          const s64 from0 = s64(pen) - m_TextRect.xmin;
          // Without stops the pen goes to the next multiple of the interval. With an interval of
          // 500, both 500 and 700 go to 1000, so a tab starting on a multiple still moves; -700
          // goes to -500.
          const s64 steps = from0 >= 0 ? from0 / interval + 1 : -((-from0) / interval);
          pen = SaturatedAdd(m_TextRect.xmin, steps * interval);
        }
      }
      ++i;
      continue;
    }
    // The longest stretch of one format holding no tab and no image.
    s32 end = i + 1;
    while (end < to && cells[end].charFormat == cell.charFormat && (cells[end].code != 9 || password) &&
           !(cells[end].flag & 1))
      ++end;
    // Selecting the format also guarantees that the renderer exists, which the direct uses of
    // m_Renderer below depend on.
    SelectFormat(cell.charFormat);
    s32 width = 0;
    if (password) {
      const std::vector<TextCell> masked = MaskCells(cells + i, end - i);
      m_Renderer->MeasureRun(masked.data(), static_cast<u32>(masked.size()), m_LetterSpacing, width);
    } else {
      m_Renderer->MeasureRun(cells + i, static_cast<u32>(end - i), m_LetterSpacing, width);
    }
    pen = SaturatedAdd(pen, width);
    i = end;
  }
  return pen;
}

TextField::LineMetrics TextField::GetLineMetrics(s32 index) {
  if (index < 0 || index >= LineCount()) return {};
  Line& line = m_Lines[static_cast<size_t>(index)];
  // The metrics stay cached until InvalidateLayout clears the mark or a wrap replaces the line.
  if (line.measured) return line.metrics;
  line.metrics = CellMetrics(line.cells);
  line.measured = true;
  return line.metrics;
}

// Works on a cell array instead of a line index, so that WrapLines can measure a line it has cut
// but not yet stored.
TextField::LineMetrics TextField::CellMetrics(const std::vector<TextCell>& cells) {
  WISP_TEXT_PASS;
  s32 ascent = 0, descent = 0, leading = 0;
  if (cells.empty()) {
    // An empty line takes the default format's metrics and so keeps a height.
    const CharFormat* format = SelectFormat(-1);
    ascent = format->Ascent();
    descent = format->Descent();
    leading = format->Leading();
  } else {
    s32 previous = -1;
    for (const TextCell& cell : cells) {
      if (cell.charFormat == previous) continue;
      previous = cell.charFormat;
      const CharFormat* format = SelectFormat(cell.charFormat);
      ascent = std::max(ascent, format->Ascent());
      descent = std::max(descent, format->Descent());
      // Ascent and descent are the largest in the line, but the leading is that of the last format
      // met. Formats of 200/50 with leading 40 and then 300/60 with leading 30 give a height of
      // 300 + 60 + 30 = 390.
      leading = format->Leading();
    }
  }
  if (leading == 0) leading = ParaOf(cells.data(), static_cast<s32>(cells.size())).leading;
  // The metrics are stored in 16 bits, so large values stop at the limit rather than changing
  // sign.
  auto clamp16 = [](s32 v) { return static_cast<s16>(std::clamp(v, -32768, 32767)); };
  LineMetrics metrics;
  metrics.ascent = clamp16(ascent);
  metrics.descent = clamp16(descent);
  metrics.leading = clamp16(leading);
  metrics.height = clamp16(ascent + descent + leading);
  return metrics;
}

void TextField::ApplyImageMargins(s32 line, s32& left, s32& right) const {
  if (!Images()) return;
  const ImageMargins& margins = m_HtmlState->margins;
  // The larger margin wins; a paragraph margin and an image margin on the same side are not added
  // up.
  left = std::max(left, margins.Left(line));
  right = std::max(right, margins.Right(line));
}

// Fills in the line's paragraph values and its table of runs, which is built once and kept. The
// result points into the line itself, so it must not be used after the line's runs are cleared or
// the line is replaced.
bool TextField::MeasureLine(s32 index, LineLayout& out) {
  if (index < 0 || index >= LineCount()) return false;
  Line& line = m_Lines[static_cast<size_t>(index)];
  s32 count = static_cast<s32>(line.cells.size());
  const ParaFormat& para = ParaOf(line.cells.data(), count);
  // Paragraph values and margins are worked out on every call, also when the runs are already
  // built, because only the runs are cached.
  out.para = &para;
  out.leftOffset = LeftOffset(para, StartsParagraph(index));
  out.leftMargin = para.leftMargin;
  out.rightMargin = para.rightMargin;
  ApplyImageMargins(index, out.leftMargin, out.rightMargin);
  out.runs = &line.runs;
  if (line.runsBuilt) return true;
  WISP_TEXT_PASS;
  // Trailing breaks and blanks are set aside (one cell always stays) and measured into the
  // last entry as its trailing advance.
  s32 content = count;
  while (content > 1 && IsTrailingSpaceCode(line.cells[static_cast<size_t>(content - 1)].code)) --content;
  const bool password = (m_Flags & kFlagPassword) != 0;
  const bool rightToLeft = RightToLeft();
  // Right-to-left lines measure their shaped drawing copy (images take no width there).
  const s32 position = Images() && !rightToLeft ? LinePosition(index, 0) : -1;
  std::vector<TextRun> runs;
  try {
    if (rightToLeft) {
      ShapeRightToLeft(line);
      count = static_cast<s32>(line.visual.size());
      content = count;
      while (content > 1 && IsTrailingSpaceCode(line.visual[static_cast<size_t>(content - 1)].code)) --content;
    }
    runs.reserve(static_cast<size_t>(std::min(content, 64)));
    const TextCell* cells = rightToLeft ? line.visual.data() : line.cells.data();
    s32 pen = std::min(SaturatedAdd(m_TextRect.xmin, s64(out.leftMargin) + out.leftOffset), m_TextRect.xmax);
    for (s32 i = 0; i < content;) {
      s32 end = i + 1;
      // A tab or an image placeholder forms a run of its own, since its advance does not come from
      // measuring text.
      if ((cells[i].code != 9 || password) && !(cells[i].flag & 1)) {
        while (end < content && cells[end].charFormat == cells[i].charFormat &&
               (cells[end].code != 9 || password) && !(cells[end].flag & 1))
          ++end;
      }
      const s32 next = AdvancePen(cells, i, end, pen, position);
      runs.push_back(TextRun{end - i, next - pen, 0});
      pen = next;
      i = end;
    }
    if (content < count) {
      // For "ab" followed by two blanks and a break in one format, the content is 2 cells and the
      // tail 3. The tail joins the last run, which then has 5 cells; its advance includes the tail
      // and trailing tells how much of it that is.
      const s32 tail = AdvancePen(cells, content, count, pen, position) - pen;
      if (runs.empty()) runs.push_back(TextRun{});
      runs.back().cells += count - content;
      runs.back().advance = SaturatedAdd(runs.back().advance, tail);
      runs.back().trailing = tail;
    }
  } catch (const std::bad_alloc&) {
    // Callers treat the line as having no runs.
    line.runs.clear();
    return false;
  }
  // The table is moved in only when complete, so a failed allocation cannot leave a partly built
  // one marked as built.
  line.runs = std::move(runs);
  line.runsBuilt = true;
  return true;
}

// Returns the x of a cell offset from the left of the text rectangle, and through lineEnd where
// the line ends. With raw the alignment shift is left out; with trailing the end includes the
// blanks and breaks at the line's end.
s32 TextField::GetCharX(s32 index, s32 offset, s32* lineEnd, bool raw, bool trailing) {
  if (RightToLeft()) return GetCharXRightToLeft(index, offset, lineEnd, raw);
  LineLayout layout;
  if (!MeasureLine(index, layout)) {
    if (lineEnd) *lineEnd = 0;
    return 0;
  }
  WISP_TEXT_PASS;
  const Line& line = m_Lines[static_cast<size_t>(index)];
  const s32 position = Images() ? LinePosition(index, 0) : -1;
  const s32 start = std::min(SaturatedAdd(layout.leftOffset, layout.leftMargin), m_Width);
  s32 x = start, end = start, at = 0, trailingAdvance = 0;
  bool found = false;
  for (const TextRun& run : *layout.runs) {
    // An offset on the boundary between two runs belongs to the later one, where nothing needs
    // measuring beyond the advances already summed.
    if (!found && offset < at + run.cells) {
      // Inside this run: its cells up to the offset are measured.
      const s32 pen = SaturatedAdd(m_TextRect.xmin, end);
      x = AdvancePen(line.cells.data(), at, std::max(at, offset), pen, position) - m_TextRect.xmin;
      found = true;
    }
    end = SaturatedAdd(end, run.advance);
    trailingAdvance = run.trailing;
    at += run.cells;
  }
  // An offset at or past the last cell gives the end of the line including its trailing blanks.
  if (!found) x = end;
  if (!trailing) end -= trailingAdvance;
  if (!raw) {
    const s32 edge = std::max(m_Width - layout.rightMargin, start);
    // Alignment looks at the content without its trailing blanks whichever end the caller asked
    // for, so both calls shift the line by the same amount.
    const s32 used = end - (trailing ? trailingAdvance : 0);
    const s32 free = edge - used;
    s32 move = 0;
    // With a width of 1920, no right margin and content ending at 920, 1000 twips are free:
    // alignment 1 shifts by 999, alignment 2 by 500. A line wider than its room gives a negative
    // shift and stays where it is.
    if (layout.para->align == 1) move = free - 1;
    if (layout.para->align == 2) move = free / 2;
    if (move > 0) {
      x += move;
      end += move;
    }
  }
  if (lineEnd) *lineEnd = end;
  return x;
}

s32 TextField::MeasureLineSpan(s32 index, s32 from, s32 to, bool align) {
  if (index < 0 || index >= LineCount()) return 0;
  const Line& line = m_Lines[static_cast<size_t>(index)];
  const s32 count = static_cast<s32>(line.cells.size());
  to = std::clamp(to, 0, count);
  // A line break at the end takes no part in the span.
  if (to > 0 && to == count && IsLineBreakCode(line.cells[static_cast<size_t>(to - 1)].code)) --to;
  from = std::clamp(from, 0, to);
  if (align) return GetCharX(index, to) - GetCharX(index, from);
  WISP_TEXT_PASS;
  const s32 start = GetCharX(index, from, nullptr, true);
  const s32 position = Images() ? LinePosition(index, 0) : -1;
  return AdvancePen(line.cells.data(), from, to, SaturatedAdd(m_TextRect.xmin, start), position) - m_TextRect.xmin;
}

s32 TextField::HitTestLine(s32 index, s32 x, bool raw) {
  if (index < 0 || index >= LineCount()) return 0;
  if (RightToLeft()) return HitTestRightToLeft(index, x, raw);
  const auto& cells = m_Lines[static_cast<size_t>(index)].cells;
  s32 last = static_cast<s32>(cells.size());
  if (last > 0 && IsLineBreakCode(cells.back().code)) --last;
  WISP_TEXT_PASS;
  s32 low = 0, high = last;
  // Binary search for the first offset whose x is not less than the point, relying on x not
  // falling as the offset grows. With cells at 0, 100 and 200, x = 100 gives 1 and x = 150 gives
  // 2; a point beyond the text gives the offset just before the line break.
  while (low < high) {
    const s32 middle = low + (high - low) / 2;
    if (GetCharX(index, middle, nullptr, raw) < x)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// ---- wrapping ----

s32 TextField::FitLine(const TextCell* cells, s32 count, bool paragraphStart, s32 estimate, s32 lineIndex,
                       s32 position) {
  // Finds how many cells go on one line, at least one. It starts from a guessed cell, moves to a
  // break opportunity near it, then goes back while the line is too wide or forward while there is
  // room. A good estimate saves measuring but is not trusted for the fit. The count must be at
  // least 1, as the first cell is read unconditionally.
  const ParaFormat& para = ParaOf(cells, count);
  s32 leftMargin = para.leftMargin, rightMargin = para.rightMargin;
  ApplyImageMargins(lineIndex, leftMargin, rightMargin);
  const s32 left = std::min(SaturatedAdd(m_TextRect.xmin, leftMargin), m_TextRect.xmax);
  // Margins wider than the rectangle leave a limit equal to the left edge instead of one before
  // it.
  const s32 right = std::max({SaturatedAdd(m_TextRect.xmax, -s64(rightMargin)), m_TextRect.xmin, left});
  const s32 startPen = std::min(SaturatedAdd(left, LeftOffset(para, paragraphStart)), m_TextRect.xmax);
  // The cells given end with the paragraph: its break, or the text's last cell.
  const s32 end = count - 1;
  // A first guess from the mean advance.
  s32 guess = end;
  if (estimate > 0) {
    const s32 quotient = (right - left) / estimate;
    // With 1920 twips of room and a mean advance of 100 the quotient is 19 and the guess 18. A
    // quotient of 0 starts from the paragraph's end and lets the way back find the fit.
    guess = quotient == 1 ? 1 : quotient == 0 ? end : quotient - 1;
  }
  guess = std::clamp(guess, 0, end);
  auto next = [&](s32 i) { return i + 1 < count ? cells[i + 1].code : u16(0); };
  s32 last = guess;
  bool found = false;
  for (s32 i = guess; i >= 0; --i) {
    if (LineBreak::BreakClass(cells[i].code, next(i))) {
      last = i;
      found = true;
      break;
    }
  }
  s32 x = AdvancePen(cells, 0, last + 1, startPen, position);
  const u32 language = GetFontLanguage(cells[0].charFormat);
  if (x > right) {
    // Too wide: back to earlier break opportunities, then one cell at a time.
    if (found) {
      for (s32 i = last - 1; i >= 0 && x > right; --i) {
        if (!LineBreak::CanBreakAfter(cells[i].code, next(i), language)) continue;
        // The line is measured again from its start, since a shorter range can change the advances
        // of runs and tabs.
        x = AdvancePen(cells, 0, i + 1, startPen, position);
        last = i;
      }
    }
    // With no usable break left, a long word is cut cell by cell. The first cell stays even if it
    // alone is too wide.
    while (x > right && last > 0) {
      x -= AdvancePen(cells, last, last + 1, 0, position);
      --last;
    }
  } else {
    // Room left: onwards from break to break while the line stays inside the limit.
    while (x < right) {
      s32 i = last + 1;
      while (i <= end && !LineBreak::CanBreakAfter(cells[i].code, next(i), language)) ++i;
      if (i > end) {
        // No further break opportunity exists, so the rest of the paragraph is taken whole or not
        // at all.
        if (last < end && AdvancePen(cells, last + 1, end + 1, x, position) < right) last = end;
        break;
      }
      const s32 wider = AdvancePen(cells, last + 1, i + 1, x, position);
      // A piece ending exactly on the limit still fits.
      if (wider > right) break;
      x = wider;
      last = i;
    }
  }
  // Following blanks join the line, and one line break right after them.
  s32 taken = last + 1;
  while (taken < count && IsBlankCode(cells[taken].code)) ++taken;
  // The blanks may hang over the right limit; taking them here keeps the next line from starting
  // with them, and taking the break keeps it from forming a line of its own.
  if (taken < count && IsLineBreakCode(cells[taken].code)) ++taken;
  return std::max(1, taken);
}

// Rewraps from one line to the end of its paragraph and returns the index of the last line made,
// from which the caller goes on. Old lines are joined until a break is found, cut again, and then
// swapped for the new ones.
s32 TextField::WrapLines(s32 first, s32 estimate) {
  if (LineCount() == 0) m_Lines.emplace_back();
  first = std::clamp(first, 0, LineCount() - 1);
  const bool wrap = (m_Flags & kFlagWordWrap) && !m_TextRect.IsEmpty() && m_Width > 0;
  WISP_TEXT_PASS;
  // With images: where the paragraph starts, and the running totals over the lines above,
  // which each new line advances while it reserves the floating images' margins.
  TextImage* images = Images();
  // The position is read before the first line's cells are moved out below, because it depends on
  // the lines as they are stored.
  const s32 start = images ? LinePosition(first, 0) : -1;
  if (images) AccumulateLines(first);
  // The paragraph's cells in one array: lines that do not end in a break are joined to it,
  // then cut into lines again (each line's cells copied once).
  std::vector<TextCell> cells = std::move(m_Lines[static_cast<size_t>(first)].cells);
  s32 consumed = first + 1;  // lines joined so far end before this one
  size_t base = 0, scanned = 0;
  bool paragraphStart = StartsParagraph(first);
  std::vector<Line> made;
  for (;;) {
    size_t stop = scanned;
    while (stop < cells.size() && !IsLineBreakCode(cells[stop].code)) ++stop;
    // The search for a break resumes where it stopped, so joining many lines does not scan the
    // same cells repeatedly.
    scanned = stop;
    if (stop == cells.size() && consumed < LineCount()) {
      auto& joined = m_Lines[static_cast<size_t>(consumed)].cells;
      cells.insert(cells.end(), joined.begin(), joined.end());
      ++consumed;
      continue;
    }
    if (base == cells.size()) break;
    const size_t end = stop < cells.size() ? stop + 1 : cells.size();
    // Without word wrap the whole paragraph up to and including its break is one line.
    size_t taken = end;
    const s32 lineIndex = first + static_cast<s32>(made.size());
    if (wrap)
      taken = base + static_cast<size_t>(FitLine(cells.data() + base, static_cast<s32>(end - base), paragraphStart,
                                                 estimate, lineIndex, images ? start + static_cast<s32>(base) : -1));
    made.emplace_back();
    made.back().cells.assign(cells.begin() + static_cast<std::ptrdiff_t>(base),
                             cells.begin() + static_cast<std::ptrdiff_t>(taken));
    if (images) {
      const auto& lineCells = made.back().cells;
      // This must follow each cut and come before the next, because FitLine reads the margin that
      // the previous line reserved. Layout lengths are unscaled twips, hence the scale of 1.0.
      m_HtmlState->margins.UpdateAfterLine(
          images, static_cast<s32>(lineCells.size()), CellMetrics(lineCells).height, lineIndex, 0x10000,
          [](TextImage* image, void* field) { static_cast<TextField*>(field)->LoadImage(*image); }, this);
    }
    base = taken;
    paragraphStart = IsLineBreakCode(cells[taken - 1].code);
    // After a cut inside the paragraph, scanned still marks the break already found; only when
    // that break has been used does the search move on.
    if (paragraphStart) {
      scanned = base;
      // A line ending the paragraph ends the wrap unless cells after it are still held.
      if (base == cells.size()) break;
    }
  }
  // Even an empty text keeps one line.
  if (made.empty()) made.emplace_back();
  // Compared before the old lines are erased, while consumed and the line count still refer to the
  // same array.
  const bool lastLine = consumed >= LineCount();
  const s32 lastMade = first + static_cast<s32>(made.size()) - 1;
  const bool endsInBreak = !made.back().cells.empty() && IsLineBreakCode(made.back().cells.back().code);
  m_Lines.erase(m_Lines.begin() + first, m_Lines.begin() + consumed);
  m_Lines.insert(m_Lines.begin() + first, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  // A text ending in a break has an empty line after it, which is added only when the wrap reached
  // the end of the text.
  if (lastLine && endsInBreak) m_Lines.insert(m_Lines.begin() + lastMade + 1, Line());
  return lastMade;
}

void TextField::Relayout(s32 first, s32 leave) {
  if (LineCount() == 0) m_Lines.emplace_back();
  WISP_TEXT_PASS;
  s32 estimate = 0;
  if (m_Flags & kFlagWordWrap) {
    // The first line's mean advance, when it has one.
    const auto& cells = m_Lines[0].cells;
    if (!cells.empty() && !m_TextRect.IsEmpty()) {
      const s32 advance =
          AdvancePen(cells.data(), 0, static_cast<s32>(cells.size()), m_TextRect.xmin) - m_TextRect.xmin;
      // Mean advance per cell, which FitLine uses for its first guess: a line of 50 cells and 5000
      // twips gives 100. It stays 0, meaning no guess, when there is nothing to measure.
      if (advance > 0) estimate = advance / static_cast<s32>(cells.size());
    }
  }
  // The line count is read again on each round, as every wrap may add or remove lines. The last
  // leave lines are not used as starting points.
  for (s32 i = std::max(0, first); i < LineCount() - leave;) i = WrapLines(i, estimate) + 1;
}

// ---- extents ----

s32 TextField::LastCountedLine() const {
  s32 last = LineCount() - 1;
  // Read-only fields and fields with a style sheet do not count a final empty line.
  if (last > 0 && (m_ReadOnly || StyleSheetObject()) && m_Lines[static_cast<size_t>(last)].cells.empty()) --last;
  return last;
}

s32 TextField::GetTextWidth() {
  WISP_TEXT_PASS;
  s32 widest = 0;
  for (s32 i = 0; i < LineCount(); ++i) {
    s32 end = 0;
    if (RightToLeft()) {
      // A right-to-left line ends on the left: its width is the content's advance.
      std::vector<s32> edges;
      s32 right = 0, used = 0;
      if (VisualEdges(i, false, edges, right, used)) widest = std::max(widest, used);
      continue;
    }
    // Both values carry the same alignment shift, so it cancels out, and indents before the first
    // cell are not part of the width.
    const s32 start = GetCharX(i, 0, &end);
    widest = std::max(widest, end - start);
  }
  return widest;
}

s32 TextField::GetTextHeight() {
  WISP_TEXT_PASS;
  const s32 last = LastCountedLine();
  // With a single format of each kind all counted lines are equally high, so one measurement is
  // enough. Three lines of 300 with leading 40 give 900 - 40 = 860: the last line's leading is not
  // counted unless it is the only line.
  if (CharFormatCount() == 1 && ParaFormatCount() == 1) {
    const LineMetrics first = GetLineMetrics(0);
    const s64 height = s64(last + 1) * first.height - (last > 0 ? first.leading : 0);
    return static_cast<s32>(std::clamp<s64>(height, 0, std::numeric_limits<s32>::max()));
  }
  s64 height = 0;
  for (s32 i = 0; i <= last; ++i) {
    const LineMetrics m = GetLineMetrics(i);
    height += m.height;
    if (i == last && last > 0) height -= m.leading;
  }
  return static_cast<s32>(std::clamp<s64>(height, 0, std::numeric_limits<s32>::max()));
}

s32 TextField::GetMaxScroll() {
  WISP_TEXT_PASS;
  const s32 last = LastCountedLine();
  s64 sum = 0;
  // Adds up lines from the bottom until they no longer fit. With a height of 1000 and five lines
  // of 260 plus leading 40, the sums are 260, 560, 860 and 1160; the fourth is too much at index
  // 1, so the result is 2.
  for (s32 i = last; i >= 0; --i) {
    const LineMetrics m = GetLineMetrics(i);
    sum += m.ascent + m.descent + (i < last ? m.leading : 0);
    // The limit matters when the last line alone is higher than the field, where i + 1 would point
    // past the lines.
    if (sum > m_Height) return std::min(i + 1, LineCount() - 1);
  }
  return 0;
}

s32 TextField::GetVisibleLineCount() {
  WISP_TEXT_PASS;
  s64 above = 0;
  s32 count = 0;
  for (s32 i = std::max(0, m_Scroll); i < LineCount(); ++i) {
    const LineMetrics m = GetLineMetrics(i);
    // A line counts only if its ascent and descent fit completely; its leading may fall outside.
    // The result is at least 1, even when the first line does not fit.
    if (above + m.ascent + m.descent > m_Height) break;
    above += m.height;
    ++count;
  }
  return std::max(1, count);
}

s32 TextField::GetMaxHScroll() {
  if (m_Flags & kFlagWordWrap) return 0;
  s64 width = GetTextWidth();
  // A field that is neither read-only nor styled by a sheet can scroll a quarter of its width past
  // the text: text of 3000 in a width of 1920 gives 3000 + 480 - 1920 = 1560.
  if (!m_ReadOnly && !StyleSheetObject()) width += std::max(m_Width / 4, 16);
  return static_cast<s32>(std::clamp<s64>(width - m_Width, 0, std::numeric_limits<s32>::max()));
}

// ---- auto size ----

void TextField::SetAutoSize(s32 mode) {
  m_AutoSize = mode > 3 ? 3 : mode < 1 ? 0 : mode;
  InvalidateLayout();
}

// Fits the box to the text as currently laid out, then passes the new box to UpdateTransform,
// which wraps the text again if the rectangle changed. The lines must therefore be up to date
// before the call.
Rect TextField::ApplyAutoSize() {
  if (m_AutoSize == 0 || m_Bounds.IsEmpty()) return m_Bounds;
  WISP_TEXT_PASS;
  s64 width = GetTextWidth();
  s64 height = GetTextHeight();
  if (!m_ReadOnly && !StyleSheetObject()) {
    const CharFormat* format = SelectFormat(-1);
    width += (format->Ascent() + format->Descent()) / 4;
  }
  // The inset on both sides is added back, so the text rectangle derived from the new box has the
  // measured size.
  width += 2 * kTextInset;
  height += 2 * kTextInset;
  Rect box = m_Bounds;
  // Under word wrap the width decides the lines and is kept; only the height follows the text.
  if (!(m_Flags & kFlagWordWrap)) {
    if (m_AutoSize == 1) {
      box.xmax = SaturatedAdd(box.xmin, width);
    } else if (m_AutoSize == 3) {
      box.xmin = SaturatedAdd(box.xmax, -width);
    } else {
      // Mode 1 keeps the left edge, 3 the right and 2 the centre: a box from 0 to 4000 fitted to
      // 1000 becomes 1500 to 2500.
      const s64 centre = (s64(box.xmin) + box.xmax) / 2;
      box.xmin = static_cast<s32>(std::clamp<s64>(centre - width / 2, -0x7FFFFFFF, 0x7FFFFFFF));
      box.xmax = static_cast<s32>(std::clamp<s64>(centre + width / 2, -0x7FFFFFFF, 0x7FFFFFFF));
    }
  }
  box.ymax = SaturatedAdd(box.ymin, height);
  // The box reaches down to the lowest image.
  for (const TextImage* image = Images(); image; image = image->next)
    box.ymax = std::max(box.ymax, SaturatedAdd(box.ymin, s64(image->top) + ImageAreaHeight(*image)));
  m_Bounds = box;
  // The scroll is cleared before UpdateTransform, because SetBounds applies the stored positions
  // again.
  m_Scroll = 0;
  m_HScroll = 0;
  UpdateTransform();
  return m_Bounds;
}

// ---- break positions ----

bool TextField::CanBreakAt(s32 position) const {
  // Positions outside the text are never break positions.
  if (position < 0 || position >= m_Length) return false;
  return LineBreak::BreakClass(GetCharAt(position), GetCharAt(position + 1));
}

// Wider than CanBreakAt: line breaks, spaces and hyphens count as boundaries even where the break
// rules alone would not allow one.
bool TextField::IsWordBoundary(s32 position) const {
  const u16 code = GetCharAt(position);
  return IsLineBreakCode(code) || CanBreakAt(position) || code == ' ' || code == '-';
}

// Gives 0 for every format, so FitLine asks CanBreakAfter with language 0 throughout.
u32 TextField::GetFontLanguage(s32) const { return 0; }

#undef WISP_TEXT_PASS

}  // namespace Wisp
