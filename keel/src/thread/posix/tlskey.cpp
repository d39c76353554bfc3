/*
 * Carries pthread keys as uptr values. Keys have no destructor, so a thread's value is not freed
 * at its exit; a failed create leaves *key unwritten.
 */
#include "thread/posix/tlskey.h"

#include <pthread.h>

namespace Keel::Platform {

bool CreateTlsKey(uptr* key) {
  pthread_key_t k;
  if (pthread_key_create(&k, nullptr) != 0) return false;
  *key = static_cast<uptr>(k);
  return true;
}

void DeleteTlsKey(uptr key) { pthread_key_delete(static_cast<pthread_key_t>(key)); }

void* GetTlsKeyValue(uptr key) { return pthread_getspecific(static_cast<pthread_key_t>(key)); }

void SetTlsKeyValue(uptr key, void* value) { pthread_setspecific(static_cast<pthread_key_t>(key), value); }

}  // namespace Keel::Platform
