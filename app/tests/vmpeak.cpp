// Prints the most address space this process has held, in KiB: what a bare program of
// this build reserves before any code of ours runs (a sanitized one: terabytes of shadow
// memory). The arena test limits the program to that plus less than the arena's 4 GiB.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 1;
  char line[256];
  unsigned long long peak = 0;
  while (std::fgets(line, sizeof(line), status))
    if (std::strncmp(line, "VmPeak:", 7) == 0) peak = std::strtoull(line + 7, nullptr, 10);
  std::fclose(status);
  if (peak == 0) return 1;
  std::printf("%llu\n", peak);
  return 0;
}
