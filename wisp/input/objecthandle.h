// A watched reference to a display object: the input side keeps such handles for a long
// time (the focus of each pointer, the dragged clip) while the display list may remove,
// replace or place objects again at any frame. A handle registered with its input manager
// is fixed by the display list's notifications: cleared when its object goes, bound again
// when an object of the same placement comes back. Unregistered handles serve as plain
// references on the stack. Threads: the player's thread, under the player's lock.
#pragma once

#include <string>

#include "keel/core/types.h"
#include "wisp/core/geometry.h"

namespace Wisp {

class DisplayObject;
class InputManager;
struct Character;

class ObjectHandle {
 public:
  // What a notification did to a registered handle: 0 its object was removed, 1 a subtree
  // holding it was removed, 2 the object was replaced, 3 an object of its placement was
  // placed again.
  enum Change : u32 { kRemoved = 0, kSubtreeRemoved = 1, kReplaced = 2, kPlacedAgain = 3 };
  // Called four times per change, with the controller indices 0 to 3, and the object the
  // handle held before.
  using Callback = void (*)(ObjectHandle& handle, u32 change, DisplayObject* previous, u32 controller, void* user);
  enum Request : u32 { kEnter, kLeave, kPress, kRelease, kDragOut, kDragOver, kReleaseOutside };

  ObjectHandle(InputManager* owner, DisplayObject* object) : m_Object(object), m_Owner(owner) {}
  ~ObjectHandle() { Release(); }
  ObjectHandle(const ObjectHandle&) = delete;
  ObjectHandle& operator=(const ObjectHandle&) = delete;

  // Stores the object when it differs; with refresh the registration takes its placement.
  void Set(DisplayObject* object, bool refresh = true);
  // Registers the handle with its owner (an existing registration is dropped first); false
  // without a callback or an owner.
  bool Watch(Callback callback, void* user);
  // Unregisters; the registration's user data (null without one).
  void* Unwatch();
  void Release() { Unwatch(); }
  // The registration takes the object's placement: depth, definition, parent and ratio for
  // buttons and sprites, depth and variable name for edit texts.
  void Refresh();
  bool Watched() const { return m_Registered; }

  DisplayObject* Object() const { return m_Object; }
  // 1 button, sprite or loaded movie; 2 edit text; 0 anything else or no object.
  u32 Kind() const;
  static u32 KindOf(const DisplayObject* object);
  bool IsValid() const { return m_Object && Kind() != 0; }
  // Kind 1: its "enabled" member true (true when absent); kind 2 also an input or HTML
  // field; kind 0 never.
  bool IsEnabled() const;
  // The "trackAsMenu" member, defaulting to the button definition's flag for buttons.
  bool TrackAsMenu() const;
  // The owner's focus of that controller (0..3) holds the same object.
  bool IsFocusOf(u32 controller) const;
  // The object and all its ancestors are visible.
  bool IsVisibleChain() const;
  // World bounds (0x80000000 without an object).
  Rect GetBounds() const;
  // The button state machine: pointer i, button b; true when the request's condition held
  // and the transition was sent.
  bool Transition(Request request, u32 pointer, u32 button);

  u8 inside = 0;  // the pointer that pressed the object is over it
  u8 moved = 0;   // a drag move was handled since the press

 private:
  friend class InputManager;
  bool Matches(const DisplayObject* object) const;

  DisplayObject* m_Object;
  InputManager* m_Owner;
  // The registration.
  bool m_Registered = false;
  ObjectHandle* m_Next = nullptr;
  const DisplayObject* m_Parent = nullptr;
  const Character* m_Definition = nullptr;
  std::string m_Variable;
  void* m_User = nullptr;
  Callback m_Callback = nullptr;
  s32 m_Depth = 0;
  s32 m_Ratio = -1;
};

}  // namespace Wisp
