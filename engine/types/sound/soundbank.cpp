#include "engine/types/sound/soundbank.h"

#include <typeinfo>

#include "slib/services/ai.h"

SoundBankModifier* SoundBankModifier::AsBank(Modifier* modifier) {
  if (!modifier || !modifier->IsType(kType)) return nullptr;
  if (&typeid(*modifier) == &typeid(SoundBankModifier)) return static_cast<SoundBankModifier*>(modifier);
  return dynamic_cast<SoundBankModifier*>(modifier);
}

SLib::SoundBankResource* SoundBankService::GetItem(Modifier* bank, u32 index) {
  const SoundBankModifier* b = SoundBankModifier::AsBank(bank);
  if (!b || !b->m_Banks || index >= b->m_BankCount) return nullptr;
  return b->m_Banks[index];
}

u32 SoundBankService::Play(GameObject*, Modifier* bank, u32 bankIndex, u32 item, u32 flags) {
  slib::ai* sound = slib::ai::Get();
  if (!sound) return 0;
  SLib::SoundData* data = nullptr;
  sound->GetBankItem(&data, GetItem(bank, bankIndex), item);
  if (!data) return 0;
  u32 handle = 0;
  sound->PlaySound(&handle, data, flags, nullptr, nullptr, bank);
  return handle;
}
