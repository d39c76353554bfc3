// DiskLocator: tells a reader which disk scheduler serves a key and what file word and offset to put
// in its request.
#pragma once

#include "engine/filesys/diskscheduler.h"

class DiskLocator {
 public:
  virtual ~DiskLocator() = default;
  // False when the key cannot be read through a scheduler.
  virtual bool Locate(u32 key, DiskAccess::GenericScheduler** scheduler, DiskAccess::HeadPosition* position) = 0;
};
