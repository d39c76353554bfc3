// The attribute rules of the HTML subset: tag names in any case, font sizes relative and
// absolute held to 1..127 pixels, colours, alignments (justify is left) and tab-stop lists.
#include <gtest/gtest.h>

#include <string>

#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/tests/interpreterfixture.h"
#include "wisp/text/htmltags.h"

namespace Wisp {
namespace {

TEST(WispHtmlTags, TagNamesInAnyCase) {
  EXPECT_EQ(FindHtmlTag("P"), HtmlTag::kP);
  EXPECT_EQ(FindHtmlTag("/TextFormat"), HtmlTag::kEndTextFormat);
  EXPECT_EQ(FindHtmlTag("sbr"), HtmlTag::kSbr);
  EXPECT_EQ(FindHtmlTag("/span"), HtmlTag::kEndSpan);
  EXPECT_EQ(FindHtmlTag("body"), HtmlTag::kOther);
  // The whole name has to match, so the trailing blank is enough to make this an unknown tag.
  EXPECT_EQ(FindHtmlTag("/li "), HtmlTag::kOther);
}

// Sizes are in twips, 20 to the pixel. A sign makes the value relative to current: "+2" gives 240
// + 2 * 20 = 280, and "-20" gives 240 - 400 = -160, which is raised to 20. Without a sign, "200"
// would be 4000 and is held to 127 * 20 = 2540.
TEST(WispHtmlTags, AttributeRules) {
  const struct {
    const char* value;
    s32 current;
    s32 expected;  // -1: not set
  } sizes[] = {
      {"+2", 240, 280}, {"-2", 240, 200}, {"200", 240, 2540}, {"0", 240, 20},  {"-20", 240, 20},
      {"12px", 0, 240}, {"big", 240, -1}, {"+99999999", 240, 2540},           {" 7", 0, 140},
  };
  for (const auto& s : sizes) {
    s32 twips = -1;
    const bool set = HtmlFontSize(s.value, s.current, twips);
    // A refused value such as "big" is judged by the returned flag, whatever twips then holds.
    EXPECT_EQ(set ? twips : -1, s.expected) << s.value;
  }
  u8 r = 0, g = 0, b = 0;
  EXPECT_TRUE(HtmlFontColor("#FF8001", r, g, b));
  EXPECT_EQ((std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b)), "255 128 1");
  EXPECT_FALSE(HtmlFontColor("red", r, g, b));
  // A lone "#" has no digits to read and is refused like a colour name.
  EXPECT_FALSE(HtmlFontColor("#", r, g, b));
  EXPECT_EQ(HtmlParagraphAlignment("justify"), 0u);
  EXPECT_EQ(HtmlParagraphAlignment("CENTER"), 2u);
  EXPECT_EQ(HtmlParagraphAlignment("Right"), 1u);
  // A null value, as for an absent attribute, gives left.
  EXPECT_EQ(HtmlParagraphAlignment(nullptr), 0u);
  s32 stops[4] = {};
  EXPECT_EQ(HtmlTabStops("10,50", stops, 4), 2u);
  EXPECT_EQ(stops[0], 10);
  EXPECT_EQ(stops[1], 50);
  // Only commas separate stops: the x is skipped and its neighbouring digits join to 12, while the
  // empty entry counts as a stop at 0.
  EXPECT_EQ(HtmlTabStops("1x2,,3", stops, 4), 3u);
  EXPECT_EQ(stops[0], 12);
  EXPECT_EQ(stops[1], 0);
  EXPECT_EQ(HtmlTabStops("", stops, 4), 0u);
  // The result can exceed the array's size, so a caller must bound it before using it as an index
  // limit.
  EXPECT_EQ(HtmlTabStops("1,2,3,4,5,6", stops, 4), 6u) << "the count of the list, the stops up to the room";
}

class WispHtmlEscapes : public Testing::InterpreterFixture {};

TEST_F(WispHtmlEscapes, TextAndAttributeValues) {
  StringBuffer out(&m_Context, 5);
  for (char16_t unit : {u'<', u'a', u'\t', u'\u00A0', u'&', u'\u20AC', u'"'}) AppendHtmlCharacter(out, unit);
  EXPECT_STREQ(out.CStr(), "&lt;a\t&nbsp;&amp;\xE2\x82\xAC&quot;") << "a tab is written as itself";
  StringBuffer value(&m_Context, 5);
  // The apostrophe and ">" pass through unchanged, since neither can end a value in double quotes.
  AppendHtmlAttributeValue(value, "a\"b<c&d'e>");
  EXPECT_STREQ(value.CStr(), "a&quot;b&lt;c&amp;d'e>");
}

}  // namespace
}  // namespace Wisp
