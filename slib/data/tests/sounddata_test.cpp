/*
 * Checks how the engine loads, finds, resolves and releases sound data, and how container data
 * answers for its children. The fixture puts in-memory file and loading services in place before
 * its base starts and restores the old ones after the base has stopped. A test stores bytes under
 * a key, hands key and kind straight to the resource loader, then drives the engine's resolve,
 * update and release steps itself. Two flags of the loading service steer those steps: whether a
 * release is the last use and whether the batch is cancelled. The last two tests use no engine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"
#include "slib/core/activeinserts.h"
#include "slib/data/containerdata.h"
#include "slib/data/mixdata.h"
#include "slib/services/soundbank.h"
#include "slib/data/sounddata.h"
#include "slib/objects/tests/testsound.h"
#include "tools/pack/containerwriter.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/soundconfigwriter.h"
#include "tools/pack/wavewriter.h"

namespace {

using slibtest::TestSound;

// Sound records by key, each open counted.
class SoundFiles final : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32) override {
    auto it = files.find(key);
    *stream = it == files.end() ? nullptr : new MemoryStream(it->second.data(), static_cast<u32>(it->second.size()));
    // Only successful opens count, so an unchanged number proves that a step read no record.
    if (*stream) ++opens;
    return *stream != nullptr;
  }
  std::map<u32, std::vector<u8>> files;
  u32 opens = 0;
};

// A loading service that holds nothing: a release is the last use unless the test says
// otherwise, and the test sets the abort flag.
class NoLoading final : public loa::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  void LoadSwapRef(u32) override {}
  // Nothing is queued and the output is not written, so a loader that asks for a further record
  // here gets no object.
  s32 Request(u32, u32*, loa::Loader, u32, u32) override { return 0; }
  // One answer for every object: a bank and its items all see the same setting.
  bool Release(void*) override { return lastUse; }
  void Register(u32, void*) override {}
  void RegisterAs(u32, void*, loa::Loader) override {}
  void AddRef(void*) override {}
  void SetUseCount(void*, s32) override {}
  u32 KeyOf(void*) override { return 0; }
  void* ObjectOf(u32) override { return nullptr; }
  loa::Loader KindOf(u32) override { return nullptr; }
  s32 UseCountOfKey(u32) override { return 0; }
  s32 UseCountOfObject(void*) override { return 0; }
  void FormatObjectName(char*, u32, void*) override {}
  void Flush() override {}
  u32 RequestMark() override { return 0; }
  void Withdraw(u32) override {}
  loa::NotifyCallback GetNotifyCallback() override { return nullptr; }
  void SetNotifyCallback(loa::NotifyCallback) override {}
  void RestoreTables() override {}
  void SaveTables() override {}
  // Nothing lowers the flag again, so the rest of the test runs cancelled.
  void Abort() override { aborted = true; }
  bool IsAborted() override { return aborted; }
  void* TakePreloaded(u32, u32* size) override {
    *size = 0;
    return nullptr;
  }
  bool aborted = false;
  bool lastUse = true;
};

class SoundResources : public slibtest::SoundObjects {
 protected:
  // The services go in before the base set-up, so whatever that does through them already meets
  // the test's own.
  void SetUp() override {
    m_SavedFiles = big::GetInterface();
    m_SavedLoading = loa::GetInterface();
    big::SetInterface(&files);
    loa::SetInterface(&loading);
    SoundObjects::SetUp();
  }
  // Reverse order: the base still needs the services while it shuts down, and both are members of
  // the fixture, so the global pointers must be put back before it dies.
  void TearDown() override {
    SoundObjects::TearDown();
    big::SetInterface(m_SavedFiles);
    loa::SetInterface(m_SavedLoading);
  }
  // A wave record under the key, streamed or held in memory.
  void AddWave(u32 key, bool streamed) {
    pack::WaveFileDesc desc;
    desc.settingsVersion = 0;
    desc.settingsFlags = streamed ? 1 : 0;
    desc.data = std::vector<u8>(64, 9);
    files.files[key] = pack::WriteWaveFile(desc);
  }
  // Bypasses Request and calls the loader at once. The kind travels as the slot's user value, and
  // with a null output the object comes back only as the return value.
  SLib::SoundData* Load(u32 key, u32 kind) {
    loa::RequestSlot slot{key, kind, nullptr, &SLib::LoadSoundResource};
    return static_cast<SLib::SoundData*>(SLib::LoadSoundResource(&slot));
  }

  SoundFiles files;
  NoLoading loading;

 private:
  big::Interface* m_SavedFiles = nullptr;
  loa::Interface* m_SavedLoading = nullptr;
};

TEST_F(SoundResources, LoadingRegistersWavesAndRequestsTheirDataOnceEach) {
  AddWave(1, false);
  AddWave(2, true);
  // CreateSoundData can make kinds 4 and 12, yet the resource loader refuses them: having a type
  // is not enough to be loaded from a record.
  for (u32 kind : {0u, 4u, 12u, 14u}) EXPECT_EQ(nullptr, Load(1, kind)) << kind;
  EXPECT_EQ(nullptr, Load(1, 3)) << "a wave record read as a descriptor: its version is out of range";
  EXPECT_EQ(nullptr, Load(99, 10)) << "no such record";
  EXPECT_EQ(nullptr, engine->FindResource(99));

  SLib::SoundData* memory = Load(1, 10);
  ASSERT_NE(nullptr, memory);
  EXPECT_EQ(memory, engine->FindResource(1));
  EXPECT_NE(0u, memory->flags & SLib::SoundData::kRequested) << "a wave in memory loads in the callback";
  EXPECT_EQ(SLib::WaveData::kLoaded, memory->data->loadState);
  SLib::SoundData* streamed = Load(2, 10);
  ASSERT_NE(nullptr, streamed);
  EXPECT_EQ(0u, streamed->flags & SLib::SoundData::kRequested);
  // Both waves wait in the list, even the one whose data is already loaded; passing over it is
  // left to the resolve step.
  EXPECT_EQ(2u, engine->GetPendingCount());
  // Taken after both loads, so any difference below comes from the resolve step alone.
  const u32 opens = files.opens;
  engine->ResolvePendingResources();
  EXPECT_EQ(opens, files.opens) << "the memory wave is skipped, the streamed one loads nothing";
  EXPECT_NE(0u, streamed->flags & SLib::SoundData::kRequested);
  EXPECT_EQ(SLib::WaveData::kNotLoaded, streamed->data->loadState);
  EXPECT_EQ(0u, engine->GetPendingCount());

  // A cancelled load leaves the later waves unrequested and still empties the list.
  AddWave(3, true);
  SLib::SoundData* later = Load(3, 10);
  ASSERT_NE(nullptr, later);
  // Raised after the record itself has loaded, so it is the batch of data requests that gets
  // cancelled and not the load.
  loading.aborted = true;
  engine->ResolvePendingResources();
  EXPECT_EQ(0u, later->flags & SLib::SoundData::kRequested);
  EXPECT_EQ(0u, engine->GetPendingCount());

  // Marks all three as resolved, including the wave whose data was never requested.
  engine->UpdateRegisteredObjects();
  for (SLib::SoundData* data : {memory, streamed, later}) {
    EXPECT_NE(0u, data->flags & SLib::SoundData::kResolved);
    engine->ReleaseResource(data);
  }
  EXPECT_EQ(nullptr, engine->FindResource(1));
}

// Global because the sink is registered as a plain function; it appends, so a second line about
// one refusal would break the comparison.
std::string g_Said;
void CollectSaid(u32, const char* text) { g_Said += text; }

// What a loader says when it refuses the file under a key: one line with the record's kind, the
// key and why. A file of another type is never read as sound data.
TEST_F(SoundResources, AFileOfAnotherTypeOrADamagedRecordIsRefusedInOneLine) {
  const std::vector<u8> clip = pack::WithDataFileHeader(ResourceTag("ANI"), 4, std::vector<u8>(24, 1));
  pack::ContainerListDesc falling;
  falling.childCount = 3;
  falling.playMode = 1;
  // Weights are running totals and must not fall. Child 0 ends at 1 and child 1 at 0, so child 1
  // is the one named in the message.
  falling.weights = {1, 0, 0};
  falling.repeatRule = SLib::ContainerData::kNoImmediateRepeat;
  pack::CategoryFileDesc newer;
  newer.version = 9;
  pack::PropagationConfigDesc cut;
  std::vector<u8> cutConfig = pack::WritePropagationConfigFile(cut);
  // The file shrinks to 32 + 12 bytes and the length at offset 4 is set to 12 to agree, so the
  // refusal comes from settings that end early and not from a length mismatch.
  cutConfig.resize(32 + 12);
  const u32 payload = 12;
  std::memcpy(cutConfig.data() + 4, &payload, 4);
  // The 35 bytes in the last case are the 32-byte header plus the three bytes of its record.
  struct Case {
    u32 key;
    u32 kind;
    std::vector<u8> file;
    const char* line;
  } cases[] = {
      {0x21, 7, clip,
       "[Loading] container list $k00000021 refused: it is a file of type \"ANI\", not the sound data (\"SND_\") a "
       "container list is\n"},
      {0x22, 10, clip,
       "[Loading] wave file $k00000022 refused: it is a file of type \"ANI\", not the sound data (\"SND_\") a wave "
       "file is\n"},
      {0x23, 7, pack::WriteContainerList(falling),
       "[Loading] container list $k00000023 refused: the running weight of child 1 falls from 1 to 0\n"},
      {0x24, 9, pack::WriteCategoryFile(newer), "[Loading] category file $k00000024 refused: its version 9 is newer than 5\n"},
      {0x25, 13, cutConfig,
       "[Loading] propagation configuration $k00000025 refused: it ends inside the settings of version 2\n"},
      {0x26, 3, pack::WithDataFileHeader(ResourceTag("SND_"), 0, {1, 0, 0}),
       "[Loading] sound descriptor $k00000026 refused: its record is damaged or runs past the file's 35 bytes\n"},
  };
  // The checks up to the removal are EXPECTs, which do not leave the test, so the sink is taken
  // out again even after a failure.
  Keel::AddDebugSinkFunction(&CollectSaid);
  for (const Case& c : cases) {
    files.files[c.key] = c.file;
    g_Said.clear();
    EXPECT_EQ(nullptr, Load(c.key, c.kind));
    EXPECT_EQ(c.line, g_Said);
  }
  // A missing file is not a refused one.
  g_Said.clear();
  EXPECT_EQ(nullptr, Load(0x99, 7));
  EXPECT_EQ("", g_Said);
  Keel::RemoveDebugSinkFunction(&CollectSaid);
}

TEST_F(SoundResources, ReleasingDataReleasesWhatPlaysItChainedChildrenDetachedFirst) {
  AddWave(5, false);
  SLib::SoundData* wave = Load(5, 10);
  ASSERT_NE(nullptr, wave);
  // The parent plays different data, so releasing the wave must leave it alive although it loses
  // its child.
  slibtest::TestData other(7);
  TestSound* parent = Create(other);
  auto* child = static_cast<TestSound*>(engine->CreateInstance(wave, 0, 128, nullptr, nullptr, nullptr));
  auto* plain = static_cast<TestSound*>(engine->CreateInstance(wave, 0, 128, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, child);
  ASSERT_NE(nullptr, plain);
  parent->AdoptChild(child);
  // Another holder keeps the data: only its use goes.
  loading.lastUse = false;
  engine->ReleaseResource(wave);
  EXPECT_EQ(1u, engine->IsValidObject(plain));
  EXPECT_EQ(wave, engine->FindResource(5));
  loading.lastUse = true;
  // These counters are static and carry over from earlier work, so the list is emptied and the
  // count noted just before the release that matters.
  TestSound::s_DeletedLinks.clear();
  const u32 deleted = TestSound::s_Deleted;
  engine->ReleaseResource(wave);
  // Two deletions: the chained child and the plain sound.
  EXPECT_EQ(deleted + 2, TestSound::s_Deleted);
  EXPECT_EQ((std::vector<s32>{SLib::SoundObject::kLinkDirect, 0}), TestSound::s_DeletedLinks)
      << "the chained child was detached before its release";
  EXPECT_EQ(1u, engine->IsValidObject(parent));
  EXPECT_EQ(nullptr, engine->FindResource(5));
}

TEST_F(SoundResources, ReleasingABankReleasesItsItemsOnlyWithItsLastUse) {
  AddWave(11, false);
  AddWave(12, false);
  SLib::SoundData* first = Load(11, 10);
  SLib::SoundData* second = Load(12, 10);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  auto* bank = new SLib::SoundBankResource;
  bank->itemCount = 3;
  // The middle slot is a null reference, which the release has to step over to reach the third
  // item. The test deletes neither the array nor the bank.
  bank->items = new u32[3]{Keel::ToRef32(first), 0, Keel::ToRef32(second)};
  EXPECT_EQ(second, bank->Item(2));
  // An empty slot and an index past the end give the same null, so a caller cannot tell them
  // apart.
  EXPECT_EQ(nullptr, bank->Item(1));
  EXPECT_EQ(nullptr, bank->Item(3)) << "past the items";
  loading.lastUse = false;
  engine->ReleaseResourceList(bank);
  EXPECT_EQ(first, engine->FindResource(11)) << "another holder keeps the bank and its items";
  loading.lastUse = true;
  engine->ReleaseResourceList(bank);
  EXPECT_EQ(nullptr, engine->FindResource(11));
  EXPECT_EQ(nullptr, engine->FindResource(12));
  engine->ReleaseResourceList(nullptr);
}

TEST(SoundActiveInserts, CountsKeysPerChannel) {
  SLib::ActiveInsertRegistry registry;
  // Only the addresses matter: they identify the inserts.
  int first = 0, second = 0;
  // Mask 0x5 stands for channels 0 and 2.
  registry.Add(&first, 0x5, 77);
  registry.Add(&first, 0x5, 77);  // once per insert
  registry.Add(&second, 0x4, 77);
  EXPECT_EQ(2u, registry.Count());
  // Key 0 asks for any key: 0x6 finds channel 2 in use, while 0x2 finds nothing on channel 1. An
  // empty mask matches nothing. The answer is 1 even where two inserts hold the channel, as for
  // 0x4.
  const struct {
    u32 mask, key, answer;
  } queries[] = {{0x1, 77, 1}, {0x2, 77, 0}, {0x4, 77, 1}, {0x1, 78, 0}, {0x2, 0, 0}, {0x6, 0, 1}, {0, 77, 0}, {0, 0, 0}};
  for (const auto& q : queries) EXPECT_EQ(q.answer, registry.Query(q.mask, q.key)) << q.mask << " " << q.key;
  // One removal undoes the doubled Add, so channel 0 is free at once.
  registry.Remove(&first);
  EXPECT_EQ(0u, registry.Query(0x1, 0));
  EXPECT_EQ(1u, registry.Query(0x4, 77)) << "the second insert still counts";
  registry.Remove(&second);
  // Removing an unknown insert changes nothing; the counts do not wrap below zero.
  registry.Remove(&second);
  EXPECT_EQ(0u, registry.Query(0xFFFF, 0));
  EXPECT_EQ(0u, registry.Count());
}

TEST(SoundDataKinds, ContainersAnswerForTheirChildren) {
  for (u32 kind = 3; kind <= 13; ++kind) {
    SLib::SoundData* data = SLib::CreateSoundData(kind);
    ASSERT_NE(nullptr, data) << kind;
    EXPECT_EQ(kind, data->kind);
    delete data;
  }
  // Kinds 2 and 14 lie just outside the range walked above.
  EXPECT_EQ(nullptr, SLib::CreateSoundData(2));
  EXPECT_EQ(nullptr, SLib::CreateSoundData(14));

  auto* container = static_cast<SLib::ContainerData*>(SLib::CreateSoundData(7));
  auto* blank = static_cast<SLib::BlankData*>(SLib::CreateSoundData(4));
  auto* mix = static_cast<SLib::MixData*>(SLib::CreateSoundData(5));
  auto* emulated = static_cast<SLib::SoundData*>(SLib::CreateSoundData(12));
  // Comes to 0x0308, the bits the container is expected to collect from this child.
  blank->flags = 0x1F18 & 0x0308;
  mix->mu_Priority = 40;
  EXPECT_EQ(nullptr, container->GetFirstWave());
  container->children = new u32[3]{Keel::ToRef32(blank), Keel::ToRef32(mix), Keel::ToRef32(emulated)};
  container->childCount = container->childSlots = 3;
  // All other low bits are set first, so that the check after Resolve shows which ones it clears.
  container->flags = 0xFFFF & ~SLib::SoundData::kResolved;
  EXPECT_EQ(40, container->GetPriority());
  EXPECT_EQ(nullptr, container->GetFirstWave()) << "blank children have no wave";
  container->Resolve();
  // Bits 0x1F18 are cleared and then gathered from the children, which brings back 0x0308, and bit
  // 0 is set: 0xE3EF in all.
  EXPECT_EQ((0xFFFF & 0xE0E7 & ~1) | 0x0308 | 1, container->flags);
  auto* wave = new SLib::WaveData();
  // The wave hangs on the third child, so the search must go past two that have none.
  emulated->data = wave;
  EXPECT_EQ(wave, container->GetFirstWave());
  // The container does not own its children; each is deleted separately afterwards.
  delete container;
  delete blank;
  delete mix;
  delete emulated;
  const u8 variants[] = {3, 9, 0x41, 9};
  // 0x109 matches on its low byte, 9, and of the two nines the first index wins.
  EXPECT_EQ(1, SLib::FindVariantIndex(variants, 4, 0x109));
  // With a count of 0 even the value in the first place is not found.
  EXPECT_EQ(-1, SLib::FindVariantIndex(variants, 0, 3));
  EXPECT_EQ(-1, SLib::FindVariantIndex(variants, 4, 4));
}

}  // namespace
