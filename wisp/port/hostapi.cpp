/*
 * Makes named pools for the host once the player system is initialized; the gradient and bitmap
 * entries are stubs that ignore their arguments.
 */
#include "wisp/port/hostapi.h"

#include "wisp/api/system.h"
#include "wisp/runtime/fixedpool.h"

namespace Wisp::HostApi {

FixedPool* CreateNamedPool(HandlePoolSet* pools, const char* name, u32 size, u32 alignment) {
  if (!System::IsInitialized() || !pools) return nullptr;
  return pools->CreatePool(name, size, alignment);
}

void* GetGradientTexture(void*, const GradientDescription&) { return nullptr; }

void ReleaseBitmapResource(void*, void*) {}

}  // namespace Wisp::HostApi
