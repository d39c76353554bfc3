// The AI library manager: finds the AI libraries named by the configuration key
// "AI_LibrariesList" (one dynamic library per AI project, the file
// "<executable folder>/AInative/bin/dll/<name>.linux64.<letter>.so", the letter naming the
// build configuration), registers them with the module list, loads and unloads them,
// keeps each library's state stream across reloads, and owns the AI universe, an AINATIVE
// modifier read from the data file that "AI_UniverseData" names. Created with the engine;
// main thread only.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/script/ai/ailibrary.h"
#include "keel/core/types.h"

class AiUiModelModifier;
class AiUniverseModifier;
class GrowableMemoryStream;

// The letter of a build configuration: 0 "d", 1 "r", 2 "o", 3 "f"; any other index is
// read as 3 (final, the default).
const char* AiLibraryBuildSuffix(u32 configuration);

namespace ai {

class Manager {
 public:
  static constexpr u32 kNameSize = 64;
  static constexpr u32 kStateCapacity = 4096;
  static constexpr u32 kPathSize = 512;

  // configuration: the engine's build configuration (0-3); the AI folder is the
  // executable's folder joined with "AInative". Installs the AINATIVE prototype factory
  // in the engine-type table and the AI value converters in the published services.
  explicit Manager(u32 configuration = 3);
  // Destroys the universe and unloads the libraries as shutdown does (kind 2).
  virtual ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Engine creation: registers the AI data classes with the published reflection
  // registry, then reads "AIFunctionsMapping.txt" beside the executable into the
  // published AI engine service. False when the file (or the service) is missing.
  virtual bool Init();
  // Lists the libraries of "AI_LibrariesList" whose files exist (each name once, lower
  // case, in byte order; names other than [A-Za-z0-9_]+ are skipped); the number added.
  virtual u32 ScanLibraries();

  // Appends a record for the library and registers its file with the module list;
  // the record's index (the count when no record could be made).
  u32 AddLibrary(const char* name, u32 configuration, const char* entryName, const char* className);
  // "<AI folder>/bin/dll/<name>.linux64.<letter>.so"; false when it does not fit.
  bool LibraryPath(const char* name, u32 configuration, char* buffer, u32 size) const;

  // Kind 0 is the first load (mode 1); kinds 1 and 3 reload (mode 0), others mode 2.
  // True when every library started; already loaded answers true at once.
  bool LoadLibraries(u32 kind);
  // Shutdown uses kind 2 (mode 2, model instances released first). True when every
  // library stopped; not loaded answers true.
  bool UnloadLibraries(u32 kind);

  // The universe: without "AI_LibrariesList", or when its data file cannot be read, none.
  void CreateUniverse();
  void DestroyUniverse();
  // The universe's apply, right after the script universe's per-frame step.
  void ApplyUniverse();
  AiUniverseModifier* Universe() const { return m_Universe; }

  // Model class names of the UI integration's localizer and text lines, built once from
  // the first listed library ("" without a list, or when the list does not fit in 63
  // characters).
  const char* LocalizerClassName();
  const char* TextLineClassName();
  // A new UI model of that class (the caller owns it); returned even when its class or
  // instance could not be made; null only without memory.
  AiUiModelModifier* CreateLocalizerModel();
  AiUiModelModifier* CreateTextLineModel();

  // The pooled copy of the text: equal texts share one pointer for the manager's life;
  // "" for null.
  const char* Intern(const char* text);

  const char* Folder() const { return m_Folder; }
  bool IsLoaded() const { return m_Loaded; }
  u32 LibraryCount() const { return m_Libraries.Count(); }
  const char* LibraryName(u32 index) const { return m_Libraries[index].name; }
  s32 LibraryModule(u32 index) const { return m_Libraries[index].module; }
  LibraryObject* LibraryObjectAt(u32 index) const { return m_Libraries[index].object; }
  // What the library wrote at its last stop; it survives unloading and reloading.
  GrowableMemoryStream* LibraryState(u32 index) const { return m_Libraries[index].state; }
  u32 LibraryConfiguration(u32 index) const { return m_Libraries[index].configuration; }

 private:
  struct Library {
    s32 module;  // module list handle, -1 when none
    LibraryObject* object;
    GrowableMemoryStream* state;  // owned
    u32 configuration;
    char name[kNameSize];
  };
  struct Pool;
  // The name of the library's file as the folder lists it (matched ignoring case);
  // false when only folders or nothing match.
  bool FindLibraryFile(const char* name, u32 configuration, char* file, u32 size) const;
  static void ModelClassName(char* out, const char* suffix);

  Array<Library> m_Libraries;
  char m_Folder[260];
  u32 m_Configuration;
  bool m_Loaded = false;
  AiUniverseModifier* m_Universe = nullptr;
  char m_LocalizerClass[kNameSize] = {};
  char m_TextLineClass[kNameSize] = {};
  bool m_NamesBuilt = false;
  Pool* m_Pool;
};

}  // namespace ai

// The engine's version data the AI libraries contribute to.
namespace EngineVersions {
// Reads the data version from its resource into the world manager's version data and,
// when the manager's libraries are loaded, the AI build number: the decimal number after
// the fourth '.' of the last library's version text (unchanged with fewer dots); then
// rebuilds the version text.
void Refresh(const ai::Manager* manager);
// The number after the fourth '.', or -1 when the text has fewer.
s64 AiBuildNumber(const char* versionText);
}  // namespace EngineVersions
