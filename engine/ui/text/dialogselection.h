// Dialog selection over a text-list modifier's lists: dialog contexts (which items are enabled,
// the current item whose children are offered next, the lists covered), the availability of an
// item (cooldown, enabled, its children by the parent's rules), the candidates offered now, the
// validation of the one chosen, and the texts of an item picked among its variants. Item rules
// by flag: 0x2 one-shot, 0x4 enabled by default, 0x10 children (or variants) in order and
// wrapping, 0x20 any child at random, 0x40 a child other than the last one, 0x80 each child
// once then all again, 0x400 each child once then none, 0x800 the parent stays current,
// 0x1000 texts from a variant (0x8000 at random, 0x10000 other than the last, 0x20000 each
// once). Random picks draw from the engine's shared random word (mth::QuickRandom).
// Dialog states (cooldown, selection memory) are the text-list type's, keyed by item id.
// Main thread.
#pragma once

#include "engine/base/containers/dynarray.h"
#include "keel/core/types.h"

class TextListModifier;
struct DialogItem;
struct DialogList;

// The script value TYPE_dialog: an item of a list; null when the list key is the null key.
struct DialogRef {
  u32 itemId;
  u32 listKey;
};
static_assert(sizeof(DialogRef) == 8, "a dialog value is 8 bytes");

struct DialogContext {
  static constexpr u32 kEnabledGrowth = 10;
  KeyedArray enabled;                 // item id -> s32, 1 enabled, 0 disabled
  u32 current = 0;                    // the current item's id, 0 when none
  TextListModifier* owner = nullptr;  // null for the default context
  DialogList** lists = nullptr;
  u32 listCount = 0;
  u32 allLists = 0;  // 1: lists is the owner's own array (not freed)
};

namespace DialogSelection {

static constexpr s32 kAnyCategory = -1;
static constexpr u32 kContextGrowth = 4;

// Flags.
static constexpr u32 kOneShot = 0x2;
static constexpr u32 kEnabledByDefault = 0x4;
static constexpr u32 kSequential = 0x10;
static constexpr u32 kRandomChild = 0x20;
static constexpr u32 kOtherThanLast = 0x40;
static constexpr u32 kEachThenAll = 0x80;
static constexpr u32 kEachThenNone = 0x400;
static constexpr u32 kParentStays = 0x800;
static constexpr u32 kTextsFromVariant = 0x1000;
static constexpr u32 kNotSelectable = 0x2000;
static constexpr u32 kVariantRandom = 0x8000;
static constexpr u32 kVariantOtherThanLast = 0x10000;
static constexpr u32 kVariantEachOnce = 0x20000;

// With a null owner and contexts already made: the first context. Otherwise a new context
// appended to the context list: over the owner's lists of the keys (in key order, keys without
// a list skipped), or over all its lists when keys is null.
DialogContext* CreateContext(TextListModifier* owner, const u32* keys, u32 count);
// A context without owner, or one not in the list, is left alone.
void DestroyContext(DialogContext* context);
// The contexts of an owner (its destruction), or all of them (reinit, shutdown).
void DestroyOwnedContexts(const TextListModifier* owner);
void DestroyAllContexts();
u32 ContextCount();
DialogContext* ContextAt(u32 index);

bool IsAvailable(const DialogContext* context, const DialogItem* item, bool deep);
// The ids available now (the current item's children when there is one), at most max.
u32 Candidates(DialogContext* context, s32 category, u32* out, u32 max);
u32 GetValidableList(DialogContext* context, s32 category, DialogRef* out, u32 max);
// 1 when done, 0 when refused.
u32 Validate(DialogContext* context, DialogRef dialog);
void RandomReset(DialogContext* context, DialogRef dialog);
// The four text keys of the item, or of the variant its rules pick; see the file head.
u32 GetItemTexts(TextListModifier* modifier, u32 id, u32 (&out)[4]);

// The item of an id for a context's owner (the global items for the default context).
DialogItem* FindItem(const TextListModifier* owner, u32 id);

}  // namespace DialogSelection
