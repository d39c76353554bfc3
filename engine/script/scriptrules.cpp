/*
 * Runs one pass over a script instance's rules in two steps that must keep their order. Evaluate
 * deactivates rules that are paused, lie in an inactive sector or meet their exit condition, then
 * activates the inactive ones whose conditions allow it. Select turns the active rules into the
 * execution list: a rule without a group goes in directly, and a group contributes at most one.
 * The steps share the states' next link, first for candidates and then for the execution list, and
 * the groups' kPending bit, which Evaluate clears and Select sets.
 */
#include "engine/script/scriptrules.h"

#include <strings.h>

#include "engine/base/math/tables.h"
#include "engine/script/scriptstack.h"
#include "engine/script/trackrunner.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"

namespace {

// The node list of a condition kind (2 entry, 3 exit) and of the action.
constexpr u32 RuleListOf(s32 kind) { return static_cast<u32>(kind - ScriptFrame::kRuleEntry); }

// Null means ungrouped: a rule without a set, or with a group index at or past groupCount,
// competes with no other rule in Select.
ScriptRuleGroup* RuleGroupOf(const ScriptRule* rule) {
  const ScriptRuleSet* set = rule->set;
  return set && rule->group < set->groupCount ? &set->groups[rule->group] : nullptr;
}

ScriptRuleState* RuleStateOf(ScrModifier* instance, const ScriptRule* rule) {
  return rule && rule->index < instance->ruleStateCount ? &instance->ruleStates[rule->index] : nullptr;
}

// True when the rule's sector is known to the world manager and inactive.
bool RuleSectorInactive(u16 sector) {
  if (sector == 0 || sector >= WorldManager::kSectorCount) return false;
  const WorldManager& wm = WorldManager::Get();
  if (wm.noSectorApply) return false;
  const World* world = wm.sectorTable[sector];
  const SectorRecord* record = world ? world->GetSector(sector) : nullptr;
  return record && record->applyCounter == 0;
}

// Prepends, so the list runs opposite to the order of pushes: Select's group winners, pushed last,
// stand before the ungrouped rules.
void RulePush(ScrModifier* instance, ScriptRuleState* st) {
  st->next = instance->executionList;
  instance->executionList = st;
}

void RuleClearActed(ScrModifier* instance, const ScriptRuleGroup* group) {
  for (u32 i = 0; i < group->ruleCount; ++i)
    if (ScriptRuleState* st = RuleStateOf(instance, group->rules[i])) st->flags &= ~ScriptRuleState::kHasRun;
}

// Mode 0 (and 4 to 15): the lowest priority wins, later on ties; the others deactivate.
ScriptRuleState* RuleSelectLowest(ScrModifier* instance, const ScriptRuleGroup* group) {
  // With active priorities 5, 3, 3 in group order, the first 3 displaces the 5 and the second 3
  // displaces the first, so the third rule is left active and returned.
  ScriptRuleState* best = nullptr;
  for (u32 i = 0; i < group->ruleCount; ++i) {
    ScriptRuleState* st = RuleStateOf(instance, group->rules[i]);
    if (!st || !(st->flags & ScriptRuleState::kActive)) continue;
    if (!best) {
      best = st;
    } else if (st->rule->priority <= best->rule->priority) {
      ScriptRules::Deactivate(best);
      best = st;
    } else {
      ScriptRules::Deactivate(st);
    }
  }
  return best;
}

// Mode 1: the lowest priority among the active rules that have not acted.
ScriptRuleState* RuleSelectUnacted(ScrModifier* instance, const ScriptRuleGroup* group, s32* choice) {
  // When the first pass finds no active rule without kHasRun, the marks of the whole group are
  // cleared and the second pass starts a new round. With no active rule at all, both passes come
  // up empty and the answer is null.
  for (u32 pass = 0; pass < 2; ++pass) {
    ScriptRuleState* chosen = nullptr;
    for (u32 i = 0; i < group->ruleCount; ++i) {
      ScriptRuleState* st = RuleStateOf(instance, group->rules[i]);
      if (!st || !(st->flags & ScriptRuleState::kActive) || (st->flags & ScriptRuleState::kHasRun)) continue;
      // The comparison is strict, so on equal priorities the earlier rule stays chosen, unlike in
      // RuleSelectLowest.
      if (!chosen || static_cast<u32>(*choice) > st->rule->priority) {
        if (chosen) ScriptRules::Deactivate(chosen);
        *choice = st->rule->priority;
        chosen = st;
      }
    }
    if (chosen) return chosen;
    RuleClearActed(instance, group);
  }
  return nullptr;
}

// Modes 2 and 3: the (draw mod n)-th of the n eligible rules (unacted only: mode 3).
ScriptRuleState* RuleSelectRandom(ScrModifier* instance, const ScriptRuleGroup* group, bool unacted, s32* choice) {
  for (u32 pass = 0; pass < 2; ++pass) {
    auto eligible = [&](const ScriptRuleState* st) {
      return st && (st->flags & ScriptRuleState::kActive) && !(unacted && (st->flags & ScriptRuleState::kHasRun));
    };
    u32 n = 0;
    for (u32 i = 0; i < group->ruleCount; ++i) n += eligible(RuleStateOf(instance, group->rules[i])) ? 1 : 0;
    if (n == 0) {
      // Without the unacted filter an empty count means no rule is active, and a retry could not
      // change that. With it, clearing the marks may make rules eligible for the second pass.
      if (!unacted) return nullptr;
      RuleClearActed(instance, group);
      continue;
    }
    // k counts down over the eligible rules only: with n = 3 and a draw of 7, k is 1 and the
    // second eligible rule is taken.
    u32 k = mth::QuickRandom::Draw() % n;
    for (u32 i = 0; i < group->ruleCount; ++i) {
      ScriptRuleState* st = RuleStateOf(instance, group->rules[i]);
      if (!eligible(st)) continue;
      if (k-- == 0) {
        *choice = st->rule->priority;
        return st;
      }
    }
  }
  return nullptr;
}

}  // namespace

// Callers must choose the meaning of a missing condition themselves: Evaluate treats a missing
// entry condition as met and a missing exit condition as not met.
bool ScriptRules::HasCondition(const ScriptRule* rule, s32 kind) {
  const u32 list = RuleListOf(kind);
  return (rule->nodes[list] && rule->unitCount[list] > 0) || rule->nativeCallbacks[list];
}

bool ScriptRules::Condition(ScrModifier* instance, ScriptRule* rule, s32 kind) {
  ScriptFrame& f = ScriptVm::Frame();
  f.trackSlot = -1;
  const ScriptRuleState* st = RuleStateOf(instance, rule);
  f.ruleIndex = st ? static_cast<s32>(st->index) : -1;
  const u32 list = RuleListOf(kind);
  const u8* r = TrackRunner::RunInFrame(nullptr, nullptr, rule, kind, reinterpret_cast<u8*>(rule->nodes[list]));
  // A native callback gives its truth as the returned pointer and not as a word on the script
  // stack, so this path must leave before the pop.
  if (rule->nativeCallbacks[list] && TrackRunner::NativeActive()) return r != nullptr;
  // A list that stopped without leaving a value is false.
  if (ScriptStack::Count() == 0) return false;
  return ScriptStack::PopWord() != 0;
}

// Rewinds the action to its first node, so a rule activated again starts over instead of resuming
// midway. kHasRun is kept, because modes 1 and 3 must still know which rules have acted.
void ScriptRules::Deactivate(ScriptRuleState* st) {
  st->flags &= ~ScriptRuleState::kActive;
  st->resume = reinterpret_cast<u8*>(st->rule->nodes[2]);
  if (st->rule->flags & ScriptRule::kStartsPaused) st->flags |= ScriptRuleState::kPaused;
}

void ScriptRules::Evaluate(ScrModifier* s) {
  ScriptRuleState* candidates = nullptr;
  for (u32 i = 0; i < s->ruleStateCount; ++i) {
    ScriptRuleState* st = &s->ruleStates[i];
    ScriptRule* rule = st->rule;
    st->flags &= ~ScriptRuleState::kCandidate;
    if (ScriptRuleGroup* g = RuleGroupOf(rule)) g->mode &= ~kPending;
    if (st->flags & ScriptRuleState::kPaused) {
      Deactivate(st);
      continue;
    }
    if (RuleSectorInactive(rule->sector)) {
      Deactivate(st);
      continue;
    }
    const bool hasExit = HasCondition(rule, ScriptFrame::kRuleExit);
    if (st->flags & ScriptRuleState::kActive) {
      // A rule that exits here is not made a candidate in the same pass, so it can become active
      // again in the next pass at the earliest.
      if (hasExit && Condition(s, rule, ScriptFrame::kRuleExit)) Deactivate(st);
      continue;
    }
    // An exit condition that already holds keeps an inactive rule out, whatever its entry
    // condition says.
    if (!hasExit || !Condition(s, rule, ScriptFrame::kRuleExit)) {
      st->flags |= ScriptRuleState::kCandidate;
      st->next = candidates;
      candidates = st;
    }
  }
  // Entry conditions run only after the first loop has finished every exit test and deactivation.
  // Candidates were prepended, so the highest rule index is tested first.
  for (ScriptRuleState* st = candidates; st; st = st->next)
    if (!HasCondition(st->rule, ScriptFrame::kRuleEntry) || Condition(s, st->rule, ScriptFrame::kRuleEntry))
      st->flags |= ScriptRuleState::kActive;
}

void ScriptRules::Select(ScrModifier* s) {
  s->executionList = nullptr;
  ScriptRuleGroup* pending = nullptr;
  for (u32 i = 0; i < s->ruleStateCount; ++i) {
    ScriptRuleState* st = &s->ruleStates[i];
    if (!(st->flags & ScriptRuleState::kActive)) continue;
    ScriptRuleGroup* g = RuleGroupOf(st->rule);
    if (!g) {
      RulePush(s, st);
    } else if (!(g->mode & kPending)) {
      // The bit queues a group once however many of its rules are active. Evaluate must have
      // cleared it beforehand, or the group would be skipped here.
      g->mode |= kPending;
      g->nextPending = pending;
      pending = g;
    }
  }
  for (ScriptRuleGroup* g = pending; g; g = g->nextPending) {
    // A group without a state of its own still selects, but its choice goes to a local and is
    // forgotten.
    ScriptGroupState* gs = g->stateIndex < s->groupStateCount ? &s->groupStates[g->stateIndex] : nullptr;
    s32 scratch = -1;
    s32* choice = gs ? &gs->choice : &scratch;
    const u32 mode = g->mode & kModeMask;
    // Only modes 1 to 3 record the winner's priority, with -1 left when none wins; the
    // lowest-priority modes leave the stored choice untouched.
    if (mode >= 1 && mode <= 3) *choice = -1;
    ScriptRuleState* chosen = mode == 1   ? RuleSelectUnacted(s, g, choice)
                              : mode == 2 ? RuleSelectRandom(s, g, false, choice)
                              : mode == 3 ? RuleSelectRandom(s, g, true, choice)
                                          : RuleSelectLowest(s, g);
    if (chosen) RulePush(s, chosen);
  }
}

void ScriptRules::Pass(ScrModifier* instance) {
  if (!instance) return;
  Evaluate(instance);
  Select(instance);
}

ScriptRuleState* ScriptRules::FindByName(ScrModifier* instance, void* ruleValue) {
  if (!instance || !ruleValue) return nullptr;
  auto* bytes = static_cast<u8*>(ruleValue);
  u32 cached;
  __builtin_memcpy(&cached, bytes + 64, 4);
  if (cached == 0) {
    // The 65th byte ends a name that fills all 64 bytes without a terminator.
    char name[65];
    __builtin_memcpy(name, bytes, 64);
    name[64] = 0;
    for (u32 i = 0; i < instance->ruleStateCount; ++i) {
      const char* ruleName = instance->ruleStates[i].rule->name;
      if (ruleName && strcasecmp(ruleName, name) == 0) {
        cached = i + 1;
        __builtin_memcpy(bytes + 64, &cached, 4);
        break;
      }
    }
  }
  // The cached word is checked against this instance's rule count before use; a cached 5 denotes
  // state 4 and needs at least five states.
  return cached && cached <= instance->ruleStateCount ? &instance->ruleStates[cached - 1] : nullptr;
}

void ScriptRules::InstallHooks() { ScrModifier::Hooks().rulePass = &ScriptRules::Pass; }
