// The base of every registered engine service.
#pragma once

#include "keel/core/types.h"

namespace com {

struct ClassRecord;

class Interface {
 public:
  virtual ~Interface() = default;
  // A small per-class constant.
  virtual u32 GetInterfaceVersion() const = 0;
  // The record of the implementing class.
  virtual ClassRecord* GetClassRecord() const = 0;
};

}  // namespace com
