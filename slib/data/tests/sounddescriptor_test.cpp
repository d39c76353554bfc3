/*
 * Checks how sound descriptors and their insert descriptions are read: versions, byte orders,
 * legacy conversions, limits, inheritance and use counts. Descriptor tests write a packed record
 * into an in-memory file service, request it through a queueing loading service and flush, which
 * runs the loader and whatever it requests in turn. Resolving pending resources and then updating
 * registered objects finishes the work, and checks on inherited values hold only after that
 * update. Uses are counted per object, so tests can see parents and curves given back. The insert
 * tests feed words straight to a description's reader without engine or files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"
#include "slib/core/datacache.h"
#include "slib/core/settings.h"
#include "slib/data/groupauxsend.h"
#include "slib/data/insertrecords.h"
#include "slib/data/recordfields.h"
#include "slib/data/sounddescriptor.h"
#include "slib/mix/mixstate.h"
#include "slib/objects/tests/testsound.h"
#include "tools/pack/soundwriter.h"
#include "tools/pack/wavewriter.h"

namespace {

using pack::DescriptorField;
using pack::DescriptorWord;
using pack::FloatWord;
using pack::RecordWord;
using SLib::SoundDescriptor;

// Descriptor and wave records by key.
class DescriptorFiles final : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32) override {
    auto it = files.find(key);
    // Indexing creates the entry on the first attempt, so opens.count(key) is 0 exactly when the
    // key was never asked for. Several tests rest on that.
    ++opens[key];
    *stream = it == files.end() ? nullptr : new MemoryStream(it->second.data(), static_cast<u32>(it->second.size()));
    return *stream != nullptr;
  }
  std::map<u32, std::vector<u8>> files;
  std::map<u32, u32> opens;  // attempts, found or not
};

// A loading service that queues requests and carries them out on Flush, including what the
// loaders request meanwhile; an object is loaded once per key and counted per use. Curves come
// from the test's table.
class QueuedLoading final : public UseCountingPreloader<NullPreloader> {
 public:
  // Holds the arguments of one request. The output is a raw address, or null, and must stay valid
  // until Flush writes it or Withdraw drops the entry.
  struct Pending {
    u32 key;
    u32* output;
    loa::Loader loader;
    u32 userValue;
  };
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 userValue, u32) override {
    // Key 0 is the empty reference: it is answered at once and never queued, so no loader sees it.
    if (!key) {
      if (output) *output = 0;
      return 0;
    }
    // The output stays untouched until Flush, so a loader cannot use what it has just requested.
    queue.push_back({key, output, loader, userValue});
    return 0;
  }
  void Flush() override {
    // Loaders append to the queue while this runs. The size is therefore read again each time
    // round, and requests made on the way are served in the same flush.
    for (size_t i = 0; i < queue.size(); ++i) {
      // A copy, because a push_back made by the loader may move the queue's storage and leave a
      // reference dangling.
      const Pending p = queue[i];
      void* object = nullptr;
      // A key that is already loaded gains one use and keeps its object, so a parent and its
      // children share one curve.
      if (auto found = objects.find(p.key); found != objects.end()) {
        object = found->second;
        AddRef(object);
      } else {
        // Curve requests are recognised by their loader and answered from the table, as the tests
        // store no curve files. The count check keeps the lookup from adding empty entries.
        if (p.loader == &LoadCurveReference) {
          object = curves.count(p.key) ? curves[p.key] : nullptr;
        } else {
          loa::RequestSlot slot{p.key, p.userValue, p.output, p.loader};
          object = p.loader(&slot);
        }
        // A failed load is not remembered, so a later request for the same key tries again.
        if (object) {
          objects[p.key] = object;
          uses[object] = 1;
        }
      }
      // Written after a failure too, so the requester sees a null object and not an old value.
      if (p.output) *p.output = Keel::ToRef32(object);
    }
    // Emptied only once everything is done: marks are positions in the queue, and dropping
    // finished entries earlier would shift them.
    queue.clear();
  }
  // The mark is the queue's length. A loader running inside Flush takes it after its own entry, so
  // withdrawing to it removes only what was asked for since.
  u32 RequestMark() override { return static_cast<u32>(queue.size()); }
  void Withdraw(u32 mark) override {
    // Cuts off the newest requests down to the mark; a mark at or beyond the end changes nothing.
    if (mark < queue.size()) queue.resize(mark);
  }
  // The base counts the use down. With the last one the key must be forgotten as well, or the next
  // request would hand out an object that has been released.
  bool Release(void* object) override {
    const bool last = UseCountingPreloader<NullPreloader>::Release(object);
    if (last)
      for (auto it = objects.begin(); it != objects.end(); ++it)
        if (it->second == object) {
          // The iterator is invalid after the erase, so the loop has to end here.
          objects.erase(it);
          break;
        }
    return last;
  }
  // Looks before indexing, so asking about an unknown object does not create a count for it.
  s32 UseCountOfObject(void* object) override { return uses.count(object) ? uses[object] : 0; }

  std::vector<Pending> queue;
  std::map<u32, void*> objects;
  std::map<u32, mth::Curve*> curves;
};

// Global because the host's language callback captures nothing; the callback reads it at each
// call, so a test may set it at any time before loading.
u32 g_DescriptorLanguage = 0;

class Descriptors : public slibtest::SoundObjects {
 protected:
  void SetUp() override {
    m_SavedFiles = big::GetInterface();
    m_SavedLoading = loa::GetInterface();
    big::SetInterface(&files);
    loa::SetInterface(&loading);
    SoundObjects::SetUp();
    // The variable outlives the fixture, so a language chosen by one test is put back to 0 for the
    // next.
    g_DescriptorLanguage = 0;
    SLib::Host host;
    host.audioLanguage = [] { return g_DescriptorLanguage; };
    SLib::SetHost(host);
  }
  void TearDown() override {
    // What the test loaded goes back through the engine while it exists, the last first: the
    // records it holds (parents, waves, curves) go with it.
    while (!m_Loaded.empty()) {
      engine->ReleaseResource(m_Loaded.back());
      m_Loaded.pop_back();
    }
    SoundObjects::TearDown();
    big::SetInterface(m_SavedFiles);
    loa::SetInterface(m_SavedLoading);
  }

  void AddDescriptor(u32 key, const pack::SoundDescriptorDesc& desc) { files.files[key] = pack::WriteSoundDescriptor(desc); }
  void AddWave(u32 key) {
    pack::WaveFileDesc wave;
    wave.settingsVersion = 0;
    wave.settingsFlags = 0;
    wave.data = std::vector<u8>(64, 3);
    files.files[key] = pack::WriteWaveFile(wave);
  }
  // A curve of that many keys, answered for the key.
  mth::Curve* AddCurve(u32 key, u32 keyCount) {
    // Raw storage from the engine's allocator, hence the clearing by hand: everything but the key
    // count and the key array starts as zero.
    auto* curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
    std::memset(curve, 0, sizeof(mth::Curve));
    curve->keyCount = keyCount;
    curve->keys = mth::Curve::AllocateKeys(keyCount);
    loading.curves[key] = curve;
    return curve;
  }
  // Requests the key as kind 3, a descriptor, and flushes, which also loads what the descriptor
  // asks for. Each success takes one use and one entry in the list, so loading a key twice means
  // two releases. A refused record gives null and leaves nothing to release.
  SoundDescriptor* Load(u32 key) {
    u32 out = 0;
    SLib::RequestSoundResource(&key, &out, 3);
    loading.Flush();
    auto* descriptor = static_cast<SoundDescriptor*>(Keel::FromRef32(out));
    if (descriptor) m_Loaded.push_back(descriptor);
    return descriptor;
  }
  // Gives back one use the test took with Load.
  void Release(SoundDescriptor* descriptor) {
    // Searches from the back and drops a single entry. Were it left in the list, TearDown would
    // release the same use a second time.
    for (auto it = m_Loaded.end(); it != m_Loaded.begin();)
      if (*--it == descriptor) {
        m_Loaded.erase(it);
        break;
      }
    engine->ReleaseResource(descriptor);
  }
  // The two engine steps act on everything the engine holds, not just on this descriptor, and they
  // run even when the load gave null.
  SoundDescriptor* LoadResolved(u32 key) {
    SoundDescriptor* descriptor = Load(key);
    engine->ResolvePendingResources();
    engine->UpdateRegisteredObjects();
    return descriptor;
  }

  DescriptorFiles files;
  QueuedLoading loading;

 private:
  big::Interface* m_SavedFiles = nullptr;
  loa::Interface* m_SavedLoading = nullptr;
  std::vector<SLib::SoundData*> m_Loaded;
};

pack::SoundDescriptorDesc Record(u32 version, std::vector<DescriptorField> fields,
                                 std::vector<std::array<u32, 3>> references = {}) {
  pack::SoundDescriptorDesc desc;
  desc.version = version;
  desc.fields = std::move(fields);
  desc.references = std::move(references);
  return desc;
}

// One file entry under tag 1. The index says which file it describes, and 0.5 is the volume the
// first test reads back.
DescriptorField File(u32 index, f32 chance = 1.0f, u16 entryVersion = 1) {
  return pack::DescriptorFile(1, index, entryVersion, 0.0f, chance, 0.0f, 0.0f, 0.5f, 0);
}

// The three words are key, flags and kind; kind 10 without flags makes the reference count as a
// file.
std::array<u32, 3> Wave(u32 key) { return {key, 0, 10}; }

TEST_F(Descriptors, AVersion8RecordIsReadAndConvertedAndItsFilesRequested) {
  AddWave(0x100);
  AddWave(0x101);
  // The first two references have no records and must not be counted. If either were, the keys
  // would shift and file 0 would not be 0x100, the third reference.
  AddDescriptor(1, Record(8,
                          {DescriptorWord(6, 2), File(0, 1.0f), File(1, 3.0f), DescriptorWord(7, 8),
                           DescriptorWord(17, 7), pack::DescriptorHalf(16, 2)},
                          {{0x999, 0, 3}, {0x998, 0x10000000, 10}, Wave(0x100), Wave(0x101)}));
  SoundDescriptor* d = LoadResolved(1);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(0u, d->me_PlayMode) << "play mode 8 is stored as 0";
  ASSERT_EQ(2u, d->mu_FileCount);
  EXPECT_EQ(0x100u, d->FileKey(0)) << "descriptors (kind 3) and flagged entries are not files";
  EXPECT_EQ(0x101u, d->FileKey(1));
  ASSERT_NE(nullptr, d->File(0));
  ASSERT_NE(nullptr, d->File(1));
  EXPECT_EQ(d->File(0)->GetFirstWave(), d->GetFirstWave());
  EXPECT_FLOAT_EQ(3.0f, d->ma_FileDesc[1].f_Chance);
  EXPECT_FLOAT_EQ(0.5f, d->ma_FileDesc[1].f_Volume);
  // The record stores no mode flags (tag 11), so both bits were set while it was being read.
  EXPECT_EQ(SoundDescriptor::kModeSequence | SoundDescriptor::kModeFreshSelection, d->mu_ModeFlags);
  EXPECT_EQ(3u, d->me_PlayingLimitation) << "limitation 7 below version 16 becomes 3";
  EXPECT_NE(0u, d->flags & SLib::SoundData::kConverted);
  EXPECT_NE(0u, d->flags & SLib::SoundData::kResolved);
  // The record has no tag 15, so this is the priority a descriptor has by default.
  EXPECT_EQ(128, d->GetPriority());
  for (u32 n = 0; n < SoundDescriptor::kMicros; ++n)
    EXPECT_EQ(SoundDescriptor::kSilence, d->mai_MicroSend[n]) << "no micro in the mask: " << n;
  // One bit for each tag number met in the record; the two file entries share bit 1.
  EXPECT_EQ(1u << 6 | 1u << 1 | 1u << 7 | 1u << 17 | 1u << 16, d->TagMask());
}

TEST_F(Descriptors, TheMicroOutputFlagFollowsThePhysicalOutputOfAMicroInTheMask) {
  SLib::MixState* mix = engine->GetMixState();
  ASSERT_NE(nullptr, mix);
  // Only micro 2 is given an output, so a mask without bit 2 names no micro that feeds one.
  mix->Micro(2).physicalOutput = 3;
  // Version 20 works the flag out from the mask, whatever was stored, while version 22 can only
  // take a stored flag away. Mask 0x4 therefore gives the flag to the first case but not to the
  // last. In mask 0x6 one micro with an output is enough.
  const struct {
    const char* what;
    u32 version;
    u32 microMask;
    u32 modeFlags;
    bool flagged;
  } cases[] = {
      {"an old record with micro 2, which feeds output 3, gains the flag", 20, 0x4, 0, true},
      {"an old record with micro 0 only loses it", 20, 0x1, SoundDescriptor::kModeMicroOutput, false},
      {"a new record keeps it with micro 2", 22, 0x6, SoundDescriptor::kModeMicroOutput, true},
      {"a new record drops it with micro 0 only", 22, 0x1, SoundDescriptor::kModeMicroOutput, false},
      {"a new record without it is not given it", 22, 0x4, 0, false},
  };
  u32 key = 1;
  for (const auto& c : cases) {
    AddWave(0x100 + key);
    // Tag 27 carries the micro mask and tag 11 the mode flags.
    const std::vector<DescriptorField> fields = {DescriptorWord(6, 1), File(0), DescriptorWord(27, c.microMask),
                                                 DescriptorWord(11, c.modeFlags)};
    AddDescriptor(key, Record(c.version, fields, {Wave(0x100 + key)}));
    // Each case needs a key of its own, or the loading service would return the object of the case
    // before. The step comes last, after the wave and the record have used the key.
    SoundDescriptor* d = LoadResolved(key++);
    ASSERT_NE(nullptr, d) << c.what;
    EXPECT_EQ(c.flagged, (d->mu_ModeFlags & SoundDescriptor::kModeMicroOutput) != 0) << c.what;
  }
  mix->Micro(2).physicalOutput = 0;
}

TEST_F(Descriptors, ASoundVariablesFileThatIsAnotherKindOfRecordIsGivenBack) {
  AddWave(0x100);
  AddDescriptor(0x40, Record(22, {DescriptorWord(6, 1), File(0)}, {Wave(0x100)}));
  SoundDescriptor* held = Load(0x40);
  ASSERT_NE(nullptr, held);
  ASSERT_EQ(1, loading.UseCountOfObject(held));
  // Points the engine at a key that holds a descriptor and is already loaded, so its request finds
  // this very object and takes a second use of it.
  SLib::GetSettings().soundVariablesFile = 0x40;
  engine->SyncGlobalParameters();
  EXPECT_EQ(1, loading.UseCountOfObject(held)) << "the use the engine's request took was given back";
  // The settings are global; back at their defaults they no longer name the key for later tests.
  SLib::GetSettings() = SLib::Settings{};
}

TEST_F(Descriptors, AFileFlaggedForPrefetchIsMarkedAndItsHeadCachedAfterTheBatch) {
  pack::WaveFileDesc streamed;
  streamed.settingsVersion = 0;
  streamed.settingsFlags = 1;
  streamed.data = std::vector<u8>(300, 5);
  files.files[0x110] = pack::WriteWaveFile(streamed);
  AddWave(0x111);
  // References decide the numbering: file 0 is 0x111, without the flag, and file 1 is the streamed
  // 0x110 with it.
  AddDescriptor(1, Record(22,
                          {DescriptorWord(6, 2), File(0),
                           pack::DescriptorFile(1, 1, 1, 0.0f, 1.0f, 0.0f, 0.0f, 0.5f, SoundDescriptor::kFilePrefetch)},
                          {Wave(0x111), Wave(0x110)}));
  SLib::DataCache& cache = *engine->GetDataCache();
  // Load and not LoadResolved, because the state between marking a file and caching it is what the
  // next two checks look at.
  SoundDescriptor* d = Load(1);
  ASSERT_NE(nullptr, d);
  EXPECT_TRUE(cache.IsPending(0x110));
  EXPECT_FALSE(cache.IsPending(0x111));
  engine->ResolvePendingResources();
  EXPECT_EQ(0u, cache.PendingCount());
  SLib::DataCacheEntry entry;
  ASSERT_TRUE(cache.GetEntry(0x110, &entry));
  EXPECT_EQ(SLib::DataCacheEntry::kKept | SLib::DataCacheEntry::kFinished, entry.flags);
  EXPECT_EQ(300u, entry.size);
}

TEST_F(Descriptors, AChildOfOnlyAParentTakesEverythingButItsFiles) {
  AddWave(0x100);
  AddCurve(0x700, 3);
  pack::AuxSendRecord send;
  send.level = -1500;
  // The parent stores a value under nearly every tag, and the values differ from those of an empty
  // descriptor, so that each one found in the child must have been inherited.
  AddDescriptor(1, Record(22,
                          {DescriptorWord(6, 1), File(0), DescriptorWord(7, 3), DescriptorWord(2, -400),
                           DescriptorWord(12, 100), DescriptorWord(13, -100), pack::DescriptorHalf(15, 77),
                           pack::DescriptorHalf(16, 4), DescriptorWord(17, 2), DescriptorWord(4, 5),
                           DescriptorWord(27, 0x3), DescriptorWord(24, 9), DescriptorWord(25, 250),
                           DescriptorWord(26, 0x700), DescriptorWord(11, 0x100 | 0x1), pack::DescriptorHalf(22, 0xFFFF),
                           pack::DescriptorMicroSend(3, -700), pack::DescriptorInsert(7, 0, {{static_cast<u32>(-250)}}),
                           pack::DescriptorAuxSend(2, 1, send)},
                          {Wave(0x100)}));
  // Tag 5 names the parent by key, and nothing else is stored.
  AddDescriptor(2, Record(22, {DescriptorWord(5, 1)}));
  // The test takes a use of the parent for itself. Without it the parent would go along with the
  // child at the end, and the last checks would have nothing to look at.
  ASSERT_NE(nullptr, Load(1));
  SoundDescriptor* child = LoadResolved(2);
  ASSERT_NE(nullptr, child);
  SoundDescriptor* parent = child->Parent();
  ASSERT_NE(nullptr, parent);
  EXPECT_EQ(1u, parent->key);
  // The mask tells what the child's own record stored; inherited values add no bits.
  EXPECT_EQ(1u << 5, child->TagMask());
  EXPECT_EQ(0u, child->mu_FileCount) << "files are never inherited";
  EXPECT_EQ(nullptr, child->GetFirstWave());
  EXPECT_EQ(3u, child->me_PlayMode);
  EXPECT_EQ(-400, child->mi_Volume);
  EXPECT_EQ(100, child->mi_VolRandomMax);
  EXPECT_EQ(-100, child->mi_VolRandomMin);
  EXPECT_EQ(77, child->ms_Priority);
  EXPECT_EQ(4u, child->mu_PlayingMaxCount);
  EXPECT_EQ(2u, child->me_PlayingLimitation);
  EXPECT_EQ(5u, child->mu_Group);
  EXPECT_EQ(0x3u, child->mu_MicroMask);
  EXPECT_EQ(9u, child->mu_CategoryId);
  EXPECT_EQ(250u, child->m_xfadeDurationOverloading);
  EXPECT_EQ(parent->curve, child->curve);
  // One use belongs to the parent and one to the child.
  EXPECT_EQ(2, loading.UseCountOfObject(loading.curves[0x700])) << "the child holds its own use of the curve";
  EXPECT_EQ(0x101u, child->mu_ModeFlags) << "mode flag 0x1 keeps the selection as it was";
  EXPECT_EQ(SoundDescriptor::kParentFlags, child->flags & SoundDescriptor::kParentFlags);
  EXPECT_EQ(0u, child->flags & 0x4) << "bit 0x4 is neither kept nor inherited";
  // Sends are inherited one by one, whether or not the mask, here micros 0 and 1, names the micro.
  EXPECT_EQ(-700, child->mai_MicroSend[3]);
  EXPECT_EQ(0, child->mai_MicroSend[4]) << "neither stored nor inherited: 0";
  ASSERT_NE(nullptr, child->FindInsert(7));
  // Inserts and aux sends are copied for the child, so releasing the child leaves those of its
  // parent intact.
  EXPECT_NE(parent->FindInsert(7), child->FindInsert(7)) << "a clone, not the parent's record";
  EXPECT_EQ(-250, static_cast<SLib::desc::VolumeOffsetInsert*>(child->FindInsert(7))->volumeOffset);
  ASSERT_NE(nullptr, child->auxSends[2]);
  EXPECT_NE(parent->auxSends[2], child->auxSends[2]);
  EXPECT_EQ(-1500, child->auxSends[2]->level);
  EXPECT_EQ(nullptr, child->auxSends[0]);

  // Given back, the child returns its parent's use and its curve's.
  Release(child);
  // The child's use is gone while the parent keeps its own; the parent itself stays because the
  // test still holds it.
  EXPECT_EQ(1, loading.UseCountOfObject(loading.curves[0x700]));
  EXPECT_EQ(1u, loading.objects.count(1));
}

TEST_F(Descriptors, FileCountsAndVersionsTheReaderRefusesOrFills) {
  // Tag 23 without tag 6: 32 entries.
  AddDescriptor(1, Record(22, {pack::DescriptorFile(23, 5, 1, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0)}));
  SoundDescriptor* d = Load(1);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(32u, d->mu_FileCount);
  EXPECT_FLOAT_EQ(1.0f, d->ma_FileDesc[5].f_Chance);

  // Versions outside 8..22 fail before anything is read.
  for (u32 version : {7u, 23u}) {
    std::vector<u8> bytes = pack::WriteSoundDescriptor(Record(version, {DescriptorWord(2, -500)}));
    // The descriptor is read without the loader here, so that the stream position can be checked
    // and the half-made object looked at after the failure.
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, false);
    DataFileHeader header;
    ASSERT_EQ(DataFileHeader::kSize, header.Read(reader));
    SoundDescriptor fresh;
    EXPECT_EQ(0u, fresh.Read(reader, header)) << version;
    EXPECT_EQ(0, fresh.mi_Volume) << version;
    // Only one word past the header was taken, so the stored volume of -500 cannot have reached
    // the descriptor.
    EXPECT_EQ(DataFileHeader::kSize + 4, stream.Tell()) << version;
    // The header was read by hand and no loader cleans up after it, so the test frees its table.
    header.FreeRefTable();
  }

  // Insert kind 29 is refused below version 22 and read from 22 on; the obsolete kind 30 is
  // read and dropped below 22.
  const DescriptorField tag29 = pack::DescriptorInsert(29, 0, {{0x55}, {0xF}});
  AddDescriptor(2, Record(21, {tag29}));
  EXPECT_EQ(nullptr, Load(2));
  AddDescriptor(3, Record(22, {tag29}));
  SoundDescriptor* tagged = Load(3);
  ASSERT_NE(nullptr, tagged);
  EXPECT_EQ(0xFu, static_cast<SLib::desc::CategoryTagInsert*>(tagged->FindInsert(29))->categoryMask);
  // The record is 2 + 32 words long. A volume tag comes right after it in the file, so reading
  // back -42 shows that exactly those 34 words were consumed.
  std::vector<RecordWord> obsolete{{1}, {0}};
  obsolete.resize(2 + 32);
  AddDescriptor(4, Record(21, {pack::DescriptorInsert(30, 0, obsolete), DescriptorWord(2, -42)}));
  SoundDescriptor* dropped = Load(4);
  ASSERT_NE(nullptr, dropped);
  EXPECT_EQ(0u, dropped->InsertCount());
  EXPECT_EQ(-42, dropped->mi_Volume);
  // A dropped insert leaves no trace in the tag mask either.
  EXPECT_EQ(0u, dropped->TagMask() & (1u << 18));
}

// Data that breaks a limit the format leaves to the writer, or that is cut short, is refused
// whole; what the refused record asked for is withdrawn.
TEST_F(Descriptors, RecordsBreakingALimitAreRefused) {
  std::vector<DescriptorField> manyInserts, manyRemoved;
  // These inserts carry no words that could be misread, which leaves their number as the reason
  // for refusal.
  for (u32 i = 0; i < 33; ++i) manyInserts.push_back(pack::DescriptorInsert(27, 0, {}));
  for (u32 i = 0; i < 33; ++i) manyRemoved.push_back(DescriptorWord(19, 7));
  std::vector<std::array<u32, 3>> languages;
  for (u32 i = 0; i < 33; ++i) languages.push_back(Wave(0x200 + i));
  std::vector<u8> cut = pack::WriteSoundDescriptor(Record(22, {DescriptorWord(2, 1), DescriptorWord(4, 2)}));
  // The last 12 bytes go while the header stays as written, so the data ends before the record
  // does.
  cut.resize(cut.size() - 12);
  // Each case breaks one limit. The count 0x10001 would be 1 in 16 bits and pass as a single file
  // if it were not refused. The language case names 33 references in play mode 7, with a file
  // count of just 1.
  struct Case {
    const char* what;
    pack::SoundDescriptorDesc record;
  } cases[] = {
      {"33 inserts", Record(22, manyInserts)},
      {"33 removed kinds", Record(22, manyRemoved)},
      {"aux slot 4", Record(22, {pack::DescriptorAuxSend(4, 1, {})})},
      {"aux clear slot 4", Record(22, {DescriptorWord(21, 4 | 1u << 16)})},
      {"micro 16", Record(22, {pack::DescriptorMicroSend(16, 0)})},
      {"file index past the count", Record(22, {DescriptorWord(6, 2), File(2)})},
      {"file entry before the count", Record(22, {File(0)})},
      {"count changed after the entries", Record(22, {DescriptorWord(6, 2), File(0), DescriptorWord(6, 3)})},
      {"more files than a 16-bit index reaches", Record(22, {DescriptorWord(6, 0x10001)})},
      {"33 language files", Record(22, {DescriptorWord(6, 1), File(0), DescriptorWord(7, 7)}, languages)},
      {"unknown insert kind", Record(22, {pack::DescriptorInsert(31, 0, {{1}, {2}})})},
      {"insert record refused", Record(22, {pack::DescriptorInsert(24, 0, {{0}})})},
      {"insert record cut", Record(22, {pack::DescriptorInsert(1, 0, {{0}})})},
  };
  // The parent is a sound record, so nothing but the withdrawal keeps it from being opened.
  AddDescriptor(0x999, Record(22, {}));
  u32 key = 0x10;
  for (const Case& c : cases) {
    // Each also names a parent, whose request the refusal withdraws.
    pack::SoundDescriptorDesc record = c.record;
    // The parent goes in front so that it is already requested when the reader meets the broken
    // part. Placed at the end it would never be reached, and the test would prove nothing.
    record.fields.insert(record.fields.begin(), DescriptorWord(5, 0x999));
    // A fresh key per case, since the file service would otherwise replace the earlier record.
    AddDescriptor(++key, record);
    EXPECT_EQ(nullptr, Load(key)) << c.what;
  }
  files.files[++key] = cut;
  EXPECT_EQ(nullptr, Load(key)) << "cut short";
  EXPECT_EQ(0u, files.opens.count(0x999)) << "no refused record's parent was loaded";
  // The counter-check: the same parent named by a good record is opened, so the zero above was not
  // due to the reference itself.
  AddDescriptor(++key, Record(22, {DescriptorWord(5, 0x999)}));
  ASSERT_NE(nullptr, Load(key));
  EXPECT_EQ(1u, files.opens.count(0x999)) << "an accepted record's parent is";
}

TEST_F(Descriptors, InsertsOfAParentAreKeptRemovedCopiedOrCloned) {
  using SLib::desc::VolumeOffsetInsert;
  // Stores the signed level as its 32-bit pattern, which the reader takes back as signed.
  auto offset = [](s32 v) { return std::vector<RecordWord>{{static_cast<u32>(v)}}; };
  // The parent lists kinds 7, 25, 28 and 1 in that order, and the clones below follow it.
  AddDescriptor(1, Record(22, {pack::DescriptorInsert(7, 0, offset(-100)), pack::DescriptorInsert(25, 0, offset(-200)),
                               pack::DescriptorInsert(28, 0, {{5}}), pack::DescriptorInsert(1, 0,
                                                                                            {FloatWord(2.0f),
                                                                                             FloatWord(3.0f),
                                                                                             FloatWord(1.0f)})}));
  // The child read kind 7 itself and lists kinds 7 and 25 as removed: its own 7 wins, its
  // own 25 goes and none is inherited; 28 and 1 are cloned after its own.
  AddDescriptor(2, Record(22, {DescriptorWord(5, 1), pack::DescriptorInsert(7, 0, offset(-5)), DescriptorWord(19, 7),
                               DescriptorWord(19, 25)}));
  SoundDescriptor* child = Load(2);
  ASSERT_NE(nullptr, child);
  // An own kind-25 record that was not read from the file (as the legacy conversion makes).
  auto* own25 = static_cast<SLib::desc::Output1LevelInsert*>(SLib::CreateInsertRecord(25));
  // Slot 1 is free because the child has read a single insert. The record now belongs to the
  // child.
  child->inserts[1] = own25;
  // Inheritance happens in this step, after loading, which is why the test can still change the
  // child's inserts beforehand.
  engine->UpdateRegisteredObjects();
  // The child's own 7 and clones of the parent's 28 and 1. Its own 25 has left slot 1 and the gap
  // is closed.
  ASSERT_EQ(3u, child->InsertCount());
  EXPECT_EQ(7u, child->inserts[0]->kind);
  EXPECT_EQ(-5, static_cast<VolumeOffsetInsert*>(child->inserts[0])->volumeOffset);
  EXPECT_EQ(28u, child->inserts[1]->kind);
  EXPECT_EQ(5u, static_cast<SLib::desc::SourcesInsert*>(child->inserts[1])->word);
  EXPECT_EQ(1u, child->inserts[2]->kind);
  EXPECT_FLOAT_EQ(2.0f, static_cast<SLib::desc::RandomPitchInsert*>(child->inserts[2])->baseFactor);
  // Neither the child's own 25 nor the parent's level of -200 remains.
  EXPECT_EQ(nullptr, child->FindInsert(25));

  // Without the removal, an own record of a kind not read from the file takes the parent's
  // parameters; a full list takes no clone.
  AddDescriptor(3, Record(22, {DescriptorWord(5, 1)}));
  SoundDescriptor* full = Load(3);
  ASSERT_NE(nullptr, full);
  full->inserts[0] = SLib::CreateInsertRecord(25);
  // Fills the list to its limit, so there is no free slot for a clone.
  for (u32 i = 1; i < SoundDescriptor::kMaxInserts; ++i) full->inserts[i] = SLib::CreateInsertRecord(27);
  engine->UpdateRegisteredObjects();
  // The existing record takes over the parent's parameters in place, which needs no slot, so it
  // works in a full list too.
  EXPECT_EQ(-200, static_cast<SLib::desc::Output1LevelInsert*>(full->inserts[0])->level);
  // The parent's kind 7 would need a slot of its own and is left out.
  EXPECT_EQ(nullptr, full->FindInsert(7));
}

TEST_F(Descriptors, PlayingLimitationsResolve) {
  // With a count of 0 limitation 3 is dropped but 5 stays, and without a limitation the count
  // becomes 0. Below version 16 the values 6, 7 and 8 are stored as 2, 3 and 1; from 16 on 7 is
  // kept as it is.
  struct Case {
    u32 version, limitation, count, expectLimitation, expectCount;
  } cases[] = {
      {22, 3, 0, 0, 0}, {22, 5, 0, 5, 0}, {22, 0, 6, 0, 0}, {22, 3, 4, 3, 4},
      {15, 7, 2, 3, 2}, {15, 6, 2, 2, 2}, {15, 8, 2, 1, 2}, {16, 7, 2, 7, 2},
  };
  u32 key = 0x20;
  for (const Case& c : cases) {
    AddDescriptor(++key, Record(c.version, {DescriptorWord(17, c.limitation), pack::DescriptorHalf(16, static_cast<u16>(c.count))}));
    SoundDescriptor* d = LoadResolved(key);
    ASSERT_NE(nullptr, d) << c.version << " " << c.limitation;
    EXPECT_EQ(c.expectLimitation, d->me_PlayingLimitation) << c.version << " " << c.limitation << " " << c.count;
    EXPECT_EQ(c.expectCount, d->mu_PlayingMaxCount) << c.version << " " << c.limitation << " " << c.count;
  }
}

TEST_F(Descriptors, MissingWavesPlayAsBlanksAndMode7RequestsOnlyTheLanguagesFile) {
  AddWave(0x100);
  // Three files but two references: file 0 has a wave, the key of file 1 has no record, and file 2
  // has no reference at all.
  AddDescriptor(1, Record(22, {DescriptorWord(6, 3), File(0, 1.0f), File(1, 2.0f), File(2, 4.0f), DescriptorWord(7, 1)},
                          {Wave(0x100), Wave(0x404)}));
  SoundDescriptor* d = LoadResolved(1);
  ASSERT_NE(nullptr, d);
  EXPECT_NE(nullptr, d->File(0));
  EXPECT_EQ(nullptr, d->File(1));
  EXPECT_FLOAT_EQ(0.0f, d->ma_FileDesc[0].f_BlankDuration);
  EXPECT_FLOAT_EQ(SoundDescriptor::kMissingFileBlank, d->ma_FileDesc[1].f_BlankDuration) << "its wave did not load";
  EXPECT_FLOAT_EQ(0.0f, d->ma_FileDesc[2].f_BlankDuration) << "no file was named: a blank by design";
  ASSERT_NE(nullptr, d->weights);
  // Blanks keep their share of the draw, so the total is 1 + 2 + 4.
  EXPECT_FLOAT_EQ(7.0f, d->chanceTotal);
  EXPECT_FLOAT_EQ(4.0f, d->weights[2]);

  // All three languages have records, so an unopened one was left out by choice.
  for (u32 key : {0x300u, 0x301u, 0x302u}) AddWave(key);
  // Set before loading, because the language decides which file is requested.
  g_DescriptorLanguage = 2;
  // In play mode 7 the references stand for languages, so language 2 picks the third one, 0x302.
  AddDescriptor(2, Record(22, {DescriptorWord(6, 3), File(0), DescriptorWord(7, 7)},
                          {Wave(0x300), Wave(0x301), Wave(0x302)}));
  SoundDescriptor* spoken = LoadResolved(2);
  ASSERT_NE(nullptr, spoken);
  EXPECT_EQ(0u, files.opens.count(0x300));
  EXPECT_EQ(0u, files.opens.count(0x301));
  EXPECT_EQ(1u, files.opens.count(0x302));
  ASSERT_NE(nullptr, spoken->File(2));
  // Files 0 and 1 hold nothing, and the first wave is still found in the file of the language.
  EXPECT_EQ(spoken->File(2)->GetFirstWave(), spoken->GetFirstWave());
  EXPECT_NE(0u, spoken->File(2)->flags & SLib::SoundData::kMarked);
  EXPECT_FLOAT_EQ(0.0f, spoken->ma_FileDesc[0].f_BlankDuration) << "the other languages' files were never asked for";
}

// Descriptors below version 10: the first pan insert's legacy levels become a first-output
// level insert, and a pan insert that pans no channel in 3D or statically goes.
TEST_F(Descriptors, LegacyPanLevelsBecomeAnOutputLevelInsert) {
  // Builds a pan record of version 4098 for two channels; the mode goes to channel 0, and the
  // given level is the first of its five.
  auto legacyPan = [](u32 mode, s32 firstLevel) {
    std::vector<RecordWord> w{{0}, {2}};
    // In order: two axes of 2 pans and 4 limits, 2 distances and 1 word, then two mode words and,
    // for each channel, 7 skipped words and 5 levels. With flags and count that makes 43 words.
    w.resize(w.size() + 2 * (2 + 4) + 2 + 1);
    w.push_back({mode});
    w.push_back({0});
    for (u32 c = 0; c < 2; ++c) {
      w.resize(w.size() + 7);
      for (u32 l = 0; l < 5; ++l) w.push_back({static_cast<u32>(c == 0 && l == 0 ? firstLevel : -10000)});
    }
    return pack::DescriptorInsert(5, 4098, w);
  };
  // Mode 0 pans nothing, so the insert goes, but its level of -300 is to survive in a new record.
  AddDescriptor(1, Record(9, {legacyPan(0, -300), pack::DescriptorInsert(7, 0, {{0}})}));
  // A plain Load is enough: the conversion belongs to reading and does not wait for the update
  // step.
  SoundDescriptor* dropped = Load(1);
  ASSERT_NE(nullptr, dropped);
  EXPECT_EQ(nullptr, dropped->FindInsert(5)) << "a pan insert that pans nothing goes";
  ASSERT_EQ(2u, dropped->InsertCount());
  // The pan insert came first in the file, so kind 7 has moved up into its slot.
  EXPECT_EQ(7u, dropped->inserts[0]->kind);
  auto* output = static_cast<SLib::desc::Output1LevelInsert*>(dropped->FindInsert(25));
  ASSERT_NE(nullptr, output);
  EXPECT_EQ(-300, output->level);

  // Bit 17 marks a static pan, and every level is at -10000, so both halves of the rule are turned
  // round.
  AddDescriptor(2, Record(9, {legacyPan(1u << 17, -10000)}));
  SoundDescriptor* kept = Load(2);
  ASSERT_NE(nullptr, kept);
  auto* pan = static_cast<SLib::desc::PanInsert*>(kept->FindInsert(5));
  ASSERT_NE(nullptr, pan) << "a static pan stays";
  // The table only feeds the conversion and is gone afterwards, even when the pan insert stays.
  EXPECT_EQ(nullptr, pan->legacyTable);
  EXPECT_EQ(nullptr, kept->FindInsert(25)) << "every legacy level silent: nothing to carry over";
}

// ---- Insert descriptions read on their own.

std::vector<u8> EncodeRecordWords(const std::vector<RecordWord>& words, bool big) {
  pack::OrderedBytes out;
  out.big = big;
  for (const RecordWord& w : words) {
    // Halves take two bytes and are swapped as such; writing them as full words would shift
    // everything that follows.
    if (w.half) out.U16(w.value);
    else out.U32(w.value);
  }
  return out.data;
}

// A record's words in one byte order, read through a swapping reader when big-endian.
class RecordStream {
 public:
  RecordStream(const std::vector<RecordWord>& words, bool big)
      : m_Bytes(EncodeRecordWords(words, big)), m_Stream(m_Bytes.data(), static_cast<u32>(m_Bytes.size())),
        m_Reader(&m_Stream, big) {}
  StreamReader& Reader() { return m_Reader; }
  // The bytes not yet read. Zero after a read shows that the description consumed its record
  // exactly.
  u32 Left() { return static_cast<u32>(m_Bytes.size()) - m_Stream.Tell(); }

 private:
  // The order of these members matters: the stream points into the bytes and the reader at the
  // stream, and members are initialised in the order they are declared.
  std::vector<u8> m_Bytes;
  MemoryStream m_Stream;
  StreamReader m_Reader;
};

// The description of a kind made in a zeroed home, so that two of them compare byte by byte.
SLib::InsertRecord* PlaceInsert(u32 kind, void* home) {
  using namespace SLib::desc;
  // Sixteen kinds share one type, so the kind has to be passed in.
  if (kind >= 8 && kind <= 23) return new (home) ParameterLinkInsert(static_cast<u16>(kind));
  switch (kind) {
    case 1: return new (home) RandomPitchInsert();
    case 2: return new (home) DopplerInsert();
    case 3: return new (home) AttackEnvelopeInsert();
    case 4: return new (home) ReleaseEnvelopeInsert();
    case 5: return new (home) PanInsert();
    case 6: return new (home) DistanceAttenuationInsert();
    case 7: return new (home) VolumeOffsetInsert();
    case 24: return new (home) FilterInsert();
    case 25: return new (home) Output1LevelInsert();
    case 26: return new (home) ConeInsert();
    case 27: return new (home) MicroDirectivityInsert();
    case 28: return new (home) SourcesInsert();
    case 29: return new (home) CategoryTagInsert();
    default: return nullptr;
  }
}

std::vector<RecordWord> Floats(std::initializer_list<f32> values) {
  std::vector<RecordWord> words;
  for (f32 v : values) words.push_back(FloatWord(v));
  return words;
}

std::vector<RecordWord> Join(std::initializer_list<std::vector<RecordWord>> parts) {
  // The result is a new vector, so a caller may assign it to one of the parts it passed in.
  std::vector<RecordWord> words;
  for (const auto& part : parts) words.insert(words.end(), part.begin(), part.end());
  return words;
}

// A record of kind 5: version 4096 and later.
std::vector<RecordWord> PanRecord(u32 version, u32 channels) {
  // Sets bits 16 to 19, so a test can see which of them the reader discards in favour of the mode
  // words.
  std::vector<RecordWord> w{{0x000F0000}};
  // Up to 4099 the number of channels is stored; later versions leave it out, and the reader then
  // takes eight.
  if (version < 4100) w.push_back({channels});
  for (u32 axis = 0; axis < 2; ++axis) {
    // Each pan has its own value: channel 7 on axis 1 gets 0.8 + 1 = 1.8.
    for (u32 c = 0; c < channels; ++c) w.push_back(FloatWord(0.1f * static_cast<f32>(c + 1) + static_cast<f32>(axis)));
    w = Join({w, Floats({0.5f, -0.25f, 0.75f, 0.3f})});
  }
  w = Join({w, Floats({2.0f, 30.0f})});
  if (version >= 4097) {
    if (version < 4100) w.push_back({0});
    // Channel 1 gets a different mode bit from the others, so the reader has to look beyond the
    // first word.
    for (u32 c = 0; c < channels; ++c) w.push_back({c == 1 ? 1u << 19 : 1u << 16});
  }
  if (version >= 4098 && version <= 4101)
    for (u32 c = 0; c < channels; ++c) {
      if (version == 4098)
        for (u32 i = 0; i < 7; ++i) w.push_back({0});
      // The level falls with channel and position: channel 7, level 4 gives -1100.
      for (u32 l = 0; l < 5; ++l) w.push_back({static_cast<u32>(-100 * static_cast<s32>(c + l))});
    }
  // Maximum for both axes first, then the minimum for both.
  if (version >= 4101) w = Join({w, Floats({0.4f, 0.2f, -0.4f, -0.2f})});
  return w;
}

TEST(InsertRecords, RecordsReadByVersionWithTheirRewrites) {
  using namespace SLib::desc;
  // Makes a description, reads it and returns it, or deletes it and returns null when the record
  // is refused. The number of bytes left over is reported in both cases. The caller deletes what
  // it gets.
  auto read = [](u32 kind, u32 version, const std::vector<RecordWord>& words, u32* left = nullptr) {
    SLib::InsertRecord* record = SLib::CreateInsertRecord(kind);
    RecordStream stream(words, false);
    const u32 ok = record->Read(stream.Reader(), nullptr, version);
    if (left) *left = stream.Left();
    if (!ok) {
      delete record;
      return static_cast<SLib::InsertRecord*>(nullptr);
    }
    return record;
  };
  u32 left = 0;

  auto* filter = static_cast<FilterInsert*>(read(24, 1, {{0}, {0}}, &left));
  ASSERT_NE(nullptr, filter);
  EXPECT_EQ(0u, left);
  // The record holds two zero words, so this cutoff and the high-pass one of 50 are not read from
  // it.
  EXPECT_EQ(20000u, filter->lowPassCutoff);
  EXPECT_EQ(0u, filter->filterType);
  EXPECT_EQ(50u, filter->highPassCutoff);
  delete filter;
  // The fourth word is the high-pass cutoff and the seventh the occlusion floor; the top bit of
  // the sixth turns into the occlusion flag.
  filter = static_cast<FilterInsert*>(read(24, 5, {{0}, {2}, {6000}, {120}, {0}, {0x80000000}, {80}, {0}}, &left));
  ASSERT_NE(nullptr, filter);
  EXPECT_EQ(0u, left);
  EXPECT_EQ(2u, filter->filterType);
  EXPECT_EQ(120u, filter->highPassCutoff);
  EXPECT_EQ(FilterInsert::kFlagOcclusion, filter->insertFlags);
  EXPECT_EQ(80u, filter->occlusionFloor);
  delete filter;

  auto* pan = static_cast<PanInsert*>(read(5, 4100, PanRecord(4100, 8), &left));
  ASSERT_NE(nullptr, pan);
  EXPECT_EQ(0u, left) << "eight pans per axis without a count";
  EXPECT_FLOAT_EQ(1.8f, pan->staticPan[1][7]);
  EXPECT_FLOAT_EQ(-0.25f, pan->minimum[1]);
  EXPECT_EQ(PanInsert::kFlag3D | PanInsert::kFlagInvertBlend, pan->flags & PanInsert::kModeBits)
      << "stored bits 16, 17 and 19 are cleared, then taken from the mode words";
  ASSERT_NE(nullptr, pan->legacyTable);
  // Five levels per channel, so channel 7, level 4 sits at index 39, the last of the table's 40.
  EXPECT_EQ(-700 - 400, pan->legacyTable[7 * 5 + 4]);
  EXPECT_FLOAT_EQ(1.0f, pan->randomMax[0]) << "the random ranges come with 4101";
  delete pan;
  pan = static_cast<PanInsert*>(read(5, 4099, PanRecord(4099, 2), &left));
  ASSERT_NE(nullptr, pan);
  EXPECT_EQ(0u, left) << "the count first, then two pans per axis";
  EXPECT_FLOAT_EQ(1.2f, pan->staticPan[1][1]);
  // The third channel was not in the record and keeps a pan of 0.
  EXPECT_FLOAT_EQ(0.0f, pan->staticPan[1][2]);
  EXPECT_EQ(-10000, pan->legacyTable[2 * 5]) << "channels not stored keep silence";
  delete pan;
  pan = static_cast<PanInsert*>(read(5, 4101, PanRecord(4101, 8), &left));
  ASSERT_NE(nullptr, pan);
  EXPECT_EQ(0u, left);
  EXPECT_FLOAT_EQ(-0.2f, pan->randomMin[1]);
  delete pan;
  // The early layout is one flags word and ten floats, four per axis and two distances. The third
  // float of each axis is a minimum stored as a positive number, so 0.6 is read as -0.6 and 0.4 as
  // -0.4.
  pan = static_cast<PanInsert*>(read(5, 4095, Join({{{0x40000}}, Floats({0.3f, 0.9f, 0.6f, 0.2f, 0.1f, 0.8f, 0.4f, 0.5f, 3.0f, 40.0f})}), &left));
  ASSERT_NE(nullptr, pan);
  EXPECT_EQ(0u, left);
  EXPECT_EQ(0u, pan->flags);
  EXPECT_FLOAT_EQ(-0.6f, pan->minimum[0]);
  EXPECT_FLOAT_EQ(-0.4f, pan->minimum[1]);
  EXPECT_FLOAT_EQ(40.0f, pan->farDistance);
  delete pan;

  // A parameter link of 4097 aiming at channel 2's volume: the mask says the channel.
  std::vector<RecordWord> link{{0x00000B05}, {0}, FloatWord(1.0f), FloatWord(0.5f), {0}};
  // 128 zero words follow the five fixed ones.
  link.resize(link.size() + 128);
  auto* parameter = static_cast<ParameterLinkInsert*>(read(12, 4097, link, &left));
  ASSERT_NE(nullptr, parameter);
  EXPECT_EQ(0u, left);
  EXPECT_EQ(12u, parameter->kind);
  EXPECT_EQ(0x4u, parameter->insertFlags);
  EXPECT_EQ(0x01u, parameter->Target());
  delete parameter;
  // The same record for a later version: the first word changes, and a channel mask and the
  // smoothing value are added at the end.
  link[0] = {0x06000233};
  link.push_back({0x3});
  link.push_back(FloatWord(0.25f));
  parameter = static_cast<ParameterLinkInsert*>(read(8, 4100, link, &left));
  ASSERT_NE(nullptr, parameter);
  EXPECT_EQ(0u, left);
  EXPECT_EQ(0x01u, parameter->Target()) << "a channel mask turns target 0x02 into 0x01";
  // From 0x06000233 bits 25 and 26 go, target 0x02 becomes 0x01 and bit 23 is added, which makes
  // 0x00800133.
  EXPECT_EQ(0x00800133u, parameter->flags) << "input 0x33: bits 20-22 and 25-26 cleared, 23 set";
  EXPECT_FLOAT_EQ(0.25f, parameter->smoothing);
  delete parameter;

  // Distance attenuation, version 1: channel and centre words.
  std::vector<RecordWord> distance{{0x13}};
  for (u32 i = 0; i < 19; ++i) distance.push_back(FloatWord(1.0f + static_cast<f32>(i)));
  // 0xFFFF means that no channel is named. Channel 3 gives mask 1 << 3 and a centre of 0 gives
  // 0x100. Channel 20 is out of range and gives an empty mask, not bit 20.
  const struct {
    u32 flags;
    u16 channel, centre;
    u32 mask;
  } channelCases[] = {{0x13, 0xFFFF, 0xFFFF, 0x100}, {0x1, 3, 0xFFFF, 0x8}, {0x1, 0xFFFF, 0, 0x100}, {0x1, 20, 0xFFFF, 0}};
  for (const auto& c : channelCases) {
    // Copied for each case, as the two 16-bit words are appended and must not pile up.
    std::vector<RecordWord> words = distance;
    words[0] = {c.flags};
    words.push_back({c.channel, true});
    words.push_back({c.centre, true});
    auto* attenuation = static_cast<DistanceAttenuationInsert*>(read(6, 1, words, &left));
    ASSERT_NE(nullptr, attenuation);
    EXPECT_EQ(0u, left);
    EXPECT_EQ(c.mask, attenuation->insertFlags) << c.channel << " " << c.centre;
    // Bits 0x30 do not stay in the flags: 0x13 is kept as 0x03.
    EXPECT_EQ(c.flags & ~0x30u, attenuation->flags);
    // The ninth of the nineteen floats, which count up from 1.
    EXPECT_FLOAT_EQ(9.0f, attenuation->cutoffDistance[2]);
    delete attenuation;
  }

  // Rejected versions.
  const struct {
    u32 kind, version;
    std::vector<RecordWord> words;
  } rejected[] = {
      {24, 0, {{0}, {0}}},
      {24, 6, {{0}, {0}}},
      {24, 4, {{1}, {0}, {5000}, {50}, {0}, {0}, {0}}},
      {5, 4103, PanRecord(4101, 8)},
      {5, 4099, PanRecord(4099, 9)},
      {9, 4102, link},
  };
  for (const auto& r : rejected) EXPECT_EQ(nullptr, read(r.kind, r.version, r.words)) << r.kind << " " << r.version;
  EXPECT_EQ(nullptr, SLib::CreateInsertRecord(0));
  // Kind 30 has no description of its own; the descriptor's reader deals with it and drops it.
  EXPECT_EQ(nullptr, SLib::CreateInsertRecord(30));
}

// Every description read from a big-endian stream equals the one read from the same words in
// little-endian order (16-bit fields swapped as 16 bits).
TEST(InsertRecords, BothByteOrdersReadAlike) {
  // Five words, 128 zero words, then a channel mask and a smoothing value: the long form of a
  // link.
  std::vector<RecordWord> link{{0x00A30B05}, {0}, FloatWord(1.0f), FloatWord(0.5f), {0}};
  link.resize(link.size() + 128);
  link.push_back({0x81});
  link.push_back(FloatWord(0.75f));
  std::vector<RecordWord> distance{{0x11}};
  for (u32 i = 0; i < 19; ++i) distance.push_back(FloatWord(0.5f * static_cast<f32>(i)));
  // Copied before the two forms part: version 1 ends in two 16-bit words, version 3 in a mask and
  // three more words.
  std::vector<RecordWord> distance1 = distance;
  // Two different halves side by side. A reader that swapped them as one 32-bit word would
  // exchange the two, and the forms would no longer match.
  distance1.push_back({2, true});
  distance1.push_back({0xFFFF, true});
  distance.push_back({0x3});
  distance = Join({distance, {{0}, {0}, {0}}});
  std::vector<RecordWord> cone = Join({{{7}, {8}}, Floats({0.9f, 0.4f}), {{0}, {0}}, Floats({0.0f, 1.0f, 0.0f})});
  std::vector<RecordWord> cone1 = cone;
  cone1.push_back({4, true});
  cone1.push_back({0, true});
  // The version 2 cone ends in one full word where version 1 has two halves.
  cone.push_back({0x105});
  const struct {
    u32 kind, version;
    std::vector<RecordWord> words;
  } records[] = {
      {1, 0, Floats({1.0f, 1.1f, 0.9f})},
      {2, 2, Join({Floats({0.5f, 4.0f, 0.5f}), {{0}, {0}}})},
      {3, 1, {{0}, FloatWord(0.25f)}},
      {4, 1, {{0}, FloatWord(1.5f)}},
      {5, 4098, PanRecord(4098, 3)},
      {5, 4101, PanRecord(4101, 8)},
      {5, 4095, Join({{{0x1}}, Floats({0.3f, 0.9f, 0.6f, 0.2f, 0.1f, 0.8f, 0.4f, 0.5f, 3.0f, 40.0f})})},
      {6, 1, distance1},
      {6, 3, distance},
      {7, 0, {{static_cast<u32>(-321)}}},
      {20, 4101, link},
      {24, 5, {{0}, {1}, {7000}, {90}, {0}, {0x40000000}, {60}, {0}}},
      {25, 2, {{static_cast<u32>(-50)}, {1}, {0}}},
      {26, 1, cone1},
      {26, 2, cone},
      {28, 0, {{0x1234}}},
      {29, 0, {{0xABCD}, {0x00FF}}},
  };
  for (const auto& r : records) {
    // Zeroed anew for each record, so that padding bytes and fields a reader leaves alone compare
    // equal in both homes.
    alignas(16) unsigned char homes[2][512] = {};
    SLib::InsertRecord* forms[2] = {};
    // The first pass reads little-endian bytes and the second big-endian ones made from the same
    // words.
    for (int big = 0; big < 2; ++big) {
      forms[big] = PlaceInsert(r.kind, homes[big]);
      ASSERT_NE(nullptr, forms[big]);
      ASSERT_LE(forms[big]->MemorySize(), sizeof(homes[big]));
      RecordStream stream(r.words, big != 0);
      ASSERT_EQ(1u, forms[big]->Read(stream.Reader(), nullptr, r.version)) << r.kind << " " << r.version;
      EXPECT_EQ(0u, stream.Left()) << r.kind << " " << r.version;
    }
    // The level table is allocated apart from the record, so its address differs between the two
    // forms. The contents are compared first, eight channels of five levels, and the tables are
    // freed before the byte comparison, which would otherwise trip over the pointers.
    if (r.kind == 5) {
      auto* a = static_cast<SLib::desc::PanInsert*>(forms[0]);
      auto* b = static_cast<SLib::desc::PanInsert*>(forms[1]);
      ASSERT_EQ(a->legacyTable == nullptr, b->legacyTable == nullptr);
      if (a->legacyTable) {
        EXPECT_EQ(0, std::memcmp(a->legacyTable, b->legacyTable, sizeof(s32) * 40)) << r.version;
      }
      a->FreeLegacyTable();
      b->FreeLegacyTable();
    }
    // Has to come before the destructors, as the objects are compared while they are alive.
    EXPECT_EQ(0, std::memcmp(homes[0], homes[1], forms[0]->MemorySize())) << r.kind << " " << r.version;
    // The objects were placed in local memory, so they are ended by hand and not deleted.
    forms[0]->~InsertRecord();
    forms[1]->~InsertRecord();
  }
}

TEST_F(Descriptors, CurvesAreSharedByCopiesAndCountedInTheSize) {
  mth::Curve* curve = AddCurve(0x700, 4);
  pack::AuxSendRecord send;
  send.version = 0;
  send.flags = 0x22;
  send.curveKey = 0x700;
  // The curve key appears twice, in the filter and in the aux send, so one curve ends up with two
  // users.
  AddDescriptor(1, Record(22, {pack::DescriptorInsert(24, 5, {{0}, {0}, {5000}, {50}, {0x700}, {0}, {50}, {0}}),
                               pack::DescriptorAuxSend(1, 0, send)}));
  SoundDescriptor* d = Load(1);
  ASSERT_NE(nullptr, d);
  EXPECT_NE(0u, d->flags & SLib::SoundData::kConverted) << "a version-0 aux-send tag";
  ASSERT_NE(nullptr, d->auxSends[1]);
  EXPECT_EQ(0x7u, d->auxSends[1]->flags) << "version 0's bits 1 and 5 become bits 0 and 1; the curve sets bit 2";
  EXPECT_EQ(curve, SLib::CurveOf(d->auxSends[1]->curve));
  auto* filter = static_cast<SLib::desc::FilterInsert*>(d->FindInsert(24));
  ASSERT_NE(nullptr, filter);
  EXPECT_EQ(curve, SLib::CurveOf(filter->lowPassCurve));
  // The curve counts towards the filter's size: 36 bytes and 20 for each of its 4 keys, which adds
  // 116.
  EXPECT_EQ(sizeof(SLib::desc::FilterInsert) + 36 + 20 * 4, filter->MemorySize());
  EXPECT_EQ(2, loading.UseCountOfObject(curve));
  // The clone points to the same curve and takes a use of its own, which its deletion returns.
  SLib::InsertRecord* copy = SLib::CloneInsertRecord(filter);
  EXPECT_EQ(3, loading.UseCountOfObject(curve));
  delete copy;
  EXPECT_EQ(2, loading.UseCountOfObject(curve));

  // An aux send of version 2 stores its flags as they are and has no padding words.
  send.version = 2;
  send.flags = 0x22;
  send.curveKey = 0;
  // Read straight from big-endian words, without a descriptor around it.
  RecordStream stream(pack::AuxSendWords(send), true);
  SLib::GroupAuxSend plain;
  EXPECT_EQ(1u, plain.Read(stream.Reader()));
  EXPECT_EQ(0u, stream.Left());
  // The curve key is 0, so the use-curve bit must be clear, whatever the stored flags say.
  EXPECT_EQ(0x22u & ~SLib::GroupAuxSend::kUseCurve, plain.flags);
}

TEST_F(Descriptors, BigEndianRecordsReadAsLittleEndianOnes) {
  AddWave(0x100);
  pack::AuxSendRecord send;
  send.level = -900;
  pack::SoundDescriptorDesc record =
      Record(22, {DescriptorWord(6, 1), File(0, 2.5f), DescriptorWord(7, 4), DescriptorWord(2, -123),
                  pack::DescriptorHalf(15, 0xFF80), DescriptorWord(11, 0x8), DescriptorWord(27, 0x5),
                  pack::DescriptorInsert(6, 1, [] {
                    std::vector<RecordWord> w{{0x1}};
                    for (u32 i = 0; i < 19; ++i) w.push_back(FloatWord(static_cast<f32>(i)));
                    w.push_back({1, true});
                    w.push_back({0xFFFF, true});
                    return w;
                  }()),
                  pack::DescriptorAuxSend(3, 1, send), pack::DescriptorMicroSend(2, -50)},
             {Wave(0x100)});
  AddDescriptor(1, record);
  // The same record is written again with just the byte order changed, and under another key, as
  // one key would yield one shared object.
  record.bigEndian = true;
  AddDescriptor(2, record);
  SoundDescriptor* forms[2] = {LoadResolved(1), LoadResolved(2)};
  ASSERT_NE(nullptr, forms[0]);
  ASSERT_NE(nullptr, forms[1]);
  // Tag 15 holds 0xFF80 in 16 bits. Taken as unsigned it would be 65408.
  EXPECT_EQ(-128, forms[1]->GetPriority()) << "sign-extended";
  for (const SoundDescriptor* d : forms) {
    EXPECT_EQ(4u, d->me_PlayMode);
    EXPECT_EQ(-123, d->mi_Volume);
    EXPECT_EQ(-128, d->ms_Priority);
    // The record stores 0x8, and the top bit is added during reading for both byte orders.
    EXPECT_EQ(0x80000008u, d->mu_ModeFlags);
    EXPECT_EQ(0x5u, d->mu_MicroMask);
    EXPECT_EQ(-50, d->mai_MicroSend[2]);
    EXPECT_FLOAT_EQ(2.5f, d->ma_FileDesc[0].f_Chance);
    EXPECT_NE(nullptr, d->File(0));
    ASSERT_NE(nullptr, d->auxSends[3]);
    EXPECT_EQ(-900, d->auxSends[3]->level);
    auto* attenuation = static_cast<SLib::desc::DistanceAttenuationInsert*>(d->FindInsert(6));
    ASSERT_NE(nullptr, attenuation);
    // The insert's first 16-bit word names channel 1, which gives mask 1 << 1.
    EXPECT_EQ(0x2u, attenuation->insertFlags);
    // The last of the nineteen floats, so the whole run before it was read in step.
    EXPECT_FLOAT_EQ(18.0f, attenuation->levelAtFar[2]);
    EXPECT_EQ(forms[0]->TagMask(), d->TagMask());
  }
}

}  // namespace
