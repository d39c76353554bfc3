// Visual level-of-detail: the level a visual picks by distance moves by a global offset.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "keel/core/types.h"

// The visual manager: the renderer's sub-manager registered as
// "RX3_VisualManager_Interface". Visual kinds are found through the kind registrars.
class RX3_VisualManager : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  // Constructs in the memory given, or allocates the object.
  static com::Interface* Create(void* memory);
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
};

// Added to every visual's distance level; 0 at start.
extern u8 RX3_VisualLodOffset;

// The level a visual with levelCount levels draws: the distance level raised by the
// offset, then lowered to the last level that exists (0 without levels).
u32 RX3_ApplyVisualLodOffset(u32 distanceLevel, u32 levelCount);
