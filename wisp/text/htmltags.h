// The tags of the player's HTML subset and the rules its attributes follow when a text
// field reads HTML text: the table of recognised tags, font sizes (absolute or relative,
// held to 1..127 pixels), font colours, paragraph alignments and tab-stop lists. What the
// tags do to a field's formats belongs to the field's HTML reader. Also the two escapes of
// the player's HTML output: attribute values and text characters.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class StringBuffer;

// The recognised tags, in the reader's table order; kOther for any other name.
enum class HtmlTag : u8 {
  kP, kEndP, kBr, kSbr, kA, kFont, kB, kI, kU, kEndB, kEndI, kEndA, kEndU, kEndFont, kLi, kEndLi,
  kTextFormat, kEndTextFormat, kTab, kImg, kSpan, kEndSpan, kOther,
};

// The tag of a name as the tokenizer gives it (end tags with their "/"), ignoring ASCII case.
HtmlTag FindHtmlTag(const char* name);

// Font sizes in twips, held to 1..127 pixels.
constexpr s32 kHtmlMinSizeTwips = 20;
constexpr s32 kHtmlMaxSizeTwips = 2540;
// A font tag's size: 20 twips a pixel of the leading decimal, added to the current size
// when the value starts with "+" or "-"; false (nothing set) when no integer leads it.
bool HtmlFontSize(const char* value, s32 currentTwips, s32& twips);
// A font tag's color, "#" and a hexadecimal number: red, green and blue from bits 16-23,
// 8-15 and 0-7; false for any other form.
bool HtmlFontColor(const char* value, u8& red, u8& green, u8& blue);
// A p tag's align: "left" 0, "right" 1, "center" 2 ignoring case; anything else 0.
u32 HtmlParagraphAlignment(const char* value);
// A textformat tag's tabstops: 1 + the number of commas stops (none for an empty or null
// text), each the decimal digits between two commas (other characters skipped, an empty
// item 0), written into stops up to capacity. Answers the count.
u32 HtmlTabStops(const char* value, s32* stops, u32 capacity);

// Appends the text with &, " and < written as entities, so that a value stays one quoted
// attribute when the tag is read again (the reader decodes it once).
bool AppendHtmlAttributeValue(StringBuffer& out, const char* text);
// Appends one 16-bit character of text: those of the player's entity table (&, ", ', <, >
// and the no-break space) as "&name;", any other as its UTF-8 bytes.
bool AppendHtmlCharacter(StringBuffer& out, char16_t unit);

}  // namespace Wisp
