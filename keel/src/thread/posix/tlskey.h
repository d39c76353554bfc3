// The platform's thread-local keys: one pointer per thread and key.
#pragma once

#include "keel/core/types.h"

namespace Keel::Platform {

bool CreateTlsKey(uptr* key);
void DeleteTlsKey(uptr key);
void* GetTlsKeyValue(uptr key);
void SetTlsKeyValue(uptr key, void* value);

}  // namespace Keel::Platform
