// The node kinds that play authored content: action (2), action item (3) and state (9).
#include <algorithm>

#include "engine/anim/control/actions.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/playlist.h"
#include "engine/anim/statekit.h"
#include "engine/anim/control/statemodifier.h"
#include "engine/anim/tree/animtree.h"
#include "engine/anim/tree/animtreevisitors.h"

namespace {

// Root motion of a chain of steps: the rotation parts multiply, the translations add.
void ActionNodesCompose(mth::Matrix44& motion, const mth::Matrix44& step) {
  // Built aside because motion is read until the last row is done; writing into it directly would
  // mix new values into the later products.
  mth::Matrix44 out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      out.m[r][c] = motion.m[r][0] * step.m[0][c] + motion.m[r][1] * step.m[1][c] + motion.m[r][2] * step.m[2][c];
    out.m[r][3] = 0.0f;
  }
  // The step's translation is added as it stands, not turned by the rotation gathered so far:
  // (1,0,0) and then (2,0,0) give (3,0,0) whatever the rotation.
  for (int c = 0; c < 3; ++c) out.m[3][c] = motion.m[3][c] + step.m[3][c];
  out.m[3][3] = 1.0f;
  motion = out;
}

f32 ActionNodesClamp(f32 phase) { return std::clamp(phase, 0.0f, 1.0f); }

// A slot of the working kit, or null for an empty slot and a number beyond the slots.
const Action* ActionNodesSlot(const ActionKit* kit, s32 number) {
  // The sign is tested before the cast, so -1 gives null instead of turning into a huge slot
  // number.
  return kit && number >= 0 && number < static_cast<s32>(ActionKit::kSlots) ? kit->Get(static_cast<u32>(number))
                                                                           : nullptr;
}

// The item node under a transition's destination chain.
AnimTreeNode* ActionNodesPlayedItem(AnimTreeNode* node) {
  while (node && node->GetKind() == AnimTreeNode::kTransition) node = node->GetChild(0);
  return node;
}

}  // namespace

// --- Action --------------------------------------------------------------------------------------

const ActionKit* ActionNode::WorkingKit() const {
  // The kit is looked up on each call rather than kept. The result is null while the node has no
  // tree, the tree has no owner or the owner has no kit.
  AnimTree* tree = GetTree();
  ActionTreeOwner* owner = tree ? tree->GetOwnerModifier() : nullptr;
  return owner ? owner->GetWorkingKit() : nullptr;
}

void ActionNode::RunWeightVisit() {
  AnimWeightVisitor weights;
  Accept(weights);
}

// Replaces the children with one item node per item of the action, in item order, and starts at
// item 0. A number outside the slots changes nothing. An empty slot is accepted: the old items go,
// m_Number takes the number and m_Item becomes kNoItem.
void ActionNode::SetAction(s32 number) {
  AnimTree* tree = GetTree();
  if (!tree || number < 0 || number >= static_cast<s32>(ActionKit::kSlots)) return;
  while (ChildCount()) tree->DeleteNode(GetChild(0));
  // The node keeps a pointer to the action, and each item node below gets a pointer into its
  // items, so the action has to outlive both.
  m_Action = ActionNodesSlot(WorkingKit(), number);
  const u32 items = m_Action ? std::min<u32>(m_Action->itemCount, Action::kMaxItems) : 0;
  for (u32 i = 0; i < items; ++i) {
    auto* item = static_cast<ActionItemNode*>(tree->CreateNode(kActionItem, this));
    if (item) item->SetItem(&m_Action->items[i]);
  }
  m_Number = static_cast<s16>(number);
  // Without memory for every item node the action plays none.
  m_Item = items && ChildCount() == items ? 0 : kNoItem;
  m_Finished = 0;
  StorePhase(0.0f);
  ActionIndexVisitor invoking(m_Number);
  Accept(invoking);
  MarkDirty(kAllDirty);
}

// Switches to another action, by a cut in place or through the transition found for the current
// action, current item and target. A target in an empty slot is refused before any state is
// touched.
void ActionNode::ChangeAction(s32 number, u32 flags) {
  const ActionKit* kit = WorkingKit();
  if (!ActionNodesSlot(kit, number) || !GetTree()) return;
  const ActionTransition* transition = nullptr;
  if (!(flags & kChangeAtOnce)) {
    AnimTree* tree = GetTree();
    // With no action set, m_Number is negative and the search runs with kNone as the source.
    const u16 current = m_Number < 0 ? ActionTransition::kNone : static_cast<u16>(m_Number);
    transition = FindTransition(*kit, tree->GetOwnerModifier()->GetDefaultTransition(), current, m_Item,
                                static_cast<u16>(number));
    // A via action in an empty slot (or beyond the slots) is no action to play: nothing changes.
    if (transition && transition->via != ActionTransition::kNone && !ActionNodesSlot(kit, transition->via)) return;
  }
  m_Speed = 1.0f;
  // NextItem passes m_Queued itself as the number; that is a copy, so clearing the queue here does
  // not lose the target.
  m_Queued = -1;
  AnimTreeNode* parent = GetParent();
  auto* fade = parent && parent->GetKind() == kTransition ? static_cast<TransitionNode*>(parent) : nullptr;
  if (!transition) {
    if ((flags & kChangeAtOnce) && fade) fade->SetProgress(1.0f);
    m_Via = 0;
    SetAction(number);
    // SetAction has just stored phase 0. Under a fade that runs in step, the new action has to
    // take over the fade's phase to stay aligned with the other side.
    if (fade && (fade->GetTransitionFlags() & TransitionNode::kInStep)) SetPhase(fade->GetPhase());
    RunWeightVisit();
  } else {
    StartTransition(*transition, number);
  }
  RootMotion().SetIdentity();
}

// Plays the new action in this same node, so pointers to it and its variable binding stay good;
// what it played before moves to a new node. With a blend the result is a fade with this node as
// the first child and the source as the second.
void ActionNode::StartTransition(const ActionTransition& transition, s32 number) {
  AnimTree* tree = GetTree();
  s32 play = number;
  // Going to 7 with via 5 plays 5 now and queues 7; when the last item of 5 ends, NextItem changes
  // to 7 at once.
  if (transition.via != ActionTransition::kNone) {
    play = transition.via;
    m_Queued = static_cast<s16>(number);
    m_Via = 1;
  } else {
    m_Queued = -1;
    m_Via = 0;
  }
  if (!transition.blendFrames) {
    // Read before SetAction, which stores 0. With the complementary flag a phase of 0.3 makes the
    // new action start at 0.7.
    const f32 p = GetPhase();
    SetAction(play);
    if (transition.flags & kComplementaryPhase) SetPhase(1.0f - p);
    RunWeightVisit();
    return;
  }

  // The old action lives on in a new node S that takes this node's place.
  auto* old = static_cast<ActionNode*>(tree->CreateDetachedNode(kAction));
  auto* fade = static_cast<TransitionNode*>(tree->CreateDetachedNode(kTransition));
  if (!old || !fade) {
    // Without memory for the blend the switch happens at once.
    if (old) tree->DeleteNode(old);
    // Both nodes are still detached, so nothing else refers to them and whichever was created is
    // simply deleted. The via and queue state set above stays valid for the plain switch.
    if (fade) tree->DeleteNode(fade);
    SetAction(play);
    RunWeightVisit();
    return;
  }
  // The old node takes over what is playing, but not m_Queued, m_Via or the variable binding:
  // those belong to the action that follows and stay here.
  old->m_Action = m_Action;
  old->m_Item = m_Item;
  old->m_Number = m_Number;
  old->m_Finished = m_Finished;
  old->m_Speed = m_Speed;
  old->StorePhase(GetPhase());
  old->SetWeight(GetWeight());
  while (ChildCount()) GetChild(0)->SetParent(old);
  // If this node is the root it has no parent to swap it out, so the tree still names it, not the
  // source, as root further down. This flag is what lets the fade become the root in that case.
  const bool wasRoot = tree->GetRoot() == this;
  if (AnimTreeNode* parent = GetParent()) parent->ReplaceChild(this, old);
  // The item nodes have moved to the old node by now. Had they stayed, SetAction would delete them
  // and the source would have nothing left to play.
  SetAction(play);

  // The source is S, or the topmost of the transitions S sits under.
  AnimTreeNode* source = old;
  while (source->GetParent() && source->GetParent()->GetKind() == kTransition) source = source->GetParent();
  const f32 sourcePhase = source->GetPhase();
  // Blend lengths are authored in frames at 60 per second: 15 frames give 0.25. The low three flag
  // bits are handed on to the fade.
  fade->Setup(static_cast<f32>(transition.blendFrames) / 60.0f, static_cast<u8>(transition.flags & 7));
  // The destination goes in first, ahead of the source: ActionNodesPlayedItem follows child 0 of a
  // transition to reach the destination.
  SetParent(fade);
  if (fade->GetTransitionFlags() & TransitionNode::kInStep)
    fade->SetPhase(sourcePhase);
  else if (transition.flags & kComplementaryPhase)
    old->SetPhase(1.0f - sourcePhase);
  // The fade takes the source's place before the source moves under it. ReplaceChild needs the
  // source to be still a child of the node above.
  AnimTreeNode* above = source->GetParent();
  if (above) {
    above->ReplaceChild(source, fade);
  } else if (wasRoot || tree->GetRoot() == source) {
    tree->SetRoot(fade);
  }
  source->SetParent(fade);
  // The fade inherits the weight its place in the tree had, and the visit then works out the
  // weights below it from there.
  fade->SetWeight(source->GetWeight());
  fade->MarkDirty(kAllDirty);
  AnimWeightVisitor weights;
  fade->Accept(weights);
}

void ActionNode::SetSpeed(f32 speed) {
  // Negative and negligible speeds become exactly 0, which GetDuration and Play test for before
  // they divide. The cached duration depends on the speed, hence the stale mark.
  m_Speed = speed < kNoWeight ? 0.0f : speed;
  MarkDirty(kDurationsStale);
}

void ActionNode::SetPhase(f32 phase) {
  phase = ActionNodesClamp(phase);
  StorePhase(phase);
  // Play does nothing while m_Finished is set, so setting a phase also lets an ended action run
  // again.
  m_Finished = 0;
  if (AnimTreeNode* item = GetCurrentItemNode()) item->SetPhase(phase);
}

void ActionNode::Reset() {
  if (AnimTreeNode* item = GetCurrentItemNode()) item->Reset();
}

void ActionNode::Update() {
  if (AnimTreeNode* item = GetCurrentItemNode()) item->Update();
  if (m_Bound && GetTree()) {
    // A bound variable selects the action by number. A value that names an empty slot is ignored,
    // and the current action plays on.
    if (const AnimTreeValue* value = GetTree()->FindVariable(m_Variable)) {
      const s32 number = value->GetInt();
      if (number != m_Number && ActionNodesSlot(WorkingKit(), number)) {
        ChangeAction(number, 0);
        // The update at the top went to the item of the old action; the item that has just become
        // current has not had one yet.
        if (AnimTreeNode* item = GetCurrentItemNode()) item->Update();
        MarkDirty(kAncestorBits);
      }
    }
  }
  if (GetFlags() & kDurationsStale) GetDuration();
}

// The length of the current item at this node's speed, not the sum over the items: 3 at speed 2
// gives 1.5. The result is -1 where no length can be given, as with speed 0, and it is cached
// until the stale bit is set again.
f32 ActionNode::GetDuration() {
  if (!(GetFlags() & kDurationsStale)) return GetDurationCache();
  f32 duration = -1.0f;
  AnimTreeNode* item = GetCurrentItemNode();
  if (!(GetFlags() & 1) && item && m_Speed > 0.0f) {
    const f32 d = item->GetDuration();
    duration = d < 0.0f ? -1.0f : d / m_Speed;
  }
  SetDurationCache(duration);
  SetFlags(GetFlags() & ~kDurationsStale);
  return duration;
}

f32 ActionNode::GetElapsed() {
  AnimTreeNode* item = GetCurrentItemNode();
  return item ? item->GetElapsed() : -1.0f;
}

f32 ActionNode::GetCharacteristicSpeed() {
  AnimTreeNode* item = GetCurrentItemNode();
  return item ? item->GetCharacteristicSpeed() : 0.0f;
}

// Moves on after an item has ended: to the next item, to a queued action, to the loop item, or to
// the finished state. With three items and loop item 1 the order is 0, 1, 2, 1, 2 and so on.
void ActionNode::NextItem() {
  const u32 count = m_Action ? std::min<u32>(m_Action->itemCount, Action::kMaxItems) : 0;
  if (!count || m_Item == kNoItem) return;
  // Fetched before m_Item changes, because the blend below needs the item that has just ended.
  AnimTreeNode* played = ActionNodesPlayedItem(GetCurrentItemNode());
  // A loop item beyond the items is no loop item.
  const u8 loop = m_Action->loopItem < count ? m_Action->loopItem : Action::kNoLoop;
  if (m_Item + 1u >= count) {
    // The queue is tested before the loop, so a looping via action still gives way at the end of
    // its last item.
    if (m_Queued != -1) {
      // A successful change clears this again in SetAction. If the change is refused, the flag
      // stays set and ends the loop in Play.
      m_Finished = 1;
      ChangeAction(m_Queued, kChangeAtOnce);
      return;
    }
    if (loop == Action::kNoLoop) {
      m_Finished = 1;
      return;
    }
    // A last item that loops to itself is rewound in place, without a fade.
    if (loop == m_Item) {
      if (AnimTreeNode* item = GetCurrentItemNode()) item->Reset();
      return;
    }
    m_Item = loop;
  } else {
    ++m_Item;
  }

  AnimTreeNode* next = GetCurrentItemNode();
  if (!next) return;
  const ActionItem* ended =
      played && played->GetKind() == kActionItem ? static_cast<ActionItemNode*>(played)->GetItem() : nullptr;
  AnimTree* tree = GetTree();
  if (ended && ended->blendFrames && tree) {
    // The next item fades in over the ended one, held at its last frame.
    auto* fade = static_cast<TransitionNode*>(tree->CreateDetachedNode(kTransition));
    auto* frozen = static_cast<ActionItemNode*>(tree->CreateDetachedNode(kActionItem));
    if (fade && frozen) {
      fade->Setup(static_cast<f32>(ended->blendFrames) / 60.0f, TransitionNode::kSourceHeld);
      // The fade goes in at the next item's own position, so the children still line up with the
      // item numbers.
      ReplaceChild(next, fade);
      next->SetParent(fade);
      fade->SetPhase(next->GetPhase());
      frozen->SetItem(ended);
      frozen->SetParent(fade);
      // This has to follow SetItem, which rebuilds the nested tree and resets it; the phase would
      // be lost the other way round.
      frozen->SetPhase(1.0f);
      fade->MarkDirty(kAllDirty);
    } else {
      if (fade) tree->DeleteNode(fade);
      if (frozen) tree->DeleteNode(frozen);
    }
  }
  next->MarkDirty(kAllDirty);
  next->Reset();
}

// Advances through as many items as the amount covers and returns what is left over. Time is
// scaled by m_Speed on the way in and back on the way out: 0.5 at speed 2 is 1.0 for the items,
// and 0.4 left there returns 0.2. A fraction is not scaled, and a negative one counts as 0.
f32 ActionNode::Play(f32 amount, u32 flags, bool fraction) {
  RootMotion().SetIdentity();
  if (IsHeld(flags) || !GetCurrentItemNode()) return 0.0f;
  f32 e = fraction ? std::max(amount, 0.0f) : m_Speed * amount;
  // Items that take no time would loop for ever: the loop ends once every item of the action
  // was entered without the time left shrinking.
  f32 least = e;
  u32 idle = 0;
  bool entered = false;  // the item was entered during this advance
  while (e != 0.0f && !m_Finished) {
    AnimTreeNode* item = GetCurrentItemNode();
    if (!item) break;
    e = fraction ? item->AdvancePhase(e, flags) : item->Advance(e, flags);
    ActionNodesCompose(RootMotion(), item->GetRootMotion());
    if (e == 0.0f) break;
    StorePhase(1.0f);
    if (e < least) {
      least = e;
      // With two looping items that take no time, the first advance is not counted because entered
      // is still false, the second makes idle 1, and the third makes it 2 and ends the loop.
      idle = 0;
    } else if (entered && ++idle >= std::max<u32>(m_Action ? m_Action->itemCount : 0, 1)) {
      break;
    }
    NextItem();
    entered = true;
  }
  f32 result = e;
  if (!fraction) {
    result = e == 0.0f || m_Speed == 0.0f ? 0.0f : e / m_Speed;
    if (result < kNoWeight) result = 0.0f;
  }
  if (AnimTreeNode* item = GetCurrentItemNode()) {
    // The loop may have changed the item or put a fade in, so the weights below this node are
    // worked out again before the tree is used.
    RunWeightVisit();
    StorePhase(item->GetPhase());
  } else {
    StorePhase(-1.0f);
  }
  return result;
}

f32 ActionNode::Advance(f32 dt, u32 flags) { return Play(dt, flags, false); }

f32 ActionNode::AdvancePhase(f32 fraction, u32 flags) { return Play(fraction, flags, true); }

u32 ActionNode::Collect() {
  AnimTreeNode* item = GetCurrentItemNode();
  return m_Number == -1 || !item ? 0 : item->Collect();
}

// There is a single binding: a later call replaces the earlier one, and the first argument is
// ignored. The value is first looked at in the next Update.
void ActionNode::BindVariable(u32, u32 variable) {
  m_Bound = true;
  m_Variable = variable;
}

void ActionNode::UnbindVariable(u32) {
  m_Bound = false;
  m_Variable = 0;
}

AnimTreeNode* ActionNode::Clone(AnimTree* tree) {
  auto* clone = new ActionNode(tree);
  if (!clone) return nullptr;
  clone->m_Action = m_Action;
  clone->m_Item = m_Item;
  clone->m_Number = m_Number;
  clone->m_Queued = m_Queued;
  return clone;
}

// --- Action item ---------------------------------------------------------------------------------

ActionItemNode::~ActionItemNode() { delete m_NestedTree; }

// Created on first use and owned by this node. Null means there was no memory, which callers have
// to check.
AnimTree* ActionItemNode::EnsureNestedTree() {
  if (!m_NestedTree) m_NestedTree = new (std::nothrow) AnimTree;
  return m_NestedTree;
}

// Gives the nested tree the outer tree's context. An action node inside it finds its kit through
// this owner, so this runs after each refill of the nested tree.
void ActionItemNode::ShareOuter() {
  AnimTree* outer = GetTree();
  if (!m_NestedTree || !outer) return;
  m_NestedTree->SetOwnerModifier(outer->GetOwnerModifier());
  m_NestedTree->SetSkeleton(outer->GetSkeleton());
  m_NestedTree->SetSignalSet(outer->GetSignalSet());
}

// Fills the nested tree from the item: a copy of its authored tree if it has one, otherwise a
// single clip node for its segment. A null item, or one without a clip, leaves the nested tree
// empty.
void ActionItemNode::SetItem(const ActionItem* item) {
  m_Item = item;
  AnimTree* nested = EnsureNestedTree();
  if (!nested) return;
  if (item && item->tree) {
    nested->CopyFrom(*item->tree);
    ShareOuter();
  } else {
    nested->Clear();
    ShareOuter();
    if (item && item->GetClip()) {
      auto* clip = static_cast<ClipNode*>(nested->CreateNode(kClip, nullptr));
      if (clip) {
        f32 start, end;
        item->GetSegment(&start, &end);
        clip->SetClip(item->GetClip(), start, end);
      }
    }
  }
  Reset();
}

// Nested time per unit of outer time: speed 0.5 with frequency 2 gives 1. Without an item it is 1.
f32 ActionItemNode::Rate() const { return m_Item ? m_Speed * m_Item->frequency : 1.0f; }

void ActionItemNode::Reset() {
  m_PlayCount = 0;
  if (m_NestedTree) m_NestedTree->Reset();
}

void ActionItemNode::SetPhase(f32 phase) {
  phase = ActionNodesClamp(phase);
  StorePhase(phase);
  if (AnimTreeNode* root = m_NestedTree ? m_NestedTree->GetRoot() : nullptr) root->SetPhase(phase);
}

void ActionItemNode::Update() {
  if (m_NestedTree) m_NestedTree->Update();
}

// The length of a single pass; the repeat count does not enter into it. A nested length of 2 at
// rate 4 gives 0.5.
f32 ActionItemNode::GetDuration() {
  if (!(GetFlags() & kDurationsStale)) return GetDurationCache();
  f32 duration = -1.0f;
  AnimTreeNode* root = m_NestedTree ? m_NestedTree->GetRoot() : nullptr;
  const f32 rate = Rate();
  if (!(GetFlags() & 1) && root && rate > 0.0f) {
    const f32 d = root->GetDuration();
    duration = d == -1.0f ? -1.0f : d / rate;
  }
  SetDurationCache(duration);
  SetFlags(GetFlags() & ~kDurationsStale);
  return duration;
}

f32 ActionItemNode::GetElapsed() {
  AnimTreeNode* root = m_NestedTree ? m_NestedTree->GetRoot() : nullptr;
  const f32 rate = Rate();
  if (!root || !(rate > 0.0f)) return -1.0f;
  const f32 e = root->GetElapsed();
  return e == -1.0f ? -1.0f : e / rate;
}

f32 ActionItemNode::GetCharacteristicSpeed() {
  AnimTreeNode* root = m_NestedTree ? m_NestedTree->GetRoot() : nullptr;
  return root ? root->GetCharacteristicSpeed() : 0.0f;
}

// Plays the nested tree up to its repeat count and returns the unused amount in the caller's
// units. With three repeats of a clip of length 1 at rate 1, advancing by 2.5 ends in the third
// pass at phase 0.5 and returns 0; advancing by 1 more finishes that pass and returns 0.5.
f32 ActionItemNode::Play(f32 amount, u32 flags, bool fraction) {
  RootMotion().SetIdentity();
  AnimTreeNode* root = m_NestedTree ? m_NestedTree->GetRoot() : nullptr;
  if (IsHeld(flags) || !root) return 0.0f;
  if (AnimTree* outer = GetTree()) m_NestedTree->SetFrameTime(outer->GetFrameTime());
  const f32 c = Rate();
  f32 r = fraction ? amount : c * amount;
  if (r == 0.0f) return 0.0f;
  // A repeat count of 0 plays the item once.
  const u32 repeats = m_Item && m_Item->repeatCount ? m_Item->repeatCount : 1;
  for (;;) {
    r = fraction ? root->AdvancePhase(r, flags) : root->Advance(r, flags);
    m_NestedTree->FinishTransitions();
    // Finishing a transition can put another node at the root, so the old pointer must not be used
    // after it.
    root = m_NestedTree->GetRoot();
    if (!root) return 0.0f;
    ActionNodesCompose(RootMotion(), root->GetRootMotion());
    if (r == 0.0f) {
      StorePhase(root->GetPhase());
      return 0.0f;
    }
    // The count lives on between calls, so repeats add up over many frames until Reset clears it.
    // It also bounds this loop for content that takes no time.
    if (++m_PlayCount >= repeats) break;
    m_NestedTree->Reset();
  }
  StorePhase(root->GetPhase());
  if (fraction) return r;
  return c == 0.0f || c < kNoWeight ? 0.0f : r / c;
}

f32 ActionItemNode::Advance(f32 dt, u32 flags) { return Play(dt, flags, false); }

f32 ActionItemNode::AdvancePhase(f32 fraction, u32 flags) { return Play(fraction, flags, true); }

// Collects the nested tree into its own lists, then appends those records to the outer lists and
// returns a reference to the nested root there. A return of 0 means there is nothing to blend.
u32 ActionItemNode::Collect() {
  AnimTree* outer = GetTree();
  if (!m_NestedTree || !outer) return 0;
  const u32 nestedRoot = m_NestedTree->Collect();
  if (!(nestedRoot & 0xFFFF)) return 0;
  // Both bases must be read before the first append, as they are the positions the nested records
  // number 0 will get.
  const u32 branchBase = outer->GetBranches().Count();
  const u32 leafBase = outer->GetLeaves().Count();
  // A nested reference moved into the outer lists.
  const auto shift = [&](u16 reference) -> u16 {
    // With 5 branches already in the outer list, nested branch 2 becomes branch 7. The branch flag
    // is tested before the leaf flag, and a reference with neither passes unchanged.
    if (reference & anim::kChildBranch) return static_cast<u16>(anim::kChildBranch | ((reference & 0x3FFF) + branchBase));
    if (reference & anim::kChildLeaf) return static_cast<u16>(anim::kChildLeaf | ((reference & 0x7FFF) + leafBase));
    return reference;
  };
  const BlendRecordList<BlendBranch>& branches = m_NestedTree->GetBranches();
  const BlendRecordList<BlendLeaf>& leaves = m_NestedTree->GetLeaves();
  for (u32 i = 0; i < branches.Count(); ++i) {
    BlendBranch branch = branches[i];
    branch.left = shift(branch.left);
    branch.right = shift(branch.right);
    if (outer->AppendBranch(branch) < 0) return 0;
  }
  for (u32 i = 0; i < leaves.Count(); ++i)
    if (outer->AppendLeaf(leaves[i]) < 0) return 0;
  // The nested root is record 0 of its list, so after the move it sits exactly at the base. A tree
  // without branches has a leaf as its root.
  if (branches.Count()) return anim::kChildBranch | branchBase;
  if (leaves.Count()) return anim::kChildLeaf | leafBase;
  return 0;
}

AnimTreeNode* ActionItemNode::Clone(AnimTree* tree) {
  auto* clone = new ActionItemNode(tree);
  if (!clone) return nullptr;
  clone->m_Item = m_Item;
  clone->m_PlayCount = m_PlayCount;
  clone->m_Speed = m_Speed;
  // The nested tree is copied, so the two nodes play independently, while the item itself is
  // shared. The copy then needs the context of the tree it now belongs to.
  if (m_NestedTree && clone->EnsureNestedTree()) {
    clone->m_NestedTree->CopyFrom(*m_NestedTree);
    clone->ShareOuter();
  }
  return clone;
}

// --- State ---------------------------------------------------------------------------------------

StateNode::~StateNode() { delete m_Cursor; }

ClipNode* StateNode::ClipChild() const {
  AnimTreeNode* child = GetChild(0);
  return child && child->GetKind() == kClip ? static_cast<ClipNode*>(child) : nullptr;
}

// Looks the state up and starts its playlist from the beginning with a fresh clip child. For an
// unknown state the entry becomes null but the child and cursor stay, so Step goes on with the
// current clip and takes no further one.
void StateNode::SetState(const char* name) {
  // Cleared before anything can return, or TakeArrived would start the state over at each Update
  // and Step.
  m_Restart = false;
  StateKitEntry* entry = m_Modifier ? m_Modifier->FindState(name ? name : "") : nullptr;
  m_Entry = entry;
  if (!entry) return;
  AnimTree* tree = GetTree();
  if (!tree) return;
  while (ChildCount()) tree->DeleteNode(GetChild(0));
  delete m_Cursor;
  // StartCursor returns early while a cursor exists, so the old one has to be gone before it is
  // called.
  m_Cursor = nullptr;
  m_Waiting = nullptr;
  m_Finished = 0;
  tree->CreateNode(kClip, this);
  StartCursor();
  MarkDirty(kAllDirty);
}

void StateNode::StartCursor() {
  if (!m_Entry || m_Cursor) return;
  m_Cursor = m_Entry->CreateCursor();
  if (!m_Cursor) return;  // the playlist has not arrived: tried again at the next Update
  ResourceData* clip = m_Cursor->Start();
  Play(clip, m_Cursor->CurrentItem());
}

// Gives the clip to the child, or remembers the item in m_Waiting if its clip is not there yet. In
// that case the child keeps its previous clip, and TakeArrived tries again later.
void StateNode::Play(ResourceData* clip, PlaylistItem* item) {
  m_Waiting = nullptr;
  ClipNode* child = ClipChild();
  if (!child) return;
  if (!clip) {
    m_Waiting = item;
    return;
  }
  if (clip == child->GetClip())
    child->Reset();
  else
    child->SetClip(clip, -1.0f, -1.0f);
  MarkDirty(kAncestorBits);
}

// Catches up on whatever could not be done earlier, in order of dependence: the state first, then
// its cursor, then the clip the cursor asked for.
void StateNode::TakeArrived() {
  if (m_Restart) SetState(m_Entry ? m_Entry->name : nullptr);
  if (m_Entry && !m_Cursor && ChildCount()) StartCursor();
  if (m_Waiting && m_Waiting->GetAnimation()) Play(m_Waiting->GetAnimation(), m_Waiting);
}

const char* StateNode::GetStateName() const { return m_Entry && m_Entry->name ? m_Entry->name : ""; }

void StateNode::Reset() {
  if (AnimTreeNode* child = GetChild(0)) child->Reset();
}

void StateNode::Update() {
  TakeArrived();
  if (AnimTreeNode* child = GetChild(0)) child->Update();
}

f32 StateNode::GetDuration() {
  AnimTreeNode* child = GetChild(0);
  return child ? child->GetDuration() : -1.0f;
}

f32 StateNode::GetElapsed() {
  AnimTreeNode* child = GetChild(0);
  return child ? child->GetElapsed() : -1.0f;
}

f32 StateNode::GetCharacteristicSpeed() {
  AnimTreeNode* child = GetChild(0);
  return child ? child->GetCharacteristicSpeed() : 0.0f;
}

void StateNode::SetPhase(f32 phase) {
  phase = ActionNodesClamp(phase);
  StorePhase(phase);
  if (AnimTreeNode* child = GetChild(0)) child->SetPhase(phase);
}

// Advances the clip and takes further ones from the cursor while time is left. It returns the rest
// when the playlist ends or a clip has not arrived, and the whole amount if there is no child.
f32 StateNode::Step(f32 amount, u32 flags, bool fraction) {
  TakeArrived();
  AnimTreeNode* child = GetChild(0);
  if (!child) return amount;
  // Clips that take no time would be handed out for ever: the loop ends once a whole pass of
  // the playlist went by without the time left shrinking.
  u32 pass = 0;
  // A repeat count of 0 still counts as one turn: items with counts 0 and 3 make a pass of 4.
  if (const Playlist* playlist = m_Cursor ? m_Cursor->GetPlaylist() : nullptr)
    for (u32 i = 0; i < playlist->ItemCount(); ++i) pass += std::max<u32>(playlist->Item(i)->repeatCount, 1);
  f32 r = amount, least = amount;
  u32 idle = 0;
  for (;;) {
    r = fraction ? child->AdvancePhase(r, flags) : child->Advance(r, flags);
    if (r == 0.0f || !m_Entry || !m_Cursor || m_Waiting) break;
    if (r < least) {
      least = r;
      idle = 0;
    } else if (++idle > pass) {
      break;
    }
    // The cursor has to move before CurrentItem is asked, since the item must be the one this clip
    // belongs to.
    ResourceData* clip = m_Cursor->Advance();
    PlaylistItem* item = m_Cursor->CurrentItem();
    if (!item) {
      m_Finished = 1;
      break;
    }
    Play(clip, item);
    // The child still holds the clip that has just ended, so another round would play it again
    // with the time meant for the next one.
    if (m_Waiting) break;
  }
  StorePhase(child->GetPhase());
  return r;
}

f32 StateNode::Advance(f32 dt, u32 flags) { return Step(dt, flags, false); }

f32 StateNode::AdvancePhase(f32 fraction, u32 flags) { return Step(fraction, flags, true); }

u32 StateNode::Collect() {
  AnimTreeNode* child = GetChild(0);
  return child ? child->Collect() : 0;
}

AnimTreeNode* StateNode::Clone(AnimTree* tree) {
  auto* clone = new StateNode(tree);
  if (!clone) return nullptr;
  clone->m_Modifier = m_Modifier;
  clone->m_Entry = m_Entry;
  // The clone gets neither a child nor a cursor here. The flag makes its first Update or Step set
  // the state again, so its playlist starts from the beginning and not at this node's position.
  clone->m_Restart = m_Entry != nullptr;
  return clone;
}
