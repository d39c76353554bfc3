// Source voices for the tests: a wave held in memory and an engine whose device mixes only
// when a test lets it (the stand-in's pull gate), one measured quantum at a time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "keel/memory/ref32.h"
#include "keel/thread/criticalsection.h"
#include "platform/xaudio2/xaudio2control.h"
#include "slib/core/slibengine.h"
#include "slib/core/streamtables.h"
#include "slib/data/wavedata.h"
#include "slib/objects/tests/testsound.h"
#include "slib/objects/xaudio2voice.h"

namespace slibtest {

namespace control = pxaudio2::control;

// A mono 16-bit wave held in memory (already decoded), owned by the test; its data object is
// allocated in the arena so that segment entries can name it by a 32-bit reference.
struct MemoryWave {
  MemoryWave(u32 sampleCount, s16 value, u16 tag = 1, u16 channelCount = 1)
      : samples(static_cast<size_t>(sampleCount) * channelCount, value) {
    wave.formatTag = tag;
    wave.channels = channelCount;
    wave.sampleRate = 48000;
    wave.mu32_SampleCount = sampleCount;
    wave.settings[2] = 0;  // held in memory
    wave.buffer = reinterpret_cast<u8*>(samples.data());
    wave.bufferSize = wave.decodedSize = wave.bufferBytes = static_cast<u32>(samples.size() * 2);
    wave.loadState = SLib::WaveData::kLoaded;
    data = new slibtest::TestData(10);
    data->data = &wave;
  }
  ~MemoryWave() {
    delete data;
    wave.buffer = nullptr;
  }
  u32 Ref() const { return Keel::ToRef32(data); }

  std::vector<s16> samples;
  SLib::WaveData wave;
  slibtest::TestData* data;
};

class SourceVoices : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SLib::ClearFlags();
    engine = SLib::CreateEngine(2);
    ASSERT_NE(nullptr, engine);
    ASSERT_EQ(1u, engine->IsStarted());
    control::SetPullGate(true);
    // A pass the device began before the gate closed may still be counted: let the one
    // mixing thread finish it behind a gated pass, then measure a single quantum.
    ASSERT_TRUE(control::MixQuanta(1));
    control::ResetMeter();
    ASSERT_TRUE(control::MixQuanta(1));
    quantum = static_cast<u32>(control::MixedFrames());
    ASSERT_GT(quantum, 0u);
  }
  void TearDown() override {
    // Released voices drain through the device's passes.
    control::SetPullGate(false);
    SLib::DestroyEngine();
    control::RecordCalls(false);
    control::Reset();
    EXPECT_EQ(0u, control::LiveObjects());
  }
  SLib::MemoryVoice* Create(MemoryWave& wave, u32 flags = SLib::EngineBase::kCreateDeferred) {
    return static_cast<SLib::MemoryVoice*>(engine->CreateInstance(wave.data, flags, 128, nullptr, nullptr, nullptr));
  }
  // Wakes the streaming thread until the voice has the buffers it wants queued or its list ended.
  static void AwaitRefill(SLib::Engine& engine, SLib::MemoryVoice& voice) {
    for (int i = 0; i < 1000; ++i) {
      SLib::GetStreamTables().mutexA->Enter();
      const bool done = voice.queued.load() >= 3 || (voice.readState->flags & SLib::ReadState::kEndReached);
      SLib::GetStreamTables().mutexA->Leave();
      if (done) return;
      engine.WakeStreaming();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no refill";
  }

  // A wave that outlives the engine: voices still playing it go with the engine.
  MemoryWave& Wave(u32 sampleCount, s16 value, u16 tag = 1, u16 channelCount = 1) {
    memoryWaves.push_back(std::make_unique<MemoryWave>(sampleCount, value, tag, channelCount));
    return *memoryWaves.back();
  }

  SLib::Engine* engine = nullptr;
  u32 quantum = 0;
  std::vector<std::unique_ptr<MemoryWave>> memoryWaves;
};

}  // namespace slibtest
