// One of the world manager's four camera views: the camera's field of view, the view's
// screen rectangle (fractions of the screen), its flags and the two render masks that go
// to the renderer with it.
#pragma once

#include "contrib/rx3/sources/rx3_viewport.h"
#include "keel/core/types.h"

class WorldView {
 public:
  static constexpr u32 kFlagNotFirst = 0x80;          // set on views 2 to 4 by ResetViews
  static constexpr u32 kFlagWideScreen = 0x4000000;   // field of view kept in the wide-screen convention
  static constexpr u32 kDefaultMaskLow = 0x0000FFFF;
  static constexpr u32 kDefaultMaskHigh = 0xFFFF0000;
  static constexpr f32 kMinFieldOfView = 0.05f;        // radians
  static constexpr f32 kMaxFieldOfView = 2.8f;         // radians

  // Screen rectangle, flags and render flags zero; default masks; enabled.
  WorldView();

  // viewFlags = bits | (viewFlags & ~mask).
  void SetFlags(u32 bits, u32 mask) { viewFlags = bits | (viewFlags & ~mask); }

  f32 fieldOfView = 0.0f;  // radians, within [kMinFieldOfView, kMaxFieldOfView] once set
  f32 screenRect[4];       // left, top, width, height
  u32 viewFlags;
  u32 renderFlags;
  u32 renderMaskLow;
  u32 renderMaskHigh;
  u32 enabled;
  RX3_Viewport viewport;  // the renderer viewport, set from screenRect
};
