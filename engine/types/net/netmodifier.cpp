/*
 * Keeps a directed graph whose nodes refer to game objects and whose links carry capacity bits,
 * flags and user vectors, and answers lookups by number, object or point. LoadNetObject fills the
 * nodes with the file's object keys, PostLoadResolve turns these into 32-bit references and fills
 * the object map, and PostLoadLink copies the graph into the networks of the loaded worlds that
 * share its merge id. Reinit then resets the run-time state and builds the partition, without
 * which point lookups find nothing. Links name their target by node number, so nodes are never
 * removed one by one or reordered.
 */
#include "engine/types/net/netmodifier.h"

#include <cmath>

#include "engine/base/math/intersect.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/net/netlibrary.h"
#include "engine/world/gameobject.h"
#include "engine/world/world.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldmanager.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"

namespace {

// The bytes a link takes in the file, target and capacity, and below those a node takes at the
// least, key and link count. The loader checks the file's counts against them.
constexpr u32 kLinkRecordSize = 8;
constexpr u32 kNodeRecordSize = 8;

// Keeps one broken box from spoiling the partition: a single infinite side would make the root
// cell and the cell size infinite.
bool IsFinite(const mth::Bounds& b) {
  return std::isfinite(b.min.x) && std::isfinite(b.min.y) && std::isfinite(b.min.z) && std::isfinite(b.max.x) &&
         std::isfinite(b.max.y) && std::isfinite(b.max.z);
}

// The faces count as inside, so a flat box still holds the points on it.
bool Holds(const mth::Bounds& b, const mth::Vector3& p) {
  return p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y && p.z >= b.min.z && p.z <= b.max.z;
}

// The entry comes from Append(nullptr) and not from a NetNode constructor, so the link array is
// zeroed before Init and the fields are set by hand.
void InitNode(NetNode& node, u32 object) {
  node.object = object;
  node.links.Zero();
  node.links.Init(sizeof(NetLink), NetworkModifier::kGrowStep, false);
  node.pound = 0.0f;
}

}  // namespace

// The zero vector also stands for no object or no transforms; a caller that must tell this from a
// real origin checks the transforms itself.
mth::Vector3 NetworkModifier::PositionOf(GameObject* object) {
  return object && object->transforms ? object->GetWorldTransform()->position : mth::Vector3{};
}

// Valid only once PostLoadResolve has run; until then the word of a loaded node is the file's key
// and not a reference.
GameObject* NetNode::Object() const { return static_cast<GameObject*>(Keel::FromRef32(object)); }

NetworkModifier::NetworkModifier() {
  typeIndex = kType;
  nodes.Init(sizeof(NetNode), kGrowStep, false);
  filtered.Init(sizeof(u32), kGrowStep, false);
  cells.Init(sizeof(NetCell), kGrowStep, false);
  leaves.Init(sizeof(NetLeaf), kGrowStep, false);
  leafNodes.Init(sizeof(u32), kGrowStep, false);
  objectMap.Init(sizeof(u32), kGrowStep, false);
}

NetworkModifier::~NetworkModifier() {
  FreeNodes();
  filtered.Free();
  FreePartition();
}

Modifier* NetworkModifier::CreatePrototype(u32) { return new NetworkModifier; }

// The link arrays are reached through the node array, so they go first. The arrays need Init again
// before the next append, as in PostLoadLink.
void NetworkModifier::FreeNodes() {
  for (u32 i = 0; i < NodeCount(); ++i) Node(i)->links.Free();
  nodes.Free();
  objectMap.Free();
}

void NetworkModifier::FreePartition() {
  cells.Free();
  leaves.Free();
  leafNodes.Free();
}

// The release comes first because a network that is still in use must keep all its data. With a
// non-zero flag the object is gone on return, and its destructor runs the same frees again on the
// emptied arrays.
void NetworkModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used by another object
  Modifier::Destroy(flag);
  filtered.Free();
  FreeNodes();
  FreePartition();
  if (flag) delete this;
}

void NetworkModifier::Reinit() {
  Modifier::Reinit();
  customBits = initialCustomBits;
  filtered.Clear();
  // These are shared by all networks, so starting one network again also drops parameters set for
  // another.
  ResetSearchParams();
  for (u32 i = 0; i < NodeCount(); ++i) {
    NetNode* node = Node(i);
    node->pound = 0.0f;
    for (u32 k = 0; k < node->links.Count(); ++k) {
      NetLink* link = node->Link(k);
      // Undoes what NET_LinkCapaSet changed during play.
      link->capacity = link->initialCapacity;
      // Only bit 0 survives, the one MergeInto sets on links between coincident nodes: 0x5 becomes
      // 0x1.
      link->flags &= 1u;
      for (mth::Vector3& v : link->vectors) v = {};
    }
  }
  // Built from the boxes as they are now, so it comes at each restart and not once at load.
  BuildPartition();
}

void NetworkModifier::RegisterScriptLibrary() { RegisterNetLibrary(); }

// An existing modifier of another type gives null. A new network is made only when none is passed
// in.
Modifier* NetworkModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = existing ? dynamic_cast<NetworkModifier*>(existing) : new NetworkModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* NetworkModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<NetworkModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  copy->mergeId = mergeId;
  // Nodes are appended in their old order, so in an empty copy each keeps its number and the
  // copied links still point at the right targets.
  for (u32 i = 0; i < NodeCount(); ++i) {
    const NetNode* from = Node(i);
    const u32 n = copy->AppendNode(from->Object());
    if (n == 0xFFFFFFFFu) break;
    NetNode* to = copy->Node(n);
    to->object = from->object;
    to->links.CopyFrom(from->links);
  }
  CopyBaseTo(copy, newOwner);
  return copy;
}

void NetworkModifier::OnHierarchyChanged(GameObject* from, GameObject* to) {
  if (!from) return;  // an empty reference is no object being replaced
  const u32 was = Keel::ToRef32(from);
  // The loop does not stop at the first match, since several nodes may refer to one object.
  for (u32 i = 0; i < NodeCount(); ++i)
    if (Node(i)->object == was) Node(i)->object = Keel::ToRef32(to);
}

bool NetworkModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadNetObject) != nullptr;
}

void NetworkModifier::PostLoadResolve() {
  for (u32 i = 0; i < NodeCount(); ++i) {
    NetNode* node = Node(i);
    // The address is passed so that the key can be replaced in place by the reference, which
    // NetNode::Object reads from then on.
    if (GameObject* object = GameObject::ResolveReference(&node->object, "NET")) {
      objectMap.Insert(Keel::ToRef32(object), &i);
    } else {
      // The node stays, only without an object: removing it would shift the numbers that links
      // use.
      node->object = 0;
    }
  }
}

// Merge id 0 takes no part in merging. A world-level network must have emptied itself here before
// others merge into it, or its FreeNodes would throw away what they added.
void NetworkModifier::PostLoadLink() {
  if (mergeId == 0) return;
  if (flags & kWorldLevel) {
    // A world-level network is only a merge target: its own file data goes.
    FreeNodes();
    nodes.Init(sizeof(NetNode), kGrowStep, false);
    objectMap.Init(sizeof(u32), kGrowStep, false);
    return;
  }
  WorldManager& manager = WorldManager::Get();
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    const auto* world = static_cast<const World*>(manager.worlds[w]);
    if (!world) continue;
    for (u32 n = 0;; ++n) {
      Modifier* modifier = world->GetModifier(kType, n);
      if (!modifier) break;
      auto* target = dynamic_cast<NetworkModifier*>(modifier);
      // The search goes on after a match, so the graph is copied into every network with the id,
      // in all loaded worlds.
      if (target && target != this && target->mergeId == mergeId) MergeInto(*target);
    }
  }
}

// Node numbers differ between the two networks, so links are carried over by their objects, and
// AddLink appends the nodes the target lacks. A node that has no links and is no link's target is
// not carried over. The second pass joins nodes that lie at almost the same place.
void NetworkModifier::MergeInto(NetworkModifier& target) const {
  for (u32 i = 0; i < NodeCount(); ++i) {
    const NetNode* node = Node(i);
    for (u32 k = 0; k < node->links.Count(); ++k) {
      const NetLink* link = node->Link(k);
      GameObject* a = node->Object();
      GameObject* b = link->target < NodeCount() ? NodeObject(link->target) : nullptr;
      target.AddLink(a, b, 0);
      // AddLink returns nothing and leaves an existing link as it is, so the link is looked up
      // again. Its capacity and flags are overwritten either way, so the network merged last
      // decides.
      if (NetLink* pushed = target.FindLinkByObjects(a, b)) {
        pushed->capacity = link->capacity;
        pushed->flags = link->flags;
      }
    }
  }
  // The second pass adds links but no nodes, so the count can be taken once. It compares every
  // pair in the target, 19900 pairs for 200 nodes, including those from earlier merges.
  const u32 count = target.NodeCount();
  for (u32 i = 0; i < count; ++i) {
    GameObject* a = target.NodeObject(i);
    if (!a) continue;
    const mth::Vector3 pa = PositionOf(a);
    for (u32 j = i + 1; j < count; ++j) {
      GameObject* b = target.NodeObject(j);
      if (!b) continue;
      const mth::Vector3 d = PositionOf(b) - pa;
      // Written as a negated test so that a NaN distance skips the pair.
      if (!(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) < kCoincident)) continue;
      // Each direction is checked on its own, so merging several networks does not stack up
      // duplicate links.
      if (!target.FindLink(i, j))
        if (NetLink* link = target.AppendLink(i, j)) link->flags = 1;
      if (!target.FindLink(j, i))
        if (NetLink* link = target.AppendLink(j, i)) link->flags = 1;
    }
  }
}

// Takes the scripts' 64-bit numbers and tests them before narrowing, so 0x100000001 is refused and
// not read as node 1.
NetNode* NetworkModifier::NodeAt(s64 i) const {
  return i >= 0 && i < static_cast<s64>(NodeCount()) ? Node(static_cast<u32>(i)) : nullptr;
}

GameObject* NetworkModifier::NodeObject(u32 i) const { return i < NodeCount() ? Node(i)->Object() : nullptr; }

// Answers 0xFFFFFFFF when the array cannot grow. Growth may move the array, so do not keep a
// NetNode pointer across this call. A node without an object gets no entry in the object map.
u32 NetworkModifier::AppendNode(GameObject* object) {
  const s32 at = nodes.Append(nullptr);
  if (at < 0) return 0xFFFFFFFFu;
  const u32 n = static_cast<u32>(at);
  InitNode(*Node(n), Keel::ToRef32(object));
  if (object) objectMap.Insert(Keel::ToRef32(object), &n);
  return n;
}

// Compares the objects of the nodes and not their numbers: if nodes 3 and 7 refer to one object, a
// link from 0 to 7 also answers for 0 to 3.
NetLink* NetworkModifier::FindLink(u32 a, u32 b) const {
  if (a >= NodeCount() || b >= NodeCount()) return nullptr;
  const NetNode* from = Node(a);
  const u32 object = Node(b)->object;
  for (u32 k = 0; k < from->links.Count(); ++k) {
    NetLink* link = from->Link(k);
    if (link->target < NodeCount() && Node(link->target)->object == object) return link;
  }
  return nullptr;
}

// Scans the nodes and answers the lowest number that holds the object, at a cost that grows with
// the node count.
s32 NetworkModifier::FirstNodeOf(GameObject* object) const {
  const u32 word = Keel::ToRef32(object);
  for (u32 i = 0; i < NodeCount(); ++i)
    if (Node(i)->object == word) return static_cast<s32>(i);
  return -1;
}

NetLink* NetworkModifier::FindLinkByObjects(GameObject* a, GameObject* b) const {
  const s32 na = FirstNodeOf(a);
  const s32 nb = FirstNodeOf(b);
  if (na < 0 || nb < 0) return nullptr;
  return FindLink(static_cast<u32>(na), static_cast<u32>(nb));
}

// Joins each object to the next, so 4 objects give 3 links, in one direction only. Writing the
// test as k + 1 < count keeps a count of 0 from wrapping around.
void NetworkModifier::AddLinksAlong(GameObject* const* objects, u32 count, u32 capacity) {
  for (u32 k = 0; k + 1 < count; ++k) {
    s32 a = FirstNodeOf(objects[k]);
    if (a < 0) a = static_cast<s32>(AppendNode(objects[k]));
    // Looked up after the first node has been appended, so the same object twice in a row shares
    // one node.
    s32 b = FirstNodeOf(objects[k + 1]);
    if (b < 0) b = static_cast<s32>(AppendNode(objects[k + 1]));
    if (a < 0 || b < 0) return;  // the storage could not grow
    // A link that exists keeps its capacity.
    if (FindLink(static_cast<u32>(a), static_cast<u32>(b))) continue;
    if (NetLink* link = AppendLink(static_cast<u32>(a), static_cast<u32>(b))) {
      // Both values are set, or Reinit would put the capacity back to 0.
      link->capacity = capacity;
      link->initialCapacity = capacity;
    }
  }
}

void NetworkModifier::AddLink(GameObject* a, GameObject* b, u32 capacity) {
  GameObject* pair[2] = {a, b};
  AddLinksAlong(pair, 2, capacity);
}

// Only the source number is checked; a valid target is up to the caller. The returned pointer
// holds until the next link is appended to this node.
NetLink* NetworkModifier::AppendLink(u32 a, u32 b) {
  if (a >= NodeCount()) return nullptr;
  NetLink link = {};
  link.target = b;
  const s32 at = Node(a)->links.Append(&link);
  return at < 0 ? nullptr : Node(a)->Link(static_cast<u32>(at));
}

s32 NetworkModifier::NodeOfObject(GameObject* object) const {
  if (!object) return -1;
  const void* payload = objectMap.Get(Keel::ToRef32(object), nullptr);
  return payload ? *static_cast<const s32*>(payload) : -1;
}

// --- Partition --------------------------------------------------------------------------------

bool NetworkModifier::NodeBox(u32 i, mth::Bounds& out) const {
  GameObject* object = NodeObject(i);
  if (!object || !object->transforms) return false;
  // The world's box of the object is already placed at the object's position.
  out = {};
  // Read from the object at each call, so a point query sees where the object is now.
  object->GetGlobalBoundingBox(out, 0);
  return true;
}

void NetworkModifier::BuildPartition() {
  FreePartition();
  cells.Init(sizeof(NetCell), kGrowStep, false);
  leaves.Init(sizeof(NetLeaf), kGrowStep, false);
  leafNodes.Init(sizeof(u32), kGrowStep, false);
  mth::Bounds root = {};
  bool any = false;
  for (u32 i = 0; i < NodeCount(); ++i) {
    mth::Bounds box;
    if (!NodeBox(i, box) || !IsFinite(box)) continue;
    // The first box starts the root; growing it from a zero box would always pull in the origin.
    if (!any) {
      root = box;
      any = true;
      continue;
    }
    root.min = {std::fmin(root.min.x, box.min.x), std::fmin(root.min.y, box.min.y), std::fmin(root.min.z, box.min.z)};
    root.max = {std::fmax(root.max.x, box.max.x), std::fmax(root.max.y, box.max.y), std::fmax(root.max.z, box.max.z)};
  }
  if (!any) return;
  const mth::Vector3 d = root.max - root.min;
  // The cube root of a thousandth of the volume, so about a tenth of the side: 100 x 100 x 100
  // gives 10. A flat network has volume 0 and falls back to kMinCellSize.
  const f32 cellSize = std::fmax(kMinCellSize, std::cbrt(std::fabs(d.x) * std::fabs(d.y) * std::fabs(d.z) * 0.001f));
  NetCell cell = {{root.min.x, root.min.y, root.min.z}, {root.max.x, root.max.y, root.max.z}, {-1, -1, -1, -1}, -1};
  if (cells.Append(&cell) < 0) return;
  Subdivide(0, cellSize, 0);
}

void NetworkModifier::Subdivide(u32 index, f32 cellSize, u32 depth) {
  // A copy, because appending the children may move the cell array; the parent is fetched again to
  // store each child for the same reason.
  const NetCell parent = *static_cast<NetCell*>(cells.At(index));
  // Stops as soon as one side is shorter than the cell size. With cell size 10, a cube of side 100
  // halves to 50, 25, 12.5 and 6.25 and ends at depth 4, unless kMaxDepth comes first. Z is tested
  // but never split, so a 100 x 100 x 2 network, with a cell size of at least 2.7, stays one leaf.
  if (depth >= kMaxDepth || cellSize > parent.max[0] - parent.min[0] || cellSize > parent.max[1] - parent.min[1] ||
      cellSize > parent.max[2] - parent.min[2]) {
    MakeLeaf(index);
    return;
  }
  const f32 midX = (parent.min[0] + parent.max[0]) * 0.5f;
  const f32 midY = (parent.min[1] + parent.max[1]) * 0.5f;
  // Bit 0 of c picks the x half and bit 1 the y half, so child 2 is low x and high y. Each child
  // keeps the full z range.
  for (u32 c = 0; c < 4; ++c) {
    NetCell child = {{(c & 1) ? midX : parent.min[0], (c & 2) ? midY : parent.min[1], parent.min[2]},
                     {(c & 1) ? parent.max[0] : midX, (c & 2) ? parent.max[1] : midY, parent.max[2]},
                     {-1, -1, -1, -1},
                     -1};
    const s32 at = cells.Append(&child);
    // Children not made stay -1, which FindInCell treats as empty.
    if (at < 0) return;
    static_cast<NetCell*>(cells.At(index))->children[c] = at;
    Subdivide(static_cast<u32>(at), cellSize, depth + 1);
  }
}

void NetworkModifier::MakeLeaf(u32 index) {
  const NetCell cell = *static_cast<NetCell*>(cells.At(index));
  // The leaf's nodes are one run in the shared list, starting at its present end; nothing else may
  // append to that list until the leaf is finished.
  NetLeaf leaf = {0, leafNodes.Count()};
  for (u32 i = 0; i < NodeCount(); ++i) {
    mth::Bounds box;
    if (!NodeBox(i, box) || !IsFinite(box)) continue;
    // Boxes that only touch the cell count, and a box across a border is listed in each leaf it
    // reaches, so a query needs no look at neighbours.
    if (box.max.x < cell.min[0] || box.min.x > cell.max[0] || box.max.y < cell.min[1] || box.min.y > cell.max[1] ||
        box.max.z < cell.min[2] || box.min.z > cell.max[2])
      continue;
    if (leafNodes.Append(&i) < 0) break;
    ++leaf.count;
  }
  const s32 at = leaves.Append(&leaf);
  // A cell without nodes keeps leaf and children at -1, and a search ends there.
  if (at >= 0 && leaf.count) static_cast<NetCell*>(cells.At(index))->leaf = at;
}

s32 NetworkModifier::FindInCell(s32 index, const mth::Vector3& point, u32 depth) const {
  if (index < 0 || static_cast<u32>(index) >= CellCount() || depth > kMaxDepth) return -1;
  const NetCell* cell = Cell(static_cast<u32>(index));
  // A leaf goes straight to its nodes' boxes, which are read anew, while the list of nodes dates
  // from BuildPartition. An object that has moved since is found only through the leaves it was
  // listed in then.
  if (cell->leaf >= 0) {
    const NetLeaf* leaf = Leaf(static_cast<u32>(cell->leaf));
    for (u32 k = 0; k < leaf->count; ++k) {
      const u32 node = LeafNode(*leaf, k);
      mth::Bounds box;
      if (NodeBox(node, box) && Holds(box, point)) return static_cast<s32>(node);
    }
    return -1;
  }
  if (point.x < cell->min[0] || point.x > cell->max[0] || point.y < cell->min[1] || point.y > cell->max[1] ||
      point.z < cell->min[2] || point.z > cell->max[2])
    return -1;
  // The first hit wins when boxes overlap: children in order, and within a leaf the lowest node
  // number.
  for (s32 child : cell->children) {
    const s32 found = FindInCell(child, point, depth + 1);
    if (found != -1) return found;
  }
  return -1;
}

s32 NetworkModifier::FindNodeAtPoint(const mth::Vector3& point) const {
  return CellCount() ? FindInCell(0, point, 0) : -1;
}

// --- Loading ----------------------------------------------------------------------------------

void* LoadNetObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* net = new NetworkModifier;
  net->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!net->OpenDataFileInItsOrder(slot->key, reader, header)) {
    net->Destroy(1);
    return nullptr;
  }
  // Reading is bounded by the end of the payload and not by the end of the stream.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  // The count is held against the bytes left before any node is stored: 1000 nodes need at least
  // 8000 bytes.
  const u32 count = in.U32();
  // Every node needs at least its key and link count.
  if (!in.Fits(count, kNodeRecordSize)) in.Fail();
  u32 dropped = 0;
  for (u32 i = 0; i < count && in.Ok(); ++i) {
    const u32 key = in.U32();
    const u32 links = in.U32();
    if (!in.Ok() || !in.Fits(links, kLinkRecordSize)) {
      in.Fail();
      break;
    }
    const s32 at = net->nodes.Append(nullptr);
    if (at < 0) {
      in.Fail();
      break;
    }
    NetNode* node = net->Node(static_cast<u32>(at));
    // Still the file's key, which is why AppendNode is not used: it would enter the key in the
    // object map as a reference.
    node->object = key;
    node->links.Zero();
    node->links.Init(sizeof(NetLink), links ? links : NetworkModifier::kGrowStep, links != 0);
    node->pound = 0.0f;
    for (u32 k = 0; k < links && in.Ok(); ++k) {
      NetLink link = {};
      link.target = in.U32();
      link.initialCapacity = in.U32();
      link.capacity = link.initialCapacity;
      // A target outside the file's nodes would send every later lookup past the array.
      if (link.target >= count) {
        // Both words of the record have been read by now, so the cursor already stands at the next
        // link. A target further on in the file is fine, as it is compared with the full count and
        // not with the nodes read so far.
        ++dropped;
        continue;
      }
      if (in.Ok() && node->links.Append(&link) < 0) in.Fail();
    }
  }
  net->mergeId = in.U32();
  in.Skip(4);
  // Older data lacks these words, so the version decides what is read; without them the initial
  // bits keep their default.
  if (net->dataVersion >= 1) net->initialCustomBits = in.U32();
  if (net->dataVersion >= 2) in.Skip(4);
  net->customBits = net->initialCustomBits;
  // One test stands for the whole read: short data, counts that do not fit and failed appends all
  // end up in the cursor's state.
  const bool read = in.Ok();
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("network", slot->key, "the file ends inside its fields");
    net->Destroy(1);
    return nullptr;
  }
  // Dropped links do not fail the load; the network is used without them.
  if (dropped)
    Keel::DebugPrintDefault("[NET] network $k%08X: %u link(s) to no node of the file dropped.\n", slot->key, dropped);
  return net;
}
