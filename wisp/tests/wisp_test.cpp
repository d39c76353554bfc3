#include <gtest/gtest.h>

#include "wisp/wispimplementation.h"

namespace {

TEST(WispService, StartsWithEightEmptySlotsAllFree) {
  com::Interface* object = Wisp::Wisp_Implementation::s_ClassRecord.factory(nullptr);
  ASSERT_NE(nullptr, object);
  auto* wisp = static_cast<Wisp::Wisp_Implementation*>(object);
  EXPECT_EQ(6u, wisp->GetInterfaceVersion());
  EXPECT_STREQ("Wisp::Wisp_Implementation", wisp->GetClassRecord()->className);
  ASSERT_EQ(8u, wisp->FreeSlots().Count());
  EXPECT_EQ(8u, wisp->FreeSlots().Capacity());
  for (u32 slot = 0; slot < 8; ++slot) {
    EXPECT_EQ(slot, wisp->FreeSlots()[slot]);
    EXPECT_EQ(nullptr, wisp->Player(slot));
  }
  EXPECT_EQ(nullptr, wisp->Player(8));
  EXPECT_EQ(2, WispLogVerbosity);
  delete object;
}

}  // namespace
