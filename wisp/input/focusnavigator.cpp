/*
 * Moves the keyboard focus and keeps it in view. A focus request uses the target already set, or
 * else picks the tab-list entry nearest the reference rectangle, gives it controller 0's focus,
 * sends the change message and scrolls the stage. The input manager owns the focus itself, the tab
 * list and the scrolling, and this code calls back into it. Script actions may run on the way, so
 * handles are tested again after such steps.
 */
#include "wisp/input/focusnavigator.h"

#include <cstdint>

#include "wisp/core/displayobject.h"
#include "wisp/input/inputmanager.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

void ForgetNavigated(ObjectHandle&, u32, DisplayObject*, u32, void*) {}

// Touching edges do not count as meeting: 0 to 10 and 10 to 20 are apart.
bool RectsMeet(const Rect& a, const Rect& b) {
  return a.xmin < b.xmax && b.xmin < a.xmax && a.ymin < b.ymax && b.ymin < a.ymax;
}

}  // namespace

// The low four flag bits have to agree first. Names decide only when both items have one,
// otherwise the codes do.
bool KeyItem::SameKey(const KeyItem& other) const {
  if ((flags & 0xF) != (other.flags & 0xF)) return false;
  if (named && other.named) return name == other.name;
  return code == other.code;
}

u32 KeyState::GetAscii(const KeyItem& item) {
  const u32 code = item.code;
  const bool shift = (item.flags & KeyItem::kShift) != 0;
  const bool caps = (item.flags & KeyItem::kCapsLock) != 0;
  // Shift and caps lock cancel each other: code 65 gives 97 with neither or both, and 65 with just
  // one.
  if (code >= 'A' && code <= 'Z') return shift != caps ? code : code + 32;
  if (code >= '0' && code <= '9') {
    static const char kShifted[] = ")!@#$%^&*(";
    return shift ? static_cast<u8>(kShifted[code - '0']) : code;
  }
  switch (code) {
    case 8: case 9: case 13: case 27: case 32: return code;
    case 46: return 127;
    case 186: return shift ? ':' : ';';
    case 187: return shift ? '+' : '=';
    case 188: return shift ? '<' : ',';
    case 189: return shift ? '_' : '-';
    case 190: return shift ? '>' : '.';
    case 191: return shift ? '?' : '/';
    case 192: return shift ? '~' : '`';
    case 219: return shift ? '{' : '[';
    case 220: return shift ? '|' : '\\';
    case 221: return shift ? '}' : ']';
    case 222: return shift ? '"' : '\'';
    default: return 0;
  }
}

FocusNavigator::FocusNavigator(InputManager& owner)
    : m_Owner(owner), m_Target(&owner, nullptr), m_Previous(&owner, nullptr) {
  m_Target.Watch(&ForgetNavigated, nullptr);
  m_Previous.Watch(&ForgetNavigated, nullptr);
}

// Clears the key state only; the target and previous handles are kept.
void FocusNavigator::Reset() {
  keyDownFlag = hasKeyDown = false;
  keyDown = KeyItem();
  repeatCount = 0;
  pageSwallow = pageValue = homeEndSwallow = homeEndValue = 0;
}

bool FocusNavigator::FocusByKeyboard(ObjectHandle& handle, u32 controller) {
  if (!handle.IsValid() || !handle.IsEnabled() || controller >= InputManager::kPointers) return false;
  DisplayObject* object = handle.Object();
  const bool field = handle.Kind() == 2;
  // An object that already has the focus is just marked as reselected, with no change message. If
  // it carries both the reselected and the field bit, the full path below runs again.
  if (m_Owner.FocusObject(controller) == object) {
    const u32 state = object->buttonState;
    if (!(state & InputManager::kKeyReselected) || !(state & InputManager::kKeyField)) {
      if (!(state & InputManager::kKeyReselected))
        m_Owner.ApplyFocusState(object, state | InputManager::kKeyReselected, controller);
      return true;
    }
  }
  // The old focus is left first; its leave actions run before the new focus takes over.
  ObjectHandle old(&m_Owner, m_Owner.FocusObject(controller));
  old.Watch(&ForgetNavigated, nullptr);
  if (old.IsValid() && old.Object() != object) {
    const bool sprite = old.Kind() == 1;
    if (old.Transition(ObjectHandle::kLeave, controller, 0) && sprite) m_Owner.OwnerPlayer().DoActions(true, 0);
  }
  // The leave actions may have removed the new target, so it is tested and read again.
  if (!handle.IsValid()) return false;
  object = handle.Object();
  const u32 state = object->buttonState | (field ? InputManager::kKeyField : InputManager::Engaged(0));
  m_Owner.ApplyFocusState(object, state, controller);
  // Comes after the state is applied, because the message reads the new focus from the owner.
  m_Owner.SendFocusChange(old.Object(), controller);
  m_Owner.ReleaseAllButtons();
  return true;
}

s32 FocusNavigator::FindNearest(const std::vector<ObjectHandle*>& list, const Rect& reference, const Rect& stage,
                                const Rect& view, bool visibleOnly) {
  // Sums of squared distances may pass 32 bits.
  s64 cx = 0, cy = 0;
  // A reference that is unset or out of view leaves the centre at 0, 0, which favours entries near
  // the origin.
  if (reference.xmin != kUnset && RectsMeet(reference, view)) {
    cx = (static_cast<s64>(reference.xmin) + reference.xmax) / 2;
    cy = (static_cast<s64>(reference.ymin) + reference.ymax) / 2;
  }
  s32 best = -1;
  double bestScore = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const ObjectHandle* h = list[i];
    if (!h || !h->Object() || !h->IsVisibleChain()) continue;
    const Rect b = h->GetBounds();
    if (b.xmin == kUnset || !RectsMeet(b, stage) || (visibleOnly && !RectsMeet(b, view))) continue;
    if (b.xmin == reference.xmin && b.xmax == reference.xmax && b.ymin == reference.ymin && b.ymax == reference.ymax)
      return static_cast<s32>(i);
    u32 w;
    // Weights favour what is visible: an entry fully in view at distance 20 scores 2 * 400 = 800
    // and beats one outside at distance 11 with 8 * 121 = 968.
    if (!RectsMeet(b, view)) w = 8;
    else if (b.xmin < view.xmin || b.ymin < view.ymin) w = 4;
    else if (b.xmax > view.xmax || b.ymax > view.ymax) w = 3;
    else w = 2;
    const double dx = static_cast<double>((static_cast<s64>(b.xmin) + b.xmax) / 2 - cx);
    const double dy = static_cast<double>((static_cast<s64>(b.ymin) + b.ymax) / 2 - cy);
    const double score = w * (dx * dx + dy * dy);
    // The strict comparison keeps the earlier entry on a tie.
    if (best < 0 || score < bestScore) {
      best = static_cast<s32>(i);
      bestScore = score;
    }
  }
  return best;
}

void FocusNavigator::HandleFocusRequest() {
  m_Target.Unwatch();
  if (!m_Target.IsValid()) {
    const std::vector<ObjectHandle*>& list = m_Owner.RebuildTabList();
    const s32 index = FindNearest(list, reference, m_Owner.StageRect(), m_Owner.ViewRect(), false);
    // No candidate leaves the target empty.
    m_Target.Set(index >= 0 ? list[static_cast<size_t>(index)]->Object() : nullptr);
  }
  m_Target.Watch(&ForgetNavigated, nullptr);
  bool sent = false;
  if (m_Target.IsValid() && m_Target.IsEnabled()) {
    DisplayObject* object = m_Target.Object();
    if (m_Target.Kind() == 1) {
      // Validity is tested on each turn, as a transition may take the target away.
      for (u32 p = 0; p < InputManager::kPointers && m_Target.IsValid(); ++p)
        if (object->buttonState & InputManager::Engaged(p)) m_Owner.SendTransition(m_Target, 0, 0, p, 0);
      // A button no pointer engages takes controller 0's focus as the keyboard gives it.
      if (m_Target.IsValid() && m_Owner.FocusObject(0) != m_Target.Object())
        sent = FocusByKeyboard(m_Target, 0);
    } else {
      m_Owner.ApplyFocusState(object, object->buttonState | InputManager::kKeyField, 0);
    }
  }
  // Sends the message only if FocusByKeyboard has not, so one request does not announce the focus
  // twice.
  if (!sent && m_Target.IsValid() && m_Owner.FocusObject(0) == m_Target.Object())
    m_Owner.SendFocusChange(m_Previous.Object(), 0);
  ScrollIntoView();
  m_Target.Set(nullptr);
  m_Previous.Set(nullptr);
}

// Uses a margin of an eighth of the view. In a view of 0 to 800, an item at 850 to 950 gives 100 +
// 950 - 800 = 250 and lands at 600 to 700. Items wider than six margins are centred if they fit.
Point FocusNavigator::ScrollFor(const Rect& b, const Rect& v) {
  const s32 w = b.xmax - b.xmin, h = b.ymax - b.ymin;
  const s32 vw = v.xmax - v.xmin, vh = v.ymax - v.ymin;
  const s32 mx = vw >> 3, my = vh >> 3;
  s32 dx = 0, dy = 0;
  if (v.xmax < b.xmax) {
    if (6 * mx >= w) dx = mx + b.xmax - vw;
    else if (w < vw) dx = b.xmin - ((vw - w) >> 1);
    else dx = b.xmin - mx > 0 ? b.xmin - mx : 0;
  }
  // Tested after the right edge, so an item that overflows both sides follows its left edge.
  if (b.xmin < v.xmin) {
    if (6 * mx < w && w < vw) dx = b.xmin - ((vw - w) >> 1);
    else dx = b.xmin - mx;
  }
  if (v.ymax < b.ymax) {
    if (6 * my < h && h < vh) dy = b.ymin - ((vh - h) >> 1);
    else if (6 * my < h) dy = b.ymin - my > 0 ? b.ymin - my : 0;
    else dy = my + b.ymax - vh;
  }
  if (b.ymin < v.ymin) {
    if (6 * my < h && h < vh) dy = b.ymin - ((vh - h) >> 1);
    else dy = b.ymin - my;
  }
  return Point{dx, dy};
}

void FocusNavigator::ScrollIntoView() {
  ObjectHandle focus(&m_Owner, m_Owner.FocusObject(0));
  if (!focus.IsValid()) return;
  const Rect b = focus.GetBounds();
  if (b.xmin == kUnset) return;
  const Point d = ScrollFor(b, m_Owner.ViewRect());
  // The offset is only a wish; ScrollStageBy cuts it to the room the stage has.
  if (d.x || d.y) m_Owner.ScrollStageBy(d.x, d.y);
}

}  // namespace Wisp
