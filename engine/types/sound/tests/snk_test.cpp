/*
 * Tests sound modifiers from the bytes of their SNK files up to the script functions that play
 * them. SnkFile builds a file field by field, SnkTest serves it through fake big files and a
 * recording loader, and the parsed modifier is compared with what was written, down to the bytes
 * left over. Other tests build modifiers in memory to follow duplication, merging and reset. The
 * SND_ tests run the script functions on a sound engine with stub sounds. Both fixtures install
 * process-wide interfaces in SetUp and remove them in TearDown, so two of these tests cannot run
 * at once in one process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptregistry.h"
#include "engine/types/sound/sndlibrary.h"
#include "engine/types/sound/soundbank.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"
#include "engine/script/scriptstack.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "slib/core/instancetable.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "engine/types/sound/tests/stubsound.h"
#include "slib/objects/soundobject.h"
#include "slib/services/ai.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/snlwriter.h"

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
  // Records every request, even one it has no object for; such a key yields a zero output while
  // the return value stays 0, so callers have to look at the output. The use is added here, before
  // the caller sees the object, so the caller owns one use of what it receives.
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
  // Writes the common modifier header at once, so a test appends only the fields that follow it.
  // The byte order has to be set before the first write, because each value is encoded as it is
  // appended.
  SnkFile(u32 version, bool bigEndian) : v(version) {
    w.big = bigEndian;
    w.U32(worldfile::kModifierHeaderMagic);
    w.U16(4);
    w.U32(0x3);
    w.U16(SnkModifier::kType);
    w.U16(1);
    w.U32(0);
  }
  // The data-file header is put in front of a copy of the payload on each call, so the builder
  // itself stays unchanged and can be extended or used again.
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
    // From version 12 the word is split into a mode and a flags half, so the block keeps its
    // length but a reader using the wrong form would mix the two up in big-endian files.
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
    // The modifiers go while the loader and the type table are still installed, so any use they
    // give back reaches the test's loader.
    for (SnkModifier* m : modifiers) delete m;
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  // Takes the full load path through LoadSnkObject, references included, whereas ReadFields only
  // parses into a modifier of the caller. The fixture keeps the result and deletes it in TearDown,
  // so tests must not delete it. Null is passed on for a file that does not load.
  SnkModifier* Load(const SnkFile& file) {
    files.files[kSnkFileKey] = file.Bytes();
    loa::RequestSlot slot = {kSnkFileKey, 0, nullptr, &LoadSnkObject};
    auto* snk = static_cast<SnkModifier*>(LoadSnkObject(&slot));
    if (snk) modifiers.push_back(snk);
    return snk;
  }

  struct SnkRead {
    // Both values matter: a parser can succeed and still stop short, and only zero bytes left
    // shows that it consumed the layout exactly.
    bool ok;
    u32 left;
  };
  // The fields after the headers read into snk; the bytes the file has left.
  SnkRead ReadFields(const SnkFile& file, SnkModifier& snk) { return ReadBytes(file.Bytes(), snk); }
  SnkRead ReadBytes(const std::vector<u8>& bytes, SnkModifier& snk) {
    files.files[kSnkFileKey] = bytes;
    StreamReader reader;
    DataFileHeader header(true);
    // The file is opened in the byte order it was written in, so the same call serves both orders.
    // A file that cannot be opened reports failure with nothing left, without reaching the field
    // parser.
    if (!snk.OpenDataFileInItsOrder(kSnkFileKey, reader, header)) return {false, 0};
    const bool ok = ReadSnkFields(reader, snk, kSnkFileKey);
    // The position has to be taken before CloseDataFile, while the reader still has its stream.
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
  // Key 0x21 maps to a plain word instead of real sound data. That is enough because the test only
  // compares the pointer and never looks into the object.
  loader.answers = {{0x10, &banks[0]}, {0x11, &banks[1]}, {0x12, &banks[2]}, {0x20, oldBank}, {0x21, sound}};
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    {
      loader.made.clear();
      SnkFile f(17, big);
      // The words are the bank switch, a count of 3, that many keys and a play activation of 0.
      // The zero activation is why no player is expected below.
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
      // Index 3 is one past the last bank and has to give null, not a neighbouring value.
      EXPECT_EQ(snk->Bank(3), nullptr);
      EXPECT_EQ(snk->m_player, nullptr);
    }
    // Versions 4 to 16: a sound kind loads the second key as the sound, any other the first
    // key as one bank.
    {
      loader.made.clear();
      SnkFile f(10, big);
      // Both keys are in the file, but kind 5 selects the second one, so 0x20 must never be
      // requested.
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
      // The same two keys with kind 1: now the first key is requested as a single bank and 0x21 is
      // ignored.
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
      // The 3 is read as the version, and although two keys and a sound kind follow, none of them
      // may lead to a request.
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
      // Play kind 4 has no fields of its own here, so the common tail follows the activation word
      // directly. Its 38 bytes must be used up exactly.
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
      // Activation 0x00020001 gives play kind 1, which adds a zone of 4 and an anchor before the
      // event flag. The anchor is a mode byte of 1 followed by listener id 101.
      f.U32(0).U32(0).U32(3).U32(0x00020001).U32(4).U8(1).U32(101).U8(0);
      f.F32(0.5f).U16(2).U16(1).U32(0x100).U8(0).F32(0.25f).U16(3).U16(1).U32(0xFFFFFFFFu).U32(0xFFFFFFFFu);
      // After the maximum of 3 instances comes the entry count 2, then the entries as pairs of
      // object and value: 0x00200001 with -300, and 150 with 0. The reader splits these pairs into
      // two parallel arrays.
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
      // The length 6 covers the word and the half word behind it, 4 + 2 bytes. A reader that got
      // the length wrong would take the event flag from the wrong place.
      f.U32(0x41).U32(0x42).U32(6).U32(0x04030201).U16(0x0605);
      f.U8(1).U32(0x41).U32(0x42).U32(0);
      // The event's flag and chunk were written just above, so the helper is told to leave its own
      // zero flag out.
      f.PlainPlayerRest(16, true);
      SnkModifier snk;
      const SnkRead r = ReadFields(f, snk);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.left, 0u);
      ASSERT_NE(snk.m_player, nullptr);
      ASSERT_NE(snk.m_player->playCondition, nullptr);
      EXPECT_EQ(snk.m_player->playCondition->StoredSize(), 6u);
      ASSERT_NE(snk.m_player->playEvent, nullptr);
      EXPECT_EQ(snk.m_player->playEvent->StoredSize(), 0u);
    }
    // A legacy script instance (play kind 2 before version 16): no player, nothing misread.
    {
      SnkFile f(10, big);
      // The lone word stands where a legacy script instance would begin, and no block tail follows
      // it. Reading must therefore stop at this point and still report success, without building a
      // player from what comes next.
      f.U32(0).U32(0).U32(3).U32(2).U32(0xDEADBEEF);
      SnkModifier snk;
      EXPECT_TRUE(ReadFields(f, snk).ok);
      EXPECT_EQ(snk.m_player, nullptr);
    }
  }
}

// The pack tool's player blocks read back field for field: a zone condition with its anchor in
// the form of the version, a group stop, and channel localizers.
TEST_F(SnkTest, WrittenPlayerBlocksReadBack) {
  pack::SnkPlayerBlockDesc block;
  // In 0x01020001 the low byte 1 is the play kind, the 2 in the third byte the repeat mode, and
  // the top byte turns retrigger on.
  block.playActivation = 0x01020001;  // kind 1 (zone), repeat mode 2, retrigger
  block.playZoneOrGroup = 2;
  block.playAnchorMode = 0;
  block.playAnchor = 0x00200071;
  block.playDelay = 0.75f;
  block.maxPlayCount = 3;
  // The kind is only the low part of the word: StopKind gives 7 for 0x107, so the 0x100 is not
  // part of it.
  block.stopActivation = 0x107;  // kind 7 (group)
  block.stopZoneOrGroup = 0x10;
  block.stopDelay = 1.5f;
  block.localizerMode = 6;
  block.localizerFlags = 1;
  block.maxInstance = 2;
  // The first channel has number 1 and two object and level pairs, the second has number 0 and no
  // pairs. An empty channel still counts, so localizerCount becomes 2, and the channel numbers
  // arrive in localizerValues.
  block.channels = {{1, {{0x00200072, static_cast<u32>(-600)}, {120, 0}}}, {0, {}}};
  for (u32 version : {17u, 14u}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (big ? ", big-endian" : ""));
      pack::SnkFileDesc file;
      file.version = version;
      file.bigEndian = big;
      file.sound = 0x20;
      file.soundKind = 3;
      // The activation goes into the file description as well and has to match the block's,
      // because the play kind decides which fields the reader expects after it.
      file.activation = block.playActivation;
      file.player = pack::WriteSnkPlayerBlock(block, version);
      SnkModifier snk;
      const SnkRead r = ReadBytes(pack::WriteSnkFile(file), snk);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.left, 0u);
      ASSERT_NE(snk.m_player, nullptr);
      const SnkPlayerData& p = *snk.m_player;
      EXPECT_EQ(p.PlayKind(), 1u);
      EXPECT_EQ(p.RepeatMode(), 2u);
      EXPECT_TRUE(p.Retrigger());
      EXPECT_EQ(p.playZoneOrGroup, 2u);
      EXPECT_EQ(p.playAnchor.mode, SoundAnchor::kModeKey);
      EXPECT_EQ(p.playAnchor.key, 0x00200071u);
      EXPECT_EQ(p.playDelay, 0.75f);
      EXPECT_EQ(p.maxPlayCount, 3u);
      EXPECT_EQ(p.StopKind(), 7u);
      EXPECT_EQ(p.stopZoneOrGroup, 0x10u);
      EXPECT_EQ(p.stopDelay, 1.5f);
      EXPECT_EQ(p.localizerMode, 6u);
      EXPECT_EQ(p.localizerFlags, version >= 12 ? 1u : 0u);
      EXPECT_EQ(p.localizerBone, 255u);
      EXPECT_EQ(p.maxInstance, 2u);
      ASSERT_EQ(p.localizerCount, 2u);
      EXPECT_EQ(p.localizerValues[0], 1u);
      ASSERT_EQ(p.channels[0].count, 2u);
      EXPECT_EQ(p.channels[0].objects[0], 0x00200072u);
      EXPECT_EQ(p.channels[0].levels[0], -600);
      EXPECT_EQ(p.channels[1].count, 0u);
    }
  }
}

// Each case claims far more data than the file holds. The reader has to refuse it before it
// allocates or requests anything, and the modifier must end up without banks or a player.
TEST_F(SnkTest, CountsBeyondTheFileAreRefused) {
  struct Case {
    const char* what;
    SnkFile file;
  };
  std::vector<Case> cases;
  cases.push_back({"bank count", SnkFile(17, false)});
  // At four bytes a key, 0x40000000 keys need 0x100000000 bytes, which wraps to 0 in 32 bits. A
  // size check done in 32 bits would let this count through, though only one key follows.
  cases.back().file.U32(1).U32(0x40000000u).U32(0x10);
  cases.push_back({"localizer count", SnkFile(17, false)});
  cases.back().file.U32(0).U32(0).U32(0).U32(4).U8(0).F32(0).U16(1).U16(1).U32(0x100).U8(0).F32(0);
  // Only two words follow the count of 0x20000000. Taken as pairs of eight bytes the size would
  // again be 0x100000000 and wrap to 0 in 32 bits.
  cases.back().file.U16(5).U16(0).U32(0).U32(0).U32(1).U32(0x20000000u).U32(1).U32(2);
  cases.push_back({"trigger block", SnkFile(17, false)});
  // A length of 0x7FFFFFF0 is still positive as a signed number, but added to a read position that
  // is already past 16 it exceeds 0x7FFFFFFF. Comparing against the remaining bytes avoids that
  // sum.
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

// The player's script triggers as the loader's stored-trigger chunks: read with the file,
// re-armed after the load and on Reinit (the stored block read again) and moved to a replacing
// object.
TEST_F(SnkTest, ScriptTriggersAreReArmedAfterTheLoadAndFollowTheirObject) {
  reflx::ClassRegistrator registry;
  reflx::IdentifiableServices services;
  services.SetRegistrator(&registry);
  ai::RegisterAiValueConverters(services);
  ai::RegisterAiClasses(registry);
  com::ClassManager classes;
  // The services are published process-wide while they are locals of this test, so both records
  // have to be unregistered before the function returns, or they would point to dead objects.
  com::PublishObject(com::ClassManager::s_ClassRecord, &classes, "com::ClassManagerInterface");
  com::PublishObject(reflx::IdentifiableServices::s_ClassRecord, &services, "reflx::IdentifiableServicesInterface");
  auto* first = new GameObject;
  auto* second = new GameObject;
  ai::Trigger stored;
  stored.m_operationId = 0x51;
  stored.m_obj = Keel::ToRef32(first);
  GrowableMemoryStream chunk;
  {
    // The writer lives in its own scope, so it is finished before the chunk's bytes are taken. It
    // writes little-endian, like the SnkFile that receives them; nodes are closed in the reverse
    // of the order they were opened.
    ChunkWriter writer(&chunk, false);
    writer.BeginNode(0x5452);
    writer.BeginNode(0x524F4F54);
    services.WriteObject(&stored, writer, ai::Trigger::kClassId, reflx::kContainerSingle, 0xFF);
    writer.EndNode("root");
    writer.EndNode("trigger");
  }
  // Version 17, a single sound, play kind 2 (script): the condition's chunk, then no event.
  SnkFile f(17, false);
  f.U32(0).U32(0).U32(3).U32(2);
  // The chunk is appended as raw bytes because it is already encoded; writing it word by word
  // would apply the byte order again.
  f.w.Raw(chunk.Data(), chunk.GetSize());
  f.PlainPlayerRest(17);
  SnkModifier snk;
  const SnkRead r = ReadFields(f, snk);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.left, 0u);
  ASSERT_NE(snk.m_player, nullptr);
  ai::Trigger* condition = snk.m_player->playCondition;
  ASSERT_NE(condition, nullptr);
  EXPECT_NE(condition->StoredSize(), 0u);
  // Loading keeps only the stored block. The trigger's own fields stay at zero until
  // PostLoadResolve reads that block, so code running in between must not rely on them.
  EXPECT_EQ(condition->m_operationId, 0u) << "kept by the loader, read after the load";
  snk.PostLoadResolve();
  EXPECT_EQ(condition->m_operationId, 0x51u) << "re-armed from the stored block";
  // Clearing the id first makes the next check meaningful, as otherwise the 0x51 from
  // PostLoadResolve would still be there.
  condition->m_operationId = 0;
  snk.Reinit();
  EXPECT_EQ(condition->m_operationId, 0x51u) << "re-armed by the player's reset";
  // The stored trigger refers to the first object, so the change from first to second has to
  // redirect that reference, or it would be left pointing at an object about to be deleted.
  snk.OnHierarchyChanged(first, second);
  EXPECT_EQ(condition->m_obj, Keel::ToRef32(second));
  delete first;
  delete second;
  reflx::IdentifiableServices::s_ClassRecord.Unregister();
  com::ClassManager::s_ClassRecord.Unregister();
}

// A copy shares the loaded objects by adding uses but must have its own key and localizer arrays,
// since both modifiers free what they own. Both use counts start at 1 here and have to read 2
// after the copy.
TEST_F(SnkTest, DuplicateTakesUsesAndOwnsItsPlayer) {
  auto* bank = new SLib::SoundBankResource;
  auto* sound = new u32(0);
  loader.uses[bank] = 1;
  loader.uses[sound] = 1;
  SnkModifier source;
  // Only the first of the two bank slots is filled, so the copy must also cope with an empty slot
  // and keep it empty.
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
  // State 2 belongs to the running source player. The copy has to begin at 0, while the settings
  // beside it are copied.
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

// The destination starts as a and an empty item. A plain merge with the source puts b in slot 0
// and Reinit brings a back; a persistent merge with the other bank puts c there, and c must
// survive the same Reinit.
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
  // The request is set by hand so that the test can see Reinit clear it.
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
  // Reinit leaves a persistent merge alone, so it is undone explicitly before the item arrays are
  // freed.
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
  // The upper half of an id is the function's number and must rise strictly, which also rules out
  // duplicates. The numbers have gaps, so they are not table positions: record 6 has number 61 and
  // therefore the id 3997718.
  for (u32 i = 1; i < count; ++i) EXPECT_GT(records[i].id >> 16, records[i - 1].id >> 16) << records[i].name;
}

}  // namespace

// The script functions as natives (their adapters are the registry's).
u32 SND_Play(Modifier* me, s32 item, GameObject* owner, s32 flags);
// These declarations stand outside the unnamed namespaces on purpose: inside one they would
// declare separate functions with internal linkage, and the calls would not reach the library's
// definitions.
u32 SND_InstanceRqPlay(Modifier* me, s32 item);
s32 SND_InstanceIsPlaying(u32 handle);
s32 SND_InstanceIsAlive(u32 handle);
s32 SND_InstanceHasSource(u32 handle, GameObject* object);
void SND_InstanceHorizonGet(u32 handle, mth::Vector3* out);
void SND_InstanceBankingGet(u32 handle, mth::Vector3* out);
void SND_BankMerge(Modifier* me, Modifier* source, s32 flags);

namespace {

// A sound the SND_ tests play: its activity is what the test sets.
using SndTestSound = soundtest::StubSound;
class SndTestData final : public SLib::SoundData {
 public:
  // The type 3 given to the base must be the one SetUp registers a sound object class for, as that
  // is how playing this data produces an SndTestSound.
  explicit SndTestData(u32 soundKey) : SoundData(3) { key = soundKey; }
  s32 GetPriority() override { return 0; }
  SLib::WaveData* GetFirstWave() override { return nullptr; }
};

// A running sound engine without a device and the service "slib::ai"; two SNKs on an owner:
// one with a bank of two sounds, one with a single sound and no bank. Heap-made, so that the
// members live in the engine arena.
class SndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    // The flag is set before CreateEngine, so that it is already in effect when the engine is
    // made.
    SLib::SetFlags(SLib::kFlagNoEngine);
    engine = SLib::CreateEngine(6);
    ASSERT_NE(nullptr, engine);
    slib::ai_Implementation::s_ClassRecord.Register(&service, "slib::ai");
    SLib::SetSoundObjectClass(3, [](SLib::SoundData*) -> SLib::SoundObject* { return new SndTestSound(); });
    // The test holds a use of each sound: a merge's release never frees them.
    for (SndTestData& sound : sounds) loader.uses[&sound] = 100;
    loa::SetInterface(&loader);
    // The first bank holds sounds 0 and 1, the other holds sound 2, which the single-sound
    // modifier uses as well. A merge is therefore recognised by sound 2 appearing in slot 0.
    bankItems[0] = Keel::ToRef32(&sounds[0]);
    bankItems[1] = Keel::ToRef32(&sounds[1]);
    otherItems[0] = Keel::ToRef32(&sounds[2]);
    bank.itemCount = 2;
    bank.items = bankItems;
    other.itemCount = 1;
    other.items = otherItems;
    ASSERT_TRUE(banked.SetBanks(bankList, 1));
    ASSERT_TRUE(source.SetBanks(otherList, 1));
    single.m_sound = Keel::ToRef32(&sounds[2]);
    single.m_soundFileType = 3;
  }
  void TearDown() override {
    // The merge is undone while the bank still has its item list. The lists are arrays of this
    // fixture, so the banks give up their pointers afterwards.
    bank.Unmerge();
    bank.items = nullptr;
    other.items = nullptr;
    SLib::DestroyEngine();
    SLib::SetSoundObjectClass(3, nullptr);
    slib::ai_Implementation::s_ClassRecord.Unregister();
    SLib::ClearFlags();
    loa::SetInterface(nullptr);
    // The members are destroyed only after TearDown, when no loader is installed any more.
    // Clearing the reference leaves this modifier no sound to give back at that point.
    single.m_sound = 0;
  }
  // The downcast holds because the sounds in this fixture are of type 3, whose object class
  // creates SndTestSound. Pass only a handle that was checked to be nonzero.
  SndTestSound* Object(u32 handle) { return static_cast<SndTestSound*>(SLib::InstanceFromHandle(handle)); }

  SLib::Engine* engine = nullptr;
  slib::ai_Implementation service;
  UseCountingPreloader<> loader;
  SndTestData sounds[3] = {SndTestData(1), SndTestData(2), SndTestData(3)};
  u32 bankItems[2] = {};
  u32 otherItems[1] = {};
  SLib::SoundBankResource bank;
  SLib::SoundBankResource other;
  SLib::SoundBankResource* const bankList[1] = {&bank};
  SLib::SoundBankResource* const otherList[1] = {&other};
  SnkModifier banked;
  SnkModifier source;
  SnkModifier single;
  GameObject owner;
};

TEST_F(SndTest, BankItemsPlayWithTheirFlagsAndOwner) {
  EXPECT_EQ(SND_Play(&single, 0, nullptr, 0), 0u) << "a single-sound SNK has no bank item";
  // Item 2 is one past the end of a bank with two sounds. A bad item, a missing bank and a null
  // modifier all give handle 0 rather than a failure the script would have to catch.
  EXPECT_EQ(SND_Play(&banked, 2, nullptr, 0), 0u);
  EXPECT_EQ(SND_Play(nullptr, 0, nullptr, 0), 0u);

  const u32 plain = SND_Play(&banked, 1, nullptr, 0);
  ASSERT_NE(plain, 0u);
  EXPECT_EQ(Object(plain)->data, &sounds[1]);
  EXPECT_EQ(Object(plain)->parent, nullptr);
  EXPECT_NE(Object(plain)->flags & SLib::SoundObject::kFlagReleaseWhenStopped, 0u);

  // Flags 2: kept when stopped (no release bit), yet attached to the owner given.
  const u32 kept = SND_Play(&banked, 0, &owner, 2);
  ASSERT_NE(kept, 0u);
  EXPECT_EQ(Object(kept)->flags & SLib::SoundObject::kFlagReleaseWhenStopped, 0u);
  EXPECT_EQ(Object(kept)->parent, &owner);

  const u32 requested = SND_InstanceRqPlay(&banked, 1);
  ASSERT_NE(requested, 0u);
  EXPECT_NE(Object(requested)->flags & SLib::SoundObject::kFlagReleaseWhenStopped, 0u);
  EXPECT_EQ(SND_InstanceRqPlay(&single, 0), 0u);
}

TEST_F(SndTest, InstanceQueriesAnswerTheLibrarysCodes) {
  const u32 handle = SND_InstanceRqPlay(&banked, 0);
  ASSERT_NE(handle, 0u);
  SndTestSound* object = Object(handle);
  // With no request pending, the answers below depend on the activity alone.
  object->request = SLib::SoundObject::kRequestNone;
  // The answer is a code and not the activity itself: 2 gives 3 and 4 gives 5, while 0, 1 and 8
  // come back unchanged. Scripts compare against these numbers, so they must stay as they are.
  const std::pair<u32, s32> cases[] = {{1, 1}, {2, 3}, {4, 5}, {8, 8}, {0, 0}};
  for (const auto& [activity, answer] : cases) {
    object->activity = activity;
    EXPECT_EQ(SND_InstanceIsPlaying(handle), answer) << "activity " << activity;
  }
  EXPECT_EQ(SND_InstanceIsAlive(handle), 1);
  // Flipping one bit of a live handle must not find the same sound, which shows that the whole
  // handle is compared.
  EXPECT_EQ(SND_InstanceIsAlive(handle ^ 0x1000), 0);
  EXPECT_EQ(SND_InstanceIsAlive(0), 0);
  // The answer is -1 and not 0, so a script that merely tests for nonzero would take it as true.
  EXPECT_EQ(SND_InstanceHasSource(handle, &owner), -1);

  // Filling the matrix with 1 to 9 makes each element identify itself: the horizon is the first
  // row, starting at 1 and ending at 3, and the banking the third row, from 7 to 9.
  for (u32 i = 0; i < 9; ++i) object->worldOrientation[i] = static_cast<f32>(i + 1);
  mth::Vector3 row;
  SND_InstanceHorizonGet(handle, &row);
  EXPECT_EQ(row.x, 1.0f);
  EXPECT_EQ(row.z, 3.0f);
  SND_InstanceBankingGet(handle, &row);
  EXPECT_EQ(row.x, 7.0f);
  EXPECT_EQ(row.z, 9.0f);
}

TEST_F(SndTest, AReplacingPersistentMergeSurvivesReinit) {
  // Flags 5 merge persistently and flags 1 do not, so the bit of value 4 makes the difference. The
  // bank goes from sounds 0, 1 to 2, 1 and stays so through Reinit; slot 1 is untouched because
  // the source has only one item.
  SND_BankMerge(&banked, &source, 5);
  ASSERT_TRUE(bank.IsMerged());
  EXPECT_EQ(bank.Item(0), &sounds[2]);
  banked.Reinit();
  EXPECT_TRUE(bank.IsMerged());
  EXPECT_EQ(bank.Item(0), &sounds[2]);
  EXPECT_EQ(bank.Item(1), &sounds[1]);
  // A plain merge over the persistent one takes its place instead of stacking on it, so Reinit
  // goes straight back to the bank's own sound 0.
  SND_BankMerge(&banked, &source, 1);
  banked.Reinit();
  EXPECT_FALSE(bank.IsMerged());
  EXPECT_EQ(bank.Item(0), &sounds[0]);
}

}  // namespace
