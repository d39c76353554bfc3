/*
 * Stores a visibility volume's objects, occluders and portals in a binary tree that splits the
 * volume's x/y rectangle, so a traversal can skip leaves outside the view. The node store packs
 * the tree into blocks, and each leaf's payload indexes a list of footprints, which in turn names
 * the record holding that leaf's contents. Whatever reaches no leaf with a record goes to one
 * extra contents block, whose presence also marks the volume as ready. Adding, removing and moving
 * objects only counts changes; the next traversal rebuilds the tree from its own contents once
 * enough have gathered. That rebuild collects the contents, splits the leaves, creates the records
 * and files everything again, in that order.
 */
#include "contrib/rx3/sources/visibility/rx3_treevolume.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/visibility/rx3_occluder.h"
#include "contrib/rx3/sources/visibility/rx3_portallink.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"

// ---- node store ----

RX3_TreeNodeStore::~RX3_TreeNodeStore() {
  if (m_Blocks) ::operator delete[](m_Blocks, std::align_val_t{alignof(Block)});
}

f32 RX3_TreeNodeStore::CoordinateOf(u32 word) {
  f32 value;
  std::memcpy(&value, &word, sizeof(value));
  return value;
}

// The two lowest bits of the float give way to the tag: 0 or 1 is the axis of a split, 3 marks a
// leaf. The coordinate therefore moves by a few of its smallest steps, and CoordinateOf returns
// this changed value, axis bit included.
u32 RX3_TreeNodeStore::SplitWord(f32 coordinate, u32 axis) {
  u32 bits;
  std::memcpy(&bits, &coordinate, sizeof(bits));
  return (bits & ~3u) | (axis & 1u);
}

// Makes the tree a single leaf carrying the payload. The memory of an earlier tree is kept, and
// only block 0 is zeroed because InsertBlocks zeroes the others as they come into use.
bool RX3_TreeNodeStore::Reset(u32 payload) {
  m_Count = 0;
  if (!m_Blocks) {
    m_Blocks = static_cast<Block*>(
        ::operator new[](sizeof(Block) * kInitialBlocks, std::align_val_t{alignof(Block)}, std::nothrow));
    if (!m_Blocks) return false;
    m_Capacity = kInitialBlocks;
  }
  std::memset(static_cast<void*>(m_Blocks), 0, sizeof(Block));
  m_Blocks[0].words[0] = (payload << 2) | 3u;
  m_Count = 1;
  return true;
}

// Opens a gap of two zeroed blocks at position; position may equal the count, which appends them.
// The capacity grows by a quarter but by at least two, so 16 becomes 20 and 4 becomes 6. On
// failure nothing has changed. On success the blocks may have moved in memory, so references into
// them must be taken again.
bool RX3_TreeNodeStore::InsertBlocks(u32 position) {
  // the first index is kept in the 28 high bits of word 7
  if (m_Count + 2 >= (1u << 28)) return false;
  if (m_Count + 2 > m_Capacity) {
    const u32 capacity = m_Capacity + (m_Capacity / 4 > 2 ? m_Capacity / 4 : 2);
    auto* blocks = static_cast<Block*>(
        ::operator new[](sizeof(Block) * capacity, std::align_val_t{alignof(Block)}, std::nothrow));
    if (!blocks) return false;
    std::memcpy(static_cast<void*>(blocks), m_Blocks, sizeof(Block) * m_Count);
    ::operator delete[](m_Blocks, std::align_val_t{alignof(Block)});
    m_Blocks = blocks;
    m_Capacity = capacity;
  }
  std::memmove(static_cast<void*>(m_Blocks + position + 2), m_Blocks + position, sizeof(Block) * (m_Count - position));
  std::memset(static_cast<void*>(m_Blocks + position), 0, sizeof(Block) * 2);
  m_Count += 2;
  return true;
}

// A block holds seven nodes in heap order: the children of word 0 are words 1 and 2, those of word
// 2 are words 5 and 6. The children of words 3 to 6 are the first words of two adjacent blocks.
// Word 7 holds the index of the first such block above a four-bit mask of the words that have been
// split. With first index 10 and mask 1011, word 6 has two lower bits set, so its children are in
// blocks 14 and 15.
void RX3_TreeNodeStore::Children(Node node, Node out[2]) const {
  if (node.word < 3) {
    out[0] = {node.block, 2 * node.word + 1};
    out[1] = {node.block, 2 * node.word + 2};
    return;
  }
  const u32 tail = m_Blocks[node.block].words[7];
  const u32 bit = node.word - 3;
  const u32 first = (tail >> 4) + 2 * static_cast<u32>(std::popcount(tail & 15u & ((1u << bit) - 1u)));
  out[0] = {first, 0};
  out[1] = {first + 1, 0};
}

// Turns a leaf into a split with two new leaves. A false return leaves the tree as it was, because
// every check and the block insertion come before the first write to a node. shiftedFrom reports
// the position from which existing blocks moved up by two, or 0xFFFFFFFF when none did; node
// positions a caller holds at or after it must be raised by two.
bool RX3_TreeNodeStore::Split(Node leaf, u32 axis, f32 coordinate, u32 firstPayload, u32 secondPayload,
                              u32* shiftedFrom) {
  if (shiftedFrom) *shiftedFrom = 0xFFFFFFFFu;
  if (leaf.block >= m_Count || leaf.word > 6 || !IsLeafWord(Word(leaf))) return false;
  if (firstPayload > kMaxPayload || secondPayload > kMaxPayload) return false;
  const u32 firstWord = (firstPayload << 2) | 3u, secondWord = (secondPayload << 2) | 3u;
  if (leaf.word < 3) {
    Block& block = m_Blocks[leaf.block];
    block.words[2 * leaf.word + 1] = firstWord;
    block.words[2 * leaf.word + 2] = secondWord;
    block.words[leaf.word] = SplitWord(coordinate, axis);
    return true;
  }
  const u32 bit = leaf.word - 3;
  const u32 tail = m_Blocks[leaf.block].words[7];
  const u32 mask = tail & 15u;
  u32 position;
  if (mask == 0) {
    // no continuation yet: two blocks at the end start it
    position = m_Count;
    if (!InsertBlocks(position)) return false;
    m_Blocks[leaf.block].words[7] = (position << 4) | (1u << bit);
  } else {
    // after the pairs of the lower mask bits; the continuations of every other block at or
    // after that position move up by two (the parent block itself lies before it)
    position = (tail >> 4) + 2 * static_cast<u32>(std::popcount(mask & ((1u << bit) - 1u)));
    if (!InsertBlocks(position)) return false;
    if (shiftedFrom && position + 2 < m_Count) *shiftedFrom = position;
    // The parent is skipped because its first index still names the start of its own group, even
    // when the new pair goes in at that very position. The two new blocks have no continuation
    // yet. Adding 2 << 4 raises the index by two without touching the mask.
    for (u32 b = 0; b < m_Count; ++b) {
      if (b == leaf.block || b == position || b == position + 1) continue;
      u32& word = m_Blocks[b].words[7];
      if ((word & 15u) && (word >> 4) >= position) word += 2u << 4;
    }
    m_Blocks[leaf.block].words[7] |= 1u << bit;
  }
  m_Blocks[position].words[0] = firstWord;
  m_Blocks[position + 1].words[0] = secondWord;
  m_Blocks[leaf.block].words[leaf.word] = SplitWord(coordinate, axis);
  return true;
}

// ---- tree volume ----

namespace {

using RX3TreeNode = RX3_TreeNodeStore::Node;

using RX3TreeWalkEntry = RX3_TreeVolume::WalkEntry;

struct RX3TreeEdge {
  f32 value;
  u32 upper;  // 1 for an upper edge
};

// Sorting key: not-a-number goes last, where no gap can be formed with it.
f32 RX3TreeKey(f32 v) { return std::isnan(v) ? INFINITY : v; }

// The tree works in x and y only; height plays no part in choosing a leaf.
RX3_TreeVolume::Rect RX3TreeRectOf(const RX3_Footprint& f) { return {f.minX, f.minY, f.maxX, f.maxY}; }

RX3_TreeVolume::Rect RX3TreeRectOfBox(const mth::Vector3& center, const mth::Vector3& half) {
  const f32 s = RX3_GridVolume::kFootprintShrink;
  return {center.x - s * half.x, center.y - s * half.y, center.x + s * half.x, center.y + s * half.y};
}

f32 RX3TreeLow(const RX3_TreeVolume::Rect& r, u32 axis) { return axis ? r.minY : r.minX; }
f32 RX3TreeHigh(const RX3_TreeVolume::Rect& r, u32 axis) { return axis ? r.maxY : r.maxX; }

// Visits the leaves from the root (which is always entered) with their rectangles; a child
// is entered when enter(child rectangle, side, axis, split) agrees.
template <class Enter, class AtLeaf>
void RX3TreeWalk(const RX3_TreeNodeStore& nodes, const RX3_TreeVolume::Rect& extent, Array<RX3TreeWalkEntry>& stack,
                 Enter&& enter, AtLeaf&& atLeaf) {
  // The walk clears the stack it is given, so atLeaf must not start another walk on the same
  // stack. The volume's own walks all share m_Stack.
  if (nodes.IsEmpty()) return;
  stack.Clear();
  stack.Append({RX3_TreeNodeStore::Root(), extent});
  while (stack.Count()) {
    const RX3TreeWalkEntry e = stack[stack.Count() - 1];
    stack.RemoveN(stack.Count() - 1, 1);
    const u32 word = nodes.Word(e.node);
    if (RX3_TreeNodeStore::IsLeafWord(word)) {
      atLeaf(RX3_TreeNodeStore::PayloadOf(word), e.rect);
      continue;
    }
    const u32 axis = RX3_TreeNodeStore::AxisOf(word);
    const f32 split = RX3_TreeNodeStore::CoordinateOf(word);
    RX3TreeNode children[2];
    nodes.Children(e.node, children);
    RX3_TreeVolume::Rect first = e.rect, second = e.rect;
    (axis ? first.maxY : first.maxX) = split;
    (axis ? second.minY : second.minX) = split;
    // the second goes on the stack first, so the first child's leaves come first
    if (enter(second, 1u, axis, split)) stack.Append({children[1], second});
    if (enter(first, 0u, axis, split)) stack.Append({children[0], first});
  }
}

// The walk of a rectangle: the first child when its lower edge is below the split, the
// second when its upper edge is above it.
struct RX3TreeRectEnter {
  // Both comparisons are strict: with a split at 10, a rectangle from 10 to 14 enters only the
  // second child, and one from 8 to 12 enters both. A rectangle with no width lying exactly on the
  // split enters neither, nor does one with not-a-number edges; such objects end up in the extra
  // block. The volume's extent is not tested, so a rectangle beyond it still reaches the outer
  // leaves.
  const RX3_TreeVolume::Rect& rect;
  bool operator()(const RX3_TreeVolume::Rect&, u32 side, u32 axis, f32 split) const {
    return side == 0 ? RX3TreeLow(rect, axis) < split : RX3TreeHigh(rect, axis) > split;
  }
};

void RX3TreeFreeList(RX3_Footprint**& items) {
  std::free(items);
  items = nullptr;
}

}  // namespace

// The tree starts as one leaf without a record or an extra block, so objects are refused until
// Rebuild has found a shape.
RX3_TreeVolume::RX3_TreeVolume(RX3_VisibilityManager* manager, u16 id, f32 minimumLeafExtent)
    : RX3_BlockVolume(id, kTree), m_MinExtent(minimumLeafExtent) {
  m_Manager = manager;
  ResetTree();
}

RX3_TreeVolume::~RX3_TreeVolume() {
  DestroyTree();
  m_Lists.Free();
}

void RX3_TreeVolume::ForEachBlock(BlockVisit visit, void* context) {
  for (u32 i = 0; i < m_Records.Count(); ++i) visit(*m_Records[i].block, context);
  if (m_Extra) visit(*m_Extra, context);
}

// Frees the lists, the contents blocks and the extra block, but not the footprints, which the
// lists only point to. The nodes still carry the old payloads afterwards, so ResetTree has to
// follow before the tree is used again.
void RX3_TreeVolume::DestroyTree() {
  for (u32 i = 0; i < m_Lists.Count(); ++i) RX3TreeFreeList(m_Lists[i].items);
  m_Lists.Clear();
  for (u32 i = 0; i < m_Records.Count(); ++i) delete m_Records[i].block;
  m_Records.Clear();
  delete m_Extra;
  m_Extra = nullptr;
}

// Clears the list entries without freeing their items, so DestroyTree must have run first if there
// were any. The single leaf left has payload 0, which matches list 0.
bool RX3_TreeVolume::ResetTree() {
  m_Lists.Clear();
  if (!m_Lists.Append({nullptr, 0, 0, kNoRecord})) return false;
  return m_Nodes.Reset(0);
}

// Gives each leaf its own contents block and notes the record's index in the leaf's list. It has
// to run after splitting, since a record keeps the final rectangle of its leaf. A leaf whose
// record could not be made keeps kNoRecord.
bool RX3_TreeVolume::CreateRecords() {
  bool complete = true;
  RX3TreeWalk(
      m_Nodes, {m_MinX, m_MinY, m_MaxX, m_MaxY}, m_Stack, [](const Rect&, u32, u32, f32) { return true; },
      [&](u32 payload, const Rect& rect) {
        if (payload >= m_Lists.Count()) return;
        if (m_Records.Count() == m_Records.Capacity() &&
            !m_Records.Reserve(m_Records.Capacity() ? m_Records.Capacity() + (m_Records.Capacity() + 3) / 4 : 8)) {
          complete = false;
          return;
        }
        auto* block = new (std::nothrow) RX3_VolumeContents(m_Manager);
        if (!block || !m_Records.Append({block, rect.minX, rect.minY, rect.maxX, rect.maxY})) {
          delete block;
          complete = false;
          return;
        }
        m_Lists[payload].record = m_Records.Count() - 1;
      });
  m_Extra = new (std::nothrow) RX3_VolumeContents(m_Manager);
  return complete && m_Extra;
}

// Starts again from the volume's shape and drops the old contents; nothing is filed again here.
// Without an extent there is no extra block, and the volume takes no objects. The change counter
// is set to the ceiling at which the other methods stop counting.
void RX3_TreeVolume::Rebuild() {
  DestroyTree();
  ResetTree();
  if (!TakeShapeExtent()) return;
  CreateRecords();
  m_Changes = kChangesAfterRebuild;
}

// Appends to out without clearing it, so callers clear it first. No payload appears twice in one
// walk, because the walk reaches each leaf at most once.
void RX3_TreeVolume::LeavesOf(const Rect& rect, Array<u32>& out) const {
  RX3TreeWalk(m_Nodes, {m_MinX, m_MinY, m_MaxX, m_MaxY}, m_Stack, RX3TreeRectEnter{rect},
              [&](u32 payload, const Rect&) { out.Append(payload); });
}

RX3_VolumeContents* RX3_TreeVolume::BlockOfPayload(u32 payload) const {
  if (payload >= m_Lists.Count()) return nullptr;
  const u32 record = m_Lists[payload].record;
  return record < m_Records.Count() ? m_Records[record].block : nullptr;
}

// Overwrites m_Payloads, so a caller must not expect its own payloads there to survive the call.
// When no leaf offers a block, the extra block stands in, which is how occluders and portals reach
// it.
void RX3_TreeVolume::BlocksOf(const Rect& rect, Array<RX3_VolumeContents*>& out) {
  out.Clear();
  m_Payloads.Clear();
  LeavesOf(rect, m_Payloads);
  for (u32 i = 0; i < m_Payloads.Count(); ++i)
    if (RX3_VolumeContents* block = BlockOfPayload(m_Payloads[i])) out.Append(block);
  if (out.Count() == 0 && m_Extra) out.Append(m_Extra);
}

bool RX3_TreeVolume::AppendToList(u32 payload, RX3_Footprint* footprint) {
  if (payload >= m_Lists.Count()) return false;
  LeafList& list = m_Lists[payload];
  if (list.count == list.capacity) {
    // Grows by a quarter, rounded up, starting at 8: then 10, then 13. If realloc fails, the old
    // items stay valid and in place.
    const u32 capacity = list.capacity ? list.capacity + (list.capacity + 3) / 4 : 8;
    auto* items = static_cast<RX3_Footprint**>(std::realloc(list.items, sizeof(RX3_Footprint*) * capacity));
    if (!items) return false;
    list.items = items;
    list.capacity = capacity;
  }
  list.items[list.count++] = footprint;
  return true;
}

// The last item fills the gap, so the order within a list is not kept.
void RX3_TreeVolume::RemoveFromList(u32 payload, const RX3_Footprint* footprint) {
  if (payload >= m_Lists.Count()) return;
  LeafList& list = m_Lists[payload];
  for (u32 i = 0; i < list.count; ++i)
    if (list.items[i] == footprint) {
      list.items[i] = list.items[--list.count];
      return;
    }
}

// Files the object in every leaf its footprint touches: the footprint in the leaf's list, the
// object in the leaf's block. If none of those leaves has a block, the object goes to the extra
// block. The returned footprint comes from the manager and must be passed back to the later calls
// for this object.
RX3_Footprint* RX3_TreeVolume::AddObject(RX3_Object* object) {
  if (!GetShape() || !m_Extra) return nullptr;
  RX3_Footprint* footprint = m_Manager->TakeFootprint();
  if (!footprint) return nullptr;
  RX3_GridVolume::ComputeFootprint(object, footprint);
  footprint->object = object;
  m_Payloads.Clear();
  LeavesOf(RX3TreeRectOf(*footprint), m_Payloads);
  bool filed = false;
  for (u32 i = 0; i < m_Payloads.Count(); ++i) {
    AppendToList(m_Payloads[i], footprint);
    if (RX3_VolumeContents* block = BlockOfPayload(m_Payloads[i])) {
      block->InsertObject(object);
      filed = true;
    }
  }
  if (!filed) m_Extra->InsertObject(object);
  if (m_Changes < kChangesAfterRebuild) ++m_Changes;
  object->SetFlags(RX3_Object::kFlagWantsMoves, 0);
  return footprint;
}

// Finds the leaves by walking the stored footprint again, so the footprint must still hold the
// rectangle the object was filed with. The footprint goes back to the manager here and must not be
// used afterwards.
void RX3_TreeVolume::RemoveObject(RX3_Object* object, RX3_Footprint* footprint) {
  if (!footprint) return;
  m_Payloads.Clear();
  LeavesOf(RX3TreeRectOf(*footprint), m_Payloads);
  bool filed = false;
  for (u32 i = 0; i < m_Payloads.Count(); ++i) {
    RemoveFromList(m_Payloads[i], footprint);
    if (RX3_VolumeContents* block = BlockOfPayload(m_Payloads[i])) {
      block->RemoveObject(object);
      filed = true;
    }
  }
  if (!filed && m_Extra) m_Extra->RemoveObject(object);
  m_Manager->ReturnFootprint(footprint);
  if (m_Changes < kChangesAfterRebuild) ++m_Changes;
}

void RX3_TreeVolume::MoveObject(RX3_Object* object, RX3_Footprint* footprint) {
  if (!footprint || !m_Extra) return;
  m_OldPayloads.Clear();
  // The old leaves have to be collected before ComputeFootprint, which overwrites the rectangle in
  // place.
  LeavesOf(RX3TreeRectOf(*footprint), m_OldPayloads);
  for (u32 i = 0; i < m_OldPayloads.Count(); ++i) RemoveFromList(m_OldPayloads[i], footprint);
  RX3_GridVolume::ComputeFootprint(object, footprint);
  m_Payloads.Clear();
  LeavesOf(RX3TreeRectOf(*footprint), m_Payloads);
  for (u32 i = 0; i < m_Payloads.Count(); ++i) AppendToList(m_Payloads[i], footprint);
  if (m_Changes < kChangesAfterRebuild) ++m_Changes;

  // Worked out before shared leaves are struck from both lists, since a struck entry no longer
  // yields a block and a filed object would look unfiled. The extra block changes only when the
  // object passes between it and the leaves.
  bool oldFiled = false, newFiled = false;
  for (u32 i = 0; i < m_OldPayloads.Count(); ++i) oldFiled = oldFiled || BlockOfPayload(m_OldPayloads[i]);
  for (u32 i = 0; i < m_Payloads.Count(); ++i) newFiled = newFiled || BlockOfPayload(m_Payloads[i]);
  // a leaf in both lists keeps the object
  constexpr u32 kDropped = 0xFFFFFFFFu;
  // With old leaves {0, 2} and new leaves {2, 5}, leaf 2 is struck from both, the object leaves 0
  // and enters 5. The marker is larger than any payload, so BlockOfPayload gives null for it.
  for (u32 i = 0; i < m_OldPayloads.Count(); ++i)
    for (u32 k = 0; k < m_Payloads.Count(); ++k)
      if (m_Payloads[k] == m_OldPayloads[i]) {
        m_Payloads[k] = m_OldPayloads[i] = kDropped;
        break;
      }
  for (u32 i = 0; i < m_OldPayloads.Count(); ++i)
    if (RX3_VolumeContents* block = BlockOfPayload(m_OldPayloads[i])) block->RemoveObject(object);
  if (!oldFiled && newFiled) m_Extra->RemoveObject(object);
  for (u32 i = 0; i < m_Payloads.Count(); ++i)
    if (RX3_VolumeContents* block = BlockOfPayload(m_Payloads[i])) block->InsertObject(object);
  if (oldFiled && !newFiled) m_Extra->InsertObject(object);
}

void RX3_TreeVolume::ResortObject(RX3_Object* object, RX3_Footprint* footprint) {
  if (!footprint || !m_Extra) return;
  BlocksOf(RX3TreeRectOf(*footprint), m_Blocks);
  for (u32 i = 0; i < m_Blocks.Count(); ++i) m_Blocks[i]->ResortObject(object);
}

// Occluders are kept only in the blocks, not in the leaf lists, so they do not count as changes
// and have no influence on where leaves are split.
void RX3_TreeVolume::AddOccluder(RX3_Occluder* occluder) {
  if (!m_Extra) return;
  BlocksOf(RX3TreeRectOfBox(occluder->GetBoxCenter(), occluder->GetBoxHalf()), m_Blocks);
  for (u32 i = 0; i < m_Blocks.Count(); ++i) m_Blocks[i]->AddOccluder(occluder);
}

void RX3_TreeVolume::AddLink(RX3_VisibilityVolume* other, RX3_PortalLink* portal) {
  if (!portal) {
    AddOpenLink(other);
    return;
  }
  if (!m_Extra) return;
  BlocksOf(RX3TreeRectOfBox(portal->GetBoxCenter(), portal->GetBoxHalf()), m_Blocks);
  for (u32 i = 0; i < m_Blocks.Count(); ++i) m_Blocks[i]->AddLink(other, portal);
}

// ---- splitting ----

u32 RX3_TreeVolume::BestSplit(const LeafList& list, u32 axis, f32* position) {
  const u32 n = list.count;
  auto* edges = static_cast<RX3TreeEdge*>(std::malloc(sizeof(RX3TreeEdge) * 2 * n));
  if (!edges) return 0;
  for (u32 i = 0; i < n; ++i) {
    const Rect r = RX3TreeRectOf(*list.items[i]);
    edges[2 * i] = {RX3TreeKey(RX3TreeLow(r, axis)), 0};
    edges[2 * i + 1] = {RX3TreeKey(RX3TreeHigh(r, axis)), 1};
  }
  // ascending; at equal values the upper edges first
  std::sort(edges, edges + 2 * n, [](const RX3TreeEdge& a, const RX3TreeEdge& b) {
    return a.value < b.value || (a.value == b.value && a.upper > b.upper);
  });
  u32 best = 0, left = 0, right = n;
  for (u32 j = 0; j + 1 < 2 * n; ++j) {
    if (edges[j].upper)
      ++left;
    else
      --right;
    const f32 g = edges[j].value, h = edges[j + 1].value;
    // The gap must be wide for the size of its coordinates: near 100, more than about 0.0015. The
    // midpoint then stays inside it although SplitWord alters the lowest bits. The negated test
    // also rejects gaps with an infinite edge, where the difference or the bound is infinite or
    // not a number.
    if (!(h - g > (std::fabs(g) + std::fabs(h)) / 131072.0f)) continue;
    const u32 score = left < right ? left : right;
    if (score > best) {
      best = score;
      *position = (g + h) * 0.5f;
    }
  }
  std::free(edges);
  return best;
}

// Expects a freshly reset tree whose root has payload 0, with every footprint in list 0. Leaves
// waiting to be split are kept by node position, rectangle and payload, and a leaf that fails a
// test simply stays a leaf.
void RX3_TreeVolume::SplitLeaves() {
  struct Pending {
    RX3TreeNode node;
    Rect rect;
    u32 payload;
  };
  Array<Pending> pending;
  pending.Append({RX3_TreeNodeStore::Root(), {m_MinX, m_MinY, m_MaxX, m_MaxY}, 0});
  while (pending.Count()) {
    const Pending p = pending[pending.Count() - 1];
    pending.RemoveN(pending.Count() - 1, 1);
    if (m_Lists[p.payload].count < kMinItemsToSplit) continue;
    u32 bestScore = 0, bestAxis = 2;
    f32 bestPosition = 0;
    for (u32 axis = 0; axis < 2; ++axis) {
      // The side being cut must be at least the minimum extent, but its halves may be shorter.
      // With a minimum of 10, a leaf of 12 by 8 can be split only in x.
      if (!(RX3TreeHigh(p.rect, axis) - RX3TreeLow(p.rect, axis) >= m_MinExtent)) continue;
      f32 position = 0;
      const u32 score = BestSplit(m_Lists[p.payload], axis, &position);
      if (bestAxis == 2 || score >= bestScore) {  // y wins ties
        bestScore = score;
        bestAxis = axis;
        bestPosition = position;
      }
    }
    // Requiring items on both sides keeps the children smaller than the parent. Of 10 items with 3
    // wholly below, 4 wholly above and 3 across, the first child gets 6 and the second 7.
    if (bestAxis == 2 || bestScore < kMinItemsPerSide) continue;
    if (m_Lists.Count() > RX3_TreeNodeStore::kMaxPayload) continue;
    // The value is read back from its stored form, so the lists are divided at exactly the
    // coordinate later walks will compare with.
    const f32 split = RX3_TreeNodeStore::CoordinateOf(RX3_TreeNodeStore::SplitWord(bestPosition, bestAxis));
    const u32 second = m_Lists.Count();
    if (!m_Lists.Append({nullptr, 0, 0, kNoRecord})) continue;
    // The first child keeps the parent's payload and the second takes the new list. The old items
    // stay in this copy until the node is really split, so a failed split can put them back.
    LeafList old = m_Lists[p.payload];
    m_Lists[p.payload] = {nullptr, 0, 0, kNoRecord};
    // the children's lists hold what the walk of each footprint reaches
    for (u32 i = 0; i < old.count; ++i) {
      const Rect r = RX3TreeRectOf(*old.items[i]);
      if (RX3TreeLow(r, bestAxis) < split) AppendToList(p.payload, old.items[i]);
      if (RX3TreeHigh(r, bestAxis) > split) AppendToList(second, old.items[i]);
    }
    u32 shiftedFrom = 0xFFFFFFFFu;
    if (!m_Nodes.Split(p.node, bestAxis, bestPosition, p.payload, second, &shiftedFrom)) {
      RX3TreeFreeList(m_Lists[p.payload].items);
      RX3TreeFreeList(m_Lists[second].items);
      m_Lists.RemoveN(second, 1);
      m_Lists[p.payload] = old;
      continue;
    }
    RX3TreeFreeList(old.items);
    // leaves still to be split that sat in blocks after the inserted pair moved with them
    for (u32 i = 0; i < pending.Count(); ++i)
      if (pending[i].node.block >= shiftedFrom) pending[i].node.block += 2;
    RX3TreeNode children[2];
    m_Nodes.Children(p.node, children);
    Rect first = p.rect, other = p.rect;
    (bestAxis ? first.maxY : first.maxX) = split;
    (bestAxis ? other.minY : other.minX) = split;
    pending.Append({children[1], other, second});
    pending.Append({children[0], first, p.payload});
  }
  pending.Free();
}

// Both traversal entries call this first, so a run of changes costs one rebuild at most. It must
// come before any block is handed on, because the rebuild deletes them all.
void RX3_TreeVolume::RebuildFromContentIfDue() {
  if (m_Extra && m_Changes > kChangesBeforeRebuild) RebuildFromContent();
}

void RX3_TreeVolume::RebuildFromContent() {
  m_Changes = 0;
  ++m_ContentRebuilds;
  Array<RX3_Object*> objects;
  Array<RX3_Occluder*> occluders;
  Array<RX3_VolumeContents::LinkRecord> links;
  // Everything must be collected before DestroyTree deletes the blocks. An object, occluder or
  // portal that spans several leaves turns up once per leaf, hence the sorting and removal of
  // duplicates by pointer.
  ForEachBlock([&](RX3_VolumeContents& block) {
    for (u32 i = 0; i < block.GetObjectCount(); ++i) objects.Append(block.GetObject(i));
    for (u32 i = 0; i < block.GetOccluderCount(); ++i) occluders.Append(block.GetOccluder(i));
    for (u32 i = 0; i < block.GetLinkRecordCount(); ++i) links.Append(block.GetLinkRecord(i));
  });
  std::sort(objects.Data(), objects.Data() + objects.Count(), std::less<RX3_Object*>());
  const u32 objectCount =
      static_cast<u32>(std::unique(objects.Data(), objects.Data() + objects.Count()) - objects.Data());
  std::sort(occluders.Data(), occluders.Data() + occluders.Count(), std::less<RX3_Occluder*>());
  const u32 occluderCount =
      static_cast<u32>(std::unique(occluders.Data(), occluders.Data() + occluders.Count()) - occluders.Data());
  using LinkRecord = RX3_VolumeContents::LinkRecord;
  std::sort(links.Data(), links.Data() + links.Count(), [](const LinkRecord& a, const LinkRecord& b) {
    return std::less<RX3_PortalLink*>()(a.link, b.link) ||
           (a.link == b.link && std::less<RX3_VisibilityVolume*>()(a.other, b.other));
  });
  const u32 linkCount = static_cast<u32>(
      std::unique(links.Data(), links.Data() + links.Count(),
                  [](const LinkRecord& a, const LinkRecord& b) { return a.link == b.link && a.other == b.other; }) -
      links.Data());

  // the footprints stay those the objects' registrations with this volume hold
  auto footprintOf = [this](RX3_Object* object) -> RX3_Footprint* {
    for (RX3_VolumeNode* node = object->GetVolumeLinks(); node; node = node->next)
      if (node->volume == this) return node->footprint;
    return nullptr;
  };
  DestroyTree();
  ResetTree();
  // All footprints start in the root's list, from which SplitLeaves deals them out. Records are
  // created only once the leaves are final.
  for (u32 i = 0; i < objectCount; ++i)
    if (RX3_Footprint* footprint = footprintOf(objects[i])) AppendToList(0, footprint);
  SplitLeaves();
  CreateRecords();
  // Objects go straight into the blocks instead of through AddObject, which would take new
  // footprints and count each one as a change. An object without a footprint for this volume is
  // kept in the extra block.
  for (u32 i = 0; i < objectCount && m_Extra; ++i) {
    RX3_Footprint* footprint = footprintOf(objects[i]);
    if (!footprint) {
      m_Extra->InsertObject(objects[i]);
      continue;
    }
    BlocksOf(RX3TreeRectOf(*footprint), m_Blocks);
    for (u32 k = 0; k < m_Blocks.Count(); ++k) m_Blocks[k]->InsertObject(objects[i]);
  }
  for (u32 i = 0; i < occluderCount; ++i) AddOccluder(occluders[i]);
  for (u32 i = 0; i < linkCount; ++i) AddLink(links[i].other, links[i].link);
  objects.Free();
  occluders.Free();
  links.Free();
}

// ---- traversal ----

void RX3_TreeVolume::PushContents(RX3_ClipFrustum* frustum) {
  RebuildFromContentIfDue();
  for (u32 i = 0; i < m_Records.Count(); ++i) m_Manager->PushVisibleContents(m_Records[i].block, frustum);
  // what reaches no leaf is still tested object by object
  if (m_Extra && m_Extra->GetObjectCount()) m_Manager->PushVisibleContents(m_Extra, frustum);
}

void RX3_TreeVolume::Traverse(RX3_ClipFrustum* frustum, bool openLinks, const RX3_ClipFrustum* occluders,
                              u32 occluderCount) {
  RebuildFromContentIfDue();
  m_Manager->NextTraversalStamp();
  if (!m_Extra) return;
  mth::Vector3 footprint[kMaxFootprintPoints];
  u32 pointCount = 0;
  ViewFootprint(*frustum, footprint, &pointCount);
  if (pointCount < 2) return;
  mth::Plane edges[kMaxFootprintEdges];
  const u32 edgeCount = FootprintEdges(footprint, pointCount, edges);
  // A rectangle is outside when its centre lies farther beyond one edge than the rectangle reaches
  // towards it. For the edge x = 10 facing +x, a centre at 15 with half width 3 is outside (5 >
  // 3), while a centre at 12 is kept (2 < 3). A rectangle past a corner may pass every edge and be
  // kept, which costs time but hides nothing.
  auto outside = [&](const Rect& r) {
    const f32 cx = (r.minX + r.maxX) * 0.5f, cy = (r.minY + r.maxY) * 0.5f;
    const f32 hx = (r.maxX - r.minX) * 0.5f, hy = (r.maxY - r.minY) * 0.5f;
    for (u32 e = 0; e < edgeCount; ++e) {
      const mth::Plane& p = edges[e];
      if (p.a * cx + p.b * cy + p.d > std::fabs(p.a) * hx + std::fabs(p.b) * hy) return true;
    }
    return false;
  };

  m_Gathered.Clear();
  const Rect extent = {m_MinX, m_MinY, m_MaxX, m_MaxY};
  // The walk always enters the root, so the whole extent is tested here. Even when it is outside,
  // the extra block is still passed on, since its objects need not lie within any leaf.
  if (!outside(extent)) {
    RX3TreeWalk(
        m_Nodes, extent, m_Stack, [&](const Rect& child, u32, u32, f32) { return !outside(child); },
        [&](u32 payload, const Rect& rect) {
          // A leaf has no height of its own, so its box takes the full z range of the volume.
          if (RX3_VolumeContents* block = BlockOfPayload(payload))
            GatherBlock(block, {{(rect.minX + rect.maxX) * 0.5f, (rect.minY + rect.maxY) * 0.5f, m_Box.center.z},
                                {(rect.maxX - rect.minX) * 0.5f, (rect.maxY - rect.minY) * 0.5f, m_Box.half.z}});
        });
  }
  TraverseGathered(true, m_Extra, frustum, openLinks, occluders, occluderCount);
}

void RX3_TreeVolume::GetInfo(RX3_TreeInfo* out) const {
  out->minX = m_MinX;
  out->minY = m_MinY;
  out->minZ = m_Box.center.z - m_Box.half.z;
  out->maxX = m_MaxX;
  out->maxY = m_MaxY;
  out->maxZ = m_Box.center.z + m_Box.half.z;
  // The full number of leaves is reported even when the arrays are smaller: 12 leaves with a
  // capacity of 8 give a count of 12 and 8 entries written. Either array may be null.
  out->leafCount = m_Records.Count();
  for (u32 i = 0; i < m_Records.Count() && i < out->leafCapacity; ++i) {
    if (out->leafMin) out->leafMin[i] = {m_Records[i].minX, m_Records[i].minY};
    if (out->leafMax) out->leafMax[i] = {m_Records[i].maxX, m_Records[i].maxY};
  }
}
