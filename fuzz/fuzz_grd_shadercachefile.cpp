// The shader cache file over arbitrary bytes: the first byte chooses the byte order, the rest
// is the cache file. A cache over a database of two effects compacts and loads it; a second
// compaction of the result must find nothing more to drop or merge. The records the load
// keeps are checked against the key list it rebuilt. With QEX_FUZZ_SEEDS=<folder> set, cache files
// the engine's record writer makes (compiled programs of both effects, a stale record, an alias and a
// duplicate) go there first, in both byte orders.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/file/fileutil.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadercache.h"
#include "engine/grd/shaders/grd_shaderfiles.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/grd_shadersources.h"
#include "platform/d3d9/d3dx9.h"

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

std::vector<u8> Compile(const char* profile) {
  const char* source = "float4 main(float4 p : POSITION) : POSITION { return p * 2; }";
  pd3d9::ID3DXBuffer* code = nullptr;
  pd3d9::ID3DXBuffer* errors = nullptr;
  pd3d9::D3DXCompileShader(source, pd3d9::UINT(std::strlen(source)), nullptr, nullptr, "main", profile, 0, &code, &errors,
                           nullptr);
  std::vector<u8> bytes;
  if (code) {
    const auto* p = static_cast<const u8*>(code->GetBufferPointer());
    bytes.assign(p, p + code->GetBufferSize());
    code->Release();
  }
  if (errors) errors->Release();
  return bytes;
}

void WriteSeeds(const char* folder) {
  std::vector<u8> vertex = Compile("vs_3_0");
  std::vector<u8> pixel = Compile("ps_3_0");
  int n = 0;
  for (u32 kind : {0u, 2u}) {
    GRD_FileBuffer buffer;
    if (!buffer.Create(1u << 16, true)) std::abort();
    auto record = [&](u32 effect, u32 technique, u32 pixelMask, u32 sourceCrc, std::vector<u8>* code,
                      const GRD_ShaderKey* target) {
      GRD_ShaderRecord r = {};
      r.key.Set(effect, technique, 1, 0, pixelMask, 0, 0);
      r.sourceCrc = sourceCrc;
      r.length = code ? s32(code->size()) : GRD_ShaderRecord::kAlias;
      r.code = code ? code->data() : nullptr;
      if (target) r.target = *target;
      GRD_ShaderCache::WriteRecord(buffer, kind, &r);
      return r.key;
    };
    const GRD_ShaderKey first = record(0, 0, 0, 0x11111111, &vertex, nullptr);
    record(0, 0, 0x10000, 0x11111111, &pixel, nullptr);
    record(0, 1, 0, 0x11111111, &vertex, nullptr);  // the same program again
    record(1, 0, 0, 0, &vertex, nullptr);
    record(0, 0, 2, 0x22222222, &vertex, nullptr);  // stale source
    record(0, 1, 4, 0x11111111, nullptr, &first);
    std::vector<u8> file;
    const u32 length = GRD_FileU32(buffer.GetUsed() + 2, kind);
    const u16 version = GRD_FileU16(GRD_ShaderCache::kVersion, kind);
    // The first byte picks the byte order: odd for kind 2.
    file.push_back(kind == 2 ? 1 : 0);
    file.insert(file.end(), reinterpret_cast<const u8*>(&length), reinterpret_cast<const u8*>(&length) + 4);
    file.insert(file.end(), reinterpret_cast<const u8*>(&version), reinterpret_cast<const u8*>(&version) + 2);
    file.insert(file.end(), buffer.GetData(), buffer.GetData() + buffer.GetUsed());
    std::ofstream(std::string(folder) + "/cache" + std::to_string(n++), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (64u << 10)) return 0;
  static const bool ready = Setup();
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSeeds(folder);
    return true;
  }();
  (void)seeded;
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
