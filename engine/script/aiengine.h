// The AI engine service "ai::EngineInterface": two ordered maps, a count that starts at
// 15 and a flag that starts at 1. Its operations belong to the script runtime.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "keel/pattern/map.h"

namespace ai {

class Trigger;

class Engine : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  Engine() = default;

  u32 GetInterfaceVersion() const override { return 19; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  u32 GetCount() const { return m_Count; }
  u32 GetFlag() const { return m_Flag; }
  // The inside-model-call flag: cleared while the engine itself runs a model's after-data.
  void SetFlag(u32 flag) { m_Flag = flag; }
  // Resolves a loaded trigger's operation and target; false leaves it unbound (the
  // functions mapping that resolves operations is not loaded yet).
  virtual bool BindTrigger(Trigger& trigger);
  const Keel::Map<void*>& FirstMap() const { return m_First; }
  const Keel::Map<void*>& SecondMap() const { return m_Second; }

 private:
  Keel::Map<void*> m_First;
  Keel::Map<void*> m_Second;
  u32 m_Count = 15;
  u32 m_Flag = 1;
};

}  // namespace ai
