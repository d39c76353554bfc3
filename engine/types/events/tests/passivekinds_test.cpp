// The passive kinds read from a track set that the pack tool compiles from its text description:
// comment keys with their texts and colours, marker and data keys without anything stored.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/anim/eventtrackset.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/types/events/passivekinds.h"
#include "tools/pack/eventtrackwriter.h"

namespace {

constexpr u32 kPassiveSetKey = 0x00900002;

// Each test drives the real path from text to keys: Compile turns a description into file bytes,
// puts them in the fake big files under one fixed key, and the set loader reads them back through
// the interface set in SetUp. The kinds must be registered before a set with such tracks is
// loaded.
class PassiveKindsTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterPassiveEventKinds();
    big::SetInterface(&files);
  }
  // The interface is global but points at a member of this fixture, so it is cleared before the
  // fixture dies. Clearing the three kinds keeps their registrations from reaching other tests in
  // the same program.
  void TearDown() override {
    big::SetInterface(nullptr);
    EventTrackKinds::Register(CommentKey::kKind, nullptr);
    EventTrackKinds::Register(MarkerKey::kKind, nullptr);
    EventTrackKinds::Register(DataKey::kKind, nullptr);
  }
  // The set compiled from the description and read by the set loader; null when either refuses.
  std::unique_ptr<EventTrackSet> Compile(const std::string& source) {
    std::vector<pack::PackFile> out;
    std::string error;
    if (!pack::CompileEventTrackSetSource(source, "set.wtx", kPassiveSetKey, out, &error)) {
      ADD_FAILURE() << error;
      // ADD_FAILURE does not end the test, so callers check the result with ASSERT_NE before they
      // use it.
      return nullptr;
    }
    EXPECT_EQ(out.at(0).name, "set.tre");
    // Every set goes under the same key, so a second Compile in one test replaces the bytes of the
    // first.
    files.files[kPassiveSetKey] = out[0].data;
    loa::RequestSlot slot = {kPassiveSetKey, 0, nullptr, &LoadEventTrackSet};
    // A null from the loader stays null through the cast and gives an empty pointer.
    return std::unique_ptr<EventTrackSet>(static_cast<EventTrackSet*>(LoadEventTrackSet(&slot)));
  }
  FakeBigFiles files;
};

TEST_F(PassiveKindsTest, CommentAndMarkerTracksFromADescriptionInBothByteOrders) {
  // The byte-order statement goes right after the trackset line. An empty order adds nothing, and
  // its first character is then the terminator, which picks the little-endian trace.
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order[0] ? "big-endian" : "little-endian");
    std::unique_ptr<EventTrackSet> set = Compile(std::string("trackset\n") + order +
                                                 "tick 0.1\n"
                                                 "track 11 2\n"
                                                 "trackflags 0x0300\n"
                                                 "key 12 0x8\n"
                                                 "text two words\n"
                                                 "word 0x00112233 0xFFFFFFFF\n"
                                                 "key 0\n"
                                                 "text last\n"
                                                 "word 7 0\n"
                                                 "track 16\n"
                                                 "key 5\n"
                                                 "key 9\n");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->tracks.Count(), 2u);
    const EventTrack& comments = *set->tracks[0];
    EXPECT_EQ(comments.kind, CommentKey::kKind);
    EXPECT_EQ(comments.targetIndex, 2u);
    EXPECT_EQ(comments.flags, 0x0300u);
    ASSERT_EQ(comments.GetKeyCount(), 2u);
    const auto* first = dynamic_cast<const CommentKey*>(comments.GetKey(0));
    const auto* last = dynamic_cast<const CommentKey*>(comments.GetKey(1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(first->text, "two words");
    EXPECT_EQ(first->color, 0x00112233u);
    EXPECT_EQ(first->flags, EventKey::kOneShot);
    EXPECT_STREQ(last->text, "last");
    // A key's number in the description is the distance to the next key, so the first key's 12
    // becomes the second key's time.
    EXPECT_EQ(last->time, 12u);
    const EventTrack& markers = *set->tracks[1];
    ASSERT_EQ(markers.GetKeyCount(), 2u);
    // The description gives the first marker key 5, yet the second still sits at 0.
    EXPECT_EQ(markers.GetKey(1)->time, 0u) << "marker keys store no delta";
    EXPECT_EQ(set->flags, EventTrackSet::kHasMarkers);
    // The comment keys end at tick 12, and 12 * 0.1 = 1.2 s; the markers' 5 and 9 add nothing.
    EXPECT_FLOAT_EQ(set->duration, 1.2f);
  }
}

TEST_F(PassiveKindsTest, DataKeysReadNothingAndKeepTimeZero) {
  // Neither flags nor delta: the comment track after the data track reads as written.
  std::unique_ptr<EventTrackSet> set = Compile("trackset\ntick 0.1\ntrack 5\nkey 3\nkey 4\n"
                                               "track 11\nkey 2\ntext after\nword 0 0\nkey 0\ntext end\nword 0 0\n");
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->tracks.Count(), 2u);
  const auto* data = dynamic_cast<const DataTrack*>(set->tracks[0]);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->GetKeyCount(), 2u);
  EXPECT_EQ(data->keys[1].time, 0u);
  EXPECT_EQ(data->keys[0].curve, nullptr);
  EXPECT_FALSE(data->IsContinuous());
  EXPECT_STREQ(static_cast<const CommentKey*>(set->tracks[1]->GetKey(0))->text, "after");
  // The 2 comes from the comment key before it. Had the data keys' 3 and 4 taken up bytes in the
  // file, this track would be read from the wrong place.
  EXPECT_EQ(set->tracks[1]->GetKey(1)->time, 2u);
}

TEST_F(PassiveKindsTest, ACommentKeysTextStaysTerminatedAndNewKeysTakeTheDefaults) {
  CommentTrack track;
  CommentKey* key = static_cast<CommentKey*>(track.InsertKey(0));
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key->text, "Comment");
  EXPECT_EQ(key->color, CommentKey::kDefaultColor);
  EXPECT_EQ(key->flags, 0u);

  // A text filling all 128 bytes is cut to 127 and terminated.
  pack::EventTrackSetWriter writer;
  pack::EventTrackSource source;
  source.kind = CommentKey::kKind;
  pack::EventKeySource full;
  // The payload follows the order of a comment key in a description: the text, then its two words.
  // All 128 text bytes are 'x', so the file itself holds no terminator.
  full.payload = [](pack::OrderedBytes& p) {
    p.Raw(std::string(CommentKey::kTextBytes, 'x').data(), CommentKey::kTextBytes);
    p.U32(1);
    p.U32(0);
  };
  source.keys = {full};
  writer.tracks = {source};
  files.files[kPassiveSetKey] = writer.Write();
  loa::RequestSlot slot = {kPassiveSetKey, 0, nullptr, &LoadEventTrackSet};
  std::unique_ptr<EventTrackSet> set(static_cast<EventTrackSet*>(LoadEventTrackSet(&slot)));
  ASSERT_NE(set, nullptr);
  const auto* loaded = static_cast<const CommentKey*>(set->tracks[0]->GetKey(0));
  // 127 shows that the loader gave up the last character for the terminator; without one, strlen
  // would run past the array.
  EXPECT_EQ(std::strlen(loaded->text), CommentKey::kTextBytes - 1);

  // A description's mistakes name their line.
  std::vector<pack::PackFile> out;
  std::string error;
  EXPECT_FALSE(pack::CompileEventTrackSetSource("trackset\nkey 4\n", "bad.wtx", 1, out, &error));
  EXPECT_EQ(error, "bad.wtx:2: unknown or malformed statement for a track set: key");
  EXPECT_FALSE(pack::CompileEventTrackSetSource("trackset\ntrack 11\nkey 1\ntext " + std::string(128, 'y') + "\n",
                                                "long.wtx", 1, out, &error));
  EXPECT_EQ(error, "long.wtx:4: a key's text holds at most 127 characters");
}

}  // namespace
