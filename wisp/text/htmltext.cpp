// Reading HTML text into a field and writing it back. The reader walks the tokenizer's
// tokens once: text goes in with the default formats in force, tags change those defaults
// (pushed on the format stack first, so that closing the tag gives them back), styles of
// the field's style sheet apply by tag name and class. The writer walks the cells and opens
// and closes elements where the paragraph or the character format changes.
#include "wisp/text/htmltext.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/security.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/text/htmltags.h"
#include "wisp/text/stylesheet.h"
#include "wisp/text/textimage.h"
#include "wisp/text/textrenderer.h"
#include "wisp/text/xmltokenizer.h"

namespace Wisp {

// ---- field state and format stack ----

HtmlFieldState::~HtmlFieldState() {
  // Each image is unlinked before it is destroyed, so the list never points at a dead record. The
  // style sheet's reference is the one SetStyleSheet took.
  while (TextImage* image = images) {
    images = image->next;
    TextImage::Destroy(image);
  }
  if (styleSheet) styleSheet->ReleaseHostRef();
}

// A copy of the field's default formats as they were before a tag changed them, with the tag's
// name for matching its close. The display belongs to the tag itself and is set after the push.
struct HtmlFormatStack::Entry {
  Entry* next;
  std::string name;
  bool named;
  CharFormat character;
  ParaFormat paragraph;
  s32 display = kBlock;
};

// Only frees the entries. Formats are given back by Pop alone, so tags still open at the end of
// the text leave their formats as the field's defaults.
HtmlFormatStack::~HtmlFormatStack() {
  while (Entry* entry = m_Top) {
    m_Top = entry->next;
    delete entry;
  }
}

// Has to run before the tag changes the defaults, since it copies them as they stand. On false
// nothing was pushed, and a matching Pop would take an outer entry. A null name makes an entry
// that TopIs never matches.
bool HtmlFormatStack::Push(const char* name) {
  if (Full()) return false;
  auto* entry = new (std::nothrow) Entry{m_Top, name ? name : "", name != nullptr, m_Field.DefaultCharFormat(),
                                         m_Field.DefaultParaFormat()};
  if (!entry) return false;
  m_Top = entry;
  ++m_Depth;
  return true;
}

// Writes both default formats back before it frees the entry, which undoes every change made since
// the matching Push.
bool HtmlFormatStack::Pop() {
  Entry* entry = m_Top;
  if (!entry) return false;
  m_Field.DefaultCharFormat() = entry->character;
  m_Field.DefaultParaFormat() = entry->paragraph;
  m_Top = entry->next;
  --m_Depth;
  delete entry;
  return true;
}

bool HtmlFormatStack::TopIs(const char* name) const {
  return m_Top && m_Top->named && name && StrEqualNoCase(m_Top->name.c_str(), name);
}

s32 HtmlFormatStack::TopDisplay() const { return m_Top ? m_Top->display : kBlock; }

void HtmlFormatStack::SetTopDisplay(s32 display) {
  if (m_Top) m_Top->display = display;
}

// ---- field accessors ----

HtmlFieldState& TextField::Html() {
  // The state is made on first use. Its plain mode starts as !m_Html, the same answer IsPlainMode
  // gives without a state, so creating it changes nothing a caller can see.
  if (!m_HtmlState) {
    m_HtmlState = std::make_unique<HtmlFieldState>();
    m_HtmlState->plainMode = !m_Html;
  }
  return *m_HtmlState;
}

void TextField::SetStyleSheet(ScriptObject* sheet) {
  HtmlFieldState& state = Html();
  if (sheet == state.styleSheet) return;
  // A host count: the collector treats the sheet as reached while the field holds it (it is
  // no member of any object the script can reach through the field).
  if (sheet) sheet->AddHostRef();
  // The new sheet was counted before the old one is released, and the early return above keeps a
  // sheet from being swapped for itself.
  if (state.styleSheet) state.styleSheet->ReleaseHostRef();
  state.styleSheet = sheet;
  if (!sheet) state.source.clear();
}

ScriptObject* TextField::StyleSheetObject() const { return m_HtmlState ? m_HtmlState->styleSheet : nullptr; }

void TextField::SetCondenseWhite(bool on) { Html().condenseWhite = on; }

bool TextField::CondenseWhite() const { return m_HtmlState && m_HtmlState->condenseWhite; }

bool TextField::IsPlainMode() const { return m_HtmlState ? m_HtmlState->plainMode : !m_Html; }

TextImage* TextField::Images() const { return m_HtmlState ? m_HtmlState->images : nullptr; }

std::string TextField::GetText() const {
  // With a style sheet the text answers exactly as it was set, because an export would write out
  // the formats the styles produced instead of the original tags.
  if (StyleSheetObject()) return m_HtmlState->source;
  if (m_Html) return ExportHtml(0, -1);
  return GetPlainText(0, -1, "\r");
}

void TextField::RemoveImagesInRange(s32 from, s32 to) {
  if (!m_HtmlState || from >= to) return;
  TextImage** link = &m_HtmlState->images;
  while (TextImage* image = *link) {
    // The range is half open. Removing 3 to 5 destroys images anchored at 3 and 4, and one at 7
    // moves down to 5 to follow its character.
    if (image->anchor >= from && image->anchor < to) {
      *link = image->next;
      // The clip leaves the display list only if it is still a child of this field's object; after
      // a move its depth would name something else there.
      if (image->clip && m_Object && m_Object->owner && image->clip->parent == m_Object)
        m_Object->owner->RemoveObjectAtDepth(m_Object, image->clip->depth);
      TextImage::Destroy(image);
      continue;
    }
    if (image->anchor >= to) image->anchor -= to - from;
    link = &image->next;
  }
}

TextImage* TextField::ImageAt(s32 x, s32 y) {
  if (!Images()) return nullptr;
  return FindImageAt(Images(), x, y, m_TextRect, SumLineHeights(), 0x10000, 0x10000);
}

// ---- styles ----

bool TextField::ApplyStyle(const char* name, bool tagSelector, HtmlFormatStack& stack) {
  ScriptObject* sheet = StyleSheetObject();
  // The kind codes are checked here and again for the style object, because the user data below is
  // cast without any other test.
  if (!sheet || !name || sheet->KindCode() != StyleSheet::kStyleSheetKind) return false;
  Member* stylesMember = sheet->GetMemberByName("_styles");
  ScriptObject* styles = stylesMember ? stylesMember->value.AsObject() : nullptr;
  if (!styles) return false;
  // Class selectors are stored with a dot: class "big" looks up ".big", a tag selector "p" looks
  // up "p".
  const std::string key = tagSelector ? std::string(name) : "." + std::string(name);
  Member* member = styles->GetMemberByName(key.c_str());
  ScriptObject* object = member ? member->value.AsObject() : nullptr;
  if (!object || object->KindCode() != TextFormat::kObjectKind) return false;
  const auto* format = static_cast<const TextFormat*>(object->GetUserData());
  if (!format) return false;
  format->ToCharFormat(*m_DefaultChar);
  format->ToParaFormat(*m_DefaultPara);
  // Both the formats and this display belong to the top entry, so the caller must have pushed the
  // tag first; otherwise the display would land on the enclosing element.
  stack.SetTopDisplay(format->display);
  return true;
}

// ---- reading ----

namespace {

// The reader's state for one text besides the stack.
class HtmlReader {
 public:
  HtmlReader(TextField& field, Context* context, const char* source, TextImage* reusable, s32 sourceFrom,
             s32 sourceTo)
      : m_Field(field),
        m_Stack(field),
        m_Saved(field.DefaultCharFormat()),
        m_Source(source),
        m_Reusable(reusable),
        m_SourceFrom(sourceFrom),
        m_SourceTo(sourceTo),
        m_Context(context) {}

  // Reads every token; answers the reusable images left over.
  TextImage* Read(TextImage**& imageTail) {
    m_ImageTail = &imageTail;
    // An unnamed base entry under all tags. No closing tag can match it, so it stays until the
    // reader ends.
    m_Stack.Push(nullptr);
    m_Saved = m_Field.DefaultCharFormat();
    XmlTokenizer tokenizer(m_Context);
    tokenizer.Init(m_Source, false, false, false);
    tokenizer.SetCondenseWhite(m_Field.CondenseWhite());
    XmlToken token(m_Context);
    DisplayObject* node = m_Field.Object();
    const PlayerServices* services = node && node->owner ? node->owner->Services() : nullptr;
    // Any answer but kXmlOk ends the reading, the end of the text as well as an error; what was
    // inserted up to then stays.
    while (tokenizer.Next(nullptr, token) == kXmlOk) {
      // A stopping player reads no further.
      if (services && services->Stopping()) break;
      if (token.Kind() == kXmlText || token.Kind() == kXmlCdata) {
        if (!Hidden() && token.Text()) InsertUtf8(token.Text());
      } else if (token.Kind() == kXmlElement && token.Text()) {
        Element(token);
      }
    }
    return m_Reusable;
  }

 private:
  bool Hidden() const { return m_Stack.TopDisplay() == HtmlFormatStack::kNone; }
  bool Multiline() const { return (m_Field.Flags() & TextField::kFlagMultiline) != 0; }

  void InsertUtf8(const char* text) {
    std::vector<u16> units;
    for (const u8* p = reinterpret_cast<const u8*>(text); *p;) {
      char16_t unit = 0;
      const u32 used = DecodeUtf8Char(p, unit);
      units.push_back(static_cast<u16>(unit));
      // Steps byte by byte and stops at the terminator, so a sequence cut short at the end of the
      // text cannot carry the pointer past it.
      for (u32 i = 0; i < used && *p; ++i) ++p;
    }
    const s32 format = m_Field.FindOrAddCharFormat(m_Field.DefaultCharFormat());
    m_Field.InsertText(units.data(), static_cast<s32>(units.size()), format, false, false);
  }

  // A line break, tab or code 13 for a tag: in the formats of the character before the
  // caret, without an image's tag (only an image's own cell keeps that, or the export would
  // write the image twice).
  void InsertCode(u16 code) {
    s32 charFormat = -1, paraFormat = -1;
    m_Field.GetInsertFormats(true, charFormat, paraFormat);
    const CharFormat* before = m_Field.GetCharFormat(charFormat);
    if (before && before->ImageTag().Length()) {
      // Works on a copy, because the format found belongs to cells already in the field; the copy
      // without the tag gets its own index.
      CharFormat plain(*before);
      plain.SetImageTag("");
      charFormat = m_Field.FindOrAddCharFormat(plain);
    }
    m_Field.InsertText(&code, 1, charFormat, false, false);
  }

  bool LastIsBreak() const {
    // Needs at least one character in the field; the caller tests the length first.
    const u16 last = m_Field.GetCharAt(m_Field.Length() - 1);
    return last == 10 || last == 13;
  }

  void CloseParagraph(bool paragraphTag) {
    // A style's character format is kept in m_Saved, so that the restore below does not undo it
    // before the break goes in.
    if (m_StyleApplied) {
      m_Saved = m_Field.DefaultCharFormat();
      m_StyleApplied = false;
    }
    // A close without an open paragraph adds no break, so a stray end tag leaves no empty line.
    if (!m_ParagraphOpen) return;
    m_Field.DefaultCharFormat() = m_Saved;
    // Read before the push, because the new entry starts with the block display and would make a
    // hidden element look visible.
    const bool hidden = Hidden();
    const bool pushed = m_Stack.Push(nullptr);
    if (!hidden && (!paragraphTag || Multiline())) InsertCode(10);
    if (pushed) m_Stack.Pop();
    m_ParagraphOpen = false;
  }

  void PopIf(const char* name) {
    // Only the innermost element can be closed. In "<b><i>x</b></i>" the first close finds "i" on
    // top and is ignored, the second pops it, and "b" stays open.
    if (m_Stack.TopIs(name)) m_Stack.Pop();
  }

  bool ApplyClass(const XmlToken& token) {
    const char* name = token.GetAttribute("class");
    return name && m_Field.ApplyStyle(name, false, m_Stack);
  }

  s32 Twenty(const XmlToken& token, const char* name, s32 current) {
    // Pixels become twips, so "10" gives 200. The product is taken in 64 bits and held to the
    // 32-bit range; a missing or unreadable attribute keeps the value in force.
    s32 value = 0;
    if (!token.GetIntAttribute(name, value)) return current;
    return static_cast<s32>(std::clamp<s64>(s64(value) * 20, -0x7FFFFFFF, 0x7FFFFFFF));
  }

  void Element(const XmlToken& token) {
    const char* name = token.Text();
    const HtmlTag tag = FindHtmlTag(name);
    // Must name every tag whose case pushes. The cases ignore the result of Push, so a full stack
    // has to be noticed here; otherwise a tag would change the defaults with no entry to restore
    // them from.
    const bool pushes = tag == HtmlTag::kP || tag == HtmlTag::kA || tag == HtmlTag::kFont || tag == HtmlTag::kB ||
                        tag == HtmlTag::kI || tag == HtmlTag::kU || tag == HtmlTag::kLi ||
                        tag == HtmlTag::kTextFormat || tag == HtmlTag::kImg || tag == HtmlTag::kSpan ||
                        (tag == HtmlTag::kOther && name[0] != '/');
    if (pushes && m_Stack.Full()) {
      // Past the nesting bound the tag is text (its name; the attributes are dropped).
      if (!Hidden()) InsertUtf8(("<" + std::string(name) + (token.SelfClosing() ? "/>" : ">")).c_str());
      return;
    }
    // These refer to the field's live defaults, not to copies. An edit takes effect for the next
    // text at once, so each case pushes before it assigns.
    CharFormat& format = m_Field.DefaultCharFormat();
    ParaFormat& paragraph = m_Field.DefaultParaFormat();
    switch (tag) {
      case HtmlTag::kP: {
        m_Stack.Push("p");
        // Later steps override earlier ones: the "p" style, or "body" if there is none, then the
        // class, then the align attribute.
        bool found = m_Field.ApplyStyle("p", true, m_Stack);
        if (!found) found = m_Field.ApplyStyle("body", true, m_Stack);
        // ApplyClass stands first so that it runs even when a tag style was found; with the
        // operands swapped the class would be skipped.
        found = ApplyClass(token) || found;
        m_StyleApplied = found;
        if (const char* align = token.GetAttribute("align"))
          m_Field.DefaultParaFormat().align = static_cast<u8>(HtmlParagraphAlignment(align));
        m_ParagraphOpen = true;
        break;
      }
      case HtmlTag::kEndP:
        // The break goes in before the pop, while the paragraph's own formats are still the
        // defaults.
        CloseParagraph(true);
        PopIf("p");
        break;
      case HtmlTag::kBr:
        if (Multiline() && !Hidden()) InsertCode(10);
        break;
      case HtmlTag::kSbr:
        // Unlike br, this writes code 13 and does not ask for a multiline field.
        if (!Hidden()) InsertCode(13);
        break;
      case HtmlTag::kA: {
        m_Stack.Push("a");
        m_Field.ApplyStyle("a", true, m_Stack);
        // A class attribute takes the place of "A:link" even when the class has no style. The
        // address and target are set last, on top of any style.
        if (token.GetAttribute("class"))
          ApplyClass(token);
        else
          m_Field.ApplyStyle("A:link", true, m_Stack);
        if (const char* href = token.GetAttribute("href")) m_Field.DefaultCharFormat().SetUrl(href);
        if (const char* target = token.GetAttribute("target")) m_Field.DefaultCharFormat().SetTarget(target);
        break;
      }
      case HtmlTag::kFont: {
        m_Stack.Push("font");
        if (const char* face = token.GetAttribute("face")) format.SetFont(face);
        u8 red = 0, green = 0, blue = 0;
        // The format keeps red in the low byte and blue in bits 16 to 23: "#FF8000" becomes
        // 0xFF0080FF. The export reads the bytes in the same order.
        if (HtmlFontColor(token.GetAttribute("color"), red, green, blue))
          format.SetColour(0xFF000000u | u32(blue) << 16 | u32(green) << 8 | red);
        s32 spacing = 0;
        if (token.GetIntAttribute("letterSpacing", spacing)) {
          // The field takes the number as written, the format takes it in twips.
          m_Field.SetLetterSpacing(spacing);
          format.SetLetterSpacing(static_cast<s32>(std::clamp<s64>(s64(spacing) * 20, -0x7FFFFFFF, 0x7FFFFFFF)));
        }
        // A size can be negative, so the arithmetic uses its magnitude and the sign is put back:
        // -240 with size "+2" becomes -280.
        const s32 current = format.Size();
        s32 twips = 0;
        if (HtmlFontSize(token.GetAttribute("size"), current < 0 ? -current : current, twips))
          format.SetSize(current < 0 ? -twips : twips);
        break;
      }
      case HtmlTag::kB:
      case HtmlTag::kI:
      case HtmlTag::kU: {
        m_Stack.Push(name);
        const u32 bit = tag == HtmlTag::kB ? CharFormat::kBold : tag == HtmlTag::kI ? CharFormat::kItalic
                                                                                      : CharFormat::kUnderline;
        format.SetFlags(format.Flags() | bit);
        break;
      }
      case HtmlTag::kEndB:
      case HtmlTag::kEndI:
      case HtmlTag::kEndA:
      case HtmlTag::kEndU:
      case HtmlTag::kEndTextFormat:
        // Skips the "/" so that the name matches the one pushed by the opening tag.
        PopIf(name + 1);
        break;
      case HtmlTag::kEndFont:
      case HtmlTag::kEndSpan:
        // Taken before the pop restores the outer format. A paragraph closed right after still
        // ends with the font or span format as the default.
        m_Saved = format;
        PopIf(name + 1);
        break;
      case HtmlTag::kLi: {
        // Starts the item on its own line unless the text already ends with a break. The length
        // test comes first because LastIsBreak reads the last character.
        if (m_Field.Length() > 0 && !LastIsBreak() && Multiline() && !Hidden()) InsertCode(10);
        m_Stack.Push("li");
        bool found = m_Field.ApplyStyle("li", true, m_Stack);
        found = ApplyClass(token) || found;
        m_StyleApplied = found;
        m_Field.DefaultParaFormat().bullet = 1;
        break;
      }
      case HtmlTag::kEndLi:
        if (m_StyleApplied) {
          m_Saved = format;
          m_StyleApplied = false;
        }
        if (m_Stack.TopIs("li")) {
          // Asked before the pop, while the top entry still holds the item's display, and the
          // break is inserted under the item's formats.
          if (Multiline() && !Hidden()) InsertCode(10);
          m_Stack.Pop();
        }
        break;
      case HtmlTag::kTextFormat:
        m_Stack.Push("textformat");
        // Attributes that are absent keep the enclosing values, so nested textformat tags change
        // only what they name.
        paragraph.leftMargin = Twenty(token, "leftmargin", paragraph.leftMargin);
        paragraph.rightMargin = Twenty(token, "rightmargin", paragraph.rightMargin);
        paragraph.indent = Twenty(token, "indent", paragraph.indent);
        paragraph.blockIndent = Twenty(token, "blockindent", paragraph.blockIndent);
        paragraph.leading = Twenty(token, "leading", paragraph.leading);
        if (const char* stops = token.GetAttribute("tabstops")) paragraph.SetTabStops(stops);
        break;
      case HtmlTag::kTab:
        if (!Hidden()) InsertCode(9);
        break;
      case HtmlTag::kImg:
        Image(token);
        break;
      case HtmlTag::kSpan:
        m_Stack.Push("span");
        ApplyClass(token);
        break;
      case HtmlTag::kOther:
        Other(token);
        break;
    }
  }

  void Other(const XmlToken& token) {
    const char* name = token.Text();
    if (name[0] == '/') {
      // A close of the top entry; a stray close matching nothing is ignored.
      if (!m_Stack.TopIs(name + 1)) return;
      // How the element closes depends on its display. Block and hidden ones close as a paragraph,
      // with a break only if visible; inline ones just keep their character format for a later
      // paragraph end; those without a style only pop.
      const s32 display = m_Stack.TopDisplay();
      if (display == HtmlFormatStack::kBlock || display == HtmlFormatStack::kNone) {
        CloseParagraph(false);
      } else if (display == HtmlFormatStack::kInline) {
        m_Saved = m_Field.DefaultCharFormat();
      }
      m_Stack.Pop();
      return;
    }
    // Unknown names are pushed too, so that their close finds an entry. Without a style the
    // display becomes kNoStyle, which keeps the close from adding a break.
    m_Stack.Push(name);
    if (m_Field.ApplyStyle(name, true, m_Stack)) {
      m_StyleApplied = m_ParagraphOpen = true;
    } else {
      m_Stack.SetTopDisplay(HtmlFormatStack::kNoStyle);
    }
  }

  void Image(const XmlToken& token) {
    if (!token.GetAttribute("src")) return;
    CharFormat& format = m_Field.DefaultCharFormat();
    StringBuffer tagText(m_Context, 5);
    TextImage* image = TextImage::FromTag(m_Context, token, m_Field.Caret(), format.Url().CStr(), format.Target(),
                                          &tagText);
    if (!image) return;
    // A reused record gives its clip to the new one.
    const bool inRange = m_SourceFrom >= 0 && token.Offset() >= static_cast<u32>(m_SourceFrom) &&
                         token.Offset() < static_cast<u32>(std::max(m_SourceTo, m_SourceFrom));
    // Old images are handed out in text order to the tags outside the given source range. With a
    // range of 10 to 30 a tag at offset 15 is new and keeps its own record, while one at 40 takes
    // the next old clip. A start of -1 means no range, so every tag may take one.
    if (m_Reusable && !inRange) {
      TextImage* old = m_Reusable;
      m_Reusable = old->next;
      image->clip = old->clip;
      image->flags = static_cast<u8>(image->flags | (old->flags & TextImage::kLoaded));
      TextImage::Destroy(old);
    }
    **m_ImageTail = image;
    *m_ImageTail = &image->next;
    // The entry confines the image tag to the one cell inserted below; without the pop at the end,
    // following text would carry the tag as well.
    m_Stack.Push("img");
    format.SetImageTag(tagText.CStr());
    if (!Hidden()) {
      // An inline image is held by "@" (64) and any other by a space (32). The export writes the
      // format's image tag in place of either.
      const u16 code = image->IsInline() ? 64 : 32;
      s32 charFormat = m_Field.FindOrAddCharFormat(format);
      if (m_Field.IsPlainMode() && m_Field.Length() > 0) {
        s32 paraFormat = -1;
        m_Field.GetInsertFormats(true, charFormat, paraFormat);
      }
      m_Field.InsertText(&code, 1, charFormat, false, image->IsInline());
    }
    m_Stack.Pop();
  }

  TextField& m_Field;
  HtmlFormatStack m_Stack;
  // The character format that CloseParagraph makes the default while it writes the break. It is
  // refreshed when a font, span or styled element ends.
  CharFormat m_Saved;
  const char* m_Source;
  TextImage* m_Reusable;
  // Leads to the caller's own tail pointer, which in turn points at the null link after the last
  // image. Writing through both appends in text order and leaves the caller's tail up to date.
  TextImage*** m_ImageTail = nullptr;
  s32 m_SourceFrom;
  s32 m_SourceTo;
  Context* m_Context;
  // Says that a paragraph or styled element awaits its break; CloseParagraph clears it, so one
  // element yields one break at most.
  bool m_ParagraphOpen = false;
  bool m_StyleApplied = false;
};

}  // namespace

s32 TextField::SetHtmlText(const char* text, bool asHtml, bool reuseImages, s32 sourceFrom, s32 sourceTo,
                           bool force) {
  if (!text) text = "";
  // Setting the same HTML again changes nothing and keeps the scroll. A caller that needs the text
  // read anew passes force.
  if (asHtml && !force && GetText() == text) return m_Scroll;
  // The text is read under the field's clip's scope.
  ScriptObject* scope = ScopeObject();
  ScopeGuard guard(SecurityHostOf(scope), scope);
  HtmlFieldState& state = Html();
  ScriptObject* sheet = state.styleSheet;
  if (sheet) state.source = text;
  if (m_Object) m_Object->Invalidate();
  // Kept here because the text they point into is about to be cleared; they are held to the new
  // length at the end.
  const s32 anchor = m_Anchor, caret = m_Caret;
  TextImage* reusable = nullptr;
  if (reuseImages) {
    // The old images are detached before the removal below, which would otherwise destroy them
    // before the reader could take over their clips.
    reusable = state.images;
    state.images = nullptr;
  }
  RemoveImagesInRange(0, std::numeric_limits<s32>::max());
  Clear();
  Context* context = m_DefaultChar->GetContext();
  // A style sheet forces the HTML reader even when the caller asked for plain text; without a
  // context the text is read as plain in any case.
  const bool asPlain = (!asHtml || !m_Html) && !sheet;
  state.plainMode = asPlain || !context;
  if (state.plainMode) {
    std::vector<u16> units;
    for (const u8* p = reinterpret_cast<const u8*>(text); *p;) {
      char16_t unit = 0;
      const u32 used = DecodeUtf8Char(p, unit);
      // Plain text stores carriage returns as line feeds, the code the reader uses for br and
      // paragraph ends.
      units.push_back(unit == 13 ? u16{10} : static_cast<u16>(unit));
      for (u32 i = 0; i < used && *p; ++i) ++p;
    }
    s32 charFormat = -1, paraFormat = -1;
    GetInsertFormats(false, charFormat, paraFormat);
    InsertText(units.data(), static_cast<s32>(units.size()), charFormat, false, false);
  } else {
    TextImage** tail = &state.images;
    // Goes before the reader, which copies the defaults when it is built and again into its base
    // entry.
    ApplyDefinitionStyle();
    HtmlReader reader(*this, context, text, reusable, sourceFrom, sourceTo);
    reusable = reader.Read(tail);
  }
  // Images of the old text that the new one did not take again go, with their clips.
  while (TextImage* image = reusable) {
    // The next image is read before this one is destroyed. In plain mode no reader ran, so every
    // detached image goes here.
    reusable = image->next;
    if (image->clip && m_Object && m_Object->owner && image->clip->parent == m_Object)
      m_Object->owner->RemoveObjectAtDepth(m_Object, image->clip->depth);
    TextImage::Destroy(image);
  }
  // The text read: auto size, everything wrapped again with the images' margins, the
  // images laid out; then the selection and the scroll held inside the new text.
  if (state.images) state.margins.Reset(state.images);
  if (!state.plainMode) ApplyAutoSize();
  Relayout(0);
  if (state.images) LayoutImages();
  // Text shortened to 5 characters moves a caret at 12 to 5; positions that still fit stay.
  m_Anchor = std::clamp(anchor, 0, m_Length);
  m_Caret = std::clamp(caret, 0, m_Length);
  if (m_Scroll) SetScroll(m_Scroll);
  MarkLayout();
  return m_Scroll;
}

void TextField::ApplyDefinitionStyle() {
  // The definition's font gives the bold and italic bits the HTML starts from.
  if (!m_FontId) return;
  // The field's own movie comes first, then the root of the clip its object sits in. With neither
  // there is no font to look up and the flags stay.
  MovieClip* movie = m_Movie ? m_Movie : m_Object && m_Object->clip ? m_Object->clip->Root() : nullptr;
  const Character* font = movie ? movie->FindCharacter(m_FontId) : nullptr;
  if (!font || font->kind != Character::kFont || font->fontKey.empty()) return;
  // The first character of the font key carries the two style bits. Both are cleared before they
  // are set, so a font that is only bold also removes an italic left from before.
  const u32 style = static_cast<u32>(font->fontKey[0]) & (CharFormat::kBold | CharFormat::kItalic);
  m_DefaultChar->SetFlags((m_DefaultChar->Flags() & ~(CharFormat::kBold | CharFormat::kItalic)) | style);
}

void TextField::ReapplyHtml() {
  // Works on a copy, because SetHtmlText clears the field and assigns the stored source while it
  // still reads this text.
  const std::string source = StyleSheetObject() && !m_HtmlState->source.empty() ? m_HtmlState->source
                                                                                 : ExportHtml(0, -1);
  // Forced, since the text usually equals what GetText answers and would be skipped. Without a
  // source range every image tag may take back its old clip.
  SetHtmlText(source.c_str(), true, true, -1, -1, true);
  if (m_Object) m_Object->Invalidate();
}

// ---- writing ----

namespace {

// The FONT elements open while a range is written: the character formats (by index) they
// opened, innermost last.
struct FontStack {
  static constexpr u32 kCapacity = 256;
  s32 formats[kCapacity];
  u32 count = 0;
};

// Closes in the reverse of the order ExportRunStart opens: link, bold, italic, underline. It must
// get the same format the run was opened with. Font elements stay open, since they can span
// several runs.
void CloseRun(StringBuffer& out, const CharFormat& format) {
  if (format.Flags() & CharFormat::kUnderline) out.Append("</U>");
  if (format.Flags() & CharFormat::kItalic) out.Append("</I>");
  if (format.Flags() & CharFormat::kBold) out.Append("</B>");
  if (format.Url().Length()) out.Append("</A>");
}

void CloseFonts(StringBuffer& out, FontStack& fonts) {
  for (; fonts.count; --fonts.count) out.Append("</FONT>");
}

void Attribute(StringBuffer& out, const char* name, s32 value) {
  out.AppendChar(' ');
  out.Append(name);
  out.Append("=\"");
  out.AppendInt(value, 10);
  out.AppendChar('"');
}

void ExportRunStart(StringBuffer& out, s32 index, const CharFormat& format, const CharFormat* previous,
                    FontStack& fonts) {
  // Only what differs from the previous run is written; after a break there is no previous run and
  // all three attributes appear.
  const bool face = !previous || !StrEqualNoCase(format.FontName().CStr(), previous->FontName().CStr());
  const bool colour = !previous || format.Colour() != previous->Colour();
  const bool size = !previous || format.Size() != previous->Size();
  if (face || colour || size) {
    // Looks from the innermost font outwards for one opened by the same format. For runs in
    // formats 1, 2, 1 the third run closes one element and is back in the first font, so returning
    // to a format does not nest deeper.
    u32 found = fonts.count;
    while (found > 0 && fonts.formats[found - 1] != index) --found;
    if (found > 0) {
      for (; fonts.count > found; --fonts.count) out.Append("</FONT>");
    } else {
      if (fonts.count < FontStack::kCapacity) fonts.formats[fonts.count++] = index;
      out.Append("<FONT");
      if (face) {
        out.Append(" FACE=\"");
        AppendHtmlAttributeValue(out, format.FontName().CStr());
        out.AppendChar('"');
      }
      // The sign of the size is dropped and twips become whole pixels, so -240 is written as 12.
      if (size) Attribute(out, "SIZE", (format.Size() < 0 ? -format.Size() : format.Size()) / 20);
      if (colour) {
        out.Append(" COLOR=\"#");
        out.AppendHexByte(static_cast<u8>(format.Colour()));
        out.AppendHexByte(static_cast<u8>(format.Colour() >> 8));
        out.AppendHexByte(static_cast<u8>(format.Colour() >> 16));
        out.AppendChar('"');
      }
      out.AppendChar('>');
    }
  }
  if (format.Url().Length()) {
    out.Append("<A HREF=\"");
    AppendHtmlAttributeValue(out, format.Url().CStr());
    out.Append("\" TARGET=\"");
    AppendHtmlAttributeValue(out, format.Target());
    out.Append("\">");
  }
  if (format.Flags() & CharFormat::kBold) out.Append("<B>");
  if (format.Flags() & CharFormat::kItalic) out.Append("<I>");
  if (format.Flags() & CharFormat::kUnderline) out.Append("<U>");
}

bool IsPlainParagraph(const ParaFormat& format) {
  // Alignment and bullets are left out because the P and LI tags carry them; a paragraph that
  // differs only there needs no TEXTFORMAT.
  return format.leftMargin == 0 && format.rightMargin == 0 && format.indent == 0 && format.leading == 0 &&
         format.blockIndent == 0 && format.tabStops.count == 0;
}

}  // namespace

std::string TextField::ExportHtml(s32 from, s32 to, const char* insertion, s32 insertAt, s32* insertOffset) const {
  Context* context = m_DefaultChar->GetContext();
  // A negative end, or one past the text, means the end of the text.
  if (to < 0 || to > m_Length) to = m_Length;
  from = std::max(0, from);
  StringBuffer out(context, std::max(0, to - from) + 2, 5);
  FontStack fonts;
  s32 current = -1;
  bool started = false, listItem = false, textFormatOpen = false;
  // The offset is taken before the append, so it tells where the inserted markup begins in the
  // output. The markup goes in as it is, without escaping.
  auto insert = [&]() {
    if (insertOffset) *insertOffset = static_cast<s32>(out.Length());
    out.Append(insertion);
  };
  s32 line = 0, offset = 0;
  PositionToLine(from, line, offset);
  s32 position = from;
  const s32 lastLine = LineCount() - 1;
  for (; position < to && line <= lastLine; ++offset) {
    const auto& cells = m_Lines[static_cast<size_t>(line)].cells;
    // At the end of a line only the line advances, as no character was used up. The offset is set
    // to -1 because the loop's increment brings it to 0.
    if (offset >= static_cast<s32>(cells.size())) {
      ++line;
      offset = -1;
      continue;
    }
    const TextCell& cell = cells[static_cast<size_t>(offset)];
    const ParaFormat* paragraph = GetParaFormat(cell.paraFormat);
    const CharFormat* format = GetCharFormat(cell.charFormat);
    if (!paragraph || !format) {
      ++position;
      continue;
    }
    // True for the first cell and again after each break. The previous paragraph's TEXTFORMAT is
    // closed only here, or at the very end, which keeps it around the whole paragraph.
    if (!started) {
      if (textFormatOpen) out.Append("</TEXTFORMAT>");
      textFormatOpen = false;
      if (!IsPlainParagraph(*paragraph)) {
        out.Append("<TEXTFORMAT");
        const struct {
          const char* name;
          s32 value;
        } values[] = {{"LEFTMARGIN", paragraph->leftMargin}, {"RIGHTMARGIN", paragraph->rightMargin},
                      {"INDENT", paragraph->indent},         {"LEADING", paragraph->leading},
                      {"BLOCKINDENT", paragraph->blockIndent}};
        // Values below one pixel vanish: 19 / 20 is 0, so no attribute is written.
        for (const auto& v : values)
          if (v.value / 20) Attribute(out, v.name, v.value / 20);
        if (paragraph->tabStops.count) {
          out.Append(" TABSTOPS=\"");
          for (u32 i = 0; i < paragraph->tabStops.count; ++i) {
            if (i) out.AppendChar(',');
            out.AppendInt(paragraph->tabStops.stops[i], 10);
          }
          out.AppendChar('"');
        }
        out.AppendChar('>');
        textFormatOpen = true;
      }
      listItem = paragraph->bullet != 0;
      if (listItem) {
        out.Append("<LI>");
      } else if (line != lastLine) {
        // Indexed by the alignment codes HtmlParagraphAlignment gives: 0 left, 1 right, 2 center.
        // The mask holds any other value to the four entries.
        static const char* const kAlignments[] = {"LEFT", "RIGHT", "CENTER", ""};
        out.Append("<P ALIGN=\"");
        out.Append(kAlignments[paragraph->align & 3]);
        out.Append("\">");
      }
      started = true;
    }
    if (cell.charFormat != current) {
      const CharFormat* previous = GetCharFormat(current);
      if (previous) CloseRun(out, *previous);
      ExportRunStart(out, cell.charFormat, *format, previous, fonts);
      current = cell.charFormat;
    }
    // Goes after the tags of the run at this position and before its character, so the insertion
    // takes on that character's format.
    if (insertion && insertAt == position) insert();
    const bool lineBreak = cell.code == 10 || cell.code == 13;
    if (format->ImageTag().Length() && !lineBreak) out.Append(format->ImageTag().CStr());
    if (lineBreak) {
      // Elements close from the inside out: the run, its fonts, then the list item or paragraph.
      CloseRun(out, *format);
      CloseFonts(out, fonts);
      out.Append(listItem ? "</LI>" : "</P>");
      started = false;
      // Since all fonts were closed, the next character must count as a new run even in the same
      // format; otherwise it would be written without its tags.
      current = -1;
    } else if (!cell.flag && !format->ImageTag().Length()) {
      // An image's cell (the inline placeholder or a floating image's space) is written as
      // its tag alone, so that reading the text again makes the one cell again.
      AppendHtmlCharacter(out, cell.code);
    }
    ++position;
  }
  // Covers an insertion at or past the end, which the loop never reaches. It goes in before the
  // last run is closed and so still lies inside that run's elements.
  if (insertion && insertAt >= position) insert();
  if (const CharFormat* last = GetCharFormat(current)) CloseRun(out, *last);
  CloseFonts(out, fonts);
  if (textFormatOpen) out.Append("</TEXTFORMAT>");
  return out.CStr();
}

}  // namespace Wisp
