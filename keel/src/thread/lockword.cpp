#include "keel/thread/lockword.h"

namespace Keel {

void LockWord::AcquireContended(u32 spins) {
  // Spin with a growing run of pauses between looks: the owner keeps the line
  // and usually finishes within the spin.
  u32 backoff = 1;
  for (u32 done = 0; done < spins; done += backoff) {
    for (u32 i = 0; i < backoff; ++i) CpuPause();
    if (m_Value.load(std::memory_order_relaxed) == 0 && TryAcquire()) return;
    if (backoff < 32) backoff <<= 1;
  }
  // Sleep: mark the word as having sleepers, so that its release wakes one.
  while (m_Value.exchange(2, std::memory_order_acquire) != 0) detail::WaitWhileEqual(m_Value, 2);
}

void LockWord::WakeOne() { detail::WakeOneWaiter(m_Value); }

}  // namespace Keel
