// The text-list type's script library: the value types TYPE_text (a text entry's key) and
// TYPE_dialog (an item id and its list's key), and the TXT_ and DIAL_ functions over text
// entries, dialog contexts and dialog selection. Contexts reach scripts as 32-bit references.
// Main thread (the script VM).
#pragma once

#include "engine/script/scriptregistry.h"
#include "engine/ui/text/dialogselection.h"
#include "keel/core/types.h"

class GameObject;
class TextListModifier;

u32 TXT_Construct(u32 key);
s32 TXT_IsNull(u32 text);
u32 DIAL_CreateCtxt(TextListModifier* modifier);
void DIAL_DestroyCtxt(u32 context);
s32 TXT_StrLenGet(u32 text);
u32 DIAL_CreateCtxtFromDialogs(TextListModifier* modifier, const u32* keys, s32 count);
s32 DIAL_TextListGet(TextListModifier* receiver, const DialogRef* dialog, u32* texts);
u64 DIAL_Construct(u32 listKey, u32 itemId);
s32 DIAL_IsNull(const DialogRef* dialog);
s32 DIAL_CategoryGet(TextListModifier* receiver, const DialogRef* dialog);
s32 DIAL_User0Get(TextListModifier* receiver, const DialogRef* dialog);
s32 DIAL_User1Get(TextListModifier* receiver, const DialogRef* dialog);
void DIAL_SetNull(DialogRef* dialog);
u32 DIAL_TxdKeyGet(const DialogRef* dialog);
u32 DIAL_ItemKeyGet(const DialogRef* dialog);
void DIAL_RandomReset(u32 context, const DialogRef* dialog);
u32 TXT_ItemKeyGet(u32 text);
u32 TXT_TxgKeyGet(u32 text);
const char16_t* TXT_cwstr(u32 text);
s32 DIAL_GetValidableList(u32 context, s32 category, DialogRef* out, s32 max);
s32 DIAL_Validate(u32 context, const DialogRef* dialog);
u64 DIAL_GetHelper(const DialogRef* dialog);
u64 DIAL_GetByRank(TextListModifier* receiver, s32 listIndex);
u64 DIAL_EntryGetByRank(TextListModifier* receiver, s32 listIndex, s32 rank, s32 subIndex);
GameObject* TXT_OwnerGet(u32 text);
GameObject* TXT_TargetGet(u32 text);
s32 TXT_PriorityGet(u32 text);
s32 TXT_FacialGet(u32 text);
s32 TXT_AnimGet(u32 text);
u32 TXT_SoundGet(u32 text);
void TXT_SetNull(u32* text);
f32 TXT_DelayGet(u32 text);
s32 TXT_SubtitleGet(u32 text);
s32 DIAL_DialogsCountGet(TextListModifier* receiver);
const char16_t* GetLocalizedText_wstr(TextListModifier* receiver, s32 listIndex, s32 rank);

// The library's records: 2 types and 35 functions, ids entry x 0x10000 + the type's number.
const ScriptFunctionRecord* TextLibraryFunctions(u32* count);
void RegisterTextLibrary();
