// The boot environment service "bootEnvironment::Interface": the window operations that
// forward to the store platform object, and (with the boot sequence) the start-up logos.
// For now it carries the region operation engine creation calls; main thread.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace bootEnvironment {

class Implementation : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr u32 kVersion = 8;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  virtual void Reserved3() {}                          // 3
  virtual void Reserved4() {}                          // 4
  // Stores the region in the store platform object.
  virtual void SetRegion(s32 region);                  // 5
};

// Where SetRegion stores the region instead of the store platform object (tests); null:
// the store platform object, when there is one.
using RegionStore = void (*)(s32 region);
void SetRegionStore(RegionStore store);

}  // namespace bootEnvironment
