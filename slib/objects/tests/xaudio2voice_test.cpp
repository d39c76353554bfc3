/*
 * Drives memory, streamed, blank and emulated sounds through a started engine on the dummy audio
 * device and checks them against three witnesses: the voice's own counters, the log of XAudio2
 * calls and the captured mix. Most tests hold the device behind a pull gate, so the playing
 * position moves only by the quanta a test asks for and can be compared exactly. Queued buffers
 * are topped up by a streaming thread, so tests of segment lists and streams wait for a refill
 * before each mix; without that a voice could run dry and leave a gap. Level, pitch and filter
 * changes reach a voice in FrameUpdate, which the tests call by hand after EndFrame has dropped
 * the previous frame's requests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/math/tables.h"
#include "keel/memory/ref32.h"
#include "keel/thread/criticalsection.h"
#include "platform/xaudio2/xaudio2control.h"
#include "slib/core/instancetable.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/core/streamtables.h"
#include "slib/data/sounddata.h"
#include "slib/data/tests/wavefiles.h"
#include "slib/data/wavedata.h"
#include "slib/mix/auxbus.h"
#include "slib/objects/blanksound.h"
#include "slib/objects/tests/testsound.h"
#include "slib/objects/tests/voicefixture.h"
#include "slib/objects/xaudio2voice.h"
#include "tools/pack/waveencoder.h"
#include "tools/pack/wavewriter.h"

namespace {

namespace control = pxaudio2::control;
using slibtest::TestData;

// FAudio's resampler mixes every voice one sample frame late: the captured mix of a voice
// started at a quantum's start begins with one silent frame.
constexpr u32 kMixLag = 1;

using slibtest::MemoryWave;
using slibtest::SourceVoices;

TEST_F(SourceVoices, AMemoryVoicePlaysItsWaveQuantumByQuantumThenGoesIdle) {
  MemoryWave& second = Wave(48000, 8000);
  SLib::MemoryVoice* voice = Create(second);
  ASSERT_NE(nullptr, voice);
  EXPECT_EQ(1u, voice->HasVoice());
  EXPECT_EQ(0u, voice->IsDrained()) << "the wave is queued from Init";
  EXPECT_EQ(0u, voice->GetActivity()) << "not started";
  voice->Play(0);
  EXPECT_EQ(3u, voice->GetActivity());
  for (u32 i = 1; i <= 3; ++i) {
    ASSERT_TRUE(control::MixQuanta(1));
    EXPECT_EQ(static_cast<s32>(i * quantum), voice->GetPlayedSamples(false));
  }
  // No FrameUpdate has run, so no pan matrix has been sent and the peak is the raw sample: 8000 /
  // 32768, about 0.244. After a frame push the centre pan of a stereo device would bring it to
  // about 0.173.
  EXPECT_NEAR(8000.0f / 32768.0f, control::MixPeak(), 0.01f);
  // The division truncates, and the two extra quanta more than make up for it. With a quantum of
  // 480 this mixes 102 quanta after the three above, where 97 would finish the wave.
  ASSERT_TRUE(control::MixQuanta(48000 / quantum + 2));
  EXPECT_EQ(0u, voice->GetActivity());
  EXPECT_EQ(1u, voice->IsDrained());
  EXPECT_EQ(48000, voice->GetPlayedSamples(true)) << "the ended wave counts as completed";
  EXPECT_EQ(&second.wave, voice->GetWaveData());
}

TEST_F(SourceVoices, LoopingResubmitsBeforeStartAndSeeksClampToTheEnd) {
  MemoryWave& second = Wave(48000, 1000);
  MemoryWave& single = Wave(1, 1000);
  SLib::MemoryVoice* voice = Create(second);
  SLib::MemoryVoice* shortVoice = Create(single);
  ASSERT_NE(nullptr, voice);
  ASSERT_NE(nullptr, shortVoice);
  control::RecordCalls(true);
  // Init queued the wave without a loop, and XAudio2 keeps the loop count in the submitted buffer.
  // Starting looped therefore has to flush that buffer and submit it again: 96000 bytes are 48000
  // mono samples of two bytes, and 255 is XAudio2's endless loop count.
  voice->Play(1);
  EXPECT_EQ("FlushSourceBuffers\nSubmitSourceBuffer 64 96000 0 0 0 0 255\nStart 0 0\n", control::TakeCalls());
  voice->Stop();
  // Drops what Stop logged, so that the next comparison sees the two seeks alone.
  control::TakeCalls();
  // Beyond the end: two samples before it. A one-sample wave plays from its start.
  voice->SeekSamples(50000);
  // Two samples before the end of a one-sample wave would lie before its start, so the buffer
  // begins at 0 with a length of 1.
  shortVoice->SeekSamples(5);
  // The first voice keeps the looping that Play(1) gave it, even after Stop, so its seek submits a
  // loop count of 255. The second was never played looped and gets 0. The start 47998 is 48000 -
  // 2, which leaves a play length of 2.
  EXPECT_EQ("FlushSourceBuffers\nSubmitSourceBuffer 64 96000 47998 2 0 0 255\n"
            "FlushSourceBuffers\nSubmitSourceBuffer 64 2 0 1 0 0 0\n",
            control::TakeCalls());
  // The position reported is the one asked for, not the 47998 at which the buffer really begins.
  EXPECT_EQ(50000, voice->GetPlayedSamples(false)) << "the seek position is reported";
  // The seek has already queued a looping buffer, so this Play has nothing to flush or resubmit.
  voice->Play(1);
  EXPECT_EQ("Start 0 0\n", control::TakeCalls()) << "already looping";
}

TEST_F(SourceVoices, ARandomStartSeeksOnlyWhenItsProductIsNotZero) {
  MemoryWave& single = Wave(1, 1000);  // 1 x 0.33 x a factor below 1 truncates to 0
  MemoryWave& second = Wave(48000, 1000);
  SLib::MemoryVoice* unseeked = Create(single);
  SLib::MemoryVoice* seeked = Create(second);
  ASSERT_NE(nullptr, unseeked);
  ASSERT_NE(nullptr, seeked);
  unseeked->flags |= SLib::SoundObject::kFlagRandomStart;
  seeked->flags |= SLib::SoundObject::kFlagRandomStart;
  // The next two factors of the shared table, restored afterwards.
  const u32 next = mth::QuickRandom::cursor.load();
  // The mask wraps the cursor round the table, which holds only for a power-of-two size. Both
  // names are references into the live table, so the assignments below change what Play draws.
  f32& firstFactor = mth::RandomTable[next & (mth::kRandomTableSize - 1)];
  f32& secondFactor = mth::RandomTable[(next + 1) & (mth::kRandomTableSize - 1)];
  const f32 saved[2] = {firstFactor, secondFactor};
  // Each Play draws one factor, so the order of the two calls decides who gets which. The first
  // voice gets 1 x 0.33 x 0.99 = 0.3267, which truncates to 0.
  firstFactor = 0.99f;
  secondFactor = 0.5f;
  control::RecordCalls(true);
  unseeked->Play(0);
  EXPECT_EQ("Start 0 0\n", control::TakeCalls()) << "no seek";
  // The flag is used up by the Play even when no seek came of it, so a later Play would start
  // without another draw.
  EXPECT_EQ(0u, unseeked->flags & SLib::SoundObject::kFlagRandomStart);
  // Draws the second factor. The buffer then begins at 7920 and its play length is the rest of the
  // wave, 48000 - 7920 = 40080.
  seeked->Play(0);
  // The table is shared by the whole process, so it is put back as soon as both draws are made and
  // before anything is checked.
  firstFactor = saved[0];
  secondFactor = saved[1];
  // 48000 x 0.33 x 0.5 = 7920.
  EXPECT_EQ("FlushSourceBuffers\nSubmitSourceBuffer 64 96000 7920 40080 0 0 0\nStart 0 0\n",
            control::TakeCalls());
  EXPECT_EQ(7920, seeked->GetPlayedSamples(false));
  EXPECT_EQ(0u, seeked->flags & SLib::SoundObject::kFlagRandomStart);
}

TEST_F(SourceVoices, RefusedVoicesFailInitAndGiveTheirChannelsBack) {
  MemoryWave& other = Wave(100, 0, 2);
  MemoryWave& nine = Wave(100, 0, 1, 9);
  MemoryWave& pcm = Wave(100, 0);
  // Every refusal below must leave this count as it was: an object made and then refused has to be
  // deleted again, not just withheld from the caller.
  const auto before = engine->GetLiveObjectCount();
  EXPECT_EQ(nullptr, Create(other)) << "format tag 2";
  EXPECT_EQ(nullptr, Create(nine)) << "nine channels";
  // The forced failure stays on until it is switched off, so it is cleared before the polyphony
  // case, which would otherwise fail for the wrong reason.
  control::SetSourceVoiceFails(true);
  EXPECT_EQ(nullptr, Create(pcm)) << "CreateSourceVoice failed";
  control::SetSourceVoiceFails(false);
  engine->GetPolyphony()->SetLimit(0);
  EXPECT_EQ(nullptr, Create(pcm)) << "the polyphony counter refused";
  // With the limit left at 0 the last creation would be refused too. It has to succeed and take
  // exactly one channel, which shows that the refusals before it kept none.
  engine->GetPolyphony()->SetLimit(SLib::PolyphonyCounter::kDefaultLimit);
  EXPECT_EQ(0, engine->GetPolyphony()->Count());
  EXPECT_EQ(before, engine->GetLiveObjectCount());
  EXPECT_NE(nullptr, Create(pcm));
  EXPECT_EQ(1, engine->GetPolyphony()->Count());
}

TEST_F(SourceVoices, SegmentListsPlayBackToBackUntilTheEndMarker) {
  std::vector<MemoryWave*> waves;
  // Each wave has its own length and its own constant value, from one quantum at 1000 up to six
  // quanta at 6000, so a segment that is skipped, repeated or out of order shows in both the
  // counts and the mix.
  for (u32 i = 0; i < 6; ++i) waves.push_back(&Wave(quantum * (i + 1), static_cast<s16>(1000 * (i + 1))));
  MemoryWave& first = Wave(quantum, 0);
  SLib::MemoryVoice* voice = Create(first);
  ASSERT_NE(nullptr, voice);
  // List B holds a silence of more than one buffer of zeros (its odd byte is no whole frame).
  const u32 silent = (SLib::MemoryVoice::kSilenceBufferBytes / 2 / quantum + 1) * quantum;
  // An entry names a wave by reference, or silence by a zero reference with a byte count; zero in
  // both fields ends the list. The wave entries carry 1 here, yet each wave plays whole, as the
  // lengths below expect.
  const SLib::SegmentEntry listA[3] = {{waves[0]->Ref(), 1}, {waves[1]->Ref(), 1}, {waves[2]->Ref(), 1}};
  const SLib::SegmentEntry listB[4] = {
      {waves[3]->Ref(), 1}, {0, 2 * silent + 1}, {waves[4]->Ref(), 1}, {waves[5]->Ref(), 1}};
  // Lengths in playing order, each a whole number of quanta, so the loop can mix a segment to its
  // exact end before it compares the count.
  const u32 lengths[7] = {quantum, 2 * quantum, 3 * quantum, 4 * quantum, silent, 5 * quantum, 6 * quantum};
  const f32 values[7] = {1000.0f, 2000.0f, 3000.0f, 4000.0f, 0.0f, 5000.0f, 6000.0f};
  const SLib::SegmentEntry end = {0, 0};
  // The voice reads two list slots in turn: slot 0 first, then slot 1, then slot 0 again with
  // whatever has been put there meanwhile. The wave it was created with is not heard.
  voice->SetSegmentList(0, 3, listA);
  ASSERT_NE(nullptr, voice->readState) << "made again for refills";
  EXPECT_EQ(1, voice->queued.load()) << "the first segment is queued at once";
  voice->SetSegmentList(1, 4, listB);
  control::CaptureMix(true);
  voice->Play(0);
  SLib::StreamTables& tables = SLib::GetStreamTables();
  EXPECT_EQ(1u, tables.memoryCount);
  // Each quantum plays on from the previous one: the counts add up without a gap, the
  // silence's among them.
  u32 total = 0;
  for (u32 i = 0; i < 7; ++i) {
    // The refill must come before the mix. A voice whose queue ran empty would put silence between
    // two segments and the capture would no longer line up.
    AwaitRefill(*engine, *voice);
    // List A's three segments have been mixed by now, so slot 0 can be used again without taking
    // anything from them. The voice comes back to it after list B and finds the end marker.
    if (i == 3) voice->SetSegmentList(0, 1, &end);  // after list B comes the end
    ASSERT_TRUE(control::MixQuanta(lengths[i] / quantum));
    total += lengths[i];
    EXPECT_EQ(static_cast<s32>(total), voice->GetPlayedSamples(true)) << "segment " << i;
  }
  AwaitRefill(*engine, *voice);
  EXPECT_TRUE(voice->readState->flags & SLib::ReadState::kEndReached);
  ASSERT_TRUE(control::MixQuanta(2));
  EXPECT_EQ(0u, voice->GetActivity());
  // The two extra quanta add nothing to the count once the list has ended.
  EXPECT_EQ(static_cast<s32>(total), voice->GetPlayedSamples(true));
  // What was mixed is the waves one after another, then silence.
  const std::vector<float> mixed = control::TakeCapture();
  // The capture holds one value for each sample frame mixed, so it covers all segments and the two
  // idle quanta after them.
  ASSERT_GE(mixed.size(), total + quantum);
  EXPECT_EQ(0.0f, mixed[0]);
  // The voice's very last frame is left out: FAudio, mixing one frame late, ends a voice whose
  // last buffer has an explicit play length one frame early.
  u32 at = kMixLag;
  for (u32 i = 0; i < 7; ++i)
    for (u32 n = 0; n < lengths[i] && at < total; ++n, ++at)
      ASSERT_NEAR(values[i] / 32768.0f, mixed[at], 1e-5f) << "segment " << i << " sample " << n;
  EXPECT_EQ(0.0f, mixed[total + kMixLag]);

  // Pause leaves the refill list, Resume starts again.
  voice->Pause(SLib::SoundObject::kGeneralPause);
  // A paused voice uses up no buffers, so it leaves the list the streaming thread serves. Being
  // listed goes together with started through Pause, Resume and Stop.
  EXPECT_EQ(0u, tables.memoryCount);
  EXPECT_EQ(0u, voice->started);
  voice->Resume();
  EXPECT_EQ(1u, tables.memoryCount);
  EXPECT_EQ(1u, voice->started);
  voice->Stop();
  EXPECT_EQ(0u, tables.memoryCount);
}

TEST_F(SourceVoices, ADestroyedVoiceHasNothingQueuedAndDrains) {
  MemoryWave& second = Wave(48000, 1000);
  SLib::MemoryVoice* voice = Create(second);
  ASSERT_NE(nullptr, voice);
  voice->Play(1);
  EXPECT_EQ(0u, voice->IsDrained());
  // Destroys the XAudio2 voice but not the object that owned it. From here the object has to
  // answer every call with a null voice.
  voice->DestroySourceVoice();
  EXPECT_EQ(nullptr, voice->voice);
  EXPECT_EQ(1u, voice->IsDrained());
  EXPECT_EQ(0u, voice->GetActivity());
  // None of these three may touch the voice that is gone; they only have to return.
  voice->SeekSamples(10);
  voice->Play(1);
  voice->Stop();
  engine->ReleaseInstance(voice);
  // The pull gate is still closed, so no device pass will help the voice to drain. It can be
  // deleted here because it already counts as drained.
  engine->FlushReleasedInstances(true);
  EXPECT_EQ(0u, engine->GetReleasedCount());
}

// ---- Blank and emulated sounds.

TEST_F(SourceVoices, ABlankSoundKeepsTimeAndLoopsInsideItsDuration) {
  auto* blankData = static_cast<SLib::BlankData*>(SLib::GetBlankData());
  ASSERT_NE(nullptr, blankData) << "made by the engine's start";
  ASSERT_NE(nullptr, SLib::GetEmulatedData());
  // Set before the instances are made: 2 s at 48000 Hz is the 96000-sample length that both are
  // measured against.
  blankData->duration = 2.0f;
  const u32 before = static_cast<u32>(engine->GetPolyphony()->Count());
  // Created without the deferred flag, both sounds keep time from the start and need no Play.
  auto* looped = dynamic_cast<SLib::BlankSound*>(
      engine->CreateInstance(blankData, SLib::EngineBase::kCreateLooped, 128, nullptr, nullptr, nullptr));
  auto* once = dynamic_cast<SLib::BlankSound*>(engine->CreateInstance(blankData, 0, 128, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, looped) << "kind 4 is a blank sound";
  ASSERT_NE(nullptr, once);
  EXPECT_EQ(before, static_cast<u32>(engine->GetPolyphony()->Count())) << "exempt from the polyphony";
  EXPECT_EQ(48000u, looped->sampleRate);
  EXPECT_EQ(1u, looped->GetActivity());
  // 150 / 60 x 48000 = 120000 samples. The looped sound wraps once, so its position is 120000 -
  // 96000 = 24000 while its running total stays at 120000. The tolerance of 4 takes up the
  // rounding of 150 added steps.
  for (u32 frame = 0; frame < 150; ++frame) {  // 2.5 s at the engine's 1/60 s
    looped->FrameUpdate(engine);
    once->FrameUpdate(engine);
  }
  EXPECT_NEAR(24000, looped->GetPlayedSamples(false), 4) << "inside the 96000-sample loop";
  EXPECT_NEAR(120000, looped->GetPlayedSamples(true), 4);
  EXPECT_EQ(96000, once->GetPlayedSamples(false)) << "ends at its duration";
  EXPECT_EQ(0u, once->GetActivity());
  EXPECT_FLOAT_EQ(2.0f, once->GetDuration());
  // Seeking moves the position back even though the sound has already ended.
  once->SeekSamples(48000);
  EXPECT_EQ(48000, once->GetPlayedSamples(false));
  looped->Stop();
  EXPECT_EQ(0u, looped->GetActivity());
}

TEST_F(SourceVoices, AnEmulatedSoundTakesOverAVoicesPositionAndAdvancesByPitch) {
  MemoryWave& wave = Wave(48000, 1000);
  SLib::MemoryVoice* voice = Create(wave);
  ASSERT_NE(nullptr, voice);
  voice->Play(0);
  ASSERT_TRUE(control::MixQuanta(3));
  auto* emulated = dynamic_cast<SLib::EmulatedSound*>(engine->CreateInstance(
      SLib::GetEmulatedData(), SLib::EngineBase::kCreateDeferred, 128, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, emulated) << "kind 12 is an emulated sound";
  // Takes the wave and the position over from the playing voice, so the emulated sound carries on
  // at the third quantum and not at the start.
  emulated->TakeOver(voice);
  EXPECT_EQ(&wave.wave, emulated->GetWaveData());
  EXPECT_EQ(static_cast<s32>(3 * quantum), emulated->GetPlayedSamples(false));
  emulated->SeekSamples(1000);
  // The total is compared as a difference, since it already holds a past. Seeking from 1000 to
  // 5000 moves it by the distance, 4000.
  const s32 total = emulated->GetPlayedSamples(true);
  emulated->SeekSamples(5000);
  EXPECT_EQ(total + 4000, emulated->GetPlayedSamples(true));
  emulated->basePitch = 2.0f;
  // One frame of a 48000 Hz wave is 800 samples, doubled by the pitch to 1600, so 5000 becomes
  // 6600.
  emulated->FrameUpdate(engine);  // 1/60 s at twice the rate of a 48000 Hz wave
  EXPECT_EQ(6600, emulated->GetPlayedSamples(false));
  EXPECT_EQ(1u, emulated->GetActivity());
  // From 6600 there are 41400 samples left; at 1600 a frame the end is reached in the 26th of
  // these 30 updates.
  for (u32 frame = 0; frame < 30; ++frame) emulated->FrameUpdate(engine);
  EXPECT_EQ(0u, emulated->GetActivity()) << "the wave ended and it does not loop";

  // A voice in a silence of its segment lists plays no wave: taken over, nothing keeps time.
  auto* silent = dynamic_cast<SLib::EmulatedSound*>(engine->CreateInstance(
      SLib::GetEmulatedData(), SLib::EngineBase::kCreateDeferred, 128, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, silent);
  const SLib::SegmentEntry silence[2] = {{0, 2 * 4 * quantum}, {0, 0}};
  // The list's first segment becomes current at once, before any mixing, so the voice stops naming
  // a wave here. The silence lasts four quanta at two bytes a sample.
  voice->SetSegmentList(0, 2, silence);
  EXPECT_EQ(nullptr, voice->GetWaveData());
  silent->TakeOver(voice);
  EXPECT_EQ(1u, silent->GetActivity());
  // With no wave there is no rate or length to count by, so the sound is still active after the
  // takeover and ends at its first update.
  silent->FrameUpdate(engine);
  EXPECT_EQ(0u, silent->GetActivity()) << "it ends";
}

// ---- The frame push: levels, matrices, ratio, filter.

// The matrix a mono voice sends the main output: speakers by device, from the pan levels at
// the centre (layout 2: -301 each; layout 4: the rear pair at -602; layout 5: the side pair at
// -301 and the rear pair at -10301).
TEST(VoiceFramePush, AMonoVoiceSendsTheSpeakersOfItsDevice) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Levels are in millibels, hundredths of a decibel: -301 is a gain of about 0.707. The maximum
  // is the channel count handed to CreateEngine, the device count is what the forced device
  // offers.
  const struct {
    u32 device, maximum;
    s32 speakers[8];
  } cases[] = {
      {2, 6, {-301, -301, -10000, -10000, -10000, -10000, -10000, -10000}},
      {6, 6, {-10301, -10301, -301, -10000, -602, -602, -602, -602}},
      {8, 8, {-20000, -20000, -10000, -10000, -301, -301, -10301, -10301}},
  };
  for (const auto& c : cases) {
    SLib::ClearFlags();
    // The device's channel count has to be forced before the engine is created, because the
    // engine's layout comes from the device it opens.
    control::ForceDeviceChannels(c.device);
    SLib::Engine* engine = SLib::CreateEngine(c.maximum);
    ASSERT_NE(nullptr, engine);
    {
      // The wave lives only in this inner scope, so the voice playing it is released and flushed
      // before the scope closes, and the engine goes after both.
      MemoryWave wave(4800, 1000);
      auto* voice = static_cast<SLib::MemoryVoice*>(
          engine->CreateInstance(wave.data, SLib::EngineBase::kCreateDeferred, 128, nullptr, nullptr, nullptr));
      ASSERT_NE(nullptr, voice);
      control::RecordCalls(true);
      // EndFrame clears the requests of the frame before and FrameUpdate pushes the result, so
      // this pair stands for one game frame.
      voice->EndFrame();
      voice->FrameUpdate(engine);
      for (u32 sp = 0; sp < 8; ++sp) EXPECT_EQ(c.speakers[sp], voice->matrixLevels[sp]) << c.device << " speaker " << sp;
      const std::string calls = control::TakeCalls();
      EXPECT_NE(std::string::npos, calls.find("SetOutputMatrix 1 " + std::to_string(c.device) + " 0\n")) << calls;
      EXPECT_NE(std::string::npos, calls.find("SetFrequencyRatio 1.0000 0\n")) << calls;
      // Nothing changed: nothing is sent.
      voice->EndFrame();
      voice->FrameUpdate(engine);
      EXPECT_EQ("", control::TakeCalls());
      engine->ReleaseInstance(voice);
      engine->FlushReleasedInstances(true);
    }
    SLib::DestroyEngine();
    control::RecordCalls(false);
    control::Reset();
  }
}

TEST(VoiceFramePush, FilterCoefficientsFollowTheRequestWithinTheirLimits) {
  // Type 0 takes its frequency from the low-pass cutoff, held between 50 and 21600, and type 1
  // from the high-pass cutoff. Type 2 takes the middle of both, (20000 + 50) / 2 = 10025, and a
  // bandwidth of their distance over 1000, 19.95. A distance of 10 would give 0.01 and is raised
  // to 0.05. Type -1 asks for no filter and gets a mix of 0.
  const struct {
    s32 type;
    u32 lowPass, highPass;
    u32 kind;
    f32 frequency, bandwidth, mix;
  } cases[] = {
      {2, 20000, 50, 3, 10025.0f, 19.95f, 1.0f}, {0, 25, 50, 0, 50.0f, 1.0f, 1.0f},
      {0, 30000, 50, 0, 21600.0f, 1.0f, 1.0f},   {1, 20000, 1000, 1, 1000.0f, 1.0f, 1.0f},
      {2, 1000, 990, 3, 995.0f, 0.05f, 1.0f},    {-1, 20000, 50, 9, 5000.0f, 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SLib::FilterParameters block;
    block.type = c.type;
    block.lowPassCutoff = c.lowPass;
    block.highPassCutoff = c.highPass;
    SLib::XAudio2Voice::ComputeFilter(block);
    EXPECT_EQ(c.kind, block.biquadKind) << c.type;
    EXPECT_NEAR(c.frequency, block.frequency, 0.01f) << c.type;
    EXPECT_NEAR(c.bandwidth, block.bandwidth, 0.001f) << c.type;
    EXPECT_EQ(c.mix, block.mix);
    for (u32 i = 0; i < 5; ++i) {
      // The fixed form has 14 fraction bits, as 16384 is 2 to the 14th. Taking the ceiling of x -
      // 0.5 rounds to nearest with exact halves going down. Only the low 16 bits are kept, so a
      // coefficient of 2.0 would give 32768 and wrap to -32768.
      s32 fixed = static_cast<s32>(std::ceil(block.coefficients[i] * 16384.0 - 0.5));
      EXPECT_EQ(static_cast<s16>(static_cast<u16>(fixed & 0xFFFF)), block.fixedCoefficients[i]) << i;
    }
  }
  // A low-pass at 1000 Hz: unit gain at DC, b0 = b2 = b1 / 2.
  SLib::FilterParameters lowPass;
  lowPass.type = 0;
  lowPass.lowPassCutoff = 1000;
  SLib::XAudio2Voice::ComputeFilter(lowPass);
  // The first two coefficients are the feedback pair, stored with the sign with which they are
  // added, and the last three are the feedforward ones b0, b1 and b2. That is why the gain at DC
  // divides by 1 - k[0] - k[1].
  const f32* k = lowPass.coefficients;
  EXPECT_NEAR(1.0f, (k[2] + k[3] + k[4]) / (1.0f - k[0] - k[1]), 1e-4f);
  EXPECT_FLOAT_EQ(k[2], k[4]);
  EXPECT_NEAR(k[3], 2.0f * k[2], 1e-6f);
}

TEST_F(SourceVoices, TheFilterEffectComesAndGoesWithTheRequestAndFiltersTheMix) {
  MemoryWave& level = Wave(48000, 8000);
  SLib::MemoryVoice* voice = Create(level);
  ASSERT_NE(nullptr, voice);
  voice->Play(0);
  // The first push sends the matrix and the ratio. It is made before recording starts so that the
  // log below holds filter calls alone.
  voice->EndFrame();
  voice->FrameUpdate(engine);
  control::RecordCalls(true);
  // A high-pass at 10 kHz: a constant wave is taken out.
  voice->filterType = 1;
  voice->highPassCutoff = 10000;
  voice->FrameUpdate(engine);
  EXPECT_EQ("SetEffectChain 1\nSetEffectParameters 0 68 0\n", control::TakeCalls());
  ASSERT_NE(nullptr, voice->filterEffect);
  control::CaptureMix(true);
  ASSERT_TRUE(control::MixQuanta(4));
  const std::vector<float> mixed = control::TakeCapture();
  ASSERT_EQ(4 * quantum, mixed.size());
  // Only the last sample is judged: the filter starts from rest, so the step from silence to the
  // constant level still shows in the first ones.
  EXPECT_LT(std::fabs(mixed.back()), 0.001f) << "filtered by the engine's biquad";
  // The same request again, or a low-pass change while high-pass filtering, sends nothing.
  voice->EndFrame();
  // EndFrame dropped the request, so it is made again in full. A voice that wants to stay filtered
  // has to ask in every frame.
  voice->filterType = 1;
  voice->highPassCutoff = 10000;
  voice->lowPassCutoff = 15000;
  voice->FrameUpdate(engine);
  EXPECT_EQ("", control::TakeCalls());
  // No filter asked for: the effect goes and the wave passes unfiltered.
  voice->EndFrame();
  // The effect is removed from the chain rather than left in with a mix of 0.
  voice->FrameUpdate(engine);
  EXPECT_EQ("SetEffectChain 0\n", control::TakeCalls());
  EXPECT_EQ(nullptr, voice->filterEffect);
  ASSERT_TRUE(control::MixQuanta(2));
  EXPECT_NEAR(8000.0f / 32768.0f * SLib::MillibelsToGain(-301), control::TakeCapture().back(), 1e-4f)
      << "at the centre of a stereo device";
}

TEST_F(SourceVoices, PitchMovesTheRatioAndACriticalErrorDestroysTheVoice) {
  MemoryWave& wave = Wave(48000, 1000);
  SLib::MemoryVoice* voice = Create(wave);
  ASSERT_NE(nullptr, voice);
  voice->EndFrame();
  voice->FrameUpdate(engine);
  control::RecordCalls(true);
  voice->EndFrame();
  voice->basePitch = 1.00000005f;
  voice->FrameUpdate(engine);
  EXPECT_EQ("", control::TakeCalls()) << "within 1e-7 of the ratio sent";
  voice->EndFrame();
  // The ratio asked for is 1 x 40 and is cut to 20, the same maximum that the voice is created
  // with.
  voice->pitchFactor = 40.0f;
  voice->FrameUpdate(engine);
  EXPECT_EQ("SetFrequencyRatio 20.0000 0\n", control::TakeCalls()) << "at most 20";
  // After the error the voice object stays, but by the end of the next push its XAudio2 voice has
  // been destroyed and later pushes send nothing.
  EXPECT_EQ(1u, control::RaiseCriticalError(pxaudio2::XAUDIO2_E_DEVICE_INVALIDATED));
  voice->EndFrame();
  voice->FrameUpdate(engine);
  EXPECT_EQ(nullptr, voice->voice);
  EXPECT_NE(std::string::npos, control::TakeCalls().find("DestroyVoice source\n"));
  voice->EndFrame();
  voice->FrameUpdate(engine);
  EXPECT_EQ("", control::TakeCalls()) << "nothing is pushed without a voice";
}

// A streamed mono 16-bit PCM wave at 48000 Hz read through the big-file service: sample i is
// the ramp value (i mod 8000) + 1000, so every sample is non-zero.
// Vorbis: the same ramp encoded by the data tool; the voice must play what the decoder gives.
struct StreamedWave {
  static constexpr u32 kKey = 0x00500010;
  StreamedWave(WaveFiles& files, u32 sampleCount, u32 key = kKey, bool vorbis = false) : samples(sampleCount) {
    // Values run from 1000 to 8999, which fits 16 bits. No sample is zero, so a gap reads as
    // silence, and neighbours differ, so a shift by a single sample is noticed.
    for (u32 i = 0; i < sampleCount; ++i) samples[i] = static_cast<s16>(i % 8000 + 1000);
    pack::WaveFileDesc desc;
    desc.sampleRate = 48000;
    desc.settingsVersion = 0;
    desc.settingsFlags = 1;
    if (vorbis) {
      files.files[key] = pack::EncodeVorbisWave(samples.data(), sampleCount, desc, 4096, 0.5f);
    } else {
      desc.data.resize(samples.size() * 2);
      std::memcpy(desc.data.data(), samples.data(), desc.data.size());
      files.files[key] = pack::WriteWaveFile(desc);
    }
    // GoogleTest's fatal assertions cannot be used in a constructor, so the result is kept for the
    // test to check.
    loaded = wave.Load(key);
    data = new TestData(10);
    // Points into this very object, so a StreamedWave must not move once built; the fixture keeps
    // each one behind a unique_ptr.
    data->data = &wave;
  }
  // The data object goes in the destructor's body, before the wave member it points to.
  ~StreamedWave() { delete data; }
  u32 Ref() const { return Keel::ToRef32(data); }
  std::vector<s16> samples;
  SLib::WaveData wave;
  TestData* data;
  bool loaded = false;
};

class StreamVoices : public SourceVoices {
 protected:
  // The streaming thread serves the stream-voice list once the settings are ready.
  void SetUp() override {
    SourceVoices::SetUp();
    engine->ReadSettings();
  }
  // The cast holds only for a streamed wave. A wave held in memory has the same data kind but
  // makes a MemoryVoice.
  SLib::StreamVoice* CreateStream(StreamedWave& wave) {
    return static_cast<SLib::StreamVoice*>(
        engine->CreateInstance(wave.data, SLib::EngineBase::kCreateDeferred, 128, nullptr, nullptr, nullptr));
  }
  // Wakes the streaming thread until three buffers are queued or the wave's end was read.
  void AwaitStream(SLib::StreamVoice& voice) {
    for (int i = 0; i < 1000; ++i) {
      // The streaming thread changes the queue and the read state under this mutex. It is let go
      // before waking and sleeping, or the thread could never get in to refill.
      SLib::GetStreamTables().mutexB->Enter();
      const bool done = voice.queued.load() >= 3 || (voice.readState->flags & SLib::ReadState::kEndReached);
      SLib::GetStreamTables().mutexB->Leave();
      if (done) return;
      engine->WakeStreaming();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no refill";
  }
  u32 Listed() {
    SLib::GetStreamTables().mutexB->Enter();
    const u32 count = SLib::GetStreamTables().streamCount;
    SLib::GetStreamTables().mutexB->Leave();
    return count;
  }

  // The key names the record in the served files, so a second wave under the same key replaces the
  // record of the first.
  StreamedWave& Streamed(u32 sampleCount, u32 key = StreamedWave::kKey, bool vorbis = false) {
    streamedWaves.push_back(std::make_unique<StreamedWave>(files, sampleCount, key, vorbis));
    return *streamedWaves.back();
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // waves go before the service that reads for them, and the service before the files it refers
  // to.
  WaveFiles files;
  ServedWaveFiles served{files};
  std::vector<std::unique_ptr<StreamedWave>> streamedWaves;
};

TEST_F(StreamVoices, AStreamVoicePlaysItsWaveThroughThreeQueuedBuffersAndIsReleasedWhileStreaming) {
  // Five decode buffers of 9604 samples and a tail of 100, 48120 in all, so the voice needs more
  // than the three buffers it may have queued and ends on a short one.
  StreamedWave& wave = Streamed(5 * 9604 + 100);
  ASSERT_TRUE(wave.loaded);
  SLib::StreamVoice* voice = CreateStream(wave);
  ASSERT_NE(nullptr, voice) << "kind 10 of a streamed wave is a stream voice";
  EXPECT_EQ(1, voice->queued.load()) << "the first block is decoded at Init";
  voice->Play(0);
  EXPECT_EQ(3u, voice->GetActivity());
  EXPECT_EQ(1u, Listed());
  EXPECT_EQ(0u, voice->IsDrained()) << "in the refill list";
  u32 played = 0;
  while (played < 5 * 9604 + 100) {
    AwaitStream(*voice);
    EXPECT_LE(voice->queued.load(), 3);
    ASSERT_TRUE(control::MixQuanta(4));
    played += 4 * quantum;
    // The last turn usually mixes past the end of the wave, where the count stays at the wave's
    // length, so the comparison is left out there.
    if (played < 5 * 9604 + 100) {
      EXPECT_EQ(static_cast<s32>(played), voice->GetPlayedSamples(true));
    }
  }
  EXPECT_NEAR(8999.0f / 32768.0f, control::MixPeak(), 0.01f);
  ASSERT_TRUE(control::MixQuanta(2));
  EXPECT_EQ(0u, voice->GetActivity());
  EXPECT_EQ(5 * 9604 + 100, voice->GetPlayedSamples(true));

  // Again, released halfway while the streaming thread refills it.
  voice->Stop();
  EXPECT_EQ(0u, Listed());
  EXPECT_EQ(1u, voice->IsDrained());
  // The first run has read the wave to its end, so the stream has to be rewound before it can play
  // again.
  voice->SeekSamples(0);
  voice->Play(0);
  EXPECT_EQ(1u, Listed());
  AwaitStream(*voice);
  ASSERT_TRUE(control::MixQuanta(20));
  // Releasing takes the voice off the refill list at once, so the streaming thread no longer
  // serves it while it waits to be deleted.
  engine->ReleaseInstance(voice);
  EXPECT_EQ(0u, Listed());
  // This voice still has buffers queued and drains only through device passes, so the gate has to
  // open before the flush.
  control::SetPullGate(false);
  engine->FlushReleasedInstances(true);
  EXPECT_EQ(0u, engine->GetReleasedCount());
}

TEST_F(StreamVoices, AWaveInOneBufferLoopsInsideAndAFailedFirstReadDefersTheStart) {
  StreamedWave& small = Streamed(4000);
  SLib::StreamVoice* looped = CreateStream(small);
  ASSERT_NE(nullptr, looped);
  control::RecordCalls(true);
  // The whole wave fits in one buffer, so XAudio2 can loop it by itself and the voice never joins
  // the refill list.
  looped->Play(1);
  EXPECT_EQ("FlushSourceBuffers\nSubmitSourceBuffer 64 8000 0 0 0 0 255\nStart 0 0\n", control::TakeCalls());
  EXPECT_EQ(0u, Listed()) << "not refilled";
  ASSERT_TRUE(control::MixQuanta(3 * 4000 / quantum));
  EXPECT_EQ(3u, looped->GetActivity()) << "still looping";
  looped->Stop();

  // The file is gone when the voice is made: the start waits for the first block.
  const std::vector<u8> record = files.files[StreamedWave::kKey];
  StreamedWave& later = Streamed(20000);
  const std::vector<u8> laterRecord = files.files[StreamedWave::kKey];
  // Erased only after the wave has loaded: its format is known and the voice can be made, but the
  // first read of its samples finds nothing.
  files.files.erase(StreamedWave::kKey);
  SLib::StreamVoice* pending = CreateStream(later);
  ASSERT_NE(nullptr, pending);
  EXPECT_EQ(0, pending->queued.load());
  // Under the list's lock no refill runs, so the file comes back before any read.
  SLib::GetStreamTables().mutexB->Enter();
  pending->Play(0);
  EXPECT_EQ(1u, pending->startPending);
  EXPECT_EQ(1u, pending->GetActivity()) << "start pending";
  files.files[StreamedWave::kKey] = laterRecord;
  // Emptied while the lock is still held, so a Start found afterwards can only come from the
  // refill.
  control::TakeCalls();
  SLib::GetStreamTables().mutexB->Leave();
  AwaitStream(*pending);
  EXPECT_EQ(0u, pending->startPending);
  EXPECT_EQ(3u, pending->GetActivity());
  EXPECT_NE(std::string::npos, control::TakeCalls().find("Start 0 0")) << "started by the refill";
}

TEST_F(StreamVoices, AVorbisWaveStreamsExactlyTheSamplesItsDecoderGives) {
  StreamedWave& wave = Streamed(30000, 0x00500011, true);
  ASSERT_TRUE(wave.loaded);
  ASSERT_EQ(0x3157, wave.wave.formatTag);
  // The decoder's samples, read whole through a second reader of the same record.
  SLib::WaveData reference;
  ASSERT_TRUE(reference.Load(0x00500011));
  std::vector<s16> decoded(30000);
  // Vorbis is lossy, so the ramp itself cannot be the expected result. The separate reader leaves
  // the voice's own wave undisturbed; 60000 bytes are the 30000 samples.
  ASSERT_EQ(60000u, reference.Read(decoded.data(), 0, 60000, false, false, 0));
  SLib::StreamVoice* voice = CreateStream(wave);
  ASSERT_NE(nullptr, voice);
  control::CaptureMix(true);
  voice->Play(0);
  u32 played = 0;
  // Runs at least two quanta past the end, so that the capture also holds the last sample, which
  // comes one frame late.
  while (played < 30000 + 2 * quantum) {
    AwaitStream(*voice);
    EXPECT_LE(voice->queued.load(), 3);
    ASSERT_TRUE(control::MixQuanta(2));
    played += 2 * quantum;
  }
  EXPECT_EQ(30000, voice->GetPlayedSamples(true));
  const std::vector<float> mixed = control::TakeCapture();
  ASSERT_GE(mixed.size(), 30000u + kMixLag);
  for (u32 i = 0; i < 30000; ++i)
    ASSERT_NEAR(static_cast<f32>(decoded[i]) / 32768.0f, mixed[i + kMixLag], 1e-5f) << "sample " << i;
}

TEST_F(StreamVoices, StreamedSegmentsPlayBackToBackAndTryLockFailsWhileTheListIsHeld) {
  StreamedWave& first = Streamed(30000, 0x00500012);
  StreamedWave& second = Streamed(12000, 0x00500013);
  StreamedWave& third = Streamed(5000, 0x00500014);
  ASSERT_TRUE(first.loaded && second.loaded && third.loaded);
  SLib::StreamVoice* voice = CreateStream(first);
  ASSERT_NE(nullptr, voice);
  // The second wave and the silence after it span two decode buffers each; the third wave
  // and the end marker follow.
  const SLib::SegmentEntry list[4] = {{second.Ref(), 2 * 12000}, {0, 2 * 10000 + 1}, {third.Ref(), 2 * 5000}, {0, 0}};
  voice->SetSegmentList(0, 4, list);
  EXPECT_EQ(1u, voice->segmented);
  control::CaptureMix(true);
  voice->Play(0);
  u32 played = 0;
  // The segments add up to 12000 + 10000 + 5000 = 27000 samples. The silence's odd byte makes no
  // sample.
  while (played < 27000 + 2 * quantum) {
    AwaitStream(*voice);
    ASSERT_TRUE(control::MixQuanta(2));
    played += 2 * quantum;
  }
  EXPECT_TRUE(voice->readState->flags & SLib::ReadState::kEndReached);
  EXPECT_EQ(0u, voice->GetActivity());
  EXPECT_EQ(27000, voice->GetPlayedSamples(true)) << "the segments and the silence completed";
  const std::vector<float> mixed = control::TakeCapture();
  ASSERT_GE(mixed.size(), 27001u + kMixLag);
  for (u32 i = 0; i < 27000; ++i) {
    // Chooses by position: the second wave up to 12000, silence up to 22000, then the third wave.
    // The wave the voice was created with is not in the list and must not be heard.
    const s16 expected = i < 12000 ? second.samples[i] : i < 22000 ? 0 : third.samples[i - 22000];
    ASSERT_NEAR(static_cast<f32>(expected) / 32768.0f, mixed[i + kMixLag], 1e-5f) << "sample " << i;
  }
  EXPECT_EQ(0.0f, mixed[27000 + kMixLag]);

  // The voice's lock is the stream list's mutex: taken elsewhere, TryLock fails.
  SLib::GetStreamTables().mutexB->Enter();
  bool taken = true;
  // Tried from another thread, because a critical section lets the thread that already holds it
  // enter again. Joining first makes the result safe to read.
  std::thread([&] { taken = voice->TryLock(); }).join();
  EXPECT_FALSE(taken);
  SLib::GetStreamTables().mutexB->Leave();
  std::thread([&] {
    taken = voice->TryLock();
    // Unlocked on the thread that locked it, since a critical section belongs to its thread.
    if (taken) voice->Unlock();
  }).join();
  EXPECT_TRUE(taken);
  // A memory voice without a read state has no lock to take.
  MemoryWave& held = Wave(100, 0);
  SLib::MemoryVoice* memory = Create(held);
  ASSERT_NE(nullptr, memory);
  SLib::GetStreamTables().mutexA->Enter();
  std::thread([&] { taken = memory->TryLock(); }).join();
  SLib::GetStreamTables().mutexA->Leave();
  EXPECT_TRUE(taken);
}

TEST_F(StreamVoices, ReplacedSegmentsFollowTheWholeEntryThatPlays) {
  // The first entry spans six decode buffers; the list is replaced while its second plays,
  // before its last ones are read.
  StreamedWave& first = Streamed(50000, 0x00500015);
  StreamedWave& second = Streamed(5000, 0x00500016);
  StreamedWave& third = Streamed(4000, 0x00500017);
  ASSERT_TRUE(first.loaded && second.loaded && third.loaded);
  SLib::StreamVoice* voice = CreateStream(first);
  ASSERT_NE(nullptr, voice);
  const SLib::SegmentEntry list[3] = {{first.Ref(), 2 * 50000}, {second.Ref(), 2 * 5000}, {0, 0}};
  const SLib::SegmentEntry replacement[2] = {{third.Ref(), 2 * 4000}, {0, 0}};
  voice->SetSegmentList(0, 3, list);
  control::CaptureMix(true);
  voice->Play(0);
  // The last quantum boundary at or below 12000. That lies past the first 9604 samples, so the
  // second decode buffer is playing when the list is replaced.
  const u32 before = 12000 / quantum * quantum;
  for (u32 played = 0; played < before; played += quantum) {
    AwaitStream(*voice);
    ASSERT_TRUE(control::MixQuanta(1));
  }
  AwaitStream(*voice);
  // The new list takes over only after the entry that is playing has run to its end: 50000 samples
  // of the first wave and then 4000 of the third, 54000 in all. The second wave is never heard.
  voice->ReplaceSegments(2, replacement, true);
  for (u32 played = before; played < 54000 + 2 * quantum; played += quantum) {
    AwaitStream(*voice);
    ASSERT_TRUE(control::MixQuanta(1));
  }
  EXPECT_EQ(0u, voice->GetActivity());
  EXPECT_EQ(54000, voice->GetPlayedSamples(true)) << "the first entry whole, then the new list";
  const std::vector<float> mixed = control::TakeCapture();
  ASSERT_GE(mixed.size(), 54001u + kMixLag);
  for (u32 i = 0; i < 54000; ++i) {
    const s16 expected = i < 50000 ? first.samples[i] : third.samples[i - 50000];
    ASSERT_NEAR(static_cast<f32>(expected) / 32768.0f, mixed[i + kMixLag], 1e-5f) << "sample " << i;
  }
  EXPECT_EQ(0.0f, mixed[54000 + kMixLag]);
}

TEST_F(StreamVoices, VoicesSendToEveryAuxBusAndAgainAfterARestart) {
  StreamedWave& wave = Streamed(30000);
  control::RecordCalls(true);
  SLib::StreamVoice* voice = CreateStream(wave);
  ASSERT_NE(nullptr, voice);
  const std::string calls = control::TakeCalls();
  EXPECT_EQ(0u, calls.find("CreateSourceVoice 65534 1 48000 8 20.00 5\nSetOutputMatrix 1 1 0\nSetOutputMatrix 1 1 0\n"
                           "SetOutputMatrix 1 1 0\nSetOutputMatrix 1 1 0\n"))
      << "four buses, silent until the levels come, and the main output: " << calls;
  voice->Play(0);
  EXPECT_EQ(1u, Listed());
  // A lost device: the restart releases every sound, gives the buses new voices and lists
  // the voices made afterwards.
  EXPECT_EQ(1u, control::RaiseCriticalError(pxaudio2::XAUDIO2_E_DEVICE_INVALIDATED));
  // The restart releases the playing voice, which drains through device passes, so the gate has to
  // be open before Update.
  control::SetPullGate(false);
  engine->Update(1);
  ASSERT_EQ(1u, engine->GetRestartCount());
  ASSERT_EQ(1u, engine->IsStarted());
  EXPECT_EQ(0u, Listed());
  // Every sound is deleted by now, so the old voice pointer must not be used again. The wave is
  // the test's own and serves for the next voice.
  EXPECT_EQ(0u, engine->GetLiveObjectCount());
  const std::string restart = control::TakeCalls();
  EXPECT_NE(std::string::npos, restart.find("DestroyVoice submix\nDestroyVoice submix\nDestroyVoice submix\nDestroyVoice submix\n"));
  // The restarted engine reads its settings anew, as in SetUp, since the streaming thread serves
  // stream voices only once they are ready.
  engine->ReadSettings();
  SLib::StreamVoice* again = CreateStream(wave);
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(0u, control::TakeCalls().find("CreateSourceVoice 65534 1 48000 8 20.00 5\n"));
  again->Play(0);
  EXPECT_EQ(1u, Listed());
  for (u32 k = 0; k < 4; ++k) EXPECT_NE(nullptr, engine->GetAuxBus(k)->voice);
  EXPECT_EQ(7u, control::LiveObjects()) << "engine, master, four submixes, one source";
}

}  // namespace
