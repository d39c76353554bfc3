/*
 * Plays descriptors of in-memory waves and blanks on an engine supplied by the fixture and checks
 * which files are heard, in what order, at what level and for how long. A test fills a descriptor,
 * has the engine create an instance from it, then steps frames that update the engine first and
 * mix one quantum after, reading the instance and its child voices between steps. Results depend
 * on state shared beyond one test body: the random cursor, the settings, the host callbacks and
 * the frame timer. The tests that change settings, host or timer rely on them being put back.
 * Stops are two calls, a request and then its processing. A fixture built on the first one adds
 * four-file descriptors and a record of the samples played per frame, which shows whether files
 * join without a gap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/math/curve.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "slib/core/host.h"
#include "slib/core/levels.h"
#include "slib/core/settings.h"
#include "slib/data/insertrecords.h"
#include "slib/data/sounddescriptor.h"
#include "slib/objects/blanksound.h"
#include "slib/objects/soundinstance.h"
#include "slib/objects/tests/voicefixture.h"
#include "slib/propagation/propagation.h"

namespace {

namespace control = pxaudio2::control;
using SLib::EngineBase;
using SLib::SoundInstance;
using SLib::SoundObject;

// Counts the releases of the instances made with it.
void CountRelease(SoundObject*, void* count) { ++*static_cast<u32*>(count); }

// The first index of the random table whose value is at (above) or below one half.
u32 RandomIndex(bool high) {
  // Scans from index 0 and stops at the first match. If the table held no value on the wanted
  // side, the result would be 0, which callers can't tell from a real match.
  for (u32 i = 0; i < mth::kRandomTableSize; ++i)
    if ((mth::RandomTable[i] >= 0.5f) == high) return i;
  return 0;
}

// Owns the descriptors a test builds and counts releases, so a test can tell an instance that was
// stopped and released from one that was stopped and kept.
class SoundInstances : public slibtest::SourceVoices {
 protected:
  // The tables are filled before the base set-up runs, because RandomIndex reads mth::RandomTable
  // and would otherwise search a table that isn't filled yet.
  void SetUp() override {
    mth::InitTables();
    SourceVoices::SetUp();
  }
  // The settings are global, so the emulation options one test writes would reach the next test if
  // they weren't reset here.
  void TearDown() override {
    SLib::GetSettings() = SLib::Settings{};
    SourceVoices::TearDown();
  }
  // A descriptor resolved as the loader leaves it: one file per entry, the wave's or (null) a
  // blank of blankSeconds, in the play mode.
  SLib::SoundDescriptor& Descriptor(const std::vector<slibtest::MemoryWave*>& files, f32 blankSeconds = 10.0f,
                                    u32 mode = 0) {
    // Each descriptor has its own heap block, so a reference returned earlier stays valid when the
    // vector grows. Tests hold two or three of them at once.
    descriptors.push_back(std::make_unique<SLib::SoundDescriptor>());
    SLib::SoundDescriptor& descriptor = *descriptors.back();
    // File count and play mode are set before Resolve, and the per-file arrays are written only
    // after it. Keep that order when adding a field.
    descriptor.mu_FileCount = static_cast<u32>(files.size());
    descriptor.me_PlayMode = mode;
    descriptor.Resolve();
    for (u32 i = 0; i < files.size(); ++i) {
      // The entry gets the value of Ref(). A null entry is skipped, which leaves the file without
      // a wave and makes it a blank when played.
      if (files[i]) descriptor.mp_Files[i] = files[i]->Ref();
      // Files that do have a wave get the blank duration too, so one call can mix waves and
      // blanks.
      descriptor.ma_FileDesc[i].f_BlankDuration = blankSeconds;
    }
    return descriptor;
  }
  // The cast gives null both when the engine creates nothing and when it creates another kind of
  // object, which is why callers assert the result before using it. The counter is passed as the
  // release callback's argument, so all instances of a test share one count.
  SoundInstance* Play(SLib::SoundDescriptor& descriptor, u32 flags = 0) {
    return dynamic_cast<SoundInstance*>(
        engine->CreateInstance(&descriptor, flags, 128, &CountRelease, &released, nullptr));
  }
  // One engine frame, then one mixed quantum.
  void Frame() {
    // The update comes before the mix, so what the engine sees in a frame is the playback up to
    // the end of the previous quantum. A voice that runs out in this mix is noticed in the next
    // frame at the earliest.
    engine->BeginFrame(0);
    engine->Update(0);
    // A failed ASSERT in a helper leaves the helper only. The calling test goes on with its next
    // statement.
    ASSERT_TRUE(control::MixQuanta(1));
  }

  // Members are destroyed after TearDown has run, so the descriptors still exist while the base
  // fixture shuts down.
  std::vector<std::unique_ptr<SLib::SoundDescriptor>> descriptors;
  u32 released = 0;
};

TEST_F(SoundInstances, AOneFileDescriptorPlaysThroughAMemoryVoiceStopsAtItsEndAndIsReleased) {
  // Four quanta of sound need four mixes. The 20 frames allowed below leave room for the stop and
  // the release that follow, and bound the loop if neither happens.
  slibtest::MemoryWave& wave = Wave(4 * quantum, 4000);
  SLib::SoundDescriptor& descriptor = Descriptor({&wave});
  SoundInstance* instance = Play(descriptor);
  ASSERT_NE(nullptr, instance) << "kind 3 is a sound instance";
  EXPECT_EQ(SoundObject::kStatePlaying, instance->state);
  auto* voice = dynamic_cast<SLib::MemoryVoice*>(instance->child);
  ASSERT_NE(nullptr, voice);
  EXPECT_EQ(48000u, instance->sampleRate);
  EXPECT_EQ(1u, instance->VoiceChannels());
  EXPECT_NE(0u, instance->GetActivity());
  EXPECT_EQ(&wave.wave, instance->GetWaveData());
  // The loop ends as soon as the count moves, and the instance pointer isn't used again after
  // that, since the release has happened.
  for (u32 frame = 0; frame < 20 && released == 0; ++frame) Frame();
  EXPECT_EQ(1u, released) << "stopped at the wave's end and released";

  // Kept when stopped: state 2 and no release.
  SoundInstance* kept = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, kept);
  // The descriptor has already been played once and serves again here. The release count still
  // stands at 1 from the first instance, so the later check for 1 means this one added nothing.
  for (u32 frame = 0; frame < 20 && kept->state != SoundObject::kStateStopped; ++frame) Frame();
  EXPECT_EQ(SoundObject::kStateStopped, kept->state);
  EXPECT_EQ(nullptr, kept->child);
  // One more frame after the stop shows that a kept instance isn't released late either. It then
  // has to be released by hand.
  Frame();
  EXPECT_EQ(1u, released);
  engine->ReleaseInstance(kept);
}

TEST_F(SoundInstances, NoFilesPlaysNothingAndAFileWithoutAWaveIsABlankOfItsDuration) {
  SLib::SoundDescriptor& empty = Descriptor({});
  // The instance is still created when there is no file to play. It just has no child, reports no
  // activity and doesn't reach the playing state.
  SoundInstance* none = Play(empty, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(SoundObject::kStateCreated, none->state) << "the state is kept";
  EXPECT_EQ(nullptr, none->child);
  EXPECT_EQ(0u, none->GetActivity());
  engine->ReleaseInstance(none);

  // Here the entry exists but has no wave, unlike the empty list above, so a child is made and its
  // length comes from the descriptor.
  SLib::SoundDescriptor& blank = Descriptor({nullptr}, 0.25f);
  SoundInstance* instance = Play(blank);
  ASSERT_NE(nullptr, instance);
  auto* child = dynamic_cast<SLib::BlankSound*>(instance->child);
  ASSERT_NE(nullptr, child);
  EXPECT_FLOAT_EQ(0.25f, child->duration);
  EXPECT_EQ(1u, child->GetActivity());
}

TEST_F(SoundInstances, TheVolumeIsDrawnAndTheFileDelayNeverNegative) {
  SLib::SoundDescriptor& descriptor = Descriptor({nullptr});
  descriptor.mi_Volume = -300;
  struct Case {
    bool high;
    s32 expected;
  };
  // With no random range set the result still moves by one: a drawn value below one half leaves
  // -300, and one at or above it gives -299.
  for (const Case& c : {Case{false, -300}, Case{true, -299}}) {
    // The cursor is shared by whatever draws from the table, so it is placed right before Play. An
    // extra draw ahead of the volume's would break both cases.
    mth::QuickRandom::cursor = RandomIndex(c.high);
    SoundInstance* instance = Play(descriptor);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(c.expected, instance->baseVolume) << "drawn value at or above one half: " << c.high;
    engine->ReleaseInstance(instance);
  }
  descriptor.mi_VolRandomMin = -200;
  descriptor.mi_VolRandomMax = 100;
  // The bounds follow from the sums: -300 - 200 = -500 at the bottom, and -300 + 100 + 1 = -199 at
  // the top, where the extra one is the upper result seen in the cases above.
  for (u32 i = 0; i < 64; ++i) {
    SoundInstance* instance = Play(descriptor);
    ASSERT_NE(nullptr, instance);
    EXPECT_GE(instance->baseVolume, -500);
    EXPECT_LE(instance->baseVolume, -199);
    engine->ReleaseInstance(instance);
  }

  // A delay of 0.1 with a spread of 0.2 runs from -0.1 to 0.3 before clipping. The lower part of
  // that range collapses to exactly 0, and the upper part has to come close to 0.3.
  descriptor.ma_FileDesc[0].f_Delay = 0.1f;
  descriptor.ma_FileDesc[0].f_DeltaDelay = 0.2f;
  SoundInstance* instance = Play(descriptor);
  ASSERT_NE(nullptr, instance);
  f32 lowest = 1.0f, highest = 0.0f;
  // There are as many calls as the table has entries, so that the extremes of the range are met
  // and not just a few middle values.
  for (u32 i = 0; i < mth::kRandomTableSize; ++i) {
    const f32 delay = instance->FileStartDelay(0);
    lowest = delay < lowest ? delay : lowest;
    highest = delay > highest ? delay : highest;
  }
  EXPECT_EQ(0.0f, lowest) << "negative delays are clipped";
  EXPECT_GT(highest, 0.29f);
  EXPECT_LE(highest, 0.3f);
  // The child waits for its delay.
  SoundObject* child = instance->child;
  ASSERT_NE(nullptr, child);
  // The child was given its own drawn delay, which may have been clipped to 0, so both outcomes
  // are allowed: 1 while the child waits, otherwise the child's own activity.
  EXPECT_EQ(child->IsDelayPending() ? 1u : child->GetActivity(), instance->GetActivity());
}

TEST_F(SoundInstances, PriorityScalesWithTheGainAtTheNextSort) {
  SLib::SoundDescriptor& descriptor = Descriptor({nullptr});
  descriptor.ms_Priority = 200;
  // A scale this close to zero counts as no scaling: the gain of one half leaves the priority at
  // 200, and the pending value stays at -1, meaning nothing is waiting.
  descriptor.mf_PriorityScale = 0.00009f;
  SoundInstance* unscaled = Play(descriptor);
  ASSERT_NE(nullptr, unscaled);
  unscaled->baseVolume = SLib::GainToMillibels(0.5f);
  unscaled->FrameUpdate(engine);
  EXPECT_EQ(200, unscaled->priority);
  EXPECT_EQ(-1, unscaled->pendingPriority);
  engine->ReleaseInstance(unscaled);

  descriptor.mf_PriorityScale = 1.0f;
  SoundInstance* instance = Play(descriptor);
  ASSERT_NE(nullptr, instance);
  EXPECT_EQ(200, instance->priority);
  // With a full scale, 200 at a gain of 0.5 becomes 100. Bit 0x1000 marks the value as scaled, so
  // the pending number is 100 | 0x1000 = 4196.
  instance->baseVolume = SLib::GainToMillibels(0.5f);
  instance->FrameUpdate(engine);
  EXPECT_EQ(100 | 0x1000, instance->pendingPriority);
  EXPECT_EQ(200, instance->priority) << "applied at the next sort";
  // FrameUpdate only stores the pending priority. The engine's update moves it into priority, so a
  // reader between the two calls still sees the old 200.
  engine->Update(0);
  EXPECT_EQ(100 | 0x1000, instance->priority);
  // The child gets the priority without the scaled bit.
  instance->CopyLevelsTo(instance->child);
  // The marker bit is taken off on the way, 4196 back to 100. With it left on, the child's
  // priority would compare as more than 4000.
  EXPECT_EQ(100, instance->child->pendingPriority);
}

TEST_F(SoundInstances, CopyLevelsToHandsTheChildTheVolumePitchFilterSendsAndFlags) {
  SLib::SoundDescriptor& descriptor = Descriptor({nullptr});
  // The file's volume is in units a hundred times larger than the offset it is added to: -2.5 x
  // 100 = -250, and with the instance's -300 the child gets -550.
  descriptor.ma_FileDesc[0].f_Volume = -2.5f;
  SoundInstance* instance = Play(descriptor);
  ASSERT_NE(nullptr, instance);
  auto* child = dynamic_cast<SLib::AudibleSound*>(instance->child);
  ASSERT_NE(nullptr, child);
  // Each field gets a different non-default value, so a copy from the wrong field or the wrong
  // array slot shows up in the checks.
  instance->volumeOffset = -300;
  instance->baseVolume = -40;
  instance->pitchFactor = 1.5f;
  instance->basePitch = 0.5f;
  instance->filterType = 2;
  instance->lowPassCutoff = 4000;
  instance->highPassCutoff = 200;
  instance->auxSendBase[1] = -700;
  instance->auxSendAccum[2] = -60;
  instance->microOutputs[3] = {-1200, 0.5f, -0.5f};
  instance->flags |= 0x08000000;          // inherited
  instance->flags &= ~0x1u;                // inherited: cleared on the child
  instance->flags |= 0x80;                 // not inherited
  // The child starts with the opposite of the instance in bits 0x1 and 0x80. Clearing 0x1 then
  // proves that inherited bits are overwritten and not merely added, and 0x80 staying clear proves
  // that the rest are left alone.
  child->flags |= 0x1;
  child->flags &= ~0x80u;
  instance->CopyLevelsTo(child);
  EXPECT_EQ(-300 - 250, child->volumeOffset) << "the file's volume x 100";
  EXPECT_EQ(-40, child->baseVolume);
  EXPECT_FLOAT_EQ(1.5f, child->pitchFactor);
  EXPECT_FLOAT_EQ(0.5f, child->basePitch);
  EXPECT_EQ(2, child->filterType);
  EXPECT_EQ(4000, child->lowPassCutoff);
  EXPECT_EQ(200, child->highPassCutoff);
  EXPECT_EQ(-700, child->auxSendBase[1]);
  EXPECT_EQ(-60, child->auxSendAccum[2]);
  EXPECT_EQ(-1200, child->microOutputs[3].level);
  EXPECT_NE(0u, child->flags & 0x08000000);
  EXPECT_EQ(0u, child->flags & 0x1);
  EXPECT_EQ(0u, child->flags & 0x80);
  EXPECT_NE(0u, child->flags & SoundObject::kFlagFrameAdded);
}

TEST_F(SoundInstances, StopAndPauseReachTheChild) {
  slibtest::MemoryWave& wave = Wave(48000, 2000);
  SLib::SoundDescriptor& descriptor = Descriptor({&wave});
  SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, instance);
  SoundObject* child = instance->child;
  ASSERT_NE(nullptr, child);

  instance->AddPauseMask(SoundObject::kGeneralPause);
  // The child doesn't receive the instance's own pause reason but a separate parent bit. Lifting
  // the instance's pause can then clear that bit without touching other reasons in the child's
  // mask.
  EXPECT_EQ(SoundInstance::kParentPause, child->pauseMask);
  EXPECT_EQ(4u, instance->GetActivity());
  instance->RemovePauseMask(SoundObject::kGeneralPause);
  EXPECT_EQ(0u, child->pauseMask);

  instance->Request(SoundObject::kRequestStop);
  // Request records the wish and ProcessRequest acts on it. Calling both here avoids waiting for a
  // frame, so the child can be seen with its own stop request still recorded.
  instance->ProcessRequest();
  EXPECT_EQ(SoundObject::kStateStopping, instance->state);
  EXPECT_EQ(SoundObject::kRequestStop, child->request);
  EXPECT_NE(0u, instance->GetActivity() & 0x8) << "stopping";
  // The instance stays in the stopping state until its child has gone, which takes frames. The
  // empty child slot is checked together with the final state for that reason.
  for (u32 frame = 0; frame < 10 && instance->state != SoundObject::kStateStopped; ++frame) Frame();
  EXPECT_EQ(SoundObject::kStateStopped, instance->state);
  EXPECT_EQ(nullptr, instance->child);
  engine->ReleaseInstance(instance);
}

TEST_F(SoundInstances, ParametersOutOfRangeAndSourcesWithoutTheirInsertDoNothing) {
  SLib::SoundDescriptor& descriptor = Descriptor({nullptr});
  // A parameter link (kind 8) is switched by parameter 0 only.
  descriptor.inserts[0] = SLib::CreateInsertRecord(8);
  // The insert record must be in the descriptor before Play, since the check below expects the
  // instance to have its own insert in the same slot as soon as it is created.
  SoundInstance* instance = Play(descriptor);
  ASSERT_NE(nullptr, instance);
  ASSERT_NE(nullptr, instance->inserts[0]);
  // The three indices cover the largest unsigned value, 16, and a valid-looking 1 that this insert
  // doesn't listen to. The insert's state must stay 0 for each of them.
  for (u32 index : {0xFFFFFFFFu, 16u, 1u}) instance->SetParameter(index, 1.0f);
  EXPECT_EQ(0, instance->inserts[0]->state);
  instance->SetParameter(0, 1.0f);
  EXPECT_EQ(1, instance->inserts[0]->state);
  const mth::Vector3 where = {1.0f, 2.0f, 3.0f};
  EXPECT_EQ(0u, instance->AddSource(slibtest::FakeObject(0)));
  EXPECT_EQ(0u, instance->RemoveSource(slibtest::FakeObject(0)));
  // The two lookups fail with different codes when no insert handles sources: -3 when searching by
  // object, -1 when searching by position. A caller that tests for one fixed code would miss the
  // other.
  EXPECT_EQ(-3, instance->FindSource(slibtest::FakeObject(0)));
  EXPECT_EQ(-1, instance->FindSourcePosition(where));
  EXPECT_EQ(nullptr, instance->GetSources());
}

TEST_F(SoundInstances, AnInaudibleSoundIsEmulatedAfterTheVirtualizationTimeAndRestored) {
  SLib::Settings& settings = SLib::GetSettings();
  // The options are written before SyncGlobalParameters, and both come before Play. A
  // virtualization time of 0 means the switch isn't held back by a waiting period.
  settings.projectOptions = SoundInstance::kProjectEmulation;
  settings.virtualizationTime = 0.0f;
  engine->SyncGlobalParameters();
  slibtest::MemoryWave& wave = Wave(48000, 2000);
  SLib::SoundDescriptor& descriptor = Descriptor({&wave});
  SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, instance);
  ASSERT_NE(nullptr, dynamic_cast<SLib::MemoryVoice*>(instance->child));
  EXPECT_EQ(SLib::AudibleSound::kSilence, instance->MaxAudibleLevel()) << "every output muted";
  // The loop leaves at the first frame that shows the switch, so the time measured afterwards is
  // counted by the emulation.
  for (u32 frame = 0; frame < 10 && !instance->emulated; ++frame) Frame();
  ASSERT_EQ(1, instance->emulated);
  auto* emulated = dynamic_cast<SLib::EmulatedSound*>(instance->child);
  ASSERT_NE(nullptr, emulated) << "the voice was replaced";
  EXPECT_EQ(&wave.wave, emulated->GetWaveData());
  // The replacement holds no voice channel, whereas the same kind of wave takes one channel while
  // a real voice plays it.
  EXPECT_EQ(0u, instance->VoiceChannels());
  Frame();
  // The position is read straight before Unemulate with no frame between them, so the new voice
  // can be compared with it exactly.
  const s32 position = emulated->GetPlayedSamples(false);
  EXPECT_GT(position, 0) << "the emulated sound keeps time";

  instance->Unemulate();
  EXPECT_EQ(0, instance->emulated);
  // The child must be fetched again: Unemulate puts another object in the slot, and the emulated
  // pointer from above is stale from here on.
  auto* voice = dynamic_cast<SLib::MemoryVoice*>(instance->child);
  ASSERT_NE(nullptr, voice) << "a voice again";
  EXPECT_EQ(position, voice->GetPlayedSamples(false)) << "resumes where the emulation was";
  EXPECT_NE(0u, voice->GetActivity());
  engine->ReleaseInstance(instance);

  // Never emulated: the descriptor's flag.
  descriptor.flags |= SoundInstance::kNeverEmulated;
  SoundInstance* kept = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, kept);
  // The emulation settings are still in force for these frames, so only the descriptor's flag can
  // keep the real voice in place.
  for (u32 frame = 0; frame < 4; ++frame) Frame();
  EXPECT_EQ(0, kept->emulated);
  EXPECT_NE(nullptr, dynamic_cast<SLib::MemoryVoice*>(kept->child));
  engine->ReleaseInstance(kept);
}

}  // namespace

namespace {

TEST_F(SoundInstances, TheSequenceAdvancesAndTheRandomModeDrawsByWeight) {
  // PickWeighted: weights summing to 0.1 or less give -1; else the first running sum past r x s.
  const f32 none[] = {0.05f, 0.0f, 0.05f};
  // 0.05 + 0 + 0.05 is right at the limit of 0.1, so the sum counts as nothing to draw. Callers
  // have to handle -1 before using the result as an index.
  EXPECT_EQ(-1, SoundInstance::PickWeighted(none, 0, 3));
  const f32 weights[] = {0.0f, 1.0f, 0.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  mth::QuickRandom::cursor = RandomIndex(false);
  // Reading the entry under the cursor doesn't advance it, so PickWeighted uses this same value.
  // The sum is 4: r = 0.2 gives 0.8, below the first weight of 1, and picks file 1, while r = 0.3
  // gives 1.2 and picks file 3.
  const f32 r = mth::RandomTable[mth::QuickRandom::cursor.load()];
  EXPECT_EQ(r * 4.0f < 1.0f ? 1 : 3, SoundInstance::PickWeighted(weights, 0, 10));
  // The range is a begin and an exclusive end, and the result counts from the start of the array:
  // 3, not 1 as it would be counted from the begin.
  EXPECT_EQ(3, SoundInstance::PickWeighted(weights, 2, 10)) << "only file 3 weighs in the range";

  // Mode 0: files 0, 1, 2, then 0 again, across instances of the descriptor.
  SLib::SoundDescriptor& sequence = Descriptor({nullptr, nullptr, nullptr});
  // Every instance is released before the next is made, so the position in the sequence can't live
  // in an instance. It carries on in the descriptor and wraps after the last file.
  for (s32 expected : {0, 1, 2, 0}) {
    SoundInstance* instance = Play(sequence);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(expected, instance->currentFile);
    engine->ReleaseInstance(instance);
  }

  // Mode 1 with bit 0x2: a file never follows itself, among two files of equal weight.
  SLib::SoundDescriptor& random = Descriptor({nullptr, nullptr}, 10.0f, 1);
  ASSERT_NE(nullptr, random.weights);
  random.mu_ModeFlags |= 0x2 | SLib::SoundDescriptor::kModeFreshSelection;
  // Both the working weight and the file's chance are set, so refilling the weights from the
  // chances doesn't alter the odds.
  for (u32 i = 0; i < 2; ++i) random.weights[i] = random.ma_FileDesc[i].f_Chance = 1.0f;
  s32 previous = -1;
  for (u32 n = 0; n < 8; ++n) {
    SoundInstance* instance = Play(random);
    ASSERT_NE(nullptr, instance);
    // With two files this means strict alternation. The starting value of -1 matches no file, so
    // the first play always passes.
    EXPECT_NE(previous, instance->currentFile);
    previous = instance->currentFile;
    engine->ReleaseInstance(instance);
  }
  EXPECT_EQ(0u, random.mu_ModeFlags & SLib::SoundDescriptor::kModeFreshSelection) << "cleared by the first Init";

  // Bit 0x4: every file once before any repeats, and none twice in a row when the weights are
  // refilled.
  SLib::SoundDescriptor& once = Descriptor({nullptr, nullptr, nullptr}, 10.0f, 1);
  once.mu_ModeFlags |= 0x4 | SLib::SoundDescriptor::kModeFreshSelection;
  for (u32 i = 0; i < 3; ++i) once.weights[i] = once.ma_FileDesc[i].f_Chance = 1.0f;
  std::vector<s32> files;
  // Nine plays are three rounds of three files. The comparison with the previous play also covers
  // plays 3 and 6, where one round meets the next and a repeat could slip in.
  for (u32 n = 0; n < 9; ++n) {
    SoundInstance* instance = Play(once);
    ASSERT_NE(nullptr, instance);
    if (!files.empty()) {
      EXPECT_NE(files.back(), instance->currentFile) << "play " << n;
    }
    files.push_back(instance->currentFile);
    engine->ReleaseInstance(instance);
  }
  // The first round is compared in sorted order, because the order of the draw is random and only
  // the set of files is fixed.
  std::vector<s32> first(files.begin(), files.begin() + 3);
  std::sort(first.begin(), first.end());
  EXPECT_EQ((std::vector<s32>{0, 1, 2}), first);
}

TEST_F(SoundInstances, AChildReleasedByTheEngineLeavesItsSlot) {
  slibtest::MemoryWave& wave = Wave(48000, 2000);
  SLib::SoundDescriptor& descriptor = Descriptor({&wave});
  SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, instance);
  ASSERT_NE(nullptr, instance->child);
  // The wave's data going releases every object playing it.
  instance->child->Release();
  // The slot has to be emptied by the child's release itself. A pointer left here would be
  // followed in the next frame, after the object is gone.
  EXPECT_EQ(nullptr, instance->child);
  Frame();
  EXPECT_EQ(SoundObject::kStatePlaying, instance->state) << "no child is left to watch";
  engine->ReleaseInstance(instance);
}

}  // namespace

namespace {

// Four waves of two quanta each, with values 1000 to 4000, in a descriptor of the mode whose
// loop section is files 1 and 2.
class StitchedSounds : public SoundInstances {
 protected:
  SLib::SoundDescriptor& FourFiles(u32 mode, u32 loopCount) {
    std::vector<slibtest::MemoryWave*> files;
    // Every file has its own sample value and lasts two quanta, so a file always spans two frames
    // and the middle of a file falls on a quantum boundary.
    for (u32 i = 0; i < 4; ++i) files.push_back(&Wave(2 * quantum, static_cast<s16>(1000 * (i + 1))));
    SLib::SoundDescriptor& descriptor = Descriptor(files, 10.0f, mode);
    descriptor.mu_FileLoopBegin = 1;
    // The end of the loop section is inclusive, which leaves file 0 as the intro and file 3 as the
    // outro.
    descriptor.mu_FileLoopEnd = 2;
    descriptor.mu_FileLoopCount = loopCount;
    return descriptor;
  }
  // Frames of one quantum until the instance has no child (at most `frames`): the files the
  // instance found playing, each once in a row, and the samples the voice played before each
  // frame, which grow by a quantum every frame when nothing is left between the files.
  void Run(SoundInstance& instance, SLib::MemoryVoice& voice, u32 frames) {
    // The child is checked before each round because the voice reference is good only while the
    // instance still has it. A caller may ask for more frames than the sound lasts.
    for (u32 frame = 0; frame < frames && instance.child; ++frame) {
      // The wait comes before the frame so the mix doesn't run dry through a late refill, which
      // would look like a gap between files.
      AwaitRefill(*engine, voice);
      // This is read before the mix, so the first entry is 0 and entry i stands for i quanta
      // already played. ExpectNoGap relies on that offset.
      played.push_back(voice.GetPlayedSamples(true));
      Frame();
      // 0xFFFF means that no marker names a file, and such frames add nothing to the list. A file
      // repeated straight after itself also shows up only once.
      const s32 file = instance.stitchedFile == 0xFFFF ? -1 : instance.stitchedFile;
      if (file >= 0 && (heard.empty() || heard.back() != file)) heard.push_back(file);
    }
  }
  // Entry i must be i quanta, capped at the total once everything has played. With a total of 12
  // quanta, entry 5 must be 5 quanta and an entry 13 must still read 12. One silent or lost
  // quantum shifts all later entries.
  void ExpectNoGap(u32 total) {
    ASSERT_FALSE(played.empty());
    for (u32 i = 0; i < played.size(); ++i) {
      const u32 expected = i * quantum < total ? i * quantum : total;
      ASSERT_EQ(static_cast<s32>(expected), played[i]) << "frame " << i;
    }
  }

  std::vector<s32> heard;
  std::vector<s32> played;
};

TEST_F(StitchedSounds, ALoopCountOfOnePlaysTheLoopSectionTwiceWithoutAGap) {
  // The loop count is the number of extra passes: 1 gives A, then B C twice, then D, which is six
  // files or 12 quanta.
  SLib::SoundDescriptor& descriptor = FourFiles(2, 1);
  SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, instance);
  auto* voice = dynamic_cast<SLib::MemoryVoice*>(instance->child);
  ASSERT_NE(nullptr, voice);
  // One list: A B C B C D and its end.
  const std::vector<s32> order = {0, 1, 2, 1, 2, 3};
  // The extra entry is the terminator, recognised by a null reference and a size of zero.
  // Everything fits in the first list, so the second stays empty.
  ASSERT_EQ(order.size() + 1, voice->segmentCounts[0]);
  for (u32 i = 0; i < order.size(); ++i)
    EXPECT_EQ(Keel::ToRef32(descriptor.File(static_cast<u32>(order[i]))), voice->segmentLists[0][i].dataRef);
  EXPECT_EQ(0u, voice->segmentLists[0][order.size()].dataRef);
  EXPECT_EQ(0u, voice->segmentLists[0][order.size()].byteCount);
  EXPECT_EQ(0u, voice->segmentCounts[1]);
  EXPECT_FLOAT_EQ(12.0f * static_cast<f32>(quantum) / 48000.0f, instance->GetDuration());

  // 30 frames are more than the 12 quanta need, so the run ends because the child goes away and
  // not because the limit is reached.
  Run(*instance, *voice, 30);
  EXPECT_EQ(order, heard);
  ExpectNoGap(12 * quantum);
  EXPECT_EQ(static_cast<s32>(12 * quantum), played.back());
  EXPECT_EQ(SoundObject::kStateStopped, instance->state);
  EXPECT_EQ(nullptr, instance->child);
  engine->ReleaseInstance(instance);
}

TEST_F(StitchedSounds, AnEndlessLoopRepeatsUntilAStopLetsTheFileEndAndPlaysTheOutro) {
  SLib::SoundDescriptor& descriptor = FourFiles(2, 0xFFFFFFFFu);
  // Bit 0x100 lets the playing file finish after a stop and 0x40 adds the outro. Without a stop,
  // an endless loop never gets that far.
  descriptor.mu_ModeFlags |= 0x100 | 0x40;
  SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, instance);
  // -1 stands for a sound without an end. Test for it before doing arithmetic with the duration.
  EXPECT_EQ(-1.0f, instance->GetDuration());
  auto* voice = dynamic_cast<SLib::MemoryVoice*>(instance->child);
  ASSERT_NE(nullptr, voice);
  // Two lists of at least 20 entries: A B C B C ..., the second going on from the first,
  // without an end.
  ASSERT_GE(voice->segmentCounts[0], 20u);
  ASSERT_GE(voice->segmentCounts[1], 20u);
  // The position isn't reset between the lists, because the second continues where the first ends.
  // Position 0 is the intro, odd positions are file 1 and even ones file 2.
  u32 position = 0;
  for (u32 list = 0; list < 2; ++list)
    for (u32 i = 0; i < voice->segmentCounts[list]; ++i, ++position)
      ASSERT_EQ(Keel::ToRef32(descriptor.File(position == 0 ? 0 : position % 2 == 1 ? 1 : 2)),
                voice->segmentLists[list][i].dataRef)
          << "list " << list << " entry " << i;

  // Past both lists: the list the voice left is refilled, and the loop goes on.
  const u32 loopFrames = 2 * 2 * (voice->segmentCounts[0] + voice->segmentCounts[1]) + 9;
  // One entry lasts two frames, so the run covers both lists twice over plus nine frames. With 20
  // entries in each list that is 4 x 40 + 9 = 169. The odd number stops the run in the middle of a
  // file.
  Run(*instance, *voice, loopFrames);
  // One recorded entry per frame means that the child was there throughout and the loop never
  // ended by itself.
  ASSERT_EQ(loopFrames, played.size());
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(0, heard[0]);
  for (u32 i = 1; i < heard.size(); ++i) EXPECT_EQ(i % 2 == 1 ? 1 : 2, heard[i]) << "file " << i;
  const s32 stoppedIn = heard.back();

  instance->Request(SoundObject::kRequestStop);
  instance->ProcessRequest();
  EXPECT_EQ(SoundObject::kStateStopping, instance->state);
  // This second run appends to the same vectors, so the check for gaps also spans the moment of
  // the stop.
  Run(*instance, *voice, 20);
  EXPECT_EQ(SoundObject::kStateStopped, instance->state);
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(stoppedIn, heard[heard.size() - 2]) << "the file playing at the stop ends";
  EXPECT_EQ(3, heard.back()) << "then the outro";
  // The last frame ran into the file the stop found playing: it ends, then D's two quanta.
  const u32 total = (loopFrames + 1) * quantum;
  // The total passed is the last recorded value itself, so this checks the even steps only. The
  // two checks after it decide whether the end point is right.
  ExpectNoGap(static_cast<u32>(played.back()));
  EXPECT_EQ(0u, static_cast<u32>(played.back()) % (2 * quantum)) << "whole files";
  EXPECT_GE(static_cast<u32>(played.back()), total);
  engine->ReleaseInstance(instance);
}

TEST_F(StitchedSounds, StartDelaysAndBlankFilesPlayAsSilenceWhereTheMarkersPutThem) {
  // A, a blank of two quanta, C after a delay of two quanta, D: ten quanta in all.
  std::vector<slibtest::MemoryWave*> files = {&Wave(2 * quantum, 1000), nullptr, &Wave(2 * quantum, 3000),
                                              &Wave(2 * quantum, 4000)};
  // The added half sample keeps float rounding from landing just under two quanta, which would
  // lose a sample when the time is cut to whole samples.
  SLib::SoundDescriptor& descriptor = Descriptor(files, (2.0f * static_cast<f32>(quantum) + 0.5f) / 48000.0f, 2);
  // The timeline in quanta is A from 0 to 2, the blank from 2 to 4, the delay of C from 4 to 6, C
  // from 6 to 8 and D from 8 to 10.
  descriptor.ma_FileDesc[2].f_Delay = (2.0f * static_cast<f32>(quantum) + 0.5f) / 48000.0f;
  descriptor.mu_ModeFlags |= 0x100 | 0x40;
  SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, instance);
  auto* voice = dynamic_cast<SLib::MemoryVoice*>(instance->child);
  ASSERT_NE(nullptr, voice);
  // Inside each file, the wave the voice plays (none in silence) is the one of the file the
  // markers find at the played samples. The stop at quantum 5 clears the markers: the file
  // playing then has none, and the release list's begin at its end.
  const struct {
    u32 quanta;  // played
    u16 file;
    const SLib::WaveData* wave;
  } inside[] = {{1, 0, &files[0]->wave}, {3, 1, nullptr}, {5, 2, nullptr}, {7, 0xFFFF, &files[2]->wave},
                {9, 3, &files[3]->wave}};
  u32 checked = 0;
  for (u32 frame = 0; frame < 30 && instance->child; ++frame) {
    AwaitRefill(*engine, *voice);
    played.push_back(voice->GetPlayedSamples(true));
    Frame();
    // The last frame may take the child away, and the voice pointer mustn't be used after that.
    if (!instance->child) break;
    const s32 now = voice->GetPlayedSamples(true);
    const SLib::WaveData* playing = voice->GetWaveData();
    // The frame updated the markers before its mix, so they are one quantum behind. Tracking again
    // by hand brings the file in line with the sample count just read.
    instance->TrackSegment();
    for (const auto& at : inside) {
      if (now != static_cast<s32>(at.quanta * quantum)) continue;
      EXPECT_EQ(at.file, instance->stitchedFile) << "at quantum " << at.quanta;
      EXPECT_EQ(at.wave, playing) << "at quantum " << at.quanta;
      ++checked;
    }
    // The stop is issued after the probe at quantum 5 was compared, so that probe still sees the
    // old markers and the one at 7 sees them cleared.
    if (now == static_cast<s32>(5 * quantum)) {
      // A stop that lets the file finish, inside its delay: its wave still plays, then D.
      instance->Request(SoundObject::kRequestStop);
      instance->ProcessRequest();
      ASSERT_EQ(SoundObject::kStateStopping, instance->state);
    }
  }
  // A probe is compared only when the sample count hits it exactly. Counting them keeps the test
  // from passing with some never reached.
  EXPECT_EQ(5u, checked);
  ExpectNoGap(10 * quantum);
  EXPECT_EQ(static_cast<s32>(10 * quantum), played.back()) << "the silences counted";
  EXPECT_EQ(SoundObject::kStateStopped, instance->state);
  engine->ReleaseInstance(instance);
}

}  // namespace

namespace {

TEST_F(StitchedSounds, AllByChancePlaysTheFilesItsChancesAdmit) {
  std::vector<slibtest::MemoryWave*> files = {&Wave(2 * quantum, 1000), &Wave(4 * quantum, 2000)};
  SLib::SoundDescriptor& descriptor = Descriptor(files, 10.0f, 4);
  ASSERT_NE(nullptr, descriptor.weights);
  // The chances 100 and 0 take the luck out of the draw, so four plays must all give the same
  // result.
  descriptor.weights[0] = descriptor.ma_FileDesc[0].f_Chance = 100.0f;
  descriptor.weights[1] = descriptor.ma_FileDesc[1].f_Chance = 0.0f;
  for (u32 n = 0; n < 4; ++n) {
    SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
    ASSERT_NE(nullptr, instance);
    // The number of children follows the number of files, not the number admitted. A refused file
    // leaves a null slot, so code that walks the children has to check each one.
    ASSERT_EQ(2u, instance->childCount);
    EXPECT_NE(nullptr, instance->children[0]);
    EXPECT_EQ(nullptr, instance->children[1]) << "chance 0";
    // The refused file is the longer one, four quanta against two, so the expected two quanta also
    // show that only admitted files count.
    EXPECT_FLOAT_EQ(2.0f * static_cast<f32>(quantum) / 48000.0f, instance->GetDuration()) << "the longest child";
    engine->ReleaseInstance(instance);
  }
}

TEST_F(StitchedSounds, TheChildSequencePlaysEveryFileAsAChildAndEndsAfterTheLast) {
  SLib::SoundDescriptor& descriptor = FourFiles(5, 0);
  SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, instance);
  std::vector<s32> files;
  std::vector<SoundObject*> childs;
  for (u32 frame = 0; frame < 40 && instance->state == SoundObject::kStatePlaying; ++frame) {
    // The look comes before the frame, so the first child is recorded before anything is mixed and
    // currentFile belongs to the child seen with it.
    if (instance->child && (childs.empty() || childs.back() != instance->child)) {
      childs.push_back(instance->child);
      files.push_back(instance->currentFile);
    }
    Frame();
  }
  EXPECT_EQ((std::vector<s32>{0, 1, 2, 3}), files) << "a new child for each file";
  EXPECT_EQ(SoundObject::kStateStopped, instance->state) << "the last child ended";
  EXPECT_EQ(nullptr, instance->child);
  engine->ReleaseInstance(instance);

  // A loop count of one: the loop section twice, in separate children.
  descriptor.mu_FileLoopCount = 1;
  // The same descriptor serves again with a new loop count, and the sequence has to start from
  // file 0 as if it were fresh.
  SoundInstance* looped = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, looped);
  files.clear();
  childs.clear();
  for (u32 frame = 0; frame < 60 && looped->state == SoundObject::kStatePlaying; ++frame) {
    if (looped->child && (childs.empty() || childs.back() != looped->child)) {
      childs.push_back(looped->child);
      files.push_back(looped->currentFile);
    }
    Frame();
  }
  EXPECT_EQ((std::vector<s32>{0, 1, 2, 1, 2, 3}), files);
  EXPECT_EQ(SoundObject::kStateStopped, looped->state);
  engine->ReleaseInstance(looped);
}

TEST_F(StitchedSounds, TheLocalizedModePlaysTheFileOfTheAudioLanguage) {
  SLib::SoundDescriptor& descriptor = Descriptor({nullptr, nullptr, nullptr}, 10.0f, 7);
  // The current host is copied and only its language callback is replaced, so the other callbacks
  // keep working during Play.
  const SLib::Host saved = SLib::GetHost();
  SLib::Host host = saved;
  host.audioLanguage = [] { return 2u; };
  SLib::SetHost(host);
  SoundInstance* instance = Play(descriptor);
  // The saved host is put back before the first assertion, because a failing ASSERT leaves the
  // test at once and would keep the fake language for later tests.
  SLib::SetHost(saved);
  ASSERT_NE(nullptr, instance);
  EXPECT_EQ(2, instance->currentFile);
  EXPECT_NE(nullptr, instance->child);
  engine->ReleaseInstance(instance);
}

TEST_F(StitchedSounds, DurationsFollowTheModeAndTheLoopCount) {
  // Blanks of 1, 2, 4 and 8 seconds; loop section files 1 and 2 (6 seconds a pass).
  SLib::SoundDescriptor& descriptor = Descriptor({nullptr, nullptr, nullptr, nullptr});
  for (u32 i = 0; i < 4; ++i) descriptor.ma_FileDesc[i].f_BlankDuration = static_cast<f32>(1u << i);
  descriptor.mu_FileLoopBegin = 1;
  descriptor.mu_FileLoopEnd = 2;
  // Creation is deferred, so the duration is asked of a sound that hasn't begun. It is worked out
  // from the descriptor at each call, which lets one instance serve all the cases below.
  SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped | EngineBase::kCreateDeferred);
  ASSERT_NE(nullptr, instance);
  struct Case {
    u32 mode;
    u32 loops;
    f32 seconds;
  };
  // Mode 2 with count 3 plays the section four times: 1 + 4 x 6 + 8 = 33. Modes 3 and 6 take the
  // count as the number of passes, with at least one: 1 + 3 x 6 + 8 = 27, and counts 0 and 1 both
  // give 15.
  const Case cases[] = {
      {2, 0, 15.0f},  {2, 1, 21.0f},  {2, 3, 33.0f},  {2, 0xFFFFFFFFu, -1.0f},
      {5, 0, 15.0f},  {5, 1, 21.0f},  {5, 0xFFFFFFFFu, -1.0f},
      {3, 0, 15.0f},  {3, 1, 15.0f},  {3, 3, 27.0f},  {3, 0xFFFFFFFFu, -1.0f},
      {6, 3, 27.0f},  {6, 0xFFFFFFFFu, -1.0f},
      {8, 1, 0.0f},
  };
  for (const Case& c : cases) {
    descriptor.me_PlayMode = c.mode;
    descriptor.mu_FileLoopCount = c.loops;
    EXPECT_FLOAT_EQ(c.seconds, instance->GetDuration()) << "mode " << c.mode << " loop count " << static_cast<s32>(c.loops);
  }
  // A loop section that begins after its end is the file at its end alone.
  descriptor.mu_FileLoopBegin = 3;
  // The begin of 3 lies past the end of 2, so files 0 and 1 come first, file 2 loops alone for two
  // passes, and file 3 follows: 1 + 2 + 8 + 8 = 19 seconds.
  descriptor.me_PlayMode = 2;
  descriptor.mu_FileLoopCount = 1;
  EXPECT_FLOAT_EQ(1.0f + 2.0f + 2.0f * 4.0f + 8.0f, instance->GetDuration());
  engine->ReleaseInstance(instance);
}

}  // namespace

namespace {

// The files of the children an instance plays one after another, until it stops.
std::vector<s32> ChildFiles(SoundInstance& instance, const std::function<void()>& frame, u32 frames,
                            const std::function<void(u32)>& at = nullptr) {
  std::vector<s32> files;
  SoundObject* last = nullptr;
  for (u32 n = 0; n < frames && instance.state != SoundObject::kStateStopped; ++n) {
    // The hook runs before the child is looked at, so a stop made in round n shows its effect on
    // the child in that same round.
    if (at) at(n);
    if (instance.child && instance.child != last) {
      // Only a change of child adds an entry, so unlike the stitched record this one would also
      // show a file that plays twice in a row.
      last = instance.child;
      files.push_back(instance.currentFile);
    }
    frame();
  }
  return files;
}

TEST_F(StitchedSounds, TheStitchedRandomModeDrawsTheLoopCountAndItsReleaseSkipsWhatWasHeard) {
  SLib::SoundDescriptor& descriptor = FourFiles(3, 3);
  for (u32 i = 0; i < 4; ++i) descriptor.weights[i] = descriptor.ma_FileDesc[i].f_Chance = 1.0f;
  descriptor.mu_ModeFlags |= 0x2;
  SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, instance);
  auto* voice = dynamic_cast<SLib::MemoryVoice*>(instance->child);
  ASSERT_NE(nullptr, voice);
  // The intro, three loop files never the same twice in a row, the outro, the end.
  ASSERT_EQ(6u, voice->segmentCounts[0]);
  std::vector<u32> refs;
  for (u32 i = 0; i < 5; ++i) refs.push_back(voice->segmentLists[0][i].dataRef);
  EXPECT_EQ(Keel::ToRef32(descriptor.File(0)), refs[0]);
  for (u32 i = 1; i <= 3; ++i) {
    EXPECT_TRUE(refs[i] == Keel::ToRef32(descriptor.File(1)) || refs[i] == Keel::ToRef32(descriptor.File(2)));
    // Only neighbours inside the loop section are compared. The intro and the outro come from
    // other sections and can't match them.
    if (i > 1) {
      EXPECT_NE(refs[i - 1], refs[i]) << "no repeat at once";
    }
  }
  EXPECT_EQ(Keel::ToRef32(descriptor.File(3)), refs[4]);
  EXPECT_EQ(0u, voice->segmentLists[0][5].dataRef);
  engine->ReleaseInstance(instance);

  // Endless: once both loop files were heard, a release that asks for a loop file finds none
  // and plays the outro after the file that plays.
  descriptor.mu_FileLoopCount = 0xFFFFFFFFu;
  descriptor.mu_ModeFlags |= 0x100 | 0x20 | 0x40;
  SoundInstance* endless = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, endless);
  voice = dynamic_cast<SLib::MemoryVoice*>(endless->child);
  ASSERT_NE(nullptr, voice);
  for (u32 frame = 0; frame < 60; ++frame) {
    // The run goes one frame at a time so it can end right when both loop files have been heard,
    // while the second of them is still playing.
    Run(*endless, *voice, 1);
    const bool both = std::find(heard.begin(), heard.end(), 1) != heard.end() &&
                      std::find(heard.begin(), heard.end(), 2) != heard.end();
    if (both) break;
  }
  // A weight of zero in the snapshot marks a file as heard. Both must be zero here, or the stop
  // below could still draw a loop file.
  ASSERT_EQ(0.0f, endless->weightSnapshot[1]);
  ASSERT_EQ(0.0f, endless->weightSnapshot[2]);
  // The end of the playing file is read before the stop, because processing the stop clears the
  // markers it is computed from.
  const u32 fileEnd = static_cast<u32>(endless->segmentStart + endless->segmentLength);
  endless->Request(SoundObject::kRequestStop);
  endless->ProcessRequest();
  // The stop replaces what was queued: the endless list is gone and only two entries remain behind
  // the file that is playing.
  ASSERT_EQ(2u, voice->segmentCounts[0]) << "the outro and the end";
  EXPECT_EQ(Keel::ToRef32(descriptor.File(3)), voice->segmentLists[0][0].dataRef);
  EXPECT_EQ(0u, voice->segmentLists[0][1].dataRef);
  Run(*endless, *voice, 20);
  EXPECT_EQ(SoundObject::kStateStopped, endless->state);
  // The file playing at the stop ends, then the outro's two quanta follow without a gap.
  ExpectNoGap(fileEnd + 2 * quantum);
  EXPECT_EQ(static_cast<s32>(fileEnd + 2 * quantum), played.back());
  engine->ReleaseInstance(endless);
}

TEST_F(StitchedSounds, TheChildRandomModePlaysEachFileOnceAndAStopPlaysTheReleaseFile) {
  // No loop count and bit 0x4: every file once, in drawn order.
  SLib::SoundDescriptor& random = FourFiles(6, 0);
  // The same chances are given to every file, so the mode has no reason to skip one, and bit 0x4
  // keeps it from drawing one again.
  for (u32 i = 0; i < 4; ++i) random.weights[i] = random.ma_FileDesc[i].f_Chance = 1.0f;
  random.mu_ModeFlags |= 0x4;
  SoundInstance* instance = Play(random, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, instance);
  std::vector<s32> files = ChildFiles(*instance, [this] { Frame(); }, 60);
  std::vector<s32> sorted = files;
  // The drawn order is random, so the files are sorted before comparing. Four entries with no
  // duplicate mean that each file played exactly once.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ((std::vector<s32>{0, 1, 2, 3}), sorted);
  EXPECT_EQ(SoundObject::kStateStopped, instance->state);
  engine->ReleaseInstance(instance);

  // The child sequence looping for ever: a stop with bit 0x40 ends the child and plays the
  // outro.
  SLib::SoundDescriptor& sequence = FourFiles(5, 0xFFFFFFFFu);
  sequence.mu_ModeFlags |= 0x40;
  SoundInstance* looped = Play(sequence, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, looped);
  // The stop is issued in the middle of the run through the hook, after the intro and during the
  // endless loop.
  files = ChildFiles(*looped, [this] { Frame(); }, 60, [looped](u32 n) {
    if (n == 15) {
      looped->Request(SoundObject::kRequestStop);
      looped->ProcessRequest();
    }
  });
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(3, files.back()) << "the outro";
  // The first and the last entry are left out: the first is the intro and the last is the outro
  // checked above.
  for (u32 i = 1; i + 1 < files.size(); ++i) EXPECT_NE(3, files[i]) << "the loop never reaches the outro";
  EXPECT_EQ(SoundObject::kStateStopped, looped->state);
  engine->ReleaseInstance(looped);

  // Nothing to draw: no child, and the sound ends in its next update.
  for (u32 i = 0; i < 4; ++i) random.weights[i] = random.ma_FileDesc[i].f_Chance = 0.0f;
  SoundInstance* none = Play(random, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(nullptr, none->child);
  Frame();
  EXPECT_EQ(SoundObject::kStateStopped, none->state);
  engine->ReleaseInstance(none);
}

TEST_F(StitchedSounds, ReleasesFollowTheSectionOfThePlayingFileAndTheReleaseBits) {
  // Six files of two quanta: intro 0 1, loop 2 3 played twice, outro 4 5. The random modes
  // draw only the first file of each section.
  std::vector<slibtest::MemoryWave*> waves;
  for (u32 i = 0; i < 6; ++i) waves.push_back(&Wave(2 * quantum, static_cast<s16>(1000 * (i + 1))));
  SLib::SoundDescriptor& descriptor = Descriptor(waves, 10.0f, 6);
  descriptor.mu_FileLoopBegin = 2;
  descriptor.mu_FileLoopEnd = 3;
  descriptor.mu_FileLoopCount = 1;
  // Files 0, 2 and 4 get chance 1 and the others 0. Each section then has one possible draw, which
  // makes the results of the random modes predictable.
  for (u32 i = 0; i < 6; ++i) descriptor.weights[i] = descriptor.ma_FileDesc[i].f_Chance = i % 2 == 0 ? 1.0f : 0.0f;
  struct Case {
    u32 mode;
    s32 stopIn;  // the file playing at the stop
    u32 flags;
    std::vector<s32> after;  // the files that begin after the stop
  };
  // Bit 0x10 plays the rest of the current section, 0x20 the loop section if the stop came before
  // it, and 0x40 what is left of the outro. A stop in file 3 with 0x20 and 0x40 thus gives 4 and
  // 5. In mode 6, 0x10 gives nothing, because the other file of the section has chance 0.
  const Case cases[] = {
      // Stitched: the playing file ends (at once with 0x8), then the release list.
      {2, 0, 0x10, {1}},
      {2, 0, 0x20, {2, 3}},
      {2, 0, 0x40, {4, 5}},
      {2, 0, 0x10 | 0x20 | 0x40, {1, 2, 3, 4, 5}},
      {2, 2, 0x10, {3}},
      {2, 3, 0x20 | 0x40, {4, 5}},
      {2, 4, 0x20, {}},
      {2, 4, 0x40, {5}},
      {2, 0, 0x8 | 0x20, {2, 3}},
      {2, 2, 0x8 | 0x40, {4, 5}},
      {3, 0, 0x8 | 0x20, {2}},
      {3, 0, 0x8, {}},
      // Separate children: the child stops at once (unless 0x100), then the release files.
      {5, 0, 0x10, {1}},
      {5, 0, 0x20, {2, 3}},
      {5, 0, 0x10 | 0x20 | 0x40, {1, 2, 3, 4, 5}},
      {5, 2, 0x10, {3}},
      {5, 3, 0x20 | 0x40, {4, 5}},
      {5, 4, 0x20, {}},
      {5, 4, 0x40, {5}},
      {5, 2, 0x100 | 0x40, {4, 5}},
      {6, 0, 0x10, {}},
      {6, 0, 0x20, {2}},
      {6, 0, 0x20 | 0x40, {2, 4}},
      {6, 0, 0x40, {4}},
      {6, 2, 0x10, {}},
      {6, 2, 0x40, {4}},
  };
  for (const Case& c : cases) {
    descriptor.me_PlayMode = c.mode;
    // The flags are assigned and not added, so no release bit of the previous case is left in the
    // descriptor they share.
    descriptor.mu_ModeFlags = c.flags;
    SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
    ASSERT_NE(nullptr, instance);
    const bool stitched = c.mode <= 3;
    ASSERT_TRUE(!stitched || dynamic_cast<SLib::MemoryVoice*>(instance->child));
    // The file that began since the last look, if one did (the stitched random mode tracks its
    // markers only until the stop: the test looks itself).
    SoundObject* lastChild = nullptr;
    s32 lastFile = -1;
    // Returns the new file once and -1 for as long as nothing changes. The caller can therefore
    // append results without filtering out repeats.
    auto began = [&]() -> s32 {
      if (stitched) {
        if (instance->state == SoundObject::kStateStopping) instance->TrackSegment();
        const s32 file = instance->stitchedFile == 0xFFFF ? -1 : instance->stitchedFile;
        if (file == lastFile || file < 0) return -1;
        return lastFile = file;
      }
      // For separate children the object is compared and not the file number, since the child
      // changes even where the file would not.
      if (!instance->child || instance->child == lastChild) return -1;
      lastChild = instance->child;
      return instance->currentFile;
    };
    auto frame = [&] {
      // The child is looked up in every frame because separate children come and go. The wait
      // applies only to a voice that has started and is reading its data.
      auto* voice = dynamic_cast<SLib::MemoryVoice*>(instance->child);
      if (voice && voice->started && voice->readState) AwaitRefill(*engine, *voice);
      Frame();
    };
    bool stopped = false;
    for (u32 n = 0; n < 40 && !stopped; ++n) {
      // A separate child exists as soon as Play returns, so it is looked at before the first
      // frame. A stitched file is known only after a frame has updated the markers.
      if (stitched || n > 0) frame();
      stopped = began() == c.stopIn;
    }
    ASSERT_TRUE(stopped) << "mode " << c.mode << " never played file " << c.stopIn;
    instance->Request(SoundObject::kRequestStop);
    instance->ProcessRequest();
    std::vector<s32> after;
    // The baseline is taken after the stop was processed. From here the count may stand still or
    // grow but not fall back, even where bit 0x8 restarts the child on a new list.
    s32 played = stitched ? instance->GetPlayedSamples(true) : 0;
    for (u32 n = 0; n < 40 && instance->state != SoundObject::kStateStopped; ++n) {
      frame();
      if (const s32 file = began(); file >= 0) after.push_back(file);
      if (stitched && instance->child) {
        // A stopped and restarted stitched child counts on from where it stopped.
        EXPECT_GE(instance->GetPlayedSamples(true), played) << "mode " << c.mode << ", flags 0x" << std::hex << c.flags;
        played = instance->GetPlayedSamples(true);
      }
    }
    EXPECT_EQ(c.after, after) << "mode " << c.mode << ", stop in file " << c.stopIn << ", flags 0x" << std::hex
                              << c.flags;
    EXPECT_EQ(SoundObject::kStateStopped, instance->state) << "mode " << c.mode << " flags 0x" << std::hex << c.flags;
    engine->ReleaseInstance(instance);
  }
}

}  // namespace

namespace {

// A linear cross-fade curve of the given length from 0 dB down to -100 dB (mth::Curve::Destroy
// frees it).
mth::Curve* FadeCurve(f32 seconds) {
  // No constructor runs on this block, so it is zeroed before the fields are set. Whatever isn't
  // assigned below, such as the curve's upper limit, is then 0.
  auto* curve = static_cast<mth::Curve*>(mem::AllocatorAlloc(sizeof(mth::Curve), 4));
  std::memset(curve, 0, sizeof(mth::Curve));
  curve->maxX = seconds;
  curve->minY = -100.0f;
  curve->keyCount = 2;
  curve->keys = mth::Curve::AllocateKeys(2);
  // The keys are normalised: x runs from 0 to 1 over the curve's length, and y from 0 at minY to 1
  // at the top. A quarter of the way along, y is 0.75, which is -25 dB.
  curve->keys[0] = {0.0f, 1.0f, 0.0f, 0.0f, mth::Curve::kLinear};
  curve->keys[1] = {1.0f, 0.0f, 0.0f, 0.0f, mth::Curve::kLinear};
  return curve;
}

TEST_F(StitchedSounds, TheCrossfadeModeFadesBetweenItsFilesByTheCurve) {
  std::vector<slibtest::MemoryWave*> files = {&Wave(48000, 1000), &Wave(48000, 2000)};
  SLib::SoundDescriptor& descriptor = Descriptor(files, 10.0f, 9);
  for (u32 i = 0; i < 2; ++i) descriptor.weights[i] = descriptor.ma_FileDesc[i].f_Chance = 1.0f;
  descriptor.mu_ModeFlags |= 0x2;

  // Without a curve: no child, and the sound ends in its first update.
  SoundInstance* none = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, none);
  // This mode has two slots: slot 0 holds the file that plays and slot 1 the one that fades in.
  // Both exist even when there is nothing to put in them.
  ASSERT_EQ(2u, none->childCount);
  EXPECT_EQ(nullptr, none->children[0]);
  Frame();
  EXPECT_EQ(SoundObject::kStateStopped, none->state);
  engine->ReleaseInstance(none);

  // A half-second curve.
  mth::Curve* curve = FadeCurve(0.5f);
  descriptor.curve = Keel::ToRef32(curve);
  // Two files of one second overlap for half a second at their single joint: 2 - 0.5 = 1.5
  // seconds.
  EXPECT_FLOAT_EQ(2.0f - 0.5f, Play(descriptor, EngineBase::kCreateDeferred)->GetDuration()) << "less X per joint";

  SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
  ASSERT_NE(nullptr, instance);
  SoundObject* first = instance->children[0];
  ASSERT_NE(nullptr, first);
  EXPECT_NEAR(0.5f, instance->timeToFade, 1e-5f) << "the file's second less the fade";
  // A fade of two seconds doesn't fit into a file of one second, so the start time would be below
  // zero. It becomes a tiny positive value, which makes the fade begin in the next frame.
  instance->ScheduleCrossfade(2.0f);
  EXPECT_EQ(0.0001f, instance->timeToFade) << "a negative time";
  const s32 from = instance->currentFile;
  // Frames of a hundredth of a second: the first one uses up the time.
  FrameTimer::SetDeltaTime(0.01f);
  Frame();
  ASSERT_EQ(1, instance->fadePhase);
  EXPECT_EQ(1 - from, instance->nextFile) << "the other file, no repeat";
  ASSERT_NE(nullptr, instance->children[1]);
  SoundObject* second = instance->children[1];

  // The elapsed time is set by hand to check one point of the 0.5 second curve. At 0.125 it is -25
  // dB, hence -2500. The incoming file reads it at 0.5 - 0.125 = 0.375, which is -75 dB, hence
  // -7500.
  instance->fadeElapsed = 0.125f;
  instance->CrossfadeGains();
  EXPECT_EQ(-2500, instance->currentGain) << "the curve at t";
  EXPECT_EQ(-7500, instance->nextGain) << "the curve at X - t";
  EXPECT_EQ(0, instance->fadeDone);
  // The gains are copied first, so the children's offsets are compared with values that the
  // FrameUpdate call can't change in between.
  const s32 outgoing = instance->currentGain, incoming = instance->nextGain;
  instance->FrameUpdate(engine);
  EXPECT_EQ(instance->volumeOffset + outgoing, first->volumeOffset);
  EXPECT_EQ(instance->volumeOffset + incoming, second->volumeOffset);

  // Past the curve's end the fade is done, and the next frame hands slot 1 to slot 0.
  instance->fadeElapsed = 0.5f;
  // The end of the fade and the handover may fall in different frames, so up to three are allowed.
  for (u32 frame = 0; frame < 3 && instance->fadePhase == 1; ++frame) Frame();
  EXPECT_EQ(0, instance->fadePhase);
  // The same object moves from one slot to the other. Creating a new one would start the incoming
  // file again from its beginning.
  EXPECT_EQ(second, instance->children[0]) << "the incoming file plays on alone";
  EXPECT_EQ(nullptr, instance->children[1]);
  EXPECT_EQ(1 - from, instance->currentFile);
  engine->ReleaseInstance(instance);
  // The instance is released first, then the timer and the descriptor's reference are cleared, and
  // the curve is freed last, so nothing refers to it when it goes.
  FrameTimer::SetDeltaTime(0.0f);
  descriptor.curve = 0;
  mth::Curve::Destroy(curve);
}

TEST_F(StitchedSounds, TheCrossfadeModeReleasesIntoTheLoopAndTheOutro) {
  // Files of 0.3 s: intro 0, loop 1 2 for ever, outro 3; fades of 0.1 s, frames of 0.01 s.
  std::vector<slibtest::MemoryWave*> files;
  // 14400 samples at 48000 per second are 0.3 seconds. With fades of 0.1 the intro, one loop file
  // and the outro together take about 0.7 seconds.
  for (u32 i = 0; i < 4; ++i) files.push_back(&Wave(14400, static_cast<s16>(1000 * (i + 1))));
  SLib::SoundDescriptor& descriptor = Descriptor(files, 10.0f, 9);
  for (u32 i = 0; i < 4; ++i) descriptor.weights[i] = descriptor.ma_FileDesc[i].f_Chance = 1.0f;
  descriptor.mu_FileLoopBegin = 1;
  descriptor.mu_FileLoopEnd = 2;
  descriptor.mu_FileLoopCount = 0xFFFFFFFFu;
  mth::Curve* curve = FadeCurve(0.1f);
  descriptor.curve = Keel::ToRef32(curve);
  FrameTimer::SetDeltaTime(0.01f);
  // The first pass lets the playing file finish and the second doesn't. Both ask for a loop file
  // and the outro.
  for (const bool finish : {true, false}) {
    descriptor.mu_ModeFlags = (finish ? 0x100u : 0u) | 0x20 | 0x40;
    SoundInstance* instance = Play(descriptor, EngineBase::kCreateKeepWhenStopped);
    ASSERT_NE(nullptr, instance);
    SoundObject* intro = instance->children[0];
    ASSERT_NE(nullptr, intro);
    ASSERT_EQ(0, instance->currentFile);
    EXPECT_EQ(1, instance->section);
    instance->Request(SoundObject::kRequestStop);
    instance->ProcessRequest();
    EXPECT_EQ(SoundObject::kStateStopping, instance->state);
    std::vector<s32> heard;
    if (finish) {
      // The intro plays on; the next cross-fade goes to a loop file.
      EXPECT_EQ(intro, instance->children[0]);
      // The next file is chosen when the stop is processed, not when the fade starts, so it can be
      // checked before any frame runs. Which of the two loop files it is depends on the draw.
      EXPECT_TRUE(instance->nextFile == 1 || instance->nextFile == 2) << instance->nextFile;
      heard.push_back(0);
    } else {
      // The intro stops; a loop file plays in its place at once.
      EXPECT_NE(intro, instance->children[0]);
      ASSERT_NE(nullptr, instance->children[0]);
      EXPECT_EQ(nullptr, instance->children[1]);
    }
    // In the first pass the intro was already recorded, so it counts as seen. In the second the
    // replacement child in slot 0 still has to be recorded by the loop.
    SoundObject* last = finish ? intro : nullptr;
    for (u32 frame = 0; frame < 150 && instance->state != SoundObject::kStateStopped; ++frame) {
      // Only slot 0 is watched, so a file is recorded when it plays there alone and not while it
      // is still fading in through slot 1.
      if (instance->children[0] && instance->children[0] != last) {
        last = instance->children[0];
        heard.push_back(instance->currentFile);
      }
      Frame();
    }
    // Finishing gives three files: the intro, a loop file and the outro. Without it the intro is
    // cut off before it is recorded, and two remain.
    ASSERT_EQ(finish ? 3u : 2u, heard.size()) << (finish ? "with" : "without") << " 0x100";
    EXPECT_TRUE(heard[heard.size() - 2] == 1 || heard[heard.size() - 2] == 2) << "a loop file";
    EXPECT_EQ(3, heard.back()) << "then the outro";
    EXPECT_EQ(SoundObject::kStateStopped, instance->state) << "after the outro";
    engine->ReleaseInstance(instance);
  }
  FrameTimer::SetDeltaTime(0.0f);
  descriptor.curve = 0;
  mth::Curve::Destroy(curve);
}

TEST_F(SoundInstances, PropagatedSoundsOfOneObjectShareItsEmitterWhileAttached) {
  SLib::PropagationManager* propagation = engine->GetPropagation();
  ASSERT_NE(nullptr, propagation);
  const SLib::Host saved = SLib::GetHost();
  SLib::Host host = saved;
  host.objectMatrix = [](GameObject*, f32* out) {
    // Elements 0, 4 and 8 are 1, so the first nine values form an identity of three rows. The last
    // three are the position, here 5 along the first axis.
    for (int i = 0; i < 12; ++i) out[i] = i % 4 == 0 ? 1.0f : 0.0f;
    out[9] = 5.0f;
    return true;
  };
  SLib::SetHost(host);
  // Only the address matters: it serves as the object's identity, and the matrix callback above
  // doesn't look at the object it is given.
  static int object = 0;
  GameObject* owner = reinterpret_cast<GameObject*>(&object);
  SLib::SoundDescriptor& blank = Descriptor({nullptr}, 10.0f);
  SoundInstance* a = Play(blank);
  SoundInstance* b = Play(blank);
  ASSERT_TRUE(a && b);
  for (SoundInstance* instance : {a, b}) {
    // The instance is registered before it is attached, so the propagation manager already knows
    // it when the object is set.
    propagation->RegisterInstance(instance);
    instance->Attach(nullptr, owner, SoundObject::kOwnMatrix, nullptr, SoundObject::kOwnMatrix);
  }
  // The emitter is looked up by the object together with the matrix index. Two sounds that agree
  // on both share one entry, which counts its users.
  const SLib::PropagationEmitter* shared = propagation->ObjectEmitter(owner, SoundObject::kOwnMatrix);
  ASSERT_NE(nullptr, shared);
  EXPECT_EQ(2, shared->users);
  EXPECT_TRUE(propagation->Emitter(a)->linked);

  // A fixed position drops the object; a released sound gives its use back, and without users
  // the object's emitter lingers.
  b->SetPosition({1.0f, 2.0f, 3.0f});
  // Only the sound that moved gives up its use. The other one keeps the shared emitter alive with
  // one user.
  EXPECT_EQ(1, shared->users);
  EXPECT_FALSE(propagation->Emitter(b)->linked);
  engine->ReleaseInstance(a);
  // The user count is read after the flush, so that the released instance has been dealt with by
  // then.
  engine->FlushReleasedInstances(true);
  EXPECT_EQ(0, shared->users);
  // At zero users the emitter is kept for a while and not freed at once, so the pointer held here
  // can still be read until Clear is called.
  EXPECT_EQ(1u, propagation->LingeringCount());
  propagation->Clear();
  // The second sound is still alive at this point. Clear has to take its propagated flag away, or
  // the sound would go on looking for an emitter that no longer exists.
  EXPECT_FALSE(b->flags & SoundObject::kFlagPropagated);
  SLib::SetHost(saved);
}

}  // namespace
