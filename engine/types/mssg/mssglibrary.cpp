// The message type's script library: MSSG_ functions on the calling script's mailbox, and
// the two network posts. Main thread.
#include "engine/types/mssg/mssglibrary.h"

#include "engine/script/scriptadapter.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/types/mssg/mssgmodifier.h"
#include "engine/world/gameobject.h"

namespace {

// The type test comes before the static_cast, so a native that goes through here may be handed
// null or another type's modifier and simply gets null back.
MssgModifier* MssgOf(Modifier* modifier) {
  return modifier && modifier->IsType(MssgModifier::kType) ? static_cast<MssgModifier*>(modifier) : nullptr;
}

// The object of the script making the call: the sender of what it posts.
GameObject* CallingObject() {
  // Outside a script call there may be no context; the poster is then null and the message names
  // no sender unless it brought its own.
  const ScriptVmContext* context = ScriptVm::Context();
  return context ? context->meObject : nullptr;
}

// A network post for this machine: the occurrence-th mailbox of the object, when it has one.
void PostToObject(GameObject* object, s64 station, s64 occurrence, const MssgMessage* message) {
  // The upper bound on occurrence is tested before the cast to 32 bits. Without it 0x100000000
  // would become 0 and the post would land in the object's first mailbox.
  if (station != -1 || !object || !message || occurrence < 0 || occurrence > 0xFFFF) return;
  // MssgOf also takes the null of an object with too few mailboxes, so such a post is dropped. The
  // false argument puts the message in the current queue, never in the next-frame list.
  if (MssgModifier* mssg = MssgOf(object->GetModifier(MssgModifier::kType, static_cast<u32>(occurrence))))
    mssg->Post(*message, false, CallingObject());
}

}  // namespace

// Counts the current queue only; messages pushed with flag bit 0 show up here after the next
// Apply.
s64 MSSG_GetCount(Modifier* me) {
  MssgModifier* mssg = MssgOf(me);
  return mssg ? mssg->Count() : 0;
}

// Empties both lists; MSSG_CurFrameClear is the one that spares the next-frame list.
void MSSG_Clear(Modifier* me) {
  if (MssgModifier* mssg = MssgOf(me)) mssg->Clear();
}

void MSSG_Push(Modifier* me, const MssgMessage* message, s64 flag) {
  // Only bit 0 of the flag is looked at, so 3 acts like 1 and 2 acts like 0. The calling object
  // becomes the sender only where the message names none.
  if (MssgModifier* mssg = MssgOf(me); mssg && message) mssg->Post(*message, (flag & 1) != 0, CallingObject());
}

void MSSG_Pop(Modifier* me, MssgMessage* out) {
  // Leaving before the pop matters: with nowhere to put the message it stays queued instead of
  // being lost.
  if (!out) return;
  MssgModifier* mssg = MssgOf(me);
  *out = mssg ? mssg->PopLast() : MssgMessage{};
}

void MSSG_Read(Modifier* me, s64 index, MssgMessage* out) {
  if (!out) return;
  MssgModifier* mssg = MssgOf(me);
  *out = mssg ? mssg->Read(index) : MssgMessage{};
}

// The id is cut to 32 bits to match the stored word, so a script's -1 finds a message stored with
// id 0xFFFFFFFF. The answer is a queue index, valid until a pop, a delete, a clear or the next
// Apply moves the entries.
s64 MSSG_SearchId(Modifier* me, s64 id) {
  MssgModifier* mssg = MssgOf(me);
  return mssg ? mssg->Search(static_cast<u32>(id)) : -1;
}

// Resets the script's own variable and ignores the modifier, so it works without a mailbox too.
void MSSG_SetNull(Modifier*, MssgMessage* variable) {
  if (variable) *variable = MssgMessage{};
}

// The last message takes the freed place, so deleting while walking upwards must look at the same
// index again.
void MSSG_Delete(Modifier* me, s64 index) {
  if (MssgModifier* mssg = MssgOf(me)) mssg->Delete(index);
}

void MSSG_Write(Modifier* me, s64 index, const MssgMessage* message) {
  if (MssgModifier* mssg = MssgOf(me); mssg && message) mssg->Write(index, *message);
}

// Fills the variable just as MSSG_Read does, but is registered without kScriptAdapterOutResult.
void MSSG_ReadTo(Modifier* me, s64 index, MssgMessage* variable) { MSSG_Read(me, index, variable); }

void MSSG_NetPushStatic(s64 station, u32 objectKey, s64 occurrence, const MssgMessage* message, s64) {
  // Tested here as well as in PostToObject, so that a post for another station does not even look
  // the object up.
  if (station != -1) return;
  loa::Interface* service = loa::GetInterface();
  // A missing loading service leads to a null object, which PostToObject drops.
  PostToObject(service ? static_cast<GameObject*>(service->ObjectOf(objectKey)) : nullptr, station, occurrence,
               message);
}

void MSSG_NetPush(GameObject* object, s64 station, s64 occurrence, const MssgMessage* message, s64) {
  PostToObject(object, station, occurrence, message);
}

void MSSG_CurFrameClear(Modifier* me) {
  if (MssgModifier* mssg = MssgOf(me)) mssg->ClearQueue();
}

void MSSG_PopFirst(Modifier* me, MssgMessage* out) {
  if (!out) return;
  MssgModifier* mssg = MssgOf(me);
  *out = mssg ? mssg->PopFirst() : MssgMessage{};
}

// Answers null once the sender has been freed. One that is only marked disabled is still answered
// until Apply removes its message.
GameObject* MSSG_ReadSender(Modifier* me, s64 index) {
  MssgModifier* mssg = MssgOf(me);
  return mssg ? mssg->Sender(index) : nullptr;
}

s64 MSSG_ReadId(Modifier* me, s64 index) {
  MssgModifier* mssg = MssgOf(me);
  // The stored word is unsigned; going through s32 extends its sign, so an id pushed as -1 reads
  // back as -1 and not as 4294967295.
  return mssg ? static_cast<s32>(mssg->Read(index).id) : 0;
}

s64 MSSG_ReadIdStationSource(Modifier* me, s64 index) {
  MssgModifier* mssg = MssgOf(me);
  // Sign-extended like the id, so station -1 comes back as -1.
  return mssg ? static_cast<s32>(mssg->Read(index).station) : 0;
}

namespace {

// The common path of the field readers: the range check sits in MssgModifier::Read, so a bad index
// gives a zeroed message and from it a zero field or a null pointer. The whole message is copied
// for each field read.
MssgMessage ReadOf(Modifier* me, s64 index) {
  MssgModifier* mssg = MssgOf(me);
  return mssg ? mssg->Read(index) : MssgMessage{};
}

}  // namespace

// Makes the five readers of one field number. Names count from 1 and arrays from 0, so
// MSSG_ReadInt5 answers ints[4]; N must stay within 1 to MssgMessage::kFields.
#define QEX_MSSG_FIELD_NATIVES(N)                                                             \
  void MSSG_ReadVec##N(Modifier* me, s64 index, mth::Vector3* out) {                          \
    if (out) *out = ReadOf(me, index).vectors[N - 1];                                         \
  }                                                                                           \
  f32 MSSG_ReadFloat##N(Modifier* me, s64 index) { return ReadOf(me, index).floats[N - 1]; } \
  s64 MSSG_ReadInt##N(Modifier* me, s64 index) { return ReadOf(me, index).ints[N - 1]; }     \
  GameObject* MSSG_ReadObj##N(Modifier* me, s64 index) {                                      \
    return static_cast<GameObject*>(Keel::FromRef32(ReadOf(me, index).objects[N - 1]));      \
  }                                                                                           \
  Modifier* MSSG_ReadMdf##N(Modifier* me, s64 index) {                                        \
    return static_cast<Modifier*>(Keel::FromRef32(ReadOf(me, index).modifiers[N - 1]));      \
  }
QEX_MSSG_FIELD_NATIVES(1)
QEX_MSSG_FIELD_NATIVES(2)
QEX_MSSG_FIELD_NATIVES(3)
QEX_MSSG_FIELD_NATIVES(4)
QEX_MSSG_FIELD_NATIVES(5)
#undef QEX_MSSG_FIELD_NATIVES

// --- Registration -----------------------------------------------------------------------------

namespace {

// Adapter options: kMssgT goes to natives whose first parameter is the mailbox, kMssgTOut to those
// that also hand back a vector or a message through their out parameter as the call's result.
constexpr u32 kMssgT = kScriptAdapterTargetInstance;
constexpr u32 kMssgTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
constexpr u32 kMssgO = MssgModifier::kType;
constexpr u32 kMessageTypeEntry = 1;
// The message's field entries take 200 to 204.
constexpr u32 kMessageFieldFirst = 200;

ScriptFunctionRecord FieldRecord(u32 entry) {
  return ScriptKeyword::FieldRecord(ScriptRegistry::MakeId(entry, kMssgO));
}

// The registered name is the native's own identifier turned into text, so renaming a native also
// renames its record. The number goes into the record's id: 102 with type 2 gives 0x660002.
#define MSSG_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kMssgO, #native)
// The five readers of field N: vector, float, int, object and modifier, 5 entries apart.
#define MSSG_FIELD_PAIRS(N)                                                                       \
  MSSG_PAIR(119 + N, MSSG_ReadVec##N, kMssgTOut), MSSG_PAIR(124 + N, MSSG_ReadFloat##N, kMssgT), \
      MSSG_PAIR(129 + N, MSSG_ReadInt##N, kMssgT), MSSG_PAIR(134 + N, MSSG_ReadObj##N, kMssgT),  \
      MSSG_PAIR(139 + N, MSSG_ReadMdf##N, kMssgT)

// The table is a function-local static, so the returned pointer stays valid for both registration
// and later walks. Scripts reach a native by the id made from its number, so existing numbers must
// not be reassigned; 111 has no record.
const ScriptFunctionRecord* MssgFunctions(u32* count) {
  static const ScriptFunctionRecord kRecords[] = {
      // The message as a script value: stored whole in the node.
      {&ScriptEvalStructured<sizeof(MssgMessage)>, nullptr, ScriptRegistry::MakeId(kMessageTypeEntry, kMssgO),
       kScriptTypeStructured, kScriptKindType, "TYPE_message", sizeof(MssgMessage)},
      MSSG_PAIR(100, MSSG_GetCount, kMssgT),
      MSSG_PAIR(101, MSSG_Clear, kMssgT),
      MSSG_PAIR(102, MSSG_Push, kMssgT),
      MSSG_PAIR(103, MSSG_Pop, kMssgTOut),
      MSSG_PAIR(104, MSSG_Read, kMssgTOut),
      MSSG_PAIR(105, MSSG_SearchId, kMssgT),
      MSSG_PAIR(106, MSSG_SetNull, kMssgT),
      MSSG_PAIR(107, MSSG_Delete, kMssgT),
      MSSG_PAIR(108, MSSG_Write, kMssgT),
      MSSG_PAIR(109, MSSG_ReadTo, kMssgT),
      MSSG_PAIR(110, MSSG_NetPushStatic, 0),
      MSSG_PAIR(112, MSSG_NetPush, kScriptAdapterTargetObject),
      MSSG_PAIR(113, MSSG_CurFrameClear, kMssgT),
      MSSG_PAIR(114, MSSG_PopFirst, kMssgTOut),
      MSSG_FIELD_PAIRS(1),
      MSSG_FIELD_PAIRS(2),
      MSSG_FIELD_PAIRS(3),
      MSSG_FIELD_PAIRS(4),
      MSSG_FIELD_PAIRS(5),
      MSSG_PAIR(145, MSSG_ReadSender, kMssgT),
      MSSG_PAIR(146, MSSG_ReadId, kMssgT),
      MSSG_PAIR(147, MSSG_ReadIdStationSource, kMssgT),
      // The message's fields through the shared field keyword: the offsets live in the
      // compiled code, the registry only knows the numbers.
      FieldRecord(kMessageFieldFirst),
      FieldRecord(kMessageFieldFirst + 1),
      FieldRecord(kMessageFieldFirst + 2),
      FieldRecord(kMessageFieldFirst + 3),
      FieldRecord(kMessageFieldFirst + 4),
  };
  return ScriptPairTable(kRecords, count);
}

#undef MSSG_FIELD_PAIRS
#undef MSSG_PAIR

}  // namespace

const ScriptFunctionRecord* MssgLibraryFunctions(u32* count) { return MssgFunctions(count); }

void RegisterMssgLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* records = MssgFunctions(&count);
  // Registers the same table that MssgLibraryFunctions hands out, so the two cannot drift apart.
  ScriptRegistry::RegisterAll(records, count);
}
