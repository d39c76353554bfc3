// The natives of TextField.StyleSheet (set 113): the constructor marks its object as a style
// sheet; update, parseCSSInternal, parseCSSFontFamily and parseColor (indices 100 to 103).
// The rest of the class is written in script. The CSS reader behind parseCSSInternal keeps
// each selector's declarations in a plain object whose members are the camel-cased property
// names with their values as strings.
#pragma once

#include <string>

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

class DisplayObject;
class Player;

namespace StyleSheet {

// The object kind of a style sheet.
constexpr u32 kStyleSheetKind = 0x17;
// Selectors one rule may list.
constexpr u32 kMaxSelectors = 16;

void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);

// Every text field of the subtree (children depth first, then the node) that reads its
// HTML through the sheet sets its HTML again and is invalidated. Answers the fields.
u32 RefreshFields(DisplayObject* node, ScriptObject* sheet);

// Parses the CSS text into the target: one new plain object per selector, stored under the
// selector's text, holding every declaration of its rule. False on a syntax error or no
// memory; what was stored before stays. Never reads past the text's NUL.
bool ParseCss(Player& player, const char* text, ScriptObject* target);
// Past blanks, tabs, line feeds, carriage returns and "/*" ... "*/" comments (an open
// comment runs to the end).
const char* SkipSpaceAndComments(const char* text);
// "font-size" to "fontSize": a '-' before a character goes, an ASCII letter after it is
// upper-cased.
std::string CamelCase(const char* name, size_t length);
// The names of a CSS font-family list joined with ',', the generic families as the
// player's device fonts ("sans-serif" "_sans", "serif" "_serif", "mono" "_typewriter").
std::string FontFamilyList(const char* list);
// "#" and exactly six hexadecimal digits: true with their value.
bool ParseColor(const char* text, u32& out);

}  // namespace StyleSheet
}  // namespace Wisp
