// Temporary folders and whole-file helpers for the serializer tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace SerialTest {

// A folder that exists as long as this object. Its name comes from the process id and the running
// test, so create it only inside a test, and only one at a time per test: a second would delete
// the first one's files.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("keel_serial_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string File(const char* name) const { return (path / name).string(); }
};

// Binary mode keeps line breaks untouched for byte comparisons. A missing file reads as an empty
// string.
inline std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& file, const std::string& bytes) {
  // Opening this way discards earlier content, so a file can be reused.
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

}  // namespace SerialTest
