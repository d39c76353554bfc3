// The nodes of an animation tree: the base every kind shares (owning tree, id, parent and
// children, phase, dirty flags, weight, root-motion matrix) with the operation table each kind
// fills in a fixed order, the nine kinds, the object through which native script code reaches a
// node, and the visitor table. Nodes are made by their tree (AnimTree::CreateNode), which numbers
// them and keeps them in its node table, from the engine allocator with 16-byte alignment.
// Main thread only.
#pragma once

#include <cstddef>

#include "engine/anim/clipplaystate.h"
#include "engine/anim/tree/nodeinterface.h"
#include "engine/base/containers/array.h"
#include "engine/base/containers/inthashmap.h"
#include "engine/base/math/matrix.h"

class AnimTree;
class AnimTreeNode;
class AnimTreeVisitor;
class PlaylistCursor;
class StateModifier;
class Action;
struct ActionItem;
struct ActionKit;
struct ActionTransition;
struct PlaylistItem;
struct ResourceData;
struct StateKitEntry;
namespace worldfile {
class Cursor;
}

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
  // What a changed weight or parameter marks: weight totals and durations stale.
  static constexpr u32 kWeightsChanged = 0x10006;
  // Weights and blend factors at or below kNoWeight count as 0, at or above kWholeWeight as 1;
  // phases further apart than kPhaseTolerance are brought together.
  static constexpr f32 kNoWeight = 0.0001f;
  static constexpr f32 kWholeWeight = 0.9999f;
  static constexpr f32 kPhaseTolerance = 0.0001f;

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
  // Puts replacement (a detached node) in child's place in both child lists; child is left
  // detached. False when child is not a child of this node.
  bool ReplaceChild(AnimTreeNode* child, AnimTreeNode* replacement);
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
  NodeKindInterface* GetKindInterface() const { return m_Interface ? m_Interface->Kind() : nullptr; }

 protected:
  AnimTreeNode(s32 kind, AnimTree* tree);
  void AcceptChildren(AnimTreeVisitor& visitor);
  void StorePhase(f32 phase) { m_Phase = phase; }
  mth::Matrix44& RootMotion() { return m_RootMotion; }
  void SetDurationCache(f32 duration) { m_Duration = duration; }
  void SetLayerDurationCache(f32 duration) { m_LayerDuration = duration; }
  // Flag bit 0 holds a node under an advance whose flags bit 0 is set.
  bool IsHeld(u32 flags) const { return (flags & 1) && (m_Flags & 1); }
  // Sets every child's phase (clamped) and the node's.
  void SetPhaseOfAll(f32 phase);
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

// Kind 2: plays an action of the owner's working kit (ActionTreeOwner, engine/anim/actions.h),
// item after item: one action-item child per item, the current one playing. It loops to the
// action's loop item, chains to a queued action or ends (finished), and switches to another
// action through the kit's transitions, inserting a transition node above itself to blend.
// Action numbers outside the kit's slots (0 to 999) are empty slots.
class ActionNode : public AnimTreeNode {
 public:
  static constexpr u8 kNoItem = 255;
  // ChangeAction flag: start the action at once, without looking for a transition.
  static constexpr u32 kChangeAtOnce = 0x4;
  // Transition flag: the old action continues at the complementary phase.
  static constexpr u8 kComplementaryPhase = 0x20;

  explicit ActionNode(AnimTree* tree) : AnimTreeNode(kAction, tree) {}
  void Accept(AnimTreeVisitor& visitor) override;
  void Reset() override;
  // The current item's Update; a bound "INT" variable that holds another action number
  // switches to it.
  void Update() override;
  f32 GetCharacteristicSpeed() override;
  f32 GetElapsed() override;
  // The current item's duration / speed (cached until flag 4); -1 with flag bit 0, without an
  // item or at speed 0.
  f32 GetDuration() override;
  // Clamped to 0..1; clears finished and places the current item there.
  void SetPhase(f32 phase) override;
  // Plays speed x dt through the items; the time left once the action finished, in seconds.
  f32 Advance(f32 dt, u32 flags) override;
  f32 AdvancePhase(f32 fraction, u32 flags) override;
  u32 Collect() override;
  bool CanBindVariable(s32 type) override { return type == 0; }
  void BindVariable(u32, u32 variable) override;
  void UnbindVariable(u32) override;
  // The same action, current item, number and queued action at speed 1, without children.
  AnimTreeNode* Clone(AnimTree* tree) override;

  // Deletes the children and plays the action of that slot from its first item (an empty slot:
  // no item). Nothing for a number outside the kit's slots.
  void SetAction(s32 number);
  // Switches to the action of that slot: at once with kChangeAtOnce or when the kit has no
  // transition for it, else through the transition found. Nothing for an empty slot.
  void ChangeAction(s32 number, u32 flags);
  // Below 0.0001: 0.
  void SetSpeed(f32 speed);
  f32 GetSpeed() const { return m_Speed; }
  s32 GetActionNumber() const { return m_Number; }
  const Action* GetAction() const { return m_Action; }
  s32 GetQueuedAction() const { return m_Queued; }
  void SetQueuedAction(s32 number) { m_Queued = static_cast<s16>(number); }
  u8 GetCurrentItemIndex() const { return m_Item; }
  // The child that plays the current item (an action-item node, or a transition node above
  // it while an item cross-fade runs), or null.
  AnimTreeNode* GetCurrentItemNode() const { return m_Item == kNoItem ? nullptr : GetChild(m_Item); }
  bool IsFinished() const { return m_Finished != 0; }
  bool IsInVia() const { return m_Via != 0; }
  bool IsBound() const { return m_Bound; }
  u32 GetBoundVariable() const { return m_Variable; }

 private:
  const ActionKit* WorkingKit() const;
  void StartTransition(const ActionTransition& transition, s32 number);
  // The current item ended: loop, chain, finish or move on.
  void NextItem();
  void RunWeightVisit();
  f32 Play(f32 amount, u32 flags, bool fraction);

  const Action* m_Action = nullptr;
  u8 m_Item = kNoItem;
  s16 m_Number = -1;
  s16 m_Queued = -1;
  u8 m_Via = 0;
  u8 m_Finished = 0;
  f32 m_Speed = 1.0f;
  bool m_Bound = false;
  u32 m_Variable = 0;
};

// Kind 3: one item of an action, a clip segment or a stored tree played repeat-count times at
// the item's frequency multiplier inside a nested tree of its own, which shares the outer
// tree's owner, skeleton and signal set.
class ActionItemNode : public AnimTreeNode {
 public:
  explicit ActionItemNode(AnimTree* tree) : AnimTreeNode(kActionItem, tree) {}
  // Deletes the nested tree.
  ~ActionItemNode() override;
  void Accept(AnimTreeVisitor& visitor) override;
  void Reset() override;
  void Update() override;
  f32 GetCharacteristicSpeed() override;
  f32 GetElapsed() override;
  f32 GetDuration() override;
  void SetPhase(f32 phase) override;
  f32 Advance(f32 dt, u32 flags) override;
  f32 AdvancePhase(f32 fraction, u32 flags) override;
  // The nested lists appended to the outer ones, references shifted by the outer counts.
  u32 Collect() override;
  AnimTreeNode* Clone(AnimTree* tree) override;

  // The nested tree becomes a copy of the item's stored tree, or a clip node over the item's
  // segment; then it is reset.
  void SetItem(const ActionItem* item);
  const ActionItem* GetItem() const { return m_Item; }
  u8 GetPlayCount() const { return m_PlayCount; }
  f32 GetSpeed() const { return m_Speed; }
  void SetSpeed(f32 speed) { m_Speed = speed; }
  // The nested tree (made on first use; null without memory).
  AnimTree* GetNestedTree() const { return m_NestedTree; }
  AnimTree* EnsureNestedTree();

 private:
  // The nested tree takes the outer tree's owner, skeleton and signal set.
  void ShareOuter();
  f32 Play(f32 amount, u32 flags, bool fraction);
  // speed x frequency multiplier.
  f32 Rate() const;

  const ActionItem* m_Item = nullptr;
  u8 m_PlayCount = 0;
  AnimTree* m_NestedTree = nullptr;  // owned
  f32 m_Speed = 1.0f;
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
  // What both advances do first: clears the root motion and, unless the node is held or has
  // no clip or tree (false), takes up a landed clip, points the sampler and captures the root
  // at the first sample.
  bool PrepareAdvance(u32 flags);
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

// Kind 5: weighted blend of any number of children, one weight per child in child order. Mode
// 0 plays the children in step over a weight-averaged cycle, mode 1 follows a lead child (without
// one, as mode 2), mode 2 lets every child play its own time.
class MixNode : public AnimTreeNode {
 public:
  static constexpr u32 kNoBinding = 0xFFFFFFFFu;  // the bindings' empty key
  enum Mode : s32 { kSynchronised = 0, kLed = 1, kFree = 2 };

  explicit MixNode(AnimTree* tree);
  void Accept(AnimTreeVisitor& visitor) override;
  // The children that count (weight above 0.0001) from phase 0.
  void Reset() override;
  // The children's Update, bound weights from their variables, then the characteristic speed.
  void Update() override;
  // As the base; a new child without a weight gets 1.0.
  bool AddChild(AnimTreeNode* child) override;
  // As the base, and the child's weight goes; a removed lead is no longer the lead.
  s32 RemoveChild(AnimTreeNode* child) override;
  f32 GetCharacteristicSpeed() override { return m_Speed; }
  f32 GetElapsed() override;
  // Mode 0: the weight-normalised mean of the timed children's durations (-1 without one);
  // mode 1: the lead's; mode 2: -1. Cached until flag 4.
  f32 GetDuration() override;
  // Clamped to 0..1; every child is placed there too.
  void SetPhase(f32 phase) override;
  f32 Advance(f32 dt, u32 flags) override;
  f32 AdvancePhase(f32 fraction, u32 flags) override;
  // Halves of the weighted children blended recursively, each branch before its inputs.
  u32 Collect() override;
  u32 GetInputCount() override { return m_Weights.Count(); }
  bool CanBindVariable(s32 type) override { return type == 1; }
  // The variable's f32 drives the weight of that child index.
  void BindVariable(u32 childIndex, u32 variable) override;
  void UnbindVariable(u32 childIndex) override;
  // Weights, lead stream id, the stored word, the mode byte and the bindings {child index,
  // variable id}.
  bool Read(worldfile::Cursor& in, u32 version) override;
  // In mode 1 the lead stream id becomes the lead node; other modes have no lead.
  void ResolveLinks(AnimTreeFileIds& table) override;
  AnimTreeNode* Clone(AnimTree* tree) override;
  // Takes as lead the node of the lead id in the node's tree (none for -1 or an unknown id).
  void ResolveLeadById();

  // A child's weight: changing it marks the node 0x10006. 0 for a node that is no child.
  void SetChildWeight(AnimTreeNode* child, f32 weight);
  f32 GetChildWeight(const AnimTreeNode* child) const;
  void SetLead(AnimTreeNode* child);
  // From mode 2 (with children) only to 0, after placing the mix at the first child's phase,
  // or to 1, at the lead's phase.
  void SetMode(s32 mode);
  // The weight visit: each child's weight = the mix's weight x its share of all weights.
  void SetChildWeights();
  // Recomputes both weight totals when flag 0x10000 marks them stale.
  void UpdateTotals();
  f32 GetTotalWeight() const { return m_TotalAll; }
  f32 GetTimedWeight() const { return m_TotalTimed; }

  const Array<f32>& GetWeights() const { return m_Weights; }
  s32 GetMode() const { return m_Mode; }
  AnimTreeNode* GetLead() const { return m_Lead; }
  s32 GetLeadId() const { return m_LeadId; }
  u32 GetStoredWord() const { return m_Word; }
  // The variable bound to a child index, or kNoBinding.
  u32 GetBinding(u32 childIndex);
  u32 BindingCount() const { return m_Bindings.Count(); }

 private:
  // The mode that plays: mode 1 without a lead plays as mode 2.
  s32 PlayedMode() const { return m_Mode == kLed && !m_Lead ? kFree : m_Mode; }
  f32 WeightAt(u32 index) const { return index < m_Weights.Count() ? m_Weights[index] : 0.0f; }
  // The children's root motions mixed by their weights.
  void BlendRootMotions();
  u32 Build(const u32* indices, u32 count, f32 share);

  Array<f32> m_Weights;
  s32 m_Mode = kSynchronised;
  AnimTreeNode* m_Lead = nullptr;
  s32 m_LeadId = -1;
  f32 m_TotalAll = 0.0f;
  f32 m_TotalTimed = 0.0f;
  u32 m_Word = 0;
  IntHashMap m_Bindings;  // child index -> variable id
  f32 m_Speed = -1.0f;
};

// Kind 6: cross-fade from a source child (1) to a destination child (0) over a duration; once
// the fade is complete the tree puts the destination in its place and deletes it with the source.
class TransitionNode : public AnimTreeNode {
 public:
  // Flag bits: 0 plays both children in step, 1 holds the source, 2 lets the phase and the
  // leftover follow the source.
  static constexpr u8 kInStep = 0x1;
  static constexpr u8 kSourceHeld = 0x2;
  static constexpr u8 kFollowSource = 0x4;

  explicit TransitionNode(AnimTree* tree) : AnimTreeNode(kTransition, tree) {}
  void Accept(AnimTreeVisitor& visitor) override;
  void Reset() override;
  void Update() override;
  f32 GetCharacteristicSpeed() override { return m_Speed; }
  f32 GetElapsed() override { return 0.0f; }
  f32 GetDuration() override;
  void SetPhase(f32 phase) override;
  f32 Advance(f32 dt, u32 flags) override;
  f32 AdvancePhase(f32 fraction, u32 flags) override;
  u32 Collect() override;
  AnimTreeNode* Clone(AnimTree* tree) override;

  // The fade's length in seconds and its flag bits (0 to 2); the progress starts at 0.
  void Setup(f32 seconds, u8 flags);
  f32 GetProgress() const { return m_Progress; }
  // Moves the fade to progress (1: complete).
  void SetProgress(f32 progress) { m_Progress = progress; }
  f32 GetFadeDuration() const { return m_FadeDuration; }
  u8 GetTransitionFlags() const { return m_TransitionFlags; }
  AnimTreeNode* GetDestination() const { return GetChild(0); }
  AnimTreeNode* GetSource() const { return GetChild(1); }
  // The weight visit: the destination gets t x the weight, the source the rest.
  void SetChildWeights();
  // Puts the destination in the transition's place (or makes it the root) and deletes the
  // transition with the source. The node is gone afterwards.
  void Finish();

 private:
  // Steps 1 and 2 of an advance: the fade moves on by the tree's frame time, the node is queued
  // for finishing at its end, and the weights follow when time passes.
  void MoveFade(bool timePassed);
  void BlendRootMotions();

  f32 m_Progress = 0.0f;
  f32 m_FadeDuration = 0.0f;
  u8 m_TransitionFlags = 0;
  bool m_Queued = false;
  f32 m_Speed = -1.0f;
};

// Kind 7: no pose, no duration (the base's answers: -1 timing, 0 advances, no records).
class EmptyNode : public AnimTreeNode {
 public:
  explicit EmptyNode(AnimTree* tree) : AnimTreeNode(kEmpty, tree) {}
  void Accept(AnimTreeVisitor& visitor) override;
};

// Kind 8: blends the two children, ordered by speed, that bracket a speed parameter so that the
// pair moves at that speed; past the fastest (or below the slowest) child that child plays alone,
// faster or slower.
class ParamBlendNode : public AnimTreeNode {
 public:
  explicit ParamBlendNode(AnimTree* tree) : AnimTreeNode(kParamBlend, tree) {}
  void Accept(AnimTreeVisitor& visitor) override;
  void Reset() override;
  // The children's Update, the bound parameter, then the choice of children and factor.
  void Update() override;
  // The parameter.
  f32 GetCharacteristicSpeed() override { return m_Parameter; }
  f32 GetElapsed() override;
  f32 GetDuration() override;
  void SetPhase(f32 phase) override;
  f32 Advance(f32 dt, u32 flags) override;
  f32 AdvancePhase(f32 fraction, u32 flags) override;
  u32 Collect() override;
  u32 GetInputCount() override { return 1; }
  bool CanBindVariable(s32 type) override { return type == 1; }
  void BindVariable(u32 parameter, u32 variable) override;
  void UnbindVariable(u32 parameter) override;
  // The parameter, a binding flag and, when set, the bound variable's id.
  bool Read(worldfile::Cursor& in, u32 version) override;
  AnimTreeNode* Clone(AnimTree* tree) override;

  // Negative values become 0; a change marks the node 0x10006.
  void SetParameter(f32 parameter);
  f32 GetParameter() const { return m_Parameter; }
  bool IsBound() const { return m_Bound; }
  u32 GetBoundVariable() const { return m_Variable; }
  s32 GetLowerIndex() const { return m_Lower; }
  f32 GetFactor() const { return m_Factor; }
  f32 GetSpeedRatio() const { return m_SpeedRatio; }
  // The weight visit: the lower child gets (1 - factor) x the weight, the upper one the factor.
  void SetChildWeights();

 private:
  void Select();
  // Advances the chosen children by fraction from the node's phase; the larger leftover.
  f32 Step(f32 fraction, u32 flags);

  s32 m_Lower = 0;
  f32 m_Factor = 0.0f;
  f32 m_SpeedRatio = 1.0f;
  f32 m_Parameter = 0.0f;
  bool m_Bound = false;
  u32 m_Variable = 0;
};

// Kind 9: plays the clips of a named state of the State modifier's kits one after another, as
// the state's playlist cursor hands them out, through its one child, a clip node. An item whose
// animation is still loading is waited on and taken up when it arrives.
class StateNode : public AnimTreeNode {
 public:
  explicit StateNode(AnimTree* tree) : AnimTreeNode(kState, tree) {}
  // Deletes the cursor.
  ~StateNode() override;
  void Accept(AnimTreeVisitor& visitor) override;
  void Reset() override;
  void Update() override;
  f32 GetCharacteristicSpeed() override;
  f32 GetElapsed() override;
  f32 GetDuration() override;
  void SetPhase(f32 phase) override;
  f32 Advance(f32 dt, u32 flags) override;
  f32 AdvancePhase(f32 fraction, u32 flags) override;
  u32 Collect() override;
  // The same State modifier and state, started anew at its next Update or Advance.
  AnimTreeNode* Clone(AnimTree* tree) override;

  void SetStateModifier(StateModifier* modifier) { m_Modifier = modifier; }
  StateModifier* GetStateModifier() const { return m_Modifier; }
  // Looks the name up in the modifier's kits; when found, a new clip child plays the state's
  // first item. A name found nowhere leaves the node without state, playing out its clip.
  void SetState(const char* name);
  // The state's name, or the empty text.
  const char* GetStateName() const;
  const StateKitEntry* GetStateEntry() const { return m_Entry; }
  PlaylistCursor* GetCursor() const { return m_Cursor; }
  bool IsFinished() const { return m_Finished != 0; }
  // An item handed out whose animation has not arrived yet.
  bool IsWaiting() const { return m_Waiting != nullptr; }

 private:
  ClipNode* ClipChild() const;
  // Starts the cursor (made now when the playlist has arrived since) and plays its first item.
  void StartCursor();
  // The child plays clip (the same clip restarts), or waits on item when it has not arrived.
  void Play(ResourceData* clip, PlaylistItem* item);
  // Takes up a waited-on animation that arrived.
  void TakeArrived();
  f32 Step(f32 amount, u32 flags, bool fraction);

  StateModifier* m_Modifier = nullptr;
  StateKitEntry* m_Entry = nullptr;
  PlaylistCursor* m_Cursor = nullptr;
  PlaylistItem* m_Waiting = nullptr;
  bool m_Restart = false;  // a clone starts its state at its first Update or Advance
  u8 m_Finished = 0;
};

// Kind 10: a base child (0) with weighted layers (the children after it) applied over it, each
// with a mode (1: the layer operation, else a blend).
class LayerNode : public AnimTreeNode {
 public:
  explicit LayerNode(AnimTree* tree);
  void Accept(AnimTreeVisitor& visitor) override;
  void Reset() override;
  // The children's Update, then bound layer weights from their variables.
  void Update() override;
  // As the base; a new child gets weight 1.0 and mode 0 when the arrays are short of it.
  bool AddChild(AnimTreeNode* child) override;
  // As the base, and the child's weight and mode go.
  s32 RemoveChild(AnimTreeNode* child) override;
  // The base child's (0, -1 and -1 without children).
  f32 GetCharacteristicSpeed() override;
  f32 GetElapsed() override;
  f32 GetDuration() override;
  void SetPhase(f32 phase) override;
  // Every child of weight above 0.0001 advances; the base's leftover and root motion are the
  // node's.
  f32 Advance(f32 dt, u32 flags) override;
  f32 AdvancePhase(f32 fraction, u32 flags) override;
  // One branch per active layer, topmost first, each over the layers below it and the base.
  u32 Collect() override;
  u32 GetInputCount() override { return m_LayerWeights.Count() < 2 ? 0 : m_LayerWeights.Count() - 1; }
  bool CanBindVariable(s32 type) override { return type == 1; }
  // The variable's f32 drives the weight of child layer + 1.
  void BindVariable(u32 layer, u32 variable) override;
  void UnbindVariable(u32 layer) override;
  AnimTreeNode* Clone(AnimTree* tree) override;

  // A change of a child's weight marks the node 0x10006. 0 for a node that is no child.
  void SetLayerWeight(AnimTreeNode* child, f32 weight);
  f32 GetLayerWeight(const AnimTreeNode* child) const;
  void SetLayerMode(AnimTreeNode* child, s32 mode);
  s32 GetLayerMode(const AnimTreeNode* child) const;
  // The weight visit: each child's weight = its layer weight x the node's weight.
  void SetChildWeights();
  const Array<f32>& GetLayerWeights() const { return m_LayerWeights; }
  const Array<s32>& GetLayerModes() const { return m_Modes; }

 private:
  f32 WeightAt(u32 index) const { return index < m_LayerWeights.Count() ? m_LayerWeights[index] : 0.0f; }
  f32 Step(f32 amount, u32 flags, bool fraction);

  Array<s32> m_Modes;
  Array<f32> m_LayerWeights;
  IntHashMap m_Bindings;  // layer number -> variable id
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
