/*
 * Builds image records from img tags, reserves room for them while lines are wrapped, and places
 * their clips once the lines stand. FromTag makes a record on the owner's heap, and the field
 * keeps such records as a linked list. During a wrap, ImageMargins counts cells and heights line
 * by line, wakes the images anchored in each line and narrows the line after it for floating ones.
 * LoadImage then makes the clip, from a library symbol at once or through the player services for
 * a file, whose size arrives later in OnImageLoaded. LayoutImages must run after the lines are
 * final, because inline images take their position from them.
 */
#include "wisp/text/textimage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptstring.h"
#include "wisp/display/drawinglist.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/text/htmltags.h"
#include "wisp/text/htmltext.h"
#include "wisp/text/textcells.h"
#include "wisp/text/textrenderer.h"
#include "wisp/text/xmltokenizer.h"

namespace Wisp {

namespace {

// A negative size becomes 0, which the layout code reads as not given. At the upper limit, 65535 x
// 40 is 2,621,400 twips.
s32 ClampPixels(s32 value) { return value < 0 ? 0 : value > TextImage::kMaxPixels ? TextImage::kMaxPixels : value; }

// The extension is looked for anywhere in the string and with exact case: "a.jpg?v=2" counts as a
// file, "A.JPG" is taken as a library symbol's export name.
bool NamesFile(const char* source) {
  for (const char* extension : {".jpg", ".swf", ".png", ".gif"})
    if (std::strstr(source, extension)) return true;
  return false;
}

}  // namespace

// The null test comes first because strcmp needs two real strings; a tag without an align
// attribute arrives here as null.
u32 ImageAlignmentOf(const char* value) {
  if (!value) return TextImage::kLeft;
  if (!std::strcmp(value, "right")) return TextImage::kRight;
  if (!std::strcmp(value, "top")) return TextImage::kTop;
  if (!std::strcmp(value, "bottom")) return TextImage::kBottom;
  if (!std::strcmp(value, "middle")) return TextImage::kMiddle;
  return TextImage::kLeft;
}

const char* ImageAlignmentName(u32 alignment) {
  switch (alignment) {
    case TextImage::kRight: return "right";
    case TextImage::kTop: return "top";
    case TextImage::kBottom: return "bottom";
    case TextImage::kMiddle: return "middle";
    default: return "left";
  }
}

TextImage* TextImage::FromTag(Context* owner, const XmlToken& tag, s32 anchor, const char* linkUrl,
                              const char* linkTarget, StringBuffer* tagText) {
  const char* source = tag.GetAttribute("src");
  // Without a src nothing has been allocated yet, so there is nothing to undo.
  if (!source) return nullptr;
  void* block = Context::AllocBlock(owner, sizeof(TextImage));
  if (!block) return nullptr;
  // The record is constructed in a block of the owner's heap, so it has to end in Destroy, which
  // gives the block back to the same heap; a plain delete would not match.
  auto* image = new (block) TextImage();
  image->owner = owner;
  image->anchor = anchor;
  image->source = Context::DuplicateString(owner, source);
  // Failed copies are gathered in ok and handled in one place below, so that the strings already
  // copied are freed together with the record.
  bool ok = image->source != nullptr;
  if (NamesFile(source)) image->flags |= kFileSource;
  s32 value = 0;
  const bool hasEmbed = tag.GetAttribute("embed") != nullptr;
  const s32 embed = tag.GetIntAttribute("embed", value) ? value : 0;
  // A new record starts out inline, so only an embed attribute that reads as 0 turns the image
  // into a floating one. With embed="2", or with no embed at all, it stays inline.
  if (hasEmbed && embed == 0) image->flags &= static_cast<u8>(~kInline);
  // Present attributes read as numbers; one that is no number reads as 0.
  auto pixels = [&tag](const char* name, s32& out) {
    // A missing attribute leaves the field's default alone, so hspace stays 8 without an hspace
    // attribute, while hspace="-3" gives 0 and width="70000" gives 65535.
    if (!tag.GetAttribute(name)) return false;
    s32 number = 0;
    out = ClampPixels(tag.GetIntAttribute(name, number) ? number : 0);
    return true;
  };
  const bool hasWidth = pixels("width", image->width);
  const bool hasHeight = pixels("height", image->height);
  const bool hasVspace = pixels("vspace", image->vspace);
  const bool hasHspace = pixels("hspace", image->hspace);
  const char* align = tag.GetAttribute("align");
  image->alignment = ImageAlignmentOf(align);
  const char* alt = tag.GetAttribute("alt");
  const char* id = tag.GetAttribute("id");
  if (id) {
    image->id = Context::DuplicateString(owner, id);
    ok = ok && image->id;
  }
  // The target is copied only together with a link, so a record never has a linkTarget without a
  // linkUrl.
  if (linkUrl && *linkUrl) {
    image->linkUrl = Context::DuplicateString(owner, linkUrl);
    ok = ok && image->linkUrl;
    if (linkTarget && *linkTarget) {
      image->linkTarget = Context::DuplicateString(owner, linkTarget);
      ok = ok && image->linkTarget;
    }
  }
  if (!ok) {
    Destroy(image);
    return nullptr;
  }
  // The tag is rebuilt only after every copy has succeeded, so a failed image leaves the caller's
  // buffer as it was.
  if (tagText) {
    StringBuffer& out = *tagText;
    out.Append("<IMG SRC=\"");
    AppendHtmlAttributeValue(out, source);
    // Each helper first closes the quote the previous attribute left open, and the last Append
    // closes the final one: SRC a.png with width 10 gives <IMG SRC="a.png" WIDTH="10">. An
    // attribute written without this pattern would break the quoting.
    auto number = [&out](const char* name, s32 n) {
      out.Append("\" ");
      out.Append(name);
      out.Append("=\"");
      out.AppendInt(n, 10);
    };
    auto text = [&out](const char* name, const char* t) {
      out.Append("\" ");
      out.Append(name);
      out.Append("=\"");
      AppendHtmlAttributeValue(out, t);
    };
    if (hasEmbed) number("EMBED", embed);
    // The clamped number is written, not the one in the source tag, so width="-5" comes back as
    // WIDTH="0".
    if (hasWidth) number("WIDTH", image->width);
    if (hasHeight) number("HEIGHT", image->height);
    if (alt) text("ALT", alt);
    if (id) text("ID", id);
    // The name comes from the parsed alignment, so an unknown value such as align="foo" is written
    // back as ALIGN="left".
    if (align) text("ALIGN", ImageAlignmentName(image->alignment));
    if (hasVspace) number("VSPACE", image->vspace);
    if (hasHspace) number("HSPACE", image->hspace);
    out.Append("\">");
  }
  return image;
}

void TextImage::Release() {
  for (char** text : {&source, &id, &linkUrl, &linkTarget}) {
    Context::Free(owner, *text);
    *text = nullptr;
  }
}

void TextImage::Destroy(TextImage* image) {
  if (!image) return;
  // The owner is read out first, because the record it is stored in is gone by the time the block
  // is freed.
  Context* owner = image->owner;
  image->Release();
  image->~TextImage();
  Context::Free(owner, image);
}

}  // namespace Wisp

namespace Wisp {

namespace {

// A twip length under a 16.16 scale, rounded as the player rounds 16.16 products.
s64 Scaled(s64 twips, s32 scale) { return (twips * scale + 32768) >> 16; }

}  // namespace

// The spacing lies on both sides, hence 40 twips per pixel of it. An image 100 wide with a space
// of 8 takes 2000 + 320 = 2320 twips.
s64 ImageAreaWidth(const TextImage& image) { return s64(image.width) * 20 + s64(image.hspace) * 40; }
s64 ImageAreaHeight(const TextImage& image) { return s64(image.height) * 20 + s64(image.vspace) * 40; }

// When two inline images share an anchor, the one earlier in the list is returned.
TextImage* InlineImageAt(TextImage* images, s32 position) {
  for (TextImage* image = images; image; image = image->next)
    if (image->anchor == position && image->IsInline()) return image;
  return nullptr;
}

TextImage* FindImageAt(TextImage* images, s32 x, s32 y, const Rect& text, s32 scrolledHeight, s32 xScale,
                       s32 yScale) {
  if (text.IsEmpty()) return nullptr;
  for (TextImage* image = images; image; image = image->next) {
    const s64 width = Scaled(ImageAreaWidth(*image), xScale);
    const s64 height = Scaled(ImageAreaHeight(*image), yScale);
    // In a text rectangle from 0 to 4000, a right image with an area of 2320 twips starts at 1680.
    // The other alignments start at the left edge.
    const s64 left = text.xmin + (image->alignment == TextImage::kRight ? s64(text.xmax - text.xmin) - width : 0);
    const s64 top = s64(text.ymin) + image->top - scrolledHeight;
    if (x > left && x < left + width && y > top && y < top + height) return image;
  }
  return nullptr;
}

// Only the margin flag is cleared; clips, sizes and loaded flags survive. The images become active
// again when the next wrap passes their anchors, so a reset is meant to be followed by a wrap from
// the top.
void ImageMargins::Reset(TextImage* images) {
  m_Pairs.assign(1, {0, 0});
  m_Cells = m_Height = 0;
  for (TextImage* image = images; image; image = image->next)
    image->flags = static_cast<u8>(image->flags & ~TextImage::kMarginActive);
}

bool ImageMargins::Grow(s32 line) {
  // Setting a margin on a negative line does nothing.
  if (line < 0) return false;
  const s32 count = static_cast<s32>(m_Pairs.size());
  if (line < count) return true;
  const s64 wanted = line - count > 10 ? s64(line) + 10 : s64(count) + 10;
  // LineCapacity reports the array's size as an s32, so the array may not outgrow that type.
  if (wanted > 0x7FFFFFF) return false;
  m_Pairs.resize(static_cast<size_t>(wanted), {0, 0});
  return true;
}

s32 ImageMargins::Left(s32 line) const {
  return line >= 0 && line < LineCapacity() ? m_Pairs[static_cast<size_t>(line)].first : 0;
}

s32 ImageMargins::Right(s32 line) const {
  return line >= 0 && line < LineCapacity() ? m_Pairs[static_cast<size_t>(line)].second : 0;
}

void ImageMargins::SetLeft(s32 value, s32 line) {
  if (Grow(line)) m_Pairs[static_cast<size_t>(line)].first = value;
}

void ImageMargins::SetRight(s32 value, s32 line) {
  if (Grow(line)) m_Pairs[static_cast<size_t>(line)].second = value;
}

// Two passes over the list: the first activates the images anchored in this line, the second
// retires those the text has passed and reserves room beside the rest. It has to be called once
// per wrapped line and in order, since the line's cell range is derived from the running total.
void ImageMargins::UpdateAfterLine(TextImage* images, s32 lineCells, s32 lineHeight, s32 lineIndex, s32 yScale,
                                   void (*load)(TextImage* image, void* user), void* user) {
  const s32 start = m_Cells;
  m_Cells = static_cast<s32>(std::min<s64>(s64(m_Cells) + std::max(0, lineCells), 0x7FFFFFFF));
  if (images && !images->IsInline())
    m_Height = static_cast<s32>(std::min<s64>(s64(m_Height) + std::max(0, lineHeight), 0x7FFFFFFF));
  for (TextImage* image = images; image; image = image->next) {
    // The second test catches an image at position 0 when the first line has no cells, where the
    // range from start to m_Cells is empty.
    const bool here = (image->anchor >= start && image->anchor < m_Cells) || (image->anchor == 0 && start == 0);
    if (here && !(image->flags & TextImage::kMarginActive)) {
      image->flags |= TextImage::kMarginActive;
      // The total already includes this line, so a floating image hangs below the line it is
      // anchored in, matching the margin that is reserved from lineIndex + 1 on.
      if (!image->IsInline()) image->top = m_Height;
      // The load comes after top is set, because LoadImage positions the clip by it, and before
      // the second pass, because a library symbol may supply the width and height measured there.
      if (!image->clip && load) load(image, user);
    }
  }
  for (TextImage* image = images; image; image = image->next) {
    if (!(image->flags & TextImage::kMarginActive)) continue;
    // An image 50 high with a vspace of 8 takes 1320 twips; with its top at 300 and scale 1.0 it
    // is dropped once the text height reaches 1620. An image whose height is still unknown is
    // dropped at once and reserves nothing.
    if (image->height == 0 || s64(m_Height) >= image->top + Scaled(ImageAreaHeight(*image), yScale)) {
      image->flags = static_cast<u8>(image->flags & ~TextImage::kMarginActive);
      continue;
    }
    if (image->IsInline()) continue;
    const s32 margin = static_cast<s32>(ImageAreaWidth(*image));
    // The margin is assigned, not added, so of several active images on one side the last in the
    // list decides. Floating images of the other alignments reserve no room.
    if (image->alignment == TextImage::kLeft) SetLeft(margin, lineIndex + 1);
    if (image->alignment == TextImage::kRight) SetRight(margin, lineIndex + 1);
  }
}

s32 ImageClipX(const TextImage& image, s32 boxWidth) {
  if (image.alignment != TextImage::kRight) return image.hspace;
  // For a box of 4000 twips, a width of 100 and a space of 8, this gives 200 - (100 + 8 - 4) = 96
  // pixels.
  return static_cast<s32>(boxWidth / 20 - (s64(image.width) + image.hspace - 4));
}

s32 ImageClipY(const TextImage& image, s32 scrolledHeight, s32 lineHeight, s32 yScale) {
  // One pixel's twips under the scale: 20 at 1.0, 40 at 2.0. The floor of 1 keeps the divisions
  // below valid when the scale rounds to nothing.
  const s64 twenty = std::max<s64>(1, Scaled(20, yScale));
  // Both lengths are cut to whole pixels before they are subtracted: at scale 1.0, top 330 and
  // scroll 250 give 16 - 12 = 4, plus vspace.
  s64 y = image.vspace + image.top / twenty - scrolledHeight / twenty;
  if (image.IsInline() && image.alignment == TextImage::kMiddle) y += lineHeight / 2 / 20;
  if (image.IsInline() && image.alignment == TextImage::kBottom) y += lineHeight / 20;
  return static_cast<s32>(std::clamp<s64>(y, -0x7FFFFFFF, 0x7FFFFFFF));
}

bool ApplyLoadedImageSize(TextImage& image, s32 contentWidth, s32 contentHeight, s32& xScale, s32& yScale) {
  image.flags |= TextImage::kLoaded;
  xScale = yScale = 0x10000;
  // Both sides must be given for scaling: width 50 for content 200 wide gives 0x4000, a quarter.
  // If just one is given, it is overwritten with the content's size below.
  if (image.width && image.height) {
    if (contentWidth > 0) xScale = static_cast<s32>((s64(image.width) << 16) / contentWidth);
    if (contentHeight > 0) yScale = static_cast<s32>((s64(image.height) << 16) / contentHeight);
    return false;
  }
  image.width = ClampPixels(contentWidth);
  image.height = ClampPixels(contentHeight);
  return true;
}

// The null test matters, since images without a clip hold null and would otherwise match.
TextImage* TextField::FindImageByClip(const DisplayObject* clip) const {
  for (TextImage* image = Images(); clip && image; image = image->next)
    if (image->clip == clip) return image;
  return nullptr;
}

// The walk goes through the whole list, so no record keeps the pointer. An image left without a
// clip gets a new one at the next LayoutImages.
void TextField::ForgetImageClip(const DisplayObject* clip) {
  for (TextImage* image = Images(); clip && image; image = image->next)
    if (image->clip == clip) image->clip = nullptr;
}

TextImage* TextField::OnImageLoaded(DisplayObject* clip, s32 contentWidth, s32 contentHeight) {
  if (!clip || !clip->name) return nullptr;
  const char* name = clip->name->GetText();
  // Content is matched to its record by the clip's instance name, which LoadImage either took from
  // the image's id or stored there.
  TextImage* image = Images();
  while (image && !(image->IsFile() && image->id && StrEqualNoCase(image->id, name))) image = image->next;
  if (!image) return nullptr;
  image->clip = clip;
  s32 xScale = 0x10000, yScale = 0x10000;
  const bool resized = ApplyLoadedImageSize(*image, contentWidth, contentHeight, xScale, yScale);
  // The clip's area: a new drawing of a closed rectangle of the image's size, no fill or line.
  clip->ReleaseDrawing();
  if (DrawingList* drawing = clip->Drawing()) {
    const s32 w = image->width * 20, h = image->height * 20;
    drawing->MoveTo(0, 0);
    drawing->LineTo(w, 0);
    drawing->LineTo(w, h);
    drawing->LineTo(0, h);
    drawing->LineTo(0, 0);
  }
  if (resized) {
    // The image took the content's size: the text is laid out around it again.
    if (Images()->IsInline()) InvalidateLayout();
    // The order counts: the box is fitted first, the margins are cleared before the wrap that
    // reserves them again, and the images are placed last, on the finished lines.
    ApplyAutoSize();
    m_HtmlState->margins.Reset(Images());
    Relayout(0);
    NotifyScroll();
    LayoutImages();
    MarkLayout();
  } else {
    // Only the two scale factors are replaced, so the position already given to the clip is kept.
    Matrix m = clip->transform.matrix;
    m.a = xScale;
    m.d = yScale;
    clip->SetMatrix(m);
  }
  if (m_Object) m_Object->Invalidate();
  return image;
}

// ---- images in the layout ----

bool TextField::LoadImage(TextImage& image) {
  // An image that has a clip is left alone, so repeated layout calls do not make a second one.
  if (image.clip || !image.source || !m_Object || !m_Object->owner) return false;
  DisplayList& list = *m_Object->owner;
  MovieClip* movie = m_Object->clip ? m_Object->clip->Root() : nullptr;
  if (!movie) return false;
  Character* character = nullptr;
  if (image.IsFile()) {
    // File images load into an empty one-frame sprite of the movie's own.
    character = movie->FindCharacter(kFileImageCharacter);
    // The sprite is defined once per movie and found again for later file images.
    if (!character && (character = movie->DefineCharacter(kFileImageCharacter))) {
      character->kind = Character::kSprite;
      character->frameCount = 1;
    }
  } else {
    character = movie->FindExport(image.source);
    while (character && character->aliasOf) character = character->aliasOf;
  }
  if (!character) return false;
  // The lowest depth from 1 that no child holds (the children are sorted by depth).
  s32 depth = 1;
  // With children at depths 1, 2 and 4 the search stops at 4 and yields 3.
  for (const DisplayObject* child = m_Object->firstChild; child; child = child->next) {
    if (child->depth == depth) ++depth;
    else if (child->depth > depth) break;
  }
  PlacementRecord placement;
  placement.character = character;
  placement.depth = depth;
  placement.ratio = 0xFFFF;
  placement.flags = PlacementRecord::kHasCharacter | (image.id ? PlacementRecord::kHasName : 0u);
  placement.name = image.id;
  list.RemoveObjectAtDepth(m_Object, depth);
  DisplayObject* clip = list.PlaceObject(m_Object, placement);
  if (!clip) return false;
  // The clip is stored before any positioning, as SetImageX and SetImageY return at once without
  // it.
  image.clip = clip;
  // An unnamed image takes over the name its clip was given, which is what OnImageLoaded later
  // searches for.
  if (!image.id && clip->name) image.id = Context::DuplicateString(image.owner, clip->name->GetText());
  if (!image.IsFile()) {
    // A library symbol: a given side sets the clip's size, a missing one is read from it.
    const Rect bounds = clip->GetBounds();
    const s64 across = bounds.IsEmpty() ? 0 : s64(bounds.xmax) - bounds.xmin;
    const s64 down = bounds.IsEmpty() ? 0 : s64(bounds.ymax) - bounds.ymin;
    Matrix m = clip->transform.matrix;
    // A width of 100 pixels is 2000 twips; for a symbol 4000 twips across the scale becomes
    // 0x8000, one half.
    if (image.width && across > 0) m.a = static_cast<s32>(std::min<s64>((s64(image.width) * 20 << 16) / across, 0x7FFFFFFF));
    if (image.height && down > 0) m.d = static_cast<s32>(std::min<s64>((s64(image.height) * 20 << 16) / down, 0x7FFFFFFF));
    clip->SetMatrix(m);
    if (!image.width) {
      image.width = ClampPixels(static_cast<s32>(across / 20));
      // A width that was unknown until now changes what an inline placeholder measures, so the
      // measured runs are discarded.
      if (image.width) InvalidateLayout();
    }
    if (!image.height) image.height = ClampPixels(static_cast<s32>(down / 20));
    if (!image.IsInline()) {
      SetImageX(image);
      SetImageY(image, SumLineHeights(), 0);
    }
    return true;
  }
  // A floating file image is positioned now only if its size is known; otherwise OnImageLoaded
  // lays it out when the content arrives.
  if (!image.IsInline() && image.width && image.height) {
    SetImageX(image);
    SetImageY(image, SumLineHeights(), 0);
  }
  PlayerServices* services = list.Services();
  MovieClip* origin = m_Object->GetScriptClip();
  if (!origin) origin = m_Object->clip;
  if (services && clip->OwnClip()) services->LoadTextImage(origin, image.source, clip->OwnClip());
  return true;
}

void TextField::SetImageX(TextImage& image) {
  if (!image.clip) return;
  s32 boxWidth = m_Bounds.IsEmpty() ? 0 : m_Bounds.xmax - m_Bounds.xmin;
  // An empty field box falls back to the bounds of the display object.
  if (boxWidth <= 0 && m_Object) {
    const Rect bounds = m_Object->GetBounds();
    if (!bounds.IsEmpty()) boxWidth = bounds.xmax - bounds.xmin;
  }
  Matrix m = image.clip->transform.matrix;
  m.tx = static_cast<s32>(std::clamp<s64>(s64(ImageClipX(image, boxWidth)) * 20, -0x7FFFFFFF, 0x7FFFFFFF));
  image.clip->SetMatrix(m);
}

void TextField::SetImageY(TextImage& image, s32 scrolledHeight, s32 lineHeight) {
  // Layout lengths are the field's own twips: the twentieths are taken unscaled.
  if (!image.clip) return;
  Matrix m = image.clip->transform.matrix;
  m.ty = static_cast<s32>(
      std::clamp<s64>(s64(ImageClipY(image, scrolledHeight, lineHeight, 0x10000)) * 20, -0x7FFFFFFF, 0x7FFFFFFF));
  image.clip->SetMatrix(m);
}

// Adds up the lines before m_Scroll, which is the height scrolled out above the view; it is 0 for
// an unscrolled field.
s32 TextField::SumLineHeights() {
  s64 height = 0;
  for (s32 i = 0; i < std::min(m_Scroll, LineCount()); ++i) height += GetLineMetrics(i).height;
  return static_cast<s32>(std::min<s64>(height, 0x7FFFFFFF));
}

// Gives a wrap that starts at line count the same totals UpdateAfterLine would have reached by
// then, including its rule that heights count only while the first image is floating.
void TextField::AccumulateLines(s32 count) {
  TextImage* images = Images();
  if (!images) return;
  s64 cells = 0, height = 0;
  for (s32 i = 0; i < std::min(count, LineCount()); ++i) {
    cells += static_cast<s64>(m_Lines[static_cast<size_t>(i)].cells.size());
    if (!images->IsInline()) height += GetLineMetrics(i).height;
  }
  m_HtmlState->margins.SetTotals(static_cast<s32>(std::min<s64>(cells, 0x7FFFFFFF)),
                                 static_cast<s32>(std::min<s64>(height, 0x7FFFFFFF)));
}

void TextField::PlaceImage(TextImage& image, s32 x, s32 line) {
  if (!image.clip || line < 0 || line >= LineCount()) return;
  s64 above = 0;
  for (s32 i = 0; i < line; ++i) above += GetLineMetrics(i).height;
  // The top has to be set before SetImageY, which computes the clip's position from it.
  image.top = static_cast<s32>(std::clamp<s64>(s64(m_Bounds.IsEmpty() ? 0 : m_Bounds.ymin) + above, 0, 0x7FFFFFFF));
  SetImageY(image, SumLineHeights(), GetLineMetrics(line).height);
  if (image.width || image.height || (image.flags & TextImage::kLoaded)) {
    Matrix m = image.clip->transform.matrix;
    const s64 left = s64(image.hspace) * 20 + m_TextRect.xmin + x - m_HScroll;
    // The division and multiplication cut the position to a whole pixel: 333 twips become 320.
    m.tx = static_cast<s32>(std::clamp<s64>(left / 20 * 20, -0x7FFFFFFF, 0x7FFFFFFF));
    image.clip->SetMatrix(m);
  }
  // Shown while its line is visible and it overlaps the box across.
  const s64 clipLeft = image.clip->transform.matrix.tx;
  const s64 clipRight = clipLeft + s64(image.width) * 20;
  const bool lineShown = line >= m_Scroll && line < m_Scroll + GetVisibleLineCount();
  const bool across = m_Bounds.IsEmpty() || (clipRight > m_Bounds.xmin && clipLeft < m_Bounds.xmax);
  if (lineShown && across) image.clip->flags |= DisplayObject::kVisible;
  else image.clip->flags = static_cast<u8>(image.clip->flags & ~DisplayObject::kVisible);
  image.clip->Invalidate();
}

void TextField::PlaceInlineImages() {
  TextImage* images = Images();
  if (!images) return;
  s32 position = 0;
  for (s32 line = 0; line < LineCount(); ++line) {
    const auto& cells = m_Lines[static_cast<size_t>(line)].cells;
    s32 content = static_cast<s32>(cells.size());
    while (content > 0 && IsTrailingSpaceCode(cells[static_cast<size_t>(content - 1)].code)) --content;
    // Trailing blanks and breaks are not searched, but they still count in position below, since
    // anchors number all cells of the text.
    for (s32 offset = 0; offset < content; ++offset) {
      if (!(cells[static_cast<size_t>(offset)].flag & 1)) continue;
      for (TextImage* image = images; image; image = image->next)
        if (image->IsInline() && image->anchor == position + offset) PlaceImage(*image, GetCharX(line, offset), line);
    }
    position += static_cast<s32>(cells.size());
  }
}

void TextField::LayoutImages() {
  TextImage* images = Images();
  if (!images) return;
  bool anyInline = false;
  const s32 scrolled = SumLineHeights();
  for (TextImage* image = images; image; image = image->next) {
    if (!image->clip) LoadImage(*image);
    if (image->IsInline()) {
      anyInline = true;
      continue;
    }
    SetImageX(*image);
    SetImageY(*image, scrolled, 0);
  }
  // Inline images are placed in a single walk over the lines after the loop, when missing clips
  // have been requested for the whole list.
  if (anyInline) PlaceInlineImages();
}

}  // namespace Wisp
