/*
 * Finds the native script library by the big-file service's name, loads it through the module list
 * and keeps the "AILibrary" object it provides. That object is held in one static pointer shared
 * by all instances, while the loaded flag and module id belong to the instance. Load must succeed
 * before IsReady can report true.
 */
#include "engine/script/aidllmodule.h"

#include <cstring>
#include <new>

#include "engine/base/big/interface.h"
#include "engine/base/com/classmanager.h"
#include "engine/base/com/modulelist.h"
#include "engine/base/str/strutil.h"

namespace aidll {

com::ClassRecord AiLibraryModule::s_ClassRecord = {"SCR2CPP", &AiLibraryModule::Create, sizeof(AiLibraryModule),
                                                   nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_Link(AiLibraryModule::s_ClassRecord);
AiLibraryObject* s_Library = nullptr;
}  // namespace

AiLibraryObject* AiLibraryModule::Library() { return s_Library; }

bool AiLibraryModule::IsReady() const { return m_Loaded && s_Library && s_Library->IsReady(); }

bool AiLibraryModule::Load() {
  if (m_Loaded) return true;
  big::Interface* files = big::GetInterface();
  if (!files) return false;
  // Zeroed first, so a GetName that writes nothing leaves an empty name, which is refused below.
  char name[258] = {};
  files->GetName(name, sizeof(name));
  if (!name[0]) return false;
  // The module list opens libraries by a path relative to the executable's folder.
  char path[300];
  // A name "abc" gives "abc_f.dll"; a negative result from the print stops the load.
  if (PortableSnprintf(path, sizeof(path), kPrintTruncate, "%s_f.%s", name, "dll") < 0) return false;
  if (!com::ModuleList::Exists()) return false;
  m_ModuleId = com::ModuleList::Add(path, "AILib_start", 1, nullptr, 2);
  if (m_ModuleId < 0) return false;
  const u32 answer = com::ModuleList::Load(m_ModuleId, nullptr);
  if (answer == com::kModuleLoaded) {
    com::ClassManager* manager = com::GetClassManager();
    s_Library = manager ? static_cast<AiLibraryObject*>(manager->CreateInstance("AILibrary")) : nullptr;
    m_Loaded = s_Library && s_Library->Initialise();
  }
  // The module loaded but its object was missing or failed to initialise. The object goes first,
  // because its code lives in the library about to be unloaded.
  if (!m_Loaded && answer != com::kModuleLoadFailed) {
    if (s_Library) com::GetClassManager()->DestroyInstance(s_Library);
    s_Library = nullptr;
    com::ModuleList::Unload(m_ModuleId, nullptr);
  }
  return m_Loaded;
}

com::Interface* AiLibraryModule::Create(void* memory) {
  return memory ? new (memory) AiLibraryModule() : new AiLibraryModule();
}

}  // namespace aidll
