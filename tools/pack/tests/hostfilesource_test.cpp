/*
 * Writes host font, atlas index and key map descriptions to bytes and checks them. Fonts and
 * atlases are read back through the player's parser classes, which take their memory from hooks
 * that PlayerMemory installs for the length of the test; the key map is checked byte by byte. One
 * byte vector and one error string are reused from step to step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/memory/globalservices.h"
#include "tools/pack/hostfilesource.h"
#include "wisp/api/hostfiles.h"
#include "wisp/runtime/heap.h"

namespace pack {
namespace {

// The player's memory hooks over the engine allocator while a test parses.
class PlayerMemory {
 public:
  // The hooks are saved in the initialiser, before the body replaces them.
  PlayerMemory() : m_Saved(Wisp::g_HostHooks) {
    Wisp::g_HostHooks.allocate = [](u32 size, u32 alignment, Wisp::HeapOwner*, const u32*) {
      // Alignments below 8 are raised to 8, so a request for 4 gets 8. The block comes from the
      // aligned allocator and must go back through FreeAligned, as the free hook does.
      return mem::GetGlobalAllocator()->AllocateAlignedPlain(size, alignment < 8 ? 8 : alignment);
    };
    Wisp::g_HostHooks.free = [](void* block) { mem::GetGlobalAllocator()->FreeAligned(block); };
  }
  // Puts the earlier hooks back, so later tests in the same process do not run on these.
  ~PlayerMemory() { Wisp::g_HostHooks = m_Saved; }

 private:
  Wisp::HostHooks m_Saved;
};

TEST(PackHostFiles, FontAndAtlasDescriptionsReadBackThroughThePlayersParser) {
  // Declared before the parsed objects and so destroyed after them, which lets their memory go
  // back through the same hooks.
  PlayerMemory memory;
  const char font[] = R"(hostfont
version 8
size 16
skip 2
data kept
page glyphs.png
glyph 65 0 0 0 0.5 0.5 5 2 8 12
glyph 66 0 0.5 0 1 0.5 2 -1 8 12
flag 1
replacement 2 63
)";
  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(IsHostFontSource(font));
  ASSERT_TRUE(WriteHostFont(font, "menu.hfs", bytes, &error)) << error;
  Wisp::HostFont parsed;
  ASSERT_EQ(parsed.Parse(bytes.data(), static_cast<u32>(bytes.size()), nullptr), 0);
  EXPECT_EQ(parsed.Version(), 8);
  EXPECT_EQ(parsed.KeptLength(), 4u);
  EXPECT_EQ(parsed.Flag(), 1);
  u16 code = 0;
  EXPECT_FALSE(parsed.ReplacementCode(code)) << "marker 2 is read but declares nothing";
  // The cast gives null if the parser chose another kind of glyph source, for instance for a font
  // without a glyph table.
  const auto* glyphs = dynamic_cast<const Wisp::AtlasFont*>(parsed.Source());
  ASSERT_NE(glyphs, nullptr);
  ASSERT_EQ(glyphs->GlyphCount(), 2u);
  // The description gives 5 and -1; both come back less by the skip of 2, as 5 - 2 = 3 and -1 - 2
  // = -3.
  EXPECT_EQ(glyphs->Glyph(65)->x, 3);
  EXPECT_EQ(glyphs->Glyph(66)->y, -3);
  EXPECT_FLOAT_EQ(glyphs->Glyph(66)->ua, 0.5f);

  const char scalable[] = "hostfont\nversion 10\nsize 0\nfamily Sans 1\nreplacement 1 63\n";
  ASSERT_TRUE(WriteHostFont(scalable, "sans.hfs", bytes, &error)) << error;
  Wisp::HostFont device;
  ASSERT_EQ(device.Parse(bytes.data(), static_cast<u32>(bytes.size()), nullptr), 0);
  EXPECT_TRUE(device.Scalable());
  EXPECT_TRUE(device.ReplacementCode(code));
  EXPECT_EQ(code, 63);

  const char atlas[] = "atlas\nentry button 0 0 65536 0 0 65536 0 0\nentry icon 1 0 65536 0 0 65536 640 -20\n";
  ASSERT_TRUE(IsAtlasIndexSource(atlas));
  ASSERT_TRUE(WriteAtlasIndex(atlas, "menu.has", bytes, &error)) << error;
  Wisp::ImageAtlas index{Wisp::HostResource::Key()};
  ASSERT_EQ(index.Parse(bytes.data(), static_cast<u32>(bytes.size())), 0);
  // The entry was written as "icon", so the lookup must ignore case.
  const Wisp::AtlasEntry* icon = Wisp::FindNamedEntry("Icon", index.Entries());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->values[0], 1);
  // The matrix follows the entry's first value, so its items 4 and 5 are the last two numbers of
  // the line.
  EXPECT_EQ(icon->matrix[4], 640);
  EXPECT_EQ(icon->matrix[5], -20);

  // A key map: the zero header, the count, then each 260-byte name and its key.
  ASSERT_TRUE(IsKeyMapSource("keymap\nname Serif 0x00600020\n"));
  ASSERT_TRUE(WriteKeyMap("keymap\nname Serif 0x00600020\nname b 7\n", "names.hkm", bytes, &error)) << error;
  // 32 + 4 + 2 * 264 = 564 bytes: an entry is a 260-byte name and a 4-byte key, so the second name
  // starts at 36 + 264.
  ASSERT_EQ(bytes.size(), 32u + 4 + 2 * 264);
  EXPECT_EQ(bytes[32], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 36)), "Serif");
  EXPECT_EQ(bytes[36 + 260] | bytes[36 + 261] << 8 | bytes[36 + 262] << 16, 0x600020);
  EXPECT_EQ(bytes[36 + 264], 'b');

  // Mistakes name their line.
  const std::string longName = "keymap\nname " + std::string(260, 'n') + " 1\n";
  for (const char* bad : {"hostfont\nsize 0\n", "hostfont\nglyph 65 0\n", "atlas\nentry a 1\n", "atlas\nframe 1\n",
                          "keymap\nname Serif\n", "keymap\nentry a 1\n", longName.c_str()}) {
    SCOPED_TRACE(bad);
    error.clear();
    const bool written = IsHostFontSource(bad) ? WriteHostFont(bad, "x", bytes, &error)
                         : IsKeyMapSource(bad) ? WriteKeyMap(bad, "x", bytes, &error)
                                               : WriteAtlasIndex(bad, "x", bytes, &error);
    EXPECT_FALSE(written);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the source's name.
    EXPECT_EQ(error.rfind("x:", 0), 0u) << error;
  }
}

}  // namespace
}  // namespace pack
