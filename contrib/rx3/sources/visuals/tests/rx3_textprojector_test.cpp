/*
 * Checks how text becomes a projected texture: the text is measured, its glyphs are copied from a
 * font texture into a new image, and a projector using that image is queued as a renderer command.
 * The fixture builds a small font with known texels, so expected images can be computed pixel by
 * pixel. A loader stub resolves the font key, and the projector service sees a new projector only
 * once the shared command list is executed. Some tests call the measuring and glyph drawing steps
 * directly to pin down their edge cases.
 */
#include "contrib/rx3/sources/visuals/rx3_textprojector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_font.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/memory/allocator.h"

namespace {

constexpr u32 kTextFontKey = 0xF0;
constexpr u32 kTextBareKey = 0xF1;  // a texture without a font
constexpr u32 kTextFontWidth = 64;
constexpr u32 kTextFontHeight = 16;

// Answers the objects registered under keys.
class TextProjLoader : public NullPreloader {
 public:
  // The previous interface is saved before this one replaces it, and the destructor puts it back.
  // As a fixture member the loader is in place before SetUp runs and stays until after TearDown.
  TextProjLoader() : m_Previous(loa::GetInterface()) { loa::SetInterface(this); }
  ~TextProjLoader() override { loa::SetInterface(m_Previous); }
  void* ObjectOf(u32 key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  std::map<u32, void*> objects;

 private:
  loa::Interface* m_Previous;
};

// One letter of the test font: its rectangle in font pixels.
struct TextProjLetter {
  char code;
  s32 x0, y0, width, height;
};
// a 4 x 5, b 6 x 8, c 3 x 4, d 5 x 6, e 7 x 2, w 60 x 10; x reaches past the texture.
const TextProjLetter kTextProjLetters[] = {{'a', 0, 0, 4, 5},   {'b', 4, 0, 6, 8},  {'c', 10, 0, 3, 4},
                                           {'d', 13, 0, 5, 6},  {'e', 18, 0, 7, 2}, {'w', 0, 6, 60, 10},
                                           {'x', 60, 12, 10, 8}};

// The texel alpha of the font at (u, v): a pattern that differs per texel, never 0 except
// on the anti-diagonal so that transparent texels show too.
u32 TextProjTexelAlpha(u32 u, u32 v) { return (u + v) % 7 == 3 ? 0u : 40u + (u * 5 + v * 11) % 200; }

// Owns the service, manager, font texture and font record that the tests share, and offers helpers
// that compute expected pixels without calling the code under test.
class RX3TextProjector : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(reinterpret_cast<void*>(0x79)));
    m_Renderer = RX3_Renderer::Get();
    RX3_SetCurrentCommandList(RX3_Renderer::kSharedCommandList);
    m_Service = new RX3_ProjectorService();
    RX3_ProjectorService::s_ClassRecord.Register(m_Service, "Interface");
    m_Manager = new RX3_TextProjectorManager();

    m_Font = RX3_CreateSolidTexture(kTextFontWidth, kTextFontHeight, 0, RX3_kDimPlain, 0, 1);
    ASSERT_EQ(m_Font->UploadSourceData(), 1u);
    void* data = nullptr;
    u32 pitch = 0;
    ASSERT_EQ(m_Font->Lock(&data, &pitch, 0, 0, 0), 1u);
    // The pitch counts bytes, so rows are stepped through a byte pointer before the cast to
    // texels. The colour 0x123456 must never show up in an image, because glyphs take their colour
    // from the request and only their alpha from the font.
    for (u32 v = 0; v < kTextFontHeight; ++v)
      for (u32 u = 0; u < kTextFontWidth; ++u)
        reinterpret_cast<u32*>(static_cast<u8*>(data) + v * pitch)[u] = TextProjTexelAlpha(u, v) << 24 | 0x123456;
    m_Font->Unlock();
    // The record comes from the engine's allocator, not from new, because TearDown hands it to
    // RX3_FreeFont.
    void* memory = mem::AllocatorAlloc(sizeof(RX3_Font), 16);
    m_FontRecord = new (memory) RX3_Font();
    for (const TextProjLetter& l : kTextProjLetters) {
      RX3_Font::Letter& letter = m_FontRecord->at_Letters[static_cast<u8>(l.code)];
      // Rectangles are kept as fractions of the font's size. Letter x ends at u = 70 / 64, beyond
      // 1, which the clipping test relies on.
      letter.u[0] = static_cast<f32>(l.x0) / kTextFontWidth;
      letter.u[1] = static_cast<f32>(l.x0 + l.width) / kTextFontWidth;
      letter.v[0] = static_cast<f32>(l.y0) / kTextFontHeight;
      letter.v[1] = static_cast<f32>(l.y0 + l.height) / kTextFontHeight;
    }
    *m_Font->FontSlot() = Keel::ToRef32(m_FontRecord);
    m_Bare = RX3_CreateSolidTexture(4, 4, 0, RX3_kDimPlain, 0, 1);
    m_Loader.objects[kTextFontKey] = m_Font;
    m_Loader.objects[kTextBareKey] = m_Bare;
  }
  void TearDown() override {
    delete m_Manager;
    RX3_ProjectorService::s_ClassRecord.Unregister();
    delete m_Service;
    // The slot is cleared before the record is freed, so that the texture does not still refer to
    // it when released.
    if (m_Font) {
      *m_Font->FontSlot() = 0;
      RX3_FreeFont(m_FontRecord);
      m_Font->Release(false);
    }
    if (m_Bare) m_Bare->Release(false);
    rx3test::StopRenderer();
  }
  // Gives the bytes waiting in the shared list's current command buffer, which shows whether a
  // call queued anything.
  u32 Queued() const {
    return m_Renderer
        ->GetCommandBuffer(RX3_Renderer::kSharedCommandList, static_cast<u32>(m_Renderer->GetCommandBufferIndex()))
        ->Used();
  }
  RX3_TextProjRequest Request(const char* text, u32 colour = 0xFFFFFFFFu) {
    RX3_TextProjRequest request;
    request.descriptor.textureKey = kTextFontKey;
    request.text = text;
    request.colour = colour;
    return request;
  }
  static const TextProjLetter& Letter(char c) {
    for (const TextProjLetter& l : kTextProjLetters)
      if (l.code == c) return l;
    return kTextProjLetters[0];
  }
  // The expected picture of a glyph drawn at (x, y) of a W-wide image.
  static void ExpectGlyph(std::vector<u32>& image, u32 width, u32 x, u32 y, char c, u32 colour) {
    const TextProjLetter& l = Letter(c);
    for (s32 j = 0; j < l.height; ++j)
      for (s32 i = 0; i < l.width; ++i) {
        const u32 a = TextProjTexelAlpha(static_cast<u32>(l.x0 + i), static_cast<u32>(l.y0 + j));
        if (a) image[(y + j) * width + x + i] = ((a * (colour >> 24)) / 255) << 24 | (colour & 0xFFFFFF);
      }
  }
  // Copies level 0 as 32-bit pixels, taking its rows to be tightly packed.
  static std::vector<u32> Pixels(RX3_Texture* texture) {
    const RX3_SourceImage* image = texture->GetSourceImage();
    const RX3_LevelEntry* entry = image->Entry(0, 0);
    const u32* p = reinterpret_cast<const u32*>(entry->data);
    return std::vector<u32>(p, p + entry->width * entry->height);
  }

  RX3_Renderer* m_Renderer = nullptr;
  RX3_ProjectorService* m_Service = nullptr;
  RX3_TextProjectorManager* m_Manager = nullptr;
  TextProjLoader m_Loader;
  RX3_Texture* m_Font = nullptr;
  RX3_Texture* m_Bare = nullptr;
  RX3_Font* m_FontRecord = nullptr;
};

TEST_F(RX3TextProjector, MeasuresLinesAndTabs) {
  struct Case {
    const char* text;
    u16 width, height;
  };
  // A line is as tall as its tallest letter plus 3, so "ab\ncd" gives 8 + 3 + 6 + 3 = 20. A
  // newline at the very start adds nothing, while later empty lines add 3. A tab moves on to the
  // next multiple of 20, even from an exact multiple: five a's reach 20 and the tab takes them to
  // 40.
  const Case cases[] = {
      {"", 0, 3},          {"a", 4, 8},           {"ab", 10, 11},       {"ab\ncd", 10, 11 + 9},
      {"\nab", 10, 11},    {"ab\n", 10, 11 + 3},  {"\t", 20, 3},        {"aaaaa\t", 40, 8},
      {"eeeee\ta", 44, 8}, {"\n\n", 0, 6},        {"zz", 0, 3},  // letters without a rectangle
  };
  for (const Case& c : cases) {
    const RX3_TextProjectorManager::TextSize size = RX3_TextProjectorManager::MeasureText(c.text, m_Font);
    EXPECT_EQ(size.width, c.width) << '"' << c.text << '"';
    EXPECT_EQ(size.height, c.height) << '"' << c.text << '"';
  }
}

TEST_F(RX3TextProjector, EmptyTextGetsABlankSixteenSquareTextureAndAProjector) {
  RX3_TextProjRequest request = Request("");
  const s32 id = m_Manager->AddTextProjector(&request);
  EXPECT_GE(id, 0);
  EXPECT_EQ(Queued(), 160u);
  RX3_Texture* texture = request.descriptor.texture.Get();
  ASSERT_NE(texture, nullptr);
  // No letters are drawn, yet the sides do not go below 16.
  EXPECT_EQ(texture->GetWidth(), 16u);
  EXPECT_EQ(texture->GetHeight(), 16u);
  EXPECT_TRUE(texture->GetFlags() & RX3_kTexNoLoaderRelease);
  EXPECT_TRUE(texture->GetFlags() & RX3_kTexStatic);
  EXPECT_EQ(texture->GetFormat(), 0u);
  EXPECT_EQ(texture->GetMipMode(), 1u);
  ASSERT_NE(texture->GetSourceImage(), nullptr);
  EXPECT_EQ(texture->GetSourceImage()->levelCount, 1u);
  EXPECT_EQ(Pixels(texture), std::vector<u32>(16 * 16, 0u));
  EXPECT_EQ(request.descriptor.height, 1.0f);  // square: unchanged

  // The projector takes the texture, which is uploaded and given back with it.
  m_Renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList);
  ASSERT_NE(m_Service->Find(id), nullptr);
  EXPECT_EQ(m_Service->Find(id)->GetTexture(), texture);
  // With true the projector is gone at once, without another ExecuteCommandList. The forwarding
  // test passes false and finds a command in the queue instead.
  m_Manager->RemoveProjector(id, true);
  EXPECT_EQ(m_Service->Find(id), nullptr);
}

TEST_F(RX3TextProjector, TheLastLineIsDrawnFirstInTheCentredBlock) {
  const u32 colour = 0xC0A0B0D0u;
  RX3_TextProjRequest request = Request("ab\ncd", colour);
  ASSERT_GE(m_Manager->AddTextProjector(&request), 0);
  RX3_Texture* texture = request.descriptor.texture.Get();
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->GetWidth(), 16u);
  ASSERT_EQ(texture->GetHeight(), 32u);  // 20 rows of text
  // The block is 10 x 20 at ((16 - 10) / 2, (32 - 20) / 2).
  std::vector<u32> expected(16 * 32, 0u);
  // Line "cd" starts at row 6 and takes 6 + 3 rows, which puts "ab" at row 15. Letters of
  // different height share the first row of their line, and each starts where the one before it
  // ends.
  ExpectGlyph(expected, 16, 3, 6, 'c', colour);
  ExpectGlyph(expected, 16, 3 + 3, 6, 'd', colour);
  ExpectGlyph(expected, 16, 3, 6 + 6 + 3, 'a', colour);
  ExpectGlyph(expected, 16, 3 + 4, 6 + 6 + 3, 'b', colour);
  EXPECT_EQ(Pixels(texture), expected);
  EXPECT_EQ(request.descriptor.height, 2.0f);  // H / W = 2
}

TEST_F(RX3TextProjector, GlyphPixelsScaleTheColourAlphaAndSkipTransparentTexels) {
  u32 pixels[4 * 8];
  for (u32& p : pixels) p = 0xDEADBEEFu;
  const u32 texels[2 * 2] = {0x80000000u, 0x00FFFFFFu, 0xFF000000u, 0x01000000u};
  // The texture gets only a size and a font slot; the texels are passed to DrawGlyph separately.
  // Letter 1 covers the whole 2 x 2 font.
  RX3_Texture font;
  font.SetSize(2, 2);
  RX3_Font record;
  record.at_Letters[1] = {{0.0f, 1.0f}, {0.0f, 1.0f}};
  void* memory = mem::AllocatorAlloc(sizeof(RX3_Font), 16);
  auto* held = new (memory) RX3_Font(record);
  *font.FontSlot() = Keel::ToRef32(held);
  const RX3_TextBlock block = {pixels, 4, 4, 8};
  const RX3_TextProjectorManager::GlyphRect rect =
      RX3_TextProjectorManager::DrawGlyph(block, 1, 1, texels, 2, 1, &font, 0x80FF8040u);
  EXPECT_EQ(rect.width, 2u);
  EXPECT_EQ(rect.height, 2u);
  EXPECT_EQ(pixels[1 * 4 + 1], 0x40FF8040u);  // 128 x 128 / 255 = 64
  EXPECT_EQ(pixels[1 * 4 + 2], 0xDEADBEEFu);  // alpha 0: left as it was
  EXPECT_EQ(pixels[2 * 4 + 1], 0x80FF8040u);
  EXPECT_EQ(pixels[2 * 4 + 2], 0x00FF8040u);  // 1 x 128 / 255 = 0, still written
  *font.FontSlot() = 0;
  // The slot is zeroed first because the texture outlives the record until the end of the test.
  RX3_FreeFont(held);
}

TEST_F(RX3TextProjector, GlyphsNeverReadOutsideTheFontNorWriteOutsideTheBlock) {
  // "x" (10 x 8 at 60, 12) reaches 6 columns and 4 rows past the 64 x 16 font texture.
  constexpr u32 kGuard = 0x5A5A5A5Au;
  constexpr u32 kSide = 14;
  void* data = nullptr;
  u32 pitch = 0;
  ASSERT_EQ(m_Font->Lock(&data, &pitch, 0, 0, 0), 1u);
  const u32* font = static_cast<const u32*>(data);
  struct Case {
    u32 blockWidth, blockHeight;  // the block sits at (2, 2) of the 14 x 14 picture
    u32 x, y;                     // where the glyph goes in the block
  };
  // In the first case the glyph's full 10 x 8 fits the block, so only the font's edge can cut it.
  // In the second, a 5 x 3 block with the glyph at (1, 1) leaves 4 columns and 2 rows, so the
  // block cuts the rows further.
  const Case cases[] = {{12, 10, 0, 0}, {5, 3, 1, 1}};
  for (const Case& c : cases) {
    std::vector<u32> pixels(kSide * kSide, kGuard);
    const RX3_TextBlock block = {pixels.data() + 2 * kSide + 2, kSide, c.blockWidth, c.blockHeight};
    const RX3_TextProjectorManager::GlyphRect rect = RX3_TextProjectorManager::DrawGlyph(
        block, c.x, c.y, font, pitch / 4, static_cast<u8>('x'), m_Font, 0xFF000000u);
    EXPECT_EQ(rect.x0, 60);
    // The reported width stays the letter's full 10 although only 4 columns exist in the font.
    EXPECT_EQ(rect.width, 10u);
    for (u32 py = 0; py < kSide; ++py)
      for (u32 px = 0; px < kSide; ++px) {
        // The glyph texel this pixel shows, when inside the block and the glyph.
        const s32 i = static_cast<s32>(px) - 2 - static_cast<s32>(c.x), j = static_cast<s32>(py) - 2 - static_cast<s32>(c.y);
        const bool inBlock = px >= 2 && px < 2 + c.blockWidth && py >= 2 && py < 2 + c.blockHeight;
        const bool inFont = i >= 0 && i < 4 && j >= 0 && j < 4;  // texels 60-63, 12-15
        // The font test must come before the alpha lookup, since i and j can be negative here. The
        // colour is opaque black, so a drawn pixel is just the texel's alpha in the top byte.
        const u32 expected = inBlock && inFont && TextProjTexelAlpha(60 + i, 12 + j) != 0
                                 ? TextProjTexelAlpha(60 + i, 12 + j) << 24
                                 : kGuard;
        EXPECT_EQ(pixels[py * kSide + px], expected) << c.blockWidth << ": " << px << ", " << py;
      }
  }
  m_Font->Unlock();
}

TEST_F(RX3TextProjector, SidesGrowToFitAndRefuseMoreThan8192) {
  struct Case {
    u32 letters, lines;
    s32 width, height;  // -1: refused
    f32 scaledHeight;
  };
  // Sides round up to powers of two, with w being 60 x 10. Three letters on four lines need 180 x
  // 52 and get 256 x 64, so the height becomes 2 x 64 / 256 = 0.5. 84 letters need 5040 and get
  // 8192; 150 need 9000 and are refused.
  const Case cases[] = {{3, 4, 256, 64, 0.5f}, {84, 1, 8192, 16, 2.0f / 512.0f}, {150, 1, -1, -1, 2.0f}};
  for (const Case& c : cases) {
    std::string text;
    for (u32 line = 0; line < c.lines; ++line) {
      if (line) text += '\n';
      text.append(c.letters, 'w');
    }
    RX3_TextProjRequest request = Request(text.c_str());
    request.descriptor.height = 2.0f;
    const u32 before = Queued();
    const s32 id = m_Manager->AddTextProjector(&request);
    // Checked for the refused text as well, whose height must keep the 2.0 it came with.
    EXPECT_FLOAT_EQ(request.descriptor.height, c.scaledHeight) << c.letters;
    if (c.width < 0) {
      EXPECT_EQ(id, -1);
      EXPECT_EQ(Queued(), before);
      EXPECT_EQ(request.descriptor.texture.Get(), nullptr);
      continue;
    }
    EXPECT_GE(id, 0);
    ASSERT_NE(request.descriptor.texture.Get(), nullptr);
    EXPECT_EQ(request.descriptor.texture->GetWidth(), static_cast<u32>(c.width)) << c.letters;
    EXPECT_EQ(request.descriptor.texture->GetHeight(), static_cast<u32>(c.height)) << c.letters;
  }
  // Runs the two accepted requests, so that their projectors take over the textures.
  m_Renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList);
}

TEST_F(RX3TextProjector, AFontKeyWithoutAFontIsRefusedAndOtherCallsAreForwarded) {
  // The first key is unknown to the loader, and the second finds a texture that has no font; both
  // must fail before anything is queued.
  for (u32 key : {0xABCu, kTextBareKey}) {
    RX3_TextProjRequest request = Request("ab");
    request.descriptor.textureKey = key;
    EXPECT_EQ(m_Manager->AddTextProjector(&request), -1) << key;
    EXPECT_EQ(request.descriptor.texture.Get(), nullptr);
  }
  EXPECT_EQ(Queued(), 0u);

  // No projector 5 is created; the test looks only at the commands these calls leave in the queue.
  m_Manager->SetParameterB(5, 1.5f);
  m_Manager->UpdateProjector(5, RX3_ProjDesc());
  m_Manager->RemoveProjector(5, false);
  std::vector<u32> ids;
  const u8* bytes =
      m_Renderer
          ->GetCommandBuffer(RX3_Renderer::kSharedCommandList, static_cast<u32>(m_Renderer->GetCommandBufferIndex()))
          ->Storage();
  // Commands lie back to back, and a header's length covers the whole command, so adding it to the
  // offset reaches the next header. The parameter value sits 16 bytes into its command.
  for (u32 offset = 0; offset < Queued();) {
    const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(bytes + offset);
    ids.push_back(header->id);
    if (header->id == RX3_ProjectorService::kCmdSetParameterB) {
      f32 value;
      std::memcpy(&value, bytes + offset + 16, 4);
      EXPECT_EQ(value, 1.5f);
    }
    offset += header->length;
  }
  // The ids must appear in the order of the three calls above.
  EXPECT_EQ(ids, (std::vector<u32>{6, 2, 1}));
}

}  // namespace
