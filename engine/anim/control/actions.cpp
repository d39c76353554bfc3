/*
 * Loads actions and action kits from data files, counts their uses, finds the transition between
 * two actions and merges one kit into another. A kit loader requests its actions by key, and the
 * loading service writes each one into the kit's slot; an action's items request their clips the
 * same way. A filled slot stands for one use, so code that copies a slot takes a use for the copy
 * and releases the action it replaces. A merge records the slots it wrote, then walks the tree so
 * that nodes playing those actions start them again.
 */
#include "engine/anim/control/actions.h"

#include <new>

#include "engine/anim/clipresource.h"
#include "engine/anim/signals.h"
#include "engine/anim/tree/animtree.h"
#include "engine/base/containers/bitarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/world/worldfilecursor.h"

namespace {

constexpr char kActionWhat[] = "action";
constexpr char kKitWhat[] = "action kit";
// Bytes of a stored transition: target, via, blend frames, flags.
constexpr u32 kTransitionBytes = 6;
// The action tag of files before the untagged versions.
constexpr u8 kActionTag0 = 0xC0;
constexpr u8 kActionTag1 = 0xDE;

// Offset in the stream where the payload stops, counted from the header's position; it is the
// limit handed to the cursors and stored trees.
u32 PayloadEnd(const DataFileHeader& header) { return header.Position() + DataFileHeader::kSize + header.PayloadSize(); }

}  // namespace

bool ActionItem::Load(worldfile::Cursor& in, u32 version, u32 end) {
  const u32 clipKey = in.U32();
  const u32 count = in.U16();
  if (!in.Ok()) return false;
  if (clipKey)
    if (loa::Interface* service = loa::GetInterface()) service->Request(clipKey, &clip, &LoadTrlResource, 0, 1);
  // Version 0 records carry two more bytes: ten transitions need 80 bytes there and 60 later.
  // Testing the fit before the allocation keeps a damaged count from reserving memory the file
  // cannot fill.
  const u32 recordBytes = kTransitionBytes + (version == 0 ? 2 : 0);
  if (!in.Fits(count, recordBytes)) return false;
  if (count) {
    transitions = new (std::nothrow) ActionTransition[count];
    if (!transitions) return false;
    transitionCount = static_cast<u16>(count);
  }
  for (u32 t = 0; t < count; ++t) {
    ActionTransition& record = transitions[t];
    record.target = in.U16();
    record.via = in.U16();
    record.blendFrames = in.U8();
    record.flags = in.U8();
    if (version == 0) in.Skip(2);
    // With the mask 0x6 a stored 0x27 becomes 0x21; the other bits survive.
    if (version <= ActionTransition::kLastVersionWithStaleFlags)
      record.flags = static_cast<u8>(record.flags & ~ActionTransition::kStaleFlags);
  }
  customBits = in.U16();
  // Before version 4 the index is 0, the first segment, not kWholeClip; GetSegment still falls
  // back to the whole clip when there is no segment block.
  segmentIndex = version >= 4 ? in.U8() : 0;
  repeatCount = in.U8();
  blendFrames = in.U8();
  if (version == 0) {
    // Hundredths in one byte, stored ahead of the spare byte: 150 gives 1.5. Later versions store
    // a float after it.
    frequency = static_cast<f32>(in.U8()) * 0.01f;
    spareByte = in.U8();
  } else {
    spareByte = in.U8();
    frequency = in.F32();
  }
  // The presence byte exists only from kFirstVersionWithTrees, so the order of the tests decides
  // whether it is consumed. A tree that fails to load stays in the item for Clear.
  if (version >= Action::kFirstVersionWithTrees && in.U8() && in.Ok()) {
    tree = new (std::nothrow) AnimTree;
    if (!tree || !tree->Load(in.Reader(), version, end)) return false;
    in.Check();
  }
  return in.Ok();
}

const ActionTransition* ActionItem::FindTransition(u16 target) const {
  for (u32 i = 0; i < transitionCount; ++i)
    if (transitions[i].target == target) return &transitions[i];
  return nullptr;
}

void ActionItem::GetSegment(f32* start, f32* end) const {
  *start = 0.0f;
  *end = 0.0f;
  if (const ResourceData* resource = GetClip()) {
    *end = resource->duration;
    // The whole length is already set, so a missing cue table or an index past the block leaves
    // the full clip as the span.
    if (segmentIndex == kWholeClip || !resource->cues) return;
    const EventKeyBlock* segments = resource->cues->FindBlock(EventKeyList::kSegmentBlock);
    if (!segments || segmentIndex >= segments->keyCount) return;
    *start = segments->keys[segmentIndex].Start();
    *end = *start + segments->keys[segmentIndex].Length();
  } else if (tree && tree->GetRoot()) {
    *end = tree->GetRoot()->GetDuration();
  }
}

f32 ActionItem::GetDuration() const {
  // Written as a negated test so that NaN also gives 0. A 2 s span played 3 times at 1.5 lasts 4
  // s.
  if (!(frequency > 0.0f)) return 0.0f;
  f32 start, end;
  GetSegment(&start, &end);
  return (end - start) * static_cast<f32>(repeatCount) / frequency;
}

u32 ActionItem::GetFrameCount() const {
  const ResourceData* resource = GetClip();
  if (!resource || !(resource->frameTime > 0.0f)) return 0;
  f32 start, end;
  GetSegment(&start, &end);
  const f32 frames = (end - start) / resource->frameTime + 0.5f;
  // Converting a negative float to u32 is undefined, hence the test. A 1 s span at 1/30 s per
  // frame gives 30.5, so 30.
  return frames > 0.0f ? static_cast<u32>(frames) : 0;
}

f32 ActionItem::GetSpeed() const {
  const ResourceData* resource = GetClip();
  return resource ? resource->speed * frequency : 0.0f;
}

// Resets what it frees, so a second call finds nothing to free twice. ActionItem has no
// destructor, so the owner has to call this.
void ActionItem::Clear() {
  ResourceData::Release(GetClip());
  clip = 0;
  delete tree;
  tree = nullptr;
  delete[] transitions;
  transitions = nullptr;
  transitionCount = 0;
}

Action::~Action() {
  for (u32 i = 0; i < itemCount && i < kMaxItems; ++i) items[i].Clear();
}

bool Action::Read(StreamReader& reader, const DataFileHeader& header) {
  const u32 end = PayloadEnd(header);
  worldfile::Cursor in(reader, end);
  // The first two bytes are the tag in some files, loop item and count in others. Read as a count,
  // the second tag byte is 222, above kMaxItems, so the tag cannot hide a valid version 0 action.
  const u8 b0 = in.U8();
  const u8 b1 = in.U8();
  u32 count = 0;
  if (header.Version() >= kFirstUntaggedVersion) {
    version = static_cast<u16>(header.Version());
    loopItem = b0;
    count = b1;
  } else if (b0 == kActionTag0 && b1 == kActionTag1) {
    version = static_cast<u16>(in.U32() & 0xFFFFu);
    loopItem = in.U8();
    count = in.U8();
    if (version == 0) in.Skip(2);
  } else {
    version = 0;
    loopItem = b0;
    count = b1;
    in.Skip(2);
  }
  if (!in.Ok() || count > kMaxItems) return false;
  flags = version >= 2 ? in.U8() : 0;
  if (version >= 3) in.Skip(4);
  // With 3 items, a loop item of 3 or more means no loop.
  if (loopItem >= count) loopItem = kNoLoop;
  for (u32 i = 0; i < count; ++i) {
    // Counted first so that the destructor frees what a failed item holds.
    itemCount = static_cast<u8>(i + 1);
    if (!items[i].Load(in, version, end)) return false;
  }
  return in.Ok();
}

f32 Action::GetDuration() const {
  f32 total = 0.0f;
  for (u32 i = 0; i < itemCount && i < kMaxItems; ++i) total += items[i].GetDuration();
  return total;
}

ActionItem* Action::AddItem() {
  if (itemCount >= kMaxItems) return nullptr;
  ActionItem& item = items[itemCount++];
  item.Clear();
  item.customBits = 0;
  item.segmentIndex = ActionItem::kWholeClip;
  item.repeatCount = 1;
  item.blendFrames = 0;
  item.spareByte = 0;
  item.frequency = 1.0f;
  return &item;
}

void* LoadAction(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  DataStream* stream = worldfile::OpenFile(slot->key, reader, header);
  if (!stream) return nullptr;
  Action* action = nullptr;
  const u32 check = header.Check(Action::kTypeIndex);
  if (check != DataFileHeader::kValid) {
    SayRefusedFile(kActionWhat, slot->key, RefusedHeaderReason(check));
  } else {
    action = new (std::nothrow) Action;
    if (action && !action->Read(reader, header)) {
      SayRefusedFile(kActionWhat, slot->key, "its items are damaged or beyond its data");
      delete action;
      action = nullptr;
    }
  }
  worldfile::CloseFile(stream);
  return action;
}

bool ReadActionKit(ActionKit& kit, StreamReader& reader, const DataFileHeader& header) {
  worldfile::Cursor in(reader, PayloadEnd(header));
  loa::Interface* service = loa::GetInterface();
  const u32 refs = header.Refs().Count();
  auto request = [&](u32 entry, u32 slotIndex) {
    const u32 key = header.Refs()[entry].key;
    // Slots hold 32-bit references: the service writes the action's into the slot's word.
    if (key && service && slotIndex < ActionKit::kSlots)
      service->Request(key, reinterpret_cast<u32*>(&kit.actions[slotIndex]), &LoadAction, 0, 1);
  };
  const u32 version = header.Version();
  if (version == 0) {
    for (u32 i = 0; i < refs && i < ActionKit::kVersion0Slots; ++i) request(i, i);
    return true;
  }
  u32 count = version >= 4 ? in.U32() : refs;
  if (!in.Ok()) return false;
  if (count > refs) {
    // Every action is named by a reference entry: those past the table are not there.
    NoteRefusalReason("its action count %u runs past its %u reference(s); the first %u are kept", count, refs, refs);
    count = refs;
  }
  // From version 1 on the entry's object field is the slot number; version 0 uses the entry's
  // position.
  for (u32 i = 0; i < count; ++i) request(i, header.Refs()[i].object);
  // What follows (a word, and from version 3 records of 260 bytes) is not used.
  return true;
}

void* LoadActionKit(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  StreamReader reader;
  DataFileHeader header(false);
  DataStream* stream = worldfile::OpenFile(slot->key, reader, header);
  if (!stream) return nullptr;
  ActionKit* kit = nullptr;
  const u32 check = header.Check(ActionKit::kTypeIndex);
  if (check != DataFileHeader::kValid) {
    SayRefusedFile(kKitWhat, slot->key, RefusedHeaderReason(check));
  } else {
    kit = new (std::nothrow) ActionKit;
    // A reason left by an earlier file would be reported for this kit, so it is dropped before the
    // read.
    ClearRefusalReason();
    if (kit && !ReadActionKit(*kit, reader, header)) {
      SayRefusedFile(kKitWhat, slot->key, "it ends early");
      ReleaseActionKit(kit);
      kit = nullptr;
    } else if (const char* why = TakeRefusalReason(nullptr)) {
      SayPartlyReadFile(kKitWhat, slot->key, why);
    }
  }
  worldfile::CloseFile(stream);
  return kit;
}

void TakeAction(Action* action) {
  if (!action) return;
  if (action->ownUses) {
    ++action->ownUses;
  } else if (loa::Interface* service = loa::GetInterface()) {
    service->AddRef(action);
  }
}

void ReleaseAction(Action* action) {
  if (!action) return;
  if (action->ownUses) {
    if (--action->ownUses == 0) delete action;
    return;
  }
  loa::Interface* service = loa::GetInterface();
  // False from Release means that other users remain. Without a service nothing else counts uses,
  // and the action is deleted.
  if (service && !service->Release(action)) return;
  delete action;
}

void ReleaseActionKit(ActionKit* kit) {
  if (!kit) return;
  loa::Interface* service = loa::GetInterface();
  if (service && !service->Release(kit)) return;
  // Reached only on the kit's last use: a filled slot holds one use of its action on behalf of
  // everyone sharing the kit.
  for (u32 i = 0; i < ActionKit::kSlots; ++i) ReleaseAction(kit->actions[i].Get());
  delete kit;
}

const ActionTransition* FindTransition(const ActionKit& working, const ActionTransition& defaultTransition,
                                       u16 current, u32 itemIndex, u16 target) {
  if (current == ActionTransition::kNone) return nullptr;
  const Action* action = working.Get(current);
  if (!action || action->itemCount == 0) return nullptr;
  // An item index out of range skips the item's own records but still tries the target's entry
  // record and the default.
  if (itemIndex < action->itemCount && itemIndex < Action::kMaxItems) {
    const ActionItem& item = action->items[itemIndex];
    if (const ActionTransition* found = item.FindTransition(target)) return found;
    if (const ActionTransition* found = item.FindTransition(ActionTransition::kAnyTarget)) return found;
  }
  if (const Action* next = working.Get(target); next && next->itemCount) {
    if (const ActionTransition* found = next->items[0].FindTransition(ActionTransition::kEntry)) return found;
  }
  return defaultTransition.blendFrames ? &defaultTransition : nullptr;
}

bool MergedActionRestarter::WasChanged(u32 action) const { return changed && changed->Find(action) >= 0; }

void MergedActionRestarter::VisitAction(ActionNode* node) {
  const s32 number = node->GetActionNumber();
  if (number >= 0 && WasChanged(static_cast<u32>(number))) node->ChangeAction(number, ActionNode::kChangeAtOnce);
}

void MergeActionKit(ActionKit& working, BitArray& merged, const ActionKit& source, u32 flags, s32 first, s32 last,
                    AnimTree* tree, MergedActionRestarter* restarter) {
  if (merged.SizeInBytes() * 8 < ActionKit::kSlots) merged.Resize(ActionKit::kSlots);
  if (first < 0) first = 0;
  if (last < first) return;
  Array<u32> changed;
  for (u32 i = static_cast<u32>(first); i <= static_cast<u32>(last) && i < ActionKit::kSlots; ++i) {
    // With neither flag set, an empty source slot also empties the working slot.
    if ((flags & actionmerge::kKeepOccupied) && working.actions[i]) continue;
    if ((flags & actionmerge::kSkipEmptySource) && !source.actions[i]) continue;
    changed.Append(i);
    // The copy's use is taken first: the slot may already hold the same action.
    TakeAction(source.actions[i].Get());
    ReleaseAction(working.actions[i].Get());
    working.actions[i] = source.actions[i];
    merged.SetBit(i);
  }
  if (!tree || !tree->GetRoot()) return;
  MergedActionRestarter own;
  MergedActionRestarter& visitor = restarter ? *restarter : own;
  // The list is local to this call, so the pointer is cleared after the walk; a caller's restarter
  // outlives it.
  visitor.changed = &changed;
  tree->GetRoot()->Accept(visitor);
  visitor.changed = nullptr;
}
