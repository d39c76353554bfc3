// A sound object for the sound types' tests: it plays until the test ends it and answers what
// the test sets.
#pragma once

#include "slib/objects/soundobject.h"

namespace soundtest {

class StubSound : public SLib::SoundObject {
 public:
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return played; }
  SLib::WaveData* GetWaveData() override { return wave; }
  u32 GetActivity() override { return activity; }
  void Pause(u32) override {}
  void Resume() override {}
  u32 Init(SLib::EngineBase*, u32) override { return 1; }
  // The sound ends: nothing plays or waits any more.
  void End() {
    activity = 0;
    request = kRequestNone;
    startTime = 0.0f;
    pauseMask = 0;
  }

  SLib::WaveData* wave = nullptr;
  s32 played = -1;
  u32 activity = 1;
};

}  // namespace soundtest
