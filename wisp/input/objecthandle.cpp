/*
 * Keeps a pointer to a display object together with a record of its placement, and turns pointer
 * requests into button-state words. Watch takes the record through Refresh and then links the
 * handle to its owner. Matches later compares another object with that record. Transition reads
 * the object's state word, checks the request against it and hands the new word and a code to the
 * owner's SendTransition. Most queries branch on Kind, so an object without a character counts as
 * nothing.
 */
#include "wisp/input/objecthandle.h"

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/display/hittest.h"
#include "wisp/input/inputmanager.h"

namespace Wisp {

u32 ObjectHandle::KindOf(const DisplayObject* object) {
  if (!object || !object->character) return 0;
  switch (object->character->kind) {
    case Character::kButton:
    case Character::kSprite:
    case Character::kLoadedMovie: return 1;
    case Character::kEditText: return 2;
    default: return 0;
  }
}

u32 ObjectHandle::Kind() const { return KindOf(m_Object); }

// Setting the same object again returns early, so a changed placement is not recorded anew. With
// refresh false the old record survives an emptied handle, and Matches still has something to
// compare with.
void ObjectHandle::Set(DisplayObject* object, bool refresh) {
  if (object == m_Object) return;
  m_Object = object;
  if (refresh) Refresh();
}

bool ObjectHandle::Watch(Callback callback, void* user) {
  // This runs before the check below, so a call with a null callback still ends an existing
  // registration.
  Unwatch();
  if (!callback || !m_Owner) return false;
  m_Callback = callback;
  m_User = user;
  Refresh();
  m_Owner->Link(this);
  m_Registered = true;
  return true;
}

void* ObjectHandle::Unwatch() {
  if (!m_Registered) return nullptr;
  // Needs the owner alive for as long as the handle is registered, since the destructor comes
  // through here too.
  if (m_Owner) m_Owner->Unlink(this);
  m_Registered = false;
  void* user = m_User;
  m_User = nullptr;
  m_Callback = nullptr;
  m_Variable.clear();
  return user;
}

void ObjectHandle::Refresh() {
  m_Definition = nullptr;
  m_Depth = 0;
  m_Parent = nullptr;
  m_Ratio = -1;
  m_Variable.clear();
  switch (Kind()) {
    case 1:
      m_Depth = m_Object->depth;
      m_Definition = m_Object->character;
      m_Ratio = m_Object->ratio;
      m_Parent = m_Object->parent;
      break;
    case 2:
      m_Depth = m_Object->depth;
      if (m_Object->textField) m_Variable = m_Object->textField->Variable();
      break;
    default: break;
  }
}

// A text field matches by depth and a non-empty variable name, whatever its definition; one
// without a variable never matches. Kind 1 needs the same depth, definition, parent and ratio.
bool ObjectHandle::Matches(const DisplayObject* object) const {
  if (!object || object->depth != m_Depth) return false;
  const u32 kind = KindOf(object);
  if (kind == 2 && object->textField && !m_Variable.empty() && object->textField->Variable() == m_Variable) return true;
  return kind == 1 && object->character == m_Definition && object->parent == m_Parent && object->ratio == m_Ratio;
}

bool ObjectHandle::IsEnabled() const {
  switch (Kind()) {
    case 1: return m_Object->GetBoolMember("enabled", true);
    case 2: {
      if (!m_Object->GetBoolMember("enabled", true) || !m_Object->textField) return false;
      // Input fields (no dynamic-only flag) and HTML fields take the pointer.
      return m_Object->textField->IsHtml() || !m_Object->textField->IsReadOnly();
    }
    default: return false;
  }
}

bool ObjectHandle::TrackAsMenu() const {
  if (!m_Object) return false;
  const bool definition =
      m_Object->character && m_Object->character->kind == Character::kButton && m_Object->character->flag;
  return m_Object->GetBoolMember("trackAsMenu", definition);
}

bool ObjectHandle::IsFocusOf(u32 controller) const {
  // The range check matters because FocusObject masks its index, so 4 would read as 0. The object
  // check keeps an empty handle from equalling an empty focus.
  return m_Owner && controller < InputManager::kPointers && m_Object && m_Owner->FocusObject(controller) == m_Object;
}

bool ObjectHandle::IsVisibleChain() const {
  if (!m_Object) return false;
  for (const DisplayObject* o = m_Object; o; o = o->parent)
    if (!(o->flags & DisplayObject::kVisible)) return false;
  return true;
}

Rect ObjectHandle::GetBounds() const {
  constexpr s32 kNone = static_cast<s32>(0x80000000);
  if (!m_Object) return Rect{kNone, kNone, kNone, kNone};
  Rect r = m_Object->GetBounds(true);
  // Half the subpixel factor serves as the shift: a factor of 2 shifts by 1, and 4 by 2.
  const u32 shift = m_Object->owner ? (m_Object->owner->SubpixelFactor() >> 1) & 31 : 0;
  if (!r.IsEmpty()) r = Rect{r.xmin >> shift, r.xmax >> shift, r.ymin >> shift, r.ymax >> shift};
  return r;
}

// For pointer 0 and button 0, held is 1 and engaged is 8: entering gives 8, pressing 9, releasing
// 8. A refused request sends nothing.
bool ObjectHandle::Transition(Request request, u32 pointer, u32 button) {
  if (!m_Owner || Kind() != 1 || pointer >= InputManager::kPointers || button >= InputManager::kButtons) return false;
  const u32 old = m_Object->buttonState;
  const u32 held = InputManager::Held(pointer, button);
  const u32 engaged = InputManager::Engaged(pointer);
  u32 state = old;
  u32 code = 0;
  switch (request) {
    case kEnter:
      if (old & engaged) return false;
      state |= engaged;
      code = 0;
      break;
    case kLeave:
      if (!(old & engaged)) return false;
      state &= ~engaged;
      code = 1;
      break;
    case kPress:
      if (old & held) return false;
      state |= held;
      code = 2;
      break;
    case kRelease:
      if (!(old & held)) return false;
      state = (state & ~held) | engaged;
      code = 3;
      break;
    case kDragOut: {
      const bool menu = TrackAsMenu();
      if (!((old & held) || ((old & engaged) && !menu))) return false;
      if (menu) {
        // A menu button lets go entirely, 9 to 0, while the other branch keeps the held bit, so 9
        // stays 9.
        state &= ~(held | engaged);
        code = 8;
      } else {
        state |= engaged;
        code = 4;
      }
      break;
    }
    case kDragOver:
      if (TrackAsMenu()) {
        if (old & held) return false;
        // A menu button takes the press without having been entered, 0 to 1; a later release turns
        // that into 8.
        state |= held;
        code = 7;
      } else {
        if (!(old & engaged)) return false;
        state |= held;
        code = 5;
      }
      break;
    case kReleaseOutside:
      if (!((old & held) || ((old & engaged) && !TrackAsMenu()))) return false;
      state &= ~(held | engaged);
      code = 6;
      break;
  }
  m_Owner->SendTransition(*this, code, state, pointer, button);
  return true;
}

}  // namespace Wisp
