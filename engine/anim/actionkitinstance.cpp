/*
 * Pairs a kit with its owner through two plain pointers and keeps shared counts of instances made,
 * alive and stopped.
 */
#include "engine/anim/actionkitinstance.h"

#include <new>

namespace {

ActionKitInstance::Counters g_Counters = {0, 0, 0};

}  // namespace

ActionKitInstance::ActionKitInstance(const ActionKit* kit, GameObject* owner) : kit(kit), owner(owner) {
  ++g_Counters.made;
  ++g_Counters.live;
}

ActionKitInstance::~ActionKitInstance() {
  // Deletion counts as a stop too: one reset followed by deletion adds 2 to stops.
  StopAll();
  --g_Counters.live;
}

void ActionKitInstance::StopAll() { ++g_Counters.stops; }

const ActionKitInstance::Counters& ActionKitInstance::GetCounters() { return g_Counters; }

namespace actionkit {

ActionKitInstance* CreateInstance(const ActionKit* kit, GameObject* owner) {
  return new (std::nothrow) ActionKitInstance(kit, owner);
}

void DeleteInstance(ActionKitInstance* instance) { delete instance; }

void ResetInstance(ActionKitInstance*& slot, const ActionKit* kit, GameObject* owner) {
  if (slot) {
    // A filled slot keeps its first kit and owner; the arguments are ignored here.
    slot->StopAll();
    return;
  }
  slot = CreateInstance(kit, owner);
}

}  // namespace actionkit
