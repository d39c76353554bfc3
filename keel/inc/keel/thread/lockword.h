// The word under the library's locks: 0 free, 1 held, 2 held while a thread
// sleeps for it. Taking a free word is one compare-exchange and giving it back
// one exchange, both inline; a taken word is spun on with a pause (reading,
// not writing, so the owner keeps its cache line), then slept on in the kernel.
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
    if (m_Value.exchange(0, std::memory_order_release) == 2) WakeOne();
  }
  bool IsHeld() const { return m_Value.load(std::memory_order_relaxed) != 0; }

  void AcquireContended(u32 spins);

 private:
  void WakeOne();
  std::atomic<s32> m_Value{0};
};

static_assert(sizeof(LockWord) == 4, "a lock word is one 32-bit word");

// One processor pause: a spinning thread gives the core to its sibling.
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

namespace detail {
// Sleeps while the word holds the value (returns at once when it does not, or on
// any wake-up); wakes one sleeper of the word. Served by the operating system.
void WaitWhileEqual(std::atomic<s32>& word, s32 value);
void WakeOneWaiter(std::atomic<s32>& word);
}  // namespace detail

}  // namespace Keel
