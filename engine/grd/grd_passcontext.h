// The per-pass record the renderer fills and the draw executor reads while it draws the
// render elements of one pass: the pass's mask and flags, the pass-mask test of the packets'
// records, the pass matrices, the depth-stencil states chosen by the elements' render flags,
// define words, the pass textures and the table of target sets the packets' records bind.
// Threads: the thread that draws the frames.
#pragma once

#include "engine/base/math/matrix.h"
#include "engine/grd/grd_state.h"

class GRD_Texture;

struct GRD_PassContext {
  // Pass flags.
  static constexpr u32 kMirrored = 0x1;
  static constexpr u32 kForwardLights = 0x2;
  static constexpr u32 kShadowSecondScale = 0x4;
  static constexpr u32 kShadowDepthBias = 0x20;
  static constexpr u32 kShadowVariance = 0x40;
  static constexpr u32 kQueried = 0x80;  // draw elements inside their occlusion queries
  static constexpr u32 kSkipOccluded = 0x100;
  static constexpr u8 kNoStateBlock = 0xFF;

  u32 passMask = 0;
  u32 passFlags = kShadowDepthBias;
  u32 requireMask = 0;
  u32 rejectMask = 0;
  u8 passKind = 2;
  u8 stateBlockIndex = kNoStateBlock;  // the target set bound last by a StateBlock record
  f32 projectionScale = 0.0f;
  mth::Matrix44 matrixB = {};
  mth::Matrix44 matrixA = {};  // identity
  mth::Matrix44 matrixC = {};
  mth::Matrix44 cameraMatrix = {};  // identity; row 2 the pass vector, row 3 the eye position
  mth::Matrix44 skyMatrix = {};
  mth::Matrix44 matrixD = {};
  f32 shadowVector1[4] = {};
  f32 shadowVector2[4] = {};
  mth::Matrix44 matrixE = {};  // identity
  f32 shadowScaleA = 0.0f;
  f32 shadowScaleB = 0.0f;
  f32 slopeScale = 0.0f;
  f32 shadowValueD = 0.0f;
  f32 blendColour[4] = {};
  // Default, with render flag depthA, with depthB, with both; null: none.
  GRD_DepthStencilState* depthStates[4] = {};
  f32 time = 0.0f;
  u32 vertexOr[2] = {};
  u32 vertexAnd[2] = {~0u, ~0u};
  u32 pixelOr[2] = {};
  u32 pixelAnd[2] = {~0u, ~0u};
  GRD_Texture* textures[3] = {};
  GRD_TargetSet* stateBlocks = nullptr;  // owned
  u32 stateBlockCount = 0;
  // The fog colour of the pass (red, green, blue, alpha in 0..1), and the target set the
  // pass puts back at its end when it changed the device's targets.
  f32 fogColour[4] = {};
  u8 targetsChanged = 0;
  GRD_TargetSet keptTargets = {};

  GRD_PassContext();
  ~GRD_PassContext() { FreeStateBlocks(); }
  GRD_PassContext(const GRD_PassContext&) = delete;
  GRD_PassContext& operator=(const GRD_PassContext&) = delete;

  // Replaces the table by `count` zeroed target sets; null (and count 0) when memory runs out.
  GRD_TargetSet* AllocStateBlocks(u32 count);
  // Frees the table; harmless twice.
  void FreeStateBlocks();
};
