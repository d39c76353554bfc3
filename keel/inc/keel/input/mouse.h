// The mouse: buttons, movement and wheel of the last read, and the cursor
// position in window or rectangle coordinates.
#pragma once

#include "keel/input/interactivedevice.h"

namespace Keel {

constexpr u32 NbMouseButtons = 8;

class MouseInterface {
 public:
  virtual bool IsButtonDownAlt(u32 b) const = 0;
  virtual bool IsButtonDown(u32 b) const = 0;
  virtual void GetMovement(f32& x, f32& y) const = 0;
  virtual void GetPosition(f32& x, f32& y) const = 0;
  virtual s32 GetWheel() const = 0;
  virtual void SetRectangle(f32 top, f32 bottom, f32 left, f32 right) = 0;
  virtual void GetRectangle(f32& top, f32& bottom, f32& left, f32& right) const = 0;
  virtual ~MouseInterface() = default;
  virtual const u8* GetButtonStates() const = 0;
};

}  // namespace Keel
