// Feeds arbitrary bytes to the UI player's text renderer as a movie font: the first byte
// picks DefineFont2 (even) or DefineFont3 (odd), the rest is the tag's body after its id.
// The font is looked up by its name and style, its tables checked, and a run of every code
// in its code table (and a few it lacks) measured with letter spacing, with its metrics,
// then drawn as glyph outlines left to right and right to left into the renderer's edge
// builders, with a box. With QEX_FUZZ_SEEDS=<folder> set, three fonts (both tags, wide and
// narrow codes, with and without a layout) go there first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/display/renderdata.h"
#include "wisp/runtime/memory.h"
#include "wisp/text/fieldtextrenderer.h"

namespace {

std::vector<u8> Movie(u16 tag, const u8* body, u32 length) {
  Wisp::MovieWriter w;
  w.Begin(Wisp::Rect{0, 2000, 0, 2000}, 0x0C00, 1);
  w.OpenTag(tag, true);
  w.U16(1);
  w.Bytes(body, length);
  w.CloseTag();
  w.OpenTag(1, false);
  w.CloseTag();
  return w.Finish();
}

// A font body: flags, language, name, glyph count, 16-bit offsets, the CodeTableOffset,
// one-byte shapes, 16-bit codes, then the layout.
std::vector<u8> FontBody(u8 flags, const std::vector<u16>& codes, bool layout) {
  std::vector<u8> b = {static_cast<u8>(flags | 0x04 | (layout ? 0x80 : 0)), 1, 4, 'S', 'a', 'n', 's'};
  auto u16_ = [&](u32 v) {
    b.push_back(static_cast<u8>(v));
    b.push_back(static_cast<u8>(v >> 8));
  };
  const u32 count = static_cast<u32>(codes.size());
  u16_(count);
  for (u32 i = 0; i <= count; ++i) u16_((count + 1) * 2 + i);
  for (u32 i = 0; i < count; ++i) b.push_back(0);
  for (u16 c : codes) u16_(c);
  if (layout) {
    u16_(900), u16_(200), u16_(0);
    for (u32 i = 0; i < count; ++i) u16_(400 + i * 100);
  }
  return b;
}

void WriteSeeds(const char* folder) {
  std::vector<std::vector<u8>> seeds;
  const struct {
    u8 kind;
    u8 flags;
    std::vector<u16> codes;
    bool layout;
  } fonts[] = {{0, 0x00, {'A', 'B', 0x2014}, true}, {1, 0x20, {'A'}, true}, {0, 0x01, {}, false}};
  for (const auto& f : fonts) {
    std::vector<u8> seed = FontBody(f.flags, f.codes, f.layout);
    seed.insert(seed.begin(), f.kind);
    seeds.push_back(std::move(seed));
  }
  wispfuzz::WriteSeedFiles(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 1 || size > 1 << 16) return 0;
  const std::vector<u8> movie = Movie((data[0] & 1) ? 75 : 48, data + 1, static_cast<u32>(size - 1));
  Wisp::MovieClip clip;
  if (!clip.LoadFromMemory(movie.data(), static_cast<u32>(movie.size()), 0)) return 0;
  while (clip.ProcessTag() == 0) {
  }
  const Wisp::Character* font = clip.FindCharacter(1);
  if (!font || font->fontKey.empty()) return 0;

  Wisp::Context context;
  Wisp::FieldTextRenderer renderer(&context);
  Wisp::SpanFill* styles = nullptr;
  Wisp::SpanFill* lineStyles = nullptr;
  Wisp::FieldBinding field;
  field.movie = &clip;
  field.embedFonts = true;
  field.styles = &styles;
  field.lineStyles = &lineStyles;
  renderer.SetField(field);
  renderer.Begin(nullptr);
  renderer.Format().Reset(font->fontKey.c_str() + 1, -240, static_cast<u8>(font->fontKey[0]) & 0x43, 0xFF000000u);
  renderer.Format().SetLetterSpacing(20);
  renderer.ApplyFormat();

  std::vector<Wisp::TextCell> cells;
  Wisp::FontTables tables;
  if (tables.Read(font)) {
    const u32 width = (tables.flags & Wisp::FontTables::kWideCodes) ? 2 : 1;
    for (u32 i = 0; i < tables.glyphCount && i < 256; ++i) {
      const u8* code = tables.codes + i * width;
      cells.push_back({static_cast<u16>(width == 2 ? code[0] | code[1] << 8 : code[0]), 0, 0, 0});
    }
  }
  for (u16 code : {0, 10, 0x20, 0xFFFF}) cells.push_back({code, 0, 0, 0});
  s32 measured = 0;
  renderer.MeasureRun(cells.data(), static_cast<u32>(cells.size()), 1, measured);
  u16* glyphs = renderer.MapGlyphs(renderer.Format(), cells.data(), static_cast<u32>(cells.size()));
  if (glyphs) {
    for (u32 i = 0; i < cells.size(); ++i)
      if (glyphs[i] != 0xFFFF && glyphs[i] >= tables.glyphCount) __builtin_trap();
    Wisp::MemFree(glyphs);
  }
  const Wisp::Rect area{-20000, 20000, -20000, 20000};
  Wisp::Matrix turned;
  turned.b = 0x8000;
  renderer.DrawRun(area, 100, 400, cells.data(), static_cast<u32>(cells.size()), 0xFF0000FFu, 1, 0, nullptr);
  renderer.DrawRun(area, 4000, 400, cells.data(), static_cast<u32>(cells.size()), 0x800000FFu, 0, 1, &turned);
  renderer.DrawBox(0, 0, 2000, 600, 0xFF00FF00u, 0xFFFFFFFFu, true, true);
  renderer.HostEnd();
  Wisp::FreeFills(styles);
  Wisp::FreeFills(lineStyles);
  return 0;
}
