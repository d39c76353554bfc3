/*
 * Checks how sparse text formats, whose mask says which values are set, are written to and read
 * from the character and paragraph formats that text is stored with. Values go from pixels to
 * twips on the way in and back on the way out, with limits, cuts and byte order checked at both
 * ends. Merging several formats into one keeps a value while the sources agree, with a conflict
 * word carried from call to call. The last test covers how character formats compare, copy and
 * lose their cached font metrics.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/text/textformats.h"

namespace Wisp {
namespace {

class WispTextFormats : public Testing::ToolHooks {
 protected:
  Context m_Context;
};

TEST_F(WispTextFormats, SetValuesReachTheCharacterFormatClampedAndCut) {
  const struct {
    const char* what;
    std::function<void(TextFormat&)> set;
    std::function<void(const CharFormat&)> check;
  } cases[] = {
      {"size 0 applies as 1 pixel", [](TextFormat& f) { f.size = 0, f.mask |= TextFormat::kSize; },
       [](const CharFormat& c) { EXPECT_EQ(c.Size(), -20); }},
      {"size -3 applies as 1 pixel", [](TextFormat& f) { f.size = -3, f.mask |= TextFormat::kSize; },
       [](const CharFormat& c) { EXPECT_EQ(c.Size(), -20); }},
      {"size 500 applies as 127 pixels", [](TextFormat& f) { f.size = 500, f.mask |= TextFormat::kSize; },
       [](const CharFormat& c) { EXPECT_EQ(c.Size(), -2540); }},
      {"a 40-character target is cut to 31",
       [this](TextFormat& f) { f.target = String(&m_Context, std::string(40, 't').c_str()), f.mask |= TextFormat::kTarget; },
       [](const CharFormat& c) { EXPECT_EQ(std::string(c.Target()), std::string(31, 't')); }},
      {"colour 0xRRGGBB becomes opaque bytes red first",
       [](TextFormat& f) { f.color = 0x112233, f.mask |= TextFormat::kColor; },
       [](const CharFormat& c) { EXPECT_EQ(c.Colour(), 0xFF332211u); }},
      {"bold set, italic cleared, underline untouched",
       [](TextFormat& f) { f.bold = 1, f.italic = 0, f.mask |= TextFormat::kBold | TextFormat::kItalic; },
       [](const CharFormat& c) { EXPECT_EQ(c.Flags(), CharFormat::kBold | CharFormat::kUnderline); }},
      {"leading and letter spacing in twips",
       [](TextFormat& f) { f.leading = 3, f.letterSpacing = -2, f.mask |= TextFormat::kLeading | TextFormat::kLetterSpacing; },
       [](const CharFormat& c) { EXPECT_EQ(c.Leading(), 60);
         EXPECT_EQ(c.LetterSpacing(), -40); }},
      {"an unset value changes nothing", [](TextFormat& f) { f.size = 50; },
       [](const CharFormat& c) { EXPECT_EQ(c.Size(), -240); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CharFormat format(&m_Context);
    // The start values are chosen so that a change and a non-change both show: 12 pixels (-240),
    // italic to be cleared, underline to be left alone.
    format.Reset("Sans", -240, CharFormat::kItalic | CharFormat::kUnderline, 0xFF000000u);
    // Storing metrics also sets the metrics bit in Flags(). The bold and italic case compares the
    // whole flag word, so it passes only if changing the style drops that bit as well.
    format.StoreMetrics(200, 40, 120);
    TextFormat text(&m_Context);
    c.set(text);
    text.ToCharFormat(format);
    c.check(format);
  }
}

TEST_F(WispTextFormats, AlignNamesAndParagraphValues) {
  const struct {
    const char* name;
    bool set;
    s32 align;
  } names[] = {{"CENTER", true, 2}, {"right", true, 1}, {"Left", true, 0}, {"middle", false, 7}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    TextFormat f(&m_Context);
    // 7 is none of the values a name gives, so "Left" must really write its 0, and an unknown name
    // must leave both the value and the mask as they were.
    f.align = 7;
    f.SetAlignName(n.name);
    EXPECT_EQ(f.IsSet(TextFormat::kAlign), n.set);
    EXPECT_EQ(f.align, n.align);
  }

  TextFormat fresh(&m_Context);
  ParaFormat para(&m_Context);
  para.leftMargin = 199;  // twips / 20 toward zero
  para.indent = -41;
  fresh.FromParaFormat(para);
  // Reading a paragraph format also marks letter spacing as set, with 0, although the font stays
  // unset.
  EXPECT_TRUE(fresh.IsSet(TextFormat::kLetterSpacing));
  EXPECT_EQ(fresh.letterSpacing, 0);
  EXPECT_EQ(fresh.leftMargin, 9);
  EXPECT_EQ(fresh.indent, -2);
  EXPECT_FALSE(fresh.IsSet(TextFormat::kFont));

  ParaFormat out(&m_Context);
  fresh.leftMargin = 5;
  fresh.ToParaFormat(out);
  EXPECT_EQ(out.leftMargin, 100);
  // The trip through pixels loses the remainder: -41 twips became -2 pixels and comes back as -40.
  EXPECT_EQ(out.indent, -40);
}

TEST_F(WispTextFormats, ARangeReportsEqualValuesAndUnsetsDifferingOnes) {
  s32 stops[] = {40, 80};
  ParaFormat a(&m_Context), b(&m_Context), c(&m_Context);
  a.leftMargin = b.leftMargin = c.leftMargin = 200;
  a.rightMargin = 100;
  b.rightMargin = 120;
  c.rightMargin = 100;  // equal to the first again: still unset
  TabStops source{stops, 2, &m_Context};
  a.tabStops.CopyFrom(source);
  b.tabStops.CopyFrom(source);
  c.tabStops.CopyFrom(source);
  // The stack array was lent to source for the three copies; the pointer is cleared before source
  // goes out of scope.
  source.stops = nullptr;

  TextFormat range(&m_Context);
  // Remembers across calls which values have differed. Without it the third right margin, 100
  // again, would look like a first value and be set once more.
  u32 conflicts = 0;
  for (const ParaFormat* p : {&a, &b, &c}) range.MergeParaFormat(*p, conflicts);
  EXPECT_TRUE(range.IsSet(TextFormat::kLeftMargin));
  EXPECT_EQ(range.leftMargin, 10);
  EXPECT_FALSE(range.IsSet(TextFormat::kRightMargin));
  EXPECT_TRUE(range.IsSet(TextFormat::kTabStops));
  ASSERT_EQ(range.tabStops.count, 2u);
  EXPECT_EQ(range.tabStops.stops[1], 80);

  CharFormat x(&m_Context), y(&m_Context);
  x.Reset("Sans", -240, CharFormat::kBold, 0xFF0000FFu);
  y.Reset("SANS", -240, 0, 0xFF0000FFu);
  TextFormat chars(&m_Context);
  // A new range needs a cleared conflict word, or differences found among the paragraphs would
  // count against these characters.
  conflicts = 0;
  chars.MergeCharFormat(x, conflicts);
  chars.MergeCharFormat(y, conflicts);
  EXPECT_TRUE(chars.IsSet(TextFormat::kSize));
  EXPECT_EQ(chars.size, 12);
  EXPECT_EQ(chars.color, 0xFF0000u);
  EXPECT_FALSE(chars.IsSet(TextFormat::kBold));
  EXPECT_FALSE(chars.IsSet(TextFormat::kFont));  // texts compare with case
}

TEST_F(WispTextFormats, CharacterFormatsCompareCopyAndDropTheirCaches) {
  CharFormat a(&m_Context);
  EXPECT_EQ(a.Size(), -1);
  EXPECT_EQ(a.Colour(), 0xFF000000u);
  a.Reset(std::string(200, 'f').c_str(), -200, CharFormat::kBold, 0xFF00FF00u);
  EXPECT_EQ(a.FontName().Length(), 128u);
  a.SetTarget("_blank");
  a.StoreMetrics(180, 40, 110);

  CharFormat b(&m_Context);
  b.Assign(a);
  EXPECT_EQ(b.Ascent(), 180);
  EXPECT_TRUE(b.Flags() & CharFormat::kMetricsValid);
  // Changing just the case of the target still drops b's cached metrics, while Equals goes on
  // treating the two formats as the same.
  b.SetTarget("_BLANK");
  EXPECT_TRUE(a.Equals(b));  // targets without case, the metrics bit ignored
  EXPECT_FALSE(b.Flags() & CharFormat::kMetricsValid);
  EXPECT_EQ(b.Descent(), -1);

  a.StoreMetrics(1, 1, 1);
  a.SetSize(-200);  // unchanged: the cache stays
  EXPECT_TRUE(a.Flags() & CharFormat::kMetricsValid);
  a.SetLetterSpacing(20);
  EXPECT_FALSE(a.Flags() & CharFormat::kMetricsValid);
  EXPECT_FALSE(a.Equals(b));

  TextFormat back(&m_Context);
  // The lowest byte is red: 0x11, 0x22, 0x33 come back as 0x112233 and the alpha of 0x80 is left
  // out.
  a.SetColour(0x80332211u);
  back.FromCharFormat(a);
  EXPECT_EQ(back.size, 10);
  EXPECT_EQ(back.color, 0x112233u);
  EXPECT_EQ(back.bold, 1);
  // The spacing of 20 set above is not carried over by reading a character format.
  EXPECT_FALSE(back.IsSet(TextFormat::kLetterSpacing));
  EXPECT_STREQ(back.target.Text(), "_blank");
}

}  // namespace
}  // namespace Wisp
