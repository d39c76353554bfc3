/*
 * Turns tag names and attribute texts of the HTML subset into values, and escapes text on its way
 * out. The parsing functions keep no state and take null as a missing attribute, so a reader can
 * pass an attribute lookup straight in. The two append functions report whether the buffer took
 * everything.
 */
#include "wisp/text/htmltags.h"

#include "wisp/runtime/encodings.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/text/numbertext.h"
#include "wisp/text/xmltokenizer.h"

namespace Wisp {

HtmlTag FindHtmlTag(const char* name) {
  // The index found is cast to the enum, so this order must match HtmlTag exactly; a tag added to
  // one needs the same place in the other.
  static constexpr const char* kNames[] = {
      "p", "/p", "br", "sbr", "a", "font", "b", "i", "u", "/b", "/i", "/a", "/u", "/font", "li", "/li",
      "textformat", "/textformat", "tab", "img", "span", "/span",
  };
  for (u32 i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
    if (StrEqualNoCase(name, kNames[i])) return static_cast<HtmlTag>(i);
  return HtmlTag::kOther;
}

bool HtmlFontSize(const char* value, s32 currentTwips, s32& twips) {
  if (!value) return false;
  const char* p = value;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  // With a current size of 240 twips, "+2" gives 2 * 20 + 240 = 280, while "2" gives 40. A plain
  // "200" gives 4000 and is held to 2540.
  const bool relative = *p == '+' || *p == '-';
  s32 pixels = 0;
  if (!ParseInteger(p, pixels, 10, false)) return false;
  // Pixels past the range are held before they are scaled, so the product stays in 32 bits.
  const s64 size = s64(pixels < -100000 ? -100000 : pixels > 100000 ? 100000 : pixels) * 20 +
                   (relative ? currentTwips : 0);
  twips = static_cast<s32>(size < kHtmlMinSizeTwips   ? kHtmlMinSizeTwips
                           : size > kHtmlMaxSizeTwips ? kHtmlMaxSizeTwips
                                                      : size);
  return true;
}

bool HtmlFontColor(const char* value, u8& red, u8& green, u8& blue) {
  if (!value || value[0] != '#') return false;
  s32 number = 0;
  if (!ParseInteger(value + 1, number, 16, false)) return false;
  // For "#FF8000" the number is 0xFF8000, which splits into red 0xFF, green 0x80 and blue 0.
  red = static_cast<u8>(number >> 16);
  green = static_cast<u8>(number >> 8);
  blue = static_cast<u8>(number);
  return true;
}

u32 HtmlParagraphAlignment(const char* value) {
  if (StrEqualNoCase(value, "right")) return 1;
  if (StrEqualNoCase(value, "center")) return 2;
  return 0;
}

u32 HtmlTabStops(const char* value, s32* stops, u32 capacity) {
  if (!value || !*value) return 0;
  u32 count = 0;
  s64 stop = 0;
  for (const char* c = value;; ++c) {
    if (*c == ',' || !*c) {
      // Counting goes on past the capacity, so the answer can exceed what was written: "10,20,30"
      // with room for two stores 10 and 20 and answers 3.
      if (count < capacity) stops[count] = static_cast<s32>(stop);
      ++count;
      stop = 0;
      if (!*c) return count;
    } else if (*c >= '0' && *c <= '9' && stop < 0x7FFFFFFF) {
      stop = stop * 10 + (*c - '0');
      if (stop > 0x7FFFFFFF) stop = 0x7FFFFFFF;
    }
  }
}

bool AppendHtmlAttributeValue(StringBuffer& out, const char* text) {
  bool ok = true;
  for (const char* c = text; c && *c; ++c) {
    switch (*c) {
      // The append stands before "&& ok" so that it still runs after an earlier failure.
      case '&': ok = out.Append("&amp;") && ok; break;
      case '"': ok = out.Append("&quot;") && ok; break;
      case '<': ok = out.Append("&lt;") && ok; break;
      default: ok = out.AppendChar(*c) && ok; break;
    }
  }
  return ok;
}

bool AppendHtmlCharacter(StringBuffer& out, char16_t unit) {
  if (unit < 0x100)
    if (const char* name = FindEntityName(static_cast<char>(unit), kCharacterEntities)) {
      const bool ok = out.AppendChar('&') && out.Append(name);
      return out.AppendChar(';') && ok;
    }
  u8 bytes[4] = {};
  // The encoder may use only the first three bytes; the fourth stays zero and ends the string for
  // Append.
  const u32 n = EncodeUtf8Char(unit, bytes, bytes + 3);
  return n && out.Append(reinterpret_cast<const char*>(bytes));
}

}  // namespace Wisp
