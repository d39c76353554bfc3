// The recording stand-in as the renderer benchmarks run on it: the call log off (it would
// grow with every timed call), platform hooks whose sleep returns at once, a windowed
// 640 x 480 device and the renderer with its display surface on a dummy window, each made
// once and kept for the rest of the run.
#pragma once

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/grd/grd_device.h"
#include "platform/d3d9/d3d9control.h"

namespace rx3bench {

inline void StartDevice() {
  pd3d9::control::SetCallLogEnabled(false);
  static const GRD_PlatformHooks hooks = {[](u32) {}, nullptr, nullptr};
  GRD_SetPlatformHooks(&hooks);
  if (!GRD_GetDevice()) {
    const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    GRD_Create(settings);
  }
}

// The device, then the renderer with its pipeline; answers the renderer.
inline RX3_Renderer* StartRenderer() {
  StartDevice();
  static int window = 0;
  if (!RX3_Renderer::Get() || !RX3_Renderer::Get()->GetPipeline()) {
    RX3_CreateRenderer();
    RX3_CreateDisplaySurface(&window, 0, 0);
  }
  return RX3_Renderer::Get();
}

}  // namespace rx3bench
