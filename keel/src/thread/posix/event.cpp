/*
 * Builds manual-reset and auto-reset events from a mutex, a condition variable and a flag, all
 * held in the event's own storage. Set leaves the flag up for later waiters, whereas Pulse reaches
 * only threads already counted as waiting, through a generation number and a token. The timed
 * waits meet in WaitLocked, which runs with the mutex held and decides from this shared state
 * whether a wake-up counts.
 */
#include "keel/thread/event.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>

#include <new>

#include "keel/core/assert.h"

namespace Keel {

namespace {

constexpr const char* kEventFile = "src\\thread\\ms\\event";

struct EventState {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool signalled;
  bool autoReset;
  u32 waiters;
  u64 pulseGeneration;  // advanced by Pulse
  u32 pulseTokens;      // threads an auto-reset pulse may still release
};

EventState* State(void* impl) { return static_cast<EventState*>(impl); }

timespec DeadlineAfter(u32 milliseconds) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += milliseconds / 1000;
  ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // Keeps tv_nsec below one second, as timed waits require: 1500 ms after 10.7 s gives 11 s and
  // 1200000000 ns, which becomes 12 s and 200000000 ns.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Takes the signal when it is there (consuming it for an auto-reset event).
bool TakeSignal(EventState* s) {
  if (!s->signalled) return false;
  if (s->autoReset) s->signalled = false;
  return true;
}

// Waits with the mutex held; KEEL_INFINITE waits without limit.
bool WaitLocked(EventState* s, u32 milliseconds) {
  if (TakeSignal(s)) return true;
  if (milliseconds == 0) return false;
  // Remembered before blocking, so that only a pulse made after this point can release the thread.
  const u64 generation = s->pulseGeneration;
  const timespec deadline = DeadlineAfter(milliseconds == KEEL_INFINITE ? 0 : milliseconds);
  ++s->waiters;
  bool result = false;
  for (;;) {
    const int rc = milliseconds == KEEL_INFINITE ? pthread_cond_wait(&s->cond, &s->mutex)
                                                 : pthread_cond_timedwait(&s->cond, &s->mutex, &deadline);
    // Signal and pulse are looked at before the timeout, so one that arrives together with the
    // deadline still succeeds. A spurious wake-up matches neither and loops, with the same
    // absolute deadline.
    if (TakeSignal(s)) {
      result = true;
      break;
    }
    if (s->pulseGeneration != generation) {
      if (!s->autoReset) {
        result = true;
        break;
      }
      // One pulse wakes all waiters of an auto-reset event, but only the first to get the mutex
      // finds the token; the others wait on.
      if (s->pulseTokens > 0) {
        --s->pulseTokens;
        result = true;
        break;
      }
    }
    if (rc == ETIMEDOUT) break;
  }
  --s->waiters;
  return result;
}

}  // namespace

static_assert(sizeof(EventState) <= 128, "event storage too small");

Event::Event(bool initiallySignalled, bool autoReset) {
  auto* s = new (m_Storage) EventState{};
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must be the clock DeadlineAfter reads, or the absolute deadlines would be compared with a
  // different time.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const bool ok = pthread_mutex_init(&s->mutex, nullptr) == 0 && pthread_cond_init(&s->cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  s->signalled = initiallySignalled;
  s->autoReset = autoReset;
  _impl = ok ? s : nullptr;
  if (!_impl) AssertFailed("_impl", "", kEventFile, __LINE__);
}

Event::~Event() {
  if (!_impl) return;
  EventState* s = State(_impl);
  const bool ok = pthread_cond_destroy(&s->cond) == 0 && pthread_mutex_destroy(&s->mutex) == 0;
  if (!ok) AssertFailed("res == TRUE", "", kEventFile, __LINE__);
  _impl = nullptr;
}

void Event::Set() {
  if (!_impl) {
    AssertFailed("res == TRUE", "", kEventFile, __LINE__);
    return;
  }
  EventState* s = State(_impl);
  pthread_mutex_lock(&s->mutex);
  s->signalled = true;
  // One wake-up is enough for an auto-reset event, since the first taker clears the flag.
  if (s->autoReset)
    pthread_cond_signal(&s->cond);
  else
    pthread_cond_broadcast(&s->cond);
  pthread_mutex_unlock(&s->mutex);
}

void Event::Reset() {
  if (!_impl) {
    AssertFailed("res == TRUE", "", kEventFile, __LINE__);
    return;
  }
  EventState* s = State(_impl);
  pthread_mutex_lock(&s->mutex);
  s->signalled = false;
  pthread_mutex_unlock(&s->mutex);
}

void Event::Pulse() {
  if (!_impl) {
    AssertFailed("res == TRUE", "", kEventFile, __LINE__);
    return;
  }
  EventState* s = State(_impl);
  pthread_mutex_lock(&s->mutex);
  // With nobody waiting, a pulse must leave no trace for later waiters.
  if (s->waiters > 0) {
    ++s->pulseGeneration;
    s->pulseTokens = s->autoReset ? 1 : 0;
    pthread_cond_broadcast(&s->cond);
  }
  s->signalled = false;
  pthread_mutex_unlock(&s->mutex);
}

void Event::Wait() {
  if (TryWait()) return;
  if (!Wait(KEEL_INFINITE)) AssertFailed("res == WAIT_OBJECT_0", "", kEventFile, __LINE__);
}

bool Event::Wait(u32 milliseconds) {
  if (!_impl) return false;
  EventState* s = State(_impl);
  pthread_mutex_lock(&s->mutex);
  const bool result = WaitLocked(s, milliseconds);
  pthread_mutex_unlock(&s->mutex);
  return result;
}

bool Event::TryWait() { return Wait(0); }

}  // namespace Keel
