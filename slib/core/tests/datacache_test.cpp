/*
 * Checks how the cache of stream heads takes requests, loads, keeps and drops them, with a release
 * queue test and a cluster set test at the end. The fixture puts a file into the fake big files
 * and builds a wave record for the same key. A test hands that record, or a descriptor pointing to
 * it, to the cache, then reads back entry flags, counts and bytes in use. The file interface and
 * the link mutex are shared by the whole process, so they are put in place and taken away around
 * each fixture test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "keel/memory/ref32.h"
#include "slib/core/datacache.h"
#include "slib/data/sounddata.h"
#include "slib/data/sounddescriptor.h"

namespace {

using SLib::DataCache;
using SLib::DataCacheEntry;

// Streamed wave-file records whose files the fake big files hold: the data-file header, then
// the data bytes (byte i of the data is i & 0xFF), so that a head shows where it came from.
class DataCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    big::SetInterface(&files);
    SLib::CreateLinkMutex();
  }
  void TearDown() override {
    // The cache goes first, while the records it may have linked heads to, the link mutex and the
    // file interface still exist.
    cache.reset();
    records.clear();
    SLib::DestroyLinkMutex();
    big::SetInterface(nullptr);
  }
  SLib::WaveFileData& Record(u32 key, u32 dataSize, u16 channels = 2, bool streamed = true) {
    std::vector<u8> file(DataFileHeader::kSize + dataSize);
    for (u32 i = 0; i < dataSize; ++i) file[DataFileHeader::kSize + i] = static_cast<u8>(i);
    files.files[key] = file;
    // Held by pointer so that the returned reference stays valid when the vector grows; the budget
    // test keeps 110 of them.
    records.push_back(std::make_unique<SLib::WaveFileData>());
    SLib::WaveFileData& record = *records.back();
    record.key = key;
    record.data = new SLib::WaveData();
    record.data->fileKey = key;
    record.data->channels = channels;
    record.data->dataSize = dataSize;
    record.data->settings[2] = streamed ? SLib::WaveData::kStreamed : 0;
    return record;
  }
  DataCacheEntry Entry(u32 key) {
    DataCacheEntry entry;
    // A missing entry is reported but does not stop the test, and the caller then gets a default
    // entry.
    EXPECT_TRUE(cache->GetEntry(key, &entry));
    return entry;
  }

  FakeBigFiles files;
  std::unique_ptr<DataCache> cache = std::make_unique<DataCache>();
  std::vector<std::unique_ptr<SLib::WaveFileData>> records;
};

TEST_F(DataCacheTest, HeadsAreAtMostOneDecodeBufferPerChannelAndRequestsMakeOneEntry) {
  SLib::WaveFileData& small = Record(1, 10000);
  SLib::WaveFileData& large = Record(2, 100000);
  EXPECT_EQ(10000u, cache->HeadSize(*small.data));
  // Two channels get 38416 bytes, 19208 for each. The small wave is shorter than that, so its head
  // is the whole wave.
  EXPECT_EQ(38416u, cache->HeadSize(*large.data));
  cache->RequestPrefetch(&large);
  cache->RequestPrefetch(&large);
  EXPECT_EQ(1u, cache->EntryCount());
  // A request only queues the head: the entry exists and waits, but does not count as prefetched.
  EXPECT_EQ(1u, cache->Waiting());
  EXPECT_EQ(0u, cache->IsPrefetched(&large));
  // A wave held in memory has no head to cache.
  SLib::WaveFileData& memory = Record(3, 5000, 1, false);
  cache->RequestPrefetch(&memory);
  EXPECT_EQ(1u, cache->EntryCount());
}

TEST_F(DataCacheTest, PrefetchKeepsItsHeadsAgainstAnUnforcedUnprefetchAndTheHeadIsRead) {
  SLib::WaveFileData& record = Record(5, 100000);
  SLib::SoundDescriptor descriptor;
  descriptor.key = 0x50;
  descriptor.mu_FileCount = 1;
  descriptor.Resolve();
  descriptor.mp_Files[0] = Keel::ToRef32(&record);
  cache->MarkPending(0x50);
  cache->Prefetch(&descriptor);
  EXPECT_EQ(1u, cache->IsPrefetched(&descriptor));
  EXPECT_EQ(38416u, cache->Used());
  cache->Unprefetch(&descriptor, false);
  EXPECT_EQ(1u, cache->EntryCount());
  // The linked head serves reads without the file.
  files.files.erase(5);
  u8 bytes[4] = {};
  EXPECT_EQ(4u, SLib::ReadCached(*record.data, bytes, 300, 4));
  // 300 is 0x12C, so its byte is 0x2C. The next read starts at 38416, one past the last cached
  // byte, and gets nothing.
  EXPECT_EQ(static_cast<u8>(300 & 0xFF), bytes[0]);
  EXPECT_EQ(0u, SLib::ReadCached(*record.data, bytes, 38416, 4));
  EXPECT_TRUE(record.data->HasCachedHead());
  cache->Unprefetch(&descriptor, true);
  EXPECT_EQ(0u, cache->EntryCount());
  EXPECT_EQ(0u, cache->Used());
  EXPECT_FALSE(cache->IsPending(0x50));
  EXPECT_FALSE(record.data->HasCachedHead());
}

TEST_F(DataCacheTest, TheBudgetFailsTheHeadThatDoesNotFitAndASmallerBudgetThanInUseIsIgnored) {
  std::vector<SLib::WaveFileData*> waves;
  for (u32 i = 0; i < 110; ++i) waves.push_back(&Record(0x100 + i, 100000));
  for (SLib::WaveFileData* wave : waves) cache->Prefetch(wave);
  // 109 heads take 4187344 bytes of the default 4194304, and the 6960 left cannot hold another
  // 38416.
  for (u32 i = 0; i < 109; ++i) EXPECT_EQ(1u, cache->IsPrefetched(waves[i])) << i;
  const DataCacheEntry last = Entry(0x100 + 109);
  // The head that did not fit keeps its entry, marked as finished and failed.
  EXPECT_EQ(DataCacheEntry::kKept | DataCacheEntry::kFinished | DataCacheEntry::kFailed, last.flags);
  EXPECT_EQ(109u * 38416u, cache->Used());
  // 1000 is less than the bytes in use, so the old budget stays.
  cache->SetBudget(1000);
  EXPECT_EQ(DataCache::kDefaultBudget, cache->Budget());
  cache->SetBudget(0x500000);
  EXPECT_EQ(0x500000u, cache->Budget());
}

TEST_F(DataCacheTest, AFileThatDoesNotOpenFailsItsHeadAndGivesItsBytesBack) {
  SLib::WaveFileData& record = Record(9, 4000);
  files.files.erase(9);
  cache->Prefetch(&record);
  EXPECT_EQ(0u, cache->IsPrefetched(&record));
  EXPECT_EQ(0u, cache->Used());
}

TEST_F(DataCacheTest, ReleaseQueueDeletesAnObjectOnceItCanGo) {
  struct Held final : SLib::Releasable {
    explicit Held(std::atomic<u32>& deleted) : gone(deleted) {}
    ~Held() override { ++gone; }
    u32 CanDelete() override { return ready; }
    // Refers to a counter outside the object, so the count can still be read after the delete.
    std::atomic<u32>& gone;
    u32 ready = 0;
  };
  std::atomic<u32> deleted{0};
  SLib::ReleaseQueue queue;
  auto* now = new Held(deleted);
  now->ready = 1;
  queue.DeferRelease(now);
  EXPECT_EQ(1u, deleted.load());
  auto* later = new Held(deleted);
  queue.DeferRelease(later);
  // Deferring the same object twice must queue it once, or it would be deleted twice.
  queue.DeferRelease(later);
  EXPECT_EQ(1u, queue.Count());
  queue.ProcessReleases();
  EXPECT_EQ(1u, deleted.load());
  later->ready = 1;
  queue.ProcessReleases();
  EXPECT_EQ(2u, deleted.load());
  // This one never becomes ready: draining deletes it although CanDelete still answers 0.
  queue.DeferRelease(new Held(deleted));
  queue.DrainReleases();
  EXPECT_EQ(3u, deleted.load());
}

TEST(ClusterSet, TheProportionIsLimitedTo100Percent) {
  SLib::ClusterSet set;
  set.Configure(1, 2, 3, 150, 1.25f);
  EXPECT_FLOAT_EQ(1.0f, set.angleProportion);
  set.Configure(1, 2, 3, 75, 1.25f);
  EXPECT_FLOAT_EQ(0.75f, set.angleProportion);
}

}  // namespace
