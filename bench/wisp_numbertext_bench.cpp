// The UI player's number texts beside the C++ library's: 100,000 mixed doubles written with
// Wisp::FormatNumberInto (15 significant digits) and with std::to_chars (shortest round
// trip, then cut to 15 significant digits), and their texts read back with
// Wisp::ParseDecimal and std::from_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "wisp/text/numbertext.h"

namespace {

// Whole numbers, fractions, negatives, tiny and huge magnitudes.
const std::vector<double>& Numbers() {
  // Made once from a fixed seed, so every benchmark and every run works on the same numbers.
  static const std::vector<double> numbers = [] {
    std::vector<double> out;
    out.reserve(100000);
    // The xorshift state must not start at 0, since shifts and exclusive ors would keep it there.
    // From any other start it never reaches 0.
    u32 x = 2463534242u;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    for (int i = 0; i < 100000; ++i) {
      // Dividing by 2^32 puts unit strictly between 0 and 1.
      const double unit = next() / 4294967296.0;
      // The five kinds take turns, 20,000 numbers each, so the branches for different magnitudes
      // are mixed rather than met in blocks.
      switch (i % 5) {
        case 0: out.push_back(std::floor(unit * 1e12)); break;
        case 1: out.push_back(unit * 1000 - 500); break;
        case 2: out.push_back(unit * 1e-7); break;
        // The exponent runs from -300 to 299, which keeps the results finite and clear of the
        // subnormal range. The cast comes before the subtraction because an unsigned value would
        // wrap below 300.
        case 3: out.push_back((unit + 0.1) * std::pow(10.0, static_cast<int>(next() % 600) - 300)); break;
        default: out.push_back(-unit); break;
      }
    }
    return out;
  }();
  return numbers;
}

// The shortest text cut to 15 significant digits (the exponent kept).
u32 ShortestCut(double x, char* out) {
  char text[64];
  // to_chars writes no terminator, so the returned end bounds the scan.
  const auto end = std::to_chars(text, text + sizeof(text), x).ptr;
  u32 n = 0, digits = 0;
  bool significant = false;
  for (const char* p = text; p < end; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      // Leading zeros are copied but not counted: in 0.00123 counting starts at the 1.
      if (c != '0') significant = true;
      // Digits past the fifteenth are dropped without rounding, so 1.2345678901234567e-300 becomes
      // 1.23456789012345e-300.
      if (significant && ++digits > 15) continue;
    } else if (c == 'e') {
      // Counting starts over for the exponent, whose three digits at most never reach the limit.
      significant = false;
      digits = 0;
    }
    out[n++] = c;
  }
  out[n] = 0;
  return n;
}

// The shortest round-trip texts, uncut, so up to 17 significant digits; both parsers read these
// same strings.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    out.reserve(Numbers().size());
    char text[64];
    for (double x : Numbers()) {
      const auto end = std::to_chars(text, text + sizeof(text), x).ptr;
      out.emplace_back(text, end);
    }
    return out;
  }();
  return texts;
}

void BM_WispFormatNumber(benchmark::State& state) {
  const std::vector<double>& numbers = Numbers();
  char text[Wisp::kNumberTextSize];
  for (auto _ : state) {
    // Adding up the text lengths gives each call a result that is used, so none can be optimised
    // away.
    u32 total = 0;
    for (double x : numbers) total += Wisp::FormatNumberInto(x, text);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}

void BM_ToCharsFormatNumber(benchmark::State& state) {
  const std::vector<double>& numbers = Numbers();
  char text[64];
  for (auto _ : state) {
    u32 total = 0;
    // ShortestCut also returns a length, so its cutting pass is timed together with to_chars.
    for (double x : numbers) total += ShortestCut(x, text);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}

void BM_WispParseDecimal(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& t : texts) {
      double x = 0;
      // Reads a terminated string, while from_chars below is given the end of the text.
      Wisp::ParseDecimal(t.c_str(), x, true);
      sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

void BM_FromCharsParseDecimal(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& t : texts) {
      double x = 0;
      // The texts carry at most a leading minus, which from_chars accepts; it would reject a plus.
      std::from_chars(t.data(), t.data() + t.size(), x);
      sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

}  // namespace

// One iteration handles all 100,000 numbers, hence milliseconds.
BENCHMARK(BM_WispFormatNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToCharsFormatNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispParseDecimal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsParseDecimal)->Unit(benchmark::kMillisecond);
