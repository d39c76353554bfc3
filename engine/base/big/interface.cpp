// The packed-file service's global access pointer.
#include "engine/base/big/interface.h"

namespace big {

namespace {
Interface* g_Service = nullptr;
}

Interface* GetInterface() { return g_Service; }
void SetInterface(Interface* service) { g_Service = service; }

}  // namespace big
