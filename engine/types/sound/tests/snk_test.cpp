#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptregistry.h"
#include "engine/types/sound/sndlibrary.h"
#include "engine/types/sound/soundbank.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "tools/pack/packwriter.h"

namespace {

constexpr u32 kSnkFileKey = 0x00510101;

// A loading service that records the requests and answers the keys it was given objects for,
// each delivered object carrying one counted use.
class SnkLoader : public UseCountingPreloader<> {
 public:
  struct Made {
    u32 key;
    loa::Loader loader;
    u32 userValue;
  };
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 userValue, u32) override {
    made.push_back({key, loader, userValue});
    auto it = answers.find(key);
    if (output) *output = it == answers.end() ? 0 : Keel::ToRef32(it->second);
    if (it != answers.end()) AddRef(it->second);
    return 0;
  }
  std::vector<Made> made;
  std::map<u32, void*> answers;
};

// An SNK file: the data-file header (its version the data version), the current common
// modifier header and the fields, in the payload's byte order.
struct SnkFile {
  SnkFile(u32 version, bool bigEndian) : v(version) {
    w.big = bigEndian;
    w.U32(worldfile::kModifierHeaderMagic);
    w.U16(4);
    w.U32(0x3);
    w.U16(SnkModifier::kType);
    w.U16(1);
    w.U32(0);
  }
  std::vector<u8> Bytes() const { return pack::WithDataFileHeader(ResourceTag("SNK"), v, w.data, w.big); }
  SnkFile& U32(u32 x) {
    w.U32(x);
    return *this;
  }
  SnkFile& U16(u32 x) {
    w.U16(x);
    return *this;
  }
  SnkFile& U8(u8 x) {
    w.Raw(&x, 1);
    return *this;
  }
  SnkFile& F32(f32 x) {
    w.F32(x);
    return *this;
  }
  // A player block after the activation word, without localizer lists: no event (version 8 on),
  // delay, counts, stop activation (kind 0), no stop event, stop delay, localizer fields.
  SnkFile& PlainPlayerRest(u32 version, bool playEventWritten = false) {
    if (version >= 8 && !playEventWritten) U8(0);
    F32(0.5f).U16(2).U16(1).U32(0x100);
    if (version >= 8) U8(0);
    F32(0.25f);
    if (version >= 12) U16(0).U16(0);
    else U32(0);
    U32(0xFFFFFFFFu).U32(0xFFFFFFFFu);
    if (version >= 5) U32(3);
    if (version >= 6) U32(0);
    return *this;
  }
  u32 v;
  pack::OrderedBytes w;
};

class SnkTest : public testing::Test {
 protected:
  void SetUp() override {
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&loader);
  }
  void TearDown() override {
    for (SnkModifier* m : modifiers) delete m;
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  SnkModifier* Load(const SnkFile& file) {
    files.files[kSnkFileKey] = file.Bytes();
    loa::RequestSlot slot = {kSnkFileKey, 0, nullptr, &LoadSnkObject};
    auto* snk = static_cast<SnkModifier*>(LoadSnkObject(&slot));
    if (snk) modifiers.push_back(snk);
    return snk;
  }

  struct SnkRead {
    bool ok;
    u32 left;
  };
  // The fields after the headers read into snk; the bytes the file has left.
  SnkRead ReadFields(const SnkFile& file, SnkModifier& snk) {
    files.files[kSnkFileKey] = file.Bytes();
    StreamReader reader;
    DataFileHeader header(true);
    if (!snk.OpenDataFileInItsOrder(kSnkFileKey, reader, header)) return {false, 0};
    const bool ok = ReadSnkFields(reader, snk, kSnkFileKey);
    const u32 left = reader.Stream()->GetSize() - reader.Stream()->Tell();
    Modifier::CloseDataFile(reader);
    return {ok, left};
  }

  FakeBigFiles files;
  SnkLoader loader;
  std::vector<SnkModifier*> modifiers;
};

TEST_F(SnkTest, SoundsLoadByVersionInBothByteOrders) {
  // Referenced objects live in the engine arena (the allocator's memory).
  auto* banks = new SLib::SoundBankResource[3];
  auto* oldBank = new SLib::SoundBankResource;
  auto* sound = new u32(0);
  loader.answers = {{0x10, &banks[0]}, {0x11, &banks[1]}, {0x12, &banks[2]}, {0x20, oldBank}, {0x21, sound}};
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    {
      loader.made.clear();
      SnkFile f(17, big);
      f.U32(1).U32(3).U32(0x10).U32(0x11).U32(0x12).U32(0);
      SnkModifier* snk = Load(f);
      ASSERT_NE(snk, nullptr);
      ASSERT_EQ(loader.made.size(), 3u);
      for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(loader.made[i].key, 0x10 + i);
        EXPECT_EQ(loader.made[i].loader, &SLib::LoadSoundBankResource);
        EXPECT_EQ(snk->m_keys[i], 0x10 + i);
        EXPECT_EQ(snk->GetBankAt(i), &banks[i]);
      }
      EXPECT_EQ(snk->GetBankCount(), 3u);
      EXPECT_EQ(snk->m_keyCount, 3u);
      EXPECT_EQ(snk->Bank(3), nullptr);
      EXPECT_EQ(snk->m_player, nullptr);
    }
    // Versions 4 to 16: a sound kind loads the second key as the sound, any other the first
    // key as one bank.
    {
      loader.made.clear();
      SnkFile f(10, big);
      f.U32(0x20).U32(0x21).U32(5).U32(0);
      SnkModifier* snk = Load(f);
      ASSERT_NE(snk, nullptr);
      ASSERT_EQ(loader.made.size(), 1u);
      EXPECT_EQ(loader.made[0].key, 0x21u);
      EXPECT_EQ(loader.made[0].loader, &SLib::LoadSoundResource);
      EXPECT_EQ(loader.made[0].userValue, 5u);
      EXPECT_EQ(snk->m_useBank, 0u);
      EXPECT_EQ(snk->Sound(), reinterpret_cast<SLib::SoundData*>(sound));
      EXPECT_EQ(snk->GetBankCount(), 0u);
    }
    {
      loader.made.clear();
      SnkFile f(10, big);
      f.U32(0x20).U32(0x21).U32(1).U32(0);
      SnkModifier* snk = Load(f);
      ASSERT_NE(snk, nullptr);
      ASSERT_EQ(loader.made.size(), 1u);
      EXPECT_EQ(loader.made[0].key, 0x20u);
      EXPECT_EQ(snk->m_useBank, 1u);
      EXPECT_EQ(snk->GetBankCount(), 1u);
      EXPECT_EQ(snk->Bank(0), oldBank);
      EXPECT_EQ(snk->m_keys[0], 0x20u);
    }
    // Below version 4 (here given by the word after the headers): the defaults.
    {
      loader.made.clear();
      SnkFile f(0, big);
      f.U32(3).U32(0x20).U32(0x21).U32(5);
      SnkModifier* snk = Load(f);
      ASSERT_NE(snk, nullptr);
      EXPECT_TRUE(loader.made.empty());
      EXPECT_EQ(snk->m_useBank, 0u);
      EXPECT_EQ(snk->GetBankCount(), 0u);
      EXPECT_EQ(snk->m_keyCount, 1u);
      EXPECT_EQ(snk->m_player, nullptr);
    }
  }
  delete[] banks;
  delete oldBank;
  delete sound;
}

TEST_F(SnkTest, PlayerBlockIsReadKeptOrDropped) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // Version 7 reads the block even for play kind 0 (its play event is a legacy script
    // instance), then drops it.
    {
      SnkFile f(7, big);
      f.U32(0).U32(0).U32(3).U32(0).PlainPlayerRest(7);
      SnkModifier snk;
      EXPECT_TRUE(ReadFields(f, snk).ok);
      EXPECT_EQ(snk.m_player, nullptr);
    }
    // Version 11 keeps a player of kind 4 and reads its localizer mode as a word.
    {
      SnkFile f(11, big);
      f.U32(0).U32(0).U32(3).U32(4).PlainPlayerRest(11);
      SnkModifier snk;
      const SnkRead r = ReadFields(f, snk);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.left, 0u);
      ASSERT_NE(snk.m_player, nullptr);
      EXPECT_EQ(snk.m_player->stopDelay, 0.25f);
      EXPECT_EQ(snk.m_player->maxInstance, 3u);
      EXPECT_EQ(snk.m_player->localizerTarget, 0xFFFFFFFFu);
    }
    // Version 17, play kind 1 with a listener anchor, localizer mode 3 with two entries.
    {
      SnkFile f(17, big);
      f.U32(0).U32(0).U32(3).U32(0x00020001).U32(4).U8(1).U32(101).U8(0);
      f.F32(0.5f).U16(2).U16(1).U32(0x100).U8(0).F32(0.25f).U16(3).U16(1).U32(0xFFFFFFFFu).U32(0xFFFFFFFFu);
      f.U32(3).U32(2).U32(0x00200001).U32(static_cast<u32>(-300)).U32(150).U32(0);
      SnkModifier snk;
      const SnkRead r = ReadFields(f, snk);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.left, 0u);
      ASSERT_NE(snk.m_player, nullptr);
      const SnkPlayerData& p = *snk.m_player;
      EXPECT_EQ(p.PlayKind(), 1u);
      EXPECT_EQ(p.playZoneOrGroup, 4u);
      EXPECT_EQ(p.playAnchor.mode, SoundAnchor::kModeListener);
      EXPECT_EQ(p.playAnchor.listenerId, 101);
      EXPECT_EQ(p.playDelay, 0.5f);
      EXPECT_EQ(p.maxPlayCount, 2u);
      EXPECT_EQ(p.localizerMode, 3u);
      EXPECT_EQ(p.localizerFlags, 1u);
      EXPECT_EQ(p.localizerBone, 255u);
      EXPECT_EQ(p.maxInstance, 3u);
      ASSERT_EQ(p.localizerCount, 2u);
      EXPECT_EQ(p.localizerObjects[0], 0x00200001u);
      EXPECT_EQ(p.localizerValues[0], static_cast<u32>(-300));
      EXPECT_EQ(p.localizerObjects[1], 150u);
      EXPECT_EQ(p.fileKey, kSnkFileKey);
    }
    // Version 16, play kind 2: the condition is a stored-trigger chunk (id, length, block) and
    // the play event another one without a block.
    {
      SnkFile f(16, big);
      f.U32(0).U32(0).U32(3).U32(2);
      f.U32(0x41).U32(0x42).U32(6).U32(0x04030201).U16(0x0605);
      f.U8(1).U32(0x41).U32(0x42).U32(0);
      f.PlainPlayerRest(16, true);
      SnkModifier snk;
      const SnkRead r = ReadFields(f, snk);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.left, 0u);
      ASSERT_NE(snk.m_player, nullptr);
      ASSERT_NE(snk.m_player->playCondition, nullptr);
      EXPECT_EQ(snk.m_player->playCondition->size, 6u);
      ASSERT_NE(snk.m_player->playEvent, nullptr);
      EXPECT_EQ(snk.m_player->playEvent->size, 0u);
    }
    // A legacy script instance (play kind 2 before version 16): no player, nothing misread.
    {
      SnkFile f(10, big);
      f.U32(0).U32(0).U32(3).U32(2).U32(0xDEADBEEF);
      SnkModifier snk;
      EXPECT_TRUE(ReadFields(f, snk).ok);
      EXPECT_EQ(snk.m_player, nullptr);
    }
  }
}

TEST_F(SnkTest, CountsBeyondTheFileAreRefused) {
  struct Case {
    const char* what;
    SnkFile file;
  };
  std::vector<Case> cases;
  cases.push_back({"bank count", SnkFile(17, false)});
  cases.back().file.U32(1).U32(0x40000000u).U32(0x10);
  cases.push_back({"localizer count", SnkFile(17, false)});
  cases.back().file.U32(0).U32(0).U32(0).U32(4).U8(0).F32(0).U16(1).U16(1).U32(0x100).U8(0).F32(0);
  cases.back().file.U16(5).U16(0).U32(0).U32(0).U32(1).U32(0x20000000u).U32(1).U32(2);
  cases.push_back({"trigger block", SnkFile(17, false)});
  cases.back().file.U32(0).U32(0).U32(0).U32(2).U32(0).U32(0).U32(0x7FFFFFF0u);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    loader.made.clear();
    SnkModifier snk;
    EXPECT_FALSE(ReadFields(c.file, snk).ok);
    EXPECT_TRUE(loader.made.empty());
    EXPECT_EQ(snk.m_player, nullptr);
    EXPECT_EQ(snk.GetBankCount(), 0u);
  }
}

TEST_F(SnkTest, DuplicateTakesUsesAndOwnsItsPlayer) {
  auto* bank = new SLib::SoundBankResource;
  auto* sound = new u32(0);
  loader.uses[bank] = 1;
  loader.uses[sound] = 1;
  SnkModifier source;
  ASSERT_TRUE(source.AllocateBanks(2));
  ASSERT_TRUE(source.AllocateKeys(2));
  source.m_useBank = 1;
  source.m_banks[0] = Keel::ToRef32(bank);
  source.m_keys[0] = 0x10;
  source.m_keys[1] = 0x11;
  source.m_sound = Keel::ToRef32(sound);
  source.m_soundFileType = 5;
  source.m_player = new SnkPlayerData;
  source.m_player->playActivation = 4;
  source.m_player->localizerMode = 3;
  source.m_player->localizerCount = 1;
  source.m_player->localizerObjects = new u32[1]{0x00200001};
  source.m_player->localizerValues = new u32[1]{7};
  source.m_player->state = 2;

  auto* copy = static_cast<SnkModifier*>(source.Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(loader.uses[bank], 2);
  EXPECT_EQ(loader.uses[sound], 2);
  EXPECT_EQ(copy->GetBankCount(), 2u);
  EXPECT_EQ(copy->Bank(0), bank);
  EXPECT_EQ(copy->Bank(1), nullptr);
  EXPECT_NE(copy->m_keys, source.m_keys);
  EXPECT_EQ(copy->m_keys[1], 0x11u);
  EXPECT_EQ(copy->m_soundFileType, 5u);
  ASSERT_NE(copy->m_player, nullptr);
  EXPECT_NE(copy->m_player, source.m_player);
  EXPECT_NE(copy->m_player->localizerObjects, source.m_player->localizerObjects);
  EXPECT_EQ(copy->m_player->localizerValues[0], 7u);
  EXPECT_EQ(copy->m_player->state, 0u);
  delete copy;
  delete bank;
  delete sound;
}

TEST_F(SnkTest, ReinitUndoesAPlainMergeAndKeepsAPersistentOne) {
  auto* items = new u32[3]{0, 0, 0};  // the three sounds a, b, c
  auto* destination = new SLib::SoundBankResource;
  auto* source = new SLib::SoundBankResource;
  auto* other = new SLib::SoundBankResource;
  destination->itemCount = 2;
  destination->items = new u32[2]{Keel::ToRef32(&items[0]), 0};
  source->itemCount = 1;
  source->items = new u32[1]{Keel::ToRef32(&items[1])};
  other->itemCount = 1;
  other->items = new u32[1]{Keel::ToRef32(&items[2])};
  SLib::SoundBankResource* list[1] = {destination};
  SnkModifier snk;
  ASSERT_TRUE(snk.SetBanks(list, 1));
  snk.flags |= Modifier::kRequestApply;

  ASSERT_TRUE(destination->Merge(*source, SLib::SoundBankResource::kMergeReplace));
  snk.Reinit();
  EXPECT_FALSE(destination->IsMerged());
  EXPECT_EQ(destination->Item(0), reinterpret_cast<SLib::SoundData*>(&items[0]));
  // Without a player the modifier is never applied.
  EXPECT_EQ(snk.flags & Modifier::kRequestApply, 0u);

  ASSERT_TRUE(destination->Merge(*other, SLib::SoundBankResource::kMergeReplace |
                                             SLib::SoundBankResource::kMergePersistent));
  snk.Reinit();
  EXPECT_TRUE(destination->IsMerged());
  EXPECT_EQ(destination->Item(0), reinterpret_cast<SLib::SoundData*>(&items[2]));
  destination->Unmerge();
  for (SLib::SoundBankResource* bank : {destination, source, other}) {
    delete[] bank->items;
    delete bank;
  }
  delete[] items;
}

TEST(SndLibrary, RegistersItsNamesInTableOrder) {
  u32 count = 0;
  const ScriptFunctionRecord* records = SndLibraryFunctions(&count);
  ASSERT_EQ(count, 62u);
  EXPECT_STREQ(records[0].name, "SND_Play");
  EXPECT_EQ(records[0].id, (1u << 16) + 22);
  EXPECT_STREQ(records[6].name, "SND_InstanceRqPlay");
  EXPECT_EQ(records[6].id, (61u << 16) + 22);
  EXPECT_STREQ(records[61].name, "SND_ClusteringSetReferenceMicro");
  EXPECT_EQ(records[61].id, (194u << 16) + 22);
  for (u32 i = 1; i < count; ++i) EXPECT_GT(records[i].id >> 16, records[i - 1].id >> 16) << records[i].name;
}

}  // namespace
