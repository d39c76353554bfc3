/*
 * Keeps strings and line segments in growable tables and turns them into textured quads for the 2D
 * renderer, on the screen or placed in the world. The text of all strings lies packed in one
 * buffer of 16-bit characters, where each entry owns a region named by offset and capacity. Init
 * must come first, then SetFontMaterial, which empties the tables, and only then the strings. Tick
 * runs down the durations. For each visible string Draw sets the origin or placement, then calls
 * LayoutString, FormatString and EmitQuads in that order. These three share one quad array, so a
 * string must be emitted before the next is laid out.
 */
#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rendering2d/rx3_renderer2d.h"
#include "contrib/rx3/sources/textures/rx3_font.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/memory/allocator.h"
#include "keel/thread/spinlock.h"

// The only instance. Its storage exists for the whole program, while its buffers live from Init to
// Shutdown.
StringDisplay StringDisplay::s_State;

namespace {

// Set as the last step of Init and cleared as the first step of Shutdown, so Get returns null
// whenever the buffers are not ready.
StringDisplay* g_StringDisplay = nullptr;

constexpr f32 kStringDisplayVirtualWidth = 0.0015625f;  // 1 / 640
// Alpha fills the top byte and colour the low 24 bits, so LayoutString can join the two with a
// plain or.
constexpr u32 kStringDisplayAlphaDefault = 0xFF000000u;
constexpr u32 kStringDisplayColourDefault = 0xFFFFFFu;

using StringDisplayLock = Keel::ScopedLock<Keel::CriticalSection>;

bool StringDisplayIsHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Hex digits from p up to the first other character.
u32 StringDisplayReadHex(const char16_t* p, const char16_t* end) {
  // No digits give 0. Past eight digits the shift pushes the oldest ones out, so the last eight
  // count.
  u32 value = 0;
  for (; p < end && StringDisplayIsHex(*p); ++p) {
    const char16_t c = *p;
    // Or with 0x20 turns a capital letter into its small one: 'B' (0x42) becomes 'b' (0x62), which
    // gives 1 + 10 = 11.
    const u32 digit = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
    value = (value << 4) | digit;
  }
  return value;
}

// Reads decimal digits without a sign, so "-5" gives 0 and leaves the end pointer on the minus.
s32 StringDisplayReadInt(const char16_t* p, const char16_t* end, const char16_t** after = nullptr) {
  s32 value = 0;
  for (; p < end && *p >= u'0' && *p <= u'9'; ++p) {
    // A digit is added only while the value is below 100000000, so the largest result is 999999999
    // and s32 cannot overflow. Further digits are still stepped over.
    if (value < 100000000) value = value * 10 + (*p - u'0');
  }
  if (after) *after = p;
  return value;
}

// Digits with at most one point.
f32 StringDisplayReadFraction(const char16_t* p, const char16_t* end, const char16_t** after = nullptr) {
  // A scale of 0 means the point has not been met. "1.25" gives 1, then adds 0.1 x 2 and 0.01 x 5.
  // A second point ends the number and is where the end pointer stays.
  f32 value = 0.0f, scale = 0.0f;
  for (; p < end; ++p) {
    if (*p == u'.') {
      if (scale != 0.0f) break;
      scale = 0.1f;
      continue;
    }
    if (*p < u'0' || *p > u'9') break;
    if (scale == 0.0f) {
      value = value * 10.0f + static_cast<f32>(*p - u'0');
    } else {
      value += scale * static_cast<f32>(*p - u'0');
      scale *= 0.1f;
    }
  }
  if (after) *after = p;
  return value;
}

u32 StringDisplayLength(const char16_t* text) {
  u32 n = 0;
  while (text[n]) ++n;
  return n;
}

// The closing slash of the tag opened at p (the end when it is not closed).
const char16_t* StringDisplayTagEnd(const char16_t* p, const char16_t* end) {
  // The search starts behind the opening slash, so "//" returns p + 1. It can also stop at a
  // terminator or at the end, so callers test for a real slash before stepping over it.
  const char16_t* q = p + 1;
  while (q < end && *q && *q != u'/') ++q;
  return q;
}

// Adds kTableStep zeroed entries, and zero flags mark them as free. The table may move, so
// references to entries must be taken after this call.
template <typename T>
bool StringDisplayGrowTable(T*& table, u32& capacity) {
  if (capacity + StringDisplay::kTableStep > StringDisplay::kTableMax) return false;
  const u32 grown = capacity + StringDisplay::kTableStep;
  T* data = static_cast<T*>(std::realloc(table, grown * sizeof(T)));
  // A failed realloc leaves the old block alive, so table and capacity still match and the display
  // goes on with the size it had.
  if (!data) return false;
  std::memset(static_cast<void*>(data + capacity), 0, StringDisplay::kTableStep * sizeof(T));
  table = data;
  capacity = grown;
  return true;
}

}  // namespace

// ---- life cycle ----

StringDisplay* StringDisplay::Get() { return g_StringDisplay; }

// A second call does nothing. When an allocation fails everything is given back and the flags
// return to 0, so a later call can try again.
void StringDisplay::Init() {
  StringDisplay& d = s_State;
  if (d.m_Flags & kInitialised) return;
  d.m_Flags = kInitialised;
  d.m_GroupEnable = 0xFFFFFFFFu;
  d.m_DebugGroups = 0;
  d.m_TextCapacity = kTextStart;
  d.m_TextUsed = 0;
  // The text lives in the engine arena: scripts hold a string's text by its 32-bit reference.
  d.m_Text = static_cast<char16_t*>(mem::AllocatorAlloc(kTextStart * sizeof(char16_t), 16));
  if (d.m_Text) std::memset(d.m_Text, 0, kTextStart * sizeof(char16_t));
  d.m_StringCapacity = kStringStart;
  d.m_Strings = static_cast<StringEntry*>(std::calloc(kStringStart, sizeof(StringEntry)));
  d.m_SegmentCapacity = 0;
  d.m_Segments = nullptr;
  d.m_FontMaterial = nullptr;
  d.m_Fonts = nullptr;
  d.m_FontCount = 0;
  // Stand for the screen until Draw reads the real viewport size.
  d.m_ScreenWidth = 640.0f;
  d.m_ScreenHeight = 480.0f;
  d.m_GlyphScaleX = d.m_GlyphScaleY = 1.0f;
  d.m_SizeFactor = 1.0f;
  d.m_Quads = static_cast<Quad*>(std::calloc(kMaxQuads, sizeof(Quad)));
  d.m_QuadCount = 0;
  if (!d.m_Text || !d.m_Strings || !d.m_Quads) {
    if (d.m_Text) mem::AllocatorFree(d.m_Text);
    std::free(d.m_Strings);
    std::free(d.m_Quads);
    d.m_Text = nullptr;
    d.m_Strings = nullptr;
    d.m_Quads = nullptr;
    d.m_Flags = 0;
    return;
  }
  // The lock is made only after all allocations have succeeded, so the failure path above has none
  // to destroy.
  d.m_Lock.Init();
  g_StringDisplay = &d;
}

void StringDisplay::ClearTables() {
  // An entry owns its anchor, so anchors are deleted before the memset wipes the pointers to them.
  for (u32 i = 0; i < m_StringCapacity; ++i) delete m_Strings[i].anchor;
  if (m_Strings) std::memset(static_cast<void*>(m_Strings), 0, m_StringCapacity * sizeof(StringEntry));
  if (m_Segments) std::memset(static_cast<void*>(m_Segments), 0, m_SegmentCapacity * sizeof(SegmentEntry));
}

void StringDisplay::FreeFonts() {
  // Frees only the records. The fonts they point to belong to the textures of the material.
  std::free(m_Fonts);
  m_Fonts = nullptr;
  m_FontCount = 0;
}

// Takes no lock, because it destroys the lock itself: no other thread may be inside the display at
// this time.
void StringDisplay::Shutdown() {
  StringDisplay& d = s_State;
  if (!(d.m_Flags & kInitialised)) return;
  g_StringDisplay = nullptr;
  d.ClearTables();
  if (d.m_Text) mem::AllocatorFree(d.m_Text);
  std::free(d.m_Strings);
  std::free(d.m_Segments);
  std::free(d.m_Quads);
  d.FreeFonts();
  d.m_Lock.Destroy();
  d.m_Text = nullptr;
  d.m_Strings = nullptr;
  d.m_Segments = nullptr;
  d.m_Quads = nullptr;
  d.m_TextCapacity = d.m_TextUsed = d.m_StringCapacity = d.m_SegmentCapacity = d.m_QuadCount = 0;
  d.m_FontMaterial = nullptr;
  d.m_Flags = 0;
}

// Empties the display but keeps the text buffer and the tables at their grown size. The fonts go
// too, so nothing is drawn until SetFontMaterial is called again.
void StringDisplay::Reset() {
  StringDisplay& d = s_State;
  if (!(d.m_Flags & kInitialised)) return;
  StringDisplayLock lock(d.m_Lock);
  d.ClearTables();
  // The old characters stay in the buffer. Regions are handed out from offset 0 again and
  // overwrite them.
  d.m_TextUsed = 0;
  d.m_FontMaterial = nullptr;
  d.FreeFonts();
  d.m_GroupEnable = 0xFFFFFFFFu;
  d.m_DebugGroups = 0;
  d.m_ScreenWidth = 640.0f;
  d.m_ScreenHeight = 480.0f;
}

void StringDisplay::OnMaterialReleased(const RX3_MultiMaterial* material) {
  // The font records point into the textures of this material, so they must not outlive it.
  // Strings and segments go with them, since their font numbers mean sets of that material.
  if (material && g_StringDisplay && g_StringDisplay->m_FontMaterial == material) Reset();
}

// ---- text regions ----

bool StringDisplay::GrowBuffer(u32 n) {
  // The capacity rises in whole steps of kTextStep until the used text and n more characters fit.
  u32 capacity = m_TextCapacity;
  while (capacity < m_TextUsed + n) capacity += kTextStep;
  // Sizes are 16-bit: a buffer past 65535 characters cannot be addressed.
  if (capacity > kTextMax) return false;
  if (capacity == m_TextCapacity) return true;
  // The buffer may move here. Entries hold offsets and stay right, but a pointer into the text
  // taken before this call must be computed again.
  auto* grown = static_cast<char16_t*>(mem::AllocatorRealloc(m_Text, capacity * sizeof(char16_t), 16));
  if (!grown) return false;
  std::memset(grown + m_TextCapacity, 0, (capacity - m_TextCapacity) * sizeof(char16_t));
  m_Text = grown;
  m_TextCapacity = capacity;
  return true;
}

// A positive delta opens a zeroed gap at position, a negative one removes the characters just
// before position. Callers already hold the lock, so it must let the same thread enter twice.
// Before opening a gap they must have called GrowBuffer, as the end of the buffer is pushed out.
void StringDisplay::ShiftText(u32 position, s32 delta) {
  StringDisplayLock lock(m_Lock);
  if (position > m_TextCapacity) return;
  if (delta > 0) {
    const u32 d = static_cast<u32>(delta);
    if (position + d < m_TextCapacity)
      std::memmove(m_Text + position + d, m_Text + position, (m_TextCapacity - position - d) * sizeof(char16_t));
    std::memset(m_Text + position, 0, (d < m_TextCapacity - position ? d : m_TextCapacity - position) * 2);
  } else if (delta < 0) {
    const u32 d = static_cast<u32>(-delta);
    // With position 50 and delta -20 the text from 50 on moves down to 30, and the last 20
    // characters of the buffer are cleared.
    const u32 from = position > d ? position - d : 0;
    std::memmove(m_Text + from, m_Text + position, (m_TextCapacity - position) * sizeof(char16_t));
    std::memset(m_Text + m_TextCapacity - (position - from), 0, (position - from) * sizeof(char16_t));
  }
  m_TextUsed = static_cast<u32>(static_cast<s32>(m_TextUsed) + delta);
  for (u32 i = 0; i < m_StringCapacity; ++i) {
    StringEntry& e = m_Strings[i];
    // A region that starts exactly at position moves too. This is right for the following strings,
    // but a caller that widens a region must save and restore that region's own offset.
    if ((e.flags & kHasText) && e.textOffset >= position)
      e.textOffset = static_cast<u16>(static_cast<s32>(e.textOffset) + delta);
  }
}

// Makes sure the entry's region holds at least length characters, terminator included. A region
// never shrinks here, so a slot that is used again keeps its larger one.
bool StringDisplay::AllocText(StringEntry& entry, u32 length) {
  if (length > kTextMax) return false;
  if (entry.flags & kHasText) {
    if (entry.textCapacity >= length) return true;
    // A region of 8 that needs 12 misses 4: the regions behind it move up by 4, and this one grows
    // in place.
    const u32 missing = length - entry.textCapacity;
    if (!GrowBuffer(missing)) return false;
    const u16 own = entry.textOffset;
    ShiftText(static_cast<u32>(entry.textOffset) + entry.textCapacity, static_cast<s32>(missing));
    entry.textOffset = own;
    entry.textCapacity = static_cast<u16>(length);
    return true;
  }
  if (!GrowBuffer(length)) return false;
  // A new region starts at the end of the used text, which keeps the regions packed without holes.
  entry.textOffset = static_cast<u16>(m_TextUsed);
  entry.textCapacity = static_cast<u16>(length);
  entry.flags |= kHasText;
  m_TextUsed += length;
  return true;
}

u32 StringDisplay::TextLength(const StringEntry& entry) const {
  const char16_t* t = m_Text + entry.textOffset;
  // The count stops at the region's capacity, so it never runs on into the next string's text.
  u32 n = 0;
  while (n < entry.textCapacity && t[n]) ++n;
  return n;
}

// Turns a count of drawn characters into a buffer offset, stepping over tags. In "/c0FF/AB" a
// count of 1 skips the six characters of the tag, counts A and returns 7. A count of 0 returns 0,
// in front of leading tags, and a count past the text returns its end.
s32 StringDisplay::VisibleToBuffer(const StringEntry& entry, s32 n) const {
  const char16_t* start = m_Text + entry.textOffset;
  const char16_t* end = start + entry.textCapacity;
  const char16_t* p = start;
  s32 visible = 0;
  while (p < end && *p && visible < n) {
    if (*p == u'/') {
      const char16_t* close = StringDisplayTagEnd(p, end);
      if (close == p + 1 || p[1] == u'&') ++visible;  // a drawn slash or a character code
      p = close < end && *close == u'/' ? close + 1 : close;
      continue;
    }
    ++visible;
    ++p;
  }
  return static_cast<s32>(p - start);
}

// Returns the offset just behind the marker tag: in "ab/M3/cd" marker 3 gives 6. A tag without its
// closing slash does not match. A marker without a number reads as 0.
s32 StringDisplay::FindMarker(const StringEntry& entry, s32 m) const {
  const char16_t* start = m_Text + entry.textOffset;
  const char16_t* end = start + entry.textCapacity;
  const char16_t* p = start;
  while (p < end && *p) {
    if (*p != u'/') {
      ++p;
      continue;
    }
    const char16_t* close = StringDisplayTagEnd(p, end);
    if (close > p + 1 && (p[1] == u'M' || p[1] == u'm') && close < end && *close == u'/' &&
        StringDisplayReadInt(p + 2, close) == m)
      return static_cast<s32>(close + 1 - start);
    p = close < end && *close == u'/' ? close + 1 : close;
  }
  return -1;
}

// ---- string operations ----

s32 StringDisplay::DisplayString(s32 index, const char16_t* text, const f32 position[3], s32 length, f32 duration,
                                 u8 group, u8 reserved, u8 viewport, u32 colour) {
  if (!text || !(m_Flags & kInitialised)) return -1;
  StringDisplayLock lock(m_Lock);
  // With -1 the first entry not on display is taken. When all are taken the table grows, and i,
  // the old capacity, is then the first new slot.
  if (index == -1) {
    u32 i = 0;
    while (i < m_StringCapacity && (m_Strings[i].flags & kDisplayed)) ++i;
    if (i == m_StringCapacity && !StringDisplayGrowTable(m_Strings, m_StringCapacity)) return -1;
    index = static_cast<s32>(i);
  }
  if (index < 0 || static_cast<u32>(index) >= m_StringCapacity) return -1;
  StringEntry& entry = m_Strings[index];
  // A slot on display is not overwritten; it must expire or be deleted first.
  if (entry.flags & kDisplayed) return -1;
  const u32 textLength = StringDisplayLength(text);
  // A length of 0 or less reserves just the text and its terminator, 3 characters for "HP". A
  // larger length leaves room for later inserts.
  const u32 size = length <= 0 ? textLength + 1 : static_cast<u32>(length);
  if (size > kTextMax || !AllocText(entry, size)) return -1;
  // At most capacity - 1 characters and a terminator, whatever length was asked for.
  char16_t* region = m_Text + entry.textOffset;
  // With a region of 4 and the text "SCORE", three characters are copied and the fourth place
  // takes the terminator.
  const u32 copied = textLength < entry.textCapacity ? textLength : entry.textCapacity - 1u;
  std::memcpy(region, text, copied * sizeof(char16_t));
  region[copied] = 0;
  entry.viewport = viewport;
  entry.group = group;
  entry.reserved = reserved;
  entry.order = 0;
  entry.colour = colour;
  entry.duration = duration;
  // A slot freed by its timer still holds the anchor of its last string.
  delete entry.anchor;
  entry.anchor = nullptr;
  entry.anchored = false;
  entry.anchorMode = 0;
  // Without a position the slot keeps the one it had.
  if (position) std::memcpy(entry.position, position, sizeof(entry.position));
  entry.flags = (entry.flags & ~(kHidden | kExpired)) | kDisplayed;
  return index;
}

void StringDisplay::DeleteString(s32 index) {
  if (index < 0 || static_cast<u32>(index) >= m_StringCapacity) return;
  StringDisplayLock lock(m_Lock);
  StringEntry& entry = m_Strings[index];
  // An expired string has lost kDisplayed but still holds its text, so either flag means there is
  // something to free.
  if (!(entry.flags & (kHasText | kDisplayed))) return;
  const bool hadText = entry.flags & kHasText;
  // Must come before ShiftText, which moves the offsets of entries with kHasText and so skips this
  // one.
  entry.flags = 0;
  delete entry.anchor;
  entry.anchor = nullptr;
  entry.anchored = false;
  if (hadText) {
    const u32 capacity = entry.textCapacity;
    // Removes the whole region: the shift starts at its end and goes back by its capacity, closing
    // the hole.
    ShiftText(static_cast<u32>(entry.textOffset) + capacity, -static_cast<s32>(capacity));
    entry.textOffset = 0;
    entry.textCapacity = 0;
  }
}

bool StringDisplay::InsertText(s32 index, s32 position, const char16_t* text) {
  if (!text || index < 0 || static_cast<u32>(index) >= m_StringCapacity) return false;
  StringDisplayLock lock(m_Lock);
  StringEntry& entry = m_Strings[index];
  if (!(entry.flags & kHasText)) return false;  // a displayed entry always has its region
  const u32 length = TextLength(entry);
  // One number carries four kinds of place. Negative is the end of the text, up to kMarkerBase a
  // count of drawn characters, from there to below kRawBase a marker number, and from kRawBase a
  // raw buffer offset.
  s32 at;
  if (position < 0)
    at = static_cast<s32>(length);
  else if (position <= kMarkerBase)
    at = VisibleToBuffer(entry, position);
  else if (position < kRawBase)
    at = FindMarker(entry, position - kMarkerBase);
  else
    at = position - kRawBase;
  // Also catches the -1 of a marker that was not found.
  if (at < 0 || static_cast<u32>(at) >= entry.textCapacity) return false;
  const u32 n = StringDisplayLength(text);
  if (n == 0) return true;
  // Text sizes are 16-bit: a region or buffer past 65535 characters is refused.
  if (length + n + 1 > kTextMax || m_TextUsed + n > kTextMax) return false;
  if (entry.textCapacity < length + n + 1) {
    if (!GrowBuffer(n)) return false;
    const u16 own = entry.textOffset;
    // Opening the gap inside the shared buffer moves the rest of this string and all later regions
    // in one step.
    ShiftText(static_cast<u32>(entry.textOffset) + static_cast<u32>(at), static_cast<s32>(n));
    // An insert at offset 0 shifts at the very start of this region, and ShiftText then moves its
    // offset as well. The new text belongs to this string, so the offset is put back.
    entry.textOffset = own;
    entry.textCapacity = static_cast<u16>(entry.textCapacity + n);
  } else {
    char16_t* region = m_Text + entry.textOffset;
    // The terminator moves with the tail: with length 5 and an insert of 3 at offset 2, four
    // characters go from 2 to 5.
    const u32 tail = length >= static_cast<u32>(at) ? length - static_cast<u32>(at) + 1 : 1;
    std::memmove(region + at + n, region + at, tail * sizeof(char16_t));
  }
  // The address is computed anew from m_Text, since GrowBuffer may have moved the buffer.
  std::memcpy(m_Text + entry.textOffset + at, text, n * sizeof(char16_t));
  return true;
}

// Works on a private copy of the source. InsertText can move the whole buffer, and source and
// target may be the same string, so a pointer into the text would not hold.
bool StringDisplay::InsertStringText(s32 index, s32 position, s32 source) {
  if (source < 0 || static_cast<u32>(source) >= m_StringCapacity) return false;
  char16_t* copy = nullptr;
  {
    StringDisplayLock lock(m_Lock);
    const StringEntry& from = m_Strings[source];
    if (!(from.flags & kHasText)) return false;
    // The source's text up to its terminator (never past its region).
    const u32 length = TextLength(from);
    copy = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
    if (!copy) return false;
    std::memcpy(copy, m_Text + from.textOffset, length * sizeof(char16_t));
    copy[length] = 0;
  }
  const bool done = InsertText(index, position, copy);
  std::free(copy);
  return done;
}

// The pointer leads into the shared buffer and takes no lock. Any later call that displays,
// inserts or deletes text can move what it points to.
const char16_t* StringDisplay::GetText(s32 index) const {
  if (index < 0 || static_cast<u32>(index) >= m_StringCapacity) return nullptr;
  const StringEntry& entry = m_Strings[index];
  return (entry.flags & kHasText) ? m_Text + entry.textOffset : nullptr;
}

// Status 1 shows, 0 hides and any other value only asks; the result is 1 for shown and 0 for
// hidden. A bad index also gives 0. Hiding does not stop the timer in Tick.
s32 StringDisplay::Show(s32 index, s32 status) {
  StringDisplayLock lock(m_Lock);
  if (index < 0 || static_cast<u32>(index) >= m_StringCapacity) return 0;
  StringEntry& entry = m_Strings[index];
  if (status == 1) {
    entry.flags &= ~kHidden;
    return 1;
  }
  if (status == 0) {
    entry.flags |= kHidden;
    return 0;
  }
  return (entry.flags & kHidden) ? 0 : 1;
}

u32 StringDisplay::SetGroupEnable(u32 on, u32 off) {
  StringDisplayLock lock(m_Lock);
  // The off bits are applied last, so a group named in both words ends up off. Calling with 0 and
  // 0 just reads the mask.
  return m_GroupEnable = (m_GroupEnable | on) & ~off;
}

u32 StringDisplay::SetDebugGroups(u32 on, u32 off) {
  StringDisplayLock lock(m_Lock);
  // These bits change nothing on the screen pass. In the world they decide whether a group is
  // drawn by the debug pass or by the normal one.
  return m_DebugGroups = (m_DebugGroups | on) & ~off;
}

void StringDisplay::SetOrder(s32 index, u8 order) {
  StringDisplayLock lock(m_Lock);
  if (index >= 0 && static_cast<u32>(index) < m_StringCapacity) m_Strings[index].order = order;
}

void StringDisplay::SetViewport(s32 index, u8 viewport) {
  StringDisplayLock lock(m_Lock);
  if (index >= 0 && static_cast<u32>(index) < m_StringCapacity) m_Strings[index].viewport = viewport;
}

// Takes ownership of the anchor in every case, so with a bad index it is deleted here and the
// caller must not use it again.
bool StringDisplay::SetAnchor(s32 index, StringAnchor* anchor, u32 mode) {
  StringDisplayLock lock(m_Lock);
  if (index < 0 || static_cast<u32>(index) >= m_StringCapacity) {
    delete anchor;
    return false;
  }
  StringEntry& entry = m_Strings[index];
  // Setting the same anchor again must not delete it.
  if (entry.anchor != anchor) delete entry.anchor;
  entry.anchor = anchor;
  // Set even for a null anchor: the string then leaves the screen pass, and Draw places it in the
  // world with the identity transform.
  entry.anchored = true;
  entry.anchorMode = mode;
  return true;
}

const StringDisplay::StringEntry* StringDisplay::GetString(s32 index) const {
  // The entry lies in a table that can move when it grows, so the pointer should not be kept.
  return index >= 0 && static_cast<u32>(index) < m_StringCapacity ? &m_Strings[index] : nullptr;
}

const StringDisplay::SegmentEntry* StringDisplay::GetSegment(s32 index) const {
  return index >= 0 && static_cast<u32>(index) < m_SegmentCapacity ? &m_Segments[index] : nullptr;
}

s32 StringDisplay::DisplaySegment(s32 index, const f32 start[3], const f32 end[3], f32 width, u32 colour, u8 font,
                                  u16 glyph, f32 duration, u8 group, u8 reserved, u8 viewport) {
  if (!(m_Flags & kInitialised) || !start || !end) return -1;
  StringDisplayLock lock(m_Lock);
  if (index == -1) {
    u32 i = 0;
    while (i < m_SegmentCapacity && (m_Segments[i].flags & kDisplayed)) ++i;
    // The segment table starts with no entries, so the first segment makes it.
    if (i == m_SegmentCapacity && !StringDisplayGrowTable(m_Segments, m_SegmentCapacity)) return -1;
    index = static_cast<s32>(i);
  }
  if (index < 0 || static_cast<u32>(index) >= m_SegmentCapacity) return -1;
  SegmentEntry& s = m_Segments[index];
  if (s.flags & kDisplayed) return -1;
  std::memcpy(s.start, start, sizeof(s.start));
  std::memcpy(s.end, end, sizeof(s.end));
  s.width = width;
  s.colour = colour;
  s.font = font;
  s.glyph = glyph;
  s.duration = duration;
  s.group = group;
  s.reserved = reserved;
  s.viewport = viewport;
  s.order = 0;
  s.flags = (s.flags & ~(kHidden | kExpired)) | kDisplayed;
  return index;
}

// ---- fonts ----

s32 StringDisplay::SetFontMaterial(RX3_MultiMaterial* material) {
  // Returns how many sets have a usable font. A result of 0 can also mean that the material was
  // already set and nothing changed.
  if (!(m_Flags & kInitialised)) return 0;
  if (material == m_FontMaterial) return 0;
  // Strings and segments name fonts by set number, so they go away with the old material. Reset
  // takes and releases the lock itself.
  Reset();
  StringDisplayLock lock(m_Lock);
  m_FontMaterial = material;
  const u32 count = material ? material->GetCount() : 0;
  if (count) m_Fonts = static_cast<FontRecord*>(std::calloc(count, sizeof(FontRecord)));
  m_FontCount = m_Fonts ? count : 0;
  s32 fonts = 0;
  for (u32 i = 0; i < m_FontCount; ++i) {
    // Set i, clamped to the last set.
    RX3_MaterialSet* set = material->GetSet(i < count ? i : count - 1);
    m_Fonts[i].batchMark = -1;
    // A set without a font keeps its record with a null font. Record numbers so stay equal to set
    // numbers, and ValidFont turns the empty ones away.
    if (!set || set->GetMaterialCount() == 0 || !set->GetMaterial(0)) continue;
    PointerArray resources;
    set->GetMaterial(0)->CollectResources(resources);
    auto* texture = resources.Count() ? static_cast<RX3_Texture*>(resources[0]) : nullptr;
    RX3_Font* font = texture ? texture->GetFont() : nullptr;
    if (!font) continue;
    m_Fonts[i].font = font;
    m_Fonts[i].textureWidth = static_cast<f32>(texture->GetWidth());
    m_Fonts[i].textureHeight = static_cast<f32>(texture->GetHeight());
    ++fonts;
  }
  return fonts;
}

// Must pass before a font number is used as an index, since the numbers come straight from tags
// and callers.
bool StringDisplay::ValidFont(u32 font) const { return font < m_FontCount && m_Fonts && m_Fonts[font].font; }

// ---- layout ----

void StringDisplay::SetScreenSize(f32 width, f32 height) {
  m_ScreenWidth = width;
  m_ScreenHeight = height;
  // Both scales come from the width, so glyphs keep their proportions on any screen shape: a width
  // of 1280 gives 2.
  m_GlyphScaleX = m_GlyphScaleY = width * kStringDisplayVirtualWidth;
}

void StringDisplay::PushQuad(f32 x, f32 y, f32 width, f32 height, u32 colour, const f32 rect[4], u8 kind, u8 font) {
  // Quads beyond the array are dropped without notice. WrapLines relies on this limit for its
  // list.
  if (m_QuadCount >= kMaxQuads) return;
  Quad& q = m_Quads[m_QuadCount++];
  q.x = x;
  q.y = y;
  q.width = width;
  q.height = height;
  q.colour = colour;
  std::memcpy(q.rect, rect, sizeof(q.rect));
  q.kind = kind;
  q.font = font;
}

// Options separated by spaces, each key=value: X, x, Y, y (margins), bgc, bgs, bgf.
void StringDisplay::ParseBackground(StringEntry& entry, const char16_t* p, const char16_t* end) {
  while (p < end) {
    while (p < end && *p == u' ') ++p;
    const char16_t* key = p;
    while (p < end && *p != u'=' && *p != u' ') ++p;
    const u32 keyLength = static_cast<u32>(p - key);
    // A word without an equals sign is skipped.
    if (p >= end || *p != u'=') continue;
    const char16_t* value = ++p;
    while (p < end && *p != u' ') ++p;
    if (value < end && *value == u'\'') {
      // A quoted character may itself be a space.
      p = value + 1 < end ? value + 2 : end;
      while (p < end && *p != u' ') ++p;
    }
    auto is = [&](const char* name) {
      u32 i = 0;
      // The whole key must match, so "bg" is not taken for "bgc".
      for (; name[i]; ++i)
        if (i >= keyLength || key[i] != static_cast<char16_t>(name[i])) return false;
      return i == keyLength;
    };
    // Capital X and Y take whole pixels, the small ones a fraction of the screen: "x=0.05" on a
    // width of 1280 gives 64. The glyph can be given quoted or as a number, so "bgs='#" and
    // "bgs=35" mean the same.
    if (is("X"))
      entry.marginX = static_cast<f32>(StringDisplayReadInt(value, p));
    else if (is("x"))
      entry.marginX = StringDisplayReadFraction(value, p) * m_ScreenWidth;
    else if (is("Y"))
      entry.marginY = static_cast<f32>(StringDisplayReadInt(value, p));
    else if (is("y"))
      entry.marginY = StringDisplayReadFraction(value, p) * m_ScreenHeight;
    else if (is("bgc"))
      entry.backgroundColour = StringDisplayReadHex(value, p);
    else if (is("bgs"))
      entry.backgroundGlyph = static_cast<u8>(*value == u'\'' && value + 1 < end ? value[1]
                                                                                 : StringDisplayReadInt(value, p));
    else if (is("bgf"))
      entry.backgroundFont = static_cast<u8>(StringDisplayReadInt(value, p));
  }
  // A font index past the font count has no glyph table: no background.
  if (entry.backgroundGlyph && ValidFont(entry.backgroundFont)) {
    const RX3_Font::Letter& letter = m_Fonts[entry.backgroundFont].font->at_Letters[entry.backgroundGlyph];
    const f32 rect[4] = {letter.u[0], letter.u[1], letter.v[0], letter.v[1]};
    // The size of the block is not known yet, so a unit square is queued and FormatString
    // stretches it. It does so for the first such quad only; further ones keep their kind and
    // EmitQuads skips them.
    PushQuad(0.0f, 0.0f, 1.0f, 1.0f, entry.backgroundColour, rect, kQuadBackground, entry.backgroundFont);
  }
}

// Walks the text once and queues quads from the block's origin at the top left. Wrapping and
// alignment are left to FormatString, because tags that set them may stand anywhere in the text.
u32 StringDisplay::LayoutString(s32 index) {
  m_QuadCount = 0;
  // One past the last possible index, which means no background.
  m_BackgroundQuad = kMaxQuads;
  m_BlockX = m_BlockY = 0.0f;
  if (!m_FontMaterial || index < 0 || static_cast<u32>(index) >= m_StringCapacity) return 0;
  StringEntry& e = m_Strings[index];
  // The batch numbers kept by AddGlyph are forgotten for each string, so none from an earlier
  // string or view is used again.
  for (u32 f = 0; f < m_FontCount; ++f) m_Fonts[f].batchMark = -1;
  e.layoutWidth = e.layoutHeight = e.boxWidth = e.boxHeight = 0.0f;
  e.marginX = e.marginY = 0.0f;
  e.backgroundGlyph = 0;
  e.backgroundFont = 0;
  e.backgroundColour = 0xFFFFFFFFu;
  e.alignX = e.alignY = 0;
  if (!(e.flags & kHasText)) return 1;

  // The entry's colour (its red, green and blue) until a colour tag says otherwise.
  u32 colourDefault = e.colour & kStringDisplayColourDefault, colour = colourDefault;
  // Each setting has a default and a current value. Capital tags write both and last until
  // changed; small ones write only the current value, which the next drawn character uses up.
  u32 alphaDefault = kStringDisplayAlphaDefault, alpha = alphaDefault;
  u32 fontDefault = 0, font = 0;
  f32 scaleDefault = 1.0f, scale = 1.0f;
  f32 penX = 0.0f, penY = 0.0f, bottom = 0.0f;
  const char16_t* p = m_Text + e.textOffset;
  const char16_t* end = p + e.textCapacity;

  auto draw = [&](char16_t c) {
    // With a bad font nothing is drawn and the pen stays, but the one-character settings below are
    // still used up.
    if (ValidFont(font)) {
      const FontRecord& record = m_Fonts[font];
      // Only the low byte picks the letter, so character 0x141 draws letter 0x41.
      const RX3_Font::Letter& letter = record.font->at_Letters[c & 0xFF];
      // The size is the letter's texels times font, tag and screen scale. A letter covering 0.0625
      // of a texture 256 wide has 16 texels, and with the first two scales at 1 it is 32 wide on a
      // screen of 1280.
      const f32 w = std::fabs(letter.u[1] - letter.u[0]) * record.textureWidth * record.font->f32_SX * scale *
                    m_GlyphScaleX;
      const f32 h = std::fabs(letter.v[1] - letter.v[0]) * record.textureHeight * record.font->f32_SY * scale *
                    m_GlyphScaleY;
      const f32 rect[4] = {letter.u[0], letter.u[1], letter.v[0], letter.v[1]};
      // A space gets a quad too, since WrapLines breaks lines at these quads.
      PushQuad(penX, penY, w, h, alpha | colour, rect, c == u' ' ? kQuadSpace : kQuadGlyph, static_cast<u8>(font));
      // The quad keeps its size without the size factor, while the pen moves with it. Draw hands
      // the same factor to the renderer through SetScale.
      penX += m_SizeFactor * w;
      const f32 b = penY + m_SizeFactor * h;
      if (b > bottom) bottom = b;
    }
    // Ends the effect of the small tags: in "/cFF0000/AB" A is red and B has the default colour
    // again.
    colour = colourDefault;
    alpha = alphaDefault;
    font = fontDefault;
    scale = scaleDefault;
  };
  auto newLine = [&]() {
    if (penX > e.layoutWidth) e.layoutWidth = penX;
    penX = 0.0f;
    // The next line starts below the lowest glyph so far. Two line breaks in a row therefore add
    // no empty line.
    penY = bottom;
  };

  while (p < end && *p) {
    if (*p == u'\n') {
      newLine();
      ++p;
      continue;
    }
    if (*p != u'/') {
      draw(*p++);
      continue;
    }
    const char16_t* close = StringDisplayTagEnd(p, end);
    const char16_t* a = p + 2;  // the argument after a one-letter tag
    const char16_t* next = close < end && *close == u'/' ? close + 1 : close;
    // Two slashes draw one. A single slash at the end of the text also comes here and is drawn.
    // Past this test the tag has at least one letter, so the argument never starts behind its end.
    if (close == p + 1) {
      draw(u'/');
      p = next;
      continue;
    }
    switch (p[1]) {
      case u'&':
        // The code is always drawn as a glyph, so "/&10/" does not break the line and "/&47/"
        // draws a slash.
        draw(static_cast<char16_t>(StringDisplayReadInt(a, close)));
        break;
      case u'n':
        newLine();
        break;
      case u'A':
        // Only the low byte of the number survives the shift: "/A80/" gives 0x80000000.
        alphaDefault = alpha = StringDisplayReadHex(a, close) << 24;
        break;
      case u'a':
        alpha = StringDisplayReadHex(a, close) << 24;
        break;
      case u'C':
        colourDefault = colour = StringDisplayReadHex(a, close) & 0xFFFFFFu;
        break;
      case u'c':
        colour = StringDisplayReadHex(a, close) & 0xFFFFFFu;
        break;
      case u'F': {
        const char16_t k = a < close ? *a : 0;
        if (k == u'w') {
          e.boxWidth = StringDisplayReadFraction(a + 1, close) * m_ScreenWidth;
        } else if (k == u'h') {
          e.boxHeight = StringDisplayReadFraction(a + 1, close) * m_ScreenHeight;
        } else if (k == u's') {
          const char16_t* rest = nullptr;
          // Both sizes in one tag: "/Fs0.5,0.25/" on 1280 x 720 gives a box of 640 x 180. Whatever
          // stands between the numbers is skipped up to the next digit or point.
          e.boxWidth = StringDisplayReadFraction(a + 1, close, &rest) * m_ScreenWidth;
          while (rest < close && *rest != u'.' && (*rest < u'0' || *rest > u'9')) ++rest;
          e.boxHeight = StringDisplayReadFraction(rest, close) * m_ScreenHeight;
        } else if (k == u'd') {
          ParseBackground(e, a + 1, close);
        } else {
          // Without one of the letters above the argument is a font number, so "/F2/" makes font 2
          // the default.
          fontDefault = font = static_cast<u32>(StringDisplayReadInt(a, close));
        }
        break;
      }
      case u'f':
        font = static_cast<u32>(StringDisplayReadInt(a, close));
        break;
      case u'S':
        scaleDefault = scale = StringDisplayReadFraction(a, close);
        break;
      case u's':
        scale = StringDisplayReadFraction(a, close);
        break;
      case u'J':
      case u'j':
        // Looks for pairs of axis and side anywhere in the argument: "/Jxcyb/" centres in x and
        // aligns to the bottom. It holds for the whole string, and the last tag for an axis wins.
        for (const char16_t* q = a; q + 1 < close; ++q) {
          if (*q == u'x') {
            const char16_t v = q[1];
            if (v == u'l' || v == u'c' || v == u'r' || v == u'j')
              e.alignX = v == u'l' ? 0 : v == u'c' ? 1 : v == u'r' ? 2 : 3;
          } else if (*q == u'y') {
            const char16_t v = q[1];
            if (v == u't' || v == u'c' || v == u'b') e.alignY = v == u't' ? 0 : v == u'c' ? 1 : 2;
          }
        }
        break;
      default:  // markers and unknown tags draw nothing
        break;
    }
    p = next;
  }
  // The last line has no line break behind it, so its width is counted here.
  if (penX > e.layoutWidth) e.layoutWidth = penX;
  e.layoutHeight = bottom;
  return 1;
}

// Lines are runs of quads with equal y, background quads left out. A line wider than the
// box breaks at its last space within the box (the space is moved out of sight) and the
// rest moves to a new line below; a line with no such space is squeezed into the box.
void StringDisplay::WrapLines(StringEntry& e) {
  static u32 list[kMaxQuads];  // under the display lock
  u32 n = 0;
  for (u32 i = 0; i < m_QuadCount; ++i)
    if (m_Quads[i].kind != kQuadBackground) list[n++] = i;
  auto Q = [&](u32 k) -> Quad& { return m_Quads[list[k]]; };
  auto right = [&](u32 k) { return Q(k).x + Q(k).width; };
  const f32 box = e.boxWidth;
  // Sums the height added by breaks so far, by which each later line must move down.
  f32 shift = 0.0f;
  u32 s = 0;
  while (s < n) {
    // All quads of a line took the same pen height, so the exact comparison of y finds the whole
    // line.
    const f32 y0 = Q(s).y;
    u32 lineEnd = s;
    while (lineEnd < n && Q(lineEnd).y == y0) ++lineEnd;
    for (u32 k = s; k < lineEnd; ++k) Q(k).y += shift;
    for (;;) {
      u32 candidate = lineEnd;
      s32 found = -1;
      // Goes back from the end of the line to a space that starts within the box. With a box of
      // 100 and "aaaa bbbb cccc" at 10 per character, the spaces start at 40 and 90: the one at 90
      // is taken and "cccc" moves down.
      while (candidate > s && right(candidate - 1) > box) {
        s32 k = static_cast<s32>(candidate) - 1;
        while (k >= static_cast<s32>(s) && Q(static_cast<u32>(k)).kind != kQuadSpace) --k;
        if (k < static_cast<s32>(s)) break;
        if (Q(static_cast<u32>(k)).x <= box) {
          found = k;
          break;
        }
        candidate = static_cast<u32>(k);
      }
      u32 brk;
      if (found >= 0) {
        brk = static_cast<u32>(found);
      } else {
        if (candidate > s && right(candidate - 1) > box) {
          // Only x and width shrink: a word 200 wide in a box of 100 gets factor 0.5 and keeps its
          // height.
          const f32 factor = box / right(candidate - 1);
          for (u32 k = s; k < candidate; ++k) {
            Q(k).x *= factor;
            Q(k).width *= factor;
          }
        }
        // Nothing is left behind the run, so the line is done. It never reaches the code below,
        // which is why the last piece of a line is not justified.
        if (candidate == lineEnd) break;
        brk = candidate;
      }
      const f32 lineY = Q(s).y;
      const f32 breakX = Q(brk).x;
      if (e.alignX == 3 && breakX > 0.0f) {
        // Justified: the room left goes to the spaces before the break; glyphs keep their width.
        u32 spaces = 0;
        for (u32 k = s; k < brk; ++k) spaces += Q(k).kind == kQuadSpace;
        // In the example above the text before the break is 90 wide, so its single space grows by
        // 10 and "bbbb" ends at the box edge.
        const f32 room = box - breakX;
        if (spaces && room > 0.0f) {
          const f32 extra = room / static_cast<f32>(spaces);
          f32 moved = 0.0f;
          for (u32 k = s; k < brk; ++k) {
            Q(k).x += moved;
            if (Q(k).kind == kQuadSpace) {
              Q(k).width += extra;
              moved += extra;
            }
          }
        }
      }
      f32 lineBottom = lineY;
      for (u32 k = s; k <= brk; ++k)
        if (Q(k).y + Q(k).height > lineBottom) lineBottom = Q(k).y + Q(k).height;
      const f32 height = lineBottom - lineY;
      Q(brk).x = kHiddenX;
      s = brk + 1;
      // The break was the last quad of the line: nothing is left to move down, and no height is
      // added.
      if (s >= lineEnd) break;
      // What follows the break starts again at x 0, one line height lower, and goes round the loop
      // as a line of its own.
      const f32 left = Q(s).x;
      for (u32 k = s; k < lineEnd; ++k) {
        Q(k).x -= left;
        Q(k).y += height;
      }
      shift += height;
    }
    s = lineEnd;
  }
  e.layoutWidth = box;
  e.layoutHeight += shift;
}

// Must follow LayoutString for the same string, as it works on the quads left by it. Wrapping
// comes first because alignment needs the final lines, and the background last because it needs
// the block's place.
void StringDisplay::FormatString(s32 index) {
  m_BlockX = m_BlockY = 0.0f;
  if (index < 0 || static_cast<u32>(index) >= m_StringCapacity) return;
  StringEntry& e = m_Strings[index];
  if (e.boxWidth != 0.0f && e.layoutWidth > e.boxWidth) WrapLines(e);
  // A space hidden by WrapLines must keep exactly kHiddenX, since EmitQuads knows it by that
  // value.
  auto movable = [&](const Quad& q) { return q.kind != kQuadBackground && q.x != kHiddenX; };
  const f32 extentX = e.boxWidth != 0.0f ? e.boxWidth : e.layoutWidth;
  const f32 extentY = e.boxHeight != 0.0f ? e.boxHeight : e.layoutHeight;
  // Left aligned (0) and justified (3) lines already start at x 0 and stay.
  if (e.alignX == 1 || e.alignX == 2) {
    const f32 part = e.alignX == 1 ? 0.5f : 1.0f;
    for (u32 i = 0; i < m_QuadCount; ++i) {
      if (!movable(m_Quads[i])) continue;
      // The first quad of a line not yet moved: move the whole line by its right edge.
      const f32 y = m_Quads[i].y;
      bool seen = false;
      // An earlier quad with the same y means that this line has been moved already; a second move
      // would push it too far.
      for (u32 k = 0; k < i && !seen; ++k) seen = movable(m_Quads[k]) && m_Quads[k].y == y;
      if (seen) continue;
      f32 edge = 0.0f;
      for (u32 k = i; k < m_QuadCount; ++k)
        if (movable(m_Quads[k]) && m_Quads[k].y == y && m_Quads[k].x + m_Quads[k].width > edge)
          edge = m_Quads[k].x + m_Quads[k].width;
      for (u32 k = i; k < m_QuadCount; ++k)
        if (movable(m_Quads[k]) && m_Quads[k].y == y) m_Quads[k].x -= edge * part;
    }
    m_BlockX = -extentX * part;
  }
  if (e.alignY == 1 || e.alignY == 2) {
    const f32 part = e.alignY == 1 ? 0.5f : 1.0f;
    // The text moves by its own height, the block by the box height. With text 40 high centred in
    // a box of 100 the text spans -20 to 20 and the block -50 to 50.
    for (u32 i = 0; i < m_QuadCount; ++i)
      if (movable(m_Quads[i])) m_Quads[i].y -= e.layoutHeight * part;
    m_BlockY = -extentY * part;
  }
  if (e.backgroundGlyph) {
    for (u32 i = 0; i < m_QuadCount; ++i) {
      Quad& q = m_Quads[i];
      if (q.kind != kQuadBackground) continue;
      const f32 x0 = m_BlockX - e.marginX, x1 = m_BlockX + extentX + e.marginX;
      const f32 y0 = m_BlockY - e.marginY, y1 = m_BlockY + extentY + e.marginY;
      // Maps the unit square onto the block and its margins: an extent of 200, centred, with a
      // margin of 8 runs from -108 to 108.
      q.x = x0 + q.x * (x1 - x0);
      q.width *= x1 - x0;
      q.y = y0 + q.y * (y1 - y0);
      q.height *= y1 - y0;
      // As a glyph the quad passes the test in EmitQuads, and its stored index makes it the first
      // to be drawn.
      q.kind = kQuadGlyph;
      m_BackgroundQuad = i;
      break;
    }
  }
}

// ---- timers and drawing ----

void StringDisplay::Tick(f32 frameTime) {
  // Written as a negated comparison so that a frame time that is not a number is refused too.
  if (!(frameTime > 0.0f) || !(m_Flags & kInitialised)) return;
  StringDisplayLock lock(m_Lock);
  auto count = [frameTime](u32& flags, f32& duration) {
    // The expired mark lasts from one Tick to the next. Visible accepts it, so an item can still
    // be drawn after its time ran out.
    flags &= ~kExpired;
    // A negative duration never counts down, so the item stays until it is deleted. With 0.05 left
    // and frames of 0.03, it falls to 0.02, then below 0 and expires.
    if ((flags & kDisplayed) && duration >= 0.0f) {
      duration -= frameTime;
      if (duration < 0.0f) flags = (flags & ~kDisplayed) | kExpired;
    }
  };
  for (u32 i = 0; i < m_StringCapacity; ++i) count(m_Strings[i].flags, m_Strings[i].duration);
  for (u32 i = 0; i < m_SegmentCapacity; ++i) count(m_Segments[i].flags, m_Segments[i].duration);
}

bool StringDisplay::Visible(u32 flags, u8 group, u8 viewport, u32 mask, u32 currentViewport) const {
  // The group is checked against 32 before the shift, which is undefined for larger counts.
  return (flags & (kDisplayed | kExpired)) && !(flags & kHidden) && group < 32 && (mask & (1u << group)) &&
         viewport == currentViewport;
}

void StringDisplay::EmitQuads(RX3_Renderer* renderer, f32 depth) {
  RX3_Renderer2D* r2d = renderer->Get2DRenderer();
  // The background first, so the glyphs are drawn over it.
  for (int pass = 0; pass < 2; ++pass) {
    for (u32 i = 0; i < m_QuadCount; ++i) {
      const Quad& q = m_Quads[i];
      if (q.kind == kQuadBackground || q.x == kHiddenX) continue;  // unmapped or moved out
      // Pass 0 takes only the background quad and pass 1 all others. Without a background the
      // stored index matches no quad, and pass 0 draws nothing.
      if ((pass == 0) != (i == m_BackgroundQuad)) continue;
      r2d->AddGlyph(q.x, q.y, q.width, q.height, q.colour, depth, q.rect, m_FontMaterial, q.font,
                    &m_Fonts[q.font].batchMark);
    }
  }
  // The queued glyphs are converted once per string, while its origin or placement and its scale
  // are still set.
  r2d->ConvertGlyphs();
}

void StringDisplay::DrawSegment(RX3_Renderer* renderer, const SegmentEntry& s, f32 depth) {
  if (!ValidFont(s.font) || s.glyph > 255) return;
  const f32 W = m_ScreenWidth, H = m_ScreenHeight;
  // Segment ends are fractions of the screen with y upwards, while pixels count downwards: y 0.25
  // on a height of 720 becomes 540.
  const f32 p0x = s.start[0] * W, p0y = (1.0f - s.start[1]) * H;
  const f32 p1x = s.end[0] * W, p1y = (1.0f - s.end[1]) * H;
  const f32 L = std::sqrt((p1x - p0x) * (p1x - p0x) + (p1y - p0y) * (p1y - p0y));
  // A segment without length has no direction, and the divisions below would be by zero.
  if (L == 0.0f) return;
  // Half the width at right angles to the segment. From (0, 0) to (100, 0) with width 4 this is 0
  // in x and 2 in y, so the quad spans y -2 to 2.
  const f32 o = -(s.width / L * 0.5f * (p1y - p0y));
  const f32 l = s.width / L * 0.5f * (p1x - p0x);
  const f32 corners[4][3] = {
      {p0x + o, p0y + l, depth}, {p0x - o, p0y - l, depth}, {p1x - o, p1y - l, depth}, {p1x + o, p1y + l, depth}};
  const RX3_Font::Letter& letter = m_Fonts[s.font].font->at_Letters[s.glyph];
  renderer->Get2DRenderer()->AddQuad(corners, letter.u[0], letter.v[0], letter.u[1], letter.v[1], s.colour, s.colour,
                                     s.colour, s.colour, m_FontMaterial, s.font);
}

void StringDisplay::Draw(RX3_Renderer* renderer, bool screenPass, bool debug) {
  if (!(m_Flags & kInitialised) || !renderer || !renderer->Get2DRenderer()) return;
  StringDisplayLock lock(m_Lock);
  RX3_Renderer2D* r2d = renderer->Get2DRenderer();
  const u32 modes = RX3_Renderer2D::kFlagScreen | RX3_Renderer2D::kFlagWorld | RX3_Renderer2D::kFlagNear;
  u32 mask = m_GroupEnable;
  if (screenPass) {
    r2d->SetFlags((r2d->GetFlags() & ~modes) | RX3_Renderer2D::kFlagScreen);
  } else {
    r2d->SetFlags((r2d->GetFlags() & ~modes) | RX3_Renderer2D::kFlagWorld | (debug ? RX3_Renderer2D::kFlagNear : 0));
    // The two world passes share out the enabled groups: the debug pass takes the debug groups,
    // the other pass the rest, so no group is drawn by both.
    mask = debug ? mask & m_DebugGroups : mask & ~m_DebugGroups;
  }
  if (m_FontMaterial) {
    u32 width = 0, height = 0;
    RX3_GetMainViewportSize(&width, &height);
    SetScreenSize(static_cast<f32>(width), static_cast<f32>(height));
    const u32 viewport = renderer->GetCurrentViewportIndex();
    const mth::Matrix44& camera = renderer->GetDefaultView()->GetMatrix();
    // Goes from order 0 at depth 1 to order 255 at depth 0. Within one order the slot number
    // decides.
    for (u32 order = 0; order < 256; ++order) {
      const f32 depth = 1.0f - static_cast<f32>(order) / 255.0f;
      for (u32 i = 0; i < m_StringCapacity; ++i) {
        StringEntry& e = m_Strings[i];
        if (e.order != order || !Visible(e.flags, e.group, e.viewport, mask, viewport)) continue;
        // Strings without an anchor belong to the screen pass and anchored ones to the world pass,
        // so equal values mean the wrong pass.
        if (e.anchored == screenPass) continue;
        m_SizeFactor = 1.0f;
        if (screenPass) {
          // On the screen the position is a fraction of the viewport: 0.5 on a width of 1280 is
          // pixel 640.
          r2d->SetOrigin(e.position[0] * m_ScreenWidth, e.position[1] * m_ScreenHeight);
        } else {
          ObjectTransform t;
          if (!e.anchor || !e.anchor->GetTransform(t)) {
            // No object, or one that is gone: the identity transform.
            t.world.SetIdentity();
            t.rotation.SetIdentity();
            t.position = {0.0f, 0.0f, 0.0f};
            t.flags = 0;
          }
          mth::Matrix44 m;
          // Takes the directions from the camera, not from the object, so the text keeps facing
          // the viewer when the object turns.
          if (e.anchorMode & kAnchorFaceCamera) {
            const mth::Vector3 axis0 = camera.GetRow(0);
            m.FromSightAndUp({-axis0.x, -axis0.y, -axis0.z}, camera.GetRow(1));
            // The factor grows with the distance from the camera along its row 1: 50 units give 5.
            if (e.anchorMode & kAnchorScaleWithDistance)
              m_SizeFactor = 0.1f * mth::Dot(camera.GetRow(1), t.position - camera.GetRow(3));
          } else {
            t.ToMatrix(m);
          }
          const mth::Vector3 offset = {e.position[0], e.position[1], e.position[2]};
          mth::Vector3 position;
          if (e.anchorMode & kAnchorTransformPosition)
            t.TransformPoint(position, offset);
          else
            position = t.position + offset;
          for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c) m.m[r][c] = -m.m[r][c];
          // Row 3 gets the final position, whatever the transform had put there.
          m.SetRow(3, position, 1.0f);
          r2d->SetPlacementMatrix(m);
        }
        // LayoutString reads the same factor for its pen steps, so it has to be settled before the
        // layout.
        r2d->SetScale(m_SizeFactor);
        LayoutString(static_cast<s32>(i));
        FormatString(static_cast<s32>(i));
        EmitQuads(renderer, depth);
      }
    }
    // Segments know no size factor, so the one of the last string must not reach them.
    m_SizeFactor = 1.0f;
    r2d->SetScale(1.0f);
    if (screenPass) {
      for (u32 order = 0; order < 256; ++order) {
        const f32 depth = 1.0f - static_cast<f32>(order) / 255.0f;
        for (u32 i = 0; i < m_SegmentCapacity; ++i) {
          const SegmentEntry& s = m_Segments[i];
          if (s.order == order && Visible(s.flags, s.group, s.viewport, mask, viewport))
            DrawSegment(renderer, s, depth);
        }
      }
    }
  }
  // Takes back only the mode bits; other flags of the renderer stay as they were.
  r2d->SetFlags(r2d->GetFlags() & ~modes);
}
