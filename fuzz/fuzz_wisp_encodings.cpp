// Feeds arbitrary bytes to the UI player's readers of loaded text: the byte-order mark
// test, the conversion of loaded text of each encoding code to UTF-8 (the first byte picks
// the code, the rest is the text, not terminated), the bounded UTF-8 decoder into an
// exactly sized buffer, and the round trip of the result through 16-bit text. With
// QEX_FUZZ_SEEDS=<folder> set, texts with each byte-order mark, malformed and cut
// sequences go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"

namespace {

void WriteSeeds(const char* folder) {
  const std::vector<std::vector<uint8_t>> seeds = {
      {2, 0xFF, 0xFE, 'h', 0, 'i', 0},
      {1, 0xFE, 0xFF, 0, 'h', 0x20, 0xAC},
      {0, 0xEF, 0xBB, 0xBF, 'a', 0xC3, 0xA9},
      {0, 'a', 0xE2, 0x82},
      {0, 0xF0, 0x9F, 0x98, 0x80, 0x85, 0xC3, 0x41},
      {6, 'c', 'a', 'f', 0xE9},
  };
  wispfuzz::WriteSeedFiles(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 1 || size > 1 << 16) return 0;
  Wisp::Context context;
  const uint32_t code = data[0] % 8;
  // An exactly sized copy: ASan sees any read past the text.
  std::vector<uint8_t> text(data + 1, data + size);
  const auto count = static_cast<uint32_t>(text.size());

  std::vector<uint8_t> terminated = text;
  terminated.push_back(0);
  terminated.push_back(0);
  const uint32_t detected = Wisp::DetectTextEncoding(terminated.data());
  if (detected > 6) __builtin_trap();

  char* utf8 = Wisp::ConvertToUtf8(&context, nullptr, text.data(), count, code, false);
  if (utf8) {
    char16_t* wide = Wisp::Utf8ToWide(&context, utf8);
    if (wide) {
      char* back = Wisp::WideToUtf8(&context, wide, false);
      Wisp::Context::Free(&context, back);
      Wisp::Context::Free(&context, wide);
    }
    Wisp::Context::Free(&context, utf8);
  }

  const uint32_t units = Wisp::DecodeUtf8(text.data(), count, nullptr, 0);
  if (units > count) __builtin_trap();
  std::vector<char16_t> out(units ? units : 1);
  if (Wisp::DecodeUtf8(text.data(), count, out.data(), units) != units) __builtin_trap();
  return 0;
}
