// Engine type 87 ("TRE"): one logic graph attached to an object. The graph is registered
// with the logic-graph module from the moment it is made or read, so the module's frame
// step runs it; its links are wired and its nodes made active at post-load init, and again
// made active at each reinit. Read from ".tlg" files (LoadTreObject) on the loading thread; the rest on the
// main thread. A loaded modifier may be shared by several objects: the last destroy frees it.
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"

class TrellisGraph;

class alignas(16) TreModifier : public Modifier {
 public:
  static constexpr u32 kType = 87;
  static constexpr u32 kTypeFlags = 1;
  static constexpr u16 kNoInstanceTag = 0xFFFF;

  TreModifier();
  ~TreModifier() override;
  static Modifier* CreatePrototype(u32 index);

  // Nothing while the loading service still counts other users; otherwise the graph leaves
  // the module and is freed with the base part, and the modifier is deleted when flag asks.
  void Destroy(u32 flag) override;
  // The base reinit, then the graph reset (its unlinked nodes made active).
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // A new modifier (or existing) for the owner: a new empty graph when none is given, a
  // random 16-bit instance tag, the graph registered.
  Modifier* Create(void* owner, Modifier* existing) override;
  // Create, the base copied, a new tag, and a copy of this graph (plain trigger nodes, no
  // links) in place of the empty one.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // Reads the ".tlg" file of key at once (LoadTreObject) into the slot; true always (a
  // missing or refused file leaves a null slot).
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // Wires the graph's links and resets it, ready to run.
  void PostLoadInit() override;

  u16 instanceTag = kNoInstanceTag;
  TrellisGraph* graph = nullptr;
};

// The loader of ".tlg" files (the slot's user value is the owner's 32-bit reference): the
// modifier with its graph read and registered, or null when the file does not open or is
// refused.
void* LoadTreObject(loa::RequestSlot* slot);
