// File mode bits shared by the device manager, the devices and the files.
#pragma once

#include "keel/core/types.h"

namespace Keel {

enum FileModeBits : u32 {
  READ = 0x01,
  WRITE = 0x02,
  CREATE = 0x04,
  APPEND = 0x10,
  RANDOM = 0x20,
  SHARED = 0x40,
  DELETABLE = 0x80,
  FULL = 0xF7,  // every defined bit; 0x08 has no meaning
};

}  // namespace Keel

// Longest native path (characters, terminator excluded); work buffers hold one more.
#define KEEL_CFG_FILENAME_MAXLENGTH 255
// Size of a device's drive-name list.
#define KEEL_CFG_DEVICE_DRIVENAME_LENGTH 128
