/*
 * Owns a blend tree's nodes, key bindings and variables in hash tables and runs its work for a
 * frame: updating, spreading weights, advancing time, gathering blend records and submitting them
 * as a pose job. Nodes are registered by id, and keys bind to ids rather than addresses, which
 * lets CopyFrom reuse the bindings for its clones. Load and CopyFrom both make the nodes first and
 * resolve cross links once all of them exist. Collect has to run before SubmitPose, which passes
 * on the lists Collect filled without copying them. Two process-wide address sets, each under a
 * spin lock, tell whether a tree or node pointer is still live.
 */
#include "engine/anim/tree/animtree.h"

#include <cstring>
#include <unordered_set>

#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tree/animtreevisitors.h"
#include "engine/base/containers/arraygrow.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"
#include "keel/thread/spinlock.h"

namespace {

// The node table's empty key: node ids start at 1.
constexpr u32 kNoNodeId = 0;
// Initial table sizes (2^bits slots); the tables grow as entries come.
constexpr u32 kTreeTableBits = 3;
// The least bytes a stored node takes: kind, stream id, word and child count.
constexpr u32 kLeastNodeBytes = 16;
// The least bytes of a key entry, and of a variable from version 56 and before it.
constexpr u32 kKeyEntryBytes = 8;
// From version 56 a variable of a type without a stored value is just its id and type, 4 + 4
// bytes. Earlier ones always carry three value words as well: 8 + 12 = 20.
constexpr u32 kLeastVariableBytes = 8;
constexpr u32 kOldVariableBytes = 20;

// The tables hold u32 values, so pointers go in through Keel::ToRef32 and come back here. The type
// is not checked: each table must hold only its own kind of object.
AnimTreeNode* TreeNodeOf(u32 ref) { return static_cast<AnimTreeNode*>(Keel::FromRef32(ref)); }
AnimTreeValue* TreeValueOf(u32 ref) { return static_cast<AnimTreeValue*>(Keel::FromRef32(ref)); }

NodeKindInterface* KindInterfaceOf(AnimTreeNode* node) { return node ? node->GetKindInterface() : nullptr; }
AnimTreeNode* NodeOfKindInterface(NodeKindInterface* kind) {
  AnimTreeNodeInterface* object = AnimTreeNodeInterface::FromKind(kind);
  return object ? object->node : nullptr;
}

}  // namespace

// --- Variables -----------------------------------------------------------------------------------

s32 AnimTreeValue::GetInt() const {
  s32 value;
  // Copies the raw bits without looking at type. An integer 1 read through GetFloat therefore
  // gives about 1.4e-45, not 1.0.
  std::memcpy(&value, &m_val[0], 4);
  return value;
}

f32 AnimTreeValue::GetFloat() const {
  f32 value;
  std::memcpy(&value, &m_val[0], 4);
  return value;
}

mth::Vector3 AnimTreeValue::GetVector() const {
  mth::Vector3 value;
  std::memcpy(&value, m_val, 12);
  return value;
}

// The scalar setters change the first word only, and none of the setters changes type.
void AnimTreeValue::SetInt(s32 value) { std::memcpy(&m_val[0], &value, 4); }
void AnimTreeValue::SetFloat(f32 value) { std::memcpy(&m_val[0], &value, 4); }
void AnimTreeValue::SetVector(const mth::Vector3& value) { std::memcpy(m_val, &value, 12); }

// --- Interface -----------------------------------------------------------------------------------

NodeKindInterface* AnimTreeInterface::AddNode(s32 kind, NodeKindInterface* parent) {
  AnimTreeNode* parentNode = NodeOfKindInterface(parent);
  // A null parent gives a detached node here, not a new root. CreateNode with a null parent would
  // take the root's place, so a caller of the interface has to use SetRoot for that.
  return KindInterfaceOf(parentNode ? m_Tree->CreateNode(kind, parentNode) : m_Tree->CreateDetachedNode(kind));
}

NodeKindInterface* AnimTreeInterface::AddActionNode(NodeKindInterface* parent) {
  return AddNode(AnimTreeNode::kAction, parent);
}
NodeKindInterface* AnimTreeInterface::AddMixNode(NodeKindInterface* parent) { return AddNode(AnimTreeNode::kMix, parent); }
NodeKindInterface* AnimTreeInterface::AddParamBlendNode(NodeKindInterface* parent) {
  return AddNode(AnimTreeNode::kParamBlend, parent);
}
NodeKindInterface* AnimTreeInterface::AddLayerNode(NodeKindInterface* parent) {
  return AddNode(AnimTreeNode::kLayer, parent);
}

NodeKindInterface* AnimTreeInterface::SetRoot(NodeKindInterface* node) {
  return KindInterfaceOf(m_Tree->SetRoot(NodeOfKindInterface(node)));
}

NodeKindInterface* AnimTreeInterface::GetRoot() { return KindInterfaceOf(m_Tree->GetRoot()); }

void AnimTreeInterface::AddVariable(u32 id, s32 type) { m_Tree->AddVariable(id, type); }

s32 AnimTreeInterface::GetVariableType(u32 id) {
  const AnimTreeValue* value = m_Tree->FindVariable(id);
  return value ? value->type : -1;
}

bool AnimTreeInterface::HasVariable(u32 id) { return m_Tree->FindVariable(id) != nullptr; }

void AnimTreeInterface::SetInt(u32 id, s32 value) {
  // An unknown id is ignored rather than added; AddVariable has to come first.
  if (AnimTreeValue* variable = m_Tree->FindVariable(id)) variable->SetInt(value);
}

void AnimTreeInterface::SetFloat(u32 id, f32 value) {
  if (AnimTreeValue* variable = m_Tree->FindVariable(id)) variable->SetFloat(value);
}

void AnimTreeInterface::SetVector(u32 id, const mth::Vector3& value) {
  if (AnimTreeValue* variable = m_Tree->FindVariable(id)) variable->SetVector(value);
}

f32 AnimTreeInterface::GetFloat(u32 id) {
  const AnimTreeValue* variable = m_Tree->FindVariable(id);
  // Unknown ids read as zero, so a caller that must tell them from a stored zero asks HasVariable.
  return variable ? variable->GetFloat() : 0.0f;
}

s32 AnimTreeInterface::GetInt(u32 id) {
  const AnimTreeValue* variable = m_Tree->FindVariable(id);
  return variable ? variable->GetInt() : 0;
}

mth::Vector3 AnimTreeInterface::GetVector(u32 id) {
  const AnimTreeValue* variable = m_Tree->FindVariable(id);
  return variable ? variable->GetVector() : mth::Vector3{0.0f, 0.0f, 0.0f};
}

// --- Live trees and nodes ------------------------------------------------------------------------

namespace {

// Made on first use and kept to the end: trees and nodes of static objects may outlive any order
// of static destruction.
struct AnimLiveSet {
  Keel::SpinLock lock;
  std::unordered_set<const void*> addresses;
};

AnimLiveSet& AnimLiveTrees() {
  static AnimLiveSet* set = new AnimLiveSet;
  return *set;
}

AnimLiveSet& AnimLiveNodes() {
  static AnimLiveSet* set = new AnimLiveSet;
  return *set;
}

void AnimLiveAdd(AnimLiveSet& set, const void* address) {
  // Trees and nodes may come and go on several threads, so each access to a set takes that set's
  // lock.
  Keel::ScopedLock<Keel::SpinLock> guard(set.lock);
  set.addresses.insert(address);
}

void AnimLiveRemove(AnimLiveSet& set, const void* address) {
  Keel::ScopedLock<Keel::SpinLock> guard(set.lock);
  set.addresses.erase(address);
}

bool AnimLiveHas(AnimLiveSet& set, const void* address) {
  if (!address) return false;
  Keel::ScopedLock<Keel::SpinLock> guard(set.lock);
  return set.addresses.count(address) != 0;
}

}  // namespace

// The address is only compared, never followed, so a pointer to a deleted object may be asked
// about. The answer holds for the moment of the call, and an address reused by a new object of the
// same kind counts as live again.
bool IsLiveAnimTree(const void* address) { return AnimLiveHas(AnimLiveTrees(), address); }
bool IsLiveAnimTreeNode(const void* address) { return AnimLiveHas(AnimLiveNodes(), address); }
void AnimTreeNodeBorn(const void* node) { AnimLiveAdd(AnimLiveNodes(), node); }
void AnimTreeNodeGone(const void* node) { AnimLiveRemove(AnimLiveNodes(), node); }

// --- Tree ----------------------------------------------------------------------------------------

AnimTree::AnimTree() : m_Interface(this) {
  AnimLiveAdd(AnimLiveTrees(), this);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  // With the interface at offset 0, a pointer to either finds the same entry in the live set.
  static_assert(offsetof(AnimTree, m_Interface) == 0, "the tree's address is its interface's");
#pragma GCC diagnostic pop
  // Each table needs a key that marks an empty slot. Node ids never use 0, while the other two
  // give up kReservedId, which BindKey and AddVariable refuse.
  m_Nodes.Init(kTreeTableBits, kNoNodeId);
  m_Keys.Init(kTreeTableBits, kReservedId);
  m_Variables.Init(kTreeTableBits, kReservedId);
}

AnimTree::~AnimTree() {
  // The nodes go first, while the tree's address still counts as live.
  Clear();
  AnimLiveRemove(AnimLiveTrees(), this);
}

bool AnimTree::Register(AnimTreeNode* node) {
  return m_Nodes.Insert(static_cast<u32>(node->m_Id), Keel::ToRef32(node)) != IntHashMap::kRefused;
}

void AnimTree::Unregister(AnimTreeNode* node) {
  const u32* ref = m_Nodes.Get(static_cast<u32>(node->m_Id));
  // The entry goes only if it names this very node, so a node can't remove another one registered
  // under the same id. It also makes a second call harmless, as when DeleteNode and then Destroy
  // both unregister.
  if (ref && TreeNodeOf(*ref) == node) m_Nodes.Remove(static_cast<u32>(node->m_Id));
}

// Deletes a single node and expects its children to be gone already; DeleteNode sees to that.
void AnimTree::Destroy(AnimTreeNode* node) {
  Unregister(node);
  if (node->GetKind() == AnimTreeNode::kTransition) {
    // A finished transition may still be waiting in the queue, and FinishTransitions would then
    // call Finish on freed memory.
    const s32 queued = m_Finished.Find(static_cast<TransitionNode*>(node));
    if (queued >= 0) m_Finished.RemoveN(static_cast<u32>(queued), 1);
  }
  if (node == m_Root) m_Root = nullptr;
  delete node;
}

AnimTreeNode* AnimTree::MakeNode(s32 kind, AnimTreeNode* parent, bool detached) {
  AnimTreeNode* node = AnimTreeNode::Create(kind, this);
  if (!node) return nullptr;
  node->MarkDirty(AnimTreeNode::kAllDirty);
  // A node the table refuses has no parent and no entry yet, so a plain delete is enough.
  if (!Register(node)) {
    delete node;
    return nullptr;
  }
  if (detached) return node;
  // Without a parent the new node becomes the root. The old root is not deleted: it stays
  // registered without a parent, and Clear will find it.
  if (parent)
    node->SetParent(parent);
  else
    m_Root = node;
  return node;
}

AnimTreeNode* AnimTree::CreateNode(s32 kind, AnimTreeNode* parent) { return MakeNode(kind, parent, false); }

AnimTreeNode* AnimTree::CreateDetachedNode(s32 kind) { return MakeNode(kind, nullptr, true); }

void AnimTree::DeleteNode(AnimTreeNode* node) {
  if (!node) return;
  Unregister(node);
  // Marked before the node is detached, while its ancestors can still be reached from it.
  node->MarkDirty(AnimTreeNode::kAncestorBits);
  node->SetParent(nullptr);
  // The descendants, each leaf before its parent, so that no walk goes deeper than the loop.
  while (node->ChildCount()) {
    // Follows first children down to a leaf. For a node with children A and B, where A has a child
    // C, the order is C, A, B and then the node itself.
    AnimTreeNode* leaf = node->GetChild(0);
    while (leaf->ChildCount()) leaf = leaf->GetChild(0);
    // Taking the leaf off its parent's list is what lets the ChildCount loops end.
    leaf->SetParent(nullptr);
    Destroy(leaf);
  }
  Destroy(node);
}

void AnimTree::FreeVariables() {
  for (u32 slot = 0; slot < m_Variables.SlotCount(); ++slot)
    if (m_Variables.IsUsed(slot)) mem::AllocatorFree(TreeValueOf(m_Variables.At(slot).value));
  // Emptied only after the values are freed, so that no slot keeps a reference to freed memory.
  m_Variables.Init(kTreeTableBits, kReservedId);
}

void AnimTree::Clear() {
  m_Keys.Init(kTreeTableBits, kReservedId);
  FreeVariables();
  // Deletes the whole tree under the root, and Destroy sets m_Root to null. A null root is
  // accepted.
  DeleteNode(m_Root);
  // The detached nodes, each with its subtree: listed first, since deleting reorders the table.
  Array<AnimTreeNode*> detached;
  if (detached.Reserve(m_Nodes.Count())) {
    for (u32 slot = 0; slot < m_Nodes.SlotCount(); ++slot) {
      AnimTreeNode* node = m_Nodes.IsUsed(slot) ? TreeNodeOf(m_Nodes.At(slot).value) : nullptr;
      // Only nodes without a parent are listed. A child is deleted along with its top node, so
      // listing it as well would leave a dangling pointer for the loop below.
      if (node && !node->GetParent()) detached.Append(node);
    }
  }
  for (u32 i = 0; i < detached.Count(); ++i) DeleteNode(detached[i]);
  // Without memory for the list: one at a time.
  for (bool found = true; found;) {
    // Each pass deletes one parentless node and starts over from slot 0, because DeleteNode
    // changes the table being walked. If the list above did the work, one pass finds nothing and
    // the loop ends.
    found = false;
    for (u32 slot = 0; slot < m_Nodes.SlotCount() && !found; ++slot) {
      AnimTreeNode* node = m_Nodes.IsUsed(slot) ? TreeNodeOf(m_Nodes.At(slot).value) : nullptr;
      if (node && !node->GetParent()) {
        DeleteNode(node);
        found = true;
      }
    }
  }
  // No node is left to hold an id, so numbering can start again.
  m_NextId = 1;
}

AnimTreeNode* AnimTree::FindNode(s32 id) {
  // FindNodeIdByKey gives -1 for an unbound key, so its result can be passed straight to FindNode.
  if (id == -1) return nullptr;
  const u32* ref = m_Nodes.Get(static_cast<u32>(id));
  return ref ? TreeNodeOf(*ref) : nullptr;
}

s32 AnimTree::FindNodeIdByKey(u32 key) {
  const u32* id = m_Keys.Get(key);
  return id ? static_cast<s32>(*id) : -1;
}

bool AnimTree::BindKey(AnimTreeNode* node, u32 key) {
  if (!node || key == kReservedId) return false;
  const u32 id = static_cast<u32>(node->GetId());
  // The first binding stays. With a key bound to node 4, binding it to 4 again succeeds, while
  // binding it to 7 returns false and changes nothing.
  if (const u32* bound = m_Keys.Get(key)) return *bound == id;
  return m_Keys.Insert(key, id) != IntHashMap::kRefused;
}

AnimTreeValue* AnimTree::FindVariable(u32 id) {
  const u32* ref = m_Variables.Get(id);
  return ref ? TreeValueOf(*ref) : nullptr;
}

AnimTreeValue* AnimTree::AddVariable(u32 id, s32 type) {
  if (id == kReservedId) return nullptr;
  auto* value = static_cast<AnimTreeValue*>(mem::AllocatorAlloc(sizeof(AnimTreeValue), 16));
  if (!value) return nullptr;
  value->type = type;
  std::memset(value->m_val, 0, sizeof(value->m_val));
  // Looked up before the insert replaces the entry. The old value is freed only once the new one
  // is in the table, so a refused insert keeps it. After a success, pointers to the old value are
  // no longer valid.
  AnimTreeValue* old = FindVariable(id);
  if (m_Variables.Insert(id, Keel::ToRef32(value)) == IntHashMap::kRefused) {
    mem::AllocatorFree(value);
    return nullptr;
  }
  if (old) mem::AllocatorFree(old);
  return value;
}

AnimTreeNode* AnimTree::SetRoot(AnimTreeNode* node) {
  AnimTreeNode* previous = m_Root;
  // Only the pointer changes: neither tree is deleted, and the previous root stays registered as a
  // parentless node.
  m_Root = node;
  return previous;
}

// Reads the nodes depth first, then the key bindings, then the variables, and resolves links last.
// When it returns false, the nodes and variables read so far remain in the tree, where Clear can
// remove them.
bool AnimTree::Load(StreamReader& reader, u32 version, u32 end) {
  worldfile::Cursor in(reader, end);
  AnimTreeFileIds loaded;  // stream id -> node
  loaded.Init(kTreeTableBits, kReservedId);
  Array<AnimTreeNode*> order;  // every node read, in stream order
  struct Waiting {
    AnimTreeNode* node;
    u32 childrenLeft;
  };
  Array<Waiting> waiting;  // parents still owed children, the most recent last

  const u32 topLevel = in.U32();
  // A count that the remaining bytes can't hold is refused before any node is made: 100 nodes need
  // at least 1600 bytes.
  if (!in.Ok() || !in.Fits(topLevel, kLeastNodeBytes)) return false;
  // 64 bits wide, so that adding a 32-bit child count from the stream can't wrap.
  u64 nodesLeft = topLevel;
  bool rootTaken = false;
  while (nodesLeft) {
    const u32 kind = in.U32();
    if (!in.Ok() || kind < AnimTreeNode::kFirstKind || kind > AnimTreeNode::kLastKind) return false;
    const u32 fileId = in.U32();
    in.U32();  // a word kept with the stream id, of no further use
    if (!in.Ok()) return false;
    // Made detached because its place is known only from the waiting list. It is registered at
    // once, so an early return leaves it owned by the tree.
    AnimTreeNode* node = CreateDetachedNode(static_cast<s32>(kind));
    if (!node || !order.Append(node)) return false;
    loaded.Insert(fileId, Keel::ToRef32(node));
    if (!node->Read(in, version)) return false;
    // The last waiting parent gets the node. For A with children B and C, and D under B, the
    // stream order is A, B, D, C: D fills B, which is removed, so C goes to A.
    if (waiting.Count()) {
      Waiting& parent = waiting[waiting.Count() - 1];
      node->SetParent(parent.node);
      if (--parent.childrenLeft == 0) waiting.RemoveN(waiting.Count() - 1, 1);
    } else if (!rootTaken) {
      // Only the first top-level node becomes the root; later ones stay detached but registered.
      m_Root = node;
      rootTaken = true;
    }
    const u32 children = in.U32();
    --nodesLeft;
    // Checks the nodes still owed together with the new children, so nested counts can't add up to
    // more than the stream can hold.
    if (!in.Ok() || !in.Fits(nodesLeft + children, kLeastNodeBytes)) return false;
    nodesLeft += children;
    // Pushed after this node's own parent has been counted down and perhaps removed, so the last
    // entry is always the parent of the next node.
    if (children && !waiting.Append({node, children})) return false;
  }

  if (version >= 57) {
    const u32 keys = in.U32();
    if (!in.Ok() || !in.Fits(keys, kKeyEntryBytes)) return false;
    for (u32 i = 0; i < keys; ++i) {
      const u32 key = in.U32();
      const u32 fileId = in.U32();
      if (!in.Ok()) return false;
      // An entry naming no node of the stream binds nothing.
      if (AnimTreeNode* node = FindLoadedNode(loaded, fileId)) BindKey(node, key);
    }
  }

  const u32 variables = in.U32();
  if (!in.Ok() || !in.Fits(variables, version >= 56 ? kLeastVariableBytes : kOldVariableBytes)) return false;
  for (u32 i = 0; i < variables; ++i) {
    const u32 id = in.U32();
    const s32 type = static_cast<s32>(in.U32());
    // Zeroed first, so a type with no stored value, or a scalar's unused words, end up as zero.
    u32 words[3] = {0, 0, 0};
    if (version < 56)
      in.Words(words, 3, "m_val.access<mth::Vector3>()");  // the INT or FLOAT value in the first word
    else if (type == AnimTreeValue::kInt || type == AnimTreeValue::kFloat)
      words[0] = in.U32();  // "m_val.access<i32>()", "m_val.access<f32>()"
    else if (type == AnimTreeValue::kVector)
      in.Words(words, 3, "m_val.access<mth::Vector3>()");
    if (!in.Ok()) return false;
    // Tested only after the value words are read, so that a skipped duplicate still leaves the
    // cursor at the next entry.
    if (FindVariable(id)) continue;  // the first value stays
    if (AnimTreeValue* value = AddVariable(id, type)) std::memcpy(value->m_val, words, sizeof(words));
  }

  // Comes after all nodes are read, because a link may name a node that stands later in the
  // stream.
  for (u32 i = 0; i < order.Count(); ++i) order[i]->ResolveLinks(loaded);
  return true;
}

void AnimTree::CopyFrom(AnimTree& source) {
  // Copying a tree onto itself would clear the source before anything was read from it.
  if (&source == this) return;
  Clear();
  SetSkeleton(source.m_Skeleton);
  m_Owner = source.m_Owner;
  // The clones' clips signal into the same set.
  m_Signals = source.m_Signals;
  // Keys are bound to node ids, and the clones take the source's ids, so the bindings need no
  // translation.
  for (u32 slot = 0; slot < source.m_Keys.SlotCount(); ++slot)
    if (source.m_Keys.IsUsed(slot)) m_Keys.Insert(source.m_Keys.At(slot).key, source.m_Keys.At(slot).value);
  for (u32 slot = 0; slot < source.m_Variables.SlotCount(); ++slot) {
    if (!source.m_Variables.IsUsed(slot)) continue;
    const AnimTreeValue* from = TreeValueOf(source.m_Variables.At(slot).value);
    // The values are copied into new storage, so later changes in one tree don't show in the
    // other.
    if (AnimTreeValue* to = AddVariable(source.m_Variables.At(slot).key, from->type))
      std::memcpy(to->m_val, from->m_val, sizeof(to->m_val));
  }

  // Clones under the source ids; nodes made later are numbered above every copied id.
  s32 highest = 0;
  for (u32 slot = 0; slot < source.m_Nodes.SlotCount(); ++slot) {
    if (!source.m_Nodes.IsUsed(slot)) continue;
    AnimTreeNode* from = TreeNodeOf(source.m_Nodes.At(slot).value);
    AnimTreeNode* clone = from->Clone(this);
    if (!clone) continue;
    // Must be set before Register, which files the node under m_Id.
    clone->m_Id = from->m_Id;
    if (!Register(clone)) {
      delete clone;
      continue;
    }
    if (from->m_Id > highest) highest = from->m_Id;
  }
  // Source ids 2, 5 and 9 make the next id 10; a source without nodes gives 1.
  m_NextId = highest + 1;

  if (source.m_Root) {
    m_Root = FindNode(source.m_Root->m_Id);
    if (m_Root) m_Root->MarkDirty(AnimTreeNode::kAllDirty);
  }

  // Each clone under its source parent's clone, in the source's child order; a mix node's lead is
  // looked up once every clone exists.
  for (u32 slot = 0; slot < source.m_Nodes.SlotCount(); ++slot) {
    if (!source.m_Nodes.IsUsed(slot)) continue;
    AnimTreeNode* from = TreeNodeOf(source.m_Nodes.At(slot).value);
    AnimTreeNode* parent = FindNode(from->m_Id);
    // The node could not be cloned. Its children's clones then stay parentless, but are still
    // registered and so still freed by Clear.
    if (!parent) continue;
    for (u32 i = 0; i < from->ChildCount(); ++i)
      if (AnimTreeNode* child = FindNode(from->GetChild(i)->m_Id)) child->SetParent(parent);
    if (parent->GetKind() == AnimTreeNode::kMix) static_cast<MixNode*>(parent)->ResolveLeadById();
  }
}

// --- Blend records -------------------------------------------------------------------------------

template <class Record>
BlendRecordList<Record>::~BlendRecordList() {
  // ArrayFreeAligned takes the address of a void pointer, so the typed member is passed through a
  // local.
  void* data = m_Data;
  ArrayFreeAligned(&data);
  m_Data = nullptr;
}

template <class Record>
s32 BlendRecordList<Record>::Append(const Record& record, u32 limit) {
  // At the limit, or when growing fails, the list is left as it was and -1 is returned; otherwise
  // the result is the new record's index.
  if (m_Count >= limit) return -1;
  void* data = m_Data;
  if (!ArrayGrowQuarter(&data, m_Count, &m_Capacity, sizeof(Record), 16)) return -1;
  m_Data = static_cast<Record*>(data);
  m_Data[m_Count] = record;
  return static_cast<s32>(m_Count++);
}

// The member bodies are defined in this source file, so the two record types in use are
// instantiated here.
template class BlendRecordList<BlendBranch>;
template class BlendRecordList<BlendLeaf>;

s32 AnimTree::AppendBranch(const BlendBranch& branch) { return m_Branches.Append(branch, anim::kChildBranch); }

s32 AnimTree::AppendLeaf(const BlendLeaf& leaf) { return m_Leaves.Append(leaf, anim::kChildLeaf); }

// --- The pass of one frame -----------------------------------------------------------------------

void AnimTree::Update() {
  if (!m_Root) return;
  m_Flags |= kUpdating;
  m_Root->Update();
  m_Flags &= ~kUpdating;
}

void AnimTree::PropagateWeights() {
  if (!m_Root) return;
  // The root always carries full weight; the visitor then works out the rest of the tree from it.
  m_Root->SetWeight(1.0f);
  AnimWeightVisitor visitor;
  m_Root->Accept(visitor);
}

void AnimTree::Advance(f32 dt, u32 flags) {
  // Stored before the walk, so that it holds this frame's step while the nodes advance.
  m_FrameTime = dt;
  if (m_Root) m_Root->Advance(dt, flags);
  FinishTransitions();
}

void AnimTree::FinishTransitions() {
  // The count is read again each round, so transitions queued by a Finish are handled in the same
  // call. The last one queued is finished first.
  while (const u32 count = m_Finished.Count()) {
    TransitionNode* node = m_Finished[count - 1];
    // Taken off the list before Finish runs, so the list is already consistent if Finish queues or
    // destroys nodes.
    m_Finished.RemoveN(count - 1, 1);
    node->Finish();
  }
}

bool AnimTree::QueueFinishedTransition(TransitionNode* node) { return node && m_Finished.Append(node); }

u32 AnimTree::Collect() {
  // The lists may still be read by the skeleton's pending pose job.
  if (m_Skeleton && m_Skeleton->GetPendingPoseJob()) m_Skeleton->ReleasePoseJob();
  // Emptied before the walk, since the nodes append this frame's records and refer to them by
  // index.
  m_Branches.Clear();
  m_Leaves.Clear();
  const u32 reference = m_Root ? m_Root->Collect() : 0;
  // Low 16 bits of zero mean there is nothing to blend: 0x00030000 counts as empty. Clearing the
  // lists then makes SubmitPose return at its leaf count test.
  if (!(reference & 0xFFFF)) {
    m_Branches.Clear();
    m_Leaves.Clear();
  }
  return reference;
}

void AnimTree::SubmitPose() {
  if (!m_Leaves.Count() || !m_Skeleton || !m_Skeleton->GetBoneCount()) return;
  // A skeleton without a runtime block (data before version 8) gets no pose job.
  const SkeletonData* data = m_Skeleton->GetSkeletonData();
  if (!data || !data->GetRuntimeSkeleton()) return;
  PoseJobContext* context = PoseJobContext::Get();
  if (!context) return;
  // The job receives pointers into the tree's own lists, so they must not change until the job is
  // released, which Collect does before it clears them.
  context->SubmitTree(m_Skeleton, m_Branches.Data(), m_Branches.Count(), m_Leaves.Data(), m_Leaves.Count());
  // Comes after the submit, because a pose made on the calling thread fills the local matrices and
  // would overwrite a root set earlier.
  m_Skeleton->SetRootBoneMatrix(GetRootMotion());
}

void AnimTree::Reset() {
  if (m_Root) m_Root->Reset();
}

const mth::Matrix44& AnimTree::GetRootMotion() const {
  // Built once and kept, so that a reference can be returned even without a root. With a root, the
  // reference is to the node's own matrix and lasts no longer than the node.
  static const mth::Matrix44 identity = [] {
    mth::Matrix44 m;
    m.SetIdentity();
    return m;
  }();
  return m_Root ? m_Root->GetRootMotion() : identity;
}
