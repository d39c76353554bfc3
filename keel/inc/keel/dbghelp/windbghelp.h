// The debug help library loader and the process's symbol search path.
#pragma once

#include "keel/core/singleton.h"
#include "keel/core/system.h"
#include "keel/core/types.h"

namespace Keel {

// A file version: major, minor, build, revision.
struct FileVersion {
  u16 major, minor, build, revision;
};
// True when the version is at least 5.1.2600.2181, compared field by field.
bool IsSupportedDbgHelpVersion(const FileVersion& version);

class WinDbgHelp : public DynamicLibrary {
  KEEL_DECLARE_SINGLETON(WinDbgHelp, "inc\\keel/dbghelp/windbghelp");

 public:
  using SymInitializeFn = s32 (*)(void* process, const char* searchPath, s32 invadeProcess);
  using SymGetOptionsFn = u32 (*)();
  using SymSetOptionsFn = u32 (*)(u32 options);
  using SymCleanupFn = s32 (*)(void* process);

  static constexpr u32 kEntryCount = 15;
  static const char* const kEntryNames[kEntryCount];

  WinDbgHelp();
  // Loads the library of the given name and resolves its entry points.
  explicit WinDbgHelp(const char* libraryName);
  bool OnLoaded(const char* name) override;

  // Entry points, null when not found.
  SymInitializeFn SymInitialize = nullptr;
  SymGetOptionsFn SymGetOptions = nullptr;
  SymSetOptionsFn SymSetOptions = nullptr;
  SymCleanupFn SymCleanup = nullptr;
  void* GetEntry(u32 index) const { return index < kEntryCount ? m_Entries[index] : nullptr; }

 private:
  void LoadAndResolve(const char* libraryName);
  void* m_Entries[kEntryCount] = {};
};

class SymbolPath {
  KEEL_DECLARE_SINGLETON(SymbolPath, "inc\\keel/dbghelp/symbolpath");

 public:
  static constexpr u32 kSize = 2048;
  static constexpr u32 kPieceSize = 512;

  // Builds the path from the process's folders and environment and starts symbol handling.
  SymbolPath();
  ~SymbolPath();
  SymbolPath(const SymbolPath&) = delete;
  SymbolPath& operator=(const SymbolPath&) = delete;

  const char* GetPath() const { return m_Path; }

  // Builds the path from given pieces (a null piece is one the platform could not give).
  static void Build(char* out, u32 size, const char* workingFolder, const char* executablePath,
                    const char* symbolPath, const char* alternateSymbolPath);

 private:
  char m_Path[kSize] = {};
};

}  // namespace Keel
