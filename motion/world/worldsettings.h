// The settings of a world: gravity, the sleep values, the kinematic rest speeds and the
// values the constraint solver reads. The settings chunk (0x0805) is packed and
// little-endian: 51 bytes are required, the two rest speeds follow when present.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"

namespace Motion {

class ChunkReader;

struct WorldSettings {
  static constexpr u16 kChunk = 0x0805;
  static constexpr u32 kFixedBytes = 51;

  WorldSettings() = default;
  WorldSettings(const WorldSettings&) = default;
  WorldSettings& operator=(const WorldSettings&) = default;
  virtual ~WorldSettings() = default;
  // The settings chunk; a missing or short chunk fails the reader and keeps the
  // values. True when the reader has not failed.
  virtual bool Read(ChunkReader& reader);

  // The solver word: bits 0-1 frictionMode, 2-15 iterations, 16-26 positionIterations,
  // 29 warmStart, 30 sleeping, 31 flag 2.
  u32 SolverWord() const;

  Vector4 gravity{0.0f, 0.0f, -10.0f, 0.0f};
  bool sleepingEnabled = true;
  f32 restitutionCutoff = 2.0f;
  f32 penetrationSlop = -0.01f;
  bool solverDisabled = false;
  bool warmStart = true;
  bool solverFlag2 = true;
  bool reservedFlag3 = true;
  bool reservedFlag4 = false;
  u32 frictionMode = 0;
  u16 iterations = 8;
  u16 positionIterations = 0;
  f32 velocityCorrection = 0.1f;
  f32 positionCorrection = 0.2f;
  f32 sleepTime = 0.5f;
  f32 sleepLinearSpeed = 0.5f;
  f32 sleepAngularSpeed = 0.5f;
  f32 kinematicRestLinearSpeed = 0.001f;
  f32 kinematicRestAngularSpeed = 0.001f;
};

}  // namespace Motion
