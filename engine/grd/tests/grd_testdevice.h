// The graphics layer over the recording stand-in as tests start and end it: no device, the
// stand-in's controls reset, and platform hooks whose sleep returns at once (a reset does
// not wait); and a windowed 640 x 480 device on the stand-in's plain adapter.
#pragma once

#include "engine/grd/grd_device.h"
#include "platform/d3d9/d3d9control.h"

namespace grdtest {

inline void BeginDeviceTest() {
  GRD_Shutdown();
  pd3d9::control::ResetControls();
  const GRD_PlatformHooks hooks = {[](u32) {}, nullptr, nullptr};
  GRD_SetPlatformHooks(&hooks);
}

inline void EndDeviceTest() {
  GRD_Shutdown();
  pd3d9::control::ResetControls();
  GRD_SetPlatformHooks(nullptr);
}

// Creates the device on the plain adapter; null when creation fails.
inline GRD_Device* CreatePlainDevice() {
  pd3d9::control::SetAdapterProfile(pd3d9::control::MakeAdapterProfile(pd3d9::control::BuiltInAdapter::Plain));
  const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                       reinterpret_cast<void*>(0x5150)};
  return GRD_Create(settings) == 1 ? GRD_GetDevice() : nullptr;
}

// As CreatePlainDevice, with the call log emptied of the creation's calls.
inline GRD_Device* StartPlainDevice() {
  GRD_Device* device = CreatePlainDevice();
  if (device) pd3d9::control::ClearCallLog();
  return device;
}

}  // namespace grdtest
