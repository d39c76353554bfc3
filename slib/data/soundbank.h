// A loaded sound bank: an ordered list of sound data objects, played by index by the sound-bank
// and sound-area types and by scripts. The loading interface counts the bank's uses; the
// engine's resource-list release gives back its items when the last one goes. The bank
// allocates with new, its item array with new[]: each entry the 32-bit reference of a sound
// data object, 0 until the object arrives or when it was not found.
#pragma once

#include "keel/core/types.h"
#include "keel/memory/ref32.h"

namespace SLib {

class SoundData;

struct SoundBankResource {
  u32 itemCount = 0;
  u32* items = nullptr;
  u32* savedItems = nullptr;  // while merged: the array from before the merge
  u32 mergeFlags = 0;

  SoundData* Item(u32 index) const {
    return index < itemCount && items ? static_cast<SoundData*>(Keel::FromRef32(items[index])) : nullptr;
  }
};

}  // namespace SLib
