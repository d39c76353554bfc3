// One of the world manager's four camera views: the camera's field of view, the view's
// screen rectangle (fractions of the screen), its flags and the two render masks that go
// to the renderer with it.
#pragma once

#include "contrib/rx3/sources/core/rx3_viewport.h"
#include "keel/core/types.h"

class StreamReader;
struct RenderViewRecord;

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

  static constexpr u32 kFlagOrthographic = 0x10 | 0x20000;  // either bit: no perspective
  static constexpr u32 kClearedRenderFlags = 0x014E4235;

  // viewFlags = bits | (viewFlags & ~mask).
  void SetFlags(u32 bits, u32 mask) { viewFlags = bits | (viewFlags & ~mask); }

  // f within [kMinFieldOfView, kMaxFieldOfView]; a NaN becomes the lower bound.
  static f32 ClampFieldOfView(f32 f);
  // 2 atan(tan(f / 2) k), k = 16/9 into the wide-screen convention and 9/16 out of it; clamped.
  static f32 ConvertFieldOfView(f32 f, bool toWideScreen);

  // Everything zero but a fresh camera (and its field of view), a full-screen rectangle,
  // render flags 0x014E4235 and the default masks.
  void Clear();
  // Reads a view from a world file, versions 1 to 7, in the reader's byte order. False
  // when the data ends early (the view is then cleared as far as it was read).
  bool Read(StreamReader& reader);
  // Clamps the field of view, sets the projection, hands renderFlags and the camera to the
  // record and the masks to the view's own renderer viewport.
  void ApplyToCamera(RenderViewRecord& record);

  f32 fieldOfView = 0.0f;  // radians, within [kMinFieldOfView, kMaxFieldOfView] once set
  f32 screenRect[4];       // left, top, width, height
  u32 viewFlags;
  u32 renderFlags;
  u32 renderMaskLow;
  u32 renderMaskHigh;
  u32 enabled;
  RX3_Viewport viewport;  // the renderer viewport, set from screenRect
  RX3_View camera;        // camera matrix and projection kind
  f32 zoom = 0.0f;        // as read from world files
};
