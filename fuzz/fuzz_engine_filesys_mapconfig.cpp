// Feeds arbitrary bytes, as a path-mapping configuration file, to the
// configuration parser, then lists its rules and reads a variable.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/filesys/devices/multibfconfigparser.h"

namespace {

const std::string& Folder() {
  static const std::string folder = "/tmp/qex_fuzz_mapconfig_" + std::to_string(::getpid());
  return folder;
}

// The folder goes when the run ends.
void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = Folder() + "/maps.txt";
  static const bool made = [] {
    if (::mkdir(Folder().c_str(), 0700) != 0 && ::access(Folder().c_str(), W_OK) != 0) return false;
    std::atexit(&RemoveFolder);
    return true;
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
