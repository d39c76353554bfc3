// HTML text in a field: the tags acting on the default formats as text is read (sizes,
// alignments, breaks, styles of a style sheet by tag and class, display none, links, img
// placeholders), the export's form (paragraphs, nested FONT, runs, entities, tab stops,
// escaped attribute values), export then import giving the same cells and formats, and the
// images' float margins, hit areas and loaded sizes.
#include <random>
#include <string>
#include <vector>

#include "wisp/classes/tests/classfixture.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/scriptobject.h"
#include "wisp/text/htmltext.h"
#include "wisp/text/stylesheet.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textimage.h"
#include "wisp/text/textrenderer.h"

namespace Wisp::Testing {
namespace {

constexpr const char* kFont = "<FONT FACE=\"Times New Roman\" SIZE=\"12\" COLOR=\"#000000\">";

class WispHtmlText : public ClassTest {
 protected:
  void TearDown() override {
    for (TextFormat* format : m_Formats) delete format;
    ClassTest::TearDown();
  }

  // An HTML field in 12-pixel black Times New Roman.
  std::unique_ptr<TextField> Field(u32 flags = TextField::kFlagMultiline, bool html = true) {
    auto field = std::make_unique<TextField>(nullptr, Rect{0, 4000, 0, 2000});
    field->BindContext(C());
    field->SetFlags(flags);
    field->SetHtml(html);
    field->DefaultCharFormat().Reset("Times New Roman", 240, 0, 0xFF000000u);
    return field;
  }

  // Codes of the field's cells.
  static std::vector<u16> Codes(const TextField& field) {
    std::vector<u16> out;
    for (s32 i = 0; i < field.Length(); ++i) out.push_back(field.GetCharAt(i));
    return out;
  }

  static const CharFormat& FormatAt(const TextField& field, s32 position) {
    TextCell cell{};
    field.GetCellAt(position, cell);
    return *field.GetCharFormat(cell.charFormat);
  }

  static const ParaFormat& ParagraphAt(const TextField& field, s32 position) {
    TextCell cell{};
    field.GetCellAt(position, cell);
    return *field.GetParaFormat(cell.paraFormat);
  }

  // A style sheet whose "_styles" holds a TextFormat per name, each made by set.
  ScriptObject* Sheet(const std::vector<std::pair<const char*, void (*)(TextFormat&)>>& styles) {
    ScriptObject* sheet = P().CreateObject();
    sheet->SetKindCode(StyleSheet::kStyleSheetKind);
    ScriptObject* table = P().CreateObject();
    for (const auto& [name, set] : styles) {
      ScriptObject* style = P().CreateObject();
      style->SetKindCode(TextFormat::kObjectKind);
      auto* format = new TextFormat(C());
      set(*format);
      m_Formats.push_back(format);
      style->SetUserData(format);
      Value value;
      value.InitObject(C(), style);
      table->SetMemberByName(name, value, false, 0, 1);
      style->Release();
    }
    Value value;
    value.InitObject(C(), table);
    sheet->SetMemberByName("_styles", value, false, 0, 1);
    table->Release();
    return sheet;
  }

  std::vector<TextFormat*> m_Formats;
};

TEST_F(WispHtmlText, TagsActOnTheDefaultFormats) {
  // Font sizes relative to 12 pixels and held to 1..127 pixels.
  const struct {
    const char* size;
    s32 twips;
  } sizes[] = {{"+2", 280}, {"-2", 200}, {"200", 2540}, {"0", 20}, {"x", 240}};
  for (const auto& c : sizes) {
    auto field = Field();
    field->SetHtmlText((std::string("<font size=\"") + c.size + "\">a</font>b").c_str(), true);
    EXPECT_EQ(FormatAt(*field, 0).Size(), c.twips) << c.size;
    EXPECT_EQ(FormatAt(*field, 1).Size(), 240) << c.size;
  }

  // Justify aligns left; a p without align keeps the field's alignment (a definition's).
  auto aligned = Field();
  aligned->DefaultParaFormat().align = 2;
  aligned->SetHtmlText("<p align=\"justify\">a</p><p>b</p><p align=\"RIGHT\">c</p>d", true);
  EXPECT_EQ(Codes(*aligned), (std::vector<u16>{'a', 10, 'b', 10, 'c', 10, 'd'}));
  EXPECT_EQ(ParagraphAt(*aligned, 0).align, 0);
  EXPECT_EQ(ParagraphAt(*aligned, 2).align, 2);
  EXPECT_EQ(ParagraphAt(*aligned, 4).align, 1);
  EXPECT_EQ(ParagraphAt(*aligned, 6).align, 2);

  // br only in a multiline field; sbr everywhere; tab.
  auto single = Field(0);
  single->SetHtmlText("a<br>b<sbr>c<tab>d", true);
  EXPECT_EQ(Codes(*single), (std::vector<u16>{'a', 'b', 13, 'c', 9, 'd'}));
  auto multi = Field();
  multi->SetHtmlText("a<br>b", true);
  EXPECT_EQ(Codes(*multi), (std::vector<u16>{'a', 10, 'b'}));

  // Bold, italic, underline, colour, face and links, each given back at its close; a stray
  // close leaves the open tag in force.
  auto styled = Field();
  styled->SetHtmlText(
      "<b>x</foo>y</b><i><u>z</u></i><font face=\"Arial\" color=\"#FF8000\">w</font><a href=\"go\" "
      "target=\"_top\">v</a>t",
      true);
  EXPECT_EQ(FormatAt(*styled, 0).Flags(), CharFormat::kBold);
  EXPECT_EQ(FormatAt(*styled, 1).Flags(), CharFormat::kBold);
  EXPECT_EQ(FormatAt(*styled, 2).Flags(), CharFormat::kItalic | CharFormat::kUnderline);
  EXPECT_STREQ(FormatAt(*styled, 3).FontName().CStr(), "Arial");
  EXPECT_EQ(FormatAt(*styled, 3).Colour(), 0xFF0080FFu);
  EXPECT_STREQ(FormatAt(*styled, 4).Url().CStr(), "go");
  EXPECT_STREQ(FormatAt(*styled, 4).Target(), "_top");
  const CharFormat& last = FormatAt(*styled, 5);
  EXPECT_EQ(last.Flags(), 0u);
  EXPECT_STREQ(last.FontName().CStr(), "Times New Roman");
  EXPECT_STREQ(last.Url().CStr(), "");

  // Lists and text formats.
  auto list = Field();
  list->SetHtmlText("a<li>b</li><textformat leftmargin=\"3\" tabstops=\"10,,x50\">c</textformat>", true);
  EXPECT_EQ(Codes(*list), (std::vector<u16>{'a', 10, 'b', 10, 'c'}));
  EXPECT_EQ(ParagraphAt(*list, 2).bullet, 1);
  EXPECT_EQ(ParagraphAt(*list, 4).bullet, 0);
  EXPECT_EQ(ParagraphAt(*list, 4).leftMargin, 60);
  const TabStops& stops = ParagraphAt(*list, 4).tabStops;
  ASSERT_EQ(stops.count, 3u);
  EXPECT_EQ(stops.stops[0], 10);
  EXPECT_EQ(stops.stops[1], 0);
  EXPECT_EQ(stops.stops[2], 50);
}

TEST_F(WispHtmlText, AnHtmlDefinitionReadsItsInitialTextWithItsAlignment) {
  // Multiline HTML with the initial text and a layout centring the text; no variable.
  std::vector<u8> record{0xA0, 0x22, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::string initial = "<p>a</p><p align=\"right\">b</p>c&amp;";
  record.insert(record.end(), initial.begin(), initial.end());
  record.push_back(0);
  TextField field(nullptr, Rect{});
  field.BindContext(C());
  field.InitFromDefinition(record.data(), static_cast<u32>(record.size()));
  EXPECT_FALSE(field.IsPlainMode());
  EXPECT_EQ(field.GetPlainText(0, -1, nullptr), "a\nb\nc&");
  EXPECT_EQ(ParagraphAt(field, 0).align, 2);
  EXPECT_EQ(ParagraphAt(field, 2).align, 1);
  EXPECT_EQ(ParagraphAt(field, 4).align, 2);
  // The markup a bound variable or the host hands over is read the same way.
  field.SetText("<b>x</b>");
  EXPECT_EQ(field.GetPlainText(0, -1, nullptr), "x");
  EXPECT_EQ(FormatAt(field, 0).Flags(), CharFormat::kBold);
}

TEST_F(WispHtmlText, PlainTextSameTextImagesAndNesting) {
  // Plain text: 13 becomes 10, so CR LF is two breaks; markup stays text.
  auto plain = Field(TextField::kFlagMultiline, false);
  plain->SetHtmlText("a\r\n<b>", true);
  EXPECT_TRUE(plain->IsPlainMode());
  EXPECT_EQ(Codes(*plain), (std::vector<u16>{'a', 10, 10, '<', 'b', '>'}));

  // An inline image is one placeholder whose format keeps the rebuilt tag; a floating one
  // a space.
  auto images = Field();
  images->SetHtmlText("a<img src=\"pic.jpg\" embed=\"1\" width=\"10\">b<img src=\"sym\" embed=\"0\">", true);
  EXPECT_FALSE(images->IsPlainMode());
  EXPECT_EQ(Codes(*images), (std::vector<u16>{'a', 64, 'b', 32}));
  TextCell cell{};
  images->GetCellAt(1, cell);
  EXPECT_EQ(cell.flag, 1);
  EXPECT_STREQ(FormatAt(*images, 1).ImageTag().CStr(), "<IMG SRC=\"pic.jpg\" EMBED=\"1\" WIDTH=\"10\">");
  EXPECT_STREQ(FormatAt(*images, 2).ImageTag().CStr(), "");
  TextImage* first = images->Images();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->anchor, 1);
  EXPECT_EQ(first->flags, TextImage::kInline | TextImage::kFileSource);
  EXPECT_EQ(first->next->flags, 0);

  // A break after an image takes the image's formats but not its tag.
  auto closed = Field();
  closed->SetHtmlText("<p><img src=\"pic.jpg\"></p>", true);
  EXPECT_EQ(Codes(*closed), (std::vector<u16>{64, 10}));
  EXPECT_EQ(closed->ExportHtml(0, -1), std::string("<P ALIGN=\"LEFT\">") + kFont + "<IMG SRC=\"pic.jpg\"></FONT></P>");

  // The same HTML again changes nothing: the image records and the selection stay.
  images->SetSelection(1, 3);
  const std::string again = images->GetText();
  EXPECT_EQ(images->SetHtmlText(again.c_str(), true), images->GetScroll());
  EXPECT_EQ(images->Images(), first);
  EXPECT_EQ(images->Anchor(), 1);
  EXPECT_EQ(images->Caret(), 3);
  // Forced, the records are made again; reused, the old ones hand over.
  images->SetHtmlText(again.c_str(), true, false, -1, -1, true);
  EXPECT_EQ(Codes(*images), (std::vector<u16>{'a', 64, 'b', 32}));
  EXPECT_EQ(images->GetText(), again);

  // Deleting a placeholder removes its image; later anchors move back.
  images->DeleteRange(1, 2);
  ASSERT_NE(images->Images(), nullptr);
  EXPECT_STREQ(images->Images()->source, "sym");
  EXPECT_EQ(images->Images()->anchor, 2);
  EXPECT_EQ(images->Images()->next, nullptr);

  // Tags nested past the bound are read as text; the text stays whole.
  auto deep = Field();
  std::string nested;
  for (int i = 0; i < 300; ++i) nested += "<b>";
  deep->SetHtmlText((nested + "x").c_str(), true);
  EXPECT_EQ(deep->Length(), 45 * 3 + 1);
  EXPECT_EQ(deep->GetCharAt(deep->Length() - 1), 'x');
}

TEST_F(WispHtmlText, StylesOfTheStyleSheet) {
  ScriptObject* sheet = Sheet({
      {"p", [](TextFormat& f) { f.size = 20, f.mask |= TextFormat::kSize; }},
      {"hidden", [](TextFormat& f) { f.display = 2; }},
      {".red", [](TextFormat& f) { f.color = 0xFF0000, f.mask |= TextFormat::kColor; }},
      {"A:link", [](TextFormat& f) { f.underline = 1, f.mask |= TextFormat::kUnderline; }},
      {"em", [](TextFormat& f) { f.italic = 1, f.mask |= TextFormat::kItalic, f.display = 1; }},
  });
  auto field = Field(TextField::kFlagMultiline, false);
  field->SetStyleSheet(sheet);
  sheet->Release();
  const char* source =
      "<p>a</p><hidden>b<br>c</hidden>d<span class=\"red\">e</span><a href=\"u\">f</a><a href=\"u\" "
      "class=\"red\">g</a><em>h</em>i";
  field->SetHtmlText(source, true);
  // A style sheet makes any field read HTML and keeps the source.
  EXPECT_FALSE(field->IsPlainMode());
  EXPECT_EQ(field->GetText(), source);
  EXPECT_EQ(Codes(*field), (std::vector<u16>{'a', 10, 'd', 'e', 'f', 'g', 'h', 'i'}));
  EXPECT_EQ(FormatAt(*field, 0).Size(), -400);
  EXPECT_EQ(FormatAt(*field, 2).Size(), 240);
  EXPECT_EQ(FormatAt(*field, 3).Colour(), 0xFF0000FFu);
  EXPECT_EQ(FormatAt(*field, 4).Flags(), CharFormat::kUnderline);  // A:link without a class
  EXPECT_EQ(FormatAt(*field, 5).Flags(), 0u);                      // the class instead
  EXPECT_EQ(FormatAt(*field, 5).Colour(), 0xFF0000FFu);
  EXPECT_EQ(FormatAt(*field, 6).Flags(), CharFormat::kItalic);
  EXPECT_EQ(FormatAt(*field, 7).Flags(), 0u);

  // A changed sheet is read again from the kept source.
  field->DefaultCharFormat().SetColour(0xFF00FF00u);
  field->ReapplyHtml();
  EXPECT_EQ(FormatAt(*field, 2).Colour(), 0xFF00FF00u);
  EXPECT_EQ(FormatAt(*field, 3).Colour(), 0xFF0000FFu);
}

TEST_F(WispHtmlText, ExportForms) {
  auto insert = [](TextField& field, const std::u16string& text) {
    const s32 format = field.FindOrAddCharFormat(field.DefaultCharFormat());
    field.InsertText(reinterpret_cast<const u16*>(text.data()), static_cast<s32>(text.size()), format, false, false);
  };
  const std::string font = kFont;
  auto hi = Field();
  insert(*hi, u"Hi\n");
  EXPECT_EQ(hi->ExportHtml(0, -1), "<P ALIGN=\"LEFT\">" + font + "Hi</FONT></P>");
  auto last = Field();
  insert(*last, u"Hi");
  EXPECT_EQ(last->ExportHtml(0, -1), font + "Hi</FONT>");
  auto item = Field();
  item->DefaultParaFormat().bullet = 1;
  insert(*item, u"Hi");
  EXPECT_EQ(item->ExportHtml(0, -1), "<LI>" + font + "Hi</FONT>");

  auto bold = Field();
  bold->SetHtmlText("a<b>b</b>c", true);
  EXPECT_EQ(bold->ExportHtml(0, -1), font + "a<B>b</B>c</FONT>");

  auto nested = Field();
  nested->SetHtmlText("a<font size=\"14\">b<font size=\"16\">c</font></font>d", true);
  EXPECT_EQ(nested->ExportHtml(0, -1),
            font + "a<FONT SIZE=\"14\">b<FONT SIZE=\"16\">c</FONT></FONT>d</FONT>");

  auto entities = Field(TextField::kFlagMultiline | TextField::kFlagUseOutlines);
  insert(*entities, u"<\u00A0\t&");
  EXPECT_EQ(entities->ExportHtml(0, -1), font + "&lt;&nbsp;\t&amp;</FONT>");

  auto tabs = Field();
  tabs->DefaultParaFormat().SetTabStops("10,50");
  tabs->DefaultParaFormat().leftMargin = 39;
  insert(*tabs, u"x\n");
  EXPECT_EQ(tabs->ExportHtml(0, -1),
            "<TEXTFORMAT LEFTMARGIN=\"1\" TABSTOPS=\"10,50\"><P ALIGN=\"LEFT\">" + font + "x</FONT></P></TEXTFORMAT>");

  // Quotes in face, link and target stay inside their values; reading decodes them once.
  auto quoted = Field();
  quoted->SetHtmlText("<font face=\"a&quot;b\"><a href=\"x&quot; onclick=&quot;y\" target=\"&lt;t\">z</a></font>",
                      true);
  const std::string exported = quoted->ExportHtml(0, -1);
  EXPECT_EQ(exported,
            "<FONT FACE=\"a&quot;b\" SIZE=\"12\" COLOR=\"#000000\"><A HREF=\"x&quot; onclick=&quot;y\" "
            "TARGET=\"&lt;t\">z</A></FONT>");
  auto back = Field();
  back->SetHtmlText(exported.c_str(), true);
  EXPECT_STREQ(FormatAt(*back, 0).Url().CStr(), "x\" onclick=\"y");
  EXPECT_STREQ(FormatAt(*back, 0).FontName().CStr(), "a\"b");

  // An insertion written where the walk reaches its position, and at the end past it.
  s32 at = -1;
  EXPECT_EQ(last->ExportHtml(0, -1, "|", 1, &at), font + "H|i</FONT>");
  EXPECT_EQ(at, static_cast<s32>(font.size()) + 1);
  EXPECT_EQ(last->ExportHtml(0, 1, "|", 5, &at), font + "H|</FONT>");
}

TEST_F(WispHtmlText, ExportThenImportGivesTheSameCellsAndFormats) {
  std::mt19937 random(393);
  const char* faces[] = {"Times New Roman", "Arial", "a&b"};
  const char* urls[] = {"", "", "http://x/?a=1&b=\"2\""};
  for (int round = 0; round < 40; ++round) {
    auto source = Field();
    const int paragraphs = 1 + static_cast<int>(random() % 4);
    for (int p = 0; p < paragraphs; ++p) {
      const int runs = 1 + static_cast<int>(random() % 4);
      s32 format = -1;
      for (int r = 0; r < runs; ++r) {
        CharFormat& f = source->DefaultCharFormat();
        f.Reset(faces[random() % 3], 20 * static_cast<s32>(1 + random() % 127),
                static_cast<u32>(random() % 2 ? CharFormat::kBold : 0) | (random() % 2 ? CharFormat::kItalic : 0) |
                    (random() % 2 ? CharFormat::kUnderline : 0),
                0xFF000000u | (random() & 0xFFFFFF));
        f.SetUrl(urls[random() % 3]);
        format = source->FindOrAddCharFormat(f);
        std::u16string text;
        for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n)
          text += static_cast<char16_t>(u"ab<&\t \u00E9"[random() % 7]);
        source->InsertText(reinterpret_cast<const u16*>(text.data()), static_cast<s32>(text.size()), format, false,
                           false);
      }
      if (p + 1 < paragraphs || random() % 2) {
        const u16 lineBreak = 10;
        source->InsertText(&lineBreak, 1, format, false, false);
      }
    }
    const std::string html = source->ExportHtml(0, -1);
    auto copy = Field();
    copy->SetHtmlText(html.c_str(), true);
    ASSERT_EQ(Codes(*copy), Codes(*source)) << html;
    for (s32 i = 0; i < source->Length(); ++i) {
      ASSERT_TRUE(FormatAt(*copy, i).Equals(FormatAt(*source, i))) << html << " at " << i;
      ASSERT_TRUE(ParagraphAt(*copy, i).Equals(ParagraphAt(*source, i))) << html << " at " << i;
    }
    EXPECT_EQ(copy->ExportHtml(0, -1), html);
  }
}

TEST_F(WispHtmlText, ImageMarginsHitAreasAndLoadedSizes) {
  auto field = Field();
  field->SetHtmlText(
      "<img src=\"a.png\" embed=\"0\" width=\"100\" height=\"30\" hspace=\"5\"><a href=\"go\"><img src=\"b.png\" "
      "embed=\"0\" align=\"right\" width=\"50\" height=\"10\"></a>text",
      true);
  TextImage* left = field->Images();
  ASSERT_NE(left, nullptr);
  TextImage* right = left->next;
  ASSERT_NE(right, nullptr);
  EXPECT_STREQ(right->linkUrl, "go");

  // Lines of 200 twips: the left image (600 + 2 x 160 twips of space) holds 110 pixels of
  // left margin on the lines beside it; the right one its own side.
  ImageMargins margins;
  margins.Reset(left);
  std::vector<TextImage*> loads;
  for (s32 line = 0; line < 8; ++line)
    margins.UpdateAfterLine(left, line == 0 ? 3 : 1, 200, line, 0x10000,
                            [](TextImage* image, void* user) { static_cast<std::vector<TextImage*>*>(user)->push_back(image); },
                            &loads);
  EXPECT_EQ(loads.size(), 2u);
  EXPECT_EQ(left->top, 200);
  EXPECT_EQ(margins.Left(0), 0);
  for (s32 line = 1; line <= 5; ++line) EXPECT_EQ(margins.Left(line), 2200) << line;
  EXPECT_EQ(margins.Left(6), 0);
  EXPECT_EQ(margins.Right(1), 1320);
  EXPECT_EQ(margins.Right(3), 1320);
  EXPECT_EQ(margins.Right(4), 0);
  EXPECT_EQ(margins.Left(1), 2200);  // each on its own side
  margins.SetLeft(7, 40);
  EXPECT_EQ(margins.LineCapacity(), 50);
  EXPECT_EQ(margins.Left(40), 7);

  // A click inside the linked image finds it (its link, not the text's); outside, nothing.
  EXPECT_EQ(field->ImageAt(4000 - 100, 200 + 100), right);
  EXPECT_EQ(field->ImageAt(100, 300), left);
  EXPECT_EQ(field->ImageAt(2500, 300), nullptr);
  EXPECT_EQ(field->ImageAt(0, 300), nullptr);  // strictly inside

  // Clip positions: each alignment its own side; the scroll and an inline image's line.
  EXPECT_EQ(ImageClipX(*left, 4000), 5);
  EXPECT_EQ(ImageClipX(*right, 4000), 200 - (50 + 8 - 4));
  EXPECT_EQ(ImageClipY(*left, 100, 300, 0x10000), 8 + 10 - 5);
  EXPECT_EQ(ImageClipY(*left, 0, 0, 0x20000), 8 + 5);
  TextImage middle;
  middle.alignment = TextImage::kMiddle;
  EXPECT_EQ(ImageClipY(middle, 0, 400, 0x10000), 8 + 10);

  // A loaded clip named as a file image binds to it: given both sides it is scaled; with a
  // width alone the image takes its content's size. A destroyed clip is forgotten.
  auto loading = Field();
  loading->SetHtmlText("<img src=\"a.png\" id=\"Pic\" width=\"20\" height=\"15\"><img src=\"b.png\" id=\"w\" "
                       "width=\"10\">",
                       true);
  DisplayObject clip;
  clip.Init(nullptr);
  clip.name = P().InternName("pic");
  TextImage* loaded = loading->OnImageLoaded(&clip, 40, 30);
  ASSERT_EQ(loaded, loading->Images());
  EXPECT_EQ(loading->FindImageByClip(&clip), loaded);
  EXPECT_EQ(clip.transform.matrix.a, 0x8000);
  EXPECT_EQ(clip.transform.matrix.d, 0x8000);
  loading->ForgetImageClip(&clip);
  EXPECT_EQ(loading->FindImageByClip(&clip), nullptr);
  InternedName::Release(clip.name);
  clip.name = P().InternName("W");
  loaded = loading->OnImageLoaded(&clip, 40, 30);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->height, 30);
  EXPECT_TRUE(loading->LayoutDirty());
  InternedName::Release(clip.name);
  clip.name = P().InternName("other");
  EXPECT_EQ(loading->OnImageLoaded(&clip, 1, 1), nullptr);
  InternedName::Release(clip.name);
  clip.name = nullptr;
  ASSERT_NE(clip.drawing, nullptr) << "the loaded clip's area drawn as a rectangle";
  clip.ReleaseDrawing();

  // Loaded content: both sides given scale it (a side of 0 leaves 1.0); a width alone takes
  // the content size.
  s32 xScale = 0, yScale = 0;
  TextImage sized;
  sized.width = 20;
  sized.height = 15;
  EXPECT_FALSE(ApplyLoadedImageSize(sized, 40, 0, xScale, yScale));
  EXPECT_EQ(xScale, 0x8000);
  EXPECT_EQ(yScale, 0x10000);
  EXPECT_TRUE(sized.flags & TextImage::kLoaded);
  TextImage widthOnly;
  widthOnly.width = 10;
  EXPECT_TRUE(ApplyLoadedImageSize(widthOnly, 40, 30, xScale, yScale));
  EXPECT_EQ(widthOnly.height, 30);
}

}  // namespace
}  // namespace Wisp::Testing
