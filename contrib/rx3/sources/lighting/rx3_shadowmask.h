// Screen-space shadow masks: before a shadowed light is drawn, "lighting/shadowFiltering.fx"
// evaluates the light's shadow map for every pixel the light touches and writes the result
// into "RenderTargetID_DS2LightingShadow", which the light's shader samples. The sun's mask
// is filtered at a quarter of the resolution first and at full resolution only along the
// shadow edges found there. A light may instead sample its map directly (the forward shadow
// path). The operations are the deferred pipeline's (RX3_DeferredPipeline::ComputeShadowMask,
// RenderShadowMaskPass, SetupForwardShadow, PrepareViewSunShadow, SetupForwardSunShadow).
//
// Threads: the thread that draws, under the renderer lock.
#pragma once

#include "keel/core/types.h"

// The size of the sun's quarter-resolution targets for a mask of width x height: each side
// divided by 4 (truncated), rounded up to a multiple of 16, 1 when that gives 0.
void RX3_ShadowMaskMiniSize(u32 width, u32 height, u32* miniWidth, u32* miniHeight);
