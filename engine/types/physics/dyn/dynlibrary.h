// The dynamics objects' script library: the DYN_ functions act on the DYN modifier the VM's
// target instance designates (null, or a modifier of another type, changes nothing and
// answers zero values); the two MTH_ functions evaluate the same motion model on their
// arguments alone. Function ids are (entry << 16) | 21; the entries are part of the compiled
// scripts' format. Main thread.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class DynModifier;
class GameObject;
struct ObjectTransform;

// The number of functions RegisterDynLibrary registers.
inline constexpr u32 kDynFunctionCount = 46;

// Registers the DYN_ and MTH_ functions (the DYN prototype's script library).
void RegisterDynLibrary();

// The launch speed from p0 that reaches p1 after the flight time under the force, mass and
// friction per axis (the block's axes with flag 0x2 and a block, world axes otherwise).
mth::Vector3 DynLaunchSpeed(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& force, f32 mass,
                            const mth::Vector3& friction, f32 time, const ObjectTransform* block, u32 flags);
// The launch speed and flight time of the impulse functions (apex above the higher end when
// height > 0); zero speed and time when there is no solution (no vertical force, mass not
// above 0, Newton's method not settling).
mth::Vector3 DynImpulse(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& force, f32 mass,
                        const mth::Vector3& friction, f32 height, const ObjectTransform* block, u32 flags, f32* time);

void DYN_TractionSet(DynModifier* me, const mth::Vector3* v);
void DYN_TractionGet(DynModifier* me, mth::Vector3* out);
void DYN_ZDMFlagsSet(DynModifier* me, s64 shape, s64 set, s64 clear);
s64 DYN_ZDMFlagsGet(DynModifier* me, s64 shape);
void DYN_FlagsSet(DynModifier* me, s64 set, s64 clear);
s64 DYN_FlagsGet(DynModifier* me);
void DYN_GravitySet(DynModifier* me, const mth::Vector3* v);
void DYN_GravityGet(DynModifier* me, mth::Vector3* out);
void DYN_Impulse(DynModifier* me, const mth::Vector3* from, const mth::Vector3* to, f32 height, f32* time,
                 mth::Vector3* out);
void DYN_FrictionSet(DynModifier* me, const mth::Vector3* v);
void DYN_PosAfterDelayGet(DynModifier* me, f32 delay, mth::Vector3* out);
void DYN_FrictionGet(DynModifier* me, mth::Vector3* out);
void MTH_ImpulsionGet(const mth::Vector3* from, const mth::Vector3* to, const mth::Vector3* gravity,
                      const mth::Vector3* traction, const mth::Vector3* friction, f32 mass, f32 height, s64 flags,
                      GameObject* object, f32* time, mth::Vector3* out);
void MTH_PosAfterDelayGet(f32 delay, const mth::Vector3* position, const mth::Vector3* speed,
                          const mth::Vector3* gravity, const mth::Vector3* traction, const mth::Vector3* friction,
                          f32 mass, s64 flags, GameObject* object, mth::Vector3* out);
void DYN_SpeedSet(DynModifier* me, const mth::Vector3* v);
void DYN_SpeedGet(DynModifier* me, mth::Vector3* out);
void DYN_MassSet(DynModifier* me, f32 mass);
f32 DYN_MassGet(DynModifier* me);
void DYN_FrictionModel_MinSpeedSet(DynModifier* me, f32 value);
void DYN_FrictionModel_MinTractionSet(DynModifier* me, f32 value);
void DYN_FrictionModel_TimeToStopSet(DynModifier* me, f32 value);
s64 DYN_CrossableGet(DynModifier* me);
void DYN_CrossableSet(DynModifier* me, s64 set, s64 clear);
f32 DYN_WallCosAngleGet(DynModifier* me);
void DYN_WallCosAngleSet(DynModifier* me, f32 value);
void DYN_MaxRecSet(DynModifier* me, s64 value);
f32 DYN_MaxStepGet(DynModifier* me);
void DYN_MaxStepSet(DynModifier* me, f32 value);
void DYN_ReportGetV(DynModifier* me, s64 n, s64 mask, s64 kind, mth::Vector3* out);
f32 DYN_ReportGetF(DynModifier* me, s64 n, s64 mask, s64 kind);
s64 DYN_ReportGetI(DynModifier* me, s64 n, s64 mask, s64 kind);
s64 DYN_HasWallReport(DynModifier* me);
s64 DYN_HasGroundReport(DynModifier* me);
s64 DYN_WallReportNumberGet(DynModifier* me);
s64 DYN_GroundReportNumberGet(DynModifier* me);
void DYN_ReportsClean(DynModifier* me);
void DYN_ZDMLocalPosSet(DynModifier* me, s64 shape, const mth::Vector3* v);
void DYN_ZDMLocalPosGet(DynModifier* me, s64 shape, mth::Vector3* out);
void DYN_ZDMGlobalPosGet(DynModifier* me, s64 shape, mth::Vector3* out);
void DYN_ZDMSizeSet(DynModifier* me, s64 shape, const mth::Vector3* v);
f32 DYN_ZDMSizeGet(DynModifier* me, s64 shape);
s64 DYN_ZDMTypeGet(DynModifier* me, s64 shape);
s64 DYN_ZDMCheckAndSet(DynModifier* me, s64 shape, const mth::Vector3* size, const mth::Vector3* centre);
s64 DYN_ZDMTestCol(DynModifier* me, s64 shape);
void DYN_UnColAdd(DynModifier* me, GameObject* object);
void DYN_UnColRemove(DynModifier* me, GameObject* object);
