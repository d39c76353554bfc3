#include "keel/thread/lockword.h"

namespace Keel {

void LockWord::AcquireContended(u32 spins) {
  for (;;) {
    // Spin with a growing run of pauses between looks: the owner keeps the
    // line, usually finishes within the spin, and often takes the lock again
    // at once, which keeps a burst of work on one core.
    u32 backoff = 1;
    for (u32 done = 0; done < spins; done += backoff) {
      for (u32 i = 0; i < backoff; ++i) CpuPause();
      if (m_Value.load(std::memory_order_relaxed) == 0 && TryAcquire()) return;
      if (backoff < 64) backoff <<= 1;
    }
    // Sleep, counted as a sleeper only while asleep, so that a release makes
    // one system call per sleep rather than one per release. The barrier after
    // counting makes sure that a release either shows us the free word at the
    // next look or sees the count and wakes a sleeper; without such a barrier
    // a lost wake-up costs a bounded sleep.
    m_Sleepers.fetch_add(1, std::memory_order_seq_cst);
    const bool ordered = detail::ProcessWideBarrier();
    const bool free = m_Value.load(std::memory_order_relaxed) == 0 && TryAcquire();
    if (!free) detail::WaitWhileEqual(m_Value, 1, !ordered);
    m_Sleepers.fetch_sub(1, std::memory_order_relaxed);
    if (free || TryAcquire()) return;
  }
}

void LockWord::WakeOne() { detail::WakeOneWaiter(m_Value); }

}  // namespace Keel
