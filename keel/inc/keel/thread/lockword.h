// The word under the library's locks: 0 free, 1 held, with a count of the
// threads that sleep for it. Taking a free word is one compare-exchange and
// giving it back one plain store, both inline; a taken word is spun on with a
// pause (reading, not writing, so the owner keeps its cache line), then slept
// on in the kernel. The release reads the sleeper count after its store
// without a fence of its own: a thread about to sleep issues a process-wide
// barrier between counting itself and its last look at the word, which orders
// every other thread's store and load around it.
#pragma once

#include <atomic>

#include "keel/core/types.h"

namespace Keel {

class LockWord {
 public:
  bool TryAcquire() {
    s32 expected = 0;
    return m_Value.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  // Spins about spins times before it sleeps (0: sleeps at once).
  void Acquire(u32 spins) {
    if (!TryAcquire()) AcquireContended(spins);
  }
  void Release() {
    m_Value.store(0, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the sleeper's barrier does the rest
    if (m_Sleepers.load(std::memory_order_relaxed) != 0) WakeOne();
  }
  bool IsHeld() const { return m_Value.load(std::memory_order_relaxed) != 0; }

  void AcquireContended(u32 spins);

 private:
  void WakeOne();
  std::atomic<s32> m_Value{0};
  std::atomic<s32> m_Sleepers{0};
};

// One processor pause: a spinning thread gives the core to its sibling.
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

namespace detail {
// A full memory barrier in every running thread of the process; false when the
// system offers none.
bool ProcessWideBarrier();
// Sleeps while the word holds the value (returns at once when it does not, on
// any wake-up, and after about a millisecond when bounded); wakes one sleeper
// of the word. Served by the operating system.
void WaitWhileEqual(std::atomic<s32>& word, s32 value, bool bounded);
void WakeOneWaiter(std::atomic<s32>& word);
}  // namespace detail

}  // namespace Keel
