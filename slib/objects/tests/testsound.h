// A sound data kind and a sound object kind for the tests: the object reports what the
// engine asked of it and answers what the test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "slib/core/host.h"
#include "slib/core/instancetable.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/objects/soundobject.h"

namespace slibtest {

class TestData final : public SLib::SoundData {
 public:
  explicit TestData(u16 dataKind = 3) : SoundData(dataKind) {}
  ~TestData() override { data = nullptr; }  // the tests' waves are their own
  void Unload() override {}
  s32 GetPriority() override { return dataPriority; }
  SLib::WaveData* GetFirstWave() override { return data; }

  s32 dataPriority = 0;
  u32 initResult = 1;
};

class TestSound final : public SLib::SoundObject, public SLib::PolyphonyVoice {
 public:
  static inline u32 s_Made = 0;
  static inline u32 s_Deleted = 0;
  // The link kind each deleted object had.
  static inline std::vector<s32> s_DeletedLinks;

  TestSound() { ++s_Made; }
  ~TestSound() override {
    ++s_Deleted;
    s_DeletedLinks.push_back(parentKind);
  }

  void SeekSeconds(f32 seconds) override { sought = seconds; }
  s32 GetPlayedSamples(bool) override { return played; }
  SLib::WaveData* GetWaveData() override { return data ? data->data : nullptr; }
  u32 IsDrained() override { return drained.load(); }
  u32 GetActivity() override { return activity; }
  void Pause(u32 mask) override { pausedWith = mask; }
  void Resume() override { ++resumes; }
  u32 Init(SLib::EngineBase*, u32 parameter) override {
    priority = static_cast<u16>(parameter);
    const auto* testData = dynamic_cast<const TestData*>(data);
    return testData ? testData->initResult : 1;
  }
  u32 ChannelsInUse() const override { return channelsInUse; }
  f32 StartedAt() const override { return startedAt; }
  void StealVoice() override { Stop(); }

  s32 played = -1;
  f32 sought = -1.0f;  // the last seek
  std::atomic<u32> drained{1};
  u32 activity = 1;
  u32 pausedWith = 0;
  u32 resumes = 0;
  u32 channelsInUse = 0;
  f32 startedAt = 0.0f;
};

inline SLib::SoundObject* MakeTestSound(SLib::SoundData*) { return new TestSound(); }

// A started engine over the dummy device, every kind made as the test kind.
class SoundObjects : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SLib::ClearFlags();
    for (u32 kind = 3; kind <= 13; ++kind) SLib::SetSoundObjectClass(kind, &MakeTestSound);
    engine = SLib::CreateEngine(6);
    ASSERT_NE(nullptr, engine);
    ASSERT_EQ(1u, engine->IsStarted());
  }
  void TearDown() override {
    SLib::DestroyEngine();
    for (u32 kind = 3; kind <= 13; ++kind) SLib::SetSoundObjectClass(kind, nullptr);
    SLib::SetHost({});
    SLib::ClearTableSortRequest();
  }
  TestSound* Create(TestData& data, u32 flags = 0, u32 priority = 128, void* owner = nullptr) {
    return static_cast<TestSound*>(engine->CreateInstance(&data, flags, priority, nullptr, nullptr, owner));
  }

  SLib::Engine* engine = nullptr;
};

// Game objects are opaque to the sound engine: any distinct addresses stand for them.
inline GameObject* FakeObject(u32 index) {
  alignas(16) static char objects[8][16];
  return reinterpret_cast<GameObject*>(objects[index]);
}

}  // namespace slibtest
