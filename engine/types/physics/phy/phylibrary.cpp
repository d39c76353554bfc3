// The physics layer's script library (the MOTION_ functions): registered so that script
// models naming them load and link; every function is inert.
#include "engine/types/physics/phy/phylibrary.h"

#include "engine/script/scriptadapter.h"
#include "engine/script/scriptregistry.h"
#include "engine/world/enginetypes.h"

namespace {

// A name's position decides its script entry: MotionFunctionRecord turns index 0,
// MOTION_WorldIndexGet, into entry 1 and index 107, MOTION_RayCastHasBeenExecuted, into entry 108.
// Inserting, removing or swapping names therefore renumbers the functions behind them, so a new
// name belongs at the end, together with a higher count in the header. A name too many for that
// count stops the compile, while one too few leaves a null pointer in the last place.
constexpr const char* kMotionNames[kMotionFunctionCount] = {
    "MOTION_WorldIndexGet", "MOTION_WorldGravityGet",
    "MOTION_WorldGravitySet", "MOTION_WorldActivationSet",
    "MOTION_WorldActivationGet", "MOTION_WorldTimingSet",
    "MOTION_WorldFixedTimeStepSet", "MOTION_WorldFixedMaxStepSet",
    "MOTION_WorldNextDtGet", "MOTION_WorldRestingDistanceGet",
    "MOTION_WorldRestingDistanceSet", "MOTION_GetPhysicsObject",
    "MOTION_BodyRayCastLowFlagSet", "MOTION_BodyRayCastHighFlagSet",
    "MOTION_BodyRayCastLowFlagGet", "MOTION_BodyRayCastHighFlagGet",
    "MOTION_DynamicRigidBodyAdd", "MOTION_StaticRigidBodyAdd",
    "MOTION_BodyNumberGet", "MOTION_BodyDelete",
    "MOTION_BodyTransformGet", "MOTION_BodyTransformSet",
    "MOTION_BodyPositionGet", "MOTION_BodyPositionSet",
    "MOTION_BodyLinearImpulseApply", "MOTION_BodyGlobalLinearImpulseAtGlobalPosApply",
    "MOTION_BodyLocalLinearImpulseAtLocalPosApply", "MOTION_BodyAngularImpulseApply",
    "MOTION_BodyLinearVelocityGet", "MOTION_BodyLinearVelocitySet",
    "MOTION_BodyAngularVelocityGet", "MOTION_BodyAngularVelocitySet",
    "MOTION_BodyCollisionFlagsGet", "MOTION_BodyCollisionFlagsSet",
    "MOTION_BodyResponseFlagsGet", "MOTION_BodyResponseFlagsSet",
    "MOTION_BodyLocalCollisionFlagsGet", "MOTION_BodyLocalCollisionFlagsSet",
    "MOTION_BodyLocalResponseFlagsGet", "MOTION_BodyLocalResponseFlagsSet",
    "MOTION_BodyMassSet", "MOTION_BodyMassGet",
    "MOTION_BodyDensitySet", "MOTION_BodyDensityGet",
    "MOTION_BodyIsStatic", "MOTION_BodyVolumeGet",
    "MOTION_BodyLinearDampingSet", "MOTION_BodyLinearDampingGet",
    "MOTION_BodyAngularDampingSet", "MOTION_BodyAngularDampingGet",
    "MOTION_BodyLinearVelocityAtLocalPosGet", "MOTION_BodyInertiaTensorGet",
    "MOTION_BodyCenterOfMassGet", "MOTION_BodyCenterOfMassSet",
    "MOTION_BodySetIsDetectingCollision", "MOTION_BodyMatIdSet",
    "MOTION_BodyUpdatePosition", "MOTION_BodyIgnoreGravitySet",
    "MOTION_BodyShapeTransformGet", "MOTION_BodyShapeTransformSet",
    "MOTION_BodyShapePositionGet", "MOTION_BodyShapePositionSet",
    "MOTION_BodyShapeVolumeGet", "MOTION_BodyShapeTypeGet",
    "MOTION_BodyShapeSphereRadiusGet", "MOTION_BodyShapeSphereRadiusSet",
    "MOTION_BodyShapeBoxHalfExtentsGet", "MOTION_BodyShapeBoxHalfExtentsSet",
    "MOTION_BodyShapeCapsuleRadiusGet", "MOTION_BodyShapeCapsuleRadiusSet",
    "MOTION_BodyShapeCapsuleHalfHeightGet", "MOTION_BodyShapeCapsuleHalfHeightSet",
    "MOTION_BodyShapeMatIdGet", "MOTION_BodyShapeMatIdSet",
    "MOTION_BodyShapeCollisionFlagsGet", "MOTION_BodyShapeCollisionFlagsSet",
    "MOTION_BodyShapeResponseFlagsGet", "MOTION_BodyShapeResponseFlagsSet",
    "MOTION_BodyShapeLocalCollisionFlagsGet", "MOTION_BodyShapeLocalCollisionFlagsSet",
    "MOTION_BodyShapeLocalResponseFlagsGet", "MOTION_BodyShapeLocalResponseFlagsSet",
    "MOTION_ReportNumberGet", "MOTION_ReportObjectAGet",
    "MOTION_ReportObjectBGet", "MOTION_ReportPointOnAGet",
    "MOTION_ReportPointOnBGet", "MOTION_ReportNormalGet",
    "MOTION_ReportTriangleIndexAGet", "MOTION_ReportTriangleIndexBGet",
    "MOTION_ReportPenetrationGet", "MOTION_ReportBodyARankGet",
    "MOTION_ReportBodyBRankGet", "MOTION_ReportShapeARankGet",
    "MOTION_ReportShapeBRankGet", "MOTION_ReportModifierAGet",
    "MOTION_ReportModifierBGet", "MOTION_ReportIterationGet",
    "MOTION_MdfRayCastRegister", "MOTION_RayCastComputeAll",
    "MOTION_RayCastObjectGet", "MOTION_RayCastPointGet",
    "MOTION_RayCastNormalGet", "MOTION_RayCastRegister",
    "MOTION_RayCastHitCount", "MOTION_RayCastBodyGet",
    "MOTION_RayCastShapeGet", "MOTION_RayCastHasBeenExecuted",
};

// The shared stack adapter: the next node at once, the value stack untouched.
u8* MotionDoNothing(u8* node) { return node + 8; }

}  // namespace

// The index is unsigned, so one comparison covers both ends: 107 gives the last name, 108 gives
// null, and a negative value converted by the caller becomes a huge number and gives null too. The
// result points to a string literal, which the caller may keep and must not free.
const char* MotionFunctionName(u32 index) { return index < kMotionFunctionCount ? kMotionNames[index] : nullptr; }

// Builds the record afresh from the index and keeps no state. The range is the caller's business:
// past 107 the record would still carry an id but a null name, so callers stay within 0 to 107 as
// RegisterMotionLibrary does.
ScriptFunctionRecord MotionFunctionRecord(u32 index) {
  // The table counts from 0 and the script entries from 1, hence index + 1: index 11,
  // MOTION_GetPhysicsObject, becomes entry 12.
  return {&MotionDoNothing, &ScriptEmptyNative, ScriptRegistry::MakeId(index + 1, PhyModifierBase::kType), 0,
          kScriptKindFunction, MotionFunctionName(index), 0};
}

// Hands the registry one record per table index, in table order.
// PhyModifier::RegisterScriptLibrary forwards here; nothing in this function remembers an earlier
// call.
void RegisterMotionLibrary() {
  for (u32 i = 0; i < kMotionFunctionCount; ++i) ScriptRegistry::Register(MotionFunctionRecord(i));
}
