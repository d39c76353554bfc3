// Recursive lock with a spin count, standing for the platform's critical
// section: taking a free section is inline and enters no kernel; a waiter spins
// up to the spin count with pauses, then sleeps until the owner leaves. The
// owner calls Init after construction and Destroy before its end.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "keel/thread/lockword.h"
#include "keel/thread/raceannotations.h"
#include "keel/thread/threadid.h"

namespace Keel {

class CriticalSection {
 public:
  static constexpr u32 kDefaultSpinCount = 4096;

  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Init();
  // 0xFFFFFFFF means the default 4096; 0 means no spinning.
  void Init(u32 spinCount);
  // As Init(spinCount), with the pauses before a waiter's first look at the
  // section (LockWord::AcquireContended): for sections so short that a
  // waiter looking often slows their owner more than it shortens its wait.
  void Init(u32 spinCount, u32 firstPauses);
  void Destroy();
  // Waits until the calling thread owns the section; recursive.
  void Enter() {
    KEEL_RACE_ATOMIC(&m_Section, sizeof(m_Section));
    const u32 self = CurrentThreadId();
    if (m_Section.owner.load(std::memory_order_relaxed) == self) {
      ++m_Section.recursion;
      return;
    }
    if (!m_Section.word.TryAcquire(self)) m_Section.word.AcquireContended(self, m_SpinCount, m_FirstPauses);
    Own(self);
  }
  // Takes the section when it is free or already the caller's; never waits.
  bool TryEnter() {
    KEEL_RACE_ATOMIC(&m_Section, sizeof(m_Section));
    const u32 self = CurrentThreadId();
    if (m_Section.owner.load(std::memory_order_relaxed) == self) {
      ++m_Section.recursion;
      return true;
    }
    if (!m_Section.word.TryAcquire(self)) return false;
    Own(self);
    return true;
  }
  // Gives up one level of ownership (the owner only).
  void Leave() {
    if (--m_Section.recursion == 0) {
      KEEL_RACE_HAPPENS_BEFORE(&m_Section);
      m_Section.owner.store(0, std::memory_order_relaxed);
      m_Section.word.Release();
    }
  }
  // Lock/Unlock spellings so ScopedLock works with it.
  void Lock() { Enter(); }
  void Unlock() { Leave(); }

  bool IsInitialized() const { return m_Handle != nullptr; }
  u32 GetSpinCount() const { return m_SpinCount; }
  u32 GetFirstPauses() const { return m_FirstPauses; }

 private:
  struct Section {
    LockWord word;
    std::atomic<u32> owner{0};
    s32 recursion = 0;
  };
  void Own(u32 self) {
    m_Section.owner.store(self, std::memory_order_relaxed);
    m_Section.recursion = 1;
    KEEL_RACE_HAPPENS_AFTER(&m_Section);
  }

  void* m_Handle = nullptr;  // points at m_Section once initialised
  u32 m_SpinCount = 0;
  u32 m_FirstPauses = 1;
  Section m_Section;
};

}  // namespace Keel
