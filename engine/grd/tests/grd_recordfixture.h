// A device over the recording stand-in for the tests of draw packets, render elements and
// geometry bindings, with read-outs of the constant registers the records upload.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_linkpool.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

// SetUp does not call StartDevice, so a test that creates device buffers must call it first. VReg
// and PReg read from the current D3D device and need one as well.
class GRDRecordTest : public ::testing::Test {
 public:
  static GRD_DrawPacket::Request Plain(u32 dataBytes = 64) { return {2, 2, 2, 1, 1, 0, nullptr, dataBytes}; }
  // In order: 2 instances, 3 packet groups, 4 packets, 8 vertex constants, 2 streams and 2
  // textures, without a light list.
  static GRD_RenderElement::Request Element(bool small = false, bool large = false) {
    return {2, 3, 4, 8, 2, 2, false, small, large};
  }

 protected:
  using Reg = std::array<float, 4>;

  void SetUp() override {
    grdtest::BeginDeviceTest();
  }
  void TearDown() override {
    grdtest::EndDeviceTest();
  }
  GRD_Device* StartDevice() { return grdtest::StartPlainDevice(); }
  static Reg VReg(u32 reg) { return pd3d9::control::VertexConstantOf(GRD_GetD3DDevice(), reg); }
  static Reg PReg(u32 reg) { return pd3d9::control::PixelConstantOf(GRD_GetD3DDevice(), reg); }
  // Reading also empties the log, so the next call returns just what was logged in between. Tests
  // use it to discard setup calls too.
  static std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls = pd3d9::control::CallLogText();
    pd3d9::control::ClearCallLog();
    return calls;
  }
};
