// The engine's general-purpose allocator service, registered as "mem::AllocatorInterface".
// "file" and "line" name the caller for diagnostics; "extra" is one more word no
// back end uses. Each ...Plain operation is its full form with "Unknown file", 0, 0.
#pragma once

#include "engine/base/com/interface.h"
#include "keel/core/types.h"

namespace mem {

class AllocatorInterface : public com::Interface {
 public:
  virtual void CheckMemory() = 0;
  virtual void* Allocate(u32 size, const char* file, s32 line, u32 extra) = 0;
  virtual void* AllocatePlain(u32 size) = 0;
  virtual void* Reallocate(void* block, u32 size, const char* file, s32 line, u32 extra) = 0;
  virtual void* ReallocatePlain(void* block, u32 size) = 0;
  virtual void Free(void* block) = 0;
  virtual void* AllocateAligned(u32 size, u32 alignment, const char* file, s32 line, u32 extra) = 0;
  virtual void* AllocateAlignedPlain(u32 size, u32 alignment) = 0;
  virtual void* ReallocateAligned(void* block, u32 size, u32 alignment, const char* file, s32 line,
                                  u32 extra) = 0;
  virtual void* ReallocateAlignedPlain(void* block, u32 size, u32 alignment) = 0;
  // Frees a block from the aligned operations.
  virtual void FreeAligned(void* block) = 0;
  virtual void* AllocateTemp(u32 size, const char* file, s32 line, u32 extra) = 0;
  virtual void* AllocateTempPlain(u32 size) = 0;
  virtual void FreeTemp(void* block) = 0;
  virtual bool VerifyBackEnd() = 0;
  // Called once just before the allocator is destroyed.
  virtual void OnShutdown() = 0;
  virtual void ClearStatusFlag() = 0;
  virtual u8 GetStatusFlag() = 0;
  virtual u64 GetUsedBytes() = 0;
  virtual u64 GetPeakBytes() = 0;
  virtual u64 GetTotalPhysicalMemory() = 0;
  virtual u64 GetAvailablePhysicalMemory() = 0;
  virtual u32 GetLargestFreeBlock(u32, u32) = 0;
  // Holds the main lock across several operations (recursive for its owner).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

}  // namespace mem
