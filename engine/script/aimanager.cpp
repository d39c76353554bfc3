/*
 * Keeps the list of native AI libraries and drives their life cycle. ScanLibraries turns the
 * configured name list into sorted records through AddLibrary, LoadLibraries and UnloadLibraries
 * walk those records through the module list, and each record owns a state stream handed to its
 * library on both occasions. The same configured list also yields, from its first name, the class
 * names of the universe, the localizer and the text line. The constructor and Init register
 * converters and classes with the reflection services if these are published.
 */
#include "engine/script/aimanager.h"

#include <cctype>
#include <cstring>

#include "engine/app/services/reflx/classregistrator.h"
#include "engine/app/services/reflx/identifiableservices.h"
#include "engine/base/com/classmanager.h"
#include "engine/base/com/modulelist.h"
#include "engine/base/file/fileutil.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/ai/aidata.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/scriptconfig.h"
#include "engine/world/enginetypetable.h"

// Any value above 3 falls back to the last letter, so 7 gives "f".
const char* AiLibraryBuildSuffix(u32 configuration) {
  static const char* const kLetters[4] = {"d", "r", "o", "f"};
  return kLetters[configuration < 4 ? configuration : 3];
}

namespace ai {

namespace {

constexpr char kListKey[] = "AI_LibrariesList";

// The file name of a found library without its last three '.' parts, in lower case.
void LibraryNameOfFile(const char* file, char* out, u32 size) {
  char name[sizeof(FileFindData::name)];
  StrCopyChecked(name, sizeof(name), file);
  // "Foo.win32.f.so" loses ".so", ".f" and ".win32" in turn and ends as "foo"; a name with fewer
  // dots simply runs out of parts.
  for (int i = 0; i < 3; ++i)
    if (char* dot = std::strrchr(name, '.')) *dot = 0;
  for (char* p = name; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  StrCopyChecked(out, size, name);
}

// Library names become file names and search patterns: letters, digits and '_' only.
bool IsLibraryName(const char* name) {
  // The length must stay below kNameSize so that the name and its terminator fit a record.
  if (!*name || std::strlen(name) >= Manager::kNameSize) return false;
  for (const char* p = name; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  return true;
}

// The name list sorted by bytes, each name once.
struct FoundName {
  char name[Manager::kNameSize];
};

// Stops at the first greater name and inserts before it: "b" into "a", "c" goes to index 1. A name
// already present is dropped, so a library listed twice is added once.
void InsertSorted(Array<FoundName>& names, const char* name) {
  u32 at = 0;
  while (at < names.Count()) {
    const int c = std::strcmp(names[at].name, name);
    if (c == 0) return;
    if (c > 0) break;
    ++at;
  }
  FoundName entry{};
  StrCopyChecked(entry.name, sizeof(entry.name), name);
  names.InsertN(at, 1, entry);
}

}  // namespace

Manager::Manager(u32 configuration) : m_Configuration(configuration < 4 ? configuration : 3) {
  m_Folder[0] = 0;
  const char* exe = GetExecutableFolder();
  // The slash is added only when the executable's folder is not empty and lacks one; testing
  // exe[0] first keeps the index from going below zero.
  PortableSnprintf(m_Folder, sizeof(m_Folder), kPrintTruncate, "%s%sAInative", exe,
                   exe[0] && exe[std::strlen(exe) - 1] != '/' ? "/" : "");
  // The AINATIVE type's prototype and the converters of the AI basic types.
  EngineTypeTable::SetPrototypeFactory(AiNativeModifier::kType, &AiNativeModifier::CreatePrototype);
  com::Interface* services = com::FindService("reflx::IdentifiableServicesInterface");
  // The class record is compared before the cast, since a service found by name could be of
  // another class.
  if (services && services->GetClassRecord() == &reflx::IdentifiableServices::s_ClassRecord)
    RegisterAiValueConverters(*static_cast<reflx::IdentifiableServices*>(services));
}

// The libraries are unloaded before their state streams are deleted, because UnloadLibraries still
// hands those streams to them.
Manager::~Manager() {
  DestroyUniverse();
  UnloadLibraries(2);
  for (u32 i = 0; i < m_Libraries.Count(); ++i) delete m_Libraries[i].state;
}

void Manager::SetFolder(const char* folder) { StrCopyChecked(m_Folder, sizeof(m_Folder), folder); }

// Succeeds even without a class registrator; the AI classes are then just not registered.
bool Manager::Init() {
  com::Interface* registry = com::FindService("reflx::ClassRegistratorInterface");
  if (registry && registry->GetClassRecord() == &reflx::ClassRegistrator::s_ClassRecord)
    RegisterAiClasses(*static_cast<reflx::ClassRegistrator*>(registry));
  return true;
}

// For the name "foo" and configuration 3 the result is "<folder>/bin/dll/foo.win32.f.dll". False
// means the print reported a negative result.
bool Manager::LibraryPath(const char* name, u32 configuration, char* buffer, u32 size) const {
  return PortableSnprintf(buffer, size, kPrintTruncate, "%s%cbin%cdll%c%s%c%s%c%s.%s", m_Folder, '/', '/', '/', name,
                          '.', "win32", '.', AiLibraryBuildSuffix(configuration), "dll") >= 0;
}

u32 Manager::ScanLibraries() {
  const char* value = script::ConfigText(kListKey);
  if (!value) return 0;
  // Works on a copy because splitting writes zeros over the semicolons, which must not reach the
  // configuration's own text.
  char* list = StrDup(value);
  if (!list) return 0;
  Array<FoundName> found;
  for (char* name = list;;) {
    char* end = std::strchr(name, ';');
    if (end) *end = 0;
    char path[512];
    // The module list opens the "dll" named here as the "so" beside it.
    if (IsLibraryName(name) && LibraryPath(name, m_Configuration, path, sizeof(path) - 1)) {
      // Overwrites the final "dll" with "so" and its terminator, three bytes in all, so the search
      // looks for "foo.win32.f.so".
      std::memcpy(path + std::strlen(path) - 3, "so", 3);
      FileFindData data;
      FileHandle find = FileFindFirst(path, &data);
      if (find != kInvalidFileHandle) {
        if (!(data.attributes & FILE_ATTR_DIRECTORY)) {
          char libraryName[kNameSize];
          LibraryNameOfFile(data.name, libraryName, sizeof(libraryName));
          if (libraryName[0]) InsertSorted(found, libraryName);
        }
        FileFindClose(find);
      }
    }
    if (!end) break;
    name = end + 1;
  }
  FreeAndClear(&list);
  // Adding waits until the scan is done, so records follow the sorted order and not that of the
  // configuration. "foo" gets the entry point "foo_Library_start" and the class "foo::Library".
  for (u32 i = 0; i < found.Count(); ++i) {
    char entry[128], className[128];
    PortableSnprintf(entry, sizeof(entry), kPrintTruncate, "%s_Library_start", found[i].name);
    PortableSnprintf(className, sizeof(className), kPrintTruncate, "%s::Library", found[i].name);
    AddLibrary(found[i].name, m_Configuration, entry, className);
  }
  return found.Count();
}

// Returns the new record's index. Without a module list the module stays -1, which LoadLibraries
// counts as a failed load. The record owns the state stream, and the destructor frees it.
u32 Manager::AddLibrary(const char* name, u32 configuration, const char* entryName, const char* className) {
  Library library{};
  library.module = -1;
  library.configuration = configuration;
  library.state = new GrowableMemoryStream(kStateCapacity);
  StrCopyChecked(library.name, sizeof(library.name), name);
  if (com::ModuleList::Exists()) {
    char path[512];
    PortableSnprintf(path, sizeof(path), kPrintTruncate, "AInative/bin/dll/%s.win32.%s.dll", name,
                     AiLibraryBuildSuffix(configuration));
    library.module = com::ModuleList::Add(path, entryName, 1, className, 8);
  }
  if (!m_Libraries.Append(library)) {
    delete library.state;
    return m_Libraries.Count();  // no record: an index past the end
  }
  return m_Libraries.Count() - 1;
}

bool Manager::LoadLibraries(u32 kind) {
  if (m_Loaded) return true;
  // Kind 0 becomes mode 1, kinds 1 and 3 become mode 0, and the rest become mode 2.
  const u32 mode = kind == 0 ? 1 : (kind == 1 || kind == 3) ? 0 : 2;
  bool all = true;
  for (u32 i = 0; i < m_Libraries.Count(); ++i) {
    Library& library = m_Libraries[i];
    u8 scratch = 0;
    StreamReader reader;
    if (library.state) {
      // Rewound on each load and unload, so the library meets its state from the start.
      library.state->Seek(0);
      reader.Init(library.state, false);
    }
    // The context points at locals of this loop pass, so it is valid only during the Load call.
    LoadContext context{mode, library.state ? &reader : nullptr, &scratch};
    const u32 answer = library.module >= 0 ? com::ModuleList::Load(library.module, &context) : com::kModuleLoadFailed;
    const com::ModuleRecord* record = library.module >= 0 ? com::ModuleList::GetRecord(library.module) : nullptr;
    library.object = answer == com::kModuleLoaded && record ? record->mainObject : nullptr;
    if (!library.object) all = false;
  }
  // One failure leaves the whole set marked not loaded, and the next call goes through all records
  // again; an empty list counts as loaded.
  m_Loaded = all;
  return m_Loaded;
}

bool Manager::UnloadLibraries(u32 kind) {
  if (!m_Loaded) return true;
  // Unlike loading, kinds 1 and 2 pass through unchanged and others become 0.
  const u32 mode = kind == 1 ? 1 : kind == 2 ? 2 : 0;
  bool all = true;
  for (u32 i = 0; i < m_Libraries.Count(); ++i) {
    Library& library = m_Libraries[i];
    StreamReader reader;
    if (library.state) {
      library.state->Seek(0);
      reader.Init(library.state, false);
    }
    LoadContext context{mode, library.state ? &reader : nullptr, nullptr};
    if (library.module >= 0 && com::ModuleList::Exists() && com::ModuleList::Unload(library.module, &context))
      library.object = nullptr;
    else
      all = false;
  }
  // If any library refuses, the set stays marked loaded, so a later call tries again.
  m_Loaded = !all;
  return all;
}

// The out buffer must hold kNameSize bytes. "Foo;Bar" with "::Universe" gives "Foo::Universe"; the
// name's case is kept, and without a configured list the result is empty.
void Manager::ModelClassName(char* out, const char* suffix) {
  out[0] = 0;
  const char* list = script::ConfigText(kListKey);
  if (!list) return;
  // The whole list goes into the 64-byte buffer first: a longer list is cut there.
  std::strncpy(out, list, kNameSize - 1);
  out[kNameSize - 1] = 0;
  if (char* end = std::strchr(out, ';')) *end = 0;
  const size_t length = std::strlen(out);
  // The suffix is cut to the room left: after a 60-character name only three of its characters
  // fit.
  std::strncat(out, suffix, kNameSize - 1 - length);
}

// Clearing first also resets the apply count, and without a configured list no universe remains.
void Manager::CreateUniverse() {
  DestroyUniverse();
  if (!script::ConfigText(kListKey)) return;
  ModelClassName(m_UniverseClass, "::Universe");
  m_HasUniverse = true;
}

void Manager::DestroyUniverse() {
  m_HasUniverse = false;
  m_UniverseClass[0] = 0;
  m_UniverseApplies = 0;
}

void Manager::ApplyUniverse() {
  if (m_HasUniverse) ++m_UniverseApplies;
}

// Builds both names on the first call and keeps them, even if empty, so the library list must be
// configured before then.
const char* Manager::LocalizerClassName() {
  if (!m_NamesBuilt) {
    ModelClassName(m_LocalizerClass, "::WispLocalizer");
    ModelClassName(m_TextLineClass, "::TXDLine");
    m_NamesBuilt = true;
  }
  return m_LocalizerClass;
}

const char* Manager::TextLineClassName() {
  // Called for its side effect: it fills the text line name too.
  LocalizerClassName();
  return m_TextLineClass;
}

// Each call allocates a new modifier, and the manager keeps no pointer to it.
AiUiModelModifier* Manager::CreateLocalizerModel() { return new AiUiModelModifier(LocalizerClassName()); }

AiUiModelModifier* Manager::CreateTextLineModel() { return new AiUiModelModifier(TextLineClassName()); }

}  // namespace ai
