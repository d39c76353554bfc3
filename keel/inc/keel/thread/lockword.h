// The word under the library's locks: 0 free, 1 held, 2 held while threads
// may sleep for it. Taking a free word is one compare-exchange, inline; giving
// it back is one exchange, which finds out whether anyone sleeps, so a release
// enters the kernel only when the word said 2. A taken word is spun on with a
// pause (reading, not writing, so the owner keeps its cache line) by one
// waiter at a time, then slept on in the kernel; the other waiters sleep at
// once, so a busy lock keeps working on its owner's core instead of handing
// its line around. A thread that takes the word after sleeping leaves it at 2
// (others may still sleep), so its release wakes the next one: while the owner
// takes the lock again and again, it wakes one sleeper per round of the
// sleepers, not one per release.
//
// A lock that one thread takes over and over is biased to that thread: while
// no other thread wants it, its owner takes and gives it back with plain
// stores and loads (no atomic read-modify-write). The first other thread that
// takes the word revokes the bias with the process-wide barrier and waits for
// the owner to leave; the owner then queues on the word like everyone else
// until it again takes the lock many times in a row alone (a run that doubles
// after every revocation, so a shared lock soon stops paying for barriers).
// The bias owner is the first thread that takes the lock and never changes.
// Without the process-wide barrier no lock is biased.
#pragma once

#include <atomic>

#include "keel/core/types.h"

namespace Keel {

class LockWord {
 public:
  // self: the calling thread's id (never 0). Never waits for another thread.
  bool TryAcquire(u32 self) {
    if (m_BiasOwner.load(std::memory_order_relaxed) == self && TryBiased()) return true;
    if (!TryWord()) return false;
    if (OnWordTaken(self, false)) return true;
    ReleaseWord();
    return false;
  }
  // Spins about spins times before it sleeps (0: sleeps at once).
  void Acquire(u32 self, u32 spins) {
    if (!TryAcquire(self)) AcquireContended(self, spins);
  }
  void Release() {
    if (m_ByBias.load(std::memory_order_relaxed)) {
      m_ByBias.store(false, std::memory_order_relaxed);
      m_Inside.store(0, std::memory_order_release);
      return;
    }
    ReleaseWord();
  }
  bool IsHeld() const {
    return m_Value.load(std::memory_order_relaxed) != 0 || m_Inside.load(std::memory_order_relaxed) != 0;
  }
  // The thread the lock is biased to (0: none yet).
  u32 GetBiasOwner() const {
    const u32 owner = m_BiasOwner.load(std::memory_order_relaxed);
    return owner == kNoBias ? 0 : owner;
  }
  bool IsBiased() const { return m_Revoked.load(std::memory_order_relaxed) == 0; }

  // firstPauses: the pauses before the spinner's first look at the word; the
  // run between looks doubles from there up to the larger of 64 and it. Each
  // look takes the word's cache line from the owner, which then waits for it
  // back: a lock whose sections are short and taken back to back gets
  // through far more of them when its waiter looks seldom.
  void AcquireContended(u32 self, u32 spins, u32 firstPauses = 1);

 private:
  static constexpr u32 kNoBias = 0xFFFFFFFFu;  // the lock is never biased
  static constexpr s32 kHeldWithSleepers = 2;

  bool TryWord() {
    s32 expected = 0;
    return m_Value.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void ReleaseWord() {
    if (m_Value.exchange(0, std::memory_order_release) == kHeldWithSleepers) WakeOne();
  }
  // The bias owner's entry: announce, then look for a revocation. A revoking
  // thread stores the flag before its process-wide barrier, which orders the
  // announcement before the look as a fence would.
  bool TryBiased() {
    if (m_Revoked.load(std::memory_order_relaxed) != 0) return false;
    m_Inside.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (m_Revoked.load(std::memory_order_acquire) != 0) {
      m_Inside.store(0, std::memory_order_release);
      return false;
    }
    m_ByBias.store(true, std::memory_order_relaxed);
    return true;
  }
  // After taking the word: the bookkeeping of the bias. The usual case (the
  // bias revoked, the owner out) is inline. False when wait is false and the
  // bias owner is still inside.
  bool OnWordTaken(u32 self, bool wait) {
    const u32 owner = m_BiasOwner.load(std::memory_order_relaxed);
    if (owner != self && owner != 0 && m_Revoked.load(std::memory_order_relaxed) != 0 &&
        m_Inside.load(std::memory_order_acquire) == 0) {
      m_Streak = 0;
      return true;
    }
    return OnWordTakenSlow(self, wait);
  }
  bool OnWordTakenSlow(u32 self, bool wait);
  void WakeOne();

  std::atomic<s32> m_Value{0};  // 0 free, 1 held, kHeldWithSleepers
  std::atomic<s32> m_Spinning{0};  // a waiter spins now (the others sleep)
  std::atomic<u32> m_BiasOwner{0};
  std::atomic<u8> m_Revoked{1};     // 0: the bias owner may enter without the word
  std::atomic<bool> m_ByBias{false};  // the holder came in by the bias
  std::atomic<s32> m_Inside{0};     // the bias owner is inside (or about to look)
  // Written only by the word's holder.
  u32 m_Streak = 0;        // takes of the word in a row by the bias owner
  u32 m_BiasRun = 1024;    // takes in a row that bias the lock again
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
// True when ProcessWideBarrier works in this process.
bool HasProcessWideBarrier();
// True when locks may be biased here: the barrier works and no race checker,
// which cannot see it, watches the process.
bool LocksCanBeBiased();
// Sleeps while the word holds the value (returns at once when it does not, on
// any wake-up, and after about a millisecond when bounded); wakes one sleeper
// of the word. Served by the operating system.
void WaitWhileEqual(std::atomic<s32>& word, s32 value, bool bounded);
void WakeOneWaiter(std::atomic<s32>& word);
}  // namespace detail

}  // namespace Keel
