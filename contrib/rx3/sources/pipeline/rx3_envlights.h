// Environment lights: lights that light the scene with a cube map of their surroundings.
// Each view the deferred pipeline lists the view's environment lights (at most 10) and
// captures those whose cube in the renderer's environment cache is missing, stale or dirty:
// the whole view pipeline draws six times from the light's capture point into a 128-pixel
// cube, the cube is pre-filtered into four blurred levels and copied with the light's colour
// into the cache entry, seams blended. The lighting pass then draws each listed light as a
// box, a sphere or the full screen sampling its cube. The operations are the pipeline's
// (RX3_DeferredPipeline::UpdateEnvLights and the Draw...EnvLight steps, in
// lighting/rx3_envlights.cpp); this header holds the per-view state they keep.
//
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "engine/base/math/matrix.h"

class RX3_Light;
class RX3_Texture;

// The view matrix of cube face 0..5 (Direct3D face order) at the capture point: face 0
// looks along +x (right -z, up +y), 1 along -x (right +z), 2 along +y (right +x, up -z),
// 3 along -y (right +x, up +z), 4 along +z (right +x, up +y), 5 along -z (right -x, up
// +y). Its columns are the face's right, up and forward axes; its translation is -p in them.
mth::Matrix44 EnvCubeFaceView(u32 face, const mth::Vector3& capturePoint);

struct RX3_EnvLightState {
  static constexpr u32 kMaxLights = 10;
  static constexpr u32 kCaptureLevels = 5;  // 128, 64, 32, 16, 8 pixels
  static constexpr u32 kCaptureSize = 128;
  static constexpr u32 kFilterLevels = 4;   // levels 1..4 are filtered from the one above
  static constexpr u32 kCaptureFormat = 15;  // A2R10G10B10
  static constexpr u32 kCaptureFlags = 0x100000;
  static constexpr u32 kDepthFormat = 8;  // D24S8
  static constexpr f32 kCaptureFov = 1.5707964f;

  // The view's lists.
  RX3_Light* lights[kMaxLights] = {};
  u32 count = 0;
  RX3_Light* refresh[kMaxLights] = {};
  u32 refreshCount = 0;
  // The environment switch: off during a capture (the capture is lit without environment
  // lights).
  bool enabled = true;

  // The capture in progress.
  RX3_Light* light = nullptr;
  RX3_Texture* targets[kCaptureLevels] = {};
  RX3_Texture* depth = nullptr;
  mth::Vector3 capturePoint = {0.0f, 0.0f, 0.0f};
  mth::Matrix44 projection = {};
  u32 ambient = 0;  // e9, the capture's ambient colour
  // What a capture changes and gives back.
  f32 savedFar = 0.0f;
  u32 savedAmbient = 0;
  bool savedNoViews = false;
  RX3_Texture* savedSceneDepth = nullptr;
  RX3_Texture* savedPostDepth = nullptr;

  // The state the last face view was drawn in, for inspection.
  struct FaceRecord {
    u32 renderFlags;
    u32 visibilityFlags;
    u32 ambient;
    f32 farLimit;
    bool mirrored;
    bool poolCapturing;
    s32 screenWidth, screenHeight;
    mth::Matrix44 view, projection;
  };
  FaceRecord lastFace = {};
  // Captures and face views drawn since the pipeline was made.
  u32 captures = 0;
  u32 faceViews = 0;
};
