/*
 * Holds one settings block, constructed on first use, which the setter overwrites and the getter
 * exposes by reference.
 */
#include "contrib/rx3/sources/rx3_viewsettings.h"

namespace {

RX3_RenderParams& ViewParams() {
  static RX3_RenderParams params;
  return params;
}

}  // namespace

void RX3_SetViewRenderParams(const RX3_RenderParams& params) { ViewParams().CopyFrom(params); }
const RX3_RenderParams& RX3_GetViewRenderParams() { return ViewParams(); }
