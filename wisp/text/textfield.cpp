// The text field's cells, lines and format tables: insertion, deletion, replacement,
// position mapping and plain text read-back. Lines end after a line-break cell; wrapping
// into further lines is the layout's work.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/security.h"
#include "wisp/render/rendercache.h"
#include "wisp/runtime/encodings.h"
#include "wisp/text/fieldtextrenderer.h"
#include "wisp/text/htmltext.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textrenderer.h"

namespace Wisp {

namespace {

// Codes 10 and 13 end a line here. 0x2028 and 0x2029 do so only once MakeCells has turned them
// into 10.
bool IsBreak(u16 code) { return code == 10 || code == 13; }

}  // namespace

// The field starts with one empty line, and SetCells, Clear and SetText also leave at least one,
// so code that takes m_Lines[0] or the last line needs no check for an empty list.
TextField::TextField(DisplayObject* object, const Rect& bounds)
    : m_Object(object), m_Bounds(bounds) {
  m_DefaultChar = std::make_unique<CharFormat>(nullptr);
  m_DefaultPara = std::make_unique<ParaFormat>();
  m_Lines.emplace_back();
}

// FreeRenderData has to run before the cache entry is deleted: it asks the entry whether it is
// cached, and an eviction releases the render data through that entry.
TextField::~TextField() {
  FreeRenderData();
  delete m_CacheEntry;
  // A destroyed field leaves the variable watch (the services are gone once the player
  // detached from the list).
  if (m_Watched && m_Object && m_Object->owner)
    if (PlayerServices* services = m_Object->owner->Services()) services->UnwatchTextField(this);
}

// The default formats are built before a context is known, so the context is handed to them here.
void TextField::BindContext(Context* context) {
  m_DefaultChar->BindContext(context);
  m_DefaultPara->tabStops.owner = context;
}

namespace {

// The index of a format equal to the given one in a field's table, else of a copy added to
// it (the table's room doubling up to its limit); -1 when the table is full.
// Without search the copy is added at once (the caller searched).
template <class Format>
s32 FindOrAddFormat(std::vector<std::unique_ptr<Format>>& table, const Format& format, s32 limit, bool search = true) {
  const s32 count = static_cast<s32>(table.size());
  for (s32 i = 0; search && i < count; ++i) {
    if (table[static_cast<size_t>(i)]->Equals(format)) return i;
  }
  // The limit is tested after the search, so a full table still finds formats it already holds.
  if (count >= limit) return -1;
  if (table.size() == table.capacity()) {
    // Room goes 1, 2, 4 and so on, capped at the limit: with a limit of 100, a full table of 64
    // grows to 100 and not 128.
    const size_t grown = std::max<size_t>(1, table.capacity() * 2);
    table.reserve(std::min<size_t>(grown, static_cast<size_t>(limit)));
  }
  table.push_back(std::make_unique<Format>(format));
  return count;
}

}  // namespace

// Maps a format's hash to its index in m_CharFormats. Different formats may share a hash, so a
// match is settled by Equals.
struct TextField::CharFormatIndex {
  std::unordered_multimap<u64, s32> byHash;
};

// The index holds hashes and positions of the table as it was, so it has to be dropped when table
// entries are changed, moved or removed in another way. The next FindOrAddCharFormat builds it
// again.
void TextField::DropCharFormatIndex() { m_CharIndex.reset(); }

s32 TextField::FindOrAddCharFormat(const CharFormat& format) {
  if (!m_CharIndex) {
    m_CharIndex = std::make_unique<CharFormatIndex>();
    for (s32 i = 0; i < CharFormatCount(); ++i)
      m_CharIndex->byHash.emplace(m_CharFormats[static_cast<size_t>(i)]->Hash(), i);
  }
  // The first equal format of the table, as a search from its start finds it.
  const u64 hash = format.Hash();
  // Entries with one hash come in no useful order, so all of them are looked at and the lowest
  // equal index is kept.
  s32 found = -1;
  auto [begin, end] = m_CharIndex->byHash.equal_range(hash);
  for (auto it = begin; it != end; ++it)
    if ((found < 0 || it->second < found) && m_CharFormats[static_cast<size_t>(it->second)]->Equals(format))
      found = it->second;
  if (found >= 0) return found;
  // The lookup has just failed, so the table is not searched a second time. A full table gives -1,
  // and the index is then left as it was.
  const s32 added = CharFormatCount() < kMaxCharFormats ? FindOrAddFormat(m_CharFormats, format, kMaxCharFormats, false) : -1;
  if (added >= 0) m_CharIndex->byHash.emplace(hash, added);
  return added;
}

// Compares the formats one by one, without a hash index. MakeCells narrows the result to 8 bits
// for a cell, so the table limit must not exceed 256.
s32 TextField::FindOrAddParaFormat(const ParaFormat& format) {
  return FindOrAddFormat(m_ParaFormats, format, kMaxParaFormats);
}

// The table owns each format through its own pointer, so the returned address stays good when the
// table grows. An index outside the table, such as the -1 of a full table, gives null.
const CharFormat* TextField::GetCharFormat(s32 index) const {
  return index >= 0 && index < CharFormatCount() ? m_CharFormats[static_cast<size_t>(index)].get() : nullptr;
}

const ParaFormat* TextField::GetParaFormat(s32 index) const {
  return index >= 0 && index < ParaFormatCount() ? m_ParaFormats[static_cast<size_t>(index)].get() : nullptr;
}

void TextField::PositionToLine(s32 position, s32& line, s32& offset) const {
  line = 0;
  offset = 0;
  if (m_Length == 0) return;
  s32 start = 0;
  const s32 last = LineCount() - 1;
  for (s32 i = 0; i <= last; ++i) {
    const s32 size = static_cast<s32>(m_Lines[static_cast<size_t>(i)].cells.size());
    // The strict comparison gives a position on a line boundary to the following line, and passes
    // over lines without cells.
    if (start + size > position) {
      line = i;
      offset = std::max(0, position - start);
      return;
    }
    start += size;
  }
  // At or beyond the end: the last line holding cells, or the line after one ending in a break.
  s32 i = last;
  while (i > 0 && m_Lines[static_cast<size_t>(i)].cells.empty()) --i;
  const auto& cells = m_Lines[static_cast<size_t>(i)].cells;
  if (!cells.empty() && IsBreak(cells.back().code)) {
    line = i + 1;
    offset = 0;
  } else {
    line = i;
    offset = static_cast<s32>(cells.size());
  }
}

// The way back from a line and offset to a position. The offset stops before the line's break: in
// "ab" plus break, offset 9 gives 2, so the result does not slip onto the next line. A line
// outside the text gives 0.
s32 TextField::LinePosition(s32 line, s32 offset) const {
  if (line < 0 || line >= LineCount()) return 0;
  s32 start = 0;
  for (s32 i = 0; i < line; ++i) start += static_cast<s32>(m_Lines[static_cast<size_t>(i)].cells.size());
  const auto& cells = m_Lines[static_cast<size_t>(line)].cells;
  s32 size = static_cast<s32>(cells.size());
  if (size > 0 && IsBreak(cells.back().code)) --size;
  return start + std::clamp(offset, 0, size);
}

// Walks the lines, taking each line's size off the position until it falls inside one. On failure
// the caller's cell is left untouched.
bool TextField::GetCellAt(s32 position, TextCell& cell) const {
  if (position < 0 || position >= m_Length) return false;
  for (const Line& line : m_Lines) {
    const s32 size = static_cast<s32>(line.cells.size());
    if (position < size) {
      cell = line.cells[static_cast<size_t>(position)];
      return true;
    }
    position -= size;
  }
  return false;
}

// A position outside the text gives 0.
u16 TextField::GetCharAt(s32 position) const {
  TextCell cell{};
  return GetCellAt(position, cell) ? cell.code : 0;
}

s32 TextField::GetLineLength(s32 line) const {
  // Line -1 stands for the line with the caret. The length counts the line's break cell too, and a
  // line outside the text gives -1.
  if (line == -1) {
    s32 offset = 0;
    PositionToLine(m_Caret, line, offset);
  }
  if (line < 0 || line >= LineCount()) return -1;
  return static_cast<s32>(m_Lines[static_cast<size_t>(line)].cells.size());
}

namespace {

// The cells of the lines in order, and the lines again from such cells (each line ending
// after a line break, with a last line that may be empty).
std::vector<TextCell> Flatten(const std::vector<std::vector<TextCell>>& lines) {
  std::vector<TextCell> all;
  for (const auto& line : lines) all.insert(all.end(), line.begin(), line.end());
  return all;
}

}  // namespace

// Moves the cells out and leaves the lines empty while m_Length keeps its old value. The caller
// must put cells back with SetCells before anything reads the lines again; ReplaceText relies on
// the old length in between.
std::vector<TextCell> TextField::TakeCells() {
  std::vector<std::vector<TextCell>> lines;
  for (Line& line : m_Lines) lines.push_back(std::move(line.cells));
  return Flatten(lines);
}

// Rebuilds the lines from breaks alone, so earlier wrapping is lost until the next layout. "a",
// break, "b" gives two lines; "a", break gives a line and an empty one after it. Caret and anchor
// are not touched: callers bring them into range before SyncText.
void TextField::SetCells(const std::vector<TextCell>& all) {
  m_Lines.clear();
  m_Lines.emplace_back();
  for (const TextCell& cell : all) {
    m_Lines.back().cells.push_back(cell);
    if (IsBreak(cell.code)) m_Lines.emplace_back();
  }
  m_Length = static_cast<s32>(all.size());
}

// The last step of an edit, run once cells, length, caret and anchor are set: it derives m_Text
// from the cells, then has layout and scroll follow.
void TextField::SyncText() {
  m_Text = GetPlainText(0, -1, nullptr);
  // The new cells are wrapped again; the scrolls stay inside the shorter or longer text.
  if (m_Flags & kFlagWordWrap) Relayout(0);
  if (m_Scroll) SetScroll(m_Scroll);
  SetHScroll(m_HScroll);
  MarkLayout();
  if (m_Object) ++m_Object->invalidations;
}

// New text takes the formats of the cell before the caret, or of the first cell when the caret is
// at 0. An empty field, or an HTML field unless usePreceding is set, takes the defaults. Either
// index can be -1 when its table is full.
void TextField::GetInsertFormats(bool usePreceding, s32& charFormat, s32& paraFormat) {
  TextCell cell{};
  if (m_Length > 0 && (!m_Html || usePreceding) && GetCellAt(std::max(0, m_Caret - 1), cell)) {
    charFormat = cell.charFormat;
    paraFormat = cell.paraFormat;
    return;
  }
  charFormat = FindOrAddCharFormat(*m_DefaultChar);
  paraFormat = FindOrAddParaFormat(*m_DefaultPara);
}

void TextField::MakeCells(const u16* text, s32 count, s32 charFormat, s32 paraFormat, bool filter, bool image,
                          std::vector<TextCell>& out) const {
  const bool multiline = (m_Flags & kFlagMultiline) != 0;
  const bool outlines = (m_Flags & kFlagUseOutlines) != 0;
  for (s32 i = 0; i < count; ++i) {
    u16 code = text[i];
    const bool lineBreak = code == 10 || code == 13 || code == 0x2028 || code == 0x2029;
    if (outlines) {
      if (lineBreak) {
        if (filter && !multiline && !HasGlyph(' ')) continue;
      } else if (!HasGlyph(code)) {
        if (filter) {
          // A letter without a glyph is kept when its other case has one: flipping bit 0x20 turns
          // 'A' (0x41) into 'a' (0x61). The cell still stores the letter as given. Without the
          // filter, codes lacking a glyph are kept as well.
          const bool letter = (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
          if (!letter || !HasGlyph(static_cast<u16>(code ^ 0x20))) continue;
        }
      }
    } else {
      if (code == 0xA0) code = ' ';
      // This has to come before the single-line test below, so that a 0x2028 in a filtered
      // single-line field becomes 10 and then a space.
      if (code == 0x2028 || code == 0x2029) code = 10;
      if (filter && !multiline && (code == 10 || code == 13)) code = ' ';
    }
    out.push_back(TextCell{code, static_cast<u8>(image ? 1 : 0), static_cast<u8>(paraFormat),
                           static_cast<u16>(charFormat)});
  }
}

// Inserts at the caret and returns how many cells went in, which may be fewer than count. A
// negative m_MaxChars refuses all insertion. A result of 0 does not mean nothing changed, since
// the selection may already have been deleted.
s32 TextField::InsertText(const u16* text, s32 count, s32 charFormat, bool filter, bool image) {
  if (!text || count < 0 || m_MaxChars < 0 || charFormat < 0) return 0;
  // Done first because it changes both the length, from which the room is worked out, and the
  // caret, where the cells go.
  DeleteSelection();
  const s32 paraFormat = FindOrAddParaFormat(*m_DefaultPara);
  if (paraFormat < 0) return 0;
  std::vector<TextCell> cells;
  MakeCells(text, count, charFormat, paraFormat, filter, image, cells);
  // The maximum length holds for every way text comes in.
  s32 room = std::numeric_limits<s32>::max() - m_Length;
  // With a maximum of 10 and 8 cells present, 5 new cells are cut to the first 2. A maximum of 0
  // leaves the range of s32 as the limit.
  if (m_MaxChars > 0) room = std::max(0, m_MaxChars - m_Length);
  if (static_cast<s64>(cells.size()) > room) cells.resize(static_cast<size_t>(room));
  if (cells.empty()) return 0;
  std::vector<TextCell> all = TakeCells();
  const s32 at = std::clamp(m_Caret, 0, static_cast<s32>(all.size()));
  all.insert(all.begin() + at, cells.begin(), cells.end());
  SetCells(all);
  const s32 inserted = static_cast<s32>(cells.size());
  m_Caret = m_Anchor = at + inserted;
  SyncText();
  return inserted;
}

s32 TextField::InsertUtf8(const char* text, bool usePreceding, bool filter) {
  if (!text) return 0;
  std::vector<u16> units;
  const u8* p = reinterpret_cast<const u8*>(text);
  while (*p) {
    char16_t unit = 0;
    const u32 used = DecodeUtf8Char(p, unit);
    units.push_back(static_cast<u16>(unit));
    // Steps over the bytes used but stops at the terminator, so a sequence cut short at the end of
    // the text does not carry the pointer past it.
    for (u32 i = 0; i < used && *p; ++i) ++p;
  }
  s32 charFormat = -1, paraFormat = -1;
  // The formats are chosen while the selection still exists, since InsertText deletes it
  // afterwards; they come from the cell before the caret as it stands now.
  GetInsertFormats(usePreceding, charFormat, paraFormat);
  return InsertText(units.data(), static_cast<s32>(units.size()), charFormat, filter, false);
}

// Deletes from up to, but not including, to, with both brought into the text first. Caret and
// anchor are merely kept within the new length; a caller that wants them at the gap sets them
// itself, as DeleteSelection does.
void TextField::DeleteRange(s32 from, s32 to) {
  from = std::max(0, from);
  to = std::min(to, m_Length);
  if (m_Length == 0 || from >= to) return;
  // Runs while the cells are still in the lines, before TakeCells empties them.
  RemoveImagesInRange(from, to);
  std::vector<TextCell> all = TakeCells();
  all.erase(all.begin() + from, all.begin() + to);
  SetCells(all);
  m_Caret = std::clamp(m_Caret, 0, m_Length);
  m_Anchor = std::clamp(m_Anchor, 0, m_Length);
  SyncText();
}

bool TextField::DeleteSelection() {
  const s32 from = std::min(m_Anchor, m_Caret), to = std::max(m_Anchor, m_Caret);
  if (from >= to) return false;
  DeleteRange(from, to);
  // With anchor 2 and caret 5 in 10 cells, DeleteRange leaves 7 cells and the caret at 5; both
  // ends are moved to 2 here.
  m_Anchor = m_Caret = std::min(from, m_Length);
  return true;
}

void TextField::ReplaceText(s32 from, s32 to, const u16* text, s32 count) {
  if (!text || count < 0 || m_MaxChars < 0) return;
  from = std::clamp(from, 0, m_Length);
  to = std::clamp(to, 0, m_Length);
  if (from > to) std::swap(from, to);
  std::vector<TextCell> all = TakeCells();
  // At equal length only the codes change, so each cell keeps its own formats and flag. SetCells
  // still splits the lines anew, as a break may have come or gone.
  if (to - from == count) {
    for (s32 i = 0; i < count; ++i) all[static_cast<size_t>(from + i)].code = text[i];
  } else {
    s32 charFormat = -1, paraFormat = -1;
    TextCell cell{};
    if (m_Length == 0) {
      charFormat = FindOrAddCharFormat(*m_DefaultChar);
      paraFormat = FindOrAddParaFormat(*m_DefaultPara);
    } else {
      // Replacing part of the text takes the formats of the first replaced cell. An empty range or
      // the whole text takes those of the cell before the caret.
      cell = all[static_cast<size_t>(from < to && to - from < m_Length ? from : std::max(0, m_Caret - 1))];
      charFormat = cell.charFormat;
      paraFormat = cell.paraFormat;
    }
    if (charFormat >= 0 && paraFormat >= 0) {
      // The replaced cells free their room first: with a maximum of 10, 9 cells present and 3
      // replaced, up to 4 may come in.
      if (m_MaxChars > 0) count = std::min(count, std::max(0, m_MaxChars - (m_Length - (to - from))));
      std::vector<TextCell> cells;
      cells.reserve(static_cast<size_t>(count));
      for (s32 i = 0; i < count; ++i) {
        cells.push_back(TextCell{text[i], 0, static_cast<u8>(paraFormat), static_cast<u16>(charFormat)});
      }
      all.erase(all.begin() + from, all.begin() + to);
      all.insert(all.begin() + from, cells.begin(), cells.end());
    }
  }
  // Needed even when the format tables were full and nothing was replaced, because TakeCells has
  // emptied the lines.
  SetCells(all);
  m_Caret = std::clamp(m_Caret, 0, m_Length);
  m_Anchor = std::clamp(m_Anchor, 0, m_Length);
  SyncText();
}

// The range counts cells, not bytes of UTF-8.
void TextField::ReplaceTextUtf8(s32 from, s32 to, const char* text) {
  if (!text) return;
  std::vector<u16> units;
  const u8* p = reinterpret_cast<const u8*>(text);
  while (*p) {
    char16_t unit = 0;
    const u32 used = DecodeUtf8Char(p, unit);
    units.push_back(static_cast<u16>(unit));
    for (u32 i = 0; i < used && *p; ++i) ++p;
  }
  ReplaceText(from, to, units.data(), static_cast<s32>(units.size()));
}

void TextField::Clear() {
  m_Lines.resize(1);
  m_Lines[0].cells.clear();
  m_Length = m_Caret = m_Anchor = 0;
  SyncText();
}

// Positions count every cell, including 13, which gives no output, so a 13 and 10 pair reads back
// as one break. A negative or too large end means the end of the text, and a null lineBreak means
// "\n".
std::string TextField::GetPlainText(s32 from, s32 to, const char* lineBreak) const {
  if (to < 0 || to > m_Length) to = m_Length;
  from = std::max(0, from);
  std::string out;
  s32 position = 0;
  for (const Line& line : m_Lines) {
    for (const TextCell& cell : line.cells) {
      if (position >= from && position < to) {
        if (cell.code == 10) {
          out += lineBreak ? lineBreak : "\n";
        } else if (cell.code != 13) {
          u8 bytes[4];
          const u32 n = EncodeUtf8Char(static_cast<char16_t>(cell.code), bytes, bytes + sizeof bytes);
          out.append(reinterpret_cast<const char*>(bytes), n);
        }
      }
      ++position;
    }
  }
  return out;
}

void TextField::SetText(const char* text) {
  // An HTML field (or one with a style sheet) reads its text as HTML.
  if (m_Html || StyleSheetObject()) {
    SetHtmlText(text, true);
    return;
  }
  m_Lines.resize(1);
  m_Lines[0].cells.clear();
  m_Length = m_Caret = m_Anchor = 0;
  const s32 saved = m_MaxChars;
  InsertUtf8(text ? text : "", false, false);
  m_MaxChars = saved;
  // The text is kept as given, not as the cells read back, where 13 is left out and a no-break
  // space may have become a space. SyncFromVariable can then see that a variable holding the same
  // string is no change.
  m_Text = text ? text : "";
  // Under a maximum length the cells may hold less than was given, so the text is read back from
  // them.
  if (m_MaxChars > 0) m_Text = GetPlainText(0, -1, nullptr);
  // An empty text inserts no cells, and InsertText then returns before SyncText, so the layout is
  // marked here as well.
  MarkLayout();
  if (m_Object) ++m_Object->invalidations;
}

}  // namespace Wisp

namespace Wisp {

// Reads a packed record with one moving offset. Optional parts are present according to the flag
// word, so the order of reads is fixed and each part must be stepped over in full. Data that ends
// early stops the reading, keeps what was read and still settles the default font.
void TextField::InitFromDefinition(const u8* data, u32 length) {
  m_Flags = 0;
  m_MaxChars = 0;
  m_FontId = 0;
  m_Variable.clear();
  m_InitialText.clear();
  // No font named: the default face at 12 points, opaque black until a colour is read.
  u32 colour = 0xFF000000u;
  u32 at = 0;
  // Written as a subtraction so that a large size cannot wrap round: at 5 of 6 bytes, a size of 2
  // fails because only 1 is left.
  auto fits = [&](u32 size) { return at <= length && length - at >= size; };
  // Low byte first: 0x34, 0x12 gives 0x1234. It checks no bounds, so fits must have passed for
  // these bytes.
  auto u16At = [&](u32 offset) { return static_cast<u16>(data[offset] | (data[offset + 1] << 8)); };
  // Reads up to a zero byte and moves past it. Without one in the remaining data it fails and
  // leaves both the offset and the output as they were.
  auto text = [&](std::string& out) {
    const void* end = at < length ? std::memchr(data + at, 0, length - at) : nullptr;
    if (!end) return false;
    const u8* stop = static_cast<const u8*>(end);
    out.assign(reinterpret_cast<const char*>(data + at), static_cast<size_t>(stop - (data + at)));
    at = static_cast<u32>(stop - data) + 1;
    return true;
  };
  auto finish = [&]() {
    // The size is in twentieths of a point, 240 for 12 points. The lambda takes the colour as it
    // stands when called, so a colour already read is kept.
    if (m_FontId == 0) m_DefaultChar->Reset("Times New Roman", 240, 0, colour);
  };
  if (!data || !fits(2)) return finish();
  const u16 stored = u16At(0);
  m_Flags = stored;
  at = 2;
  m_Html = (m_Flags & 0x0200) != 0;
  m_ReadOnly = (m_Flags & 0x0008) != 0;
  if (m_Flags & kFlagBorder) m_Flags |= kFlagBackground;
  if (m_Flags & kFlagAutoSize) m_AutoSize = 1;
  const bool hasFont = (m_Flags & 0x0001) != 0;
  if (hasFont) {
    if (!fits(2)) return finish();
    m_FontId = u16At(at);
    at += 2;
  }
  std::string skipped;
  if ((stored & 0x8000) && !text(skipped)) return finish();  // font class name
  // The size follows both the font id and the class name, which is why the font flag is tested a
  // second time here.
  if (hasFont) {
    if (!fits(2)) return finish();
    m_DefaultChar->SetSize(u16At(at));
    at += 2;
  }
  if (m_Flags & 0x0004) {
    if (!fits(4)) return finish();
    // The lowest byte is red and the highest alpha: FF 00 00 FF gives 0xFF0000FF, opaque red.
    colour = u32(data[at]) | u32(data[at + 1]) << 8 | u32(data[at + 2]) << 16 | u32(data[at + 3]) << 24;
    m_DefaultChar->SetColour(colour);
    at += 4;
  } else {
    m_DefaultChar->SetColour(colour);
  }
  if (m_Flags & 0x0002) {
    if (!fits(2)) return finish();
    m_MaxChars = u16At(at);
    at += 2;
  }
  if (m_Flags & 0x2000) {
    if (!fits(9)) return finish();
    m_DefaultPara->align = data[at];
    m_DefaultPara->leftMargin = u16At(at + 1);
    m_DefaultPara->rightMargin = u16At(at + 3);
    m_DefaultPara->indent = u16At(at + 5);
    // The only signed value of the block: 0xFFEC is read as -20.
    m_DefaultPara->leading = static_cast<s16>(u16At(at + 7));
    at += 9;
  }
  finish();
  if (!text(m_Variable)) return;
  BindVariable();
  // Goes through SetText after m_Html has been set above, so the initial text of an HTML field is
  // read as HTML.
  if ((m_Flags & 0x0080) && text(m_InitialText)) SetText(m_InitialText.c_str());
}

namespace {

// A field's variable is named from the clip it sits in.
MovieClip* VariableClipOf(const DisplayObject* node) {
  MovieClip* own = node->parent ? node->parent->OwnClip() : nullptr;
  return own ? own : node->clip;
}

}  // namespace

void TextField::SetVariable(const char* name) {
  m_Variable = name ? name : "";
  // With -1 the next SyncFromVariable cannot take the new variable for unchanged because of the
  // old one's stamp.
  m_VariableStamp = -1;
  BindVariable();
}

// Leaves the old watch before asking for a new one. The field is synchronised here only if it was
// watched before; a first binding leaves its text alone.
void TextField::BindVariable() {
  PlayerServices* services = m_Object && m_Object->owner ? m_Object->owner->Services() : nullptr;
  const bool wasBound = m_Watched;
  if (m_Watched && services) services->UnwatchTextField(this);
  m_Watched = false;
  if (!m_Variable.empty() && m_Object && services)
    m_Watched = services->WatchTextField(VariableClipOf(m_Object), m_Variable.c_str(), this);
  if (wasBound) SyncFromVariable(services);
}

// The answer -1 means there is no stamp to compare, and SyncFromVariable then goes by the text
// itself.
s32 TextField::GetVariableStamp(PlayerServices* services) const {
  if (!services || !m_Object || m_Variable.empty()) return -1;
  return services->VariableStamp(VariableClipOf(m_Object), m_Variable.c_str());
}

bool TextField::WriteVariable(PlayerServices* services) const {
  // An HTML field's variable holds its HTML.
  return services && m_Object && !m_Variable.empty() &&
         services->WriteVariable(VariableClipOf(m_Object), m_Variable.c_str(),
                                 m_Html || StyleSheetObject() ? GetText().c_str() : m_Text.c_str());
}

ScriptObject* TextField::ScopeObject() const {
  return m_Object && m_Object->clip ? m_Object->clip->GetScriptObject() : nullptr;
}

// A variable that can be read sets the field's text. Otherwise the initial text, if there is one,
// fills the field and is written to the variable.
void TextField::SyncFromVariable(PlayerServices* services) {
  if (!services || !m_Object) return;
  // The variable is read and written under the field's clip's scope.
  ScriptObject* scope = ScopeObject();
  // Held to the end of the function, so it also covers the SetText and WriteVariable calls below.
  ScopeGuard guard(SecurityHostOf(scope), scope);
  bool read = false;
  if (!m_Variable.empty()) {
    std::string text;
    read = services->ReadVariable(VariableClipOf(m_Object), m_Variable.c_str(), text);
    const s32 stamp = GetVariableStamp(services);
    // The same stamp as last time means no new write to take in, so the field's own edits are
    // kept.
    if (stamp != -1 && stamp == m_VariableStamp) return;
    m_VariableStamp = stamp;
    // Text equal to the field's leaves its selection and scroll as they are.
    if (read && text != m_Text) SetText(text.c_str());
  }
  if (read || m_InitialText.empty()) return;
  SetText(m_InitialText.c_str());
  if (!m_Variable.empty()) {
    WriteVariable(services);
    // The write is the field's own: it is not taken in again as a change.
    m_VariableStamp = GetVariableStamp(services);
  } else if (m_Object->name) {
    // A named field without a variable takes its initial text once; clearing it makes later calls
    // return early.
    m_InitialText.clear();
  }
}

}  // namespace Wisp
