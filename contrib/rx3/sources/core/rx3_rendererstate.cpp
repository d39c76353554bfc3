/*
 * Gives callers two renderer queries without an instance in hand, answering false or 0 while no
 * renderer exists.
 */
#include "contrib/rx3/sources/textures/rx3_rendererstate.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"

bool RX3_RendererDrawingOffscreen() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer && renderer->IsDrawingOffscreen();
}

u32 RX3_RendererSettingsFlags() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetSettingsFlags() : 0;
}
