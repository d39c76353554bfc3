// The XML reader on the two shapes that must stay linear: many sibling elements and
// many entity references. Items per second is per element (or per reference); it must
// stay flat from 10,000 to 1,000,000, the smallest size being the reference. Plain text
// of the same length as the references runs beside them: it shows what the memory
// system alone costs at each size. The counter page_faults_per_parse counts the minor
// page faults of a timed parse: a node's text of 256 KiB or more gets a block of its
// own from the heap, mapped fresh for every parse and faulted in page by page, where a
// smaller one reuses warm heap memory; that first touch is the memory's price, not the
// reader's work.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void Parse(benchmark::State& state, Keel::String (*make)(s64)) {
  Start();
  const Keel::String text = make(state.range(0));
  const long faults = MinorFaults();
  for (auto _ : state) {
    Keel::XmlReader document;
    if (!document.Parse(text)) state.SkipWithError("the parse failed");
    benchmark::DoNotOptimize(document.GetFirstChild());
  }
  state.counters["page_faults_per_parse"] =
      benchmark::Counter(static_cast<double>(MinorFaults() - faults), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void XmlSiblingElements(benchmark::State& state) { Parse(state, &Siblings); }
void XmlEntityReferences(benchmark::State& state) { Parse(state, &Entities); }
void XmlPlainTextOfTheSameLength(benchmark::State& state) { Parse(state, &PlainText); }

BENCHMARK(XmlSiblingElements)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(XmlEntityReferences)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(XmlPlainTextOfTheSameLength)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace
