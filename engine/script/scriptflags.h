// The script flags: one process-wide set of 10,000 bits that scripts set, clear and test
// by number. Created with the VM, cleared at each full world switch, freed at shutdown.
// Main thread only.
#pragma once

#include "engine/base/containers/bitarray.h"

class ScriptFlags {
 public:
  static constexpr u32 kCount = 10000;

  // Allocates the zeroed bits; false when memory ran out.
  static bool Create() { return s_Bits.Resize(kCount); }
  static void Free() { s_Bits.Free(); }
  static BitArray& Bits() { return s_Bits; }

 private:
  static inline BitArray s_Bits;
};
