// The key-list file over arbitrary bytes: opened (with its legacy conversion) for the two
// effects of a small database, it must come out with a valid header for two effects; the
// same bytes re-stamped must start with a header followed by whole keys. With QEX_FUZZ_SEEDS=<folder>
// set, the key lists the engine writes (new, and converted from a legacy file) go there first.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadercache.h"
#include "engine/grd/shaders/grd_shaderfiles.h"
#include "engine/grd/shaders/grd_shadermanager.h"

namespace {

std::string g_Folder;

// The folder goes when the run ends.
void RemoveFolder() {
  // The error_code overload reports failure without throwing, which matters because this runs as
  // an exit handler.
  std::error_code ignored;
  std::filesystem::remove_all(g_Folder, ignored);
}

bool Setup() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/fuzz_grd_keylistXXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  g_Folder = folder;
  // Exit handlers run in reverse order of registration, so this one still finds g_Folder alive:
  // the string's destructor was registered earlier, during static initialisation.
  std::atexit(&RemoveFolder);
  GRD_ShaderManagerSettings settings = {};
  settings.cacheFolder = g_Folder.c_str();
  GRD_ShaderManager* manager = GRD_ShaderManager::Create(settings);
  if (!manager) std::abort();
  manager->Start();  // no shaders folder: an empty database
  GRD_EffectDatabase database = {};
  GRD_EffectEntry* a = GRD_AppendEffect(&database, "a.fx");
  GRD_AppendTechnique(a, "T0", "VS", "PS");
  GRD_AppendTechnique(a, "T1", "VS", "PS");
  GRD_AppendTechnique(GRD_AppendEffect(&database, "b.fx"), "T0", "VS", "PS");
  manager->GetCache()->SetDatabase(&database);
  return true;
}

void WriteAll(const std::string& path, const uint8_t* data, size_t size);
std::vector<uint8_t> ReadAll(const std::string& path);

// Writes keylist0 to keylist7 and restamped. Each kind and starting state gives two files, the
// list as opened and the same list with 32 bytes appended; kind 3 from legacy bytes, for instance,
// gives keylist6 and keylist7. The list is built at the same path the fuzz target uses, which is
// harmless because each input rewrites that file.
void WriteSeeds(const char* folder) {
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  const std::string path = g_Folder + "/" + manager->GetKeyListFileName();
  const std::vector<uint8_t> legacy = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  int n = 0;
  for (u32 kind : {0u, 3u}) {
    for (bool fromLegacy : {false, true}) {
      // A length of 0 truncates the file, so Open starts from an empty list; otherwise it meets 16
      // bytes with no header in front.
      WriteAll(path, legacy.data(), fromLegacy ? legacy.size() : 0);
      GRD_KeyListFile file;
      file.Open(manager->GetKeyListFileName(), false, true, 0, kind, false);
      file.Close();
      std::vector<uint8_t> bytes = ReadAll(path);
      WriteAll(std::string(folder) + "/keylist" + std::to_string(n++), bytes.data(), bytes.size());
      // Followed by two whole keys.
      for (int k = 0; k < 32; ++k) bytes.push_back(uint8_t(k < 16 ? k : 0));
      WriteAll(std::string(folder) + "/keylist" + std::to_string(n++), bytes.data(), bytes.size());
    }
  }
  std::vector<uint8_t> restamped = legacy;
  WriteAll(path, restamped.data(), restamped.size());
  GRD_RestampKeyList(manager->GetKeyListFileName(), 2);
  restamped = ReadAll(path);
  WriteAll(std::string(folder) + "/restamped", restamped.data(), restamped.size());
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    // An int holds EOF apart from the byte 0xFF, which a char could confuse with the end of the
    // file.
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(uint8_t(c));
    std::fclose(file);
  }
  return bytes;
}

void WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (16u << 10)) return 0;
  static const bool ready = Setup();
  (void)ready;
  // Runs once, and after Setup, because WriteSeeds needs both the manager and g_Folder.
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSeeds(folder);
    return true;
  }();
  (void)seeded;
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  const std::string path = g_Folder + "/" + manager->GetKeyListFileName();
  // The first byte picks the kind but stays part of the file: 5 gives kind 3, 4 gives kind 0.
  // Empty input gives 0, and the size test keeps data[0] from being read.
  const u32 kind = size && (data[0] & 1) ? 3 : 0;

  WriteAll(path, data, size);
  GRD_KeyListFile file;
  // Open has to succeed for any content, since damaged or legacy bytes are to be converted and not
  // refused.
  if (file.Open(manager->GetKeyListFileName(), false, true, 0, kind, false) != 1) __builtin_trap();
  file.Close();
  const std::vector<uint8_t> opened = ReadAll(path);
  u8 count = 0;
  if (!GRD_KeyListFile::ReadHeader(opened.data(), u32(opened.size()), &count, nullptr) || count != 2)
    __builtin_trap();

  // Open may have rewritten the file, so the raw input is put back and the restamp is tested on
  // its own.
  WriteAll(path, data, size);
  if (!GRD_RestampKeyList(manager->GetKeyListFileName(), 2)) __builtin_trap();
  const std::vector<uint8_t> stamped = ReadAll(path);
  if (!GRD_KeyListFile::ReadHeader(stamped.data(), u32(stamped.size()), &count, nullptr) || count != 2) __builtin_trap();
  const bool hadHeader = GRD_KeyListFile::ReadHeader(data, u32(size), nullptr, nullptr);
  // Restamping puts a 16-byte header in front, replacing a valid one instead of stacking a second.
  // An input of 32 bytes without a header must become 48, while one that already has a valid
  // header must stay at 32.
  if (stamped.size() != 16 + size - (hadHeader ? 16 : 0)) __builtin_trap();
  return 0;
}
