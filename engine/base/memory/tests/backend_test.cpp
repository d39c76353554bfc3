#include <gtest/gtest.h>

#include <memory>

#include "engine/base/memory/backend.h"

namespace {

TEST(BackEnd, UnknownKindIsRefused) { EXPECT_EQ(mem::CreateBackEndAllocator(8, 0), nullptr); }

TEST(BackEnd, AccountingReturnsToStartAndKeepsPeak) {
  std::unique_ptr<mem::BackEndAllocator> b(mem::CreateBackEndAllocator(mem::ALLOCATOR_KIND_DLMALLOC, 0x11400000));
  ASSERT_NE(b, nullptr);
  const u64 start = b->GetCurrentBytes();
  void* a = b->Allocate(100, "file", 1);
  void* c = b->AllocateAligned(300, 64);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 64, 0u);
  const u64 high = b->GetCurrentBytes();
  EXPECT_GE(high, start + 400);
  b->Free(a);
  b->FreeAligned(c);
  EXPECT_EQ(b->GetCurrentBytes(), start);
  EXPECT_GE(b->GetPeakBytes(), high);
}

}  // namespace
