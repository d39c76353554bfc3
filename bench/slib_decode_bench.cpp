// A 10-second stereo 48 kHz Vorbis wave decoded whole through the sound engine's Vorbis
// decoder (the wave record read from memory, its two streams opened over the block layout,
// decoded and interleaved), beside vorbisfile decoding the same two streams straight from
// memory with ov_read. Items are the sample frames decoded.
#include <benchmark/benchmark.h>

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"
#include "slib/data/decoder.h"
#include "slib/data/wavedata.h"
#include "tools/pack/waveencoder.h"

namespace {

// Encodes a stereo test signal once, as one Vorbis stream per channel, and times two ways of
// decoding it. The engine's path reads a wave record holding both streams, served by a file
// interface installed for the length of the benchmark. The vorbisfile path reads the bare streams
// through memory callbacks and leaves each channel in its own plane. Both include opening in the
// timed work and report an error if the output is short.
constexpr u32 kDecodeRate = 48000;
constexpr u32 kDecodeFrames = 10 * kDecodeRate;

struct DecodeBenchData {
  std::vector<std::vector<u8>> streams;
  std::vector<u8> record;
};

// The static is built at the first call and shared by both benchmarks, which call this ahead of
// their timing loops.
const DecodeBenchData& BenchWave() {
  static const DecodeBenchData data = [] {
    std::vector<s16> samples(2 * kDecodeFrames);
    // The tones peak at 12000 + 3000 = 15000 at most, well within s16. The channels differ in
    // their main tone, 330 Hz and 550 Hz.
    for (u32 f = 0; f < kDecodeFrames; ++f)
      for (u32 c = 0; c < 2; ++c)
        samples[2 * f + c] = static_cast<s16>(std::lround(
            12000.0 * std::sin(2 * std::numbers::pi * (330.0 + 220.0 * c) * f / kDecodeRate) +
            3000.0 * std::sin(2 * std::numbers::pi * 2500.0 * f / kDecodeRate)));
    DecodeBenchData d;
    for (u32 c = 0; c < 2; ++c)
      d.streams.push_back(pack::EncodeVorbisStream(samples.data() + c, kDecodeFrames, 2, kDecodeRate, 0.4f, c + 1));
    pack::WaveFileDesc desc;
    desc.channels = 2;
    desc.sampleRate = kDecodeRate;
    desc.settingsVersion = 0;
    desc.settingsFlags = 0;  // held in memory
    desc.formatTag = 0x3157;
    desc.sampleCount = kDecodeFrames;
    desc.data = pack::LayOutVorbisStreams(d.streams, 16384, false);
    d.record = pack::WriteWaveFile(desc);
    return d;
  }();
  return data;
}

// Answers every open with the same record, whatever key is asked for, so the number given to Load
// does not matter.
class BenchWaveFiles final : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  // Each call makes a new stream over the shared bytes, which it does not copy here; writing
  // through it would alter the record for later iterations.
  bool OpenFile(u32, DataStream** stream, u32) override {
    *stream = new MemoryStream(const_cast<u8*>(record->data()), static_cast<u32>(record->size()));
    return true;
  }
  const std::vector<u8>* record = nullptr;
};

void BM_SLibVorbisDecodeWave(benchmark::State& state) {
  const DecodeBenchData& data = BenchWave();
  BenchWaveFiles files;
  files.record = &data.record;
  // The previous interface must be put back before files goes out of scope. That is why failures
  // in the loop break rather than return.
  big::Interface* saved = big::GetInterface();
  big::SetInterface(&files);
  // Two 16-bit samples per frame: 480,000 * 4 = 1,920,000 bytes.
  std::vector<u8> out(kDecodeFrames * 4);
  for (auto _ : state) {
    SLib::WaveData wave;
    if (!wave.Load(1) || !wave.OpenFile()) {
      state.SkipWithError("the wave does not load");
      break;
    }
    const u32 decoded = wave.decoder->Read(0, out.data(), wave.decodedSize, true, 0);
    if (decoded != out.size()) {
      state.SkipWithError("the wave does not decode whole");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  big::SetInterface(saved);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDecodeFrames);
}
BENCHMARK(BM_SLibVorbisDecodeWave)->Unit(benchmark::kMillisecond);

struct BenchOggSource {
  const std::vector<u8>* bytes;
  size_t position = 0;
};

// Follows fread: only whole items are copied, and 0 means the end. With 10 bytes left and size 4,
// two items are copied and the position moves by 8. The size must not be 0.
size_t BenchOggRead(void* out, size_t size, size_t n, void* source) {
  auto* s = static_cast<BenchOggSource*>(source);
  const size_t items = std::min(n, (s->bytes->size() - s->position) / size);
  std::memcpy(out, s->bytes->data() + s->position, items * size);
  s->position += items * size;
  return items;
}

int BenchOggSeek(void* source, ogg_int64_t offset, int whence) {
  auto* s = static_cast<BenchOggSource*>(source);
  const ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(s->position)
                                                                        : static_cast<ogg_int64_t>(s->bytes->size());
  // The end itself is a valid target, since vorbisfile seeks there and asks for the position to
  // learn the length. A refused seek leaves the position unchanged.
  if (base + offset < 0 || base + offset > static_cast<ogg_int64_t>(s->bytes->size())) return -1;
  s->position = static_cast<size_t>(base + offset);
  return 0;
}

long BenchOggTell(void* source) { return static_cast<long>(static_cast<BenchOggSource*>(source)->position); }

void BM_VorbisfileDecodeStreams(benchmark::State& state) {
  const DecodeBenchData& data = BenchWave();
  std::vector<u8> planes(2 * kDecodeFrames * 2);
  // The null close callback leaves the bytes alone at ov_clear; they belong to the shared data.
  const ov_callbacks callbacks = {&BenchOggRead, &BenchOggSeek, nullptr, &BenchOggTell};
  for (auto _ : state) {
    size_t total = 0;
    for (u32 c = 0; c < 2; ++c) {
      BenchOggSource source{&data.streams[c]};
      OggVorbis_File file;
      if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) != 0) {
        state.SkipWithError("the stream does not open");
        return;
      }
      // The second channel's plane starts at byte 960,000.
      char* plane = reinterpret_cast<char*>(planes.data()) + c * kDecodeFrames * 2;
      size_t filled = 0;
      int bitstream = 0;
      // ov_read may return less than asked for, so it is called until the plane is full, with the
      // remaining room as its limit.
      while (filled < kDecodeFrames * 2) {
        const long got = ov_read(&file, plane + filled, static_cast<int>(kDecodeFrames * 2 - filled), 0, 2, 1, &bitstream);
        // A hole is a gap in the data that decoding can continue after; 0 is the end and other
        // negative values are errors, which leave the total short.
        if (got == OV_HOLE) continue;
        if (got < 1) break;
        filled += static_cast<size_t>(got);
      }
      ov_clear(&file);
      total += filled;
    }
    benchmark::DoNotOptimize(planes.data());
    if (total != planes.size()) {
      state.SkipWithError("the streams do not decode whole");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDecodeFrames);
}
BENCHMARK(BM_VorbisfileDecodeStreams)->Unit(benchmark::kMillisecond);

}  // namespace
