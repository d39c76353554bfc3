// Renderer values that the engine settings and the screen-ratio script calls set: the
// settings values block and the screen layout (its aspect kind is the ratio mode; its
// main viewport gives the main viewport size). Main thread only.
#pragma once

#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "keel/core/types.h"

struct RX3_RenderSettingsValues {
  u8 whiteAmbient;           // 1: ambient light forced to white
  f32 defaultFieldOfView;    // radians, taken by every new view
  u32 screenRatio;           // screen-ratio word of the settings
  u8 autoConvertDefault;
  u8 autoConvertDisable;
  u32 verticalCentering;     // 1: the focal angle spans the viewport's height, 0: its width
};
extern RX3_RenderSettingsValues RX3_RenderSettings;

// The renderer's screen state: its screen layout; never null.
using RX3_ScreenState = RX3_ScreenLayout;
extern RX3_ScreenLayout* const RX3_Screen;

s32 RX3_RatioGet();
void RX3_RatioSet(s32 mode);
void RX3_GetMainViewportSize(s32* width, s32* height);
