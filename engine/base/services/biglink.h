// The link resource "big::Link": six resource keys, all null after construction.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace big {

class Link : public com::Interface {
 public:
  static constexpr u32 kKeyCount = 6;
  static com::ClassRecord s_ClassRecord;
  // The class factory: constructs in the given memory, or in memory from operator new
  // (null, nothing constructed, when there is none).
  static com::Interface* Create(void* memory);

  Link();

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // The address of key index; null for an index past the six keys.
  virtual u32* GetKeyAddress(u32 index);
  // Sets key index and answers index; an index past the six keys changes nothing.
  virtual u32 SetKey(u32 index, u32 key);

 private:
  u32 m_Keys[kKeyCount];
};

}  // namespace big
