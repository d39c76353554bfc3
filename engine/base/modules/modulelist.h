// The module list: module libraries loaded at run time whose class records join the
// class manager under a module id (0, 1, ... in load order). A library is named by a
// path relative to the executable's folder ("AInative/name.dll"); the extension "dll"
// is read as "so" and the library opened by absolute path. After loading, the list
// calls the library's entry point with a ModuleStartInfo, through which the library
// hands over its chain of records, and may create the library's main object.
//
// One global list, used on the main thread only (no lock).
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace Keel {
class DynamicLibrary;
}

namespace com {

class ClassManager;

// The block handed to a module's entry point.
struct ModuleStartInfo {
  ClassManager* classManager;
  ClassRecord* chain;  // written by the module: the first record of its chain
  s32 moduleId;        // the id the module's records are registered under
};

// A module's entry point: receives the size of the start block (sizeof(ModuleStartInfo))
// and the block.
using ModuleEntryPoint = void (*)(u32 size, ModuleStartInfo* info);

// The base of a module's main object: the list calls OnModuleLoad right after creating
// it and OnModuleUnload right before deleting it, each with the caller's argument.
class ModuleObject : public Interface {
 public:
  virtual void OnModuleLoad(void* argument) = 0;
  virtual void OnModuleUnload(void* argument) = 0;
};

// Module ids of records that hold no registered module.
constexpr s32 kModuleNotLoaded = -2;
constexpr s32 kModuleWithoutLibrary = -1;

// Answers of ModuleList::Load.
enum : u32 { kModuleLoadFailed = 0, kModuleEntryPointMissing = 1, kModuleLoaded = 2 };

struct ModuleRecord {
  char* libraryPath;         // engine-owned; null = no library
  Keel::DynamicLibrary* module;  // the loaded library, or null
  s32 handle;                // the value Add answered
  s32 moduleId;              // kModuleNotLoaded, kModuleWithoutLibrary or the registry's id
  char* entryPointName;      // engine-owned
  u32 callerValueA;          // kept, not interpreted
  char* mainObjectClass;     // engine-owned; null = no main object
  Interface* mainObject;     // created after loading, or null
  u32 callerValueB;          // kept, not interpreted
  ClassRecord* chain;        // the chain the module handed over, or null
};

class ModuleList {
 public:
  // Make and free the global list. Destroy unloads every loaded record (argument null).
  static bool Create();
  static void Destroy();
  static bool Exists();

  // Appends a record (module id -2); answers its handle, or -1 without a list or memory.
  static s32 Add(const char* libraryPath, const char* entryPointName, u32 callerValueA,
                 const char* mainObjectClass, u32 callerValueB);
  // Appends a record without library: loading it only creates the main object.
  static s32 AddBuiltIn(const char* mainObjectClass, u32 callerValueB);
  // kModuleLoadFailed (library missing, path refused, unknown handle),
  // kModuleEntryPointMissing (the library stays loaded) or kModuleLoaded.
  static u32 Load(s32 handle, void* argument);
  // Deletes the main object, unregisters the module's records and frees the library:
  // true, or the result of freeing the library; false for an unknown handle.
  static bool Unload(s32 handle, void* argument);
  // The handle of the last record with that module id, or -1.
  static s32 HandleOfModule(s32 moduleId);
  // The record of a handle, or null.
  static const ModuleRecord* GetRecord(s32 handle);

  // The absolute path of a library path: relative, parts [A-Za-z0-9_] separated by '/'
  // or '\', the last one a name (dotted parts allowed) with the extension "dll" (read as
  // "so") or "so";
  // joined to the executable's folder. False (nothing usable written) otherwise.
  static bool ResolveLibraryPath(const char* folder, const char* libraryPath, char* out, u32 size);
};

}  // namespace com
