/*
 * Builds a table of script function records from a single macro list, in which each row states how
 * many argument values and bytes a call has pushed. DBG_ROW_RECORD turns a row into a record
 * holding its own instantiation of DbgAdapter, the native's address and the name, and DbgPairs
 * hands the table out. When a call runs, the adapter takes the target instance if the row asks for
 * it, discards the arguments, runs the native and pushes an integer answer if there is one.
 * Natives without parameters reveal nothing about the call's arguments, so for them the row's
 * numbers alone keep the script stack balanced.
 */
#include "engine/script/lib/debug/dbg.h"

#include <type_traits>

#include "engine/script/scriptadapter.h"
#include "engine/world/worldmanager.h"

// Its void result type is what makes DbgAdapter push nothing; a row that must answer needs a
// native returning an integer.
void ScriptEmptyNative() {}

// These natives declare no parameters although their rows list arguments: the adapter has already
// dropped those when it calls them.
s64 DBG_SelectedObjectsGet() { return 0; }
s64 DBG_StrCreate() { return -1; }
s64 DBG_DisplayInt() { return 1; }
s64 DBG_DisplayStr() { return 1; }

s64 DBG_CamViewFlagsGet(s64 view) {
  // The range is tested on the full 64 bits before narrowing. Otherwise 1 << 32 would become 0 and
  // answer with the flags of view 0.
  if (view < 0 || view >= static_cast<s64>(WorldManager::kViewCount)) return 0;
  const WorldView* v = WorldManager::Get().GetView(static_cast<u32>(view));
  return v ? static_cast<s64>(v->viewFlags) : 0;
}

namespace {

// The adapter of one row. A native without parameters is called once the arguments are
// discarded and its integer answer, if any, pushed; a native with parameters (the view
// flags) has the adapter built from its signature, which must agree with the row.
template <u32 Values, u32 Bytes, bool Resolves, auto Native>
u8* DbgAdapter(u8* node) {
  using Sig = script_adapter::Signature<decltype(Native)>;
  // The choice is made at compile time, so only the branch that fits the native's signature is
  // instantiated. Calling Native() with no arguments would not compile for a native that has
  // parameters.
  if constexpr (std::tuple_size_v<typename Sig::Args> != 0) {
    using Built = script_adapter::Adapter<Native, 0>;
    // Here the row's numbers pop nothing; the built adapter works from the signature. The
    // assertion stops the build if the two drift apart, or if a row with a native that takes
    // parameters asks for the target instance.
    static_assert(!Resolves && Built::kCount == Values && Built::kBytes == Bytes, "the row and the native agree");
    return Built::Run(node);
  } else {
    // This comes before the arguments are popped and does not depend on that succeeding, so a
    // failed call does not leave its target for the next one.
    if constexpr (Resolves) ScriptVm::TakeTargetInstance();
    // The extra element keeps the array legal for rows with 0 values, such as DBG_Breakpoint. The
    // pointers are not read afterwards; popping is the whole purpose.
    void* at[Values + 1];
    // If the arguments cannot be popped, the native does not run and no result is pushed.
    if (ScriptStack::PopArguments(at, Values, Bytes)) {
      if constexpr (std::is_void_v<typename Sig::Result>) {
        Native();
      } else {
        // The answer goes back as one 4-byte entry, so only the low 32 bits of the s64 survive; -1
        // stays -1.
        ScriptStack::PushInt(static_cast<s32>(Native()));
      }
    }
    // Execution goes on 8 bytes further whether or not the pop succeeded.
    return node + 8;
  }
}

// number, name, values, bytes, resolves, native (ScriptEmptyNative: no result).
#define DBG_ROWS(ROW)                                                    \
  ROW(6001, DBG_TraceEOL, 1, 4, true, ScriptEmptyNative)                 \
  ROW(6002, DBG_TraceInt, 2, 8, true, ScriptEmptyNative)                 \
  ROW(6003, DBG_TraceKey, 2, 8, true, ScriptEmptyNative)                 \
  ROW(6004, DBG_TraceFloat, 2, 8, true, ScriptEmptyNative)               \
  ROW(6005, DBG_TraceVector, 2, 16, true, ScriptEmptyNative)             \
  ROW(6006, DBG_TraceString, 2, 8, true, ScriptEmptyNative)              \
  ROW(6007, DBG_TraceObj, 2, 8, true, ScriptEmptyNative)                 \
  ROW(6008, DBG_Error, 1, 4, false, ScriptEmptyNative)                   \
  ROW(6009, DBG_Breakpoint, 0, 0, false, ScriptEmptyNative)              \
  ROW(6010, DBG_RenderVector, 3, 28, true, ScriptEmptyNative)            \
  ROW(6011, DBG_RenderCircle, 4, 32, true, ScriptEmptyNative)            \
  ROW(6012, DBG_Assert, 2, 8, false, ScriptEmptyNative)                  \
  ROW(6013, DBG_RenderSphere, 3, 20, true, ScriptEmptyNative)            \
  ROW(6014, DBG_RenderOOBBox, 4, 32, true, ScriptEmptyNative)            \
  ROW(6015, DBG_RenderAABBox, 3, 28, true, ScriptEmptyNative)            \
  ROW(6016, DBG_TraceError, 2, 8, true, ScriptEmptyNative)               \
  ROW(6017, DBG_RenderCone, 5, 36, true, ScriptEmptyNative)              \
  ROW(6018, DBG_RenderCylinder, 4, 32, true, ScriptEmptyNative)          \
  ROW(6019, DBG_DeleteSpecialRender, 1, 4, true, ScriptEmptyNative)      \
  ROW(6020, DBG_RenderCapsule, 4, 32, true, ScriptEmptyNative)           \
  ROW(6021, DBG_RasterStart, 1, 4, true, ScriptEmptyNative)              \
  ROW(6022, DBG_RasterStop, 1, 4, true, ScriptEmptyNative)               \
  ROW(6024, DBG_RenderDisc, 4, 32, true, ScriptEmptyNative)              \
  ROW(6025, DBG_TraceMdf, 1, 4, true, ScriptEmptyNative)                 \
  ROW(6026, DBG_TraceClear, 1, 4, false, ScriptEmptyNative)              \
  ROW(6027, DBG_TraceColorSet, 1, 4, false, ScriptEmptyNative)           \
  ROW(6028, DBG_RenderTriangle, 4, 40, true, ScriptEmptyNative)          \
  ROW(6029, DBG_CheckMemory, 0, 0, false, ScriptEmptyNative)             \
  ROW(6030, DBG_TraceHexa, 2, 8, true, ScriptEmptyNative)                \
  ROW(6031, DBG_SelectedObjectsGet, 2, 8, false, DBG_SelectedObjectsGet) \
  ROW(6032, DBG_TraceKeyName, 2, 8, true, ScriptEmptyNative)             \
  ROW(6033, DBG_GlobalRenderVector, 3, 28, true, ScriptEmptyNative)      \
  ROW(6034, DBG_GlobalRenderSegments, 4, 32, true, ScriptEmptyNative)    \
  ROW(6035, DBG_LogLineError, 2, 8, false, ScriptEmptyNative)            \
  ROW(6036, DBG_GlobalRenderSpline, 6, 56, true, ScriptEmptyNative)      \
  ROW(6037, DBG_TraceWString, 2, 8, true, ScriptEmptyNative)             \
  ROW(6038, DBG_TraceMatrix, 2, 68, true, ScriptEmptyNative)             \
  ROW(6039, DBG_TraceStringID, 2, 12, true, ScriptEmptyNative)           \
  ROW(6040, DBG_CopyVarsCurrentToInit, 0, 0, true, ScriptEmptyNative)    \
  ROW(6041, DBG_RenderBox, 4, 92, true, ScriptEmptyNative)               \
  ROW(6042, DBG_RenderSegment, 3, 28, true, ScriptEmptyNative)           \
  ROW(6043, DBG_BreakpointDisable, 1, 4, false, ScriptEmptyNative)       \
  ROW(6050, DBG_StrCreate, 4, 24, true, DBG_StrCreate)                   \
  ROW(6051, DBG_StrAppendText, 2, 8, false, ScriptEmptyNative)           \
  ROW(6052, DBG_StrAppendInt, 2, 8, false, ScriptEmptyNative)            \
  ROW(6053, DBG_StrAppendHexa, 2, 8, false, ScriptEmptyNative)           \
  ROW(6054, DBG_StrAppendFloat, 3, 12, false, ScriptEmptyNative)         \
  ROW(6055, DBG_StrAppendVector, 2, 16, false, ScriptEmptyNative)        \
  ROW(6056, DBG_StrAppendObj, 2, 8, false, ScriptEmptyNative)            \
  ROW(7307, DBG_CamViewFlagsGet, 1, 4, false, DBG_CamViewFlagsGet)       \
  ROW(9100, DBG_DisplayInt, 5, 20, false, DBG_DisplayInt)                \
  ROW(9101, DBG_DisplayStr, 5, 20, false, DBG_DisplayStr)

// The name and the native are separate because many rows share one native. Row 6002, for example,
// yields DbgAdapter<2, 8, true, &ScriptEmptyNative> with the name "DBG_TraceInt". The cast erases
// the native's signature, so the stored pointer must be cast back to its real type before being
// called.
#define DBG_ROW_RECORD(number, name, values, bytes, resolves, native)                                    \
  ScriptFunctionRecord{&DbgAdapter<values, bytes, resolves, &native>, reinterpret_cast<ScriptNative>(&native), \
                       ScriptRegistry::MakeId(number, ScriptRegistry::kOwnerScript), 0, kScriptKindFunction,  \
                       #name, 0},

}  // namespace

const ScriptFunctionRecord* DbgPairs(u32* count) {
  // The table is static, so the returned pointer stays valid after the call. Records keep the
  // order of DBG_ROWS, so a new row belongs at its place by number.
  static const ScriptFunctionRecord kPairs[] = {DBG_ROWS(DBG_ROW_RECORD)};
  return ScriptPairTable(kPairs, count);
}

#undef DBG_ROW_RECORD
#undef DBG_ROWS
