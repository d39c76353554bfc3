// Right-to-left text fields: each line's cells are shaped (Arabic letters take the form
// their neighbours ask for, lam and alef join) and its left-to-right stretches reversed
// into a drawing copy that runs from the right edge leftwards. The logical cells stay as
// they are, so editing, selection and export never see the drawing order; positions map
// between the two through the copy's sources.
#include <algorithm>

#include "wisp/core/displayobject.h"
#include "wisp/runtime/arabic.h"
#include "wisp/text/fieldtextrenderer.h"
#include "wisp/text/textcells.h"
#include "wisp/text/textformats.h"

namespace Wisp {

void TextField::ShapeRightToLeft(Line& line) const {
  const std::vector<TextCell>& cells = line.cells;
  const u32 count = static_cast<u32>(cells.size());
  line.visual.clear();
  line.visualMap.clear();
  line.visual.reserve(count);
  line.visualMap.reserve(count);
  const ArabicShaper* shaper = ArabicShaper::Get();
  char16_t previous = 0;
  for (u32 i = 0; i < count; ++i) {
    TextCell cell = cells[i];
    VisualCell source{static_cast<s32>(i), 1, false};
    const char16_t code = cell.code;
    if (!shaper || (cell.flag & 1) || IsArabicDiacritic(code)) {
      line.visual.push_back(cell);
      line.visualMap.push_back(source);
      if (!IsArabicDiacritic(code)) previous = code;
      continue;
    }
    // The next letter skips one mark.
    u32 n = i + 1;
    if (n < count && IsArabicDiacritic(cells[n].code)) ++n;
    const char16_t next = n < count ? cells[n].code : 0;
    const char16_t afterNext = n + 1 < count ? cells[n + 1].code : 0;
    bool consumed = false;
    cell.code = shaper->Shape(previous, code, next, &consumed, afterNext);
    previous = code;
    if (consumed) {
      // The ligature shows lam and alef; a mark between them stays and stands for the alef.
      previous = next;
      if (n == i + 1) source.span = 2;
      line.visual.push_back(cell);
      line.visualMap.push_back(source);
      if (n > i + 1) {
        line.visual.push_back(cells[i + 1]);
        line.visualMap.push_back(VisualCell{static_cast<s32>(i + 1), 2, false});
      }
      i = n;
      continue;
    }
    line.visual.push_back(cell);
    line.visualMap.push_back(source);
  }
  ReorderRuns(line);
}

void TextField::ReorderRuns(Line& line) {
  std::vector<TextCell>& v = line.visual;
  const size_t count = v.size();
  size_t i = 0;
  while (i < count) {
    if (IsArabic(v[i].code) || IsNeutral(v[i].code)) {
      ++i;
      continue;
    }
    // A left-to-right stretch ends before an Arabic letter, a bracket, a sentence end, or a
    // neutral character (a space among them) that an Arabic letter follows.
    size_t end = i + 1;
    while (end < count) {
      const char16_t c = v[end].code;
      if (IsArabic(c) || IsBracket(c) || IsSentencePunctuation(c)) break;
      if (IsNeutral(c) && end + 1 < count && IsArabic(v[end + 1].code)) break;
      ++end;
    }
    size_t stop = end;
    if (end == count)
      while (stop > i + 1 && (v[stop - 1].code == 32 || v[stop - 1].code == 10)) --stop;
    std::reverse(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(stop));
    std::reverse(line.visualMap.begin() + static_cast<std::ptrdiff_t>(i),
                 line.visualMap.begin() + static_cast<std::ptrdiff_t>(stop));
    for (size_t k = i; k < stop; ++k) line.visualMap[k].reversed = true;
    i = end;
  }
}

bool TextField::VisualEdges(s32 index, bool raw, std::vector<s32>& edges, s32& right, s32& used) {
  LineLayout layout;
  if (!MeasureLine(index, layout)) return false;
  OpenPass();
  const std::vector<TextCell>& v = m_Lines[static_cast<size_t>(index)].visual;
  const s32 count = static_cast<s32>(v.size());
  s32 content = count;
  while (content > 1 && IsTrailingSpaceCode(v[static_cast<size_t>(content - 1)].code)) --content;
  edges.assign(static_cast<size_t>(count) + 1, 0);
  for (s32 j = 0; j < count; ++j) {
    const s32 pen = m_TextRect.xmin + edges[static_cast<size_t>(j)];
    edges[static_cast<size_t>(j) + 1] = AdvancePen(v.data(), j, j + 1, pen) - m_TextRect.xmin;
  }
  ClosePass();
  used = edges[static_cast<size_t>(content)];
  // The line starts at the right margin and runs leftwards; left alignment moves it to the
  // left margin, one twip short, centre alignment half way.
  const s32 start = std::max(0, m_Width - layout.rightMargin - layout.leftOffset);
  right = start;
  if (!raw) {
    const s32 edge = std::min(layout.leftMargin, start);
    const s32 free = start - used - edge;
    s32 move = 0;
    if (layout.para->align == 0) move = std::max(free - 1, 0);
    if (layout.para->align == 2) move = free / 2;
    if (move > 0) right -= move;
  }
  return true;
}

s32 TextField::GetCharXRightToLeft(s32 index, s32 offset, s32* lineEnd, bool raw) {
  std::vector<s32> edges;
  s32 right = 0, used = 0;
  if (!VisualEdges(index, raw, edges, right, used)) {
    if (lineEnd) *lineEnd = 0;
    return 0;
  }
  const std::vector<VisualCell>& map = m_Lines[static_cast<size_t>(index)].visualMap;
  // The caret sits on the leading edge of the cell at the offset (its left edge in a reversed
  // stretch); past the last cell, on the trailing edge of the cell before; else at the far
  // (left) end of the line.
  s32 x = right - edges.back();
  bool found = false;
  for (size_t j = 0; j < map.size() && !found; ++j) {
    if (offset < map[j].source || offset >= map[j].source + map[j].span) continue;
    x = right - edges[map[j].reversed ? j + 1 : j];
    found = true;
  }
  for (size_t j = 0; j < map.size() && !found; ++j) {
    if (offset != map[j].source + map[j].span) continue;
    x = right - edges[map[j].reversed ? j : j + 1];
    found = true;
  }
  if (lineEnd) *lineEnd = right - used;
  return x;
}

s32 TextField::HitTestRightToLeft(s32 index, s32 x, bool raw) {
  const auto& cells = m_Lines[static_cast<size_t>(index)].cells;
  s32 last = static_cast<s32>(cells.size());
  if (last > 0 && IsLineBreakCode(cells.back().code)) --last;
  std::vector<s32> edges;
  s32 right = 0, used = 0;
  if (!VisualEdges(index, raw, edges, right, used)) return 0;
  const Line& line = m_Lines[static_cast<size_t>(index)];
  for (size_t j = 0; j < line.visual.size(); ++j) {
    if (IsLineBreakCode(line.visual[j].code)) continue;
    const s32 left = right - edges[j + 1], rightEdge = right - edges[j];
    if (x < left) continue;
    // The first cell from the right whose left edge is at or left of x; its leading half
    // answers its own offset, the other half the offset after it.
    const VisualCell& cell = line.visualMap[j];
    const s32 middle = left + (rightEdge - left) / 2;
    const bool leading = cell.reversed ? x < middle : x >= middle;
    return std::min(leading ? cell.source : cell.source + cell.span, last);
  }
  return last;
}

const std::vector<TextCell>* TextField::DrawnCells(s32 index) {
  LineLayout layout;
  if (!MeasureLine(index, layout)) return nullptr;
  const Line& line = m_Lines[static_cast<size_t>(index)];
  return RightToLeft() ? &line.visual : &line.cells;
}

}  // namespace Wisp
