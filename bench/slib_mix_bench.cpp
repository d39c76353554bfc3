// 64 memory voices playing through the sound engine beside the same 64 source voices mixed
// alone. A step of the engine is one engine frame (every voice's end of frame and frame
// update, with a level and a pitch that change every frame, so that each voice sends its
// speaker and aux-bus matrices and its frequency ratio) and one quantum mixed through the
// stand-in's pull gate. A step of the reference is one quantum of 64 FAudio source voices of
// the same wave with the same sends (the four aux buses' voices and the main output) at fixed
// matrices and a fixed resampling ratio, on the same device. The device's driver paces quanta at the rate they play, so a step's time is
// measured as the work done: the frame on this thread plus the mixing thread's time in the
// mix (the stand-in's meter). The work is unequal on purpose: the engine's step holds its
// frame besides the mix the reference does. Goal: the engine at most 1.3 times the reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/xaudio2/xaudio2control.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/data/wavedata.h"
#include "slib/mix/auxbus.h"
#include "slib/objects/xaudio2voice.h"

namespace {

constexpr u32 kVoices = 64;
constexpr u32 kSamples = 48000;

// A second of a mono 16-bit wave held in memory.
class BenchWave final : public SLib::SoundData {
 public:
  BenchWave() : SoundData(10), samples(kSamples, 3000) {
    wave = new SLib::WaveData();
    wave->formatTag = 1;
    wave->channels = 1;
    wave->sampleRate = 48000;
    wave->mu32_SampleCount = kSamples;
    wave->settings[2] = 0;
    wave->buffer = reinterpret_cast<u8*>(samples.data());
    wave->bufferSize = wave->decodedSize = wave->bufferBytes = kSamples * 2;
    wave->loadState = SLib::WaveData::kLoaded;
    data = wave;
  }
  ~BenchWave() override {
    wave->buffer = nullptr;  // the samples are the vector's
  }
  s32 GetPriority() override { return 0; }
  SLib::WaveData* GetFirstWave() override { return data; }

  std::vector<s16> samples;
  SLib::WaveData* wave;
};

// The engine over the dummy device, with the pull gate set.
struct Device {
  Device() {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SLib::ClearFlags();
    engine = SLib::CreateEngine(6);
    pxaudio2::control::SetPullGate(true);
  }
  ~Device() {
    pxaudio2::control::SetPullGate(false);
    SLib::DestroyEngine();
    pxaudio2::control::Reset();
  }
  SLib::Engine* engine;
};

// Lets one quantum through the gate; the seconds the mixing thread spent mixing it.
double MixOneQuantum() {
  const std::uint64_t before = pxaudio2::control::MixNanoseconds();
  pxaudio2::control::MixQuanta(1);
  return static_cast<double>(pxaudio2::control::MixNanoseconds() - before) * 1e-9;
}

void BM_EngineVoicesFrameAndQuantum(benchmark::State& state) {
  Device device;
  if (!device.engine || !device.engine->IsStarted()) {
    state.SkipWithError("no sound device");
    return;
  }
  BenchWave wave;
  std::vector<SLib::XAudio2Voice*> voices;
  for (u32 i = 0; i < kVoices; ++i)
    if (auto* voice = dynamic_cast<SLib::XAudio2Voice*>(device.engine->CreateInstance(
            &wave, SLib::EngineBase::kCreateLooped | SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr, nullptr,
            nullptr)))
      voices.push_back(voice);
  if (voices.size() != kVoices) {
    state.SkipWithError("voices refused");
    return;
  }
  u32 frame = 0;
  for (auto _ : state) {
    ++frame;
    const auto start = std::chrono::steady_clock::now();
    for (SLib::XAudio2Voice* voice : voices) {
      voice->EndFrame();
      voice->volumeOffset = (frame & 1) ? -100 : 0;
      voice->pitchFactor = (frame & 1) ? 1.02f : 1.01f;
      voice->FrameUpdate(device.engine);
    }
    const auto frameTime = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(frameTime).count() + MixOneQuantum());
  }
  for (SLib::XAudio2Voice* voice : voices) device.engine->ReleaseInstance(voice);
  pxaudio2::control::SetPullGate(false);
  device.engine->FlushReleasedInstances(true);
}

void BM_FAudioVoicesQuantum(benchmark::State& state) {
  Device device;
  pxaudio2::IXAudio2* xaudio2 = device.engine ? device.engine->GetXAudio2() : nullptr;
  if (!xaudio2) {
    state.SkipWithError("no sound device");
    return;
  }
  BenchWave wave;
  const pxaudio2::WAVEFORMATEX format = {1, 1, 48000, 96000, 2, 16, 0};
  // The engine's voices' sends: the four aux buses, then the main output.
  pxaudio2::XAUDIO2_SEND_DESCRIPTOR send[5] = {};
  for (u32 k = 0; k < 4; ++k) send[k] = {0, device.engine->GetAuxBus(k) ? device.engine->GetAuxBus(k)->voice : nullptr};
  send[4] = {0, device.engine->GetMasteringVoice()};
  const pxaudio2::XAUDIO2_VOICE_SENDS sends = {5, send};
  const float silent = 0.0f;
  const pxaudio2::XAUDIO2_BUFFER buffer = {pxaudio2::XAUDIO2_END_OF_STREAM,
                                           kSamples * 2,
                                           reinterpret_cast<const pxaudio2::BYTE*>(wave.samples.data()),
                                           0,
                                           0,
                                           0,
                                           0,
                                           pxaudio2::XAUDIO2_LOOP_INFINITE,
                                           nullptr};
  const float levels[2] = {0.7f, 0.7f};
  std::vector<pxaudio2::IXAudio2SourceVoice*> voices;
  for (u32 i = 0; i < kVoices; ++i) {
    pxaudio2::IXAudio2SourceVoice* voice = nullptr;
    if (xaudio2->CreateSourceVoice(&voice, &format, 0x8, 20.0f, nullptr, &sends, nullptr) != pxaudio2::S_OK) break;
    voice->SetOutputMatrix(device.engine->GetMasteringVoice(), 1, 2, levels, 0);
    for (u32 k = 0; k < 4; ++k) voice->SetOutputMatrix(send[k].pOutputVoice, 1, 1, &silent, 0);
    voice->SetFrequencyRatio(1.01f, 0);
    voice->SubmitSourceBuffer(&buffer, nullptr);
    voice->Start(0, 0);
    voices.push_back(voice);
  }
  if (voices.size() != kVoices) state.SkipWithError("voices refused");
  for (auto _ : state) state.SetIterationTime(MixOneQuantum());
  pxaudio2::control::SetPullGate(false);
  for (pxaudio2::IXAudio2SourceVoice* voice : voices) {
    voice->Stop(0, 0);
    voice->DestroyVoice();
  }
}

BENCHMARK(BM_EngineVoicesFrameAndQuantum)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_FAudioVoicesQuantum)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
