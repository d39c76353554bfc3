/*
 * Wraps the slib::ai sound service in free functions with script-friendly arguments and lists them
 * in one numbered table for the script registry. A call that names a sound resolves it first, from
 * bank 0 of a modifier or by key, while calls on a running sound pass its handle straight on.
 * Without the service a call does nothing or returns a fixed fallback, so scripts need no check of
 * their own. Plays that go through SndPlayItem also update a last handle and a counter, which two
 * accessors at the end report.
 */
#include "engine/types/sound/sndlibrary.h"

#include "engine/base/math/vector.h"
#include "engine/script/scriptadapter.h"
#include "engine/types/sound/soundbank.h"
#include "keel/memory/ref32.h"
#include "slib/core/instancetable.h"
#include "slib/services/ai.h"

namespace {

// PlaySound's flags for a bank item: bit 0 unless the script asked for flag 2, bit 1 always.
constexpr u32 kSndPlayFlagsMask = 0x3;
constexpr u32 kSndScriptNoAttach = 0x2;
constexpr u32 kSndLocatorNone = 255;

// Both values change together in SndPlayItem, and only when the service gave a nonzero handle, so
// a failed play leaves the last handle and the count as they were.
u32 s_SndLastHandle = 0;
u32 s_SndPlays = 0;

slib::ai* SndService() { return slib::ai::Get(); }

// Resolves a script's item number to sound data, or null when there is no service, the modifier is
// not a bank or the lookup leaves data unset. A non-null result also means that the service was
// there, which is why the callers then use SndService() without testing it again.
SLib::SoundData* SndBankItem(Modifier* me, s32 item) {
  slib::ai* sound = SndService();
  SnkModifier* snk = SnkModifier::AsBank(me);
  // The sign has to be tested before the cast to u32 below, where -1 would become 4294967295.
  if (!sound || !snk || item < 0) return nullptr;
  SLib::SoundData* data = nullptr;
  sound->GetBankItem(&data, snk->Bank(0), static_cast<u32>(item));
  return data;
}

// Null when there is no service or the lookup leaves data unset. As with SndBankItem, a caller
// holding a non-null result may use the service without another test.
SLib::SoundData* SndDataOfKey(u32 key) {
  slib::ai* sound = SndService();
  SLib::SoundData* data = nullptr;
  if (sound) sound->FindSoundData(&data, key);
  return data;
}

// The shared path of SND_Play and SND_InstanceRqPlay. The result is 0 when the item does not
// resolve or the service writes no handle, so callers test the handle before using it. The
// modifier goes along as the last argument of the play.
u32 SndPlayItem(Modifier* me, s32 item, u32 flags) {
  SLib::SoundData* data = SndBankItem(me, item);
  if (!data) return 0;
  u32 handle = 0;
  SndService()->PlaySound(&handle, data, flags & kSndPlayFlagsMask, nullptr, nullptr, me);
  if (handle) {
    s_SndLastHandle = handle;
    ++s_SndPlays;
  }
  return handle;
}

mth::Vector3 SndZero() { return {0.0f, 0.0f, 0.0f}; }

}  // namespace

// Plays first and binds the owner afterwards, because the binding needs the new handle. The owner
// is set with attach and orient both 1 and no locator; a null owner leaves the instance without
// this step.
u32 SND_Play(Modifier* me, s32 item, GameObject* owner, s32 flags) {
  // Flags 2 and 3 give 0x2, flags 0 and 1 give 0x3; the script's other bits are dropped.
  const u32 playFlags = (static_cast<u32>(flags) & kSndScriptNoAttach) ? 0x2u : 0x3u;
  const u32 handle = SndPlayItem(me, item, playFlags);
  if (handle && owner) SndService()->InstanceOwnerSet(handle, owner, 1, 1, kSndLocatorNone);
  return handle;
}

// Stops by sound data and owner, so the script does not need the handle from the play. The result
// is 0 whether or not the item resolved, and the last argument is ignored.
s32 SND_Stop(Modifier* me, s32 item, GameObject* owner, s32) {
  if (SLib::SoundData* data = SndBankItem(me, item)) SndService()->StopSound(data, owner);
  return 0;
}

// A result of 0 can also mean that the key did not resolve, so it is no proof of an empty sound.
f32 SND_FileDurationGet(u32 key) {
  SLib::SoundData* data = SndDataOfKey(key);
  return data ? SndService()->GetSoundDataDuration(data) : 0.0f;
}

// Calls the service directly instead of going through SndPlayItem, so this play changes neither
// the last handle nor the play count. No modifier is passed with it.
u32 SND_FileRqPlay(u32 key) {
  SLib::SoundData* data = SndDataOfKey(key);
  if (!data) return 0;
  u32 handle = 0;
  SndService()->PlaySound(&handle, data, 0x3, nullptr, nullptr, nullptr);
  return handle;
}

// Asks for the sound data itself rather than comparing with an item count, so the answer is also 0
// when the service is absent or the modifier is not a bank.
s32 SND_IsValidIndex(Modifier* me, s32 item) { return SndBankItem(me, item) ? 1 : 0; }

f32 SND_BankItemDurationGet(Modifier* me, s32 item) {
  SLib::SoundData* data = SndBankItem(me, item);
  return data ? SndService()->GetSoundDataDuration(data) : 0.0f;
}

// Takes no owner and no flags; a script that wants an owner sets it afterwards with
// SND_InstanceOwnerSet and the returned handle.
u32 SND_InstanceRqPlay(Modifier* me, s32 item) { return SndPlayItem(me, item, 0x3); }

void SND_InstanceStop(u32 handle) {
  if (slib::ai* s = SndService()) s->InstanceStop(handle);
}

// Translates the service's state codes into the script's own: 3 becomes 1, 4 becomes 3, 5 stays 5
// and 2 becomes 8. Other states and a missing service give 0. The result is a code and not a
// boolean, so a comparison with 1 matches state 3 alone.
s32 SND_InstanceIsPlaying(u32 handle) {
  slib::ai* s = SndService();
  switch (s ? s->InstanceState(handle) : 0) {
    case 3: return 1;
    case 4: return 3;
    case 5: return 5;
    case 2: return 8;
    default: return 0;
  }
}

// Whether the handle still names a live instance (the engine's state code cannot tell an
// invalid handle from an idle one).
s32 SND_InstanceIsAlive(u32 handle) { return SLib::InstanceFromHandle(handle) ? 1 : 0; }

void SND_InstanceParamSet(u32 handle, s32 index, f32 value) {
  if (slib::ai* s = SndService()) s->InstanceParamSet(handle, static_cast<u32>(index), value);
}
f32 SND_InstanceParamGet(u32 handle, s32 index) {
  slib::ai* s = SndService();
  return s ? s->InstanceParamGet(handle, static_cast<u32>(index)) : 0.0f;
}
// The script has no say in the locator: kSndLocatorNone is passed here just as in SND_Play.
void SND_InstanceOwnerSet(u32 handle, GameObject* object, s32 attach, s32 orient) {
  if (slib::ai* s = SndService())
    s->InstanceOwnerSet(handle, object, static_cast<u32>(attach), static_cast<u32>(orient), kSndLocatorNone);
}
// The owner reaches the script as a 32-bit reference instead of a pointer, with 0 when there is no
// service.
u32 SND_InstanceOwnerGet(u32 handle) {
  slib::ai* s = SndService();
  return s ? Keel::ToRef32(s->InstanceOwnerGet(handle)) : 0;
}

// Defines a getter that zeroes the output before asking the service, so a script reads (0, 0, 0)
// and not leftover values when the service is absent. The output pointer is written
// unconditionally and must not be null.
#define SND_VECTOR_GET(name, op)                 \
  void name(u32 handle, mth::Vector3* out) {     \
    *out = SndZero();                            \
    if (slib::ai* s = SndService()) s->op(handle, out); \
  }
// Defines a setter that forwards two vectors in the order given and does nothing without the
// service.
#define SND_VECTOR_SET2(name, op)                                              \
  void name(u32 handle, const mth::Vector3* a, const mth::Vector3* b) {        \
    if (slib::ai* s = SndService()) s->op(handle, a, b);                       \
  }
SND_VECTOR_GET(SND_InstancePosGet, InstancePosGet)
void SND_InstancePosSet(u32 handle, const mth::Vector3* position) {
  if (slib::ai* s = SndService()) s->InstancePosSet(handle, position);
}
SND_VECTOR_SET2(SND_InstanceSightSet, InstanceSightSet)
SND_VECTOR_SET2(SND_InstanceBankingSet, InstanceBankingSet)
SND_VECTOR_SET2(SND_InstanceHorizonSet, InstanceHorizonSet)
SND_VECTOR_GET(SND_InstanceSightGet, InstanceSightGet)
SND_VECTOR_GET(SND_InstanceBankingGet, InstanceBankingGet)
SND_VECTOR_GET(SND_InstanceHorizonGet, InstanceHorizonGet)

void SND_InstanceInsertActivate(u32 handle, s32 insert, s32 on) {
  // Any nonzero value of on reaches the service as exactly 1.
  if (slib::ai* s = SndService()) s->InstanceInsertActivate(handle, static_cast<u32>(insert), on ? 1 : 0);
}
// The middle argument is ignored; the handle and on, reduced to 0 or 1, are what the service
// receives.
void SND_InstanceFlagSet(u32 handle, s32, s32 on) {
  if (slib::ai* s = SndService()) s->InstanceFlagSet(handle, on ? 1 : 0);
}

// Works on bank 0 of both modifiers, with me as the destination. The service and both banks must
// resolve, otherwise nothing is merged.
void SND_BankMerge(Modifier* me, Modifier* source, s32 flags) {
  slib::ai* s = SndService();
  SnkModifier* destination = SnkModifier::AsBank(me);
  SnkModifier* from = SnkModifier::AsBank(source);
  if (!s || !destination || !from) return;
  // The service's flags: bit 0 replace, bit 1 persistent (the script's bit 2).
  const u32 serviceFlags = (static_cast<u32>(flags) & 0x1) | ((static_cast<u32>(flags) & 0x4) >> 1);
  // Script flags 5 arrive here as 3: bit 0 stays and bit 2 moves down to bit 1. The script's bit 1
  // is not carried over, so flags 2 arrive as 0.
  s->BankMerge(destination->Bank(0), from->Bank(0), serviceFlags);
}

// Without a service the result is -1 and code and value are not written, so the caller has to look
// at the result before reading them.
s32 SND_InstanceMarkerGet(u32 handle, s32* code, s32* value) {
  slib::ai* s = SndService();
  return s ? s->InstanceMarkerGet(handle, code, value) : -1;
}

void SND_BankUnmerge(Modifier* me) {
  SnkModifier* snk = SnkModifier::AsBank(me);
  if (slib::ai* s = SndService(); s && snk) s->BankUnmerge(snk->Bank(0));
}

void SND_InstancePause(u32 handle) {
  if (slib::ai* s = SndService()) s->InstancePause(handle);
}
void SND_InstanceResume(u32 handle) {
  if (slib::ai* s = SndService()) s->InstanceResume(handle);
}
f32 SND_InstanceSeekTimeGet(u32 handle) {
  slib::ai* s = SndService();
  return s ? s->InstanceSeekTimeGet(handle, 1) : 0.0f;
}
void SND_InstanceSeekTimeSet(u32 handle, f32 seconds) {
  if (slib::ai* s = SndService()) s->InstanceSeekTimeSet(handle, seconds);
}
void SND_StopAll() {
  if (slib::ai* s = SndService()) s->StopAll();
}
void SND_InstanceAddSource(u32 handle, GameObject* object) {
  if (slib::ai* s = SndService()) s->InstanceAddSource(handle, object);
}
void SND_InstanceRemoveSource(u32 handle, GameObject* object) {
  if (slib::ai* s = SndService()) s->InstanceRemoveSource(handle, object);
}
// The negative answer is -1 and not 0, and a missing service counts as negative. Both answers are
// nonzero, so a script has to compare with 1.
s32 SND_InstanceHasSource(u32 handle, GameObject* object) {
  slib::ai* s = SndService();
  return s && s->InstanceHasSource(handle, object) ? 1 : -1;
}
void SND_InstanceAddSourceVec(u32 handle, const mth::Vector3* position) {
  if (slib::ai* s = SndService()) s->InstanceAddSourceVec(handle, position);
}
void SND_InstanceRemoveSourceVec(u32 handle, const mth::Vector3* position) {
  if (slib::ai* s = SndService()) s->InstanceRemoveSourceVec(handle, position);
}
// Answers 1 or -1 like SND_InstanceHasSource, with a position in place of an object.
s32 SND_InstanceHasSourceVec(u32 handle, const mth::Vector3* position) {
  slib::ai* s = SndService();
  return s && s->InstanceHasSourceVec(handle, position) ? 1 : -1;
}
void SND_InstanceClearSources(u32 handle) {
  if (slib::ai* s = SndService()) s->InstanceClearSources(handle);
}
void SND_StopAll_UnderPrio(s32 priority) {
  if (slib::ai* s = SndService()) s->StopAllUnderPriority(priority);
}
void SND_DestroyAll_UnderPrio(s32 priority) {
  if (slib::ai* s = SndService()) s->DestroyAllUnderPriority(priority);
}
void SND_MicroMatrixSet(s32 micro, GameObject* object) {
  if (slib::ai* s = SndService()) s->MicroMatrixSet(static_cast<u32>(micro), object);
}
void SND_MicroPosSet(s32 micro, const mth::Vector3* position) {
  if (slib::ai* s = SndService()) s->MicroPosSet(static_cast<u32>(micro), position);
}

// Follows the zero-first rule of SND_VECTOR_GET, but addresses the service by micro number instead
// of instance handle.
#define SND_MICRO_GET(name, op)                                     \
  void name(s32 micro, mth::Vector3* out) {                         \
    *out = SndZero();                                               \
    if (slib::ai* s = SndService()) s->op(static_cast<u32>(micro), out); \
  }
#define SND_MICRO_SET2(name, op)                                              \
  void name(s32 micro, const mth::Vector3* a, const mth::Vector3* b) {        \
    if (slib::ai* s = SndService()) s->op(static_cast<u32>(micro), a, b);     \
  }
SND_MICRO_GET(SND_MicroPosGet, MicroPosGet)
SND_MICRO_SET2(SND_MicroHorizonSet, MicroHorizonSet)
SND_MICRO_GET(SND_MicroHorizonGet, MicroHorizonGet)
SND_MICRO_SET2(SND_MicroSightSet, MicroSightSet)
SND_MICRO_GET(SND_MicroSightGet, MicroSightGet)
SND_MICRO_SET2(SND_MicroBankingSet, MicroBankingSet)
SND_MICRO_GET(SND_MicroBankingGet, MicroBankingGet)

s32 SND_PrefetchRequest(u32 key) {
  // The return value says nothing about the outcome, being 0 for a resolved key and an unresolved
  // one alike; SND_PrefetchIsDone is the call that reports back.
  if (SLib::SoundData* data = SndDataOfKey(key)) SndService()->PrefetchRequest(data);
  return 0;
}
// A key that does not resolve reads as 0, so a script waiting for a nonzero answer should know
// that the key has sound data.
s32 SND_PrefetchIsDone(u32 key) {
  SLib::SoundData* data = SndDataOfKey(key);
  return data ? static_cast<s32>(SndService()->PrefetchIsDone(data)) : 0;
}
s32 SND_PrefetchDestroy(u32 key) {
  if (SLib::SoundData* data = SndDataOfKey(key)) SndService()->PrefetchDestroy(data);
  return 0;
}
void SND_SwitchSetValue(GameObject* object, s32 variable, s32 value) {
  if (slib::ai* s = SndService()) s->SwitchSetValue(object, static_cast<u32>(variable), static_cast<u32>(value));
}
// The fallback 0 cannot be told apart from a switch whose value is 0.
s32 SND_SwitchGetValue(GameObject* object, s32 variable) {
  slib::ai* s = SndService();
  return s ? static_cast<s32>(s->SwitchGetValue(object, static_cast<u32>(variable))) : 0;
}
// Forwards the service's answer.
s32 SND_i_SwitchVariableIsValid(s32 variable) {
  slib::ai* s = SndService();
  return s ? static_cast<s32>(s->SwitchVariableIsValid(static_cast<u32>(variable))) : 0;
}
void SND_GroupOffsetSet(s32 group, f32 gain) {
  if (slib::ai* s = SndService()) s->GroupOffsetSet(static_cast<u32>(group), gain);
}
f32 SND_GroupOffsetGet(s32 group) {
  slib::ai* s = SndService();
  return s ? s->GroupOffsetGet(static_cast<u32>(group)) : 0.0f;
}
s32 SND_ClusteringRegisterElement(u32 handle, const mth::Vector3* position, s32 argument) {
  slib::ai* s = SndService();
  return s ? static_cast<s32>(s->ClusteringRegisterElement(handle, position, static_cast<u32>(argument))) : 0;
}
void SND_ClusteringUpdateElement(u32 handle, s32 element, const mth::Vector3* position, s32 argument) {
  if (slib::ai* s = SndService())
    s->ClusteringUpdateElement(handle, static_cast<u32>(element), position, static_cast<u32>(argument));
}
void SND_ClusteringUnregisterElement(u32 handle, s32 element) {
  if (slib::ai* s = SndService()) s->ClusteringUnregisterElement(handle, static_cast<u32>(element));
}
void SND_ClusteringSetReferenceMicro(s32 micro) {
  if (slib::ai* s = SndService()) s->ClusteringSetReferenceMicro(static_cast<u32>(micro));
}

#undef SND_VECTOR_GET
#undef SND_VECTOR_SET2
#undef SND_MICRO_GET
#undef SND_MICRO_SET2

namespace {

// Set on the functions whose first parameter is the modifier me; the others get no modifier from
// the table.
constexpr u32 kSndT = kScriptAdapterTargetInstance;
// Set on the getters that return a vector through their last parameter.
constexpr u32 kSndOut = kScriptAdapterOutResult;
constexpr u32 kSndO = SnkModifier::kType;

// Builds a record from the number, the function itself as a template argument and its spelled
// name, so renaming a function also changes the name in its record.
#define SND_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kSndO, #native)

// The table is a function-local static, built on the first call and shared by SndLibraryFunctions
// and RegisterSndLibrary.
const ScriptFunctionRecord* SndFunctions(u32* count) {
  // The number forms the upper part of a record's id, so changing it changes the id: SND_Stop,
  // number 2, has id 0x20012 under type index 0x12. Numbers have gaps and are independent of a
  // row's position. The options must match the signature: kSndT for a leading modifier, kSndOut
  // for a vector result. SND_InstanceMarkerGet writes through two pointers and has neither.
  static const ScriptFunctionRecord kPairs[] = {
      SND_PAIR(1, SND_Play, kSndT),
      SND_PAIR(2, SND_Stop, kSndT),
      SND_PAIR(5, SND_FileDurationGet, 0),
      SND_PAIR(6, SND_FileRqPlay, 0),
      SND_PAIR(9, SND_IsValidIndex, kSndT),
      SND_PAIR(10, SND_BankItemDurationGet, kSndT),
      SND_PAIR(61, SND_InstanceRqPlay, kSndT),
      SND_PAIR(62, SND_InstanceStop, 0),
      SND_PAIR(63, SND_InstanceIsPlaying, 0),
      SND_PAIR(64, SND_InstanceIsAlive, 0),
      SND_PAIR(65, SND_InstanceParamSet, 0),
      SND_PAIR(66, SND_InstanceParamGet, 0),
      SND_PAIR(67, SND_InstanceOwnerSet, 0),
      SND_PAIR(68, SND_InstanceOwnerGet, 0),
      SND_PAIR(69, SND_InstancePosGet, kSndOut),
      SND_PAIR(70, SND_InstancePosSet, 0),
      SND_PAIR(71, SND_InstanceSightSet, 0),
      SND_PAIR(72, SND_InstanceBankingSet, 0),
      SND_PAIR(73, SND_InstanceHorizonSet, 0),
      SND_PAIR(74, SND_InstanceSightGet, kSndOut),
      SND_PAIR(75, SND_InstanceBankingGet, kSndOut),
      SND_PAIR(76, SND_InstanceHorizonGet, kSndOut),
      SND_PAIR(77, SND_InstanceInsertActivate, 0),
      SND_PAIR(78, SND_InstanceFlagSet, 0),
      SND_PAIR(79, SND_BankMerge, kSndT),
      SND_PAIR(80, SND_InstanceMarkerGet, 0),
      SND_PAIR(85, SND_BankUnmerge, kSndT),
      SND_PAIR(86, SND_InstancePause, 0),
      SND_PAIR(87, SND_InstanceResume, 0),
      SND_PAIR(88, SND_InstanceSeekTimeGet, 0),
      SND_PAIR(89, SND_InstanceSeekTimeSet, 0),
      SND_PAIR(90, SND_StopAll, 0),
      SND_PAIR(91, SND_InstanceAddSource, 0),
      SND_PAIR(92, SND_InstanceRemoveSource, 0),
      SND_PAIR(93, SND_InstanceHasSource, 0),
      SND_PAIR(94, SND_InstanceAddSourceVec, 0),
      SND_PAIR(95, SND_InstanceRemoveSourceVec, 0),
      SND_PAIR(96, SND_InstanceHasSourceVec, 0),
      SND_PAIR(97, SND_InstanceClearSources, 0),
      SND_PAIR(98, SND_StopAll_UnderPrio, 0),
      SND_PAIR(99, SND_DestroyAll_UnderPrio, 0),
      SND_PAIR(100, SND_MicroMatrixSet, 0),
      SND_PAIR(101, SND_MicroPosSet, 0),
      SND_PAIR(102, SND_MicroPosGet, kSndOut),
      SND_PAIR(103, SND_MicroHorizonSet, 0),
      SND_PAIR(104, SND_MicroHorizonGet, kSndOut),
      SND_PAIR(105, SND_MicroSightSet, 0),
      SND_PAIR(106, SND_MicroSightGet, kSndOut),
      SND_PAIR(107, SND_MicroBankingSet, 0),
      SND_PAIR(108, SND_MicroBankingGet, kSndOut),
      SND_PAIR(150, SND_PrefetchRequest, 0),
      SND_PAIR(151, SND_PrefetchIsDone, 0),
      SND_PAIR(152, SND_PrefetchDestroy, 0),
      SND_PAIR(160, SND_SwitchSetValue, 0),
      SND_PAIR(161, SND_SwitchGetValue, 0),
      SND_PAIR(162, SND_i_SwitchVariableIsValid, 0),
      SND_PAIR(180, SND_GroupOffsetSet, 0),
      SND_PAIR(181, SND_GroupOffsetGet, 0),
      SND_PAIR(191, SND_ClusteringRegisterElement, 0),
      SND_PAIR(192, SND_ClusteringUpdateElement, 0),
      SND_PAIR(193, SND_ClusteringUnregisterElement, 0),
      SND_PAIR(194, SND_ClusteringSetReferenceMicro, 0),
  };
  return ScriptPairTable(kPairs, count);
}

#undef SND_PAIR

}  // namespace

u32 SndLastScriptHandle() { return s_SndLastHandle; }
u32 SndScriptPlayCount() { return s_SndPlays; }

const ScriptFunctionRecord* SndLibraryFunctions(u32* count) { return SndFunctions(count); }

// SndFunctions fills count, so it has to run before RegisterAll reads it. The type index completes
// the ids of the records.
void RegisterSndLibrary(u32 typeIndex) {
  u32 count = 0;
  const ScriptFunctionRecord* functions = SndFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count, typeIndex);
}
