// The text and XML serializers' readers over arbitrary files: every kind of value
// is asked for in turn, as a loading routine would.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "keel/core/assert.h"
#include "keel/core/initializer.h"
#include "keel/core/memalloc.h"
#include "keel/serialization/textserializer.h"
#include "keel/serialization/xmlserializer.h"
#include "serializer_values.h"

namespace {
std::string g_File;

void ReadEverything(Keel::Serializer& s) {
  using namespace Keel;
  SerializerValues values;
  for (int round = 0; round < 3; ++round) {
    s.BeginObject();
    s.SetLabel("Value");
    values.Serialize(s);
    char* text = s.Serialize(static_cast<char*>(nullptr), 0xFFFFFFFFu);
    if (text) MemFree(MEM_TAG_FREE, text, s.GetAllocator());
    char16_t wide[6];
    s.Serialize(wide, 5);
    char16_t* w = s.Serialize(static_cast<char16_t*>(nullptr), 0xFFFFFFFFu);
    if (w) MemFree(MEM_TAG_FREE, w, s.GetAllocator());
    s.EndObject();
    s.EndObject();
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KeelStartUp();
  // The library's own memory goes back before the leak check at exit.
  std::atexit([] { KeelShutdown(); });
  g_File = "/tmp/keel_fuzz_serializer_" + std::to_string(::getpid()) + ".txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Keel;
  if (size > (1u << 20)) return 0;
  FILE* f = std::fopen(g_File.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  AssertHandler previous = SetAssertHandler(
      [](const char*, const char*, const char*, u32, void*) -> u64 { return 0; }, false);
  {
    TextSerializerIn text;
    if (text.Open(g_File.c_str(), 0)) ReadEverything(text);
  }
  {
    XmlSerializerIn xml;
    if (xml.Open(g_File.c_str(), 0)) ReadEverything(xml);
  }
  SetAssertHandler(previous, false);
  // The file is this input's only: nothing is left behind.
  std::remove(g_File.c_str());
  return 0;
}
