/*
 * Checks StringDisplay by laying texts out and reading back what it produced. StringTestFonts
 * builds font materials whose glyph rectangles encode their character, so a laid-out quad can be
 * turned back into text. The plain fixture brings the display up and down around each test and
 * covers text storage, tags, wrapping, alignment, timers and masks without a renderer. The drawing
 * fixture adds a renderer and reads quad counts and vertices out of its 2D batches. Nearly all
 * expected numbers rest on 8 x 16 glyphs and a virtual screen of 640 x 480.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "contrib/rx3/sources/rendering2d/rx3_renderer2d.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_font.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/memory/allocator.h"
#include "keel/memory/ref32.h"

namespace {

// Every letter c is 8 x 16 texels, at u = 8c texels of a 2048 x 256 texture, so the
// rectangle tells the character.
constexpr f32 kStringTestTexW = 2048.0f;
constexpr f32 kStringTestTexH = 256.0f;

char16_t StringTestChar(const StringDisplay::Quad& q) {
  return static_cast<char16_t>(q.rect[0] * kStringTestTexW / 8.0f + 0.5f);
}

// A font material of `sets` sets; the sets listed in `withoutFont` have a texture and no
// glyph table.
struct StringTestFonts {
  // The texture vector gets its full size up front because the sprites keep pointers to its
  // elements. Growing it later, or copying this struct, would leave those pointers aimed at the
  // wrong storage.
  explicit StringTestFonts(u32 sets, std::vector<u32> withoutFont = {}) : textures(sets) {
    multi = new RX3_MultiMaterial();
    multi->SetCount(sets, true);
    for (u32 i = 0; i < sets; ++i) {
      textures[i].SetSize(static_cast<u16>(kStringTestTexW), static_cast<u16>(kStringTestTexH));
      bool font = true;
      for (u32 k : withoutFont) font = font && k != i;
      if (font) {
        // Placement new into allocator memory, so the destructor hands the record back with
        // AllocatorFree and not with delete.
        auto* record = new (mem::AllocatorAlloc(sizeof(RX3_Font), 16)) RX3_Font;
        // Letter 65 spans u from 520 / 2048 to 528 / 2048, and every letter spans v from 0 to 16 /
        // 256.
        for (u32 c = 0; c < RX3_Font::kLetterCount; ++c)
          record->at_Letters[c] = {{8.0f * c / kStringTestTexW, 8.0f * (c + 1) / kStringTestTexW},
                                   {0.0f, 16.0f / kStringTestTexH}};
        *textures[i].FontSlot() = Keel::ToRef32(record);
        // Only sets with a glyph table add an entry, so indices here can differ from set indices:
        // with set 1 left out, fonts[1] belongs to set 2.
        fonts.push_back(record);
      }
      RX3_MaterialSet* set = multi->GetSet(i);
      set->SetMaterialCount(1);
      auto* sprite = new RX3_material_SimpleSprite();
      sprite->m_FirstTexture = &textures[i];
      sprite->m_BlendWord = 3;
      set->SetMaterial(0, sprite);
      sprites.push_back(sprite);
    }
  }
  // A test that released the material itself sets multi to null, and the release is then skipped.
  // The glyph tables are freed last, after the material and the texture slots have let go of them.
  ~StringTestFonts() {
    // The textures are the test's: the sets' release must not reach them.
    if (multi) {
      for (RX3_material_SimpleSprite* sprite : sprites) sprite->m_FirstTexture = nullptr;
      RX3_MultiMaterial::Release(multi);
    }
    // The textures are destroyed after this body ends, so their slots are emptied first and no
    // longer refer to records freed below.
    for (RX3_Texture& texture : textures) *texture.FontSlot() = 0;
    for (RX3_Font* font : fonts) mem::AllocatorFree(font);
  }
  RX3_MultiMaterial* multi = nullptr;
  std::vector<RX3_Texture> textures;
  std::vector<RX3_Font*> fonts;
  std::vector<RX3_material_SimpleSprite*> sprites;
};

// An anchor with a fixed transform whose object can be "destroyed" from the test by clearing a
// shared flag. The flag is held by pointer, so it has to outlive any query; a null pointer means
// the object always exists.
class StringTestAnchor : public StringAnchor {
 public:
  StringTestAnchor(const mth::Vector3& position, bool rotated, std::atomic<bool>* alive)
      : m_Alive(alive) {
    m_Transform.world.SetIdentity();
    // Rows hold the images of the axes, so the offset (1, 0, 0) becomes (0, 1, 0). The anchor mode
    // test relies on this to tell a rotated offset from an added one.
    if (rotated) {  // x -> y, y -> -x
      m_Transform.world.m[0][0] = 0.0f;
      m_Transform.world.m[0][1] = 1.0f;
      m_Transform.world.m[1][0] = -1.0f;
      m_Transform.world.m[1][1] = 0.0f;
    }
    // The position goes into its own field only; the translation part of the world matrix stays at
    // identity.
    m_Transform.rotation = m_Transform.world;
    m_Transform.position = position;
    m_Transform.flags = 0;
  }
  // On failure the output is left untouched, so the caller has to supply its own fallback
  // transform.
  bool GetTransform(ObjectTransform& out) override {
    if (m_Alive && !*m_Alive) return false;
    out = m_Transform;
    return true;
  }

 private:
  ObjectTransform m_Transform;
  std::atomic<bool>* m_Alive;
};

const f32 kStringTestOrigin[3] = {0.0f, 0.0f, 0.0f};

// Every test starts with a fresh display, since Init and Shutdown bracket each one. Font materials
// declared inside a test body are destroyed before TearDown runs, hence while the display still
// exists.
class RX3StringDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    StringDisplay::Init();
    m_Display = StringDisplay::Get();
    ASSERT_NE(m_Display, nullptr);
  }
  void TearDown() override { StringDisplay::Shutdown(); }

  // Index -1 asks for a free slot, length -1 takes the whole text and a negative duration keeps it
  // displayed for good. The result is the slot used, or -1 when the string is refused.
  s32 Show(const char16_t* text, f32 duration = -1.0f) {
    return m_Display->DisplayString(-1, text, kStringTestOrigin, -1, duration, 0, 255, 0);
  }
  // A null text is turned into a visible marker, because building a string from a null pointer is
  // undefined.
  std::u16string Text(s32 index) {
    const char16_t* t = m_Display->GetText(index);
    return t ? std::u16string(t) : std::u16string(u"<null>");
  }
  // Lays a text out with the fonts installed; answers its drawn characters.
  std::u16string Layout(const char16_t* text) {
    // Layout and formatting are separate steps and must run in this order. EXPECT is used because
    // the fatal ASSERT forms cannot be used in a function that returns a value.
    const s32 i = Show(text);
    EXPECT_GE(i, 0);
    EXPECT_EQ(m_Display->LayoutString(i), 1u);
    m_Display->FormatString(i);
    std::u16string out;
    // Each quad yields a character, including a background glyph, which comes first, and spaces
    // hidden by a line break. Tags and newlines yield none.
    for (u32 k = 0; k < m_Display->GetQuadCount(); ++k) out += StringTestChar(m_Display->GetQuad(k));
    // Deleting the entry keeps slots from piling up over many layouts, while the formatted quads
    // stay readable through Q until the next layout. A test that needs the string's own fields
    // afterwards must make the calls itself.
    m_Display->DeleteString(i);
    return out;
  }
  const StringDisplay::Quad& Q(u32 i) { return m_Display->GetQuad(i); }

  StringDisplay* m_Display = nullptr;
};

TEST_F(RX3StringDisplay, InitStateAndScreenScale) {
  EXPECT_EQ(m_Display->GetTextCapacity(), 4096u);
  EXPECT_EQ(m_Display->GetStringCapacity(), 128u);
  EXPECT_EQ(m_Display->GetSegmentCapacity(), 0u);
  EXPECT_EQ(m_Display->GetGroupEnable(), 0xFFFFFFFFu);
  EXPECT_EQ(m_Display->GetDebugGroups(), 0u);
  EXPECT_EQ(m_Display->LayoutString(Show(u"A")), 0u);  // no font material: nothing laid out

  StringTestFonts fonts(1);
  ASSERT_EQ(m_Display->SetFontMaterial(fonts.multi), 1);
  // Twice the 640 x 480 base in both directions, so the 8 x 16 glyph below comes out as 16 x 32.
  m_Display->SetScreenSize(1280.0f, 960.0f);
  EXPECT_EQ(m_Display->GetGlyphScaleX(), 2.0f);
  EXPECT_EQ(Layout(u"A"), u"A");
  EXPECT_EQ(Q(0).width, 16.0f);
  EXPECT_EQ(Q(0).height, 32.0f);
}

TEST_F(RX3StringDisplay, TagsSetColoursFontsAndCharacters) {
  StringTestFonts fonts(2);
  // The return value counts the sets that have a glyph table, not all sets; installing the
  // material already in place returns 0.
  ASSERT_EQ(m_Display->SetFontMaterial(fonts.multi), 2);
  struct Case {
    const char16_t* text;
    std::u16string drawn;
    std::vector<u32> colours;
  };
  // A lowercase tag affects one character and an uppercase one changes the default. Six-digit
  // colours keep the alpha in force: after /A40/, c0000FF gives 0x400000FF. In the third case a80
  // changes only the alpha of b, and c returns to the default 0xFF00FF00.
  const Case cases[] = {
      {u"x/c FF0000/Ay", u"xAy", {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},  // the space ends the number
      {u"x/cFF0000/Ay", u"xAy", {0xFFFFFFFF, 0xFFFF0000, 0xFFFFFFFF}},
      {u"/C00FF00/a/a80/bc", u"abc", {0xFF00FF00, 0x8000FF00, 0xFF00FF00}},
      {u"/A40/a/c0000FF/b", u"ab", {0x40FFFFFF, 0x400000FF}},
      {u"a//b", u"a/b", {}},
      {u"/&65/", u"A", {}},
      {u"a/M3/b/zz/c", u"abc", {}},  // markers and unknown tags draw nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Layout(c.text), c.drawn);
    for (u32 k = 0; k < c.colours.size(); ++k) EXPECT_EQ(Q(k).colour, c.colours[k]) << k;
  }
  // Fonts and scales: lowercase for the next character, uppercase as the default.
  EXPECT_EQ(Layout(u"a/f1/b/S2/c/s0.5/de/F1/f"), u"abcdef");
  // Traced through the tags: f1 covers only b, S2 doubles from c on, and s0.5 replaces that scale
  // for d instead of multiplying it, giving 8 x 0.5 = 4. Then e is back at 16, and F1 gives f the
  // second font.
  const u8 font[] = {0, 1, 0, 0, 0, 1};
  const f32 width[] = {8, 8, 16, 4, 16, 16};
  for (u32 k = 0; k < 6; ++k) {
    EXPECT_EQ(Q(k).font, font[k]) << k;
    EXPECT_EQ(Q(k).width, width[k]) << k;
  }
  // The pen has advanced by a, b and c: 8 + 8 + 16 = 32.
  EXPECT_EQ(Q(3).x, 32.0f);
  // New lines: the tag and the character; the pen goes down by the tallest glyph.
  EXPECT_EQ(Layout(u"a/S2/b/n/c\nd"), u"abcd");
  // The first line holds a at 16 and b at 32 pixels high, so c starts at y = 32. The scale of 2
  // still applies to c, which puts d at 32 + 32 = 64.
  EXPECT_EQ(Q(2).x, 0.0f);
  EXPECT_EQ(Q(2).y, 32.0f);
  EXPECT_EQ(Q(3).y, 64.0f);
  // A font without a glyph table skips its characters.
  EXPECT_EQ(Layout(u"a/f7/bc"), u"ac");
}

TEST_F(RX3StringDisplay, BackgroundOptionsMapAQuadOntoTheBox) {
  // Set 1 has no glyph table, which the bgf=1 case at the end needs.
  StringTestFonts fonts(2, {1});
  ASSERT_EQ(m_Display->SetFontMaterial(fonts.multi), 1);
  // Three spellings of one background. Uppercase X and Y are pixels, lowercase x and y are
  // fractions of the screen: 0.00625 x 640 = 4 and 0.1 x 480 = 48. The glyph may be quoted or
  // given by its code, 35 for '#', and the order of the options does not matter.
  for (const char16_t* text : {u"/Fd bgc=80FF0000 bgs='#' bgf=0 X=4 y=0.1/ab",
                               u"/Fd X=4 y=0.1 bgs=35 bgc=80FF0000/ab",
                               u"/Fd x=0.00625 Y=48 bgs=35 bgc=80FF0000/ab"}) {
    EXPECT_EQ(Layout(text), u"#ab");
    EXPECT_EQ(Q(0).colour, 0x80FF0000u);
    EXPECT_EQ(Q(0).kind, StringDisplay::kQuadGlyph);
    EXPECT_FLOAT_EQ(Q(0).x, -4.0f);
    EXPECT_FLOAT_EQ(Q(0).width, 24.0f);  // 16 + 2 x 4
    EXPECT_FLOAT_EQ(Q(0).y, -48.0f);
    EXPECT_FLOAT_EQ(Q(0).height, 16.0f + 96.0f);
  }
  // A box set by tags and centred: the background follows the box.
  EXPECT_EQ(Layout(u"/Fs0.1, 0.1//Jxcyc//Fd bgs='#'/ab"), u"#ab");
  // The box is 0.1 x 640 = 64 by 0.1 x 480 = 48, so centring starts it at -32, -24. The 16 x 16
  // text is centred on its own and starts at -8, -8.
  EXPECT_EQ(Q(0).x, -32.0f);
  EXPECT_EQ(Q(0).width, 64.0f);
  EXPECT_FLOAT_EQ(Q(0).y, -24.0f);
  EXPECT_FLOAT_EQ(Q(0).height, 48.0f);
  EXPECT_EQ(Q(1).x, -8.0f);
  EXPECT_EQ(Q(1).y, -8.0f);
  // A font without a glyph table, or past the font count: no background.
  EXPECT_EQ(Layout(u"/Fd bgs='#' bgf=1/ab"), u"ab");
  EXPECT_EQ(Layout(u"/Fd bgs='#' bgf=9/ab"), u"ab");
}

TEST_F(RX3StringDisplay, InsertionByVisibleCharacterMarkerAndRawPosition) {
  const s32 s = Show(u"ab/C00FF00/cd");
  // Position 3 counts a, b and c but not the colour tag, so the text lands between c and d.
  // Position 0 is the start and -1 the end.
  EXPECT_TRUE(m_Display->InsertText(s, 3, u"42"));
  EXPECT_EQ(Text(s), u"ab/C00FF00/c42d");
  EXPECT_TRUE(m_Display->InsertText(s, 0, u"<"));
  EXPECT_TRUE(m_Display->InsertText(s, -1, u">"));
  EXPECT_EQ(Text(s), u"<ab/C00FF00/c42d>");

  const s32 m = Show(u"a/&66//M2/c/m12/d");
  EXPECT_TRUE(m_Display->InsertText(m, 2, u"+"));  // the character code counts as one
  // Positions from 10000 name a marker, here 2 and 12, and insert right after its tag, whether
  // written M or m. Positions from 20000 count raw characters, tags included, so 20001 below lands
  // after the a.
  EXPECT_TRUE(m_Display->InsertText(m, 10002, u"X"));
  EXPECT_TRUE(m_Display->InsertText(m, 10012, u"Y"));
  EXPECT_FALSE(m_Display->InsertText(m, 10003, u"Z"));  // no such marker
  EXPECT_EQ(Text(m), u"a/&66/+/M2/Xc/m12/Yd");
  EXPECT_TRUE(m_Display->InsertText(m, 20001, u"R"));
  EXPECT_FALSE(m_Display->InsertText(m, 20000 + 5000, u"R"));  // past the region
  EXPECT_EQ(Text(m), u"aR/&66/+/M2/Xc/m12/Yd");
  EXPECT_FALSE(m_Display->InsertText(99, 0, u"x"));  // no region

  // A region growing in place shifts the later regions; deleting removes the region.
  const s32 later = Show(u"tail");
  const u32 offset = m_Display->GetString(later)->textOffset;
  const u32 used = m_Display->GetTextUsed();
  // The region grows by exactly the ten characters inserted, so the later region and the used
  // total both move by 10.
  EXPECT_TRUE(m_Display->InsertText(s, -1, u"0123456789"));
  EXPECT_EQ(m_Display->GetString(later)->textOffset, offset + 10);
  EXPECT_EQ(m_Display->GetTextUsed(), used + 10);
  EXPECT_EQ(Text(later), u"tail");
  // Read before the deletion, since this capacity is the distance by which the later regions move
  // back.
  const u32 removed = m_Display->GetString(s)->textCapacity;
  m_Display->DeleteString(s);
  EXPECT_EQ(m_Display->GetText(s), nullptr);
  EXPECT_EQ(m_Display->GetString(s)->flags, 0u);
  EXPECT_EQ(m_Display->GetString(later)->textOffset, offset + 10 - removed);
  EXPECT_EQ(Text(later), u"tail");
  EXPECT_EQ(Text(m), u"aR/&66/+/M2/Xc/m12/Yd");

  // Copying another string's text: up to its terminator.
  EXPECT_TRUE(m_Display->InsertStringText(later, 0, m));
  // The copy goes in front of the existing text and brings the source's tags along unchanged.
  EXPECT_EQ(Text(later), u"aR/&66/+/M2/Xc/m12/Ydtail");
  EXPECT_FALSE(m_Display->InsertStringText(later, 0, s));  // deleted source
}

TEST_F(RX3StringDisplay, TextSizesStayWithinTheirRegionsAndSixteenBits) {
  // A length below the text's: capacity - 1 characters and a terminator, nothing past.
  const s32 a = m_Display->DisplayString(-1, u"hello", kStringTestOrigin, 3, -1.0f, 0, 255, 0);
  const s32 b = Show(u"next");
  EXPECT_EQ(Text(a), u"he");
  EXPECT_EQ(Text(b), u"next");
  EXPECT_EQ(m_Display->GetString(b)->textOffset, 3u);

  // Past 65535 characters: refused, and nothing changes.
  std::u16string big(70000, u'x');
  EXPECT_EQ(Show(big.c_str()), -1);
  std::u16string large(60000, u'y');
  const s32 c = Show(large.c_str());
  ASSERT_GE(c, 0);
  // The text and its terminator take 60001 units, more than 58 x 1024 = 59392, so the capacity
  // reaches 59 x 1024 = 60416.
  EXPECT_EQ(m_Display->GetTextCapacity(), 60416u);  // grown in steps of 1024
  const u32 used = m_Display->GetTextUsed();
  std::u16string more(6000, u'z');
  // 60000 + 6000 = 66000 would pass 65535. The refusal must leave the used size, this text and its
  // neighbour as they were.
  EXPECT_FALSE(m_Display->InsertText(c, -1, more.c_str()));
  EXPECT_EQ(m_Display->GetTextUsed(), used);
  EXPECT_EQ(Text(c).size(), 60000u);
  EXPECT_EQ(Text(b), u"next");
}

TEST_F(RX3StringDisplay, TablesGrowBy32UpTo1024Strings) {
  for (u32 i = 0; i < 128; ++i) ASSERT_EQ(Show(u"s"), static_cast<s32>(i));
  EXPECT_EQ(m_Display->GetStringCapacity(), 128u);
  // The 129th string is the first that does not fit the initial table, which grows to 128 + 32 =
  // 160.
  EXPECT_EQ(Show(u"s"), 128);
  EXPECT_EQ(m_Display->GetStringCapacity(), 160u);
  for (u32 i = 129; i < 1024; ++i) ASSERT_EQ(Show(u"s"), static_cast<s32>(i));
  // Slots 0 to 1023 are all displayed, so no slot can be reused and the table may not grow
  // further.
  EXPECT_EQ(Show(u"s"), -1);
  EXPECT_EQ(m_Display->GetStringCapacity(), 1024u);
  EXPECT_EQ(m_Display->DisplayString(5, u"again", kStringTestOrigin, -1, 1.0f, 0, 255, 0), -1);  // displayed

  const f32 p[3] = {0, 0, 0};
  // Segments have their own table, empty until the first one arrives, so a full string table does
  // not block them. A zero-length segment is still stored.
  EXPECT_EQ(m_Display->DisplaySegment(-1, p, p, 1.0f, 0, 0, 0, -1.0f, 0, 255, 0), 0);
  EXPECT_EQ(m_Display->GetSegmentCapacity(), 32u);
  EXPECT_EQ(m_Display->Show(2000, 1), 0);
  EXPECT_EQ(m_Display->GetText(-1), nullptr);
}

TEST_F(RX3StringDisplay, WrappingBreaksAtSpacesOrSqueezes) {
  StringTestFonts fonts(1);
  ASSERT_EQ(m_Display->SetFontMaterial(fonts.multi), 1);
  // Box 0.05 x 640 = 32 pixels, four glyphs.
  const s32 s = Show(u"/Fw0.05/ab cd");
  // Called directly instead of through Layout, which would delete the string before its layout
  // size is read below.
  m_Display->LayoutString(s);
  m_Display->FormatString(s);
  // "ab cd" needs 40 pixels, so the line breaks at the space. That space keeps its quad but is
  // moved to the hidden x, and c restarts at 0 one glyph height lower.
  const f32 x[] = {0, 8, StringDisplay::kHiddenX, 0, 8};
  const f32 y[] = {0, 0, 0, 16, 16};
  for (u32 k = 0; k < 5; ++k) {
    EXPECT_EQ(Q(k).x, x[k]) << k;
    EXPECT_EQ(Q(k).y, y[k]) << k;
  }
  EXPECT_FLOAT_EQ(m_Display->GetString(s)->layoutWidth, 32.0f);
  EXPECT_EQ(m_Display->GetString(s)->layoutHeight, 32.0f);

  // Three lines, the later ones shifted below the earlier breaks.
  EXPECT_EQ(Layout(u"/Fw0.05/ab cd ef\ngh"), u"ab cd efgh");
  // A space hidden by a break keeps the y of the line it ended, hence three values each for "ab "
  // and "cd ". The newline has no quad, so g and h follow e and f directly.
  const f32 y3[] = {0, 0, 0, 16, 16, 16, 32, 32, 48, 48};
  for (u32 k = 0; k < 10; ++k) EXPECT_EQ(Q(k).y, y3[k]) << k;

  // No space: squeezed to the box.
  EXPECT_EQ(Layout(u"/Fw0.05/abcdef"), u"abcdef");
  // Six glyphs take 48 pixels, so positions and widths shrink by 32 / 48 and the last glyph ends
  // on the box edge.
  EXPECT_FLOAT_EQ(Q(5).x + Q(5).width, 32.0f);
  EXPECT_FLOAT_EQ(Q(1).x, 8.0f * 32.0f / 48.0f);

  // Justified: the spaces take the room, glyphs keep their width.
  EXPECT_EQ(Layout(u"/Jxj//Fw0.1/ab cd efg"), u"ab cd efg");
  // The box is 64 wide and the line breaks after "ab cd". Its four letters take 32, which leaves
  // 32 for the one space: c starts at 16 + 32 = 48 and d ends at 64. The space at the break is
  // hidden.
  EXPECT_EQ(Q(2).width, 32.0f);
  EXPECT_EQ(Q(3).x, 48.0f);
  EXPECT_EQ(Q(4).x, 56.0f);
  EXPECT_EQ(Q(4).width, 8.0f);
  EXPECT_EQ(Q(5).x, StringDisplay::kHiddenX);
  // A break at x = 0 stretches nothing.
  EXPECT_EQ(Layout(u"/Jxj//Fw0.01/ abc"), u" abc");
  EXPECT_EQ(Q(0).x, StringDisplay::kHiddenX);
}

TEST_F(RX3StringDisplay, AlignmentShiftsLinesAndTheBlock) {
  StringTestFonts fonts(1);
  ASSERT_EQ(m_Display->SetFontMaterial(fonts.multi), 1);
  struct Case {
    const char16_t* text;
    f32 x0, x2, y0, blockX, blockY;
  };
  // The lines are 16 and 8 wide and the block is 32 high. Centring moves each line by half its own
  // width, -8 and -4, while the block offset follows the widest line. Vertical modes move the
  // block by half or all of its height.
  const Case cases[] = {
      {u"/Jxc/ab\nc", -8, -4, 0, -8, 0},
      {u"/Jxr/ab\nc", -16, -8, 0, -16, 0},
      {u"/Jyc/ab\nc", 0, 0, -16, 0, -16},
      {u"/Jyb/ab\nc", 0, 0, -32, 0, -32},
      {u"/Jxlyt/ab\nc", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Layout(c.text), u"abc");
    // The first four characters, such as /Jxc, identify the failing case in the message.
    EXPECT_EQ(Q(0).x, c.x0) << std::string(c.text, c.text + 4);
    EXPECT_EQ(Q(2).x, c.x2);
    EXPECT_EQ(Q(0).y, c.y0);
    EXPECT_EQ(m_Display->GetBlockOffsetX(), c.blockX);
    EXPECT_EQ(m_Display->GetBlockOffsetY(), c.blockY);
  }
}

TEST_F(RX3StringDisplay, TimersExpireAfterTheirDurationAndFreeTheSlot) {
  const s32 timed = Show(u"t", 2.0f);
  const s32 forever = Show(u"f", -1.0f);
  // Four steps of 0.5 use up the 2.0 exactly, and the string must still be displayed; it takes
  // further time to expire it.
  for (int frame = 0; frame < 4; ++frame) m_Display->Tick(0.5f);
  EXPECT_EQ(m_Display->GetString(timed)->flags, StringDisplay::kHasText | StringDisplay::kDisplayed);
  m_Display->Tick(0.0f);  // no time: nothing
  m_Display->Tick(0.5f);  // the frame that expires it: drawn once more
  EXPECT_EQ(m_Display->GetString(timed)->flags, StringDisplay::kHasText | StringDisplay::kExpired);
  m_Display->Tick(0.5f);
  // The text outlives the display flag, but the slot counts as free and the next string takes it.
  EXPECT_EQ(m_Display->GetString(timed)->flags, StringDisplay::kHasText);
  EXPECT_EQ(Show(u"reused"), timed);
  EXPECT_EQ(Text(timed), u"reused");
  for (int frame = 0; frame < 100; ++frame) m_Display->Tick(1.0f);
  EXPECT_TRUE(m_Display->GetString(forever)->flags & StringDisplay::kDisplayed);

  // Segments count down the same way.
  const f32 p[3] = {0, 0, 0};
  // One tick of 0.5 exceeds the 0.25, so the segment goes straight to expired; unlike a string it
  // has no text flag.
  const s32 segment = m_Display->DisplaySegment(-1, p, p, 1.0f, 0, 0, 0, 0.25f, 0, 255, 0);
  m_Display->Tick(0.5f);
  EXPECT_EQ(m_Display->GetSegment(segment)->flags, StringDisplay::kExpired);
}

TEST_F(RX3StringDisplay, FontMaterialChangesResetTheDisplay) {
  StringTestFonts first(3, {1});
  StringTestFonts second(1);
  EXPECT_EQ(m_Display->SetFontMaterial(first.multi), 2);
  EXPECT_EQ(m_Display->GetFontCount(), 3u);
  EXPECT_EQ(m_Display->GetFont(1), nullptr);
  EXPECT_EQ(m_Display->GetFont(2), first.fonts[1]);
  const s32 s = Show(u"kept");
  m_Display->SetGroupEnable(0, 1);
  // Installing the same material again is a no-op: the string and the changed group mask survive.
  // A different material below clears both.
  EXPECT_EQ(m_Display->SetFontMaterial(first.multi), 0);
  EXPECT_EQ(Text(s), u"kept");
  EXPECT_EQ(m_Display->GetGroupEnable(), 0xFFFFFFFEu);

  EXPECT_EQ(m_Display->SetFontMaterial(second.multi), 1);
  EXPECT_EQ(m_Display->GetText(s), nullptr);
  EXPECT_EQ(m_Display->GetTextUsed(), 0u);
  EXPECT_EQ(m_Display->GetGroupEnable(), 0xFFFFFFFFu);

  // The font material's last release resets the display.
  Show(u"gone");
  // The same steps as the fonts' destructor: detach the textures, release, then clear the pointer
  // so that the destructor does not release a second time.
  for (RX3_material_SimpleSprite* sprite : second.sprites) sprite->m_FirstTexture = nullptr;
  RX3_MultiMaterial::Release(second.multi);
  second.multi = nullptr;
  EXPECT_EQ(m_Display->GetFontMaterial(), nullptr);
  EXPECT_EQ(m_Display->GetText(0), nullptr);
}

TEST_F(RX3StringDisplay, ShowAndGroupMasks) {
  const s32 s = Show(u"s");
  // A status other than 0 or 1, here 5, only reports the current one. Hiding a string leaves its
  // displayed flag set, so it can be shown again.
  EXPECT_EQ(m_Display->Show(s, 5), 1);
  EXPECT_EQ(m_Display->Show(s, 0), 0);
  EXPECT_EQ(m_Display->Show(s, 5), 0);
  EXPECT_TRUE(m_Display->GetString(s)->flags & StringDisplay::kDisplayed);
  EXPECT_EQ(m_Display->Show(s, 1), 1);
  EXPECT_EQ(m_Display->Show(s, 5), 1);
  // The first argument sets bits and the second clears them; the result is the new mask. In the
  // last call bit 0x10 is in both and ends up clear, so clearing comes after setting.
  EXPECT_EQ(m_Display->SetGroupEnable(0, 0x6), 0xFFFFFFF9u);
  EXPECT_EQ(m_Display->SetGroupEnable(0x2, 0), 0xFFFFFFFBu);
  EXPECT_EQ(m_Display->SetDebugGroups(0x30, 0x10), 0x20u);
}

// The display drawn into the renderer's 2D batches on the recording device.
class RX3StringDisplayDraw : public RX3StringDisplay {
 protected:
  void SetUp() override {
    RX3StringDisplay::SetUp();
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    m_Renderer = RX3_Renderer::Get();
    m_2D = m_Renderer->Get2DRenderer();
    ASSERT_NE(m_2D, nullptr);
    mth::Matrix44 camera;
    // An identity camera keeps vertex positions equal to world positions, which the anchor tests
    // compare directly.
    camera.SetIdentity();
    m_Renderer->GetDefaultView()->SetMatrix(camera);
    m_Fonts = new StringTestFonts(1);
    ASSERT_EQ(m_Display->SetFontMaterial(m_Fonts->multi), 1);
  }
  void TearDown() override {
    // The display is shut down before its font material is freed, and the renderer stops last. The
    // base TearDown is not called because its only step is done here.
    StringDisplay::Shutdown();
    delete m_Fonts;
    rx3test::StopRenderer();
  }
  // For screen texts x and y are fractions of the screen, so 0.5 and 0.25 become 320 and 120
  // pixels. Once a string is anchored they act as a world offset.
  s32 At(const char16_t* text, f32 x, f32 y, u8 group = 0, u8 viewport = 0) {
    const f32 p[3] = {x, y, 0.0f};
    return m_Display->DisplayString(-1, text, p, -1, -1.0f, group, 255, viewport);
  }
  u32 Quads(bool screen, bool debug) {
    // Starts from empty batches so that the total belongs to this one pass, and Vertex then reads
    // that pass.
    m_2D->Reset();
    m_Display->Draw(m_Renderer, screen, debug);
    EXPECT_EQ(m_2D->GetFlags() & 7u, 0u);
    return m_2D->GetTotalQuads();
  }
  // The first vertex of quad i of batch 0 in the current view's region.
  RX3_Renderer2D::Vertex Vertex(u32 quad, u32 corner = 0) {
    // The vertices must be unlocked before the chunk can be locked for reading. A quad is four
    // vertices of 24 bytes, 96 in all, so quad 1, corner 1 lies 120 bytes past the chunk's offset.
    // If the lock gives no data, a zeroed vertex is returned.
    m_2D->UnlockVertices();
    RX3_GeometryChunk* chunk = m_2D->GetCurrentVertexBuffer();
    const auto* data = static_cast<const u8*>(RX3_DynamicBuffer::LockChunkStatic(chunk));
    RX3_Renderer2D::Vertex v = {};
    if (data) std::memcpy(&v, data + chunk->offset + 96 * quad + 24 * corner, sizeof(v));
    RX3_DynamicBuffer::UnlockChunk(chunk);
    return v;
  }

  int m_Window = 0;
  RX3_Renderer* m_Renderer = nullptr;
  RX3_Renderer2D* m_2D = nullptr;
  StringTestFonts* m_Fonts = nullptr;
};

TEST_F(RX3StringDisplayDraw, PassesPickTheirEntriesByGroupViewportAnchorAndStatus) {
  const s32 screen = At(u"ab", 0.5f, 0.25f);
  At(u"g", 0, 0, 3);              // debug group once the mask says so
  At(u"v", 0, 0, 0, 1);           // another viewport
  const s32 world = At(u"w", 0, 0);
  // A null anchor still moves the string from the screen pass to the world pass.
  ASSERT_TRUE(m_Display->SetAnchor(world, nullptr, 0));
  m_Display->SetDebugGroups(0x8, 0);
  EXPECT_EQ(Quads(true, false), 3u);  // ab, g
  EXPECT_EQ(Quads(false, false), 1u);  // w
  EXPECT_EQ(Quads(false, true), 0u);   // the anchored string is not in a debug group
  // Bit 0 is added to the 0x8 already set, so w in group 0 moves from the plain world pass to the
  // debug one. Screen texts stay in the screen pass whether or not their group is a debug group.
  m_Display->SetDebugGroups(0x1, 0);
  EXPECT_EQ(Quads(false, true), 1u);
  EXPECT_EQ(Quads(false, false), 0u);
  m_Display->SetGroupEnable(0, 0x8);
  EXPECT_EQ(Quads(true, false), 2u);
  m_Display->Show(screen, 0);
  EXPECT_EQ(Quads(true, false), 0u);
  m_Display->Show(screen, 1);
  // Screen texts: in pixels from the origin, at depth 1 - order / 255.
  m_Display->SetOrder(screen, 51);
  EXPECT_EQ(Quads(true, false), 2u);
  // Corner 1 is the lower left one: b starts 8 pixels right of the origin and its bottom edge is
  // 16 below it. The depth is 1 - 51 / 255 = 0.8.
  const RX3_Renderer2D::Vertex v = Vertex(1, 1);
  EXPECT_EQ(v.x, 320.0f + 8.0f);
  EXPECT_EQ(v.y, 120.0f + 16.0f);
  EXPECT_FLOAT_EQ(v.z, 0.8f);
}

TEST_F(RX3StringDisplayDraw, LowerOrdersDrawFirst) {
  const s32 late = At(u"L", 0, 0);
  const s32 early = At(u"E", 0, 0);
  m_Display->SetOrder(late, 255);
  m_Display->SetOrder(early, 0);
  EXPECT_EQ(Quads(true, false), 2u);
  EXPECT_EQ(Vertex(0).z, 1.0f);
  EXPECT_EQ(Vertex(1).z, 0.0f);
  // The depths alone would not show which text came first; the u coordinate proves that quad 0 is
  // the E, although it was added second.
  EXPECT_EQ(Vertex(0).u, 8.0f * u'E' / kStringTestTexW);
}

TEST_F(RX3StringDisplayDraw, AnchorsPlaceWorldTextsByTheirModes) {
  std::atomic<bool> alive{true};
  const s32 s = At(u"a", 1.0f, 0.0f);
  // Mode 4: the offset goes through the anchor's rotation; else it is added.
  struct Case {
    u32 mode;
    mth::Vector3 expected;
  };
  const Case cases[] = {{StringDisplay::kAnchorTransformPosition, {10.0f, 21.0f, 30.0f}},
                        {0, {11.0f, 20.0f, 30.0f}}};
  for (const Case& c : cases) {
    // Each round replaces the string's anchor. The rotated offset gives 10, 20 + 1, 30, the plain
    // one 10 + 1, 20, 30.
    ASSERT_TRUE(m_Display->SetAnchor(s, new StringTestAnchor({10, 20, 30}, true, &alive), c.mode));
    EXPECT_EQ(Quads(false, false), 1u);
    const RX3_Renderer2D::Vertex v = Vertex(0);
    EXPECT_FLOAT_EQ(v.x, c.expected.x);
    EXPECT_FLOAT_EQ(v.y, c.expected.y);
    EXPECT_FLOAT_EQ(v.z, c.expected.z);
  }
  // A destroyed object draws at the identity transform.
  alive = false;
  // GetTransform now fails, so only the string's own offset (1, 0) is left.
  EXPECT_EQ(Quads(false, false), 1u);
  EXPECT_FLOAT_EQ(Vertex(0).x, 1.0f);
  EXPECT_FLOAT_EQ(Vertex(0).y, 0.0f);

  // Facing the camera and scaled by distance along its second axis: 0.1 x 50.
  alive = true;
  const s32 two = At(u"ab", 0, 0);
  ASSERT_TRUE(m_Display->SetAnchor(two, new StringTestAnchor({0, 50, 0}, false, &alive),
                                   StringDisplay::kAnchorFaceCamera | StringDisplay::kAnchorScaleWithDistance));
  // Removes the first string so that the two quads counted are those of "ab".
  m_Display->DeleteString(s);
  EXPECT_EQ(Quads(false, false), 2u);
  // The scale of 5 turns the 8-pixel advance and width of b into 40. It is baked into the glyphs,
  // and the 2D renderer's own scale must be back at 1 afterwards.
  EXPECT_FLOAT_EQ(m_2D->GetGlyph(1)->x, 40.0f);
  EXPECT_FLOAT_EQ(m_2D->GetGlyph(1)->width, 40.0f);
  EXPECT_EQ(m_2D->GetScale(), 1.0f);
}

TEST_F(RX3StringDisplayDraw, SegmentsRunFromBottomLeft) {
  const f32 a[3] = {0, 0, 0}, b[3] = {1, 1, 0};
  m_Display->DisplaySegment(-1, a, a, 4.0f, 0xFF00FF00, 0, u'#', -1.0f, 0, 255, 0);
  EXPECT_EQ(Quads(true, false), 0u);  // zero length
  m_Display->DisplaySegment(-1, a, b, 4.0f, 0xFF00FF00, 0, u'#', -1.0f, 0, 255, 0);
  m_Display->DisplaySegment(-1, a, b, 4.0f, 0xFF00FF00, 3, u'#', -1.0f, 0, 255, 0);  // no such font
  EXPECT_EQ(Quads(false, false), 0u);  // screen pass only
  // All three segments are still stored, but the zero-length one and the one with a missing font
  // add nothing.
  EXPECT_EQ(Quads(true, false), 1u);
  // Corners 0 and 1 straddle (0, 480), corners 2 and 3 straddle (640, 0).
  const RX3_Renderer2D::Vertex c0 = Vertex(0, 1), c1 = Vertex(0, 0), c2 = Vertex(0, 3), c3 = Vertex(0, 2);
  EXPECT_FLOAT_EQ((c0.x + c1.x) * 0.5f, 0.0f);
  // Segment y runs upwards, so 0 maps to pixel 480 and 1 to pixel 0, whereas text y runs down from
  // the top.
  EXPECT_FLOAT_EQ((c0.y + c1.y) * 0.5f, 480.0f);
  EXPECT_FLOAT_EQ((c2.x + c3.x) * 0.5f, 640.0f);
  EXPECT_FLOAT_EQ((c2.y + c3.y) * 0.5f, 0.0f);
  // The two corners at one end lie a full thickness apart: 4 squared is 16.
  EXPECT_NEAR((c0.x - c1.x) * (c0.x - c1.x) + (c0.y - c1.y) * (c0.y - c1.y), 16.0f, 1e-3f);
  EXPECT_EQ(c0.colour, 0xFF00FF00u);
  EXPECT_EQ(c0.z, 1.0f);
}

TEST_F(RX3StringDisplayDraw, TheRendererDrawsDebugTextsWithItsNearStepAndCountsTheTimers) {
  const s32 s = At(u"dbg", 0, 0, 2);
  m_Display->DisplayString(s, u"x", kStringTestOrigin, -1, -1.0f, 0, 255, 0);  // displayed: refused
  ASSERT_TRUE(m_Display->SetAnchor(s, nullptr, 0));
  m_Display->SetDebugGroups(0x4, 0);
  m_2D->Reset();
  m_Renderer->RenderNearObjects();
  // Three quads also prove that the refused call left the text "dbg" in place, since "x" would
  // give one.
  EXPECT_EQ(m_2D->GetTotalQuads(), 3u);
  EXPECT_EQ(m_2D->GetBatch(0).groupMode, RX3_Renderer2D::kGroupNear);

  // The deleted slot is taken again; the renderer's frame count-down reaches the display.
  m_Display->DeleteString(s);
  EXPECT_EQ(m_Display->DisplayString(-1, u"t", kStringTestOrigin, -1, 1.0f, 0, 255, 0), s);
  // 1.5 passes the duration of 1.0, so a single count-down expires the string.
  m_Renderer->CountDownTimers(1.5f);
  EXPECT_EQ(m_Display->GetString(s)->flags & StringDisplay::kExpired, StringDisplay::kExpired);
}

// Adds, inserts, deletes and ticks on one thread while the other draws. What each draw shows
// depends on timing, so the only value checked is the quad limit, after the writer has been
// joined. Nothing resets the batches between the 50 draws, so their quads add up towards that
// limit.
TEST_F(RX3StringDisplayDraw, AddingAndInsertingWhileDrawing) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300 && !stop; ++i) {
      const f32 p[3] = {0.1f, 0.1f, 0.0f};
      const s32 s = m_Display->DisplayString(-1, u"w/M1/x", p, -1, -1.0f, 0, 255, 0);
      m_Display->InsertText(s, 10001, u"123");
      m_Display->InsertText(s, -1, u"end");
      if (i % 3 == 0) m_Display->DeleteString(s);
      m_Display->Tick(0.01f);
    }
  });
  for (int i = 0; i < 50; ++i) m_Display->Draw(m_Renderer, true, false);
  stop = true;
  writer.join();
  EXPECT_LE(m_2D->GetTotalQuads(), RX3_Renderer2D::kMaxQuads);
}

}  // namespace
