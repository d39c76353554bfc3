/*
 * Covers the cache that keeps the heads of streamed wave files in memory, the stream voices that
 * start from them, and the set that re-clusters sounds when their micro moves. A record's file
 * goes into a served map and its header is loaded from there before the record is registered.
 * Prefetch requests then wait in the cache until an engine update passes one on to the streaming
 * thread. Tests therefore either poll for the result or use the calls that return with the head
 * already loaded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "keel/memory/ref32.h"
#include "slib/core/datacache.h"
#include "slib/data/tests/wavefiles.h"
#include "slib/mix/mixstate.h"
#include "slib/objects/tests/voicefixture.h"
#include "slib/objects/xaudio2voice.h"
#include "tools/pack/wavewriter.h"

namespace {

// Streamed stereo 16-bit PCM waves in the big files, registered with the engine as wave-file
// records: byte i of the data is i & 0xFF.
class CachedStreams : public slibtest::SourceVoices {
 protected:
  static constexpr u32 kFirstKey = 0x00500040;

  void SetUp() override {
    SourceVoices::SetUp();
    engine->ReadSettings();
  }
  void TearDown() override {
    // Unregistering needs the engine, so it comes first. The records and waves are deleted after
    // the base teardown, because voices made from them can live until then.
    for (slibtest::TestData* record : records) engine->UnregisterResource(record);
    SourceVoices::TearDown();
    for (slibtest::TestData* record : records) delete record;
    for (SLib::WaveData* wave : waves) delete wave;
  }
  slibtest::TestData* Record(u32 key, u32 dataBytes) {
    pack::WaveFileDesc desc;
    desc.sampleRate = 48000;
    desc.channels = 2;
    desc.settingsVersion = 0;
    desc.settingsFlags = 1;  // streamed
    desc.data.resize(dataBytes);
    for (u32 i = 0; i < dataBytes; ++i) desc.data[i] = static_cast<u8>(i);
    // The file must be in the map before Load is called, which finds it by the same key.
    files.files[key] = pack::WriteWaveFile(desc);
    auto* wave = new SLib::WaveData();
    EXPECT_TRUE(wave->Load(key));
    waves.push_back(wave);
    auto* record = new slibtest::TestData(10);
    record->key = key;
    record->data = wave;
    records.push_back(record);
    engine->RegisterResource(record);
    return record;
  }
  SLib::DataCache& Cache() { return *engine->GetDataCache(); }
  // Engine updates (the cache's frame step) until the head of the record is finished.
  bool AwaitHead(slibtest::TestData* record) {
    // At most 2000 rounds of at least 1 ms each, so a load that does not finish fails the test
    // after some seconds instead of hanging it.
    for (int i = 0; i < 2000; ++i) {
      engine->Update(0);
      SLib::DataCacheEntry entry;
      if (Cache().GetEntry(record->key, &entry) && (entry.flags & SLib::DataCacheEntry::kFinished)) return true;
      // Waking the streaming thread saves sitting out its own wait in every round.
      engine->WakeStreaming();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  WaveFiles files;
  ServedWaveFiles served{files};
  std::vector<slibtest::TestData*> records;
  std::vector<SLib::WaveData*> waves;
};

TEST_F(CachedStreams, BackgroundHeadsLoadOnTheStreamingThreadHighestPriorityFirst) {
  slibtest::TestData* low = Record(kFirstKey, 100000);
  slibtest::TestData* high = Record(kFirstKey + 1, 10000);
  low->dataPriority = 10;
  high->dataPriority = 200;
  Cache().RequestPrefetch(low);
  Cache().RequestPrefetch(high);
  EXPECT_EQ(2u, Cache().Waiting());
  // The low record was requested first, so an entry for the high one after a single update means
  // that priority decides and not the order of requests.
  engine->Update(0);
  SLib::DataCacheEntry entry;
  ASSERT_TRUE(Cache().GetEntry(high->key, &entry));
  EXPECT_EQ(10000u, entry.size) << "the higher priority loads first";
  ASSERT_TRUE(AwaitHead(high));
  ASSERT_TRUE(AwaitHead(low));
  EXPECT_EQ(1u, Cache().IsPrefetched(low));
  // The 10000-byte file is held whole, but only the first 38416 bytes of the 100000-byte file are
  // kept.
  EXPECT_EQ(10000u + 38416u, engine->GetMemoryFigure(2));
  EXPECT_EQ(0u, Cache().Waiting());
  u8 bytes[2] = {};
  // Offset 38414 plus 2 bytes ends exactly at the head's 38416 bytes, the last place the head can
  // serve. The byte there is 38414 & 0xFF = 14.
  EXPECT_EQ(2u, SLib::ReadCached(*low->data, bytes, 38414, 2));
  EXPECT_EQ(static_cast<u8>(38414 & 0xFF), bytes[0]);
}

TEST_F(CachedStreams, DroppingAHeadWhileItLoadsWaitsForTheStreamingThread) {
  slibtest::TestData* record = Record(kFirstKey + 2, 100000);
  Cache().RequestPrefetch(record);
  // One update takes the request out of the queue and hands it over. Nothing waits for it here, so
  // the release below meets a load in flight.
  engine->Update(0);
  EXPECT_EQ(SLib::DataCache::kRequested, Cache().LoadState());
  // The streaming thread serves the load within its 20 ms wait; the release polls until then.
  Cache().ReleaseUnkept();
  EXPECT_EQ(SLib::DataCache::kIdle, Cache().LoadState());
  EXPECT_EQ(0u, Cache().EntryCount());
  EXPECT_EQ(0u, Cache().Used());
  EXPECT_EQ(0u, Cache().Waiting());
}

TEST_F(CachedStreams, AStreamVoiceStartsFromTheCachedHeadBeforeItsStreamAnswers) {
  slibtest::TestData* record = Record(kFirstKey + 3, 100000);
  // Unlike RequestPrefetch, this call returns with the head loaded, so the file can be erased at
  // once.
  Cache().Prefetch(record);
  ASSERT_EQ(1u, Cache().IsPrefetched(record));
  // The file is gone: only the head can give the first block.
  files.files.erase(record->key);
  auto* voice = static_cast<SLib::StreamVoice*>(
      engine->CreateInstance(record, SLib::EngineBase::kCreateDeferred, 128, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, voice);
  EXPECT_EQ(1, voice->queued.load()) << "the first block is decoded from the head at Init";
  engine->ReleaseInstance(voice);
  // The gate has to change before the flush, because a repeating flush returns only when the
  // released voice has drained.
  pxaudio2::control::SetPullGate(false);
  engine->FlushReleasedInstances(true);
  // Releasing the world's sounds keeps the kept head.
  engine->ReleaseWorldSounds();
  EXPECT_EQ(1u, Cache().EntryCount());
}

TEST_F(CachedStreams, ADescriptorMarksItsFlaggedFilesAndTheBatchResolvePrefetchesThem) {
  slibtest::TestData* record = Record(kFirstKey + 4, 5000);
  Cache().MarkPending(record->key);
  EXPECT_TRUE(Cache().IsPending(record->key));
  // Marking only notes the key. The resolve does the prefetch and clears the mark, and the head is
  // finished when it returns.
  engine->ResolvePendingResources();
  EXPECT_FALSE(Cache().IsPending(record->key));
  EXPECT_EQ(1u, Cache().IsPrefetched(record));
  SLib::DataCacheEntry entry;
  ASSERT_TRUE(Cache().GetEntry(record->key, &entry));
  EXPECT_EQ(SLib::DataCacheEntry::kKept | SLib::DataCacheEntry::kFinished, entry.flags);
}

// A cluster sound as the clustering set sees it: it counts its updates and re-cluster requests.
class CountingCluster final : public SLib::SoundObject, public SLib::ClusterMember {
 public:
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return 0; }
  SLib::WaveData* GetWaveData() override { return nullptr; }
  u32 GetActivity() override { return 0; }
  void Pause(u32) override {}
  void Resume() override {}
  u32 Init(SLib::EngineBase*, u32) override { return 1; }
  void Update(SLib::EngineBase*) override { ++tableUpdates; }
  void SetRecluster() override { ++reclusters; }
  void ClusterUpdate(SLib::EngineBase*) override { ++updates; }
  // Passes by the instance table and by the set are counted apart, so the test can tell which of
  // the two drove the cluster.
  u32 tableUpdates = 0;
  u32 updates = 0;
  u32 reclusters = 0;
};

TEST_F(CachedStreams, TheClusteringSetReclustersWhenItsMicroMovesMoreThanATenth) {
  SLib::ClusterSet set;
  set.micro = 0;
  auto* cluster = new CountingCluster();
  ASSERT_TRUE(set.Add(cluster));
  // A reference into the engine's mix state: writing to it moves the micro that the set reads in
  // its next step.
  SLib::MicroTransform& micro = engine->GetMixState()->Micro(0).current;
  micro.position[0] = 5.0f;
  set.FrameStep(engine, 0.016f);
  EXPECT_EQ(1u, cluster->reclusters);
  // Three shifts of 0.05 make a distance of about 0.087, still under a tenth.
  for (f32& axis : micro.position) axis += 0.05f;
  for (f32& axis : micro.rows[2]) axis += 0.05f;
  set.FrameStep(engine, 0.016f);
  EXPECT_EQ(1u, cluster->reclusters) << "0.05 on every axis is no move";
  micro.position[1] += 0.2f;
  set.FrameStep(engine, 0.016f);
  EXPECT_EQ(2u, cluster->reclusters);
  // One update for each of the three steps, whether or not the step asked for a re-cluster.
  EXPECT_EQ(3u, cluster->updates);
  EXPECT_EQ(micro.position, set.MicroPosition(engine));
  EXPECT_EQ(0u, cluster->tableUpdates);
  // A cluster asked to stop is left to its table; it leaves its slot when released.
  cluster->request = SLib::SoundObject::kRequestStop;
  set.FrameStep(engine, 0.016f);
  EXPECT_EQ(3u, cluster->updates);
  EXPECT_EQ(1, set.count);
  EXPECT_TRUE(set.Remove(cluster));
  EXPECT_FALSE(set.Remove(cluster));
  EXPECT_EQ(0, set.count);
  // The freed slot is the first one to be used again. The set does not own its members, so the
  // test deletes the cluster.
  EXPECT_EQ(0, set.firstFree);
  delete cluster;
}

}  // namespace
