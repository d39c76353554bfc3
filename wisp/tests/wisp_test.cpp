/*
 * Creates the service through its class record's factory and checks its slot bookkeeping, its
 * start results and its player handling. The player system's state is process-wide: constructing
 * the service starts it and deleting the service stops it, so each test deletes its service before
 * the next one runs. Slots leave the free list when a player opens and return when it closes, and
 * the last test follows one slot through that round.
 */
#include <gtest/gtest.h>

#include <vector>

#include "wisp/api/system.h"
#include "wisp/core/moviewriter.h"
#include "wisp/runtime/fixedpool.h"
#include "wisp/wispimplementation.h"
#include "wisp/wisprenderhost.h"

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
  // Slot numbers run from 0 to 7, so 8 is the first index out of range and answers null.
  EXPECT_EQ(nullptr, wisp->Player(8));
  EXPECT_EQ(2, WispLogVerbosity);
  delete object;
}

TEST(WispService, StartsThePlayerSystemWithTheEngineHooksAndStopsIt) {
  // Holds only if earlier tests deleted their service; one left alive would fail here.
  ASSERT_FALSE(Wisp::System::IsInitialized());
  auto* wisp = static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.factory(nullptr));
  const auto& start = wisp->StartResults();
  EXPECT_EQ(start.pageHooks, Wisp::kResultOk);
  // Refused hooks do not stop the start: the initialize result below is still OK.
  for (Wisp::ResultCode answer : start.hooks) EXPECT_EQ(answer, Wisp::kResultHookNotSupported);
  EXPECT_EQ(start.memoryHooks, Wisp::kResultOk);
  EXPECT_EQ(start.platformObject, Wisp::kResultOk);
  EXPECT_EQ(start.initialize, Wisp::kResultOk);
  EXPECT_TRUE(Wisp::System::IsInitialized());
  EXPECT_EQ(Wisp::g_HostHooks.chunkSize, 0x10000u);

  // A pool set over the engine's chunks: its blocks are recognised by address and go back.
  Wisp::HeapOwner owner;
  {
    // The inner scope ends the pool set before the service is deleted, and both blocks are freed
    // inside it.
    Wisp::HandlePoolSet pools(&owner);
    owner.pools = &pools;
    void* small = Wisp::Heap::Allocate(40, 8, &owner, 0, 0);
    void* large = Wisp::Heap::Allocate(400, 8, &owner, 0, 0);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(Wisp::Heap::CheckPoolBlock(small, 48), small);
    // The 400-byte block is not a pool block, so even a check for one byte answers null.
    EXPECT_EQ(Wisp::Heap::CheckPoolBlock(large, 1), nullptr);
    Wisp::Heap::Free(small);
    Wisp::Heap::Free(large);
  }
  delete wisp;
  EXPECT_FALSE(Wisp::System::IsInitialized());
}

}  // namespace

namespace {

// Players take the first free slot with the host they draw through and give it back.
TEST(WispService, OpensPlayersInTheFirstFreeSlotWithTheirRenderHost) {
  auto* wisp = static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.factory(nullptr));
  Wisp::RenderHost host;
  Wisp::PlayerHandle* first = wisp->OpenPlayer(&host);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetRenderHost(), &host);
  Wisp::PlayerHandle* second = wisp->OpenPlayer(nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetRenderHost(), &Wisp::NullRenderHost::Instance());
  EXPECT_EQ(wisp->Player(0), first);
  EXPECT_EQ(wisp->Player(1), second);
  // Two of the eight slots are taken, which leaves six.
  EXPECT_EQ(wisp->FreeSlots().Count(), 6u);
  wisp->ClosePlayer(0);
  EXPECT_EQ(wisp->Player(0), nullptr);
  // The closed slot returns to the front of the list, ahead of slots 2 to 7, so the next open
  // takes slot 0 again.
  EXPECT_EQ(wisp->FreeSlots()[0], 0u);
  Wisp::PlayerHandle* again = wisp->OpenPlayer(&host);
  EXPECT_EQ(again, wisp->Player(0));
  delete wisp;  // closes the players before it stops the system
  EXPECT_FALSE(Wisp::System::IsInitialized());
}

}  // namespace
