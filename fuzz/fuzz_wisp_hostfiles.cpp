// Feeds arbitrary bytes to the UI player's host file parsers: the first byte picks a host
// font file (even) or an image-atlas index (odd), the rest is the file. Parsed fonts are
// looked up by code, parsed atlases by name. With QEX_FUZZ_SEEDS=<folder> set, the pack
// tool's host font and atlas writers put their files there first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/wisp_fuzzhooks.h"
#include "tools/pack/hostfilesource.h"
#include "wisp/api/hostfiles.h"

namespace {

void WriteSeeds(const char* folder) {
  const std::vector<std::pair<char, std::string>> sources = {
      {0, "hostfont\nversion 9\nsize 16\ndata kept\npage a.png\npage b.png\n"
          "glyph 65 0 0 0 0.5 0.5 3 2 8 12\nglyph 66 1 0.5 0 1 0.5 2 2 8 12\nflag 1\nreplacement 1 63\n"},
      {0, "hostfont\nversion 3\nsize 12\npage a.png\nglyph 66 0 0 0 1 1 2 2 4 4\nglyph 65 0 0 0 1 1 2 2 4 4\n"},
      {0, "hostfont\nversion 10\nsize 0\nfamily Sans 1\nreplacement 2 63\n"},
      {0, "hostfont\nversion 1\nsize 8\n"},
      {1, "atlas\nentry button 0 0 65536 0 0 65536 0 0\nentry icon 1 0 65536 0 0 65536 640 0\n"},
  };
  std::vector<std::vector<u8>> seeds;
  for (const auto& [kind, source] : sources) {
    std::vector<u8> bytes;
    std::string error;
    const bool written = kind ? pack::WriteAtlasIndex(source, "seed", bytes, &error)
                              : pack::WriteHostFont(source, "seed", bytes, &error);
    if (!written) continue;
    bytes.insert(bytes.begin(), static_cast<u8>(kind));
    seeds.push_back(std::move(bytes));
  }
  wispfuzz::WriteSeedFiles(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 1 || size > 1 << 16) return 0;
  const u8* file = data + 1;
  const u32 length = static_cast<u32>(size - 1);
  if ((data[0] & 1) == 0) {
    Wisp::HostFont font;
    if (font.Parse(file, length, nullptr) < 0) return 0;
    if (const auto* glyphs = dynamic_cast<const Wisp::AtlasFont*>(font.Source())) {
      for (u32 i = 1; i < glyphs->GlyphCount(); ++i)
        if (glyphs->GlyphAt(i - 1).code > glyphs->GlyphAt(i).code) __builtin_trap();
      for (u32 i = 0; i < glyphs->GlyphCount(); ++i) {
        const Wisp::AtlasGlyph& glyph = glyphs->GlyphAt(i);
        if (glyph.page >= glyphs->PageCount() || glyph.width < 0 || glyph.height < 0) __builtin_trap();
        const Wisp::AtlasGlyph* found = glyphs->Glyph(glyph.code);
        if (!found || found->code != glyph.code) __builtin_trap();
      }
    }
    return 0;
  }
  Wisp::ImageAtlas atlas{Wisp::HostResource::Key()};
  if (atlas.Parse(file, length) < 0) return 0;
  for (u32 i = 0; i < atlas.Entries().Count(); ++i) {
    const char* name = atlas.Entries()[i].name.Data();
    if (!Wisp::FindNamedEntry(name ? name : "", atlas.Entries())) __builtin_trap();
  }
  return 0;
}
