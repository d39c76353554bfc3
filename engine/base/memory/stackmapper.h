// Maps call stacks to numbers and writes them to a text report.
#pragma once

#include <array>
#include <cstdlib>
#include <functional>
#include <map>

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/memory/cheapobject.h"
#include "keel/core/types.h"

namespace trace {

// Standard-container allocator over the plain run-time heap, so the mapper never uses the engine allocator.
template <class T>
struct CHeapAllocator {
  using value_type = T;
  CHeapAllocator() = default;
  template <class U>
  CHeapAllocator(const CHeapAllocator<U>&) {}
  T* allocate(std::size_t n) {
    T* p = static_cast<T*>(mem::crt::Malloc(static_cast<u32>(n * sizeof(T))));
    if (!p) std::abort();  // containers cannot report failure; this mapper records nothing in practice
    return p;
  }
  void deallocate(T* p, std::size_t) { mem::crt::Free(p); }
  template <class U>
  bool operator==(const CHeapAllocator<U>&) const {
    return true;
  }
};

class StackMapperInterface : public com::Interface {
 public:
  static constexpr u32 kStackDepth = 10;
  using CallStack = std::array<void*, kStackDepth>;

  // The stack's number, or -1 when it is not recorded.
  virtual s32 MapStack(const CallStack& stack) = 0;
  // 1 when the report was written, 0 when the file could not be opened.
  virtual u32 WriteReport(const char* path) = 0;
};

class StackMapper final : public StackMapperInterface, public mem::CHeapObject {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  StackMapper() = default;
  ~StackMapper() override = default;

  u32 GetInterfaceVersion() const override { return 3; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  s32 MapStack(const CallStack& stack) override;
  u32 WriteReport(const char* path) override;

 private:
  using Map = std::map<CallStack, s32, std::less<CallStack>, CHeapAllocator<std::pair<const CallStack, s32>>>;
  Map m_Stacks;
};

}  // namespace trace
