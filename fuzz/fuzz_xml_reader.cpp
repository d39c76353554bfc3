// The XML reader over arbitrary bytes: decoding in pieces of varying size, then
// parsing the text.
#include <cstdint>
#include <cstring>

#include "keel/core/assert.h"
#include "keel/serialization/xmlreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Keel;
  if (size > (1u << 20)) return 0;
  AssertHandler previous = SetAssertHandler(
      [](const char*, const char*, const char*, u32, void*) -> u64 { return 0; }, false);
  String text;
  {
    XmlTextDecoder decoder(text, nullptr);
    // The first byte chooses the piece size.
    const u32 piece = size ? (data[0] % 64) + 1 : 1;
    for (size_t i = 0; i < size; i += piece) {
      const u32 n = static_cast<u32>(size - i < piece ? size - i : piece);
      decoder.Feed(data + i, n);
    }
    decoder.Finish();
  }
  XmlReader document;
  document.Parse(text);
  // The raw bytes as 8-bit text too.
  String raw(reinterpret_cast<const char*>(data), static_cast<u32>(size));
  if (document.Parse(raw)) {
    for (XmlNode* n = document.GetFirstChild(); n; n = n->GetNextSibling()) {
      n->GetAttribute("Data");
      n->FindChild("a");
    }
  }
  SetAssertHandler(previous, false);
  return 0;
}
