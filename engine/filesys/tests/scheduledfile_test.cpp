/*
 * Checks that ScheduledFile turns a read into one posted disk request and then waits for that
 * request's id. The recording scheduler moves no data and just keeps what it was given, so the
 * tests look at counts, positions and request fields, not at the buffer. The last test covers the
 * hash table of pending requests on its own.
 */
#include "engine/filesys/scheduledfile.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/filesys/diskrequest.h"

namespace {

// Records what is posted and answers Wait as told.
class RecordingFileScheduler : public DiskSchedulerInterface {
 public:
  void Post(const DiskRequest& request, u32 id) override {
    posted.push_back(request);
    ids.push_back(id);
  }
  u32 GetState(u32) override { return kRequestComplete; }
  bool Wait(u32 id) override {
    waited.push_back(id);
    // Clearing succeed makes a wait report failure, which stands in for a failed disk read.
    return succeed;
  }
  bool Cancel(u32) override { return false; }

  std::vector<DiskRequest> posted;
  std::vector<u32> ids;
  std::vector<u32> waited;
  bool succeed = true;
};

TEST(ScheduledFile, PostsOneRequestPerReadAndWaitsForIt) {
  RecordingFileScheduler scheduler;
  ScheduledFile file(&scheduler, 7, 0x1000, 100);
  char out[200];
  EXPECT_TRUE(file.Seek(40));
  EXPECT_EQ(file.Read(out, 200), 60u) << "clamped to what is left";
  ASSERT_EQ(scheduler.posted.size(), 1u);
  const DiskRequest& r = scheduler.posted[0];
  EXPECT_DOUBLE_EQ(r.deadline, 0.02);
  EXPECT_EQ(r.file, 7u);
  // The request's offset is absolute: the entry's start 0x1000 plus the position 40.
  EXPECT_EQ(r.offset, 0x1000u + 40);
  EXPECT_EQ(r.size, 60u);
  EXPECT_EQ(r.priority, 100u);
  EXPECT_EQ(r.destination, out);
  // Comparing the two lists proves that the posted id was the one waited for, whatever its value.
  EXPECT_EQ(scheduler.waited, scheduler.ids);
  EXPECT_TRUE(file.IsEof());
  EXPECT_EQ(file.Read(out, 5), 0u);
  EXPECT_EQ(scheduler.posted.size(), 1u) << "nothing left: nothing posted";
  // Moves clamp to the size; a null destination only moves.
  EXPECT_TRUE(file.SkipBy(-500));
  EXPECT_EQ(file.Tell(), 0u);
  EXPECT_EQ(file.Read(nullptr, 30), 30u);
  EXPECT_EQ(file.Tell(), 30u);
  EXPECT_TRUE(file.Seek(1000));
  EXPECT_EQ(file.Tell(), 100u);
  EXPECT_EQ(scheduler.posted.size(), 1u);
}

TEST(ScheduledFile, FailedRequestReadsNothing) {
  RecordingFileScheduler scheduler;
  scheduler.succeed = false;
  ScheduledFile file(&scheduler, 1, 0, 10);
  char out[10];
  EXPECT_EQ(file.Read(out, 10), 0u);
  // The position stays put after a failure, so the same range can be read again.
  EXPECT_EQ(file.Tell(), 0u);
  EXPECT_EQ(scheduler.waited.size(), 1u);
}

// The scheduler's pending table keeps 8-byte-aligned records under ids.
TEST(ScheduledFile, PendingRequestTable) {
  OpenHashTable<PendingRequestEntry> table;
  ASSERT_TRUE(table.Init_8(2, 0));
  PendingRequestEntry entry{};
  entry.request.deadline = 1.5;
  for (u32 id = 1; id <= 3; ++id) {
    entry.key = id;
    entry.request.id = id;
    // Growth comes before the insert, so a free slot is there when the entry goes in.
    ASSERT_TRUE(table.GrowIfNeeded());
    EXPECT_EQ(table.Insert(entry), OpenHashTable<PendingRequestEntry>::kAdded);
  }
  EXPECT_EQ(table.SlotCount(), 4u) << "three keys fit four slots";
  EXPECT_TRUE(table.NeedsGrow());
  // Growing from four to eight slots must carry the entries over; the lookup of id 2 below checks
  // that its request survived.
  ASSERT_TRUE(table.GrowIfNeeded());
  EXPECT_EQ(table.SlotCount(), 8u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&table.At(0)) % 8, 0u);
  const s32 slot = table.FindIndex(2);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(table.At(static_cast<u32>(slot)).request.id, 2u);
  EXPECT_DOUBLE_EQ(table.At(static_cast<u32>(slot)).request.deadline, 1.5);
}

}  // namespace
