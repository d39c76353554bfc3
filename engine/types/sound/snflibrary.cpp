/*
 * Gives scripts access to sound areas by forwarding each call to the area's operations, the sound
 * service or the occlusion settings. Functions that take a modifier first turn it into an area; if
 * that fails, readers answer a neutral value (-1 or 0) and setters do nothing. No state is kept
 * here apart from the function table, which SnfFunctions builds and both SnfLibraryFunctions and
 * RegisterSnfLibrary pass on.
 */
#include "engine/types/sound/snflibrary.h"

#include "engine/script/scriptadapter.h"
#include "engine/types/sound/snfmodifier.h"
#include "engine/types/sound/soundbank.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "keel/memory/ref32.h"
#include "slib/services/ai.h"
#include "slib/services/soundbank.h"

namespace {

// The sound area's operations, as "snf::Interface" forwards to them; null for anything else.
snd::AreaOperations* SnfArea(Modifier* modifier) { return SnfModifier::AsArea(modifier); }

// A script's channel: a negative one is past both channels.
u32 SnfChannelOf(s32 channel) { return static_cast<u32>(channel); }

SLib::SoundBankResource* SnfChannelBank(Modifier* modifier, s32 channel) {
  // The area hands out its bank as a 32-bit reference, which has to be turned back into a pointer
  // before the sound service can use it.
  snd::AreaOperations* area = SnfArea(modifier);
  return area ? static_cast<SLib::SoundBankResource*>(Keel::FromRef32(area->GetBank(SnfChannelOf(channel)))) : nullptr;
}

}  // namespace

s32 SNF_AreaGetExt(Modifier* modifier, s32 channel) {
  snd::AreaOperations* area = SnfArea(modifier);
  return area ? area->AreaGet(SnfChannelOf(channel)) : -1;
}

s32 SNF_BindGetExt(Modifier* modifier, s32 channel) {
  snd::AreaOperations* area = SnfArea(modifier);
  return area ? area->BindGet(SnfChannelOf(channel)) : -1;
}

f32 SNF_ProgressionGetExt(Modifier* modifier, s32 channel) {
  snd::AreaOperations* area = SnfArea(modifier);
  return area ? area->ProgressionGet(SnfChannelOf(channel)) : 0.0f;
}

// Both answer constants without looking at the modifier, yet keep their places in the table under
// numbers 21 and 22.
s32 SNF_TargetNbGetExt(Modifier*, s32, s32) { return 0; }
s32 SNF_TargetGetExt(Modifier*, s32, s32, s32) { return -1; }

void SNF_OcclusionFreqSet(f32 frequency) { SoundAreas::SetOcclusionFrequency(frequency); }
f32 SNF_OcclusionFreqGet() { return SoundAreas::GetOcclusionFrequency(); }
void SNF_OcclusionUpdatePeriodSet(s32 frames) { SoundAreas::SetOcclusionUpdatePeriod(frames); }
s32 SNF_OcclusionUpdatePeriodGet() { return SoundAreas::GetOcclusionUpdatePeriod(); }

void SNF_BankMerge(Modifier* modifier, Modifier* soundBank, s32 channel, s32 flags) {
  slib::ai* sound = slib::ai::Get();
  SLib::SoundBankResource* destination = SnfChannelBank(modifier, channel);
  if (!sound || !destination) return;
  // The source comes from the second modifier, a sound bank and not an area. Only its first bank
  // is merged, and that is asked for only when the holder counts at least one.
  const snd::BankListOperations* holder = SnkModifier::AsBank(soundBank);
  SLib::SoundBankResource* source =
      holder && holder->GetBankCount() ? static_cast<SLib::SoundBankResource*>(holder->GetBankAt(0)) : nullptr;
  // The service's flags: bit 0 replace, bit 1 persistent (the script's bit 2).
  const u32 mergeFlags = (static_cast<u32>(flags) & 0x1) | ((static_cast<u32>(flags) & 0x4) >> 1);
  // Script flags 5 become 1 | (4 >> 1) = 3, replace and persistent. Script bit 1 is dropped, so
  // flags 2 merge with 0.
  sound->BankMerge(destination, source, mergeFlags);
}

void SNF_BankUnmerge(Modifier* modifier, s32 channel) {
  slib::ai* sound = slib::ai::Get();
  // Nothing is unmerged unless both the service and the channel's bank are there.
  if (SLib::SoundBankResource* bank = SnfChannelBank(modifier, channel); sound && bank) sound->BankUnmerge(bank);
}

void SNF_BindApertureSet(Modifier* modifier, s32 channel, s32 bindId, f32 aperture) {
  if (snd::AreaOperations* area = SnfArea(modifier))
    area->BindApertureSet(SnfChannelOf(channel), static_cast<u32>(bindId), aperture);
}

namespace {

// This option marks the functions that act on the script's target instance; the occlusion
// functions concern all areas and are listed with 0.
constexpr u32 kSnfT = kScriptAdapterTargetInstance;
constexpr u32 kSnfO = SnfModifier::kType;

// The script name is the native function's own name turned into text, so renaming a function here
// renames it for scripts too.
#define SNF_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kSnfO, #native)

const ScriptFunctionRecord* SnfFunctions(u32* count) {
  // Built on the first call and kept for the process, so the records handed out stay valid. The
  // first argument is the number that goes into a function's id, not its position: number 18 with
  // type index 23 gives (18 << 16) + 23 = 0x00120017. Changing a number therefore changes the id
  // by which scripts know the function.
  static const ScriptFunctionRecord kPairs[] = {
      SNF_PAIR(18, SNF_AreaGetExt, kSnfT),
      SNF_PAIR(19, SNF_BindGetExt, kSnfT),
      SNF_PAIR(20, SNF_ProgressionGetExt, kSnfT),
      SNF_PAIR(21, SNF_TargetNbGetExt, kSnfT),
      SNF_PAIR(22, SNF_TargetGetExt, kSnfT),
      SNF_PAIR(30, SNF_OcclusionFreqSet, 0),
      SNF_PAIR(31, SNF_OcclusionFreqGet, 0),
      SNF_PAIR(32, SNF_OcclusionUpdatePeriodSet, 0),
      SNF_PAIR(33, SNF_OcclusionUpdatePeriodGet, 0),
      SNF_PAIR(34, SNF_BankMerge, kSnfT),
      SNF_PAIR(35, SNF_BankUnmerge, kSnfT),
      SNF_PAIR(36, SNF_BindApertureSet, kSnfT),
  };
  return ScriptPairTable(kPairs, count);
}

#undef SNF_PAIR

}  // namespace

const ScriptFunctionRecord* SnfLibraryFunctions(u32* count) { return SnfFunctions(count); }

void RegisterSnfLibrary(u32 typeIndex) {
  u32 count = 0;
  const ScriptFunctionRecord* functions = SnfFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count, typeIndex);
}
