/*
 * Keeps plain object pointers in one static array without owning them, so Forget has to run before
 * an object is freed or Get would hand out a dead pointer.
 */
#include "engine/world/mainactors.h"

namespace {
// Both bounds are tested on the full signed 64-bit value, so -1 or 4294967296 is refused instead
// of being narrowed to a valid index.
bool MainActorSlotValid(s64 slot) { return slot >= 0 && slot < MainActors::kCount; }
}  // namespace

void MainActors::Set(s64 slot, GameObject* object) {
  if (MainActorSlotValid(slot)) s_Slots[slot] = object;
}
GameObject* MainActors::Get(s64 slot) { return MainActorSlotValid(slot) ? s_Slots[slot] : nullptr; }
void MainActors::Clear(s64 slot) { Set(slot, nullptr); }
void MainActors::Forget(const GameObject* object) {
  if (!object) return;
  for (GameObject*& slot : s_Slots)
    if (slot == object) slot = nullptr;
}
void MainActors::ClearAll() {
  for (GameObject*& slot : s_Slots) slot = nullptr;
}
