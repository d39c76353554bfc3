/*
 * Answers queries about dialog items and localized texts by walking a dialog list with a
 * caller-owned iterator and by looking up text entries by key. BeginItems resets and binds the
 * iterator, the seek and next calls move its rank, and Fetch turns that position into a current
 * id. The item getters then resolve that id through the modifier, so an iterator has to be begun
 * before they yield anything. Text getters need no iterator: they go through FindLoadedTextEntry
 * and return a fallback value when it finds nothing. Text and audio languages are held by the ui
 * functions, so a change there affects later lookups.
 */
#include "engine/ui/text/dialogsdk.h"

#include "engine/base/loa/interface.h"
#include "engine/ui/languages.h"
#include "engine/ui/text/dialogselection.h"
#include "engine/ui/text/textlist.h"

COM_CLASS_RECORD(TeXTs::DialogSDK_Implementation, "TeXTs::DialogSDK_Implementation");

namespace {
constexpr char16_t kNotLoaded[] = u"NotLoaded";
constexpr char16_t kOutputPair[] = u"QEX_Output";
}  // namespace

TextEntry* FindLoadedTextEntry(u32 key) {
  loa::Interface* loading = loa::GetInterface();
  if (!key || !loading) return nullptr;
  // Loaded under the key, and made by the text-entry loader: a key of another kind is not read.
  TextEntry* entry = TextListModule::FindEntry(key);
  return entry && loading->ObjectOf(key) == entry ? entry : nullptr;
}

// Returns null for an entry that isn't loaded, whereas DialogSDK_Implementation::GetText returns a
// visible placeholder string for the same case.
const char16_t* GetLocalizedText(u32 key) {
  const TextEntry* entry = FindLoadedTextEntry(key);
  return entry ? entry->Text(ui::GetTextLanguage()) : nullptr;
}

namespace TeXTs {

void DialogSDK_Implementation::SetAudioLanguage(u32 code) { ui::SetAudioLanguage(code); }
u32 DialogSDK_Implementation::GetAudioLanguage() { return ui::GetAudioLanguage(); }
void DialogSDK_Implementation::SetTextLanguage(u32 code) { ui::SetTextLanguage(code); }
u32 DialogSDK_Implementation::GetTextLanguage() { return ui::GetTextLanguage(); }
void DialogSDK_Implementation::SetLanguage(u32 code) { ui::SetLanguage(code); }

bool DialogSDK_Implementation::BeginItems(TextListModifier* modifier, u32 listIndex, DialogIterator* it) {
  if (!it) return false;
  *it = DialogIterator{};
  it->modifier = modifier;
  it->list = modifier ? modifier->List(listIndex) : nullptr;
  it->itemCount = it->list ? it->list->selectable.Count() : 0;
  if (!it->list) return false;
  it->listKey = it->list->key;
  return Fetch(it);
}

u32 DialogSDK_Implementation::GetListCount(TextListModifier* modifier) { return modifier ? modifier->ListCount() : 0; }

// Resolves rank and subIndex to an item and its id. When no item carries the rank it returns false
// without touching item, sub or current, so these still describe the previous position.
bool DialogSDK_Implementation::Fetch(DialogIterator* it) {
  if (it->itemCount == 0 || !it->list) {
    it->current = 0;
    return false;
  }
  DialogItem* found = nullptr;
  // The rank is matched against each item's own rank field, not used as an array index, so array
  // order doesn't matter; if two items share a rank, the first one wins.
  for (u32 i = 0; i < it->list->selectable.Count() && !found; ++i)
    if (it->list->selectable[i]->rank == static_cast<u32>(it->rank)) found = it->list->selectable[i];
  if (!found) return false;
  it->item = found;
  it->sub = nullptr;
  // A subIndex past the variants falls back to the item itself: with 2 variants, 0 and 1 pick a
  // variant, while 2 picks the item. An empty variant link gives id 0 yet still returns true, and
  // CurrentItem then yields null.
  if (it->subIndex != DialogIterator::kItself && it->subIndex < found->Count(DialogItem::kVariants)) {
    it->sub = found->Link(DialogItem::kVariants, it->subIndex);
    it->current = it->sub ? it->sub->id : 0;
  } else {
    it->sub = found;
    it->current = found->id;
  }
  return true;
}

bool DialogSDK_Implementation::NextItem(DialogIterator* it) {
  if (!it || !it->list) return false;
  const u32 n = it->list->items.Count();
  // The unsigned cast lets rank -1 step to 0, since it wraps to the largest u32 and adding 1 gives
  // 0. With n = 3, rank 2 is the last and stops here, leaving the iterator unchanged.
  if (n == 0 || static_cast<u32>(it->rank) + 1 == n) return false;
  // subIndex is kept across the step: after SeekItem(it, 3, 1), this fetches variant 1 of rank 4,
  // or that item itself if it has no such variant.
  ++it->rank;
  return Fetch(it);
}

bool DialogSDK_Implementation::SeekItem(DialogIterator* it, s32 rank, u32 subIndex) {
  if (!it) return false;
  it->rank = rank;
  it->subIndex = subIndex;
  return Fetch(it);
}

bool DialogSDK_Implementation::SeekRank(DialogIterator* it, s32 rank) {
  return SeekItem(it, rank, DialogIterator::kItself);
}

// Looks the id up again through the modifier instead of returning the stored item pointer, so the
// result is the variant when one was selected.
DialogItem* DialogSDK_Implementation::CurrentItem(DialogIterator* it) {
  return it && it->modifier && it->current ? it->modifier->FindItem(it->current) : nullptr;
}

u32 DialogSDK_Implementation::GetItemTexts(DialogIterator* it, Array<u32>* out) {
  if (!out) return 0;
  out->Clear();
  if (!CurrentItem(it)) return 0;
  // The dialogs' text selection: an item whose texts come from its variants gives those of
  // the variant its rules pick now (and remembers the pick).
  u32 texts[DialogItem::kTextCount];
  DialogSelection::GetItemTexts(it->modifier, it->current, texts);
  for (u32 key : texts)
    if (key) out->Append(key);
  return out->Count();
}

s32 DialogSDK_Implementation::GetItemCategory(DialogIterator* it) {
  const DialogItem* item = CurrentItem(it);
  return item ? item->category : -1;
}

s32 DialogSDK_Implementation::GetItemUser0(DialogIterator* it) {
  const DialogItem* item = CurrentItem(it);
  return item ? item->user0 : -1;
}

s32 DialogSDK_Implementation::GetItemUser1(DialogIterator* it) {
  const DialogItem* item = CurrentItem(it);
  return item ? item->user1 : -1;
}

f32 DialogSDK_Implementation::GetTextDelay(u32 key) {
  const TextEntry* entry = FindLoadedTextEntry(key);
  return entry ? entry->delay : 0.0f;
}

u32 DialogSDK_Implementation::GetTextLength(u32 key) { return TextLength(GetLocalizedText(key)); }

const char16_t* DialogSDK_Implementation::GetText(u32 key) {
  const TextEntry* entry = FindLoadedTextEntry(key);
  return entry ? entry->Text(ui::GetTextLanguage()) : kNotLoaded;
}

const char16_t* DialogSDK_Implementation::GetOutputName(u32 key) {
  const TextEntry* entry = FindLoadedTextEntry(key);
  // Only the first pair is examined; an output name stored in a later pair is not found.
  if (!entry || entry->pairs.Count() == 0) return nullptr;
  const TextEntry::Pair& pair = entry->pairs[0];
  return pair.first && SameText(pair.first, kOutputPair) ? pair.second : nullptr;
}

void* DialogSDK_Implementation::GetTextOwner(u32 key) {
  loa::Interface* loading = loa::GetInterface();
  return FindLoadedTextEntry(key) && loading ? loading->ObjectOf(0) : nullptr;
}

void* DialogSDK_Implementation::GetTextTarget(u32 key) { return GetTextOwner(key); }

u32 DialogSDK_Implementation::GetTextSound(u32 key) {
  const TextEntry* entry = FindLoadedTextEntry(key);
  const u32 language = ui::GetAudioLanguage();
  // The audio language code directly indexes the columns, so this bound must hold before the read
  // below.
  if (!entry || language >= TextEntry::kColumns) return 0;
  const u32 sound = entry->columns[language].sound;
  // Maps the stored no-sound marker to 0, giving callers one value for an unloaded entry, an
  // out-of-range language and a silent column.
  return sound == LanguageColumn::kNoSound ? 0 : sound;
}

s32 DialogSDK_Implementation::GetTextSubtitle(u32 key) {
  const TextEntry* entry = FindLoadedTextEntry(key);
  return entry ? entry->subtitle : -1;
}

s32 DialogSDK_Implementation::GetTextWordC(u32 key) {
  const TextEntry* entry = FindLoadedTextEntry(key);
  return entry ? entry->wordC : -1;
}

}  // namespace TeXTs
