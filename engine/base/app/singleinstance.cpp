/*
 * Creates the named mutex and keeps the error of that call, which later decides whether the
 * destructor gives the mutex up or leaves it alone.
 */
#include "engine/base/app/singleinstance.h"

#include "engine/base/memory/firststaticinitialiser.h"
#include "platform/win32/winbase.h"

namespace app {

const char kSingleInstanceMutexName[] = "Tarrow {6B1E4D2A-93C7-4F58-A0D1-2E7C5B9F3A64}";
// 7 for the name and blank, 38 for a GUID's 36 characters and two braces, 1 for the terminating
// zero.
static_assert(sizeof(kSingleInstanceMutexName) == 7 + 38 + 1, "name, blank and a braced GUID");

SingleInstanceMutex::SingleInstanceMutex(const char* name) {
  // Without the engine's allocator nothing may be made; the entry reports that failure.
  if (FirstStaticInitialiser::StartUpFailure()) {
    m_Handle = nullptr;
    // Zero makes AnotherInstanceRuns false, so the null handle is what stops the destructor here.
    m_CreationError = 0;
    return;
  }
  m_Handle = pwin32::CreateMutexA(nullptr, pwin32::FALSE, name);
  // Read at once, before another call can overwrite the thread's last error.
  m_CreationError = pwin32::GetLastError();
}

SingleInstanceMutex::~SingleInstanceMutex() {
  if (!AnotherInstanceRuns() && m_Handle) {
    pwin32::ReleaseMutex(m_Handle);
    pwin32::CloseHandle(m_Handle);
  }
  m_Handle = nullptr;
}

}  // namespace app
