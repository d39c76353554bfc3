// The nodes of an animation tree: the base every kind shares (owning tree, id, parent and
// children, phase, dirty flags, weight, root-motion matrix) with the operation table each kind
// fills in a fixed order, the nine kinds, the object through which native script code reaches a
// node, and the visitor table. Nodes are made by their tree (AnimTree::CreateNode), which numbers
// them and keeps them in its node table, from the engine allocator with 16-byte alignment.
// Main thread only.
#pragma once

#include <cstddef>

#include "engine/anim/clipplaystate.h"
#include "engine/base/containers/array.h"
#include "engine/base/containers/inthashmap.h"
#include "engine/base/math/matrix.h"

class AnimTree;
class AnimTreeNode;
class AnimTreeVisitor;
struct ResourceData;
namespace worldfile {
class Cursor;
}

// The two halves of a node's script interface. Each is one word, the address of its operation
// table; the tables are filled by the script interface of native models (null until then).
struct NodeScriptInterface {
  const void* table;
};
struct NodeKindInterface {
  const void* table;
};

// The object through which native script code reaches a node of kind 2, 4, 5, 6, 8 or 10: the
// generic interface, the node, the kind-specific interface, in this fixed order, so that either
// interface finds the node and the other interface at a fixed distance. Made by the node's
// constructor and freed by its destructor.
struct AnimTreeNodeInterface {
  NodeScriptInterface generic;
  AnimTreeNode* node;
  NodeKindInterface kind;

  static AnimTreeNodeInterface* FromGeneric(NodeScriptInterface* generic) {
    return reinterpret_cast<AnimTreeNodeInterface*>(generic);
  }
  static AnimTreeNodeInterface* FromKind(NodeKindInterface* kind) {
    return kind ? reinterpret_cast<AnimTreeNodeInterface*>(reinterpret_cast<char*>(kind) -
                                                           offsetof(AnimTreeNodeInterface, kind))
                : nullptr;
  }
};
static_assert(offsetof(AnimTreeNodeInterface, node) == sizeof(void*), "generic interface, node, kind interface");
static_assert(offsetof(AnimTreeNodeInterface, kind) == 2 * sizeof(void*), "generic interface, node, kind interface");
static_assert(sizeof(AnimTreeNodeInterface) == 3 * sizeof(void*), "three words");

// A table of loaded nodes by the ids a stream gave them (values are the nodes' 32-bit references).
using AnimTreeFileIds = IntHashMap;
// The node of a stream id in that table, or null.
AnimTreeNode* FindLoadedNode(AnimTreeFileIds& table, u32 fileId);

class AnimTreeNode {
 public:
  enum Kind : s32 {
    kAction = 2,
    kActionItem = 3,
    kClip = 4,
    kMix = 5,
    kTransition = 6,
    kEmpty = 7,
    kParamBlend = 8,
    kState = 9,
    kLayer = 10,
  };
  static constexpr s32 kFirstKind = kAction;
  static constexpr s32 kLastKind = kLayer;

  // Flag values: 4 marks cached durations stale, 0x10000 a mix node's weight totals; 2 and 4 are
  // the bits that travel up to the ancestors.
  static constexpr u32 kInitialFlags = 6;
  static constexpr u32 kDurationsStale = 0x4;
  static constexpr u32 kWeightTotalsStale = 0x10000;
  static constexpr u32 kAncestorBits = 0x6;
  static constexpr u32 kAllDirty = 0x7FFFFFFE;

  // Nodes come from the engine allocator, 16-byte aligned; null when it has no memory.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // A node of kind 2 to 10 numbered by tree (a node made without a tree has id -1), neither
  // registered nor attached; null for another kind or without memory.
  static AnimTreeNode* Create(s32 kind, AnimTree* tree);

  AnimTreeNode(const AnimTreeNode&) = delete;
  AnimTreeNode& operator=(const AnimTreeNode&) = delete;

  // The operation table, in this order after the destructor.
  virtual ~AnimTreeNode();
  // The visitor's operation for this kind, then Accept on the children (kinds 2, 5, 6, 8, 10) or
  // on the nested tree's root (kind 3); kinds 4, 7 and 9 stop there.
  virtual void Accept(AnimTreeVisitor& visitor) = 0;
  virtual void Reset() {}
  virtual void Update() {}
  // Refuses (false) a node that is already a child; else sets its parent and appends it to both
  // child arrays.
  virtual bool AddChild(AnimTreeNode* child);
  // -1 when the node is not a child; else removes it from both arrays at its index (later children
  // move down), clears its parent and answers the index.
  virtual s32 RemoveChild(AnimTreeNode* child);
  virtual f32 GetCharacteristicSpeed() { return -1.0f; }
  virtual f32 GetElapsed() { return -1.0f; }
  virtual f32 GetDuration() { return -1.0f; }
  virtual void SetPhase(f32) {}
  virtual f32 Advance(f32, u32) { return 0.0f; }
  virtual f32 AdvancePhase(f32, u32) { return 0.0f; }
  virtual u32 Collect() { return 0; }
  virtual u32 GetInputCount() { return 0; }
  virtual bool CanBindVariable(s32) { return false; }
  virtual void BindVariable(u32, u32) {}
  virtual void UnbindVariable(u32) {}
  // The node's payload in a stored tree of that format version; false when the data ends early
  // or a count is beyond it.
  virtual bool Read(worldfile::Cursor& in, u32 version);
  // Turns the stream ids the payload named into nodes, once every node of the stream is read.
  virtual void ResolveLinks(AnimTreeFileIds&) {}
  // A new node of the same kind and settings for tree, without children (null without memory).
  virtual AnimTreeNode* Clone(AnimTree* tree);

  // Moves the node under parent (null: detached): nothing when the parent does not change; else
  // marks the node and the old parent dirty, takes it from the old parent's children, gives it to
  // the new parent and marks that one dirty.
  void SetParent(AnimTreeNode* parent);
  // ORs bits into the flags; bits 2 and 4 of them also go into every ancestor up to the root.
  void MarkDirty(u32 bits);

  s32 GetKind() const { return m_Kind; }
  s32 GetId() const { return m_Id; }
  AnimTree* GetTree() const { return m_Tree; }
  AnimTreeNode* GetParent() const { return m_Parent; }
  u32 ChildCount() const { return m_Children.Count(); }
  AnimTreeNode* GetChild(u32 index) const { return index < m_Children.Count() ? m_Children[index] : nullptr; }
  // The second child list, kept in step with the first.
  const Array<AnimTreeNode*>& OrderedChildren() const { return m_OrderedChildren; }
  // Index among the parent's children, or -1.
  s32 IndexOf(const AnimTreeNode* child) const;
  u32 GetFlags() const { return m_Flags; }
  void SetFlags(u32 flags) { m_Flags = flags; }
  f32 GetPhase() const { return m_Phase; }
  f32 GetWeight() const { return m_Weight; }
  void SetWeight(f32 weight) { m_Weight = weight; }
  const mth::Matrix44& GetRootMotion() const { return m_RootMotion; }
  // The two cached durations (-1 until computed): the layer node keeps its own in the first, the
  // other kinds in the second.
  f32 GetLayerDurationCache() const { return m_LayerDuration; }
  f32 GetDurationCache() const { return m_Duration; }
  // The script interface object (null for kinds 3, 7 and 9, or without memory).
  AnimTreeNodeInterface* GetInterface() const { return m_Interface; }
  // The kind-specific interface handed to scripts, or null.
  NodeKindInterface* GetKindInterface() const { return m_Interface ? &m_Interface->kind : nullptr; }

 protected:
  AnimTreeNode(s32 kind, AnimTree* tree);
  void AcceptChildren(AnimTreeVisitor& visitor);
  void StorePhase(f32 phase) { m_Phase = phase; }
  mth::Matrix44& RootMotion() { return m_RootMotion; }
  // Reads the byte that versions 58 and 59 store before the payload of most kinds.
  static bool SkipVersionByte(worldfile::Cursor& in, u32 version);

 private:
  friend class AnimTree;

  AnimTreeNodeInterface* m_Interface = nullptr;
  AnimTree* m_Tree;
  f32 m_Phase = -1.0f;
  u32 m_Flags = kInitialFlags;
  s32 m_Id;
  AnimTreeNode* m_Parent = nullptr;
  Array<AnimTreeNode*> m_Children;
  Array<AnimTreeNode*> m_OrderedChildren;
  mth::Matrix44 m_RootMotion;
  f32 m_Weight = 1.0f;
  f32 m_LayerDuration = -1.0f;  // the layer node's cached duration
  f32 m_Duration = -1.0f;       // the other kinds' cached duration
  s32 m_Kind;
};

// Kind 2: plays an action of the owner modifier's working kit, item after item.
class ActionNode : public AnimTreeNode {
 public:
  explicit ActionNode(AnimTree* tree) : AnimTreeNode(kAction, tree) {}
  void Accept(AnimTreeVisitor& visitor) override;
};

// Kind 3: one item of an action, a clip or a nested tree.
class ActionItemNode : public AnimTreeNode {
 public:
  explicit ActionItemNode(AnimTree* tree) : AnimTreeNode(kActionItem, tree) {}
  void Accept(AnimTreeVisitor& visitor) override;
  AnimTree* GetNestedTree() const { return m_NestedTree; }
  void SetNestedTree(AnimTree* tree) { m_NestedTree = tree; }

 private:
  AnimTree* m_NestedTree = nullptr;  // not owned here
};

// Kind 4: plays a time range of one clip resource, the only kind that emits blend leaves. The
// clip's one use is its play state's. A stored payload names the clip by key; the request
// lands in the node when the caller flushes it, and the node takes the clip up (its whole
// length) at its next Update, Advance, Collect or Clone.
class ClipNode : public AnimTreeNode {
 public:
  explicit ClipNode(AnimTree* tree);
  // Releases the play state (and a landed clip not yet taken up).
  ~ClipNode() override;
  void Accept(AnimTreeVisitor& visitor) override;
  // With a clip: the play state restarted over the node's range, phase 0, root sampled anew.
  void Reset() override;
  void Update() override;
  f32 GetCharacteristicSpeed() override;
  // Play time - range start; -1 without clip.
  f32 GetElapsed() override;
  // (range end - range start) / speed; -1 without clip or with the node's flag bit 0.
  f32 GetDuration() override;
  void SetPhase(f32 phase) override;
  // Moves the clip time by dt (at most to the range end, running the signal keys), sets the
  // root motion of the step and the phase; answers the time left past the range end.
  f32 Advance(f32 dt, u32 flags) override;
  // The same by a fraction of the cycle; answers the fraction left past the end.
  f32 AdvancePhase(f32 fraction, u32 flags) override;
  // A leaf {clip data, its player word, play time}: 0x8000 | its index; 0 without clip data.
  u32 Collect() override;
  bool Read(worldfile::Cursor& in, u32 version) override;
  // The same clip, range and speed (a clip the loading service does not count is not shared).
  AnimTreeNode* Clone(AnimTree* tree) override;

  // Gives the node clip (null: none) over start..end (a negative start: 0; a negative end: the
  // clip's duration), bound to the skeleton's owner with the tree's signal set, at the start.
  void SetClip(ResourceData* clip, f32 start, f32 end);
  // Requests the clip of key, carries the request out at once and plays the whole clip; false
  // when it could not be loaded.
  bool SetClipByKey(u32 key);
  ResourceData* GetClip() const;
  // The clip's resource key, or the null key.
  u32 GetClipKey() const;
  ClipPlayState& GetPlayState() { return m_Play; }
  f32 GetRangeStart() const { return m_Start; }
  f32 GetRangeEnd() const { return m_End; }
  // The node's range and the play state's.
  void SetRange(f32 start, f32 end);
  f32 GetSpeed() const { return m_Speed; }
  void SetSpeed(f32 speed) { m_Speed = speed; }
  f32 GetClipSpeed() const { return m_ClipSpeed; }
  s16 GetInvokingAction() const { return m_InvokingAction; }
  void SetInvokingAction(s16 action) { m_InvokingAction = action; }
  const mth::Matrix44& GetPreviousRoot() const { return m_PreviousRoot; }
  bool IsVisited() const { return m_Visited != 0; }
  void SetVisited() { m_Visited = 1; }
  bool IsFirstSample() const { return m_FirstSample != 0; }
  // The root bone at the current time, through the tree's sampler and the skeleton's bone 0
  // (its pending job waited for), becomes the previous root matrix. Nothing when the skeleton
  // cannot be sampled.
  void CaptureRoot();

 private:
  // Takes up a clip the loading service wrote into the landing word.
  void TakeLandedClip();
  // Points the tree's sampler at the clip and play state with this node's signal context.
  void PointSampler();
  // The clip advanced by step clip seconds; root motion and phase of the step.
  void Step(f32 step);

  u32 m_Landed = 0;  // a requested clip (one use) until taken up; written by the loading service
  ClipPlayState m_Play;
  u8 m_FirstSample = 0;
  u8 m_Visited = 0;
  mth::Matrix44 m_PreviousRoot;
  f32 m_Start = -1.0f;
  f32 m_End = -1.0f;
  f32 m_Speed = 1.0f;
  f32 m_ClipSpeed = 0.0f;
  s16 m_InvokingAction = -1;
};

// Kind 5: weighted blend of any number of children.
class MixNode : public AnimTreeNode {
 public:
  static constexpr u32 kNoBinding = 0xFFFFFFFFu;  // the bindings' empty key
  enum Mode : s32 { kSynchronised = 0, kLed = 1, kFree = 2 };

  explicit MixNode(AnimTree* tree);
  void Accept(AnimTreeVisitor& visitor) override;
  // Weights, lead stream id, the stored word, the mode byte and the bindings {child index,
  // variable id}.
  bool Read(worldfile::Cursor& in, u32 version) override;
  // In mode 1 the lead stream id becomes the lead node; other modes have no lead.
  void ResolveLinks(AnimTreeFileIds& table) override;
  AnimTreeNode* Clone(AnimTree* tree) override;
  // Takes as lead the node of the lead id in the node's tree (none for -1 or an unknown id).
  void ResolveLeadById();

  const Array<f32>& GetWeights() const { return m_Weights; }
  s32 GetMode() const { return m_Mode; }
  AnimTreeNode* GetLead() const { return m_Lead; }
  s32 GetLeadId() const { return m_LeadId; }
  u32 GetStoredWord() const { return m_Word; }
  // The variable bound to a child index, or kNoBinding.
  u32 GetBinding(u32 childIndex);
  u32 BindingCount() const { return m_Bindings.Count(); }

 private:
  Array<f32> m_Weights;
  s32 m_Mode = kSynchronised;
  AnimTreeNode* m_Lead = nullptr;
  s32 m_LeadId = -1;
  u32 m_Word = 0;
  IntHashMap m_Bindings;  // child index -> variable id
};

// Kind 6: cross-fade from a source child to a destination child.
class TransitionNode : public AnimTreeNode {
 public:
  explicit TransitionNode(AnimTree* tree) : AnimTreeNode(kTransition, tree) {}
  void Accept(AnimTreeVisitor& visitor) override;
};

// Kind 7: no pose, no duration.
class EmptyNode : public AnimTreeNode {
 public:
  explicit EmptyNode(AnimTree* tree) : AnimTreeNode(kEmpty, tree) {}
  void Accept(AnimTreeVisitor& visitor) override;
};

// Kind 8: one-parameter blend between two children ordered by speed.
class ParamBlendNode : public AnimTreeNode {
 public:
  explicit ParamBlendNode(AnimTree* tree) : AnimTreeNode(kParamBlend, tree) {}
  void Accept(AnimTreeVisitor& visitor) override;
  // The parameter, a binding flag and, when set, the bound variable's id.
  bool Read(worldfile::Cursor& in, u32 version) override;
  AnimTreeNode* Clone(AnimTree* tree) override;

  f32 GetParameter() const { return m_Parameter; }
  bool IsBound() const { return m_Bound; }
  u32 GetBoundVariable() const { return m_Variable; }

 private:
  f32 m_Parameter = 0.0f;
  bool m_Bound = false;
  u32 m_Variable = 0;
};

// Kind 9: plays the clips of a named state one after another.
class StateNode : public AnimTreeNode {
 public:
  explicit StateNode(AnimTree* tree) : AnimTreeNode(kState, tree) {}
  void Accept(AnimTreeVisitor& visitor) override;
};

// Kind 10: a base child plus weighted layers.
class LayerNode : public AnimTreeNode {
 public:
  explicit LayerNode(AnimTree* tree) : AnimTreeNode(kLayer, tree) {}
  void Accept(AnimTreeVisitor& visitor) override;
};

// One visit operation per kind, in this order; every one does nothing here (the empty visitor).
class AnimTreeVisitor {
 public:
  virtual ~AnimTreeVisitor() = default;
  virtual void VisitLayer(LayerNode*) {}
  virtual void VisitState(StateNode*) {}
  virtual void VisitParamBlend(ParamBlendNode*) {}
  virtual void VisitMix(MixNode*) {}
  virtual void VisitEmpty(EmptyNode*) {}
  virtual void VisitTransition(TransitionNode*) {}
  virtual void VisitClip(ClipNode*) {}
  virtual void VisitActionItem(ActionItemNode*) {}
  virtual void VisitAction(ActionNode*) {}
};
