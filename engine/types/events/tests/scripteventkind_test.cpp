// The script-event kind read from sets the pack tool writes: keys keep the flags of the file,
// new keys are one-shot, every key owns its trigger, and a key whose trigger chunk does not fit
// refuses the set.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/anim/eventtrackset.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/script/ai/storedtrigger.h"
#include "engine/types/events/scripteventkind.h"
#include "tools/pack/eventtrackwriter.h"

namespace {

constexpr u32 kScriptEventSetKey = 0x00900004;

class ScriptEventKindTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterScriptEventKind();
    big::SetInterface(&files);
  }
  void TearDown() override {
    big::SetInterface(nullptr);
    EventTrackKinds::Register(ScriptEventKey::kKind, nullptr);
  }
  std::unique_ptr<EventTrackSet, void (*)(EventTrackSet*)> Compile(const std::string& source) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompileEventTrackSetSource(source, "set.wtx", kScriptEventSetKey, out, &error)) << error;
    files.files[kScriptEventSetKey] = out.at(0).data;
    loa::RequestSlot slot = {kScriptEventSetKey, 0, nullptr, &LoadEventTrackSet};
    return {static_cast<EventTrackSet*>(LoadEventTrackSet(&slot)), [](EventTrackSet* set) { delete set; }};
  }
  FakeBigFiles files;
};

TEST_F(ScriptEventKindTest, KeysKeepTheFlagsOfTheFileAndOwnTheirTriggers) {
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order[0] ? "big-endian" : "little-endian");
    // Each key: a skipped word, then a trigger chunk without a block (8-byte id, length 0).
    auto set = Compile(std::string("trackset\n") + order +
                       "track 22\n"
                       "key 10 0\n"
                       "word 0xDEAD 0x1 0x2 0\n"
                       "key 0 0x8\n"
                       "word 0 0 0 0\n");
    ASSERT_NE(set, nullptr);
    auto* track = dynamic_cast<ScriptEventTrack*>(set->tracks[0]);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->GetKeyCount(), 2u);
    EXPECT_EQ(track->keys[0].flags, 0u) << "a key from a file keeps its flags";
    EXPECT_EQ(track->keys[1].flags, EventKey::kOneShot);
    EXPECT_EQ(track->keys[1].time, 10u);
    ASSERT_NE(track->keys[0].binding, nullptr);
    ASSERT_NE(track->keys[1].binding, nullptr);
    EXPECT_NE(track->keys[0].binding, track->keys[1].binding);

    // Resolving and triggering an unbound trigger do nothing; the set's destruction deletes
    // every trigger once (the sanitizer build would see a leak or a second delete).
    set->ResolveOnce();
    TrackState state;
    track->TriggerKey(nullptr, &state, 0.0f);

    // A new key is one-shot and holds no trigger; removing a loaded key deletes its trigger.
    EventKey* added = track->InsertKey(2);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->flags, EventKey::kOneShot);
    EXPECT_EQ(static_cast<ScriptEventKey*>(added)->binding, nullptr);
    track->RemoveKey(0);
    EXPECT_EQ(track->GetKeyCount(), 2u);
  }
}

TEST_F(ScriptEventKindTest, AKeyWhoseTriggerChunkDoesNotFitRefusesTheSet) {
  // The chunk's length says 64 bytes of block; the file ends first.
  auto set = Compile("trackset\ntrack 22\nkey 0\nword 0 1 2 64\n");
  EXPECT_EQ(set, nullptr);
}

}  // namespace
