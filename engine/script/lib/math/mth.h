// The MTH_ script library: float and integer arithmetic, the quick and the seeded random
// generators, curve access, running averages, array resets and bit sets over integer
// arrays, vector algebra, geometric tests, triangulation and the engine's 4 x 4 transforms.
//
// Every function is a pair in the script registry: the native declared here, which
// engine code and compiled scripts call directly, and the stack adapter built from it
// (MthPairs). Natives take script integers as s64 (a script integer sign-extended) and
// compute with 32-bit script semantics; vectors, matrices, curves, arrays and ref
// arguments come as pointers to their storage; a vector or matrix result is written
// through the trailing out pointer. Angles are radians. Main thread (the quick and
// seeded generators are unguarded process-wide state).
#pragma once

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

namespace mth {
struct Curve;
}
struct ScriptFunctionRecord;

using MthVec = mth::Vector3;
using MthMat = mth::Matrix44;

// ---- Floats ---------------------------------------------------------------------------
f32 MTH_FloatAbs(f32 x);
f32 MTH_FloatSign(f32 x);  // 1 for x >= 0 (either zero), else -1
f32 MTH_FloatSqrt(f32 x);
f32 MTH_FloatSin(f32 angle);
f32 MTH_FloatCos(f32 angle);
f32 MTH_FloatTan(f32 angle);
f32 MTH_FloatASin(f32 x);  // x clamped to [-1, 1]; not a number counts as 1
f32 MTH_FloatACos(f32 x);
f32 MTH_FloatATan(f32 x);
f32 MTH_FloatATan2(f32 y, f32 x);
f32 MTH_FloatTanH(f32 x);
f32 MTH_FloatExp(f32 x);
f32 MTH_FloatLn(f32 x);
f32 MTH_FloatPow(f32 base, f32 exponent);
f32 MTH_FloatMin(f32 a, f32 b);
f32 MTH_FloatMax(f32 a, f32 b);
f32 MTH_FloatMid(f32 a, f32 b, f32 c);
f32 MTH_FloatLimit(f32 value, f32 min, f32 max);  // the upper bound is tested first
f32 MTH_FloatBlend(f32 a, f32 b, f32 t);          // t clamped to [0, 1]
f32 MTH_FloatRatioGet(f32 min, f32 max, f32 value);
f32 MTH_FloatModulo(f32 a, f32 b);
f32 MTH_FloatTrunc(f32 value, f32 step);
f32 MTH_FloatRound(f32 value, f32 step);  // halves away from zero
s64 MTH_FloatNullEpsilon(f32 x);
s64 MTH_FloatNullToler(f32 value, f32 tolerance);
s64 MTH_FloatIsValid(f32 x);

// The script's float-to-integer truncation: toward zero, and -2147483648 for a quotient
// outside the 32-bit range or not a number.
f32 MthTrunc(f32 q);
// q rounded half away from zero through MthTrunc.
f32 MthRoundQuotient(f32 q);
// A blend factor clamped to [0, 1]; not a number counts as 1.
f32 MthBlendFactor(f32 t);

// ---- Integers -------------------------------------------------------------------------
s64 MTH_IntAbs(s64 x);  // the most negative integer gives itself
s64 MTH_IntSign(s64 x);
s64 MTH_IntMin(s64 a, s64 b);
s64 MTH_IntMax(s64 a, s64 b);
s64 MTH_IntModulo(s64 a, s64 b);  // the sign of a; 0 when b is 0
s64 MTH_UIntShiftL(s64 value, s64 count);
s64 MTH_UIntShiftR(s64 value, s64 count);

// ---- Random numbers -------------------------------------------------------------------
// Quick generator (mth::QuickRandom): FloatRand reads the table, IntRand steps the state.
f32 MTH_FloatRand(f32 min, f32 max);
s64 MTH_IntRand(s64 min, s64 max);  // min + draw mod |max - min|; min when they are equal
// Seeded generator ("mth::RandomSeedInterface"); without it the draws answer min.
void MTH_RandSeedSet(s64 seed);
f32 MTH_FloatRandSeed(f32 min, f32 max);
s64 MTH_IntRandSeed(s64 min, s64 max);

// ---- Curves (a null curve gives 0, the zero vector or nothing) --------------------------
f32 MTH_FloatCurve(const mth::Curve* c, f32 t);
u32 MTH_ColorCurve(const mth::Curve* c, f32 t);
f32 MTH_FloatCurveMinXGet(const mth::Curve* c);
f32 MTH_FloatCurveMaxXGet(const mth::Curve* c);
f32 MTH_FloatCurveMinYGet(const mth::Curve* c);
f32 MTH_FloatCurveMaxYGet(const mth::Curve* c);
// Key index in curve units; the zero vector outside 0 .. key count - 2.
void MTH_FloatCurvePointGet(const mth::Curve* c, s64 index, MthVec* out);
void MTH_FloatCurveMarkerSet(mth::Curve* c, f32 marker);

// ---- Running averages -----------------------------------------------------------------
// A float or angle state is (average, last sample, last step); a vector state uses the
// first seven floats of a matrix: average (3), last step, last sample (3).
void MTH_AvgInit(MthVec* state, f32 value);
void MTH_AvgAngleInit(MthVec* state, f32 angle);
// A window of 0 with a step of 0 keeps the average (the sample is still recorded).
f32 MTH_AvgUpdate(MthVec* state, f32 step, f32 value, f32 window);
f32 MTH_AvgAngleUpdate(MthVec* state, f32 step, f32 angle, f32 window);  // in [0, 2 pi)
f32 MTH_AvgValueGet(const MthVec* state);
f32 MTH_AvgAngleValueGet(const MthVec* state);
void MTH_AvgVecInit(MthMat* state, const MthVec* value);
void MTH_AvgVecUpdate(MthMat* state, f32 step, const MthVec* value, f32 window, MthVec* out);
void MTH_AvgVecValueGet(const MthMat* state, MthVec* out);

// ---- Arrays (count elements from the first; nothing for a count <= 0) ------------------
void MTH_ArrayIntReset(s32* array, s64 count);
void MTH_ArrayFloatReset(f32* array, s64 count);
void MTH_ArrayObjectReset(u32* array, s64 count);
void MTH_ArrayModifierReset(u32* array, s64 count);
void MTH_ArrayVectorReset(MthVec* array, s64 count);
// Bit n is bit n mod 32 of element n div 32. Negative bit numbers are ignored (a test
// answers 0); a range whose from lies beyond its to changes nothing.
void MTH_ArrayIntBitSet(s32* array, s64 n);
void MTH_ArrayIntBitClear(s32* array, s64 n);
void MTH_ArrayIntBitChange(s32* array, s64 n);
s64 MTH_ArrayIntBitTest(const s32* array, s64 n);
void MTH_ArrayIntBitSetRange(s32* array, s64 from, s64 to);
void MTH_ArrayIntBitClearRange(s32* array, s64 from, s64 to);
// 1 when every compared bit numbers[i] (numbers equal to skip or negative left out) is
// set exactly where wanted[i] is nonzero and at least one was compared; else 0.
s64 MTH_ArrayIntBitAnd(const s32* bits, const s32* numbers, const s32* wanted, s64 count, s64 skip);
// 1 as soon as one compared bit matches its wanted[i]; else 0.
s64 MTH_ArrayIntBitOr(const s32* bits, const s32* numbers, const s32* wanted, s64 count, s64 skip);

// ---- Vectors --------------------------------------------------------------------------
f32 MTH_VecDotProduct(const MthVec* a, const MthVec* b);
void MTH_VecCrossProduct(const MthVec* a, const MthVec* b, MthVec* out);
f32 MTH_VecNorm(const MthVec* v);
f32 MTH_VecSqrNorm(const MthVec* v);
f32 MTH_VecDistance(const MthVec* a, const MthVec* b);
f32 MTH_VecSqrDistance(const MthVec* a, const MthVec* b);
void MTH_VecNormalize(const MthVec* v, MthVec* out);  // a zero vector gives zero
void MTH_VecSetNormalize(MthVec* v);
void MTH_VecSetHorzNormalize(MthVec* v);  // z = 0 first
void MTH_VecSetNorm(MthVec* v, f32 length);
void MTH_VecSetNull(MthVec* v);
void MTH_VecSetRound(MthVec* v, f32 step);  // a step of 0 leaves v
s64 MTH_VecNull(const MthVec* v);
s64 MTH_VecNullEpsilon(const MthVec* v);
s64 MTH_VecNullToler(const MthVec* v, f32 tolerance);
s64 MTH_VecIsValid(const MthVec* v);
f32 MTH_VecHorzSet_SqrNormGet(MthVec* v);
void MTH_VecBlend(const MthVec* a, const MthVec* b, f32 t, MthVec* out);
// a moves toward b by the frame time x speed (clamped to [0, 1]).
void MTH_VecDtBlendSet(MthVec* a, const MthVec* b, f32 speed);
void MTH_VecBlendRotate(const MthVec* from, const MthVec* to, f32 t, MthVec* out);
void MTH_VecDtBlendRotateSet(MthVec* from, const MthVec* to, f32 speed);
f32 MTH_VecAbsAngle(const MthVec* a, const MthVec* b);                    // [0, pi]
f32 MTH_VecAngle(const MthVec* a, const MthVec* b, const MthVec* axis);  // [-pi, pi]
// Clockwise seen from the axis tip; a zero axis leaves v.
void MTH_VecRotate(const MthVec* v, f32 angle, const MthVec* axis, MthVec* out);
void MTH_VecInCone(const MthVec* v, MthVec* axis, f32 halfAngle, MthVec* out);  // normalises axis
void MTH_VecProjSegmentOnPlan(const MthVec* v, const MthVec* normal, MthVec* out);
void MTH_VecProjSegmentOnSegment(const MthVec* v, const MthVec* direction, MthVec* out);

// ---- Geometric tests (engine/base/math/intersect.h) ----------------------------------
// 1 when p, taken to lie in the triangle's plane, is inside abc (a zero normal gives 0).
s64 MTH_INT_PointInTriangle(const MthVec* p, const MthVec* a, const MthVec* b, const MthVec* c,
                            const MthVec* normal);
// 1 when triangle abc overlaps the axis-aligned box [boxMin, boxMax].
s64 MTH_INT_TriangleAABBox(const MthVec* a, const MthVec* b, const MthVec* c, const MthVec* boxMin,
                           const MthVec* boxMax);

// Constrained Delaunay triangulation of the points (x and y; z is ignored) with the
// segments (pairs of point numbers from 0), removing what lies outside the segments or
// around a hole point (engine/base/math/triangulate.h). Writes three counter-clockwise
// corners and three neighbours (opposite each corner, -1 for none) per triangle, at most
// 2 x pointCount - 5 triangles, and answers their count; -1 when points would have to be
// added (crossing segments), writing nothing; 0 with nothing written for input it cannot
// take (fewer than three points, negative counts, a segment naming no point, coordinates
// that are not finite).
s64 MTH_Triangulate(s64 pointCount, const MthVec* points, s64 segmentCount, const s32* segments, s64 holeCount,
                    const MthVec* holes, s32* triangles, s32* neighbours);

// ---- Matrices (row vectors: p maps to p R + t) ----------------------------------------
void MTH_M44SetIdentity(MthMat* m);
void MTH_M44Mul(const MthMat* a, const MthMat* b, MthMat* out);  // a first, then b
void MTH_M44Invert(const MthMat* m, MthMat* out);                // singular: identity rotation
void MTH_M44InvertOrtho(const MthMat* m, MthMat* out);
void MTH_M44TransformVector(const MthMat* m, const MthVec* v, MthVec* out);
void MTH_M44TransformVertex(const MthMat* m, const MthVec* p, MthVec* out);
void MTH_M44TranslationGet(const MthMat* m, MthVec* out);
void MTH_M44TranslationSet(MthMat* m, const MthVec* v);
void MTH_M44HorizonGet(const MthMat* m, MthVec* out);
void MTH_M44SightGet(const MthMat* m, MthVec* out);
void MTH_M44BankingGet(const MthMat* m, MthVec* out);
void MTH_M44HorizonSet(MthMat* m, const MthVec* v);
void MTH_M44SightSet(MthMat* m, const MthVec* v);
void MTH_M44BankingSet(MthMat* m, const MthVec* v);
void MTH_M44RotationGet(const MthMat* m, MthMat* out);
void MTH_M44RotationSet(MthMat* m, const MthMat* r);
void MTH_M44FromEulerAngles(const MthVec* angles, MthMat* out);
void MTH_M44EulerAnglesGet(const MthMat* m, MthVec* out);
void MTH_M44FromRotation(const MthVec* axis, f32 angle, MthMat* out);  // axis of length 1
void MTH_M44TargetGeneral(const MthVec* sight, const MthVec* up, MthMat* out);
// Rotation by slerp with t unclamped; translation blended with t clamped to [0, 1].
void MTH_M44Blend(const MthMat* a, const MthMat* b, f32 t, MthMat* out);

// ---- Registration ---------------------------------------------------------------------
// The library's pairs (owner 0, the script type) in ascending number order; the MTH_
// blocks of the library registration table (ScriptLibraries::RegisterMth) register them.
const ScriptFunctionRecord* MthPairs(u32* count);
