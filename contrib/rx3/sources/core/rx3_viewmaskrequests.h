// The deferred pipeline's view-mask requests (the post-processing masks the current view asks
// for) as the materials that add to them reach them, without the pipeline's declaration
// (which sits above the materials). Defined beside the pipeline
// (sources/pipeline/rx3_viewmaskrequests.cpp).
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "keel/core/types.h"

// The request word into requests; false (requests untouched) without a renderer or pipeline.
bool RX3_GetViewMaskRequests(u32* requests);
// Replaces the request word; nothing without a renderer or pipeline.
void RX3_SetViewMaskRequests(u32 requests);
