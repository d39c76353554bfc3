// Feeds arbitrary bytes to the world's file readers. The first byte picks the reader and
// the byte order: 0 a world file (through its loader, which also reads the same bytes as
// its modifier list when the file names key 1), 1 an object file, 2 a load-set file and
// the walk over it, 3 a stand-alone sector table; bit 0x80 reads big-endian.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/world.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"

namespace {

// Serves the input under key 1.
class InputFiles : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32) override {
    if (key != 1) return false;
    *stream = new MemoryStream(bytes.data(), static_cast<u32>(bytes.size()));
    return true;
  }
  bool ReleaseFile(DataStream* stream) override {
    delete stream;
    return true;
  }
  std::vector<u8> bytes;
};

InputFiles g_Files;

void ReadObject(bool big) {
  MemoryStream stream(g_Files.bytes.data(), static_cast<u32>(g_Files.bytes.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header(false);
  header.Read(reader);
  reader.Init(&stream, big);
  auto* object = new GameObject;
  if (!object) return;
  object->key = 1;
  ReadObjectFile(object, reader, header);
  delete object;
}

void ReadLoadSet() {
  loa::RequestSlot slot = {1, 0, nullptr, nullptr};
  auto* set = static_cast<LoadSet*>(LoadLoadSetFile(&slot));
  if (!set) return;
  if (LoadSetIterator* it = set->CreateIterator()) {
    for (u32 n = 0; it->HasMore() && n < 4096; ++n, it->Advance()) (void)it->CurrentOffset();
    delete it;
  }
  delete set;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_Files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const u8 selector = data[0];
  const bool big = (selector & 0x80) != 0;
  g_Files.bytes.assign(data + 1, data + size);
  switch (selector & 0x3) {
    case 0: {
      loa::RequestSlot slot = {1, 0, nullptr, nullptr};
      delete static_cast<World*>(LoadWorldFile(&slot));
      break;
    }
    case 1:
      ReadObject(big);
      break;
    case 2:
      ReadLoadSet();
      break;
    default: {
      MemoryStream stream(g_Files.bytes.data(), static_cast<u32>(g_Files.bytes.size()));
      StreamReader reader(&stream, big);
      World world;
      world.loadingOffset = {1.0f, 2.0f, 3.0f};
      world.ReadSectorTable(reader);
      break;
    }
  }
  return 0;
}
