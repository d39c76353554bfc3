// The image record of an img tag and the tag rebuilt in the player's form: the attributes
// given, in their fixed order and nothing more; file sources, floating images, clamped
// sizes, and values that would break out of their quotes escaped, so that reading the
// rebuilt tag again gives the same values.
#include <string>

#include "wisp/classes/tests/classfixture.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/text/textimage.h"
#include "wisp/text/xmltokenizer.h"

namespace Wisp::Testing {
namespace {

class WispTextImage : public ClassTest {
 protected:
  // The record of the first tag of the text, the rebuilt tag into tagText; null without one.
  TextImage* Image(const char* tag, std::string& tagText, const char* link = nullptr) {
    XmlTokenizer tokenizer(C());
    tokenizer.Init(tag, false, false, false);
    XmlToken token(C());
    if (tokenizer.Next(&P(), token) != 0) return nullptr;
    StringBuffer out(C(), 5);
    TextImage* image = TextImage::FromTag(C(), token, 7, link, "_blank", &out);
    tagText = out.CStr();
    return image;
  }
};

TEST_F(WispTextImage, RebuiltTagsAndRecords) {
  const struct {
    const char* what;
    const char* tag;
    const char* rebuilt;
    u8 flags;
    s32 width, hspace;
    u32 alignment;
  } cases[] = {
      {"embed and width only", "<img src=\"pic.jpg\" embed=\"1\" width=\"10\">",
       "<IMG SRC=\"pic.jpg\" EMBED=\"1\" WIDTH=\"10\">", TextImage::kInline | TextImage::kFileSource, 10, 8, 0},
      {"the fixed order", "<img hspace='3' align='right' id='x' alt='a' height='4' src='sym'>",
       "<IMG SRC=\"sym\" HEIGHT=\"4\" ALT=\"a\" ID=\"x\" ALIGN=\"right\" HSPACE=\"3\">", TextImage::kInline, 0, 3, 1},
      {"an explicit embed of 0 floats", "<img src='a.png' embed='0'>", "<IMG SRC=\"a.png\" EMBED=\"0\">",
       TextImage::kFileSource, 0, 8, 0},
      {"align with other case is left", "<img src='s' align='Right'>", "<IMG SRC=\"s\" ALIGN=\"left\">",
       TextImage::kInline, 0, 8, 0},
      {"sizes held to 0..65535", "<img src='s' width='99999999' hspace='-4'>",
       "<IMG SRC=\"s\" WIDTH=\"65535\" HSPACE=\"0\">", TextImage::kInline, 65535, 0, 0},
      {"quotes escaped", "<img src='a\"b' alt='&quot; onclick=&quot;x' id='&lt;&amp;'>",
       "<IMG SRC=\"a&quot;b\" ALT=\"&quot; onclick=&quot;x\" ID=\"&lt;&amp;\">", TextImage::kInline, 0, 8, 0},
  };
  for (const auto& c : cases) {
    std::string rebuilt;
    TextImage* image = Image(c.tag, rebuilt);
    ASSERT_NE(image, nullptr) << c.what;
    EXPECT_EQ(rebuilt, c.rebuilt) << c.what;
    EXPECT_EQ(image->flags, c.flags) << c.what;
    EXPECT_EQ(image->width, c.width) << c.what;
    EXPECT_EQ(image->hspace, c.hspace) << c.what;
    EXPECT_EQ(image->alignment, c.alignment) << c.what;
    EXPECT_EQ(image->anchor, 7) << c.what;
    EXPECT_EQ(image->linkUrl, nullptr) << c.what;
    // Read again, the rebuilt tag gives the same record.
    std::string again;
    TextImage* reread = Image(rebuilt.c_str(), again);
    ASSERT_NE(reread, nullptr) << c.what;
    EXPECT_EQ(again, rebuilt) << c.what;
    EXPECT_STREQ(reread->source, image->source) << c.what;
    TextImage::Destroy(reread);
    TextImage::Destroy(image);
  }
  std::string none;
  EXPECT_EQ(Image("<img width='3'>", none), nullptr) << "no src, no image";
  TextImage* linked = Image("<img src='s'>", none, "http://a/");
  ASSERT_NE(linked, nullptr);
  EXPECT_STREQ(linked->linkUrl, "http://a/");
  EXPECT_STREQ(linked->linkTarget, "_blank");
  TextImage::Destroy(linked);
}

}  // namespace
}  // namespace Wisp::Testing
