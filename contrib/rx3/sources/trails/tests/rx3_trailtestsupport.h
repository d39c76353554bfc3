// Fakes for the trail tests: an allocator that logs the engine allocator's aligned blocks, a loading
// service that counts the uses of the objects it is told about and records requests, and curves
// made in code.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/memory/tests/refusingallocator.h"

namespace rx3trailtest {

// Logs AllocatorAlloc (positive size) and AllocatorFree (size 0) with the block, into a fixed log
// (the log itself must not allocate).
class LoggingAllocator final : public memtest::RefusingAllocator {
 public:
  struct Entry {
    void* block;
    u32 size;
  };
  static constexpr u32 kCapacity = 4096;

  void Clear() { m_Count = 0; }
  void* AllocateAligned(u32 size, u32 alignment, const char* file, s32 line, u32 extra) override {
    void* block = RefusingAllocator::AllocateAligned(size, alignment, file, line, extra);
    Add(block, size);
    return block;
  }
  void FreeAligned(void* block) override {
    if (block) Add(block, 0);
    RefusingAllocator::FreeAligned(block);
  }
  // Position of the entry freeing the block, or of the first allocation of that size; -1 when none.
  int FreeOf(const void* block) const {
    for (u32 i = 0; i < m_Count; ++i)
      if (m_Log[i].block == block && m_Log[i].size == 0) return static_cast<int>(i);
    return -1;
  }
  int AllocationOf(u32 size) const {
    for (u32 i = 0; i < m_Count; ++i)
      if (m_Log[i].size == size) return static_cast<int>(i);
    return -1;
  }

 private:
  void Add(void* block, u32 size) {
    if (m_Count < kCapacity) m_Log[m_Count++] = {block, size};
  }
  Entry m_Log[kCapacity] = {};
  u32 m_Count = 0;
};

// Counts uses of objects registered with it; Release answers true at the last use. Requests are recorded.
class CountingLoader final : public NullPreloader {
 public:
  struct Asked {
    u32 key;
    u32* output;
  };
  std::map<void*, s32> uses;
  std::vector<Asked> requests;

  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    requests.push_back({key, output});
    pending.push_back(output);
    return 0;
  }
  // Carries out the queued requests: each output receives no object.
  void Flush() override {
    for (u32* output : pending)
      if (output) *output = 0;
    pending.clear();
  }
  std::vector<u32*> pending;
  void AddRef(void* object) override {
    if (uses.count(object)) ++uses[object];
  }
  bool Release(void* object) override {
    auto it = uses.find(object);
    if (it == uses.end()) return true;
    return --it->second == 0;
  }
};

// Words of a trail file in either byte order.
struct TrailWriter {
  bool big = false;
  std::vector<u8> data;
  TrailWriter& U16(u32 v) {
    for (int i = 0; i < 2; ++i) data.push_back(static_cast<u8>(big ? v >> (8 * (1 - i)) : v >> (8 * i)));
    return *this;
  }
  TrailWriter& U32(u32 v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<u8>(big ? v >> (8 * (3 - i)) : v >> (8 * i)));
    return *this;
  }
  TrailWriter& F32(f32 f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  TrailWriter& Vec(f32 x, f32 y, f32 z) { return F32(x).F32(y).F32(z); }
};

// A curve with no keys from the engine allocator (so that mth::Curve::Free can free it).
inline mth::Curve* MakeCurve() {
  auto* curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 16));
  std::memset(curve, 0, sizeof(mth::Curve));
  curve->maxX = 1.0f;
  curve->maxY = 1.0f;
  return curve;
}

}  // namespace rx3trailtest
