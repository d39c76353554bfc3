#include "wisp/api/hostapi.h"

#include "wisp/api/system.h"
#include "wisp/runtime/fixedpool.h"

namespace Wisp::HostApi {

FixedPool* CreateNamedPool(HandlePoolSet* pools, const char* name, u32 size, u32 alignment) {
  if (!System::IsInitialized() || !pools) return nullptr;
  return pools->CreatePool(name, size, alignment);
}

}  // namespace Wisp::HostApi
