// The compiled-script library service "aidll::EngineInterface" (class record
// "SCR2CPP"): whether script models translated to native code are present. The library
// is "<data set name>_f.dll" (read as ".so") in the executable's folder, with the entry
// point "AILib_start" and the class "AILibrary". The engine option "nocpp" keeps start-up
// from loading it, so the service answers "not loaded" in the shipped configuration.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace aidll {

// The object of the class "AILibrary" that the compiled-script library provides.
class AiLibraryObject : public com::Interface {
 public:
  virtual bool Initialise() = 0;  // slot 3
  virtual bool IsReady() = 0;     // slot 4
};

class AiLibraryModule : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // Loads the library named after the published big-file service's data set, creates its
  // "AILibrary" object and initialises it. True when loaded (at once when loaded before);
  // false without a name, a library or a working object (a found library is unloaded).
  bool Load();
  bool IsLoaded() const { return m_Loaded; }
  // Loaded and the library object reports ready.
  bool IsReady() const;
  s32 ModuleId() const { return m_ModuleId; }
  // The held "AILibrary" object, or null.
  static AiLibraryObject* Library();

 private:
  bool m_Loaded = false;
  s32 m_ModuleId = -1;
};

}  // namespace aidll
