// The renderer's global-zone record: one zone a frame, written on the main thread by the
// global-zone type and its script functions, and the push that the renderer reads from it
// for a point. The written record is process-wide so that writers need no renderer; the
// renderer copies it for the frame it hands over and empties it there (RX3_Renderer::RunFrame),
// so the frame being drawn keeps its copy while the next one is written. Main thread, except
// the drawn copy, which the frame body reads.
#pragma once

#include "engine/base/math/vector.h"

struct GlobalZoneRecord {
  static constexpr u32 kSphere = 0;
  static constexpr u32 kCapsule = 1;
  static constexpr u32 kRectangle = 2;
  static constexpr u32 kBox = 3;
  static constexpr u32 kModeLine = 0;  // push along the line between the point and the zone
  static constexpr u32 kModeAxis = 1;  // push along the zone's axis

  u32 kind;
  f32 radius;
  f32 halfLength;
  u32 mask;
  mth::Vector3 axis;      // unit or zero
  mth::Vector3 position;  // world space
  mth::Vector3 corners[4];
  u32 flags;
  u32 mode;
  f32 strength;
};

class RX3_GlobalZones {
 public:
  static constexpr u32 kCapacity = 1;

  // The record the current frame writes.
  static RX3_GlobalZones& Written();

  // The record to fill, the count raised by one; null when the frame's record is taken.
  GlobalZoneRecord* Take();
  // Empties the frame (the record's fields stay as they are).
  void BeginFrame() { m_Count = 0; }
  u32 Count() const { return m_Count; }
  const GlobalZoneRecord& Record() const { return m_Record; }

  // The push at the point: over the counted zones whose mask meets include and misses
  // exclude and whose flags bit 0 equals flagBit, for a point inside a sphere or capsule,
  // (1 - d^2 / radius^2) x strength along the line from the zone to the point (mode 0) or
  // along the zone's axis (mode 1), summed. Zero with no such zone.
  mth::Vector3 Push(const mth::Vector3& point, u32 include, u32 exclude, u32 flagBit) const;

 private:
  GlobalZoneRecord m_Record = {};
  u32 m_Count = 0;
};
