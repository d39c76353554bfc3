// The message type's script library (MSSG_): the natives that compiled scripts and engine
// code call directly. Each acts on the modifier given as the calling script's MSSG modifier
// (none, or another type: readers answer zeros, the rest do nothing), except the two network
// posts, which find their mailbox themselves. Indexes come from scripts: outside [0, count)
// readers answer zeros and writers do nothing.
#pragma once

#include "engine/base/math/vector.h"

class GameObject;
class Modifier;
struct MssgMessage;
struct ScriptFunctionRecord;

// Registers the value type TYPE_message, its five field entries and the function pairs
// (ids (entry << 16) | 2).
void RegisterMssgLibrary();
// The records in registration order.
const ScriptFunctionRecord* MssgLibraryFunctions(u32* count);

s64 MSSG_GetCount(Modifier* me);
void MSSG_Clear(Modifier* me);
// Flag bit 0 set: the next frame's list; clear: this frame's queue.
void MSSG_Push(Modifier* me, const MssgMessage* message, s64 flag);
void MSSG_Pop(Modifier* me, MssgMessage* out);
void MSSG_Read(Modifier* me, s64 index, MssgMessage* out);
s64 MSSG_SearchId(Modifier* me, s64 id);
void MSSG_SetNull(Modifier* me, MssgMessage* variable);
void MSSG_Delete(Modifier* me, s64 index);
void MSSG_Write(Modifier* me, s64 index, const MssgMessage* message);
void MSSG_ReadTo(Modifier* me, s64 index, MssgMessage* variable);
// Station -1 (this machine) posts a copy to the queue of the occurrence-th MSSG modifier of
// the object registered under the key; any other station delivers nothing. The last word is
// not used.
void MSSG_NetPushStatic(s64 station, u32 objectKey, s64 occurrence, const MssgMessage* message, s64 unused);
// The same for the object the call is made on.
void MSSG_NetPush(GameObject* object, s64 station, s64 occurrence, const MssgMessage* message, s64 unused);
void MSSG_CurFrameClear(Modifier* me);
void MSSG_PopFirst(Modifier* me, MssgMessage* out);
GameObject* MSSG_ReadSender(Modifier* me, s64 index);
s64 MSSG_ReadId(Modifier* me, s64 index);
s64 MSSG_ReadIdStationSource(Modifier* me, s64 index);

#define QEX_MSSG_FIELD_NATIVES(N)                                   \
  void MSSG_ReadVec##N(Modifier* me, s64 index, mth::Vector3* out); \
  f32 MSSG_ReadFloat##N(Modifier* me, s64 index);                   \
  s64 MSSG_ReadInt##N(Modifier* me, s64 index);                     \
  GameObject* MSSG_ReadObj##N(Modifier* me, s64 index);             \
  Modifier* MSSG_ReadMdf##N(Modifier* me, s64 index);
QEX_MSSG_FIELD_NATIVES(1)
QEX_MSSG_FIELD_NATIVES(2)
QEX_MSSG_FIELD_NATIVES(3)
QEX_MSSG_FIELD_NATIVES(4)
QEX_MSSG_FIELD_NATIVES(5)
#undef QEX_MSSG_FIELD_NATIVES
