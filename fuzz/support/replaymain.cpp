// The replay driver of the sanitized build's fuzz programs (fuzz/replay/): a main that feeds
// inputs to the target's LLVMFuzzerTestOneInput, one call each, as libFuzzer's runs without
// fuzzing do, so that CI runs every target over its seeds and over the reproducers kept with it.
//   fuzz_x [--write-seeds DIR] [FOLDER | FILE]...
// LLVMFuzzerInitialize runs first when the target has one, then the empty input and a newline
// (libFuzzer's start without a corpus); with --write-seeds the target sees QEX_FUZZ_SEEDS=DIR
// meanwhile (the targets that write their own seeds do so then) and DIR is replayed first. Each folder's regular files go in name order,
// each copied into a block of its exact size from the C heap, which the address sanitizer
// guards. Prints the number of inputs and their rate; 1 when a folder or file cannot be read.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::vector<char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// One input in a block of its own size (one byte for the empty input, which is not read).
void RunOne(const std::vector<char>& bytes) {
  auto* block = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!block) std::abort();
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  LLVMFuzzerTestOneInput(block, bytes.size());
  std::free(block);
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 0 ? argv[0] : "fuzz";
  std::vector<std::string> inputs;
  std::string seeds;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--write-seeds") == 0 && i + 1 < argc) {
      seeds = argv[++i];
    } else {
      inputs.push_back(argv[i]);
    }
  }
  if (!seeds.empty()) {
    std::error_code error;
    fs::create_directories(seeds, error);
    if (error) {
      std::fprintf(stderr, "%s: cannot make the seed folder %s: %s\n", name, seeds.c_str(), error.message().c_str());
      return 1;
    }
    ::setenv("QEX_FUZZ_SEEDS", seeds.c_str(), 1);
    inputs.insert(inputs.begin(), seeds);
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  // libFuzzer's start without a corpus: the empty input, then one newline.
  RunOne({});
  RunOne({'\n'});
  ::unsetenv("QEX_FUZZ_SEEDS");

  const auto start = std::chrono::steady_clock::now();
  unsigned long count = 0;
  std::vector<char> bytes;
  for (const std::string& input : inputs) {
    std::error_code error;
    std::vector<fs::path> files;
    if (fs::is_directory(input, error)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(input, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(input, error)) {
      files.push_back(input);
    }
    if (error || files.empty()) {
      std::fprintf(stderr, "%s: no inputs in %s\n", name, input.c_str());
      return 1;
    }
    for (const fs::path& file : files) {
      if (!ReadFile(file, bytes)) {
        std::fprintf(stderr, "%s: cannot read %s\n", name, file.c_str());
        return 1;
      }
      RunOne(bytes);
      ++count;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %lu inputs from %zu folders and files in %.2f s (%.0f a second)\n", name, count, inputs.size(),
              seconds, seconds > 0 ? count / seconds : 0.0);
  return 0;
}
