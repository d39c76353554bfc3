// The renderer's state that texture code reads, without the renderer's declaration (which
// sits above the textures): whether a renderer is drawing offscreen and the settings flags
// its textures are made with. Defined beside the renderer (sources/core/rx3_rendererstate.cpp).
// Threads: any; each reads one word of the renderer made at engine creation.
#pragma once

#include "keel/core/types.h"

// True while the renderer draws an offscreen view; false when there is no renderer.
bool RX3_RendererDrawingOffscreen();
// The renderer's settings flags (the texture descriptors' flags); 0 when there is no renderer.
u32 RX3_RendererSettingsFlags();
