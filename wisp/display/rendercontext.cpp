/*
 * Picks the option bit that decides a mesh's edge antialiasing, and passes memory trimming to the
 * render cache.
 */
#include "wisp/display/rendercontext.h"

#include "wisp/render/spanrenderer.h"

namespace Wisp {

bool RenderContext::UseEdgeAntialiasing(bool singleTrapezoid, u32 fillKind) const {
  if (fillKind == 3) return false;
  if (!singleTrapezoid) return (renderOptions & kAntialiasMeshes) != 0;
  // With renderOptions 2, kind 0 gets coverage and kind 1 does not.
  return (renderOptions & (fillKind == 0 ? kAntialiasSolidTrapezoid : kAntialiasTexturedTrapezoid)) != 0;
}

void RenderContext::TrimMemory(bool force) const {
  if (nodes && device) nodes->EvictForMemory(*device, force);
}

}  // namespace Wisp
