// A text field's HTML text: reading the player's HTML subset into cells and formats (the
// tags change the field's default formats while text is inserted; a format stack gives
// back the formats from before each tag when it closes; style sheet styles apply by tag
// and class; img tags embed images) and writing a range back in the player's own output
// form (upper-case tags, P or LI paragraphs, TEXTFORMAT, nested FONT with A, B, I and U).
// The operations are TextField members (declared with the field); this header holds the
// stack and the state a field keeps for its HTML. Threads: the player's, under its lock.
#pragma once

#include <string>

#include "keel/core/types.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textimage.h"

namespace Wisp {

class ScriptObject;
class TextField;
struct TextImage;

// What a field keeps for its HTML between texts: its image list, the style sheet it reads
// through (a counted reference), the HTML source kept while it has one, and how the last
// text was read.
struct HtmlFieldState {
  HtmlFieldState() = default;
  HtmlFieldState(const HtmlFieldState&) = delete;
  HtmlFieldState& operator=(const HtmlFieldState&) = delete;
  // Frees the images (their clips stay to the display list) and lets go of the sheet.
  ~HtmlFieldState();

  TextImage* images = nullptr;
  ImageMargins margins;  // the floating images' margins and the wrap's running totals
  ScriptObject* styleSheet = nullptr;
  std::string source;
  bool plainMode = true;
  bool condenseWhite = false;
};

// The formats in force while one HTML text is read: each entry saves the field's default
// character and paragraph formats under a tag name (null for the entry pushed around one
// inserted line break) and the display its style gave. Newest first; at most kMaxDepth
// entries, beyond which tags are read as text.
class HtmlFormatStack {
 public:
  enum Display : s32 { kBlock = 0, kInline = 1, kNone = 2, kNoStyle = 3 };
  static constexpr u32 kMaxDepth = 256;

  explicit HtmlFormatStack(TextField& field) : m_Field(field) {}
  ~HtmlFormatStack();
  HtmlFormatStack(const HtmlFormatStack&) = delete;
  HtmlFormatStack& operator=(const HtmlFormatStack&) = delete;

  // Saves copies of both default formats under the name (null: nameless); false when full
  // or out of memory.
  bool Push(const char* name);
  // Copies the saved formats back into the defaults and drops the entry; false when empty.
  bool Pop();
  // The top entry's name equals name ignoring ASCII case (a nameless entry matches nothing).
  bool TopIs(const char* name) const;
  s32 TopDisplay() const;
  void SetTopDisplay(s32 display);
  u32 Depth() const { return m_Depth; }
  bool Full() const { return m_Depth >= kMaxDepth; }

 private:
  struct Entry;
  TextField& m_Field;
  Entry* m_Top = nullptr;
  u32 m_Depth = 0;
};

}  // namespace Wisp
