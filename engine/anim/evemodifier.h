// The event-track type (engine type 13, "EVE"): plays one event-track resource on its owner
// object through an embedded event-track player, advanced every frame by the frame step. Its
// effect list names the objects the tracks drive (kind 1: an object, resolved after loading
// and replaced when the owner's hierarchy changes; kind 2: a world id); its key table holds
// (value, key) pairs that scripts look up. Main thread; the loader runs on the world-loading
// side.
#pragma once

#include "engine/anim/eventtrackplayer.h"
#include "engine/base/containers/array.h"
#include "engine/world/modifier.h"

namespace loa {
struct RequestSlot;
}

// One entry of an effect list: its index, its kind and an object reference (kind 1: the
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

// An owned doubly linked list of effect entries.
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
  // Bytes after each (value, key) pair that nothing reads.
  static constexpr u32 kSkippedPairBytes = 36;

  struct KeyEntry {
    u32 value;
    u32 key;
  };

  EveModifier() { typeIndex = kType; }
  ~EveModifier() override;

  // The engine-type table's factory for type 13.
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // Advances the player by the frame step when it has a resource.
  void Apply() override;
  Modifier* Create(void* newOwner, Modifier* existing) override;
  // Its own effect list and key table, the same resource.
  Modifier* Duplicate(void* newOwner, u32 mode, Modifier* existing) override;
  // Kind-1 entries naming object name replacement; the player restarts when any changed.
  void OnHierarchyChanged(GameObject* object, GameObject* replacement) override;
  bool RequestLoad(void* newOwner, u32 key, void** slot, void* context) override;
  // Resolves the kind-1 entries' object keys and binds the player to the loaded resource.
  void PostLoadResolve() override;

  // The first pair whose key matches, or null.
  const KeyEntry* FindEntry(u32 key) const;

  EveEffectList* effects = nullptr;  // owned
  EventTrackPlayer player;
  Array<KeyEntry> keys;
  u32 trackRef = 0;  // the loaded resource's 32-bit reference, until the player is bound

 private:
  friend void* LoadEveObject(loa::RequestSlot* slot);
};

// The type's data loader: the "EVE" file of the slot's key for the owner in the slot's user
// value; null when the file cannot be opened, its headers are refused or it ends early.
void* LoadEveObject(loa::RequestSlot* slot);
