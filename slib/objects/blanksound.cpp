/*
 * Keeps time for sounds without a voice playing samples. A blank sound adds up frame time in
 * seconds and converts it to samples when asked, while an emulated sound counts samples along a
 * wave taken from another object. Both advance in FrameUpdate while running is set, and they end
 * by clearing it, which GetActivity then reports. An emulated sound ignores seeks until TakeOver
 * has given it a wave, so TakeOver has to come before TakeOverPosition.
 */
#include "slib/objects/blanksound.h"

#include <cmath>

#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/data/wavedata.h"

namespace SLib {

// ---- The blank sound.

u32 BlankSound::Init(EngineBase*, u32) {
  if (data && data->kind == 4) duration = static_cast<const BlankData*>(data)->duration;
  elapsed = 0.0f;
  sampleRate = kSampleRate;
  channels = 1;
  return 1;
}

void BlankSound::Play(s32 looping) {
  SoundObject::Play(looping);
  running = 1;
}

void BlankSound::Stop() {
  SoundObject::Stop();
  running = 0;
}

void BlankSound::SeekSeconds(f32 seconds) {
  if (seconds < duration) elapsed = seconds;
}

void BlankSound::SeekSamples(s32 n) {
  const f32 seconds = static_cast<f32>(n) / static_cast<f32>(sampleRate ? sampleRate : kSampleRate);
  if (seconds <= duration) elapsed = seconds;
}

s32 BlankSound::GetPlayedSamples(bool total) {
  f64 samples = static_cast<f64>(elapsed) * sampleRate;
  if (!total && loop) {
    // The loop length is cut to whole samples, and a loop shorter than one sample is left
    // unwrapped, since fmod by 0 gives no number. With 0.5 s at 48000 Hz the span is 24000, so
    // 1.25 s elapsed (60000 samples) gives 12000.
    const auto span = static_cast<s64>(static_cast<f64>(duration) * sampleRate);
    if (span != 0) samples = std::fmod(samples, static_cast<f64>(span));
  }
  return static_cast<s32>(samples);
}

void BlankSound::FrameUpdate(EngineBase* engine) {
  AudibleSound::FrameUpdate(engine);
  if (!running) return;
  elapsed += engine ? engine->GetFrameTimeStep() : 0.0f;
  if (!loop && elapsed >= duration) {
    elapsed = duration;
    running = 0;
  }
}

// ---- The emulated sound.

u32 EmulatedSound::Init(EngineBase* engine, u32 parameter) {
  // Exempt: the polyphony counter is not asked.
  if (!polyphonyExempt && engine)
    if (PolyphonyCounter* polyphony = engine->GetPolyphony();
        polyphony && !polyphony->Add(channels, static_cast<s32>(parameter), engine->GetTable(512)))
      return 0;
  return 1;
}

void EmulatedSound::TakeOver(SoundObject* object) {
  if (!object) return;
  wave = object->GetWaveData();
  totalSamples = static_cast<u32>(object->GetPlayedSamples(true));
  position = static_cast<u32>(object->GetPlayedSamples(false));
  startTime = object->startTime;
  if (wave) {
    sampleRate = wave->sampleRate;
    channels = wave->channels;
  }
}

void EmulatedSound::TakeOverPosition(SoundObject* object) {
  if (!object) return;
  loop = object->loop;
  SeekSamples(object->GetPlayedSamples(false));
}

void EmulatedSound::Stop() {
  if (!running) return;
  running = 0;
  SoundObject::Stop();
}

void EmulatedSound::SeekSeconds(f32 seconds) {
  if (wave) SeekSamples(static_cast<s32>(static_cast<f32>(wave->sampleRate) * seconds));
}

void EmulatedSound::SeekSamples(s32 n) {
  if (!wave || n < 0 || static_cast<u32>(n) >= wave->mu32_SampleCount) return;
  // A backward seek wraps the unsigned difference, and the addition wraps it back: at position 800
  // with a total of 1000, a seek to 300 leaves a total of 500.
  totalSamples += static_cast<u32>(n) - position;
  position = static_cast<u32>(n);
}

void EmulatedSound::FrameUpdate(EngineBase* engine) {
  if (running != 1) return;
  // Taken over from a voice that played no wave (a silence of its segment lists): there is no
  // time to keep, and a sound that never ends would hold its instance for ever.
  if (!wave) {
    running = 0;
    return;
  }
  const f32 frameTime = engine ? engine->GetFrameTimeStep() : 0.0f;
  const auto step = static_cast<u32>(GetPitch() * frameTime * static_cast<f32>(wave->sampleRate));
  position += step;
  totalSamples += step;
  const u32 count = wave->mu32_SampleCount;
  if (position <= count) return;
  if (!loop && !segmented) {
    running = 0;
    return;
  }
  // The overshoot carries into the next pass: in a wave of 1000 samples, 950 plus a step of 100
  // goes on at 50. The count is that of the finished wave, read before wave moves to the next
  // segment.
  position -= count;
  if (segmented) {
    SoundData* next = NextSegmentWave();
    wave = next ? next->data : nullptr;
    if (!wave) running = 0;
  }
}

}  // namespace SLib
