/*
 * Turns script calls into render commands for the trail of a trail-generator modifier. The TRG_
 * functions that change a trail pack their arguments into a small record and push it to the
 * renderer, so they do not touch the trail themselves. TRG_XMen_GetBoneMode is the exception: it
 * reads the trail at once and returns a value. A table at the end pairs each function with its
 * script number, and both the registration and the public accessor use that one table.
 */
#include "engine/types/gfx/trglibrary.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "engine/script/scriptadapter.h"
#include "engine/types/gfx/trgmodifier.h"

namespace {

// A trail command: the header, then up to 20 bytes of arguments.
struct TrgCommandRecord {
  RX3_Renderer::CommandHeader header;
  u8 data[20];
};
static_assert(sizeof(TrgCommandRecord) == 32, "a trail command record is 32 bytes at most");

// The type test comes before the cast, so a null modifier or one of another type gives null, which
// callers take as "do nothing".
RX3_TRG* TrgTrailOf(Modifier* modifier) {
  return modifier && modifier->IsType(TrgModifier::kType) ? &static_cast<TrgModifier*>(modifier)->Trail() : nullptr;
}

// Queues command id for the trail with the argument bytes: 16 bytes for no or one 32-bit
// argument, 32 for more.
void TrgQueue(Modifier* me, u32 command, const void* arguments, u32 size) {
  RX3_TRG* trail = TrgTrailOf(me);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!trail || !renderer) return;
  // Zeroing the whole record means argument bytes that the caller does not fill go out as 0.
  TrgCommandRecord record = {};
  // The header takes 12 bytes, so one 4-byte argument fits exactly in 16. An 8-byte argument
  // already needs the 32-byte form, with its last 12 bytes left zero.
  const u16 length = size <= 4 ? 16 : 32;
  record.header = {trail, command, RX3_Renderer::kRecordCommand,
                   static_cast<u8>(sizeof(RX3_Renderer::CommandHeader)), length};
  // There is no bounds check here: size must not exceed the 20 bytes of data. The largest caller
  // passes 16.
  if (size) std::memcpy(record.data, arguments, size);
  renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

void TrgQueueWord(Modifier* me, u32 command, s64 value) {
  const s32 word = static_cast<s32>(value);
  TrgQueue(me, command, &word, 4);
}

// Packs the bone index into bytes 0 to 3 and the vector into bytes 4 to 15. A null vector is sent
// as zeros, and the command is still queued.
void TrgQueueBoneVector(Modifier* me, u32 command, s64 bone, const mth::Vector3* vector) {
  u8 data[16] = {};
  const s32 index = static_cast<s32>(bone);
  std::memcpy(data, &index, 4);
  if (vector) std::memcpy(data + 4, vector, sizeof(mth::Vector3));
  TrgQueue(me, command, data, sizeof(data));
}

}  // namespace

void TRG_Rect_CreateRectangle(Modifier* me) { TrgQueue(me, 3, nullptr, 0); }

void TRG_Rect_SetRecomputeNormal(Modifier* me, s64 flag) { TrgQueueWord(me, 5, flag); }

void TRG_Skid_Update(Modifier* me) { TrgQueue(me, 1, nullptr, 0); }

void TRG_Skid_StartStop(Modifier* me, s64 request) { TrgQueueWord(me, 6, request); }

void TRG_Skid_ClearAllPos(Modifier* me) { TrgQueue(me, 2, nullptr, 0); }

void TRG_Rect_KillFirstId(Modifier* me, s64 identifier) {
  // Shares command 4 with TRG_Rect_KillAllSameID; only the second word, 1 here and 0 there, tells
  // the two apart.
  const s32 data[2] = {static_cast<s32>(identifier), 1};
  TrgQueue(me, 4, data, sizeof(data));
}

void TRG_Rect_KillAllSameID(Modifier* me, s64 identifier) {
  const s32 data[2] = {static_cast<s32>(identifier), 0};
  TrgQueue(me, 4, data, sizeof(data));
}

void TRG_XMen_SetOffsetToBone(Modifier* me, s64 bone, const mth::Vector3* offset) {
  TrgQueueBoneVector(me, 7, bone, offset);
}

void TRG_XMen_SetDirToBone(Modifier* me, s64 bone, const mth::Vector3* direction) {
  TrgQueueBoneVector(me, 8, bone, direction);
}

void TRG_XMen_SetLengthToBone(Modifier* me, s64 bone, f32 length) {
  u8 data[8];
  const s32 index = static_cast<s32>(bone);
  std::memcpy(data, &index, 4);
  std::memcpy(data + 4, &length, 4);
  TrgQueue(me, 9, data, sizeof(data));
}

void TRG_XMen_RunBone(Modifier* me, s64 bone) { TrgQueueWord(me, 10, bone); }

void TRG_XMen_StopBone(Modifier* me, s64 bone) { TrgQueueWord(me, 11, bone); }

void TRG_XMen_HideBone(Modifier* me, s64 bone) { TrgQueueWord(me, 12, bone); }

// Bypasses the queue, so a run, stop or hide command still waiting there does not show in the
// result.
s64 TRG_XMen_GetBoneMode(Modifier* me, s64 bone) {
  RX3_TRG* trail = TrgTrailOf(me);
  const TrailXMenData* bones = trail ? trail->mpt_XMen() : nullptr;
  // Valid indices run from 0 to boneCount - 1: with 4 bones, 3 is read and 4 returns 0.
  if (!bones || !bones->pt_Trail || bone < 0 || static_cast<u64>(bone) >= bones->boneCount) return 0;
  return bones->pt_Trail[bone].mode;
}

// --- Registration -----------------------------------------------------------------------------

namespace {

constexpr u32 kTrgT = kScriptAdapterTargetInstance;
constexpr u32 kTrgO = TrgModifier::kType;

// The number is the script's function number, not the queued command id: TRG_XMen_SetOffsetToBone
// is function 10 but queues command 7.
#define TRG_PAIR(number, native) ScriptFunctionPair<&native, kTrgT>(number, kTrgO, #native)

const ScriptFunctionRecord* TrgFunctions(u32* count) {
  // Static storage keeps the records alive after the function returns.
  static const ScriptFunctionRecord kPairs[] = {
      TRG_PAIR(1, TRG_Rect_CreateRectangle),
      TRG_PAIR(2, TRG_Rect_SetRecomputeNormal),
      TRG_PAIR(3, TRG_Skid_Update),
      TRG_PAIR(4, TRG_Skid_StartStop),
      TRG_PAIR(5, TRG_Skid_ClearAllPos),
      TRG_PAIR(6, TRG_Rect_KillFirstId),
      TRG_PAIR(7, TRG_Rect_KillAllSameID),
      TRG_PAIR(10, TRG_XMen_SetOffsetToBone),
      TRG_PAIR(11, TRG_XMen_SetDirToBone),
      TRG_PAIR(12, TRG_XMen_SetLengthToBone),
      TRG_PAIR(13, TRG_XMen_RunBone),
      TRG_PAIR(14, TRG_XMen_StopBone),
      TRG_PAIR(15, TRG_XMen_HideBone),
      // Its own adapter pushes the mode: a shared adapter that pushes nothing would leave an
      // interpreted caller reading a value that was never pushed.
      TRG_PAIR(16, TRG_XMen_GetBoneMode),
  };
  return ScriptPairTable(kPairs, count);
}

#undef TRG_PAIR

}  // namespace

const ScriptFunctionRecord* TrgLibraryFunctions(u32* count) { return TrgFunctions(count); }

void RegisterTrgLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = TrgFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
