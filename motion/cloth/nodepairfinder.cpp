/*
 * Narrows pairs of overlapping nodes level by level until both sides stand at level 0. SideOf
 * gives the two hierarchy shapes one static interface, so a single set of templates serves the
 * four combinations, while the untyped base class steers the descent with one virtual call per
 * level, not per pair. Run reads one list, writes the other and swaps them. The words it returns
 * lie in one of these lists, so they hold until the next Run or the destructor.
 */
#include "motion/cloth/nodepairfinder.h"

#include <cstring>

#include "motion/runtime/scratchpool.h"
#include "motion/runtime/services.h"

namespace Motion {

// An index tree: node ids are indices in the level; node c's children are 4c to 4c + 3.
namespace {

template <class H>
struct SideOf;

template <>
struct SideOf<ClothIndexTree> {
  using Hierarchy = ClothIndexTree;
  static u32 Levels(const Hierarchy& h) { return h.m_LevelCount; }
  static u32 Nodes0(const Hierarchy& h) { return h.m_LevelCount ? h.m_Levels[0].count : 0; }
  static const ClothBox& Box(const Hierarchy& h, u32 level, u32 id) { return h.m_Levels[level].nodes[id]; }
  template <class F>
  static void Top(const Hierarchy& h, u32 level, F&& f) {
    for (u32 i = 0; i < h.m_Levels[level].count; ++i) f(i);
  }
  template <class F>
  static void Children(const Hierarchy& h, u32 level, u32 parent, F&& f) {
    const u32 count = h.m_Levels[level].count;
    for (u32 c = 4 * parent; c < 4 * parent + 4 && c < count; ++c) f(c);
  }
};

// A grid pyramid: node ids are x + 256 y; node (x, y) has the children (2x, 2y),
// (2x + 1, 2y), (2x, 2y + 1), (2x + 1, 2y + 1) inside the level.
template <>
struct SideOf<ClothGridPyramid> {
  using Hierarchy = ClothGridPyramid;
  static u32 Levels(const Hierarchy& h) { return h.m_LevelCount; }
  static u32 Nodes0(const Hierarchy& h) { return h.m_LevelCount ? h.m_Levels[0].count : 0; }
  static const ClothBox& Box(const Hierarchy& h, u32 level, u32 id) {
    const ClothGridPyramid::Level& l = h.m_Levels[level];
    // Ids step by 256 per row whatever the level's width, while nodes are stored at that width: id
    // 0x0203 is x 3, y 2, which is node 23 in a level 10 wide. The packing needs x and y below
    // 256.
    return l.nodes[(id >> 8) * l.width + (id & 0xFF)];
  }
  template <class F>
  static void Top(const Hierarchy& h, u32 level, F&& f) {
    const ClothGridPyramid::Level& l = h.m_Levels[level];
    for (u32 y = 0; y < l.height; ++y)
      for (u32 x = 0; x < l.width; ++x) f(x + 256 * y);
  }
  template <class F>
  static void Children(const Hierarchy& h, u32 level, u32 parent, F&& f) {
    const ClothGridPyramid::Level& l = h.m_Levels[level];
    // Parent 0x0201 is (1, 2), so its children start at (2, 4) and have the ids 1026, 1027, 1282
    // and 1283; in a level 3 wide the two with x = 3 drop out.
    const u32 x0 = 2 * (parent & 0xFF), y0 = 2 * (parent >> 8);
    for (u32 y = y0; y < y0 + 2 && y < l.height; ++y)
      for (u32 x = x0; x < x0 + 2 && x < l.width; ++x) f(x + 256 * y);
  }
};

}  // namespace

ClothNodePairFinder::ClothNodePairFinder(const void* a, u32 levelsA, u32 nodesA, const void* b, u32 levelsB, u32 nodesB)
    : m_A(a), m_B(b), m_LevelsA(levelsA), m_LevelsB(levelsB) {
  const u64 larger = nodesA > nodesB ? nodesA : nodesB;
  u64 capacity = 8 * larger;
  if (capacity < 16) capacity = 16;
  if (capacity > ScratchPool::kMaxBlock / 4) capacity = ScratchPool::kMaxBlock / 4;
  for (List& list : m_Lists) {
    list.words = g_ScratchPool ? static_cast<u32*>(g_ScratchPool->Alloc(static_cast<u32>(4 * capacity))) : nullptr;
    list.capacity = list.words ? static_cast<u32>(capacity) : 0;
    // Lets a caller tell a failed allocation from hierarchies that do not touch, since Run answers
    // both with an empty result. Run never sets the flag back to true.
    if (!list.words) m_Complete = false;
  }
}

ClothNodePairFinder::~ClothNodePairFinder() {
  for (List& list : m_Lists)
    if (list.words && g_ScratchPool) g_ScratchPool->Free(list.words);
}

// The capacity must not be zero, or the doubling would never end; Run turns away lists without
// words first. Capacity 16 with 10 used and 16 wanted becomes 32. A failure leaves the list as it
// was, so the pairs already written stay valid.
bool ClothNodePairFinder::Reserve(List& out, u32 used, u32 free) {
  if (out.capacity - used >= free) return true;
  u64 capacity = out.capacity;
  while (capacity - used < free) capacity *= 2;
  if (capacity > ScratchPool::kMaxBlock / 4 || !g_ScratchPool) return false;
  auto* words = static_cast<u32*>(g_ScratchPool->Alloc(static_cast<u32>(4 * capacity)));
  if (!words) return false;
  std::memcpy(words, out.words, 4u * out.capacity);
  g_ScratchPool->Free(out.words);
  out.words = words;
  out.capacity = static_cast<u32>(capacity);
  return true;
}

ClothNodePairs ClothNodePairFinder::Run(const Vector4& offset, const Vector4& margin) {
  // Folds the move and the growth into one term per side: min + offset - margin equals min -
  // (margin - offset). With offset 3 and margin 1 the growths are -2 and 4, and a box from 0 to 1
  // is tested as 2 to 5.
  m_LowerGrowth.Sub(margin, offset);
  offset.Add(margin, &m_UpperGrowth);
  if (m_LevelsA == 0 || m_LevelsB == 0 || !m_Lists[0].words || !m_Lists[1].words) return {nullptr, 0};
  if (!RootsMeet()) return {nullptr, 0};
  u32 count = PairTopLevels(m_LevelsA - 1, m_LevelsB - 1);
  if (count == 0) return {nullptr, 0};
  // Signed, because a hierarchy with one level gives -1: it is already at level 0 and the other
  // side descends alone. With 2 and 4 levels the passes are both at (0, 2), then B at 1, then B at
  // 0.
  s32 gA = static_cast<s32>(m_LevelsA) - 2;
  s32 gB = static_cast<s32>(m_LevelsB) - 2;
  u32 last = 0;
  while (gA >= 0 || gB >= 0) {
    List& out = m_Lists[last ^ 1];
    const u32* in = m_Lists[last].words;
    if (gA >= 0 && gB >= 0)
      count = DescendBoth(static_cast<u32>(gA), static_cast<u32>(gB), out, in, count);
    else if (gA >= 0)
      count = DescendA(static_cast<u32>(gA), out, in, count);
    else
      count = DescendB(static_cast<u32>(gB), out, in, count);
    last ^= 1;
    --gA;
    --gB;
  }
  return {count ? m_Lists[last].words : nullptr, count};
}

template <class HA, class HB>
ClothNodePairFinderOf<HA, HB>::ClothNodePairFinderOf(const HA& a, const HB& b)
    : ClothNodePairFinder(&a, SideOf<HA>::Levels(a), SideOf<HA>::Nodes0(a), &b, SideOf<HB>::Levels(b),
                          SideOf<HB>::Nodes0(b)),
      m_TypedA(a),
      m_TypedB(b) {}

template <class HA, class HB>
bool ClothNodePairFinderOf<HA, HB>::RootsMeet() const {
  return Meet(m_TypedA.m_Root, m_TypedB.m_Root);
}

template <class HA, class HB>
u32 ClothNodePairFinderOf<HA, HB>::PairTopLevels(u32 levelA, u32 levelB) {
  // Top levels have at most four nodes each: at most 16 pairs, which list 1 holds.
  u32* out = m_Lists[0].words;
  u32 count = 0;
  SideOf<HA>::Top(m_TypedA, levelA, [&](u32 a) {
    const ClothBox& boxA = SideOf<HA>::Box(m_TypedA, levelA, a);
    SideOf<HB>::Top(m_TypedB, levelB, [&](u32 b) {
      // The word for a = 3 and b = 2 is 0x00020003. Neither half is masked, so both ids must be
      // below 65536.
      if (count < m_Lists[0].capacity && Meet(boxA, SideOf<HB>::Box(m_TypedB, levelB, b))) out[count++] = a | (b << 16);
    });
  });
  return count;
}

template <class HA, class HB>
u32 ClothNodePairFinderOf<HA, HB>::DescendBoth(u32 levelA, u32 levelB, List& out, const u32* in, u32 count) {
  u32 written = 0;
  for (u32 i = 0; i < count; ++i) {
    // Four children on each side make at most 16 pairs, so one reservation per input word covers
    // the unchecked writes below. Stopping here drops the pairs not yet descended, so the result
    // never mixes levels.
    if (!Reserve(out, written, 16)) {
      m_Complete = false;
      break;
    }
    const u32 word = in[i];
    SideOf<HA>::Children(m_TypedA, levelA, word & 0xFFFF, [&](u32 a) {
      const ClothBox& boxA = SideOf<HA>::Box(m_TypedA, levelA, a);
      SideOf<HB>::Children(m_TypedB, levelB, word >> 16, [&](u32 b) {
        if (Meet(boxA, SideOf<HB>::Box(m_TypedB, levelB, b))) out.words[written++] = a | (b << 16);
      });
    });
  }
  return written;
}

template <class HA, class HB>
u32 ClothNodePairFinderOf<HA, HB>::DescendA(u32 levelA, List& out, const u32* in, u32 count) {
  u32 written = 0;
  for (u32 i = 0; i < count; ++i) {
    if (!Reserve(out, written, 4)) {
      m_Complete = false;
      break;
    }
    const u32 b = in[i] >> 16;
    // B already rests at level 0, so one box serves the whole input word. It goes second into
    // Meet, which applies the offset and margin to its first argument alone.
    const ClothBox& boxB = SideOf<HB>::Box(m_TypedB, 0, b);
    SideOf<HA>::Children(m_TypedA, levelA, in[i] & 0xFFFF, [&](u32 a) {
      if (Meet(SideOf<HA>::Box(m_TypedA, levelA, a), boxB)) out.words[written++] = a | (b << 16);
    });
  }
  return written;
}

template <class HA, class HB>
u32 ClothNodePairFinderOf<HA, HB>::DescendB(u32 levelB, List& out, const u32* in, u32 count) {
  u32 written = 0;
  for (u32 i = 0; i < count; ++i) {
    if (!Reserve(out, written, 4)) {
      m_Complete = false;
      break;
    }
    // Here A rests at level 0. Over an index tree, word 0x00050002 keeps a = 2 and tries B's nodes
    // 20 to 23.
    const u32 a = in[i] & 0xFFFF;
    const ClothBox& boxA = SideOf<HA>::Box(m_TypedA, 0, a);
    SideOf<HB>::Children(m_TypedB, levelB, in[i] >> 16, [&](u32 b) {
      if (Meet(boxA, SideOf<HB>::Box(m_TypedB, levelB, b))) out.words[written++] = a | (b << 16);
    });
  }
  return written;
}

// The template bodies and SideOf are local to this source, so another pair of shapes needs its own
// instantiation here.
template class ClothNodePairFinderOf<ClothIndexTree, ClothIndexTree>;
template class ClothNodePairFinderOf<ClothGridPyramid, ClothGridPyramid>;
template class ClothNodePairFinderOf<ClothGridPyramid, ClothIndexTree>;
template class ClothNodePairFinderOf<ClothIndexTree, ClothGridPyramid>;

ClothTreeTreePairFinder::ClothTreeTreePairFinder(const ClothIndexTree& a, const ClothIndexTree& b)
    : ClothNodePairFinderOf(a, b) {}
ClothGridGridPairFinder::ClothGridGridPairFinder(const ClothGridPyramid& a, const ClothGridPyramid& b)
    : ClothNodePairFinderOf(a, b) {}
// The grid is side A here, so it is the one moved and grown, and its ids take the low halves;
// ClothTreeGridPairFinder swaps the roles.
ClothGridTreePairFinder::ClothGridTreePairFinder(const ClothGridPyramid& a, const ClothIndexTree& b)
    : ClothNodePairFinderOf(a, b) {}
ClothTreeGridPairFinder::ClothTreeGridPairFinder(const ClothIndexTree& a, const ClothGridPyramid& b)
    : ClothNodePairFinderOf(a, b) {}

}  // namespace Motion
