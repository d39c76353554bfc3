// The UI player's markup tokenizer beside expat on the same 1 MB document of nested
// elements with attributes, character references and text: ours reads every token (tag
// names and attributes copied and decoded, texts decoded), expat parses with empty start,
// end and character-data handlers. Bytes per second is per byte of the document. Expat is
// a reference of this benchmark only and never linked into the engine.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

#include "bench/wisp_benchheap.h"
#include "engine/base/memory/globalservices.h"
#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/memory.h"
#include "wisp/text/xmltokenizer.h"

namespace {

using wispbench::BenchAllocate;
using wispbench::BenchFree;

// Pushes one generated document through two parsers, each created anew in every timed pass. The
// text is built once, on first use, and shared. The expat side needs nothing else, while the Wisp
// side first swaps the global host hooks and chunk registry for its own, runs inside a block that
// destroys its heap objects, and then puts the globals back.
constexpr u32 kChunkSize = 0x10000;
constexpr size_t kDocumentBytes = 1 << 20;

const std::string& Document() {
  static const std::string text = [] {
    std::string made = "<?xml version=\"1.0\"?>\n<catalog>\n";
    // The size is tested before each section, so the text ends somewhat past 1,048,576 bytes with
    // its last section whole.
    for (u32 i = 0; made.size() < kDocumentBytes; ++i) {
      const std::string n = std::to_string(i);
      made += "  <section id=\"s" + n + "\" title=\"Part &amp; parcel " + n + "\">\n";
      // Mixes both quote styles with named, decimal and hexadecimal references so that the
      // decoding paths have work; section 1000 gets price='3.50'.
      made += "    <item key=\"k" + n + "\" price='" + std::to_string(i % 997) + ".50' flag=\"&quot;on&quot;\">";
      made += "Fish &amp; chips &lt;" + n + "&gt; for &#36;" + std::to_string(i % 40) + " &#x263A;</item>\n";
      made += "    <note><em>short</em> text of an entry that runs a little longer than thirty-one bytes</note>\n";
      made += "    <empty a=\"1\" b=\"2\"/>\n  </section>\n";
    }
    return made + "</catalog>\n";
  }();
  return text;
}

// Chunks are aligned to their own size, 65536 bytes, and the hooks below must announce that same
// size.
void* BenchChunk(Wisp::HeapOwner*) { return mem::GetGlobalAllocator()->AllocateAlignedPlain(kChunkSize, kChunkSize); }
void BenchChunkFree(void* chunk, Wisp::HeapOwner*) { mem::GetGlobalAllocator()->FreeAligned(chunk); }

void BM_WispXmlTokenizeDocument(benchmark::State& state) {
  const Wisp::HostHooks saved = Wisp::g_HostHooks;
  Wisp::g_HostHooks = Wisp::HostHooks{&BenchAllocate, &BenchFree, kChunkSize, &BenchChunk, &BenchChunkFree};
  Wisp::ChunkRegistry registry;
  registry.Init();
  Wisp::ChunkRegistry* savedRegistry = Wisp::g_ChunkRegistry.exchange(&registry);
  const std::string& document = Document();
  {
    // The owner and its pools point at each other. The block ends their lives before the registry
    // is destroyed and the hooks are restored.
    Wisp::HeapOwner owner;
    Wisp::HandlePoolSet pools(&owner);
    owner.pools = &pools;
    Wisp::Context context;
    context.Bind(nullptr, &pools);
    for (auto _ : state) {
      Wisp::XmlTokenizer tokenizer(&context);
      tokenizer.Init(document.c_str(), false, false, true);
      Wisp::XmlToken token(&context);
      u32 tokens = 0;
      s32 status = 0;
      while ((status = tokenizer.Next(nullptr, token)) == Wisp::kXmlOk) ++tokens;
      // Any status but kXmlOk ends the loop; only kXmlNoToken means the text was read to its end.
      if (status != Wisp::kXmlNoToken) state.SkipWithError("the document did not tokenize");
      benchmark::DoNotOptimize(tokens);
    }
    // The pools are destroyed before the owner, being declared later, so the owner's pointer is
    // cleared while they still exist.
    owner.pools = nullptr;
  }
  Wisp::g_ChunkRegistry.store(savedRegistry);
  registry.Destroy();
  Wisp::g_HostHooks = saved;
  state.SetBytesProcessed(static_cast<s64>(state.iterations() * document.size()));
}

// The handlers do nothing but are registered, so expat still makes every callback.
void XMLCALL StartElement(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL EndElement(void*, const XML_Char*) {}
void XMLCALL CharacterData(void*, const XML_Char*, int) {}

void BM_ExpatParseDocument(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, &StartElement, &EndElement);
    XML_SetCharacterDataHandler(parser, &CharacterData);
    // The final 1 marks this buffer as the whole document, so expat also reports unclosed elements
    // as errors.
    if (XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) != XML_STATUS_OK)
      state.SkipWithError("expat refused the document");
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<s64>(state.iterations() * document.size()));
}

}  // namespace

BENCHMARK(BM_WispXmlTokenizeDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatParseDocument)->Unit(benchmark::kMillisecond);
