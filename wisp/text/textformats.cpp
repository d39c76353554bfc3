/*
 * Implements the records that hold character, paragraph and script-side text formatting, and the
 * conversions between them. Field records store twips and a colour with red in the low byte, while
 * the script record stores pixels and 0xRRGGBB, so each To, From or Merge method rescales on the
 * way. The script record's mask decides which values are written out, and merging several field
 * formats adds a conflict mask that the caller must keep for the whole range. Character formats
 * also carry cached metrics and a font, which setters that can affect layout discard and
 * EnsureMetrics fills again.
 */
#include "wisp/text/textformats.h"

#include "wisp/runtime/memory.h"
#include "wisp/text/htmltags.h"
#include "wisp/text/textrenderer.h"

namespace Wisp {

namespace {

constexpr int kGranularity = 5;

// Copies at most 31 bytes of the text into the inline target, never splitting a UTF-8
// sequence.
void CopyTarget(char (&target)[32], const char* text) {
  u32 n = 0;
  if (text) {
    while (n < CharFormat::kMaxTargetChars && text[n]) ++n;
    // A byte left at text[n] means the text was too long. The cut moves back while the first byte
    // left out is a continuation byte: with 30 ASCII bytes and then a two-byte character, n goes
    // from 31 to 30, so that character is dropped whole.
    if (text[n]) {
      while (n > 0 && (u8(text[n]) & 0xC0) == 0x80) --n;
    }
    MemCopy(target, text, n);
  }
  target[n] = 0;
}

// Null counts as an empty text, and at most 128 bytes are kept.
void AssignCut(StringBuffer& buffer, const char* text) {
  if (!text) text = "";
  u32 n = StrLen(text);
  buffer.AssignN(text, n < CharFormat::kMaxNameBytes ? n : CharFormat::kMaxNameBytes);
}

// A negative size is negated twips, a positive one is divided by 10: -240 gives 12 and 240 gives
// 24. The division drops fractions, so -250 also gives 12.
s32 PixelsOfSize(s32 stored) { return stored < 0 ? -stored / 20 : stored / 10; }

// Swaps red and blue and drops the alpha: 0xFF332211 becomes 0x112233.
u32 RgbOf(u32 colour) { return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF); }

}  // namespace

// ---- tab stops and paragraph formats ----

void TabStops::Clear() {
  if (stops) Context::Free(owner, stops);
  // With the pointer nulled, a second Clear, such as the one in a destructor, frees nothing.
  stops = nullptr;
  count = 0;
}

void TabStops::CopyFrom(const TabStops& other) {
  if (&other == this) return;
  if (other.count == 0) {
    Clear();
    return;
  }
  // The block comes from this record's own context, which Clear later frees it to. Allocating
  // before Clear is what lets the old stops survive a failure.
  auto* copy = static_cast<s32*>(Context::AllocBlock(owner, other.count * 4));
  if (!copy) return;
  MemCopy(copy, other.stops, other.count * 4);
  Clear();
  stops = copy;
  count = other.count;
}

bool TabStops::Equals(const TabStops& other) const {
  // The count test keeps null pointers of empty lists away from MemCmp.
  return count == other.count && (count == 0 || MemCmp(stops, other.stops, count * 4) == 0);
}

ParaFormat& ParaFormat::operator=(const ParaFormat& other) {
  if (&other == this) return *this;
  tabStops.CopyFrom(other.tabStops);
  align = other.align;
  bullet = other.bullet;
  leftMargin = other.leftMargin;
  rightMargin = other.rightMargin;
  indent = other.indent;
  leading = other.leading;
  blockIndent = other.blockIndent;
  return *this;
}

bool ParaFormat::Equals(const ParaFormat& other) const {
  return align == other.align && bullet == other.bullet && leftMargin == other.leftMargin &&
         rightMargin == other.rightMargin && indent == other.indent && leading == other.leading &&
         blockIndent == other.blockIndent && tabStops.Equals(other.tabStops);
}

bool ParaFormat::SetTabStops(const char* text) {
  tabStops.Clear();
  // The first pass, with no output array, only counts; the second fills the block allocated for
  // that count.
  const u32 count = HtmlTabStops(text, nullptr, 0);
  if (count == 0) return true;
  // Keeps count * 4 within 32 bits: 0x40000000 stops would wrap to a size of 0.
  if (count > 0x3FFFFFFFu) return false;
  auto* stops = static_cast<s32*>(Context::AllocBlock(tabStops.owner, count * 4));
  if (!stops) return false;
  HtmlTabStops(text, stops, count);
  tabStops.stops = stops;
  tabStops.count = count;
  return true;
}

// ---- character formats ----

CharFormat::CharFormat(Context* context)
    : m_Spare(context, kGranularity),
      m_FontName(context, kGranularity),
      m_Url(context, kGranularity),
      m_ImageTag(context, kGranularity),
      m_Context(context) {}

void CharFormat::BindContext(Context* context) {
  m_Context = context;
  // The old texts go back to the heap they came from; the new ones start empty.
  const StringBuffer empty(context, kGranularity);
  // The target is an inline array with no heap memory behind it, so it keeps its text here.
  for (StringBuffer* b : {&m_Spare, &m_FontName, &m_Url, &m_ImageTag}) b->CopyConstruct(empty);
}

// The context is not copied: the texts stay with the one this format already has.
void CharFormat::Assign(const CharFormat& other) {
  if (&other == this) return;
  m_Spare = other.m_Spare;
  m_FontName = other.m_FontName;
  CopyTarget(m_Target, other.m_Target);
  m_Url = other.m_Url;
  m_ImageTag = other.m_ImageTag;
  // This brings the metrics bit along, so the metrics below must be copied too. Going through the
  // setters would discard them.
  m_Flags = other.m_Flags;
  m_Colour = other.m_Colour;
  m_Size = other.m_Size;
  m_Leading = other.m_Leading;
  m_LetterSpacing = other.m_LetterSpacing;
  m_Ascent = other.m_Ascent;
  m_Descent = other.m_Descent;
  m_Mean = other.m_Mean;
  m_Font = other.m_Font;
  m_CodeTableOffset = other.m_CodeTableOffset;
}

bool CharFormat::Equals(const CharFormat& other) const {
  // Cached metrics and font are left out, so a format that has been measured still matches one
  // that has not.
  return m_Spare.Equals(other.m_Spare) && m_FontName.Equals(other.m_FontName) && m_Url.Equals(other.m_Url) &&
         m_ImageTag.Equals(other.m_ImageTag) && StrCmpNoCase(m_Target, other.m_Target) == 0 &&
         m_Size == other.m_Size && m_Leading == other.m_Leading && m_LetterSpacing == other.m_LetterSpacing &&
         (m_Flags & ~kMetricsValid) == (other.m_Flags & ~kMetricsValid) && m_Colour == other.m_Colour;
}

// Must cover no value that Equals ignores, or equal formats would hash apart. Colour and style
// count, so changing them makes a hash taken earlier stale.
u64 CharFormat::Hash() const {
  // FNV-1a over the compared values.
  u64 h = 1469598103934665603ull;
  auto mix = [&h](u64 byte) { h = (h ^ byte) * 1099511628211ull; };
  auto text = [&](const char* t) {
    for (; t && *t; ++t) mix(static_cast<u8>(*t >= 'A' && *t <= 'Z' ? *t + 32 : *t));
    // Ends each text with a value no byte can have, so "ab" then "c" does not feed the same
    // sequence as "a" then "bc".
    mix(0x100);
  };
  text(m_Spare.CStr());
  text(m_FontName.CStr());
  text(m_Url.CStr());
  text(m_ImageTag.CStr());
  text(m_Target);
  for (u32 word : {u32(m_Size), u32(m_Leading), u32(m_LetterSpacing), m_Flags & ~kMetricsValid, m_Colour})
    for (u32 shift = 0; shift < 32; shift += 8) mix((word >> shift) & 0xFF);
  return h;
}

void CharFormat::Reset(const char* fontName, s32 size, u32 flags, u32 colour) {
  m_Spare = "";
  AssignCut(m_FontName, fontName);
  m_Size = size;
  m_Flags = flags;
  m_Colour = colour;
  m_Target[0] = 0;
  m_Url = "";
  m_ImageTag = "";
  m_Leading = 0;
  m_LetterSpacing = 0;
  // Comes after the flags are stored, so a metrics bit passed in by the caller is cleared as well.
  InvalidateMetrics();
}

void CharFormat::InvalidateMetrics() {
  m_Flags &= ~kMetricsValid;
  m_Ascent = m_Descent = m_Mean = -1;
  m_Font = nullptr;
  m_CodeTableOffset = 0;
}

void CharFormat::StoreMetrics(s32 ascent, s32 descent, s32 mean) {
  m_Ascent = ascent;
  m_Descent = descent;
  m_Mean = mean;
  m_Flags |= kMetricsValid;
}

void CharFormat::EnsureMetrics(TextRenderer& renderer) {
  if (m_Flags & kMetricsValid) return;
  ApplyTo(renderer);
  // An override of ApplyTo can lead to the metrics being stored already; the base version does
  // nothing.
  if (m_Flags & kMetricsValid) return;
  s32 ascent = 0, descent = 0, mean = 0;
  renderer.GetMetrics(ascent, descent, mean);
  StoreMetrics(ascent, descent, mean);
}

void CharFormat::SetFont(const char* name) {
  m_Spare = "";
  AssignCut(m_FontName, name);
  InvalidateMetrics();
}

void CharFormat::SetSize(s32 size) {
  // An unchanged size keeps the cached metrics, so applying the same format again costs no new
  // measuring.
  if (size == m_Size) return;
  m_Size = size;
  InvalidateMetrics();
}

void CharFormat::SetLeading(s32 twips) {
  if (twips == m_Leading) return;
  m_Leading = twips;
  InvalidateMetrics();
}

void CharFormat::SetLetterSpacing(s32 twips) {
  if (twips == m_LetterSpacing) return;
  m_LetterSpacing = twips;
  InvalidateMetrics();
}

void CharFormat::SetUrl(const char* url) {
  AssignCut(m_Url, url);
  InvalidateMetrics();
}

// Unlike the other texts, the tag is not cut to a length, and the cached metrics stay valid.
void CharFormat::SetImageTag(const char* tag) { m_ImageTag = tag ? tag : ""; }

void CharFormat::SetTarget(const char* target) {
  CopyTarget(m_Target, target);
  InvalidateMetrics();
}

// ---- text formats ----

TextFormat::TextFormat(Context* context) : font(context), url(context), target(context), context(context) {
  // Must be set before any stops are copied in, since their memory is taken from this owner.
  tabStops.owner = context;
}

void TextFormat::SetAlignName(const char* name) {
  // The values are those of ParaFormat::align. "justify" is not in the table, so it leaves both
  // the alignment and the mask alone.
  static constexpr struct {
    const char* name;
    s32 value;
  } kNames[] = {{"left", 0}, {"center", 2}, {"right", 1}};
  if (!name) return;
  for (const auto& n : kNames) {
    if (StrCmpNoCase(name, n.name) == 0) {
      align = n.value;
      mask |= kAlign;
      return;
    }
  }
}

void TextFormat::ToCharFormat(CharFormat& format) const {
  // A font that is set but empty leaves the format's own font in place.
  if ((mask & kFont) && !font.IsEmpty()) format.SetFont(font.Text());
  if (mask & kSize) {
    // Multiplied in 64 bits so a huge script value cannot overflow before the clamp to 1 to 127
    // pixels. Size 12 is stored as -240, 0 as -20 and 200 as -2540.
    s64 t = s64(size) * 20;
    t = t < 20 ? 20 : t > 2540 ? 2540 : t;
    format.SetSize(-s32(t));
  }
  u32 flags = format.Flags();
  // Pairs each mask bit with its field flag, as the two enumerations number them differently: bold
  // is 0x8 in the mask and 0x01 in the flags.
  const struct {
    u32 bit;
    u8 on;
    u32 flag;
  } kStyles[] = {{kBold, bold, CharFormat::kBold},
                 {kItalic, italic, CharFormat::kItalic},
                 {kUnderline, underline, CharFormat::kUnderline}};
  for (const auto& s : kStyles) {
    if (mask & s.bit) flags = s.on ? flags | s.flag : flags & ~s.flag;
  }
  // SetFlags discards the metrics, so it is called once, and only when a style really changed.
  if (flags != format.Flags()) format.SetFlags(flags);
  if (mask & kLeading) format.SetLeading(leading * 20);
  if (mask & kLetterSpacing) format.SetLetterSpacing(letterSpacing * 20);
  if (mask & kColor) {
    // The reverse of RgbOf with full alpha: 0x112233 becomes 0xFF332211.
    format.SetColour(0xFF000000u | ((color >> 16) & 0xFF) | (color & 0xFF00) | ((color & 0xFF) << 16));
  }
  if (mask & kUrl) format.SetUrl(url.Text());
  if (mask & kTarget) format.SetTarget(target.Text());
}

void TextFormat::ToParaFormat(ParaFormat& format) const {
  if (mask & kAlign) format.align = u8(align);
  if (mask & kLeftMargin) format.leftMargin = leftMargin * 20;
  if (mask & kRightMargin) format.rightMargin = rightMargin * 20;
  if (mask & kIndent) format.indent = indent * 20;
  // Leading is written here and in ToCharFormat, so a set value reaches both field formats.
  if (mask & kLeading) format.leading = leading * 20;
  if (mask & kBlockIndent) format.blockIndent = blockIndent * 20;
  if (mask & kTabStops) format.tabStops.CopyFrom(tabStops);
  if (mask & kBullet) format.bullet = bullet;
}

void TextFormat::FromCharFormat(const CharFormat& format) {
  // Marks the eight values assigned below as set; leading and letter spacing are not read here.
  mask |= kCharBits;
  font = String(context, format.FontName().CStr());
  url = String(context, format.Url().CStr());
  target = String(context, format.Target());
  size = PixelsOfSize(format.Size());
  color = RgbOf(format.Colour());
  bold = (format.Flags() & CharFormat::kBold) ? 1 : 0;
  italic = (format.Flags() & CharFormat::kItalic) ? 1 : 0;
  underline = (format.Flags() & CharFormat::kUnderline) ? 1 : 0;
}

void TextFormat::FromParaFormat(const ParaFormat& format) {
  mask |= kParaBits;
  align = format.align;
  // Fractions of a pixel are lost: 30 twips reads as 1 pixel and would be written back as 20.
  leftMargin = format.leftMargin / 20;
  rightMargin = format.rightMargin / 20;
  indent = format.indent / 20;
  leading = format.leading / 20;
  blockIndent = format.blockIndent / 20;
  bullet = format.bullet;
  tabStops.CopyFrom(format.tabStops);
}

namespace {

// Takes the value when unset and not in conflict; a differing set value becomes unset and in
// conflict.
template <typename T, typename Same>
void MergeValue(u32 bit, u32& mask, u32& conflicts, T& value, const T& incoming, Same same) {
  // Tested before the mask, because a value in conflict also has its mask bit clear. For sizes 12,
  // 14, 12 the second clears the bit, and without this test the third would set 12 again.
  if (conflicts & bit) return;
  if (!(mask & bit)) {
    value = incoming;
    mask |= bit;
  } else if (!same(value, incoming)) {
    // The old value stays in the member, so readers must check the mask first.
    mask &= ~bit;
    conflicts |= bit;
  }
}

template <typename T>
void MergePlain(u32 bit, u32& mask, u32& conflicts, T& value, const T& incoming) {
  MergeValue(bit, mask, conflicts, value, incoming, [](const T& a, const T& b) { return a == b; });
}

}  // namespace

void TextFormat::MergeCharFormat(const CharFormat& format, u32& conflicts) {
  auto sameText = [](const String& a, const String& b) { return StrCmp(a.Text(), b.Text()) == 0; };
  MergeValue(kFont, mask, conflicts, font, String(context, format.FontName().CStr()), sameText);
  MergeValue(kUrl, mask, conflicts, url, String(context, format.Url().CStr()), sameText);
  MergeValue(kTarget, mask, conflicts, target, String(context, format.Target()), sameText);
  u32 flags = format.Flags();
  // The type is named explicitly because the 1 or 0 is an int and would clash with the u8 member
  // in deduction.
  MergePlain<u8>(kBold, mask, conflicts, bold, (flags & CharFormat::kBold) ? 1 : 0);
  MergePlain<u8>(kItalic, mask, conflicts, italic, (flags & CharFormat::kItalic) ? 1 : 0);
  MergePlain<u8>(kUnderline, mask, conflicts, underline, (flags & CharFormat::kUnderline) ? 1 : 0);
  // Compared after conversion, so stored sizes of -240 and -250 both count as 12 pixels and do not
  // conflict.
  MergePlain<s32>(kSize, mask, conflicts, size, PixelsOfSize(format.Size()));
  MergePlain<s32>(kLetterSpacing, mask, conflicts, letterSpacing, format.LetterSpacing() / 20);
  MergePlain<u32>(kColor, mask, conflicts, color, RgbOf(format.Colour()));
}

void TextFormat::MergeParaFormat(const ParaFormat& format, u32& conflicts) {
  MergePlain<s32>(kAlign, mask, conflicts, align, format.align);
  MergePlain<s32>(kLeftMargin, mask, conflicts, leftMargin, format.leftMargin / 20);
  MergePlain<s32>(kRightMargin, mask, conflicts, rightMargin, format.rightMargin / 20);
  MergePlain<s32>(kIndent, mask, conflicts, indent, format.indent / 20);
  // Leading is merged from the paragraph format alone; MergeCharFormat ignores the character
  // format's leading.
  MergePlain<s32>(kLeading, mask, conflicts, leading, format.leading / 20);
  MergePlain<s32>(kBlockIndent, mask, conflicts, blockIndent, format.blockIndent / 20);
  MergePlain<u8>(kBullet, mask, conflicts, bullet, format.bullet);
  // Follows the steps of MergeValue by hand, since its plain assignment would share the stops'
  // block between two records and both would free it.
  if (!(conflicts & kTabStops)) {
    if (!(mask & kTabStops)) {
      tabStops.CopyFrom(format.tabStops);
      mask |= kTabStops;
    } else if (!tabStops.Equals(format.tabStops)) {
      mask &= ~kTabStops;
      conflicts |= kTabStops;
    }
  }
}

}  // namespace Wisp
