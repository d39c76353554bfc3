// The object through which native script code (natively compiled scripts and native model
// libraries, built with this header) reads and drives a node of an animation tree without
// knowing the node classes: a generic interface every kind shares and a kind-specific one, each
// a table of operations whose slot order is binding. Nodes of kinds 2, 4, 5, 6, 8 and 10 make
// the object in their constructor and free it in their destructor; an interface handed out
// stays valid until its node is deleted. Native code never deletes an interface. Every
// operation forwards to the node; child positions and child interfaces are checked (a position
// not below the child count, or a child that is no live node of the same tree, answers null,
// 0 or 0.0 and changes nothing). Main thread only.
#pragma once

#include <cstddef>
#include <new>

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class AnimTreeNode;
class NodeKindInterface;
struct AnimTreeNodeInterface;
class ClipPlayState;

// The generic interface, first word of the object.
class NodeScriptInterface {
 public:
  virtual ~NodeScriptInterface() = default;
  // The kind-specific interface of this object, whichever of the six is called: the caller
  // takes the one of the node's kind (ActionNodeInterface, AnimationNodeInterface,
  // MixNodeInterface, the bare NodeKindInterface of kind 6, SpeedMixNodeInterface,
  // LayerMixNodeInterface).
  virtual NodeKindInterface* AsAction();
  virtual NodeKindInterface* AsAnimation();
  virtual NodeKindInterface* AsMix();
  virtual NodeKindInterface* AsCrossFade();
  virtual NodeKindInterface* AsSpeedMix();
  virtual NodeKindInterface* AsLayerMix();
  virtual s32 Kind();
  // Moves the child's node under this node (taken from its former parent). Nothing for a child
  // of another tree, this node itself or one of its ancestors.
  virtual void AddChild(NodeScriptInterface* child);
  // The node leaves its parent's children (both marked dirty).
  virtual void Detach();
  // The tree deletes the node with its subtree; this interface goes with it.
  virtual void Delete();
  virtual u32 ChildCount();
  // The effective weight a mixing parent gave the node (1.0 initially).
  virtual f32 Weight();
  virtual f32 Ratio();
  virtual void SetRatio(f32 ratio);
  // The generic interface of the child at that position, or null (none, or a kind without one).
  virtual NodeScriptInterface* Child(u32 index);
  virtual void BindVariable(u32 variable, u32 binding);
  virtual void UnbindVariable(u32 variable);
  // The root-motion matrix's translation row and second row, in place.
  virtual const mth::Vector3* MoveVector();
  virtual const mth::Vector3* RotationVector();

 protected:
  AnimTreeNode* Node();
  AnimTreeNodeInterface* Object();
};

// The kind-specific interface, third word of the object; kind 6 (the transition node, whose
// fade progress is its fade factor and whose duration its fade value) has these two slots only.
class NodeKindInterface {
 public:
  virtual ~NodeKindInterface() = default;
  virtual NodeScriptInterface* Generic();

 protected:
  AnimTreeNode* Node();
};

// Kind 2.
class ActionNodeInterface : public NodeKindInterface {
 public:
  // The node's action switch; flag 4 starts the action at once and completes a fade above.
  virtual void SetAction(s32 action, u32 flags);
  // The current action, zero-extended: 65535 for none.
  virtual u32 GetAction();
  virtual bool IsFinished();
  // Set while a via action plays toward the next one.
  virtual bool IsInTransition();
  // The parent is a transition node.
  virtual bool InCrossFade();
  // The blend time elapsed (fade duration x progress) under a transition node, else 0.0.
  virtual f32 CrossFadeScaledValue();
  // The fade duration under a transition node, else 0.0.
  virtual f32 CrossFadeValue();
  // Below 0.0001: 0; marks the node's durations stale.
  virtual void SetSpeed(f32 speed);
  virtual void SetNextAction(s32 action);
  // Zero-extended: 65535 for none.
  virtual u32 GetNextAction();
  // The clip play state of the current item (under an item cross-fade, the item faded to), or
  // null without an item or when the item plays no clip.
  virtual ClipPlayState* ActiveChildPlayback();
};

// Kind 4.
class AnimationNodeInterface : public NodeKindInterface {
 public:
  // The key of the clip the node plays, or the null key.
  virtual u32 GetAnimationKey();
};

// Kind 5: the mix node's weight, mode and lead, children by position.
class MixNodeInterface : public NodeKindInterface {
 public:
  // A changed weight marks the node 0x10006.
  virtual void SetWeight(u32 child, f32 weight);
  virtual f32 GetWeight(u32 child);
  // From mode 2 with children, only modes 0 and 1 (the mix takes the first child's or the
  // lead's phase); otherwise any mode.
  virtual void SetMode(s32 mode);
  virtual void SetLead(u32 child);
};

// Kind 8.
class SpeedMixNodeInterface : public NodeKindInterface {
 public:
  // Clamped to at least 0; a change marks the node 0x10006.
  virtual void SetSpeed(f32 speed);
  virtual f32 GetSpeed();
};

// Kind 10: the layer node's weight and mode per child position.
class LayerMixNodeInterface : public NodeKindInterface {
 public:
  // A changed weight marks the node 0x10006.
  virtual void SetWeight(u32 child, f32 weight);
  virtual f32 GetWeight(u32 child);
  virtual void SetChildValue(u32 child, s32 value);
  virtual s32 GetChildValue(u32 child);
};

// The object: the generic interface, the node, the kind-specific interface, one word each in
// this fixed order, so that either interface finds the node and the other interface at a fixed
// distance.
struct AnimTreeNodeInterface {
  alignas(void*) unsigned char genericWord[sizeof(void*)];
  AnimTreeNode* node;
  alignas(void*) unsigned char kindWord[sizeof(void*)];

  // The object of a node of kind 2, 4, 5, 6, 8 or 10; null for another kind or without memory.
  static AnimTreeNodeInterface* Create(AnimTreeNode* node, s32 kind);
  static void Destroy(AnimTreeNodeInterface* object);

  NodeScriptInterface* Generic() { return std::launder(reinterpret_cast<NodeScriptInterface*>(genericWord)); }
  NodeKindInterface* Kind() { return std::launder(reinterpret_cast<NodeKindInterface*>(kindWord)); }
  static AnimTreeNodeInterface* FromGeneric(NodeScriptInterface* generic) {
    return reinterpret_cast<AnimTreeNodeInterface*>(generic);
  }
  static AnimTreeNodeInterface* FromKind(NodeKindInterface* kind) {
    return kind ? reinterpret_cast<AnimTreeNodeInterface*>(reinterpret_cast<unsigned char*>(kind) -
                                                           offsetof(AnimTreeNodeInterface, kindWord))
                : nullptr;
  }
};
static_assert(offsetof(AnimTreeNodeInterface, node) == sizeof(void*), "generic interface, node, kind interface");
static_assert(offsetof(AnimTreeNodeInterface, kindWord) == 2 * sizeof(void*), "generic interface, node, kind interface");
static_assert(sizeof(AnimTreeNodeInterface) == 3 * sizeof(void*), "three words");
