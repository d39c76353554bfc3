/*
 * Builds, links, loads and copies the nodes of an animation tree and passes visitors through them.
 * Linking keeps two child lists in step, so one index serves both, and dirty marks climb the
 * parent links. Loading takes two passes: Read stores stream ids, and ResolveLinks turns them into
 * nodes once every node exists. Clone copies a node's settings but no children, which the caller
 * links afterwards.
 */
#include "engine/anim/tree/animtreenode.h"

#include <new>

#include "engine/anim/clipresource.h"
#include "engine/anim/tree/animtree.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// The least bytes of a mix payload's binding pair and weight.
constexpr u32 kMixBindingBytes = 8;
constexpr u32 kMixWeightBytes = 4;

}  // namespace

AnimTreeNode* FindLoadedNode(AnimTreeFileIds& table, u32 fileId) {
  const u32* ref = table.Get(fileId);
  return ref ? static_cast<AnimTreeNode*>(Keel::FromRef32(*ref)) : nullptr;
}

// --- Base ----------------------------------------------------------------------------------------

void* AnimTreeNode::operator new(size_t size) noexcept {
  // Because this operator is noexcept, a null result makes the new expression yield null without
  // running the constructor; the null checks in the Clone methods rely on that.
  return size <= 0xFFFFFFFFu ? mem::AllocatorAlloc(static_cast<u32>(size), 16) : nullptr;
}

void AnimTreeNode::operator delete(void* block) noexcept {
  if (block) mem::AllocatorFree(block);
}

// The id is used up here, before the tree registers the node, so a discarded node can leave a gap
// in the numbering.
AnimTreeNode::AnimTreeNode(s32 kind, AnimTree* tree) : m_Tree(tree), m_Id(tree ? tree->m_NextId++ : -1), m_Kind(kind) {
  AnimTreeNodeBorn(this);
  m_RootMotion.SetIdentity();
  m_Interface = AnimTreeNodeInterface::Create(this, kind);
}

AnimTreeNode::~AnimTreeNode() {
  AnimTreeNodeInterface::Destroy(m_Interface);
  AnimTreeNodeGone(this);
}

AnimTreeNode* AnimTreeNode::Create(s32 kind, AnimTree* tree) {
  switch (kind) {
    case kAction: return new ActionNode(tree);
    case kActionItem: return new ActionItemNode(tree);
    case kClip: return new ClipNode(tree);
    case kMix: return new MixNode(tree);
    case kTransition: return new TransitionNode(tree);
    case kEmpty: return new EmptyNode(tree);
    case kParamBlend: return new ParamBlendNode(tree);
    case kState: return new StateNode(tree);
    case kLayer: return new LayerNode(tree);
    default: return nullptr;
  }
}

s32 AnimTreeNode::IndexOf(const AnimTreeNode* child) const {
  for (u32 i = 0; i < m_Children.Count(); ++i)
    if (m_Children[i] == child) return static_cast<s32>(i);
  return -1;
}

// Calls neither AddChild nor RemoveChild, so a mix or layer parent keeps the slot's weight and the
// replacement inherits it. Marking dirty and deleting child are left to the caller.
bool AnimTreeNode::ReplaceChild(AnimTreeNode* child, AnimTreeNode* replacement) {
  const s32 index = IndexOf(child);
  if (index < 0 || !replacement) return false;
  m_Children[static_cast<u32>(index)] = replacement;
  m_OrderedChildren[static_cast<u32>(index)] = replacement;
  replacement->m_Parent = this;
  child->m_Parent = nullptr;
  return true;
}

void AnimTreeNode::SetPhaseOfAll(f32 phase) {
  phase = phase < 0.0f ? 0.0f : phase > 1.0f ? 1.0f : phase;
  m_Phase = phase;
  for (u32 i = 0; i < m_Children.Count(); ++i) m_Children[i]->SetPhase(phase);
}

bool AnimTreeNode::AddChild(AnimTreeNode* child) {
  if (!child || IndexOf(child) >= 0) return false;
  if (!m_Children.Append(child)) return false;
  // Take the first append back, or the lists would differ in length and a shared index would no
  // longer fit both.
  if (!m_OrderedChildren.Append(child)) {
    m_Children.RemoveN(m_Children.Count() - 1, 1);
    return false;
  }
  child->m_Parent = this;
  return true;
}

s32 AnimTreeNode::RemoveChild(AnimTreeNode* child) {
  const s32 index = IndexOf(child);
  if (index < 0) return -1;
  m_Children.RemoveN(static_cast<u32>(index), 1);
  m_OrderedChildren.RemoveN(static_cast<u32>(index), 1);
  child->m_Parent = nullptr;
  return index;
}

void AnimTreeNode::SetParent(AnimTreeNode* parent) {
  if (parent == m_Parent) return;
  // Must come before the unlink: marks climb through m_Parent, so they reach the old ancestors
  // only while the link stands.
  MarkDirty(kAncestorBits);
  if (AnimTreeNode* old = m_Parent) {
    old->MarkDirty(kAncestorBits);
    old->RemoveChild(this);
  }
  if (parent) {
    parent->AddChild(this);
    parent->MarkDirty(kAncestorBits);
  }
}

void AnimTreeNode::MarkDirty(u32 bits) {
  m_Flags |= bits;
  // With kWeightsChanged (0x10006) the node gets all three bits but its ancestors only 0x6, since
  // stale weight totals concern this node alone.
  const u32 up = bits & kAncestorBits;
  if (!up) return;
  for (AnimTreeNode* p = m_Parent; p; p = p->m_Parent) p->m_Flags |= up;
}

bool AnimTreeNode::SkipVersionByte(worldfile::Cursor& in, u32 version) {
  if (version == 58 || version == 59) in.Skip(1);
  return in.Ok();
}

bool AnimTreeNode::Read(worldfile::Cursor& in, u32 version) { return SkipVersionByte(in, version); }

AnimTreeNode* AnimTreeNode::Clone(AnimTree* tree) { return Create(m_Kind, tree); }

void AnimTreeNode::AcceptChildren(AnimTreeVisitor& visitor) {
  for (u32 i = 0; i < m_Children.Count(); ++i) m_Children[i]->Accept(visitor);
}

// --- Kinds ---------------------------------------------------------------------------------------

void ActionNode::Accept(AnimTreeVisitor& visitor) {
  // Visiting the node before its children lets the weight visit derive each child's weight from a
  // parent weight that is already set.
  visitor.VisitAction(this);
  AcceptChildren(visitor);
}

void ActionItemNode::Accept(AnimTreeVisitor& visitor) {
  visitor.VisitActionItem(this);
  // An item's content hangs in its nested tree, so the visit continues at that tree's root.
  if (m_NestedTree && m_NestedTree->GetRoot()) m_NestedTree->GetRoot()->Accept(visitor);
}

MixNode::MixNode(AnimTree* tree) : AnimTreeNode(kMix, tree) { m_Bindings.Init(3, kNoBinding); }

void MixNode::Accept(AnimTreeVisitor& visitor) {
  visitor.VisitMix(this);
  AcceptChildren(visitor);
}

bool MixNode::Read(worldfile::Cursor& in, u32) {
  const u32 weights = in.U32();
  // Checked before Resize, so a corrupt count cannot ask for a huge array: 1000 weights need 4000
  // bytes left.
  if (!in.Ok() || !in.Fits(weights, kMixWeightBytes)) return in.Fail();
  if (!m_Weights.Resize(weights)) return in.Fail();
  for (u32 i = 0; i < weights && in.Ok(); ++i) m_Weights[i] = in.F32();
  m_LeadId = static_cast<s32>(in.U32());  // a stream id until the links are resolved
  m_Word = in.U32();
  m_Mode = in.U8();
  const u32 bindings = in.U32();
  if (!in.Ok() || !in.Fits(bindings, kMixBindingBytes)) return in.Fail();
  for (u32 i = 0; i < bindings && in.Ok(); ++i) {
    const u32 child = in.U32();
    const u32 variable = in.U32();
    // A pair keyed by the reserved empty key is dropped and reading goes on; any other refusal
    // fails the load.
    if (in.Ok() && m_Bindings.Insert(child, variable) == IntHashMap::kRefused && child != kNoBinding) return in.Fail();
  }
  return in.Ok();
}

void MixNode::ResolveLinks(AnimTreeFileIds& table) {
  // Run this once only: it replaces the stream id in m_LeadId with the tree's id. If stream id 7
  // was loaded as node 3, m_LeadId goes from 7 to 3.
  m_Lead = m_Mode == kLed ? FindLoadedNode(table, static_cast<u32>(m_LeadId)) : nullptr;
  m_LeadId = m_Lead ? m_Lead->GetId() : -1;
}

void MixNode::ResolveLeadById() {
  m_Lead = m_LeadId != -1 && GetTree() ? GetTree()->FindNode(m_LeadId) : nullptr;
}

u32 MixNode::GetBinding(u32 childIndex) {
  const u32* variable = m_Bindings.Get(childIndex);
  return variable ? *variable : kNoBinding;
}

AnimTreeNode* MixNode::Clone(AnimTree* tree) {
  auto* clone = new MixNode(tree);
  if (!clone) return nullptr;
  // The weights are copied ahead of the children, so children attached later in source order find
  // theirs waiting instead of getting 1.0.
  if (!clone->m_Weights.CopyFrom(m_Weights)) {
    delete clone;
    return nullptr;
  }
  clone->m_Mode = m_Mode;
  clone->m_Word = m_Word;
  for (u32 slot = 0; slot < m_Bindings.SlotCount(); ++slot) {
    if (!m_Bindings.IsUsed(slot)) continue;
    const IntHashMapEntry& binding = m_Bindings.At(slot);
    if (clone->m_Bindings.Insert(binding.key, binding.value) == IntHashMap::kRefused) {
      delete clone;
      return nullptr;
    }
  }
  // The source's lead pointer belongs to the other tree, so only the id is carried over. If no
  // node has that id yet, m_LeadId keeps it and ResolveLeadById can be called again.
  clone->m_LeadId = m_LeadId;
  clone->ResolveLeadById();
  return clone;
}

void TransitionNode::Accept(AnimTreeVisitor& visitor) {
  visitor.VisitTransition(this);
  AcceptChildren(visitor);
}

void EmptyNode::Accept(AnimTreeVisitor& visitor) { visitor.VisitEmpty(this); }

void ParamBlendNode::Accept(AnimTreeVisitor& visitor) {
  visitor.VisitParamBlend(this);
  AcceptChildren(visitor);
}

bool ParamBlendNode::Read(worldfile::Cursor& in, u32) {
  m_Parameter = in.F32();
  m_Bound = in.U32() != 0;
  if (m_Bound) m_Variable = in.U32();
  // A failed load keeps the nodes read so far, so a cut-off payload must not leave this one bound
  // to a bad variable id.
  if (!in.Ok()) m_Bound = false;
  return in.Ok();
}

// The chosen pair, factor and speed ratio stay at their defaults, as Update selects them anew from
// the clone's own children.
AnimTreeNode* ParamBlendNode::Clone(AnimTree* tree) {
  auto* clone = new ParamBlendNode(tree);
  if (!clone) return nullptr;
  clone->m_Parameter = m_Parameter;
  clone->m_Bound = m_Bound;
  clone->m_Variable = m_Variable;
  return clone;
}

void StateNode::Accept(AnimTreeVisitor& visitor) { visitor.VisitState(this); }

void LayerNode::Accept(AnimTreeVisitor& visitor) {
  visitor.VisitLayer(this);
  AcceptChildren(visitor);
}
