/*
 * Renders text into a new texture from the glyphs of a font texture and hands it to the projector
 * service. AddTextProjector measures the text, picks a texture size, draws into the levels that
 * are large enough and passes the descriptor on. MeasureText and DrawTextLines walk the lines the
 * same way, with the same tab and line spacing rules, and must stay in step or the text will not
 * fit its block. The other entry points pass their call to the service and do nothing without one.
 */
#include "contrib/rx3/sources/visuals/rx3_textprojector.h"

#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/textures/rx3_font.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/loa/interface.h"

COM_CLASS_RECORD(RX3_TextProjectorManager, "RX3_TextProjectorManager");

namespace {

// floor of an f32 product as a pixel count or position; unusable values give 0.
s32 RX3TextFloor(f32 value) {
  const f32 f = std::floor(value);
  // Keeps the cast within the range of s32. NaN fails both comparisons and so gives 0 as well.
  return (f >= -1048576.0f && f <= 1048576.0f) ? static_cast<s32>(f) : 0;
}

// Moves on even from a position that is already on a stop: if the stop were 32, x = 40 would give
// 64 and x = 64 would give 96.
u32 RX3TextNextTab(u32 x) {
  return (x + RX3_TextProjectorManager::kTabStop) / RX3_TextProjectorManager::kTabStop *
         RX3_TextProjectorManager::kTabStop;
}

// Calls visit(first, end) for each line from the last to the first. A line begins after
// each "\n" and at the first byte unless that byte is itself "\n".
template <class Visit>
void RX3TextLinesBackwards(const char* text, Visit&& visit) {
  // For "a\nb" the visits are "b", then "a". A trailing newline gives an empty line that is
  // visited first, and an empty string gives one empty line.
  const u32 length = static_cast<u32>(std::strlen(text));
  u32 end = length;
  for (;;) {
    u32 start = end;
    while (start > 0 && text[start - 1] != '\n') --start;
    if (start == 0 && length > 0 && text[0] == '\n') return;
    visit(text + start, text + end);
    if (start == 0) return;
    // Lands on the newline itself, which leaves it out of the line before.
    end = start - 1;
  }
}

// Clamping keeps an oversized measure large; a plain cast would turn 65537 into 1.
u16 RX3TextSaturate(u64 value) { return value > 0xFFFF ? 0xFFFF : static_cast<u16>(value); }

}  // namespace

RX3_TextProjectorManager::GlyphRect RX3_TextProjectorManager::GetLetterRect(const RX3_Texture* fontTexture,
                                                                            u8 code) {
  GlyphRect rect = {0, 0, 0, 0};
  const RX3_Font* font = fontTexture ? fontTexture->GetFont() : nullptr;
  if (!font) return rect;
  const RX3_Font::Letter& letter = font->at_Letters[code];
  const f32 w = static_cast<f32>(fontTexture->GetWidth()), h = static_cast<f32>(fontTexture->GetHeight());
  rect.x0 = RX3TextFloor(letter.u[0] * w);
  rect.y0 = RX3TextFloor(letter.v[0] * h);
  // The width is the floor of the scaled difference, not a difference of floors: u from 0.1 to
  // 0.15 on 256 texels starts at 25 and is 12 wide. A reversed or unusable extent ends up as 0
  // below.
  const s32 advance = RX3TextFloor((letter.u[1] - letter.u[0]) * w);
  const s32 height = RX3TextFloor((letter.v[1] - letter.v[0]) * h);
  rect.width = advance > 0 ? static_cast<u32>(advance) : 0;
  rect.height = height > 0 ? static_cast<u32>(height) : 0;
  return rect;
}

RX3_TextProjectorManager::TextSize RX3_TextProjectorManager::MeasureText(const char* text,
                                                                         const RX3_Texture* fontTexture) {
  // The width is that of the widest line; the height adds up each line's tallest glyph plus the
  // spacing. An empty line therefore adds the spacing alone, and empty text still has that height.
  u64 width = 0, height = 0;
  if (!text) text = "";
  RX3TextLinesBackwards(text, [&](const char* p, const char* end) {
    u64 x = 0;
    u32 lineHeight = 0;
    for (; p < end; ++p) {
      if (*p == '\t') {
        // The same rule as RX3TextNextTab, worked out in 64 bits to suit the wide sums here.
        x = (x + kTabStop) / kTabStop * kTabStop;
        continue;
      }
      const GlyphRect glyph = GetLetterRect(fontTexture, static_cast<u8>(*p));
      x += glyph.width;
      if (glyph.height > lineHeight) lineHeight = glyph.height;
    }
    if (x > width) width = x;
    height += lineHeight + kLineSpacing;
  });
  return {RX3TextSaturate(width), RX3TextSaturate(height)};
}

// Clips against the block and against the font texture. The rectangle is returned whole even when
// pixels are cut off or no font pixels are given, so the caller's pen still advances by the full
// glyph width.
RX3_TextProjectorManager::GlyphRect RX3_TextProjectorManager::DrawGlyph(const RX3_TextBlock& block, u32 x, u32 y,
                                                                        const u32* fontPixels, u32 fontPitch,
                                                                        u8 code, const RX3_Texture* fontTexture,
                                                                        u32 colour) {
  const GlyphRect glyph = GetLetterRect(fontTexture, code);
  if (!fontPixels || !fontTexture) return glyph;
  const s64 fontWidth = fontTexture->GetWidth(), fontHeight = fontTexture->GetHeight();
  const u32 alpha = colour >> 24, rgb = colour & 0x00FFFFFFu;
  for (u32 j = 0; j < glyph.height && y + j < block.height; ++j) {
    // Signed 64-bit, so that a negative glyph origin is skipped by the test below instead of
    // wrapping to a huge row.
    const s64 v = static_cast<s64>(glyph.y0) + j;
    if (v < 0 || v >= fontHeight) continue;
    const u32* source = fontPixels + static_cast<u64>(v) * fontPitch;
    u32* row = block.pixels + static_cast<u64>(y + j) * block.pitch;
    for (u32 i = 0; i < glyph.width && x + i < block.width; ++i) {
      const s64 u = static_cast<s64>(glyph.x0) + i;
      if (u < 0 || u >= fontWidth) continue;
      const u32 a = source[u] >> 24;  // the texel's fourth byte
      // Scales the texel's alpha by the colour's: 128 and 128 give 16384 / 255 = 64. Empty texels
      // leave the block as it is; others overwrite the pixel without blending, and the font's own
      // colour is not used.
      if (a) row[x + i] = ((a * alpha) / 255u) << 24 | rgb;
    }
  }
  return glyph;
}

void RX3_TextProjectorManager::DrawTextLines(const RX3_TextBlock& block, const char* text, RX3_Texture* fontTexture,
                                             u32 colour) {
  if (!text || !fontTexture) return;
  // Lines arrive last to first, so the last line of the text takes the lowest rows of the block.
  u64 row = 0;
  RX3TextLinesBackwards(text, [&](const char* p, const char* end) {
    u32 lineHeight = 0;
    void* data = nullptr;
    u32 pitch = 0;
    // The row test also makes the narrowing of row to 32 bits below lossless. Empty lines and
    // lines past the block never lock the font, and Unlock is reached only after a Lock that
    // succeeded.
    if (row < block.height && p < end && fontTexture->Lock(&data, &pitch, 0, 0, 0)) {
      // Rows of the locked level are pitch bytes apart (at least a row of Wf texels).
      const u32 fontPitch = pitch / 4 >= fontTexture->GetWidth() ? pitch / 4 : fontTexture->GetWidth();
      u32 x = 0;
      for (; p < end; ++p) {
        if (*p == '\t') {
          x = RX3TextNextTab(x);
          continue;
        }
        const GlyphRect glyph = DrawGlyph(block, x, static_cast<u32>(row), static_cast<const u32*>(data), fontPitch,
                                          static_cast<u8>(*p), fontTexture, colour);
        x += glyph.width;
        if (glyph.height > lineHeight) lineHeight = glyph.height;
      }
      fontTexture->Unlock();
    }
    row += lineHeight + kLineSpacing;
  });
}

// Answers -1 when something it needs is absent or the text is too large; otherwise the result is
// the service's own.
s32 RX3_TextProjectorManager::AddTextProjector(RX3_TextProjRequest* request) {
  if (!request) return -1;
  RX3_ProjectorService* service = RX3_ProjectorService::Get();
  loa::Interface* loader = loa::GetInterface();
  auto* fontTexture =
      loader ? static_cast<RX3_Texture*>(loader->ObjectOf(request->descriptor.textureKey)) : nullptr;
  // Without a renderer nothing could take the texture: none is made.
  if (!service || !RX3_Renderer::Get() || !fontTexture || !fontTexture->GetFont()) return -1;
  const char* text = request->text ? request->text : "";
  const TextSize size = MeasureText(text, fontTexture);
  u32 width = kMinSide, height = kMinSide;
  while (width < size.width && width <= kMaxSide / 2) width *= 2;
  while (height < size.height && height <= kMaxSide / 2) height *= 2;
  // The doubling stops at the size limit, so text that is still larger is turned away here, before
  // a texture is made.
  if (size.width > width || size.height > height) return -1;

  auto* texture = new RX3_Texture();
  texture->SetFlags(RX3_kTexNoLoaderRelease);
  texture->SetSize(static_cast<u16>(width), static_cast<u16>(height));
  texture->SetMipMode(1);
  texture->SetFormat(0);
  texture->SetUsage(1, 2);
  texture->CreateSourceImage(0);
  // Fits the projected height to the texture's shape: 256 by 64 scales it by 0.25. This changes
  // the caller's request.
  request->descriptor.height *= static_cast<f32>(height) / static_cast<f32>(width);
  if (const RX3_SourceImage* image = texture->GetSourceImage(); image && image->levels) {
    for (u32 level = 0; level < image->levelCount; ++level) {
      const RX3_LevelEntry* entry = image->Entry(0, level);
      if (!entry->data) continue;
      std::memset(entry->data, 0, static_cast<size_t>(entry->width) * entry->height * 4);
      // Text is not scaled down for smaller levels; those that cannot hold it stay cleared to
      // zero.
      if (entry->width < size.width || entry->height < size.height) continue;
      // Centres the text: 100 by 20 in a 128 by 32 level gives left 14 and top 6, so the block
      // starts at pixel 6 * 128 + 14 = 782.
      const u32 left = (entry->width - size.width) / 2u, top = (entry->height - size.height) / 2u;
      const RX3_TextBlock block = {reinterpret_cast<u32*>(entry->data) + static_cast<u64>(top) * entry->width + left,
                                   entry->width, size.width, size.height};
      DrawTextLines(block, text, fontTexture, request->colour);
    }
  }
  request->descriptor.texture = texture;
  return service->AddProjector(request->descriptor);
}

void RX3_TextProjectorManager::RemoveProjector(s32 identifier, bool now) {
  if (RX3_ProjectorService* service = RX3_ProjectorService::Get()) service->RemoveProjector(identifier, now);
}

void RX3_TextProjectorManager::UpdateProjector(s32 identifier, const RX3_ProjDesc& descriptor) {
  if (RX3_ProjectorService* service = RX3_ProjectorService::Get()) service->UpdateProjector(identifier, descriptor);
}

void RX3_TextProjectorManager::SetParameterB(s32 identifier, f32 value) {
  u32 word;
  // The service takes the bit pattern of the float, not a converted number: 1.0 is passed as
  // 0x3F800000.
  std::memcpy(&word, &value, 4);
  if (RX3_ProjectorService* service = RX3_ProjectorService::Get()) service->SetParameterB(identifier, word);
}
