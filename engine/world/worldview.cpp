/*
 * Holds the state of one camera view, loads it from versioned world data and passes it on for
 * rendering. Read brings older layouts up to date by skipping the blocks they carry, adding render
 * flags and converting the field of view. The view's own fieldOfView is the master value: Read and
 * ApplyToCamera clamp it and copy it into the camera.
 */
#include "engine/world/worldview.h"

#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "engine/base/math/streamread.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

// Extra bytes older view versions carry.
constexpr u32 kOldBlockBefore5 = 144;
constexpr u32 kOldBlockVersion5 = 64;
constexpr u32 kVersion1AfterFov = 16;
constexpr u32 kOldBlocksAfterFlags = 2 * 64;
// 208 bytes in all, skipped at the very end of a version 1 view.
constexpr u32 kVersion1Tail = 128 + 64 + 12 + 4;
constexpr u32 kRenderFlagBefore3 = 0x20000;
constexpr u32 kRenderFlagBefore4 = 0x40000;

bool Skip(StreamReader& reader, u32 bytes) { return reader.Stream() && reader.Stream()->Skip(bytes); }

// Reads the float as a 32-bit word so that the reader's byte order applies, then copies the bits;
// out is untouched on failure.
bool ReadFloat(StreamReader& reader, f32* out) {
  u32 word = 0;
  if (reader.ReadU32(&word) != 4) return false;
  std::memcpy(out, &word, 4);
  return true;
}

}  // namespace

// Unlike Clear, this leaves the view enabled and its rectangle empty.
WorldView::WorldView()
    : screenRect{0.0f, 0.0f, 0.0f, 0.0f},
      viewFlags(0),
      renderFlags(0),
      renderMaskLow(kDefaultMaskLow),
      renderMaskHigh(kDefaultMaskHigh),
      enabled(1) {}

// fmax returns its other operand when one is NaN, so the lower bound has to be applied first.
f32 WorldView::ClampFieldOfView(f32 f) { return std::fmin(std::fmax(f, kMinFieldOfView), kMaxFieldOfView); }

// Scales the tangent of the half angle: 1.0 radian into wide screen gives 2 atan(0.546 * 1.778),
// about 1.54.
f32 WorldView::ConvertFieldOfView(f32 f, bool toWideScreen) {
  const f32 ratio = toWideScreen ? 1.7777778f : 0.5625f;
  return ClampFieldOfView(2.0f * std::atan(std::tan(f * 0.5f) * ratio));
}

void WorldView::Clear() {
  camera = RX3_View();
  viewport = RX3_Viewport();
  fieldOfView = camera.GetFieldOfView();
  zoom = 0.0f;
  screenRect[0] = screenRect[1] = 0.0f;
  screenRect[2] = screenRect[3] = 1.0f;
  viewFlags = 0;
  renderFlags = kClearedRenderFlags;
  renderMaskLow = kDefaultMaskLow;
  renderMaskHigh = kDefaultMaskHigh;
  enabled = 0;
}

// The rectangle, enabled and the masks are not in the data, so a successful read leaves them at
// zero, zero and the defaults.
bool WorldView::Read(StreamReader& reader) {
  u32 version = 0;
  if (reader.ReadU32(&version) != 4) return false;
  camera = RX3_View();
  viewport = RX3_Viewport();
  fieldOfView = zoom = 0.0f;
  for (f32& f : screenRect) f = 0.0f;
  viewFlags = renderFlags = enabled = 0;
  renderMaskLow = kDefaultMaskLow;
  renderMaskHigh = kDefaultMaskHigh;

  if (version < 6 && !Skip(reader, version == 5 ? kOldBlockVersion5 : kOldBlockBefore5)) return false;
  mth::Matrix44 matrix;
  if (ReadMatrix44(reader, &matrix, "camMatrix") != sizeof(matrix)) return false;
  bool finite = true;
  for (const auto& row : matrix.m)
    for (f32 v : row) finite = finite && std::isfinite(v);
  // One NaN or infinite element discards the whole matrix, but loading goes on because its bytes
  // are already consumed.
  if (!finite) matrix.SetIdentity();
  camera.SetMatrix(matrix);
  if (!ReadFloat(reader, &zoom) || !ReadFloat(reader, &fieldOfView)) return false;
  // Clamping before the conversion keeps the half angle at 1.4 or less, short of the tangent's
  // pole at pi/2.
  fieldOfView = ClampFieldOfView(fieldOfView);
  if (version == 1 && !Skip(reader, kVersion1AfterFov)) return false;
  if (reader.ReadU32(&viewFlags) != 4 || reader.ReadU32(&renderFlags) != 4) return false;
  // The two tests add up: a version 2 view gains both bits, a version 3 view only 0x40000.
  if (version < 3) renderFlags |= kRenderFlagBefore3;
  if (version < 4) renderFlags |= kRenderFlagBefore4;
  if (version < 6 && !Skip(reader, kOldBlocksAfterFlags)) return false;
  if (version == 1 && !Skip(reader, kVersion1Tail)) return false;
  // Has to wait for viewFlags, which follow the angle in the data and choose the direction of the
  // conversion.
  if (version < 7) fieldOfView = ConvertFieldOfView(fieldOfView, (viewFlags & kFlagWideScreen) != 0);
  camera.SetFieldOfView(fieldOfView);
  return true;
}

void WorldView::ApplyToCamera(RenderViewRecord& record) {
  // fieldOfView is public and may have changed since it was last clamped.
  fieldOfView = ClampFieldOfView(fieldOfView);
  camera.SetPerspective(!(viewFlags & kFlagOrthographic));
  camera.SetFieldOfView(fieldOfView);
  record.renderFlags = renderFlags;
  viewport.maskLow = renderMaskLow;
  viewport.maskHigh = renderMaskHigh;
  // Comes last so that the record receives the projection and field of view set above.
  record.viewport.camera = camera;
}
