/*
 * Loads the debug help library, looks up its entries by name and gives it a symbol search path
 * made from folders and environment texts. WinDbgHelp holds the library and its entry pointers;
 * SymbolPath builds the path and opens and closes the symbol session through those pointers.
 * SymbolPath uses WinDbgHelp in both its constructor and its destructor, so WinDbgHelp has to be
 * started before it and stopped after it. When the library is missing the pointers are null and
 * the session calls are skipped, while the path is still built.
 */
#include "keel/dbghelp/windbghelp.h"

#include <cstring>
#include <new>

#include "core/initializer_steps.h"
#include "dbghelp/posix/debughelpfiles.h"
#include "keel/core/config.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(WinDbgHelp);
KEEL_DEFINE_SINGLETON(SymbolPath);

// The order is fixed: LoadAndResolve turns slots 0 to 3 into typed function pointers by index, so
// a name put in front would shift them.
const char* const WinDbgHelp::kEntryNames[kEntryCount] = {
    "SymInitialize",        "SymGetOptions",         "SymSetOptions",        "SymCleanup",
    "SymGetModuleInfo64",   "StackWalk64",           "SymFunctionTableAccess64",
    "EnumerateLoadedModules64", "SymSetSearchPath",  "SymGetSymFromAddr64",  "SymGetLineFromAddr64",
    "SymLoadModule64",      "SymUnloadModule64",     "SymFindFileInPath",    "MiniDumpWriteDump",
};

// Compares from the most significant part down, and the first part that differs decides. For
// 5.1.2601.0 that is the build, 2601 against 2600, so revision 0 no longer counts. Four equal
// parts are accepted.
bool IsSupportedDbgHelpVersion(const FileVersion& v) {
  const u16 minimum[4] = {5, 1, 2600, 2181};
  const u16 actual[4] = {v.major, v.minor, v.build, v.revision};
  for (int i = 0; i < 4; ++i) {
    if (actual[i] != minimum[i]) return actual[i] > minimum[i];
  }
  return true;
}

WinDbgHelp::WinDbgHelp() { LoadAndResolve(Config().DbgHelpLibraryName); }

WinDbgHelp::WinDbgHelp(const char* libraryName) { LoadAndResolve(libraryName); }

void WinDbgHelp::LoadAndResolve(const char* libraryName) {
  // The library is only ever opened by absolute path from the executable's
  // folder, never by a bare name that the loader would search for.
  char path[1024];
  if (Platform::ModuleFilePath(libraryName, path, sizeof(path))) Load(path);
  // Each slot is written even when nothing was loaded, so a null test on an entry is enough for
  // callers.
  for (u32 i = 0; i < kEntryCount; ++i) m_Entries[i] = IsLoaded() ? GetSymbol(kEntryNames[i]) : nullptr;
  SymInitialize = reinterpret_cast<SymInitializeFn>(m_Entries[0]);
  SymGetOptions = reinterpret_cast<SymGetOptionsFn>(m_Entries[1]);
  SymSetOptions = reinterpret_cast<SymSetOptionsFn>(m_Entries[2]);
  SymCleanup = reinterpret_cast<SymCleanupFn>(m_Entries[3]);
}

bool WinDbgHelp::OnLoaded(const char* name) {
  FileVersion version{};
  // A library whose version cannot be read counts as unsupported.
  if (!Platform::ReadFileVersion(name, &version)) return false;
  return IsSupportedDbgHelpVersion(version);
}

namespace {

// Appends text and ";" when both fit with the terminator.
void AppendPiece(char* out, u32 size, const char* piece) {
  const size_t used = std::strlen(out), length = std::strlen(piece);
  // The 1 is for the semicolon and ">=" leaves room for the terminator: with size 8 and an empty
  // buffer, 6 characters fit and 7 do not.
  if (used + length + 1 >= size) return;
  std::memcpy(out + used, piece, length);
  out[used + length] = ';';
  out[used + length + 1] = 0;
}

}  // namespace

void SymbolPath::Build(char* out, u32 size, const char* workingFolder, const char* executablePath,
                       const char* symbolPath, const char* alternateSymbolPath) {
  if (size == 0) return;
  out[0] = 0;
  if (workingFolder) AppendPiece(out, size, workingFolder);
  if (executablePath) {
    // Cut after the last separator: '/' and '\' go, a drive colon stays.
    char folder[kPieceSize];
    std::strncpy(folder, executablePath, sizeof(folder) - 1);
    // strncpy writes no terminator when the source fills the buffer.
    folder[sizeof(folder) - 1] = 0;
    for (size_t i = std::strlen(folder); i > 0; --i) {
      const char c = folder[i - 1];
      if (c == '/' || c == '\\') {
        folder[i - 1] = 0;
        break;
      }
      if (c == ':') {
        folder[i] = 0;
        break;
      }
    }
    // A bare "run.exe" comes through uncut and equals its input, and "\run.exe" is cut to nothing;
    // neither adds a folder.
    if (folder[0] && std::strcmp(folder, executablePath) != 0) AppendPiece(out, size, folder);
  }
  if (symbolPath) AppendPiece(out, size, symbolPath);
  if (alternateSymbolPath) AppendPiece(out, size, alternateSymbolPath);
  const size_t length = std::strlen(out);
  // Each piece brought its own semicolon, so the last one is taken off here.
  if (length && out[length - 1] == ';') out[length - 1] = 0;
}

SymbolPath::SymbolPath() {
  // Each piece is read into a 512-byte buffer; a piece that does not fit is left out.
  char working[kPieceSize], exe[kPieceSize], symbols[kPieceSize], alternate[kPieceSize];
  const bool haveWorking = Platform::GetWorkingFolder(working, kPieceSize);
  const bool haveExe = Platform::GetExecutablePath(exe, kPieceSize);
  const bool haveSymbols = Platform::GetEnvironmentText("_NT_SYMBOL_PATH", symbols, kPieceSize);
  const bool haveAlternate = Platform::GetEnvironmentText("_NT_ALTERNATE_SYMBOL_PATH", alternate, kPieceSize);
  Build(m_Path, kSize, haveWorking ? working : nullptr, haveExe ? exe : nullptr, haveSymbols ? symbols : nullptr,
        haveAlternate ? alternate : nullptr);

  WinDbgHelp* help = KEEL_GOBJ(WinDbgHelp);
  // The mask clears bits 1 and 2 and sets bit 4, leaving the others as they were: 0x7 becomes
  // 0x11.
  const u32 options = help->SymGetOptions ? help->SymGetOptions() : 0;
  // Names not undecorated, symbols loaded at once, line information loaded.
  if (help->SymSetOptions) help->SymSetOptions((options & ~0x6u) | 0x10u);
  // The last argument makes the library load symbols for the modules already in the process, so
  // the options have to be set before this call.
  if (help->SymInitialize) help->SymInitialize(Platform::CurrentProcess(), m_Path, 1);
}

SymbolPath::~SymbolPath() {
  WinDbgHelp* help = KEEL_GOBJ(WinDbgHelp);
  if (help->SymCleanup) help->SymCleanup(Platform::CurrentProcess());
}

namespace {
alignas(WinDbgHelp) unsigned char g_HelpBuffer[sizeof(WinDbgHelp)];
alignas(SymbolPath) unsigned char g_PathBuffer[sizeof(SymbolPath)];
}  // namespace

namespace Steps {
void StartWinDbgHelp() {
  WinDbgHelp* help = reinterpret_cast<WinDbgHelp*>(g_HelpBuffer);
  // The address is published before the constructor runs, so until the next line is done it points
  // to an object that is not yet built.
  KEEL_PUBLISH(WinDbgHelp, help);
  new (g_HelpBuffer) WinDbgHelp();
}
void StopWinDbgHelp() {
  // The pointer is kept first because retiring replaces s_Instance.
  WinDbgHelp* help = WinDbgHelp::s_Instance;
  KEEL_RETIRE(WinDbgHelp);
  help->~WinDbgHelp();
}
void StartSymbolPath() {
  SymbolPath* path = reinterpret_cast<SymbolPath*>(g_PathBuffer);
  KEEL_PUBLISH(SymbolPath, path);
  new (g_PathBuffer) SymbolPath();
}
void StopSymbolPath() {
  SymbolPath* path = SymbolPath::s_Instance;
  // Here the destructor runs while the instance is still published, the reverse of StopWinDbgHelp.
  path->~SymbolPath();
  KEEL_RETIRE(SymbolPath);
}
}  // namespace Steps

}  // namespace Keel
