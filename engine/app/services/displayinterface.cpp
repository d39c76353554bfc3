/*
 * Resolves the display service, preferring the pointer given to SetDisplayService over the
 * published object. Setting null brings the lookup back.
 */
#include "engine/app/services/displayinterface.h"

#include "engine/base/modules/classmanager.h"

namespace qexutils {

namespace {
DisplayInterface* g_Display = nullptr;
}  // namespace

DisplayInterface* GetDisplayService() {
  if (g_Display) return g_Display;
  // The result is not kept, so a service published later is still found by the next call.
  return static_cast<DisplayInterface*>(com::FindService(kDisplayInterfaceName));
}

void SetDisplayService(DisplayInterface* service) { g_Display = service; }

}  // namespace qexutils
