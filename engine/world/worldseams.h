// Small seams through which the object model reaches subsystems that sit above it:
// the sound engine's object notifications, the renderer's lock and the rotation-angle
// factor of event tracks. Each is a plain function pointer, null until the owning
// subsystem installs it at start-up; null means the least behaviour noted beside it.
#pragma once

#include "keel/core/types.h"

class CameraOrientEffect;
class GameObject;
class RX3_View;

namespace world {

// Object notification kinds sent to the sound engine on effective apply changes.
constexpr u32 kSoundApplyOff = 15;
constexpr u32 kSoundApplyOn = 16;
constexpr u32 kSoundSuspended = 17;
constexpr u32 kSoundResumed = 18;

struct Seams {
  // The sound engine's object notification (kind, object, 1). Null: nothing is sent.
  void (*soundNotify)(u32 kind, GameObject* object, u32 value) = nullptr;
  // The sound engine's pause notification (event, 0, 0) of a world pause: 0 or 2 when
  // channel 0 or 1 pauses, 1 or 3 when it resumes. Null: nothing is sent.
  void (*soundPause)(u32 event, u32, u32) = nullptr;
  // True when the renderer runs on its own thread. Null: not threaded.
  bool (*rendererThreaded)() = nullptr;
  // True when the calling thread holds the renderer lock. Null: held.
  bool (*holdsRendererLock)() = nullptr;
  // The rotation-angle factor when event tracks enabled it; false when disabled (factor 1).
  bool (*rotationAngleFactor)(f32* factor) = nullptr;
  // Event-track playback's side of the factor: the update flag it raises while tracks advance
  // (set and read) and the segment progress it writes as the factor. Null: nothing is kept.
  void (*setTrackUpdateActive)(bool active) = nullptr;
  bool (*trackUpdateActive)() = nullptr;
  void (*setTrackSegmentProgress)(f32 progress) = nullptr;
  // The forced frame step in seconds (0 none). Null: none.
  f32 (*forcedFrameTime)() = nullptr;
  // The apply pass's first step while the universe is enabled: the script universe's
  // apply, then the AI library manager's per-frame step. Null: nothing runs.
  void (*applyUniverse)() = nullptr;
  // True once the application is quitting (the apply pass then skips the worlds and
  // objects). Null: not quitting.
  bool (*appQuitting)() = nullptr;
  // The world re-initialisation without keep: the script channels and the script
  // runtime's per-world state, the input devices and the AI libraries are reset; the
  // world's sounds are released. Null: nothing is reset or released.
  void (*resetWorldServices)() = nullptr;
  void (*releaseWorldSounds)() = nullptr;
  // The camera type's effect factory (CameraOrientEffect::Create). Null: no effect is made.
  CameraOrientEffect* (*createCameraOrientEffect)(u32 kind) = nullptr;
  // The camera type's view of a camera object: its camera modifier updated, then that
  // modifier's view; null when the object carries none. Null: no camera view is found.
  const RX3_View* (*updateCameraObjectView)(GameObject* object) = nullptr;
  // Runs a camera effect on a camera object, elapsed seconds into a span of duration
  // seconds, as a camera key of a fresh player would. Null: effects are not run.
  void (*runCameraOrientEffect)(CameraOrientEffect* effect, GameObject* camera, f32 elapsed,
                                f32 duration) = nullptr;
};

// The installed seams (main thread at start-up; read by any thread afterwards).
Seams& GetSeams();

}  // namespace world
