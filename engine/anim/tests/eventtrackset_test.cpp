// Track-set files written by the pack tool's writer and read through the set loader: key times,
// the record's layout by version, what follows the tracks, the duration, resolution once, and
// the refusals of damaged or unreadable sets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/eventtrackset.h"
#include "engine/anim/events/tests/recordingkind.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "tools/pack/eventtrackwriter.h"

namespace {

using eventtest::g_Releases;
using eventtest::g_Resolves;
using eventtest::RecordingKey;
using eventtest::RegisteredKinds;
using pack::EventKeySource;
using pack::EventTrackSetWriter;
using pack::EventTrackSource;
using SetPtr = std::unique_ptr<EventTrackSet>;

constexpr u32 kSetKey = 0x00900001;
constexpr u32 kRecordingKind = 3;
constexpr u32 kBareKind = 5;
constexpr u32 kMarkerKind = 16;

// Keys that read nothing from the file.
class BareKey : public EventKey {
 public:
  static constexpr u32 kLeastBytes = 0;
  bool Load(worldfile::Cursor&, const DataFileHeader&, u32&, u32) override { return true; }
};

EventKeySource WordKey(u16 delta, u32 word, u16 flags = 0) {
  EventKeySource key;
  key.flags = flags;
  key.delta = delta;
  key.payload = [word](pack::OrderedBytes& p) { p.U32(word); };
  return key;
}

// A track of the recording kind with keys at these deltas (words 100, 101, ...).
EventTrackSource WordTrack(std::vector<u16> deltas, u32 kind = kRecordingKind) {
  EventTrackSource track;
  track.kind = kind;
  for (size_t i = 0; i < deltas.size(); ++i) track.keys.push_back(WordKey(deltas[i], 100 + static_cast<u32>(i)));
  return track;
}

const RecordingKey& LoadedKey(const EventTrackSet& set, u32 track, u32 key) {
  return *static_cast<const RecordingKey*>(set.tracks[track]->GetKey(key));
}

class EventTrackSetTest : public testing::Test {
 protected:
  void SetUp() override {
    big::SetInterface(&files);
    for (u32 kind : {kBareKind, kMarkerKind})
      EventTrackKinds::Register(kind, [] { return static_cast<EventTrack*>(new EventKeyTrack<BareKey>); });
  }
  void TearDown() override {
    for (u32 kind : {kBareKind, kMarkerKind}) EventTrackKinds::Register(kind, nullptr);
    big::SetInterface(nullptr);
  }

  // The set the loader makes of the file, or null.
  SetPtr Load(const std::vector<u8>& file) {
    files.files[kSetKey] = file;
    loa::RequestSlot slot = {kSetKey, 0, nullptr, &LoadEventTrackSet};
    return SetPtr(static_cast<EventTrackSet*>(LoadEventTrackSet(&slot)));
  }
  SetPtr Load(const EventTrackSetWriter& writer) { return Load(writer.Write()); }
  // Why EventTrackSet::Load refuses the file ("" when it reads it).
  std::string RefusalOf(const EventTrackSetWriter& writer) {
    const std::vector<u8> file = writer.Write();
    GrowableMemoryStream stream;
    stream.Write(file.data(), static_cast<u32>(file.size()));
    stream.Seek(0);
    StreamReader reader(&stream, false);
    DataFileHeader header(true);
    header.Read(reader);
    reader.Init(&stream, header.Short0() == 1);
    ClearRefusalReason();
    EventTrackSet set;
    return set.Load(reader, header) ? "" : TakeRefusalReason("(no reason noted)");
  }

  RegisteredKinds kinds{{kRecordingKind, 9}};
  FakeBigFiles files;
};

TEST_F(EventTrackSetTest, KeyTimesAreRunningSumsOfTheDeltasInBothByteOrders) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    EventTrackSetWriter writer;
    writer.bigEndian = big;
    writer.tracks = {WordTrack({10, 20, 0})};
    writer.tracks[0].targetIndex = 2;
    writer.tracks[0].flags = 0x0300;
    writer.tracks[0].modifierRef = 0x00220003;
    writer.tracks[0].paramId = 0xBEEF;
    writer.tracks[0].reserved = 0x0BADF00D;
    writer.tracks[0].lead = 0x5A;
    writer.tracks[0].option = 7;
    writer.tracks[0].keys[1].flags = EventKey::kOneShot;
    SetPtr set = Load(writer);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->version, 36);
    ASSERT_EQ(set->tracks.Count(), 1u);
    const EventTrack& track = *set->tracks[0];
    EXPECT_EQ(track.kind, kRecordingKind);
    EXPECT_EQ(track.targetIndex, 2u);
    EXPECT_EQ(track.flags, 0x0300u);
    EXPECT_EQ(track.modifierRef, 0x00220003u);
    EXPECT_EQ(track.paramId, 0xBEEFu);
    EXPECT_EQ(track.reserved, 0x0BADF00Du);
    EXPECT_EQ(track.lead, 0x5Au);
    EXPECT_EQ(track.option, 7u);
    ASSERT_EQ(track.GetKeyCount(), 3u);
    EXPECT_EQ(LoadedKey(*set, 0, 0).time, 0u);
    EXPECT_EQ(LoadedKey(*set, 0, 1).time, 10u);
    EXPECT_EQ(LoadedKey(*set, 0, 2).time, 30u);
    EXPECT_EQ(LoadedKey(*set, 0, 1).flags, EventKey::kOneShot);
    EXPECT_EQ(LoadedKey(*set, 0, 2).word, 102u);
    EXPECT_EQ(track.GetDuration(), 30u);
    EXPECT_FLOAT_EQ(set->duration, 30.0f / 60.0f) << "the default tick";
    EXPECT_EQ(set->KeyCount(), 3u);
  }
}

// Each row a set whose tail is laid out by its version and flags; in both byte orders the set
// reads to its end and its last track is intact.
TEST_F(EventTrackSetTest, RecordsAndTailsByVersionAndFlags) {
  const struct Case {
    const char* what;
    u32 version;
    u32 flags;
    u32 channel;
    std::string name;
    std::vector<u32> words;
    bool keyless;
  } cases[] = {
      {"version 30: channel in one byte", 30, 0, 0x7F, "", {}, false},
      {"version 31: channel in four bytes", 31, 0, 0x12345678, "", {}, false},
      {"a keyless track: its fields and trailer only", 36, 0, 255, "", {}, true},
      {"version 35 with a 200-byte name before a word list", 35, 0x20, 255, std::string(200, 'n'), {4, 5}, false},
      {"flags 0x20: the word list is skipped", 36, 0x20, 255, "", {1, 2, 3}, false},
      {"flags 0x28: no word list", 36, 0x28, 255, "", {}, false},
  };
  for (const Case& c : cases) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (big ? ", big-endian" : ", little-endian"));
      EventTrackSetWriter writer;
      writer.version = c.version;
      writer.bigEndian = big;
      writer.flags = c.flags;
      writer.name = c.name;
      writer.nameWord = 0xFFFFFFFF;
      writer.words = c.words;
      writer.tracks = {WordTrack(c.keyless ? std::vector<u16>{} : std::vector<u16>{4, 0}), WordTrack({6, 0})};
      writer.tracks[0].channel = c.channel;
      writer.tracks[1].targetIndex = 1;
      SetPtr set = Load(writer);
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->version, static_cast<s32>(c.version));
      EXPECT_EQ(set->flags, c.flags);
      ASSERT_EQ(set->tracks.Count(), 2u);
      EXPECT_EQ(set->tracks[0]->channel, c.channel);
      EXPECT_EQ(set->tracks[0]->GetKeyCount(), c.keyless ? 0u : 2u);
      EXPECT_EQ(set->tracks[1]->targetIndex, 1u);
      EXPECT_EQ(LoadedKey(*set, 1, 1).time, 6u);
      EXPECT_EQ(LoadedKey(*set, 1, 1).word, 101u);
      // The word list is read, not stepped over: a count beyond the data refuses the set.
      if (c.words.empty()) continue;
      std::vector<u8> file = writer.Write();
      const size_t count = file.size() - 4 * (c.words.size() + 1);
      file[count + (big ? 3 : 0)] = 9;
      EXPECT_EQ(Load(file), nullptr) << "a word list running past the data";
    }
  }
}

TEST_F(EventTrackSetTest, MarkersDurationKeyListAndNewerVersions) {
  EventTrackSetWriter writer;
  writer.tick = 0.5f;
  writer.flags = 0x2 | 0x1;  // an event key list follows; the resolved bit is cleared on reading
  writer.tracks = {WordTrack({30, 0}), WordTrack({45, 0})};
  writer.keyList = [](pack::OrderedBytes& p) {
    p.U16(0);  // no version tag: the block count follows
    p.U32(1);
    p.U32(5);  // block 5 with one inert key
    p.U32(1);
    p.F32(0.0f);
    p.F32(1.0f);
    p.U32(1);
    p.U32(0);
    p.U32(42);
  };
  SetPtr set = Load(writer);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->flags, 0u) << "the key list is read and dropped; bit 0 cleared";
  EXPECT_FLOAT_EQ(set->tick, 0.5f);
  EXPECT_FLOAT_EQ(set->duration, 22.5f) << "the longest track, 45 ticks of 0.5 s";

  writer.flags = 0;
  writer.tracks[1] = EventTrackSource();
  writer.tracks[1].kind = kMarkerKind;  // keys stored without header or payload
  writer.tracks[1].keys.resize(2);
  set = Load(writer);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->flags, EventTrackSet::kHasMarkers) << "a kind-16 track marks the set";

  // Version 37 (which the header check calls newer) reads as an empty set of version -1; the
  // loader refuses the file as damaged, by name, since no such version exists.
  writer.version = 37;
  EXPECT_EQ(RefusalOf(writer), "");
  const u32 refusedBefore = RefusedFileCount();
  EXPECT_EQ(Load(writer), nullptr);
  EXPECT_EQ(RefusedFileCount(), refusedBefore + 1);
  EXPECT_EQ(LastRefusedFileKey(), kSetKey);
}

// An empty file, and one too short for its header, are refused by name, not dropped silently.
TEST_F(EventTrackSetTest, EmptyAndHeaderlessFilesAreRefusedByName) {
  for (const std::vector<u8>& file : {std::vector<u8>{}, std::vector<u8>(7, 0)}) {
    const u32 refusedBefore = RefusedFileCount();
    EXPECT_EQ(Load(file), nullptr);
    EXPECT_EQ(RefusedFileCount(), refusedBefore + 1) << file.size() << " bytes";
    EXPECT_EQ(LastRefusedFileKey(), kSetKey);
  }
}

TEST_F(EventTrackSetTest, ResolveOnceResolvesEveryTrackTheFirstTimeOnlyAndTheSetReleasesEveryKey) {
  EventTrackSetWriter writer;
  writer.tracks = {WordTrack({1, 0}), WordTrack({2, 3, 0})};
  SetPtr set = Load(writer);
  ASSERT_NE(set, nullptr);
  set->ResolveOnce();
  set->ResolveOnce();
  EXPECT_EQ(g_Resolves, 2u);
  EXPECT_EQ(set->flags & EventTrackSet::kResolved, EventTrackSet::kResolved);
  g_Releases = 0;
  set.reset();
  EXPECT_EQ(g_Releases, 5u);
}

// The resource names the text entries use: Load is the loading service's callback and
// PrepareOnce resolves once. A version-36 set without flags 0x2 or 0x20 holds exactly its
// count, flags, tick and tracks; lengths 30 and 45 at 0.5 s last 22.5 s.
TEST_F(EventTrackSetTest, TheResourceNamesLoadAndPrepareOnce) {
  EventTrackSetWriter writer;
  writer.tick = 0.5f;
  writer.tracks = {WordTrack({30, 0}), WordTrack({45, 0})};
  const std::vector<u8> file = writer.Write();
  files.files[kSetKey] = file;
  loa::RequestSlot slot = {kSetKey, 0, nullptr, &EventTrackResource::Load};
  SetPtr set(static_cast<EventTrackResource*>(EventTrackResource::Load(&slot)));
  ASSERT_NE(set, nullptr);
  EXPECT_FLOAT_EQ(set->duration, 22.5f);
  // The payload is the 12 leading bytes and the two tracks, nothing after them.
  EventTrackSetWriter oneTrack = writer;
  oneTrack.tracks.pop_back();
  EventTrackSetWriter noTracks = writer;
  noTracks.tracks.clear();
  const size_t second = oneTrack.Write().size() - noTracks.Write().size();
  EXPECT_EQ(file.size(), DataFileHeader::kSize + 12 + 2 * second);
  g_Resolves = 0;
  set->PrepareOnce();
  set->PrepareOnce();
  EXPECT_EQ(g_Resolves, 2u) << "each track once";
}

// Every refusal: the reason names what is wrong, and the loader says one refusal line and
// answers null.
TEST_F(EventTrackSetTest, DamagedAndUnreadableSetsAreRefused) {
  const u32 refusedBefore = RefusedFileCount();
  EventTrackSetWriter good;
  good.tracks = {WordTrack({10, 0}), WordTrack({5, 5, 0})};
  ASSERT_NE(Load(good), nullptr);

  EventTrackSetWriter unknown = good;
  unknown.tracks[1].kind = 12;  // not registered
  EXPECT_NE(RefusalOf(unknown).find("track 1 is of kind 12, which has no class"), std::string::npos);
  EXPECT_EQ(Load(unknown), nullptr);
  EXPECT_EQ(LastRefusedFileKey(), kSetKey);

  EventTrackSetWriter tracks = good;
  tracks.trackCountOverride = 1000000;
  EXPECT_NE(RefusalOf(tracks).find("track count 1000000 is beyond its data"), std::string::npos);
  EventTrackSetWriter keys = good;
  keys.tracks[1].keyCountOverride = 60000;
  EXPECT_NE(RefusalOf(keys).find("key count 60000 of track 1"), std::string::npos);
  EventTrackSetWriter markers = good;  // keys of a kind that reads no bytes still count
  markers.tracks[1].kind = kBareKind;
  markers.tracks[1].keys.clear();
  markers.tracks[1].keyCountOverride = 0xFFFF;
  EXPECT_NE(RefusalOf(markers).find("key count 65535 of track 1"), std::string::npos);
  EventTrackSetWriter named = good;
  named.version = 35;
  named.name = "set";
  EventTrackSetWriter words = good;
  words.flags = 0x20;
  words.words = {7};
  for (EventTrackSetWriter* w : {&named, &words}) ASSERT_NE(Load(*w), nullptr);

  // The smallest tracks of either record layout fit.
  for (u32 version : {30u, 36u}) {
    EventTrackSetWriter least;
    least.version = version;
    least.tracks = {WordTrack({})};
    SetPtr set = Load(least);
    ASSERT_NE(set, nullptr) << "version " << version;
    EXPECT_EQ(set->tracks.Count(), 1u);
  }

  // A key whose running time passes 65535; 65535 itself is a time.
  EventTrackSetWriter wrapping = good;
  wrapping.tracks[0] = WordTrack({0xFFFF, 1, 0});
  EXPECT_NE(RefusalOf(wrapping).find("track 0 of kind 3 ends early or its key times pass 65535"), std::string::npos);
  wrapping.tracks[0] = WordTrack({0xFFFF, 0});
  SetPtr set = Load(wrapping);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(LoadedKey(*set, 0, 1).time, 0xFFFFu);

  // Every cut of a good file (names, word list and a key list included) is refused whole.
  for (EventTrackSetWriter* w : {&good, &named, &words}) {
    const std::vector<u8> file = w->Write();
    for (size_t cut = DataFileHeader::kSize; cut < file.size(); ++cut) {
      std::vector<u8> shorter(file.begin(), file.begin() + static_cast<long>(cut));
      const u32 payload = static_cast<u32>(cut - DataFileHeader::kSize);
      std::memcpy(shorter.data() + 4, &payload, 4);
      EXPECT_EQ(Load(shorter), nullptr) << "cut at " << cut;
    }
  }

  // A file of another type is refused by its header.
  std::vector<u8> other = good.Write();
  std::memcpy(other.data() + 20, "TRL_", 4);
  EXPECT_EQ(Load(other), nullptr);
  EXPECT_GE(RefusedFileCount() - refusedBefore, 5u);
}

}  // namespace
