/*
 * Ties one logic graph's lifetime and its registration with the module to one modifier. Create,
 * Duplicate and LoadTreObject end with the modifier's graph registered, and Destroy takes it out
 * of the module before deleting it. A prototype has no graph, so Reinit and PostLoadInit return
 * early on null. Both hold the module's lock while they touch the node lists, which the frame step
 * walks too.
 */
#include "engine/types/trellis/tremodifier.h"

#include <cstdlib>

#include "engine/types/trellis/trellisgraph.h"
#include "engine/types/trellis/trellismodule.h"
#include "keel/memory/ref32.h"

namespace {

u16 NextInstanceTag() { return static_cast<u16>(std::rand() & 0xFFFF); }

void Register(TrellisGraph* graph) {
  if (TrellisModule* module = TrellisModule::Get(); module && graph) module->RegisterGraph(graph);
}

void Unregister(TrellisGraph* graph) {
  if (TrellisModule* module = TrellisModule::Get(); module && graph) module->UnregisterGraph(graph);
}

}  // namespace

TreModifier::TreModifier() { typeIndex = kType; }

TreModifier::~TreModifier() = default;

Modifier* TreModifier::CreatePrototype(u32) { return new TreModifier; }

void TreModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used by another object
  Unregister(graph);
  Modifier::Destroy(flag);
  delete graph;
  graph = nullptr;
  if (flag) delete this;
}

void TreModifier::Reinit() {
  Modifier::Reinit();
  if (!graph) return;
  // The graph's lists are the frame's too.
  TrellisModule* module = TrellisModule::Get();
  // An empty unique_lock owns nothing, so without a module the reset runs unlocked; otherwise the
  // lock is held until return.
  std::unique_lock<std::recursive_mutex> hold;
  if (module) hold = module->Lock();
  graph->Reset();
}

Modifier* TreModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<TreModifier*>(existing);
  if (!instance) {
    instance = new TreModifier;
    if (!instance) return nullptr;
    instance->graph = new TrellisGraph;
  }
  // An existing modifier keeps the graph it already has, which is registered here.
  instance->owner = newOwner;
  instance->instanceTag = NextInstanceTag();
  Register(instance->graph);
  return instance;
}

Modifier* TreModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<TreModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  copy->instanceTag = NextInstanceTag();
  auto* copied = new TrellisGraph;
  if (graph) copied->CopyFrom(*graph);
  // Create has just registered this graph, so it leaves the module before the delete; otherwise
  // the module would keep a dangling pointer.
  Unregister(copy->graph);
  delete copy->graph;
  copy->graph = copied;
  Register(copied);
  return copy;
}

bool TreModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  LoadInPlace(newOwner, key, slot, &LoadTreObject);
  return true;
}

void TreModifier::PostLoadInit() {
  if (!graph) return;
  TrellisModule* module = TrellisModule::Get();
  std::unique_lock<std::recursive_mutex> hold;
  if (module) hold = module->Lock();
  graph->Link();
  // The graph is made ready to run at once: a world's load does not reinit the objects it
  // reads, and a graph left with an empty active list would never run.
  graph->Reset();
}

void* LoadTreObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* tre = new TreModifier;
  if (!tre) return nullptr;
  tre->owner = Keel::FromRef32(slot->userValue);
  u16 tag = TreModifier::kNoInstanceTag;
  tre->graph = TrellisGraph::LoadFile(*tre, slot->key, &tag);
  if (!tre->graph) {
    // The graph is null here, so Unregister skips it and deleting it does nothing; flag 1 asks for
    // the modifier itself to be deleted.
    tre->Destroy(1);
    return nullptr;
  }
  tre->instanceTag = tag;
  Register(tre->graph);
  return tre;
}
