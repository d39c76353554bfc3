// The movies' text lookup of a key whose text has two placeholders ("Score: #0# of #1#" with
// 12 and 20), from a text source with one text list, beside fmt's format of the same text with
// the same arguments: hashing the key, asking the text list and building the text over
// formatting a known pattern.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "engine/ui/wisptextlookup.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"

namespace {

const u32 kScoreHash = WispTextLookup::Hash(u"UI_SCORE");

const char16_t* ScoreText(Modifier*, u32 hash) { return hash == kScoreHash ? u"Score: #0# of #1#" : nullptr; }

struct Sink : Wisp::TextSink {
  void Receive(const char16_t* text) override { last = text; }
  const char16_t* last = nullptr;
};

void BM_WispTextLookup(benchmark::State& state) {
  WorldManager::Get().CreatePools();
  WispTextLookup::SetTextOfHash(&ScoreText);
  auto* object = new GameObject;
  Modifier list;
  list.typeIndex = WispTextLookup::kTextListType;
  object->InsertModifierAt(&list, 0);
  WispTextLookup lookup;
  lookup.SetTextSource(object);
  const char16_t* arguments[2] = {u"12", u"20"};
  Sink sink;
  for (auto _ : state) {
    s32 result = 0;
    lookup.Lookup(result, u"UI_SCORE", 2, arguments, sink);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(sink.last);
  }
  object->RemoveModifier(&list);
  delete object;
  WispTextLookup::SetTextOfHash(nullptr);
}
BENCHMARK(BM_WispTextLookup);

void BM_FmtFormat(benchmark::State& state) {
  const std::string first = "12", second = "20";
  for (auto _ : state) {
    std::string text = fmt::format("Score: {} of {}", first, second);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FmtFormat);

}  // namespace
