// The library's default allocator: every allocation that names no allocator.
#pragma once

#include "keel/core/singleton.h"
#include "keel/memory/memallocdl283.h"

namespace Keel {

class MemDefaultAllocator : public MemAllocDL283 {
  KEEL_DECLARE_SINGLETON(MemDefaultAllocator, "inc\\keel/memory/memdefaultallocator");
};

}  // namespace Keel
