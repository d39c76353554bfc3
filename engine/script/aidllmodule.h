// The compiled-script library service "aidll::EngineInterface" (class record
// "SCR2CPP"): whether script models translated to native code are present. The engine
// option "nocpp" keeps the library from loading, so the service answers "not loaded"
// in the shipped configuration.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace aidll {

class AiLibraryModule : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  bool IsLoaded() const { return m_Loaded; }
  // Loaded and the library object reports ready.
  bool IsReady() const { return m_Loaded; }
  s32 ModuleId() const { return m_ModuleId; }

 private:
  bool m_Loaded = false;
  s32 m_ModuleId = -1;
};

}  // namespace aidll
