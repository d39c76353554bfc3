#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/xaudio2/xaudio2.h"
#include "platform/xaudio2/xaudio2control.h"

namespace {

using namespace pxaudio2;

TEST(XAudio2StandIn, FindsTheDummyDeviceUnlessDiscoveryIsMadeToFail) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);  // the same device on every machine
  IXAudio2* xaudio2 = nullptr;
  ASSERT_EQ(S_OK, XAudio2Create(&xaudio2, 0, XAUDIO2_DEFAULT_PROCESSOR));
  ASSERT_NE(nullptr, xaudio2);
  UINT32 count = 99;
  ASSERT_EQ(S_OK, xaudio2->GetDeviceCount(&count));
  EXPECT_EQ(1u, count);  // the dummy driver's device opens headless
  control::SetDeviceDiscoveryFails(true);
  ASSERT_EQ(S_OK, xaudio2->GetDeviceCount(&count));
  EXPECT_EQ(0u, count);
  control::SetDeviceDiscoveryFails(false);
  EXPECT_EQ(XAUDIO2_E_INVALID_CALL, xaudio2->GetDeviceCount(nullptr));
  EXPECT_EQ(0u, xaudio2->Release());
  EXPECT_EQ(XAUDIO2_E_INVALID_CALL, XAudio2Create(nullptr));
}

}  // namespace
