/*
 * Checks that thin service objects pass their calls on to the code that does the work: the world
 * manager, the network message buffer and the sound objects. The world tests share the one
 * WorldManager, so they clear or restore the fields they touch. The network test writes a run of
 * values and reads it back in the same order. The sound test uses fakes whose answers depend on
 * their arguments, so a dropped or swapped argument shows in the result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/app/services/engineservices.h"
#include "engine/base/big/interface.h"
#include "engine/base/math/vector.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "engine/world/worldmanager.h"

namespace {

TEST(WorldLoading, SlotsReachTheWorldManagersLoads) {
  WorldManager& world = WorldManager::Get();
  loading::wogLoader loader;
  EXPECT_EQ(3u, loader.GetInterfaceVersion());
  world.listFlushRequest = 0;
  loader.RequestListFlush();
  EXPECT_EQ(1u, world.listFlushRequest);

  // An empty key list is refused by the world manager, after the loader's own settings.
  world.restartCount = 99;
  // Both fields are nonzero before this call (99 and 1), so the zeros below show that the loader
  // resets them even when the load is refused.
  EXPECT_FALSE(loader.Load(nullptr, 0));
  EXPECT_EQ(0u, world.restartCount);
  EXPECT_EQ(0u, world.listFlushRequest);

  // The manager outlives the test, so the state found here is put back before Cancel is checked
  // against it.
  const u32 savedState = world.loadState;
  world.loadState = 3;
  EXPECT_EQ(3u, loader.GetLoadState());
  world.loadState = savedState;
  loader.Cancel(false);  // no load runs: nothing happens
  EXPECT_EQ(savedState, loader.GetLoadState());

  world.requestKeys.Clear();
  world.requestKeys.Append(0xA1);
  world.requestKeys.Append(0xB2);
  EXPECT_EQ(2u, loader.GetWorldKeyCount());
  EXPECT_EQ(0xB2u, loader.GetWorldKey(1));
  EXPECT_EQ(big::NullKey, loader.GetWorldKey(2));  // beyond the list: the null key
  // The largest index guards against a bounds test that adds one: 0xFFFFFFFF + 1 wraps to 0 and
  // would pass as in range.
  EXPECT_EQ(big::NullKey, loader.GetWorldKey(0xFFFFFFFFu));
  world.requestKeys.Free();
}

TEST(WorldQuery, AnswersTheObjectList) {
  WorldManager& world = WorldManager::Get();
  world.ClearObjectLists();
  // The list keeps plain addresses, and these two are of locals. It must be cleared before the
  // test returns, or the shared manager would hold dangling pointers.
  int a = 0, b = 0;
  world.objects.Append(&a);
  world.objects.Append(&b);
  worldquery::objCounter query;
  EXPECT_EQ(1u, query.GetInterfaceVersion());
  EXPECT_EQ(2u, query.GetObjectCount());
  EXPECT_EQ(&b, query.GetObject(1));
  world.ClearObjectLists();
  EXPECT_EQ(0u, query.GetObjectCount());
}

TEST(GameNetPrivate, EachSlotMovesOneValueOfItsSize) {
  using Op = bool (gamenet::PrivateImplementation::*)(gamenet::Message*, void*);
  // The sizes add up to 59, which leaves room in the 64-byte buffer for the untouched byte checked
  // after the writes.
  const struct {
    Op op;
    u32 size;
  } slots[] = {
      {&gamenet::PrivateImplementation::SerializeVector4, 16}, {&gamenet::PrivateImplementation::SerializeVector3, 12},
      {&gamenet::PrivateImplementation::SerializeFloat, 4},    {&gamenet::PrivateImplementation::SerializeS32, 4},
      {&gamenet::PrivateImplementation::SerializeS16, 2},      {&gamenet::PrivateImplementation::SerializeS8, 1},
      {&gamenet::PrivateImplementation::SerializeU64, 8},      {&gamenet::PrivateImplementation::SerializeU32, 4},
      {&gamenet::PrivateImplementation::SerializeU16, 2},      {&gamenet::PrivateImplementation::SerializeU8, 1},
      {&gamenet::PrivateImplementation::SerializeBool32, 4},   {&gamenet::PrivateImplementation::SerializeBool, 1},
  };
  gamenet::PrivateImplementation net;
  u8 buffer[64];
  std::memset(buffer, 0xEE, sizeof(buffer));
  gamenet::Message write = {buffer, 0, sizeof(buffer), gamenet::kMessageWrite};
  u32 expected = 0;
  for (const auto& slot : slots) {
    u8 value[16];
    // The pattern depends on the size: a 4-byte value is 0x40 to 0x43, while for 16 the product
    // 256 wraps to 0, giving 0x00 to 0x0F. The bool slots get bytes other than 0 and 1 too, and
    // must carry them unchanged.
    for (u32 i = 0; i < 16; ++i) value[i] = static_cast<u8>(slot.size * 16 + i);
    ASSERT_TRUE((net.*slot.op)(&write, value));
    expected += slot.size;
    EXPECT_EQ(expected, write.position) << slot.size;
  }
  EXPECT_EQ(0xEE, buffer[expected]);  // nothing past the last value

  // Without the write flag the same calls read. The slots must run in the order they were written,
  // since each read starts where the one before it ended.
  gamenet::Message read = {buffer, 0, sizeof(buffer), 0};
  for (const auto& slot : slots) {
    // One byte more than the largest value, so that the guard byte after a 16-byte read is still
    // inside the array.
    u8 value[17];
    std::memset(value, 0x11, sizeof(value));
    ASSERT_TRUE((net.*slot.op)(&read, value));
    for (u32 i = 0; i < slot.size; ++i) EXPECT_EQ(static_cast<u8>(slot.size * 16 + i), value[i]);
    EXPECT_EQ(0x11, value[slot.size]);  // exactly the slot's size
  }
  EXPECT_EQ(expected, read.position);

  // A value that does not fit moves nothing.
  gamenet::Message full = {buffer, 60, sizeof(buffer), gamenet::kMessageWrite};
  u8 big[16] = {};
  EXPECT_FALSE(net.SerializeVector4(&full, big));
  EXPECT_EQ(60u, full.position);
  // Exactly four bytes are left, so this value still fits: 60 + 4 = 64. The next single byte does
  // not.
  EXPECT_TRUE(net.SerializeU32(&full, big));
  EXPECT_FALSE(net.SerializeU8(&full, big));
}

struct FakeLinker final : snd::LinkerOperations {
  void* Start(u32 entry) override {
    started = entry;
    // Only entry 3 yields an object; the service must turn that pointer into 1 and null into 0.
    return entry == 3 ? this : nullptr;
  }
  void Stop() override { ++stops; }
  u32 CurrentCount() const override { return current; }
  u32 NextCount() const override { return next; }
  void SetPosition(const mth::Vector3& p) override { position = p; }
  u32 started = 0, stops = 0, current = 0, next = 0;
  mth::Vector3 position{};
};

struct FakeArea final : snd::AreaOperations {
  // The bases 10 and 20 tell the two getters apart and the added channel shows it was passed on:
  // area 1 answers 11, bind 0 answers 20.
  s32 AreaGet(u32 channel) override { return 10 + static_cast<s32>(channel); }
  s32 BindGet(u32 channel) override { return 20 + static_cast<s32>(channel); }
  u32 TargetGet(u32, s32* targets) override {
    targets[0] = 5;
    return 1;
  }
  f32 ProgressionGet(u32) override { return 0.25f; }
  void BindApertureSet(u32 channel, u32 bindId, f32 value) override {
    // Channel 1 with bind 4 is the one pair this fake knows; a write to another pair is dropped,
    // and a read of one answers 0.
    if (channel == 1 && bindId == 4) aperture = value;
  }
  f32 BindApertureGet(u32 channel, u32 bindId) override { return channel == 1 && bindId == 4 ? aperture : 0.0f; }
  // Returns the height it was given, so the test can see that the point arrived; BindAtPoint does
  // the same with the tolerance.
  s32 FloorAreaBelow(u32, const mth::Vector3& p) override { return static_cast<s32>(p.y); }
  s32 BindAtPoint(u32, const mth::Vector3&, f32 tolerance) override { return static_cast<s32>(tolerance); }
  u32 GetBank(u32 channel) override { return 0xB00 + channel; }
  f32 aperture = 1.0f;
};

struct FakeBanks final : snd::BankListOperations {
  u32 GetBankCount() const override { return 2; }
  // The index is not checked here, so the null expected for bank 2 has to come from the service
  // comparing it with the count.
  void* GetBankAt(u32 index) const override { return const_cast<int*>(&banks[index]); }
  int banks[2] = {};
};

TEST(SoundServices, ForwardToTheSoundObjects) {
  snl::Implementation snl;
  FakeLinker linker;
  EXPECT_EQ(1u, snl.Start(&linker, 3));
  EXPECT_EQ(0u, snl.Start(&linker, 4));
  EXPECT_EQ(0u, snl.Stop(&linker));
  EXPECT_EQ(1u, linker.stops);
  EXPECT_EQ(0u, snl.GetStatus(&linker));
  linker.next = 1;
  // A waiting entry is enough to report 1, even while the current count is still 0.
  EXPECT_EQ(1u, snl.GetStatus(&linker));
  snl.SetPosition(&linker, {1, 2, 3});
  EXPECT_EQ(2.0f, linker.position.y);

  snf::Implementation snf;
  FakeArea area;
  EXPECT_EQ(11, snf.AreaGet(&area, 1));
  EXPECT_EQ(20, snf.BindGet(&area, 0));
  s32 targets[4] = {};
  EXPECT_EQ(1u, snf.TargetGet(&area, 0, targets));
  EXPECT_EQ(5, targets[0]);
  EXPECT_EQ(0.25f, snf.ProgressionGet(&area, 0));
  snf.BindApertureSet(&area, 1, 4, 0.5f);
  EXPECT_EQ(0.5f, area.aperture);
  snf.BindApertureSet(&area, 0, 4, 0.75f);  // no such bind: nothing
  EXPECT_EQ(0.5f, snf.BindApertureGet(&area, 1, 4));
  EXPECT_EQ(0.0f, snf.BindApertureGet(&area, 1, 5));
  EXPECT_EQ(0.0f, snf.BindApertureGet(nullptr, 1, 4));
  EXPECT_EQ(7, snf.FloorAreaBelow(&area, 0, {0, 7, 0}));
  EXPECT_EQ(2, snf.BindAtPoint(&area, 0, {}, 2.0f));
  u32 bank = 0;
  // The bank is written through the first argument, and that same pointer is returned.
  EXPECT_EQ(&bank, snf.GetBank(&bank, &area, 1));
  EXPECT_EQ(0xB01u, bank);
  const f32 frequency = snf.OcclusionFrequencyGet();
  const s32 period = snf.OcclusionUpdatePeriodGet();
  snf.OcclusionFrequencySet(1234.9f);
  // The fraction is dropped, not rounded: 1234.9 becomes 1234. The next two settings show the
  // limits, 10 being raised to 50 and 1e9 lowered to 20000.
  EXPECT_EQ(1234.0f, snf.OcclusionFrequencyGet());
  snf.OcclusionFrequencySet(10.0f);
  EXPECT_EQ(50.0f, snf.OcclusionFrequencyGet());
  snf.OcclusionFrequencySet(1e9f);
  EXPECT_EQ(20000.0f, snf.OcclusionFrequencyGet());
  snf.OcclusionUpdatePeriodSet(12);
  EXPECT_EQ(12, snf.OcclusionUpdatePeriodGet());
  // Puts back the frequency and period read before the changes.
  snf.OcclusionFrequencySet(frequency);
  snf.OcclusionUpdatePeriodSet(period);

  snk::Implementation snk;
  FakeBanks banks;
  EXPECT_EQ(2u, snk.GetBankCount(&banks));
  EXPECT_EQ(&banks.banks[1], snk.GetBank(&banks, 1));
  EXPECT_EQ(nullptr, snk.GetBank(&banks, 2));
}

}  // namespace
