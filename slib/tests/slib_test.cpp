#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/xaudio2/xaudio2control.h"
#include "slib/engineinterface.h"
#include "slib/slibengine.h"

namespace {

class SoundEngine : public testing::Test {
 protected:
  void SetUp() override { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void TearDown() override {
    pxaudio2::control::SetDeviceDiscoveryFails(false);
    SLib::DestroyEngine();
  }
};

TEST_F(SoundEngine, StartsReadyWithADevice) {
  SLib::Engine* engine = SLib::CreateEngine(6, 0);
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(engine, SLib::GetEngine());
  EXPECT_EQ(6u, engine->CreationValue());
  EXPECT_TRUE(engine->IsStarted());
  EXPECT_EQ(1u, engine->ReadyFlag());
  char text[SLib::kInitErrorSize] = "junk";
  EXPECT_EQ(1u, engine->GetInitError(text));
  EXPECT_STREQ("", text);
}

TEST_F(SoundEngine, WithoutADeviceKeepsTheStartupErrorText) {
  pxaudio2::control::SetDeviceDiscoveryFails(true);
  SLib::Engine* engine = SLib::CreateEngine(6, 0);
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(0u, engine->ReadyFlag());
  EXPECT_FALSE(engine->IfUsable());
  char text[SLib::kInitErrorSize] = {};
  EXPECT_EQ(1u, engine->GetInitError(text));
  EXPECT_STREQ("[Sound]ERR6017: XAudio2 failed to find audio device !\n", text);
  char small[8];
  engine->GetInitError(small, sizeof(small));
  EXPECT_STREQ("[Sound]", small);  // bounded to the caller's buffer
}

TEST_F(SoundEngine, NoEngineFlagLeavesItUnstarted) {
  SLib::Engine* engine = SLib::CreateEngine(6, 3);  // "/soundnoengine"
  ASSERT_NE(nullptr, engine);
  EXPECT_FALSE(engine->IsStarted());
  EXPECT_EQ(0u, engine->ReadyFlag());
  EXPECT_NE(nullptr, SLib::CreateEngine(6, 2));  // bit 1 alone starts it
  EXPECT_TRUE(SLib::GetEngine()->IsStarted());
  SLib::DestroyEngine();
  EXPECT_EQ(nullptr, SLib::GetEngine());
}

TEST(SoundEngineService, KeepsTheWorldsNotificationKindsOnly) {
  slib::EngineImplementation service;
  EXPECT_EQ(5u, service.GetInterfaceVersion());
  int a = 0, b = 0;
  for (u32 kind : {13u, 19u, 0u}) {
    EXPECT_FALSE(service.Notify(kind, &a, 1)) << kind;
    EXPECT_EQ(nullptr, service.Kept(kind));
  }
  for (u32 kind = 14; kind <= 18; ++kind) EXPECT_TRUE(service.Notify(kind, &a, kind));
  EXPECT_TRUE(service.Notify(16, &b, 7));
  EXPECT_EQ(2u, service.Kept(16)->count);
  EXPECT_EQ(&b, service.Kept(16)->object);
  EXPECT_EQ(7u, service.Kept(16)->value);
  EXPECT_EQ(1u, service.Kept(14)->count);
  EXPECT_EQ(18u, service.Kept(18)->value);
}

TEST(SoundEngineService, PauseEvents) {
  slib::EngineImplementation service;
  const struct {
    u32 event;
    bool paused;
  } steps[] = {{0, true}, {1, false}, {2, true}, {7, true}, {3, false}};
  for (const auto& s : steps) {
    service.NotifyPause(s.event, 0, 0);
    EXPECT_EQ(s.paused, service.IsPaused()) << s.event;
  }
  EXPECT_EQ(3u, service.LastPauseEvent());
}

}  // namespace
