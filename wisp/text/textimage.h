// An image embedded in a text field by an img tag of its HTML text: the record the field
// keeps in its image list (source, id, link, alignment, size and spacing in pixels, the
// character it is anchored at and its flags) and the img tag rebuilt in the player's own
// form, which the placeholder cell's format keeps so that the HTML export writes it back.
#pragma once

#include <utility>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/geometry.h"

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

// The first image of the list whose area strictly holds the point (twips, the field's
// coordinates): width x 20 + hspace x 40 by height x 20 + vspace x 40 twips scaled by the
// 16.16 x and y scales, from the text rectangle's left (a right image: its right minus the
// area) and from its top + the image's top - the scrolled height. Null when none does.
TextImage* FindImageAt(TextImage* images, s32 x, s32 y, const Rect& text, s32 scrolledHeight, s32 xScale,
                       s32 yScale);

// The inline image anchored at a position, or null.
TextImage* InlineImageAt(TextImage* images, s32 position);
// The room an image takes across (width x 20 + hspace x 40 twips) and down (height x 20 +
// vspace x 40 twips).
s64 ImageAreaWidth(const TextImage& image);
s64 ImageAreaHeight(const TextImage& image);

// The float margins images reserve while a field's lines are wrapped: one (left, right)
// pair of twips per line, grown ten lines at a time (or to the line + 10 when that is more
// than ten beyond), new pairs zero. Also the running totals of the wrap: the cells before
// the current line and the height of the lines before it.
class ImageMargins {
 public:
  // Every line back to one zero pair, every image's margin inactive, the totals 0.
  void Reset(TextImage* images);
  // After a line of the given cells and height (twips) was wrapped as line lineIndex:
  // advances the totals (the height only while the first image is not inline), activates
  // the images anchored in it (floating ones get their top; those without a clip are
  // handed to load), drops images whose bottom the text has passed, and reserves the next
  // line's margin on each active floating image's side (left for alignment 0, right for
  // 1). yScale is the field's 16.16 vertical scale.
  void UpdateAfterLine(TextImage* images, s32 lineCells, s32 lineHeight, s32 lineIndex, s32 yScale,
                       void (*load)(TextImage* image, void* user) = nullptr, void* user = nullptr);
  // The margins reserved for a line (0 outside the array).
  s32 Left(s32 line) const;
  s32 Right(s32 line) const;
  void SetLeft(s32 value, s32 line);
  void SetRight(s32 value, s32 line);
  // The totals set from lines counted elsewhere (a wrap that starts past line 0).
  void SetTotals(s32 cells, s32 height) {
    m_Cells = cells;
    m_Height = height;
  }
  s32 CellsBefore() const { return m_Cells; }
  s32 HeightBefore() const { return m_Height; }
  s32 LineCapacity() const { return static_cast<s32>(m_Pairs.size()); }

 private:
  bool Grow(s32 line);
  std::vector<std::pair<s32, s32>> m_Pairs{{0, 0}};
  s32 m_Cells = 0;
  s32 m_Height = 0;
};

// The clip position of an image, in pixels. x: the horizontal space, or for a right image
// the box width (twips) / 20 - (width + hspace - 4). y: vspace + top / 20 - scrolledHeight
// / 20, the twentieths taken under the 16.16 vertical scale; an inline image adds half the
// line height (middle) or all of it (bottom), in pixels.
s32 ImageClipX(const TextImage& image, s32 boxWidth);
s32 ImageClipY(const TextImage& image, s32 scrolledHeight, s32 lineHeight, s32 yScale);

// A file image's content arrived with the given size (pixels). With both width and height
// given, the 16.16 x and y scales that show the content at that size (a content side of 0
// leaves its scale at 1.0) and false. Otherwise the image takes the content size and the
// answer is true: the field must lay out again. Either way the image is loaded.
bool ApplyLoadedImageSize(TextImage& image, s32 contentWidth, s32 contentHeight, s32& xScale, s32& yScale);

// The alignment of an img tag's align value, compared with exact case ("right", "middle",
// "top", "bottom"; anything else left), and its name.
u32 ImageAlignmentOf(const char* value);
const char* ImageAlignmentName(u32 alignment);

}  // namespace Wisp
