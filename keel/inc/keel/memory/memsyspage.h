// The system page allocator: reserves, commits, decommits, releases and
// queries pages of the engine arena.
#pragma once

#include "keel/core/singleton.h"
#include "keel/memory/meminterface.h"

namespace Keel {

class MemSysPage : public MemPageInterface {
  KEEL_DECLARE_SINGLETON(MemSysPage, "inc\\keel/memory/memsyspage");

 public:
  void* AllocatePages(void* address, uptr size, u32 flags) override;
  bool FreePages(void* address, uptr size, u32 flags) override;
  bool Query(const void* address, MemRegionInfo& info) override;
  bool IsValidFlags(u32 flags) override;
};

}  // namespace Keel
