// Feeds arbitrary bytes to the sound headers object as "SoundHeaders.bin" in a folder of the
// fuzzer's own; the first lookup reads and indexes it, and a few keys are looked up, each found
// record read whole. With QEX_FUZZ_SEEDS=<folder> set, a few well-formed files go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/modifierfile_seeds.h"
#include "fuzz/support/tempfolder.h"
#include "slib/core/host.h"
#include "slib/core/soundheaders.h"

namespace {

std::string g_HeadersFolder;

void SetUpHeadersOnce() {
  g_HeadersFolder = modfuzz::TempFolder("fuzz_slib_soundheaders");
  SLib::Host host;
  host.dataFolder = []() -> const char* { return g_HeadersFolder.c_str(); };
  SLib::SetHost(host);
}

std::vector<uint8_t> HeadersFile(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records) {
  std::vector<uint8_t> out;
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  word(static_cast<uint32_t>(records.size()));
  for (const auto& [key, data] : records) {
    word(key);
    word(static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpHeadersOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS"))
      modfuzz::WriteSeeds(folder, {HeadersFile({{1, {1, 2, 3}}, {2, {}}, {1, {4}}}), HeadersFile({}),
                                   HeadersFile({{0x00C0FFEE, std::vector<uint8_t>(40, 7)}})});
    return true;
  }();
  (void)seeded;
  const std::string path = g_HeadersFolder + "/" + SLib::SoundHeaders::kFileName;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  SLib::SoundHeaders headers;
  unsigned sum = 0;
  for (uint32_t key : {0u, 1u, 2u, 0x00C0FFEEu}) {
    const u8* record = nullptr;
    u32 length = 0;
    if (headers.Find(key, &record, &length))
      for (u32 i = 0; i < length; ++i) sum += record[i];
  }
  return sum == 0xFFFFFFFFu;
}
