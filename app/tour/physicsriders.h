// The physics tour's riders: the box a turning contact body carries, the box whose sliding
// starts its group's rolling sound, and the character's arm capsule placed by its skeleton.
#pragma once

#include "keel/core/types.h"

class WorldManager;

namespace tour {

// In the frame the load ends: the turning contact body and the box lying on it.
void PlaceSampleCarry();
// Every frame after the load.
void TrackSampleCarry(s32 frame);
void PlaceRollingBox(s32 frame);
void TrackRollingBox(s32 frame);
void ReadTouchCapsule(WorldManager& manager, s32 frame);
// The physics section's lines.
void ReportSampleCarry();
void ReportRollingBox();
void ReportTouchCapsule();

}  // namespace tour
