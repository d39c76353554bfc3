// The State type (engine type 79, "STM" files): gives a game object an animation tree that
// scripts build and drive, bound to the owner's first skeleton, with the signal set of the
// clips it plays and a list of state kits whose named states the tree's state nodes play.
// Kits read from the data file stay for the modifier's life; kits added by scripts (run-time
// flag not 0) go at the next Reinit, which also empties the tree for the scripts to build
// again. Main thread; the loader runs on the world-loading side.
#pragma once

#include "engine/anim/signals.h"
#include "engine/anim/tree/animtree.h"
#include "engine/base/containers/array.h"
#include "engine/world/modifier.h"

class SklModifier;
class StateKit;
struct StateKitEntry;
namespace loa {
struct RequestSlot;
}

class StateModifier : public Modifier {
 public:
  static constexpr u32 kType = 79;
  static constexpr u32 kTypeFlags = 0x400001;  // bit 0x400000: active instances receive Update

  StateModifier() { typeIndex = kType; }
  // Clears the tree and the signal set and releases the kits.
  ~StateModifier() override;

  // The engine-type table's factory for type 79.
  static Modifier* CreatePrototype(u32 index);

  // With the last use: the base's, then the kits are released, the tree cleared and the signal
  // set cleaned; deletes itself when flag is set.
  void Destroy(u32 flag) override;
  // The base's; the kits scripts added go; the skeleton is looked up again; the tree is emptied.
  void Reinit() override;
  // Every modifier of the owner is loaded: without a skeleton yet, looks it up again (a world's
  // objects are not re-initialised by their load, and their skeletons get their data late).
  // The tree is kept.
  void PostLoadFinish() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // The State_ library (engine/anim/statelibrary.h).
  void RegisterScriptLibrary() override;
  // Once per frame while active: the tree's pass of update, weights, advance by the frame time,
  // records and pose job (nothing without a root).
  void Apply() override;
  // Cleans the signal set.
  void Update() override;
  Modifier* Create(void* newOwner, Modifier* existing) override;
  // Create and the base fields only: kits, tree and variables are not copied.
  Modifier* Duplicate(void* newOwner, u32 mode, Modifier* existing) override;
  bool RequestLoad(void* newOwner, u32 key, void** slot, void* context) override;

  // Appends a kit with its run-time flag (0: from the data file; scripts add theirs with 1).
  bool AddKit(StateKit* kit, u8 runTimeFlag);
  // The kit's position in the list, or KitCount().
  u32 FindKit(const StateKit* kit) const;
  // The first state of that name (bytes compared exactly; a state without name is the empty
  // text) in kit order, then in each kit's own order; slots without a loaded kit are skipped.
  StateKitEntry* FindState(const char* name) const;
  u32 KitCount() const { return m_Kits.Count(); }
  // The kit of a slot (null while empty), and its run-time flag.
  StateKit* Kit(u32 index) const;
  u8 RunTimeFlag(u32 index) const { return index < m_Flags.Count() ? m_Flags[index] : 0; }

  AnimTree& GetTree() { return m_Tree; }
  SignalSet& GetSignals() { return m_Signals; }
  SklModifier* GetSkeleton() const { return m_Skeleton; }

 private:
  friend void* LoadStateObject(loa::RequestSlot* slot);
  void ReleaseKits(bool scriptKitsOnly);
  // The owner's first skeleton when it has data, else null; the tree poses it.
  void FindSkeleton();

  SklModifier* m_Skeleton = nullptr;
  Array<u32> m_Kits;  // 32-bit references to state kits, written by the loading service
  Array<u8> m_Flags;  // one per kit: 0 from the data file, else added by a script
  SignalSet m_Signals;
  AnimTree m_Tree;
};

// The type's data loader: the "STM" file of the slot's key for the owner in the slot's user
// value, its state kits requested into their slots; null when the file cannot be opened, its
// headers are refused or it ends inside its kit list.
void* LoadStateObject(loa::RequestSlot* slot);
