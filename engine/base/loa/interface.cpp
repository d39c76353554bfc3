// The loading service's global access pointer.
#include "engine/base/loa/interface.h"

namespace loa {

namespace {
Interface* g_Service = nullptr;
}

Interface* GetInterface() { return g_Service; }
void SetInterface(Interface* service) { g_Service = service; }

}  // namespace loa
