// Shared fixtures of the device tests: a temporary folder, file bytes and
// archives built with the pack tool's writer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/filesys/devices/bigfileformat.h"
#include "tools/pack/packwriter.h"

namespace fixtures {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qexbf.XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    m_Path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
  }
  std::string File(const std::string& name) const { return m_Path + "/" + name; }

 private:
  std::string m_Path;
};

inline std::vector<u8> Pattern(size_t size, u32 seed) {
  std::vector<u8> bytes;
  bytes.resize(size);
  u32 x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<u8>((x >> 16) % 7 == 0 ? x >> 24 : 'a' + (x >> 20) % 4);  // compressible, not trivial
  }
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<u8> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Appends a record's bytes to a byte array.
template <typename T>
void Put(std::vector<u8>& bytes, const T& record) {
  const u8* p = reinterpret_cast<const u8*>(&record);
  bytes.insert(bytes.end(), p, p + sizeof(T));
}

// Overwrites the bytes at offset with a value (offsets in files need not be aligned).
template <typename T>
void Poke(std::vector<u8>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Files named "f<i>" with keys 0x100 + i and pattern contents of the given sizes.
inline std::vector<pack::PackFile> Files(const std::vector<size_t>& sizes) {
  std::vector<pack::PackFile> files;
  for (size_t i = 0; i < sizes.size(); ++i) {
    pack::PackFile f;
    f.name = "f" + std::to_string(i);
    f.key = 0x100 + static_cast<u32>(i);
    f.data = Pattern(sizes[i], static_cast<u32>(i));
    files.push_back(std::move(f));
  }
  return files;
}

inline std::string Pack(const TempDir& dir, const std::string& name, const std::vector<pack::PackFile>& files,
                        const pack::PackOptions& options) {
  const std::string path = dir.File(name);
  std::string error;
  EXPECT_TRUE(pack::WriteCompressedBigFile(path, files, options, &error)) << error;
  return path;
}

}  // namespace fixtures
