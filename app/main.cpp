// The game executable. For now its main job starts the core library and the
// engine's global services, opens the data folder "Data" (in the current folder)
// through the big-file service, reports what it holds, opens the configuration
// file by its key, and shuts down in order. Without its allocator (no memory for
// the arena) or its data folder it says why on standard error and fails.
#include <cstdio>
#include <memory>

#include "engine/base/app/firststaticinitialiser.h"
#include "engine/base/big/interface.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/filesys/implementationlinfsz.h"
#include "keel/core/initializer.h"
#include "keel/core/system.h"
#include "keel/memory/arena.h"

namespace {

// Reads the configuration file's data-file header through the service; false when it does not open.
bool OpenConfigurationFile(big::Interface& files, u32 key) {
  DataStream* stream = nullptr;
  if (!files.OpenFile(key, &stream, 0)) {
    std::fprintf(stderr, "qex: cannot open the configuration file 0x%08X\n", key);
    if (stream) files.ReleaseFile(stream);
    return false;
  }
  StreamReader reader(stream, false);
  DataFileHeader header(true);
  const bool read = header.Read(reader) == DataFileHeader::kSize;
  const u32 tag = header.Tag();
  std::printf("Configuration file 0x%08X: %u bytes, type %.4s version %u, %u bytes of text\n", key,
              stream->GetSize(), reinterpret_cast<const char*>(&tag), header.Version(), header.PayloadSize());
  files.ReleaseFile(stream);
  if (!read) std::fprintf(stderr, "qex: the configuration file has no data-file header\n");
  return read;
}

// Opens the data folder through the big-file service, published as "big::Interface" while it is
// open, and reports what it holds.
bool OpenDataFolder(const char* folder) {
  auto* files = static_cast<big::ImplementationLinFSZ*>(big::ImplementationLinFSZ::Create(nullptr));
  if (!files) {
    std::fprintf(stderr, "qex: no memory for the big-file service\n");
    return false;
  }
  big::ImplementationLinFSZ::s_ClassRecord.Register(files, "big::Interface");
  big::SetInterface(files);
  bool ok = files->Open(folder, 0, 0);
  if (!ok) {
    std::fprintf(stderr, "qex: Could not open BigFile %s\n", folder);
  } else {
    char name[260];
    char description[300];
    u32 configKey = big::NullKey;
    files->GetName(name, sizeof(name));
    files->GetDescription(description, sizeof(description));
    files->GetConfigKey(&configKey);
    std::printf("Big file \"%s\" (%s): configuration key 0x%08X, %u packs, %u keys\n", name, description,
                configKey, files->GetPackCount(), files->GetKeyCount());
    ok = OpenConfigurationFile(*files, configKey);
  }
  files->Close();
  big::SetInterface(nullptr);
  big::ImplementationLinFSZ::s_ClassRecord.Unregister();
  delete files;
  std::printf("Big file closed\n");
  return ok;
}

}  // namespace

int main() {
  if (const char* failure = app::FirstStaticInitialiser::StartUpFailure()) {
    std::fprintf(stderr, "qex: cannot start: %s\n", failure);
    return 1;
  }
  // The first static initialiser has already started the core library and the
  // global allocator service; this start is the program's own, counted one.
  KeelStartUp();
  const Keel::SystemInfo& info = Keel::GetSystemInfo();
  std::printf("Keel started (stamp %#x), %u processors, library memory at start-up %u bytes\n",
              Keel::GetStartedStamp(), info.processorCount, Keel::GetMemoryAtStartUp());

  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  auto block = std::make_unique<unsigned char[]>(4096);
  std::printf("Engine allocator: %s, new gives arena memory: %s, used %llu bytes\n",
              allocator ? "registered" : "missing", Keel::Arena::Contains(block.get()) ? "yes" : "no",
              allocator ? static_cast<unsigned long long>(allocator->GetUsedBytes()) : 0ull);
  block.reset();

  const bool dataOpened = OpenDataFolder("Data");

  KeelShutdown();
  std::printf("Program's start released; the library shuts down with the global services at exit\n");
  return dataOpened ? 0 : 1;
}
