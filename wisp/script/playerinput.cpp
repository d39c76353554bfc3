// Input events, stage size and dragging: host key and mouse calls become input records of
// the pending-action queue, the mouse wheel scrolls text fields and reaches "onMouseWheel"
// listeners, a changed stage size reaches "onResize" listeners once per drain, and a
// dragged clip follows the mouse within its constraint.
#include <algorithm>
#include <new>

#include "wisp/core/displayobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/text.h"
#include "wisp/script/player.h"

namespace Wisp {

u32 Player::InputRecordKind(u32 hostCode) {
  switch (hostCode) {
    case 16: return 64;
    case 17: return 128;
    case 18: return 0x20000;
    case 32: return 16;
    case 33: return 32;
    case 34: return 8;
    case 35: return 0x300000;
    default: return 0;
  }
}

namespace {

// The status of a post from the input side's result word, its handled flag and the error flag.
s32 PostStatus(s32 result, bool handled, bool error) {
  if (result == 1) return handled || error ? 0 : 1;
  return error ? 5 : 3;
}

}  // namespace

s32 Player::PostKeyEvent(u32 keyCode, u32 hostCode) {
  const u32 kind = InputRecordKind(hostCode);
  if (kind == 0 || kind > 0x20000 || kind < 64) return 0;
  m_ErrorFlag = false;
  m_ScriptActivity = static_cast<u32>(GetTimeMicroseconds() / 1000) & 0x7FFFFFFF;
  m_Input2.inputResult = 1;
  m_Input2.inputHandled = false;
  if (auto* record = new (std::nothrow) ActionRecord(kind, keyCode, nullptr, 0)) QueueAction(record, false);
  SetInputPending();
  return PostStatus(m_Input2.inputResult, m_Input2.inputHandled, m_ErrorFlag);
}

s32 Player::PostMouseEvent(s32 x, s32 y, u32 buttons, u32 hostCode, u32 extra) {
  const u32 kind = InputRecordKind(hostCode);
  if (kind == 0 || (kind >= 64 && kind <= 0x20000)) return 0;
  m_ErrorFlag = false;
  m_ScriptActivity = static_cast<u32>(GetTimeMicroseconds() / 1000) & 0x7FFFFFFF;
  m_Input2.inputResult = 1;
  m_Input2.inputHandled = false;
  m_Input2.mouse = Point{x, y};
  if (kind == 8) {
    m_MouseMoved = true;
    RecomputeDrag();
  }
  // The record carries the point (x low, y high 16 bits), the buttons and the extra word.
  const u32 packed = (static_cast<u32>(x) & 0xFFFF) | (static_cast<u32>(y) << 16);
  if (auto* record = new (std::nothrow) ActionRecord(kind, packed, nullptr, buttons)) {
    record->data = reinterpret_cast<void*>(static_cast<uintptr_t>(extra));
    record->x = x;
    record->y = y;
    record->button = static_cast<u16>(buttons);
    record->delta = static_cast<s32>(extra);
    QueueAction(record, false);
  }
  return PostStatus(m_Input2.inputResult, m_Input2.inputHandled, m_ErrorFlag);
}

bool Player::OnMouseWheel(u32 state, s32 delta, s32 x, s32 y) {
  if (m_Paused || m_Aborted || !m_Started || !m_Display) return false;
  DisplayObject* hit = m_Display->HitTestStagePoint(Point{x * 20, y * 20});
  bool scrolled = false;
  for (DisplayObject* node = hit; node; node = node->parent) {
    TextField* field = node->textField;
    if (!field || !field->MouseWheelEnabled()) continue;
    if (!field->Variable().empty()) {
      std::string text;
      if (ReadVariable(node->clip, field->Variable().c_str(), text)) field->SetText(text.c_str());
    }
    field->ScrollBy(-delta);
    node->Invalidate();
    scrolled = true;
    break;
  }
  Context* context = GetContext();
  Value arguments[5];
  arguments[0].SetInteger(context, delta);
  MovieClip* clip = hit ? hit->OwnClip() : nullptr;
  if (!clip && hit) clip = hit->clip;
  if (ScriptObject* object = clip ? ClipObjectOf(clip) : nullptr) arguments[1].SetObject(context, object);
  arguments[2].SetInteger(context, static_cast<s32>(state));
  arguments[3].SetInteger(context, x);
  arguments[4].SetInteger(context, y);
  const bool broadcast = BroadcastToGlobal("Mouse", "onMouseWheel", arguments, 5, 0);
  for (Value& v : arguments) v.Release(context);
  return scrolled || broadcast;
}

namespace {
const char* const kScaleModeNames[] = {"showAll", "noBorder", "exactFit", "noScale"};
}  // namespace

s32 Player::ScaleModeFromName(const char* name) {
  if (!name) return -1;
  for (u32 mode = 0; mode < 4; ++mode)
    if (StrCmpNoCase(name, kScaleModeNames[mode]) == 0) return static_cast<s32>(mode);
  return -1;
}

const char* Player::ScaleModeName(u32 mode) { return kScaleModeNames[(mode & 0xF) < 4 ? mode & 0xF : 0]; }

bool Player::CheckStageSize(bool suppress) {
  s32 width, height;
  if (GetScaleMode() == kNoScale) {
    Rect view;
    GetHostViewRect(view);
    width = view.xmax - view.xmin;
    height = view.ymax - view.ymin;
  } else {
    // The movie that shows as level 0 (a root the display list plays, else the player's own).
    const Rect& frame = FindLevel(0)->FrameRect();
    width = (frame.xmax - frame.xmin) / 20;
    height = (frame.ymax - frame.ymin) / 20;
  }
  const bool changed = !m_Input2.stageSizeKnown || width != m_LastStageWidth || height != m_LastStageHeight;
  m_Input2.stageSizeKnown = true;
  m_LastStageWidth = width;
  m_LastStageHeight = height;
  // PostStageResize keeps one record until the queue is drained and releases it when no
  // movie runs.
  if (changed && !suppress) PostStageResize(0);
  return changed;
}

void Player::ApplyScaleMode(u32 redrawKind, bool suppress) {
  CheckStageSize(suppress);
  Rect view;
  GetHostViewRect(view);
  if (m_Display) m_Display->SetStageTransform(FindLevel(0)->FrameRect(), view, 0, m_Input2.scaleMode);
  if (redrawKind == 1) Render();
  else if (redrawKind == 2) UpdateDisplay();
}

void Player::SetViewRect(const Rect& rect, bool flag, bool suppress) {
  m_Input2.hostView = rect;
  m_Input2.viewFlag = flag;
  ApplyScaleMode(0, suppress);
}

void Player::StartDrag(MovieClip* clip, bool lockCentre, bool constrain, s32 left, s32 top, s32 right, s32 bottom) {
  DragState& drag = m_Input2.drag;
  drag = DragState();
  if (!clip || !clip->Object()) return;
  // An input side that keeps the drag follows the pointer itself.
  const Rect constraint{left * 20, right * 20, top * 20, bottom * 20};
  if (m_Input && m_Input->StartDrag(clip->Object(), lockCentre, constrain ? &constraint : nullptr)) return;
  if (constrain) drag.constraint = Rect{left * 20, right * 20, top * 20, bottom * 20};
  drag.object = clip->Object();
  drag.lockCentre = lockCentre;
}

void Player::StopDrag() {
  if (m_Input) m_Input->StopDrag();
  if (!m_Input2.drag.object) return;
  m_Input2.drag = DragState();
}

void Player::RecomputeDrag() {
  DragState& drag = m_Input2.drag;
  DisplayObject* object = drag.object;
  if (!object || m_Input2.mouse.x == kUnsetCoordinate) return;
  // The mouse in the parent's coordinates (twips).
  Point point{m_Input2.mouse.x * 20, m_Input2.mouse.y * 20};
  if (object->parent) GlobalToLocal(object->parent, point, false);
  const Rect& c = drag.constraint;
  if (c.xmin != kUnsetCoordinate) {
    point.x = std::clamp(point.x, std::min(c.xmin, c.xmax), std::max(c.xmin, c.xmax));
    point.y = std::clamp(point.y, std::min(c.ymin, c.ymax), std::max(c.ymin, c.ymax));
  }
  drag.last = point;
  Matrix m = object->transform.matrix;
  m.tx = point.x;
  m.ty = point.y;
  object->SetMatrix(m);
  object->flags |= DisplayObject::kScriptPlaced;
}

}  // namespace Wisp
