// The second start-up stage: the shader folder and the shader cache folder. The data's
// cache files are copied into the user's private cache folder, which then serves as the
// cache and takes every write; a file the data lacks keeps the user's own copy, so that a
// second start finds what the first compiled. Only when no private folder can be made is
// the data's own "Cache" folder used.
#include <cstdio>
#include <cstring>

#include "engine/base/file/fileutil.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "platform/win32/cachefolder.h"

namespace {

constexpr u32 kPathSize = 1024;
char g_DataFolder[kPathSize] = {};
char g_ShaderFolder[kPathSize] = {};
char g_CacheFolder[kPathSize] = {};

// The folder the user's cache lives under, below the temporary or cache home.
constexpr const char* kUserFolderName = "Tarro";
constexpr const char* kCacheFiles[] = {"fxlist_PC.fxl", "keyList_PC.kl", "FxDescription_PC.fxd"};

bool Join(char* out, const char* folder, const char* name) {
  const size_t length = std::strlen(folder);
  const char* separator = length && folder[length - 1] == '/' ? "" : "/";
  const int n = std::snprintf(out, kPathSize, "%s%s%s", folder, separator, name);
  return n > 0 && static_cast<u32>(n) < kPathSize;
}

}  // namespace

void GRD_SetDataFolder(const char* folder) {
  g_DataFolder[0] = 0;
  if (folder && std::strlen(folder) < kPathSize) std::strcpy(g_DataFolder, folder);
}

const char* GRD_GetShaderFolder() { return g_ShaderFolder; }
const char* GRD_GetShaderCacheFolder() { return g_CacheFolder; }

s32 GRD_InitShaderSystem() {
  const char* base = g_DataFolder[0] ? g_DataFolder : GetExecutableFolder();
  char dataCache[kPathSize];
  if (!Join(g_ShaderFolder, base, "Shaders") || !Join(dataCache, base, "Cache")) {
    g_ShaderFolder[0] = g_CacheFolder[0] = 0;
    return 0;
  }

  // A per-user file is replaced only by a copy the data holds; the data is only read.
  char userCache[kPathSize];
  const bool privateFolder = pwin32::GetUserCacheFolder(kUserFolderName, userCache, kPathSize);
  if (privateFolder) {
    for (const char* name : kCacheFiles) {
      char source[kPathSize];
      char destination[kPathSize];
      if (Join(source, dataCache, name) && Join(destination, userCache, name))
        pwin32::ReplaceFileWithCopy(source, destination);
    }
  }
  std::strcpy(g_CacheFolder, privateFolder ? userCache : dataCache);

  // The shader manager: the "Shaders" folder and the chosen cache folder as full paths, the
  // default file names, this platform's kind.
  GRD_ShaderManagerSettings settings = {};
  settings.shadersFolder = g_ShaderFolder;
  settings.cacheFolder = g_CacheFolder;
  // A restart rebuilds the cache: the device lets go of what it took from the old one.
  if (GRD_Device* device = GRD_GetDevice()) device->ReleaseShaderResources();
  if (GRD_ShaderManager* manager = GRD_ShaderManager::Create(settings)) manager->Start();

  GRD_Device* device = GRD_GetDevice();
  const bool made = device && GRD_GetShaderManager() && device->InitShaderBindings();
  const bool ready = made && device->IsReady();
  if (device) device->SetShadersReady(ready);
  return ready ? 1 : 0;
}
