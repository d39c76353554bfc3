// A loaded sound bank: an ordered list of sound data objects, played by index by the sound-bank
// and sound-area types and by scripts. The loading interface counts the bank's uses; the
// engine's resource-list release gives back its items when the last one goes. The bank
// allocates with new, its item array with new[]: each entry the 32-bit reference of a sound
// data object, 0 until the object arrives or when it was not found.
//
// A bank can be merged with another: the source's items are laid over the bank's for the
// indices both have (replacing them, or only filling the empty ones), each item of the merged
// array holding one more loading use; unmerging gives those uses back and restores the items
// from before the merge. A persistent merge survives a reinit. Main thread.
#pragma once

#include "keel/core/types.h"
#include "keel/memory/ref32.h"

namespace loa {
struct RequestSlot;
}

namespace SLib {

class SoundData;

struct SoundBankResource {
  // Merge modes (BankMerge's flags translated): replace the items, and keep the merge across
  // a reinit.
  static constexpr u32 kMergeReplace = 0x1;
  static constexpr u32 kMergePersistent = 0x4;
  // A reference of the bank file whose flags hold this bit is not requested.
  static constexpr u32 kRefNotRequested = 0x10000000;
  // Payload bytes per item after the version word, which the engine skips.
  static constexpr u32 kItemRecordSize = 128;

  u32 itemCount = 0;
  u32* items = nullptr;
  u32* savedItems = nullptr;  // while merged: the array from before the merge
  u32 mergeFlags = 0;

  SoundData* Item(u32 index) const {
    return index < itemCount && items ? static_cast<SoundData*>(Keel::FromRef32(items[index])) : nullptr;
  }
  bool IsMerged() const { return savedItems != nullptr; }

  // Lays the source's items over this bank's (mode: kMergeReplace, kMergePersistent). False
  // (and nothing changed) when the source has more items than the bank or memory runs out; a
  // merged bank is unmerged first.
  bool Merge(const SoundBankResource& source, u32 mode);
  // Gives back the merged array's uses and restores the items from before the merge; nothing
  // for a bank that is not merged.
  void Unmerge();
  // Unmerges unless the merge is persistent.
  void Reinit();
};

// The loading interface's loader of a sound bank key: the bank with one item per reference of
// its file, each requested as sound data of the reference's kind; null when the file is
// missing or its payload version is not 0.
void* LoadSoundBankResource(loa::RequestSlot* slot);

}  // namespace SLib
