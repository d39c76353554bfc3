// The AI library manager: finds the AI libraries named by the configuration key
// "AI_LibrariesList" (one native library per AI project, "<folder>/bin/dll/<name>.win32.
// <letter>.dll" under the AI folder), registers them with the module list, loads and
// unloads them, and owns the AI universe, named after the first listed library. Created
// with the engine; main thread only.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

class AiUiModelModifier;
class GrowableMemoryStream;
class StreamReader;

// The letter of a build configuration: 0 "d", 1 "r", 2 "o", 3 "f"; any other index is
// read as 3 (final, the default).
const char* AiLibraryBuildSuffix(u32 configuration);

namespace ai {

// What a library object receives when it starts or stops.
struct LoadContext {
  enum : u32 { firstTime = 0 };
  u32 mode;
  StreamReader* state;  // the library's saved state, rewound to its start (byte-swap off)
  u8* scratch;          // start only; never read back
};

class Manager {
 public:
  static constexpr u32 kNameSize = 64;
  static constexpr u32 kStateCapacity = 4096;

  // configuration: the engine's build configuration (0-3); the AI folder is the
  // executable's folder joined with "AInative". Installs the AINATIVE prototype factory
  // in the engine-type table and the AI value converters in the published services.
  explicit Manager(u32 configuration = 3);
  virtual ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Engine creation's start: registers the AI data classes with the published reflection
  // registry; true (no function mapping to load yet).
  virtual bool Init();
  // Lists the libraries of "AI_LibrariesList" whose files exist (each name once, lower
  // case, in byte order); the number added.
  virtual u32 ScanLibraries();

  // Appends a record for the library and registers it with the module list (when one
  // exists); the record's index (the count when no memory could be had).
  u32 AddLibrary(const char* name, u32 configuration, const char* entryName, const char* className);
  // "<AI folder>/bin/dll/<name>.win32.<letter>.dll"; false when it does not fit.
  bool LibraryPath(const char* name, u32 configuration, char* buffer, u32 size) const;

  // Kind 0 is the first load (mode 1); kinds 1 and 3 reload (mode 0), others mode 2.
  // True when every library started; already loaded answers true at once.
  bool LoadLibraries(u32 kind);
  // Shutdown uses kind 2. True when every library stopped; not loaded answers true.
  bool UnloadLibraries(u32 kind);

  // The universe: without "AI_LibrariesList" none; otherwise its model class is the
  // first listed name with "::Universe" (the list is taken into a 64-byte buffer, so a
  // longer one is cut at 63 characters).
  void CreateUniverse();
  void DestroyUniverse();
  // The universe's apply, right after the script universe's per-frame step.
  void ApplyUniverse();
  bool HasUniverse() const { return m_HasUniverse; }
  const char* UniverseClassName() const { return m_HasUniverse ? m_UniverseClass : nullptr; }
  u32 UniverseApplyCount() const { return m_UniverseApplies; }

  // Model class names of the UI integration's localizer and text lines, built once from
  // the first listed library ("" without a list).
  const char* LocalizerClassName();
  const char* TextLineClassName();
  // A new UI model of that class (the caller owns it); returned even when its class or
  // instance could not be made; null only without memory.
  AiUiModelModifier* CreateLocalizerModel();
  AiUiModelModifier* CreateTextLineModel();

  void SetFolder(const char* folder);
  const char* Folder() const { return m_Folder; }
  bool IsLoaded() const { return m_Loaded; }
  u32 LibraryCount() const { return m_Libraries.Count(); }
  const char* LibraryName(u32 index) const { return m_Libraries[index].name; }
  s32 LibraryModule(u32 index) const { return m_Libraries[index].module; }
  void* LibraryObject(u32 index) const { return m_Libraries[index].object; }
  // What the library wrote at its last stop; it survives unloading and reloading.
  GrowableMemoryStream* LibraryState(u32 index) const { return m_Libraries[index].state; }
  u32 LibraryConfiguration(u32 index) const { return m_Libraries[index].configuration; }

 private:
  struct Library {
    s32 module;  // module list handle, -1 when none
    void* object;
    GrowableMemoryStream* state;  // owned
    u32 configuration;
    char name[kNameSize];
  };
  static void ModelClassName(char* out, const char* suffix);

  Array<Library> m_Libraries;
  char m_Folder[260];
  u32 m_Configuration;
  bool m_Loaded = false;
  bool m_HasUniverse = false;
  u32 m_UniverseApplies = 0;
  char m_UniverseClass[kNameSize] = {};
  char m_LocalizerClass[kNameSize] = {};
  char m_TextLineClass[kNameSize] = {};
  bool m_NamesBuilt = false;
};

}  // namespace ai
