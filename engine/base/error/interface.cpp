// The error service's global access pointer, record initialisation and the handler base.
#include "engine/base/error/interface.h"

namespace error {

namespace {
Interface* g_Service = nullptr;
}

Interface* GetInterface() { return g_Service; }
void SetInterface(Interface* service) { g_Service = service; }

void ErrorRecord::Init() {
  *this = ErrorRecord();
  if (Interface* service = GetInterface()) {
    pauseCallback = service->GetPauseCallback();
    resumeCallback = service->GetResumeCallback();
  }
}

ErrorHandler::~ErrorHandler() {
  if (Interface* service = GetInterface()) service->RemoveHandler(this);
}

}  // namespace error
