// The shader cache file over arbitrary bytes: the first byte chooses the byte order, the rest
// is the cache file. A cache over a database of two effects compacts and loads it; a second
// compaction of the result must find nothing more to drop or merge. The records the load
// keeps are checked against the key list it rebuilt.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/base/file/fileutil.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadercache.h"
#include "engine/grd/shaders/grd_shaderfiles.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/grd_shadersources.h"

namespace {

std::string g_Folder;

// The folder goes when the run ends.
void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_Folder, ignored);
}

void MakeDatabase(GRD_EffectDatabase* database) {
  GRD_EffectEntry* a = GRD_AppendEffect(database, "a.fx");
  a->sourceCrc = 0x11111111;
  GRD_AppendTechnique(a, "T0", "VS", "PS");
  GRD_AppendTechnique(a, "T1", "VS", "PS");
  GRD_EffectEntry* b = GRD_AppendEffect(database, "b.fx");
  b->sourceCrc = 0;
  GRD_AppendTechnique(b, "T0", "VS", "PS");
}

bool Setup() {
  char folder[] = "/tmp/fuzz_grd_cacheXXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  g_Folder = folder;
  std::atexit(&RemoveFolder);
  GRD_ShaderManagerSettings settings = {};
  settings.cacheFolder = g_Folder.c_str();
  if (!GRD_ShaderManager::Create(settings)) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (64u << 10)) return 0;
  static const bool ready = Setup();
  (void)ready;
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  const u32 kind = (data[0] & 1) ? 2 : 0;
  const std::string path = g_Folder + "/" + manager->GetCacheFileName();
  const std::string keys = g_Folder + "/" + manager->GetKeyListFileName();
  FileDelete(keys.c_str());
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
  }
  {
    GRD_ShaderCache cache;
    GRD_EffectDatabase database = {};
    MakeDatabase(&database);
    cache.SetDatabase(&database);
    // Platform kind 0 is the manager's; the other order goes through Compact directly.
    if (kind == 0)
      cache.Load();
    else
      cache.Compact(kind);
    const GRD_ShaderCache::CompactCounts first = cache.GetCompactCounts();
    cache.Compact(kind);
    const GRD_ShaderCache::CompactCounts& second = cache.GetCompactCounts();
    if (first.rewritten && (second.damaged || second.stale || second.merged)) __builtin_trap();
  }
  GRD_FreeShaderSources();
  manager->GetKeyListBuffer().Reset();
  manager->GetCacheBuffer().Reset();
  return 0;
}
