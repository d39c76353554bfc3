/*
 * Drives an event track player by hand, without a modifier or a frame timer, and checks how it
 * binds a resource, moves its track states and gives everything back. Bind takes a use of the
 * resource and resolves a target for each state; Advance then moves the states, following a sound
 * track as the clock where one applies. The tests read times, flags and targets straight from the
 * states, and the use counts from a counting service. A test releases the player first and its own
 * use of the resource last, since the states depend on the tracks. The last test covers the curve
 * evaluation on its own.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/actionkitinstance.h"
#include "engine/anim/control/actions.h"
#include "engine/anim/evemodifier.h"
#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/events/tests/recordingkind.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"

namespace {

// A loading service that counts the uses of the resources registered with it and knows one
// loaded object by key.
class TrackUses : public UseCountingPreloader<> {
 public:
  // One key has an object and all others give null. Tests change the loaded pointer between steps
  // to see whether the player asks again or keeps its earlier answer.
  void* ObjectOf(u32 key) override { return key == loadedKey ? loaded : nullptr; }
  u32 loadedKey = 0;
  void* loaded = nullptr;
};

// Puts the counting service in place for each test and builds resources that the test itself holds
// with one use. A bound player brings the count to 2, so a return to 1 shows that it gave its use
// back.
class EventTrackPlayerTest : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    loa::SetInterface(&service);
  }
  void TearDown() override {
    loa::SetInterface(nullptr);
    WorldObjectsFixture::TearDown();
  }
  // A set of 1/30-second ticks with plain tracks {last key time, key count}, held once by the
  // test (the loader's use).
  EventTrackResource* MakeResource(std::initializer_list<std::pair<u16, u32>> tracks) {
    // With 30 ticks to the second, a last key time of 30 ends at 1.0 s and one of 15 at 0.5 s. A
    // track with key count 0 has no end of its own, whatever last time is given.
    auto* resource = new EventTrackResource;
    resource->tick = 1.0f / 30.0f;
    for (const auto& [last, keys] : tracks) EXPECT_TRUE(resource->AddTrack(eventtest::MakePlainTrack(last, keys)));
    service.uses[resource] = 1;
    return resource;
  }
  // A set of 1/60-second ticks holding the tracks, held once by the test.
  EventTrackResource* Hold(std::initializer_list<EventTrack*> tracks) {
    // The tick is left at its default, so key times here count sixtieths: {0, 60} is a track of
    // one second and {0, 120} one of two.
    auto* resource = new EventTrackResource;
    for (EventTrack* track : tracks) EXPECT_TRUE(resource->AddTrack(track));
    service.uses[resource] = 1;
    return resource;
  }
  // The recording kind gives the track its behaviour, and the kind number is overwritten
  // afterwards. That makes the player treat it as a sound, move or nested track without needing
  // the real class.
  static eventtest::RecordingTrack* Track(u32 kind, std::initializer_list<u16> times,
                                          u16 flags = EventTrack::kStartsRunning) {
    eventtest::RecordingTrack* track = eventtest::MakeRecordingTrack(times, flags);
    track->kind = kind;
    return track;
  }
  TrackUses service;
};

TEST_F(EventTrackPlayerTest, BindTakesOneUseAndTargetsTheOwnerRebindingOnlyRestarts) {
  GameObject* owner = MakeObject();
  EventTrackResource* resource = MakeResource({{30, 2}, {60, 0}});
  EventTrackPlayer player;
  // A value that Bind has to overwrite; from a fresh player, the check for 0 below would prove
  // nothing.
  player.remainder = 5.0f;
  ASSERT_TRUE(player.Bind(owner, resource, 1, nullptr));
  EXPECT_EQ(service.uses[resource], 2);
  EXPECT_EQ(player.remainder, 0.0f) << "Bind zeroes the float camera effects read";
  ASSERT_EQ(player.StateCount(), 2u);
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(player.State(i).target.Get(), owner);
    EXPECT_EQ(player.State(i).flags, TrackState::kRunning);
    EXPECT_EQ(player.State(i).time, 0.0f);
  }

  // Time and target are both disturbed before binding the same resource again, so the checks show
  // that a rebind restarts the states and resolves the targets anew while the use count stays 2.
  player.Advance(0.5f);
  player.State(0).target = nullptr;
  ASSERT_TRUE(player.Bind(owner, resource, 1, nullptr));
  EXPECT_EQ(service.uses[resource], 2) << "the bound resource is not taken twice";
  EXPECT_EQ(player.State(0).time, 0.0f);
  EXPECT_EQ(player.State(0).target.Get(), owner);

  // A null resource releases the old one and leaves no states.
  ASSERT_TRUE(player.Bind(owner, nullptr, 1, nullptr));
  EXPECT_EQ(service.uses[resource], 1);
  EXPECT_EQ(player.StateCount(), 0u);
  EXPECT_EQ(player.resource, nullptr);
  EXPECT_EQ(player.Advance(1.0f), 0.0f);
  resource->Release();
}

// The length of the resource is that of its longest keyed track: 30 ticks, 1.0 s. The keyless
// third track is left out, so its 90 does not stretch the length to 3 s.
TEST_F(EventTrackPlayerTest, AdvanceAnswersTheTimePastTheEndAndStopsEachTrackAtItsOwn) {
  GameObject* owner = MakeObject();
  // One second (30 frames) and half a second (15 frames); a keyless track never moves.
  EventTrackResource* resource = MakeResource({{30, 3}, {15, 2}, {90, 0}});
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(owner, resource, 1, nullptr));
  EXPECT_EQ(player.Advance(0.25f), 0.0f);
  // The player reaches 0.75 s. The second track is held at its end, 0.5 s, and stopped, but
  // nothing is left over because the first still has 0.25 s to run.
  EXPECT_FLOAT_EQ(player.Advance(0.5f), 0.0f);
  EXPECT_FLOAT_EQ(player.State(1).time, 0.5f);
  EXPECT_EQ(player.State(1).flags & TrackState::kRunning, 0) << "the short track ended";
  EXPECT_EQ(player.State(0).flags & TrackState::kRunning, TrackState::kRunning);
  EXPECT_EQ(player.State(2).time, 0.0f);
  // From 0.75 s a step of 0.5 would reach 1.25. The time is held at 1.0 and the 0.25 beyond it is
  // answered and kept in remainder.
  EXPECT_NEAR(player.Advance(0.5f), 0.25f, 1e-6f);
  EXPECT_NEAR(player.remainder, 0.25f, 1e-6f);
  EXPECT_FLOAT_EQ(player.KeyTime(0), 1.0f);
  EXPECT_FLOAT_EQ(player.currentTime, 1.0f);
  EXPECT_NEAR(player.Advance(0.1f), 0.1f, 1e-6f) << "an ended player answers the whole step";

  // Rewind keeps the targets; Restart takes them from the owner again.
  GameObject* other = MakeObject();
  // A target the player would not choose itself, so it shows whether a reset resolves the targets
  // again: Rewind leaves it alone, Restart puts the owner back.
  player.State(0).target = other;
  player.Rewind();
  EXPECT_EQ(player.currentTime, 0.0f);
  EXPECT_EQ(player.State(0).target.Get(), other);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(player.State(i).time, 0.0f);
    EXPECT_EQ(player.State(i).flags, TrackState::kRunning);
  }
  EXPECT_EQ(player.Advance(0.5f), 0.0f);
  player.Restart();
  EXPECT_EQ(player.State(0).target.Get(), owner);
  EXPECT_EQ(player.currentTime, 0.0f);

  player.Release();
  EXPECT_EQ(service.uses[resource], 1);
  EXPECT_EQ(player.owner, nullptr);
  EXPECT_EQ(player.StateCount(), 0u);
  resource->Release();
}

// Without keys the duration is 0, and the advance answers 0 and not the whole 10 s, unlike a
// player that has played to its end. The loader part runs with no file service installed and must
// answer null.
TEST_F(EventTrackPlayerTest, AKeylessResourceAnswersNothingAndTheLoaderNeedsTheFileService) {
  EventTrackResource* resource = MakeResource({{30, 0}});
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(MakeObject(), resource, 1, nullptr));
  EXPECT_EQ(player.Advance(10.0f), 0.0f);
  EXPECT_EQ(resource->duration, 0.0f);
  player.Release();
  resource->Release();

  loa::RequestSlot slot = {0x00300001, 0, nullptr, &LoadEventTrackSet};
  EXPECT_EQ(LoadEventTrackSet(&slot), nullptr);
}

// An unmuted sound track sets the time of the others, so that they stay with what is heard. Under
// a forced frame step, or with the sound track muted, no master is chosen and each track adds the
// step to its own time.
TEST_F(EventTrackPlayerTest, ASoundTrackIsTheMasterClockOfTheOthers) {
  GameObject* owner = MakeObject();
  auto* master = Track(EventTrackPlayer::kSoundKind, {0, 120});
  auto* other = Track(7, {0, 66});  // 1.1 s
  EventTrackResource* resource = Hold({master, other});
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(owner, resource, 1, nullptr));
  // The other track is put at 1.2 s, past its end at 1.1 s, while the master stands at 0.9 s of
  // its 2.0 s. The step takes the master to 1.0, and the other is reset and then given that same
  // 1.0.
  player.State(0).time = 0.9f;
  player.State(1).time = 1.2f;
  EXPECT_EQ(player.Advance(0.1f), 0.0f);
  EXPECT_EQ(player.masterTrack, 0);
  EXPECT_NEAR(player.KeyTime(0), 1.0f, 1e-5f);
  EXPECT_NEAR(player.KeyTime(1), 1.0f, 1e-5f) << "past its end while the master wrapped: reset, then the master's time";
  EXPECT_NEAR(player.currentTime, 1.0f, 1e-5f);

  // A forced frame step, or a muted sound track, leaves the tracks on their own clocks.
  world::GetSeams().forcedFrameTime = [] { return 1.0f / 30.0f; };
  player.Advance(0.1f);
  EXPECT_EQ(player.masterTrack, -1);
  EXPECT_NEAR(player.KeyTime(1), 1.1f, 1e-5f);
  // The seam is global and must be taken out again, or the muted case below would have no master
  // for the wrong reason.
  world::GetSeams().forcedFrameTime = nullptr;
  master->flags |= EventTrack::kMuted;
  // Sets the time of every track, the muted one included, and raises a flag that stays up until
  // the next Advance has run. That is why the flags are checked once here and found 0 after the
  // step.
  player.SetTime(0.5f);
  EXPECT_EQ(player.stateFlags & EventTrackPlayer::kSettingTime, EventTrackPlayer::kSettingTime);
  player.Advance(0.25f);
  EXPECT_EQ(player.masterTrack, -1);
  EXPECT_NEAR(player.KeyTime(0), 0.5f, 1e-5f) << "a muted track does not move";
  EXPECT_NEAR(player.KeyTime(1), 0.75f, 1e-5f);
  EXPECT_EQ(player.stateFlags, 0u);
  player.Release();
  resource->Release();
}

// The continuous advance moves only part of the tracks and raises a global flag while it does so.
// The first two tracks must move; the one of kind 7, the one without a target and the muted one
// must stay at 0.
TEST_F(EventTrackPlayerTest, ContinuousAdvanceMovesTransformAndMoveTracksWithTargetsUnderTheFlag) {
  // Static, so that the lambdas below can use them without capturing anything.
  static bool active = false;
  static std::vector<bool> seen;
  world::GetSeams().setTrackUpdateActive = [](bool a) { active = a; };
  world::GetSeams().trackUpdateActive = [] { return active; };
  // Notes the state of the flag at each progress report. Two entries, both true, mean that two
  // tracks were moved and that the flag was up for each.
  world::GetSeams().setTrackSegmentProgress = [](f32) { seen.push_back(active); };
  EventTrackResource* resource =
      Hold({Track(2, {0, 60}), Track(EventTrackPlayer::kMoveKind, {0, 60}), Track(7, {0, 60}), Track(3, {0, 60}),
            Track(4, {0, 60}, EventTrack::kStartsRunning | EventTrack::kMuted)});
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(MakeObject(), resource, 1, nullptr));
  player.State(3).target = nullptr;
  // Run with the flag down and then up beforehand: an advance that simply lowered the flag at its
  // end would pass the first round and fail the second.
  for (bool before : {false, true}) {
    active = before;
    seen.clear();
    // Returns all tracks to 0, so the second round can expect the same 0.25 s as the first.
    player.SetTime(0.0f);
    EXPECT_EQ(AdvanceContinuousTracks(resource->tracks, &player, 0.25f), 0.0f);
    EXPECT_EQ(active, before) << "the flag is restored";
    EXPECT_EQ(seen, std::vector<bool>(2, true));
    EXPECT_NEAR(player.currentTime, 0.25f, 1e-6f);
    EXPECT_EQ(player.stateFlags, 0u);
    const f32 expected[] = {0.25f, 0.25f, 0.0f, 0.0f, 0.0f};
    for (u32 i = 0; i < 5; ++i) EXPECT_NEAR(player.KeyTime(i), expected[i], 1e-6f) << i;
  }
  Array<EventTrack*> none;
  EXPECT_EQ(AdvanceContinuousTracks(none, &player, 0.25f), 0.0f);
  // The full advance does not restore the flag as the continuous one does: it was up before the
  // call and must be down afterwards.
  active = true;
  player.Advance(0.1f);
  EXPECT_FALSE(active) << "the advance lowers the flag at its end";
  player.Release();
  resource->Release();
}

// Resolves a target and a modifier for ten tracks, then changes what the list and the service
// answer. The target comes from the track's index, the modifier from a packed word that is looked
// up on that target.
TEST_F(EventTrackPlayerTest, TargetsComeFromTheTargetListAndModifierWords) {
  GameObject* owner = MakeObject();
  GameObject* listed = MakeObject();
  GameObject* loaded = MakeObject();
  GameObject* reloaded = MakeObject();
  // World-id entries name loaded objects of the worlds.
  ASSERT_TRUE(WorldManager::Get().ActivateObject(loaded));
  ASSERT_TRUE(WorldManager::Get().ActivateObject(reloaded));
  auto* first = new Modifier;
  auto* second = new Modifier;
  // Both modifiers share one type, so the type alone cannot pick between them; the occurrence
  // number or the id has to.
  first->typeIndex = second->typeIndex = 35;
  second->id = 9;
  Attach(owner, first);
  Attach(owner, second);
  EveEffectList list;
  list.Append(0, EveEffect::kObject, Keel::ToRef32(listed));
  list.Append(1, EveEffect::kWorldId, 0x5000);
  // The world-id entry holds a key and not a reference, so its object comes from the service at
  // the time of the lookup.
  service.loadedKey = 0x5000;
  service.loaded = loaded;
  // The type sits from bit 17 up, the number from bit 1, and the lowest bit marks the word as
  // used. Type 35 with number 1 gives 0x460003. Occurrences count from 0, so number 1 means the
  // second modifier; with the bit cleared, none is looked for.
  const u32 occurrence1 = (35u << 17) | (1u << 1) | 1u;
  // The same layout with 9 as the number, 0x460013. It is read as an id and not as an occurrence
  // when the track carries kModifierById.
  const u32 id9 = (35u << 17) | (9u << 1) | 1u;
  struct Case {
    u32 targetIndex;
    u32 word;
    u16 flags;
    GameObject* target;
    Modifier* modifier;
  };
  const Case cases[] = {
      {EventTrack::kOwnerTarget, 0, 0, owner, nullptr},
      {0, 0, 0, listed, nullptr},
      {1, 0, 0, loaded, nullptr},
      {7, occurrence1, 0, nullptr, nullptr},  // not in the list
      {EventTrack::kOwnerTarget, occurrence1, 0, owner, second},
      {EventTrack::kOwnerTarget, occurrence1 & ~1u, 0, owner, nullptr},
      {EventTrack::kOwnerTarget, (35u << 17) | (5u << 1) | 1u, 0, owner, nullptr},  // no fifth
      {EventTrack::kOwnerTarget, id9, EventTrack::kModifierById, owner, second},
      {EventTrack::kOwnerTarget, occurrence1, EventTrack::kModifierById, owner, nullptr},  // no id 1
      {EventTrack::kOwnerTarget, occurrence1, EventTrack::kWorldModifier, owner, nullptr},  // no current world
  };
  std::vector<EventTrack*> tracks;
  for (const Case& c : cases) {
    auto* track = Track(7, {0, 60}, static_cast<u16>(EventTrack::kStartsRunning | c.flags));
    track->targetIndex = c.targetIndex;
    track->modifierRef = c.word;
    tracks.push_back(track);
  }
  auto* resource = new EventTrackResource;
  for (EventTrack* track : tracks) ASSERT_TRUE(resource->AddTrack(track));
  service.uses[resource] = 1;
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(owner, resource, 1, &list));
  for (u32 i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(player.State(i).target.Get(), cases[i].target) << i;
    EXPECT_EQ(player.State(i).targetModifier.Get(), cases[i].modifier) << i;
    EXPECT_EQ(player.State(i).targetWord, -1) << i;
  }
  // The owner is chosen while the targets are resolved and is not an entry of the list, so
  // searching the list for that index finds nothing.
  EXPECT_EQ(player.FindTarget(EventTrack::kOwnerTarget), nullptr);

  // World-id entries are looked up again at each advance; a track without target stays.
  service.loaded = reloaded;
  // Track 2 gets the newly answered object without a rebind, because a kept pointer could refer to
  // an object that has since been reloaded. Track 1 keeps its object, as its entry is not of the
  // world-id kind.
  player.Advance(0.25f);
  EXPECT_EQ(player.State(2).target.Get(), reloaded);
  EXPECT_EQ(player.State(1).target.Get(), listed);
  EXPECT_NEAR(player.KeyTime(2), 0.25f, 1e-6f);
  EXPECT_EQ(player.KeyTime(3), 0.0f);

  // Replacing an object: owner, state targets and the list's object entries.
  GameObject* replacement = MakeObject();
  // The list entry has to change along with the state. If only the state did, the next resolve
  // would bring the old object back.
  player.ReplaceObject(listed, replacement);
  EXPECT_EQ(player.State(1).target.Get(), replacement);
  EXPECT_EQ(player.FindTarget(0), replacement);
  player.ReplaceObject(owner, replacement);
  EXPECT_EQ(player.owner, replacement);
  EXPECT_EQ(player.State(0).target.Get(), replacement);
  player.Release();
  resource->Release();
}

// Covers the time and frame readings at their limits, then who frees what: the player frees the
// extras of its states and a nested player kept in one, and the last use of a set frees its
// tracks.
TEST_F(EventTrackPlayerTest, KeyTimesFramesAndTheReleaseOfExtrasNestedPlayersAndSets) {
  auto* track = Track(7, {0, 10});
  EventTrackResource* resource = Hold({track, Track(EventTrackPlayer::kNestedKind, {0, 60}),
                                       Track(EventTrackPlayer::kSoundKind, {0, 60})});
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(MakeObject(), resource, 1, nullptr));
  const f32 tick = resource->tick;
  // The fraction is dropped toward zero: 1.5 frames read as 1 where rounding could give 2, and
  // -1.5 reads as -1 where rounding down would give -2.
  for (const auto& [frames, frame] : {std::pair{0.5f, 0}, std::pair{1.5f, 1}, std::pair{-1.5f, -1}}) {
    player.State(0).time = frames * tick;
    EXPECT_EQ(player.FrameNumber(0), frame) << frames;
  }
  player.State(0).keyIndex = 7;
  player.State(0).time = 0.0f;
  EXPECT_NEAR(player.KeyTime(0), 10 * tick, 1e-6f) << "a key index past the keys reads the end frame";
  // There are three tracks, so index 9 is outside the set and reads as time 0.
  EXPECT_EQ(player.KeyTime(9), 0.0f);
  // With a zero tick, a time cannot be turned into frames by division. Both readings must answer
  // 0, even though the key index still points past the keys. The tick is put back for the steps
  // that follow.
  resource->tick = 0.0f;
  EXPECT_EQ(player.KeyTime(0), 0.0f);
  EXPECT_EQ(player.FrameNumber(0), 0);
  resource->tick = tick;

  // Resets clear the sound words; a nested player is set back to 0; Release frees it once.
  EventTrackResource* inner = Hold({Track(7, {0, 60})});
  auto* nested = new EventTrackPlayer;
  ASSERT_TRUE(nested->Bind(MakeObject(), inner, 1, nullptr));
  EXPECT_EQ(service.uses[inner], 2);
  u32* sound = player.State(2).AllocExtra();
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(player.State(2).AllocExtra(), sound) << "made once";
  sound[0] = sound[1] = 7;
  player.ResetTrack(2);
  EXPECT_EQ(sound[0] | sound[1], 0u);
  // The first extra word of a nested-kind state holds the reference to its player. From here the
  // outer player owns it, so the test must not delete it.
  player.State(1).AllocExtra()[0] = Keel::ToRef32(nested);
  player.Release();
  EXPECT_EQ(service.uses[inner], 1) << "the nested player was released with its binding";
  EXPECT_EQ(service.uses[resource], 1);

  // The last use of a set destroys every track once.
  eventtest::g_Releases = 0;
  // Takes the test's own use, the last one. Each track made here has two keys and adds two to the
  // counter: 2 for the inner set, then 3 * 2 = 6 more for the outer one, 8 in all.
  EventTrackPlayer::ReleaseResource(inner);
  EXPECT_EQ(eventtest::g_Releases, 2u);
  EXPECT_EQ(service.uses.count(inner), 0u);
  EventTrackPlayer::ReleaseResource(resource);
  EXPECT_EQ(eventtest::g_Releases, 8u);
}

// Replacing an object also has to reach keys that hold object references themselves. A table of
// functions, one slot per kind, does this work, and the player must call it for the right kinds
// only.
TEST_F(EventTrackPlayerTest, KeysOfObjectKindsAreRetargeted) {
  static std::vector<std::pair<u32, u32>> replaced;  // kind, key time
  // Static data outlives the test, so it is emptied for a repeated run in the same process.
  replaced.clear();
  const auto replacer = [](EventTrack* track, EventKey* key, GameObject*, GameObject*) {
    replaced.emplace_back(track->kind, key->time);
  };
  // Every slot is filled, even those of kinds that need no replacing. A call for the wrong kind,
  // such as 7, would then appear in the record instead of being hidden by an empty slot.
  for (auto& slot : EventTrackPlayer::s_KeyReplacers) slot = replacer;
  auto* marked = Track(EventTrackPlayer::kMarkerObjectKind, {0, 5, 9});
  // The middle key, at time 5, becomes an end marker. The record must go from time 0 to time 9 on
  // this track.
  marked->keys[1].flags = EventKey::kEndMarker;
  EventTrackResource* resource = Hold({Track(EventTrackPlayer::kScriptKind, {0, 3}), Track(7, {0, 4}), marked});
  GameObject* owner = MakeObject();
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(owner, resource, 1, nullptr));
  player.ReplaceObject(owner, MakeObject());
  EXPECT_EQ(replaced, (std::vector<std::pair<u32, u32>>{{1, 0}, {1, 3}, {20, 0}, {20, 9}}))
      << "kinds 1, 12 and 20 only, end markers skipped";
  player.Release();
  // The table is shared by all players, so the slots are emptied or later tests would still call
  // this recorder.
  for (auto& slot : EventTrackPlayer::s_KeyReplacers) slot = nullptr;
  resource->Release();
}

// Follows the kit instances by counting how many are made, alive and stopped. A restart, or a
// reset of the nested track, must stop and delete the old instance before making the next, so that
// no player ever has two.
TEST_F(EventTrackPlayerTest, TheKitInstanceIsMadeAgainOnRestartAndNestedResetsAndDeletedOnRelease) {
  // The counters are global and may already have moved in earlier tests, so only differences from
  // these starting values are compared.
  const ActionKitInstance::Counters before = ActionKitInstance::GetCounters();
  const auto made = [&] { return ActionKitInstance::GetCounters().made - before.made; };
  const auto live = [&] { return ActionKitInstance::GetCounters().live - before.live; };
  const auto stops = [&] { return ActionKitInstance::GetCounters().stops - before.stops; };
  // Declared before the player and owned by the test. The player only borrows the kit and makes
  // instances of it; releasing the player must not delete the kit.
  auto kit = std::make_unique<ActionKit>();
  GameObject* owner = MakeObject();
  EventTrackResource* resource = Hold({Track(7, {0, 10}), Track(EventTrackPlayer::kNestedKitKind, {0, 60})});
  EventTrackPlayer player;
  ASSERT_TRUE(player.Bind(owner, resource, 1, nullptr));

  // Without a kit no instance is made.
  player.Restart();
  // Called directly as well, since it has to cope with a missing kit by itself and not rely on
  // Restart to check first.
  player.RecreateKitInstance();
  EXPECT_EQ(player.kitInstance, nullptr);
  EXPECT_EQ(made(), 0u);

  // Each restart stops and deletes the instance before making the next for the owner.
  player.actionKit = kit.get();
  player.Restart();
  ASSERT_NE(player.kitInstance, nullptr);
  EXPECT_EQ(player.kitInstance->GetKit(), kit.get());
  EXPECT_EQ(player.kitInstance->GetOwner(), owner);
  player.Restart();
  EXPECT_EQ(made(), 2u);
  EXPECT_EQ(live(), 1u);
  EXPECT_EQ(stops(), 1u);

  // A nested kind-19 player with a kit gets a new instance at each reset of its track; one
  // without keeps none.
  EventTrackResource* inner = Hold({Track(7, {0, 60})});
  auto* nested = new EventTrackPlayer;
  ASSERT_TRUE(nested->Bind(MakeObject(), inner, 1, nullptr));
  player.State(1).AllocExtra()[0] = Keel::ToRef32(nested);
  // The nested player has no kit yet, so this reset makes nothing and the counts stay at two made
  // and one stopped.
  player.ResetTrack(1);
  EXPECT_EQ(nested->kitInstance, nullptr);
  nested->actionKit = kit.get();
  player.ResetTrack(1);
  // The reset above made the third instance with nothing to stop. This restart stops two and makes
  // two, which gives 5 made and 3 stopped, with one alive for each player.
  player.Restart();  // the owner's instance and the nested one again
  EXPECT_EQ(made(), 5u);
  EXPECT_EQ(live(), 2u);
  EXPECT_EQ(stops(), 3u);

  // Release stops and deletes both once, and forgets the kit.
  player.Release();
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(stops(), 5u);
  EXPECT_EQ(player.kitInstance, nullptr);
  EXPECT_EQ(player.actionKit, nullptr);
  // The second release finds nothing to stop, so the count stays at 5. The pointers cleared by the
  // first release are what keeps it from deleting twice.
  player.Release();
  EXPECT_EQ(stops(), 5u);
  inner->Release();
  resource->Release();
}

// A key is evaluated against the next key's value, 10, at a fraction x of the way. Kind 1 blends
// in a straight line, kind 2 holds the key's own value, kind 3 follows a Bezier curve, and the
// unhandled kinds 0 and 4 answer 0.
TEST(CurveKeys, EvaluateByKindAndBezierEnds) {
  // 2 is the key's value, and 5 and -1 are the inner control values of the curve. At x = 0.5 the
  // curve gives 0.25 + 1.875 - 0.375 + 1.25 = 3.0, while the straight line would give 6.0.
  const CurveKeyValue key = {2.0f, 5.0f, -1.0f, 0};
  struct Case {
    u32 kind;
    f32 x;
    f32 value;
  };
  const Case cases[] = {
      {1, 0.25f, 2.0f * 0.75f + 10.0f * 0.25f},
      {2, 0.75f, 2.0f},
      {3, 0.0f, 2.0f},
      {3, 1.0f, 10.0f},
      {3, 0.5f, 2.0f * 0.125f + 3.0f * 5.0f * 0.125f + 3.0f * -1.0f * 0.125f + 10.0f * 0.125f},
      {0, 0.5f, 0.0f},
      {4, 0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    CurveKeyValue k = key;
    k.kind = c.kind;
    EXPECT_FLOAT_EQ(EvaluateCurveKey(k, 10.0f, c.x), c.value) << c.kind << " at " << c.x;
  }
  // At 0 and 1 the curve must meet its outer values exactly, whatever the inner ones are; 7 and -3
  // lie far off so that any influence would show. In the middle case both ends are 0, and the
  // inner values alone give 0.375 + 0.375 = 0.75.
  EXPECT_FLOAT_EQ(CubicBezier(1.0f, 7.0f, -3.0f, 4.0f, 0.0f), 1.0f);
  EXPECT_FLOAT_EQ(CubicBezier(1.0f, 7.0f, -3.0f, 4.0f, 1.0f), 4.0f);
  EXPECT_FLOAT_EQ(CubicBezier(0.0f, 1.0f, 1.0f, 0.0f, 0.5f), 0.75f);
}

}  // namespace
