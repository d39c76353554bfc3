// The sound-bank type (engine type 22) as the layers above reach it: a modifier's list of
// loaded sound banks, looked up by index, whose items are played for an owner through the
// sound service "slib::ai". The modifier keeps the bank list it is given; its file loader
// comes with the sound object items, so a type-22 modifier that is not a SoundBankModifier
// has no banks. Main thread.
#pragma once

#include "engine/world/modifier.h"
#include "slib/services/soundbank.h"

class GameObject;

class SoundBankModifier : public Modifier {
 public:
  static constexpr u32 kType = 22;

  SoundBankModifier() { typeIndex = kType; }
  // The modifier as a sound bank, else null.
  static SoundBankModifier* AsBank(Modifier* modifier);

  // The modifier's banks: count banks that the caller keeps alive as long as the modifier.
  void SetBanks(SLib::SoundBankResource* const* banks, u32 count) {
    m_Banks = banks;
    m_BankCount = count;
  }
  u32 BankCount() const { return m_BankCount; }

 private:
  friend class SoundBankService;
  SLib::SoundBankResource* const* m_Banks = nullptr;
  u32 m_BankCount = 0;
};

class SoundBankService {
 public:
  // The modifier's bank at the index; null for a modifier that is no bank or an index beyond
  // its banks.
  static SLib::SoundBankResource* GetItem(Modifier* bank, u32 index);
  // Plays item `item` of the modifier's bank `bank` (slib::ai::PlaySound with the play flags,
  // the modifier as the instance's owner): the instance handle, 0 when nothing played.
  static u32 Play(GameObject* owner, Modifier* bank, u32 bankIndex, u32 item, u32 flags);
};
