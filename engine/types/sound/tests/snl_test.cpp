#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/types/sound/snlmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "engine/types/sound/tests/stubsound.h"
#include "slib/objects/soundobject.h"
#include "tools/pack/snlwriter.h"

// The library's natives.
s32 SNL_Start(Modifier* me, s32 entryId);
void SNL_Stop(Modifier* me);
s32 SNL_StatusGet(Modifier* me);

namespace {

constexpr u32 kSnlDataKey = 0x00510301;
constexpr u32 kSnlFileKey = 0x00510302;

// A loading service that records the requests and answers the keys it was given objects for.
class SnlLoader : public UseCountingPreloader<> {
 public:
  struct Made {
    u32 key;
    loa::Loader loader;
    u32 userValue;
  };
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 userValue, u32) override {
    made.push_back({key, loader, userValue});
    if (output) *output = 0;
    return 0;
  }
  std::vector<Made> made;
};

TEST(SnlData, LinkerDataReadsByVersionInBothByteOrders) {
  FakeBigFiles files;
  SnlLoader loader;
  big::SetInterface(&files);
  loa::SetInterface(&loader);
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // Version 6: three entries with mixes and ids, two transitions.
    {
      loader.made.clear();
      pack::SnlDataDesc desc;
      desc.bigEndian = big;
      desc.entries = {{3, 0x100, 0x200, 7, {0, 0, 1}}, {10, 0x101, 0, 9, {1, 0, 0}}, {3, 0x102, 0, 11, {}}};
      desc.transitions.resize(2);
      desc.transitions[1].keepPaused = 1;
      desc.transitions[1].syncMode = 1;
      desc.transitions[1].markerDivisor = 4;
      desc.transitions[1].markerId = ResourceTag("bar");
      desc.transitions[1].fadeOutCurve = 0x300;
      desc.transitions[1].fadeInStart = -0.5f;
      desc.transitions[1].returnDuration = 2.0f;
      desc.transitions[1].oldFadeDuration = 3.0f;
      desc.transitions[1].transitionSound = 0x400;
      desc.transitions[1].transitionSoundKind = 10;
      desc.transitions[1].transitionSoundStart = -0.25f;
      files.files[kSnlDataKey] = pack::WriteSnlData(desc);
      loa::RequestSlot slot = {kSnlDataKey, 0, nullptr, &ReadSoundLinkerData};
      auto* data = static_cast<SnlData*>(ReadSoundLinkerData(&slot));
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->key, kSnlDataKey);
      ASSERT_EQ(data->entryCount, 3u);
      ASSERT_EQ(data->transitionCount, 2u);
      EXPECT_EQ(data->EntryIndex(9), 1);
      EXPECT_EQ(data->EntryIndex(11), 2);
      EXPECT_EQ(data->EntryIndex(8), -1);
      const SnlTransition* t = data->Transition(0, 2);
      ASSERT_EQ(t, data->transitions[1]);
      EXPECT_EQ(t->keepPaused, 1u);
      EXPECT_EQ(t->markerDivisor, 4u);
      EXPECT_EQ(t->markerId, ResourceTag("bar"));
      EXPECT_EQ(t->fadeInStart, -0.5f);
      EXPECT_EQ(t->oldFadeDuration, 3.0f);
      EXPECT_EQ(t->transitionSoundStart, -0.25f);
      EXPECT_EQ(data->Transition(0, 0), nullptr) << "no transition from an entry to itself";
      EXPECT_EQ(data->Transition(2, 0), nullptr) << "an index past the transitions";
      EXPECT_EQ(data->Transition(0, 3), nullptr);
      // Entry sounds with their kinds, the mix as kind 5, curves, the transition sound.
      bool soundA = false, mix = false, curve = false, transition = false;
      for (const SnlLoader::Made& m : loader.made) {
        soundA |= m.key == 0x101 && m.loader == &SLib::LoadSoundResource && m.userValue == 10;
        mix |= m.key == 0x200 && m.loader == &SLib::LoadSoundResource && m.userValue == 5;
        curve |= m.key == 0x300 && m.loader == &LoadCurveReference;
        transition |= m.key == 0x400 && m.loader == &SLib::LoadSoundResource && m.userValue == 10;
      }
      EXPECT_TRUE(soundA && mix && curve && transition);
      delete data;
    }
    // Version 1: ids read, transition 1 dropped; version 3 skips its table; version 0 numbers
    // the entries.
    for (u32 version : {0u, 1u, 3u}) {
      SCOPED_TRACE(version);
      pack::SnlDataDesc desc;
      desc.version = version;
      desc.bigEndian = big;
      desc.tableRows = 2;
      desc.entries = {{3, 0x100, 0, 5, {0, 1}}, {3, 0x101, 0, 6, {1, 0}}};
      desc.transitions.resize(2);
      files.files[kSnlDataKey] = pack::WriteSnlData(desc);
      loa::RequestSlot slot = {kSnlDataKey, 0, nullptr, &ReadSoundLinkerData};
      auto* data = static_cast<SnlData*>(ReadSoundLinkerData(&slot));
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->EntryIndex(version ? 6 : 1), 1);
      EXPECT_EQ(data->transitions[1] != nullptr, version >= 2);
      EXPECT_EQ(data->Transition(0, 1), version >= 2 ? data->transitions[1] : nullptr);
      delete data;
    }
  }
  // Refused: a newer version, and counts the bytes left cannot hold (nothing requested).
  struct Case {
    const char* what;
    pack::SnlDataDesc desc;
  };
  std::vector<Case> cases(3);
  constexpr size_t kShort = 2;
  cases[0].what = "version 7";
  cases[0].desc.version = 7;
  cases[0].desc.entries = {{3, 0x100, 0, 1, {0}}};
  cases[1].what = "entry count";
  cases[1].desc.entries = {{3, 0x100, 0, 1, {0}}};
  cases[1].desc.entryCountOverride = 0x10000;
  cases[2].what = "a short file";
  cases[2].desc.entries = {{3, 0x100, 0, 1, {0}}};
  cases[2].desc.transitions.resize(1);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    loader.made.clear();
    std::vector<u8> bytes = pack::WriteSnlData(cases[i].desc);
    if (i == kShort) bytes.resize(bytes.size() - 2);
    files.files[kSnlDataKey] = bytes;
    loa::RequestSlot slot = {kSnlDataKey, 0, nullptr, &ReadSoundLinkerData};
    EXPECT_EQ(ReadSoundLinkerData(&slot), nullptr);
    if (i != kShort) {
      EXPECT_TRUE(loader.made.empty());
    }
  }
  // The SNL file names its data, which is requested with the linker data's loader.
  {
    EngineTypeTable::Build();
    loader.made.clear();
    pack::SnlFileDesc file;
    file.dataKey = kSnlDataKey;
    files.files[kSnlFileKey] = pack::WriteSnlFile(file);
    loa::RequestSlot slot = {kSnlFileKey, 0, nullptr, &LoadSnlObject};
    auto* snl = static_cast<SnlModifier*>(LoadSnlObject(&slot));
    ASSERT_NE(snl, nullptr);
    EXPECT_EQ(snl->dataKey, kSnlDataKey);
    ASSERT_EQ(loader.made.size(), 1u);
    EXPECT_EQ(loader.made[0].loader, &ReadSoundLinkerData);
    delete snl;
    EngineTypeTable::Destroy();
  }
  loa::SetInterface(nullptr);
  big::SetInterface(nullptr);
}

// A segment the linker tests play: its wave, play position, loop and activity are the test's.
class SnlTestData final : public SLib::SoundData {
 public:
  SnlTestData() : SoundData(3) {}
  s32 GetPriority() override { return 0; }
  SLib::WaveData* GetFirstWave() override { return wave; }
  SLib::WaveData* wave = nullptr;
};

using SnlTestSound = soundtest::StubSound;

// The linker service as engine creation installs it, calling the linker directly.
const snd::LinkerService kTestLinkerService = {
    [](snd::LinkerOperations* l, u32 entry) -> u32 { return l->Start(entry) ? 1 : 0; },
    [](snd::LinkerOperations* l) -> u32 {
      l->Stop();
      return 0;
    },
    [](snd::LinkerOperations* l) -> u32 { return l->CurrentCount() || l->NextCount() ? 1 : 0; },
    [](snd::LinkerOperations* l, const mth::Vector3& p) { l->SetPosition(p); },
};

// A running sound engine without a device and a linker over three entries (ids 10, 11, 12) of
// test segments, one wave of 10 s at 1000 Hz with cues at 1000 (bar1), 5000 (bar2) and 8200
// (bar4). Transitions are set per test: entry 0 -> 1 is transition 0, 1 -> 0 transition 1.
class SnlTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    SLib::SetFlags(SLib::kFlagNoEngine);
    engine = SLib::CreateEngine(6);
    ASSERT_NE(nullptr, engine);
    SLib::SetSoundObjectClass(3, [](SLib::SoundData* d) -> SLib::SoundObject* {
      auto* sound = new SnlTestSound;
      sound->wave = static_cast<SnlTestData*>(d)->wave;
      sound->played = 0;
      return sound;
    });
    snd::SetLinkerService(&kTestLinkerService);
    wave = new SLib::WaveData;
    wave->sampleRate = 1000;
    wave->mu32_SampleCount = 10000;
    wave->cueCount = 3;
    wave->cues = new SLib::CuePoint[3]{{1, 5000, {'b', 'a', 'r', 0}, 2},
                                      {2, 1000, {'b', 'a', 'r', 0}, 1},
                                      {3, 8200, {'b', 'a', 'r', 0}, 4}};
    wave->cueOrder = new u32[3]{1, 0, 2};
    for (SnlTestData*& s : sounds) {
      s = new SnlTestData;
      s->wave = wave;
    }
    data = new SnlData;
    data->entryCount = 3;
    data->entries = new SnlEntry*[3];
    for (u32 i = 0; i < 3; ++i) {
      data->entries[i] = new SnlEntry;
      data->entries[i]->soundA = Keel::ToRef32(sounds[i]);
      data->entries[i]->id = 10 + i;
      data->entries[i]->transitionIndex = new u32[3]{9, 9, 9};
    }
    data->entries[0]->transitionIndex[1] = 0;
    data->entries[1]->transitionIndex[0] = 1;
    data->transitionCount = 2;
    data->transitions = new SnlTransition*[2]{new SnlTransition, new SnlTransition};
    ASSERT_TRUE(data->RebuildIdMap());
    snl.SetData(data);
    curve = new mth::Curve{};
    curve->minX = 0.0f;
    curve->maxX = 1.0f;
    curve->minY = 0.0f;
    curve->maxY = -50.0f;
    curve->keyCount = 2;
    curve->keys = new mth::CurveKey[2]{{0.0f, 0.0f, 0.0f, 0.0f, mth::Curve::kLinear}, {1.0f, 1.0f, 0.0f, 0.0f, 1}};
  }
  void TearDown() override {
    snl.Reinit();
    // The test's sounds and curve are not the data's to give back.
    for (u32 i = 0; i < 3; ++i) data->entries[i]->soundA = 0;
    for (u32 i = 0; i < 2; ++i) data->transitions[i]->fadeOutCurve = data->transitions[i]->fadeInCurve = 0;
    delete data;
    delete[] curve->keys;
    delete curve;
    SLib::DestroyEngine();
    SLib::SetSoundObjectClass(3, nullptr);
    snd::SetLinkerService(nullptr);
    SLib::ClearFlags();
    for (SnlTestData* s : sounds) delete s;
    delete wave;
  }
  SnlTransition& T(u32 i) { return *data->transitions[i]; }
  SnlTestSound* Sound(SLib::SoundObject* o) { return static_cast<SnlTestSound*>(o); }
  s32 Level(f32 x) const { return static_cast<s32>(std::lround(curve->Evaluate(x) * 100.0f)); }

  SLib::Engine* engine = nullptr;
  SLib::WaveData* wave = nullptr;
  SnlTestData* sounds[3] = {};
  SnlData* data = nullptr;
  mth::Curve* curve = nullptr;
  SnlModifier snl;
};

TEST_F(SnlTest, StartOfTheCurrentEntryDoesNothingAndTheStatusFollowsTheSegment) {
  EXPECT_EQ(SNL_Start(&snl, 99), 0) << "an id outside the map";
  EXPECT_EQ(SNL_Start(&snl, 10), 1);
  EXPECT_EQ(snl.state, SnlModifier::kPlaying);
  SLib::SoundObject* first = snl.current.a;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SNL_Start(&snl, 10), 0);
  EXPECT_EQ(snl.state, SnlModifier::kPlaying);
  EXPECT_EQ(snl.current.a, first);
  EXPECT_EQ(SNL_StatusGet(&snl), 1);
  // Once the segment has ended the next frame releases it: the status answers 0, the state
  // stays 1.
  Sound(first)->End();
  snl.Apply();
  EXPECT_EQ(snl.current.a, nullptr);
  EXPECT_EQ(SNL_StatusGet(&snl), 0);
  EXPECT_EQ(snl.state, SnlModifier::kPlaying);
  // Stopped, the linker with nothing left re-initialises; a start plays again.
  SNL_Stop(&snl);
  EXPECT_EQ(snl.state, SnlModifier::kStopped);
  EXPECT_EQ(snl.currentEntry, -1);
  snl.Apply();
  EXPECT_EQ(snl.state, SnlModifier::kIdle);
  EXPECT_EQ(SNL_Start(&snl, 11), 1);
  EXPECT_EQ(snl.currentEntry, 1);
}

TEST_F(SnlTest, AStartBackDuringTheWaitFadesTheNextOutAndTheCurrentBack) {
  // Entry 0 -> 1 waits for the end of the wave.
  T(0).syncMode = 2;
  T(0).fadeOutCurve = Keel::ToRef32(curve);
  T(0).fadeOutStart = -1.0f;
  T(0).fadeOutDuration = 2.0f;
  T(0).fadeInStart = -0.5f;
  T(0).returnDuration = 2.0f;
  T(0).oldFadeDuration = 4.0f;
  ASSERT_NE(snl.Start(10), nullptr);
  Sound(snl.current.a)->played = 8000;
  SLib::SoundObject* pending = static_cast<SLib::SoundObject*>(snl.Start(11));
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(snl.state, SnlModifier::kWaiting);
  EXPECT_FLOAT_EQ(snl.time, -2.0f);
  EXPECT_EQ(snl.syncSample, 10000u);
  EXPECT_TRUE(pending->IsDelayPending()) << "the next segment waits for its pre-roll";
  // Half a second before the end of the wave: the current segment is a quarter into its fade.
  Sound(snl.current.a)->played = 9500;
  snl.Apply();
  EXPECT_FLOAT_EQ(snl.time, -0.5f);
  EXPECT_EQ(snl.current.level, Level(0.25f));
  ASSERT_NE(snl.current.level, 0);
  const s32 level = snl.current.level;
  SLib::SoundObject* current = snl.current.a;
  EXPECT_EQ(snl.Start(10), nullptr);
  EXPECT_EQ(snl.state, SnlModifier::kReturning);
  EXPECT_EQ(snl.current.a, current);
  EXPECT_EQ(snl.fading1.a, pending);
  EXPECT_EQ(snl.next.a, nullptr);
  EXPECT_EQ(snl.fadeOutRate, static_cast<s32>(std::lround(-10000.0 / 4.0)));
  EXPECT_EQ(snl.returnBaseLevel, level);
  EXPECT_EQ(snl.returnRate, -static_cast<s32>(std::lround(level / 2.0)));
  // One frame: the pending segment goes down by the rate, the current comes back from its level.
  current->volumeOffset = 0;
  pending->volumeOffset = 0;
  snl.Apply();
  const f32 dt = engine->GetFrameTimeStep();
  EXPECT_EQ(pending->volumeOffset, static_cast<s32>(std::lround(snl.fadeOutRate * dt)));
  EXPECT_EQ(current->volumeOffset, static_cast<s32>(std::lround(snl.returnRate * dt)) + level);
  // Past the return duration the linker plays the current segment again.
  for (int i = 0; i < 130; ++i) snl.Apply();
  EXPECT_EQ(snl.state, SnlModifier::kPlaying);
  EXPECT_EQ(snl.currentEntry, 0);
}

TEST_F(SnlTest, MarkerSyncSkipsATooCloseMarkerAndWrapsOnALoop) {
  // Markers of even number, the next segment half a second ahead of the point.
  T(0).syncMode = 1;
  T(0).markerDivisor = 2;
  T(0).fadeInStart = -0.5f;
  // From the start: bar2 at 5000 is the first that fits.
  ASSERT_NE(snl.Start(10), nullptr);
  EXPECT_FLOAT_EQ(snl.SyncDelay(T(0)), -5.0f);
  EXPECT_EQ(snl.syncSample, 5000u);
  // At 8000 the only fitting marker ahead (bar4, 0.2 s away) is too close: without a loop
  // there is no point, the transition runs at once.
  Sound(snl.current.a)->played = 8000;
  EXPECT_FLOAT_EQ(snl.SyncDelay(T(0)), 0.0f);
  // Looping, the search wraps: bar2 of the next pass, 7 s away.
  snl.current.a->loop = 1;
  ASSERT_NE(snl.Start(11), nullptr);
  EXPECT_EQ(snl.state, SnlModifier::kWaiting);
  EXPECT_FLOAT_EQ(snl.time, -7.0f);
  EXPECT_EQ(snl.syncSample, 5000u);
  EXPECT_EQ(snl.startSample, 8000u);
  // Before the wrap, after it, and at the point.
  Sound(snl.current.a)->played = 9000;
  snl.Apply();
  EXPECT_FLOAT_EQ(snl.time, -6.0f);
  Sound(snl.current.a)->played = 4000;
  snl.Apply();
  EXPECT_FLOAT_EQ(snl.time, -1.0f);
  EXPECT_EQ(snl.state, SnlModifier::kWaiting);
  Sound(snl.current.a)->played = 4995;
  snl.Apply();
  EXPECT_EQ(snl.state, SnlModifier::kPlaying) << "the point reached, the transition ran (no curves) in the frame";
  EXPECT_EQ(snl.currentEntry, 1);
  // A marker id that no cue has leaves no point.
  T(1).syncMode = 1;
  T(1).markerId = ResourceTag("loop");
  Sound(snl.current.a)->played = 0;
  EXPECT_FLOAT_EQ(snl.SyncDelay(T(1)), 0.0f);
  T(1).markerId = ResourceTag("bar");
  EXPECT_FLOAT_EQ(snl.SyncDelay(T(1)), -1.0f);
}

TEST_F(SnlTest, AKeptPausedSegmentResumesAtItsSavedLevel) {
  for (u32 i : {0u, 1u}) {
    T(i).keepPaused = 1;
    T(i).fadeOutCurve = Keel::ToRef32(curve);
    T(i).fadeOutDuration = 0.5f;
  }
  ASSERT_NE(snl.Start(10), nullptr);
  SLib::SoundObject* first = snl.current.a;
  ASSERT_NE(snl.Start(11), nullptr);
  EXPECT_EQ(snl.state, SnlModifier::kRunning) << "no synchronisation: the transition runs at once";
  for (int i = 0; i < 40 && snl.state != SnlModifier::kPlaying; ++i) snl.Apply();
  EXPECT_EQ(snl.state, SnlModifier::kPlaying);
  EXPECT_EQ(snl.currentEntry, 1);
  EXPECT_EQ(snl.paused.a, first);
  EXPECT_EQ(snl.pausedEntry, 0);
  EXPECT_EQ(snl.paused.level, Level(1.0f));
  EXPECT_NE(first->pauseMask & SnlModifier::kKeepPausedReason, 0u);
  // Back to entry 0: the paused segment, not a new instance, at its saved level.
  EXPECT_EQ(snl.Start(10), first);
  EXPECT_EQ(snl.next.a, first);
  EXPECT_EQ(snl.paused.a, nullptr);
  EXPECT_EQ(snl.pausedEntry, -1);
  EXPECT_EQ(first->volumeOffset, Level(1.0f));
  EXPECT_EQ(first->pauseMask & SnlModifier::kKeepPausedReason, 0u);
}

// A segment that ends while its transition waits leaves no point to wait for: the next frame runs
// the transition instead of waiting for ever.
TEST_F(SnlTest, ASegmentEndingDuringTheWaitRunsTheTransition) {
  T(0).syncMode = 2;
  T(0).fadeInStart = -0.5f;
  ASSERT_NE(snl.Start(10), nullptr);
  ASSERT_NE(snl.Start(11), nullptr);
  ASSERT_EQ(snl.state, SnlModifier::kWaiting);
  SLib::SoundObject* ended = snl.current.a;
  SnlModifier::OnInstanceEnded(ended, &snl);
  snl.Apply();
  EXPECT_EQ(snl.state, SnlModifier::kPlaying);
  EXPECT_EQ(snl.currentEntry, 1);
  EXPECT_NE(snl.current.a, nullptr);
  engine->ReleaseInstance(ended);
}

// The engine here is not started and has no blank sound: a missing segment cannot be made, and
// Start answers nothing with the state unchanged.
TEST_F(SnlTest, AFailedStartLeavesTheStateAndEndedInstancesLeaveTheirSlots) {
  data->entries[2]->soundA = 0;
  ASSERT_EQ(SLib::GetBlankData(), nullptr);
  EXPECT_EQ(SNL_Start(&snl, 12), 0);
  EXPECT_EQ(snl.state, SnlModifier::kIdle);
  ASSERT_NE(snl.Start(10), nullptr);
  SLib::SoundObject* ended = snl.current.a;
  SnlModifier::OnInstanceEnded(ended, &snl);
  EXPECT_EQ(snl.current.a, nullptr);
  EXPECT_EQ(SNL_StatusGet(&snl), 0);
  engine->ReleaseInstance(ended);
}

}  // namespace
