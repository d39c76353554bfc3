// Keeps the textures of the scene objects near the camera needed, so that the texture
// table streams them in at full detail: an object joins when its bounds come within 5.0 of
// the camera and leaves once they are beyond 6.0 (or it leaves the visibility structures).
// Membership is a parity bit in the object flags that alternates per update.
// Threads: the thread that renders the frame.
#pragma once

#include "engine/base/containers/pointerarray.h"
#include "keel/core/types.h"

class RX3_Object;
class RX3_SceneObject;
class RX3_VisibilityManager;
namespace mth {
struct Vector3;
}

class RX3_NearCameraTextureTracker {
 public:
  static constexpr u32 kParityA = 0x400000u;
  static constexpr u32 kParityB = 0x800000u;
  static constexpr u32 kExtrasMarked = 0x01000000u;
  static constexpr f32 kJoinRadius = 5.0f;
  static constexpr f32 kStayRadius = 6.0f;
  static constexpr u32 kVolumeCount = 256;

  RX3_NearCameraTextureTracker();
  RX3_NearCameraTextureTracker(const RX3_NearCameraTextureTracker&) = delete;
  RX3_NearCameraTextureTracker& operator=(const RX3_NearCameraTextureTracker&) = delete;
  // Members are not touched: at the release of the device resources they may be gone.
  ~RX3_NearCameraTextureTracker();

  // One frame's update around the camera of the renderer's first view of the frame, from
  // its visibility manager; nothing without them.
  void Update();
  // The same around a given centre, from a given manager's scene 0.
  void UpdateAround(RX3_VisibilityManager* manager, const mth::Vector3& centre);
  // Marks (or withdraws) every streamable texture of the object: its material sets' and,
  // when needed is true or they were marked, its extra textures.
  void SetObjectTexturesNeeded(RX3_SceneObject* object, bool needed);
  // An object that left the visibility structures: a member's needs are withdrawn and it
  // leaves the tracker; other objects are ignored.
  void RemoveObject(RX3_Object* object);

  // One byte per visibility volume: non-zero when that volume is searched (volume 0
  // always is).
  u8* GetVolumeEnableTable() { return m_Enabled; }
  u32 GetParity() const { return m_Parity; }
  u32 GetTrackedCount() const { return m_Tracked.Count(); }
  bool IsTracked(const RX3_Object* object) const { return m_Tracked.Find(object) >= 0; }

 private:
  PointerArray m_Tracked;
  u8 m_Enabled[kVolumeCount] = {};
  u32 m_Parity = kParityA;
};
