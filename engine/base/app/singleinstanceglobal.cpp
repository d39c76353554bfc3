#include "engine/base/app/singleinstance.h"

namespace app {

// In a unit of its own: only a program that refers to it creates the mutex.
SingleInstanceMutex g_SingleInstanceMutex(kSingleInstanceMutexName);

}  // namespace app
