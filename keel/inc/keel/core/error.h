// The library's error service singleton; it gates the per-thread error number.
#pragma once

#include "keel/core/singleton.h"

namespace Keel {

class Error {
  KEEL_DECLARE_SINGLETON(Error, "inc\\keel/core/error");
};

}  // namespace Keel
