#include "keel/thread/lockword.h"

namespace Keel {

namespace {
constexpr u32 kLongestBiasRun = 1u << 20;

// A race checker cannot see the process-wide barrier that orders the biased
// entry: its builds never bias a lock.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRaceChecker = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kRaceChecker = true;
#else
constexpr bool kRaceChecker = false;
#endif
#else
constexpr bool kRaceChecker = false;
#endif
}  // namespace

bool detail::LocksCanBeBiased() { return !kRaceChecker && HasProcessWideBarrier(); }

void LockWord::AcquireContended(u32 self, u32 spins, u32 firstPauses) {
  const u32 longestRun = firstPauses > 64 ? firstPauses : 64;
  // Once this thread has slept, it takes the word marked as slept on: other
  // sleepers may be left, and only a release of the mark wakes them.
  s32 mark = 1;
  for (;;) {
    // The bias owner may find the lock biased again after a lost race.
    if (m_BiasOwner.load(std::memory_order_relaxed) == self && TryBiased()) return;
    // Spin with a growing run of pauses between looks: the owner keeps the
    // line, usually finishes within the spin, and often takes the lock again
    // at once, which keeps a burst of work on one core.
    u32 backoff = firstPauses != 0 ? firstPauses : 1;
    bool taken = false;
    if (spins != 0 && m_Spinning.load(std::memory_order_relaxed) == 0 &&
        m_Spinning.exchange(1, std::memory_order_relaxed) == 0) {
      for (u32 done = 0; done < spins; done += backoff) {
        for (u32 i = 0; i < backoff; ++i) CpuPause();
        s32 expected = 0;
        if (m_Value.load(std::memory_order_relaxed) == 0 &&
            m_Value.compare_exchange_strong(expected, mark, std::memory_order_acquire, std::memory_order_relaxed)) {
          taken = true;
          break;
        }
        if (backoff < longestRun) backoff <<= 1;
      }
      m_Spinning.store(0, std::memory_order_relaxed);
    }
    if (!taken) {
      // Sleep: mark the word as slept on, so that its holder's release wakes
      // a sleeper; finding it free takes it (left marked, as others may sleep).
      // The exchange and the release's exchange are both full barriers, so no
      // wake-up is lost. A woken thread goes round again (spinning when no one
      // else does) rather than marking the word at once, which would make the
      // holder's next release wake yet another sleeper.
      taken = m_Value.exchange(kHeldWithSleepers, std::memory_order_acquire) == 0;
      if (!taken) {
        detail::WaitWhileEqual(m_Value, kHeldWithSleepers, false);
        mark = kHeldWithSleepers;
      }
    }
    if (taken) {
      OnWordTaken(self, true);
      return;
    }
  }
}

bool LockWord::OnWordTakenSlow(u32 self, bool wait) {
  u32 owner = m_BiasOwner.load(std::memory_order_relaxed);
  if (owner == 0) {
    owner = detail::LocksCanBeBiased() ? self : kNoBias;
    m_BiasOwner.store(owner, std::memory_order_relaxed);
  }
  if (owner == self) {
    // A long enough run of takes by the owner alone biases the lock again.
    if (m_Revoked.load(std::memory_order_relaxed) != 0 && ++m_Streak >= m_BiasRun) {
      m_Streak = 0;
      m_Revoked.store(0, std::memory_order_relaxed);
    }
    return true;
  }
  m_Streak = 0;
  if (owner != kNoBias && m_Revoked.load(std::memory_order_relaxed) == 0) {
    // Revoke: after the barrier the owner either shows that it is inside or
    // sees the flag at its next look and queues on the word.
    m_Revoked.store(1, std::memory_order_relaxed);
    detail::ProcessWideBarrier();
    if (m_BiasRun < kLongestBiasRun) m_BiasRun <<= 1;
  }
  // Wait for the owner to leave a section it entered by the bias.
  for (u32 n = 0; m_Inside.load(std::memory_order_acquire) != 0; ++n) {
    if (!wait && n >= 256) return false;
    if (n < 4096)
      CpuPause();
    else
      detail::WaitWhileEqual(m_Inside, 1, true);
  }
  return true;
}

void LockWord::WakeOne() { detail::WakeOneWaiter(m_Value); }

}  // namespace Keel
