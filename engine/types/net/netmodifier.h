// Engine type 5 ("NET"): a directed graph whose nodes are game objects. The data file
// (".net") lists each node's object key and its links (target node number and initial
// capacity bits); post-load resolution turns the keys into objects, and networks of one
// non-zero merge id gather, at link time, into every loaded world's world-level network of
// that id. A node has no coordinates of its own: it is where its object is. The partition
// (cells splitting x and y, leaves listing the nodes whose boxes touch them) finds the node
// whose object's box holds a point; the route search and its one-shot parameters serve the
// NET_ library. Main thread.
#pragma once

#include "engine/base/containers/dynarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/vector.h"
#include "engine/world/modifier.h"

class GameObject;
namespace mth {
struct Bounds;
}

// A directed link from its owning node.
struct NetLink {
  u32 target;           // node number in the same network
  u32 capacity;         // run-time capacity bits
  u32 initialCapacity;  // from the file; Reinit copies it into capacity
  u32 flags;            // bit 0: made by merging between coincident nodes
  mth::Vector3 vectors[3];
};

// A node: its object (the key in the file, the object's 32-bit reference once resolved, 0
// without one), its links in file order (a DynArray of NetLink) and its pound.
struct NetNode {
  u32 object;
  DynArray links;
  f32 pound;

  GameObject* Object() const;
  NetLink* Link(u32 i) const { return static_cast<NetLink*>(links.At(i)); }
};

// A partition cell: its box, four children (-1 absent) and its leaf (-1 without nodes).
struct NetCell {
  f32 min[3];
  f32 max[3];
  s32 children[4];
  s32 leaf;
};

// A leaf: count node numbers from position first of the network's leaf-node array.
struct NetLeaf {
  u32 count;
  u32 first;
};

// The search's one-shot parameters, shared by every network.
struct NetSearchParams {
  static constexpr u32 kLinkInclude = 0;
  static constexpr u32 kLinkExclude = 1;
  static constexpr u32 kNodeExclude = 2;
  static constexpr u32 kNodeInclude = 3;
  static constexpr u32 kStopAtInterest = 4;
  u32 linkInclude = 0xFFFFFFFFu;
  u32 linkExclude = 0;
  u32 nodeExclude = 0;
  u32 nodeInclude = 0;
  u32 stopAtInterest = 0;
};

class alignas(16) NetworkModifier : public Modifier {
 public:
  static constexpr u32 kType = 5;
  static constexpr u32 kGrowStep = 10;
  // Links from merging between nodes closer than this.
  static constexpr f32 kCoincident = 0.1f;
  static constexpr f32 kMinCellSize = 5.0f;
  // Subdivision stops here whatever the boxes: a far or huge box cannot make it recurse on.
  static constexpr u32 kMaxDepth = 16;
  static constexpr u32 kMaxCollected = 100;

  NetworkModifier();
  ~NetworkModifier() override;
  static Modifier* CreatePrototype(u32 index);

  // Nothing while the loading service still counts other users; otherwise the base destroy,
  // every array freed, and the deletion when flag asks.
  void Destroy(u32 flag) override;
  // The base reinit; custom bits from the file, the filtered list emptied, the search
  // parameters reset, pounds 0, capacities back to their initial bits, flags down to bit 0,
  // vectors zero; the partition rebuilt.
  void Reinit() override;
  void RegisterScriptLibrary() override;
  // A new empty network (or existing) for the owner.
  Modifier* Create(void* owner, Modifier* existing) override;
  // Create, the merge id, the nodes (objects and whole links) and the object map copied;
  // pounds, custom bits and the partition start empty; the base copied.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // Every node on from moves to to (the object map stays).
  void OnHierarchyChanged(GameObject* from, GameObject* to) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // The node keys become objects; each found object enters the object map.
  void PostLoadResolve() override;
  // Merging by merge id (see the file comment).
  void PostLoadLink() override;

  u32 NodeCount() const { return nodes.Count(); }
  NetNode* Node(u32 i) const { return static_cast<NetNode*>(nodes.At(i)); }
  // The node at a number that scripts give; null outside [0, count).
  NetNode* NodeAt(s64 i) const;
  GameObject* NodeObject(u32 i) const;
  // The object's world position; zero without an object or its transforms.
  static mth::Vector3 PositionOf(GameObject* object);
  // Appends a node for the object (empty link list, entered in the object map); its number.
  u32 AppendNode(GameObject* object);
  // The first link of a whose target's object is b's object, or null.
  NetLink* FindLink(u32 a, u32 b) const;
  NetLink* FindLinkByObjects(GameObject* a, GameObject* b) const;
  // The first node with the object, or -1 (a linear scan).
  s32 FirstNodeOf(GameObject* object) const;
  // For each consecutive pair, the nodes found or appended and a link added unless one is
  // there, with capacity as its capacity and initial capacity bits.
  void AddLinksAlong(GameObject* const* objects, u32 count, u32 capacity);
  void AddLink(GameObject* a, GameObject* b, u32 capacity);
  // A link from a to b, every word zero; null when the storage cannot grow.
  NetLink* AppendLink(u32 a, u32 b);
  // The object map's node for the object, or -1.
  s32 NodeOfObject(GameObject* object) const;

  // The node's box (its object's world box, placed where the object is); false without an
  // object.
  bool NodeBox(u32 i, mth::Bounds& out) const;
  void BuildPartition();
  void FreePartition();
  // The first node, in the leaves reached, whose current box holds the point; -1 when none.
  s32 FindNodeAtPoint(const mth::Vector3& point) const;
  u32 CellCount() const { return cells.Count(); }
  u32 LeafCount() const { return leaves.Count(); }
  const NetCell* Cell(u32 i) const { return static_cast<const NetCell*>(cells.At(i)); }
  const NetLeaf* Leaf(u32 i) const { return static_cast<const NetLeaf*>(leaves.At(i)); }
  u32 LeafNode(const NetLeaf& leaf, u32 k) const { return *static_cast<const u32*>(leafNodes.At(leaf.first + k)); }

  // --- Search (netsearch.cpp) ---
  static NetSearchParams& SearchParams();
  static void SetSearchParam(s64 kind, s64 value);
  static void ResetSearchParams();
  static f32 GetLastDistance();
  static void SetLastDistance(f32 value);
  // Usable under the current parameters.
  static bool IsUsable(const NetLink& link);
  // Usable, and the target's object (when it has one) passes the default object filter.
  bool IsLinkUsable(const NetLink& link) const;
  // A node of interest under the current parameters (never while the include mask is 0).
  bool IsOfInterest(u32 node) const;
  u32 FilteredCount() const { return filtered.Count(); }
  s32 FilteredNode(s64 position) const;
  // The route search: the number of node numbers written to out (goal first), at most
  // capacity and at most room; 0 when the goal or the start has no object, a number is out
  // of range, or there is no route.
  u32 NetShortPathSearch(s32* out, u32 room, s64 capacity, s64 start, s64 goal, bool dijkstra);

  DynArray nodes;        // NetNode
  DynArray filtered;     // u32 node numbers the last search found of interest
  DynArray cells;        // NetCell
  DynArray leaves;       // NetLeaf
  DynArray leafNodes;    // u32 node numbers of every leaf
  KeyedArray objectMap;  // object reference -> node number (u32)
  u32 mergeId = 0;
  u32 customBits = 0;
  u32 initialCustomBits = 0;

 private:
  void FreeNodes();
  void Subdivide(u32 cell, f32 cellSize, u32 depth);
  void MakeLeaf(u32 cell);
  s32 FindInCell(s32 cell, const mth::Vector3& point, u32 depth) const;
  // Pushes this network's links into target, then joins target's coincident nodes.
  void MergeInto(NetworkModifier& target) const;
};

// The loader of ".net" files (the slot's user value is the owner's 32-bit reference): the
// network read, or null when the file does not open or its fields do not fit it.
void* LoadNetObject(loa::RequestSlot* slot);
