/*
 * Turns the configured list of AI library names into loaded dynamic libraries and carries their
 * saved state from one load to the next. ScanLibraries matches names to files and hands each match
 * to AddLibrary, which makes a record with a state stream and a module list handle. LoadLibraries
 * and UnloadLibraries walk those records and have the AINATIVE modifiers drop or rebuild their
 * model instances at the right moment. Both test m_Loaded first, so a repeated call returns at
 * once. Scanning has to come before loading, and the universe has to go before the libraries that
 * hold its class.
 */
#include "engine/script/ai/aimanager.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/big/interface.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/modules/modulelist.h"
#include "engine/base/file/fileutil.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/ai/aidata.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/ai/aiengine.h"
#include "engine/script/scriptconfig.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/worldmanager.h"

const char* AiLibraryBuildSuffix(u32 configuration) {
  static const char* const kLetters[4] = {"d", "r", "o", "f"};
  return kLetters[configuration < 4 ? configuration : 3];
}

namespace ai {

// A std::set leaves its elements where they are when it grows, so the pointers Intern hands out
// stay valid until the destructor deletes the pool.
struct Manager::Pool {
  std::set<std::string> texts;
};

namespace {

constexpr char kListKey[] = "AI_LibrariesList";
constexpr char kPlatformPart[] = "linux64";
constexpr char kLibraryExtension[] = "so";
// The AI libraries' folder below the executable's, as the module list takes it.
constexpr char kLibraryFolder[] = "AInative/bin/dll";
constexpr u32 kDataVersionKey = 0x1DC03EFEu;

// The file name of a found library without its last three '.' parts, in lower case.
void LibraryNameOfFile(const char* file, char* out, u32 size) {
  char name[sizeof(FileFindData::name)];
  StrCopyChecked(name, sizeof(name), file);
  // From the right, "Foo.linux64.f.so" loses ".so", ".f" and ".linux64", which leaves "Foo". This
  // undoes the format that LibraryPath builds.
  for (int i = 0; i < 3; ++i)
    if (char* dot = std::strrchr(name, '.')) *dot = 0;
  // tolower needs an unsigned char value; a plain char above 127 could reach it as a negative
  // number.
  for (char* p = name; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  StrCopyChecked(out, size, name);
}

// Library names become file names and search patterns: letters, digits and '_' only.
bool IsLibraryName(const char* name) { return aidll::IsPlainName(name, Manager::kNameSize); }

// The class record is compared before the cast, so a service of another class under the same name
// counts as missing.
Engine* FindAiEngine() {
  com::Interface* found = com::FindService("ai::EngineInterface");
  return found && found->GetClassRecord() == &Engine::s_ClassRecord ? static_cast<Engine*>(found) : nullptr;
}

// A reader over the state stream rewound to its start.
void RewindState(GrowableMemoryStream* state, StreamReader& reader) {
  // Without a stream the reader stays uninitialised; the callers then put a null state into their
  // LoadContext.
  if (!state) return;
  state->Seek(0);
  reader.Init(state, false);
}

}  // namespace

Manager::Manager(u32 configuration) : m_Configuration(configuration < 4 ? configuration : 3), m_Pool(new Pool) {
  m_Folder[0] = 0;
  const char* exe = GetExecutableFolder();
  PortableSnprintf(m_Folder, sizeof(m_Folder), kPrintTruncate, "%s%sAInative", exe,
                   exe[0] && exe[std::strlen(exe) - 1] != '/' ? "/" : "");
  // The AINATIVE type's prototype and the converters of the AI basic types.
  EngineTypeTable::SetPrototypeFactory(AiNativeModifier::kType, &AiNativeModifier::CreatePrototype);
  com::Interface* services = com::FindService("reflx::IdentifiableServicesInterface");
  if (services && services->GetClassRecord() == &reflx::IdentifiableServices::s_ClassRecord)
    RegisterAiValueConverters(*static_cast<reflx::IdentifiableServices*>(services));
}

// The order matters: the universe's instance runs library code, so it goes first, and the state
// streams are deleted only after the libraries have had their chance to write to them while
// stopping.
Manager::~Manager() {
  DestroyUniverse();
  UnloadLibraries(2);
  for (u32 i = 0; i < m_Libraries.Count(); ++i) delete m_Libraries[i].state;
  delete m_Pool;
}

// A missing registry is passed over without failing. The result depends only on the engine service
// and its mapping file.
bool Manager::Init() {
  com::Interface* registry = com::FindService("reflx::ClassRegistratorInterface");
  if (registry && registry->GetClassRecord() == &reflx::ClassRegistrator::s_ClassRecord)
    RegisterAiClasses(*static_cast<reflx::ClassRegistrator*>(registry));
  char path[kPathSize];
  Engine* engine = FindAiEngine();
  return engine && MakeExeRelativePath("AIFunctionsMapping.txt", path, sizeof(path)) &&
         engine->LoadFunctionsMapping(path);
}

const char* Manager::Intern(const char* text) {
  if (!text) return "";
  return m_Pool->texts.emplace(text).first->c_str();
}

bool Manager::LibraryPath(const char* name, u32 configuration, char* buffer, u32 size) const {
  return PortableSnprintf(buffer, size, kPrintTruncate, "%s%cbin%cdll%c%s%c%s%c%s.%s", m_Folder, '/', '/', '/', name,
                          '.', kPlatformPart, '.', AiLibraryBuildSuffix(configuration), kLibraryExtension) >= 0;
}

bool Manager::FindLibraryFile(const char* name, u32 configuration, char* file, u32 size) const {
  char path[kPathSize];
  if (!IsLibraryName(name) || !LibraryPath(name, configuration, path, sizeof(path))) return false;
  // The folder listing matches the name ignoring case; a folder of that name is no library.
  FileFindData data;
  FileHandle find = FileFindFirst(path, &data);
  if (find == kInvalidFileHandle) return false;
  bool found = false;
  do {
    // The search ends at the first entry that is no folder and whose name could be copied to the
    // caller's buffer.
    if (!(data.attributes & FILE_ATTR_DIRECTORY)) found = StrCopyChecked(file, size, data.name);
  } while (!found && FileFindNext(find, &data));
  FileFindClose(find);
  return found;
}

u32 Manager::ScanLibraries() {
  const char* value = script::ConfigText(kListKey);
  if (!value) return 0;
  std::string list(value);
  std::map<std::string, u32> found;  // lower-case name -> configuration, in byte order
  // "Foo;;bar" is cut into "Foo", "" and "bar". The empty piece is no valid library name and adds
  // nothing, and the last piece ends at npos.
  for (size_t start = 0;;) {
    const size_t end = list.find(';', start);
    const std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    char file[sizeof(FileFindData::name)];
    if (FindLibraryFile(name.c_str(), m_Configuration, file, sizeof(file))) {
      char libraryName[kNameSize];
      LibraryNameOfFile(file, libraryName, sizeof(libraryName));
      // The lower-case key folds "Foo;foo" into one library. It also fixes the order of the
      // records, which follows the names and not the configured list.
      if (libraryName[0]) found.emplace(libraryName, m_Configuration);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const auto& entry : found) {
    char entryName[128], className[128];
    // For "foo" these are "foo_Library_start" and "foo::Library". The library must use the
    // lower-case form in both, whatever case its file name or the configured list has.
    PortableSnprintf(entryName, sizeof(entryName), kPrintTruncate, "%s_Library_start", entry.first.c_str());
    PortableSnprintf(className, sizeof(className), kPrintTruncate, "%s::Library", entry.first.c_str());
    AddLibrary(entry.first.c_str(), entry.second, entryName, className);
  }
  return static_cast<u32>(found.size());
}

u32 Manager::AddLibrary(const char* name, u32 configuration, const char* entryName, const char* className) {
  Library library{};
  // A module of -1 means that the module list does not know the library. Loading and unloading
  // then skip the module calls and count the library as failed.
  library.module = -1;
  library.configuration = configuration;
  library.state = new GrowableMemoryStream(kStateCapacity);
  StrCopyChecked(library.name, sizeof(library.name), name);
  // The module list opens the file by its name in the folder listing, below the
  // executable's folder.
  char file[sizeof(FileFindData::name)];
  // When no file matches, the name is composed instead, such as "foo.linux64.f.so", so the library
  // is still registered.
  if (!FindLibraryFile(name, configuration, file, sizeof(file)))
    PortableSnprintf(file, sizeof(file), kPrintTruncate, "%s.%s.%s.%s", name, kPlatformPart,
                     AiLibraryBuildSuffix(configuration), kLibraryExtension);
  char path[kPathSize];
  if (IsLibraryName(name) &&
      PortableSnprintf(path, sizeof(path), kPrintTruncate, "%s/%s", kLibraryFolder, file) >= 0)
    library.module = com::ModuleList::Add(path, entryName, 1, className, 8);
  if (!m_Libraries.Append(library)) {
    delete library.state;
    return m_Libraries.Count();  // no record: an index past the end
  }
  return m_Libraries.Count() - 1;
}

bool Manager::LoadLibraries(u32 kind) {
  if (m_Loaded) return true;
  // The caller's kind becomes the mode that libraries see: 0 gives 1, 1 and 3 give 0, and the rest
  // give 2. Kinds 1 and 3 build the model instances anew. Kind 2 is the counterpart of an unload
  // of kind 1, which left the instances alive, so they are attached again instead.
  const u32 mode = kind == 0 ? 1 : (kind == 1 || kind == 3) ? 0 : 2;
  bool all = true;
  for (u32 i = 0; i < m_Libraries.Count(); ++i) {
    Library& library = m_Libraries[i];
    u8 scratch = 0;
    StreamReader reader;
    RewindState(library.state, reader);
    LoadContext context{mode, library.state ? &reader : nullptr, &scratch};
    const u32 answer = library.module >= 0 ? com::ModuleList::Load(library.module, &context) : com::kModuleLoadFailed;
    const com::ModuleRecord* record = library.module >= 0 ? com::ModuleList::GetRecord(library.module) : nullptr;
    library.object =
        answer == com::kModuleLoaded && record ? static_cast<LibraryObject*>(record->mainObject) : nullptr;
    if (!library.object) all = false;
  }
  m_Loaded = all;
  if (m_Loaded) {
    // Classes are bound first because CreateInstance works from the class pointer that
    // RebindClasses looks up.
    AiNativeModifier::RebindClasses(kind == 2);
    if (kind == 1 || kind == 3) AiNativeModifier::RecreateInstances();
  }
  // This comes after m_Loaded is set, since Refresh asks the libraries for a version text only
  // when IsLoaded answers true.
  EngineVersions::Refresh(this);
  return m_Loaded;
}

bool Manager::UnloadLibraries(u32 kind) {
  if (!m_Loaded) return true;
  const bool release = kind == 0 || kind == 2 || kind == 3;
  const u32 mode = kind == 1 ? 1 : kind == 2 ? 2 : 0;
  // Instances run code from the libraries and modifiers point at their class records, so both are
  // dealt with before the first Unload. Kind 1 keeps the instances and clears only the class
  // pointers.
  if (release) AiNativeModifier::ReleaseInstances();
  AiNativeModifier::ClearClasses();
  bool all = true;
  for (u32 i = 0; i < m_Libraries.Count(); ++i) {
    Library& library = m_Libraries[i];
    // The stream then holds exactly what the library writes at this stop.
    if (library.state) library.state->Resize(0);
    StreamReader reader;
    RewindState(library.state, reader);
    LoadContext context{mode, library.state ? &reader : nullptr, nullptr};
    if (library.module >= 0 && com::ModuleList::Unload(library.module, &context))
      library.object = nullptr;
    else
      all = false;
  }
  // One library that fails to stop keeps the manager marked as loaded, so a later call goes
  // through the records again.
  m_Loaded = !all;
  return all;
}

void Manager::ModelClassName(char* out, const char* suffix) {
  out[0] = 0;
  const char* list = script::ConfigText(kListKey);
  // The whole list goes into the 64-byte buffer first: a list that does not fit gives
  // no name.
  if (!list || std::strlen(list) >= kNameSize) return;
  std::strcpy(out, list);
  if (char* end = std::strchr(out, ';')) *end = 0;
  const size_t length = std::strlen(out);
  // The bound leaves a place for the terminating zero: after "foo" there is room for 64 - 1 - 3 =
  // 60 characters of suffix.
  std::strncat(out, suffix, kNameSize - 1 - length);
}

void Manager::CreateUniverse() {
  DestroyUniverse();
  if (!script::ConfigText(kListKey)) return;
  auto* universe = new AiUniverseModifier;
  if (universe->Init()) {
    m_Universe = universe;
    return;
  }
  // The constructor has already made this object the current universe; deleting it through
  // Destroy(1) takes that back.
  universe->Destroy(1);
}

void Manager::DestroyUniverse() {
  if (!m_Universe) return;
  AiUniverseModifier* universe = m_Universe;
  // Cleared before Destroy, so Universe() and ApplyUniverse no longer reach the object while it is
  // torn down.
  m_Universe = nullptr;
  universe->Destroy(1);
}

void Manager::ApplyUniverse() {
  if (m_Universe) m_Universe->Apply();
}

const char* Manager::LocalizerClassName() {
  if (!m_NamesBuilt) {
    ModelClassName(m_LocalizerClass, "::WispLocalizer");
    ModelClassName(m_TextLineClass, "::TXDLine");
    m_NamesBuilt = true;
  }
  return m_LocalizerClass;
}

const char* Manager::TextLineClassName() {
  // Called for its side effect: it builds both names on first use.
  LocalizerClassName();
  return m_TextLineClass;
}

AiUiModelModifier* Manager::CreateLocalizerModel() { return new AiUiModelModifier(LocalizerClassName()); }

AiUiModelModifier* Manager::CreateTextLineModel() { return new AiUiModelModifier(TextLineClassName()); }

}  // namespace ai

namespace EngineVersions {

s64 AiBuildNumber(const char* versionText) {
  if (!versionText) return -1;
  const char* p = versionText;
  for (int dots = 0; dots < 4; ++dots) {
    p = std::strchr(p, '.');
    if (!p) return -1;
    ++p;
  }
  return static_cast<s64>(std::strtoul(p, nullptr, 10));
}

namespace {

// The data version: its resource read whole as decimal text (a longer text is cut, never
// overrun).
bool ReadDataVersion(u32* version) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(ai::kDataVersionKey, &stream, 0) || !stream) return false;
  char text[64] = {};
  const u32 size = stream->GetSize();
  // At most 63 bytes are read into the zeroed buffer, so strtoul finds a terminating zero.
  const u32 n = size < sizeof(text) - 1 ? size : sizeof(text) - 1;
  const bool read = stream->Read(text, n) == n;
  files->ReleaseFile(stream);
  if (read) *version = static_cast<u32>(std::strtoul(text, nullptr, 10));
  return read;
}

}  // namespace

void Refresh(const ai::Manager* manager) {
  VersionData& version = WorldManager::Get().version;
  u32 data = 0;
  // A failed read leaves the earlier data version in place. The version text is rebuilt in either
  // case.
  if (ReadDataVersion(&data)) version.bigFileChange = data;
  if (manager && manager->IsLoaded() && manager->LibraryCount() > 0) {
    ai::LibraryObject* last = manager->LibraryObjectAt(manager->LibraryCount() - 1);
    const s64 build = AiBuildNumber(last ? last->GetVersionText() : nullptr);
    if (build >= 0) version.aiChange = static_cast<u32>(build);
  }
  WorldManager::Get().BuildVersionText();
}

}  // namespace EngineVersions
