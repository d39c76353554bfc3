/*
 * Supplies script functions that keep their numbers and signatures but do no configuration work:
 * scalar, string and curve getters hand back the caller's default, and the other value-returning
 * functions answer 0. A script call finds its record by number, and the adapter in that record
 * moves arguments and result between the script stack and the native. The vector getters differ,
 * as their result goes through an out pointer that the natives leave alone. No state is kept
 * between calls, so their order does not matter.
 */
#include "engine/script/lib/kvlconfig/kvlconfig.h"

#include "engine/base/math/vector.h"
#include "engine/script/scriptadapter.h"

s64 KVLConfig_SetDir(u32, u32) { return 0; }
s64 KVLConfig_LoadFile(u32) { return 0; }
s64 KVLConfig_ListStart(u32, u32) { return 0; }
s64 KVLConfig_ListNextElem(u32) { return 0; }
s64 KVLConfig_ListBreak(u32) { return 0; }
s64 KVLConfig_AddConstantsInt(u32, u32) { return 0; }
s64 KVLConfig_AddConstantsFloat(u32, u32) { return 0; }
s64 KVLConfig_AddConstantsCurve(u32, u32) { return 0; }

s64 KVLConfig_GetInt(u32, u32, s64 byDefault) { return byDefault; }
s64 KVLConfig_GetOptionalInt(u32, u32, s64 byDefault) { return byDefault; }
f32 KVLConfig_GetFloat(u32, u32, f32 byDefault) { return byDefault; }
f32 KVLConfig_GetOptionalFloat(u32, u32, f32 byDefault) { return byDefault; }
const char* KVLConfig_GetString(u32, u32, const char* byDefault) { return byDefault; }
const char* KVLConfig_GetOptionalString(u32, u32, const char* byDefault) { return byDefault; }
mth::Curve* KVLConfig_GetCurve(u32, u32, mth::Curve* byDefault) { return byDefault; }
mth::Curve* KVLConfig_GetOptionalCurve(u32, u32, mth::Curve* byDefault) { return byDefault; }
// A direct caller gets back whatever out held before, not the default, so it has to initialise out
// itself.
void KVLConfig_GetVector(u32, u32, const mth::Vector3*, mth::Vector3*) {}
void KVLConfig_GetOptionalVector(u32, u32, const mth::Vector3*, mth::Vector3*) {}

// The native is a template argument and its name is spelled from the same token, so the registered
// name cannot drift from the function it calls.
#define KVL_PAIR(number, native) ScriptFunctionPair<&native>(number, ScriptRegistry::kOwnerScript, #native)
#define KVL_PAIR_OUT(number, native) \
  ScriptFunctionPair<&native, kScriptAdapterOutResult>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* KvlConfigPairs(u32* count) {
  // Built once, on the first call, and kept until the program ends. Entries run from 9000 to 9017
  // without a gap, so entry i has number 9000 + i; a new one belongs at the place its number
  // gives.
  static const ScriptFunctionRecord kPairs[] = {
      KVL_PAIR(9000, KVLConfig_SetDir),
      KVL_PAIR(9001, KVLConfig_GetInt),
      KVL_PAIR(9002, KVLConfig_GetFloat),
      KVL_PAIR(9003, KVLConfig_GetString),
      // The vector getters act only through their adapters (the zero vector): empty natives.
      ScriptFunctionPairEmptyNative<&KVLConfig_GetVector, kScriptAdapterOutResult>(9004, ScriptRegistry::kOwnerScript,
                                                                                "KVLConfig_GetVector"),
      KVL_PAIR(9005, KVLConfig_AddConstantsInt),
      KVL_PAIR(9006, KVLConfig_AddConstantsFloat),
      KVL_PAIR(9007, KVLConfig_ListStart),
      KVL_PAIR(9008, KVLConfig_ListNextElem),
      KVL_PAIR(9009, KVLConfig_ListBreak),
      KVL_PAIR(9010, KVLConfig_LoadFile),
      KVL_PAIR(9011, KVLConfig_AddConstantsCurve),
      KVL_PAIR(9012, KVLConfig_GetCurve),
      KVL_PAIR(9013, KVLConfig_GetOptionalInt),
      KVL_PAIR(9014, KVLConfig_GetOptionalFloat),
      KVL_PAIR(9015, KVLConfig_GetOptionalString),
      ScriptFunctionPairEmptyNative<&KVLConfig_GetOptionalVector, kScriptAdapterOutResult>(
          9016, ScriptRegistry::kOwnerScript, "KVLConfig_GetOptionalVector"),
      KVL_PAIR(9017, KVLConfig_GetOptionalCurve),
  };
  return ScriptPairTable(kPairs, count);
}

#undef KVL_PAIR
#undef KVL_PAIR_OUT
