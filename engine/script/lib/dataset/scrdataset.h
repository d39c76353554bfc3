// The SCR_DataSet members: find the datasets of a script modifier's model chain by name or
// position and read their typed fields by name, following a dataset's parent when a field
// is missing. A dataset id is the address of its ScriptDataSetEntry (a 4-byte Ref32 in
// scripts). Getters write their status: 0 found, 1 not found. Main thread.
#pragma once

#include "keel/core/types.h"

namespace mth {
struct Curve;
struct Vector3;
}  // namespace mth
class ScrModifier;
struct ScriptDataSetEntry;
struct ScriptFunctionRecord;

// The 64-byte script value that holds a dataset name.
struct ScriptDataSetRef {
  char name[64];
};

// The first entry named so in model-chain, data-set and entry order; null for none.
const ScriptDataSetEntry* SCR_DataSetIdGet(ScrModifier* target, const char* name);
s64 SCR_DataSetIdCountGet(ScrModifier* target);
// The entry at that position in the same order, or null.
const ScriptDataSetEntry* SCR_DataSetIdGetAt(ScrModifier* target, s64 position);
const char* SCR_DataSetNameGetById(const ScriptDataSetEntry* id);
const char* SCR_DataSetNameGet(const ScriptDataSetRef* ref);
s64 SCR_DataSetIsValid(const ScriptDataSetRef* ref);

// Element index (in 4-byte words) of the named field, searched in id and then its parents.
s64 SCR_DataSetIntGet(ScrModifier* target, const ScriptDataSetEntry* id, const char* field, s64 index, s32* status);
f32 SCR_DataSetFloatGet(ScrModifier* target, const ScriptDataSetEntry* id, const char* field, s64 index,
                        s32* status);
void SCR_DataSetVectorGet(ScrModifier* target, const ScriptDataSetEntry* id, const char* field, s64 index,
                          s32* status, mth::Vector3* out);
mth::Curve* SCR_DataSetCurveGet(ScrModifier* target, const ScriptDataSetEntry* id, const char* field, s64 index,
                                s32* status);

// The pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* ScrDataSetPairs(u32* count);
