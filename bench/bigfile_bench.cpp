// Reading a 64 MiB compressed big file sequentially through the block loader and
// expander threads, beside single-core raw decoding of the same stored blocks
// with liblzo2 and liblzma: once with a pack that stays open (the pipeline; the
// goal is at most 1.2 times the raw decode time), once opening and closing the
// pack every step (thread start-up and the fresh cache's memory included).
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <lzo/lzo1x.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/filesys/devices/compressedbigfilereader.h"
#include "tools/pack/packwriter.h"

namespace {

constexpr u32 kStreamBytes = 64u << 20;
constexpr u32 kBlockSize = 512u << 10;
constexpr u32 kReadSize = 64u << 10;

// Game-like data: words from a small vocabulary with some noise, about 2.5:1 for LZO.
std::vector<u8> MakeStream() {
  u32 x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
  std::vector<std::string> words(512);
  for (auto& w : words)
    for (u32 n = 3 + next() % 8; n; --n) w.push_back(static_cast<char>('a' + next() % 26));
  std::vector<u8> bytes;
  bytes.reserve(kStreamBytes);
  while (bytes.size() < kStreamBytes) {
    if (next() % 16 == 0) {
      for (u32 n = next() % 12; n; --n) bytes.push_back(static_cast<u8>(next()));
    } else {
      const std::string& w = words[next() % words.size()];
      bytes.insert(bytes.end(), w.begin(), w.end());
    }
  }
  bytes.resize(kStreamBytes);
  return bytes;
}

// The pack file lives as long as the run: the program's end removes it.
struct Pack {
  Pack() = default;
  Pack(const Pack&) = delete;
  Pack& operator=(const Pack&) = delete;
  ~Pack() {
    if (!path.empty()) std::remove(path.c_str());
  }
  std::string path;
  std::vector<std::vector<u8>> stored;  // the same blocks, held in memory for the raw decode
};

const Pack& PackFor(u32 method) {
  static Pack packs[9];
  Pack& p = packs[method];
  if (!p.path.empty()) return p;
  static const std::vector<u8> stream = MakeStream();
  pack::PackFile file;
  file.name = "stream";
  file.key = 0x100;
  file.data = stream;
  pack::PackOptions options;
  options.method = method;
  options.blockSize = kBlockSize;
  options.lzmaPreset = 1;
  p.path = "/tmp/qex_bench_" + std::to_string(::getpid()) + "_" + std::to_string(method) + ".bfz";
  std::string error;
  if (!pack::WriteCompressedBigFile(p.path, {file}, options, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  for (u32 at = 0; at < kStreamBytes; at += kBlockSize) {
    p.stored.emplace_back();
    pack::StoreBlock(method, stream.data() + at, kBlockSize, p.stored.back(), options.lzmaPreset);
  }
  return p;
}

bool ReadStream(benchmark::State& state, CompressedBigFileReader& reader, std::vector<u8>& out) {
  const u64 start = reader.FilePosition(0);
  for (u64 at = 0; at < kStreamBytes; at += kReadSize)
    if (!reader.Read(start + at, out.data(), kReadSize, 1)) {
      state.SkipWithError("read failed");
      return false;
    }
  benchmark::DoNotOptimize(out.data());
  return true;
}

// Each step opens the pack (starting the block threads and a fresh cache), reads the stream and closes it.
void ThroughThreads(benchmark::State& state, u32 method) {
  const Pack& p = PackFor(method);
  std::vector<u8> out(kReadSize);
  for (auto _ : state) {
    CompressedBigFileReader reader(-1, 0, 0, 5, static_cast<u32>(state.range(0)));
    if (!reader.Open(p.path.c_str(), false)) {
      state.SkipWithError("open failed");
      break;
    }
    if (!ReadStream(state, reader, out)) break;
  }
  state.SetBytesProcessed(static_cast<s64>(state.iterations()) * kStreamBytes);
}

// The pipeline alone: one pack stays open (as a game keeps its packs) and each step reads the stream again from
// its start, so the threads and the cache's memory exist before the first step.
void ThroughOpenPack(benchmark::State& state, u32 method) {
  const Pack& p = PackFor(method);
  std::vector<u8> out(kReadSize);
  CompressedBigFileReader reader(-1, 0, 0, 5, static_cast<u32>(state.range(0)));
  if (!reader.Open(p.path.c_str(), false)) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    if (!ReadStream(state, reader, out)) break;
  }
  state.SetBytesProcessed(static_cast<s64>(state.iterations()) * kStreamBytes);
}

void BM_PackThreads_Lzo(benchmark::State& state) { ThroughThreads(state, 4); }
void BM_PackThreads_Lzma(benchmark::State& state) { ThroughThreads(state, 8); }
void BM_PackStream_Lzo(benchmark::State& state) { ThroughOpenPack(state, 4); }
void BM_PackStream_Lzma(benchmark::State& state) { ThroughOpenPack(state, 8); }

void BM_RawDecode_Lzo(benchmark::State& state) {
  const Pack& p = PackFor(4);
  lzo_init();
  std::vector<u8> out(kBlockSize);
  for (auto _ : state) {
    for (const auto& block : p.stored) {
      lzo_uint size = kBlockSize;
      lzo1x_decompress_safe(block.data(), block.size(), out.data(), &size, nullptr);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<s64>(state.iterations()) * kStreamBytes);
}

// The same single-core decode with the copies the threads make: stored bytes into a read buffer,
// expansion into one of 8 slots, and the reader's 64 KiB copies out of it.
void BM_RawDecodeAndCopy_Lzo(benchmark::State& state) {
  const Pack& p = PackFor(4);
  lzo_init();
  std::vector<std::vector<u8>> slots(8, std::vector<u8>(kBlockSize));
  std::vector<u8> in(kBlockSize * 2);
  std::vector<u8> copy(kReadSize);
  for (auto _ : state) {
    size_t k = 0;
    for (const auto& block : p.stored) {
      std::memcpy(in.data(), block.data(), block.size());
      auto& out = slots[k++ % slots.size()];
      lzo_uint size = kBlockSize;
      lzo1x_decompress_safe(in.data(), block.size(), out.data(), &size, nullptr);
      for (u32 at = 0; at < kBlockSize; at += kReadSize) std::memcpy(copy.data(), out.data() + at, kReadSize);
      benchmark::DoNotOptimize(copy.data());
    }
  }
  state.SetBytesProcessed(static_cast<s64>(state.iterations()) * kStreamBytes);
}

void BM_RawDecode_Lzma(benchmark::State& state) {
  const Pack& p = PackFor(8);
  std::vector<u8> out(kBlockSize);
  for (auto _ : state) {
    for (const auto& block : p.stored) {
      lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
      lzma_properties_decode(&filters[0], nullptr, block.data(), 5);
      size_t in = 0;
      size_t produced = 0;
      lzma_raw_buffer_decode(filters, nullptr, block.data() + 5, &in, block.size() - 5, out.data(), &produced,
                             kBlockSize);
      free(filters[0].options);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<s64>(state.iterations()) * kStreamBytes);
}

}  // namespace

BENCHMARK(BM_PackThreads_Lzo)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackStream_Lzo)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawDecode_Lzo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawDecodeAndCopy_Lzo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackThreads_Lzma)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackStream_Lzma)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawDecode_Lzma)->Unit(benchmark::kMillisecond)->UseRealTime();
