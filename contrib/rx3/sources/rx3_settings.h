// Renderer values that the engine settings and the screen-ratio script calls set: the
// settings values block and the screen state (ratio mode and main viewport size).
// Main thread only.
#pragma once

#include "keel/core/types.h"

struct RX3_RenderSettingsValues {
  u8 whiteAmbient;           // 1: ambient light forced to white
  f32 defaultFieldOfView;    // radians, taken by every new view
  u32 screenRatio;           // screen-ratio word of the settings
  u8 autoConvertDefault;
  u8 autoConvertDisable;
  u32 verticalCentering;     // 1: the viewport set-up centres vertically
};
extern RX3_RenderSettingsValues RX3_RenderSettings;

struct RX3_ScreenState {
  s32 ratioMode;
  s32 mainViewportWidth;   // pixels
  s32 mainViewportHeight;  // pixels
};
// The renderer's screen state; never null.
extern RX3_ScreenState* const RX3_Screen;

s32 RX3_RatioGet();
void RX3_RatioSet(s32 mode);
void RX3_GetMainViewportSize(s32* width, s32* height);
