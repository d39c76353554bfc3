/*
 * Checks how the engine keeps track of live sound objects, from creation to deletion. A new object
 * enters a table of fixed size chosen by its kind, where updates sort it by priority and start or
 * release it. Release takes it out of the table and puts it on a released list, and a flush or
 * update deletes it once it has drained. Handles and the polyphony counter are tested beside this
 * path. The counts of made and deleted sounds are static and run on across tests, so each test
 * compares with a value it read beforehand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "slib/core/settings.h"
#include "slib/objects/tests/testsound.h"

namespace {

using slibtest::FakeObject;
using slibtest::SoundObjects;
using slibtest::TestData;
using slibtest::TestSound;
using SLib::EngineBase;
using SLib::SoundObject;

TEST_F(SoundObjects, TablesBoundEachKindAndAFullTableCreatesNothing) {
  // Kind 7 goes to the table of 128 and kind 3 to the table of 512, so filling one leaves the
  // other its room and both together hold 640.
  TestData container(7), other(3);
  for (u32 i = 0; i < 128; ++i) ASSERT_NE(nullptr, Create(container)) << i;
  const u32 made = TestSound::s_Made;
  EXPECT_EQ(nullptr, Create(container)) << "the 129th container";
  EXPECT_EQ(made, TestSound::s_Made) << "nothing was constructed for it";
  EXPECT_EQ(128u, engine->GetTable(128).Count());
  for (u32 i = 0; i < 512; ++i) ASSERT_NE(nullptr, Create(other)) << "the 512-table had room: " << i;
  EXPECT_EQ(nullptr, Create(other));
  // Exactly 512 more were made, so the refused 513th was not constructed either.
  EXPECT_EQ(made + 512, TestSound::s_Made);
  EXPECT_EQ(640u, engine->GetLiveObjectCount());
  // Mixes and micro configurations have tables of their own.
  TestData mix(5), micro(6);
  EXPECT_NE(nullptr, Create(mix));
  EXPECT_NE(nullptr, Create(micro));
  // Tables are asked for by their capacity: mixes land in the one of 64, micro configurations in
  // the one of 32.
  EXPECT_EQ(1u, engine->GetTable(64).Count());
  EXPECT_EQ(1u, engine->GetTable(32).Count());
}

TEST_F(SoundObjects, InsertionAsksForASortThatAppliesPendingPrioritiesHighestFirst) {
  TestData data;
  // Dropping any earlier request makes sure that the flag seen below comes from the insertion.
  SLib::ClearTableSortRequest();
  TestSound* low = Create(data, 0, 10);
  EXPECT_TRUE(SLib::IsTableSortRequested());
  TestSound* a = Create(data, 0, 20);
  TestSound* b = Create(data, 0, 20);
  TestSound* raised = Create(data, 0, 5);
  raised->SetPendingPriority(30);
  EXPECT_EQ(5, raised->priority) << "applied by the sort only";
  engine->Update(1);
  EXPECT_FALSE(SLib::IsTableSortRequested());
  EXPECT_EQ(30, raised->priority);
  // -1 stands for no pending priority; the sort resets it once the value is applied.
  EXPECT_EQ(-1, raised->pendingPriority);
  const SLib::InstanceTable& table = engine->GetTable(512);
  ASSERT_EQ(4u, table.Count());
  EXPECT_EQ(raised, table.Item(0));
  // The allocator decides which of the two lies higher, so the test has to work it out. Comparing
  // integers avoids ordering pointers to unrelated objects, for which C++ gives no fixed result.
  SoundObject* higher = reinterpret_cast<uintptr_t>(a) > reinterpret_cast<uintptr_t>(b) ? a : b;
  EXPECT_EQ(higher, table.Item(1)) << "equal priorities: the higher address first";
  EXPECT_EQ(higher == a ? b : a, table.Item(2));
  EXPECT_EQ(low, table.Item(3));
}

TEST_F(SoundObjects, HandlesCarryTheSlotsStampAndGoStaleOnRelease) {
  TestData data;
  TestSound* object = Create(data);
  // A handle holds the slot number in bits 0-8 and the slot's stamp from bit 12 up. The stamp
  // moves on with each assignment, so an old handle to a slot in use again no longer matches.
  const u32 first = SLib::AssignHandle(object);
  ASSERT_NE(0u, first);
  EXPECT_EQ(0u, first & 0xE00u) << "bits 9-11 stay zero";
  EXPECT_EQ(2u, object->handleState);
  EXPECT_EQ(object, SLib::InstanceFromHandle(first));
  // ReleaseHandle answers with the number of the slot it freed.
  EXPECT_EQ(first & 0x1FFu, SLib::ReleaseHandle(object));
  EXPECT_EQ(0u, object->GetHandle());
  EXPECT_EQ(nullptr, SLib::InstanceFromHandle(first));
  const u32 second = SLib::AssignHandle(object);
  EXPECT_EQ(first & 0x1FFu, second & 0x1FFu) << "the same slot is free again";
  EXPECT_EQ((first >> 12) + 1, second >> 12) << "with the next stamp";
  EXPECT_EQ(nullptr, SLib::InstanceFromHandle(first));

  // A null object takes no slot and moves no stamp.
  EXPECT_EQ(0u, SLib::AssignHandle(nullptr));
  SLib::ReleaseHandle(object);
  // Only one step past the second stamp, which shows that the null call in between used none up.
  EXPECT_EQ((second >> 12) + 1, SLib::AssignHandle(object) >> 12);

  // Release frees the handle along with the object.
  const u32 live = object->GetHandle();
  object->Release();
  EXPECT_EQ(nullptr, SLib::InstanceFromHandle(live));
  // Slot 0 with stamps 0, 1 and 0xFFFFF, and a value with all bits set; the last stamp is one that
  // assignment skips.
  for (u32 never : {0u, 0xFFFFFFFFu, 0x1000u, 0xFFFFF000u}) EXPECT_EQ(nullptr, SLib::InstanceFromHandle(never)) << never;
}

TEST_F(SoundObjects, StampsRunUpTo0xFFFFEThenZeroAndAStampZeroHandleIsValid) {
  TestData data;
  TestSound* object = Create(data);
  u32 handle = SLib::AssignHandle(object);
  const u32 slot = handle & 0x1FFu;
  // Bring the slot's stamp to 0xFFFFE.
  while ((handle >> 12) != 0xFFFFEu) {
    // Stamps can only be moved by assigning, one at a time, so this takes about a million rounds.
    // The slot must stay the same throughout, since the stamp belongs to the slot.
    SLib::ReleaseHandle(object);
    handle = SLib::AssignHandle(object);
    ASSERT_EQ(slot, handle & 0x1FFu);
  }
  // 0xFFFFE is followed by 0 and not by 0xFFFFF, so this handle is the bare slot number and the
  // next one carries stamp 1.
  SLib::ReleaseHandle(object);
  handle = SLib::AssignHandle(object);
  EXPECT_EQ(slot, handle) << "stamp 0: the handle is the slot number";
  EXPECT_EQ(object, SLib::InstanceFromHandle(handle));
  SLib::ReleaseHandle(object);
  EXPECT_EQ(1u, SLib::AssignHandle(object) >> 12);
}

TEST_F(SoundObjects, CreationFlagsAndGlobalPauseReasons) {
  TestData data;
  TestSound* deferred = Create(data, EngineBase::kCreateDeferred);
  EXPECT_EQ(SoundObject::kStateCreated, deferred->state);
  EXPECT_EQ(SoundObject::kRequestPlay, deferred->request);
  TestSound* now = Create(data, EngineBase::kCreateLooped | EngineBase::kCreateKeepWhenStopped |
                                    EngineBase::kCreateRandomStart | EngineBase::kCreateMusic);
  EXPECT_EQ(SoundObject::kStatePlaying, now->state);
  EXPECT_EQ(1, now->loop);
  // The release-when-stopped flag is in the mask to prove it absent, as this object was created to
  // be kept.
  EXPECT_EQ(SoundObject::kFlagRandomStart | SoundObject::kFlagMusic,
            now->flags & (SoundObject::kFlagRandomStart | SoundObject::kFlagMusic | SoundObject::kFlagReleaseWhenStopped));
  engine->Update(1);
  EXPECT_EQ(SoundObject::kStatePlaying, deferred->state) << "the next table update starts it";

  // 0x22 is two reasons at once, 0x20 and 0x2. They are told apart below, where an owner on the
  // focus object drops 0x2 and keeps 0x20.
  engine->SetPauseReasons(0x22);
  TestSound* paused = Create(data);
  EXPECT_EQ(0x22u, paused->pauseMask);
  EXPECT_EQ(0x22u, paused->pausedWith);
  EXPECT_EQ(SoundObject::kStateCreated, paused->state) << "a paused object waits";
  TestSound* exempt = Create(data, EngineBase::kCreateNoGlobalPause);
  EXPECT_EQ(0u, exempt->pauseMask);
  EXPECT_EQ(SoundObject::kStatePlaying, exempt->state);

  // An owner sitting on the focus object drops the general pause; a world-level owner (no
  // object) does not.
  SLib::Host host;
  // Owner 7 sits on object 0, which becomes the focus object; any other owner has no object.
  host.ownerObject = [](void* owner) -> GameObject* { return owner == FakeObject(7) ? FakeObject(0) : nullptr; };
  SLib::SetHost(host);
  engine->SetFocusObject(FakeObject(0));
  EXPECT_EQ(0x20u, Create(data, 0, 128, FakeObject(7))->pauseMask);
  EXPECT_EQ(0x22u, Create(data, 0, 128, FakeObject(6))->pauseMask);
  // With 0x2 as the only reason left, the focused owner's sound has an empty mask and starts at
  // once.
  engine->SetPauseReasons(0x2);
  TestSound* focused = Create(data, 0, 128, FakeObject(7));
  EXPECT_EQ(0u, focused->pauseMask);
  EXPECT_EQ(SoundObject::kStatePlaying, focused->state);
  engine->SetPauseReasons(0);
  engine->SetFocusObject(nullptr);
}

TEST_F(SoundObjects, AFailedBindAnswersNullAndTheNextFlushDeletesTheObject) {
  TestData data;
  // Makes the object's Init fail. It has been constructed by then, so it goes to the released list
  // and is deleted by the flush, while the caller only sees null.
  data.initResult = 0;
  const u32 deleted = TestSound::s_Deleted;
  EXPECT_EQ(nullptr, Create(data));
  EXPECT_EQ(0u, engine->GetLiveObjectCount());
  EXPECT_EQ(1u, engine->GetReleasedCount());
  engine->FlushReleasedInstances(false);
  EXPECT_EQ(deleted + 1, TestSound::s_Deleted);
  EXPECT_EQ(0u, engine->GetReleasedCount());
}

TEST_F(SoundObjects, AReleasedObjectStaysUntilItDrains) {
  TestData data;
  TestSound* object = Create(data);
  object->drained = 0;
  object->Release();
  object->Release();  // once on the list
  const u32 deleted = TestSound::s_Deleted;
  engine->Update(1);
  // A released object still counts as valid while it waits on the list to drain.
  EXPECT_EQ(1u, engine->IsValidObject(object));
  EXPECT_EQ(1u, engine->GetReleasedCount());
  EXPECT_EQ(deleted, TestSound::s_Deleted);
  object->drained = 1;
  engine->Update(1);
  EXPECT_EQ(0u, engine->IsValidObject(object));
  EXPECT_EQ(0u, engine->GetReleasedCount());
  EXPECT_EQ(deleted + 1, TestSound::s_Deleted);
  EXPECT_EQ(0u, engine->IsValidObject(nullptr));
  EXPECT_EQ(0u, engine->IsValidObject(&data));
}

TEST_F(SoundObjects, ARepeatingFlushWaitsForADrainOnAnotherThread) {
  TestData data;
  TestSound* first = Create(data);
  TestSound* second = Create(data);
  first->drained = 0;
  second->drained = 0;
  first->Release();
  second->Release();
  // The two drains are 20 ms apart, so a single pass over the list is not enough. Setting drained
  // is the last thing the thread does with an object, because the flush may delete it right after.
  std::thread drainer([first, second] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first->drained = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    second->drained = 1;
  });
  engine->FlushReleasedInstances(true);
  drainer.join();
  EXPECT_EQ(0u, engine->GetReleasedCount());
  EXPECT_EQ(0u, engine->GetLiveObjectCount());
}

TEST_F(SoundObjects, UpdateReleasesIdleObjectsThatReleaseWhenStopped) {
  TestData data;
  TestSound* idle = Create(data);
  TestSound* kept = Create(data, EngineBase::kCreateKeepWhenStopped);
  TestSound* delayed = Create(data);
  delayed->SetStartDelay(1000.0f);
  // With no activity, an object is released by the next update unless it is to be kept or still
  // waits for its start.
  for (TestSound* object : {idle, kept, delayed}) object->activity = 0;
  engine->Update(1);
  EXPECT_EQ(0u, engine->IsValidObject(idle));
  EXPECT_EQ(1u, engine->IsValidObject(kept));
  EXPECT_EQ(1u, engine->IsValidObject(delayed)) << "a delayed start keeps the object";
  // The activity field is 0, yet the pending start delay makes the state read 1.
  EXPECT_EQ(1u, delayed->ActivityState());
  delayed->SetStartDelay(0.0f);
  EXPECT_EQ(SoundObject::kRequestPlay, delayed->request) << "a cancelled delay plays now";
}

TEST_F(SoundObjects, ReleaseAllEndsEveryObjectAndStopReleasesThem) {
  TestData data, container(7);
  u32 ended = 0;
  // The end callback gets the user pointer given at creation, here the counter, so each object
  // that ends adds one.
  auto end = [](SoundObject*, void* count) { ++*static_cast<u32*>(count); };
  engine->CreateInstance(&data, 0, 128, end, &ended, nullptr);
  engine->CreateInstance(&container, 0, 128, end, &ended, nullptr);
  engine->ReleaseAllInstances();
  EXPECT_EQ(2u, ended);
  EXPECT_EQ(0u, engine->GetLiveObjectCount());
  // Left alive on purpose, so that destroying the engine has something to delete.
  Create(data);
  const u32 deleted = TestSound::s_Deleted;
  SLib::DestroyEngine();
  EXPECT_EQ(deleted + 1, TestSound::s_Deleted) << "stopping the engine deletes what is left";
}

// Instances in a table of their own: priorities, channels and start times.
struct Voice {
  u16 priority;
  u32 channels;
  f32 started;
  u16 kind;
};

TEST(SoundPolyphony, APastTheLimitVoiceStealsTheLowestInstanceBelowItsPriority) {
  TestData instanceData(3), otherData(5);
  // The mix at priority 10 and the instance at 5 without channels are the lowest, yet neither may
  // be taken: one is of the wrong kind, the other has no channels to give. The two at 30 differ
  // only in their start.
  const Voice voices[] = {{50, 2, 0.0f, 3}, {30, 2, 2.0f, 3}, {30, 2, 1.0f, 3}, {10, 2, 0.0f, 5}, {5, 0, 0.0f, 3}};
  SLib::FixedInstanceTable<8> table;
  std::vector<std::unique_ptr<TestSound>> objects;
  for (const Voice& v : voices) {
    objects.push_back(std::make_unique<TestSound>());
    TestSound& object = *objects.back();
    object.data = v.kind == 3 ? &instanceData : &otherData;
    object.priority = v.priority;
    object.channelsInUse = v.channels;
    object.startedAt = v.started;
    object.state = SoundObject::kStatePlaying;
    table.Append(&object);
  }
  SLib::ClearTableSortRequest();
  SLib::PolyphonyCounter counter;
  EXPECT_EQ(96, counter.Limit());
  EXPECT_TRUE(counter.Add(96, 0, table)) << "up to the limit nothing is stolen";
  // 96 + 2 is two over the limit, so one victim with two channels is enough. Both at 30 are
  // lowest, and the one started at 1.0 goes before the one at 2.0.
  EXPECT_TRUE(counter.Add(2, 100, table));
  EXPECT_EQ(SoundObject::kStateStopped, objects[2]->state) << "priority 30, the older one";
  for (u32 i : {0u, 1u, 3u, 4u}) EXPECT_EQ(SoundObject::kStatePlaying, objects[i]->state) << i;
  // The stolen voice goes, and its channels with it.
  objects[2]->channelsInUse = 0;
  // Stealing only stops the victim. The count falls when its channels are subtracted, here from 98
  // back to 96, and the next 4 then need two victims.
  counter.Subtract(2);
  EXPECT_TRUE(counter.Add(4, 100, table)) << "two victims for four channels, each taken once";
  EXPECT_EQ(SoundObject::kStateStopped, objects[1]->state);
  EXPECT_EQ(SoundObject::kStateStopped, objects[0]->state);
  EXPECT_FALSE(counter.Add(2, 30, table)) << "the lowest left, priority 30, is not below 30";
  objects[0]->channelsInUse = objects[1]->channelsInUse = 0;
  EXPECT_FALSE(counter.Add(2, 20, table)) << "no instance below priority 20 plays";
  EXPECT_EQ(SoundObject::kStatePlaying, objects[3]->state) << "a mix is never stolen";
  // Far below the new limit no victim is needed, so even priority 0 gets in.
  counter.SetLimit(1000);
  EXPECT_TRUE(counter.Add(2, 0, table));
}

TEST_F(SoundObjects, ThePolyphonyLimitComesFromTheSettings) {
  ASSERT_NE(nullptr, engine->GetPolyphony());
  EXPECT_EQ(96, engine->GetPolyphony()->Limit());
  SLib::GetSettings().polyphonyThreshold = 40;
  engine->SyncGlobalParameters();
  EXPECT_EQ(40, engine->GetPolyphony()->Limit());
  // The settings are global, so the default goes back for the tests that follow.
  SLib::GetSettings() = SLib::Settings{};
}

}  // namespace
