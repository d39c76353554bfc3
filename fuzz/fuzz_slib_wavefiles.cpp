// Feeds arbitrary bytes to the wave data reader as a wave record: once opened by its key as the
// record's own file, once with its header taken from a "SoundHeaders.bin" record of the same
// bytes. A wave that loads is decoded whole and read by blocks. With QEX_FUZZ_SEEDS=<folder>
// set, a few well-formed records go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"
#include "fuzz/modifierfile_seeds.h"
#include "fuzz/support/tempfolder.h"
#include "slib/core/host.h"
#include "slib/core/soundheaders.h"
#include "slib/data/wavedata.h"

namespace {

std::string g_HeadersFolder;

// Serves the input as the record of every key.
class InputFiles final : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32, DataStream** stream, u32) override {
    *stream = new MemoryStream(const_cast<uint8_t*>(data), static_cast<u32>(size));
    return true;
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
};
InputFiles g_Files;

void SetUpOnce() {
  g_HeadersFolder = modfuzz::TempFolder("fuzz_slib_wavefiles");
  SLib::Host host;
  host.dataFolder = []() -> const char* { return g_HeadersFolder.c_str(); };
  SLib::SetHost(host);
  big::SetInterface(&g_Files);
}

unsigned Exercise(u32 key) {
  SLib::WaveData wave;
  if (!wave.Load(key)) return 0;
  unsigned sum = wave.cueCount;
  u32 loaded = 0;
  if (wave.decodedSize <= (1u << 20)) {
    const u8* buffer = static_cast<const u8*>(wave.LoadAll(&loaded, true));
    for (u32 i = 0; buffer && i < loaded; i += 97) sum += buffer[i];
  }
  u8 block[256];
  sum += wave.ReadBlock(block, 0, sizeof(block), false, false, 0);
  // Planes of 128 bytes, one per channel: the caller's buffer holds them all.
  if (wave.channels <= 16) {
    std::vector<u8> planes(wave.channels * 128u);
    sum += wave.ReadBlock(planes.data(), 2, 128, false, true, 128);
  }
  return sum;
}

// A wave record: the data-file header, then "RIFF"/"WAVE", "Qsfx", "fmt ", with cues a
// "cue " and an "adtl" list with a label, and 64 bytes of data.
std::vector<uint8_t> SeedRecord(uint16_t channels, bool cues) {
  std::vector<uint8_t> out(32, 0);
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto text = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  text("RIFF");
  word(0);
  text("WAVE");
  text("Qsfx");
  word(12);
  word(0);
  word(0);
  word(0);
  text("fmt ");
  word(16);
  word(1u | static_cast<uint32_t>(channels) << 16);
  word(22050);
  word(22050u * 2 * channels);
  word(static_cast<uint32_t>(2 * channels) | 16u << 16);
  if (cues) {
    text("cue ");
    word(4 + 24);
    word(1);
    word(7);
    word(8);
    text("data");
    word(0);
    word(0);
    word(8);
    text("LIST");
    word(4 + 8 + 12);
    text("adtl");
    text("labl");
    word(12);
    word(7);
    text("Loop");
    text("12\0\0");
  }
  text("data");
  word(64);
  out.insert(out.end(), 64, 0x5A);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS"))
      modfuzz::WriteSeeds(folder, {SeedRecord(1, false), SeedRecord(2, true), SeedRecord(6, true)});
    return true;
  }();
  (void)seeded;
  g_Files.data = data;
  g_Files.size = size;
  unsigned sum = Exercise(1);
  // The same bytes as the headers record of key 2.
  std::vector<uint8_t> headers;
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) headers.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  word(1);
  word(2);
  word(static_cast<uint32_t>(size));
  headers.insert(headers.end(), data, data + size);
  const std::string path = g_HeadersFolder + "/" + SLib::SoundHeaders::kFileName;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(headers.data(), 1, headers.size(), f);
    std::fclose(f);
  }
  SLib::CreateSoundHeaders();
  sum += Exercise(2);
  SLib::FreeSoundHeaders();
  return sum == 0xFFFFFFFFu;
}
