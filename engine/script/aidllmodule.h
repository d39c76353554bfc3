// The native script library service "aidll::EngineInterface" (class record "SCR2CPP"):
// script models translated to native code and built into one dynamic library, the file
// "<executable folder>/<data set name>_f.so", with the entry point "AILib_start" and the
// class "AILibrary". Start-up loads it only when the engine's native-script flag is set
// (the option "nocpp" clears it). The library reaches the engine through the function
// table of the AI engine service, which this service hands out too. Main thread.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace aidll {

// True for a name that may become a file name: [A-Za-z0-9_]+, shorter than room bytes.
bool IsPlainName(const char* name, u32 room);

// The object of the class "AILibrary" that the native script library provides.
class AiLibraryObject : public com::Interface {
 public:
  virtual bool Initialise() = 0;      // 3: true on success
  virtual bool IsReady() = 0;         // 4
  virtual void AfterWorldSetUp() {}   // 5: after the script objects of a world are set up
  virtual void BeforeWorldSetUp() {}  // 6: before them
  // 7 to 11: the script side's native script models. 7 destroys a native instance (only
  // while the library is resident); 8-11 answer a model's instance creator, a track
  // record's callback, a rule's action (with its entry and exit conditions) and a
  // function of a native function table, each null when the library has none.
  virtual void DestroyNativeInstance(void*) {}
  virtual void* ModelCreator(u32) { return nullptr; }
  virtual void* TrackCallback(u32) { return nullptr; }
  virtual void* RuleCallbacks(u32, u32, void** entry, void** exit) {
    *entry = *exit = nullptr;
    return nullptr;
  }
  virtual void* Function(u32, const char*) { return nullptr; }
};

class AiLibraryModule : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  AiLibraryModule() = default;
  // Destroys the "AILibrary" object this service created (before the module list frees
  // the library that holds its code).
  ~AiLibraryModule() override;
  AiLibraryModule(const AiLibraryModule&) = delete;
  AiLibraryModule& operator=(const AiLibraryModule&) = delete;

  u32 GetInterfaceVersion() const override { return 1; }                       // 1
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }  // 2
  // 3-5: the AI engine service's function table, highest mapped index and readiness.
  virtual void (**GetFunctionTable())();
  virtual u32 GetHighestIndex();
  virtual bool Ready() { return true; }

  // Loads the library named after the published big-file service's data set (names other
  // than [A-Za-z0-9_]+ are refused), creates its "AILibrary" object and initialises it.
  // True when loaded (at once when loaded before); false without a name, a library or a
  // working object (a found library is unloaded again).
  bool Load();
  bool IsLoaded() const { return m_Loaded; }
  // Loaded and the library object reports ready.
  bool IsReady() const;
  // The module list holds the module and it is not marked "not loaded".
  bool IsResident() const;
  // The script modifier's world set-up: tells the library object a world begins.
  void BeginWorld();
  s32 ModuleId() const { return m_ModuleId; }
  // The held "AILibrary" object, or null.
  static AiLibraryObject* Library();
  // The published service's library object while it is loaded (the native script library
  // is active), else null.
  static AiLibraryObject* ActiveLibrary();
  // The same while the library also reports ready (it claims function tables).
  static AiLibraryObject* ReadyLibrary();

 private:
  bool m_Loaded = false;
  s32 m_ModuleId = -1;
};

}  // namespace aidll
