// The host's platform object: creators of asynchronous sources and host fonts. The base
// answers null to every creator, which is what the default platform object does.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class PlatformObject {
 public:
  virtual ~PlatformObject() = default;
  virtual void* CreateDataSource() { return nullptr; }
  virtual void* CreateImageSource() { return nullptr; }
  virtual void* CreateGradientSource() { return nullptr; }
  virtual void* OpenFont(const char16_t* family, u32 styleFlags, u32 pixelSize) {
    (void)family;
    (void)styleFlags;
    (void)pixelSize;
    return nullptr;
  }
};

}  // namespace Wisp
