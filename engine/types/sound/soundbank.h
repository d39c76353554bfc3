// The sound-bank type (engine type 22) as the layers above reach it: a bank's list of
// sound descriptors (its items), looked up by index and played for an owner through the
// sound engine. The bank keeps the item list it is given; its file loader comes with the
// sound object items, so a type-22 modifier that is not a SoundBankModifier has no items.
// Main thread.
#pragma once

#include "engine/world/modifier.h"
#include "slib/script/soundscript.h"

class GameObject;

class SoundBankModifier : public Modifier {
 public:
  static constexpr u32 kType = 22;

  SoundBankModifier() { typeIndex = kType; }
  // The modifier as a sound bank, else null.
  static SoundBankModifier* AsBank(Modifier* modifier);

  // The bank's items: count descriptors that the caller keeps alive as long as the bank.
  void SetItems(const SLib::ScriptSoundDescriptor* const* items, u32 count) {
    m_Items = items;
    m_ItemCount = count;
  }
  u32 ItemCount() const { return m_ItemCount; }

 private:
  friend class SoundBankService;
  const SLib::ScriptSoundDescriptor* const* m_Items = nullptr;
  u32 m_ItemCount = 0;
};

class SoundBankService {
 public:
  // The bank's descriptor at the index; null for a modifier that is no bank or an index
  // beyond its items.
  static const SLib::ScriptSoundDescriptor* GetItem(Modifier* bank, u32 index);
  // Looks up the item and its sub-sound and plays it for the owner, the attach flag kept
  // as the instance's flags; the instance handle, 0 when nothing played.
  static u32 Play(GameObject* owner, Modifier* bank, u32 item, u32 subSound, u32 attach);
};
