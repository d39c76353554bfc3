/*
 * Tests the overlay that draws a fading trail of spots for touch pad contacts. A fake input
 * service supplies samples and a fake clock supplies the time, so each frame has an exact age to
 * work with. Update reads the samples, ages them and drops the expired ones, and the draw hook
 * turns those left into quads. The last tests look at the spot image, first in memory and then as
 * a texture on a real device object.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/app/engineoptions.h"
#include "engine/app/services/pointertrail.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texture.h"
#include "engine/io/services.h"

namespace {

f64 g_TrailNow = 0.0;
f64 TrailTestClock() { return g_TrailNow; }

// An input service with one touch contact (id 4) whose queued samples are read once.
class TouchInput final : public io::Implementation {
 public:
  s32 GetFirstTouchId(u32) override { return 4; }
  s32 GetSecondTouchId(u32) override { return -1; }
  // Copies the whole queue and merely records the capacity, so a test must not queue more than the
  // 32 samples the overlay asks for. Clearing the queue makes each sample arrive once.
  u32 ReadTouchSamples(s32 contact, void* out, u32 capacity) override {
    contacts.push_back(contact);
    capacities.push_back(capacity);
    const u32 n = static_cast<u32>(queued.size());
    auto* samples = static_cast<PointerTrailOverlay::TouchSample*>(out);
    for (u32 i = 0; i < n; ++i) samples[i] = queued[i];
    queued.clear();
    return n;
  }
  std::vector<PointerTrailOverlay::TouchSample> queued;
  std::vector<s32> contacts;
  std::vector<u32> capacities;
};

class PointerTrail : public ::testing::Test {
 protected:
  // The option, the clock and the input are shared by all overlays. TearDown puts the option back
  // and withdraws the other two before m_Input is destroyed.
  void SetUp() override {
    m_Option = ShowTouchPadInputs;
    ShowTouchPadInputs = 1;
    g_TrailNow = 100.0;
    PointerTrailOverlay::SetClock(&TrailTestClock);
    PointerTrailOverlay::SetInput(&m_Input);
  }
  void TearDown() override {
    PointerTrailOverlay::SetInput(nullptr);
    PointerTrailOverlay::SetClock(nullptr);
    ShowTouchPadInputs = m_Option;
  }
  // One frame: the update hook, then the draw hook.
  void Frame(PointerTrailOverlay& overlay, f64 now) {
    g_TrailNow = now;
    PointerTrailOverlay::Update(&overlay);
    PointerTrailOverlay::Draw(&overlay, 0);
  }

  TouchInput m_Input;
  u32 m_Option = 0;
};

// With the option off the input is not even read, so the contact list stays empty as well as the
// trail.
TEST_F(PointerTrail, OptionOffDrawsNothing) {
  ShowTouchPadInputs = 0;
  PointerTrailOverlay overlay;
  m_Input.queued = {{0.2f, 0.3f}};
  Frame(overlay, 100.0);
  EXPECT_EQ(0u, overlay.SampleCount());
  EXPECT_EQ(0u, overlay.QuadCount());
  EXPECT_TRUE(m_Input.contacts.empty());
}

// Across, a position outside the screen keeps its fraction: -0.3 becomes 0.7 and 1.25 becomes
// 0.25. Down, it jumps to the opposite edge: 1.2 becomes 0 and -0.1 becomes 1.
TEST_F(PointerTrail, SamplesWrapIntoTheScreen) {
  PointerTrailOverlay overlay;
  EXPECT_EQ(0.5f, overlay.LastX());
  m_Input.queued = {{-0.3f, 0.5f}, {0.4f, 1.2f}, {1.25f, -0.1f}};
  Frame(overlay, 100.0);
  // The second touch id of -1 means no contact, so only contact 4 is read.
  EXPECT_EQ((std::vector<s32>{4}), m_Input.contacts);
  EXPECT_EQ(32u, m_Input.capacities[0]);
  ASSERT_EQ(3u, overlay.SampleCount());
  EXPECT_NEAR(0.7f, overlay.SampleAt(0).x, 1e-6f);
  EXPECT_EQ(0.0f, overlay.SampleAt(1).y);
  EXPECT_NEAR(0.25f, overlay.SampleAt(2).x, 1e-6f);
  EXPECT_EQ(1.0f, overlay.SampleAt(2).y);
  EXPECT_EQ(1.25f, overlay.LastX());  // the last position as read

  ASSERT_EQ(3u, overlay.QuadCount());
  // The spot is 0.1 high, and an aspect of 2 halves its width to 0.05 so that it looks round. Each
  // quad is centred on its sample, so one at the top edge reaches from -0.05 to 0.05.
  overlay.DrawQuads(2.0f);
  const PointerTrailOverlay::Quad& quad = overlay.QuadAt(0);
  EXPECT_NEAR(0.05f, quad.width, 1e-6f);  // the spot size over the aspect
  EXPECT_NEAR(0.1f, quad.height, 1e-6f);
  EXPECT_NEAR(0.7f, quad.left + quad.width / 2, 1e-6f);
  EXPECT_NEAR(0.5f, quad.top + quad.height / 2, 1e-6f);
  EXPECT_EQ(1.0f, quad.alpha);
  EXPECT_NEAR(0.0f, overlay.QuadAt(1).top + overlay.QuadAt(1).height / 2, 1e-6f);
  EXPECT_FALSE(overlay.LastDrawBlended());
  overlay.SetFlags(PointerTrailOverlay::kFlagBlend);
  overlay.DrawQuads(2.0f);
  EXPECT_TRUE(overlay.LastDrawBlended());
}

// Fade is 1 - age / 1.5: an age of 0.75 s gives 0.5, 1.125 s gives 0.25, and at 1.5 s the sample
// is removed. The update steps of 0, 0, 0.75, 0.375 and 0.375 add up to the 1.5 s total.
TEST_F(PointerTrail, SamplesFadeLinearlyAndGoAfterTheirLifetime) {
  PointerTrailOverlay overlay;
  Frame(overlay, 100.0);  // the first update sets the previous time
  m_Input.queued = {{0.5f, 0.5f}};
  Frame(overlay, 100.0);
  ASSERT_EQ(1u, overlay.SampleCount());
  Frame(overlay, 100.75);
  ASSERT_EQ(1u, overlay.SampleCount());
  EXPECT_NEAR(0.5f, overlay.SampleAt(0).fade, 1e-6f);
  EXPECT_NEAR(0.5f, overlay.QuadAt(0).alpha, 1e-6f);
  Frame(overlay, 101.125);
  EXPECT_NEAR(0.25f, overlay.SampleAt(0).fade, 1e-6f);
  Frame(overlay, 101.5);  // 1.5 s after it was read: gone
  EXPECT_EQ(0u, overlay.SampleCount());
  EXPECT_EQ(0u, overlay.QuadCount());
  EXPECT_NEAR(1.5, PointerTrailOverlay::TotalUpdateTime(), 1e-9);
}

TEST_F(PointerTrail, SpotTextureAndDrawPacket) {
  PointerTrailOverlay overlay;
  const u8* texels = overlay.SpotTexels();
  // The image is 128 by 128 with four bytes a texel, so the centre starts at byte (64 * 128 + 64)
  // * 4 = 33024. Alpha is the fourth byte.
  const u32 centre = (64 * 128 + 64) * 4;
  EXPECT_EQ(127, texels[centre + 3]);
  EXPECT_EQ(0, texels[3]);                        // a corner
  EXPECT_EQ(0, texels[(128 * 128 - 1) * 4 + 3]);  // the opposite corner
  // The colour is the same at the corner, at the centre and in between; only alpha shapes the
  // spot.
  for (u32 texel : {0u, centre, 5000u * 4}) {
    EXPECT_EQ(0xFF, texels[texel]);
    EXPECT_EQ(0xFF, texels[texel + 1]);
    EXPECT_EQ(0x00, texels[texel + 2]);
  }
  PointerTrailOverlay::Release(&overlay);  // without a device nothing is held
  EXPECT_EQ(nullptr, overlay.Packet().texture);
}

TEST_F(PointerTrail, WithADeviceTheSpotBecomesATextureAndThePacketHoldsStates) {
  // Clears away any device left from before, so that GRD_Create starts afresh.
  GRD_Shutdown();
  const GRD_DeviceSettings settings = {1280, 720, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                       reinterpret_cast<void*>(0x7170)};
  ASSERT_EQ(1, GRD_Create(settings));
  {
    PointerTrailOverlay overlay;
    const GRD_OverlayPacket& packet = overlay.Packet();
    ASSERT_NE(nullptr, packet.texture);
    ASSERT_NE(nullptr, packet.blend);
    ASSERT_NE(nullptr, packet.sampler);
    EXPECT_EQ(2u, packet.blend->GetUseCount());  // the cache's and the packet's
    GRD_TextureLock lock = {};
    ASSERT_TRUE(packet.texture->Lock(&lock));
    // Rows in a locked texture may be padded, so the row offset uses rowPitch and not 128 * 4.
    const u8* centre = static_cast<const u8*>(lock.data) + 64 * lock.rowPitch + 64 * 4;
    EXPECT_EQ(0xFF, centre[0]);
    EXPECT_EQ(0x00, centre[2]);
    EXPECT_EQ(127, centre[3]);
    packet.texture->Unlock(&lock);
    m_Input.queued = {{0.5f, 0.5f}};
    Frame(overlay, 100.0);
    ASSERT_EQ(1u, overlay.QuadCount());
    // The draw hook takes the aspect from the device: 0.1 * 720 / 1280 = 0.05625.
    EXPECT_NEAR(0.1f * 720 / 1280, overlay.QuadAt(0).width, 1e-6f);  // the back buffer's aspect
    // Kept aside because Release drops the packet's pointers. The object outlives that, as the
    // cache still holds the one remaining use.
    GRD_BlendState* blend = packet.blend;
    PointerTrailOverlay::Release(&overlay);
    EXPECT_EQ(1u, blend->GetUseCount());
    EXPECT_EQ(nullptr, overlay.Packet().texture);
  }
  GRD_Shutdown();
}

}  // namespace
