// The composite node kinds: mix (5), transition (6), parametric blend (8) and layer (10); the
// empty node (7) keeps the base's answers.
#include <algorithm>
#include <cmath>

#include "engine/anim/tree/animtree.h"
#include "engine/anim/tree/animtreevisitors.h"
#include "engine/base/memory/allocator.h"

namespace {

// The fractional part, also of negative values.
f32 BlendFrac(f32 x) { return x - std::floor(x); }

// The test is strict, so a weight exactly at kNoWeight does not count, nor does a negative one.
// Children that fail it are neither advanced nor reset by the mix and layer nodes.
bool BlendCounts(f32 weight) { return weight > AnimTreeNode::kNoWeight; }

// Moves child to phase unless it is there already.
void BlendSync(AnimTreeNode* child, f32 phase) {
  // The plain difference is taken, without wrapping: phases 0.99 and 0.01 are 0.98 apart, not
  // 0.02.
  if (std::fabs(child->GetPhase() - phase) > AnimTreeNode::kPhaseTolerance) child->SetPhase(phase);
}

// out = a turned toward b by t (rotations by spherical interpolation, unit scale) with the
// translation moved by t.
void BlendRoots(mth::Matrix44& out, const mth::Matrix44& a, const mth::Matrix44& b, f32 t) {
  out.FromQuaternionSlerp(a, b, t);
}

// The index list of a mix's Collect: on the stack up to 1 KB.
constexpr u32 kBlendStackIndices = 256;

}  // namespace

// --- Mix -----------------------------------------------------------------------------------------

bool MixNode::AddChild(AnimTreeNode* child) {
  if (!AnimTreeNode::AddChild(child)) return false;
  // Weight i belongs to child i, so both lists must grow together. If the weight cannot be stored,
  // the child is taken out again through the base's RemoveChild, because this class's own would
  // also drop a weight that was never added.
  if (m_Weights.Count() < ChildCount() && !m_Weights.Append(1.0f)) {
    AnimTreeNode::RemoveChild(child);
    return false;
  }
  return true;
}

s32 MixNode::RemoveChild(AnimTreeNode* child) {
  const s32 index = AnimTreeNode::RemoveChild(child);
  if (index < 0) return index;
  m_Weights.RemoveN(static_cast<u32>(index), 1);
  // The lead must be a child: a removed (and perhaps deleted) one leads no more.
  if (child == m_Lead) m_Lead = nullptr;
  MarkDirty(kWeightTotalsStale);
  return index;
}

// An unknown child is ignored. An equal weight returns early, so that setting the same value every
// frame does not mark anything stale.
void MixNode::SetChildWeight(AnimTreeNode* child, f32 weight) {
  const s32 index = IndexOf(child);
  if (index < 0 || static_cast<u32>(index) >= m_Weights.Count()) return;
  if (m_Weights[static_cast<u32>(index)] == weight) return;
  m_Weights[static_cast<u32>(index)] = weight;
  MarkDirty(kWeightsChanged);
}

f32 MixNode::GetChildWeight(const AnimTreeNode* child) const {
  const s32 index = IndexOf(child);
  return index < 0 ? 0.0f : WeightAt(static_cast<u32>(index));
}

void MixNode::SetLead(AnimTreeNode* child) {
  if (child == m_Lead || IndexOf(child) < 0) return;
  MarkDirty(kAncestorBits);
  m_Lead = child;
  m_LeadId = child->GetId();
}

// Free children run at their own phases, so leaving kFree first brings them to one: that of child
// 0, or of the lead if there is one. Children at 0.2 and 0.7 both go to 0.2 when synchronised.
// With no children, or from another mode, the mode is just stored.
void MixNode::SetMode(s32 mode) {
  if (m_Mode != kFree || !ChildCount()) {
    m_Mode = mode;
    return;
  }
  if (mode == kSynchronised) {
    SetPhase(GetChild(0)->GetPhase());
    m_Mode = mode;
  } else if (mode == kLed) {
    if (m_Lead) SetPhase(m_Lead->GetPhase());
    m_Mode = mode;
  }
}

void MixNode::BindVariable(u32 childIndex, u32 variable) {
  if (childIndex != kNoBinding) m_Bindings.Insert(childIndex, variable);
}

void MixNode::UnbindVariable(u32 childIndex) { m_Bindings.Remove(childIndex); }

// Sums the weights twice: over all children, and over those with a duration of 0 or more, since a
// negative one means no timeline. Weights 1, 1, 2 with durations 1, -1, 0.5 give 4 and 3. Nothing
// is recounted until kWeightTotalsStale is set again.
void MixNode::UpdateTotals() {
  if (!(GetFlags() & kWeightTotalsStale)) return;
  m_TotalAll = m_TotalTimed = 0.0f;
  for (u32 i = 0; i < ChildCount(); ++i) {
    const f32 w = WeightAt(i);
    m_TotalAll += w;
    if (GetChild(i)->GetDuration() >= 0.0f) m_TotalTimed += w;
  }
  SetFlags(GetFlags() & ~kWeightTotalsStale);
}

// Each child gets its share of this node's own weight: with a node weight of 0.5, child weights 1
// and 3 become 0.125 and 0.375. A total of 0 gives every child 0 instead of dividing by it.
void MixNode::SetChildWeights() {
  UpdateTotals();
  for (u32 i = 0; i < ChildCount(); ++i)
    GetChild(i)->SetWeight(m_TotalAll > 0.0f ? GetWeight() * WeightAt(i) / m_TotalAll : 0.0f);
}

void MixNode::Reset() {
  for (u32 i = 0; i < ChildCount(); ++i)
    if (BlendCounts(WeightAt(i))) GetChild(i)->Reset();
  StorePhase(0.0f);
}

// Children update first, because their speeds and durations are read below. Bound variables then
// overwrite the stored weights, and last the characteristic speed is worked out from the new
// weights.
void MixNode::Update() {
  for (u32 i = 0; i < ChildCount(); ++i) GetChild(i)->Update();
  if (AnimTree* tree = GetTree()) {
    for (u32 slot = 0; slot < m_Bindings.SlotCount(); ++slot) {
      if (!m_Bindings.IsUsed(slot)) continue;
      const IntHashMapEntry& binding = m_Bindings.At(slot);
      const AnimTreeValue* value = tree->FindVariable(binding.value);
      // A binding is keyed by child position, so one whose variable is not found or whose position
      // has no weight is passed over.
      if (!value || binding.key >= m_Weights.Count()) continue;
      const f32 weight = value->GetFloat();  // read as f32 whatever the variable's type
      if (weight != m_Weights[binding.key]) {
        m_Weights[binding.key] = weight;
        MarkDirty(kWeightsChanged);
      }
    }
  }
  // -1 stands for no known speed. It remains in free mode, and also when a timed child of a
  // synchronised mix has a negative speed.
  m_Speed = -1.0f;
  const s32 mode = PlayedMode();
  if (mode == kLed) {
    // m_Lead is used without a check here and in the other kLed branches, so PlayedMode must
    // answer kLed only while a lead is set.
    m_Speed = m_Lead->GetCharacteristicSpeed();
  } else if (mode == kSynchronised) {
    UpdateTotals();
    if (m_TotalTimed <= 0.0f) {
      m_Speed = 0.0f;
      return;
    }
    f32 moved = 0.0f, rate = 0.0f;
    for (u32 i = 0; i < ChildCount(); ++i) {
      AnimTreeNode* child = GetChild(i);
      const f32 duration = child->GetDuration();
      if (duration <= 0.0f) continue;  // untimed children take no part (and no division by 0)
      const f32 speed = child->GetCharacteristicSpeed();
      if (speed < 0.0f) return;
      const f32 share = WeightAt(i) / m_TotalTimed;
      // Speed is the average distance per cycle times the average cycles per unit of time. Two
      // equal weights with speeds 1 and 3 and durations 1 and 0.5 give 1.25 and 1.5, so 1.875, not
      // the plain mean of 2.
      moved += share * speed * duration;
      rate += share / duration;
    }
    m_Speed = moved * rate;
  }
}

// Answers from the cache until kDurationsStale is set. A synchronised mix takes the weighted mean
// of its timed children: weights 1 and 3 with durations 1 and 2 give 1.75. A free mix, or one
// without timed weight, has no common cycle and gives -1.
f32 MixNode::GetDuration() {
  if (!(GetFlags() & kDurationsStale)) return GetDurationCache();
  f32 duration = -1.0f;
  const s32 mode = PlayedMode();
  if (mode == kLed) {
    duration = m_Lead->GetDuration();
  } else if (mode == kSynchronised) {
    UpdateTotals();
    if (m_TotalTimed != 0.0f) {
      duration = 0.0f;
      for (u32 i = 0; i < ChildCount(); ++i) {
        const f32 d = GetChild(i)->GetDuration();
        if (d >= 0.0f) duration += WeightAt(i) / m_TotalTimed * d;
      }
    }
  }
  SetDurationCache(duration);
  SetFlags(GetFlags() & ~kDurationsStale);
  return duration;
}

// A synchronised mix gives the weighted harmonic mean of the children's elapsed times: equal
// weights with 1 and 3 give 1 / (0.5 + 0.1667) = 1.5. Children at 0 or below add nothing, which
// also avoids dividing by 0.
f32 MixNode::GetElapsed() {
  const s32 mode = PlayedMode();
  if (mode == kLed) return m_Lead->GetElapsed();
  if (mode == kFree) return -1.0f;
  UpdateTotals();
  if (m_TotalTimed == 0.0f) return -1.0f;
  f32 sum = 0.0f;
  for (u32 i = 0; i < ChildCount(); ++i) {
    const f32 e = GetChild(i)->GetElapsed();
    if (e > 0.0f) sum += WeightAt(i) / (e * m_TotalTimed);
  }
  return sum > 0.0f ? 1.0f / sum : 0.0f;  // nothing played yet
}

void MixNode::SetPhase(f32 phase) { SetPhaseOfAll(phase); }

void MixNode::BlendRootMotions() {
  f32 sum = 0.0f;
  for (u32 i = 0; i < ChildCount(); ++i) sum += WeightAt(i);
  mth::Matrix44& motion = RootMotion();
  motion.SetIdentity();
  f32 running = 0.0f;
  for (u32 i = 0; i < ChildCount(); ++i) {
    const f32 w = WeightAt(i);
    if (!BlendCounts(w)) continue;
    running += w / sum;
    BlendRoots(motion, motion, GetChild(i)->GetRootMotion(), (w / sum) / running);
  }
}

f32 MixNode::Advance(f32 dt, u32 flags) {
  RootMotion().SetIdentity();
  if (IsHeld(flags)) return 0.0f;
  // The timed total depends on the children's durations, so it is counted afresh on each advance
  // rather than trusted from an earlier one.
  MarkDirty(kWeightTotalsStale);
  const s32 mode = PlayedMode();
  f32 left = 0.0f;
  // Free children each take the full dt on their own clock. The node then has no phase of its own,
  // which the stored -1 records.
  if (mode == kFree) {
    for (u32 i = 0; i < ChildCount(); ++i)
      if (BlendCounts(WeightAt(i))) left = std::max(left, GetChild(i)->Advance(dt, flags));
    StorePhase(-1.0f);
    BlendRootMotions();
    return left;
  }
  UpdateTotals();
  if (m_TotalTimed == 0.0f) return 0.0f;
  const f32 duration = mode == kSynchronised ? GetDuration() : m_Lead->GetDuration();
  // Time becomes a fraction of the shared cycle, and every child moves by that same fraction of
  // its own cycle. With dt 0.1 and a duration of 2 each child advances by 0.05, whatever its own
  // length.
  const f32 x = duration > 0.0f ? dt / duration : 0.0f;
  for (u32 i = 0; i < ChildCount(); ++i) {
    if (!BlendCounts(WeightAt(i))) continue;
    AnimTreeNode* child = GetChild(i);
    // A child that sat out while its weight did not count may have fallen behind, so it is brought
    // to the common phase before it moves.
    BlendSync(child, GetPhase());
    left = std::max(left, child->AdvancePhase(x, flags));
  }
  StorePhase(BlendFrac(GetPhase() + x));
  BlendRootMotions();
  // AdvancePhase answers in fractions of a cycle; the duration turns the largest of them back into
  // time.
  return GetDuration() * left;
}

// The fraction comes from the parent, so no duration is needed and the result stays a fraction.
// Unlike Advance, the children are not first brought to this node's phase.
f32 MixNode::AdvancePhase(f32 fraction, u32 flags) {
  RootMotion().SetIdentity();
  if (IsHeld(flags)) return 0.0f;
  f32 left = 0.0f;
  for (u32 i = 0; i < ChildCount(); ++i)
    if (BlendCounts(WeightAt(i))) left = std::max(left, GetChild(i)->AdvancePhase(fraction, flags));
  StorePhase(BlendFrac(GetPhase() + fraction));
  BlendRootMotions();
  return left;
}

// Splits the listed children in half and makes a branch over the halves, recursively. share is the
// part of the total weight this range holds, s that of its upper half, so s / share is the pull
// toward the right side. Weights 1, 1, 2 give 0.75 at the top and 0.5 / 0.75 = 0.667 below, hence
// final shares of 0.25, 0.25 and 0.5.
u32 MixNode::Build(const u32* indices, u32 count, f32 share) {
  if (count == 1) return GetChild(indices[0])->Collect();
  const u32 half = count / 2;
  f32 upper = 0.0f;
  for (u32 i = half; i < count; ++i) upper += WeightAt(indices[i]);
  const f32 s = upper / m_TotalAll;
  // A half with next to no weight gets no branch; the other half stands for the whole range.
  if (s <= kNoWeight) return Build(indices, half, share - s);
  if (s >= kWholeWeight) return Build(indices + half, count - half, s);
  BlendBranch branch = {};
  branch.factor = s / share;
  AnimTree* tree = GetTree();
  // The branch is appended before its halves are built, so a parent comes ahead of its children in
  // the list. Its two references are filled in afterwards. If a half fails, 0 is returned and the
  // appended branch stays in the list unreferenced by this node.
  const s32 index = tree->AppendBranch(branch);
  if (index < 0) return 0;
  const u32 left = Build(indices, half, share - s);
  const u32 right = Build(indices + half, count - half, s);
  if (!left || !right) return 0;
  // Appending may have moved the list.
  BlendBranch& written = tree->GetBranches()[static_cast<u32>(index)];
  // References are kept in 16 bits, so kChildBranch combined with an index has to fit in them.
  written.left = static_cast<u16>(left);
  written.right = static_cast<u16>(right);
  return anim::kChildBranch | static_cast<u32>(index);
}

u32 MixNode::Collect() {
  if (!ChildCount() || !GetTree()) return 0;
  UpdateTotals();
  // Build divides by m_TotalAll, so a mix without noticeable weight must stop here. A result of 0
  // means there is nothing to blend.
  if (m_TotalAll < kNoWeight) return 0;
  u32 stackIndices[kBlendStackIndices];
  u32* indices = stackIndices;
  if (ChildCount() > kBlendStackIndices) {
    indices = static_cast<u32*>(mem::AllocatorAlloc(ChildCount() * 4u, 4));
    if (!indices) return 0;
  }
  u32 count = 0;
  for (u32 i = 0; i < ChildCount(); ++i)
    if (WeightAt(i) > 0.0f) indices[count++] = i;
  // Build must not be called with an empty list: halving 0 gives 0 again and the recursion would
  // not end.
  const u32 reference = count ? Build(indices, count, 1.0f) : 0;
  if (indices != stackIndices) mem::AllocatorFree(indices);
  return reference;
}

// --- Transition ----------------------------------------------------------------------------------

void TransitionNode::Setup(f32 seconds, u8 flags) {
  m_FadeDuration = seconds;
  // Other bits are dropped, and the fade starts at 0, which is all source and no destination.
  m_TransitionFlags = flags & (kInStep | kSourceHeld | kFollowSource);
  m_Progress = 0.0f;
}

// The children and the phase start over, but m_Progress is left alone, so a running fade goes on
// from where it was.
void TransitionNode::Reset() {
  for (u32 i = 0; i < ChildCount(); ++i) GetChild(i)->Reset();
  StorePhase(0.0f);
}

void TransitionNode::SetPhase(f32 phase) { SetPhaseOfAll(phase); }

void TransitionNode::Update() {
  AnimTreeNode* destination = GetDestination();
  AnimTreeNode* source = GetSource();
  if (destination) destination->Update();
  if (source) source->Update();
  m_Speed = -1.0f;
  if (!destination || !source) return;
  const f32 s0 = destination->GetCharacteristicSpeed(), s1 = source->GetCharacteristicSpeed();
  const f32 d0 = destination->GetDuration(), d1 = source->GetDuration();
  // Children without a cycle length give no speed (rather than a division by 0).
  if (s0 == -1.0f || s1 == -1.0f || d0 <= 0.0f || d1 <= 0.0f) return;
  const f32 t = m_Progress;
  // Destination and source are weighted by t and 1 - t, as distance per cycle times cycle rate. At
  // t 0.25, a destination of speed 4 and duration 0.5 and a source of speed 2 and duration 1 give
  // 2 * 1.25 = 2.5.
  m_Speed = (t * s0 * d0 + (1.0f - t) * s1 * d1) * (t / d0 + (1.0f - t) / d1);
}

f32 TransitionNode::GetDuration() {
  if (!(GetFlags() & kDurationsStale)) return GetDurationCache();
  AnimTreeNode* destination = GetDestination();
  AnimTreeNode* source = GetSource();
  f32 duration = destination ? destination->GetDuration() : -1.0f;
  // The destination sets the cycle. Only an in-step transition falls back to the source when the
  // destination has no timeline; any other negative value is stored as -1.
  if ((m_TransitionFlags & kInStep) && duration < 0.0f) duration = source ? source->GetDuration() : -1.0f;
  if (duration < 0.0f) duration = -1.0f;
  SetDurationCache(duration);
  SetFlags(GetFlags() & ~kDurationsStale);
  return duration;
}

void TransitionNode::SetChildWeights() {
  if (AnimTreeNode* destination = GetDestination()) destination->SetWeight(m_Progress * GetWeight());
  if (AnimTreeNode* source = GetSource()) source->SetWeight((1.0f - m_Progress) * GetWeight());
}

// The fade runs on the tree's frame time, not on the caller's step, which may be a fraction of a
// cycle. A frame of 0.05 in a fade of 0.2 moves it by 0.25.
void TransitionNode::MoveFade(bool timePassed) {
  RootMotion().SetIdentity();
  AnimTree* tree = GetTree();
  const f32 frame = tree ? tree->GetFrameTime() : 0.0f;
  // A fade of no length completes at once (and t never becomes 0 / 0).
  m_Progress = m_FadeDuration > 0.0f ? m_Progress + frame / m_FadeDuration : 1.0f;
  if (m_Progress >= 1.0f) {
    m_Progress = 1.0f;
    // m_Queued keeps a fade that stays at 1 over several frames from being queued again.
    if (tree && !m_Queued) m_Queued = tree->QueueFinishedTransition(this);
  }
  // The new shares go down the subtree before the caller advances the children. The same visit
  // reaches the clip nodes, which capture their root or are marked visited.
  if (timePassed) {
    MarkDirty(kAllDirty);
    AnimWeightVisitor weights;
    Accept(weights);
  }
}

void TransitionNode::BlendRootMotions() {
  AnimTreeNode* destination = GetDestination();
  AnimTreeNode* source = GetSource();
  // The blend starts from the destination, so its factor is the source's share. A single child
  // passes its motion through, and without children the identity set by the caller stays.
  if (destination && source)
    BlendRoots(RootMotion(), destination->GetRootMotion(), source->GetRootMotion(), 1.0f - m_Progress);
  else if (destination || source)
    RootMotion() = (destination ? destination : source)->GetRootMotion();
}

f32 TransitionNode::Advance(f32 dt, u32 flags) {
  RootMotion().SetIdentity();
  if (IsHeld(flags)) return 0.0f;
  MoveFade(dt != 0.0f);
  AnimTreeNode* destination = GetDestination();
  AnimTreeNode* source = GetSource();
  f32 left = 0.0f;
  // kInStep applies only when neither of the other flags is set. Both children then move by one
  // fraction, taken from the destination's cycle or else the source's. With dt 0.1 and a
  // destination of 0.5 that is 0.2, so a source of length 1 plays at twice its own rate. If
  // neither has a cycle, neither moves.
  if ((m_TransitionFlags & (kInStep | kSourceHeld | kFollowSource)) == kInStep) {
    const f32 d0 = destination ? destination->GetDuration() : -1.0f;
    const f32 d1 = source ? source->GetDuration() : -1.0f;
    const f32 x0 = d0 > 0.0f ? dt / d0 : -1.0f;
    const f32 x1 = d1 > 0.0f ? dt / d1 : -1.0f;
    const f32 x = x0 != -1.0f ? x0 : x1;
    if (x != -1.0f) {
      if (source) source->AdvancePhase(x, flags);
      if (destination) {
        left = destination->AdvancePhase(x, flags) * GetDuration();
        StorePhase(destination->GetPhase());
      }
    }
  } else {
    // Out of step, each child runs on dt itself. With kFollowSource the destination stands still
    // and the source supplies the phase and the result; with kSourceHeld the source stands still.
    if (!(m_TransitionFlags & kFollowSource) && destination) {
      left = destination->Advance(dt, flags);
      StorePhase(destination->GetPhase());
    }
    const f32 sourceLeft = !(m_TransitionFlags & kSourceHeld) && source ? source->Advance(dt, flags) : 0.0f;
    if ((m_TransitionFlags & kFollowSource) && source) {
      left = sourceLeft;
      StorePhase(source->GetPhase());
    }
  }
  BlendRootMotions();
  return left;
}

// The Setup flags play no part here: both children take the same fraction, the destination gives
// the phase, and the result is 0 whatever the children answer.
f32 TransitionNode::AdvancePhase(f32 fraction, u32 flags) {
  RootMotion().SetIdentity();
  if (IsHeld(flags)) return 0.0f;
  MoveFade(fraction != 0.0f);
  AnimTreeNode* destination = GetDestination();
  AnimTreeNode* source = GetSource();
  if (source) source->AdvancePhase(fraction, flags);
  if (destination) {
    destination->AdvancePhase(fraction, flags);
    StorePhase(destination->GetPhase());
  }
  BlendRootMotions();
  return 0.0f;
}

u32 TransitionNode::Collect() {
  AnimTreeNode* destination = GetDestination();
  AnimTreeNode* source = GetSource();
  // At either end of the fade one child is enough and no branch is made. In between, the source is
  // the right side, so the factor is its share, 1 - m_Progress.
  if (m_Progress <= kNoWeight) return source ? source->Collect() : 0;
  if (m_Progress >= kWholeWeight) return destination ? destination->Collect() : 0;
  AnimTree* tree = GetTree();
  if (!destination || !source || !tree) return 0;
  BlendBranch branch = {};
  branch.factor = 1.0f - m_Progress;
  const s32 index = tree->AppendBranch(branch);
  if (index < 0) return 0;
  const u32 left = destination->Collect();
  const u32 right = source->Collect();
  if (!left || !right) return 0;
  BlendBranch& written = tree->GetBranches()[static_cast<u32>(index)];
  written.left = static_cast<u16>(left);
  written.right = static_cast<u16>(right);
  return anim::kChildBranch | static_cast<u32>(index);
}

void TransitionNode::Finish() {
  AnimTree* tree = GetTree();
  if (!tree) return;  // only a tree queues a transition for finishing
  AnimTreeNode* destination = GetDestination();
  AnimTreeNode* parent = GetParent();
  if (destination) {
    // The destination is detached before the transition is deleted and takes over its place, under
    // the parent or as the root. Nothing may use this object after DeleteNode.
    RemoveChild(destination);
    if (parent)
      parent->ReplaceChild(this, destination);
    else if (tree->GetRoot() == this)
      tree->SetRoot(destination);
    destination->MarkDirty(kAncestorBits);
  }
  if (tree) tree->DeleteNode(this);
}

// Copies only the fade length and flags. Setup starts the clone's fade at 0, and no children are
// added here.
AnimTreeNode* TransitionNode::Clone(AnimTree* tree) {
  auto* clone = new TransitionNode(tree);
  if (clone) clone->Setup(m_FadeDuration, m_TransitionFlags);
  return clone;
}

// --- Parametric blend ----------------------------------------------------------------------------

void ParamBlendNode::SetParameter(f32 parameter) {
  // Negative values count as 0. The new parameter only marks the weights changed; the pair of
  // children is chosen by Select in the next Update.
  if (parameter < 0.0f) parameter = 0.0f;
  if (parameter == m_Parameter) return;
  m_Parameter = parameter;
  MarkDirty(kWeightsChanged);
}

// The node has a single parameter, so the child index is ignored and a later binding replaces the
// earlier one.
void ParamBlendNode::BindVariable(u32, u32 variable) {
  m_Bound = true;
  m_Variable = variable;
}

void ParamBlendNode::UnbindVariable(u32) {
  m_Bound = false;
  m_Variable = 0;
}

void ParamBlendNode::Reset() {
  if (AnimTreeNode* lower = GetChild(static_cast<u32>(m_Lower))) lower->Reset();
  if (AnimTreeNode* upper = GetChild(static_cast<u32>(m_Lower) + 1); upper && m_Factor > kNoWeight) upper->Reset();
  StorePhase(0.0f);
}

void ParamBlendNode::SetPhase(f32 phase) { SetPhaseOfAll(phase); }

void ParamBlendNode::Update() {
  for (u32 i = 0; i < ChildCount(); ++i) GetChild(i)->Update();
  if (m_Bound && GetTree()) {
    if (const AnimTreeValue* value = GetTree()->FindVariable(m_Variable)) {
      const f32 parameter = value->GetFloat();
      // Compared with the value last taken over, so small jitter is ignored but a slow drift gets
      // through once it adds up to more than 0.001.
      if (std::fabs(parameter - m_Parameter) > 0.001f) SetParameter(parameter);
    }
  }
  Select();
}

// Finds the two neighbouring children whose speeds enclose the parameter, which needs the children
// in order of rising speed. With speeds 1, 3, 6 and a parameter of 4, n is 2 and the pair is
// children 1 and 2.
void ParamBlendNode::Select() {
  const u32 count = ChildCount();
  if (!count) return;
  const f32 p = m_Parameter;
  u32 n = 0;
  while (n < count && GetChild(n)->GetCharacteristicSpeed() <= p) ++n;
  m_SpeedRatio = 1.0f;
  if (n > 0 && n < count) {
    m_Lower = static_cast<s32>(n - 1);
    AnimTreeNode* lower = GetChild(n - 1);
    AnimTreeNode* upper = GetChild(n);
    const f32 b = lower->GetCharacteristicSpeed(), d = lower->GetDuration();
    const f32 f = upper->GetCharacteristicSpeed(), g = upper->GetDuration();
    // The factor that gives the pair speed p; for equal durations (and whenever the curve has no
    // usable shape) the straight line between the two speeds, never a NaN.
    f32 factor = f == b ? 0.0f : (p - b) / (f - b);
    if (d > 0.0f && g > 0.0f) {
      const f32 h = d * b / g, l = g * f / d;
      // The pair's speed, as distance per cycle times cycle rate, is quadratic in the lower
      // child's share t: m * t * t + k * t + f = p. Speeds 1 and 3 with durations 1 and 0.5 and p
      // = 2 give m = 0.5, k = -2.5, t = 0.438 and a factor of 0.562, where the straight line would
      // say 0.5.
      const f32 m = f + b - h - l, k = h - 2.0f * f + l;
      if (std::fabs(m) > kNoWeight) {
        const f32 discriminant = k * k - 4.0f * m * (f - p);
        factor = 1.0f - (-k - std::sqrt(std::max(discriminant, 0.0f))) / (2.0f * m);
      } else if (std::fabs(k) > kNoWeight) {
        factor = 1.0f + (f - p) / k;
      }
    }
    m_Factor = std::clamp(factor, 0.0f, 1.0f);
  } else {
    // Outside the range one child plays alone and its rate is scaled: a parameter of 6 over a
    // fastest speed of 4 gives a ratio of 1.5. A parameter of 0 under a moving slowest child gives
    // 0, which stops the node. A child of speed 0 keeps the ratio at 1.
    m_Factor = 0.0f;
    m_Lower = n > 0 ? static_cast<s32>(n - 1) : 0;
    const f32 s = GetChild(static_cast<u32>(m_Lower))->GetCharacteristicSpeed();
    if (s != 0.0f) m_SpeedRatio = p / s;
  }
  MarkDirty(kWeightsChanged);
}

f32 ParamBlendNode::GetDuration() {
  if (!(GetFlags() & kDurationsStale)) return GetDurationCache();
  f32 duration = -1.0f;
  if (AnimTreeNode* lower = GetChild(static_cast<u32>(m_Lower))) {
    duration = 0.0f;
    if (m_Factor < kWholeWeight) duration += (1.0f - m_Factor) * lower->GetDuration();
    AnimTreeNode* upper = GetChild(static_cast<u32>(m_Lower) + 1);
    if (m_Factor > kNoWeight && upper) duration += m_Factor * upper->GetDuration();
    // A faster rate shortens the cycle: 1.2 at a ratio of 1.5 becomes 0.8. A stopped node reports
    // 0.
    duration = m_SpeedRatio != 0.0f ? duration / m_SpeedRatio : 0.0f;
  }
  SetDurationCache(duration);
  SetFlags(GetFlags() & ~kDurationsStale);
  return duration;
}

f32 ParamBlendNode::GetElapsed() {
  AnimTreeNode* lower = GetChild(static_cast<u32>(m_Lower));
  if (!lower) return -1.0f;
  AnimTreeNode* upper = GetChild(static_cast<u32>(m_Lower) + 1);
  f32 sum = 0.0f;
  if (m_Factor < kWholeWeight)
    if (const f32 e = lower->GetElapsed(); e > 0.0f) sum += (1.0f - m_Factor) / e;
  if (m_Factor > kNoWeight && upper)
    if (const f32 e = upper->GetElapsed(); e > 0.0f) sum += m_Factor / e;
  return sum > 0.0f ? 1.0f / sum : 0.0f;  // nothing played yet
}

void ParamBlendNode::SetChildWeights() {
  // The chosen pair may have changed since the last pass, so all children are cleared before the
  // pair gets its shares.
  for (u32 i = 0; i < ChildCount(); ++i) GetChild(i)->SetWeight(0.0f);
  if (AnimTreeNode* lower = GetChild(static_cast<u32>(m_Lower)); lower && m_Factor < kWholeWeight)
    lower->SetWeight((1.0f - m_Factor) * GetWeight());
  if (AnimTreeNode* upper = GetChild(static_cast<u32>(m_Lower) + 1); upper && m_Factor > kNoWeight)
    upper->SetWeight(m_Factor * GetWeight());
}

// Brings the playing children to this node's phase, moves them by the same fraction and then
// blends their root motions. The callers return early for a node without children.
f32 ParamBlendNode::Step(f32 fraction, u32 flags) {
  AnimTreeNode* lower = GetChild(static_cast<u32>(m_Lower));
  AnimTreeNode* upper = GetChild(static_cast<u32>(m_Lower) + 1);
  f32 left = 0.0f;
  if (lower && m_Factor < kWholeWeight) {
    BlendSync(lower, GetPhase());
    left = std::max(left, lower->AdvancePhase(fraction, flags));
  }
  if (upper && m_Factor > kNoWeight) {
    BlendSync(upper, GetPhase());
    left = std::max(left, upper->AdvancePhase(fraction, flags));
  }
  StorePhase(BlendFrac(GetPhase() + fraction));
  if (m_Factor <= kNoWeight || !upper)
    RootMotion() = lower->GetRootMotion();
  else if (m_Factor >= kWholeWeight)
    RootMotion() = upper->GetRootMotion();
  else
    BlendRoots(RootMotion(), lower->GetRootMotion(), upper->GetRootMotion(), m_Factor);
  return left;
}

f32 ParamBlendNode::Advance(f32 dt, u32 flags) {
  RootMotion().SetIdentity();
  if (!ChildCount() || IsHeld(flags) || dt == 0.0f || m_SpeedRatio == 0.0f) return 0.0f;
  const f32 duration = GetDuration();
  // The duration already holds the speed ratio, so dividing by it applies the rate. Step answers
  // in fractions, which the duration turns back into time.
  return duration * Step(duration > 0.0f ? dt / duration : 0.0f, flags);
}

f32 ParamBlendNode::AdvancePhase(f32 fraction, u32 flags) {
  RootMotion().SetIdentity();
  if (!ChildCount() || IsHeld(flags) || m_SpeedRatio == 0.0f) return 0.0f;
  return Step(fraction, flags);
}

u32 ParamBlendNode::Collect() {
  AnimTreeNode* lower = GetChild(static_cast<u32>(m_Lower));
  AnimTreeNode* upper = GetChild(static_cast<u32>(m_Lower) + 1);
  AnimTree* tree = GetTree();
  if (!lower || !tree) return 0;
  if (m_Factor <= kNoWeight || !upper) return lower->Collect();
  if (m_Factor >= kWholeWeight) return upper->Collect();
  BlendBranch branch = {};
  branch.factor = m_Factor;
  const s32 index = tree->AppendBranch(branch);
  if (index < 0) return 0;
  const u32 left = lower->Collect();
  const u32 right = upper->Collect();
  if (!left || !right) return 0;
  BlendBranch& written = tree->GetBranches()[static_cast<u32>(index)];
  written.left = static_cast<u16>(left);
  written.right = static_cast<u16>(right);
  return anim::kChildBranch | static_cast<u32>(index);
}

// --- Layer ---------------------------------------------------------------------------------------

LayerNode::LayerNode(AnimTree* tree) : AnimTreeNode(kLayer, tree) { m_Bindings.Init(3, MixNode::kNoBinding); }

bool LayerNode::AddChild(AnimTreeNode* child) {
  if (!AnimTreeNode::AddChild(child)) return false;
  // A clone has its weights and modes copied before it has children, so entries already present
  // are kept and only missing ones are appended.
  const bool weighted = m_LayerWeights.Count() >= ChildCount() || m_LayerWeights.Append(1.0f);
  const bool moded = m_Modes.Count() >= ChildCount() || m_Modes.Append(0);
  if (!weighted || !moded) {
    AnimTreeNode::RemoveChild(child);
    // If the weight went in but the mode did not, the extra weight must go too, or the lists would
    // no longer match the children.
    if (m_LayerWeights.Count() > ChildCount()) m_LayerWeights.RemoveN(m_LayerWeights.Count() - 1, 1);
    return false;
  }
  return true;
}

s32 LayerNode::RemoveChild(AnimTreeNode* child) {
  const s32 index = AnimTreeNode::RemoveChild(child);
  if (index < 0) return index;
  m_LayerWeights.RemoveN(static_cast<u32>(index), 1);
  m_Modes.RemoveN(static_cast<u32>(index), 1);
  return index;
}

void LayerNode::SetLayerWeight(AnimTreeNode* child, f32 weight) {
  const s32 index = IndexOf(child);
  if (index < 0 || static_cast<u32>(index) >= m_LayerWeights.Count()) return;
  if (m_LayerWeights[static_cast<u32>(index)] == weight) return;
  m_LayerWeights[static_cast<u32>(index)] = weight;
  MarkDirty(kWeightsChanged);
}

f32 LayerNode::GetLayerWeight(const AnimTreeNode* child) const {
  const s32 index = IndexOf(child);
  return index < 0 ? 0.0f : WeightAt(static_cast<u32>(index));
}

void LayerNode::SetLayerMode(AnimTreeNode* child, s32 mode) {
  const s32 index = IndexOf(child);
  if (index >= 0 && static_cast<u32>(index) < m_Modes.Count()) m_Modes[static_cast<u32>(index)] = mode;
}

s32 LayerNode::GetLayerMode(const AnimTreeNode* child) const {
  const s32 index = IndexOf(child);
  return index >= 0 && static_cast<u32>(index) < m_Modes.Count() ? m_Modes[static_cast<u32>(index)] : 0;
}

void LayerNode::BindVariable(u32 layer, u32 variable) {
  if (layer != MixNode::kNoBinding) m_Bindings.Insert(layer, variable);
}

void LayerNode::UnbindVariable(u32 layer) { m_Bindings.Remove(layer); }

void LayerNode::Reset() {
  for (u32 i = 0; i < ChildCount(); ++i)
    if (BlendCounts(WeightAt(i))) GetChild(i)->Reset();
  StorePhase(0.0f);
}

void LayerNode::Update() {
  for (u32 i = 0; i < ChildCount(); ++i) GetChild(i)->Update();
  AnimTree* tree = GetTree();
  if (!tree) return;
  for (u32 slot = 0; slot < m_Bindings.SlotCount(); ++slot) {
    if (!m_Bindings.IsUsed(slot)) continue;
    const IntHashMapEntry& binding = m_Bindings.At(slot);
    const AnimTreeValue* value = tree->FindVariable(binding.value);
    // Bindings number the layers from 0 without the base, so key 0 drives child 1.
    const u32 index = binding.key + 1;
    if (!value || index >= m_LayerWeights.Count()) continue;
    const f32 weight = value->GetFloat();
    if (weight != m_LayerWeights[index]) {
      m_LayerWeights[index] = weight;
      MarkDirty(kWeightsChanged);
    }
  }
}

f32 LayerNode::GetCharacteristicSpeed() { return ChildCount() ? GetChild(0)->GetCharacteristicSpeed() : 0.0f; }

f32 LayerNode::GetElapsed() { return ChildCount() ? GetChild(0)->GetElapsed() : -1.0f; }

// Child 0, the base, decides the node's timing. The value is read from it on every call; the cache
// is written but not consulted here.
f32 LayerNode::GetDuration() {
  const f32 duration = ChildCount() ? GetChild(0)->GetDuration() : -1.0f;
  SetLayerDurationCache(duration);
  return duration;
}

void LayerNode::SetPhase(f32 phase) { SetPhaseOfAll(phase); }

void LayerNode::SetChildWeights() {
  // Layers lie over each other, so their weights are not divided by a total as in a mix: a node
  // weight of 0.5 with layers 1 and 0.6 gives 0.5 and 0.3.
  for (u32 i = 0; i < ChildCount(); ++i) GetChild(i)->SetWeight(WeightAt(i) * GetWeight());
}

// Every layer that counts moves by the same amount, but only the base supplies the result, the
// phase and the root motion. They are read from it even when its own weight does not count and it
// was not moved.
f32 LayerNode::Step(f32 amount, u32 flags, bool fraction) {
  RootMotion().SetIdentity();
  if (IsHeld(flags) || !ChildCount()) return 0.0f;
  f32 left = 0.0f;
  for (u32 i = 0; i < ChildCount(); ++i) {
    if (!BlendCounts(WeightAt(i))) continue;
    AnimTreeNode* child = GetChild(i);
    const f32 childLeft = fraction ? child->AdvancePhase(amount, flags) : child->Advance(amount, flags);
    if (i == 0) left = childLeft;
  }
  AnimTreeNode* base = GetChild(0);
  StorePhase(base->GetPhase());
  RootMotion() = base->GetRootMotion();
  return left;
}

f32 LayerNode::Advance(f32 dt, u32 flags) { return Step(dt, flags, false); }

f32 LayerNode::AdvancePhase(f32 fraction, u32 flags) { return Step(fraction, flags, true); }

u32 LayerNode::Collect() {
  AnimTree* tree = GetTree();
  if (!ChildCount() || !tree) return 0;
  // The active layers: children 1 and up whose weight is not 0. One branch each, topmost
  // first, so that the node's own record leads the list.
  const s32 first = static_cast<s32>(tree->GetBranches().Count());
  u32 count = 0;
  for (u32 i = ChildCount(); i-- > 1;) {
    // This test must stay the same as in the second loop, which works out each layer's branch
    // index from the count made here.
    if (WeightAt(i) == 0.0f) continue;
    BlendBranch branch = {};
    branch.blendKind = GetLayerMode(GetChild(i)) == 1 ? 1 : 0;
    branch.factor = WeightAt(i);
    if (tree->AppendBranch(branch) < 0) return 0;
    ++count;
  }
  u32 result = GetChild(0)->Collect();
  if (!count || !result) return result;
  // From the lowest layer up, each branch over the result so far and its layer.
  u32 k = 0;
  for (u32 i = 1; i < ChildCount(); ++i) {
    if (WeightAt(i) == 0.0f) continue;
    const u32 layer = GetChild(i)->Collect();
    if (!layer) return 0;
    // Branches were appended from the top layer down, so the lowest has the highest index. With
    // three active layers and first at 4, children 1, 2 and 3 use 6, 5 and 4, and the result
    // refers to 4.
    const u32 index = static_cast<u32>(first) + (count - 1 - k++);
    BlendBranch& written = tree->GetBranches()[index];
    written.left = static_cast<u16>(result);
    written.right = static_cast<u16>(layer);
    result = anim::kChildBranch | index;
  }
  return result;
}

AnimTreeNode* LayerNode::Clone(AnimTree* tree) {
  auto* clone = new LayerNode(tree);
  if (!clone) return nullptr;
  if (!clone->m_LayerWeights.CopyFrom(m_LayerWeights) || !clone->m_Modes.CopyFrom(m_Modes)) {
    delete clone;
    return nullptr;
  }
  for (u32 slot = 0; slot < m_Bindings.SlotCount(); ++slot) {
    if (!m_Bindings.IsUsed(slot)) continue;
    const IntHashMapEntry& binding = m_Bindings.At(slot);
    // A refused insert would leave the clone with fewer bindings than its model, so the whole
    // clone is given up.
    if (clone->m_Bindings.Insert(binding.key, binding.value) == IntHashMap::kRefused) {
      delete clone;
      return nullptr;
    }
  }
  return clone;
}
