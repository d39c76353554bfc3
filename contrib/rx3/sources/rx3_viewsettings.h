// The render settings of the view being set up: the world manager copies the view's
// settings block here before the view is handed to the renderer. Main thread.
#pragma once

#include "contrib/rx3/sources/rx3_renderparams.h"

void RX3_SetViewRenderParams(const RX3_RenderParams& params);
const RX3_RenderParams& RX3_GetViewRenderParams();
