#include "engine/world/mdflibrary.h"

#include "engine/base/containers/pointerarray.h"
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

void MdfCinematicList::Clear() { Cinematic().Free(); }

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
