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
  // Sleep. The barrier after counting ourselves makes sure that a release
  // either shows us the free word at the next look or sees the count and wakes
  // a sleeper. Without such a barrier a lost wake-up costs a bounded sleep.
  m_Sleepers.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    const bool ordered = detail::ProcessWideBarrier();
    if (m_Value.load(std::memory_order_relaxed) == 0 && TryAcquire()) break;
    detail::WaitWhileEqual(m_Value, 1, !ordered);
  }
  m_Sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void LockWord::WakeOne() { detail::WakeOneWaiter(m_Value); }

}  // namespace Keel
