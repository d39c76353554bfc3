// An image embedded in a text field by an img tag of its HTML text: the record the field
// keeps in its image list (source, id, link, alignment, size and spacing in pixels, the
// character it is anchored at and its flags) and the img tag rebuilt in the player's own
// form, which the placeholder cell's format keeps so that the HTML export writes it back.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class Context;
class DisplayObject;
class StringBuffer;
class XmlToken;

struct TextImage {
  enum Alignment : u32 { kLeft = 0, kRight = 1, kMiddle = 2, kTop = 4, kBottom = 8 };
  enum Flags : u8 { kInline = 1, kMarginActive = 2, kFileSource = 4, kLoaded = 8 };
  // Sizes and spaces read from a tag are held to this many pixels, so that the twip
  // products (x 20, x 40) stay far inside 32 bits.
  static constexpr s32 kMaxPixels = 65535;
  static constexpr s32 kDefaultSpace = 8;

  DisplayObject* clip = nullptr;  // the image clip, null until made
  char* source = nullptr;         // the src value
  char* id = nullptr;             // the id value, or the made clip's instance name
  char* linkUrl = nullptr;        // the link in force at the tag, null when none
  char* linkTarget = nullptr;
  TextImage* next = nullptr;
  u32 alignment = kLeft;
  s32 width = 0;  // pixels, 0 until given or known
  s32 height = 0;
  s32 hspace = kDefaultSpace;
  s32 vspace = kDefaultSpace;
  s32 anchor = 0;  // position of the image's cell
  s32 top = 0;     // twips from the top of the text, set when its line is wrapped
  u8 flags = kInline;
  Context* owner = nullptr;

  // A new record of the owner's heap for an img tag with a src attribute, anchored at the
  // position and carrying a non-empty link of the format in force; null without src or on
  // no memory (nothing is kept then). With tagText, the rebuilt tag is appended to it.
  static TextImage* FromTag(Context* owner, const XmlToken& tag, s32 anchor, const char* linkUrl,
                            const char* linkTarget, StringBuffer* tagText);
  // Frees the four strings.
  void Release();
  // Release and the record itself.
  static void Destroy(TextImage* image);
  bool IsInline() const { return (flags & kInline) != 0; }
  bool IsFile() const { return (flags & kFileSource) != 0; }
};

// The alignment of an img tag's align value, compared with exact case ("right", "middle",
// "top", "bottom"; anything else left), and its name.
u32 ImageAlignmentOf(const char* value);
const char* ImageAlignmentName(u32 alignment);

}  // namespace Wisp
