// The animation tree: the per-instance graph of nodes (engine/anim/tree/animtreenode.h) that
// turns clips into one skeleton pose per frame, with a table of typed variables that scripts
// write and nodes read and a table that names nodes by 32-bit keys. A tree is read from a stored
// stream (Load), copied from another tree (CopyFrom) or built at run time through its operation
// table, the AnimTreeInterface that native script code calls and that sits at the tree's own
// address. Node ids are unique within a tree. Main thread only.
#pragma once

#include "engine/anim/compressed/animblend.h"
#include "engine/anim/tree/animsampler.h"
#include "engine/anim/tree/animtreenode.h"
#include "engine/base/math/vector.h"

class StreamReader;
class SklModifier;
class ActionTreeOwner;
class SignalSet;

// The blend records a tree's Collect writes for its pose job, in the layout the blend-tree
// evaluator reads. A branch: operation (0 blends left toward right by the factor, 1 the layer
// operation), left and right references (0x4000 | branch index, 0x8000 | leaf index), flag
// byte 0, the factor. A leaf: the clip's compressed data, the clip's player word (byte 12 of the
// data) with flag byte 0, the sample time in seconds.
using BlendBranch = anim::BlendBranch;
using BlendLeaf = anim::BlendLeaf;
static_assert(sizeof(BlendBranch) == 16 && offsetof(BlendBranch, factor) == 8, "16-byte branch records");
static_assert(sizeof(BlendLeaf) == 16 && offsetof(BlendLeaf, flags) == 6 && offsetof(BlendLeaf, time) == 8,
              "16-byte leaf records");

// A list of 16-byte blend records, 16-byte aligned, growing by a quarter of its capacity (8
// when empty) and kept from frame to frame: Clear only forgets the records.
template <class Record>
class BlendRecordList {
  static_assert(sizeof(Record) == 16, "16-byte records");

 public:
  BlendRecordList() = default;
  ~BlendRecordList();
  BlendRecordList(const BlendRecordList&) = delete;
  BlendRecordList& operator=(const BlendRecordList&) = delete;

  // The new record's index; -1 without memory or past the 14-bit (branches) or 15-bit
  // (leaves) reference range, given as limit.
  s32 Append(const Record& record, u32 limit);
  void Clear() { m_Count = 0; }
  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  Record* Data() const { return m_Data; }
  Record& operator[](u32 index) const { return m_Data[index]; }

 private:
  Record* m_Data = nullptr;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
};

// A tree variable: the type, then one value word (an i32 "INT" or an f32 "FLOAT") or three (an
// mth::Vector3 "VECTOR"). The accessors read and write the first word or all three whatever the
// type, as scripts do.
struct AnimTreeValue {
  enum Type : s32 { kInt = 0, kFloat = 1, kVector = 2 };

  s32 type;
  u32 m_val[3];

  s32 GetInt() const;
  f32 GetFloat() const;
  mth::Vector3 GetVector() const;
  void SetInt(s32 value);
  void SetFloat(f32 value);
  void SetVector(const mth::Vector3& value);
};
static_assert(sizeof(AnimTreeValue) == 16, "a type and 12 bytes of value");

// The tree's operation table for native script code, in this order after the destructor, and the
// pointer back to the tree. Nodes are handed out and taken back as their kind-specific interfaces
// (null for none). A variable operation on an id without a variable reads 0, 0.0 or the zero
// vector and writes nothing.
class AnimTreeInterface {
 public:
  explicit AnimTreeInterface(AnimTree* tree) : m_Tree(tree) {}
  AnimTreeInterface(const AnimTreeInterface&) = delete;
  AnimTreeInterface& operator=(const AnimTreeInterface&) = delete;
  // The tree owns its interface: destroying the interface leaves the tree alone.
  virtual ~AnimTreeInterface() = default;
  // A node of kind 2, 5, 8 or 10 under parent (null: detached); its interface.
  virtual NodeKindInterface* AddActionNode(NodeKindInterface* parent);
  virtual NodeKindInterface* AddMixNode(NodeKindInterface* parent);
  virtual NodeKindInterface* AddParamBlendNode(NodeKindInterface* parent);
  virtual NodeKindInterface* AddLayerNode(NodeKindInterface* parent);
  // Makes the node the root; the previous root's interface.
  virtual NodeKindInterface* SetRoot(NodeKindInterface* node);
  virtual NodeKindInterface* GetRoot();
  virtual void AddVariable(u32 id, s32 type);
  // The variable's type, -1 without a variable.
  virtual s32 GetVariableType(u32 id);
  virtual bool HasVariable(u32 id);
  virtual void SetInt(u32 id, s32 value);
  virtual void SetFloat(u32 id, f32 value);
  virtual void SetVector(u32 id, const mth::Vector3& value);
  virtual f32 GetFloat(u32 id);
  virtual s32 GetInt(u32 id);
  virtual mth::Vector3 GetVector(u32 id);

  AnimTree* GetTree() const { return m_Tree; }

 private:
  NodeKindInterface* AddNode(s32 kind, NodeKindInterface* parent);

  AnimTree* m_Tree;
};
static_assert(sizeof(AnimTreeInterface) == 2 * sizeof(void*), "the table and the pointer back");

// The trees and nodes that exist now. Script arguments are data, so a word is used as a tree or
// node only while it names a live one. Trees and nodes are also made on the loading thread
// (stored trees), so the sets are locked.
bool IsLiveAnimTree(const void* address);
bool IsLiveAnimTreeNode(const void* address);
// The node constructor and destructor enter and leave the node set.
void AnimTreeNodeBorn(const void* node);
void AnimTreeNodeGone(const void* node);

class AnimTree {
 public:
  // The key and variable tables' empty marker: that key cannot be bound, nor that variable added.
  static constexpr u32 kReservedId = 0xFFFFFFFFu;
  // Tree flag: the root's Update is running.
  static constexpr u32 kUpdating = 0x1;

  AnimTree();
  // Clears the tree (every node is deleted).
  ~AnimTree();
  AnimTree(const AnimTree&) = delete;
  AnimTree& operator=(const AnimTree&) = delete;

  // The tree's operation table; its address is the tree's.
  AnimTreeInterface* GetInterface() { return &m_Interface; }
  static AnimTree* FromInterface(AnimTreeInterface* table) { return table ? table->GetTree() : nullptr; }

  // A node of kind 2 to 10, marked dirty with 0x7FFFFFFE and registered under its id, attached
  // under parent, or made the root when parent is null. Null for another kind (nothing is
  // registered) or without memory.
  AnimTreeNode* CreateNode(s32 kind, AnimTreeNode* parent);
  // The same, left detached (no parent, not the root).
  AnimTreeNode* CreateDetachedNode(s32 kind);
  // Unregisters the node, detaches it from its parent, deletes it with all its descendants and
  // clears the root when the root goes.
  void DeleteNode(AnimTreeNode* node);
  // Empties the key and variable tables, deletes the root's subtree and every detached node, and
  // numbers new nodes from 1 again.
  void Clear();

  // The node of the id; null for -1 or an unknown id.
  AnimTreeNode* FindNode(s32 id);
  // The node id bound to the key, or -1.
  s32 FindNodeIdByKey(u32 key);
  // Binds the key to the node's id. False, changing nothing, when the key is bound to another
  // node's id, for a null node or the reserved key.
  bool BindKey(AnimTreeNode* node, u32 key);
  // The variable's record, or null.
  AnimTreeValue* FindVariable(u32 id);
  // A new record of the type holding 0, 0.0 or the zero vector under the id (an existing id gets
  // the new record); null for the reserved id or without memory.
  AnimTreeValue* AddVariable(u32 id, s32 type);

  AnimTreeNode* GetRoot() const { return m_Root; }
  // Makes the node (or nothing) the root; answers the previous root.
  AnimTreeNode* SetRoot(AnimTreeNode* node);
  // The skeleton that receives the pose, also the sampler's.
  void SetSkeleton(SklModifier* skeleton) {
    m_Skeleton = skeleton;
    m_Sampler.SetSkeleton(skeleton);
  }
  SklModifier* GetSkeleton() const { return m_Skeleton; }
  // The owner whose working kit action nodes play (the actions modifier); null in trees of
  // other owners, whose action nodes cannot take actions.
  void SetOwnerModifier(ActionTreeOwner* owner) { m_Owner = owner; }
  ActionTreeOwner* GetOwnerModifier() const { return m_Owner; }
  // The set that receives the signals of the tree's clips (the owner modifier's, not owned).
  void SetSignalSet(SignalSet* signals) { m_Signals = signals; }
  SignalSet* GetSignalSet() const { return m_Signals; }
  AnimSampler& GetSampler() { return m_Sampler; }
  u32 NodeCount() const { return m_Nodes.Count(); }
  u32 KeyCount() const { return m_Keys.Count(); }
  u32 VariableCount() const { return m_Variables.Count(); }
  s32 GetNextNodeId() const { return m_NextId; }
  u32 GetFlags() const { return m_Flags; }
  f32 GetFrameTime() const { return m_FrameTime; }

  // --- The pass of one frame, in this order -------------------------------------------------
  // The root's Update, with flag kUpdating set while it runs.
  void Update();
  // The root's weight to 1, then the weight visitor down the tree.
  void PropagateWeights();
  // Stores dt as the frame time and advances the root (flags 1: nodes with flag bit 0 stay),
  // then finishes the transitions that completed, the most recently queued first.
  void Advance(f32 dt, u32 flags = 1);
  // Finishes the transitions that completed, the most recently queued first.
  void FinishTransitions();
  // The frame time nodes read (a nested tree takes its outer tree's).
  void SetFrameTime(f32 dt) { m_FrameTime = dt; }
  // Both blend lists emptied and written anew by the root: the root's reference (0x4000 |
  // branch, 0x8000 | leaf), or 0 with both lists empty.
  u32 Collect();
  // With leaves and a skeleton that has bones and a runtime block: a pose job over the lists,
  // then the root motion into bone 0 (stored after the job's own writes).
  void SubmitPose();
  // The root's Reset.
  void Reset();
  // The root's root-motion matrix, or the identity.
  const mth::Matrix44& GetRootMotion() const;

  const BlendRecordList<BlendBranch>& GetBranches() const { return m_Branches; }
  const BlendRecordList<BlendLeaf>& GetLeaves() const { return m_Leaves; }
  // Appends a record: its index, or -1 without memory or past the reference range.
  s32 AppendBranch(const BlendBranch& branch);
  s32 AppendLeaf(const BlendLeaf& leaf);
  // A transition that completed during this advance, finished (most recent first) once the
  // root's advance returns; false without memory.
  bool QueueFinishedTransition(TransitionNode* node);

  // Reads a stored tree of that format version (the version of the action that holds it, 55 and
  // later) from the reader's position, in the reader's byte order, never past end (a stream
  // position; 0: the stream's end). The nodes come in depth-first pre-order: the first top-level
  // node becomes the root, later top-level nodes stay detached. Then, from version 57, the key
  // table; then the variables (a repeated id keeps its first value); then every node resolves its
  // links. A node kind outside 2 to 10, a count beyond the bytes left or data ending early stop
  // the load: the nodes read so far stay in the tree, nothing more is read or resolved, and the
  // answer is false. Clip nodes request their clips through the loading service: the tree must
  // live until the caller flushes those requests.
  bool Load(StreamReader& reader, u32 version, u32 end = 0);
  // Makes this tree a copy of source: skeleton, owner modifier, signal set, key table and variables, and a
  // clone of every node under the source node's id, linked as in the source in its child order,
  // with the root (marked dirty with 0x7FFFFFFE) the clone of the source's root. New nodes of the
  // copy are numbered from one above the highest copied id.
  void CopyFrom(AnimTree& source);

 private:
  friend class AnimTreeNode;
  AnimTreeNode* MakeNode(s32 kind, AnimTreeNode* parent, bool detached);
  bool Register(AnimTreeNode* node);
  void Unregister(AnimTreeNode* node);
  void Destroy(AnimTreeNode* node);
  void FreeVariables();

  AnimTreeInterface m_Interface;  // first: the tree's address is its interface's
  AnimTreeNode* m_Root = nullptr;
  IntHashMap m_Nodes;      // node id -> node (32-bit reference)
  IntHashMap m_Keys;       // key -> node id
  IntHashMap m_Variables;  // variable id -> AnimTreeValue (32-bit reference)
  BlendRecordList<BlendBranch> m_Branches;
  BlendRecordList<BlendLeaf> m_Leaves;
  Array<TransitionNode*> m_Finished;
  SignalSet* m_Signals = nullptr;
  AnimSampler m_Sampler;
  SklModifier* m_Skeleton = nullptr;
  ActionTreeOwner* m_Owner = nullptr;
  s32 m_NextId = 1;
  f32 m_FrameTime = 0.0f;
  u32 m_Flags = 0;
};
