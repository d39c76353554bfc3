/*
 * Parses CSS text into script objects, turns font lists and colour texts into the player's own
 * forms, and refreshes the text fields that use a given sheet. Natives is the entry from script:
 * it converts the first argument to text, hands it to one of the parsers and frees it afterwards.
 * ParseCss moves one cursor through zero-terminated text, stores a style object on the target for
 * each selector, then writes every declaration to all styles of the rule. RefreshFields works
 * apart from the parsing, on the display tree.
 */
#include "wisp/text/stylesheet.h"

#include <cstring>
#include <utility>
#include <vector>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"

namespace Wisp::StyleSheet {

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* SkipWhite(const char* c) {
  while (IsWhite(*c)) ++c;
  return c;
}

// Only a is folded, so b has to be lower case already. The length is passed because a points into
// a longer text and has no terminator of its own.
bool EqualNoCase(const char* a, size_t length, const char* b) {
  if (std::strlen(b) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (x != b[i]) return false;
  }
  return true;
}

void AppendFamily(std::string& out, const char* name, size_t length) {
  static constexpr std::pair<const char*, const char*> kGeneric[] = {
      {"sans-serif", "_sans"}, {"serif", "_serif"}, {"mono", "_typewriter"}};
  // The comma goes before every name but the first: "Arial, serif" becomes "Arial,_serif".
  if (!out.empty()) out += ',';
  for (const auto& [css, device] : kGeneric)
    if (EqualNoCase(name, length, css)) {
      out += device;
      return;
    }
  out.append(name, length);
}

// The styles of one rule, one script count each.
struct RuleStyles {
  ScriptObject* styles[kMaxSelectors] = {};
  u32 count = 0;
  // Drops the counts on each way out of ParseCss, early failures included; the target's members
  // keep the stored styles.
  ~RuleStyles() {
    for (u32 i = 0; i < count; ++i) styles[i]->Release();
  }
};

}  // namespace

const char* SkipSpaceAndComments(const char* text) {
  const char* c = text;
  for (;;) {
    c = SkipWhite(c);
    if (c[0] != '/' || c[1] != '*') return c;
    const char* close = std::strstr(c + 2, "*/");
    if (!close) return c + std::strlen(c);
    c = close + 2;
  }
}

std::string CamelCase(const char* name, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    // "font-size" becomes "fontSize". A hyphen at the very end has no letter to raise and is
    // copied.
    if (name[i] == '-' && i + 1 < length) {
      const char next = name[++i];
      out += next >= 'a' && next <= 'z' ? static_cast<char>(next - 32) : next;
    } else {
      out += name[i];
    }
  }
  return out;
}

bool ParseCss(Player& player, const char* text, ScriptObject* target) {
  if (!text || !target) return false;
  Context* heap = player.GetContext();
  const char* c = text;
  for (;;) {
    c = SkipSpaceAndComments(c);
    if (!*c) return true;
    RuleStyles rule;
    // Selectors, up to the "{".
    for (;;) {
      const char* selector = c;
      while (*c && !IsWhite(*c) && *c != ',' && *c != '{') ++c;
      // Checked before the object is created, so the array is never written past its last slot.
      if (rule.count == kMaxSelectors) return false;
      ScriptObject* style = player.CreateObject();
      if (!style) return false;
      rule.styles[rule.count++] = style;
      const std::string name(selector, static_cast<size_t>(c - selector));
      Value v;
      v.InitObject(heap, style);
      // The style is on the target before its declarations are read; they reach the same object
      // through rule.styles.
      target->SetMemberByName(name.c_str(), v, false, 0, 0);
      v.Release(heap);
      c = SkipSpaceAndComments(c);
      if (*c == '{') {
        ++c;
        break;
      }
      if (*c != ',') return false;  // the end, or anything else, after a selector
      c = SkipSpaceAndComments(c + 1);
      // Text that ends after a comma still counts as success, with the styles stored so far left
      // empty.
      if (!*c) return true;
    }
    // Declarations, up to the "}".
    for (;;) {
      c = SkipSpaceAndComments(c);
      if (!*c) return false;
      if (*c == '}') {
        ++c;
        break;
      }
      const char* property = c;
      while (*c && !IsWhite(*c) && *c != ':') ++c;
      const std::string name = CamelCase(property, static_cast<size_t>(c - property));
      c = SkipWhite(c);
      if (*c != ':') return false;
      c = SkipSpaceAndComments(c + 1);
      const char* value = c;
      while (*c && *c != ';' && *c != '}' && *c != '\n' && *c != '\r') ++c;
      // A value ends at ";", "}" or a line break, so a declaration on its own line needs no
      // semicolon; the end of the text is a failure.
      if (!*c) return false;
      const std::string text(value, static_cast<size_t>(c - value));
      // Only the ";" is consumed here; a "}" stays for the top of the loop, which ends the rule.
      if (*c == ';') ++c;
      for (u32 i = 0; i < rule.count; ++i) rule.styles[i]->SetStringMember(name.c_str(), text.c_str());
    }
  }
}

std::string FontFamilyList(const char* list) {
  std::string out;
  const char* c = list ? list : "";
  for (;;) {
    c = SkipWhite(c);
    if (!*c) return out;
    if (*c == '"') {
      const char* name = ++c;
      while (*c && *c != '"') ++c;
      const size_t length = static_cast<size_t>(c - name);
      if (*c) ++c;
      c = SkipWhite(c);
      if (*c && *c != ',') return out;  // something after the quotes: the name goes too
      if (*c) ++c;
      if (length) AppendFamily(out, name, length);
    } else {
      // An unquoted name runs to the next comma, spaces included, so Times New Roman stays one
      // name.
      const char* name = c;
      while (*c && *c != ',') ++c;
      AppendFamily(out, name, static_cast<size_t>(c - name));
      if (*c) ++c;
    }
  }
}

// Accepts "#" and exactly six hex digits, first digit highest: "#FF8000" gives 0xFF8000. out is
// written only on success.
bool ParseColor(const char* text, u32& out) {
  if (!text || text[0] != '#') return false;
  u32 value = 0;
  for (u32 i = 1; i <= 6; ++i) {
    const int digit = HexDigitValue(static_cast<unsigned char>(text[i]));
    if (digit < 0) return false;
    value = (value << 4) | static_cast<u32>(digit);
  }
  if (text[7]) return false;
  out = value;
  return true;
}

u32 RefreshFields(DisplayObject* node, ScriptObject* sheet) {
  if (!node || !sheet) return 0;
  // Children depth first with an explicit stack; each node after its subtree.
  u32 refreshed = 0;
  std::vector<std::pair<DisplayObject*, bool>> stack{{node, false}};
  while (!stack.empty()) {
    // The pair is copied out, since the entry is gone after pop_back and the pushes below may move
    // the vector.
    auto [object, visited] = stack.back();
    stack.pop_back();
    if (!visited) {
      stack.push_back({object, true});
      for (DisplayObject* child = object->firstChild; child; child = child->next) stack.push_back({child, false});
      continue;
    }
    TextField* field = object->textField;
    if (!field || field->StyleSheetObject() != sheet) continue;
    field->ReapplyHtml();
    object->Invalidate();
    ++refreshed;
  }
  return refreshed;
}

void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  if (index == 0) {
    // Called without "new" this does nothing, so an ordinary object is not marked as a sheet.
    if (IsNativeConstruction(p, self)) self->SetKindCode(kStyleSheetKind);
    return;
  }
  if (index == 100) {
    if (DisplayList* list = p.AttachedDisplayList()) RefreshFields(list->Root(), self);
    return;
  }
  if (index < 101 || index > 103) return;
  if (count < 1) {
    result.word = Value::kNull;
    return;
  }
  char* text = p.ValueToString(arguments[0]);
  if (!text) return;
  switch (index) {
    case 101:
      // The styles go onto this, one member per selector; a failing parse answers null and
      // keeps what it stored before the error. Success leaves the result undefined.
      if (!ParseCss(p, text, self)) result.word = Value::kNull;
      break;
    case 102: result.SetString(heap, FontFamilyList(text).c_str()); break;
    case 103: {
      u32 color = 0;
      if (ParseColor(text, color))
        result.SetNumber(heap, color);
      else
        result.word = Value::kNull;
      break;
    }
    default: break;
  }
  MemFree(text);
}

}  // namespace Wisp::StyleSheet
