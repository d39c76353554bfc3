// The event-object type (engine type 13, "EVE"): plays one event-track set on its owner object
// through an embedded event-track player, advanced every frame by the frame step. Its target
// list names the objects the set's tracks drive by index (kind 1: an object, resolved after
// loading and replaced when the owner's hierarchy changes; kind 2: a world id); its labels are
// named times that scripts put the tracks at (the EVE_ library). Main thread; the loader runs
// on the world-loading side.
#pragma once

#include "engine/anim/eventtrackplayer.h"
#include "engine/base/containers/array.h"
#include "engine/world/modifier.h"

namespace loa {
struct RequestSlot;
}

// One entry of a target list: its index, its kind and an object reference (kind 1: the
// object key until resolved, then the object's 32-bit reference) or a world id (kind 2).
struct EveEffect {
  static constexpr u32 kObject = 1;
  static constexpr u32 kWorldId = 2;

  EveEffect* prev = nullptr;
  EveEffect* next = nullptr;
  u32 index = 0;
  u32 kind = 0;
  u32 value = 0;
};

// An owned doubly linked list of target entries.
struct EveEffectList {
  EveEffectList() = default;
  ~EveEffectList() { Clear(); }
  EveEffectList(const EveEffectList&) = delete;
  EveEffectList& operator=(const EveEffectList&) = delete;

  // Appends an entry; null without memory.
  EveEffect* Append(u32 index, u32 kind, u32 value);
  // A list holding copies of the entries; null without memory.
  EveEffectList* Copy() const;
  void Clear();
  u32 Count() const { return count; }

  EveEffect* head = nullptr;
  EveEffect* tail = nullptr;
  u32 count = 0;
  u32 nextIndex = 0;  // one above the largest index read
};

class EveModifier : public Modifier {
 public:
  static constexpr u32 kType = 13;
  static constexpr u32 kTypeFlags = 1;
  // Bytes after each label's time and key that nothing reads (its name and one word).
  static constexpr u32 kSkippedLabelBytes = 36;
  static constexpr u32 kLabelBytes = 8 + kSkippedLabelBytes;

  // A named time of the track set: scripts put every track there by its key.
  struct Label {
    f32 time;  // seconds
    u32 key;
  };

  EveModifier() { typeIndex = kType; }
  ~EveModifier() override;

  // The engine-type table's factory for type 13.
  static Modifier* CreatePrototype(u32 index);

  // Drops one use through the loading service; the last one unbinds the player and frees the
  // target list (and the modifier with flag 1).
  void Destroy(u32 flag) override;
  // The base re-initialisation, then the player restarts.
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // RegisterEveLibrary.
  void RegisterScriptLibrary() override;
  // Advances the player by the frame step when it has a set.
  void Apply() override;
  Modifier* Create(void* newOwner, Modifier* existing) override;
  // Its own target list and player states on the same set, the labels copied.
  Modifier* Duplicate(void* newOwner, u32 mode, Modifier* existing) override;
  // Kind-1 entries naming object name replacement; the player restarts when any changed, then
  // replaces the object in its states and keys.
  void OnHierarchyChanged(GameObject* object, GameObject* replacement) override;
  bool RequestLoad(void* newOwner, u32 key, void** slot, void* context) override;
  // Resolves the set once and the kind-1 entries' object keys (header version above 2), binds
  // the player to the set and drops the loader's use of it.
  void PostLoadResolve() override;

  // The first label whose key matches, or null.
  const Label* FindLabel(u32 key) const;

  EveEffectList* targets = nullptr;  // owned
  EventTrackPlayer player;
  Array<Label> labels;
  u32 setRef = 0;  // the loaded set's 32-bit reference, until the player is bound

 private:
  friend void* LoadEveObject(loa::RequestSlot* slot);
};

// The type's data loader: the "EVE" file of the slot's key for the owner in the slot's user
// value; null when the file cannot be opened, its headers are refused or it ends early.
void* LoadEveObject(loa::RequestSlot* slot);
