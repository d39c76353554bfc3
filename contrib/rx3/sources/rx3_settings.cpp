/*
 * Holds the single instances of the renderer settings and screen state, the latter reached by the
 * accessors through a fixed pointer.
 */
#include "contrib/rx3/sources/rx3_settings.h"

// 60 degrees until the settings give another.
RX3_RenderSettingsValues RX3_RenderSettings = {0, 1.0471976f, 0, 0, 0, 1};

namespace {
RX3_ScreenState g_ScreenState = {0, 0, 0};
}

RX3_ScreenState* const RX3_Screen = &g_ScreenState;

s32 RX3_RatioGet() { return RX3_Screen->ratioMode; }
void RX3_RatioSet(s32 mode) { RX3_Screen->ratioMode = mode; }

// Either pointer may be null to skip that dimension.
void RX3_GetMainViewportSize(s32* width, s32* height) {
  if (width) *width = RX3_Screen->mainViewportWidth;
  if (height) *height = RX3_Screen->mainViewportHeight;
}
