// The utilities service "blackboard::UtilsInterface": it has no operations of its own
// on this platform; only its record and version are observable.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace blackboard {

class UtilsImplementation : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
};

}  // namespace blackboard
