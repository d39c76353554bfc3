/*
 * Gives scripts access to their own object and instance, the main actors, an instance's global
 * variables, handles, models, the world's filter and the global script flags. Each native checks
 * its indices or pointers where needed, then forwards to the engine object that holds the state;
 * none is kept here. Bad input is mostly answered with 0 or null, or ignored. The two tables at
 * the end bind natives to script numbers, and their options say which natives work on the target
 * instance.
 */
#include "engine/script/lib/instance/scrinstance.h"

#include "engine/base/loa/interface.h"
#include "engine/base/math/vector.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptflags.h"
#include "engine/script/scriptmodel.h"
#include "engine/script/scrmodifier.h"
#include "engine/world/mainactors.h"
#include "engine/world/worldmanager.h"

namespace {

// Takes the full s64, so a huge or negative script value is refused before it is used as an array
// index.
bool GlobalIndexValid(s64 index) { return index >= 0 && index < ScrModifier::kGlobalCount; }

// The target's model chain; 0 models when the target or its model is missing.
u32 ModelChainOf(const ScrModifier* target, ScriptModel** chain) {
  // The caller's array must have room for ScriptModel::kMaxChain entries. It is left unfilled when
  // 0 is returned, so callers may read only the first n.
  ScriptModel* model = target ? target->Model() : nullptr;
  return model ? ScriptModel::Chain(model, chain) : 0;
}

// Bits beyond the storage (or before it exists) are ignored by BitArray itself.
bool FlagValid(s64 flag) { return flag >= 0 && flag < ScriptFlags::kCount; }

}  // namespace

GameObject* SCR_ObjMe() {
  // Without a VM context there is no running script, and the answer is null.
  ScriptVmContext* context = ScriptVm::Context();
  return context ? context->meObject : nullptr;
}
Modifier* SCR_MdfMe() {
  ScriptVmContext* context = ScriptVm::Context();
  return context ? context->meInstance : nullptr;
}
void SCR_MainActorSet(s64 slot, GameObject* object) { MainActors::Set(slot, object); }
GameObject* SCR_MainActorGet(s64 slot) { return MainActors::Get(slot); }
void SCR_MainActorClear(s64 slot) { MainActors::Clear(slot); }

void SCR_GlobalIntSet(ScrModifier* target, s64 index, s64 value) {
  // Only the low 32 bits of the value are kept.
  if (target && GlobalIndexValid(index)) target->globalInts[index] = static_cast<s32>(value);
}
s64 SCR_GlobalIntGet(ScrModifier* target, s64 index) {
  return target && GlobalIndexValid(index) ? target->globalInts[index] : 0;
}
void SCR_GlobalFloatSet(ScrModifier* target, s64 index, f32 value) {
  if (target && GlobalIndexValid(index)) target->globalFloats[index] = value;
}
f32 SCR_GlobalFloatGet(ScrModifier* target, s64 index) {
  return target && GlobalIndexValid(index) ? target->globalFloats[index] : 0.0f;
}
void SCR_GlobalVectorSet(ScrModifier* target, s64 index, const mth::Vector3* value) {
  if (target && value && GlobalIndexValid(index)) target->globalVectors[index] = *value;
}
void SCR_GlobalVectorGet(ScrModifier* target, s64 index, mth::Vector3* out) {
  // When the target is missing or the index is out of range, out keeps what it held before;
  // otherwise it must point to a vector.
  if (target && GlobalIndexValid(index)) *out = target->globalVectors[index];
}

GameObject* SCR_ObjRefResolve(s64 handle) {
  // The cast itself checks nothing, so its correctness rests on the kind passed to Find. The same
  // holds for SCR_MdfRefResolve with its own kind.
  return static_cast<GameObject*>(WorldManager::Get().handles.Find(static_cast<u32>(handle), HandleTable::kKindObject));
}
Modifier* SCR_MdfRefResolve(s64 handle) {
  return static_cast<Modifier*>(WorldManager::Get().handles.Find(static_cast<u32>(handle), HandleTable::kKindModifier));
}
GameObject* SCR_ObjByKeyGet(s64 key) {
  loa::Interface* service = loa::GetInterface();
  // The key is cut to 32 bits, and a missing service answers like a missing object, with null.
  return service ? static_cast<GameObject*>(service->ObjectOf(static_cast<u32>(key))) : nullptr;
}

s64 SCR_ModelKeyGet(ScrModifier* target) {
  ScriptModel* model = target ? target->Model() : nullptr;
  // A key with its top bit set is returned as a negative number: 0x80000001 becomes -2147483647.
  // SCR_IsModel and SCR_HasLib cast their key back to u32, so such a value still matches.
  return model ? static_cast<s32>(model->key) : 0;
}
s64 SCR_IsModel(ScrModifier* target, s64 key) {
  ScriptModel* chain[ScriptModel::kMaxChain];
  // True for a key anywhere in the target's model chain, not just for its own model. With no
  // target or model n is 0, so the loop is skipped and the answer is 0.
  const u32 n = ModelChainOf(target, chain);
  for (u32 i = 0; i < n; ++i)
    if (chain[i]->key == static_cast<u32>(key)) return 1;
  return 0;
}
s64 SCR_HasLib(ScrModifier* target, s64 key) {
  ScriptModel* chain[ScriptModel::kMaxChain];
  const u32 n = ModelChainOf(target, chain);
  for (u32 i = 0; i < n; ++i)
    for (u32 t = 0; t < chain[i]->functionTableCount; ++t) {
      // A table slot may yield null and is skipped; the search goes on through the remaining
      // tables of each model in the chain.
      const ScriptFunctionTable* table = chain[i]->FunctionTable(t);
      if (table && table->nativeTableId == static_cast<u32>(key)) return 1;
    }
  return 0;
}
s64 SCR_IsUnivActive() { return 1; }
void SCR_MdfSetValuesFrom(ScrModifier* target, Modifier* source) {
  if (target) target->CopyGlobalsFrom(source);
}
void SCR_ReinitByFlag(ScrModifier* target) {
  if (target) target->ResetVariables(false);
}
// The list is a condition kind: its low 16 bits name the group (0x10001 is group 1), and
// groups above 4 are ignored.
void SCR_AddFilter(s64 list, s64 a, s64 b, s64 c, s64 d) {
  // Only the low 16 bits are tested, but the whole word is passed on. 0x10001 gives group 1 and is
  // accepted, while 5 or 0x10005 is ignored.
  if (list < 0 || (list & 0xFFFF) > 4) return;
  WorldManager::Get().AddFilterCondition(static_cast<u32>(list), static_cast<u32>(a), static_cast<u32>(b),
                                         static_cast<u32>(c), static_cast<u32>(d), nullptr);
}
void SCR_ClearFilter() { WorldManager::Get().ClearFilter(nullptr); }

void SF_Set(s64 flag) {
  if (FlagValid(flag)) ScriptFlags::Bits().SetBit(static_cast<u32>(flag));
}
void SF_Reset(s64 flag) {
  if (FlagValid(flag)) ScriptFlags::Bits().ClearBit(static_cast<u32>(flag));
}
void SF_Swap(s64 flag) {
  // Checked once up front, since the test and the change below both use the flag as a bit number.
  if (!FlagValid(flag)) return;
  BitArray& bits = ScriptFlags::Bits();
  if (bits.TestBit(static_cast<u32>(flag)))
    bits.ClearBit(static_cast<u32>(flag));
  else
    bits.SetBit(static_cast<u32>(flag));
}
// The range check comes first in the && and so guards the bit test; an invalid flag answers 0,
// just like a cleared one.
s64 SF_Test(s64 flag) { return FlagValid(flag) && ScriptFlags::Bits().TestBit(static_cast<u32>(flag)) ? 1 : 0; }
// Both 0 and -1 count as null, so the -1 given by DBG_StrCreate does too.
s64 SF_IsNull(s64 value) { return value == 0 || value == -1 ? 1 : 0; }

// The script-visible name is the native's own identifier, so renaming a native here also renames
// it in the registry.
#define SCR_INSTANCE_PAIR(number, native, options) \
  ScriptFunctionPair<&native, options>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* ScrInstancePairs(u32* count) {
  // Each native here whose first parameter is the ScrModifier target is registered with this
  // option, and no other is. Keep the two in step when adding a row, because the adapter is built
  // from both the signature and the options.
  constexpr u32 kTarget = kScriptAdapterTargetInstance;
  // Rows are sorted by number, not by the order of the definitions above. SCR_GlobalVectorGet also
  // needs the out-result option, since it returns its vector through a pointer parameter.
  static const ScriptFunctionRecord kPairs[] = {
      SCR_INSTANCE_PAIR(7105, SCR_ObjMe, 0),
      SCR_INSTANCE_PAIR(7106, SCR_MdfMe, 0),
      SCR_INSTANCE_PAIR(7109, SCR_MainActorSet, 0),
      SCR_INSTANCE_PAIR(7110, SCR_MainActorClear, 0),
      SCR_INSTANCE_PAIR(7111, SCR_MainActorGet, 0),
      SCR_INSTANCE_PAIR(7114, SCR_GlobalIntSet, kTarget),
      SCR_INSTANCE_PAIR(7115, SCR_GlobalFloatSet, kTarget),
      SCR_INSTANCE_PAIR(7116, SCR_GlobalVectorSet, kTarget),
      SCR_INSTANCE_PAIR(7117, SCR_GlobalIntGet, kTarget),
      SCR_INSTANCE_PAIR(7118, SCR_GlobalFloatGet, kTarget),
      SCR_INSTANCE_PAIR(7119, SCR_GlobalVectorGet, kTarget | kScriptAdapterOutResult),
      SCR_INSTANCE_PAIR(7120, SCR_AddFilter, 0),
      SCR_INSTANCE_PAIR(7121, SCR_ObjByKeyGet, 0),
      SCR_INSTANCE_PAIR(7122, SCR_ClearFilter, 0),
      SCR_INSTANCE_PAIR(7132, SCR_IsModel, kTarget),
      SCR_INSTANCE_PAIR(7133, SCR_HasLib, kTarget),
      SCR_INSTANCE_PAIR(7138, SCR_ReinitByFlag, kTarget),
      SCR_INSTANCE_PAIR(7146, SCR_ModelKeyGet, kTarget),
      SCR_INSTANCE_PAIR(7197, SCR_IsUnivActive, 0),
      SCR_INSTANCE_PAIR(8750, SCR_ObjRefResolve, 0),
      SCR_INSTANCE_PAIR(8751, SCR_MdfRefResolve, 0),
      SCR_INSTANCE_PAIR(8753, SCR_MdfSetValuesFrom, kTarget),
  };
  return ScriptPairTable(kPairs, count);
}

const ScriptFunctionRecord* SfPairs(u32* count) {
  // The flags are global and not tied to an instance, so no row here asks for the target.
  static const ScriptFunctionRecord kPairs[] = {
      SCR_INSTANCE_PAIR(6100, SF_Set, 0),   SCR_INSTANCE_PAIR(6101, SF_Reset, 0),
      SCR_INSTANCE_PAIR(6102, SF_Swap, 0),  SCR_INSTANCE_PAIR(6103, SF_Test, 0),
      SCR_INSTANCE_PAIR(6104, SF_IsNull, 0),
  };
  return ScriptPairTable(kPairs, count);
}

#undef SCR_INSTANCE_PAIR
