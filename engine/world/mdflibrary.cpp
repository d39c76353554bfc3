/*
 * Keeps one process-wide list of modifier pointers, created on first use, and walks it to switch
 * apply states off. The list does not own its entries: Modifier::Destroy takes a modifier out so
 * that the later walk never meets a dead pointer. Script registration is a separate path through a
 * stored function pointer.
 */
#include "engine/world/mdflibrary.h"

#include "engine/base/containers/pointerarray.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"

namespace {

PointerArray& Cinematic() {
  static PointerArray list;
  return list;
}

}  // namespace

bool MdfCinematicList::Add(Modifier* modifier) { return Cinematic().Append(modifier); }

void MdfCinematicList::Remove(Modifier* modifier) {
  PointerArray& list = Cinematic();
  // The index stays put after a removal, because the former last entry now sits there unchecked.
  // Removing A from A, B, A gives A, B, then B, and only then moves on.
  for (u32 i = 0; i < list.Count();) {
    if (list[i] == modifier) {
      list.RemoveSwap(i);
    } else {
      ++i;
    }
  }
}

u32 MdfCinematicList::Count() { return Cinematic().Count(); }

Modifier* MdfCinematicList::At(u32 index) { return static_cast<Modifier*>(Cinematic()[index]); }

void MdfCinematicList::Clear() { Cinematic().Truncate(0); }

u32 MdfCinematicList::Capacity() { return Cinematic().Capacity(); }

void RestoreCinematicApplyStates() {
  PointerArray& list = Cinematic();
  for (u32 i = 0; i < list.Count(); ++i) {
    auto* modifier = static_cast<Modifier*>(list[i]);
    if (!modifier) continue;
    const bool wasOn = (modifier->flags & Modifier::kActiveApply) != 0;
    // The flag is cleared before the modifier is told, so OnApplyStateChanged already sees the new
    // state and a second listing of the same modifier finds it off.
    modifier->flags &= ~Modifier::kActiveApply;
    if (!wasOn) continue;
    bool notify = (modifier->flags & Modifier::kWorldLevel) != 0;
    if (!notify) {
      GameObject* owner = modifier->OwnerObject();
      notify = owner && (owner->controlFlags & GameObject::kCtlApplyState);
    }
    if (notify) modifier->OnApplyStateChanged(false, false);
  }
}

void MDF_ApplyDistSet(Modifier* modifier, u16 distance, u16 hysteresis) {
  if (!modifier) return;
  modifier->applyDistance = distance;
  modifier->applyHysteresis = hysteresis;
}

namespace {
void (*g_MdfRegistrar)() = nullptr;
}  // namespace

void SetMdfLibraryRegistrar(void (*registrar)()) { g_MdfRegistrar = registrar; }

void RegisterMdfLibrary() {
  if (g_MdfRegistrar) g_MdfRegistrar();
}
