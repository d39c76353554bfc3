// A test allocator in the global allocator's place: forwards every request to the
// allocator it replaced, and answers null to allocations and reallocations while
// refusal is on, after a given number of requests still granted (the old block of
// a refused reallocation stays).
#pragma once

#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"

namespace memtest {

class RefusingAllocator : public mem::AllocatorInterface {
 public:
  RefusingAllocator() : m_Inner(mem::ExchangeGlobalAllocator(this)) {}
  ~RefusingAllocator() override { mem::ExchangeGlobalAllocator(m_Inner); }
  RefusingAllocator(const RefusingAllocator&) = delete;
  RefusingAllocator& operator=(const RefusingAllocator&) = delete;

  // Grants `granted` more requests, then refuses every one until Stop. Keep the
  // window short: everything that allocates, the test framework included, is refused.
  void RefuseAfter(u32 granted) {
    m_Granted = granted;
    m_Refused = 0;
    m_Refuse = true;
  }
  void Stop() { m_Refuse = false; }
  u32 Refused() const { return m_Refused; }
  // The size asked by the last plain allocation or reallocation (0 after ClearLastSize).
  u32 LastSize() const { return m_LastSize; }
  void ClearLastSize() { m_LastSize = 0; }

  u32 GetInterfaceVersion() const override { return m_Inner->GetInterfaceVersion(); }
  com::ClassRecord* GetClassRecord() const override { return m_Inner->GetClassRecord(); }
  void CheckMemory() override { m_Inner->CheckMemory(); }
  void* Allocate(u32 size, const char* file, s32 line, u32 extra) override {
    return Refusing() ? nullptr : m_Inner->Allocate(size, file, line, extra);
  }
  void* AllocatePlain(u32 size) override {
    m_LastSize = size;
    return Refusing() ? nullptr : m_Inner->AllocatePlain(size);
  }
  void* Reallocate(void* block, u32 size, const char* file, s32 line, u32 extra) override {
    return Refusing() ? nullptr : m_Inner->Reallocate(block, size, file, line, extra);
  }
  void* ReallocatePlain(void* block, u32 size) override {
    m_LastSize = size;
    return Refusing() ? nullptr : m_Inner->ReallocatePlain(block, size);
  }
  void Free(void* block) override { m_Inner->Free(block); }
  void* AllocateAligned(u32 size, u32 alignment, const char* file, s32 line, u32 extra) override {
    return Refusing() ? nullptr : m_Inner->AllocateAligned(size, alignment, file, line, extra);
  }
  void* AllocateAlignedPlain(u32 size, u32 alignment) override {
    return Refusing() ? nullptr : m_Inner->AllocateAlignedPlain(size, alignment);
  }
  void* ReallocateAligned(void* block, u32 size, u32 alignment, const char* file, s32 line, u32 extra) override {
    return Refusing() ? nullptr : m_Inner->ReallocateAligned(block, size, alignment, file, line, extra);
  }
  void* ReallocateAlignedPlain(void* block, u32 size, u32 alignment) override {
    return Refusing() ? nullptr : m_Inner->ReallocateAlignedPlain(block, size, alignment);
  }
  void FreeAligned(void* block) override { m_Inner->FreeAligned(block); }
  void* AllocateTemp(u32 size, const char* file, s32 line, u32 extra) override {
    return Refusing() ? nullptr : m_Inner->AllocateTemp(size, file, line, extra);
  }
  void* AllocateTempPlain(u32 size) override { return Refusing() ? nullptr : m_Inner->AllocateTempPlain(size); }
  void FreeTemp(void* block) override { m_Inner->FreeTemp(block); }
  bool VerifyBackEnd() override { return m_Inner->VerifyBackEnd(); }
  void OnShutdown() override { m_Inner->OnShutdown(); }
  void ClearStatusFlag() override { m_Inner->ClearStatusFlag(); }
  u8 GetStatusFlag() override { return m_Inner->GetStatusFlag(); }
  u64 GetUsedBytes() override { return m_Inner->GetUsedBytes(); }
  u64 GetPeakBytes() override { return m_Inner->GetPeakBytes(); }
  u64 GetTotalPhysicalMemory() override { return m_Inner->GetTotalPhysicalMemory(); }
  u64 GetAvailablePhysicalMemory() override { return m_Inner->GetAvailablePhysicalMemory(); }
  u32 GetLargestFreeBlock(u32 a, u32 b) override { return m_Inner->GetLargestFreeBlock(a, b); }
  void Lock() override { m_Inner->Lock(); }
  void Unlock() override { m_Inner->Unlock(); }

 private:
  bool Refusing() {
    if (!m_Refuse) return false;
    if (m_Granted) {
      --m_Granted;
      return false;
    }
    ++m_Refused;
    return true;
  }
  mem::AllocatorInterface* m_Inner;
  bool m_Refuse = false;
  u32 m_LastSize = 0;
  u32 m_Granted = 0;
  u32 m_Refused = 0;
};

}  // namespace memtest
