// The engine's sound variables: small switches (a variable id with a byte value) that game code
// sets per owner, bound to the loaded sound variables file. Each binding holds the current value
// of one variable for one owner (or for every owner when the variable is shared) and the switch
// containers that follow it: a change of value makes each of them choose and start its child
// again. Bindings are made on first use and forgotten when world sounds are released or the
// file changes. Main thread only.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

namespace SLib {

struct SoundVariableDef;
class SoundData;
class SoundVariablesData;

// A sound that follows a variable: the switch container.
class VariableFollower {
 public:
  virtual ~VariableFollower() = default;
  // The owner whose value the follower reads.
  virtual void* FollowedOwner() const = 0;
  // The value changed: the follower stops and lets go of its children, chooses again and starts.
  virtual void OnVariableChanged() = 0;
};

struct VariableState {
  const SoundVariableDef* definition = nullptr;
  u8 value = 255;
  Array<VariableFollower*> followers;
};

class SoundVariables {
 public:
  SoundVariables() = default;
  SoundVariables(const SoundVariables&) = delete;
  SoundVariables& operator=(const SoundVariables&) = delete;
  ~SoundVariables() { Destroy(); }

  // Forgets every binding, then keeps the new data (null for none).
  void SetData(SoundData* data);
  // Forgets every binding; the data stays.
  void ClearBindings();
  // Forgets every binding and the data.
  void Destroy();
  // 1 when the data is loaded and defines the id.
  u32 IsValid(u16 id) const;
  // The owner's value; the default before it is set; 0 without data or for an unknown id.
  u8 GetValue(const void* owner, u16 id) const;
  // Sets the owner's value (the default for a value outside the variable's list); a change
  // restarts the followers in order.
  void SetValue(const void* owner, u16 id, u8 value);
  void Follow(VariableFollower* follower, u16 id);
  void Unfollow(VariableFollower* follower, u16 id);

  SoundData* Data() const { return m_Data; }
  u32 BindingCount() const { return m_Bindings.Count(); }

 private:
  struct Binding {
    VariableState* state;
    const void* owner;
  };
  const SoundVariableDef* Definition(u16 id) const;
  s32 FindBinding(const SoundVariableDef* definition, const void* owner) const;
  VariableState* FindOrMake(const SoundVariableDef* definition, const void* owner);

  SoundData* m_Data = nullptr;
  Array<Binding> m_Bindings;
};

}  // namespace SLib
