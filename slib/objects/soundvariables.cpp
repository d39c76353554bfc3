/*
 * Keeps one byte value per variable and owner and calls the variable's followers when that value
 * changes. Each access by id first finds the definition in the loaded data, then searches the
 * bindings for that definition and owner. Setting and following create a missing binding, while
 * reading and unfollowing leave the table as it is. Every binding owns a heap-allocated state, so
 * no state pointer may be kept across a change of data.
 */
#include "slib/objects/soundvariables.h"

#include <new>

#include "slib/data/containerdata.h"

namespace SLib {

void SoundVariables::SetData(SoundData* data) {
  ClearBindings();
  // Data of another kind is stored as null, which the unchecked cast in Definition relies on.
  m_Data = data && data->kind == 8 ? data : nullptr;
}

void SoundVariables::ClearBindings() {
  for (u32 i = 0; i < m_Bindings.Count(); ++i) {
    m_Bindings[i].state->followers.Free();
    delete m_Bindings[i].state;
  }
  m_Bindings.Free();
}

void SoundVariables::Destroy() {
  ClearBindings();
  m_Data = nullptr;
}

const SoundVariableDef* SoundVariables::Definition(u16 id) const {
  return m_Data ? static_cast<const SoundVariablesData*>(m_Data)->Find(id) : nullptr;
}

u32 SoundVariables::IsValid(u16 id) const { return Definition(id) ? 1 : 0; }

s32 SoundVariables::FindBinding(const SoundVariableDef* definition, const void* owner) const {
  // A non-zero scope makes the owner irrelevant, so all owners share the first binding of that
  // definition.
  for (u32 i = 0; i < m_Bindings.Count(); ++i)
    if (m_Bindings[i].state->definition == definition && (definition->scope || m_Bindings[i].owner == owner))
      return static_cast<s32>(i);
  return -1;
}

VariableState* SoundVariables::FindOrMake(const SoundVariableDef* definition, const void* owner) {
  const s32 found = FindBinding(definition, owner);
  if (found >= 0) return m_Bindings[static_cast<u32>(found)].state;
  auto* state = new (std::nothrow) VariableState();
  if (!state) return nullptr;
  state->definition = definition;
  state->value = definition->Default();
  // Until the append succeeds nothing else owns the state, so a failure must delete it here.
  if (!m_Bindings.Append({state, definition->scope ? nullptr : owner})) {
    delete state;
    return nullptr;
  }
  return state;
}

u8 SoundVariables::GetValue(const void* owner, u16 id) const {
  const SoundVariableDef* definition = Definition(id);
  if (!definition) return 0;
  const s32 found = FindBinding(definition, owner);
  return found >= 0 ? m_Bindings[static_cast<u32>(found)].state->value : definition->Default();
}

void SoundVariables::SetValue(const void* owner, u16 id, u8 value) {
  const SoundVariableDef* definition = Definition(id);
  if (!definition) return;
  VariableState* state = FindOrMake(definition, owner);
  if (!state) return;
  // Substituting the default before the comparison means an unlisted value notifies nobody when
  // the default is already current.
  if (definition->ValueIndex(value) < 0) value = definition->Default();
  if (value == state->value) return;
  state->value = value;
  // A follower may stop following while it restarts: the list is read afresh each time.
  for (u32 i = 0; i < state->followers.Count(); ++i) {
    VariableFollower* follower = state->followers[i];
    follower->OnVariableChanged();
    // If the callback removed this follower, the next one has slid into slot i and must not be
    // skipped. At i = 0 the decrement wraps and the loop's increment brings it back to 0.
    if (i < state->followers.Count() && state->followers[i] != follower) --i;
  }
}

void SoundVariables::Follow(VariableFollower* follower, u16 id) {
  const SoundVariableDef* definition = Definition(id);
  if (!definition || !follower) return;
  VariableState* state = FindOrMake(definition, follower->FollowedOwner());
  if (state && state->followers.Find(follower) < 0) state->followers.Append(follower);
}

void SoundVariables::Unfollow(VariableFollower* follower, u16 id) {
  const SoundVariableDef* definition = Definition(id);
  if (!definition || !follower) return;
  const s32 found = FindBinding(definition, follower->FollowedOwner());
  if (found < 0) return;
  Array<VariableFollower*>& followers = m_Bindings[static_cast<u32>(found)].state->followers;
  const s32 at = followers.Find(follower);
  if (at < 0) return;
  followers.RemoveN(static_cast<u32>(at), 1);
  // Only the list's storage goes; the binding keeps its value for later reads.
  if (!followers.Count()) followers.Free();
}

}  // namespace SLib
