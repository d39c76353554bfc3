// The script model data manager "expo::DataManagerInterface": two arrays and a pointer
// array of the script model data lists, guarded by one recursive lock. Start-up builds
// the lists; their operations belong to the script runtime.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"
#include "engine/base/containers/pointerarray.h"
#include "keel/thread/criticalsection.h"

namespace expo {

class DataManager : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // Empty lists and an initialised lock.
  DataManager();
  ~DataManager() override;

  u32 GetInterfaceVersion() const override { return 2; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  const Array<void*>& FirstList() const { return m_First; }
  const Array<void*>& SecondList() const { return m_Second; }
  const PointerArray& Pointers() const { return m_Pointers; }
  bool IsLockReady() const { return m_Lock.IsInitialized(); }

 private:
  Array<void*> m_First;
  Array<void*> m_Second;
  PointerArray m_Pointers;
  Keel::CriticalSection m_Lock;
};

}  // namespace expo
