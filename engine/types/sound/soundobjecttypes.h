// What the engine shell reaches of the sound object types: their registration at
// engine creation, the release of their tables at shutdown and the sound areas' frame
// update. The types' own tables and areas come with the sound object items; here the
// calls are kept and answered back. Main thread only.
#pragma once

#include "keel/core/types.h"

class SoundObjectTypes {
 public:
  static void Register();
  static void ReleaseTables();
  static bool IsRegistered();
};

class SoundAreas {
 public:
  // Frame step 23.
  static void Update();
  static u32 UpdateCount();
};
