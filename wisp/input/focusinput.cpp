// The focus side of the input manager: the tab list, focus changes and their messages, the
// stage scroll that follows the focus, and the keyboard records with the Key and
// Selection natives.
#include <algorithm>
#include <map>
#include <mutex>
#include <new>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/security.h"
#include "wisp/input/clipactions.h"
#include "wisp/input/inputmanager.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

// Current-event codes of the key records.
constexpr u32 kEventKeyDown = 16, kEventKeyUp = 17, kEventKeyPress = 18;
// Clip-event flags of the handlers that make a sprite button-like (onPress .. key press).
constexpr u32 kButtonEvents = 0x3FC00;
// At 16 open levels the tab walk stops going deeper, but it still visits the siblings at that
// level.
constexpr u32 kTabListDepth = 16;

// Does nothing when called: code that watches a handle asks IsValid or Object afterwards.
void ForgetListed(ObjectHandle&, u32, DisplayObject*, u32, void*) {}

// A key record owns its item; the record's data points at it.
struct KeyInputRecord : ActionRecord {
  explicit KeyInputRecord(u32 kind) : ActionRecord(kind, 0, nullptr, 0) { data = &item; }
  // The item is destroyed before the base destructor runs, so the pointer to it is cleared first.
  ~KeyInputRecord() override { data = nullptr; }
  KeyItem item;
};

// The input manager serving each player, for the natives.
std::mutex s_ManagersLock;
std::map<const Player*, InputManager*> s_Managers;

// Gives the manager only when the map entry and the player's own input side agree, else null. The
// core passed in must be a Player, as the cast is unchecked.
InputManager* ManagerOf(ScriptCore* core) {
  auto* player = static_cast<Player*>(core);
  if (!player) return nullptr;
  std::lock_guard<std::mutex> lock(s_ManagersLock);
  auto it = s_Managers.find(player);
  return it != s_Managers.end() && player->InputSide() == it->second ? it->second : nullptr;
}

// True for a button character, or for a clip whose script object or clip-action records handle one
// of the button events. An object without a character is never button-like.
bool IsButtonLike(Player& player, DisplayObject* object) {
  if (!object->character) return false;
  if (object->character->kind == Character::kButton) return true;
  MovieClip* clip = object->OwnClip();
  if (!clip) return false;
  ScriptObject* script = player.ClipObjectOf(clip);
  return (script && (script->GetEventMask() & kButtonEvents)) || (ClipActions::EventMask(clip) & kButtonEvents);
}

}  // namespace

// A null manager removes the player's entry; a second registration replaces the first.
void InputManager::RegisterNatives(Player& player, InputManager* manager) {
  std::lock_guard<std::mutex> lock(s_ManagersLock);
  if (manager) s_Managers[&player] = manager;
  else s_Managers.erase(&player);
}

InputManager* InputManager::For(Player& player) { return ManagerOf(&player); }

// The tab list.

void InputManager::ClearTabList() {
  // The list owns its handles, so they are deleted before the pointers are dropped.
  for (ObjectHandle* h : m_TabList) delete h;
  m_TabList.clear();
}

// Deletes the old handles and collects new ones in tree order. The result is a reference to the
// member list, so handle pointers taken from an earlier build are dead after this call. It comes
// back empty when the manager is not running or there is no root.
const std::vector<ObjectHandle*>& InputManager::RebuildTabList() {
  ClearTabList();
  DisplayList* list = m_Player.AttachedDisplayList();
  if (!Running() || !list || !list->Root()) return m_TabList;
  auto add = [&](DisplayObject* object) {
    // Both members default to true here, so only an explicit false keeps an object out. A plain
    // sprite with tabIndex 5 but tabEnabled false passes the test in the walk and is still turned
    // away here.
    if (!object->GetBoolMember("tabEnabled", true) || !object->GetBoolMember("enabled", true)) return;
    auto* handle = new (std::nothrow) ObjectHandle(this, object);
    if (!handle) return;
    try {
      m_TabList.push_back(handle);
    } catch (const std::bad_alloc&) {
      // The list did not take the handle, so it is freed here and the walk goes on without this
      // object.
      delete handle;
      return;
    }
    handle->Watch(&ForgetListed, nullptr);
  };
  // Depth-first with a bounded stack: the next sibling of each open level.
  DisplayObject* stack[kTabListDepth];
  u32 depth = 0;
  for (DisplayObject* o = list->Root()->firstChild; o;) {
    DisplayObject* down = nullptr;
    // A hidden object is skipped with its whole subtree, because down stays null.
    if (o->flags & DisplayObject::kVisible) {
      const u8 kind = o->Kind();
      if (!o->character || kind == Character::kLevelPlaceholder) {
        down = o->firstChild;  // a level's holder
      } else if (IsButtonLike(m_Player, o)) {
        add(o);
        // The children of a button character are not walked, while those of a button-like clip
        // are.
        if (kind != Character::kButton) down = o->firstChild;
      } else if (kind == Character::kSprite || kind == Character::kLoadedMovie) {
        bool focused = false;
        for (u32 c = 0; c < kPointers; ++c) focused = focused || FocusObject(c) == o;
        // A plain sprite has to qualify by tabEnabled, by a tabIndex other than -1, or by holding
        // the focus of some controller.
        if (o->GetBoolMember("tabEnabled", false) || o->tabIndex != -1 || focused) add(o);
        if (o->GetBoolMember("tabChildren", true)) down = o->firstChild;
      } else if (kind == Character::kEditText && o->textField && !o->textField->IsReadOnly()) {
        add(o);
      }
    }
    if (down && depth < kTabListDepth) {
      // The saved sibling may be null; the loop that pops the stack then climbs one more level.
      stack[depth++] = o->next;
      o = down;
      continue;
    }
    o = o->next;
    while (!o && depth > 0) o = stack[--depth];
  }
  return m_TabList;
}

// Focus changes.

void InputManager::ApplyFocusState(DisplayObject* object, u32 state, u32 controller) {
  // Applies the button state, records it for the controller and moves the focus if the state calls
  // for it. FocusByKeyboard sends the focus messages only after this, since they read the new
  // focus from here.
  if (!object || controller >= kPointers) return;
  ApplyButtonState(object, state, object->buttonState);
  m_FocusState[controller] = state;
  if (!m_Focus[controller]) return;
  // A state without the engaged or key-field bit leaves the focus handle alone, so applying state
  // 0 does not clear the focus.
  if (state & (Engaged(controller) | kKeyField)) m_Focus[controller]->Set(object);
  if (controller == 0 && object->owner) object->owner->SetTracked(FocusObject(0));
}

// Tells scripts of a change that has already been made: the new focus is read from the controller,
// only the old one is passed in. The order is onKillFocus on the old object, onSetFocus on the new
// one, then the Selection broadcast with both.
void InputManager::SendFocusChange(DisplayObject* previous, u32 controller) {
  if (controller >= kPointers) return;
  ++m_FocusChanges;
  Context* heap = m_Player.GetContext();
  ScriptObject* old = previous ? m_Player.DisplayScriptObject(previous) : nullptr;
  DisplayObject* current = FocusObject(controller);
  ScriptObject* now = current ? m_Player.DisplayScriptObject(current) : nullptr;
  Value oldValue, newValue;
  // Both start as null, so a handler sees null when there is no object on the other side.
  oldValue.word = Value::kNull;
  newValue.word = Value::kNull;
  if (old) oldValue.SetObject(heap, old);
  if (now) newValue.SetObject(heap, now);
  // Each handler runs in the scope of the object it is called on.
  auto call = [&](ScriptObject* object, const char* method, const Value& argument) {
    ScopeGuard scope(&m_Player, object);
    Value function, result;
    // An object without the handler yields no function object, and the call is skipped.
    if (m_Player.GetMemberByName(object, method, function, 0) && function.AsObject())
      m_Player.CallValue(object, function, &argument, 1, result);
    function.Release(heap);
    result.Release(heap);
  };
  if (old) call(old, "onKillFocus", newValue);
  if (now) call(now, "onSetFocus", oldValue);
  const Value both[2] = {oldValue, newValue};
  m_Player.BroadcastToGlobal("Selection", "onSetFocus", both, 2, 0);
  // Released only after the broadcast, which still passes both values.
  oldValue.Release(heap);
  newValue.Release(heap);
}

// Takes the focus state off an object without clearing the controller's focus handle; SetFocus
// does that. An invalid or disabled object is left as it is.
void InputManager::Deselect(DisplayObject* object, u32 controller) {
  if (!object || controller >= kPointers) return;
  ObjectHandle handle(this, object);
  handle.Watch(&ForgetListed, nullptr);
  if (!handle.IsValid() || !handle.IsEnabled()) return;
  // Set only while the leave transition or state change below runs, and cleared again afterwards.
  m_PreviousFocus[controller] = object;
  if (handle.Kind() == 1) {
    if (object->buttonState & Engaged(controller)) handle.Transition(ObjectHandle::kLeave, controller, 0);
  } else {
    ApplyFocusState(object, 0, controller);
  }
  m_PreviousFocus[controller] = nullptr;
}

// An object goes through the navigator, which may refuse it. Null clears the focus and returns
// true even if nothing was focused.
bool InputManager::SetFocus(DisplayObject* object, u32 controller) {
  if (controller >= kPointers || !m_Focus[controller]) return false;
  if (object) {
    ObjectHandle handle(this, object);
    return m_Navigator.FocusByKeyboard(handle, controller);
  }
  // Taken before the focus is cleared, so that the change message can still name the old object.
  ObjectHandle previous(this, FocusObject(controller));
  previous.Watch(&ForgetListed, nullptr);
  Deselect(previous.Object(), controller);
  if (DisplayObject* still = FocusObject(controller)) ApplyButtonState(still, 0, still->buttonState);
  m_FocusState[controller] = 0;
  // Needed as a step of its own, because the state 0 applied by Deselect does not empty the
  // handle.
  m_Focus[controller]->Set(nullptr);
  SendFocusChange(previous.Object(), controller);
  return true;
}

void InputManager::ReleaseAllButtons() {
  for (u32 p = 0; p < kPointers; ++p)
    for (u32 b = 0; b < kButtons; ++b)
      if (m_Pointers[p].buttons[b] == 1) SetButtonState(p, b, 0);
}

// The stage scroll.

Rect InputManager::StageRect() const {
  // Gives level 0's frame in view units by dividing out the subpixel factor: factors 1, 2 and 4
  // shift by 0, 1 and 2, so an edge at 2200 under factor 4 becomes 550.
  const DisplayList* list = m_Player.AttachedDisplayList();
  MovieClip* level0 = m_Player.FindLevel(0);
  if (!list || !level0) return Rect{0, 0, 0, 0};
  Rect stage;
  Matrix::TransformRect(list->StageMatrix(), level0->FrameRect(), stage);
  const u32 shift = (list->SubpixelFactor() >> 1) & 31;
  return Rect{stage.xmin >> shift, stage.xmax >> shift, stage.ymin >> shift, stage.ymax >> shift};
}

Rect InputManager::ViewRect() const {
  Rect view{0, 0, 0, 0};
  m_Player.GetHostViewRect(view);
  return view;
}

// Moves the stage against the wanted scroll, limited so that the view does not pass the stage's
// edges. Returns false when nothing can move.
bool InputManager::ScrollStageBy(s32 dx, s32 dy) {
  DisplayList* list = m_Player.AttachedDisplayList();
  if (!list) return false;
  const Rect c = StageRect();
  const Rect v = ViewRect();
  // With a stage of 0 to 1000 and a view of 0 to 400, low is 0 and high is 600: a scroll of 700
  // becomes 600 and one of -50 becomes 0.
  auto limit = [](s32 d, s32 low, s32 high) {
    if (d < 0) {
      if (low >= 0) return 0;
      return d < low ? low : d;
    }
    if (high < 1) return 0;
    return d > high ? high : d;
  };
  dx = limit(dx, c.xmin - v.xmin, c.xmax - v.xmax);
  dy = limit(dy, c.ymin - v.ymin, c.ymax - v.ymax);
  if (!dx && !dy) return false;
  const u32 shift = (list->SubpixelFactor() >> 1) & 31;
  Matrix m = list->StageMatrix();
  // Goes back to subpixel units, so 10 under factor 4 moves the matrix by 40. The shift is done
  // unsigned because a negative scroll has to survive it.
  m.tx -= static_cast<s32>(static_cast<u32>(dx) << shift);
  m.ty -= static_cast<s32>(static_cast<u32>(dy) << shift);
  list->SetStageMatrix(m);
  list->RefreshStage();
  // The pointer has stayed put while the stage moved beneath it, so its position is queued again
  // to find what is under it now.
  if (m_Pointers[0].x != kUnknown) QueuePointerMove(0, m_Pointers[0].x, m_Pointers[0].y);
  return true;
}

// Puts a default matrix in place of the scrolled one, and replays pointer 0 for the same reason as
// a scroll does.
void InputManager::ResetStageScroll() {
  DisplayList* list = m_Player.AttachedDisplayList();
  if (!list) return;
  list->SetStageMatrix(Matrix());
  list->RefreshStage();
  if (m_Pointers[0].x != kUnknown) QueuePointerMove(0, m_Pointers[0].x, m_Pointers[0].y);
}

// Keys.

bool InputManager::QueueKey(u32 kind, u32 code, u32 hostModifiers, const char* name, u32 nameLength) {
  // Accepts the three key kinds only; a focus request has its own queueing method.
  if (kind != kKeyDown && kind != kKeyUp && kind != kKeyPress) return false;
  auto* record = new (std::nothrow) KeyInputRecord(kind);
  if (!record) return false;
  KeyItem& item = record->item;
  item.code = code & 0xFFFF;
  // Host bit 0 moves to flag bit 1 and host bit 1 to flag bit 2, so host modifiers of 3 add 6 to
  // the base flags.
  item.flags = KeyItem::kBase | ((hostModifiers & 1) << 1) | (hostModifiers & 2) << 1 |
               ((hostModifiers & 8) ? KeyItem::kCapsLock : 0);
  if (name) {
    // The host's text is copied no further than the record's buffer.
    u32 n = 0;
    while (n < nameLength && n < kKeyNameSize && name[n]) ++n;
    // Set for any name that is not null, even an empty one.
    item.named = true;
    item.name.assign(name, n);
  }
  return m_Player.QueueAction(record, false);
}

bool InputManager::QueueFocusRequest() {
  auto* record = new (std::nothrow) ActionRecord(kFocusRequest, 0, nullptr, 0);
  return record && m_Player.QueueAction(record, false);
}

// Runs a key record phase by phase: each handler returns the next phase, or a negative number to
// finish. The queued actions run between phases, so a later phase sees their effects. When the
// player aborts, the record keeps the phase it had reached.
void InputManager::DispatchKey(ActionRecord& record) {
  KeyItem local;
  KeyItem& item = record.data ? *static_cast<KeyItem*>(record.data) : local;
  // A record without an item falls back on the low 16 bits of its key.
  if (!record.data) item.code = record.key & 0xFFFF;
  if (record.kind != kFocusRequest) ++m_KeysDispatched;
  s32 phase = record.phase;
  while (phase >= 0 && !m_Player.Aborted()) {
    record.phase = phase;
    switch (record.kind) {
      case kKeyDown: phase = KeyDown(item, phase); break;
      case kKeyUp: phase = KeyUp(item, phase); break;
      case kKeyPress: phase = KeyPress(item, phase); break;
      default:
        if (Running()) m_Navigator.HandleFocusRequest();
        phase = -1;
        break;
    }
    if (phase >= 0) RunActions();
  }
  record.phase = phase;
}

// Phase 0 stores the key and queues the handlers, phase 1 only clears the current event once their
// actions have run.
s32 InputManager::KeyDown(KeyItem& item, s32 phase) {
  if (!Running()) return -1;
  SetCurrentEvent(kEventKeyDown, phase == 0);
  if (phase == 0) {
    m_Navigator.keyDownFlag = true;
    item.flags |= KeyItem::kDown;
    m_Navigator.keyDown = item;
    m_Navigator.hasKeyDown = true;
    m_Navigator.repeatCount = 0;
    // Stored before the handlers are reached, since the Key natives answer from it.
    m_LastKey = item;
    ClipActions::DispatchToAll(m_Player, 0x40, FocusObject(0));
    m_Player.BroadcastToGlobal("Key", "onKeyDown", nullptr, 0, 0);
  }
  ClearCurrentEvent();
  return phase == 0 ? 1 : -1;
}

// The held key is forgotten first, even when the release is then swallowed.
s32 InputManager::KeyUp(KeyItem& item, s32 phase) {
  if (!Running()) return -1;
  SetCurrentEvent(kEventKeyUp, false);
  if (phase != 0) {
    ClearCurrentEvent();
    return -1;
  }
  FocusNavigator& n = m_Navigator;
  n.hasKeyDown = false;
  n.keyDown = KeyItem();
  n.repeatCount = 0;
  item.flags &= ~KeyItem::kDown;
  const u32 code = item.code;
  bool swallowed = false;
  if ((code == 33 || code == 34) && n.pageSwallow) {
    n.pageSwallow = n.pageValue = 0;
    swallowed = true;
  } else if (code >= 33 && code <= 36 && n.homeEndSwallow) {
    n.homeEndSwallow = n.homeEndValue = 0;
    swallowed = true;
  }
  // A swallowed release reaches no handler and leaves the last key unchanged. Its mark was cleared
  // above, so it does not swallow the next one.
  if (swallowed) {
    ClearCurrentEvent();
    return -1;
  }
  m_LastKey = item;
  ClipActions::DispatchToAll(m_Player, 0x80, FocusObject(0));
  m_Player.BroadcastToGlobal("Key", "onKeyUp", nullptr, 0, 0);
  ClearCurrentEvent();
  return 1;
}

// Decides whether a key press is offered to the tab list. Only codes 9 and 37 to 40 can be held
// back: with no options set, 38 and 40 go on while 9, 37 and 39 do not.
bool InputManager::KeyGoesOn(u32 code) const {
  if (code != 9 && (code < 37 || code > 40)) return true;
  if (m_KeyOptions & 0x20000000) return (m_KeyOptions & 0x8000000) != 0;
  if (code == 9) return false;
  if (code == 37 || code == 39) return (m_KeyOptions & 1) != 0;
  return true;
}

// Phase 0 updates the key state, phase 1 offers the key to the tab list in order until one entry
// takes it, and phase 2 clears the event if none did.
s32 InputManager::KeyPress(KeyItem& item, s32 phase) {
  if (!Running()) return -1;
  SetCurrentEvent(kEventKeyPress, false);
  s32 next = -1;
  if (phase == 0) {
    FocusNavigator& n = m_Navigator;
    const bool same = n.hasKeyDown && n.keyDown.SameKey(item);
    // Key down resets the count to 0, so the first matching press makes it 1 and stays unmarked,
    // and the second makes it 2 and is flagged as a repeat.
    if (same && ++n.repeatCount > 1) item.flags |= KeyItem::kRepeat;
    m_LastKey = item;
    if (n.hasKeyDown && !same) ClipActions::DispatchToAll(m_Player, ClipActions::kKeyPress, FocusObject(0));
    next = 1;
  } else if (phase == 1) {
    next = 2;
    if (KeyGoesOn(item.code)) {
      DisplayList* list = m_Player.AttachedDisplayList();
      RebuildTabList();
      // The list is read again by index: actions may rebuild it.
      for (size_t i = 0; i < m_TabList.size() && list; ++i) {
        // The abort flag is polled at every sixteenth entry, first at index 15.
        if ((i & 15) == 15 && m_Player.Aborted()) break;
        ObjectHandle* h = m_TabList[i];
        DisplayObject* object = h ? h->Object() : nullptr;
        if (!object || !h->IsValid() || h->Kind() != 1) continue;
        if (object->character->kind != Character::kButton) {
          ClipActions::Options options;
          options.keyCode = item.code;
          options.focus = FocusObject(0);
          if (ClipActions::Dispatch(m_Player, object->OwnClip(), ClipActions::kKeyPress, options)) {
            // The actions may delete this handle or its object, so the loop is left without
            // touching either again.
            RunActions();
            next = -1;
            break;
          }
        }
        u32 length = 0;
        const u8* actions = FindKeyPressAction(object, item.code, &length);
        // A button's key actions run on the clip that holds it, not on the button. Without such a
        // clip the search goes on to the next entry.
        MovieClip* target = object->parent ? object->parent->clip : nullptr;
        if (actions && target) {
          list->ActionQueue().Append(actions, -1, target, -1, nullptr, length);
          RunActions();
          next = -1;
          break;
        }
      }
    }
  } else if (phase == 3) {
    m_Navigator.HandleFocusRequest();
  }
  ClearCurrentEvent();
  return next;
}

// Natives.

void InputManager::KeyNative(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count,
                             Value& result) {
  InputManager* self = ManagerOf(core);
  // Without a manager the result is left as the caller set it.
  if (!self) return;
  auto* player = static_cast<Player*>(core);
  Context* heap = player->GetContext();
  const KeyItem& last = self->m_LastKey;
  const s32 argument = count && arguments ? Player::TruncateToInt32(player->ToNumber(arguments[0])) : 0;
  switch (NativeTable::IndexOf(callee)) {
    case 0: result.SetInteger(heap, static_cast<s32>(KeyState::GetAscii(last))); break;
    case 1:
      if (last.named) result.SetString(heap, last.name.c_str(), static_cast<u32>(last.name.size()));
      else result.SetInteger(heap, static_cast<s32>(last.code));
      break;
    case 2: {
      const FocusNavigator& n = self->m_Navigator;
      // Only one held key is remembered, so with two keys down just the later one is reported, and
      // releasing either clears it.
      result.SetBoolean(heap, n.hasKeyDown && static_cast<s32>(n.keyDown.code) == argument &&
                                  (n.keyDown.flags & KeyItem::kDown));
      break;
    }
    case 3: result.SetBoolean(heap, false); break;
    default: break;
  }
}

void InputManager::SelectionNative(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments,
                                   u32 count, Value& result) {
  InputManager* self = ManagerOf(core);
  if (!self) return;
  auto* player = static_cast<Player*>(core);
  Context* heap = player->GetContext();
  switch (NativeTable::IndexOf(callee)) {
    case 0: case 1: case 2:
      // No text field holds a selection here.
      result.SetInteger(heap, -1);
      break;
    case 3: {
      DisplayObject* focus = self->FocusObject(0);
      MovieClip* clip = focus ? focus->OwnClip() : nullptr;
      StringBuffer path(heap, 32);
      // The path is given only for a focused clip; any other focus, or none, reads as null.
      if (clip && player->BuildTargetPath(path, clip, '.')) result.SetString(heap, path.CStr());
      else result.word = Value::kNull;
      break;
    }
    case 4: {
      // Any other number of arguments leaves both the focus and the result untouched.
      if (count != 1 || !arguments) break;
      const Value& target = arguments[0].Inner();
      if (target.word == Value::kNull || target.word == Value::kUndefined) {
        result.SetBoolean(heap, self->SetFocus(nullptr, 0));
        break;
      }
      MovieClip* clip = target.AsObject() ? Player::ClipOfObject(target.AsObject()) : nullptr;
      // A value that is no clip is read as a target path, looked up from the calling clip or else
      // from level 0.
      if (!clip) {
        char* path = player->ValueToString(target);
        MovieClip* caller = player->NativeCaller();
        if (!caller) caller = player->FindLevel(0);
        clip = path && caller ? player->FindClipFrom(caller, path) : nullptr;
        MemFree(path);
      }
      DisplayObject* node = clip ? clip->Object() : nullptr;
      bool allowed = false;
      // Buttons and text fields may always take the focus, a sprite only if it is button-like or
      // sets focusEnabled, and other kinds never.
      if (node && node->character) {
        const u8 kind = node->character->kind;
        if (kind == Character::kButton || kind == Character::kEditText) allowed = true;
        else if (kind == Character::kSprite || kind == Character::kLoadedMovie)
          allowed = IsButtonLike(*player, node) || node->GetBoolMember("focusEnabled", false);
      }
      // A target that is not allowed gives false and leaves the present focus in place.
      result.SetBoolean(heap, allowed && self->SetFocus(node, 0));
      break;
    }
    default: break;
  }
}

}  // namespace Wisp
