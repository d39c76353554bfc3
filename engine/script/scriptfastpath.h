// The interpreter loop's inline nodes. TrackRunner::RunNodes runs the most frequent nodes
// (4-byte literals, global variables of the me instance, 4-byte assignments, jumps and the
// integer operators and comparisons) without calling their evaluators, with the stack tops
// held in registers. Each registry index has an op, told once per registry change from the
// record's evaluator: a record whose evaluator is one of those keywords' (or the 4-byte
// literal's) gets that keyword's op, every other record kGeneric. An inline node whose usual
// case does not hold (a bound would be crossed, the global target is not the me instance) is
// handed to its evaluator, which does the whole work with its checks and error reports.
//
// Statements: the link pass marks the first node of two statement shapes the compiler emits
// for 4-byte global integers (MarkStatements), so the loop runs each as one step:
//  - a test: globalvar g 4; a 4-byte literal k; an integer comparison; jumpfalsesp or
//    jumptruesp (g compared with k, then the jump taken or not, the stacks as before);
//  - a step: globalvar g 4; globalvar g 4; intplus_cst c or intminus_cst c; affect4 (g
//    changed by c, the stacks back to the statement base), and a jump after it taken with it.
// The mark is the high word of the globalvar node's header unit, which a linked list holds
// 0 (the stored files are not changed): the statement's code in bits 24 to 31 and the low
// 24 bits of the registry generation it was made for in bits 0 to 23; a mark of another
// generation is ignored. The marked node and the rest of the statement keep their words,
// so a jump into the statement, a mark ignored or a statement whose usual case does not
// hold (a bound, no me instance) runs node by node as before.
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
  kField,
  kVCall,
};

// The statement codes of a mark: a test (comparison op kIntEqual to kIntLess, jump sense)
// or a step (its constant operator).
enum Statement : u8 {
  kNoStatement = 0,
  kFirstTest = 1,  // + 2 × (comparison - kIntEqual) + (1 for jumptruesp)
  kStepPlus = kFirstTest + 2 * (kIntLess - kIntEqual + 1),
  kStepMinus,
  kStepPlusJump,  // a step followed by a jump (the end of a loop's body): the jump taken with it
  kStepMinusJump,
  kStatementCount,
};
constexpr u32 kStampMask = 0xFFFFFF;
// The mark of a statement for the registry as it is now.
inline u32 StatementMark(Statement code) { return static_cast<u32>(code) << 24 | (ScriptRegistry::Generation() & kStampMask); }

// Marks the statements of a linked node list of end units (its ending unit not counted);
// start[u] is non-zero where a node starts.
void MarkStatements(u64* units, u32 end, const u8* start);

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
