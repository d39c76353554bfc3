/*
 * Keeps a process-wide list of modules, each either a shared library or a set of classes built
 * into the program. Add only records a module and hands out its handle; Load opens the library,
 * calls its entry point, registers the class records it returns with the class manager and creates
 * the module's main object. Unload undoes this in reverse but leaves the record in the list, so
 * the same handle can be loaded again. Create must come before Add, and a library can be loaded
 * only while the class manager is published.
 */
#include "engine/base/modules/modulelist.h"

#include <cstring>
#include <new>

#include "engine/base/modules/classmanager.h"
#include "engine/base/containers/array.h"
#include "engine/base/file/fileutil.h"
#include "engine/base/str/strutil.h"
#include "keel/core/system.h"

namespace com {

namespace {

// Handles count up and are not reused while the list exists, as records leave it only in Destroy.
struct ListState {
  Array<ModuleRecord> records;
  s32 nextHandle = 0;
};

ListState* g_List = nullptr;

constexpr u32 kInitialCapacity = 32;

// The last record with that handle, or null.
ModuleRecord* FindRecord(s32 handle) {
  if (!g_List) return nullptr;
  // Testing before the decrement lets the unsigned index run down to 0 and stop without wrapping.
  for (u32 i = g_List->records.Count(); i-- > 0;)
    if (g_List->records[i].handle == handle) return &g_List->records[i];
  return nullptr;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Folds only the ASCII letters A to Z, whatever the locale. Both strings must have n readable
// characters.
bool EqualNoCase(const char* a, const char* b, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void ReleaseMainObject(ModuleRecord& r, void* argument) {
  if (!r.mainObject) return;
  // The cast is unchecked: a class named as a module's main object must derive from ModuleObject.
  // The object hears of the unload before it is deleted, and clearing the pointer makes a second
  // call do nothing.
  static_cast<ModuleObject*>(r.mainObject)->OnModuleUnload(argument);
  delete r.mainObject;
  r.mainObject = nullptr;
}

bool FreeLibrary(ModuleRecord& r) {
  if (!r.module) return false;
  const bool freed = r.module->Unload();
  delete r.module;
  r.module = nullptr;
  return freed;
}

bool UnloadRecord(ModuleRecord& r, void* argument) {
  // The order matters: the object's code and the chain's records may lie in the library, so the
  // object goes first, then the entries, and the library is freed last.
  ReleaseMainObject(r, argument);
  bool result = true;
  if (r.libraryPath) {
    ClassManager* manager = GetClassManager();
    if (r.chain && manager) manager->UnregisterChain(r.chain);
    result = FreeLibrary(r);
  }
  r.chain = nullptr;
  r.moduleId = kModuleNotLoaded;
  return result;
}

}  // namespace

bool ModuleList::Create() {
  if (g_List) return true;
  g_List = new ListState;
  if (!g_List) return false;
  // Room for the usual number of modules from the start.
  if (g_List->records.InsertN(0, kInitialCapacity, ModuleRecord{})) g_List->records.Clear();
  return true;
}

bool ModuleList::Exists() { return g_List != nullptr; }

void ModuleList::Destroy() {
  if (!g_List) return;
  for (u32 i = 0; i < g_List->records.Count(); ++i) {
    ModuleRecord& r = g_List->records[i];
    // A library whose entry point was missing is still loaded at -2: it is freed too.
    if (r.moduleId != kModuleNotLoaded || r.module || r.mainObject) UnloadRecord(r, nullptr);
    // The strings go after UnloadRecord, which looks at libraryPath to decide whether there is a
    // library to free.
    FreeAndClear(&r.libraryPath);
    FreeAndClear(&r.entryPointName);
    FreeAndClear(&r.mainObjectClass);
  }
  delete g_List;
  g_List = nullptr;
}

s32 ModuleList::Add(const char* libraryPath, const char* entryPointName, u32 callerValueA,
                    const char* mainObjectClass, u32 callerValueB) {
  if (!g_List) return -1;
  ModuleRecord r{};
  r.handle = g_List->nextHandle;
  r.moduleId = kModuleNotLoaded;
  r.callerValueA = callerValueA;
  r.callerValueB = callerValueB;
  bool ok = true;
  // An empty string is stored as null, like a missing one, and a null libraryPath is what marks a
  // built-in module. After one failed copy the remaining ones are not tried.
  if (libraryPath && libraryPath[0]) ok = ok && (r.libraryPath = StrDup(libraryPath)) != nullptr;
  if (entryPointName && entryPointName[0]) ok = ok && (r.entryPointName = StrDup(entryPointName)) != nullptr;
  if (mainObjectClass && mainObjectClass[0]) ok = ok && (r.mainObjectClass = StrDup(mainObjectClass)) != nullptr;
  if (!ok || !g_List->records.Append(r)) {
    FreeAndClear(&r.libraryPath);
    FreeAndClear(&r.entryPointName);
    FreeAndClear(&r.mainObjectClass);
    return -1;
  }
  // The handle advances only on success, so a failed Add uses none up. The strings now belong to
  // the record in the list and are freed by Destroy.
  return g_List->nextHandle++;
}

s32 ModuleList::AddBuiltIn(const char* mainObjectClass, u32 callerValueB) {
  return Add(nullptr, nullptr, 0, mainObjectClass, callerValueB);
}

u32 ModuleList::Load(s32 handle, void* argument) {
  ModuleRecord* r = FindRecord(handle);
  if (!r) return kModuleLoadFailed;
  ClassManager* manager = GetClassManager();
  if (r->libraryPath) {
    // Loaded already: nothing to load twice.
    if (r->moduleId >= 0) return kModuleLoaded;
    if (!manager) return kModuleLoadFailed;
    // A library whose entry point was missing stays open in the record, so another Load goes
    // straight to the symbol lookup.
    if (!r->module) {
      char path[1024];
      if (!ResolveLibraryPath(GetExecutableFolder(), r->libraryPath, path, sizeof(path))) return kModuleLoadFailed;
      Keel::DynamicLibrary* library = new Keel::DynamicLibrary;
      if (!library) return kModuleLoadFailed;
      if (!library->Load(path)) {
        delete library;
        return kModuleLoadFailed;
      }
      r->module = library;
    }
    void* symbol = r->entryPointName ? r->module->GetSymbol(r->entryPointName) : nullptr;
    if (!symbol) return kModuleEntryPointMissing;
    // The module is told the id it will get, but the counter moves only after the entry point
    // returns. If the next id is 2, info carries 2, the record takes 2 and the following module
    // gets 3. A missing entry point uses up no id.
    ModuleStartInfo info{manager, nullptr, manager->PeekNextModuleId()};
    reinterpret_cast<ModuleEntryPoint>(symbol)(sizeof(info), &info);
    r->chain = info.chain;
    r->moduleId = manager->TakeNextModuleId();
    manager->RegisterChain(r->chain, r->moduleId);
  } else {
    r->moduleId = kModuleWithoutLibrary;
  }
  if (r->mainObjectClass && !r->mainObject && manager) {
    // A class the module does not register leaves no main object.
    ClassEntry* entry = manager->FindClassInModule(r->moduleId, r->mainObjectClass);
    // An unknown class or a failed creation leaves mainObject null, and Load still answers
    // kModuleLoaded.
    Interface* object = entry ? entry->record->factory(nullptr) : nullptr;
    if (object) {
      // Stored before the call, so the record already shows the object while OnModuleLoad runs.
      r->mainObject = object;
      static_cast<ModuleObject*>(object)->OnModuleLoad(argument);
    }
  }
  return kModuleLoaded;
}

bool ModuleList::Unload(s32 handle, void* argument) {
  ModuleRecord* r = FindRecord(handle);
  return r ? UnloadRecord(*r, argument) : false;
}

s32 ModuleList::HandleOfModule(s32 moduleId) {
  if (!g_List) return -1;
  // Records can share an id such as kModuleWithoutLibrary; the one added last wins.
  for (u32 i = g_List->records.Count(); i-- > 0;)
    if (g_List->records[i].moduleId == moduleId) return g_List->records[i].handle;
  return -1;
}

const ModuleRecord* ModuleList::GetRecord(s32 handle) { return FindRecord(handle); }

// Builds a path below folder from a relative one written with either slash. With "/opt/game" and
// ".\bin/alpha.linux64.DLL" the "." is skipped, "/bin" is appended, and the last part becomes
// "/alpha.linux64.so". A ".." part is refused because it starts with no name character. Read out
// only after a true answer.
bool ModuleList::ResolveLibraryPath(const char* folder, const char* libraryPath, char* out, u32 size) {
  if (!folder || !folder[0] || !libraryPath || !out || size == 0) return false;
  out[0] = 0;
  const u32 folderLength = static_cast<u32>(std::strlen(folder));
  if (folderLength + 1 >= size) return false;
  std::memcpy(out, folder, folderLength);
  u32 length = folderLength;
  const char* p = libraryPath;
  bool named = false;
  while (*p) {
    if (named) return false;  // nothing may follow the library's name
    const char* begin = p;
    while (*p && !IsSeparator(*p)) ++p;
    const u32 n = static_cast<u32>(p - begin);
    // An empty part at the start means an absolute path; "." parts are skipped.
    if (n == 0) {
      if (begin == libraryPath) return false;
      ++p;
      continue;
    }
    if (n == 1 && begin[0] == '.') {
      if (*p) ++p;
      continue;
    }
    u32 stem = 0;
    while (stem < n && IsNameCharacter(begin[stem])) ++stem;
    const char* extension = nullptr;
    if (stem < n) {
      // Only the last part carries an extension: a name, dotted name parts, a dot and
      // "dll" or "so" ("alpha.linux64.f.so").
      if (stem == 0 || *p) return false;
      u32 lastDot = stem;
      // Each turn checks one dot and the name part after it. For "alpha.linux64.DLL" the stem
      // starts at 5, lastDot moves from 5 to 13, and the extension is the 3 characters from 14.
      for (u32 q = stem; q < n;) {
        if (begin[q] != '.') return false;
        u32 r = q + 1;
        while (r < n && IsNameCharacter(begin[r])) ++r;
        if (r == q + 1) return false;  // an empty part
        lastDot = q;
        q = r;
      }
      const char* ext = begin + lastDot + 1;
      const u32 extLength = n - lastDot - 1;
      stem = lastDot;
      if (extLength == 3 && EqualNoCase(ext, "dll", 3)) extension = "so";
      else if (extLength == 2 && EqualNoCase(ext, "so", 2)) extension = "so";
      else return false;
      named = true;
    }
    // Counts the slash, the stem and, if present, the dot and extension: 1 + 13 + 3 = 17 for
    // "alpha.linux64.so". The test below adds one more for the closing zero.
    const u32 add = 1 + stem + (extension ? 1 + static_cast<u32>(std::strlen(extension)) : 0);
    if (length + add + 1 > size) return false;
    out[length++] = '/';
    std::memcpy(out + length, begin, stem);
    length += stem;
    if (extension) {
      out[length++] = '.';
      for (const char* e = extension; *e; ++e) out[length++] = *e;
    }
    if (*p) ++p;
  }
  out[length] = 0;
  // A path whose last part has no extension, such as "bin/alpha", names only folders and is
  // refused.
  if (!named) {
    out[0] = 0;
    return false;
  }
  return true;
}

}  // namespace com
