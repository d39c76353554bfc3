// The OBJ_ and LST_ library's registration: 125 function pairs (native and stack adapter),
// owner 0xFFFF, registered while the registry defers its sort. Every adapter applies its
// function to the current object and resets the current object to the default one; with no
// current object the function is not called and answers its none value (zero).
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptlibraries.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/scriptlibs/scriptlibobj.h"
#include "engine/world/scriptlibs/worldscriptlibs.h"

namespace objlib {
namespace {

// Used by the destroy and shared pairs as well as by the macros, so every record in the table
// treats a missing current object alike.
constexpr u32 kTarget = kScriptAdapterTargetObject | kScriptAdapterNullTargetNone;
// For natives whose last parameter receives the result, such as a position or a matrix, and is not
// an argument supplied by the script.
constexpr u32 kTargetOut = kTarget | kScriptAdapterOutResult;

// The destroy functions' adapter: the script stops (status 3) when the object destroyed is
// the script's default object, which dies with it.
template <auto Native>
u8* DestroyAdapter(u8* node) {
  // The context may be null; the target then counts as null too, and the ordinary adapter still
  // runs.
  ScriptVmContext* context = ScriptVm::Context();
  GameObject* target = context ? context->targetObject : nullptr;
  // This has to be settled before the adapter runs. The adapter resets the current object to the
  // default one, so a later comparison would match every time and stop the script after destroying
  // any object. A null target gives false, so a call without a current object does not stop the
  // script.
  const bool own = target && context && target == context->meObject;
  // The call goes through the normal adapter in both cases, so arguments are consumed and the
  // request is made even when the script is about to stop.
  u8* next = ScriptAdapter<Native, kTarget>(node);
  // If object A's script destroys B, target and default object differ and execution goes on at the
  // next node. If it destroys A, the next node is dropped and the stop status returned in its
  // place.
  return own ? ScriptStatusResult(kScriptStatusStop) : next;
}

// Builds the record by hand because the adapter is not the standard one for the native. The script
// name is passed as text here, so it must be kept in step with the function by hand.
template <auto Native>
ScriptFunctionRecord DestroyPair(u32 number, const char* name) {
  // The number fills the high half of the id and the owner the low half: 0x19D2 gives 0x19D2FFFF.
  // The native is stored under a common function type and must be cast back to its real signature
  // before it is called.
  return {&DestroyAdapter<Native>, reinterpret_cast<ScriptNative>(Native),
          ScriptRegistry::MakeId(number, ScriptRegistry::kOwnerNone), 0, kScriptKindFunction, name, 0};
}

// A record whose adapter is another native's (names that share one adapter).
template <auto AdapterNative, auto Native>
ScriptFunctionRecord SharedPair(u32 number, const char* name) {
  // A script call through this record runs AdapterNative, while the native pointer leads to
  // Native. Record 0x1C05 thus runs OBJ_PrefabGetKey from the script, and OBJ_PrefabGetKeyObj only
  // when the native pointer is used. Changing one function of such a pair does not change the
  // other path.
  return {&ScriptAdapter<AdapterNative, kTarget>, reinterpret_cast<ScriptNative>(Native),
          ScriptRegistry::MakeId(number, ScriptRegistry::kOwnerNone), 0, kScriptKindFunction, name, 0};
}

// The script name is the C++ identifier turned into text, so renaming a native also renames it for
// scripts. The constants are written with their namespace so that the macro does not depend on
// where it is expanded.
#define OBJ_PAIR(number, native) \
  ScriptFunctionPair<&native, objlib::kTarget>(number, ScriptRegistry::kOwnerNone, #native)
// Choose this form when the last parameter is where the native writes its result; with OBJ_PAIR
// that pointer would be filled from the script's arguments.
#define OBJ_PAIR_OUT(number, native) \
  ScriptFunctionPair<&native, objlib::kTargetOut>(number, ScriptRegistry::kOwnerNone, #native)

// Rows are grouped by subject and their numbers are out of order, so nothing may search this table
// as if it were sorted. The macros cover the usual case; the destroy functions and the shared
// adapter need their own builders. Adding a row is enough to register it, since the count is
// derived from the array.
const ScriptFunctionRecord kRecords[] = {
    // Position.
    OBJ_PAIR_OUT(0x189C, OBJ_PosGet),
    OBJ_PAIR(0x18A0, OBJ_PosSet),
    OBJ_PAIR(0x18A1, OBJ_PosSetCut),
    OBJ_PAIR(0x189F, OBJ_PosSetDyn),
    OBJ_PAIR_OUT(0x189D, OBJ_PosInitGet),
    OBJ_PAIR(0x18D1, OBJ_StoreInitPos),
    OBJ_PAIR(0x189E, OBJ_RestoreInitPos),
    OBJ_PAIR_OUT(0x1BDD, OBJ_OldPosGet),
    OBJ_PAIR_OUT(0x1BF4, OBJ_LocalPosGet),
    OBJ_PAIR(0x1BF5, OBJ_LocalPosSet),
    OBJ_PAIR_OUT(0x1BE8, OBJ_local_PosGet),
    OBJ_PAIR(0x1BE9, OBJ_local_PosSet),
    OBJ_PAIR(0x1BC0, OBJ_Rejoin),
    OBJ_PAIR(0x1BC1, OBJ_RejoinAndOrient),
    OBJ_PAIR(0x18CE, OBJ_Dist),
    OBJ_PAIR(0x18CF, OBJ_SqrDist),
    OBJ_PAIR(0x18D0, OBJ_SqrHorzDist),
    OBJ_PAIR_OUT(0x18B2, OBJ_VecLocalToGlobal),
    OBJ_PAIR_OUT(0x18B3, OBJ_VecGlobalToLocal),
    OBJ_PAIR_OUT(0x18B4, OBJ_VecLocalToGlobalNoScale),
    OBJ_PAIR_OUT(0x18B5, OBJ_VecGlobalToLocalNoScale),
    // Orientation, matrices and scale.
    OBJ_PAIR_OUT(0x18A2, OBJ_HorizonGet),
    OBJ_PAIR_OUT(0x18A3, OBJ_SightGet),
    OBJ_PAIR_OUT(0x18A4, OBJ_BankingGet),
    OBJ_PAIR_OUT(0x18A5, OBJ_HorizonInitGet),
    OBJ_PAIR_OUT(0x18A6, OBJ_SightInitGet),
    OBJ_PAIR_OUT(0x18A7, OBJ_BankingInitGet),
    OBJ_PAIR(0x18A8, OBJ_HorizonSet),
    OBJ_PAIR(0x18A9, OBJ_SightSet),
    OBJ_PAIR(0x18AA, OBJ_BankingSet),
    OBJ_PAIR(0x1BBF, OBJ_OrientTo),
    OBJ_PAIR(0x1BBC, OBJ_RotateLocal),
    OBJ_PAIR(0x1BC2, OBJ_RotateLocalX),
    OBJ_PAIR(0x1BC3, OBJ_RotateLocalY),
    OBJ_PAIR(0x1BC4, OBJ_RotateLocalZ),
    OBJ_PAIR(0x1BBD, OBJ_RotateGlobal),
    OBJ_PAIR(0x1BC5, OBJ_RotateGlobalX),
    OBJ_PAIR(0x1BC6, OBJ_RotateGlobalY),
    OBJ_PAIR(0x1BC7, OBJ_RotateGlobalZ),
    OBJ_PAIR(0x1BBE, OBJ_RotateAroundLocalAxis),
    OBJ_PAIR(0x1BD4, OBJ_Rotate_FromTo),
    OBJ_PAIR(0x1BD3, OBJ_Rotate_FromToBlend),
    OBJ_PAIR_OUT(0x1BCE, OBJ_RotationGetM44),
    OBJ_PAIR(0x1BCF, OBJ_RotationSetM44),
    OBJ_PAIR_OUT(0x1BF9, OBJ_MatrixGetM44),
    OBJ_PAIR(0x1BFA, OBJ_MatrixSetM44),
    OBJ_PAIR_OUT(0x1BD0, OBJ_ScaleGetM44),
    OBJ_PAIR(0x1BD1, OBJ_ScaleSetM44),
    OBJ_PAIR(0x1BC8, OBJ_ScaleSet),
    OBJ_PAIR(0x1BC9, OBJ_ZoomSet),
    OBJ_PAIR(0x1BD5, OBJ_ScaleGlobalSet),
    OBJ_PAIR(0x1BDA, OBJ_ResetLocalScale),
    // Hierarchy.
    OBJ_PAIR(0x18AB, OBJ_HieSetFather),
    OBJ_PAIR(0x18AC, OBJ_HieResetFather),
    OBJ_PAIR(0x18AD, OBJ_HieGetFather),
    OBJ_PAIR(0x1BF7, OBJ_HieGetFatherInit),
    OBJ_PAIR(0x1BDC, OBJ_ChildrenGet),
    OBJ_PAIR(0x1C03, OBJ_OwnerGet),
    // Flags, ranks and state.
    OBJ_PAIR(0x1900, OBJ_StatusGet),
    OBJ_PAIR(0x1901, OBJ_ControlGet),
    OBJ_PAIR(0x1BDE, OBJ_ControlTest),
    OBJ_PAIR(0x1BDB, OBJ_ControlSet),
    OBJ_PAIR(0x1902, OBJ_ControlApplySet),
    OBJ_PAIR(0x1903, OBJ_ControlRenderSet),
    OBJ_PAIR(0x1904, OBJ_ControlOldPosSet),
    OBJ_PAIR(0x1906, OBJ_IsApply),
    OBJ_PAIR(0x1905, OBJ_IsRender),
    OBJ_PAIR(0x19CE, OBJ_IsDying),
    OBJ_PAIR(0x1BF0, OBJ_IsDuplicated),
    OBJ_PAIR(0x1BEF, OBJ_Resurrect),
    OBJ_PAIR(0x1B59, OBJ_CustomBitsGet),
    OBJ_PAIR(0x1B58, OBJ_CustomBitsSet),
    OBJ_PAIR(0x1B5B, OBJ_CustomBitsNot),
    OBJ_PAIR(0x1B5A, OBJ_CustomBitsTest),
    OBJ_PAIR(0x1BD8, OBJ_ApplyRankGet),
    OBJ_PAIR(0x1BD6, OBJ_ApplyRankSet),
    OBJ_PAIR(0x1BD9, OBJ_RenderRankGet),
    OBJ_PAIR(0x1BD7, OBJ_RenderRankSet),
    OBJ_PAIR(0x1C07, OBJ_SetWorldPause),
    OBJ_PAIR(0x1BE7, OBJ_WakeUpSet),
    OBJ_PAIR(0x1BCA, OBJ_UpdateCullingDistance),
    OBJ_PAIR(0x1C0D, OBJ_SetViewportVisibility),
    // Category lists, filters and sectors.
    OBJ_PAIR(0x1BFC, OBJ_ListGet),
    OBJ_PAIR(0x1BFD, OBJ_ListSet),
    OBJ_PAIR(0x1BFE, LST_ObjectNbGet),
    OBJ_PAIR(0x1BFF, LST_ObjectGet),
    OBJ_PAIR(0x1C00, LST_ObjectSearch),
    OBJ_PAIR(0x1964, OBJ_ArrayFilter),
    OBJ_PAIR(0x1BE0, OBJ_SectoGet),
    OBJ_PAIR(0x1BF8, OBJ_SectoGetMask),
    OBJ_PAIR(0x1BF6, OBJ_SectoSetMask),
    // Bounding volumes.
    OBJ_PAIR(0x1BE6, OBJ_BVGet),
    OBJ_PAIR_OUT(0x1BE4, OBJ_BVMinGet),
    OBJ_PAIR_OUT(0x1BE3, OBJ_BVMaxGet),
    OBJ_PAIR_OUT(0x1BE5, OBJ_BVCenterGet),
    OBJ_PAIR(0x1BE2, OBJ_BVView3Dto2DRect),
    // Modifiers.
    OBJ_PAIR(0x1BDF, OBJ_MdfCreate),
    OBJ_PAIR(0x1BF1, OBJ_MdfByRankGet),
    OBJ_PAIR(0x1BF2, OBJ_MdfCountGet),
    OBJ_PAIR(0x1C24, OBJ_MdfCountGetByType),
    OBJ_PAIR(0x19CA, OBJ_MdfMerge),
    OBJ_PAIR(0x19CB, OBJ_MdfMergeReplace),
    OBJ_PAIR(0x19CC, OBJ_MdfMergeReset),
    OBJ_PAIR(0x19CF, OBJ_MdfMergeById),
    OBJ_PAIR(0x19D0, OBJ_MdfMergeMdf),
    OBJ_PAIR(0x19D1, OBJ_MdfMergeRemoveById),
    OBJ_PAIR(0x19FB, OBJ_ActMerge),
    OBJ_PAIR(0x19FA, OBJ_SklMerge),
    // Duplication and destruction.
    OBJ_PAIR(0x19C8, OBJ_Duplicate),
    OBJ_PAIR(0x1BEA, OBJ_DuplicateID),
    OBJ_PAIR(0x1C23, OBJ_DuplicatePosSet),
    DestroyPair<&OBJ_DestroyRequest>(0x19D2, "OBJ_DestroyRequest"),
    DestroyPair<&OBJ_DestroyWithDelay>(0x19CD, "OBJ_DestroyWithDelay"),
    // Keys and identity.
    OBJ_PAIR(0x18B1, OBJ_KeyGet),
    OBJ_PAIR(0x1C06, OBJ_GetWorldKey),
    OBJ_PAIR(0x1BF3, OBJ_WorldAssign),
    OBJ_PAIR(0x1907, OBJ_IsLoaded),
    OBJ_PAIR(0x1BEC, OBJ_DynIDGet),
    OBJ_PAIR(0x1BEB, OBJ_DynIDIsValid),
    OBJ_PAIR(0x1C02, OBJ_OriginalObjGet),
    OBJ_PAIR(0x1BFB, OBJ_DuplicatedRefGet),
    OBJ_PAIR(0x1C04, OBJ_PrefabGetKey),
    (SharedPair<&OBJ_PrefabGetKey, &OBJ_PrefabGetKeyObj>(0x1C05, "OBJ_PrefabGetKeyObj")),
    OBJ_PAIR(0x1C0C, OBJ_GetName),
    OBJ_PAIR(0x1BCC, DBG_ObjSetType),
};

#undef OBJ_PAIR
#undef OBJ_PAIR_OUT

}  // namespace
}  // namespace objlib

// Gives code outside this file access to the table, whose own name is local to it. The count
// pointer is written without a test and must not be null.
const ScriptFunctionRecord* ObjLibraryRecords(u32* count) {
  *count = sizeof(objlib::kRecords) / sizeof(objlib::kRecords[0]);
  // The array has static storage, so the pointer stays valid after the call and the caller must
  // not free it.
  return objlib::kRecords;
}

void WorldScriptLibraries::RegisterObj() {
  // The count is filled in by the next call, which has to come before the registration that uses
  // it.
  u32 count = 0;
  const ScriptFunctionRecord* records = ObjLibraryRecords(&count);
  // The whole table goes over in one call, so the registry need not sort after each record.
  ScriptLibraries::RegisterPairs(records, count, 0, 0xFFFF);
}
