// The XML reader on the two shapes that must stay linear: many sibling elements and
// many entity references. Items per second is per element (or per reference); it must
// stay flat from 10,000 to 1,000,000, the smallest size being the reference. Plain text
// of the same length as the references runs beside them: it shows what the memory
// system alone costs at each size.
#include <benchmark/benchmark.h>

#include <string>

#include "keel/core/initializer.h"
#include "keel/serialization/xmlreader.h"

namespace {

struct Library {
  Library() { KeelStartUp(); }
  ~Library() { KeelShutdown(); }
};
void Start() { static Library library; }

Keel::String Siblings(s64 count) {
  std::string text = "<r>";
  for (s64 i = 0; i < count; ++i) text += "<e/>";
  text += "</r>";
  return Keel::String(text.data(), static_cast<u32>(text.size()));
}

Keel::String Entities(s64 count) {
  std::string text = "<r>";
  for (s64 i = 0; i < count; ++i) text += "&amp;";
  text += "</r>";
  return Keel::String(text.data(), static_cast<u32>(text.size()));
}

Keel::String PlainText(s64 count) {
  std::string text = "<r>";
  for (s64 i = 0; i < count; ++i) text += "amp; ";
  text += "</r>";
  return Keel::String(text.data(), static_cast<u32>(text.size()));
}

void Parse(benchmark::State& state, Keel::String (*make)(s64)) {
  Start();
  const Keel::String text = make(state.range(0));
  for (auto _ : state) {
    Keel::XmlReader document;
    if (!document.Parse(text)) state.SkipWithError("the parse failed");
    benchmark::DoNotOptimize(document.GetFirstChild());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void XmlSiblingElements(benchmark::State& state) { Parse(state, &Siblings); }
void XmlEntityReferences(benchmark::State& state) { Parse(state, &Entities); }
void XmlPlainTextOfTheSameLength(benchmark::State& state) { Parse(state, &PlainText); }

BENCHMARK(XmlSiblingElements)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(XmlEntityReferences)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(XmlPlainTextOfTheSameLength)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace
