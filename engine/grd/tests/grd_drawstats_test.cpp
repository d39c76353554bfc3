/*
 * Checks that GRD_ResetDrawStats zeroes both frame counters, once before any drawing and again
 * after a full-screen quad has raised them.
 */
#include <gtest/gtest.h>

#include "engine/grd/grd_device.h"
#include "engine/grd/tests/grd_testdevice.h"

namespace {

TEST(GRDDrawStats, AResetStartsTheFrameCountsAgain) {
  grdtest::BeginDeviceTest();
  GRD_Device* device = grdtest::StartPlainDevice();
  ASSERT_NE(device, nullptr);
  GRD_ResetDrawStats();
  EXPECT_EQ(GRD_GetFrameDrawCallCount(), 0u);
  EXPECT_EQ(GRD_GetFrameDeviceCallCount(), 0u);
  // One quad adds exactly one draw, but more than one device call.
  device->DrawFullScreenQuad();
  EXPECT_EQ(GRD_GetFrameDrawCallCount(), 1u);
  EXPECT_GT(GRD_GetFrameDeviceCallCount(), 1u) << "the quad's constants and its draw";
  GRD_ResetDrawStats();
  EXPECT_EQ(GRD_GetFrameDrawCallCount(), 0u);
  EXPECT_EQ(GRD_GetFrameDeviceCallCount(), 0u);
  grdtest::EndDeviceTest();
}

}  // namespace
