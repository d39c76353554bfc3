// Feeds arbitrary bytes, as a file, to the big-file and compressed big-file
// readers; files that open are read through their tables and, for compressed
// ones, through the block threads.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/filesys/devices/bigfilereader.h"
#include "engine/filesys/devices/compressedbigfilereader.h"

namespace {

// The process id keeps fuzzers running side by side from overwriting each other's input, and the
// static means each call within one process names the same file.
const std::string& InputPath() {
  static const std::string path = "/tmp/qex_fuzz_readers_" + std::to_string(::getpid());
  return path;
}

void ReadBigFile(const char* path) {
  BigFileReader reader;
  if (!reader.Open(path)) return;
  std::vector<u8> out;
  for (u32 i = 0; i < reader.FileCount() && i < 64; ++i) {
    // Going from index to key and back exercises the key lookup with keys the file itself
    // supplies; a negative result means not found and the entry is skipped.
    const s32 index = reader.IndexOfKey(reader.FileKey(static_cast<s32>(i)));
    if (index < 0) continue;
    // The size comes from the input, so the buffer is capped at 65536 bytes: a claimed 4 GB entry
    // costs only a 64 KiB read.
    out.resize(std::min<u32>(reader.FileSize(index), 1u << 16));
    reader.ReadAt(reader.PositionOfKey(reader.FileKey(index)), out.data(), static_cast<u32>(out.size()));
    (void)reader.FileName(index);
  }
  // Folder indices run from -1 to 7 whatever the file holds, so the lookups must also cope with a
  // negative index.
  for (s32 f = -1; f < 8; ++f) {
    (void)reader.FolderName(f);
    (void)reader.FolderFirstFile(f);
  }
}

void ReadCompressed(const char* path, bool withNames) {
  CompressedBigFileReader reader(-1, 1, 0, 5, 2);
  if (reader.Open(path, withNames)) {
    std::vector<u32> keys;
    reader.ListKeys(keys);
    std::vector<u8> out;
    for (size_t i = 0; i < keys.size() && i < 16; ++i) {
      const s32 index = reader.IndexOfKey(keys[i]);
      (void)reader.NameOfIndex(index);
      out.resize(std::min<u64>(reader.FileSize(index), 1u << 16));
      reader.Read(reader.FilePosition(index), out.data(), out.size(), 1);
    }
  }
  // Close also runs when Open has failed, so it has to accept a reader that never opened.
  reader.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(InputPath().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  ReadBigFile(InputPath().c_str());
  // The lowest bit of the size picks withNames without using up an input byte: 5 bytes read with
  // names, 4 without.
  ReadCompressed(InputPath().c_str(), size & 1);
  std::remove(InputPath().c_str());
  return 0;
}
