/*
 * Compiles small movie descriptions in memory and reads the bytes back with the player's own
 * classes. The usual path is CompileMovieBytes, MovieClip::LoadFromMemory and then RunFrame, which
 * must come before any lookup because it takes in the frame's definitions and control tags.
 * Shapes, buttons, fonts and text fields are then walked with their own readers. Sizes and
 * positions given in pixels come back in twentieths of a pixel. Refused sources are run in the
 * same tests or in a table of messages that name the line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/pack/moviesource.h"
#include "wisp/core/buttonrecords.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/shapereader.h"
#include "wisp/display/renderdata.h"
#include "wisp/text/textrenderer.h"

namespace pack {
namespace {

// The sample menu's shape: two frames, three shapes, a font and a text field, a button and
// one action block.
const char kMenu[] = R"(movie
size 320 240
rate 30
background 16 24 40
shape 1 rect 0 0 320 240
  fill solid 32 48 80
  line 2 200 200 220
shape 2 rect 0 0 120 40
  fill solid 60 140 220
shape 3 curve 0 0 40 -40 80 0
  fill gradient 255 200 0 255 255 80 0 255
font 10 Sans bold
text 20 20 16 280 32 10 18 title Main menu
button 30
  state up 2 1
  state hit 2 1
label main
place 1 1 0 0
place 30 3 100 120
action 0x96 b:0 s:menuState
action 0x96 b:0 s:shown
action 0x1D
action 0x07
frame
label options
remove 3
place 3 4 120 140
)";

// Follows one sample through every stage: the packed file's name, the movie header, the first
// frame's characters and actions, the shapes, the second frame and the end of the movie. The steps
// depend on each other's position in the clip, so their order matters.
TEST(MovieSource, TheMenuPacksIntoAMovieTheReadersTakeFrameByFrame) {
  std::vector<PackFile> files;
  std::string error;
  ASSERT_TRUE(IsMovieSource(kMenu));
  ASSERT_TRUE(CompileMovieSource(kMenu, "menu.uis", 0x00600001, files, &error)) << error;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "menu.uef");
  const std::vector<u8>& bytes = files[0].data;
  Wisp::MovieClip clip;
  ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  EXPECT_EQ(clip.FrameCount(), 2);
  // 320 pixels at 20 units each make 6400.
  EXPECT_EQ(clip.FrameRect().xmax, 6400);
  // The rate is a 16.16 fixed-point number, so 30 is stored as 30 << 16.
  EXPECT_EQ(clip.FrameRate(), 30u << 16);

  EXPECT_EQ(clip.RunFrame(), 0);
  EXPECT_EQ(clip.CurrentFrame(), 0);
  EXPECT_EQ(clip.Label(), "main");
  // Red is in the lowest byte: 16, 24, 40 are 0x10, 0x18, 0x28, and the alpha on top is full.
  EXPECT_EQ(clip.BackgroundColor(), 0xFF281810u);
  const struct {
    u16 id;
    u8 kind;
  } kCharacters[] = {{1, Wisp::Character::kShape},  {2, Wisp::Character::kShape},    {3, Wisp::Character::kShape},
                     {10, Wisp::Character::kFont},  {20, Wisp::Character::kEditText}, {30, Wisp::Character::kButton}};
  for (const auto& c : kCharacters) {
    const Wisp::Character* found = clip.FindCharacter(c.id);
    ASSERT_NE(found, nullptr) << c.id;
    EXPECT_EQ(found->kind, c.kind) << c.id;
  }
  // Three shapes, the font, the text field and the button; a character defined twice or a stray
  // one would change the count.
  EXPECT_EQ(clip.CharacterCount(), 6u);
  EXPECT_NE(clip.FindFont("Sans", 0x01), nullptr);
  // The frame's four action statements share one block. It starts with the first push and ends
  // with the two plain actions and the zero byte that closes the list.
  ASSERT_EQ(clip.FrameActions().size(), 1u);
  const Wisp::ControlTag& actions = clip.FrameActions()[0];
  const u8* block = clip.Data() + actions.position;
  EXPECT_EQ(block[0], 0x96);
  EXPECT_EQ(block[actions.length - 3], 0x1D);
  EXPECT_EQ(block[actions.length - 2], 0x07);
  EXPECT_EQ(block[actions.length - 1], 0x00);

  // Every shape walks to its end record.
  for (u16 id : {1, 2, 3}) {
    const Wisp::Character* shape = clip.FindCharacter(id);
    Wisp::ShapeReader reader(&clip, shape->data, 0, shape->length, shape->tagCode, nullptr);
    ASSERT_TRUE(reader.ReadStyles()) << id;
    EXPECT_EQ(reader.FillCount(), 1u);
    Wisp::ShapeEdge edge;
    // ReadRecord returns 0 for an edge and other flags for records that change position or style,
    // so only zeros are counted. A rectangle gives 4 edges, the curve shape 2.
    u32 edges = 0, flags = 0;
    while ((flags = reader.ReadRecord(edge)) != Wisp::ShapeReader::kEnd) edges += flags == 0;
    EXPECT_EQ(edges, id == 3 ? 2u : 4u) << id;
    EXPECT_FALSE(reader.Reader().Overrun()) << id;
  }
  EXPECT_EQ(clip.FindCharacter(3)->tagCode, 22) << "gradient fills use DefineShape2";

  EXPECT_EQ(clip.RunFrame(), 0);
  EXPECT_EQ(clip.CurrentFrame(), 1);
  EXPECT_EQ(clip.Label(), "options");
  // Only control tags are listed, with their frame. The first frame has its label (43), two
  // placements (26) and the frame's end (1); the second adds a removal (28) before its placement.
  // Definitions and the background do not appear.
  std::vector<std::pair<s32, u16>> controls;
  for (const Wisp::ControlTag& tag : clip.ControlTags()) controls.emplace_back(tag.frame, tag.code);
  const std::vector<std::pair<s32, u16>> expected = {{0, 43}, {0, 26}, {0, 26}, {0, 1},
                                                      {1, 43}, {1, 28}, {1, 26}, {1, 1}};
  EXPECT_EQ(controls, expected);
  // Running past the last frame still returns 0 but leaves the clip at its end; only then does
  // ProcessTag answer 2.
  EXPECT_EQ(clip.RunFrame(), 0);
  EXPECT_TRUE(clip.AtEnd());
  EXPECT_EQ(clip.ProcessTag(), 2);
}

// A morph holds a start and an end shape in one definition, with the styles stored once at the
// front. The test reads both outlines from the same data with two readers.
TEST(MovieSource, AMorphShapeAndItsPlacementRatio) {
  const char* source = "movie\nshape 5 morph 10 10 20 20 0 0 40 40\n  fill solid 1 2 3\nplace 5 1 0 0 32768\n";
  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(CompileMovieBytes(source, "menu.uis", bytes, &error)) << error;
  Wisp::MovieClip clip;
  ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  EXPECT_EQ(clip.RunFrame(), 0);
  const Wisp::Character* morph = clip.FindCharacter(5);
  ASSERT_NE(morph, nullptr);
  EXPECT_EQ(morph->kind, Wisp::Character::kMorph);
  // The rectangles are X Y WIDTH HEIGHT: the start runs from 10 * 20 = 200 to (10 + 20) * 20 =
  // 600, and the end from 0 to 40 * 20 = 800.
  EXPECT_EQ(morph->bounds.xmin, 200);
  EXPECT_EQ(morph->bounds.xmax, 600);
  EXPECT_EQ(morph->endBounds.xmax, 800);
  // Both shapes walk to their end records with four edges each.
  Wisp::ShapeReader start(&clip, morph->data, 0, morph->length, morph->tagCode, nullptr);
  // The data opens with the distance to the end shape, counted from just after this word. It has
  // to be read before the styles, and the position is taken after reading it.
  const u32 offset = start.Reader().ReadU32();
  const u32 endAt = start.Reader().Position() + offset;
  ASSERT_TRUE(start.ReadMorphStyles());
  EXPECT_EQ(start.FillCount(), 1u);
  // Slot 1 is the first fill. The colour 1 2 3 has red in the low byte, so it reads 0xFF030201.
  EXPECT_EQ(start.FillSlots()[1]->colour, 0xFF030201u);
  Wisp::ShapeReader end(&clip, morph->data, endAt, morph->length, morph->tagCode, nullptr);
  // The end shape has no styles of its own, so its reader takes only the bit counts before the
  // edge records.
  end.ReadBitCounts();
  for (Wisp::ShapeReader* reader : {&start, &end}) {
    Wisp::ShapeEdge edge;
    u32 edges = 0, flags = 0;
    while ((flags = reader->ReadRecord(edge)) != Wisp::ShapeReader::kEnd) edges += flags == 0;
    EXPECT_EQ(edges, 4u);
    EXPECT_FALSE(reader->Reader().Overrun());
  }
  // The placement carries the ratio after its matrix.
  ASSERT_EQ(clip.ControlTags().size(), 2u);
  const Wisp::ControlTag& place = clip.ControlTags()[0];
  ASSERT_EQ(place.code, 26);
  const u8* p = clip.Data() + place.position;
  // 0x16 is 0x02 for the character, 0x04 for the matrix and 0x10 for the ratio.
  EXPECT_EQ(p[0], 0x16);
  // The ratio is the last field here, low byte first.
  EXPECT_EQ(p[place.length - 2] | p[place.length - 1] << 8, 32768);
}

// Places one shape three times: as a mask, plainly, and as a mask with a ratio. Comparing the
// three flag bytes shows which fields each placement stores.
TEST(MovieSource, AClipDepthMakesThePlacementAMask) {
  const char* source =
      "movie\nshape 1 rect 0 0 20 20\n  fill solid 1 2 3\nplace 1 2 0 0 clip 4\nplace 1 3 5 5\nplace 1 5 0 0 7 clip 9\n";
  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(CompileMovieBytes(source, "menu.uis", bytes, &error)) << error;
  Wisp::MovieClip clip;
  ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  EXPECT_EQ(clip.RunFrame(), 0);
  // Three placements and the frame's end.
  ASSERT_EQ(clip.ControlTags().size(), 4u);
  // The clip depth follows the matrix (and the ratio, when there is one).
  const struct {
    u8 flags;
    u16 clipDepth;
  } kExpected[] = {{0x46, 4}, {0x06, 0}, {0x56, 9}};
  for (u32 i = 0; i < 3; ++i) {
    const Wisp::ControlTag& place = clip.ControlTags()[i];
    ASSERT_EQ(place.code, 26);
    const u8* p = clip.Data() + place.position;
    EXPECT_EQ(p[0], kExpected[i].flags) << i;
    if (kExpected[i].clipDepth) {
      EXPECT_EQ(p[place.length - 2] | p[place.length - 1] << 8, kExpected[i].clipDepth);
    }
  }
  // A clip depth needs a depth above the mask's own.
  for (const char* bad : {"place 1 2 0 0 clip 2", "place 1 2 0 0 clip", "place 1 2 0 0 clip x", "place 1 2 0 0 5 clip"}) {
    const std::string text = std::string("movie\nshape 1 rect 0 0 20 20\n  fill solid 1 2 3\n") + bad + "\n";
    EXPECT_FALSE(CompileMovieBytes(text, "menu.uis", bytes, &error)) << bad;
    EXPECT_EQ(error, "menu.uis:4: bad \"place\" line") << bad;
  }
}

// The font defines only H (72) and I (73), so the space in "HI IH" makes the first compile fail.
// Cutting " IH" leaves a text that the font covers.
TEST(MovieSource, StaticTextIsWrittenInItsFontsBoxGlyphs) {
  const char* source =
      "movie\nfont 11 Blocks\n  glyph 72 700 box 60 -700 560 700\n  glyph 73 300\n"
      "statictext 21 10 60 80 20 11 16 250 250 250 HI IH\n";
  std::vector<u8> bytes;
  std::string error;
  ASSERT_FALSE(CompileMovieBytes(source, "menu.uis", bytes, &error)) << "the space has no glyph";
  EXPECT_EQ(error, "menu.uis:5: statictext: no glyph for a letter");
  const std::string fine = std::string(source).replace(std::string(source).find(" IH"), 3, "");
  ASSERT_TRUE(CompileMovieBytes(fine, "menu.uis", bytes, &error)) << error;
  Wisp::MovieClip clip;
  ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  EXPECT_EQ(clip.RunFrame(), 0);
  const Wisp::Character* font = clip.FindCharacter(11);
  const Wisp::Character* text = clip.FindCharacter(21);
  ASSERT_NE(font, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(font->glyphCount, 2);
  EXPECT_EQ(text->kind, Wisp::Character::kText);
  // X 10 gives 10 * 20 = 200, and the lower edge is (60 + 20) * 20 = 1600.
  EXPECT_EQ(text->bounds.xmin, 200);
  EXPECT_EQ(text->bounds.ymax, 1600);
  // The box glyph's shape holds its four sides; the other glyph is an empty outline.
  for (u32 glyph = 0; glyph < 2; ++glyph) {
    u32 offset = 0;
    // The font keeps its outlines in one block, and this finds where a glyph's outline starts in
    // it.
    ASSERT_TRUE(Wisp::GlyphShapeOffset(*font, glyph, offset));
    Wisp::ShapeReader reader(&clip, font->data, offset, font->length, font->tagCode, nullptr);
    // A glyph's outline has no fill or line styles, so the reader goes straight to the bit counts.
    reader.ReadBitCounts();
    Wisp::ShapeEdge edge;
    u32 edges = 0, flags = 0;
    while ((flags = reader.ReadRecord(edge)) != Wisp::ShapeReader::kEnd) edges += flags == 0;
    EXPECT_EQ(edges, glyph == 0 ? 4u : 0u) << glyph;
    EXPECT_FALSE(reader.Reader().Overrun());
  }
  // The first box has the same left and right edge and so no width; the second has one number too
  // few.
  for (const char* bad : {"  glyph 74 300 box 0 0 0 10", "  glyph 74 300 box 0 0 10"}) {
    const std::string text2 = std::string("movie\nfont 11 Blocks\n") + bad + "\n";
    EXPECT_FALSE(CompileMovieBytes(text2, "menu.uis", bytes, &error)) << bad;
    EXPECT_EQ(error, "menu.uis:3: bad \"glyph\" line") << bad;
  }
}

// The picture itself is not in the movie: the character stores a size and the name the host knows
// it by. It has two names, the export name it is looked up under and the host name, and the test
// keeps them apart.
TEST(MovieSource, AHostBitmapIsExportedUnderItsLinkageName) {
  const char* source = "movie\nhostbitmap 40 24 16 ui_icon\nexport 40 uiIcon\n";
  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(CompileMovieBytes(source, "menu.uis", bytes, &error)) << error;
  Wisp::MovieClip clip;
  ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  EXPECT_EQ(clip.RunFrame(), 0);
  const Wisp::Character* bitmap = clip.FindExport("uiIcon");
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->id, 40);
  EXPECT_EQ(bitmap->kind, Wisp::Character::kBitmap);
  EXPECT_EQ(bitmap->tagCode, 245);
  EXPECT_EQ(bitmap->width, 24);
  EXPECT_EQ(bitmap->height, 16);
  EXPECT_EQ(bitmap->hostName, "ui_icon");
  // A width of 0 and one of 2881 are refused, as are an export of an id that was never defined and
  // an export without a name.
  for (const char* bad : {"hostbitmap 41 0 16 a", "hostbitmap 41 2881 16 a", "export 99 name", "export 40"}) {
    const std::string text = std::string("movie\nhostbitmap 40 24 16 ui_icon\n") + bad + "\n";
    EXPECT_FALSE(CompileMovieBytes(text, "menu.uis", bytes, &error)) << bad;
  }
}

// The shape sits away from the origin, at 290, 8, so a fill that started at the movie's corner
// instead of the shape's would be noticed.
TEST(MovieSource, ABitmapFillNamesItsBitmapAPixelToAPixelFromTheShapesCorner) {
  const char* source = "movie\nhostbitmap 40 24 16 ui_icon\nshape 9 rect 290 8 24 16\n  fill bitmap 40 clipped\n";
  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(CompileMovieBytes(source, "menu.uis", bytes, &error)) << error;
  Wisp::MovieClip clip;
  ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  EXPECT_EQ(clip.RunFrame(), 0);
  const Wisp::Character* shape = clip.FindCharacter(9);
  ASSERT_NE(shape, nullptr);
  Wisp::ShapeReader reader(&clip, shape->data, 0, shape->length, shape->tagCode, nullptr);
  ASSERT_TRUE(reader.ReadStyles());
  ASSERT_EQ(reader.FillCount(), 1u);
  const Wisp::StyleRecord& fill = *reader.FillSlots()[1];
  EXPECT_EQ(fill.flags >> 4, 1) << "a bitmap fill";
  EXPECT_EQ(fill.fillType, 0x41) << "clipped";
  // The id in the fill must resolve to the same character object, which requires the bitmap to be
  // defined before the shape.
  EXPECT_EQ(fill.bitmap, clip.FindCharacter(40));
  // One bitmap pixel covers 20 units; as a 16.16 scale that is 20 << 16.
  EXPECT_EQ(fill.bitmapMatrix.a, 20 << 16);
  EXPECT_EQ(fill.bitmapMatrix.d, 20 << 16);
  EXPECT_EQ(fill.bitmapMatrix.tx, 290 * 20);
  EXPECT_EQ(fill.bitmapMatrix.ty, 8 * 20);
  // The refused fills have a bitmap id of 0, an unknown mode word, and no id at all.
  for (const char* bad : {"fill bitmap 0", "fill bitmap 40 tiled", "fill bitmap"}) {
    const std::string text = std::string("movie\nshape 9 rect 0 0 4 4\n") + bad + "\n";
    EXPECT_FALSE(CompileMovieBytes(text, "menu.uis", bytes, &error)) << bad;
  }
}

TEST(MovieSource, AHostSoundAndTheFramesStartSoundWithItsLoops) {
  const char* source = "movie\nhostsound 50 menu_click\nstartsound 50 3\nframe\nstartsound 50\n";
  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(CompileMovieBytes(source, "menu.uis", bytes, &error)) << error;
  Wisp::MovieClip clip;
  ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  EXPECT_EQ(clip.RunFrame(), 0);
  const Wisp::Character* sound = clip.FindCharacter(50);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->kind, Wisp::Character::kSound);
  EXPECT_EQ(sound->tagCode, 248);
  // The sound's data starts with the host's name for it, ended by a zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sound->data)), "menu_click");
  ASSERT_FALSE(clip.ControlTags().empty());
  const Wisp::ControlTag& start = clip.ControlTags()[0];
  EXPECT_EQ(start.code, 15) << "the first frame's StartSound";
  EXPECT_EQ(start.frame, 0);
  // Two bytes of id, one of flags and two of loop count make 5.
  EXPECT_EQ(start.length, 5u) << "id, flags 0x04, loops";
  // The first id is not defined, 70000 loops do not fit in 16 bits, and the last line uses id 50 a
  // second time.
  for (const char* bad : {"startsound 51", "startsound 50 70000", "hostsound 50 again"}) {
    const std::string text = std::string("movie\nhostsound 50 menu_click\n") + bad + "\n";
    EXPECT_FALSE(CompileMovieBytes(text, "menu.uis", bytes, &error)) << bad;
  }
}

// Actions after an "on" line belong to the button, while one after "place" belongs to the frame.
// The button's data holds its records first and the action lists after them, and each part has its
// own reader.
TEST(MovieSource, AButtonsConditionActionsFollowItsRecords) {
  const char kButton[] = R"(movie
shape 1 rect 0 0 10 10
  fill solid 1 2 3
button 2
  state up 1 1
  state hit 1 1
  on rollOver release
  action Push b:0 s:n b:0 s:n
  action GetVariable
  action Increment
  action SetVariable
  on press
  action Stop
place 2 1 0 0
action Stop
)";
  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(CompileMovieBytes(kButton, "button.uis", bytes, &error)) << error;
  Wisp::MovieClip clip;
  ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  EXPECT_EQ(clip.RunFrame(), 0);
  const Wisp::Character* button = clip.FindCharacter(2);
  ASSERT_NE(button, nullptr);
  Wisp::ButtonRecordReader records(*button);
  Wisp::ButtonRecord record;
  u32 count = 0;
  while (records.Next(record)) ++count;
  // Next returns false both at the end of the records and on bad data, so the two must be told
  // apart here.
  EXPECT_FALSE(records.Failed());
  EXPECT_EQ(count, 2u);
  std::vector<std::pair<u32, std::vector<u8>>> lists;
  EXPECT_TRUE(Wisp::ButtonActionReader(*button).Walk([&](u32 conditions, const u8* actions, u32 length) {
    // The walk passes a pointer and a length for each list, so the bytes are copied to be compared
    // afterwards.
    lists.emplace_back(conditions, std::vector<u8>(actions, actions + length));
    return true;
  }));
  ASSERT_EQ(lists.size(), 2u);
  // One list can serve several transitions: rollOver is 0x1 and release 0x8, together 0x9. Press
  // alone is 0x4.
  EXPECT_EQ(lists[0].first, 0x9u);
  // The push is a code byte, a 2-byte length and two texts of 3 bytes (type, letter, zero), 9 in
  // all. With three one-byte actions and the closing zero the list has 13 bytes.
  EXPECT_EQ(lists[0].second.size(), 9u + 3u + 1u) << "the push of two texts, three actions and the end";
  EXPECT_EQ(lists[1].first, 0x4u);
  EXPECT_EQ(lists[1].second, (std::vector<u8>{0x07, 0x00}));
  // The frame's own action block stays the frame's.
  ASSERT_EQ(clip.FrameActions().size(), 1u);
  // The Stop action and the closing zero: nothing from the button's lists has leaked into the
  // frame.
  EXPECT_EQ(clip.FrameActions()[0].length, 2u);
}

// Sets a font with glyphs and metrics beside one that has only a name, to show that the layout
// tables appear only when the description gives them.
TEST(MovieSource, AFontWithLayoutCarriesItsCodesAndAdvances) {
  const char source[] = "movie\nfont 4 Serif italic\n  layout 900 -200 40\n  glyph 65 600\n  glyph 8212 1024\n"
                        "font 5 Plain\n";
  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(CompileMovieBytes(source, "menu.uis", bytes, &error)) << error;
  Wisp::MovieClip clip;
  ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  // Takes tags until ProcessTag returns something other than 0, so that both fonts are defined
  // before either is looked up.
  while (clip.ProcessTag() == 0) {
  }
  Wisp::FontTables font;
  ASSERT_TRUE(font.Read(clip.FindFont("Serif", 0x02)));
  EXPECT_TRUE(font.HasLayout());
  EXPECT_EQ(font.glyphCount, 2u);
  // The result is the glyph's index, not its code: 8212 is the second glyph, so 1. A code without
  // a glyph, such as 66, gives 0xFFFF.
  EXPECT_EQ(Wisp::TextRenderer::FindGlyph(font, 8212), 1);
  EXPECT_EQ(Wisp::TextRenderer::FindGlyph(font, 66), 0xFFFF);
  EXPECT_EQ(font.Advance(1), 1024);
  EXPECT_EQ(font.Ascent(), 900);
  EXPECT_EQ(font.Descent(), -200);
  // Without glyphs: a device font, no layout.
  Wisp::FontTables plain;
  ASSERT_TRUE(plain.Read(clip.FindFont("Plain", 0)));
  EXPECT_FALSE(plain.HasLayout());
  EXPECT_EQ(plain.glyphCount, 0u);
}

// Checks two gradients and a text field whose font has no glyphs. The second gradient ends in a
// translucent colour, which also decides the tag its shape is stored under.
TEST(MovieSource, GradientFillsAreLinearOrRadialAndTextFieldsTakeDeviceFonts) {
  const char source[] = "movie\nsize 100 100\n"
                        "shape 1 rect 0 0 40 20\n  fill gradient 0 0 0 255 255 255 255 255\n"
                        "shape 2 rect 0 0 40 40\n  fill radial 255 0 0 255 0 0 255 128\n"
                        "font 5 Sans\ntext 6 0 50 100 20 5 12 label Device\n"
                        "place 1 1 0 0\nplace 2 2 50 0\nplace 6 3 0 0\n";
  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(CompileMovieBytes(source, "fills.uis", bytes, &error)) << error;
  Wisp::MovieClip clip;
  ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  EXPECT_EQ(clip.RunFrame(), 0);
  // Type 0x10 is the linear gradient and 0x12 the radial one. Colours have red in the low byte and
  // alpha on top, so 0 0 255 128 becomes 0x80FF0000.
  const struct {
    u16 id;
    u8 type;
    u32 first, second;
  } kShapes[] = {{1, 0x10, 0xFF000000u, 0xFFFFFFFFu}, {2, 0x12, 0xFF0000FFu, 0x80FF0000u}};
  for (const auto& c : kShapes) {
    const Wisp::Character* shape = clip.FindCharacter(c.id);
    ASSERT_NE(shape, nullptr) << c.id;
    Wisp::ShapeReader reader(&clip, shape->data, 0, shape->length, shape->tagCode, nullptr);
    ASSERT_TRUE(reader.ReadStyles()) << c.id;
    const Wisp::StyleRecord& style = *reader.FillSlots()[1];
    EXPECT_EQ(style.fillType, c.type) << c.id;
    // The upper four bits tell the sort of fill: 2 here, where a bitmap fill has 1.
    EXPECT_EQ(style.flags >> 4, 2u) << "a gradient fill: " << c.id;
    ASSERT_EQ(style.gradient.count, 2u);
    EXPECT_EQ(style.gradient.colours[0], c.first) << c.id;
    EXPECT_EQ(style.gradient.colours[1], c.second) << c.id;
    // Both shapes are 40 pixels wide, so the centre is at 20 * 20 = 400.
    EXPECT_EQ(style.gradient.matrix.tx, 400) << "centred on the shape";
  }
  EXPECT_EQ(clip.FindCharacter(1)->tagCode, 22);
  EXPECT_EQ(clip.FindCharacter(2)->tagCode, 32) << "a translucent colour keeps its alpha in DefineShape3";
  const Wisp::Character* field = clip.FindCharacter(6);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->kind, Wisp::Character::kEditText);
  Wisp::FontTables device;
  ASSERT_TRUE(device.Read(clip.FindFont("Sans", 0)));
  EXPECT_EQ(device.glyphCount, 0u) << "the field's font is a device font";
}

TEST(MovieSource, ErrorsNameTheLine) {
  // Each row breaks one rule. An edge length of 0 is refused for plain shapes and for the end
  // rectangle of a morph, a rate of 121 is too high, and glyph codes must come in rising order
  // because 65 after 66 fails. The undefined label is reported on the line of "frame", not on that
  // of the jump.
  const struct {
    const char* source;
    const char* message;
  } kCases[] = {
      {"movie\nshape 1 rect 0 0 0 10\n", "menu.uis:2: bad \"shape\" line"},
      {"movie\nshape 1 rect 0 0 5 5\nshape 1 rect 0 0 5 5\n", "menu.uis:3: bad or repeated shape id"},
      {"movie\nfill solid 1 2 3\n", "menu.uis:2: \"fill\" follows a shape"},
      {"movie\nplace 7 1 0 0\n", "menu.uis:2: bad \"place\" line"},
      {"movie\nshape 1 morph 0 0 5 5 0 0 0 5\n", "menu.uis:2: bad \"shape\" line"},
      {"movie\naction 0x07 b:1\n", "menu.uis:2: actions below 0x80 have no operands"},
      {"movie\nrate 121\n", "menu.uis:2: bad \"rate\" line"},
      {"movie\naction Fly\n", "menu.uis:2: unknown action \"Fly\""},
      {"movie\nglyph 65 500\n", "menu.uis:2: \"glyph\" follows a font"},
      {"movie\nfont 1 Sans\nglyph 66 500\nglyph 65 500\n", "menu.uis:4: glyph codes must rise"},
      {"movie\nfont 1 Sans\nlayout 900 200\n", "menu.uis:3: bad \"layout\" line"},
      // A frame's labels are resolved when the frame ends.
      {"movie\naction Jump @away\nframe\n", "menu.uis:3: label \"away\" is not defined"},
      // Condition actions belong to a button and name known transitions.
      {"movie\non release\n", "menu.uis:2: bad \"on\" line"},
      {"movie\nshape 1 rect 0 0 5 5\nbutton 2\non hover\n", "menu.uis:4: bad \"on\" line"},
  };
  for (const auto& c : kCases) {
    // A new vector and string for each row, so a message left from the row before cannot pass for
    // this one's.
    std::vector<u8> bytes;
    std::string error;
    EXPECT_FALSE(CompileMovieBytes(c.source, "menu.uis", bytes, &error)) << c.source;
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
}  // namespace pack

namespace pack {
namespace {

// One field has no font (id 0) and stands before any font in the source; the other names font 10,
// which is defined just before it. Both definitions are read back through TextField to see the
// flags and the markup as the player does.
TEST(MovieSource, AnHtmlTextFieldIsAMultilineHtmlEditTextWithItsMarkup) {
  const char* source = "movie\nhtmltext 21 20 52 280 40 0 12 notice <p align=\"center\"><b>Play</b></p>\n"
                       "font 10 Sans\nhtmltext 22 0 0 10 10 10 14 other <i>x</i>\nplace 21 1 0 0\n";
  std::vector<u8> bytes;
  std::string error;
  ASSERT_TRUE(CompileMovieBytes(source, "menu.uis", bytes, &error)) << error;
  Wisp::MovieClip clip;
  ASSERT_TRUE(clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  EXPECT_EQ(clip.RunFrame(), 0);
  for (u16 id : {21, 22}) {
    const Wisp::Character* field = clip.FindCharacter(id);
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->kind, Wisp::Character::kEditText);
    Wisp::TextField text(nullptr, field->bounds);
    // The field is built with the bounds only; the flags, font and text come from the definition's
    // data, so this must run before they are checked.
    text.InitFromDefinition(field->data, field->length);
    EXPECT_TRUE(text.IsHtml()) << id;
    // Masked and compared with the whole flag value, so the check would also hold for a flag of
    // several bits.
    EXPECT_EQ(text.Flags() & Wisp::TextField::kFlagMultiline, Wisp::TextField::kFlagMultiline) << id;
    EXPECT_EQ(text.FontId(), id == 21 ? 0 : 10);
    // The markup comes back unchanged, quotes and spaces included, so the rest of the line is
    // taken as one text.
    EXPECT_EQ(text.InitialText(), id == 21 ? "<p align=\"center\"><b>Play</b></p>" : "<i>x</i>");
  }
  // A field without a font is an HTML field's privilege.
  EXPECT_FALSE(CompileMovieBytes("movie\ntext 21 0 0 10 10 0 12 v x\n", "menu.uis", bytes, &error));
}

}  // namespace
}  // namespace pack
