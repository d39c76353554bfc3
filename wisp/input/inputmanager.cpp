/*
 * Carries queued pointer records through phases and turns them into rollover, press, release, drag
 * and wheel effects on the display objects under the pointer. A handler returns the next phase or
 * -1 for the end, and the actions that one phase queued run before the next begins, so objects are
 * looked up again after scripts may have changed the tree. SendTransition ties together the
 * pointer's focus handle and state word and the object's look, actions and sound. Notifications
 * about placed and removed objects walk the list of watched handles, which keeps those handles
 * from pointing at objects that are gone. Dragging and text selection follow pointer 0 alone.
 */
#include "wisp/input/inputmanager.h"

#include <new>

#include "wisp/core/buttonrecords.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/display/hittest.h"
#include "wisp/input/clipactions.h"
#include "wisp/input/stage.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

// The clip-event flag of each transition code.
constexpr u32 kTransitionFlags[9] = {0x2000, 0x4000, 0x400, 0x800, 0x10000, 0x8000, 0x1000, 0x8000, 0x10000};
// Current-event codes of the player.
constexpr u32 kEventPress = 32, kEventRelease = 33, kEventWheel = 35;
// An error in a button's definition aborts the player with this code.
constexpr s32 kErrorBadDefinition = 3;

// Nothing is left to do here: the removal notifications set the handle's object to null before
// they call back.
void ForgetHandle(ObjectHandle&, u32, DisplayObject*, u32, void*) {}

// A short-lived handle that the display list's notifications still clear, so that an
// object removed by the actions a transition ran reads invalid afterwards.
struct WatchedHandle : ObjectHandle {
  WatchedHandle(InputManager* owner, DisplayObject* object) : ObjectHandle(owner, object) {
    Watch(&ForgetHandle, nullptr);
  }
};

}  // namespace

// The tests run from strongest to weakest, so a word with both the held and the engaged bit of
// pointer 0 shows the down state. Other pointers do not change the look. An unplaced button gives
// 0, which matches no record, so that a first ApplyButtonState has nothing to remove and places
// the whole new state.
u32 InputManager::StateMask(u32 word) {
  if (word & kStatesUnplaced) return 0;
  if (word & Held(0, 0)) return ButtonRecord::kDown;
  if (word & Engaged(0)) return ButtonRecord::kOver;
  return ButtonRecord::kUp;
}

void InputManager::MouseNative(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count,
                               Value& result) {
  auto* player = static_cast<Player*>(core);
  // Other calls than native 0 with a single integer argument return here with the result
  // untouched, as do the range and position checks below.
  if (!player || NativeTable::IndexOf(callee) != 0 || count != 1 || !arguments) return;
  const Value& index = arguments[0].Inner();
  if (index.GetTag() != Value::kInteger) return;
  const s32 pointer = index.GetInteger();
  s32 x = 0, y = 0;
  InputHandler* input = player->InputSide();
  if (pointer < 0 || pointer > 3 || !input || !input->PointerPosition(static_cast<u32>(pointer), x, y)) return;
  // A flash.geom.Point made through its global constructor.
  Context* heap = player->GetContext();
  Value constructor, point[2];
  constructor.SetObject(heap, player->GlobalObject());
  // Walks from the global object one member at a time, letting go of the holder before taking the
  // member found in it. A step that finds no object leaves nothing to look in, and the check after
  // the loop then ends the call without a result.
  for (const char* step : {"flash", "geom", "Point"}) {
    ScriptObject* object = constructor.AsObject();
    Value next;
    if (object) player->GetMemberByName(object, step, next, 0);
    constructor.Release(heap);
    constructor = next;
  }
  if (!constructor.AsObject()) {
    constructor.Release(heap);
    return;
  }
  point[0].SetInteger(heap, x);
  point[1].SetInteger(heap, y);
  player->CallValue(nullptr, constructor, point, 2, result, true);
  constructor.Release(heap);
  for (Value& v : point) v.Release(heap);
}

InputManager::InputManager(Player& player) : m_Player(player) {
  // The Mouse natives answer from this manager's pointers.
  player.Natives().Bind(5, &MouseNative);
  player.Natives().Bind(800, &KeyNative);
  player.Natives().Bind(600, &SelectionNative);
  player.Natives().Bind(666, &Stage::Natives);
  RegisterNatives(player, this);
  for (auto& focus : m_Focus) {
    // A failed allocation leaves a null entry instead of stopping construction, which is why the
    // pointer handlers, Reset and SendTransition test the entry before they use it.
    focus = new (std::nothrow) ObjectHandle(this, nullptr);
    if (focus) focus->Watch(&FocusChanged, this);
  }
  m_Drag.Watch(&DragChanged, this);
  m_TextSelect.Watch([](ObjectHandle&, u32, DisplayObject*, u32, void*) {}, nullptr);
}

InputManager::~InputManager() {
  RegisterNatives(m_Player, nullptr);
  ClearTabList();
  m_Drag.Release();
  m_TextSelect.Release();
  for (ObjectHandle*& focus : m_Focus) {
    delete focus;
    focus = nullptr;
  }
  // Handles that outlive the manager keep no link to it.
  for (ObjectHandle* h = m_Watched; h;) {
    ObjectHandle* next = h->m_Next;
    h->m_Registered = false;
    h->m_Owner = nullptr;
    h = next;
  }
  m_Watched = nullptr;
  // The sound records live in this manager's map and the player's sound side holds them by
  // address, so one that is still current has to stop before the map goes.
  for (auto& [key, sound] : m_Sounds) {
    (void)key;
    if (m_Player.Sounds().Current() == &sound) m_Player.Sounds().StopCurrent();
  }
}

// Puts the handle at the head. It must not be in the list already: linking the head a second time
// would make it point at itself, and the notification loops would not end.
void InputManager::Link(ObjectHandle* handle) {
  handle->m_Next = m_Watched;
  m_Watched = handle;
}

// Walks the links themselves, not the handles, so that removing the head needs no case of its own.
// A handle that is not in the list is left alone.
void InputManager::Unlink(ObjectHandle* handle) {
  for (ObjectHandle** link = &m_Watched; *link; link = &(*link)->m_Next)
    if (*link == handle) {
      *link = handle->m_Next;
      handle->m_Next = nullptr;
      return;
    }
}

// A notification calls back once for each pointer index, whichever pointer the handle serves;
// testing for index 0 makes the work happen once.
void InputManager::FocusChanged(ObjectHandle& handle, u32 change, DisplayObject*, u32 controller, void*) {
  // A focus that went keeps no pointer flags.
  if (controller == 0 && (change == ObjectHandle::kRemoved || change == ObjectHandle::kSubtreeRemoved))
    handle.inside = handle.moved = 0;
}

// When the dragged object goes away, the drag ends with no last drop-target update. A kPlacedAgain
// change passes through, so a drag continues on the object that took the old one's place.
void InputManager::DragChanged(ObjectHandle&, u32 change, DisplayObject*, u32 controller, void* user) {
  auto* self = static_cast<InputManager*>(user);
  if (controller == 0 && (change == ObjectHandle::kRemoved || change == ObjectHandle::kSubtreeRemoved)) {
    self->m_DragState = DragState();
    self->m_DropTarget.clear();
  }
}

bool InputManager::Running() const { return !m_Player.Aborted() && m_Player.AttachedDisplayList(); }

// Scales by a shift taken from the subpixel factor: a factor of 4 gives a shift of 2, so x = 10
// becomes 40 and x = -3 becomes -12. The shift is done unsigned because shifting a negative signed
// value left is not defined in older C++. Without a display list the point stays as it is.
Point InputManager::WorldPoint(s32 x, s32 y) const {
  const DisplayList* list = m_Player.AttachedDisplayList();
  const u32 shift = list ? (list->SubpixelFactor() >> 1) & 31 : 0;
  return Point{static_cast<s32>(static_cast<u32>(x) << shift), static_cast<s32>(static_cast<u32>(y) << shift)};
}

// Compares in world units against the transformed frame of level 0. The left and top edges belong
// to the stage and the right and bottom ones do not. With no list, no level 0 or an empty frame
// there is nothing to compare with, and every point counts as inside.
bool InputManager::InsideStage(s32 x, s32 y) const {
  const DisplayList* list = m_Player.AttachedDisplayList();
  MovieClip* level0 = m_Player.FindLevel(0);
  if (!list || !level0 || level0->FrameRect().IsEmpty()) return true;
  const Rect& frame = level0->FrameRect();
  Rect stage;
  Matrix::TransformRect(list->StageMatrix(), frame, stage);
  const Point p = WorldPoint(x, y);
  return p.x >= stage.xmin && p.x < stage.xmax && p.y >= stage.ymin && p.y < stage.ymax;
}

// The root transform is brought up to date first, since the hit test works in world units. A
// pointer that has not been seen yet has x equal to kUnknown and hits nothing.
DisplayObject* InputManager::ObjectAt(s32 x, s32 y) {
  DisplayList* list = m_Player.AttachedDisplayList();
  if (!list || x == kUnknown) return nullptr;
  list->UpdateRootTransform();
  return FindObjectAt(*list->Root(), WorldPoint(x, y));
}

DisplayObject* InputManager::ClipAt(s32 x, s32 y) {
  DisplayList* list = m_Player.AttachedDisplayList();
  if (!list || x == kUnknown) return nullptr;
  list->UpdateRootTransform();
  return FindClipAt(*list->Root(), WorldPoint(x, y));
}

bool InputManager::IsButtonOrSprite(const DisplayObject* object) { return ObjectHandle::KindOf(object) == 1; }

// A false result from the player is kept as status 2; the callers go on and look at the player's
// own abort flag.
void InputManager::RunActions() {
  if (!m_Player.DoActions(true, 0)) m_Status = 2;
}

void InputManager::SetCurrentEvent(u32 code, bool user) {
  (void)user;
  m_Player.SetEventContext(code, nullptr);
}

// Input can be handled while a script is still running; the event context is then left in place
// for that script.
void InputManager::ClearCurrentEvent() {
  if (!m_Player.InterpreterDepth()) m_Player.SetEventContext(0, nullptr);
}

// A pointer without a known position reads as 0, 0 and still returns true; false means that the
// index is out of range.
bool InputManager::GetPosition(u32 pointer, s32& x, s32& y) const {
  if (pointer >= kPointers) return false;
  const PointerState& p = m_Pointers[pointer];
  x = p.x == kUnknown ? 0 : p.x;
  y = p.y == kUnknown ? 0 : p.y;
  return true;
}

// The queue calls.

namespace {

// The range check has to come before the casts to 16 bits, where a pointer of 65536 would turn
// into 0 and pass for a real one. False also covers a failed allocation and a refusal by the
// queue.
bool QueuePointer(Player& player, u32 kind, u32 pointer, u32 button, s32 x, s32 y, s32 delta) {
  if (pointer >= InputManager::kPointers || button >= InputManager::kButtons) return false;
  auto* record = new (std::nothrow) ActionRecord(kind, 0, nullptr, 0);
  if (!record) return false;
  record->x = x;
  record->y = y;
  record->delta = delta;
  record->pointer = static_cast<u16>(pointer);
  record->button = static_cast<u16>(button);
  return player.QueueAction(record, false);
}

}  // namespace

bool InputManager::QueuePointerMove(u32 pointer, s32 x, s32 y) { return QueuePointer(m_Player, kMove, pointer, 0, x, y, 0); }

bool InputManager::QueuePointerDown(u32 pointer, u32 button, s32 x, s32 y) {
  return QueuePointer(m_Player, kDown, pointer, button, x, y, 0);
}

bool InputManager::QueuePointerUp(u32 pointer, u32 button, s32 x, s32 y) {
  return QueuePointer(m_Player, kUp, pointer, button, x, y, 0);
}

bool InputManager::QueuePointerDragMove(u32 pointer, s32 x, s32 y) {
  return QueuePointer(m_Player, kDragMove, pointer, 0, x, y, 0);
}

// True means that the record has been deleted and must not be touched again; with false the caller
// still has it.
bool InputManager::DiscardInputRecord(ActionRecord* record) {
  if (!record || !Player::IsInputKind(record->kind)) return false;
  delete record;
  return true;
}

void InputManager::Dispatch(Player&, ActionRecord& record) { DispatchInputEvent(record); }

// Starts at the phase stored in the record, so a record whose handling was cut short can go on
// from there. A press, for example, runs phase 0, then its queued actions, then phase 1, which
// returns -1.
void InputManager::DispatchInputEvent(ActionRecord& record) {
  const u32 kind = record.kind;
  // Key records and focus requests have their own phases.
  if (kind == kKeyDown || kind == kKeyUp || kind == kKeyPress || kind == kFocusRequest) {
    DispatchKey(record);
    return;
  }
  if (kind != kMove && kind != kDown && kind != kUp && kind != kDragMove && kind != kWheel) return;
  // The 16-bit fields come from the host: a pointer or button past the records is dropped.
  if (record.pointer >= kPointers || record.button >= kButtons) return;
  ++m_Dispatched;
  s32 phase = record.phase;
  while (phase >= 0 && !m_Player.Aborted()) {
    // Kept up to date during the loop so that the record shows the phase being handled while its
    // handler runs.
    record.phase = phase;
    switch (kind) {
      case kMove: phase = PointerMoved(record.pointer, phase, record.x, record.y); break;
      case kDragMove: phase = PointerDragMoved(record.pointer, phase, record.x, record.y); break;
      case kDown: phase = PointerPressed(record.pointer, phase, record.x, record.y, record.button); break;
      case kUp: phase = PointerReleased(record.pointer, phase, record.x, record.y, record.button); break;
      default: phase = PointerWheel(record.pointer, phase, record.x, record.y, record.delta); break;
    }
    // The actions the phase queued run before the next phase.
    if (phase >= 0) RunActions();
  }
  // Negative when the record is finished. After an abort between phases it is the phase that has
  // not run yet.
  record.phase = phase;
}

// Puts positions back to unknown and all buttons to up, and empties the focus handles without
// sending transitions, so no leave or release actions run.
void InputManager::Reset() {
  for (PointerState& p : m_Pointers) p = PointerState();
  for (u32 i = 0; i < kPointers; ++i) {
    if (m_Focus[i]) {
      m_Focus[i]->Set(nullptr, false);
      m_Focus[i]->inside = m_Focus[i]->moved = 0;
    }
    m_FocusState[i] = 0;
  }
  m_Navigator.Reset();
}

// The pointer handlers.

void InputManager::BroadcastMouse(const char* message, s32 first, bool withButton, DisplayObject* under,
                                  u32 pointer, s32 x, s32 y) {
  Context* heap = m_Player.GetContext();
  Value arguments[5];
  u32 n = 0;
  if (withButton) {
    arguments[n++].SetInteger(heap, first);
    MovieClip* clip = under ? under->OwnClip() : nullptr;
    if (ScriptObject* object = clip ? m_Player.ClipObjectOf(clip) : nullptr) arguments[n].SetObject(heap, object);
    // Counts the clip's place even when there is no clip, so the pointer and the coordinates keep
    // their positions in the call: five arguments with a button, three without.
    ++n;
  }
  arguments[n++].SetInteger(heap, static_cast<s32>(pointer));
  arguments[n++].SetInteger(heap, x);
  arguments[n++].SetInteger(heap, y);
  m_Player.BroadcastToGlobal("Mouse", message, arguments, n, 0);
  for (Value& v : arguments) v.Release(heap);
}

// Does nothing for an unchanged position, so a repeated move record raises no second move event.
void InputManager::UpdatePosition(u32 pointer, s32 x, s32 y) {
  PointerState& p = m_Pointers[pointer];
  if (p.x == x && p.y == y) return;
  p.x = x;
  p.y = y;
  // The position is stored before this test: outside the stage it still changes, but clips and
  // listeners are not told and a dragged object stays where it was.
  if (!InsideStage(x, y)) return;
  ClipActions::DispatchToAll(m_Player, 0x8, FocusObject(0));
  BroadcastMouse("onMouseMove", 0, false, nullptr, pointer, x, y);
  if (pointer == 0) UpdateDrag(x, y);
}

// Works on changes alone, so a second down or up for the same button sends no clip event. The drag
// is updated from the stored position, which the caller should have brought up to date before.
void InputManager::SetButtonState(u32 pointer, u32 button, s32 state) {
  if (pointer >= kPointers || button >= kButtons) return;
  s32& current = m_Pointers[pointer].buttons[button];
  if (current == state) return;
  current = state;
  ClipActions::DispatchToAll(m_Player, state ? 0x10 : 0x20, FocusObject(0));
  if (pointer == 0) UpdateDrag(m_Pointers[0].x, m_Pointers[0].y);
}

// Does nothing while the focus is valid. Otherwise it clears the engaged and held bits of the
// object under the point, without going through ApplyButtonState, and forgets the pointer's state
// word. The caller must have checked that the pointer has a focus handle.
void InputManager::ResetMissingFocus(u32 pointer, s32 x, s32 y) {
  if (m_Focus[pointer]->IsValid()) return;
  // The state characters not placed yet stay so.
  if (DisplayObject* top = ObjectAt(x, y)) top->buttonState &= kStatesUnplaced;
  m_FocusState[pointer] = 0;
  m_Focus[pointer]->Set(nullptr, false);
}

s32 InputManager::PointerMoved(u32 pointer, s32 phase, s32 x, s32 y) {
  if (!m_Focus[pointer]) return -1;
  ObjectHandle& focus = *m_Focus[pointer];
  if (phase == 0) {
    if (!Running()) return -1;
    // With button 0 held, a move is a drag. It goes back into the queue as a drag record, and the
    // stored position is left for that record to update.
    if (m_Pointers[pointer].buttons[0] == 1 && m_Pointers[pointer].x != kUnknown) {
      QueuePointerDragMove(pointer, x, y);
      return -1;
    }
    UpdatePosition(pointer, x, y);
    return 1;
  }
  bool actions = false;
  DisplayObject* top = ObjectAt(x, y);
  if (focus.IsValid() && focus.Object() != top) {
    actions = IsButtonOrSprite(focus.Object());
    focus.Transition(ObjectHandle::kLeave, pointer, 0);
    if (actions) RunActions();
    top = ObjectAt(x, y);  // the actions may have changed the tree
  }
  if (top) {
    WatchedHandle handle(this, top);
    actions = IsButtonOrSprite(top) || actions;
    handle.Transition(ObjectHandle::kEnter, pointer, 0);
  }
  if (actions) RunActions();
  return -1;
}

// Phase 0 tells the focused object when the pointer crosses its edge. Phase 1 deals with objects
// that can be dragged onto: it applies when there is no focus or the focus is tracked as a menu.
s32 InputManager::PointerDragMoved(u32 pointer, s32 phase, s32 x, s32 y) {
  if (!m_Focus[pointer]) return -1;
  ObjectHandle& focus = *m_Focus[pointer];
  if (phase == 0) {
    if (!Running()) return -1;
    UpdatePosition(pointer, x, y);
    if (pointer == 0) PointerToField(TextField::kMove, x, y);
    if (!focus.IsValid()) return 1;
    focus.moved = 1;
    const bool under = ObjectAt(x, y) == focus.Object();
    const bool sprite = IsButtonOrSprite(focus.Object());
    bool taken = false;
    // A transition is sent when the answer differs from the stored inside flag, so moving about
    // within the object or outside it sends nothing. The flag is updated even if the transition
    // was not taken.
    if (under && !focus.inside) taken = focus.Transition(ObjectHandle::kDragOver, pointer, 0);
    else if (!under && focus.inside) taken = focus.Transition(ObjectHandle::kDragOut, pointer, 0);
    focus.inside = under ? 1 : 0;
    if (taken && sprite) RunActions();
    return 1;
  }
  const bool menu = focus.IsValid() && focus.TrackAsMenu();
  if (menu || !focus.IsValid()) {
    if (DisplayObject* top = ObjectAt(x, y)) {
      WatchedHandle handle(this, top);
      handle.Transition(ObjectHandle::kDragOver, pointer, 0);
      if (IsButtonOrSprite(top)) RunActions();
    }
    // Checked again because the transition and its actions may have emptied the focus or moved it
    // to another object.
    if (focus.IsValid() && focus.TrackAsMenu()) focus.inside = 1;
  }
  return -1;
}

s32 InputManager::PointerPressed(u32 pointer, s32 phase, s32 x, s32 y, u32 button) {
  if (!m_Focus[pointer]) return -1;
  ObjectHandle& focus = *m_Focus[pointer];
  if (phase == 0) {
    if (!Running()) return -1;
    SetCurrentEvent(kEventPress, true);
    // A press may arrive at a place that no move record announced. The move is played through all
    // its phases here first, so that rollover and focus fit the press position.
    if (m_Pointers[pointer].x != x || m_Pointers[pointer].y != y) {
      for (s32 p = 0; p >= 0;) {
        p = PointerMoved(pointer, p, x, y);
        if (p >= 0) RunActions();
      }
    }
    // A down for a button that is already down ends here, before listeners are told and before a
    // second press transition.
    if (m_Pointers[pointer].buttons[button] == 1) {
      ClearCurrentEvent();
      return -1;
    }
    SetButtonState(pointer, button, 1);
    if (pointer == 0 && button == 0) PointerToField(TextField::kPress, x, y);
    // Setting inside at the press lets the first drag move off the object count as a crossing and
    // send the drag-out.
    if (!focus.IsValid()) ResetMissingFocus(pointer, x, y);
    else if (focus.Object() == ObjectAt(x, y) && focus.IsEnabled()) focus.inside = 1;
    BroadcastMouse("onMouseDown", static_cast<s32>(button), true, ClipAt(x, y), pointer, x, y);
    ClearCurrentEvent();
    return 1;
  }
  SetCurrentEvent(kEventPress, false);
  // Tested again in this phase because the mouse-down actions have run since and may have moved,
  // disabled or removed the object.
  if (focus.IsValid() && focus.Object() == ObjectAt(x, y) && focus.IsEnabled()) {
    const bool sprite = IsButtonOrSprite(focus.Object());
    focus.Transition(ObjectHandle::kPress, pointer, button);
    if (sprite) RunActions();
  }
  ClearCurrentEvent();
  return -1;
}

// Phase 0 sends the release for a button that was down. Phase 1 queues a plain move; with button 0
// up by then, that move takes the rollover path and not the drag path.
s32 InputManager::PointerReleased(u32 pointer, s32 phase, s32 x, s32 y, u32 button) {
  if (!m_Focus[pointer]) return -1;
  ObjectHandle& focus = *m_Focus[pointer];
  if (phase == 0) {
    if (!Running()) return -1;
    SetCurrentEvent(kEventRelease, false);
    if (m_Pointers[pointer].buttons[button] == 1) {
      SetButtonState(pointer, button, 0);
      if (pointer == 0 && button == 0) PointerToField(TextField::kRelease, x, y);
      ResetMissingFocus(pointer, x, y);
      if (focus.IsValid()) {
        // Without a drag move since the press, the hit test at the stored position decides. After
        // one, the inside flag that the drag moves maintained decides instead. So a press, a drag
        // off the object and a release there give kReleaseOutside.
        bool release;
        if (!focus.moved)
          release = focus.Object() == ObjectAt(m_Pointers[pointer].x, m_Pointers[pointer].y) && focus.IsEnabled();
        else
          release = focus.inside && focus.IsEnabled();
        const bool sprite = IsButtonOrSprite(focus.Object());
        focus.Transition(release ? ObjectHandle::kRelease : ObjectHandle::kReleaseOutside, pointer, button);
        if (sprite) RunActions();
        focus.inside = focus.moved = 0;
      }
      BroadcastMouse("onMouseUp", static_cast<s32>(button), true, ClipAt(x, y), pointer, x, y);
    }
    ClearCurrentEvent();
    return 1;
  }
  // Rollover is evaluated again at the release position.
  QueuePointerMove(pointer, x, y);
  return -1;
}

// As with a press, the pointer is first moved to the wheel's position, so the wheel acts with the
// rollover already settled.
s32 InputManager::PointerWheel(u32 pointer, s32 phase, s32 x, s32 y, s32 delta) {
  if (phase == 0) {
    if (!Running()) return -1;
    SetCurrentEvent(kEventWheel, true);
    if (m_Pointers[pointer].x != x || m_Pointers[pointer].y != y) {
      for (s32 p = 0; p >= 0;) {
        p = PointerMoved(pointer, p, x, y);
        if (p >= 0) RunActions();
      }
    }
    m_Player.OnMouseWheel(pointer, delta, x, y);
    ClearCurrentEvent();
    return 1;
  }
  SetCurrentEvent(kEventWheel, false);
  ClearCurrentEvent();
  return -1;
}

// Transitions.

void InputManager::SendTransition(ObjectHandle& handle, u32 code, u32 state, u32 pointer, u32 button) {
  // The object is taken out first because the handle may be the pointer's own focus, which is
  // emptied further down. The check on code also guards the counters and the nine-entry flag
  // table.
  DisplayObject* object = handle.Object();
  if (!object || code > 8 || pointer >= kPointers) return;
  ++m_Transitions[code];
  const u32 previous = object->buttonState;
  ApplyButtonState(object, state, previous);
  object->buttonState = state;
  m_FocusState[pointer] = state;
  if (m_Focus[pointer]) {
    // A state with this pointer engaged or holding button 0 makes the object the focus. Otherwise
    // the focus is emptied only if it is this object, so a late transition on an old object cannot
    // take the focus from a newer one.
    if (state & (Engaged(pointer) | Held(pointer, 0))) m_Focus[pointer]->Set(object);
    else if (m_Focus[pointer]->Object() == object) m_Focus[pointer]->Set(nullptr);
    // The display list tracks the object pointer 0 is engaged with.
    if (pointer == 0 && object->owner) object->owner->SetTracked(FocusObject(0));
  }
  Context* heap = m_Player.GetContext();
  Value v;
  u32 count = 1;
  v.SetInteger(heap, static_cast<s32>(pointer));
  m_Player.AppendEventArgument(v);
  // The number of arguments appended must equal count, because RunButtonActions drops that many
  // when no handler takes them. Example: pointer 0 enters or leaves while pointer 2 is engaged,
  // and the arguments are 0, 1 and true. Codes 2 and 3 carry the pointer, the button and whether
  // it is other than button 0; the remaining codes carry the pointer alone.
  if (code <= 1) {
    s32 others = 0;
    for (u32 j = 0; j < kPointers; ++j)
      if (j != pointer && (state & Engaged(j))) ++others;
    v.SetInteger(heap, others);
    m_Player.AppendEventArgument(v);
    v.SetBoolean(heap, others > 0);
    m_Player.AppendEventArgument(v);
    count = 3;
  } else if (code <= 3) {
    v.SetInteger(heap, static_cast<s32>(button));
    m_Player.AppendEventArgument(v);
    v.SetBoolean(heap, button != 0);
    m_Player.AppendEventArgument(v);
    count = 3;
  }
  v.Release(heap);
  RunButtonActions(object, code, count);
  // The slot is a single bit: 8 for codes 3 and 8, otherwise the bit for the new state. An
  // unplaced button gives 0 and plays nothing.
  u32 slot;
  if (code == 3 || code == 8) slot = 8;
  else if (state & kStatesUnplaced) slot = 0;
  else if (state & Held(pointer, button)) slot = 4;
  else if (state & Engaged(pointer)) slot = 2;
  else slot = 1;
  if (slot) PlayButtonSound(object, slot);
}

// On every path the count event arguments are either left to a queued handler or dropped. A new
// early return has to do the same, or they would stay behind for a later event.
void InputManager::RunButtonActions(DisplayObject* object, u32 code, u32 count) {
  DisplayList* list = m_Player.AttachedDisplayList();
  if (!object || !object->character || code > 8 || !list) {
    m_Player.DropEventArguments(count);
    return;
  }
  // Codes 5 and 7 share one flag, and so do codes 4 and 8. Clip handlers get the same event for
  // both; the menu option below is what still tells them apart.
  const u32 flag = kTransitionFlags[code];
  const bool mouse = ClipActions::HasMouse(m_Player);
  const u8 kind = object->character->kind;
  if (kind == Character::kSprite || kind == Character::kLoadedMovie) {
    ClipActions::Options options;
    options.menu = code >= 7;
    options.focus = FocusObject(0);
    if (!ClipActions::Dispatch(m_Player, object->OwnClip(), flag, options)) m_Player.DropEventArguments(count);
    return;
  }
  if (kind != Character::kButton) {
    m_Player.DropEventArguments(count);
    return;
  }
  // The condition actions run with the button's parent clip as their target.
  MovieClip* target = object->parent ? object->parent->clip : nullptr;
  const ButtonActionReader actions(*object->character);
  // Bits 0 to 8 of the conditions stand for the transition codes, so code 2 tests the mask 0x4.
  // Several records may match, and all of them are queued in the order of the definition.
  const bool valid = actions.Walk([&](u32 conditions, const u8* data, u32 length) {
    if (target && ((conditions >> code) & 1)) list->ActionQueue().Append(data, -1, target, -1, nullptr, length);
    return true;
  });
  if (!valid) {
    m_Player.DropEventArguments(count);
    m_Player.ReportError(kErrorBadDefinition);
    return;
  }
  MovieClip* own = object->OwnClip();
  ScriptObject* script = own ? own->GetScriptObject() : nullptr;
  const bool mouseClass = (flag & ClipActions::kMouseEvents) != 0;
  // The script handler is queued after the condition actions. Once it has been queued, the
  // arguments belong to it and are not dropped here.
  if (script && (script->GetEventMask() & flag) && (!mouseClass || mouse) &&
      list->ActionQueue().Append(nullptr, -1, own, ClipEventIndex(flag), nullptr, 0))
    return;
  // No handler call takes the arguments.
  m_Player.DropEventArguments(count);
}

// Records the new state for any object, but swaps children for buttons alone, and then only if the
// visible state differs. A change in another pointer's bits leaves the children as they are.
void InputManager::ApplyButtonState(DisplayObject* button, u32 state, u32 previous) {
  if (!button) return;
  button->buttonState = state;
  if (!button->character || button->character->kind != Character::kButton || !button->owner) return;
  const u32 now = StateMask(state), before = StateMask(previous);
  if (now == before) return;
  // A button placed as its own state character (directly or further down) would nest
  // without end.
  if (m_ApplyDepth > 0) {
    for (const DisplayObject* o = button->parent; o; o = o->parent)
      if (o->character == button->character) return;
  }
  const Character& definition = *button->character;
  DisplayList& list = *button->owner;
  ++m_ApplyDepth;
  bool failed = false;
  // All removals come before all placements. Records of different states may use the same depth,
  // and a removal by depth after a placement would take away the new child. A record shown in both
  // states is skipped by both passes, so going from up to over keeps a shared child and its
  // progress.
  for (u32 pass = 0; pass < 2 && !failed; ++pass) {
    ButtonRecordReader records(definition);
    ButtonRecord record;
    while (records.Next(record)) {
      const s32 depth = button->depth + record.depth;
      if (pass == 0) {
        if ((record.flags & before) && !(record.flags & now)) list.RemoveObjectAtDepth(button, depth);
        continue;
      }
      if (!(record.flags & now) || (record.flags & before)) continue;
      Character* character = definition.root ? definition.root->FindCharacter(record.character) : nullptr;
      if (!character) continue;
      // Also catches longer loops: if button A holds button B and B's definition names A, the walk
      // over the parents finds A and skips that record.
      bool nests = character == button->character;
      for (const DisplayObject* o = button->parent; o && !nests; o = o->parent)
        nests = o->character == character && character->kind == Character::kButton;
      if (nests) continue;
      PlacementRecord placement;
      placement.character = character;
      placement.depth = depth;
      placement.matrix = record.matrix;
      placement.color = record.color;
      placement.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix | PlacementRecord::kHasColor;
      list.PlaceObject(button, placement);
    }
    // A broken definition found during the removals keeps the placement pass from starting.
    // Changes made before the fault stay.
    failed = records.Failed();
  }
  --m_ApplyDepth;
  if (failed) m_Player.ReportError(kErrorBadDefinition);
}

void InputManager::PlayButtonSound(DisplayObject* object, u32 slotBit) {
  if (!object || !object->character || object->character->kind != Character::kButton) return;
  const Character& definition = *object->character;
  if (!definition.soundData) return;
  // Turns the bit into an index: 1, 2, 4 and 8 give 0, 1, 2 and 3.
  u32 slot = 0;
  while (slot < 3 && !((slotBit >> slot) & 1)) ++slot;
  u16 id = 0, loops = 0;
  if (!ReadButtonSound(definition.soundData, definition.soundLength, slot, id, loops)) {
    m_Player.ReportError(kErrorBadDefinition);
    return;
  }
  Character* sound = id && definition.root ? definition.root->FindCharacter(id) : nullptr;
  if (!sound || sound->kind != Character::kSound || !sound->data) return;
  // There is one record per sound character, kept in the manager because the player is given its
  // address; a local record would be gone while the sound still plays.
  SoundRecord& record = m_Sounds[sound];
  record.data = sound->data;
  record.length = sound->length;
  record.kind = -1;
  m_Player.Sounds().Play(&record, loops, object->OwnClip(), 0.0);
}

// Returns the first action whose key code matches, as a pointer to the data the reader hands out,
// not a copy. Code 0 is refused because it would match records that have no key. With a valid
// definition and no match the result is null and the length 0; in the other failing cases the
// length is not written.
const u8* InputManager::FindKeyPressAction(DisplayObject* object, u32 charCode, u32* length) {
  if (!object || !object->character || object->character->tagCode != 34 || !charCode) return nullptr;
  const u8* found = nullptr;
  u32 size = 0;
  const ButtonActionReader actions(*object->character);
  // The key code sits above the nine transition bits: conditions of 0x1A00 give 13. Returning
  // false stops the walk at the match.
  const bool valid = actions.Walk([&](u32 conditions, const u8* data, u32 n) {
    if ((conditions >> 9) == charCode) {
      found = data;
      size = n;
      return false;
    }
    return true;
  });
  if (!valid) {
    m_Player.ReportError(kErrorBadDefinition);
    return nullptr;
  }
  if (length) *length = size;
  return found;
}

// Notifications.

void InputManager::OnObjectPlaced(DisplayObject* object) {
  if (!object) return;
  // A button shows its up state from the start.
  if (object->buttonState & kStatesUnplaced) ApplyButtonState(object, 0, object->buttonState);
  // Handles whose object was replaced are pointed at the new one if they match it. The next link
  // is read before the callbacks, since a callback may unlink its own handle; it must not delete
  // it, because the loop over the pointers goes on using it.
  for (ObjectHandle* h = m_Watched; h;) {
    ObjectHandle* next = h->m_Next;
    if (h->m_Object != object && h->Matches(object)) {
      DisplayObject* previous = h->m_Object;
      h->m_Object = object;
      for (u32 c = 0; c < kPointers; ++c)
        if (h->m_Callback) h->m_Callback(*h, ObjectHandle::kPlacedAgain, previous, c, h->m_User);
    }
    h = next;
  }
}

// The handle is emptied before its callbacks run, so they see it as it will stay and get the old
// object as an argument.
void InputManager::OnObjectRemoved(DisplayObject* object) {
  if (!object) return;
  for (ObjectHandle* h = m_Watched; h;) {
    ObjectHandle* next = h->m_Next;
    if (h->m_Object == object) {
      h->m_Object = nullptr;
      for (u32 c = 0; c < kPointers; ++c)
        if (h->m_Callback) h->m_Callback(*h, ObjectHandle::kRemoved, object, c, h->m_User);
    }
    h = next;
  }
}

// Covers handles on the top object itself and on anything below it. The walk goes up through the
// parent links, so this has to be called while those links are still intact.
void InputManager::OnSubtreeRemoved(DisplayObject* top) {
  if (!top) return;
  for (ObjectHandle* h = m_Watched; h;) {
    ObjectHandle* next = h->m_Next;
    bool inside = false;
    for (const DisplayObject* o = h->m_Object; o && !inside; o = o->parent) inside = o == top;
    if (inside) {
      DisplayObject* previous = h->m_Object;
      h->m_Object = nullptr;
      for (u32 c = 0; c < kPointers; ++c)
        if (h->m_Callback) h->m_Callback(*h, ObjectHandle::kSubtreeRemoved, previous, c, h->m_User);
    }
    h = next;
  }
}

// Selecting text with the pointer.

void InputManager::PointerToField(u32 kind, s32 x, s32 y) {
  // A press picks the field, and a press elsewhere drops the earlier one. Moves and the release
  // then go to the picked field even when the pointer has left it, so a selection can be pulled
  // past the field's edge.
  if (kind == TextField::kPress) {
    DisplayObject* under = ObjectAt(x, y);
    m_TextSelect.Set(under && under->textField ? under : nullptr);
  }
  DisplayObject* node = m_TextSelect.Object();
  if (!node || !node->textField) return;
  node->textField->UpdateTransform();
  // The point in the field's own coordinates, as the hit test takes it.
  Matrix inverse;
  Matrix::Invert(node->WorldMatrix(), inverse);
  Point local;
  Matrix::TransformPoint(inverse, WorldPoint(x, y), local);
  node->textField->OnPointer(local.x, local.y, kind, static_cast<s32>(HostTimeMilliseconds(&m_Player)));
  node->Invalidate();
  if (kind == TextField::kRelease) m_TextSelect.Set(nullptr);
}

// Takes the time from the host so that scrolling can go on while the pointer rests. The field is
// redrawn only if one of its two scroll positions really changed.
void InputManager::DragScrollField() {
  DisplayObject* node = m_TextSelect.Object();
  if (!node || !node->textField || !node->textField->Selecting()) return;
  const s32 scroll = node->textField->GetScroll(), hscroll = node->textField->HScroll();
  node->textField->DragScroll(static_cast<s32>(HostTimeMilliseconds(&m_Player)));
  if (scroll != node->textField->GetScroll() || hscroll != node->textField->HScroll()) node->Invalidate();
}

// Dragging.

void InputManager::StartDrag(DisplayObject* target, bool lockCentre, const Rect& constraint) {
  // Replaces a drag that is already running. A null target ends here with the state cleared, which
  // amounts to no drag.
  m_Drag.Set(target);
  m_DropTarget.clear();
  m_DragState = DragState();
  if (!target) return;
  target->flags |= DisplayObject::kScriptPlaced;
  m_DragState.lockCentre = lockCentre;
  m_DragState.constraint = constraint;
  // Remembers where the pointer was at the start, so that the object keeps its distance from it.
  // With no position known yet, the first UpdateDrag fills this in.
  if (m_Pointers[0].x != kUnknown) m_DragState.last = WorldPoint(m_Pointers[0].x, m_Pointers[0].y);
  // The first placement waits for FlushDrag or the next pointer update.
  m_DragState.pending = true;
}

// A null constraint becomes a rectangle of kUnknown values; UpdateDrag takes an unknown xmin to
// mean that there are no limits.
bool InputManager::StartDrag(DisplayObject* target, bool lockCentre, const Rect* constraint) {
  StartDrag(target, lockCentre, constraint ? *constraint : Rect{kUnknown, kUnknown, kUnknown, kUnknown});
  return true;
}

// The drop target is worked out while the drag handle still holds the object, since
// UpdateDropTarget does nothing without one.
void InputManager::StopDragging() {
  if (m_Drag.Object()) UpdateDropTarget();
  m_Drag.Set(nullptr);
  m_DragState = DragState();
}

bool InputManager::StopDrag() {
  StopDragging();
  return true;
}

void InputManager::FlushDrag() {
  if (!m_DragState.pending) return;
  m_DragState.pending = false;
  UpdateDrag(m_Pointers[0].x, m_Pointers[0].y);
}

// Moves the object by writing the translation of its matrix, in the parent's space. The last point
// is the pointer position that the present translation stands for; each update must leave the two
// in step or the object drifts away from the pointer.
void InputManager::UpdateDrag(s32 x, s32 y) {
  DisplayObject* target = m_Drag.Object();
  if (!target || !m_Drag.IsValid() || x == kUnknown) return;
  const Point p = WorldPoint(x, y);
  // M: the parent's space (twips) into world units.
  const Matrix m = m_Player.NodeToStage(target->parent, true);
  Matrix n;
  Matrix::Invert(m, n);
  Matrix mLinear = m, nLinear = n;
  mLinear.tx = mLinear.ty = nLinear.tx = nLinear.ty = 0;
  Point& last = m_DragState.last;
  if (last.x == kUnknown) last = p;
  const Point t{target->transform.matrix.tx, target->transform.matrix.ty};
  Point moved;
  if (m_DragState.lockCentre) {
    Matrix::TransformPoint(n, p, moved);
  } else {
    // A distance is converted, not a point, so the matrices without translation are used. Example:
    // the parent is drawn at twice its size, last.x is 100 and the pointer is at 140. The
    // difference of -40 becomes -20, and the object moves 20 units to the right.
    Point d;
    Matrix::TransformPoint(nLinear, Point{last.x - p.x, last.y - p.y}, d);
    moved = Point{t.x - d.x, t.y - d.y};
  }
  const Rect& c = m_DragState.constraint;
  if (c.xmin != kUnknown) {
    Point clamped = moved;
    if (clamped.x < c.xmin) clamped.x = c.xmin;
    else if (clamped.x > c.xmax) clamped.x = c.xmax;
    if (clamped.y < c.ymin) clamped.y = c.ymin;
    else if (clamped.y > c.ymax) clamped.y = c.ymax;
    // The pointer position that the clamped translation stands for.
    if (m_DragState.lockCentre) {
      Matrix::TransformPoint(m, clamped, last);
    } else {
      // Moves last by the part of the way that was allowed. In the example above, with t.x = 0 and
      // xmax = 15, the step of 20 is cut to 15, back.x is -30 and last.x becomes 130, not 140. The
      // object then stays at the limit until the pointer has come back to 130.
      Point back;
      Matrix::TransformPoint(mLinear, Point{t.x - clamped.x, t.y - clamped.y}, back);
      last = Point{last.x - back.x, last.y - back.y};
    }
    moved = clamped;
  } else {
    last = p;
  }
  Matrix matrix = target->transform.matrix;
  matrix.tx = moved.x;
  matrix.ty = moved.y;
  target->SetMatrix(matrix);
  target->Invalidate();
  UpdateDropTarget();
}

// Finds the clip under pointer 0 and keeps its path. The old path is cleared in any case, so a
// place with no clip, or with one that has no name, leaves it empty.
void InputManager::UpdateDropTarget() {
  DisplayObject* target = m_Drag.Object();
  if (!target) return;
  // The dragged object is hidden during the hit test, since it lies under the pointer and would be
  // found itself. The saved bit is put back afterwards, so an object that was invisible before
  // stays so.
  const u8 visible = target->flags & DisplayObject::kVisible;
  target->flags &= ~DisplayObject::kVisible;
  DisplayObject* found = ClipAt(m_Pointers[0].x, m_Pointers[0].y);
  target->flags |= visible;
  m_DropTarget.clear();
  MovieClip* clip = found ? found->OwnClip() : nullptr;
  if (!clip || !found->name) return;
  StringBuffer path(m_Player.GetContext(), 32);
  if (m_Player.BuildTargetPath(path, clip, '/')) m_DropTarget = path.CStr();
}

// Answers for the object being dragged alone; null stands for any other object and for an empty
// path. The text belongs to the manager and changes with the next drop-target update.
const char* InputManager::DropTarget(const DisplayObject* object) const {
  return object && object == m_Drag.Object() && !m_DropTarget.empty() ? m_DropTarget.c_str() : nullptr;
}

}  // namespace Wisp
