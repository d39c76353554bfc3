// The UI player's own printf beside the C library's snprintf on one mixed set of
// formats (integers, hexadecimal, texts, fixed-point numbers, widths), and its CRC-32
// beside zlib's crc32 on 64 KiB.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "wisp/runtime/format.h"
#include "wisp/runtime/text.h"

namespace {

// Times each of two jobs, formatting and checksumming, with a pair of implementations on identical
// input. FormatMix takes the formatter as a callable, so both printf versions get the same four
// calls and differ only in the lambda that forwards the arguments. CrcData rebuilds the same bytes
// for each checksum run, before the timed loop starts.
template <class Formatter>
void FormatMix(benchmark::State& state, Formatter format) {
  char out[256];
  u32 total = 0;
  int i = 0;
  for (auto _ : state) {
    ++i;
    // The masked counter keeps the unsigned difference between 489 and 1000, so it can't wrap
    // below zero.
    total += format(out, "%d items, %5u left", i, 1000u - (i & 511));
    // The product is unsigned and wraps modulo 2^32, so neighbouring counters give unrelated
    // hexadecimal digits: i = 2 prints 3c6ef362.
    total += format(out, "%08x|%-6s|%.3f", i * 2654435761u, "name", i * 0.25);
    total += format(out, "pos %f %f", i * 1.5, -0.125 * i);
    total += format(out, "%s/%s.%d", "folder", "file", i & 7);
    benchmark::DoNotOptimize(out);
  }
  benchmark::DoNotOptimize(total);
  // One pass makes four format calls, so the item rate is per call.
  state.SetItemsProcessed(state.iterations() * 4);
}

void BM_WispFormatText(benchmark::State& state) {
  FormatMix(state, [](char* out, const char* format, auto... args) { return Wisp::FormatText(out, 256, format, args...); });
}

void BM_SnprintfFormatText(benchmark::State& state) {
  FormatMix(state, [](char* out, const char* format, auto... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return static_cast<u32>(std::snprintf(out, 256, format, args...));
#pragma GCC diagnostic pop
  });
}

std::vector<u8> CrcData() {
  std::vector<u8> data(64 * 1024);
  u32 x = 12345;
  // The u32 state wraps by design; bits 16 to 23 are taken because the lowest bits of such a
  // generator repeat after short periods.
  for (u8& b : data) b = static_cast<u8>((x = x * 1103515245 + 12345) >> 16);
  return data;
}

void BM_WispCrc32(benchmark::State& state) {
  const std::vector<u8> data = CrcData();
  for (auto _ : state) benchmark::DoNotOptimize(Wisp::Crc32(data.data(), static_cast<u32>(data.size())));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const std::vector<u8> data = CrcData();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

BENCHMARK(BM_WispFormatText);
BENCHMARK(BM_SnprintfFormatText);
BENCHMARK(BM_WispCrc32);
BENCHMARK(BM_ZlibCrc32);

}  // namespace
