#include "wisp/text/textimage.h"

#include <cstring>
#include <new>

#include "wisp/classes/xmltokenizer.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/text/htmltags.h"

namespace Wisp {

namespace {

s32 ClampPixels(s32 value) { return value < 0 ? 0 : value > TextImage::kMaxPixels ? TextImage::kMaxPixels : value; }

bool NamesFile(const char* source) {
  for (const char* extension : {".jpg", ".swf", ".png", ".gif"})
    if (std::strstr(source, extension)) return true;
  return false;
}

}  // namespace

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
  if (!source) return nullptr;
  void* block = Context::AllocBlock(owner, sizeof(TextImage));
  if (!block) return nullptr;
  auto* image = new (block) TextImage();
  image->owner = owner;
  image->anchor = anchor;
  image->source = Context::DuplicateString(owner, source);
  bool ok = image->source != nullptr;
  if (NamesFile(source)) image->flags |= kFileSource;
  s32 value = 0;
  const bool hasEmbed = tag.GetAttribute("embed") != nullptr;
  const s32 embed = tag.GetIntAttribute("embed", value) ? value : 0;
  if (hasEmbed && embed == 0) image->flags &= static_cast<u8>(~kInline);
  // Present attributes read as numbers; one that is no number reads as 0.
  auto pixels = [&tag](const char* name, s32& out) {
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
  if (tagText) {
    StringBuffer& out = *tagText;
    out.Append("<IMG SRC=\"");
    AppendHtmlAttributeValue(out, source);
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
    if (hasWidth) number("WIDTH", image->width);
    if (hasHeight) number("HEIGHT", image->height);
    if (alt) text("ALT", alt);
    if (id) text("ID", id);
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
  Context* owner = image->owner;
  image->Release();
  image->~TextImage();
  Context::Free(owner, image);
}

}  // namespace Wisp
