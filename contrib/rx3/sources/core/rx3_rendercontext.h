// A render context: what a pass draws into (colour targets 0-3, a depth target, an explicit
// viewport, a scissor rectangle, the view slot), up to four clip planes and, optionally,
// the view, projection and world matrices it draws with. The renderer keeps a stack of
// them (RX3_Renderer::PushContext ... PopContext); applying the top one sends its target
// set and clip planes to the device and makes its matrices the renderer's current ones.
//
// Threads: contexts belong to the thread that draws the frame, under the renderer lock.
#pragma once

#include "engine/base/math/matrix.h"
#include "engine/grd/grd_state.h"

class RX3_Texture;

struct RX3_RenderContext {
  static constexpr u16 kViewProjectionSet = 0x1;
  static constexpr u16 kWorldSet = 0x2;
  static constexpr u16 kFresh = 0x4;
  static constexpr u16 kApplied = 0x8;  // sent to the device since the last change
  static constexpr u32 kMaxClipPlanes = 4;

  RX3_Texture* colorTargets[4];
  RX3_Texture* depthTarget;
  u8 clipPlaneCount;
  u16 flags;
  mth::Matrix44 view;
  mth::Matrix44 projection;
  mth::Matrix44 world;
  f32 clipPlanes[kMaxClipPlanes][4];
  GRD_TargetSet targetSet;
  u32 options = 0;  // non-zero: materials send their context bit in place of a lighting value

  // An empty target set, flags kFresh, no clip planes, no targets.
  void Reset();
  // Stores the texture and puts its device texture (none for null) into the target set.
  void SetColorTarget(u32 slot, RX3_Texture* texture, u32 level, u32 face);
  // Stores it and puts its device texture (or none) into the set, with its aspect.
  void SetDepthTarget(RX3_Texture* texture);
  void SetViewProjection(const mth::Matrix44& viewMatrix, const mth::Matrix44& projectionMatrix);
  void SetWorldMatrix(const mth::Matrix44& matrix);
  void SetViewport(u32 x, u32 y, u32 width, u32 height, f32 minZ, f32 maxZ);
  // Scissor testing on, over {left, top, right - left, bottom - top}, while applied.
  void SetScissorRect(u32 left, u32 top, u32 right, u32 bottom);
  // View slot byte = count << 4 | (index & 15).
  void SetViewSlot(u32 index, u32 count);
  // Appends a plane (a, b, c, d); false when four are set.
  bool AddClipPlane(const f32 plane[4]);
  void ClearClipPlanes() { clipPlaneCount = 0; }
  void Copy(const RX3_RenderContext& other) { *this = other; }
  bool IsApplied() const { return (flags & kApplied) != 0; }
};
