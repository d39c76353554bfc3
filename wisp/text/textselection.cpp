// Text field selection, scrolling and pointer handling: the selection and scrolls clamped
// to the text, the caret kept in view, points mapped to positions, presses, drags, double
// clicks and drag scrolling, links opened through the player's URL requests, and the scroll
// values reported when they change.
#include <algorithm>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textimage.h"
#include "wisp/text/textrenderer.h"

namespace Wisp {

namespace {

constexpr s32 kDoubleClickMs = 250;
constexpr s32 kDragScrollMs = 100;
// Keeps the horizontal step from reaching zero in a field under 4 twips wide, because
// ScrollToCaret divides by it; the floor takes effect below a width of 64.
constexpr s32 kMinScrollStep = 16;
constexpr s32 kOnScrollerEvent = 20;

// Clock differences taken modulo 2^31.
s32 Elapsed(s32 now, s32 then) { return static_cast<s32>((static_cast<u32>(now) - static_cast<u32>(then)) & 0x7FFFFFFFu); }

}  // namespace

// Both ends are clamped to 0..m_Length but not ordered, so the anchor may lie after the caret. An
// unchanged selection returns before any scrolling, so setting the same caret again does not bring
// it back into view.
void TextField::SetSelection(s32 anchor, s32 caret, bool noScroll) {
  anchor = std::clamp(anchor, 0, m_Length);
  caret = std::clamp(caret, 0, m_Length);
  if (anchor == m_Anchor && caret == m_Caret) return;
  m_Anchor = anchor;
  m_Caret = caret;
  if (!noScroll) ScrollToCaret();
}

void TextField::SetScroll(s32 line) {
  // Zero is valid whatever the maximum, so the top is set without asking for GetMaxScroll.
  if (line == 0) {
    m_Scroll = 0;
    return;
  }
  m_Scroll = std::clamp(line, 0, GetMaxScroll());
}

void TextField::ScrollBy(s32 lines) {
  // Summed in 64 bits so that a very large line count is clamped instead of overflowing.
  const s64 wanted = s64(m_Scroll) + lines;
  m_Scroll = static_cast<s32>(std::clamp<s64>(wanted, 0, GetMaxScroll()));
}

void TextField::SetHScroll(s32 twips) {
  // Fields that wrap or cannot be selected stay at offset 0 unless kFlagScriptHScroll lifts that.
  const bool fixed = (m_Flags & (kFlagWordWrap | kFlagNotSelectable)) && !(m_Flags & kFlagScriptHScroll);
  if (twips == 0 || fixed) {
    m_HScroll = 0;
    return;
  }
  m_HScroll = std::clamp(twips, 0, GetMaxHScroll());
}

void TextField::ScrollToCaret() {
  s32 line = 0, offset = 0;
  PositionToLine(m_Caret, line, offset);
  if (line < LineCount()) {
    if (line < m_Scroll) {
      SetScroll(line);
    } else {
      const s32 visible = GetVisibleLineCount();
      if (line >= m_Scroll + visible) SetScroll(line - visible + 1);
    }
  }
  if (m_Flags & kFlagWordWrap) return;
  const s32 x = GetCharX(std::min(line, LineCount() - 1), offset) - m_HScroll;
  const s32 step = std::max(m_Width / 4, kMinScrollStep);
  if (m_DefaultPara->align != 1 && x >= m_Width - 4) {
    // Moves by whole steps, rounded up, until the caret is at least 4 twips inside the right edge.
    // With width 400 and step 100, x = 450 gives 153 / 100 = 1 step and x = 500 gives 203 / 100 =
    // 2. SetHScroll still limits the result.
    SetHScroll(step * ((step + x - m_Width + 3) / step) + m_HScroll);
  } else if (x < 0) {
    // The same rounding to the left: with step 100, x = -150 gives 249 / 100 = 2 steps, which
    // leaves the caret at 50.
    SetHScroll(m_HScroll - step * ((step - x - 1) / step));
  }
}

void TextField::PointToPosition(s32 x, s32 y, s32& line, s32& offset) {
  line = offset = 0;
  if (LineCount() == 0 || m_TextRect.IsEmpty()) return;
  // Points outside the text rectangle are pulled to its edge, so a drag beyond the field still
  // yields a position.
  x = std::clamp(x - m_TextRect.xmin, 0, std::max(0, m_Width));
  y = std::clamp(y - m_TextRect.ymin, 0, std::max(0, m_Height));
  s32 top = 0;
  line = std::clamp(m_Scroll, 0, LineCount() - 1);
  for (; line < LineCount() - 1; ++line) {
    const LineMetrics m = GetLineMetrics(line);
    if (y < top + m.height || top + m.height >= m_Height) break;
    top += m.height;
  }
  const s32 wanted = x + m_HScroll;
  offset = HitTestLine(line, wanted);
  const s32 count = GetLineLength(line);
  if (offset > 0 && offset < count && !RightToLeft()) {  // right to left: the hit test takes the halves
    const s32 before = GetCharX(line, offset - 1);
    const s32 at = GetCharX(line, offset);
    // A point left of the midpoint between the two character positions belongs to the earlier
    // offset: with positions 100 and 220, 150 steps back and 170 does not.
    if (wanted < (before + at) / 2) --offset;
  }
}

void TextField::OnPointer(s32 x, s32 y, u32 kind, s32 now) {
  if (kind == kIgnored) return;
  // Links are handled before the selectable check, so they also open in fields that cannot be
  // selected.
  if (kind == kRelease) {
    std::string target;
    if (const char* url = LinkAt(x, y, target)) {
      const std::string link = url;
      OpenLink(link.c_str(), target.empty() ? nullptr : target.c_str());
    }
    // A release on an image selects nothing unless a selection is being made.
    if (Images() && !m_Selecting && ImageAt(x, y)) {
      NotifyScroll();
      return;
    }
  }
  if (m_Flags & kFlagNotSelectable) {
    NotifyScroll();
    return;
  }
  if (kind != kRelease && kind != kDragStep) {
    if (m_Object && m_Clicked && x == m_PointerX && y == m_PointerY && Elapsed(now, m_LastClick) < kDoubleClickMs)
      kind = kDoubleClick;
    m_LastClick = now;
    m_Clicked = true;
  }
  if (kind == kDoubleClick) {
    // The word around the caret: up to the first boundary (kept unless a blank or hyphen),
    // back to the position after the previous one.
    s32 end = m_Caret;
    while (end < m_Length && !IsWordBoundary(end)) ++end;
    // If the comma of "foo, bar" counts as a boundary, a caret at 1 stops at 3 and selects 0 to 4,
    // comma included; a space there would end the selection at 3.
    if (end < m_Length) {
      const u16 code = GetCharAt(end);
      if (code != ' ' && code != '-') ++end;
    } else {
      end = m_Length;
    }
    s32 start = std::min(m_Caret, m_Length);
    while (start > 0 && !IsWordBoundary(start - 1)) --start;
    const s32 anchor = std::clamp(start, 0, m_Length), caret = std::clamp(end, 0, m_Length);
    if (anchor != m_Anchor || caret != m_Caret) {
      m_Anchor = anchor;
      m_Caret = caret;
      ScrollToCaret();
    }
    // With this cleared, the release that follows takes the early return below instead of moving
    // the caret to the pointer.
    m_Selecting = false;
    NotifyScroll();
    return;
  }
  if (kind == kMove && !m_Selecting) {
    NotifyScroll();
    return;
  }
  m_ClickInProgress = kind != kRelease;
  // DragScroll replays this position while the pointer rests outside the field.
  m_PointerX = x;
  m_PointerY = y;
  s32 line = 0, offset = 0;
  PointToPosition(x, y, line, offset);
  const s32 position = LinePosition(line, offset);
  // While selecting, the anchor stays and only the caret follows the pointer, the release
  // included; a new selection starts with both at the same position.
  s32 anchor = m_Anchor;
  if (m_Selecting) {
    if (kind == kRelease) m_Selecting = false;
  } else if (kind == kRelease) {
    // A release after a double click (or without a press) keeps the selection.
    NotifyScroll();
    return;
  } else {
    anchor = position;
    m_Selecting = true;
  }
  SetSelection(anchor, position);
  NotifyScroll();
}

void TextField::DragScroll(s32 now) {
  if ((m_Flags & kFlagNotSelectable) || !m_Selecting || m_TextRect.IsEmpty()) return;
  const bool inside = m_PointerX >= m_TextRect.xmin && m_PointerX <= m_TextRect.xmax &&
                      m_PointerY >= m_TextRect.ymin && m_PointerY <= m_TextRect.ymax;
  if (inside || Elapsed(now, m_LastDragScroll) < kDragScrollMs) return;
  m_LastDragScroll = now;
  bool scrolled = false;
  if (m_PointerY < m_TextRect.ymin && m_Caret > 0 && m_Scroll > 0) {
    SetScroll(m_Scroll - 1);
    scrolled = true;
  } else if (m_PointerY > m_TextRect.ymax && m_Caret < m_Length && m_Scroll < GetMaxScroll()) {
    SetScroll(m_Scroll + 1);
    scrolled = true;
  }
  // Sideways scrolling is tried only when no line was scrolled, so one call moves along one axis.
  if (!scrolled && !(m_Flags & kFlagWordWrap)) {
    const s32 step = std::max(m_Width / 4, kMinScrollStep);
    s32 line = 0, offset = 0;
    PositionToLine(m_Caret, line, offset);
    const s32 length = GetLineLength(line);
    if (m_PointerX > m_TextRect.xmax && offset < length) {
      s32 lineEnd = 0;
      GetCharX(line, 0, &lineEnd);
      const s32 limit = std::max(0, lineEnd - step);
      // With step 500 and a line end at 3200 the limit is 2700, so an offset of 2400 rises by only
      // 300. An offset already past the limit is left alone.
      const s32 raised = std::min(m_HScroll + step, limit);
      if (raised > m_HScroll) {
        m_HScroll = raised;
        scrolled = true;
      }
    } else if (m_PointerX < m_TextRect.xmin && offset > 0 && m_HScroll > 0) {
      m_HScroll = std::max(0, m_HScroll - step);
      scrolled = true;
    }
  }
  if (!scrolled) return;
  // Replaying the pointer extends the selection over the newly shown text; kDragStep keeps it out
  // of the double-click timing.
  OnPointer(m_PointerX, m_PointerY, kDragStep, now);
}

const char* TextField::LinkAt(s32 x, s32 y, std::string& target) {
  target.clear();
  if (!m_Html || m_TextRect.IsEmpty() || !m_TextRect.Contains(Point{x, y})) return nullptr;
  // An image under the point answers with its own link.
  if (Images()) {
    if (const TextImage* image = ImageAt(x, y)) {
      if (image->linkTarget && *image->linkTarget) target = image->linkTarget;
      return image->linkUrl;
    }
  }
  s32 line = 0, offset = 0;
  PointToPosition(x, y, line, offset);
  TextCell cell{};
  if (!GetCellAt(LinePosition(line, offset), cell)) return nullptr;
  const CharFormat* format = GetCharFormat(cell.charFormat);
  if (!format || format->Url().Length() == 0) return nullptr;
  if (format->Target()[0]) target = format->Target();
  return format->Url().CStr();
}

bool TextField::OpenLink(const char* url, const char* target) {
  if (!url || !m_Object || !m_Object->owner) return false;
  PlayerServices* services = m_Object->owner->Services();
  MovieClip* origin = m_Object->GetScriptClip();
  if (!origin) origin = m_Object->clip;
  return services && services->OpenTextLink(origin, url, target && *target ? target : "_self");
}

bool TextField::NotifyScroll() {
  MovieClip* own = m_Object ? m_Object->OwnClip() : nullptr;
  if (!own || !own->GetScriptObject()) return false;
  const s32 now[4] = {m_Scroll, GetMaxScroll(), m_HScroll, GetMaxHScroll()};
  if (std::equal(now, now + 4, m_Reported)) return false;
  std::copy(now, now + 4, m_Reported);
  // While m_ScrollPending is set no second event is queued, so several changes share one.
  if (!m_ScrollPending && m_Object->owner) {
    // The clip's listeners hear onScroller (event 20) from the action queue.
    m_Object->owner->ActionQueue().Append(nullptr, -1, own, kOnScrollerEvent, nullptr, 0);
  }
  m_ScrollPending = true;
  // Inline images follow the scroll.
  PlaceInlineImages();
  return true;
}

}  // namespace Wisp
