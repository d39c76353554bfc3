// Feeds arbitrary bytes, as a path-mapping configuration file, to the
// configuration parser, then lists its rules and reads a variable.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/filesys/multibfconfigparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/qex_fuzz_mapconfig_" + std::to_string(::getpid()) + "/maps.txt";
  static const bool made = [] {
    const std::string folder = path.substr(0, path.rfind('/'));
    return ::mkdir(folder.c_str(), 0700) == 0 || ::access(folder.c_str(), W_OK) == 0;
  }();
  if (!made) return 0;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  MultiBFConfigParser parser(path.c_str());
  parser.Parse();
  (void)parser.debugOut();
  std::string value;
  parser.GetVariable("DriveName", value);
  return 0;
}
