// Feeds arbitrary bytes to the ADPCM and Vorbis decoders as the data of a wave record. The
// first byte picks the format (bit 0: Vorbis), the channel count (bits 1 to 3, plus one) and
// whether the wave streams (bit 4); the next two bytes are a Vorbis wave's sample count, the
// next two a read position; the rest is the "data" chunk. A wave held in memory is decoded
// whole; a streamed one is read from the start, from the position and planar. Seeds (ADPCM
// and Vorbis data from the data tool's encoders) come from fuzz/seeds/make_seeds.cpp.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"
#include "slib/data/decoder.h"
#include "slib/data/wavedata.h"

namespace {

constexpr size_t kPrefix = 5;

// Serves the record of every key.
class DecoderInputFiles final : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32, DataStream** stream, u32) override {
    *stream = new MemoryStream(record.data(), static_cast<u32>(record.size()));
    return true;
  }
  std::vector<uint8_t> record;
};
DecoderInputFiles g_DecoderFiles;

void Word(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Text(std::vector<uint8_t>& out, const char* t) { out.insert(out.end(), t, t + 4); }

// The data-file header, "RIFF"/"WAVE", "Qsfx" with the streamed flag, "fmt ", "fact", "data".
std::vector<uint8_t> Record(const uint8_t* data, size_t size) {
  const bool vorbis = data[0] & 1, streamed = data[0] & 0x10;
  const uint32_t channels = ((data[0] >> 1) & 7) + 1;
  std::vector<uint8_t> out(32, 0);
  Text(out, "RIFF");
  Word(out, 0);
  Text(out, "WAVE");
  Text(out, "Qsfx");
  Word(out, 12);
  Word(out, 0);
  Word(out, 0);
  Word(out, streamed ? 1 : 0);
  Text(out, "fmt ");
  Word(out, 16);
  Word(out, (vorbis ? 0x3157u : 0x5050u) | channels << 16);
  Word(out, 22050);
  Word(out, 0);
  Word(out, 16u << 16);
  Text(out, "fact");
  Word(out, 8);
  Word(out, data[1] | static_cast<uint32_t>(data[2]) << 8);
  Word(out, 0);
  Text(out, "data");
  Word(out, static_cast<uint32_t>(size - kPrefix));
  out.insert(out.end(), data + kPrefix, data + size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    big::SetInterface(&g_DecoderFiles);
    return true;
  }();
  (void)ready;
  if (size < kPrefix) return 0;
  g_DecoderFiles.record = Record(data, size);
  SLib::WaveData wave;
  if (!wave.Load(1)) return 0;
  wave.decoder->SetFlags((wave.Flags() & SLib::WaveData::kStreamed) ? SLib::SoundDecoder::kSerialise
                                                                     : SLib::SoundDecoder::kInMemory,
                         0);
  unsigned sum = 0;
  if (!(wave.Flags() & SLib::WaveData::kStreamed)) {
    u32 loaded = 0;
    if (wave.decodedSize <= (1u << 20)) {
      const auto* buffer = static_cast<const uint8_t*>(wave.LoadAll(&loaded, true));
      for (u32 i = 0; buffer && i < loaded; i += 97) sum += buffer[i];
    }
    return sum == 0xFFFFFFFFu;
  }
  std::vector<uint8_t> block(wave.channels * 28u * 8);
  const u32 position = data[3] | static_cast<u32>(data[4]) << 8;
  sum += wave.ReadBlock(block.data(), 0, static_cast<u32>(block.size()), false, false, 0);
  sum += wave.ReadBlock(block.data(), position * 4, static_cast<u32>(block.size()), false, false, 0);
  sum += wave.ReadBlock(block.data(), position, static_cast<u32>(block.size()), false, true, 28u * 8);
  sum += wave.ReadBlock(block.data(), 0, static_cast<u32>(block.size()), true, false, 0);
  for (uint8_t b : block) sum += b;
  return sum == 0xFFFFFFFFu;
}
