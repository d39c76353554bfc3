#include "keel/core/error.h"

#include "core/initializer_steps.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(Error);

namespace {
Error g_Error;
}

namespace Steps {
void StartError() { KEEL_PUBLISH(Error, &g_Error); }
void StopError() { KEEL_RETIRE(Error); }
}  // namespace Steps

}  // namespace Keel
