// The game executable. For now: the core library starts and shuts down.
#include <cstdio>

#include "keel/core/initializer.h"

int main() {
  KeelStartUp();
  std::printf("Keel started (stamp %#x)\n", Keel::GetStartedStamp());
  KeelShutdown();
  std::printf("Keel shut down (stamp %#x)\n", Keel::GetStartedStamp());
  return 0;
}
