// The game executable. For now its main job starts the core library and the
// engine's global services, reports what they hold, and shuts down in order. Without
// its allocator (no memory for the arena) it says why on standard error and fails.
#include <cstdio>
#include <memory>

#include "engine/base/app/firststaticinitialiser.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "keel/core/initializer.h"
#include "keel/core/system.h"
#include "keel/memory/arena.h"

int main() {
  if (const char* failure = app::FirstStaticInitialiser::StartUpFailure()) {
    std::fprintf(stderr, "qex: cannot start: %s\n", failure);
    return 1;
  }
  // The first static initialiser has already started the core library and the
  // global allocator service; this start is the program's own, counted one.
  KeelStartUp();
  const Keel::SystemInfo& info = Keel::GetSystemInfo();
  std::printf("Keel started (stamp %#x), %u processors, library memory at start-up %u bytes\n",
              Keel::GetStartedStamp(), info.processorCount, Keel::GetMemoryAtStartUp());

  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  auto block = std::make_unique<unsigned char[]>(4096);
  std::printf("Engine allocator: %s, new gives arena memory: %s, used %llu bytes\n",
              allocator ? "registered" : "missing", Keel::Arena::Contains(block.get()) ? "yes" : "no",
              allocator ? static_cast<unsigned long long>(allocator->GetUsedBytes()) : 0ull);
  block.reset();

  KeelShutdown();
  std::printf("Program's start released; the library shuts down with the global services at exit\n");
  return 0;
}
