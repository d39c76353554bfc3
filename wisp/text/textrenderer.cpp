#include "wisp/text/textrenderer.h"

#include "wisp/core/movieclip.h"
#include "wisp/runtime/heap.h"
#include "wisp/text/textformats.h"

namespace Wisp {

namespace {

constexpr u32 kMaxAliasHops = 16;
constexpr u16 kDefineFont3 = 75;

u32 ReadLE(const u8* p, u32 width) { return width == 4 ? p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24 : p[0] | p[1] << 8; }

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
  const u64 count = font->glyphCount;
  const u64 size = font->length;
  // The offset table and the CodeTableOffset after it.
  if ((count + 1) * offsetWidth > size) return false;
  const u32 codeTable = ReadLE(font->data + count * offsetWidth, offsetWidth);
  if (u64(codeTable) + count * codeWidth > size) return false;
  const bool layout = font->fontFlags & kHasLayout;
  if (layout && u64(codeTable) + count * codeWidth + 6 + count * 2 > size) return false;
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
  if (m_Passes++) return;
  if (m_Field.embedFonts) {
    m_Mode = kGlyphMode;
  } else {
    m_Mode = kHostMode;
    HostBegin(target);
  }
}

bool TextRenderer::EndCount() {
  if (m_Passes) --m_Passes;
  return m_Passes == 0;
}

// ---- fonts ----

const Character* TextRenderer::ResolveFont(CharFormat& format, u32& codeTableOffset) {
  MovieClip* movie = m_Field.movie;
  if (!movie) return nullptr;
  if (const void* cached = format.CachedFont()) {
    codeTableOffset = format.CachedCodeTableOffset();
    return static_cast<const Character*>(cached);
  }
  const char* name = format.FontName().CStr();
  const Character* font = FollowAliases(movie->FindExport(name));
  if (!font) font = movie->FindFont(name, format.LookupStyle());
  if (!font || font->kind != Character::kFont) return nullptr;
  FontTables tables;
  if (!tables.Read(font)) return nullptr;
  // A font without layout would be measured by its host font's scalable glyph source;
  // movie fonts carry no host font here, so it does not resolve.
  if (!tables.HasLayout()) return nullptr;
  format.CacheFont(font, tables.codeTableOffset);
  codeTableOffset = tables.codeTableOffset;
  return font;
}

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

bool TextRenderer::CurrentFont(FontTables& tables) {
  u32 offset = 0;
  return tables.Read(ResolveCurrentFont(offset));
}

u16 TextRenderer::FallbackGlyph(const FontTables&) const { return kNoGlyph; }

// ---- measuring ----

void TextRenderer::GetMetrics(s32& ascent, s32& descent, s32& mid) {
  if (m_Mode == kHostMode) {
    HostMetrics(ascent, descent, mid);
    return;
  }
  ascent = descent = mid = 0;
  FontTables tables;
  if (!CurrentFont(tables)) return;
  const s32 size = GetSize() < 0 ? -GetSize() : GetSize();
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
  width = 0;
  FontTables tables;
  if (!cells || !count || !CurrentFont(tables)) return;
  const u16 fallback = FallbackGlyph(tables);
  const s32 size = GetSize() < 0 ? -GetSize() : GetSize();
  const s32 spacing = GetLetterSpacing() ? GetLetterSpacing() : extraSpacingPixels * 20;
  for (u32 i = 0; i < count; ++i) {
    u16 glyph = FindGlyph(tables, cells[i].code);
    if (glyph == kNoGlyph) glyph = fallback;
    if (glyph == kNoGlyph) continue;  // neither advance nor spacing
    u16 a = static_cast<u16>((s32(tables.Advance(glyph)) * size) >> 10);
    if (tables.fine) a = static_cast<u16>(a / 20);
    if (i + 1 < count) a = static_cast<u16>(a + spacing);
    if (tables.SmallText()) a = static_cast<u16>((u32(a) + 19) / 20 * 20);
    width += a;
  }
}

// ---- boxes ----

void TextRenderer::DrawBox(s32 x1, s32 y1, s32 x2, s32 y2, u32 borderColour, u32 backgroundColour, bool border,
                           bool background) {
  if (m_Mode != kHostMode) return;
  if (background) HostFillRect(x1, y1, x2, y2, backgroundColour);
  if (!border) return;
  DrawLine(x1, y1, x2, y1, borderColour, true);
  DrawLine(x1, y2, x2, y2, borderColour, true);
  if (y2 - 1 >= y1 + 1) {
    DrawLine(x1, y1 + 1, x1, y2 - 1, borderColour, true);
    DrawLine(x2, y1 + 1, x2, y2 - 1, borderColour, true);
  }
}

void TextRenderer::FillRect(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour) {
  if (m_Mode == kHostMode) HostFillRect(x1, y1, x2, y2, colour);
}

}  // namespace Wisp
