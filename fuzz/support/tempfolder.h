// A folder of the fuzzer's own under /tmp, made once and removed with everything in it when
// the process exits, so that runs leave nothing behind.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace modfuzz {

// Makes /tmp/<prefix>_XXXXXX; empty when it cannot be made. One folder a process.
inline const std::string& TempFolder(const char* prefix) {
  static std::string folder;
  if (folder.empty()) {
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    if (::mkdtemp(pattern.data())) {
      folder = pattern;
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      });
    }
  }
  return folder;
}

}  // namespace modfuzz
