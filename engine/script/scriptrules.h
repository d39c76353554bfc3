// The rule pass of a script instance: every frame, after the tracks, Evaluate decides
// which rules are active (entry and exit conditions, pauses, sector activity) and Select
// lets each group pick the rule that acts, filling the instance's execution list that the
// track runner then runs. Group modes (low 4 bits of the group's mode word): 0 and 4 to
// 15 the lowest priority, 1 the lowest priority among the rules that have not acted yet,
// 2 a random active rule, 3 a random active rule that has not acted yet. Bit 0x10000 of
// the mode word marks a group pending in the current selection. Main thread only.
#pragma once

#include "engine/script/scrmodifier.h"

class ScriptRules {
 public:
  static constexpr u32 kModeMask = 0xF;
  static constexpr u32 kPending = 0x10000;
  static constexpr u32 kNoGroup = 0xFFFF;

  static void Evaluate(ScrModifier* instance);
  static void Select(ScrModifier* instance);
  // Both, in that order (the instance's rule pass hook).
  static void Pass(ScrModifier* instance);
  static void Deactivate(ScriptRuleState* state);
  // Binds a 68-byte rule value (64-byte name, cached index + 1): when the cached word is
  // 0 it becomes one more than the index of the first rule named so (case ignored); it
  // stays 0 when none is. Answers the rule state, or null.
  static ScriptRuleState* FindByName(ScrModifier* instance, void* ruleValue);
  // The truth of a rule's entry (kind 2) or exit (kind 3) condition.
  static bool Condition(ScrModifier* instance, ScriptRule* rule, s32 kind);
  // True when the rule has an entry (kind 2) or exit (kind 3) condition.
  static bool HasCondition(const ScriptRule* rule, s32 kind);
  static void InstallHooks();
};
