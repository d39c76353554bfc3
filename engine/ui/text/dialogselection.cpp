/*
 * Decides which dialog items a context may offer, records the one chosen and picks the text keys
 * to show for it. Candidates filters items through IsAvailable; Validate then writes what the next
 * Candidates call reads: the parent's state word, the item's cooldown, the context's enabled map
 * and its current item. Cooldowns and state words sit in TextListModule by item id, so contexts
 * share them, while the enabled map and the current item belong to one context. GetItemTexts
 * advances the same state word when it picks a variant, so asking twice can give different texts.
 */
#include "engine/ui/text/dialogselection.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/ui/text/textlist.h"

namespace DialogSelection {

namespace {

DialogContext** s_Contexts = nullptr;
u32 s_ContextCount = 0;
u32 s_ContextCapacity = 0;

constexpr u32 kMaxPick = 64;  // candidates a random pick chooses among

u32 RandomBelow(u32 n) { return n ? mth::QuickRandom::Draw() % n : 0; }

TextListModule::DialogState* StateOf(u32 id) { return TextListModule::State(id, false); }
// An item without state gives -1, which differs from 0: with children in order, -1 leads to index
// 0 and 0 leads to index 1.
s32 StateWord(u32 id) {
  const TextListModule::DialogState* state = StateOf(id);
  return state ? state->state : -1;
}
void SetStateWord(u32 id, s32 word) {
  if (TextListModule::DialogState* state = TextListModule::State(id, true)) state->state = word;
}
// A mask of used children or variants: none and -1 give 0.
u32 MaskOf(s32 word) { return word == -1 ? 0u : static_cast<u32>(word); }
// True when exactly the low count bits are set: for 3 entries, mask 7 gives 8 == 1 << 3. The sum
// is 64 bits wide so that mask 0xFFFFFFFF with 32 entries gives 2^32 and does not wrap to 0.
bool AllUsed(u32 mask, u32 count) { return static_cast<u64>(mask) + 1 == (u64{1} << (count < 63 ? count : 63)); }
bool Bit(u32 mask, u32 i) { return i < 32 && ((mask >> i) & 1u); }
u32 BitOf(u32 i) { return i < 32 ? 1u << i : 0u; }

// CreateContext leaves lists null when it sets allLists, so that flag has to be tested before the
// loop.
bool CoversKey(const DialogContext* context, u32 key) {
  if (context->allLists) return true;
  for (u32 i = 0; i < context->listCount; ++i)
    if (context->lists[i] && context->lists[i]->key == key) return true;
  return false;
}
bool CoversItem(const DialogContext* context, u32 id) {
  if (context->allLists) return true;
  for (u32 i = 0; i < context->listCount; ++i) {
    const DialogList* list = context->lists[i];
    for (u32 k = 0; list && k < list->items.Count(); ++k)
      if (list->items[k] && list->items[k]->id == id) return true;
  }
  return false;
}
bool CategoryMatches(const DialogItem* item, s32 category) {
  return category == kAnyCategory || static_cast<s32>(item->category) == category;
}

// One of the candidates at random into out; 0 without any.
u32 PickOne(const u32* candidates, u32 count, u32* out, u32 max) {
  if (!count || !max) return 0;
  out[0] = candidates[RandomBelow(count)];
  return 1;
}

// The first rule that matches wins, in the order random, other than last, each once, in order;
// these give at most one id and ignore the category. Without a rule, the available children of the
// category go out in link order, up to max.
u32 ChildSelection(const DialogContext* context, const DialogItem* parent, s32 category, u32* out, u32 max) {
  const u32 n = parent->Count(DialogItem::kChildren);
  const s32 s = StateWord(parent->id);
  const u32 flags = parent->flags;
  u32 candidates[kMaxPick];
  u32 count = 0;
  auto offer = [&](u32 i) {
    const DialogItem* child = parent->Link(DialogItem::kChildren, i);
    if (child && count < kMaxPick && IsAvailable(context, child, true)) candidates[count++] = child->id;
  };
  if (flags & kRandomChild) {
    for (u32 i = 0; i < n; ++i) offer(i);
    return PickOne(candidates, count, out, max);
  }
  if (flags & kOtherThanLast) {
    // The word holds the last child's bit: after child 2 it is 4, so index 2 is left out. The -1
    // of a parent without state equals no bit.
    for (u32 i = 0; i < n; ++i)
      if (static_cast<s32>(BitOf(i)) != s) offer(i);
    return PickOne(candidates, count, out, max);
  }
  if (flags & (kEachThenAll | kEachThenNone)) {
    const u32 mask = MaskOf(s);
    const bool all = AllUsed(mask, n);
    if (all && !(flags & kEachThenAll)) return 0;  // each child once, then none
    for (u32 i = 0; i < n; ++i)
      if (all || !Bit(mask, i)) offer(i);
    return PickOne(candidates, count, out, max);
  }
  if (flags & kSequential) {
    if (!n || !max) return 0;
    // With 3 children the words -1, 0, 1, 2 lead to indices 0, 1, 2, 0. An unavailable child is
    // not skipped; the result is then empty.
    const DialogItem* child = parent->Link(DialogItem::kChildren, static_cast<u32>(s + 1) % n);
    if (!child || !IsAvailable(context, child, true)) return 0;
    out[0] = child->id;
    return 1;
  }
  u32 made = 0;
  for (u32 i = 0; i < n && made < max; ++i) {
    const DialogItem* child = parent->Link(DialogItem::kChildren, i);
    if (child && CategoryMatches(child, category) && IsAvailable(context, child, true)) out[made++] = child->id;
  }
  return made;
}

}  // namespace

DialogItem* FindItem(const TextListModifier* owner, u32 id) {
  return owner ? owner->FindItem(id) : TextListModule::FindGlobalItem(id);
}

DialogContext* CreateContext(TextListModifier* owner, const u32* keys, u32 count) {
  // Slot 0 is returned whatever its owner, so the ownerless context has to be made before any
  // owned one.
  if (!owner && s_ContextCount) return s_Contexts[0];
  if (s_ContextCount == s_ContextCapacity) {
    const u32 capacity = s_ContextCapacity + kContextGrowth;
    auto* grown = static_cast<DialogContext**>(mem::AllocatorAlloc(capacity * sizeof(DialogContext*), 8));
    if (!grown) return nullptr;
    std::memset(static_cast<void*>(grown), 0, capacity * sizeof(DialogContext*));
    if (s_ContextCount) std::memcpy(static_cast<void*>(grown), s_Contexts, s_ContextCount * sizeof(DialogContext*));
    mem::AllocatorFree(s_Contexts);
    s_Contexts = grown;
    s_ContextCapacity = capacity;
  }
  auto* context = new (std::nothrow) DialogContext;
  if (!context) return nullptr;
  context->enabled.Init(sizeof(s32), DialogContext::kEnabledGrowth, false);
  context->owner = owner;
  if (owner && keys) {
    if (count) context->lists = static_cast<DialogList**>(mem::AllocatorAlloc(count * sizeof(DialogList*), 8));
    // The break lets a key add at most one list, so listCount cannot pass the count slots
    // allocated. If that allocation failed, the context covers no list.
    for (u32 k = 0; context->lists && k < count; ++k)
      for (u32 i = 0; i < owner->ListCount(); ++i)
        if (DialogList* list = owner->List(i); list && list->key == keys[k]) {
          context->lists[context->listCount++] = list;
          break;
        }
  } else if (owner) {
    context->allLists = 1;
    context->listCount = owner->ListCount();
  }
  s_Contexts[s_ContextCount++] = context;
  return context;
}

namespace {
void FreeContext(DialogContext* context) {
  if (!context->allLists) mem::AllocatorFree(context->lists);
  context->enabled.Free();
  delete context;
}
void RemoveAt(u32 index) {
  FreeContext(s_Contexts[index]);
  s_Contexts[index] = s_Contexts[--s_ContextCount];  // the last context takes its slot
  s_Contexts[s_ContextCount] = nullptr;
}
}  // namespace

void DestroyContext(DialogContext* context) {
  if (!context || !context->owner) return;
  for (u32 i = 0; i < s_ContextCount; ++i)
    if (s_Contexts[i] == context) return RemoveAt(i);
}

void DestroyOwnedContexts(const TextListModifier* owner) {
  // Runs from the end because RemoveAt moves the last context into slot i: that one was already
  // tested, while a forward loop would step over it.
  for (u32 i = s_ContextCount; i-- > 0;)
    if (s_Contexts[i]->owner == owner) RemoveAt(i);
}

void DestroyAllContexts() {
  // Ownerless contexts go too, unlike in DestroyContext. The capacity is zeroed with the pointer
  // so that the next CreateContext allocates a new array.
  for (u32 i = 0; i < s_ContextCount; ++i) FreeContext(s_Contexts[i]);
  mem::AllocatorFree(s_Contexts);
  s_Contexts = nullptr;
  s_ContextCount = s_ContextCapacity = 0;
}

u32 ContextCount() { return s_ContextCount; }
DialogContext* ContextAt(u32 index) { return index < s_ContextCount ? s_Contexts[index] : nullptr; }

// With deep set, an item with children also needs one that its rule lets through now. Children are
// tested with deep false, so the descent ends after one level; a null child link counts as
// unavailable.
bool IsAvailable(const DialogContext* context, const DialogItem* item, bool deep) {
  if (!context || !item) return false;
  const TextListModule::DialogState* state = StateOf(item->id);
  // Taking the absolute value lets the -1 of a validated one-shot item block it like a running
  // cooldown; the tolerance absorbs float remainders.
  if (state && std::fabs(state->cooldown) > 0.001f) return false;
  const void* entry = context->enabled.Get(item->id, nullptr);
  s32 enabled = (item->flags & kEnabledByDefault) ? 1 : 0;
  // An entry in the context's map overrides the item's default flag in both directions.
  if (entry) std::memcpy(&enabled, entry, sizeof enabled);
  if (!enabled) return false;
  const u32 n = item->Count(DialogItem::kChildren);
  if (!n || !deep) return true;
  const s32 s = state ? state->state : -1;
  auto child = [&](u32 i) { return IsAvailable(context, item->Link(DialogItem::kChildren, i), false); };
  if (item->flags & kRandomChild) {
    for (u32 i = 0; i < n; ++i)
      if (child(i)) return true;
    return false;
  }
  if (item->flags & kOtherThanLast) {
    for (u32 i = 0; i < n; ++i)
      if (static_cast<s32>(BitOf(i)) != s && child(i)) return true;
    return false;
  }
  if (item->flags & (kEachThenAll | kEachThenNone)) {
    for (u32 i = 0; i < n; ++i)
      if (child(i) && (s == -1 || !Bit(static_cast<u32>(s), i))) return true;
    return false;
  }
  if (item->flags & kSequential) return child(static_cast<u32>(s + 1) % n);
  for (u32 i = 0; i < n; ++i)
    if (child(i)) return true;
  return false;
}

u32 Candidates(DialogContext* context, s32 category, u32* out, u32 max) {
  if (!context || !out) return 0;
  if (context->current) {
    // While an item is current only its children can come out; if its id is not found, the answer
    // is empty, without falling back to the lists.
    const DialogItem* parent = FindItem(context->owner, context->current);
    return parent ? ChildSelection(context, parent, category, out, max) : 0;
  }
  u32 made = 0;
  for (u32 g = 0; g < TextListModule::GlobalItemCount() && made < max; ++g) {
    const DialogItem* item = TextListModule::GlobalItemAt(g);
    if (item && CoversItem(context, item->id) && CategoryMatches(item, category) && IsAvailable(context, item, true))
      out[made++] = item->id;
  }
  if (!context->owner) return made;
  for (u32 l = 0; l < context->owner->ListCount() && made < max; ++l) {
    const DialogList* list = context->owner->List(l);
    if (!list || !CoversKey(context, list->key)) continue;
    for (u32 k = 0; k < list->selectable.Count() && made < max; ++k) {
      const DialogItem* item = list->selectable[k];
      if (item && CategoryMatches(item, category) && IsAvailable(context, item, true)) out[made++] = item->id;
    }
  }
  return made;
}

u32 GetValidableList(DialogContext* context, s32 category, DialogRef* out, u32 max) {
  if (!out || !max) return 0;
  u32 ids[kMaxPick];
  const u32 n = Candidates(context, category, ids, max < kMaxPick ? max : kMaxPick);
  for (u32 i = 0; i < n; ++i) out[i] = {ids[i], context->owner ? context->owner->ListKeyOf(ids[i]) : 0u};
  return n;
}

// Refuses a list the context does not cover, an unknown item and one flagged kNotSelectable.
// Cooldown and enabled state are not consulted; that filter lies in Candidates.
u32 Validate(DialogContext* context, DialogRef dialog) {
  if (!context) return 0;
  if (!context->allLists && !CoversKey(context, dialog.listKey)) return 0;
  DialogItem* item = FindItem(context->owner, dialog.itemId);
  if (!item || (item->flags & kNotSelectable)) return 0;
  DialogItem* parent = context->current ? FindItem(context->owner, context->current) : nullptr;
  if (parent) {
    // Stays 0 when the item is not a child of the current one or the parent's rule needs no
    // memory, and that 0 still overwrites the parent's word.
    u32 mask = 0;
    const u32 n = parent->Count(DialogItem::kChildren);
    for (u32 i = 0; i < n; ++i) {
      if (parent->Link(DialogItem::kChildren, i) != item) continue;
      if (parent->flags & kOtherThanLast) {
        mask = BitOf(i);
      } else if (parent->flags & (kEachThenAll | kEachThenNone)) {
        // With 2 children, child 0 stores 1 and then child 1 stores 3; the next choice finds 3
        // complete and stores only its own bit.
        u32 used = MaskOf(StateWord(parent->id));
        if (AllUsed(used, n)) used = 0;
        mask = BitOf(i) | used;
      } else if (parent->flags & kSequential) {
        // This rule keeps the index itself, not a bit, because ChildSelection adds 1 to it.
        mask = i;
      }
      break;
    }
    SetStateWord(parent->id, static_cast<s32>(mask));
  }
  // The -1 takes a one-shot item out of IsAvailable. The 0 clears the item's own selection memory,
  // so its children or variants start without used bits.
  if (TextListModule::DialogState* state = TextListModule::State(item->id, true))
    *state = {(item->flags & kOneShot) ? -1.0f : item->cooldown, 0};
  for (u32 kind : {DialogItem::kEnables, DialogItem::kDisables}) {
    const s32 on = kind == DialogItem::kEnables ? 1 : 0;
    for (u32 i = 0; i < item->Count(static_cast<DialogItem::Links>(kind)); ++i)
      if (const DialogItem* other = item->Link(static_cast<DialogItem::Links>(kind), i))
        context->enabled.Insert(other->id, &on);
  }
  // A parent with kParentStays remains current whatever was chosen. Otherwise the item takes over
  // if it has children, and 0 sends the next Candidates call back to the top-level items.
  if (!context->current || !parent || !(parent->flags & kParentStays))
    context->current = item->Count(DialogItem::kChildren) ? item->id : 0;
  return 1;
}

// Writes only the state word, so a running cooldown or a spent one-shot item is not revived.
void RandomReset(DialogContext* context, DialogRef dialog) {
  if (!context || !CoversKey(context, dialog.listKey)) return;
  if (FindItem(context->owner, dialog.itemId)) SetStateWord(dialog.itemId, 0);
}

u32 GetItemTexts(TextListModifier* modifier, u32 id, u32 (&out)[4]) {
  for (u32& key : out) key = 0;
  const DialogItem* item = FindItem(modifier, id);
  if (!item) return 0;
  if (!(item->flags & kTextsFromVariant)) {
    u32 n = 0;
    // Counting ends at the first zero key, but later keys are still copied: 5, 0, 7, 0 all reach
    // out and 1 is returned.
    while (n < DialogItem::kTextCount && item->textKeys[n]) {
      out[n] = item->textKeys[n];
      ++n;
    }
    for (u32 i = n; i < DialogItem::kTextCount; ++i) out[i] = item->textKeys[i];
    return n;
  }
  const u32 n = item->Count(DialogItem::kVariants);
  if (!n) return 0;
  const s32 word = StateWord(id);
  u32 candidates[kMaxPick];
  u32 count = 0;
  s32 picked = -1;
  u32 mask = 0;
  if (item->flags & kVariantRandom) {
    picked = static_cast<s32>(RandomBelow(n));
  } else if (item->flags & kVariantOtherThanLast) {
    for (u32 i = 0; i < n && count < kMaxPick; ++i)
      if (static_cast<s32>(BitOf(i)) != word) candidates[count++] = i;
    if (count) picked = static_cast<s32>(candidates[RandomBelow(count)]);  // a single variant: none the second time
  } else if (item->flags & kVariantEachOnce) {
    mask = MaskOf(word);
    // Matters for a single variant: its stored bit is already complete for n = 1, and without the
    // reset it could not be picked again.
    if (AllUsed(mask, n)) mask = 0;
    for (u32 i = 0; i < n && count < kMaxPick; ++i)
      if (!Bit(mask, i)) candidates[count++] = i;
    if (count) picked = static_cast<s32>(candidates[RandomBelow(count)]);
  } else if (item->flags & kSequential) {
    picked = static_cast<s32>(static_cast<u32>(word + 1) % n);
  }
  // The 1 means that the item has variants, not that keys were found: without a pick, out stays
  // zero and the state word is untouched.
  if (picked < 0) return 1;
  const u32 i = static_cast<u32>(picked);
  if (const DialogItem* variant = item->Link(DialogItem::kVariants, i))
    for (u32 k = 0; k < DialogItem::kTextCount; ++k) out[k] = variant->textKeys[k];
  s32 state = 0;
  if (item->flags & kVariantOtherThanLast) {
    state = static_cast<s32>(BitOf(i));
  } else if (item->flags & kVariantEachOnce) {
    // Completing a cycle stores the last pick alone. With 2 variants, picking 0 stores 1; picking
    // 1 makes 3, which is complete, so 2 is stored and the third pick is variant 0, not 1 again.
    const u32 left = mask | BitOf(i);
    state = static_cast<s32>(AllUsed(left, n) ? BitOf(i) : left);
  } else if (item->flags & kSequential) {
    state = picked;
  }
  SetStateWord(id, state);
  return 1;
}

}  // namespace DialogSelection
