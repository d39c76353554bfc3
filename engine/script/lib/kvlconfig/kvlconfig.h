// The configuration-file script library (KVLConfig_): its functions keep their places in
// the script registry with fixed signatures, but no file is read. Every getter answers
// its default (its last argument), the vector getters the zero vector, the rest 0. The
// leading 4-byte arguments carry no meaning here. Each function is a registry pair: the
// native declared here and the stack adapter built from it (KvlConfigPairs).
#pragma once

#include "keel/core/types.h"

namespace mth {
struct Curve;
struct Vector3;
}
struct ScriptFunctionRecord;

s64 KVLConfig_SetDir(u32 a, u32 b);
s64 KVLConfig_LoadFile(u32 a);
s64 KVLConfig_ListStart(u32 a, u32 b);
s64 KVLConfig_ListNextElem(u32 a);
s64 KVLConfig_ListBreak(u32 a);
s64 KVLConfig_AddConstantsInt(u32 a, u32 b);
s64 KVLConfig_AddConstantsFloat(u32 a, u32 b);
s64 KVLConfig_AddConstantsCurve(u32 a, u32 b);

s64 KVLConfig_GetInt(u32 a, u32 b, s64 byDefault);
s64 KVLConfig_GetOptionalInt(u32 a, u32 b, s64 byDefault);
f32 KVLConfig_GetFloat(u32 a, u32 b, f32 byDefault);
f32 KVLConfig_GetOptionalFloat(u32 a, u32 b, f32 byDefault);
const char* KVLConfig_GetString(u32 a, u32 b, const char* byDefault);
const char* KVLConfig_GetOptionalString(u32 a, u32 b, const char* byDefault);
mth::Curve* KVLConfig_GetCurve(u32 a, u32 b, mth::Curve* byDefault);
mth::Curve* KVLConfig_GetOptionalCurve(u32 a, u32 b, mth::Curve* byDefault);
// Write nothing to out: the adapter's zeroed result stays the zero vector.
void KVLConfig_GetVector(u32 a, u32 b, const mth::Vector3* byDefault, mth::Vector3* out);
void KVLConfig_GetOptionalVector(u32 a, u32 b, const mth::Vector3* byDefault, mth::Vector3* out);

// The library's pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* KvlConfigPairs(u32* count);
