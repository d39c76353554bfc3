/*
 * Owns the settings values and the one screen layout that the ratio and viewport-size functions
 * work on.
 */
#include "contrib/rx3/sources/core/rx3_settings.h"

// 0.735 radians until the configuration gives another.
RX3_RenderSettingsValues RX3_RenderSettings = {0, 0.735f, 0, 0, 0, 1};

namespace {
RX3_ScreenLayout g_ScreenLayout;
}

RX3_ScreenLayout* const RX3_Screen = &g_ScreenLayout;

s32 RX3_RatioGet() { return static_cast<s32>(RX3_Screen->aspectKind); }
// Stores the kind only; FitMainViewport must run before the viewport reflects it.
void RX3_RatioSet(s32 mode) { RX3_Screen->aspectKind = static_cast<u32>(mode); }

void RX3_GetMainViewportSize(s32* width, s32* height) {
  if (width) *width = RX3_Screen->mainViewport.width;
  if (height) *height = RX3_Screen->mainViewport.height;
}
