/*
 * Keeps one process-wide call table, which SetHost replaces whole by copy.
 */
#include "slib/core/host.h"

namespace SLib {

namespace {
Host s_Host;
}  // namespace

const Host& GetHost() { return s_Host; }

void SetHost(const Host& host) { s_Host = host; }

}  // namespace SLib
