// The modifier script library's state that the object model touches: the cinematic
// list (modifiers whose apply state a cinematic changed, restored when it ends) and the
// activation-radius setter. The MDF_ script functions themselves register through
// RegisterMdfLibrary. Main thread.
#pragma once

#include "keel/core/types.h"

class Modifier;

class MdfCinematicList {
 public:
  // Appends the modifier; false when memory ran out.
  static bool Add(Modifier* modifier);
  // Removes every occurrence, each time moving the last entry into the freed place.
  static void Remove(Modifier* modifier);
  static u32 Count();
  static Modifier* At(u32 index);
  // Empties the list; its storage is kept for the next cinematic (freed when the program ends).
  static void Clear();
  static u32 Capacity();
};

// Switches off again every modifier of the cinematic list that is still on, in list order:
// the active-apply flag is cleared, and the modifier hears of the change when it is
// world-level or its owner asks for apply notifications. Null entries are passed over and a
// modifier listed twice is switched off once. The list itself is left as it is.
void RestoreCinematicApplyStates();

// Sets the modifier's activation radius and its outer (hysteresis) radius.
void MDF_ApplyDistSet(Modifier* modifier, u16 distance, u16 hysteresis);

// Registers the MDF_ script functions with OBJ_MDFGet, OBJ_MDFGetByID, WOR_MDFGet,
// WOR_MDFGetByIndex, WOR_MDFGetByID and WOR_GetMdfWorScript (30 names) through the
// registrar that engine creation installs (the functions sit in the world's script
// libraries, above this library); nothing without one.
void RegisterMdfLibrary();
void SetMdfLibraryRegistrar(void (*registrar)());
