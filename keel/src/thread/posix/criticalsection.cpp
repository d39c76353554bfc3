/*
 * Keeps a recursive pthread mutex inside the object's own storage, with m_Handle pointing to it.
 * Init must come before Enter, TryEnter and Leave, which use the handle unchecked; Destroy clears
 * it, so a second Destroy does nothing.
 */
#include "keel/thread/criticalsection.h"

#include <pthread.h>

#include <new>

namespace Keel {

static_assert(sizeof(pthread_mutex_t) <= 64, "critical section storage too small");

static pthread_mutex_t* Mutex(void* handle) { return static_cast<pthread_mutex_t*>(handle); }

void CriticalSection::Init() { Init(kDefaultSpinCount); }

void CriticalSection::Init(u32 spinCount) {
  // All ones selects the default count, while 0 is kept: Enter then tries once and goes straight
  // to the blocking lock.
  m_SpinCount = (spinCount == 0xFFFFFFFFu) ? kDefaultSpinCount : spinCount;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owner may enter again, and each entry needs its own Leave.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  auto* m = new (m_Section) pthread_mutex_t;
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  m_Handle = m;
}

void CriticalSection::Destroy() {
  if (!m_Handle) return;
  pthread_mutex_destroy(Mutex(m_Handle));
  m_Handle = nullptr;
}

void CriticalSection::Enter() {
  if (pthread_mutex_trylock(Mutex(m_Handle)) == 0) return;
  // Spin a while before sleeping in the kernel, as the platform section does.
  for (u32 i = 0; i < m_SpinCount; ++i) {
    if (pthread_mutex_trylock(Mutex(m_Handle)) == 0) return;
  }
  pthread_mutex_lock(Mutex(m_Handle));
}

bool CriticalSection::TryEnter() { return pthread_mutex_trylock(Mutex(m_Handle)) == 0; }

void CriticalSection::Leave() { pthread_mutex_unlock(Mutex(m_Handle)); }

}  // namespace Keel
