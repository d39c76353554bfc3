// Event key lists (format, byte orders, refusals), clip play states and the clip-signal
// tracker with its signal set.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "engine/anim/clipplaystate.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/signals.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/stream/streamreader.h"
#include "tools/pack/packwriter.h"

namespace {

// One key as it is written: four words of head, then payload words whose number depends on the
// kind. The lists below give kind 0 one word and kind 1 four.
struct WrittenKey {
  f32 start;
  f32 length;
  u32 flags;
  u32 kind;
  std::vector<u32> payload;
};
struct WrittenBlock {
  u32 id;
  std::vector<WrittenKey> keys;
};

// Writes the list in the byte order chosen in out. The first 16 bits decide the form: 0xC0DE is
// followed by a 32-bit version, here 7, while another value means no version follows and the list
// loads as version 0. An empty tagged list is therefore 2 + 4 + 4 = 10 bytes.
void PutKeyList(pack::OrderedBytes& out, bool tagged, const std::vector<WrittenBlock>& blocks) {
  if (tagged) {
    out.U16(0xC0DE);
    out.U32(7);
  } else {
    out.U16(0x1234);
  }
  out.U32(static_cast<u32>(blocks.size()));
  for (const WrittenBlock& b : blocks) {
    out.U32(b.id);
    out.U32(static_cast<u32>(b.keys.size()));
    for (const WrittenKey& k : b.keys) {
      out.F32(k.start);
      out.F32(k.length);
      out.U32(k.flags);
      out.U32(k.kind);
      for (u32 w : k.payload) out.U32(w);
    }
  }
}

// A data file holding only a key list, opened like the loaders open theirs.
struct KeyListFile {
  // The reader is set up twice because the byte order is known only after the header is read: the
  // first pass reads the header with the flag off, and Short0 then sets it for the payload. The
  // stream is not rewound in between, so the reader ends up at the first payload byte. It keeps
  // pointing at the stream member, so the struct should stay where it was built.
  KeyListFile(const std::vector<u8>& payload, bool big, u32 version = 34) : header(true) {
    const std::vector<u8> file = pack::WithDataFileHeader(ResourceTag("TRL_"), version, payload, big);
    stream.Write(file.data(), static_cast<u32>(file.size()));
    stream.Seek(0);
    reader.Init(&stream, false);
    header.Read(reader);
    reader.Init(&stream, header.Short0() == 1);
  }
  GrowableMemoryStream stream;
  StreamReader reader;
  DataFileHeader header;
};

TEST(EventKeyLists, TaggedAndUntaggedListsInBothByteOrders) {
  for (const bool big : {false, true}) {
    for (const bool tagged : {false, true}) {
      SCOPED_TRACE(testing::Message() << (big ? "big" : "little") << (tagged ? " tagged" : " untagged"));
      pack::OrderedBytes out;
      out.big = big;
      PutKeyList(out, tagged,
                 {{60000, {{0.0f, 0.5f, 0, 0, {1}}, {0.5f, 1.5f, 0, 0, {2}}}},
                  {12, {{0.25f, 0.1f, 3, 1, {4, 5, 6, 7}}}}});
      out.U32(0xEEEEEEEE);
      KeyListFile file(out.data, big);
      EventKeyList list;
      ASSERT_TRUE(list.Load(file.reader, file.header));
      EXPECT_EQ(list.version, tagged ? 7u : 0u);
      ASSERT_EQ(list.blocks.Count(), 2u);
      const EventKeyBlock* segments = list.FindBlock(60000);
      ASSERT_NE(segments, nullptr);
      ASSERT_EQ(segments->keyCount, 2u);
      EXPECT_EQ(segments->keys[1].Start(), 0.5f);
      EXPECT_EQ(segments->keys[1].Length(), 1.5f);
      const EventKeyBlock* signals = list.FindBlock(12);
      ASSERT_NE(signals, nullptr);
      EXPECT_EQ(signals->keys[0].Flags(), 3u);
      auto* sound = dynamic_cast<SoundEventAction*>(signals->keys[0].action.get());
      ASSERT_NE(sound, nullptr);
      // The payload is {4, 5, 6, 7}: the sound item comes from its second word and the attachment
      // from its fourth.
      EXPECT_EQ(sound->soundItem, 5u) << "version 34 stores the sound item";
      EXPECT_EQ(sound->attachment, 7u);
      EXPECT_EQ(list.FindBlock(13), nullptr);
      u32 after = 0;
      file.reader.ReadU32(&after);
      EXPECT_EQ(after, 0xEEEEEEEEu) << "the list ends where its last key ends";
    }
  }
}

TEST(EventKeyLists, EmptyAndRefusedLists) {
  // A count of 0 leaves the list as it was.
  pack::OrderedBytes empty;
  PutKeyList(empty, true, {});
  KeyListFile emptyFile(empty.data, false);
  EventKeyList list;
  ASSERT_TRUE(list.Load(emptyFile.reader, emptyFile.header));
  EXPECT_EQ(list.blocks.Count(), 0u);

  // A key of kind 2 has no reader: the list is refused and left empty.
  pack::OrderedBytes odd;
  // Block 1 is well formed and block 2 holds the odd key, so the refusal must also drop what was
  // already read.
  PutKeyList(odd, false, {{1, {{0.0f, 1.0f, 0, 0, {1}}}}, {2, {{0.0f, 1.0f, 0, 2, {1}}}}});
  KeyListFile oddFile(odd.data, false);
  EXPECT_FALSE(list.Load(oddFile.reader, oddFile.header));
  EXPECT_EQ(list.blocks.Count(), 0u);

  // Counts beyond the bytes left are refused before anything is allocated.
  for (const u32 hugeBlockCount : {0u, 1u}) {
    pack::OrderedBytes huge;
    huge.U16(0);
    // The passes take turns: first one block claiming 0x10000000 keys, then 0x40000000 blocks.
    // With 16 bytes of head per key, the first claim comes to 2^32 bytes, which wraps to 0 in 32
    // bits, so a size check must not multiply in that width.
    huge.U32(hugeBlockCount ? 0x40000000u : 1u);
    huge.U32(5);
    huge.U32(hugeBlockCount ? 1u : 0x10000000u);
    KeyListFile hugeFile(huge.data, false);
    EXPECT_FALSE(list.Load(hugeFile.reader, hugeFile.header));
    EXPECT_EQ(list.blocks.Count(), 0u);
  }
}

// A loading service that counts the uses of the objects registered with it.
class ClipUses : public UseCountingPreloader<> {
 public:
};

class ClipPlayStates : public ::testing::Test {
 protected:
  void SetUp() override { loa::SetInterface(&service); }
  void TearDown() override { loa::SetInterface(nullptr); }
  ClipUses service;
};

TEST_F(ClipPlayStates, BindingTheBoundClipRestartsWithoutASecondUse) {
  auto* clip = new ResourceData();
  clip->duration = 2.5f;
  // This first use stands for the test's own hold on the clip, given back by ResourceData::Release
  // at the end.
  service.uses[clip] = 1;
  // A made-up address: play states may store and compare the owner here, but reading through it
  // would crash.
  auto* owner = reinterpret_cast<GameObject*>(0x1000);
  ClipPlayState play;
  play.Bind(owner, clip);
  EXPECT_EQ(service.uses[clip], 2);
  EXPECT_EQ(play.rangeEnd, 0.0f);
  play.time = 1.0f;
  play.state = 5;
  play.Bind(owner, clip);
  EXPECT_EQ(service.uses[clip], 2);
  EXPECT_EQ(play.time, 0.0f);
  EXPECT_EQ(play.state, 0u);
  // The first Bind left the range end at 0; binding the same clip again takes the restart path,
  // which sets it to the clip's duration.
  EXPECT_EQ(play.rangeEnd, 2.5f);
  EXPECT_EQ(play.tracker, nullptr) << "no signal set attached";
  play.Release();
  EXPECT_EQ(service.uses[clip], 1);
  EXPECT_EQ(play.clip, nullptr);
  EXPECT_EQ(play.owner, nullptr);
  ResourceData::Release(clip);
}

// A block of keys {start, length}, kind 0.
struct KeyBlock {
  // Copies the bits of each float into the key's raw words. The block points into the keys vector,
  // so that vector must not grow afterwards, and a copied KeyBlock would still point at the
  // original's keys.
  explicit KeyBlock(std::vector<std::pair<f32, f32>> spans) : keys(spans.size()) {
    for (size_t i = 0; i < spans.size(); ++i) {
      std::memcpy(&keys[i].firstWord, &spans[i].first, 4);
      std::memcpy(&keys[i].secondWord, &spans[i].second, 4);
    }
    block = {40, static_cast<u32>(keys.size()), keys.data()};
  }
  std::vector<SignalKey> keys;
  EventKeyBlock block;
};

TEST_F(ClipPlayStates, StopSignalsFirstMakesTheTrackerThenStopsIt) {
  SignalSet set;
  ClipPlayState play;
  play.signals = &set;
  play.StopSignals();
  ASSERT_NE(play.tracker, nullptr);
  KeyBlock keys({{0.0f, 1.0f}});
  play.tracker->Advance(40, keys.block, {}, 0.0f, 0.5f);
  SignalInstance* running = play.tracker->FindOpen(40, 0);
  ASSERT_NE(running, nullptr);
  SignalTracker* first = play.tracker;
  play.StopSignals();
  EXPECT_EQ(play.tracker, first);
  // 6 is the ended bit 2 plus 4 for being stopped from outside. The instance can still be read
  // because the set keeps it until Cleanup.
  EXPECT_EQ(running->flags, 6u);
  EXPECT_EQ(play.tracker->OpenCount(), 0u);
  // Restart makes a new tracker over the same set; Release frees it and keeps the set.
  play.Restart();
  ASSERT_NE(play.tracker, nullptr);
  play.Release();
  EXPECT_EQ(play.tracker, nullptr);
  EXPECT_EQ(play.signals, &set);
}

// Follows the flags step by step: 1 when entered, 0 while running, 2 when ended, and 3 when both
// happen in one step. Cleanup between steps removes ended instances, so pointers to them must not
// be used after it.
TEST(ClipSignals, InstancesGoThroughEnteredRunningAndEnded) {
  SignalSet set;
  auto* owner = reinterpret_cast<GameObject*>(0x2000);
  SignalTracker* tracker = set.CreateTracker(owner);
  ASSERT_NE(tracker, nullptr);
  // Key 0 runs from 0.1 to 0.5; key 1 lies wholly inside the first step.
  KeyBlock keys({{0.1f, 0.4f}, {0.05f, 0.05f}});
  const SignalContext context{0.75f, 3, 17};
  tracker->Advance(40, keys.block, context, 0.0f, 0.2f);
  SignalSet::Entry* entry = set.FindEntry(40);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->instances->Count(), 2u);
  auto* running = static_cast<SignalInstance*>((*entry->instances)[0]);
  auto* brief = static_cast<SignalInstance*>((*entry->instances)[1]);
  EXPECT_EQ(running->flags, 1u);
  EXPECT_EQ(running->spare[0], 17);
  EXPECT_EQ(running->spare[1], 3);
  EXPECT_EQ(running->startMarker, 0.75f);
  EXPECT_EQ(running->owner, owner);
  // Key 1 spans 0.05 to 0.1, so the step from 0 to 0.2 both enters and ends it: 1 + 2 = 3.
  EXPECT_EQ(brief->flags, 3u);
  EXPECT_EQ(brief->spare[0], -1);
  EXPECT_EQ(tracker->FindOpen(40, 1), nullptr) << "an instance entered and left at once is never open";
  EXPECT_EQ(tracker->FindOpen(40, 0), running);

  set.Cleanup();
  ASSERT_EQ(entry->instances->Count(), 1u) << "the ended instance is gone";
  EXPECT_EQ(running->startMarker, 0.0f);
  tracker->Advance(40, keys.block, context, 0.2f, 0.3f);
  // The step from 0.2 to 0.3 crosses neither end of key 0 (0.1 to 0.5), so no flag is set and just
  // the current time moves.
  EXPECT_EQ(running->flags, 0u);
  EXPECT_EQ(running->currentTime, 0.3f);
  tracker->Advance(40, keys.block, context, 0.3f, 0.6f);
  EXPECT_EQ(running->flags, 2u);
  EXPECT_EQ(running->spare[0], -1);
  EXPECT_EQ(tracker->OpenCount(), 0u);
  set.Cleanup();
  EXPECT_EQ(set.EntryCount(), 0u) << "an emptied entry is removed";

  // StopAll on an empty map changes nothing; afterwards every running instance reports 6.
  tracker->StopAll();
  EXPECT_EQ(set.EntryCount(), 0u);
  tracker->Advance(40, keys.block, context, 0.0f, 0.2f);
  // The same keys run under a second id: the id argument picks the entry, not the 40 stored in the
  // block.
  tracker->Advance(41, keys.block, context, 0.0f, 0.2f);
  tracker->StopAll();
  for (u32 id : {40u, 41u}) {
    SignalSet::Entry* e = set.FindEntry(id);
    ASSERT_NE(e, nullptr);
    // Index 0 is key 0, still running when StopAll came; key 1 had already ended within the step.
    auto* stopped = static_cast<SignalInstance*>((*e->instances)[0]);
    EXPECT_EQ(stopped->flags, 6u);
    EXPECT_EQ(stopped->spare[0], -1);
  }
  EXPECT_EQ(tracker->OpenCount(), 0u);
  // The set made the tracker, but the caller deletes it, while the stopped instances stay in the
  // set until Cleanup.
  delete tracker;
  set.Cleanup();
  EXPECT_EQ(set.EntryCount(), 0u);
}

}  // namespace
