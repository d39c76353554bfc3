// The script universe: the one script model that runs before every world, named by the
// configuration key "SCR_Universe". Loading checks that the key is set and that the
// file opens through the published "big::Interface"; running the model belongs to the
// script interpreter. Main thread only.
#pragma once

#include "keel/core/types.h"

class ScriptUniverse {
 public:
  // True when "SCR_Universe" holds a key other than the null key and the file with that
  // key opens. A failed load leaves the universe invalid.
  static bool Load();
  static bool IsValid();
  static u32 Key();
  // The universe's per-frame apply (the apply pass's first step while the universe is
  // enabled); counted while the universe is valid.
  static void Apply();
  static u32 ApplyCount();
  // Forgets the universe (shutdown and configuration reload).
  static void Release();
};
