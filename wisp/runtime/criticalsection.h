// The UI player's lock: the engine's recursive critical section with a spin count
// of 4096, reached through a pointer that Init points at the member, so that
// Enter, Leave and Destroy of a section never initialised do nothing.
#pragma once

#include "keel/thread/criticalsection.h"

namespace Wisp {

class CriticalSection {
 public:
  static constexpr u32 kSpinCount = 4096;

  void Init() {
    m_Storage.Init(kSpinCount);
    m_Section = &m_Storage;
  }
  void Enter() {
    if (m_Section) m_Section->Enter();
  }
  // Returns null, as the player's callers expect.
  void* Leave() {
    if (m_Section) m_Section->Leave();
    return nullptr;
  }
  void Destroy() {
    if (m_Section) m_Section->Destroy();
    m_Section = nullptr;
  }
  bool IsInitialized() const { return m_Section != nullptr; }
  u32 GetSpinCount() const { return m_Storage.GetSpinCount(); }

 private:
  Keel::CriticalSection* m_Section = nullptr;
  Keel::CriticalSection m_Storage;
};

// Holds a section for a scope.
class SectionLock {
 public:
  explicit SectionLock(CriticalSection& section) : m_Section(section) { m_Section.Enter(); }
  ~SectionLock() { m_Section.Leave(); }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

 private:
  CriticalSection& m_Section;
};

}  // namespace Wisp
