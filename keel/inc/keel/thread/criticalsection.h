// Thin wrapper over the platform's recursive critical section with a spin count.
// The owner calls Init after construction and Destroy before its end.
#pragma once

#include "keel/core/types.h"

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
  void Destroy();
  void Enter();
  bool TryEnter();
  void Leave();
  // Lock/Unlock spellings so ScopedLock works with it.
  void Lock() { Enter(); }
  void Unlock() { Leave(); }

  bool IsInitialized() const { return m_Handle != nullptr; }
  u32 GetSpinCount() const { return m_SpinCount; }

 private:
  void* m_Handle = nullptr;  // points at m_Section once initialised
  u32 m_SpinCount = 0;
  alignas(8) unsigned char m_Section[64] = {};  // what the platform mutex needs
};

}  // namespace Keel
