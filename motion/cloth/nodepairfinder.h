// The node-pair finder: walks two cloth bounding hierarchies side by side and answers the
// pairs of level-0 nodes whose boxes overlap once hierarchy A is moved by an offset and
// grown by a margin on every side. A pair word holds A's node id in its low 16 bits and
// B's in its high 16 bits (an index tree's node index, a grid pyramid's x + 256 y). The
// two pair lists come from the scratch pool, ping-pong between the levels, double before
// they can overflow and are freed by the destructor. Both hierarchies must outlive the
// finder and be refitted before Run.
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/boundinghierarchy.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/math.h"

namespace Motion {

struct ClothNodePairs {
  const u32* words;
  u32 count;
};

// The least interface of a search: destruction and the search itself.
class ClothPairSearch : public LibraryObject {
 public:
  virtual ~ClothPairSearch() = default;
  virtual ClothNodePairs Run(const Vector4& offset, const Vector4& margin) = 0;
};

class ClothNodePairFinder : public ClothPairSearch {
 public:
  ~ClothNodePairFinder() override;
  ClothNodePairFinder(const ClothNodePairFinder&) = delete;
  ClothNodePairFinder& operator=(const ClothNodePairFinder&) = delete;

  // {null, 0} when the roots or the top levels do not meet, when a hierarchy is empty or
  // when the lists could not be had. Should a list fail to grow, the search keeps the
  // pairs it has and IsComplete() turns false.
  ClothNodePairs Run(const Vector4& offset, const Vector4& margin) override;
  bool IsComplete() const { return m_Complete; }

  struct List {
    u32* words;
    u32 capacity;
  };

  Vector4 m_LowerGrowth{};
  Vector4 m_UpperGrowth{};
  List m_Lists[2] = {};
  const void* m_A = nullptr;
  const void* m_B = nullptr;
  u32 m_LevelsA = 0;
  u32 m_LevelsB = 0;

 protected:
  // Stores the hierarchies and allocates both lists: 8 x the larger level-0 node count,
  // at least 16 pairs.
  ClothNodePairFinder(const void* a, u32 levelsA, u32 nodesA, const void* b, u32 levelsB, u32 nodesB);

  virtual u32 PairTopLevels(u32 levelA, u32 levelB) = 0;
  virtual u32 DescendBoth(u32 levelA, u32 levelB, List& out, const u32* in, u32 count) = 0;
  virtual u32 DescendA(u32 levelA, List& out, const u32* in, u32 count) = 0;
  virtual u32 DescendB(u32 levelB, List& out, const u32* in, u32 count) = 0;
  // The root boxes.
  virtual bool RootsMeet() const = 0;

  // a (A's box) moved and grown against b, on x, y and z.
  bool Meet(const ClothBox& a, const ClothBox& b) const {
    const __m128 low = _mm_cmple_ps(_mm_sub_ps(a.min.Load(), m_LowerGrowth.Load()), b.max.Load());
    const __m128 high = _mm_cmple_ps(b.min.Load(), _mm_add_ps(a.max.Load(), m_UpperGrowth.Load()));
    return (_mm_movemask_ps(_mm_and_ps(low, high)) & 7) == 7;
  }
  // Makes room for at least free more words in out (doubling); false when it could not.
  bool Reserve(List& out, u32 used, u32 free);

  bool m_Complete = true;
};

// The shapes' node walks, shared by the four variants.
template <class HierarchyA, class HierarchyB>
class ClothNodePairFinderOf : public ClothNodePairFinder {
 protected:
  ClothNodePairFinderOf(const HierarchyA& a, const HierarchyB& b);

  u32 PairTopLevels(u32 levelA, u32 levelB) override;
  u32 DescendBoth(u32 levelA, u32 levelB, List& out, const u32* in, u32 count) override;
  u32 DescendA(u32 levelA, List& out, const u32* in, u32 count) override;
  u32 DescendB(u32 levelB, List& out, const u32* in, u32 count) override;
  bool RootsMeet() const override;

  const HierarchyA& m_TypedA;
  const HierarchyB& m_TypedB;
};

class ClothTreeTreePairFinder final : public ClothNodePairFinderOf<ClothIndexTree, ClothIndexTree> {
 public:
  ClothTreeTreePairFinder(const ClothIndexTree& a, const ClothIndexTree& b);
};
class ClothGridGridPairFinder final : public ClothNodePairFinderOf<ClothGridPyramid, ClothGridPyramid> {
 public:
  ClothGridGridPairFinder(const ClothGridPyramid& a, const ClothGridPyramid& b);
};
class ClothGridTreePairFinder final : public ClothNodePairFinderOf<ClothGridPyramid, ClothIndexTree> {
 public:
  ClothGridTreePairFinder(const ClothGridPyramid& a, const ClothIndexTree& b);
};
class ClothTreeGridPairFinder final : public ClothNodePairFinderOf<ClothIndexTree, ClothGridPyramid> {
 public:
  ClothTreeGridPairFinder(const ClothIndexTree& a, const ClothGridPyramid& b);
};

}  // namespace Motion
