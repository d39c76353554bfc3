// The design-structure type's script library: DST_ functions on the calling script's design
// stock, field by field or as a whole stock value. Main thread.
#include "engine/types/dst/dstlibrary.h"

#include "engine/script/scriptadapter.h"
#include "engine/types/dst/dstmodifier.h"

namespace {

// Each native here goes through this check first: IsType must agree before the static_cast, so a
// null modifier and one of another type both come back as null. The native then tests that one
// result before it touches the stock.
DstModifier* DstOf(Modifier* modifier) {
  return modifier && modifier->IsType(DstModifier::kType) ? static_cast<DstModifier*>(modifier) : nullptr;
}

}  // namespace

// The whole stock is copied by value, its object and modifier reference words included. When the
// copy can't be made, out isn't written, so the caller's stock keeps whatever it held before.
void DST_GetStock(Modifier* me, ScriptStock* out) {
  if (DstModifier* dst = DstOf(me); dst && out) *out = dst->stock;
}

// Replaces the entire stock in one assignment, so words the caller left unset overwrite the stored
// ones too. To change a single field, use its setter, or get the stock first and set it back.
void DST_SetStock(Modifier* me, const ScriptStock* stock) {
  if (DstModifier* dst = DstOf(me); dst && stock) dst->stock = *stock;
}

// Generates the ten natives of field N. Scripts count fields from 1 and DstModifier from 0, hence
// N - 1: DST_SetVec3 writes vector 2. Script integers are 64 bits wide but the stock keeps 32, so
// a setter drops the upper half (0x100000005 is stored as 5), while a getter widens with the sign,
// so -1 stays -1. DST_GetVec leaves out untouched when there is no DST modifier, unlike the
// getters that return a value.
#define QEX_DST_FIELD_NATIVES(N)                                                         \
  void DST_SetInt##N(Modifier* me, s64 value) {                                          \
    if (DstModifier* dst = DstOf(me)) dst->SetInt(N - 1, static_cast<s32>(value));       \
  }                                                                                      \
  void DST_SetFloat##N(Modifier* me, f32 value) {                                        \
    if (DstModifier* dst = DstOf(me)) dst->SetFloat(N - 1, value);                       \
  }                                                                                      \
  void DST_SetVec##N(Modifier* me, const mth::Vector3* value) {                          \
    if (DstModifier* dst = DstOf(me); dst && value) dst->SetVector(N - 1, *value);       \
  }                                                                                      \
  void DST_SetMdf##N(Modifier* me, Modifier* value) {                                    \
    if (DstModifier* dst = DstOf(me)) dst->SetModifier(N - 1, value);                    \
  }                                                                                      \
  void DST_SetObj##N(Modifier* me, GameObject* value) {                                  \
    if (DstModifier* dst = DstOf(me)) dst->SetObject(N - 1, value);                      \
  }                                                                                      \
  s64 DST_GetInt##N(Modifier* me) {                                                      \
    DstModifier* dst = DstOf(me);                                                        \
    return dst ? dst->Int(N - 1) : 0;                                                    \
  }                                                                                      \
  f32 DST_GetFloat##N(Modifier* me) {                                                    \
    DstModifier* dst = DstOf(me);                                                        \
    return dst ? dst->Float(N - 1) : 0.0f;                                               \
  }                                                                                      \
  void DST_GetVec##N(Modifier* me, mth::Vector3* out) {                                  \
    if (DstModifier* dst = DstOf(me); dst && out) *out = dst->Vector(N - 1);             \
  }                                                                                      \
  Modifier* DST_GetMdf##N(Modifier* me) {                                                \
    DstModifier* dst = DstOf(me);                                                        \
    return dst ? dst->ModifierAt(N - 1) : nullptr;                                       \
  }                                                                                      \
  GameObject* DST_GetObj##N(Modifier* me) {                                              \
    DstModifier* dst = DstOf(me);                                                        \
    return dst ? dst->Object(N - 1) : nullptr;                                           \
  }
// One line for each field, matching the declarations in the header; the record table below takes
// the address of all fifty natives made here.
QEX_DST_FIELD_NATIVES(1)
QEX_DST_FIELD_NATIVES(2)
QEX_DST_FIELD_NATIVES(3)
QEX_DST_FIELD_NATIVES(4)
QEX_DST_FIELD_NATIVES(5)
#undef QEX_DST_FIELD_NATIVES

// --- Registration -----------------------------------------------------------------------------

namespace {

constexpr u32 kDstT = kScriptAdapterTargetInstance;
// For the natives that answer through an out pointer instead of a return value: DST_GetStock and
// the DST_GetVec group.
constexpr u32 kDstTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
constexpr u32 kDstO = DstModifier::kType;

// The native is a template argument, so each pair is its own type, built for that function's
// signature; #native gives the record the function's name as text. Numbers for field 3: setters
// 12, 17, 22, 27 and 32, getters 112 to 132 in the same steps. Each kind has a block of five, so a
// sixth field would collide: 9 + 6 is 15, already DST_SetFloat1.
#define DST_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kDstO, #native)
// The ten pairs of field N: setters at 10 + 5 * kind + N - 1 (kinds int, float, vector,
// modifier, object), getters 100 above them.
#define DST_FIELD_PAIRS(N)                                   \
  DST_PAIR(9 + N, DST_SetInt##N, kDstT), DST_PAIR(14 + N, DST_SetFloat##N, kDstT),       \
      DST_PAIR(19 + N, DST_SetVec##N, kDstT), DST_PAIR(24 + N, DST_SetMdf##N, kDstT),    \
      DST_PAIR(29 + N, DST_SetObj##N, kDstT), DST_PAIR(109 + N, DST_GetInt##N, kDstT),   \
      DST_PAIR(114 + N, DST_GetFloat##N, kDstT), DST_PAIR(119 + N, DST_GetVec##N, kDstTOut), \
      DST_PAIR(124 + N, DST_GetMdf##N, kDstT), DST_PAIR(129 + N, DST_GetObj##N, kDstT)

// The table is a function static: built on the first call, then shared by both callers below, and
// the returned pointer stays valid afterwards. It holds 2 + 5 * 10 = 52 records.
const ScriptFunctionRecord* DstFunctions(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      DST_PAIR(1, DST_GetStock, kDstTOut), DST_PAIR(2, DST_SetStock, kDstT),
      DST_FIELD_PAIRS(1), DST_FIELD_PAIRS(2), DST_FIELD_PAIRS(3), DST_FIELD_PAIRS(4), DST_FIELD_PAIRS(5),
  };
  return ScriptPairTable(kPairs, count);
}

#undef DST_FIELD_PAIRS
#undef DST_PAIR

}  // namespace

const ScriptFunctionRecord* DstLibraryFunctions(u32* count) { return DstFunctions(count); }

// Registers the same table that DstLibraryFunctions hands out, so the two can't differ in content
// or order.
void RegisterDstLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = DstFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
