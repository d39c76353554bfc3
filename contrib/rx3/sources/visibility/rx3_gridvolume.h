// The grid volume: a large open sector divided into a regular grid of cells on the
// ground plane, each cell a contents block. Objects, occluders and portal links are filed
// into every cell their horizontal box overlaps; a traversal visits only the cells under
// the view's footprint, scanning them row by row.
#pragma once

#include <cmath>
#include <type_traits>

#include "contrib/rx3/sources/visibility/rx3_plainvolume.h"

struct RX3_GridInfo;

// A block a grid or tree traversal found under the view, with its box.
struct RX3_GatheredBlock {
  RX3_VolumeContents* block;
  RX3_VisibilityVolume::BlockBox box;
};

// The shared part of the volume kinds that divide their region into several contents
// blocks: the operations that reach every block alike go through ForEachBlock.
class RX3_BlockVolume : public RX3_VisibilityVolume {
 public:
  using RX3_VisibilityVolume::RX3_VisibilityVolume;

  void SortObjects() override;
  void RemoveAllObjects() override;
  void RemoveOccluder(RX3_Occluder* occluder) override;
  void RemoveLink(RX3_PortalLink* portal) override;
  void RemoveLinksTo(RX3_VisibilityVolume* other) override;
  void CollectAll(RX3_ObjectVisitor* collector) override;
  void CollectIntersecting(const mth::SphereShape& sphere, RX3_ObjectVisitor* collector) override;

  static constexpr u32 kMaxGatheredBlocks = 1000;
  static constexpr u32 kMaxGatheredLinks = 32;

 protected:
  // Adds a block a traversal found under the view to the gathered blocks; past
  // kMaxGatheredBlocks, or when the buffer cannot grow, the block is left out and the cut
  // reported.
  void GatherBlock(RX3_VolumeContents* block, const BlockBox& box);
  // The shared last steps of a traversal: each gathered block gets the frustum narrowed by
  // the occluders and by its box and, when something remains, goes to the visible list (an
  // empty block only when pushEmpty). The unboxed block, when it holds objects, goes with
  // the frustum itself. Then every distinct portal link of the blocks (at most 32)
  // traverses into its other volume with the frustum, and the open links follow when asked.
  void TraverseGathered(bool pushEmpty, RX3_VolumeContents* unboxed, RX3_ClipFrustum* frustum, bool openLinks,
                        const RX3_ClipFrustum* occluders, u32 occluderCount);

  using BlockVisit = void (*)(RX3_VolumeContents& block, void* context);
  // Calls visit(block, context) for every block the volume holds.
  virtual void ForEachBlock(BlockVisit visit, void* context) = 0;
  template <class Each>
  void ForEachBlock(Each&& each) {
    using Visitor = std::remove_reference_t<Each>;
    ForEachBlock([](RX3_VolumeContents& block, void* context) { (*static_cast<Visitor*>(context))(block); }, &each);
  }

  // Takes the shape's box and its ground extent; false (extent left as it was) without a
  // shape.
  bool TakeShapeExtent();

  // The blocks of the current traversal, kept apart from the query arena; grows as needed
  // and is reused.
  Array<RX3_GatheredBlock> m_Gathered;
  CenterHalf m_Box = {{0, 0, 0}, {0, 0, 0}};
  f32 m_MinX = 0, m_MinY = 0, m_MaxX = 0, m_MaxY = 0;
};

class RX3_GridVolume final : public RX3_BlockVolume {
 public:
  static constexpr f32 kMinCellSize = 1.0f;
  // Footprints are shrunk to this share of the world box, so touching boxes share no cell.
  static constexpr f32 kFootprintShrink = 0.99f;

  struct CellRange {
    u32 firstColumn, lastColumn, firstRow, lastRow;
    bool operator==(const CellRange&) const = default;
  };

  RX3_GridVolume(RX3_VisibilityManager* manager, u16 id, f32 cellWidth, f32 cellDepth, u32 snap);
  ~RX3_GridVolume() override;

  void Rebuild() override;
  RX3_Footprint* AddObject(RX3_Object* object) override;
  void RemoveObject(RX3_Object* object, RX3_Footprint* footprint) override;
  void MoveObject(RX3_Object* object, RX3_Footprint* footprint) override;
  void ResortObject(RX3_Object* object, RX3_Footprint* footprint) override;
  void AddOccluder(RX3_Occluder* occluder) override;
  void AddLink(RX3_VisibilityVolume* other, RX3_PortalLink* portal) override;
  void Traverse(RX3_ClipFrustum* frustum, bool openLinks, const RX3_ClipFrustum* occluders,
                u32 occluderCount) override;
  void PushContents(RX3_ClipFrustum* frustum) override;

  void GetInfo(RX3_GridInfo* out) const;
  CellRange RangeOf(f32 minX, f32 minY, f32 maxX, f32 maxY) const;
  // The cells a view footprint's edge planes admit, by the incremental row scan: calls
  // visit(column, row) for each, row by row.
  template <class Visit>
  void ScanFootprint(const mth::Vector3* polygon, u32 count, const mth::Plane* edges, u32 edgeCount,
                     Visit&& visit) const;

  // The footprint of an object: its world box shrunk, or the point of its position.
  static void ComputeFootprint(RX3_Object* object, RX3_Footprint* footprint);

  u32 GetColumns() const { return m_Columns; }
  u32 GetRows() const { return m_Rows; }
  f32 GetCellWidth() const { return m_CellWidth; }
  f32 GetCellDepth() const { return m_CellDepth; }
  f32 GetMinX() const { return m_MinX; }
  f32 GetMinY() const { return m_MinY; }
  RX3_VolumeContents* GetCell(u32 column, u32 row) const {
    return m_Cells && column < m_Columns && row < m_Rows ? m_Cells[column + row * m_Columns] : nullptr;
  }

 private:
  void DestroyCells();
  CellRange RangeOfBox(const mth::Vector3& center, const mth::Vector3& half) const;
  template <class Each>
  void ForRange(const CellRange& range, Each&& each) {
    for (u32 r = range.firstRow; r <= range.lastRow; ++r)
      for (u32 c = range.firstColumn; c <= range.lastColumn; ++c) each(*m_Cells[c + r * m_Columns]);
  }
  void ForEachBlock(BlockVisit visit, void* context) override;
  using RX3_BlockVolume::ForEachBlock;

  RX3_VolumeContents** m_Cells = nullptr;
  f32 m_WantedWidth, m_WantedDepth;
  u32 m_Snap;
  f32 m_CellWidth = 0, m_CellDepth = 0;
  f32 m_InvWidth = 0, m_InvDepth = 0;
  f32 m_HalfWidth = 0, m_HalfDepth = 0;
  u32 m_Columns = 0, m_Rows = 0, m_CellCount = 0;
};

// Each row's run of columns starts at the range's first column and ends at its last; an
// edge (a, b, 0, d) admits a cell centre (x, y) when a·x + b·y + d <= |a|·half width +
// |b|·half depth. Its value at the row's first column changes by b·depth per row, so a
// row costs one step per edge.
template <class Visit>
void RX3_GridVolume::ScanFootprint(const mth::Vector3* polygon, u32 count, const mth::Plane* edges, u32 edgeCount,
                                   Visit&& visit) const {
  if (count < 2 || !m_Cells) return;
  f32 lo[2] = {polygon[0].x, polygon[0].y}, hi[2] = {polygon[0].x, polygon[0].y};
  for (u32 i = 1; i < count; ++i) {
    lo[0] = polygon[i].x < lo[0] ? polygon[i].x : lo[0];
    lo[1] = polygon[i].y < lo[1] ? polygon[i].y : lo[1];
    hi[0] = polygon[i].x > hi[0] ? polygon[i].x : hi[0];
    hi[1] = polygon[i].y > hi[1] ? polygon[i].y : hi[1];
  }
  if (hi[0] < m_MinX || lo[0] > m_MaxX || hi[1] < m_MinY || lo[1] > m_MaxY) return;  // nothing under the view
  const CellRange range = RangeOf(lo[0], lo[1], hi[0], hi[1]);
  const f32 x0 = range.firstColumn * m_CellWidth + m_MinX + m_HalfWidth;
  f32 rowValue[kMaxFootprintEdges];
  f32 slack[kMaxFootprintEdges];
  const f32 y0 = range.firstRow * m_CellDepth + m_MinY + m_HalfDepth;
  for (u32 e = 0; e < edgeCount; ++e) {
    const mth::Plane& p = edges[e];
    rowValue[e] = p.a * x0 + p.b * y0 + p.d;  // the edge's value at the row's first column
    slack[e] = (p.a < 0 ? -p.a : p.a) * m_HalfWidth + (p.b < 0 ? -p.b : p.b) * m_HalfDepth;
  }
  for (u32 r = range.firstRow; r <= range.lastRow; ++r) {
    s64 first = range.firstColumn, last = range.lastColumn;
    for (u32 e = 0; e < edgeCount && first <= last; ++e) {
      const f32 a = edges[e].a;
      // columns k (counted from the first) with value + a·width·k <= slack
      const f32 room = slack[e] - rowValue[e];
      if (a > 1e-7f || a < -1e-7f) {
        const f32 bound = room / (a * m_CellWidth);
        if (a > 0) {
          const f32 k = std::floor(bound + 0.0001f);
          if (k < 0) last = -1;
          else if (range.firstColumn + k < last) last = static_cast<s64>(range.firstColumn + k);
        } else {
          const f32 k = std::ceil(bound - 0.0001f);
          if (range.firstColumn + k > last) first = last + 1;
          else if (range.firstColumn + k > first) first = static_cast<s64>(range.firstColumn + k);
        }
      } else if (room < 0.0f) {
        first = last + 1;  // the edge runs along the row and shuts it out
      }
    }
    for (s64 c = first; c <= last; ++c) visit(static_cast<u32>(c), r);
    for (u32 e = 0; e < edgeCount; ++e) rowValue[e] += edges[e].b * m_CellDepth;
  }
}
