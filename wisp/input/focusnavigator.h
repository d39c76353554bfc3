// Moving the focus without the pointer: the focus of a controller taken by the keyboard or
// a script, a focus request that picks the listed object nearest to a reference rectangle,
// the scrolling of the stage that brings the focus into view, and the key state that the
// keyboard handlers keep between records (the last key down and its repeat count).
// Threads: the player's thread, under the player's lock.
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/geometry.h"
#include "wisp/input/objecthandle.h"

namespace Wisp {

class InputManager;

// One key event as the keyboard handlers see it: its code, the host's name for keys that
// have one, and its flag word (0x10 always, 0x2 shift, 0x4 control, 0x80 caps lock, 0x20
// down, 0x40 auto-repeat).
struct KeyItem {
  static constexpr u32 kBase = 0x10, kShift = 0x2, kCapsLock = 0x80, kDown = 0x20, kRepeat = 0x40;
  u32 code = 0;
  u32 flags = kBase;
  bool named = false;
  std::string name;
  // The same key: equal low four flag bits and, when both have names, equal names, else
  // equal codes.
  bool SameKey(const KeyItem& other) const;
};

// The character code of a key item under its shift and caps-lock bits (Key.getAscii).
struct KeyState {
  static u32 GetAscii(const KeyItem& item);
};

class FocusNavigator {
 public:
  static constexpr s32 kUnset = static_cast<s32>(0x80000000);
  explicit FocusNavigator(InputManager& owner);
  FocusNavigator(const FocusNavigator&) = delete;
  FocusNavigator& operator=(const FocusNavigator&) = delete;

  // Makes the object the controller's focus as the keyboard would; false for an invalid
  // handle or an object that is not enabled.
  bool FocusByKeyboard(ObjectHandle& handle, u32 controller);
  // The focus request: the target, or the listed object nearest to the reference, selected
  // and scrolled into view.
  void HandleFocusRequest();
  // The index of the listed object nearest to the reference rectangle (stage units) among
  // those inside the stage rectangle (and the view, with visibleOnly); -1 when none.
  static s32 FindNearest(const std::vector<ObjectHandle*>& list, const Rect& reference, const Rect& stage,
                         const Rect& view, bool visibleOnly);
  // The scroll (dx, dy) that brings bounds b into view v.
  static Point ScrollFor(const Rect& b, const Rect& v);
  void ScrollIntoView();
  // Frees the key-down copy and zeroes the counters and flags.
  void Reset();

  ObjectHandle& Target() { return m_Target; }
  ObjectHandle& PreviousFocus() { return m_Previous; }
  Rect reference{0, 0, 0, 0};

  // Key state.
  bool keyDownFlag = false;
  bool hasKeyDown = false;
  KeyItem keyDown;
  u32 repeatCount = 0;
  // Swallow flags of the page keys and of Home/End (nothing sets them here).
  u32 pageSwallow = 0, pageValue = 0, homeEndSwallow = 0, homeEndValue = 0;

 private:
  InputManager& m_Owner;
  ObjectHandle m_Target;
  ObjectHandle m_Previous;
};

}  // namespace Wisp
