// The renderer on the recording stand-in as tests start and end it: the device test begun,
// the renderer's seams cleared, a windowed 640 x 480 device, the renderer and its display
// surface on a dummy window; and the plain view most tests draw.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace rx3test {

// False at the first step that fails. The device carries the multisample count given.
inline bool StartRenderer(void* window, u32 multisampleCount = 0) {
  grdtest::BeginDeviceTest();
  RX3_GetRendererSeams() = {};
  const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, multisampleCount, 0, GRD_DeviceSettings::kWindowed,
                                       reinterpret_cast<void*>(0x5150)};
  return GRD_Create(settings) == 1 && RX3_CreateRenderer() && RX3_CreateDisplaySurface(window, 0, 0) == 1;
}

// A 640 x 480 perspective view with a field of view of 1 radian and the identity main
// camera, as tests hand it to RX3_Renderer::AddView.
inline RenderViewRecord PlainView() {
  RenderViewRecord v{};
  v.viewport.width = 640;
  v.viewport.height = 480;
  v.viewport.SetScreen(0, 0, 640, 480);
  v.viewport.camera.InitPerspective();
  v.viewport.camera.SetFieldOfView(1.0f);
  v.viewport.SizeView();
  v.mainCameraMatrix.SetIdentity();
  return v;
}

// Adds "core/utils.fx" to a test's effect database with the techniques and defines the
// lighting code looks up in it.
inline GRD_EffectEntry* AppendUtilsEffect(GRD_EffectDatabase* database) {
  GRD_EffectEntry* utils = GRD_AppendEffect(database, "core/utils.fx");
  for (const char* name : {"tech_Copy", "tech_MulConst", "tech_FillConst", "tech_QuadStencil", "tech_GeomStencil",
                           "tech_LinearizeZBuffer"})
    GRD_AppendTechnique(utils, name, "VS", "PS");
  for (const char* name : {"USE_MRT1", "TEST_ENVLIGHT_INTENSITY", "EXCLUDE_LIGHTMAPPED_OBJECTS"})
    GRD_AppendEffectDefine(utils, name, 0);
  return utils;
}

// The renderer as the engine makes it (RX3_Renderer::Create, seams cleared) on the device the
// test made; false when it failed.
inline bool CreateEngineRenderer(void* window) {
  RX3_GetRendererSeams() = {};
  return RX3_Renderer::Create(window, 0, 0) == 1;
}

// One frame of the plain view, waited for: the pipeline has its main collector and the
// renderer the view's matrices.
inline void RunPlainFrame(RX3_Renderer& renderer) {
  renderer.AddView(PlainView());
  renderer.RunFrame(0, 0);
  renderer.WaitRenderThread();
}

// Pushes a context with the back buffer's colour and depth as its targets and applies it.
inline void BindBackBuffer(RX3_Renderer& renderer) {
  renderer.PushContext()->SetColorTarget(0, renderer.GetBackBufferColor(), 0, 0);
  renderer.GetCurrentContext()->SetDepthTarget(renderer.GetBackBufferDepth());
  renderer.ApplyContext();
}

// The lines of the stand-in's call log that read exactly the text given.
inline u32 LoggedLineCount(const std::string& text) {
  const std::vector<std::string> log = pd3d9::control::CallLogText();
  return static_cast<u32>(std::count(log.begin(), log.end(), text));
}

inline void StopRenderer() {
  RX3_DestroyRenderer();
  grdtest::EndDeviceTest();
}

}  // namespace rx3test
