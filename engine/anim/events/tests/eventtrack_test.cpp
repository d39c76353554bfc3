// Event tracks in memory: the key array's growth and order, the base operations over keys, the
// copy of a track's fields and the kind table.
#include <gtest/gtest.h>

#include "engine/anim/events/eventtrack.h"
#include "engine/anim/events/tests/recordingkind.h"

namespace {

using eventtest::g_Releases;
using eventtest::RecordingKey;
using eventtest::RecordingTrack;
using eventtest::RegisteredKinds;

// The payload word identifies a record in the tests below, since keys can share a time.
RecordingKey KeyAt(u16 time, u32 word) {
  RecordingKey key;
  key.time = time;
  key.word = word;
  return key;
}

// Keys at 0, 10 and 30 with words 100, 101, 102.
void FillKeys(RecordingTrack& track) {
  ASSERT_TRUE(track.keys.Append(KeyAt(0, 100)));
  ASSERT_TRUE(track.keys.Append(KeyAt(10, 101)));
  ASSERT_TRUE(track.keys.Append(KeyAt(30, 102)));
}

// Comparing the payload words in array order shows both which keys survived an operation and where
// they ended up, which the times alone can't show once two keys share one.
std::vector<u32> Words(const RecordingTrack& track) {
  std::vector<u32> words;
  for (u32 i = 0; i < track.keys.Count(); ++i) words.push_back(track.keys[i].word);
  return words;
}

// InsertN takes a position, a number of copies and the record to copy. The steps build on one
// another, so the count and capacity left by one call decide which path the next one takes.
TEST(EventKeyArray, GrowsByHalfAndKeepsRecordsAroundTheGap) {
  EventKeyArray<RecordingKey> keys;
  ASSERT_TRUE(keys.InsertN(0, 2, KeyAt(0, 1)));
  EXPECT_EQ(keys.Capacity(), 3u) << "max(2, 2 * 3 / 2)";
  ASSERT_TRUE(keys.Append(KeyAt(0, 3)));
  EXPECT_EQ(keys.Capacity(), 3u) << "room left: no reallocation";
  // Without room: the records are copied around a gap of two.
  ASSERT_TRUE(keys.InsertN(1, 2, KeyAt(0, 2)));
  // Three records fill the capacity of 3, so two more need 5 and the array reallocates to 5 * 3 /
  // 2 = 7.
  EXPECT_EQ(keys.Capacity(), 7u) << "max(5, 5 * 3 / 2)";
  std::vector<u32> words;
  for (u32 i = 0; i < keys.Count(); ++i) words.push_back(keys[i].word);
  EXPECT_EQ(words, (std::vector<u32>{1, 2, 2, 1, 3}));
  // With room: the tail moves up in place, partly into unbuilt records.
  ASSERT_TRUE(keys.InsertN(4, 2, KeyAt(0, 9)));
  // Five records plus two exactly fill the capacity of 7. The old last record, word 3, moves from
  // index 4 to 6, which held no record before.
  words.clear();
  for (u32 i = 0; i < keys.Count(); ++i) words.push_back(keys[i].word);
  EXPECT_EQ(words, (std::vector<u32>{1, 2, 2, 1, 9, 9, 3}));
  EXPECT_EQ(keys.Capacity(), 7u);
  keys.Erase(0);
  keys.Erase(40);  // past the end: nothing
  ASSERT_TRUE(keys.Resize(3));
  words.clear();
  for (u32 i = 0; i < keys.Count(); ++i) words.push_back(keys[i].word);
  // Erasing index 0 leaves 2, 2, 1, 9, 9, 3, and the resize then cuts that to its first three.
  EXPECT_EQ(words, (std::vector<u32>{2, 2, 1}));
  ASSERT_TRUE(keys.Resize(4));
  EXPECT_EQ(keys[3].word, RecordingKey::kDefaultWord) << "resizing up appends default records";
  EXPECT_FALSE(keys.InsertN(9, 1, KeyAt(0, 0))) << "a position past the count";
}

TEST(EventTrackKeys, DurationSpansAndTheKeyAtATime) {
  RecordingTrack track;
  EXPECT_EQ(track.GetDuration(), 0u);
  EXPECT_EQ(track.GetKeySpan(0), 0u) << "no keys";
  FillKeys(track);
  EXPECT_EQ(track.GetDuration(), 30u);
  EXPECT_EQ(track.GetKeySpan(0), 10u);
  EXPECT_EQ(track.GetKeySpan(1), 20u);
  EXPECT_EQ(track.GetKeySpan(2), 0u) << "the last key closes the last segment";
  EXPECT_EQ(track.GetKeySpan(7), 0u);
  // The offset is the time minus the found key's time: 15 falls after the key at 10, giving index
  // 1 and offset 5. The last key still matches at exactly 30, while 31 matches nothing.
  const struct {
    u16 t;
    u16 index;
    s32 offset;
  } cases[] = {{0, 0, 0}, {5, 0, 5}, {10, 1, 0}, {15, 1, 5}, {30, 2, 0}, {31, EventTrack::kNoKey, -1}};
  for (const auto& c : cases) {
    // Starting from 99 proves that a failed search writes -1 instead of leaving the caller's value
    // alone.
    s32 offset = 99;
    EXPECT_EQ(track.FindKeyAtTime(c.t, &offset), c.index) << "t = " << c.t;
    EXPECT_EQ(offset, c.offset) << "t = " << c.t;
  }
  RecordingTrack late;
  ASSERT_TRUE(late.keys.Append(KeyAt(5, 0)));
  s32 offset = 0;
  EXPECT_EQ(late.FindKeyAtTime(2, &offset), EventTrack::kNoKey) << "before the first key";
  EXPECT_EQ(offset, -1);
}

TEST(EventTrackKeys, InsertRemoveAndLookUpKeysByIndexAndAddress) {
  RecordingTrack track;
  FillKeys(track);
  // The times become 0, 10, 10, 30: the new key shares its time with the key it pushed up, so its
  // own segment has no length yet.
  EventKey* inserted = track.InsertKey(1);
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(track.GetKeyCount(), 4u);
  EXPECT_EQ(inserted, track.GetKey(1));
  EXPECT_EQ(inserted->time, 10u) << "the new key takes the time of the key it displaces";
  EXPECT_EQ(Words(track), (std::vector<u32>{100, RecordingKey::kDefaultWord, 101, 102}));
  EXPECT_EQ(track.InsertKey(4)->time, 30u) << "at the count: the last key's time";
  EXPECT_EQ(track.InsertKey(9), nullptr) << "above the count";
  EXPECT_EQ(track.GetKeyCount(), 5u);

  // Cleared here so that only releases caused by the removals below are counted.
  g_Releases = 0;
  track.RemoveKey(2);
  EXPECT_EQ(g_Releases, 1u) << "the removed key is released once";
  EXPECT_EQ(Words(track), (std::vector<u32>{100, RecordingKey::kDefaultWord, 102, RecordingKey::kDefaultWord}));
  // Four keys remain, so index 4 is the first one out of range.
  track.RemoveKey(4);  // at the count: nothing
  track.RemoveKey(70);
  EXPECT_EQ(g_Releases, 1u);
  EXPECT_EQ(track.GetKeyCount(), 4u);
  EXPECT_EQ(track.GetKey(4), nullptr);

  EXPECT_EQ(track.IndexOfKey(track.GetKey(3)), 3u);
  // A key outside the track's array has no index, even though its type matches.
  RecordingKey foreign;
  EXPECT_EQ(track.IndexOfKey(&foreign), EventTrack::kNoKey);
  EXPECT_EQ(track.IndexOfKey(nullptr), EventTrack::kNoKey);

  RecordingTrack empty;
  EventKey* first = empty.InsertKey(0);
  ASSERT_EQ(empty.GetKeyCount(), 2u) << "an empty track gets the first segment's closing key too";
  EXPECT_EQ(first, empty.GetKey(0));
  EXPECT_EQ(empty.GetKey(0)->time, 0u);
  EXPECT_EQ(empty.GetKey(1)->time, 0u);
}

// The source fields get distinct values, so a field copied into the wrong place would show up as a
// mismatch.
TEST(EventTrackKeys, CopyFromTakesTheEightFieldsAndNoKeys) {
  RecordingTrack from;
  FillKeys(from);
  from.flags = 0x1200;
  from.kind = 7;
  from.channel = 3;
  from.option = 4;
  from.modifierRef = 0x00220003;
  from.paramId = 0xBEEF;
  from.reserved = 9;
  from.lead = 0x55;
  from.targetIndex = 2;
  RecordingTrack to;
  to.CopyFrom(from);
  EXPECT_EQ(to.flags, 0x1200u);
  EXPECT_EQ(to.kind, 7u);
  EXPECT_EQ(to.channel, 3u);
  EXPECT_EQ(to.option, 4u);
  EXPECT_EQ(to.modifierRef, 0x00220003u);
  EXPECT_EQ(to.paramId, 0xBEEFu);
  EXPECT_EQ(to.reserved, 9u);
  EXPECT_EQ(to.targetIndex, 2u);
  EXPECT_EQ(to.lead, 0u) << "lead is not among the copied fields";
  EXPECT_EQ(to.GetKeyCount(), 0u);
  EXPECT_FALSE(to.IsContinuous());
  // Whether a track is continuous follows from its kind number alone here: 7 is not, 3 is.
  to.kind = 3;
  EXPECT_TRUE(to.IsContinuous());
}

TEST(EventTrackKinds, TheFactoryMakesRegisteredKindsAndNoneForNumbersWithoutAClass) {
  // Registration alone is not enough: 0, 6, 15, 18 and 25 are registered here and the factory
  // still returns null for them. The constructor also zeroes g_Releases, which the last check
  // relies on.
  RegisteredKinds kinds({0, 6, 15, 18, 25, 3});
  for (u32 kind : {0u, 6u, 15u, 18u, 25u, 255u, 1000u})
    EXPECT_EQ(CreateEventKeyTrack(kind, 1), nullptr) << "kind " << kind;
  EXPECT_EQ(CreateEventKeyTrack(12, 1), nullptr) << "a kind not registered";
  // The second argument is the number of keys to create, each built with its default payload.
  EventTrack* track = CreateEventKeyTrack(3, 4);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->kind, 3u);
  EXPECT_EQ(track->GetKeyCount(), 4u);
  EXPECT_EQ(track->flags, EventTrack::kStartsRunning);
  EXPECT_EQ(track->targetIndex, EventTrack::kOwnerTarget);
  EXPECT_EQ(static_cast<RecordingKey*>(track->GetKey(3))->word, RecordingKey::kDefaultWord);
  TrackState state = {.time = 0.5f, .flags = TrackState::kRunning | TrackState::kTriggered};
  track->OnEnd(&state);
  EXPECT_EQ(state.flags, TrackState::kTriggered) << "OnEnd clears only the running bit";
  // The factory hands out a raw pointer, so the test ends the track's life itself. The four keys
  // made above account for the four releases.
  track->Destroy();
  EXPECT_EQ(g_Releases, 4u) << "Destroy releases every key once";
}

}  // namespace
