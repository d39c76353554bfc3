// The two sound objects that play no samples: a blank sound, a silent timer of a duration that
// takes a place in a sequence or playlist (data kind 4), and an emulated sound, which advances
// a play position as a voice would, without a voice (data kind 12), so that a sound whose voice
// was given up keeps its time. Neither counts against the polyphony. Main thread.
#pragma once

#include "keel/core/types.h"
#include "slib/objects/xaudio2voice.h"

namespace SLib {

class BlankSound final : public VoiceSound {
 public:
  static constexpr u32 kSampleRate = 48000;

  BlankSound() : VoiceSound(1) {}

  // The data's duration (a blank data object's; 1 s for other data), 48000 Hz mono.
  u32 Init(EngineBase* engine, u32 parameter) override;
  void Play(s32 looping) override;
  void Stop() override;
  void SeekSeconds(f32 seconds) override;
  void SeekSamples(s32 n) override;
  // The elapsed time in samples; inside the loop when looping and total is false.
  s32 GetPlayedSamples(bool total) override;
  f32 GetDuration() override { return duration; }
  // While running, the frame time passes; a blank that does not loop ends at its duration.
  void FrameUpdate(EngineBase* engine) override;
  WaveData* GetWaveData() override { return nullptr; }
  u32 GetActivity() override { return running ? 1 : 0; }
  void Pause(u32) override {}
  void Resume() override {}

  f32 duration = 1.0f;
  f32 elapsed = 0.0f;
  u32 running = 0;
};

class EmulatedSound final : public VoiceSound {
 public:
  EmulatedSound() : VoiceSound(1) {}

  u32 Init(EngineBase* engine, u32 parameter) override;
  // Takes the object's wave, its position, its total and its start delay.
  void TakeOver(SoundObject* object);
  // Takes the object's looping and seeks to its position.
  void TakeOverPosition(SoundObject* object);
  void Stop() override;
  void SeekSeconds(f32 seconds) override;
  // A position inside the wave moves there; the total moves by as much.
  void SeekSamples(s32 n) override;
  s32 GetPlayedSamples(bool total) override { return static_cast<s32>(total ? totalSamples : position); }
  // Advances by pitch x frame time x the wave's rate; past the wave's end a looping or
  // segmented sound goes on (with the next segment), any other stops. Without a wave it stops.
  void FrameUpdate(EngineBase* engine) override;
  WaveData* GetWaveData() override { return wave; }
  u32 GetActivity() override { return running == 1 ? 1 : 0; }
  void Pause(u32) override {}
  void Resume() override {}

  u32 running = 1;
  u32 position = 0;
  u32 totalSamples = 0;
  WaveData* wave = nullptr;
};

}  // namespace SLib
