// The event-object type: its loader by header version, duplication, the per-frame advance,
// replacement of target objects and the player's signal tracker.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/anim/evemodifier.h"
#include "engine/anim/events/tests/recordingkind.h"
#include "engine/anim/signals.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/timer/timer.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/worldsource.h"

namespace {

// The key the files are registered under in the fake file service. The loader test adds 1 to 6 to
// it, so that each variant has its own file.
constexpr u32 kEveFileKey = 0x00300170;
// Index into ResourceTypeTable::Entries(), where EveFile finds the tag for the data-file header it
// puts round the bytes.
constexpr u32 kEveFileType = 30;  // "EVE"
constexpr u32 kEveSetKey = 0x00900001;
// The target keys stand in the file's words as they are. After resolving, the entry holds a
// reference to the object the service answers for its key, so the two states can be told apart by
// the value.
constexpr u32 kEveFirstTarget = 0x00200001;
constexpr u32 kEveSecondTarget = 0x00200002;

// Counts the uses of registered objects, records the keys asked for and answers the objects
// the test names by key.
class EveService : public UseCountingPreloader<> {
 public:
  // Nothing is loaded here: the output is set to 0 and the call returns 0. The loader's set
  // reference therefore stays empty until a test hands the set over through Resolve.
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    requested.push_back(key);
    if (output) *output = 0;
    return 0;
  }
  // A key the test has not named gives null. The lookup uses find because operator[] would add an
  // entry for each unknown key.
  void* ObjectOf(u32 key) override {
    const auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  std::vector<u32> requested;
  std::map<u32, void*> objects;
};

// An event-object file: the common modifier header of that version, the set key, two labels
// (times 0.5 and 1.0 under keys 0xA1 and 0xA2, then 0.75 under 0xA1 again), the target words
// and the last word; cut bytes taken off the end.
std::vector<u8> EveFile(u32 headerVersion, bool big, const std::vector<u32>& targetWords, u32 setKey = kEveSetKey,
                        size_t cut = 0) {
  pack::OrderedBytes out;
  out.big = big;
  out.U32(worldfile::kModifierHeaderMagic);
  out.U16(static_cast<u16>(headerVersion));
  // Of the three versions written here, only 3 has this extra 16-bit word, so everything after it
  // lies two bytes further on than in versions 2 and 4.
  if (headerVersion == 3) out.U16(0);
  out.U32(0x3);
  out.U16(EveModifier::kType);
  out.U16(1);
  out.U32(0);
  out.U32(setKey);
  // The label count stays 3 whatever is cut, which lets a test build a file whose count promises
  // more labels than the data holds.
  out.U32(3);
  for (const auto& [time, key] : {std::pair{0.5f, 0xA1u}, {1.0f, 0xA2u}, {0.75f, 0xA1u}}) {
    out.F32(time);
    out.U32(key);
    out.Zeros(EveModifier::kSkippedLabelBytes);
  }
  for (u32 w : targetWords) out.U32(w);
  out.U32(0xFFFFFFFF);
  // The cut is made before the data-file header goes on, so the header wraps the shortened data. A
  // cut of 4 removes the last word; a cut of 8 also takes the last target word.
  out.data.resize(out.data.size() - cut);
  return pack::WithDataFileHeader(ResourceTypeTable::Entries()[kEveFileType].tag, 4, out.data, big);
}

// Runs the event-object loader and modifier against fake files and a fake loading service. Loading
// and resolving are separate steps here: Load leaves the modifier without a set, and Resolve then
// binds one, so a test can look at the state in between.
class EveFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(EveModifier::kType, &EveModifier::CreatePrototype);
    big::SetInterface(&files);
    loa::SetInterface(&service);
  }
  void TearDown() override {
    // Destroying a modifier gives back its player's use of the set, so this has to happen while
    // the loading service is still installed.
    for (Modifier* m : made) m->Destroy(1);
    EngineTypeTable::Destroy();
    big::SetInterface(nullptr);
    loa::SetInterface(nullptr);
    WorldObjectsFixture::TearDown();
  }
  // Calls the loader directly with a hand-made slot, without a request queue. A modifier that
  // loads is kept for TearDown; a null result is passed on and not kept, since some tests expect
  // the load to fail.
  EveModifier* Load(GameObject* owner, u32 key) {
    loa::RequestSlot slot = {key, Keel::ToRef32(owner), nullptr, &LoadEveObject};
    auto* eve = static_cast<EveModifier*>(LoadEveObject(&slot));
    if (eve) made.push_back(eve);
    return eve;
  }
  // A set of 1/10-second ticks with one keyed track of 20 ticks on the target of index target,
  // held by the test.
  EventTrackSet* Set(u32 target = EventTrack::kOwnerTarget) {
    // Twenty ticks of 0.1 s make a track of 2 s, so the short steps of these tests stay before its
    // end. The count of 1 written below is the test's own use, which the test gives back with
    // set->Release().
    auto* set = new EventTrackSet;
    set->tick = 0.1f;
    EventTrack* track = eventtest::MakePlainTrack(20, 2);
    track->targetIndex = target;
    EXPECT_TRUE(set->AddTrack(track));
    service.uses[set] = 1;
    return set;
  }
  // Hands the set to the modifier as the loading service would, and resolves it.
  void Resolve(EveModifier* eve, EventTrackSet* set) {
    ++service.uses[set];  // the loader's use, dropped by the post-load step
    eve->setRef = Keel::ToRef32(set);
    // The player takes a use of its own as the loader's is dropped. For a fresh set the count goes
    // from 1 to 2 on the increment above and is 2 again after this call: the test's and the
    // player's.
    eve->PostLoadResolve();
  }
  FakeBigFiles files;
  EveService service;
  // Modifiers still to be destroyed by TearDown. A test that destroys them early, to check the use
  // counts, must clear the list or they would be destroyed twice.
  std::vector<Modifier*> made;
};

// Loads the same content under header versions 2, 3 and 4 in both byte orders, resolving each
// modifier against one shared set. Damaged files follow, which must give null and leave the
// service without a request.
TEST_F(EveFixture, LoaderReadsLabelsAndTargetsByHeaderVersion) {
  GameObject* owner = MakeObject();
  GameObject* first = MakeObject();
  GameObject* second = MakeObject();
  service.objects = {{kEveFirstTarget, first}, {kEveSecondTarget, second}};
  // The track names target 1, so its resolved object shows whether the target list was read: none
  // for version 2, the second object for version 3.
  EventTrackSet* set = Set(1);
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    files.files[kEveFileKey] = EveFile(2, big, {});
    // Version 3 stores a count and then bare keys. The index and kind are not in the file: each
    // entry gets its position as index and the object kind.
    files.files[kEveFileKey + 1] = EveFile(3, big, {2, kEveFirstTarget, kEveSecondTarget});
    // {index, kind, value}; kind 3 carries no value.
    files.files[kEveFileKey + 2] = EveFile(4, big, {3, 5, 1, kEveFirstTarget, 2, 2, 77, 9, 3});
    service.requested.clear();

    EveModifier* v2 = Load(owner, kEveFileKey);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->version, 2u);
    EXPECT_EQ(service.requested, std::vector<u32>{kEveSetKey});
    ASSERT_EQ(v2->labels.Count(), 3u);
    ASSERT_NE(v2->FindLabel(0xA1), nullptr);
    EXPECT_FLOAT_EQ(v2->FindLabel(0xA1)->time, 0.5f) << "the first label of the key";
    // Key 0xA1 stands on the labels at 0.5 and 0.75, and the search answers the earlier entry of
    // the list.
    EXPECT_FLOAT_EQ(v2->FindLabel(0xA2)->time, 1.0f);
    EXPECT_EQ(v2->FindLabel(0xA3), nullptr);
    ASSERT_NE(v2->targets, nullptr);
    EXPECT_EQ(v2->targets->Count(), 0u);
    Resolve(v2, set);
    ASSERT_EQ(v2->player.StateCount(), 1u);
    EXPECT_EQ(v2->player.State(0).target.Get(), nullptr) << "no target list: the track's target resolves none";

    EveModifier* v3 = Load(owner, kEveFileKey + 1);
    ASSERT_NE(v3, nullptr);
    ASSERT_EQ(v3->targets->Count(), 2u);
    EXPECT_EQ(v3->targets->tail->index, 1u);
    EXPECT_EQ(v3->targets->tail->kind, EveEffect::kObject);
    EXPECT_EQ(v3->targets->nextIndex, 2u);
    Resolve(v3, set);
    EXPECT_EQ(v3->targets->head->value, Keel::ToRef32(first));
    EXPECT_EQ(v3->player.State(0).target.Get(), second) << "entry 1 by position";

    EveModifier* v4 = Load(owner, kEveFileKey + 2);
    ASSERT_NE(v4, nullptr);
    ASSERT_EQ(v4->targets->Count(), 3u);
    const EveEffect* world = v4->targets->head->next;
    EXPECT_EQ(world->kind, EveEffect::kWorldId);
    EXPECT_EQ(world->value, 77u);
    EXPECT_EQ(v4->targets->tail->index, 9u);
    EXPECT_EQ(v4->targets->tail->kind, 3u);
    // The entries have the indices 5, 2 and 9, so the next free index is 9 + 1 = 10. Taking the
    // count, 3, or the last position would risk handing out an index already in use.
    EXPECT_EQ(v4->targets->nextIndex, 10u) << "the largest index + 1";
    Resolve(v4, set);
    EXPECT_EQ(v4->targets->head->value, Keel::ToRef32(first));
  }
  // An empty set key asks for nothing, and the advance then does nothing.
  files.files[kEveFileKey + 3] = EveFile(4, false, {0}, 0);
  // With the set key 0 the request list must stay empty. Resolving and applying must then cope
  // with a player that has no resource, leaving its time at 0 in spite of the 0.25 s frame.
  service.requested.clear();
  EveModifier* empty = Load(owner, kEveFileKey + 3);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(service.requested.empty());
  empty->PostLoadResolve();
  FrameTimer::SetDeltaTime(0.25f);
  empty->Apply();
  EXPECT_EQ(empty->player.resource, nullptr);
  EXPECT_EQ(empty->player.currentTime, 0.0f);
  // Ending early or a count beyond the data gives no modifier, and asks for no set the service
  // would later write into it.
  service.requested.clear();
  // One entry is promised, but the cut of 8 bytes takes the closing word and the entry's kind, so
  // the data ends after its index.
  files.files[kEveFileKey + 4] = EveFile(4, false, {1, 0, 1}, kEveSetKey, 8);
  EXPECT_EQ(Load(owner, kEveFileKey + 4), nullptr);
  // The count alone follows the labels here. It must be rejected against the bytes that are left
  // and not trusted as a size.
  files.files[kEveFileKey + 5] = EveFile(4, false, {0x10000000});
  EXPECT_EQ(Load(owner, kEveFileKey + 5), nullptr);
  files.files[kEveFileKey + 6] = EveFile(3, false, {0}, kEveSetKey, 4 + 4 + 3 * EveModifier::kLabelBytes);
  EXPECT_EQ(Load(owner, kEveFileKey + 6), nullptr) << "the labels run past the end";
  EXPECT_TRUE(service.requested.empty());
  // Every modifier resolved above holds a use of the set through its player. Only after they are
  // destroyed does the count fall back to the test's single use.
  for (Modifier* m : made) m->Destroy(1);
  made.clear();
  EXPECT_EQ(service.uses[set], 1);
  set->Release();
}

// The pack tool's event-object descriptions load as written, in both byte orders, with the
// target list laid out by the header version.
TEST_F(EveFixture, PackToolDescriptionsLoad) {
  GameObject* owner = MakeObject();
  const struct {
    const char* description;
    u32 headerVersion;
    // Entries of kind 3 have no value in the file, and the loaded entry is expected to show 0, as
    // in {6, 3, 0} below.
    std::vector<u32> targetWords;  // index, kind, value of each entry
  } cases[] = {
      {"headerversion 2\nobject 0x00200001\n", 2, {}},
      {"headerversion 3\nobject 0x00200001\nobject 0x00200002\n", 3,
       {0, 1, kEveFirstTarget, 1, 1, kEveSecondTarget}},
      {"target 4 2 77\ntarget 6 3\n", 4, {4, 2, 77, 6, 3, 0}},
  };
  for (const bool big : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.description);
      std::vector<pack::PackFile> out;
      std::string error;
      const std::string text = std::string("events\n") + (big ? "bigendian\n" : "") +
                               "set 0x00900001\nlabel 1.5 9 Start\nlabel 2 10\n" + c.description;
      ASSERT_TRUE(pack::CompileWorldSource(text, "0x00300170_e.wtx", kEveFileKey, out, &error)) << error;
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].name, "0x00300170_e.eve");
      files.files[kEveFileKey] = out[0].data;
      EveModifier* eve = Load(owner, kEveFileKey);
      ASSERT_NE(eve, nullptr);
      EXPECT_EQ(eve->version, c.headerVersion);
      ASSERT_EQ(eve->labels.Count(), 2u);
      EXPECT_FLOAT_EQ(eve->labels[0].time, 1.5f);
      EXPECT_EQ(eve->labels[1].key, 10u);
      std::vector<u32> words;
      // Resolve is not called in this test, so the values compared are still the keys written in
      // the description, not object references.
      for (const EveEffect* e = eve->targets->head; e; e = e->next) words.insert(words.end(), {e->index, e->kind, e->value});
      EXPECT_EQ(words, c.targetWords);
    }
  }
  std::vector<pack::PackFile> out;
  std::string error;
  // A label name of 32 characters is too long for the tool, which must report failure instead of
  // cutting it short.
  EXPECT_FALSE(pack::CompileWorldSource("events\nlabel 0 1 " + std::string(32, 'n') + "\n", "e.wtx", 1, out, &error));
}

// A duplicate shares the bound set, with one more use, but has its own labels, target list and
// track states. Its player must point at the copied list: with the original's list it would depend
// on a modifier that can be destroyed first.
TEST_F(EveFixture, DuplicatesShareTheSetAndAdvanceOnTheirOwn) {
  GameObject* owner = MakeObject();
  GameObject* other = MakeObject();
  EventTrackSet* set = Set();
  auto* eve = static_cast<EveModifier*>(EveModifier().Create(owner, nullptr));
  made.push_back(eve);
  eve->version = 4;
  eve->targets = new EveEffectList;
  eve->targets->Append(0, EveEffect::kObject, 0);
  ASSERT_TRUE(eve->labels.Append({0.5f, 0xB1}));
  Resolve(eve, set);
  EXPECT_EQ(eve->player.resource, set);
  EXPECT_EQ(service.uses[set], 2) << "the player's use and the test's";

  auto* copy = static_cast<EveModifier*>(eve->Duplicate(other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  made.push_back(copy);
  EXPECT_EQ(copy->player.resource, set);
  EXPECT_EQ(service.uses[set], 3);
  ASSERT_NE(copy->targets, nullptr);
  EXPECT_NE(copy->targets, eve->targets);
  EXPECT_EQ(copy->player.effects, copy->targets);
  EXPECT_NE(copy->labels.Data(), eve->labels.Data());
  ASSERT_NE(copy->FindLabel(0xB1), nullptr);
  EXPECT_FLOAT_EQ(copy->FindLabel(0xB1)->time, 0.5f);
  EXPECT_EQ(copy->player.owner, other);

  FrameTimer::SetDeltaTime(0.25f);
  copy->Apply();
  copy->Apply();
  // Two steps of 0.25 s on the copy give 0.5. The original, stepped once afterwards, must stand at
  // 0.25, which it could not do if the states were shared.
  EXPECT_FLOAT_EQ(copy->player.State(0).time, 0.5f);
  eve->Apply();
  EXPECT_FLOAT_EQ(eve->player.State(0).time, 0.25f) << "each copy has its own states";
  for (Modifier* m : made) m->Destroy(1);
  made.clear();
  EXPECT_EQ(service.uses[set], 1);
  set->Release();
}

// The change matters only when an entry of the target list names the old object. Then the entry is
// rewritten, the player restarts from 0 and the track state takes the new object.
TEST_F(EveFixture, ReplacingANamedTargetRestartsAndMovesTheStates) {
  GameObject* owner = MakeObject();
  GameObject* named = MakeObject();
  GameObject* stranger = MakeObject();
  GameObject* replacement = MakeObject();
  EventTrackSet* set = Set(0);
  auto* eve = static_cast<EveModifier*>(EveModifier().Create(owner, nullptr));
  made.push_back(eve);
  eve->targets = new EveEffectList;
  eve->targets->Append(0, EveEffect::kObject, Keel::ToRef32(named));
  Resolve(eve, set);
  ASSERT_EQ(eve->player.State(0).target.Get(), named);
  FrameTimer::SetDeltaTime(0.3f);
  eve->Apply();

  // The stranger is in no entry, so the time of 0.3 s reached above must survive. A restart on
  // every hierarchy change would send running events back to their start.
  eve->OnHierarchyChanged(stranger, replacement);
  EXPECT_FLOAT_EQ(eve->player.State(0).time, 0.3f) << "no entry names it: no restart";
  EXPECT_EQ(eve->player.State(0).target.Get(), named);

  eve->OnHierarchyChanged(named, replacement);
  EXPECT_EQ(eve->targets->head->value, Keel::ToRef32(replacement));
  EXPECT_EQ(eve->player.State(0).time, 0.0f);
  EXPECT_EQ(eve->player.State(0).target.Get(), replacement);
  for (Modifier* m : made) m->Destroy(1);
  made.clear();
  set->Release();
}

TEST_F(EveFixture, RestartGivesThePlayerATrackerOverItsSignalSet) {
  GameObject* owner = MakeObject();
  EventTrackSet* set = Set();
  // Declared before the player, so it is destroyed after it and outlives the tracker that refers
  // to it.
  SignalSet signals;
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(owner, set, 1, nullptr));
  player.Restart();
  EXPECT_EQ(player.tracker, nullptr) << "no signal set attached";
  player.signals = &signals;
  player.Restart();
  ASSERT_NE(player.tracker, nullptr);
  EXPECT_EQ(player.tracker->Owner(), owner);
  // The tracker belongs to the player, and Release must clear the pointer as well as give back the
  // set.
  player.Release();
  EXPECT_EQ(player.tracker, nullptr);
  set->Release();
}

}  // namespace
