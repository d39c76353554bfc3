// The registry of navigation links across meshes, one of the library's singletons.
// Start-up creates it and shut-down destroys it; it holds nothing yet.
#pragma once

namespace Tovar {

class GlobalNavLinksManager {
 public:
  GlobalNavLinksManager() = default;
  virtual ~GlobalNavLinksManager() = default;
  GlobalNavLinksManager(const GlobalNavLinksManager&) = delete;
  GlobalNavLinksManager& operator=(const GlobalNavLinksManager&) = delete;
};

}  // namespace Tovar
