/*
 * Measures and draws runs of text cells, either as glyphs of embedded fonts or through the host.
 * Begin picks the mode when the pass depth leaves zero, and the metrics, box and run methods
 * branch on it, so they rely on an earlier Begin. In glyph mode a format's font name resolves to a
 * font character, FontTables::Read bounds-checks its raw tables, and cell codes map to glyph
 * indices through them. Outlines and boxes collect as edges in lazily made builders, coloured
 * through a shared style list, until the Take calls hand them over. Positions are in twips, 20 to
 * a pixel.
 */
#include "wisp/text/textrenderer.h"

#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/display/renderdata.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/hostapi.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/render/rendercache.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/arabic.h"
#include "wisp/runtime/heap.h"
#include "wisp/text/textformats.h"

namespace Wisp {

namespace {

constexpr u32 kMaxAliasHops = 16;
constexpr u16 kDefineFont3 = 75;

// Reads unaligned little-endian values; a width other than 4 reads two bytes. There is no bounds
// check here, so callers must have validated the range first.
u32 ReadLE(const u8* p, u32 width) { return width == 4 ? p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24 : p[0] | p[1] << 8; }

// The hop limit makes a cyclic alias chain end. A chain that is still an alias after 16 hops gives
// null, as does one that ends in nothing.
const Character* FollowAliases(const Character* c) {
  for (u32 hops = 0; c && c->kind == Character::kImportAlias && hops < kMaxAliasHops; ++hops) c = c->aliasOf;
  return c && c->kind == Character::kImportAlias ? nullptr : c;
}

}  // namespace

// ---- font tables ----

bool FontTables::Read(const Character* font) {
  if (!font || font->kind != Character::kFont || !font->data) return false;
  const u32 offsetWidth = (font->fontFlags & kWideOffsets) ? 4 : 2;
  const u32 codeWidth = (font->fontFlags & kWideCodes) ? 2 : 1;
  // Held in 64 bits so that the size checks below cannot wrap on a large offset read from the font
  // data.
  const u64 count = font->glyphCount;
  const u64 size = font->length;
  // The offset table and the CodeTableOffset after it.
  if ((count + 1) * offsetWidth > size) return false;
  // The code table's offset sits right after the glyph offsets: with 2 glyphs and narrow offsets
  // it is read at byte 4, and the table must hold at least 6 bytes.
  const u32 codeTable = ReadLE(font->data + count * offsetWidth, offsetWidth);
  if (u64(codeTable) + count * codeWidth > size) return false;
  const bool layout = font->fontFlags & kHasLayout;
  // Layout data starts with 6 bytes of line metrics, then a 16-bit advance for each glyph.
  // Checking both here lets Ascent, Descent and Advance read without tests against the size.
  if (layout && u64(codeTable) + count * codeWidth + 6 + count * 2 > size) return false;
  // Members are written only after the checks have passed, so a failed Read leaves the tables as
  // they were. MeasureRun relies on this when it tests data for null.
  data = font->data;
  this->size = static_cast<u32>(size);
  glyphCount = font->glyphCount;
  flags = font->fontFlags;
  fine = font->tagCode == kDefineFont3;
  codeTableOffset = codeTable;
  codes = data + codeTable;
  this->layout = layout ? codes + count * codeWidth : nullptr;
  return true;
}

s16 FontTables::Ascent() const { return layout ? static_cast<s16>(ReadLE(layout, 2)) : 0; }
s16 FontTables::Descent() const { return layout ? static_cast<s16>(ReadLE(layout + 2, 2)) : 0; }
s16 FontTables::Advance(u16 glyph) const {
  return layout && glyph < glyphCount ? static_cast<s16>(ReadLE(layout + 6 + u32(glyph) * 2, 2)) : 0;
}

// ---- passes ----

void TextRenderer::Begin(void* target) {
  // Passes nest: an inner Begin only raises the depth and keeps the mode chosen by the outermost
  // one.
  if (m_Passes++) return;
  if (m_Field.embedFonts) {
    m_Mode = kGlyphMode;
  } else {
    m_Mode = kHostMode;
    HostBegin(target);
  }
}

// Returns true when the outermost pass has ended. The depth stops at zero, so an unmatched call
// also returns true.
bool TextRenderer::EndCount() {
  if (m_Passes) --m_Passes;
  return m_Passes == 0;
}

// ---- fonts ----

const Character* TextRenderer::ResolveFont(CharFormat& format, u32& codeTableOffset) {
  MovieClip* movie = m_Field.movie;
  if (!movie) return nullptr;
  // A cached font skips the checks below, which is sound because CacheFont is reached only after
  // they pass. Failures are not cached, so an unresolved name is searched again on the next call.
  if (const void* cached = format.CachedFont()) {
    codeTableOffset = format.CachedCodeTableOffset();
    return static_cast<const Character*>(cached);
  }
  const char* name = format.FontName().CStr();
  // An export of that name wins over a font found by name and style in the same movie.
  const Character* font = FollowAliases(movie->FindExport(name));
  if (!font) font = movie->FindFont(name, format.LookupStyle());
  // Then the fonts of the other movies the player has loaded, the first that has it.
  const DisplayList* list = movie->GetDisplayList();
  for (const MovieClip* other = list ? list->ClipList() : nullptr; other && !font; other = other->NextClip())
    if (other->IsRoot() && other != movie->Root()) font = other->FindFont(name, format.LookupStyle());
  if (!font || font->kind != Character::kFont) return nullptr;
  FontTables tables;
  if (!tables.Read(font)) return nullptr;
  // A font without layout is measured by its host font's scalable glyph source, or not at all.
  if (!tables.HasLayout() && !IsDeviceFont(font)) return nullptr;
  format.CacheFont(font, tables.codeTableOffset);
  codeTableOffset = tables.codeTableOffset;
  return font;
}

// Binary search, so the code table must be in ascending order. For codes 65, 66, 70 a search for
// 70 probes index 1, then index 2. In a one-byte table, codes above 255 cannot match.
u16 TextRenderer::FindGlyph(const FontTables& font, u16 code) {
  if (!font.codes || font.glyphCount == 0) return kNoGlyph;
  const u32 width = (font.flags & FontTables::kWideCodes) ? 2 : 1;
  s32 low = 0;
  s32 high = font.glyphCount - 1;
  while (low <= high) {
    const s32 middle = (low + high) / 2;
    const u8* at = font.codes + u32(middle) * width;
    const u16 found = width == 2 ? static_cast<u16>(ReadLE(at, 2)) : at[0];
    if (found == code) return static_cast<u16>(middle);
    if (found < code)
      low = middle + 1;
    else
      high = middle - 1;
  }
  return kNoGlyph;
}

// Returns one index per cell in a new MemAlloc block that the caller must release, or null on
// empty input, an unusable font or failed allocation. Cells without a glyph stay kNoGlyph; the
// fallback glyph is not put in here.
u16* TextRenderer::MapGlyphs(CharFormat& format, const TextCell* cells, u32 count) {
  if (!count || !cells) return nullptr;
  u32 offset = 0;
  FontTables tables;
  if (!tables.Read(ResolveFont(format, offset))) return nullptr;
  auto* glyphs = static_cast<u16*>(MemAlloc(nullptr, nullptr, count * 2, 0, 0));
  if (!glyphs) return nullptr;
  for (u32 i = 0; i < count; ++i) glyphs[i] = FindGlyph(tables, cells[i].code);
  return glyphs;
}

HostFont* TextRenderer::HostFontOf(const Character* font) {
  return font ? dynamic_cast<HostFont*>(font->hostFont) : nullptr;
}

bool TextRenderer::IsDeviceFont(const Character* font) {
  HostFont* host = HostFontOf(font);
  return host && HostApi::IsFontScalable(nullptr, host);
}

// The host supplies a replacement code, which still has to exist in this font's own code table;
// otherwise the result is kNoGlyph and callers skip the cell.
u16 TextRenderer::FallbackGlyph(const Character* font, const FontTables& tables) const {
  u16 code = 0;
  if (!HostApi::GetFontReplacementCode(HostFontOf(font), code)) return kNoGlyph;
  return FindGlyph(tables, code);
}

// The host answers in pixels at the field's display scale. The result is in twips but still
// scaled, so callers that need field units must divide by the scale.
u16 TextRenderer::DeviceAdvance(const Character* font, u16 code) const {
  const s32 size = GetSize() < 0 ? -GetSize() : GetSize();
  const u32 pixels = HostApi::GetGlyphAdvance(m_RunHost, HostFontOf(font), static_cast<u32>(size),
                                              m_Field.displayScale, code);
  return static_cast<u16>(pixels * 20);
}

// ---- measuring ----

void TextRenderer::GetMetrics(s32& ascent, s32& descent, s32& mid) {
  if (m_Mode == kHostMode) {
    HostMetrics(ascent, descent, mid);
    return;
  }
  ascent = descent = mid = 0;
  u32 offset = 0;
  const Character* font = ResolveCurrentFont(offset);
  FontTables tables;
  if (!tables.Read(font)) return;
  const s32 size = GetSize() < 0 ? -GetSize() : GetSize();
  if (IsDeviceFont(font)) {
    const f32 scale = m_Field.displayScale > 0 ? m_Field.displayScale : 1.0f;
    s16 hostAscent = 0, hostDescent = 0;
    HostApi::GetFontLineMetrics(m_RunHost, HostFontOf(font), static_cast<u32>(size), scale, hostAscent, hostDescent);
    // Dividing by the scale returns the host's value to field units, and adding 0.5 rounds it: 31
    // at scale 2 gives 16.
    ascent = s32(f32(hostAscent) / scale + 0.5f);
    descent = s32(f32(hostDescent) / scale + 0.5f);
    mid = (ascent + descent) >> 1;
    return;
  }
  // Font units are 1024 to the em: ascent 800 at size 240 gives 187. A fine font stores the same
  // ascent as 16000, which gives 3750 here and 187 after the division by 20.
  ascent = s32((s64(tables.Ascent()) * size) / 1024);
  descent = s32((s64(tables.Descent()) * size) / 1024);
  if (tables.fine) {
    ascent = s32(f64(ascent) / 20.0);
    descent = s32(f64(descent) / 20.0);
  }
  mid = (ascent + descent) >> 1;
}

void TextRenderer::MeasureRun(const TextCell* cells, u32 count, s32 extraSpacingPixels, s32& width) {
  if (m_Mode == kHostMode) {
    width = HostMeasure(cells, count);
    return;
  }
  u32 offset = 0;
  const Character* font = ResolveCurrentFont(offset);
  FontTables tables;
  // The format's own letter spacing, in twips, takes precedence; the caller's extra pixels count
  // only when it is zero.
  const s32 spacing = GetLetterSpacing() ? GetLetterSpacing() : extraSpacingPixels * 20;
  // This condition also fills the tables for the embedded path below, so the Read must stay ahead
  // of the device test even when the font turns out not to be a device font.
  if (cells && count && tables.Read(font) && IsDeviceFont(font)) {
    // The host's advances at the field's display scale, the sum mapped back through it.
    const f32 scale = m_Field.displayScale > 0 ? m_Field.displayScale : 1.0f;
    for (u32 i = 0; i < count; ++i) {
      if (cells[i].code == 10 || cells[i].code == 13) continue;
      u16 a = DeviceAdvance(font, cells[i].code);
      if (i + 1 < count) a = static_cast<u16>(a + spacing);
      if (tables.SmallText()) a = static_cast<u16>((u32(a) + 19) / 20 * 20);
      width += a;
    }
    width = s32(f32(width) / scale + 0.5f);
    return;
  }
  width = 0;
  if (!cells || !count || !tables.data) return;
  const u16 fallback = FallbackGlyph(font, tables);
  for (u32 i = 0; i < count; ++i) {
    u16 glyph = FindGlyph(tables, cells[i].code);
    if (glyph == kNoGlyph) glyph = fallback;
    if (glyph == kNoGlyph) continue;  // neither advance nor spacing
    u16 a = GlyphAdvance(tables, glyph);
    // Spacing goes between cells, so the last one gets none.
    if (i + 1 < count) a = static_cast<u16>(a + spacing);
    // SmallText advances round up to whole pixels: 181 twips become 200, while 180 stay 180.
    if (tables.SmallText()) a = static_cast<u16>((u32(a) + 19) / 20 * 20);
    width += a;
  }
}

// Scales font units to twips: an advance of 512 at size 240 gives 120, or 6 pixels. The sign of
// the size is ignored.
u16 TextRenderer::GlyphAdvance(const FontTables& tables, u16 glyph) const {
  const s32 size = GetSize() < 0 ? -GetSize() : GetSize();
  u16 a = static_cast<u16>((s32(tables.Advance(glyph)) * size) >> 10);
  if (tables.fine) a = static_cast<u16>(a / 20);
  return a;
}

// ---- boxes ----

void TextRenderer::DrawBox(s32 x1, s32 y1, s32 x2, s32 y2, u32 borderColour, u32 backgroundColour, bool border,
                           bool background) {
  if (m_Mode == kGlyphMode) {
    if (background) {
      SpanFill* style = GetSolidStyle(backgroundColour);
      EdgeBuilder* fills = GetFillBuilder();
      if (style && fills) AddRectEdges(Rect::FromCorners(x1, y1, x2, y2), m_Field.matrix, style->id, *fills);
    }
    if (border) {
      DrawLine(x1, y1, x2, y1, borderColour, true);
      DrawLine(x2, y1, x2, y2, borderColour, true);
      DrawLine(x2, y2, x1, y2, borderColour, true);
      DrawLine(x1, y2, x1, y1, borderColour, true);
    }
    return;
  }
  if (m_Mode != kHostMode) return;
  if (background) HostFillRect(x1, y1, x2, y2, backgroundColour);
  if (!border) return;
  DrawLine(x1, y1, x2, y1, borderColour, true);
  DrawLine(x1, y2, x2, y2, borderColour, true);
  // The sides stop one unit short of the top and bottom lines, which already cover the corners. A
  // box less than 2 units high has no room for them: with y1 0 and y2 1 the test is 0 >= 1.
  if (y2 - 1 >= y1 + 1) {
    DrawLine(x1, y1 + 1, x1, y2 - 1, borderColour, true);
    DrawLine(x2, y1 + 1, x2, y2 - 1, borderColour, true);
  }
}

void TextRenderer::FillRect(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour) {
  if (m_Mode == kHostMode) HostFillRect(x1, y1, x2, y2, colour);
}

// ---- drawing (glyph mode) ----

namespace {

constexpr u16 kRunLineFeed = 10;

bool CombiningMark(u16 code) { return code >= 0x064B && code <= 0x065F; }

// Twips to the host run's quarter pixels: times 0.2 as a 16.16 product.
s32 QuarterPixels(s32 twips) { return static_cast<s32>((s64(twips) * 0x3333) >> 16); }

s32 RoundToPixel(s32 twips) {
  // Adding 20 before the second modulo keeps the remainder positive for negative input: -13 leaves
  // 7 and rounds to -20. Halves go up, so 30 becomes 40 and -10 becomes 0.
  const s32 rest = ((twips % 20) + 20) % 20;
  return twips - rest + (rest >= 10 ? 20 : 0);
}

}  // namespace

void TextRenderer::ReportError(s32 code) const {
  DisplayList* list = m_Field.movie ? m_Field.movie->GetDisplayList() : nullptr;
  if (list && list->Services()) list->Services()->ReportError(code);
}

EdgeBuilder* TextRenderer::GetFillBuilder() {
  if (m_FillBuilder) return m_FillBuilder;
  m_FillBuilder = new EdgeBuilder(nullptr, nullptr);
  // Underlines are stroked here too, at least one device pixel wide.
  m_FillBuilder->subpixel = m_FillBuilder->minimumWidth = static_cast<u8>(SubpixelFactor());
  return m_FillBuilder;
}

EdgeBuilder* TextRenderer::GetLineBuilder() {
  if (m_LineBuilder) return m_LineBuilder;
  m_LineBuilder = new EdgeBuilder(nullptr, nullptr);
  // Lines are at least one device pixel wide at the movie's subpixel factor.
  m_LineBuilder->subpixel = m_LineBuilder->minimumWidth = static_cast<u8>(SubpixelFactor());
  return m_LineBuilder;
}

u32 TextRenderer::SubpixelFactor() const {
  const DisplayList* list = m_Field.movie ? m_Field.movie->GetDisplayList() : nullptr;
  const u32 factor = list ? list->SubpixelFactor() : 1;
  return factor ? factor : 1;
}

// Edges not yet taken are freed before their builder is deleted. Clearing the pointer lets the
// next Get call make a fresh builder.
void TextRenderer::ReleaseBuilders() {
  for (EdgeBuilder** builder : {&m_FillBuilder, &m_LineBuilder}) {
    if (!*builder) continue;
    EdgeBuilder::FreeEdges((*builder)->TakeEdges());
    delete *builder;
    *builder = nullptr;
  }
}

// Taking edges never creates a builder; null here can mean that nothing has been drawn.
Edge* TextRenderer::TakeFillEdges() { return m_FillBuilder ? m_FillBuilder->TakeEdges() : nullptr; }
Edge* TextRenderer::TakeLineEdges() { return m_LineBuilder ? m_LineBuilder->TakeEdges() : nullptr; }

SpanFill* TextRenderer::GetSolidStyle(u32 colour, SpanFill** list) {
  if (!list) return nullptr;
  const u8 red = colour & 0xFF, green = colour >> 8 & 0xFF, blue = colour >> 16 & 0xFF, alpha = colour >> 24;
  // The colour has red in its lowest byte and alpha in its highest. 0x80FF4020 packs to low
  // 0x004000FF and high 0x00800020, the layout compared against existing fills.
  const WidePixel wanted = {u32(green) << 16 | blue, u32(alpha) << 16 | red};
  u32 largest = 0;
  for (SpanFill* fill = *list; fill; fill = fill->next) {
    const bool same = fill->color.low == wanted.low && fill->color.high == wanted.high;
    if (fill->GetKind() == SpanFill::kSolid && same) return fill;
    if (fill->id > largest) largest = fill->id;
  }
  // While masking, only a style already in the list can be used; no new one is added, so callers
  // must accept null.
  if (m_Field.masking) return nullptr;
  // One above the highest id in the list, which the full walk has established because no match
  // ended it early.
  u32 index = largest + 1;
  return CreateColorFill(*list, red, green, blue, alpha, index);
}

void TextRenderer::DrawRun(const Rect& clip, s32 x, s32 y, const TextCell* cells, u32 count, u32 colour,
                           s32 extraSpacingPixels, u8 direction, const Matrix* transform) {
  if (!cells || !count || (count == 1 && cells[0].code == kRunLineFeed)) return;
  if (m_Mode == kHostMode) {
    ApplyFormat();
    return;
  }
  if (m_Mode != kGlyphMode || !m_Field.movie) return;
  u32 codeTableOffset = 0;
  const Character* font = ResolveCurrentFont(codeTableOffset);
  FontTables tables;
  if (!tables.Read(font)) return;
  const bool device = IsDeviceFont(font);
  const s32 size = GetSize() < 0 ? -GetSize() : GetSize();
  // Outlines of embedded fonts; device fonts are drawn only by the host.
  SpanFill* style = device ? nullptr : GetSolidStyle(colour);
  EdgeBuilder* builder = style ? GetFillBuilder() : nullptr;
  HostFont* hostFont = HostFontOf(font);
  HostTextRun* run = nullptr;
  if (hostFont && m_RunResource) {
    // Spaces take no glyph in the run.
    u32 glyphs = count;
    for (u32 i = 0; i < count; ++i)
      if (cells[i].code == 0x20 || cells[i].code == 0xA0) --glyphs;
    run = HostApi::CreateTextRun(m_RunHost, m_RunResource, hostFont, static_cast<u32>(size), colour & 0xFF,
                                 colour >> 8 & 0xFF, colour >> 16 & 0xFF, 255, glyphs);
    // The cache entry is registered once it owns a host run; the IsCached test keeps later runs of
    // the same entry from adding it again.
    if (run && m_RunEntry && !m_RunEntry->IsCached() && m_RunEntry->Cache()) {
      m_RunEntry->memoryKinds |= RenderCacheEntry::kHostResource;
      m_RunEntry->Cache()->Add(m_RunEntry);
    }
  }
  if (!builder && !run) return;
  if (tables.SmallText()) {
    x = RoundToPixel(x);
    y = RoundToPixel(y);
  }
  // The run's cells start below the line's top: the layout's ascent above the baseline
  // (DefineFont3 units are 20 times finer); device glyphs sit on the baseline.
  s32 ascent = device ? 0 : s32((s64(tables.Ascent()) * size) >> 10);
  if (tables.fine) ascent /= 20;
  const Matrix& field = m_Field.matrix;
  // Glyphs outside the clip can be skipped before drawing only when the clip stays an
  // upright rectangle under the matrix.
  const bool cull = !transform && !field.b && !field.c && field.a > 0 && field.d > 0;
  const bool rightToLeft = direction == 1;
  // SmallText glyphs start on whole device pixels when pixels are sampled finer.
  const u32 subpixel = SubpixelFactor();
  const bool snap = tables.SmallText() && subpixel >= 2;
  const s32 k = static_cast<s32>(subpixel / 2);
  const u16 fallback = FallbackGlyph(font, tables);
  const s32 spacing = GetLetterSpacing() ? GetLetterSpacing() : extraSpacingPixels * 20;
  s32 pen = x;
  s32 previous = x;
  for (u32 i = 0; i < count; ++i) {
    u16 code = cells[i].code;
    if (rightToLeft) code = MirrorBracket(code);
    // Device fonts do not need an index, so 0 merely stands in to get past the kNoGlyph test
    // below.
    u16 glyph = device ? 0 : FindGlyph(tables, code);
    if (glyph == kNoGlyph) glyph = fallback;
    // A cell without a glyph moves the pen by neither advance nor spacing, in step with
    // MeasureRun.
    if (glyph == kNoGlyph) continue;
    const s32 advance = device ? DeviceAdvance(font, code) : GlyphAdvance(tables, glyph);
    s32 at = pen;
    // Right to left, x is the run's right edge and the pen moves before placing. From 1000 with
    // advances 100 and 80 and spacing 20, glyphs land at 900 and 800. A combining mark reuses the
    // previous position and takes no advance.
    if (rightToLeft) {
      if (i > 0) pen -= spacing;
      if (CombiningMark(code)) {
        at = previous;
      } else {
        pen -= advance;
        at = pen;
      }
    }
    previous = at;
    // Culling skips only the drawing; the pen still moves, so later glyphs keep their places.
    const bool outside = cull && (at + advance < clip.xmin || at > clip.xmax);
    if (!outside) {
      Matrix outline;
      outline.a = outline.d = size * 64;  // the 1024-unit em to |size| twips
      outline.tx = at;
      outline.ty = y;
      Matrix world;
      // Order matters: glyph units go to the field's space first, then through its matrix, then
      // through the optional transform.
      Matrix::Concat(outline, field, world);
      if (transform) Matrix::Concat(Matrix(world), *transform, world);
      if (run && code != 0x20 && code != 0xA0) {
        Matrix top;
        top.tx = at;
        top.ty = y - ascent;
        Matrix cell;
        Matrix::Concat(top, field, cell);
        if (transform) Matrix::Concat(Matrix(cell), *transform, cell);
        s32 qx = QuarterPixels(cell.tx);
        // Rounds to a multiple of 2 to the power k: with a subpixel factor of 4, k is 2 and 19
        // quarter pixels become 20, a whole pixel. A factor of 1 leaves the value unchanged.
        if (!device) qx = ((qx + k) >> k) << k;
        HostApi::AddGlyph(m_RunHost, run, cells[i].code, qx, QuarterPixels(cell.ty));
      }
      if (snap) world.tx = ((world.tx + k) >> k) << k;
      // A bad glyph ends the loop, but the host run built so far is still laid out below.
      if (builder && AddGlyphEdges(*font, glyph, world, style->id, *builder) == GlyphEdges::kBadGlyph) {
        ReportError(3);
        break;
      }
    }
    if (!rightToLeft) pen += advance + (i + 1 < count ? spacing : 0);
  }
  if (!run) return;
  // The clip's x limits through the field's matrix, in quarter pixels.
  Matrix left, right;
  left.tx = clip.xmin;
  right.tx = clip.xmax;
  Matrix::Concat(Matrix(left), field, left);
  Matrix::Concat(Matrix(right), field, right);
  HostApi::LayoutTextRun(m_RunHost, run, QuarterPixels(left.tx), QuarterPixels(right.tx), m_ClipRuns);
}

}  // namespace Wisp
