/*
 * Implements the text and dialog functions that scripts call, and the table that registers them. A
 * text travels as its key, a dialog as an item id and a list key packed into one 64-bit word, and
 * a selection context as a 32-bit reference. Dialog functions look items up through a
 * TextListModifier or hand the work to DialogSelection, while text functions read the loaded entry
 * of a key. Missing objects give a fixed default or a fixed message, and arrays passed by scripts
 * are bounded by their known extent before use. RegisterTextLibrary passes the finished table to
 * the script registry.
 */
#include "engine/ui/text/textlibrary.h"

#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/ui/languages.h"
#include "engine/ui/text/dialogsdk.h"
#include "engine/ui/text/textlist.h"
#include "keel/memory/ref32.h"
#include "slib/data/sounddata.h"

// An explicit specialization has to be declared before anything instantiates the template for this
// type, so it stays ahead of the function table.
template <>
struct ScriptCheckedModifier<TextListModifier> : std::true_type {};

namespace {

constexpr u32 kNullKey = 0;

DialogContext* ContextOf(u32 ref) { return static_cast<DialogContext*>(Keel::FromRef32(ref)); }

// Copies the bytes of the pair, so a DialogRef laid over the returned word reads the same two
// fields back. The item id comes first here, whereas DIAL_Construct takes the list key first.
u64 PackDialog(u32 itemId, u32 listKey) {
  DialogRef dialog{itemId, listKey};
  u64 word = 0;
  std::memcpy(&word, &dialog, sizeof word);
  return word;
}

// The fixed answers as texts of the engine allocator, so that scripts can hold their reference.
const char16_t* FixedText(const char16_t* text, char16_t*& kept) {
  // The kept pointer is returned whatever text is passed, so each message needs a pointer of its
  // own. If the allocation fails, kept stays null, the caller gets null and the next call tries
  // again.
  if (kept) return kept;
  const u32 n = TextLength(text);
  kept = static_cast<char16_t*>(mem::AllocatorAlloc((n + 1) * sizeof(char16_t), 2));
  if (kept) std::memcpy(kept, text, (n + 1) * sizeof(char16_t));
  return kept;
}
char16_t* s_InvalidText = nullptr;
char16_t* s_InvalidDialog = nullptr;
char16_t* s_NoText = nullptr;
char16_t* s_NoLocalizedText = nullptr;

// Only the item id is looked up; the list key in the dialog plays no part. An id present in two
// lists of the modifier therefore gives the item of the first list.
const DialogItem* ItemOf(TextListModifier* receiver, const DialogRef* dialog) {
  return receiver && dialog ? receiver->FindItem(dialog->itemId) : nullptr;
}

// The selectable item of the rank in a list, or null.
DialogItem* ItemOfRank(const DialogList* list, s32 rank) {
  // Rank is the item's stored number, not its position. With items of rank 0, 1 and 2 where the
  // middle one is not selectable, rank 2 finds the item at index 1 of selectable. On equal ranks
  // the first one wins.
  for (u32 i = 0; list && rank >= 0 && i < list->selectable.Count(); ++i)
    if (list->selectable[i] && static_cast<s32>(list->selectable[i]->rank) == rank) return list->selectable[i];
  return nullptr;
}

}  // namespace

u32 TXT_Construct(u32 key) { return key; }
s32 TXT_IsNull(u32 text) { return text == kNullKey ? 1 : 0; }

u32 DIAL_CreateCtxt(TextListModifier* modifier) {
  return Keel::ToRef32(DialogSelection::CreateContext(modifier, nullptr, 0));
}

void DIAL_DestroyCtxt(u32 context) { DialogSelection::DestroyContext(ContextOf(context)); }

s32 TXT_StrLenGet(u32 text) { return static_cast<s32>(TextLength(GetLocalizedText(text))); }

u32 DIAL_CreateCtxtFromDialogs(TextListModifier* modifier, const u32* keys, s32 count) {
  // The count is bounded by the keys the script's array holds.
  u32 n = count > 0 ? static_cast<u32>(count) : 0;
  // The extent is in bytes: for a count of 10 and an extent of 12 bytes, room is 3 and n becomes
  // 3. A negative count has already become 0.
  const u32 room = ScriptArgumentExtents::Of(keys, n * 4) / 4;
  if (n > room) n = room;
  return Keel::ToRef32(DialogSelection::CreateContext(modifier, keys, n));
}

s32 DIAL_TextListGet(TextListModifier* receiver, const DialogRef* dialog, u32* texts) {
  if (!dialog || !texts) return 0;
  u32 out[4];
  // The keys go to a local array of four first, because the script's array may be shorter. The
  // result is the count reported here, even when fewer keys fit into the script's array.
  const u32 n = DialogSelection::GetItemTexts(receiver, dialog->itemId, out);
  const u32 room = ScriptArgumentExtents::Of(texts, sizeof out) / 4;
  for (u32 i = 0; i < 4 && i < room; ++i) texts[i] = out[i];
  return static_cast<s32>(n);
}

u64 DIAL_Construct(u32 listKey, u32 itemId) { return PackDialog(itemId, listKey); }
// The list key alone decides. A dialog with item id 0 and a valid list key is not null, which is
// what the rank functions return when the list exists but the item does not.
s32 DIAL_IsNull(const DialogRef* dialog) { return !dialog || dialog->listKey == kNullKey ? 1 : 0; }

s32 DIAL_CategoryGet(TextListModifier* receiver, const DialogRef* dialog) {
  const DialogItem* item = ItemOf(receiver, dialog);
  return item ? item->category : -1;
}
s32 DIAL_User0Get(TextListModifier* receiver, const DialogRef* dialog) {
  const DialogItem* item = ItemOf(receiver, dialog);
  return item ? item->user0 : -1;
}
s32 DIAL_User1Get(TextListModifier* receiver, const DialogRef* dialog) {
  const DialogItem* item = ItemOf(receiver, dialog);
  return item ? item->user1 : -1;
}

void DIAL_SetNull(DialogRef* dialog) {
  // The item id is left in place, so DIAL_ItemKeyGet still answers it afterwards.
  if (dialog) dialog->listKey = kNullKey;
}
u32 DIAL_TxdKeyGet(const DialogRef* dialog) { return dialog ? dialog->listKey : kNullKey; }
u32 DIAL_ItemKeyGet(const DialogRef* dialog) { return dialog ? dialog->itemId : kNullKey; }

void DIAL_RandomReset(u32 context, const DialogRef* dialog) {
  if (dialog) DialogSelection::RandomReset(ContextOf(context), *dialog);
}

u32 TXT_ItemKeyGet(u32 text) { return text; }
u32 TXT_TxgKeyGet(u32) { return 0; }

const char16_t* TXT_cwstr(u32 text) {
  const char16_t* found = GetLocalizedText(text);
  return found ? found : FixedText(u"INVALID TEXT", s_InvalidText);
}

s32 DIAL_GetValidableList(u32 context, s32 category, DialogRef* out, s32 max) {
  if (!out || max <= 0) return 0;
  u32 n = static_cast<u32>(max);
  // Converts bytes to whole dialogs: an extent of 24 bytes at 8 bytes each leaves room for 3, so a
  // max of 10 is cut to 3.
  const u32 room = ScriptArgumentExtents::Of(out, n * sizeof(DialogRef)) / sizeof(DialogRef);
  if (n > room) n = room;
  return static_cast<s32>(DialogSelection::GetValidableList(ContextOf(context), category, out, n));
}

s32 DIAL_Validate(u32 context, const DialogRef* dialog) {
  return dialog ? static_cast<s32>(DialogSelection::Validate(ContextOf(context), *dialog)) : 0;
}

// Works on the first context rather than one named by the script. The given dialog is validated
// before the query, so the answer reflects the state after that choice; one dialog of any category
// is then returned, or the null dialog if none is available.
u64 DIAL_GetHelper(const DialogRef* dialog) {
  DialogContext* first = DialogSelection::ContextAt(0);
  if (!first || !first->owner || !dialog) return PackDialog(kNullKey, kNullKey);
  DialogSelection::Validate(first, *dialog);
  DialogRef next{kNullKey, kNullKey};
  if (!DialogSelection::GetValidableList(first, DialogSelection::kAnyCategory, &next, 1))
    return PackDialog(kNullKey, kNullKey);
  return PackDialog(next.itemId, next.listKey);
}

u64 DIAL_GetByRank(TextListModifier* receiver, s32 listIndex) {
  const DialogList* list = receiver && listIndex >= 0 ? receiver->List(static_cast<u32>(listIndex)) : nullptr;
  if (!list) return PackDialog(kNullKey, kNullKey);
  // Takes the first stored item, whatever its rank and whether or not it is selectable. An empty
  // list gives item id 0 together with the list's key.
  const DialogItem* first = list->items.Count() ? list->items[0] : nullptr;
  return PackDialog(first ? first->id : kNullKey, list->key);
}

u64 DIAL_EntryGetByRank(TextListModifier* receiver, s32 listIndex, s32 rank, s32 subIndex) {
  const DialogList* list = receiver && listIndex >= 0 ? receiver->List(static_cast<u32>(listIndex)) : nullptr;
  if (!list) return PackDialog(kNullKey, kNullKey);
  const DialogItem* item = ItemOfRank(list, rank);
  if (!item) return PackDialog(kNullKey, list->key);
  // A subIndex of -1 asks for the item itself and must be handled before the range check, which
  // rejects negative values.
  if (subIndex == -1) return PackDialog(item->id, list->key);
  if (subIndex < 0 || static_cast<u32>(subIndex) >= item->Count(DialogItem::kVariants))
    return PackDialog(kNullKey, list->key);
  const DialogItem* variant = item->Link(DialogItem::kVariants, static_cast<u32>(subIndex));
  // A variant whose link is null answers all ones, which keeps it apart from the 0 of a subIndex
  // out of range.
  return PackDialog(variant ? variant->id : 0xFFFFFFFFu, list->key);
}

// Texts carry no owner or target object.
GameObject* TXT_OwnerGet(u32) { return nullptr; }
GameObject* TXT_TargetGet(u32) { return nullptr; }

s32 TXT_PriorityGet(u32 text) {
  const TextEntry* entry = FindLoadedTextEntry(text);
  // An entry that is not loaded answers 0, as do the similar text getters below, so scripts cannot
  // tell it from a stored 0. The dialog getters use -1 instead.
  return entry ? entry->priority : 0;
}
s32 TXT_FacialGet(u32 text) {
  const TextEntry* entry = FindLoadedTextEntry(text);
  return entry ? entry->facial : 0;
}
s32 TXT_AnimGet(u32 text) {
  const TextEntry* entry = FindLoadedTextEntry(text);
  return entry ? entry->anim : 0;
}

// The column holds the reference of its loaded voice sound; the script gets that sound's key.
u32 TXT_SoundGet(u32 text) {
  const TextEntry* entry = FindLoadedTextEntry(text);
  const u32 language = ui::GetAudioLanguage();
  // The language indexes the columns next, so it is checked against their number first.
  if (!entry || language >= TextEntry::kColumns) return kNullKey;
  const u32 sound = entry->columns[language].sound;
  // The no-sound marker is not a reference and has to be ruled out before the value is turned into
  // a pointer.
  if (sound == LanguageColumn::kNoSound) return kNullKey;
  const auto* voice = static_cast<const SLib::SoundData*>(Keel::FromRef32(sound));
  return voice ? voice->key : kNullKey;
}

void TXT_SetNull(u32* text) {
  if (text) *text = kNullKey;
}

f32 TXT_DelayGet(u32 text) {
  const TextEntry* entry = FindLoadedTextEntry(text);
  return entry ? entry->delay : 0.0f;
}
s32 TXT_SubtitleGet(u32 text) {
  const TextEntry* entry = FindLoadedTextEntry(text);
  return entry ? entry->subtitle : 0;
}

s32 DIAL_DialogsCountGet(TextListModifier* receiver) { return receiver ? static_cast<s32>(receiver->ListCount()) : 0; }

// Each failing step has its own message. A list index outside the modifier gives INVALID DIALOG; a
// rank without a selectable item, or an item whose first text key is 0, gives NO TEXT FOUND; a key
// without text in the current language gives NO LOCALIZED TEXT. Only the first of the four keys is
// used.
const char16_t* GetLocalizedText_wstr(TextListModifier* receiver, s32 listIndex, s32 rank) {
  const DialogList* list = receiver && listIndex >= 0 ? receiver->List(static_cast<u32>(listIndex)) : nullptr;
  if (!list) return FixedText(u"INVALID DIALOG", s_InvalidDialog);
  const DialogItem* item = ItemOfRank(list, rank);
  u32 texts[4] = {0, 0, 0, 0};
  if (!item || !DialogSelection::GetItemTexts(receiver, item->id, texts) || !texts[0])
    return FixedText(u"NO TEXT FOUND", s_NoText);
  const char16_t* text = GetLocalizedText(texts[0]);
  return text ? text : FixedText(u"NO LOCALIZED TEXT", s_NoLocalizedText);
}

// --- Registration -----------------------------------------------------------------------------

namespace {

constexpr u32 kTxtO = TextListModifier::kType;
// Marks the functions whose first parameter is the receiving modifier. DIAL_CreateCtxt and
// DIAL_CreateCtxtFromDialogs take the modifier as an ordinary argument and go without it.
constexpr u32 kTxtT = kScriptAdapterTargetInstance;

// The registered name is the spelling of the C++ function, so renaming a function here also
// changes the name in the table.
#define TXT_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kTxtO, #native)

const ScriptFunctionRecord* TextFunctions(u32* count) {
  // The two leading records describe the structured types with their byte sizes, and the others
  // pair a number with a native function. The table is static, so its records outlive the call.
  static const ScriptFunctionRecord kRecords[] = {
      {&ScriptEvalStructured<sizeof(u32)>, nullptr, ScriptRegistry::MakeId(0x1, kTxtO), kScriptTypeStructured,
       kScriptKindType, "TYPE_text", sizeof(u32)},
      {&ScriptEvalStructured<sizeof(DialogRef)>, nullptr, ScriptRegistry::MakeId(0x2, kTxtO), kScriptTypeStructured,
       kScriptKindType, "TYPE_dialog", sizeof(DialogRef)},
      TXT_PAIR(0x65, TXT_Construct, 0),
      TXT_PAIR(0x66, TXT_IsNull, 0),
      TXT_PAIR(0x6b, DIAL_CreateCtxt, 0),
      TXT_PAIR(0x6c, DIAL_DestroyCtxt, 0),
      TXT_PAIR(0x6d, TXT_StrLenGet, 0),
      TXT_PAIR(0x6e, DIAL_CreateCtxtFromDialogs, 0),
      TXT_PAIR(0x6f, DIAL_TextListGet, kTxtT),
      TXT_PAIR(0x70, DIAL_Construct, 0),
      TXT_PAIR(0x71, DIAL_IsNull, 0),
      TXT_PAIR(0x72, DIAL_CategoryGet, kTxtT),
      TXT_PAIR(0x73, DIAL_User0Get, kTxtT),
      TXT_PAIR(0x74, DIAL_User1Get, kTxtT),
      TXT_PAIR(0x75, DIAL_SetNull, 0),
      TXT_PAIR(0x76, DIAL_TxdKeyGet, 0),
      TXT_PAIR(0x77, DIAL_ItemKeyGet, 0),
      TXT_PAIR(0x78, DIAL_RandomReset, 0),
      TXT_PAIR(0x79, TXT_ItemKeyGet, 0),
      TXT_PAIR(0x7a, TXT_TxgKeyGet, 0),
      TXT_PAIR(0x7b, TXT_cwstr, 0),
      TXT_PAIR(0x96, DIAL_GetValidableList, 0),
      TXT_PAIR(0x97, DIAL_Validate, 0),
      TXT_PAIR(0x98, DIAL_GetHelper, 0),
      TXT_PAIR(0x99, DIAL_GetByRank, kTxtT),
      TXT_PAIR(0x9a, DIAL_EntryGetByRank, kTxtT),
      TXT_PAIR(0xc8, TXT_OwnerGet, 0),
      TXT_PAIR(0xc9, TXT_TargetGet, 0),
      TXT_PAIR(0xca, TXT_PriorityGet, 0),
      TXT_PAIR(0xcb, TXT_FacialGet, 0),
      TXT_PAIR(0xcc, TXT_AnimGet, 0),
      TXT_PAIR(0xcd, TXT_SoundGet, 0),
      TXT_PAIR(0xce, TXT_SetNull, 0),
      TXT_PAIR(0xcf, TXT_DelayGet, 0),
      TXT_PAIR(0xd0, TXT_SubtitleGet, 0),
      TXT_PAIR(0xd1, DIAL_DialogsCountGet, kTxtT),
      TXT_PAIR(0xd2, GetLocalizedText_wstr, kTxtT),
  };
  return ScriptPairTable(kRecords, count);
}

#undef TXT_PAIR

}  // namespace

const ScriptFunctionRecord* TextLibraryFunctions(u32* count) { return TextFunctions(count); }

void RegisterTextLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* records = TextFunctions(&count);
  ScriptRegistry::RegisterAll(records, count);
}
