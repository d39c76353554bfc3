// The allocation-hook chain: every allocation, reallocation and release of the
// library goes from the top hook down to the default hook, which calls the
// allocator named in the call.
#pragma once

#include "keel/core/singleton.h"
#include "keel/memory/meminterface.h"
#include "keel/pattern/basehook.h"

namespace Keel {

// Debug information slots of a hook call; null everywhere in this program.
struct MemDebugInfo;

class MemHookInterface : public BaseHook<MemHookInterface> {
 public:
  virtual ~MemHookInterface() = default;
  // Every operation passes its arguments unchanged to the next hook.
  virtual void* Allocate(u32 tag, u32 size, MemInterface* allocator, const MemDebugInfo* debug);
  virtual void* AllocateAligned(u32 tag, u32 size, u32 alignment, MemInterface* allocator, const MemDebugInfo* debug);
  virtual void* Reallocate(void* pointer, u32 size, MemInterface* allocator, const MemDebugInfo* debug);
  virtual void* ReallocateAligned(void* pointer, u32 size, u32 alignment, MemInterface* allocator,
                                  const MemDebugInfo* debug);
  virtual void Free(u32 tag, void* pointer, MemInterface* allocator, const MemDebugInfo* debug);
  // The general allocator's first and second added operations.
  virtual u32 AllocatorQuery(MemInterface* allocator);
  virtual uptr ReleaseUnusedSegments(MemInterface* allocator);
  virtual u32 GetSize(void* pointer, MemInterface* allocator, u32* overhead);
  virtual u32 QueryA();
  virtual void NotifyA();
  virtual void NotifyB();
  // A named point in time ("KeelStartUp-End", "KeelShutdown").
  virtual void Mark(const char* text);
  virtual void ReadyToDestroy(MemInterface& allocator);
  virtual u32 QueryB();
  virtual u32 QueryC();
};

// The last member of every chain.
class MemDefaultHook : public MemHookInterface {
 public:
  void* Allocate(u32 tag, u32 size, MemInterface* allocator, const MemDebugInfo* debug) override;
  void* AllocateAligned(u32 tag, u32 size, u32 alignment, MemInterface* allocator, const MemDebugInfo* debug) override;
  void* Reallocate(void* pointer, u32 size, MemInterface* allocator, const MemDebugInfo* debug) override;
  void* ReallocateAligned(void* pointer, u32 size, u32 alignment, MemInterface* allocator,
                          const MemDebugInfo* debug) override;
  void Free(u32 tag, void* pointer, MemInterface* allocator, const MemDebugInfo* debug) override;
  u32 AllocatorQuery(MemInterface* allocator) override;
  uptr ReleaseUnusedSegments(MemInterface* allocator) override;
  u32 GetSize(void* pointer, MemInterface* allocator, u32* overhead) override;
  u32 QueryA() override { return 0; }
  void NotifyA() override {}
  void NotifyB() override {}
  void Mark(const char*) override {}
  void ReadyToDestroy(MemInterface& allocator) override { allocator.SetReadyToDestroy(); }
  u32 QueryB() override { return 0; }
  u32 QueryC() override { return 0; }
};

class MemHook : public BaseHookMgr<MemHookInterface> {
  KEEL_DECLARE_SINGLETON(MemHook, "inc\\keel/memory/memhook");

 public:
  MemHook() { InsertHook(m_DefaultHook); }
  ~MemHook();
  MemHookInterface* GetDefaultHook() { return &m_DefaultHook; }

 private:
  MemDefaultHook m_DefaultHook;
};

// Announces an allocator's destruction through the chain (or directly when no
// chain runs).
void MemAnnounceReadyToDestroy(MemInterface& allocator);

}  // namespace Keel
