/*
 * Loads the native AI library module for the current data set and keeps the one library object
 * made from it. Load checks the data set name, enters the module in the module list, loads it,
 * then has the class manager create the library object and initialises it; if that object does not
 * become usable, it is destroyed and the module unloaded. The object sits in a file-wide pointer,
 * and the static accessors differ in how much of that sequence must be finished before they hand
 * it out. Function table queries go to the separate engine service.
 */
#include "engine/script/aidllmodule.h"

#include <cstring>
#include <new>

#include "engine/base/big/interface.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/modules/modulelist.h"
#include "engine/base/str/strutil.h"
#include "engine/script/ai/aiengine.h"

namespace aidll {

com::ClassRecord AiLibraryModule::s_ClassRecord = {"SCR2CPP", &AiLibraryModule::Create, sizeof(AiLibraryModule),
                                                   nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_Link(AiLibraryModule::s_ClassRecord);
AiLibraryObject* s_Library = nullptr;

// The class record is compared by address before the downcast, so a service of another class
// published under this name gives null.
ai::Engine* FindEngineService() {
  com::Interface* found = com::FindService("ai::EngineInterface");
  return found && found->GetClassRecord() == &ai::Engine::s_ClassRecord ? static_cast<ai::Engine*>(found) : nullptr;
}

}  // namespace

bool IsPlainName(const char* name, u32 room) {
  if (!name || !*name) return false;
  u32 length = 0;
  for (const char* p = name; *p; ++p, ++length)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_'))
      return false;
  // The terminator needs room too: with room 258, a name of 257 characters passes and one of 258
  // fails.
  return length < room;
}

// Unchecked: Load sets the pointer before Initialise runs, so it can be non-null while IsReady is
// still false.
AiLibraryObject* AiLibraryModule::Library() { return s_Library; }

AiLibraryObject* AiLibraryModule::ActiveLibrary() {
  const auto* module = static_cast<const AiLibraryModule*>(s_ClassRecord.singleton);
  return module && module->IsLoaded() ? s_Library : nullptr;
}

AiLibraryObject* AiLibraryModule::ReadyLibrary() {
  const auto* module = static_cast<const AiLibraryModule*>(s_ClassRecord.singleton);
  return module && module->IsReady() ? s_Library : nullptr;
}

AiLibraryModule::~AiLibraryModule() {
  if (!m_Loaded || !s_Library) return;
  if (com::ClassManager* manager = com::GetClassManager()) manager->DestroyInstance(s_Library);
  s_Library = nullptr;
}

void (**AiLibraryModule::GetFunctionTable())() {
  ai::Engine* engine = FindEngineService();
  return engine ? engine->GetFunctionTable() : nullptr;
}

u32 AiLibraryModule::GetHighestIndex() {
  ai::Engine* engine = FindEngineService();
  return engine ? engine->GetHighestIndex() : 0;
}

bool AiLibraryModule::IsReady() const { return m_Loaded && s_Library && s_Library->IsReady(); }

bool AiLibraryModule::IsResident() const {
  const com::ModuleRecord* record = m_ModuleId >= 0 ? com::ModuleList::GetRecord(m_ModuleId) : nullptr;
  return record && record->moduleId != com::kModuleNotLoaded;
}

void AiLibraryModule::BeginWorld() {
  // The script universe's world-start entry joins when the native script models do.
  if (m_Loaded && s_Library) s_Library->BeforeWorldSetUp();
}

bool AiLibraryModule::Load() {
  if (m_Loaded) return true;
  big::Interface* files = big::GetInterface();
  if (!files) return false;
  char name[258] = {};
  // The data set name becomes a file name beside the executable.
  files->GetName(name, sizeof(name));
  if (!IsPlainName(name, sizeof(name))) return false;
  // The module list opens "<name>_f.so" in the executable's folder by absolute path.
  char path[300];
  // The longest accepted name, 257 characters, takes 263 of the 300 bytes with its suffix and
  // terminator.
  if (PortableSnprintf(path, sizeof(path), kPrintTruncate, "%s_f.%s", name, "so") < 0) return false;
  if (!com::ModuleList::Exists()) return false;
  m_ModuleId = com::ModuleList::Add(path, "AILib_start", 1, nullptr, 2);
  if (m_ModuleId < 0) return false;
  const u32 answer = com::ModuleList::Load(m_ModuleId, nullptr);
  com::ClassManager* manager = com::GetClassManager();
  if (answer == com::kModuleLoaded) {
    s_Library = manager ? static_cast<AiLibraryObject*>(manager->CreateInstance("AILibrary")) : nullptr;
    m_Loaded = s_Library && s_Library->Initialise();
  }
  // The object is destroyed first, while the module is still loaded. After kModuleLoadFailed there
  // is neither an object nor a module to undo.
  if (!m_Loaded && answer != com::kModuleLoadFailed) {
    if (s_Library && manager) manager->DestroyInstance(s_Library);
    s_Library = nullptr;
    com::ModuleList::Unload(m_ModuleId, nullptr);
  }
  return m_Loaded;
}

com::Interface* AiLibraryModule::Create(void* memory) {
  return memory ? new (memory) AiLibraryModule() : new AiLibraryModule();
}

}  // namespace aidll
