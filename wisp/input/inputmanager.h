// The input side of a player: queued pointer records (four pointers, three buttons each)
// become the button state machine of buttons and button-like sprites with its transition
// handlers and condition actions, the Mouse listener broadcasts, mouse clip events, button
// sounds and the drag of a clip with the pointer. A button's visible state is the set of
// its state characters placed under it, which the render traversal draws. Handles on
// display objects are watched: the display list's notifications fix them.
// Threads: the player's thread, under the player's lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/geometry.h"
#include "wisp/core/soundslot.h"
#include "wisp/input/focusnavigator.h"
#include "wisp/input/objecthandle.h"
#include "wisp/script/actionrecord.h"

namespace Wisp {

class DisplayList;
class MovieClip;
class Player;
class ScriptCore;
class ScriptObject;
struct Value;

class InputManager : public InputHandler {
 public:
  static constexpr u32 kPointers = 4;
  static constexpr u32 kButtons = 3;
  static constexpr s32 kUnknown = static_cast<s32>(0x80000000);
  // Pointer record kinds.
  enum Kind : u32 { kMove = 8, kDown = 16, kUp = 32, kDragMove = 0x100000, kWheel = 0x300000 };
  // Button-state word bits.
  static constexpr u32 kHeldBits = 0x7;
  static constexpr u32 kStatesUnplaced = 0x40000;
  static constexpr u32 kKeyReselected = 0x10000;  // a focus selected again by the keyboard
  static constexpr u32 kKeyField = 0x20000;       // a text field focused by the keyboard
  // Key record kinds.
  enum KeyKind : u32 { kKeyDown = 64, kKeyUp = 128, kKeyPress = 0x20000, kFocusRequest = 0x200000 };
  static u32 Held(u32 pointer, u32 button) { return 1u << (4 * pointer + button); }
  static u32 Engaged(u32 pointer) { return 8u << (4 * pointer); }
  // The state mask a state word shows (pointer 0 alone): up 1, over 2, down 4, none 0.
  static u32 StateMask(u32 word);

  explicit InputManager(Player& player);
  ~InputManager() override;
  InputManager(const InputManager&) = delete;
  InputManager& operator=(const InputManager&) = delete;

  // The queue calls: a pointer record appended to the player's pending actions. A pointer
  // index above 3 or a button above 2 is refused.
  bool QueuePointerMove(u32 pointer, s32 x, s32 y);
  bool QueuePointerDown(u32 pointer, u32 button, s32 x, s32 y);
  bool QueuePointerUp(u32 pointer, u32 button, s32 x, s32 y);
  bool QueuePointerDragMove(u32 pointer, s32 x, s32 y);
  // Runs the record's phases, with the actions each phase queued run in between.
  void DispatchInputEvent(ActionRecord& record);
  // Destroys an input record (true), or leaves any other record alone (false).
  static bool DiscardInputRecord(ActionRecord* record);

  // The handler of one phase; the next phase, or -1.
  s32 PointerMoved(u32 pointer, s32 phase, s32 x, s32 y);
  s32 PointerDragMoved(u32 pointer, s32 phase, s32 x, s32 y);
  s32 PointerPressed(u32 pointer, s32 phase, s32 x, s32 y, u32 button);
  s32 PointerReleased(u32 pointer, s32 phase, s32 x, s32 y, u32 button);
  s32 PointerWheel(u32 pointer, s32 phase, s32 x, s32 y, s32 delta);

  // Sends transition code c (0..8) with the new state word: the button's characters shown,
  // the handler's arguments appended, its actions and handler queued, its sound played.
  void SendTransition(ObjectHandle& handle, u32 code, u32 state, u32 pointer, u32 button);
  // Appends the actions of code c and the handler call (taking count pending arguments).
  void RunButtonActions(DisplayObject* object, u32 code, u32 count);
  // Places and removes the button's state characters for the change of state word.
  void ApplyButtonState(DisplayObject* button, u32 state, u32 previous);
  // Plays the sound of the slot bit (1, 2, 4, 8) of a button's DefineButtonSound.
  void PlayButtonSound(DisplayObject* object, u32 slotBit);
  // The actions of a DefineButton2's record whose key-press code equals the character
  // code, or null.
  const u8* FindKeyPressAction(DisplayObject* object, u32 charCode, u32* length);

  // Dragging.
  void StartDrag(DisplayObject* target, bool lockCentre, const Rect& constraint);
  void StopDragging();
  void FlushDrag();
  void UpdateDrag(s32 x, s32 y);
  void UpdateDropTarget();
  DisplayObject* DragTarget() const { return m_Drag.Object(); }
  // The dragged object's bounds in its parent (twips; kUnknown corners: unbounded).
  const Rect& DragConstraint() const { return m_DragState.constraint; }
  const std::string& DropTargetText() const { return m_DropTarget; }

  // Notifications of the display list.
  void OnObjectPlaced(DisplayObject* object);
  void OnObjectRemoved(DisplayObject* object);
  void OnSubtreeRemoved(DisplayObject* object);

  // The topmost mouse-sensitive object at a pointer position, and the clip there.
  DisplayObject* ObjectAt(s32 x, s32 y);
  DisplayObject* ClipAt(s32 x, s32 y);

  // State.
  Player& OwnerPlayer() const { return m_Player; }
  s32 PointerX(u32 pointer) const { return pointer < kPointers ? m_Pointers[pointer].x : kUnknown; }
  s32 PointerY(u32 pointer) const { return pointer < kPointers ? m_Pointers[pointer].y : kUnknown; }
  s32 ButtonState(u32 pointer, u32 button) const {
    return pointer < kPointers && button < kButtons ? m_Pointers[pointer].buttons[button] : -1;
  }
  // The focus handle of a controller (made with the manager; check Ready first).
  ObjectHandle& Focus(u32 controller) { return *m_Focus[controller & 3]; }
  DisplayObject* FocusObject(u32 controller) const {
    return m_Focus[controller & 3] ? m_Focus[controller & 3]->Object() : nullptr;
  }
  // The focus handles could be made.
  bool Ready() const { return m_Focus[0] && m_Focus[1] && m_Focus[2] && m_Focus[3]; }
  u32 FocusState(u32 controller) const { return m_FocusState[controller & 3]; }
  u32 Status() const { return m_Status; }
  // Counts for the report: pointer records dispatched, transitions sent by code.
  u32 RecordsDispatched() const { return m_Dispatched; }
  u32 TransitionsSent(u32 code) const { return code < 9 ? m_Transitions[code] : 0; }
  // Mouse.getPosition: the point of a pointer (0, 0 while not known) for an index 0..3.
  bool GetPosition(u32 pointer, s32& x, s32& y) const;
  // Sets one button's state: the mouse-up (0) or mouse-down (1) clip event goes to every
  // clip and the drag is updated; nothing when unchanged.
  void SetButtonState(u32 pointer, u32 button, s32 state);
  // The head of the registered handles (the most recent first).
  ObjectHandle* WatchedHandles() const { return m_Watched; }
  // The text field node a press of pointer 0 began selecting in, until the release.
  DisplayObject* SelectingField() const { return m_TextSelect.Object(); }

  // Focus. The tab list: the objects that can take the focus, in the order of a depth-first
  // walk of the display tree (rebuilt on demand).
  const std::vector<ObjectHandle*>& RebuildTabList();
  const std::vector<ObjectHandle*>& TabList() const { return m_TabList; }
  void ClearTabList();
  // Selection.setFocus: with an object, the keyboard focuses it; with null the focus is
  // dropped and the focus-change messages are sent.
  bool SetFocus(DisplayObject* object, u32 controller);
  // onKillFocus on the old focus, onSetFocus on the new one, and the Selection broadcast.
  void SendFocusChange(DisplayObject* previous, u32 controller);
  // Deselects the controller's focus (it loses the controller's engaged bit).
  void Deselect(DisplayObject* object, u32 controller);
  // Applies a state word to an object through a controller: the object becomes the
  // controller's focus when the word engages it.
  void ApplyFocusState(DisplayObject* object, u32 state, u32 controller);
  // Releases every button of every pointer.
  void ReleaseAllButtons();
  FocusNavigator& Navigator() { return m_Navigator; }
  // The stage content rectangle and the view, in stage units.
  Rect StageRect() const;
  Rect ViewRect() const;
  bool ScrollStageBy(s32 dx, s32 dy);
  void ResetStageScroll();
  bool FocusRect() const { return m_FocusRect; }
  void SetFocusRect(bool on) { m_FocusRect = on; }
  // The Stage object changed the scale mode or alignment.
  void NoteStageChange() { ++m_StageChanges; }
  u32 StageChanges() const { return m_StageChanges; }
  // Focus-change messages sent (for the report).
  u32 FocusChanges() const { return m_FocusChanges; }

  // Keys. The queue calls take the host's key (its name, when it has one, is copied up to
  // the record's buffer size).
  static constexpr u32 kKeyNameSize = 32;
  bool QueueKey(u32 kind, u32 code, u32 hostModifiers, const char* name = nullptr, u32 nameLength = 0);
  bool QueueFocusRequest();
  s32 KeyDown(KeyItem& item, s32 phase);
  s32 KeyUp(KeyItem& item, s32 phase);
  s32 KeyPress(KeyItem& item, s32 phase);
  const KeyItem& LastKey() const { return m_LastKey; }
  // The host's key options: 0x20000000 the arrow options apply, 0x8000000 the arrows and
  // Tab go on to the tab-list walk; without 0x20000000, bit 0 lets Left and Right go on.
  void SetKeyOptions(u32 options) { m_KeyOptions = options; }
  u32 KeysDispatched() const { return m_KeysDispatched; }
  // Key natives (set 800): getAscii, getCode, isDown, isToggled.
  static void KeyNative(ScriptCore* core, ScriptObject* callee, ScriptObject* thisObject, Value* arguments,
                        u32 count, Value& result);
  // Selection natives (set 600): getBeginIndex, getEndIndex, getCaretIndex, getFocus,
  // setFocus, setSelection.
  static void SelectionNative(ScriptCore* core, ScriptObject* callee, ScriptObject* thisObject, Value* arguments,
                              u32 count, Value& result);

  // Registers the manager as the one the Key and Selection natives of the player answer
  // from (null: none).
  static void RegisterNatives(Player& player, InputManager* manager);
  // The manager serving the player's input, or null.
  static InputManager* For(Player& player);

  // InputHandler.
  void Dispatch(Player& player, ActionRecord& record) override;
  void Reset() override;
  // Once a frame: the dragged clip follows the pointer and a field being selected with the
  // pointer held outside its text scrolls.
  void ApplyDragUpdate() override {
    FlushDrag();
    DragScrollField();
  }
  void ObjectPlaced(DisplayObject* object) override { OnObjectPlaced(object); }
  void ObjectRemoved(DisplayObject* object) override { OnObjectRemoved(object); }
  void SubtreeRemoved(DisplayObject* object) override { OnSubtreeRemoved(object); }
  bool StartDrag(DisplayObject* target, bool lockCentre, const Rect* constraint) override;
  bool StopDrag() override;
  const char* DropTarget(const DisplayObject* object) const override;
  bool PointerPosition(u32 pointer, s32& x, s32& y) const override { return GetPosition(pointer, x, y); }
  // Mouse.getPosition (native set 5, index 0): with one integer argument 0..3, a new
  // flash.geom.Point of that pointer's position; undefined for any other call.
  static void MouseNative(ScriptCore* core, ScriptObject* callee, ScriptObject* thisObject, Value* arguments,
                          u32 count, Value& result);

 private:
  friend class ObjectHandle;
  struct PointerState {
    s32 buttons[kButtons] = {-1, -1, -1};
    s32 x = kUnknown;
    s32 y = kUnknown;
  };
  struct DragState {
    Rect constraint{kUnknown, kUnknown, kUnknown, kUnknown};
    Point last{kUnknown, kUnknown};
    bool lockCentre = false;
    bool pending = false;
  };
  void Link(ObjectHandle* handle);
  void Unlink(ObjectHandle* handle);
  bool Running() const;
  // The world point of a pointer position.
  Point WorldPoint(s32 x, s32 y) const;
  bool InsideStage(s32 x, s32 y) const;
  void UpdatePosition(u32 pointer, s32 x, s32 y);
  void RunActions();
  void SetCurrentEvent(u32 code, bool user);
  void ClearCurrentEvent();
  void BroadcastMouse(const char* message, s32 first, bool firstIsButton, DisplayObject* under, u32 pointer, s32 x,
                      s32 y);
  void ResetMissingFocus(u32 pointer, s32 x, s32 y);
  bool KeyGoesOn(u32 code) const;
  void DispatchKey(ActionRecord& record);
  static bool IsButtonOrSprite(const DisplayObject* object);
  static void FocusChanged(ObjectHandle& handle, u32 change, DisplayObject* previous, u32 controller, void* user);
  static void DragChanged(ObjectHandle& handle, u32 change, DisplayObject* previous, u32 controller, void* user);
  // Pointer 0's button 0 on text: a press goes to the field under the point (which then
  // follows the moves and the release), in the field's coordinates at the player clock.
  void PointerToField(u32 kind, s32 x, s32 y);
  void DragScrollField();

  Player& m_Player;
  PointerState m_Pointers[kPointers];
  ObjectHandle* m_Focus[kPointers] = {};
  u32 m_FocusState[kPointers] = {};
  ObjectHandle m_Drag{this, nullptr};
  ObjectHandle m_TextSelect{this, nullptr};
  DragState m_DragState;
  std::string m_DropTarget;
  ObjectHandle* m_Watched = nullptr;
  u32 m_Status = 0;
  u32 m_Dispatched = 0;
  u32 m_Transitions[9] = {};
  u32 m_ApplyDepth = 0;
  std::vector<ObjectHandle*> m_TabList;
  DisplayObject* m_PreviousFocus[kPointers] = {};
  FocusNavigator m_Navigator{*this};
  KeyItem m_LastKey;
  u32 m_KeyOptions = 0;
  u32 m_KeysDispatched = 0;
  u32 m_FocusChanges = 0;
  u32 m_StageChanges = 0;
  bool m_FocusRect = true;
  std::map<const void*, SoundRecord> m_Sounds;  // button sounds by their sound character
};

}  // namespace Wisp
