// How the script side reads the configuration file: engine creation installs the
// configuration's text and key lookups here, since the configuration module lives in
// the application shell above this library. Main thread only.
#pragma once

#include "keel/core/types.h"

namespace script {

struct ConfigQueries {
  // The value of a key or null; the text lives until the next lookup.
  const char* (*text)(const char* name);
  // "0x" and up to 8 hexadecimal digits; the null key 0 when missing. found may be null.
  u32 (*key)(const char* name, bool* found);
};

// Null members (or never installing) make every lookup answer "missing".
void SetConfigQueries(const ConfigQueries& queries);
const char* ConfigText(const char* name);
u32 ConfigKey(const char* name);

}  // namespace script
