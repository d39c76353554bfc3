// The text query service ("TeXTs::DialogSDK_Interface", version 3): the languages, the walk
// over a text-list modifier's dialog items, and the texts, voice sounds and words of text
// entries by key, for callers that do not know the text-list records. Queries never fail: a
// zero key, an entry not loaded, a missing item or column answer the defaults below.
// Main thread.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"
#include "keel/core/types.h"

class TextListModifier;
struct DialogItem;
struct DialogList;
struct TextEntry;

// The text of the TextLanguage column of the loaded entry of key; null for key 0, an entry
// not loaded or a column without text.
const char16_t* GetLocalizedText(u32 key);
// The loaded text entry of key, or null.
TextEntry* FindLoadedTextEntry(u32 key);

// The state of a walk over one dialog list's selectable items (filled by BeginItems).
struct DialogIterator {
  static constexpr u32 kItself = 0xFFFFFFFFu;
  u32 current = 0;     // id of the current item or variant; 0 when none
  u32 listKey = 0;     // key of the walked list; 0 without a list
  u32 itemCount = 0;   // selectable items of the list
  s32 rank = 0;        // rank of the current item
  u32 subIndex = kItself;  // variant index inside the current item, or kItself
  DialogList* list = nullptr;
  DialogItem* item = nullptr;
  DialogItem* sub = nullptr;  // the current variant, the item itself, or null
  TextListModifier* modifier = nullptr;
};

namespace TeXTs {

class DialogSDK_Implementation : public com::Interface {
 public:
  COM_CLASS_BASICS(3)

  virtual void SetAudioLanguage(u32 code);                                              // 3
  virtual u32 GetAudioLanguage();                                                       // 4
  virtual void SetTextLanguage(u32 code);                                               // 5
  virtual u32 GetTextLanguage();                                                        // 6
  virtual void SetLanguage(u32 code);                                                   // 7
  // The walk starts at rank 0 of the modifier's list at the index; false without a list or item.
  virtual bool BeginItems(TextListModifier* modifier, u32 listIndex, DialogIterator* it);  // 8
  virtual u32 GetListCount(TextListModifier* modifier);                                 // 9
  // The next rank; false at the last of the list's items.
  virtual bool NextItem(DialogIterator* it);                                            // 10
  // The rank and variant index set, then fetched: false (current kept) when no selectable
  // item carries the rank.
  virtual bool SeekItem(DialogIterator* it, s32 rank, u32 subIndex);                    // 11
  virtual bool SeekRank(DialogIterator* it, s32 rank);                                  // 12
  // The non-zero text keys the text selection gives for the current id's item (those of one
  // picked variant for an item whose texts come from its variants) into out, emptied first;
  // their count.
  virtual u32 GetItemTexts(DialogIterator* it, Array<u32>* out);                        // 13
  virtual s32 GetItemCategory(DialogIterator* it);                                      // 14, -1
  virtual s32 GetItemUser0(DialogIterator* it);                                         // 15, -1
  virtual s32 GetItemUser1(DialogIterator* it);                                         // 16, -1
  virtual f32 GetTextDelay(u32 key);                                                    // 17, 0
  // Characters of the TextLanguage text without the terminator; 0.
  virtual u32 GetTextLength(u32 key);                                                   // 18
  // The TextLanguage text (null when the column has none); "NotLoaded" for key 0 or an
  // entry not loaded.
  virtual const char16_t* GetText(u32 key);                                             // 19
  // The second string of the first pair when its first string is "QEX_Output"; else null.
  virtual const char16_t* GetOutputName(u32 key);                                       // 20
  virtual void* GetTextOwner(u32 key);                                                  // 21
  virtual void* GetTextTarget(u32 key);                                                 // 22
  // The AudioLanguage column's voice sound (32-bit reference); 0 when none.
  virtual u32 GetTextSound(u32 key);                                                    // 23
  virtual s32 GetTextSubtitle(u32 key);                                                 // 24, -1
  virtual s32 GetTextWordC(u32 key);                                                    // 25, -1

 private:
  bool Fetch(DialogIterator* it);
  DialogItem* CurrentItem(DialogIterator* it);
};

}  // namespace TeXTs
