/*
 * Finds dataset entries across a target's model chain and reads typed fields out of them for
 * scripts. One walk over the chain serves look-up by name, look-up by position and counting, so
 * the three agree on order. The typed getters share one field reader, which tries an entry's own
 * variable block and then looks up the parent by name, starting again at the front of the chain. A
 * table at the end pairs the functions with their script numbers.
 */
#include "engine/script/lib/dataset/scrdataset.h"

#include <cstring>

#include "engine/base/math/vector.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptmodel.h"
#include "engine/script/scrmodifier.h"

template <>
struct ScriptArg<const ScriptDataSetEntry*> : ScriptResourceArg<const ScriptDataSetEntry> {};

namespace {

// Matched exactly against an entry's typeId; nothing is converted, so an integer field asked for
// as a float counts as another type.
constexpr u32 kIntType = 0x6A0000;
constexpr u32 kFloatType = 0x150000;
constexpr u32 kVectorType = 0x160000;
constexpr u32 kCurveType = 0x210000;

// Visits the entries of every data set of the target's model chain in order until visit
// answers true; answers the entry it stopped at.
template <class Visit>
const ScriptDataSetEntry* VisitEntries(const ScrModifier* target, Visit visit) {
  ScriptModel* model = target ? target->Model() : nullptr;
  if (!model) return nullptr;
  ScriptModel* chain[ScriptModel::kMaxChain];
  const u32 n = ScriptModel::Chain(model, chain);
  for (u32 m = 0; m < n; ++m)
    for (u32 s = 0; s < chain[m]->dataSetCount; ++s) {
      const ScriptDataSet* set = chain[m]->DataSet(s);
      for (u32 e = 0; set && e < set->count; ++e)
        if (visit(set->entries[e])) return &set->entries[e];
    }
  return nullptr;
}

enum class FieldRead { kFound, kOtherType, kMissing };

// Looks for the field in one dataset; on a match copies its element into out.
FieldRead ReadOwnField(const ScriptDataSetEntry& set, const char* field, u32 type, s64 index, u32 size, void* out) {
  const ScriptVarBlock* block = set.vars;
  if (!block) return FieldRead::kMissing;
  for (u32 i = 0; i < block->entryCount; ++i) {
    const ScriptVarEntry& e = block->entries[i];
    // Every path after a name match returns, so with duplicate names in a block the first entry
    // decides.
    if (std::strcmp(e.name, field) != 0) continue;
    // The index counts 4-byte words whatever the type: in a 24-byte vector field index 3 is the
    // second vector, and index 4 fails since 16 > 24 - 12. e.size < size is tested before the
    // subtraction, which is unsigned and would wrap.
    if (e.typeId != type || index < 0 || e.size < size || static_cast<u64>(index) * 4 > e.size - size)
      return FieldRead::kOtherType;
    const u64 base = block->baseOffset > 0 ? static_cast<u64>(block->baseOffset) : 0;
    // Offsets share their origin with baseOffset, where the initial data begins: base 16, offset
    // 24 and index 1 give 24 - 16 + 4 = 12. An offset below the base makes this wrap, so at means
    // nothing until the check below has passed.
    const u64 at = e.offset - base + static_cast<u64>(index) * 4;
    // A field whose bytes lie outside the block's initial data reads as not found.
    if (!block->initialData || e.offset < base || at + size > block->bufferSize) return FieldRead::kOtherType;
    std::memcpy(out, reinterpret_cast<const u8*>(block->initialData) + at, size);
    return FieldRead::kFound;
  }
  return FieldRead::kMissing;
}

// Reads the field from id or its parents. A field of another type (or index) ends the
// search unless throughParents; the parent walk is bounded by the number of entries, so
// a parent chain that loops ends as not found.
bool ReadField(ScrModifier* target, const ScriptDataSetEntry* id, const char* field, u32 type, s64 index, u32 size,
               bool throughParents, s32* status, void* out) {
  // Set up front so that each early return already reports not found; callers may pass null for
  // status.
  if (status) *status = 1;
  if (!field) return false;
  // The extra step keeps an id readable when the target has no entries, as with a null target: the
  // limit is then 1, enough for the id's own fields.
  const s64 limit = SCR_DataSetIdCountGet(target) + 1;
  for (s64 steps = 0; id && steps < limit; ++steps) {
    const FieldRead read = ReadOwnField(*id, field, type, index, size, out);
    if (read == FieldRead::kFound) {
      if (status) *status = 0;
      return true;
    }
    if (read == FieldRead::kOtherType && !throughParents) return false;
    const char* parent = id->parentName;
    id = parent && parent[0] ? SCR_DataSetIdGet(target, parent) : nullptr;
  }
  return false;
}

}  // namespace

const ScriptDataSetEntry* SCR_DataSetIdGet(ScrModifier* target, const char* name) {
  if (!name) return nullptr;
  return VisitEntries(target, [name](const ScriptDataSetEntry& e) { return e.name && std::strcmp(e.name, name) == 0; });
}
s64 SCR_DataSetIdCountGet(ScrModifier* target) {
  s64 count = 0;
  VisitEntries(target, [&count](const ScriptDataSetEntry&) {
    ++count;
    return false;
  });
  return count;
}
const ScriptDataSetEntry* SCR_DataSetIdGetAt(ScrModifier* target, s64 position) {
  if (position < 0) return nullptr;
  s64 at = 0;
  return VisitEntries(target, [&at, position](const ScriptDataSetEntry&) { return at++ == position; });
}
const char* SCR_DataSetNameGetById(const ScriptDataSetEntry* id) { return id ? id->name : nullptr; }
const char* SCR_DataSetNameGet(const ScriptDataSetRef* ref) { return ref->name; }
// Looks at the first character only; whether a dataset of that name exists is not checked.
s64 SCR_DataSetIsValid(const ScriptDataSetRef* ref) { return ref->name[0] != 0 ? 1 : 0; }

s64 SCR_DataSetIntGet(ScrModifier* target, const ScriptDataSetEntry* id, const char* field, s64 index, s32* status) {
  s32 value = 0;
  return ReadField(target, id, field, kIntType, index, 4, false, status, &value) ? value : 0;
}
f32 SCR_DataSetFloatGet(ScrModifier* target, const ScriptDataSetEntry* id, const char* field, s64 index,
                        s32* status) {
  f32 value = 0.0f;
  return ReadField(target, id, field, kFloatType, index, 4, false, status, &value) ? value : 0.0f;
}
// Unlike the other getters it passes throughParents, so a field of another type is skipped and the
// parents are still searched. On failure out is still written, with zeros, so it must not be null.
void SCR_DataSetVectorGet(ScrModifier* target, const ScriptDataSetEntry* id, const char* field, s64 index,
                          s32* status, mth::Vector3* out) {
  mth::Vector3 value{0, 0, 0};
  if (!ReadField(target, id, field, kVectorType, index, 12, true, status, &value)) value = {0, 0, 0};
  *out = value;
}
mth::Curve* SCR_DataSetCurveGet(ScrModifier* target, const ScriptDataSetEntry* id, const char* field, s64 index,
                                s32* status) {
  // The field holds a Ref32, not a curve, so four bytes are read and then turned into a pointer.
  u32 ref = 0;
  if (!ReadField(target, id, field, kCurveType, index, 4, false, status, &ref)) return nullptr;
  return static_cast<mth::Curve*>(Keel::FromRef32(ref));
}

#define SCR_DATASET_PAIR(number, native, options) \
  ScriptFunctionPair<&native, options>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* ScrDataSetPairs(u32* count) {
  constexpr u32 kTarget = kScriptAdapterTargetInstance;
  // Functions with a ScrModifier parameter carry kTarget; the vector getter adds the out-result
  // option for its trailing out pointer.
  static const ScriptFunctionRecord kPairs[] = {
      SCR_DATASET_PAIR(8700, SCR_DataSetIdGet, kTarget),
      SCR_DATASET_PAIR(8701, SCR_DataSetFloatGet, kTarget),
      SCR_DATASET_PAIR(8702, SCR_DataSetIntGet, kTarget),
      SCR_DATASET_PAIR(8703, SCR_DataSetVectorGet, kTarget | kScriptAdapterOutResult),
      SCR_DATASET_PAIR(8704, SCR_DataSetNameGet, 0),
      SCR_DATASET_PAIR(8705, SCR_DataSetCurveGet, kTarget),
      SCR_DATASET_PAIR(8706, SCR_DataSetIsValid, 0),
      SCR_DATASET_PAIR(8707, SCR_DataSetIdCountGet, kTarget),
      SCR_DATASET_PAIR(8708, SCR_DataSetIdGetAt, kTarget),
      SCR_DATASET_PAIR(8709, SCR_DataSetNameGetById, 0),
  };
  return ScriptPairTable(kPairs, count);
}

#undef SCR_DATASET_PAIR
