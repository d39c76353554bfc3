/*
 * Draws quads over screen rectangles and passes debug text to the device layer's overlay. The
 * rectangle helpers build twelve floats and end in ScreenQuadDraw, which sets the streams, uploads
 * the constants, calls the observer and draws; the full-screen quad follows the same order without
 * the upload. Without a device nothing is drawn, and without an overlay text is dropped.
 */
#include "contrib/rx3/sources/core/rx3_screenquads.h"

#include <cstdarg>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/grd/grd_debugtext.h"
#include "engine/grd/grd_device.h"

namespace {

RX3_ScreenQuadObserver g_ScreenQuadObserver = nullptr;
void* g_ScreenQuadObserverUser = nullptr;

void ScreenQuadObserve() {
  if (g_ScreenQuadObserver) g_ScreenQuadObserver(g_ScreenQuadObserverUser);
}

void ScreenQuadDraw(const f32 constants[12]) {
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  device->SetQuadStreams();
  device->SetVertexShaderConstants(device->GetQuadConstantRegister(), constants, 3);
  ScreenQuadObserve();
  device->DrawQuad();
}

// ARGB word to the bytes red, green, blue, alpha in memory order.
u32 ScreenQuadTextColour(u32 argb) {
  // 0x80FF4020 becomes 0x802040FF, which a little-endian machine stores as FF 40 20 80.
  const u32 a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return r | (g << 8) | (b << 16) | (a << 24);
}

}  // namespace

void RX3_DrawRectQuad(const RX3_Rect& r) { RX3_DrawScreenRect(r.left, r.top, r.right, r.bottom); }

void RX3_DrawScreenRect(f32 left, f32 top, f32 right, f32 bottom) {
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  const f32 w = right - left, h = bottom - top;
  // The texture rectangle equals the screen rectangle, so a quad samples the part of a texture
  // that it covers: 0.25 to 0.75 across gives scale 0.5 and offset 0.25. Only the position takes
  // the half-pixel shift.
  const f32 constants[12] = {w, h, left, top, w, h, left - device->GetHalfPixelX(), top - device->GetHalfPixelY(),
                             0.5f, 1.0f, 0.0f, 0.0f};
  ScreenQuadDraw(constants);
}

void RX3_DrawTexturedRect(f32 left, f32 top, f32 right, f32 bottom, f32 s0, f32 t0, f32 s1, f32 t1, f32 depth) {
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  const f32 constants[12] = {s1 - s0,
                             t1 - t0,
                             s0,
                             t0,
                             right - left,
                             bottom - top,
                             left - device->GetHalfPixelX(),
                             top - device->GetHalfPixelY(),
                             depth,
                             1.0f,
                             0.0f,
                             0.0f};
  ScreenQuadDraw(constants);
}

void RX3_DrawFullScreenQuad() {
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  device->SetQuadStreams();
  ScreenQuadObserve();
  device->DrawFullScreenQuad();
}

void RX3_SetScreenQuadObserver(RX3_ScreenQuadObserver observer, void* user) {
  g_ScreenQuadObserver = observer;
  g_ScreenQuadObserverUser = user;
}

void RX3_Renderer::DebugPrint(f32 x, f32 y, u32 textColour, u32 secondColour, const char* format, ...) {
  GRD_DebugText* overlay = GRD_GetDebugText();
  if (!overlay || !format) return;
  va_list args;
  va_start(args, format);
  overlay->AddTextFormatted(x, y, 0, ScreenQuadTextColour(textColour), ScreenQuadTextColour(secondColour), format,
                            args);
  va_end(args);
}

// Despite its name this returns the overlay's line height, or 0 without an overlay.
f32 RX3_Renderer::DebugTextTime() const {
  const GRD_DebugText* overlay = GRD_GetDebugText();
  return overlay ? overlay->GetLineHeight() : 0.0f;
}
