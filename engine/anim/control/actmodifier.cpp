/*
 * Plays a working set of actions through an animation tree on one of the owner's skeletons.
 * LoadActObject builds the modifier from its data file, then asks the loading service for the base
 * kit and the tree data, which are written straight into the modifier's fields. Reinit rebuilds
 * the working kit and the tree from the base kit, and MergeKit alters the working kit until the
 * next Reinit undoes it. Apply needs the skeleton that Reinit looks up. Tree nodes point at the
 * working kit's actions, so the destructor, Destroy and Reinit clear the tree before they empty
 * the kit.
 */
#include "engine/anim/control/actmodifier.h"

#include <cstring>
#include <new>

#include "engine/anim/control/actlibrary.h"
#include "engine/anim/control/animodifier.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tree/animtreevisitors.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

constexpr char kTreeDataWhat[] = "action tree data";
// The default transition before scripts set one: no target, no blend.
constexpr ActionTransition kNoDefaultTransition = {0xFFFF, 0xFFFF, 0, 0};
// The least bytes of an id record (u16 id before data version 3, u32 after; the count).
constexpr u32 kLeastIndexListBytes = 6;
constexpr u32 kLeastWordIndexListBytes = 8;
// A node's stored contents come after all the kind words, so the check on the node count allows
// just this one word for each node.
constexpr u32 kNodeKindBytes = 4;

u32 TreeDataFileType() { return ResourceTypeTable::FindTag(ResourceTag("DAT_")); }

}  // namespace

// ---- Morph state -------------------------------------------------------------------------

void ActMorphState::Reset() {
  // The constructor relies on this method alone to give the plain fields a value, so a field added
  // to the struct needs a line here as well.
  index = -1;
  spareByte = 255;
  action = nullptr;
  item = nullptr;
  word0 = 0;
  playSpeed = 1.0f;
  flags = kFinished;
  word1 = 0;
  player.Rewind();
  word2[0] = word2[1] = 0;
  block = 0xFFFF;
  byte0 = 0;
  forceBlend = 0;
  blend[0] = blend[1] = 0.0f;
  frameTime = 0.0f;
  word3 = -1;
  word4[0] = word4[1] = 0;
  scale = 1.0f;
}

ActMorphExpressions::ActMorphExpressions(ActModifier* owner) : owner(owner) {
  Reset();
  // Reset touches only the two blocks, so the accumulated and published lists must get their start
  // values here, and a later Reset leaves them as they are.
  accumulated.count = published.count = 0;
  for (u32 i = 0; i < kEntries; ++i) {
    accumulated.ids[i] = published.ids[i] = kFreeId;
    accumulated.weights[i] = published.weights[i] = 0.0f;
  }
}

void ActMorphExpressions::Reset() {
  for (u32 b = 0; b < 2; ++b) {
    Block& block = blocks[b];
    block.list.count = 0;
    for (u32 i = 0; i < kEntries; ++i) {
      block.list.ids[i] = kFreeId;
      block.list.weights[i] = 0.0f;
    }
    SetBlendFrames(b, 0);
  }
  dirty = 1;
}

void ActMorphExpressions::SetBlendFrames(u32 index, u32 frames) {
  if (index >= 2) return;
  Block& block = blocks[index];
  if (frames == 0) {
    block.blendTime = block.blendDuration = 0.0f;
    return;
  }
  const f32 duration = static_cast<f32>(frames) / kFramesPerSecond;
  // The product of blend time and duration stays the same across the change. With a time of 0.5
  // and a duration of 0.5, 60 frames give a duration of 1.0 and a time of 0.5 * 0.5 / 1.0 = 0.25.
  // Zero frames has already returned, so the divisor is never 0.
  block.blendTime = block.blendTime * block.blendDuration / duration;
  block.blendDuration = duration;
}

void ActMorphExpressions::Publish() {
  // The count is held to the array size, so readers of the published list can loop up to it. Both
  // arrays are copied whole, which means entries past the count may hold old ids.
  const u32 count = accumulated.count < kEntries ? accumulated.count : kEntries;
  published.count = count;
  std::memcpy(published.ids, accumulated.ids, sizeof(published.ids));
  std::memcpy(published.weights, accumulated.weights, sizeof(published.weights));
  accumulated.count = 0;
  if (owner) owner->SetMorphFlags(owner->GetMorphFlags() | ActModifier::kMorphFlashed);
}

// ---- Stored tree data --------------------------------------------------------------------

ActionTreeData::~ActionTreeData() {
  for (u32 i = 0; i < records.Count(); ++i) delete records[i];
  delete graph;
}

bool ActionTreeData::Read(worldfile::Cursor& in) {
  version = in.U16();
  const u32 listCount = in.U8();
  if (!in.Ok()) return false;
  for (u32 i = 0; i < listCount; ++i) {
    const u32 slot = in.U8();
    if (!in.Ok()) return false;
    // The table has 64 slots: a list naming another is read past and dropped.
    ActionKitValueList dropped;
    ActionKitValueList& list = slot < kSlots ? lists[slot] : dropped;
    if (!list.Read(in)) return false;
  }
  u32 count = in.U32();
  // The count is checked against the bytes left before the array grows, so a damaged count cannot
  // ask for a huge allocation. The other counted arrays below follow the same order.
  if (!in.Ok() || !in.Fits(count, kPairBytes) || !pairs.Resize(count)) return in.Fail();
  for (u32 i = 0; i < count; ++i) {
    pairs[i] = ActionKitParameter();
    pairs[i].first = in.U32();
    if (!pairs[i].Read(in)) return false;
  }
  count = in.U32();
  const u32 leastRecord =
      version >= ActionKitIndexList::kFirstVersionWithWordIds ? kLeastWordIndexListBytes : kLeastIndexListBytes;
  if (!in.Ok() || !in.Fits(count, leastRecord) || !records.Reserve(count)) return in.Fail();
  for (u32 i = 0; i < count; ++i) {
    auto* record = new (std::nothrow) ActionKitIndexList;
    if (!record || !records.Append(record)) {
      delete record;
      return in.Fail();
    }
    // The record already belongs to the array when it is read, so if reading fails the destructor
    // frees it along with the rest.
    if (!record->Read(in, version)) return false;
  }
  count = in.U32();
  if (!in.Ok() || !in.Fits(count, kTripleBytes) || !triples.Resize(count)) return in.Fail();
  for (u32 i = 0; i < count; ++i)
    for (u32& value : triples[i].values) value = in.U32();
  count = in.U32();
  if (!in.Ok() || !in.Fits(count, kNodeKindBytes)) return in.Fail();
  delete graph;
  graph = new (std::nothrow) ActionKitGraph(version);
  if (!graph) return in.Fail();
  // The nodes are made empty first so that groups can name nodes stored after them; a kind
  // without a node ends the reading there.
  for (u32 i = 0; i < count; ++i) {
    const u32 kind = in.U32();
    if (!in.Ok()) return false;
    // This counts as success, but it leaves before LoadObject and FinishLoad: the nodes made so
    // far stay in the graph without their stored contents.
    if (!graph->AddObject(kind)) return true;
  }
  for (u32 i = 0; i < count; ++i)
    if (!graph->LoadObject(in, i)) return in.Fail();
  graph->FinishLoad();
  return in.Ok();
}

void ActionTreeData::Release(ActionTreeData* data) {
  if (!data) return;
  loa::Interface* service = loa::GetInterface();
  // A false result means other uses remain, so the data must stay. With no service there is no
  // count to ask, and the data is deleted at once.
  if (service && !service->Release(data)) return;
  delete data;
}

// ---- The modifier ------------------------------------------------------------------------

ActModifier::ActModifier() {
  typeIndex = kType;
  m_Tree.SetOwnerModifier(this);
  m_Tree.SetSignalSet(&m_Signals);
  // These three allocations give null instead of throwing, which is why other methods test the
  // morph pointers before using them.
  m_DefaultTransition = new (std::nothrow) ActionTransition(kNoDefaultTransition);
  m_MorphState = new (std::nothrow) ActMorphState;
  m_MorphExpressions = new (std::nothrow) ActMorphExpressions(this);
}

Modifier* ActModifier::CreatePrototype(u32) { return new ActModifier; }

ActModifier::~ActModifier() {
  // The tree's clip players hold trackers over the signal set: the tree goes first.
  m_CurrentNode = nullptr;
  m_Tree.Clear();
  m_Signals.Clear();
  EmptyWorkingKit();
  m_Merged.Free();
  ReleaseActionKit(m_BaseKit.Get());
  ActionTreeData::Release(m_TreeData.Get());
  delete m_DefaultTransition;
  delete m_MorphExpressions;
  delete m_MorphState;
}

void ActModifier::EmptyWorkingKit() {
  for (Keel::Ref32<Action>& slot : m_Working.actions) {
    Action* action = slot.Get();
    // The slot is emptied before the use is dropped, so the kit never names an action that the
    // release may have deleted.
    slot = nullptr;
    ReleaseAction(action);
  }
  m_Merged.Free();
}

void ActModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  Modifier::Destroy(flag);
  m_CurrentNode = nullptr;
  m_Tree.Clear();
  // The working kit is emptied with or without a base kit: merged actions hold uses too.
  EmptyWorkingKit();
  if (m_MorphState) m_MorphState->Reset();
  m_Signals.Cleanup();
  ReleaseActionKit(m_BaseKit.Get());
  // The fields are set to null because the destructor releases them again when flag is set; a
  // pointer left here would have its use dropped twice.
  m_BaseKit = nullptr;
  ActionTreeData::Release(m_TreeData.Get());
  m_TreeData = nullptr;
  m_Skeleton = nullptr;
  if (flag) delete this;
}

void ActModifier::FindSkeleton() {
  GameObject* object = OwnerObject();
  auto* skeleton = object ? dynamic_cast<SklModifier*>(object->GetModifier(SklModifier::kType, skeletonIndex)) : nullptr;
  // A skeleton modifier whose data is not there yet counts as none. Apply then returns at once
  // until a later Reinit finds the data.
  m_Skeleton = skeleton && skeleton->GetSkeletonData() ? skeleton : nullptr;
}

void ActModifier::RegisterScriptLibrary() { RegisterActLibrary(); }

void ActModifier::Reinit() {
  Modifier::Reinit();
  // Tells PostLoadFinish that the modifier has started, so that it does not run Reinit a second
  // time and undo merges made since.
  m_Started = true;
  // The tree's nodes point at the working kit's actions: they go before the actions do.
  m_CurrentNode = nullptr;
  m_Tree.Clear();
  // Back to the base kit (an empty one without): merges are undone.
  EmptyWorkingKit();
  if (const ActionKit* base = m_BaseKit.Get()) {
    for (u32 i = 0; i < ActionKit::kSlots; ++i) {
      // The working kit takes its own use of each action, matching the release in EmptyWorkingKit.
      // Without it, emptying the working kit would use up the base kit's hold.
      TakeAction(base->actions[i].Get());
      m_Working.actions[i] = base->actions[i];
    }
  }
  // The active bits are rebuilt from the asking bits, so a change made to them directly lasts only
  // until the next Reinit. Flags of 0x40000 become 0xC0000, while 0x80000 alone becomes 0.
  flags = (flags & ~kMoveByRoot) | ((flags & kAskTranslation) ? kMoveByRoot : 0);
  flags = (flags & ~kTurnByRoot) | ((flags & kAskRotation) ? kTurnByRoot : 0);
  FindSkeleton();
  m_Tree.Clear();
  m_Tree.SetSkeleton(m_Skeleton);
  m_Tree.SetSignalSet(&m_Signals);
  m_CurrentNode = nullptr;
  m_Signals.Cleanup();
  if (flags & kCreateActionRoot)
    m_CurrentNode = static_cast<ActionNode*>(m_Tree.CreateNode(AnimTreeNode::kAction, nullptr));
  if (m_MorphState) m_MorphState->Reset();
  // Starting slot 0 needs a skeleton, a base kit, a root action node and an action in that slot.
  // If one is missing, the tree simply waits for a later action change.
  if ((flags & kActiveApply) && m_Skeleton && m_BaseKit && m_CurrentNode && m_Working.Get(0))
    m_CurrentNode->ChangeAction(0, 0);
  if (m_MorphExpressions) {
    m_MorphExpressions->Reset();
    // Publishing also sets the flashed bit through the owner, so Update does not publish again
    // after this.
    m_MorphExpressions->Publish();
  }
}

void ActModifier::PostLoadFinish() {
  if (!m_Started) Reinit();
}

void ActModifier::Apply() {
  if (!m_Skeleton) return;
  // The pose job is dropped before the test for a root, so an emptied tree does not leave the job
  // of an earlier frame behind.
  m_Skeleton->DropPoseJob();
  if (!m_Tree.GetRoot()) return;
  const f32 dt = FrameTimer::GetDeltaTime();
  // The order matters: the nodes are updated and weighted before time moves on, and the pose is
  // submitted only after collecting. The signals and the root motion used below are read after
  // this pass, so they belong to the present frame.
  m_Tree.Update();
  m_Tree.PropagateWeights();
  m_Tree.Advance(dt, 1);
  m_Tree.Collect();
  m_Tree.SubmitPose();
  if (flags & kApplySignals) {
    for (u32 e = 0; e < m_Signals.entries.Count(); ++e) {
      const PointerArray* instances = m_Signals.entries[e].instances;
      for (u32 i = 0; instances && i < instances->Count(); ++i) {
        const auto* instance = static_cast<const SignalInstance*>((*instances)[i]);
        instance->action.Trigger(instance->flags, instance->owner);
      }
    }
  }
  // A frame with no elapsed time leaves the owner where it is, even though the pose was still
  // submitted.
  if ((flags & (kMoveByRoot | kTurnByRoot)) && dt != 0.0f)
    ApplyRootMotion(OwnerObject(), m_Tree.GetRootMotion(), (flags & kMoveByRoot) != 0, (flags & kTurnByRoot) != 0);
  // This is an assignment, not an OR, so other morph bits that were set before are lost here. The
  // early returns above leave the flags untouched.
  m_MorphFlags = kMorphFlashed;
}

void ActModifier::Update() {
  m_Signals.Cleanup();
  if (!(m_MorphFlags & kMorphFlashed) && m_MorphExpressions) m_MorphExpressions->Publish();
}

u32 ActModifier::CountSignalInstances() const {
  u32 count = 0;
  for (u32 e = 0; e < m_Signals.entries.Count(); ++e)
    if (const PointerArray* instances = m_Signals.entries[e].instances) count += instances->Count();
  return count;
}

void ActModifier::MergeKit(const ActModifier& source, u32 mergeFlags, s32 first, s32 last) {
  // The tree goes along because its nodes point at actions that the merge may replace.
  MergeActionKit(m_Working, m_Merged, source.m_Working, mergeFlags, first, last, &m_Tree);
}

Modifier* ActModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<ActModifier*>(existing);
  // A given instance is reused in place and must already be of this type, since the cast does not
  // check it.
  if (!instance) instance = new ActModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* ActModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<ActModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  loa::Interface* service = loa::GetInterface();
  // A copy that already shares the kit keeps the single use it has. Otherwise the new use is taken
  // before the old kit is released. Merges in the source's working kit are not copied here; the
  // copy fills its own from the base kit at Reinit.
  if (copy->m_BaseKit != m_BaseKit) {
    if (ActionKit* kit = m_BaseKit.Get(); kit && service) service->AddRef(kit);
    ReleaseActionKit(copy->m_BaseKit.Get());
    copy->m_BaseKit = m_BaseKit;
  }
  if (copy->m_TreeData != m_TreeData) {
    if (ActionTreeData* data = m_TreeData.Get(); data && service) service->AddRef(data);
    ActionTreeData::Release(copy->m_TreeData.Get());
    copy->m_TreeData = m_TreeData;
  }
  copy->skeletonIndex = skeletonIndex;
  copy->m_Skeleton = nullptr;
  return copy;
}

bool ActModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadActObject) != nullptr;
}

void ActModifier::PostLoadResolve() {
  const ActionKit* base = m_BaseKit.Get();
  if (!base) return;
  ClipRangeResetVisitor rangeReset;
  for (const Keel::Ref32<Action>& slot : base->actions) {
    Action* action = slot.Get();
    if (!action) continue;
    for (u32 i = 0; i < action->itemCount && i < Action::kMaxItems; ++i) {
      ActionItem& item = action->items[i];
      if (ResourceData* clip = item.GetClip()) {
        // The bit is added to those already there, so a clip used by both kinds of action ends
        // with 0x10 and 0x8 both set, giving 0x18.
        clip->flags |= (action->flags & kSecondaryAction) ? kClipOfSecondaryAction : kClipOfAction;
      } else if (item.tree && item.tree->GetRoot()) {
        item.tree->GetRoot()->Accept(rangeReset);
      }
    }
  }
}

void* LoadActObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  ActModifier prototype;
  auto* act = static_cast<ActModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!act) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!act->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete act;
    return nullptr;
  }
  // The cursor's limit is the end of the payload: the header's position plus its size plus the
  // payload size. Reads beyond it make Ok false, which is tested once after all the fields.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const u32 kitKey = in.U32();
  // Version 0 files have no tree key, so the skeleton index follows the kit key directly: the
  // fields take 8 bytes there and 12 from version 1 on.
  const u32 treeKey = header.Version() >= ActModifier::kFirstVersionWithTreeData ? in.U32() : 0;
  act->skeletonIndex = in.U32();
  Modifier::CloseDataFile(reader);
  if (!in.Ok()) {
    worldfile::Refuse("Actions file", slot->key, "the file ends inside its fields");
    delete act;
    return nullptr;
  }
  if (loa::Interface* service = loa::GetInterface()) {
    // Requests start only after the fields proved complete, because the service writes to
    // addresses inside the modifier, which must not be deleted by a refusal after that. A key of 0
    // means there is nothing to request.
    if (kitKey) service->Request(kitKey, reinterpret_cast<u32*>(&act->m_BaseKit), &LoadActionKit, 0, 1);
    if (treeKey) service->Request(treeKey, reinterpret_cast<u32*>(&act->m_TreeData), &LoadActionTreeData, 0, 1);
  }
  return act;
}

void* LoadActionTreeData(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  DataStream* stream = worldfile::OpenFile(slot->key, reader, header);
  if (!stream) return nullptr;
  ActionTreeData* data = nullptr;
  const u32 check = header.Check(TreeDataFileType());
  if (check != DataFileHeader::kValid) {
    SayRefusedFile(kTreeDataWhat, slot->key, RefusedHeaderReason(check));
  } else {
    data = new (std::nothrow) ActionTreeData;
    worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
    // Data that fails part way is deleted whole, so the caller gets either a complete read or
    // null. A failed allocation also gives null, but without a message.
    if (data && !data->Read(in)) {
      SayRefusedFile(kTreeDataWhat, slot->key, "its records are damaged or beyond its data");
      delete data;
      data = nullptr;
    }
  }
  worldfile::CloseFile(stream);
  return data;
}
