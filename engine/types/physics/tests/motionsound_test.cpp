// The motion sounds over the sound engine: a sound the loading service loads with the sound
// loader and its load argument is the one the body group's default sound calls find, create
// and play; once the sound engine releases it they find nothing.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/types/physics/body.h"
#include "keel/memory/ref32.h"
#include "slib/objects/tests/testsound.h"
#include "slib/services/ai.h"
#include "tools/pack/soundwriter.h"

namespace {

// Runs each request's loader at once, as a flush does, and counts one use of what it made.
class MotionSoundLoading final : public UseCountingPreloader<> {
 public:
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 argument, u32) override {
    requests.emplace_back(key, loader, argument);
    loa::RequestSlot slot{key, argument, output, loader};
    void* object = loader ? loader(&slot) : nullptr;
    if (object) uses[object] = 1;
    if (output) *output = Keel::ToRef32(object);
    return 0;
  }
  std::vector<std::tuple<u32, loa::Loader, u32>> requests;
};

class MotionSoundLoader : public slibtest::SoundObjects {
 protected:
  static constexpr u32 kImpactKey = 0x17F;

  void SetUp() override {
    SoundObjects::SetUp();
    slib::ai_Implementation::s_ClassRecord.Register(&service, "slib::ai");
    big::SetInterface(&files);
    loa::SetInterface(&loading);
    pack::SoundDescriptorDesc descriptor;
    files.files[kImpactKey] = pack::WriteSoundDescriptor(descriptor);
  }
  void TearDown() override {
    SoundObjects::TearDown();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    slib::ai_Implementation::s_ClassRecord.Unregister();
  }
  // What a physics object does with a motion sound's key and value.
  u32 RequestMotionSound(u32 key, u32 value) {
    u32 handle = 0;
    loading.Request(key, &handle, &SLib::LoadSoundResource, value, 1);
    return handle;
  }

  slib::ai_Implementation service;
  FakeBigFiles files;
  MotionSoundLoading loading;
};

TEST_F(MotionSoundLoader, LoadedSoundIsFoundAndPlayedByTheGroupUntilReleased) {
  physics::MotionSoundCalls& calls = physics::GetMotionSoundCalls();
  EXPECT_EQ(-1, calls.FindSound(kImpactKey));

  const u32 reference = RequestMotionSound(kImpactKey, 3);
  ASSERT_EQ(1u, loading.requests.size());
  EXPECT_EQ(3u, std::get<2>(loading.requests[0]));
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(reference));
  ASSERT_NE(nullptr, data);

  EXPECT_EQ(static_cast<s32>(kImpactKey), calls.FindSound(kImpactKey));
  const u32 instance = calls.CreateInstance(kImpactKey, (kImpactKey & ~0x7Cu) | 0x3u, slibtest::FakeObject(0));
  ASSERT_NE(0u, instance);
  EXPECT_EQ(data, SLib::InstanceFromHandle(instance)->data);
  calls.Stop(instance);

  // The sound engine's release drops it: the group's calls find and make nothing.
  engine->ReleaseResource(data);
  EXPECT_EQ(-1, calls.FindSound(kImpactKey));
  EXPECT_EQ(0u, calls.CreateInstance(kImpactKey, 0x3, nullptr));
}

TEST_F(MotionSoundLoader, ValuesOutsideTheLoaderKindsLoadNothing) {
  // 0 stands for no sound; 4 and 12 are no sound kinds the loader makes.
  for (u32 value : {0u, 4u, 12u, 14u}) {
    EXPECT_EQ(0u, RequestMotionSound(kImpactKey, value)) << value;
    EXPECT_EQ(-1, physics::GetMotionSoundCalls().FindSound(kImpactKey)) << value;
  }
  // A key without a file loads nothing either.
  EXPECT_EQ(0u, RequestMotionSound(kImpactKey + 1, 3));
}

}  // namespace
