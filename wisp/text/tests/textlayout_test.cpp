/*
 * Checks the layout, editing, hit testing and drawing of text fields, with positions worked out by
 * hand from characters of a fixed 200 twips. One fixture lays text out with a font from a small
 * movie built in memory; the other gives the field a renderer that returns fixed measures and
 * records the runs, boxes and lines it is asked to draw. Right-to-left tests build on the second
 * and need the Arabic shaper to exist while their fields do. Formats, movie or renderer are mostly
 * put in place before the text is inserted, so that the text is laid out with them. Field
 * coordinates include a border of 40 twips, line coordinates do not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/core/scriptcore.h"
#include "wisp/runtime/arabic.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/text/fieldtextrenderer.h"
#include "wisp/text/tests/fontfixture.h"
#include "wisp/text/textformats.h"

namespace Wisp {
namespace {

using Testing::FontSpec;
using Testing::WriteFont;

// The usual case for the layout tests: glyphs from the movie's font, lines wrapped at words, and
// line feeds kept as hard breaks.
constexpr u32 kWrapFlags = TextField::kFlagUseOutlines | TextField::kFlagWordWrap | TextField::kFlagMultiline;

// Layout with the movie font "Mono": every letter, blank, hyphen and tab code advances half
// an em, so at 400 twips each character is 200 twips (10 pixels); ascent 351, descent 78.
class WispTextLayout : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    FontSpec font{1, 48, FontTables::kHasLayout | FontTables::kWideCodes, "Mono", {}, {}};
    for (u16 c : {u16(' '), u16('*'), u16('-'), u16('.')}) font.codes.push_back(c);
    for (u16 c = 'a'; c <= 'z'; ++c) font.codes.push_back(c);
    std::sort(font.codes.begin(), font.codes.end());
    // 512 units are half an em of 1024, so at a height of 400 twips a character advances 400 x 512
    // / 1024 = 200. The positions expected in the tests below are multiples of this.
    font.advances.assign(font.codes.size(), 512);
    MovieWriter w;
    w.Begin(Rect{0, 8000, 0, 8000}, 0x0C00, 1);
    WriteFont(w, font);
    w.OpenTag(1, false);
    w.CloseTag();
    m_Movie = w.Finish();
    ASSERT_TRUE(m_Clip.LoadFromMemory(m_Movie.data(), static_cast<u32>(m_Movie.size()), 0));
    // The tags have to be processed before a field is bound to the clip, because the font is
    // looked up among the definitions the clip has read.
    while (m_Clip.ProcessTag() == 0) {
    }
  }

  // A field whose text rectangle is width twips wide (the box is two pixels larger on each
  // side) and height twips high.
  std::unique_ptr<TextField> Field(s32 width, const char* text, u32 flags = kWrapFlags, u8 align = 0,
                                   s32 height = 4000) {
    // The 80 extra twips are the border of 40 on both sides, so width is exactly what the lines
    // have to fill: 1000 gives room for five characters.
    auto field = std::make_unique<TextField>(nullptr, Rect{0, width + 80, 0, height + 80});
    field->BindContext(&m_Context);
    field->SetFlags(flags);
    // Default formats and movie come before the text, so the inserted characters take this font
    // and alignment at once.
    field->DefaultCharFormat().Reset("Mono", 400, 0, 0xFF000000u);
    field->DefaultParaFormat().align = align;
    field->BindMovie(&m_Clip);
    field->InsertUtf8(text, false, false);
    return field;
  }
  // A line's length counts its trailing blanks and its line feed: "ab\ncd" gives 3 and 2. The
  // lengths therefore add up to the length of the text.
  static std::vector<s32> Lengths(TextField& field) {
    std::vector<s32> out;
    for (s32 i = 0; i < field.LineCount(); ++i) out.push_back(field.GetLineLength(i));
    return out;
  }

  Context m_Context;
  // Declared before the clip and so destroyed after it: the bytes the clip was loaded from outlive
  // it.
  std::vector<u8> m_Movie;
  MovieClip m_Clip;
};

TEST_F(WispTextLayout, LinesBreakAtBlanksThenBetweenCharactersAndAlignWithinTheMargins) {
  const struct {
    const char* what;
    s32 width;
    const char* text;
    u8 align;
    // Cells per line, blanks and breaks included. In "abc   def" the first line holds 6 cells, or
    // 1200 twips, in a width of 1000, because blanks at a wrap may hang over the edge.
    std::vector<s32> lengths;
    // For right alignment the start is width - text - 1, without trailing blanks: 1000 - 600 - 1 =
    // 399 for "abc   " and 1000 - 400 - 1 = 599 for "ab". Centring gives (1000 - 400) / 2 = 300.
    s32 firstX;  // aligned x of the first line's first character
    // Line feeds add nothing here either: "ab\n" ends at 400, and a first line holding just a
    // break ends at 0.
    s32 firstEnd;  // its end without trailing blanks
  } cases[] = {
      {"a word longer than the line breaks between characters", 1000, "abcdefghij", 0, {5, 5}, 0, 1000},
      {"a single character wider than the line stays alone", 100, "ab", 0, {1, 1}, 0, 200},
      {"blanks at a wrap stay above and do not count for right alignment", 1000, "abc   def", 1, {6, 3}, 399, 999},
      {"right-aligned text ends one twip short of the margin", 1000, "ab", 1, {2}, 599, 999},
      {"centred text takes half the free space", 1000, "ab", 2, {2}, 300, 700},
      {"a justified paragraph sits like a left-aligned one", 1200, "ab cd", 3, {5}, 0, 1000},
      {"a line ending exactly on the limit is full", 1000, "ab cd", 0, {3, 2}, 0, 400},
      {"words move whole to the next line", 1000, "ab cd efg", 0, {6, 3}, 0, 1000},
      {"a hard break ends the line", 1000, "ab\ncd", 0, {3, 2}, 0, 400},
      {"an empty first line gives no advance estimate", 1000, "\nabcdefg", 0, {1, 5, 2}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto field = Field(c.width, c.text, kWrapFlags, c.align);
    EXPECT_EQ(Lengths(*field), c.lengths);
    s32 end = 0;
    EXPECT_EQ(field->GetCharX(0, 0, &end), c.firstX);
    EXPECT_EQ(end, c.firstEnd);
  }
}

TEST_F(WispTextLayout, WrappedLinesHoldEveryCellAndEndParagraphsAfterEdits) {
  // Edits at scattered places of a wrapped text: the lines keep every cell in order, only a
  // line ending in a break is followed by a new paragraph, and no line but the last is empty.
  auto field = Field(1100, "one two three\nfour-five six seven eight\n\nnine ten eleven twelve");
  // A fixed seed makes the sequence of edits the same in every run, so a failing step number can
  // be reproduced. The multiplication is unsigned and may wrap.
  u32 seed = 7;
  for (int step = 0; step < 60; ++step) {
    seed = seed * 1103515245u + 12345u;
    // Any offset from 0 to the length inclusive can come up, so edits also happen at the very
    // start and behind the last character.
    const s32 at = static_cast<s32>((seed >> 8) % static_cast<u32>(field->Length() + 1));
    if ((seed >> 4) % 3 == 0 && field->Length() > 4) {
      // Near the end the range reaches past the text, for example 20 to 23 in a text of 21
      // characters, so the deletion has to cope with a range that is partly or wholly outside. The
      // length test above keeps short texts from being emptied.
      field->DeleteRange(at, at + 3);
    } else {
      // The insertion goes to the selection, so an empty selection is placed at the chosen offset
      // first.
      field->SetSelection(at, at, true);
      // About one insertion in four brings a hard break, which splits a paragraph; the other text
      // has a blank and so a new place to wrap.
      field->InsertUtf8((seed >> 12) % 4 == 0 ? "x\n" : "ab cd", false, false);
    }
    s32 total = 0;
    for (s32 i = 0; i < field->LineCount(); ++i) {
      const s32 length = field->GetLineLength(i);
      total += length;
      if (i + 1 < field->LineCount()) {
        EXPECT_GT(length, 0) << "step " << step << " line " << i;
        s32 end = 0;
        field->GetCharX(i, 0, &end);
        // The end leaves out trailing blanks, which may hang over the edge. At 1100 twips five
        // characters (1000) fit and a sixth (1200) does not.
        EXPECT_LE(end, 1100) << "step " << step << " line " << i;
      }
    }
    // A sum that differs means a cell was lost or counted in two lines. The loop stops here, since
    // later edits would work on lines that are already wrong.
    ASSERT_EQ(total, field->Length()) << "step " << step;
    ASSERT_LE(field->GetScroll(), field->GetMaxScroll());
  }
}

TEST_F(WispTextLayout, TabsWithoutStopsGoToTheNextMultipleOfTwiceAscentPlusDescent) {
  auto field = Field(4000, "a\tb", TextField::kFlagUseOutlines);
  // Interval 4 x (351 + 78) / 2 = 858, counted from the text rectangle's left edge.
  EXPECT_EQ(field->GetCharX(0, 1), 200);
  // The letter ends at 200 and the tab takes the pen to the first multiple, so its own width is
  // 658; "b" then ends at 858 + 200 = 1058.
  EXPECT_EQ(field->GetCharX(0, 2), 858);
  EXPECT_EQ(field->GetCharX(0, 3), 1058);
  // A pen exactly on a multiple moves a whole interval.
  auto exact = Field(4000, "\t\t", TextField::kFlagUseOutlines);
  EXPECT_EQ(exact->GetCharX(0, 1), 858);
  EXPECT_EQ(exact->GetCharX(0, 2), 1716);
  // With stops the pen goes to the first stop beyond it.
  auto stops = Field(4000, "", TextField::kFlagUseOutlines);
  // The stack array is lent to this copy for the assignment below. Pointer and count are cleared
  // afterwards, before para goes out of scope, so that it no longer refers to the array.
  ParaFormat para = stops->DefaultParaFormat();
  s32 positions[] = {5, 30};
  para.tabStops.stops = positions;
  para.tabStops.count = 2;
  stops->DefaultParaFormat() = para;
  para.tabStops.stops = nullptr;
  para.tabStops.count = 0;
  stops->InsertUtf8("abc\td", false, false);
  // Three letters bring the pen to 600 and "d" starts at 600 as well: with these stops the tab
  // adds no width, and the interval of 858 is not used.
  EXPECT_EQ(stops->GetCharX(0, 4), 600);
}

TEST_F(WispTextLayout, EditsReflowTheParagraphAndKeepScrollAndSelectionInsideTheText) {
  auto field = Field(1000, "abc\ndefgh");
  EXPECT_EQ(Lengths(*field), (std::vector<s32>{4, 5}));
  field->DeleteRange(3, 4);  // the break goes: the next paragraph flows into this one
  // Joined, the text is "abcdefgh": five characters fill the line of 1000 twips and three go to
  // the next.
  EXPECT_EQ(Lengths(*field), (std::vector<s32>{5, 3}));

  auto tall = Field(1000, "a\nb\nc\nd\ne\nf", kWrapFlags, 0, 900);
  // Lines are 429 twips; two fit in 900.
  EXPECT_EQ(tall->GetLineMetrics(0).height, 429);
  EXPECT_EQ(tall->GetTextHeight(), 6 * 429);
  // Six lines less the two that fit leaves 4 as the highest first line. The request for 9 is held
  // to it, and the bottom line is then 4 + 2 = 6.
  EXPECT_EQ(tall->GetMaxScroll(), 4);
  EXPECT_EQ(tall->GetVisibleLineCount(), 2);
  tall->SetScroll(9);
  EXPECT_EQ(tall->GetScroll(), 4);
  EXPECT_EQ(tall->BottomScroll(), 6);
  // 11 is the end of the text, six letters and five breaks. Replacing all of it must bring both
  // the caret and the scroll position back inside the one character that is left.
  tall->SetSelection(11, 11, true);
  tall->ReplaceTextUtf8(0, 11, "x");
  EXPECT_EQ(tall->GetScroll(), 0) << "one line left: the scroll follows";
  EXPECT_EQ(tall->Caret(), 1);
}

TEST_F(WispTextLayout, AutoSizeFitsTheBoxAroundTheTextKeepingTheModesEdge) {
  // Six characters need 1200 twips plus 80 of border, 1280. Mode 1 keeps the left edge at 0, mode
  // 2 keeps the middle, (2000 - 1280) / 2 = 360, and mode 3 keeps the right edge, 2000 - 1280 =
  // 720.
  for (const auto& [mode, xmin, xmax] : {std::tuple{1, 0, 1280}, {2, 360, 1640}, {3, 720, 2000}}) {
    SCOPED_TRACE(mode);
    auto field = std::make_unique<TextField>(nullptr, Rect{0, 2000, 0, 600});
    field->BindContext(&m_Context);
    const u8 record[] = {0x08, 0x00};  // read only
    field->InitFromDefinition(record, sizeof record);
    field->SetFlags(TextField::kFlagUseOutlines);
    field->DefaultCharFormat().Reset("Mono", 400, 0, 0xFF000000u);
    field->BindMovie(&m_Clip);
    field->InsertUtf8("abcdef", false, false);  // 60 pixels
    field->SetAutoSize(mode);
    const Rect box = field->ApplyAutoSize();
    EXPECT_EQ(box.xmin, xmin);
    EXPECT_EQ(box.xmax, xmax);
    // One line of ascent and descent plus the border above and below: the height shrinks from 600
    // to 509 as well.
    EXPECT_EQ(box.ymax, 351 + 78 + 80);
  }
  auto field = Field(1000, "ab");
  // Modes outside 0 to 3 are held to the nearer end rather than refused.
  field->SetAutoSize(7);
  EXPECT_EQ(field->AutoSize(), 3);
  field->SetAutoSize(-2);
  EXPECT_EQ(field->AutoSize(), 0);
}

TEST_F(WispTextLayout, FloatingImagesWidenTheirSidesMarginsAndInlineImagesTakeTheirWidth) {
  // A linked left image of 100 x 40 pixels with 5 pixels of space and a right one of 50 x 10
  // pixels, both anchored in line 0: the lines below it get the margins until the text passes
  // each image's bottom (lines are 429 twips; the images start under line 0).
  auto field = Field(4000, "");
  field->SetHtml(true);
  field->SetHtmlText("<a href=\"pic.html\"><img src=\"l\" embed=\"0\" width=\"100\" height=\"40\" hspace=\"5\" "
                     "vspace=\"0\"></a><img src=\"r\" embed=\"0\" align=\"right\" width=\"50\" height=\"10\" "
                     "hspace=\"0\" vspace=\"0\">aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk mmmm nnnn",
                     true);
  ASSERT_GE(field->LineCount(), 4);
  const std::pair<s32, s32> margins[] = {{0, 0}, {2200, 1000}, {2200, 0}, {0, 0}};
  for (s32 line = 0; line < 4; ++line) {
    SCOPED_TRACE(line);
    TextField::LineLayout layout;
    ASSERT_TRUE(field->MeasureLine(line, layout));
    EXPECT_EQ(layout.leftMargin, margins[line].first);
    EXPECT_EQ(layout.rightMargin, margins[line].second);
    EXPECT_EQ(field->GetCharX(line, 0), margins[line].first);
    s32 end = 0;
    field->GetCharX(line, 0, &end);
    EXPECT_LE(end, 4000 - margins[line].second) << "the wrap keeps the line between the margins";
  }
  // A click inside the linked image finds the image's link.
  std::string target;
  const char* url = field->LinkAt(40 + 100, 40 + 429 + 100, target);
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url, "pic.html");
  EXPECT_EQ(field->ImageAt(40 + 100, 40 + 100), nullptr) << "above its top";

  // An inline image's cell advances by its width and both spaces.
  auto inlined = Field(4000, "");
  inlined->SetHtml(true);
  inlined->SetHtmlText("ab<img src=\"i\" width=\"30\" hspace=\"2\">cd", true);
  // The image counts as one character between "ab" and "cd".
  ASSERT_EQ(inlined->Length(), 5);
  // Two letters take 400, the image 30 pixels or 600 twips, and its space 2 pixels on both sides,
  // 80 in all.
  EXPECT_EQ(inlined->GetCharX(0, 3), 400 + 30 * 20 + 2 * 40);
  EXPECT_EQ(inlined->GetCharX(0, 5), 400 + 680 + 400);
}

TEST_F(WispTextLayout, TheDefinitionsFontIdNamesTheFontFromTheMoviesDictionary) {
  TextField field(nullptr, Rect{0, 4080, 0, 1080});
  field.BindContext(&m_Context);
  // Has font, font id 1, 400 twips high, initial text.
  const u8 record[] = {0x81, 0x01, 0x01, 0x00, 0x90, 0x01, 0x00, 'a', 'b', 0x00};
  field.InitFromDefinition(record, sizeof record);
  // The flags read from the definition are kept and the outline flag is added to them; setting it
  // alone would replace them.
  field.SetFlags(field.Flags() | TextField::kFlagUseOutlines);
  EXPECT_EQ(field.GetCharX(0, 2), 0) << "no movie yet: no font";
  field.BindMovie(&m_Clip);
  EXPECT_STREQ(field.DefaultCharFormat().FontName().CStr(), "Mono");
  EXPECT_EQ(field.GetCharX(0, 2), 400);
  // Binding the movie has to update the format of the text as well as the default one. Had just
  // one of them changed, the field would hold two formats.
  EXPECT_EQ(field.CharFormatCount(), 1) << "the text already made takes the same font";
}

TEST_F(WispTextLayout, PositionsMapBackToOffsetsAndWordBoundaries) {
  auto field = Field(4000, "ab cd");
  const s32 y = 40 + 100;
  // Starting from -1 shows that both results are really written, since 0 is among the expected
  // answers.
  s32 line = -1, offset = -1;
  // A point goes to the nearer side of the character it hits: 90 is in the first half of "a" and
  // gives 0, 110 is in the second half and gives 1. Far to the right of the text the answer is its
  // end, 5.
  for (const auto& [x, want] : {std::pair{40 + 90, 0}, {40 + 110, 1}, {40 + 410, 2}, {40 + 3000, 5}}) {
    field->PointToPosition(x, y, line, offset);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(offset, want) << x;
  }
  EXPECT_TRUE(field->IsWordBoundary(2));
  EXPECT_FALSE(field->IsWordBoundary(0));
  // Offsets before the text and at its end are answered with false, so a caller scanning for a
  // break may step just outside the text.
  EXPECT_FALSE(field->CanBreakAt(-1));
  EXPECT_FALSE(field->CanBreakAt(5));
  // Here x is counted from the line's own start, without the border of 40 that the points above
  // include.
  EXPECT_EQ(field->HitTestLine(0, 400), 2);
  // The span covers three characters, "b", the blank and "c", at 200 twips apiece.
  EXPECT_EQ(field->MeasureLineSpan(0, 1, 3, false), 600);
}

// A renderer whose host measures 200 twips a cell (none for line feeds) with ascent 160 and
// descent 40, and records what the field draws.
class RecordingRenderer : public FieldTextRenderer {
 public:
  struct Run {
    s32 x, y;
    std::u16string codes;
    u32 colour;
    s32 spacing;
  };
  struct Box {
    s32 x1, y1, x2, y2;
    u32 colour;
  };
  RecordingRenderer() : FieldTextRenderer(nullptr) {}
  // Measuring by cell count lets the tests work out positions without a real font; a line feed has
  // to be 0 wide, or it would lengthen the line it ends.
  s32 HostMeasure(const TextCell* cells, u32 count) override {
    s32 width = 0;
    for (u32 i = 0; i < count; ++i) width += cells[i].code == 10 ? 0 : 200;
    return width;
  }
  // The leading differs from 0 so that a test can tell whether it slipped into a height: lines and
  // selection bands are expected to be 160 + 40 = 200 high.
  void HostMetrics(s32& ascent, s32& descent, s32& leading) override {
    ascent = 160;
    descent = 40;
    leading = 100;
  }
  void HostFillRect(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour) override { fills.push_back({x1, y1, x2, y2, colour}); }
  void DrawLine(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour, bool) override { lines.push_back({x1, y1, x2, y2, colour}); }
  // Keeps the position, codes, colour and spacing as the field passed them. The cells are copied
  // into a string, so the record does not depend on them after the call.
  void DrawRun(const Rect&, s32 x, s32 y, const TextCell* cells, u32 count, u32 colour, s32 spacing, u8,
               const Matrix*) override {
    Run run{x, y, {}, colour, spacing};
    for (u32 i = 0; i < count; ++i) run.codes += static_cast<char16_t>(cells[i].code);
    runs.push_back(run);
  }
  std::vector<Run> runs;
  std::vector<Box> fills;
  std::vector<Box> lines;
};

class WispTextFieldDrawing : public Testing::ToolHooks {
 protected:
  // A host-font field (the recording renderer measures), its text rectangle at (40, 40).
  TextField& Make(s32 width, s32 height, const char* text, u32 flags, DisplayObject* node = nullptr) {
    // A second call in the same test replaces the field and destroys the earlier one, so
    // references returned before must not be used any more.
    m_Field = std::make_unique<TextField>(node, Rect{0, width + 80, 0, height + 80});
    m_Field->BindContext(&m_Context);
    m_Field->SetFlags(flags);
    m_Field->DefaultCharFormat().Reset("Host", 400, 0, 0xFF112233u);
    auto renderer = std::make_unique<RecordingRenderer>();
    // The field owns the renderer; this plain pointer stays valid as long as that field does and
    // is set again with each new field.
    m_Renderer = renderer.get();
    // Set before the text goes in, so that the text is laid out with the fixed measures.
    m_Field->SetRenderer(std::move(renderer));
    m_Field->InsertUtf8(text, false, false);
    return *m_Field;
  }
  void Draw(const Rect* clip = nullptr) {
    // The records are emptied first, so that what a test reads afterwards comes from a single
    // drawing pass.
    m_Renderer->runs.clear();
    m_Renderer->fills.clear();
    m_Renderer->lines.clear();
    // A failure here ends this helper but not the test that called it, which goes on with whatever
    // was recorded.
    ASSERT_TRUE(m_Field->Draw(TextField::DrawContext{}, clip));
  }

  void TearDown() override {
    // The field goes before the base class takes down its hooks, rather than later with the
    // fixture's members.
    m_Field.reset();
    ToolHooks::TearDown();
  }

  Context m_Context;
  std::unique_ptr<TextField> m_Field;
  RecordingRenderer* m_Renderer = nullptr;
};

TEST_F(WispTextFieldDrawing, ASelectedWordIsWhiteOnABlackBandAsTallAsItsLine) {
  TextField& field = Make(4000, 1000, "ab cd", TextField::kFlagMultiline);
  field.SetSelection(3, 5);
  Draw();
  // The selection starts in the middle of the line, so the line is split there: the two runs
  // differ in colour though their format is the same.
  ASSERT_EQ(m_Renderer->runs.size(), 2u);
  EXPECT_EQ(m_Renderer->runs[0].codes, u"ab ");
  EXPECT_EQ(m_Renderer->runs[0].colour, 0xFF112233u);
  EXPECT_EQ(m_Renderer->runs[1].codes, u"cd");
  EXPECT_EQ(m_Renderer->runs[1].colour, 0xFFFFFFFFu);
  // Three characters of 200 come before the selection. A run's y is the baseline, the line's top
  // plus the ascent of 160, while the band is measured from the top.
  EXPECT_EQ(m_Renderer->runs[1].x, 40 + 600);
  EXPECT_EQ(m_Renderer->runs[1].y, 40 + 160);
  ASSERT_EQ(m_Renderer->fills.size(), 1u);
  const auto& band = m_Renderer->fills[0];
  EXPECT_EQ(band.colour, 0xFF000000u);
  EXPECT_EQ(band.x1, 640);
  EXPECT_EQ(band.x2, 1040);
  EXPECT_EQ(band.y1, 40);
  EXPECT_EQ(band.y2, 40 + 160 + 40) << "ascent and descent, no leading";
}

TEST_F(WispTextFieldDrawing, PasswordFieldsDrawAndMeasureOneStarPerCharacterTabsIncluded) {
  TextField& field = Make(4000, 1000, "a\tb", TextField::kFlagPassword);
  Draw();
  ASSERT_EQ(m_Renderer->runs.size(), 1u);
  // A tab drawn as a star must also be as wide as one. If the measuring treated it as a tab, the
  // caret would no longer match the stars.
  EXPECT_EQ(m_Renderer->runs[0].codes, u"***");
  s32 end = 0;
  field.GetCharX(0, 0, &end);
  EXPECT_EQ(end, 600);
}

TEST_F(WispTextFieldDrawing, ABulletSitsEighteenPixelsLeftOfItsParagraphsFirstLineOnly) {
  // A bullet indents the text by 720 twips, which leaves 600 for it: three characters, so "abc
  // def" takes two lines.
  TextField& field = Make(720 + 600, 4000, "", TextField::kFlagMultiline | TextField::kFlagWordWrap);
  // Make was given no text so that the bullet is in the default paragraph format before the first
  // character is inserted.
  field.DefaultParaFormat().bullet = 1;
  field.InsertUtf8("abc def", false, false);
  ASSERT_EQ(field.LineCount(), 2);
  Draw();
  std::vector<RecordingRenderer::Run> bullets;
  for (const auto& run : m_Renderer->runs)
    if (run.codes == u"\u2022") bullets.push_back(run);
  ASSERT_EQ(bullets.size(), 1u);
  // 18 pixels are 360 twips, taken from where the text starts, 720 behind the border.
  EXPECT_EQ(bullets[0].x, 40 + 720 - 360);
  // The bullet is black although the text has the colour 0xFF112233.
  EXPECT_EQ(bullets[0].colour, 0xFF000000u);
  // The first run recorded is text and not the bullet, whose x is 360 less.
  EXPECT_EQ(m_Renderer->runs[0].x, 40 + 720) << "every line of a bullet paragraph is indented";
}

TEST_F(WispTextFieldDrawing, DrawingStartsAtTheFirstVisibleLineAndMarksLinesTheClipCut) {
  TextField& field = Make(4000, 600, "a\nb\nc\nd\ne\nf", TextField::kFlagMultiline);
  // Lines are 200 twips high, so three fit in 600 and 6 - 3 = 3 is the last scroll position
  // allowed.
  field.SetScroll(3);
  EXPECT_EQ(field.GetScroll(), 3);
  Draw();
  ASSERT_FALSE(m_Renderer->runs.empty());
  EXPECT_EQ(m_Renderer->runs[0].codes, u"d");
  EXPECT_EQ(m_Renderer->runs[0].y, 40 + 160);
  EXPECT_EQ(field.LinesDrawn(), 3u) << "a fourth line does not fit in 600 twips";
  EXPECT_FALSE(field.Overflowed());
  // The bounds are left, right, top, bottom. The first line runs from 40 to 240 and is still drawn
  // though the clip ends at 200; the second would start below it.
  const Rect clip{0, 5000, 0, 200};
  Draw(&clip);
  EXPECT_EQ(field.LinesDrawn(), 1u);
  EXPECT_TRUE(field.Overflowed());
}

TEST_F(WispTextFieldDrawing, UnderlinesSitAtHalfTheDescentBelowTheBaselineInTheFieldsScale) {
  DisplayObject node;
  // The matrix is in 16.16 fixed point, where 0x10000 is 1, so the field is drawn at twice its
  // size.
  node.transform.cache.combined.a = node.transform.cache.combined.d = 2 * 0x10000;
  TextField& field = Make(4000, 1000, "", TextField::kFlagMultiline, &node);
  CharFormat underlined = field.DefaultCharFormat();
  underlined.SetFlags(CharFormat::kUnderline);
  field.DefaultCharFormat() = underlined;
  field.InsertUtf8("ab", false, false);
  Draw();
  EXPECT_FLOAT_EQ(field.GetPixelScale(), 2.0f);
  ASSERT_EQ(m_Renderer->lines.size(), 1u);
  // The baseline is at 40 + 160 and half the descent of 40 is 20. Line positions stay in the
  // field's own twips, as the width of 400 for two letters shows; it is the font size that takes
  // the scale.
  EXPECT_EQ(m_Renderer->lines[0].y1, 40 + 160 + 20);
  EXPECT_EQ(m_Renderer->lines[0].x2 - m_Renderer->lines[0].x1, 400);
  EXPECT_EQ(m_Renderer->ScaledSize(), 800) << "the renderer's size follows the field's scale";
}

TEST_F(WispTextFieldDrawing, HtmlLetterSpacingIsTheFieldsSpacingForEveryRun) {
  TextField& field = Make(4000, 1000, "", TextField::kFlagMultiline);
  field.SetHtml(true);
  field.SetHtmlText("<font letterSpacing=\"3\">ab</font><b>cd</b>", true);
  // The value is given for "ab" alone, yet it becomes the spacing of the whole field, so "cd",
  // which has none of its own, is drawn with it too.
  EXPECT_EQ(field.LetterSpacing(), 3);
  Draw();
  ASSERT_FALSE(m_Renderer->runs.empty());
  for (const auto& run : m_Renderer->runs) EXPECT_EQ(run.spacing, 3) << "pixels, for runs without their own";
}

TEST_F(WispTextFieldDrawing, AMovedFieldShiftsUnlessItsTextOverflowedOrItsClipSeeks) {
  DisplayObject node;
  node.Init(nullptr);
  node.transform.cache.combined.a = node.transform.cache.combined.d = 0x10000;
  TextField& field = Make(4000, 600, "a\nb\nc\nd", TextField::kFlagMultiline, &node);
  node.textField = &field;
  MovieClip clip;
  node.clip = &clip;
  // Clears both marks before each move, so the answer comes from this call and not from an earlier
  // one.
  const auto moved = [&node] {
    node.flags &= ~DisplayObject::kInvalidated;
    node.flags2 &= ~DisplayObject::kMovedOnly;
    node.InvalidateForMove();
    return (node.flags2 & DisplayObject::kMovedOnly) != 0;
  };
  // Four lines of 200 do not fit in 600 twips, but without a clip this drawing does not count as
  // overflowed, so the move below can still be a plain shift.
  Draw();
  EXPECT_TRUE(moved()) << "a text field is marked like any other object";
  clip.SetPlayFlags(MovieClip::kSeeking, 0);
  EXPECT_FALSE(moved()) << "its clip is running to a frame";
  // The seeking flag is taken away again, so that the overflow is the one remaining reason for the
  // last result.
  clip.SetPlayFlags(0, MovieClip::kSeeking);
  const Rect clipRect{0, 5000, 0, 200};
  Draw(&clipRect);
  ASSERT_TRUE(field.Overflowed());
  EXPECT_FALSE(moved()) << "the text overflowed";
  // The field belongs to the fixture and the node to this test, so the node is cut loose from the
  // field before it goes out of scope.
  node.textField = nullptr;
}

// What the player's side sees of a field's links.
class LinkRequests : public PlayerServices {
 public:
  bool InterpretActions(const FrameQueueItem&) override { return true; }
  // Notes the request instead of opening anything, with the address and target joined by a blank
  // so that one comparison covers both.
  bool OpenTextLink(MovieClip*, const char* url, const char* target) override {
    opened.push_back(std::string(url) + " " + target);
    return true;
  }
  std::vector<std::string> opened;
};

TEST_F(WispTextFieldDrawing, PointerPressesSelectWordsAndDragsScrollOnceEveryHundredMilliseconds) {
  DisplayObject node;
  TextField& field = Make(4000, 600, "well-known words", TextField::kFlagMultiline, &node);
  const s32 y = 40 + 10;
  // A point 20 twips into the given character, so it goes to the offset in front of that
  // character.
  auto at = [](s32 offset) { return 40 + offset * 200 + 20; };
  // 200 ms apart: the second press selects the word's first half, without the hyphen.
  field.OnPointer(at(1), y, TextField::kPress, 1000);
  field.OnPointer(at(1), y, TextField::kRelease, 1050);
  EXPECT_EQ(field.Caret(), 1);
  field.OnPointer(at(1), y, TextField::kPress, 1200);
  s32 start = -1, end = -1;
  field.GetSelection(start, end);
  EXPECT_EQ(start, 0);
  // The word ends at the hyphen, giving "well" from 0 to 4.
  EXPECT_EQ(end, 4);
  field.OnPointer(at(1), y, TextField::kRelease, 1250);
  field.GetSelection(start, end);
  EXPECT_EQ(end - start, 4) << "the release keeps the word";
  // 300 ms apart only the caret moves.
  field.OnPointer(at(12), y, TextField::kPress, 5000);
  field.OnPointer(at(12), y, TextField::kRelease, 5050);
  field.OnPointer(at(12), y, TextField::kPress, 5300);
  EXPECT_EQ(field.Anchor(), 12);
  EXPECT_EQ(field.Caret(), 12);
  field.OnPointer(at(12), y, TextField::kRelease, 5350);

  // A new field, so the small times used from here on are not compared with the presses above.
  TextField& tall = Make(4000, 600, "a\nb\nc\nd\ne\nf", TextField::kFlagMultiline, &node);
  tall.OnPointer(at(0), y, TextField::kPress, 100);
  // Leaving the field with the button down is what makes DragScroll act; the move itself just
  // extends the selection.
  tall.OnPointer(at(0), 40 + 2000, TextField::kMove, 150);  // below the field
  EXPECT_TRUE(tall.Selecting());
  tall.DragScroll(250);
  EXPECT_EQ(tall.GetScroll(), 1);
  tall.DragScroll(300);
  EXPECT_EQ(tall.GetScroll(), 1) << "50 ms later: no step";
  // The time counts from the last step, at 250, and not from the call at 300 that did nothing.
  tall.DragScroll(350);
  EXPECT_EQ(tall.GetScroll(), 2);
  // The selection follows the scrolling: the caret has gone on to a later line with the pointer
  // held still.
  EXPECT_GT(tall.Caret(), 2);
}

TEST_F(WispTextFieldDrawing, CaretScrollingKeepsRightAlignedFieldsAtTheirEdgeAndSkipsUnchangedSelections) {
  TextField& right = Make(1000, 600, "", 0);
  right.DefaultParaFormat().align = 1;
  // Ten characters need 2000 twips in a field of 1000 without wrapping, so the text runs past the
  // box in both this field and the next.
  right.InsertUtf8("abcdefghij", false, false);
  right.SetSelection(10, 10);
  EXPECT_EQ(right.HScroll(), 0);

  TextField& left = Make(1000, 600, "abcdefghij", 0);
  // Starts from the other end, because setting a selection that is already in place does not
  // scroll.
  left.SetSelection(0, 0);
  left.SetSelection(10, 10);
  EXPECT_GT(left.HScroll(), 0) << "a left-aligned field follows the caret";
  EXPECT_LE(left.HScroll(), left.GetMaxHScroll());

  TextField& tall = Make(4000, 600, "a\nb\nc\nd\ne\nf", TextField::kFlagMultiline);
  tall.SetSelection(10, 10);
  EXPECT_EQ(tall.GetScroll(), 3) << "the caret's line is the last visible one";
  tall.SetScroll(0);
  tall.SetSelection(10, 10);
  EXPECT_EQ(tall.GetScroll(), 0) << "the same selection does not scroll";
}

TEST_F(WispTextFieldDrawing, AReleaseOnALinkOpensItThroughThePlayersUrlRequests) {
  LinkRequests player;
  DisplayList list(&m_Context, nullptr, &player);
  DisplayObject node;
  // The request goes from the field to its node, on to the node's display list and from there to
  // the player, so this link has to be in place.
  node.owner = &list;
  const u8 html[] = {0x00, 0x02};  // HTML
  TextField& field = Make(4000, 600, "", 0, &node);
  field.InitFromDefinition(html, sizeof html);
  CharFormat link = field.DefaultCharFormat();
  link.SetUrl("http://example.invalid/a");
  // The link is part of the character format and has to be in the default before "go" is inserted,
  // or the text would carry no address.
  field.DefaultCharFormat() = link;
  field.InsertUtf8("go", false, false);
  field.OnPointer(40 + 50, 40 + 50, TextField::kPress, 10);
  field.OnPointer(40 + 50, 40 + 50, TextField::kRelease, 20);
  ASSERT_EQ(player.opened.size(), 1u);
  // The link names no target, and the request is made with "_self".
  EXPECT_EQ(player.opened[0], "http://example.invalid/a _self");
  std::string target;
  EXPECT_EQ(field.LinkAt(40 + 5000, 40 + 50, target), nullptr) << "outside the text rectangle";
}

// Right-to-left fields: the shaped, reordered copy is what is drawn and measured; the
// logical cells stay what was typed.
class WispRightToLeft : public WispTextFieldDrawing {
 protected:
  void SetUp() override {
    WispTextFieldDrawing::SetUp();
    // Without the shaper the letters could not take their joined forms, so the test body is not
    // run if it cannot be made.
    ASSERT_NE(ArabicShaper::Create(nullptr), nullptr);
  }
  void TearDown() override {
    // The field is destroyed while the shaper still exists. The base class resets the pointer once
    // more, which does nothing to an empty one.
    m_Field.reset();
    ArabicShaper::Destroy();
    WispTextFieldDrawing::TearDown();
  }
  // The codes drawn for a one-line right-to-left field holding text, in drawing order from
  // the right edge.
  std::u16string Drawn(const char* text) {
    TextField& field = Make(4000, 1000, text, TextField::kFlagMultiline);
    // The direction is set after the text went in, so it has to reshape and reorder text that is
    // already there.
    field.SetDirection(1);
    Draw();
    std::u16string codes;
    // The field may split a line into several runs; joined in drawing order they do not depend on
    // where it splits.
    for (const auto& run : m_Renderer->runs) codes += run.codes;
    return codes;
  }
};

TEST_F(WispRightToLeft, ArabicLettersTakeTheirFormsAndLeftToRightStretchesAreReversed) {
  // Codes are listed from the right edge leftwards, so a Latin stretch has to be reversed in the
  // list to read normally on the screen: "abc" becomes "cba". In the last case the two trailing
  // blanks do not appear among the drawn codes.
  const struct {
    const char* what;
    const char* text;
    std::u16string drawn;
  } cases[] = {
      {"beh alone is isolated", "\u0628", u"\uFE8F"},
      {"three behs: initial, medial, final", "\u0628\u0628\u0628", u"\uFE91\uFE92\uFE90"},
      {"dal joins only to the right: the beh after it is isolated", "\u0628\u062F\u0628", u"\uFE91\uFEAA\uFE8F"},
      {"lam alef is one ligature", "\u0644\u0627", u"\uFEFB"},
      {"lam alef after beh takes the final ligature", "\u0628\u0644\u0627", u"\uFE91\uFEFC"},
      {"a mark between letters keeps the join", "\u0628\u064E\u0628", u"\uFE91\u064E\uFE90"},
      {"Latin after Arabic is reversed", "\u0628\u0628 abc", u"\uFE91\uFE90 cba"},
      {"Latin before Arabic ends before the blank", "abc \u0628\u0628", u"cba \uFE91\uFE90"},
      {"a bracket ends a stretch and is not reversed", "ab(cd", u"ba(dc"},
      {"trailing blanks stay at the end", "\u0628 ab  ", u"\uFE8F ba"},
  };
  for (const auto& c : cases) EXPECT_EQ(Drawn(c.text), c.drawn) << c.what;
}

TEST_F(WispRightToLeft, CaretsAndHitsFollowTheDrawnOrderWhileTheStoredTextStaysLogical) {
  // Drawn from the right: beh beh blank c b a, 200 twips each; left alignment moves the
  // 1200-twip line to one twip from the left margin, so it runs leftwards from x 1201.
  const char* text = "\u0628\u0628 abc";
  TextField& field = Make(4000, 1000, text, TextField::kFlagMultiline);
  // Taken before the direction changes, so that the comparison further down shows the stored text
  // was not reordered.
  const std::string html = field.ExportHtml(0, -1);
  field.SetDirection(1);
  const s32 right = 1201;
  // The Arabic part runs from 1201 down to 801 by offset 2. "abc" covers 1 to 601 and reads
  // rightwards, so offset 3, before "a", is at its left edge, 1, and the carets then go up again
  // to 601 behind "c".
  const s32 caret[] = {right, right - 200, right - 400, right - 1200, right - 1000, right - 800, right - 600};
  for (s32 offset = 0; offset <= 6; ++offset) EXPECT_EQ(field.GetCharX(0, offset), caret[offset]) << offset;
  s32 lineEnd = 0;
  field.GetCharX(0, 0, &lineEnd);
  // The end of the line is its left edge, 1201 - 1200.
  EXPECT_EQ(lineEnd, 1);
  EXPECT_EQ(field.GetCharX(0, 0, nullptr, true), 4000) << "unaligned: from the right edge";
  EXPECT_EQ(field.GetTextWidth(), 1200);
  const struct {
    s32 x, offset;
  } hits[] = {{right + 500, 0}, {right - 50, 0},   {right - 150, 1}, {right - 1150, 3},
              {right - 1050, 4}, {right - 650, 6}, {right - 750, 5}, {0, 6}};
  // Points go to the nearer side of the character drawn there: 51 is in the left half of "a",
  // which covers 1 to 201, and gives 3, while 151 gives 4. Beyond the right end the answer is 0,
  // beyond the left end it is 6, the end of the line, though the caret drawn nearest is 3.
  for (const auto& h : hits) EXPECT_EQ(field.HitTestLine(0, h.x), h.offset) << h.x;
  // A click on the right half of "a" puts the caret before it.
  field.OnPointer(40 + right - 1150, 40 + 50, TextField::kPress, 0);
  field.OnPointer(40 + right - 1150, 40 + 50, TextField::kRelease, 10);
  EXPECT_EQ(field.Caret(), 3);
  // Typing goes into the logical text; export and the plain text read the typed order.
  field.SetSelection(3, 3);
  field.InsertUtf8("x", true, false);
  // The letter appears in front of "abc" as typed, though on the screen that place is the far left
  // end of the line.
  EXPECT_EQ(field.GetText(), "\u0628\u0628 xabc");
  field.DeleteRange(3, 4);
  EXPECT_EQ(field.ExportHtml(0, -1), html);
  EXPECT_EQ(field.GetPlainText(0, -1, nullptr), text);
  Draw();
  ASSERT_FALSE(m_Renderer->runs.empty());
  EXPECT_EQ(m_Renderer->runs[0].x, 40 + right) << "drawn leftwards from its right edge";
  // A selection of the Latin word is one band over the reversed cells.
  field.SetSelection(3, 6);
  Draw();
  ASSERT_EQ(m_Renderer->fills.size(), 1u);
  // The selected letters cover 1 to 601, and the band is given from left to right although the
  // cells are drawn leftwards.
  EXPECT_EQ(m_Renderer->fills[0].x1, 40 + right - 1200);
  EXPECT_EQ(m_Renderer->fills[0].x2, 40 + right - 600);
}

TEST_F(WispRightToLeft, AnHtmlReadIsShapedForDrawingAndExportsAsRead) {
  TextField& field = Make(4000, 1000, "", TextField::kFlagMultiline);
  field.SetDirection(1);
  field.SetHtml(true);
  field.SetHtmlText("<p>\u0644\u0627 <b>ok</b></p>", true);
  ASSERT_FALSE(field.IsPlainMode());
  // Read before anything is drawn and used again below, where it has to survive being read in and
  // written out once more.
  const std::string exported = field.GetText();
  Draw();
  std::u16string codes;
  for (const auto& run : m_Renderer->runs) codes += run.codes;
  EXPECT_EQ(codes, u"\uFEFB ko") << "the ligature, then the bold word reversed";
  // Lam and alef are still two characters here, though they were drawn as a single one.
  EXPECT_EQ(field.GetPlainText(0, -1, nullptr), "\u0644\u0627 ok\n") << "the logical text, the paragraph closed";
  EXPECT_NE(exported.find("<B>ok</B>"), std::string::npos) << exported;
  field.SetHtmlText(exported.c_str(), true, false, -1, -1, true);
  EXPECT_EQ(field.GetText(), exported) << "reading the export again gives the same text";
}

}  // namespace
}  // namespace Wisp
