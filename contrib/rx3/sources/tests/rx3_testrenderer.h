// The renderer on the recording stand-in as tests start and end it: the device test begun,
// the renderer's seams cleared, a windowed 640 x 480 device, the renderer and its display
// surface on a dummy window.
#pragma once

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/grd/tests/grd_testdevice.h"

namespace rx3test {

// False at the first step that fails. The device carries the multisample count given.
inline bool StartRenderer(void* window, u32 multisampleCount = 0) {
  grdtest::BeginDeviceTest();
  RX3_GetRendererSeams() = {};
  const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, multisampleCount, 0, GRD_DeviceSettings::kWindowed,
                                       reinterpret_cast<void*>(0x5150)};
  return GRD_Create(settings) == 1 && RX3_CreateRenderer() && RX3_CreateDisplaySurface(window, 0, 0) == 1;
}

inline void StopRenderer() {
  RX3_DestroyRenderer();
  grdtest::EndDeviceTest();
}

}  // namespace rx3test
