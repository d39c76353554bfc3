/*
 * Serves files by key from the locations a path-mapping configuration names. Open parses the
 * configuration and hands the MultiFileSys built from it to the open-file registry; size, name and
 * configuration key queries go to that registry, and OpenFile makes a stream on it. PathMappedBase
 * holds the steps the path-mapped file systems share, from splitting the path to passing on a
 * stream only if it opened. Close takes the device out of the registry before deleting it.
 */
#include "engine/filesys/implementationfilesys.h"

#include <cstdio>
#include <new>

#include "engine/base/str/strutil.h"
#include "engine/filesys/devices/multifilesys.h"
#include "engine/filesys/mappedfiles.h"
#include "engine/filesys/devices/multibfconfigparser.h"
#include "engine/filesys/registrydiskscheduler.h"
#include "keel/core/debugoutput.h"

namespace big {

// "data/maps\game.v2.cfg" has its separators at 4 and 9; the later one wins, so the folder is
// "data/maps\" and the name "game.v2".
void PathMappedBase::SplitPath(const std::string& path, std::string* name, std::string* folder) {
  const size_t slash = path.find_last_of('/');
  const size_t backslash = path.find_last_of('\\');
  size_t separator = std::string::npos;
  if (slash != std::string::npos) separator = slash;
  if (backslash != std::string::npos && (separator == std::string::npos || backslash > separator))
    separator = backslash;
  const size_t start = separator == std::string::npos ? 0 : separator + 1;
  *folder = path.substr(0, start);
  *name = path.substr(start);
  // Searches the name, not the whole path, so that a dot in a folder is left alone: "a.b/config"
  // gives "config".
  const size_t dot = name->find_last_of('.');
  if (dot != std::string::npos) name->resize(dot);
}

bool PathMappedBase::ParseConfiguration(const char* path, MultiBFConfigParser& parser) {
  // A failed parse returns before any member is changed.
  if (parser.Parse() != 0) return false;
  Keel::DebugWrite(0, parser.debugOut().c_str());
  m_Path = path;
  SplitPath(m_Path, &m_Name, &m_Folder);
  // Must follow SplitPath, which would otherwise overwrite the configured name with the file's.
  std::string driveName;
  parser.GetVariable("DriveName", driveName);
  if (!driveName.empty()) m_Name = driveName;
  return true;
}

// Takes ownership of result: caps 3 hands it to the caller, caps 0 or 8 deletes it here and leaves
// *stream null.
bool PathMappedBase::AcceptStream(DataStream* result, DataStream** stream) {
  const u32 caps = result->GetCaps();
  if (caps != 0 && !(caps & kCapOpenFailed)) {
    *stream = result;
    return true;
  }
  delete result;
  *stream = nullptr;
  return false;
}

void PathMappedBase::NotFoundText(u32 key, char* dst, u32 size) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%08X not found", key);
  CopyText(dst, size, text);
}

com::ClassRecord ImplementationFileSys::s_ClassRecord = {"big::ImplementationFileSys", &ImplementationFileSys::Create,
                                                         sizeof(ImplementationFileSys), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_ImplementationFileSysLink(ImplementationFileSys::s_ClassRecord);
}  // namespace

// Builds in the caller's memory, which must hold sizeof(ImplementationFileSys) bytes; with null it
// allocates, and gives null rather than throwing when that fails.
com::Interface* ImplementationFileSys::Create(void* memory) {
  if (memory) return new (memory) ImplementationFileSys();
  void* own = ::operator new(sizeof(ImplementationFileSys), std::nothrow);
  return own ? new (own) ImplementationFileSys() : nullptr;
}

ImplementationFileSys::Locator::Locator(OpenFileRegistry* registry) : m_Scheduler(new RegistryDiskScheduler(registry)) {}

ImplementationFileSys::Locator::~Locator() = default;

// Makes no lookup, so true does not mean that the key exists.
bool ImplementationFileSys::Locator::Locate(u32 key, DiskAccess::GenericScheduler** scheduler,
                                            DiskAccess::HeadPosition* position) {
  *scheduler = m_Scheduler.get();
  *position = {~0ull, RegistryDiskScheduler::OffsetWord(key, 0)};
  return true;
}

// The locator keeps working on m_Registry, which is declared before it and so is built first and
// destroyed last.
ImplementationFileSys::ImplementationFileSys() : m_Locator(&m_Registry) {}

ImplementationFileSys::~ImplementationFileSys() { Close(); }

bool ImplementationFileSys::Open(const char* path, u32, u32) {
  if (!path) return false;
  // Closing before the parse means a bad configuration leaves nothing mounted, while a null path
  // leaves the current mount alone.
  Close();
  MultiBFConfigParser parser(path);
  if (!ParseConfiguration(path, parser)) return false;
  m_Registry.SetFileSystem(new MultiFileSys(parser));
  return true;
}

void ImplementationFileSys::Close() {
  // Held over both the swap and the delete, so no thread that works under this mutex can still be
  // using the device when it goes.
  std::lock_guard<std::recursive_mutex> lock(OpenFileRegistry::Mutex());
  FileSysDevice* fileSystem = m_Registry.FileSystem();
  m_Registry.SetFileSystem(nullptr);
  delete fileSystem;
}

bool ImplementationFileSys::OpenFile(u32 key, DataStream** stream, u32 flags) {
  if (!stream) return false;
  *stream = nullptr;
  if (key == NullKey) return false;
  DataStream* result;
  if (flags != 0)
    result = new MappedStreamFile(key, &m_Registry);
  else
    result = new MappedFile(key, &m_Registry, 3);
  return AcceptStream(result, stream);
}

u32 ImplementationFileSys::GetFileSize(u32 key) { return static_cast<u32>(m_Registry.GetSize(key)); }

char** ImplementationFileSys::GetFileName(u32 key, char** name) {
  char text[FileSysDevice::kNameSize];
  if (!m_Registry.GetName(key, text)) NotFoundText(key, text, sizeof(text));
  ::StrAssign(name, text);
  return name;
}

void ImplementationFileSys::GetFileInfoText(u32 key, char* dst, u32 size) {
  char text[FileSysDevice::kNameSize];
  if (!m_Registry.GetName(key, text)) NotFoundText(key, text, sizeof(text));
  CopyText(dst, size, text);
}

u32* ImplementationFileSys::GetConfigKey(u32* key) {
  m_Registry.GetConfigKey(key);
  return key;
}

}  // namespace big
