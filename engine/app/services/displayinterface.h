// "qexutils::DisplayInterface": the display service the game's scripts and menus use to
// see and change the display (screen modes, display values, view masks) and through which
// the engine services find the main window. Engine creation publishes the implementation
// (`qexutils::DisplayImplementation`, version 2); other services find it by interface name.
#pragma once

#include "engine/base/com/interface.h"
#include "platform/input/wintypes.h"

template <class T>
class Array;

namespace qexutils {

// One display mode the game offers: its index in the renderer's mode list and its size.
struct DisplayModeEntry {
  u32 modeIndex;
  u32 width;
  u32 height;
};
static_assert(sizeof(DisplayModeEntry) == 12, "a mode entry is three words");

class DisplayInterface : public com::Interface {
 public:
  virtual f32 GetDisplayValueA() = 0;                                   // 3
  virtual u8 SetDisplayState(s32 state) = 0;                            // 4
  virtual void Reserved5() {}                                           // 5
  virtual void SetRenderMaskLow(u32 view, u32 setBits, u32 mask) = 0;   // 6
  virtual void SetRenderMaskHigh(u32 view, u32 setBits, u32 mask) = 0;  // 7
  virtual f32 GetHalf() { return 0.5f; }                                // 8
  virtual f32 GetTwo() { return 2.0f; }                                 // 9
  virtual f32 GetOne() { return 1.0f; }                                 // 10
  virtual f32 GetDisplayValueB() = 0;                                   // 11
  virtual void SetDisplayValue(f32 value) = 0;                          // 12
  virtual void ListDisplayModes(Array<DisplayModeEntry>* modes) = 0;   // 13
  virtual u32 GetLargestModeWidth() = 0;                                // 14
  virtual u32 GetLargestModeHeight() = 0;                               // 15
  virtual void SetViewEnabled(u32 view, u8 enabled) = 0;                // 16
  // Slot 17: the main window; null before it exists and after it is gone.
  virtual pinput::HWND GetMainWindow() = 0;
  virtual void CloseMainWindow() = 0;                                   // 18
};

constexpr const char* kDisplayInterfaceName = "qexutils::DisplayInterface";

// The published display service: the shortcut when set, else the object published under
// kDisplayInterfaceName through the class manager; null when none is.
DisplayInterface* GetDisplayService();
void SetDisplayService(DisplayInterface* service);

}  // namespace qexutils
