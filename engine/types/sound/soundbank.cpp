#include "engine/types/sound/soundbank.h"

#include <typeinfo>

SoundBankModifier* SoundBankModifier::AsBank(Modifier* modifier) {
  if (!modifier || !modifier->IsType(kType)) return nullptr;
  if (&typeid(*modifier) == &typeid(SoundBankModifier)) return static_cast<SoundBankModifier*>(modifier);
  return dynamic_cast<SoundBankModifier*>(modifier);
}

const SLib::ScriptSoundDescriptor* SoundBankService::GetItem(Modifier* bank, u32 index) {
  const SoundBankModifier* b = SoundBankModifier::AsBank(bank);
  if (!b || !b->m_Items || index >= b->m_ItemCount) return nullptr;
  return b->m_Items[index];
}

u32 SoundBankService::Play(GameObject* owner, Modifier* bank, u32 item, u32 subSound, u32 attach) {
  SLib::Sound* sound = SLib::SoundScriptInterface::GetSubSound(GetItem(bank, item), subSound);
  if (!sound) return 0;
  return SLib::SoundScriptInterface::Play(sound, attach, owner);
}
