#include "engine/script/scriptfastpath.h"

#include <vector>

#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptvaluetypes.h"

namespace {
namespace fastpath {

struct KeywordOp {
  u32 number;
  ScriptFastPath::Op op;
};

constexpr KeywordOp kKeywordOps[] = {
    {3102, ScriptFastPath::kGlobalVar},    {2550, ScriptFastPath::kAffect4},
    {2101, ScriptFastPath::kJump},         {2100, ScriptFastPath::kJumpFalseSp},
    {2105, ScriptFastPath::kJumpTrueSp},   {2601, ScriptFastPath::kIntPlus},
    {2600, ScriptFastPath::kIntMinus},     {3125, ScriptFastPath::kIntPlusConst},
    {3124, ScriptFastPath::kIntMinusConst}, {2630, ScriptFastPath::kIntEqual},
    {2631, ScriptFastPath::kIntDifferent}, {2632, ScriptFastPath::kIntGreatEq},
    {2633, ScriptFastPath::kIntGreat},     {2634, ScriptFastPath::kIntLessEq},
    {2635, ScriptFastPath::kIntLess},      {2088, ScriptFastPath::kField},
    {2097, ScriptFastPath::kVCall},
};

constexpr u32 kKeywords = sizeof(kKeywordOps) / sizeof(kKeywordOps[0]);

// The op of a record by its evaluator. Reads the registry and the keyword tables only, so
// the link pass may classify on the thread that links.
class Classifier {
 public:
  Classifier() {
    for (u32 k = 0; k < kKeywords; ++k) m_Evaluators[k] = ScriptKeyword::EvaluatorOf(kKeywordOps[k].number);
  }
  u8 OfIndex(u32 index) const {
    // Index 0 stays generic: the runner tells an ending unit (index 0, second word 0) there.
    if (index == 0 || index >= ScriptRegistry::Count()) return ScriptFastPath::kGeneric;
    const ScriptEvaluator evaluate = ScriptRegistry::At(index)->evaluate;
    if (!evaluate) return ScriptFastPath::kGeneric;
    u8 op = evaluate == &ScriptEvalType4 ? ScriptFastPath::kLiteral4 : ScriptFastPath::kGeneric;
    for (u32 k = 0; k < kKeywords; ++k)
      if (evaluate == m_Evaluators[k]) op = kKeywordOps[k].op;
    return op;
  }

 private:
  ScriptEvaluator m_Evaluators[kKeywords];
};

// The keywords' evaluators are fixed for the process: one classifier serves every call.
const Classifier& TheClassifier() {
  static const Classifier classifier;
  return classifier;
}

std::vector<u8> s_Ops;

}  // namespace fastpath
}  // namespace

ScriptFastPath::OpTable ScriptFastPath::g_OpTable;

void ScriptFastPath::RebuildOps() {
  using namespace fastpath;
  const Classifier& classify = TheClassifier();
  const u32 n = ScriptRegistry::Count();
  s_Ops.assign(n, kGeneric);
  for (u32 i = 0; i < n; ++i) s_Ops[i] = classify.OfIndex(i);
  g_OpTable.ops = s_Ops.empty() ? nullptr : s_Ops.data();
  g_OpTable.count = n;
  g_OpTable.generation = ScriptRegistry::Generation();
  g_OpTable.built = true;
}

void ScriptFastPath::MarkStatements(u64* units, u32 end, const u8* start) {
  if (!units) return;
  // Not through the op table: the list may be linked on another thread than the one that runs.
  const fastpath::Classifier& classify = fastpath::TheClassifier();
  // The op of the node starting at unit u, kGeneric where no node starts.
  auto op = [&](u32 u) -> u8 {
    if (u >= end || !start[u]) return kGeneric;
    const u64 unit = units[u];
    return (unit >> 32) == 0 ? classify.OfIndex(static_cast<u32>(unit)) : static_cast<u8>(kGeneric);
  };
  auto word = [&](u32 u) { return static_cast<u32>(units[u]); };
  for (u32 p = 0; p < end; ++p) {
    if (op(p) != kGlobalVar || word(p + 2) != 4) continue;
    Statement code = kNoStatement;
    const u8 second = op(p + 3);
    if (second == kLiteral4) {
      const u8 compare = op(p + 5);
      const u8 jump = op(p + 6);
      if (compare >= kIntEqual && compare <= kIntLess && (jump == kJumpFalseSp || jump == kJumpTrueSp) && p + 8 <= end)
        code = static_cast<Statement>(kFirstTest + 2 * (compare - kIntEqual) + (jump == kJumpTrueSp ? 1 : 0));
    } else if (second == kGlobalVar && word(p + 4) == word(p + 1) && word(p + 5) == 4 && op(p + 8) == kAffect4) {
      const u8 step = op(p + 6);
      const bool jump = op(p + 9) == kJump;
      if (step == kIntPlusConst) code = jump ? kStepPlusJump : kStepPlus;
      if (step == kIntMinusConst) code = jump ? kStepMinusJump : kStepMinus;
    }
    if (code != kNoStatement) units[p] |= static_cast<u64>(StatementMark(code)) << 32;
  }
}
