// The UI player's text field layout beside a greedy word wrap. A 20,000-character text of
// words (2 to 9 letters, one blank between them) in a word-wrap field 300 pixels wide with a
// movie font of 30 glyphs at 20 pixels: the field re-wraps the whole paragraph (its wrapped
// lines joined and broken again at the line-break rules, each line measured through the
// field's text renderer from the font's code and advance tables). The reference wraps the
// same cells greedily with the same advances, found by bisection of the same sorted codes,
// breaking after the last blank that fits (or between letters for a word wider than the
// line) and copying each line's cells out, and nothing else.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/wisp_benchheap.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/runtime/memory.h"
#include "wisp/text/tests/fontfixture.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textrenderer.h"

namespace {

using wispbench::BenchHeap;

constexpr u32 kCharacters = 20000;
constexpr s32 kWidth = 300 * 20;  // twips
constexpr s32 kSize = 400;        // 20 pixels

struct Font {
  std::vector<u16> codes;
  std::vector<s16> advances;  // em units of 1024
};

Font MakeFont() {
  Font font;
  font.codes.push_back(' ');
  font.codes.push_back('-');
  font.codes.push_back('.');
  font.codes.push_back(',');
  for (u16 c = 'a'; c <= 'z'; ++c) font.codes.push_back(c);
  std::sort(font.codes.begin(), font.codes.end());
  for (u16 code : font.codes) font.advances.push_back(static_cast<s16>(code == ' ' ? 280 : 400 + 40 * (code % 7)));
  return font;
}

std::string MakeText() {
  std::string text;
  u32 seed = 12345;
  while (text.size() < kCharacters) {
    seed = seed * 1103515245u + 12345u;
    const u32 length = 2 + (seed >> 16) % 8;
    for (u32 i = 0; i < length && text.size() < kCharacters; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += static_cast<char>('a' + (seed >> 16) % 26);
    }
    if (text.size() < kCharacters) text += ' ';
  }
  return text;
}

struct Setup {
  BenchHeap heap;
  Wisp::Context context;
  std::vector<u8> bytes;
  Wisp::MovieClip clip;
  Font font = MakeFont();
  std::string text = MakeText();

  Setup() {
    Wisp::Testing::FontSpec spec{1, 48, Wisp::FontTables::kHasLayout | Wisp::FontTables::kWideCodes, "Body",
                                 font.codes, font.advances};
    Wisp::MovieWriter w;
    w.Begin(Wisp::Rect{0, 8000, 0, 8000}, 0x0C00, 1);
    Wisp::Testing::WriteFont(w, spec);
    w.OpenTag(1, false);
    w.CloseTag();
    bytes = w.Finish();
    clip.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0);
    while (clip.ProcessTag() == 0) {
    }
  }
};

std::unique_ptr<Wisp::TextField> MakeField(Setup& s) {
  auto field = std::make_unique<Wisp::TextField>(nullptr, Wisp::Rect{0, kWidth + 80, 0, 200000});
  field->BindContext(&s.context);
  field->SetFlags(Wisp::TextField::kFlagUseOutlines | Wisp::TextField::kFlagWordWrap |
                  Wisp::TextField::kFlagMultiline);
  field->DefaultCharFormat().Reset("Body", kSize, 0, 0xFF000000u);
  field->BindMovie(&s.clip);
  field->InsertUtf8(s.text.c_str(), false, false);
  return field;
}

void BM_FieldLayout(benchmark::State& state) {
  Setup s;
  auto field = MakeField(s);
  for (auto _ : state) {
    field->Relayout(0);
    benchmark::DoNotOptimize(field->LineCount());
  }
  state.counters["lines"] = field->LineCount();
}
BENCHMARK(BM_FieldLayout)->Unit(benchmark::kMicrosecond);

// The greedy reference over the same cells and advances.
s32 Advance(const Font& font, u16 code) {
  const auto at = std::lower_bound(font.codes.begin(), font.codes.end(), code);
  if (at == font.codes.end() || *at != code) return 0;
  return (font.advances[static_cast<size_t>(at - font.codes.begin())] * kSize) >> 10;
}

void BM_GreedyWrapReference(benchmark::State& state) {
  Setup s;
  std::vector<Wisp::TextCell> cells;
  for (char c : s.text) cells.push_back(Wisp::TextCell{static_cast<u16>(c), 0, 0, 0});
  size_t lineCount = 0;
  for (auto _ : state) {
    std::vector<std::vector<Wisp::TextCell>> lines;
    size_t start = 0;
    while (start < cells.size()) {
      s32 x = 0;
      size_t i = start, breakAfter = 0;
      bool hasBreak = false;
      for (; i < cells.size(); ++i) {
        const s32 a = Advance(s.font, cells[i].code);
        if (cells[i].code == ' ') {
          hasBreak = true;
          breakAfter = i;
          x += a;
          continue;
        }
        if (x + a > kWidth && i > start) break;
        x += a;
      }
      size_t end = i >= cells.size() ? cells.size() : hasBreak ? breakAfter + 1 : i;
      lines.emplace_back(cells.begin() + static_cast<std::ptrdiff_t>(start),
                         cells.begin() + static_cast<std::ptrdiff_t>(end));
      start = end;
    }
    lineCount = lines.size();
    benchmark::DoNotOptimize(lines.data());
  }
  state.counters["lines"] = static_cast<double>(lineCount);
}
BENCHMARK(BM_GreedyWrapReference)->Unit(benchmark::kMicrosecond);

}  // namespace
