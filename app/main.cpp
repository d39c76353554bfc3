// The game executable. For now its main job starts the core library and the
// engine's global services, then runs the engine's start-up as far as it is built:
// the online client and the base services, the built-in options (which publish the
// big-file service of the data folder "Data" in the current folder), engine
// creation, the data folder, the configuration file, the engine settings and the
// configuration processing. It reports what it holds and releases everything in the
// shutdown order. A start-up failure says why on standard error and fails.
#include <cstdio>
#include <cstring>
#include <memory>

#include "contrib/rx3/sources/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_settings.h"
#include "engine/app/config.h"
#include "engine/app/enginecreation.h"
#include "engine/app/engineoptions.h"
#include "engine/app/enginesettings.h"
#include "engine/app/projectrecord.h"
#include "engine/app/services/loa/preloader.h"
#include "engine/base/app/firststaticinitialiser.h"
#include "engine/base/big/interface.h"
#include "engine/base/com/classmanager.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/filesys/implementationlinfsz.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/worldmanager.h"
#include "keel/core/initializer.h"
#include "keel/core/system.h"
#include "keel/memory/arena.h"

namespace {

// The built-in option string: the options come from the program, not from its command line.
constexpr const char* kStartupOptions = "/linfsz Data /nocpp";

// The option parser's end publishes the big-file service of the linear compressed packs.
void PublishBigFiles() {
  com::Interface* files = com::PublishService(big::ImplementationLinFSZ::s_ClassRecord, "big::Interface");
  big::SetInterface(static_cast<big::Interface*>(files));
}

// Reads the configuration file's data-file header through the service; false when it does not open.
bool ReportConfigurationFile(big::Interface& files, u32 key) {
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

// Start-up from the base services to the configuration processing; false (with the reason on
// standard error) at the first failure.
bool StartUp() {
  PublishOnlineServicesClient();
  CreateBaseServices();
  SetBigInterfaceCreator(PublishBigFiles);
  ParseEngineOptions(kStartupOptions);
  if (ProjectRecord* projects = GetProjectRecord(); projects && !projects->HasCurrent())
    SelectProjectByName("Quorrel");
  if (BigFileName[0] == '\0') {
    std::fprintf(stderr, "qex: There is no BigFile to load.\n");
    return false;
  }
  if (!WorldManager::CreateEngine()) {
    std::fprintf(stderr, "qex: Could not create Engine!\n");
    return false;
  }
  std::printf("Engine created: %u classes registered\n",
              com::GetClassManager() ? com::GetClassManager()->GetEntryCount() : 0u);

  big::Interface* files = big::GetInterface();
  if (!files || !files->Open(BigFileName, 0, 0)) {
    std::fprintf(stderr, "qex: Could not open BigFile %s\n", BigFileName);
    return false;
  }
  auto* packs = static_cast<big::ImplementationLinFSZ*>(files);
  char name[260];
  char description[300];
  u32 configKey = big::NullKey;
  files->GetName(name, sizeof(name));
  files->GetDescription(description, sizeof(description));
  files->GetConfigKey(&configKey);
  std::printf("Big file \"%s\" (%s): configuration key 0x%08X, %u packs, %u keys\n", name, description, configKey,
              packs->GetPackCount(), packs->GetKeyCount());
  if (!ReportConfigurationFile(*files, configKey)) return false;

  cfg::Load(configKey);
  if (!cfg::GetTarget()) cfg::TakeTargetFromFile();
  ReadEngineSettings();
  ApplyProjectIdRule();
  bool universeValid = false;
  ProcessConfiguration(&universeValid);
  ProjectRecord* projects = GetProjectRecord();
  std::printf("Settings read: project %s, fixed steps at most %d, texture memory %u, field of view %.7g, "
              "broadphase of %u proxies\n",
              projects && projects->HasCurrent() ? projects->NameOf(static_cast<u32>(projects->Current())) : "none",
              WorldManager::Get().fixedStepMaxSteps, g_EngineSettings.textureMemorySize,
              static_cast<double>(RX3_RenderSettings.defaultFieldOfView),
              SnpBroadphaseSet::Get() ? SnpBroadphaseSet::Get()->CapacityOf(0) : 0u);
  if (!universeValid) {
    std::fprintf(stderr, "qex: Universe script model is invalid.\n");
    return false;
  }
  return true;
}

// Releases what start-up made, in the shutdown order.
void ShutDown() {
  if (big::Interface* files = big::GetInterface()) files->Close();
  ClearCurrentProject();
  cfg::Free(false);
  loa::Shutdown();
  SnpBroadphaseSet::Release();
  RX3_Renderer::Shutdown();
  JobScheduler::Shutdown();
  ReleaseEngineObjects();
  ReleaseEngineServices();
  SetBigInterfaceCreator(nullptr);
  std::printf("Engine services released\n");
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

  const bool started = StartUp();
  ShutDown();

  KeelShutdown();
  std::printf("Program's start released; the library shuts down with the global services at exit\n");
  return started ? 0 : 1;
}
