/*
 * Reads and writes the deferred pipeline's view mask requests through the renderer; with no
 * renderer or pipeline, the read returns false and leaves the output untouched, and the write is
 * dropped.
 */
#include "contrib/rx3/sources/core/rx3_viewmaskrequests.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"

namespace {

RX3_DeferredPipeline* ViewMaskPipeline() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetPipeline() : nullptr;
}

}  // namespace

bool RX3_GetViewMaskRequests(u32* requests) {
  const RX3_DeferredPipeline* pipeline = ViewMaskPipeline();
  if (!pipeline) return false;
  *requests = pipeline->GetViewMaskRequests();
  return true;
}

void RX3_SetViewMaskRequests(u32 requests) {
  if (RX3_DeferredPipeline* pipeline = ViewMaskPipeline()) pipeline->SetViewMaskRequests(requests);
}
