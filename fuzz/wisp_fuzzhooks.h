// The UI player's host hooks for the fuzz targets that drive it: its memory comes from the
// engine's global allocator. Set once, on the first input, after which the target's seeds go
// to the folder QEX_FUZZ_SEEDS names, when it names one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/base/memory/globalservices.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"

namespace wispfuzz {

inline void* Allocate(u32 size, u32 alignment, Wisp::HeapOwner*, const u32*) {
  return mem::GetGlobalAllocator()->AllocateAlignedPlain(size, alignment < 8 ? 8 : alignment);
}
inline void Free(void* block) { mem::GetGlobalAllocator()->FreeAligned(block); }

// One seed file, folder/seedN, of the bytes.
inline void WriteSeedFile(const char* folder, int n, const void* bytes, size_t size) {
  const std::string path = std::string(folder) + "/seed" + std::to_string(n);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
  }
}

// A seed file for each entry (anything with data() and size()), numbered from 0.
template <typename Seeds>
void WriteSeedFiles(const char* folder, const Seeds& seeds) {
  int n = 0;
  for (const auto& seed : seeds) WriteSeedFile(folder, n++, seed.data(), seed.size());
}

inline void InstallHooks(void (*writeSeeds)(const char* folder)) {
  static const bool ready = [writeSeeds] {
    Wisp::g_HostHooks.allocate = &Allocate;
    Wisp::g_HostHooks.free = &Free;
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) writeSeeds(folder);
    return true;
  }();
  (void)ready;
}

}  // namespace wispfuzz
