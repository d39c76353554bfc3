// Feeds arbitrary texts to the UI player's text-field markup: the first part as a style sheet
// through the CSS reader (and as a font-family list and a colour), the rest as HTML text read
// by the markup tokenizer with white space condensed: every tag's font size, colour, alignment
// and tab stops read by the HTML subset's rules, every img tag made into an image record
// whose rebuilt tag, read again, must rebuild to the same text. The first byte picks the
// split. The HTML text is also set into a multiline HTML field and exported; that export,
// read into a second field, must export the same text again. With QEX_FUZZ_SEEDS=<folder>
// set, style sheets and HTML texts go there first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/core/displayobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/listplayer.h"
#include "wisp/script/player.h"
#include "wisp/text/htmltags.h"
#include "wisp/text/stylesheet.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textimage.h"
#include "wisp/text/xmltokenizer.h"

namespace {

// The split byte, the style sheet, the HTML text.
std::string Seed(const std::string& css, const std::string& html) {
  return std::string(1, static_cast<char>(css.size())) + css + html;
}

void WriteSeeds(const char* folder) {
  const std::vector<std::string> seeds = {
      Seed("/* c */ h1, h2 { font-size: 12px; color: #FF0000; }",
           "<p align=\"center\"><font face=\"Arial\" size=\"+2\">Hi</font><img src=\"pic.jpg\" embed=\"1\" "
           "width=\"10\"></p>"),
      Seed("p{color:red", "<img src='a\"b' alt='&quot;x' id='&lt;' align='right' hspace='-3'>"),
      Seed("a,b,c,d{", "<textformat tabstops=\"10,50\"><li>x</li></textformat><sbr/><br>"),
  };
  wispfuzz::WriteSeedFiles(folder, seeds);
}

// The text read as HTML into a new multiline HTML field of 12-pixel Times New Roman.
std::unique_ptr<Wisp::TextField> HtmlField(Wisp::Context* context, const char* text) {
  auto field = std::make_unique<Wisp::TextField>(nullptr, Wisp::Rect{0, 2000, 0, 2000});
  field->BindContext(context);
  field->SetFlags(Wisp::TextField::kFlagMultiline);
  field->SetHtml(true);
  field->DefaultCharFormat().Reset("Times New Roman", 240, 0, 0xFF000000u);
  field->SetHtmlText(text, true);
  return field;
}

// The rebuilt tag of an img token, or "" when it makes no image.
std::string Rebuilt(Wisp::Context* context, const Wisp::XmlToken& token) {
  Wisp::StringBuffer out(context, 5);
  Wisp::TextImage* image = Wisp::TextImage::FromTag(context, token, 0, "u", "t", &out);
  if (!image) return "";
  if (image->width < 0 || image->width > Wisp::TextImage::kMaxPixels || image->hspace < 0 ||
      image->vspace > Wisp::TextImage::kMaxPixels)
    __builtin_trap();
  Wisp::TextImage::Destroy(image);
  return out.CStr();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 1 || size > 1 << 14) return 0;
  const std::string text = std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str();
  const size_t split = data[0] <= text.size() ? data[0] : text.size();
  const std::string css = text.substr(0, split);
  const std::string html = text.substr(split);

  Wisp::Context context;
  Wisp::ListPlayer served(&context);
  Wisp::Player& player = served.player;
  if (player.Aborted()) return 0;
  if (Wisp::ScriptObject* target = player.CreateObject()) {
    Wisp::StyleSheet::ParseCss(player, css.c_str(), target);
    target->Release();
  }
  (void)Wisp::StyleSheet::FontFamilyList(css.c_str());
  u32 colour = 0;
  if (Wisp::StyleSheet::ParseColor(css.c_str(), colour) && colour > 0xFFFFFF) __builtin_trap();

  Wisp::XmlTokenizer tokenizer(&context);
  tokenizer.Init(html.c_str(), false, false, true);
  tokenizer.SetCondenseWhite(true);
  Wisp::XmlToken token(&context);
  for (u32 n = 0; n < 256 && tokenizer.Next(&player, token) == Wisp::kXmlOk; ++n) {
    if (token.Kind() != Wisp::kXmlElement) continue;
    s32 twips = 0;
    if (Wisp::HtmlFontSize(token.GetAttribute("size"), 240, twips) &&
        (twips < Wisp::kHtmlMinSizeTwips || twips > Wisp::kHtmlMaxSizeTwips))
      __builtin_trap();
    u8 red = 0, green = 0, blue = 0;
    Wisp::HtmlFontColor(token.GetAttribute("color"), red, green, blue);
    if (Wisp::HtmlParagraphAlignment(token.GetAttribute("align")) > 2) __builtin_trap();
    s32 stops[16];
    Wisp::HtmlTabStops(token.GetAttribute("tabstops"), stops, 16);
    if (Wisp::FindHtmlTag(token.Text()) != Wisp::HtmlTag::kImg) continue;
    const std::string rebuilt = Rebuilt(&context, token);
    if (rebuilt.empty()) continue;
    Wisp::XmlTokenizer again(&context);
    again.Init(rebuilt.c_str(), false, false, false);
    Wisp::XmlToken reread(&context);
    if (again.Next(&player, reread) != Wisp::kXmlOk || Rebuilt(&context, reread) != rebuilt) __builtin_trap();
  }

  // Import, export, import again: the second export is the first. (Past 200 formats FONT
  // elements may nest beyond the reader's bound, where tags are read as text.)
  auto field = HtmlField(&context, html.c_str());
  if (field->Length() < 0 || field->Caret() > field->Length()) __builtin_trap();
  const std::string exported = field->ExportHtml(0, -1);
  auto again = HtmlField(&context, exported.c_str());
  if (field->CharFormatCount() < 200 && again->ExportHtml(0, -1) != exported) __builtin_trap();
  (void)field->ExportHtml(field->Length() / 2, -1, "|", field->Length() / 3, nullptr);
  for (const Wisp::TextImage* image = field->Images(); image; image = image->next)
    if (image->anchor < 0 || image->anchor >= field->Length()) __builtin_trap();
  return 0;
}
