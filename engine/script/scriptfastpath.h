// The interpreter loop's inline nodes. TrackRunner::RunNodes runs the most frequent nodes
// (4-byte literals, global variables of the me instance, 4-byte assignments, jumps and the
// integer operators and comparisons) without calling their evaluators, with the stack tops
// held in registers. Each registry index has an op, told once per registry change from the
// record's evaluator: a record whose evaluator is one of those keywords' (or the 4-byte
// literal's) gets that keyword's op, every other record kGeneric. An inline node whose usual
// case does not hold (a bound would be crossed, the global target is not the me instance) is
// handed to its evaluator, which does the whole work with its checks and error reports.
// Main thread only.
#pragma once

#include <typeinfo>

#include "engine/script/scriptregistry.h"
#include "engine/script/scriptvm.h"
#include "engine/script/scrmodifier.h"
#include "keel/core/types.h"
#include "keel/memory/ref32.h"

namespace ScriptFastPath {

enum Op : u8 {
  kGeneric = 0,
  kLiteral4,
  kGlobalVar,
  kAffect4,
  kJump,
  kJumpFalseSp,
  kJumpTrueSp,
  kIntPlus,
  kIntMinus,
  kIntPlusConst,
  kIntMinusConst,
  kIntEqual,
  kIntDifferent,
  kIntGreatEq,
  kIntGreat,
  kIntLessEq,
  kIntLess,
};

// The ops as last built, and the registry generation they were built for.
struct OpTable {
  const u8* ops = nullptr;
  u32 count = 0;
  u32 generation = 0;
  bool built = false;
};
extern OpTable g_OpTable;
// Builds the table for the registry as it is now.
void RebuildOps();

// The op of every registry index, ScriptRegistry::Count() of them (rebuilt after the
// registry changed; null with count 0 while it is empty).
inline const u8* Ops(u32* count) {
  if (!g_OpTable.built || g_OpTable.generation != ScriptRegistry::Generation()) [[unlikely]]
    RebuildOps();
  *count = g_OpTable.count;
  return g_OpTable.ops;
}

// The me instance when it is still the target and a script instance of exactly this class
// with variables, else null: a global variable of it is reached without a call (and with
// nothing to reset). Null without a VM context.
inline ScrModifier* MeGlobals() {
  const ScriptVmContext* c = ScriptVm::Context();
  if (!c) return nullptr;
  Modifier* me = c->meInstance;
  if (!me || Keel::FromRef32(c->targetInstance) != me || !me->IsType(ScrModifier::kScriptType) ||
      &typeid(*me) != &typeid(ScrModifier))
    return nullptr;
  auto* s = static_cast<ScrModifier*>(me);
  return s->globalCurrent ? s : nullptr;
}

}  // namespace ScriptFastPath
